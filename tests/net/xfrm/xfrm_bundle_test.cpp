/*
 * Output lookups through the policies of a flow from 127.0.0.1 to
 * 127.0.0.2 on "lo": the caller's route kept, refused or replaced by a
 * bundle of the test transforms' null ESP; a bundle's MTU following its
 * route and its replacement when its state is; too many templates; a
 * discarding route for missing states; and the hold queue's retries.
 */
#include <net/inetdevice.h>
#include <net/route.h>
#include <qarno/in.h>
#include <qarno/jiffies.h>
#include <qarno/rtnetlink.h>
#include <qarno/timer.h>
#include "tests/net/core/rtnl_socket.h"
#include "tests/net/ipv4/udp_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/net/xfrm/xfrm_fixture.h"

namespace {

constexpr const char *A = "127.0.0.1", *B = "127.0.0.2";

/* lo ready for IPsec, the settings as they were after the scope. */
struct lo_ipsec : xfrmt::lo_ipsec {
	~lo_ipsec() { xfrm_pernet(&init_net)->sysctl_larval_drop = 1; }
};

/* A UDP flow from A to B and its ordinary route (held by the caller). */
struct flow {
	ipv4_flow_key fl4;
	dst_cache_entry *route;
	flow(u16 dport = 7000)
	{
		flowi4_init_output(&fl4, 0, 0, 0, 0, IPPROTO_UDP, 0, in_aton(B), in_aton(A), htons(dport), htons(6000));
		rtable *rt = __ip_route_output_key(&init_net, &fl4);
		route = IS_ERR(rt) ? nullptr : &rt->dst;
	}
	~flow() { dst_release(route); }
	/* One more reference on the route, handed to xfrm_lookup. */
	dst_cache_entry *lookup(int flags = 0)
	{
		return xfrm_lookup(&init_net, dst_clone(route), &fl4, nullptr, flags);
	}
	int refs() const { return route->__refcnt; }
};

long err_of(dst_cache_entry *d) { return IS_ERR(d) ? PTR_ERR(d) : 0; }

KTEST(xfrm_bundle, without_transforms_the_route_is_kept_or_refused)
{
	lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	flow f;
	KT_ASSERT_NOT_NULL(f.route);
	int refs = f.refs();

	/* no policy: the same route, its reference handed back */
	dst_cache_entry *d = f.lookup();
	KT_EXPECT_EQ(d, f.route);
	KT_EXPECT_EQ(f.refs(), refs + 1);
	dst_release(d);
	KT_EXPECT_EQ(err_of(f.lookup(XFRM_LOOKUP_ICMP)), -ENOENT);
	KT_EXPECT_EQ(f.refs(), refs);

	/* an allowing policy without templates: the same route; for an ICMP error, refused */
	KT_ASSERT_EQ(xfrmt::add_policy({.dir = XFRM_POLICY_OUT, .src = A, .dst = B, .ntmpl = 0}), 0);
	d = f.lookup();
	KT_EXPECT_EQ(d, f.route);
	dst_release(d);
	KT_EXPECT_EQ(err_of(f.lookup(XFRM_LOOKUP_ICMP)), -ENOENT);
	KT_EXPECT_EQ(f.refs(), refs);

	/* a blocking one: EPERM, the caller's reference dropped */
	xfrm_policy_flush(&init_net, 0, nullptr);
	KT_ASSERT_EQ(xfrmt::add_policy({.dir = XFRM_POLICY_OUT, .src = A, .dst = B, .action = XFRM_POLICY_BLOCK}), 0);
	KT_EXPECT_EQ(err_of(f.lookup()), -EPERM);
	KT_EXPECT_EQ(f.refs(), refs);
}

KTEST(xfrm_bundle, a_bundle_follows_its_route_mtu_and_yields_to_a_newer_state)
{
	lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_state *x;
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x301}, &x), 0);
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, A, B, IPPROTO_UDP}), 0);
	flow f;
	KT_ASSERT_NOT_NULL(f.route);

	dst_cache_entry *d = f.lookup();
	KT_ASSERT_EQ(err_of(d), 0);
	KT_ASSERT_NE(d, f.route);
	KT_EXPECT_EQ(d->xfrm, x);
	KT_EXPECT_EQ(d->child, f.route);
	KT_EXPECT_EQ(d->path, f.route);
	KT_EXPECT_EQ(d->output, xfrm4_output);
	KT_EXPECT_EQ(d->flags & DST_XFRM_TUNNEL, 0);
	KT_EXPECT_EQ(d->header_len, (u16)x->props.header_len);
	u32 route_mtu = dst_mtu(f.route);
	KT_EXPECT_EQ(dst_mtu(d), (u32)xfrm_state_mtu(x, (int)route_mtu));
	KT_EXPECT_LT(dst_mtu(d), route_mtu);
	/* the next packet of the flow: the same bundle from the flow cache */
	dst_cache_entry *again = f.lookup();
	KT_EXPECT_EQ(again, d);
	dst_release(again);

	/* the route learns a smaller path MTU: the next check carries it into the bundle */
	rtable *rt = dst_rtable(f.route);
	rt->rt_pmtu = 1400;
	f.route->expires = jiffies + 600 * HZ;
	KT_EXPECT_EQ(d->ops->check(d, 0), d);
	KT_EXPECT_EQ(dst_mtu(d), (u32)xfrm_state_mtu(x, 1400));
	rt->rt_pmtu = 0;
	f.route->expires = 0;
	KT_EXPECT_EQ(d->ops->check(d, 0), d);
	KT_EXPECT_EQ(dst_mtu(d), (u32)xfrm_state_mtu(x, (int)route_mtu));

	/* a newer state for the same ends: the bundle is stale, the flow gets one of the new state */
	xfrm_state *y;
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x302}, &y), 0);
	KT_EXPECT_NULL(d->ops->check(d, 0));
	dst_cache_entry *d2 = f.lookup();
	KT_ASSERT_EQ(err_of(d2), 0);
	KT_EXPECT_NE(d2, d);
	KT_EXPECT_EQ(d2->xfrm, y);
	dst_release(d2);
	dst_release(d);
}

KTEST(xfrm_bundle, six_templates_never_resolve_and_missing_states_get_a_discarding_route)
{
	lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x401}), 0);
	KT_ASSERT_EQ(xfrmt::add_policy({.dir = XFRM_POLICY_OUT, .src = A, .dst = B, .dport = 7001, .ntmpl = 6}), 0);
	flow six(7001);
	KT_EXPECT_EQ(err_of(six.lookup()), -ENOBUFS);

	/* a template with no state to find (another request id) */
	KT_ASSERT_EQ(xfrmt::add_policy({.dir = XFRM_POLICY_OUT, .src = A, .dst = B, .dport = 7002, .reqid = 9}), 0);
	flow f(7002);
	int refs = f.refs();
	dst_cache_entry *d = f.lookup();
	KT_ASSERT_EQ(err_of(d), 0);
	KT_EXPECT_NE(d, f.route);
	KT_EXPECT_NULL(d->xfrm);
	KT_EXPECT_EQ(d->output, dst_discard);
	KT_EXPECT_EQ(f.refs(), refs); /* the caller's reference went with the lookup */
	dst_release(d);
}

KTEST(xfrm_bundle, held_packets_are_retried_at_doubling_intervals_and_dropped_after_102_4_s)
{
	lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_pernet(&init_net)->sysctl_larval_drop = 0;
	xfrm_policy *pol;
	KT_ASSERT_EQ(xfrmt::add_policy({.dir = XFRM_POLICY_OUT, .src = A, .dst = B, .reqid = 9}, &pol), 0);
	flow f;
	dst_cache_entry *d = f.lookup();
	KT_ASSERT_EQ(err_of(d), 0);
	KT_EXPECT_EQ(d->flags & DST_XFRM_QUEUE, DST_XFRM_QUEUE);
	KT_EXPECT_EQ(d->child, f.route);

	/* one UDP packet of the flow, sent through the dummy */
	u8 udp[8] = {0x17, 0x70, 0x1b, 0x58, 0, 8, 0, 0};
	skbuff *skb = xfrmt::ip_packet(A, B, IPPROTO_UDP, udp, sizeof(udp));
	skb_dst_set(skb, d); /* a packet of our own: no device yet */
	KT_EXPECT_EQ(dst_output(skb), 0);

	xfrm_policy_queue *pq = &pol->polq;
	KT_EXPECT_EQ(skb_queue_len(&pq->hold_queue), 1u);
	KT_EXPECT_EQ(pq->timeout, XFRM_QUEUE_TMO_MIN);
	KT_EXPECT_TRUE(timer_pending(&pq->hold_timer));
	/* 101 wait; the 102nd is refused */
	for (int i = 2; i <= 102; i++) {
		skbuff *more = xfrmt::ip_packet(A, B, IPPROTO_UDP, udp, sizeof(udp));
		skb_dst_set(more, dst_clone(d));
		KT_EXPECT_EQ(dst_output(more), i <= 101 ? 0 : -EAGAIN);
	}
	KT_EXPECT_EQ(skb_queue_len(&pq->hold_queue), 101u);
	unsigned long waited = pq->timeout;
	for (unsigned long want = 200; want <= 102400; want *= 2) {
		xfrm_policy_queue_process((unsigned long)pol);
		KT_EXPECT_EQ(pq->timeout, want);
		KT_EXPECT_EQ(skb_queue_len(&pq->hold_queue), 101u);
		waited += pq->timeout;
	}
	KT_EXPECT_EQ(waited, 204700ul); /* the last retry comes about 205 s after the packet */
	xfrm_policy_queue_process((unsigned long)pol);
	KT_EXPECT_EQ(skb_queue_len(&pq->hold_queue), 0u);
	KT_EXPECT_EQ(pq->timeout, 0ul);
	del_timer(&pq->hold_timer);
}

} // namespace

/* Route get answered with the plain route whatever the policies said of the flow. */
KTEST(xfrm_bundle, route_get_answers_as_the_policies_decide)
{
	lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	rtnlt::socket s;
	auto get = [&s]() {
		rtmsg r = {};
		r.rtm_family = AF_INET;
		rtnlt::request q(RTM_GETROUTE, 0, &r, sizeof(r));
		__be32 d = in_aton(B), sa = in_aton(A);
		q.attr(RTA_DST, &d, 4).attr(RTA_SRC, &sa, 4);
		KT_EXPECT_GT(s.send(q), 0);
		while (const nlmsg_header *nlh = s.next()) {
			if (nlh->nlmsg_type == NLMSG_ERROR)
				return ((const nlmsg_error *)nlmsg_data(nlh))->error;
			if (nlh->nlmsg_type == RTM_NEWROUTE)
				return (int)((const rtmsg *)nlmsg_data(nlh))->rtm_type;
		}
		return 1;
	};
	KT_EXPECT_EQ(get(), RTN_LOCAL);
	KT_ASSERT_EQ(xfrmt::add_policy({.dir = XFRM_POLICY_OUT, .src = A, .dst = B, .action = XFRM_POLICY_BLOCK}), 0);
	KT_EXPECT_EQ(get(), -EPERM);
	/* Through a transform: the bundle's route. */
	xfrm_policy_flush(&init_net, 0, nullptr);
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x311}), 0);
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, A, B}), 0);
	KT_EXPECT_EQ(get(), RTN_LOCAL);
}

/*
 * A path MTU learned for a connected socket was applied to the route a
 * lookup around the policies found: the socket's protected flow kept
 * the MTU it had. It lands on the path of the socket's own route, one
 * looked up through its policies when that went stale, and the next
 * send's route, a bundle still, carries it.
 */
KTEST(xfrm_bundle, a_path_mtu_update_reaches_the_socket_route_through_its_policies)
{
	lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_state *x;
	/* Through a tunnel to T: the packets' path is the route to T, not the one to B. */
	const char *T = "127.0.0.3";
	KT_ASSERT_EQ(xfrmt::add_sa({.src = A, .dst = T, .spi = 0x321, .mode = 1}, &x), 0);
	KT_ASSERT_EQ(xfrmt::add_policy({.dir = XFRM_POLICY_OUT, .src = A, .dst = B, .mode = 1, .tsrc = A, .tdst = T}), 0);
	socket *peer = udpt::make();
	KT_ASSERT_NOT_NULL(peer);
	KT_ASSERT_EQ(udpt::bind(peer, B, 7000), 0);
	socket *so = udpt::make();
	KT_ASSERT_NOT_NULL(so);
	KT_ASSERT_EQ(udpt::bind(so, A, 6000), 0);
	KT_ASSERT_EQ(udpt::connect(so, B, 7000), 0);
	sock *sk = so->sk;
	KT_ASSERT_NOT_NULL(sk->dst_cache);
	KT_ASSERT_EQ(sk->dst_cache->xfrm, x);

	static const struct {
		bool stale; /* the socket's route went stale before the error came */
		u32 mtu;
	} cases[] = { { false, 1300 }, { true, 1200 } };
	for (const auto &c : cases) {
		if (c.stale)
			rt_cache_flush(&init_net);
		/* The header an ICMP error quotes, as the error handler hands it on. */
		u8 udp[8] = { 0x17, 0x70, 0x1b, 0x58 };
		skbuff *skb = xfrmt::ip_packet(A, B, IPPROTO_UDP, udp, sizeof(udp));
		KT_ASSERT_NOT_NULL(skb);
		local_bh_disable();
		ipv4_sk_update_pmtu(skb, sk, c.mtu);
		local_bh_enable();
		kfree_skb(skb);
		KT_EXPECT_GT(udpt::send(so, nullptr, 0, 20), 0);
		udpt::settle();
		dst_cache_entry *d = sk->dst_cache;
		KT_ASSERT_NOT_NULL(d);
		KT_EXPECT_EQ(d->ops->check(d, 0), d);
		KT_EXPECT_EQ(d->xfrm, x);
		KT_EXPECT_EQ(dst_mtu(d->path), c.mtu);
		KT_EXPECT_EQ(dst_mtu(d), (u32)xfrm_state_mtu(x, (int)c.mtu));
	}
	sock_release(so);
	sock_release(peer);
}

/*
 * A family's policy record: one per family, taken out only by itself, its
 * empty route operations given the bundle entries' own; and what a family
 * module links against.
 */
KTEST(xfrm_bundle, policy_families_register_once_and_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(xfrm_lookup), OFFERED(xfrm_policy_register_afinfo), OFFERED(xfrm_policy_unregister_afinfo),
		OFFERED(xfrm_dst_ifdown),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");

	xfrm_policy_family *inet = xfrm_policy_get_afinfo(AF_INET);
	KT_ASSERT_NOT_NULL(inet);
	xfrm_policy_put_afinfo(inet);
	::dst_ops none = {};
	xfrm_policy_family big = {.family = XFRM_FAMILY_MAX, .dst_ops = &none};
	xfrm_policy_family impostor = *inet;
	struct {
		int got, want;
	} cases[] = {
		{xfrm_policy_register_afinfo(nullptr), -EINVAL},
		{xfrm_policy_register_afinfo(&big), -EAFNOSUPPORT},
		{xfrm_policy_register_afinfo(&impostor), -ENOBUFS},
		{xfrm_policy_unregister_afinfo(nullptr), -EINVAL},
		{xfrm_policy_unregister_afinfo(&big), -EAFNOSUPPORT},
		{xfrm_policy_unregister_afinfo(&impostor), -EINVAL},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(c.got, c.want);
	KT_EXPECT_TRUE(xfrm_policy_get_afinfo(AF_INET) == inet);
	xfrm_policy_put_afinfo(inet);

	/* A free slot: the record gets the defaults, and loses them when taken out. */
	xfrm_per_net *x = xfrm_pernet(&init_net);
	::dst_ops saved = x->xfrm6_dst_ops;
	::dst_ops ops = {};
	ops.family = AF_INET6;
	xfrm_policy_family six = {.family = AF_INET6, .dst_ops = &ops};
	KT_ASSERT_EQ(xfrm_policy_register_afinfo(&six), 0);
	KT_EXPECT_TRUE(ops.kmem_cachep == xfrm_dst_cache);
	KT_EXPECT_NOT_NULL(ops.check);
	KT_EXPECT_NOT_NULL(ops.mtu);
	KT_EXPECT_NOT_NULL(ops.neigh_lookup);
	KT_EXPECT_TRUE(six.garbage_collect == xfrm_garbage_collect_deferred);
	KT_EXPECT_TRUE(x->xfrm6_dst_ops.check == ops.check);
	KT_EXPECT_EQ(xfrm_policy_unregister_afinfo(&six), 0);
	KT_EXPECT_NULL(ops.check);
	KT_EXPECT_NULL(ops.kmem_cachep);
	KT_EXPECT_NOT_NULL(ops.mtu);
	KT_EXPECT_NULL(six.garbage_collect);
	KT_EXPECT_NULL(xfrm_policy_get_afinfo(AF_INET6));
	x->xfrm6_dst_ops = saved;
}
