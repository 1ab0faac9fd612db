# What the wire test and benchmark share: the board's image and its steps.

# wire_image OUT BUILD [LIST]: the external image of LIST (image.list unless
# given), the module from BUILD.
wire_image() {
	local out=$1 build=$2 list=${3:-} top libc
	top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
	libc=$(dirname "$(dirname "$(readlink -f "$(mipsel-linux-gnu-gcc -print-file-name=libc.so.6)")")")
	QARNO_BUSYBOX="$top/.deps/busybox/busybox" QARNO_DISTRO="$top/.deps/distro/root" QARNO_CROSS_LIBC="$libc" \
		QARNO_MODULES="$build/modules" QARNO_USER_PROGS="$build/user-programs" \
		python3 "$top/scripts/gen_initramfs" -c none -o "$out" "${list:-$top/tests/emul/wire/image.list}" ||
		{ echo "no external image"; return 1; }
}

# guest STEP [ARGS]: types "/test/box STEP ARGS" into the board's shell (start_terminal)
# and waits for the step's end: $out its output, $rc its status. A step
# that does not end ends the caller, the console shown.
guest() {
	local step=$1
	send_keys "/test/box $*"$'\r'
	step_ended() { read_seen; [[ "$seen" == *$'\n>>> '"$step "[0-9]*$'\r\n/ # ' ]]; }
	if ! wait_until step_ended ${WIRE_STEP_WAIT:-60}; then
		echo "not ok step $* did not end ($stopped); console:"
		tr -d '\r' <"$console" | awk '{ print "    " $0 }'
		exit 1
	fi
	out=$(printf '%s' "$seen" | tr -d '\r' | sed '1d; $d')
	rc=$(sed -n "s/^>>> $step //p" <<<"$out" | tail -n 1)
	return 0
}

# nfs_tshark PCAP [ARGS]: tshark reading PCAP with the NFS and mount ports as
# RPC; else a reserved port of the box's that a known protocol owns (705 is
# AgentX) wins, being lower, and the calls on it go undecoded.
nfs_tshark() {
	local p=$1
	shift
	tshark -r "$p" -d tcp.port==2049,rpc -d udp.port==2049,rpc -d tcp.port==20048,rpc -d udp.port==20048,rpc "$@"
}
