/*
 * A host allocated and started while each of its allocations fails in
 * turn: a failure gives back everything the allocation group took, and
 * a started host's stop resource stops exactly the ports started.
 * Hosted only: the wrapped allocators fail a chosen allocation.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include "tests/drivers/ata/sim_ata.h"
#include "tests/kernel/alloc_fault.h"

using namespace allocfault;

namespace {

int started, stopped, host_stops;
int count_start(ata_port *) { return ++started, 0; }
void count_stop(ata_port *) { stopped++; }
void count_host_stop(ata_host *) { host_stops++; }

ata_port_operations counted_ops = {
	.port_start = count_start,
	.port_stop = count_stop,
	.host_stop = count_host_stop,
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, libata_host_fault, alloc_and_start_fail_cleanly_at_each_allocation)
{
	int failures = 0, n, ret = -1;
	for (n = 1; n < 100; n++) {
		device dev;
		simata::add_controller(&dev);
		int objects = settled_objects();
		started = stopped = host_stops = 0;
		ata_port_info pi = {};
		pi.port_ops = &counted_ops;
		const ata_port_info *ppi[] = {&pi, nullptr};
		allocations = 0;
		fail_at = n;
		ata_host *host = ata_host_alloc_pinfo(&dev, ppi, 3);
		ret = host ? ata_host_start(host) : -ENOMEM;
		fail_at = 0;
		int reached = allocations;
		if (ret) {
			failures++;
			KT_EXPECT_EQ(ret, -ENOMEM);
			KT_EXPECT_EQ(started, 0); /* the stop resource is taken before any port starts */
		}
		KT_EXPECT_TRUE(!host || dev_get_drvdata(&dev) == host);
		devres_release_all(&dev);
		KT_EXPECT_NULL(dev_get_drvdata(&dev));
		KT_EXPECT_EQ(stopped, started);
		KT_EXPECT_EQ(host_stops, ret ? 0 : 1);
		if (settled_objects() != objects) {
			printk(KERN_ERR "allocation %d: objects left\n", n);
			KT_EXPECT_EQ(settled_objects(), objects);
		}
		simata::remove_controller(&dev);
		if (reached < n)
			break;
	}
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_EQ(started, 3);
	KT_EXPECT_GT(failures, 3);
}
