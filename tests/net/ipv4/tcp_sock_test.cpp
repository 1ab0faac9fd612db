/*
 * TCP's socket calls on sockets made through the family's switch: a new
 * socket's defaults, state changes and their counters, the poll mask and
 * the queue ioctls by state, the options with their bounds and
 * conversions, the connection information, the close-state table,
 * disconnect, the orphan and memory limits, the start-up's table sizes
 * and log line, and the cookie-transaction secrets.
 */
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/request_sock.h>
#include <net/tcp.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/tcp_sockopt.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/boot_text.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"

// The two times are in ticks of a millisecond: the tests below set sysctl_tcp_fin_timeout to 60000
// for 60 s and divide sysctl_tcp_keepalive_time by 1000 to get the option's seconds. The probes
// are a plain count.
extern int sysctl_tcp_fin_timeout, sysctl_tcp_keepalive_time, sysctl_tcp_keepalive_probes;

using namespace tcpt;

namespace {

/* A TCP socket, released at the end of the test; interrupts are on meanwhile, as the network core runs. */
struct tsock {
	// Declared before s, so interrupts are on before tcp_socket() runs and stay on until the
	// destructor body has released the socket. Swapping the two members would create the socket
	// outside that span.
	inett::irqs_on on;
	// Owned. Null when the socket could not be made, so a test has to check it before sk() or
	// tp(), which both dereference it.
	socket *s;
	tsock() : s(tcp_socket()) {}
	~tsock()
	{
		if (s)
			sock_release(s);
	}
	::sock *sk() const { return s->sk; }
	tcp_sock *tp() const { return tcp_sk(s->sk); }
};

// val is a parameter, so its address is that of a private copy and callers can pass plain
// constants. len is separate from the value so that a test can claim a wrong size, as with
// TCP_NODELAY and 2 bytes.
int set_int(socket *s, int name, int val, unsigned len = sizeof(int))
{
	return kernel_setsockopt(s, SOL_TCP, name, reinterpret_cast<char *>(&val), len);
}

// The length handed back by the call is dropped here. Tests that care about it call
// kernel_getsockopt themselves.
int get_int(socket *s, int name, int *val)
{
	int len = sizeof(*val);
	return kernel_getsockopt(s, SOL_TCP, name, reinterpret_cast<char *>(val), &len);
}

// Goes straight to the socket's operation table, with the address of a kernel variable as the
// argument.
int ioctl(socket *s, unsigned cmd, int *val) { return s->ops->ioctl(s, cmd, reinterpret_cast<unsigned long>(val)); }

/* A saved tunable, put back at the end. */
template <typename T> struct saved {
	// Not owned; the variable must outlive this object. Several of these are undone in reverse
	// order of declaration, and before any socket declared ahead of them is released.
	T *p;
	T v;
	explicit saved(T *var) : p(var), v(*var) {}
	~saved() { *p = v; }
};

// The counters belong to init_net and run on from test to test, so callers compare with an earlier
// reading instead of a fixed number.
unsigned long tcp_stat(tcp_mib f) { return init_net.ipv4.mib.tcp[u8(f)]; }

} // namespace

KTEST(tcp_sock, a_new_socket_starts_closed_with_the_initial_windows_and_timers)
{
	// Read before the socket exists, so that the last check sees exactly the one that this test
	// adds.
	s64 before_alloc = tcp_sockets_allocated;
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	tcp_sock *tp = t.tp();
	KT_EXPECT_EQ(t.sk()->state, TCP_CLOSE);
	// 1000 ticks, one second; the TCP_INFO test below sees the same value as 1000000 microseconds.
	KT_EXPECT_EQ(inet_csk(t.sk())->icsk_rto, 1000u);
	KT_EXPECT_EQ(tp->rtt_mdev, 1000u);
	KT_EXPECT_EQ(tp->snd_cwnd, 10u);
	// A threshold above any real window, so a new connection begins in slow start.
	KT_EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffu);
	KT_EXPECT_EQ(tp->cwnd_clamp, 0xffffffffu);
	KT_EXPECT_EQ(tp->mss_cache, 536u);
	KT_EXPECT_EQ(tp->dupthresh, 3);
	// Index 1 is the default of the three sizes: minimum, default, maximum.
	KT_EXPECT_EQ(t.sk()->sndbuf, sysctl_tcp_wmem[1]);
	KT_EXPECT_EQ(t.sk()->rcvbuf, sysctl_tcp_rmem[1]);
	KT_EXPECT_TRUE(sock_flag(t.sk(), SKF_USE_WRITE_QUEUE));
	KT_EXPECT_EQ(inet_csk(t.sk())->icsk_ca_ops, &tcp_init_congestion_ops);
	KT_EXPECT_EQ(tcp_sockets_allocated, before_alloc + 1);
}

KTEST(tcp_sock, early_retransmit_starts_on_only_with_three_dupacks_and_no_thin_dupack)
{
	saved<int> er(&sysctl_tcp_early_retrans), thin(&sysctl_tcp_thin_dupack), reo(&sysctl_tcp_reordering);
	static const struct {
		// The values of the three tunables, then whether early retransmit should be on. Against
		// {2, 0, 3}, which is on, the rows {2, 1, 3}, {2, 0, 4} and {2, 0, 2} differ in one value
		// and turn it off.
		int early, thin, reordering;
		bool on;
	} cases[] = {
		{2, 0, 3, true}, {1, 0, 3, true}, {0, 0, 3, false}, {2, 1, 3, false}, {2, 0, 4, false}, {2, 0, 2, false},
	};
	for (const auto &c : cases) {
		sysctl_tcp_early_retrans = c.early;
		sysctl_tcp_thin_dupack = c.thin;
		sysctl_tcp_reordering = c.reordering;
		// Made after the tunables are set, and anew in each round, because er_enabled and
		// dupthresh are taken from them when the socket is created.
		tsock t;
		KT_ASSERT_NOT_NULL(t.s);
		KT_EXPECT_EQ((bool)t.tp()->er_enabled, c.on);
		KT_EXPECT_EQ(t.tp()->dupthresh, c.reordering);
	}
}

KTEST(tcp_sock, state_changes_keep_the_established_count_and_count_resets)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	// Baselines for both counters; everything below is relative to them.
	unsigned long curr = tcp_stat(tcp_mib::CurrEstab), resets = tcp_stat(tcp_mib::EstabResets);
	tcp_set_state(t.sk(), TCP_ESTABLISHED);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::CurrEstab), curr + 1);
	// Setting the same state again is no transition and must not count the connection twice.
	tcp_set_state(t.sk(), TCP_ESTABLISHED);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::CurrEstab), curr + 1);
	tcp_set_state(t.sk(), TCP_CLOSE_WAIT);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::CurrEstab), curr);
	// Closing from CLOSE_WAIT, without the usual exchange of FINs, counts as a reset of an
	// established connection.
	tcp_set_state(t.sk(), TCP_CLOSE);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::EstabResets), resets + 1);
	KT_EXPECT_EQ(t.sk()->state, TCP_CLOSE);
	/* From a state that never carried data: no reset counted. */
	tcp_set_state(t.sk(), TCP_SYN_SENT);
	tcp_set_state(t.sk(), TCP_CLOSE);
	KT_EXPECT_EQ(tcp_stat(tcp_mib::EstabResets), resets + 1);
}

KTEST(tcp_sock, queue_ioctls_answer_by_state)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	tcp_sock *tp = t.tp();
	// Sequence numbers are written by hand, with no data behind them; the ioctls work from the
	// differences. Unread is 1100 - 1000 = 100, unacknowledged is 5000 - 4000 = 1000, and not yet
	// sent is 5000 - 4600 = 400.
	tp->rcv_nxt = 1100;
	tp->read_seq = 1000;
	tp->write_seq = 5000;
	tp->snd_una = 4000;
	tp->snd_nxt = 4600;
	static const struct {
		int state;
		int inq, outq, outqnsd; /* -1: -EINVAL */
	} cases[] = {
		{TCP_LISTEN, -1, -1, -1},
		{TCP_SYN_SENT, 0, 0, 0},
		{TCP_SYN_RECV, 0, 0, 0},
		{TCP_ESTABLISHED, 100, 1000, 400},
		{TCP_CLOSE_WAIT, 100, 1000, 400},
	};
	for (const auto &c : cases) {
		t.sk()->state = (u8)c.state;
		// A value that no row expects, so the first command that succeeds has to have written its
		// answer.
		int v = -7;
		const struct {
			// Pairs each command with the column of the row that it should answer. After a refusal
			// v is not looked at.
			unsigned cmd;
			int want;
		} q[] = {{0x467F, c.inq}, {0x7472, c.outq}, {0x894B, c.outqnsd}};
		for (const auto &x : q) {
			int rc = ioctl(t.s, x.cmd, &v);
			if (x.want < 0) {
				KT_EXPECT_EQ(rc, -EINVAL);
			} else {
				KT_EXPECT_EQ(rc, 0);
				KT_EXPECT_EQ(v, x.want);
			}
		}
		/* At the mark only with urgent data pending right at the copied sequence. */
		KT_EXPECT_EQ(ioctl(t.s, 0x40047307, &v), 0);
		// No urgent data has been set up yet, so the answer is 0 in all five states. LISTEN
		// answers too, though it refuses the three queue commands.
		KT_EXPECT_EQ(v, 0);
	}
	t.sk()->state = TCP_ESTABLISHED;
	int v;
	/* The FIN's sequence number is no byte to read. */
	sock_set_flag(t.sk(), SKF_DONE);
	KT_EXPECT_EQ(ioctl(t.s, 0x467F, &v), 0);
	// The 100 sequence numbers from read_seq to rcv_nxt, less the one that the FIN takes.
	KT_EXPECT_EQ(v, 99);
	sock_reset_flag(t.sk(), SKF_DONE);
	/* Urgent data out of line ahead: only the bytes before it. */
	tp->urg_state = TCP_URG_VALID | 'x';
	// 40 past read_seq, so the count stops at 1040 - 1000 = 40, though rcv_nxt is 100 ahead.
	tp->urg_ptr_seq = 1040;
	KT_EXPECT_EQ(ioctl(t.s, 0x467F, &v), 0);
	KT_EXPECT_EQ(v, 40);
	// Now the urgent byte is the next one to read, which is what being at the mark means.
	tp->urg_ptr_seq = 1000;
	KT_EXPECT_EQ(ioctl(t.s, 0x40047307, &v), 0);
	KT_EXPECT_EQ(v, 1);
	tp->urg_state = 0;
	KT_EXPECT_EQ(ioctl(t.s, 0x5555, &v), -ENOIOCTLCMD);
	// The states above had no connection behind them. The socket goes back to CLOSE so that its
	// release does not try to shut down a connection that never was; other tests here do the same
	// for the same reason.
	t.sk()->state = TCP_CLOSE;
}

KTEST(tcp_sock, poll_reports_by_state_and_queues)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	socket *s = t.s;
	::sock *sk = t.sk();
	tcp_sock *tp = t.tp();

	/* A fresh socket is closed: hang-up, and writable. */
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr), (unsigned)(POLLHUP | POLLOUT | POLLWRNORM));

	// While connecting, the socket is neither readable nor writable, and not hung up either.
	sk->state = TCP_SYN_SENT;
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr), 0u);

	sk->state = TCP_ESTABLISHED;
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr), (unsigned)(POLLOUT | POLLWRNORM));
	// One byte to read, as far as the sequence numbers tell; no buffer is queued. The byte stays
	// pending through the checks that follow.
	tp->rcv_nxt = tp->read_seq + 1;
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr), (unsigned)(POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM));
	/* A low-water mark of 2 wants two bytes. */
	sk->rcvlowat = 2;
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr), (unsigned)(POLLOUT | POLLWRNORM));
	sk->rcvlowat = 1;
	/* An urgent byte at the copied sequence, out of line, is not data. */
	tp->urg_state = TCP_URG_VALID | 'u';
	// rcv_nxt is still one past read_seq, so the single pending byte is the urgent one. It shows
	// as POLLPRI, without POLLIN.
	tp->urg_ptr_seq = tp->read_seq;
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr), (unsigned)(POLLOUT | POLLWRNORM | POLLPRI));
	tp->urg_state = 0;

	/* No room: half the queued memory must be free. */
	int sndbuf = sk->sndbuf;
	// As much queued as the buffer allows, so no room is left. The value is made up and has to be
	// 0 again before the socket is released.
	sk->wmem_queued = sk->sndbuf;
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr) & POLLOUT, 0u);
	KT_EXPECT_TRUE(test_bit(SOCKETF_NOSPACE, &s->flags));
	// Room for half of what is queued, and one byte. With a send buffer of 16384 the new limit is
	// 24577, which leaves 8193 free against the 8192 needed.
	sk->sndbuf = sndbuf * 3 / 2 + 1;
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr) & POLLOUT, (unsigned)POLLOUT);
	sk->wmem_queued = 0;
	sk->sndbuf = sndbuf;

	sk->shutdown = RCV_SHUTDOWN;
	// With the receiving half shut, a read returns at once with end of file, so the socket is
	// readable. POLLHUP waits until both halves are shut.
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr) & (POLLIN | POLLRDNORM | POLLRDHUP | POLLHUP),
		     (unsigned)(POLLIN | POLLRDNORM | POLLRDHUP));
	sk->shutdown = SHUTDOWN_MASK;
	// A write would fail at once instead of blocking, so a fully shut socket counts as writable as
	// well as hung up.
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr) & (POLLHUP | POLLOUT), (unsigned)(POLLHUP | POLLOUT));
	sk->shutdown = 0;
	sk->err = ECONNRESET;
	KT_EXPECT_EQ(tcp_poll(nullptr, s, nullptr) & POLLERR, (unsigned)POLLERR);
	sk->err = 0;
	// Takes back the made-up unread byte before the release, which would otherwise see data that
	// nobody had read.
	tp->rcv_nxt = tp->read_seq;
	sk->state = TCP_CLOSE;
}

KTEST(tcp_sock, integer_options_keep_their_bounds)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	static const struct {
		// The rows sit on both sides of a bound: 88 to 32767 for TCP_MAXSEG, up to 32767 for
		// TCP_KEEPIDLE, up to 127 for TCP_KEEPCNT and TCP_SYNCNT. The socket is not in repair
		// mode, so TCP_REPAIR_QUEUE and TCP_TIMESTAMP give -EPERM, while TCP_REPAIR_OPTIONS gives
		// -EINVAL. TCP_MD5SIG is answered like the unknown name 99.
		int name, val, rc;
	} cases[] = {
		{TCP_MAXSEG, 87, -EINVAL},	    {TCP_MAXSEG, 88, 0},	       {TCP_MAXSEG, 32767, 0},
		{TCP_MAXSEG, 32768, -EINVAL},	    {TCP_KEEPIDLE, 0, -EINVAL},	       {TCP_KEEPIDLE, 32767, 0},
		{TCP_KEEPIDLE, 32768, -EINVAL},	    {TCP_KEEPINTVL, 0, -EINVAL},       {TCP_KEEPCNT, 127, 0},
		{TCP_KEEPCNT, 128, -EINVAL},	    {TCP_SYNCNT, 0, -EINVAL},	       {TCP_SYNCNT, 127, 0},
		{TCP_SYNCNT, 128, -EINVAL},	    {TCP_THIN_LINEAR_TIMEOUTS, 2, -EINVAL}, {TCP_THIN_DUPACK, -1, -EINVAL},
		{TCP_USER_TIMEOUT, -1, -EINVAL},    {TCP_USER_TIMEOUT, 0, 0},	       {TCP_REPAIR_QUEUE, 1, -EPERM},
		{TCP_TIMESTAMP, 5, -EPERM},	    {TCP_REPAIR_OPTIONS, 0, -EINVAL},   {TCP_MD5SIG, 0, -ENOPROTOOPT},
		{99, 0, -ENOPROTOOPT},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(set_int(t.s, c.name, c.val), c.rc);
	/* Too short for an integer; for names that need none, the name decides first. */
	KT_EXPECT_EQ(set_int(t.s, TCP_NODELAY, 1, 2), -EINVAL);
	KT_EXPECT_EQ(set_int(t.s, TCP_CONGESTION, 0, 0), -EINVAL);
	// Four bytes are enough for an integer, but not for the record that this option takes.
	KT_EXPECT_EQ(set_int(t.s, TCP_COOKIE_TRANSACTIONS, 0, 4), -EINVAL);
}

KTEST(tcp_sock, options_read_back_in_their_own_units)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	saved<int> fin(&sysctl_tcp_fin_timeout);
	// Pinned to 60 s, since the TCP_LINGER2 rows are judged against it.
	sysctl_tcp_fin_timeout = 60000;
	static const struct {
		// TCP_DEFER_ACCEPT is kept as a number of retransmissions, so seconds round up to the next
		// sum of timeouts: 4 s needs three of them and reads back as 1 + 2 + 4 = 7.
		// TCP_WINDOW_CLAMP is raised to a floor, 100 to 1116. TCP_MAXSEG reads back the MSS in
		// use, still 536, not the 1000 just set. TCP_NODELAY and TCP_CORK keep on or off, so 5 and
		// 9 become 1.
		int name, set, get;
	} cases[] = {
		/* Above the tunable's seconds: 0 (take the tunable), read back as the tunable. */
		{TCP_LINGER2, 61, 60},
		{TCP_LINGER2, 30, 30},
		{TCP_LINGER2, -5, -1},
		{TCP_DEFER_ACCEPT, 1, 1},
		{TCP_DEFER_ACCEPT, 3, 3},
		{TCP_DEFER_ACCEPT, 7, 7},
		{TCP_DEFER_ACCEPT, 4, 7},
		/* 8 retransmissions: 1+2+4+8+16+32+64+120. */
		{TCP_DEFER_ACCEPT, 200, 247},
		{TCP_DEFER_ACCEPT, 0, 0},
		{TCP_DEFER_ACCEPT, -3, 0},
		{TCP_WINDOW_CLAMP, 100, 1116},
		{TCP_WINDOW_CLAMP, 5000, 5000},
		{TCP_KEEPIDLE, 10, 10},
		{TCP_KEEPINTVL, 11, 11},
		{TCP_KEEPCNT, 12, 12},
		{TCP_SYNCNT, 3, 3},
		{TCP_MAXSEG, 1000, 536},
		{TCP_NODELAY, 5, 1},
		{TCP_CORK, 9, 1},
		{TCP_CORK, 0, 0},
		{TCP_QUICKACK, 0, 0},
		{TCP_QUICKACK, 1, 1},
		{TCP_USER_TIMEOUT, 1234, 1234},
		{TCP_THIN_LINEAR_TIMEOUTS, 1, 1},
	};
	// The rows run in order on one socket, and the checks after the loop rely on what the last row
	// for an option left behind.
	for (const auto &c : cases) {
		KT_EXPECT_EQ(set_int(t.s, c.name, c.set), 0);
		int v = -99;
		KT_EXPECT_EQ(get_int(t.s, c.name, &v), 0);
		KT_EXPECT_EQ(v, c.get);
	}
	// Left by the row that set -5: any negative value is stored as -1.
	KT_EXPECT_EQ(t.tp()->linger2, -1);
	set_int(t.s, TCP_LINGER2, 61);
	// 61 s is above the tunable's 60, so 0 is stored and the reader puts the tunable in its place.
	KT_EXPECT_EQ(t.tp()->linger2, 0);
	// Left by the row that set -3, which like 0 means no deferral.
	KT_EXPECT_EQ(inet_csk(t.sk())->icsk_accept_queue.rskq_defer_accept, 0);
	set_int(t.s, TCP_DEFER_ACCEPT, 200);
	// The stored value is the count of retransmissions, not seconds: seven cover 127 s, which is
	// less than 200, and eight cover 247.
	KT_EXPECT_EQ(inet_csk(t.sk())->icsk_accept_queue.rskq_defer_accept, 8);
	/* The tunables stand in for a socket's unset keep-alive values. */
	tsock fresh;
	int v;
	// Asked of a second socket, because the first has its own 10 and 12 from the table by now.
	KT_EXPECT_EQ(get_int(fresh.s, TCP_KEEPIDLE, &v), 0);
	KT_EXPECT_EQ(v, sysctl_tcp_keepalive_time / 1000);
	KT_EXPECT_EQ(get_int(fresh.s, TCP_KEEPCNT, &v), 0);
	KT_EXPECT_EQ(v, sysctl_tcp_keepalive_probes);
	/* With no MSS yet, a closed socket reports the user's. */
	fresh.tp()->mss_cache = 0;
	set_int(fresh.s, TCP_MAXSEG, 1200);
	KT_EXPECT_EQ(get_int(fresh.s, TCP_MAXSEG, &v), 0);
	KT_EXPECT_EQ(v, 1200);
}

KTEST(tcp_sock, a_fast_open_queue_is_made_once_for_a_closed_or_listening_socket)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	KT_EXPECT_EQ(set_int(t.s, TCP_FASTOPEN, -1), -EINVAL);
	// The refused value must not leave a queue behind.
	KT_EXPECT_NULL(inet_csk(t.sk())->icsk_accept_queue.fastopenq);
	KT_EXPECT_EQ(set_int(t.s, TCP_FASTOPEN, 5), 0);
	// Kept to compare with the pointer after the second call.
	fastopen_queue *q = inet_csk(t.sk())->icsk_accept_queue.fastopenq;
	KT_ASSERT_NOT_NULL(q);
	KT_EXPECT_EQ(q->max_qlen, 5);
	KT_EXPECT_EQ(t.sk()->destruct, tcp_sock_destruct);
	t.sk()->state = TCP_LISTEN;
	KT_EXPECT_EQ(set_int(t.s, TCP_FASTOPEN, 9), 0);
	// The second call finds the queue in place and changes its limit from 5 to 9. A new queue here
	// would lose whatever the old one held.
	KT_EXPECT_EQ(inet_csk(t.sk())->icsk_accept_queue.fastopenq, q);
	KT_EXPECT_EQ(q->max_qlen, 9);
	t.sk()->state = TCP_ESTABLISHED;
	KT_EXPECT_EQ(set_int(t.s, TCP_FASTOPEN, 1), -EINVAL);
	t.sk()->state = TCP_CLOSE;
}

KTEST(tcp_sock, window_clamp_zero_is_for_closed_sockets_only)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	// Zero is taken as it is on a closed socket, not raised to the floor that a value such as 100
	// meets.
	KT_EXPECT_EQ(set_int(t.s, TCP_WINDOW_CLAMP, 0), 0);
	t.sk()->state = TCP_ESTABLISHED;
	KT_EXPECT_EQ(set_int(t.s, TCP_WINDOW_CLAMP, 0), -EINVAL);
	t.sk()->state = TCP_CLOSE;
}

KTEST(tcp_sock, thin_dupack_turns_early_retransmit_off)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	// Set by hand, since the starting value depends on the tunables. Option value 0 must leave it
	// alone; 1 clears it, and no call here turns it on again.
	t.tp()->er_enabled = 1;
	KT_EXPECT_EQ(set_int(t.s, TCP_THIN_DUPACK, 0), 0);
	KT_EXPECT_EQ(t.tp()->er_enabled, 1);
	KT_EXPECT_EQ(set_int(t.s, TCP_THIN_DUPACK, 1), 0);
	KT_EXPECT_EQ(t.tp()->er_enabled, 0);
}

KTEST(tcp_sock, getsockopt_lengths_are_taken_as_unsigned)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	t.tp()->snd_cwnd = 0x01020304;
	t.tp()->srtt = 800;    /* eight-fold ticks: 100 ms */
	t.tp()->rtt_mdev = 40; /* four-fold: 10 ms */
	static const struct {
		// The answer is the smaller of the length given and the 104 bytes of the record. As an
		// unsigned number -1 is huge, so it yields 104 instead of an error.
		int in, out;
	} info_cases[] = {{200, 104}, {104, 104}, {8, 8}, {0, 0}, {-1, 104}};
	for (const auto &c : info_cases) {
		u8 buf[200];
		// The fill makes the first byte after the answer a guard. The longest answer is 104 bytes,
		// so that byte is still inside the buffer of 200.
		memset(buf, 0xAA, sizeof(buf));
		int len = c.in;
		KT_EXPECT_EQ(kernel_getsockopt(t.s, SOL_TCP, TCP_INFO, reinterpret_cast<char *>(buf), &len), 0);
		KT_EXPECT_EQ(len, c.out);
		/* Nothing written past what the length says. */
		KT_EXPECT_EQ(buf[c.out], 0xAA);
		// A shorter answer is a cut record and is not decoded.
		if (c.out == 104) {
			tcp_conn_info info;
			memcpy(&info, buf, sizeof(info));
			KT_EXPECT_EQ(info.state, TCP_CLOSE);
			// Times are reported in microseconds with the scaling removed: 1000 ticks give
			// 1000000, 800 / 8 = 100 ticks give 100000, and 40 / 4 = 10 ticks give 10000.
			KT_EXPECT_EQ(info.rto, 1000000u);
			KT_EXPECT_EQ(info.snd_cwnd, 0x01020304u);
			KT_EXPECT_EQ(info.rtt, 100000u);
			KT_EXPECT_EQ(info.rttvar, 10000u);
			KT_EXPECT_EQ(info.snd_mss, 536u);
			KT_EXPECT_EQ(info.reordering, 3u);
			KT_EXPECT_EQ(info.__pad, 0);
			KT_EXPECT_EQ(info.last_ack_sent, 0u);
		}
	}
	/* An integer option with a negative length still writes its four bytes. */
	int v = 0, len = -1;
	KT_EXPECT_EQ(set_int(t.s, TCP_NODELAY, 1), 0);
	KT_EXPECT_EQ(kernel_getsockopt(t.s, SOL_TCP, TCP_NODELAY, reinterpret_cast<char *>(&v), &len), 0);
	KT_EXPECT_EQ(len, 4);
	KT_EXPECT_EQ(v, 1);
	/* Names the reader does not answer. */
	len = 4;
	KT_EXPECT_EQ(kernel_getsockopt(t.s, SOL_TCP, TCP_FASTOPEN, reinterpret_cast<char *>(&v), &len), -ENOPROTOOPT);
	KT_EXPECT_EQ(kernel_getsockopt(t.s, SOL_TCP, TCP_REPAIR_OPTIONS, reinterpret_cast<char *>(&v), &len),
		     -ENOPROTOOPT);
	// Outside repair mode, reading these two is an invalid request; setting TCP_REPAIR_QUEUE there
	// is answered with -EPERM instead.
	KT_EXPECT_EQ(get_int(t.s, TCP_REPAIR_QUEUE, &v), -EINVAL);
	KT_EXPECT_EQ(get_int(t.s, TCP_QUEUE_SEQ, &v), -EINVAL);
	/* The congestion algorithm's name, cut at the length. */
	char name[16];
	len = 3;
	KT_EXPECT_EQ(kernel_getsockopt(t.s, SOL_TCP, TCP_CONGESTION, name, &len), 0);
	KT_EXPECT_EQ(len, 3);
	// Three bytes are compared, not a string, since a name cut at the length has no terminator.
	KT_EXPECT_EQ(memcmp(name, inet_csk(t.sk())->icsk_ca_ops->name, 3), 0);
}

KTEST(tcp_sock, connection_information_options_and_listener_backlog)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	tcp_sock *tp = t.tp();
	tp->peer_opts.tstamp_ok = 1;
	tp->peer_opts.sack_state = TCP_SACK_OK;
	tp->peer_opts.wscale_ok = 1;
	tp->peer_opts.snd_wscale = 7;
	tp->peer_opts.rcv_wscale = 9;
	tp->ecn_state = TCP_ECN_OK | TCP_ECN_SEEN;
	tp->unacked_pkts = 5;
	tp->sacked_pkts = 2;
	t.sk()->ack_backlog = 3;
	t.sk()->max_ack_backlog = 128;
	tcp_conn_info info;
	tcp_get_info(t.sk(), &info);
	// The record is looked at as plain bytes because the option bits and the two scales are
	// packed, and their exact places are part of what the caller sees.
	u8 raw[104];
	memcpy(raw, &info, sizeof(raw));
	// Five bits for the five things set above: time stamps, SACK, window scaling, ECN and ECN
	// seen.
	KT_EXPECT_EQ(raw[5], 1 | 2 | 4 | 8 | 16);
	// Both scales share a byte: the sending scale 7 in the low half, the receiving scale 9 in the
	// high half.
	KT_EXPECT_EQ(raw[6], 0x97);
	KT_EXPECT_EQ(info.unacked, 5u);
	KT_EXPECT_EQ(info.sacked, 2u);
	t.sk()->state = TCP_LISTEN;
	tcp_get_info(t.sk(), &info);
	KT_EXPECT_EQ(info.state, TCP_LISTEN);
	// For a listener these two fields carry the accept queue's length and limit, 3 and 128, and
	// the packet counts 5 and 2 set earlier do not show.
	KT_EXPECT_EQ(info.unacked, 3u);
	KT_EXPECT_EQ(info.sacked, 128u);
	/* Without window scaling no scales are shown. */
	tp->peer_opts.wscale_ok = 0;
	tcp_get_info(t.sk(), &info);
	memcpy(raw, &info, sizeof(raw));
	// The scales 7 and 9 are still stored, so the zero comes from the cleared wscale_ok.
	KT_EXPECT_EQ(raw[6], 0);
	t.sk()->state = TCP_CLOSE;
}

KTEST(tcp_sock, repair_mode_asks_for_the_right_and_a_state)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	// Set by hand; a listener may not enter or leave repair mode.
	t.sk()->state = TCP_LISTEN;
	/* The state is refused before the value is looked at. */
	const int vals[] = { 1, 0, 2 };
	for (int val : vals)
		KT_EXPECT_EQ(set_int(t.s, TCP_REPAIR, val), -EPERM);
	t.sk()->state = TCP_CLOSE;
	KT_EXPECT_EQ(set_int(t.s, TCP_REPAIR, 2), -EINVAL);
	KT_EXPECT_EQ(set_int(t.s, TCP_REPAIR, 1), 0);
	KT_EXPECT_EQ(t.tp()->repair, 1);
	KT_EXPECT_EQ(set_int(t.s, TCP_REPAIR_QUEUE, 3), -EINVAL);
	// No queue has been chosen, as 3 was just refused, so there is no sequence number to set.
	KT_EXPECT_EQ(set_int(t.s, TCP_QUEUE_SEQ, 7), -EINVAL);
	KT_EXPECT_EQ(set_int(t.s, TCP_REPAIR_QUEUE, TCP_SEND_QUEUE), 0);
	KT_EXPECT_EQ(set_int(t.s, TCP_QUEUE_SEQ, 0x12345678), 0);
	int v;
	KT_EXPECT_EQ(get_int(t.s, TCP_QUEUE_SEQ, &v), 0);
	// The option travels as an int, while sequence numbers are unsigned, hence the cast.
	KT_EXPECT_EQ((u32)v, 0x12345678u);
	KT_EXPECT_EQ(set_int(t.s, TCP_REPAIR_QUEUE, TCP_RECV_QUEUE), 0);
	KT_EXPECT_EQ(set_int(t.s, TCP_QUEUE_SEQ, 0x1000), 0);
	// For the receiving queue the number set is the next one expected from the peer.
	KT_EXPECT_EQ(t.tp()->rcv_nxt, 0x1000u);
	/* The time stamp offset makes the clock read what was set. */
	KT_EXPECT_EQ(set_int(t.s, TCP_TIMESTAMP, 777), 0);
	KT_EXPECT_EQ(get_int(t.s, TCP_TIMESTAMP, &v), 0);
	KT_EXPECT_EQ(v, 777);
	/* Queue sequences are for sockets not yet connected. */
	t.sk()->state = TCP_ESTABLISHED;
	KT_EXPECT_EQ(set_int(t.s, TCP_QUEUE_SEQ, 1), -EPERM);
	t.sk()->state = TCP_CLOSE;
	/* A task without the network administration right may not repair. */
	kernel_cap_t caps = test_cred().cap_effective;
	// Clears one bit of credentials that outlive this test, so the saved set goes back right after
	// the call, before anything else is checked.
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_NET_ADMIN);
	KT_EXPECT_EQ(set_int(t.s, TCP_REPAIR, 0), -EPERM);
	test_cred().cap_effective = caps;
	// The refused call asked for 0; repair mode is still on, so it changed nothing.
	KT_EXPECT_EQ(t.tp()->repair, 1);
}

/* A socket being restored takes back its port even while another socket holds it. */
KTEST(tcp_sock, a_socket_in_repair_binds_to_a_held_address)
{
	constexpr u16 port = 40123;
	tsock holder, plain, restored;
	KT_ASSERT_NOT_NULL(holder.s);
	KT_ASSERT_NOT_NULL(plain.s);
	KT_ASSERT_NOT_NULL(restored.s);
	KT_ASSERT_EQ(bind(holder.s, "0.0.0.0", port), 0);
	// Shows that the holder's claim keeps ordinary sockets out, so that the success below is due
	// to repair mode.
	KT_EXPECT_EQ(bind(plain.s, "0.0.0.0", port), -EADDRINUSE);
	KT_ASSERT_EQ(set_int(restored.s, TCP_REPAIR, 1), 0);
	KT_EXPECT_EQ(bind(restored.s, "0.0.0.0", port), 0);
	/* Leaving repair gives up the leave to share. */
	KT_EXPECT_EQ(set_int(restored.s, TCP_REPAIR, 0), 0);
	KT_EXPECT_EQ(restored.sk()->reuse, 0);
}

KTEST(tcp_sock, repair_options_stop_at_a_bad_entry)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	KT_ASSERT_EQ(set_int(t.s, TCP_REPAIR, 1), 0);
	// A window entry packs two scales into one value: the sending one in the low 16 bits, the
	// receiving one above them.
	tcp_repair_opt o[3] = {{TCP_REPAIR_OPT_MSS, 1400}, {TCP_REPAIR_OPT_WINDOW, (9u << 16) | 7}, {TCP_REPAIR_OPT_TIMESTAMP, 0}};
	/* Outside ESTABLISHED no entry applies. */
	KT_EXPECT_EQ(kernel_setsockopt(t.s, SOL_TCP, TCP_REPAIR_OPTIONS, reinterpret_cast<char *>(o), sizeof(o)), -EPERM);
	t.sk()->state = TCP_ESTABLISHED;
	/* A 4-byte tail is no entry. */
	KT_EXPECT_EQ(kernel_setsockopt(t.s, SOL_TCP, TCP_REPAIR_OPTIONS, reinterpret_cast<char *>(o), sizeof(o) + 4 - 8), 0);
	// The length given was 20 of the 24 bytes: two entries of 8 bytes apply, and the third, cut to
	// 4, is passed over without an error.
	KT_EXPECT_EQ(t.tp()->peer_opts.peer_mss_clamp, 1400);
	KT_EXPECT_EQ(t.tp()->peer_opts.snd_wscale, 7);
	KT_EXPECT_EQ(t.tp()->peer_opts.rcv_wscale, 9);
	KT_EXPECT_EQ(t.tp()->peer_opts.tstamp_ok, 0);

	// A second socket, since the first already has an MSS and scales that would hide what the next
	// list does.
	tsock u;
	KT_ASSERT_EQ(set_int(u.s, TCP_REPAIR, 1), 0);
	u.sk()->state = TCP_ESTABLISHED;
	// 15 is above 14, the largest window scale that TCP allows.
	tcp_repair_opt bad[3] = {{TCP_REPAIR_OPT_MSS, 1000}, {TCP_REPAIR_OPT_WINDOW, 15}, {TCP_REPAIR_OPT_TIMESTAMP, 0}};
	KT_EXPECT_EQ(kernel_setsockopt(u.s, SOL_TCP, TCP_REPAIR_OPTIONS, reinterpret_cast<char *>(bad), sizeof(bad)), -EFBIG);
	// Entries apply one by one and are not undone: the MSS before the bad entry stays set, while
	// the bad entry and the time stamp after it leave no trace.
	KT_EXPECT_EQ(u.tp()->peer_opts.peer_mss_clamp, 1000);
	KT_EXPECT_EQ(u.tp()->peer_opts.wscale_ok, 0);
	KT_EXPECT_EQ(u.tp()->peer_opts.tstamp_ok, 0);
	tcp_repair_opt sack[1] = {{TCP_REPAIR_OPT_SACK_PERM, 1}};
	// This entry carries no value, so anything but 0 in its place is refused.
	KT_EXPECT_EQ(kernel_setsockopt(u.s, SOL_TCP, TCP_REPAIR_OPTIONS, reinterpret_cast<char *>(sack), sizeof(sack)), -EINVAL);
	sack[0].opt_val = 0;
	KT_EXPECT_EQ(kernel_setsockopt(u.s, SOL_TCP, TCP_REPAIR_OPTIONS, reinterpret_cast<char *>(sack), sizeof(sack)), 0);
	KT_EXPECT_EQ(u.tp()->peer_opts.sack_state & (TCP_SACK_OK | TCP_FACK_ENABLED), TCP_SACK_OK | TCP_FACK_ENABLED);
	t.sk()->state = TCP_CLOSE;
	u.sk()->state = TCP_CLOSE;
}

KTEST(tcp_sock, cookie_transactions_check_the_record_and_keep_constant_data)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	tcp_cookie_transactions ctd = {};
	// Captures the record by reference, so each call sends whatever the test has written into it
	// by then.
	auto set = [&](unsigned len) {
		return kernel_setsockopt(t.s, SOL_TCP, TCP_COOKIE_TRANSACTIONS, reinterpret_cast<char *>(&ctd), len);
	};
	KT_EXPECT_EQ(set(sizeof(ctd) - 1), -EINVAL);
	static const struct {
		u8 desired;
		u16 used, s_data;
		// Desired sizes that are odd (7, 9), above 16 (18) or below 8 (6) are refused. 537 bytes
		// of constant data is too many, and for the other limit 1220 still passes where 1221 does
		// not.
		int rc;
	} cases[] = {{7, 0, 0, -EINVAL}, {9, 0, 0, -EINVAL}, {18, 0, 0, -EINVAL}, {6, 0, 0, -EINVAL},
		     {0, 537, 0, -EINVAL}, {0, 0, 1221, -EINVAL}, {16, 0, 1220, 0}, {8, 0, 0, 0}};
	for (const auto &c : cases) {
		ctd.tcpct_cookie_desired = c.desired;
		ctd.tcpct_used = c.used;
		ctd.tcpct_s_data_desired = c.s_data;
		KT_EXPECT_EQ(set(sizeof(ctd)), c.rc);
	}
	ctd.tcpct_flags = TCP_COOKIE_IN_ALWAYS;
	ctd.tcpct_cookie_desired = 10;
	// The record still asks for no data of its own, from the table's last row. The three constant
	// bytes given here are what make s_data_desired 3 below.
	ctd.tcpct_used = 3;
	memcpy(ctd.tcpct_value, "abc", 3);
	KT_ASSERT_EQ(set(sizeof(ctd)), 0);
	tcp_cookie_values *cvp = t.tp()->cookie_values;
	KT_ASSERT_NOT_NULL(cvp);
	// One reference: the socket is the sole holder so far.
	KT_EXPECT_EQ(cvp->refcount, 1);
	KT_EXPECT_EQ(cvp->cookie_desired, 10);
	KT_EXPECT_EQ(cvp->s_data_desired, 3);
	KT_EXPECT_EQ(cvp->s_data_constant, 1);
	KT_EXPECT_EQ(memcmp(cvp->s_data_payload, "abc", 3), 0);

	tcp_cookie_transactions got;
	int len = sizeof(got) - 1;
	KT_EXPECT_EQ(kernel_getsockopt(t.s, SOL_TCP, TCP_COOKIE_TRANSACTIONS, reinterpret_cast<char *>(&got), &len),
		     -EINVAL);
	// More room than needed is no error; the length comes back as the record's own 544.
	len = 1000;
	KT_EXPECT_EQ(kernel_getsockopt(t.s, SOL_TCP, TCP_COOKIE_TRANSACTIONS, reinterpret_cast<char *>(&got), &len), 0);
	KT_EXPECT_EQ(len, 544);
	KT_EXPECT_EQ(got.tcpct_flags, TCP_COOKIE_IN_ALWAYS);
	KT_EXPECT_EQ(got.tcpct_cookie_desired, 10);
	KT_EXPECT_EQ(got.tcpct_s_data_desired, 3);

	ctd.tcpct_flags = TCP_COOKIE_OUT_NEVER;
	KT_EXPECT_EQ(set(sizeof(ctd)), 0);
	// Never sending cookies drops the stored values, constant data included, although the record
	// passed in still carries them.
	KT_EXPECT_NULL(t.tp()->cookie_values);
	len = 544;
	KT_EXPECT_EQ(kernel_getsockopt(t.s, SOL_TCP, TCP_COOKIE_TRANSACTIONS, reinterpret_cast<char *>(&got), &len), 0);
	KT_EXPECT_EQ(got.tcpct_flags, TCP_COOKIE_OUT_NEVER);
}

KTEST(tcp_sock, the_cookie_secret_holds_until_it_expires)
{
	inett::irqs_on on;
	u32 a[TCP_COOKIE_WORKSPACE_WORDS], b[TCP_COOKIE_WORKSPACE_WORDS], c[TCP_COOKIE_WORKSPACE_WORDS];
	// Starts the secrets over, so the result does not depend on calls made before this test.
	tcp_cookie_secrets_init();
	/* Due at once: the first call makes a secret, the next ones copy it. */
	KT_EXPECT_EQ(tcp_cookie_generator(a), 0);
	KT_EXPECT_EQ(tcp_cookie_generator(b), 0);
	KT_EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
	u32 zero[TCP_COOKIE_WORKSPACE_WORDS] = {};
	KT_EXPECT_NE(memcmp(a, zero, sizeof(a)), 0);
	/* The first secret lives a minute and at most 15 ticks more. */
	for (int i = 0; i < 6; i++)
		msleep(10000);
	// Together at least 60016 ticks, one more than the longest possible life of 60000 + 15.
	msleep(16);
	KT_EXPECT_EQ(tcp_cookie_generator(c), 0);
	KT_EXPECT_NE(memcmp(a, c, sizeof(a)), 0);
	// The new secret is kept and copied in its turn, not made afresh by each call.
	KT_EXPECT_EQ(tcp_cookie_generator(b), 0);
	KT_EXPECT_EQ(memcmp(b, c, sizeof(b)), 0);
}

/*
 * The first secret's life is a minute plus a jitter: the message word that
 * word 0 of the fresh area picks, mod 16. Not renewed the tick before that,
 * renewed on it.
 */
KTEST(tcp_sock, the_first_secret_expires_after_its_jitter_exactly)
{
	inett::irqs_on on;
	static u32 a[TCP_COOKIE_WORKSPACE_WORDS], b[TCP_COOKIE_WORKSPACE_WORDS];
	for (int trial = 0; trial < 2; trial++) {
		tcp_cookie_secrets_init();
		// Lifetimes count from the tick in which the secret is made. The assertion after the call
		// checks that the clock has not moved, or the due time worked out below would be off.
		u64 made = get_jiffies_64();
		KT_EXPECT_EQ(tcp_cookie_generator(a), 0);
		KT_ASSERT_EQ(get_jiffies_64(), made);
		// If a[0] % 16 is 5, the jitter is in the word 5 places after the digest; were that word
		// 35, it would be 35 % 16 = 3 and the secret due 60003 ticks after it was made.
		u64 due = made + 60000 + a[TCP_COOKIE_DIGEST_WORDS + a[0] % 16] % 16;
		// Sleeps 5 s at a time while more than 10 s are left, so that a long sleep does not run
		// past the due time. The last stretch is waited out by spinning.
		while (get_jiffies_64() + 10000 < due)
			msleep(5000);
		tickt::spin_until(due - 1);
		/* A late tick may carry the clock past the tick looked at. */
		if (get_jiffies_64() + 1 == due) {
			KT_EXPECT_EQ(tcp_cookie_generator(b), 0);
			KT_EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
		}
		tickt::spin_until(due);
		// Checked only if the clock is on the due tick itself; on a later one a new secret would
		// not prove the exact moment.
		if (get_jiffies_64() == due) {
			KT_EXPECT_EQ(tcp_cookie_generator(b), 0);
			KT_EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
		}
	}
}

/*
 * The size goal of a segmentation-offload route keeps to half the peer's
 * largest window once that window is 512 bytes; a smaller window is the
 * cutoff itself.
 */
KTEST(tcp_sock, the_size_goal_keeps_to_half_the_peer_window_from_512_bytes)
{
	static const struct {
		u32 max_wnd;
		// Goals are whole segments of 200 bytes: 511 allows 400, half of 512 is 256 and allows
		// 200, half of 1000 is 500 and allows 400. With no window known yet the offload size is
		// the bound: 65536 less the headers' room holds 327 segments, 65400 bytes.
		int goal;
	} cases[] = {{511, 400}, {512, 200}, {1000, 400}, {0, 65400}};
	for (const auto &c : cases) {
		tsock t;
		KT_ASSERT_NOT_NULL(t.s);
		::sock *sk = t.sk();
		tcp_sock *tp = t.tp();
		// Stands in for a route with TCP segmentation offload, without which the goal would not go
		// beyond one segment.
		sk->route_gso_type = SKB_GSO_TCPV4;
		sk->route_caps = (netdev_features_t)SKB_GSO_TCPV4 << NETIF_F_GSO_SHIFT;
		sk->gso_max_size = 65536;
		sk->gso_max_segs = 65535;
		tp->mss_cache = 200;
		tp->expected_hdr_len = 20;
		tp->peer_max_wnd = c.max_wnd;
		int goal = 0;
		KT_EXPECT_EQ(tcp_send_mss(sk, &goal, 0), 200u);
		KT_EXPECT_EQ(goal, c.goal);
		/* Urgent data goes a segment at a time. */
		KT_EXPECT_EQ(tcp_send_mss(sk, &goal, MSG_OOB), 200u);
		KT_EXPECT_EQ(goal, 200);
	}
}

KTEST(tcp_sock, shutdown_follows_the_close_state_table)
{
	static const struct {
		// Shutting the sending half moves on the states that still owe the peer a FIN. SYN_SENT
		// has no connection to finish and closes, and the last three have sent theirs already and
		// stay put.
		int from, to;
	} cases[] = {
		{TCP_ESTABLISHED, TCP_FIN_WAIT1}, {TCP_SYN_RECV, TCP_FIN_WAIT1}, {TCP_CLOSE_WAIT, TCP_LAST_ACK},
		{TCP_SYN_SENT, TCP_CLOSE},	  {TCP_FIN_WAIT2, TCP_FIN_WAIT2}, {TCP_LAST_ACK, TCP_LAST_ACK},
		{TCP_CLOSING, TCP_CLOSING},
	};
	for (const auto &c : cases) {
		tsock t;
		KT_ASSERT_NOT_NULL(t.s);
		t.sk()->state = (u8)c.from;
		tcp_shutdown(t.sk(), SEND_SHUTDOWN);
		KT_EXPECT_EQ(t.sk()->state, c.to);
		/* The receiving half alone changes nothing. */
		t.sk()->state = (u8)c.from;
		tcp_shutdown(t.sk(), RCV_SHUTDOWN);
		KT_EXPECT_EQ(t.sk()->state, c.from);
		t.sk()->state = TCP_CLOSE;
	}
}

KTEST(tcp_sock, disconnect_leaves_a_reusable_socket_and_skips_sequence_zero)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	tcp_sock *tp = t.tp();
	t.sk()->state = TCP_SYN_SENT;
	// The new number is write_seq plus the window plus 2. Here 4294966294 + 1000 + 2 wraps to
	// exactly 0, which is replaced by 1.
	tp->write_seq = 0xFFFFFFFF - 1000 - 1;
	tp->peer_max_wnd = 1000;
	tp->srtt = 80;
	tp->snd_cwnd = 50;
	tp->snd_ssthresh = 7;
	t.sk()->peer_port = 80;
	KT_EXPECT_EQ(tcp_disconnect(t.sk(), 0), 0);
	KT_EXPECT_EQ(t.sk()->state, TCP_CLOSE);
	KT_EXPECT_EQ(t.sk()->err, ECONNRESET);
	KT_EXPECT_EQ(tp->write_seq, 1u);
	KT_EXPECT_EQ(tp->srtt, 0u);
	// Not the 10 of a new socket: after a disconnect the window restarts at 2.
	KT_EXPECT_EQ(tp->snd_cwnd, 2u);
	KT_EXPECT_EQ(tp->snd_ssthresh, 0x7fffffffu);
	KT_EXPECT_EQ(t.sk()->peer_port, 0);
	/* Not a wrap: write_seq moves past the largest window. */
	tp->write_seq = 100;
	tp->peer_max_wnd = 1000;
	t.sk()->err = 0;
	KT_EXPECT_EQ(tcp_disconnect(t.sk(), 0), 0);
	// 100 + 1000 + 2.
	KT_EXPECT_EQ(tp->write_seq, 1102u);
	// The socket was closed already, so there was no connection attempt to report as reset.
	KT_EXPECT_EQ(t.sk()->err, 0);
}

KTEST(tcp_sock, the_fin_wait2_lifetime_is_at_least_three_and_a_half_rtos)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	saved<int> fin(&sysctl_tcp_fin_timeout);
	sysctl_tcp_fin_timeout = 60000;
	inet_csk(t.sk())->icsk_rto = 1000;
	KT_EXPECT_EQ(tcp_fin_time(t.sk()), 60000);
	t.tp()->linger2 = 5000;
	// The socket's own time replaces the tunable; 3.5 timeouts are 3500 here, which is less.
	KT_EXPECT_EQ(tcp_fin_time(t.sk()), 5000);
	inet_csk(t.sk())->icsk_rto = 2000;
	// 3.5 * 2000 = 7000 now exceeds the 5000 asked for.
	KT_EXPECT_EQ(tcp_fin_time(t.sk()), 7000);
}

KTEST(tcp_sock, orphans_and_memory_past_their_limits_are_refused)
{
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	// These come after the socket, so the real counts are back before it is released and its own
	// accounting runs.
	saved<int> orphans(&sysctl_tcp_max_orphans);
	saved<int> count(t.sk()->prot->orphan_count);
	saved<long> mem(t.sk()->prot->memory_allocated);
	sysctl_tcp_max_orphans = 100;
	*t.sk()->prot->orphan_count = 100;
	*t.sk()->prot->memory_allocated = 0;
	// Exactly at the limit is still allowed. The shift doubles the count, so with 1 the same 100
	// orphans weigh as 200.
	KT_EXPECT_FALSE(tcp_check_oom(t.sk(), 0));
	KT_EXPECT_TRUE(tcp_check_oom(t.sk(), 1));
	*t.sk()->prot->orphan_count = 101;
	// Marks the place in the log, so that an older message of the same text is not taken for this
	// one.
	u64 mark = ring_mark();
	KT_EXPECT_TRUE(tcp_check_oom(t.sk(), 0));
	size_t n;
	KT_EXPECT_NOT_NULL(strnstr(ring_text_since(mark, &n), "TCP: too many orphaned sockets\n", n));
	*t.sk()->prot->orphan_count = 0;
	*t.sk()->prot->memory_allocated = t.sk()->prot->sysctl_mem[2] + 1;
	// Memory is now one past the hard limit, yet a socket with up to 2048 bytes queued is spared;
	// one byte more and it is refused.
	t.sk()->wmem_queued = 2048;
	KT_EXPECT_FALSE(tcp_check_oom(t.sk(), 0));
	t.sk()->wmem_queued = 2049;
	KT_EXPECT_TRUE(tcp_check_oom(t.sk(), 0));
	t.sk()->wmem_queued = 0;
}

KTEST(tcp_sock, memory_pressure_is_entered_and_counted_once_and_offered_to_modules)
{
	saved<int> was(&tcp_memory_pressure);
	// A reference, so later reads see the live counter; before holds the old value.
	unsigned long &entered = init_net.ipv4.mib.ext[u8(ext_mib::TCPMemoryPressures)];
	// Starts without pressure, so the first call below is a real entry and the second finds the
	// flag set.
	tcp_memory_pressure = 0;
	unsigned long before = entered;
	tsock t;
	KT_ASSERT_NOT_NULL(t.s);
	tcp_enter_memory_pressure(t.sk());
	tcp_enter_memory_pressure(t.sk());
	KT_EXPECT_EQ(tcp_memory_pressure, 1);
	KT_EXPECT_EQ(entered, before + 1);

	static const offered_symbol calls[] = { OFFERED(tcp_memory_pressure) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(tcp_sock, memory_thresholds_follow_free_memory)
{
	long was[3];
	// Put back by hand at the end, because tcp_init_mem overwrites all three thresholds.
	memcpy(was, init_net.ipv4.sysctl_tcp_mem, sizeof(was));
	tcp_init_mem(&init_net);
	long pages = (long)max(nr_free_buffer_pages() / 8, 128ul);
	// The division comes before the multiplication, and the order matters: 130 pages give 130 / 4
	// * 3 = 96, not 97. At the floor of 128 pages the three thresholds are 96, 128 and 192.
	KT_EXPECT_EQ(init_net.ipv4.sysctl_tcp_mem[0], pages / 4 * 3);
	KT_EXPECT_EQ(init_net.ipv4.sysctl_tcp_mem[1], pages);
	KT_EXPECT_EQ(init_net.ipv4.sysctl_tcp_mem[2], pages / 4 * 3 * 2);
	memcpy(init_net.ipv4.sysctl_tcp_mem, was, sizeof(was));
}

KTEST(tcp_sock, start_up_sized_the_tables_and_the_limits_from_them)
{
	unsigned est = tcp_hashinfo.ehash_mask + 1;
	// The table is indexed with a mask, which works only for a power of two.
	KT_EXPECT_EQ(est & (est - 1), 0u);
	KT_EXPECT_EQ(tcp_hashinfo.bhash_size & (tcp_hashinfo.bhash_size - 1), 0u);
	KT_EXPECT_TRUE(tcp_hashinfo.bhash_size <= 65536);
	char line[96];
	snprintf(line, sizeof(line), "TCP: Hash tables configured (established %u bind %u)\n", est,
		 tcp_hashinfo.bhash_size);
	KT_EXPECT_TRUE(boot_logged(line));
	// Both limits grow with the table: 131072 buckets give 65536 time-wait sockets and a backlog
	// of 512. Below 32768 buckets the backlog stays at its floor of 128.
	KT_EXPECT_EQ(tcp_death_row.sysctl_max_tw_buckets, (int)(est / 2));
	KT_EXPECT_EQ(sysctl_max_syn_backlog, (int)max(128u, est / 256));
	KT_EXPECT_EQ(sysctl_tcp_wmem[0], 4096);
	KT_EXPECT_EQ(sysctl_tcp_wmem[1], 16384);
	// The maximum depends on the machine's memory, so a range is checked, not a number.
	KT_EXPECT_TRUE(sysctl_tcp_wmem[2] >= 65536 && sysctl_tcp_wmem[2] <= 4 * 1024 * 1024);
	KT_EXPECT_EQ(sysctl_tcp_rmem[1], 87380);
	KT_EXPECT_TRUE(sysctl_tcp_rmem[2] >= 87380 && sysctl_tcp_rmem[2] <= 6 * 1024 * 1024);
}

KTEST_AT(KT_STAGE_MOUNTS, tcp_sock, the_buffer_tunables_take_three_sizes_of_at_least_one)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	saved<int> w0(&sysctl_tcp_wmem[0]), w1(&sysctl_tcp_wmem[1]), w2(&sysctl_tcp_wmem[2]);
	char text[64], want[64];
	// The values are separated by tabs. The third is taken from the variable, since it differs
	// between machines.
	snprintf(want, sizeof(want), "4096\t87380\t%d\n", sysctl_tcp_rmem[2]);
	KT_ASSERT_TRUE(proct::read_file("/proc/sys/net/ipv4/tcp_rmem", text, sizeof(text)) > 0);
	KT_EXPECT_STREQ(text, want);
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/net/ipv4/tcp_wmem", "0 16384 65536\n"), (long)-EINVAL);
	KT_EXPECT_EQ(sysctl_tcp_wmem[1], w1.v);
	// A successful write returns the number of characters taken, 6 with the newline.
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/net/ipv4/tcp_wmem", "1 2 3\n"), 6l);
	KT_EXPECT_EQ(sysctl_tcp_wmem[0], 1);
	KT_EXPECT_EQ(sysctl_tcp_wmem[2], 3);
	static const struct {
		const char *name, *text;
	} cases[] = {{"tcp_reordering", "3\n"}, {"tcp_low_latency", "0\n"}, {"tcp_cookie_size", "0\n"}};
	for (const auto &c : cases) {
		char path[64];
		snprintf(path, sizeof(path), "/proc/sys/net/ipv4/%s", c.name);
		KT_ASSERT_TRUE(proct::read_file(path, text, sizeof(text)) > 0);
		KT_EXPECT_STREQ(text, c.text);
	}
	// Built from the variable, as this limit has no fixed value to compare with.
	snprintf(want, sizeof(want), "%d\n", sysctl_tcp_max_orphans);
	KT_ASSERT_TRUE(proct::read_file("/proc/sys/net/ipv4/tcp_max_orphans", text, sizeof(text)) > 0);
	KT_EXPECT_STREQ(text, want);
}
