/*
 * Video modes and mode lists: conversions between a mode and the
 * variable screen information, and the list of modes a device keeps.
 */
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/slab.h>
#include <qarno/string.h>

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
	u32 vtotal = var->yres + var->lower_margin + var->vsync_len + var->upper_margin;
	if (var->vmode & FB_VMODE_INTERLACED)
		vtotal /= 2;
	if (var->vmode & FB_VMODE_DOUBLE)
		vtotal *= 2;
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
