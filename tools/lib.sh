# SPDX-License-Identifier: MIT
# Sourced by the scripts in tools/: the source tree's root, one way to stop
# with a message, one way to ask for a tool.
#   . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The source tree, physical path (the VM test shares it by that name).
zarn_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
# The exit status of die; a script whose usage promises another sets it.
die_status=1

# die MESSAGE...: "script.sh: MESSAGE" on stderr, exit $die_status.
die() {
    echo "$(basename "$0"): $*" >&2
    exit "$die_status"
}

# need_cmd TOOL [HINT]: die unless TOOL is on PATH; HINT says how to get it.
need_cmd() {
    command -v "$1" >/dev/null 2>&1 || die "'$1' not found${2:+ ($2)}"
}
