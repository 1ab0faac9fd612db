/*
 * Video modes and mode lists: conversions between a mode and the
 * variable screen information, and the list of modes a device keeps.
 */
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* refresh, xres, yres, pixclock, left, right, upper, lower, hsync, vsync, sync, vmode */
const fb_videomode modedb[MODEDB_SIZE] = {
	{nullptr, 70, 640, 400, 39721, 40, 24, 39, 9, 96, 2, 0, 0, 0},
	{nullptr, 60, 640, 480, 39721, 40, 24, 32, 11, 96, 2, 0, 0, 0},
	{nullptr, 56, 800, 600, 27777, 128, 24, 22, 1, 72, 2, 0, 0, 0},
	{nullptr, 87, 1024, 768, 22271, 56, 24, 33, 8, 160, 8, 0, 1, 0},
	{nullptr, 85, 640, 400, 31746, 96, 32, 41, 1, 64, 3, 2, 0, 0},
	{nullptr, 72, 640, 480, 31746, 144, 40, 30, 8, 40, 3, 0, 0, 0},
	{nullptr, 75, 640, 480, 31746, 120, 16, 16, 1, 64, 3, 0, 0, 0},
	{nullptr, 60, 800, 600, 25000, 88, 40, 23, 1, 128, 4, 3, 0, 0},
	{nullptr, 85, 640, 480, 27777, 80, 56, 25, 1, 56, 3, 0, 0, 0},
	{nullptr, 89, 1152, 864, 15384, 96, 16, 110, 1, 216, 10, 0, 1, 0},
	{nullptr, 72, 800, 600, 20000, 64, 56, 23, 37, 120, 6, 3, 0, 0},
	{nullptr, 60, 1024, 768, 15384, 168, 8, 29, 3, 144, 6, 0, 0, 0},
	{nullptr, 100, 640, 480, 21834, 96, 32, 36, 8, 96, 6, 0, 0, 0},
	{nullptr, 60, 1152, 864, 11123, 208, 64, 16, 4, 256, 8, 0, 0, 0},
	{nullptr, 85, 800, 600, 16460, 160, 64, 36, 16, 64, 5, 0, 0, 0},
	{nullptr, 70, 1024, 768, 13333, 144, 24, 29, 3, 136, 6, 0, 0, 0},
	{nullptr, 87, 1280, 1024, 12500, 56, 16, 128, 1, 216, 12, 0, 1, 0},
	{nullptr, 100, 800, 600, 14357, 160, 64, 30, 4, 64, 6, 0, 0, 0},
	{nullptr, 76, 1024, 768, 11764, 208, 8, 36, 16, 120, 3, 0, 0, 0},
	{nullptr, 70, 1152, 864, 10869, 106, 56, 20, 1, 160, 10, 0, 0, 0},
	{nullptr, 61, 1280, 1024, 9090, 200, 48, 26, 1, 184, 3, 0, 0, 0},
	{nullptr, 60, 1400, 1050, 9259, 136, 40, 13, 1, 112, 3, 0, 0, 0},
	{nullptr, 75, 1400, 1050, 7190, 120, 56, 23, 10, 112, 13, 3, 0, 0},
	{nullptr, 60, 1400, 1050, 9259, 128, 40, 12, 0, 112, 3, 3, 0, 0},
	{nullptr, 85, 1024, 768, 10111, 192, 32, 34, 14, 160, 6, 0, 0, 0},
	{nullptr, 78, 1152, 864, 9090, 228, 88, 32, 0, 84, 12, 0, 0, 0},
	{nullptr, 70, 1280, 1024, 7905, 224, 32, 28, 8, 160, 8, 0, 0, 0},
	{nullptr, 60, 1600, 1200, 6172, 304, 64, 46, 1, 192, 3, 3, 0, 0},
	{nullptr, 84, 1152, 864, 7407, 184, 312, 32, 0, 128, 12, 0, 0, 0},
	{nullptr, 74, 1280, 1024, 7407, 256, 32, 34, 3, 144, 3, 0, 0, 0},
	{nullptr, 100, 1024, 768, 8658, 192, 32, 21, 3, 192, 10, 0, 0, 0},
	{nullptr, 76, 1280, 1024, 7407, 248, 32, 34, 3, 104, 3, 0, 0, 0},
	{nullptr, 70, 1600, 1200, 5291, 304, 64, 46, 1, 192, 3, 0, 0, 0},
	{nullptr, 100, 1152, 864, 7264, 224, 32, 17, 2, 128, 19, 0, 0, 0},
	{nullptr, 85, 1280, 1024, 6349, 224, 64, 44, 1, 160, 3, 3, 0, 0},
	{nullptr, 75, 1600, 1200, 4938, 304, 64, 46, 1, 192, 3, 3, 0, 0},
	{nullptr, 60, 1680, 1050, 6848, 280, 104, 30, 3, 176, 6, 3, 0, 0},
	{nullptr, 85, 1600, 1200, 4545, 272, 16, 37, 4, 192, 3, 3, 0, 0},
	{nullptr, 100, 1280, 1024, 5502, 256, 32, 26, 7, 128, 15, 0, 0, 0},
	{nullptr, 64, 1800, 1440, 4347, 304, 96, 46, 1, 192, 3, 3, 0, 0},
	{nullptr, 70, 1800, 1440, 4000, 304, 96, 46, 1, 192, 3, 3, 0, 0},
	{nullptr, 78, 512, 384, 49603, 48, 16, 16, 1, 64, 3, 0, 0, 0},
	{nullptr, 85, 512, 384, 45454, 48, 16, 16, 1, 64, 3, 0, 0, 0},
	{nullptr, 70, 320, 200, 79440, 16, 16, 20, 4, 48, 1, 0, 2, 0},
	{nullptr, 60, 320, 240, 79440, 16, 16, 16, 5, 48, 1, 0, 2, 0},
	{nullptr, 72, 320, 240, 63492, 16, 16, 16, 4, 48, 2, 0, 2, 0},
	{nullptr, 56, 400, 300, 55555, 64, 16, 10, 1, 32, 1, 0, 2, 0},
	{nullptr, 60, 400, 300, 50000, 48, 16, 11, 1, 64, 2, 0, 2, 0},
	{nullptr, 72, 400, 300, 40000, 32, 24, 11, 19, 64, 3, 0, 2, 0},
	{nullptr, 56, 480, 300, 46176, 80, 16, 10, 1, 40, 1, 0, 2, 0},
	{nullptr, 60, 480, 300, 41858, 56, 16, 11, 1, 80, 2, 0, 2, 0},
	{nullptr, 63, 480, 300, 40000, 56, 16, 11, 1, 80, 2, 0, 2, 0},
	{nullptr, 72, 480, 300, 33386, 40, 24, 11, 19, 80, 3, 0, 2, 0},
	{nullptr, 60, 1920, 1200, 5177, 128, 336, 1, 38, 208, 3, 3, 0, 0},
	{nullptr, 60, 1152, 768, 14047, 158, 26, 29, 3, 136, 6, 3, 0, 0},
	{nullptr, 60, 1366, 768, 13806, 120, 10, 14, 3, 32, 5, 0, 0, 0},
	{nullptr, 60, 1280, 800, 12048, 200, 64, 24, 1, 136, 3, 0, 0, 0},
	{nullptr, 50, 720, 576, 74074, 64, 16, 39, 5, 64, 5, 0, 1, 0},
	{nullptr, 50, 800, 520, 58823, 144, 64, 72, 28, 80, 5, 0, 1, 0},
	{nullptr, 60, 864, 480, 27777, 1, 1, 1, 1, 0, 0, 0, 0, 0},
};

static u32 vtotal_of(const fb_var_screeninfo *var)
{
	u32 vtotal = var->yres + var->lower_margin + var->vsync_len + var->upper_margin;
	if (var->vmode & FB_VMODE_INTERLACED)
		vtotal /= 2;
	if (var->vmode & FB_VMODE_DOUBLE)
		vtotal *= 2;
	return vtotal;
}

void fb_var_to_videomode(fb_videomode *mode, const fb_var_screeninfo *var)
{
	mode->xres = var->xres;
	mode->yres = var->yres;
	mode->pixclock = var->pixclock;
	mode->right_margin = var->right_margin;
	mode->hsync_len = var->hsync_len;
	mode->left_margin = var->left_margin;
	mode->lower_margin = var->lower_margin;
	mode->vsync_len = var->vsync_len;
	mode->upper_margin = var->upper_margin;
	mode->sync = var->sync;
	mode->vmode = var->vmode & 0xff;
	mode->flag = 0x20;
	mode->name = nullptr;
	mode->refresh = 0;
	if (!var->pixclock)
		return;
	u32 clock_hz = (1000000000u / var->pixclock) * 1000u;
	u32 htotal = var->xres + var->right_margin + var->hsync_len + var->left_margin;
	u32 vtotal = vtotal_of(var);
	if (htotal && vtotal)
		mode->refresh = clock_hz / htotal / vtotal;
}

void fb_videomode_to_var(fb_var_screeninfo *var, const fb_videomode *mode)
{
	var->xres = mode->xres;
	var->yres = mode->yres;
	var->xres_virtual = mode->xres;
	var->yres_virtual = mode->yres;
	var->xoffset = 0;
	var->yoffset = 0;
	var->pixclock = mode->pixclock;
	var->left_margin = mode->left_margin;
	var->right_margin = mode->right_margin;
	var->upper_margin = mode->upper_margin;
	var->lower_margin = mode->lower_margin;
	var->hsync_len = mode->hsync_len;
	var->vsync_len = mode->vsync_len;
	var->sync = mode->sync;
	var->vmode = mode->vmode & 0xff;
}

int fb_mode_is_equal(const fb_videomode *m1, const fb_videomode *m2)
{
	return m1->xres == m2->xres && m1->yres == m2->yres && m1->pixclock == m2->pixclock &&
	       m1->hsync_len == m2->hsync_len && m1->vsync_len == m2->vsync_len &&
	       m1->left_margin == m2->left_margin && m1->right_margin == m2->right_margin &&
	       m1->upper_margin == m2->upper_margin && m1->lower_margin == m2->lower_margin &&
	       m1->sync == m2->sync && m1->vmode == m2->vmode;
}

int fb_add_videomode(const fb_videomode *mode, list_head *head)
{
	fb_modelist *m;
	list_for_each_entry(m, head, list) {
		if (fb_mode_is_equal(&m->mode, mode))
			return 0;
	}
	m = static_cast<fb_modelist *>(kmalloc(sizeof(*m), GFP_KERNEL));
	if (!m)
		return -ENOMEM;
	m->mode = *mode;
	list_add_tail(&m->list, head);
	return 0;
}

void fb_delete_videomode(const fb_videomode *mode, list_head *head)
{
	fb_modelist *m, *next;
	list_for_each_entry_safe(m, next, head, list) {
		if (fb_mode_is_equal(&m->mode, mode)) {
			list_del(&m->list);
			kfree(m);
		}
	}
}

void fb_destroy_modelist(list_head *head)
{
	fb_modelist *m, *next;
	list_for_each_entry_safe(m, next, head, list) {
		list_del(&m->list);
		kfree(m);
	}
}

static int fb_try_mode(fb_var_screeninfo *var, fb_info *info, const fb_videomode *mode, unsigned bpp)
{
	int err = 0;
	fb_videomode_to_var(var, mode);
	var->bits_per_pixel = bpp;
	var->activate |= FB_ACTIVATE_TEST;
	if (info->fbops->fb_check_var)
		err = info->fbops->fb_check_var(var, info);
	var->activate &= ~FB_ACTIVATE_TEST;
	return err;
}

static u32 absdiff(u32 a, u32 b) { return a > b ? a - b : b - a; }

/* What an option names: scanned from its end, as the letters may only follow the numbers. */
struct mode_request {
	unsigned namelen;
	u32 xres, yres, bpp, refresh;
	bool res, bpp_given, refresh_given, yres_given, cvt, rb, interlace, margins;
};

static void parse_mode_option(const char *name, mode_request *r)
{
	int i;
	r->namelen = (unsigned)strlen(name);
	for (i = (int)r->namelen - 1; i >= 0; i--) {
		char c = name[i];
		if (c >= '0' && c <= '9')
			continue;
		if (c == '@') {
			if (r->refresh_given || r->bpp_given || r->yres_given)
				return;
			r->namelen = (unsigned)i;
			r->refresh = (u32)simple_strtoul(&name[i + 1], nullptr, 10);
			r->refresh_given = true;
			r->cvt = false;
		} else if (c == '-') {
			if (r->bpp_given || r->yres_given)
				return;
			r->namelen = (unsigned)i;
			r->bpp = (u32)simple_strtoul(&name[i + 1], nullptr, 10);
			r->bpp_given = true;
			r->cvt = false;
		} else if (c == 'x') {
			if (r->yres_given)
				return;
			r->yres = (u32)simple_strtoul(&name[i + 1], nullptr, 10);
			r->yres_given = true;
		} else if (c == 'M') {
			if (!r->yres_given)
				r->cvt = true;
		} else if (c == 'R' || c == 'i' || c == 'm') {
			/* Only the letters right of M count. */
			if (r->cvt)
				continue;
			if (c == 'R')
				r->rb = true;
			else if (c == 'i')
				r->interlace = true;
			else
				r->margins = true;
		} else {
			return;
		}
	}
	if (r->yres_given) {
		r->xres = (u32)simple_strtoul(name, nullptr, 10);
		r->res = true;
	}
}

static bool name_matches(const fb_videomode *m, const char *name, unsigned len)
{
	return m->name && strlen(m->name) == len && !strncmp(m->name, name, len);
}

static int find_in_db(fb_var_screeninfo *var, fb_info *info, const char *name, const mode_request *r,
		      const fb_videomode *db, unsigned dbsize, u32 refresh)
{
	u32 diff = ~0u;
	int best = -1;
	for (unsigned i = 0; i < dbsize; i++) {
		bool res = r->res && db[i].xres == r->xres && db[i].yres == r->yres;
		if (!name_matches(&db[i], name, r->namelen) && !res)
			continue;
		if (fb_try_mode(var, info, &db[i], r->bpp))
			continue;
		if (r->refresh_given && db[i].refresh == refresh)
			return 1;
		if (absdiff(db[i].refresh, refresh) < diff) {
			diff = absdiff(db[i].refresh, refresh);
			best = (int)i;
		}
	}
	if (best < 0)
		return 0;
	fb_try_mode(var, info, &db[best], r->bpp);
	return r->refresh_given ? 2 : 1;
}

static int find_best_fit(fb_var_screeninfo *var, fb_info *info, const mode_request *r, const fb_videomode *db,
			 unsigned dbsize)
{
	u32 span = r->xres + r->yres, diff = 2 * span;
	int best = -1;
	for (unsigned i = 0; i < dbsize; i++) {
		if (fb_try_mode(var, info, &db[i], r->bpp))
			continue;
		u32 d = absdiff(db[i].xres, r->xres) + absdiff(db[i].yres, r->yres);
		if (db[i].xres < r->xres || db[i].yres < r->yres)
			d += span;
		if (d < diff) {
			diff = d;
			best = (int)i;
		}
	}
	if (best < 0)
		return 0;
	fb_try_mode(var, info, &db[best], r->bpp);
	return 5;
}

static int find_by_option(fb_var_screeninfo *var, fb_info *info, const char *name, const fb_videomode *db,
			  unsigned dbsize, bool own_db, unsigned bpp)
{
	mode_request r = {};
	r.bpp = bpp;
	parse_mode_option(name, &r);
	if (r.cvt) {
		fb_videomode cvt = {};
		cvt.xres = r.xres;
		cvt.yres = r.yres;
		cvt.refresh = r.refresh_given ? r.refresh : 60;
		cvt.vmode = r.interlace ? FB_VMODE_INTERLACED : 0;
		if (!fb_find_mode_cvt(&cvt, r.margins, r.rb) && !fb_try_mode(var, info, &cvt, r.bpp))
			return 1;
	}
	u32 refresh = r.refresh;
	if (!r.refresh_given) {
		const fb_monspecs *ms = &info->monspecs;
		refresh = own_db && ms->vfmin && ms->vfmax && ms->hfmin && ms->hfmax && ms->dclkmax ? 1000 : 60;
	}
	int ret = find_in_db(var, info, name, &r, db, dbsize, refresh);
	if (!ret)
		ret = find_best_fit(var, info, &r, db, dbsize);
	return ret;
}

int fb_find_mode(fb_var_screeninfo *var, fb_info *info, const char *mode_option, const fb_videomode *db,
		 unsigned dbsize, const fb_videomode *default_mode, unsigned default_bpp)
{
	bool own_db = db;
	if (!db) {
		db = modedb;
		dbsize = MODEDB_SIZE;
	}
	if (!default_mode)
		default_mode = &db[0];
	if (!default_bpp)
		default_bpp = 8;
	const char *name = mode_option ? mode_option : fb_mode_option;
	if (name) {
		int ret = find_by_option(var, info, name, db, dbsize, own_db, default_bpp);
		if (ret)
			return ret;
	}
	if (!fb_try_mode(var, info, default_mode, default_bpp))
		return 3;
	for (unsigned i = 0; i < dbsize; i++) {
		if (!fb_try_mode(var, info, &db[i], default_bpp))
			return 4;
	}
	return 0;
}

const fb_videomode *fb_find_best_mode(const fb_var_screeninfo *var, list_head *head)
{
	const fb_videomode *best = nullptr;
	u32 diff = ~0u;
	fb_modelist *m;
	list_for_each_entry(m, head, list) {
		const fb_videomode *mode = &m->mode;
		if (mode->xres < var->xres || mode->yres < var->yres)
			continue;
		u32 d = (mode->xres - var->xres) + (mode->yres - var->yres);
		if (d < diff || (d == diff && mode->refresh > best->refresh)) {
			diff = d;
			best = mode;
		}
	}
	return best;
}

const fb_videomode *fb_find_nearest_mode(const fb_videomode *mode, list_head *head)
{
	const fb_videomode *best = nullptr;
	u32 diff = ~0u, diff_refresh = ~0u;
	fb_modelist *m;
	list_for_each_entry(m, head, list) {
		const fb_videomode *cur = &m->mode;
		u32 d = absdiff(cur->xres, mode->xres) + absdiff(cur->yres, mode->yres);
		u32 dr = absdiff(cur->refresh, mode->refresh);
		if (d < diff || (d == diff && dr < diff_refresh)) {
			diff = d;
			diff_refresh = dr;
			best = cur;
		}
	}
	return best;
}

const fb_videomode *fb_match_mode(const fb_var_screeninfo *var, list_head *head)
{
	fb_videomode mode;
	fb_var_to_videomode(&mode, var);
	fb_modelist *m;
	list_for_each_entry(m, head, list) {
		if (fb_mode_is_equal(&m->mode, &mode))
			return &m->mode;
	}
	return nullptr;
}

const fb_videomode *fb_find_best_display(const fb_monspecs *specs, list_head *head)
{
	if (!head || list_empty(head))
		return nullptr;
	const fb_videomode *first = nullptr;
	fb_modelist *m;
	list_for_each_entry(m, head, list) {
		if (m->mode.flag & FB_MODE_IS_FIRST) {
			first = &m->mode;
			break;
		}
	}
	if (specs->misc & FB_MISC_1ST_DETAIL)
		return first;
	if (specs->max_x && specs->max_y) {
		fb_var_screeninfo var = {};
		var.xres = (specs->max_x * 7200u) / 254;
		var.yres = (specs->max_y * 7200u) / 254;
		const fb_videomode *best = fb_find_best_mode(&var, head);
		if (best)
			return best;
	}
	if (first)
		return first;
	return &list_first_entry(head, fb_modelist, list)->mode;
}

void fb_videomode_to_modelist(const fb_videomode *modes, int num, list_head *head)
{
	INIT_LIST_HEAD(head);
	for (int i = 0; i < num; i++) {
		if (fb_add_videomode(&modes[i], head))
			return;
	}
}

int fb_validate_mode(const fb_var_screeninfo *var, fb_info *info)
{
	const fb_monspecs *ms = &info->monspecs;
	u32 hfmin = 29000, hfmax = 30000, vfmin = 60, vfmax = 60, dclkmin = 0, dclkmax = 25000000;
	if (ms->hfmax && ms->vfmax && ms->dclkmax && ms->hfmax >= ms->hfmin && ms->vfmax >= ms->vfmin &&
	    ms->dclkmax >= ms->dclkmin) {
		hfmin = ms->hfmin, hfmax = ms->hfmax;
		vfmin = ms->vfmin, vfmax = ms->vfmax;
		dclkmin = ms->dclkmin, dclkmax = ms->dclkmax;
	}
	if (!var->pixclock)
		return -EINVAL;
	u32 dclk = (1000000000u / var->pixclock) * 1000u;
	u32 htotal = var->xres + var->right_margin + var->hsync_len + var->left_margin;
	u32 vtotal = vtotal_of(var);
	if (!htotal || !vtotal)
		return -EINVAL;
	u32 hfreq = ((dclk / htotal) + 500) / 1000 * 1000;
	u32 vfreq = hfreq / vtotal;
	if (vfreq < vfmin || vfreq > vfmax || hfreq < hfmin || hfreq > hfmax || dclk < dclkmin || dclk > dclkmax)
		return -EINVAL;
	return 0;
}

/* Coordinated video timings; periods in ns x 1000 per line, clocks in kHz until the end. */
struct cvt_timing {
	u32 il, fr, xres, lines, h_margin, v_margin, vsync, aspect;
	u32 hperiod, vbi, hblank, htotal, hsync, vtotal, clock;
	bool nonstd, rb;
};

/* Aspect letters of the names; 15:9 shares 16:9's. */
static const struct {
	u32 a, b, vsync;
	char letter;
} cvt_aspects[] = {
	{4, 3, 4, '3'}, {16, 9, 5, '9'}, {16, 10, 6, 'A'}, {5, 4, 7, '4'}, {15, 9, 7, '9'},
};

static void cvt_aspect(cvt_timing *c, u32 yres)
{
	for (unsigned i = 0; i < ARRAY_SIZE(cvt_aspects); i++) {
		if (!((yres * cvt_aspects[i].a) % cvt_aspects[i].b) &&
		    c->xres == yres * cvt_aspects[i].a / cvt_aspects[i].b) {
			c->vsync = cvt_aspects[i].vsync;
			c->aspect = i;
			return;
		}
	}
	printk(KERN_INFO "fbcvt: Aspect ratio not CVT standard\n");
	c->nonstd = true;
	c->vsync = 10;
	c->aspect = ~0u;
}

/* A field no longer than its blanking leaves no line period (the subtraction would wrap). */
static bool cvt_reduced(cvt_timing *c, u32 active)
{
	u32 field = 1000000000u / c->fr;
	if (field <= 460000)
		return false;
	c->hperiod = 2 * ((field - 460000) / (2 * c->lines));
	if (!c->hperiod)
		return false;
	c->vbi = max(460000 / c->hperiod + 1, c->vsync + 9);
	c->hblank = 160;
	c->htotal = active + 160;
	c->hsync = 32;
	c->vtotal = (c->lines + c->il / 2 + c->vbi) | (c->il / 2);
	c->clock = (u32)div_u64((u64)c->fr * c->vtotal * c->htotal, 1000);
	return true;
}

static bool cvt_normal(cvt_timing *c, u32 active)
{
	u32 field = 1000000000u / c->fr;
	if (field <= 550000)
		return false;
	c->hperiod = 2 * ((field - 550000) / (2 * (c->lines + 3 + c->il / 2)));
	if (!c->hperiod)
		return false;
	c->vbi = max(550000 / c->hperiod + 4, c->vsync + 9);
	s32 duty = (7680000 - (s32)div_u64(76800ull * c->hperiod, 1000)) / 256;
	if (duty < 20000)
		c->hblank = active * 20000 / 80000;
	else
		c->hblank = (u32)div_u64((u64)active * (u32)duty, (u32)(100000 - duty));
	c->hblank &= ~15u;
	c->htotal = active + c->hblank;
	c->hsync = (8 * c->htotal / 100) & ~7u;
	c->vtotal = (c->lines + c->il / 2 + c->vbi) | (c->il / 2);
	c->clock = (u32)div_u64((u64)c->htotal * 1000000, c->hperiod);
	return true;
}

static void cvt_print_name(const cvt_timing *c, u32 yres, u32 refresh)
{
	char *buf = static_cast<char *>(kmalloc(256, GFP_KERNEL));
	if (!buf)
		return;
	u32 pix = c->xres * (yres / c->il);
	int n = scnprintf(buf, 256, "fbcvt: %ux%u@%u: CVT Name - ", c->xres, yres, refresh);
	if (c->nonstd) {
		n += scnprintf(buf + n, 256 - n, "Not a CVT standard - %u.%03u Mega Pixel Image\n", pix / 1000000,
			       (pix % 1000000) / 1000);
	} else {
		if (pix / 1000000)
			n += scnprintf(buf + n, 256 - n, "%u", pix / 1000000);
		n += scnprintf(buf + n, 256 - n, ".%03uM%c%s\n", (pix % 1000000) / 1000,
			       cvt_aspects[c->aspect].letter, c->rb ? "-R" : "");
	}
	printk(KERN_INFO "%s", buf);
	kfree(buf);
}

int fb_find_mode_cvt(fb_videomode *mode, int margins, int rb)
{
	if (!mode->xres || !mode->yres || !mode->refresh) {
		printk(KERN_INFO "fbcvt: Invalid input parameters\n");
		return 1;
	}
	cvt_timing c = {};
	u32 refresh = mode->refresh, yres = mode->yres;
	c.rb = rb;
	c.il = mode->vmode & FB_VMODE_INTERLACED ? 2 : 1;
	c.fr = refresh * c.il;
	if (refresh != 50 && refresh != 60 && refresh != 70 && refresh != 85) {
		printk(KERN_INFO "fbcvt: Refresh rate not CVT standard\n");
		c.nonstd = true;
	}
	if (rb && refresh != 60) {
		printk(KERN_INFO "fbcvt: 60Hz refresh rate advised for reduced blanking\n");
		c.nonstd = true;
	}
	c.xres = mode->xres & ~7u;
	if (margins) {
		c.h_margin = (c.xres * 18 / 1000) & ~7u;
		c.v_margin = (yres / c.il) * 18 / 1000;
	}
	cvt_aspect(&c, yres);
	u32 active = c.xres + 2 * c.h_margin;
	c.lines = yres / c.il + 2 * c.v_margin;
	/* A mode too small or too fast for whole periods has no timing to give. */
	if (!c.fr || !c.lines || !(rb ? cvt_reduced(&c, active) : cvt_normal(&c, active)) || c.clock < 250) {
		printk(KERN_INFO "fbcvt: Invalid input parameters\n");
		return 1;
	}
	c.clock = (c.clock / 250) * 250000;
	cvt_print_name(&c, yres, refresh);

	mode->xres = c.xres;
	mode->refresh = c.fr;
	mode->pixclock = 1000000000u / (c.clock / 1000);
	mode->left_margin = c.hblank / 2 + c.h_margin;
	mode->right_margin = c.hblank - c.hsync - mode->left_margin + 2 * c.h_margin;
	mode->upper_margin = 3 + c.v_margin;
	mode->lower_margin = c.vtotal - yres / c.il - mode->upper_margin - c.vsync;
	mode->hsync_len = c.hsync;
	mode->vsync_len = c.vsync;
	if (rb) {
		mode->sync |= FB_SYNC_HOR_HIGH_ACT;
		mode->sync &= ~FB_SYNC_VERT_HIGH_ACT;
	} else {
		mode->sync |= FB_SYNC_VERT_HIGH_ACT;
		mode->sync &= ~FB_SYNC_HOR_HIGH_ACT;
	}
	return 0;
}

int fb_parse_edid(unsigned char *, fb_var_screeninfo *) { return 1; }
void fb_edid_to_monspecs(unsigned char *, fb_monspecs *) {}
void fb_edid_add_monspecs(unsigned char *, fb_monspecs *) {}
void fb_destroy_modedb(fb_videomode *) {}
int fb_get_mode(int, u32, fb_var_screeninfo *, fb_info *) { return -EINVAL; }
const unsigned char *fb_firmware_edid(device *) { return nullptr; }
