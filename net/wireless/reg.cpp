/*
 * Regulatory domains. One current domain holds for the whole system
 * (first the built-in world domain "00"). Hints about the country come
 * from the core, the user (vo80211 or the module parameter), drivers and
 * the country element of an access point; they are decided one at a time
 * on reg_work. A hint that needs rules asks the regulatory agent in user
 * space with a change uevent of the platform device "regulatory" carrying
 * "COUNTRY=%c%c"; the agent answers through vo80211, which calls
 * set_regdom. While the last request waits for its answer the queue is
 * blocked. Every ask arms a 3142 ms time-out, so that a missing agent
 * never blocks the queue for good: an unanswered user hint restores the
 * settings, any other unanswered hint is taken as done with the domain in
 * force. Beacons seen on passive channels relax world roaming's
 * passive-scan and no-IBSS flags.
 *
 * Domains and the last request are read without the lock and replaced
 * domains are freed after a grace period.
 */
#include "core.h"

#include <qarno/bug.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kobject.h>
#include <qarno/moduleparam.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// "00" here means that no country was given at load time: regulatory_init and restore_alpha2 test
// for it with is_world_regdom and then queue no hint from the parameter. Mode 0444 makes it
// read-only in sysfs.
static char *ieee80211_regdom = const_cast<char *>("00");
kernel_param_named("cfg80211.ieee80211_regdom", ieee80211_regdom, param_ops_charp, 0444);

bool cfg80211_disable_40mhz_24ghz;
kernel_param_named("cfg80211.cfg80211_disable_40mhz_24ghz", cfg80211_disable_40mhz_24ghz, param_ops_bool, 0644);

/* How long the agent has to answer. */
constexpr unsigned long REG_AGENT_TIMEOUT_MS = 3142;

// Frequencies and bandwidth are in kHz, gain in mBi and power in mBm. handle_channel divides the
// last two by 100, so 600 and 2000 become 6 dBi and 20 dBm.
static constexpr reg_rule reg_rule_of(u32 start, u32 end, u32 bw, u32 gain, u32 eirp, u32 flags)
{
	return reg_rule{ { start, end, bw }, { gain, eirp }, flags };
}

/* The built-in world domain, laid out as an ieee80211_regdomain with six rules. */
static const struct {
	rcu_callback rcu_head;
	u32 n_reg_rules;
	char alpha2[2];
	u8 dfs_region;
	reg_rule reg_rules[6];
} world_regdom_store = {
	{ nullptr, nullptr },
	6,
	{ '0', '0' },
	0,
	{
		reg_rule_of(2402000, 2472000, 40000, 600, 2000, 0),
		reg_rule_of(2457000, 2482000, 40000, 600, 2000, VO80211_RRF_PASSIVE_SCAN | VO80211_RRF_NO_IBSS),
		reg_rule_of(2474000, 2494000, 20000, 600, 2000, VO80211_RRF_PASSIVE_SCAN | VO80211_RRF_NO_IBSS | VO80211_RRF_NO_OFDM),
		reg_rule_of(5170000, 5250000, 40000, 600, 2000, VO80211_RRF_PASSIVE_SCAN | VO80211_RRF_NO_IBSS),
		reg_rule_of(5735000, 5835000, 40000, 600, 2000, VO80211_RRF_PASSIVE_SCAN | VO80211_RRF_NO_IBSS),
		reg_rule_of(57240000, 63720000, 2160000, 0, 0, 0),
	},
};
// world_regdom_p casts the store to ieee80211_regdomain, which is sound only while both layouts
// agree. Moving dfs_region or reg_rules in one of them stops the build here.
static_assert(__builtin_offsetof(decltype(world_regdom_store), reg_rules) ==
		      __builtin_offsetof(ieee80211_regdomain, reg_rules) &&
	      __builtin_offsetof(decltype(world_regdom_store), dfs_region) ==
		      __builtin_offsetof(ieee80211_regdomain, dfs_region));
static const ieee80211_regdomain *world_regdom_p()
{
	return reinterpret_cast<const ieee80211_regdomain *>(&world_regdom_store);
}

// This may be the same pointer as cfg80211_world_regdom, as it is after regulatory_init and after
// a "00" answer. Code that frees the two has to compare them first, as reset_regdomains does.
const ieee80211_regdomain *cfg80211_regdomain;              /* [G] */
static const ieee80211_regdomain *cfg80211_world_regdom; /* [G] the built-in world domain or the agent's */

// The request in force at start and after a full reset. It is marked processed, so the queue is
// open, and index -1 ties it to no device. It is static storage, so reg_free_last_request must
// skip it, and it is not const because wiphy_update_regulatory writes dfs_region into the last
// request.
static reg_request core_request_world = {
	.rcu_head = { nullptr, nullptr },
	.wiphy_idx = -1,
	.initiator = REGDOM_SET_BY_CORE,
	.user_reg_hint_type = VO80211_USER_REG_HINT_USER,
	.alpha2 = { '0', '0' },
	.dfs_region = 0,
	.intersect = false,
	.processed = true,
	.country_ie_env = ENVIRON_ANY,
	.list = { nullptr, nullptr },
};
static reg_request *last_request = &core_request_world; /* [G] */

static LIST_HEAD(reg_requests_list);  /* interrupts masked */
static LIST_HEAD(reg_pending_beacons); /* interrupts masked: drivers report from any context */
// Beacons already applied are kept here, because handle_channel recomputes the flags from scratch
// and wiphy_update_regulatory then has to replay them.
static LIST_HEAD(reg_beacon_list);     /* [G] */
static char user_alpha2[2] = { '9', '7' }; /* [G] "97": no user setting */
// Guards what is marked [G]. Where cfg80211_mutex is needed too, it is taken first and reg_mutex
// second; the reverse order could deadlock.
static DEFINE_MUTEX(reg_mutex);
static platform_device *reg_pdev;

static void reg_todo(work_item *work);
static DECLARE_WORK(reg_work, reg_todo);
static delayed_work reg_timeout;
// Set by __set_regdom when it refuses an answer for a vanished device. It tells reg_timeout_work
// to restore the settings rather than keep the domain in force. Both reg_timeout_work and
// reg_set_request_processed clear it.
static bool reg_requester_gone; /* [G] the answered request's device went away */

void reg_lock() { mutex_lock(&reg_mutex); }
void reg_unlock() { mutex_unlock(&reg_mutex); }

// Hands out the bare pointer. A replaced request is freed after a grace period, so a caller
// without reg_mutex may use the result only inside a matching read-side section.
const reg_request *reg_get_last_request() { return last_request; }

// The comparison is case-sensitive. Hints are put in upper case by queue_regulatory_request, so
// the domain an agent sends must carry an upper-case code to match its request.
static bool alpha2_equal(const char *a, const char *b) { return a[0] == b[0] && a[1] == b[1]; }
static bool is_alpha2_set(const char *alpha2) { return alpha2 && alpha2[0] && alpha2[1]; }
// Codes made of digits name no country: "99" is unknown, "98" is the result of regdom_intersect
// and "97" means no user setting. is_an_alpha2 refuses them all, as it does "00".
static bool is_unknown_alpha2(const char *alpha2) { return alpha2 && alpha2[0] == '9' && alpha2[1] == '9'; }
static bool is_intersected_alpha2(const char *alpha2) { return alpha2 && alpha2[0] == '9' && alpha2[1] == '8'; }
static bool is_an_alpha2(const char *alpha2) { return alpha2 && isalpha(alpha2[0]) && isalpha(alpha2[1]); }
static bool is_user_regdom_saved() { return !(user_alpha2[0] == '9' && user_alpha2[1] == '7'); }

bool is_world_regdom(const char *alpha2) { return alpha2 && alpha2[0] == '0' && alpha2[1] == '0'; }

bool reg_supported_dfs_region(u8 dfs_region) { return dfs_region <= 3; }

// Takes reg_mutex itself, so code that already holds the lock uses reg_request_cell_base instead.
bool reg_last_request_cell_base()
{
	guard<mutex_held> g(&reg_mutex);
	return last_request && last_request->initiator == REGDOM_SET_BY_USER &&
	       last_request->user_reg_hint_type == VO80211_USER_REG_HINT_CELL_BASE;
}

static bool reg_request_cell_base(const reg_request *r)
{
	return r->initiator == REGDOM_SET_BY_USER && r->user_reg_hint_type == VO80211_USER_REG_HINT_CELL_BASE;
}

/* Whether alpha2 is not the current domain's code (or there is none). */
static bool regdom_changes(const char *alpha2)
{
	// Without a current domain any code counts as a change, so callers need no null test of their
	// own.
	const ieee80211_regdomain *r = cfg80211_regdomain;
	return !r || !alpha2_equal(r->alpha2, alpha2);
}

// The rules follow the struct in the same allocation, so every allocation and copy of a domain has
// to be sized by its rule count.
static size_t regd_size(u32 n_rules) { return sizeof(ieee80211_regdomain) + n_rules * sizeof(reg_rule); }

// Returns a separate allocation or an error pointer, not null, so callers test with IS_ERR. The
// copy has its own lifetime and is released through rcu_free_regdom.
static const ieee80211_regdomain *reg_copy_regd(const ieee80211_regdomain *src)
{
	auto *regd = static_cast<ieee80211_regdomain *>(kmalloc(regd_size(src->n_reg_rules), GFP_KERNEL | __GFP_ZERO));
	if (!regd)
		return static_cast<const ieee80211_regdomain *>(ERR_PTR(-ENOMEM));
	memcpy(regd, src, regd_size(src->n_reg_rules));
	// The copied callback head belongs to the source's own release; the copy starts with a clean
	// one.
	regd->rcu_head = {};
	return regd;
}

static void regd_free_rcu(rcu_callback *head) { kfree(container_of(head, ieee80211_regdomain, rcu_head)); }

/* Frees a replaced domain once readers are done; the built-in world domain stays. */
static void rcu_free_regdom(const ieee80211_regdomain *r)
{
	// A null pointer is accepted, so callers may pass a device's regd without testing it. The
	// built-in domain is static and must not reach kfree.
	if (!r || r == world_regdom_p())
		return;
	call_rcu_sched(&const_cast<ieee80211_regdomain *>(r)->rcu_head, regd_free_rcu);
}

static void request_free_rcu(rcu_callback *head) { kfree(container_of(head, reg_request, rcu_head)); }

static void reg_free_last_request()
{
	if (last_request != &core_request_world && last_request)
		call_rcu_sched(&last_request->rcu_head, request_free_rcu);
}

static void reg_update_last_request(reg_request *request)
{
	// Setting the same request again must do nothing: going on would queue the request for freeing
	// while last_request still points at it.
	if (last_request == request)
		return;
	reg_free_last_request();
	last_request = request;
}

/* Current domain and world domain back to the built-in world domain; [G] held. */
static void reset_regdomains(bool full_reset, const ieee80211_regdomain *new_regdom)
{
	// Current and world domain can be one object after update_world_regdomain. The first test then
	// skips it and the second frees it, so it is queued for freeing once. If they differ, each is
	// released on its own, apart from the built-in one.
	if (cfg80211_regdomain != cfg80211_world_regdom)
		rcu_free_regdom(cfg80211_regdomain);
	if (cfg80211_world_regdom != world_regdom_p())
		rcu_free_regdom(cfg80211_world_regdom);
	cfg80211_world_regdom = world_regdom_p();
	// The caller hands over new_regdom, which from here on is released by a later reset. It must
	// not be one of the domains just queued for freeing.
	cfg80211_regdomain = new_regdom;
	if (!full_reset)
		return;
	// A full reset also drops the last request. The built-in core request counts as processed, so
	// a request still waiting for its answer no longer blocks the queue.
	reg_update_last_request(&core_request_world);
}

/* A new world domain from the agent. */
static void update_world_regdomain(const ieee80211_regdomain *rd)
{
	WARN_ON(!last_request);
	// The reset points the world domain at the built-in one, so the agent's domain has to be
	// stored as world domain after it, not before.
	reset_regdomains(false, rd);
	cfg80211_world_regdom = rd;
}

static bool is_valid_reg_rule(const reg_rule *rule)
{
	const freq_range *fr = &rule->freq_range;
	if (fr->start_freq_khz == 0 || fr->end_freq_khz == 0)
		return false;
	// This must come before the subtraction below, which would wrap in u32 if the end lay under
	// the start.
	if (fr->start_freq_khz >= fr->end_freq_khz)
		return false;
	u32 freq_diff = fr->end_freq_khz - fr->start_freq_khz;
	// The bandwidth may fill the range but not exceed it: 2402000 to 2472000 kHz is 70000 wide, so
	// 40000 passes and 80000 is refused.
	return fr->max_bandwidth_khz <= freq_diff;
}

static bool is_valid_rd(const ieee80211_regdomain *rd)
{
	if (!rd->n_reg_rules)
		return false;
	// Checked before the loop, so a count beyond the supported maximum is refused without walking
	// the rules.
	if (WARN_ON(rd->n_reg_rules > VO80211_MAX_SUPP_REG_RULES))
		return false;
	for (u32 i = 0; i < rd->n_reg_rules; i++)
		if (!is_valid_reg_rule(&rd->reg_rules[i]))
			return false;
	return true;
}

/* f within the band tolerance of a or b (kHz). */
static bool freq_in_rule_band(const freq_range *fr, u32 freq_khz)
{
	// The tolerance is 2 GHz, or 10 GHz for frequencies above 45 GHz. 5180000 lies 2708000 from
	// the edge 2472000, so a 2.4 GHz rule does not cover its band, while the edge 5170000 is near
	// enough.
	u32 limit = freq_khz > 45000000 ? 10000000 : 2000000;
	auto near = [&](u32 edge) { return (freq_khz > edge ? freq_khz - edge : edge - freq_khz) <= limit; };
	return near(fr->start_freq_khz) || near(fr->end_freq_khz);
}

static bool reg_does_bw_fit(const freq_range *fr, u32 center_freq_khz, u32 bw_khz)
{
	// Both edges are inclusive. 2412000 with 20000 spans 2402000 to 2422000 and so just fits a
	// rule starting at 2402000.
	u32 start = center_freq_khz - bw_khz / 2, end = center_freq_khz + bw_khz / 2;
	return start >= fr->start_freq_khz && end <= fr->end_freq_khz;
}

/* The first rule that fits a 20 MHz channel at center_freq (kHz), or an error pointer. */
static const reg_rule *freq_reg_info_regd(u32 center_freq, const ieee80211_regdomain *regd)
{
	if (!regd)
		return static_cast<const reg_rule *>(ERR_PTR(-EINVAL));
	bool band_rule_found = false;
	// Channel 13 at 2472000 needs 2462000 to 2482000. The first world rule ends at 2472000: it
	// marks the band as found but does not fit. The second, 2457000 to 2482000, does, so the
	// channel gets passive scan and no IBSS. Rule order matters, as the first fit wins.
	for (u32 i = 0; i < regd->n_reg_rules; i++) {
		const reg_rule *rr = &regd->reg_rules[i];
		if (!band_rule_found)
			band_rule_found = freq_in_rule_band(&rr->freq_range, center_freq);
		if (band_rule_found && reg_does_bw_fit(&rr->freq_range, center_freq, 20000))
			return rr;
	}
	// The two errors differ on purpose: -ERANGE means that the domain says nothing about this
	// band, -EINVAL that it knows the band but allows no such channel. handle_channel relies on
	// the difference for country elements.
	if (!band_rule_found)
		return static_cast<const reg_rule *>(ERR_PTR(-ERANGE));
	return static_cast<const reg_rule *>(ERR_PTR(-EINVAL));
}

// center_freq is in kHz, whereas channels store MHz, hence the factor 1000 in handle_channel. The
// result is a rule inside the domain or an error pointer, and stays valid no longer than that
// domain.
const reg_rule *freq_reg_info(wiphy *wiphy, u32 center_freq)
{
	const ieee80211_regdomain *regd;
	/* A device with its own domain uses it unless the user or an access point set the country. */
	if (wiphy->regd && last_request && last_request->initiator != REGDOM_SET_BY_USER &&
	    last_request->initiator != REGDOM_SET_BY_COUNTRY_IE)
		regd = wiphy->regd;
	else
		regd = cfg80211_regdomain;
	return freq_reg_info_regd(center_freq, regd);
}

static u32 map_regdom_flags(u32 rd_flags)
{
	u32 channel_flags = 0;
	if (rd_flags & VO80211_RRF_PASSIVE_SCAN)
		channel_flags |= IEEE80211_CHAN_PASSIVE_SCAN;
	if (rd_flags & VO80211_RRF_NO_IBSS)
		channel_flags |= IEEE80211_CHAN_NO_IBSS;
	if (rd_flags & VO80211_RRF_DFS)
		channel_flags |= IEEE80211_CHAN_RADAR;
	if (rd_flags & VO80211_RRF_NO_OFDM)
		channel_flags |= IEEE80211_CHAN_NO_OFDM;
	return channel_flags;
}

// Turns a rule's widest bandwidth into the widths to refuse. 20000 refuses 40, 80 and 160 MHz,
// 40000 refuses 80 and 160, and 160000 or more refuses none.
static u32 bw_flags_of(u32 max_bandwidth_khz)
{
	if (max_bandwidth_khz < 40000)
		return IEEE80211_CHAN_NO_HT40 | IEEE80211_CHAN_NO_80MHZ | IEEE80211_CHAN_NO_160MHZ;
	if (max_bandwidth_khz < 80000)
		return IEEE80211_CHAN_NO_80MHZ | IEEE80211_CHAN_NO_160MHZ;
	if (max_bandwidth_khz < 160000)
		return IEEE80211_CHAN_NO_160MHZ;
	return 0;
}

// Recomputes one channel from the rule that covers it. It starts from the orig_ values rather than
// the present ones, so limits of an earlier domain do not pile up and a later, wider domain can
// lift them.
static void handle_channel(wiphy *wiphy, reg_initiator initiator, ieee80211_channel *chan)
{
	const reg_rule *rule = freq_reg_info(wiphy, u32(chan->center_freq) * 1000);
	if (IS_ERR(rule)) {
		/* An access point's country element knows nothing of other bands. */
		if (initiator == REGDOM_SET_BY_COUNTRY_IE && PTR_ERR(rule) == -ERANGE)
			return;
		// Adds to the flags rather than replacing them. A later update that finds a rule rebuilds
		// them from orig_flags, which clears this bit unless the channel was disabled to begin
		// with.
		chan->flags |= IEEE80211_CHAN_DISABLED;
		return;
	}
	const power_rule *pr = &rule->power_rule;
	u32 bw_flags = bw_flags_of(rule->freq_range.max_bandwidth_khz);
	u32 flags = chan->orig_flags;

	// All three conditions matter: the last request came from a driver, for this very device, and
	// the device is strict. Here orig_flags, orig_mag and orig_mpwr are overwritten, so later
	// updates are limited by this domain as well.
	if (last_request->initiator == REGDOM_SET_BY_DRIVER && last_request->wiphy_idx == get_wiphy_idx(wiphy) &&
	    (wiphy->flags & WIPHY_FLAG_STRICT_REGULATORY)) {
		/* The driver's own hint on a strict device: its rules are the channel's defaults. */
		chan->flags = chan->orig_flags = map_regdom_flags(rule->flags) | bw_flags;
		chan->max_antenna_gain = chan->orig_mag = int(pr->max_antenna_gain / 100);
		chan->max_reg_power = chan->max_power = chan->orig_mpwr = int(pr->max_eirp / 100);
		return;
	}
	chan->dfs_state = DFS_USABLE;
	chan->dfs_state_entered = jiffies;
	// Cleared so that wiphy_update_beacon_regs can apply the known beacons again;
	// handle_reg_beacon skips a channel that still has it set.
	chan->beacon_found = false;
	chan->flags = flags | bw_flags | map_regdom_flags(rule->flags);
	chan->max_antenna_gain = min(chan->orig_mag, int(pr->max_antenna_gain / 100));
	chan->max_reg_power = int(pr->max_eirp / 100);
	// An orig_mpwr of 0 means no limit of the device's own. With a rule of 2000 mBm, an orig_mpwr
	// of 15 gives a max_power of 15, and one of 0 gives 20. max_reg_power is 20 in both cases.
	if (chan->orig_mpwr) {
		if (initiator == REGDOM_SET_BY_COUNTRY_IE && (wiphy->flags & WIPHY_FLAG_CUSTOM_REGULATORY) &&
		    (wiphy->flags & WIPHY_FLAG_STRICT_REGULATORY))
			chan->max_power = chan->max_reg_power;
		else
			chan->max_power = min(chan->orig_mpwr, chan->max_reg_power);
	} else {
		chan->max_power = chan->max_reg_power;
	}
}

// Decides whether a device keeps its present channel settings. handle_channel uses last_request
// without a null test, so the first check here protects it.
static bool ignore_reg_update(wiphy *wiphy, reg_initiator initiator)
{
	if (!last_request)
		return true;
	if (initiator == REGDOM_SET_BY_CORE && (wiphy->flags & WIPHY_FLAG_CUSTOM_REGULATORY))
		return true;
	/* A strict device keeps its defaults until told otherwise. */
	if ((wiphy->flags & WIPHY_FLAG_STRICT_REGULATORY) && !wiphy->regd &&
	    initiator != REGDOM_SET_BY_COUNTRY_IE && !is_world_regdom(last_request->alpha2))
		return true;
	// Settings from a cellular base station are left to the device, so the core does not rewrite
	// its channels.
	return reg_request_cell_base(last_request);
}

// Only while roaming may a heard beacon lift restrictions. Either the current or the device's own
// domain being "00" is enough; a device with custom rules counts too, unless the last request came
// from a country element.
static bool reg_is_world_roaming(wiphy *wiphy)
{
	const ieee80211_regdomain *cr = cfg80211_regdomain, *wr = wiphy->regd;
	if ((cr && is_world_regdom(cr->alpha2)) || (wr && is_world_regdom(wr->alpha2)))
		return true;
	return last_request && last_request->initiator != REGDOM_SET_BY_COUNTRY_IE &&
	       (wiphy->flags & WIPHY_FLAG_CUSTOM_REGULATORY);
}

static void handle_reg_beacon(wiphy *wiphy, ieee80211_channel *bchan, const reg_beacon *beacon)
{
	if (bchan->band != beacon->chan.band || bchan->center_freq != beacon->chan.center_freq)
		return;
	if (bchan->beacon_found)
		return;
	// Noted even when the device is not roaming or refuses beacon hints, so the same beacon does
	// no further work on this channel until the flag is cleared.
	bchan->beacon_found = true;
	if (!reg_is_world_roaming(wiphy) || (wiphy->flags & WIPHY_FLAG_DISABLE_BEACON_HINTS))
		return;
	// The event carries the channel before and after, so the copy must be taken before the flags
	// are cleared.
	ieee80211_channel before = *bchan;
	bool changed = bchan->flags & (IEEE80211_CHAN_PASSIVE_SCAN | IEEE80211_CHAN_NO_IBSS);
	bchan->flags &= ~(IEEE80211_CHAN_PASSIVE_SCAN | IEEE80211_CHAN_NO_IBSS);
	if (changed)
		vo80211_send_beacon_hint_event(wiphy, &before, bchan);
}

static void wiphy_update_beacon_reg(wiphy *wiphy, const reg_beacon *beacon)
{
	// A device may lack the band the beacon was heard on.
	supported_band *sband = wiphy->bands[beacon->chan.band];
	if (!sband)
		return;
	for (int i = 0; i < sband->n_channels; i++)
		handle_reg_beacon(wiphy, &sband->channels[i], beacon);
}

static void wiphy_update_beacon_regs(wiphy *wiphy)
{
	reg_beacon *beacon;
	list_for_each_entry(beacon, &reg_beacon_list, list)
		wiphy_update_beacon_reg(wiphy, beacon);
}

/* Allowed for 40 MHz: present, enabled and not refused both ways. */
static bool is_ht40_allowed(const ieee80211_channel *chan)
{
	if (!chan || (chan->flags & IEEE80211_CHAN_DISABLED))
		return false;
	return (chan->flags & IEEE80211_CHAN_NO_HT40) != IEEE80211_CHAN_NO_HT40;
}

// Works out whether the channel may pair with a neighbour 20 MHz below or above. For 2412 MHz it
// looks for 2392 and 2432: in a list starting at 2412 the lower one is absent, so NO_HT40MINUS is
// set, while NO_HT40PLUS depends on 2432.
static void reg_process_ht_flags_channel(supported_band *sband, ieee80211_channel *chan)
{
	if (!is_ht40_allowed(chan)) {
		chan->flags |= IEEE80211_CHAN_NO_HT40;
		return;
	}
	ieee80211_channel *below = nullptr, *above = nullptr;
	for (int i = 0; i < sband->n_channels; i++) {
		ieee80211_channel *c = &sband->channels[i];
		if (c->center_freq == chan->center_freq - 20)
			below = c;
		if (c->center_freq == chan->center_freq + 20)
			above = c;
	}
	if (!is_ht40_allowed(below))
		chan->flags |= IEEE80211_CHAN_NO_HT40MINUS;
	else
		chan->flags &= ~IEEE80211_CHAN_NO_HT40MINUS;
	if (!is_ht40_allowed(above))
		chan->flags |= IEEE80211_CHAN_NO_HT40PLUS;
	else
		chan->flags &= ~IEEE80211_CHAN_NO_HT40PLUS;
}

static void wiphy_update_regulatory(wiphy *wiphy, reg_initiator initiator)
{
	if (ignore_reg_update(wiphy, initiator))
		return;
	// Stored in the request because that is what reg_notifier is given below.
	last_request->dfs_region = cfg80211_regdomain ? cfg80211_regdomain->dfs_region : 0;
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
		supported_band *sband = wiphy->bands[band];
		if (!sband)
			continue;
		for (int i = 0; i < sband->n_channels; i++)
			handle_channel(wiphy, initiator, &sband->channels[i]);
	}
	// The beacons come after every channel has been recomputed, since handle_channel would
	// otherwise wipe out what they relaxed.
	wiphy_update_beacon_regs(wiphy);
	// A second walk is needed because the 40 MHz flags of a channel depend on the flags of its
	// neighbours, which are not final until the first walk is over.
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
		supported_band *sband = wiphy->bands[band];
		if (!sband)
			continue;
		for (int i = 0; i < sband->n_channels; i++)
			reg_process_ht_flags_channel(sband, &sband->channels[i]);
	}
	// Called last, so that the driver sees the finished channel flags.
	if (wiphy->reg_notifier)
		wiphy->reg_notifier(wiphy, last_request);
}

/* cfg80211_mutex and [G] held. */
static void update_all_wiphy_regulatory(reg_initiator initiator)
{
	cfg80211_rdev *rdev;
	list_for_each_entry(rdev, &cfg80211_rdev_list, list) {
		wiphy *wiphy = &rdev->wiphy;
		wiphy_update_regulatory(wiphy, initiator);
		/* A custom domain is not touched by the core, but its driver may want to know. */
		if (initiator == REGDOM_SET_BY_CORE && (wiphy->flags & WIPHY_FLAG_CUSTOM_REGULATORY) &&
		    wiphy->reg_notifier)
			wiphy->reg_notifier(wiphy, last_request);
	}
}

// Writes the given domain straight to the device's channels, without touching the current domain,
// the last request or the orig_ fields. Meant for a device with at least one band filled in; with
// none it warns.
void wiphy_apply_custom_regulatory(wiphy *wiphy, const ieee80211_regdomain *regd)
{
	bool bands_set = false;
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
		supported_band *sband = wiphy->bands[band];
		if (!sband)
			continue;
		for (int i = 0; i < sband->n_channels; i++) {
			ieee80211_channel *chan = &sband->channels[i];
			const reg_rule *rule = freq_reg_info_regd(u32(chan->center_freq) * 1000, regd);
			if (IS_ERR(rule)) {
				// Replaces all flags, whereas a channel with a rule keeps its flags and gains the
				// rule's.
				chan->flags = IEEE80211_CHAN_DISABLED;
				continue;
			}
			chan->flags |= map_regdom_flags(rule->flags) | bw_flags_of(rule->freq_range.max_bandwidth_khz);
			chan->max_antenna_gain = int(rule->power_rule.max_antenna_gain / 100);
			chan->max_reg_power = chan->max_power = int(rule->power_rule.max_eirp / 100);
		}
		bands_set = true;
	}
	WARN_ON(!bands_set);
}

// Closes the last request and lets the queue go on. reg_mutex must be held. The time-out is
// cancelled without waiting for a running handler: reg_timeout_work takes the same mutex and also
// calls this function, so waiting would deadlock.
static void reg_set_request_processed()
{
	bool need_more_processing = false;
	last_request->processed = true;
	{
		guard<irqsave> g;
		if (!list_empty(&reg_requests_list))
			need_more_processing = true;
	}
	/* Every ask armed the time-out: an answer ends it. */
	cancel_delayed_work(&reg_timeout);
	reg_requester_gone = false;
	if (need_more_processing)
		schedule_work(&reg_work);
}

/* Asks the agent for the last request's country and starts its time to answer. */
static void call_agent(const char *alpha2)
{
	if (!is_world_regdom(alpha2))
		pr_info("cfg80211: Calling VORL for country: %c%c\n", alpha2[0], alpha2[1]);
	else
		pr_info("cfg80211: Calling VORL to update world regulatory domain\n");
	// The event reaches reg_device_uevent, which adds COUNTRY only for an unprocessed last
	// request. last_request and its processed flag must therefore be set before this call.
	kobject_uevent(&reg_pdev->dev.kobj, KOBJ_CHANGE);
	/* An agent that never answers must not block the queue for good. */
	if (!delayed_work_pending(&reg_timeout))
		schedule_delayed_work(&reg_timeout, msecs_to_jiffies(REG_AGENT_TIMEOUT_MS));
}

// OK asks the agent and puts its domain in force. INTERSECT asks too, but combines the answer with
// the current domain. ALREADY_SET means the wanted country is in force and no question is needed.
// IGNORE drops the hint.
enum reg_request_treatment { REG_REQ_OK, REG_REQ_IGNORE, REG_REQ_INTERSECT, REG_REQ_ALREADY_SET };

// Compares a hint with the last request and the current domain without changing anything.
// reg_process_hint acts on the result.
static reg_request_treatment get_reg_request_treatment(const reg_request *pending)
{
	reg_request *lr = last_request;
	if (!lr)
		return REG_REQ_OK;
	switch (pending->initiator) {
	case REGDOM_SET_BY_CORE:
		return REG_REQ_OK;
	case REGDOM_SET_BY_COUNTRY_IE:
		if (reg_request_cell_base(lr))
			return regdom_changes(pending->alpha2) ? REG_REQ_IGNORE : REG_REQ_ALREADY_SET;
		if (!is_an_alpha2(pending->alpha2))
			return REG_REQ_IGNORE;
		// A country element replaces a setting that came from anything but another country
		// element. Between two of them the first stays, whichever device reports the second.
		if (lr->initiator != REGDOM_SET_BY_COUNTRY_IE)
			return REG_REQ_OK;
		/* By index: the hint's device may be gone meanwhile. */
		if (lr->wiphy_idx != pending->wiphy_idx)
			return regdom_changes(pending->alpha2) ? REG_REQ_IGNORE : REG_REQ_ALREADY_SET;
		if (WARN_ON(regdom_changes(pending->alpha2)))
			return REG_REQ_OK;
		return REG_REQ_ALREADY_SET;
	case REGDOM_SET_BY_DRIVER:
		// After the core's request the driver may choose the country freely. After a user, a
		// country element or another driver with a different country, its hint can only narrow
		// what is in force, so it is intersected.
		if (lr->initiator == REGDOM_SET_BY_CORE)
			return regdom_changes(pending->alpha2) ? REG_REQ_OK : REG_REQ_ALREADY_SET;
		if (lr->initiator == REGDOM_SET_BY_DRIVER && !regdom_changes(pending->alpha2))
			return REG_REQ_ALREADY_SET;
		return REG_REQ_INTERSECT;
	case REGDOM_SET_BY_USER:
		if (reg_request_cell_base(pending))
			return REG_REQ_IGNORE;
		if (reg_request_cell_base(lr))
			return REG_REQ_IGNORE;
		if (lr->initiator == REGDOM_SET_BY_COUNTRY_IE)
			return REG_REQ_INTERSECT;
		// The user's intersection is not narrowed further by another user hint; restoring the
		// settings clears it.
		if (lr->initiator == REGDOM_SET_BY_USER && lr->intersect)
			return REG_REQ_IGNORE;
		/* The last request's country is not in force yet: wait for it. */
		if ((lr->initiator == REGDOM_SET_BY_CORE || lr->initiator == REGDOM_SET_BY_DRIVER ||
		     lr->initiator == REGDOM_SET_BY_USER) &&
		    regdom_changes(lr->alpha2))
			return REG_REQ_IGNORE;
		if (!regdom_changes(pending->alpha2))
			return REG_REQ_ALREADY_SET;
		return REG_REQ_OK;
	}
	return REG_REQ_IGNORE;
}

/* The current domain copied as the device's own; false when it cannot be copied. */
static bool copy_current_as_own(wiphy *wiphy)
{
	// Copied before the old domain is released, so that a failed allocation leaves the device with
	// the domain it had.
	const ieee80211_regdomain *regd = reg_copy_regd(cfg80211_regdomain);
	if (IS_ERR(regd))
		return false;
	rcu_free_regdom(wiphy->regd);
	wiphy->regd = regd;
	return true;
}

/* Decides one hint; cfg80211_mutex and [G] held. Frees or keeps pending. */
static void reg_process_hint(reg_request *pending)
{
	// The index is looked up again because the device may have gone while the hint was queued. A
	// driver hint without its device is dropped at once, since the branches below use wiphy for
	// it.
	wiphy *wiphy = pending->wiphy_idx != -1 ? wiphy_idx_to_wiphy(pending->wiphy_idx) : nullptr;
	// Kept in a local because pending may be freed before the checks at the end use it.
	reg_initiator initiator = pending->initiator;
	if (initiator == REGDOM_SET_BY_DRIVER && !wiphy) {
		kfree(pending);
		return;
	}

	reg_request_treatment treatment = get_reg_request_treatment(pending);
	switch (treatment) {
	case REG_REQ_IGNORE:
		kfree(pending);
		break;
	case REG_REQ_ALREADY_SET:
		if (initiator == REGDOM_SET_BY_DRIVER) {
			if (!copy_current_as_own(wiphy)) {
				kfree(pending);
				// Changed so that the strict-device update after the switch does not run for a
				// hint that was dropped.
				treatment = REG_REQ_IGNORE;
				break;
			}
			// The hint needs no answer but still becomes the last request, so that handle_channel
			// and later decisions know which device and country it came from. The next lines open
			// it, report it and close it at once.
			reg_update_last_request(pending);
			pending->intersect = false;
			pending->processed = false;
			vo80211_send_reg_change_event(pending);
			reg_set_request_processed();
		} else {
			kfree(pending);
		}
		break;
	case REG_REQ_INTERSECT:
		// Until the answer comes, the device's own domain is a copy of the current one.
		// __set_regdom later replaces it with the domain the agent sends.
		if (initiator == REGDOM_SET_BY_DRIVER && !copy_current_as_own(wiphy)) {
			kfree(pending);
			treatment = REG_REQ_IGNORE;
			break;
		}
		[[fallthrough]];
	case REG_REQ_OK:
		// From here on last_request owns pending, so it must not be freed on this path.
		reg_update_last_request(pending);
		pending->intersect = treatment == REG_REQ_INTERSECT;
		pending->processed = false;
		if (initiator == REGDOM_SET_BY_USER) {
			// Remembered when the hint is accepted, so that regulatory_hint_disconnect can ask for
			// the user's country again after a country element had replaced it.
			user_alpha2[0] = pending->alpha2[0];
			user_alpha2[1] = pending->alpha2[1];
		}
		call_agent(pending->alpha2);
		break;
	}

	if (treatment == REG_REQ_ALREADY_SET && wiphy && (wiphy->flags & WIPHY_FLAG_STRICT_REGULATORY))
		wiphy_update_regulatory(wiphy, initiator);
	// An ignored user hint starts the wait as well. Unless an answer cancels it, reg_timeout_work
	// then restores the settings, or closes a request of another origin that is still open.
	if (treatment == REG_REQ_IGNORE && initiator == REGDOM_SET_BY_USER &&
	    !delayed_work_pending(&reg_timeout))
		schedule_delayed_work(&reg_timeout, msecs_to_jiffies(REG_AGENT_TIMEOUT_MS));
}

// Takes at most one hint per run, since an accepted one usually leaves the last request open.
// reg_set_request_processed schedules the work again when more are waiting.
static void reg_process_pending_hints()
{
	mutex_lock(&cfg80211_mutex);
	mutex_lock(&reg_mutex);
	/* The request being answered blocks the queue. */
	if (!last_request || last_request->processed) {
		reg_request *reg_request = nullptr;
		{
			// Interrupts are masked just for taking the hint off the list. Deciding it may
			// allocate with GFP_KERNEL and sleep, which must happen outside.
			guard<irqsave> g;
			if (!list_empty(&reg_requests_list)) {
				reg_request = list_first_entry(&reg_requests_list, ::reg_request, list);
				list_del_init(&reg_request->list);
			}
		}
		if (reg_request)
			reg_process_hint(reg_request);
	}
	mutex_unlock(&reg_mutex);
	mutex_unlock(&cfg80211_mutex);
}

static void reg_process_pending_beacon_hints()
{
	mutex_lock(&cfg80211_mutex);
	mutex_lock(&reg_mutex);
	{
		guard<irqsave> g;
		while (!list_empty(&reg_pending_beacons)) {
			reg_beacon *beacon = list_first_entry(&reg_pending_beacons, reg_beacon, list);
			list_del_init(&beacon->list);
			cfg80211_rdev *rdev;
			list_for_each_entry(rdev, &cfg80211_rdev_list, list)
				wiphy_update_beacon_reg(&rdev->wiphy, beacon);
			// The entry moves on rather than being freed: reg_beacon_list now owns it, and later
			// domain changes and newly registered devices get it from there.
			list_add_tail(&beacon->list, &reg_beacon_list);
		}
	}
	mutex_unlock(&reg_mutex);
	mutex_unlock(&cfg80211_mutex);
}

static void reg_todo(work_item *)
{
	reg_process_pending_hints();
	reg_process_pending_beacon_hints();
}

// Takes over the request. It may be called with reg_mutex held, as regulatory_hint_11d does,
// because it only queues and leaves the deciding to reg_work.
static void queue_regulatory_request(reg_request *request)
{
	request->alpha2[0] = char(toupper(request->alpha2[0]));
	request->alpha2[1] = char(toupper(request->alpha2[1]));
	{
		guard<irqsave> g;
		list_add_tail(&request->list, &reg_requests_list);
	}
	schedule_work(&reg_work);
}

// Zeroed memory gives a request that is neither processed nor intersected, with an unset
// environment; callers fill in the rest.
static reg_request *reg_request_alloc(gfp_t gfp)
{
	return static_cast<reg_request *>(kmalloc(sizeof(reg_request), gfp | __GFP_ZERO));
}

/* A new hint of initiator for alpha2, queued: 0 or -ENOMEM. */
static int queue_hint(int wiphy_idx, reg_initiator initiator, const char *alpha2, u32 user_reg_hint_type)
{
	reg_request *request = reg_request_alloc(GFP_KERNEL);
	if (!request)
		return -ENOMEM;
	request->wiphy_idx = wiphy_idx;
	request->initiator = initiator;
	request->user_reg_hint_type = user_reg_hint_type;
	request->alpha2[0] = alpha2[0];
	request->alpha2[1] = alpha2[1];
	queue_regulatory_request(request);
	// 0 means queued, not accepted: the hint may still be ignored when reg_work gets to it.
	return 0;
}

static int regulatory_hint_core(const char *alpha2)
{
	return queue_hint(-1, REGDOM_SET_BY_CORE, alpha2, VO80211_USER_REG_HINT_USER);
}

int regulatory_hint_user(const char *alpha2, u32 user_reg_hint_type)
{
	if (WARN_ON(!alpha2))
		return -EINVAL;
	return queue_hint(-1, REGDOM_SET_BY_USER, alpha2, user_reg_hint_type);
}

// Stores the device's index rather than a pointer, because the device may be unregistered before
// reg_work runs.
int regulatory_hint(wiphy *wiphy, const char *alpha2)
{
	if (WARN_ON(!alpha2 || !wiphy))
		return -EINVAL;
	return queue_hint(get_wiphy_idx(wiphy), REGDOM_SET_BY_DRIVER, alpha2, VO80211_USER_REG_HINT_USER);
}

// Turns an access point's country element into a hint. Unusable elements and failed allocations
// are dropped silently, as the function returns nothing.
void regulatory_hint_11d(wiphy *wiphy, ieee80211_band, const u8 *country_ie, u8 country_ie_len)
{
	guard<mutex_held> g(&reg_mutex);
	if (!last_request)
		return;
	/* The element is the triplets after a code and an environment byte: even and at least 6. */
	if (country_ie_len & 1 || country_ie_len < 6)
		return;
	// Once a country element has been accepted, further ones are dropped until the settings are
	// restored or its device is unregistered, which sets the index to -1.
	if (last_request->initiator == REGDOM_SET_BY_COUNTRY_IE && last_request->wiphy_idx != -1)
		return;
	reg_request *request = reg_request_alloc(GFP_KERNEL);
	if (!request)
		return;
	request->wiphy_idx = get_wiphy_idx(wiphy);
	request->alpha2[0] = char(country_ie[0]);
	request->alpha2[1] = char(country_ie[1]);
	request->initiator = REGDOM_SET_BY_COUNTRY_IE;
	// The third byte tells where the rules apply: 'I' indoors, 'O' outdoors, anything else both.
	request->country_ie_env = country_ie[2] == 'I' ? ENVIRON_INDOOR : country_ie[2] == 'O' ? ENVIRON_OUTDOOR
											       : ENVIRON_ANY;
	queue_regulatory_request(request);
}

// Called from any context, hence the caller's gfp flags and the masked interrupts. Channels that
// already heard a beacon, and radar channels, are left alone; a beacon does not lift the radar
// rules.
int regulatory_hint_found_beacon(wiphy *, ieee80211_channel *beacon_chan, gfp_t gfp)
{
	if (beacon_chan->beacon_found || (beacon_chan->flags & IEEE80211_CHAN_RADAR))
		return 0;
	/* On 2.4 GHz only channels 12 to 14 differ between the world and the countries. */
	if (beacon_chan->band == IEEE80211_BAND_2GHZ && beacon_chan->center_freq < 2467)
		return 0;
	{
		guard<irqsave> g;
		reg_beacon *pending;
		// One waiting entry per frequency is enough, so a busy channel does not fill the list
		// before reg_work runs. The result is 0, as the news is already on its way.
		list_for_each_entry(pending, &reg_pending_beacons, list)
			if (pending->chan.center_freq == beacon_chan->center_freq)
				return 0;
	}
	auto *reg_beacon = static_cast<::reg_beacon *>(kmalloc(sizeof(::reg_beacon), gfp | __GFP_ZERO));
	if (!reg_beacon)
		return -ENOMEM;
	// The channel is copied because reg_work handles it later, when the caller's channel may have
	// changed.
	memcpy(&reg_beacon->chan, beacon_chan, sizeof(ieee80211_channel));
	{
		guard<irqsave> g;
		list_add_tail(&reg_beacon->list, &reg_pending_beacons);
	}
	schedule_work(&reg_work);
	return 0;
}

// Picks the country to ask for after a reset: the saved user code first, unless reset_user drops
// it, then the module parameter. If neither names a country the result stays "97", which
// is_an_alpha2 refuses, so the caller queues no user hint.
static void restore_alpha2(char *alpha2, bool reset_user)
{
	alpha2[0] = '9';
	alpha2[1] = '7';
	if (is_user_regdom_saved()) {
		if (!is_world_regdom(user_alpha2) && !is_an_alpha2(user_alpha2)) {
			pr_info("Unexpected user alpha2: %c%c\n", user_alpha2[0], user_alpha2[1]);
			WARN_ON(1);
		} else if (!reset_user) {
			alpha2[0] = user_alpha2[0];
			alpha2[1] = user_alpha2[1];
			return;
		} else {
			user_alpha2[0] = '9';
			user_alpha2[1] = '7';
		}
	}
	if (!is_world_regdom(ieee80211_regdom)) {
		alpha2[0] = ieee80211_regdom[0];
		alpha2[1] = ieee80211_regdom[1];
	}
}

// Puts back the values the device had before any domain was applied. ignore_reg_update keeps the
// core's updates away from custom devices, so they would otherwise hold on to the settings of the
// domain that was just dropped.
static void restore_custom_reg_settings(wiphy *wiphy)
{
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
		supported_band *sband = wiphy->bands[band];
		if (!sband)
			continue;
		for (int i = 0; i < sband->n_channels; i++) {
			ieee80211_channel *chan = &sband->channels[i];
			chan->flags = chan->orig_flags;
			chan->max_antenna_gain = chan->orig_mag;
			chan->max_power = chan->orig_mpwr;
			chan->beacon_found = false;
		}
	}
}

static void free_beacon_list(list_head *list)
{
	reg_beacon *beacon, *tmp;
	list_for_each_entry_safe(beacon, tmp, list, list) {
		list_del(&beacon->list);
		kfree(beacon);
	}
}

// Goes back to the built-in world domain and starts over by queueing a core hint and then the
// user's country. With reset_user the saved user code is forgotten. Takes both mutexes, so it must
// be called with neither held.
static void restore_regulatory_settings(bool reset_user)
{
	char alpha2[2];
	LIST_HEAD(tmp_reg_req_list);

	mutex_lock(&cfg80211_mutex);
	mutex_lock(&reg_mutex);

	reset_regdomains(true, world_regdom_p());
	restore_alpha2(alpha2, reset_user);

	/* Pending user hints go after the ones queued here; the other hints keep their place. */
	{
		guard<irqsave> g;
		reg_request *reg_request, *tmp;
		// With a user hint A and a driver hint B waiting, the queue ends up as B, the core's "00",
		// the restored country, A.
		list_for_each_entry_safe(reg_request, tmp, &reg_requests_list, list) {
			if (reg_request->initiator != REGDOM_SET_BY_USER)
				continue;
			list_move_tail(&reg_request->list, &tmp_reg_req_list);
		}
		free_beacon_list(&reg_pending_beacons);
	}
	// Beacons heard under the old settings are forgotten; otherwise the next update would relax
	// the channels again right away.
	free_beacon_list(&reg_beacon_list);

	cfg80211_rdev *rdev;
	list_for_each_entry(rdev, &cfg80211_rdev_list, list)
		if (rdev->wiphy.flags & WIPHY_FLAG_CUSTOM_REGULATORY)
			restore_custom_reg_settings(&rdev->wiphy);

	// This only queues the hint, so it may run under the mutexes held here. reg_work decides it
	// after they are released.
	regulatory_hint_core(world_regdom_p()->alpha2);
	if (is_an_alpha2(alpha2))
		regulatory_hint_user(alpha2, VO80211_USER_REG_HINT_USER);

	{
		guard<irqsave> g;
		list_splice_tail_init(&tmp_reg_req_list, &reg_requests_list);
	}

	mutex_unlock(&reg_mutex);
	mutex_unlock(&cfg80211_mutex);
	schedule_work(&reg_work);
}

// Keeps the user's choice: only what came from drivers and access points since then is undone.
void regulatory_hint_disconnect() { restore_regulatory_settings(false); }

static void reg_timeout_work(work_item *)
{
	mutex_lock(&cfg80211_mutex);
	mutex_lock(&reg_mutex);
	reg_request *lr = last_request;
	bool gone = reg_requester_gone;
	reg_requester_gone = false;
	// An unanswered driver, core or country-element request is closed here. An unanswered user
	// request, a vanished device, or a wait started by an ignored user hint with nothing open goes
	// on to the restore below, which also forgets the saved user code.
	if (!gone && lr && !lr->processed && lr->initiator != REGDOM_SET_BY_USER) {
		/* Nobody answered: the domain in force stays, and the queue goes on. */
		reg_set_request_processed();
		mutex_unlock(&reg_mutex);
		mutex_unlock(&cfg80211_mutex);
		return;
	}
	// restore_regulatory_settings takes both mutexes itself, so they must be released first.
	mutex_unlock(&reg_mutex);
	mutex_unlock(&cfg80211_mutex);
	restore_regulatory_settings(true);
}

static void print_rd_rule_lines(const ieee80211_regdomain *rd)
{
	pr_info("cfg80211:   (start_freq - end_freq @ bandwidth), (max_antenna_gain, max_eirp)\n");
	for (u32 i = 0; i < rd->n_reg_rules; i++) {
		const reg_rule *r = &rd->reg_rules[i];
		// A gain of 0 is printed as N/A.
		if (r->power_rule.max_antenna_gain)
			pr_info("cfg80211:   (%d KHz - %d KHz @ %d KHz), (%d mBi, %d mBm)\n",
				int(r->freq_range.start_freq_khz), int(r->freq_range.end_freq_khz),
				int(r->freq_range.max_bandwidth_khz), int(r->power_rule.max_antenna_gain),
				int(r->power_rule.max_eirp));
		else
			pr_info("cfg80211:   (%d KHz - %d KHz @ %d KHz), (N/A, %d mBm)\n",
				int(r->freq_range.start_freq_khz), int(r->freq_range.end_freq_khz),
				int(r->freq_range.max_bandwidth_khz), int(r->power_rule.max_eirp));
	}
}

void print_rd_rules(const ieee80211_regdomain *rd) { print_rd_rule_lines(rd); }

static void print_dfs_region(u8 dfs_region)
{
	switch (dfs_region) {
	case 0:
		return;
	case 1:
		pr_info("cfg80211:  DFS Master region FCC");
		break;
	case 2:
		pr_info("cfg80211:  DFS Master region ETSI");
		break;
	case 3:
		pr_info("cfg80211:  DFS Master region JP");
		break;
	default:
		pr_info("cfg80211:  DFS Master region Unknown");
		break;
	}
}

static void print_regdomain(const ieee80211_regdomain *rd)
{
	// Tested first because an intersected domain carries "98" and not the country that was asked
	// for; that country is found in the last request.
	if (is_intersected_alpha2(rd->alpha2)) {
		if (last_request->initiator == REGDOM_SET_BY_COUNTRY_IE &&
		    cfg80211_rdev_by_wiphy_idx(last_request->wiphy_idx))
			pr_info("cfg80211: Current regulatory domain updated by AP to: %c%c\n",
				last_request->alpha2[0], last_request->alpha2[1]);
		else
			pr_info("cfg80211: Current regulatory domain intersected:\n");
	} else if (is_world_regdom(rd->alpha2)) {
		pr_info("cfg80211: World regulatory domain updated:\n");
	} else if (is_unknown_alpha2(rd->alpha2)) {
		pr_info("cfg80211: Regulatory domain changed to driver built-in settings (unknown country)\n");
	} else if (reg_request_cell_base(last_request)) {
		pr_info("cfg80211: Regulatory domain changed to country: %c%c by Cell Station\n", rd->alpha2[0],
			rd->alpha2[1]);
	} else {
		pr_info("cfg80211: Regulatory domain changed to country: %c%c\n", rd->alpha2[0], rd->alpha2[1]);
	}
	print_dfs_region(rd->dfs_region);
	print_rd_rule_lines(rd);
}

static void print_regdomain_info(const ieee80211_regdomain *rd)
{
	pr_info("cfg80211: Regulatory domain: %c%c\n", rd->alpha2[0], rd->alpha2[1]);
	print_rd_rule_lines(rd);
}

/* The intersection of two domains, code "98", or null when no rule survives. */
static ieee80211_regdomain *regdom_intersect(const ieee80211_regdomain *rd1, const ieee80211_regdomain *rd2)
{
	// Combines two rules into the strictest of both. 2402000-2472000 at 40000 with 2457000-2482000
	// at 20000 leaves 2457000-2472000, which is 15000 wide, so the bandwidth drops to 15000. Power
	// and gain take the lower value, and restrictions of either rule apply.
	auto intersect = [](const reg_rule *a, const reg_rule *b, reg_rule *out) {
		out->freq_range.start_freq_khz = max(a->freq_range.start_freq_khz, b->freq_range.start_freq_khz);
		out->freq_range.end_freq_khz = min(a->freq_range.end_freq_khz, b->freq_range.end_freq_khz);
		u32 bw = min(a->freq_range.max_bandwidth_khz, b->freq_range.max_bandwidth_khz);
		// Wraps when the ranges do not overlap, so the value is used only if the end lies above
		// the start; is_valid_reg_rule then rejects such a pair.
		u32 diff = out->freq_range.end_freq_khz - out->freq_range.start_freq_khz;
		if (out->freq_range.end_freq_khz > out->freq_range.start_freq_khz && bw > diff)
			bw = diff;
		out->freq_range.max_bandwidth_khz = bw;
		out->power_rule.max_eirp = min(a->power_rule.max_eirp, b->power_rule.max_eirp);
		out->power_rule.max_antenna_gain = min(a->power_rule.max_antenna_gain, b->power_rule.max_antenna_gain);
		out->flags = a->flags | b->flags;
		return is_valid_reg_rule(out);
	};
	if (!rd1 || !rd2)
		return nullptr;
	// The pairs are counted first, because the size of the allocation depends on how many survive.
	u32 num_rules = 0;
	reg_rule tmp;
	for (u32 x = 0; x < rd1->n_reg_rules; x++)
		for (u32 y = 0; y < rd2->n_reg_rules; y++)
			if (intersect(&rd1->reg_rules[x], &rd2->reg_rules[y], &tmp))
				num_rules++;
	if (!num_rules)
		return nullptr;
	auto *rd = static_cast<ieee80211_regdomain *>(kmalloc(regd_size(num_rules), GFP_KERNEL | __GFP_ZERO));
	if (!rd)
		return nullptr;
	u32 n = 0;
	for (u32 x = 0; x < rd1->n_reg_rules; x++)
		for (u32 y = 0; y < rd2->n_reg_rules; y++)
			if (intersect(&rd1->reg_rules[x], &rd2->reg_rules[y], &rd->reg_rules[n]))
				n++;
	rd->n_reg_rules = n;
	rd->alpha2[0] = '9';
	rd->alpha2[1] = '8';
	return rd;
}

/* Takes over rd or refuses it; [G] held. A refusal leaves rd to the caller. */
static int __set_regdom(const ieee80211_regdomain *rd)
{
	reg_request *lr = last_request;
	// An answer counts only while a request is open and names that request's country. Late,
	// repeated or unasked domains are refused here.
	if (!lr || lr->processed || !alpha2_equal(lr->alpha2, rd->alpha2))
		return -EINVAL;
	if (is_world_regdom(rd->alpha2)) {
		update_world_regdomain(rd);
		return 0;
	}
	if (!is_alpha2_set(rd->alpha2))
		return -EINVAL;
	// The country is in force already. set_regdom treats this error as an answer: it closes the
	// request and frees rd. Country-element requests go on, so that the devices are updated under
	// the new initiator.
	if (lr->initiator != REGDOM_SET_BY_COUNTRY_IE && !regdom_changes(rd->alpha2))
		return -EALREADY;
	if (!is_valid_rd(rd)) {
		pr_err("cfg80211: Invalid regulatory domain detected:\n");
		print_regdomain_info(rd);
		return -EINVAL;
	}
	wiphy *request_wiphy = lr->wiphy_idx != -1 ? wiphy_idx_to_wiphy(lr->wiphy_idx) : nullptr;
	if (!request_wiphy && (lr->initiator == REGDOM_SET_BY_DRIVER || lr->initiator == REGDOM_SET_BY_COUNTRY_IE)) {
		/* Nothing to wait for: the settings are restored now, not when the wait runs out. */
		reg_requester_gone = true;
		mod_delayed_work(system_wq, &reg_timeout, 0);
		return -ENODEV;
	}
	if (!lr->intersect) {
		if (lr->initiator != REGDOM_SET_BY_DRIVER) {
			// rd becomes the current domain and now belongs to this module, so the caller must not
			// free it.
			reset_regdomains(false, rd);
			return 0;
		}
		/* The driver's hint: its domain is the device's own as well. */
		if (request_wiphy->regd)
			return -EALREADY;
		// The device gets its own copy because the two have different lifetimes: the current
		// domain is released by the next reset, the device's own when the device is unregistered.
		// It is made before anything changes, so a failure leaves all as it was.
		const ieee80211_regdomain *regd = reg_copy_regd(rd);
		if (IS_ERR(regd))
			return int(PTR_ERR(regd));
		request_wiphy->regd = regd;
		reset_regdomains(false, rd);
		return 0;
	}
	if (lr->initiator == REGDOM_SET_BY_COUNTRY_IE)
		return -EINVAL;
	// Must be worked out before reset_regdomains gives up the current domain.
	ieee80211_regdomain *intersected = regdom_intersect(rd, cfg80211_regdomain);
	if (!intersected)
		return -EINVAL;
	if (lr->initiator == REGDOM_SET_BY_DRIVER) {
		// The agent's domain becomes the device's own and replaces the copy made while waiting.
		// The narrower intersection becomes the current domain for the whole system.
		rcu_free_regdom(request_wiphy->regd);
		request_wiphy->regd = rd;
	} else {
		// Nothing else keeps the domain of a user's request once it has been intersected. The
		// return value is 0, so set_regdom does not free it a second time.
		kfree(rd);
	}
	reset_regdomains(false, intersected);
	return 0;
}

/* Called with cfg80211_mutex held; takes ownership of rd. */
int set_regdom(const ieee80211_regdomain *rd)
{
	guard<mutex_held> g(&reg_mutex);
	int r = __set_regdom(rd);
	if (r) {
		// Other errors leave the request open, so the agent may still send a usable domain until
		// the time-out ends the wait.
		if (r == -EALREADY)
			reg_set_request_processed();
		kfree(rd);
		return r;
	}
	/* Without an intersection the domain passed in is the one in force. */
	if (!last_request->intersect && WARN_ON(cfg80211_regdomain != rd))
		return -EINVAL;
	// The devices are updated before the event is sent, so that listeners who look at the channels
	// find the new settings.
	update_all_wiphy_regulatory(last_request->initiator);
	print_regdomain(cfg80211_regdomain);
	vo80211_send_reg_change_event(last_request);
	// Done last, once the request is no longer needed here. The work it may schedule waits for
	// reg_mutex, which is held until return.
	reg_set_request_processed();
	return 0;
}

// Adds the country while a request is open, which is how the agent learns what to send. Other
// events of the device carry no COUNTRY.
static int reg_device_uevent(device *, kobj_uevent_env *env)
{
	if (last_request && !last_request->processed)
		return add_uevent_var(env, "COUNTRY=%c%c", last_request->alpha2[0], last_request->alpha2[1]);
	return 0;
}

static const device_type reg_device_type = { .name = nullptr, .groups = nullptr, .uevent = reg_device_uevent,
					     .devnode = nullptr, .release = nullptr };

// Gives a new device the domain in force and the beacons already known. It counts as a core
// update, so a device with custom rules keeps its own settings.
void wiphy_regulatory_register(wiphy *wiphy)
{
	guard<mutex_held> g(&reg_mutex);
	wiphy_update_regulatory(wiphy, REGDOM_SET_BY_CORE);
}

void wiphy_regulatory_deregister(wiphy *wiphy)
{
	guard<mutex_held> g(&reg_mutex);
	// Released on every unregistration, whether or not the last request came from this device.
	rcu_free_regdom(wiphy->regd);
	wiphy->regd = nullptr;
	reg_request *lr = last_request;
	if (!lr || get_wiphy_idx(wiphy) != lr->wiphy_idx)
		return;
	// The index may not outlive the device. With -1, regulatory_hint_11d accepts country elements
	// again, and __set_regdom refuses a pending answer for the device with -ENODEV.
	lr->wiphy_idx = -1;
	lr->country_ie_env = ENVIRON_ANY;
}

int regulatory_init()
{
	reg_pdev = platform_device_register_simple("regulatory", 0, nullptr, 0);
	if (IS_ERR(reg_pdev))
		return int(PTR_ERR(reg_pdev));
	// The type and the time-out must be set up before the first hint is queued, as reg_work may
	// run at once and use both in call_agent.
	reg_pdev->dev.type = &reg_device_type;
	INIT_DELAYED_WORK(&reg_timeout, reg_timeout_work);

	cfg80211_world_regdom = world_regdom_p();
	cfg80211_regdomain = cfg80211_world_regdom;
	user_alpha2[0] = '9';
	user_alpha2[1] = '7';
	int err = regulatory_hint_core(cfg80211_world_regdom->alpha2);
	if (err)
		return err;
	// A failure here is not passed on: the system then simply stays with the world domain.
	if (!is_world_regdom(ieee80211_regdom))
		regulatory_hint_user(ieee80211_regdom, VO80211_USER_REG_HINT_USER);
	return 0;
}

void regulatory_exit()
{
	cancel_work_sync(&reg_work);
	cancel_delayed_work_sync(&reg_timeout);
	{
		guard<mutex_held> g(&reg_mutex);
		reset_regdomains(true, world_regdom_p());
	}
	// Suppressed first, so that removing the device sends no further event to user space.
	reg_pdev->dev.kobj.uevent_suppress = 1;
	platform_device_unregister(reg_pdev);
	free_beacon_list(&reg_pending_beacons);
	free_beacon_list(&reg_beacon_list);
	reg_request *reg_request, *tmp;
	// Hints still waiting belong to the queue, so nobody else would free them.
	list_for_each_entry_safe(reg_request, tmp, &reg_requests_list, list) {
		list_del(&reg_request->list);
		kfree(reg_request);
	}
}
