/*
 * 802.11ac: the VHT TLVs of association commands and the highest data
 * rate of a VHT MCS map.
 */
#include <qarno/mwifiex/main.h>
#include <qarno/string.h>

namespace {

constexpr u16 VHT_MCS_NOT_SUPPORTED = 3;
constexpr unsigned VHT_OPER_LEN = 5;
constexpr unsigned VHT_NSS_MAX = 8;

/* Mb/s with the long guard interval, by streams (1-8) and highest MCS 7, 8, 9; 0: no such rate. */
constexpr u16 max_rate_80[VHT_NSS_MAX][3] = {
	{ 292, 351, 390 },     { 585, 702, 780 },     { 877, 1053, 1170 },  { 1170, 1404, 1560 },
	{ 1462, 1755, 1950 },  { 1755, 2106, 0 },     { 2047, 2457, 2730 }, { 2340, 2808, 3120 },
};
constexpr u16 max_rate_160[VHT_NSS_MAX][3] = {
	{ 585, 702, 780 },     { 1170, 1404, 1560 },  { 1755, 2106, 0 },    { 2340, 2808, 3120 },
	{ 2925, 3510, 3900 },  { 3510, 4212, 4680 },  { 4095, 4914, 5460 }, { 4680, 5616, 6240 },
};

// nss counts from 0 here: field n sits in bits 2n and 2n+1, so stream count k is read with k - 1.
// For map 0xFFFA, fields 0 and 1 are 2 (up to MCS 9) and the others are 3 (not supported).
u16 mcs_field(u16 map, unsigned nss) { return (map >> (2 * nss)) & 3; }

/* Per two-bit field: unsupported when either side is, else the smaller. */
u16 common_map(u16 user, u16 bss)
{
	u16 out = 0;
	for (unsigned n = 0; n < VHT_NSS_MAX; n++) {
		u16 a = mcs_field(user, n), b = mcs_field(bss, n);
		// The value 3 means no support yet is the largest number, so a plain minimum of 3 and 1
		// would announce MCS 0-8 for a stream count one side lacks.
		u16 v = (a == VHT_MCS_NOT_SUPPORTED || b == VHT_MCS_NOT_SUPPORTED) ? VHT_MCS_NOT_SUPPORTED : (a < b ? a : b);
		out = u16(out | v << (2 * n));
	}
	return out;
}

/* A descriptor's element reference (the body, its length byte just before) when it holds len bytes. */
const u8 *elem_body(const u8 *body, unsigned len)
{
	if (!body || body[-1] < len)
		return nullptr;
	return body;
}

} // namespace

u32 mwifiex_convert_mcsmap_to_maxrate(mwifiex_adapter *adapter, u8 bands, u16 mcs_map)
{
	u32 usr_vht_cap = (bands & BAND_AAC) ? adapter->usr_dot_11ac_dev_cap_a : adapter->usr_dot_11ac_dev_cap_bg;
	unsigned nss = 0;
	// The highest supported stream count decides; fields below it are not looked at. 0xFFFA stops
	// at n = 1, giving two streams and MCS index 2, which is 780 in the 80 MHz table.
	for (unsigned n = VHT_NSS_MAX; n-- > 0;)
		if (mcs_field(mcs_map, n) != VHT_MCS_NOT_SUPPORTED) {
			nss = n + 1;
			break;
		}
	if (!nss)
		return 0;
	u16 mcs = mcs_field(mcs_map, nss - 1);
	if (mcs > 2)
		mcs = 2;
	// A non-zero supported width set in the user's capabilities selects the 160 MHz table,
	// whatever width the BSS runs at.
	const u16(*table)[3] = (usr_vht_cap & IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_MASK) ? max_rate_160 : max_rate_80;
	u16 rate = table[nss - 1][mcs];
	// Six streams at 80 MHz and three at 160 MHz have no MCS 9 entry. One step down is enough, as
	// their MCS 8 entry is 2106.
	if (!rate && mcs)
		rate = table[nss - 1][mcs - 1];
	return rate;
}

int mwifiex_cmd_append_11ac_tlv(mwifiex_private *priv, mwifiex_bss_desc *bss, u8 **buffer)
{
	if (!buffer || !*buffer)
		return 0;
	mwifiex_adapter *adapter = priv->adapter;
	u32 usr_vht_cap = (bss->bss_band & BAND_A) ? adapter->usr_dot_11ac_dev_cap_a : adapter->usr_dot_11ac_dev_cap_bg;
	u8 *start = *buffer;

	if (const u8 *vc = elem_body(bss->bcn_vht_cap, sizeof(ieee80211_vht_cap))) {
		// The element is edited in a local copy, so the BSS descriptor keeps what the beacon
		// announced.
		ieee80211_vht_cap cap;
		memcpy(&cap, vc, sizeof(cap));
		cap.vht_cap_info = (usr_vht_cap);
		// The low half holds the user's receive map, the high half the transmit map.
		u32 usr_mcs = adapter->usr_dot_11ac_mcs_support;
		u16 rx = common_map(u16(usr_mcs & 0xFFFF), (cap.supp_mcs.rx_mcs_map));
		u16 tx = common_map(u16(usr_mcs >> 16), (cap.supp_mcs.tx_mcs_map));
		cap.supp_mcs.rx_mcs_map = (rx);
		cap.supp_mcs.rx_highest = (u16(mwifiex_convert_mcsmap_to_maxrate(adapter, bss->bss_band, rx)));
		cap.supp_mcs.tx_mcs_map = (tx);
		cap.supp_mcs.tx_highest = (u16(mwifiex_convert_mcsmap_to_maxrate(adapter, bss->bss_band, tx)));
		mwifiex_put_tlv(*buffer, MW_TLV_VHT_CAP, &cap, sizeof(cap));
	}
	if (const u8 *vo = elem_body(bss->bcn_vht_oper, VHT_OPER_LEN); vo && priv->bss_mode == VO80211_IFTYPE_STATION) {
		u8 oper[VHT_OPER_LEN];
		memcpy(oper, vo, sizeof(oper));
		u8 bss_width = vo[0];
		// The user's width capability caps the width byte taken from the BSS: 0 allows up to 1, 1
		// up to 2, 2 up to 3. With capability 1, a BSS width of 3 goes out as 2. The other four
		// bytes are sent as received.
		switch ((usr_vht_cap & IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_MASK) >> 2) {
		case 0:
			oper[0] = bss_width ? 1 : 0;
			break;
		case 1:
			oper[0] = bss_width < 2 ? bss_width : 2;
			break;
		case 2:
			oper[0] = bss_width < 3 ? bss_width : 3;
			break;
		default:
			oper[0] = 0;
			break;
		}
		mwifiex_put_tlv(*buffer, MW_TLV_VHT_OPER, oper, sizeof(oper));
	}
	if (const u8 *om = elem_body(bss->oper_mode, 1))
		mwifiex_put_tlv(*buffer, MW_TLV_OPMODE_NOTIF, om, 1);
	return int(*buffer - start);
}
