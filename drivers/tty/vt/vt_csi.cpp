/*
 * The control parser of the virtual terminals: control characters, the
 * escape and control sequences with their parameters, modes, graphic
 * rendition, the private console settings and the palette sequence.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/hexdump.h>
#include <qarno/jiffies.h>
#include <qarno/kbd_kern.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/vt_kern.h>
#include "vt_emul.h"

/* A count or position from a parameter, kept small enough for the cursor arithmetic. */
static int arg(unsigned p) { return p > 0xffff ? 0xffff : (int)p; }

/* A count of at least 1. */
static int count1(unsigned p) { return p ? arg(p) : 1; }

static void respond(tty_struct *tty, const char *s)
{
	respond_string(s, tty->port);
}

static void respond_id(tty_struct *tty)
{
	respond(tty, "\033[?6c");
}

static void select_translation(vc_record *vc)
{
	vc->translate = set_translate(vc->charset ? vc->g1_charset : vc->g0_charset, vc);
}

/* ---- Erasing and editing inside a row ---- */

static void csi_K(vc_record *vc, unsigned vpar)
{
	u16 *start = cell_at(vc->pos);
	unsigned count;
	int offset;
	switch (vpar) {
	case 0:
		offset = 0;
		count = vc->cols - vc->x;
		break;
	case 1:
		offset = -(int)vc->x;
		count = vc->x + 1;
		break;
	case 2:
		offset = -(int)vc->x;
		count = vc->cols;
		break;
	default:
		return;
	}
	cells_fill(start + offset, vc->erase_char, count);
	vc->need_wrap = 0;
	if (vc_drawn(vc))
		do_update_region(vc, (unsigned long)(start + offset), count);
}

static void csi_X(vc_record *vc, unsigned vpar)
{
	unsigned count = count1(vpar);
	if (count > vc->cols - vc->x)
		count = vc->cols - vc->x;
	cells_fill(cell_at(vc->pos), vc->erase_char, count);
	if (vc_drawn(vc))
		vc->sw->con_clear(vc, vc->y, vc->x, 1, count);
	vc->need_wrap = 0;
}

static void delete_char(vc_record *vc, unsigned nr)
{
	u16 *p = cell_at(vc->pos);
	unsigned rest = vc->cols - vc->x;
	cells_move(p, p + nr, rest - nr);
	cells_fill(p + rest - nr, vc->erase_char, nr);
	vc->need_wrap = 0;
	if (vc_drawn(vc))
		do_update_region(vc, vc->pos, rest);
}

static unsigned cells_left(const vc_record *vc, unsigned vpar)
{
	unsigned n = count1(vpar);
	return n > vc->cols - vc->x ? vc->cols - vc->x : n;
}

static unsigned rows_left(const vc_record *vc, unsigned vpar)
{
	unsigned n = count1(vpar);
	return n > vc->rows - vc->y ? vc->rows - vc->y : n;
}

/* ---- Modes and rendition ---- */

static void set_mode(vc_record *vc, int on)
{
	for (unsigned i = 0; i <= vc->npar; i++) {
		unsigned p = vc->par[i];
		if (vc->ques) {
			switch (p) {
			case 1:
				(on ? vt_set_kbd_mode_bit : vt_clr_kbd_mode_bit)(vc->num, VC_CKMODE);
				break;
			case 3:
				vc->col132 = on;
				break;
			case 5:
				if (vc->reverse_screen != (unsigned)on) {
					vc->reverse_screen = on;
					invert_screen(vc, 0, vc->screenbuf_size, 0);
					update_attr(vc);
				}
				break;
			case 6:
				vc->origin_mode = on;
				gotoxay(vc, 0, 0);
				break;
			case 7:
				vc->autowrap = on;
				break;
			case 8:
				(on ? vt_set_kbd_mode_bit : vt_clr_kbd_mode_bit)(vc->num, VC_REPEAT);
				break;
			case 9:
				vc->report_mouse = on ? 1 : 0;
				break;
			case 25:
				vc->cursor_visible = on;
				break;
			case 1000:
				vc->report_mouse = on ? 2 : 0;
				break;
			}
		} else {
			switch (p) {
			case 3:
				vc->disp_ctrl = on;
				break;
			case 4:
				vc->insert_mode = on;
				break;
			case 20:
				(on ? vt_set_kbd_mode_bit : vt_clr_kbd_mode_bit)(vc->num, VC_CRLF);
				break;
			}
		}
	}
}

static void csi_m(vc_record *vc)
{
	for (unsigned i = 0; i <= vc->npar; i++) {
		unsigned p = vc->par[i];
		switch (p) {
		case 0:
			vt_default_attr(vc);
			break;
		case 1:
			vc->intensity = 2;
			break;
		case 2:
			vc->intensity = 0;
			break;
		case 3:
			vc->italic = 1;
			break;
		case 4:
			vc->underline = 1;
			break;
		case 5:
			vc->blink = 1;
			break;
		case 7:
			vc->reverse = 1;
			break;
		case 10:
			select_translation(vc);
			vc->disp_ctrl = 0;
			vc->toggle_meta = 0;
			break;
		case 11:
		case 12:
			vc->translate = set_translate(IBMPC_MAP, vc);
			vc->disp_ctrl = 1;
			vc->toggle_meta = p == 12;
			break;
		case 21:
		case 22:
			vc->intensity = 1;
			break;
		case 23:
			vc->italic = 0;
			break;
		case 24:
			vc->underline = 0;
			break;
		case 25:
			vc->blink = 0;
			break;
		case 27:
			vc->reverse = 0;
			break;
		case 38:
		case 39:
			vc->underline = p == 38;
			vc->color = (vc->def_color & 0x0f) | (vc->color & 0xf0);
			break;
		case 49:
			vc->color = (vc->def_color & 0xf0) | (vc->color & 0x0f);
			break;
		default:
			if (p >= 30 && p <= 37)
				vc->color = color_table[p - 30] | (vc->color & 0xf0);
			else if (p >= 40 && p <= 47)
				vc->color = (color_table[p - 40] << 4) | (vc->color & 0x0f);
			break;
		}
	}
	update_attr(vc);
}

/* The private settings: ESC [ n ; v ]. */
static void setterm_command(vc_record *vc)
{
	unsigned v = vc->par[1];
	switch (vc->par[0]) {
	case 1:
		if (vc->can_do_color && v < 16) {
			vc->ul_color = color_table[v];
			if (vc->underline)
				update_attr(vc);
		}
		break;
	case 2:
		if (vc->can_do_color && v < 16) {
			vc->half_color = color_table[v];
			if (vc->intensity == 0)
				update_attr(vc);
		}
		break;
	case 8:
		vc->def_color = attr_shifted(vc) ? vc->attr >> 1 : vc->attr;
		vt_default_attr(vc);
		update_attr(vc);
		break;
	case 9:
		blankinterval = (v < 60 ? v : 60) * 60;
		poke_blanked_console();
		break;
	case 10:
		vc->bell_pitch = vc->npar >= 1 ? v : DEFAULT_BELL_PITCH;
		break;
	case 11:
		if (vc->npar >= 1)
			vc->bell_duration = v < 2000 ? v * HZ / 1000 : 0;
		else
			vc->bell_duration = DEFAULT_BELL_DURATION;
		break;
	case 12:
		if (v >= 1 && v <= MAX_NR_CONSOLES && vc_cons[v - 1].d)
			set_console(v - 1);
		break;
	case 13:
		poke_blanked_console();
		break;
	case 14:
		vesa_off_interval = (v < 60 ? v : 60) * 60 * HZ;
		break;
	case 15:
		set_console(last_console);
		break;
	}
}

/* ---- Answers ---- */

static void cursor_report(tty_struct *tty, vc_record *vc)
{
	char buf[40];
	snprintf(buf, sizeof(buf), "\033[%d;%dR", vc->y + (vc->origin_mode ? -(int)vc->top : 0) + 1, vc->x + 1);
	respond(tty, buf);
}

/* ---- The final byte of a control sequence ---- */

static void csi_final(tty_struct *tty, vc_record *vc, int c)
{
	unsigned p0 = vc->par[0];
	if (vc->ques) {
		switch (c) {
		case 'c':
			if (p0)
				vc->cursor_type = p0 | (vc->par[1] << 8) | (vc->par[2] << 16);
			else
				vc->cursor_type = cur_default;
			return;
		case 'm':
			clear_selection();
			if (p0)
				vc->complement_mask = ((p0 << 8) | vc->par[1]) & 0xffff;
			else
				vc->complement_mask = vc->saved_complement_mask;
			return;
		case 'h':
		case 'l':
			set_mode(vc, c == 'h');
			return;
		case 'n':
			return;
		}
		vc->ques = 0;
		return;
	}
	switch (c) {
	case 'h':
	case 'l':
		set_mode(vc, c == 'h');
		return;
	case 'c':
		if (!p0)
			respond_id(tty);
		return;
	case 'm':
		csi_m(vc);
		return;
	case 'n':
		if (p0 == 5)
			respond(tty, "\033[0n");
		else if (p0 == 6)
			cursor_report(tty, vc);
		return;
	case 'G':
	case '`':
		gotoxy(vc, p0 ? arg(p0) - 1 : 0, vc->y);
		return;
	case 'A':
		gotoxy(vc, vc->x, (int)vc->y - count1(p0));
		return;
	case 'B':
	case 'e':
		gotoxy(vc, vc->x, vc->y + count1(p0));
		return;
	case 'C':
	case 'a':
		gotoxy(vc, vc->x + count1(p0), vc->y);
		return;
	case 'D':
		gotoxy(vc, (int)vc->x - count1(p0), vc->y);
		return;
	case 'E':
		gotoxy(vc, 0, vc->y + count1(p0));
		return;
	case 'F':
		gotoxy(vc, 0, (int)vc->y - count1(p0));
		return;
	case 'd':
		gotoxay(vc, vc->x, p0 ? arg(p0) - 1 : 0);
		return;
	case 'H':
	case 'f':
		gotoxay(vc, vc->par[1] ? arg(vc->par[1]) - 1 : 0, p0 ? arg(p0) - 1 : 0);
		return;
	case 'J':
		csi_J(vc, arg(p0));
		return;
	case 'K':
		csi_K(vc, p0);
		return;
	case 'L':
		scrdown(vc, vc->y, vc->bottom, rows_left(vc, p0));
		vc->need_wrap = 0;
		return;
	case 'M':
		scrup(vc, vc->y, vc->bottom, rows_left(vc, p0));
		vc->need_wrap = 0;
		return;
	case 'P':
		delete_char(vc, cells_left(vc, p0));
		return;
	case '@':
		vt_insert_char(vc, cells_left(vc, p0));
		return;
	case 'X':
		csi_X(vc, p0);
		return;
	case 'g':
		if (!p0 && vc->x < 256)
			vc->tab_stop[vc->x >> 5] &= ~(1u << (vc->x & 31));
		else if (p0 == 3)
			memset(vc->tab_stop, 0, sizeof(vc->tab_stop));
		return;
	case 'q':
		if (p0 < 4)
			vt_set_led_state(vc->num, p0 < 3 ? p0 : 4);
		return;
	case 'r': {
		unsigned top = p0 ? p0 : 1, bottom = vc->par[1] ? vc->par[1] : vc->rows;
		if (top < bottom && bottom <= vc->rows) {
			vc->top = top - 1;
			vc->bottom = bottom;
			gotoxay(vc, 0, 0);
		}
		return;
	}
	case 's':
		vt_save_cur(vc);
		return;
	case 'u':
		vt_restore_cur(vc);
		return;
	case ']':
		setterm_command(vc);
		return;
	}
}

/* ---- Escape, the other states, and the control characters ---- */

static void esc_byte(tty_struct *tty, vc_record *vc, int c)
{
	vc->state = ST_NORMAL;
	switch (c) {
	case '[':
		vc->state = ST_SQUARE;
		break;
	case ']':
		vc->state = ST_NONSTD;
		break;
	case '%':
		vc->state = ST_PERCENT;
		break;
	case '#':
		vc->state = ST_HASH;
		break;
	case '(':
		vc->state = ST_SETG0;
		break;
	case ')':
		vc->state = ST_SETG1;
		break;
	case 'E':
		vt_cr(vc);
		lf(vc);
		break;
	case 'M':
		vt_ri(vc);
		break;
	case 'D':
		lf(vc);
		break;
	case 'H':
		if (vc->x < 256)
			vc->tab_stop[vc->x >> 5] |= 1u << (vc->x & 31);
		break;
	case 'Z':
		respond_id(tty);
		break;
	case '7':
		vt_save_cur(vc);
		break;
	case '8':
		vt_restore_cur(vc);
		break;
	case 'c':
		reset_terminal(vc, 1);
		break;
	case '>':
		vt_clr_kbd_mode_bit(vc->num, VC_APPLIC);
		break;
	case '=':
		vt_set_kbd_mode_bit(vc->num, VC_APPLIC);
		break;
	}
}

static void palette_byte(vc_record *vc, int c)
{
	int d = hex_to_bin(c);
	if (d < 0) {
		vc->state = ST_NORMAL;
		return;
	}
	vc->par[vc->npar++] = d;
	if (vc->npar < 7)
		return;
	u8 *entry = vc->palette + 3 * vc->par[0];
	for (int i = 0; i < 3; i++)
		entry[i] = vc->par[1 + 2 * i] * 16 + vc->par[2 + 2 * i];
	set_palette(vc);
	vc->state = ST_NORMAL;
}

static void clear_pars(vc_record *vc)
{
	memset(vc->par, 0, sizeof(vc->par));
	vc->npar = 0;
}

static void set_charset(vc_record *vc, int c, int set)
{
	u8 *slot = set ? &vc->g1_charset : &vc->g0_charset;
	if (c == '0')
		*slot = GRAF_MAP;
	else if (c == 'B')
		*slot = LAT1_MAP;
	else if (c == 'U')
		*slot = IBMPC_MAP;
	else if (c == 'K')
		*slot = USER_MAP;
	if (vc->charset == (unsigned)set)
		select_translation(vc);
	vc->state = ST_NORMAL;
}

static void alignment_test(vc_record *vc)
{
	vc->erase_char = (vc->erase_char & 0xff00) | 'E';
	csi_J(vc, 2);
	vc->erase_char = (vc->erase_char & 0xff00) | ' ';
	if (con_is_visible(vc))
		do_update_region(vc, vc->origin, vc->screenbuf_size / 2);
}

/* Returns true when c is a control character, acted on whatever the state. */
static bool control_char(vc_record *vc, int c)
{
	switch (c) {
	case 0:
	case 127:
		return true;
	case 7:
		if (vc->bell_duration)
			kd_mksound(vc->bell_pitch, vc->bell_duration);
		return true;
	case 8:
		vt_bs(vc);
		return true;
	case 9:
		vt_ht(vc);
		return true;
	case 10:
	case 11:
	case 12:
		lf(vc);
		if (vt_get_kbd_mode_bit(vc->num, VC_CRLF))
			vt_cr(vc);
		return true;
	case 13:
		vt_cr(vc);
		return true;
	case 14:
		vc->charset = 1;
		vc->translate = set_translate(vc->g1_charset, vc);
		vc->disp_ctrl = 1;
		return true;
	case 15:
		vc->charset = 0;
		vc->translate = set_translate(vc->g0_charset, vc);
		vc->disp_ctrl = 0;
		return true;
	case 24:
	case 26:
		vc->state = ST_NORMAL;
		return true;
	case 27:
		vc->state = ST_ESC;
		return true;
	case 0x9b:
		vc->state = ST_SQUARE;
		return true;
	}
	return false;
}

void vt_do_control(tty_struct *tty, vc_record *vc, int c)
{
	if (control_char(vc, c))
		return;
	switch (vc->state) {
	case ST_ESC:
		esc_byte(tty, vc, c);
		return;
	case ST_NONSTD:
		if (c == 'P') {
			clear_pars(vc);
			vc->state = ST_PALETTE;
			return;
		}
		if (c == 'R')
			reset_palette(vc);
		vc->state = ST_NORMAL;
		return;
	case ST_PALETTE:
		palette_byte(vc, c);
		return;
	case ST_SQUARE:
		clear_pars(vc);
		vc->state = ST_GETPARS;
		if (c == '[') {
			vc->state = ST_FUNCKEY;
			return;
		}
		vc->ques = c == '?';
		if (vc->ques)
			return;
		[[fallthrough]];
	case ST_GETPARS:
		if (c == ';' && vc->npar < NPAR - 1) {
			vc->npar++;
			return;
		}
		if (c >= '0' && c <= '9') {
			vc->par[vc->npar] = vc->par[vc->npar] * 10 + (c - '0');
			return;
		}
		vc->state = ST_NORMAL;
		csi_final(tty, vc, c);
		return;
	case ST_PERCENT:
		vc->state = ST_NORMAL;
		if (c == '@')
			vc->utf = 0;
		else if (c == 'G' || c == '8')
			vc->utf = 1;
		return;
	case ST_FUNCKEY:
		vc->state = ST_NORMAL;
		return;
	case ST_HASH:
		vc->state = ST_NORMAL;
		if (c == '8')
			alignment_test(vc);
		return;
	case ST_SETG0:
	case ST_SETG1:
		set_charset(vc, c, vc->state == ST_SETG1);
		return;
	default:
		vc->state = ST_NORMAL;
		return;
	}
}
