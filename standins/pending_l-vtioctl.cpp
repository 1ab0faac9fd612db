/*
 * Least bodies of the blanking, font, colour-map and keyboard services
 * the VT ioctls call, until their owners' versions land.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/errno.h>
#include <qarno/kbd_kern.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>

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

/* No repeat settings: the record comes back unchanged. */
int kbd_rate(kbd_repeat *) { return 0; }
/* The keyboard mode is not kept. */
void vt_reset_unicode(int) {}
/* Accepts the five keyboard modes. */
int vt_do_kdskbmode(int, unsigned arg) { return arg <= VC_OFF ? 0 : -EINVAL; }
/* Always translating. */
int vt_do_kdgkbmode(int) { return VC_XLATE; }
/* Accepts any meta mode. */
int vt_do_kdskbmeta(int, unsigned) { return 0; }
/* No meta mode. */
int vt_do_kdgkbmeta(int) { return 0; }
/* No keyboard to ask. */
int vt_do_kbkeycode_ioctl(int, void *, int) { return -ENODEV; }
/* Keymap entries are not kept. */
int vt_do_kdsk_ioctl(int, void *, int, int) { return 0; }
/* Function-key strings are not kept. */
int vt_do_kdgkb_ioctl(int, void *, int) { return 0; }
/* The accent table is not kept. */
int vt_do_diacrit(unsigned, void *, int) { return 0; }
/* LEDs are not kept. */
int vt_do_kdskled(int, int, unsigned long, int) { return 0; }
