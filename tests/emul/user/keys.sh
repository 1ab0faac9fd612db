#!/bin/sh
# The first program of tests/emul/keys.test: the distribution's keyctl and
# request-key as users run them. Each run prints "run NAME", the exit
# status, the output lines after "O " and the error lines after "E ",
# then "end NAME"; then the closing line.
if [ "$1" != inside ]; then
	/bin/busybox mount -t proc proc /proc
	/bin/busybox mount -t sysfs sysfs /sys
	/bin/busybox mount -t devtmpfs devtmpfs /dev
	/bin/busybox --install -s
	# Everything below in one session keyring of its own.
	exec /bin/keyctl session - /bin/sh /test/keys.sh inside
fi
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
run session keyctl rdescribe @s
# Process 1 has no parent to give a session keyring to.
run new_session keyctl new_session
# A shell below it can: its next command runs in the new session keyring.
run parent_session sh -c 'keyctl new_session; keyctl id @s; keyctl rdescribe @s'
run add keyctl add user k1 hello @s
k1=$(cat out)
run print keyctl print $k1
run pipe sh -c "keyctl pipe $k1; echo"
run rdescribe keyctl rdescribe $k1
run update keyctl update $k1 world
run print2 keyctl print $k1
run newring keyctl newring ring @s
ring=$(cat out)
run link keyctl link $k1 $ring
run rlist keyctl rlist $ring
run search keyctl search @s user k1
run search_ring keyctl search $ring user k1
run unlink keyctl unlink $k1 $ring
run rlist2 keyctl rlist $ring
run cycle keyctl link @s $ring
run cycle2 keyctl link $ring @s
run padd sh -c 'printf "piped data" | keyctl padd user k2 @s'
k2=$(cat out)
run read keyctl print $k2
run setperm keyctl setperm $k2 0x3f0b0000
run rdescribe2 keyctl rdescribe $k2
run revoke keyctl revoke $k1
run revoked keyctl print $k1
run revoked_describe keyctl rdescribe $k1
run timeout keyctl timeout $k2 1
sleep 2
run expired keyctl print $k2
run expired_search keyctl search @s user k2
run logon keyctl add logon a:b secret @s
logon=$(cat out)
run logon_read keyctl print $logon
run answered keyctl request2 user answered:1 "callout words" @s
answered=$(cat out)
run answered_print keyctl print $answered
run handled keyctl request2 user handled:2 info @s
handled=$(cat out)
run handled_print keyctl print $handled
run handler_args sh -c 'cat /tmp/handler-args'
run refused keyctl request2 user refused:3 info @s
run refused_again keyctl request2 user refused:3 info @s
run unknown keyctl request2 user unknown:4 info @s
run request keyctl request user answered:1
run describe keyctl describe $ring
run clear keyctl clear $ring
run rlist3 keyctl rlist $ring
run invalidate keyctl invalidate $answered
run invalidated keyctl print $answered
run key_users cat /proc/key-users
run quota cat /proc/sys/kernel/keys/maxkeys /proc/sys/kernel/keys/maxbytes /proc/sys/kernel/keys/root_maxkeys /proc/sys/kernel/keys/root_maxbytes /proc/sys/kernel/keys/gc_delay
echo "k1 $k1 ring $ring k2 $k2 answered $answered handled $handled"
# A host name resolved by the distribution's key.dns_resolver from /etc/hosts, then a failed lookup cached as its error.
run dns keyctl request2 dns_resolver server.example "" @s
dns=$(cat out)
run dns_print keyctl print $dns
run dns_describe keyctl rdescribe $dns
run dns_missing keyctl request2 dns_resolver nowhere.example "" @s
echo "keys done"
exec sleep 1000
