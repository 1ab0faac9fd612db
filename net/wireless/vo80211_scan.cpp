/*
 * vo80211 scan commands: a one-shot scan (trigger-scan), the device's
 * scheduled scan (start-sched-scan, stop-sched-scan), and the two dumps
 * that report what the device knows: the BSS table (get-scan) and the
 * driver's per-channel surveys (get-survey). A scan request is one
 * allocation: the record, its channel pointers, its SSIDs, its elements;
 * once handed to the driver it is the device's until the scan is done.
 */
#include <net/genetlink.h>
#include <net/wireless.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vo80211.h>
#include "core.h"
#include "vo80211.h"
#include "vo80211_nlb.h"

// Compares each member with all the others while counting, so 2412, 2437, 2412 gives 0, which the
// scan commands turn into -EINVAL. A member shorter than four bytes cannot be read as a frequency:
// it is counted but not compared, and collect_channels refuses it later.
int validate_scan_freqs(nlattr *freqs)
{
	nlattr *a1, *a2;
	int n = 0, rem1, rem2;
	nla_for_each_nested(a1, freqs, rem1) {
		n++;
		nla_for_each_nested(a2, freqs, rem2) {
			if (a1 != a2 && nla_len(a1) >= 4 && nla_len(a2) >= 4 && nla_get_u32(a1) == nla_get_u32(a2))
				return 0;
		}
	}
	return n;
}

namespace {

// Disabled channels are counted too, which makes this an upper bound for sizing the channel array;
// collect_channels leaves them out afterwards.
int band_channels(const wiphy *w)
{
	int n = 0;
	for (int b = 0; b < IEEE80211_NUM_BANDS; b++)
		if (w->bands[b])
			n += w->bands[b]->n_channels;
	return n;
}

// The result is both checked against the device's limits and used to size the array that a later
// walk of the same nest fills. An absent nest counts as 0.
int count_nested(const nlattr *nest)
{
	int n = 0, rem;
	nlattr *a;
	if (!nest)
		return 0;
	nla_for_each_nested(a, nest, rem)
		n++;
	return n;
}

/* The channel count of a scan request; 0 refuses it. */
int scan_channel_count(wiphy *w, nlattr **attrs)
{
	if (attrs[VO80211_ATTR_SCAN_FREQUENCIES])
		return validate_scan_freqs(attrs[VO80211_ATTR_SCAN_FREQUENCIES]);
	return band_channels(w);
}

/* Fills chans (room for n) with what the request names; the count taken, 0 for none, or an error. */
int collect_channels(wiphy *w, nlattr **attrs, ieee80211_channel **chans, int n)
{
	int i = 0;
	if (nlattr *freqs = attrs[VO80211_ATTR_SCAN_FREQUENCIES]) {
		nlattr *a;
		int rem;
		nla_for_each_nested(a, freqs, rem) {
			if (nla_len(a) < 4)
				return -EINVAL;
			// A frequency the device does not have refuses the whole request, while a known but
			// disabled channel is merely skipped. The result can therefore be smaller than n, and
			// 0 when every named channel is disabled.
			ieee80211_channel *c = ieee80211_get_channel(w, (int)nla_get_u32(a));
			if (!c)
				return -EINVAL;
			if (c->flags & IEEE80211_CHAN_DISABLED)
				continue;
			// n was counted from this same nest, so the bound drops nothing; it keeps the write
			// inside the array.
			if (i < n)
				chans[i++] = c;
		}
		return i;
	}
	// Without a frequency list the scan covers the enabled channels of each band the device has,
	// in band order.
	for (int b = 0; b < IEEE80211_NUM_BANDS; b++) {
		supported_band *sb = w->bands[b];
		if (!sb)
			continue;
		for (int j = 0; j < sb->n_channels && i < n; j++) {
			ieee80211_channel *c = &sb->channels[j];
			if (!(c->flags & IEEE80211_CHAN_DISABLED))
				chans[i++] = c;
		}
	}
	return i;
}

/* Copies the scan-ssids members into ssids; -EINVAL for one over 32 bytes. */
int collect_ssids(nlattr **attrs, cfg80211_ssid *ssids)
{
	if (!attrs[VO80211_ATTR_SCAN_SSIDS])
		return 0;
	int i = 0, rem;
	nlattr *a;
	nla_for_each_nested(a, attrs[VO80211_ATTR_SCAN_SSIDS], rem) {
		if (nla_len(a) > IEEE80211_MAX_SSID_LEN)
			return -EINVAL;
		// The caller sized ssids with count_nested on this same attribute, so i needs no bound
		// here. A zero-length SSID is accepted and leaves an entry with ssid_len 0.
		ssids[i].ssid_len = (u8)nla_len(a);
		memcpy(ssids[i].ssid, nla_data(a), (size_t)nla_len(a));
		i++;
	}
	return 0;
}

// A request for low priority or a flush is refused when the device lacks the feature, so the
// caller learns of it instead of getting a scan without it.
int check_scan_flags(const wiphy *w, u32 flags)
{
	if ((flags & VO80211_SCAN_FLAG_LOW_PRIORITY) && !(w->features & WIPHY_FEATURE_LOW_PRIORITY_SCAN))
		return -EOPNOTSUPP;
	if ((flags & VO80211_SCAN_FLAG_FLUSH) && !(w->features & WIPHY_FEATURE_SCAN_FLUSH))
		return -EOPNOTSUPP;
	return 0;
}

/* The extra elements of a request, counted as what the device takes. */
size_t ie_len_of(nlattr **attrs)
{
	return attrs[VO80211_ATTR_INFORMATION_ELEMENTS] ? (size_t)nla_len(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]) : 0;
}

} // namespace

// Checks the request against the device's limits, builds one zeroed record from it and hands that
// to the driver. Until the driver accepts, the function owns req and every failure after the
// allocation leaves through out_free.
int vo80211_trigger_scan(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *wdev = (wireless_dev *)info->user_ptr[1];
	wiphy *w = &rdev->wiphy;
	nlattr **attrs = info->attrs;

	if (!vo80211_valid_ie_attr(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]))
		return -EINVAL;
	if (!rdev->ops->scan)
		return -EOPNOTSUPP;

	// Held to the end of the function, so the scan_req test and the store further down act as one
	// step and two requests cannot both find the slot empty.
	guard<mutex_held> g(&rdev->sched_scan_mtx);
	if (rdev->scan_req)
		return -EBUSY;

	int n_channels = scan_channel_count(w, attrs);
	if (!n_channels)
		return -EINVAL;
	int n_ssids = count_nested(attrs[VO80211_ATTR_SCAN_SSIDS]);
	if (n_ssids > w->max_scan_ssids)
		return -EINVAL;
	size_t ie_len = ie_len_of(attrs);
	if (ie_len > w->max_scan_ie_len)
		return -EINVAL;

	// Sized from the counts taken above; the zeroing leaves ssids, ie and their lengths empty for
	// parts the request does not carry.
	auto *req = (scan_request *)kmalloc(sizeof(scan_request) + sizeof(ieee80211_channel *) * (size_t)n_channels +
						    sizeof(cfg80211_ssid) * (size_t)n_ssids + ie_len,
					    GFP_KERNEL | __GFP_ZERO);
	if (!req)
		return -ENOMEM;
	// The tail is laid out by the counted n_channels, not by the number finally collected. With
	// three frequencies of which one is disabled, the SSIDs start at channels[3] although
	// req->n_channels becomes 2, and one pointer slot stays unused.
	if (n_ssids)
		req->ssids = (cfg80211_ssid *)&req->channels[n_channels];
	req->n_ssids = n_ssids;
	// The elements follow the SSIDs, or take their place directly behind the channel slots when
	// there are none.
	if (ie_len)
		req->ie = n_ssids ? (const u8 *)(req->ssids + n_ssids) : (const u8 *)&req->channels[n_channels];

	int err = collect_channels(w, attrs, req->channels, n_channels);
	// Finding no usable channel is an error as well: 0 becomes -EINVAL, so the driver is not
	// handed an empty channel list.
	if (err <= 0) {
		err = err ? err : -EINVAL;
		goto out_free;
	}
	req->n_channels = (u32)err;
	err = collect_ssids(attrs, req->ssids);
	if (err)
		goto out_free;
	if (ie_len) {
		req->ie_len = ie_len;
		memcpy((void *)req->ie, nla_data(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]), ie_len);
	}

	// Every band starts with all its rates; the request's rate nest then replaces the mask of just
	// the bands it names.
	for (int b = 0; b < IEEE80211_NUM_BANDS; b++)
		if (w->bands[b])
			req->rates[b] = cfg80211_all_rates(w->bands[b]);
	if (nlattr *rates = attrs[VO80211_ATTR_SCAN_SUPPORTED_RATES]) {
		nlattr *a;
		int rem;
		nla_for_each_nested(a, rates, rem) {
			// The member's attribute type is the band index. It comes from the request, so it is
			// checked before it indexes bands and rates.
			int band = nla_type(a);
			if (band < 0 || band >= IEEE80211_NUM_BANDS) {
				err = -EINVAL;
				goto out_free;
			}
			err = ieee80211_get_ratemask(w->bands[band], (const u8 *)nla_data(a), nla_len(a),
						     &req->rates[band]);
			if (err)
				goto out_free;
		}
	}
	if (attrs[VO80211_ATTR_SCAN_FLAGS]) {
		req->flags = nla_get_u32(attrs[VO80211_ATTR_SCAN_FLAGS]);
		err = check_scan_flags(w, req->flags);
		if (err)
			goto out_free;
	}
	req->no_cck = !!attrs[VO80211_ATTR_TX_NO_CCK_RATE];
	req->wdev = wdev;
	req->wiphy = w;
	req->scan_start = jiffies;

	// Stored before the driver is called, so anything that runs during the call already finds the
	// request. On failure it is cleared before the record is freed; otherwise it would dangle and
	// later scans would get -EBUSY.
	rdev->scan_req = req;
	err = rdev->ops->scan(w, req);
	if (err) {
		rdev->scan_req = nullptr;
		goto out_free;
	}
	vo80211_send_scan_start(rdev, wdev);
	// The reference is taken only once the driver has accepted the scan, so out_free has none to
	// drop. A wdev without a netdev has nothing to hold.
	if (wdev->netdev)
		dev_hold(wdev->netdev);
	return 0;
out_free:
	kfree(req);
	return err;
}

// Follows the same course as vo80211_trigger_scan, with a required non-zero interval and optional
// match sets added. The request is measured against the device's limits before the mutex is taken,
// since those checks do not involve the running scheduled scan.
int vo80211_start_sched_scan(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wiphy *w = &rdev->wiphy;
	nlattr **attrs = info->attrs;

	if (!(w->flags & WIPHY_FLAG_SUPPORTS_SCHED_SCAN) || !rdev->ops->sched_scan_start)
		return -EOPNOTSUPP;
	if (!vo80211_valid_ie_attr(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]))
		return -EINVAL;
	if (!attrs[VO80211_ATTR_SCHED_SCAN_INTERVAL])
		return -EINVAL;
	u32 interval = nla_get_u32(attrs[VO80211_ATTR_SCHED_SCAN_INTERVAL]);
	if (!interval)
		return -EINVAL;

	int n_channels = scan_channel_count(w, attrs);
	if (!n_channels)
		return -EINVAL;
	int n_ssids = count_nested(attrs[VO80211_ATTR_SCAN_SSIDS]);
	if (n_ssids > w->max_sched_scan_ssids)
		return -EINVAL;
	int n_match = count_nested(attrs[VO80211_ATTR_SCHED_SCAN_MATCH]);
	if (n_match > w->max_match_sets)
		return -EINVAL;
	size_t ie_len = ie_len_of(attrs);
	if (ie_len > w->max_sched_scan_ie_len)
		return -EINVAL;

	// Covers the test for a running scheduled scan as well as the store after the driver's start,
	// so only one request can get through at a time.
	guard<mutex_held> g(&rdev->sched_scan_mtx);
	if (rdev->sched_scan_req)
		return -EINPROGRESS;

	auto *req = (sched_scan_request *)kmalloc(sizeof(sched_scan_request) +
							  sizeof(ieee80211_channel *) * (size_t)n_channels +
							  sizeof(cfg80211_ssid) * (size_t)n_ssids +
							  sizeof(cfg80211_match_set) * (size_t)n_match + ie_len,
						  GFP_KERNEL | __GFP_ZERO);
	if (!req)
		return -ENOMEM;
	// tail moves over each part that is present: channel slots, SSIDs, match sets, then elements.
	// The order and sizes must agree with the sum given to kmalloc; a part with count 0 takes no
	// space and keeps a null pointer.
	u8 *tail = (u8 *)&req->channels[n_channels];
	if (n_ssids) {
		req->ssids = (cfg80211_ssid *)tail;
		tail += sizeof(*req->ssids) * (size_t)n_ssids;
	}
	req->n_ssids = n_ssids;
	if (n_match) {
		req->match_sets = (cfg80211_match_set *)tail;
		tail += sizeof(*req->match_sets) * (size_t)n_match;
	}
	req->n_match_sets = n_match;
	if (ie_len)
		req->ie = tail;

	int err = collect_channels(w, attrs, req->channels, n_channels);
	if (err <= 0) {
		err = err ? err : -EINVAL;
		goto out_free;
	}
	req->n_channels = (u32)err;
	err = collect_ssids(attrs, req->ssids);
	if (err)
		goto out_free;

	// Set even when there is no match nest, because the 0 left by the zeroed allocation would read
	// as a real threshold.
	req->rssi_thold = VO80211_SCAN_RSSI_THOLD_OFF;
	if (nlattr *sets = attrs[VO80211_ATTR_SCHED_SCAN_MATCH]) {
		int i = 0, rem;
		nlattr *a;
		nla_for_each_nested(a, sets, rem) {
			nlattr *tb[VO80211_SCHED_SCAN_MATCH_MAX + 1];
			/* A member that fails its table is taken for what it holds. */
			nla_parse_nested(tb, VO80211_SCHED_SCAN_MATCH_MAX, a, vo80211_match_policy);
			/*
			 * An SSID too long for the table is left out of it; taken as
			 * absent it would make this set match every network.
			 */
			nlattr *ssid = tb[VO80211_SCHED_SCAN_MATCH_SSID];
			if (!ssid)
				ssid = nla_find((const nlattr *)nla_data(a), nla_len(a), VO80211_SCHED_SCAN_MATCH_SSID);
			if (ssid) {
				// An SSID found by nla_find has not passed the policy's length limit, so this test
				// is what keeps the copy inside the 32-byte field: 32 bytes pass, 33 refuse the
				// request.
				if (nla_len(ssid) > IEEE80211_MAX_SSID_LEN) {
					err = -EINVAL;
					goto out_free;
				}
				memcpy(req->match_sets[i].ssid.ssid, nla_data(ssid), (size_t)nla_len(ssid));
				req->match_sets[i].ssid.ssid_len = (u8)nla_len(ssid);
			}
			nlattr *rssi = tb[VO80211_SCHED_SCAN_MATCH_RSSI];
			req->rssi_thold = rssi ? nla_get_s32(rssi) : VO80211_SCAN_RSSI_THOLD_OFF;
			// Advances for a set without an SSID too, keeping match_sets in step with the n_match
			// members counted earlier.
			i++;
		}
	}
	if (ie_len) {
		req->ie_len = ie_len;
		memcpy((void *)req->ie, nla_data(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]), ie_len);
	}
	if (attrs[VO80211_ATTR_SCAN_FLAGS]) {
		req->flags = nla_get_u32(attrs[VO80211_ATTR_SCAN_FLAGS]);
		err = check_scan_flags(w, req->flags);
		if (err)
			goto out_free;
	}
	req->interval = interval;
	req->dev = dev;
	req->wiphy = w;
	req->scan_start = jiffies;

	err = rdev->ops->sched_scan_start(w, dev, req);
	if (err)
		goto out_free;
	// Stored only after the driver has accepted, so the failure path just frees req and has no
	// pointer to clear.
	rdev->sched_scan_req = req;
	vo80211_send_sched_scan(rdev, dev, VO80211_CMD_START_SCHED_SCAN);
	return 0;
out_free:
	kfree(req);
	return err;
}

int vo80211_stop_sched_scan(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	if (!(rdev->wiphy.flags & WIPHY_FLAG_SUPPORTS_SCHED_SCAN) || !rdev->ops->sched_scan_stop)
		return -EOPNOTSUPP;
	// The same mutex that vo80211_start_sched_scan holds, so a stop cannot run in the middle of a
	// start.
	guard<mutex_held> g(&rdev->sched_scan_mtx);
	return __cfg80211_stop_sched_scan(rdev, false);
}

namespace {

// Adds one BSS to the dump as a message of its own. A negative result means it did not fit and
// left nothing behind, so vo80211_dump_scan can offer the same entry again in the next buffer.
int send_bss(skbuff *msg, netlink_callback *cb, u32 seq, int flags, cfg80211_rdev *rdev, wireless_dev *wdev,
	     cfg80211_internal_bss *intbss)
{
	cfg80211_bss *res = &intbss->pub;
	void *hdr = genlmsg_put(msg, NETLINK_CB(cb->skb)->portid, seq, &vo80211_fam, flags,
				VO80211_CMD_NEW_SCAN_RESULTS);
	if (!hdr)
		return -1;
	// Compares the generation in cb->seq with that of the previous call and marks the message as
	// interrupted if the table changed in between. hdr points past both headers, so their lengths
	// are subtracted to reach the netlink header.
	nl_dump_check_consistent(cb, (nlmsg_header *)((u8 *)hdr - GENL_HDRLEN - NLMSG_HDRLEN));

	if (nla_put_u32(msg, VO80211_ATTR_GENERATION, rdev->bss_generation) ||
	    nla_put_u32(msg, VO80211_ATTR_INTERFACE_INDEX, (u32)wdev->netdev->ifindex))
		goto fail;
	{
		nlattr *bss = nla_nest_start(msg, VO80211_ATTR_BSS);
		if (!bss)
			goto fail;
		if (!is_zero_ether_addr(res->bssid) && nla_put(msg, VO80211_BSS_BSSID, ETH_ALEN, res->bssid))
			goto fail;
		// The timestamp comes from res->ies when it is there and from the beacon's elements
		// otherwise; with neither, it is left out.
		const bss_element_set *ies = res->ies ? res->ies : res->beacon_ies;
		if (ies && nla_put_u64(msg, VO80211_BSS_TSF, ies->tsf))
			goto fail;
		if (res->ies && res->ies->len &&
		    nla_put(msg, VO80211_BSS_ELEMENTS, res->ies->len, res->ies->data))
			goto fail;
		if (res->beacon_ies && res->beacon_ies->len &&
		    nla_put(msg, VO80211_BSS_BEACON_ELEMENTS, res->beacon_ies->len, res->beacon_ies->data))
			goto fail;
		if (res->beacon_interval && nla_put_u16(msg, VO80211_BSS_BEACON_INTERVAL, res->beacon_interval))
			goto fail;
		// The age is an unsigned difference, so it stays right when jiffies wraps between the
		// sighting and the dump.
		if (nla_put_u16(msg, VO80211_BSS_CAPABILITY, res->capability) ||
		    nla_put_u32(msg, VO80211_BSS_FREQUENCY, res->channel->center_freq) ||
		    nla_put_u32(msg, VO80211_BSS_SEEN_MS_AGO, jiffies_to_msecs(jiffies - intbss->ts)))
			goto fail;
		// The signal's unit depends on the driver. An mBm value is signed and travels as its
		// 32-bit pattern: -5000 (-50 dBm) is sent as 0xFFFFEC78 and the reader has to cast it
		// back. Other signal types send no strength.
		switch (rdev->wiphy.signal_type) {
		case CFG80211_SIGNAL_TYPE_MBM:
			if (nla_put_u32(msg, VO80211_BSS_SIGNAL_MBM, (u32)res->signal))
				goto fail;
			break;
		case CFG80211_SIGNAL_TYPE_UNSPEC:
			if (nla_put_u8(msg, VO80211_BSS_SIGNAL_UNSPEC, (u8)res->signal))
				goto fail;
			break;
		default:
			break;
		}
		// Status is reported only for the entry this interface is using now, and only for the
		// interface types listed; other entries carry no status attribute.
		switch (wdev->iftype) {
		case VO80211_IFTYPE_STATION:
		case VO80211_IFTYPE_P2P_CLIENT:
			if (intbss == wdev->current_bss &&
			    nla_put_u32(msg, VO80211_BSS_STATUS, VO80211_BSS_STATUS_ASSOCIATED))
				goto fail;
			break;
		case VO80211_IFTYPE_ADHOC:
			if (intbss == wdev->current_bss &&
			    nla_put_u32(msg, VO80211_BSS_STATUS, VO80211_BSS_STATUS_IBSS_JOINED))
				goto fail;
			break;
		default:
			break;
		}
		nla_nest_end(msg, bss);
	}
	return genlmsg_end(msg, hdr);
fail:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

} // namespace

// Called repeatedly until it adds nothing. cb->args[1] keeps the number of table entries already
// dealt with, whether sent or left out; a call that finds no more of them returns a length of 0,
// which ends the dump.
int vo80211_dump_scan(skbuff *skb, netlink_callback *cb)
{
	cfg80211_rdev *rdev;
	net_device *dev;
	int err = vo80211_prepare_netdev_dump(skb, cb, &rdev, &dev);
	if (err)
		return err;

	wireless_dev *wdev = dev->ieee80211_ptr;
	long start = cb->args[1], idx = 0;
	{
		guard<mutex_held> wl(&wdev->mtx);
		guard<bh_disabled> bl;
		cfg80211_bss_expire(rdev);
		// Read after expiry, so the generation describes the list as it is about to be walked.
		cb->seq = rdev->bss_generation;

		cfg80211_internal_bss *scan;
		list_for_each_entry(scan, &rdev->bss_list, list) {
			// Steps over the entries earlier calls dealt with. If the third entry does not fit,
			// idx goes to 3 and back to 2 before it is saved; the next call skips two entries and
			// starts with the third.
			if (++idx <= start)
				continue;
			unsigned int before = skb->len;
			if (send_bss(skb, cb, cb->nlh->nlmsg_seq, NLM_F_MULTI, rdev, wdev, scan) < 0) {
				/* Alone in a message and still too big: no later call can send it. */
				if (!before) {
					rdev->bss_dump_skipped++;
					if (printk_ratelimit())
						pr_warn("vo80211: BSS %pM too large for a dump message, left out (%u so far)\n",
							scan->pub.bssid, rdev->bss_dump_skipped);
					continue;
				}
				// Something is already in the buffer, so the entry is uncounted and gets a fresh
				// buffer next time.
				idx--;
				break;
			}
		}
	}
	cb->args[1] = idx;
	vo80211_finish_netdev_dump(rdev);
	return (int)skb->len;
}

namespace {

/* The survey's times, by presence bit, in the message's order. */
struct survey_time {
	u32 bit;
	int attr;
	// Byte offset of the value within survey_info; send_survey reads a u64 there, so a row may
	// name only 64-bit fields.
	size_t offset;
};
constinit const survey_time survey_times[] = {
	{ SURVEY_INFO_CHANNEL_TIME, VO80211_SURVEY_INFO_CHANNEL_TIME, __builtin_offsetof(survey_info, channel_time) },
	{ SURVEY_INFO_CHANNEL_TIME_BUSY, VO80211_SURVEY_INFO_CHANNEL_TIME_BUSY,
	  __builtin_offsetof(survey_info, channel_time_busy) },
	{ SURVEY_INFO_CHANNEL_TIME_EXT_BUSY, VO80211_SURVEY_INFO_CHANNEL_TIME_EXT_BUSY,
	  __builtin_offsetof(survey_info, channel_time_ext_busy) },
	{ SURVEY_INFO_CHANNEL_TIME_RX, VO80211_SURVEY_INFO_CHANNEL_TIME_RX,
	  __builtin_offsetof(survey_info, channel_time_rx) },
	{ SURVEY_INFO_CHANNEL_TIME_TX, VO80211_SURVEY_INFO_CHANNEL_TIME_TX,
	  __builtin_offsetof(survey_info, channel_time_tx) },
};

// Adds one channel's survey as a message of its own, or nothing: a failed put cancels back to the
// header. Values other than the frequency are sent only when their bit in survey->filled is set.
int send_survey(skbuff *msg, u32 portid, u32 seq, int flags, net_device *dev, const survey_info *survey)
{
	void *hdr = genlmsg_put(msg, portid, seq, &vo80211_fam, flags, VO80211_CMD_NEW_SURVEY_RESULTS);
	if (!hdr)
		return -ENOMEM;
	if (nla_put_u32(msg, VO80211_ATTR_INTERFACE_INDEX, (u32)dev->ifindex))
		goto fail;
	{
		nlattr *nest = nla_nest_start(msg, VO80211_ATTR_SURVEY_INFO);
		if (!nest)
			goto fail;
		if (nla_put_u32(msg, VO80211_SURVEY_INFO_FREQUENCY, survey->channel->center_freq))
			goto fail;
		u32 f = survey->filled;
		// Noise is signed dBm sent as a byte, so -95 goes out as 161 and the reader has to cast it
		// back.
		if ((f & SURVEY_INFO_NOISE_DBM) && nla_put_u8(msg, VO80211_SURVEY_INFO_NOISE, (u8)survey->noise))
			goto fail;
		if ((f & SURVEY_INFO_IN_USE) && nla_put_flag(msg, VO80211_SURVEY_INFO_IN_USE))
			goto fail;
		for (const survey_time &t : survey_times)
			if ((f & t.bit) && nla_put_u64(msg, t.attr, *(const u64 *)((const u8 *)survey + t.offset)))
				goto fail;
		nla_nest_end(msg, nest);
	}
	return genlmsg_end(msg, hdr);
fail:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

} // namespace

// Asks the driver for one position after another and stores the next one in cb->args[1] for the
// following call. The exits after a successful prepare all go through vo80211_finish_netdev_dump.
int vo80211_dump_survey(skbuff *skb, netlink_callback *cb)
{
	cfg80211_rdev *rdev;
	net_device *dev;
	int res = vo80211_prepare_netdev_dump(skb, cb, &rdev, &dev);
	if (res)
		return res;
	if (!rdev->ops->dump_survey) {
		vo80211_finish_netdev_dump(rdev);
		return -EOPNOTSUPP;
	}

	/* The driver fills only what it knows; the record is not cleared between positions. */
	survey_info survey;
	memset(&survey, 0, sizeof(survey));
	int idx = (int)cb->args[1];
	for (;;) {
		res = rdev->ops->dump_survey(&rdev->wiphy, dev, idx, &survey);
		// -ENOENT is the driver's normal end of the list, so what has been gathered is still
		// returned; another error is returned in place of the length.
		if (res == -ENOENT)
			break;
		if (res)
			goto out;
		if (!survey.channel)
			break;
		// The channel is looked up again by frequency in the device's own table, and surveys of
		// unknown or disabled channels are passed over. idx must still advance, or the loop would
		// ask for the same position forever.
		ieee80211_channel *chan = ieee80211_get_channel(&rdev->wiphy, survey.channel->center_freq);
		if (!chan || (chan->flags & IEEE80211_CHAN_DISABLED)) {
			idx++;
			continue;
		}
		// The buffer is full: idx is not advanced, so the next call asks the driver for this
		// position again.
		if (send_survey(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, dev, &survey) < 0)
			break;
		idx++;
	}
	cb->args[1] = idx;
	res = (int)skb->len;
out:
	vo80211_finish_netdev_dump(rdev);
	return res;
}
