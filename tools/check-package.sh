#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package and checks it as a packager and a user would:
# lintian, the AppStream metainfo, and a real install into a fresh Debian chroot.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<'USAGE'
Usage: tools/check-package.sh [--deb FILE] [--no-install] [--help]

Builds the preset "release" (build-dist/) and its package
zarn-delay-demo_<version>_amd64.deb, then checks it:
  1. lintian reports no error, and every warning it gives has its reason in
     docs/packaging.md;
  2. appstreamcli validates the metainfo (no network), and the desktop
     entry's StartupWMClass is the WM_CLASS of the packaged program's window
     (run on an Xvfb of its own);
  3. as root: debootstrap makes a fresh minimal Debian of this machine's
     release in a temporary folder, `apt-get install ./<the .deb>` installs it
     there with its dependencies from the mirror, and the installed
     zarn-delay-demo --version and zarn-board-sim --help must answer. The
     folder is removed afterwards. Without root (or sudo) this step is skipped
     and says so.
  --deb FILE     check FILE instead of building
  --no-install   skip step 3
  --help         this text
Needs: cmake, ninja, lintian, appstream, dpkg-dev, debootstrap, xvfb, xdotool
(tools/setup.sh --with-release).
USAGE
}

deb=""
install=1
while [ $# -gt 0 ]; do
    case "$1" in
        --deb)
            [ $# -ge 2 ] || die "--deb needs a file"
            deb="$2"
            shift
            ;;
        --no-install) install=0 ;;
        --help | -h)
            usage
            exit 0
            ;;
        *) die "unknown argument '$1' (see --help)" ;;
    esac
    shift
done

readonly BUILD_TIMEOUT_S=1200
readonly LINTIAN_TIMEOUT_S=300
readonly DEBOOTSTRAP_TIMEOUT_S=900
readonly APT_TIMEOUT_S=900
readonly RUN_TIMEOUT_S=60

cd "$zarn_root"
for tool in cmake lintian appstreamcli dpkg-deb xvfb-run xdotool; do
    need_cmd "$tool" "tools/setup.sh --with-release installs it"
done

if [ -z "$deb" ]; then
    echo "== build (preset release, target package)"
    cmake --preset release >/dev/null || die "configure failed (preset release)"
    timeout "$BUILD_TIMEOUT_S" cmake --build --preset release --target package ||
        die "the package did not build"
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-dist/CMakeCache.txt)"
    deb="build-dist/zarn-delay-demo_${version}_amd64.deb"
fi
[ -f "$deb" ] || die "no $deb"
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
version="$(dpkg-deb -f "$deb" Version)"

as_root=()
work="$(mktemp -d "${TMPDIR:-/tmp}/zarn-check-package.XXXXXX")"
cleanup() { "${as_root[@]}" rm -rf --one-file-system "$work"; }
trap cleanup EXIT

echo "== lintian $(basename "$deb")"
set +e
timeout "$LINTIAN_TIMEOUT_S" lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 |
    grep -v 'running with root privileges' >"$work/lintian.txt"
lintian_rc=${PIPESTATUS[0]}
set -e
cat "$work/lintian.txt"
[ "$lintian_rc" -eq 0 ] || die "lintian found errors (exit code $lintian_rc)"
undocumented=()
while read -r tag; do
    grep -q "\`$tag\`" docs/packaging.md || undocumented+=("$tag")
done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)
[ ${#undocumented[@]} -eq 0 ] ||
    die "lintian warnings without a reason in docs/packaging.md: ${undocumented[*]}"
echo "   no errors; $(grep -c '^W:' "$work/lintian.txt" || true) warnings, each explained in docs/packaging.md"

echo "== appstreamcli validate"
dpkg-deb -x "$deb" "$work/files"
mapfile -t metainfo < <(find "$work/files/usr/share/metainfo" -name '*.metainfo.xml')
[ ${#metainfo[@]} -eq 1 ] || die "the package holds ${#metainfo[@]} metainfo files, not one"
timeout "$RUN_TIMEOUT_S" appstreamcli validate --no-net "${metainfo[0]}" ||
    die "appstreamcli does not accept $(basename "${metainfo[0]}")"

# On X11 a dock or launcher ties a window to its desktop entry by WM_CLASS:
# StartupWMClass must be the class the packaged program's windows carry.
echo "== desktop entry: StartupWMClass against the running program"
desktop="$work/files/usr/share/applications/org.zarndelaydemo.ZarnDelayDemo.desktop"
[ -f "$desktop" ] || die "the package holds no $(basename "$desktop")"
wm_class="$(sed -n 's/^StartupWMClass=//p' "$desktop")"
[ -n "$wm_class" ] || die "the desktop entry has no StartupWMClass: on X11 its window is not matched to it"
mkdir -p "$work/no-ports"
# The port dialog is the first window; no port is opened (an empty port folder).
# shellcheck disable=SC2016 # the script's own arguments
timeout "$RUN_TIMEOUT_S" xvfb-run -a env ZARN_PORT_DIR="$work/no-ports" sh -c '
    "$1" 2>/dev/null & pid=$!
    timeout "$3" xdotool search --sync --classname "^$2\$" >/dev/null &&
        xdotool search --class "^$2\$" >/dev/null
    rc=$?; kill "$pid"; exit "$rc"' sh "$work/files/usr/bin/zarn-delay-demo" "$wm_class" "$RUN_TIMEOUT_S" ||
    die "no window of the packaged zarn-delay-demo has the WM_CLASS '$wm_class' of its desktop entry"
echo "   StartupWMClass=$wm_class is the running program's WM_CLASS"

[ "$install" -eq 1 ] || exit 0
echo "== install into a fresh Debian chroot"
if [ "$(id -u)" -eq 0 ]; then
    :
elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    echo "   skipped: the chroot install needs root or password-less sudo"
    exit 0
fi
need_cmd debootstrap "tools/setup.sh --with-release installs it"
# shellcheck disable=SC1091
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[ -n "$suite" ] || die "cannot tell this machine's Debian release from /etc/os-release"
mirror="$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1)"
[ -n "$mirror" ] || mirror="$(awk '$1 == "deb" && $2 !~ /^\[/ && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)"
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
root="$work/root"
start_s=$SECONDS
timeout "$DEBOOTSTRAP_TIMEOUT_S" "${as_root[@]}" debootstrap --variant=minbase "$suite" "$root" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log" >&2
    die "debootstrap $suite from $mirror failed or took over ${DEBOOTSTRAP_TIMEOUT_S}s"
}
"${as_root[@]}" cp "$deb" "$root/tmp/"
in_root() { timeout "$1" "${as_root[@]}" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "${@:2}"; }
in_root "$APT_TIMEOUT_S" apt-get update -qq >"$work/apt.log" 2>&1 &&
    in_root "$APT_TIMEOUT_S" apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 || {
    tail -n 20 "$work/apt.log" >&2
    die "apt-get install ./$(basename "$deb") failed in the chroot"
}
answer="$(in_root "$RUN_TIMEOUT_S" zarn-delay-demo --version)" || die "the installed zarn-delay-demo --version failed"
[ "$answer" = "zarn-delay-demo $version" ] || die "the installed zarn-delay-demo --version says '$answer', not $version"
in_root "$RUN_TIMEOUT_S" zarn-board-sim --help >"$work/sim-help.txt" || die "the installed zarn-board-sim --help failed"
grep -q '^Usage: zarn-board-sim' "$work/sim-help.txt" || die "the installed zarn-board-sim --help printed no usage"
for f in /usr/share/man/man1/zarn-delay-demo.1.gz /usr/share/man/man1/zarn-board-sim.1.gz \
    /usr/share/doc/zarn-delay-demo/copyright; do
    [ -f "$root$f" ] || die "the installed package has no $f"
done
echo "   installed with its dependencies in $((SECONDS - start_s))s: '$answer', zarn-board-sim --help answers"
