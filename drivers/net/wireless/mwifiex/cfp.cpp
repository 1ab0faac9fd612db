/*
 * Rates, rate sets, channel lookup and region codes. Rates are in units of
 * 500 kbit/s; in a rate set bit 0x80 marks a basic rate.
 */
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

#include <qarno/mwifiex/main.h>

const u16 mwifiex_data_rates[32] = { 2,  4,  11, 22,  0,   12,  18,  24,  36,  48,  72,  96,  108, 144, 13, 26,
				     39, 52, 78, 104, 117, 130, 12, 27, 54, 81, 108, 162, 216, 243, 270, 0 };

namespace {

/* Rows: 40 MHz long GI, 40 MHz short, 20 MHz long, 20 MHz short. */
constexpr u16 mcs_rate[4][16] = {
	{ 27, 54, 81, 108, 162, 216, 243, 270, 54, 108, 162, 216, 324, 432, 486, 540 },
	{ 30, 60, 90, 120, 180, 240, 270, 300, 60, 120, 180, 240, 360, 480, 540, 600 },
	{ 13, 26, 39, 52, 78, 104, 117, 130, 26, 52, 78, 104, 156, 208, 234, 260 },
	{ 14, 28, 43, 57, 86, 115, 130, 144, 28, 57, 86, 115, 173, 231, 260, 288 },
};

/* One and two streams; rows long/short GI for 160, 80, 40 and 20 MHz. */
constexpr u16 ac_mcs_rate_nss1[8][10] = {
	{ 117, 234, 351, 468, 702, 936, 1053, 1170, 1404, 1560 }, { 130, 260, 390, 520, 780, 1040, 1170, 1300, 1560, 1734 },
	{ 59, 117, 176, 234, 351, 468, 527, 585, 702, 780 },      { 65, 130, 195, 260, 390, 520, 585, 650, 780, 867 },
	{ 27, 54, 81, 108, 162, 216, 243, 270, 324, 360 },        { 30, 60, 90, 120, 180, 240, 270, 300, 360, 400 },
	{ 13, 26, 39, 52, 78, 104, 117, 130, 156, 0 },            { 15, 29, 44, 58, 87, 116, 130, 145, 174, 0 },
};
constexpr u16 ac_mcs_rate_nss2[8][10] = {
	{ 234, 468, 702, 936, 1404, 1872, 2106, 2340, 2808, 3120 },
	{ 260, 520, 780, 1040, 1560, 2080, 2340, 2600, 3120, 3467 },
	{ 117, 234, 351, 468, 702, 936, 1053, 1170, 1404, 1560 },
	{ 130, 260, 390, 520, 780, 1040, 1170, 1300, 1560, 1734 },
	{ 54, 108, 162, 216, 324, 432, 486, 540, 648, 720 },
	{ 60, 120, 180, 240, 360, 480, 540, 600, 720, 800 },
	{ 26, 52, 78, 104, 156, 208, 234, 260, 312, 0 },
	{ 29, 58, 87, 116, 174, 230, 260, 289, 347, 0 },
};

constexpr u8 supported_rates_b[] = { 0x02, 0x04, 0x0b, 0x16, 0 };
constexpr u8 supported_rates_g[] = { 0x0c, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6c, 0 };
constexpr u8 supported_rates_bg[] = { 0x02, 0x04, 0x0b, 0x0c, 0x12, 0x16, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6c, 0 };
constexpr u8 supported_rates_a[] = { 0x0c, 0x12, 0x18, 0x24, 0xb0, 0x48, 0x60, 0x6c, 0 };
constexpr u8 supported_rates_n[] = { 0x02, 0x04, 0 };
constexpr u8 adhoc_rates_b[] = { 0x82, 0x84, 0x8b, 0x96, 0 };
constexpr u8 adhoc_rates_g[] = { 0x8c, 0x12, 0x98, 0x24, 0xb0, 0x48, 0x60, 0x6c, 0 };
constexpr u8 adhoc_rates_bg[] = { 0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6c, 0 };
constexpr u8 adhoc_rates_a[] = { 0x8c, 0x12, 0x98, 0x24, 0xb0, 0x48, 0x60, 0x6c, 0 };

constexpr u16 region_code_index[] = { 0x10, 0x20, 0x30, 0x32, 0x40, 0x41, 0xff };

struct region_code_mapping {
	u8 code;
	char region[4];
};
constexpr region_code_mapping region_code_mapping_t[] = {
	{ 0x10, "US " }, { 0x20, "CA " }, { 0x30, "EU " }, { 0x31, "ES " },
	{ 0x32, "FR " }, { 0x40, "JP " }, { 0x41, "JP " }, { 0x50, "CN " },
};

struct band_rates {
	u8 band;
	const u8 *rates;
};
constexpr band_rates station_rates[] = {
	{ 0x01, supported_rates_b },  { 0x02, supported_rates_g },  { 0x0a, supported_rates_g },
	{ 0x2a, supported_rates_g },  { 0x03, supported_rates_bg }, { 0x05, supported_rates_bg },
	{ 0x07, supported_rates_bg }, { 0x0b, supported_rates_bg }, { 0x1f, supported_rates_bg },
	{ 0x2b, supported_rates_bg }, { 0x5f, supported_rates_bg }, { 0x7f, supported_rates_bg },
	{ 0x04, supported_rates_a },  { 0x06, supported_rates_a },  { 0x10, supported_rates_a },
	{ 0x14, supported_rates_a },  { 0x1e, supported_rates_a },  { 0x54, supported_rates_a },
	{ 0x5e, supported_rates_a },  { 0x08, supported_rates_n },  { 0x28, supported_rates_n },
};
constexpr band_rates adhoc_rates[] = {
	{ 0x01, adhoc_rates_b },  { 0x02, adhoc_rates_g }, { 0x0a, adhoc_rates_g },
	{ 0x03, adhoc_rates_bg }, { 0x0b, adhoc_rates_bg }, { 0x04, adhoc_rates_a }, { 0x14, adhoc_rates_a },
};

u32 copy_rates(u8 *dst, const u8 *src)
{
	u32 n = 0;
	while (src[n]) {
		dst[n] = src[n];
		n++;
	}
	return n;
}

} // namespace

const char *mwifiex_11d_code_2_region(u8 code)
{
	for (const auto &m : region_code_mapping_t)
		if (m.code == code)
			return m.region;
	return nullptr;
}

bool mwifiex_is_region_code_valid(u16 region_code)
{
	for (u16 c : region_code_index)
		if (c == region_code)
			return true;
	return false;
}

u32 mwifiex_index_to_acs_data_rate(mwifiex_private *, u8 index, u8 ht_info)
{
	u8 format = ht_info & 0x3, bw = (ht_info >> 2) & 0x3, gi = (ht_info >> 4) & 0x1;
	if (format == 2) {
		u8 mcs = index & 0xf;
		if (mcs > 9)
			mcs = 9;
		int row = 2 * (3 - bw) + gi;
		return (index >> 4) == 1 ? ac_mcs_rate_nss2[row][mcs] : ac_mcs_rate_nss1[row][mcs];
	}
	if (format == 1) {
		if (index == 32)
			return 12 + gi;
		if (index < 16 && bw <= 1)
			return mcs_rate[2 * (1 - bw) + gi][index];
		return 2;
	}
	return index < 32 ? mwifiex_data_rates[index] : 2;
}

u32 mwifiex_index_to_data_rate(mwifiex_private *priv, u8 index, u8 ht_info)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (adapter->is_hw_11ac_capable)
		return mwifiex_index_to_acs_data_rate(priv, index, ht_info);
	u8 mcs_num = adapter->hw_dev_mcs_support == 0x22 ? 16 : 8;
	if (ht_info & 0x1) {
		if (index == 32)
			return (ht_info & 0x4) ? 13 : 12;
		if (index < mcs_num) {
			bool bw40 = ht_info & 0x2, sgi = ht_info & 0x4;
			int row = bw40 ? (sgi ? 1 : 0) : (sgi ? 3 : 2);
			return mcs_rate[row][index];
		}
		return 2;
	}
	return index < 32 ? mwifiex_data_rates[index] : 2;
}

mwifiex_chan_freq_power *mwifiex_get_cfp(mwifiex_private *priv, u8 band, u16 channel, u32 freq)
{
	if (!channel && !freq)
		return nullptr;
	u8 radio = mwifiex_band_to_radio_type(band);
	::wiphy *wiphy = priv->adapter->wiphy;
	supported_band *sband = wiphy ? wiphy->bands[radio ? IEEE80211_BAND_5GHZ : IEEE80211_BAND_2GHZ] : nullptr;
	if (!sband) {
		printk(KERN_ERR "%s: cannot find cfp by band %d\n", "mwifiex_get_cfp", band);
		return nullptr;
	}
	ieee80211_channel *found = nullptr;
	for (int i = 0; i < sband->n_channels && !found; i++) {
		ieee80211_channel *ch = &sband->channels[i];
		if (ch->flags & IEEE80211_CHAN_DISABLED)
			continue;
		if (freq) {
			if (ch->center_freq == freq)
				found = ch;
		} else if (ch->hw_value == channel || channel == 255) {
			found = ch;
		}
	}
	if (!found) {
		printk(KERN_ERR "%s: cannot find cfp by band %d & channel=%d freq=%d\n", "mwifiex_get_cfp", band,
		       channel, freq);
		return nullptr;
	}
	priv->cfp.channel = found->hw_value;
	priv->cfp.freq = found->center_freq;
	priv->cfp.max_tx_power = u16(found->max_power);
	return &priv->cfp;
}

int mwifiex_is_rate_auto(mwifiex_private *priv)
{
	int n = 0;
	for (u16 w : priv->rate_bitmap)
		if (w)
			n++;
	return n > 1;
}

u32 mwifiex_get_supported_rates(mwifiex_private *priv, u8 *rates)
{
	mwifiex_adapter *adapter = priv->adapter;
	bool sta = priv->bss_mode == VO80211_IFTYPE_STATION;
	u8 band = sta ? adapter->config_bands : adapter->adhoc_start_band;
	const band_rates *t = sta ? station_rates : adhoc_rates;
	size_t n = sta ? ARRAY_SIZE(station_rates) : ARRAY_SIZE(adhoc_rates);
	for (size_t i = 0; i < n; i++)
		if (t[i].band == band)
			return copy_rates(rates, t[i].rates);
	return 0;
}

u32 mwifiex_get_active_data_rates(mwifiex_private *priv, u8 *rates)
{
	if (!priv->media_connected)
		return mwifiex_get_supported_rates(priv, rates);
	u32 n = 0;
	while (n < priv->curr_bss_params.num_of_rates && n < MWIFIEX_SUPPORTED_RATES &&
	       priv->curr_bss_params.data_rates[n]) {
		rates[n] = priv->curr_bss_params.data_rates[n];
		n++;
	}
	return n;
}
