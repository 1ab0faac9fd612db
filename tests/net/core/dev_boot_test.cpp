/* Boot settings of old-style hardware ("netdev=", "ether=") and what probing drivers read of them. */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include "tests/init/boot_option.h"
#include "tests/ktest/exported.h"
#include "netdev_fixture.h"

using namespace ndt;

KTEST(dev_boot, settings_reach_the_named_device_and_the_table_holds_eight)
{
	irqs_on on;
	KT_EXPECT_EQ(run_option("netdev=", "9,0x300,0,0,eth0"), 1);
	/* Integers without a name are not kept. */
	KT_EXPECT_EQ(run_option("netdev=", "5,0x280"), 0);
	KT_EXPECT_EQ(run_option("ether=", "10,0x340,0xd0000,0xd4000,abcdefghijklmnopqrst"), 1);

	net_device *d = make("eth0");
	d->mem_start = 0x1234;
	KT_EXPECT_EQ(netdev_boot_setup_check(d), 1);
	KT_EXPECT_EQ(d->irq, 9u);
	KT_EXPECT_EQ(d->base_addr, 0x300ul);
	KT_EXPECT_EQ(d->mem_start, 0ul);
	KT_EXPECT_EQ(d->mem_end, 0ul);
	/* The long name was kept cut to 15 characters. */
	strcpy(d->name, "abcdefghijklmno");
	KT_EXPECT_EQ(netdev_boot_setup_check(d), 1);
	KT_EXPECT_EQ(d->irq, 10u);
	KT_EXPECT_EQ(d->mem_end, 0xd4000ul);
	strcpy(d->name, "eth1");
	KT_EXPECT_EQ(netdev_boot_setup_check(d), 0);

	/* Six slots are left: a ninth setting is ignored. */
	char value[32];
	for (int i = 0; i < 6; i++) {
		snprintf(value, sizeof(value), "%d,0x%x,eth%d", 3 + i, 0x200 + 0x20 * i, 2 + i);
		KT_EXPECT_EQ(run_option("netdev=", value), 1);
	}
	KT_EXPECT_EQ(run_option("netdev=", "11,0x400,eth9"), 0);
	KT_EXPECT_EQ(netdev_boot_base("eth", 9), 0ul);

	KT_EXPECT_EQ(netdev_boot_base("eth", 3), 0x220ul);
	KT_EXPECT_EQ(netdev_boot_base("foo", 0), 0ul);
	/* A device that exists is not probed again. */
	strcpy(d->name, "eth3");
	KT_ASSERT_EQ(register_netdev(d), 0);
	KT_EXPECT_EQ(netdev_boot_base("eth", 3), 1ul);
	destroy(d);
}

/* Drivers of old-style hardware read the settings when they probe. */
KTEST(dev_boot, what_probing_drivers_read_is_exported)
{
	static const offered_symbol calls[] = {OFFERED(netdev_boot_setup_check), OFFERED(netdev_boot_base)};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
