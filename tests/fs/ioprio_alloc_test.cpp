/*
 * ioprio_set when no I/O context can be made for the task: the priority
 * cannot be kept, and the caller is told. Hosted (the allocators are
 * wrapped there).
 */
#include <qarno/errno.h>
#include <qarno/ioprio.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include "sim/mmu.h"
#include "tests/kernel/alloc_fault.h"

KTEST(fs_ioprio_alloc, a_context_that_cannot_be_made_fails_the_call)
{
	task_struct *t = find_task_by_vpid(2);
	KT_ASSERT_NOT_NULL(t);
	KT_ASSERT_NULL(t->io_context);
	allocfault::fail_at = 1;
	allocfault::allocations = 0;
	long ret = sys_ioprio_set(IOPRIO_WHO_PROCESS, 2, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 1));
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(ret, -ENOMEM);
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 2), 4l);
	KT_EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, 2, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 1)), 0l);
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 2), long(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 1)));
}
