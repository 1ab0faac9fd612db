/*
 * Station command preparation: the bytes of one host command from a
 * request, written into a slot's zeroed first 208 bytes (payloads may run
 * on within its 2048), and the start-up command sequence of an interface.
 * Caller records are the issuer's; counts taken from them are bounded by
 * the payload's room before they are used.
 */
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

#include <qarno/mwifiex/main.h>

namespace {

u8 *payload(host_cmd *cmd) { return reinterpret_cast<u8 *>(cmd + 1); }
// The stores go through the little-endian wrapper types, so the bytes in the command do not depend
// on the host's order. Neither helper checks room: a caller with a variable length has to bound it
// first.
void put16(u8 *p, u16 v) { reinterpret_cast<mw_le16 *>(p)->set(v); }
void put32(u8 *p, u32 v) { reinterpret_cast<mw_le32 *>(p)->set(v); }
/* Offsets below count from the start of the command, header included. */
u8 *at(host_cmd *cmd, unsigned off) { return reinterpret_cast<u8 *>(cmd) + off; }
// The size counts the header as well as the payload, so a command without payload is 8 bytes long.
// A command whose size was not set keeps 0 from the zeroed slot.
void set_size(host_cmd *cmd, unsigned size) { cmd->size.set(u16(size)); }

constexpr u16 KEY_TYPE_ID_WEP = 0, KEY_TYPE_ID_TKIP = 1, KEY_TYPE_ID_AES = 2, KEY_TYPE_ID_WAPI = 3,
	      KEY_TYPE_ID_AES_CMAC = 4;
// These bits are ORed into the key info field. The response handler tests 0x01 in the same field
// to learn that a group key went in, so the values must agree on both sides.
constexpr u16 KEY_MCAST = 0x01, KEY_UNICAST = 0x02, KEY_ENABLED = 0x04, KEY_IGTK = 0x0400;
// This is compared with cmd_oid to decide whether KEY_ENABLED is set; it is not itself written
// into the command.
constexpr u32 KEY_INFO_ENABLED = 1;
constexpr unsigned WAPI_KEY_LEN = 50, KEY_PARAM_HDR = 10; /* type, len, key type, key info, key len */

// Builds one of several layouts after the action at offset 8. A get has no more than the action, a
// null enc sends the stored WEP keys, and otherwise the WAPI flag, the key length and the IGTK
// flag select the key TLV. The value of cmd_oid matters just for a supplied key.
int cmd_key_material(mwifiex_private *priv, host_cmd *cmd, u16 action, u32 cmd_oid,
		     const mwifiex_ds_encrypt_key *enc)
{
	put16(at(cmd, 8), action);
	if (action == MW_ACT_GET) {
		set_size(cmd, 10);
		return 0;
	}
	u8 *p = at(cmd, 10);
	// No key record means the static WEP keys held in priv: one TLV for each slot that has a key,
	// packed back to back. With no keys stored the command is just its 10 bytes.
	if (!enc) {
		unsigned size = 10;
		for (int i = 0; i < NUM_WEP_KEYS; i++) {
			u32 len = priv->wep_key[i].key_length;
			if (!len)
				continue;
			// The length is checked before the copy, so a bad stored length stops the whole
			// command instead of running over the neighbouring TLV.
			if (len != 5 && len != WLAN_KEY_LEN_WEP104_MW) {
				dev_err(priv->adapter->dev, "key%d Length = %d is incorrect\n", i + 1, len);
				return -1;
			}
			put16(p, MW_TLV_KEY_MATERIAL);
			// The TLV length leaves out its own 4-byte header but counts the 8 bytes of key type,
			// info, length, index and current-key flag. A 5-byte key gives 13 here and moves p on
			// by 17; two such keys make a command of 10 + 34 = 44 bytes.
			put16(p + 2, u16(len + 8));
			put16(p + 4, KEY_TYPE_ID_WEP);
			put16(p + 6, KEY_MCAST | KEY_UNICAST | KEY_ENABLED);
			put16(p + 8, u16(len));
			p[10] = u8(i);
			// The low 14 bits of wep_key_curr_index select the transmit key; the mask drops the
			// upper bits before the comparison, which marks the matching slot with 1.
			p[11] = i == (priv->wep_key_curr_index & 0x3fff);
			memcpy(p + 12, priv->wep_key[i].key_material, len);
			p += len + 12;
			size += len + 12;
		}
		set_size(cmd, size);
		return 0;
	}
	// Clears 60 bytes, the length of the WAPI TLV with its header, which is the longest key TLV
	// built below.
	memset(p, 0, 60);
	bool pairwise = enc->key_index & MWIFIEX_KEY_INDEX_UNICAST;
	u16 enabled = cmd_oid == KEY_INFO_ENABLED ? KEY_ENABLED : 0;
	if (enc->is_wapi_key) {
		static const u8 bcast_addr[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
		bool bcast = ether_addr_equal(enc->mac_addr, bcast_addr);
		// Read before the broadcast branch changes wapi_key_on: the first broadcast key must still
		// go out with this flag as 1. Unicast keys do not change the state, so they carry 1 until
		// a broadcast key has been prepared.
		u8 first = !priv->sec_info.wapi_key_on;
		if (bcast)
			priv->sec_info.wapi_key_on = 1;
		put16(p, MW_TLV_KEY_MATERIAL);
		// The 50 bytes counted by WAPI_KEY_LEN are the index, the flag, 32 bytes of key and 16
		// bytes of pn. With 6 bytes of fields and the 4-byte TLV header that makes 60, and the
		// command ends at 70.
		put16(p + 2, 6 + WAPI_KEY_LEN);
		put16(p + 4, KEY_TYPE_ID_WAPI);
		put16(p + 6, u16(enabled | (bcast ? KEY_MCAST : KEY_UNICAST)));
		put16(p + 8, WAPI_KEY_LEN);
		p[10] = u8(enc->key_index);
		p[11] = first;
		memcpy(p + 12, enc->key_material, 32);
		memcpy(p + 44, enc->pn, 16);
		set_size(cmd, 10 + 4 + 6 + WAPI_KEY_LEN);
		return 0;
	}
	u16 key_type, key_info;
	unsigned key_len;
	// The IGTK test has to come before the plain 16-byte case, because both kinds have the same
	// key length. The IGTK value is 24 bytes long: 8 from pn, then the 16-byte key.
	if (enc->key_len == 16 && enc->is_igtk_key) {
		key_type = KEY_TYPE_ID_AES_CMAC;
		key_info = enabled | KEY_IGTK;
		key_len = 24;
		memcpy(p + 10, enc->pn, 8);
		memcpy(p + 18, enc->key_material, 16);
	} else if (enc->key_len == 16) {
		key_type = KEY_TYPE_ID_AES;
		key_info = enabled | (pairwise ? KEY_UNICAST : KEY_MCAST);
		key_len = 16;
		memcpy(p + 10, enc->key_material, 16);
	} else if (enc->key_len == 32) {
		key_type = KEY_TYPE_ID_TKIP;
		// Unlike the 16-byte cases, a 32-byte key is marked enabled whatever cmd_oid says.
		key_info = KEY_ENABLED | (pairwise ? KEY_UNICAST : KEY_MCAST);
		key_len = 32;
		memcpy(p + 10, enc->key_material, 32);
	} else {
		return 0; /* size stays 0: refused when sent */
	}
	unsigned tlv_len = key_len + 6;
	put16(p, MW_TLV_KEY_MATERIAL);
	put16(p + 2, u16(tlv_len));
	put16(p + 4, key_type);
	put16(p + 6, key_info);
	put16(p + 8, u16(key_len));
	// Command header and action take 10 bytes, the TLV header 4. For a 16-byte key tlv_len is 22
	// and the size 36; for a 32-byte key they are 38 and 52.
	unsigned size = 10 + tlv_len + 4;
	// An access point has several stations, so the address the key belongs to follows as a TLV of
	// its own: 4 bytes of header and 6 of address, written right behind the key TLV.
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP) {
		u8 *q = at(cmd, size);
		mwifiex_put_tlv(q, MW_TLV_STA_MAC_ADDR, enc->mac_addr, ETH_ALEN);
		size += 10;
	}
	set_size(cmd, size);
	return 0;
}

// A null hs asks the firmware to enter the host sleep state configured earlier; a record
// configures it. Both forms have the same 16-byte fixed part.
int cmd_hs_cfg(mwifiex_adapter *adapter, host_cmd *cmd, const mwifiex_hs_config_param *hs)
{
	if (!hs) {
		put16(at(cmd, 8), MW_HS_ACTIVATE);
		put16(at(cmd, 10), 1);
		set_size(cmd, 16);
		return 0;
	}
	put16(at(cmd, 8), MW_HS_CONFIGURE);
	put32(at(cmd, 10), hs->conditions);
	*at(cmd, 14) = hs->gpio;
	*at(cmd, 15) = hs->gap;
	unsigned size = 16;
	// The ARP filter goes along when sleep is being configured, not when it is cancelled. A stored
	// size of zero or above the maximum is treated as no filter, and the command is still sent
	// without it.
	if (hs->conditions != MW_HS_CFG_CANCEL && adapter->arp_filter_size >= 1 &&
	    adapter->arp_filter_size <= MW_ARP_FILTER_MAX) {
		memcpy(at(cmd, 16), adapter->arp_filter, adapter->arp_filter_size);
		size += adapter->arp_filter_size;
	}
	set_size(cmd, size);
	return 0;
}

int cmd_subscribe_event(host_cmd *cmd, const mwifiex_ds_misc_subsc_evt *ev)
{
	put16(at(cmd, 8), ev->action);
	unsigned size = 12;
	// An action of zero sends the fixed 12 bytes and leaves the event bits at zero, whatever the
	// record holds in events.
	if (!ev->action) {
		set_size(cmd, size);
		return 0;
	}
	put16(at(cmd, 10), ev->events);
	// A bitwise set or clear without event bits would change nothing, so it is refused with
	// -EINVAL before a size is set.
	if ((ev->action == HostCmd_ACT_BITWISE_SET || ev->action == HostCmd_ACT_BITWISE_CLR) && !ev->events)
		return -EINVAL;
	// Clearing an event needs just its bit; thresholds belong to the other actions.
	if (ev->action != HostCmd_ACT_BITWISE_CLR) {
		u8 *p = at(cmd, size);
		if (ev->events & BITMASK_BCN_RSSI_LOW) {
			u8 v[2] = { ev->bcn_l_rssi_cfg.abs_value, ev->bcn_l_rssi_cfg.evt_freq };
			size += mwifiex_put_tlv(p, MW_TLV_RSSI_LOW, v, 2);
		}
		if (ev->events & BITMASK_BCN_RSSI_HIGH) {
			u8 v[2] = { ev->bcn_h_rssi_cfg.abs_value, ev->bcn_h_rssi_cfg.evt_freq };
			size += mwifiex_put_tlv(p, MW_TLV_RSSI_HIGH, v, 2);
		}
	}
	set_size(cmd, size);
	return 0;
}

// Here rec is a fixed configuration, followed directly by a TLV when its mode is non-zero. The
// caller must supply that TLV whenever mode is set, since its length is read from behind the fixed
// part. A null rec turns a set into a get.
int cmd_txpwr_cfg(host_cmd *cmd, u16 action, const u8 *rec)
{
	if (action == MW_ACT_GET || !rec) {
		put16(at(cmd, 8), MW_ACT_GET);
		set_size(cmd, 16);
		return 0;
	}
	auto *cfg = reinterpret_cast<const mwifiex_txpwr_cfg *>(rec);
	unsigned size = 16;
	memcpy(at(cmd, 8), rec, sizeof(*cfg));
	if (cfg->mode.get()) {
		auto *tlv = reinterpret_cast<const mwifiex_tlv_hdr *>(rec + sizeof(*cfg));
		unsigned len = tlv->len.get();
		// The bound is the command buffer and not the zeroed part of the slot, as power group
		// lists can be long. A TLV of 100 bytes gives 16 + 4 + 100 = 120.
		if (16 + 4 + len > MWIFIEX_SIZE_OF_CMD_BUFFER)
			return -1;
		memcpy(at(cmd, 16), tlv, 4 + len);
		size += len + 4;
	}
	// Written after the record was copied over offset 8, so the action is a set even if the record
	// holds another value there.
	put16(at(cmd, 8), MW_ACT_SET);
	set_size(cmd, size);
	return 0;
}

// Sends ten 16-bit rate words from the caller, or the interface's current ones when bitmaps is
// null. The scope TLV's 20 bytes fill offsets 16 to 35, so the drop control TLV starts at 36 and
// the command ends at 44.
int cmd_tx_rate_cfg(mwifiex_private *priv, host_cmd *cmd, u16 action, const u16 *bitmaps)
{
	put16(at(cmd, 8), action);
	put16(at(cmd, 10), 0);
	put16(at(cmd, 12), MW_TLV_RATE_SCOPE);
	put16(at(cmd, 14), 20);
	for (int i = 0; i < 10; i++)
		put16(at(cmd, 16 + 2 * i), bitmaps ? bitmaps[i] : priv->rate_bitmap[i]);
	put16(at(cmd, 36), MW_TLV_RATE_DROP_CONTROL);
	put16(at(cmd, 38), 4);
	put32(at(cmd, 40), 0);
	set_size(cmd, 44);
	return 0;
}

int cmd_pcie_desc(mwifiex_adapter *adapter, host_cmd *cmd, u16 action)
{
	// Clears offsets 8 to 51, the whole payload. The address fields are written as 32 bits, so the
	// words after them, at 12, 24, 36 and 48, stay zero. Without a set action or a card the
	// command goes out as all zeros.
	memset(at(cmd, 8), 0, 44);
	if (action == MW_ACT_SET && adapter->card) {
		auto *c = static_cast<const mwifiex_pcie_card_desc *>(adapter->card);
		put32(at(cmd, 8), c->txbd_ring_pbase);
		put32(at(cmd, 16), MWIFIEX_MAX_TXRX_BD);
		put32(at(cmd, 20), c->rxbd_ring_pbase);
		put32(at(cmd, 28), MWIFIEX_MAX_TXRX_BD);
		put32(at(cmd, 32), c->evtbd_ring_pbase);
		put32(at(cmd, 40), MWIFIEX_MAX_EVT_BD);
		if (c->sleep_cookie_pbase)
			put32(at(cmd, 44), c->sleep_cookie_pbase);
	}
	set_size(cmd, 52);
	return 0;
}

} // namespace

// Fills cmd for cmd_no and returns 0, or a non-zero value if it cannot be built. What data_buf
// points to depends on the command number, and the casts below trust the issuer to match them.
// Some cases also change adapter or interface state here, before the firmware has seen the
// command.
int mwifiex_sta_prepare_cmd(mwifiex_private *priv, u16 cmd_no, u16 cmd_action, u32 cmd_oid, void *data_buf,
			    host_cmd *cmd)
{
	mwifiex_adapter *adapter = priv->adapter;
	cmd->command.set(cmd_no);
	switch (cmd_no) {
	case MW_CMD_GET_HW_SPEC:
		return mwifiex_cmd_get_hw_spec(priv, cmd);
	case MW_CMD_802_11_SCAN:
		return mwifiex_cmd_802_11_scan(cmd, static_cast<mwifiex_scan_cmd_cfg *>(data_buf));
	case MW_CMD_802_11_GET_LOG:
		set_size(cmd, 76);
		return 0;
	case MW_CMD_MAC_MULTICAST_ADR: {
		auto *ml = static_cast<const mwifiex_multicast_list *>(data_buf);
		// The count is cut to the list maximum before it sizes the copy. The command length is
		// fixed at 204 whatever n is, which leaves 192 bytes after offset 12, room for 32
		// addresses; unused ones stay zero.
		u32 n = ml ? mw_min_t(u32, ml->num_multicast_addr, MWIFIEX_MAX_MULTICAST_LIST_SIZE) : 0;
		put16(at(cmd, 8), cmd_action);
		put16(at(cmd, 10), u16(n));
		if (n)
			memcpy(at(cmd, 12), ml->mac_list, n * ETH_ALEN);
		set_size(cmd, 204);
		return 0;
	}
	case MW_CMD_802_11_ASSOCIATE:
		return mwifiex_cmd_802_11_associate(priv, cmd, static_cast<mwifiex_bss_desc *>(data_buf));
	case MW_CMD_802_11_SNMP_MIB:
		put16(at(cmd, 8), cmd_action);
		put16(at(cmd, 10), u16(cmd_oid));
		if (cmd_action == MW_ACT_GET) {
			// A get announces 128 bytes of room for the value and is sized to include it: 14 + 128
			// = 142. A set carries one 16-bit value, so 14 + 2 = 16.
			put16(at(cmd, 12), 128);
			set_size(cmd, 142);
		} else {
			put16(at(cmd, 12), 2);
			put16(at(cmd, 14), data_buf ? *static_cast<const u16 *>(data_buf) : 0);
			set_size(cmd, 16);
		}
		return 0;
	case MW_CMD_MAC_REG_ACCESS:
	case MW_CMD_BBP_REG_ACCESS:
	case MW_CMD_RF_REG_ACCESS:
	case MW_CMD_PMIC_REG_ACCESS:
	case MW_CMD_CAU_REG_ACCESS: {
		auto *rw = static_cast<const mwifiex_ds_reg_rw *>(data_buf);
		if (!rw)
			return -1;
		put16(at(cmd, 8), cmd_action);
		put16(at(cmd, 10), u16(rw->offset));
		// MAC registers take a 32-bit value, the other register spaces a single byte at the same
		// offset. The command is 16 bytes long either way, and the response is read with the same
		// split.
		if (cmd_no == MW_CMD_MAC_REG_ACCESS)
			put32(at(cmd, 12), rw->value);
		else
			*at(cmd, 12) = u8(rw->value);
		set_size(cmd, 16);
		return 0;
	}
	case MW_CMD_802_11_EEPROM_ACCESS: {
		auto *ee = static_cast<const mwifiex_ds_read_eeprom *>(data_buf);
		if (!ee)
			return -1;
		put16(at(cmd, 8), cmd_action);
		put16(at(cmd, 10), ee->offset);
		put16(at(cmd, 12), ee->byte_count);
		*at(cmd, 14) = 0;
		set_size(cmd, 15);
		return 0;
	}
	case MW_CMD_RF_TX_PWR:
		put16(at(cmd, 8), cmd_action);
		set_size(cmd, 14);
		return 0;
	case MW_CMD_RF_ANTENNA: {
		auto *ant = static_cast<const mwifiex_ds_ant_cfg *>(data_buf);
		if (cmd_action != MW_ACT_SET || !ant)
			return 0; /* size 0 */
		// With this value the transmit and receive settings go as two action and value pairs.
		// Otherwise one value serves, taken from tx_ant, and rx_ant is ignored.
		if (adapter->hw_dev_mcs_support == 0x22) {
			put16(at(cmd, 8), 2);
			put16(at(cmd, 10), u16(ant->tx_ant));
			put16(at(cmd, 12), 1);
			put16(at(cmd, 14), u16(ant->rx_ant));
			set_size(cmd, 16);
		} else {
			put16(at(cmd, 8), 3);
			put16(at(cmd, 10), u16(ant->tx_ant));
			set_size(cmd, 12);
		}
		return 0;
	}
	case MW_CMD_802_11_DEAUTHENTICATE:
		if (!data_buf)
			return -1;
		memcpy(at(cmd, 8), data_buf, ETH_ALEN);
		put16(at(cmd, 14), 3); /* leaving */
		set_size(cmd, 16);
		return 0;
	case MW_CMD_MAC_CONTROL:
		if (cmd_action != MW_ACT_SET) {
			dev_err(adapter->dev, "mac_control: only support set cmd\n");
			return -1;
		}
		put16(at(cmd, 8), data_buf ? *static_cast<const u16 *>(data_buf) : 0);
		set_size(cmd, 12);
		return 0;
	case MW_CMD_802_11_AD_HOC_START:
		return mwifiex_cmd_802_11_ad_hoc_start(priv, cmd, static_cast<cfg80211_ssid *>(data_buf));
	case MW_CMD_802_11_AD_HOC_JOIN:
		return mwifiex_cmd_802_11_ad_hoc_join(priv, cmd, static_cast<mwifiex_bss_desc *>(data_buf));
	case MW_CMD_802_11_AD_HOC_STOP:
		set_size(cmd, 8);
		return 0;
	case MW_CMD_802_11_MAC_ADDRESS:
		put16(at(cmd, 8), cmd_action);
		// The address comes from priv and not from data_buf, so curr_addr must hold the new
		// address before the set is issued. The response copies the firmware's address back into
		// it.
		if (cmd_action == MW_ACT_SET)
			memcpy(at(cmd, 10), priv->curr_addr, ETH_ALEN);
		set_size(cmd, 16);
		return 0;
	case MW_CMD_802_11D_DOMAIN_INFO: {
		const mwifiex_802_11d_domain_reg &d = adapter->domain_reg;
		put16(at(cmd, 8), cmd_action);
		unsigned n = mw_min_t(unsigned, d.no_of_triplet, MWIFIEX_MAX_TRIPLET_802_11D);
		if (cmd_action != MW_ACT_SET || !n) {
			set_size(cmd, 10);
			return 0;
		}
		// The country string takes 3 bytes and so does each triplet. Two triplets give a TLV
		// length of 9 and a command of 14 + 9 = 23 bytes.
		unsigned len = (n + 1) * 3;
		put16(at(cmd, 10), MW_TLV_DOMAIN);
		put16(at(cmd, 12), u16(len));
		memcpy(at(cmd, 14), d.country_code, 3);
		memcpy(at(cmd, 17), d.triplet, n * 3);
		set_size(cmd, 14 + len);
		return 0;
	}
	case MW_CMD_802_11_KEY_MATERIAL:
		return cmd_key_material(priv, cmd, cmd_action, cmd_oid, static_cast<mwifiex_ds_encrypt_key *>(data_buf));
	case MW_CMD_802_11_BG_SCAN_QUERY:
		return mwifiex_cmd_802_11_bg_scan_query(cmd);
	case MW_CMD_WMM_GET_STATUS:
		set_size(cmd, 100);
		return 0;
	case MW_CMD_802_11_SUBSCRIBE_EVENT:
		if (!data_buf)
			return -1;
		return cmd_subscribe_event(cmd, static_cast<mwifiex_ds_misc_subsc_evt *>(data_buf));
	case MW_CMD_802_11_TX_RATE_QUERY:
		set_size(cmd, 10);
		// The old rate is dropped as soon as the query is built, so a query that fails leaves 0
		// and not a stale rate.
		priv->tx_rate = 0;
		return 0;
	case MW_CMD_802_11_IBSS_COALESCING_STATUS:
		put16(at(cmd, 8), cmd_action);
		if (cmd_action == MW_ACT_SET)
			put16(at(cmd, 10), data_buf ? *static_cast<const u16 *>(data_buf) : 0);
		set_size(cmd, 24);
		return 0;
	case MW_CMD_VERSION_EXT:
		if (data_buf)
			memcpy(at(cmd, 8), data_buf, sizeof(mwifiex_ver_ext));
		set_size(cmd, 137);
		return 0;
	case MW_CMD_RSSI_INFO:
		put16(at(cmd, 8), cmd_action);
		put16(at(cmd, 10), priv->data_avg_factor);
		put16(at(cmd, 12), priv->bcn_avg_factor);
		mwifiex_clear_rssi(priv);
		set_size(cmd, 40);
		return 0;
	case MW_CMD_FUNC_INIT:
		// A status other than reset is left alone. During initialisation that matters, because the
		// transmit power response stores its limits while the status is still initialising.
		if (adapter->hw_status == MWIFIEX_HW_STATUS_RESET)
			adapter->hw_status = MWIFIEX_HW_STATUS_READY;
		set_size(cmd, 8);
		return 0;
	case MW_CMD_FUNC_SHUTDOWN:
		// The status drops to reset while the command is being built, not when the firmware
		// answers.
		adapter->hw_status = MWIFIEX_HW_STATUS_RESET;
		set_size(cmd, 8);
		return 0;
	case MW_CMD_11N_CFG:
		return mwifiex_cmd_11n_cfg(priv, cmd, cmd_action, static_cast<mwifiex_ds_11n_tx_cfg *>(data_buf));
	case MW_CMD_11N_ADDBA_REQ:
		return mwifiex_cmd_11n_addba_req(cmd, data_buf);
	case MW_CMD_11N_ADDBA_RSP:
		return mwifiex_cmd_11n_addba_rsp_gen(priv, cmd, static_cast<mwifiex_addba_req *>(data_buf));
	case MW_CMD_11N_DELBA:
		return mwifiex_cmd_11n_delba(cmd, data_buf);
	case MW_CMD_TXPWR_CFG:
		return cmd_txpwr_cfg(cmd, cmd_action, static_cast<const u8 *>(data_buf));
	case MW_CMD_TX_RATE_CFG:
		return cmd_tx_rate_cfg(priv, cmd, cmd_action, static_cast<const u16 *>(data_buf));
	case MW_CMD_RECONFIGURE_TX_BUFF:
		return mwifiex_cmd_recfg_tx_buf(priv, cmd, cmd_action, static_cast<u16 *>(data_buf));
	case MW_CMD_AMSDU_AGGR_CTRL:
		return mwifiex_cmd_amsdu_aggr_ctrl(cmd, cmd_action, static_cast<u16 *>(data_buf));
	case MW_CMD_802_11_PS_MODE_ENH:
		return mwifiex_cmd_enh_power_mode(priv, cmd, cmd_action, u16(cmd_oid),
						  static_cast<mwifiex_ds_auto_ds *>(data_buf));
	case MW_CMD_802_11_HS_CFG_ENH:
		return cmd_hs_cfg(adapter, cmd, static_cast<const mwifiex_hs_config_param *>(data_buf));
	case MW_CMD_P2P_MODE_CFG:
		put16(at(cmd, 8), cmd_action);
		put16(at(cmd, 10), data_buf ? *static_cast<const u16 *>(data_buf) : 0);
		set_size(cmd, 12);
		return 0;
	case MW_CMD_SET_BSS_MODE:
		*at(cmd, 8) = priv->bss_mode == VO80211_IFTYPE_ADHOC ? 1 : priv->bss_mode == VO80211_IFTYPE_AP ? 2 : 0;
		set_size(cmd, 9);
		return 0;
	case MW_CMD_PCIE_DESC_DETAILS:
		return cmd_pcie_desc(adapter, cmd, cmd_action);
	case MW_CMD_MGMT_FRAME_REG:
		put16(at(cmd, 8), cmd_action);
		put32(at(cmd, 10), data_buf ? *static_cast<const u32 *>(data_buf) : 0);
		set_size(cmd, 14);
		return 0;
	case MW_CMD_REMAIN_ON_CHAN:
		if (!data_buf)
			return -1;
		memcpy(at(cmd, 8), data_buf, sizeof(mwifiex_remain_on_chan));
		set_size(cmd, 18);
		return 0;
	default:
		dev_err(adapter->dev, "PREP_CMD: unknown cmd- %#x\n", cmd_no);
		return -1;
	}
	(void)payload;
}

// Sends the start-up commands in order and gives up with -1 at the first failure, apart from the
// 11D switch and the last command. The first interface also sets up what the adapter shares:
// descriptor rings, firmware start, hardware description, transmit buffer size and power save.
int mwifiex_sta_init_cmd(mwifiex_private *priv, u8 first_sta)
{
	mwifiex_adapter *adapter = priv->adapter;
	bool uap = priv->bss_type == MWIFIEX_BSS_TYPE_UAP;
	if (first_sta) {
		// On PCIe the ring addresses go first, ahead of the firmware init command.
		if (adapter->iface_type == MWIFIEX_PCIE &&
		    mwifiex_send_cmd_sync(priv, MW_CMD_PCIE_DESC_DETAILS, MW_ACT_SET, 0, nullptr))
			return -1;
		if (mwifiex_send_cmd_sync(priv, MW_CMD_FUNC_INIT, MW_ACT_SET, 0, nullptr))
			return -1;
		if (mwifiex_send_cmd_sync(priv, MW_CMD_GET_HW_SPEC, MW_ACT_GET, 0, nullptr))
			return -1;
		if (mwifiex_send_cmd_sync(priv, MW_CMD_RECONFIGURE_TX_BUFF, MW_ACT_SET, 0, &adapter->tx_buf_size))
			return -1;
		if (!uap) {
			// Set before the command is sent. If the firmware refuses it for an ad-hoc interface,
			// the error path of the response code puts the mode back to CAM.
			adapter->ps_mode = MWIFIEX_802_11_POWER_MODE_PSP;
			if (mwifiex_send_cmd_sync(priv, MW_CMD_802_11_PS_MODE_ENH, MW_PS_EN_AUTO, MW_BITMAP_STA_PS,
						  nullptr))
				return -1;
		}
	}
	// These two gets fill the interface record through their responses: the rate words here, then
	// the transmit power level and its limits.
	if (mwifiex_send_cmd_sync(priv, MW_CMD_TX_RATE_CFG, MW_ACT_GET, 0, nullptr))
		return -1;
	priv->data_rate = 0;
	if (mwifiex_send_cmd_sync(priv, MW_CMD_RF_TX_PWR, MW_ACT_GET, 0, nullptr))
		return -1;
	// This test is narrower than !uap: an interface that is neither station nor access point skips
	// coalescing but still gets the 11D switch below.
	if (priv->bss_type == MWIFIEX_BSS_TYPE_STA) {
		u16 enable = 1;
		if (mwifiex_send_cmd_sync(priv, MW_CMD_802_11_IBSS_COALESCING_STATUS, MW_ACT_SET, 0, &enable))
			return -1;
	}
	u16 amsdu = 1;
	if (mwifiex_send_cmd_sync(priv, MW_CMD_AMSDU_AGGR_CTRL, MW_ACT_SET, 0, &amsdu))
		return -1;
	if (mwifiex_send_cmd_sync(priv, MW_CMD_MAC_CONTROL, MW_ACT_SET, 0, &priv->curr_pkt_filter))
		return -1;
	if (first_sta && adapter->iface_type != MWIFIEX_USB && !uap) {
		mwifiex_ds_auto_ds auto_ds = { 1, 100 };
		if (mwifiex_send_cmd_sync(priv, MW_CMD_802_11_PS_MODE_ENH, MW_PS_EN_AUTO, MW_BITMAP_AUTO_DS, &auto_ds))
			return -1;
	}
	if (!uap) {
		u16 enable = 1;
		// Failing to switch on 11D is logged and start-up goes on.
		if (mwifiex_send_cmd_sync(priv, MW_CMD_802_11_SNMP_MIB, MW_ACT_SET, DOT11D_I, &enable))
			dev_err(adapter->dev, "11D: failed to enable 11D\n");
	}
	/* The last start-up command: its response ends initialisation. */
	mwifiex_ds_11n_tx_cfg tx_cfg = { 0x0072, 0, 0 };
	// Recorded before the send, so that the response cannot arrive while last_init_cmd still names
	// something else. The result of the send is not looked at; the caller gets
	// MWIFIEX_EINPROGRESS, as initialisation ends with that response.
	adapter->last_init_cmd = MW_CMD_11N_CFG;
	mwifiex_send_cmd_sync(priv, MW_CMD_11N_CFG, MW_ACT_SET, 0, &tx_cfg);
	return MWIFIEX_EINPROGRESS;
}
