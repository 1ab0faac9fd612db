#!/bin/sh
# The first program of tests/emul/strace.test: the distribution's strace
# run as users run it. Each run prints "run NAME", its exit status, the
# traced program's output lines after "O " and strace's after "T ", then
# "end NAME"; then the closing line.
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
cd /tmp
# run NAME COMMAND...
run() {
	name=$1
	shift
	echo "run $name"
	"$@" >out 2>trace
	echo "status $?"
	sed 's/^/O /' out
	sed 's/^/T /' trace
	echo "end $name"
}
run echo strace busybox echo hi
run fork strace -f busybox sh -c 'busybox true; busybox true'
run none strace -e trace=none busybox echo hi
run count strace -c busybox echo hi
run threads strace -f /test/threads_dyn
run killed strace busybox sh -c 'kill -TERM $$'
# Attached to a sleeping process, followed to its end.
sleep 2 &
usleep 200000
run attach strace -p $!
# Attached to a shell in its wait, then stopped: the shell goes on.
echo "run detach"
busybox sh -c 'busybox sleep 3; echo slept' >out &
pid=$!
usleep 200000
strace -p $pid 2>trace &
tracer=$!
usleep 500000
kill $tracer
wait $tracer
echo "status $?"
wait $pid
echo "shell $? $pid"
sed 's/^/O /' out
sed 's/^/T /' trace
echo "end detach"
echo "strace done"
exec sleep 1000
