/*
 * The IPv4 state record of the IPsec framework: how a larval state takes
 * its selector and identity from a flow and a template, and the IPv4
 * input and output hooks of the transforms.
 */
#include <net/ip.h>
#include <net/xfrm.h>
#include <qarno/if_ether.h>
#include <qarno/in.h>

static int xfrm4_init_flags(xfrm_state *x)
{
	if (sysctl_ip_no_pmtu_disc)
		x->props.flags |= XFRM_STATE_NOPMTUDISC;
	return 0;
}

static void __xfrm4_init_tempsel(xfrm_flow_selector *sel, const void *fl)
{
	auto *fl4 = static_cast<const ipv4_flow_key *>(fl);
	sel->daddr.a4 = fl4->daddr;
	sel->saddr.a4 = fl4->saddr;
	/* The port words as selector matching reads them from the flow. */
	sel->dport = xfrm_flowi_dport(fl, AF_INET);
	sel->dport_mask = htons(0xffff);
	sel->sport = xfrm_flowi_sport(fl, AF_INET);
	sel->sport_mask = htons(0xffff);
	sel->family = AF_INET;
	sel->prefixlen_d = 32;
	sel->prefixlen_s = 32;
	sel->proto = fl4->proto;
	sel->ifindex = fl4->oif;
}

static void xfrm4_init_temprop(xfrm_state *x, const xfrm_policy_template *tmpl, const xfrm_address_t *daddr,
			       const xfrm_address_t *saddr)
{
	x->id = tmpl->id;
	if (!x->id.daddr.a4)
		x->id.daddr.a4 = daddr->a4;
	x->props.saddr = tmpl->saddr;
	if (!x->props.saddr.a4)
		x->props.saddr.a4 = saddr->a4;
	x->props.mode = tmpl->mode;
	x->props.reqid = tmpl->reqid;
	x->props.family = AF_INET;
}

xfrm_state_family xfrm4_state_afinfo = {
	.family = AF_INET,
	.proto = IPPROTO_IPIP,
	.eth_proto = htons(ETH_P_IP),
	.owner = nullptr,
	.type_map = {},
	.mode_map = {},
	.init_flags = xfrm4_init_flags,
	.init_tempsel = __xfrm4_init_tempsel,
	.init_temprop = xfrm4_init_temprop,
	.tmpl_sort = nullptr,
	.state_sort = nullptr,
	.output = xfrm4_output,
	.output_finish = xfrm4_output_finish,
	.extract_input = xfrm4_extract_input,
	.extract_output = xfrm4_extract_output,
	.transport_finish = xfrm4_transport_finish,
};

int xfrm4_state_init() { return xfrm_state_register_afinfo(&xfrm4_state_afinfo); }

int xfrm4_extract_header(skbuff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	xfrm_mode_cb *m = &XFRM_SKB_CB(skb)->mode;
	m->ihl = sizeof(iphdr);
	m->id = iph->id;
	m->frag_off = iph->frag_off;
	m->tos = iph->tos;
	m->ttl = iph->ttl;
	m->optlen = (u8)((iph->ihl - 5) * 4);
	m->flow_lbl[0] = m->flow_lbl[1] = m->flow_lbl[2] = 0;
	return 0;
}
