/* Backchannel preallocation failed at each of its allocations in turn gives every object and page back. */
#include "tests/kernel/alloc_fault.h"

#include <net/net_namespace.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/list.h>
#include <qarno/mm.h>

KTEST(sunrpc_backchannel_fault, a_failed_preallocation_leaves_no_slot_object_or_page)
{
	local_irq_enable();
	rpc_xprt *xprt = xprt_alloc(&init_net, sizeof(rpc_xprt), 2, 2);
	KT_ASSERT_NOT_NULL(xprt);
	int n = 1;
	for (; n < 100; n++) {
		int held = allocfault::settled_objects();
		drain_all_pages(); /* pages freed to the per-processor lists count as free only once drained */
		unsigned long pages = nr_free_pages();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int ret = xprt_setup_backchannel(xprt, 3);
		allocfault::fail_at = 0;
		if (ret == 0)
			break;
		KT_EXPECT_EQ(ret, -ENOMEM);
		KT_EXPECT_TRUE(list_empty(&xprt->bc_pa_list));
		KT_EXPECT_EQ(xprt->bc_alloc_count, 0);
		KT_EXPECT_EQ(allocfault::settled_objects(), held);
		drain_all_pages();
		KT_EXPECT_EQ(nr_free_pages(), pages);
	}
	/* three slots of a record and two pages each: nine allocations, the tenth run fails none */
	KT_EXPECT_EQ(n, 10);
	KT_EXPECT_EQ(xprt->bc_alloc_count, 3);
	xprt_destroy_backchannel(xprt, 3);
	xprt_free(xprt);
	local_irq_disable();
}
