/*
 * Mounting host-made images with each allocation of the mount failing in
 * turn: the mount fails (or gets through, the failure absorbed), and once it is unmounted or refused every object the scan,
 * the build and the super block took is given back. Hosted only: it needs
 * the wrapped allocators.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/vmalloc.h>
#include "sim/sim.h"
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/grace_period.h"

namespace {

/* Cache objects held, once what is freed after grace periods and vmalloc's lazy ranges are back. */
int objects()
{
	for (int i = 0; i < 3; i++)
		grace_period();
	vm_unmap_aliases();
	return allocfault::live_objects;
}

void mounts_survive_each_failure(const jffs2_host_image &img, unsigned long flags)
{
	printk(KERN_INFO "case: %s%s\n", img.name, flags & MS_RDONLY ? ", read-only" : "");
	jfm::flash f(1 << 20, img.erase_size);
	f.load(img);
	/* The first mount makes what stays for later ones (the mount point, the caches' first slabs). */
	KT_ASSERT_EQ(f.mount(flags), 0L);
	KT_ASSERT_EQ(f.unmount(), 0L);
	int n = 1;
	for (; n < 20000; n++) {
		int held = objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		long ret = f.mount(flags);
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= n;
		if (!ret)
			KT_ASSERT_EQ(f.unmount(), 0L);
		else /* a scan or build failure is an I/O error, whatever its cause */
			KT_EXPECT_TRUE(ret == -ENOMEM || ret == -EIO);
		int left = objects() - held;
		if (left)
			printk(KERN_ERR "%s, allocation %d: mount %ld, %d objects left\n", img.name, n, ret, left);
		KT_EXPECT_EQ(left, 0);
		if (!failed_one || left)
			break;
	}
	printk(KERN_INFO "%s: %d allocations failed in turn\n", img.name, n - 1);
	KT_EXPECT_LT(n, 20000);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, jffs2_mount_fault, every_failed_allocation_of_a_mount_is_given_back)
{
	mounts_survive_each_failure(jffs2_img_plain64k, MS_RDONLY);
	mounts_survive_each_failure(jffs2_img_sum16k, MS_RDONLY);
	/* Read-write: each mount starts the collector's thread as well. */
	mounts_survive_each_failure(jffs2_img_sum64k, 0);
}
