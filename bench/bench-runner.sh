# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by bench/run-*-bench.sh: what they share. The runner's own options,
# the check that the Release build holds what it runs, and, for the harnesses
# that run on this machine, the usage text and the run under a virtual X
# server (so the main window is a real X11 window) or Qt's offscreen platform.

# shellcheck disable=SC2034  # keep is read by the runner that asks for it
bench_me="$(basename "$0")"
bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
build_dir="$bench_root/build-bench"
offscreen=0
keep=0
display=()
args=()

# parse_runner_args [--keep-flag] [--no-display] -- ARGS: --build-dir DIR,
# --offscreen, --help, and --display N unless --no-display, --keep (a flag)
# with --keep-flag; everything else goes to `args`, for the harness.
parse_runner_args() {
    local with_keep=0 with_display=1
    while [ "$1" != "--" ]; do
        case "$1" in
            --keep-flag) with_keep=1 ;;
            --no-display) with_display=0 ;;
        esac
        shift
    done
    shift
    while [ $# -gt 0 ]; do
        case "$1" in
            --build-dir)
                [ $# -ge 2 ] || { echo "$bench_me: --build-dir needs a path" >&2; exit 2; }
                build_dir="$2"
                shift 2
                ;;
            --display)
                if [ "$with_display" -eq 0 ]; then
                    args+=("$1")
                    shift
                    continue
                fi
                [ $# -ge 2 ] || { echo "$bench_me: --display needs a number" >&2; exit 2; }
                display=(-n "$2")
                shift 2
                ;;
            --keep)
                if [ "$with_keep" -eq 0 ]; then
                    args+=("$1")
                    shift
                    continue
                fi
                keep=1
                shift
                ;;
            --offscreen) offscreen=1; shift ;;
            --help | -h) usage; exit 0 ;;
            *) args+=("$1"); shift ;;
        esac
    done
}

# need_built "TARGETS" PATH...: each PATH under the build folder is there, or
# how to build TARGETS is said.
need_built() {
    local targets="$1" t
    shift
    for t in "$@"; do
        [ -x "$build_dir/$t" ] || {
            echo "$bench_me: $build_dir/$t not found; build it first:" >&2
            echo "  cmake -S $bench_root -B $build_dir -G Ninja -DCMAKE_BUILD_TYPE=Release" >&2
            echo "  cmake --build $build_dir --target $targets" >&2
            exit 1
        }
    done
}

# The usage of a harness run here: `harness` named, harness_options() its own.
usage() {
    : "${harness:?set by the runner}"
    local pad
    pad="$(printf '%*s' $((${#bench_me} + 14)) '')"
    cat <<USAGE
Usage: bench/$bench_me [--build-dir DIR] [--offscreen] [--display N]
${pad}[$harness options]

Builds nothing: it runs DIR/bench/$harness (default DIR: build-bench under
the source tree, a Release build) under xvfb-run with Qt's xcb platform, on X
display N (default: the first free one). With --offscreen, or when xvfb-run is
missing, Qt's offscreen platform is used. Everything else goes to
$harness:

USAGE
    harness_options
    cat <<'USAGE'

The figures go to standard output as Markdown; progress to standard error.
Needs: xvfb-run (xvfb, xauth) for the X11 runs.
USAGE
}

# run_bench [--build-dir DIR] [--offscreen] [--display N] [harness options]
run_bench() {
    parse_runner_args -- "$@"
    need_built "$harness" "bench/$harness"
    local bench="$build_dir/bench/$harness"
    if [ "$offscreen" -eq 0 ] && command -v xvfb-run >/dev/null; then
        export QT_QPA_PLATFORM=xcb
        if [ ${#display[@]} -eq 0 ]; then
            display=(-a)
        fi
        exec xvfb-run "${display[@]}" -s "-screen 0 1280x1024x24 -nolisten tcp" "$bench" \
            "${args[@]}"
    fi
    export QT_QPA_PLATFORM=offscreen
    exec "$bench" "${args[@]}"
}
