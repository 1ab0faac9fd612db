/*
 * A display back-end for the terminal tests: every operation appends a
 * record (operation, arguments, and for putcs the exact cells) to a log
 * the test reads and clears. Switches say whether scroll did the work,
 * whether set_origin keeps the screen in the back-end's own memory, and
 * whether the display has colour and a 512-glyph font.
 *
 * rec_console puts a console record on it without the lifecycle code, in
 * the last slot of vc_cons, and makes it the shown console; everything it
 * changed is put back at the end.
 */
#pragma once

#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vt_kern.h>

namespace vtrec {

enum op_kind : u8 {
	OP_INIT = 1,
	OP_DEINIT,
	OP_CLEAR,
	OP_PUTC,
	OP_PUTCS,
	OP_CURSOR,
	OP_SCROLL,
	OP_BMOVE,
	OP_SWITCH,
	OP_BLANK,
	OP_FONT_SET,
	OP_FONT_GET,
	OP_FONT_DEFAULT,
	OP_FONT_COPY,
	OP_RESIZE,
	OP_SET_PALETTE,
	OP_SCROLLDELTA,
	OP_SET_ORIGIN,
	OP_SAVE_SCREEN,
	OP_INVERT_REGION,
};

constexpr int MAX_CELLS = 132;
constexpr int MAX_OPS = 96;

/*
 * One call. a[] holds the arguments after vc in order (putcs: count, ypos,
 * xpos; clear: sy, sx, height, width; scroll: top, bottom, dir, lines;
 * cursor: mode; blank: blank, mode_switch; putc: c, ypos, xpos; ...).
 * cells: putcs's cells, set_palette's 16 colour indexes, invert_region's
 * cells before the inversion.
 */
struct op_record {
	op_kind op;
	vc_record *vc;
	int a[6];
	int ncells;
	u16 cells[MAX_CELLS];
};

/* Answers and geometry of the back-end; reset by every rec_console. */
struct settings {
	unsigned cols = 20, rows = 8;
	bool color = true;
	bool font512 = false;
	bool scroll_does_work = false; /* scroll answers 1 */
	bool set_origin_ok = false;    /* set_origin moves origin to vram and answers 1 */
	int blank_result = 0;
	int switch_result = 1;
	int font_result = 0;
	int resize_result = 0;
};

struct log_t {
	op_record ops[MAX_OPS];
	int count;   /* records kept */
	int dropped; /* calls past MAX_OPS */
};

inline constinit log_t log;
inline constinit settings cfg;
/* The back-end's own screen memory, used when set_origin_ok. */
inline constinit u16 vram[MAX_CELLS * 60];

inline op_record *add(op_kind op, vc_record *vc, int a0 = 0, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0,
		      int a5 = 0)
{
	if (log.count == MAX_OPS) {
		log.dropped++;
		return nullptr;
	}
	op_record *r = &log.ops[log.count++];
	*r = {};
	r->op = op;
	r->vc = vc;
	int a[6] = { a0, a1, a2, a3, a4, a5 };
	memcpy(r->a, a, sizeof(a));
	return r;
}

inline void clear_log() { log.count = log.dropped = 0; }

/* Number of records of kind op. */
inline int count(op_kind op)
{
	int n = 0;
	for (int i = 0; i < log.count; i++)
		n += log.ops[i].op == op;
	return n;
}

/* The nth (from 0) record of kind op, or null. */
inline const op_record *nth(op_kind op, int n = 0)
{
	for (int i = 0; i < log.count; i++)
		if (log.ops[i].op == op && n-- == 0)
			return &log.ops[i];
	return nullptr;
}

inline const char *rec_startup() { return "recording device"; }

inline void rec_init(vc_record *vc, int init)
{
	add(OP_INIT, vc, init);
	vc->can_do_color = cfg.color;
	if (init) {
		vc->cols = cfg.cols;
		vc->rows = cfg.rows;
	}
	vc->scan_lines = vc->rows * 16;
	vc->font.width = 8;
	vc->font.height = 16;
	vc->font.charcount = cfg.font512 ? 512 : 256;
	if (cfg.font512)
		vc->hi_font_mask = 0x100;
}
inline void rec_deinit(vc_record *vc) { add(OP_DEINIT, vc); }
inline void rec_clear(vc_record *vc, int sy, int sx, int h, int w) { add(OP_CLEAR, vc, sy, sx, h, w); }
inline void rec_putc(vc_record *vc, int c, int y, int x) { add(OP_PUTC, vc, c, y, x); }
inline void rec_putcs(vc_record *vc, const u16 *s, int count, int y, int x)
{
	if (op_record *r = add(OP_PUTCS, vc, count, y, x)) {
		r->ncells = count < MAX_CELLS ? count : MAX_CELLS;
		memcpy(r->cells, s, r->ncells * 2);
	}
}
inline void rec_cursor(vc_record *vc, int mode) { add(OP_CURSOR, vc, mode); }
inline int rec_scroll(vc_record *vc, int t, int b, int dir, int lines)
{
	add(OP_SCROLL, vc, t, b, dir, lines);
	return cfg.scroll_does_work;
}
inline void rec_bmove(vc_record *vc, int sy, int sx, int dy, int dx, int h, int w)
{
	add(OP_BMOVE, vc, sy, sx, dy, dx, h, w);
}
inline int rec_switch(vc_record *vc) { return add(OP_SWITCH, vc), cfg.switch_result; }
inline int rec_blank(vc_record *vc, int blank, int mode_switch)
{
	return add(OP_BLANK, vc, blank, mode_switch), cfg.blank_result;
}
inline int rec_font_set(vc_record *vc, console_font *f, unsigned flags)
{
	return add(OP_FONT_SET, vc, f->width, f->height, f->charcount, flags), cfg.font_result;
}
inline int rec_font_get(vc_record *vc, console_font *f)
{
	add(OP_FONT_GET, vc);
	f->width = vc->font.width;
	f->height = vc->font.height;
	f->charcount = vc->font.charcount;
	return cfg.font_result;
}
inline int rec_font_default(vc_record *vc, console_font *, char *) { return add(OP_FONT_DEFAULT, vc), cfg.font_result; }
inline int rec_font_copy(vc_record *vc, int con) { return add(OP_FONT_COPY, vc, con), cfg.font_result; }
inline int rec_resize(vc_record *vc, unsigned w, unsigned h, unsigned user)
{
	return add(OP_RESIZE, vc, w, h, user), cfg.resize_result;
}
inline int rec_set_palette(vc_record *vc, const unsigned char *table)
{
	if (op_record *r = add(OP_SET_PALETTE, vc)) {
		r->ncells = 16;
		for (int i = 0; i < 16; i++)
			r->cells[i] = table[i];
	}
	return 0;
}
inline int rec_scrolldelta(vc_record *vc, int lines) { return add(OP_SCROLLDELTA, vc, lines), 0; }
inline int rec_set_origin(vc_record *vc)
{
	add(OP_SET_ORIGIN, vc);
	if (!cfg.set_origin_ok)
		return 0;
	vc->origin = (unsigned long)vram;
	return 1;
}
inline void rec_save_screen(vc_record *vc) { add(OP_SAVE_SCREEN, vc); }
inline void rec_invert_region(vc_record *vc, u16 *p, int count)
{
	if (op_record *r = add(OP_INVERT_REGION, vc, count)) {
		r->ncells = count < MAX_CELLS ? count : MAX_CELLS;
		memcpy(r->cells, p, r->ncells * 2);
	}
	for (int i = 0; i < count; i++)
		p[i] = (p[i] & 0x88ff) | ((p[i] >> 4) & 0x0700) | ((p[i] << 4) & 0x7000);
}

/* Optional slots (build_attr, screen_pos, getxy) are null, and null again after each rec_console: the terminal layer's own code runs. */
inline constinit consw recording_con = {
	.owner = nullptr,
	.con_startup = rec_startup,
	.con_init = rec_init,
	.con_deinit = rec_deinit,
	.con_clear = rec_clear,
	.con_putc = rec_putc,
	.con_putcs = rec_putcs,
	.con_cursor = rec_cursor,
	.con_scroll = rec_scroll,
	.con_bmove = rec_bmove,
	.con_switch = rec_switch,
	.con_blank = rec_blank,
	.con_font_set = rec_font_set,
	.con_font_get = rec_font_get,
	.con_font_default = rec_font_default,
	.con_font_copy = rec_font_copy,
	.con_resize = rec_resize,
	.con_set_palette = rec_set_palette,
	.con_scrolldelta = rec_scrolldelta,
	.con_set_origin = rec_set_origin,
	.con_save_screen = rec_save_screen,
	.con_build_attr = nullptr,
	.con_invert_region = rec_invert_region,
};

/* The slot rec_console uses: far from console 0 and from the map tests' three. */
constexpr int NUM = MAX_NR_CONSOLES - 4;

/*
 * A console on the recording back-end, shown, with the default Unicode
 * map. The settings apply to it: change cfg before constructing, e.g.
 *	vtrec::cfg = {}; vtrec::cfg.font512 = true; vtrec::rec_console c(false);
 * (the constructor resets cfg only when reset_cfg is true).
 */
struct rec_console {
	vc_record *vc;
	vc_record *saved_slot;
	vc_record *saved_fg;
	const consw *saved_map;
	int saved_blanked;

	explicit rec_console(bool reset_cfg = true)
	{
		if (reset_cfg)
			cfg = {};
		clear_log();
		console_lock();
		saved_slot = vc_cons[NUM].d;
		saved_fg = master_display_fg;
		saved_map = con_driver_map[NUM];
		saved_blanked = console_blanked;
		console_blanked = 0;
		con_driver_map[NUM] = &recording_con;
		vc = static_cast<vc_record *>(kmalloc(sizeof(vc_record), GFP_KERNEL | __GFP_ZERO));
		vc_cons[NUM].d = vc;
		visual_init(vc, NUM, 1);
		vc->screenbuf = static_cast<u16 *>(kmalloc(vc->screenbuf_size, GFP_KERNEL | __GFP_ZERO));
		master_display_fg = vc;
		vc_init(vc, vc->rows, vc->cols, 1);
		con_set_default_unimap(vc);
		console_unlock();
		clear_log();
	}
	~rec_console()
	{
		console_lock();
		if (softcursor_original != -1)
			hide_cursor(vc);
		con_free_unimap(vc);
		vc_cons[NUM].d = saved_slot;
		master_display_fg = saved_fg;
		con_driver_map[NUM] = saved_map;
		console_blanked = saved_blanked;
		console_unlock();
		kfree(vc->screenbuf);
		kfree(vc);
		cfg = {};
		recording_con.con_build_attr = nullptr;
		recording_con.con_screen_pos = nullptr;
		recording_con.con_getxy = nullptr;
	}
	rec_console(const rec_console &) = delete;
	rec_console &operator=(const rec_console &) = delete;

	/* The cell at column x, row y of the cursor-addressed screen. */
	u16 cell(unsigned x, unsigned y) const { return ((const u16 *)vc->origin)[y * vc->cols + x]; }
	/* Glyph bytes of row y from column x, n cells, into out (NUL-terminated). */
	void row_text(unsigned y, char *out, unsigned x = 0, unsigned n = ~0u) const
	{
		unsigned i = 0;
		for (; x + i < vc->cols && i < n; i++)
			out[i] = (char)(cell(x + i, y) & 0xff);
		out[i] = 0;
	}
};

} // namespace vtrec
