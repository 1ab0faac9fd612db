/*
 * Transfers between the kernel and the fixture's scripted peer over the
 * MAC model's wire, on the virtual clock, with losses chosen segment by
 * segment so that the counts are exact: every byte arrives once and in
 * order both ways, isolated losses are repaired by fast retransmission
 * (one retransmission each, no timeout), a lost last segment by the
 * retransmission timer after at least its 200 ms floor, and reordered,
 * duplicated or lost frames from the peer still reach the reader intact.
 */
#include "tests/net/ipv4/tcp_fixture.h"

using namespace tcpt;

namespace {

constexpr unsigned MB = 1 << 20;

/* Writes len pattern bytes, then lets the peer take them all (at most 30 s): how many the socket took. */
u64 write_all(endpoint &ep, socket *s, u64 len)
{
	u64 done = write_pattern(s, len);
	for (int i = 0; i < 30000 && ep.received < done; i++)
		pass(1);
	return done;
}

/* The kernel's client connected to the listening peer. */
socket *to_peer(endpoint &ep)
{
	ep.listen();
	return client(PEER, ep.port, 100);
}

/* Drops the first transmission of each segment holding one of these stream offsets. */
u64 drop_offsets[16];
bool dropped[16];
int ndrop;
u32 stream_base;
u64 last_drop_ns, resent_ns;

bool pick_first_sends(const seg &s)
{
	if (!s.len)
		return false;
	u32 off = s.seq - stream_base;
	for (int i = 0; i < ndrop; i++) {
		bool holds = drop_offsets[i] >= off && drop_offsets[i] < (u64)off + s.len;
		if (holds && !dropped[i]) {
			dropped[i] = true;
			last_drop_ns = s.at_ns;
			return true;
		}
		if (holds && dropped[i] && !resent_ns)
			resent_ns = s.at_ns;
	}
	return false;
}

void drop_at(const u64 *offs, int n)
{
	ndrop = n;
	for (int i = 0; i < n; i++) {
		drop_offsets[i] = offs[i];
		dropped[i] = false;
	}
	resent_ns = last_drop_ns = 0;
	drop_out.pick = pick_first_sends;
}

} // namespace

KTEST(tcp_transfer, a_megabyte_to_the_peer_arrives_whole_with_the_options_of_the_kernels_syn)
{
	wire w;
	KT_ASSERT_TRUE(w);
	endpoint ep;
	counts c;
	socket *s = to_peer(ep);
	KT_ASSERT_NOT_NULL(s);
	/* what the kernel offered in its SYN, as the peer learnt it */
	KT_EXPECT_TRUE(ep.peer_sack);
	KT_EXPECT_TRUE(ep.peer_ts);
	KT_EXPECT_GE(ep.peer_ws, 0);
	KT_EXPECT_EQ(ep.peer_mss, 1460);
	KT_EXPECT_EQ(write_all(ep, s, MB), (u64)MB);
	KT_EXPECT_EQ(ep.received, (u64)MB);
	KT_EXPECT_EQ(ep.bad_at, ~0ull);
	close(s);
	w.pass(50);
	KT_EXPECT_TRUE(ep.fin_rcvd);
	KT_EXPECT_EQ(ep.received, (u64)MB);
	KT_EXPECT_EQ(c.moved(tcp_mib::RetransSegs), 0ul);
	KT_EXPECT_EQ(c.moved(tcp_mib::ActiveOpens), 1ul);
	KT_EXPECT_EQ(ep.dup_data, 0u);
}

KTEST(tcp_transfer, isolated_losses_are_each_resent_once_by_fast_retransmission)
{
	wire w;
	KT_ASSERT_TRUE(w);
	endpoint ep;
	socket *s = to_peer(ep);
	KT_ASSERT_NOT_NULL(s);
	stream_base = ep.irs + 1;
	static const u64 offs[] = {100000, 200000, 300000, 400000, 500000, 600000, 700000, 800000, 900000};
	drop_at(offs, 9);
	counts c;
	KT_EXPECT_EQ(write_all(ep, s, MB), (u64)MB);
	KT_EXPECT_EQ(ep.received, (u64)MB);
	KT_EXPECT_EQ(ep.bad_at, ~0ull);
	KT_EXPECT_EQ(cap.lost_out, 9);
	KT_EXPECT_EQ(c.moved(tcp_mib::RetransSegs), 9ul);
	KT_EXPECT_EQ(c.moved(ext_mib::TCPTimeouts), 0ul);
	KT_EXPECT_GE(c.moved(ext_mib::TCPSackRecovery), 1ul);
	KT_EXPECT_EQ(c.moved(ext_mib::TCPFastRetrans), 9ul);
	close(s);
	w.pass(50);
}

KTEST(tcp_transfer, a_lost_last_segment_is_resent_by_the_timer_after_its_floor)
{
	wire w;
	KT_ASSERT_TRUE(w);
	endpoint ep;
	socket *s = to_peer(ep);
	KT_ASSERT_NOT_NULL(s);
	stream_base = ep.irs + 1;
	static const u64 offs[] = {20000 - 1};
	drop_at(offs, 1);
	counts c;
	KT_EXPECT_EQ(write_all(ep, s, 20000), 20000ull);
	KT_EXPECT_EQ(ep.received, 20000ull);
	KT_EXPECT_EQ(c.moved(tcp_mib::RetransSegs), 1ul);
	KT_EXPECT_EQ(c.moved(ext_mib::TCPTimeouts), 1ul);
	/* no RTT to speak of on this wire: the timer waits its 200 ms floor */
	KT_EXPECT_GE(resent_ns - last_drop_ns, 200000000ull);
	KT_EXPECT_LT(resent_ns - last_drop_ns, 450000000ull);
	close(s);
	w.pass(50);
}

/* The peer sends; its frames are lost, reordered, duplicated or delayed on the way. */
struct wire_case {
	const char *what;
	unsigned lose_every, swap_next, duplicate_next;
	u64 delay_ns;
};

KTEST(tcp_transfer, the_kernels_reader_gets_the_peers_stream_whole_through_a_faulty_wire)
{
	static const wire_case cases[] = {
		{"clean", 0, 0, 0, 0},
		{"every 29th frame lost", 29, 0, 0, 0},
		{"reordered pairs", 0, 40, 0, 0},
		{"duplicated frames", 0, 0, 40, 0},
		{"5 ms each way", 0, 0, 0, 5000000},
	};
	for (const wire_case &wc : cases) {
		wire w;
		KT_ASSERT_TRUE(w);
		socket *l = listen_on(OWN, 5001, 4);
		KT_ASSERT_NOT_NULL(l);
		endpoint ep;
		ep.to_send = 512 * 1024;
		ep.send_fin = true;
		ep.connect(5001);
		socket *s = accept_within(l, 200);
		KT_ASSERT_NOT_NULL(s);
		counts c;
		peer_sw().lose_every = wc.lose_every;
		peer_sw().swap_next = wc.swap_next;
		peer_sw().duplicate_next = wc.duplicate_next;
		peer_sw().delay_ns = wc.delay_ns;
		ep.push();
		bool eof;
		u64 got = read_pattern(s, ep.to_send, &eof);
		KT_EXPECT_EQ(got, ep.to_send);
		if (got != ep.to_send)
			printk("case: %s\n", wc.what);
		/* after the last byte, the end */
		u8 b;
		w.pass(20);
		KT_EXPECT_EQ(recv(s, &b, 1), 0);
		if (wc.duplicate_next)
			KT_EXPECT_GT(c.moved(ext_mib::TCPDSACKOldSent), 0ul);
		if (wc.lose_every)
			KT_EXPECT_GT(ep.fast_retransmits + ep.timeouts, 0u);
		peer_sw() = {};
		close(s);
		close(l);
		w.pass(10);
	}
}
