/*
 * The policy-rule framework: rule sets per family and namespace, the
 * priority-ordered walk with goto chains, the rule messages of routing
 * netlink and the binding of rules to devices by name.
 */
#include <net/fib_rules.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/rtnetlink.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/notifier.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* What the framework matches at the start of every family's flow key. */
struct fib_rule_flow {
	// The order and types of these fields are a contract: fib_rule_match casts the caller's
	// untyped flow pointer straight to this layout.
	int oif;
	int iif;
	u32 mark;
};

inline fib_rule *rule_of(list_head *pos) { return container_of(pos, fib_rule, list); }

/* Readers may be walking: the removed rule keeps its forward link. */
inline void list_del_keep_next(list_head *entry) { __list_del(entry->prev, entry->next); }

/* New links are complete before the link that publishes them. */
inline void list_add_published(list_head *entry, list_head *prev)
{
	// Readers follow only the forward links, so entry->next has to be set before prev->next leads
	// to the entry; a walk then sees the list either without the entry or with a complete one.
	list_head *next = prev->next;
	entry->next = next;
	entry->prev = prev;
	rcu_barrier_compiler();
	next->prev = entry;
	rcu_assign_pointer(prev->next, entry);
}

// Registration refuses a second rule set for the same family, so the first hit is the only one;
// null means the family has none in this namespace.
fib_rules_ops *lookup_rules_ops(::net *net, int family)
{
	fib_rules_ops *ops;
	list_for_each_entry (ops, &net->rules_ops, list)
		if (ops->family == family)
			return ops;
	return nullptr;
}

void free_rule_rcu(rcu_callback *head) { kfree(container_of(head, fib_rule, rcu)); }
void free_ops_rcu(rcu_callback *head) { kfree(container_of(head, fib_rules_ops, rcu)); }

// An index of 0 accepts any interface. An index of -1 marks a named device that is absent and
// equals no real index, so the comparison fails. The invert flag is applied last, so it also turns
// these early mismatches into matches.
bool fib_rule_match(fib_rule *rule, fib_rules_ops *ops, void *flow, int flags)
{
	const auto *fl = static_cast<const fib_rule_flow *>(flow);
	bool ret = false;
	if (rule->iifindex && rule->iifindex != fl->iif)
		goto out;
	if (rule->oifindex && rule->oifindex != fl->oif)
		goto out;
	// XOR leaves the bits that differ and the mask picks those that count: mark 0x10 with mask
	// 0xf0 accepts a flow mark of 0x1f, as 0x0f & 0xf0 is 0. A zero mask accepts any mark.
	if ((rule->mark ^ fl->mark) & rule->mark_mask)
		goto out;
	ret = ops->match(rule, flow, flags) != 0;
out:
	return (rule->flags & FIB_RULE_INVERT) ? !ret : ret;
}

u32 frh_get_table(const fib_rule_hdr *frh, nlattr **tb)
{
	// The attribute wins because the header field is narrow: fib_nl_fill_rule cuts table 300 to 44
	// there and sends the full number in FRA_TABLE.
	if (tb[FRA_TABLE])
		return nla_get_u32(tb[FRA_TABLE]);
	return frh->table;
}

int validate_prefixes(const fib_rule_hdr *frh, nlattr **tb, const fib_rules_ops *ops)
{
	// Prefix lengths are in bits and addr_size in bytes: with 4-byte addresses a length up to 32
	// passes, and the attribute must be exactly 4 bytes long. A zero length asks for no prefix and
	// needs no address.
	if (frh->src_len &&
	    (!tb[FRA_SRC] || frh->src_len > ops->addr_size * 8 || nla_len(tb[FRA_SRC]) != ops->addr_size))
		return -EINVAL;
	if (frh->dst_len &&
	    (!tb[FRA_DST] || frh->dst_len > ops->addr_size * 8 || nla_len(tb[FRA_DST]) != ops->addr_size))
		return -EINVAL;
	return 0;
}

/* The request's header, rule set and attributes, checked as both changes need them. */
int parse_rule_request(skbuff *skb, nlmsg_header *nlh, fib_rules_ops **opsp, nlattr **tb)
{
	// The length test has to come first, since the family used to find the rule set is read from
	// this header.
	if (nlmsg_len(nlh) < (int)sizeof(fib_rule_hdr))
		return -EINVAL;
	auto *frh = static_cast<fib_rule_hdr *>(nlmsg_data(nlh));
	fib_rules_ops *ops = lookup_rules_ops(rtnl_net_of(skb), frh->family);
	if (!ops)
		return -EAFNOSUPPORT;
	// The policy belongs to the family, so the rule set must be known before the attributes can be
	// parsed. Callers provide tb with FRA_MAX + 1 slots.
	int err = nlmsg_parse(nlh, sizeof(*frh), tb, FRA_MAX, ops->policy);
	if (err < 0)
		return err;
	err = validate_prefixes(frh, tb, ops);
	if (err < 0)
		return err;
	*opsp = ops;
	// The rule set is handed out only once every check has passed, so callers may use it only
	// after a result of 0.
	return 0;
}

// This estimate must cover whatever fib_nl_fill_rule and the family's fill hook write. An
// attribute added there needs room here, or notify_rule_change runs into its warning.
size_t fib_rule_nlmsg_size(fib_rules_ops *ops, fib_rule *rule)
{
	size_t payload = 100;
	if (ops->nlmsg_payload)
		payload += ops->nlmsg_payload(rule);
	// Rounds up to a multiple of 4: a payload of 110 becomes 112, and 112 stays 112.
	return (payload + 3) & ~(size_t)3;
}

// Appends one whole rule message or nothing. Dumps depend on this: a rule that does not fit is
// left out entirely and sent in the next buffer.
int fib_nl_fill_rule(skbuff *skb, fib_rule *rule, u32 pid, u32 seq, int type, int flags, fib_rules_ops *ops)
{
	nlmsg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(fib_rule_hdr), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *frh = static_cast<fib_rule_hdr *>(nlmsg_data(nlh));
	memset(frh, 0, sizeof(*frh));
	frh->family = (u8)ops->family;
	frh->table = (u8)rule->table;
	if (nla_put_u32(skb, FRA_TABLE, rule->table))
		goto nla_put_failure;
	frh->action = rule->action;
	frh->flags = rule->flags;
	// The unresolved and detached bits are worked out from the rule's present state at each fill
	// and are not stored in rule->flags, so they cannot go stale.
	if (rule->action == FR_ACT_GOTO && !rcu_dereference(rule->ctarget))
		frh->flags |= FIB_RULE_UNRESOLVED;
	if (rule->iifname[0]) {
		if (nla_put_string(skb, FRA_IIFNAME, rule->iifname))
			goto nla_put_failure;
		if (rule->iifindex == -1)
			frh->flags |= FIB_RULE_IIF_DETACHED;
	}
	if (rule->oifname[0]) {
		if (nla_put_string(skb, FRA_OIFNAME, rule->oifname))
			goto nla_put_failure;
		if (rule->oifindex == -1)
			frh->flags |= FIB_RULE_OIF_DETACHED;
	}
	// Zero values are left out. The mask is sent whenever a mark is set, even if the mask is 0,
	// because fib_nl_newrule would otherwise read a lone mark as having a full mask.
	if ((rule->pref && nla_put_u32(skb, FRA_PRIORITY, rule->pref)) ||
	    (rule->mark && nla_put_u32(skb, FRA_FWMARK, rule->mark)) ||
	    ((rule->mark_mask || rule->mark) && nla_put_u32(skb, FRA_FWMASK, rule->mark_mask)) ||
	    (rule->target && nla_put_u32(skb, FRA_GOTO, rule->target)))
		goto nla_put_failure;
	if (ops->fill(rule, skb, frh) < 0)
		goto nla_put_failure;
	return nlmsg_end(skb, nlh);

// Cancelling trims the half-written message, so the buffer ends after the last complete one.
nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// The rule change has already happened when this runs, so a failure is not returned to the
// requester; it is raised as an error on the sockets listening to the group, which tells them they
// missed an event.
void notify_rule_change(int event, fib_rule *rule, fib_rules_ops *ops, nlmsg_header *nlh, u32 pid)
{
	::net *net = ops->fro_net;
	int err = -ENOBUFS;
	skbuff *skb = nlmsg_new(fib_rule_nlmsg_size(ops, rule), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = fib_nl_fill_rule(skb, rule, pid, nlh->nlmsg_seq, event, 0, ops);
	if (err < 0) {
		/* The size was computed to fit. */
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, pid, (u32)ops->nlgroup, nlh, GFP_KERNEL);
	return;
errout:
	rtnl_set_sk_err(net, (u32)ops->nlgroup, err);
}

void flush_route_cache(fib_rules_ops *ops)
{
	if (ops->flush_cache)
		ops->flush_cache(ops);
}

// Resumes at the rule numbered cb->args[1] and stores there the first rule not yet sent. If rule 2
// of 5 does not fit, the walk stops with idx 2 and the next call skips rules 0 and 1.
int dump_rules(skbuff *skb, netlink_callback *cb, fib_rules_ops *ops)
{
	long idx = 0;
	int err = 0;
	fib_rule *rule;
	list_for_each_entry (rule, &ops->rules_list, list) {
		if (idx >= cb->args[1]) {
			err = fib_nl_fill_rule(skb, rule, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, RTM_NEWRULE,
					       NLM_F_MULTI, ops);
			if (err < 0)
				break;
		}
		idx++;
	}
	cb->args[1] = idx;
	return err < 0 ? err : 0;
}

int fib_nl_dumprule(skbuff *skb, netlink_callback *cb)
{
	::net *net = rtnl_net_of(skb);
	// Only the first payload byte, the family, is needed here; a request without payload dumps all
	// families.
	int family = nlmsg_len(cb->nlh) >= 1 ? *static_cast<const u8 *>(nlmsg_data(cb->nlh)) : AF_UNSPEC;
	if (family != AF_UNSPEC) {
		fib_rules_ops *ops = lookup_rules_ops(net, family);
		if (!ops)
			return -EAFNOSUPPORT;
		dump_rules(skb, cb, ops);
		// A full buffer is not an error: the length tells netlink there is data to deliver, and a
		// later pass that adds nothing returns 0 and ends the dump.
		return (int)skb->len;
	}
	long idx = 0;
	fib_rules_ops *ops;
	list_for_each_entry (ops, &net->rules_ops, list) {
		if (idx >= cb->args[0]) {
			if (dump_rules(skb, cb, ops) < 0)
				break;
			// The rule position belongs to one rule set, so it restarts at 0 for the next. When a
			// set breaks off, the position is kept and args[0] still names that set.
			cb->args[1] = 0;
		}
		idx++;
	}
	cb->args[0] = idx;
	return (int)skb->len;
}

void attach_rules(list_head *rules, net_device *dev)
{
	fib_rule *rule;
	list_for_each_entry (rule, rules, list) {
		// Only -1 is filled in: 0 means the rule names no device, and another value is already
		// bound. Both sides are tested separately, as one rule may name the same device twice.
		if (rule->iifindex == -1 && strcmp(dev->name, rule->iifname) == 0)
			rule->iifindex = dev->ifindex;
		if (rule->oifindex == -1 && strcmp(dev->name, rule->oifname) == 0)
			rule->oifindex = dev->ifindex;
	}
}

// Only the index is dropped. The name stays in the rule, so attach_rules can bind it again when a
// device of that name registers.
void detach_rules(list_head *rules, net_device *dev)
{
	fib_rule *rule;
	list_for_each_entry (rule, rules, list) {
		if (rule->iifindex == dev->ifindex)
			rule->iifindex = -1;
		if (rule->oifindex == dev->ifindex)
			rule->oifindex = -1;
	}
}

int fib_rules_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = static_cast<net_device *>(ptr);
	::net *net = dev_net(dev);
	// Indices and rule lists change under the RTNL lock, which is why the walks below need no
	// read-side protection.
	ASSERT_RTNL();
	fib_rules_ops *ops;
	switch (event) {
	case NETDEV_REGISTER:
		list_for_each_entry (ops, &net->rules_ops, list)
			attach_rules(&ops->rules_list, dev);
		break;
	case NETDEV_UNREGISTER:
		list_for_each_entry (ops, &net->rules_ops, list)
			detach_rules(&ops->rules_list, dev);
		break;
	}
	return NOTIFY_DONE;
}

notifier_block fib_rules_notifier = {.notifier_call = fib_rules_event};

int fib_rules_net_init(::net *net)
{
	// The list head must be set up before a rule set registers or a device event arrives in this
	// namespace, since both walk it.
	INIT_LIST_HEAD(&net->rules_ops);
	return 0;
}

pernet_operations fib_rules_net_ops = {.init = fib_rules_net_init};

} // namespace

void fib_rule_put(fib_rule *rule)
{
	// A lookup may still stand on the unlinked rule and follow its forward link, so the memory is
	// released only after a grace period.
	if (__atomic_sub_fetch(&rule->refcnt, 1, __ATOMIC_ACQ_REL) == 0)
		call_rcu_sched(&rule->rcu, free_rule_rcu);
}

// Each namespace gets its own copy of the template, with its own rule list and goto counters.
// Failures come back as ERR_PTR values, never as null.
fib_rules_ops *fib_rules_register(const fib_rules_ops *tmpl, ::net *net)
{
	auto *ops = static_cast<fib_rules_ops *>(kmemdup(tmpl, sizeof(*tmpl), GFP_KERNEL));
	if (!ops)
		return static_cast<fib_rules_ops *>(ERR_PTR(-ENOMEM));
	INIT_LIST_HEAD(&ops->rules_list);
	ops->fro_net = net;
	int err = 0;
	// These hooks are called without a null test, so they are mandatory; the others are tested at
	// each call. The size must hold at least the common part, because rules are allocated with
	// rule_size.
	if (ops->rule_size < (int)sizeof(fib_rule) || !ops->match || !ops->configure || !ops->compare ||
	    !ops->fill || !ops->action)
		err = -EINVAL;
	else if (lookup_rules_ops(net, ops->family))
		err = -EEXIST;
	if (err) {
		// Nobody has seen this copy yet, so it can be freed at once, without a grace period.
		kfree(ops);
		return static_cast<fib_rules_ops *>(ERR_PTR(err));
	}
	list_add_tail(&ops->list, &net->rules_ops);
	return ops;
}

void fib_rules_unregister(fib_rules_ops *ops)
{
	list_del_keep_next(&ops->list);
	list_head *pos = ops->rules_list.next;
	while (pos != &ops->rules_list) {
		fib_rule *rule = rule_of(pos);
		// The position moves on before the rule is unlinked and its reference dropped, so the loop
		// does not depend on a rule it has given up.
		pos = pos->next;
		list_del_keep_next(&rule->list);
		if (ops->del)
			ops->del(rule);
		// Drops the list's reference only; a rule returned by a lookup that took its own reference
		// lives until that one is put.
		fib_rule_put(rule);
	}
	call_rcu_sched(&ops->rcu, free_ops_rcu);
}

int fib_default_rule_add(fib_rules_ops *ops, u32 pref, u32 table, u32 flags)
{
	auto *r = static_cast<fib_rule *>(kmalloc((size_t)ops->rule_size, GFP_KERNEL | __GFP_ZERO));
	if (!r)
		return -ENOMEM;
	// This first reference belongs to the list and is dropped on deletion or unregistration.
	r->refcnt = 1;
	r->action = FR_ACT_TO_TBL;
	r->pref = pref;
	r->table = table;
	r->flags = flags;
	r->fr_net = ops->fro_net;
	// The rule goes to the tail whatever its priority. Callers must add defaults in ascending
	// order, because the insertion in fib_nl_newrule relies on a sorted list.
	list_add_published(&r->list, ops->rules_list.prev);
	return 0;
}

// Picks the priority just before the second rule: with rules at 0, 32766 and 32767 it returns
// 32765, and the next call after that insertion 32764, so later automatic rules are tried earlier.
// With fewer than two rules, or a second priority of 0, the result is 0.
u32 fib_default_rule_pref(fib_rules_ops *ops)
{
	list_head *first = ops->rules_list.next;
	if (first == &ops->rules_list || first->next == &ops->rules_list)
		return 0;
	fib_rule *second = rule_of(first->next);
	return second->pref ? second->pref - 1 : 0;
}

int fib_rules_lookup(fib_rules_ops *ops, void *flow, int flags, fib_lookup_arg *arg)
{
	int err = -ESRCH;
	rcu_read_lock();
	list_head *pos = rcu_dereference(ops->rules_list.next);
	while (pos != &ops->rules_list) {
		fib_rule *rule = rule_of(pos);
		// Advancing before the match lets every continue below move on by itself, and lets a goto
		// simply overwrite pos. A goto without a target falls through to the next rule.
		pos = rcu_dereference(pos->next);
		if (!fib_rule_match(rule, ops, flow, flags))
			continue;
		if (rule->action == FR_ACT_GOTO) {
			fib_rule *target = rcu_dereference(rule->ctarget);
			/* Targets lie above their rule's priority: the walk only moves on. */
			if (target)
				pos = &target->list;
			continue;
		}
		if (rule->action == FR_ACT_NOP)
			continue;
		int ret = ops->action(rule, flow, flags, arg);
		// -EAGAIN means this rule did not settle the lookup. Any other result, errors included,
		// ends the walk and is returned with the rule.
		if (ret == -EAGAIN)
			continue;
		// A rule deleted during the walk may already have count 0 and be queued for freeing, so
		// the count is raised only from a nonzero value; at 0 the lookup ends with -ESRCH. With
		// the no-reference flag the caller needs its own read-side section to go on using
		// arg->rule.
		if (!(arg->flags & FIB_LOOKUP_NOREF_RULE)) {
			int old = __atomic_load_n(&rule->refcnt, __ATOMIC_RELAXED);
			do {
				if (old == 0)
					goto out;
			} while (!__atomic_compare_exchange_n(&rule->refcnt, &old, old + 1, false, __ATOMIC_ACQUIRE,
							      __ATOMIC_RELAXED));
		}
		arg->rule = rule;
		err = ret;
		goto out;
	}
out:
	rcu_read_unlock();
	return err;
}

int fib_nl_newrule(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	::net *net = rtnl_net_of(skb);
	nlattr *tb[FRA_MAX + 1];
	fib_rules_ops *ops;
	int err = parse_rule_request(skb, nlh, &ops, tb);
	if (err < 0)
		return err;
	auto *frh = static_cast<fib_rule_hdr *>(nlmsg_data(nlh));

	// Zeroed memory makes every absent attribute mean "not set". The size is the family's, which
	// may keep its own fields behind the common part.
	auto *rule = static_cast<fib_rule *>(kmalloc((size_t)ops->rule_size, GFP_KERNEL | __GFP_ZERO));
	if (!rule)
		return -ENOMEM;
	rule->fr_net = net;
	if (tb[FRA_PRIORITY])
		rule->pref = nla_get_u32(tb[FRA_PRIORITY]);
	if (tb[FRA_IIFNAME]) {
		// Starting from -1 leaves the rule detached if no such device exists now; attach_rules
		// binds it when one registers.
		rule->iifindex = -1;
		nla_strlcpy(rule->iifname, tb[FRA_IIFNAME], IFNAMSIZ);
		if (net_device *dev = __dev_get_by_name(net, rule->iifname))
			rule->iifindex = dev->ifindex;
	}
	if (tb[FRA_OIFNAME]) {
		rule->oifindex = -1;
		nla_strlcpy(rule->oifname, tb[FRA_OIFNAME], IFNAMSIZ);
		if (net_device *dev = __dev_get_by_name(net, rule->oifname))
			rule->oifindex = dev->ifindex;
	}
	// A nonzero mark alone demands an exact match. A zero mark alone leaves the mask at 0 and so
	// matches everything; matching unmarked flows takes an explicit mask, which overrides the
	// default set here.
	if (tb[FRA_FWMARK]) {
		rule->mark = nla_get_u32(tb[FRA_FWMARK]);
		if (rule->mark)
			rule->mark_mask = 0xFFFFFFFF;
	}
	if (tb[FRA_FWMASK])
		rule->mark_mask = nla_get_u32(tb[FRA_FWMASK]);
	rule->action = frh->action;
	rule->flags = frh->flags;
	rule->table = frh_get_table(frh, tb);
	// The priority must be final before the goto check below compares the target with it.
	if (!tb[FRA_PRIORITY] && ops->default_pref)
		rule->pref = ops->default_pref(ops);

	bool unresolved = false;
	err = -EINVAL;
	if (tb[FRA_GOTO]) {
		if (rule->action != FR_ACT_GOTO)
			goto errout_free;
		rule->target = nla_get_u32(tb[FRA_GOTO]);
		/* Backward and self jumps could loop. */
		if (rule->target <= rule->pref)
			goto errout_free;
		fib_rule *r;
		// The first rule with the target priority is taken. The rule is not linked yet, so a plain
		// store of ctarget is enough.
		list_for_each_entry (r, &ops->rules_list, list) {
			if (r->pref == rule->target) {
				rule->ctarget = r;
				break;
			}
		}
		if (!rule->ctarget)
			unresolved = true;
	} else if (rule->action == FR_ACT_GOTO) {
		goto errout_free;
	}

	// This is the last step that can fail. Until here the rule is private and a plain kfree undoes
	// everything; after it the rule is linked and counted.
	err = ops->configure(rule, skb, frh, tb);
	if (err < 0)
		goto errout_free;

	{
		// The new rule goes behind those of equal priority: adding 100 to 0, 100, 200 places it
		// between 100 and 200, so older rules of the same priority are tried first.
		list_head *last = &ops->rules_list;
		fib_rule *r;
		list_for_each_entry (r, &ops->rules_list, list) {
			if (r->pref > rule->pref)
				break;
			last = &r->list;
		}
		// The list's reference must exist before publication, because a lookup refuses a rule
		// whose count is 0.
		fib_rule_get(rule);
		list_add_published(&rule->list, last);
	}

	// Gotos that were waiting for this priority now get their target. The new rule cannot pick
	// itself, since its target is above its own priority, and the walk stops once none is left
	// waiting.
	if (ops->unresolved_rules) {
		fib_rule *r;
		list_for_each_entry (r, &ops->rules_list, list) {
			if (r->action == FR_ACT_GOTO && r->target == rule->pref && !r->ctarget) {
				rcu_assign_pointer(r->ctarget, rule);
				if (--ops->unresolved_rules == 0)
					break;
			}
		}
	}
	if (rule->action == FR_ACT_GOTO)
		ops->nr_goto_rules++;
	if (unresolved)
		ops->unresolved_rules++;

	notify_rule_change(RTM_NEWRULE, rule, ops, nlh, NETLINK_CB(skb)->portid);
	flush_route_cache(ops);
	return 0;

errout_free:
	kfree(rule);
	return err;
}

// Deletes the first rule that agrees with every criterion given; a zero action or table and an
// absent attribute match anything. One request removes at most one rule.
int fib_nl_delrule(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	nlattr *tb[FRA_MAX + 1];
	fib_rules_ops *ops;
	int err = parse_rule_request(skb, nlh, &ops, tb);
	if (err < 0)
		return err;
	auto *frh = static_cast<fib_rule_hdr *>(nlmsg_data(nlh));
	u32 table = frh_get_table(frh, tb);

	fib_rule *rule;
	list_for_each_entry (rule, &ops->rules_list, list) {
		if (frh->action && frh->action != rule->action)
			continue;
		if (table && table != rule->table)
			continue;
		if (tb[FRA_PRIORITY] && rule->pref != nla_get_u32(tb[FRA_PRIORITY]))
			continue;
		if (tb[FRA_IIFNAME] && nla_strcmp(tb[FRA_IIFNAME], rule->iifname))
			continue;
		if (tb[FRA_OIFNAME] && nla_strcmp(tb[FRA_OIFNAME], rule->oifname))
			continue;
		if (tb[FRA_FWMARK] && rule->mark != nla_get_u32(tb[FRA_FWMARK]))
			continue;
		if (tb[FRA_FWMASK] && rule->mark_mask != nla_get_u32(tb[FRA_FWMASK]))
			continue;
		if (!ops->compare(rule, frh, tb))
			continue;
		// A permanent rule ends the request here, even if a later rule would match as well.
		if (rule->flags & FIB_RULE_PERMANENT)
			return -EPERM;

		list_del_keep_next(&rule->list);
		if (rule->action == FR_ACT_GOTO) {
			ops->nr_goto_rules--;
			if (!rule->ctarget)
				ops->unresolved_rules--;
		}
		// Jumps to the removed rule are cleared before its reference is dropped, or a lookup could
		// follow them into freed memory. They count as unresolved until a rule of that priority is
		// added.
		if (ops->nr_goto_rules > 0) {
			fib_rule *tmp;
			list_for_each_entry (tmp, &ops->rules_list, list) {
				if (tmp->ctarget == rule) {
					rcu_assign_pointer(tmp->ctarget, nullptr);
					ops->unresolved_rules++;
				}
			}
		}
		notify_rule_change(RTM_DELRULE, rule, ops, nlh, NETLINK_CB(skb)->portid);
		if (ops->del)
			ops->del(rule);
		// The notification and the del hook still read the rule, so the reference goes after both.
		fib_rule_put(rule);
		flush_route_cache(ops);
		return 0;
	}
	return -ENOENT;
}

namespace {

int fib_rules_init()
{
	// Registered without a family, these handlers serve the families that have none of their own;
	// the rule set is then chosen by the family byte in the request.
	rtnl_register(PF_UNSPEC, RTM_NEWRULE, fib_nl_newrule, nullptr, nullptr);
	rtnl_register(PF_UNSPEC, RTM_DELRULE, fib_nl_delrule, nullptr, nullptr);
	rtnl_register(PF_UNSPEC, RTM_GETRULE, nullptr, fib_nl_dumprule, nullptr);
	int err = register_pernet_subsys(&fib_rules_net_ops);
	if (err < 0)
		goto fail;
	// Comes after the namespace setup, because a device event walks the rules_ops list which that
	// setup initialises.
	err = register_netdevice_notifier(&fib_rules_notifier);
	if (err < 0)
		goto fail_unregister;
	return 0;
// The labels undo the steps in reverse order, so each failure falls through exactly what had
// succeeded before it.
fail_unregister:
	unregister_pernet_subsys(&fib_rules_net_ops);
fail:
	rtnl_unregister(PF_UNSPEC, RTM_NEWRULE);
	rtnl_unregister(PF_UNSPEC, RTM_DELRULE);
	rtnl_unregister(PF_UNSPEC, RTM_GETRULE);
	return err;
}

} // namespace

subsys_initcall(fib_rules_init, 072);
