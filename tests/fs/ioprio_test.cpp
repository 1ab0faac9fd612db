/*
 * I/O priorities: the value checks of ioprio_set by class, the permission
 * rules, what ioprio_get reports per target, and which of two priorities
 * is the stronger.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/iocontext.h>
#include <qarno/ioprio.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include "tests/ktest/test_cred.h"

namespace {

constexpr int V(int cls, int level) { return IOPRIO_PRIO_VALUE(cls, level); }

/* The test's credentials changed for a scope. */
struct as_user {
	cred saved = test_cred();
	as_user(u32 uid, u32 drop_caps)
	{
		test_cred().uid = test_cred().euid = uid;
		test_cred().cap_effective.cap[0] &= ~drop_caps;
	}
	~as_user() { test_cred() = saved; }
};

task_struct *kthreadd() { return find_task_by_vpid(2); }

} // namespace

KTEST(fs_ioprio, values_by_class)
{
	static const struct {
		int prio;
		long ret;
	} cases[] = {
		{ V(IOPRIO_CLASS_RT, 0), 0 },
		{ V(IOPRIO_CLASS_RT, 7), 0 },
		{ V(IOPRIO_CLASS_RT, 8), -EINVAL },
		{ V(IOPRIO_CLASS_BE, 7), 0 },
		{ V(IOPRIO_CLASS_BE, 8), -EINVAL },
		{ V(IOPRIO_CLASS_IDLE, 5), 0 },
		{ V(IOPRIO_CLASS_IDLE, 4000), 0 },
		{ V(IOPRIO_CLASS_NONE, 0), 0 },
		{ V(IOPRIO_CLASS_NONE, 1), -EINVAL },
		{ V(4, 0), -EINVAL },
		{ -1, -EINVAL },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, c.prio), c.ret);
		if (!c.ret)
			KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 0), long(c.prio));
	}
	KT_EXPECT_EQ(sys_ioprio_set(0, 0, V(IOPRIO_CLASS_BE, 1)), -EINVAL);
	KT_EXPECT_EQ(sys_ioprio_get(4, 0), -EINVAL);
}

KTEST(fs_ioprio, targets_and_permissions)
{
	task_struct *other = kthreadd();
	KT_ASSERT_NOT_NULL(other);
	/* No I/O context yet: class none, level 4. */
	KT_EXPECT_NULL(other->io_context);
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 2), 4l);
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 99999), -ESRCH);
	KT_EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, 99999, V(IOPRIO_CLASS_BE, 1)), -ESRCH);

	/* A context made for another purpose starts at 0. */
	put_io_context(get_task_io_context(other, GFP_KERNEL, -1));
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 2), 0l);
	KT_EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, 2, V(IOPRIO_CLASS_IDLE, 0)), 0l);
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 2), long(V(IOPRIO_CLASS_IDLE, 0)));

	/* The user's threads: the strongest, here the class-none value of threads without a context. */
	KT_EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, V(IOPRIO_CLASS_BE, 6)), 0l);
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_USER, 0), 4l);
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_USER, 4321), -ESRCH);
	KT_EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_USER, -1, V(IOPRIO_CLASS_BE, 1)), -ESRCH);
	KT_EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_USER, 4321, V(IOPRIO_CLASS_BE, 1)), -ESRCH);
	/* The caller's group holds only the caller. */
	KT_EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PGRP, 0, V(IOPRIO_CLASS_BE, 2)), 0l);
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PGRP, 0), long(V(IOPRIO_CLASS_BE, 2)));
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PGRP, 99999), -ESRCH);

	static const struct {
		u32 uid, drop;
		int who, prio;
		long ret;
	} perms[] = {
		/* Real-time needs CAP_SYS_ADMIN, even for oneself. */
		{ 0, 1u << CAP_SYS_ADMIN, 0, V(IOPRIO_CLASS_RT, 0), -EPERM },
		{ 0, 1u << CAP_SYS_NICE, 0, V(IOPRIO_CLASS_RT, 0), 0 },
		/* Another user's task needs CAP_SYS_NICE. */
		{ 1000, 1u << CAP_SYS_NICE, 2, V(IOPRIO_CLASS_BE, 3), -EPERM },
		{ 1000, 1u << CAP_SYS_ADMIN, 2, V(IOPRIO_CLASS_BE, 3), 0 },
		/* One's own task does not. */
		{ 1000, 1u << CAP_SYS_NICE, 0, V(IOPRIO_CLASS_BE, 3), 0 },
	};
	for (const auto &c : perms) {
		as_user u(c.uid, c.drop);
		KT_EXPECT_EQ(sys_ioprio_set(IOPRIO_WHO_PROCESS, c.who, c.prio), c.ret);
	}
	KT_EXPECT_EQ(sys_ioprio_get(IOPRIO_WHO_PROCESS, 2), long(V(IOPRIO_CLASS_BE, 3)));
}

KTEST(fs_ioprio, the_stronger_of_two)
{
	static const struct {
		int a, b, best;
	} cases[] = {
		{ V(IOPRIO_CLASS_NONE, 4), V(IOPRIO_CLASS_BE, 3), V(IOPRIO_CLASS_NONE, 4) },
		{ V(IOPRIO_CLASS_BE, 0), V(IOPRIO_CLASS_RT, 7), V(IOPRIO_CLASS_RT, 7) },
		{ V(IOPRIO_CLASS_BE, 5), V(IOPRIO_CLASS_BE, 2), V(IOPRIO_CLASS_BE, 2) },
		{ V(IOPRIO_CLASS_IDLE, 0), V(IOPRIO_CLASS_BE, 7), V(IOPRIO_CLASS_BE, 7) },
		{ V(IOPRIO_CLASS_IDLE, 0), V(IOPRIO_CLASS_NONE, 0), V(IOPRIO_CLASS_NONE, 0) },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(ioprio_best((unsigned short)c.a, (unsigned short)c.b), c.best);
		KT_EXPECT_EQ(ioprio_best((unsigned short)c.b, (unsigned short)c.a), c.best);
	}
}
