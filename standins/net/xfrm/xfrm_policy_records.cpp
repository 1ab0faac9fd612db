/* IPsec, until the policy database exists: init_net's record and an IPv4-only selector match. */
#include <net/xfrm.h>
#include <qarno/byteorder.h>
#include <qarno/net.h>

static xfrm_per_net init_net_xfrm;

xfrm_per_net *xfrm_pernet(struct net *net)
{
	if (!init_net_xfrm.state_bydst) {
		init_net_xfrm.sysctl_acq_expires = 30;
		xfrm_state_init(net);
	}
	return &init_net_xfrm;
}

static bool prefix_match(__be32 a, __be32 b, u8 len)
{
	return !len || !((ntohl(a) ^ ntohl(b)) >> (32 - len));
}

bool xfrm_selector_match(const xfrm_flow_selector *sel, const void *fl, unsigned short family)
{
	if (family != AF_INET)
		return false;
	auto *k = static_cast<const ipv4_flow_key *>(fl);
	return prefix_match(k->daddr, sel->daddr.a4, sel->prefixlen_d) &&
	       prefix_match(k->saddr, sel->saddr.a4, sel->prefixlen_s) && (!sel->proto || sel->proto == k->proto);
}
