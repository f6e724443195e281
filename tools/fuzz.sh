#!/usr/bin/env bash
# Builds the stream decoder's libFuzzer target with clang in build-fuzz/ and
# runs it for a bounded time; non-zero exit on any finding.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: tools/fuzz.sh [--seconds N] [--help]

Builds the board simulator's stream decoder fuzzer (tests/fuzz/, clang++ with
libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz/,
writes the seed corpus from the program's own encoder, and fuzzes for N seconds
(default 60). The corpus grows in build-fuzz/corpus/ from run to run.

Prints the number of executions and any finding. Exits 0 when nothing was
found, 1 when the fuzzer found a crash, leak, hang or broken check (the
reproducer is kept in build-fuzz/findings/; rerun it with
  build-fuzz/tests/fuzz/zarn_stream_decoder_fuzz <file>
), 2 on bad usage or a failed build.

  --seconds N   how long to fuzz (a positive whole number)
  --help        this text
USAGE
}

die() {
    echo "fuzz.sh: $*" >&2
    exit 2
}

seconds=60
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds)
            [ $# -ge 2 ] || die "--seconds needs a number (see --help)"
            seconds="$2"
            shift 2
            ;;
        --seconds=*)
            seconds="${1#--seconds=}"
            shift
            ;;
        --help|-h) usage; exit 0 ;;
        *) die "unknown argument '$1' (see --help)" ;;
    esac
done
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || die "--seconds wants a positive whole number, not '$seconds'"

cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-fuzz"

command -v clang++ >/dev/null || die "clang++ not found (tools/setup.sh --with-fuzz installs clang)"
command -v cmake >/dev/null || die "cmake not found (tools/setup.sh installs it)"
command -v ninja >/dev/null || die "ninja not found (tools/setup.sh installs ninja-build)"

log="$build/fuzz-build.log"
mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_WITH_QT=OFF -DZARN_BUILD_TESTS=OFF \
        -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_FUZZ=ON >"$log" 2>&1 ||
   ! cmake --build "$build" --target zarn_stream_decoder_fuzz zarn_fuzz_seeds >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    die "build failed (full log: $log; the libFuzzer runtime comes with libclang-rt-dev)"
fi

fuzzer="$build/tests/fuzz/zarn_stream_decoder_fuzz"
seeds="$build/seeds"
corpus="$build/corpus"
findings="$build/findings"
rm -rf "$seeds"
"$build/tests/fuzz/zarn_fuzz_seeds" "$seeds" || die "could not write the seed corpus"
mkdir -p "$corpus" "$findings"

echo "fuzz.sh: fuzzing the stream decoder for ${seconds} s ($(ls "$seeds" | wc -l) seeds, $(ls "$corpus" | wc -l) inputs in the corpus)"
run_log="$build/fuzz-run.log"
status=0
# A hang is an input that takes more than 10 s; the decoder is linear.
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" >"$run_log" 2>&1 ||
    status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run_log" | tail -n 1)
added=$(sed -n 's/^stat::new_units_added: *//p' "$run_log" | tail -n 1)
reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$run_log" | tail -n 1)
if [ "$status" -ne 0 ] || [ -n "$reproducer" ]; then
    grep -E 'ERROR|SUMMARY|stream decoder:|runtime error|deadly signal|timeout' "$run_log" | head -n 20 >&2 || true
    echo "fuzz.sh: FINDING after ${executions:-?} executions (exit $status)" >&2
    [ -n "$reproducer" ] && echo "fuzz.sh: reproducer: $reproducer" >&2
    echo "fuzz.sh: full output: $run_log" >&2
    exit 1
fi
echo "fuzz.sh: ${executions:-?} executions in ${seconds} s, ${added:-0} new inputs, corpus now $(ls "$corpus" | wc -l) inputs; no findings"
