/*
 * Wireless-extensions handlers of devices the configuration core drives:
 * each request becomes a driver operation, a change of the state the
 * interface keeps for wireless-extensions users (cached keys, default key
 * indexes, extra elements, connection parameters), or a call into the
 * connection, ad-hoc, scanning or channel code. All run under the routing
 * lock; those that change the connection take the device's lock, its
 * device-list lock, its scheduled-scan lock and the interface's lock, in
 * that order.
 */
#include "wext-compat.h"

#include "core.h"
#include <net/ieee80211.h>
#include <net/rfkill.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

namespace {

/* crypto_settings::wpa_versions */
constexpr u32 WPA_VERSION_1 = 0x1, WPA_VERSION_2 = 0x2;

cfg80211_rdev *rdev_of(wireless_dev *wdev) { return wiphy_to_dev(wdev->wiphy); }

bool is_station_or_adhoc(wireless_dev *wdev)
{
	return wdev->iftype == VO80211_IFTYPE_ADHOC || wdev->iftype == VO80211_IFTYPE_STATION;
}

// The three operations are required together because __cfg80211_set_encryption calls them without
// testing the pointers itself. set_default_mgmt_key is left out of the check, since that function
// tests for it when a management key arrives.
bool has_key_ops(cfg80211_rdev *rdev)
{
	return rdev->ops->add_key && rdev->ops->del_key && rdev->ops->set_default_key;
}

// The answer is "IEEE 802.11" plus one letter per capability found in the bands. A dual-band
// device with HT reads "IEEE 802.11abgn", which is 15 characters and a terminator, so one more
// letter would no longer fit in 16 bytes.
WEXT_HANDLER(cfg80211_wext_giwname)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (!wdev)
		return -EOPNOTSUPP;
	char *name = wrqu->name;
	strcpy(name, "IEEE 802.11");
	supported_band *a = wdev->wiphy->bands[IEEE80211_BAND_5GHZ];
	supported_band *bg = wdev->wiphy->bands[IEEE80211_BAND_2GHZ];
	bool is_b = false, is_g = false, is_ht = false;
	if (a && a->ht_cap.ht_supported)
		is_ht = true;
	if (bg) {
		for (int i = 0; i < bg->n_bitrates; i++) {
			// Bitrates count in units of 100 kbit/s: 10 is 1 Mbit/s, a rate of 802.11b, and 60 is
			// 6 Mbit/s, an OFDM rate, which in the 2.4 GHz band means 802.11g.
			if (bg->bitrates[i].bitrate == 10)
				is_b = true;
			else if (bg->bitrates[i].bitrate == 60)
				is_g = true;
		}
		is_ht |= bg->ht_cap.ht_supported;
	}
	if (a)
		strcat(name, "a");
	if (is_b)
		strcat(name, "b");
	if (is_g)
		strcat(name, "g");
	if (is_ht)
		strcat(name, "n");
	return 0;
}

// Access point modes can be read through giwmode but not set here: IW_MODE_MASTER reaches the
// default case and gets -EINVAL.
WEXT_HANDLER(cfg80211_wext_siwmode)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	u32 type;
	switch (wrqu->mode) {
	case IW_MODE_INFRA:
		type = VO80211_IFTYPE_STATION;
		break;
	case IW_MODE_ADHOC:
		type = VO80211_IFTYPE_ADHOC;
		break;
	case IW_MODE_REPEAT:
		type = VO80211_IFTYPE_WDS;
		break;
	case IW_MODE_MONITOR:
		type = VO80211_IFTYPE_MONITOR;
		break;
	default:
		return -EINVAL;
	}
	// A request for the mode already in use succeeds at once, so repeating it does not put a
	// working interface through cfg80211_change_iface.
	if (type == wdev->iftype)
		return 0;
	vif_params vifparams;
	memset(&vifparams, 0, sizeof(vifparams));
	guard<mutex_held> g(&rdev->mtx);
	return cfg80211_change_iface(rdev, dev, type, nullptr, &vifparams);
}

WEXT_HANDLER(cfg80211_wext_giwmode)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (!wdev)
		return -EOPNOTSUPP;
	switch (wdev->iftype) {
	case VO80211_IFTYPE_AP:
		wrqu->mode = IW_MODE_MASTER;
		break;
	case VO80211_IFTYPE_STATION:
		wrqu->mode = IW_MODE_INFRA;
		break;
	case VO80211_IFTYPE_ADHOC:
		wrqu->mode = IW_MODE_ADHOC;
		break;
	case VO80211_IFTYPE_MONITOR:
		wrqu->mode = IW_MODE_MONITOR;
		break;
	case VO80211_IFTYPE_WDS:
		wrqu->mode = IW_MODE_REPEAT;
		break;
	case VO80211_IFTYPE_AP_VLAN:
		wrqu->mode = IW_MODE_SECOND;
		break;
	// Types with no counterpart among the wireless-extensions modes, such as a mesh point, read as
	// automatic.
	default:
		wrqu->mode = IW_MODE_AUTO;
		break;
	}
	return 0;
}

WEXT_HANDLER(cfg80211_wext_giwrange)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (!wdev)
		return -EOPNOTSUPP;
	auto *range = reinterpret_cast<wext_range *>(extra);
	wrqu->data.length = sizeof(wext_range);
	// The record must be cleared before anything else: the code below builds enc_capa, the event
	// masks and scan_capa with |= and counts num_encoding_sizes up from zero.
	memset(range, 0, sizeof(wext_range));

	range->we_version_compiled = WIRELESS_EXT;
	range->we_version_source = WIRELESS_EXT_SOURCE;
	range->retry_capa = IW_RETRY_LIMIT;
	range->retry_flags = IW_RETRY_LIMIT;
	range->min_retry = 0;
	range->max_retry = 255;
	range->min_rts = 0;
	range->max_rts = 2347;
	range->min_frag = 256;
	range->max_frag = 2346;
	range->max_encoding_tokens = 4;

	range->max_qual.updated = IW_QUAL_NOISE_INVALID;
	switch (wdev->wiphy->signal_type) {
	case CFG80211_SIGNAL_TYPE_NONE:
		break;
	case CFG80211_SIGNAL_TYPE_MBM:
		// The level is an unsigned byte, so -110 dBm is stored as 146 and IW_QUAL_DBM tells the
		// reader to take it as a negative number. The quality maximum of 70 is the span from -110
		// to -40 dBm onto which cfg80211_wireless_stats maps a signal; change the two together.
		range->max_qual.level = (u8)-110;
		range->max_qual.qual = 70;
		range->max_qual.updated |= IW_QUAL_DBM | IW_QUAL_QUAL_UPDATED | IW_QUAL_LEVEL_UPDATED;
		break;
	case CFG80211_SIGNAL_TYPE_UNSPEC:
		range->max_qual.level = 100;
		range->max_qual.qual = 100;
		range->max_qual.updated |= IW_QUAL_QUAL_UPDATED | IW_QUAL_LEVEL_UPDATED;
		break;
	}
	range->avg_qual.qual = range->max_qual.qual / 2;
	range->avg_qual.level = range->max_qual.level / 2;
	range->avg_qual.noise = range->max_qual.noise / 2;
	range->avg_qual.updated = range->max_qual.updated;

	for (int i = 0; i < wdev->wiphy->n_cipher_suites; i++) {
		switch (wdev->wiphy->cipher_suites[i]) {
		case WLAN_CIPHER_SUITE_TKIP:
			range->enc_capa |= IW_ENC_CAPA_CIPHER_TKIP | IW_ENC_CAPA_WPA;
			break;
		case WLAN_CIPHER_SUITE_CCMP:
			range->enc_capa |= IW_ENC_CAPA_CIPHER_CCMP | IW_ENC_CAPA_WPA2;
			break;
		case WLAN_CIPHER_SUITE_WEP40:
			// The bound keeps the index inside encoding_size however many suites the driver lists.
			// The sizes are key lengths in bytes, 5 and 13, the same two that siwencode accepts.
			if (range->num_encoding_sizes < 8)
				range->encoding_size[range->num_encoding_sizes++] = 5;
			break;
		case WLAN_CIPHER_SUITE_WEP104:
			if (range->num_encoding_sizes < 8)
				range->encoding_size[range->num_encoding_sizes++] = 13;
			break;
		}
	}

	unsigned c = 0;
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
		supported_band *sband = wdev->wiphy->bands[band];
		if (!sband)
			continue;
		// The counter c runs on from one band to the next, so IW_MAX_FREQUENCIES limits all bands
		// together and channels beyond it are left out of the answer. Disabled channels use up no
		// slot.
		for (int i = 0; i < sband->n_channels && c < IW_MAX_FREQUENCIES; i++) {
			ieee80211_channel *chan = &sband->channels[i];
			if (chan->flags & IEEE80211_CHAN_DISABLED)
				continue;
			// Channel number and frequency are both given. Channel 6 becomes i = 6, m = 2437, e =
			// 6, that is 2437 times 10^6 Hz, a form cfg80211_wext_freq turns back into 2437.
			range->freq[c].i = (u8)ieee80211_frequency_to_channel(chan->center_freq);
			range->freq[c].m = chan->center_freq;
			range->freq[c].e = 6;
			c++;
		}
	}
	range->num_channels = (u16)c;
	range->num_frequency = (u8)c;

	range->event_capa[0] |= 0x06200050; /* the kernel's events, SIOCGIWAP and SIOCGIWSCAN */
	range->event_capa[1] |= 0x00000400;
	if (wdev->wiphy->max_scan_ssids > 0)
		range->scan_capa |= IW_SCAN_CAPA_ESSID;
	return 0;
}

/* ---- Keys ---- */

int set_encryption(cfg80211_rdev *rdev, net_device *dev, bool pairwise, const u8 *addr, bool remove, bool tx_key,
		   int idx, key_params *params)
{
	// Both locks are held over the whole change, because a new or removed key can make the
	// interface leave its ad-hoc network and join again. The caller must hold neither of them, as
	// the mutexes are not recursive.
	guard<mutex_held> g(&rdev->devlist_mtx);
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	return __cfg80211_set_encryption(rdev, dev, pairwise, addr, remove, tx_key, idx, params);
}

// One request serves three purposes: with no key data it selects the transmit key, with
// IW_ENCODE_DISABLED it removes a key, and otherwise it installs a WEP key whose cipher follows
// from its length.
WEXT_HANDLER(cfg80211_wext_siwencode)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	wext_point *erq = &wrqu->encoding;
	if (!is_station_or_adhoc(wdev) || !has_key_ops(rdev))
		return -EOPNOTSUPP;
	// Users count keys from 1 and the code from 0, so index 2 becomes idx 1. Index 0 means no key
	// was named: the default key is used, or key 0 when no default has been set (-1).
	int idx = erq->flags & IW_ENCODE_INDEX;
	if (idx == 0) {
		idx = wdev->wext.default_key;
		if (idx < 0)
			idx = 0;
	} else if (idx < 1 || idx > 4) {
		return -EINVAL;
	} else {
		idx--;
	}
	bool remove = erq->flags & IW_ENCODE_DISABLED;
	if (!remove && erq->length == 0) {
		/* Only a choice of the transmit key. */
		guard<mutex_held> w(&wdev->mtx);
		int err = 0;
		// Without a connection there is nothing to tell the driver and the index is just
		// remembered. When the driver refuses, the old default stays, so the stored index does not
		// run ahead of the device.
		if (wdev->current_bss)
			err = rdev->ops->set_default_key(wdev->wiphy, dev, (u8)idx, true, true);
		if (!err)
			wdev->wext.default_key = (s8)idx;
		return err;
	}
	key_params params;
	memset(&params, 0, sizeof(params));
	params.key = reinterpret_cast<const u8 *>(extra);
	params.key_len = erq->length;
	// A removal may carry any length, because the key bytes are not looked at on that path; cipher
	// then stays 0. For an installation, lengths other than 5 and 13 are refused.
	if (erq->length == 5)
		params.cipher = WLAN_CIPHER_SUITE_WEP40;
	else if (erq->length == 13)
		params.cipher = WLAN_CIPHER_SUITE_WEP104;
	else if (!remove)
		return -EINVAL;
	// WEP keys set this way belong to no peer, hence no address and pairwise false. The transmit
	// flag is true while no default key exists, so the first key installed also becomes the one
	// used for sending.
	return set_encryption(rdev, dev, false, nullptr, remove, wdev->wext.default_key == -1, idx, &params);
}

WEXT_HANDLER(cfg80211_wext_siwencodeext)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	wext_point *erq = &wrqu->encoding;
	auto *ext = reinterpret_cast<wext_encode_ext *>(extra);
	if (!is_station_or_adhoc(wdev) || !has_key_ops(rdev))
		return -EOPNOTSUPP;
	u32 cipher;
	bool remove = false;
	switch (ext->alg) {
	// No algorithm means removal. With cipher 0 the index is then read as that of a data key, not
	// of a management key.
	case IW_ENCODE_ALG_NONE:
		remove = true;
		cipher = 0;
		break;
	case IW_ENCODE_ALG_WEP:
		if (ext->key_len == 5)
			cipher = WLAN_CIPHER_SUITE_WEP40;
		else if (ext->key_len == 13)
			cipher = WLAN_CIPHER_SUITE_WEP104;
		else
			return -EINVAL;
		break;
	case IW_ENCODE_ALG_TKIP:
		cipher = WLAN_CIPHER_SUITE_TKIP;
		break;
	case IW_ENCODE_ALG_CCMP:
		cipher = WLAN_CIPHER_SUITE_CCMP;
		break;
	case IW_ENCODE_ALG_AES_CMAC:
		cipher = WLAN_CIPHER_SUITE_AES_CMAC;
		break;
	default:
		return -EOPNOTSUPP;
	}
	if (erq->flags & IW_ENCODE_DISABLED)
		remove = true;

	int idx = erq->flags & IW_ENCODE_INDEX;
	if (cipher == WLAN_CIPHER_SUITE_AES_CMAC) {
		/* Counted from 1 as data keys are: 5 and 6 are the management keys 4 and 5. */
		if (idx < 5 || idx > 6) {
			// An index outside 5 and 6 stands for the current default management key. With none
			// set there is no key to act on, so the request fails.
			idx = wdev->wext.default_mgmt_key;
			if (idx < 0)
				return -EINVAL;
		} else {
			idx--;
		}
	} else {
		// Without a usable index the default data key is meant. Unlike in siwencode, a missing
		// default is an error here and does not turn into key 0.
		if (idx < 1 || idx > 4) {
			idx = wdev->wext.default_key;
			if (idx < 0)
				return -EINVAL;
		} else {
			idx--;
		}
	}

	const u8 *addr = reinterpret_cast<const u8 *>(ext->addr.sa_data);
	static const u8 bcast[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	// The broadcast address stands for no particular peer and becomes null, which lets
	// __cfg80211_set_encryption cache the key and make it a default. That function refuses a
	// pairwise key without an address, so such a request must also carry IW_ENCODE_EXT_GROUP_KEY.
	if (ether_addr_equal(addr, bcast))
		addr = nullptr;

	key_params params;
	memset(&params, 0, sizeof(params));
	// Key and sequence point into the request's buffer and are valid during this call only;
	// __cfg80211_set_encryption copies the key bytes when it caches them.
	params.key = ext->key;
	params.key_len = ext->key_len;
	params.cipher = cipher;
	// The receive sequence counter is passed on when the user marks it valid; otherwise seq stays
	// null and seq_len 0 from the memset. The counter is 6 bytes long.
	if (ext->ext_flags & IW_ENCODE_EXT_RX_SEQ_VALID) {
		params.seq = ext->rx_seq;
		params.seq_len = 6;
	}
	return set_encryption(rdev, dev, !(ext->ext_flags & IW_ENCODE_EXT_GROUP_KEY), addr, remove,
			      ext->ext_flags & IW_ENCODE_EXT_SET_TX_KEY, idx, &params);
}

// The answer comes from the cached keys and not from the driver, so it is the same whether or not
// the interface is connected. A cipher of 0 marks an empty slot, which is how a removal leaves it.
WEXT_HANDLER(cfg80211_wext_giwencode)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	wext_point *erq = &wrqu->encoding;
	if (!is_station_or_adhoc(wdev))
		return -EOPNOTSUPP;
	int idx = erq->flags & IW_ENCODE_INDEX;
	if (idx == 0) {
		idx = wdev->wext.default_key;
		if (idx < 0)
			idx = 0;
	} else if (idx < 1 || idx > 4) {
		return -EINVAL;
	} else {
		idx--;
	}
	erq->flags = (u16)(idx + 1);
	if (!wdev->wext.keys || !wdev->wext.keys->params[idx].cipher) {
		erq->flags |= IW_ENCODE_DISABLED;
		erq->length = 0;
		return 0;
	}
	// On entry the length is the room the user offers, on return the number of bytes copied. With
	// room for 32 and a 13-byte key, 13 bytes are copied; with room for 5, the key is cut to 5.
	erq->length = (u16)min_t<int>(erq->length, wdev->wext.keys->params[idx].key_len);
	memcpy(extra, wdev->wext.keys->params[idx].key, erq->length);
	erq->flags |= IW_ENCODE_ENABLED;
	return 0;
}

/* ---- Frequencies ---- */

WEXT_HANDLER(cfg80211_wext_siwfreq)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	switch (wdev->iftype) {
	case VO80211_IFTYPE_STATION:
		return cfg80211_mgd_wext_siwfreq(dev, info, wrqu, extra);
	case VO80211_IFTYPE_ADHOC:
		return cfg80211_ibss_wext_siwfreq(dev, info, wrqu, extra);
	case VO80211_IFTYPE_MONITOR:
	case VO80211_IFTYPE_MESH_POINT: {
		int freq = cfg80211_wext_freq(wdev->wiphy, &wrqu->freq);
		if (freq < 0)
			return freq;
		// A frequency of 0 asks for an automatic choice. Monitor and mesh interfaces need a
		// definite channel here, so it is refused for them.
		if (freq == 0)
			return -EINVAL;
		ieee80211_channel *chan = ieee80211_get_channel(wdev->wiphy, freq);
		if (!chan)
			return -EINVAL;
		chan_def chandef;
		cfg80211_chandef_create(&chandef, chan, VO80211_CHAN_NO_HT);
		// The device-list lock covers both cases. The interface's lock is added for a mesh point
		// alone, and after the other, which keeps the locking order used by set_encryption.
		guard<mutex_held> g(&rdev->devlist_mtx);
		if (wdev->iftype == VO80211_IFTYPE_MONITOR)
			return cfg80211_set_monitor_channel(rdev, &chandef);
		guard<mutex_held> w(&wdev->mtx);
		return cfg80211_set_mesh_channel(rdev, wdev, &chandef);
	}
	default:
		return -EOPNOTSUPP;
	}
}

WEXT_HANDLER(cfg80211_wext_giwfreq)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	switch (wdev->iftype) {
	case VO80211_IFTYPE_STATION:
		return cfg80211_mgd_wext_giwfreq(dev, info, wrqu, extra);
	case VO80211_IFTYPE_ADHOC:
		return cfg80211_ibss_wext_giwfreq(dev, info, wrqu, extra);
	case VO80211_IFTYPE_MONITOR: {
		if (!rdev->ops->get_channel)
			return -EINVAL;
		chan_def chandef;
		// The definition is cleared first so that a driver which reports success without naming a
		// channel is caught by the null test below.
		memset(&chandef, 0, sizeof(chandef));
		if (int err = rdev->ops->get_channel(wdev->wiphy, wdev, &chandef))
			return err;
		if (!chandef.chan)
			return -EINVAL;
		wrqu->freq.m = chandef.chan->center_freq;
		wrqu->freq.e = 6;
		return 0;
	}
	default:
		return -EINVAL;
	}
}

/* ---- Device parameters ---- */

int set_wiphy_params(cfg80211_rdev *rdev, u32 changed)
{
	// The driver is handed a mask of what changed and not the values, which it reads from the
	// wiphy. Callers must therefore store the new values first and put the old ones back when this
	// fails.
	return rdev->ops->set_wiphy_params ? rdev->ops->set_wiphy_params(&rdev->wiphy, changed) : -EOPNOTSUPP;
}

/* A threshold of at least min (off when disabled or not fixed), rounded down to a multiple of align. */
int set_threshold(wireless_dev *wdev, u32 *threshold, const wext_param *p, s32 min, u32 align, u32 changed)
{
	// The old value is kept for the case that the driver refuses. A value below min is rejected
	// before the threshold is touched or the driver called.
	u32 old = *threshold;
	// Off is stored as all ones. Otherwise the mask clears the low bits, which needs align to be a
	// power of two: with align 2, 1001 becomes 1000, and with align 1 the value stays as it is.
	if (p->disabled || !p->fixed)
		*threshold = (u32)-1;
	else if (p->value < min)
		return -EINVAL;
	else
		*threshold = (u32)p->value & ~(align - 1);
	int err = set_wiphy_params(rdev_of(wdev), changed);
	if (err)
		*threshold = old;
	return err;
}

// The reverse of set_threshold: all ones turns into -1 as a signed number, which is what marks the
// threshold as disabled.
void get_threshold(u32 threshold, wext_param *p)
{
	p->value = (s32)threshold;
	p->disabled = p->value == -1;
	p->fixed = 1;
}

WEXT_HANDLER(cfg80211_wext_siwrts)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	return set_threshold(wdev, &wdev->wiphy->rts_threshold, &wrqu->rts, 0, 1, WIPHY_PARAM_RTS_THRESHOLD);
}

WEXT_HANDLER(cfg80211_wext_giwrts)
{
	get_threshold(dev->ieee80211_ptr->wiphy->rts_threshold, &wrqu->rts);
	return 0;
}

WEXT_HANDLER(cfg80211_wext_siwfrag)
{
	/* Fragments are of even length. */
	wireless_dev *wdev = dev->ieee80211_ptr;
	return set_threshold(wdev, &wdev->wiphy->frag_threshold, &wrqu->frag, 256, 2, WIPHY_PARAM_FRAG_THRESHOLD);
}

WEXT_HANDLER(cfg80211_wext_giwfrag)
{
	get_threshold(dev->ieee80211_ptr->wiphy->frag_threshold, &wrqu->frag);
	return 0;
}

// A request may name the long limit, the short one, or neither, in which case the value applies to
// both: 7 without either flag sets both limits to 7 and reports both as changed.
WEXT_HANDLER(cfg80211_wext_siwretry)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	wext_param *retry = &wrqu->retry;
	if (retry->disabled || (retry->flags & IW_RETRY_TYPE) != IW_RETRY_LIMIT)
		return -EINVAL;
	u8 olong = wdev->wiphy->retry_long, oshort = wdev->wiphy->retry_short;
	u32 changed = 0;
	if (retry->flags & IW_RETRY_LONG) {
		wdev->wiphy->retry_long = (u8)retry->value;
		changed |= WIPHY_PARAM_RETRY_LONG;
	} else {
		wdev->wiphy->retry_short = (u8)retry->value;
		changed |= WIPHY_PARAM_RETRY_SHORT;
		if (!(retry->flags & IW_RETRY_SHORT)) {
			wdev->wiphy->retry_long = (u8)retry->value;
			changed |= WIPHY_PARAM_RETRY_LONG;
		}
	}
	int err = set_wiphy_params(rdev, changed);
	// Both limits go back whichever one was changed; restoring an untouched one writes the value
	// it already has.
	if (err) {
		wdev->wiphy->retry_short = oshort;
		wdev->wiphy->retry_long = olong;
	}
	return err;
}

WEXT_HANDLER(cfg80211_wext_giwretry)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	wext_param *retry = &wrqu->retry;
	retry->disabled = 0;
	// The short limit is the answer to a plain question. When the long one differs, IW_RETRY_LONG
	// is set in the reply as a hint, and the user can ask again with that flag alone to reach the
	// branch below.
	if (retry->flags == 0 || (retry->flags & IW_RETRY_SHORT)) {
		retry->flags |= IW_RETRY_LIMIT;
		retry->value = wdev->wiphy->retry_short;
		if (wdev->wiphy->retry_long != wdev->wiphy->retry_short)
			retry->flags |= IW_RETRY_LONG;
		return 0;
	}
	if (retry->flags & IW_RETRY_LONG) {
		retry->flags = IW_RETRY_LIMIT | IW_RETRY_LONG;
		retry->value = wdev->wiphy->retry_long;
	}
	return 0;
}

WEXT_HANDLER(cfg80211_wext_siwtxpower)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	wext_param *txp = &wrqu->txpower;
	if ((txp->flags & IW_TXPOW_TYPE) != IW_TXPOW_DBM || (txp->flags & IW_TXPOW_RANGE))
		return -EINVAL;
	if (!rdev->ops->set_tx_power)
		return -EOPNOTSUPP;
	if (txp->disabled) {
		/* Off is the RF-kill switch's business. */
		rfkill_set_sw_state(rdev->rfkill, true);
		// The work is queued and not waited for, so the request may return before it has run. No
		// power level is passed to the driver on this path.
		schedule_work(&rdev->rfkill_sync);
		return 0;
	}
	rfkill_set_sw_state(rdev->rfkill, false);
	u32 type;
	int dbm = 0;
	// A fixed value is an exact level and must not be negative. Without the fixed flag, a negative
	// value leaves the choice to the device, and any other is an upper limit.
	if (txp->fixed) {
		if (txp->value < 0)
			return -EINVAL;
		type = VO80211_TX_POWER_FIXED;
		dbm = txp->value;
	} else if (txp->value < 0) {
		type = VO80211_TX_POWER_AUTOMATIC;
	} else {
		type = VO80211_TX_POWER_LIMITED;
		dbm = txp->value;
	}
	// The driver takes hundredths of a dBm: 20 dBm is passed as 2000. For the automatic setting
	// dbm is still 0 and the type carries the meaning.
	return rdev->ops->set_tx_power(wdev->wiphy, wdev, type, dbm * 100);
}

WEXT_HANDLER(cfg80211_wext_giwtxpower)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	wext_param *txp = &wrqu->txpower;
	if ((txp->flags & IW_TXPOW_TYPE) != IW_TXPOW_DBM || (txp->flags & IW_TXPOW_RANGE))
		return -EINVAL;
	if (!rdev->ops->get_tx_power)
		return -EOPNOTSUPP;
	int val;
	if (int err = rdev->ops->get_tx_power(wdev->wiphy, wdev, &val))
		return err;
	txp->fixed = 1;
	txp->disabled = rfkill_blocked(rdev->rfkill);
	txp->value = val;
	txp->flags = IW_TXPOW_DBM;
	return 0;
}

WEXT_HANDLER(cfg80211_wext_siwpower)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	wext_param *wrq = &wrqu->power;
	if (wdev->iftype != VO80211_IFTYPE_STATION)
		return -EINVAL;
	if (!rdev->ops->set_power_mgmt)
		return -EOPNOTSUPP;
	// The new settings are worked out in local copies and stored once the driver has accepted
	// them, so a refused request changes neither what giwpower reports nor the timeout that later
	// requests inherit.
	bool ps = wdev->ps;
	int timeout = wdev->ps_timeout;
	if (wrq->disabled) {
		ps = false;
	} else {
		switch (wrq->flags & IW_POWER_MODE) {
		case IW_POWER_ON:
		case IW_POWER_ALL_R:
		case IW_POWER_MODE: /* "any" */
			break;
		default:
			return -EINVAL;
		}
		// Power-saving periods and the other modifiers are refused instead of being silently
		// dropped; a timeout is the one extra accepted.
		if (wrq->flags & ~(IW_POWER_MODE | IW_POWER_TIMEOUT))
			return -EINVAL;
		// The user gives microseconds and the interface keeps milliseconds: 100000 becomes 100.
		// Without the flag the previous timeout stays in force.
		if (wrq->flags & IW_POWER_TIMEOUT)
			timeout = wrq->value / 1000;
		ps = true;
	}
	int err = rdev->ops->set_power_mgmt(wdev->wiphy, dev, ps, timeout);
	if (err)
		return err;
	wdev->ps = ps;
	wdev->ps_timeout = timeout;
	return 0;
}

WEXT_HANDLER(cfg80211_wext_giwpower)
{
	wrqu->power.disabled = !dev->ieee80211_ptr->ps;
	return 0;
}

// The requested rate becomes a bit mask for each band, with bit i standing for entry i of that
// band's rate table. A negative value selects every rate, a fixed one a single rate per band, and
// any other all rates up to it.
WEXT_HANDLER(cfg80211_wext_siwrate)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	wext_param *rate = &wrqu->bitrate;
	if (!rdev->ops->set_bitrate_mask)
		return -EOPNOTSUPP;
	bitrate_mask mask;
	memset(&mask, 0, sizeof(mask));
	bool all = rate->value < 0;
	// Bit/s are brought to the table's units of 100 kbit/s: 54000000 becomes 540. Division drops
	// the remainder, so 5500000 gives 55 exactly, while 5590000 also gives 55.
	u32 want = all ? 0 : (u32)rate->value / 100000;
	bool fixed = !all && rate->fixed;
	bool match = false;
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
		supported_band *sband = wdev->wiphy->bands[band];
		if (!sband)
			continue;
		// The legacy mask has a bit for each of 32 rates; going further would shift by more than
		// the width of the type.
		for (int i = 0; i < sband->n_bitrates && i < 32; i++) {
			u32 r = sband->bitrates[i].bitrate;
			if (fixed ? r == want : (all || r <= want)) {
				mask.control[band].legacy |= 1u << i;
				match = true;
				if (fixed)
					break;
			}
		}
	}
	// A fixed rate that no band offers, such as 7 Mbit/s, or a limit below the slowest rate
	// selects nothing. The driver is not called with an empty mask.
	if (!match)
		return -EINVAL;
	return rdev->ops->set_bitrate_mask(wdev->wiphy, dev, nullptr, &mask);
}

/* The BSSID of the current BSS into bssid: false when not connected. */
bool current_bssid(wireless_dev *wdev, u8 *bssid)
{
	// The address is copied under the interface's lock because the BSS entry may change once the
	// lock is released. Callers can then ask the driver about the station without holding the
	// lock.
	guard<mutex_held> w(&wdev->mtx);
	if (!wdev->current_bss)
		return false;
	memcpy(bssid, wdev->current_bss->pub.bssid, ETH_ALEN);
	return true;
}

WEXT_HANDLER(cfg80211_wext_giwrate)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	if (wdev->iftype != VO80211_IFTYPE_STATION || !rdev->ops->get_station)
		return -EOPNOTSUPP;
	u8 addr[ETH_ALEN];
	if (!current_bssid(wdev, addr))
		return -EOPNOTSUPP;
	station_info sinfo;
	memset(&sinfo, 0, sizeof(sinfo));
	if (int err = rdev->ops->get_station(wdev->wiphy, dev, addr, &sinfo))
		return err;
	// A driver can succeed without knowing the transmit rate, so the filled mask decides whether
	// txrate means anything.
	if (!(sinfo.filled & STATION_INFO_TX_BITRATE))
		return -EOPNOTSUPP;
	/* The request holds signed 32 bits of bit/s: a faster rate reads as the most it holds. */
	u64 bps = u64(cfg80211_calculate_bitrate(&sinfo.txrate)) * 100000;
	wrqu->bitrate.value = bps > 0x7fffffff ? 0x7fffffff : s32(bps);
	return 0;
}

/* One record for every device: the wireless extensions read it at once. */
wext_stats wstats;

// Null tells the caller that there are no statistics, which covers a wrong interface type, no
// connection and a driver error alike. The pointer returned is to the shared record, so its
// contents last until the next call that fills it.
wext_stats *cfg80211_wireless_stats(net_device *dev)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (!wdev || wdev->iftype != VO80211_IFTYPE_STATION)
		return nullptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	if (!rdev->ops->get_station)
		return nullptr;
	u8 bssid[ETH_ALEN];
	if (!current_bssid(wdev, bssid))
		return nullptr;
	station_info sinfo;
	memset(&sinfo, 0, sizeof(sinfo));
	if (rdev->ops->get_station(wdev->wiphy, dev, bssid, &sinfo))
		return nullptr;

	memset(&wstats, 0, sizeof(wstats));
	switch (wdev->wiphy->signal_type) {
	case CFG80211_SIGNAL_TYPE_MBM:
		if (sinfo.filled & STATION_INFO_SIGNAL) {
			int sig = sinfo.signal;
			wstats.qual.updated = IW_QUAL_LEVEL_UPDATED | IW_QUAL_QUAL_UPDATED | IW_QUAL_DBM;
			wstats.qual.level = (u8)sig;
			// The level keeps the signal as reported; for the quality it is limited to -110 to -40
			// dBm and shifted to start at 0. A signal of -60 gives 50, -30 gives 70 and -120 gives
			// 0.
			sig = sig < -110 ? -110 : sig > -40 ? -40 : sig;
			wstats.qual.qual = (u8)(sig + 110);
			break;
		}
		// Reached when the driver gave no signal. The same test fails again in the next case, and
		// the default marks level and quality as invalid.
		[[fallthrough]];
	case CFG80211_SIGNAL_TYPE_UNSPEC:
		if (sinfo.filled & STATION_INFO_SIGNAL) {
			wstats.qual.updated = IW_QUAL_LEVEL_UPDATED | IW_QUAL_QUAL_UPDATED;
			wstats.qual.level = (u8)sinfo.signal;
			wstats.qual.qual = (u8)sinfo.signal;
			break;
		}
		[[fallthrough]];
	default:
		wstats.qual.updated = IW_QUAL_LEVEL_INVALID | IW_QUAL_QUAL_INVALID;
	}
	wstats.qual.updated |= IW_QUAL_NOISE_INVALID;
	if (sinfo.filled & STATION_INFO_RX_DROP_MISC)
		wstats.discard.misc = sinfo.rx_dropped_misc;
	if (sinfo.filled & STATION_INFO_TX_FAILED)
		wstats.discard.retries = sinfo.tx_failed;
	return &wstats;
}

/* ---- Access point, ESSID ---- */

WEXT_HANDLER(cfg80211_wext_siwap)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	switch (wdev->iftype) {
	case VO80211_IFTYPE_ADHOC:
		return cfg80211_ibss_wext_siwap(dev, info, wrqu, extra);
	case VO80211_IFTYPE_STATION:
		return cfg80211_mgd_wext_siwap(dev, info, wrqu, extra);
	case VO80211_IFTYPE_WDS: {
		const u8 *addr = reinterpret_cast<const u8 *>(wrqu->ap_addr.sa_data);
		if (wrqu->ap_addr.sa_family != ARPHRD_ETHER)
			return -EINVAL;
		// The peer of a WDS link can be changed only while the interface is down.
		if (netif_running(dev))
			return -EBUSY;
		if (!rdev->ops->set_wds_peer)
			return -EOPNOTSUPP;
		if (int err = rdev->ops->set_wds_peer(wdev->wiphy, dev, addr))
			return err;
		// Remembered after the driver has accepted it, since giwap answers from this copy without
		// asking the driver.
		memcpy(wdev->wext.bssid, addr, ETH_ALEN);
		return 0;
	}
	default:
		return -EOPNOTSUPP;
	}
}

WEXT_HANDLER(cfg80211_wext_giwap)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	switch (wdev->iftype) {
	case VO80211_IFTYPE_ADHOC:
		return cfg80211_ibss_wext_giwap(dev, info, wrqu, extra);
	case VO80211_IFTYPE_STATION:
		return cfg80211_mgd_wext_giwap(dev, info, wrqu, extra);
	case VO80211_IFTYPE_WDS:
		wrqu->ap_addr.sa_family = ARPHRD_ETHER;
		memcpy(wrqu->ap_addr.sa_data, wdev->wext.bssid, ETH_ALEN);
		return 0;
	default:
		return -EOPNOTSUPP;
	}
}

WEXT_HANDLER(cfg80211_wext_siwessid)
{
	switch (dev->ieee80211_ptr->iftype) {
	case VO80211_IFTYPE_ADHOC:
		return cfg80211_ibss_wext_siwessid(dev, info, wrqu, extra);
	case VO80211_IFTYPE_STATION:
		return cfg80211_mgd_wext_siwessid(dev, info, wrqu, extra);
	default:
		return -EOPNOTSUPP;
	}
}

WEXT_HANDLER(cfg80211_wext_giwessid)
{
	wrqu->essid.flags = 0;
	wrqu->essid.length = 0;
	switch (dev->ieee80211_ptr->iftype) {
	case VO80211_IFTYPE_ADHOC:
		return cfg80211_ibss_wext_giwessid(dev, info, wrqu, extra);
	case VO80211_IFTYPE_STATION:
		return cfg80211_mgd_wext_giwessid(dev, info, wrqu, extra);
	default:
		return -EOPNOTSUPP;
	}
}

/* ---- Connection settings ---- */

WEXT_HANDLER(cfg80211_wext_siwgenie)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	if (wdev->iftype != VO80211_IFTYPE_STATION)
		return -EOPNOTSUPP;
	const u8 *ie = reinterpret_cast<const u8 *>(extra);
	size_t ie_len = wrqu->data.length;
	guard<mutex_held> w(&wdev->mtx);
	// Setting the same elements again must not disturb a running connection, so it ends here. The
	// length is tested before memcmp, as with no elements the stored pointer is null.
	if (wdev->wext.ie_len == ie_len && (!ie_len || !memcmp(wdev->wext.ie, ie, ie_len)))
		return 0;
	// The copy is made before the old buffer is freed, so running out of memory leaves the
	// previous elements in place. The interface owns the buffer in wext.ie, and a length of 0
	// stores null.
	u8 *copy = nullptr;
	if (ie_len) {
		copy = static_cast<u8 *>(kmalloc(ie_len, GFP_KERNEL));
		if (!copy)
			return -ENOMEM;
		memcpy(copy, ie, ie_len);
	}
	kfree(wdev->wext.ie);
	wdev->wext.ie = copy;
	wdev->wext.ie_len = ie_len;
	/* The next connection carries them. */
	if (wdev->sme_state != CFG80211_SME_IDLE)
		return __cfg80211_disconnect(rdev, dev, WLAN_REASON_DEAUTH_LEAVING, false);
	return 0;
}

WEXT_HANDLER(cfg80211_wext_siwmlme)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (!wdev)
		return -EOPNOTSUPP;
	auto *mlme = reinterpret_cast<const wext_mlme *>(extra);
	if (wdev->iftype != VO80211_IFTYPE_STATION || mlme->addr.sa_family != ARPHRD_ETHER)
		return -EINVAL;
	switch (mlme->cmd) {
	// Both commands end the connection in the same way, and the user's reason code is passed
	// along.
	case IW_MLME_DEAUTH:
	case IW_MLME_DISASSOC:
		return cfg80211_disconnect(rdev_of(wdev), dev, mlme->reason_code, true);
	default:
		return -EOPNOTSUPP;
	}
}

// The whole mask is checked before anything is stored, and disabling cannot be combined with a
// version. Versions add up over requests: WPA followed by WPA2 leaves both set, until a request
// with the disabled bit clears them.
int set_wpa_version(wireless_dev *wdev, u32 wpa_versions)
{
	if (wpa_versions & ~(IW_AUTH_WPA_VERSION_WPA | IW_AUTH_WPA_VERSION_WPA2 | IW_AUTH_WPA_VERSION_DISABLED))
		return -EINVAL;
	if ((wpa_versions & IW_AUTH_WPA_VERSION_DISABLED) &&
	    (wpa_versions & (IW_AUTH_WPA_VERSION_WPA | IW_AUTH_WPA_VERSION_WPA2)))
		return -EINVAL;
	if (wpa_versions & IW_AUTH_WPA_VERSION_DISABLED)
		wdev->wext.connect.crypto.wpa_versions &= ~(WPA_VERSION_1 | WPA_VERSION_2);
	if (wpa_versions & IW_AUTH_WPA_VERSION_WPA)
		wdev->wext.connect.crypto.wpa_versions |= WPA_VERSION_1;
	if (wpa_versions & IW_AUTH_WPA_VERSION_WPA2)
		wdev->wext.connect.crypto.wpa_versions |= WPA_VERSION_2;
	return 0;
}

/* The ciphers in the order they are listed, or chosen. */
constexpr struct {
	// Pairs the bit a user sets with the suite stored for the connection. set_cipher_group takes
	// the first match in this order, so moving an entry changes which cipher wins.
	u32 bit, suite;
} cipher_order[] = {
	{ IW_AUTH_CIPHER_WEP40, WLAN_CIPHER_SUITE_WEP40 }, { IW_AUTH_CIPHER_WEP104, WLAN_CIPHER_SUITE_WEP104 },
	{ IW_AUTH_CIPHER_TKIP, WLAN_CIPHER_SUITE_TKIP },   { IW_AUTH_CIPHER_CCMP, WLAN_CIPHER_SUITE_CCMP },
	{ IW_AUTH_CIPHER_AES_CMAC, WLAN_CIPHER_SUITE_AES_CMAC },
};
// set_cipher_pairwise can write one entry per row of the table without checking a bound, so the
// table must not outgrow the array it fills.
static_assert(sizeof(cipher_order) / sizeof(cipher_order[0]) <= VO80211_MAX_NR_CIPHER_SUITES);

// There is one group cipher, so the first match is taken: a mask with both TKIP and CCMP selects
// TKIP. The bit for no cipher counts only when no listed cipher is set, and an empty mask is
// refused.
int set_cipher_group(wireless_dev *wdev, u32 cipher)
{
	for (auto &c : cipher_order) {
		if (cipher & c.bit) {
			wdev->wext.connect.crypto.cipher_group = c.suite;
			return 0;
		}
	}
	if (cipher & IW_AUTH_CIPHER_NONE) {
		wdev->wext.connect.crypto.cipher_group = 0;
		return 0;
	}
	return -EINVAL;
}

// Each listed cipher whose bit is set is stored, so TKIP and CCMP together give two entries in
// that order. Unknown bits are ignored, and a mask without a match leaves an empty list, which is
// why there is no error to return.
void set_cipher_pairwise(wireless_dev *wdev, u32 cipher)
{
	int n = 0;
	for (auto &c : cipher_order)
		if (cipher & c.bit)
			wdev->wext.connect.crypto.ciphers_pairwise[n++] = c.suite;
	wdev->wext.connect.crypto.n_ciphers_pairwise = n;
}

// Unknown bits are refused before the list is touched. An empty mask is valid and leaves no
// suites.
int set_key_mgt(wireless_dev *wdev, u32 key_mgt)
{
	if (key_mgt & ~(IW_AUTH_KEY_MGMT_802_1X | IW_AUTH_KEY_MGMT_PSK))
		return -EINVAL;
	int n = 0;
	if (key_mgt & IW_AUTH_KEY_MGMT_802_1X)
		wdev->wext.connect.crypto.akm_suites[n++] = WLAN_AKM_SUITE_8021X;
	if (key_mgt & IW_AUTH_KEY_MGMT_PSK)
		wdev->wext.connect.crypto.akm_suites[n++] = WLAN_AKM_SUITE_PSK;
	wdev->wext.connect.crypto.n_akm_suites = n;
	return 0;
}

// A single algorithm maps to its own type. A combination, such as open system with shared key, has
// no type of its own and becomes automatic; an empty mask is an error.
int set_auth_type(wireless_dev *wdev, u32 auth_type)
{
	constexpr u32 all = IW_AUTH_ALG_OPEN_SYSTEM | IW_AUTH_ALG_SHARED_KEY | IW_AUTH_ALG_LEAP;
	if (!auth_type || (auth_type & ~all))
		return -EINVAL;
	if (auth_type == IW_AUTH_ALG_OPEN_SYSTEM)
		wdev->wext.connect.auth_type = VO80211_AUTHTYPE_OPEN_SYSTEM;
	else if (auth_type == IW_AUTH_ALG_SHARED_KEY)
		wdev->wext.connect.auth_type = VO80211_AUTHTYPE_SHARED_KEY;
	else if (auth_type == IW_AUTH_ALG_LEAP)
		wdev->wext.connect.auth_type = VO80211_AUTHTYPE_NETWORK_EAP;
	else
		wdev->wext.connect.auth_type = VO80211_AUTHTYPE_AUTOMATIC;
	return 0;
}

// Each request sets one connection parameter, named by the index in the flags. The values are only
// stored; nothing here contacts the driver or alters a connection that is already up.
WEXT_HANDLER(cfg80211_wext_siwauth)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	wext_param *data = &wrqu->param;
	if (wdev->iftype != VO80211_IFTYPE_STATION)
		return -EOPNOTSUPP;
	u32 value = (u32)data->value;
	switch (data->flags & IW_AUTH_INDEX) {
	case IW_AUTH_PRIVACY_INVOKED:
		wdev->wext.connect.privacy = value != 0;
		return 0;
	case IW_AUTH_WPA_VERSION:
		return set_wpa_version(wdev, value);
	case IW_AUTH_CIPHER_GROUP:
		return set_cipher_group(wdev, value);
	case IW_AUTH_KEY_MGMT:
		return set_key_mgt(wdev, value);
	case IW_AUTH_CIPHER_PAIRWISE:
		set_cipher_pairwise(wdev, value);
		return 0;
	case IW_AUTH_80211_AUTH_ALG:
		return set_auth_type(wdev, value);
	// These are accepted so that users who set them as a matter of course do not fail, but nothing
	// is recorded for them.
	case IW_AUTH_WPA_ENABLED:
	case IW_AUTH_RX_UNENCRYPTED_EAPOL:
	case IW_AUTH_DROP_UNENCRYPTED:
	case IW_AUTH_MFP:
		return 0;
	default:
		return -EOPNOTSUPP;
	}
}

WEXT_HANDLER(cfg80211_wext_giwauth) { return -EOPNOTSUPP; }

WEXT_HANDLER(cfg80211_wext_siwpmksa)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = rdev_of(wdev);
	auto *data = reinterpret_cast<const wext_pmksa *>(extra);
	if (wdev->iftype != VO80211_IFTYPE_STATION)
		return -EINVAL;
	// The entry borrows the address and identifier from the request's buffer, so both are valid
	// only until this call returns. Flushing needs neither, and each of the three operations is
	// optional in a driver.
	pmksa cfg_pmksa;
	cfg_pmksa.bssid = reinterpret_cast<const u8 *>(data->bssid.sa_data);
	cfg_pmksa.pmkid = data->pmkid;
	switch (data->cmd) {
	case IW_PMKSA_ADD:
		return rdev->ops->set_pmksa ? rdev->ops->set_pmksa(wdev->wiphy, dev, &cfg_pmksa) : -EOPNOTSUPP;
	case IW_PMKSA_REMOVE:
		return rdev->ops->del_pmksa ? rdev->ops->del_pmksa(wdev->wiphy, dev, &cfg_pmksa) : -EOPNOTSUPP;
	case IW_PMKSA_FLUSH:
		return rdev->ops->flush_pmksa ? rdev->ops->flush_pmksa(wdev->wiphy, dev) : -EOPNOTSUPP;
	default:
		return -EOPNOTSUPP;
	}
}


// The array is wrapped in a structure because a function cannot return a bare array, and
// make_handlers has to return the finished table.
struct handler_table {
	iw_handler t[SIOCIWLASTSTD - SIOCSIWCOMMIT + 1];
};

constexpr handler_table make_handlers()
{
	handler_table h = {};
	// The slot is the distance from the first command, so SIOCGIWNAME lands in slot 1. Commands
	// not set here keep a null handler. As the table is built at compile time, a command outside
	// its range stops the build instead of writing past the end.
	auto set = [&h](unsigned cmd, iw_handler fn) { h.t[cmd - SIOCSIWCOMMIT] = fn; };
	set(SIOCGIWNAME, cfg80211_wext_giwname);
	set(SIOCSIWFREQ, cfg80211_wext_siwfreq);
	set(SIOCGIWFREQ, cfg80211_wext_giwfreq);
	set(SIOCSIWMODE, cfg80211_wext_siwmode);
	set(SIOCGIWMODE, cfg80211_wext_giwmode);
	set(SIOCGIWRANGE, cfg80211_wext_giwrange);
	set(SIOCSIWAP, cfg80211_wext_siwap);
	set(SIOCGIWAP, cfg80211_wext_giwap);
	set(SIOCSIWMLME, cfg80211_wext_siwmlme);
	set(SIOCSIWSCAN, cfg80211_wext_siwscan);
	set(SIOCGIWSCAN, cfg80211_wext_giwscan);
	set(SIOCSIWESSID, cfg80211_wext_siwessid);
	set(SIOCGIWESSID, cfg80211_wext_giwessid);
	set(SIOCSIWRATE, cfg80211_wext_siwrate);
	set(SIOCGIWRATE, cfg80211_wext_giwrate);
	set(SIOCSIWRTS, cfg80211_wext_siwrts);
	set(SIOCGIWRTS, cfg80211_wext_giwrts);
	set(SIOCSIWFRAG, cfg80211_wext_siwfrag);
	set(SIOCGIWFRAG, cfg80211_wext_giwfrag);
	set(SIOCSIWTXPOW, cfg80211_wext_siwtxpower);
	set(SIOCGIWTXPOW, cfg80211_wext_giwtxpower);
	set(SIOCSIWRETRY, cfg80211_wext_siwretry);
	set(SIOCGIWRETRY, cfg80211_wext_giwretry);
	set(SIOCSIWENCODE, cfg80211_wext_siwencode);
	set(SIOCGIWENCODE, cfg80211_wext_giwencode);
	set(SIOCSIWPOWER, cfg80211_wext_siwpower);
	set(SIOCGIWPOWER, cfg80211_wext_giwpower);
	set(SIOCSIWGENIE, cfg80211_wext_siwgenie);
	set(SIOCSIWAUTH, cfg80211_wext_siwauth);
	set(SIOCGIWAUTH, cfg80211_wext_giwauth);
	set(SIOCSIWENCODEEXT, cfg80211_wext_siwencodeext);
	set(SIOCSIWPMKSA, cfg80211_wext_siwpmksa);
	return h;
}

constexpr handler_table cfg80211_handlers = make_handlers();

} // namespace

// The count must equal the length of the array in handler_table; both are written as the same
// expression and have to change together.
const iw_handler_def cfg80211_wext_handler = {
	.standard = cfg80211_handlers.t,
	.num_standard = SIOCIWLASTSTD - SIOCSIWCOMMIT + 1,
	.num_private = 0,
	.num_private_args = 0,
	.private_ = nullptr,
	.private_args = nullptr,
	.get_wireless_stats = cfg80211_wireless_stats,
};

// Returns a frequency in MHz, 0 when the user leaves the choice to the device, or a negative
// error. Callers must handle the 0 on their own, as siwfreq does for monitor and mesh interfaces.
int cfg80211_wext_freq(wiphy *, wext_freq *freq)
{
	/* Exponent 0: a channel number. */
	if (freq->e == 0) {
		if (freq->m < 0)
			return 0;
		// The 2.4 GHz band ends at channel 14, so a higher number is taken as a 5 GHz channel: 6
		// gives 2437 and 36 gives 5180.
		ieee80211_band band = freq->m > 14 ? IEEE80211_BAND_5GHZ : IEEE80211_BAND_2GHZ;
		return ieee80211_channel_to_frequency(freq->m, band);
	}
	// The value is m times 10^e Hz, and the divisor brings it to MHz. For m = 243700000 and e = 1
	// it is 100000 and the result 2437; for m = 2437 and e = 6 it is 1. From e = 7 on it reaches
	// 0, which is refused before the division.
	int div = 1000000;
	for (int i = 0; i < freq->e; i++)
		div /= 10;
	if (div <= 0)
		return -EINVAL;
	return freq->m / div;
}

// The caller holds the locks that set_encryption takes. The cached keys and default indexes are
// brought up to date only after the driver has accepted a change; without a connection the driver
// is skipped and the cache alone records it.
int __cfg80211_set_encryption(cfg80211_rdev *rdev, net_device *dev, bool pairwise, const u8 *addr, bool remove,
			      bool tx_key, int idx, key_params *params)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (pairwise && !addr)
		return -EINVAL;
	// The cache is allocated at the first key request and belongs to the interface from then on,
	// even if a later check refuses this request. Zeroed memory makes every slot read as empty.
	if (!wdev->wext.keys) {
		auto *keys = static_cast<cached_keys *>(kmalloc(sizeof(cached_keys), GFP_KERNEL | __GFP_ZERO));
		if (!keys)
			return -ENOMEM;
		// There are six slots, 0 to 3 for data keys and 4 and 5 for management keys. Each slot's
		// pointer refers to the cache's own storage.
		for (int i = 0; i < 6; i++)
			keys->params[i].key = keys->data[i];
		keys->def = keys->defmgmt = -1;
		wdev->wext.keys = keys;
	}
	if (!is_station_or_adhoc(wdev))
		return -EOPNOTSUPP;

	// A management key needs a current BSS, whereas data keys can be set ahead of the connection.
	// The index checks also protect the arrays used below.
	if (params->cipher == WLAN_CIPHER_SUITE_AES_CMAC) {
		if (!wdev->current_bss)
			return -ENOLINK;
		if (!rdev->ops->set_default_mgmt_key)
			return -EOPNOTSUPP;
		if (idx < 4 || idx > 5)
			return -EINVAL;
	} else if (idx < 0 || idx > 3) {
		return -EINVAL;
	}

	int err = 0;
	bool rejoin = false;
	if (remove) {
		if (wdev->current_bss) {
			/* Privacy changes: an ad-hoc network is joined again without the key. */
			if (idx == wdev->wext.default_key && wdev->iftype == VO80211_IFTYPE_ADHOC) {
				__cfg80211_leave_ibss(rdev, dev, true);
				rejoin = true;
			}
			// A group key tied to one peer exists only on devices that support RSN in ad-hoc
			// networks. On others it is treated as a key that was not there.
			if (!pairwise && addr && !(rdev->wiphy.flags & WIPHY_FLAG_IBSS_RSN))
				err = -ENOENT;
			else
				err = rdev->ops->del_key(&rdev->wiphy, dev, (u8)idx, pairwise, addr);
		}
		wdev->wext.connect.privacy = false;
		// Removing a key that does not exist counts as success, because users may clear every
		// index without knowing which ones are set.
		if (err == -ENOENT)
			err = 0;
		if (!err) {
			// Keys of a single peer are not cached, so a slot is emptied only when no address was
			// given. Cipher 0 is what giwencode reads as no key.
			if (!addr) {
				wdev->wext.keys->params[idx].key_len = 0;
				wdev->wext.keys->params[idx].cipher = 0;
			}
			if (idx == wdev->wext.default_key)
				wdev->wext.default_key = -1;
			else if (idx == wdev->wext.default_mgmt_key)
				wdev->wext.default_mgmt_key = -1;
		}
		// Joining comes last, once the cache and the default index no longer mention the removed
		// key. If the driver refused the removal, the network that was left is not joined again
		// here.
		if (!err && rejoin)
			err = cfg80211_ibss_wext_join(rdev, wdev);
		return err;
	}

	// A key tied to a peer cannot become the default transmit key, so the flag is dropped when
	// there is an address.
	if (addr)
		tx_key = false;
	// The length is checked against WLAN_MAX_KEY_LEN before the key bytes are copied into a cache
	// slot below.
	if (params->key_len > WLAN_MAX_KEY_LEN || cfg80211_validate_key_settings(rdev, params, idx, pairwise, addr))
		return -EINVAL;
	if (wdev->current_bss)
		err = rdev->ops->add_key(&rdev->wiphy, dev, (u8)idx, pairwise, addr, params);
	if (err)
		return err;
	if (!addr) {
		key_params *cached = &wdev->wext.keys->params[idx];
		*cached = *params;
		// The structure copy above also took over the caller's key pointer. The bytes are copied
		// and the pointer turned back to the slot, or the cache would refer to a buffer that is
		// gone after the request.
		memcpy(wdev->wext.keys->data[idx], params->key, (size_t)params->key_len);
		cached->key = wdev->wext.keys->data[idx];
		/* The sequence lies in the request's buffer, gone when the call returns. */
		cached->seq = nullptr;
		cached->seq_len = 0;
	}

	// A WEP key becomes the transmit key when asked for, or when it has no address and no default
	// exists yet. Other data ciphers skip this block and leave default_key as it is.
	if ((params->cipher == WLAN_CIPHER_SUITE_WEP40 || params->cipher == WLAN_CIPHER_SUITE_WEP104) &&
	    (tx_key || (!addr && wdev->wext.default_key == -1))) {
		if (wdev->current_bss) {
			// Going from no transmit key to one turns privacy on, which an ad-hoc network
			// announces, so the interface leaves and joins again. Replacing an existing default
			// does not need this.
			if (wdev->iftype == VO80211_IFTYPE_ADHOC && wdev->wext.default_key == -1) {
				__cfg80211_leave_ibss(rdev, dev, true);
				rejoin = true;
			}
			err = rdev->ops->set_default_key(&rdev->wiphy, dev, (u8)idx, true, true);
		}
		if (!err) {
			// The index is stored before joining, so that the new connection finds the default key
			// in place. A failure to join is returned, but the index is kept.
			wdev->wext.default_key = (s8)idx;
			if (rejoin)
				err = cfg80211_ibss_wext_join(rdev, wdev);
		}
		return err;
	}
	// The same rule for management keys, with their own default index. No ad-hoc network is joined
	// again here.
	if (params->cipher == WLAN_CIPHER_SUITE_AES_CMAC &&
	    (tx_key || (!addr && wdev->wext.default_mgmt_key == -1))) {
		if (wdev->current_bss)
			err = rdev->ops->set_default_mgmt_key(&rdev->wiphy, dev, (u8)idx);
		if (!err)
			wdev->wext.default_mgmt_key = (s8)idx;
		return err;
	}
	return 0;
}
