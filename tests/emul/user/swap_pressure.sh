#!/bin/sh
# Memory pressure with swap on (tests/emul/swap_pressure.test): a swap
# area made by busybox on the test image's disk of set-aside memory, a
# program turning it on and touching twice the free memory, which must
# finish with its data intact, and swapoff once the program has gone.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mkswap /dev/swapram >/dev/null &&
	echo "ok mkswap on the 128 MB swap disk" || echo "not ok mkswap on the 128 MB swap disk"
free_kb=$(sed -n 's/^MemFree: *\([0-9]*\) kB/\1/p' /proc/meminfo)
# Under a few MB free the test shows nothing and the board is at its
# reserves, where an unrelated allocation may call the out-of-memory killer.
[ "$free_kb" -ge 16384 ] && echo "ok room for memhog: $free_kb kB free" ||
	echo "not ok room for memhog: $free_kb kB free, under 16 MB: the RAM filesystem fills the board"
echo "memhog of $((free_kb * 2)) kB ($free_kb kB free)"
/test/memhog /dev/swapram $((free_kb * 2)) || echo "not ok memhog: exit status $?"
swapoff /dev/swapram && echo "ok swapoff" || echo "not ok swapoff"
used=$(sed -n 's/^SwapTotal: *\([0-9]*\) kB/\1/p' /proc/meminfo)
[ "$used" = 0 ] && echo "ok no swap after swapoff" || echo "not ok no swap after swapoff: SwapTotal $used kB"
echo "swap pressure done"
exec sleep 1000
