#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the simulator's libFuzzer targets with clang in build-fuzz/ and runs
# each for its share of a bounded time; non-zero exit on any finding.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
die_status=2 # 1 is kept for a finding

usage() {
    cat <<'USAGE'
Usage: tools/fuzz.sh [--seconds N] [--help]

Builds the board simulator's two fuzzers (tests/fuzz/, clang++ with libFuzzer,
AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz/, writes their
seed corpora from the program's own encoder, and fuzzes for N seconds in all
(default 60), half each: the stream decoder (zarn_stream_decoder_fuzz), then
the recording reader through the simulator, its state file and the plot
(zarn_recording_fuzz). The corpora grow in build-fuzz/corpus/ and
build-fuzz/corpus-recording/ from run to run.

Prints the number of executions of each and any finding. Exits 0 when nothing
was found, 1 when a fuzzer found a crash, leak, hang or broken check (the
reproducer is kept in build-fuzz/findings/; rerun it with
  build-fuzz/tests/fuzz/<fuzzer> <file>
), 2 on bad usage or a failed build.

  --seconds N   how long to fuzz in all (a whole number, at least 2)
  --help        this text
USAGE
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
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge 2 ] || die "--seconds wants a whole number of at least 2 (one second per fuzzer), not '$seconds'"

cd "$zarn_root"
build="$zarn_root/build-fuzz"

need_cmd clang++ "tools/setup.sh --with-fuzz installs clang"
need_cmd cmake "tools/setup.sh installs it"
need_cmd ninja "tools/setup.sh installs ninja-build"

log="$build/fuzz-build.log"
mkdir -p "$build"
if ! cmake -S "$zarn_root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_WITH_QT=OFF -DZARN_BUILD_TESTS=OFF \
        -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_FUZZ=ON >"$log" 2>&1 ||
   ! cmake --build "$build" --target zarn_stream_decoder_fuzz zarn_recording_fuzz zarn_fuzz_seeds \
        >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    die "build failed (full log: $log; the libFuzzer runtime comes with libclang-rt-dev)"
fi

seeds="$build/seeds"
recordingSeeds="$build/seeds-recording"
findings="$build/findings"
rm -rf "$seeds" "$recordingSeeds"
"$build/tests/fuzz/zarn_fuzz_seeds" "$seeds" "$recordingSeeds" || die "could not write the seed corpora"
mkdir -p "$findings"

# fuzz NAME WHAT SECONDS CORPUS SEEDS: one fuzzer for its share; exits 1 on a finding.
fuzz() {
    local name="$1" what="$2" secs="$3" corpus="$4" seedDir="$5"
    local fuzzer="$build/tests/fuzz/$name" runLog="$build/fuzz-run-$name.log" status=0
    mkdir -p "$corpus"
    echo "fuzz.sh: fuzzing $what for ${secs} s ($(ls "$seedDir" | wc -l) seeds, $(ls "$corpus" | wc -l) inputs in the corpus)"
    # A hang is an input that takes more than 10 s; both targets are linear.
    "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seedDir" >"$runLog" 2>&1 ||
        status=$?
    local executions added reproducer
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runLog" | tail -n 1)
    added=$(sed -n 's/^stat::new_units_added: *//p' "$runLog" | tail -n 1)
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$runLog" | tail -n 1)
    if [ "$status" -ne 0 ] || [ -n "$reproducer" ]; then
        grep -E 'ERROR|SUMMARY|stream decoder:|recording reader:|runtime error|deadly signal|timeout' "$runLog" | head -n 20 >&2 || true
        echo "fuzz.sh: FINDING in $name after ${executions:-?} executions (exit $status)" >&2
        [ -n "$reproducer" ] && echo "fuzz.sh: reproducer: $reproducer" >&2
        echo "fuzz.sh: full output: $runLog" >&2
        exit 1
    fi
    echo "fuzz.sh: $what: ${executions:-?} executions in ${secs} s, ${added:-0} new inputs, corpus now $(ls "$corpus" | wc -l) inputs; no findings"
}

first=$((seconds / 2))
fuzz zarn_stream_decoder_fuzz "the stream decoder" "$first" "$build/corpus" "$seeds"
fuzz zarn_recording_fuzz "the recording reader" "$((seconds - first))" "$build/corpus-recording" "$recordingSeeds"
