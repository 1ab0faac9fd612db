/*
 * Consoles: output devices that receive the kernel log as text. A console
 * is registered once and never moves; the list console_drivers keeps the
 * preferred console (the one behind /dev/console) at its head.
 *
 * Locks: [C] console lock (console_lock .. console_unlock), [D] the
 * registering driver's before registration, then [I] immutable.
 * Every console write runs under the console lock.
 */
#pragma once

#include <qarno/types.h>

enum : u16 {
	CONSOLE_REPLAY = 0x1,    /* print the log already stored when registered */
	CONSOLE_PREFERRED = 0x2, /* behind /dev/console; stays first in the list */
	CONSOLE_ENABLED = 0x4,
	CONSOLE_BOOT = 0x8, /* a boot console, replaced by the first real one */
	CONSOLE_ANYTIME = 0x10, /* may print before the processor is fully up */
	CONSOLE_BRL = 0x20,     /* a braille device */
};

struct tty_driver;

struct console {
	char name[16]; /* [I] NUL-terminated, e.g. "ttyS" */
	/* Prints count bytes of text; never sleeps; called with interrupts masked from printk. May be null. */
	void (*write)(console *con, const char *text, unsigned count);
	/* Not used by the console layer. May be null. */
	int (*read)(console *con, char *buffer, unsigned count);
	/* The terminal driver behind the console, its line stored through index. May be null (no /dev/console). */
	tty_driver *(*device)(console *con, int *index);
	/* Wakes a blanked display. May be null. */
	void (*unblank)();
	/* 0 when the console can be used with options (or none). May be null (always usable). */
	int (*setup)(console *con, char *options);
	/* Called before the console is matched against the command line. May be null. */
	int (*early_setup)();
	u16 flags; /* [C] CONSOLE_* */
	s16 index; /* [C] line; -1: any, decided at registration */
	int cflag; /* [D] the driver's own */
	void *data; /* [D] the driver's own */
	console *next; /* [C] link in console_drivers */
};

/* The registered consoles, head first; the head is the preferred console. [C] */
extern console *console_drivers;

/* Adds con unless its setup refuses or it matches no wanted console; a boot console gives way to the first real one. */
void register_console(console *con);
/* 0 when con was in the list, 1 when not. */
int unregister_console(console *con);

/*
 * Makes entry 0 of the command-line console table, and the selected
 * console, name (at most 7 characters) line idx with options. Returns 0.
 * The board calls it before the command line is parsed; "console=" replaces it.
 */
int add_preferred_console(const char *name, int idx, char *options);
/* Renames the table entry name/idx to name_new/idx_new with options: the entry number, or -1 when none matched. */
int update_console_cmdline(const char *name, int idx, const char *name_new, int idx_new, char *options);

/* The console lock: sleeps for it, serialises console output and console records. */
void console_lock();
/* 1 when the lock was taken without waiting, else 0. */
int console_trylock();
/* Prints every record stored meanwhile to the enabled consoles, then releases the lock. */
void console_unlock();
int is_console_locked();
/* For console drivers inside long output: yields only when the lock holder may sleep. */
void console_conditional_schedule();

void console_start(console *con);
void console_stop(console *con);
/* "printk.console_suspend": consoles stop while the system suspends (true by default). */
extern bool console_suspend_enabled;
void suspend_console();
void resume_console();
void console_unblank();
/* The terminal driver of the first console that has one, its line through index; null when none. */
tty_driver *console_device(int *index);
/* Terminal layer: tells pollers of the console device's "active" attribute that the list changed. */
void console_sysfs_notify();

/*
 * A display back-end of the virtual terminals: called under the console
 * lock. A null slot is an operation the back-end does not provide.
 */
struct vc_record;
struct console_font;
struct module;

/* con_cursor modes and con_scroll directions. */
enum : int { CM_DRAW = 1, CM_ERASE = 2, CM_MOVE = 3 };
enum : int { SM_UP = 1, SM_DOWN = 2 };

/*
 * The cursor_type word: bits 0-3 the size, bit 4 a software cursor,
 * bit 5 always change the background, bit 6 swap equal colours,
 * bits 8-15 the XOR mask and 16-23 the OR mask of the cell.
 */
enum : unsigned {
	CUR_DEF = 0,
	CUR_NONE = 1,
	CUR_UNDERLINE = 2,
	CUR_LOWER_THIRD = 3,
	CUR_LOWER_HALF = 4,
	CUR_TWO_THIRDS = 5,
	CUR_BLOCK = 6,
	CUR_SW = 0x10,
	CUR_ALWAYS_BG = 0x20,
	CUR_INVERT_FG_BG = 0x40,
};

struct consw {
	module *owner;
	const char *(*con_startup)();
	void (*con_init)(vc_record *vc, int init);
	void (*con_deinit)(vc_record *vc);
	void (*con_clear)(vc_record *vc, int sy, int sx, int height, int width);
	void (*con_putc)(vc_record *vc, int c, int ypos, int xpos);
	void (*con_putcs)(vc_record *vc, const u16 *s, int count, int ypos, int xpos);
	void (*con_cursor)(vc_record *vc, int mode);
	/* 1 when done here; 0 leaves the copy of cells to the terminal layer. */
	int (*con_scroll)(vc_record *vc, int top, int bottom, int dir, int lines);
	void (*con_bmove)(vc_record *vc, int sy, int sx, int dy, int dx, int height, int width);
	int (*con_switch)(vc_record *vc);
	int (*con_blank)(vc_record *vc, int blank, int mode_switch);
	int (*con_font_set)(vc_record *vc, console_font *font, unsigned flags);
	int (*con_font_get)(vc_record *vc, console_font *font);
	int (*con_font_default)(vc_record *vc, console_font *font, char *name);
	int (*con_font_copy)(vc_record *vc, int con);
	int (*con_resize)(vc_record *vc, unsigned width, unsigned height, unsigned user);
	int (*con_set_palette)(vc_record *vc, const unsigned char *table);
	int (*con_scrolldelta)(vc_record *vc, int lines);
	int (*con_set_origin)(vc_record *vc);
	void (*con_save_screen)(vc_record *vc);
	u8 (*con_build_attr)(vc_record *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse, u8 italic);
	void (*con_invert_region)(vc_record *vc, u16 *p, int count);
	u16 *(*con_screen_pos)(vc_record *vc, int offset);
	unsigned long (*con_getxy)(vc_record *vc, unsigned long position, int *px, int *py);
	int (*con_debug_enter)(vc_record *vc);
	int (*con_debug_leave)(vc_record *vc);
};

/* The virtual terminals' display back-end, chosen by setup_arch before the consoles start. */
extern const consw *conswitchp;
extern const consw vga_con;
/* 1 when "nomodeset" keeps the adapter in text mode. */
int vgacon_text_force();
/* Draws nothing, 80x25: the back-end when no text adapter is found. */
extern const consw dummy_con;
