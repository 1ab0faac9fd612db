/*
 * Managed resources: released newest first on unbind, on a failed probe
 * and by hand; groups, overlapping ones included; lookups; and misuse.
 */
#include <qarno/clk.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/ioport.h>
#include <qarno/irq.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include "fixture.h"
#include "tests/kernel/irq/irq_chip_fixture.h"
#include "tests/ktest/console_text.h"

namespace {

/* The order of releases, one digit per record: each record holds its digit. */
char released[16];
void note_release(device *, void *res)
{
	size_t n = strlen(released);
	released[n] = *static_cast<char *>(res);
	released[n + 1] = '\0';
}

void *add(device *dev, char id)
{
	char *res = static_cast<char *>(devres_alloc(note_release, 1, GFP_KERNEL));
	*res = id;
	devres_add(dev, res);
	return res;
}

struct dev_up {
	qdev q;
	dev_up()
	{
		released[0] = '\0';
		qdev_init(&q, nullptr, 0, 0, "qres");
	}
	~dev_up() { put_device(&q.dev); }
};

bus_type res_bus = { .name = "qresbus" };
int probe_result;
int probe_three(device *dev)
{
	add(dev, '1');
	add(dev, '2');
	add(dev, '3');
	return probe_result;
}

} // namespace

KTEST(drivers_base_devres, three_records_go_newest_first_on_unbind_and_on_a_failed_probe)
{
	KT_ASSERT_EQ(bus_register(&res_bus), 0);
	device_driver drv = { .name = "qres", .bus = &res_bus, .probe = probe_three };
	static const int results[] = { 0, -EIO, -EPROBE_DEFER };
	for (int result : results) {
		released[0] = '\0';
		probe_result = result;
		qdev q;
		qdev_init(&q, &res_bus, 0, 0, "qres0");
		KT_ASSERT_EQ(device_add(&q.dev), 0);
		KT_ASSERT_EQ(driver_register(&drv), 0);
		KT_EXPECT_STREQ(released, result ? "321" : "");
		KT_EXPECT_TRUE(list_empty(&q.dev.devres_head) == (result != 0));
		driver_unregister(&drv);
		KT_EXPECT_STREQ(released, "321");
		KT_EXPECT_TRUE(list_empty(&q.dev.devres_head));
		device_unregister(&q.dev);
	}
	bus_unregister(&res_bus);
}

KTEST(drivers_base_devres, release_all_counts_records_and_the_device_release_runs_it_too)
{
	kt_expect_warning("devres_release_all");
	dev_up d;
	KT_EXPECT_EQ(devres_release_all(&d.q.dev), 0);
	add(&d.q.dev, '1');
	add(&d.q.dev, '2');
	add(&d.q.dev, '3');
	KT_EXPECT_EQ(devres_release_all(&d.q.dev), 3);
	KT_EXPECT_STREQ(released, "321");

	/* A device whose list was never set up. */
	device raw = {};
	size_t mark = log_mark();
	KT_EXPECT_EQ(devres_release_all(&raw), -ENODEV);
	KT_EXPECT_TRUE(logged_since(mark, "drivers/base/devres"));

	/* The last reference releases what is left, before the device's own release. */
	released[0] = '\0';
	qdev q;
	qdev_init(&q, nullptr, 0, 0, "qlast");
	add(&q.dev, '4');
	get_device(&q.dev);
	put_device(&q.dev);
	KT_EXPECT_STREQ(released, "");
	put_device(&q.dev);
	KT_EXPECT_STREQ(released, "4");
	KT_EXPECT_EQ(q.releases, 1);
}

KTEST(drivers_base_devres, groups_release_their_range_and_dissolve_as_their_markers_say)
{
	kt_expect_warning("devres_release_group");
	static const struct {
		const char *steps; /* o open g, O open h, c close g, C close h, digits add, r release g, n release newest open */
		int count;
		const char *released, *left; /* released by the group, then by release_all */
	} cases[] = {
		{ "o1c2r", 1, "1", "2" },
		{ "o12n", 2, "21", "" },
		/* Overlapping: g holds 1 and 2, h holds 2 and 3; releasing g dissolves g only. */
		{ "o1O2c3Cr", 2, "21", "3" },
	};
	for (const auto &c : cases) {
		dev_up d;
		int g, h, count = -1;
		for (const char *s = c.steps; *s; s++) {
			switch (*s) {
			case 'o': KT_EXPECT_EQ(devres_open_group(&d.q.dev, &g, GFP_KERNEL), (void *)&g); break;
			case 'O': KT_EXPECT_EQ(devres_open_group(&d.q.dev, &h, GFP_KERNEL), (void *)&h); break;
			case 'c': devres_close_group(&d.q.dev, &g); break;
			case 'C': devres_close_group(&d.q.dev, &h); break;
			case 'r': count = devres_release_group(&d.q.dev, &g); break;
			case 'n': count = devres_release_group(&d.q.dev, nullptr); break;
			default: add(&d.q.dev, *s);
			}
		}
		KT_EXPECT_EQ(count, c.count);
		KT_EXPECT_STREQ(released, c.released);
		released[0] = '\0';
		devres_release_all(&d.q.dev);
		KT_EXPECT_STREQ(released, c.left);
	}

	/* Removing a closed group keeps its records; a missing group warns and releases nothing. */
	dev_up d;
	int g;
	devres_open_group(&d.q.dev, &g, GFP_KERNEL);
	add(&d.q.dev, '1');
	devres_close_group(&d.q.dev, &g);
	devres_remove_group(&d.q.dev, &g);
	size_t mark = log_mark();
	KT_EXPECT_EQ(devres_release_group(&d.q.dev, &g), 0);
	KT_EXPECT_TRUE(logged_since(mark, "drivers/base/devres"));
	KT_EXPECT_STREQ(released, "");
	KT_EXPECT_EQ(devres_release_all(&d.q.dev), 1);
	KT_EXPECT_STREQ(released, "1");
}

KTEST(drivers_base_devres, lookups_match_newest_first_and_get_keeps_the_first)
{
	dev_up d;
	device *dev = &d.q.dev;
	struct m {
		static int is(device *, void *res, void *data) { return *static_cast<char *>(res) == *static_cast<char *>(data); }
	};
	void *r1 = add(dev, '1');
	void *r2 = add(dev, '2');
	KT_EXPECT_EQ(devres_find(dev, note_release, nullptr, nullptr), r2);
	char want = '1';
	KT_EXPECT_EQ(devres_find(dev, note_release, m::is, &want), r1);
	KT_EXPECT_NULL(devres_find(dev, note_release, m::is, const_cast<char *>("9")));

	/* get: an existing record of the type wins and the new one is freed. */
	char *fresh = static_cast<char *>(devres_alloc(note_release, 1, GFP_KERNEL));
	*fresh = '3';
	KT_EXPECT_EQ(devres_get(dev, fresh, nullptr, nullptr), r2);

	KT_EXPECT_EQ(devres_destroy(dev, note_release, m::is, &want), 0);
	KT_EXPECT_STREQ(released, "");
	KT_EXPECT_EQ(devres_destroy(dev, note_release, m::is, &want), -ENOENT);
	KT_EXPECT_EQ(devres_release(dev, note_release, nullptr, nullptr), 0);
	KT_EXPECT_STREQ(released, "2");
	KT_EXPECT_EQ(devres_release(dev, note_release, nullptr, nullptr), -ENOENT);
	KT_EXPECT_TRUE(list_empty(&dev->devres_head));

	/* each_res visits its type newest first; remove hands a record back unreleased and off the list. */
	struct visit {
		static void note(device *, void *res, void *out) { strncat(static_cast<char *>(out), static_cast<char *>(res), 1); }
		static void other(device *, void *) {}
	};
	add(dev, '4');
	devres_add(dev, devres_alloc(visit::other, 1, GFP_KERNEL));
	void *r5 = add(dev, '5');
	add(dev, '6');
	char seen[8] = "";
	devres_for_each_res(dev, note_release, nullptr, nullptr, visit::note, seen);
	KT_EXPECT_STREQ(seen, "654");
	want = '5';
	seen[0] = '\0';
	devres_for_each_res(dev, note_release, m::is, &want, visit::note, seen);
	KT_EXPECT_STREQ(seen, "5");
	devres_for_each_res(dev, note_release, nullptr, nullptr, nullptr, seen);
	KT_EXPECT_EQ(devres_remove(dev, note_release, m::is, &want), r5);
	KT_EXPECT_NULL(devres_remove(dev, note_release, m::is, &want));
	devres_free(r5); /* traps unless its links were emptied */
	released[0] = '\0';
	KT_EXPECT_EQ(devres_release_all(dev), 3);
	KT_EXPECT_STREQ(released, "64");
}

KTEST(drivers_base_devres, managed_memory_is_zeroed_and_freed_only_when_it_is_managed)
{
	kt_expect_warning("drivers/base/devres");
	dev_up d;
	char *p = static_cast<char *>(devm_kzalloc(&d.q.dev, 40, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(reinterpret_cast<unsigned long>(p) & 7, 0ul);
	for (int i = 0; i < 40; i++)
		KT_EXPECT_EQ(p[i], 0);
	void *plain = kmalloc(16, GFP_KERNEL);
	size_t mark = log_mark();
	devm_kfree(&d.q.dev, plain);
	KT_EXPECT_TRUE(logged_since(mark, "drivers/base/devres"));
	kfree(plain);
	devm_kfree(&d.q.dev, p);
	KT_EXPECT_TRUE(list_empty(&d.q.dev.devres_head));

	/* Sizes no memory holds, the record's head included, are refused rather than wrapped. */
	static const size_t huge[] = { ~(size_t)0, ~(size_t)0 - 8, ~(size_t)0 - sizeof(void *) * 4 };
	for (size_t size : huge) {
		KT_EXPECT_NULL(devres_alloc(note_release, size, GFP_KERNEL));
		KT_EXPECT_NULL(devm_kzalloc(&d.q.dev, size, GFP_KERNEL));
	}
	KT_EXPECT_TRUE(list_empty(&d.q.dev.devres_head));
}

namespace {

constexpr unsigned RES_LINE = 121; /* no source on this board */
int line_cookie;
irqreturn_t quiet(int, void *) { return IRQ_HANDLED; }

} // namespace

KTEST(drivers_base_devres, managed_regions_and_interrupts_go_when_the_driver_detaches)
{
	kt_expect_warning("__devm_release_region");
	kt_expect_warning("devm_free_irq");
	dev_up d;
	device *dev = &d.q.dev;
	resource *r = devm_request_region(dev, 0x7f00, 0x10, "qres");
	KT_ASSERT_NOT_NULL(r);
	/* Busy: no region and no record. */
	KT_EXPECT_NULL(devm_request_region(dev, 0x7f08, 0x4, "qres2"));
	dynamic_irq_cleanup(RES_LINE);
	irq_set_chip_and_handler_name(RES_LINE, &irqchipt::test_chip, handle_level_irq, nullptr);
	KT_ASSERT_EQ(devm_request_irq(dev, RES_LINE, quiet, 0, "qres", &line_cookie), 0);
	KT_EXPECT_NOT_NULL(irq_to_desc(RES_LINE)->action);
	KT_EXPECT_EQ(devres_release_all(dev), 2);
	KT_EXPECT_NULL(irq_to_desc(RES_LINE)->action);
	/* The range is free again. */
	r = devm_request_region(dev, 0x7f00, 0x10, "qres");
	KT_ASSERT_NOT_NULL(r);
	__devm_release_region(dev, &ioport_resource, 0x7f00, 0x10);
	KT_EXPECT_TRUE(list_empty(&dev->devres_head));
	size_t mark = log_mark();
	KT_ASSERT_NOT_NULL(request_region(0x7f00, 0x10, "plain"));
	__devm_release_region(dev, &ioport_resource, 0x7f00, 0x10);
	KT_EXPECT_TRUE(logged_since(mark, "kernel/resource:1071"));
	/* Early freeing of a managed line; a line not requested this way warns and is freed anyway. */
	KT_ASSERT_EQ(devm_request_irq(dev, RES_LINE, quiet, 0, "qres", &line_cookie), 0);
	devm_free_irq(dev, RES_LINE, &line_cookie);
	KT_EXPECT_TRUE(list_empty(&dev->devres_head));
	KT_EXPECT_NULL(irq_to_desc(RES_LINE)->action);
	KT_ASSERT_EQ(request_irq(RES_LINE, quiet, 0, "plain", &line_cookie), 0);
	mark = log_mark();
	devm_free_irq(dev, RES_LINE, &line_cookie);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING"));
	KT_EXPECT_NULL(irq_to_desc(RES_LINE)->action);
	dynamic_irq_cleanup(RES_LINE);
}

KTEST(drivers_base_devres, an_unknown_clock_leaves_no_record_and_the_clock_notifier_needs_bus_and_block)
{
	kt_expect_warning("drivers/base/devres");
	dev_up d;
	clk *c = devm_clk_get(&d.q.dev, "xyz");
	KT_EXPECT_EQ(PTR_ERR(c), -ENOENT);
	KT_EXPECT_TRUE(list_empty(&d.q.dev.devres_head));
	size_t mark = log_mark();
	devm_clk_put(&d.q.dev, reinterpret_cast<clk *>(&d));
	KT_EXPECT_TRUE(logged_since(mark, "drivers/base/devres"));

	static pm_clk_notifier_block blk = { {}, nullptr, { "nosuchclk", nullptr } };
	pm_clk_add_notifier(nullptr, &blk);
	pm_clk_add_notifier(&res_bus, nullptr);
	KT_EXPECT_NULL(reinterpret_cast<void *>(blk.nb.notifier_call));
	KT_ASSERT_EQ(bus_register(&res_bus), 0);
	pm_clk_add_notifier(&res_bus, &blk);
	KT_EXPECT_NOT_NULL(reinterpret_cast<void *>(blk.nb.notifier_call));
	/* No board clock has the name: binding forces nothing and says nothing. */
	probe_result = 0;
	qdev q;
	qdev_init(&q, &res_bus, 0, 0, "qres0");
	KT_ASSERT_EQ(device_add(&q.dev), 0);
	device_driver drv = { .name = "qres", .bus = &res_bus, .probe = probe_three };
	mark = log_mark();
	KT_ASSERT_EQ(driver_register(&drv), 0);
	KT_EXPECT_EQ(q.dev.driver, &drv);
	KT_EXPECT_STREQ(console_since(mark), "");
	driver_unregister(&drv);
	device_unregister(&q.dev);
	bus_unregister_notifier(&res_bus, &blk.nb);
	bus_unregister(&res_bus);
}
