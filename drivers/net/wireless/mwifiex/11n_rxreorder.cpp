/*
 * Receive reordering under block-ack agreements. Each agreement (TID,
 * transmitter) has a table: a window of win_size slots, slot i holding
 * the frame of sequence number (start_win + i) mod 4096. Frames before
 * the window are dropped, frames beyond it push the window forward
 * (delivering what falls out of it), a block-ack request moves the start,
 * and the flush timer releases what is held when a gap does not fill.
 *
 * Sequence numbers and the agreement's start come from the firmware as
 * 16-bit fields; both are reduced to 12 bits where they enter, and every
 * slot index is checked against the window before it is used.
 *
 * Slots and lists change with interrupts masked; frames are delivered
 * with interrupts enabled.
 */
#include <qarno/mwifiex/main.h>
#include "11n.h"
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constexpr u32 SEQ_MASK = 0xFFF;
constexpr u32 SEQ_SPACE = 4096;
constexpr u32 SEQ_HALF = 2048;
constexpr u32 FLUSH_MS_PER_SLOT = 50;
constexpr u32 MAX_RX_WINSIZE = 64; /* slots a debug record shows */

/* Hands one frame on through the interface's receive path. */
void deliver(mwifiex_private *priv, void *payload)
{
	auto *skb = static_cast<skbuff *>(payload);
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP)
		mwifiex_handle_uap_rx_forward(priv, skb);
	else
		mwifiex_process_rx_packet(priv, skb);
}

/* Slots from start_win up to (not including) seq, mod 4096: at most the window. */
u32 slots_before(const mwifiex_rx_reorder_table *tbl, u32 seq)
{
	u32 n = (seq - tbl->start_win) & SEQ_MASK;
	return n < u32(tbl->win_size) ? n : u32(tbl->win_size);
}

/*
 * Takes the frames of the first count slots onto out in order, moves the
 * rest down and sets the start to new_start. Interrupts masked: taking,
 * moving and the new start are one step, so a flush that expires while
 * frames are delivered (the receive path runs pending softirqs) finds a
 * whole window and its start is never moved back.
 */
void take_slots(mwifiex_rx_reorder_table *tbl, u32 count, u32 new_start, skbuff_queue *out)
{
	for (u32 i = 0; i < count; i++) {
		if (void *frame = tbl->rx_reorder_ptr[i])
			__skb_queue_tail(out, static_cast<skbuff *>(frame));
		tbl->rx_reorder_ptr[i] = nullptr;
	}
	u32 rest = u32(tbl->win_size) - count;
	for (u32 i = 0; i < rest; i++)
		tbl->rx_reorder_ptr[i] = tbl->rx_reorder_ptr[i + count];
	for (u32 i = rest; i < u32(tbl->win_size); i++)
		tbl->rx_reorder_ptr[i] = nullptr;
	tbl->start_win = int(new_start & SEQ_MASK);
}

/* Delivers what take_slots took, interrupts enabled. */
void deliver_taken(mwifiex_private *priv, skbuff_queue *taken)
{
	while (skbuff *skb = __skb_dequeue(taken))
		deliver(priv, skb);
}

/* Delivers everything held before new_start (a sequence number) and moves the window there. */
void mwifiex_11n_dispatch_pkt(mwifiex_private *priv, mwifiex_rx_reorder_table *tbl, u32 new_start)
{
	skbuff_queue taken;
	skb_queue_head_init(&taken);
	{
		guard<irqsave> g;
		new_start &= SEQ_MASK;
		take_slots(tbl, slots_before(tbl, new_start), new_start, &taken);
	}
	deliver_taken(priv, &taken);
}

/* Delivers the run of held frames from the start and moves the window past it. */
void scan_and_dispatch(mwifiex_private *priv, mwifiex_rx_reorder_table *tbl)
{
	skbuff_queue taken;
	skb_queue_head_init(&taken);
	{
		guard<irqsave> g;
		u32 run = 0;
		while (run < u32(tbl->win_size) && tbl->rx_reorder_ptr[run])
			run++;
		take_slots(tbl, run, tbl->start_win + run, &taken);
	}
	deliver_taken(priv, &taken);
}

void del_rx_reorder_entry(mwifiex_private *priv, mwifiex_rx_reorder_table *tbl)
{
	if (!tbl)
		return;
	mwifiex_11n_dispatch_pkt(priv, tbl, u32(tbl->start_win) + u32(tbl->win_size));
	del_timer_sync(&tbl->timer_context.timer);
	{
		guard<irqsave> g;
		list_del(&tbl->list);
	}
	kfree(tbl->rx_reorder_ptr);
	kfree(tbl);
}

void mwifiex_flush_data(unsigned long data)
{
	auto *ctx = reinterpret_cast<reorder_tmr_cnxt *>(data);
	mwifiex_rx_reorder_table *tbl = ctx->ptr;
	skbuff_queue taken;
	skb_queue_head_init(&taken);
	{
		guard<irqsave> g;
		for (int i = int(u32(tbl->win_size)) - 1; i >= 0; i--)
			if (tbl->rx_reorder_ptr[i]) {
				take_slots(tbl, u32(i) + 1, tbl->start_win + u32(i) + 1, &taken);
				break;
			}
	}
	deliver_taken(ctx->priv, &taken);
}

/* The last sequence number received for tid from ta, 0xFFFF when none is known. */
u16 last_rx_seq(mwifiex_private *priv, int tid, const u8 *ta)
{
	/* The peer's TID has four bits; numbers are kept for the eight the receive path sees. */
	if (tid < 0 || tid >= MAX_NUM_TID)
		return 0xFFFF;
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_STA && priv->bss_mode == VO80211_IFTYPE_STATION)
		return priv->rx_seq[tid];
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP) {
		mwifiex_sta_node *node = mwifiex_get_sta_entry(priv, ta);
		return node ? node->rx_seq[tid] : 0;
	}
	return 0;
}

void create_rx_reorder_tbl(mwifiex_private *priv, const u8 *ta, int tid, u32 win_size, u32 seq_num)
{
	seq_num &= SEQ_MASK;
	if (mwifiex_rx_reorder_table *tbl = mwifiex_11n_get_rx_reorder_tbl(priv, tid, ta)) {
		mwifiex_11n_dispatch_pkt(priv, tbl, seq_num);
		return;
	}
	auto *tbl = static_cast<mwifiex_rx_reorder_table *>(kmalloc(sizeof(mwifiex_rx_reorder_table), GFP_KERNEL | __GFP_ZERO));
	if (!tbl)
		return;
	INIT_LIST_HEAD(&tbl->list);
	tbl->tid = tid;
	memcpy(tbl->ta, ta, ETH_ALEN);
	u16 last = last_rx_seq(priv, tid, ta);
	if (last != 0xFFFF && seq_num <= (last & SEQ_MASK))
		seq_num = (u32(last) + 1) & SEQ_MASK;
	tbl->start_win = int(seq_num);
	tbl->win_size = int(win_size);
	tbl->flags = 0;
	tbl->rx_reorder_ptr = static_cast<void **>(kmalloc(sizeof(void *) * win_size, GFP_KERNEL | __GFP_ZERO));
	if (!tbl->rx_reorder_ptr) {
		kfree(tbl);
		pr_err("%s: failed to alloc reorder_ptr\n", "mwifiex_11n_create_rx_reorder_tbl");
		return;
	}
	tbl->timer_context.ptr = tbl;
	tbl->timer_context.priv = priv;
	setup_timer(&tbl->timer_context.timer, mwifiex_flush_data, (unsigned long)&tbl->timer_context);
	guard<irqsave> g;
	list_add_tail(&tbl->list, &priv->rx_reorder_tbl_ptr);
}

/* Whether seq lies in the window's win_size numbers from start_win. */
bool in_window(const mwifiex_rx_reorder_table *tbl, u32 seq)
{
	return ((seq - tbl->start_win) & SEQ_MASK) < u32(tbl->win_size);
}

/* Whether seq is older than the window: in the half of the number space behind its start. */
bool is_old(const mwifiex_rx_reorder_table *tbl, u32 seq)
{
	u32 start = tbl->start_win;
	if (start + SEQ_HALF < SEQ_SPACE)
		return seq < start || seq > start + SEQ_HALF;
	return seq >= ((start + SEQ_HALF) & SEQ_MASK) && seq < start;
}

} // namespace

mwifiex_rx_reorder_table *mwifiex_11n_get_rx_reorder_tbl(mwifiex_private *priv, int tid, const u8 *ta)
{
	guard<irqsave> g;
	mwifiex_rx_reorder_table *tbl;
	list_for_each_entry(tbl, &priv->rx_reorder_tbl_ptr, list)
		if (ether_addr_equal(tbl->ta, ta) && tbl->tid == tid)
			return tbl;
	return nullptr;
}

int mwifiex_11n_rx_reorder_pkt(mwifiex_private *priv, u16 seq_num, u16 tid, const u8 *ta, u8 pkt_type, void *payload)
{
	u32 seq = seq_num & SEQ_MASK;
	mwifiex_rx_reorder_table *tbl = mwifiex_11n_get_rx_reorder_tbl(priv, tid, ta);
	if (!tbl) {
		if (pkt_type != MW_PKT_TYPE_BAR)
			deliver(priv, payload);
		return 0;
	}
	mod_timer(&tbl->timer_context.timer, jiffies + msecs_to_jiffies(FLUSH_MS_PER_SLOT * u32(tbl->win_size)));

	/* Checked and placed against one window: a flush may expire at any point with interrupts enabled. */
	skbuff_queue taken;
	skb_queue_head_init(&taken);
	int ret = 0;
	{
		guard<irqsave> g;
		if (tbl->flags & RXREOR_FORCE_NO_DROP)
			tbl->flags &= u8(~RXREOR_FORCE_NO_DROP);
		else if (is_old(tbl, seq))
			return -1;

		if (pkt_type == MW_PKT_TYPE_BAR)
			seq = (seq + u32(tbl->win_size) - 1) & SEQ_MASK;

		if (!in_window(tbl, seq)) {
			u32 new_start = (seq + SEQ_SPACE - u32(tbl->win_size) + 1) & SEQ_MASK;
			take_slots(tbl, slots_before(tbl, new_start), new_start, &taken);
		}

		if (pkt_type != MW_PKT_TYPE_BAR) {
			u32 slot = (seq - tbl->start_win) & SEQ_MASK;
			if (slot >= u32(tbl->win_size) || tbl->rx_reorder_ptr[slot])
				ret = -1;
			else
				tbl->rx_reorder_ptr[slot] = payload;
		}
	}
	deliver_taken(priv, &taken);
	if (ret)
		return ret;
	scan_and_dispatch(priv, tbl);
	return 0;
}

int mwifiex_cmd_11n_addba_rsp_gen(mwifiex_private *priv, host_cmd *cmd, mwifiex_addba_req *req)
{
	auto *rsp = reinterpret_cast<mwifiex_addba_rsp *>(cmd + 1);
	cmd->command.set(MW_CMD_11N_ADDBA_RSP);
	cmd->size.set(u16(MW_CMD_HDR_SIZE + sizeof(*rsp)));
	memcpy(rsp->peer_mac_addr, req->peer_mac_addr, ETH_ALEN);
	rsp->dialog_token = req->dialog_token;
	rsp->block_ack_tmo = req->block_ack_tmo;
	rsp->ssn = req->ssn;
	rsp->status_code.set(0);
	u16 param = u16((req->block_ack_param_set.get() & 0x003E) | priv->add_ba_param.rx_win_size << 6);
	rsp->block_ack_param_set.set(param);
	req->block_ack_param_set.set(param);
	create_rx_reorder_tbl(priv, req->peer_mac_addr, ba_param_tid(param), priv->add_ba_param.rx_win_size,
			      req->ssn.get());
	return 0;
}

int mwifiex_cmd_11n_addba_req(host_cmd *cmd, void *data_buf)
{
	cmd->command.set(MW_CMD_11N_ADDBA_REQ);
	cmd->size.set(u16(MW_CMD_HDR_SIZE + sizeof(mwifiex_addba_req)));
	memcpy(cmd + 1, data_buf, sizeof(mwifiex_addba_req));
	return 0;
}

int mwifiex_cmd_11n_delba(host_cmd *cmd, void *data_buf)
{
	cmd->command.set(MW_CMD_11N_DELBA);
	cmd->size.set(u16(MW_CMD_HDR_SIZE + sizeof(mwifiex_delba)));
	memcpy(cmd + 1, data_buf, sizeof(mwifiex_delba));
	return 0;
}

int mwifiex_ret_11n_addba_resp(mwifiex_private *priv, host_cmd *resp)
{
	/* The size field is bounded by the bytes received. */
	if (resp->size.get() < MW_CMD_HDR_SIZE + sizeof(mwifiex_addba_rsp))
		return 0;
	const auto *r = reinterpret_cast<const mwifiex_addba_rsp *>(resp + 1);
	if (r->status_code.get() == 0)
		return 0;
	int tid = ba_param_tid(r->block_ack_param_set.get());
	dev_err(priv->adapter->dev, "ADDBA RSP: failed %pM tid=%d)\n", r->peer_mac_addr, tid);
	del_rx_reorder_entry(priv, mwifiex_11n_get_rx_reorder_tbl(priv, tid, r->peer_mac_addr));
	return 0;
}

void mwifiex_del_ba_tbl(mwifiex_private *priv, int tid, const u8 *peer_mac, u8 type, int initiator)
{
	bool rx = (type == TYPE_DELBA_RECEIVE && initiator) || (type == TYPE_DELBA_SENT && !initiator);
	if (rx) {
		del_rx_reorder_entry(priv, mwifiex_11n_get_rx_reorder_tbl(priv, tid, peer_mac));
		return;
	}
	mwifiex_tx_ba_stream *stream = mwifiex_get_ba_tbl(priv, tid, peer_mac);
	if (!stream)
		return;
	guard<irqsave> g;
	mwifiex_11n_delete_tx_ba_stream_tbl_entry(priv, stream);
}

void mwifiex_11n_ba_stream_timeout(mwifiex_private *priv, mwifiex_ba_timeout_event *event)
{
	mwifiex_delba delba = {};
	memcpy(delba.peer_mac_addr, event->peer_mac_addr, ETH_ALEN);
	u16 param = u16(event->tid << 12);
	if (event->originator)
		param |= DELBA_INITIATOR_BIT;
	delba.del_ba_param_set.set(param);
	delba.reason_code.set(WLAN_REASON_QSTA_TIMEOUT);
	mwifiex_send_cmd_async(priv, MW_CMD_11N_DELBA, 0, 0, &delba);
}

void mwifiex_11n_cleanup_reorder_tbl(mwifiex_private *priv)
{
	while (!list_empty(&priv->rx_reorder_tbl_ptr))
		del_rx_reorder_entry(priv, list_first_entry(&priv->rx_reorder_tbl_ptr, mwifiex_rx_reorder_table, list));
	INIT_LIST_HEAD(&priv->rx_reorder_tbl_ptr);
	for (u16 &s : priv->rx_seq)
		s = 0xFFFF;
}

void mwifiex_11n_del_rx_reorder_tbl_by_ta(mwifiex_private *priv, const u8 *ta)
{
	if (!ta)
		return;
	mwifiex_rx_reorder_table *tbl, *next;
	list_for_each_entry_safe(tbl, next, &priv->rx_reorder_tbl_ptr, list)
		if (ether_addr_equal(tbl->ta, ta))
			del_rx_reorder_entry(priv, tbl);
}

void mwifiex_update_rxreor_flags(mwifiex_adapter *adapter, u8 flags)
{
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		if (!priv)
			continue;
		guard<irqsave> g;
		mwifiex_rx_reorder_table *tbl;
		list_for_each_entry(tbl, &priv->rx_reorder_tbl_ptr, list)
			tbl->flags = flags;
	}
}

int mwifiex_get_rx_reorder_tbl(mwifiex_private *priv, mwifiex_ds_rx_reorder_tbl *buf)
{
	int count = 0;
	guard<irqsave> g;
	mwifiex_rx_reorder_table *tbl;
	list_for_each_entry(tbl, &priv->rx_reorder_tbl_ptr, list) {
		if (count == MWIFIEX_MAX_RX_BASTREAM_SUPPORTED)
			break;
		mwifiex_ds_rx_reorder_tbl *rec = &buf[count++];
		memset(rec, 0, sizeof(*rec));
		rec->tid = u16(tbl->tid);
		memcpy(rec->ta, tbl->ta, ETH_ALEN);
		rec->start_win = tbl->start_win;
		rec->win_size = u32(tbl->win_size);
		for (u32 i = 0; i < u32(tbl->win_size) && i < MAX_RX_WINSIZE; i++)
			rec->buffer[i] = tbl->rx_reorder_ptr[i] ? 1 : 0;
	}
	return count;
}
