/*
 * The virtual-console record: one text screen of 16-bit cells (glyph in
 * the low byte, attribute in the high byte), its cursor, modes and parser
 * state, and the display back-end that shows it.
 *
 * Locks: [C] console lock, [I] set at allocation, then immutable.
 */
#pragma once

#include <qarno/tty.h>
#include <qarno/types.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

struct consw;
struct pid;
struct uni_pagedir;

constexpr int MAX_NR_CONSOLES = 63;
/* Parameters a control sequence collects. */
constexpr int NPAR = 16;

/* Parser states. */
enum : unsigned {
	ST_NORMAL,
	ST_ESC,
	ST_SQUARE,
	ST_GETPARS,
	ST_GOTPARS,
	ST_FUNCKEY,
	ST_HASH,
	ST_SETG0,
	ST_SETG1,
	ST_PERCENT,
	ST_IGNORE,
	ST_NONSTD,
	ST_PALETTE,
};

/* Display modes. */
enum : u8 { KD_TEXT = 0, KD_GRAPHICS = 1 };

/* Process-controlled switching: the 8-byte user record. */
struct vt_mode {
	s8 mode;   /* 0 automatic, 1 process */
	s8 waitv;  /* not used */
	s16 relsig; /* sent to ask for release */
	s16 acqsig; /* sent after acquisition */
	s16 frsig;  /* always 0 */
};
static_assert(sizeof(vt_mode) == 8);

enum : s8 { VT_AUTO = 0, VT_PROCESS = 1, VT_ACKACQ = 2 };

/* A font as the back-ends hold it. */
struct console_font {
	unsigned width, height; /* pixels */
	unsigned charcount;     /* glyphs: 256 or 512 */
	u8 *data;               /* 32 rows of (width + 7) / 8 bytes per glyph */
};

struct vc_record {
	tty_port port;	/* first: a console's tty finds its record through it */
	u16 num;	/* [I] console number 0-62 */
	unsigned cols, rows;	/* [C] screen size in cells */
	unsigned row_bytes;	/* [C] 2 * cols */
	unsigned scan_lines;	/* [C] pixel lines, from the back-end */
	unsigned long origin;	/* [C] first cell the cursor addresses */
	unsigned long scr_end;	/* [C] origin + screenbuf_size */
	unsigned long visible_origin; /* [C] first cell shown */
	unsigned top, bottom;	/* [C] scrolling region: rows top..bottom-1 */
	const consw *sw;	/* [C] the display back-end */
	u16 *screenbuf;		/* [C] the console's own cells */
	unsigned screenbuf_size; /* [C] bytes: rows * row_bytes */
	u8 mode;		/* [C] KD_TEXT or KD_GRAPHICS */
	u8 attr;		/* [C] attribute of new characters */
	u8 def_color, color, saved_color; /* [C] fg low nibble, bg high nibble */
	u8 ul_color, it_color, half_color; /* [C] underline, italic, half-bright */
	unsigned cursor_type;	/* [C] size, soft-cursor bits, XOR and OR masks */
	u16 complement_mask, saved_complement_mask; /* [C] XOR of the pointer's cell */
	unsigned x, y;		/* [C] cursor column and row */
	unsigned saved_x, saved_y; /* [C] */
	unsigned long pos;	/* [C] the cursor's cell: origin + y * row_bytes + 2 * x */
	u16 hi_font_mask;	/* [C] attribute bit holding glyph bit 8, or 0 */
	console_font font;	/* [C] filled by the back-end */
	u16 erase_char;		/* [C] the cell every erase writes */
	unsigned state;		/* [C] ST_* */
	unsigned npar, par[NPAR]; /* [C] control-sequence parameters */
	struct vt_mode vt_mode;	/* [C] switching mode */
	pid *vt_pid;		/* [C] the process switching it, or null */
	int vt_newvt;		/* [C] target of a pending release, -1 when none */
	wait_queue_head paste_wait; /* [C] a paste waiting for the tty to unthrottle */

	/* [C] modes and attribute state */
	unsigned charset : 1;	/* G1 active */
	unsigned saved_charset : 1;
	unsigned disp_ctrl : 1;	/* show control codes as glyphs */
	unsigned toggle_meta : 1; /* high bit set on translation */
	unsigned reverse_screen : 1;
	unsigned origin_mode : 1;
	unsigned autowrap : 1;
	unsigned cursor_visible : 1;
	unsigned insert_mode : 1;
	unsigned col132 : 1;	/* recorded only */
	unsigned intensity : 2;	/* 0 half-bright, 1 normal, 2 bold */
	unsigned italic : 1;
	unsigned underline : 1;
	unsigned blink : 1;
	unsigned reverse : 1;
	unsigned saved_intensity : 2;
	unsigned saved_italic : 1;
	unsigned saved_underline : 1;
	unsigned saved_blink : 1;
	unsigned saved_reverse : 1;
	unsigned ques : 1;	/* the sequence began with "?" */
	unsigned need_wrap : 1;
	unsigned can_do_color : 1; /* set by the back-end */
	unsigned report_mouse : 2; /* 0 off, 1 X10, 2 press and release */
	unsigned utf : 1;	/* UTF-8 mode */

	u8 utf_count;		/* [C] continuation bytes still expected */
	unsigned utf_char;	/* [C] code point being assembled */
	u32 tab_stop[8];	/* [C] a bit per column 0-255 */
	u8 palette[16 * 3];	/* [C] red, green, blue */
	u16 *translate;		/* [C] the active translation table */
	u8 g0_charset, g1_charset, saved_g0, saved_g1; /* [C] map numbers 0-3 */
	unsigned resize_user;	/* [C] the next resize comes from user space */
	unsigned bell_pitch;	/* [C] Hz */
	unsigned bell_duration;	/* [C] ticks */
	vc_record **display_fg;	/* [C] where the record shown on this display is held */
	struct uni_pagedir *uni_pagedir; /* [C] */
	struct uni_pagedir **uni_pagedir_loc; /* [C] the map in use; normally &uni_pagedir */
	u8 panic_force_write;	/* [C] draw a graphics console during an oops */
};

/* A slot of vc_cons: the record and the work that runs the secure-attention action on it. */
struct vc {
	vc_record *d; /* [C] null: console not allocated */
	work_item SAK_work;
};

/* The consoles by number. [C] */
extern vc vc_cons[MAX_NR_CONSOLES];
/* The shown console's number. [C] */
extern int fg_console;

inline bool con_is_visible(const vc_record *vc) { return *vc->display_fg == vc; }
