/*
 * 802.11n: the capability TLVs of association and ad-hoc commands, the
 * 802.11n configuration commands, and the transmit block-ack streams
 * (at most one per TID and receiver) with their ADDBA and DELBA exchanges.
 *
 * A stream goes none -> in progress (the scheduler, just before its ADDBA
 * or DELBA) -> set up (a good ADDBA response) -> deleted. The stream
 * lists change with interrupts masked.
 */
#include <qarno/mwifiex/main.h>
#include "11n.h"
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* Shared by every interface: 1..255, never 0. */
u8 dialog_token;

constexpr u16 HT_EXTCAP_RSVD_BIT11 = 1u << 11; /* cleared in what we announce */
constexpr u8 MCS32_BIT = 0x01;                  /* bit 0 of MCS byte 4 */
constexpr u8 HT_PARAM_SECONDARY_MASK = 0x03;
constexpr u8 HT_PARAM_ANY_WIDTH = 0x04;

/* TLV offsets of the 26-byte HT capability copy. */
struct ht_cap_tlv {
	mwifiex_tlv_hdr hdr;
	u8 body[sizeof(ieee80211_ht_cap)];
};
// The struct is laid over raw command bytes, so it must have no padding: 4 bytes of header and 26
// of body.
static_assert(sizeof(ht_cap_tlv) == 30);

/* A descriptor's element reference (the body, its length byte just before) when it holds len bytes. */
const u8 *elem_body(const u8 *body, unsigned len)
{
	if (!body || body[-1] < len)
		return nullptr;
	return body;
}

constexpr u8 RADIO_TYPE_A = 1;
constexpr unsigned HT_OPER_LEN = 22;

// Null when the adapter has no wiphy yet or the band has no entry; callers must check before
// reading capabilities.
supported_band *band_of(mwifiex_private *priv, u8 radio_type)
{
	wiphy *w = priv->adapter->wiphy;
	if (!w)
		return nullptr;
	return w->bands[radio_type == RADIO_TYPE_A ? IEEE80211_BAND_5GHZ : IEEE80211_BAND_2GHZ];
}

// Only sends the command; the stream lists are not touched here. TID 5 as initiator gives 0x5000 |
// 0x0800 = 0x5800.
void send_delba_for(mwifiex_private *priv, int tid, const u8 *peer, bool initiator)
{
	mwifiex_delba delba = {};
	u16 param = u16(tid << DELBA_TID_POS);
	if (initiator)
		param |= DELBA_INITIATOR_BIT;
	delba.del_ba_param_set.set(param);
	memcpy(delba.peer_mac_addr, peer, ETH_ALEN);
	mwifiex_send_cmd_async(priv, MW_CMD_11N_DELBA, MW_ACT_SET, 0, &delba);
}

} // namespace

int mwifiex_cmd_11n_cfg(mwifiex_private *priv, host_cmd *cmd, u16 action, mwifiex_ds_11n_tx_cfg *txcfg)
{
	auto *p = reinterpret_cast<mwifiex_11n_cfg_cmd *>(cmd + 1);
	cmd->command.set(MW_CMD_11N_CFG);
	cmd->size.set(u16(MW_CMD_HDR_SIZE + sizeof(*p)));
	p->action.set(action);
	p->ht_tx_cap.set(txcfg->tx_htcap);
	p->ht_tx_info.set(txcfg->tx_htinfo);
	// Without 802.11ac hardware the field is left as the command buffer had it.
	if (priv->adapter->is_hw_11ac_capable)
		p->misc_config.set(txcfg->misc_config);
	return 0;
}

int mwifiex_cmd_amsdu_aggr_ctrl(host_cmd *cmd, int action, u16 *aa_ctrl_enable)
{
	auto *p = reinterpret_cast<mwifiex_amsdu_aggr_ctrl_cmd *>(cmd + 1);
	cmd->command.set(MW_CMD_AMSDU_AGGR_CTRL);
	cmd->size.set(u16(MW_CMD_HDR_SIZE + sizeof(*p)));
	p->action.set(u16(action));
	// The caller's value is read only for a set; a get leaves the enable field as it was.
	if (action == MW_ACT_SET)
		p->enable.set(*aa_ctrl_enable);
	p->curr_buf_size.set(0);
	return 0;
}

int mwifiex_cmd_recfg_tx_buf(mwifiex_private *, host_cmd *cmd, int action, u16 *buf_size)
{
	auto *p = reinterpret_cast<mwifiex_tx_buf_cmd *>(cmd + 1);
	cmd->command.set(MW_CMD_RECONFIGURE_TX_BUFF);
	cmd->size.set(u16(MW_CMD_HDR_SIZE + sizeof(*p)));
	p->action.set(u16(action));
	// buf_size is not dereferenced unless the action is a set.
	p->buff_size.set(action == MW_ACT_SET ? *buf_size : 0);
	return 0;
}

// Turns the BSS's HT capability element into our own, in place. The TLV must already hold the
// element's body: the extended capabilities are read back from it, and the fields not written here
// keep the BSS's values. Without a band the TLV stays as it was.
void mwifiex_fill_cap_info(mwifiex_private *priv, u8 radio_type, u8 *tlv)
{
	supported_band *sband = band_of(priv, radio_type);
	if (!sband)
		return;
	auto *cap = reinterpret_cast<ht_cap_tlv *>(tlv);
	u16 ext_cap;
	// The field lies at an odd offset in the TLV, hence memcpy here and not a direct 16-bit
	// access.
	memcpy(&ext_cap, cap->body + __builtin_offsetof(ieee80211_ht_cap, extended_ht_cap_info), 2);
	ext_cap = (ext_cap);

	// Factor in bits 0-1, density in bits 2-4: density 6 and factor 3 give 0x1B.
	cap->body[__builtin_offsetof(ieee80211_ht_cap, ampdu_params_info)] =
		u8((sband->ht_cap.ampdu_density & 7) << 2 | (sband->ht_cap.ampdu_factor & 3));
	u8 *mcs = cap->body + __builtin_offsetof(ieee80211_ht_cap, mcs);
	memcpy(mcs, &sband->ht_cap.mcs, sizeof(ieee80211_mcs_info));
	// This must follow the copy of the MCS set, which would overwrite the bit. A station announces
	// MCS 32 regardless of width; other modes need 20/40 MHz support and a secondary channel in
	// use.
	if (priv->bss_mode == VO80211_IFTYPE_STATION ||
	    ((sband->ht_cap.cap & IEEE80211_HT_CAP_SUP_WIDTH_20_40) && priv->adapter->sec_chan_offset))
		mcs[4] |= MCS32_BIT;

	u16 word = (sband->ht_cap.cap);
	memcpy(cap->body + __builtin_offsetof(ieee80211_ht_cap, cap_info), &word, 2);
	ext_cap = (u16(ext_cap & ~HT_EXTCAP_RSVD_BIT11));
	memcpy(cap->body + __builtin_offsetof(ieee80211_ht_cap, extended_ht_cap_info), &ext_cap, 2);
}

int mwifiex_cmd_append_11n_tlv(mwifiex_private *priv, mwifiex_bss_desc *bss, u8 **buffer)
{
	if (!buffer || !*buffer)
		return 0;
	u8 radio_type = mwifiex_band_to_radio_type(u8(bss->bss_band));
	supported_band *sband = band_of(priv, radio_type);
	// Without a band no TLV at all is appended, not even those that do not depend on its
	// capabilities.
	if (!sband)
		return 0;
	bool can_40 = sband->ht_cap.cap & IEEE80211_HT_CAP_SUP_WIDTH_20_40;
	u8 *start = *buffer;

	if (const u8 *ht = elem_body(bss->bcn_ht_cap, sizeof(ieee80211_ht_cap))) {
		// The start is kept because mwifiex_put_tlv moves *buffer on, while mwifiex_fill_cap_info
		// needs the TLV from its header.
		u8 *tlv = *buffer;
		memset(tlv, 0, sizeof(ht_cap_tlv));
		mwifiex_put_tlv(*buffer, MW_TLV_HT_CAP, ht, sizeof(ieee80211_ht_cap));
		mwifiex_fill_cap_info(priv, radio_type, tlv);
	}
	if (const u8 *op = elem_body(bss->bcn_ht_oper, HT_OPER_LEN)) {
		if (priv->bss_mode == VO80211_IFTYPE_ADHOC) {
			u8 *val = *buffer + sizeof(mwifiex_tlv_hdr);
			mwifiex_put_tlv(*buffer, MW_TLV_HT_OPER, op, HT_OPER_LEN);
			// On a 20 MHz-only band the secondary channel offset (bits 0-1) and the any-width bit
			// (bit 2) are cleared in the copy; 0x05 becomes 0x00.
			if (!can_40)
				val[1] &= u8(~0x07);
		}
		u8 chan[7] = {};
		chan[0] = radio_type;
		u8 ht_param = op[1];
		// The secondary channel offset goes into bits 4-5 of the radio type byte. Radio type 1
		// with parameter 0x05 gives 0x11. It is read from the BSS's element, not from the ad-hoc
		// copy edited above.
		if (can_40 && (ht_param & HT_PARAM_ANY_WIDTH))
			chan[0] |= u8((ht_param & HT_PARAM_SECONDARY_MASK) << 4);
		chan[1] = op[0];
		mwifiex_put_tlv(*buffer, MW_TLV_CHANLIST, chan, sizeof(chan));
	}
	if (const u8 *co = elem_body(bss->bcn_bss_co_2040, 1))
		mwifiex_put_tlv(*buffer, MW_TLV_2040BSS_COEX, co, 1);
	// A longer extended capabilities element is cut to its first byte.
	if (const u8 *ext = elem_body(bss->bcn_ext_cap, 1))
		mwifiex_put_tlv(*buffer, MW_TLV_EXTCAP, ext, 1);
	return int(*buffer - start);
}

mwifiex_tx_ba_stream *mwifiex_get_ba_tbl(mwifiex_private *priv, int tid, const u8 *ra)
{
	guard<irqsave> g;
	mwifiex_tx_ba_stream *s;
	list_for_each_entry(s, &priv->tx_ba_stream_tbl_ptr, list)
		if (ether_addr_equal(s->ra, ra) && s->tid == tid)
			return s;
	return nullptr;
}

// Returns the first match in list order. New streams join at the tail, so this is the one that has
// been listed longest.
mwifiex_tx_ba_stream *mwifiex_get_ba_status(mwifiex_private *priv, int ba_status)
{
	guard<irqsave> g;
	mwifiex_tx_ba_stream *s;
	list_for_each_entry(s, &priv->tx_ba_stream_tbl_ptr, list)
		if (s->ba_status == ba_status)
			return s;
	return nullptr;
}

// A stream that already exists keeps its status; the call changes nothing. There is no result to
// report a failed allocation, so a caller that needs the stream has to look it up afterwards.
void mwifiex_create_ba_tbl(mwifiex_private *priv, const u8 *ra, int tid, int ba_status)
{
	/* A stream's TID indexes the priority tables. */
	if (tid < 0 || tid >= MAX_NUM_TID || mwifiex_get_ba_tbl(priv, tid, ra))
		return;
	auto *s = static_cast<mwifiex_tx_ba_stream *>(kmalloc(sizeof(mwifiex_tx_ba_stream), GFP_ATOMIC | __GFP_ZERO));
	if (!s)
		return;
	INIT_LIST_HEAD(&s->list);
	s->tid = tid;
	s->ba_status = ba_status;
	memcpy(s->ra, ra, ETH_ALEN);
	// The entry is complete before it is linked, so a walk of the list cannot meet one half
	// filled.
	guard<irqsave> g;
	list_add_tail(&s->list, &priv->tx_ba_stream_tbl_ptr);
}

/* Called with interrupts masked. */
void mwifiex_11n_delete_tx_ba_stream_tbl_entry(mwifiex_private *priv, mwifiex_tx_ba_stream *s)
{
	if (!s)
		return;
	// The pointer is searched for by address before use: mwifiex_del_ba_tbl looks it up before it
	// masks interrupts, and a stream no longer listed must not be unlinked or freed again.
	mwifiex_tx_ba_stream *e;
	list_for_each_entry(e, &priv->tx_ba_stream_tbl_ptr, list)
		if (e == s) {
			list_del(&s->list);
			kfree(s);
			// The walk has to end here, since its next step would read the freed entry.
			return;
		}
}

void mwifiex_11n_delete_all_tx_ba_stream_tbl(mwifiex_private *priv)
{
	{
		guard<irqsave> g;
		mwifiex_tx_ba_stream *s, *next;
		// The safe form fetches the next entry before the body frees the current one.
		list_for_each_entry_safe(s, next, &priv->tx_ba_stream_tbl_ptr, list) {
			list_del(&s->list);
			kfree(s);
		}
		INIT_LIST_HEAD(&priv->tx_ba_stream_tbl_ptr);
	}
	// Puts the user's A-MPDU setting back for every TID, which lifts the BA_STREAM_NOT_ALLOWED
	// left by a refused ADDBA.
	for (int i = 0; i < MAX_NUM_TID; i++)
		priv->aggr_prio_tbl[i].ampdu_ap = priv->aggr_prio_tbl[i].ampdu_user;
}

// Drops the streams of one receiver on all TIDs. Unlike the full clean-up, it leaves the priority
// table alone.
void mwifiex_del_tx_ba_stream_tbl_by_ra(mwifiex_private *priv, const u8 *ra)
{
	if (!ra)
		return;
	guard<irqsave> g;
	mwifiex_tx_ba_stream *s, *next;
	list_for_each_entry_safe(s, next, &priv->tx_ba_stream_tbl_ptr, list)
		if (ether_addr_equal(s->ra, ra)) {
			list_del(&s->list);
			kfree(s);
		}
}

// The result tells only how sending the command went; the peer's answer arrives in
// mwifiex_ret_11n_addba_req.
int mwifiex_send_addba(mwifiex_private *priv, int tid, const u8 *peer)
{
	mwifiex_addba_req req = {};
	// TID 5 with a window of 64 gives 0x0002 | 0x0014 | 0x1000 = 0x1016. The window has ten bits,
	// so a size above 1023 would lose its top bits in the cast.
	req.block_ack_param_set.set(u16(BLOCKACKPARAM_IMMEDIATE | tid << BLOCKACKPARAM_TID_POS |
					priv->add_ba_param.tx_win_size << BLOCKACKPARAM_WINSIZE_POS));
	req.block_ack_tmo.set(u16(priv->add_ba_param.timeout));
	{
		guard<irqsave> g;
		// The token is shared by all interfaces, so the step and the read are done as one with
		// interrupts masked. After 255 the byte wraps to 0 and is set to 1.
		if (++dialog_token == 0)
			dialog_token = 1;
		req.dialog_token = dialog_token;
	}
	memcpy(req.peer_mac_addr, peer, ETH_ALEN);
	return mwifiex_send_cmd_async(priv, MW_CMD_11N_ADDBA_REQ, 0, 0, &req);
}

int mwifiex_send_delba(mwifiex_private *priv, int tid, const u8 *peer, int initiator)
{
	send_delba_for(priv, tid, peer, initiator);
	return 0;
}

/* Whether a response (its size field bounded by the bytes received) holds a payload of len bytes. */
static bool holds(const host_cmd *resp, unsigned len) { return resp->size.get() >= MW_CMD_HDR_SIZE + len; }

int mwifiex_ret_11n_addba_req(mwifiex_private *priv, host_cmd *resp)
{
	// A response that is too short is dropped and the stream keeps its status.
	if (!holds(resp, sizeof(mwifiex_addba_rsp)))
		return 0;
	auto *r = reinterpret_cast<mwifiex_addba_rsp *>(resp + 1);
	r->ssn.set(u16(r->ssn.get() & 0xFFF0));
	int tid = ba_param_tid(r->block_ack_param_set.get());
	/* Four bits of TID from the firmware; no stream, and no priority entry, past the eighth. */
	if (tid >= MAX_NUM_TID)
		return 0;
	if (r->status_code.get() == 0) {
		mwifiex_tx_ba_stream *s = mwifiex_get_ba_tbl(priv, tid, r->peer_mac_addr);
		if (s)
			s->ba_status = BA_SETUP_COMPLETE;
		else
			dev_err(priv->adapter->dev, "BA stream not created\n");
		return 0;
	}
	// Sent by us as initiator: this pair makes mwifiex_del_ba_tbl remove the transmit stream, not
	// a receive reorder table.
	mwifiex_del_ba_tbl(priv, tid, r->peer_mac_addr, TYPE_DELBA_SENT, 1);
	// A refusal bars A-MPDU for the whole TID, not just for this peer. A time-out leaves it
	// allowed, so a stream can be tried again.
	if (r->add_rsp_result != BA_RESULT_TIMEOUT)
		priv->aggr_prio_tbl[tid].ampdu_ap = BA_STREAM_NOT_ALLOWED;
	return 0;
}

int mwifiex_ret_11n_delba(mwifiex_private *priv, host_cmd *resp)
{
	if (!holds(resp, sizeof(mwifiex_delba)))
		return 0;
	auto *d = reinterpret_cast<mwifiex_delba *>(resp + 1);
	u16 param = d->del_ba_param_set.get();
	int tid = delba_tid(param);
	bool initiator = delba_initiator(param);
	if (d->del_result == 0) {
		mwifiex_del_ba_tbl(priv, tid, d->peer_mac_addr, TYPE_DELBA_SENT, initiator);
		/* The stream that waited for this tear-down may now be set up. */
		if (mwifiex_tx_ba_stream *s = mwifiex_get_ba_status(priv, BA_SETUP_INPROGRESS))
			mwifiex_send_addba(priv, s->tid, s->ra);
	} else if (initiator) {
		// The tear-down failed. The stream is put back if it had already gone; one still listed is
		// left as it is.
		mwifiex_create_ba_tbl(priv, d->peer_mac_addr, tid, BA_SETUP_INPROGRESS);
		// This takes the first stream in progress by list order, which may belong to another peer
		// or TID than the response.
		if (mwifiex_tx_ba_stream *s = mwifiex_get_ba_status(priv, BA_SETUP_INPROGRESS))
			mwifiex_del_ba_tbl(priv, s->tid, s->ra, TYPE_DELBA_SENT, 1);
	}
	return 0;
}

// The peer's DELBA. With the initiator bit set the peer was the sender of the data, so the receive
// reorder table goes; with it clear our transmit stream goes. The length is not checked here:
// del_ba must point to a whole mwifiex_delba.
void mwifiex_11n_delete_ba_stream(mwifiex_private *priv, u8 *del_ba)
{
	const auto *d = reinterpret_cast<const mwifiex_delba *>(del_ba);
	u16 param = d->del_ba_param_set.get();
	mwifiex_del_ba_tbl(priv, delba_tid(param), d->peer_mac_addr, TYPE_DELBA_RECEIVE, delba_initiator(param));
}

// buf needs room for MWIFIEX_MAX_TX_BASTREAM_SUPPORTED records. Streams beyond that number are
// left out, and the count returned is that of the records filled.
int mwifiex_get_tx_ba_stream_tbl(mwifiex_private *priv, mwifiex_ds_tx_ba_stream_tbl *buf)
{
	int count = 0;
	guard<irqsave> g;
	mwifiex_tx_ba_stream *s;
	list_for_each_entry(s, &priv->tx_ba_stream_tbl_ptr, list) {
		if (count == MWIFIEX_MAX_TX_BASTREAM_SUPPORTED)
			break;
		buf[count].tid = u16(s->tid);
		memcpy(buf[count].ra, s->ra, ETH_ALEN);
		count++;
	}
	return count;
}
