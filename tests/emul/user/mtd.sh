#!/bin/sh
# The flash test's script, which /init runs in place of the others when
# the test image was booted with its RAM flash devices:
# the distribution's flash tools against mtd0 (NOR-like) and mtd1
# (NAND-like, block 3 bad).
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
echo "=== mtdinfo"
mtdinfo -a 2>&1
echo "=== mtd_debug info"
mtd_debug info /dev/mtd1 2>&1
echo "=== mtd_debug regions"
mtd_debug info /dev/mtd0 2>&1
echo "=== write and read back"
i=0
while [ $i -lt 300 ]; do echo "qarno flash line $i"; i=$((i + 1)); done >/tmp/pattern
size=$(wc -c </tmp/pattern)
mtd_debug write /dev/mtd0 0x10000 $size /tmp/pattern 2>&1
mtd_debug read /dev/mtd0 0x10000 $size /tmp/back 2>&1
cmp /tmp/pattern /tmp/back && echo "read back the same"
echo "=== erase"
mtd_debug erase /dev/mtd0 0x10000 0x10000 2>&1
mtd_debug read /dev/mtd0 0x10000 16 /tmp/erased 2>&1
hexdump -C /tmp/erased
echo "=== read-only node"
dd if=/tmp/pattern of=/dev/mtd0ro 2>&1
echo "=== flash_erase"
echo "block two" >/tmp/two
echo "block three" >/tmp/three
mtd_debug write /dev/mtd1 0x40000 10 /tmp/two >/dev/null 2>&1
mtd_debug write /dev/mtd1 0x60000 12 /tmp/three >/dev/null 2>&1
# Not from block 0: block by block, asking for bad blocks.
flash_erase /dev/mtd1 0x40000 2 2>&1 | tr '\r' '\n' | grep -v '^$'
dd if=/dev/mtd1 bs=2048 skip=128 count=1 2>/dev/null | hexdump -C | head -n 1
dd if=/dev/mtd1 bs=2048 skip=192 count=1 2>/dev/null | hexdump -C | head -n 1
echo "=== mtdpart add"
mtdpart add /dev/mtd0 qtest-part 0x40000 0x40000 2>&1
cat /proc/mtd
cat /sys/class/mtd/mtd2/size /sys/class/mtd/mtd2/name
echo "=== mtdpart overlap"
mtdpart add /dev/mtd0 qtest-over 0x60000 0x40000 2>&1
echo "=== mtdpart del"
mtdpart del /dev/mtd0 2 2>&1
cat /proc/mtd
echo "=== end"
echo "mtd done"
exec sleep 1000
