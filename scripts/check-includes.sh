#!/bin/bash
# The include rules between the rooms of the tree. The front ends (tools/,
# the SANE backend) and the layers above the hardware interface (pipeline,
# measurements) reach the scanner only through the public headers and the
# hardware interface: never through the chip driver's or the transport's
# own headers. Nothing in the product includes the simulator (it is loaded
# on demand). Prints each offending line and exits 1; 0 when the tree keeps
# the rules. Usage: scripts/check-includes.sh [source root]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
status=0

# check <description> <include pattern> <dirs...> [-- excluded dir]
check() {
    local what=$1 pattern=$2
    shift 2
    local dirs=() exclude=()
    while [ $# -gt 0 ]; do
        if [ "$1" = "--" ]; then
            shift
            exclude+=(--exclude-dir="$1")
        else
            [ -d "$1" ] && dirs+=("$1")
        fi
        shift
    done
    [ ${#dirs[@]} -eq 0 ] && return 0
    local hits
    hits=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
        "${exclude[@]}" "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)/" \
        "${dirs[@]}" || true)
    if [ -n "$hits" ]; then
        echo "include rule broken: $what" >&2
        echo "$hits" >&2
        status=1
    fi
}

check "front ends and upper layers include the chip driver or the transport" \
    'chipdrv|transport' tools src/sane src/pipeline src/iq
check "the product includes the simulator" 'sim' src -- sim

exit $status
