/*
 * The input policy check: whether the transforms a received packet went
 * through (its security path) are what the inbound or forward policy of
 * its flow asks for; the forwarding route through the outbound bundle;
 * and selector matching, which the databases share.
 */
#include <net/dst.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/netfilter.h>
#include <qarno/string.h>
#include <qarno/time.h>

namespace {

constexpr u8 PROTO_DCCP = 33, PROTO_GRE = 47, PROTO_ICMPV6 = 58, PROTO_SCTP = 132, PROTO_MH = 135;

/* Either family's flow key, as the decoders fill it. */
union xfrm_flow_key {
	ipv4_flow_key v4;
	ipv6_flow_key v6;
};

/* The first plen bits of two IPv4 addresses agree. */
bool addr4_match(__be32 a1, __be32 a2, u8 plen)
{
	if (plen == 0)
		return true;
	if (plen > 32)
		plen = 32;
	return !((a1 ^ a2) & htonl(~0u << (32 - plen)));
}

bool addr6_match(const u8 *a1, const u8 *a2, u8 plen)
{
	if (plen > 128)
		plen = 128;
	unsigned pdw = plen >> 5, pbi = plen & 0x1f;
	if (pdw && memcmp(a1, a2, pdw << 2))
		return false;
	if (pbi) {
		u32 w1, w2;
		memcpy(&w1, a1 + 4 * pdw, 4);
		memcpy(&w2, a2 + 4 * pdw, 4);
		if ((w1 ^ w2) & htonl(~0u << (32 - pbi)))
			return false;
	}
	return true;
}

/* The 4-byte transport word of a key and the key's protocol. */
struct flow_uli {
	u8 b[4];
	u8 proto;
};

flow_uli uli_of(const void *fl, unsigned short family)
{
	flow_uli u;
	if (family == AF_INET) {
		auto k = static_cast<const ipv4_flow_key *>(fl);
		memcpy(u.b, &k->uli, 4);
		u.proto = k->proto;
	} else {
		auto k = static_cast<const ipv6_flow_key *>(fl);
		memcpy(u.b, &k->uli, 4);
		u.proto = k->proto;
	}
	return u;
}

u32 gre_key(const flow_uli &u)
{
	__be32 k;
	memcpy(&k, u.b, 4);
	return ntohl(k);
}

__be16 flow_dport(const flow_uli &u)
{
	switch (u.proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case IPPROTO_UDPLITE:
	case PROTO_SCTP: {
		__be16 p;
		memcpy(&p, u.b + 2, 2);
		return p;
	}
	case IPPROTO_ICMP:
	case PROTO_ICMPV6:
		return htons(u.b[1]); /* the code */
	case PROTO_GRE:
		return htons((u16)(gre_key(u) & 0xffff));
	}
	return 0;
}

__be16 flow_sport(const flow_uli &u)
{
	switch (u.proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case IPPROTO_UDPLITE:
	case PROTO_SCTP: {
		__be16 p;
		memcpy(&p, u.b, 2);
		return p;
	}
	case IPPROTO_ICMP:
	case PROTO_ICMPV6:
		return htons(u.b[0]); /* the type */
	case PROTO_MH:
		return htons(u.b[0]);
	case PROTO_GRE:
		return htons((u16)(gre_key(u) >> 16));
	}
	return 0;
}

/* The empty path of a packet that went through no transform. */
sec_path no_transforms;

bool xfrm_state_is_kern(xfrm_state *x) { return __atomic_load_n(&x->tunnel_users, __ATOMIC_RELAXED) != 0; }

/* Non-zero when the template names a source and x's differs from it under family. */
bool xfrm_state_addr_cmp(const xfrm_policy_template *tmpl, const xfrm_state *x, unsigned short family)
{
	static const xfrm_address_t unset = {};
	if (!memcmp(&tmpl->saddr, &unset, sizeof(unset)))
		return false;
	unsigned len = family == AF_INET ? 4 : 16;
	return memcmp(&tmpl->saddr, &x->props.saddr, len) != 0;
}

bool xfrm_proto_is_ipsec(u8 proto)
{
	return proto == XFRM_PROTO_ESP || proto == XFRM_PROTO_AH || proto == XFRM_PROTO_COMP ||
	       proto == XFRM_PROTO_ANY_IPSEC;
}

bool xfrm_state_ok(const xfrm_policy_template *tmpl, xfrm_state *x, unsigned short family)
{
	if (xfrm_state_is_kern(x))
		return tmpl->optional && !xfrm_state_addr_cmp(tmpl, x, tmpl->encap_family);
	bool algo_ok = tmpl->aalgos_all || (x->props.aalgo < 32 && ((tmpl->aalgos >> x->props.aalgo) & 1)) ||
		       !xfrm_proto_is_ipsec(tmpl->id.proto);
	return x->id.proto == tmpl->id.proto && (!tmpl->id.spi || x->id.spi == tmpl->id.spi) &&
	       (!tmpl->reqid || x->props.reqid == tmpl->reqid) && x->props.mode == tmpl->mode && algo_ok &&
	       !(x->props.mode != XFRM_MODE_TRANSPORT && xfrm_state_addr_cmp(tmpl, x, family));
}

/*
 * Matches one template from entry start on: the next start, start itself
 * when an optional template is unmet, -1 when a required one is, or
 * -2 - j when the walk stopped at the tunnel entry j.
 */
int xfrm_policy_ok(const xfrm_policy_template *tmpl, const sec_path *sp, int start, unsigned short family)
{
	int idx = start;
	if (tmpl->optional) {
		if (tmpl->mode == XFRM_MODE_TRANSPORT)
			return start;
	} else
		start = -1;
	for (; idx < sp->len; idx++) {
		if (xfrm_state_ok(tmpl, sp->xvec[idx], family))
			return ++idx;
		if (sp->xvec[idx]->props.mode != XFRM_MODE_TRANSPORT) {
			if (start == -1)
				start = -2 - idx;
			break;
		}
	}
	return start;
}

/* The first entry from k on that is not a transport transform, or -1. */
int secpath_first_nontransport(const sec_path *sp, int k)
{
	for (int i = k; i < sp->len; i++)
		if (sp->xvec[i]->props.mode != XFRM_MODE_TRANSPORT)
			return i;
	return -1;
}

void xfrm_secpath_reject(int idx, skbuff *skb, const void *fl)
{
	sec_path *sp = skb->secpath;
	if (!sp || idx < 0 || idx >= sp->len)
		return;
	xfrm_state *x = sp->xvec[idx];
	if (x->type && x->type->reject)
		x->type->reject(x, skb, fl);
}

} // namespace

__be16 xfrm_flowi_sport(const void *fl, unsigned short family) { return flow_sport(uli_of(fl, family)); }
__be16 xfrm_flowi_dport(const void *fl, unsigned short family) { return flow_dport(uli_of(fl, family)); }

bool xfrm_selector_match(const xfrm_flow_selector *sel, const void *fl, unsigned short family)
{
	if (family != AF_INET && family != AF_INET6)
		return false;
	flow_uli u = uli_of(fl, family);
	if (family == AF_INET) {
		auto k = static_cast<const ipv4_flow_key *>(fl);
		if (!addr4_match(k->daddr, sel->daddr.a4, sel->prefixlen_d) ||
		    !addr4_match(k->saddr, sel->saddr.a4, sel->prefixlen_s))
			return false;
	} else {
		auto k = static_cast<const ipv6_flow_key *>(fl);
		if (!addr6_match(k->daddr, sel->daddr.b, sel->prefixlen_d) ||
		    !addr6_match(k->saddr, sel->saddr.b, sel->prefixlen_s))
			return false;
	}
	int oif = static_cast<const ipv4_flow_key *>(fl)->oif;
	return !((flow_dport(u) ^ sel->dport) & sel->dport_mask) && !((flow_sport(u) ^ sel->sport) & sel->sport_mask) &&
	       (!sel->proto || sel->proto == u.proto) && (!sel->ifindex || sel->ifindex == oif);
}

int __xfrm_decode_session(skbuff *skb, void *fl, unsigned family, int reverse)
{
	xfrm_policy_family *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	afinfo->decode_session(skb, fl, reverse);
	xfrm_policy_put_afinfo(afinfo);
	return 0;
}

int __xfrm_policy_check(sock *sk, int dir, skbuff *skb, unsigned short family)
{
	net *net = dev_net(skb->dev);
	int reverse = dir & ~XFRM_POLICY_MASK;
	dir &= XFRM_POLICY_MASK;

	xfrm_flow_key fl;
	if (__xfrm_decode_session(skb, &fl, family, reverse) < 0)
		return 0;
	/* Address translation corrects the flow of a packet whose headers it rewrote. */
	nf_nat_decode_session(skb, &fl);

	sec_path *sp = skb->secpath ? skb->secpath : &no_transforms;
	for (int i = sp->len - 1; i >= 0; i--)
		if (!xfrm_selector_match(&sp->xvec[i]->sel, &fl, family))
			return 0;

	xfrm_policy *pol = nullptr;
	if (sk) {
		xfrm_policy *own = dir == XFRM_POLICY_IN ? sk->policy_in : dir == XFRM_POLICY_OUT ? sk->policy_out : nullptr;
		if (own)
			pol = xfrm_sk_policy_lookup(sk, dir, &fl);
	}
	if (!pol) {
		flow_cache_object *flo = flow_cache_lookup(net, &fl, family, (u8)dir, xfrm_policy_lookup, nullptr);
		if (IS_ERR(flo))
			return 0;
		if (flo)
			pol = container_of(flo, xfrm_policy, flo);
	}

	if (!pol) {
		int xerr_idx = secpath_first_nontransport(sp, 0);
		if (xerr_idx >= 0) {
			xfrm_secpath_reject(xerr_idx, skb, &fl);
			return 0;
		}
		return 1;
	}

	pol->curlft.use_time = get_seconds();
	int res = 0;
	if (pol->action == XFRM_POLICY_ALLOW && pol->xfrm_nr < XFRM_MAX_DEPTH) {
		int k = 0, xerr_idx = -1;
		bool ok = true;
		/* The outermost transform is the last template's and the first entry's. */
		for (int i = pol->xfrm_nr - 1; i >= 0; i--) {
			k = xfrm_policy_ok(&pol->xfrm_vec[i], sp, k, family);
			if (k < 0) {
				if (k < -1)
					xerr_idx = -(2 + k);
				ok = false;
				break;
			}
		}
		if (ok)
			xerr_idx = secpath_first_nontransport(sp, k);
		if (ok && xerr_idx < 0)
			res = 1;
		else
			xfrm_secpath_reject(xerr_idx, skb, &fl);
	}
	xfrm_pol_put(pol);
	return res;
}

int __xfrm_route_forward(skbuff *skb, unsigned short family)
{
	net *net = dev_net(skb->dev);
	xfrm_flow_key fl;
	if (__xfrm_decode_session(skb, &fl, family, 0) < 0)
		return 0;
	skb_dst_keep(skb);
	dst_cache_entry *dst = xfrm_lookup(net, skb_dst(skb), &fl, nullptr, 0);
	if (IS_ERR(dst)) {
		skb_dst_set(skb, nullptr);
		return 0;
	}
	skb_dst_set(skb, dst);
	return 1;
}
