/*
 * Attaches that fail after the scan give back every object they took: the
 * user volumes the scan made included. Hosted only: the allocator
 * wrappers count the objects held (vmalloc's lazily freed ranges purged
 * first).
 */
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/vmalloc.h>
#include "sim/sim.h" /* hosted only: the allocator wrappers count records */
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

namespace {

void free_taken(device *d) { kfree(d); }

} // namespace

KTEST(ubi_build_fault, an_attach_refused_its_class_device_gives_back_the_volumes)
{
	ubiimg::flash f(ubi_img_nor64);
	KT_ASSERT_TRUE(f.registered);
	/* "ubi0" is taken in the class, so the device cannot be registered. */
	auto *taken = static_cast<device *>(kmalloc(sizeof(device), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(taken);
	taken->release = free_taken;
	taken->cls = &ubi_class;
	dev_set_name(taken, "ubi0");
	KT_ASSERT_EQ(device_register(taken), 0);

	vm_unmap_aliases();
	int objects = allocfault::live_objects;
	u64 mark = ring_mark();
	KT_EXPECT_LT(f.attach_it(), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: uif_init: cannot initialize UBI ubi0, error"));
	vm_unmap_aliases();
	KT_EXPECT_EQ(allocfault::live_objects, objects);
	KT_EXPECT_EQ(f.d.mtd.use_count, 0);
	KT_EXPECT_NULL(ubi_devices[0]);
	device_unregister(taken);
}
