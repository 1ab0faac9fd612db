/*
 * The face the mwifiex core turns to the wireless-configuration core: one
 * wireless device per adapter (bands, rates, ciphers, interface limits,
 * its own regulatory domain), the station, access-point and P2P network
 * interfaces on it, and the configuration operations: connection, ad-hoc
 * cells and keys; the access point; radio parameters; remain-on-channel
 * and management frames; station statistics.
 *
 * The wireless device's private area is one pointer to the adapter; a
 * network interface's is one pointer to its interface record. An
 * interface record keeps its wireless_dev after the interface is deleted
 * (the card's removal frees it); creating the interface anew replaces it.
 */
#include <qarno/mwifiex/main.h>
#include <net/sch_generic.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/jiffies.h>
#include <qarno/ktime.h>
#include <qarno/netif.h>
#include <qarno/random.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constexpr int MWIFIEX_MAX_SSID_LIST = 10;
constexpr u16 MWIFIEX_MAX_SCAN_IE_LEN = 256;
constexpr u16 MWIFIEX_ROC_MAX_MS = 5000;
constexpr int MWIFIEX_DEFAULT_WATCHDOG_TIMEOUT = 5000; /* jiffies */
constexpr u16 MWIFIEX_RTS_MAX_VALUE = 2347, MWIFIEX_FRAG_MIN_VALUE = 256, MWIFIEX_FRAG_MAX_VALUE = 2346;
constexpr u32 MIB_DTIM_PERIOD = 3, MIB_RTS_THRESHOLD = 5, MIB_FRAG_THRESHOLD = 8;
constexpr u16 ACT_REMOVE = 4;
constexpr u16 P2P_MODE_DISABLE = 0, P2P_MODE_DEVICE = 1, P2P_MODE_GO = 2, P2P_MODE_CLIENT = 3;
constexpr u8 MCS_SUPPORT_2X2 = 0x22;
constexpr u32 PKT_TYPE_MGMT = 0xe5;
constexpr unsigned MGMT_HEADROOM = 46; /* packet type, control and length in front of 36 bytes for the TxPD */

inline mwifiex_adapter *adapter_of(wiphy *w) { return mwifiex_wiphy_adapter(w); }
inline mwifiex_private *priv_of(net_device *dev) { return mwifiex_netdev_get_priv(dev); }
// The adapter record is reached through the net_device, so this form needs a wireless_dev whose
// netdev is already set; mwifiex_add_virtual_intf sets it before registering the interface.
inline mwifiex_private *priv_of(wireless_dev *wdev) { return priv_of(wdev->netdev); }

// The second number is the rate in units of 100 kbit/s and the third the same rate in units of 500
// kbit/s: 55 and 11 both mean 5.5 Mbit/s. The order matters. The four CCK rates come first and the
// OFDM rates follow, and rate bitmaps from the configuration core use a rate's position as its bit
// number.
supported_rate mwifiex_rates[] = {
	{0, 10, 2},   {0, 20, 4},   {0, 55, 11},  {0, 110, 22}, {0, 60, 12},  {0, 90, 18},
	{0, 120, 24}, {0, 180, 36}, {0, 240, 48}, {0, 360, 72}, {0, 480, 96}, {0, 540, 108},
};
// The 5 GHz band has no CCK rates, so its rate list starts at 6 Mbit/s, four entries into the
// shared table. Bit 0 of a 5 GHz rate bitmap therefore means 6 Mbit/s, while bit 0 of a 2.4 GHz
// bitmap means 1 Mbit/s.
constexpr int MWIFIEX_RATES_5G_FIRST = 4;

// Channels 1 to 13 lie 5 MHz apart from 2412 MHz, so channel 6 gives 2407 + 30 = 2437. Channel 14
// stands outside that spacing and needs its own case.
constexpr ieee80211_channel chan2g(int n)
{
	ieee80211_channel c{};
	c.band = IEEE80211_BAND_2GHZ;
	c.center_freq = u16(n == 14 ? 2484 : 2407 + 5 * n);
	c.hw_value = u16(n);
	return c;
}
// Channel 36 gives 5000 + 180 = 5180 MHz, and channel 165 gives 5825 MHz.
constexpr ieee80211_channel chan5g(int n)
{
	ieee80211_channel c{};
	c.band = IEEE80211_BAND_5GHZ;
	c.center_freq = u16(5000 + 5 * n);
	c.hw_value = u16(n);
	return c;
}

ieee80211_channel mwifiex_channels_2ghz[] = {
	chan2g(1), chan2g(2), chan2g(3), chan2g(4),   chan2g(5),   chan2g(6),   chan2g(7),
	chan2g(8), chan2g(9), chan2g(10), chan2g(11), chan2g(12), chan2g(13), chan2g(14),
};
// No entry is followed by the next higher channel number, so mwifiex_send_domain_info_cmd_fw never
// joins two of these into one run: each enabled 5 GHz channel takes a triplet of its own.
ieee80211_channel mwifiex_channels_5ghz[] = {
	chan5g(8),   chan5g(12),  chan5g(16),  chan5g(34),  chan5g(38),  chan5g(42),  chan5g(46),  chan5g(36),
	chan5g(40),  chan5g(44),  chan5g(48),  chan5g(52),  chan5g(56),  chan5g(60),  chan5g(64),  chan5g(100),
	chan5g(104), chan5g(108), chan5g(112), chan5g(116), chan5g(120), chan5g(124), chan5g(128), chan5g(132),
	chan5g(136), chan5g(140), chan5g(149), chan5g(153), chan5g(157), chan5g(161), chan5g(165),
};
static_assert(sizeof(mwifiex_channels_5ghz) / sizeof(mwifiex_channels_5ghz[0]) == 31);

// The channel and rate counts are written out by hand and must follow the tables. The capability
// members start empty and are filled in by mwifiex_add_virtual_intf, which is why the band records
// are not const.
supported_band mwifiex_band_2ghz = {mwifiex_channels_2ghz, mwifiex_rates, IEEE80211_BAND_2GHZ, 14, 12, {}, {}};
supported_band mwifiex_band_5ghz = {mwifiex_channels_5ghz, mwifiex_rates + MWIFIEX_RATES_5G_FIRST,
				    IEEE80211_BAND_5GHZ, 31, 12 - MWIFIEX_RATES_5G_FIRST, {}, {}};

const u32 mwifiex_cipher_suites[] = {
	WLAN_CIPHER_SUITE_WEP40, WLAN_CIPHER_SUITE_WEP104, WLAN_CIPHER_SUITE_TKIP, WLAN_CIPHER_SUITE_CCMP,
	WLAN_CIPHER_SUITE_AES_CMAC,
};

const iface_limit mwifiex_ap_sta_limits[] = {
	{2, 1 << VO80211_IFTYPE_STATION},
	{1, 1 << VO80211_IFTYPE_AP},
};
// Taken together: at most three interfaces, of which two may be stations and one an access point,
// all on one channel, with matching beacon intervals.
const iface_combination mwifiex_iface_comb_ap_sta = {mwifiex_ap_sta_limits, 1, 3, 2, true, 0};

// Bit n stands for management subtype n. In 0x2020 bits 5 and 13 are set, for probe response and
// action; in 0x2010 bits 4 and 13, for probe request and action.
constexpr mgmt_stypes mgmt_tx_rx = {0x2020, 0x2010}; /* probe responses and actions out; probe requests and actions in */
// The position in the array is the interface type, so an entry must move if the numbering of the
// types does. Entries 2, 3, 8 and 9 are station, access point, P2P client and P2P group owner; the
// other types may neither send nor register for management frames.
const mgmt_stypes mwifiex_mgmt_stypes[VO80211_IFTYPE_MAX + 1] = {
	{}, {}, mgmt_tx_rx, mgmt_tx_rx, {}, {}, {}, {}, mgmt_tx_rx, mgmt_tx_rx, {},
};

// Takes MHz and dBm and stores kHz and hundredths of a dB: rule(2402, 2472, 40, 20, 0) becomes
// 2402000 to 2472000 kHz, 40000 kHz wide, 2000 mBm. The antenna gain is fixed at 300, which is 3
// dBi.
constexpr reg_rule rule(u32 start, u32 end, u32 bw, u32 eirp, u32 flags)
{
	return reg_rule{{start * 1000, end * 1000, bw * 1000}, {300, eirp * 100}, flags};
}
constexpr u32 P = VO80211_RRF_PASSIVE_SCAN, NI = VO80211_RRF_NO_IBSS;
/* The driver's own domain "99", laid out as an ieee80211_regdomain with seven rules. */
const struct {
	rcu_callback rcu_head;
	u32 n_reg_rules;
	char alpha2[2];
	u8 dfs_region;
	reg_rule reg_rules[7];
} mwifiex_world_regdom_custom = {
	{nullptr, nullptr},
	7,
	{'9', '9'},
	0,
	{
		rule(2402, 2472, 40, 20, 0),
		rule(2457, 2482, 20, 20, P | NI),
		rule(2474, 2494, 20, 20, P | NI | VO80211_RRF_NO_OFDM),
		rule(5170, 5250, 40, 20, P | NI),
		rule(5735, 5835, 40, 20, P | NI),
		rule(5250, 5330, 40, 30, P | NI | VO80211_RRF_DFS),
		rule(5490, 5710, 40, 30, P | NI | VO80211_RRF_DFS),
	},
};
// Registration casts this object to ieee80211_regdomain, so the members must lie where that type
// has them. A member added to either type that shifts these offsets stops the build here instead
// of giving the regulatory code wrong rules.
static_assert(__builtin_offsetof(decltype(mwifiex_world_regdom_custom), reg_rules) ==
		      __builtin_offsetof(ieee80211_regdomain, reg_rules) &&
	      __builtin_offsetof(decltype(mwifiex_world_regdom_custom), dfs_region) ==
		      __builtin_offsetof(ieee80211_regdomain, dfs_region));

/* The first interface record the adapter has. */
mwifiex_private *first_priv(mwifiex_adapter *adapter) { return mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY); }

} // namespace

// Tells on which side of the primary channel the second 20 MHz of a 40 MHz channel lies. Types
// without a second channel, and values not listed, give "none".
u8 mwifiex_chan_type_to_sec_chan_offset(u32 chan_type)
{
	switch (chan_type) {
	case VO80211_CHAN_HT40MINUS:
		return IEEE80211_HT_PARAM_CHA_SEC_BELOW;
	case VO80211_CHAN_HT40PLUS:
		return IEEE80211_HT_PARAM_CHA_SEC_ABOVE;
	default:
		return IEEE80211_HT_PARAM_CHA_SEC_NONE;
	}
}

/* ------------------------------------------------------------------------
 * Regulatory domain and 802.11d domain information.
 */

void mwifiex_send_domain_info_cmd_fw(wiphy *wiphy)
{
	// Turns the channels of one band into 802.11d triplets of first channel, channel count and
	// power, and queues them for the firmware. The band follows config_bands, so a caller that
	// changes the band must store config_bands first, as mwifiex_cfg80211_start_ap does.
	mwifiex_adapter *adapter = adapter_of(wiphy);
	// The triplets are built in the adapter's own record, and the command below is given no data
	// pointer. The record must therefore be complete before the command is queued.
	mwifiex_802_11d_domain_reg *d = &adapter->domain_reg;

	memcpy(d->country_code, adapter->country_code, 2);
	// In an 802.11d country string a blank third character means that the rules hold both indoors
	// and outdoors.
	d->country_code[2] = ' ';

	u8 band = mwifiex_band_to_radio_type(adapter->config_bands);
	supported_band *sband = wiphy->bands[band];
	// The 5 GHz entry is null when the adapter was registered without that band. No command is
	// sent then, though the country code above has already been stored.
	if (!sband) {
		dev_err(adapter->dev, "11D: setting domain info in FW\n");
		return;
	}

	// Neighbouring channels of equal power are gathered into runs. Channels 1 to 11 at 20 dBm and
	// 12 to 13 at 17 dBm give {1, 11, 20} and {12, 2, 17}. A disabled channel is skipped and
	// splits a run by the gap it leaves in the numbers: with 3 disabled, 1, 2 and 4 give a run of
	// two and a run of one.
	int n = 0;
	bool open = false;
	u8 first = 0, count = 0, last = 0;
	int power = 0;
	for (int i = 0; i < sband->n_channels; i++) {
		ieee80211_channel *ch = &sband->channels[i];
		if (ch->flags & IEEE80211_CHAN_DISABLED)
			continue;
		u8 num = u8(ch->hw_value);
		if (open && num == last + 1 && ch->max_power == power) {
			count++;
			last = num;
			continue;
		}
		// A run is stored when the next one begins. Once the triplet table is full, further runs
		// are dropped and n stays at the limit, so the count never exceeds the table.
		if (open && n < MWIFIEX_MAX_TRIPLET_802_11D) {
			d->triplet[n] = {first, count, u8(power)};
			n++;
		}
		open = true;
		first = last = num;
		count = 1;
		power = ch->max_power;
	}
	// The last run has no successor to close it, so it is stored here. With all channels disabled
	// no run was opened, and the count is zero.
	if (open && n < MWIFIEX_MAX_TRIPLET_802_11D) {
		d->triplet[n] = {first, count, u8(power)};
		n++;
	}
	d->no_of_triplet = u8(n);

	mwifiex_private *priv = first_priv(adapter);
	if (!priv || mwifiex_send_cmd_async(priv, MW_CMD_802_11D_DOMAIN_INFO, MW_ACT_SET, 0, nullptr))
		dev_err(adapter->dev, "11D: setting domain info in FW\n");
}

// The country code has to be in the adapter before the domain is sent, because the sender copies
// it from there into the domain record. A failure to queue the command is logged by the sender;
// the regulatory core is told nothing.
static void mwifiex_reg_notifier(wiphy *wiphy, reg_request *request)
{
	mwifiex_adapter *adapter = adapter_of(wiphy);
	/* Every kind of hint is taken alike. */
	memcpy(adapter->country_code, request->alpha2, 2);
	adapter->country_code[2] = ' ';
	mwifiex_send_domain_info_cmd_fw(wiphy);
}

/* ------------------------------------------------------------------------
 * HT and VHT capabilities of a band.
 */

static void mwifiex_setup_ht_caps(sta_ht_cap *ht_info, mwifiex_private *priv)
{
	mwifiex_adapter *adapter = priv->adapter;
	u32 cap = adapter->hw_dot_11n_dev_cap;

	ht_info->ht_supported = true;
	ht_info->ampdu_factor = 3; /* 64 KB */
	ht_info->ampdu_density = 0;
	memset(&ht_info->mcs, 0, sizeof(ht_info->mcs));

	static constexpr struct {
		u8 fw_bit;
		u16 flag;
	} map[] = {
		{17, IEEE80211_HT_CAP_SUP_WIDTH_20_40}, {23, IEEE80211_HT_CAP_SGI_20}, {24, IEEE80211_HT_CAP_SGI_40},
		{26, 0x0100 /* RX STBC, one stream */}, {25, 0x0080 /* TX STBC */},   {29, 0x0010 /* greenfield */},
		{8, IEEE80211_HT_CAP_40MHZ_INTOLERANT}, {22, 0x0001 /* LDPC */},
	};
	// Starts from the value already in the band, because the same band record is filled again for
	// each interface added. The loop therefore clears a flag whose firmware bit is missing as well
	// as setting one that is present, so nothing stale survives.
	u16 c = ht_info->cap;
	for (auto &m : map) {
		if (cap & (1u << m.fw_bit))
			c |= m.flag;
		else
			c &= u16(~m.flag);
	}
	// RX STBC is a two-bit field holding a number of streams, while the loop above touches its
	// lower bit alone. Without firmware support both bits must be cleared.
	if (!(cap & (1u << 26)))
		c &= u16(~0x0300);
	c &= u16(~0x0800);      /* maximum A-MSDU */
	// SM power save is the two-bit field at bits 2 and 3, and "disabled" is the value 3. As that
	// is all ones, OR-ing it in is enough, whatever the field held before.
	c |= u16(0x0003 << 2);  /* SM power save disabled */
	ht_info->cap = c;

	// The low four bits give the number of streams, and each stream is one byte of eight MCS
	// indexes. A support value of 0x22 gives two streams, so bytes 0 and 1 become 0xff and MCS 0
	// to 15 can be received.
	int streams = adapter->hw_dev_mcs_support & 0x0f;
	for (int i = 0; i < streams && i < IEEE80211_HT_MCS_MASK_LEN; i++)
		ht_info->mcs.rx_mask[i] = 0xff;
	// MCS 32 is bit 0 of byte 4, since 4 * 8 = 32. Bit 17 of the firmware word is the 40 MHz
	// capability. The result depends on bss_mode, so the record's mode must be set before this
	// function is called.
	if (priv->bss_mode == VO80211_IFTYPE_STATION || (cap & (1u << 17)))
		ht_info->mcs.rx_mask[4] |= 0x01; /* MCS 32 */
	// Marks the transmit MCS set as defined; with no other bit set it equals the receive set.
	ht_info->mcs.tx_params = 0x01;
}

static void mwifiex_setup_vht_caps(sta_vht_cap *vht_info, mwifiex_private *priv)
{
	mwifiex_adapter *adapter = priv->adapter;
	// Part of the firmware's capability word lies just where the 802.11ac capability field wants
	// it and is copied under a mask. The rest sits at other positions and is moved bit by bit
	// below.
	u32 word = adapter->hw_dot_11ac_dev_cap;

	vht_info->vht_supported = true;
	u32 cap = 0;
	switch (word & 0x3) {
	case 0:
		break;
	case 1:
		cap |= 1;
		break;
	// The values 2 and 3 are reported but do not stop the setup: the length field stays 0, the
	// shortest maximum MPDU, and the other capabilities are still filled in.
	default:
		dev_err(adapter->dev, "unsupported MAX MPDU len\n");
		break;
	}
	cap |= word & 0x1fc;           /* widths, RX LDPC, short GI 80/160, TX STBC, RX STBC bit 8 */
	cap |= word & (0x3u << 21);    /* TXOP power save, +HTC-VHT */
	// These two bits change places: bit 20 of the firmware word becomes bit 19 of the capability,
	// and bit 19 becomes bit 20. A plain mask as used above would exchange their meanings.
	if (word & (1u << 20))
		cap |= 1u << 19;
	if (word & (1u << 19))
		cap |= 1u << 20;
	if (word & (1u << 9))
		cap |= 1u << 11;       /* SU beamformer */
	if (word & (1u << 10))
		cap |= 1u << 12;       /* SU beamformee */
	vht_info->cap = cap;
	// The low half of the word is the receive map and the high half the transmit map, with two
	// bits for each stream. A word of 0xfffafffa gives 0xfffa for both: MCS 0 to 9 on two streams,
	// and no support on the other six.
	vht_info->vht_mcs.rx_mcs_map = u16(adapter->hw_dot_11ac_mcs_support);
	vht_info->vht_mcs.tx_mcs_map = u16(adapter->hw_dot_11ac_mcs_support >> 16);
	vht_info->vht_mcs.rx_highest = 0;
	vht_info->vht_mcs.tx_highest = 0;
}

/* ------------------------------------------------------------------------
 * Registration and interfaces.
 */

int mwifiex_register_cfg80211(mwifiex_adapter *adapter)
{
	// Describes the adapter to the wireless core and registers it. adapter->wiphy is stored after
	// registration has succeeded, so on failure the new wiphy is freed and the adapter keeps no
	// pointer to it.
	mwifiex_private *priv = adapter->priv[0];
	wiphy *w = wiphy_new(&mwifiex_cfg80211_ops, sizeof(mwifiex_adapter *));
	if (!w) {
		dev_err(adapter->dev, "%s: creating new wiphy\n", "mwifiex_register_cfg80211");
		return -ENOMEM;
	}
	w->max_scan_ssids = MWIFIEX_MAX_SSID_LIST;
	w->max_scan_ie_len = MWIFIEX_MAX_SCAN_IE_LEN;
	w->mgmt_stypes = mwifiex_mgmt_stypes;
	w->max_remain_on_channel_duration = MWIFIEX_ROC_MAX_MS;
	w->interface_modes = 1 << VO80211_IFTYPE_ADHOC | 1 << VO80211_IFTYPE_STATION | 1 << VO80211_IFTYPE_AP |
			     1 << VO80211_IFTYPE_P2P_CLIENT | 1 << VO80211_IFTYPE_P2P_GO;
	w->bands[IEEE80211_BAND_2GHZ] = &mwifiex_band_2ghz;
	// Decided once, from the bands configured at registration. Since config_bands can change
	// later, code that uses the 5 GHz band checks this pointer too.
	w->bands[IEEE80211_BAND_5GHZ] = (adapter->config_bands & BAND_A) ? &mwifiex_band_5ghz : nullptr;
	w->iface_combinations = &mwifiex_iface_comb_ap_sta;
	w->n_iface_combinations = 1;
	w->cipher_suites = mwifiex_cipher_suites;
	w->n_cipher_suites = int(sizeof(mwifiex_cipher_suites) / sizeof(mwifiex_cipher_suites[0]));
	if (priv)
		memcpy(w->perm_addr, priv->curr_addr, ETH_ALEN);
	w->signal_type = CFG80211_SIGNAL_TYPE_MBM;
	w->bss_priv_size = sizeof(mwifiex_bss_priv);
	w->flags |= WIPHY_FLAG_CUSTOM_REGULATORY | WIPHY_FLAG_AP_UAPSD | WIPHY_FLAG_HAVE_AP_SME |
		    WIPHY_FLAG_AP_PROBE_RESP_OFFLOAD | WIPHY_FLAG_HAS_REMAIN_ON_CHANNEL;
	// Must follow the assignment of the bands: it walks their channels and writes flags and power
	// limits into them according to the rules of the private domain.
	wiphy_apply_custom_regulatory(w, reinterpret_cast<const ieee80211_regdomain *>(&mwifiex_world_regdom_custom));
	w->probe_resp_offload = 0x7; /* WPS, WPS 2.0, P2P */
	w->features |= WIPHY_FEATURE_HT_IBSS | WIPHY_FEATURE_INACTIVITY_TIMER | WIPHY_FEATURE_LOW_PRIORITY_SCAN;
	// One bit for each antenna: with two antennas the mask is (1 << 2) - 1 = 3.
	w->available_antennas_tx = w->available_antennas_rx = (1u << adapter->number_of_antenna) - 1;
	w->reg_notifier = mwifiex_reg_notifier;
	set_wiphy_dev(w, adapter->dev);
	*static_cast<mwifiex_adapter **>(wiphy_priv(w)) = adapter;

	// From here on the wireless core may call the operations and the regulatory notifier. Both
	// find the adapter through the wiphy's private area, so that pointer had to be stored first.
	int ret = wiphy_register(w);
	if (ret < 0) {
		dev_err(adapter->dev, "%s: wiphy_register failed: %d\n", "mwifiex_register_cfg80211", ret);
		wiphy_free(w);
		return ret;
	}
	if (const char *country = mwifiex_11d_code_2_region(u8(adapter->region_code)))
		dev_info(adapter->dev, "ignoring F/W country code %2.2s\n", country);
	adapter->wiphy = w;
	return 0;
}

// Creation reports failure as an error value inside the pointer, so callers must test the result
// with IS_ERR; a test for null would take the failure for an interface.
static wireless_dev *err_wdev(int err) { return static_cast<wireless_dev *>(ERR_PTR(err)); }

/* A zeroed wireless_dev for a free record, in place of the one a deleted interface left. */
static wireless_dev *mwifiex_new_wdev(mwifiex_private *priv)
{
	// The old pointer is cleared before the allocation, so a failed allocation cannot leave the
	// record pointing at freed memory. The new wireless_dev is not stored here; that is left to
	// the caller.
	kfree(priv->wdev);
	priv->wdev = nullptr;
	return static_cast<wireless_dev *>(kmalloc(sizeof(wireless_dev), GFP_KERNEL | __GFP_ZERO));
}

// Claims the interface record that belongs to the type, gives it a new wireless_dev and
// net_device, refreshes the bands' capabilities and registers the device. It uses
// register_netdevice, so the caller must hold the RTNL lock. A P2P group owner cannot be created
// directly: a P2P interface is created as a client and changed to station and then group owner
// afterwards.
wireless_dev *mwifiex_add_virtual_intf(wiphy *wiphy, const char *name, u32 type, u32 *, vif_params *)
{
	mwifiex_adapter *adapter = adapter_of(wiphy);
	mwifiex_private *priv;
	wireless_dev *wdev;

	if (!adapter)
		return err_wdev(-EFAULT);

	/* Which record a type claims, what it answers when taken, and how the record starts. */
	struct kind {
		u8 slot;
		const char *busy;
		u8 role;
		u32 mode;
	} k;
	switch (type) {
	case VO80211_IFTYPE_UNSPECIFIED:
	case VO80211_IFTYPE_STATION:
	case VO80211_IFTYPE_ADHOC:
		k = { MWIFIEX_BSS_TYPE_STA, "cannot create multiple sta/adhoc ifaces\n", MWIFIEX_BSS_ROLE_STA,
		      type == VO80211_IFTYPE_UNSPECIFIED ? u32(VO80211_IFTYPE_STATION) : type };
		break;
	case VO80211_IFTYPE_AP:
		k = { MWIFIEX_BSS_TYPE_UAP, "Can't create multiple AP interfaces", MWIFIEX_BSS_ROLE_UAP, type };
		break;
	case VO80211_IFTYPE_P2P_CLIENT:
		/* A P2P interface starts as a station. */
		k = { MWIFIEX_BSS_TYPE_P2P, "Can't create multiple P2P ifaces", MWIFIEX_BSS_ROLE_STA, VO80211_IFTYPE_STATION };
		break;
	default:
		dev_err(adapter->dev, "type not supported\n");
		return err_wdev(-EINVAL);
	}
	priv = adapter->priv[k.slot];
	if (!priv)
		return err_wdev(-EFAULT);
	// The mode also tells whether a record is in use: VO80211_IFTYPE_UNSPECIFIED is zero and means
	// free. Deletion and the error paths below restore it; if one did not, this type could not be
	// created again.
	if (priv->bss_mode) {
		dev_err(adapter->dev, "%s", k.busy);
		return err_wdev(-EINVAL);
	}
	// This frees the wireless_dev that a deleted interface left behind, so it must come after the
	// check above. Run on a record in use, it would free the one a live interface still points to.
	wdev = mwifiex_new_wdev(priv);
	if (!wdev)
		return err_wdev(-ENOMEM);
	wdev->wiphy = wiphy;
	priv->wdev = wdev;
	priv->bss_type = k.slot;
	priv->bss_role = k.role;
	priv->bss_mode = k.mode;
	priv->bss_started = 0;
	priv->frame_type = 0;
	if (k.slot == MWIFIEX_BSS_TYPE_STA) {
		priv->bss_priority = 0;
		priv->bss_num = 0;
	}

	// The device's private area holds a single pointer, to the interface record, which therefore
	// outlives the device. The device gets four transmit queues and one receive queue.
	net_device *dev = alloc_netdev_mqs(sizeof(mwifiex_private *), name, ether_setup, 4, 1);
	if (!dev) {
		dev_err(adapter->dev, "no memory available for netdevice\n");
		priv->bss_mode = VO80211_IFTYPE_UNSPECIFIED;
		priv->wdev = nullptr;
		kfree(wdev);
		return err_wdev(-ENOMEM);
	}

	mwifiex_init_priv_params(priv, dev);
	priv->netdev = dev;

	// Done after the role and mode are set, because the HT setup looks at priv->bss_mode when it
	// decides on MCS 32.
	mwifiex_setup_ht_caps(&wiphy->bands[IEEE80211_BAND_2GHZ]->ht_cap, priv);
	if (adapter->is_hw_11ac_capable)
		mwifiex_setup_vht_caps(&wiphy->bands[IEEE80211_BAND_2GHZ]->vht_cap, priv);
	// Both tests are needed. An access point or ad-hoc cell may have changed config_bands since
	// registration, so BAND_A can be set while the wiphy has no 5 GHz band.
	if ((adapter->config_bands & BAND_A) && wiphy->bands[IEEE80211_BAND_5GHZ]) {
		mwifiex_setup_ht_caps(&wiphy->bands[IEEE80211_BAND_5GHZ]->ht_cap, priv);
		if (adapter->is_hw_11ac_capable)
			mwifiex_setup_vht_caps(&wiphy->bands[IEEE80211_BAND_5GHZ]->vht_cap, priv);
	}

	// The device and the wireless_dev must point to each other, and the private pointer must be
	// stored, before register_netdevice: the notifiers it runs look at ieee80211_ptr, and
	// operations on the interface may follow at once.
	dev->ieee80211_ptr = wdev;
	wdev->netdev = dev;
	wdev->iftype = priv->bss_mode;
	memcpy(dev->dev_addr, wiphy->perm_addr, ETH_ALEN);
	dev->dev.parent = adapter->dev;
	dev->flags |= IFF_BROADCAST | IFF_MULTICAST;
	dev->watchdog_timeo = MWIFIEX_DEFAULT_WATCHDOG_TIMEOUT;
	// Asks the network stack to leave room in front of each packet for the header the driver adds,
	// so that packets need not be copied to make space.
	dev->needed_headroom = u16(dev->needed_headroom + MWIFIEX_MIN_DATA_HEADER_LEN);
	*static_cast<mwifiex_private **>(netdev_priv(dev)) = priv;

	// On failure everything claimed above is undone and the mode is reset, so the record is free
	// for another attempt.
	if (register_netdevice(dev)) {
		dev_err(adapter->dev, "cannot register virtual network device\n");
		free_netdev(dev);
		kfree(wdev);
		priv->netdev = nullptr;
		priv->wdev = nullptr;
		priv->bss_mode = VO80211_IFTYPE_UNSPECIFIED;
		return err_wdev(-EFAULT);
	}
	sema_init(&priv->async_sem, 1);
	return wdev;
}

// Stops traffic before unregistering the device, then releases the record. Setting the mode back
// to unspecified is what lets mwifiex_add_virtual_intf claim it again. As unregister_netdevice is
// used, the caller must hold the RTNL lock.
int mwifiex_del_virtual_intf(wiphy *, wireless_dev *wdev)
{
	net_device *dev = wdev->netdev;
	mwifiex_private *priv = priv_of(dev);

	mwifiex_stop_net_dev_queue(dev, priv->adapter);
	if (netif_carrier_ok(dev))
		netif_carrier_off(dev);
	if (dev->reg_state == NETREG_REGISTERED)
		unregister_netdevice(dev);
	priv->netdev = nullptr;
	priv->media_connected = false;
	priv->bss_mode = VO80211_IFTYPE_UNSPECIFIED;
	return 0;
}

// Rebuilds the interface record for the other role, or does nothing if it already has that role.
// Role and mode are written after mwifiex_init_priv, so they hold whatever it puts there, and
// before the mode command, which is given no data of its own. The returned value is that of the
// station initialisation.
int mwifiex_set_bss_role(mwifiex_private *priv, u8 bss_role)
{
	if (GET_BSS_ROLE(priv) == (bss_role & 1))
		return 0;
	mwifiex_free_priv(priv);
	mwifiex_init_priv(priv);
	priv->bss_role = bss_role;
	priv->bss_mode = bss_role == MWIFIEX_BSS_ROLE_UAP ? VO80211_IFTYPE_AP : VO80211_IFTYPE_STATION;
	mwifiex_send_cmd_sync(priv, MW_CMD_SET_BSS_MODE, MW_ACT_SET, 0, nullptr);
	return mwifiex_sta_init_cmd(priv, false);
}

static int mwifiex_p2p_mode(mwifiex_private *priv, u16 mode)
{
	// The command gets the address of a local parameter. That works because the call is
	// synchronous and the value is no longer needed once it returns.
	return mwifiex_send_cmd_sync(priv, MW_CMD_P2P_MODE_CFG, MW_ACT_SET, 0, &mode);
}

// Returns the record to the station role if it has another, then turns P2P off in the firmware.
// Both P2P start-up paths begin with this, so they set out from the same state whatever ran
// before.
static int mwifiex_cfg80211_deinit_p2p(mwifiex_private *priv)
{
	if (GET_BSS_ROLE(priv) != MWIFIEX_BSS_ROLE_STA)
		mwifiex_set_bss_role(priv, MWIFIEX_BSS_ROLE_STA);
	return mwifiex_p2p_mode(priv, P2P_MODE_DISABLE) ? -EFAULT : 0;
}

static int mwifiex_cfg80211_init_p2p_client(mwifiex_private *priv)
{
	// The firmware is led through three modes in order: disabled, device, client. The chain stops
	// at the first refusal, and the caller then leaves the interface type as it was.
	if (mwifiex_cfg80211_deinit_p2p(priv) || mwifiex_p2p_mode(priv, P2P_MODE_DEVICE) ||
	    mwifiex_p2p_mode(priv, P2P_MODE_CLIENT))
		return -EFAULT;
	return 0;
}

static int mwifiex_cfg80211_init_p2p_go(mwifiex_private *priv)
{
	if (mwifiex_cfg80211_deinit_p2p(priv) || mwifiex_p2p_mode(priv, P2P_MODE_DEVICE) ||
	    mwifiex_p2p_mode(priv, P2P_MODE_GO))
		return -EFAULT;
	// The role changes last, after the firmware has accepted group-owner mode, because the
	// deinitialisation at the start of the sequence would turn it back to station.
	if (GET_BSS_ROLE(priv) != MWIFIEX_BSS_ROLE_UAP)
		mwifiex_set_bss_role(priv, MWIFIEX_BSS_ROLE_UAP);
	return 0;
}

/*
 * Ad-hoc and station switch into each other. A firmware that refuses the
 * new mode is still in the old one, and so is the interface.
 */
static int mwifiex_mode_switch(mwifiex_private *priv, net_device *dev, u32 type)
{
	u32 old = dev->ieee80211_ptr->iftype, old_mode = priv->bss_mode;

	dev->ieee80211_ptr->iftype = type;
	priv->bss_mode = type;
	mwifiex_deauthenticate(priv, nullptr);
	priv->sec_info.authentication_mode = VO80211_AUTHTYPE_OPEN_SYSTEM;
	if (mwifiex_send_cmd_sync(priv, MW_CMD_SET_BSS_MODE, MW_ACT_SET, 0, nullptr)) {
		dev->ieee80211_ptr->iftype = old;
		priv->bss_mode = old_mode;
		return -EFAULT;
	}
	return 0;
}

// Decides by the present type what a change may lead to. Ad-hoc and station change into each
// other, a station can become a P2P client or group owner, and those two can return to station and
// nothing else. Going from client to group owner thus takes two calls, by way of station. An
// access point keeps its type.
static int mwifiex_cfg80211_change_virtual_intf(wiphy *, net_device *dev, u32 type, u32 *, vif_params *)
{
	mwifiex_private *priv = priv_of(dev);
	mwifiex_adapter *adapter = priv->adapter;
	// The current type comes from the wireless_dev and not from bss_mode, because the two differ
	// for P2P: a client has bss_mode station, and a group owner has bss_mode access point.
	u32 cur = dev->ieee80211_ptr->iftype;

	switch (cur) {
	case VO80211_IFTYPE_AP:
		if (type == VO80211_IFTYPE_UNSPECIFIED) {
			dev_warn(adapter->dev, "%s: kept type as AP\n", dev->name);
			return 0;
		}
		if (type == VO80211_IFTYPE_AP)
			return 0;
		dev_err(adapter->dev, "%s: changing to %d not supported\n", dev->name, type);
		return -EOPNOTSUPP;
	case VO80211_IFTYPE_ADHOC:
		if (type == VO80211_IFTYPE_ADHOC)
			return 0;
		if (type == VO80211_IFTYPE_STATION)
			return mwifiex_mode_switch(priv, dev, type);
		if (type == VO80211_IFTYPE_UNSPECIFIED) {
			dev_warn(adapter->dev, "%s: kept type as IBSS\n", dev->name);
			return 0;
		}
		dev_err(adapter->dev, "%s: changing to %d not supported\n", dev->name, type);
		return -EOPNOTSUPP;
	case VO80211_IFTYPE_STATION:
		switch (type) {
		case VO80211_IFTYPE_UNSPECIFIED:
			dev_warn(adapter->dev, "%s: kept type as STA\n", dev->name);
			return 0;
		case VO80211_IFTYPE_ADHOC:
			return mwifiex_mode_switch(priv, dev, type);
		case VO80211_IFTYPE_STATION:
			return 0;
		case VO80211_IFTYPE_P2P_CLIENT:
			if (mwifiex_cfg80211_init_p2p_client(priv))
				return -EFAULT;
			// Just the wireless_dev learns that this is a P2P client; bss_mode stays station, so
			// mwifiex_cfg80211_connect handles it like any other station.
			dev->ieee80211_ptr->iftype = type;
			return 0;
		case VO80211_IFTYPE_P2P_GO:
			if (mwifiex_cfg80211_init_p2p_go(priv))
				return -EFAULT;
			dev->ieee80211_ptr->iftype = type;
			return 0;
		default:
			dev_err(adapter->dev, "%s: changing to %d not supported\n", dev->name, type);
			return -EOPNOTSUPP;
		}
	case VO80211_IFTYPE_P2P_CLIENT:
	case VO80211_IFTYPE_P2P_GO:
		if (type != VO80211_IFTYPE_STATION)
			return -EOPNOTSUPP;
		if (mwifiex_cfg80211_deinit_p2p(priv))
			return -EFAULT;
		dev->ieee80211_ptr->iftype = type;
		return 0;
	default:
		dev_err(adapter->dev, "%s: unknown iftype: %d\n", dev->name, cur);
		return -EOPNOTSUPP;
	}
}

/* ------------------------------------------------------------------------
 * Keys.
 */

static const u8 bc_mac[ETH_ALEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

static int mwifiex_cfg80211_add_key(wiphy *, net_device *netdev, u8 key_index, bool pairwise, const u8 *mac_addr,
				    key_params *params)
{
	mwifiex_private *priv = priv_of(netdev);
	// A group key belongs to no single peer and is filed under the broadcast address. The address
	// passed in is used for pairwise keys alone.
	const u8 *peer_mac = pairwise ? mac_addr : bc_mac;

	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP &&
	    (params->cipher == WLAN_CIPHER_SUITE_WEP40 || params->cipher == WLAN_CIPHER_SUITE_WEP104)) {
		/* Kept for the access point's configuration, which carries it to the firmware. */
		if (params->key && params->key_len && key_index < NUM_WEP_KEYS &&
		    params->key_len <= int(sizeof(priv->wep_key[0].key_material))) {
			// The slot is cleared before the copy, so a 5-byte key that replaces a 13-byte one
			// leaves none of the old bytes behind. The index and length were checked against the
			// table and the buffer just above.
			mwifiex_wep_key *k = &priv->wep_key[key_index];
			memset(k, 0, sizeof(*k));
			memcpy(k->key_material, params->key, params->key_len);
			k->key_index = key_index;
			k->key_length = u32(params->key_len);
			// This flag makes mwifiex_cfg80211_set_default_key accept an index, and makes
			// mwifiex_cfg80211_start_ap set the WEP bit in the packet filter.
			priv->sec_info.wep_enabled = 1;
		}
		return 0;
	}
	if (mwifiex_set_encode(priv, params, params->key, params->key_len, key_index, peer_mac, 0)) {
		dev_err(priv->adapter->dev, "crypto keys added\n");
		return -EFAULT;
	}
	return 0;
}

static int mwifiex_cfg80211_del_key(wiphy *, net_device *netdev, u8 key_index, bool pairwise, const u8 *mac_addr)
{
	mwifiex_private *priv = priv_of(netdev);
	const u8 *peer_mac = pairwise ? mac_addr : bc_mac;

	// The last argument is 1 for removal, where the key-adding path passes 0. No key material is
	// needed, just the index and the peer.
	if (mwifiex_set_encode(priv, nullptr, nullptr, 0, key_index, peer_mac, 1)) {
		dev_err(priv->adapter->dev, "deleting the crypto keys\n");
		return -EFAULT;
	}
	return 0;
}

static int mwifiex_cfg80211_set_default_key(wiphy *, net_device *netdev, u8 key_index, bool, bool)
{
	mwifiex_private *priv = priv_of(netdev);

	if (!priv->sec_info.wep_enabled)
		return 0;
	// An access point remembers the index until its configuration is sent. A station goes on to
	// the call below, which passes an index without key or peer and so selects a key already
	// installed.
	if (priv->bss_type == MWIFIEX_BSS_TYPE_UAP) {
		priv->wep_key_curr_index = key_index;
		return 0;
	}
	if (mwifiex_set_encode(priv, nullptr, nullptr, 0, key_index, nullptr, 0)) {
		dev_err(priv->adapter->dev, "set default Tx key index\n");
		return -EFAULT;
	}
	return 0;
}

/* ------------------------------------------------------------------------
 * Connection and ad-hoc cells.
 */

int mwifiex_cfg80211_inform_ibss_bss(mwifiex_private *priv)
{
	// Builds a BSS entry for the cell just joined or started and hands it to the configuration
	// core. This has to precede cfg80211_ibss_joined, which expects to find the cell in the core's
	// list.
	mwifiex_bss_summary info;
	memset(&info, 0, sizeof(info));
	if (mwifiex_get_bss_info(priv, &info))
		return -1;

	u8 ie_buf[IEEE80211_MAX_SSID_LEN + 2];
	// Caps the length at 32, since the buffer holds just that plus the element's id and length
	// bytes. A four-character SSID makes a six-byte element: id, 4, and the four characters.
	u8 ssid_len = info.ssid.ssid_len > IEEE80211_MAX_SSID_LEN ? IEEE80211_MAX_SSID_LEN : info.ssid.ssid_len;
	ie_buf[0] = WLAN_EID_SSID;
	ie_buf[1] = ssid_len;
	memcpy(ie_buf + 2, info.ssid.ssid, ssid_len);

	wiphy *w = priv->wdev->wiphy;
	ieee80211_band band = mwifiex_band_to_radio_type(priv->curr_bss_params.band) ? IEEE80211_BAND_5GHZ :
										  IEEE80211_BAND_2GHZ;
	int freq = ieee80211_channel_to_frequency(int(info.bss_chan), band);
	ieee80211_channel *chan = ieee80211_get_channel(w, freq);
	cfg80211_bss *bss = cfg80211_inform_bss(w, chan, info.bssid, 0, WLAN_CAPABILITY_IBSS, 0, ie_buf,
						size_t(ssid_len) + 2, 0, GFP_KERNEL);
	// cfg80211_inform_bss returns the entry with a reference held for the caller. It is not needed
	// here, so it is given back; the core's list keeps the entry.
	if (bss)
		cfg80211_put_bss(w, bss);
	memcpy(priv->cfg_bssid, info.bssid, ETH_ALEN);
	return 0;
}

/*
 * Everything a connect or ad-hoc join shares: the SSID (checked before it
 * is copied), the security state, the BSS from the configuration core's
 * list (scanning once for it), and the start.
 */
static int mwifiex_cfg80211_assoc(mwifiex_private *priv, size_t ssid_len, const u8 *ssid, const u8 *bssid, u32 mode,
				  ieee80211_channel *channel, connect_params *sme, bool privacy)
{
	mwifiex_adapter *adapter = priv->adapter;
	wiphy *w = priv->wdev->wiphy;
	cfg80211_ssid req_ssid;

	// Accepts 1 to 32 bytes and refuses an SSID whose first byte is a control character. Nothing
	// has been changed at this point, so a refused request leaves an existing connection alone.
	if (!ssid || !ssid_len || ssid_len > IEEE80211_MAX_SSID_LEN || ssid[0] < 0x20) {
		dev_err(adapter->dev, "invalid SSID - aborting\n");
		return -EINVAL;
	}
	memset(&req_ssid, 0, sizeof(req_ssid));
	req_ssid.ssid_len = u8(ssid_len);
	memcpy(req_ssid.ssid, ssid, ssid_len);

	mwifiex_deauthenticate(priv, nullptr);

	// With the old link gone, the security state of the last connection is wiped and its keys are
	// disabled. Otherwise an open network could inherit the cipher of the one before it.
	priv->sec_info.wpa_enabled = false;
	priv->sec_info.wpa2_enabled = false;
	priv->wep_key_curr_index = 0;
	priv->sec_info.encryption_mode = 0;
	priv->sec_info.is_authtype_auto = 0;
	mwifiex_set_encode(priv, nullptr, nullptr, 0, 0, nullptr, 1);

	if (mode == VO80211_IFTYPE_ADHOC) {
		if (privacy) {
			priv->sec_info.encryption_mode = WLAN_CIPHER_SUITE_WEP104;
			priv->sec_info.authentication_mode = VO80211_AUTHTYPE_OPEN_SYSTEM;
		}
	} else if (sme) {
		u32 auth_type = sme->auth_type;
		// "Automatic" is not passed on as such: open system is recorded as the method, and the
		// flag remembers that the choice was left to the driver.
		if (auth_type == VO80211_AUTHTYPE_AUTOMATIC) {
			auth_type = VO80211_AUTHTYPE_OPEN_SYSTEM;
			priv->sec_info.is_authtype_auto = 1;
		}
		if (sme->crypto.n_ciphers_pairwise) {
			priv->sec_info.encryption_mode = sme->crypto.ciphers_pairwise[0];
			priv->sec_info.authentication_mode = auth_type;
		}
		// The group cipher overrides the pairwise one. With CCMP pairwise and TKIP for the group,
		// encryption_mode ends up as TKIP.
		if (sme->crypto.cipher_group) {
			priv->sec_info.encryption_mode = sme->crypto.cipher_group;
			priv->sec_info.authentication_mode = auth_type;
		}
		if (sme->ie)
			mwifiex_set_gen_ie(priv, sme->ie, int(sme->ie_len));
		// This test reads encryption_mode and so must follow the cipher selection above. A key in
		// the connect request is installed when the result is WEP; other ciphers bring their keys
		// through mwifiex_cfg80211_add_key.
		if (sme->key && (priv->sec_info.encryption_mode == WLAN_CIPHER_SUITE_WEP40 ||
				 priv->sec_info.encryption_mode == WLAN_CIPHER_SUITE_WEP104)) {
			priv->wep_key_curr_index = u16(sme->key_idx);
			mwifiex_set_encode(priv, nullptr, sme->key, sme->key_len, u8(sme->key_idx), nullptr, 0);
		}
	}

	// The same bit serves as mask and as wanted value in the lookup, so a connect cannot pick an
	// ad-hoc cell of the same name, nor a join an access point.
	u16 capa = mode == VO80211_IFTYPE_ADHOC ? WLAN_CAPABILITY_IBSS : WLAN_CAPABILITY_ESS;
	cfg80211_bss *bss = cfg80211_get_bss(w, channel, bssid, ssid, ssid_len, capa, capa);
	if (!bss) {
		// The list may merely lack a recent entry, so one scan for this SSID is made and the
		// lookup repeated. If the BSS is still missing, the start goes ahead with a null bss after
		// a warning.
		if (mwifiex_request_scan(priv, &req_ssid)) {
			dev_err(adapter->dev, "scan error\n");
			return -EFAULT;
		}
		bss = cfg80211_get_bss(w, channel, bssid, ssid, ssid_len, capa, capa);
	}
	if (bss)
		memcpy(priv->cfg_bssid, bss->bssid, ETH_ALEN);
	else
		dev_warn(adapter->dev, "assoc: requested bss not found in scan results\n");

	int ret = mwifiex_bss_start(priv, bss, &req_ssid);
	if (ret)
		return ret;
	// Comes after the start, because the entry is built from what the firmware reports about the
	// running cell.
	if (mode == VO80211_IFTYPE_ADHOC && mwifiex_cfg80211_inform_ibss_bss(priv))
		return -EFAULT;
	return 0;
}

// Runs the association to its end and reports the outcome through cfg80211_connect_result, so it
// returns 0 even when the connection failed. A positive result is passed on as an 802.11 status
// code, for example 17; a negative errno becomes "unspecified failure".
static int mwifiex_cfg80211_connect(wiphy *, net_device *dev, connect_params *sme)
{
	mwifiex_private *priv = priv_of(dev);
	mwifiex_adapter *adapter = priv->adapter;
	int ret;

	if (priv->bss_mode == VO80211_IFTYPE_ADHOC) {
		dev_err(adapter->dev, "received infra assoc request when station is in ibss mode\n");
		ret = -EINVAL;
	} else if (priv->bss_mode == VO80211_IFTYPE_AP) {
		dev_err(adapter->dev, "skip association request for AP interface\n");
		ret = -EINVAL;
	} else
		ret = mwifiex_cfg80211_assoc(priv, sme->ssid_len, sme->ssid, sme->bssid, priv->bss_mode, sme->channel,
					     sme, false);

	if (!ret) {
		cfg80211_connect_result(dev, priv->cfg_bssid, nullptr, 0, nullptr, 0, WLAN_STATUS_SUCCESS, GFP_KERNEL);
		return 0;
	}
	memset(priv->cfg_bssid, 0, ETH_ALEN);
	cfg80211_connect_result(dev, priv->cfg_bssid, nullptr, 0, nullptr, 0,
				ret > 0 ? u16(ret) : WLAN_STATUS_UNSPECIFIED_FAILURE, GFP_KERNEL);
	return 0;
}

static int mwifiex_cfg80211_disconnect(wiphy *, net_device *dev, u16)
{
	mwifiex_private *priv = priv_of(dev);
	if (mwifiex_deauthenticate(priv, nullptr))
		return -EFAULT;
	// Cleared once the firmware has dropped the link, so that station queries no longer match the
	// old peer. When deauthentication fails the address is kept.
	memset(priv->cfg_bssid, 0, ETH_ALEN);
	return 0;
}

static int mwifiex_cfg80211_leave_ibss(wiphy *w, net_device *dev) { return mwifiex_cfg80211_disconnect(w, dev, 0); }

/* The bands an ad-hoc cell runs on, from its channel, width and basic rates. */
static void mwifiex_set_ibss_params(mwifiex_private *priv, ibss_params *params)
{
	mwifiex_adapter *adapter = priv->adapter;
	ieee80211_channel *chan = params->chandef.chan;
	u32 width = params->chandef.width;
	bool ht = width == VO80211_CHAN_WIDTH_20 || width == VO80211_CHAN_WIDTH_40;
	u8 config_bands = 0;

	// An unknown width is reported and then treated as a channel without HT.
	if (width != VO80211_CHAN_WIDTH_20_NOHT && !ht)
		dev_warn(adapter->dev, "unknown channel width %u\n", width);

	if (chan->band == IEEE80211_BAND_2GHZ) {
		if (!params->basic_rates)
			config_bands = BAND_B | BAND_G;
		else {
			// Finds the position of 6 Mbit/s, the first OFDM rate. That is 4, so m is 16, and bits
			// below it are CCK rates. Basic rates 0x0f are below 16 and give B; 0x10 gives G; 0x13
			// leaves a remainder of 3 and gives B and G.
			int i = 0;
			while (i < int(sizeof(mwifiex_rates) / sizeof(mwifiex_rates[0])) && mwifiex_rates[i].bitrate != 60)
				i++;
			u32 m = 1u << i;
			if (params->basic_rates < m)
				config_bands = BAND_B;
			else {
				config_bands = BAND_G;
				if (params->basic_rates % m)
					config_bands |= BAND_B;
			}
		}
		if (ht)
			config_bands |= BAND_G | BAND_GN;
	} else
		config_bands = ht ? BAND_A | BAND_AN : BAND_A;

	// The new bands are taken when the firmware supports all of them. Otherwise the three settings
	// keep their former values together, so they cannot disagree.
	if ((config_bands & adapter->fw_bands) == config_bands) {
		adapter->config_bands = config_bands;
		adapter->adhoc_start_band = config_bands;
		adapter->adhoc_11n_enabled = ht;
	}

	adapter->sec_chan_offset = IEEE80211_HT_PARAM_CHA_SEC_NONE;
	if (width == VO80211_CHAN_WIDTH_40)
		adapter->sec_chan_offset = params->chandef.center_freq1 > chan->center_freq ?
						   IEEE80211_HT_PARAM_CHA_SEC_ABOVE :
						   IEEE80211_HT_PARAM_CHA_SEC_BELOW;
	priv->adhoc_channel = u8(ieee80211_frequency_to_channel(chan->center_freq));
}

static int mwifiex_cfg80211_join_ibss(wiphy *, net_device *dev, ibss_params *params)
{
	mwifiex_private *priv = priv_of(dev);

	if (priv->bss_mode != VO80211_IFTYPE_ADHOC) {
		dev_err(priv->adapter->dev, "request to join ibss received when station is not in ibss mode\n");
		return -EINVAL;
	}
	// Bands, second-channel offset and ad-hoc channel are stored in the adapter and the record
	// first, since the association that follows gets just the channel from the request.
	mwifiex_set_ibss_params(priv, params);
	int ret = mwifiex_cfg80211_assoc(priv, params->ssid_len, params->ssid, params->bssid, priv->bss_mode,
					 params->chandef.chan, nullptr, params->privacy);
	if (!ret)
		cfg80211_ibss_joined(priv->netdev, priv->cfg_bssid, GFP_KERNEL);
	return ret;
}

/* ------------------------------------------------------------------------
 * The access point.
 */

static int mwifiex_cfg80211_start_ap(wiphy *wiphy, net_device *dev, ap_settings *params)
{
	// Sets the management elements, builds the whole configuration in a temporary block, stops the
	// BSS, sends the configuration, starts the BSS again and finally updates the packet filter.
	// Each early return after the allocation must free the block.
	mwifiex_private *priv = priv_of(dev);
	mwifiex_adapter *adapter = priv->adapter;

	if (GET_BSS_ROLE(priv) != MWIFIEX_BSS_ROLE_UAP)
		return -1;
	if (params->ssid_len > IEEE80211_MAX_SSID_LEN)
		return -EINVAL;
	if (mwifiex_set_mgmt_ies(priv, &params->beacon))
		return -1;

	auto *bss_cfg = static_cast<mwifiex_uap_bss_param *>(kmalloc(sizeof(mwifiex_uap_bss_param), GFP_KERNEL | __GFP_ZERO));
	if (!bss_cfg)
		return -ENOMEM;
	// Puts preset values into the whole block, so it must run before the request's settings are
	// filled in. A beacon interval or DTIM period of zero in the request leaves the preset value
	// standing.
	mwifiex_set_sys_config_invalid_data(bss_cfg);

	if (params->beacon_interval)
		bss_cfg->beacon_period = u16(params->beacon_interval);
	if (params->dtim_period)
		bss_cfg->dtim_period = u8(params->dtim_period);
	if (params->ssid && params->ssid_len) {
		memcpy(bss_cfg->ssid.ssid, params->ssid, params->ssid_len);
		bss_cfg->ssid.ssid_len = u32(params->ssid_len);
	}

	switch (params->hidden_ssid) {
	case 0: /* not hidden */
		bss_cfg->bcast_ssid_ctl = 1;
		break;
	case 1: /* hidden with an empty SSID */
		bss_cfg->bcast_ssid_ctl = 0;
		break;
	// The remaining mode, an SSID of the right length filled with zeros, is refused.
	default:
		kfree(bss_cfg);
		return -EINVAL;
	}

	ieee80211_channel *chan = params->chandef.chan;
	u32 width = params->chandef.width;
	// Selects a row of the band tables below: 0 without HT, 1 for HT at 20 or 40 MHz, 2 for other
	// widths, which adds the 802.11ac band.
	int wide = width == VO80211_CHAN_WIDTH_20_NOHT ? 0 : width == VO80211_CHAN_WIDTH_20 || width == VO80211_CHAN_WIDTH_40 ? 1 : 2;
	u8 config_bands;
	bss_cfg->channel = u8(ieee80211_frequency_to_channel(chan->center_freq));
	if (chan->band == IEEE80211_BAND_2GHZ) {
		bss_cfg->band_cfg = BAND_CONFIG_BG;
		static constexpr u8 bg[3] = {BAND_B | BAND_G, BAND_B | BAND_G | BAND_GN, BAND_B | BAND_G | BAND_GN | BAND_GAC};
		config_bands = bg[wide];
	} else {
		bss_cfg->band_cfg = BAND_CONFIG_A;
		static constexpr u8 a[3] = {BAND_A, BAND_A | BAND_AN, BAND_A | BAND_AN | BAND_AAC};
		config_bands = a[wide];
	}
	// If the firmware lacks one of the bands, the adapter keeps its former configuration. This
	// must be settled before mwifiex_send_domain_info_cmd_fw, which chooses the channel list to
	// send by config_bands.
	if ((config_bands & adapter->fw_bands) == config_bands)
		adapter->config_bands = config_bands;

	mwifiex_set_uap_rates(bss_cfg, params);
	mwifiex_send_domain_info_cmd_fw(wiphy);
	if (mwifiex_set_secure_params(priv, bss_cfg, params)) {
		kfree(bss_cfg);
		dev_err(adapter->dev, "Failed to parse secuirty parameters!\n");
		return -1;
	}
	mwifiex_set_ht_params(priv, bss_cfg, params);
	mwifiex_set_wmm_params(priv, bss_cfg, params);

	// The request gives seconds, hence the factor 10: a timeout of 300 seconds becomes 3000. Zero
	// leaves both timers at their preset values.
	if (params->inactivity_timeout > 0) {
		/* units of 100 ms */
		bss_cfg->sta_ao_timer = 10 * params->inactivity_timeout;
		bss_cfg->ps_sta_ao_timer = 10 * params->inactivity_timeout;
	}

	// The firmware gets its new configuration while the BSS is down. This command is synchronous,
	// so the stop is complete before the configuration is queued.
	if (mwifiex_send_cmd_sync(priv, MW_CMD_UAP_BSS_STOP, MW_ACT_SET, 0, nullptr)) {
		dev_err(adapter->dev, "Failed to stop the BSS\n");
		kfree(bss_cfg);
		return -1;
	}
	if (mwifiex_send_cmd_async(priv, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_BSS_PARAMS_I, bss_cfg)) {
		dev_err(adapter->dev, "Failed to set the SSID\n");
		kfree(bss_cfg);
		return -1;
	}
	// The block is freed although its command was queued asynchronously, so mwifiex_send_cmd_async
	// must have taken what it needs before it returns.
	kfree(bss_cfg);
	if (mwifiex_send_cmd_async(priv, MW_CMD_UAP_BSS_START, MW_ACT_SET, 0, nullptr)) {
		dev_err(adapter->dev, "Failed to start the BSS\n");
		return -1;
	}

	// The filter is kept in the record between starts, so the WEP bit has to be cleared for an
	// access point without WEP as well as set for one with it.
	if (priv->sec_info.wep_enabled)
		priv->curr_pkt_filter |= HostCmd_ACT_MAC_WEP_ENABLE;
	else
		priv->curr_pkt_filter &= u16(~HostCmd_ACT_MAC_WEP_ENABLE);
	if (mwifiex_send_cmd_sync(priv, MW_CMD_MAC_CONTROL, MW_ACT_SET, 0, &priv->curr_pkt_filter))
		return -1;
	return 0;
}

static int mwifiex_cfg80211_change_beacon(wiphy *, net_device *dev, beacon_data *data)
{
	mwifiex_private *priv = priv_of(dev);
	mwifiex_adapter *adapter = priv->adapter;

	if (GET_BSS_ROLE(priv) != MWIFIEX_BSS_ROLE_UAP) {
		dev_err(adapter->dev, "%s: bss_type mismatched\n", "mwifiex_cfg80211_change_beacon");
		return -EINVAL;
	}
	// Replaces the beacon elements of a running access point without stopping it, which is why the
	// BSS must already be started.
	if (!priv->bss_started) {
		dev_err(adapter->dev, "%s: bss not started\n", "mwifiex_cfg80211_change_beacon");
		return -EINVAL;
	}
	if (mwifiex_set_mgmt_ies(priv, data)) {
		dev_err(adapter->dev, "%s: setting mgmt ies failed\n", "mwifiex_cfg80211_change_beacon");
		return -EFAULT;
	}
	return 0;
}

static int mwifiex_cfg80211_stop_ap(wiphy *, net_device *dev)
{
	mwifiex_private *priv = priv_of(dev);

	// A failure to remove the elements is logged, and the stop still goes ahead, since taking the
	// access point off the air matters more.
	if (mwifiex_del_mgmt_ies(priv))
		dev_err(priv->adapter->dev, "Failed to delete mgmt IEs!\n");
	priv->ap_11n_enabled = 0;
	if (mwifiex_send_cmd_sync(priv, MW_CMD_UAP_BSS_STOP, MW_ACT_SET, 0, nullptr)) {
		dev_err(priv->adapter->dev, "Failed to stop the BSS\n");
		return -1;
	}
	return 0;
}

/* ------------------------------------------------------------------------
 * Radio parameters.
 */

static int mwifiex_set_uap_wiphy_params(mwifiex_private *priv, wiphy *w, u32 changed)
{
	mwifiex_adapter *adapter = priv->adapter;
	auto *cfg = static_cast<mwifiex_uap_bss_param *>(kmalloc(sizeof(mwifiex_uap_bss_param), GFP_KERNEL | __GFP_ZERO));
	if (!cfg)
		return -ENOMEM;
	mwifiex_set_sys_config_invalid_data(cfg);
	if (changed & WIPHY_PARAM_RTS_THRESHOLD)
		cfg->rts_threshold = u16(w->rts_threshold);
	if (changed & WIPHY_PARAM_FRAG_THRESHOLD)
		cfg->frag_threshold = u16(w->frag_threshold);
	if (changed & WIPHY_PARAM_RETRY_LONG)
		cfg->retry_limit = w->retry_long;

	// Remembered before the BSS is stopped for the change, so that it is started again just if it
	// was running. An idle access point is configured and left idle.
	bool started = priv->bss_started;
	int ret = mwifiex_send_cmd_sync(priv, MW_CMD_UAP_BSS_STOP, MW_ACT_SET, 0, nullptr);
	if (ret) {
		dev_err(adapter->dev, "Failed to stop the BSS\n");
		kfree(cfg);
		return ret;
	}
	ret = mwifiex_send_cmd_async(priv, MW_CMD_UAP_SYS_CONFIG, MW_ACT_SET, UAP_BSS_PARAMS_I, cfg);
	kfree(cfg);
	if (ret) {
		dev_err(adapter->dev, "Failed to set bss config\n");
		return ret;
	}
	if (started) {
		ret = mwifiex_send_cmd_async(priv, MW_CMD_UAP_BSS_START, MW_ACT_SET, 0, nullptr);
		if (ret) {
			dev_err(adapter->dev, "Failed to start BSS\n");
			return ret;
		}
	}
	return 0;
}

// Applies the changed thresholds to each interface record in turn. The first failure ends the
// loop, so records before it already have the new values and those after it do not. Access points
// take them through a stop and restart, stations through MIB settings.
static int mwifiex_cfg80211_set_wiphy_params(wiphy *w, u32 changed)
{
	mwifiex_adapter *adapter = adapter_of(w);

	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		if (!priv)
			continue;
		if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP) {
			int ret = mwifiex_set_uap_wiphy_params(priv, w, changed);
			if (ret)
				return ret;
			continue;
		}
		if (changed & WIPHY_PARAM_RTS_THRESHOLD) {
			// The configuration core switches RTS off with a threshold of 0xffffffff, which is
			// capped to 2347 here, above the size of ordinary frames.
			u16 v = w->rts_threshold > MWIFIEX_RTS_MAX_VALUE ? MWIFIEX_RTS_MAX_VALUE : u16(w->rts_threshold);
			int ret = mwifiex_send_cmd_sync(priv, MW_CMD_802_11_SNMP_MIB, MW_ACT_SET, MIB_RTS_THRESHOLD, &v);
			if (ret)
				return ret;
		}
		if (changed & WIPHY_PARAM_FRAG_THRESHOLD) {
			u32 f = w->frag_threshold;
			// Values outside 256 to 2346 on either side become the maximum: a request of 100 gives
			// 2346, not 256.
			u16 v = f < MWIFIEX_FRAG_MIN_VALUE || f > MWIFIEX_FRAG_MAX_VALUE ? MWIFIEX_FRAG_MAX_VALUE : u16(f);
			int ret = mwifiex_send_cmd_sync(priv, MW_CMD_802_11_SNMP_MIB, MW_ACT_SET, MIB_FRAG_THRESHOLD, &v);
			if (ret)
				return ret;
		}
	}
	return 0;
}

static int mwifiex_cfg80211_set_tx_power(wiphy *w, wireless_dev *, u32 type, int mbm)
{
	mwifiex_private *priv = first_priv(adapter_of(w));
	if (!priv)
		return -EFAULT;
	mwifiex_power_cfg power_cfg;
	// The level arrives in hundredths of a dBm: 1500 becomes 15, and 1750 becomes 17 because the
	// fraction is dropped. Types other than fixed, a mere upper limit included, select automatic
	// power.
	if (type == VO80211_TX_POWER_FIXED) {
		power_cfg.is_power_auto = 0;
		power_cfg.power_level = u32(mbm / 100);
	} else {
		power_cfg.is_power_auto = 1;
		power_cfg.power_level = 0;
	}
	return mwifiex_set_tx_power(priv, &power_cfg);
}

static int mwifiex_cfg80211_set_power_mgmt(wiphy *, net_device *dev, bool enabled, int)
{
	u32 ps_mode = enabled;
	return mwifiex_drv_set_power(priv_of(dev), &ps_mode);
}

static int mwifiex_cfg80211_set_bitrate_mask(wiphy *, net_device *dev, const u8 *, const bitrate_mask *mask)
{
	mwifiex_private *priv = priv_of(dev);
	mwifiex_adapter *adapter = priv->adapter;

	// The mask has a separate part for each band, and the band used is that of the current BSS, so
	// there must be a connection.
	if (!priv->media_connected) {
		dev_err(adapter->dev, "Can not set Tx data rate in disconnected state\n");
		return -EINVAL;
	}
	int band = mwifiex_band_to_radio_type(priv->curr_bss_params.band);
	u16 bitmap_rates[10];
	memset(bitmap_rates, 0, sizeof(bitmap_rates));
	u32 legacy = mask->control[band].legacy;
	// Word 0 takes the CCK rates and word 1 the OFDM rates. On 2.4 GHz a mask of 0xff5 splits into
	// 0x5 and 0xff. On 5 GHz the rate list begins with the OFDM rates, so the mask goes to word 1
	// without a shift.
	if (band == IEEE80211_BAND_2GHZ) {
		bitmap_rates[0] = u16(legacy & 0x0f);
		bitmap_rates[1] = u16((legacy >> 4) & 0xff);
	} else {
		bitmap_rates[0] = 0;
		bitmap_rates[1] = u16(legacy);
	}
	// The low byte holds MCS 0 to 7 and, on two-stream hardware, the high byte MCS 8 to 15: masks
	// 0x0f and 0xff give 0xff0f. The words after this one stay zero.
	bitmap_rates[2] = mask->control[band].mcs[0];
	if (adapter->hw_dev_mcs_support == MCS_SUPPORT_2X2)
		bitmap_rates[2] |= u16(mask->control[band].mcs[1] << 8);
	return mwifiex_send_cmd_sync(priv, MW_CMD_TX_RATE_CFG, MW_ACT_SET, 0, bitmap_rates);
}

static int mwifiex_cfg80211_set_antenna(wiphy *w, u32 tx_ant, u32 rx_ant)
{
	mwifiex_adapter *adapter = adapter_of(w);
	mwifiex_private *priv = first_priv(adapter);

	if (!tx_ant || !rx_ant || !priv)
		return -EOPNOTSUPP;
	// Hardware without two streams uses one antenna or lets the firmware choose. With two
	// antennas, all is 3: a mask of 1 or 2 fixes that antenna, and 3 becomes 0xffff. The test with
	// tx_ant - 1 clears the lowest set bit, so a nonzero result means more than one antenna was
	// named. Two-stream hardware gets the masks as they came.
	if (adapter->hw_dev_mcs_support != MCS_SUPPORT_2X2) {
		u32 all = (1u << adapter->number_of_antenna) - 1;
		if (tx_ant != rx_ant)
			return -EOPNOTSUPP;
		if ((tx_ant & (tx_ant - 1)) && tx_ant != all)
			return -EOPNOTSUPP;
		if (tx_ant == all && adapter->number_of_antenna > 1)
			tx_ant = rx_ant = 0xffff; /* automatic diversity */
	}
	mwifiex_ds_ant_cfg ant_cfg = {tx_ant, rx_ant};
	return mwifiex_send_cmd_sync(priv, MW_CMD_RF_ANTENNA, MW_ACT_SET, 0, &ant_cfg);
}

static int mwifiex_cfg80211_set_cqm_rssi_config(wiphy *, net_device *dev, s32 rssi_thold, u32 rssi_hyst)
{
	mwifiex_private *priv = priv_of(dev);
	mwifiex_ds_misc_subsc_evt subsc_evt;

	priv->cqm_rssi_thold = rssi_thold;
	priv->cqm_rssi_hyst = rssi_hyst;
	memset(&subsc_evt, 0, sizeof(subsc_evt));
	subsc_evt.events = BITMASK_BCN_RSSI_LOW | BITMASK_BCN_RSSI_HIGH;
	// Both events use the threshold's magnitude: -70 dBm becomes 70 for the low and the high event
	// alike. The hysteresis is kept in the record and not sent. A zero in either value cancels
	// both subscriptions.
	if (rssi_thold && rssi_hyst) {
		u8 abs = u8(rssi_thold < 0 ? -rssi_thold : rssi_thold);
		subsc_evt.action = HostCmd_ACT_BITWISE_SET;
		subsc_evt.bcn_l_rssi_cfg = {abs, 1};
		subsc_evt.bcn_h_rssi_cfg = {abs, 1};
	} else
		subsc_evt.action = HostCmd_ACT_BITWISE_CLR;
	return mwifiex_send_cmd_sync(priv, MW_CMD_802_11_SUBSCRIBE_EVENT, 0, 0, &subsc_evt);
}

/* ------------------------------------------------------------------------
 * Remain on channel and management frames.
 */

static int mwifiex_cfg80211_remain_on_channel(wiphy *, wireless_dev *wdev, ieee80211_channel *chan,
					      unsigned int duration, u64 *cookie)
{
	mwifiex_private *priv = priv_of(wdev);

	if (!chan || !cookie) {
		dev_err(priv->adapter->dev, "Invalid parameter for ROC\n");
		return -EINVAL;
	}
	// The stored cookie also serves as the busy mark: nonzero means a stay on a channel is in
	// progress, and a second one is refused.
	if (priv->roc_cfg.cookie)
		return -EBUSY;
	int ret = mwifiex_remain_on_chan_cfg(priv, MW_ACT_SET, chan, duration);
	if (ret)
		return ret;
	*cookie = prandom_u32() | 1;
	// The cookie has its lowest bit forced to 1, so it can never be zero, which means idle. The
	// channel is copied because cancelling needs it later, when the caller's pointer may no longer
	// be valid.
	priv->roc_cfg.cookie = *cookie;
	priv->roc_cfg.chan = *chan;
	cfg80211_ready_on_channel(wdev, *cookie, chan, duration, GFP_ATOMIC);
	return 0;
}

static int mwifiex_cfg80211_cancel_remain_on_channel(wiphy *, wireless_dev *wdev, u64 cookie)
{
	mwifiex_private *priv = priv_of(wdev);

	if (cookie != priv->roc_cfg.cookie)
		return -ENOENT;
	int ret = mwifiex_remain_on_chan_cfg(priv, ACT_REMOVE, &priv->roc_cfg.chan, 0);
	// The expiry is announced before the record is cleared, because it still uses the channel
	// stored there. If the firmware refuses, the cookie stays, so the cancel can be tried again.
	if (!ret) {
		cfg80211_remain_on_channel_expired(wdev, cookie, &priv->roc_cfg.chan, GFP_ATOMIC);
		memset(&priv->roc_cfg, 0, sizeof(priv->roc_cfg));
	}
	return ret;
}

static int mwifiex_cfg80211_mgmt_tx(wiphy *, wireless_dev *wdev, ieee80211_channel *, bool, unsigned int,
				    const u8 *buf, size_t len, bool, bool, u64 *cookie)
{
	// Wraps a management frame in the form the firmware expects and queues it. In memory the
	// packet type comes first, then the transmit control, the length, the 24-byte header, six
	// bytes for a fourth address, and the body.
	mwifiex_private *priv = priv_of(wdev);
	constexpr size_t HDR = 24;

	if (!buf || !len) {
		dev_err(priv->adapter->dev, "invalid buffer and length\n");
		return -EFAULT;
	}
	/* The firmware answers probe requests of an access point itself. */
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP && (buf[0] & 0xfc) == 0x50)
		return 0;
	if (len < HDR)
		return -EINVAL;

	// The length counts the frame with the added address, but not the ten bytes in front. A
	// 100-byte frame gives 106, stored low byte first as 0x6a, 0x00.
	u16 pkt_len = u16(len + ETH_ALEN);
	skbuff *skb = alloc_skb(unsigned(len + ETH_ALEN + MGMT_HEADROOM), GFP_ATOMIC);
	if (!skb) {
		dev_err(priv->adapter->dev, "allocate skb failed for management frame\n");
		return -ENOMEM;
	}
	// Of the 46 bytes reserved, the three pushes below use 2 + 4 + 4 = 10, which leaves 36 for the
	// TxPD. Pushing works backwards, so the field nearest the frame is written first.
	skb_reserve(skb, MGMT_HEADROOM);
	u8 *p = skb_push(skb, 2);
	p[0] = u8(pkt_len);
	p[1] = u8(pkt_len >> 8);
	memset(skb_push(skb, 4), 0, 4); /* transmit control */
	p = skb_push(skb, 4);
	p[0] = u8(PKT_TYPE_MGMT);
	p[1] = p[2] = p[3] = 0;
	memcpy(skb_put(skb, HDR), buf, HDR);
	memset(skb_put(skb, ETH_ALEN), 0xff, ETH_ALEN); /* the fourth address */
	// What follows the header; for a frame of exactly 24 bytes this copies nothing.
	memcpy(skb_put(skb, unsigned(len - HDR)), buf + HDR, len - HDR);

	mwifiex_txinfo *tx_info = MWIFIEX_SKB_TXCB(skb);
	memset(tx_info, 0, sizeof(*tx_info));
	// The control block tells the later transmit steps which interface the frame belongs to. It is
	// cleared first, as a new buffer's control block need not be zero.
	tx_info->bss_num = priv->bss_num;
	tx_info->bss_type = priv->bss_type;
	skb->priority = 0;
	skb->tstamp = ktime_get();
	// The buffer is handed over here and must not be touched afterwards. The status report below
	// therefore uses the caller's buf, not the skb.
	mwifiex_queue_tx_pkt(priv, skb);

	*cookie = prandom_u32() | 1;
	cfg80211_mgmt_tx_status(wdev, *cookie, buf, len, true, GFP_ATOMIC);
	return 0;
}

static void mwifiex_cfg80211_mgmt_frame_register(wiphy *, wireless_dev *wdev, u16 frame_type, bool reg)
{
	mwifiex_private *priv = priv_of(wdev);
	// The subtype sits in bits 4 to 7 of the frame type: a probe request, 0x40, gives bit 4, and
	// an action frame, 0xd0, gives bit 13. The firmware is sent the whole mask, so earlier
	// registrations stay in force.
	u32 bit = 1u << ((frame_type >> 4) & 31);
	if (reg)
		priv->mgmt_frame_mask |= bit;
	else
		priv->mgmt_frame_mask &= ~bit;
	mwifiex_send_cmd_async(priv, MW_CMD_MGMT_FRAME_REG, MW_ACT_SET, 0, &priv->mgmt_frame_mask);
}

/* ------------------------------------------------------------------------
 * Station statistics.
 */

static int mwifiex_dump_station_info(mwifiex_private *priv, station_info *sinfo)
{
	mwifiex_adapter *adapter = priv->adapter;
	u32 rate;

	sinfo->filled = STATION_INFO_RX_BYTES | STATION_INFO_TX_BYTES | STATION_INFO_RX_PACKETS |
			STATION_INFO_TX_PACKETS | STATION_INFO_SIGNAL | STATION_INFO_TX_BITRATE |
			STATION_INFO_SIGNAL_AVG;

	if (mwifiex_send_cmd_sync(priv, MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr)) {
		dev_err(adapter->dev, "failed to get signal information\n");
		return -EFAULT;
	}
	if (mwifiex_drv_get_data_rate(priv, &rate)) {
		dev_err(adapter->dev, "getting data rate\n");
		return -EFAULT;
	}
	/* The MIB value comes back 16 bits wide. */
	u16 dtim = priv->dtim_period;
	// Failing to read the DTIM period does not fail the query: the value already in the record is
	// kept and reported.
	if (!mwifiex_send_cmd_sync(priv, MW_CMD_802_11_SNMP_MIB, MW_ACT_GET, MIB_DTIM_PERIOD, &dtim))
		priv->dtim_period = u8(dtim);

	u8 r = priv->tx_rate, h = priv->tx_htinfo;
	if (!adapter->is_hw_11ac_capable) {
		// Without 802.11ac, bit 0 of the rate information marks an HT rate, bit 1 a 40 MHz channel
		// and bit 2 the short guard interval. If bit 0 is clear, the legacy rate below is the
		// whole answer.
		if ((h & 0x01) && r < 16) {
			sinfo->txrate.mcs = r;
			sinfo->txrate.flags |= RATE_INFO_FLAGS_MCS;
			if (h & 0x02)
				sinfo->txrate.flags |= RATE_INFO_FLAGS_40_MHZ_WIDTH;
			if (h & 0x04)
				sinfo->txrate.flags |= RATE_INFO_FLAGS_SHORT_GI;
		}
	} else if (h & 0x03) {
		if (h & 0x01) {
			sinfo->txrate.mcs = r;
			sinfo->txrate.flags |= RATE_INFO_FLAGS_MCS;
		}
		if (h & 0x02) {
			sinfo->txrate.mcs = u8(r & 0x0f);
			sinfo->txrate.flags |= RATE_INFO_FLAGS_VHT_MCS;
		}
		switch ((h >> 2) & 0x03) {
		case 1:
			sinfo->txrate.flags |= RATE_INFO_FLAGS_40_MHZ_WIDTH;
			break;
		case 2:
			sinfo->txrate.flags |= RATE_INFO_FLAGS_80_MHZ_WIDTH;
			break;
		case 3:
			sinfo->txrate.flags |= RATE_INFO_FLAGS_160_MHZ_WIDTH;
			break;
		}
		if (h & 0x10)
			sinfo->txrate.flags |= RATE_INFO_FLAGS_SHORT_GI;
		sinfo->txrate.nss = (r >> 4) == 1 ? 2 : 1;
	}

	sinfo->signal_avg = s8(priv->bcn_rssi_avg);
	sinfo->signal = s8(priv->bcn_rssi_avg);
	sinfo->rx_bytes = priv->stats.rx_bytes;
	sinfo->tx_bytes = priv->stats.tx_bytes;
	sinfo->rx_packets = priv->stats.rx_packets;
	sinfo->tx_packets = priv->stats.tx_packets;
	// The driver's rate counts 500 kbit/s and the report 100 kbit/s, so 108 becomes 540, which is
	// 54 Mbit/s.
	sinfo->txrate.legacy = u16(rate * 5);

	// The preamble, slot time and beacon figures come from the description of the BSS joined, so
	// they are reported in station mode alone.
	if (priv->bss_mode == VO80211_IFTYPE_STATION) {
		const mwifiex_bss_desc &bss = priv->curr_bss_params.bss_descriptor;
		sinfo->filled |= STATION_INFO_BSS_PARAM;
		sinfo->bss_param.flags = 0;
		if (bss.cap_info_bitmap & WLAN_CAPABILITY_SHORT_PREAMBLE)
			sinfo->bss_param.flags |= BSS_PARAM_FLAGS_SHORT_PREAMBLE;
		if (bss.cap_info_bitmap & WLAN_CAPABILITY_SHORT_SLOT_TIME)
			sinfo->bss_param.flags |= BSS_PARAM_FLAGS_SHORT_SLOT_TIME;
		sinfo->bss_param.dtim_period = priv->dtim_period;
		sinfo->bss_param.beacon_interval = bss.beacon_period;
	}
	return 0;
}

static int mwifiex_cfg80211_get_station(wiphy *, net_device *dev, u8 *mac, station_info *sinfo)
{
	mwifiex_private *priv = priv_of(dev);
	// The one peer reported on is the one in cfg_bssid, set by a connect or join; other addresses
	// get "no such entry".
	if (!priv->media_connected || memcmp(mac, priv->cfg_bssid, ETH_ALEN))
		return -ENOENT;
	return mwifiex_dump_station_info(priv, sinfo);
}

static int mwifiex_cfg80211_dump_station(wiphy *, net_device *dev, int idx, u8 *mac, station_info *sinfo)
{
	mwifiex_private *priv = priv_of(dev);
	// Just index 0 exists. Answering index 1 with -ENOENT is what ends the core's walk over the
	// stations.
	if (!priv->media_connected || idx)
		return -ENOENT;
	memcpy(mac, priv->cfg_bssid, ETH_ALEN);
	return mwifiex_dump_station_info(priv, sinfo);
}

// The table given to wiphy_new at registration. Operations not named here are null, which is how
// the configuration core learns that the driver does not offer them.
const cfg80211_ops mwifiex_cfg80211_ops = {
	.add_virtual_intf = mwifiex_add_virtual_intf,
	.del_virtual_intf = mwifiex_del_virtual_intf,
	.change_virtual_intf = mwifiex_cfg80211_change_virtual_intf,
	.add_key = mwifiex_cfg80211_add_key,
	.del_key = mwifiex_cfg80211_del_key,
	.set_default_key = mwifiex_cfg80211_set_default_key,
	.start_ap = mwifiex_cfg80211_start_ap,
	.change_beacon = mwifiex_cfg80211_change_beacon,
	.stop_ap = mwifiex_cfg80211_stop_ap,
	.get_station = mwifiex_cfg80211_get_station,
	.dump_station = mwifiex_cfg80211_dump_station,
	.scan = mwifiex_cfg80211_scan,
	.connect = mwifiex_cfg80211_connect,
	.disconnect = mwifiex_cfg80211_disconnect,
	.join_ibss = mwifiex_cfg80211_join_ibss,
	.leave_ibss = mwifiex_cfg80211_leave_ibss,
	.set_wiphy_params = mwifiex_cfg80211_set_wiphy_params,
	.set_tx_power = mwifiex_cfg80211_set_tx_power,
	.set_bitrate_mask = mwifiex_cfg80211_set_bitrate_mask,
	.remain_on_channel = mwifiex_cfg80211_remain_on_channel,
	.cancel_remain_on_channel = mwifiex_cfg80211_cancel_remain_on_channel,
	.mgmt_tx = mwifiex_cfg80211_mgmt_tx,
	.set_power_mgmt = mwifiex_cfg80211_set_power_mgmt,
	.set_cqm_rssi_config = mwifiex_cfg80211_set_cqm_rssi_config,
	.mgmt_frame_register = mwifiex_cfg80211_mgmt_frame_register,
	.set_antenna = mwifiex_cfg80211_set_antenna,
};
