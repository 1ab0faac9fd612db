/*
 * The SACK scoreboard's shifting: a SACKed segment of page data moves
 * into its SACKed predecessor and is merged away, unless the predecessor
 * (or the neighbour that would follow it in) carries any tag but S.
 */
#include <net/tcp.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include "tests/net/ipv4/tcp_output_fixture.h"

using namespace tcpot;

namespace {

unsigned long ext(ext_mib m) { return init_net.ipv4.mib.ext[u8(m)]; }

/* A sent segment of len bytes held in a page, no linear data: one piece. */
skbuff *sent_paged(conn &c, unsigned len)
{
	skbuff *skb = sk_stream_alloc_skb(c.sk, 0, GFP_KERNEL);
	page *pg = alloc_page(GFP_KERNEL);
	if (!skb || !pg)
		return nullptr;
	skb_fill_page_desc(skb, 0, pg, 0, (int)len);
	skb->len = skb->data_len = len;
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	cb->seq = c.tp->write_seq;
	cb->seg_end = cb->seq + len;
	cb->tcp_flags = TCPHDR_ACK;
	cb->sack_tags = 0;
	skb_shinfo(skb)->gso_segs = 1;
	c.sk->wmem_queued += (int)skb->mem_charge;
	__skb_queue_tail(&c.sk->write_queue, skb);
	c.tp->write_seq = c.tp->snd_nxt = cb->seg_end;
	c.tp->unacked_pkts++;
	return skb;
}

} // namespace

KTEST(tcp_sack, a_sacked_segment_joins_only_a_predecessor_tagged_s_alone)
{
	static const struct {
		const char *what;
		u8 prev_tags, next_tags; /* the SACKed neighbours before and after the newly SACKed segment */
		u32 left_in_queue;
		unsigned long merged, fallback;
	} cases[] = {
		{"both S", TCPCB_SACKED_ACKED, TCPCB_SACKED_ACKED, 1, 2, 0},
		{"follower once retransmitted", TCPCB_SACKED_ACKED, TCPCB_SACKED_ACKED | TCPCB_EVER_RETRANS, 2, 1, 0},
		{"predecessor once retransmitted", TCPCB_SACKED_ACKED | TCPCB_EVER_RETRANS, TCPCB_SACKED_ACKED, 3, 0, 1},
	};
	for (const auto &k : cases) {
		conn c;
		c.sk->route_gso_type = SKB_GSO_TCPV4;
		c.sk->route_caps |= NETIF_F_TSO;
		c.tp->peer_opts.sack_state |= TCP_SACK_OK;
		c.tp->snd_cwnd = 10;
		skbuff *b[3];
		for (auto &x : b) {
			x = sent_paged(c, 1000);
			KT_ASSERT_NOT_NULL(x);
		}
		c.sk->send_head = nullptr;
		TCP_SEG_CB(b[0])->sack_tags = k.prev_tags;
		TCP_SEG_CB(b[2])->sack_tags = k.next_tags;
		c.tp->sacked_pkts = 2;
		c.tp->highest_sacked = nullptr;
		unsigned long merged = ext(ext_mib::TCPSackMerged), fallback = ext(ext_mib::TCPSackShiftFallback);

		KT_ASSERT_TRUE(sack_block(c, ISS + 1000, ISS + 2000));
		KT_EXPECT_EQ(skb_queue_len(&c.sk->write_queue), k.left_in_queue);
		KT_EXPECT_EQ(ext(ext_mib::TCPSackMerged) - merged, k.merged);
		KT_EXPECT_EQ(ext(ext_mib::TCPSackShiftFallback) - fallback, k.fallback);
		/* Shifted or matched, the range is SACKed and the pieces are counted once. */
		KT_EXPECT_EQ(c.tp->sacked_pkts, 3u);
		skbuff *head = tcp_write_queue_head(c.sk);
		KT_EXPECT_EQ(TCP_SEG_CB(head)->seq, ISS);
		if (k.left_in_queue < 3)
			KT_EXPECT_EQ(TCP_SEG_CB(head)->seg_end, ISS + 1000 + 1000 * (3 - k.left_in_queue));
		else
			KT_EXPECT_EQ(TCP_SEG_CB(b[1])->sack_tags, TCPCB_SACKED_ACKED);
	}
}

KTEST(tcp_sack, less_than_a_piece_covered_is_passed_by_without_a_fallback)
{
	/* Behind a SACKed 1000-byte segment, a two-piece one of 600-byte pieces of which the block covers 500 bytes. */
	conn c;
	c.sk->route_gso_type = SKB_GSO_TCPV4;
	c.sk->route_caps |= NETIF_F_TSO;
	c.tp->peer_opts.sack_state |= TCP_SACK_OK;
	c.tp->snd_cwnd = 10;
	skbuff *prev = sent_paged(c, 1000);
	skbuff *skb = sent_paged(c, 1200);
	KT_ASSERT_NOT_NULL(prev);
	KT_ASSERT_NOT_NULL(skb);
	skb_shinfo(skb)->gso_segs = 2;
	skb_shinfo(skb)->gso_size = 600;
	c.tp->unacked_pkts++;
	c.sk->send_head = nullptr;
	TCP_SEG_CB(prev)->sack_tags = TCPCB_SACKED_ACKED;
	c.tp->sacked_pkts = 1;
	c.tp->highest_sacked = nullptr;
	unsigned long fallback = ext(ext_mib::TCPSackShiftFallback);

	KT_ASSERT_TRUE(sack_block(c, ISS + 1000, ISS + 1500));
	KT_EXPECT_EQ(ext(ext_mib::TCPSackShiftFallback) - fallback, 0ul);
	KT_EXPECT_EQ(skb_queue_len(&c.sk->write_queue), 2u);
	KT_EXPECT_EQ(TCP_SEG_CB(skb)->sack_tags, 0);
	KT_EXPECT_EQ(c.tp->sacked_pkts, 1u);
}

KTEST(tcp_sack, a_dsack_below_snd_una_leaves_the_next_block_an_ordinary_sack)
{
	/* The peer reports the first segment twice (D-SACK, already acknowledged) and SACKs the retransmitted third. */
	conn c;
	c.tp->peer_opts.sack_state |= TCP_SACK_OK;
	c.tp->snd_cwnd = 10;
	skbuff *b[3];
	KT_ASSERT_NOT_NULL(sent_paged(c, 1000));
	for (auto &x : b) {
		x = sent_paged(c, 1000);
		KT_ASSERT_NOT_NULL(x);
	}
	c.sk->send_head = nullptr;
	c.ack_to(ISS + 1000);
	TCP_SEG_CB(b[1])->sack_tags = TCPCB_EVER_RETRANS | TCPCB_SACKED_RETRANS;
	c.tp->rexmit_pkts = 1;
	c.tp->undo_seq = ISS;
	c.tp->undo_rexmits = 2;
	unsigned long dsack = ext(ext_mib::TCPDSACKRecv);

	const u32 blocks[2][2] = {{ISS, ISS + 1000}, {ISS + 2000, ISS + 3000}};
	KT_ASSERT_TRUE(sack_blocks(c, ISS + 1000, blocks, 2));
	KT_EXPECT_EQ(ext(ext_mib::TCPDSACKRecv) - dsack, 1ul);
	/* One duplicate reported: one retransmission proved needless, not two. */
	KT_EXPECT_EQ(c.tp->undo_rexmits, 1);
	/* A plain SACK of a retransmission that was not lost leaves it in flight. */
	KT_EXPECT_EQ(TCP_SEG_CB(b[1])->sack_tags, TCPCB_EVER_RETRANS | TCPCB_SACKED_RETRANS | TCPCB_SACKED_ACKED);
	KT_EXPECT_EQ(c.tp->rexmit_pkts, 1u);
	KT_EXPECT_EQ(c.tp->sacked_pkts, 1u);
	c.tp->rexmit_pkts = 0;
}
