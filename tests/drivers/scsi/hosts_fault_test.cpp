/*
 * Allocating and registering a host with each of its allocations failing
 * in turn: whatever the failure, the driver's one put gives every object
 * back and leaves the parent's references as they were.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_transport.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/irqs_on.h"

namespace {

int no_queue(Scsi_Host *, scsi_cmnd *) { return SCSI_MLQUEUE_HOST_BUSY; }

void parent_release(device *) {}

using irqs_on = kt_irqs_on;

} // namespace

KTEST(scsi_hosts_fault, a_failed_allocation_or_registration_leaves_nothing_after_the_put)
{
	kt_expect_warning("kobject_add_internal");
	irqs_on on;
	scsi_host_template t = {};
	t.name = "hostfault";
	t.queuecommand = no_queue;
	t.can_queue = 1;
	t.this_id = -1;
	t.sg_tablesize = 16;
	/* A transport with host data and a work queue: every step of the registration allocates. */
	static scsi_transport_template transport = {};
	transport.host_size = 24;
	transport.create_work_queue = 1;
	static device parent;
	parent = {};
	parent.release = parent_release;
	device_initialize(&parent);
	dev_set_name(&parent, "qsfpar");
	KT_ASSERT_EQ(device_add(&parent), 0);
	int parent_refs = parent.kobj.kref;

	int n = 1, failures = 0;
	bool done = false;
	for (; n < 400 && !done; n++) {
		int before = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		Scsi_Host *shost = scsi_host_alloc(&t, 8);
		int ret = -ENOMEM;
		if (shost) {
			shost->transportt = &transport;
			ret = scsi_add_host(shost, &parent);
		}
		allocfault::fail_at = 0;
		done = allocfault::allocations < n;
		if (ret) {
			failures++;
			KT_EXPECT_NE(ret, 0);
		} else {
			scsi_remove_host(shost);
		}
		if (shost)
			scsi_host_put(shost);
		int after = allocfault::settled_objects();
		if (after != before)
			printk(KERN_ERR "allocation %d (result %d): %d objects left\n", n, ret, after - before);
		KT_EXPECT_EQ(after, before);
		KT_EXPECT_EQ(parent.kobj.kref, parent_refs);
	}
	KT_EXPECT_TRUE(done);
	KT_EXPECT_GT(failures, 5);
	device_unregister(&parent);
}
