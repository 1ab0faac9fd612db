/*
 * The recording back-end's console (80x25) made the shown console fg_console
 * for the blanking, font and control tests, with the blanking state put
 * back and the blank timer stopped at the end. font_con is the recording
 * back-end with font operations that take and give glyph data, and the
 * debugger hooks; bare_con lacks every font operation.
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
#include "tests/drivers/tty/vt/recording_consw.h"

namespace vtbt {

using vtrec::NUM;
constexpr unsigned COLS = 80, ROWS = 25;

/* What the font operations and debugger hooks of font_con saw, and what font_get answers. */
struct font_backend {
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

inline constinit font_backend be;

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

inline constinit consw font_con, bare_con;

/* Blank calls the back-end received: the i-th one's mode and mode-switch flag. */
inline int blanks() { return vtrec::count(vtrec::OP_BLANK); }
inline int blank_mode(int i) { return vtrec::nth(vtrec::OP_BLANK, i) ? vtrec::nth(vtrec::OP_BLANK, i)->a[0] : -99; }
inline int blank_switch(int i) { return vtrec::nth(vtrec::OP_BLANK, i) ? vtrec::nth(vtrec::OP_BLANK, i)->a[1] : -99; }
inline int saves() { return vtrec::count(vtrec::OP_SAVE_SCREEN); }

inline vtrec::settings wide()
{
	vtrec::settings s;
	s.cols = COLS;
	s.rows = ROWS;
	return s;
}

struct shown_console {
	unsigned long saved_limit;
	int saved_fg, saved_interval, saved_off, saved_mode, saved_state, saved_poke, saved_delta;
	vtrec::rec_console rc;
	vc_record &vc;

	shown_console() : rc((vtrec::cfg = wide(), false)), vc(*rc.vc)
	{
		saved_limit = get_addr_limit();
		set_addr_limit(KERNEL_ADDR_LIMIT);
		be = {};
		font_con = vtrec::recording_con;
		font_con.con_font_set = be_font_set;
		font_con.con_font_get = be_font_get;
		font_con.con_font_default = be_font_default;
		font_con.con_font_copy = be_font_copy;
		font_con.con_debug_enter = be_debug_enter;
		font_con.con_debug_leave = be_debug_leave;
		bare_con = vtrec::recording_con;
		bare_con.con_font_set = nullptr;
		bare_con.con_font_get = nullptr;
		bare_con.con_font_default = nullptr;
		bare_con.con_font_copy = nullptr;
		console_lock();
		saved_fg = fg_console;
		saved_interval = blankinterval;
		saved_off = vesa_off_interval;
		saved_mode = vesa_blank_mode;
		saved_state = blank_state;
		saved_poke = ignore_poke;
		saved_delta = scrollback_delta;
		del_timer(&console_timer);
		blank_timer_expired = 0;
		blank_state = BLANK_OFF;
		ignore_poke = 0;
		vesa_off_interval = 0;
		vesa_blank_mode = 0;
		fg_console = NUM;
		console_unlock();
		vtrec::clear_log();
	}
	~shown_console()
	{
		console_lock();
		del_timer(&console_timer);
		blank_timer_expired = 0;
		fg_console = saved_fg;
		blankinterval = saved_interval;
		vesa_off_interval = saved_off;
		vesa_blank_mode = saved_mode;
		blank_state = saved_state;
		ignore_poke = saved_poke;
		scrollback_delta = saved_delta;
		console_unlock();
		set_addr_limit(saved_limit);
	}
	shown_console(const shown_console &) = delete;
	shown_console &operator=(const shown_console &) = delete;

	u16 *cell(int i) { return reinterpret_cast<u16 *>(vc.origin) + i; }
};

using cmapt::as_user;
inline u8 *bad_user() { return static_cast<u8 *>(cmapt::bad_user()); }

} // namespace vtbt
