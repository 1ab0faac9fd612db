/*
 * Console test fixtures: a console layer with nothing registered and no
 * console asked for (as before the board's set-up), and consoles that
 * record what they are given. When the fixture ends, the consoles of the
 * running kernel come back and print everything logged meanwhile, so the
 * test's output, failure reports included, still reaches the console.
 */
#pragma once

#include <qarno/console.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "kernel/printk-internal.h"

/* Settles the continuation buffer: the line in it is stored and printed. */
inline void settle_log()
{
	if (cont.len && !cont.flushed)
		cont_flush(REC_NEWLINE);
	console_lock();
	console_unlock();
}

struct console_fixture {
	console *drivers;
	console_cmdline_entry cmdline[MAX_CMDLINECONSOLES];
	int selected, preferred, set_on_cmdline, keep;
	bool ignore;
	int loglevel;
	u64 seq;
	u32 idx;
	u8 prev;

	console_fixture()
	{
		settle_log();
		drivers = console_drivers;
		memcpy(cmdline, console_cmdline, sizeof(cmdline));
		selected = selected_console;
		preferred = preferred_console;
		set_on_cmdline = console_set_on_cmdline;
		keep = keep_bootcon;
		ignore = ignore_loglevel;
		loglevel = console_loglevel;
		seq = console_seq;
		idx = console_idx;
		prev = console_prev;

		console_drivers = nullptr;
		memset(console_cmdline, 0, sizeof(console_cmdline));
		selected_console = preferred_console = -1;
		console_set_on_cmdline = 0;
		keep_bootcon = 0;
		ignore_loglevel = false;
	}

	~console_fixture()
	{
		settle_log();
		console_drivers = drivers;
		memcpy(console_cmdline, cmdline, sizeof(cmdline));
		selected_console = selected;
		preferred_console = preferred;
		console_set_on_cmdline = set_on_cmdline;
		keep_bootcon = keep;
		ignore_loglevel = ignore;
		console_loglevel = loglevel;
		console_suspended = 0;
		sema_init(&console_sem, 1);
		exclusive_console = nullptr;
		console_seq = seq;
		console_idx = idx;
		console_prev = prev;
		console_lock();
		console_unlock();
	}
};

/*
 * A console that keeps what it is given; setup and device are optional.
 * At 5 KB, no more than one fits on a kernel stack (8 KB, the tests'
 * stack on the board): a test with more keeps them static. A replay holds
 * the whole log of the suite so far.
 */
struct recorder {
	console con;
	char text[5120];
	size_t len;
	int writes;
	int setups;            /* setup calls */
	char setup_options[32]; /* of the last setup; "(none)" for none */
	int setup_result;

	static void write(console *con, const char *s, unsigned n)
	{
		recorder *r = static_cast<recorder *>(con->data);
		r->writes++;
		for (unsigned i = 0; i < n && r->len + 1 < sizeof(r->text); i++)
			r->text[r->len++] = s[i];
		r->text[r->len] = '\0';
	}

	static int setup(console *con, char *options)
	{
		recorder *r = static_cast<recorder *>(con->data);
		r->setups++;
		strlcpy(r->setup_options, options ? options : "(none)", sizeof(r->setup_options));
		return r->setup_result;
	}

	static tty_driver *device(console *con, int *index)
	{
		*index = con->index;
		return reinterpret_cast<tty_driver *>(con->data);
	}

	void init(const char *name, u16 flags, s16 index, bool with_setup, bool with_device)
	{
		memset(this, 0, sizeof(*this));
		strlcpy(con.name, name, sizeof(con.name));
		con.write = write;
		con.setup = with_setup ? setup : nullptr;
		con.device = with_device ? device : nullptr;
		con.flags = flags;
		con.index = index;
		con.data = this;
	}

	bool saw(const char *s) const { return strnstr(text, s, len) != nullptr; }
	void clear()
	{
		len = 0;
		writes = 0;
		text[0] = '\0';
	}
};

/* Whether con is in the list, and its place (0: the head), or -1. */
inline int console_place(const console *con)
{
	int i = 0;
	for (const console *c = console_drivers; c; c = c->next, i++)
		if (c == con)
			return i;
	return -1;
}
