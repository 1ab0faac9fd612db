/*
 * A socket clone whose copies of the parent's socket policies cannot all
 * be made: the clone fails and the child goes with every copy it had, so
 * that only the parent's policies stay linked, counted and walkable.
 * Hosted only: the wrapped allocators fail a chosen allocation and count
 * the objects held.
 */
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/netif.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/net/core/sock_fixture.h"

namespace {

xfrm_policy *host_pol(const char *daddr)
{
	xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->selector.daddr.a4 = in_aton(daddr);
	p->selector.prefixlen_d = 32;
	p->selector.saddr.a4 = in_aton("10.0.0.1");
	p->selector.prefixlen_s = 32;
	return p;
}

int walked;
int count_walked(xfrm_policy *, int, int, void *)
{
	walked++;
	return 0;
}

} // namespace

KTEST(xfrm_sk_policy_fault, a_clone_that_cannot_copy_its_policies_leaves_none_of_its_copies)
{
	sockt::proto_up pr("qxfrmclone", true);
	KT_ASSERT_EQ(pr.err, 0);
	sockt::sock_up s(&pr.prot, SOCK_STREAM);
	KT_ASSERT_NOT_NULL(s.sk);
	xfrm_policy *in = host_pol("10.0.7.5"), *out = host_pol("10.0.7.6");
	KT_ASSERT_EQ(xfrm_sk_policy_insert(s.sk, 0, in), 0);
	KT_ASSERT_EQ(xfrm_sk_policy_insert(s.sk, 1, out), 0);
	xfrm_pol_put(in);
	xfrm_pol_put(out);
	xfrm_per_net *db = xfrm_pernet(&init_net);
	/* A parent that wants receive stamps: a child that never came must leave the switch as it was. */
	sock_enable_timestamp(s.sk, SKF_TIMESTAMP);
	int stamps = netstamp_needed;

	/* The child's record, its inbound copy, its outbound copy: each failing in turn. */
	int failures = 0;
	for (int n = 1; n < 8; n++) {
		int objects = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		sock *c = sk_clone_lock(s.sk, GFP_ATOMIC);
		allocfault::fail_at = 0;
		if (c) {
			KT_EXPECT_EQ(netstamp_needed, stamps + 1);
			KT_EXPECT_EQ(db->policy_count[3], 2u);
			KT_EXPECT_EQ(db->policy_count[4], 2u);
			xfrm_sk_free_policy(c);
			sock_put(c);
			sock_put(c);
			break;
		}
		failures++;
		KT_EXPECT_EQ(netstamp_needed, stamps);
		KT_EXPECT_EQ(db->policy_count[3], 1u);
		KT_EXPECT_EQ(db->policy_count[4], 1u);
		xfrm_policy_walker w;
		xfrm_policy_walk_init(&w, XFRM_POLICY_TYPE_ANY);
		walked = 0;
		KT_EXPECT_EQ(xfrm_policy_walk(&init_net, &w, count_walked, nullptr), 0);
		xfrm_policy_walk_done(&w);
		KT_EXPECT_EQ(walked, 2);
		KT_EXPECT_EQ(allocfault::settled_objects(), objects);
	}
	KT_EXPECT_EQ(failures, 3);
	KT_EXPECT_EQ(netstamp_needed, stamps);
	xfrm_sk_free_policy(s.sk);
	KT_EXPECT_EQ(db->policy_count[3], 0u);
	KT_EXPECT_EQ(db->policy_count[4], 0u);
}
