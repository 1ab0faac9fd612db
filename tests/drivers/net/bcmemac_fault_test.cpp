/*
 * The MAC's probe with each allocation failing in turn: a refused probe
 * gives back every object it took and leaves no interface, no region and
 * no interrupt behind; one that got through (a receive buffer missing,
 * say) removes cleanly.
 * Hosted only: it needs the wrapped allocators.
 */
#include "tests/drivers/net/bcmemac_fixture.h"
#include <qarno/printk.h>
#include <qarno/vmalloc.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/grace_period.h"
#include "tests/ktest/log_text.h"

using namespace emactest;

KTEST(bcmemac_fault, every_failed_allocation_of_a_probe_is_given_back)
{
	kt_expect_warning("kobject_add_internal");
	/* The first probe makes what stays for later ones (the caches' first slabs, the name's sysfs nodes). */
	KT_ASSERT_NOT_NULL(fresh(1));
	fresh_model(1);
	bcmemac_platform_data pd = { .phy_type = BRCM_PHY_TYPE_INT, .phy_id = -1, .macaddr = {} };
	memcpy(pd.macaddr, OWN_MAC, 6);
	int n = 1, refused = 0;
	for (; n < 2000; n++) {
		fresh_model(1);
		int held = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		net_device *dev = add_device(&pd);
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= n;
		platform_device *pdev = find_pdev();
		if (!dev && pdev) {
			refused++;
			KT_EXPECT_NULL(__dev_get_by_name(&init_net, "eth0"));
			local_irq_enable();
			platform_device_unregister(pdev);
			local_irq_disable();
			resource *r = request_mem_region(sim::EMAC_PHYS, sim::EMAC_SIZE, "fault-check");
			KT_EXPECT_NOT_NULL(r);
			if (r)
				release_mem_region(sim::EMAC_PHYS, sim::EMAC_SIZE);
			int left = allocfault::settled_objects() - held;
			if (left)
				printk(KERN_ERR "probe, allocation %d: %d objects left\n", n, left);
			KT_EXPECT_EQ(left, 0);
		}
		if (!failed_one)
			break;
	}
	KT_EXPECT_LT(n, 2000);
	KT_EXPECT_GT(refused, 0);
	fresh_model(1);
}

/* Refused at the interrupt's request, after the rings have their buffers: every object comes back. */
KTEST(bcmemac_fault, a_probe_without_an_interrupt_gives_every_object_back)
{
	KT_ASSERT_NOT_NULL(fresh(1));
	fresh_model(1);
	bcmemac_platform_data pd = { .phy_type = BRCM_PHY_TYPE_INT, .phy_id = -1, .macaddr = {} };
	int held = allocfault::settled_objects();
	KT_EXPECT_NULL(add_device(&pd, true, false));
	platform_device *pdev = find_pdev();
	KT_ASSERT_NOT_NULL(pdev);
	KT_EXPECT_NULL(pdev->dev.driver);
	local_irq_enable();
	platform_device_unregister(pdev);
	local_irq_disable();
	KT_EXPECT_EQ(allocfault::settled_objects() - held, 0);
	fresh_model(1);
}

/* A receive buffer that cannot be had leaves its descriptor empty; the next poll fills it. */
KTEST(bcmemac_fault, a_missing_receive_buffer_is_refilled_by_the_next_poll)
{
	net_device *dev = fresh(1);
	KT_ASSERT_NOT_NULL(dev);
	handler h;
	KT_ASSERT_EQ(up(dev), 0);
	pass(10);
	static u8 frame[128];
	unsigned n = make_frame(frame, 60, 1);
	u32 fcs = sim::emac_fcs(frame, n);
	memcpy(frame + n, &fcs, 4);
	auto empty = [] {
		int e = 0;
		for (int i = 0; i < 104; i++)
			e += sim::emac_peek(0x2800 + 8 * i + 4) == 0;
		return e;
	};

	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	allocfault::fail_run = 1000;
	KT_ASSERT_TRUE(sim::emac_receive(frame, n + 4));
	local_irq_enable();
	local_irq_disable();
	allocfault::fail_at = 0;
	allocfault::fail_run = 0;
	KT_EXPECT_EQ(rx.count, 1);
	KT_EXPECT_EQ(empty(), 1);

	KT_ASSERT_TRUE(sim::emac_receive(frame, n + 4));
	local_irq_enable();
	local_irq_disable();
	KT_EXPECT_EQ(rx.count, 2);
	KT_EXPECT_EQ(empty(), 0);
	down(dev);
}
