# Helpers for the emulator tests.
# boot_until IMAGE PATTERN SECONDS: boot the image, succeed as soon as the
# console shows PATTERN (an extended regular expression), fail after SECONDS.
# The emulator is stopped whatever happens; the console is left in $console.
boot_until() {
	local image=$1 pattern=$2 seconds=$3
	console=$(mktemp)
	qemu-system-mipsel -M malta -cpu 34Kf -m 256 -nographic -no-reboot \
		-monitor none -serial "file:$console" -kernel "$image" </dev/null >/dev/null 2>&1 &
	local pid=$! start=$SECONDS
	trap 'kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null' RETURN
	while (( SECONDS - start < seconds )); do
		if grep -Eq -- "$pattern" "$console"; then
			return 0
		fi
		kill -0 $pid 2>/dev/null || break
		sleep 0.1
	done
	grep -Eq -- "$pattern" "$console"
}
