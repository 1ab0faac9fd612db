/*
 * The input policy check: received packets with the transforms they went
 * through against the inbound policy's templates, a table of cases; the
 * reversed flow of ICMP errors.
 */
#include <net/net_namespace.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <net/ip.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/netfilter.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/net/test_nic.h"
#include "tests/net/xfrm/xfrm_fixture.h"

namespace {

int rejects;
xfrm_state *rejected;
int count_reject(xfrm_state *x, skbuff *, const void *)
{
	rejects++;
	rejected = x;
	return 0;
}
xfrm_transform_type rejecting_type = {.description = "check-test", .reject = count_reject};

constexpr u32 TUN_SRC = 0x0a090001; /* 10.9.0.1, host order */

/* A state as the input path would leave it in a packet's security path. */
xfrm_state *state(u8 proto, u8 mode, u32 reqid, bool kernel_owned = false)
{
	xfrm_state *x = xfrm_state_alloc(&init_net);
	x->id.proto = proto;
	x->props.mode = mode;
	x->props.reqid = reqid;
	x->props.family = AF_INET;
	x->props.saddr.a4 = htonl(TUN_SRC);
	x->props.aalgo = 2;
	x->tunnel_users = kernel_owned;
	x->type = &rejecting_type;
	return x; /* kept for the suite: the paths below never own them */
}

xfrm_policy_template tmpl(u8 proto, u8 mode, u32 reqid, bool optional = false)
{
	xfrm_policy_template t = {};
	t.id.proto = proto;
	t.mode = mode;
	t.reqid = reqid;
	t.optional = optional;
	t.aalgos_all = 1;
	t.encap_family = AF_INET;
	return t;
}

/* An inbound policy for every IPv4 flow, with its templates. */
void install(u8 action, const xfrm_policy_template *ts = nullptr, int n = 0)
{
	xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->action = action;
	for (int i = 0; i < n; i++)
		p->xfrm_vec[p->xfrm_nr++] = ts[i];
	xfrm_policy_insert(XFRM_POLICY_IN, p, 0);
	xfrm_pol_put(p);
}

/* A UDP packet from 10.9.0.2 port 4000 to 10.0.0.1 port 53, as received on lo. */
skbuff *udp_packet(const char *saddr = "10.9.0.2", const char *daddr = "10.0.0.1", u8 proto = 17)
{
	skbuff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 32);
	skb_reset_network_header(skb);
	u8 *p = static_cast<u8 *>(skb_put(skb, 28));
	memset(p, 0, 28);
	iphdr *iph = reinterpret_cast<iphdr *>(p);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(28);
	iph->ttl = 64;
	iph->protocol = proto;
	iph->saddr = in_aton(saddr);
	iph->daddr = in_aton(daddr);
	p[20] = 4000 >> 8, p[21] = 4000 & 0xff, p[22] = 0, p[23] = 53;
	skb->dev = init_net.loopback_dev;
	skb_set_transport_header(skb, 20);
	return skb;
}

int check(skbuff *skb, sec_path *sp, int dir = XFRM_POLICY_IN)
{
	skb->secpath = sp;
	int r = __xfrm_policy_check(nullptr, dir, skb, AF_INET);
	skb->secpath = nullptr;
	return r;
}

} // namespace

KTEST(xfrm_policy_check, templates_against_the_transforms_a_packet_went_through)
{
	testnic::irqs_on on;
	constexpr u8 ESP = XFRM_PROTO_ESP, COMP = XFRM_PROTO_COMP, TUN = XFRM_MODE_TUNNEL, TRA = XFRM_MODE_TRANSPORT;
	xfrm_state *esp_tun = state(ESP, TUN, 7), *esp_tun_other = state(ESP, TUN, 8);
	xfrm_state *comp_tra = state(COMP, TRA, 7), *esp_tra = state(ESP, TRA, 7);
	xfrm_state *kern_tun = state(ESP, TUN, 7, true);
	xfrm_state *esp_tun_alg40 = state(ESP, TUN, 7);
	esp_tun_alg40->props.aalgo = 40; /* beyond the 32 bits of a mask */

	enum policy_kind { NONE, ESP_TUNNEL, COMP_OPT_ESP_TUNNEL, BLOCK, OPT_TUNNEL, ESP_TRANSPORT, NESTED, ALGO_MASK };
	struct {
		policy_kind pol;
		xfrm_state *path[3];
		int accept;
		xfrm_state *reject; /* whose type's reject runs, if any */
	} cases[] = {
		{NONE, {}, 1, nullptr},
		{NONE, {esp_tun}, 0, esp_tun},	   /* a tunnel nobody asked for */
		{NONE, {esp_tra}, 1, nullptr},	   /* a transport transform is tolerated */
		{ESP_TUNNEL, {esp_tun}, 1, nullptr},
		{ESP_TUNNEL, {}, 0, nullptr},	   /* the transform is missing */
		{ESP_TUNNEL, {esp_tun_other}, 0, esp_tun_other}, /* another request id */
		{ESP_TUNNEL, {esp_tun, esp_tun}, 0, esp_tun}, /* an unmatched tunnel after the match */
		{ESP_TUNNEL, {kern_tun}, 0, kern_tun},	       /* kernel-owned: only optional templates */
		{OPT_TUNNEL, {kern_tun}, 1, nullptr},
		{COMP_OPT_ESP_TUNNEL, {esp_tun}, 1, nullptr},
		{COMP_OPT_ESP_TUNNEL, {esp_tun, comp_tra}, 1, nullptr},
		{ESP_TRANSPORT, {esp_tra}, 1, nullptr},
		{ESP_TRANSPORT, {comp_tra, esp_tra}, 1, nullptr}, /* a leading transport one is passed over */
		{NESTED, {esp_tun, esp_tra}, 1, nullptr}, /* outermost first in the path, last in the policy */
		{NESTED, {esp_tra, esp_tun}, 0, nullptr},
		{ALGO_MASK, {esp_tun}, 1, nullptr}, /* algorithm 2: its bit is set */
		{ALGO_MASK, {esp_tun_alg40}, 0, esp_tun_alg40},
		{BLOCK, {}, 0, nullptr},
	};
	int i = 0;
	for (auto &c : cases) {
		xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
		xfrm_policy_template t[2];
		switch (c.pol) {
		case NONE:
			break;
		case ESP_TUNNEL:
			t[0] = tmpl(ESP, TUN, 7);
			install(XFRM_POLICY_ALLOW, t, 1);
			break;
		case COMP_OPT_ESP_TUNNEL: /* inner compression, outer ESP: the outer is the last template */
			t[0] = tmpl(COMP, TRA, 0, true);
			t[1] = tmpl(ESP, TUN, 7);
			install(XFRM_POLICY_ALLOW, t, 2);
			break;
		case BLOCK:
			install(XFRM_POLICY_BLOCK);
			break;
		case OPT_TUNNEL:
			t[0] = tmpl(ESP, TUN, 7, true);
			install(XFRM_POLICY_ALLOW, t, 1);
			break;
		case ESP_TRANSPORT:
			t[0] = tmpl(ESP, TRA, 0);
			install(XFRM_POLICY_ALLOW, t, 1);
			break;
		case ALGO_MASK:
			t[0] = tmpl(ESP, TUN, 7);
			t[0].aalgos_all = 0;
			t[0].aalgos = ~0u;
			install(XFRM_POLICY_ALLOW, t, 1);
			break;
		case NESTED:
			t[0] = tmpl(ESP, TRA, 7);
			t[1] = tmpl(ESP, TUN, 7);
			install(XFRM_POLICY_ALLOW, t, 2);
			break;
		}
		sec_path sp = {1, 0, {}};
		for (xfrm_state *x : c.path)
			if (x)
				sp.xvec[sp.len++] = x;
		rejects = 0;
		rejected = nullptr;
		skbuff *skb = udp_packet();
		int got = check(skb, sp.len ? &sp : nullptr);
		kfree_skb(skb);
		if (got != c.accept || rejected != c.reject || rejects != (c.reject ? 1 : 0))
			KT_EXPECT_EQ(i, -1); /* the failing case */
		i++;
	}
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
}

KTEST(xfrm_policy_check, an_icmp_error_is_matched_as_the_reply_of_our_packet)
{
	testnic::irqs_on on;
	/* Block what we send to 10.9.0.2 port 4000 from port 53, seen inbound. */
	xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->selector.daddr.a4 = in_aton("10.9.0.2");
	p->selector.prefixlen_d = 32;
	p->selector.sport = htons(53);
	p->selector.sport_mask = 0xffff;
	p->action = XFRM_POLICY_BLOCK;
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_IN, p, 0), 0);

	skbuff *skb = udp_packet();
	KT_EXPECT_EQ(check(skb, nullptr), 1);
	KT_EXPECT_EQ(check(skb, nullptr, XFRM_POLICY_IN | XFRM_POLICY_REVERSE), 0);
	kfree_skb(skb);
	xfrm_pol_put(p);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
}

namespace {

/* Address translation's view: the packet was sent to 10.0.0.99 before it was rewritten to 10.0.0.1. */
void untranslate(skbuff *, void *fl) { static_cast<ipv4_flow_key *>(fl)->daddr = in_aton("10.0.0.99"); }

} // namespace

KTEST(xfrm_policy_check, the_address_translation_hook_corrects_the_decoded_flow)
{
	testnic::irqs_on on;
	xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->selector.daddr.a4 = in_aton("10.0.0.99");
	p->selector.prefixlen_d = 32;
	p->action = XFRM_POLICY_BLOCK;
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_IN, p, 0), 0);

	skbuff *skb = udp_packet();
	KT_EXPECT_EQ(check(skb, nullptr), 1);
	nf_nat_decode_session_hook = untranslate;
	KT_EXPECT_EQ(check(skb, nullptr), 0);
	nf_nat_decode_session_hook = nullptr;
	kfree_skb(skb);
	xfrm_pol_put(p);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
}

/*
 * Forwarding takes its route from the outbound policy; a borrowed route
 * becomes the packet's own first, so a refused lookup that releases it
 * leaves the borrowed reference alone.
 */
KTEST(xfrm_policy_check, a_forwarded_packet_takes_the_outbound_bundle_or_loses_its_route)
{
	testnic::irqs_on on;
	xfrmt::lo_ipsec lo; /* routes on lo, which does not skip the policies */
	ipv4_flow_key fl4 = {};
	fl4.daddr = in_aton("127.0.0.2");
	rtable *rt = __ip_route_output_key(&init_net, &fl4);
	KT_ASSERT_FALSE(IS_ERR(rt));
	dst_cache_entry *route = &rt->dst;
	int refs = route->__refcnt;

	skbuff *skb = udp_packet("127.0.0.1", "127.0.0.2");
	skb_dst_set_noref(skb, route);
	KT_EXPECT_EQ(__xfrm_route_forward(skb, AF_INET), 1); /* no policy: the route itself */
	KT_EXPECT_EQ(skb_dst(skb), route);
	KT_EXPECT_FALSE(skb_dst_borrowed(skb));
	kfree_skb(skb);
	KT_EXPECT_EQ(route->__refcnt, refs);

	xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->action = XFRM_POLICY_BLOCK;
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
	skb = udp_packet("127.0.0.1", "127.0.0.2");
	skb_dst_set_noref(skb, route);
	KT_EXPECT_EQ(__xfrm_route_forward(skb, AF_INET), 0);
	KT_EXPECT_EQ(skb_dst(skb), nullptr);
	kfree_skb(skb);
	KT_EXPECT_EQ(route->__refcnt, refs);

	xfrm_pol_put(p);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
	dst_release(route);
}
