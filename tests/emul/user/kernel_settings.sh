#!/bin/sh
# The kernel's settings as busybox and the distribution's sysctl see them:
# /sys/kernel and sysctl's reads and writes against /proc/sys, the notes
# for the host to compare with the image's build identifier, and
# /proc/config.gz through zcat against the configuration text the image
# was built from.
same() {
	if [ "$2" = "$3" ]; then echo "ok $1"; else echo "not ok $1: '$2' against '$3'"; fi
}
old=$(cat /proc/sys/kernel/hotplug)
echo /sbin/helper-a >/sys/kernel/uevent_helper
same "/proc/sys/kernel/hotplug shows what /sys/kernel/uevent_helper took" \
	"$(cat /proc/sys/kernel/hotplug)" "/sbin/helper-a"
echo /sbin/helper-b >/proc/sys/kernel/hotplug
same "/sys/kernel/uevent_helper shows what /proc/sys/kernel/hotplug took" \
	"$(cat /sys/kernel/uevent_helper)" "/sbin/helper-b"
echo "$old" >/sys/kernel/uevent_helper
same "uevent_helper restored" "$(cat /proc/sys/kernel/hotplug)" "$old"
same "/sys/kernel/fscaps" "$(cat /sys/kernel/fscaps)" "1"
same "/sys/kernel/rcu_expedited" "$(cat /sys/kernel/rcu_expedited)" "0"
seq=$(cat /sys/kernel/uevent_seqnum)
case "$seq" in
'' | *[!0-9]*) echo "not ok /sys/kernel/uevent_seqnum: '$seq'" ;;
*) echo "ok /sys/kernel/uevent_seqnum" ;;
esac
# The distribution's sysctl tool reads and writes through /proc/sys.
same "sysctl -n kernel.ostype" "$(sysctl -n kernel.ostype)" "$(cat /proc/sys/kernel/ostype)"
same "sysctl vm.overcommit_memory" "$(sysctl vm.overcommit_memory)" "vm.overcommit_memory = $(cat /proc/sys/vm/overcommit_memory)"
same "sysctl -n kernel.printk" "$(sysctl -n kernel.printk)" "$(cat /proc/sys/kernel/printk)"
old=$(cat /proc/sys/kernel/hostname)
same "sysctl -w kernel.hostname" "$(sysctl -w kernel.hostname=qarno-sysctl)" "kernel.hostname = qarno-sysctl"
same "/proc/sys/kernel/hostname shows what sysctl wrote" "$(cat /proc/sys/kernel/hostname)" "qarno-sysctl"
sysctl -q -w kernel.hostname="$old"
before=$(cat /proc/sys/vm/overcommit_memory)
same "sysctl -w vm.overcommit_memory=3 is refused" "$(sysctl -q -w vm.overcommit_memory=3 2>/dev/null; echo $?)" "1"
same "a refused write changes nothing" "$(cat /proc/sys/vm/overcommit_memory)" "$before"
echo "notes $(od -An -tx1 -v /sys/kernel/notes | tr -d ' \n')"
if zcat /proc/config.gz | cmp - /test/kernel.config; then
	echo "ok zcat /proc/config.gz gives the build's configuration"
else
	echo "not ok zcat /proc/config.gz differs from the build's configuration"
fi
size=$(wc -c </proc/config.gz)
same "/proc/config.gz is read whole" "$size" "$(stat -c %s /proc/config.gz)"
