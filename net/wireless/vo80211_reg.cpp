/*
 * vo80211 regulatory commands: the current domain for anyone, a user's
 * country hint, and the whole domain the regulatory agent answers with.
 * None names a device; each takes cfg80211_mutex itself where needed.
 */
#include "vo80211.h"
#include "core.h"
#include <qarno/errno.h>
#include <qarno/slab.h>

namespace {

// Nests one rule under attribute type idx, which is the rule's position in the domain. On a full
// message it returns with the nest still open; that is enough because fill_reg then cancels
// everything back to the message header.
int put_reg_rule(skbuff *msg, int idx, const reg_rule *rule)
{
	nlattr *nl_reg_rule = nla_nest_start(msg, idx);
	if (!nl_reg_rule || nla_put_u32(msg, VO80211_REG_RULE_FLAGS, rule->flags) ||
	    nla_put_u32(msg, VO80211_REG_RULE_START_KHZ, rule->freq_range.start_freq_khz) ||
	    nla_put_u32(msg, VO80211_REG_RULE_END_KHZ, rule->freq_range.end_freq_khz) ||
	    nla_put_u32(msg, VO80211_REG_RULE_MAX_BANDWIDTH_KHZ, rule->freq_range.max_bandwidth_khz) ||
	    nla_put_u32(msg, VO80211_REG_RULE_MAX_ANTENNA_GAIN, rule->power_rule.max_antenna_gain) ||
	    nla_put_u32(msg, VO80211_REG_RULE_MAX_EIRP, rule->power_rule.max_eirp))
		return -EMSGSIZE;
	nla_nest_end(msg, nl_reg_rule);
	return 0;
}

// Writes the whole domain as one message or nothing: a put that runs out of room ends at
// genlmsg_cancel, which trims msg back to hdr. It reads rd throughout, so vo80211_get_reg calls it
// with cfg80211_mutex held.
int fill_reg(skbuff *msg, genl_info *info, const ieee80211_regdomain *rd)
{
	void *hdr = vo80211hdr_put(msg, info->snd_portid, info->snd_seq, 0, VO80211_CMD_GET_REGULATORY);
	if (!hdr)
		return -EMSGSIZE;
	// Only two characters are taken from the domain and the terminator is added here, so "US" goes
	// out as the three bytes 'U', 'S', 0.
	const char alpha2[3] = { rd->alpha2[0], rd->alpha2[1], '\0' };
	nlattr *nl_reg_rules;
	// The hint type is sent only for a cell-base request and the DFS region only when it is not 0,
	// so a reader has to treat either one as optional.
	if ((reg_last_request_cell_base() &&
	     nla_put_u32(msg, VO80211_ATTR_USER_HINT_TYPE, VO80211_USER_REG_HINT_CELL_BASE)) ||
	    nla_put(msg, VO80211_ATTR_REGULATORY_ALPHA2, 3, alpha2) ||
	    (rd->dfs_region && nla_put_u8(msg, VO80211_ATTR_DFS_REGION, rd->dfs_region)))
		goto nla_put_failure;
	nl_reg_rules = nla_nest_start(msg, VO80211_ATTR_REGULATORY_RULES);
	if (!nl_reg_rules)
		goto nla_put_failure;
	for (u32 i = 0; i < rd->n_reg_rules; i++)
		if (put_reg_rule(msg, (int)i, &rd->reg_rules[i]))
			goto nla_put_failure;
	nla_nest_end(msg, nl_reg_rules);
	genlmsg_end(msg, hdr);
	return 0;
nla_put_failure:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

/* One member of regulatory-rules into rule; -EINVAL when a required value is missing. */
int parse_reg_rule(nlattr *member, reg_rule *rule)
{
	nlattr *tb[VO80211_REG_RULE_MAX + 1];
	/* A member that fails validation keeps what came before the failure; the required values decide. */
	nla_parse(tb, VO80211_REG_RULE_MAX, static_cast<nlattr *>(nla_data(member)), nla_len(member), reg_rule_policy);
	// nla_parse clears tb before it walks the member, so a value it did not reach reads as missing
	// here.
	if (!tb[VO80211_REG_RULE_FLAGS] || !tb[VO80211_REG_RULE_START_KHZ] || !tb[VO80211_REG_RULE_END_KHZ] ||
	    !tb[VO80211_REG_RULE_MAX_BANDWIDTH_KHZ] || !tb[VO80211_REG_RULE_MAX_EIRP])
		return -EINVAL;
	rule->flags = nla_get_u32(tb[VO80211_REG_RULE_FLAGS]);
	rule->freq_range.start_freq_khz = nla_get_u32(tb[VO80211_REG_RULE_START_KHZ]);
	rule->freq_range.end_freq_khz = nla_get_u32(tb[VO80211_REG_RULE_END_KHZ]);
	rule->freq_range.max_bandwidth_khz = nla_get_u32(tb[VO80211_REG_RULE_MAX_BANDWIDTH_KHZ]);
	rule->power_rule.max_eirp = nla_get_u32(tb[VO80211_REG_RULE_MAX_EIRP]);
	// The gain is the one optional value; when it is left out, the field keeps the 0 of the zeroed
	// allocation in vo80211_set_reg.
	if (tb[VO80211_REG_RULE_MAX_ANTENNA_GAIN])
		rule->power_rule.max_antenna_gain = nla_get_u32(tb[VO80211_REG_RULE_MAX_ANTENNA_GAIN]);
	return 0;
}

} // namespace

int vo80211_get_reg(skbuff *, genl_info *info)
{
	int err;
	// Held from the null test until the reply is built, so vo80211_set_reg, which takes the same
	// mutex around set_regdom, cannot replace the domain while fill_reg reads it.
	mutex_lock(&cfg80211_mutex);
	if (!cfg80211_regdomain) {
		err = -EINVAL;
		goto out;
	}
	{
		skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
		if (!msg) {
			err = -ENOBUFS;
			goto out;
		}
		err = fill_reg(msg, info, cfg80211_regdomain);
		if (err) {
			nlmsg_free(msg);
			goto out;
		}
		// genlmsg_reply consumes msg whether or not it succeeds, so only the fill_reg failure
		// above frees it.
		err = genlmsg_reply(msg, info);
	}
out:
	mutex_unlock(&cfg80211_mutex);
	return err;
}

int vo80211_req_set_reg(skbuff *, genl_info *info)
{
	/* The core has not set up its world domain yet. */
	if (!cfg80211_regdomain)
		return -EINPROGRESS;
	nlattr *alpha2 = info->attrs[VO80211_ATTR_REGULATORY_ALPHA2];
	if (!alpha2 || vo80211_attr_short(alpha2, VO80211_ALPHA2_LEN))
		return -EINVAL;
	// A request without the attribute counts as a plain user hint.
	u32 user_reg_hint_type = VO80211_USER_REG_HINT_USER;
	if (info->attrs[VO80211_ATTR_USER_HINT_TYPE]) {
		user_reg_hint_type = nla_get_u32(info->attrs[VO80211_ATTR_USER_HINT_TYPE]);
		if (user_reg_hint_type != VO80211_USER_REG_HINT_USER &&
		    user_reg_hint_type != VO80211_USER_REG_HINT_CELL_BASE)
			return -EINVAL;
	}
	return regulatory_hint_user(static_cast<const char *>(nla_data(alpha2)), user_reg_hint_type);
}

// Walks the rules nest twice, first to count and bound the members, then to parse them into an
// array of that size. The domain is complete before the mutex is taken, so a malformed rule costs
// no more than freeing rd.
int vo80211_set_reg(skbuff *, genl_info *info)
{
	nlattr *alpha2 = info->attrs[VO80211_ATTR_REGULATORY_ALPHA2], *rules = info->attrs[VO80211_ATTR_REGULATORY_RULES];
	if (!alpha2 || !rules || vo80211_attr_short(alpha2, VO80211_ALPHA2_LEN))
		return -EINVAL;
	u8 dfs_region = info->attrs[VO80211_ATTR_DFS_REGION] ? nla_get_u8(info->attrs[VO80211_ATTR_DFS_REGION]) : 0;
	nlattr *nl_reg_rule;
	int rem_reg_rules;
	u32 num_rules = 0;
	nla_for_each_nested(nl_reg_rule, rules, rem_reg_rules)
	{
		// Tested after the increment: exactly VO80211_MAX_SUPP_REG_RULES members pass and one more
		// is refused.
		if (++num_rules > VO80211_MAX_SUPP_REG_RULES)
			return -EINVAL;
	}
	size_t size = sizeof(ieee80211_regdomain) + num_rules * sizeof(reg_rule);
	auto *rd = static_cast<ieee80211_regdomain *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!rd)
		return -ENOMEM;
	rd->n_reg_rules = num_rules;
	const char *code = static_cast<const char *>(nla_data(alpha2));
	rd->alpha2[0] = code[0];
	rd->alpha2[1] = code[1];
	// An unsupported region does not fail the request; the field stays 0.
	if (reg_supported_dfs_region(dfs_region))
		rd->dfs_region = dfs_region;
	u32 rule_idx = 0;
	nla_for_each_nested(nl_reg_rule, rules, rem_reg_rules)
	{
		// rule_idx stays below num_rules because both loops walk the same nest.
		if (parse_reg_rule(nl_reg_rule, &rd->reg_rules[rule_idx++])) {
			kfree(rd);
			return -EINVAL;
		}
	}
	mutex_lock(&cfg80211_mutex);
	/* set_regdom owns rd from here, whatever it answers. */
	int r = set_regdom(rd);
	mutex_unlock(&cfg80211_mutex);
	return r;
}
