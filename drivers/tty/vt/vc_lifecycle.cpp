/*
 * Virtual consoles come and go here: a record and its screen are made on
 * the first open of the console's tty (or by an ioctl or a switch), are
 * resized in place, and are freed on request. Console 0 exists from boot
 * and its record is never freed. Everything runs under the console lock.
 */
#include "vt_emul.h"
#include <qarno/console.h>
#include <qarno/consolemap.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/module.h>
#include <qarno/pid.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/vt_kern.h>

constexpr unsigned VC_RESIZE_MAXCOL = 32767, VC_RESIZE_MAXROW = 32767;

bool vc_cons_allocated(unsigned i) { return i < MAX_NR_CONSOLES && vc_cons[i].d; }

int vc_allocate(unsigned currcons)
{
	if (currcons >= MAX_NR_CONSOLES)
		return -ENXIO;
	if (vc_cons[currcons].d)
		return 0;
	auto *vc = (vc_record *)kmalloc(sizeof(vc_record), GFP_KERNEL | __GFP_ZERO);
	if (!vc)
		return -ENOMEM;
	vc_cons[currcons].d = vc;
	tty_port_init(&vc->port);
	INIT_WORK(&vc_cons[currcons].SAK_work, vc_SAK);
	visual_init(vc, (int)currcons, 1);
	if (!*vc->uni_pagedir_loc)
		con_set_default_unimap(vc);
	vc->screenbuf = (u16 *)kmalloc(vc->screenbuf_size, GFP_KERNEL);
	if (!vc->screenbuf) {
		/* Leave nothing behind: the map reference and the back-end's module too. */
		if (vc->uni_pagedir_loc == &vc->uni_pagedir)
			con_free_unimap(vc);
		module_put(vc->sw->owner);
		tty_port_destroy(&vc->port);
		kfree(vc);
		vc_cons[currcons].d = nullptr;
		return -ENOMEM;
	}
	if (global_cursor_default == -1)
		global_cursor_default = 1;
	vc_init(vc, vc->rows, vc->cols, 1);
	vcs_make_sysfs((int)currcons);
	vc_notify(vc, VT_ALLOCATE);
	return 0;
}

void vc_deallocate(unsigned currcons)
{
	if (!vc_cons_allocated(currcons))
		return;
	vc_record *vc = vc_cons[currcons].d;
	vc_notify(vc, VT_DEALLOCATE);
	vcs_remove_sysfs((int)currcons);
	if (vc->sw->con_deinit)
		vc->sw->con_deinit(vc);
	/* A map of its own (the default one included) would otherwise never be released. */
	if (vc->uni_pagedir_loc == &vc->uni_pagedir)
		con_free_unimap(vc);
	put_pid(vc->vt_pid);
	vc->vt_pid = nullptr;
	module_put(vc->sw->owner);
	kfree(vc->screenbuf);
	vc->screenbuf = nullptr;
	if (currcons >= 1) {
		tty_port_destroy(&vc->port);
		kfree(vc);
	}
	vc_cons[currcons].d = nullptr;
}

/* Each row of the old screen from first on, cut or padded with erase_char. */
static void copy_rows(vc_record *vc, u16 *to, unsigned new_cols, unsigned new_rows, const u16 *from,
		      unsigned old_cols, unsigned old_rows)
{
	unsigned keep = old_cols < new_cols ? old_cols : new_cols;
	unsigned rows = old_rows < new_rows ? old_rows : new_rows;
	for (unsigned r = 0; r < rows; r++, to += new_cols, from += old_cols) {
		memcpy(to, from, keep * 2);
		for (unsigned c = keep; c < new_cols; c++)
			to[c] = vc->erase_char;
	}
	for (unsigned i = rows * new_cols; i < new_rows * new_cols; i++)
		to[i - rows * new_cols] = vc->erase_char;
}

int vc_do_resize(tty_struct *tty, vc_record *vc, unsigned cols, unsigned lines)
{
	if (!vc)
		return -ENXIO;
	unsigned user = vc->resize_user;
	vc->resize_user = 0;
	if (cols > VC_RESIZE_MAXCOL || lines > VC_RESIZE_MAXROW)
		return -EINVAL;
	unsigned new_cols = cols ? cols : vc->cols;
	unsigned new_rows = lines ? lines : vc->rows;
	if (new_cols == vc->cols && new_rows == vc->rows)
		return 0;
	unsigned new_size = new_rows * new_cols * 2;
	auto *newscreen = (u16 *)kmalloc(new_size, GFP_KERNEL);
	if (!newscreen)
		return -ENOMEM;
	if (vc->mode != KD_GRAPHICS && vc->sw->con_resize) {
		int err = vc->sw->con_resize(vc, new_cols, new_rows, user);
		if (err) {
			kfree(newscreen);
			return err;
		}
	}
	unsigned old_cols = vc->cols, old_rows = vc->rows;
	vc->rows = new_rows;
	vc->cols = new_cols;
	vc->row_bytes = new_cols * 2;
	vc->screenbuf_size = new_size;

	/*
	 * Keep the cursor's row on the screen: when it falls outside, the
	 * copy starts so that it is the last row (near the old bottom) or
	 * the middle one, and the cursor moves up with its text.
	 */
	unsigned first = 0;
	if (vc->y >= new_rows)
		first = old_rows - vc->y < new_rows ? old_rows - new_rows : vc->y - new_rows / 2;
	update_attr(vc);
	copy_rows(vc, newscreen, new_cols, new_rows, (const u16 *)vc->origin + first * old_cols, old_cols,
		  old_rows - first);
	kfree(vc->screenbuf);
	vc->screenbuf = newscreen;
	set_origin(vc);
	vc->top = 0;
	vc->bottom = vc->rows;
	gotoxy(vc, (int)vc->x, (int)(vc->y - first));
	vt_save_cur(vc);

	if (tty) {
		winsize ws = { (u16)vc->rows, (u16)vc->cols, 0, (u16)vc->scan_lines };
		tty_do_resize(tty, &ws);
	}
	if (con_is_visible(vc))
		redraw_screen(vc, 0);
	vt_event_post(VT_EVENT_RESIZE, vc->num, vc->num);
	return 0;
}

int vc_resize(vc_record *vc, unsigned cols, unsigned rows)
{
	return vc_do_resize(vc ? vc->port.tty : nullptr, vc, cols, rows);
}
