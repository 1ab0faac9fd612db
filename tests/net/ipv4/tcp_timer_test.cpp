/*
 * TCP's timers: how long retransmissions may go on (in time, from the
 * retry counts), the back-off up to its cap and the failure at the
 * limit, the delayed-ACK timeout's growth, keepalive probing, and work
 * deferred while a task holds the socket.
 */
#include <net/tcp.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/net/ipv4/tcp_output_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace tcpot;

namespace {

unsigned long ext(ext_mib m) { return init_net.ipv4.mib.ext[u8(m)]; }

/* A connection with one segment sent and never acknowledged. */
skbuff *one_out(conn &c)
{
	skbuff *skb = c.queue(1000);
	tcp_write_xmit(c.sk, c.tp->mss_cache, TCP_NAGLE_OFF, 0, GFP_KERNEL);
	c.drain();
	return skb;
}

} // namespace

KTEST(tcp_timer, retries_become_time_doubling_from_the_base_up_to_the_cap)
{
	static const struct {
		unsigned boundary;
		bool syn;
		u32 ms;
	} cases[] = {
		{3, false, 3000},
		{4, false, 6200},
		{8, false, 102200},
		{9, false, 204600},
		{15, false, 924600},
		{6, true, 127000},
		{7, true, 247000},
	};
	for (const auto &k : cases) {
		conn c;
		one_out(c);
		inet_csk(c.sk)->icsk_retransmits = 1;
		c.tp->first_rexmit_time = tcp_time_stamp() - (k.ms - 1);
		KT_EXPECT_FALSE(retransmits_timed_out(c.sk, k.boundary, 0, k.syn));
		c.tp->first_rexmit_time = tcp_time_stamp() - k.ms;
		KT_EXPECT_TRUE(retransmits_timed_out(c.sk, k.boundary, 0, k.syn));
	}
}

KTEST(tcp_timer, a_huge_retry_count_never_wraps_into_a_short_time)
{
	conn c;
	one_out(c);
	inet_csk(c.sk)->icsk_retransmits = 1;
	/* 40000 retries are far more than 32 bits of milliseconds. */
	c.tp->first_rexmit_time = tcp_time_stamp() - 0x7fffffff;
	KT_EXPECT_FALSE(retransmits_timed_out(c.sk, 40000, 0, false));
	/* None yet in this series: never timed out. */
	inet_csk(c.sk)->icsk_retransmits = 0;
	KT_EXPECT_FALSE(retransmits_timed_out(c.sk, 0, 0, false));
	/* A user timeout replaces the computed time. */
	inet_csk(c.sk)->icsk_retransmits = 1;
	c.tp->first_rexmit_time = tcp_time_stamp() - 5000;
	KT_EXPECT_TRUE(retransmits_timed_out(c.sk, 15, 5000, false));
	KT_EXPECT_FALSE(retransmits_timed_out(c.sk, 15, 5001, false));
}

KTEST(tcp_timer, the_rto_doubles_to_its_cap_and_the_limit_ends_the_connection)
{
	conn c;
	skbuff *skb = one_out(c);
	inet_connection_sock *icsk = inet_csk(c.sk);
	unsigned long timeouts = ext(ext_mib::TCPTimeouts), aborts = ext(ext_mib::TCPAbortOnTimeout);
	static const u32 rto[] = {2000, 4000, 8000, 16000, 32000, 64000, 120000, 120000};
	for (u32 want : rto) {
		tcp_retransmit_timer(c.sk);
		KT_EXPECT_EQ(icsk->icsk_rto, want);
		KT_EXPECT_EQ(icsk->icsk_pending, ICSK_TIME_RETRANS);
		KT_EXPECT_EQ(icsk->icsk_timeout, jiffies + want);
		skbuff *seg = c.take();
		KT_ASSERT_NOT_NULL(seg);
		KT_EXPECT_EQ(decode(seg).seq, ISS);
		kfree_skb(seg);
	}
	KT_EXPECT_EQ(icsk->icsk_retransmits, 8);
	KT_EXPECT_EQ(icsk->icsk_backoff, 8);
	/* Only the first of a series is counted as a timeout. */
	KT_EXPECT_EQ(ext(ext_mib::TCPTimeouts), timeouts + 1);

	/* 924600 ms after the first retransmission the 15 retries are spent. */
	c.tp->first_rexmit_time = tcp_time_stamp() - 924600;
	tcp_retransmit_timer(c.sk);
	KT_EXPECT_EQ(c.sk->err, ETIMEDOUT);
	KT_EXPECT_EQ(c.sk->state, TCP_CLOSE);
	KT_EXPECT_EQ(ext(ext_mib::TCPAbortOnTimeout), aborts + 1);
	KT_EXPECT_EQ(c.count(), 0);
	(void)skb;
}

KTEST(tcp_timer, local_congestion_retries_soon_without_backing_off)
{
	conn c;
	one_out(c);
	inet_connection_sock *icsk = inet_csk(c.sk);
	xmit_result = NET_XMIT_DROP;
	tcp_retransmit_timer(c.sk);
	xmit_result = 0;
	KT_EXPECT_EQ(icsk->icsk_backoff, 0);
	KT_EXPECT_EQ(icsk->icsk_retransmits, 1);
	KT_EXPECT_EQ(icsk->icsk_rto, 1000u);
	KT_EXPECT_EQ(icsk->icsk_timeout, jiffies + TCP_RESOURCE_PROBE_INTERVAL);
}

KTEST(tcp_timer, a_thin_stream_keeps_its_rto_for_six_retransmissions)
{
	conn c;
	one_out(c);
	inet_connection_sock *icsk = inet_csk(c.sk);
	c.tp->thin_lto = 1;
	c.tp->snd_ssthresh = 10; /* past the initial slow start */
	c.tp->srtt = 8 * 300;
	c.tp->rttvar = 200;
	for (int i = 1; i <= 8; i++) {
		tcp_retransmit_timer(c.sk);
		c.drain();
		KT_EXPECT_EQ(icsk->icsk_rto, i <= 6 ? 500u : 500u << (i - 6));
	}
}

KTEST(tcp_timer, the_delayed_ack_timeout_grows_outside_interactive_mode)
{
	static const struct {
		u8 pingpong;
		u32 ato, rto, want_ato;
	} cases[] = {
		{0, 40, 1000, 80},
		{0, 800, 1000, 1000},
		{1, 200, 1000, 40},
	};
	for (const auto &k : cases) {
		conn c;
		inet_connection_sock *icsk = inet_csk(c.sk);
		icsk->icsk_ack.pingpong = k.pingpong;
		icsk->icsk_ack.ato = k.ato;
		icsk->icsk_rto = k.rto;
		icsk->icsk_ack.pending = ICSK_ACK_SCHED | ICSK_ACK_TIMER;
		icsk->icsk_ack.timeout = jiffies;
		unsigned long acks = ext(ext_mib::DelayedACKs);
		tcp_delack_timer_handler(c.sk);
		KT_EXPECT_EQ(icsk->icsk_ack.ato, k.want_ato);
		KT_EXPECT_EQ(icsk->icsk_ack.pingpong, 0);
		KT_EXPECT_EQ(ext(ext_mib::DelayedACKs), acks + 1);
		KT_EXPECT_FALSE(icsk->icsk_ack.pending & ICSK_ACK_TIMER);
	}
	/* Not yet due: armed again for when it is, nothing sent. */
	conn c;
	inet_connection_sock *icsk = inet_csk(c.sk);
	icsk->icsk_ack.pending = ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	icsk->icsk_ack.timeout = jiffies + 30;
	unsigned long acks = ext(ext_mib::DelayedACKs);
	tcp_delack_timer_handler(c.sk);
	KT_EXPECT_EQ(ext(ext_mib::DelayedACKs), acks);
	KT_EXPECT_TRUE(icsk->icsk_ack.pending & ICSK_ACK_TIMER);
	KT_EXPECT_TRUE(timer_pending(&icsk->icsk_delack_timer));
}

KTEST(tcp_timer, the_delayed_ack_timer_returns_memory_only_above_one_page)
{
	/* Forward-allocated bytes before the timer, after it, and the pages it gave back to the pool. */
	static const struct {
		int before, after;
		long returned;
	} cases[] = {{4096, 4096, 0}, {4097, 1, 1}, {8192, 0, 2}};
	for (const auto &k : cases) {
		conn c;
		/* A pool holding just the pages charged to the socket. */
		long pool = k.before / 4096;
		int kept = c.sk->forward_alloc;
		c.prot.memory_allocated = &pool;
		c.sk->forward_alloc = k.before;
		tcp_delack_timer_handler(c.sk);
		KT_EXPECT_EQ(c.sk->forward_alloc, k.after);
		KT_EXPECT_EQ(k.before / 4096 - pool, k.returned);
		c.prot.memory_allocated = nullptr;
		c.sk->forward_alloc = kept;
	}
}

KTEST(tcp_timer, keepalive_probes_after_the_idle_time_and_resets_after_the_last)
{
	kt_irqs_on irqs;
	conn c;
	sock *sk = c.sk;
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_set_keepalive(sk, 1);
	sock_set_flag(sk, SKF_KEEPOPEN);
	/* Timers this long may fire up to 1/256 of their span late. */
	KT_EXPECT_GE(sk->timer.expires, jiffies + 7200u * 1000);
	KT_EXPECT_LE(sk->timer.expires, jiffies + 7200u * 1000 + 7200u * 1000 / 256);

	/* Quiet for the whole idle time: a probe, and the interval until the next look. */
	icsk->icsk_ack.lrcvtime = tcp_time_stamp() - 7200 * 1000;
	c.tp->last_ack_time = tcp_time_stamp() - 7200 * 1000;
	mod_timer(&sk->timer, jiffies);
	pass(2);
	KT_EXPECT_EQ(icsk->icsk_probes_out, 1);
	KT_EXPECT_GE(sk->timer.expires, jiffies + 75u * 1000 - 5);

	/* Heard from 100 s ago: the next look waits out the rest of the idle time. */
	icsk->icsk_probes_out = 0;
	c.tp->last_ack_time = tcp_time_stamp() - 100 * 1000;
	mod_timer(&sk->timer, jiffies);
	pass(2);
	KT_EXPECT_EQ(icsk->icsk_probes_out, 0);
	KT_EXPECT_GE(sk->timer.expires, jiffies + 7100u * 1000 - 5);

	/* Nine unanswered probes: the connection is reset and fails. */
	icsk->icsk_probes_out = 9;
	c.tp->last_ack_time = tcp_time_stamp() - 8000 * 1000;
	unsigned long aborts = ext(ext_mib::TCPAbortOnTimeout);
	mod_timer(&sk->timer, jiffies);
	pass(2);
	KT_EXPECT_EQ(sk->err, ETIMEDOUT);
	KT_EXPECT_EQ(sk->state, TCP_CLOSE);
	KT_EXPECT_EQ(ext(ext_mib::TCPAbortOnTimeout), aborts + 1);

	/* Turning it off deletes the timer. */
	conn d;
	tcp_set_keepalive(d.sk, 1);
	sock_set_flag(d.sk, SKF_KEEPOPEN);
	tcp_set_keepalive(d.sk, 0);
	KT_EXPECT_FALSE(timer_pending(&d.sk->timer));
}

KTEST(tcp_timer, a_timer_that_finds_the_socket_owned_runs_at_release)
{
	kt_irqs_on irqs;
	conn c;
	one_out(c);
	inet_connection_sock *icsk = inet_csk(c.sk);
	inet_csk_reset_xmit_timer(c.sk, ICSK_TIME_RETRANS, 5, TCP_RTO_MAX);
	lock_sock(c.sk);
	pass(10);
	KT_EXPECT_EQ(c.count(), 0);
	KT_EXPECT_TRUE(test_bit(TCP_WRITE_TIMER_DEFERRED, &c.tp->tsq_flags));
	release_sock(c.sk);
	KT_EXPECT_EQ(c.count(), 1);
	KT_EXPECT_EQ(icsk->icsk_retransmits, 1);
	KT_EXPECT_FALSE(test_bit(TCP_WRITE_TIMER_DEFERRED, &c.tp->tsq_flags));
}

KTEST(tcp_timer, the_probe_count_resets_while_segments_are_out)
{
	conn c;
	one_out(c);
	inet_connection_sock *icsk = inet_csk(c.sk);
	icsk->icsk_probes_out = 3;
	icsk->icsk_pending = ICSK_TIME_PROBE0;
	icsk->icsk_timeout = jiffies;
	tcp_write_timer_handler(c.sk);
	KT_EXPECT_EQ(icsk->icsk_probes_out, 0);
	KT_EXPECT_EQ(icsk->icsk_pending, 0);
	KT_EXPECT_EQ(c.count(), 0);
}

KTEST(tcp_timer, an_orphan_gets_the_orphan_retry_limit)
{
	/* Orphan retries tunable, RTO, soft error; the time the retries last. */
	static const struct {
		int sysctl;
		u32 rto;
		int soft;
		u32 ms;
	} cases[] = {
		{0, 1000, 0, 102200},	  /* alive: 8 retries */
		{0, TCP_RTO_MAX, 0, 200}, /* backed off to the cap: none */
		{3, TCP_RTO_MAX, EHOSTUNREACH, 200},
		{3, 1000, EHOSTUNREACH, 3000},
	};
	int was = sysctl_tcp_orphan_retries;
	for (const auto &k : cases) {
		for (int ends = 0; ends < 2; ends++) {
			u32 ago = k.ms - 1 + (u32)ends;
			/* Enough of a protocol for the socket to be destroyed; one reference outlives it. */
			int orphans = 1;
			long pool = 0, mem[3] = {1 << 20, 1 << 20, 1 << 20};
			conn c;
			c.prot.orphan_count = &orphans;
			c.prot.memory_allocated = &pool;
			c.prot.sysctl_mem = mem;
			c.prot.destroy = tcp_write_queue_purge;
			/* Charged as the socket calls would, so that destruction finds the books even. */
			sk_mem_charge(c.sk, (int)one_out(c)->mem_charge);
			c.sk->local_port = 0;
			sock_set_flag(c.sk, SKF_DEAD);
			sock_hold(c.sk);
			sysctl_tcp_orphan_retries = k.sysctl;
			inet_connection_sock *icsk = inet_csk(c.sk);
			icsk->icsk_rto = k.rto;
			icsk->icsk_retransmits = 1;
			c.sk->err_soft = k.soft;
			c.tp->first_rexmit_time = tcp_time_stamp() - ago;
			unsigned long aborts = ext(ext_mib::TCPAbortOnTimeout);
			tcp_retransmit_timer(c.sk);
			KT_EXPECT_EQ(c.sk->state, ends ? TCP_CLOSE : TCP_ESTABLISHED);
			KT_EXPECT_EQ(c.sk->err, ends ? k.soft ? k.soft : ETIMEDOUT : 0);
			KT_EXPECT_EQ(ext(ext_mib::TCPAbortOnTimeout), aborts + (ends ? 1 : 0));
			KT_EXPECT_EQ(icsk->icsk_retransmits, ends ? 1 : 2);
		}
	}
	sysctl_tcp_orphan_retries = was;
}

KTEST(tcp_timer, a_shrunk_window_resends_the_head_without_backing_off_until_acks_stop)
{
	conn c;
	one_out(c);
	inet_connection_sock *icsk = inet_csk(c.sk);
	c.tp->snd_wnd = 0;
	c.tp->last_ack_time = tcp_time_stamp() - TCP_RTO_MAX;
	tcp_retransmit_timer(c.sk);
	skbuff *seg = c.take();
	KT_ASSERT_NOT_NULL(seg);
	KT_EXPECT_EQ(decode(seg).seq, ISS);
	kfree_skb(seg);
	KT_EXPECT_EQ(icsk->icsk_backoff, 0);
	KT_EXPECT_EQ(icsk->icsk_retransmits, 0);
	KT_EXPECT_EQ(icsk->icsk_ca_state, TCP_RS_LOSS);
	KT_EXPECT_EQ(icsk->icsk_rto, 2000u);
	KT_EXPECT_EQ(icsk->icsk_pending, ICSK_TIME_RETRANS);

	/* No ACK for longer than the largest RTO: the connection fails. */
	c.tp->last_ack_time = tcp_time_stamp() - TCP_RTO_MAX - 1;
	tcp_retransmit_timer(c.sk);
	KT_EXPECT_EQ(c.sk->err, ETIMEDOUT);
	KT_EXPECT_EQ(c.sk->state, TCP_CLOSE);
	KT_EXPECT_EQ(c.count(), 0);
}
