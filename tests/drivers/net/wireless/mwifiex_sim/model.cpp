/*
 * The firmware model: answers each host command with its response, written
 * from the protocol records (fw.h) alone; raises events; scans the
 * networks it was given; runs a micro-AP BSS; carries data frames.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>

#include "tests/drivers/net/wireless/mwifiex_sim/model.h"

namespace mwsim {


namespace {

void put16(u8 *p, u16 v) { reinterpret_cast<mw_le16 *>(p)->set(v); }
void put32(u8 *p, u32 v) { reinterpret_cast<mw_le32 *>(p)->set(v); }
u16 get16(const u8 *p) { return reinterpret_cast<const mw_le16 *>(p)->get(); }

// The buffer has 16 bytes of headroom and a zeroed body, so callers fill in just the fields they
// care about. Null when the atomic allocation fails.
skbuff *new_buf(unsigned len)
{
	skbuff *skb = alloc_skb(len + 16, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 16);
	memset(skb_put(skb, len), 0, len);
	return skb;
}

/* Writes the response r of rlen bytes (header included). */
void respond(model *m, u8 *r, unsigned rlen)
{
	skbuff *skb = new_buf(rlen);
	if (!skb)
		return;
	memcpy(skb->data, r, rlen);
	deliver(m, P_RESP, skb);
}

// event_cut and event_grow act once: both are reset here, before the allocation, so even an event
// that gets no buffer uses them up. The cut comes first and the growth is added behind it as zero
// bytes. events_sent counts an event only once it has a buffer.
void queue_event(model *m, u16 id, u8 bss_num, u8 bss_type, const void *body, unsigned len)
{
	unsigned blen = len;
	if (m->sw.event_cut >= 0) {
		blen = mw_min_t(unsigned, blen, unsigned(m->sw.event_cut));
		m->sw.event_cut = -1;
	}
	unsigned grow = unsigned(m->sw.event_grow);
	m->sw.event_grow = 0;
	skbuff *skb = new_buf(4 + blen + grow);
	if (!skb)
		return;
	// The cause word, example: id 0x0c on interface number 1 of type 1 gives 0x0101000c. The
	// number is masked to four bits so it can't spill into the type.
	put32(skb->data, u32(id) | u32(bss_num & 0xf) << 16 | u32(bss_type) << 24);
	if (blen)
		memcpy(skb->data + 4, body, blen);
	m->events_sent++;
	deliver(m, P_EVENT, skb);
}

// With duplicate BSSIDs the first entry wins. The result points into m->bsses, which lets the
// associate command turn it back into an index.
bss *find_bss(model *m, const u8 *bssid)
{
	for (int i = 0; i < m->n_bss; i++)
		if (!memcmp(m->bsses[i].bssid, bssid, ETH_ALEN))
			return &m->bsses[i];
	return nullptr;
}

/* Scan response: descriptions of the networks on the command's channels, then TSF and band TLVs. */
unsigned scan_response(model *m, const u8 *cmd, unsigned clen, u8 *r, unsigned off)
{
	u8 chans[64];
	int nch = 0;
	// TLVs start after the 8-byte command header and 7 fixed bytes. The walk stops at the first
	// TLV that claims more bytes than the command has.
	for (unsigned p = 8 + 7; p + 4 <= clen;) {
		u16 t = get16(cmd + p), l = get16(cmd + p + 2);
		if (p + 4 + l > clen)
			break;
		// Channel entries are 7 bytes with the channel number in the second: a 14-byte list gives
		// two channels. Channels past the 64th are ignored.
		if (t == MW_TLV_CHANLIST)
			for (unsigned k = 0; k + 7 <= l && nch < 64; k += 7)
				chans[nch++] = cmd[p + 4 + k + 1];
		p += 4 + l;
	}
	int found[MAX_BSS], nf = 0;
	for (int i = 0; i < m->n_bss; i++)
		for (int c = 0; c < nch; c++)
			if (m->bsses[i].channel == chans[c]) {
				found[nf++] = i;
				// One match is enough: a channel listed twice must not report the network twice,
				// and this also keeps nf within MAX_BSS.
				break;
			}
	// These three bytes, the descriptions' total size and their count, are known only after the
	// loop, so they are skipped now and filled in later.
	u8 *hdr = r + off;
	unsigned pos = off + 3;
	for (int k = 0; k < nf; k++) {
		const bss &b = m->bsses[found[k]];
		u8 *d = r + pos;
		unsigned ies = 0;
		// 19 fixed bytes follow the 2-byte length: BSSID 6, signal 1, TSF 8, beacon period 2,
		// capability 2. The elements come after them.
		u8 *ie = d + 2 + 19;
		ie[ies++] = WLAN_EID_SSID;
		ie[ies++] = b.ssid_len;
		memcpy(ie + ies, b.ssid, b.ssid_len);
		ies += b.ssid_len;
		static const u8 rates[] = { 0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24 };
		ie[ies++] = WLAN_EID_SUPP_RATES;
		ie[ies++] = sizeof(rates);
		memcpy(ie + ies, rates, sizeof(rates));
		ies += sizeof(rates);
		ie[ies++] = WLAN_EID_DS_PARAMS;
		ie[ies++] = 1;
		ie[ies++] = b.channel;
		memcpy(ie + ies, b.ies, b.ies_len);
		ies += b.ies_len;
		// The length leaves out its own two bytes. A 4-character SSID without extra elements makes
		// 6 + 10 + 3 = 19 element bytes, so 38 is written here and pos moves on by 40.
		put16(d, u16(19 + ies));
		memcpy(d + 2, b.bssid, ETH_ALEN);
		// The signal goes out as a positive magnitude: -40 dBm is sent as 40.
		d[8] = u8(-b.rssi_dbm);
		for (int i = 0; i < 8; i++)
			d[9 + i] = u8(b.tsf >> (8 * i));
		put16(d + 17, b.beacon_period);
		put16(d + 19, b.capability);
		pos += 2 + 19 + ies;
	}
	// Covers the descriptions alone, not the TLVs appended below.
	put16(hdr, u16(pos - off - 3));
	hdr[2] = u8(nf);
	if (nf) {
		// Both TLVs list the networks in the order of the descriptions, since entries are matched
		// by position. With no network found they are left out.
		put16(r + pos, MW_TLV_TSFTIMESTAMP);
		put16(r + pos + 2, u16(8 * nf));
		pos += 4;
		for (int k = 0; k < nf; k++, pos += 8)
			for (int i = 0; i < 8; i++)
				r[pos + i] = u8(m->bsses[found[k]].tsf >> (8 * i));
		put16(r + pos, MW_TLV_UAP_CHAN_BAND_CONFIG);
		put16(r + pos + 2, u16(2 * nf));
		pos += 4;
		for (int k = 0; k < nf; k++, pos += 2) {
			r[pos] = m->bsses[found[k]].channel > 14;
			r[pos + 1] = m->bsses[found[k]].channel;
		}
	}
	return pos;
}

// Keeps the raw TLVs, capped at the size of uap_tlvs, and picks out SSID and channel. Parsing
// reads the command rather than the capped copy. An SSID or channel that is absent or of the wrong
// length leaves the earlier value in place.
void uap_config(model *m, const u8 *cmd, unsigned clen)
{
	if (clen < 10)
		return;
	unsigned n = mw_min_t(unsigned, clen - 10, sizeof(m->uap_tlvs));
	memcpy(m->uap_tlvs, cmd + 10, n);
	m->uap_tlvs_len = u16(n);
	for (unsigned p = 10; p + 4 <= clen;) {
		u16 t = get16(cmd + p), l = get16(cmd + p + 2);
		if (p + 4 + l > clen)
			break;
		if (t == MW_TLV_SSID && l <= 32) {
			memcpy(m->uap_ssid, cmd + p + 4, l);
			m->uap_ssid_len = u8(l);
		} else if (t == MW_TLV_UAP_CHAN_BAND_CONFIG && l == 2) {
			// The value is a band byte, then the channel, hence offset 5 from the TLV's start.
			m->uap_channel = cmd[p + 5];
		}
		p += 4 + l;
	}
}

} // namespace

/* ---- Firmware side, called by the bus ---- */

void fw_command(model *m, const u8 *cmd, unsigned len)
{
	// Logged before any check, so malformed and unanswered commands appear in the log too. Header
	// fields that the length doesn't reach are recorded as 0.
	u32 slot = m->cmd_total++ % LOG_CMDS;
	cmd_rec &rec = m->cmds[slot];
	auto *h = reinterpret_cast<const host_cmd *>(cmd);
	rec.id = len >= 2 ? h->command.get() : 0;
	rec.size = len >= 4 ? h->size.get() : 0;
	rec.seq = len >= 6 ? h->seq_num.get() : 0;
	rec.len = u16(mw_min_t(unsigned, len, sizeof(rec.bytes)));
	memcpy(rec.bytes, cmd, rec.len);
	if (len < MW_CMD_HDR_SIZE || rec.size != len) {
		m->protocol_errors++;
		return;
	}
	m->last_seq = rec.seq;
	u16 id = rec.id;
	// Zero means no command is chosen. The return comes before cmd_outstanding is set, so a
	// swallowed command doesn't set it.
	if (m->sw.timeout_cmd == 0xffff || (m->sw.timeout_cmd && m->sw.timeout_cmd == id))
		return;
	m->cmd_outstanding = true;

	// One buffer serves all calls, so the response must be copied out, as respond() does, before
	// the next command is handled.
	static u8 r[MWIFIEX_SIZE_OF_CMD_BUFFER];
	memset(r, 0, sizeof(r));
	// The command is the template for its answer: the sequence number goes back unchanged, and a
	// command without a case below is answered with its own body and result 0.
	memcpy(r, cmd, len);
	unsigned rlen = len;
	u16 result = 0;
	u8 bss_num = mw_seq_bss_num(rec.seq), bss_type = mw_seq_bss_type(rec.seq);
	switch (id) {
	case MW_CMD_GET_HW_SPEC: {
		auto *hw = reinterpret_cast<mwifiex_hw_spec *>(r + 8);
		hw->hw_if_version.set(1);
		hw->version.set(1);
		memcpy(hw->permanent_addr, m->cfg.mac, ETH_ALEN);
		hw->region_code.set(m->cfg.region_code);
		hw->number_of_antenna.set(2);
		hw->fw_release_number.set(0x0f440001);
		hw->fw_cap_info.set(m->cfg.fw_cap_info);
		hw->dot_11n_dev_cap.set(m->cfg.dot_11n_dev_cap);
		hw->dev_mcs_support = m->cfg.dev_mcs_support;
		hw->mp_end_port.set(0x0010);
		hw->vht_cap_info.set(m->cfg.vht_cap_info);
		hw->vht_mcs_support.set(m->cfg.vht_cap_info ? 0xfffafffa : 0);
		rlen = 8 + sizeof(*hw);
		break;
	}
	case MW_CMD_RECONFIGURE_TX_BUFF:
		put16(r + 10, m->cfg.tx_buf_size);
		put16(r + 12, 0x0010);
		rlen = 16;
		break;
	case MW_CMD_802_11_MAC_ADDRESS:
		if (m->sw.reject_mac_address)
			result = 1;
		else if (get16(r + 8) == MW_ACT_SET)
			memcpy(m->cfg.mac, r + 10, ETH_ALEN);
		else
			memcpy(r + 10, m->cfg.mac, ETH_ALEN);
		break;
	case MW_CMD_TX_RATE_CFG:
		if (get16(r + 8) == MW_ACT_GET) {
			put16(r + 12, MW_TLV_RATE_SCOPE);
			put16(r + 14, 20);
			put16(r + 16, 0x000f);
			put16(r + 18, 0x00ff);
			put16(r + 20, 0xffff);
			rlen = 44;
		}
		break;
	case MW_CMD_802_11_TX_RATE_QUERY:
		r[8] = 7;
		r[9] = 0;
		break;
	case MW_CMD_RF_TX_PWR:
		put16(r + 10, 15);
		r[12] = 20;
		r[13] = 0;
		break;
	case MW_CMD_802_11_SCAN:
	case MW_CMD_802_11_BG_SCAN_QUERY: {
		unsigned off = 8;
		if (id == MW_CMD_802_11_BG_SCAN_QUERY) {
			put32(r + 8, 0);
			// The background query has a 4-byte field ahead of the scan results, so these start at
			// 12 instead of 8.
			off = 12;
		}
		rlen = scan_response(m, cmd, len, r, off);
		break;
	}
	case MW_CMD_802_11_ASSOCIATE: {
		// 14 bytes are the header and a BSSID. An unknown or missing BSSID is refused with status
		// 1. A refusal shows in this status, while the command result stays 0.
		bss *b = len >= 14 ? find_bss(m, cmd + 8) : nullptr;
		u16 status = b ? b->assoc_status : 1;
		memset(r + 8, 0, len - 8);
		put16(r + 8, b ? b->capability : 0);
		put16(r + 10, status);
		put16(r + 12, 0xc001);
		rlen = 14;
		// The pointer difference is the array index: the third network gives 2. Any failure drops
		// an earlier association.
		m->assoc_bss = b && !status ? int(b - m->bsses) : -1;
		break;
	}
	case MW_CMD_802_11_DEAUTHENTICATE:
		m->assoc_bss = -1;
		break;
	case MW_CMD_802_11_AD_HOC_START:
	case MW_CMD_802_11_AD_HOC_JOIN: {
		static const u8 cell[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0x1b, 0x55, 0x01 };
		// A join takes the BSSID it was given; a start, or a join too short to hold one, gets the
		// fixed cell address.
		memcpy(m->ibss_bssid, id == MW_CMD_802_11_AD_HOC_JOIN && len >= 14 ? cmd + 8 : cell, ETH_ALEN);
		memset(r + 8, 0, 9);
		memcpy(r + 11, m->ibss_bssid, ETH_ALEN);
		rlen = 17;
		break;
	}
	case MW_CMD_UAP_SYS_CONFIG:
		if (len >= 10)
			uap_config(m, cmd, len);
		break;
	case MW_CMD_UAP_BSS_START:
		m->uap_started = true;
		break;
	case MW_CMD_UAP_BSS_STOP:
		m->uap_started = false;
		break;
	case MW_CMD_11N_ADDBA_REQ:
		/* Answered in the ADDBA-response layout: status 0, the request's set, time-out and start. */
		if (len >= 22) {
			u8 req[14];
			// The fields after the dialog token move up two bytes to make room for a 2-byte
			// status, so the request's bytes 8 to 13 land at r + 18.
			memcpy(req, cmd + 8, 14);
			memset(r + 8, 0, 16);
			r[8] = 0;
			memcpy(r + 9, req + 1, ETH_ALEN);
			r[15] = req[7];
			put16(r + 16, 0);
			memcpy(r + 18, req + 8, 6);
			rlen = 24;
		}
		break;
	case MW_CMD_VERSION_EXT: {
		static const char v[] = "mwifiex_sim 1.0 (test firmware)";
		memset(r + 9, 0, 128);
		memcpy(r + 9, v, sizeof(v));
		break;
	}
	case MW_CMD_RSSI_INFO:
		// Negative levels travel as two's complement: -45 becomes 0xffd3.
		put16(r + 14, u16(-45));
		put16(r + 16, u16(-95));
		put16(r + 18, u16(-46));
		put16(r + 20, u16(-95));
		put16(r + 22, u16(-44));
		put16(r + 24, u16(-95));
		put16(r + 26, u16(-45));
		put16(r + 28, u16(-95));
		break;
	default:
		break;
	}
	// Applied after the case has run, so its changes to the model stand. A non-zero result also
	// holds back the BSS events below.
	if (m->sw.error_cmd && m->sw.error_cmd == id)
		result = m->sw.error_result;
	if (m->sw.short_resp_cmd && m->sw.short_resp_cmd == id)
		rlen = MW_CMD_HDR_SIZE;
	auto *rh = reinterpret_cast<host_cmd *>(r);
	rh->command.set(m->sw.strip_resp_bit ? id : u16(id | MW_CMD_RESP_BIT));
	// Only the size field is inflated: a 16-byte answer with oversize_by 100 claims 116 bytes, yet
	// 16 are delivered.
	rh->size.set(u16(rlen + (m->sw.oversize_cmd == id ? m->sw.oversize_by : 0)));
	rh->result.set(result);
	respond(m, r, rlen);

	/* What the firmware announces after some commands. */
	if (!result && id == MW_CMD_UAP_BSS_START) {
		// Queued after the response, so the core gets the answer to its command before the news
		// that the BSS is up. The address sits two bytes into the body.
		u8 body[8] = {};
		memcpy(body + 2, m->cfg.mac, ETH_ALEN);
		queue_event(m, MW_EVT_UAP_BSS_START, bss_num, bss_type, body, sizeof(body));
		queue_event(m, MW_EVT_UAP_BSS_ACTIVE, bss_num, bss_type, nullptr, 0);
	} else if (!result && id == MW_CMD_UAP_BSS_STOP) {
		queue_event(m, MW_EVT_UAP_BSS_IDLE, bss_num, bss_type, nullptr, 0);
	}
}

void fw_data(model *m, const u8 *p, unsigned len)
{
	// As with commands, frames are logged before they are checked. The stored copy may be cut, but
	// tx_bytes counts the full length.
	u32 slot = m->tx_total++ % LOG_FRAMES;
	frame_rec &f = m->tx[slot];
	f.len = u16(mw_min_t(unsigned, len, sizeof(f.bytes)));
	memcpy(f.bytes, p, f.len);
	m->tx_bytes += len;
	if (len < sizeof(txpd)) {
		m->protocol_errors++;
		return;
	}
	auto *pd = reinterpret_cast<const txpd *>(p);
	unsigned off = pd->tx_pkt_offset.get(), plen = pd->tx_pkt_length.get();
	/* A management frame's length counts from the TxPD's end: its type and control words come first. */
	bool mgmt = pd->tx_pkt_type.get() == MW_PKT_TYPE_MGMT;
	// For a management offset below 8 this wraps around, but the first test below then rejects the
	// frame before start is used.
	unsigned start = mgmt ? off - 8 : off;
	if (off < sizeof(txpd) + (mgmt ? 8 : 0) || start + plen > len) {
		m->protocol_errors++;
		return;
	}
	// Without a medium the frame has still been checked, and stays in the log.
	if (!m->air)
		return;
	if (mgmt) {
		/* At the offset: the frame's 2-byte length, then the 802.11 frame. */
		if (m->air->tx_mgmt && len > off + 2)
			m->air->tx_mgmt(m, pd->bss_type, pd->bss_num, p + off + 2, len - off - 2);
	} else if (m->air->tx_data) {
		m->air->tx_data(m, pd->bss_type, pd->bss_num, p + off, plen);
	}
}

// The confirmation is noted even when it is refused. It is refused while a command is outstanding
// or when its size is wrong, and the card then stays awake.
void fw_sleep_confirm(model *m, const u8 *p, unsigned len)
{
	m->sleep_cfm_seen = true;
	auto *c = reinterpret_cast<const mwifiex_sleep_confirm *>(p);
	m->sleep_cfm_seq = c->hdr.seq_num.get();
	if (m->cmd_outstanding || len != sizeof(*c) || c->hdr.size.get() != sizeof(*c)) {
		m->protocol_errors++;
		return;
	}
	m->asleep = true;
	if (c->resp_ctrl.get()) {
		skbuff *skb = new_buf(sizeof(*c));
		if (!skb)
			return;
		memcpy(skb->data, c, sizeof(*c));
		auto *r = reinterpret_cast<host_cmd *>(skb->data);
		r->command.set(MW_CMD_802_11_PS_MODE_ENH | MW_CMD_RESP_BIT);
		r->result.set(m->sw.error_cmd == MW_CMD_802_11_PS_MODE_ENH ? m->sw.error_result : 0);
		// An error answer to the confirmation means the card did not go to sleep.
		if (r->result.get())
			m->asleep = false;
		deliver(m, P_SLEEP_RESP, skb);
	}
}

// Each call is counted, but the awake event is raised only when the card was really asleep.
void fw_wakeup(model *m)
{
	m->wakeups++;
	if (!m->asleep)
		return;
	m->asleep = false;
	queue_event(m, MW_EVT_PS_AWAKE, 0, 0, nullptr, 0);
}

/* ---- Life cycle ---- */

model *create(const config &cfg)
{
	auto *m = static_cast<model *>(kmalloc(sizeof(model), GFP_KERNEL | __GFP_ZERO));
	if (!m)
		return nullptr;
	// The memory comes zeroed and no constructor runs, so the defaults must be assigned. Left at
	// zero, event_cut would strip the body from the first event. assoc_bss needs -1 because 0 is a
	// valid index.
	m->cfg = cfg;
	m->sw = switches();
	m->assoc_bss = -1;
	sema_init(&m->sem, 1);
	return m;
}

int add(model *m)
{
	// Lets a model whose card was removed be added again.
	m->removed = false;
	const mwifiex_if_ops *ops = m->cfg.ops_optional_empty ? &bus_ops_minimal : &bus_ops;
	int ret = mwifiex_add_card(m, &m->sem, ops, m->cfg.iface_type);
	if (ret)
		m->adapter = nullptr; /* freed by the failed add */
	return ret;
}

// Does nothing without a card, so destroy() may call it after an explicit remove.
void remove(model *m)
{
	if (!m->adapter || m->removed)
		return;
	m->removed = true;
	mwifiex_remove_card(m->adapter, &m->sem);
	m->adapter = nullptr;
	// Undelivered buffers still belong to the bus and are freed here, after the core has let go of
	// the card. Interrupts stay masked until the function returns.
	guard<irqsave> g;
	for (int i = 0; i < m->n_pending; i++)
		kfree_skb(static_cast<skbuff *>(m->pending[i]));
	m->n_pending = 0;
}

void destroy(model *m)
{
	if (!m)
		return;
	// The core was given a pointer to m->sem, which lies inside the model, so the card must go
	// before the memory does.
	remove(m);
	kfree(m);
}

/* ---- Injections ---- */

void event(model *m, u16 id, u8 bss_num, u8 bss_type, const void *body, unsigned len)
{
	queue_event(m, id, bss_num, bss_type, body, len);
}

void rx_data(model *m, u8 bss_type, u8 bss_num, const u8 *frame, unsigned len, u8 priority, u16 seq, u16 pkt_type)
{
	skbuff *skb = new_buf(sizeof(rxpd) + len);
	if (!skb)
		return;
	auto *pd = reinterpret_cast<rxpd *>(skb->data);
	pd->bss_type = bss_type;
	pd->bss_num = bss_num;
	// The deltas falsify the descriptor, not the bytes, and stay in force until changed. Length
	// 100 with delta -200 wraps to 65436.
	pd->rx_pkt_length.set(u16(len + m->sw.rx_len_delta));
	pd->rx_pkt_offset.set(u16(sizeof(rxpd) + m->sw.rx_offset_delta));
	pd->rx_pkt_type.set(pkt_type);
	pd->seq_num.set(seq);
	pd->priority = priority;
	pd->snr = 40;
	pd->nf = -95;
	memcpy(skb->data + sizeof(rxpd), frame, len);
	deliver(m, P_RX, skb);
}

void rx_raw(model *m, const void *bytes, unsigned len)
{
	skbuff *skb = new_buf(len);
	if (!skb)
		return;
	memcpy(skb->data, bytes, len);
	deliver(m, P_RX, skb);
}

void sleep(model *m) { queue_event(m, MW_EVT_PS_SLEEP, 0, 0, nullptr, 0); }

// Null when the table is full. The returned entry can be edited further, for example to add
// elements or a refusal status; zeroed, it accepts associations.
bss *add_bss(model *m, const u8 *bssid, const char *ssid, u8 channel, s8 rssi_dbm)
{
	if (m->n_bss == MAX_BSS)
		return nullptr;
	bss *b = &m->bsses[m->n_bss++];
	memset(b, 0, sizeof(*b));
	memcpy(b->bssid, bssid, ETH_ALEN);
	// Longer names are cut to the field's 32 bytes, and no terminator is stored.
	b->ssid_len = u8(mw_min_t(size_t, strlen(ssid), sizeof(b->ssid)));
	memcpy(b->ssid, ssid, b->ssid_len);
	b->channel = channel;
	b->rssi_dbm = rssi_dbm;
	b->capability = 0x0001;
	b->beacon_period = 100;
	// n_bss has already been raised, so the first network gets 0x1100 and the second 0x1200.
	b->tsf = 0x1000 + u64(m->n_bss) * 0x100;
	return b;
}

void sta_join(model *m, const u8 *addr, const u8 *req_ies, unsigned ies_len)
{
	static u8 body[MAX_EVENT_SIZE];
	memset(body, 0, sizeof(body));
	memcpy(body + 2, addr, ETH_ALEN);
	// 24 bytes of 802.11 header and 4 fixed bytes precede the elements. 20 bytes of elements make
	// a 48-byte frame and a 60-byte event. A request too big for the body is left out, and the
	// event carries just the address.
	unsigned frame_len = 24 + 4 + ies_len;
	unsigned len = 8;
	if (12 + frame_len <= sizeof(body)) {
		put16(body + 8, MW_TLV_UAP_MGMT_FRAME);
		put16(body + 10, u16(frame_len));
		u8 *f = body + 12;
		f[0] = 0x00; /* association request */
		memcpy(f + 4, m->cfg.mac, ETH_ALEN);
		memcpy(f + 10, addr, ETH_ALEN);
		memcpy(f + 16, m->cfg.mac, ETH_ALEN);
		memcpy(f + 28, req_ies, ies_len);
		len = 12 + frame_len;
	}
	// With all slots taken the station isn't recorded, but the event is still raised.
	for (auto &s : m->stas)
		if (!s.used) {
			s.used = true;
			memcpy(s.addr, addr, ETH_ALEN);
			break;
		}
	queue_event(m, MW_EVT_UAP_STA_ASSOC, 0, MWIFIEX_BSS_TYPE_UAP, body, len);
}

void sta_leave(model *m, const u8 *addr)
{
	u8 body[8] = {};
	memcpy(body + 2, addr, ETH_ALEN);
	// Clears every matching slot, as a station that joined twice holds two. The event is raised
	// even for an unknown address.
	for (auto &s : m->stas)
		if (s.used && !memcmp(s.addr, addr, ETH_ALEN))
			s.used = false;
	queue_event(m, MW_EVT_UAP_STA_DEAUTH, 0, MWIFIEX_BSS_TYPE_UAP, body, sizeof(body));
}

void peer_addba(model *m, u8 bss_type, const u8 *peer, u8 tid, u16 ssn, u16 win)
{
	mwifiex_addba_req req = {};
	memcpy(req.peer_mac_addr, peer, ETH_ALEN);
	req.dialog_token = 1;
	// Bit 1 asks for immediate block ack, the TID starts at bit 2 and the window at bit 6. TID 5
	// with window 64 gives 0x1016.
	req.block_ack_param_set.set(u16(0x0002 | (tid & 0xf) << 2 | (win & 0x3ff) << 6));
	req.block_ack_tmo.set(0);
	req.ssn.set(ssn);
	queue_event(m, MW_EVT_ADDBA, 0, bss_type, &req, sizeof(req));
}

/* ---- Logs ---- */

const cmd_rec *cmd_back(const model *m, unsigned n)
{
	// Refuses both commands not yet sent and those already overwritten. After 70 commands, n = 0
	// reads slot 5 and n = 63 slot 6. The record is reused once the ring comes round.
	if (n >= m->cmd_total || n >= unsigned(LOG_CMDS))
		return nullptr;
	return &m->cmds[(m->cmd_total - 1 - n) % LOG_CMDS];
}

const cmd_rec *last_cmd(const model *m, u16 id)
{
	// Walks from newest to oldest and ends when cmd_back() runs out of records.
	for (unsigned n = 0; const cmd_rec *c = cmd_back(m, n); n++)
		if (c->id == id)
			return c;
	return nullptr;
}

int cmd_ids(const model *m, u32 first, u16 *ids, int max)
{
	int k = 0;
	// first counts from the model's first command. After 100 commands the oldest one held is
	// number 36, so asking from 10 starts at 36.
	u32 lo = m->cmd_total > u32(LOG_CMDS) ? m->cmd_total - LOG_CMDS : 0;
	for (u32 i = first < lo ? lo : first; i < m->cmd_total && k < max; i++)
		ids[k++] = m->cmds[i % LOG_CMDS].id;
	return k;
}

const frame_rec *tx_back(const model *m, unsigned n)
{
	// Same rule as cmd_back(), on a ring of 32: after 40 frames, n = 0 reads slot 7.
	if (n >= m->tx_total || n >= unsigned(LOG_FRAMES))
		return nullptr;
	return &m->tx[(m->tx_total - 1 - n) % LOG_FRAMES];
}

} // namespace mwsim
