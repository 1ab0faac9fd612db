/*
 * Channel definitions: a control channel, a width and the centre
 * frequencies of the band it occupies. Validity, the older channel-type
 * notation, whether two definitions can share a radio, whether the
 * regulatory flags allow one (for beaconing or at all), radar detection,
 * the DFS state of the 20 MHz channels covered, the channel an interface
 * uses now, and the monitor channel.
 */
#include "core.h"

#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/rtnetlink.h>

// Builds channel definitions, judges them and answers questions about them, walking the spectrum
// in 20 MHz steps where a definition covers several channels. The validity check comes first: the
// usability, radar and DFS state functions refuse a definition that fails it, because the walk
// trusts its centre frequencies and width. Radar state is kept on the wiphy's channels, written by
// the DFS state setter and read back when usability is judged for beaconing. The last two
// functions work on interfaces instead, using the running counts and per-interface fields that the
// rest of the subsystem maintains.
void cfg80211_chandef_create(chan_def *chandef, ieee80211_channel *chan, u32 chan_type)
{
	// A null channel leaves the whole definition as the caller passed it.
	if (WARN_ON(!chan))
		return;
	chandef->chan = chan;
	chandef->center_freq2 = 0;
	switch (chan_type) {
	case VO80211_CHAN_NO_HT:
		chandef->width = VO80211_CHAN_WIDTH_20_NOHT;
		chandef->center_freq1 = chan->center_freq;
		break;
	case VO80211_CHAN_HT20:
		chandef->width = VO80211_CHAN_WIDTH_20;
		chandef->center_freq1 = chan->center_freq;
		break;
	case VO80211_CHAN_HT40PLUS:
		chandef->width = VO80211_CHAN_WIDTH_40;
		// The second 20 MHz lies above the control channel, so the centre moves up by half a
		// channel: control 2412 gives centre 2422.
		chandef->center_freq1 = chan->center_freq + 10;
		break;
	case VO80211_CHAN_HT40MINUS:
		chandef->width = VO80211_CHAN_WIDTH_40;
		chandef->center_freq1 = chan->center_freq - 10;
		break;
	default:
		WARN_ON(1);
	}
}

/* Whether c is F + or - one of the offsets. */
static bool center_at(u32 c, u32 f, const int *offsets, int n)
{
	for (int i = 0; i < n; i++)
		if (int(c) == int(f) + offsets[i] || int(c) == int(f) - offsets[i])
			return true;
	return false;
}

// Checks geometry only: the control channel must be one of the 20 MHz slots around center_freq1,
// and a second centre must be present for 80+80 and zero otherwise. Whether the device has the
// channels is left to cfg80211_chandef_usable.
bool cfg80211_chandef_valid(const chan_def *chandef)
{
	if (!chandef->chan)
		return false;
	u32 control_freq = chandef->chan->center_freq;
	// Distances from the centre to the middle of each 20 MHz slot. At 80 MHz around 5210 the slots
	// are 5180, 5200, 5220 and 5240, which are 30 or 10 away.
	static const int off40[] = { 10 }, off80[] = { 10, 30 }, off160[] = { 10, 30, 50, 70 };
	switch (chandef->width) {
	case VO80211_CHAN_WIDTH_20:
	case VO80211_CHAN_WIDTH_20_NOHT:
		if (chandef->center_freq1 != control_freq)
			return false;
		if (chandef->center_freq2)
			return false;
		break;
	case VO80211_CHAN_WIDTH_40:
		if (!center_at(chandef->center_freq1, control_freq, off40, 1))
			return false;
		if (chandef->center_freq2)
			return false;
		break;
	case VO80211_CHAN_WIDTH_80P80:
		// The control channel has to lie in the first segment; the second is not searched for it.
		if (!center_at(chandef->center_freq1, control_freq, off80, 2))
			return false;
		if (!chandef->center_freq2)
			return false;
		/* Adjacent segments would be one 160 MHz channel. */
		if (chandef->center_freq1 - chandef->center_freq2 == 80 ||
		    chandef->center_freq2 - chandef->center_freq1 == 80)
			return false;
		break;
	case VO80211_CHAN_WIDTH_80:
		if (!center_at(chandef->center_freq1, control_freq, off80, 2))
			return false;
		if (chandef->center_freq2)
			return false;
		break;
	case VO80211_CHAN_WIDTH_160:
		if (!center_at(chandef->center_freq1, control_freq, off160, 4))
			return false;
		if (chandef->center_freq2)
			return false;
		break;
	default:
		return false;
	}
	return true;
}

// Finds the centres of the 40 and 80 MHz blocks holding the control channel, so that two widths
// can be compared; pri80 is 0 for a 40 MHz definition. Widths of 20 MHz must be sorted out by the
// caller, since they end in the warning with nothing written.
static void chandef_primary_freqs(const chan_def *c, int *pri40, int *pri80)
{
	int f = c->chan->center_freq, c1 = int(c->center_freq1);
	switch (c->width) {
	case VO80211_CHAN_WIDTH_40:
		*pri40 = c1;
		*pri80 = 0;
		break;
	case VO80211_CHAN_WIDTH_80:
	// Slot number within the block, halved to get the 40 MHz pair. Control 5220 in centre 5210:
	// (30 + 10) / 20 = 2, pair 1, so pri40 = 5190 + 40 = 5230.
	case VO80211_CHAN_WIDTH_80P80:
		*pri80 = c1;
		*pri40 = c1 - 20 + 40 * (((30 + f - c1) / 20) / 2);
		break;
	case VO80211_CHAN_WIDTH_160: {
		// The same with eight slots; tmp is the 40 MHz pair and tmp / 2 the 80 MHz half. Control
		// 5260 in centre 5250: 80 / 20 = 4, tmp 2, giving pri40 5270 and pri80 5290.
		int tmp = ((70 + f - c1) / 20) / 2;
		*pri40 = c1 - 60 + 40 * tmp;
		*pri80 = c1 - 40 + 80 * (tmp / 2);
		break;
	}
	default:
		WARN_ON_ONCE(1);
	}
}

// Returns one of its two arguments, not a copy, or null when they conflict. Both must have a
// channel set, as chandef_primary_freqs reads through it.
const chan_def *cfg80211_chandef_compatible(const chan_def *c1, const chan_def *c2)
{
	if (c1 == c2 || (c1->chan == c2->chan && c1->width == c2->width && c1->center_freq1 == c2->center_freq1 &&
			 c1->center_freq2 == c2->center_freq2))
		return c1;
	if (c1->chan != c2->chan)
		return nullptr;
	// Identical definitions have already returned, so equal widths here mean different centres,
	// which one radio setting cannot cover.
	if (c1->width == c2->width)
		return nullptr;
	if (c1->width == VO80211_CHAN_WIDTH_20_NOHT || c1->width == VO80211_CHAN_WIDTH_20)
		return c2;
	if (c2->width == VO80211_CHAN_WIDTH_20_NOHT || c2->width == VO80211_CHAN_WIDTH_20)
		return c1;
	int pri40_1 = 0, pri80_1 = 0, pri40_2 = 0, pri80_2 = 0;
	chandef_primary_freqs(c1, &pri40_1, &pri80_1);
	chandef_primary_freqs(c2, &pri40_2, &pri80_2);
	if (pri40_1 != pri40_2)
		return nullptr;
	// The widths differ and neither is 20 MHz, so at most one is 40 MHz and at least one pri80 is
	// set.
	WARN_ON(!pri80_1 && !pri80_2);
	if (pri80_1 && pri80_2 && pri80_1 != pri80_2)
		return nullptr;
	return c1->width > c2->width ? c1 : c2;
}

// For 80+80 this is the width of one segment; callers walk each centre separately. Zero marks an
// unknown width.
static u32 chandef_bandwidth(u32 width)
{
	switch (width) {
	case VO80211_CHAN_WIDTH_20_NOHT:
	case VO80211_CHAN_WIDTH_20:
		return 20;
	case VO80211_CHAN_WIDTH_40:
		return 40;
	case VO80211_CHAN_WIDTH_80P80:
	case VO80211_CHAN_WIDTH_80:
		return 80;
	case VO80211_CHAN_WIDTH_160:
		return 160;
	default:
		WARN_ON_ONCE(1);
		return 0;
	}
}

static void set_dfs_state_range(wiphy *wiphy, u32 center_freq, u32 bandwidth, dfs_state state)
{
	// Steps through the middles of the 20 MHz channels: centre 5210 and width 80 give 5180, 5200,
	// 5220, 5240. A width of 20 gives just the centre.
	for (u32 freq = center_freq - bandwidth / 2 + 10; freq <= center_freq + bandwidth / 2 - 10; freq += 20) {
		ieee80211_channel *c = ieee80211_get_channel(wiphy, int(freq));
		// Frequencies the device lacks and channels without the radar flag have no DFS state to
		// change, so they are passed over rather than reported.
		if (!c || !(c->flags & IEEE80211_CHAN_RADAR))
			continue;
		c->dfs_state = state;
		// The state and its start time are written together, so that its age can be worked out
		// later.
		c->dfs_state_entered = jiffies;
	}
}

void cfg80211_set_dfs_state(wiphy *wiphy, const chan_def *chandef, dfs_state state)
{
	if (WARN_ON(!cfg80211_chandef_valid(chandef)))
		return;
	u32 width = chandef_bandwidth(chandef->width);
	if (!width)
		return;
	set_dfs_state_range(wiphy, chandef->center_freq1, width, state);
	if (chandef->center_freq2)
		set_dfs_state_range(wiphy, chandef->center_freq2, width, state);
}

/* 1 radar on a covered channel, 0 none, -EINVAL for a frequency the device lacks. */
static int dfs_required_range(wiphy *wiphy, u32 center_freq, u32 bandwidth)
{
	for (u32 freq = center_freq - bandwidth / 2 + 10; freq <= center_freq + bandwidth / 2 - 10; freq += 20) {
		ieee80211_channel *c = ieee80211_get_channel(wiphy, int(freq));
		if (!c)
			return -EINVAL;
		if (c->flags & IEEE80211_CHAN_RADAR)
			return 1;
	}
	return 0;
}

int cfg80211_chandef_dfs_required(wiphy *wiphy, const chan_def *chandef)
{
	/* A caller's question, not a broken caller: no warning. */
	if (!cfg80211_chandef_valid(chandef))
		return -EINVAL;
	u32 width = chandef_bandwidth(chandef->width);
	if (!width)
		return -EINVAL;
	int ret = dfs_required_range(wiphy, chandef->center_freq1, width);
	// Radar (1) and an error both end the check here; only a clear first segment leads on to the
	// second.
	if (ret != 0)
		return ret;
	if (!chandef->center_freq2)
		return 0;
	return dfs_required_range(wiphy, chandef->center_freq2, width);
}

// Passes when the device has each covered channel, the control channel included, and none carries
// a prohibited flag.
static bool secondary_channels_ok(wiphy *wiphy, u32 center_freq, u32 bandwidth, u32 prohibited_flags)
{
	for (u32 freq = center_freq - bandwidth / 2 + 10; freq <= center_freq + bandwidth / 2 - 10; freq += 20) {
		ieee80211_channel *c = ieee80211_get_channel(wiphy, int(freq));
		if (!c)
			return false;
		/* A radar channel may be used once its DFS check made it available. */
		if ((prohibited_flags & IEEE80211_CHAN_RADAR) && (c->flags & IEEE80211_CHAN_RADAR) &&
		    c->dfs_state != DFS_AVAILABLE)
			return false;
		// Radar is masked out because the test above has already decided it; otherwise a channel
		// that became available would still be refused for its flag.
		if (c->flags & prohibited_flags & ~IEEE80211_CHAN_RADAR)
			return false;
	}
	return true;
}

bool cfg80211_chandef_usable(wiphy *wiphy, const chan_def *chandef, u32 prohibited)
{
	if (WARN_ON(!cfg80211_chandef_valid(chandef)))
		return false;
	const supported_band *sband = wiphy->bands[chandef->chan->band];
	const sta_ht_cap *ht_cap = &sband->ht_cap;
	const sta_vht_cap *vht_cap = &sband->vht_cap;
	u32 width;
	switch (chandef->width) {
	case VO80211_CHAN_WIDTH_20:
		if (!ht_cap->ht_supported)
			return false;
		// Plain 20 MHz differs from the non-HT form only in needing HT support.
		[[fallthrough]];
	case VO80211_CHAN_WIDTH_20_NOHT:
		width = 20;
		break;
	case VO80211_CHAN_WIDTH_40:
		width = 40;
		if (!ht_cap->ht_supported)
			return false;
		if (!(ht_cap->cap & IEEE80211_HT_CAP_SUP_WIDTH_20_40) || (ht_cap->cap & IEEE80211_HT_CAP_40MHZ_INTOLERANT))
			return false;
		// A centre below the control channel means the second half lies below it, so the minus
		// flag decides; above it, the plus flag does.
		if (chandef->center_freq1 < chandef->chan->center_freq &&
		    (chandef->chan->flags & IEEE80211_CHAN_NO_HT40MINUS))
			return false;
		if (chandef->center_freq1 > chandef->chan->center_freq &&
		    (chandef->chan->flags & IEEE80211_CHAN_NO_HT40PLUS))
			return false;
		break;
	case VO80211_CHAN_WIDTH_80P80:
		if (!(vht_cap->cap & IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_160_80PLUS80MHZ))
			return false;
		// 80+80 needs everything that 80 MHz needs as well.
		[[fallthrough]];
	case VO80211_CHAN_WIDTH_80:
		if (!vht_cap->vht_supported)
			return false;
		// Added to the caller's flags, so one covered channel that forbids this width rules out
		// the whole definition.
		prohibited |= IEEE80211_CHAN_NO_80MHZ;
		width = 80;
		break;
	case VO80211_CHAN_WIDTH_160:
		if (!vht_cap->vht_supported)
			return false;
		/* Either value of the width set names 160 MHz; the second adds 80+80. */
		if (!(vht_cap->cap & IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_MASK))
			return false;
		prohibited |= IEEE80211_CHAN_NO_160MHZ;
		width = 160;
		break;
	default:
		WARN_ON_ONCE(1);
		return false;
	}
	if (width > 20)
		prohibited |= IEEE80211_CHAN_NO_OFDM;
	if (!secondary_channels_ok(wiphy, chandef->center_freq1, width, prohibited))
		return false;
	if (!chandef->center_freq2)
		return true;
	return secondary_channels_ok(wiphy, chandef->center_freq2, width, prohibited);
}

// Asking for the radar flag does not shut out radar channels for good: one whose dfs_state is
// DFS_AVAILABLE passes.
bool cfg80211_reg_can_beacon(wiphy *wiphy, chan_def *chandef)
{
	return cfg80211_chandef_usable(wiphy, chandef, IEEE80211_CHAN_DISABLED | IEEE80211_CHAN_PASSIVE_SCAN |
							       IEEE80211_CHAN_NO_IBSS | IEEE80211_CHAN_RADAR);
}

int cfg80211_set_monitor_channel(cfg80211_rdev *rdev, chan_def *chandef)
{
	if (!rdev->ops->set_monitor_channel)
		return -EOPNOTSUPP;
	ASSERT_RTNL();
	// The channel may be set only while at least one interface runs and they are all monitors,
	// since any other type needs the radio on its own channel. The rtnl lock keeps the two counts
	// steady.
	if (!rdev->num_running_ifaces || rdev->num_running_ifaces != rdev->num_running_monitor_ifaces)
		return -EBUSY;
	return rdev->ops->set_monitor_channel(&rdev->wiphy, chandef);
}

// Reports null and CHAN_MODE_UNDEFINED for an interface that occupies no channel. The caller must
// check the mode too, since a P2P device can be exclusive with a null channel.
void cfg80211_get_chan_state(wireless_dev *wdev, ieee80211_channel **chan, chan_mode *chanmode)
{
	*chan = nullptr;
	*chanmode = CHAN_MODE_UNDEFINED;
	// An interface without a net device has no running state to test and goes on to the switch.
	if (wdev->netdev && !netif_running(wdev->netdev))
		return;
	switch (wdev->iftype) {
	case VO80211_IFTYPE_ADHOC:
		if (wdev->current_bss) {
			*chan = wdev->current_bss->pub.channel;
			*chanmode = wdev->ibss_fixed ? CHAN_MODE_SHARED : CHAN_MODE_EXCLUSIVE;
		}
		return;
	case VO80211_IFTYPE_STATION:
	case VO80211_IFTYPE_P2P_CLIENT:
		if (wdev->current_bss) {
			*chan = wdev->current_bss->pub.channel;
			*chanmode = CHAN_MODE_SHARED;
		}
		return;
	case VO80211_IFTYPE_AP:
	case VO80211_IFTYPE_P2P_GO:
		// During the radar check the access point already holds its channel, though its beacon
		// interval is still zero.
		if (wdev->cac_started || wdev->beacon_interval) {
			*chan = wdev->channel;
			*chanmode = CHAN_MODE_SHARED;
		}
		return;
	case VO80211_IFTYPE_MESH_POINT:
		if (wdev->mesh_id_len) {
			*chan = wdev->channel;
			*chanmode = CHAN_MODE_SHARED;
		}
		return;
	case VO80211_IFTYPE_MONITOR:
	case VO80211_IFTYPE_AP_VLAN:
	case VO80211_IFTYPE_WDS:
		return;
	case VO80211_IFTYPE_P2P_DEVICE:
		if (wdev->wiphy->features & WIPHY_FEATURE_P2P_DEVICE_NEEDS_CHANNEL)
			*chanmode = CHAN_MODE_EXCLUSIVE;
		return;
	default:
		WARN_ON(1);
		return;
	}
}
