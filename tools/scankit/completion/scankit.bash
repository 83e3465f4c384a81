# bash completion for scankit: commands, options, option values and the
# scanners the device list names.

_scankit_options() {
    local global="-h --help -d --device --device-name --simulate"
    case $1 in
    "")
        echo "$global -V --version -f --formatted-device-list -A --all-options" ;;
    list | info)
        echo "$global --json" ;;
    scan)
        echo "$global --mode --resolution --depth --channel --threshold -l -t -x -y --source" \
            "--brightness --contrast --highlight --gamma --shadow --filter --halftone --invert" \
            "--remove-dark-edge --no-pixel-calibration --rgb-correction --no-rgb-correction --calibration" \
            "-o --output --output-file --format --quality --jpeg-quality --compression" \
            "-p --progress --batch --batch-count --batch-start --batch-increment" \
            "-n --dont-scan -T --test -A --all-options" ;;
    preview)
        echo "$global -l -t -x -y --source -o --output --output-file --format --quality" \
            "--jpeg-quality --compression -p --progress" ;;
    calibrate)
        echo "$global --source --colour --color --reference" ;;
    measure)
        echo "$global --resolution -l -t -x -y --source -o --output" ;;
    buttons)
        echo "$global --count --timeout --enable" ;;
    esac
}

_scankit() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" simulate="" i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        list | info | scan | preview | calibrate | measure | buttons)
            [[ -z $command ]] && command=$word ;;
        --simulate)
            # "--simulate=NAME" arrives as three words where '=' breaks words.
            if [[ ${COMP_WORDS[i + 1]} == "=" && $((i + 2)) -lt $COMP_CWORD ]]; then
                simulate="--simulate=${COMP_WORDS[i + 2]}"
            else
                simulate="--simulate"
            fi ;;
        --simulate=*)
            simulate=$word ;;
        esac
    done
    COMPREPLY=()

    # The value after "--option=" (words split at '='), or after "--option".
    local option=$prev
    if [[ $prev == "=" ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        cur=${cur#*=}
    fi
    case $option in
    --simulate)
        if [[ $prev == "=" || $cur != "${COMP_WORDS[COMP_CWORD]}" ]]; then
            COMPREPLY=($(compgen -W "lm9831 lm9832 ideal ideal-lm9832" -- "$cur") $(compgen -f -- "$cur"))
            return
        fi ;;
    --mode)
        COMPREPLY=($(compgen -W "Color Gray Lineart Halftone" -- "$cur")); return ;;
    --depth)
        COMPREPLY=($(compgen -W "8 16" -- "$cur")); return ;;
    --channel)
        COMPREPLY=($(compgen -W "true red green blue" -- "$cur")); return ;;
    --source)
        COMPREPLY=($(compgen -W "flatbed adf slidekit transparency-a5 transparency-a4" -- "$cur"))
        return ;;
    --filter)
        COMPREPLY=($(compgen -W "none average blur sharp edge-enhance descreen" -- "$cur"))
        return ;;
    --halftone)
        COMPREPLY=($(compgen -W "checkerboard honeycomb dark-mesh light-mesh diamond ripple
            short-block tall-block diagonal needlepoint stripe speckle" -- "$cur"))
        return ;;
    --calibration)
        COMPREPLY=($(compgen -W "always when-cold" -- "$cur")); return ;;
    --format)
        COMPREPLY=($(compgen -W "pnm png tiff bmp pdf jpeg" -- "$cur")); return ;;
    --compression)
        COMPREPLY=($(compgen -W "fast default small" -- "$cur")); return ;;
    -o | --output | --output-file | --batch)
        COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -d | --device | --device-name)
        # The scanners as the device list names them (with the simulated
        # one when the line adds it).
        local names
        names=$("${COMP_WORDS[0]}" $simulate -f '%d%n' 2>/dev/null)
        COMPREPLY=($(compgen -W "$names" -- "$cur")); return ;;
    --resolution | -l | -t | -x | -y | --threshold | --brightness | --contrast | --highlight | \
        --gamma | --shadow | --quality | --jpeg-quality | --batch-count | --batch-start | \
        --batch-increment | --count | --timeout | -f | --formatted-device-list)
        return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_scankit_options "$command")" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "list info scan preview calibrate measure buttons" -- "$cur"))
    elif [[ $command == measure ]]; then
        COMPREPLY=($(compgen -W "start-stop streaks noise flare registration" -- "$cur"))
    fi
}

complete -F _scankit scankit
