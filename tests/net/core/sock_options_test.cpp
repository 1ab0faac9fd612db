/*
 * Socket options at level SOL_SOCKET and the time stamps a socket gives
 * its readers: values stored and read back, the privileges that guard
 * some of them, time-outs and lingering in jiffies, the global stamp
 * switch counted once per sock, the bound device by name, and the
 * control messages a receive adds.
 */
#include <qarno/ktest.h>
#include "tests/ktest/log_text.h"
#include "tests/net/core/caller_scope.h"
#include "tests/net/core/sock_fixture.h"
#include <net/net_namespace.h>
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktime.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>

using namespace sockt;
using callert::kernel_ds;
using callert::without_caps;

namespace {

/* A family with no slots, for the options that consult one. */
constinit const socket_ops bare_ops = { .family = PF_UNIX };

/* A family whose peer name is 16 bytes of 'p', or none while peerless is set. */
bool peerless;
// Peer must be exactly 2, so a successful SO_PEERNAME read also proves which value the option code
// passes down. The incoming *len is ignored and 16 bytes are written regardless, so the buffer
// behind addr must hold at least that many; any cutting to the caller's length happens in the
// option code.
int t_getname(socket *, sockaddr *addr, int *len, int peer)
{
	if (peerless || peer != 2)
		return -ENOTCONN;
	memset(addr, 'p', 16);
	*len = 16;
	return 0;
}
constinit const socket_ops named_ops = { .family = PF_UNIX, .getname = t_getname };

// The value goes in by its address on the kernel stack, where a system call would bring a user
// pointer. Each test here therefore declares a kernel_ds before its first option call.
int set_int(socket *so, int opt, int val) { return sock_setsockopt(so, SOL_SOCKET, opt, reinterpret_cast<char *>(&val), 4); }
// The value is preset to -12345, which no case expects, so a getter that returns 0 without writing
// anything is caught by the caller's comparison. The returned length is dropped; tests that care
// about it call sock_getsockopt() themselves.
int get_int(socket *so, int opt, int *val)
{
	int len = 4;
	*val = -12345;
	return sock_getsockopt(so, SOL_SOCKET, opt, reinterpret_cast<char *>(val), &len);
}
// The default of 8 is the whole timeval, two 4-byte longs. A caller passes less to try a truncated
// structure.
int set_tv(socket *so, int opt, long sec, long usec, unsigned len = 8)
{
	timeval tv = { sec, usec };
	return sock_setsockopt(so, SOL_SOCKET, opt, reinterpret_cast<char *>(&tv), len);
}
// The return code is not looked at. If the call writes nothing, both fields stay -7, which no row
// expects, and the comparison of the fields fails instead.
timeval get_tv(socket *so, int opt)
{
	timeval tv = { -7, -7 };
	int len = sizeof(tv);
	sock_getsockopt(so, SOL_SOCKET, opt, reinterpret_cast<char *>(&tv), &len);
	return tv;
}

} // namespace

KTEST(net_sock_options, flags_and_fields_read_back_as_set)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	s.so.ops = &bare_ops;
	kernel_ds ds;
	// Where want differs from set the option normalises: flags collapse to 0 or 1 (5 and 9 read as
	// 1), a low-water mark of 0 becomes 1 and a negative one becomes the largest int. Row order
	// counts: SO_BROADCAST is cleared only after it was set, and SO_RCVLOWAT must end at 40 for
	// the short read further down.
	struct {
		int opt, set, want;
	} cases[] = {
		{ SO_REUSEADDR, 5, 1 },  { SO_REUSEPORT, 1, 1 }, { SO_KEEPALIVE, 1, 1 }, { SO_DONTROUTE, 9, 1 },
		{ SO_BROADCAST, 1, 1 },  { SO_OOBINLINE, 1, 1 }, { SO_NO_CHECK, 1, 1 },  { SO_PRIORITY, 6, 6 },
		{ SO_RXQ_OVFL, 1, 1 },   { SO_WIFI_STATUS, 1, 1 }, { SO_NOFCS, 1, 1 },   { SO_PASSCRED, 1, 1 },
		{ SO_PASSSEC, 1, 1 },    { SO_MARK, 77, 77 },    { SO_DEBUG, 1, 1 },     { SO_RCVLOWAT, 0, 1 },
		{ SO_RCVLOWAT, -3, 0x7fffffff }, { SO_RCVLOWAT, 40, 40 }, { SO_BROADCAST, 0, 0 }, { SO_LOCK_FILTER, 1, 1 },
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(set_int(&s.so, c.opt, c.set), 0);
		int got;
		KT_EXPECT_EQ(get_int(&s.so, c.opt, &got), 0);
		if (got != c.want)
			printk("option %d\n", c.opt);
		KT_EXPECT_EQ(got, c.want);
	}
	// These two fields are written directly, since no option sets them. TCP_LISTEN is what makes
	// SO_ACCEPTCONN read 1; the state goes back to TCP_CLOSE after the loop so that the rest of
	// the test and the release see a closed sock.
	s.sk->protocol = 17;
	s.sk->state = TCP_LISTEN;
	struct {
		int opt, want;
	} reads[] = {
		{ SO_TYPE, SOCK_DGRAM }, { SO_PROTOCOL, 17 }, { SO_DOMAIN, PF_UNIX }, { SO_ACCEPTCONN, 1 }, { SO_SNDLOWAT, 1 },
	};
	for (auto &r : reads) {
		int got;
		KT_EXPECT_EQ(get_int(&s.so, r.opt, &got), 0);
		KT_EXPECT_EQ(got, r.want);
	}
	s.sk->state = TCP_CLOSE;

	/* Read-only and unknown options. */
	static constexpr int refused[] = { SO_SNDLOWAT, SO_ERROR, SO_TYPE, SO_ACCEPTCONN, SO_PROTOCOL, SO_DOMAIN,
					   SO_PEERCRED, SO_PEERNAME, SO_PEERSEC, SO_SECURITY_AUTHENTICATION, 9999 };
	for (int opt : refused)
		KT_EXPECT_EQ(set_int(&s.so, opt, 1), -ENOPROTOOPT);
	int got;
	KT_EXPECT_EQ(get_int(&s.so, SO_PEERSEC, &got), -ENOPROTOOPT);
	KT_EXPECT_EQ(set_int(&s.so, SO_PEEK_OFF, 3), -EOPNOTSUPP);
	KT_EXPECT_EQ(get_int(&s.so, SO_PEEK_OFF, &got), -EOPNOTSUPP);

	/* A short length copies that much of the value and writes it back. */
	int val = -1, len = 2;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_RCVLOWAT, reinterpret_cast<char *>(&val), &len), 0);
	KT_EXPECT_EQ(len, 2);
	// The low-water mark is 40, or 0x28, from the table above. Its two low bytes, 28 00 in
	// little-endian order, replace the low half of 0xffffffff and the upper half keeps its ones.
	KT_EXPECT_EQ(val, (int)0xffff0028);
	len = -1;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_RCVLOWAT, reinterpret_cast<char *>(&val), &len), -EINVAL);
	// Three bytes are one short of an int, so the setter refuses before the value matters.
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_RCVLOWAT, reinterpret_cast<char *>(&val), 3), -EINVAL);

	/* The pending error once, then the soft one once. */
	s.sk->err = 111;
	s.sk->err_soft = 113;
	static constexpr int errs[] = { 111, 113, 0 };
	// Each read clears what it returned: 111 comes from err, the second read falls through to
	// err_soft and gives 113, and the third finds both empty.
	for (int e : errs) {
		KT_EXPECT_EQ(get_int(&s.so, SO_ERROR, &got), 0);
		KT_EXPECT_EQ(got, e);
	}
}

// The refusals are not uniform: SO_DEBUG answers -EACCES, the others -EPERM. Priorities 0 to 6 are
// open to everyone, so 7 and -1 try both sides of the range. Turning debugging off needs no
// privilege. The last two checks show that a refused set leaves the field as it was.
KTEST(net_sock_options, privileged_options_need_their_capability)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	kernel_ds ds;
	without_caps no(CAP_NET_ADMIN, CAP_NET_RAW);
	KT_EXPECT_EQ(set_int(&s.so, SO_PRIORITY, 7), -EPERM);
	KT_EXPECT_EQ(set_int(&s.so, SO_PRIORITY, -1), -EPERM);
	KT_EXPECT_EQ(set_int(&s.so, SO_PRIORITY, 6), 0);
	KT_EXPECT_EQ(set_int(&s.so, SO_DEBUG, 1), -EACCES);
	KT_EXPECT_EQ(set_int(&s.so, SO_DEBUG, 0), 0);
	KT_EXPECT_EQ(set_int(&s.so, SO_MARK, 1), -EPERM);
	KT_EXPECT_EQ(set_int(&s.so, SO_SNDBUFFORCE, 100000000), -EPERM);
	KT_EXPECT_EQ(set_int(&s.so, SO_RCVBUFFORCE, 100000000), -EPERM);
	char lo[] = "lo";
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_BINDTODEVICE, lo, 3), -EPERM);
	KT_EXPECT_EQ(s.sk->priority, 6u);
	KT_EXPECT_EQ(s.sk->mark, 0u);
}

KTEST(net_sock_options, forced_buffer_sizes_pass_the_maximum)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	kernel_ds ds;
	int got;
	// The stored size is twice the request, 2000000, far beyond the 327680 at which plain
	// SO_SNDBUF stops. The minimum still applies to the forced form: 10 doubles to 20 and is
	// raised to 2232.
	KT_EXPECT_EQ(set_int(&s.so, SO_SNDBUFFORCE, 1000000), 0);
	KT_EXPECT_EQ(get_int(&s.so, SO_SNDBUF, &got), 0);
	KT_EXPECT_EQ(got, 2000000);
	KT_EXPECT_EQ(set_int(&s.so, SO_RCVBUFFORCE, 10), 0);
	KT_EXPECT_EQ(get_int(&s.so, SO_RCVBUF, &got), 0);
	KT_EXPECT_EQ(got, 2232);
}

KTEST(net_sock_options, forced_buffer_sizes_never_go_negative)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	kernel_ds ds;
	/* Negative values count as 0; doubling stops short of the sign bit. */
	static const struct {
		int val, sndbuf, rcvbuf;
	} cases[] = {
		{-1, 2048, 2232},
		{-0x7fffffff - 1, 2048, 2232},
		{0x40000000, 0x7ffffffe, 0x7ffffffe},
		{0x7fffffff, 0x7ffffffe, 0x7ffffffe},
		{0x3fffffff, 0x7ffffffe, 0x7ffffffe},
	};
	// For 0x40000000 plain doubling would give 0x80000000, a negative int, so the request is held
	// to 0x3fffffff first and doubles to 0x7ffffffe. That value is also the largest request which
	// doubles unchanged, hence its own row. Negative requests become 0 and end at the two
	// minimums.
	for (const auto &c : cases) {
		KT_EXPECT_EQ(set_int(&s.so, SO_SNDBUFFORCE, c.val), 0);
		KT_EXPECT_EQ(s.sk->sndbuf, c.sndbuf);
		KT_EXPECT_EQ(set_int(&s.so, SO_RCVBUFFORCE, c.val), 0);
		KT_EXPECT_EQ(s.sk->rcvbuf, c.rcvbuf);
	}
}

KTEST(net_sock_options, time_outs_and_lingering_round_to_jiffies)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	kernel_ds ds;
	sock *sk = s.sk;
	// Microseconds must lie in 0 to 999999; both neighbours of that range are tried.
	KT_EXPECT_EQ(set_tv(&s.so, SO_RCVTIMEO, 0, 1000000), -EDOM);
	KT_EXPECT_EQ(set_tv(&s.so, SO_RCVTIMEO, 0, -1), -EDOM);
	KT_EXPECT_EQ(set_tv(&s.so, SO_RCVTIMEO, 1, 0, 7), -EINVAL);
	// A jiffy is 1 ms here and parts round up: 1001 us takes 2 jiffies and reads back as 2000 us.
	// Zero means no limit, stored as MAX_SCHEDULE_TIMEOUT and read back as zero. The last two rows
	// straddle the largest finite value: 2147481 s and 999999 us round up to 2147482000 jiffies,
	// while 2147482 s already counts as no limit.
	struct {
		long sec, usec, jiffies, back_sec, back_usec;
	} cases[] = {
		{ 0, 1, 1, 0, 1000 },
		{ 0, 1000, 1, 0, 1000 },
		{ 0, 1001, 2, 0, 2000 },
		{ 2, 500000, 2500, 2, 500000 },
		{ 0, 0, MAX_SCHEDULE_TIMEOUT, 0, 0 },
		{ 2147481, 999999, 2147481999 + 1, 2147482, 0 },
		{ 2147482, 0, MAX_SCHEDULE_TIMEOUT, 0, 0 },
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(set_tv(&s.so, SO_SNDTIMEO, c.sec, c.usec), 0);
		KT_EXPECT_EQ(sk->sndtimeo, c.jiffies);
		timeval tv = get_tv(&s.so, SO_SNDTIMEO);
		KT_EXPECT_EQ(tv.tv_sec, c.back_sec);
		KT_EXPECT_EQ(tv.tv_usec, c.back_usec);
	}
	/* A negative time-out returns at once, with a note naming the caller. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(set_tv(&s.so, SO_RCVTIMEO, -1, 0), 0);
	// A stored 0 means not waiting at all, the opposite of a requested { 0, 0 }, which waits
	// without limit.
	KT_EXPECT_EQ(sk->rcvtimeo, 0);
	size_t len;
	char want[96];
	snprintf(want, sizeof(want), "sock: sock_set_timeout: `%s' (pid %d) tries to set negative timeout\n",
		 current->comm, task_pid_nr(current));
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), want));

	// 3000000 s would be 3000000000 jiffies, more than a long holds, so the time is capped and
	// reads back as 2147483647 / 1000 = 2147483. A negative time is capped likewise. The last row
	// depends on the one before it: switching lingering off ignores the 5 and leaves the old time
	// in place.
	struct {
		int onoff, secs;
		bool set;
		unsigned long jiffies;
		int back;
	} lingers[] = {
		{ 1, 3, true, 3000, 3 },
		{ 1, 3000000, true, MAX_SCHEDULE_TIMEOUT, 2147483 },
		{ 1, -1, true, MAX_SCHEDULE_TIMEOUT, 2147483 },
		{ 0, 5, false, MAX_SCHEDULE_TIMEOUT, 2147483 },
	};
	for (auto &l : lingers) {
		int ling[2] = { l.onoff, l.secs };
		KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_LINGER, reinterpret_cast<char *>(ling), 8), 0);
		KT_EXPECT_EQ(sock_flag(sk, SKF_LINGER), l.set);
		KT_EXPECT_EQ(sk->linger_time, l.jiffies);
		int back[2] = { -9, -9 }, blen = 8;
		KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_LINGER, reinterpret_cast<char *>(back), &blen), 0);
		KT_EXPECT_EQ(back[0], l.set ? 1 : 0);
		KT_EXPECT_EQ(back[1], l.back);
	}
	int ling[2] = { 1, 1 };
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_LINGER, reinterpret_cast<char *>(ling), 7), -EINVAL);
}

KTEST(net_sock_options, the_obsolete_option_warns_once_per_program)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	kernel_ds ds;
	char saved[TASK_COMM_LEN];
	memcpy(saved, current->comm, sizeof(saved));
	// The warning is remembered by program name, so the test renames the current task. The set
	// under "bsdprog" warns, the get under the same name stays silent, and the get under
	// "bsdprog2" warns again. Comparing the whole log text proves the silence.
	strcpy(current->comm, "bsdprog");
	u64 mark = ring_mark();
	int got;
	KT_EXPECT_EQ(set_int(&s.so, SO_BSDCOMPAT, 1), 0);
	KT_EXPECT_EQ(get_int(&s.so, SO_BSDCOMPAT, &got), 0);
	KT_EXPECT_EQ(got, 0);
	strcpy(current->comm, "bsdprog2");
	KT_EXPECT_EQ(get_int(&s.so, SO_BSDCOMPAT, &got), 0);
	// The task's real name returns before the log is compared, so a mismatch is reported under the
	// right name.
	memcpy(current->comm, saved, sizeof(saved));
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "sock: process `bsdprog' is using obsolete setsockopt SO_BSDCOMPAT\n"
						      "sock: process `bsdprog2' is using obsolete getsockopt SO_BSDCOMPAT\n");
}

KTEST(net_sock_options, binding_to_a_device_goes_by_name)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	kernel_ds ds;
	char name[IFNAMSIZ + 4];
	int len = sizeof(name);
	// An unbound sock is no error: the call succeeds with length 0.
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_BINDTODEVICE, name, &len), 0);
	KT_EXPECT_EQ(len, 0);
	char nosuch[] = "nosuch0";
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_BINDTODEVICE, nosuch, 8), -ENODEV);
	// As an int this length is -1, and it must be refused before it is used as a copy size.
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_BINDTODEVICE, nosuch, (unsigned)-1), -EINVAL);
	/* Only the first 15 bytes count, so "lo" with trailing bytes past them still names "lo". */
	char lo[20] = "lo";
	memset(lo + 3, 'x', 17);
	// A queue choice belongs to the old device. It is set to 3 so that the -1 below shows that
	// binding dropped it.
	s.sk->tx_queue = 3;
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_BINDTODEVICE, lo, 20), 0);
	KT_EXPECT_EQ(s.sk->bound_ifindex, init_net.loopback_dev->ifindex);
	KT_EXPECT_EQ(s.sk->tx_queue, -1);
	// The buffer must have room for a full IFNAMSIZ name, so 15 is refused although "lo" would
	// fit.
	len = 15;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_BINDTODEVICE, name, &len), -EINVAL);
	len = sizeof(name);
	memset(name, 'z', sizeof(name));
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_BINDTODEVICE, name, &len), 0);
	KT_EXPECT_EQ(len, 3);
	// The 'z' after the terminator shows that only the 3 reported bytes were written.
	KT_EXPECT_MEMEQ(name, "lo\0z", 4);
	char empty[] = "";
	// An empty name removes the binding, which leaves interface index 0.
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_BINDTODEVICE, empty, 1), 0);
	KT_EXPECT_EQ(s.sk->bound_ifindex, 0);
}

KTEST(net_sock_options, the_stamp_switch_is_counted_once_per_sock)
{
	proto_up p;
	kernel_ds ds;
	// Other socks may already hold the switch, so counts are compared with this starting value.
	int base = netstamp_needed;
	{
		sock_up s(&p.prot);
		KT_ASSERT_NOT_NULL(s.sk);
		// Two things can hold the switch for a sock: timestamping bit 0x08 and the flag
		// SO_TIMESTAMP sets. With both held the count is still 1, and 0x77, which lacks 0x08, does
		// not lower it while the flag remains. A refused value changes neither the count nor the
		// bits read back.
		struct {
			int opt, val, err;
			int needed; /* above base, after the step */
			int readback;
		} steps[] = {
			{ SO_TIMESTAMPING, 0x80, -EINVAL, 0, 0 },
			{ SO_TIMESTAMPING, 0x08, 0, 1, 0x08 },
			{ SO_TIMESTAMP, 1, 0, 1, 0x08 },
			{ SO_TIMESTAMPING, 0x77, 0, 1, 0x77 },  /* SKF_TIMESTAMP still held */
			{ SO_TIMESTAMP, 0, 0, 1, 0x77 },        /* off keeps the switch up */
			{ SO_TIMESTAMPING, 0x7f, 0, 1, 0x7f },
			{ SO_TIMESTAMPNS, 1, 0, 1, 0x7f },
		};
		for (auto &st : steps) {
			KT_EXPECT_EQ(set_int(&s.so, st.opt, st.val), st.err);
			KT_EXPECT_EQ(netstamp_needed - base, st.needed);
			int got;
			KT_EXPECT_EQ(get_int(&s.so, SO_TIMESTAMPING, &got), 0);
			KT_EXPECT_EQ(got, st.readback);
		}
		int got;
		// The two plain stamp options share one switch and differ in resolution, so after
		// SO_TIMESTAMPNS only that one reads 1.
		KT_EXPECT_EQ(get_int(&s.so, SO_TIMESTAMPNS, &got), 0);
		KT_EXPECT_EQ(got, 1);
		KT_EXPECT_EQ(get_int(&s.so, SO_TIMESTAMP, &got), 0);
		KT_EXPECT_EQ(got, 0);
		u8 txf;
		sock_set_flag(s.sk, SKF_WIFI_STATUS);
		KT_EXPECT_EQ(sock_tx_timestamp(s.sk, &txf), 0);
		KT_EXPECT_EQ(txf, TXF_HW_TSTAMP | TXF_SW_TSTAMP | TXF_WIFI_STATUS);
	}
	/* Freeing the sock takes its count down. */
	KT_EXPECT_EQ(netstamp_needed, base);

	/* Dropping the software receive bit alone takes it down too. */
	sock_up s(&p.prot);
	KT_EXPECT_EQ(set_int(&s.so, SO_TIMESTAMPING, 0x08), 0);
	KT_EXPECT_EQ(netstamp_needed - base, 1);
	// On this sock SO_TIMESTAMP was never set, so 0x08 was the only holder and the count returns
	// to base.
	KT_EXPECT_EQ(set_int(&s.so, SO_TIMESTAMPING, 0x01), 0);
	KT_EXPECT_EQ(netstamp_needed - base, 0);
}

KTEST(net_sock_options, last_packet_time_is_never_pending_or_kept)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	kernel_ds ds;
	int base = netstamp_needed;
	timeval tv;
	timespec ts;
	// A new sock's stamp is -1 second, meaning no packet yet. The failed call still has an effect:
	// it turns stamping on, so that later packets carry a time.
	KT_EXPECT_EQ(sock_get_timestamp(s.sk, &tv), -ENOENT);
	KT_EXPECT_TRUE(sock_flag(s.sk, SKF_TIMESTAMP));
	KT_EXPECT_EQ(netstamp_needed - base, 1);
	s.sk->stamp = ktime_set(1234, 567891);
	KT_EXPECT_EQ(sock_get_timestamp(s.sk, &tv), 0);
	KT_EXPECT_EQ(tv.tv_sec, 1234);
	// 567891 ns is cut, not rounded, to 567 us.
	KT_EXPECT_EQ(tv.tv_usec, 567);
	KT_EXPECT_EQ(sock_get_timestampns(s.sk, &ts), 0);
	KT_EXPECT_EQ(ts.tv_sec, 1234);
	KT_EXPECT_EQ(ts.tv_nsec, 567891);
	/* A packet that came unstamped: the time of asking. */
	s.sk->stamp = 0;
	ktime_t before = ktime_get_real();
	KT_EXPECT_EQ(sock_get_timestampns(s.sk, &ts), 0);
	KT_EXPECT_GE(timespec_to_ktime(ts), before);
	KT_EXPECT_LE(timespec_to_ktime(ts), ktime_get_real());
	KT_EXPECT_EQ(netstamp_needed - base, 1);
}

KTEST(net_sock_options, receives_carry_the_stamps_the_sock_asks_for)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	kernel_ds ds;
	sock *sk = s.sk;
	skbuff *skb = filled(10);
	KT_ASSERT_NOT_NULL(skb);
	skb->tstamp = ktime_set(100, 2500);
	skb_shinfo(skb)->hw_tstamps.hwtstamp = ktime_set(7, 8);
	skb_shinfo(skb)->hw_tstamps.syststamp = ktime_set(9, 10);
	skb->wifi_acked_valid = 1;
	skb->wifi_acked = 1;
	skb->mark = 3; /* the drop count at queueing */

	static u8 control[256];
	// Each call uses a fresh sock with one option set, so messages from earlier options cannot mix
	// in. The buffer is only read, never consumed, and serves all calls. The result points to a
	// static that the next call overwrites.
	auto receive = [&](int opt, int val, u32 room = sizeof(control)) -> const u8 * {
		sock_up fresh(&p.prot);
		KT_EXPECT_EQ(set_int(&fresh.so, opt, val), 0);
		memset(control, 0xee, sizeof(control));
		msghdr msg = {};
		msg.msg_control = control;
		msg.msg_controllen = room;
		__sock_recv_ts_and_drops(&msg, fresh.sk, skb);
		static u32 used;
		// msg_controllen shrinks by what was written, so the difference is the space used: 20 for
		// a stamp, a 12-byte header and 8 bytes of data.
		used = room - msg.msg_controllen;
		return reinterpret_cast<const u8 *>(&used);
	};
	auto used = [](const u8 *p) { return *reinterpret_cast<const u32 *>(p); };
	struct cm {
		u32 len;
		int level, type;
		s32 data[6];
	};
	const cm *c = reinterpret_cast<const cm *>(control);

	KT_EXPECT_EQ(used(receive(SO_TIMESTAMP, 1)), 20u);
	KT_EXPECT_EQ(c->len, 20u);
	KT_EXPECT_EQ(c->level, SOL_SOCKET);
	KT_EXPECT_EQ(c->type, SCM_TIMESTAMP);
	KT_EXPECT_EQ(c->data[0], 100);
	KT_EXPECT_EQ(c->data[1], 2);

	KT_EXPECT_EQ(used(receive(SO_TIMESTAMPNS, 1)), 20u);
	KT_EXPECT_EQ(c->type, SCM_TIMESTAMPNS);
	KT_EXPECT_EQ(c->data[1], 2500);

	/* Software and raw hardware reports, without the translated one. */
	KT_EXPECT_EQ(used(receive(SO_TIMESTAMPING, 0x10 | 0x40)), 36u);
	KT_EXPECT_EQ(c->type, SCM_TIMESTAMPING);
	// Three pairs of seconds and nanoseconds: software, translated hardware, raw hardware. The
	// middle pair stays zero even though the buffer carries 9 and 10 for it, because its bit was
	// not asked for.
	static constexpr s32 three[6] = { 100, 2500, 0, 0, 7, 8 };
	KT_EXPECT_MEMEQ(c->data, three, sizeof(three));

	KT_EXPECT_EQ(used(receive(SO_WIFI_STATUS, 1)), 16u);
	KT_EXPECT_EQ(c->type, SO_WIFI_STATUS);
	KT_EXPECT_EQ(c->data[0], 1);
	KT_EXPECT_EQ(used(receive(SO_RXQ_OVFL, 1)), 16u);
	KT_EXPECT_EQ(c->type, SO_RXQ_OVFL);
	KT_EXPECT_EQ(c->data[0], 3);

	/* Nothing asked: no message, only the sock's last stamp. */
	msghdr msg = {};
	msg.msg_control = control;
	msg.msg_controllen = sizeof(control);
	__sock_recv_ts_and_drops(&msg, sk, skb);
	KT_EXPECT_EQ(msg.msg_controllen, sizeof(control));
	KT_EXPECT_EQ(sk->stamp, ktime_set(100, 2500));

	/* An unstamped buffer gets the time it is read. */
	skb->tstamp = 0;
	ktime_t before = ktime_get_real();
	receive(SO_TIMESTAMPNS, 1);
	// The time is written into the buffer itself, so a later read of the same buffer reports the
	// same moment.
	KT_EXPECT_GE(skb->tstamp, before);
	kfree_skb(skb);
}

KTEST(net_sock_options, peer_credentials_and_name_read_as_the_caller_sees_them)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	s.so.ops = &named_ops;
	kernel_ds ds;
	ucred uc = { 9, 9, 9 };
	int len = 64;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_PEERCRED, reinterpret_cast<char *>(&uc), &len), 0);
	// The offered 64 is cut to the 12 bytes of a ucred. Without a peer the pid is 0 and both ids
	// are all ones.
	KT_EXPECT_EQ(len, 12);
	KT_EXPECT_EQ(uc.pid, 0u);
	KT_EXPECT_EQ(uc.uid, ~0u);
	KT_EXPECT_EQ(uc.gid, ~0u);
	/* Unmapped ids read as the overflow ids. */
	cred c = *current_cred();
	c.euid = ~0u;
	c.egid = 5;
	cred_to_ucred(current->pids[PIDTYPE_PID].pid, &c, &uc);
	KT_EXPECT_EQ(uc.pid, (u32)task_pid_vnr(current));
	KT_EXPECT_EQ(uc.uid, (u32)overflowuid);
	KT_EXPECT_EQ(uc.gid, 5u);

	char name[32];
	// A length below the 16-byte name cuts the copy; one above it is refused, as 17 shows.
	len = 10;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_PEERNAME, name, &len), 0);
	KT_EXPECT_EQ(len, 10);
	len = 17;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_PEERNAME, name, &len), -EINVAL);
	peerless = true;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_PEERNAME, name, &len), -ENOTCONN);
	// The switch is shared by the whole file and must not stay set for a later test.
	peerless = false;
}
