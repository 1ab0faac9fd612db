/*
 * Least bodies of terminal services the screen-memory devices call, until
 * their owners' real ones land.
 */
#include <qarno/console_struct.h>
#include <qarno/vt_kern.h>

/* The address of cell w_offset, from the shown origin when viewed. */
u16 *screen_pos(vc_record *vc, int w_offset, int viewed)
{
	return reinterpret_cast<u16 *>((viewed ? vc->visible_origin : vc->origin) + 2 * w_offset);
}

/* The cursor's column and row. */
void getconsxy(vc_record *vc, u8 *p)
{
	p[0] = (u8)vc->x;
	p[1] = (u8)vc->y;
}

/* Moves the cursor, kept on the screen. */
void putconsxy(vc_record *vc, const u8 *p) { gotoxy(vc, p[0], p[1]); }

/* One cell as stored. */
u16 vcs_scr_readw(vc_record *, const u16 *org) { return *org; }

/* Stores one cell. */
void vcs_scr_writew(vc_record *, u16 val, u16 *org) { *org = val; }

/* Tells the VT chain that vc's screen changed. */
void vcs_scr_updated(vc_record *vc) { vc_notify(vc, VT_UPDATE); }
