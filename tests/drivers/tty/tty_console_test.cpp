/*
 * The terminal nodes of start-up: /dev/tty and /dev/console with their
 * devices, /dev/console following the console list to its driver, the
 * console list attribute, output redirection, and vhangup.
 */
#include <qarno/console.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "fs/sysfs/sysfs.h"
#include "tests/drivers/base/fixture.h"
#include "tests/drivers/tty/tty_io_fixture.h"

using namespace ttyio;

namespace {

int match_devt(device *dev, void *data) { return dev->devt == *static_cast<dev_t *>(data); }

void con_write(console *, const char *, unsigned) {}
tty_driver *con_device(console *con, int *index)
{
	*index = con->index;
	return ttyq::driver;
}

/* Consoles on the test driver's lines, at the head of the console list for one scope. */
struct consoles_up {
	console q = { "ttyQ", con_write, nullptr, con_device, nullptr, nullptr, nullptr, CONSOLE_ENABLED, 2, 0, nullptr, nullptr };
	console r = { "ttyR", con_write, nullptr, con_device, nullptr, nullptr, nullptr, CONSOLE_ENABLED, 0, 0, nullptr, nullptr };
	consoles_up()
	{
		console_lock();
		r.next = console_drivers;
		q.next = &r;
		console_drivers = &q;
		console_unlock();
	}
	~consoles_up()
	{
		console_lock();
		console_drivers = r.next;
		console_unlock();
	}
};

/* The kernel's own consoles (the serial console among them) out of the list for a test's scope. */
struct without_kernel_consoles {
	console *saved;
	without_kernel_consoles()
	{
		console_lock();
		saved = console_drivers;
		console_drivers = nullptr;
		console_unlock();
	}
	~without_kernel_consoles()
	{
		console_lock();
		console_drivers = saved;
		console_unlock();
	}
};

/* The console device's attribute "active" as a reader gets it. */
const char *active_text()
{
	static char *page;
	if (!page)
		page = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	dev_t devt = MKDEV(5, 1);
	device *dev = class_find_device(tty_class, nullptr, &devt, match_devt);
	sysfs_dirent *sd = sysfs_tree::node("devices/virtual/tty/console/active");
	if (!dev || !sd)
		return "(none)";
	ssize_t n = dev->kobj.ktype->sysfs_ops->show(&dev->kobj, sd->s_attr.attr, page);
	put_device(dev);
	page[n < 0 ? 0 : n] = '\0';
	return page;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, tty_console, dev_tty_and_dev_console_are_registered_with_their_devices)
{
	struct node_case {
		dev_t devt;
		const char *name;
		umode_t mode;
	} cases[] = { { MKDEV(5, 0), "tty", 0666 }, { MKDEV(5, 1), "console", 0 } };
	for (node_case &c : cases) {
		device *dev = class_find_device(tty_class, nullptr, &c.devt, match_devt);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_STREQ(dev_name(dev), c.name);
		umode_t mode = 0;
		const char *tmp = nullptr;
		KT_EXPECT_STREQ(device_get_devnode(dev, &mode, &tmp), c.name);
		KT_EXPECT_EQ(mode, c.mode);
		kfree(tmp);
		put_device(dev);
	}
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/virtual/tty/console/active"));
	KT_EXPECT_TRUE(sysfs_tree::exists("class/tty"));
}

KTEST_AT(KT_STAGE_CMDLINE, tty_console, the_console_node_opens_the_first_console_with_a_device)
{
	without_kernel_consoles k;
	term t;
	call(NR_MKNOD, filet::user_string("console"), S_IFCHR | 0600, user_dev(MKDEV(5, 1)));
	KT_EXPECT_EQ(t.open("console"), -ENODEV);
	{
		consoles_up c;
		/* Newest first in the list, printed oldest first. */
		KT_EXPECT_STREQ(active_text(), "ttyR0 ttyQ2\n");
		c.r.flags = 0;
		KT_EXPECT_STREQ(active_text(), "ttyQ2\n");
		session_as s(1, get_current()->pids[PIDTYPE_PID].pid);
		long fd = t.open("console");
		KT_ASSERT_GE(fd, 0l);
		tty_struct *tty = t.tty(fd);
		KT_EXPECT_EQ(tty->index, 2);
		KT_EXPECT_EQ(t.f(fd)->f_op, &console_fops);
		/* The driver's open does not block; the console is nobody's controlling terminal. */
		KT_EXPECT_EQ(ttyq::lines[2].open_flags & O_NONBLOCK_, O_NONBLOCK_);
		KT_EXPECT_NULL(get_current()->signal->tty);
		t.record(fd);
		KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 3), 3l);
		KT_EXPECT_EQ(rec.last_tty, tty);

		/* Redirected to a line's file, and back by TIOCCONS on the console itself. */
		long line = t.open("q1", O_RDWR_ | O_NOCTTY_);
		KT_ASSERT_GE(line, 0l);
		t.record(line);
		KT_EXPECT_EQ(t.ioctl(line, TIOCCONS, 0), 0l);
		KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 5), 5l);
		KT_EXPECT_EQ(rec.last_tty, t.tty(line));
		KT_EXPECT_EQ(rec.sizes[1], 5);
		int count = t.f(line)->f_count;
		KT_EXPECT_EQ(t.ioctl(fd, TIOCCONS, 0), 0l);
		KT_EXPECT_EQ(t.f(line)->f_count, count - 1);
		KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 2), 2l);
		KT_EXPECT_EQ(rec.last_tty, tty);
	}
	KT_EXPECT_STREQ(active_text(), "");
}

KTEST_AT(KT_STAGE_CMDLINE, tty_console, vhangup_hangs_up_the_callers_terminal)
{
	term t;
	session_as s(1, get_current()->pids[PIDTYPE_PID].pid);
	long fd = t.open("q0");
	KT_ASSERT_GE(fd, 0l);
	{
		treet::caller c(0, 0);
		KT_EXPECT_EQ(call(4111), -EPERM);
	}
	KT_EXPECT_EQ(t.f(fd)->f_op, &tty_fops);
	KT_EXPECT_EQ(call(4111), 0l);
	KT_EXPECT_EQ(t.f(fd)->f_op, &hung_up_tty_fops);
	KT_EXPECT_EQ(ttyq::lines[0].hangups, 1);
	KT_EXPECT_NULL(get_current()->signal->tty);
	/* Without a controlling terminal it does nothing. */
	KT_EXPECT_EQ(call(4111), 0l);
	KT_EXPECT_EQ(ttyq::lines[0].hangups, 1);
	flush_signals(get_current());
	put_pid(get_current()->signal->tty_old_pgrp);
	get_current()->signal->tty_old_pgrp = nullptr;
}

KTEST_AT(KT_STAGE_CMDLINE, tty_console, a_hang_up_leaves_console_files_alone_and_closes_in_place_of_hanging_up)
{
	term t;
	call(NR_MKNOD, filet::user_string("console"), S_IFCHR | 0600, user_dev(MKDEV(5, 1)));
	consoles_up c;
	long con = t.open("console"), line = t.open("q2", O_RDWR_ | O_NOCTTY_), line2 = t.open("q2", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(line2, 0l);
	tty_struct *tty = t.tty(con);
	KT_EXPECT_EQ(t.tty(line), tty);
	ttyq::line &l = ttyq::lines[2];
	int closes = l.closes;
	tty_vhangup(tty);
	KT_EXPECT_EQ(t.f(con)->f_op, &console_fops);
	KT_EXPECT_EQ(t.f(line)->f_op, &hung_up_tty_fops);
	KT_EXPECT_EQ(t.f(line2)->f_op, &hung_up_tty_fops);
	/* Once per file cut off, with the console's file. */
	KT_EXPECT_EQ(l.hangups, 0);
	KT_EXPECT_EQ(l.closes, closes + 2);
}
