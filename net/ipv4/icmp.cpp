/*
 * ICMP: received messages are checked, counted and dispatched by type
 * (errors to the transport that sent the quoted packet, echo and time
 * stamp requests answered); errors about received or outgoing packets
 * are sent for the rest of the stack, never about errors, broadcasts or
 * later fragments, at most 576 bytes long and rate-limited per
 * destination. Everything leaves through the namespace's control socket.
 */
#include <net/icmp.h>
#include <qarno/in.h>
#include <net/inet_sock.h>
#include <net/inetdevice.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/ping.h>
#include <net/raw.h>
#include <net/route.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/netfilter.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/net.h>
#include <qarno/bug.h>
#include <qarno/jiffies.h>
#include <qarno/string.h>

const icmp_err_code icmp_err_convert[16] = {
	{ 128, 0 }, /* ICMP_NET_UNREACH: ENETUNREACH */
	{ 148, 0 }, /* ICMP_HOST_UNREACH: EHOSTUNREACH */
	{ 99, 1 },  /* ICMP_PROT_UNREACH: ENOPROTOOPT */
	{ 146, 1 }, /* ICMP_PORT_UNREACH: ECONNREFUSED */
	{ 97, 0 },  /* ICMP_FRAG_NEEDED: EMSGSIZE */
	{ 122, 0 }, /* ICMP_SR_FAILED: EOPNOTSUPP */
	{ 128, 1 }, /* ICMP_NET_UNKNOWN */
	{ 147, 1 }, /* ICMP_HOST_UNKNOWN: EHOSTDOWN */
	{ 64, 1 },  /* ICMP_HOST_ISOLATED: ENONET */
	{ 128, 1 }, /* ICMP_NET_ANO */
	{ 148, 1 }, /* ICMP_HOST_ANO */
	{ 128, 0 }, /* ICMP_NET_UNR_TOS */
	{ 148, 0 }, /* ICMP_HOST_UNR_TOS */
	{ 148, 1 }, /* ICMP_PKT_FILTERED */
	{ 148, 1 }, /* ICMP_PREC_VIOLATION */
	{ 148, 1 }, /* ICMP_PREC_CUTOFF */
};

/* Reply options: the record, then room for every option byte. */
struct reply_options {
	alignas(ip_options_rec) u8 bytes[sizeof(ip_options_rec) + MAX_IPOPTLEN];
	ip_options_rec *rec() { return reinterpret_cast<ip_options_rec *>(bytes); }
	const ip_options_rec *rec() const { return reinterpret_cast<const ip_options_rec *>(bytes); }
};
static_assert(__builtin_offsetof(ip_options_rec, data) == __builtin_offsetof(ip_options_rec, opt) + sizeof(ip_options));

/* A message under construction. */
struct icmp_out_msg {
	struct {
		icmphdr icmph;
		__be32 times[3];
	} data;
	skbuff *skb;    /* quoted (errors) or answered (replies) */
	int offset;     /* of the quoted bytes in skb, from its data */
	int data_len;
	int head_len;   /* 8, or 20 for a time-stamp reply */
	reply_options replyopts;
};
static_assert(sizeof(icmphdr) + 12 == 20);

struct icmp_control {
	void (*handler)(skbuff *skb);
	bool error; /* the type is an error message */
};
namespace {
extern const icmp_control icmp_pointers[NR_ICMP_TYPES + 1];
}

static sock *icmp_sk_of(net *ns) { return ns->ipv4.icmp_sk[0]; }

bool icmp_is_err(int type) { return type >= 0 && type <= NR_ICMP_TYPES && icmp_pointers[type].error; }

void icmp_out_count(net *ns, unsigned char type)
{
	ICMPMSG_INC_STATS(ns, true, type);
	ICMP_INC_STATS(ns, icmp_mib::OutMsgs);
}

/* The control socket, with bottom halves disabled; null when the namespace has none. */
static sock *icmp_xmit_lock(net *ns)
{
	local_bh_disable();
	sock *sk = ns->ipv4.icmp_sk ? ns->ipv4.icmp_sk[0] : nullptr;
	if (!sk)
		local_bh_enable();
	return sk;
}

static void icmp_xmit_unlock() { local_bh_enable(); }

/* Whether a message of type and code may go to fl4's destination now. */
static bool icmpv4_xrlim_allow(net *ns, rtable *rt, const ipv4_flow_key *fl4, int type, int code)
{
	if (type > NR_ICMP_TYPES)
		return true;
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		return true;
	if (rt->dst.dev && (rt->dst.dev->flags & IFF_LOOPBACK))
		return true;
	if (!((1 << type) & ns->ipv4.sysctl_icmp_ratemask))
		return true;
	inet_peer *peer = inet_getpeer_v4(ns->ipv4.peers, fl4->daddr, 1);
	bool allow = inet_peer_xrlim_allow(peer, ns->ipv4.sysctl_icmp_ratelimit);
	if (peer)
		inet_putpeer(peer);
	return allow;
}

static int icmp_glue_bits(void *from, char *to, int offset, int len, int odd, skbuff *skb)
{
	auto *m = static_cast<icmp_out_msg *>(from);
	u32 csum = skb_copy_and_csum_bits(m->skb, m->offset + offset, reinterpret_cast<u8 *>(to), len, 0);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	if (icmp_pointers[m->data.icmph.type].error)
		nf_ct_attach(skb, m->skb);
	return 0;
}

static void icmp_push_reply(icmp_out_msg *m, ipv4_flow_key *fl4, ip_tx_params *ipc, rtable **rt)
{
	sock *sk = icmp_sk_of(dev_net((*rt)->dst.dev));
	if (ip_append_data(sk, fl4, icmp_glue_bits, m, m->data_len + m->head_len, m->head_len, ipc, rt,
			   MSG_DONTWAIT) < 0) {
		ICMP_INC_STATS(sock_net(sk), icmp_mib::OutErrors);
		ip_flush_pending_frames(sk);
		return;
	}
	skbuff *skb = skb_peek(&sk->write_queue);
	if (!skb)
		return;
	u32 csum = 0;
	skbuff *skb1;
	skb_queue_walk(&sk->write_queue, skb1)
		csum = csum_add(csum, skb1->csum);
	icmphdr *icmph = icmp_hdr(skb);
	csum = csum_partial_copy_nocheck(&m->data, icmph, m->head_len, csum);
	icmph->checksum = csum_fold(csum);
	skb->ip_summed = CHECKSUM_NONE;
	ip_push_pending_frames(sk, fl4);
}

/* Echo and time-stamp replies. */
static void icmp_reply(icmp_out_msg *m, skbuff *skb)
{
	rtable *rt = skb_rtable(skb);
	net *ns = dev_net(rt->dst.dev);
	if (ip_options_echo(&m->replyopts.rec()->opt, skb))
		return;
	/* The request's sum is no part of the reply's. */
	m->data.icmph.checksum = 0;
	sock *sk = icmp_xmit_lock(ns);
	if (!sk)
		return;
	inet_sk(sk)->tos = ip_hdr(skb)->tos;
	__be32 daddr = ip_hdr(skb)->saddr;
	__be32 saddr = fib_compute_spec_dst(skb);
	ip_tx_params ipc = {};
	ipc.addr = daddr;
	if (m->replyopts.rec()->opt.optlen) {
		ipc.opt = m->replyopts.rec();
		if (m->replyopts.rec()->opt.srr)
			daddr = m->replyopts.rec()->opt.faddr;
	}
	ipv4_flow_key fl4;
	flowi4_init_output(&fl4, 0, skb->mark, (u8)(ip_hdr(skb)->tos & 0x1E), RT_SCOPE_UNIVERSE, IPPROTO_ICMP, 0,
			   daddr, saddr, 0, 0);
	fl4.uli.icmpt.type = m->data.icmph.type;
	fl4.uli.icmpt.code = m->data.icmph.code;
	rt = ip_route_output_key(ns, &fl4);
	if (!IS_ERR(rt)) {
		if (icmpv4_xrlim_allow(ns, rt, &fl4, m->data.icmph.type, m->data.icmph.code))
			icmp_push_reply(m, &fl4, &ipc, &rt);
		ip_rt_put(rt);
	}
	icmp_xmit_unlock();
}

/* The route of an error: to the first hop of an echoed source route, else to the offender's source. */
static rtable *icmp_route_lookup(net *ns, ipv4_flow_key *fl4, skbuff *skb_in, const iphdr *iph, __be32 saddr,
				 u8 tos, int type, int code, const icmp_out_msg *m)
{
	__be32 daddr = m->replyopts.rec()->opt.srr ? m->replyopts.rec()->opt.faddr : iph->saddr;
	flowi4_init_output(fl4, 0, skb_in->mark, (u8)(tos & 0x1E), RT_SCOPE_UNIVERSE, IPPROTO_ICMP, 0, daddr,
			   saddr, 0, 0);
	fl4->uli.icmpt.type = (u8)type;
	fl4->uli.icmpt.code = (u8)code;
	rtable *rt = __ip_route_output_key(ns, fl4);
	if (IS_ERR(rt))
		return rt;
	rtable *first = rt;
	dst_cache_entry *d = xfrm_lookup(ns, &rt->dst, fl4, nullptr, 0);
	if (!IS_ERR(d)) {
		rt = dst_rtable(d);
		if (rt != first)
			return rt; /* IPsec took the error's own flow */
	} else if (PTR_ERR(d) == -EPERM) {
		rt = nullptr;
	} else {
		return dst_rtable(d);
	}

	/* The offender's flow reversed: the policies of the traffic this error is about. */
	ipv4_flow_key fl4_dec;
	long err = __xfrm_decode_session(skb_in, &fl4_dec, AF_INET, 1);
	rtable *rt2 = nullptr;
	if (!err) {
		if (inet_addr_type(ns, fl4_dec.saddr) == RTN_LOCAL) {
			rt2 = __ip_route_output_key(ns, &fl4_dec);
		} else {
			ipv4_flow_key fl4_2 = {};
			fl4_2.daddr = fl4_dec.saddr;
			rt2 = ip_route_output_key(ns, &fl4_2);
			if (!IS_ERR(rt2)) {
				/* Routed as the reverse flow would arrive; the offender keeps its own route. */
				unsigned long orefdst = skb_in->dst_ref;
				skb_in->dst_ref = 0;
				int rerr = ip_route_input_noref(skb_in, fl4_dec.daddr, fl4_dec.saddr, (u8)(tos & 0x1E),
								rt2->dst.dev);
				ip_rt_put(rt2);
				rt2 = rerr ? (rtable *)ERR_PTR(rerr) : dst_rtable(dst_clone(skb_dst(skb_in)));
				skb_dst_drop(skb_in);
				skb_in->dst_ref = orefdst;
			}
		}
		if (IS_ERR(rt2))
			err = PTR_ERR(rt2);
	}
	if (!err) {
		d = xfrm_lookup(ns, &rt2->dst, &fl4_dec, nullptr, XFRM_LOOKUP_ICMP);
		if (!IS_ERR(d)) {
			if (rt)
				ip_rt_put(rt);
			*fl4 = fl4_dec;
			return dst_rtable(d);
		}
		if (PTR_ERR(d) == -EPERM) {
			if (rt)
				ip_rt_put(rt);
			return dst_rtable(d);
		}
		err = PTR_ERR(d);
	}
	return rt ? rt : (rtable *)ERR_PTR(err);
}

void icmp_send(skbuff *skb_in, int type, int code, __be32 info)
{
	rtable *rt = skb_rtable(skb_in);
	if (!rt)
		return;
	net *ns = dev_net(rt->dst.dev);
	const iphdr *iph = ip_hdr(skb_in);
	if (skb_in->network_header < skb_in->head || skb_in->network_header + sizeof(iphdr) > skb_in->tail)
		return;
	if (skb_in->pkt_type != PACKET_HOST)
		return;
	if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST))
		return;
	if (iph->frag_off & htons(IP_OFFSET))
		return;
	if (icmp_is_err(type) && iph->protocol == IPPROTO_ICMP) {
		/* Never an error about an error, nor about a type this stack does not know. */
		u8 inner_type;
		int at = (int)(skb_in->network_header - skb_in->data) + iph->ihl * 4;
		const u8 *itp = static_cast<const u8 *>(skb_header_pointer(skb_in, at, 1, &inner_type));
		if (!itp || *itp > NR_ICMP_TYPES || icmp_pointers[*itp].error)
			return;
	}

	sock *sk = icmp_xmit_lock(ns);
	if (!sk)
		return;

	__be32 saddr = iph->daddr;
	if (!(rt->rt_flags & RTCF_LOCAL)) {
		net_device *dev = nullptr;
		rcu_read_lock();
		if (rt_is_input_route(rt) && ns->ipv4.sysctl_icmp_errors_use_inbound_ifaddr)
			dev = dev_get_by_index_rcu(ns, rt->rt_iif);
		if (!dev && rt_is_input_route(rt) && ns->ipv4.sysctl_icmp_errors_use_inbound_ifaddr)
			dev = skb_in->dev;
		saddr = dev ? inet_select_addr(dev, 0, RT_SCOPE_LINK) : 0;
		rcu_read_unlock();
	}
	u8 tos = icmp_is_err(type) ? (u8)((iph->tos & 0x1E) | 0xC0) : iph->tos;

	static icmp_out_msg m; /* the control socket's, under its lock */
	if (ip_options_echo(&m.replyopts.rec()->opt, skb_in))
		goto out_unlock;
	m.data.icmph = {};
	m.data.icmph.type = (u8)type;
	m.data.icmph.code = (u8)code;
	m.data.icmph.un.gateway = info;
	m.skb = skb_in;
	m.offset = (int)(skb_in->network_header - skb_in->data);
	inet_sk(sk)->tos = tos;
	{
		ip_tx_params ipc = {};
		ipc.addr = iph->saddr;
		if (m.replyopts.rec()->opt.optlen)
			ipc.opt = m.replyopts.rec();
		ipv4_flow_key fl4;
		rt = icmp_route_lookup(ns, &fl4, skb_in, iph, saddr, tos, type, code, &m);
		if (IS_ERR(rt))
			goto out_unlock;
		if (icmpv4_xrlim_allow(ns, rt, &fl4, type, code)) {
			/* The error with what it quotes fits in 576 bytes. */
			int room = (int)dst_mtu(&rt->dst);
			if (room > 576)
				room = 576;
			room -= (int)sizeof(iphdr) + m.replyopts.rec()->opt.optlen;
			room -= (int)sizeof(icmphdr);
			m.data_len = (int)skb_in->len - m.offset;
			if (m.data_len > room)
				m.data_len = room;
			m.head_len = sizeof(icmphdr);
			icmp_push_reply(&m, &fl4, &ipc, &rt);
		}
		ip_rt_put(rt);
	}
out_unlock:
	icmp_xmit_unlock();
}

/* Hands an error about a packet this host sent to the raw sockets and the transport of its protocol. */
static void icmp_socket_deliver(skbuff *skb, u32 info)
{
	const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
	int protocol = iph->protocol;
	/* The quoted header and 8 bytes of its transport header must be linear. */
	if (!pskb_may_pull(skb, iph->ihl * 4u + 8))
		return;
	raw_icmp_error(skb, protocol, info);
	rcu_read_lock();
	const net_protocol *ipprot = rcu_dereference(inet_protos[protocol]);
	if (ipprot && ipprot->err_handler)
		ipprot->err_handler(skb, info);
	rcu_read_unlock();
}

/* Destination unreachable, source quench, time exceeded, parameter problem. */
static void icmp_unreach(skbuff *skb)
{
	net *ns = dev_net(skb_dst(skb)->dev);
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		goto out_err;
	{
		const icmphdr *icmph = icmp_hdr(skb);
		const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
		if (iph->ihl < 5)
			goto out_err;
		u32 info = 0;
		if (icmph->type == ICMP_DEST_UNREACH) {
			switch (icmph->code & 15) {
			case ICMP_NET_UNREACH:
			case ICMP_HOST_UNREACH:
			case ICMP_PROT_UNREACH:
			case ICMP_PORT_UNREACH:
				break;
			case ICMP_FRAG_NEEDED:
				if (sysctl_ip_no_pmtu_disc) {
					if (net_msg_warn && net_ratelimit())
						pr_info("icmp: %pI4: fragmentation needed and DF set\n", &iph->daddr);
				} else {
					info = ntohs(icmph->un.frag.mtu);
					if (!info)
						return;
				}
				break;
			case ICMP_SR_FAILED:
				if (net_msg_warn && net_ratelimit())
					pr_info("icmp: %pI4: Source Route Failed\n", &iph->daddr);
				break;
			default:
				break;
			}
			if (icmph->code > NR_ICMP_UNREACH)
				return;
		} else if (icmph->type == ICMP_PARAMETERPROB) {
			info = icmph->un.pointer;
		}
		if (!ns->ipv4.sysctl_icmp_ignore_bogus_error_responses &&
		    inet_addr_type(ns, iph->daddr) == RTN_BROADCAST) {
			if (net_ratelimit())
				pr_warn("icmp: %pI4 sent an invalid ICMP type %u, code %u error to a broadcast: %pI4 on %s\n",
					&ip_hdr(skb)->saddr, icmph->type, icmph->code, &iph->daddr,
					skb->dev ? skb->dev->name : "");
			return;
		}
		icmp_socket_deliver(skb, info);
		return;
	}
out_err:
	ICMP_INC_STATS(ns, icmp_mib::InErrors);
}

static void icmp_redirect(skbuff *skb)
{
	if (skb->len < sizeof(iphdr) || !pskb_may_pull(skb, sizeof(iphdr))) {
		ICMP_INC_STATS(dev_net(skb->dev), icmp_mib::InErrors);
		return;
	}
	icmp_socket_deliver(skb, icmp_hdr(skb)->un.gateway);
}

static void icmp_echo(skbuff *skb)
{
	net *ns = dev_net(skb_dst(skb)->dev);
	if (ns->ipv4.sysctl_icmp_echo_ignore_all)
		return;
	static icmp_out_msg m;
	m.data.icmph = *icmp_hdr(skb);
	m.data.icmph.type = ICMP_ECHOREPLY;
	m.skb = skb;
	m.offset = 0;
	m.data_len = (int)skb->len;
	m.head_len = sizeof(icmphdr);
	icmp_reply(&m, skb);
}

static void icmp_timestamp(skbuff *skb)
{
	if (skb->len < 4) {
		ICMP_INC_STATS(dev_net(skb_dst(skb)->dev), icmp_mib::InErrors);
		return;
	}
	static icmp_out_msg m;
	m.data.times[1] = inet_current_timestamp();
	m.data.times[2] = m.data.times[1];
	if (skb_copy_bits(skb, 0, &m.data.times[0], 4))
		BUG();
	m.data.icmph = *icmp_hdr(skb);
	m.data.icmph.type = ICMP_TIMESTAMPREPLY;
	m.data.icmph.code = 0;
	m.skb = skb;
	m.offset = 0;
	m.data_len = 0;
	m.head_len = sizeof(icmphdr) + 12;
	icmp_reply(&m, skb);
}

static void icmp_discard(skbuff *) {}

namespace {
const icmp_control icmp_pointers[NR_ICMP_TYPES + 1] = {
	{ ping_rcv, false },	   /* 0 echo reply */
	{ icmp_discard, true },	   /* 1 */
	{ icmp_discard, true },	   /* 2 */
	{ icmp_unreach, true },	   /* 3 destination unreachable */
	{ icmp_unreach, true },	   /* 4 source quench */
	{ icmp_redirect, true },   /* 5 redirect */
	{ icmp_discard, true },	   /* 6 */
	{ icmp_discard, true },	   /* 7 */
	{ icmp_echo, false },	   /* 8 echo request */
	{ icmp_discard, true },	   /* 9 router advertisement */
	{ icmp_discard, true },	   /* 10 router solicitation */
	{ icmp_unreach, true },	   /* 11 time exceeded */
	{ icmp_unreach, true },	   /* 12 parameter problem */
	{ icmp_timestamp, false }, /* 13 time-stamp request */
	{ icmp_discard, false },   /* 14 time-stamp reply */
	{ icmp_discard, false },   /* 15 information request */
	{ icmp_discard, false },   /* 16 information reply */
	{ icmp_discard, false },   /* 17 address mask request */
	{ icmp_discard, false },   /* 18 address mask reply */
};
} // namespace

int icmp_rcv(skbuff *skb)
{
	rtable *rt = skb_rtable(skb);
	net *ns = dev_net(rt->dst.dev);

	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
		/* An error about a packet of ours, through a state that lets ICMP in: its reply's policy decides. */
		sec_path *sp = skb->secpath;
		if (!sp || !sp->len || !(sp->xvec[sp->len - 1]->props.flags & XFRM_STATE_ICMP))
			goto drop;
		if (!pskb_may_pull(skb, sizeof(icmphdr) + sizeof(iphdr)))
			goto drop;
		int nh = skb_network_offset(skb);
		skb_set_network_header(skb, sizeof(icmphdr));
		if (!xfrm4_policy_check_reverse(nullptr, XFRM_POLICY_IN, skb))
			goto drop;
		skb_set_network_header(skb, nh);
	}
	ICMP_INC_STATS(ns, icmp_mib::InMsgs);

	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (!csum_fold(skb->csum))
			break;
		[[fallthrough]];
	case CHECKSUM_NONE:
		skb->csum = 0;
		if (csum_fold(skb_checksum(skb, 0, (int)skb->len, 0)))
			goto csum_error;
	}
	if (!pskb_may_pull(skb, sizeof(icmphdr)))
		goto error;
	skb_pull(skb, sizeof(icmphdr));
	{
		const icmphdr *icmph = icmp_hdr(skb);
		ICMPMSG_INC_STATS(ns, false, icmph->type);
		if (icmph->type > NR_ICMP_TYPES)
			goto error;
		if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST)) {
			/* Requests to broadcast and multicast addresses may be ignored (RFC 1122 3.2.2.6, 3.2.2.8). */
			if ((icmph->type == ICMP_ECHO || icmph->type == ICMP_TIMESTAMP) &&
			    ns->ipv4.sysctl_icmp_echo_ignore_broadcasts)
				goto error;
			if (icmph->type != ICMP_ECHO && icmph->type != ICMP_TIMESTAMP && icmph->type != ICMP_ADDRESS &&
			    icmph->type != ICMP_ADDRESSREPLY)
				goto error;
		}
		icmp_pointers[icmph->type].handler(skb);
	}
drop:
	kfree_skb(skb);
	return 0;
csum_error:
error:
	ICMP_INC_STATS(ns, icmp_mib::InErrors);
	goto drop;
}

void icmp_err(skbuff *skb, u32 info)
{
	const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
	int offset = iph->ihl * 4;
	const icmphdr *icmph = reinterpret_cast<const icmphdr *>(skb->data + offset);
	int type = icmp_hdr(skb)->type;
	int code = icmp_hdr(skb)->code;
	net *ns = dev_net(skb->dev);
	/* An error about an echo request of a ping socket: its socket's. */
	if (icmph->type != ICMP_ECHOREPLY) {
		ping_err(skb, info);
		return;
	}
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		ipv4_update_pmtu(skb, ns, info, 0, 0, IPPROTO_ICMP, 0);
	else if (type == ICMP_REDIRECT)
		ipv4_redirect(skb, ns, 0, 0, IPPROTO_ICMP, 0);
}

static int icmp_sk_init(net *ns)
{
	ns->ipv4.icmp_sk = static_cast<sock **>(kmalloc(sizeof(sock *), GFP_KERNEL | __GFP_ZERO));
	if (!ns->ipv4.icmp_sk)
		return -ENOMEM;
	sock *sk;
	int err = inet_ctl_sock_create(&sk, PF_INET, SOCK_RAW, IPPROTO_ICMP, ns);
	if (err < 0) {
		kfree(ns->ipv4.icmp_sk);
		ns->ipv4.icmp_sk = nullptr;
		return err;
	}
	ns->ipv4.icmp_sk[0] = sk;
	/* Room for a good number of errors (with their quoted bytes) at once. */
	sk->sndbuf = 2 * 65536 + 2 * 320; /* 131840 */
	inet_sk(sk)->pmtudisc = IP_PMTUDISC_DONT;
	sock_set_flag(sk, SKF_USE_WRITE_QUEUE);

	ns->ipv4.sysctl_icmp_echo_ignore_all = 0;
	ns->ipv4.sysctl_icmp_echo_ignore_broadcasts = 1;
	ns->ipv4.sysctl_icmp_ignore_bogus_error_responses = 1;
	ns->ipv4.sysctl_icmp_ratelimit = 1 * HZ;
	ns->ipv4.sysctl_icmp_ratemask = 0x1818;
	ns->ipv4.sysctl_icmp_errors_use_inbound_ifaddr = 0;
	return 0;
}

static void icmp_sk_exit(net *ns)
{
	if (!ns->ipv4.icmp_sk)
		return;
	sk_release_kernel(ns->ipv4.icmp_sk[0]);
	kfree(ns->ipv4.icmp_sk);
	ns->ipv4.icmp_sk = nullptr;
}

static pernet_operations icmp_sk_ops = {
	.list = {},
	.init = icmp_sk_init,
	.exit = icmp_sk_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

int icmp_init() { return register_pernet_subsys(&icmp_sk_ops); }
