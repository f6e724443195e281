#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs zarn-delay-demo inside a Linux VM (QEMU) against real serial drivers: an
# emulated 16550 UART (8250 driver) as COM1 and QEMU's FT232 USB adapter
# (ftdi_sio) as COM5, with zarn-board-sim on the host end of each, and the ALSA
# sequencer with virtual raw MIDI ports. The program is driven as a user would,
# from inside the guest (tools/serial-vm/scenario.py).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

readonly SKIP=77            # the rig cannot run on this machine
readonly BOOT_WAIT=120      # s: guest up and scenario started
readonly RUN_WAIT=600       # s: the whole guest scenario
readonly REF_WAIT=120       # s: the pty reference run on the host

usage() {
    cat <<'USAGE'
Usage: tools/test-serial-vm.sh [--build DIR] [--keep] [--guest-command CMD] [--help]

Boots a Linux guest under QEMU (TCG; the Debian kernel from /boot, a small
initramfs built here, the host's root shared read-only over 9p), and runs the
built zarn-delay-demo in it on an Xvfb of its own, clicked with xdotool and read
through the accessibility tree, against real drivers:
  COM1 = the guest's ttyS1, a 16550 UART whose host end is a simulator's pty,
  COM5 = the guest's ttyUSB0, QEMU's usb-serial (FT232) under ftdi_sio.
It checks the start-up stream, Mute, Reset and the sweep byte for byte against
the same clicks on a pseudo-terminal, the unplug and replug of the USB adapter
(QEMU's monitor), the stuck line (the simulator stopped for 10 s: the kernel's
output queue, the status line, the catch-up), the close on a stuck line and
the port lock. The guest also has the ALSA sequencer and a virtual raw MIDI
card (snd-virmidi): the program on COM1 with --midi takes CCs sent with amidi
(Delay 1, Mute, a burst of 1,000) as the same moves from the window or the
channel, and its feedback is read with aseqdump; the ALSA port's own tests
(build/tests/midi/zarn_midi_alsa_tests) run there too.

  --build DIR   the build folder with app/zarn-delay-demo and sim/zarn-board-sim
                (default: build/ of the source tree)
  --keep        keep the work folder (logs, recordings, results) and say where
  --guest-command CMD
                boot the same guest (drivers, sound modules, both simulators on
                the host, Xvfb on DISPLAY=:1 and a D-Bus session) and run the
                shell command CMD in it instead of the scenario: no reference
                run, no checks. CMD runs as root in /tmp/rig, the work folder
                shared with the host, with ZARN_PROGRAM, ZARN_SOURCE (the source
                tree) and ZARN_BUILD (the build folder) set; its output goes to
                guest-command.log and its exit status to guest-command.rc in
                the work folder, which is kept; the output is also printed here
                and the rig exits with CMD's status (1 when it did not finish
                within the scenario's 600 s)
  --help        this text

Exit status: 0 every check passed, 1 a check failed, 77 the rig cannot run here
(one line says why: no QEMU, no kernel with the drivers, no Xvfb, ...).
Figures go to the work folder's results-guest.json and to standard output.
Packages: tools/setup.sh --with-vm. TCG by default; ZARN_VM_KVM=1 tries KVM.
USAGE
}

skip() { echo "test-serial-vm.sh: cannot run: $*" >&2; exit "$SKIP"; }

build="$zarn_root/build"
keep=0
guest_command=""
while [ $# -gt 0 ]; do
    case "$1" in
        --build) [ $# -ge 2 ] || die "--build needs a folder (see --help)"; build="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        --guest-command)
            [ $# -ge 2 ] && [ -n "$2" ] || die "--guest-command needs a command (see --help)"
            guest_command="$2"; keep=1; shift 2 ;;
        --help | -h) usage; exit 0 ;;
        *) echo "test-serial-vm.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
program="$build/app/zarn-delay-demo"
sim="$build/sim/zarn-board-sim"
[ -x "$program" ] || die "no $program: build first (cmake --build --preset default)"
[ -x "$sim" ] || die "no $sim: build first (cmake --build --preset default)"
program="$(cd "$(dirname "$program")" && pwd -P)/zarn-delay-demo"
sim="$(cd "$(dirname "$sim")" && pwd -P)/zarn-board-sim"
build="$(cd "$build" && pwd -P)"

# --- what the rig needs --------------------------------------------------------
need_tools() {
    for t in qemu-system-x86_64 busybox cpio gzip Xvfb xvfb-run xdotool dbus-run-session amidi aseqdump aconnect; do
        command -v "$t" >/dev/null 2>&1 || { echo "'$t' not found"; return; }
    done
    [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "no at-spi-bus-launcher (at-spi2-core)"; return; }
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "no pyatspi for /usr/bin/python3 (python3-pyatspi)"; return; }
    busybox 2>/dev/null | grep -q 'insmod' || { echo "busybox lacks insmod"; return; }
    file -L "$(command -v busybox)" 2>/dev/null | grep -q 'statically linked' ||
        { echo "busybox is not statically linked (busybox-static)"; return; }
}
missing="$(need_tools)"
if [ -n "$missing" ]; then
    "$zarn_root/tools/setup.sh" --with-vm >&2 || true
    missing="$(need_tools)"
    [ -z "$missing" ] || skip "$missing; tools/setup.sh --with-vm could not install it"
fi

kver=""
for m in /lib/modules/*/kernel/drivers/usb/serial/ftdi_sio.ko*; do
    v="$(basename "$(dirname "$(dirname "$(dirname "$(dirname "$(dirname "$m")")")")")")"
    [ -r "/boot/vmlinuz-$v" ] && kver="$v"
done
[ -n "$kver" ] || skip "no readable /boot/vmlinuz-* with its ftdi_sio module (linux-image-amd64; root may be needed to read it)"
kernel="/boot/vmlinuz-$kver"

work="$(mktemp -d "${TMPDIR:-/tmp}/zarn-serial-vm-XXXXXX")"
chmod 755 "$work"
pids=()
qemu_pid=""
cleanup() {
    local rc=$?
    if [ -n "$qemu_pid" ]; then kill -9 "$qemu_pid" 2>/dev/null || true; fi
    for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "$keep" -eq 1 ]; then
        echo "test-serial-vm.sh: work folder kept: $work" >&2
    else
        rm -rf "$work"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/req" "$work/ack"

# --- the initramfs: busybox and the drivers ------------------------------------
init="$work/initramfs"
mkdir -p "$init/bin" "$init/proc" "$init/sys" "$init/dev" "$init/host"
cp "$(command -v busybox)" "$init/bin/busybox"
cp "$zarn_root/tools/serial-vm/init.sh" "$init/init"
chmod 755 "$init/init"
: >"$init/modules.list"
# The sound modules: the sequencer, its dummy client and virtual raw MIDI cards
# (snd-virmidi: hw:0,0 .. hw:0,3 and their sequencer clients).
for mod in virtio_pci 9pnet_virtio 9p xhci_pci ehci_pci ftdi_sio snd-seq snd-seq-dummy snd-virmidi; do
    modprobe -S "$kver" --show-depends "$mod" 2>/dev/null | awk '$1 == "insmod" {print $2}'
done | awk '!seen[$0]++' | while read -r ko; do
    name="$(basename "$ko")"
    case "$ko" in
        *.xz) xz -dc "$ko" >"$init/${name%.xz}"; name="${name%.xz}" ;;
        *.zst) zstd -qdc "$ko" >"$init/${name%.zst}"; name="${name%.zst}" ;;
        *) cp "$ko" "$init/$name" ;;
    esac
    echo "/$name" >>"$init/modules.list"
done
grep -q ftdi_sio "$init/modules.list" || skip "modprobe could not resolve the guest's modules for $kver (kmod)"
grep -q snd-virmidi "$init/modules.list" || skip "no snd-virmidi module for $kver (the guest's virtual MIDI ports)"
(cd "$init" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# --- the board's ends: one simulator per port --------------------------------------
start_sim() { # PORT
    "$sim" --pty --link "$work/host-com$1" --baud 115200 --state-file "$work/com$1.json" \
        --record "$work/com$1.zrec" --quiet 2>"$work/sim-com$1.log" &
    pids+=($!)
    eval "sim$1_pid=$!"
    for _ in $(seq 200); do
        [ -e "$work/host-com$1" ] && return 0
        sleep 0.05
    done
    die "the simulator for COM$1 did not start (see $work/sim-com$1.log)"
}

# The reference: the same clicks on a pseudo-terminal, on the host.
start_sim 1
if [ -z "$guest_command" ]; then
    echo "test-serial-vm.sh: reference run on a pseudo-terminal" >&2
    if ! timeout "$REF_WAIT" xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- \
        env ZARN_PROGRAM="$program" /usr/bin/python3 "$zarn_root/tools/serial-vm/scenario.py" reference "$work" \
        >"$work/reference.log" 2>&1; then
        cat "$work/reference.log" >&2
        die "the reference run on a pseudo-terminal failed"
    fi
    kill "$sim1_pid"; wait "$sim1_pid" 2>/dev/null || true
    rm -f "$work/com1.zrec" "$work/com1.json"
    start_sim 1
fi
start_sim 5

# The guest mounts tmpfs over /tmp, /run, /var/tmp and /root; init.sh binds
# these folders back, so a clone and its build may be anywhere.
printf '%s\n' "$zarn_root" "$build" "$(dirname "$program")" "$(dirname "$sim")" >"$work/host-folders"

cat >"$work/guest-run.sh" <<EOF
export XDG_RUNTIME_DIR=/tmp/xdg LANG=C.UTF-8
mkdir -p -m 700 /tmp/xdg
# -displayfd: Xvfb writes the display's number once it takes connections; its
# socket appears earlier, and under TCG a client can come in between.
Xvfb :1 -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/tmp/rig/xvfb.log 2>&1 3>/tmp/x-ready &
for i in \$(seq 300); do [ -s /tmp/x-ready ] && break; sleep 0.1; done
export DISPLAY=:1
echo "guest: X up at \$(cut -d' ' -f1 /proc/uptime) s"
[ -r "$zarn_root/tools/serial-vm/scenario.py" ] && [ -x "$program" ] ||
    echo "guest: the host's $zarn_root or $program is not visible in the guest (see init.sh)"
EOF
if [ -n "$guest_command" ]; then
    printf '%s\n' "$guest_command" >"$work/guest-command.sh"
    cat >>"$work/guest-run.sh" <<EOF
ZARN_PROGRAM="$program" ZARN_SOURCE="$zarn_root" ZARN_BUILD="$build" \\
    dbus-run-session -- sh /tmp/rig/guest-command.sh >/tmp/rig/guest-command.log 2>&1
echo \$? >/tmp/rig/guest-command.rc
EOF
else
    cat >>"$work/guest-run.sh" <<EOF
ZARN_PROGRAM="$program" ZARN_BUILD="$build" \\
    dbus-run-session -- /usr/bin/python3 "$zarn_root/tools/serial-vm/scenario.py" guest /tmp/rig
echo \$? >/tmp/rig/guest-rc
EOF
fi

# --- the guest ------------------------------------------------------------------
accel="tcg,thread=multi"
[ "${ZARN_VM_KVM:-0}" = 1 ] && [ -w /dev/kvm ] && accel=kvm
qemu-system-x86_64 -machine pc -accel "$accel" -smp 2 -m 1536 -display none -monitor none \
    -no-reboot -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet 8250.nr_uarts=4" \
    -serial "file:$work/console.log" \
    -chardev "tty,id=uart,path=$work/host-com1" -serial chardev:uart \
    -device qemu-xhci,id=xhci \
    -chardev "tty,id=usbcom,path=$work/host-com5" \
    -device usb-serial,id=ftdi,bus=xhci.0,chardev=usbcom \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=rig,path="$work",security_model=none \
    -device virtio-9p-pci,fsdev=rig,mount_tag=rig \
    -qmp "unix:$work/qmp.sock,server=on,wait=off" \
    -qmp "unix:$work/qmp2.sock,server=on,wait=off" >"$work/qemu.log" 2>&1 &
qemu_pid=$!
echo "test-serial-vm.sh: guest booting (kernel $kver, $accel), work folder $work" >&2

qmp() { # COMMAND-JSON [EVENT]: one command on QEMU's monitor, waiting for EVENT
    /usr/bin/python3 "$zarn_root/tools/serial-vm/qmp.py" "$work/qmp.sock" "$@"
}

received() { # PORT: bytes the simulator has recorded
    /usr/bin/python3 - "$work/com$1.zrec" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
i, n = 20, 0
while i + 12 <= len(d):
    k = struct.unpack_from("<I", d, i + 8)[0]
    if i + 12 + k > len(d):
        break
    n, i = n + k, i + 12 + k
print(n)
PY
}

answer() { # NAME: one request of the guest
    local ans=""
    case "$1" in
        stop-com1) kill -STOP "$sim1_pid" ;;
        cont-com1)
            ans="$(received 1)"
            kill -CONT "$sim1_pid"
            ans="$(date +%s.%N) $ans"
            echo "$ans" >>"$work/cont-com1.times"
            ;;
        stop-com5) kill -STOP "$sim5_pid"; date +%s.%N >"$work/usb-stopped-at" ;;
        cont-com5) kill -CONT "$sim5_pid" ;;
        unplug) qmp '{"execute":"device_del","arguments":{"id":"ftdi"}}' DEVICE_DELETED ;;
        plug) qmp '{"execute":"device_add","arguments":{"driver":"usb-serial","id":"ftdi","bus":"xhci.0","chardev":"usbcom"}}' ;;
        *) echo "test-serial-vm.sh: unknown request '$1'" >&2 ;;
    esac
    echo "$ans" >"$work/ack/$1.tmp"
    mv "$work/ack/$1.tmp" "$work/ack/$1"
}

# While the USB line is stopped: is the guest still running, does QEMU's
# monitor answer? A frozen guest cannot ask to go on: the stop ends here at the latest.
watch_usb_stop() {
    local t0 beat prev="" mon
    t0=$(date +%s)
    while [ ! -e "$work/ack/cont-com5" ] && [ $(($(date +%s) - t0)) -lt 20 ]; do
        sleep 2
        beat="$(cat "$work/heartbeat" 2>/dev/null || true)"
        mon=silent
        timeout 5 /usr/bin/python3 "$zarn_root/tools/serial-vm/qmp.py" "$work/qmp2.sock" \
            '{"execute":"query-status"}' >/dev/null 2>&1 && mon=answers
        echo "$(($(date +%s) - t0)) s: guest heartbeat $([ "$beat" != "$prev" ] && echo moving || echo still), QEMU monitor $mon" \
            >>"$work/usb-stuck-host.txt"
        prev="$beat"
    done
    if [ ! -e "$work/ack/cont-com5" ]; then
        echo "the host ended the stop after 20 s" >>"$work/usb-stuck-host.txt"
        kill -CONT "$sim5_pid"
    fi
}

t_start=$(date +%s)
booted=0
while kill -0 "$qemu_pid" 2>/dev/null; do
    elapsed=$(($(date +%s) - t_start))
    if [ "$booted" -eq 0 ] && [ -e "$work/guest.log" ]; then booted=1; fi
    if [ "$booted" -eq 0 ] && [ "$elapsed" -gt "$BOOT_WAIT" ]; then
        tail -20 "$work/console.log" >&2 || true
        die "the guest did not come up within $BOOT_WAIT s (console: $work/console.log)"
    fi
    if [ "$elapsed" -gt "$RUN_WAIT" ]; then
        tail -20 "$work/guest.log" >&2 || true
        die "the guest scenario did not end within $RUN_WAIT s"
    fi
    for r in "$work"/req/*; do
        [ -e "$r" ] || continue
        case "$r" in *.tmp) continue ;; esac
        name="$(basename "$r")"
        rm -f "$r"
        answer "$name"
        [ "$name" = stop-com5 ] && { watch_usb_stop & }
    done
    sleep 0.02
done
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=""

if [ -n "$guest_command" ]; then
    cat "$work/guest-command.log" 2>/dev/null || true
    [ -e "$work/guest-command.rc" ] ||
        { tail -n 30 "$work/guest.log" "$work/console.log" >&2 || true; die "the guest command did not finish"; }
    exit "$(cat "$work/guest-command.rc")"
fi

grep -E '^(PASS|FAIL|\[)' "$work/guest.log" || true
[ -e "$work/usb-stuck-host.txt" ] && sed 's/^/USB stuck line (host): /' "$work/usb-stuck-host.txt"
[ -e "$work/guest-rc" ] || { tail -n 30 "$work/guest.log" "$work/console.log" >&2 || true; die "the guest scenario did not finish"; }
rc="$(cat "$work/guest-rc")"
/usr/bin/python3 "$zarn_root/tools/serial-vm/scenario.py" report "$work" || rc=1
[ "$rc" = 0 ] || { keep=1; die "a check failed in the guest (exit $rc)"; }
echo "test-serial-vm.sh: every check passed" >&2
