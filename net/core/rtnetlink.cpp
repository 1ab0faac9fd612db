/*
 * Routing netlink: the configuration lock, the handler table by family
 * and message type, the dispatcher behind the namespace's routing socket,
 * the dump over all families, the reply and notification helpers and the
 * registries of link kinds and per-family link data. Every handler runs
 * with rtnl_mutex held; so does every dump pass, the lock being the
 * routing socket's dump mutex.
 */
#include <net/rtnetlink.h>

#include "rtnetlink_internal.h"

#include <net/dst.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/netlink.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/traps.h>

// Carries routing netlink requests from the socket to handlers and sends answers and events back.
// rtnetlink_rcv takes the lock, netlink_rcv_skb calls rtnetlink_rcv_msg for the messages, and that
// picks a handler by family and type, falling back to family 0. The lock also guards the single
// attribute buffer and the two registries of link kinds and per-family data. Functions with a
// leading __ that change a registry expect the caller to hold it, while their plain namesakes take
// it. rtnetlink_init must run before requests can be served.
DEFINE_MUTEX(rtnl_mutex);

void rtnl_lock() { mutex_lock(&rtnl_mutex); }
// Releases the mutex alone, without finishing the devices that wait for rtnl_unlock.
void __rtnl_unlock() { mutex_unlock(&rtnl_mutex); }
/* Devices unregistered under the lock reach their end only here. */
void rtnl_unlock() { netdev_run_todo(); }
int rtnl_trylock() { return mutex_trylock(&rtnl_mutex); }
// Tells whether some task holds the lock, not whether the caller does.
bool rtnl_is_locked() { return mutex_is_locked(&rtnl_mutex); }

// Reports the place and the call chain, then returns, so the caller carries on.
void rtnl_assert_failed(const char *file, int line)
{
	pr_err("RTNL: assertion failed at %s (%d)\n", file, line);
	dump_stack();
}

namespace {

/* Families 0 to 129 have a slot; 0 is every family's fallback. */
constexpr int RTNL_FAMILY_MAX = 129;
constexpr int PF_UNSPEC_ = 0, PF_PACKET_ = 17;

// The handlers of one message type in one family; a null member means that the family has none of
// its own.
struct rtnl_link {
	rtnl_doit_func doit;
	rtnl_dumpit_func dumpit;
	rtnl_calcit_func calcit;
};

// A family's table is allocated when its first handler is registered and is null until then.
constinit rtnl_link *rtnl_msg_handlers[RTNL_FAMILY_MAX + 1];

/* Per group of four types: the shortest message a request handler sees, and the highest attribute pre-parsed. */
constexpr u8 rtm_min[RTM_NR_FAMILIES] = {
	32, 24, 28, 0, 28, 36, 36, 36, 20, 0, 17, 17, 0, 0, 0, 0, 0, 0,
};
// Goes index by index with rtm_min. The entry also bounds the writes into rta_buf, so the buffer
// has to be sized by the largest one.
constexpr u8 rta_max[RTM_NR_FAMILIES] = {
	IFLA_MAX, IFA_MAX, RTA_MAX, 0, RTA_MAX, 8, 8, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
static_assert(IFLA_MAX == 33 && IFA_MAX == 7 && RTA_MAX == 17);

constexpr int rtattr_max_of()
{
	int m = 0;
	for (u8 v : rta_max)
		m = v > m ? v : m;
	return m;
}
// Comes to 33, the IFLA_MAX entry, so rta_buf holds 33 pointers.
constexpr int rtattr_max = rtattr_max_of();

/* The pre-parsed attributes of the request being handled ([R]). */
nlattr **rta_buf;

constinit list_head link_ops = LIST_HEAD_INIT(link_ops);
constinit list_head rtnl_af_ops_list = LIST_HEAD_INIT(rtnl_af_ops_list);

// The family is a byte taken from the message and may be as high as 255; family 200, say, gives
// null here and so ends at the family 0 handlers.
rtnl_link *handlers_of(int family)
{
	return family >= 0 && family <= RTNL_FAMILY_MAX ? rtnl_msg_handlers[family] : nullptr;
}

// Each kind of handler falls back by itself, so a family with its own dumpit but no doit still
// uses family 0's doit.
rtnl_doit_func rtnl_get_doit(int family, int msgindex)
{
	rtnl_link *tab = handlers_of(family);
	if (!tab || !tab[msgindex].doit)
		tab = rtnl_msg_handlers[PF_UNSPEC_];
	return tab ? tab[msgindex].doit : nullptr;
}

rtnl_dumpit_func rtnl_get_dumpit(int family, int msgindex)
{
	rtnl_link *tab = handlers_of(family);
	if (!tab || !tab[msgindex].dumpit)
		tab = rtnl_msg_handlers[PF_UNSPEC_];
	return tab ? tab[msgindex].dumpit : nullptr;
}

rtnl_calcit_func rtnl_get_calcit(int family, int msgindex)
{
	rtnl_link *tab = handlers_of(family);
	if (!tab || !tab[msgindex].calcit)
		tab = rtnl_msg_handlers[PF_UNSPEC_];
	return tab ? tab[msgindex].calcit : nullptr;
}

sock *rtnl_sock(net *net) { return net->rtnl; }

} // namespace

int rtnetlink_rcv_msg(skbuff *skb, nlmsg_header *nlh)
{
	net *net = rtnl_net_of(skb);
	int type = nlh->nlmsg_type;
	if (type > RTM_MAX)
		return -EOPNOTSUPP;
	type -= RTM_BASE;
	/* Without the family byte there is nothing to dispatch on. */
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(1))
		return 0;

	int family = ((const u8 *)nlmsg_data(nlh))[0];
	// Types come in groups of four: new, delete, get, set. RTM_GETROUTE is 26, less the base 16 is
	// 10, so the group is 10 >> 2 = 2 and the kind 10 & 3 = 2, a get.
	int sz_idx = type >> 2;
	int kind = type & 3;

	// Only get requests are open to all; the others need CAP_NET_ADMIN in the user namespace that
	// owns this network namespace.
	if (kind != 2 && !ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;

	if (kind == 2 && (nlh->nlmsg_flags & NLM_F_DUMP)) {
		rtnl_dumpit_func dumpit = rtnl_get_dumpit(family, type);
		if (!dumpit)
			return -EOPNOTSUPP;
		rtnl_calcit_func calcit = rtnl_get_calcit(family, type);
		u16 min_dump_alloc = calcit ? calcit(skb, nlh) : 0;

		sock *rtnl = rtnl_sock(net);
		// netlink_dump_start takes the socket's dump mutex, which is this same lock, so keeping it
		// would deadlock. It is taken again afterwards because rtnetlink_rcv will release it.
		__rtnl_unlock();
		netlink_dump_control c = {};
		c.dump = dumpit;
		c.min_dump_alloc = min_dump_alloc;
		int err = netlink_dump_start(rtnl, skb, nlh, &c);
		rtnl_lock();
		return err;
	}

	// The buffer is shared by successive requests; without clearing, a handler would see
	// attributes of an earlier message.
	memset(rta_buf, 0, rtattr_max * sizeof(nlattr *));
	int min_len = rtm_min[sz_idx];
	if (nlh->nlmsg_len < (u32)min_len)
		return -EINVAL;
	if (nlh->nlmsg_len > (u32)min_len) {
		// Attributes start at the aligned end of the fixed part, which may lie past the message: a
		// minimum of 17 and a length of 18 give 18 - 20 = -2, so the length has to be signed.
		int attrlen = (int)nlh->nlmsg_len - NLMSG_ALIGN(min_len);
		nlattr *attr = (nlattr *)((u8 *)nlh + NLMSG_ALIGN(min_len));
		while (nla_ok(attr, attrlen)) {
			int flavor = attr->nla_type & NLA_TYPE_MASK;
			if (flavor) {
				// Type 0 is skipped, while a type above the group's limit fails the whole request.
				// Type n is stored at index n - 1, and of repeated attributes the last one counts.
				if (flavor > rta_max[sz_idx])
					return -EINVAL;
				rta_buf[flavor - 1] = attr;
			}
			attr = nla_next(attr, &attrlen);
		}
	}

	rtnl_doit_func doit = rtnl_get_doit(family, type);
	if (!doit)
		return -EOPNOTSUPP;
	return doit(skb, nlh, rta_buf);
}

namespace {

void rtnetlink_rcv(skbuff *skb)
{
	rtnl_lock();
	netlink_rcv_skb(skb, &rtnetlink_rcv_msg);
	rtnl_unlock();
}

/* GETADDR and GETROUTE dumps of family 0: each family's own in turn. */
int rtnl_dump_all(skbuff *skb, netlink_callback *cb)
{
	int idx;
	// The family at which the last pass stopped; 0 means a fresh dump, which starts at family 1.
	int s_idx = cb->family;
	if (s_idx == 0)
		s_idx = 1;
	for (idx = 1; idx <= RTNL_FAMILY_MAX; idx++) {
		int type = cb->nlh->nlmsg_type - RTM_BASE;
		if (idx < s_idx || idx == PF_PACKET_)
			continue;
		if (!rtnl_msg_handlers[idx] || !rtnl_msg_handlers[idx][type].dumpit)
			continue;
		// args hold the progress of one family's dump. They are kept for the family being resumed
		// and cleared for those after it, which have to start from the beginning.
		if (idx > s_idx)
			memset(cb->args, 0, sizeof(cb->args));
		if (rtnl_msg_handlers[idx][type].dumpit(skb, cb))
			break;
	}
	// After a break this is the family to resume. After a full run it is 130, so the next pass
	// skips all families, adds nothing and returns length 0, which ends the dump.
	cb->family = (u16)idx;
	return (int)skb->len;
}

/* The link code sends its own messages for these; every other event is one RTM_NEWLINK. */
int rtnetlink_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = static_cast<net_device *>(ptr);
	switch (event) {
	case NETDEV_UP:
	case NETDEV_DOWN:
	case NETDEV_CHANGE:
	case NETDEV_REGISTER:
	case NETDEV_UNREGISTER:
	case NETDEV_GOING_DOWN:
	case NETDEV_PRE_UP:
	case 14: /* before a type change */
	case NETDEV_POST_INIT:
	case NETDEV_UNREGISTER_FINAL:
	case 18: /* release */
	case 20: /* join */
		break;
	default:
		rtmsg_ifinfo(RTM_NEWLINK, dev, 0);
		break;
	}
	return NOTIFY_DONE;
}

notifier_block rtnetlink_dev_notifier = { .notifier_call = rtnetlink_event, .next = nullptr, .priority = 0 };

int rtnetlink_net_init(net *net)
{
	netlink_kernel_cfg cfg = {};
	cfg.groups = RTNLGRP_MAX;
	// Lets unprivileged sockets join the notification groups.
	cfg.flags = NL_CFG_F_NONROOT_RECV;
	cfg.input = rtnetlink_rcv;
	// Makes later dump passes run under rtnl_mutex, as handlers do.
	cfg.cb_mutex = &rtnl_mutex;
	sock *sk = netlink_kernel_create(net, NETLINK_ROUTE, &cfg);
	if (!sk)
		return -ENOMEM;
	net->rtnl = sk;
	return 0;
}

void rtnetlink_net_exit(net *net)
{
	netlink_kernel_release(net->rtnl);
	// Back to null, so rtnl_notify and rtnl_set_sk_err treat the namespace as having no routing
	// socket.
	net->rtnl = nullptr;
}

pernet_operations rtnetlink_net_ops = {
	.init = rtnetlink_net_init,
	.exit = rtnetlink_net_exit,
};

} // namespace

// A buffer without a socket is counted as init_net's.
net *rtnl_net_of(skbuff *skb) { return skb->sk ? sock_net(skb->sk) : &init_net; }

int __rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit, rtnl_calcit_func calcit)
{
	BUG_ON(protocol < 0 || protocol > RTNL_FAMILY_MAX);
	BUG_ON(msgtype < RTM_BASE || msgtype > RTM_MAX);
	int msgindex = msgtype - RTM_BASE;
	rtnl_link *tab = rtnl_msg_handlers[protocol];
	if (!tab) {
		// Zeroed, because a null entry is what the lookups read as unhandled.
		tab = (rtnl_link *)kmalloc(RTM_NR_MSGTYPES * sizeof(*tab), GFP_KERNEL | __GFP_ZERO);
		if (!tab)
			return -ENOBUFS;
		rtnl_msg_handlers[protocol] = tab;
	}
	// Only the handlers given are stored, so a second call for the same type can add a dumpit
	// without losing the doit.
	if (doit)
		tab[msgindex].doit = doit;
	if (dumpit)
		tab[msgindex].dumpit = dumpit;
	if (calcit)
		tab[msgindex].calcit = calcit;
	return 0;
}

void rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit, rtnl_calcit_func calcit)
{
	// For callers that cannot go on without their handler: running out of memory here stops the
	// system.
	if (__rtnl_register(protocol, msgtype, doit, dumpit, calcit) < 0)
		panic("Unable to register rtnetlink message handler, protocol = %d, message type = %d\n", protocol,
		      msgtype);
}

int rtnl_unregister(int protocol, int msgtype)
{
	BUG_ON(protocol < 0 || protocol > RTNL_FAMILY_MAX);
	BUG_ON(msgtype < RTM_BASE || msgtype > RTM_MAX);
	// The table itself stays allocated for the family's other types; rtnl_unregister_all is what
	// frees it.
	if (!rtnl_msg_handlers[protocol])
		return -ENOENT;
	int msgindex = msgtype - RTM_BASE;
	rtnl_msg_handlers[protocol][msgindex].doit = nullptr;
	rtnl_msg_handlers[protocol][msgindex].dumpit = nullptr;
	return 0;
}

void rtnl_unregister_all(int protocol)
{
	BUG_ON(protocol < 0 || protocol > RTNL_FAMILY_MAX);
	kfree(rtnl_msg_handlers[protocol]);
	rtnl_msg_handlers[protocol] = nullptr;
}

int rtnetlink_send(skbuff *skb, net *net, u32 pid, u32 group, int echo)
{
	sock *rtnl = rtnl_sock(net);
	int err = 0;
	NETLINK_CB(skb)->dst_group = group;
	// The broadcast and the unicast each use up one reference, so an echo to the sender needs a
	// second one, taken before the first is gone.
	if (echo)
		skb_get(skb);
	netlink_broadcast(rtnl, skb, pid, group, GFP_KERNEL);
	if (echo)
		err = netlink_unicast(rtnl, skb, pid, 1);
	return err;
}

int rtnl_unicast(skbuff *skb, net *net, u32 pid)
{
	return nlmsg_unicast(rtnl_sock(net), skb, pid);
}

// Takes over skb on both paths. With NLM_F_ECHO set in the request nlh, the requester gets a copy
// as well; a null nlh means that no request caused the event.
void rtnl_notify(skbuff *skb, net *net, u32 pid, u32 group, nlmsg_header *nlh, gfp_t flags)
{
	sock *rtnl = rtnl_sock(net);
	/* Before the routing socket exists nobody can listen. */
	if (!rtnl) {
		kfree_skb(skb);
		return;
	}
	int report = nlh ? !!(nlh->nlmsg_flags & NLM_F_ECHO) : 0;
	nlmsg_notify(rtnl, skb, pid, group, report, flags);
}

void rtnl_set_sk_err(net *net, u32 group, int error)
{
	sock *rtnl = rtnl_sock(net);
	if (rtnl)
		netlink_set_err(rtnl, 0, group, error);
}

// Zero metrics are left out, and if nothing remains the nest is cancelled, so no empty RTA_METRICS
// is sent.
int rtnetlink_put_metrics(skbuff *skb, const u32 *metrics)
{
	nlattr *mx = nla_nest_start(skb, RTA_METRICS);
	if (!mx)
		return -ENOBUFS;
	int valid = 0;
	for (int i = 0; i < RTAX_MAX; i++) {
		if (!metrics[i])
			continue;
		valid++;
		// Attribute types count from 1, so metrics[0] goes out as type 1.
		if (nla_put_u32(skb, i + 1, metrics[i]) < 0) {
			nla_nest_cancel(skb, mx);
			return -EMSGSIZE;
		}
	}
	if (!valid) {
		nla_nest_cancel(skb, mx);
		return 0;
	}
	return nla_nest_end(skb, mx);
}

int rtnl_put_cacheinfo(skbuff *skb, dst_cache_entry *dst, u32 id, long expires, u32 error)
{
	rta_cacheinfo ci = {};
	// The signed difference stays right when jiffies wraps; a last use that seems to lie in the
	// future counts as 0.
	long since = (long)(jiffies - dst->lastuse);
	ci.rta_lastuse = since < 0 ? 0 : (u32)jiffies_to_clock_t((unsigned long)since);
	ci.rta_used = (u32)dst->__use;
	ci.rta_clntref = (u32)__atomic_load_n(&dst->__refcnt, __ATOMIC_RELAXED);
	ci.rta_error = error;
	ci.rta_id = id;
	if (expires) {
		// The conversion works on the magnitude and the sign is put back at the end. The cap keeps
		// the value within s32: 0x80000000 ticks would otherwise turn negative.
		unsigned long mag = expires < 0 ? (unsigned long)-expires : (unsigned long)expires;
		unsigned long clock = (unsigned long)jiffies_to_clock_t(mag);
		if (clock > 0x7FFFFFFFul)
			clock = 0x7FFFFFFFul;
		ci.rta_expires = expires > 0 ? (s32)clock : -(s32)clock;
	}
	return nla_put(skb, RTA_CACHEINFO, sizeof(ci), &ci);
}

int __rtnl_link_register(rtnl_link_ops *ops)
{
	rtnl_link_ops *o;
	list_for_each_entry (o, &link_ops, list)
		if (!strcmp(o->kind, ops->kind))
			return -EEXIST;
	// A kind without its own delete gets plain queued unregistration, so the unregister path can
	// call dellink without a test.
	if (!ops->dellink)
		ops->dellink = unregister_netdevice_queue;
	list_add_tail(&ops->list, &link_ops);
	return 0;
}

int rtnl_link_register(rtnl_link_ops *ops)
{
	rtnl_lock();
	int err = __rtnl_link_register(ops);
	rtnl_unlock();
	return err;
}

// Devices of this kind go first, while their ops are still registered. dellink collects a
// namespace's devices on list_kill, and they are then unregistered as one batch. The safe walk
// allows dellink to unlink the current device.
void __rtnl_link_unregister(rtnl_link_ops *ops)
{
	net *net;
	for_each_net(net) {
		LIST_HEAD(list_kill);
		net_device *dev, *n;
		for_each_netdev_safe(net, dev, n)
			if (dev->rtnl_link_ops == ops)
				ops->dellink(dev, &list_kill);
		unregister_netdevice_many(&list_kill);
	}
	list_del(&ops->list);
}

void rtnl_link_unregister(rtnl_link_ops *ops)
{
	rtnl_lock();
	__rtnl_link_unregister(ops);
	rtnl_unlock();
}

// The lock should be held from the lookup until the result is no longer used, since unregistering
// takes the entry off under it. Null means that no such kind is registered.
const rtnl_link_ops *rtnl_link_ops_get(const char *kind)
{
	rtnl_link_ops *o;
	list_for_each_entry (o, &link_ops, list)
		if (!strcmp(o->kind, kind))
			return o;
	return nullptr;
}

int __rtnl_af_register(rtnl_af_ops *ops)
{
	list_add_tail(&ops->list, &rtnl_af_ops_list);
	return 0;
}

int rtnl_af_register(rtnl_af_ops *ops)
{
	rtnl_lock();
	int err = __rtnl_af_register(ops);
	rtnl_unlock();
	return err;
}

void __rtnl_af_unregister(rtnl_af_ops *ops) { list_del(&ops->list); }

void rtnl_af_unregister(rtnl_af_ops *ops)
{
	rtnl_lock();
	__rtnl_af_unregister(ops);
	rtnl_unlock();
}

// Entries are added at the tail and the first match wins, so of two entries for one family the
// earlier is found.
const rtnl_af_ops *rtnl_af_lookup(int family)
{
	rtnl_af_ops *o;
	list_for_each_entry (o, &rtnl_af_ops_list, list)
		if (o->family == family)
			return o;
	return nullptr;
}

list_head *rtnl_af_ops_head() { return &rtnl_af_ops_list; }

void rtnetlink_init()
{
	// Needed before the routing socket exists, since a request clears and fills this buffer. It is
	// not zeroed here because rtnetlink_rcv_msg does that for each request it parses.
	rta_buf = (nlattr **)kmalloc(rtattr_max * sizeof(nlattr *), GFP_KERNEL);
	if (!rta_buf)
		panic("rtnetlink_init: cannot allocate rta_buf\n");
	if (register_pernet_subsys(&rtnetlink_net_ops))
		panic("rtnetlink_init: cannot initialize rtnetlink\n");
	register_netdevice_notifier(&rtnetlink_dev_notifier);

	// Registered under family 0, these serve any family that has no handler of its own for the
	// type.
	rtnl_register(PF_UNSPEC_, RTM_GETLINK, rtnl_getlink, rtnl_dump_ifinfo, rtnl_calcit);
	rtnl_register(PF_UNSPEC_, RTM_SETLINK, rtnl_setlink, nullptr, nullptr);
	rtnl_register(PF_UNSPEC_, RTM_NEWLINK, rtnl_newlink, nullptr, nullptr);
	rtnl_register(PF_UNSPEC_, RTM_DELLINK, rtnl_dellink, nullptr, nullptr);
	// Only the dump is given, so a plain RTM_GETADDR request to a family without its own doit gets
	// -EOPNOTSUPP.
	rtnl_register(PF_UNSPEC_, RTM_GETADDR, nullptr, rtnl_dump_all, nullptr);
	rtnl_register(PF_UNSPEC_, RTM_GETROUTE, nullptr, rtnl_dump_all, nullptr);
	rtnl_bridge_init();
}

/*
 * For modules that add message handlers, link kinds or per-family link
 * data, and send replies and notifications (here, since the message
 * records' rtattr is not the crypto layer's).
 */
EXPORT_SYMBOL(__rtnl_unlock);
EXPORT_SYMBOL(__rtnl_register);
EXPORT_SYMBOL(rtnl_register);
EXPORT_SYMBOL(rtnl_unregister);
EXPORT_SYMBOL(rtnl_unregister_all);
EXPORT_SYMBOL(rtnl_notify);
EXPORT_SYMBOL(rtnl_unicast);
EXPORT_SYMBOL(rtnl_set_sk_err);
EXPORT_SYMBOL(rtnetlink_send);
EXPORT_SYMBOL(rtnetlink_put_metrics);
EXPORT_SYMBOL(rtnl_put_cacheinfo);
EXPORT_SYMBOL(__rtnl_link_register);
EXPORT_SYMBOL(rtnl_link_register);
EXPORT_SYMBOL(__rtnl_link_unregister);
EXPORT_SYMBOL(rtnl_link_unregister);
EXPORT_SYMBOL(__rtnl_af_register);
EXPORT_SYMBOL(rtnl_af_register);
EXPORT_SYMBOL(__rtnl_af_unregister);
EXPORT_SYMBOL(rtnl_af_unregister);
