# The media of the IDE test and benchmark, made by host tools, and the
# emulator's devices over them; sourced by tests/emul/ide.test and
# tests/emul/bench after lib.sh.
#
# ide_media WORK BUILD [MODE]: in WORK, disk.img (64 MiB, two partitions by the
# host's sfdisk, the first filled with seeded bytes), cd.iso (the host's
# xorriso), written (the 1 MiB the guest writes to the second partition)
# and initrd.cpio (ide/image.list, whose /init runs MODE: "test", the
# default, or the benchmark's "bench-dma" or "bench-pio"); sets $ide_args, the emulator's
# words for the south bridge's IDE channels: the disk as master of the
# first, with the identity the tests compare against, the CD as master of
# the second.
ide_disk_model="QARNO IDE TEST DISK" ide_disk_serial="QT-0001" ide_disk_ver="QT01"
ide_disk_sectors=131072 ide_part1_start=2048 ide_part1_sectors=32768 ide_part2_start=34816
ide_media() {
	local work=$1 build=$2 mode=${3:-test} top
	top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
	truncate -s $((ide_disk_sectors * 512)) "$work/disk.img"
	printf 'label: dos\nstart=%d, size=%d, type=83\nstart=%d, type=83\n' \
		"$ide_part1_start" "$ide_part1_sectors" "$ide_part2_start" |
		sfdisk -q "$work/disk.img" >/dev/null || return 1
	seeded() { python3 -c 'import random, sys; random.seed(int(sys.argv[1])); sys.stdout.buffer.write(random.randbytes(int(sys.argv[2])))' "$@"; }
	seeded 1 $((ide_part1_sectors * 512)) |
		dd of="$work/disk.img" bs=512 seek="$ide_part1_start" conv=notrunc status=none || return 1
	seeded 2 $((1024 * 1024)) >"$work/written"
	echo "$mode" >"$work/mode"
	mkdir -p "$work/cd"
	seeded 3 $((300 * 1024)) >"$work/cd/data.bin"
	echo "a file on the emulator's CD" >"$work/cd/readme.txt"
	xorriso -as mkisofs -quiet -V QARNO_CD -o "$work/cd.iso" "$work/cd" 2>/dev/null || return 1
	local libc
	libc=$(dirname "$(dirname "$(readlink -f "$(mipsel-linux-gnu-gcc -print-file-name=libc.so.6)")")")
	QARNO_BUSYBOX="$top/.deps/busybox/busybox" QARNO_DISTRO="$top/.deps/distro/root" QARNO_CROSS_LIBC="$libc" \
		QARNO_MODULES="$build/modules" QARNO_IDE_WORK="$work" \
		python3 "$top/scripts/gen_initramfs" -c none -o "$work/initrd.cpio" "$top/tests/emul/ide/image.list" || return 1
	ide_args=(-initrd "$work/initrd.cpio"
		-drive "id=disk,if=none,format=raw,file=$work/disk.img"
		-device "ide-hd,drive=disk,bus=ide.0,unit=0,model=$ide_disk_model,serial=$ide_disk_serial,ver=$ide_disk_ver"
		-drive "id=cd,if=none,format=raw,media=cdrom,readonly=on,file=$work/cd.iso"
		-device "ide-cd,drive=cd,bus=ide.1,unit=0")
}
