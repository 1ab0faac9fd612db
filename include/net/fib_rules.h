/*
 * Policy rules: which routing table answers a lookup. A family registers
 * a rule set with the framework (net/core/fib_rules.cpp), which keeps
 * the rules in priority order, matches interfaces, marks and inversion,
 * follows goto chains and serves RTM_NEWRULE, RTM_DELRULE and
 * RTM_GETRULE; the family matches its own keys and maps actions to
 * tables (IPv4: net/ipv4/fib_rules.cpp).
 *
 * Locks: changes run under rtnl_mutex; lookups walk the lists without
 * locks inside an RCU read section, and rules and sets are freed after a
 * grace period.
 */
#pragma once

#include <qarno/if.h>
#include <qarno/list.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>

struct module;
struct net;
struct nla_policy;
struct nlattr;
struct nlmsg_header;
struct skbuff;

/* The body of the rule messages. */
struct fib_rule_hdr {
	u8 family;
	u8 dst_len;
	u8 src_len;
	u8 tos;
	u8 table;
	u8 res1; /* sent 0 */
	u8 res2; /* sent 0 */
	u8 action;
	u32 flags;
};
static_assert(sizeof(fib_rule_hdr) == 12 && __builtin_offsetof(fib_rule_hdr, action) == 7);

/* Rule attributes. */
enum {
	FRA_UNSPEC,
	FRA_DST = 1,
	FRA_SRC = 2,
	FRA_IIFNAME = 3,
	FRA_GOTO = 4,
	FRA_PRIORITY = 6,
	FRA_FWMARK = 10,
	FRA_FLOW = 11,
	FRA_TABLE = 15,
	FRA_FWMASK = 16,
	FRA_OIFNAME = 17,
};
constexpr int FRA_MAX = FRA_OIFNAME;

/* Actions. */
enum : u8 {
	FR_ACT_UNSPEC,
	FR_ACT_TO_TBL = 1,
	FR_ACT_GOTO = 2,
	FR_ACT_NOP = 3,
	FR_ACT_BLACKHOLE = 6,
	FR_ACT_UNREACHABLE = 7,
	FR_ACT_PROHIBIT = 8,
};

/* Rule flags. */
constexpr u32 FIB_RULE_PERMANENT = 0x01, FIB_RULE_INVERT = 0x02, FIB_RULE_UNRESOLVED = 0x04,
	      FIB_RULE_IIF_DETACHED = 0x08, FIB_RULE_OIF_DETACHED = 0x10;

/* Lookup flags. */
constexpr int FIB_LOOKUP_NOREF_RULE = 1; /* take no reference on the matched rule */

struct fib_rule {
	list_head list;
	int refcnt; /* [a] */
	int iifindex; /* 0: any; -1: the named device is absent */
	int oifindex;
	u32 mark;
	u32 mark_mask;
	u32 pref;
	u32 flags;
	u32 table;
	u8 action;
	u32 target;		/* goto: the priority to jump to */
	fib_rule *ctarget;	/* [rcu] goto: the resolved target, null while unresolved */
	char iifname[IFNAMSIZ];
	char oifname[IFNAMSIZ];
	rcu_callback rcu;
	::net *fr_net;
};
static_assert(sizeof(fib_rule) == 96 && __builtin_offsetof(fib_rule, target) == 44 &&
	      __builtin_offsetof(fib_rule, iifname) == 52);

/* Of fib_rules_lookup: what the family's action reads and the rule that answered. */
struct fib_lookup_arg {
	void *lookup_ptr;
	void *result;
	fib_rule *rule;
	int flags;
};

/* A family's rule set. */
struct fib_rules_ops {
	int family;
	list_head list; /* on the namespace's list of sets */
	int rule_size;
	int addr_size;
	int unresolved_rules;
	int nr_goto_rules;

	int (*action)(fib_rule *rule, void *flow, int flags, fib_lookup_arg *arg);
	int (*match)(fib_rule *rule, void *flow, int flags);
	int (*configure)(fib_rule *rule, skbuff *skb, fib_rule_hdr *frh, nlattr **tb);
	void (*del)(fib_rule *rule);
	int (*compare)(fib_rule *rule, fib_rule_hdr *frh, nlattr **tb);
	int (*fill)(fib_rule *rule, skbuff *skb, fib_rule_hdr *frh);
	u32 (*default_pref)(fib_rules_ops *ops);
	size_t (*nlmsg_payload)(fib_rule *rule);
	void (*flush_cache)(fib_rules_ops *ops);

	int nlgroup;
	const nla_policy *policy;
	list_head rules_list; /* ascending priority */
	::module *owner;
	::net *fro_net;
	rcu_callback rcu;
};

inline void fib_rule_get(fib_rule *rule) { __atomic_add_fetch(&rule->refcnt, 1, __ATOMIC_RELAXED); }
/* Drops a reference; the last frees the rule after a grace period. */
void fib_rule_put(fib_rule *rule);

/* The new set (a copy of tmpl), or ERR_PTR(-ENOMEM, -EINVAL, -EEXIST). */
fib_rules_ops *fib_rules_register(const fib_rules_ops *tmpl, ::net *net);
void fib_rules_unregister(fib_rules_ops *ops);
/* 0 or -ENOMEM: a rule looking up table, at the end of the list. */
int fib_default_rule_add(fib_rules_ops *ops, u32 pref, u32 table, u32 flags);
u32 fib_default_rule_pref(fib_rules_ops *ops);
/* The answering action's result, or -ESRCH. */
int fib_rules_lookup(fib_rules_ops *ops, void *flow, int flags, fib_lookup_arg *arg);
/* The request's rule header, checked: the family's set of its namespace. */
int fib_nl_newrule(skbuff *skb, nlmsg_header *nlh, nlattr **attrs);
int fib_nl_delrule(skbuff *skb, nlmsg_header *nlh, nlattr **attrs);
