# The RPC tests' board: rpc_image OUT BUILD makes the external image of
# tests/emul/rpc/image.list (modules from BUILD), for start_terminal.
rpc_image() {
	local top libc
	top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
	libc=$(dirname "$(dirname "$(readlink -f "$(mipsel-linux-gnu-gcc -print-file-name=libc.so.6)")")")
	QARNO_BUSYBOX="$top/.deps/busybox/busybox" QARNO_CROSS_LIBC="$libc" QARNO_MODULES="$2/modules" \
		QARNO_NFS="$top/.deps/nfs/root" \
		python3 "$top/scripts/gen_initramfs" -c none -o "$1" "$top/tests/emul/rpc/image.list"
}
