/*
 * IPv4 policy rules: source and destination prefixes and the TOS as the
 * match, actions mapped to tables, and the namespace's three default
 * rules (local, main, default).
 */
#include <net/fib_rules.h>
#include <net/inetdevice.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/route.h>
#include <net/rtnetlink.h>
#include <qarno/errno.h>
#include <qarno/net.h>

namespace {

// One rule of the family: the framework's part, then the keys that fib4_rule_configure stores,
// fib4_rule_match tests on a lookup and fib4_rule_fill reports back. Addresses and masks stay in
// network order, and a zero length gives a zero mask, which accepts any address.
struct fib4_rule {
	fib_rule common;
	u8 dst_len;
	u8 src_len;
	u8 tos;
	__be32 src;
	__be32 srcmask;
	__be32 dst;
	__be32 dstmask;
};
// The three byte fields and one byte of padding lie at 96 to 99, so src starts at 100 and the four
// words end at 116.
static_assert(sizeof(fib4_rule) == 116 && __builtin_offsetof(fib4_rule, src) == 100);

/* The framework reads interfaces and mark at the start of the flow key. */
static_assert(__builtin_offsetof(ipv4_flow_key, oif) == 0 && __builtin_offsetof(ipv4_flow_key, iif) == 4 &&
	      __builtin_offsetof(ipv4_flow_key, mark) == 8);

constexpr u8 IPTOS_TOS_MASK = 0x1E;

inline fib4_rule *r4(fib_rule *rule) { return container_of(rule, fib4_rule, common); }

// The result steers the walk over the rules: -EAGAIN goes on to the next rule, while 0 or another
// error ends the lookup.
int fib4_rule_action(fib_rule *rule, void *flow, int, fib_lookup_arg *arg)
{
	switch (rule->action) {
	case FR_ACT_TO_TBL:
		break;
	case FR_ACT_UNREACHABLE:
		return -ENETUNREACH;
	case FR_ACT_PROHIBIT:
		return -EACCES;
	case FR_ACT_BLACKHOLE:
	default:
		return -EINVAL;
	}
	fib_table *tbl = fib_get_table(rule->fr_net, rule->table);
	if (!tbl)
		return -EAGAIN;
	// A throw route makes the table return -EAGAIN itself, so it leads to the next rule just as a
	// table without a match does.
	int err = fib_table_lookup(tbl, static_cast<ipv4_flow_key *>(flow), static_cast<fib_result *>(arg->result),
				   arg->flags);
	/* No route in this table: the next rule may know one. */
	return err > 0 ? -EAGAIN : err;
}

int fib4_rule_match(fib_rule *rule, void *flow, int)
{
	fib4_rule *r = r4(rule);
	const auto *fl4 = static_cast<const ipv4_flow_key *>(flow);
	if (((fl4->saddr ^ r->src) & r->srcmask) || ((fl4->daddr ^ r->dst) & r->dstmask))
		return 0;
	if (r->tos && r->tos != fl4->tos)
		return 0;
	return 1;
}

fib_table *fib_empty_table(::net *net)
{
	// The id wraps from 0xFFFFFFFF to 0, which ends the search. It starts at 1 because 0 is
	// RT_TABLE_UNSPEC.
	for (u32 id = 1; id != 0; id++)
		if (!fib_get_table(net, id))
			return fib_new_table(net, id);
	return nullptr;
}

int fib4_rule_configure(fib_rule *rule, skbuff *, fib_rule_hdr *frh, nlattr **tb)
{
	::net *net = rule->fr_net;
	fib4_rule *r = r4(rule);
	if (frh->tos & ~IPTOS_TOS_MASK)
		return -EINVAL;
	// A rule that looks up a table but names none gets a fresh one, under the lowest id not yet in
	// use.
	if (rule->table == RT_TABLE_UNSPEC && rule->action == FR_ACT_TO_TBL) {
		fib_table *table = fib_empty_table(net);
		if (!table)
			return -ENOBUFS;
		rule->table = table->tb_id;
	}
	// With a zero length the attribute is not read; the mask computed below is then zero, so the
	// address plays no part in the match.
	if (frh->src_len)
		r->src = nla_get_be32(tb[FRA_SRC]);
	if (frh->dst_len)
		r->dst = nla_get_be32(tb[FRA_DST]);
	r->src_len = frh->src_len;
	r->srcmask = inet_make_mask(r->src_len);
	r->dst_len = frh->dst_len;
	r->dstmask = inet_make_mask(r->dst_len);
	r->tos = frh->tos;
	// Past the early returns, so that a rejected rule leaves the flag as it was.
	fib_set_custom_rules(net, true);
	return 0;
}

void fib4_rule_delete(fib_rule *rule) { fib_set_custom_rules(rule->fr_net, true); }

// Returns 1 when the rule fits the request. A zero length or TOS in the request is a wildcard, so
// it also fits rules that do set that field.
int fib4_rule_compare(fib_rule *rule, fib_rule_hdr *frh, nlattr **tb)
{
	fib4_rule *r = r4(rule);
	if (frh->src_len && r->src_len != frh->src_len)
		return 0;
	if (frh->dst_len && r->dst_len != frh->dst_len)
		return 0;
	if (frh->tos && r->tos != frh->tos)
		return 0;
	if (frh->src_len && r->src != nla_get_be32(tb[FRA_SRC]))
		return 0;
	if (frh->dst_len && r->dst != nla_get_be32(tb[FRA_DST]))
		return 0;
	return 1;
}

int fib4_rule_fill(fib_rule *rule, skbuff *skb, fib_rule_hdr *frh)
{
	fib4_rule *r = r4(rule);
	frh->dst_len = r->dst_len;
	frh->src_len = r->src_len;
	frh->tos = r->tos;
	if ((r->dst_len && nla_put_be32(skb, FRA_DST, r->dst)) || (r->src_len && nla_put_be32(skb, FRA_SRC, r->src)))
		return -ENOBUFS;
	return 0;
}

// An upper bound for sizing the message: fib4_rule_fill adds at most the two addresses.
size_t fib4_rule_nlmsg_payload(fib_rule *)
{
	return nla_total_size(4) /* FRA_DST */ + nla_total_size(4) /* FRA_SRC */ + nla_total_size(4) /* FRA_FLOW */;
}

void fib4_rule_flush_cache(fib_rules_ops *ops) { rt_cache_flush(ops->fro_net); }

const nla_policy fib4_rule_policy[FRA_MAX + 1] = {
	[FRA_UNSPEC] = {},
	[FRA_DST] = {},
	[FRA_SRC] = {},
	[FRA_IIFNAME] = {NLA_STRING, IFNAMSIZ - 1},
	[FRA_GOTO] = {NLA_U32, 0},
	[5] = {},
	[FRA_PRIORITY] = {NLA_U32, 0},
	[7] = {},
	[8] = {},
	[9] = {},
	[FRA_FWMARK] = {NLA_U32, 0},
	[FRA_FLOW] = {NLA_U32, 0},
	[12] = {},
	[13] = {},
	[14] = {},
	[FRA_TABLE] = {NLA_U32, 0},
	[FRA_FWMASK] = {NLA_U32, 0},
	[FRA_OIFNAME] = {NLA_STRING, IFNAMSIZ - 1},
};

// rule_size covers the whole fib4_rule, which r4() depends on when it steps from the common part
// to the IPv4 fields.
const fib_rules_ops fib4_rules_ops_template = {
	.family = AF_INET,
	.list = {},
	.rule_size = sizeof(fib4_rule),
	.addr_size = sizeof(u32),
	.unresolved_rules = 0,
	.nr_goto_rules = 0,
	.action = fib4_rule_action,
	.match = fib4_rule_match,
	.configure = fib4_rule_configure,
	.del = fib4_rule_delete,
	.compare = fib4_rule_compare,
	.fill = fib4_rule_fill,
	.default_pref = fib_default_rule_pref,
	.nlmsg_payload = fib4_rule_nlmsg_payload,
	.flush_cache = fib4_rule_flush_cache,
	.nlgroup = RTNLGRP_IPV4_RULE,
	.policy = fib4_rule_policy,
	.rules_list = {},
	.owner = nullptr,
	.fro_net = nullptr,
	.rcu = {},
};

// A lower preference is tried first, so the order is local, main, default, and rules added between
// 0 and 0x7FFE come before main.
int fib_default_rules_init(fib_rules_ops *ops)
{
	int err = fib_default_rule_add(ops, 0, RT_TABLE_LOCAL, 0);
	if (err < 0)
		return err;
	err = fib_default_rule_add(ops, 0x7FFE, RT_TABLE_MAIN, 0);
	if (err < 0)
		return err;
	return fib_default_rule_add(ops, 0x7FFF, RT_TABLE_DEFAULT, 0);
}

} // namespace

int __fib_lookup(::net *net, const ipv4_flow_key *flp, fib_result *res)
{
	fib_lookup_arg arg = {};
	arg.result = res;
	// check_leaf then takes no reference on the route information, so the result holds only within
	// the caller's read-side section.
	arg.flags = FIB_LOOKUP_NOREF;
	return fib_rules_lookup(net->ipv4.rules_ops, const_cast<ipv4_flow_key *>(flp), 0, &arg);
}

int fib4_rules_init(::net *net)
{
	fib_rules_ops *ops = fib_rules_register(&fib4_rules_ops_template, net);
	if (IS_ERR(ops))
		return (int)PTR_ERR(ops);
	int err = fib_default_rules_init(ops);
	/* The default rules' tables exist from the start, so address types are known before any address. */
	if (err == 0 && (!fib_new_table(net, RT_TABLE_LOCAL) || !fib_new_table(net, RT_TABLE_MAIN) ||
			 !fib_new_table(net, RT_TABLE_DEFAULT)))
		err = -ENOMEM;
	// Undoes the registration for a failed rule and a failed table alike; rules_ops is set only
	// once everything has succeeded.
	if (err < 0) {
		fib_rules_unregister(ops);
		return err;
	}
	net->ipv4.rules_ops = ops;
	// Only the default rules exist at this point; the first rule configured or deleted later sets
	// the flag.
	fib_set_custom_rules(net, false);
	return 0;
}

void fib4_rules_exit(::net *net) { fib_rules_unregister(net->ipv4.rules_ops); }
