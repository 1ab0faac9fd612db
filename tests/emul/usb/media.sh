# The media of the USB test and benchmark and the emulator's devices over
# them; sourced by tests/emul/usb.test and tests/emul/bench after lib.sh.
#
# usb_media WORK BUILD [MODE]: in WORK, stick.img (32 MiB of seeded bytes,
# the mass-storage device's medium) and initrd.cpio (usb/image.list,
# whose /init runs MODE: "test", the default, or "bench", and whose raw
# reader reads $usb_read_kb KiB of the stick); sets $usb_args, the
# emulator's words: a monitor socket WORK/qmp, the EHCI controller on the
# PCI bus ("ehci") and, for the test, a keyboard on its port 1, the stick
# on port 2 and the emulator's hub (full speed, a keyboard behind it) on
# port 4 (a keyboard and a mouse behind it) with an OHCI as the EHCI's
# companion, which the hub goes to (the
# benchmark plugs the stick through the monitor).
usb_stick_serial="QT-STICK-1"
usb_media() {
	local work=$1 build=$2 mode=${3:-test} top
	top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
	python3 -c 'import random, sys; random.seed(62); sys.stdout.buffer.write(random.randbytes(32 << 20))' \
		>"$work/stick.img" || return 1
	echo "$mode" >"$work/mode"
	echo "$usb_read_kb" >"$work/read_kb"
	local libc
	libc=$(dirname "$(dirname "$(readlink -f "$(mipsel-linux-gnu-gcc -print-file-name=libc.so.6)")")")
	QARNO_BUSYBOX="$top/.deps/busybox/busybox" QARNO_DISTRO="$top/.deps/distro/root" QARNO_CROSS_LIBC="$libc" \
		QARNO_MODULES="$build/modules" QARNO_USB_WORK="$work" QARNO_USER_PROGS="$build/user-programs" \
		python3 "$top/scripts/gen_initramfs" -c none -o "$work/initrd.cpio" "$top/tests/emul/usb/image.list" || return 1
	usb_args=(-initrd "$work/initrd.cpio" -qmp "unix:$work/qmp,server,nowait"
		-drive "id=stick,if=none,format=raw,file=$work/stick.img"
	)
	if [ "$mode" = bench ]; then
		usb_args+=(-device usb-ehci,id=ehci)
		return 0
	fi
	# The plain EHCI takes no companion; this one is the same controller with them.
	usb_args+=(-device ich9-usb-ehci1,id=ehci -device pci-ohci,id=ohci,masterbus=ehci.0,firstport=0,num-ports=6
		-device usb-kbd,bus=ehci.0,port=1,id=kbd
		-device "usb-storage,bus=ehci.0,port=2,drive=stick,serial=$usb_stick_serial,id=stick"
		-device usb-hub,bus=ehci.0,port=4,id=hub -device usb-kbd,bus=ehci.0,port=4.1,id=hubkbd
		-device usb-mouse,bus=ehci.0,port=4.2,id=hubmouse)
}
