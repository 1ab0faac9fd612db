/*
 * The disk driver's probe with each of its allocations failing in turn:
 * whatever fails, the probe and a later removal leave no object, no
 * reference and no disk index behind.
 */
#include <qarno/async.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/sd.h>
#include "tests/drivers/scsi/sd_fixture.h"
#include "tests/kernel/alloc_fault.h"

namespace {

/* The objects held, but for the spare layers the index allocator keeps after a failed pre-allocation. */
int held_objects()
{
	if (!allocfault::watched)
		allocfault::watched = allocfault::cache_named("idr_layer_cache");
	int held = allocfault::settled_objects();
	return held - allocfault::watched_objects;
}

} // namespace

KTEST(scsi_sd_fault, a_failed_probe_leaves_nothing_behind)
{
	kt_expect_warning("kobject_add_internal");
	sdt::rig r({});
	KT_ASSERT_NOT_NULL(r.sdkp);
	r.unbind();
	device *dev = &r.sdev->sdev_gendev;
	const int dev_refs = dev->kobj.kref;
	int failures = 0;
	bool done = false;
	for (int n = 1; n < 400 && !done; n++) {
		int before = held_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		device_attach(dev);
		allocfault::fail_at = 0;
		done = allocfault::allocations < n;
		async_synchronize_full_domain(&scsi_sd_probe_domain);
		bool bound = dev->driver;
		if (bound) {
			auto *sdkp = static_cast<scsi_disk *>(dev_get_drvdata(dev));
			/* The failed probes before gave their index back. */
			KT_EXPECT_STREQ(sdkp->disk->disk_name, "sda");
			r.unbind();
		} else {
			failures++;
			KT_EXPECT_NULL(dev_get_drvdata(dev));
		}
		int after = held_objects();
		if (after != before)
			printk(KERN_ERR "allocation %d (%s): %d objects left\n", n, bound ? "bound" : "failed",
			       after - before);
		KT_EXPECT_EQ(after, before);
		KT_EXPECT_EQ(int(dev->kobj.kref), dev_refs);
	}
	KT_EXPECT_TRUE(done);
	KT_EXPECT_GT(failures, 20);
	allocfault::watched = nullptr;
}
