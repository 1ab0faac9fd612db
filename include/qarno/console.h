/*
 * Console records: where the kernel log is printed. A console is
 * registered once and never moves.
 */
#pragma once

#include <qarno/types.h>

enum : u16 {
	CON_PRINTBUFFER = 1, /* replay the log buffer on registration */
	CON_BOOT = 8,        /* a boot console, dropped when a real one arrives */
};

struct console {
	char name[16];
	/* Prints n bytes of s; never sleeps. Not null. */
	void (*write)(console *con, const char *s, unsigned n);
	u16 flags; /* CON_* */
	s16 index; /* -1: the first that fits */
	console *next;
};

void register_console(console *con);

/* Records the console the board or command line prefers: 0, or a negative error when the table is full. */
int add_preferred_console(const char *name, int idx, char *options);

/* The virtual terminals' display back-end, chosen by setup_arch before the consoles start. */
struct consw;
extern const consw *conswitchp;
extern const consw vga_con;
