/*
 * The chip's clocks: lookup by name prefix, parents switched on first and
 * off last, counts without power management, wake-on-LAN bits, callbacks
 * and the options.
 */
#include <qarno/clk.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/string.h>
#include <qarno/ktest.h>
#include <asm/brcmstb.h>
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

// Drives the board's clocks through the clk and brcm_pm calls and judges them by the log and by
// brcm_pm_flags. pm_on sets brcm_pm_enabled for one test and puts the old value back on leaving,
// because enable counts move either way but clocks switch only while it is set. The clocks and
// their counts are shared by all tests, so each enable needs its disable, or a later test would
// miss a first or last switch. Callbacks are likewise unregistered before a test ends. The later
// tests reach the same clocks through a bus notifier and through a device's managed resources.
struct pm_on {
	int saved = brcm_pm_enabled;
	pm_on(int on) { brcm_pm_enabled = on; }
	~pm_on() { brcm_pm_enabled = saved; }
};

int cb_calls;
int note_cb(int, void *) { return ++cb_calls; }

} // namespace

KTEST(arch_brcmstb_clock, lookup_takes_the_first_name_with_the_prefix)
{
	// "moca" must give the clock of exactly that name although "moca-wol" and "moca_genet" share
	// the prefix, so the order of the clock table matters.
	struct {
		const char *id;
		clk *want;
	} cases[] = {
		{ "moca", clk_get(nullptr, "moca") },
		{ "moca-", clk_get(nullptr, "moca-wol") },
		{ "moca_", clk_get(nullptr, "moca_genet") },
		{ "net", clk_get(nullptr, "network") },
		{ "", clk_get(nullptr, "sata") },
	};
	for (auto &c : cases) {
		// The wanted clocks come from lookups too. Without this check two equal error pointers
		// would pass as a match.
		KT_EXPECT_FALSE(IS_ERR(c.want));
		KT_EXPECT_EQ(clk_get(nullptr, c.id), c.want);
	}
	KT_EXPECT_NE(clk_get(nullptr, "moca"), clk_get(nullptr, "moca-wol"));
	KT_EXPECT_EQ(PTR_ERR(clk_get(nullptr, "xyz")), -ENOENT);
	KT_EXPECT_EQ(PTR_ERR(clk_get(nullptr, nullptr)), -ENOENT);
	KT_EXPECT_EQ(clk_get_parent(clk_get(nullptr, "enet")), clk_get(nullptr, "network"));
	// A driver may pass on a failed lookup unchecked, so null and error pointers must be turned
	// away without being dereferenced.
	KT_EXPECT_NULL(clk_get_parent(ERR_PTR<clk>(-ENOENT)));
	KT_EXPECT_EQ(clk_enable(nullptr), -EINVAL);
	KT_EXPECT_EQ(clk_enable(ERR_PTR<clk>(-ENOENT)), -EINVAL);
	KT_EXPECT_EQ(clk_set_parent(nullptr, nullptr), -EINVAL);
	clk_disable(nullptr);
}

KTEST(arch_brcmstb_clock, parents_go_on_first_and_off_last)
{
	pm_on pm(1);
	clk *enet = clk_get(nullptr, "enet"), *net = clk_get(nullptr, "network");
	u64 mark = ring_mark();
	// The first enable takes enet from 0 to 1 and switches its parent on before it; the second
	// only raises enet's count to 2. The number in brackets is the count after the switch.
	KT_EXPECT_EQ(clk_enable(enet), 0);
	KT_EXPECT_EQ(clk_enable(enet), 0);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "__clk_enable: network [1]\n__clk_enable: enet [1]\n");
	mark = ring_mark();
	clk_disable(enet);
	// enet went from 2 to 1, so nothing is switched and the parent stays on.
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "");
	clk_disable(enet);
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "__clk_disable: enet [0]\n__clk_disable: network [0]\n");
	/* network's count is back to 0: enabling it again reports 1. */
	mark = ring_mark();
	clk_enable(net);
	clk_disable(net);
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "__clk_enable: network [1]\n__clk_disable: network [0]\n");
}

KTEST(arch_brcmstb_clock, without_power_management_counts_move_but_nothing_switches)
{
	pm_on pm(0);
	clk *wol = clk_get(nullptr, "enet-wol");
	u64 mark = ring_mark();
	// The count goes from 0 to 1 here, but no flag is set and nothing is logged.
	KT_EXPECT_EQ(clk_enable(wol), 0);
	KT_EXPECT_EQ(brcm_pm_flags & BRCM_PM_FLAG_ENET_WOL, 0);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "");
	brcm_pm_enabled = 1;
	/* The count stood at 1: a second enable switches nothing, and the last disable does. */
	clk_enable(wol);
	// The count is now 2, and the disable below brings it to 1. The bit is set on a step from 0 to
	// 1, which for this clock happened while power management was off.
	KT_EXPECT_EQ(brcm_pm_flags & BRCM_PM_FLAG_ENET_WOL, 0);
	clk_disable(wol);
	clk_enable(clk_get(nullptr, "moca-wol"));
	// Compared as a whole, so a stray ENET_WOL bit would show as well.
	KT_EXPECT_EQ(brcm_pm_flags, BRCM_PM_FLAG_MOCA_WOL);
	clk_disable(clk_get(nullptr, "moca-wol"));
	clk_disable(wol);
	KT_EXPECT_EQ(brcm_pm_flags, 0);
	// The count is back at 0, so this enable does switch and sets the bit.
	clk_enable(wol);
	KT_EXPECT_EQ(brcm_pm_flags, BRCM_PM_FLAG_ENET_WOL);
	clk_disable(wol);
	KT_EXPECT_EQ(brcm_pm_flags, 0);
}

KTEST(arch_brcmstb_clock, callbacks_register_by_name)
{
	KT_EXPECT_EQ(brcm_pm_register_cb("xyz", note_cb, nullptr), -ENOENT);
	KT_EXPECT_EQ(brcm_pm_register_cb(nullptr, note_cb, nullptr), -ENOENT);
	KT_EXPECT_EQ(brcm_pm_unregister_cb("xyz"), -ENOENT);
	KT_EXPECT_EQ(brcm_pm_register_cb("sata", note_cb, nullptr), 0);
	KT_EXPECT_EQ(brcm_pm_unregister_cb("sata"), 0);
	/* Unregistered: a new callback may take its place. */
	KT_EXPECT_EQ(brcm_pm_register_cb("sata", note_cb, nullptr), 0);
	// The clock must end without a callback: sata_power_asks_the_registered_driver starts by
	// expecting none.
	KT_EXPECT_EQ(brcm_pm_unregister_cb("sata"), 0);
}

KTEST(arch_brcmstb_clock, options_switch_power_management_and_hashing_off)
{
	// Starting from 1 makes sure that the 0 below comes from the option's handler; the destructor
	// then undoes what the handler did.
	pm_on pm(1);
	int hash = brcm_pm_hash_enabled;
	static char empty[] = "";
	for (const boot_option *p = __setup_start; p < __setup_end; p++)
		if (!strcmp(p->text, "nopm") || !strcmp(p->text, "nohash"))
			KT_EXPECT_EQ(p->handler(empty), 0);
	KT_EXPECT_EQ(brcm_pm_enabled, 0);
	KT_EXPECT_EQ(brcm_pm_hash_enabled, 0);
	brcm_pm_hash_enabled = hash;
}

namespace {

int sata_event;
// Answers with the int behind arg, so the test can change the driver's answer after registering by
// assigning to it.
int sata_cb(int event, void *arg)
{
	sata_event = event;
	return *static_cast<int *>(arg);
}

} // namespace

KTEST(arch_brcmstb_clock, sata_power_asks_the_registered_driver)
{
	char buf[32];
	KT_EXPECT_EQ(brcm_pm_store_sata_power(nullptr, nullptr, "1", 1), -EINVAL); /* no callback */
	KT_EXPECT_EQ(brcm_pm_show_sata_power(nullptr, nullptr, buf), 2);
	KT_EXPECT_STREQ(buf, "0\n");
	clk *sata = clk_get(nullptr, "sata");
	// No write has succeeded yet, so the 1 read next comes from the clock being enabled and not
	// from stored text.
	clk_enable(sata);
	brcm_pm_show_sata_power(nullptr, nullptr, buf);
	KT_EXPECT_STREQ(buf, "1\n");
	clk_disable(sata);

	// The callback keeps a pointer to this local, so it has to be unregistered before the test
	// returns.
	int result = 0;
	KT_ASSERT_EQ(brcm_pm_register_cb("sata", sata_cb, &result), 0);
	// Any nonzero number asks for power up, and success returns the full length, newline included.
	KT_EXPECT_EQ(brcm_pm_store_sata_power(nullptr, nullptr, "5\n", 2), 2);
	KT_EXPECT_EQ(sata_event, BRCM_PM_EVENT_POWER_UP);
	KT_EXPECT_EQ(brcm_pm_store_sata_power(nullptr, nullptr, "0", 1), 1);
	KT_EXPECT_EQ(sata_event, BRCM_PM_EVENT_POWER_DOWN);
	result = -EIO;
	// The callback's own error takes the place of the byte count.
	KT_EXPECT_EQ(brcm_pm_store_sata_power(nullptr, nullptr, "1", 1), -EIO);
	KT_EXPECT_EQ(brcm_pm_store_sata_power(nullptr, nullptr, "on", 2), -EINVAL);
	KT_EXPECT_EQ(brcm_pm_unregister_cb("sata"), 0);
}

KTEST(arch_brcmstb_clock, settings_files_round_trip)
{
	// The inputs pin down how each setting is parsed: the DDR timeout is signed, the flags are
	// hexadecimal, and the standby timeout is unsigned, since 4000000000 would come back from a
	// signed 32-bit value as -294967296. halt_mode is reduced to 0 or 1.
	struct {
		ssize_t (*store)(device *, device_attribute *, const char *, size_t);
		ssize_t (*show)(device *, device_attribute *, char *);
		const char *in, *out;
	} cases[] = {
		{ brcm_pm_store_ddr_timeout, brcm_pm_show_ddr_timeout, "-3", "-3\n" },
		{ brcm_pm_store_standby_flags, brcm_pm_show_standby_flags, "ff", "0xff\n" },
		{ brcm_pm_store_standby_timeout, brcm_pm_show_standby_timeout, "4000000000", "4000000000\n" },
		{ brcm_pm_store_halt_mode, brcm_pm_show_halt_mode, "7", "1\n" },
		{ brcm_pm_store_halt_mode, brcm_pm_show_halt_mode, "0", "0\n" },
	};
	char buf[32];
	for (auto &c : cases) {
		KT_EXPECT_EQ(c.store(nullptr, nullptr, c.in, strlen(c.in)), (ssize_t)strlen(c.in));
		c.show(nullptr, nullptr, buf);
		KT_EXPECT_STREQ(buf, c.out);
		// "x" is neither a decimal nor a hexadecimal digit, so every parser must refuse it.
		KT_EXPECT_EQ(c.store(nullptr, nullptr, "x", 1), -EINVAL);
		c.show(nullptr, nullptr, buf);
		KT_EXPECT_STREQ(buf, c.out); /* refused text changes nothing */
	}
	brcm_pm_show_time_at_wakeup(nullptr, nullptr, buf);
	KT_EXPECT_STREQ(buf, "0x0 0x0\n");
	brcm_pm_ddr_timeout = 0;
	brcm_pm_standby_flags = brcm_pm_standby_timeout = 0;
	// The last case stored 0, so the value has to be set back by hand.
	brcm_pm_halt_mode = 1;
}

KTEST(arch_brcmstb_clock, drivers_link_against_the_clock_interface)
{
	// A loadable driver resolves these names when it is loaded, so a lost export would not show up
	// in building the kernel itself.
	static const offered_symbol calls[] = {
		OFFERED(clk_get), OFFERED(clk_put), OFFERED(clk_enable), OFFERED(clk_disable),
		OFFERED(clk_set_parent), OFFERED(clk_get_parent), OFFERED(brcm_pm_register_cb),
		OFFERED(brcm_pm_unregister_cb), OFFERED(brcm_pm_set_dram_encoder), OFFERED(brcm_pm_deep_sleep),
		OFFERED(brcm_pm_sata_enable), OFFERED(brcm_pm_sata_disable), OFFERED(brcm_pm_genet_enable),
		OFFERED(brcm_pm_genet_disable), OFFERED(brcm_pm_genet1_enable), OFFERED(brcm_pm_genet1_disable),
		OFFERED(brcm_pm_moca_enable), OFFERED(brcm_pm_moca_disable), OFFERED(brcm_pm_usb_enable),
		OFFERED(brcm_pm_usb_disable), OFFERED(brcm_pm_network_enable), OFFERED(brcm_pm_network_disable),
		OFFERED(brcm_pm_genet_enable_wol), OFFERED(brcm_pm_genet_disable_wol),
		OFFERED(brcm_pm_moca_enable_wol), OFFERED(brcm_pm_moca_disable_wol),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {

// A bus of the test's own keeps the notifier away from the board's real devices.
bus_type clk_bus = { .name = "qclkbus" };

/* The board's flags as a driver's probe and remove see them. */
int flags_at_probe, flags_at_remove;
// Returning 0 binds the device, without which remove_flags would not run later.
int probe_flags(device *)
{
	flags_at_probe = brcm_pm_flags;
	return 0;
}
int remove_flags(device *)
{
	flags_at_remove = brcm_pm_flags;
	return 0;
}

} // namespace

KTEST(arch_brcmstb_clock, a_bus_notifier_forces_the_listed_clocks_on_before_probe_and_off_after_remove)
{
	/* The wake-on-LAN clocks are the ones whose switch shows, in the board's flags. */
	pm_on pm(1);
	int saved_flags = brcm_pm_flags;
	brcm_pm_flags = 0;
	// The unknown name stands between two real ones to show that it is skipped without ending the
	// walk; the null ends the list.
	static pm_clk_notifier_block blk = { {}, nullptr, { "enet-wol", "nosuchclk", "moca-wol", nullptr } };
	KT_ASSERT_EQ(bus_register(&clk_bus), 0);
	// Has to come before driver_register, because binding the driver is the event that switches
	// the clocks on.
	pm_clk_add_notifier(&clk_bus, &blk);
	qdev q;
	qdev_init(&q, &clk_bus, 0, 0, "qclk0");
	KT_ASSERT_EQ(device_add(&q.dev), 0);
	device_driver drv = { .name = "qclk", .bus = &clk_bus, .probe = probe_flags, .remove = remove_flags };
	size_t mark = log_mark();
	KT_ASSERT_EQ(driver_register(&drv), 0);
	const int both = BRCM_PM_FLAG_ENET_WOL | BRCM_PM_FLAG_MOCA_WOL;
	KT_EXPECT_EQ(flags_at_probe, both);
	KT_EXPECT_EQ(brcm_pm_flags, both);
	// One line for each clock that exists and none for "nosuchclk". The driver is already attached
	// at this point, so its name leads the line.
	KT_EXPECT_STREQ(console_since(mark), "qclk qclk0: Runtime PM disabled, clock forced on.\n"
					     "qclk qclk0: Runtime PM disabled, clock forced on.\n");
	mark = log_mark();
	driver_unregister(&drv);
	KT_EXPECT_EQ(flags_at_remove, both);
	KT_EXPECT_EQ(brcm_pm_flags, 0);
	// The clocks go off after the driver is detached, so the bus name stands where the driver's
	// name was.
	KT_EXPECT_STREQ(console_since(mark), "qclkbus qclk0: Runtime PM disabled, clock forced off.\n"
					     "qclkbus qclk0: Runtime PM disabled, clock forced off.\n");
	device_unregister(&q.dev);
	// Taken off while the bus, which keeps the notifier chain, is still registered.
	bus_unregister_notifier(&clk_bus, &blk.nb);
	bus_unregister(&clk_bus);
	brcm_pm_flags = saved_flags;
}

KTEST(arch_brcmstb_clock, a_managed_clock_is_held_by_a_record_until_it_is_put_back)
{
	qdev q;
	qdev_init(&q, nullptr, 0, 0, "qclk");
	clk *c = devm_clk_get(&q.dev, "usb");
	KT_ASSERT_FALSE(IS_ERR(c));
	// The managed call returns the same clock as the plain one; what it adds is the record on the
	// device's list.
	KT_EXPECT_EQ(c, clk_get(nullptr, "usb"));
	KT_EXPECT_FALSE(list_empty(&q.dev.devres_head));
	size_t mark = log_mark();
	devm_clk_put(&q.dev, c);
	KT_EXPECT_TRUE(list_empty(&q.dev.devres_head));
	KT_EXPECT_STREQ(console_since(mark), "");
	// The device was never added, so its reference is dropped instead of calling
	// device_unregister.
	put_device(&q.dev);
}
