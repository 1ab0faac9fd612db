/*
 * The state database with each of its allocations failing in turn: the
 * namespace set-up gives -ENOMEM and leaves nothing, a table growth that
 * fails leaves the tables as they were and is tried again at the next
 * overfull insertion, and a search that cannot make its larval state
 * reports -ENOMEM without asking the key managers. Hosted only: the
 * wrapped allocators fail a chosen allocation and count the objects held.
 */
#include "tests/net/xfrm/state_fixture.h"

#include "tests/kernel/alloc_fault.h"
#include <qarno/slab.h>

using namespace xst;
using namespace allocfault;

KTEST(xfrm_state_fault, a_namespace_whose_tables_cannot_be_made_is_refused_and_leaves_nothing)
{
	irqs_on on;
	auto *scratch = (struct net *)kmalloc(sizeof(struct net), GFP_KERNEL | __GFP_ZERO);
	auto *tables = (xfrm_per_net *)kmalloc(sizeof(xfrm_per_net), GFP_KERNEL | __GFP_ZERO);
	KT_ASSERT_NOT_NULL(scratch);
	KT_ASSERT_NOT_NULL(tables);
	scratch->xfrm = tables;
	for (int n = 1; n <= 3; n++) {
		int objects = settled_objects();
		fail_at = n;
		allocations = 0;
		int err = xfrm_state_init(scratch);
		fail_at = 0;
		KT_EXPECT_EQ(err, -ENOMEM);
		KT_EXPECT_EQ(settled_objects(), objects);
	}
	int objects = settled_objects();
	KT_ASSERT_EQ(xfrm_state_init(scratch), 0);
	KT_EXPECT_EQ(tables->state_hmask, 7u);
	xfrm_state_fini(scratch);
	KT_EXPECT_EQ(settled_objects(), objects);
	kfree(tables);
	kfree(scratch);
}

KTEST(xfrm_state_fault, a_growth_that_fails_keeps_the_tables_and_the_next_overfull_insertion_retries)
{
	irqs_on on;
	xfrm_state_tables *t = xfrm_pernet(&init_net);
	KT_ASSERT_EQ(t->state_hmask, 7u);
	xfrm_state *xs[11];
	for (int i = 0; i < 7; i++)
		xs[i] = add_valid(0x100 + i);
	settle();
	/* Insertions 8, 9 and 10 each ask for growth; the growth's three tables fail in turn. */
	for (int n = 1; n <= 3; n++) {
		int i = 6 + n;
		xfrm_state *x = make(0x100 + i);
		x->km.state = XFRM_STATE_VALID;
		xfrm_state_hold(x);
		int objects = settled_objects();
		fail_at = n;
		allocations = 0;
		KT_ASSERT_EQ(xfrm_state_add(x), 0);
		settle();
		fail_at = 0;
		xs[i] = x;
		KT_EXPECT_EQ(t->state_hmask, 7u);
		KT_EXPECT_EQ(settled_objects(), objects);
		for (int j = 0; j <= i; j++) {
			xfrm_state *y = xfrm_state_lookup(&init_net, 0, &DST, htonl(0x100 + j), XFRM_PROTO_ESP, AF_INET);
			KT_EXPECT_TRUE(y == xs[j]);
			if (y)
				xfrm_state_put(y);
		}
	}
	xs[10] = add_valid(0x10a);
	settle();
	KT_EXPECT_EQ(t->state_hmask, 15u);
	for (xfrm_state *x : xs) {
		xfrm_state_delete(x);
		xfrm_state_put(x);
	}
}

KTEST(xfrm_state_fault, a_search_that_cannot_make_its_larval_state_reports_no_memory)
{
	irqs_on on;
	recorder *r = manager<0>(0);
	ipv4_flow_key fl = flow();
	xfrm_policy_template t = tmpl();
	int err = 0;
	fail_at = 1;
	allocations = 0;
	xfrm_state *x = xfrm_state_find(&DST, &SRC, &fl, &t, policy(), &err, AF_INET);
	fail_at = 0;
	KT_EXPECT_NULL(x);
	KT_EXPECT_EQ(err, -ENOMEM);
	KT_EXPECT_EQ(r->acquires, 0);
	KT_EXPECT_EQ(count(), 0u);
	drop(r);
}
