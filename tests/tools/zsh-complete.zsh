# zsh's completion as a user's Tab shows it: an interactive zsh on a
# pseudo-terminal with the completion directory $1 in its fpath gets the
# line $2 and a Tab (bound to listing the choices); the rest of the
# arguments are words the listing must show within 20 s. Exits 1 and
# prints what the terminal showed when one is missing.
zmodload zsh/zpty
local dir=$1 typed=$2
shift 2
zpty z zsh -f -i
zpty -w z "PS1='' PS2='' RPS1=''; fpath=($dir \$fpath); autoload -U compinit; compinit -u -D; bindkey '^I' list-choices; LISTMAX=1000"
zpty -n -w z "$typed"$'\t'
local out="" line missing
for i in {1..100}; do
    while zpty -r -t z line; do out+=$line; done
    missing=()
    for w in "$@"; do [[ $out == *$w* ]] || missing+=($w); done
    (( ${#missing} == 0 )) && break
    sleep 0.2
done
zpty -d z
if (( ${#missing} )); then
    print -r -- "missing: $missing"
    print -r -- "${out//$'\e'/^[}"
    exit 1
fi
