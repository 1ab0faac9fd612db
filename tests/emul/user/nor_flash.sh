#!/bin/sh
# The board flash test's script (tests/emul/nor_flash.test), which /init
# runs in place of the others when the flash holds the test's mark:
# the distribution's flash tools on the emulator's own NOR flash, whose
# partition mtd0 ("rootfs") starts 1 MiB into the chip and mtd2
# ("kernel") at its start.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
echo "=== proc"
cat /proc/mtd
echo "=== mtdinfo"
mtdinfo /dev/mtd0 2>&1
echo "=== mtd_debug info"
mtd_debug info /dev/mtd0 2>&1
echo "=== erase"
flash_erase /dev/mtd0 0 3 2>&1
mtd_debug read /dev/mtd0 0 196608 /tmp/erased 2>&1
md5sum </tmp/erased
echo "=== write"
i=0
while [ $i -lt 6000 ]; do echo "qarno nor line $i"; i=$((i + 1)); done >/tmp/pattern
size=$(wc -c </tmp/pattern)
echo "size $size"
mtd_debug write /dev/mtd0 1 $size /tmp/pattern 2>&1
mtd_debug read /dev/mtd0 1 $size /tmp/back 2>&1
md5sum </tmp/back
echo "=== through all"
mtd_debug read /dev/mtd1 0x100001 $size /tmp/all 2>&1
md5sum </tmp/all
echo "=== erase again"
flash_erase /dev/mtd0 0x10000 1 2>&1
mtd_debug read /dev/mtd0 0x10000 65536 /tmp/block 2>&1
md5sum </tmp/block
echo "=== flashcp"
i=0
while [ $i -lt 4000 ]; do echo "qarno flashcp line $i"; i=$((i + 1)); done >/tmp/image
flashcp /tmp/image /dev/mtd2 2>&1
echo "flashcp status $?"
mtd_debug read /dev/mtd2 0 $(wc -c </tmp/image) /tmp/copied 2>&1
md5sum </tmp/copied
echo "nor_flash done"
