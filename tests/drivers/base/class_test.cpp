/*
 * Classes, device messages and typed attributes: interfaces told about
 * devices already there and joining later, walks of an unregistered
 * class, class files, the message prefix and dictionary, and the
 * unsigned-long, integer and boolean attribute routines.
 */
#include <qarno/blkdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/syscore_ops.h>
#include "fixture.h"
#include "tests/init/boot_option.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/console_text.h"

namespace {

// Eight events of three characters, such as "+i0", are the most recorded here: 24 characters and a
// terminator.
char seen[32];
int intf_add(device *dev, class_interface *)
{
	strlcat(seen, "+", sizeof(seen));
	strlcat(seen, dev_name(dev), sizeof(seen));
	return 0;
}

void intf_remove(device *dev, class_interface *)
{
	strlcat(seen, "-", sizeof(seen));
	strlcat(seen, dev_name(dev), sizeof(seen));
}

ssize_t show_version(device_class *, class_attribute *, char *buf) { return sprintf(buf, "7\n"); }

} // namespace

KTEST(drivers_base_class, an_interface_hears_of_every_device_in_joining_order)
{
	device_class *cls = class_create(nullptr, "qintf");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(cls));
	// These three exist before the interface does, so they are reported at its registration; "i3"
	// is created afterwards and reported as it joins.
	for (u32 i = 0; i < 3; i++)
		KT_ASSERT_FALSE(IS_ERR_OR_NULL(device_create(cls, nullptr, MKDEV(242, i), nullptr, "i%u", i)));
	seen[0] = '\0';
	class_interface intf = { .cls = cls, .add_dev = intf_add, .remove_dev = intf_remove };
	KT_ASSERT_EQ(class_interface_register(&intf), 0);
	KT_EXPECT_STREQ(seen, "+i0+i1+i2");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(device_create(cls, nullptr, MKDEV(242, 3), nullptr, "i3")));
	device_destroy(cls, MKDEV(242, 0));
	KT_EXPECT_STREQ(seen, "+i0+i1+i2+i3-i0");
	class_interface_unregister(&intf);
	// Unregistering reports the removal of each device still in the class, oldest first. i0 is not
	// reported again, as it left earlier.
	KT_EXPECT_STREQ(seen, "+i0+i1+i2+i3-i0-i1-i2-i3");
	class_interface none = {};
	KT_EXPECT_EQ(class_interface_register(&none), -ENODEV);
	// Starts at 1 because i0 was destroyed above.
	for (u32 i = 1; i < 4; i++)
		device_destroy(cls, MKDEV(242, i));
	class_destroy(cls);
	// A null class and an error pointer must both be accepted and do nothing, so a caller can pass
	// on a failed class_create() result.
	class_destroy(nullptr);
	class_destroy(ERR_PTR<device_class>(-ENOMEM));
}

KTEST(drivers_base_class, an_unregistered_class_is_not_walked_and_a_missing_one_is_no_device)
{
	// Announced in advance, because the two walks below are meant to raise these warnings.
	kt_expect_warning("class_find_device");
	kt_expect_warning("class_for_each_device");
	device_class never = { .name = "qnever" };
	size_t mark = log_mark();
	struct m {
		// Accepts whatever device it is given, so an empty result comes from the refused walk and
		// not from the match.
		static int any(device *, void *) { return 1; }
	};
	KT_EXPECT_NULL(class_find_device(&never, nullptr, nullptr, m::any));
	KT_EXPECT_TRUE(logged_since(mark, "class_find_device called for class 'qnever' before it was initialized"));
	KT_EXPECT_EQ(class_for_each_device(&never, nullptr, nullptr, m::any), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "class_for_each_device called for class 'qnever' before it was initialized"));
	KT_EXPECT_EQ(PTR_ERR(device_create(nullptr, nullptr, 0, nullptr, "x")), -ENODEV);
	/* An interface on a class that is not there is refused, and its unregistration does nothing. */
	class_interface on_never = { .cls = &never };
	KT_EXPECT_EQ(class_interface_register(&on_never), -ENODEV);
	class_interface_unregister(&on_never);
}

KTEST(drivers_base_class, class_files_are_made_and_a_failing_one_undoes_the_rest)
{
	kt_expect_warning("sysfs_add_one");
	// "broken" has no show routine: its file is still made, but reading it gives -EIO. The entry
	// with a null name ends the table.
	static class_attribute attrs[] = {
		{ { "version", 0444 }, show_version, nullptr, nullptr },
		{ { "broken", 0444 }, nullptr, nullptr, nullptr },
		{ { nullptr, 0 }, nullptr, nullptr, nullptr },
	};
	device_class cls = { .name = "qfiles", .class_attrs = attrs };
	KT_ASSERT_EQ(class_register(&cls), 0);
	KT_EXPECT_STREQ(sysfs_tree::names("class/qfiles"), " broken version");
	const sysfs_ops *ops = cls.p->subsys.kobj.ktype->sysfs_ops;
	char buf[8];
	KT_EXPECT_EQ(ops->show(&cls.p->subsys.kobj, &attrs[0].attr, buf), 2);
	KT_EXPECT_EQ(ops->show(&cls.p->subsys.kobj, &attrs[1].attr, buf), -EIO);
	// This attribute is never registered, only handed to the class's show operation. The routine
	// gets from the attribute to the string stored beside it and adds a newline, 3 bytes for "q7".
	class_attribute_string str = { { { "tag", 0444 }, show_class_attr_string, nullptr, nullptr }, "q7" };
	KT_EXPECT_EQ(ops->show(&cls.p->subsys.kobj, &str.attr.attr, buf), 3);
	KT_EXPECT_MEMEQ(buf, "q7\n", 3);
	class_unregister(&cls);

	/* A second "version" is refused and the first goes; the class stays registered. */
	static class_attribute twice[] = { attrs[0], attrs[0], attrs[2] };
	device_class failing = { .name = "qfail", .class_attrs = twice };
	KT_EXPECT_EQ(class_register(&failing), -EEXIST);
	// A failure over the files leaves the class itself registered, so it still has to be
	// unregistered below.
	KT_EXPECT_NOT_NULL(failing.p);
	KT_EXPECT_TRUE(sysfs_tree::exists("class/qfail"));
	KT_EXPECT_STREQ(sysfs_tree::names("class/qfail"), "");
	class_unregister(&failing);
}

KTEST(drivers_base_messages, the_prefix_names_driver_bus_or_class_and_the_dictionary_the_device)
{
	char hdr[128];
	qdev q;
	qdev_init(&q, nullptr, 0, 0, nullptr);
	device &d = q.dev;
	dev_set_name(&d, "ttyS1");
	KT_EXPECT_STREQ(dev_driver_string(&d), "");
	// With neither a class nor a bus there is no subsystem to name, so the dictionary is empty.
	KT_EXPECT_EQ(create_syslog_header(&d, hdr, sizeof(hdr)), 0);

	device_class tty = { .name = "tty" };
	d.cls = &tty;
	d.devt = MKDEV(4, 64);
	// Two strings with a zero byte between them. The length returned leaves out the last
	// terminator: 13 + 1 + 12 = 26 bytes.
	static const char tty_dict[] = "SUBSYSTEM=tty\0DEVICE=c4:64";
	KT_EXPECT_EQ(create_syslog_header(&d, hdr, sizeof(hdr)), (int)sizeof(tty_dict) - 1);
	KT_EXPECT_MEMEQ(hdr, tty_dict, sizeof(tty_dict) - 1);
	KT_EXPECT_STREQ(dev_driver_string(&d), "tty");

	device_class block = { .name = "block" };
	d.cls = &block;
	d.devt = MKDEV(8, 1);
	create_syslog_header(&d, hdr, sizeof(hdr));
	// Steps over the first string and its zero byte to reach the second. The class name "block"
	// turns the letter from 'c' to 'b'.
	KT_EXPECT_STREQ(hdr + strlen(hdr) + 1, "DEVICE=b8:1");
	// Without a device number, the device is named by '+', its subsystem and its own name.
	d.devt = 0;
	create_syslog_header(&d, hdr, sizeof(hdr));
	KT_EXPECT_STREQ(hdr + strlen(hdr) + 1, "DEVICE=+block:ttyS1");

	/* A network interface is named by its index, not by the device's name. */
	static net_device nd;
	device_class net = { .name = "net" };
	nd.dev.cls = &net;
	nd.ifindex = 7;
	static const char net_dict[] = "SUBSYSTEM=net\0DEVICE=n7";
	KT_EXPECT_EQ(create_syslog_header(&nd.dev, hdr, sizeof(hdr)), (int)sizeof(net_dict) - 1);
	KT_EXPECT_MEMEQ(hdr, net_dict, sizeof(net_dict) - 1);

	bus_type b = { .name = "qmsgbus" };
	device_driver drv = { .name = "qmsgdrv" };
	// The class is cleared so that the bus supplies the prefix; once a driver is set, its name is
	// used instead.
	d.cls = nullptr;
	d.bus = &b;
	KT_EXPECT_STREQ(dev_driver_string(&d), "qmsgbus");
	d.driver = &drv;
	size_t mark = log_mark();
	KT_EXPECT_GT(dev_warn(&d, "hello %d\n", 5), 0);
	KT_EXPECT_STREQ(console_since(mark), "qmsgdrv ttyS1: hello 5\n");
	mark = log_mark();
	dev_err(nullptr, "lost\n");
	KT_EXPECT_STREQ(console_since(mark), "(NULL device *): lost\n");
	// The bus and the driver are plain locals that were never registered, so the device is
	// detached from them before its last reference goes.
	d.driver = nullptr;
	d.bus = nullptr;
	put_device(&d);
}

KTEST(drivers_base_messages, what_drivers_call_to_log_and_to_expose_a_variable_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(dev_driver_string), OFFERED(dev_printk_emit), OFFERED(dev_vprintk_emit), OFFERED(dev_printk),
		OFFERED(dev_emerg), OFFERED(dev_alert), OFFERED(dev_crit), OFFERED(dev_err), OFFERED(dev_warn),
		OFFERED(dev_notice), OFFERED(_dev_info), OFFERED(device_show_ulong), OFFERED(device_store_ulong),
		OFFERED(device_show_int), OFFERED(device_store_int), OFFERED(device_show_bool), OFFERED(device_store_bool),
		OFFERED(show_class_attr_string),
	};
	// The result lists the names that are missing, so a failure shows which ones.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(drivers_base_messages, typed_attributes_parse_and_show_their_variable)
{
	unsigned long ul = 0;
	int i = 0;
	bool b = false;
	// Each attribute is stored together with the address of its variable, so the shared routines
	// can find the variable from the attribute alone.
	dev_ext_attribute a_ul = { __ATTR(ul, 0644, device_show_ulong, device_store_ulong), &ul };
	dev_ext_attribute a_int = { __ATTR(i, 0644, device_show_int, device_store_int), &i };
	dev_ext_attribute a_bool = { __ATTR(b, 0644, device_show_bool, device_store_bool), &b };
	// The rows run in order on the same variables, and a refused text must show the value of the
	// row before. The unsigned long is read in the base its prefix gives and shown in hex: "0x10"
	// is 16 and shows "10", "12abc" stops after 12 and shows "c", and "010" is octal 8.
	static const struct {
		dev_ext_attribute *which;
		const char *text;
		ssize_t result;
		const char *shown;
	} cases[] = {
		{ &a_ul, "0x10", 4, "10\n" },
		{ &a_ul, "12abc", 5, "c\n" },
		{ &a_ul, "abc", -EINVAL, "c\n" },
		{ &a_ul, "010", 3, "8\n" },
		{ &a_int, "-7\n", 3, "-7\n" },
		{ &a_int, "x", -EINVAL, "-7\n" },
		{ &a_int, "-\n", -EINVAL, "-7\n" },
		{ &a_int, "-x", -EINVAL, "-7\n" },
		{ &a_bool, "yes", 3, "1\n" },
		{ &a_bool, "2", -EINVAL, "1\n" },
		{ &a_bool, "N", 1, "0\n" },
	};
	char buf[32];
	for (const auto &c : cases) {
		device_attribute *a = &c.which->attr;
		// No device is passed, since the routines work from the attribute only. On success the
		// whole length counts as taken, even when trailing text was ignored.
		KT_EXPECT_EQ(a->store(nullptr, a, c.text, strlen(c.text)), c.result);
		ssize_t n = a->show(nullptr, a, buf);
		KT_ASSERT_GT(n, 0);
		buf[n] = '\0';
		KT_EXPECT_STREQ(buf, c.shown);
	}
}

KTEST(drivers_base_class, a_rename_refused_by_sysfs_puts_the_class_link_back)
{
	device_class *cls = class_create(nullptr, "qren");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(cls));
	device *a = device_create(cls, nullptr, MKDEV(243, 0), nullptr, "ra");
	device *b = device_create(cls, nullptr, MKDEV(243, 1), nullptr, "rb");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(a));
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(b));
	using sysfs_tree::link;
	/* The class's link is refused first: nothing moves. */
	KT_EXPECT_EQ(device_rename(a, "rb"), -EEXIST);
	KT_EXPECT_STREQ(dev_name(a), "ra");
	KT_EXPECT_STREQ(link("class/qren/ra"), "/devices/virtual/qren/ra");
	KT_EXPECT_STREQ(link("class/qren/rb"), "/devices/virtual/qren/rb");
	/* The directory is refused after the class's link was renamed: it is named back. */
	KT_ASSERT_EQ(sysfs_create_link(a->kobj.parent, &b->kobj, "rq"), 0);
	// No class link is called "rq", so renaming that link succeeds. The device's directory then
	// meets the link made above in its parent, and the class link must go back to "ra".
	KT_EXPECT_EQ(device_rename(a, "rq"), -EEXIST);
	KT_EXPECT_STREQ(dev_name(a), "ra");
	KT_EXPECT_STREQ(sysfs_tree::names("class/qren"), " ra rb");
	KT_EXPECT_STREQ(link("class/qren/ra"), "/devices/virtual/qren/ra");
	// Removed so that the names compared after the next rename are those of the two devices alone.
	sysfs_remove_link(a->kobj.parent, "rq");
	KT_EXPECT_EQ(device_rename(a, "rc"), 0);
	KT_EXPECT_STREQ(dev_name(a), "rc");
	KT_EXPECT_STREQ(sysfs_tree::names("class/qren"), " rb rc");
	KT_EXPECT_STREQ(link("class/qren/rc"), "/devices/virtual/qren/rc");
	KT_EXPECT_STREQ(sysfs_tree::names("devices/virtual/qren"), " rb rc");
	KT_EXPECT_EQ(device_rename(nullptr, "x"), -EINVAL);
	// Devices are looked up by number here, so the new name makes no difference.
	device_destroy(cls, MKDEV(243, 0));
	device_destroy(cls, MKDEV(243, 1));
	class_destroy(cls);
}

namespace {

char calls[8];
void shut_a() { strlcat(calls, "a", sizeof(calls)); }
void shut_b() { strlcat(calls, "b", sizeof(calls)); }

} // namespace

KTEST(drivers_base_class, system_core_shutdown_runs_the_last_registered_first)
{
	// The entry without a shutdown routine sits between the other two and must be passed over
	// without being called.
	syscore_ops a = { .shutdown = shut_a }, b = { .shutdown = shut_b }, none = {};
	register_syscore_ops(&a);
	register_syscore_ops(&none);
	register_syscore_ops(&b);
	calls[0] = '\0';
	syscore_shutdown();
	KT_EXPECT_STREQ(calls, "ba");
	unregister_syscore_ops(&b);
	calls[0] = '\0';
	// Turns on a log line for each routine called. It is switched off straight after the call, as
	// the flag is global.
	initcall_debug = true;
	size_t mark = log_mark();
	syscore_shutdown();
	initcall_debug = false;
	KT_EXPECT_STREQ(calls, "a");
	char want[64];
	// Built with the same pointer format as the message, so the text matches however the
	// function's name is printed.
	snprintf(want, sizeof(want), "PM: Calling %pF\n", reinterpret_cast<void *>(shut_a));
	KT_EXPECT_TRUE(logged_since(mark, want));
	unregister_syscore_ops(&none);
	unregister_syscore_ops(&a);
}

KTEST(drivers_base_class, a_moved_class_device_follows_its_new_parent_with_its_device_link)
{
	device_class *cls = class_create(nullptr, "qmove");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(cls));
	qdev p1, p2;
	qdev_init(&p1, nullptr, 0, 0, "qp1");
	qdev_init(&p2, nullptr, 0, 0, "qp2");
	KT_ASSERT_EQ(device_add(&p1.dev), 0);
	KT_ASSERT_EQ(device_add(&p2.dev), 0);
	device *dev = device_create(cls, &p1.dev, MKDEV(245, 0), nullptr, "mv");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(dev));
	// Taken while the device is still below p1, so the count includes what the child and its class
	// directory hold.
	int p1_refs = p1.dev.kobj.kref;
	KT_ASSERT_EQ(device_move(dev, &p2.dev, 0), 0);
	KT_EXPECT_EQ(dev->parent, &p2.dev);
	char *path = kobject_get_path(&dev->kobj, GFP_KERNEL);
	// The class directory "qmove" stands between the parent and the device, and the move has to
	// make a new one under qp2.
	KT_EXPECT_STREQ(path, "/devices/qp2/qmove/mv");
	kfree(path);
	KT_EXPECT_STREQ(sysfs_tree::link("devices/qp2/qmove/mv/device"), "/devices/qp2");
	KT_EXPECT_STREQ(sysfs_tree::link("class/qmove/mv"), "/devices/qp2/qmove/mv");
	/* The old parent's reference and its glue directory are given back. */
	KT_EXPECT_LT(p1.dev.kobj.kref, p1_refs);
	KT_EXPECT_STREQ(sysfs_tree::names("devices/qp1"), " uevent");
	KT_EXPECT_EQ(device_move(nullptr, &p2.dev, 0), -EINVAL);
	// The child goes before the two parents, and the class goes last.
	device_destroy(cls, MKDEV(245, 0));
	device_unregister(&p1.dev);
	device_unregister(&p2.dev);
	class_destroy(cls);
}

KTEST(drivers_base_class, a_compatibility_directory_holds_plain_links)
{
	// The second create_link call below runs into an existing "device" link, which raises this
	// warning.
	kt_expect_warning("sysfs_add_one");
	class_compat *compat = class_compat_register("qcompat");
	KT_ASSERT_NOT_NULL(compat);
	qdev a, target;
	qdev_init(&a, nullptr, 0, 0, "qca");
	qdev_init(&target, nullptr, 0, 0, "qct");
	KT_ASSERT_EQ(device_add(&a.dev), 0);
	KT_ASSERT_EQ(device_add(&target.dev), 0);
	using sysfs_tree::link;
	// Makes two links: the device's name in the class directory, and "device" in the device's
	// directory pointing to the target.
	KT_EXPECT_EQ(class_compat_create_link(compat, &a.dev, &target.dev), 0);
	KT_EXPECT_STREQ(link("class/qcompat/qca"), "/devices/qca");
	KT_EXPECT_STREQ(link("devices/qca/device"), "/devices/qct");
	class_compat_remove_link(compat, &a.dev, &target.dev);
	KT_EXPECT_STREQ(sysfs_tree::names("class/qcompat"), "");
	KT_EXPECT_STREQ(sysfs_tree::names("devices/qca"), " uevent");
	/* A refused "device" link takes the first one back. */
	KT_ASSERT_EQ(sysfs_create_link(&a.dev.kobj, &a.dev.kobj, "device"), 0);
	KT_EXPECT_EQ(class_compat_create_link(compat, &a.dev, &target.dev), -EEXIST);
	KT_EXPECT_STREQ(sysfs_tree::names("class/qcompat"), "");
	// The link that was there first must survive: it still points to qca itself and not to the
	// target.
	KT_EXPECT_STREQ(link("devices/qca/device"), "/devices/qca");
	device_unregister(&a.dev);
	device_unregister(&target.dev);
	class_compat_unregister(compat);
}

KTEST(drivers_base_class, with_the_deprecated_layout_block_devices_live_under_slash_block)
{
	/* Start-up registered the class in the usual layout, with the top-level directory of links. */
	class_unregister(&block_class);
	// Drops the top-level "block" directory, because the class is about to take that name itself.
	kobject_put(block_depr);
	block_depr = nullptr;
	// Set before the class is registered, since that is when its place is chosen.
	sysfs_deprecated = 1;
	KT_ASSERT_EQ(class_register(&block_class), 0);
	char *path = kobject_get_path(&block_class.p->subsys.kobj, GFP_KERNEL);
	KT_EXPECT_STREQ(path, "/block");
	kfree(path);
	device *disk = device_create(&block_class, nullptr, MKDEV(8, 0), nullptr, "qsda");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(disk));
	path = kobject_get_path(&disk->kobj, GFP_KERNEL);
	KT_EXPECT_STREQ(path, "/block/qsda");
	kfree(path);
	KT_EXPECT_STREQ(sysfs_tree::link("block/qsda/subsystem"), "/block");
	KT_EXPECT_STREQ(sysfs_tree::names("block"), " qsda");
	// With the disk as its parent, the partition sits directly in the disk's directory, with no
	// class directory between them.
	device *part = device_create(&block_class, disk, MKDEV(8, 1), nullptr, "qsda1");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(part));
	path = kobject_get_path(&part->kobj, GFP_KERNEL);
	KT_EXPECT_STREQ(path, "/block/qsda/qsda1");
	kfree(path);
	// The partition goes before the disk that is its parent.
	device_destroy(&block_class, MKDEV(8, 1));
	device_destroy(&block_class, MKDEV(8, 0));
	class_unregister(&block_class);
	KT_EXPECT_NULL(block_class.p);
	// The usual layout is restored for later tests: first the flag, then the class, then the
	// top-level directory, whose name is free again only once the class has left it.
	sysfs_deprecated = 0;
	KT_EXPECT_EQ(class_register(&block_class), 0);
	block_depr = kobject_create_and_add("block", nullptr);
}

KTEST(drivers_base_class, the_deprecated_layout_option_takes_a_decimal_number_only)
{
	KT_EXPECT_EQ(run_option("sysfs.deprecated", "1"), 0);
	KT_EXPECT_EQ(sysfs_deprecated, 1);
	KT_EXPECT_NE(run_option("sysfs.deprecated", "yes"), 0);
	// Text that is refused must leave the earlier value in place.
	KT_EXPECT_EQ(sysfs_deprecated, 1);
	// Also returns the setting to 0, the layout that the other tests count on.
	KT_EXPECT_EQ(run_option("sysfs.deprecated", "0"), 0);
	KT_EXPECT_EQ(sysfs_deprecated, 0);
}
