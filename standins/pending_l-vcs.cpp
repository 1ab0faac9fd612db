/*
 * Least bodies of terminal services the screen-memory devices call, until
 * their owners' real ones land.
 */
#include <qarno/console_struct.h>
#include <qarno/notifier.h>
#include <qarno/vt_kern.h>

static ATOMIC_NOTIFIER_HEAD(vt_notifier_list);

/* Whether console i exists. */
bool vc_cons_allocated(unsigned i) { return i < MAX_NR_CONSOLES && vc_cons[i].d; }

/* Joins the VT notifier chain. */
int register_vt_notifier(notifier_block *nb) { return atomic_notifier_chain_register(&vt_notifier_list, nb); }

/* Leaves the VT notifier chain. */
int unregister_vt_notifier(notifier_block *nb) { return atomic_notifier_chain_unregister(&vt_notifier_list, nb); }

/* Redraws cells: nothing to draw on without a display back-end. */
void update_region(vc_record *, unsigned long, int) {}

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
void putconsxy(vc_record *vc, const u8 *p)
{
	vc->x = p[0] < vc->cols ? p[0] : vc->cols - 1;
	vc->y = p[1] < vc->rows ? p[1] : vc->rows - 1;
	vc->pos = vc->origin + vc->y * vc->row_bytes + 2 * vc->x;
}

/* One cell as stored. */
u16 vcs_scr_readw(vc_record *, const u16 *org) { return *org; }

/* Stores one cell. */
void vcs_scr_writew(vc_record *, u16 val, u16 *org) { *org = val; }

/* Tells the VT chain that vc's screen changed. */
void vcs_scr_updated(vc_record *vc)
{
	vt_notifier_param param = { .vc = vc, .c = 0 };
	atomic_notifier_call_chain(&vt_notifier_list, VT_UPDATE, &param);
}
