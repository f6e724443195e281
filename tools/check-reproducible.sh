#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release artefacts of one commit twice, in two different folders,
# and checks that they are byte for byte the same.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<'USAGE'
Usage: tools/check-reproducible.sh [--linux-only] [--keep] [--help]

Clones the repository twice at HEAD into two temporary folders of different
path lengths, gives the second clone's files another modification time, and
builds in each with the documented commands, without tests:
  - preset release, target package: zarn-delay-demo_<version>_amd64.deb
  - preset mingw-release, target windows-release: zarn-delay-demo.exe, the
    win64 zip and the setup.exe
Then compares every artefact and its SHA256SUMS byte for byte, and exits
non-zero naming each one that differs. SOURCE_DATE_EPOCH is not set: the
build takes the commit's time itself, as a release build does (a value in the
caller's environment is dropped). Uncommitted changes are not built.
  --linux-only  only the Debian package (no MinGW-w64 or NSIS needed)
  --keep        keep the two build folders (their paths are printed)
  --help        this text
USAGE
}

windows=1
keep=0
for arg in "$@"; do
    case "$arg" in
        --linux-only) windows=0 ;;
        --keep) keep=1 ;;
        --help | -h)
            usage
            exit 0
            ;;
        *) die "unknown argument '$arg' (see --help)" ;;
    esac
done

readonly BUILD_TIMEOUT_S=1200
readonly JOBS="${ZARN_JOBS:-6}"

cd "$zarn_root"
for tool in git cmake ninja; do
    need_cmd "$tool"
done
commit="$(git rev-parse --verify HEAD)" || die "not in a git checkout"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "check-reproducible.sh: note: uncommitted changes are not part of the builds" >&2
fi
# The builds must find the date as a user's build does, from the clone.
unset SOURCE_DATE_EPOCH

work="$(mktemp -d "${TMPDIR:-/tmp}/zarn-repro.XXXXXX")"
cleanup() {
    if [ "$keep" -eq 1 ]; then
        echo "kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# One tree in a short path, one in a long one: a build path that leaks in
# changes the bytes.
trees=("$work/a" "$work/second-build-in-a-longer-folder")
start_s=$SECONDS
for i in 0 1; do
    tree="${trees[$i]}"
    { git clone -q --no-checkout "$zarn_root" "$tree" && git -C "$tree" checkout -q --detach "$commit"; } ||
        die "could not clone $commit into $tree"
    if [ "$i" -eq 1 ]; then
        find "$tree" -path "$tree/.git" -prune -o -exec touch -h -d '2001-02-03 04:05:06' {} +
    fi
    echo "== build $((i + 1)) of 2 in $tree"
    (
        cd "$tree"
        cmake --preset release >"$work/log-$i.txt" 2>&1 &&
            timeout "$BUILD_TIMEOUT_S" cmake --build --preset release -j "$JOBS" --target package >>"$work/log-$i.txt" 2>&1
    ) || {
        tail -n 30 "$work/log-$i.txt" >&2
        die "build $((i + 1)): the Debian package did not build (log: $work/log-$i.txt)"
    }
    if [ "$windows" -eq 1 ]; then
        (
            cd "$tree"
            cmake --preset mingw-release >>"$work/log-$i.txt" 2>&1 &&
                timeout "$BUILD_TIMEOUT_S" cmake --build --preset mingw-release -j "$JOBS" --target windows-release >>"$work/log-$i.txt" 2>&1
        ) || {
            tail -n 30 "$work/log-$i.txt" >&2
            die "build $((i + 1)): the Windows downloads did not build (log: $work/log-$i.txt)"
        }
    fi
done

artefacts=(build-dist/SHA256SUMS)
for f in "${trees[0]}"/build-dist/*.deb; do
    artefacts+=("build-dist/$(basename "$f")")
done
if [ "$windows" -eq 1 ]; then
    artefacts+=(build-mingw-dist/app/zarn-delay-demo.exe build-mingw-dist/SHA256SUMS)
    for f in "${trees[0]}"/build-mingw-dist/*.zip "${trees[0]}"/build-mingw-dist/*-setup.exe; do
        artefacts+=("build-mingw-dist/$(basename "$f")")
    done
fi
differ=()
for f in "${artefacts[@]}"; do
    [ -f "${trees[0]}/$f" ] && [ -f "${trees[1]}/$f" ] || die "$f was not built in both trees"
    if cmp -s "${trees[0]}/$f" "${trees[1]}/$f"; then
        printf '   same  %s  %s\n' "$(sha256sum <"${trees[0]}/$f" | cut -c1-16)" "$f"
    else
        printf '   DIFFERS       %s\n' "$f"
        differ+=("$f")
    fi
done
echo "== two builds of $(git rev-parse --short "$commit") in $((SECONDS - start_s))s"
if [ ${#differ[@]} -ne 0 ]; then
    keep=1
    die "not reproducible: ${differ[*]} (compare the two trees, e.g. with diffoscope)"
fi
echo "   ${#artefacts[@]} artefacts byte for byte the same"
