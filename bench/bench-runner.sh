# SPDX-License-Identifier: MIT
# Sourced by bench/run-*-bench.sh, each of which defines usage() first: runs
# one harness of the Release build under a virtual X server, so the main
# window is a real X11 window, or on Qt's offscreen platform.

# run_bench HARNESS [--build-dir DIR] [--offscreen] [--display N] [HARNESS options]
run_bench() {
    local harness="$1"
    shift
    local me root build_dir offscreen=0 display=() args=()
    me="$(basename "$0")"
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    build_dir="$root/build-bench"
    while [ $# -gt 0 ]; do
        case "$1" in
            --build-dir)
                [ $# -ge 2 ] || { echo "$me: --build-dir needs a path" >&2; exit 2; }
                build_dir="$2"
                shift 2
                ;;
            --display)
                [ $# -ge 2 ] || { echo "$me: --display needs a number" >&2; exit 2; }
                display=(-n "$2")
                shift 2
                ;;
            --offscreen) offscreen=1; shift ;;
            --help | -h) usage; exit 0 ;;
            *) args+=("$1"); shift ;;
        esac
    done

    local bench="$build_dir/bench/$harness"
    [ -x "$bench" ] || {
        echo "$me: $bench not found; build it first:" >&2
        echo "  cmake -S $root -B $build_dir -G Ninja -DCMAKE_BUILD_TYPE=Release" >&2
        echo "  cmake --build $build_dir --target $harness" >&2
        exit 1
    }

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
