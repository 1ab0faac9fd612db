/*
 * RF-kill registration and /dev/rfkill's open while each of their
 * allocations fails in turn: every failure gives back what it took.
 * Hosted only: the wrapped allocators fail a chosen allocation.
 */
#include <qarno/errno.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/net/rfkill/rfkill_fixture.h"

using namespace allocfault;
using namespace rfkillt;

namespace {

// Accepts every request, so an error from registration does not come from the driver's callback.
int no_block(void *, bool) { return 0; }
constexpr rfkill_ops quiet_ops = { .poll = nullptr, .query = nullptr, .set_block = no_block };

} // namespace

// Round n fails the nth allocation, and the loop stops at the first round that makes fewer than n,
// since nothing failed there. If a registration made 5 allocations, rounds 1 to 5 would each lose
// one and round 6 would break with reached at 5.
KTEST_AT(KT_STAGE_MOUNTS, rfkill_fault, registration_fails_cleanly_at_each_allocation)
{
	kt_expect_warning("kobject_add_internal");
	irqs_on on;
	int failures = 0, n, ret = -1;
	for (n = 1; n < 200; n++) {
		int objects = settled_objects();
		allocations = 0;
		fail_at = n;
		rfkill *r = rfkill_alloc("qfault", nullptr, RFKILL_TYPE_WLAN, &quiet_ops, nullptr);
		ret = r ? rfkill_register(r) : -ENOMEM;
		fail_at = 0;
		// Copied before the teardown below, which could raise the count.
		int reached = allocations;
		if (r && !ret) {
			settle();
			rfkill_unregister(r);
		}
		if (ret)
			failures++;
		if (ret && ret != -ENOMEM)
			printk(KERN_ERR "allocation %d: %d\n", n, ret);
		KT_EXPECT_TRUE(!ret || ret == -ENOMEM);
		// r is null here when rfkill_alloc itself failed, and the call must accept that.
		rfkill_destroy(r);
		settle();
		if (settled_objects() != objects) {
			printk(KERN_ERR "allocation %d: objects left\n", n);
			KT_EXPECT_EQ(settled_objects(), objects);
		}
		if (reached < n)
			break;
	}
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_GT(failures, 1);
}

// Same counting scheme as for registration, with two switches present so that an open that
// succeeds has two records to deliver.
KTEST_AT(KT_STAGE_MOUNTS, rfkill_fault, open_fails_cleanly_at_each_allocation)
{
	irqs_on on;
	sw a, b;
	KT_ASSERT_EQ(a.reg(), 0);
	KT_ASSERT_EQ(b.reg(), 0);
	chardevt::nodes t;
	KT_ASSERT_EQ(t.mount_dev(), 0);
	int failures = 0, n;
	long err = -1;
	for (n = 1; n < 100; n++) {
		int objects = settled_objects();
		allocations = 0;
		fail_at = n;
		file *f = filp_open("/dev/rfkill", O_RDWR | O_NONBLOCK, 0);
		fail_at = 0;
		int reached = allocations;
		err = IS_ERR(f) ? PTR_ERR(f) : 0;
		if (err) {
			failures++;
			KT_EXPECT_EQ(err, (long)-ENOMEM);
		} else {
			/* An opened file has both records. */
			loff_t pos = 0;
			rfkill_event_record ev[2];
			KT_EXPECT_EQ(vfs_read(f, reinterpret_cast<char *>(&ev[0]), 8, &pos), 8l);
			KT_EXPECT_EQ(vfs_read(f, reinterpret_cast<char *>(&ev[1]), 8, &pos), 8l);
			chardevt::close(f);
		}
		if (settled_objects() != objects) {
			printk(KERN_ERR "allocation %d: objects left\n", n);
			KT_EXPECT_EQ(settled_objects(), objects);
		}
		if (reached < n)
			break;
	}
	KT_EXPECT_EQ(err, 0l);
	// Without this the test would pass even if the injected failures did not reach the open.
	KT_EXPECT_GT(failures, 2);
}
