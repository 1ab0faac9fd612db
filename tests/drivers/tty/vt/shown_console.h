/*
 * One console, number NUM, made the shown one for a test: an 80x25 screen
 * in static memory (the kernel stack is small) drawn by a back-end that
 * records what it is asked. The blanking state, the shown console and the
 * slot are put back at the end, and the blank timer stopped.
 * User buffers are kernel memory passed under the kernel address limit.
 */
#pragma once

#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>
#include "tests/drivers/tty/vt/consolemap_fixture.h"

namespace vtbt {

constexpr int NUM = 5;
constexpr unsigned COLS = 80, ROWS = 25;

/* What the back-end was asked, and what it answers. */
struct backend {
	int blanks, blank_mode[8], blank_switch[8];
	int blank_answer; /* returned by con_blank */
	int saves;
	int putcs, putc_c[8], putc_y[8], putc_x[8];
	int inverts;
	int scrolls, scroll_lines;
	/* fonts */
	console_font set_font; /* the last font_set, its data copied to set_data */
	unsigned set_flags;
	u8 set_data[4096];
	console_font get_font; /* font_get answers this, with get_data's bytes */
	u8 get_data[256 * 64];
	char default_name[32];
	int defaults, default_had_name;
	int copies, copy_from;
	int debug_enters, debug_leaves;
};

inline constinit backend be;

inline int be_blank(vc_record *, int mode, int mode_switch)
{
	if (be.blanks < 8) {
		be.blank_mode[be.blanks] = mode;
		be.blank_switch[be.blanks] = mode_switch;
	}
	be.blanks++;
	return be.blank_answer;
}
inline void be_save(vc_record *) { be.saves++; }
inline void be_putc(vc_record *, int c, int y, int x)
{
	if (be.putcs < 8) {
		be.putc_c[be.putcs] = c;
		be.putc_y[be.putcs] = y;
		be.putc_x[be.putcs] = x;
	}
	be.putcs++;
}
inline void be_invert(vc_record *, u16 *, int) { be.inverts++; }
inline int be_scrolldelta(vc_record *, int lines)
{
	be.scrolls++;
	be.scroll_lines += lines;
	return 0;
}
inline int be_font_set(vc_record *, console_font *f, unsigned flags)
{
	be.set_font = *f;
	be.set_flags = flags;
	unsigned n = (f->width + 7) / 8 * 32 * f->charcount;
	memcpy(be.set_data, f->data, n < sizeof(be.set_data) ? n : sizeof(be.set_data));
	return 0;
}
inline int be_font_get(vc_record *, console_font *f)
{
	f->width = be.get_font.width;
	f->height = be.get_font.height;
	f->charcount = be.get_font.charcount;
	if (f->data)
		memcpy(f->data, be.get_data, (f->width + 7) / 8 * 32 * f->charcount);
	return 0;
}
inline int be_font_default(vc_record *, console_font *f, char *name)
{
	be.defaults++;
	be.default_had_name = name != nullptr;
	if (name)
		strcpy(be.default_name, name);
	f->width = 8;
	f->height = f->height ? f->height : 16;
	return 0;
}
inline int be_font_copy(vc_record *, int con)
{
	be.copies++;
	be.copy_from = con;
	return 0;
}
inline int be_debug_enter(vc_record *) { return ++be.debug_enters, 0; }
inline int be_debug_leave(vc_record *) { return ++be.debug_leaves, 0; }

inline constexpr consw recording_consw = {
	.con_putc = be_putc,
	.con_blank = be_blank,
	.con_font_set = be_font_set,
	.con_font_get = be_font_get,
	.con_font_default = be_font_default,
	.con_font_copy = be_font_copy,
	.con_scrolldelta = be_scrolldelta,
	.con_save_screen = be_save,
	.con_debug_enter = be_debug_enter,
	.con_debug_leave = be_debug_leave,
};

/* A back-end without any optional operation. */
inline constexpr consw bare_consw = {};

inline constinit vc_record the_vc;
inline constinit u16 cells[COLS * ROWS];

struct shown_console {
	vc_record &vc = the_vc;
	vc_record *saved_slot, *saved_fg_record;
	int saved_fg, saved_blanked, saved_interval, saved_off, saved_mode, saved_state, saved_poke;
	int saved_delta;
	unsigned long saved_limit;

	shown_console()
	{
		saved_limit = get_addr_limit();
		set_addr_limit(KERNEL_ADDR_LIMIT);
		be = {};
		memset(cells, 0, sizeof(cells));
		memset(&the_vc, 0, sizeof(the_vc));
		saved_fg = fg_console;
		saved_slot = vc_cons[NUM].d;
		saved_fg_record = master_display_fg;
		saved_blanked = console_blanked;
		saved_interval = blankinterval;
		saved_off = vesa_off_interval;
		saved_mode = vesa_blank_mode;
		saved_state = blank_state;
		saved_poke = ignore_poke;
		saved_delta = scrollback_delta;
		del_timer(&console_timer);
		blank_timer_expired = 0;
		console_blanked = 0;
		blank_state = BLANK_OFF;
		ignore_poke = 0;
		vesa_off_interval = 0;
		vesa_blank_mode = 0;

		vc.num = NUM;
		vc.sw = &recording_consw;
		vc.cols = COLS;
		vc.rows = ROWS;
		vc.row_bytes = 2 * COLS;
		vc.screenbuf = cells;
		vc.screenbuf_size = sizeof(cells);
		vc.origin = vc.visible_origin = reinterpret_cast<unsigned long>(cells);
		vc.scr_end = vc.origin + sizeof(cells);
		vc.pos = vc.origin;
		vc.bottom = ROWS;
		vc.mode = KD_TEXT;
		vc.can_do_color = 1;
		vc.display_fg = &master_display_fg;
		vc_cons[NUM].d = &vc;
		master_display_fg = &vc;
		fg_console = NUM;
	}
	~shown_console()
	{
		del_timer(&console_timer);
		blank_timer_expired = 0;
		fg_console = saved_fg;
		vc_cons[NUM].d = saved_slot;
		master_display_fg = saved_fg_record;
		console_blanked = saved_blanked;
		blankinterval = saved_interval;
		vesa_off_interval = saved_off;
		vesa_blank_mode = saved_mode;
		blank_state = saved_state;
		ignore_poke = saved_poke;
		scrollback_delta = saved_delta;
		set_addr_limit(saved_limit);
	}
	shown_console(const shown_console &) = delete;
	shown_console &operator=(const shown_console &) = delete;

	u16 *cell(int i) { return cells + i; }
};

using cmapt::as_user;
inline u8 *bad_user() { return static_cast<u8 *>(cmapt::bad_user()); }

} // namespace vtbt
