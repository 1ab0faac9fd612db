# Watching a fuzzing run on the console (tests/emul/fuzz.test, scripts/fuzz).

# What the kernel prints when it has gone wrong, and the fuzzer's own fault lines.
fuzz_faults='Oops\[#|Kernel bug detected|WARNING:|Kernel panic|Unhandled kernel unaligned access|BUG: |Unable to handle kernel|Call Trace:|fuzz: FAULT'

# fuzz_watch CONSOLE PID QUIET: follows the runs on the console file until
# "fuzz runs done" (returns 0), a fault text (1: then waits a little, for the
# fuzzer's report of the calls that led there), QUIET seconds of silence
# on the console or of no "fuzz: progress" line (2), or the emulator's end
# (3). $why says what happened.
fuzz_watch() {
	local console=$1 pid=$2 quiet=$3
	local size=0 now changed=$SECONDS progress=0 lines=0 seen
	why=
	while :; do
		if grep -Eq -- "$fuzz_faults" "$console"; then
			sleep 5
			why="the kernel reported a fault"
			return 1
		fi
		if grep -q '^fuzz runs done' "$console"; then
			why="the runs ended"
			return 0
		fi
		if ! kill -0 "$pid" 2>/dev/null; then
			why="the emulator ended (the board reset)"
			return 3
		fi
		now=$(stat -c %s "$console")
		if (( now != size )); then
			size=$now changed=$SECONDS
		fi
		seen=$(grep -c '^fuzz: progress' "$console")
		if (( seen != lines )); then
			lines=$seen progress=$SECONDS
		fi
		if (( SECONDS - changed >= quiet )); then
			why="the console was silent for $quiet s"
			return 2
		fi
		if (( lines > 0 && SECONDS - progress >= quiet )); then
			why="no progress line for $quiet s"
			return 2
		fi
		sleep 0.5
	done
}
