/*
 * Device-number maps when memory is short, and what they give back:
 * hosted only, for the wrapped allocators that fail a chosen allocation
 * and count the objects held.
 */
#include <qarno/errno.h>
#include <qarno/kobj_map.h>
#include <qarno/kobject.h>
#include <qarno/ktest.h>
#include <qarno/mutex.h>
#include "sim/sim.h"
#include "tests/kernel/alloc_fault.h"

using namespace allocfault;

namespace {

DEFINE_MUTEX(map_lock);
kobject obj;
kobject *give(dev_t, int *, void *data) { return static_cast<kobject *>(data); }
kobject *none(dev_t, int *, void *) { return nullptr; }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, drivers_kobj_map_fault, failed_allocations_leave_nothing_behind)
{
	int held = live_objects;
	for (int n = 1; n <= 2; n++) {
		allocations = 0;
		fail_at = n;
		KT_EXPECT_NULL(kobj_map_init(none, &map_lock));
		fail_at = 0;
		KT_EXPECT_EQ(live_objects, held);
	}
	struct kobj_map *domain = kobj_map_init(none, &map_lock);
	KT_ASSERT_NOT_NULL(domain);
	held = live_objects;
	allocations = 0;
	fail_at = 1;
	KT_EXPECT_EQ(kobj_map(domain, MKDEV(3, 0), 300ul << 20, nullptr, give, nullptr, &obj), -ENOMEM);
	fail_at = 0;
	int index;
	KT_EXPECT_NULL(kobj_lookup(domain, MKDEV(3, 0), &index));
	KT_EXPECT_EQ(live_objects, held);
	/* The records of one registration are one block, freed whole. */
	KT_ASSERT_EQ(kobj_map(domain, MKDEV(3, 0), 300ul << 20, nullptr, give, nullptr, &obj), 0);
	KT_EXPECT_EQ(live_objects, held + 1);
	kobj_unmap(domain, MKDEV(3, 0), 300ul << 20);
	KT_EXPECT_EQ(live_objects, held);
}
