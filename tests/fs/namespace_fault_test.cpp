/*
 * Mounting and copying trees with each of their allocations failing in
 * turn: a failure gives back every record, ID and reference taken before
 * it. Hosted only: it needs the wrapped allocators.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "mount_fixture.h"
#include "sim/sim.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/kernel/fork_fixture.h"

using namespace mntt;

namespace {

/* Cache objects held, once the memory freed after grace periods is back. */
int objects()
{
	for (int i = 0; i < 3; i++)
		forkt::grace_period();
	return allocfault::live_objects;
}

/* The ID the next mount gets. */
int next_id()
{
	vfsmount *probe = new_tree();
	int id = rec(probe)->mnt_id;
	mntput(probe);
	return id;
}

/* Runs make with the n-th allocation failing: whether it failed, leaving the objects and the next ID as they were. */
template <typename F> bool fails_cleanly(int n, F make)
{
	int id = next_id(), held = objects();
	allocfault::allocations = 0;
	allocfault::fail_at = n;
	long result = make();
	allocfault::fail_at = 0;
	if (result == 0)
		return false;
	printk("allocation %d fails\n", n);
	KT_EXPECT_EQ(result, (long)-ENOMEM);
	KT_EXPECT_EQ(objects(), held);
	KT_EXPECT_EQ(next_id(), id);
	return true;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_namespace_faults, each_failed_allocation_of_a_mount_or_copy_leaves_nothing)
{
	vfsmount *top = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(top);
	vfsmount *a = mount_tree_at(top, "a");
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(mount_tree_at(a, "b"));
	KT_ASSERT_NOT_NULL(mount_tree_at(top, "b"));

	int n = 1;
	while (n < 40 && fails_cleanly(n, [top] {
		mount_record *copy = copy_tree(rec(top), top->mnt_root, CL_COPY_ALL);
		if (IS_ERR(copy))
			return (long)copy;
		long copied = children(&copy->mnt);
		umount(&copy->mnt, 0);
		return copied == 3 ? 0L : -EINVAL;
	}))
		n++;
	KT_EXPECT_GT(n, 4); /* one at least for each of the four mounts */

	/* The mount's own allocations, before the filesystem's mount (which here fails with nothing taken). */
	static fs_type refusing = {};
	refusing.name = "refusing";
	refusing.mount = [](fs_type *, int, const char *, void *) { return ERR_PTR<dentry>(-EIO); };
	n = 1;
	while (n < 40 && fails_cleanly(n, [] {
		vfsmount *m = vfs_kern_mount(&refusing, 0, "device", nullptr);
		return (long)m == -EIO ? 0L : (long)m;
	}))
		n++;
	KT_EXPECT_GT(n, 2); /* the record and the device name at least */
	umount(top);
}
