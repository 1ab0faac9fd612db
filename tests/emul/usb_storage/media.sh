# The media of the USB storage test and benchmark; sourced after lib.sh.
#
# storage_media WORK BUILD [MODE]: in WORK, fat.img (16 MiB, made by the
# host's mkfs.vfat and filled by mtools: long names, nested directories
# and a few MiB of seeded bytes), tree/ (the same files on the host),
# manifest (their MD5 sums) and initrd.cpio (usb_storage/image.list,
# whose /init runs MODE: "test", the default, or "bench"); sets
# $storage_args, the emulator's words: a monitor socket WORK/qmp, the PCI
# EHCI ("ehci"), the stick over fat.img on its port 1, and a second,
# read-only drive over the same file for the stick plugged back.
storage_media() {
	local work=$1 build=$2 mode=${3:-test} top
	top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
	mkdir -p "$work/tree/Sub dir/Nested deeper" || return 1
	python3 - "$work/tree" <<-'PY' || return 1
		import random, sys
		random.seed(63)
		root = sys.argv[1]
		def put(name, data):
		    with open(root + '/' + name, 'wb') as f:
		        f.write(data)
		put('A long file name.txt', b'a file under a long name\n' * 40)
		put('short.txt', b'eight.3\n')
		put('big.bin', random.randbytes(4 << 20))
		put('Sub dir/Nested deeper/Data file number one.bin', random.randbytes(1 << 20))
		put('Sub dir/second.bin', random.randbytes(300000))
	PY
	truncate -s 16M "$work/fat.img" && mkfs.vfat -n QSTICK "$work/fat.img" >/dev/null || return 1
	(cd "$work/tree" && MTOOLS_SKIP_CHECK=1 mcopy -s -i "$work/fat.img" ./* ::/) || return 1
	(cd "$work/tree" && find . -type f | sed 's|^\./||' | sort | while read -r f; do md5sum "$f"; done) \
		>"$work/manifest" || return 1
	echo "$mode" >"$work/mode"
	QARNO_BUSYBOX="$top/.deps/busybox/busybox" QARNO_MODULES="$build/modules" QARNO_USB_WORK="$work" \
		python3 "$top/scripts/gen_initramfs" -c none -o "$work/initrd.cpio" \
		"$top/tests/emul/usb_storage/image.list" || return 1
	storage_args=(-initrd "$work/initrd.cpio" -qmp "unix:$work/qmp,server,nowait"
		-drive "id=stick,if=none,format=raw,file=$work/fat.img"
		-drive "id=stick2,if=none,format=raw,readonly=on,file=$work/fat.img"
		-device usb-ehci,id=ehci -device usb-storage,bus=ehci.0,port=1,drive=stick,id=stick)
}
