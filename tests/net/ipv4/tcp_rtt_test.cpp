/* The RTT estimator and RTO, the initial window and receive MSS, buffer set-up, window growth and autotuning. */
#include <net/ip_fib.h>
#include <qarno/ktest.h>
#include "tests/ktest/exported.h"
#include "tests/net/ipv4/tcp_cong_fixture.h"

using congt::conn;

namespace {

conn c;

congt::route rt;

struct saved_sysctls {
	int scale = sysctl_tcp_adv_win_scale, rmem2 = sysctl_tcp_rmem[2];
	~saved_sysctls()
	{
		sysctl_tcp_adv_win_scale = scale;
		sysctl_tcp_rmem[2] = rmem2;
	}
};

} // namespace

KTEST(tcp_rtt, estimator_and_rto)
{
	struct {
		u32 first, second;
		u32 srtt, mdev, rttvar, rto;
	} cases[] = {
		{100, 0, 800, 200, 200, 300},      /* RFC 6298's first sample */
		{0, 0, 8, 2, 200, 201},            /* a zero sample counts as one tick */
		{10, 0, 80, 20, 200, 210},         /* the variance never starts below the minimum RTO */
		{100, 60, 760, 190, 200, 295},     /* a drop within the deviation */
		{100, 20, 720, 203, 203, 293},     /* a large drop: damped eight times more */
		{100, 300, 1000, 350, 350, 475},   /* a rise */
		{200000, 0, 1600000, 400000, 400000, 120000}, /* the cap */
	};
	for (auto &k : cases) {
		c.reset();
		tcp_valid_rtt_meas(c.sk, k.first);
		if (k.second)
			tcp_valid_rtt_meas(c.sk, k.second);
		KT_EXPECT_EQ(c.tp->srtt, k.srtt);
		KT_EXPECT_EQ(c.tp->rtt_mdev, k.mdev);
		KT_EXPECT_EQ(c.tp->rttvar, k.rttvar);
		KT_EXPECT_EQ(c.icsk->icsk_rto, k.rto);
	}
	/* A sample resets the backoff. */
	c.reset();
	c.icsk->icsk_backoff = 3;
	tcp_valid_rtt_meas(c.sk, 50);
	KT_EXPECT_EQ(c.icsk->icsk_backoff, 0);
}

/*
 * A peer's echoed time stamp ahead of the clock gives a sample past the
 * signed range: the estimator's steps used to overflow their signed word
 * there (the fuzzer's seeds 34 and 99 under the sanitizer); they wrap.
 */
KTEST(tcp_rtt, an_echo_from_the_future_wraps_the_estimate_without_overflow)
{
	c.reset();
	tcp_valid_rtt_meas(c.sk, 100);
	tcp_valid_rtt_meas(c.sk, 0x80000032u);
	KT_EXPECT_EQ(c.tp->srtt, 0x800002eeu);
	KT_EXPECT_EQ(c.tp->rtt_mdev, 0x80000064u);
	KT_EXPECT_EQ(c.tp->rttvar, 0x80000064u);
	KT_EXPECT_EQ(c.icsk->icsk_rto, 120000u);
	/* And back down. */
	tcp_valid_rtt_meas(c.sk, 100);
	KT_EXPECT_EQ(c.tp->srtt, 0x700002f5u);
}

KTEST(tcp_rtt, variance_decays_once_a_window_is_acknowledged)
{
	c.reset();
	tcp_valid_rtt_meas(c.sk, 100);
	c.tp->snd_nxt = 5000;
	/* A steady RTT: the deviation falls but the variance waits for the window's end. */
	tcp_valid_rtt_meas(c.sk, 100);
	KT_EXPECT_EQ(c.tp->rtt_mdev, 150u);
	KT_EXPECT_EQ(c.tp->rttvar, 200u);
	c.tp->snd_una = 1001;
	c.tp->rtt_mdev_max = 150;
	tcp_valid_rtt_meas(c.sk, 100);
	/* 200 - (200 - 150) / 4, then the next window starts at SND.NXT. */
	KT_EXPECT_EQ(c.tp->rttvar, 188u);
	KT_EXPECT_EQ(c.tp->rtt_window_end, 5000u);
	KT_EXPECT_EQ(c.tp->rtt_mdev_max, TCP_RTO_MIN);
}

KTEST(tcp_rtt, a_locked_route_minimum_rto_replaces_200)
{
	c.reset();
	c.sk->dst_cache = rt.with(RTAX_RTO_MIN, 50, true);
	tcp_valid_rtt_meas(c.sk, 10);
	KT_EXPECT_EQ(c.icsk->icsk_rto, 60u);
	/* Not locked: ignored. */
	c.reset();
	c.sk->dst_cache = rt.with(RTAX_RTO_MIN, 50, false);
	tcp_valid_rtt_meas(c.sk, 10);
	KT_EXPECT_EQ(c.icsk->icsk_rto, 210u);
}

KTEST(tcp_rtt, rtt_sample_sources)
{
	u64 saved = jiffies_64;
	c.reset();
	/* A time-stamp echo wins over the segment sample. */
	c.tp->peer_opts.saw_tstamp = 1;
	c.tp->peer_opts.peer_tsecr = (u32)jiffies - 40;
	tcp_ack_update_rtt(c.sk, 0, 7);
	KT_EXPECT_EQ(c.tp->srtt, 320u);
	/* Without one, a retransmitted segment gives no sample (Karn). */
	c.reset();
	tcp_ack_update_rtt(c.sk, FLAG_RETRANS_DATA_ACKED, 7);
	KT_EXPECT_EQ(c.tp->srtt, 0u);
	tcp_ack_update_rtt(c.sk, 0, -1);
	KT_EXPECT_EQ(c.tp->srtt, 0u);
	tcp_ack_update_rtt(c.sk, 0, 7);
	KT_EXPECT_EQ(c.tp->srtt, 56u);
	jiffies_64 = saved;
}

KTEST(tcp_rtt, initial_window_and_receive_mss)
{
	c.reset();
	KT_EXPECT_EQ(tcp_init_cwnd(c.tp, nullptr), 10u);
	KT_EXPECT_EQ(tcp_init_cwnd(c.tp, rt.with(RTAX_INITCWND, 0, false)), 10u);
	KT_EXPECT_EQ(tcp_init_cwnd(c.tp, rt.with(RTAX_INITCWND, 4, false)), 4u);
	c.tp->cwnd_clamp = 3;
	KT_EXPECT_EQ(tcp_init_cwnd(c.tp, rt.with(RTAX_INITCWND, 4, false)), 3u);

	struct {
		u32 mss_cache, our_mss, rcv_wnd;
		u16 rcv_mss;
	} cases[] = {
		{1460, 1460, 65535, 536}, {300, 1460, 65535, 300}, {1460, 200, 65535, 200},
		{1460, 1460, 400, 200},   {1460, 1460, 100, 88},   {40, 1460, 65535, 88},
	};
	for (auto &k : cases) {
		c.reset();
		c.tp->mss_cache = k.mss_cache;
		c.tp->our_mss = (u16)k.our_mss;
		c.tp->rcv_wnd = k.rcv_wnd;
		tcp_initialize_rcv_mss(c.sk);
		KT_EXPECT_EQ(c.icsk->icsk_ack.rcv_mss, k.rcv_mss);
	}
	/* A module's own TCP variant measures and sizes through these. */
	static const offered_symbol calls[] = {OFFERED(tcp_valid_rtt_meas), OFFERED(tcp_initialize_rcv_mss)};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(tcp_rtt, buffer_space_at_establishment)
{
	saved_sysctls keep;
	sysctl_tcp_rmem[2] = 4 << 20;
	struct {
		u16 mss;
		int rcvbuf;
		u32 clamp;
	} cases[] = {
		/* 10 segments of 1460 + 656 = 2116, raised in 128-byte steps to a window of 1460: 3012. */
		{1460, 10 * 3012, 15060 - 1460},
		/* MSS 9000: max(14600 / 9000, 2) segments of 9656 raised to 18104; two segments kept. */
		{9000, 2 * 18104, 18000},
		{536, 10 * 1192, 5960 - 536},
	};
	for (auto &k : cases) {
		c.reset();
		c.tp->our_mss = k.mss;
		c.tp->peer_opts.peer_mss_clamp = k.mss;
		c.tp->rcv_wnd = 14600;
		c.tp->rcv_win_max = 0xffffffff;
		c.tp->rcv_win_limit = 0xffffffff;
		c.sk->rcvbuf = 1000;
		c.sk->sndbuf = 1000;
		tcp_init_buffer_space(c.sk);
		KT_EXPECT_EQ(c.sk->rcvbuf, k.rcvbuf);
		KT_EXPECT_EQ(c.sk->sndbuf, (k.mss + TCP_SKB_MEM_OVERHEAD) * 10);
		KT_EXPECT_EQ(c.tp->rcv_space.space, 14600u);
		/* The clamp: the buffer's window less one segment kept for the application. */
		KT_EXPECT_EQ(c.tp->rcv_win_max, k.clamp);
		KT_EXPECT_EQ(c.tp->rcv_win_limit, c.tp->rcv_win_max);
	}
	/* A tcp_app_win beyond the word reserves nothing of the window, rather than what a wrapped shift gives. */
	int app_win = sysctl_tcp_app_win;
	sysctl_tcp_app_win = 40;
	c.reset();
	c.tp->our_mss = 1460;
	c.tp->rcv_win_max = 0xffffffff;
	c.sk->rcvbuf = 1000000;
	tcp_init_buffer_space(c.sk);
	KT_EXPECT_EQ(c.tp->rcv_win_max, 500000u - 1460u);
	sysctl_tcp_app_win = app_win;
	/* Buffers the user set stay. */
	c.reset();
	c.sk->userlocks = SOCK_RCVBUF_LOCK | SOCK_SNDBUF_LOCK;
	c.sk->rcvbuf = c.sk->sndbuf = 1000;
	tcp_init_buffer_space(c.sk);
	KT_EXPECT_EQ(c.sk->rcvbuf, 1000);
	KT_EXPECT_EQ(c.sk->sndbuf, 1000);
}

KTEST(tcp_rtt, negative_window_scales_end_at_the_largest_buffer)
{
	saved_sysctls keep;
	sysctl_tcp_rmem[2] = 4 << 20;
	/* Scales whose segment memory passes 2^31 before its window covers one MSS. */
	struct {
		int scale;
		u16 mss;
	} cases[] = {{-21, 1460}, {-15, 65483}, {-31, 1460}, {-31, 65535}, {-14, 1460}};
	for (auto &k : cases) {
		sysctl_tcp_adv_win_scale = k.scale;
		c.reset();
		c.tp->our_mss = k.mss;
		c.sk->rcvbuf = 1000;
		tcp_init_buffer_space(c.sk);
		KT_EXPECT_EQ(c.sk->rcvbuf, sysctl_tcp_rmem[2]);
	}
	/* Where it fits, a negative scale needs mss << -scale of memory a segment. */
	sysctl_tcp_adv_win_scale = -2;
	c.reset();
	c.tp->our_mss = 1000;
	c.sk->rcvbuf = 1000;
	tcp_init_buffer_space(c.sk);
	KT_EXPECT_EQ(c.sk->rcvbuf, 10 * (1656 + 19 * 128));
}

KTEST(tcp_rtt, autotuning_follows_what_the_reader_takes)
{
	saved_sysctls keep;
	sysctl_tcp_rmem[2] = 100000;
	u64 saved = jiffies_64;
	c.reset();
	c.tp->our_mss = 1460;
	c.sk->rcvbuf = 20000;
	c.tp->rcv_space.space = 14600;
	c.tp->rcv_rtt.rtt = 8 * 50;
	tcp_rcv_space_adjust(c.sk); /* starts a measurement */
	KT_EXPECT_EQ(c.tp->rcv_space.time, (u32)jiffies);
	c.tp->read_seq += 40000;
	jiffies_64 = jiffies_64 + 49;
	tcp_rcv_space_adjust(c.sk); /* within one RTT: nothing */
	KT_EXPECT_EQ(c.sk->rcvbuf, 20000);
	jiffies_64 = jiffies_64 + 1;
	tcp_rcv_space_adjust(c.sk);
	KT_EXPECT_EQ(c.tp->rcv_space.space, 80000u);
	/* 80000 / 1460 = 54 segments of 3012, capped at the largest buffer. */
	KT_EXPECT_EQ(c.sk->rcvbuf, 100000);
	KT_EXPECT_EQ(c.tp->rcv_win_max, 80000u);
	/* A buffer the user set is left alone. */
	c.sk->userlocks = SOCK_RCVBUF_LOCK;
	c.sk->rcvbuf = 20000;
	c.tp->read_seq += 200000;
	jiffies_64 = jiffies_64 + 100;
	tcp_rcv_space_adjust(c.sk);
	KT_EXPECT_EQ(c.sk->rcvbuf, 20000);
	jiffies_64 = saved;
}

KTEST(tcp_rtt, receiver_rtt)
{
	u64 saved = jiffies_64;
	c.reset();
	c.tp->rcv_nxt = 100;
	c.tp->rcv_wnd = 1000;
	tcp_rcv_rtt_measure(c.tp);
	KT_EXPECT_EQ(c.tp->rcv_rtt.seq, 1100u);
	jiffies_64 = jiffies_64 + 30;
	c.tp->rcv_nxt = 1000; /* the mark not reached */
	tcp_rcv_rtt_measure(c.tp);
	KT_EXPECT_EQ(c.tp->rcv_rtt.rtt, 0u);
	c.tp->rcv_nxt = 1100;
	tcp_rcv_rtt_measure(c.tp);
	KT_EXPECT_EQ(c.tp->rcv_rtt.rtt, 240u);
	/* Without time stamps the estimate only falls. */
	jiffies_64 = jiffies_64 + 50;
	c.tp->rcv_nxt = 2100;
	tcp_rcv_rtt_measure(c.tp);
	KT_EXPECT_EQ(c.tp->rcv_rtt.rtt, 240u);
	jiffies_64 = jiffies_64 + 10;
	c.tp->rcv_nxt = 3100;
	tcp_rcv_rtt_measure(c.tp);
	KT_EXPECT_EQ(c.tp->rcv_rtt.rtt, 80u);
	jiffies_64 = saved;
}

KTEST(tcp_rtt, application_limited_window_shrinks_halfway)
{
	static socket so;
	c.reset();
	c.sk->socket = &so;
	c.tp->snd_cwnd = 40;
	c.tp->snd_ssthresh = 20;
	c.tp->cwnd_used = 16;
	tcp_cwnd_application_limited(c.sk);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 28u);
	KT_EXPECT_EQ(c.tp->snd_ssthresh, 30u);
	KT_EXPECT_EQ(c.tp->cwnd_used, 0u);
	/* Never below the initial window's worth. */
	c.tp->snd_cwnd = 12;
	tcp_cwnd_application_limited(c.sk);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 11u);
	/* A writer waiting for space is not application-limited. */
	so.flags = 1ul << SOCKETF_NOSPACE;
	c.tp->snd_cwnd = 40;
	tcp_cwnd_application_limited(c.sk);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 40u);
	so.flags = 0;
}

KTEST(tcp_rtt, offered_window_grows_with_what_segments_earn)
{
	saved_sysctls keep;
	sysctl_tcp_rmem[2] = 4 << 20;
	static skbuff skb;
	struct {
		unsigned len, true_size;
		u32 limit, max;
		bool pressure;
		u32 limit_after;
	} cases[] = {
		/* Little overhead: two full segments more. */
		{1460, 2000, 10000, 60000, false, 10000 + 2 * 1460},
		/* Much overhead for a small segment: two receive MSS estimates. */
		{300, 8000, 10000, 60000, false, 10000 + 2 * 536},
		/* Never past the clamp. */
		{1460, 2000, 59000, 60000, false, 60000},
		{1460, 2000, 60000, 60000, false, 60000},
		/* Not under memory pressure. */
		{1460, 2000, 10000, 60000, true, 10000},
	};
	for (auto &k : cases) {
		c.reset();
		int pressure = k.pressure;
		c.prot.memory_pressure = &pressure;
		c.sk->rcvbuf = 200000;
		c.icsk->icsk_ack.rcv_mss = 536;
		c.tp->rcv_win_limit = k.limit;
		c.tp->rcv_win_max = k.max;
		skb.len = k.len;
		skb.mem_charge = k.true_size;
		tcp_grow_window(c.sk, &skb);
		KT_EXPECT_EQ(c.tp->rcv_win_limit, k.limit_after);
		KT_EXPECT_EQ(c.icsk->icsk_ack.quick, k.limit_after != k.limit ? 1 : 0);
		c.prot.memory_pressure = nullptr;
	}
}

namespace {
int write_space_calls;
void count_write_space(sock *) { write_space_calls++; }
} // namespace

KTEST(tcp_rtt, send_buffer_grows_when_a_writer_waits)
{
	static socket so;
	struct {
		bool shrunk, writer_waits, locked;
		u32 unacked;
		int sndbuf_after, calls;
	} cases[] = {
		/* 2 x 10 segments of 1460 + 656. */
		{true, true, false, 0, 2 * 10 * 2116, 1},
		{true, true, true, 0, 16384, 1},     /* SO_SNDBUF holds it; the writer is still woken */
		{true, true, false, 10, 16384, 1},   /* the window is full: no growth */
		{true, false, false, 0, 16384, 0},   /* nobody waits */
		{false, true, false, 0, 16384, 0},   /* nothing was freed */
	};
	for (auto &k : cases) {
		c.reset();
		c.sk->socket = &so;
		so.flags = k.writer_waits ? 1ul << SOCKETF_NOSPACE : 0;
		c.sk->write_space = count_write_space;
		c.sk->sndbuf = 16384;
		c.tp->peer_opts.peer_mss_clamp = 1460;
		c.tp->unacked_pkts = k.unacked;
		if (k.locked)
			c.sk->userlocks = SOCK_SNDBUF_LOCK;
		if (k.shrunk)
			sock_set_flag(c.sk, SKF_QUEUE_SHRUNK);
		write_space_calls = 0;
		tcp_check_space(c.sk);
		KT_EXPECT_EQ(c.sk->sndbuf, k.sndbuf_after);
		KT_EXPECT_EQ(write_space_calls, k.calls);
		KT_EXPECT_FALSE(sock_flag(c.sk, SKF_QUEUE_SHRUNK));
	}
	so.flags = 0;
}
