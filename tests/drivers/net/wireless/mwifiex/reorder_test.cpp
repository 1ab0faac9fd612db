/*
 * Receive reordering under a block-ack agreement, through the receive
 * entry the bus calls: a table of sequences (gaps, duplicates, window
 * moves, block-ack requests, the flush time-out, the wrap at 4096 and
 * the firmware's unreduced 16-bit numbers), each against what reached the
 * network core, in order, and where the window ended.
 */
#include "tests/drivers/net/wireless/mwifiex/data_fixture.h"
#include <qarno/jiffies.h>
#include <qarno/timer.h>

using namespace mwdt;

namespace {

enum kind : u8 { END, DATA, BAR, FLUSH };
struct step {
	kind k;
	u16 seq;
	int ret; /* of the receive entry */
};
struct reorder_case {
	const char *name;
	u32 win;
	u16 ssn;         /* the peer's ADDBA starting number, as the firmware gives it */
	u16 last_seq;    /* the interface's last number for the TID, 0xFFFF: none */
	step steps[10];
	int delivered[10]; /* numbers in the order they reached the core; -1 ends */
	int start;       /* window start at the end */
	int held_slot;   /* a slot that must hold a frame at the end, or -1 */
};

constexpr reorder_case cases[] = {
	{ "in order", 32, 100, 0xFFFF, { { DATA, 100, 0 }, { DATA, 101, 0 }, { DATA, 102, 0 } },
	  { 100, 101, 102, -1 }, 103, -1 },
	{ "gap filled", 32, 100, 0xFFFF, { { DATA, 101, 0 }, { DATA, 100, 0 } }, { 100, 101, -1 }, 102, -1 },
	{ "old and duplicate dropped", 32, 100, 0xFFFF, { { DATA, 99, -1 }, { DATA, 101, 0 }, { DATA, 101, -1 } },
	  { -1 }, 100, 1 },
	{ "beyond the window moves it", 32, 100, 0xFFFF,
	  { { DATA, 101, 0 }, { DATA, 105, 0 }, { DATA, 200, 0 } }, { 101, 105, -1 }, 169, 31 },
	{ "block-ack request moves the start", 32, 100, 0xFFFF,
	  { { DATA, 120, 0 }, { DATA, 131, 0 }, { BAR, 150, 0 } }, { 120, 131, -1 }, 150, -1 },
	{ "block-ack request then the run from it", 32, 100, 0xFFFF,
	  { { DATA, 102, 0 }, { DATA, 103, 0 }, { BAR, 102, 0 } }, { 102, 103, -1 }, 104, -1 },
	{ "window wraps at 4096", 16, 4090, 0xFFFF, { { DATA, 3, 0 } }, { -1 }, 4090, 9 },
	{ "run across the wrap", 16, 4094, 0xFFFF,
	  { { DATA, 4095, 0 }, { DATA, 0, 0 }, { DATA, 1, 0 }, { DATA, 4094, 0 } }, { 4094, 4095, 0, 1, -1 }, 2, -1 },
	{ "flush time-out releases up to the highest held", 32, 100, 0xFFFF,
	  { { DATA, 103, 0 }, { DATA, 107, 0 }, { FLUSH, 0, 0 } }, { 103, 107, -1 }, 108, -1 },
	{ "new table starts after the last number", 32, 400, 500, { { DATA, 501, 0 } }, { 501, -1 }, 502, -1 },
	/* A block-ack request whose new start wraps below the old one moves only by the distance. */
	{ "block-ack request across the wrap", 16, 4090, 0xFFFF,
	  { { DATA, 4091, 0 }, { DATA, 1, 0 }, { DATA, 5, 0 }, { BAR, 2, 0 }, { DATA, 5, -1 } }, { 4091, 1, -1 }, 2, 3 },
	/* The firmware's fields are 16 bits: only the low 12 are a sequence number. */
	{ "unreduced number 5000 at start 4090", 16, 4090, 0xFFFF, { { DATA, 4091, 0 }, { DATA, 5000, 0 } },
	  { 4091, -1 }, 889, 15 },
	{ "unreduced ADDBA start 0x1234", 16, 0x1234, 0xFFFF, { { DATA, 0x234, 0 } }, { 0x234, -1 }, 0x235, -1 },
};

/* Answers the peer's ADDBA request for TID 0 (A-MSDU, buffer 64) with a window of win; the response command's bytes. */
void answer_addba(rig &r, u16 ssn, u32 win, u8 *cmd_out)
{
	r.sta->add_ba_param.rx_win_size = win;
	KT_EXPECT_EQ(agree(r.sta, 0, ssn, cmd_out, 0x1001), 0);
}

} // namespace

KTEST(mwifiex_reorder, table_of_sequences)
{
	for (const reorder_case &c : cases) {
		rig r;
		unsigned long last_before = 0, last_after = 0;
		for (u16 &s : r.sta->rx_seq)
			s = 0xFFFF;
		r.sta->rx_seq[0] = c.last_seq;
		u8 cmd[24];
		answer_addba(r, c.ssn, c.win, cmd);
		mwifiex_rx_reorder_table *tbl = mwifiex_11n_get_rx_reorder_tbl(r.sta, 0, AP);
		KT_ASSERT_NOT_NULL(tbl);
		for (const step &s : c.steps) {
			if (s.k == END)
				break;
			if (s.k == FLUSH) {
				/* Armed for 50 ms a slot from the last frame; run as it would expire. */
				KT_EXPECT_TRUE(timer_pending(&tbl->timer_context.timer));
				unsigned long want = msecs_to_jiffies(50 * c.win);
				KT_EXPECT_GE((long)(tbl->timer_context.timer.expires - last_before), (long)want);
				/* The timer wheel may round a long time-out up by its slack. */
				KT_EXPECT_LE((long)(tbl->timer_context.timer.expires - last_after), (long)(want + want / 256 + 1));
				del_timer(&tbl->timer_context.timer);
				tbl->timer_context.timer.function(tbl->timer_context.timer.data);
				continue;
			}
			rx_frame frame;
			frame.seq = s.seq;
			frame.num = s.seq;
			frame.pkt_type = s.k == BAR ? MW_PKT_TYPE_BAR : 0;
			skbuff *skb = rx_buf(frame);
			last_before = jiffies;
			int ret = mwifiex_handle_rx_packet(r.adapter, skb);
			last_after = jiffies;
			if (ret != s.ret)
				printk(KERN_ERR "case \"%s\": frame %u\n", c.name, s.seq);
			KT_EXPECT_EQ(ret, s.ret);
		}
		int n = 0;
		while (n < 10 && c.delivered[n] >= 0)
			n++;
		if (rx.count != n || tbl->start_win != c.start)
			printk(KERN_ERR "case \"%s\"\n", c.name);
		KT_EXPECT_EQ(rx.count, n);
		for (int i = 0; i < n && i < rx.count; i++)
			KT_EXPECT_EQ((int)rx.num[i], c.delivered[i]);
		KT_EXPECT_EQ(tbl->start_win, c.start);
		if (c.held_slot >= 0)
			KT_EXPECT_NOT_NULL(tbl->rx_reorder_ptr[c.held_slot]);
	}
}

KTEST(mwifiex_reorder, addba_response_bytes)
{
	rig r;
	u8 cmd[24];
	answer_addba(r, 0x0123, 32, cmd);
	/* 0x00CF, size 24; the peer, token 7, status 0, (0x1003 & 0x3E) | 32 << 6, time-out, start. */
	static constexpr u8 want[24] = { 0xCF, 0x00, 24, 0x00, 0, 0, 0, 0,    0x00, 0x02, 0x00, 0x00,
					 0x00, 0x00, 0xAA, 7,    0x00, 0x00, 0x02, 0x08, 0xFF, 0xFF, 0x23, 0x01 };
	KT_EXPECT_MEMEQ(cmd, want, sizeof(want));
	/* A second request for the agreement moves the window rather than making another table. */
	mwifiex_rx_reorder_table *tbl = mwifiex_11n_get_rx_reorder_tbl(r.sta, 0, AP);
	KT_ASSERT_NOT_NULL(tbl);
	answer_addba(r, 0x0130, 32, cmd);
	KT_EXPECT_EQ(tbl->start_win, 0x130);
	int tables = 0;
	list_head *p;
	list_for_each(p, &r.sta->rx_reorder_tbl_ptr)
		tables++;
	KT_EXPECT_EQ(tables, 1);
}

KTEST(mwifiex_reorder, deleting_an_agreement_delivers_what_it_holds)
{
	rig r;
	u8 cmd[24];
	answer_addba(r, 100, 32, cmd);
	static constexpr u16 held[2] = { 102, 110 };
	for (u16 seq : held) {
		rx_frame frame;
		frame.seq = seq;
		frame.num = seq;
		KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, rx_buf(frame)), 0);
	}
	KT_EXPECT_EQ(rx.count, 0);
	/* The peer's DELBA as the firmware reports it: TID 0, initiator. */
	mwifiex_delba ev = {};
	memcpy(ev.peer_mac_addr, AP, ETH_ALEN);
	ev.del_ba_param_set.set(0x0800);
	mwifiex_11n_delete_ba_stream(r.sta, reinterpret_cast<u8 *>(&ev));
	KT_EXPECT_NULL(mwifiex_11n_get_rx_reorder_tbl(r.sta, 0, AP));
	KT_ASSERT_EQ(rx.count, 2);
	KT_EXPECT_EQ(rx.num[0], 102);
	KT_EXPECT_EQ(rx.num[1], 110);
	/* Without an agreement frames go straight up. */
	rx_frame frame;
	frame.seq = 5;
	frame.num = 5;
	KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, rx_buf(frame)), 0);
	KT_EXPECT_EQ(rx.count, 3);
}

/* The peer's TID has four bits; the interface keeps last numbers for eight. */
KTEST(mwifiex_reorder, agreement_for_a_tid_beyond_eight)
{
	rig r;
	r.sta->wdev = nullptr;
	KT_EXPECT_EQ(agree(r.sta, 12, 10), 0);
	mwifiex_rx_reorder_table *tbl = mwifiex_11n_get_rx_reorder_tbl(r.sta, 12, AP);
	KT_ASSERT_NOT_NULL(tbl);
	KT_EXPECT_EQ(tbl->start_win, 10);
	static constexpr u16 seqs[2] = { 11, 10 };
	for (u16 seq : seqs) {
		rx_frame frame;
		frame.seq = seq;
		frame.num = seq;
		frame.prio = 12;
		KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, rx_buf(frame)), 0);
	}
	KT_ASSERT_EQ(rx.count, 2);
	KT_EXPECT_EQ(rx.num[0], 10);
	/* Nothing was kept past the eight numbers (the fields behind them). */
	KT_EXPECT_NULL(r.sta->wdev);
	static constexpr u8 zero[ETH_ALEN] = {};
	KT_EXPECT_MEMEQ(r.sta->cfg_bssid, zero, ETH_ALEN);
	for (u16 s : r.sta->rx_seq)
		KT_EXPECT_EQ(s, 0xFFFF);
}

namespace {
mwifiex_rx_reorder_table *flushed_tbl;
void flush_now() { flushed_tbl->timer_context.timer.function(flushed_tbl->timer_context.timer.data); }
} // namespace

/*
 * The receive path hands frames on with interrupts enabled and runs the
 * pending softirqs, so the flush timer can expire while a run is being
 * delivered: the window it leaves must stand, not be moved back.
 */
KTEST(mwifiex_reorder, flush_during_delivery_keeps_the_window)
{
	rig r;
	u8 cmd[24];
	answer_addba(r, 100, 32, cmd);
	mwifiex_rx_reorder_table *tbl = mwifiex_11n_get_rx_reorder_tbl(r.sta, 0, AP);
	KT_ASSERT_NOT_NULL(tbl);
	static constexpr u16 held[2] = { 102, 105 };
	for (u16 seq : held) {
		rx_frame frame;
		frame.seq = seq;
		frame.num = seq;
		KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, rx_buf(frame)), 0);
	}
	flushed_tbl = tbl;
	rx.after = flush_now; /* expires as frame 100 reaches the core */
	rx_frame frame;
	frame.seq = 100;
	frame.num = 100;
	KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, rx_buf(frame)), 0);
	KT_ASSERT_EQ(rx.count, 3);
	KT_EXPECT_EQ(rx.num[0], 100);
	KT_EXPECT_EQ(rx.num[1], 102);
	KT_EXPECT_EQ(rx.num[2], 105);
	KT_EXPECT_EQ(tbl->start_win, 106);
	/* 102 is behind the window now; 106 is its start and goes straight up. */
	frame.seq = 102;
	frame.num = 102;
	KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, rx_buf(frame)), -1);
	frame.seq = 106;
	frame.num = 106;
	KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, rx_buf(frame)), 0);
	KT_EXPECT_EQ(rx.count, 4);
	KT_EXPECT_EQ(tbl->start_win, 107);
}
