/*
 * A frame buffer in ordinary memory: 64 x 64 visible pixels of 8 bits
 * out of a 64 x 128 virtual screen (8192 bytes, two pages), pans in x by
 * 2 and in y by 1, a 16-entry palette set one register at a time. It
 * records what the core asked of it.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/gfp.h>
#include <qarno/string.h>
#include <asm/page.h>

namespace fbt {

constexpr u32 SMEM_LEN = 8192;

struct memfb {
	fb_info *info;
	u8 *mem;
	int check_calls, set_par_calls, blank_level, pans;
	u16 palette[16][3];
	bool registered;
};

inline memfb *of(fb_info *info) { return *static_cast<memfb **>(info->par); }

inline int memfb_check_var(fb_var_screeninfo *var, fb_info *info)
{
	of(info)->check_calls++;
	if (var->xres > 64 || var->yres > 128 || var->bits_per_pixel != 8)
		return -EINVAL;
	var->xres_virtual = 64;
	var->yres_virtual = 128;
	return 0;
}

inline int memfb_set_par(fb_info *info)
{
	of(info)->set_par_calls++;
	return 0;
}

inline int memfb_setcolreg(unsigned regno, unsigned r, unsigned g, unsigned b, unsigned, fb_info *info)
{
	if (regno >= 16)
		return 1;
	u16 *p = of(info)->palette[regno];
	p[0] = (u16)r, p[1] = (u16)g, p[2] = (u16)b;
	return 0;
}

inline int memfb_blank(int level, fb_info *info)
{
	of(info)->blank_level = level;
	return 0;
}

inline int memfb_pan(fb_var_screeninfo *, fb_info *info)
{
	of(info)->pans++;
	return 0;
}

inline const fb_ops memfb_ops = {
	.fb_check_var = memfb_check_var,
	.fb_set_par = memfb_set_par,
	.fb_setcolreg = memfb_setcolreg,
	.fb_blank = memfb_blank,
	.fb_pan_display = memfb_pan,
};

/* A memory frame buffer (not yet registered): 0 or -ENOMEM. */
inline int memfb_make(memfb *m, const char *id = "qarno memfb")
{
	memset(m, 0, sizeof(*m));
	m->mem = reinterpret_cast<u8 *>(__get_free_pages(GFP_KERNEL | __GFP_ZERO, 1));
	m->info = framebuffer_alloc(sizeof(memfb *), nullptr);
	if (!m->mem || !m->info)
		return -ENOMEM;
	*static_cast<memfb **>(m->info->par) = m;
	fb_info *info = m->info;
	info->fbops = &memfb_ops;
	info->screen_base = reinterpret_cast<char *>(m->mem);
	strlcpy(info->fix.id, id, sizeof(info->fix.id));
	info->fix.smem_start = __pa(m->mem);
	info->fix.smem_len = SMEM_LEN;
	info->fix.visual = FB_VISUAL_PSEUDOCOLOR;
	info->fix.xpanstep = 2;
	info->fix.ypanstep = 1;
	info->fix.line_length = 64;
	fb_var_screeninfo &v = info->var;
	v.xres = 64, v.yres = 64, v.xres_virtual = 64, v.yres_virtual = 128, v.bits_per_pixel = 8;
	v.red.length = v.green.length = v.blue.length = 8;
	v.pixclock = 100000, v.left_margin = 8, v.right_margin = 8, v.hsync_len = 16;
	v.upper_margin = 4, v.lower_margin = 4, v.vsync_len = 2;
	return fb_alloc_cmap(&info->cmap, 16, 0);
}

inline int memfb_up(memfb *m, const char *id = "qarno memfb")
{
	int err = memfb_make(m, id);
	if (!err)
		err = register_framebuffer(m->info);
	m->registered = !err;
	return err;
}

inline void memfb_down(memfb *m)
{
	if (m->registered)
		unregister_framebuffer(m->info);
	if (m->info) {
		fb_dealloc_cmap(&m->info->cmap);
		framebuffer_release(m->info);
	}
	if (m->mem)
		free_pages(reinterpret_cast<unsigned long>(m->mem), 1);
	m->info = nullptr;
	m->mem = nullptr;
}

/* A client recording each event with the device's state at that moment; it answers veto_event with veto. */
struct recorder {
	static inline unsigned long events[16];
	static inline u32 states[16];
	static inline int n;
	static inline unsigned long veto_event;
	static inline int veto;
	notifier_block nb = { call, nullptr, 0 };
	recorder()
	{
		n = 0, veto_event = 0, veto = 0;
		fb_register_client(&nb);
	}
	~recorder() { fb_unregister_client(&nb); }
	recorder(const recorder &) = delete;
	static int call(notifier_block *, unsigned long ev, void *data)
	{
		if (n < 16) {
			states[n] = static_cast<fb_event *>(data)->info->state;
			events[n++] = ev;
		}
		return ev == veto_event ? veto : 0;
	}
};

struct scope {
	memfb m;
	int err;
	scope() { err = memfb_up(&m); }
	~scope() { memfb_down(&m); }
	scope(const scope &) = delete;
};

} // namespace fbt
