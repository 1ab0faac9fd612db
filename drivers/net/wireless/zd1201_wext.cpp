/*
 * ZD1201 configuration through the wireless extensions: each handler
 * turns its request into RID reads and writes (zd1201.cpp) and, where the
 * chip takes a setting only when its MAC is enabled, restarts the MAC.
 * The modes map onto the chip's port types; the access-point firmware
 * has six private requests of its own and no scan. Scan results are
 * records the chip sends in answer to an inquiry, read as events for the
 * caller.
 */
#include "zd1201.h"

#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/kernel.h>
#include <qarno/string.h>

namespace zd1201 {

namespace {

inline zd1201_priv *zd_of(net_device *dev) { return priv(dev); }

// Applies pending settings by restarting the MAC. When the MAC is off nothing is started, and the
// result is 0.
int zd1201_config_commit(net_device *dev, wext_request_info *, wext_req_data *, char *)
{
	return zd1201_mac_reset(zd_of(dev));
}

int zd1201_get_name(net_device *, wext_request_info *, wext_req_data *wrqu, char *)
{
	strcpy(wrqu->name, "IEEE 802.11b");
	return 0;
}

// Accepts either a channel number or a frequency, since wext carries both in one field, and writes
// the result as the chip's own channel. The MAC restart comes after the write so that the new
// channel takes effect.
int zd1201_set_freq(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	const wext_freq *freq = &wrqu->freq;
	short channel = 0;
	// A zero exponent marks the mantissa as a plain channel number, so 6 with exponent 0 is
	// channel 6.
	if (freq->e == 0) {
		channel = short(freq->m);
	} else {
		/* The mantissa as MHz. */
		int mhz = freq->m;
		// Channels 1 to 13 lie 5 MHz apart, so integer division finds them: 2412 / 5 - 481 = 1 and
		// 2472 / 5 - 481 = 13. Channel 14, at 2484 MHz, is off that grid and has its own branch.
		if (mhz >= 2410 && mhz <= 2474)
			channel = short(mhz / 5 - 481);
		else if (mhz >= 2482 && mhz <= 2486)
			channel = 14;
	}
	int err = zd1201_setconfig16(zd, RID_CNFOWNCHANNEL, channel);
	if (err)
		return err;
	zd1201_mac_reset(zd);
	return 0;
}

int zd1201_get_freq(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	short channel;
	int err = zd1201_getconfig16(zd_of(dev), RID_CNFOWNCHANNEL, &channel);
	if (err)
		return err;
	// Exponent 0 tells the caller that the mantissa is a channel number, the same form that
	// zd1201_set_freq accepts.
	wrqu->freq.e = 0;
	wrqu->freq.m = channel;
	return 0;
}

// Changes the port type, and with it the device's link type. Monitor mode has no port type of its
// own: it is PORTTYPE_PSEUDOIBSS plus a joined dummy ESSID and the monitor flag. Leaving it
// therefore has to put the user's ESSID back before the MAC restarts.
int zd1201_set_mode(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	u32 mode = wrqu->mode;
	// The access-point firmware has one role, so asking for master mode succeeds with nothing to
	// do and any other mode is refused.
	if (zd->ap)
		return mode == IW_MODE_MASTER ? 0 : -EINVAL;
	int err = zd1201_setconfig16(zd, RID_PROMISCUOUSMODE, 0);
	if (err)
		return err;
	// Ethernet is the link type for all modes but monitor, whose case below overrides it. Setting
	// it first also undoes an earlier monitor mode.
	dev->type = ARPHRD_ETHER;
	short porttype;
	int monitor = 0;
	switch (mode) {
	case IW_MODE_MONITOR: {
		monitor = 1;
		dev->type = ARPHRD_IEEE80211;
		/* An ESSID no network has, so that the chip joins nothing. */
		static const char monitor_essid[5] = { 0x00, 0x2D, 0x2A, 0x23, 0x00 };
		// The dummy ESSID is passed directly and not stored in zd->essid here, which keeps the
		// user's ESSID available for the restore below.
		zd1201_join(zd, monitor_essid, 5);
		porttype = PORTTYPE_PSEUDOIBSS;
		break;
	}
	case IW_MODE_ADHOC:
		porttype = PORTTYPE_IBSS;
		break;
	case IW_MODE_INFRA:
		porttype = PORTTYPE_BSS;
		break;
	// This mode number has no IW_MODE name here; zd1201_get_mode reports the same 8 for this port
	// type.
	case 8:
		porttype = PORTTYPE_PSEUDOIBSS;
		break;
	default:
		return -EINVAL;
	}
	err = zd1201_setconfig16(zd, RID_CNFPORTTYPE, porttype);
	if (err)
		return err;
	// Runs only on the way out of monitor mode. The chip still holds the dummy ESSID, so the MAC
	// is stopped and the saved one written back. A failed write returns before zd->monitor is
	// cleared, so the next mode change tries the restore again.
	if (zd->monitor && !monitor) {
		zd1201_disable(zd);
		// The RID's layout is a length in byte 0, a zero byte, then the ESSID padded with zeros to
		// the full field. A four-character ESSID gives 4, 0, the four characters and 28 zeros.
		u8 buffer[IW_ESSID_MAX_SIZE + 2] = {};
		buffer[0] = u8(zd->essidlen);
		memcpy(buffer + 2, zd->essid, unsigned(zd->essidlen));
		err = zd1201_setconfig(zd, RID_CNFDESIREDSSID, buffer, sizeof(buffer), 1);
		if (err)
			return err;
	}
	// Must be updated before the restart below, because enabling the MAC looks at the monitor
	// state.
	zd->monitor = monitor;
	/* Monitor mode turns promiscuous reception on as the MAC is enabled. */
	zd1201_mac_reset(zd);
	return 0;
}

// Translates the port type read from the chip back into a wext mode; a port type not listed here
// is reported as automatic.
int zd1201_get_mode(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	short porttype;
	int err = zd1201_getconfig16(zd, RID_CNFPORTTYPE, &porttype);
	if (err)
		return err;
	switch (porttype) {
	case PORTTYPE_IBSS:
		wrqu->mode = IW_MODE_ADHOC;
		break;
	case PORTTYPE_BSS:
		wrqu->mode = IW_MODE_INFRA;
		break;
	case PORTTYPE_WDS:
		wrqu->mode = IW_MODE_REPEAT;
		break;
	case PORTTYPE_PSEUDOIBSS:
		wrqu->mode = 8;
		break;
	case PORTTYPE_AP:
		wrqu->mode = IW_MODE_MASTER;
		break;
	default:
		wrqu->mode = IW_MODE_AUTO;
	}
	// The port type alone can't show monitor mode, as it shares PORTTYPE_PSEUDOIBSS with mode 8,
	// so the driver's own flag has the last word.
	if (zd->monitor)
		wrqu->mode = IW_MODE_MONITOR;
	return 0;
}

// Fills in fixed capabilities without asking the chip. The limits are the same constants the set
// handlers check against, so the two stay in step when one is changed.
int zd1201_get_range(net_device *, wext_request_info *, wext_req_data *wrqu, char *extra)
{
	auto *range = reinterpret_cast<wext_range *>(extra);
	wrqu->data.length = sizeof(wext_range);
	memset(range, 0, sizeof(wext_range));
	range->we_version_compiled = WIRELESS_EXT;
	range->we_version_source = WIRELESS_EXT;
	range->max_qual.qual = 128;
	range->max_qual.level = 128;
	range->max_qual.noise = 128;
	// One bit each for quality, level and noise: 1 + 2 + 4.
	range->max_qual.updated = 7;
	// The two WEP key sizes in bytes, 5 for 40-bit and 13 for 104-bit keys.
	range->encoding_size[0] = 5;
	range->encoding_size[1] = MAXKEYLEN;
	range->num_encoding_sizes = 2;
	range->max_encoding_tokens = NUMKEYS;
	range->num_bitrates = 4;
	range->bitrate[0] = 1000000;
	range->bitrate[1] = 2000000;
	range->bitrate[2] = 5500000;
	range->bitrate[3] = 11000000;
	range->min_rts = 0;
	range->min_frag = FRAGMIN;
	range->max_rts = RTSMAX;
	range->min_frag = FRAGMIN;
	range->max_frag = FRAGMAX;
	return 0;
}

/* Connection quality into the statistics (only the level means anything), then the BSSID. */
int zd1201_get_wap(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	u8 buffer[6];
	// A failed quality read is tolerated: the statistics keep their former level and the BSSID is
	// still returned. Only the BSSID read decides the result.
	if (!zd1201_getconfig(zd, RID_COMMSQUALITY, buffer, 6)) {
		zd->iwstats.qual.level = u8(buffer[2] | buffer[3] << 8);
		// 2 is the bit for the level alone, so quality and noise aren't marked as updated.
		zd->iwstats.qual.updated = 2;
	}
	wrqu->ap_addr.sa_family = ARPHRD_ETHER;
	return zd1201_getconfig(zd, RID_CURRENTBSSID, wrqu->ap_addr.sa_data, 6);
}

// Accepts the request and does nothing, because the scan itself runs inside zd1201_get_scan.
int zd1201_set_scan(net_device *, wext_request_info *, wext_req_data *, char *) { return 0; }

// Runs a scan and returns its results in one call: enable the MAC, send the inquiry, wait, then
// turn each record into a series of wext events in the caller's buffer. May sleep while it waits.
int zd1201_get_scan(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *extra)
{
	zd1201_priv *zd = zd_of(dev);
	if (zd->ap)
		return -EOPNOTSUPP;
	/* The chip scans only with its MAC enabled. */
	int enabled_save = zd->mac_enabled;
	zd1201_enable(zd);
	// Cleared before the inquiry goes out, so that a response that arrived earlier doesn't end the
	// wait for this one.
	zd->rxdatas = 0;
	int err = zd1201_docmd(zd, CMDCODE_INQUIRE, INQ_SCANRESULTS, 0);
	if (err)
		return err;
	zd1201_wait_response(zd);
	unsigned rxlen = unsigned(zd->rxlen);
	// The wait can end on a signal or with some other message in the buffer, so the length and the
	// type are tested before any record is read. The type is little-endian in bytes 2 and 3: 0x01,
	// 0xF1 for scan results.
	if (!rxlen || rxlen < 4 || (zd->rxdata[2] | zd->rxdata[3] << 8) != INQ_SCANRESULTS)
		return -EIO;

	iwe_stream s = { extra, extra + IW_SCAN_MAX_DATA };
	/* Whole records only; the SSID no longer than its field. */
	for (unsigned i = SCAN_FIRST; i + SCAN_RECORD <= rxlen; i += SCAN_RECORD) {
		// With rxlen 132 the loop reads the records at 8 and 70 and stops, as 132 + 62 is past the
		// end. With 131 it reads only the first.
		scan_record r;
		// Copied out, so the record's 16-bit field needs no particular alignment in rxdata.
		memcpy(&r, zd->rxdata + i, sizeof(r));
		sockaddr ap = {};
		ap.sa_family = ARPHRD_ETHER;
		memcpy(ap.sa_data, r.bssid, ETH_ALEN);
		// The BSSID has to be the first event of a record: wext readers take SIOCGIWAP as the
		// start of a new cell and attach the events after it to that cell.
		s.add(SIOCGIWAP, &ap, sizeof(ap));
		// The length byte comes from the chip and may claim up to 255, while the field holds 32.
		unsigned ssid_len = min(unsigned(r.ssid_len), IW_ESSID_MAX_SIZE);
		s.add_point(SIOCGIWESSID, 1, r.ssid, ssid_len);
		u32 mode = (r.capability & 0x01) ? IW_MODE_MASTER : IW_MODE_ADHOC;
		s.add(SIOCGIWMODE, &mode, sizeof(mode));
		wext_freq f = {};
		f.m = r.channel;
		s.add(SIOCGIWFREQ, &f, sizeof(f));
		for (u8 rate : r.rates) {
			if (!rate)
				continue;
			wext_param p = {};
			// The top bit is a flag and not part of the rate. 0x82 gives 2 * 500000 = 1 Mb/s and
			// 0x0B gives 11 * 500000 = 5.5 Mb/s.
			p.value = (rate & 0x7f) * 500000;
			s.add(SIOCGIWRATE, &p, sizeof(p));
		}
		// Tells only whether the network uses encryption; no key bytes go with it.
		s.add_point(SIOCGIWENCODE, (r.capability & 0x10) ? IW_ENCODE_ENABLED : IW_ENCODE_DISABLED, nullptr, 0);
		wext_quality q = {};
		q.qual = r.signal;
		q.noise = u8(r.noise / 10 - 100);
		// Scales 0..255 to about -99..1 and stores it as an unsigned byte. Signal 128 gives 13056
		// / 255 = 51, then -49, stored as 207. The noise above is stored the same way: 50 gives 5
		// - 100 = -95, stored as 161.
		q.level = u8((256 + r.signal * 100) / 255 - 100);
		q.updated = 7;
		s.add(IWEVQUAL, &q, sizeof(q));
	}
	// Puts the MAC back to off if it was off before the scan.
	if (!enabled_save)
		zd1201_disable(zd);
	// The events' total size in bytes, from how far the stream's write position has moved.
	wrqu->data.length = u16(s.pos - extra);
	wrqu->data.flags = 0;
	return 0;
}

// Records the ESSID, then joins. The record is made first, so it stays even if the join fails, and
// zd1201_get_essid and the exit from monitor mode both read it.
int zd1201_set_essid(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *essid)
{
	zd1201_priv *zd = zd_of(dev);
	if (wrqu->essid.length > IW_ESSID_MAX_SIZE)
		return -EINVAL;
	// Keeps the stored length between 1 and IW_ESSID_MAX_SIZE.
	if (wrqu->essid.length < 1)
		wrqu->essid.length = 1;
	zd->essidlen = wrqu->essid.length;
	// Clears the tail of a longer former ESSID. zd1201_get_essid copies the whole field whatever
	// the length, and the array's extra byte keeps it terminated at full length.
	memset(zd->essid, 0, sizeof(zd->essid));
	memcpy(zd->essid, essid, wrqu->essid.length);
	return zd1201_join(zd, zd->essid, zd->essidlen);
}

int zd1201_get_essid(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *essid)
{
	zd1201_priv *zd = zd_of(dev);
	memcpy(essid, zd->essid, IW_ESSID_MAX_SIZE);
	wrqu->essid.length = u16(zd->essidlen);
	wrqu->essid.flags = 1;
	return 0;
}

int zd1201_get_nick(net_device *, wext_request_info *, wext_req_data *wrqu, char *nick)
{
	strcpy(nick, "zd1201");
	wrqu->data.flags = 1;
	wrqu->data.length = u16(strlen(nick));
	return 0;
}

// Maps a bit rate to the chip's rate mask. A value not listed, such as a request for automatic
// selection, falls to 11 Mb/s.
int zd1201_set_rate(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	short rate;
	switch (wrqu->bitrate.value) {
	case 1000000:
		rate = RATE_1M;
		break;
	case 2000000:
		rate = RATE_2M;
		break;
	case 5500000:
		rate = RATE_5M5;
		break;
	default:
		rate = RATE_11M;
	}
	/* Not fixed: the lower rates too. */
	if (!wrqu->bitrate.fixed)
		rate = short(rate | (rate - 1));
	int err = zd1201_setconfig16(zd, RID_TXRATECNTL, rate);
	if (err)
		return err;
	return zd1201_mac_reset(zd);
}

int zd1201_get_rate(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	short rate;
	int err = zd1201_getconfig16(zd_of(dev), RID_CURRENTTXRATE, &rate);
	if (err)
		return err;
	// This RID reports the rate as a number of Mb/s, 5 standing for 5.5, and not as the mask that
	// zd1201_set_rate writes. An unknown number is reported as 0.
	switch (rate) {
	case 1:
		wrqu->bitrate.value = 1000000;
		break;
	case 2:
		wrqu->bitrate.value = 2000000;
		break;
	case 5:
		wrqu->bitrate.value = 5500000;
		break;
	case 11:
		wrqu->bitrate.value = 11000000;
		break;
	default:
		wrqu->bitrate.value = 0;
	}
	wrqu->bitrate.fixed = 0;
	wrqu->bitrate.disabled = 0;
	return 0;
}

int zd1201_set_rts(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	int val = wrqu->rts.value;
	// Off and automatic are both stored as the maximum threshold; zd1201_get_rts reads that value
	// back as disabled.
	if (wrqu->rts.disabled || !wrqu->rts.fixed)
		val = RTSMAX;
	if (val > RTSMAX)
		return -EINVAL;
	int err = zd1201_setconfig16(zd, RID_CNFRTSTHRESHOLD, short(val));
	if (err)
		return err;
	return zd1201_mac_reset(zd);
}

int zd1201_get_rts(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	short rtst;
	int err = zd1201_getconfig16(zd_of(dev), RID_CNFRTSTHRESHOLD, &rtst);
	if (err)
		return err;
	wrqu->rts.value = rtst;
	wrqu->rts.disabled = rtst == RTSMAX;
	wrqu->rts.fixed = 1;
	return 0;
}

int zd1201_set_frag(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	int val = wrqu->frag.value;
	if (wrqu->frag.disabled || !wrqu->frag.fixed)
		val = FRAGMAX;
	// The threshold must be an even number from 256 to 2500: 2346 passes, 2347 and 254 don't.
	// FRAGMAX is even, so the value used for "disabled" passes too.
	if (val > FRAGMAX || val < FRAGMIN || (val & 1))
		return -EINVAL;
	int err = zd1201_setconfig16(zd, RID_CNFFRAGTHRESHOLD, short(val));
	if (err)
		return err;
	return zd1201_mac_reset(zd);
}

int zd1201_get_frag(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	short fragt;
	int err = zd1201_getconfig16(zd_of(dev), RID_CNFFRAGTHRESHOLD, &fragt);
	if (err)
		return err;
	wrqu->frag.value = fragt;
	// The chip has no separate off state here: the maximum that zd1201_set_frag writes for
	// "disabled" is read as such.
	wrqu->frag.disabled = fragt == FRAGMAX;
	wrqu->frag.fixed = 1;
	return 0;
}

int zd1201_set_retry(net_device *, wext_request_info *, wext_req_data *, char *) { return 0; }
int zd1201_get_retry(net_device *, wext_request_info *, wext_req_data *, char *) { return 0; }

// Stores one WEP key and sets the encryption mode. The request's index counts from 1 and the
// chip's from 0; index 0 in the request means the current default key. Naming an index also makes
// that key the default.
int zd1201_set_encode(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *key)
{
	zd1201_priv *zd = zd_of(dev);
	const wext_point *erq = &wrqu->encoding;
	if (erq->length > MAXKEYLEN)
		return -EINVAL;
	int index = erq->flags & IW_ENCODE_INDEX;
	short i;
	int err;
	if (index) {
		i = short(index - 1);
		// Index 4 gives key 3, the last one; index 5 is refused before it can reach the key
		// arrays.
		if (i >= short(NUMKEYS))
			return -EINVAL;
		err = zd1201_setconfig16(zd, RID_CNFDEFAULTKEYID, i);
		if (err)
			return err;
	} else {
		err = zd1201_getconfig16(zd, RID_CNFDEFAULTKEYID, &i);
		if (err)
			return err;
		// The number came from the chip and is about to index the key arrays, so it is checked
		// like the caller's.
		if (i < 0 || i >= short(NUMKEYS))
			return -EINVAL;
	}
	// The key RIDs are consecutive, so key 1 goes to 0xFC24 + 1 = 0xFC25.
	err = zd1201_setconfig(zd, RID_CNFDEFAULTKEY0 + i, key, erq->length, 1);
	if (err)
		return err;
	// The driver's copy changes only once the chip has taken the key. zd1201_get_encode answers
	// from this copy, and the length limit checked above is what keeps the copy inside its row.
	zd->encode_keylen[i] = erq->length;
	memcpy(zd->encode_keys[i], key, erq->length);

	zd->encode_enabled = !(erq->flags & IW_ENCODE_DISABLED);
	zd->encode_restricted = !!(erq->flags & IW_ENCODE_RESTRICTED);
	// Bit 0 is encryption on and bit 1 restricted: 1 for enabled and open, 3 for enabled and
	// restricted.
	err = zd1201_setconfig16(zd, RID_CNFWEBFLAGS, short(zd->encode_enabled + 2 * zd->encode_restricted));
	if (err)
		return err;
	err = zd1201_setconfig16(zd, RID_CNFAUTHENTICATION, zd->encode_enabled ? 2 : 1);
	if (err)
		return err;
	return zd1201_mac_reset(zd);
}

// Combines the driver's stored mode and key with the default key number read from the chip.
int zd1201_get_encode(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *key)
{
	zd1201_priv *zd = zd_of(dev);
	wext_point *erq = &wrqu->encoding;
	erq->flags = zd->encode_enabled ? IW_ENCODE_ENABLED : IW_ENCODE_DISABLED;
	erq->flags |= zd->encode_restricted ? IW_ENCODE_RESTRICTED : IW_ENCODE_OPEN;
	// Set before the chip is asked, so an error return leaves no stale key length in the request.
	erq->length = 0;
	short i;
	int err = zd1201_getconfig16(zd, RID_CNFDEFAULTKEYID, &i);
	if (err)
		return err;
	if (i < 0 || i >= short(NUMKEYS))
		return -EINVAL;
	// The low bits of the flags carry the key number, counted from 1 as zd1201_set_encode expects
	// it.
	erq->flags = u16(erq->flags | (i + 1));
	erq->length = u16(zd->encode_keylen[i]);
	memcpy(key, zd->encode_keys[i], erq->length);
	return 0;
}

// Writes the period or the timeout first and the on/off switch last, so a rejected parameter
// leaves the switch as it was. If both flags are set, the period wins; enabling with neither is
// refused before anything is written.
int zd1201_set_power(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	const wext_param *vwrq = &wrqu->power;
	short enabled = vwrq->disabled ? 0 : 1;
	int err;
	if (enabled) {
		if (vwrq->flags & IW_POWER_PERIOD) {
			err = zd1201_setconfig16(zd, RID_CNFMAXSLEEPDURATION, short(vwrq->value));
			if (err)
				return err;
		} else if (vwrq->flags & IW_POWER_TIMEOUT) {
			short duration;
			err = zd1201_getconfig16(zd, RID_CNFMAXSLEEPDURATION, &duration);
			if (err)
				return err;
			/* The chip's duration divides: none gives no level. */
			if (duration == 0)
				return -EINVAL;
			// The timeout becomes a level from 0 to 4, in quarters of the chip's sleep duration.
			// With duration 100, a value of 50 gives 2, while 300 gives 12 and is cut to 4. The
			// 64-bit product can't overflow for large values.
			s64 level = s64(vwrq->value) * 4 / duration;
			level = level > 4 ? 4 : level < 0 ? 0 : level;
			err = zd1201_setconfig16(zd, RID_CNFPMEPS, short(level));
			if (err)
				return err;
		} else {
			return -EINVAL;
		}
	}
	return zd1201_setconfig16(zd, RID_CNFPMENABLED, enabled);
}

// Reads all three settings before changing the request, so a failed read leaves the caller's data
// alone. The flags passed in choose which value is returned.
int zd1201_get_power(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	wext_param *vwrq = &wrqu->power;
	short enabled, level, duration;
	int err = zd1201_getconfig16(zd, RID_CNFPMENABLED, &enabled);
	if (err)
		return err;
	err = zd1201_getconfig16(zd, RID_CNFPMEPS, &level);
	if (err)
		return err;
	err = zd1201_getconfig16(zd, RID_CNFMAXSLEEPDURATION, &duration);
	if (err)
		return err;
	vwrq->disabled = enabled ? 0 : 1;
	if (vwrq->flags & IW_POWER_TYPE) {
		if (vwrq->flags & IW_POWER_PERIOD) {
			vwrq->value = duration;
			vwrq->flags = IW_POWER_PERIOD;
		} else {
			// Reverses the level calculation in zd1201_set_power, rounded to a quarter: with
			// duration 100, a timeout of 30 was stored as level 1 and reads back as 25.
			vwrq->value = duration * level / 4;
			vwrq->flags = IW_POWER_TIMEOUT;
		}
	} else if (vwrq->flags & IW_POWER_MODE) {
		vwrq->flags = enabled && level ? IW_POWER_UNICAST_R : IW_POWER_ALL_R;
	}
	return 0;
}

/* The access-point firmware's 16-bit settings: the station firmware has none. */
int ap_set16(net_device *dev, int rid, s32 value)
{
	zd1201_priv *zd = zd_of(dev);
	if (!zd->ap)
		return -EOPNOTSUPP;
	return zd1201_setconfig16(zd, rid, short(value));
}

int ap_get16(net_device *dev, int rid, wext_param *param)
{
	zd1201_priv *zd = zd_of(dev);
	if (!zd->ap)
		return -EOPNOTSUPP;
	short value;
	int err = zd1201_getconfig16(zd, rid, &value);
	if (err)
		return err;
	param->value = value;
	param->fixed = 1;
	return 0;
}

int zd1201_set_hostauth(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	return ap_set16(dev, RID_CNFHOSTAUTH, wrqu->param.value);
}

int zd1201_get_hostauth(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	return ap_get16(dev, RID_CNFHOSTAUTH, &wrqu->param);
}

int zd1201_auth_sta(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	zd1201_priv *zd = zd_of(dev);
	if (!zd->ap)
		return -EOPNOTSUPP;
	// The station's address fills the first six bytes; the remaining four stay zero.
	u8 buffer[10] = {};
	memcpy(buffer, wrqu->addr.sa_data, ETH_ALEN);
	return zd1201_setconfig(zd, RID_AUTHENTICATESTA, buffer, sizeof(buffer), 1);
}

int zd1201_set_maxassoc(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	return ap_set16(dev, RID_CNFMAXASSOCSTATIONS, wrqu->param.value);
}

int zd1201_get_maxassoc(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *)
{
	return ap_get16(dev, RID_CNFMAXASSOCSTATIONS, &wrqu->param);
}

// Returns the stored statistics without asking the chip. The level is as old as the last
// zd1201_get_wap call that could read it.
wext_stats *zd1201_get_wireless_stats(net_device *dev) { return &zd_of(dev)->iwstats; }

// Inclusive of both ends, hence the + 1. The assertion catches a change in the request numbers,
// which would shift the table.
constexpr unsigned NUM_STANDARD = SIOCGIWPOWER - SIOCSIWCOMMIT + 1;
static_assert(NUM_STANDARD == 46);

// Wraps the array because a function can't return a bare one, and make_standard has to return it
// to build the table at compile time.
struct handler_table {
	iw_handler h[NUM_STANDARD];
};

constexpr handler_table make_standard()
{
	// Starts with null in each slot, so requests not assigned below, such as setting the access
	// point or the nickname, have no handler.
	handler_table t = {};
	t.h[SIOCSIWCOMMIT - SIOCSIWCOMMIT] = zd1201_config_commit;
	t.h[SIOCGIWNAME - SIOCSIWCOMMIT] = zd1201_get_name;
	t.h[SIOCSIWFREQ - SIOCSIWCOMMIT] = zd1201_set_freq;
	t.h[SIOCGIWFREQ - SIOCSIWCOMMIT] = zd1201_get_freq;
	t.h[SIOCSIWMODE - SIOCSIWCOMMIT] = zd1201_set_mode;
	t.h[SIOCGIWMODE - SIOCSIWCOMMIT] = zd1201_get_mode;
	t.h[SIOCGIWRANGE - SIOCSIWCOMMIT] = zd1201_get_range;
	t.h[SIOCGIWAP - SIOCSIWCOMMIT] = zd1201_get_wap;
	t.h[SIOCSIWSCAN - SIOCSIWCOMMIT] = zd1201_set_scan;
	t.h[SIOCGIWSCAN - SIOCSIWCOMMIT] = zd1201_get_scan;
	t.h[SIOCSIWESSID - SIOCSIWCOMMIT] = zd1201_set_essid;
	t.h[SIOCGIWESSID - SIOCSIWCOMMIT] = zd1201_get_essid;
	t.h[SIOCGIWNICKN - SIOCSIWCOMMIT] = zd1201_get_nick;
	t.h[SIOCSIWRATE - SIOCSIWCOMMIT] = zd1201_set_rate;
	t.h[SIOCGIWRATE - SIOCSIWCOMMIT] = zd1201_get_rate;
	t.h[SIOCSIWRTS - SIOCSIWCOMMIT] = zd1201_set_rts;
	t.h[SIOCGIWRTS - SIOCSIWCOMMIT] = zd1201_get_rts;
	t.h[SIOCSIWFRAG - SIOCSIWCOMMIT] = zd1201_set_frag;
	t.h[SIOCGIWFRAG - SIOCSIWCOMMIT] = zd1201_get_frag;
	t.h[SIOCSIWRETRY - SIOCSIWCOMMIT] = zd1201_set_retry;
	t.h[SIOCGIWRETRY - SIOCSIWCOMMIT] = zd1201_get_retry;
	t.h[SIOCSIWENCODE - SIOCSIWCOMMIT] = zd1201_set_encode;
	t.h[SIOCGIWENCODE - SIOCSIWCOMMIT] = zd1201_get_encode;
	t.h[SIOCSIWPOWER - SIOCSIWCOMMIT] = zd1201_set_power;
	t.h[SIOCGIWPOWER - SIOCSIWCOMMIT] = zd1201_get_power;
	return t;
}

constexpr handler_table zd1201_iw_handler = make_standard();

// Indexed by the offset from SIOCIWFIRSTPRIV, so the order is part of the user interface. The null
// keeps slot 3 in place: by wext convention even numbers set and odd ones get, and slot 2 has no
// matching get.
const iw_handler zd1201_private_handler[] = {
	zd1201_set_hostauth, zd1201_get_hostauth, zd1201_auth_sta, nullptr, zd1201_set_maxassoc, zd1201_get_maxassoc,
};

// Names and argument types for user-space tools. The offsets must match the handler table above: 4
// and 5 follow 2, as slot 3 is empty.
const wext_priv_arg zd1201_private_args[] = {
	{ SIOCIWFIRSTPRIV, IW_PRIV_TYPE_INT | IW_PRIV_SIZE_FIXED | 1, IW_PRIV_TYPE_NONE, "sethostauth" },
	{ SIOCIWFIRSTPRIV + 1, IW_PRIV_TYPE_NONE, IW_PRIV_TYPE_INT | IW_PRIV_SIZE_FIXED | 1, "gethostauth" },
	{ SIOCIWFIRSTPRIV + 2, IW_PRIV_TYPE_ADDR | IW_PRIV_SIZE_FIXED | 1, IW_PRIV_TYPE_NONE, "authstation" },
	{ SIOCIWFIRSTPRIV + 4, IW_PRIV_TYPE_INT | IW_PRIV_SIZE_FIXED | 1, IW_PRIV_TYPE_NONE, "setmaxassoc" },
	{ SIOCIWFIRSTPRIV + 5, IW_PRIV_TYPE_NONE, IW_PRIV_TYPE_INT | IW_PRIV_SIZE_FIXED | 1, "getmaxassoc" },
};
// Pins the encoded argument descriptions, which user space decodes: type, fixed-size flag and a
// count of one.
static_assert((IW_PRIV_TYPE_INT | IW_PRIV_SIZE_FIXED | 1) == 0x4801 && (IW_PRIV_TYPE_ADDR | IW_PRIV_SIZE_FIXED | 1) == 0x6801);

} // namespace

// The extern declaration in the header gives this const object external linkage; otherwise it
// would be private to this source file. The tables it points to are static, so they last as long
// as the driver does.
const iw_handler_def zd1201_iw_handlers = {
	.standard = zd1201_iw_handler.h,
	.num_standard = u16(NUM_STANDARD),
	.num_private = sizeof(zd1201_private_handler) / sizeof(zd1201_private_handler[0]),
	.num_private_args = sizeof(zd1201_private_args) / sizeof(zd1201_private_args[0]),
	.private_ = zd1201_private_handler,
	.private_args = zd1201_private_args,
	.get_wireless_stats = zd1201_get_wireless_stats,
};

} // namespace zd1201
