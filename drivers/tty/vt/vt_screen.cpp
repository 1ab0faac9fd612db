/*
 * Cell access for the selection and the screen-memory devices: positions
 * on the screen or in the view, inversion and the pointer mark, pointer
 * reports, and reads and writes that see through a software cursor.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/tty.h>
#include <qarno/vt_kern.h>
#include "vt_emul.h"

/* offset in bytes. */
static u16 *screenpos(vc_record *vc, int offset, int viewed)
{
	if (!viewed)
		return reinterpret_cast<u16 *>(vc->origin + offset);
	if (vc->sw->con_screen_pos)
		return vc->sw->con_screen_pos(vc, offset);
	return reinterpret_cast<u16 *>(vc->visible_origin + offset);
}

u16 *screen_pos(vc_record *vc, int w_offset, int viewed) { return screenpos(vc, 2 * w_offset, viewed); }

u16 screen_glyph(vc_record *vc, int offset)
{
	u16 w = *screenpos(vc, offset, 1);
	u16 c = w & 0xff;
	if (w & vc->hi_font_mask)
		c |= 0x100;
	return c;
}

void invert_screen(vc_record *vc, int offset, int count, int viewed)
{
	count /= 2;
	u16 *p = screenpos(vc, offset, viewed);
	if (vc->sw->con_invert_region) {
		vc->sw->con_invert_region(vc, p, count);
	} else {
		/* Swap foreground and background; blink, intensity and glyph bit 8 stay. */
		for (u16 *q = p; q < p + count; q++) {
			u16 a = *q;
			if (!vc->can_do_color)
				a ^= 0x0800;
			else if (vc->hi_font_mask == 0x100)
				a = (a & 0x11ff) | ((a & 0xe000) >> 4) | ((a & 0x0e00) << 4);
			else
				a = (a & 0x88ff) | ((a & 0x7000) >> 4) | ((a & 0x0700) << 4);
			*q = a;
		}
	}
	if (vc_drawn(vc))
		do_update_region(vc, reinterpret_cast<unsigned long>(p), count);
}

/* The marked cell: its byte offset (-1 none), its value before marking, where it was drawn. [C] */
static int old_offset = -1;
static u16 old_cell, oldx, oldy;

void complement_pos(vc_record *vc, int offset)
{
	if (old_offset >= 0 && (unsigned)old_offset < vc->screenbuf_size) {
		*screenpos(vc, old_offset, 1) = old_cell;
		if (vc_drawn(vc))
			vc->sw->con_putc(vc, old_cell, oldy, oldx);
	}
	old_offset = offset;
	if (offset >= 0 && (unsigned)offset < vc->screenbuf_size) {
		u16 *p = screenpos(vc, offset, 1);
		old_cell = *p;
		u16 marked = old_cell ^ vc->complement_mask;
		*p = marked;
		if (vc_drawn(vc)) {
			oldx = (offset >> 1) % vc->cols;
			oldy = (offset >> 1) / vc->cols;
			vc->sw->con_putc(vc, marked, oldy, oldx);
		}
	}
}

/* A byte of a report: past 255 it would wrap, to NUL at worst, which ends the answer early. */
static char report_byte(int v) { return char(v < 1 ? 1 : v > 255 ? 255 : v); }

void mouse_report(tty_struct *tty, int butt, int mrx, int mry)
{
	char buf[] = { '\033', '[', 'M', report_byte(' ' + butt), report_byte('!' + mrx), report_byte('!' + mry), 0 };
	respond_string(buf, tty->port);
}

int mouse_reporting() { return vc_cons[fg_console].d->report_mouse; }

void getconsxy(vc_record *vc, u8 *p)
{
	p[0] = vc->x;
	p[1] = vc->y;
}

void putconsxy(vc_record *vc, const u8 *p)
{
	hide_cursor(vc);
	gotoxy(vc, p[0], p[1]);
	set_cursor(vc);
}

/*
 * The software cursor is drawn into the cells of the shown console only:
 * another console's cursor cell holds its own value.
 */
static bool under_softcursor(const vc_record *vc, const u16 *org)
{
	return reinterpret_cast<unsigned long>(org) == vc->pos && con_is_visible(vc);
}

u16 vcs_scr_readw(vc_record *vc, const u16 *org)
{
	if (under_softcursor(vc, org) && softcursor_original != -1)
		return softcursor_original;
	return *org;
}

void vcs_scr_writew(vc_record *vc, u16 val, u16 *org)
{
	*org = val;
	if (under_softcursor(vc, org)) {
		softcursor_original = -1;
		add_softcursor(vc);
	}
}

void vcs_scr_updated(vc_record *vc) { vc_notify(vc, VT_UPDATE); }
