/*
 * Attaches that fail after the scan give back every object they took: the
 * user volumes the scan made included; so do failed volume creations. Hosted only: the allocator
 * wrappers count the objects held (vmalloc's lazily freed ranges purged
 * first).
 */
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/delay.h>
#include <qarno/vmalloc.h>
#include "sim/sim.h" /* hosted only: the allocator wrappers count records */
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"
#include "tests/drivers/mtd/ubi/vol_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

namespace {

void free_taken(device *d) { kfree(d); }

/* What other threads free late is freed: a registered volume's node goes from devtmpfs in its own. */
void settle()
{
	local_irq_enable();
	msleep(1);
	local_irq_disable();
	vm_unmap_aliases();
}

} // namespace

KTEST(ubi_build_fault, an_attach_refused_a_device_name_gives_back_the_volumes)
{
	kt_expect_warning("sysfs_add_one");
	kt_expect_warning("kobject_add_internal");
	/* "ubi0" taken: the device itself cannot be registered; "ubi0_1": volume 0 is added, volume 1 not. */
	const struct {
		const char *taken, *message;
	} cases[] = {
		{ "ubi0", "UBI error: uif_init: cannot initialize UBI ubi0, error -17\n" },
		{ "ubi0_1", "UBI error: uif_init: cannot add volume 1\n" },
	};
	for (const auto &c : cases) {
		ubiimg::flash f(ubi_img_nor64);
		KT_ASSERT_TRUE(f.registered);
		auto *taken = static_cast<device *>(kmalloc(sizeof(device), GFP_KERNEL | __GFP_ZERO));
		KT_ASSERT_NOT_NULL(taken);
		taken->release = free_taken;
		taken->cls = &ubi_class;
		dev_set_name(taken, "%s", c.taken);
		KT_ASSERT_EQ(device_register(taken), 0);

		/* A first refusal takes what any attach may keep for good (a new chunk of sysfs inode numbers). */
		KT_EXPECT_LT(f.attach_it(), 0);
		local_irq_enable();
		msleep(50);
		local_irq_disable();
		vm_unmap_aliases();
		int objects = allocfault::live_objects;
		u64 mark = ring_mark();
		KT_EXPECT_LT(f.attach_it(), 0);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		/* The added volume's node goes from devtmpfs in its own thread. */
		local_irq_enable();
		msleep(50);
		local_irq_disable();
		vm_unmap_aliases();
		KT_EXPECT_EQ(allocfault::live_objects, objects);
		KT_EXPECT_EQ(f.d.mtd.use_count, 0);
		KT_EXPECT_NULL(ubi_devices[0]);
		device_unregister(taken);
	}
}

KTEST(ubi_build_fault, every_failed_allocation_of_an_attach_is_survived)
{
	kt_expect_warning("kobject_add_internal");
	/* A volume whose attributes could not be made is gone with its device: nothing may reach it after. */
	int n = 1;
	for (; n < 4000; n++) {
		ubiimg::flash f(ubi_img_nor64);
		KT_ASSERT_TRUE(f.registered);
		allocfault::fail_at = n;
		allocfault::allocations = 0;
		int ret = f.attach_it();
		allocfault::fail_at = 0;
		if (allocfault::allocations < n) {
			KT_EXPECT_GE(ret, 0);
			break;
		}
		if (ret < 0) {
			/* Want of memory is what the attach reports, whichever allocation failed. */
			if (ret != -ENOMEM)
				printk("allocation %d: attach %d\n", n, ret);
			KT_EXPECT_EQ(ret, -ENOMEM);
			KT_EXPECT_NULL(ubi_devices[0]);
		}
		else
			KT_EXPECT_EQ(f.detach_it(), 0);
		local_irq_enable();
		msleep(1);
		local_irq_disable();
	}
	KT_EXPECT_LT(n, 4000);
}

KTEST(ubi_build_fault, every_failed_allocation_of_a_volume_creation_is_given_back)
{
	kt_expect_warning("kobject_add_internal");
	/* Every piece of the RAM flash held first: its own writes then allocate nothing to fail. */
	ubivt::attached a(false);
	static u8 ones[4096];
	memset(ones, 0xff, sizeof(ones));
	for (u64 ofs = 0; ofs < a.mtd.size; ofs += sizeof(ones))
		a.put(ofs, ones, sizeof(ones));
	KT_ASSERT_EQ(a.attach(), 0);
	ubivt::node d(a.dev_node());
	KT_ASSERT_TRUE(d.ok());
	int avail = a.ubi->avail_pebs;
	int n = 1;
	for (; n < 4000; n++) {
		ubi_mkvol_req req = {};
		req.vol_id = 0;
		req.alignment = 1;
		req.bytes = 4 * ubivt::LEB;
		req.vol_type = UBI_DYNAMIC_VOLUME;
		req.name_len = 2;
		strlcpy(req.name, "v0", sizeof(req.name));
		settle();
		int objects = allocfault::live_objects;
		allocfault::fail_at = n;
		allocfault::allocations = 0;
		long r = d.ioctl(UBI_CMD_CREATE_VOLUME, &req);
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= n;
		if (!r) {
			/* Made, the failure absorbed (the device node's thread) or none left to fail. */
			s32 id = 0;
			KT_ASSERT_EQ(d.ioctl(UBI_CMD_REMOVE_VOLUME, &id), 0l);
			if (!failed_one)
				break;
			continue;
		}
		KT_EXPECT_EQ(r, long(-ENOMEM));
		KT_EXPECT_NULL(a.ubi->volumes[0]);
		KT_EXPECT_EQ(a.ubi->avail_pebs, avail);
		settle();
		if (allocfault::live_objects != objects)
			printk("allocation %d: %d objects left\n", n, allocfault::live_objects - objects);
		KT_EXPECT_EQ(allocfault::live_objects, objects);
	}
	KT_EXPECT_LT(n, 4000);
}
