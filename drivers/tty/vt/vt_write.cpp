/*
 * The writer of the virtual terminals: decodes the byte stream written to
 * a console's tty (UTF-8 or a translation table), stores printable
 * characters as cells and draws them in runs, and hands every other byte
 * to the control parser.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/printk.h>
#include <qarno/tty.h>
#include <qarno/vt_kern.h>
#include "vt_emul.h"

/* Control codes acted on outside UTF-8 mode (0, 7-15, 24, 26, 27), and always (0, 8, 10, 12-15, 27). */
constexpr u32 CTRL_ACTION = 0x0d00ff81;
constexpr u32 CTRL_ALWAYS = 0x0800f501;

struct interval {
	u32 first, last;
};

/* Characters shown in two cells. */
static constexpr interval double_width[] = {
	{ 0x1100, 0x115F }, { 0x2329, 0x232A }, { 0x2E80, 0x303E }, { 0x3040, 0xA4CF },
	{ 0xAC00, 0xD7A3 }, { 0xF900, 0xFAFF }, { 0xFE10, 0xFE19 }, { 0xFE30, 0xFE6F },
	{ 0xFF00, 0xFF60 }, { 0xFFE0, 0xFFE6 }, { 0x20000, 0x2FFFD }, { 0x30000, 0x3FFFD },
};

static bool is_double_width(u32 ucs)
{
	int min = 0, max = sizeof(double_width) / sizeof(double_width[0]) - 1;
	while (max >= min) {
		int mid = (min + max) / 2;
		if (ucs > double_width[mid].last)
			min = mid + 1;
		else if (ucs < double_width[mid].first)
			max = mid - 1;
		else
			return true;
	}
	return false;
}

/* The largest code point with k continuation bytes. */
static constexpr u32 utf8_limit[6] = { 0x7f, 0x7ff, 0xffff, 0x1fffff, 0x3ffffff, 0x7fffffff };

enum decoded { DEC_MORE, DEC_CHAR, DEC_AGAIN };

/* One byte through vc's decoder: DEC_CHAR with *out set, DEC_AGAIN when *out is U+FFFD and the byte must be read again. */
static decoded utf8_step(vc_record *vc, u8 c, u32 *out)
{
	if ((c & 0xc0) == 0x80) {
		if (!vc->utf_count) {
			*out = 0xfffd;
			return DEC_CHAR;
		}
		vc->utf_char = (vc->utf_char << 6) | (c & 0x3f);
		vc->npar++;
		if (--vc->utf_count)
			return DEC_MORE;
		u32 ch = vc->utf_char;
		if (ch <= utf8_limit[vc->npar - 1] || ch > utf8_limit[vc->npar] || (ch & ~0x7ffu) == 0xd800 ||
		    ch == 0xfffe || ch == 0xffff)
			ch = 0xfffd;
		*out = ch;
		return DEC_CHAR;
	}
	if (vc->utf_count) {
		vc->utf_count = 0;
		*out = 0xfffd;
		return DEC_AGAIN;
	}
	if (c > 0x7f) {
		vc->npar = 0;
		if ((c & 0xe0) == 0xc0) {
			vc->utf_count = 1;
			vc->utf_char = c & 0x1f;
		} else if ((c & 0xf0) == 0xe0) {
			vc->utf_count = 2;
			vc->utf_char = c & 0x0f;
		} else if ((c & 0xf8) == 0xf0) {
			vc->utf_count = 3;
			vc->utf_char = c & 0x07;
		} else if ((c & 0xfc) == 0xf8) {
			vc->utf_count = 4;
			vc->utf_char = c & 0x03;
		} else if ((c & 0xfe) == 0xfc) {
			vc->utf_count = 5;
			vc->utf_char = c & 0x01;
		} else {
			*out = 0xfffd;
			return DEC_CHAR;
		}
		return DEC_MORE;
	}
	*out = c;
	return DEC_CHAR;
}

static u8 inverted_attr(const vc_record *vc)
{
	u8 a = vc->attr;
	if (!vc->can_do_color)
		return a ^ 0x08;
	if (attr_shifted(vc))
		return (a & 0x11) | ((a & 0xe0) >> 4) | ((a & 0x0e) << 4);
	return (a & 0x88) | ((a & 0x70) >> 4) | ((a & 0x07) << 4);
}

/* The run of cells written but not yet drawn: from its first cell to the cell after its last. */
struct pending_run {
	unsigned long from, to;
	int x; /* -1: none */
};

static void flush_run(vc_record *vc, pending_run *run)
{
	if (run->x < 0)
		return;
	vc->sw->con_putcs(vc, cell_at(run->from), (run->to - run->from) / 2, vc->y, run->x);
	run->x = -1;
}

/* The glyph of ch, or -1 when nothing is shown; *inverse when only a fallback was found. */
static int glyph_of(vc_record *vc, u32 ch, u32 code, bool utf, int charmask, bool *inverse)
{
	int tc = conv_uni_to_pc(vc, ch);
	if (!(tc & ~charmask))
		return tc;
	if (tc == -1 || tc == -2)
		return -1;
	if ((!utf || code < 128) && !(code & ~charmask))
		return code;
	/* A replacement glyph the font cannot hold would spill into the attribute. */
	tc = conv_uni_to_pc(vc, 0xfffd);
	if (!(tc & ~charmask))
		return tc;
	*inverse = true;
	tc = conv_uni_to_pc(vc, '?');
	return tc & ~charmask ? '?' : tc;
}

static void put_glyph(vc_record *vc, int tc, u8 attr, pending_run *run, bool draw)
{
	if (vc->need_wrap || vc->insert_mode)
		flush_run(vc, run);
	if (vc->need_wrap) {
		vt_cr(vc);
		lf(vc);
	}
	if (vc->insert_mode)
		vt_insert_char(vc, 1);
	u16 himask = vc->hi_font_mask;
	*cell_at(vc->pos) = himask ? (((attr << 8) & ~himask) + ((tc & 0x100) ? himask : 0) + (tc & 0xff))
				   : (attr << 8) + tc;
	if (draw && run->x < 0) {
		run->x = vc->x;
		run->from = vc->pos;
	}
	if (vc->x == vc->cols - 1) {
		vc->need_wrap = vc->autowrap;
		run->to = vc->pos + 2;
	} else {
		vc->x++;
		run->to = (vc->pos += 2);
	}
}

int do_con_write(tty_struct *tty, const u8 *buf, int count)
{
	static bool warned;
	console_lock();
	vc_record *vc = static_cast<vc_record *>(tty->driver_data);
	if (!vc) {
		pr_err("vt: argh, driver_data is NULL !\n");
		console_unlock();
		return 0;
	}
	if (vc->num >= MAX_NR_CONSOLES || !vc_cons[vc->num].d) {
		if (!warned) {
			warned = true;
			printk("con_write: tty %d not allocated\n", vc->num + 1);
		}
		console_unlock();
		return 0;
	}
	int charmask = vc->hi_font_mask ? 0x1ff : 0xff;
	if (con_is_visible(vc))
		hide_cursor(vc);
	pending_run run = { 0, 0, -1 };
	int n = 0;
	bool again = false;
	u32 code = 0, ch = 0;
	while (again || (!tty->stopped && count)) {
		u8 orig = again ? buf[-1] : *buf;
		if (!again) {
			buf++;
			n++;
			count--;
		}
		again = false;
		bool utf = vc->utf && !vc->disp_ctrl;
		if (vc->state != ST_NORMAL) {
			code = ch = orig;
		} else if (utf) {
			decoded d = utf8_step(vc, orig, &code);
			if (d == DEC_MORE)
				continue;
			again = d == DEC_AGAIN;
			ch = code;
		} else {
			code = orig;
			ch = vc->translate[orig | (vc->toggle_meta ? 0x80 : 0)];
		}
		if (vt_notify_prewrite(vc, ch))
			continue;
		bool acted = code < 32 && (vc->disp_ctrl ? (CTRL_ALWAYS >> code) & 1 : utf || ((CTRL_ACTION >> code) & 1));
		bool shown = vc->state == ST_NORMAL && ch && !acted && (code != 127 || vc->disp_ctrl) && code != 0x9b;
		if (!shown) {
			flush_run(vc, &run);
			vt_do_control(tty, vc, orig);
			continue;
		}
		int width = utf && code >= 0x1100 && is_double_width(code) ? 2 : 1;
		bool inverse = false;
		int tc = glyph_of(vc, ch, code, utf, charmask, &inverse);
		if (tc < 0)
			continue;
		u8 attr = vc->attr;
		if (inverse) {
			flush_run(vc, &run);
			attr = inverted_attr(vc);
		}
		bool draw = vc_drawn(vc);
		put_glyph(vc, tc, attr, &run, draw);
		if (width == 2) {
			int space = conv_uni_to_pc(vc, ' ');
			put_glyph(vc, space < 0 ? ' ' : space, attr, &run, draw);
		}
		vt_notify_write(vc, ch);
		if (inverse)
			flush_run(vc, &run);
	}
	flush_run(vc, &run);
	console_conditional_schedule();
	console_unlock();
	vc_notify(vc, VT_UPDATE);
	return n;
}
