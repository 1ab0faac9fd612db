#!/bin/sh
# The first program of tests/emul/rpc.test: rpc_pipefs mounted as a daemon
# mounts it, and the AUTH_UNIX caches answered through their channel files
# as their daemon answers them, then flushed. Each step prints "run NAME",
# the exit status, the output lines after "O " and the error lines after
# "E ", then "end NAME"; then the closing line.
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
cd /tmp
run() {
	name=$1
	shift
	echo "run $name"
	"$@" >out 2>err
	echo "status $?"
	sed 's/^/O /' out
	sed 's/^/E /' err
	echo "end $name"
}
mkdir -p /pipefs
run mount mount -t rpc_pipefs rpc_pipefs /pipefs
run list ls /pipefs
run magic stat -f -c %t /pipefs
run caches ls /proc/net/rpc/auth.unix.ip /proc/net/rpc/auth.unix.gid
later=$(($(date +%s) + 600))
run answer_ip sh -c "echo 'nfsd 192.0.2.1 $later client.example' >/proc/net/rpc/auth.unix.ip/channel"
run answer_ip6 sh -c "echo 'nfsd 2001:db8::5 $later' >/proc/net/rpc/auth.unix.ip/channel"
run answer_gid sh -c "echo '1000 $later 2 10 20' >/proc/net/rpc/auth.unix.gid/channel"
run refused sh -c "echo '1000 $later 8193' >/proc/net/rpc/auth.unix.gid/channel"
run content_ip cat /proc/net/rpc/auth.unix.ip/content
run content_gid cat /proc/net/rpc/auth.unix.gid/content
run nothing_asked dd if=/proc/net/rpc/auth.unix.ip/channel bs=256 count=1
sleep 1
run flush sh -c "date +%s >/proc/net/rpc/auth.unix.ip/flush"
run flushed cat /proc/net/rpc/auth.unix.ip/content
run unmount umount /pipefs
echo "rpc done"
