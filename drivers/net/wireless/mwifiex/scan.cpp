/*
 * Scanning: requests of the configuration core and of the association
 * code become a list of channels with their scan parameters, cut into
 * firmware scan commands that wait on the adapter's scan-pending queue and
 * go out one at a time, each after the previous one's response. The
 * responses become entries of the configuration core's BSS list; the
 * description of the connected BSS is refreshed from them. Also here: the
 * BSS descriptors built from those entries and the check whether a BSS
 * can be joined with the interface's security settings.
 *
 * Everything the firmware and the air send is bounded where it is read:
 * descriptions inside the response, elements inside their description,
 * per-description TLV entries inside their TLV, and element bodies at
 * least as long as the fields they fill.
 */
#include <qarno/mwifiex/main.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>

namespace {

// A scan enters through mwifiex_cfg80211_scan or mwifiex_request_scan, and both end in
// mwifiex_scan_networks, which claims adapter->scan_processing, builds the shared TLVs and the
// channel list, queues the commands and starts the first one by hand. Each response then runs
// through mwifiex_ret_802_11_scan, whose last step, mwifiex_scan_next, sends the following command
// or ends the scan and releases the flag. Whether priv->scan_request is set decides who learns of
// the end: the configuration core, or a caller sleeping on adapter->scan_wait. BSS descriptors
// keep pointers into a beacon copy together with offsets, so that mwifiex_save_curr_bcn can move
// them to another buffer.
constexpr int MWIFIEX_MAX_CHANNELS_PER_SPECIFIC_SCAN = 14, MWIFIEX_DEF_CHANNELS_PER_SCAN_CMD = 4;
constexpr int MWIFIEX_MAX_TOTAL_SCAN_TIME = 9000; /* ms in one command */
constexpr int MWIFIEX_MAX_AP = 64;
constexpr int MWIFIEX_SCAN_BEACON_FIXED = 19; /* BSSID, RSSI, time stamp, beacon period, capability */
constexpr u16 TLV_TYPE_CHANNELBANDLIST = 0x012a;
constexpr int WMM_INFO_ELEMENT_SIZE = 9, HT_OPERATION_SIZE = 22, VHT_OPERATION_SIZE = 5;

/* The TLVs of one scan command, shared by all its commands but the channel list. */
struct scan_tlvs {
	// The writers advance pos only after room() has agreed, which keeps pos at or below end.
	u8 *pos;        /* next free byte of the configuration's TLV buffer */
	const u8 *end;  /* its end */
};

// Needs pos at or below end: the difference is cast to size_t, so a negative one would turn into a
// huge amount of room.
bool room(const scan_tlvs &t, size_t n) { return size_t(t.end - t.pos) >= n; }

void put_tlv_header(u8 *p, u16 type, u16 len)
{
	mw_put_le16(p, type);
	mw_put_le16(p + 2, len);
}

// Looks for one cipher suite in the pairwise list of a WPA or RSN element. The count is not
// trusted beyond the element: with ie[1] = 20 the element has 22 bytes, and for suites_off 10 and
// a count of 5 only the suites at 10, 14 and 18 are compared, because the next would end at 26.
bool is_mwifiex_pairwise(const u8 *ie, int count_off, int suites_off, const u8 *oui)
{
	int len = ie[1] + 2;
	// The element must at least reach the count byte before that byte is read.
	if (len < count_off + 1)
		return false;
	int count = ie[count_off]; /* the low byte only: no element holds 256 suites */
	for (int i = 0; i < count; i++) {
		int at = suites_off + 4 * i;
		if (at + 4 > len) /* a count that runs past its element */
			break;
		if (!memcmp(ie + at, oui, 4))
			return true;
	}
	return false;
}

const u8 mwifiex_wpa_oui[2][4] = {{0x00, 0x50, 0xf2, 0x02}, {0x00, 0x50, 0xf2, 0x04}};
const u8 mwifiex_rsn_oui[2][4] = {{0x00, 0x0f, 0xac, 0x02}, {0x00, 0x0f, 0xac, 0x04}};
// These index the rows of both OUI tables, so the order of the rows and these values have to
// change together.
constexpr int OUI_TKIP = 0, OUI_CCMP = 1;

bool is_wpa_oui_present(const mwifiex_bss_desc *bss, int cipher)
{
	// In a WPA element the count follows the 2-byte header, 4 bytes of OUI and type, a 2-byte
	// version and the 4-byte group suite: 2 + 4 + 2 + 4 = 12, and the suites start at 14.
	return bss->bcn_wpa_ie && is_mwifiex_pairwise(bss->bcn_wpa_ie, 12, 14, mwifiex_wpa_oui[cipher]);
}

bool has_vendor_wpa(const mwifiex_bss_desc *bss) { return bss->bcn_wpa_ie && bss->bcn_wpa_ie[0] == WLAN_EID_VENDOR_SPECIFIC; }
bool has_rsn(const mwifiex_bss_desc *bss) { return bss->bcn_rsn_ie && bss->bcn_rsn_ie[0] == WLAN_EID_RSN; }

} // namespace

// An RSN element has no vendor OUI in front, so the count sits at 2 + 2 + 4 = 8 and the suites at
// 10. A null element counts as not having the cipher. The cipher is used as a table row unchecked
// and has to be 0 or 1.
bool mwifiex_is_rsn_oui_present(const u8 *rsn_ie, u32 cipher)
{
	return rsn_ie && is_mwifiex_pairwise(rsn_ie, 8, 10, mwifiex_rsn_oui[cipher]);
}

/*
 * WPA or WPA2 with HT: CCMP keeps 802.11n, TKIP alone disables it, neither
 * is incompatible. Without HT the network is compatible as it stands.
 */
static int mwifiex_check_ht_pairwise(mwifiex_private *priv, mwifiex_bss_desc *bss, bool rsn)
{
	if (!(priv->adapter->config_bands & (BAND_GN | BAND_AN)) || !bss->bcn_ht_cap)
		return 0;
	bool ccmp = rsn ? mwifiex_is_rsn_oui_present(bss->bcn_rsn_ie, OUI_CCMP) : is_wpa_oui_present(bss, OUI_CCMP);
	// CCMP is tested first, so a network that offers both CCMP and TKIP keeps 802.11n.
	if (ccmp)
		return 0;
	bool tkip = rsn ? mwifiex_is_rsn_oui_present(bss->bcn_rsn_ie, OUI_TKIP) : is_wpa_oui_present(bss, OUI_TKIP);
	if (tkip) {
		bss->disable_11n = true;
		return 0;
	}
	return -1;
}

// Returns 0 when the BSS can be joined with the present settings and -1 otherwise. It may also set
// disable_11n in the descriptor, so it is more than a query. The early returns accept the BSS
// without comparing any security settings; only what is left reaches the table of combinations
// below.
int mwifiex_check_network_compatibility(mwifiex_private *priv, mwifiex_bss_desc *bss_desc)
{
	mwifiex_adapter *adapter = priv->adapter;

	if (!bss_desc)
		return -1;
	// A band and channel without an entry in the driver's channel tables is refused before
	// anything else is looked at.
	if (!mwifiex_get_cfp(priv, u8(bss_desc->bss_band), u16(bss_desc->channel), 0))
		return -1;
	if (priv->bss_mode != VO80211_IFTYPE_STATION && priv->bss_mode != VO80211_IFTYPE_ADHOC)
		return 0;

	// Cleared before the early returns, so that a value from an earlier check of the same
	// descriptor does not survive; only the WEP and TKIP cases below set it again.
	bss_desc->disable_11n = false;
	// Refreshing the connected BSS from a scan result passes here as well, since
	// mwifiex_update_curr_bss_params calls this while media_connected is set.
	if (priv->media_connected && priv->bss_mode == VO80211_IFTYPE_STATION &&
	    bss_desc->bss_mode == VO80211_IFTYPE_STATION)
		return 0; /* roaming */
	if (priv->wps_session)
		return 0;
	if (priv->sec_info.wapi_enabled && bss_desc->bcn_wapi_ie && bss_desc->bcn_wapi_ie[0] == WLAN_EID_BSS_AC_ACCESS_DELAY_WAPI)
		return 0;

	int ret = -1;
	if (bss_desc->bss_mode == priv->bss_mode) {
		const mwifiex_802_11_security &s = priv->sec_info;
		// The letters stand for our side (WEP, WPA, WPA2, any encryption mode), while p, wpa and
		// rsn are what the BSS announces. With only WPA2 enabled and a BSS carrying an RSN
		// element, the a2 branch is taken and the pairwise ciphers decide. That branch does not
		// look at wpa, so a BSS that announces both WPA and RSN is accepted too.
		bool w = s.wep_enabled, a = s.wpa_enabled, a2 = s.wpa2_enabled, e = s.encryption_mode != 0;
		bool p = bss_desc->privacy != 0, wpa = has_vendor_wpa(bss_desc), rsn = has_rsn(bss_desc);
		if (!w && !a && !a2 && !wpa && !rsn && !e && !p)
			ret = 0;
		else if (w && p && !a && !a2) {
			// Static WEP is joined without 802.11n.
			bss_desc->disable_11n = true;
			ret = 0;
		} else if (a && wpa && !w && !a2)
			ret = mwifiex_check_ht_pairwise(priv, bss_desc, false);
		else if (a2 && rsn && !w && !a)
			ret = mwifiex_check_ht_pairwise(priv, bss_desc, true);
		else if (p && !w && !a && !a2 && !wpa && !rsn && !e)
			ret = 0; /* ad-hoc AES */
		else if (e && p && !w && !a && !a2 && !wpa && !rsn)
			ret = 0; /* dynamic WEP */
	}
	if (ret)
		dev_err(adapter->dev, "Incompatible network settings\n");
	return ret;
}

// Returns 0 for equal SSIDs, like memcmp. A null argument or different lengths give -1, and two
// empty SSIDs are equal.
int mwifiex_ssid_cmp(const cfg80211_ssid *ssid1, const cfg80211_ssid *ssid2)
{
	if (!ssid1 || !ssid2 || ssid1->ssid_len != ssid2->ssid_len)
		return -1;
	return memcmp(ssid1->ssid, ssid2->ssid, ssid1->ssid_len);
}

/* ------------------------------------------------------------------------
 * Scan commands.
 */

int mwifiex_cmd_append_vsie_tlv_bounded(mwifiex_private *priv, u16 vsie_mask, u8 **buffer, size_t room_left)
{
	// Appends each vendor IE whose mask shares a bit with vsie_mask, wrapped in a pass-through
	// TLV, and moves *buffer past what was written. The return value is the number of bytes added,
	// 0 when there is no buffer.
	if (!buffer || !*buffer)
		return 0;
	int added = 0;
	for (int id = 0; id < MWIFIEX_MAX_VSIE_NUM; id++) {
		mwifiex_vendor_ie &v = priv->vs_ie[id];
		if (!(v.mask & vsie_mask))
			continue;
		// The element's length byte leaves out its own 2-byte header, and the TLV adds 4 more: an
		// IE with a 20-byte body has len 22 and takes 26 bytes.
		u16 len = u16(v.ie[1] + 2);
		// Skipping with continue lets a later, shorter element still use the space.
		if (size_t(added) + len + 4 > room_left)
			continue; /* left out whole rather than cut */
		put_tlv_header(*buffer, MW_TLV_PASSTHROUGH, len);
		memcpy(*buffer + 4, v.ie, len);
		*buffer += len + 4;
		added += len + 4;
	}
	return added;
}

int mwifiex_cmd_append_vsie_tlv(mwifiex_private *priv, u16 vsie_mask, u8 **buffer)
{
	// The largest size_t switches the limit off, so the caller must know that the buffer holds all
	// matching elements.
	return mwifiex_cmd_append_vsie_tlv_bounded(priv, vsie_mask, buffer, ~size_t(0));
}

/* Drops the vendor IEs a scan request brought. */
static void mwifiex_clear_scan_vsie(mwifiex_private *priv)
{
	// The mask is compared for equality, not by bit, so an entry that also serves other frames is
	// kept.
	for (int i = 0; i < MWIFIEX_MAX_VSIE_NUM; i++)
		if (priv->vs_ie[i].mask == MWIFIEX_VSIE_MASK_SCAN) {
			priv->vs_ie[i].mask = MWIFIEX_VSIE_MASK_CLEAR;
			memset(priv->vs_ie[i].ie, 0, MWIFIEX_MAX_VSIE_LEN);
		}
}

void mwifiex_queue_scan_cmd(mwifiex_private *priv, mwifiex_cmd_node *cmd_node)
{
	mwifiex_adapter *adapter = priv->adapter;

	// Both fields are filled before the node is linked in. The condition is the one
	// mwifiex_scan_networks waits on and mwifiex_request_scan resets.
	cmd_node->wait_q_enabled = true;
	cmd_node->condition = &adapter->scan_wait;
	guard<irqsave> g;
	list_add_tail(&cmd_node->list, &adapter->scan_pending_q);
}

int mwifiex_cmd_802_11_scan(host_cmd *cmd, mwifiex_scan_cmd_cfg *scan_cfg)
{
	// The body is one byte of BSS mode, six of BSSID and then the TLVs, which gives the 7 in the
	// offsets and in the size. Nothing is checked against the command buffer here; the bound is
	// the size of the configuration the TLVs were built in.
	u8 *body = reinterpret_cast<u8 *>(cmd) + MW_CMD_HDR_SIZE;
	body[0] = scan_cfg->bss_mode;
	memcpy(body + 1, scan_cfg->specific_bssid, ETH_ALEN);
	memcpy(body + 7, scan_cfg->tlv_buf, scan_cfg->tlv_buf_len);
	mw_put_le16(reinterpret_cast<u8 *>(cmd), MW_CMD_802_11_SCAN);
	mw_put_le16(reinterpret_cast<u8 *>(cmd) + 2, u16(7 + scan_cfg->tlv_buf_len + MW_CMD_HDR_SIZE));
	return 0;
}

int mwifiex_cmd_802_11_bg_scan_query(host_cmd *cmd)
{
	u8 *p = reinterpret_cast<u8 *>(cmd);
	mw_put_le16(p, MW_CMD_802_11_BG_SCAN_QUERY);
	mw_put_le16(p + 2, 9);
	p[MW_CMD_HDR_SIZE] = 1; /* flush */
	return 0;
}

static bool is_1_6_11(u8 chan) { return chan == 1 || chan == 6 || chan == 11; }

/*
 * The TLVs every command of the scan shares (SSIDs, probes, rates, HT,
 * vendor IEs), the scan's mode and filter, and whether it is filtered.
 * -EINVAL when they leave no room for one channel.
 */
static int mwifiex_scan_setup_scan_config(mwifiex_private *priv, const mwifiex_user_scan *user,
					   mwifiex_scan_cmd_cfg *cfg, bool *filtered)
{
	mwifiex_adapter *adapter = priv->adapter;
	// The end is that of the whole allocation, counted from cfg, not from tlv_buf.
	scan_tlvs t = {cfg->tlv_buf, reinterpret_cast<u8 *>(cfg) + MWIFIEX_SCAN_CMD_CFG_SIZE};
	u8 num_probes = u8(adapter->scan_probes);
	bool ssid_filter = false;

	*filtered = false;
	cfg->bss_mode = u8(adapter->scan_mode);
	// Without a user request the adapter's defaults stay, the specific BSSID stays zero and the
	// scan is unfiltered.
	if (user) {
		if (user->bss_mode)
			cfg->bss_mode = user->bss_mode;
		if (user->num_probes)
			num_probes = user->num_probes;
		memcpy(cfg->specific_bssid, user->specific_bssid, ETH_ALEN);
		bool wildcard = false;
		for (int i = 0; i < user->num_ssids && user->ssid_list; i++) {
			const cfg80211_ssid &s = user->ssid_list[i];
			u8 len = s.ssid_len > IEEE80211_MAX_SSID_LEN ? IEEE80211_MAX_SSID_LEN : s.ssid_len;
			// Each SSID needs a 4-byte header, one length byte and the name. For a 4-byte SSID the
			// TLV length is 5 and pos moves by 9.
			if (!room(t, 4 + 1 + len))
				return -EINVAL;
			put_tlv_header(t.pos, MW_TLV_WILDCARDSSID, u16(len + 1));
			// The byte before the name is 0 for a named SSID and the maximum length for an empty
			// one, which stands for any network.
			t.pos[4] = len ? 0 : IEEE80211_MAX_SSID_LEN;
			memcpy(t.pos + 5, s.ssid, len);
			t.pos += 5 + len;
			wildcard |= !len;
		}
		// One empty SSID among the names makes the request match any network, so it no longer
		// counts as filtered by SSID. A specific BSSID still makes the scan filtered.
		ssid_filter = user->num_ssids && user->ssid_list && !wildcard;
		if (ssid_filter || !is_zero_ether_addr(user->specific_bssid))
			*filtered = true;
	}

	if (num_probes) {
		if (!room(t, 6))
			return -EINVAL;
		put_tlv_header(t.pos, MW_TLV_NUMPROBES, 2);
		mw_put_le16(t.pos + 4, num_probes);
		t.pos += 6;
	}

	u8 rates[MWIFIEX_SUPPORTED_RATES];
	memset(rates, 0, sizeof(rates));
	u32 rates_size = mwifiex_get_supported_rates(priv, rates);
	if (!room(t, 4 + rates_size))
		return -EINVAL;
	put_tlv_header(t.pos, WLAN_EID_SUPP_RATES, u16(rates_size));
	memcpy(t.pos + 4, rates, rates_size);
	t.pos += 4 + rates_size;

	if (((adapter->fw_cap_info) & FW_CAP_11N) && (adapter->config_bands & (BAND_GN | BAND_AN))) {
		if (!room(t, 4 + sizeof(ieee80211_ht_cap)))
			return -EINVAL;
		put_tlv_header(t.pos, MW_TLV_HT_CAP, sizeof(ieee80211_ht_cap));
		memset(t.pos + 4, 0, sizeof(ieee80211_ht_cap));
		// mwifiex_fill_cap_info is given the start of the TLV, header included, not the start of
		// the capability body.
		mwifiex_fill_cap_info(priv, mwifiex_band_to_radio_type(adapter->config_bands), t.pos);
		t.pos += 4 + sizeof(ieee80211_ht_cap);
	}

	/* Vendor IEs take what is left after one channel-list TLV of one channel. */
	size_t left = size_t(t.end - t.pos);
	if (left < 4 + sizeof(mwifiex_chan_scan_param_set))
		return -EINVAL;
	mwifiex_cmd_append_vsie_tlv_bounded(priv, MWIFIEX_VSIE_MASK_SCAN, &t.pos, left - 4 - sizeof(mwifiex_chan_scan_param_set));

	// The length covers only the shared TLVs. mwifiex_scan_channel_list uses it as the place where
	// each command's channel list begins.
	cfg->tlv_buf_len = u32(t.pos - cfg->tlv_buf);
	return 0;
}

/* The channel list of a request, or of every enabled channel of the device. */
static int mwifiex_scan_create_channel_list(mwifiex_private *priv, const mwifiex_user_scan *user,
					     mwifiex_chan_scan_param_set *list, bool filtered)
{
	mwifiex_adapter *adapter = priv->adapter;
	int n = 0;

	// A zero channel number ends the list, and one in the first entry means that the request names
	// no channels; the device's own are then used.
	if (user && user->chan_list[0].chan_number) {
		for (; n < MWIFIEX_USER_SCAN_CHAN_MAX && user->chan_list[n].chan_number; n++) {
			const mwifiex_user_scan_chan &c = user->chan_list[n];
			mwifiex_chan_scan_param_set &s = list[n];
			s.radio_type = c.radio_type;
			s.chan_number = c.chan_number;
			bool passive = c.scan_type == MWIFIEX_SCAN_TYPE_PASSIVE;
			s.chan_scan_mode_bitmap = u8((passive ? MWIFIEX_PASSIVE_SCAN : 0) | (filtered ? MWIFIEX_DISABLE_CHAN_FILT : 0));
			// A time in the request wins, then the passive time, then the filtered one. In the
			// device's list below the filtered time replaces all others.
			u32 time = c.scan_time ? c.scan_time :
				   passive ? adapter->passive_scan_time : filtered ? adapter->specific_scan_time :
				   adapter->active_scan_time;
			s.min_scan_time.set(u16(time));
			s.max_scan_time.set(u16(time));
		}
		return n;
	}

	// An interface without a wireless_dev falls back on the adapter's wiphy.
	wiphy *w = priv->wdev ? priv->wdev->wiphy : adapter->wiphy;
	for (int band = 0; band < 2; band++) {
		supported_band *sband = w->bands[band];
		if (!sband)
			continue;
		// Both bands share one limit, the number of entries allocated for the list.
		for (int i = 0; i < sband->n_channels && n < MWIFIEX_USER_SCAN_CHAN_MAX; i++) {
			ieee80211_channel *ch = &sband->channels[i];
			if (ch->flags & IEEE80211_CHAN_DISABLED)
				continue;
			mwifiex_chan_scan_param_set &s = list[n++];
			s.radio_type = u8(band);
			s.chan_number = u8(ch->hw_value);
			bool passive = ch->flags & IEEE80211_CHAN_PASSIVE_SCAN;
			// The request's first entry can carry a time even though it has no channel number; it
			// then applies to every channel of an unfiltered scan.
			u32 time = user && user->chan_list[0].scan_time ? user->chan_list[0].scan_time :
				   passive ? adapter->passive_scan_time : adapter->active_scan_time;
			u8 mode = passive ? MWIFIEX_PASSIVE_SCAN : 0;
			if (filtered) {
				time = adapter->specific_scan_time;
				mode |= MWIFIEX_DISABLE_CHAN_FILT;
			}
			s.chan_scan_mode_bitmap = mode;
			s.max_scan_time.set(u16(time));
		}
	}
	return n;
}

/*
 * Cuts the channel list into scan commands of at most max_chan channels
 * (channels 1, 6 and 11 alone in an unfiltered scan) and queues them.
 */
static int mwifiex_scan_channel_list(mwifiex_private *priv, int max_chan, bool filtered,
				     mwifiex_scan_cmd_cfg *cfg, mwifiex_chan_scan_param_set *list, int n)
{
	mwifiex_adapter *adapter = priv->adapter;
	u32 tlv_len = cfg->tlv_buf_len;
	// Every command's channel TLV is written at this same place over the previous one, so a
	// command needs its own copy of cfg before the next round.
	u8 *tlv = cfg->tlv_buf + tlv_len;
	int at = 0;

	// max_chan must be at least 1: with 0 the inner loop would take no channel and this one would
	// never advance.
	while (at < n) {
		int count = 0, total = 0;
		int first = at;
		while (at < n && count < max_chan) {
			u8 chan = list[at].chan_number;
			total += list[at].max_scan_time.get();
			at++;
			count++;
			// Stops after a 1, 6 or 11 and also just before one. With max_chan 4, the channels 1
			// to 7 become the commands 1, then 2 3 4 5, then 6, then 7.
			if (!filtered && (is_1_6_11(chan) || (at < n && is_1_6_11(list[at].chan_number))))
				break;
		}
		// Commands queued in earlier rounds stay on the queue at this point; the caller's failure
		// path removes them.
		if (total > MWIFIEX_MAX_TOTAL_SCAN_TIME) {
			dev_err(adapter->dev, "total scan time %dms is over limit (%dms), scan skipped\n", total,
				MWIFIEX_MAX_TOTAL_SCAN_TIME);
			return -1;
		}
		u16 len = u16(count * sizeof(mwifiex_chan_scan_param_set));
		put_tlv_header(tlv, MW_TLV_CHANLIST, len);
		memcpy(tlv + 4, &list[first], len);
		cfg->tlv_buf_len = tlv_len + 4 + len;
		adapter->scan_channels = &list[first];
		if (mwifiex_send_cmd_async(priv, MW_CMD_802_11_SCAN, MW_ACT_SET, 0, cfg))
			return -1;
	}
	return 0;
}

int mwifiex_scan_networks(mwifiex_private *priv, const mwifiex_user_scan *user)
{
	mwifiex_adapter *adapter = priv->adapter;
	int ret;

	// These refusals return directly and not through fail, which would empty the pending queue and
	// clear the flag of the scan that is running.
	if (adapter->scan_processing) {
		dev_err(adapter->dev, "cmd: Scan already in process...\n");
		return -EBUSY;
	}
	if (priv->scan_block) {
		dev_err(adapter->dev, "cmd: Scan is blocked during association...\n");
		return -EBUSY;
	}
	{
		guard<irqsave> g;
		adapter->scan_processing = true;
	}

	auto *cfg = static_cast<mwifiex_scan_cmd_cfg *>(kmalloc(MWIFIEX_SCAN_CMD_CFG_SIZE, GFP_KERNEL | __GFP_ZERO));
	auto *list = static_cast<mwifiex_chan_scan_param_set *>(
		kmalloc(sizeof(mwifiex_chan_scan_param_set) * MWIFIEX_USER_SCAN_CHAN_MAX, GFP_KERNEL | __GFP_ZERO));
	// Declared here without initialisers because C++ does not allow a goto to jump over an
	// initialised variable into its scope. For the same reason fit and node live in blocks of
	// their own.
	bool filtered;
	int n, max_chan;

	if (!cfg || !list) {
		ret = -ENOMEM;
		goto fail;
	}
	ret = mwifiex_scan_setup_scan_config(priv, user, cfg, &filtered);
	if (ret)
		goto fail;
	max_chan = filtered ? MWIFIEX_MAX_CHANNELS_PER_SPECIFIC_SCAN : MWIFIEX_DEF_CHANNELS_PER_SCAN_CMD;
	n = mwifiex_scan_create_channel_list(priv, user, list, filtered);
	if (priv->media_connected)
		max_chan = n < 15 ? 1 : n < 27 ? 2 : n < 35 ? 3 : 4;
	{
		/* A command never outgrows the configuration: fewer channels each when the TLVs are long. */
		int fit = int((MWIFIEX_SCAN_CMD_CFG_SIZE - sizeof(mwifiex_scan_cmd_cfg) - cfg->tlv_buf_len - 4) /
			      sizeof(mwifiex_chan_scan_param_set));
		if (max_chan > fit)
			max_chan = fit;
	}
	ret = mwifiex_scan_channel_list(priv, max_chan, filtered, cfg, list, n);
	if (ret)
		goto fail;

	{
		mwifiex_cmd_node *node = nullptr;
		{
			guard<irqsave> g;
			if (!list_empty(&adapter->scan_pending_q)) {
				// Only the first command is moved by hand; mwifiex_scan_next moves each later one
				// when a response has been handled.
				node = list_first_entry(&adapter->scan_pending_q, mwifiex_cmd_node, list);
				list_del(&node->list);
			}
		}
		if (node) {
			mwifiex_insert_cmd_to_pending_q(adapter, node, true);
			mwifiex_queue_main_work(adapter);
			// With a scan_request the call returns at once and the core is told through
			// cfg80211_scan_done. Otherwise the caller sleeps until mwifiex_scan_next completes
			// the last command.
			if (!priv->scan_request)
				mwifiex_wait_queue_complete(adapter, node, &adapter->scan_wait);
		}
	}
	kfree(cfg);
	kfree(list);
	return 0;

fail:
	// kfree ignores null, so this also serves when only one of the two allocations succeeded.
	kfree(cfg);
	kfree(list);
	/* Commands of this scan already queued would go out with a later scan, each holding a slot till then. */
	mwifiex_free_scan_pending(adapter);
	{
		guard<irqsave> g;
		adapter->scan_processing = false;
	}
	return ret;
}

// Scans for one SSID, or for everything when the SSID is null or empty, and sleeps until the scan
// ends unless priv->scan_request is set. The semaphore lets one such request run at a time.
int mwifiex_request_scan(mwifiex_private *priv, cfg80211_ssid *req_ssid)
{
	mwifiex_adapter *adapter = priv->adapter;
	int ret;

	if (down_interruptible(&priv->async_sem)) {
		dev_err(adapter->dev, "%s: acquire semaphore\n", "mwifiex_request_scan");
		return -1;
	}
	// Reset before any command is queued; a wakeup left from an earlier scan would otherwise end
	// the wait at once.
	adapter->scan_wait.woken = 0;
	if (req_ssid && req_ssid->ssid_len) {
		if (adapter->scan_processing) {
			dev_err(adapter->dev, "cmd: Scan already in process...\n");
			ret = -EBUSY;
		} else if (priv->scan_block) {
			dev_err(adapter->dev, "cmd: Scan is blocked during association...\n");
			ret = -EBUSY;
		} else {
			auto *user = static_cast<mwifiex_user_scan *>(kmalloc(sizeof(mwifiex_user_scan), GFP_KERNEL | __GFP_ZERO));
			if (!user)
				ret = -ENOMEM;
			else {
				// The request borrows the caller's SSID. It is not stored in priv->user_scan_cfg,
				// so mwifiex_scan_next does not free it and it is released here.
				user->ssid_list = req_ssid;
				user->num_ssids = 1;
				ret = mwifiex_scan_networks(priv, user);
				kfree(user);
			}
		}
	} else
		ret = mwifiex_scan_networks(priv, nullptr);
	up(&priv->async_sem);
	return ret;
}

/*
 * Copies the scan request's extra IEs into free vendor-IE entries for
 * scanning: whole elements only, none that runs past the IE data or is
 * longer than an entry.
 */
static void mwifiex_set_scan_vsie(mwifiex_private *priv, const u8 *ie, size_t ie_len)
{
	size_t at = 0;
	int id = 0;
	// Two bytes are needed to read a length, so a single byte left over is ignored. With ie_len 10
	// and a first element of 5 bytes, a second one claiming a 4-byte body would end at 11 and is
	// dropped.
	while (at + 2 <= ie_len && id < MWIFIEX_MAX_VSIE_NUM) {
		size_t len = size_t(ie[at + 1]) + 2;
		if (at + len > ie_len)
			break;
		if (len <= MWIFIEX_MAX_VSIE_LEN) {
			// The index is not advanced after a copy: the entry just filled no longer has the
			// clear mask, so the next search steps over it.
			while (id < MWIFIEX_MAX_VSIE_NUM && priv->vs_ie[id].mask != MWIFIEX_VSIE_MASK_CLEAR)
				id++;
			if (id == MWIFIEX_MAX_VSIE_NUM)
				break;
			memcpy(priv->vs_ie[id].ie, ie + at, len);
			priv->vs_ie[id].mask = MWIFIEX_VSIE_MASK_SCAN;
		}
		// Also reached for an element too long for an entry, which is skipped while the ones
		// behind it are still taken.
		at += len;
	}
}

int mwifiex_cfg80211_scan(wiphy *, scan_request *request)
{
	net_device *dev = request->wdev->netdev;
	mwifiex_private *priv = mwifiex_netdev_get_priv(dev);

	// A low-priority scan gives way as soon as two or more packets are queued for sending.
	if ((request->flags & VO80211_SCAN_FLAG_LOW_PRIORITY) && __atomic_load_n(&priv->wmm.tx_pkts_queued, __ATOMIC_RELAXED) >= 2)
		return -EBUSY;
	// user_scan_cfg doubles as the busy mark of a core scan. It stays set until mwifiex_scan_next
	// or the failure path below frees it.
	if (priv->user_scan_cfg) {
		dev_err(priv->adapter->dev, "cmd: Scan already in process..\n");
		return -EBUSY;
	}

	auto *user = static_cast<mwifiex_user_scan *>(kmalloc(sizeof(mwifiex_user_scan), GFP_KERNEL | __GFP_ZERO));
	if (!user)
		return -ENOMEM;
	priv->user_scan_cfg = user;
	// Set before the scan starts, because mwifiex_scan_networks tests it to decide against
	// sleeping.
	priv->scan_request = request;
	user->num_ssids = u8(request->n_ssids);
	user->ssid_list = request->ssids;

	if (request->ie && request->ie_len)
		mwifiex_set_scan_vsie(priv, request->ie, request->ie_len);

	// The allocation is zeroed, so a list shorter than the maximum ends in a zero channel number.
	// With no channels at all the first entry stays zero and all enabled channels are scanned.
	for (u32 i = 0; i < request->n_channels && i < MWIFIEX_USER_SCAN_CHAN_MAX; i++) {
		ieee80211_channel *chan = request->channels[i];
		user->chan_list[i].chan_number = u8(chan->hw_value);
		user->chan_list[i].radio_type = u8(chan->band);
		user->chan_list[i].scan_type = chan->flags & IEEE80211_CHAN_PASSIVE_SCAN ? MWIFIEX_SCAN_TYPE_PASSIVE :
											     MWIFIEX_SCAN_TYPE_ACTIVE;
		user->chan_list[i].scan_time = 0;
	}

	int ret = mwifiex_scan_networks(priv, user);
	if (ret) {
		dev_err(priv->adapter->dev, "scan failed: %d\n", ret);
		// The error return already tells the core about the failure, so the request is forgotten
		// and is not reported as done later.
		priv->scan_request = nullptr;
		kfree(priv->user_scan_cfg);
		priv->user_scan_cfg = nullptr;
		return ret;
	}
	/* The commands carry their own copies now. */
	mwifiex_clear_scan_vsie(priv);
	return 0;
}

/* ------------------------------------------------------------------------
 * BSS descriptors.
 */

namespace {

/* An element body shorter than the bytes a field takes from it makes the BSS unusable. */
bool body_at_least(const u8 *e, int n) { return e[1] >= n; }

// Records the place twice, as a pointer for the readers and as an offset from the start of the
// beacon copy. The offset is what survives when the bytes move to another buffer.
void set_ref(u8 **ref, u16 *offset, const u8 *at, const u8 *base)
{
	*ref = const_cast<u8 *>(at);
	*offset = u16(at - base);
}

} // namespace

int mwifiex_update_bss_desc_with_ie(mwifiex_adapter *adapter, mwifiex_bss_desc *bss_entry)
{
	// Walks the elements in beacon_buf, which must be set along with its size, and fills the
	// descriptor. Fields whose element is absent are left alone, so the descriptor should come in
	// zeroed. References point into beacon_buf and are valid only as long as it is.
	const u8 *base = bss_entry->beacon_buf;
	const u8 *p = base;
	int left = int(bss_entry->beacon_buf_size);
	u8 rate_count = 0;
	bool rates_seen = false;

	while (left >= 2) {
		u8 id = p[0], len = p[1];
		const u8 *body = p + 2;
		// Checked before any case reads the body, so each case has to compare len only with what
		// it needs itself.
		if (len + 2 > left) {
			dev_err(adapter->dev, "err: InterpretIE: in processing IE, bytes left < IE length\n");
			return -1;
		}
		switch (id) {
		case WLAN_EID_SSID:
			if (len > IEEE80211_MAX_SSID_LEN)
				return -1;
			bss_entry->ssid.ssid_len = len;
			memcpy(bss_entry->ssid.ssid, body, len);
			break;
		case WLAN_EID_SUPP_RATES:
			if (len > MWIFIEX_SUPPORTED_RATES)
				return -1;
			memcpy(bss_entry->data_rates, body, len);
			memcpy(bss_entry->supported_rates, body, len);
			rate_count = len;
			rates_seen = true;
			break;
		case WLAN_EID_FH_PARAMS:
			if (len + 2 < int(sizeof(bss_entry->phy_param_set)))
				return -1;
			// The FH, DS, CF and IBSS parameter sets are stored with their 2-byte header, hence p
			// and not body. The 3 bytes copied for DS are the header and the channel number.
			memcpy(bss_entry->phy_param_set, p, sizeof(bss_entry->phy_param_set));
			break;
		case WLAN_EID_DS_PARAMS:
			if (!body_at_least(p, 1))
				return -1;
			bss_entry->channel = body[0];
			memcpy(bss_entry->phy_param_set, p, 3);
			break;
		case WLAN_EID_CF_PARAMS:
			if (len + 2 < int(sizeof(bss_entry->ss_param_set)))
				return -1;
			memcpy(bss_entry->ss_param_set, p, sizeof(bss_entry->ss_param_set));
			break;
		case WLAN_EID_IBSS_PARAMS:
			if (len + 2 < 4)
				return -1;
			memcpy(bss_entry->ss_param_set, p, 4);
			break;
		case WLAN_EID_ERP_INFO:
			if (!body_at_least(p, 1))
				return -1;
			bss_entry->erp_flags = body[0];
			break;
		case WLAN_EID_EXT_SUPP_RATES:
			if (rates_seen) {
				// The extended rates are appended behind the basic ones and cut where the array
				// ends: after 8 basic rates, 4 extended ones fill slots 8 to 11. Without basic
				// rates seen first they are ignored.
				int n = len < MWIFIEX_SUPPORTED_RATES - rate_count ? len : MWIFIEX_SUPPORTED_RATES - rate_count;
				memcpy(bss_entry->data_rates + rate_count, body, n);
				memcpy(bss_entry->supported_rates + rate_count, body, n);
			}
			break;
		case WLAN_EID_VENDOR_SPECIFIC:
			if (len >= 4 && !memcmp(body, "\x00\x50\xf2\x01", 4))
				set_ref(&bss_entry->bcn_wpa_ie, &bss_entry->wpa_offset, p, base);
			else if (len >= 4 && !memcmp(body, "\x00\x50\xf2\x02", 4) &&
				 (len + 2 == int(sizeof(bss_entry->wmm_ie)) || len + 2 == WMM_INFO_ELEMENT_SIZE)) {
				// Two element lengths are accepted; clearing first leaves zeros behind the shorter
				// one.
				memset(&bss_entry->wmm_ie, 0, sizeof(bss_entry->wmm_ie));
				memcpy(&bss_entry->wmm_ie, p, len + 2);
			}
			break;
		case WLAN_EID_RSN:
			// The WPA, RSN and WAPI references point at the element header, because the cipher
			// checks read ie[0] and ie[1]. The HT, VHT and the other references below point at the
			// body.
			set_ref(&bss_entry->bcn_rsn_ie, &bss_entry->rsn_offset, p, base);
			break;
		case WLAN_EID_BSS_AC_ACCESS_DELAY_WAPI:
			set_ref(&bss_entry->bcn_wapi_ie, &bss_entry->wapi_offset, p, base);
			break;
		case WLAN_EID_HT_CAPABILITY:
			// Readers may treat the reference as a full structure, so a shorter body rejects the
			// whole BSS.
			if (len < sizeof(ieee80211_ht_cap))
				return -1;
			set_ref(&bss_entry->bcn_ht_cap, &bss_entry->ht_cap_offset, body, base);
			break;
		case WLAN_EID_HT_OPERATION:
			if (len < HT_OPERATION_SIZE)
				return -1;
			set_ref(&bss_entry->bcn_ht_oper, &bss_entry->ht_info_offset, body, base);
			break;
		case WLAN_EID_BSS_COEX_2040:
			if (!body_at_least(p, 1))
				return -1;
			set_ref(&bss_entry->bcn_bss_co_2040, &bss_entry->bss_co_2040_offset, body, base);
			break;
		case WLAN_EID_EXT_CAPABILITY:
			if (!body_at_least(p, 1))
				return -1;
			set_ref(&bss_entry->bcn_ext_cap, &bss_entry->ext_cap_offset, body, base);
			break;
		case WLAN_EID_VHT_CAPABILITY:
			if (len < sizeof(ieee80211_vht_cap))
				return -1;
			bss_entry->disable_11ac = false;
			set_ref(&bss_entry->bcn_vht_cap, &bss_entry->vht_cap_offset, body, base);
			break;
		case WLAN_EID_VHT_OPERATION:
			if (len < VHT_OPERATION_SIZE)
				return -1;
			set_ref(&bss_entry->bcn_vht_oper, &bss_entry->vht_info_offset, body, base);
			break;
		case WLAN_EID_OPMODE_NOTIF:
			if (!body_at_least(p, 1))
				return -1;
			set_ref(&bss_entry->oper_mode, &bss_entry->oper_mode_offset, body, base);
			break;
		default:
			break;
		}
		p += len + 2;
		left -= len + 2;
	}
	return 0;
}

// Copies a BSS entry of the configuration core into a descriptor. The element bytes are duplicated
// and the copy belongs to the descriptor: the caller frees beacon_buf, also when parsing fails.
// Only -ENOMEM leaves beacon_buf as it was.
int mwifiex_fill_new_bss_desc(mwifiex_private *priv, cfg80211_bss *bss, mwifiex_bss_desc *bss_desc)
{
	const mwifiex_bss_priv *bss_priv = reinterpret_cast<const mwifiex_bss_priv *>(bss->priv);
	const bss_element_set *ies = bss->ies;

	// At least one byte is requested, so an entry without elements still gets a real buffer.
	u8 *beacon_ie = static_cast<u8 *>(kmalloc(ies->len > 0 ? ies->len : 1, GFP_ATOMIC));
	if (!beacon_ie) {
		dev_err(priv->adapter->dev, " failed to alloc beacon_ie\n");
		return -ENOMEM;
	}
	memcpy(beacon_ie, ies->data, ies->len);
	bss_desc->timestamp = ies->tsf;

	memcpy(bss_desc->mac_address, bss->bssid, ETH_ALEN);
	bss_desc->rssi = bss->signal;
	bss_desc->beacon_buf = beacon_ie;
	bss_desc->beacon_buf_size = u32(ies->len);
	bss_desc->beacon_period = bss->beacon_interval;
	bss_desc->cap_info_bitmap = bss->capability;
	bss_desc->bss_band = bss_priv->band;
	bss_desc->fw_tsf = bss_priv->fw_tsf;
	bss_desc->privacy = bss->capability & WLAN_CAPABILITY_PRIVACY ? MWIFIEX_802_11_PRIV_FILTER_8021X_WEP :
									 MWIFIEX_802_11_PRIV_FILTER_ACCEPT_ALL;
	bss_desc->bss_mode = bss->capability & WLAN_CAPABILITY_IBSS ? VO80211_IFTYPE_ADHOC : VO80211_IFTYPE_STATION;
	return mwifiex_update_bss_desc_with_ie(priv->adapter, bss_desc);
}

/* Forgets every element reference of a descriptor and its beacon copy. */
static void mwifiex_clear_bss_desc_refs(mwifiex_bss_desc *d)
{
	d->beacon_buf = nullptr;
	d->beacon_buf_size = 0;
	d->bcn_wpa_ie = d->bcn_rsn_ie = d->bcn_wapi_ie = nullptr;
	d->bcn_ht_cap = nullptr;
	d->bcn_ht_oper = nullptr;
	d->bcn_vht_cap = nullptr;
	d->bcn_vht_oper = nullptr;
	d->bcn_bss_co_2040 = d->bcn_ext_cap = d->oper_mode = nullptr;
}

// Moves the connected BSS's beacon into a buffer owned by priv and points the descriptor's
// references there. It must run while the buffer behind curr->beacon_buf still exists;
// mwifiex_update_curr_bss_params frees its copy only afterwards.
void mwifiex_save_curr_bcn(mwifiex_private *priv)
{
	mwifiex_bss_desc *curr = &priv->curr_bss_params.bss_descriptor;

	if (!curr->beacon_buf_size)
		return;
	// A buffer of the right size is reused, so a refresh with an equally long beacon allocates
	// nothing.
	if (!priv->curr_bcn_buf || priv->curr_bcn_size != curr->beacon_buf_size) {
		priv->curr_bcn_size = curr->beacon_buf_size;
		kfree(priv->curr_bcn_buf);
		priv->curr_bcn_buf = static_cast<u8 *>(kmalloc(curr->beacon_buf_size, GFP_ATOMIC));
		if (!priv->curr_bcn_buf) {
			/* The references point into a copy its owner frees: drop them, never keep them. */
			priv->curr_bcn_size = 0;
			mwifiex_clear_bss_desc_refs(curr);
			return;
		}
	}
	memcpy(priv->curr_bcn_buf, curr->beacon_buf, curr->beacon_buf_size);
	curr->beacon_buf = priv->curr_bcn_buf;

	u8 *b = priv->curr_bcn_buf;
	// The pointer is tested rather than the offset, since 0 is a valid offset. A reference with
	// offset 40 becomes b + 40, and an absent element stays null.
	if (curr->bcn_wpa_ie)
		curr->bcn_wpa_ie = b + curr->wpa_offset;
	if (curr->bcn_rsn_ie)
		curr->bcn_rsn_ie = b + curr->rsn_offset;
	if (curr->bcn_ht_cap)
		curr->bcn_ht_cap = b + curr->ht_cap_offset;
	if (curr->bcn_ht_oper)
		curr->bcn_ht_oper = b + curr->ht_info_offset;
	if (curr->bcn_vht_cap)
		curr->bcn_vht_cap = b + curr->vht_cap_offset;
	if (curr->bcn_vht_oper)
		curr->bcn_vht_oper = b + curr->vht_info_offset;
	if (curr->bcn_bss_co_2040)
		curr->bcn_bss_co_2040 = b + curr->bss_co_2040_offset;
	if (curr->bcn_ext_cap)
		curr->bcn_ext_cap = b + curr->ext_cap_offset;
	if (curr->oper_mode)
		curr->oper_mode = b + curr->oper_mode_offset;
	/* The WAPI reference has no saved counterpart: it must not outlive its copy either. */
	if (curr->bcn_wapi_ie)
		curr->bcn_wapi_ie = b + curr->wapi_offset;
}

// The descriptor's references are not reset here, so they must not be followed after this call.
void mwifiex_free_curr_bcn(mwifiex_private *priv)
{
	kfree(priv->curr_bcn_buf);
	priv->curr_bcn_buf = nullptr;
	priv->curr_bcn_size = 0;
}

/* ------------------------------------------------------------------------
 * Scan responses.
 */

void mwifiex_ret_802_11_scan_get_tlv_ptrs(mwifiex_adapter *adapter, mwifiex_tlv_hdr *tlv_hdr, u32 tlv_buf_size,
					  u32 req_type, mwifiex_tlv_hdr **tlv_data)
{
	// Finds the first TLV of the wanted type that lies wholly inside the buffer. The result is
	// null when there is none or when a TLV claims more than is left, so callers have to test it.
	const u8 *tlv = reinterpret_cast<const u8 *>(tlv_hdr);
	*tlv_data = nullptr;
	int left = int(tlv_buf_size);
	while (left >= 4) {
		u16 type = mw_get_le16(tlv), len = mw_get_le16(tlv + 2);
		if (len + 4 > left) {
			dev_err(adapter->dev, "SCAN_RESP: TLV buffer corrupt\n");
			break;
		}
		if (type == req_type) {
			*tlv_data = reinterpret_cast<mwifiex_tlv_hdr *>(const_cast<u8 *>(tlv));
			return;
		}
		tlv += len + 4;
		// The length leaves out the 4-byte header: a TLV with length 8 moves the walk by 12.
		left -= len + 4;
	}
}

/* The next command of the scan, or its end. */
static void mwifiex_scan_next(mwifiex_private *priv)
{
	mwifiex_adapter *adapter = priv->adapter;
	mwifiex_cmd_node *node = nullptr;
	unsigned long flags;

	// The test for an empty queue and the removal of its first node happen in one stretch with
	// interrupts off; each branch restores them before it calls out.
	flags = local_irq_save();
	if (list_empty(&adapter->scan_pending_q)) {
		local_irq_restore(flags);
		{
			guard<irqsave> g;
			// Cleared before anyone is told, so a waiter or the core that starts a new scan at
			// once does not find the old one still marked.
			adapter->scan_processing = false;
		}
		if (adapter->curr_cmd && adapter->curr_cmd->wait_q_enabled) {
			adapter->cmd_wait_q.status = 0;
			// The counterpart of the wait in mwifiex_scan_networks, which is entered only without
			// a scan_request.
			if (!priv->scan_request)
				mwifiex_complete_cmd(adapter, adapter->curr_cmd);
		}
		priv->report_scan_result = false;
		if (priv->user_scan_cfg) {
			if (priv->scan_request) {
				cfg80211_scan_done(priv->scan_request, false);
				priv->scan_request = nullptr;
			}
			kfree(priv->user_scan_cfg);
			priv->user_scan_cfg = nullptr;
		}
		return;
	}
	// A user scan whose request is gone does not continue here. Its commands stay queued and the
	// delay timer, set to expire now, takes over.
	if (priv->user_scan_cfg && !priv->scan_request) {
		local_irq_restore(flags);
		adapter->scan_delay_cnt = MWIFIEX_MAX_SCAN_DELAY_CNT;
		mod_timer(&priv->scan_delay_timer, jiffies);
		return;
	}
	// A low-priority scan lets waiting data go first: the next command stays on the queue and the
	// timer is set for MWIFIEX_SCAN_DELAY_MSEC later.
	if (!mwifiex_wmm_lists_empty(adapter) && priv->scan_request &&
	    (priv->scan_request->flags & VO80211_SCAN_FLAG_LOW_PRIORITY)) {
		local_irq_restore(flags);
		adapter->scan_delay_cnt = 1;
		mod_timer(&priv->scan_delay_timer, jiffies + msecs_to_jiffies(MWIFIEX_SCAN_DELAY_MSEC));
		return;
	}
	node = list_first_entry(&adapter->scan_pending_q, mwifiex_cmd_node, list);
	list_del(&node->list);
	local_irq_restore(flags);
	mwifiex_insert_cmd_to_pending_q(adapter, node, true);
}

/* Refreshes the connected BSS's description from a fresh entry. */
static void mwifiex_update_curr_bss_params(mwifiex_private *priv, cfg80211_bss *bss)
{
	auto *desc = static_cast<mwifiex_bss_desc *>(kmalloc(sizeof(mwifiex_bss_desc), GFP_KERNEL | __GFP_ZERO));
	if (!desc)
		return;
	// The fresh description is built and checked on the side, so a malformed or unsuitable one
	// leaves the current description as it was.
	if (!mwifiex_fill_new_bss_desc(priv, bss, desc) && !mwifiex_check_network_compatibility(priv, desc)) {
		guard<irqsave> g;
		// The copied references still point into desc's beacon, and mwifiex_save_curr_bcn has to
		// move them before that is freed. Both steps run with interrupts off.
		memcpy(&priv->curr_bss_params.bss_descriptor, desc, sizeof(*desc));
		mwifiex_save_curr_bcn(priv);
	}
	// Null when the beacon copy could not be allocated, since desc was zeroed; kfree accepts that.
	kfree(desc->beacon_buf);
	kfree(desc);
}

/*
 * One description: its BSSID and fixed fields, and its elements, which
 * must lie inside it. Returns 1 to go on, 0 to stop the whole response.
 */
static int mwifiex_parse_single_response_buf(mwifiex_private *priv, const u8 *p, int beacon_size, u64 fw_tsf,
					     const u8 *chan_band_tlv, int idx)
{
	mwifiex_adapter *adapter = priv->adapter;
	// Fixed layout: BSSID in bytes 0 to 5, RSSI at 6, time stamp at 7, beacon period at 15 and
	// capability at 17, which makes 19 bytes. The caller has checked that beacon_size covers them.
	const u8 *bssid = p;
	u8 rssi = p[6];
	u64 timestamp = mw_get_le64(p + 7);
	u16 beacon_period = mw_get_le16(p + 15), cap_info = mw_get_le16(p + 17);
	const u8 *ies = p + MWIFIEX_SCAN_BEACON_FIXED;
	int ies_len = beacon_size - MWIFIEX_SCAN_BEACON_FIXED;
	u8 channel = 0;

	for (int at = 0; at + 2 <= ies_len;) {
		int len = ies[at + 1];
		if (at + 2 + len > ies_len) {
			dev_err(adapter->dev, "%s: bytes left < IE length\n", "mwifiex_ret_802_11_scan");
			return 0;
		}
		/* the walk ends at the first DS element: what follows it is the configuration core's to read */
		if (ies[at] == WLAN_EID_DS_PARAMS) {
			channel = len >= 1 ? ies[at + 2] : 0;
			break;
		}
		at += 2 + len;
	}
	// Without a usable DS element the channel is unknown, so the BSS is passed over and the
	// response goes on.
	if (!channel)
		return 1;

	u8 band = BAND_G;
	if (chan_band_tlv) {
		u16 tlv_len = mw_get_le16(chan_band_tlv + 2);
		// The TLV holds 2 bytes per description in the order of the descriptions: idx 3 needs a
		// length of at least 8 and is read at byte 10. When the entry is missing the band stays G.
		if ((idx + 1) * 2 <= tlv_len && (chan_band_tlv[4 + idx * 2] & 0x03) == HostCmd_SCAN_RADIO_TYPE_A)
			band = BAND_A;
	}
	const mwifiex_chan_freq_power *cfp = mwifiex_get_cfp(priv, band, channel, 0);
	int freq = cfp ? int(cfp->freq) : 0;
	wiphy *w = priv->wdev ? priv->wdev->wiphy : adapter->wiphy;
	ieee80211_channel *chan = ieee80211_get_channel(w, freq);
	if (!chan || (chan->flags & IEEE80211_CHAN_DISABLED))
		return 1;

	// The RSSI arrives as a positive number and the core takes hundredths of a dBm: 60 becomes
	// -6000.
	cfg80211_bss *bss = cfg80211_inform_bss(w, chan, bssid, timestamp, cap_info, beacon_period, ies,
						size_t(ies_len), -s32(rssi) * 100, GFP_KERNEL);
	if (!bss)
		return 1;
	auto *bss_priv = reinterpret_cast<mwifiex_bss_priv *>(bss->priv);
	bss_priv->band = band;
	bss_priv->fw_tsf = fw_tsf;
	if (priv->media_connected &&
	    !memcmp(bssid, priv->curr_bss_params.bss_descriptor.mac_address, ETH_ALEN))
		mwifiex_update_curr_bss_params(priv, bss);
	// Gives back the reference cfg80211_inform_bss returned, so it comes after the last use of
	// bss.
	cfg80211_put_bss(w, bss);
	return 1;
}

// Handles the response to a scan or a background scan query. Every path, errors included, ends at
// next, because mwifiex_scan_next is what keeps the scan going; without it the remaining commands
// would wait and scan_processing would stay set.
int mwifiex_ret_802_11_scan(mwifiex_private *priv, host_cmd *resp)
{
	mwifiex_adapter *adapter = priv->adapter;
	const u8 *r = reinterpret_cast<const u8 *>(resp);
	int ret = 0;
	int size = mw_get_le16(r + 2);
	// The size comes from the firmware and is cut to the command buffer, so the checks below never
	// reach beyond it.
	if (size > int(MWIFIEX_SIZE_OF_CMD_BUFFER))
		size = int(MWIFIEX_SIZE_OF_CMD_BUFFER);

	int at = MW_CMD_HDR_SIZE;
	if ((mw_get_le16(r) & MW_CMD_ID_MASK) == MW_CMD_802_11_BG_SCAN_QUERY)
		at += 4; /* report condition */
	// The next 3 bytes are the length of all descriptions and their number.
	if (at + 3 > size) {
		ret = -1;
		goto next;
	}
	{
		int bytes_left = mw_get_le16(r + at);
		int number_of_sets = r[at + 2];
		at += 3;
		if (number_of_sets > MWIFIEX_MAX_AP) {
			dev_err(adapter->dev, "SCAN_RESP: too many AP returned (%d)\n", number_of_sets);
			ret = -1;
			goto next;
		}
		if (bytes_left > size - at) {
			ret = -1;
			goto next;
		}
		const u8 *desc = r + at;
		const u8 *tlv = desc + bytes_left;
		// What follows the descriptions are TLVs. With size 200, at 20 and bytes_left 100 they
		// occupy bytes 120 to 199.
		int tlv_size = size - at - bytes_left;
		mwifiex_tlv_hdr *tsf_hdr, *chan_band_hdr;
		auto *tlvs = reinterpret_cast<mwifiex_tlv_hdr *>(const_cast<u8 *>(tlv));
		mwifiex_ret_802_11_scan_get_tlv_ptrs(adapter, tlvs, u32(tlv_size), MW_TLV_TSFTIMESTAMP, &tsf_hdr);
		mwifiex_ret_802_11_scan_get_tlv_ptrs(adapter, tlvs, u32(tlv_size), TLV_TYPE_CHANNELBANDLIST, &chan_band_hdr);
		const u8 *tsf_tlv = reinterpret_cast<const u8 *>(tsf_hdr);
		const u8 *chan_band_tlv = reinterpret_cast<const u8 *>(chan_band_hdr);

		for (int idx = 0; idx < number_of_sets && bytes_left; idx++) {
			if (bytes_left < 2) {
				ret = -1;
				break;
			}
			int beacon_size = mw_get_le16(desc);
			// beacon_size does not count its own 2 bytes. A length of zero or beyond the rest
			// means that the following descriptions cannot be located, so the loop ends.
			if (!beacon_size || beacon_size > bytes_left - 2) {
				ret = -1;
				break;
			}
			desc += 2;
			bytes_left -= 2;
			// A description too short for the fixed fields is only skipped: its length is still
			// good for finding the next one.
			if (beacon_size < MWIFIEX_SCAN_BEACON_FIXED)
				dev_err(adapter->dev, "InterpretIE: not enough bytes left\n");
			else {
				u64 fw_tsf = 0;
				// One 8-byte time stamp per description: idx 2 needs a TLV length of at least 24
				// and is read at offset 20. Without it the value stays 0.
				if (tsf_tlv && (idx + 1) * 8 <= mw_get_le16(tsf_tlv + 2))
					fw_tsf = mw_get_le64(tsf_tlv + 4 + idx * 8);
				if (!mwifiex_parse_single_response_buf(priv, desc, beacon_size, fw_tsf, chan_band_tlv, idx))
					break;
			}
			desc += beacon_size;
			bytes_left -= beacon_size;
		}
	}
next:
	mwifiex_scan_next(priv);
	return ret;
}
