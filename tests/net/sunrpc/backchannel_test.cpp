/* The backchannel's slot pool and its class buffers. */
#include <net/net_namespace.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/list.h>
#include "tests/ktest/irqs_on.h"

namespace {

unsigned pool_length(rpc_xprt *xprt)
{
	unsigned n = 0;
	list_head *pos;
	list_for_each(pos, &xprt->bc_pa_list)
		n++;
	return n;
}

/* The pool's guard holds software interrupts off and on again: interrupts are on meanwhile. */
using irqs_on = kt_irqs_on;

} // namespace

void *bc_malloc(rpc_task *task, size_t size);
void bc_free(void *buffer);

KTEST(sunrpc_backchannel, slots_go_back_to_the_pool_until_it_is_destroyed)
{
	irqs_on on;
	rpc_xprt *xprt = xprt_alloc(&init_net, sizeof(rpc_xprt), 2, 2);
	KT_ASSERT_NOT_NULL(xprt);
	KT_ASSERT_EQ(xprt_setup_backchannel(xprt, 2), 0);
	KT_EXPECT_EQ(pool_length(xprt), 2u);
	rpc_rqst *a = xprt_alloc_bc_request(xprt);
	rpc_rqst *b = xprt_alloc_bc_request(xprt);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_NULL(xprt_alloc_bc_request(xprt));
	/* a slot: a page to receive into, a page to send from */
	KT_EXPECT_EQ(a->rq_private_buf.head.iov_len, 4096u);
	KT_EXPECT_EQ(a->rq_private_buf.buflen, 4096u);
	KT_EXPECT_EQ(a->rq_snd_buf.head.iov_len, 0u);
	KT_EXPECT_EQ(a->rq_snd_buf.buflen, 4096u);
	KT_EXPECT_TRUE(a->rq_bc_pa_state & (1ul << RPC_BC_PA_IN_USE));
	xprt_free_bc_request(a);
	KT_EXPECT_EQ(pool_length(xprt), 1u);
	KT_EXPECT_FALSE(a->rq_bc_pa_state & (1ul << RPC_BC_PA_IN_USE));
	/* the pool goes while b is out: b is freed on return, not queued */
	xprt_destroy_backchannel(xprt, 2);
	KT_EXPECT_EQ(xprt->bc_alloc_count, 0);
	KT_EXPECT_EQ(pool_length(xprt), 0u);
	xprt_free_bc_request(b);
	KT_EXPECT_EQ(pool_length(xprt), 0u);
	xprt_destroy_backchannel(xprt, 0);
	xprt_free(xprt);
}

KTEST(sunrpc_backchannel, class_buffers_hold_at_most_4092_bytes)
{
	kt_expect_warning("bc_malloc");
	KT_EXPECT_NULL(bc_malloc(nullptr, 4093));
	u32 *buf = static_cast<u32 *>(bc_malloc(nullptr, 4092));
	KT_ASSERT_NOT_NULL(buf);
	KT_EXPECT_EQ(buf[-1], 4096u);
	bc_free(buf);
}
