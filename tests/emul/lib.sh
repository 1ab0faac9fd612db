# Helpers for the emulator tests.

# start_emulator IMAGE [COMMAND LINE]: boot the image in the background, its
# console going to the new file $console; the emulator's process is $emulator.
# The words of $emulator_args (an array) go to the emulator as well.
start_emulator() {
	console=$(mktemp)
	qemu-system-mipsel -M malta -cpu 34Kf -m 256 -nographic -no-reboot -icount shift=3 \
		-monitor none -serial "file:$console" -kernel "$1" ${2:+-append "$2"} "${emulator_args[@]}" \
		</dev/null >/dev/null 2>&1 &
	emulator=$!
}

stop_emulator() {
	kill -9 "$emulator" 2>/dev/null
	wait "$emulator" 2>/dev/null
}

# boot_until IMAGE PATTERN SECONDS: boot the image, succeed as soon as the
# console shows PATTERN (an extended regular expression), fail after SECONDS.
# The emulator is stopped whatever happens; the console is left in $console.
boot_until() {
	local image=$1 pattern=$2 seconds=$3
	start_emulator "$image"
	local start=$SECONDS
	trap 'stop_emulator; trap - RETURN' RETURN
	while (( SECONDS - start < seconds )); do
		if grep -Eq -- "$pattern" "$console"; then
			return 0
		fi
		kill -0 "$emulator" 2>/dev/null || break
		sleep 0.1
	done
	grep -Eq -- "$pattern" "$console"
}

# boot_watch IMAGE COMMAND-LINE PATTERN QUIET: boot the image, succeed once the
# console shows PATTERN. Fail when the machine stops first: the emulator
# ends (the board reset) or the console stays unchanged for QUIET seconds;
# $stopped then says which. The console is left in $console.
boot_watch() {
	local image=$1 cmdline=$2 pattern=$3 quiet=$4
	start_emulator "$image" "$cmdline"
	trap 'stop_emulator; trap - RETURN' RETURN
	local size=0 now changed=$SECONDS
	stopped=
	while :; do
		if grep -Eq -- "$pattern" "$console"; then
			return 0
		fi
		if ! kill -0 "$emulator" 2>/dev/null; then
			grep -Eq -- "$pattern" "$console" && return 0
			stopped="the board reset"
			return 1
		fi
		now=$(stat -c %s "$console")
		if (( now != size )); then
			size=$now changed=$SECONDS
		elif (( SECONDS - changed >= quiet )); then
			stopped="no output for $quiet s"
			return 1
		fi
		sleep 0.1
	done
}
