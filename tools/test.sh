#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up and runs every test: the normal build, the ASan/UBSan build,
# the Windows build under Wine and a bounded fuzzing run of the simulator.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<'USAGE'
Usage: tools/test.sh [--quick] [--help]

Installs what is missing (tools/setup.sh), checks the formatting and the
SPDX lines (tools/add-spdx.sh --check), then builds
and runs every test:
  1. the default build (build/) with ctest,
  2. the AddressSanitizer/UndefinedBehaviorSanitizer build (build-asan/) with ctest,
  3. the Windows build (MinGW-w64, build-mingw/) and its tests under Wine,
  4. a plain Release build (build-release/, as bench/README.md builds),
  5. the Debian package: lintian, AppStream, an install into a fresh chroot
     (tools/check-package.sh),
  6. two builds of the release artefacts compared byte for byte
     (tools/check-reproducible.sh),
  7. the simulator's two fuzzers (stream decoder, recording reader) for a
     bounded time in all, half each (ZARN_FUZZ_SECONDS, default 60),
  8. the program on real serial drivers in a QEMU guest (tools/test-serial-vm.sh);
     where it cannot run it says why and is skipped, except under CI=true.
  --quick   only step 1
Exits non-zero on the first failure.
USAGE
}

quick=0
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        --help|-h) usage; exit 0 ;;
        *) echo "test.sh: unknown argument '$arg' (see --help)" >&2; exit 2 ;;
    esac
done

cd "$zarn_root"
# --quick needs only the default build's packages.
if [ "$quick" -eq 1 ]; then
    tools/setup.sh
else
    tools/setup.sh --with-windows --with-fuzz --with-vm --with-release
fi

step() { printf '\n=== %s\n' "$*"; }

step "formatting"
tools/check-format.sh
tools/add-spdx.sh --check

step "default build"
cmake --workflow --preset default
[ "$quick" -eq 1 ] && exit 0

step "ASan/UBSan build"
cmake --workflow --preset asan

if [ -x tools/test-windows.sh ]; then
    step "Windows build under Wine"
    tools/test-windows.sh
fi

step "plain Release build"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZARN_WERROR=ON
cmake --build build-release -j "${ZARN_JOBS:-6}"

step "Debian package"
tools/check-package.sh

step "reproducible release artefacts"
tools/check-reproducible.sh

if [ -x tools/fuzz.sh ]; then
    step "simulator fuzzing"
    tools/fuzz.sh --seconds "${ZARN_FUZZ_SECONDS:-60}"
fi

if [ -x tools/test-serial-vm.sh ]; then
    step "serial drivers in a VM"
    rc=0
    tools/test-serial-vm.sh || rc=$?
    if [ "$rc" -eq 77 ] && [ "${CI:-}" != true ]; then
        echo "test.sh: the VM step was skipped (see above)" >&2
    elif [ "$rc" -ne 0 ]; then
        exit "$rc"
    fi
fi
