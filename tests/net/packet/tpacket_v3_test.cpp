/*
 * The version-3 block ring: packets packed into blocks with their
 * offsets, blocks handed over when full or by the retire timer, the
 * sequence numbers, freezing while the program holds every block, the
 * timeout rule, and the bounds that keep a packet inside its block.
 */
#include <qarno/delay.h>
#include <qarno/gfp.h>
#include <qarno/poll.h>
#include <qarno/vmalloc.h>
#include <qarno/ethtool.h>
#include "net/packet/ring_internal.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/net/packet/ring_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace ringt;

namespace {

tpacket_req3 req3(u32 timeout_ms, u32 blocks = 2, u32 priv = 0)
{
	return { 4096, blocks, 2048, 2 * blocks, timeout_ms, priv, 0 };
}

tpacket3_hdr *packet_at(tpacket_block_desc *b, u32 offset)
{
	return reinterpret_cast<tpacket3_hdr *>(reinterpret_cast<char *>(b) + offset);
}

/* A socket on the card with a version-3 ring of r: 0 or the first error. */
int v3_on(psock &s, card &c, tpacket_req3 r)
{
	int err = s.bind(c.dev());
	if (!err)
		err = s.set(PACKET_VERSION, TPACKET_V3);
	return err ? err : s.ring3(r);
}

} // namespace

KTEST(packet_tpacket_v3, packets_are_packed_at_8_byte_records_and_a_full_block_is_handed_over)
{
	testnic::irqs_on on;
	card c;
	psock s;
	KT_ASSERT_EQ(v3_on(s, c, req3(1000)), 0);
	KT_EXPECT_EQ(s.po()->ring_hdrlen, 68u);
	/* 28 records of 144 bytes fit behind the 48-byte descriptor; the 29th opens block 1. */
	for (u32 i = 0; i < 29; i++)
		c.receive(60, ETH_P_IP, (u8)i);
	tpacket_block_desc *b0 = s.block(0), *b1 = s.block(1);
	KT_EXPECT_EQ(b0->version, (u32)TPACKET_V3);
	KT_EXPECT_EQ(b0->offset_to_priv, 48u);
	KT_EXPECT_EQ(b0->hdr.block_status, TP_STATUS_USER);
	KT_EXPECT_EQ(b0->hdr.num_pkts, 28u);
	KT_EXPECT_EQ(b0->hdr.offset_to_first_pkt, 48u);
	KT_EXPECT_EQ(b0->hdr.blk_len, 48u + 28 * 144);
	KT_EXPECT_EQ(b0->hdr.seq_num, 1ull);
	u32 off = b0->hdr.offset_to_first_pkt;
	for (u32 i = 0; i < 28; i++) {
		tpacket3_hdr *p = packet_at(b0, off);
		KT_EXPECT_EQ(p->tp_next_offset, i < 27 ? 144u : 0u);
		KT_EXPECT_EQ(p->tp_mac, 82);
		KT_EXPECT_EQ(p->tp_net, 96);
		KT_EXPECT_EQ(p->tp_len, 60u);
		KT_EXPECT_EQ(p->tp_snaplen, 60u);
		KT_EXPECT_EQ(p->tp_status, TP_STATUS_USER);
		KT_EXPECT_EQ((reinterpret_cast<u8 *>(p) + p->tp_mac)[14], i);
		auto *sll = reinterpret_cast<sockaddr_ll *>(reinterpret_cast<char *>(p) + 48);
		KT_EXPECT_EQ(sll->sll_ifindex, c.dev()->ifindex);
		off += 144;
	}
	KT_EXPECT_EQ(b1->hdr.block_status, TP_STATUS_KERNEL);
	KT_EXPECT_EQ(b1->hdr.num_pkts, 1u);
	KT_EXPECT_EQ(b1->hdr.seq_num, 2ull);
	KT_EXPECT_EQ(packet_poll(nullptr, s.so, nullptr) & POLLIN, POLLIN);
	KT_EXPECT_EQ(s.stats().tp_packets, 29u);
}

KTEST(packet_tpacket_v3, the_retire_timer_hands_over_open_blocks_and_freezes_while_the_program_holds_them)
{
	testnic::irqs_on on;
	card c;
	psock s;
	KT_ASSERT_EQ(v3_on(s, c, req3(10)), 0);
	KT_EXPECT_EQ(s.po()->rx_ring.core.retire_timeout, 10);
	/*
	 * Each step waits for the timer's hand-over rather than for a set time:
	 * a late tick of a loaded emulator host moves jiffies by several, and
	 * the timer, armed again from then, still fires once per tick.
	 */
	auto wait_for = [](auto done) {
		for (int i = 0; i < 500 && !done(); i++)
			msleep(1);
	};
	tpacket_block_desc *b0 = s.block(0), *b1 = s.block(1);
	c.receive(60);
	wait_for([&] { return b0->hdr.block_status != TP_STATUS_KERNEL; });
	KT_EXPECT_EQ(b0->hdr.block_status, TP_STATUS_USER | TP_STATUS_BLK_TMO);
	KT_EXPECT_EQ(b0->hdr.num_pkts, 1u);
	tpacket3_hdr *p = packet_at(b0, 48);
	KT_EXPECT_EQ(b0->hdr.ts_last_pkt.ts_sec, p->tp_sec);
	KT_EXPECT_EQ(b0->hdr.ts_last_pkt.ts_nsec, p->tp_nsec);
	KT_EXPECT_EQ(b1->hdr.block_status, TP_STATUS_KERNEL);
	/* An empty block goes too; the next one is still the program's, so the queue freezes once. */
	wait_for([&] { return b1->hdr.block_status != TP_STATUS_KERNEL; });
	KT_EXPECT_EQ(b1->hdr.block_status, TP_STATUS_USER | TP_STATUS_BLK_TMO);
	KT_EXPECT_EQ(b1->hdr.num_pkts, 0u);
	KT_EXPECT_EQ(b1->hdr.seq_num, 2ull);
	KT_EXPECT_EQ(s.po()->stats_v3.tp_freeze_q_cnt, 1u);
	c.receive(60);
	c.receive(60);
	msleep(20);
	KT_EXPECT_EQ(s.po()->stats_v3.tp_freeze_q_cnt, 1u);
	/* Block 0 back: the timer thaws the queue there. */
	b0->hdr.block_status = TP_STATUS_KERNEL;
	wait_for([&] { return !s.po()->rx_ring.core.frozen; });
	KT_EXPECT_EQ(s.po()->rx_ring.core.frozen, 0);
	KT_EXPECT_EQ(b0->hdr.seq_num, 3ull);
	c.receive(60);
	KT_EXPECT_EQ(b0->hdr.num_pkts, 1u);
	tpacket_stats_v3 st = s.stats();
	KT_EXPECT_EQ(st.tp_drops, 2u);
	KT_EXPECT_EQ(st.tp_packets, 4u);
	KT_EXPECT_EQ(st.tp_freeze_q_cnt, 1u);
}

KTEST(packet_tpacket_v3, holding_every_block_freezes_once_and_drops_until_the_next_block_returns)
{
	testnic::irqs_on on;
	card c;
	psock s;
	KT_ASSERT_EQ(v3_on(s, c, req3(1000)), 0);
	for (u32 i = 0; i < 57; i++) /* two full blocks, and one that finds block 0 held */
		c.receive(60);
	for (u32 i = 0; i < 3; i++)
		c.receive(60);
	KT_EXPECT_EQ(s.po()->stats_v3.tp_freeze_q_cnt, 1u);
	KT_EXPECT_EQ(s.po()->stats.tp_drops, 4u);
	/* Returning block 1 does not help: block 0 comes next. */
	s.block(1)->hdr.block_status = TP_STATUS_KERNEL;
	c.receive(60);
	KT_EXPECT_EQ(s.po()->stats.tp_drops, 5u);
	s.block(0)->hdr.block_status = TP_STATUS_KERNEL;
	c.receive(60, ETH_P_IP, 0x77);
	KT_EXPECT_EQ(s.po()->stats.tp_drops, 5u);
	KT_EXPECT_EQ(s.block(0)->hdr.seq_num, 3ull);
	KT_EXPECT_EQ(s.block(0)->hdr.num_pkts, 1u);
	KT_EXPECT_EQ((reinterpret_cast<u8 *>(packet_at(s.block(0), 48)) + 82)[14], 0x77);
	KT_EXPECT_EQ(s.po()->stats_v3.tp_freeze_q_cnt, 1u);
	/* Filling block 0, poll looks at the last block: readable only while the program holds it. */
	KT_EXPECT_EQ(s.po()->rx_ring.core.current_block, 0);
	KT_EXPECT_EQ(packet_poll(nullptr, s.so, nullptr) & POLLIN, 0u);
	s.block(1)->hdr.block_status = TP_STATUS_USER;
	KT_EXPECT_EQ(packet_poll(nullptr, s.so, nullptr) & POLLIN, POLLIN);
}

KTEST(packet_tpacket_v3, the_retire_timeout_without_a_request)
{
	kt_irqs_on irqs;
	psock unbound;
	KT_ASSERT_EQ(unbound.set(PACKET_VERSION, TPACKET_V3), 0);
	KT_ASSERT_EQ(unbound.ring3(req3(0)), 0);
	KT_EXPECT_EQ(unbound.po()->rx_ring.core.retire_timeout, 8);
	/* The test card reports no speed: 0 ms, the timer fires at the next tick. */
	card c;
	psock bound;
	KT_ASSERT_EQ(v3_on(bound, c, req3(0)), 0);
	KT_EXPECT_EQ(bound.po()->rx_ring.core.retire_timeout, 0);
	/* With a speed: 1 MB blocks at 1,000 Mbit/s take 9 ms; below 1,000 Mbit/s, or none said, 8. */
	static const struct {
		u32 speed, block_size;
		u16 want;
	} speeds[] = { { 1000, 1 << 20, 9 }, { 10000, 1 << 20, 1 }, { 1000, 4096, 1 }, { 100, 1 << 20, 8 },
		       { 0xffffffffu, 1 << 20, 8 } };
	const ethtool_ops *saved = c.dev()->ethtool_ops;
	for (const auto &sp : speeds) {
		static u32 speed;
		speed = sp.speed;
		static ethtool_ops with_speed = {};
		with_speed.get_settings = [](net_device *, ethtool_cmd *cmd) {
			cmd->speed = (u16)speed;
			cmd->speed_hi = (u16)(speed >> 16);
			return 0;
		};
		c.dev()->ethtool_ops = &with_speed;
		KT_EXPECT_EQ(prb_calc_retire_blk_tmo(bound.po(), 0, sp.block_size), sp.want);
		KT_EXPECT_EQ(prb_calc_retire_blk_tmo(bound.po(), 25, sp.block_size), 25);
	}
	c.dev()->ethtool_ops = saved;
}

/*
 * A private area that leaves no room for a packet was accepted, and a
 * frame larger than a block was copied into a fresh block unchecked,
 * past its end. Block 1 is put in virtually mapped memory with nothing
 * mapped behind it, so such a write faults.
 */
KTEST(packet_tpacket_v3, no_packet_is_written_past_its_block)
{
	kt_irqs_on irqs;
	static const struct {
		u32 priv;
		int want;
	} privs[] = {
		{ 65535, -EINVAL }, { 0x10000, -EINVAL }, { 4096, -EINVAL }, { 3960, -EINVAL }, { 3900, 0 }, { 64, 0 },
	};
	for (const auto &p : privs) {
		psock s;
		KT_ASSERT_EQ(s.set(PACKET_VERSION, TPACKET_V3), 0);
		KT_EXPECT_EQ(s.ring3(req3(1000, 2, p.priv)), p.want);
	}

	testnic::irqs_on on;
	card c;
	psock s;
	KT_ASSERT_EQ(v3_on(s, c, req3(1000)), 0);
	char **vec = s.po()->rx_ring.frame_vector;
	char *guarded = static_cast<char *>(vzalloc(4096));
	KT_ASSERT_NOT_NULL(guarded);
	free_pages((unsigned long)vec[1], 0);
	vec[1] = guarded;

	c.receive(65000, ETH_P_IP, 0x42);
	tpacket_block_desc *b0 = s.block(0);
	KT_ASSERT_EQ(b0->hdr.num_pkts, 1u);
	tpacket3_hdr *p = packet_at(b0, 48);
	KT_EXPECT_EQ(p->tp_len, 65000u);
	KT_EXPECT_EQ(p->tp_snaplen, 4096u - 48 - 8 - 82);
	KT_EXPECT_LT(((p->tp_mac + p->tp_snaplen + 7u) & ~7u) + 48, 4096u);
	/* Another one closes block 0 and fills block 1, the guarded one, as far as it may. */
	c.receive(65000, ETH_P_IP, 0x43);
	tpacket_block_desc *b1 = s.block(1);
	KT_EXPECT_EQ(b0->hdr.block_status, TP_STATUS_USER);
	KT_ASSERT_EQ(b1->hdr.num_pkts, 1u);
	KT_EXPECT_EQ((reinterpret_cast<u8 *>(packet_at(b1, 48)) + 82)[14], 0x43);
}

/*
 * The block length and packet count in a block's descriptor are the
 * program's to overwrite while the kernel fills the block. The flush
 * that hands the block over walked as far as the descriptor said, far
 * past a block of one page with nothing mapped behind it. Each way a
 * block is closed: the next packet not fitting, and the retire timer.
 */
KTEST(packet_tpacket_v3, a_block_length_the_program_wrote_is_not_trusted)
{
	static const struct {
		bool by_timer;
		u32 packets; /* in block 0 when it is handed over */
		u32 status;
	} ways[] = { { false, 28, TP_STATUS_USER }, { true, 1, TP_STATUS_USER | TP_STATUS_BLK_TMO } };
	for (const auto &w : ways) {
		testnic::irqs_on on;
		card c;
		psock s;
		KT_ASSERT_EQ(v3_on(s, c, req3(w.by_timer ? 10 : 1000)), 0);
		char **vec = s.po()->rx_ring.frame_vector;
		char *guarded = static_cast<char *>(vzalloc(4096));
		KT_ASSERT_NOT_NULL(guarded);
		free_pages((unsigned long)vec[0], 0);
		vec[0] = guarded;
		{
			guard<irqsave> q;
			s.po()->rx_ring.core.block_start = guarded;
			s.po()->rx_ring.core.block_end = guarded + 4096;
			s.po()->rx_ring.core.next_free = s.po()->rx_ring.core.previous_packet = guarded + 48;
		}

		c.receive(60);
		tpacket_block_desc *b0 = s.block(0);
		b0->hdr.blk_len = 1u << 20;
		b0->hdr.num_pkts = 1000;
		if (w.by_timer)
			msleep(15);
		else
			for (u32 i = 1; i < 29; i++)
				c.receive(60);
		KT_EXPECT_EQ(b0->hdr.block_status, w.status);
		KT_EXPECT_EQ(b0->hdr.num_pkts, w.packets);
		KT_EXPECT_EQ(b0->hdr.blk_len, 48 + 144 * w.packets);
		KT_EXPECT_EQ(b0->hdr.ts_last_pkt.ts_sec, packet_at(b0, 48 + 144 * (w.packets - 1))->tp_sec);
	}
}

namespace {

psock *racing;
long v2_ring(void *) { return racing->ring(4096, 2, 2048, 4); }
long v3_ring(void *) { return racing->ring3(req3(1000)); }
long to_v2(void *) { return racing->set(PACKET_VERSION, TPACKET_V2); }
long to_v3(void *) { return racing->set(PACKET_VERSION, TPACKET_V3); }

} // namespace

/*
 * The version was set with no lock and read by a ring request before the
 * socket lock: a version change while the request slept there left a
 * version-2 ring under version 3 (no block core: a null pointer at the
 * first frame), or a version-3 ring under version 2 (its retire timer
 * left armed past the release). The request sleeps on the socket lock the
 * test holds while the other task changes the version.
 */
KTEST(packet_tpacket_v3, a_version_change_waits_for_a_ring_request_and_then_is_refused)
{
	static const struct {
		int version;
		long (*request)(void *), (*change)(void *);
	} cases[] = { { TPACKET_V2, v2_ring, to_v3 }, { TPACKET_V3, v3_ring, to_v2 } };
	for (const auto &k : cases) {
		testnic::irqs_on on;
		card c;
		psock s;
		KT_ASSERT_EQ(s.bind(c.dev()), 0);
		KT_ASSERT_EQ(s.set(PACKET_VERSION, k.version), 0);
		racing = &s;
		sleept::thread *ring, *change;
		lock_sock(s.so->sk);
		ring = sleept::spawn(k.request);
		change = sleept::spawn(k.change);
		release_sock(s.so->sk);
		sleept::settle();
		KT_ASSERT_TRUE(ring && change && ring->done && change->done);
		KT_EXPECT_EQ(ring->result, 0l);
		KT_EXPECT_EQ(change->result, (long)-EBUSY);
		KT_ASSERT_EQ(s.po()->ring_version, k.version);
		/* The ring takes a frame as its version lays it out. */
		c.receive(60, ETH_P_IP, 0x51);
		if (k.version == TPACKET_V2) {
			KT_EXPECT_EQ(s.v2(0)->tp_status & TP_STATUS_USER, (u32)TP_STATUS_USER);
			KT_EXPECT_EQ(reinterpret_cast<u8 *>(s.v2(0))[s.v2(0)->tp_mac + 14], 0x51);
		} else {
			KT_EXPECT_EQ(s.po()->rx_ring.core.packets, 1u);
		}
	}
}

/*
 * The packet status and the fields filled at placement: the VLAN tag
 * without its present bit, the checksum bit, and the receive hash only
 * when the request's feature word asks for it.
 */
KTEST(packet_tpacket_v3, a_packet_header_carries_its_vlan_tag_checksum_state_and_hash_on_request)
{
	static const struct {
		u32 features, want_hash;
	} asks[] = { { 0, 0 }, { TP_FT_REQ_FILL_RXHASH, 0x5a5a1234 } };
	for (const auto &a : asks) {
		testnic::irqs_on on;
		card c;
		psock s;
		tpacket_req3 r = req3(1000);
		r.tp_feature_req_word = a.features;
		KT_ASSERT_EQ(v3_on(s, c, r), 0);
		static const u16 tcis[] = { 0xa123 | 0x1000, 0 };
		for (u16 tci : tcis) {
			skbuff *skb = testnic::frame(c.n, ETH_P_IP, 60);
			skb->protocol = eth_type_trans(skb, c.dev());
			skb->vlan_tci = tci;
			skb->ip_summed = tci ? CHECKSUM_PARTIAL : CHECKSUM_NONE;
			skb->rxhash = 0x5a5a1234;
			skb->l4_rxhash = 1;
			testnic::inject(c.n, skb);
			testnic::run_rx();
		}
		tpacket3_hdr *tagged = packet_at(s.block(0), 48), *plain = packet_at(s.block(0), 48 + 144);
		KT_EXPECT_EQ(tagged->tp_status, TP_STATUS_USER | TP_STATUS_CSUMNOTREADY | TP_STATUS_VLAN_VALID);
		KT_EXPECT_EQ(tagged->tp_vlan_tci, 0xa123u);
		KT_EXPECT_EQ(tagged->tp_rxhash, a.want_hash);
		KT_EXPECT_EQ(plain->tp_status, TP_STATUS_USER);
		KT_EXPECT_EQ(plain->tp_vlan_tci, 0u);
		KT_EXPECT_EQ(plain->tp_rxhash, a.want_hash);
	}
}
