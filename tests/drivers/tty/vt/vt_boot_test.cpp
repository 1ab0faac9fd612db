/*
 * What the consoles leave after boot: /dev/tty0 and tty1-tty63, the
 * classes, the frame-buffer major and the "video=" option; and console
 * switch requests carried out by console_work.
 */
#include <qarno/cdev.h>
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/kdev_t.h>
#include <qarno/stat.h>
#include <qarno/vt_kern.h>
#include <qarno/workqueue.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/init/boot_option.h"

KTEST_AT(KT_STAGE_MOUNTS, vt_boot, tty0_and_the_63_console_nodes_exist)
{
	chardevt::nodes n;
	KT_ASSERT_EQ(n.mount_dev(), 0);
	struct {
		const char *path;
		unsigned major, minor;
	} nodes[] = {
		{ "/dev/tty0", 4, 0 }, { "/dev/tty1", 4, 1 }, { "/dev/tty5", 4, 5 }, { "/dev/tty63", 4, 63 },
		{ "/dev/tty", 5, 0 }, { "/dev/console", 5, 1 }, { "/dev/ptmx", 5, 2 },
		{ "/dev/vcs", 7, 0 }, { "/dev/vcsa", 7, 128 }, { "/dev/vcs1", 7, 1 }, { "/dev/vcsa1", 7, 129 },
	};
	// Each node must be a character device with the exact number pair, so a node of the right name
	// on the wrong driver fails too.
	for (auto &node : nodes) {
		kstat st;
		KT_EXPECT_EQ(vfs_stat(node.path, &st), 0);
		KT_EXPECT_TRUE(S_ISCHR(st.mode));
		KT_EXPECT_EQ(st.rdev, MKDEV(node.major, node.minor));
	}
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/dev/tty64", &st), -ENOENT);
	/* The frame-buffer major is taken, though no frame buffer exists. */
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(FB_MAJOR, 0), 1, "again"), -EBUSY);
}

KTEST_AT(KT_STAGE_MOUNTS, vt_boot, the_classes_and_tty0s_active_file)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0L);
	static const char *const dirs[] = { "/sys/class/vtconsole", "/sys/class/graphics", "/sys/class/tty/tty0",
					    "/sys/class/vc", "/sys/class/mem", "/sys/class/misc" };
	for (const char *dir : dirs)
		KT_EXPECT_GT(sysfst::mode_of(dir), 0);
	char text[16];
	KT_EXPECT_GT(sysfst::read_file("/sys/class/tty/tty0/active", text, sizeof(text)), 0L);
	// Names count from 1 and console indices from 0, so the shown console 0 reads as tty1.
	KT_EXPECT_STREQ(text, "tty1\n");
	KT_EXPECT_NOT_NULL(fb_class);

	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0L);
	char devices[512];
	KT_ASSERT_GT(proct::read_file("/proc/devices", devices, sizeof(devices)), 0L);
	// Major 4 is listed twice, for tty0's own region and for the consoles. The leading newline
	// ties the match to the start of a line, and the two entries must be adjacent in this order.
	KT_EXPECT_NOT_NULL(strstr(devices, "\n  4 /dev/vc/0\n  4 tty\n"));
	KT_EXPECT_NOT_NULL(strstr(devices, "\n 29 fb\n"));
	// With no frame buffer registered the file is empty, so the read gives 0 bytes and not an
	// error.
	KT_EXPECT_EQ(proct::read_file("/proc/fb", devices, sizeof(devices)), 0L);
}

KTEST(vt_boot, the_video_option_sorts_its_values)
{
	// A value with a colon is a driver option and lands in video_options; one without is a mode
	// and lands in fb_mode_option. A leading "ofonly" sets the flag, and what follows its comma is
	// stored in neither.
	struct {
		const char *value;
		int ofonly;
		const char *option0, *mode;
	} cases[] = {
		{ "", 0, nullptr, nullptr },
		{ "ofonly", 1, nullptr, nullptr },
		{ "ofonly,x:1", 1, nullptr, nullptr },
		{ "xyz:1024x768", 0, "xyz:1024x768", nullptr },
		{ "1024x768", 0, nullptr, "1024x768" },
	};
	for (auto &c : cases) {
		// The results are globals, so each case starts from cleared ones; otherwise a value from
		// the case before could pass for a new one.
		ofonly = 0;
		video_options[0] = fb_mode_option = nullptr;
		KT_EXPECT_EQ(run_option("video=", c.value), 1);
		KT_EXPECT_EQ(ofonly, c.ofonly);
		// "(none)" stands in for null on both sides, so the comparison always has two strings.
		KT_EXPECT_STREQ(video_options[0] ? video_options[0] : "(none)", c.option0 ? c.option0 : "(none)");
		KT_EXPECT_STREQ(fb_mode_option ? fb_mode_option : "(none)", c.mode ? c.mode : "(none)");
	}
	/* Values with a colon fill the 32 entries in order; the 33rd is dropped. */
	static char values[FB_MAX + 1][8];
	for (unsigned i = 0; i < FB_MAX; i++)
		video_options[i] = nullptr;
	/* run_option hands every call the same buffer: call the handler on our own copies. */
	for (unsigned i = 0; i <= FB_MAX; i++) {
		// The longest value, "o:32", takes 5 bytes with its terminator and fits the 8 of its row.
		snprintf(values[i], sizeof(values[i]), "o:%u", i);
		for (const boot_option *o = __setup_start; o < __setup_end; o++)
			if (!strcmp(o->text, "video="))
				o->handler(values[i]);
	}
	// Pointers are compared, not text: the handler keeps the string it is given, which is why the
	// rows are static and separate. The last slot still holding values[31] shows that the 33rd
	// value did not overwrite it.
	KT_EXPECT_EQ(video_options[0], values[0]);
	KT_EXPECT_EQ(video_options[FB_MAX - 1], values[FB_MAX - 1]);
	for (auto &opt : video_options)
		opt = nullptr;
	ofonly = 0;
	fb_mode_option = nullptr;
}

KTEST_AT(KT_STAGE_MOUNTS, vt_boot, set_console_refuses_what_cannot_be_shown_and_console_work_switches)
{
	// Console 62 is a valid number but not allocated; the next two numbers lie just outside the
	// range at either end.
	KT_EXPECT_EQ(set_console(62), -EINVAL);
	KT_EXPECT_EQ(set_console(MAX_NR_CONSOLES), -EINVAL);
	KT_EXPECT_EQ(set_console(-1), -EINVAL);
	console_lock();
	// Console 3 is allocated first, so that the refusals below come from vt_dont_switch and from
	// the shown console's graphics mode, not from a missing console.
	KT_ASSERT_EQ(vc_allocate(3), 0);
	console_unlock();
	vt_dont_switch = 1;
	KT_EXPECT_EQ(set_console(3), -EINVAL);
	vt_dont_switch = 0;
	vc_cons[0].d->mode = KD_GRAPHICS;
	KT_EXPECT_EQ(set_console(3), -EINVAL);
	vc_cons[0].d->mode = KD_TEXT;

	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0L);
	KT_EXPECT_EQ(set_console(3), 0);
	KT_EXPECT_EQ(want_console, 3);
	// set_console only records the request in want_console; the switch happens in console_work.
	// Without waiting for it here, the checks below would race with the work. Afterwards -1 means
	// that no request is pending.
	flush_work(&console_work);
	KT_EXPECT_EQ(want_console, -1);
	KT_EXPECT_EQ(fg_console, 3);
	KT_EXPECT_TRUE(con_is_visible(vc_cons[3].d));
	KT_EXPECT_FALSE(con_is_visible(vc_cons[0].d));
	char text[16];
	KT_EXPECT_GT(sysfst::read_file("/sys/class/tty/tty0/active", text, sizeof(text)), 0L);
	KT_EXPECT_STREQ(text, "tty4\n");

	// Console 0 is shown again, and the work waited for, before console 3 is freed, so the shown
	// console is never the one being deallocated.
	KT_EXPECT_EQ(set_console(0), 0);
	flush_work(&console_work);
	KT_EXPECT_EQ(fg_console, 0);
	console_lock();
	vc_deallocate(3);
	console_unlock();
}
