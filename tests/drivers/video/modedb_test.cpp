/*
 * Checks the video mode code: the built-in table, the parsing of mode options, computed CVT
 * timings, monitor limits, searches in mode lists, and the symbols offered to display drivers. No
 * device is registered; driver() hands out a bare fb_info whose check callback defers to a
 * replaceable rule, so a test decides which modes the hardware would accept. The rule, the fb_info
 * and the recorded activate flags are shared by the tests, so driver() has to be called anew for
 * each setting. Messages are checked by marking the log ring before a call and reading what was
 * added since.
 */
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/* A driver that takes what its rule lets through and remembers how it was asked. */
bool (*rule)(const fb_var_screeninfo *var);
// Holds the flags of the latest check only; an earlier trial in the same search is overwritten.
u32 asked_activate;

// Needs driver() to have run first, as rule is null until then.
int rule_check_var(fb_var_screeninfo *var, fb_info *)
{
	asked_activate = var->activate;
	return rule(var) ? 0 : -EINVAL;
}

const fb_ops rule_ops = {.fb_check_var = rule_check_var};

bool any(const fb_var_screeninfo *) { return true; }
bool none(const fb_var_screeninfo *) { return false; }
// 15384 is the pixel clock of the 1024x768 entry at 60 Hz, so this rule hides just that timing and
// leaves the other rates to be found.
bool not_60hz_xga(const fb_var_screeninfo *v) { return v->pixclock != 15384; }
bool progressive(const fb_var_screeninfo *v) { return !(v->vmode & FB_VMODE_INTERLACED); }
bool not_640x400(const fb_var_screeninfo *v) { return !(v->xres == 640 && v->yres == 400); }

// There is one static fb_info: each call wipes it and replaces the rule, so a pointer from an
// earlier call sees the new driver as well.
fb_info *driver(bool (*r)(const fb_var_screeninfo *))
{
	static fb_info info;
	memset(&info, 0, sizeof(info));
	info.fbops = &rule_ops;
	rule = r;
	return &info;
}

const char *log_since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

} // namespace

KTEST(modedb, builtin_table)
{
	// The index is part of what is checked: validate_mode below picks entries 3 and 43 by
	// position, so reordering the table breaks both tests.
	static const struct {
		unsigned i;
		u32 refresh, xres, yres, pixclock, left, right, upper, lower, hsync, vsync, sync, vmode;
	} rows[] = {
		{0, 70, 640, 400, 39721, 40, 24, 39, 9, 96, 2, 0, 0},
		{3, 87, 1024, 768, 22271, 56, 24, 33, 8, 160, 8, 0, 1},
		{4, 85, 640, 400, 31746, 96, 32, 41, 1, 64, 3, 2, 0},
		{28, 84, 1152, 864, 7407, 184, 312, 32, 0, 128, 12, 0, 0},
		{43, 70, 320, 200, 79440, 16, 16, 20, 4, 48, 1, 0, 2},
		{53, 60, 1920, 1200, 5177, 128, 336, 1, 38, 208, 3, 3, 0},
		{59, 60, 864, 480, 27777, 1, 1, 1, 1, 0, 0, 0, 0},
	};
	for (auto &r : rows) {
		const fb_videomode &m = modedb[r.i];
		KT_EXPECT_EQ(m.refresh, r.refresh);
		KT_EXPECT_EQ(m.xres, r.xres);
		KT_EXPECT_EQ(m.yres, r.yres);
		KT_EXPECT_EQ(m.pixclock, r.pixclock);
		// Two fields are packed into one number to compare them together: margins 40 and 24 give
		// 24040. The lower field has to stay under 1000 for the halves to remain distinct.
		KT_EXPECT_EQ(m.left_margin + 1000 * m.right_margin, r.left + 1000 * r.right);
		KT_EXPECT_EQ(m.upper_margin + 1000 * m.lower_margin, r.upper + 1000 * r.lower);
		KT_EXPECT_EQ(m.hsync_len + 1000 * m.vsync_len, r.hsync + 1000 * r.vsync);
		KT_EXPECT_EQ(m.sync + 1000 * m.vmode, r.sync + 1000 * r.vmode);
	}
	// The total covers the entries that have no row above; a change to any single number in the
	// table alters it.
	u32 sum = 0;
	for (auto &m : modedb) {
		KT_EXPECT_TRUE(!m.name && !m.flag);
		sum += m.refresh + m.xres + m.yres + m.pixclock + m.left_margin + m.right_margin + m.upper_margin +
		       m.lower_margin + m.hsync_len + m.vsync_len + m.sync + m.vmode;
	}
	KT_EXPECT_EQ(sum, 1547008u);
}

KTEST(modedb, find_mode_options)
{
	// The first entry doubles as the default: "nts" matches no name in full and so ends at "pal"
	// with result 3.
	static const fb_videomode named[] = {
		{"pal", 50, 720, 576, 74074, 64, 16, 39, 5, 64, 5, 0, 1, 0},
		{"ntsc", 60, 720, 480, 74074, 60, 16, 30, 9, 62, 6, 0, 1, 0},
	};
	static const struct {
		const char *option;
		const fb_videomode *db;
		unsigned dbsize;
		bool (*rule)(const fb_var_screeninfo *);
		// As the cases show: 1 is the mode asked for, 2 the right size at another rate (61 Hz
		// gives the 60 Hz entry), 3 the first entry of the table, 4 another entry after the first
		// was refused, 5 the closest size, and 0 nothing accepted.
		int result;
		// The clock and sync tell apart entries of equal size. For 1280x720, 13422 with sync 2 is
		// normal CVT blanking and 15625 with sync 1 is reduced blanking; R has to follow M to
		// select the latter. For 1000x700 the interlaced 1024x768 entry (22271) wins unless the
		// rule refuses it.
		u32 xres, yres, pixclock, bpp, vsync, sync;
	} cases[] = {
		{"1024x768-16@60", nullptr, 0, any, 1, 1024, 768, 15384, 16, 6, 0},
		{"1024x768", nullptr, 0, any, 1, 1024, 768, 15384, 8, 6, 0},
		/* Without the 60 Hz entry the nearest to 60 is the 70 Hz one. */
		{"1024x768", nullptr, 0, not_60hz_xga, 1, 1024, 768, 13333, 8, 6, 0},
		{"640x480@75", nullptr, 0, any, 1, 640, 480, 31746, 8, 3, 0},
		{"640x480@61", nullptr, 0, any, 2, 640, 480, 39721, 8, 2, 0},
		{"1000x700", nullptr, 0, any, 5, 1024, 768, 22271, 8, 8, 0},
		{"1000x700", nullptr, 0, progressive, 5, 1024, 768, 15384, 8, 6, 0},
		{"1280x720M", nullptr, 0, any, 1, 1280, 720, 13422, 8, 5, 2},
		{"1280x720M-32", nullptr, 0, any, 1, 1280, 720, 13422, 32, 5, 2},
		{"1280x720RM", nullptr, 0, any, 1, 1280, 720, 13422, 8, 5, 2},
		{"1280x720MR", nullptr, 0, any, 1, 1280, 720, 15625, 8, 5, 1},
		/* The depth stands right of M and so clears the request: best fit. */
		{"1280x720-32M", nullptr, 0, any, 5, 1280, 800, 12048, 32, 3, 0},
		{"ntsc-16", named, 2, any, 1, 720, 480, 74074, 16, 6, 0},
		{"nts", named, 2, any, 3, 720, 576, 74074, 8, 5, 0},
		{nullptr, nullptr, 0, any, 3, 640, 400, 39721, 8, 2, 0},
		{"garbage", nullptr, 0, not_640x400, 4, 640, 480, 39721, 8, 2, 0},
		{"1024x768", nullptr, 0, none, 0, 0, 0, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		fb_info *info = driver(c.rule);
		fb_var_screeninfo var = {};
		// Cleared so that flags left by the previous case cannot satisfy the check on
		// FB_ACTIVATE_TEST below.
		asked_activate = 0;
		int r = fb_find_mode(&var, info, c.option, c.db, c.dbsize, nullptr, 0);
		KT_EXPECT_EQ(r, c.result);
		if (r != c.result) {
			// This comparison is meant to fail: it puts the option string into the report, so the
			// broken case can be identified.
			KT_EXPECT_STREQ(c.option ? c.option : "(none)", "the case above");
			continue;
		}
		// With no mode found there are no timings to compare.
		if (!r)
			continue;
		KT_EXPECT_EQ(var.xres, c.xres);
		KT_EXPECT_EQ(var.yres, c.yres);
		KT_EXPECT_EQ(var.xres_virtual, c.xres);
		KT_EXPECT_EQ(var.pixclock, c.pixclock);
		KT_EXPECT_EQ(var.bits_per_pixel, c.bpp);
		KT_EXPECT_EQ(var.vsync_len, c.vsync);
		KT_EXPECT_EQ(var.sync, c.sync);
		// The driver is asked with the test flag set, but the var handed back must not carry it,
		// or a later use of that var would only test the mode.
		KT_EXPECT_EQ(asked_activate & FB_ACTIVATE_TEST, FB_ACTIVATE_TEST);
		KT_EXPECT_EQ(var.activate & FB_ACTIVATE_TEST, 0u);
	}

	/* The boot option stands in for a missing one. */
	fb_info *info = driver(any);
	fb_var_screeninfo var = {};
	char opt[] = "800x600@72";
	fb_mode_option = opt;
	KT_EXPECT_EQ(fb_find_mode(&var, info, nullptr, nullptr, 0, nullptr, 0), 1);
	// Has to be reset: the case with no option in the table above expects the default mode, which
	// a leftover boot option would replace.
	fb_mode_option = nullptr;
	KT_EXPECT_EQ(var.pixclock, 20000u);
}

KTEST(modedb, cvt_timings)
{
	/* Checked against the host's cvt (and cvt -r) modelines. */
	static const struct {
		u32 xres, yres, refresh;
		int rb;
		u32 pixclock, left, right, upper, lower, hsync, vsync, sync;
		const char *name;
	} cases[] = {
		{1280, 720, 60, 0, 13422, 192, 64, 3, 20, 128, 5, 2, "fbcvt: 1280x720@60: CVT Name - .921M9\n"},
		{1280, 720, 60, 1, 15625, 80, 48, 3, 13, 32, 5, 1, "fbcvt: 1280x720@60: CVT Name - .921M9-R\n"},
		{1920, 1080, 60, 0, 5780, 328, 128, 3, 32, 200, 5, 2, "fbcvt: 1920x1080@60: CVT Name - 2.073M9\n"},
		{1024, 768, 60, 0, 15748, 152, 48, 3, 23, 104, 4, 2, "fbcvt: 1024x768@60: CVT Name - .786M3\n"},
	};
	for (auto &c : cases) {
		fb_videomode m = {};
		m.xres = c.xres, m.yres = c.yres, m.refresh = c.refresh;
		// Starts with the opposite polarity to the expected one, so the result also proves that
		// the old sync flag was cleared and not just added to.
		m.sync = c.rb ? FB_SYNC_VERT_HIGH_ACT : FB_SYNC_HOR_HIGH_ACT;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(fb_find_mode_cvt(&m, 0, c.rb), 0);
		KT_EXPECT_EQ(m.pixclock, c.pixclock);
		KT_EXPECT_EQ(m.left_margin, c.left);
		KT_EXPECT_EQ(m.right_margin, c.right);
		KT_EXPECT_EQ(m.upper_margin, c.upper);
		KT_EXPECT_EQ(m.lower_margin, c.lower);
		KT_EXPECT_EQ(m.hsync_len, c.hsync);
		KT_EXPECT_EQ(m.vsync_len, c.vsync);
		KT_EXPECT_EQ(m.sync, c.sync);
		KT_EXPECT_STREQ(log_since(mark), c.name);
	}

	// The width is rounded down to a multiple of 8, from 1003 to 1000, and a vsync of 10 lines
	// marks an aspect ratio outside the standard ones.
	fb_videomode odd = {};
	odd.xres = 1003, odd.yres = 700, odd.refresh = 75;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(fb_find_mode_cvt(&odd, 0, 1), 0);
	KT_EXPECT_EQ(odd.xres, 1000u);
	KT_EXPECT_EQ(odd.vsync_len, 10u);
	KT_EXPECT_STREQ(log_since(mark), "fbcvt: Refresh rate not CVT standard\n"
					 "fbcvt: 60Hz refresh rate advised for reduced blanking\n"
					 "fbcvt: Aspect ratio not CVT standard\n"
					 "fbcvt: 1000x700@75: CVT Name - Not a CVT standard - 0.700 Mega Pixel Image\n");

	/*
	 * No refresh; a clock under the rounding step; a line period under a unit; no line per field;
	 * a field shorter than its blanking.
	 */
	static const char *const invalid = "fbcvt: Invalid input parameters\n";
	static const char *const too_fast = "fbcvt: Refresh rate not CVT standard\nfbcvt: Invalid input parameters\n";
	static const char *const too_fast_rb = "fbcvt: Refresh rate not CVT standard\n"
					       "fbcvt: 60Hz refresh rate advised for reduced blanking\n"
					       "fbcvt: Invalid input parameters\n";
	// Sizes are 4:3 or 16:9 except 16x1, hence the single aspect message. Interlacing halves that
	// one line to zero. At 3000 Hz a field lasts about 333 microseconds, less than the 550 that
	// CVT reserves for normal blanking or the 460 for reduced.
	static const struct {
		u32 xres, yres, refresh, vmode;
		int rb;
		const char *log;
	} bad_cases[] = {
		{640, 480, 0, 0, 0, invalid},
		{8, 6, 50, 0, 0, invalid},
		{8, 6, 60, 0, 1, invalid},
		{12000000, 9000000, 60, 0, 0, invalid},
		{16, 1, 60, FB_VMODE_INTERLACED, 1,
		 "fbcvt: Aspect ratio not CVT standard\nfbcvt: Invalid input parameters\n"},
		{1280, 720, 3000, 0, 0, too_fast},
		{1280, 720, 3000, 0, 1, too_fast_rb},
	};
	for (auto &c : bad_cases) {
		fb_videomode bad = {};
		bad.xres = c.xres, bad.yres = c.yres, bad.refresh = c.refresh, bad.vmode = c.vmode;
		mark = ring_mark();
		KT_EXPECT_EQ(fb_find_mode_cvt(&bad, 0, c.rb), 1);
		// A refused request leaves the clock at zero and the width as given.
		KT_EXPECT_EQ(bad.pixclock, 0u);
		KT_EXPECT_EQ(bad.xres, c.xres);
		KT_EXPECT_STREQ(log_since(mark), c.log);
	}
}

KTEST(modedb, validate_mode)
{
	// 840 x 500 pixels in total at 25 MHz: 29.76 kHz and 59.5 Hz. That fits the plain VGA limits
	// used when a monitor gives none, yet lies below the 30 kHz minimum of the ranges further
	// down.
	fb_var_screeninfo vga = {};
	vga.xres = 640, vga.right_margin = 16, vga.hsync_len = 96, vga.left_margin = 88;
	vga.yres = 480, vga.lower_margin = 10, vga.vsync_len = 2, vga.upper_margin = 8;
	vga.pixclock = 40000;
	fb_var_screeninfo xga = {}, xga_i = {}, dbl = {};
	fb_videomode_to_var(&xga, &modedb[11]);
	// Scan type changes the vertical rate. This entry draws 43.5 frames a second, which counts as
	// 87 fields, inside a limit of 90 but not of 85. The doublescan entry after it works out at
	// 139.9 Hz and is halved to 69.9, which brings it under 90.
	fb_videomode_to_var(&xga_i, &modedb[3]);
	fb_videomode_to_var(&dbl, &modedb[43]);
	fb_var_screeninfo none = vga;
	none.pixclock = 0;
	const fb_monspecs wide = {30000, 70000, 0, 100000000, 50, 90, 0, 0, 0};
	const fb_monspecs narrow = {30000, 70000, 0, 100000000, 50, 85, 0, 0, 0};
	// A maximum below its minimum makes the limits count as absent: vga passes and xga fails, just
	// as with no specs.
	const fb_monspecs upside_down = {70000, 30000, 0, 100000000, 50, 90, 0, 0, 0};
	static const struct {
		const fb_var_screeninfo *var;
		const fb_monspecs *specs;
		int result;
	} cases[] = {
		{&vga, nullptr, 0},	   {&xga, nullptr, -EINVAL}, {&none, &wide, -EINVAL},
		{&xga, &wide, 0},	   {&xga_i, &wide, 0},	     {&xga_i, &narrow, -EINVAL},
		{&dbl, &wide, 0},	   {&xga, &upside_down, -EINVAL}, {&vga, &upside_down, 0},
	};
	fb_info *info = driver(any);
	for (auto &c : cases) {
		// Without this the limits of the previous case would still apply to a case with none.
		memset(&info->monspecs, 0, sizeof(info->monspecs));
		if (c.specs)
			info->monspecs = *c.specs;
		KT_EXPECT_EQ(fb_validate_mode(c.var, info), c.result);
	}
}

KTEST(modedb, list_searches)
{
	static const fb_videomode modes[] = {
		{nullptr, 60, 640, 480, 39721, 40, 24, 32, 11, 96, 2, 0, 0, 0},
		{nullptr, 60, 800, 600, 25000, 88, 40, 23, 1, 128, 4, 3, 0, 0},
		{nullptr, 75, 800, 600, 20000, 64, 56, 23, 37, 120, 6, 3, 0, 0},
		{nullptr, 60, 1024, 768, 15384, 168, 8, 29, 3, 144, 6, 0, 0, FB_MODE_IS_FIRST},
	};
	list_head head;
	// The head is passed uninitialised and the entries are copies in array order, so results are
	// compared with pointers into the list, not into modes.
	fb_videomode_to_modelist(modes, 4, &head);
	const fb_videomode *first = &list_first_entry(&head, fb_modelist, list)->mode;
	fb_var_screeninfo var = {};
	fb_videomode_to_var(&var, &modes[1]);
	const fb_videomode *m60 = fb_match_mode(&var, &head);
	KT_ASSERT_TRUE(m60);
	KT_EXPECT_EQ(m60->pixclock, 25000u);
	fb_videomode_to_var(&var, &modes[2]);
	const fb_videomode *m75 = fb_match_mode(&var, &head);
	KT_ASSERT_TRUE(m75);
	KT_EXPECT_EQ(m75->refresh, 75u);
	// A match needs the timings to agree as well as the size; one wrong clock is enough to find
	// nothing.
	var.pixclock = 1;
	KT_EXPECT_TRUE(!fb_match_mode(&var, &head));

	fb_var_screeninfo want = {};
	// Best fit takes the smallest mode that covers the request, and the higher rate among equals:
	// both 800x600 modes cover 700x500, so 75 Hz wins. Nothing covers a width of 2000.
	want.xres = 700, want.yres = 500;
	KT_EXPECT_TRUE(fb_find_best_mode(&want, &head) == m75);
	want.xres = 2000;
	KT_EXPECT_TRUE(!fb_find_best_mode(&want, &head));

	fb_videomode near = {};
	// Nearest may also be smaller than the request. Both 800x600 modes are 10 pixels away, so the
	// rate decides: 72 is 3 from 75 but 12 from 60.
	near.xres = 810, near.yres = 600, near.refresh = 72;
	KT_EXPECT_TRUE(fb_find_nearest_mode(&near, &head) == m75);
	near.xres = 790, near.yres = 590, near.refresh = 60;
	KT_EXPECT_TRUE(fb_find_nearest_mode(&near, &head) == m60);

	// The last entry carries FB_MODE_IS_FIRST, and is preferred when the monitor states no size.
	const fb_videomode *detailed = &list_last_entry(&head, fb_modelist, list)->mode;
	fb_monspecs specs = {};
	KT_EXPECT_TRUE(fb_find_best_display(&specs, &head) == detailed);
	specs.max_x = 28, specs.max_y = 21; /* 793 x 595 pixels at 72 dpi */
	KT_EXPECT_TRUE(fb_find_best_display(&specs, &head) == m75);
	// The preference flag outranks the size, which is still set here.
	specs.misc = FB_MISC_1ST_DETAIL;
	KT_EXPECT_TRUE(fb_find_best_display(&specs, &head) == detailed);
	specs = {};
	// detailed points into the list, so it must not be used after this. With no flagged mode left
	// the first entry is the fallback, but a monitor that insists on its detailed mode gets null.
	fb_delete_videomode(detailed, &head);
	KT_EXPECT_TRUE(fb_find_best_display(&specs, &head) == first);
	specs.misc = FB_MISC_1ST_DETAIL;
	KT_EXPECT_TRUE(!fb_find_best_display(&specs, &head));
	fb_destroy_modelist(&head);
	KT_EXPECT_TRUE(!fb_find_best_display(&specs, &head));
	KT_EXPECT_TRUE(!fb_find_best_display(&specs, nullptr));
}

KTEST(modedb, display_drivers_link_against_the_modes_and_the_monitor_stubs)
{
	// fb_mode_option is a variable among functions; drivers need it exported just the same.
	static const offered_symbol calls[] = {
		OFFERED(fb_var_to_videomode),  OFFERED(fb_videomode_to_var),  OFFERED(fb_mode_is_equal),
		OFFERED(fb_find_best_mode),    OFFERED(fb_find_nearest_mode), OFFERED(fb_find_best_display),
		OFFERED(fb_find_mode),	       OFFERED(fb_match_mode),	      OFFERED(fb_add_videomode),
		OFFERED(fb_delete_videomode),  OFFERED(fb_videomode_to_modelist), OFFERED(fb_destroy_modelist),
		OFFERED(fb_find_mode_cvt),     OFFERED(fb_validate_mode),     OFFERED(fb_mode_option),
		OFFERED(fb_parse_edid),	       OFFERED(fb_edid_to_monspecs),  OFFERED(fb_edid_add_monspecs),
		OFFERED(fb_destroy_modedb),    OFFERED(fb_get_mode),	      OFFERED(fb_firmware_edid),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");

	/* No monitor description is parsed: what a driver gets back instead. */
	fb_var_screeninfo var = {};
	// The stubs refuse in three different ways: a positive 1, a negative errno and a null pointer.
	// A caller testing only for negative values would miss the first.
	KT_EXPECT_EQ(fb_parse_edid(nullptr, &var), 1);
	KT_EXPECT_EQ(fb_get_mode(0, 0, &var, driver(any)), -EINVAL);
	KT_EXPECT_NULL(fb_firmware_edid(nullptr));
}
