/*
 * Least bodies of the console lifecycle, blanking, font and keyboard
 * services the VT ioctls call, until their owners' versions land.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/errno.h>
#include <qarno/kbd_kern.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>

tty_driver *console_driver;      /* no console tty driver yet */
int last_console;                /* the console shown before the last switch */
int want_console = -1;           /* the switch set_console asked for */
int console_blanked;             /* 1 + the console blanked, or 0 */
vc_record *master_display_fg;    /* the record shown on the one display */

/* Whether console i exists. */
bool vc_cons_allocated(unsigned i) { return i < MAX_NR_CONSOLES && vc_cons[i].d; }

/* Creates a bare record on the default back-end. */
int vc_allocate(unsigned i)
{
	if (i >= MAX_NR_CONSOLES)
		return -ENXIO;
	if (vc_cons[i].d)
		return 0;
	auto *vc = static_cast<vc_record *>(kmalloc(sizeof(vc_record), GFP_KERNEL | __GFP_ZERO));
	if (!vc)
		return -ENOMEM;
	tty_port_init(&vc->port);
	vc->num = (u16)i;
	vc->sw = conswitchp;
	vc->display_fg = &master_display_fg;
	vc->vt_newvt = -1;
	vc->cols = 80;
	vc->rows = 25;
	vc_cons[i].d = vc;
	INIT_WORK(&vc_cons[i].SAK_work, vc_SAK);
	if (!master_display_fg) {
		master_display_fg = vc;
		fg_console = (int)i;
	}
	return 0;
}

/* Frees the record. */
void vc_deallocate(unsigned i)
{
	vc_record *vc = vc_cons[i].d;
	if (!vc)
		return;
	vc_cons[i].d = nullptr;
	tty_port_destroy(&vc->port);
	kfree(vc);
}

/* Takes the new size (0 keeps a dimension), telling the back-end once whether user space asked. */
int vc_resize(vc_record *vc, unsigned cols, unsigned rows)
{
	unsigned user = vc->resize_user;
	vc->resize_user = 0;
	if (vc->mode != KD_GRAPHICS && vc->sw->con_resize)
		if (int err = vc->sw->con_resize(vc, cols ? cols : vc->cols, rows ? rows : vc->rows, user))
			return err;
	if (cols)
		vc->cols = cols;
	if (rows)
		vc->rows = rows;
	return 0;
}

/* Requests the switch at once instead of from the console work. */
int set_console(int n)
{
	if (n < 0 || n >= MAX_NR_CONSOLES || !vc_cons[n].d || vt_dont_switch)
		return -EINVAL;
	change_console(vc_cons[n].d);
	return 0;
}

/* Makes vc the shown console. */
void redraw_screen(vc_record *vc, int)
{
	*vc->display_fg = vc;
	fg_console = vc->num;
}

/* Marks the shown console blanked. */
void do_blank_screen(int) { console_blanked = fg_console + 1; }

/* Marks the display unblanked. */
void do_unblank_screen(int) { console_blanked = 0; }

/* Hands the font request to the back-end without moving glyph data. */
int con_font_op(vc_record *vc, console_font_op *op)
{
	console_font font = { .width = op->width, .height = op->height, .charcount = op->charcount, .data = nullptr };
	if (op->op == KD_FONT_OP_SET)
		return vc->sw->con_font_set(vc, &font, op->flags);
	if (op->op != KD_FONT_OP_GET)
		return -ENOSYS;
	if (int err = vc->sw->con_font_get(vc, &font))
		return err;
	op->height = font.height;
	op->charcount = font.charcount;
	return 0;
}

static u8 pending_cmap[48];

/* Keeps the default colour map. */
int con_set_cmap(u8 *arg) { return user_read_block(pending_cmap, arg, sizeof(pending_cmap)) ? -EFAULT : 0; }

/* Gives the default colour map back. */
int con_get_cmap(u8 *arg) { return user_write_block(arg, pending_cmap, sizeof(pending_cmap)) ? -EFAULT : 0; }

/* No sub-command yet. */
int tiocqarno(tty_struct *, unsigned long) { return -EINVAL; }

/* No palette to load. */
void reset_palette(vc_record *) {}

/* No sound hardware. */
void kd_mksound(unsigned, unsigned) {}

/* No repeat settings: the record comes back unchanged. */
int kbd_rate(kbd_repeat *) { return 0; }

/* Keyboard state is not kept: the requests accept and answer 0. */
void vt_reset_unicode(int) {}
int vt_do_kdskbmode(int, unsigned arg) { return arg <= VC_OFF ? 0 : -EINVAL; }
int vt_do_kdgkbmode(int) { return VC_XLATE; }
int vt_do_kdskbmeta(int, unsigned) { return 0; }
int vt_do_kdgkbmeta(int) { return 0; }
int vt_do_kbkeycode_ioctl(int, void *, int) { return -ENODEV; }
int vt_do_kdsk_ioctl(int, void *, int, int) { return 0; }
int vt_do_kdgkb_ioctl(int, void *, int) { return 0; }
int vt_do_diacrit(unsigned, void *, int) { return 0; }
int vt_do_kdskled(int, int, unsigned long, int) { return 0; }
