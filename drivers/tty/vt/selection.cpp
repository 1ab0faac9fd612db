/*
 * Selection and paste on the text consoles: a pointer program marks a
 * region of the shown screen (by character, word or line), which is
 * highlighted and copied into one system-wide buffer, and pastes that
 * buffer into a console tty as if typed.
 *
 * Locks: set_selection, clear_selection and sel_loadlut run under the
 * console lock (their callers take it); paste takes it only to unblank
 * and to copy the buffer.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/errno.h>
#include <qarno/kbd_kern.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/tty_ldisc.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>
#include <qarno/wait.h>

vc_record *sel_cons;

namespace {

enum : u16 {
	TIOCL_SELCHAR = 0,
	TIOCL_SELWORD = 1,
	TIOCL_SELLINE = 2,
	TIOCL_SELPOINTER = 3,
	TIOCL_SELCLEAR = 4,
	TIOCL_SELMOUSEREPORT = 16,
	TIOCL_SELBUTTONMASK = 15,
};

/* The request after the sub-command byte. */
struct tiocl_selection {
	u16 xs, ys, xe, ye;	/* counted from 1 */
	u16 sel_mode;
};
static_assert(sizeof(tiocl_selection) == 10);

int sel_start = -1;	/* byte offsets into sel_cons's screen; -1: none */
int sel_end;
bool use_unicode;
char *sel_buffer;
int sel_buffer_lth;

/* Digits, letters, the underscore and the Latin-1 letters are word characters. */
u32 inwordLut[8] = {
	0x00000000, 0x03FF0000, 0x87FFFFFE, 0x07FFFFFE,
	0x00000000, 0x00000000, 0xFF7FFFFF, 0xFF7FFFFF,
};

bool inword(u16 c) { return c > 0xff || (inwordLut[c >> 5] >> (c & 31)) & 1; }

bool is_space(u16 c) { return c == ' '; }

void highlight(int s, int e) { invert_screen(sel_cons, s, e - s + 2, 1); }

void highlight_pointer(int where) { complement_pos(sel_cons, where); }

u16 sel_pos(int n) { return inverse_translate(sel_cons, screen_glyph(sel_cons, n), use_unicode); }

/* The first or last cell of a row. */
bool atedge(int p, int size_row) { return !(p % size_row) || !((p + 2) % size_row); }

int store_utf8(u16 c, char *p)
{
	if (c < 0x80) {
		p[0] = (char)c;
		return 1;
	}
	if (c < 0x800) {
		p[0] = (char)(0xc0 | (c >> 6));
		p[1] = (char)(0x80 | (c & 0x3f));
		return 2;
	}
	p[0] = (char)(0xe0 | (c >> 12));
	p[1] = (char)(0x80 | ((c >> 6) & 0x3f));
	p[2] = (char)(0x80 | (c & 0x3f));
	return 3;
}

u16 limit(u16 v, unsigned last) { return v > last ? (u16)last : v; }

} // namespace

void clear_selection()
{
	highlight_pointer(-1);
	if (sel_start != -1) {
		highlight(sel_start, sel_end);
		sel_start = -1;
	}
}

int sel_loadlut(const void *arg)
{
	return user_read_block(inwordLut, static_cast<const char *>(arg) + 4, sizeof(inwordLut)) ? -EFAULT : 0;
}

int set_selection(const void *arg, tty_struct *tty)
{
	vc_record *vc = vc_cons[fg_console].d;
	poke_blanked_console();
	tiocl_selection v;
	if (user_read_block(&v, arg, sizeof(v)))
		return -EFAULT;
	u16 xs = limit((u16)(v.xs - 1), vc->cols - 1);
	u16 ys = limit((u16)(v.ys - 1), vc->rows - 1);
	u16 xe = limit((u16)(v.xe - 1), vc->cols - 1);
	u16 ye = limit((u16)(v.ye - 1), vc->rows - 1);
	int size_row = (int)vc->row_bytes;
	int ps = ys * size_row + (xs << 1);
	int pe = ye * size_row + (xe << 1);

	if (v.sel_mode == TIOCL_SELCLEAR) {
		clear_selection();
		return 0;
	}
	if (mouse_reporting() && (v.sel_mode & TIOCL_SELMOUSEREPORT)) {
		mouse_report(tty, v.sel_mode & TIOCL_SELBUTTONMASK, xs, ys);
		return 0;
	}
	if (ps > pe) {
		int tmp = ps;
		ps = pe;
		pe = tmp;
	}
	if (sel_cons != vc) {
		clear_selection();
		sel_cons = vc;
	}
	use_unicode = kbd_table[fg_console].kbdmode == VC_UNICODE;

	int new_sel_start, new_sel_end;
	bool spc;
	switch (v.sel_mode) {
	case TIOCL_SELCHAR:
		new_sel_start = ps;
		new_sel_end = pe;
		break;
	case TIOCL_SELWORD:
		spc = is_space(sel_pos(ps));
		for (new_sel_start = ps;; ps -= 2) {
			u16 c = sel_pos(ps);
			if ((spc && !is_space(c)) || (!spc && !inword(c)))
				break;
			new_sel_start = ps;
			if (!(ps % size_row))
				break;
		}
		spc = is_space(sel_pos(pe));
		for (new_sel_end = pe;; pe += 2) {
			u16 c = sel_pos(pe);
			if ((spc && !is_space(c)) || (!spc && !inword(c)))
				break;
			new_sel_end = pe;
			if (!((pe + 2) % size_row))
				break;
		}
		break;
	case TIOCL_SELLINE:
		new_sel_start = ps - ps % size_row;
		new_sel_end = pe + size_row - pe % size_row - 2;
		break;
	case TIOCL_SELPOINTER:
		highlight_pointer(pe);
		return 0;
	default:
		return -EINVAL;
	}

	highlight_pointer(-1);
	/* A selection ending in trailing blanks takes the rest of the line. */
	if (new_sel_end > new_sel_start && !atedge(new_sel_end, size_row) && is_space(sel_pos(new_sel_end))) {
		for (pe = new_sel_end + 2;; pe += 2)
			if (!is_space(sel_pos(pe)) || atedge(pe, size_row))
				break;
		if (is_space(sel_pos(pe)))
			new_sel_end = pe;
	}

	/* Invert as little as will do. */
	if (sel_start == -1) {
		highlight(new_sel_start, new_sel_end);
	} else if (new_sel_start == sel_start) {
		/* The same cells stay lit, but are copied again: the keyboard may have changed to or from Unicode. */
		if (new_sel_end > sel_end)
			highlight(sel_end + 2, new_sel_end);
		else if (new_sel_end < sel_end)
			highlight(new_sel_end + 2, sel_end);
	} else if (new_sel_end == sel_end) {
		if (new_sel_start < sel_start)
			highlight(new_sel_start, sel_start - 2);
		else
			highlight(sel_start, new_sel_start - 2);
	} else {
		clear_selection();
		highlight(new_sel_start, new_sel_end);
	}
	sel_start = new_sel_start;
	sel_end = new_sel_end;

	int multiplier = use_unicode ? 3 : 1;
	char *bp = static_cast<char *>(kmalloc((size_t)((sel_end - sel_start) / 2 + 1) * multiplier, GFP_KERNEL));
	if (!bp) {
		printk(KERN_WARNING "selection: kmalloc() failed\n");
		clear_selection();
		return -ENOMEM;
	}
	kfree(sel_buffer);
	sel_buffer = bp;

	char *obp = bp;
	for (int i = sel_start; i <= sel_end; i += 2) {
		u16 c = sel_pos(i);
		if (use_unicode)
			bp += store_utf8(c, bp);
		else
			*bp++ = (char)c;
		if (!is_space(c))
			obp = bp;
		if (!((i + 2) % size_row)) {
			/* Blanks at a row's end become one carriage return; a full row runs on. */
			if (obp != bp) {
				bp = obp;
				*bp++ = '\r';
			}
			obp = bp;
		}
	}
	sel_buffer_lth = (int)(bp - sel_buffer);
	return 0;
}

/*
 * Feeds the buffer to the tty's discipline as typed input, waiting while
 * the tty is throttled. A copy is fed, since a new selection may replace
 * the buffer meanwhile; a signal ends the wait.
 */
int paste_selection(tty_struct *tty)
{
	auto *vc = static_cast<vc_record *>(tty->driver_data);
	console_lock();
	poke_blanked_console();
	int len = sel_buffer ? sel_buffer_lth : 0;
	char *copy = len ? static_cast<char *>(kmalloc((size_t)len, GFP_KERNEL)) : nullptr;
	if (copy)
		memcpy(copy, sel_buffer, (size_t)len);
	console_unlock();
	if (len && !copy)
		return -ENOMEM;

	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	DEFINE_WAIT(wait);
	int pasted = 0;
	while (pasted < len) {
		prepare_to_wait(&vc->paste_wait, &wait, TASK_INTERRUPTIBLE);
		if (signal_pending(get_current()))
			break;
		if (test_bit(TTY_THROTTLED, &tty->flags)) {
			schedule();
			continue;
		}
		int count = len - pasted;
		if ((unsigned)count > tty->receive_room)
			count = (int)tty->receive_room;
		if (!count) {
			/* Full but not throttled: look again a tick later. */
			schedule_timeout(1);
			continue;
		}
		finish_wait(&vc->paste_wait, &wait);
		ld->ops->receive_buf(tty, reinterpret_cast<const u8 *>(copy + pasted), nullptr, count);
		pasted += count;
	}
	finish_wait(&vc->paste_wait, &wait);
	tty_ldisc_deref(ld);
	kfree(copy);
	return 0;
}
