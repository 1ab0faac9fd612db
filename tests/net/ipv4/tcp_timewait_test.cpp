/*
 * TIME-WAIT socks (hosted only, on the virtual clock): a closed
 * connection's four-tuple stays taken for a minute, late segments get the
 * answers TIME-WAIT and FIN-WAIT-2 give, death row overflows into a plain
 * close, and a connect takes a four-tuple over only when time stamps and
 * "tcp_tw_reuse" allow it.
 */
#include "tests/net/ipv4/tcp_conn_fixture.h"

#include <net/dst.h>

#include <qarno/time.h>
#include "sim/timers.h" /* hosted only: a minute of guest time is a minute on the emulator */
#include "tests/kernel/time/tick_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace connt;

namespace {

constexpr u32 RCV_NXT = 5000, SND_NXT = 9000;

unsigned long ext(ext_mib f) { return init_net.ipv4.mib.ext[u8(f)]; }

/* A connection 10.0.0.1:port <-> 10.0.0.2:80 in ESTABLISHED with known sequence state; port 0: connect's choice. */
sock *connection(rig &r, u16 port)
{
	sock *sk = r.make();
	if ((port && r.bind(sk, "10.0.0.1", port)) || r.connect(sk, "10.0.0.1", "10.0.0.2", 80))
		return nullptr;
	sk->state = TCP_ESTABLISHED;
	tcp_sock *tp = tcp_sk(sk);
	tp->rcv_nxt = RCV_NXT;
	tp->snd_nxt = SND_NXT;
	tp->adv_wnd_seq = RCV_NXT;
	tp->rcv_wnd = 20000;
	return sk;
}

/* The TIME-WAIT sock a lookup finds for the connection's tuple, with the lookup's reference; or null. */
inet_timewait_sock *lookup_tw(u16 port)
{
	sock *sk = __inet_lookup_established(&init_net, &tcp_hashinfo, ip("10.0.0.2"), htons(80), ip("10.0.0.1"), port, 0);
	if (!sk)
		return nullptr;
	if (sk->state != TCP_TIME_WAIT) {
		sock_put(sk);
		return nullptr;
	}
	return inet_twsk(sk);
}

bool alive(u16 port)
{
	inet_timewait_sock *tw = lookup_tw(port);
	if (tw)
		inet_twsk_put(tw);
	return tw;
}

/* Closes the connection into substate state; the full sock is gone from the tables after. */
inet_timewait_sock *close_into(rig &r, u16 port, int state, int timeo)
{
	sock *sk = connection(r, port);
	if (!sk)
		return nullptr;
	tcp_time_wait(sk, state, timeo);
	inet_timewait_sock *tw = lookup_tw(port);
	if (tw)
		inet_twsk_put(tw);
	return tw;
}

void kill(u16 port)
{
	if (inet_timewait_sock *tw = lookup_tw(port)) {
		inet_twsk_deschedule(tw, &tcp_death_row);
		inet_twsk_put(tw);
	}
}

struct segment {
	u8 flags;
	u32 seq;
	u32 len;
};

/*
 * Hands the TIME-WAIT sock one segment as the receive path would, holding a
 * lookup's reference; with tsval, the segment carries a time stamp option.
 */
tcp_tw_status deliver(inet_timewait_sock *tw, const segment &s, u32 *isn = nullptr, const u32 *tsval = nullptr)
{
	skbuff *skb = alloc_skb(64, GFP_KERNEL);
	skb_reset_transport_header(skb);
	unsigned hlen = tsval ? 32 : 20;
	auto *th = reinterpret_cast<tcphdr *>(skb_put(skb, hlen));
	memset(th, 0, hlen);
	th->doff = (u16)(hlen / 4);
	tcp_flag_byte(th) = s.flags;
	if (tsval) {
		u8 *o = reinterpret_cast<u8 *>(th + 1);
		o[0] = o[1] = TCPOPT_NOP;
		o[2] = TCPOPT_TIMESTAMP;
		o[3] = TCPOLEN_TIMESTAMP;
		__be32 v = htonl(*tsval);
		memcpy(o + 4, &v, 4);
	}
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	cb->seq = s.seq;
	cb->seg_end = s.seq + s.len + !!(s.flags & TCPHDR_SYN) + !!(s.flags & TCPHDR_FIN);
	sock_hold(tw_to_sk(tw));
	tcp_tw_status st = tcp_timewait_state_process(tw, skb, th);
	if (isn)
		*isn = tcp_tw_isn(skb);
	/* The caller sends the ACK or finds a listener, then drops its reference. */
	if (st == TCP_TW_ACK || st == TCP_TW_SYN)
		inet_twsk_put(tw);
	kfree_skb(skb);
	return st;
}

/* A route of no device with no metrics: all the peer cache needs to take a peer's time stamp. */
struct bare_route {
	dst_cache_entry dst;
	u32 metrics[DST_METRICS_MAX + 1];
	dst_cache_entry *get()
	{
		memset(this, 0, sizeof(*this));
		dst_init_metrics(&dst, metrics, true);
		return &dst;
	}
};

/* A connection to a peer using time stamps, its route set so that closing can remember the peer's. */
sock *stamped_connection(rig &r, u16 port, bare_route *rt)
{
	sock *sk = connection(r, port);
	if (!sk)
		return nullptr;
	sk->dst_cache = rt->get();
	tcp_sk(sk)->peer_opts.ts_recent = 500;
	tcp_sk(sk)->peer_opts.ts_recent_time = (u32)get_seconds();
	return sk;
}

/* n connections from port first on, each closed into TIME-WAIT with the full wait (one wheel cell). */
bool into_time_wait(rig &r, u16 first, int n)
{
	for (int i = 0; i < n; i++) {
		sock *sk = connection(r, (u16)(first + i));
		if (!sk)
			return false;
		tcp_time_wait(sk, TCP_TIME_WAIT, 0);
		r.forget(sk);
		rig::release(sk);
	}
	return true;
}

} // namespace

KTEST(tcp_timewait, a_closed_connection_holds_its_tuple_and_port_for_a_minute)
{
	rig r;
	unsigned long tw0 = ext(ext_mib::TW);
	int count = tcp_death_row.tw_count;
	inet_timewait_sock *tw = close_into(r, 6001, TCP_TIME_WAIT, 0);
	KT_ASSERT_NOT_NULL(tw);
	KT_EXPECT_EQ(tw->tw_substate, TCP_TIME_WAIT);
	KT_EXPECT_EQ(tcp_twsk(tw_to_sk(tw))->tw_rcv_nxt, RCV_NXT);
	KT_EXPECT_EQ(tcp_twsk(tw_to_sk(tw))->tw_snd_nxt, SND_NXT);
	KT_EXPECT_EQ(tcp_twsk(tw_to_sk(tw))->tw_rcv_wnd, 20000u);
	KT_EXPECT_EQ(tcp_death_row.tw_count, count + 1);
	/* Its port stays taken: the bucket's only owner is the TIME-WAIT sock. */
	KT_ASSERT_NOT_NULL(bucket(6001));
	KT_EXPECT_EQ(bucket(6001)->num_owners, 0);
	KT_EXPECT_EQ(r.bind(r.make(), "10.0.0.1", 6001), 1);

	tickt::spin_until(get_jiffies_64() + 52000);
	KT_EXPECT_TRUE(alive(6001));
	tickt::spin_until(get_jiffies_64() + 8500);
	KT_EXPECT_FALSE(alive(6001));
	KT_EXPECT_EQ(ext(ext_mib::TW), tw0 + 1);
	KT_EXPECT_EQ(tcp_death_row.tw_count, count);
	KT_EXPECT_NULL(bucket(6001));
}

KTEST(tcp_timewait, a_full_death_row_closes_the_connection_without_its_wait)
{
	rig r;
	unsigned long overflow0 = ext(ext_mib::TCPTimeWaitOverflow);
	int saved = tcp_death_row.sysctl_max_tw_buckets;
	tcp_death_row.sysctl_max_tw_buckets = tcp_death_row.tw_count;
	KT_EXPECT_NULL(close_into(r, 6002, TCP_TIME_WAIT, 0));
	tcp_death_row.sysctl_max_tw_buckets = saved;
	KT_EXPECT_EQ(ext(ext_mib::TCPTimeWaitOverflow), overflow0 + 1);
	KT_EXPECT_NULL(bucket(6002));
}

KTEST(tcp_timewait, segments_reaching_time_wait_are_answered_by_their_kind)
{
	kt_irqs_on irqs;
	static const struct {
		segment s;
		bool rfc1337;
		tcp_tw_status want;
		bool stays, restarts;
	} cases[] = {
		/* A retransmitted FIN: our ACK was lost; answer and wait the whole minute again. */
		{{TCPHDR_FIN | TCPHDR_ACK, RCV_NXT - 1, 0}, false, TCP_TW_ACK, true, true},
		{{TCPHDR_ACK, RCV_NXT, 0}, false, TCP_TW_SUCCESS, true, true},
		{{TCPHDR_RST, RCV_NXT, 0}, false, TCP_TW_SUCCESS, false, false},
		{{TCPHDR_RST, RCV_NXT, 0}, true, TCP_TW_SUCCESS, true, true},
		{{TCPHDR_RST, RCV_NXT + 3000, 0}, false, TCP_TW_SUCCESS, true, false},
		{{TCPHDR_ACK, RCV_NXT, 10}, false, TCP_TW_ACK, true, true},
		{{TCPHDR_SYN, RCV_NXT - 1000, 0}, false, TCP_TW_ACK, true, false},
		{{TCPHDR_SYN, RCV_NXT + 1000, 0}, false, TCP_TW_SYN, true, false},
	};
	int saved = sysctl_tcp_rfc1337;
	u16 port = 6100;
	for (const auto &c : cases) {
		rig r;
		sysctl_tcp_rfc1337 = c.rfc1337;
		inet_timewait_sock *tw = close_into(r, ++port, TCP_TIME_WAIT, 0);
		KT_ASSERT_NOT_NULL(tw);
		tickt::spin_until(get_jiffies_64() + 1000);
		u32 isn = 0;
		KT_EXPECT_EQ(deliver(tw, c.s, &isn), c.want);
		KT_EXPECT_EQ(alive(port), c.stays);
		if (c.stays)
			KT_EXPECT_EQ(tw->tw_ttd == jiffies + TCP_TIMEWAIT_LEN, c.restarts);
		if (c.want == TCP_TW_SYN)
			KT_EXPECT_EQ(isn, SND_NXT + 65537);
		kill(port);
	}
	sysctl_tcp_rfc1337 = saved;
}

/* Time stamps older than the recent one are refused, unless the recent one is too old to judge by. */
KTEST(tcp_timewait, time_stamps_refuse_old_duplicates_until_the_recent_one_is_stale)
{
	kt_irqs_on irqs;
	constexpr long DAYS24 = 2073600;
	static const struct {
		segment s;
		u32 recent, tsval;
		long age; /* seconds since the recent stamp was stored */
		tcp_tw_status want;
		bool paws, stays, restarts;
		u32 recent_after;
	} cases[] = {
		{{TCPHDR_ACK, RCV_NXT, 0}, 1000, 900, 0, TCP_TW_ACK, true, true, true, 1000},
		{{TCPHDR_ACK, RCV_NXT, 0}, 1000, 1100, 0, TCP_TW_SUCCESS, false, true, true, 1100},
		{{TCPHDR_ACK, RCV_NXT, 0}, 1000, 900, DAYS24 - 1, TCP_TW_ACK, true, true, true, 1000},
		{{TCPHDR_ACK, RCV_NXT, 0}, 1000, 900, DAYS24, TCP_TW_SUCCESS, false, true, true, 900},
		{{TCPHDR_ACK, RCV_NXT, 0}, 0, 0x80000001, 0, TCP_TW_SUCCESS, false, true, true, 0x80000001},
		/* A reset is held to the stamp for a minute only. */
		{{TCPHDR_RST, RCV_NXT, 0}, 1000, 900, 59, TCP_TW_SUCCESS, true, true, false, 1000},
		{{TCPHDR_RST, RCV_NXT, 0}, 1000, 900, 60, TCP_TW_SUCCESS, false, false, false, 0},
		/* A SYN reopens when its stamp is newer, even below the old sequence; an older stamp is refused. */
		{{TCPHDR_SYN, RCV_NXT - 1000, 0}, 1000, 1100, 0, TCP_TW_SYN, false, true, false, 1000},
		{{TCPHDR_SYN, RCV_NXT + 1000, 0}, 1000, 900, 0, TCP_TW_ACK, true, true, true, 1000},
	};
	u16 port = 6300;
	for (const auto &c : cases) {
		rig r;
		inet_timewait_sock *tw = close_into(r, ++port, TCP_TIME_WAIT, 0);
		KT_ASSERT_NOT_NULL(tw);
		tcp_timewait_sock *tcptw = tcp_twsk(tw_to_sk(tw));
		tickt::spin_until(get_jiffies_64() + 1000);
		tcptw->tw_ts_recent = c.recent;
		tcptw->tw_ts_recent_stamp = (long)get_seconds() - c.age;
		unsigned long paws0 = ext(ext_mib::PAWSEstab);
		u32 isn = 0;
		KT_EXPECT_EQ(deliver(tw, c.s, &isn, &c.tsval), c.want);
		KT_EXPECT_EQ(ext(ext_mib::PAWSEstab), paws0 + c.paws);
		KT_EXPECT_EQ(alive(port), c.stays);
		if (c.stays) {
			KT_EXPECT_EQ(tw->tw_ttd == jiffies + TCP_TIMEWAIT_LEN, c.restarts);
			KT_EXPECT_EQ(tcptw->tw_ts_recent, c.recent_after);
		}
		if (c.want == TCP_TW_SYN)
			KT_EXPECT_EQ(isn, SND_NXT + 65537);
		kill(port);
	}
}

KTEST(tcp_timewait, fin_wait_2_takes_only_the_peers_fin_and_resets_anything_new)
{
	static const struct {
		segment s;
		tcp_tw_status want;
		bool stays;
		u8 substate;
	} cases[] = {
		{{TCPHDR_ACK, RCV_NXT, 10}, TCP_TW_RST, false, TCP_FIN_WAIT2},
		{{TCPHDR_SYN, RCV_NXT, 0}, TCP_TW_RST, false, TCP_FIN_WAIT2},
		{{TCPHDR_RST, RCV_NXT, 0}, TCP_TW_SUCCESS, false, TCP_FIN_WAIT2},
		{{TCPHDR_ACK, RCV_NXT, 0}, TCP_TW_SUCCESS, true, TCP_FIN_WAIT2},
		{{TCPHDR_ACK, RCV_NXT + 100000, 10}, TCP_TW_ACK, true, TCP_FIN_WAIT2},
		{{TCPHDR_FIN | TCPHDR_ACK, RCV_NXT, 0}, TCP_TW_ACK, true, TCP_TIME_WAIT},
	};
	u16 port = 6200;
	for (const auto &c : cases) {
		rig r;
		unsigned long t = jiffies;
		inet_timewait_sock *tw = close_into(r, ++port, TCP_FIN_WAIT2, 30000);
		KT_ASSERT_NOT_NULL(tw);
		KT_EXPECT_EQ(tw->tw_substate, TCP_FIN_WAIT2);
		KT_EXPECT_EQ(tw->tw_ttd, t + 30000);
		KT_EXPECT_EQ(deliver(tw, c.s), c.want);
		KT_EXPECT_EQ(alive(port), c.stays);
		if (c.stays) {
			KT_EXPECT_EQ(tw->tw_substate, c.substate);
			if (c.substate == TCP_TIME_WAIT) {
				KT_EXPECT_EQ(tcp_twsk(tw_to_sk(tw))->tw_rcv_nxt, RCV_NXT + 1);
				KT_EXPECT_EQ(tw->tw_ttd, jiffies + TCP_TIMEWAIT_LEN);
			}
		}
		kill(port);
	}
}

KTEST(tcp_timewait, connect_takes_a_time_wait_tuple_over_only_with_reuse_and_an_old_time_stamp)
{
	static const struct {
		int reuse;
		long stamp_age; /* seconds; -1: no time stamp */
		int want;
	} cases[] = {{0, 5, -EADDRNOTAVAIL}, {1, -1, -EADDRNOTAVAIL}, {1, 1, -EADDRNOTAVAIL}, {1, 5, 0}};
	int saved = sysctl_tcp_tw_reuse;
	for (const auto &c : cases) {
		rig r;
		static const u16 open[] = {40001};
		r.only_ports(open, 1);
		sock *old = connection(r, 0);
		KT_ASSERT_NOT_NULL(old);
		KT_ASSERT_EQ(old->local_port, 40001);
		tcp_time_wait(old, TCP_TIME_WAIT, 0);
		inet_timewait_sock *tw = lookup_tw(40001);
		KT_ASSERT_NOT_NULL(tw);
		inet_twsk_put(tw);
		tcp_timewait_sock *tcptw = tcp_twsk(tw_to_sk(tw));
		tcptw->tw_ts_recent = 77;
		tcptw->tw_ts_recent_stamp = c.stamp_age < 0 ? 0 : (long)get_seconds() - c.stamp_age;

		sysctl_tcp_tw_reuse = c.reuse;
		unsigned long recycled0 = ext(ext_mib::TWRecycled);
		int count = tcp_death_row.tw_count;
		sock *sk = r.make();
		KT_EXPECT_EQ(r.connect(sk, "10.0.0.1", "10.0.0.2", 80), c.want);
		if (c.want == 0) {
			KT_EXPECT_EQ(sk->local_port, 40001);
			KT_EXPECT_EQ(tcp_sk(sk)->write_seq, SND_NXT + 65537);
			KT_EXPECT_EQ(tcp_sk(sk)->peer_opts.ts_recent, 77u);
			KT_EXPECT_EQ(ext(ext_mib::TWRecycled), recycled0 + 1);
			KT_EXPECT_EQ(tcp_death_row.tw_count, count - 1);
			KT_EXPECT_FALSE(alive(40001));
			sock *got = inet_lookup(&init_net, &tcp_hashinfo, ip("10.0.0.2"), htons(80), ip("10.0.0.1"),
						htons(40001), 0);
			KT_EXPECT_EQ(got, sk);
			if (got)
				sock_put(got);
			KT_EXPECT_EQ(bucket(40001)->num_owners, 1);
		} else {
			KT_EXPECT_EQ(ext(ext_mib::TWRecycled), recycled0);
			KT_EXPECT_TRUE(alive(40001));
			kill(40001);
		}
	}
	sysctl_tcp_tw_reuse = saved;
}

KTEST(tcp_timewait, a_short_wait_dies_from_the_calendar_at_its_slot)
{
	rig r;
	inet_timewait_sock *tw = close_into(r, 6401, TCP_TIME_WAIT, 0);
	KT_ASSERT_NOT_NULL(tw);
	unsigned long killed0 = ext(ext_mib::TWKilled), tw0 = ext(ext_mib::TW);
	/* 700 ticks is 6 slots of 128: the calendar takes it at 768. */
	unsigned long t = jiffies;
	inet_twsk_schedule(tw, &tcp_death_row, 700, TCP_TIMEWAIT_LEN);
	KT_EXPECT_EQ(tw->tw_ttd, t + 768);
	tickt::spin_until(get_jiffies_64() + 760);
	KT_EXPECT_TRUE(alive(6401));
	tickt::spin_until(get_jiffies_64() + 60);
	KT_EXPECT_FALSE(alive(6401));
	KT_EXPECT_EQ(ext(ext_mib::TWKilled), killed0 + 1);
	KT_EXPECT_EQ(ext(ext_mib::TW), tw0);
	KT_EXPECT_NULL(bucket(6401));
}

/* A cell of exactly 101 is done in its tick: the wheel moves on and the work item is not called. */
KTEST(tcp_timewait, a_cell_of_101_needs_no_work_item)
{
	constexpr int N = 101;
	rig r;
	int count = tcp_death_row.tw_count;
	KT_ASSERT_TRUE(into_time_wait(r, 7200, N));
	tickt::spin_until(get_jiffies_64() + TCP_TIMEWAIT_LEN + 1000);
	KT_EXPECT_EQ(tcp_death_row.tw_count, count);
	KT_EXPECT_EQ(tcp_death_row.thread_slots, 0u);
	KT_EXPECT_FALSE(work_pending(&tcp_death_row.twkill_work));
	irqs_on on;
	flush_work(&tcp_death_row.twkill_work);
}

KTEST(tcp_timewait, one_wheel_tick_kills_101_and_leaves_the_rest_to_the_work_item)
{
	constexpr int N = 150;
	rig r;
	int count = tcp_death_row.tw_count;
	unsigned long tw0 = ext(ext_mib::TW);
	KT_ASSERT_TRUE(into_time_wait(r, 7000, N));
	KT_EXPECT_EQ(tcp_death_row.tw_count, count + N);
	/* All in one cell; within a minute (and the timer's slack) the wheel reaches it: its tick takes 101, the work item the rest. */
	tickt::spin_until(get_jiffies_64() + TCP_TIMEWAIT_LEN + 1000);
	KT_EXPECT_EQ(tcp_death_row.tw_count, count + N - 101);
	{
		irqs_on on;
		flush_work(&tcp_death_row.twkill_work);
	}
	KT_EXPECT_EQ(tcp_death_row.tw_count, count);
	KT_EXPECT_EQ(ext(ext_mib::TW), tw0 + N);
	for (int i = 0; i < N; i += 37)
		KT_EXPECT_NULL(bucket((u16)(7000 + i)));
}

/* With recycling, a peer known by its time stamps needs no full minute: 3.5 RTO, on the calendar. */
KTEST(tcp_timewait, recycling_waits_three_and_a_half_rto_for_a_time_stamped_peer)
{
	rig r;
	static bare_route rt;
	int saved = tcp_death_row.sysctl_tw_recycle;
	tcp_death_row.sysctl_tw_recycle = 1;
	unsigned long killed0 = ext(ext_mib::TWKilled), t = jiffies;
	/* The rig's RTO of 200 gives 700 ticks: 6 calendar slots of 128. */
	sock *sk = stamped_connection(r, 6501, &rt);
	KT_ASSERT_NOT_NULL(sk);
	tcp_time_wait(sk, TCP_TIME_WAIT, 0);
	sk->dst_cache = nullptr;
	inet_timewait_sock *tw = lookup_tw(6501);
	KT_ASSERT_NOT_NULL(tw);
	inet_twsk_put(tw);
	KT_EXPECT_EQ(tw->tw_timeout, 700);
	KT_EXPECT_EQ(tw->tw_ttd, t + 768);

	/* In FIN-WAIT-2 the owner's wait holds; the peer's stamped FIN then shortens it the same way. */
	sk = stamped_connection(r, 6502, &rt);
	KT_ASSERT_NOT_NULL(sk);
	tcp_time_wait(sk, TCP_FIN_WAIT2, 30000);
	sk->dst_cache = nullptr;
	inet_timewait_sock *tw2 = lookup_tw(6502);
	KT_ASSERT_NOT_NULL(tw2);
	inet_twsk_put(tw2);
	KT_EXPECT_EQ(tw2->tw_ttd, t + 30000);
	u32 tsval = 600;
	KT_EXPECT_EQ(deliver(tw2, {TCPHDR_FIN | TCPHDR_ACK, RCV_NXT, 0}, nullptr, &tsval), TCP_TW_ACK);
	KT_EXPECT_EQ(tw2->tw_substate, TCP_TIME_WAIT);
	KT_EXPECT_EQ(tcp_twsk(tw_to_sk(tw2))->tw_ts_recent, 600u);
	KT_EXPECT_EQ(tw2->tw_ttd, t + 768);
	tcp_death_row.sysctl_tw_recycle = saved;

	tickt::spin_until(get_jiffies_64() + 760);
	KT_EXPECT_TRUE(alive(6501));
	KT_EXPECT_TRUE(alive(6502));
	tickt::spin_until(get_jiffies_64() + 60);
	KT_EXPECT_FALSE(alive(6501));
	KT_EXPECT_FALSE(alive(6502));
	KT_EXPECT_EQ(ext(ext_mib::TWKilled), killed0 + 2);
}
