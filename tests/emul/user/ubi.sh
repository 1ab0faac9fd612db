#!/bin/sh
# The UBI test's script (tests/emul/ubi.test), which /init runs in place of
# the others when the flash's first partition holds a UBI image: mtd0 was
# attached at start-up by "ubi.mtd=rootfs"; the distribution's UBI tools
# read it, make, fill, re-size, rename and remove volumes, detach it and
# attach it again through /dev/ubi_ctrl; then ubiformat formats mtd2 and
# ubiattach attaches it. The host compares every section and then reads the
# flash file itself.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
attrs() {
	for a in name type reserved_ebs data_bytes usable_eb_size alignment corrupted upd_marker; do
		echo "$a $(cat /sys/class/ubi/$1/$a 2>&1)"
	done
}
echo "=== boot ubinfo"
ubinfo -a 2>&1
echo "=== boot volumes"
attrs ubi0_0
attrs ubi0_1
echo "=== static read"
md5sum </dev/ubi0_1
echo "=== dynamic read"
head -c 100000 /dev/ubi0_0 | md5sum
echo "=== mkvol"
ubimkvol /dev/ubi0 -N data -s 200KiB 2>&1
echo "status $?"
attrs ubi0_2
echo "=== mkvol again"
ubimkvol /dev/ubi0 -N data -s 64KiB 2>&1
echo "status $?"
echo "=== update"
i=0
while [ $i -lt 9000 ]; do echo "qarno ubi line $i"; i=$((i + 1)); done >/tmp/pattern
size=$(wc -c </tmp/pattern)
echo "size $size"
ubiupdatevol /dev/ubi0_2 /tmp/pattern 2>&1
echo "status $?"
head -c "$size" /dev/ubi0_2 | md5sum
echo "=== resize"
ubirsvol /dev/ubi0 -n 2 -s 400KiB 2>&1
echo "status $?"
cat /sys/class/ubi/ubi0_2/reserved_ebs
head -c "$size" /dev/ubi0_2 | md5sum
echo "=== rename"
ubirename /dev/ubi0 data renamed 2>&1
echo "status $?"
cat /sys/class/ubi/ubi0_2/name
echo "=== truncate"
ubiupdatevol -t /dev/ubi0_0 2>&1
echo "status $?"
head -c 4096 /dev/ubi0_0 | md5sum
echo "=== rmvol"
ubirmvol /dev/ubi0 -n 1 2>&1
echo "status $?"
ls /dev | grep '^ubi'
echo "=== detach"
ubidetach -m 0 2>&1
echo "status $?"
ls /dev | grep '^ubi'
echo "=== attach"
ubiattach -m 0 -d 0 2>&1
echo "status $?"
ubinfo -d 0 -n 2 2>&1
head -c "$size" /dev/ubi0_2 | md5sum
attrs ubi0_0
echo "=== sync"
sync
ubidetach -d 0 2>&1
echo "status $?"
echo "=== format"
ubiformat /dev/mtd2 -y 2>&1
echo "status $?"
ubiattach -m 2 -d 1 2>&1
echo "status $?"
ubinfo -d 1 2>&1
ubidetach -d 1 2>&1
echo "status $?"
echo "ubi done"
