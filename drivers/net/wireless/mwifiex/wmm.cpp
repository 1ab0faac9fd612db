/*
 * WMM transmit queues and the transmit scheduler. Every frame waits on a
 * receiver-address list (one per TID and receiver) of its interface. The
 * scheduler serves the BSS priority slots from the highest down, round
 * robin over the interfaces of a slot, the priority ranks of an interface
 * from its highest queued rank down (rank to TID through tos_to_tid), and
 * round robin over a TID's receivers; each pick sends one frame, an
 * A-MSDU, or first asks for a block-ack stream.
 *
 * The rank order follows the access point's WMM parameters; an access
 * category the access point forbids is downgraded to a lower one.
 *
 * Lists, counters and round-robin pointers change with interrupts masked;
 * the bus is called with interrupts enabled.
 */
#include <qarno/mwifiex/main.h>
#include "11n.h"
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>

/* Shared by every interface and adapter: rewritten by each interface's WMM set-up. */
u8 tos_to_tid[MAX_NUM_TID] = { 1, 2, 0, 3, 4, 5, 6, 7 };
u8 tos_to_tid_inv[MAX_NUM_TID] = { 2, 0, 1, 3, 4, 5, 6, 7 };

/* Vendor element, OUI 00:50:F2, type 2, subtype 0, version 1, QoS info 0. */
const u8 wmm_info_ie[9] = { WLAN_EID_VENDOR_SPECIFIC, 0x07, 0x00, 0x50, 0xf2, 0x02, 0x00, 0x01, 0x00 };

/* 802.1D priority to the network interface's transmit queue. */
const u16 mwifiex_1d_to_wmm_queue[8] = { 1, 0, 0, 1, 2, 2, 3, 3 };

namespace {

constexpr int HIGH_PRIO_TID = 7, HIGH_PRIO_TID_NONE = -1;
constexpr u32 MWIFIEX_AMPDU_DEF_TXWINSIZE = 32, MWIFIEX_AMPDU_DEF_RXWINSIZE = 16;
constexpr u32 MWIFIEX_DEFAULT_BLOCK_ACK_TIMEOUT = 0xFFFF;
constexpr u32 BA_SETUP_PACKET_OFFSET = 16, BA_SETUP_MAX_PACKET_THRESHOLD = 16;

constexpr u8 wmm_aci_to_qidx_map[4] = { WMM_AC_BE, WMM_AC_BK, WMM_AC_VI, WMM_AC_VO };
constexpr u8 ac_to_tid[4][2] = { { 1, 2 }, { 0, 3 }, { 4, 5 }, { 6, 7 } };
constexpr u8 prio_to_qidx[MAX_NUM_TID] = { WMM_AC_BE, WMM_AC_BK, WMM_AC_BK, WMM_AC_BE,
					   WMM_AC_VI, WMM_AC_VI, WMM_AC_VO, WMM_AC_VO };
constexpr u8 bcast_addr[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };

/* The WMM parameter element's access-category records start at byte 10, four bytes each. */
constexpr unsigned WMM_AC_PARAMS_OFFSET = 10;
constexpr unsigned WMM_PARAM_IE_LEN = 24;    /* parameter element body */
constexpr unsigned WMM_INFO_IE_LEN = 7;      /* information element body */
constexpr unsigned WMM_QOS_INFO_OFFSET = 8;  /* in the element, header included */
constexpr u8 WMM_QOS_INFO_UAPSD = 0x80;

u8 prio_qidx(u32 priority) { return priority < MAX_NUM_TID ? prio_to_qidx[priority] : u8(WMM_AC_BE); }


/* The TID a frame of this priority goes to after the interface's downgrade. */
u8 downgraded_tid(mwifiex_private *priv, u32 priority)
{
	u8 ac = priv->wmm.ac_down_graded_vals[prio_qidx(priority)];
	return ac_to_tid[ac][priority & 1];
}

mwifiex_ra_list *ralist_get(mwifiex_private *priv, int tid, const u8 *ra)
{
	mwifiex_ra_list *r;
	list_for_each_entry(r, &priv->wmm.tid_tbl_ptr[tid].ra_list, list)
		if (ether_addr_equal(r->ra, ra))
			return r;
	return nullptr;
}

/*
 * Whether any receiver list of the interface holds a frame. The count says
 * so first; the lists decide, so that a count gone wrong cannot keep the
 * main process looping over lists with nothing in them.
 */
bool priv_has_frames(mwifiex_private *priv)
{
	if (priv->wmm.tx_pkts_queued <= 0)
		return false;
	guard<irqsave> g;
	for (auto &t : priv->wmm.tid_tbl_ptr) {
		mwifiex_ra_list *ra;
		list_for_each_entry(ra, &t.ra_list, list)
			if (!skb_queue_empty(&ra->skb_head))
				return true;
	}
	priv->wmm.tx_pkts_queued = 0;
	return false;
}

} // namespace

void mwifiex_wmm_advance_bss_prio(mwifiex_adapter *adapter, mwifiex_private *priv)
{
	mwifiex_bss_prio_tbl *tbl = &adapter->bss_prio_tbl[priv->bss_priority];
	if (list_empty(&tbl->bss_prio_head))
		return;
	list_head *cur = tbl->bss_prio_cur ? &tbl->bss_prio_cur->list : &tbl->bss_prio_head;
	list_head *next = cur->next;
	if (next == &tbl->bss_prio_head)
		next = next->next;
	tbl->bss_prio_cur = list_entry(next, mwifiex_bss_prio_node, list);
}

namespace {

/* After a frame went: the round-robin pointer, the slot's current interface, the queued count. */
void account_sent(mwifiex_private *priv, mwifiex_ra_list *ra, int tid)
{
	guard<irqsave> g;
	if (mwifiex_is_ralist_valid(priv, ra, tid)) {
		priv->wmm.packets_out[tid]++;
		priv->wmm.tid_tbl_ptr[tid].ra_list_curr = ra;
	}
	mwifiex_wmm_advance_bss_prio(priv->adapter, priv);
	priv->wmm.tx_pkts_queued--;
}

/* Set when the bus refused a frame: the scheduler waits for the bus to finish its transfer. */
bool bus_busy;

int is_aggr(skbuff *skb) { return (MWIFIEX_SKB_TXCB(skb)->flags & MWIFIEX_BUF_FLAG_AGGR_PKT) ? 1 : 0; }

/* Puts a frame the bus refused back at the tail, marked requeued; a vanished list drops it. */
void requeue(mwifiex_private *priv, mwifiex_ra_list *ra, int tid, skbuff *skb)
{
	guard<irqsave> g;
	bus_busy = true;
	if (!mwifiex_is_ralist_valid(priv, ra, tid)) {
		priv->wmm.tx_pkts_queued--;
		mwifiex_write_data_complete(priv->adapter, skb, is_aggr(skb), -1);
		return;
	}
	__skb_queue_tail(&ra->skb_head, skb);
	ra->ba_pkt_count++;
	ra->total_pkt_count += skb->len;
	MWIFIEX_SKB_TXCB(skb)->flags |= MWIFIEX_BUF_FLAG_REQUEUED_PKT;
}

u32 next_pkt_len(const mwifiex_ra_list *ra)
{
	const skbuff *next = skb_peek(&ra->skb_head);
	return next ? next->len + sizeof(txpd) : 0;
}

void send_requeued_pkt(mwifiex_private *priv, mwifiex_ra_list *ra, int tid)
{
	mwifiex_adapter *adapter = priv->adapter;
	skbuff *skb;
	mwifiex_tx_param tx_param;
	{
		guard<irqsave> g;
		skb = __skb_dequeue(&ra->skb_head);
		if (!skb)
			return;
		ra->total_pkt_count -= skb->len;
		tx_param.next_pkt_len = next_pkt_len(ra);
	}
	int ret;
	if (adapter->iface_type == MWIFIEX_USB) {
		adapter->data_sent = true;
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_USB_EP_DATA, skb, nullptr);
	} else {
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_TYPE_DATA, skb, &tx_param);
	}
	switch (ret) {
	case -EBUSY:
		requeue(priv, ra, tid, skb);
		return;
	case 0:
		/* Sent: the frame is done with, as a first send's would be. */
		mwifiex_write_data_complete(adapter, skb, is_aggr(skb), 0);
		break;
	case -1:
		if (adapter->iface_type != MWIFIEX_PCIE)
			adapter->data_sent = false;
		dev_err(adapter->dev, "host_to_card failed: %#x\n", ret);
		adapter->dbg.num_tx_host_to_card_failure++;
		mwifiex_write_data_complete(adapter, skb, is_aggr(skb), ret);
		break;
	case MWIFIEX_EINPROGRESS:
		if (adapter->iface_type != MWIFIEX_PCIE)
			adapter->data_sent = false;
		break;
	default:
		break;
	}
	account_sent(priv, ra, tid);
}

/* Whether the first two queued frames fit one A-MSDU. */
bool two_fit(mwifiex_private *priv, const mwifiex_ra_list *ra)
{
	if (skb_queue_len(&ra->skb_head) < 2)
		return false;
	unsigned limit = priv->adapter->tx_buf_size;
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP && priv->ap_11n_enabled && ra->is_11n_enabled && ra->max_amsdu &&
	    ra->max_amsdu < limit)
		limit = ra->max_amsdu;
	const skbuff *first = skb_peek(&ra->skb_head);
	unsigned l1 = first->len, l2 = first->next->len;
	return l1 < limit && l1 + l2 < limit;
}

bool amsdu_allowed(const mwifiex_private *priv, int tid)
{
	if (priv->aggr_prio_tbl[tid].amsdu == BA_STREAM_NOT_ALLOWED)
		return false;
	return priv->is_data_rate_auto || !(priv->rate_bitmap[0] & 0x03);
}

bool ampdu_allowed(const mwifiex_private *priv, int tid)
{
	return priv->aggr_prio_tbl[tid].ampdu_ap != BA_STREAM_NOT_ALLOWED;
}

/* The interface's stream whose TID has the lowest user A-MPDU priority below tid's, or none. */
mwifiex_tx_ba_stream *lower_priority_stream(mwifiex_private *priv, int tid)
{
	int lowest = priv->aggr_prio_tbl[tid].ampdu_user;
	mwifiex_tx_ba_stream *found = nullptr, *s;
	guard<irqsave> g;
	list_for_each_entry(s, &priv->tx_ba_stream_tbl_ptr, list) {
		int p = priv->aggr_prio_tbl[s->tid].ampdu_user;
		if (p < lowest) {
			lowest = p;
			found = s;
		}
	}
	return found;
}

/* Whether the adapter's interfaces hold fewer transmit streams than it may run. */
bool space_avail_for_new_ba_stream(mwifiex_adapter *adapter)
{
	unsigned streams = 0;
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		if (!priv)
			continue;
		guard<irqsave> g;
		list_head *p;
		list_for_each(p, &priv->tx_ba_stream_tbl_ptr)
			streams++;
	}
	return streams < MWIFIEX_MAX_TX_BASTREAM_SUPPORTED;
}

/* Finds the list to serve next: the interface, the list and its TID; false when nothing waits. */
bool highest_prio_list(mwifiex_adapter *adapter, mwifiex_private **out_priv, mwifiex_ra_list **out_ra,
		       int *out_tid)
{
	for (int j = adapter->priv_num - 1; j >= 0; j--) {
		mwifiex_bss_prio_tbl *tbl = &adapter->bss_prio_tbl[j];
		if (list_empty(&tbl->bss_prio_head))
			continue;
		mwifiex_bss_prio_node *start = tbl->bss_prio_cur;
		if (!start || &start->list == &tbl->bss_prio_head)
			start = list_first_entry(&tbl->bss_prio_head, mwifiex_bss_prio_node, list);
		mwifiex_bss_prio_node *node = start;
		do {
			mwifiex_private *priv = node->priv;
			for (int i = priv->wmm.highest_queued_prio; i >= 0; i--) {
				int tid = tos_to_tid[i];
				mwifiex_tid_tbl *t = &priv->wmm.tid_tbl_ptr[tid];
				mwifiex_ra_list *curr = t->ra_list_curr;
				if (!curr)
					continue;
				/* From the entry after the round-robin pointer once round the list, the pointer's last. */
				list_head *p = &curr->list;
				do {
					p = p->next;
					if (p == &t->ra_list)
						continue;
					auto *ra = list_entry(p, mwifiex_ra_list, list);
					if (!skb_queue_empty(&ra->skb_head)) {
						priv->wmm.highest_queued_prio = i;
						*out_priv = priv;
						*out_ra = ra;
						*out_tid = tid;
						return true;
					}
				} while (p != &curr->list);
			}
			priv->wmm.highest_queued_prio = HIGH_PRIO_TID_NONE;
			list_head *next = node->list.next;
			if (next == &tbl->bss_prio_head)
				next = next->next;
			node = list_entry(next, mwifiex_bss_prio_node, list);
		} while (node != start);
	}
	return false;
}

/* One pick of the scheduler; -1 when nothing could be picked. */
int dequeue_pkt(mwifiex_adapter *adapter)
{
	mwifiex_private *priv;
	mwifiex_ra_list *ra;
	int tid;
	unsigned long flags;
	flags = local_irq_save();
	if (!highest_prio_list(adapter, &priv, &ra, &tid) || !mwifiex_is_ralist_valid(priv, ra, tid)) {
		local_irq_restore(flags);
		return -1;
	}
	skbuff *first = skb_peek(&ra->skb_head);
	if (MWIFIEX_SKB_TXCB(first)->flags & MWIFIEX_BUF_FLAG_REQUEUED_PKT) {
		local_irq_restore(flags);
		send_requeued_pkt(priv, ra, tid);
		return 0;
	}
	mwifiex_tx_ba_stream *stream = mwifiex_get_ba_tbl(priv, tid, ra->ra);
	if (!ra->is_11n_enabled || (stream && stream->ba_status) || priv->wps_session ||
	    ((priv->sec_info.wpa_enabled || priv->sec_info.wpa2_enabled) && !priv->wpa_is_gtk_set)) {
		mwifiex_send_single_packet(priv, ra, tid, flags);
		return 0;
	}
	if (ampdu_allowed(priv, tid) && ra->ba_pkt_count > ra->ba_packet_thr) {
		local_irq_restore(flags);
		if (space_avail_for_new_ba_stream(adapter)) {
			mwifiex_create_ba_tbl(priv, ra->ra, tid, BA_SETUP_INPROGRESS);
			mwifiex_send_addba(priv, tid, ra->ra);
		} else if (mwifiex_tx_ba_stream *victim = lower_priority_stream(priv, tid)) {
			mwifiex_create_ba_tbl(priv, ra->ra, tid, BA_SETUP_INPROGRESS);
			mwifiex_send_delba(priv, victim->tid, victim->ra, 1);
		}
		flags = local_irq_save();
		if (!mwifiex_is_ralist_valid(priv, ra, tid)) {
			local_irq_restore(flags);
			return 0;
		}
	}
	if (amsdu_allowed(priv, tid) && two_fit(priv, ra)) {
		/* USB carries no bus header in front of the TxPD (a single frame's is stripped there too). */
		int headroom = adapter->iface_type == MWIFIEX_USB ? 0 : int(INTF_HEADER_LEN);
		if (mwifiex_11n_aggregate_pkt(priv, ra, headroom, tid, flags) == 0) {
			/* An A-MSDU the bus refused waits at the tail, marked requeued. */
			guard<irqsave> g;
			if (mwifiex_is_ralist_valid(priv, ra, tid)) {
				skbuff *tail = skb_peek_tail(&ra->skb_head);
				if (tail && (MWIFIEX_SKB_TXCB(tail)->flags & MWIFIEX_BUF_FLAG_REQUEUED_PKT))
					bus_busy = true;
			}
		}
	} else
		mwifiex_send_single_packet(priv, ra, tid, flags);
	return 0;
}

void clean_ralists(mwifiex_private *priv)
{
	for (int i = 0; i < MAX_NUM_TID; i++) {
		mwifiex_tid_tbl *t = &priv->wmm.tid_tbl_ptr[i];
		mwifiex_ra_list *ra, *next;
		list_for_each_entry_safe(ra, next, &t->ra_list, list) {
			list_del(&ra->list);
			kfree(ra);
		}
		INIT_LIST_HEAD(&t->ra_list);
		t->ra_list_curr = nullptr;
	}
}

} // namespace

void mwifiex_wmm_init(mwifiex_adapter *adapter)
{
	for (int j = 0; j < adapter->priv_num; j++) {
		mwifiex_private *priv = adapter->priv[j];
		if (!priv)
			continue;
		for (int i = 0; i < MAX_NUM_TID; i++) {
			u8 v = (i >= 6) ? BA_STREAM_NOT_ALLOWED : tos_to_tid_inv[i];
			priv->aggr_prio_tbl[i].ampdu_user = v;
			priv->aggr_prio_tbl[i].ampdu_ap = v;
			priv->aggr_prio_tbl[i].amsdu = v;
			priv->wmm.tid_tbl_ptr[i].ra_list_curr = nullptr;
		}
		priv->add_ba_param.tx_win_size = MWIFIEX_AMPDU_DEF_TXWINSIZE;
		priv->add_ba_param.rx_win_size = MWIFIEX_AMPDU_DEF_RXWINSIZE;
		priv->add_ba_param.timeout = MWIFIEX_DEFAULT_BLOCK_ACK_TIMEOUT;
		for (u16 &s : priv->rx_seq)
			s = 0xFFFF;
		priv->wmm.tx_pkts_queued = 0;
		priv->wmm.highest_queued_prio = HIGH_PRIO_TID;
		/* Until association or the WMM status sets it, no category is downgraded (a micro-AP has neither). */
		for (int ac = WMM_AC_BK; ac <= WMM_AC_VO; ac++)
			priv->wmm.ac_down_graded_vals[ac] = u8(ac);
	}
}

void mwifiex_wmm_setup_queue_priorities(mwifiex_private *priv, const u8 *wmm_ie)
{
	mwifiex_wmm_desc *w = &priv->wmm;
	if (!wmm_ie || !priv->wmm_enabled) {
		static constexpr u8 dflt[4] = { WMM_AC_VO, WMM_AC_VI, WMM_AC_BE, WMM_AC_BK };
		memcpy(w->queue_priority, dflt, sizeof(dflt));
		return;
	}
	/* Only a parameter element carries the four records; an information element keeps the defaults. */
	if (wmm_ie[1] < WMM_PARAM_IE_LEN) {
		static constexpr u8 dflt[4] = { WMM_AC_VO, WMM_AC_VI, WMM_AC_BE, WMM_AC_BK };
		memcpy(w->queue_priority, dflt, sizeof(dflt));
		return;
	}
	u16 avg_back_off[4] = {};
	for (int q = 0; q < 4; q++)
		w->queue_priority[q] = u8(q);
	for (int n = 0; n < 4; n++) {
		const u8 *rec = wmm_ie + WMM_AC_PARAMS_OFFSET + 4 * n;
		u8 aci = (rec[0] >> 5) & 3;
		u8 qidx = wmm_aci_to_qidx_map[aci];
		u8 aifsn = rec[0] & 0x0F, ecw_min = rec[1] & 0x0F;
		w->queue_priority[qidx] = qidx;
		avg_back_off[qidx] = u16(aifsn + ((1u << ecw_min) - 1) / 2);
	}
	/* Smallest back-off first; among equals the higher category. */
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 3 - i; j++) {
			u8 a = w->queue_priority[j], b = w->queue_priority[j + 1];
			if (avg_back_off[a] > avg_back_off[b] || (avg_back_off[a] == avg_back_off[b] && a < b)) {
				w->queue_priority[j] = b;
				w->queue_priority[j + 1] = a;
			}
		}
	for (int i = 0; i < 4; i++) {
		u8 q = w->queue_priority[i];
		tos_to_tid[7 - 2 * i] = ac_to_tid[q][1];
		tos_to_tid[6 - 2 * i] = ac_to_tid[q][0];
	}
	for (int r = 0; r < MAX_NUM_TID; r++)
		tos_to_tid_inv[tos_to_tid[r]] = u8(r);
	w->highest_queued_prio = HIGH_PRIO_TID;
}

void mwifiex_wmm_setup_ac_downgrade(mwifiex_private *priv)
{
	mwifiex_wmm_desc *w = &priv->wmm;
	if (!priv->wmm_enabled) {
		for (int ac = WMM_AC_BK; ac <= WMM_AC_VO; ac++)
			w->ac_down_graded_vals[ac] = u8(ac);
		return;
	}
	w->ac_down_graded_vals[WMM_AC_BK] = WMM_AC_BK;
	for (int ac = WMM_AC_BE; ac <= WMM_AC_VO; ac++) {
		if (!w->ac_status[ac].disabled) {
			w->ac_down_graded_vals[ac] = u8(ac);
			continue;
		}
		u8 to = WMM_AC_BK;
		for (int lower = ac - 1; lower > WMM_AC_BK; lower--)
			if (!w->ac_status[lower].disabled && !w->ac_status[lower].flow_required) {
				to = u8(lower);
				break;
			}
		w->ac_down_graded_vals[ac] = to;
	}
}

void mwifiex_ralist_add(mwifiex_private *priv, const u8 *ra)
{
	mwifiex_adapter *adapter = priv->adapter;
	mwifiex_sta_node *node = nullptr;
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP)
		node = mwifiex_get_sta_entry(priv, ra);
	for (int i = 0; i < MAX_NUM_TID; i++) {
		auto *r = static_cast<mwifiex_ra_list *>(kmalloc(sizeof(mwifiex_ra_list), GFP_ATOMIC | __GFP_ZERO));
		if (!r)
			break;
		INIT_LIST_HEAD(&r->list);
		skb_queue_head_init(&r->skb_head);
		memcpy(r->ra, ra, ETH_ALEN);
		r->is_11n_enabled = false;
		if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_STA && priv->bss_mode == VO80211_IFTYPE_STATION) {
			r->is_11n_enabled = (adapter->config_bands & (BAND_GN | BAND_AN)) &&
					    priv->curr_bss_params.bss_descriptor.bcn_ht_cap;
		} else if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP && priv->ap_11n_enabled && node) {
			r->is_11n_enabled = node->is_11n_enabled;
			r->max_amsdu = node->max_amsdu;
		}
		if (r->is_11n_enabled) {
			timeval tv;
			do_gettimeofday(&tv);
			u32 us = u32(tv.tv_usec);
			r->ba_pkt_count = 0;
			r->ba_packet_thr = u8(BA_SETUP_PACKET_OFFSET + ((us + us / 65536) % BA_SETUP_MAX_PACKET_THRESHOLD));
		}
		list_add_tail(&r->list, &priv->wmm.tid_tbl_ptr[i].ra_list);
		if (!priv->wmm.tid_tbl_ptr[i].ra_list_curr)
			priv->wmm.tid_tbl_ptr[i].ra_list_curr = r;
	}
}

void mwifiex_wmm_add_buf_txqueue(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	bool mgmt = mwifiex_is_mgmt_frame(skb);
	if (!priv->media_connected && !mgmt) {
		mwifiex_write_data_complete(adapter, skb, 0, -1);
		return;
	}
	guard<irqsave> g;
	u8 tid = downgraded_tid(priv, skb->priority);
	mwifiex_ra_list *ra = nullptr;
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_STA && priv->bss_mode == VO80211_IFTYPE_STATION && !mgmt) {
		list_head *head = &priv->wmm.tid_tbl_ptr[tid].ra_list;
		if (!list_empty(head))
			ra = list_first_entry(head, mwifiex_ra_list, list);
	} else {
		const u8 *dst = bcast_addr;
		if (!mgmt && skb->len >= ETH_ALEN && !is_multicast_ether_addr(skb->data))
			dst = skb->data;
		ra = ralist_get(priv, tid, dst);
		if (!ra) {
			mwifiex_ralist_add(priv, dst);
			ra = ralist_get(priv, tid, dst);
		}
	}
	if (!ra) {
		mwifiex_write_data_complete(adapter, skb, 0, -1);
		return;
	}
	__skb_queue_tail(&ra->skb_head, skb);
	ra->ba_pkt_count++;
	ra->total_pkt_count += skb->len;
	priv->wmm.tx_pkts_queued++;
	if (int(tos_to_tid_inv[tid]) > priv->wmm.highest_queued_prio)
		priv->wmm.highest_queued_prio = tos_to_tid_inv[tid];
}

int mwifiex_wmm_lists_empty(mwifiex_adapter *adapter)
{
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		if (priv && priv_has_frames(priv))
			return 0;
	}
	return 1;
}

int mwifiex_is_ralist_valid(mwifiex_private *priv, mwifiex_ra_list *ra_list, int tid)
{
	mwifiex_ra_list *r;
	list_for_each_entry(r, &priv->wmm.tid_tbl_ptr[tid].ra_list, list)
		if (r == ra_list)
			return 1;
	return 0;
}

void mwifiex_send_single_packet(mwifiex_private *priv, mwifiex_ra_list *ra, int tid, unsigned long flags)
{
	skbuff *skb = __skb_dequeue(&ra->skb_head);
	if (!skb) {
		local_irq_restore(flags);
		return;
	}
	ra->total_pkt_count -= skb->len;
	mwifiex_tx_param tx_param;
	tx_param.next_pkt_len = next_pkt_len(ra);
	local_irq_restore(flags);

	int ret = mwifiex_process_tx(priv, skb, &tx_param);
	if (ret == -EBUSY) {
		requeue(priv, ra, tid, skb);
		return;
	}
	account_sent(priv, ra, tid);
}

int mwifiex_process_tx(mwifiex_private *priv, skbuff *skb, mwifiex_tx_param *tx_param)
{
	mwifiex_adapter *adapter = priv->adapter;
	void *head;
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP)
		head = mwifiex_process_uap_txpd(priv, skb);
	else
		head = mwifiex_process_sta_txpd(priv, skb);
	int ret = -1;
	if (head && MWIFIEX_SKB_TXCB(skb)->status_code != -1) {
		if (adapter->iface_type == MWIFIEX_USB) {
			adapter->data_sent = true;
			skb_pull(skb, INTF_HEADER_LEN);
			ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_USB_EP_DATA, skb, nullptr);
		} else {
			ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_TYPE_DATA, skb, tx_param);
		}
		switch (ret) {
		case -ENOSR:
			dev_err(adapter->dev, "data: -ENOSR is returned\n");
			return ret;
		case -EBUSY:
			if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_STA && adapter->pps_uapsd_mode && adapter->tx_lock_flag) {
				priv->adapter->tx_lock_flag = false;
				auto *pd = reinterpret_cast<txpd *>(skb->data + (adapter->iface_type == MWIFIEX_USB ? 0 : INTF_HEADER_LEN));
				pd->flags = 0;
			}
			return ret;
		case MWIFIEX_EINPROGRESS:
			if (adapter->iface_type != MWIFIEX_PCIE)
				adapter->data_sent = false;
			return ret;
		case 0:
			mwifiex_write_data_complete(adapter, skb, 0, 0);
			return 0;
		case -1:
			break;
		default:
			return ret;
		}
	}
	if (adapter->iface_type != MWIFIEX_PCIE)
		adapter->data_sent = false;
	dev_err(adapter->dev, "mwifiex_write_data_async failed: 0x%X\n", -1);
	adapter->dbg.num_tx_host_to_card_failure++;
	mwifiex_write_data_complete(adapter, skb, 0, -1);
	return -1;
}

void mwifiex_wmm_process_tx(mwifiex_adapter *adapter)
{
	bus_busy = false;
	do {
		if (adapter->data_sent || adapter->tx_lock_flag || bus_busy)
			break;
		if (dequeue_pkt(adapter))
			break;
	} while (!mwifiex_wmm_lists_empty(adapter));
}

void mwifiex_clean_txrx(mwifiex_private *priv)
{
	mwifiex_11n_cleanup_reorder_tbl(priv);
	{
		guard<irqsave> g;
		for (int i = 0; i < MAX_NUM_TID; i++) {
			mwifiex_ra_list *ra;
			list_for_each_entry(ra, &priv->wmm.tid_tbl_ptr[i].ra_list, list)
				while (skbuff *skb = __skb_dequeue(&ra->skb_head))
					mwifiex_write_data_complete(priv->adapter, skb, is_aggr(skb), -1);
		}
		priv->wmm.tx_pkts_queued = 0;
		priv->wmm.highest_queued_prio = HIGH_PRIO_TID;
	}
	mwifiex_11n_delete_all_tx_ba_stream_tbl(priv);
	mwifiex_adapter *adapter = priv->adapter;
	if (adapter->if_ops.cleanup_aggr_buffer)
		adapter->if_ops.cleanup_aggr_buffer(adapter);
	{
		guard<irqsave> g;
		clean_ralists(priv);
	}
	for (int i = 0; i < MAX_NUM_TID; i++)
		tos_to_tid[i] = ac_to_tid[i / 2][i % 2];
	if (adapter->if_ops.clean_rings)
		adapter->if_ops.clean_rings(adapter);
}

int mwifiex_ret_wmm_get_status(mwifiex_private *priv, host_cmd *resp)
{
	const u8 *p = reinterpret_cast<const u8 *>(resp) + MW_CMD_HDR_SIZE;
	u32 size = resp->size.get();
	u32 left = size > MW_CMD_HDR_SIZE ? size - MW_CMD_HDR_SIZE : 0;
	bool got_ie = false;
	while (left >= sizeof(mwifiex_tlv_hdr)) {
		const auto *h = reinterpret_cast<const mwifiex_tlv_hdr *>(p);
		u16 type = h->type.get(), len = h->len.get();
		/* A TLV running past the response ends the walk. */
		if (len > left - sizeof(*h))
			break;
		const u8 *val = p + sizeof(*h);
		if (type == MW_TLV_WMMQSTATUS) {
			if (len >= 6 && val[0] < 4) {
				mwifiex_wmm_ac_status *st = &priv->wmm.ac_status[val[0]];
				st->disabled = val[1];
				st->flow_required = val[4];
				st->flow_created = val[5];
			}
		} else if (type == MW_TLV_WMM) {
			/* Only a whole information or parameter element fits the element kept. */
			if (len == WMM_PARAM_IE_LEN || len == WMM_INFO_IE_LEN) {
				mwifiex_wmm_ie *ie = &priv->curr_bss_params.bss_descriptor.wmm_ie;
				ie->element_id = WLAN_EID_VENDOR_SPECIFIC;
				ie->len = u8(len);
				memcpy(ie->body, val, len);
				got_ie = true;
			}
		} else {
			break;
		}
		p += sizeof(*h) + len;
		left -= sizeof(*h) + len;
	}
	mwifiex_wmm_setup_queue_priorities(priv, got_ie ? &priv->curr_bss_params.bss_descriptor.wmm_ie.element_id : nullptr);
	mwifiex_wmm_setup_ac_downgrade(priv);
	return 0;
}

u32 mwifiex_wmm_process_association_req(mwifiex_private *priv, u8 **buf, const u8 *wmm_ie, ieee80211_ht_cap *ht_cap)
{
	if (!buf || !wmm_ie)
		return 0;
	bool ht = ht_cap && (priv->adapter->config_bands & (BAND_GN | BAND_AN));
	if (!(priv->wmm_required || ht) || wmm_ie[0] != WLAN_EID_VENDOR_SPECIFIC)
		return 0;
	u8 val[WMM_INFO_IE_LEN];
	memcpy(val, wmm_info_ie + 2, sizeof(val));
	if (wmm_ie[WMM_QOS_INFO_OFFSET] & WMM_QOS_INFO_UAPSD)
		val[WMM_INFO_IE_LEN - 1] = priv->wmm_qosinfo;
	return mwifiex_put_tlv(*buf, MW_TLV_WMM, val, sizeof(val));
}

u8 mwifiex_wmm_compute_drv_pkt_delay(mwifiex_private *priv, const skbuff *skb)
{
	timeval now;
	do_gettimeofday(&now);
	timeval in = ktime_to_timeval(skb->tstamp);
	s64 ms = s64(now.tv_sec - in.tv_sec) * 1000 + (s64(now.tv_usec) - in.tv_usec) / 1000;
	u32 delay = ms < 0 ? 0 : (ms > 0xFFFFFFFFll ? 0xFFFFFFFFu : u32(ms));
	if (delay > priv->wmm.drv_pkt_delay_max)
		delay = priv->wmm.drv_pkt_delay_max;
	delay >>= 1;
	return delay > 0xFF ? 0xFF : u8(delay);
}
