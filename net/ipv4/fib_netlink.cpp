/*
 * Routes over netlink: the route message, its notifications, the requests
 * that add and delete routes, the dump over every table, and the FIB
 * lookup service of protocol 10.
 */
#include <net/ip_fib.h>

#include "fib_lookup.h"

#include <net/inetdevice.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/rtnetlink.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/netlink.h>
#include <qarno/string.h>

namespace {

constexpr int AF_INET_ = 2;
/* Chains of the namespace's table hash. */
constexpr unsigned FIB_TABLE_HASHSZ = 256;


/* Room for one route message: header, rtmsg and every attribute of one next hop. */
size_t fib_nlmsg_size(const fib_info *fi)
{
	// An upper bound: attributes are counted even if fib_dump_info leaves them out. A new
	// attribute there has to be added here too, or rtmsg_fib will run out of room and warn. A
	// single next hop gets 8 + 8 + 8 bytes plus a header, enough for its separate gateway and
	// device attributes.
	size_t payload = NLMSG_ALIGN(sizeof(rtmsg)) + nla_total_size(4) /* RTA_TABLE */ +
			 nla_total_size(4) /* RTA_DST */ + nla_total_size(4) /* RTA_PRIORITY */ +
			 nla_total_size(4) /* RTA_PREFSRC */;
	/* Space for the nested metrics. */
	payload += nla_total_size(RTAX_MAX * nla_total_size(4));
	if (fi->fib_nhs)
		payload += nla_total_size(fi->fib_nhs * (8 /* rtnexthop */ + nla_total_size(4) + nla_total_size(4)));
	return payload;
}

// Turns a route message into a fib_config. The metrics, next hops and header are not copied but
// pointed to, so the message must stay in place while cfg is in use.
int rtm_to_fib_config(net *net, skbuff *skb, nlmsg_header *nlh, fib_config *cfg)
{
	// The policy checks attribute lengths up front, which is what allows the 32-bit reads below to
	// go without checks of their own.
	int err = nlmsg_validate(nlh, sizeof(rtmsg), RTA_MAX, rtm_ipv4_policy);
	if (err < 0)
		return err;
	memset(cfg, 0, sizeof(*cfg));
	const rtmsg *rtm = (const rtmsg *)nlmsg_data(nlh);
	cfg->fc_dst_len = rtm->rtm_dst_len;
	cfg->fc_tos = rtm->rtm_tos;
	cfg->fc_table = rtm->rtm_table;
	cfg->fc_protocol = rtm->rtm_protocol;
	cfg->fc_scope = rtm->rtm_scope;
	cfg->fc_type = rtm->rtm_type;
	cfg->fc_flags = rtm->rtm_flags;
	cfg->fc_nlflags = nlh->nlmsg_flags;
	cfg->fc_nlinfo.portid = NETLINK_CB(skb)->portid;
	cfg->fc_nlinfo.nlh = nlh;
	cfg->fc_nlinfo.nl_net = net;
	if (cfg->fc_type > RTN_MAX)
		return -EINVAL;

	nlattr *attr;
	int remaining;
	// Attributes without a case are ignored, and if one is repeated the last one wins. RTA_TABLE
	// replaces the table from the header, whose field has only eight bits.
	nla_for_each_attr(attr, nlmsg_attrdata(nlh, sizeof(rtmsg)), nlmsg_attrlen(nlh, sizeof(rtmsg)), remaining) {
		switch (nla_type(attr)) {
		case RTA_DST:
			cfg->fc_dst = nla_get_be32(attr);
			break;
		case RTA_OIF:
			cfg->fc_oif = (int)nla_get_u32(attr);
			break;
		case RTA_GATEWAY:
			cfg->fc_gw = nla_get_be32(attr);
			break;
		case RTA_PRIORITY:
			cfg->fc_priority = nla_get_u32(attr);
			break;
		case RTA_PREFSRC:
			cfg->fc_prefsrc = nla_get_be32(attr);
			break;
		case RTA_METRICS:
			cfg->fc_mx = (const nlattr *)nla_data(attr);
			cfg->fc_mx_len = nla_len(attr);
			break;
		case RTA_MULTIPATH:
			cfg->fc_mp = nla_data(attr);
			cfg->fc_mp_len = nla_len(attr);
			break;
		case RTA_FLOW:
			cfg->fc_flow = nla_get_u32(attr);
			break;
		case RTA_TABLE:
			/* Four bytes at least, or it names no table. */
			if (nla_len(attr) < 4)
				return -EINVAL;
			cfg->fc_table = nla_get_u32(attr);
			break;
		}
	}
	return 0;
}

int inet_rtm_newroute(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	fib_config cfg;
	int err = rtm_to_fib_config(net, skb, nlh, &cfg);
	if (err < 0)
		return err;
	// Adding to an unknown table creates it, whereas inet_rtm_delroute only searches and answers
	// -ESRCH.
	fib_table *tb = fib_new_table(net, cfg.fc_table);
	if (!tb)
		return -ENOBUFS;
	return fib_table_insert(tb, &cfg);
}

int inet_rtm_delroute(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	fib_config cfg;
	int err = rtm_to_fib_config(net, skb, nlh, &cfg);
	if (err < 0)
		return err;
	fib_table *tb = fib_get_table(net, cfg.fc_table);
	if (!tb)
		return -ESRCH;
	return fib_table_delete(tb, &cfg);
}

// Dumps routes over as many calls as needed. args[0] holds the chain and args[1] the table's
// position in it; the remaining slots belong to fib_table_dump for its place inside the table.
// Once the chains are used up, the next call adds nothing and returns length 0, which ends the
// dump.
int inet_dump_fib(skbuff *skb, netlink_callback *cb)
{
	net *net = rtnl_net_of(skb);
	// A request for cloned routes wants the route cache, not the tables.
	if (nlmsg_len(cb->nlh) >= (int)sizeof(rtmsg) && (((const rtmsg *)nlmsg_data(cb->nlh))->rtm_flags & RTM_F_CLONED))
		return ip_rt_dump(skb, cb);

	unsigned s_h = (unsigned)cb->args[0];
	int s_e = (int)cb->args[1];
	unsigned h;
	int e = 0;
	bool first = true;
	// The saved position applies to the first chain visited; later chains start at their first
	// table.
	for (h = s_h; h < FIB_TABLE_HASHSZ; h++, s_e = 0) {
		e = 0;
		hlist_head *head = &net->ipv4.fib_table_hash[h];
		for (hlist_node *pos = head->first; pos; pos = pos->next) {
			fib_table *tb = hlist_entry(pos, fib_table, tb_hlist);
			if (e < s_e)
				goto next;
			/* A table after the first of this pass starts its walk afresh. */
			if (!first)
				memset(&cb->args[2], 0, sizeof(cb->args) - 2 * sizeof(cb->args[0]));
			first = false;
			// A negative result means the buffer is full. Leaving h and e at this table makes the
			// next call resume it, with its saved slots intact.
			if (fib_table_dump(tb, skb, cb) < 0)
				goto out;
		next:
			e++;
		}
	}
out:
	cb->args[1] = e;
	cb->args[0] = h;
	return (int)skb->len;
}

/* The request and answer of the FIB lookup service, in place. */
struct fib_result_nl {
	__be32 fl_addr;
	u32 fl_mark;
	u8 fl_tos;
	u8 fl_scope;
	u8 tb_id_in;
	u8 tb_id;
	u8 prefixlen;
	u8 nh_sel;
	u8 type;
	u8 scope;
	int err;
};
// The struct is exchanged with user space as it stands, so its size and field order must not
// change.
static_assert(sizeof(fib_result_nl) == 20);

// Runs one lookup in a single table and writes the answer into the request. Without a table the
// error stays -ENOENT; after a failed lookup the result fields keep what the sender put there.
void nl_fib_lookup(net *net, fib_result_nl *frn, fib_table *tb)
{
	ipv4_flow_key fl4 = {};
	fl4.daddr = frn->fl_addr;
	fl4.mark = frn->fl_mark;
	fl4.tos = frn->fl_tos;
	fl4.scope = frn->fl_scope;
	frn->err = -ENOENT;
	if (!tb)
		return;
	(void)net;
	local_bh_disable();
	frn->tb_id = (u8)tb->tb_id;
	fib_result res = {};
	frn->err = fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_NOREF);
	if (!frn->err) {
		frn->prefixlen = res.prefixlen;
		frn->nh_sel = res.nh_sel;
		frn->type = res.type;
		frn->scope = res.scope;
	}
	local_bh_enable();
}

// Answers a lookup request. Messages too short for their header, their stated length or the
// request struct are dropped without a reply.
void nl_fib_input(skbuff *skb)
{
	net *net = rtnl_net_of(skb);
	nlmsg_header *nlh = nlmsg_hdr(skb);
	// The order matters: nlmsg_len may be read only after the buffer is known to hold a whole
	// header.
	if (skb->len < (unsigned)NLMSG_HDRLEN || skb->len < nlh->nlmsg_len ||
	    nlmsg_len(nlh) < (int)sizeof(fib_result_nl))
		return;
	// The reply is written over the request, so it is built in a copy and the caller's buffer
	// stays unchanged.
	skbuff *copy = skb_copy(skb, GFP_KERNEL);
	if (!copy)
		return;
	nlh = nlmsg_hdr(copy);
	auto *frn = (fib_result_nl *)nlmsg_data(nlh);
	fib_table *tb = fib_get_table(net, frn->tb_id_in);
	nl_fib_lookup(net, frn, tb);
	// The sender's port is the reply's destination and has to be saved before the field is
	// cleared; port 0 marks the kernel as the sender.
	u32 portid = NETLINK_CB(copy)->portid;
	NETLINK_CB(copy)->portid = 0;
	NETLINK_CB(copy)->dst_group = 0;
	netlink_unicast(net->ipv4.fibnl, copy, portid, 1);
}

} // namespace

// Empty entries carry no length check. RTA_TABLE is one of them, which is why rtm_to_fib_config
// tests its length itself.
const nla_policy rtm_ipv4_policy[RTA_MAX + 1] = {
	[RTA_UNSPEC] = {},
	[RTA_DST] = { NLA_U32, 0 },
	[RTA_SRC] = { NLA_U32, 0 },
	[RTA_IIF] = { NLA_U32, 0 },
	[RTA_OIF] = { NLA_U32, 0 },
	[RTA_GATEWAY] = { NLA_U32, 0 },
	[RTA_PRIORITY] = { NLA_U32, 0 },
	[RTA_PREFSRC] = { NLA_U32, 0 },
	[RTA_METRICS] = { NLA_NESTED, 0 },
	[RTA_MULTIPATH] = { NLA_UNSPEC, 8 /* one next-hop header */ },
	[RTA_PROTOINFO] = {},
	[RTA_FLOW] = { NLA_U32, 0 },
	[RTA_CACHEINFO] = {},
	[RTA_SESSION] = {},
	[RTA_MP_ALGO] = {},
	[RTA_TABLE] = {},
	[RTA_MARK] = {},
	[RTA_MFC_STATS] = {},
};

int fib_dump_info(skbuff *skb, u32 portid, u32 seq, int event, u32 tb_id, u8 type, __be32 dst, int dst_len, u8 tos,
		  fib_info *fi, unsigned int flags)
{
	nlmsg_header *nlh = nlmsg_put(skb, portid, seq, event, sizeof(rtmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	rtmsg *rtm = (rtmsg *)nlmsg_data(nlh);
	rtm->rtm_family = AF_INET_;
	rtm->rtm_dst_len = (u8)dst_len;
	rtm->rtm_src_len = 0;
	rtm->rtm_tos = tos;
	// The header field has eight bits. Table 1000 is shown there as RT_TABLE_COMPAT, while the
	// RTA_TABLE attribute below carries the full number.
	rtm->rtm_table = tb_id < 256 ? (u8)tb_id : (u8)RT_TABLE_COMPAT;
	rtm->rtm_type = type;
	rtm->rtm_flags = fi->fib_flags;
	rtm->rtm_scope = fi->fib_scope;
	rtm->rtm_protocol = fi->fib_protocol;

	// Zero values are left out, so a message without RTA_DST is the default route. Any failed put
	// jumps to the cancel, which trims the partial message and leaves earlier ones in the buffer
	// intact.
	if (nla_put_u32(skb, RTA_TABLE, tb_id) || (rtm->rtm_dst_len && nla_put_be32(skb, RTA_DST, dst)) ||
	    (fi->fib_priority && nla_put_u32(skb, RTA_PRIORITY, fi->fib_priority)) ||
	    rtnetlink_put_metrics(skb, fi->fib_metrics) < 0 ||
	    (fi->fib_prefsrc && nla_put_be32(skb, RTA_PREFSRC, fi->fib_prefsrc)))
		goto nla_put_failure;
	if (fi->fib_nhs == 1) {
		if ((fi->fib_nh->nh_gw && nla_put_be32(skb, RTA_GATEWAY, fi->fib_nh->nh_gw)) ||
		    (fi->fib_nh->nh_oif && nla_put_u32(skb, RTA_OIF, (u32)fi->fib_nh->nh_oif)))
			goto nla_put_failure;
	}
	return nlmsg_end(skb, nlh);
nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Tells listeners on the IPv4 route group about a change. It allocates with GFP_KERNEL, so the
// caller must be able to sleep.
void rtmsg_fib(int event, __be32 key, fib_alias *fa, int dst_len, u32 tb_id, const nl_info *info,
	       unsigned nlm_flags)
{
	// Changes that do not come from a netlink request, such as those made for interface addresses,
	// have no header and use sequence 0.
	u32 seq = info->nlh ? info->nlh->nlmsg_seq : 0;
	int err = -ENOBUFS;
	skbuff *skb = nlmsg_new(fib_nlmsg_size(fa->fa_info), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = fib_dump_info(skb, info->portid, seq, event, tb_id, fa->fa_type, key, dst_len, fa->fa_tos, fa->fa_info,
			    nlm_flags);
	if (err < 0) {
		/* The size was computed to fit. */
		WARN_ON_AT(err == -EMSGSIZE, "net/ipv4/fib_semantics.c", __LINE__);
		kfree_skb(skb);
		goto errout;
	}
	// Takes over the buffer, so it is not freed here afterwards.
	rtnl_notify(skb, info->nl_net, info->portid, RTNLGRP_IPV4_ROUTE, const_cast<nlmsg_header *>(info->nlh),
		    GFP_KERNEL);
	return;
errout:
	// Listeners get an error on their sockets, so they can tell that a notification was lost and
	// read the routes again.
	rtnl_set_sk_err(info->nl_net, RTNLGRP_IPV4_ROUTE, err);
}

int fib_netlink_net_init(net *net)
{
	netlink_kernel_cfg cfg = {};
	cfg.input = nl_fib_input;
	net->ipv4.fibnl = netlink_kernel_create(net, NETLINK_FIB_LOOKUP, &cfg);
	return net->ipv4.fibnl ? 0 : -EAFNOSUPPORT;
}

void fib_netlink_net_exit(net *net)
{
	netlink_kernel_release(net->ipv4.fibnl);
	net->ipv4.fibnl = nullptr;
}

void fib_netlink_init()
{
	rtnl_register(AF_INET_, RTM_NEWROUTE, inet_rtm_newroute, nullptr, nullptr);
	rtnl_register(AF_INET_, RTM_DELROUTE, inet_rtm_delroute, nullptr, nullptr);
	rtnl_register(AF_INET_, RTM_GETROUTE, nullptr, inet_dump_fib, nullptr);
}
