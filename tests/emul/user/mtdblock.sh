#!/bin/sh
# The MTD block test's script, which /init runs before the flash test's
# when the test image was booted with its RAM flash devices: busybox's dd
# through /dev/mtdblock0, and the bytes read back through the character
# device (another path to the flash); the block written is erased again.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
echo "=== partitions"
grep mtdblock /proc/partitions
echo "=== write through the block device"
i=0
while [ $i -lt 200 ]; do echo "qarno block line $i"; i=$((i + 1)); done >/tmp/pattern
size=$(wc -c </tmp/pattern)
# Sector 130: inside the second 64 KiB erase block, not at its start.
dd if=/tmp/pattern of=/dev/mtdblock0 bs=512 seek=130 2>&1
echo "=== read back through the block device"
dd if=/dev/mtdblock0 bs=512 skip=130 count=$(((size + 511) / 512)) 2>/dev/null | head -c $size >/tmp/back
cmp /tmp/pattern /tmp/back && echo "block device read back the same"
echo "=== read back from the flash"
mtd_debug read /dev/mtd0 $((130 * 512)) $size /tmp/flash 2>&1
cmp /tmp/pattern /tmp/flash && echo "flash holds the same"
mtd_debug read /dev/mtd0 $((128 * 512)) 16 /tmp/before 2>&1
hexdump -C /tmp/before
echo "=== block2mtd parameter"
ls -l /sys/module/block2mtd/parameters/block2mtd
echo /dev/mtdblock1 >/sys/module/block2mtd/parameters/block2mtd
dmesg | grep 'block2mtd: '
echo "=== end"
mtd_debug erase /dev/mtd0 0x10000 0x10000 >/dev/null 2>&1
echo "mtdblock done"
