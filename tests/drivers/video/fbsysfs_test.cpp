/*
 * Exercises the sysfs attribute files of a frame buffer device by finding a file's sysfs entry and
 * calling the show and store operations of the device's kobject directly, with no mounted file
 * system. Each test gets a fresh memory frame buffer from scope, writes through one file, and
 * reads the effect back through a file or from the driver's own record. The expected texts follow
 * from the geometry and timings that memfb_make sets.
 */
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/base/fixture.h"
#include "tests/drivers/video/memfb.h"

using namespace fbt;

namespace {

struct attrs {
	fb_info *info;
	// The buffer is static, so the next call overwrites the path returned here.
	const char *path(const char *file)
	{
		static char p[80];
		snprintf(p, sizeof(p), "devices/virtual/graphics/fb%d/%s", info->node, file);
		return p;
	}
	ssize_t store(const char *file, const void *data, size_t n)
	{
		sysfs_dirent *sd = sysfs_tree::node(path(file));
		// -999 marks a file that does not exist and cannot be mistaken for the -EINVAL the tests
		// look for.
		if (!sd)
			return -999;
		kobject *k = &info->dev->kobj;
		return k->ktype->sysfs_ops->store(k, sd->s_attr.attr, static_cast<const char *>(data), n);
	}
	ssize_t store(const char *file, const char *text) { return store(file, text, strlen(text)); }
	const char *show(const char *file)
	{
		static char page[4096];
		sysfs_dirent *sd = sysfs_tree::node(path(file));
		if (!sd)
			return "(none)";
		kobject *k = &info->dev->kobj;
		ssize_t n = k->ktype->sysfs_ops->show(k, sd->s_attr.attr, page);
		// A negative result becomes an empty string, since using it as an index would write before
		// the page.
		page[n < 0 ? 0 : n] = '\0';
		return page;
	}
};

// Only the size changes; the refresh rate stays the one worked out from the current var. With
// memfb's initial timings that is 10 MHz / (96 x 74) = 1407 Hz, which is why a 64x32 mode is also
// listed as 1407.
fb_videomode mode_of(u32 xres, u32 yres, const fb_info *info)
{
	fb_videomode m;
	fb_var_to_videomode(&m, &info->var);
	m.xres = xres;
	m.yres = yres;
	return m;
}

} // namespace

KTEST(fbsysfs, attribute_files)
{
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	attrs a = { s.m.info };
	struct {
		const char *file, *text;
	} shows[] = {
		{ "name", "qarno memfb\n" }, { "stride", "64\n" },   { "bits_per_pixel", "8\n" },
		{ "virtual_size", "64,128\n" }, { "pan", "0,0\n" }, { "state", "0\n" },
		{ "mode", "" },                 { "modes", "U:64x64p-1407\n" },
	};
	for (auto &c : shows)
		KT_EXPECT_STREQ(a.show(c.file), c.text);

	KT_EXPECT_EQ(a.store("pan", "0,2"), 3);
	KT_EXPECT_STREQ(a.show("pan"), "0,2\n");
	KT_EXPECT_EQ(a.store("pan", "1"), -EINVAL);
	KT_EXPECT_EQ(a.store("bits_per_pixel", "16"), -EINVAL);
	// Level 9 is accepted, with its one character counted, but reaches the driver as 4.
	KT_EXPECT_EQ(a.store("blank", "9"), 1);
	KT_EXPECT_EQ(s.m.blank_level, 4);
	KT_EXPECT_EQ(a.store("mode", "U:64x64p-1407\n"), 14);
	KT_EXPECT_STREQ(a.show("mode"), "U:64x64p-1407\n");
	KT_EXPECT_EQ(a.store("mode", "U:64x65p-1407\n"), -EINVAL);
	KT_EXPECT_EQ(a.store("state", "1"), 1);
	KT_EXPECT_EQ(s.m.info->state, 1u);
	a.store("state", "0");
}

KTEST(fbsysfs, new_mode_lists)
{
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	attrs a = { s.m.info };
	// 57 bytes is not a whole number of fb_videomode records.
	char odd[57] = {};
	KT_EXPECT_EQ(a.store("modes", odd, sizeof(odd)), -EINVAL);

	/* Every mode rejected by the driver: the old list stays. */
	fb_videomode bad[2] = { mode_of(100, 64, s.m.info), mode_of(128, 64, s.m.info) };
	// A list that is taken also answers 0, so only reading the file back tells the two outcomes
	// apart.
	KT_EXPECT_EQ(a.store("modes", bad, sizeof(bad)), 0);
	KT_EXPECT_STREQ(a.show("modes"), "U:64x64p-1407\n");

	/* Accepted records keep no pointer that came from user space. */
	fb_videomode good[2] = { mode_of(64, 32, s.m.info), mode_of(100, 64, s.m.info) };
	good[0].name = reinterpret_cast<const char *>(0x7fff0000);
	KT_EXPECT_EQ(a.store("modes", good, sizeof(good)), 0);
	// The record 100 pixels wide exceeds memfb's limit of 64 and is dropped alone.
	KT_EXPECT_STREQ(a.show("modes"), "U:64x32p-1407\n");
	fb_modelist *first = list_first_entry(&s.m.info->modelist, fb_modelist, list);
	KT_EXPECT_NULL(first->mode.name);
}

KTEST(fbsysfs, the_chosen_mode_follows_new_lists_and_deletions)
{
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	attrs a = { s.m.info };
	KT_ASSERT_EQ(a.store("mode", "U:64x64p-1407\n"), 14);

	/* A new list holding the chosen mode keeps it chosen; one without it leaves none. */
	fb_videomode both[2] = { mode_of(64, 32, s.m.info), mode_of(64, 64, s.m.info) };
	KT_EXPECT_EQ(a.store("modes", both, sizeof(both)), 0);
	KT_EXPECT_STREQ(a.show("mode"), "U:64x64p-1407\n");
	fb_videomode other[1] = { mode_of(64, 32, s.m.info) };
	KT_EXPECT_EQ(a.store("modes", other, sizeof(other)), 0);
	KT_EXPECT_STREQ(a.show("mode"), "");

	/* A mode deleted through the var request is no longer the chosen one. */
	KT_EXPECT_EQ(a.store("modes", both, sizeof(both)), 0);
	// Choosing 64x64 last leaves 64x32 neither current nor chosen, so deleting it must not disturb
	// the choice.
	KT_ASSERT_EQ(a.store("mode", "U:64x32p-1407\n"), 14);
	KT_ASSERT_EQ(a.store("mode", "U:64x64p-1407\n"), 14);
	fb_var_screeninfo var = s.m.info->var;
	fb_videomode_to_var(&var, &both[0]);
	var.activate = FB_ACTIVATE_INV_MODE;
	console_lock();
	KT_EXPECT_EQ(fb_set_var(s.m.info, &var), 0);
	console_unlock();
	KT_EXPECT_STREQ(a.show("modes"), "U:64x64p-1407\n");
	KT_EXPECT_STREQ(a.show("mode"), "U:64x64p-1407\n");
	// Now the chosen mode itself is deleted. The current var is altered by hand because a store to
	// "mode" would move the choice as well.
	fb_videomode_to_var(&var, &both[1]);
	var.activate = FB_ACTIVATE_INV_MODE;
	s.m.info->var.yres = 32;	/* the current var must differ from the mode deleted */
	console_lock();
	KT_EXPECT_EQ(fb_set_var(s.m.info, &var), 0);
	console_unlock();
	KT_EXPECT_STREQ(a.show("modes"), "");
	KT_EXPECT_STREQ(a.show("mode"), "");
}

KTEST(fbsysfs, a_mode_list_longer_than_a_page_shows_the_whole_lines_that_fit)
{
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	/* 512 modes of 14 or 15 characters each: about 7 KB of lines. */
	for (u32 y = 1; y <= 128; y++)
		for (u32 x = 61; x <= 64; x++) {
			fb_videomode m = mode_of(x, y, s.m.info);
			// The modes go straight into the list, past memfb_check_var. The 64x64 round repeats
			// the mode already there and must return 0 too.
			KT_ASSERT_EQ(fb_add_videomode(&m, &s.m.info->modelist), 0);
		}
	// The second page is a guard: attrs::show has room for one page only and could not reveal a
	// write beyond it.
	static char pages[2 * 4096];
	memset(pages, '#', sizeof(pages));
	attrs a = { s.m.info };
	sysfs_dirent *sd = sysfs_tree::node(a.path("modes"));
	KT_ASSERT_NOT_NULL(sd);
	kobject *k = &s.m.info->dev->kobj;
	ssize_t n = k->ktype->sysfs_ops->show(k, sd->s_attr.attr, pages);
	KT_EXPECT_LT(n, 4096);
	// The longest line, such as U:64x128p-1407, takes 15 characters with its newline, so a gap of
	// 16 or more would mean that a fitting line was left out.
	KT_EXPECT_GT(n, 4096 - 16);
	KT_EXPECT_EQ(pages[4096], '#');
	KT_ASSERT_GT(n, 0);
	KT_EXPECT_EQ(pages[n - 1], '\n');
	// 14 + 13 characters: the mode from registration comes first, then the added ones in the order
	// of adding.
	KT_EXPECT_EQ(strncmp(pages, "U:64x64p-1407\nU:61x1p-1407\n", 27), 0);
}
