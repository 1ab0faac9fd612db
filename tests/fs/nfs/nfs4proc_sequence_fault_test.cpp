/*
 * A session slot that cannot be allocated: the call sleeps on the slot
 * table for a quarter second instead of without limit, and takes a slot
 * when it runs again. Hosted only (the allocator wrappers).
 */
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/irqs_on.h"

KTEST(nfs4_sequence_fault, with_no_memory_for_a_slot_the_call_waits_a_quarter_second)
{
	kt_irqs_on irqs;
	nfs4pt::client c;
	nfs4pt::task t;
	nfs4_sequence_args args = {};
	nfs4_sequence_res res = {};
	nfs41_init_sequence(&args, &res, 0);
	t.t.tk_msg.rpc_argp = &args;
	t.t.tk_msg.rpc_resp = &res;
	allocfault::allocations = 0;
	allocfault::fail_run = 0;
	allocfault::fail_at = 1;
	int ret = nfs41_setup_sequence(&c.session, &args, &res, &t.t);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(ret, -EAGAIN);
	KT_EXPECT_NULL(res.sr_slot);
	KT_EXPECT_TRUE(t.queued());
	KT_EXPECT_TRUE(t.queue() == &c.table()->slot_tbl_waitq);
	KT_EXPECT_EQ(t.t.tk_timeout, 250ul);
	KT_EXPECT_EQ(c.table()->highest_used_slotid, NFS4_NO_SLOT);
	/* run again after its time-out, it takes a slot and waits no longer */
	t.wake();
	KT_EXPECT_EQ(nfs41_setup_sequence(&c.session, &args, &res, &t.t), 0);
	KT_EXPECT_NOT_NULL(res.sr_slot);
	KT_EXPECT_EQ(t.t.tk_timeout, 0ul);
	nfs41_sequence_done(&t.t, &res);
	KT_EXPECT_EQ(c.table()->highest_used_slotid, NFS4_NO_SLOT);
}
