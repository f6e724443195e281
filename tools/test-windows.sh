#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows cross build (CMake preset "mingw") and runs its tests under
# Wine, with Linux pseudo-terminals as the far end of the COM ports.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<'USAGE'
Usage: tools/test-windows.sh [--no-build] [--fresh-prefix] [--filter PATTERN] [--screenshot]
                             [--verbose] [--help]

Configures and builds the preset "mingw" (MinGW-w64, no Qt) into build-mingw/,
then runs every tests/windows test executable under Wine:
  - a private Wine prefix lives in build-mingw/wine/prefix (made on first use);
  - tests/windows/pty_board.py holds a pseudo-terminal for COM1..COM9 and COM12
    and answers the tests about what went over each line;
  - HKLM\Software\Wine\Ports maps COM<n> to build-mingw/wine/board/com<n>, a
    link to the pty, and the wineserver is restarted so the mapping holds;
  - a private Xvfb display carries a Wine virtual desktop, where the program
    test runs zarn-delay-demo.exe and drives it with mouse and keys;
  - zarn-delay-demo.exe may import KnownDLLs and comctl32 only, and must not
    load a marker winmm.dll or setupapi.dll put beside it;
  - the zip (target windows-zip) unpacks with the right file modes;
  - the installer (target windows-installer) installs and uninstalls silently;
  - a system message reads right in the ru_RU.UTF-8 locale.
Exits non-zero if the build or any test fails.

  --no-build       run the tests of the existing build
  --fresh-prefix   delete and recreate the Wine prefix first
  --filter PATTERN run only the tests matching this GoogleTest filter
  --screenshot     also write docs/main-window-windows.png and
                   docs/port-dialog-windows.png from the running program
  --dpi N          run Wine at N dots per inch (default 96, i.e. 100 %; 120,
                   144, 192 for 125, 150, 200 %); screenshots then get -N
  --verbose        print every test, not only failures and the totals
  --help           this text

Needs: cmake, ninja, g++-mingw-w64-x86-64-posix, wine (64-bit), fonts-wine,
Xvfb, xdotool, ImageMagick, python3, nsis, unzip, the ru_RU.UTF-8 locale
(tools/setup.sh --with-windows installs them).
USAGE
}

build=1
fresh_prefix=0
filter=""
verbose=0
screenshot=0
dpi=96
while [ $# -gt 0 ]; do
    case "$1" in
        --no-build) build=0 ;;
        --fresh-prefix) fresh_prefix=1 ;;
        --filter)
            [ $# -ge 2 ] || die "--filter needs a pattern"
            filter="$2"
            shift
            ;;
        --filter=*) filter="${1#--filter=}" ;;
        --screenshot) screenshot=1 ;;
        --dpi)
            [ $# -ge 2 ] || die "--dpi needs a number"
            dpi="$2"
            shift
            ;;
        --verbose | -v) verbose=1 ;;
        --help | -h)
            usage
            exit 0
            ;;
        *) die "unknown argument '$1' (see --help)" ;;
    esac
    shift
done
case "$dpi" in
    '' | *[!0-9]*) die "--dpi needs a whole number, not '$dpi'" ;;
esac
[ "$dpi" -ge 96 ] && [ "$dpi" -le 480 ] || die "--dpi must be between 96 and 480"

# Every wait is bounded.
readonly PREFIX_TIMEOUT_S=300
readonly BOARD_START_TIMEOUT_S=20
readonly WINE_CMD_TIMEOUT_S=120
readonly TEST_TIMEOUT_S=600
readonly BOARD_LIFETIME_S=3600
readonly XVFB_START_TIMEOUT_S=20
# The Wine desktop the windows open on: room for the main window at 0,0 and
# the port dialog at its designed 373,257.
readonly DESKTOP_SIZE=1024x768
readonly COM_PORTS=(1 2 3 4 5 6 7 8 9 12)

build_dir="$zarn_root/build-mingw"
wine_dir="$build_dir/wine"
board_dir="$wine_dir/board"
results_dir="$wine_dir/results"
log="$wine_dir/wine.log"

for tool in cmake ninja x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineserver wineboot python3 timeout flock \
    Xvfb xdotool import unzip; do
    command -v "$tool" >/dev/null 2>&1 ||
        die "'$tool' not found; tools/setup.sh --with-windows installs what is needed" \
            "(Debian: cmake ninja-build g++-mingw-w64-x86-64 wine wine64 fonts-wine googletest python3 xvfb xdotool imagemagick unzip)"
done

start_s=$SECONDS

if [ "$build" -eq 1 ]; then
    echo "== build (preset mingw)"
    (cd "$zarn_root" && cmake --preset mingw >/dev/null) || die "configure failed (preset mingw)"
    (cd "$zarn_root" && cmake --build --preset mingw) || die "build failed"
    (cd "$zarn_root" && cmake --build --preset mingw --target windows-installer windows-zip) ||
        die "the installer or the zip did not build (makensis: Debian package nsis)"
fi

# The program is one file, and every DLL it imports is a KnownDLL, which
# Windows takes from System32 alone; comctl32 is bound side by side by the
# manifest. Any other import would be looked up beside the .exe first (a
# Downloads folder) and run before the program does. winmm and setupapi are
# loaded at run time from System32 only.
readonly KNOWN_DLLS=" advapi32.dll comctl32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll "
program="$build_dir/app/zarn-delay-demo.exe"
[ -f "$program" ] || die "no $program (build first)"
imports="$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')"
[ -n "$imports" ] || die "could not read the import table of $program"
for dll in $imports; do
    case "$KNOWN_DLLS" in
        *" $dll "*) ;;
        *) die "zarn-delay-demo.exe imports $dll, which is not a KnownDLL: a $dll beside the .exe would run" ;;
    esac
done
echo "== zarn-delay-demo.exe imports only KnownDLLs and comctl32: $(echo $imports)"

tests_bin="$build_dir/tests/windows"
mapfile -t executables < <(find "$tests_bin" -maxdepth 1 -name 'zarn_windows_*.exe' 2>/dev/null | sort)
[ ${#executables[@]} -gt 0 ] || die "no test executables in $tests_bin (build first)"

mkdir -p "$wine_dir"
# Held on descriptor 9, which no child inherits (9>&- below), so a leftover
# wineserver cannot keep the lock.
exec 9>"$wine_dir/lock"
flock -n 9 || die "another test-windows.sh is running on $build_dir"

export WINEPREFIX="$wine_dir/prefix"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer on first start: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Only our own X server: never the user's display.
unset DISPLAY WAYLAND_DISPLAY

board_pid=""
xvfb_pid=""
cleanup() {
    rm -f "$build_dir/app/winmm.dll" "$build_dir/app/setupapi.dll"
    if [ -n "$board_pid" ]; then
        kill "$board_pid" 2>/dev/null || true
        wait "$board_pid" 2>/dev/null || true
    fi
    timeout 30 wineserver -k >/dev/null 2>&1 9>&- || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

: >"$log"
if [ "$fresh_prefix" -eq 1 ]; then
    timeout 30 wineserver -k >/dev/null 2>&1 9>&- || true
    rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== Wine prefix $WINEPREFIX"
    timeout "$PREFIX_TIMEOUT_S" wineboot -i >>"$log" 2>&1 9>&- ||
        die "wineboot failed or took over ${PREFIX_TIMEOUT_S}s (see $log)"
    timeout "$PREFIX_TIMEOUT_S" wineserver -w >>"$log" 2>&1 9>&- || true
fi

# Waits until a process that was just started writes the file it announces
# itself with: wait_for_file FILE PID TIMEOUT_S NAME.
wait_for_file() {
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        [ -s "$1" ] && return 0
        kill -0 "$2" 2>/dev/null || die "$4 exited at start (see $log)"
        sleep 0.1
    done
    die "$4 not ready after ${3}s"
}

echo "== Xvfb"
display_file="$wine_dir/display"
rm -f "$display_file"
# -displayfd: the server picks a free display and writes its number.
Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$display_file" >>"$log" 2>&1 9>&- &
xvfb_pid=$!
wait_for_file "$display_file" "$xvfb_pid" "$XVFB_START_TIMEOUT_S" Xvfb
DISPLAY=":$(head -n 1 "$display_file")"
export DISPLAY

# Wine's own fonts (package fonts-wine: Tahoma, MS Sans Serif, Marlett for
# the caption buttons), which this Wine does not find by itself: without
# them the windows are drawn with substitutes.
readonly WINE_FONTS=/usr/share/wine/fonts
if [ -d "$WINE_FONTS" ]; then
    cp -n "$WINE_FONTS"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
else
    echo "   note: $WINE_FONTS missing (package fonts-wine): substitute fonts" >&2
fi

ports_csv="$(
    IFS=,
    echo "${COM_PORTS[*]}"
)"
echo "== board ptys for COM $ports_csv"
rm -rf "$board_dir" "$results_dir"
mkdir -p "$board_dir" "$results_dir"
python3 "$zarn_root/tests/windows/pty_board.py" --dir "$board_dir" --ports "$ports_csv" \
    --lifetime "$BOARD_LIFETIME_S" >>"$log" 2>&1 9>&- &
board_pid=$!
wait_for_file "$board_dir/board.addr" "$board_pid" "$BOARD_START_TIMEOUT_S" pty_board.py
ZARN_BOARD_ADDR="$(cat "$board_dir/board.addr")"
export ZARN_BOARD_ADDR

# COM<n> -> the board's link; the serial driver reads this at wineserver start.
reg_file="$wine_dir/ports.reg"
{
    echo "REGEDIT4"
    echo
    echo "[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]"
    for n in "${COM_PORTS[@]}"; do
        echo "\"COM$n\"=\"$board_dir/com$n\""
    done
    echo
    # Every window on one Wine desktop, which gives them frames and the
    # focus without a window manager.
    echo "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]"
    echo "\"Desktop\"=\"Default\""
    echo
    echo "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]"
    echo "\"Default\"=\"$DESKTOP_SIZE\""
    echo
    # The screen's dpi, written on every run so that each starts where it says.
    printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n\n' "$dpi"
    printf '[HKEY_CURRENT_CONFIG\\Software\\Fonts]\n"LogPixels"=dword:%08x\n' "$dpi"
} >"$reg_file"
timeout "$WINE_CMD_TIMEOUT_S" wine reg import "Z:$reg_file" >>"$log" 2>&1 9>&- ||
    die "could not write the COM port mapping into the registry (see $log)"
timeout "$WINE_CMD_TIMEOUT_S" wineserver -k >>"$log" 2>&1 9>&- || true
timeout "$WINE_CMD_TIMEOUT_S" wineserver -w >>"$log" 2>&1 9>&- || true
# A persistent server with its chatter in the log, not on the terminal.
wineserver -p >>"$log" 2>&1 9>&- || die "could not start the wineserver (see $log)"

# Planted DLLs: the marker DLL, which leaves <its path>.loaded behind, as
# winmm.dll and setupapi.dll beside the program, with Wine told to look
# beside the .exe first for both (as Windows does for DLLs that are not
# KnownDLLs). The control shows that a careless LoadLibrary does run it.
readonly PLANTED_DLLS=(winmm.dll setupapi.dll)
# The marker is named as the loader asked for the DLL (WINMM.dll.loaded).
marker_left() { find "$1" -maxdepth 1 -iname "$2.loaded" | grep -q .; }
remove_markers() { find "$1" -maxdepth 1 -iname "$2.loaded" -delete; }
marker="$build_dir/tests/windows/zarn_marker.dll"
probe="$build_dir/tests/windows/zarn_dll_probe.exe"
[ -f "$marker" ] && [ -f "$probe" ] || die "no $marker or $probe (build first)"
probe_dir="$wine_dir/probe"
rm -rf "$probe_dir"
mkdir -p "$probe_dir"
cp "$probe" "$probe_dir/"
cp "$marker" "$probe_dir/winmm.dll"
app_dir="$build_dir/app"
for dll in "${PLANTED_DLLS[@]}"; do
    cp "$marker" "$app_dir/$dll"
    remove_markers "$app_dir" "$dll"
done
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winmm,setupapi=n,b"
timeout "$WINE_CMD_TIMEOUT_S" wine "$probe_dir/zarn_dll_probe.exe" winmm.dll >>"$log" 2>&1 9>&- ||
    die "control: the probe could not load the marker winmm.dll (see $log)"
marker_left "$probe_dir" winmm.dll ||
    die "control: a plain LoadLibrary did not run the marker winmm.dll, so the planted-DLL check would prove nothing"
echo "== planted winmm.dll and setupapi.dll beside zarn-delay-demo.exe (control: a plain LoadLibrary runs the marker)"
timeout "$WINE_CMD_TIMEOUT_S" wine "$program" --version >>"$log" 2>&1 9>&- ||
    die "zarn-delay-demo.exe --version failed beside the planted DLLs (see $log)"

shots_dir="$wine_dir/screenshots"
if [ "$screenshot" -eq 1 ]; then
    rm -rf "$shots_dir"
    mkdir -p "$shots_dir"
    # The program test captures its windows into this folder as it goes.
    ZARN_SCREENSHOT_DIR="Z:$shots_dir"
    export ZARN_SCREENSHOT_DIR
fi

failed_runs=()
for exe in "${executables[@]}"; do
    name="$(basename "$exe" .exe)"
    echo "== $name"
    args=("--gtest_output=xml:Z:$results_dir/$name.xml")
    [ -n "$filter" ] && args+=("--gtest_filter=$filter")
    [ "$verbose" -eq 0 ] && args+=("--gtest_brief=1")
    set +e
    timeout "$TEST_TIMEOUT_S" wine "$exe" "${args[@]}" 9>&-
    rc=$?
    set -e
    if [ "$rc" -ne 0 ]; then
        if [ "$rc" -eq 124 ]; then
            failed_runs+=("$name (timed out after ${TEST_TIMEOUT_S}s)")
        else
            failed_runs+=("$name (exit code $rc)")
        fi
    fi
done

# The installer, silently (/S) as a user without admin rights: the program,
# its Start-menu entry and its "Apps" entry (HKCU), then the uninstaller
# takes all three away again.
readonly UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZarnDelayDemo'
readonly UNINSTALL_TIMEOUT_S=60
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")"
setup="$build_dir/zarn-delay-demo-$version-setup.exe"
# With the installed program running, a silent install and a silent uninstall
# must both fail (exit code 2) and leave the installation as it was. The
# uninstaller runs in place (_?=) as NSIS documents for its exit code: plain
# uninstall.exe /S returns at once from a copy of itself.
running_program_check() { # LOCATION DIR SHORTCUT
    local location="$1" dir="$2" shortcut="$3" pid rc i mark="not replaced by a failed install"
    wine "$dir/zarn-delay-demo.exe" >>"$log" 2>&1 9>&- &
    pid=$!
    # Running once Wine has mapped its image.
    for ((i = 0; i < WINE_CMD_TIMEOUT_S * 10; i++)); do
        grep -q 'zarn-delay-demo\.exe' "/proc/$pid/maps" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || { echo "the installed program did not stay up"; return 1; }
        sleep 0.1
    done
    echo "$mark" >>"$dir/README.txt"
    set +e
    timeout "$WINE_CMD_TIMEOUT_S" wine "$setup" /S >>"$log" 2>&1 9>&-
    rc=$?
    set -e
    [ "$rc" -eq 2 ] || { kill "$pid"; echo "a silent install over the running program exited $rc, not 2"; return 1; }
    grep -q "$mark" "$dir/README.txt" || { kill "$pid"; echo "the failed install still replaced README.txt"; return 1; }
    # _?= takes the rest of the command line, unquoted, which only cmd passes
    # on as it is; the copy's path has no spaces.
    mkdir -p "$WINEPREFIX/drive_c/zarn-uninstaller"
    cp "$dir/uninstall.exe" "$WINEPREFIX/drive_c/zarn-uninstaller/"
    set +e
    timeout "$WINE_CMD_TIMEOUT_S" wine cmd /c "C:\zarn-uninstaller\uninstall.exe /S _?=$location" >>"$log" 2>&1 9>&-
    rc=$?
    set -e
    rm -rf "$WINEPREFIX/drive_c/zarn-uninstaller"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ "$rc" -eq 2 ] || { echo "a silent uninstall of the running program exited $rc, not 2"; return 1; }
    for f in zarn-delay-demo.exe README.txt LICENSE.txt uninstall.exe; do
        [ -f "$dir/$f" ] || { echo "the failed uninstall removed $f"; return 1; }
    done
    [ -f "$shortcut" ] || { echo "the failed uninstall removed the Start-menu entry"; return 1; }
    timeout "$WINE_CMD_TIMEOUT_S" wine reg query "$UNINSTALL_KEY" >>"$log" 2>&1 9>&- ||
        { echo "the failed uninstall removed $UNINSTALL_KEY"; return 1; }
}
installer_check() {
    local location dir shortcut i
    [ -f "$setup" ] || { echo "no $setup (build the target windows-installer)"; return 1; }
    timeout "$WINE_CMD_TIMEOUT_S" wine "$setup" /S >>"$log" 2>&1 9>&- ||
        { echo "the silent install failed or took over ${WINE_CMD_TIMEOUT_S}s"; return 1; }
    location="$(timeout "$WINE_CMD_TIMEOUT_S" wine reg query "$UNINSTALL_KEY" /v InstallLocation 2>>"$log" 9>&- |
        sed -n 's/^.*InstallLocation[[:space:]]*REG_SZ[[:space:]]*//p' | tr -d '\r')"
    [ -n "$location" ] || { echo "no InstallLocation under $UNINSTALL_KEY"; return 1; }
    case "$location" in
        *'\AppData\Local\Programs\Zarn Delay Demo') ;;
        *) echo "installed to $location, not under %LOCALAPPDATA%\Programs"; return 1 ;;
    esac
    dir="$(winepath -u "$location" 2>>"$log" 9>&-)"
    shortcut="$(winepath -u 'C:\users' 2>>"$log" 9>&-)/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Zarn Delay Demo.lnk"
    for f in zarn-delay-demo.exe LICENSE.txt README.txt uninstall.exe; do
        [ -f "$dir/$f" ] || { echo "the installer left out $f"; return 1; }
    done
    [ -f "$shortcut" ] || { echo "no Start-menu entry at $shortcut"; return 1; }
    timeout "$WINE_CMD_TIMEOUT_S" wine "$dir/zarn-delay-demo.exe" --version 2>>"$log" 9>&- | tr -d '\r' |
        grep -qx "zarn-delay-demo $version" || { echo "the installed program does not answer --version with $version"; return 1; }
    running_program_check "$location" "$dir" "$shortcut" || return 1
    # The uninstaller runs on from a copy of itself: wait for its work.
    timeout "$WINE_CMD_TIMEOUT_S" wine "$dir/uninstall.exe" /S >>"$log" 2>&1 9>&- ||
        { echo "the silent uninstall failed"; return 1; }
    for ((i = 0; i < UNINSTALL_TIMEOUT_S * 10; i++)); do
        [ ! -e "$dir" ] && [ ! -e "$shortcut" ] && break
        sleep 0.1
    done
    [ ! -e "$dir" ] || { echo "the uninstaller left $dir after ${UNINSTALL_TIMEOUT_S}s"; return 1; }
    [ ! -e "$shortcut" ] || { echo "the uninstaller left the Start-menu entry"; return 1; }
    if timeout "$WINE_CMD_TIMEOUT_S" wine reg query "$UNINSTALL_KEY" >>"$log" 2>&1 9>&-; then
        echo "the uninstaller left $UNINSTALL_KEY"
        return 1
    fi
    echo "installed to $location and uninstalled; with the program running, both refused (exit code 2) and changed nothing"
}
# The portable zip as a Linux user unpacks it (Info-ZIP, umask 022): readable
# by all, the program executable, whatever the build machine's umask was.
zip_check() {
    local zip="$build_dir/zarn-delay-demo-$version-win64.zip" out="$wine_dir/unzipped" modes
    [ -f "$zip" ] || { echo "no $zip (build the target windows-zip)"; return 1; }
    rm -rf "$out" && mkdir -p "$out"
    (cd "$out" && umask 022 && unzip -q "$zip") || { echo "unzip could not unpack $zip"; return 1; }
    modes="$(cd "$out"/* && stat -c '%a %n' LICENSE.txt README.txt zarn-delay-demo.exe | paste -sd ' ')"
    [ "$modes" = "644 LICENSE.txt 644 README.txt 755 zarn-delay-demo.exe" ] ||
        { echo "the zip unpacks as $modes, not 644, 644, 755"; return 1; }
    echo "unpacks as $modes"
}
if [ -z "$filter" ]; then
    echo "== zip: file modes after unzip"
    if ! result="$(zip_check)"; then
        failed_runs+=("zip: $result")
    fi
    echo "   $result"
    echo "== installer: silent install and uninstall"
    if ! result="$(installer_check)"; then
        failed_runs+=("installer: $result")
    fi
    echo "   $result"
fi

# A system message in a Russian locale, where the ANSI code page is 1251:
# it must still reach the window as UTF-8, in Russian.
readonly RU_LOCALE=ru_RU.UTF-8
message_test="$tests_bin/zarn_windows_system_message_test.exe"
if [ -z "$filter" ] && [ -f "$message_test" ]; then
    echo "== zarn_windows_system_message_test in $RU_LOCALE"
    if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
        failed_runs+=("system message in $RU_LOCALE (locale not generated: tools/setup.sh --with-windows makes it)")
    else
        set +e
        LANG=$RU_LOCALE LC_ALL=$RU_LOCALE ZARN_EXPECT_LANGUAGE=ru timeout "$TEST_TIMEOUT_S" \
            wine "$message_test" --gtest_brief=1 9>&-
        rc=$?
        set -e
        [ "$rc" -eq 0 ] || failed_runs+=("system message in $RU_LOCALE (exit code $rc)")
    fi
fi

for dll in "${PLANTED_DLLS[@]}"; do
    if marker_left "$app_dir" "$dll"; then
        failed_runs+=("zarn-delay-demo.exe loaded the planted $dll from its own folder")
    fi
    rm -f "$app_dir/$dll"
    remove_markers "$app_dir" "$dll"
done

if [ "$screenshot" -eq 1 ]; then
    suffix=""
    [ "$dpi" -eq 96 ] || suffix="-$dpi"
    for name in main-window-windows port-dialog-windows; do
        if [ -s "$shots_dir/$name.bmp" ]; then
            convert "$shots_dir/$name.bmp" "$zarn_root/docs/$name$suffix.png"
            echo "   wrote docs/$name$suffix.png"
        else
            failed_runs+=("screenshot $name (not taken; did the program test run?)")
        fi
    done
fi

elapsed=$((SECONDS - start_s))
summary_rc=0
python3 - "$results_dir" "$elapsed" "${executables[@]}" <<'PY' || summary_rc=$?
import os
import sys
import xml.etree.ElementTree as ET

results, elapsed, exes = sys.argv[1], sys.argv[2], sys.argv[3:]
total = passed = 0
failed, skipped, missing = [], [], []
for exe in exes:
    name = os.path.splitext(os.path.basename(exe))[0]
    path = os.path.join(results, name + ".xml")
    if not os.path.exists(path):
        missing.append(name)
        continue
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.get("status") == "notrun":
            continue
        total += 1
        full = "%s.%s" % (case.get("classname"), case.get("name"))
        if case.find("failure") is not None or case.find("error") is not None:
            failed.append("%s: %s" % (name, full))
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            node = case.find("skipped")
            reason = node.get("message", "") if node is not None else ""
            skipped.append("%s (%s)" % (full, reason.strip().splitlines()[-1] if reason.strip() else "skipped"))
        else:
            passed += 1

for s in skipped:
    print("  skipped: " + s)
for f in failed:
    print("  FAILED:  " + f)
for m in missing:
    print("  NO RESULTS: " + m)
bad = len(failed)
share = 0 if total == 0 else 100 * (total - bad) // total
print("%d%% tests passed, %d tests failed out of %d (%d skipped) in %d executables%s, %ss total"
      % (share, bad, total, len(skipped), len(exes),
         ", %d without results" % len(missing) if missing else "", elapsed))
sys.exit(1 if bad or missing or total == 0 else 0)
PY

for f in "${failed_runs[@]}"; do
    echo "  run failed: $f"
done
if [ "$summary_rc" -ne 0 ] || [ ${#failed_runs[@]} -ne 0 ]; then
    exit 1
fi
