# Helpers for the emulator tests.

# The emulator's clocks: counted in instructions, so that guest time does
# not depend on the host's load. A test may empty it for the host's real
# time, as "make run" has. A hunt may set QARNO_EMULATOR_CLOCK to other
# words (a slower clock, -icount shift=5) to move where interrupts land.
read -ra emulator_clock <<<"${QARNO_EMULATOR_CLOCK:--icount shift=3}"

# The emulator's network: none, unless the test asked for the wire
# (wire_up), which puts the emulator's RTL8139 card on it.
emulator_net=(-nic none)

# The wire: the board's RTL8139 card on the TAP device $wire_tap of a network
# namespace of the test's own, the host at $wire_host/24 on it and nothing
# else in the namespace but its "lo"; the box takes $wire_box (or what the
# host's dnsmasq gives it). wire_up "$@", first thing in a test, runs the
# test again inside a new namespace (a run that cannot make one fails) and
# there makes the TAP; the host's programs the test starts are then the
# box's peers, and the namespace ends with the test. The host sends frame
# by frame (no segmentation offload), so what its rules see is the wire.
wire_tap=qtap0 wire_host=10.9.0.1 wire_box=10.9.0.2 wire_mac=52:54:00:9a:00:02
wire_up() {
	if [ -z "${QARNO_WIRE_NS:-}" ]; then
		QARNO_WIRE_NS=$$ exec unshare --net -- bash "$0" "$@"
		echo "wire: no network namespace"
		exit 1
	fi
	if ! { ip link set lo up && ip tuntap add dev "$wire_tap" mode tap &&
		ip link set "$wire_tap" gso_max_segs 1 && ip addr add "$wire_host/24" dev "$wire_tap" &&
		ip link set "$wire_tap" up; }; then
		echo "wire: no TAP device in the namespace"
		exit 1
	fi
	emulator_net=(-netdev "tap,id=wire,ifname=$wire_tap,script=no,downscript=no"
		-device "rtl8139,netdev=wire,mac=$wire_mac")
}

# start_emulator IMAGE [COMMAND LINE]: boot the image in the background, its
# console going to the new file $console; the emulator's process is $emulator.
# The words of $emulator_args (an array) go to the emulator as well; the
# processor is $emulator_cpu (34Kf unless set).
start_emulator() {
	console=$(mktemp)
	qemu-system-mipsel -M malta -cpu "${emulator_cpu:-34Kf}" -m 256 -nographic -no-reboot "${emulator_clock[@]}" \
		-monitor none -serial "file:$console" -kernel "$1" ${2:+-append "$2"} "${emulator_net[@]}" "${emulator_args[@]}" \
		</dev/null >/dev/null 2>&1 &
	emulator=$!
}

# With QARNO_KEEP_CONSOLE set to a directory, every console is copied there
# when its emulator stops (the tests remove theirs): a hunt greps them.
keep_console() {
	[ -n "${QARNO_KEEP_CONSOLE:-}" ] && [ -f "$console" ] || return 0
	cp "$console" "$(mktemp -p "$QARNO_KEEP_CONSOLE" "$(basename "$0" .test).XXXXXX")"
}

stop_emulator() {
	kill -9 "$emulator" 2>/dev/null
	wait "$emulator" 2>/dev/null
	[ "${1:-}" = --later ] || keep_console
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

# loaded_quiet SECONDS: a silence of SECONDS on an idle host, stretched by
# how many runnable tasks share each processor, so a busy host is no stop.
host_cpus=$(nproc)
loaded_quiet() {
	local load _
	read -r load _ </proc/loadavg
	load=${load%%.*}
	if (( load > host_cpus )); then echo $(( $1 * load / host_cpus )); else echo "$1"; fi
}

# loaded_period SECONDS: a peer's period (a lease, a grace period) that
# the box must keep up with on the host's real time, stretched by the load
# once more than two tasks share each processor: below that the box keeps
# its pace.
loaded_period() {
	local load _
	read -r load _ </proc/loadavg
	load=${load%%.*}
	if (( load > 2 * host_cpus )); then echo $(( $1 * load / (2 * host_cpus) )); else echo "$1"; fi
}

# boot_watch IMAGE COMMAND-LINE PATTERN QUIET [LIMIT]: boot the image, succeed
# once the console shows PATTERN. Fail when the machine stops first: the
# emulator ends (the board reset), the console stays unchanged for QUIET
# seconds, or LIMIT seconds pass (a machine that keeps printing its faults);
# $stopped then says which. The console is left in $console.
boot_watch() {
	local image=$1 cmdline=$2 pattern=$3 quiet=$4 limit=${5:-}
	start_emulator "$image" "$cmdline"
	trap 'stop_emulator; trap - RETURN' RETURN
	local size=0 now changed=$SECONDS started=$SECONDS
	stopped=
	while :; do
		# The pattern is looked for only in a console that grew: a boot
		# mostly waits, and the search each tenth of a second was half of
		# what watching it cost.
		now=$(stat -c %s "$console")
		if (( now != size )); then
			size=$now changed=$SECONDS
			grep -Eq -- "$pattern" "$console" && return 0
		fi
		if ! kill -0 "$emulator" 2>/dev/null; then
			grep -Eq -- "$pattern" "$console" && return 0
			stopped="the board reset"
			return 1
		fi
		if (( SECONDS - changed >= quiet )) && (( SECONDS - changed >= $(loaded_quiet "$quiet") )); then
			stopped="no output for $quiet s"
			return 1
		fi
		if [ -n "$limit" ] && (( SECONDS - started >= limit )); then
			stopped="still running after $limit s"
			return 1
		fi
		sleep 0.1
	done
}

# start_terminal IMAGE INITRD [COMMAND LINE]: boot the image with the external
# image INITRD (none when empty), its first serial port on two fifos: what the
# board sends is appended to the file $console, and send_keys types into the
# port. The words of $emulator_args go to the emulator as well.
start_terminal() {
	terminal_dir=$(mktemp -d)
	mkfifo "$terminal_dir/serial.in" "$terminal_dir/serial.out"
	console=$terminal_dir/console
	: >"$console"
	qemu-system-mipsel -M malta -cpu 34Kf -m 256 -nographic -no-reboot "${emulator_clock[@]}" \
		-monitor none -serial "pipe:$terminal_dir/serial" -kernel "$1" ${2:+-initrd "$2"} ${3:+-append "$3"} \
		"${emulator_net[@]}" "${emulator_args[@]}" \
		</dev/null >/dev/null 2>&1 &
	emulator=$!
	cat "$terminal_dir/serial.out" >>"$console" &
	reader=$!
	# Read-write: opening never waits for the emulator.
	exec {keys}<>"$terminal_dir/serial.in"
	mark=0
}

stop_terminal() {
	stop_emulator --later
	kill "$reader" 2>/dev/null
	wait "$reader" 2>/dev/null
	keep_console
	exec {keys}>&-
	rm -rf "$terminal_dir"
}

# $seen: what the board sent after the mark, without the shell's
# cursor-position requests (ESC [ 6 n), which no terminal answers here.
read_seen() {
	seen=$(tail -c "+$((mark + 1))" "$console"; echo .)
	seen=${seen%.}
	seen=${seen//$'\e[6n'/}
}

# send_keys TEXT: moves the mark to the console's end and types TEXT.
send_keys() {
	mark=$(stat -c %s "$console")
	printf '%s' "$1" >&"$keys"
}

# wait_until TEST QUIET: runs the command TEST until it succeeds; fails when
# the emulator ends or the console stays unchanged for QUIET seconds
# ($stopped then says which).
wait_until() {
	local size=-1 now changed=$SECONDS
	stopped=
	until "$1"; do
		if ! kill -0 "$emulator" 2>/dev/null; then
			"$1" && return 0
			stopped="the board reset"
			return 1
		fi
		now=$(stat -c %s "$console")
		if (( now != size )); then
			size=$now changed=$SECONDS
		elif (( SECONDS - changed >= $2 )) && (( SECONDS - changed >= $(loaded_quiet "$2") )); then
			stopped="no output for $2 s"
			return 1
		fi
		sleep 0.1
	done
}

# shows_prompt: the console after the mark ends with the shell's prompt.
shows_prompt() { read_seen; [[ "$seen" == *'/ # ' ]]; }

# answers KEYS EXPECTED: types KEYS and succeeds when the console then shows
# exactly EXPECTED; shows both otherwise.
answers() {
	expected=$2
	send_keys "$1"
	shows_expected() { read_seen; [[ "$seen" == "$expected" ]]; }
	wait_until shows_expected 30 && return 0
	printf 'typed %q: expected %q, got %q (%s)\n' "$1" "$expected" "$seen" "$stopped"
	return 1
}

# The emulators running at once, shared by every runner of one run: a fifo
# ($EMUL_SLOTS) holding $slot_parts bytes per free place, a place being a
# processor. A boot that keeps its processor busy takes a whole place; a
# test that mostly waits (on guest timers, which run in real time while the
# guest idles, or on its peers) may take fewer parts (tests/emul/run).
# slots_make DIR COUNT makes it, when no caller did; slot_take [PARTS] waits
# for a place (or PARTS of one) and slot_give [PARTS] hands it back. Without
# $EMUL_SLOTS both do nothing.
slot_parts=4
slots_open() {
	[ -n "${EMUL_SLOTS:-}" ] && exec {slots}<>"$EMUL_SLOTS"
}
slots_make() {
	[ -n "${EMUL_SLOTS:-}" ] && { slots_open; return; }
	mkfifo "$1/slots" || return
	export EMUL_SLOTS=$1/slots
	slots_open
	printf "%$(($2 * slot_parts))s" "" | tr ' ' x >&"$slots"
}
slot_take() {
	[ -n "${EMUL_SLOTS:-}" ] || return 0
	local _
	# One taker at a time, so that two never wait holding parts of one place each.
	{ flock 9 && read -r -n "${1:-$slot_parts}" -u "$slots" _; } 9>"$EMUL_SLOTS.lock"
}
slot_give() {
	[ -n "${EMUL_SLOTS:-}" ] || return 0
	local parts
	printf -v parts '%*s' "${1:-$slot_parts}" ''
	[ -z "$parts" ] || printf '%s' "${parts// /x}" >&"$slots"
}
# The emulators at once for a run that makes its own places: all the
# processors but one, left to the runners and the host.
emul_slots=${EMUL_JOBS:-$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))}
