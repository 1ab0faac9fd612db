/*
 * Stateless 802.11 helpers shared by the core and its drivers: channel
 * numbers and frequencies, header lengths, data-frame conversion between
 * 802.11 and Ethernet form, A-MSDU splitting, priorities, bit rates and
 * the mandatory-rate flags of a device's bands.
 */
#include "core.h"

#include <net/ieee80211_radiotap.h>
#include <qarno/errno.h>

const unsigned char rfc1042_header[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};
const unsigned char bridge_tunnel_header[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0xf8};

int ieee80211_channel_to_frequency(int chan, ieee80211_band band)
{
	if (chan <= 0)
		return 0;
	switch (band) {
	case IEEE80211_BAND_2GHZ:
		if (chan == 14)
			return 2484;
		if (chan < 14)
			return 2407 + chan * 5;
		break;
	case IEEE80211_BAND_5GHZ:
		if (chan >= 182 && chan <= 196)
			return 4000 + chan * 5;
		return 5000 + chan * 5;
	case IEEE80211_BAND_60GHZ:
		if (chan < 5)
			return 56160 + chan * 2160;
		break;
	default:
		break;
	}
	return 0;
}

int ieee80211_frequency_to_channel(int freq)
{
	if (freq == 2484)
		return 14;
	if (freq < 2484)
		return (freq - 2407) / 5;
	if (freq >= 4910 && freq <= 4980)
		return (freq - 4000) / 5;
	if (freq <= 45000)
		return (freq - 5000) / 5;
	if (freq >= 58320 && freq <= 64800)
		return (freq - 56160) / 2160;
	return 0;
}

ieee80211_channel *__ieee80211_get_channel(wiphy *wiphy, int freq)
{
	for (int b = 0; b < IEEE80211_NUM_BANDS; b++) {
		supported_band *sband = wiphy->bands[b];
		if (!sband)
			continue;
		for (int i = 0; i < sband->n_channels; i++)
			if (sband->channels[i].center_freq == freq)
				return &sband->channels[i];
	}
	return nullptr;
}
