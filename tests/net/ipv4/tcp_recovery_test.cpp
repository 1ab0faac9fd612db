/*
 * Loss recovery on a connection with a queue of sent segments, driven the
 * way ACK processing drives it: entering Recovery, proportional rate
 * reduction, the undo rules, early retransmit, CWR on an ECN echo, F-RTO
 * and the retransmission timeout.
 */
#include <qarno/ktest.h>
#include "tests/net/ipv4/tcp_cong_fixture.h"

using congt::conn;
using congt::ext;

namespace {

conn c;

/* n segments in flight on Reno (no SACK) or with SACK. */
void flight(int n, bool sack)
{
	c.reset();
	if (sack)
		c.tp->peer_opts.sack_state = TCP_SACK_OK;
	for (int i = 0; i < n; i++)
		c.seg();
	c.tp->snd_cwnd = (u32)n;
}

u8 state() { return c.icsk->icsk_ca_state; }

} // namespace

KTEST(tcp_recovery, third_duplicate_ack_enters_reno_recovery)
{
	flight(10, false);
	c.tp->snd_ssthresh = 7;
	unsigned long before_count = ext(ext_mib::TCPRenoRecovery);
	for (int dup = 1; dup <= 2; dup++) {
		tcp_fastretrans_alert(c.sk, 0, (int)c.tp->sacked_pkts, true, 0);
		KT_EXPECT_EQ(state(), TCP_RS_DISORDER);
		KT_EXPECT_EQ(c.tp->sacked_pkts, (u32)dup);
	}
	tcp_fastretrans_alert(c.sk, 0, (int)c.tp->sacked_pkts, true, 0);
	KT_EXPECT_EQ(state(), TCP_RS_RECOVERY);
	KT_EXPECT_EQ(ext(ext_mib::TCPRenoRecovery), before_count + 1);
	KT_EXPECT_EQ(c.tp->snd_ssthresh, 5u);
	KT_EXPECT_EQ(c.tp->saved_ssthresh, 7u); /* 3/4 of the window: what undo gives back */
	KT_EXPECT_EQ(c.tp->recover, c.tp->snd_nxt);
	KT_EXPECT_EQ(c.tp->undo_seq, c.tp->snd_una);
	KT_EXPECT_EQ(c.tp->start_cwnd, 10u);
	/* The fast retransmission may go even when the reduction allows nothing else. */
	KT_EXPECT_GE(c.tp->snd_cwnd, tcp_packets_in_flight(c.tp) + 1);
}

KTEST(tcp_recovery, proportional_rate_reduction)
{
	struct {
		u32 in_flight_lost, ssthresh, start_cwnd, prr_delivered, prr_out;
		int newly, fast;
		u32 cwnd;
	} cases[] = {
		/* in_flight 9 > ssthresh 5: ceil(5 * 2 / 10) - 0 = 1 more */
		{1, 5, 10, 1, 0, 1, 0, 9 + 1},
		/* the same with nothing earned yet: the fast retransmission still gets 1 */
		{1, 5, 10, 0, 1, 0, 1, 9 + 1},
		/* below ssthresh: at most ssthresh - in_flight, here max(3 - 0, 1) + 1 = 4 > 5 - 2 = 3 */
		{8, 5, 10, 2, 0, 1, 0, 2 + 3},
	};
	for (auto &k : cases) {
		flight(10, true);
		c.tp->lost_pkts = k.in_flight_lost;
		c.tp->snd_ssthresh = k.ssthresh;
		c.tp->start_cwnd = k.start_cwnd;
		c.tp->prr_delivered = k.prr_delivered;
		c.tp->prr_out = k.prr_out;
		tcp_cwnd_reduction(c.sk, k.newly, k.fast);
		KT_EXPECT_EQ(c.tp->snd_cwnd, k.cwnd);
	}
}

KTEST(tcp_recovery, undo_when_the_retransmission_was_unneeded)
{
	struct {
		bool dsack;     /* the retransmission came back as a D-SACK */
		bool old_echo;  /* a time-stamp echo older than the retransmission */
		bool undone;
	} cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
	for (auto &k : cases) {
		flight(10, true);
		c.tp->snd_ssthresh = 7;
		tcp_enter_recovery(c.sk, false);
		c.tp->snd_cwnd = 5;
		c.tp->rexmit_pkts = 0;
		c.tp->undo_rexmits = k.dsack ? 0 : 1;
		c.tp->first_rexmit_time = (u32)jiffies - 10;
		c.tp->peer_opts.saw_tstamp = k.old_echo;
		c.tp->peer_opts.peer_tsecr = (u32)jiffies - 20;
		unsigned long full = ext(ext_mib::TCPFullUndo);
		/* Everything up to recover acknowledged. */
		c.tp->snd_una = c.tp->recover;
		c.tp->unacked_pkts = 0;
		tcp_fastretrans_alert(c.sk, 10, 0, false, FLAG_DATA_ACKED | FLAG_SND_UNA_ADVANCED);
		KT_EXPECT_EQ(state(), TCP_RS_OPEN);
		if (k.undone) {
			KT_EXPECT_EQ(ext(ext_mib::TCPFullUndo), full + 1);
			KT_EXPECT_EQ(c.tp->snd_ssthresh, 7u);
			KT_EXPECT_EQ(c.tp->snd_cwnd, 10u); /* Reno's undo: twice the reduced threshold */
		} else {
			KT_EXPECT_EQ(ext(ext_mib::TCPFullUndo), full);
			KT_EXPECT_EQ(c.tp->snd_ssthresh, 5u);
			KT_EXPECT_EQ(c.tp->snd_cwnd, 5u);
		}
	}
}

KTEST(tcp_recovery, reno_holds_recovery_at_exactly_recover)
{
	flight(6, false);
	tcp_enter_recovery(c.sk, false);
	c.tp->undo_seq = 0;
	c.tp->snd_una = c.tp->recover;
	c.tp->unacked_pkts = 0;
	tcp_fastretrans_alert(c.sk, 6, 0, false, FLAG_DATA_ACKED | FLAG_SND_UNA_ADVANCED);
	KT_EXPECT_EQ(state(), TCP_RS_RECOVERY);
	/* Data beyond recover, then its ACK. */
	c.seg();
	c.tp->snd_una = c.tp->snd_nxt;
	c.tp->unacked_pkts = 0;
	tcp_fastretrans_alert(c.sk, 1, 0, false, FLAG_DATA_ACKED | FLAG_SND_UNA_ADVANCED);
	KT_EXPECT_EQ(state(), TCP_RS_OPEN);
}

KTEST(tcp_recovery, early_retransmit_waits_a_quarter_rtt)
{
	/* Three in flight, the last two SACKed, nothing new to send. */
	flight(3, true);
	c.tp->sacked_pkts = 2;
	c.tp->er_enabled = 1;
	c.tp->srtt = 40 << 3;
	c.icsk->icsk_pending = ICSK_TIME_RETRANS;
	c.icsk->icsk_timeout = jiffies + 1000;
	tcp_fastretrans_alert(c.sk, 0, 1, false, FLAG_DATA_SACKED);
	KT_EXPECT_TRUE(c.tp->er_delayed);
	KT_EXPECT_EQ(c.icsk->icsk_timeout, jiffies + 10);
	KT_EXPECT_EQ(c.icsk->icsk_pending, ICSK_TIME_EARLY_RETRANS);
	KT_EXPECT_EQ(state(), TCP_RS_DISORDER);
	/* The timer fired: recovery begins. */
	tcp_resume_early_retransmit(c.sk);
	KT_EXPECT_FALSE(c.tp->er_delayed);
	KT_EXPECT_EQ(state(), TCP_RS_RECOVERY);

	/* With tcp_early_retrans 1 there is no wait. */
	flight(3, true);
	c.tp->sacked_pkts = 2;
	c.tp->er_enabled = 1;
	c.tp->srtt = 40 << 3;
	c.icsk->icsk_timeout = jiffies + 1000;
	int saved = sysctl_tcp_early_retrans;
	sysctl_tcp_early_retrans = 1;
	tcp_fastretrans_alert(c.sk, 0, 1, false, FLAG_DATA_SACKED);
	sysctl_tcp_early_retrans = saved;
	KT_EXPECT_FALSE(c.tp->er_delayed);
	KT_EXPECT_EQ(state(), TCP_RS_RECOVERY);
}

KTEST(tcp_recovery, ecn_echo_enters_cwr_for_good)
{
	flight(10, true);
	c.tp->ecn_state = TCP_ECN_OK;
	tcp_fastretrans_alert(c.sk, 1, 0, false, FLAG_DATA_ACKED | FLAG_SND_UNA_ADVANCED | FLAG_ECE);
	KT_EXPECT_EQ(state(), TCP_RS_CWR);
	KT_EXPECT_EQ(c.tp->snd_ssthresh, 5u);
	KT_EXPECT_EQ(c.tp->undo_seq, 0u);
	KT_EXPECT_EQ(c.tp->saved_ssthresh, 0u);
	KT_EXPECT_TRUE(c.tp->ecn_state & TCP_ECN_QUEUE_CWR);
	/* An ACK exactly at recover stays in CWR; one beyond it ends the reduction at ssthresh. */
	c.tp->snd_una = c.tp->recover;
	c.tp->unacked_pkts = 0;
	tcp_fastretrans_alert(c.sk, 9, 0, false, FLAG_DATA_ACKED | FLAG_SND_UNA_ADVANCED);
	KT_EXPECT_EQ(state(), TCP_RS_CWR);
	c.seg();
	c.tp->snd_una = c.tp->snd_nxt;
	c.tp->unacked_pkts = 0;
	tcp_fastretrans_alert(c.sk, 1, 0, false, FLAG_DATA_ACKED | FLAG_SND_UNA_ADVANCED);
	KT_EXPECT_EQ(state(), TCP_RS_OPEN);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 5u);
}

KTEST(tcp_recovery, timeout_marks_everything_lost)
{
	flight(4, true);
	skbuff *sacked = skb_peek_tail(&c.sk->write_queue);
	TCP_SEG_CB(sacked)->sack_tags = TCPCB_SACKED_ACKED;
	c.tp->sacked_pkts = 1;
	skbuff *head = skb_peek(&c.sk->write_queue);
	TCP_SEG_CB(head)->sack_tags = TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS;
	c.tp->rexmit_pkts = 1;
	c.tp->dupthresh = 10;
	c.tp->snd_ssthresh = 2;
	tcp_enter_loss(c.sk, 0);
	KT_EXPECT_EQ(state(), TCP_RS_LOSS);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 1u);
	KT_EXPECT_EQ(c.tp->snd_ssthresh, 2u);
	KT_EXPECT_EQ(c.tp->saved_ssthresh, 3u);
	KT_EXPECT_EQ(c.tp->lost_pkts, 3u); /* the SACKed one stays */
	KT_EXPECT_EQ(c.tp->rexmit_pkts, 0u);
	KT_EXPECT_EQ(c.tp->undo_seq, 0u); /* a retransmission was in the queue */
	KT_EXPECT_EQ(TCP_SEG_CB(head)->sack_tags, TCPCB_LOST | TCPCB_EVER_RETRANS);
	KT_EXPECT_EQ(TCP_SEG_CB(sacked)->sack_tags, TCPCB_SACKED_ACKED);
	KT_EXPECT_EQ(c.tp->dupthresh, 3);
	/* SACK reneging: the SACKed one too. */
	tcp_enter_loss(c.sk, 1);
	KT_EXPECT_EQ(c.tp->lost_pkts, 4u);
	KT_EXPECT_EQ(c.tp->sacked_pkts, 0u);
}

KTEST(tcp_recovery, frto_spurious_timeout_leaves_cwr)
{
	flight(6, true);
	skbuff *unsent = c.seg();
	c.tp->unacked_pkts--;
	c.tp->snd_nxt -= 1000;
	c.sk->send_head = unsent;
	/* New data may go: the window is open and Nagle off. */
	c.tp->snd_wnd = 65535;
	c.tp->nonagle = 1;
	KT_ASSERT_TRUE(tcp_use_frto(c.sk));
	unsigned long spurious = ext(ext_mib::TCPSpuriousRTOs);
	tcp_enter_frto(c.sk);
	KT_EXPECT_EQ(state(), TCP_RS_DISORDER);
	KT_EXPECT_EQ(c.tp->frto_step, 1);
	KT_EXPECT_EQ(c.tp->frto_high, c.tp->snd_nxt);
	/* Two ACKs that advance SND.UNA below frto_high: the timeout was spurious. */
	for (int i = 0; i < 2; i++) {
		c.tp->snd_una += 1000;
		c.tp->unacked_pkts--;
		kfree_skb(skb_dequeue(&c.sk->write_queue));
		bool held = tcp_process_frto(c.sk, FLAG_DATA_ACKED | FLAG_SND_UNA_ADVANCED);
		KT_EXPECT_EQ(held, i == 0);
	}
	KT_EXPECT_EQ(ext(ext_mib::TCPSpuriousRTOs), spurious + 1);
	KT_EXPECT_EQ(c.tp->frto_step, 0);
	KT_EXPECT_EQ(state(), TCP_RS_CWR);

	/* An ACK reaching frto_high at the first step: a real loss, two segments allowed. */
	flight(6, true);
	tcp_enter_frto(c.sk);
	c.tp->snd_una = c.tp->frto_high;
	c.tp->unacked_pkts = 0;
	c.drop_queue();
	KT_EXPECT_TRUE(tcp_process_frto(c.sk, FLAG_DATA_ACKED | FLAG_SND_UNA_ADVANCED));
	KT_EXPECT_EQ(state(), TCP_RS_LOSS);
	KT_EXPECT_EQ(c.tp->snd_cwnd, tcp_packets_in_flight(c.tp) + 2);
}
