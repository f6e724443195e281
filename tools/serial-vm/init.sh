#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# The guest's first process: loads the drivers, mounts the host's root read-only
# and the rig's folder read-write, and runs the scenario inside the host's root.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
while read -r m; do insmod "$m" || echo "init: insmod $m failed"; done < /modules.list
host=/host
mkdir -p $host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot $host ||
    { echo "init: cannot mount the host's root"; poweroff -f; }
# An untouched view of the host's root: the tmpfs mounts below hide what lies
# under /tmp, /run, /var/tmp and /root, where a clone may well live.
mkdir -p /hostroot
mount --bind $host /hostroot
for d in proc sys dev; do mount --bind /$d $host/$d; done
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts $host/dev/pts
mount -t tmpfs tmpfs $host/dev/shm
for d in tmp run var/tmp var/lib/xkb root; do
    [ -d $host/$d ] && mount -t tmpfs tmpfs $host/$d
done
mkdir -p $host/tmp/rig
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=none rig $host/tmp/rig ||
    { echo "init: cannot mount the rig's folder"; poweroff -f; }
# The host's folders the scenario runs from (the source and the build), one
# a line, bound from the untouched view over whatever tmpfs hides them.
while read -r p; do
    [ -n "$p" ] || continue
    mkdir -p "$host$p" && mount --bind "/hostroot$p" "$host$p" ||
        echo "init: cannot show the host's $p in the guest"
done < $host/tmp/rig/host-folders
ip link set lo up 2>/dev/null
echo "init: guest up at $(cut -d' ' -f1 /proc/uptime) s"
chroot $host /bin/sh -c 'cd /tmp/rig && exec /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root sh /tmp/rig/guest-run.sh' \
    > $host/tmp/rig/guest.log 2>&1
echo "init: scenario ended ($?)"
sync
poweroff -f
