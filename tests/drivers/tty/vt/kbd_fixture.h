/*
 * The keyboard on a console of its own: a zeroed console record in slot 0,
 * shown, whose port feeds a hand-built tty with the recording discipline,
 * and a fake input device attached to the keyboard handler that records
 * the LED, sound and repeat events sent back to it.
 */
#pragma once

#include <qarno/input.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/kbd_kern.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vt_kern.h>
#include "drivers/tty/vt/keymap.h"
#include "tests/drivers/tty/hand_tty.h"

namespace kbdt {

using namespace handt;

/* An event injected into the fake device. */
struct sent {
	unsigned type, code;
	int value;
};

inline sent events[64];
inline int nevents;

inline int record_event(input_dev *, unsigned type, unsigned code, int value)
{
	if (nevents < 64)
		events[nevents] = { type, code, value };
	nevents++;
	return 0;
}

/* The keyboard's start-up, unless the boot ran it. */
inline void ensure_kbd_init()
{
	if (!kbd_handler.node.next)
		kbd_init();
}

/* Runs the tasklets scheduled meanwhile, as the softirq runs them: interrupts on. */
inline void run_tasklets()
{
	bool off = irqs_disabled();
	local_irq_enable();
	local_bh_disable();
	local_bh_enable();
	if (off)
		local_irq_disable();
}

struct kbd_console {
	vc_record *vc;
	tty_struct *tty;
	tty_driver driver = {};
	input_dev &dev;
	input_handle *handle = nullptr;
	vc_record *was_shown; /* the boot's console 0, put back after */
	int was_fg;
	int got = 0; /* bytes of the discipline's record already taken */

	/* ev: the event types the fake device reports; a key device unless told otherwise. */
	explicit kbd_console(unsigned long ev = 1ul << EV_KEY | 1ul << EV_LED | 1ul << EV_SND | 1ul << EV_REP)
		: dev(*input_allocate_device())
	{
		ensure_kbd_init();
		run_tasklets();
		memset(seen, 0, sizeof(seen));
		drv = {};
		nevents = 0;
		tty_register_ldisc(N_TTY, &rec0);
		vc = static_cast<vc_record *>(kmalloc(sizeof(vc_record), GFP_KERNEL | __GFP_ZERO));
		tty_port_init(&vc->port);
		driver.magic = TTY_DRIVER_MAGIC;
		driver.name = "kbdtest";
		driver.num = 1;
		driver.init_termios = tty_std_termios;
		driver.ops = &hand_ops;
		tty = bare_tty(&driver, &hand_ops, &vc->port, "tty1", tty_std_termios);
		INIT_WORK(&tty->hangup_work, nothing);
		INIT_WORK(&tty->SAK_work, nothing);
		tty->receive_room = 4096;
		tty_ldisc_init(tty);
		tty_ldisc_setup(tty, nullptr);
		vc->port.tty = tty;
		was_shown = vc_cons[0].d;
		was_fg = fg_console;
		vc_cons[0].d = vc;
		fg_console = 0;
		kbd_table[0] = { .lockstate = 0, .slockstate = 0, .ledmode = LED_SHOW_FLAGS, .ledflagstate = 0,
				 .default_ledflagstate = 0, .kbdmode = VC_XLATE,
				 .modeflags = 1 << VC_REPEAT | 1 << VC_META };

		dev.evbit[0] = ev | 1ul << EV_SYN;
		__set_bit(16, dev.keybit);
		__set_bit(SND_BELL, dev.sndbit);
		__set_bit(SND_TONE, dev.sndbit);
		__set_bit(LED_NUML, dev.ledbit);
		__set_bit(LED_CAPSL, dev.ledbit);
		__set_bit(LED_SCROLLL, dev.ledbit);
		dev.event = record_event;
		dev.name = "kbdtest";
		/* Preset: the console's repeat requests reach the device, the core repeats nothing. */
		dev.rep[REP_DELAY] = 1;
		dev.rep[REP_PERIOD] = 1;
		if (input_register_device(&dev) == 0) {
			input_handle *h;
			list_for_each_entry(h, &dev.h_list, d_node)
				if (h->handler == &kbd_handler)
					handle = h;
		}
		nevents = 0;
	}

	~kbd_console()
	{
		input_unregister_device(&dev);
		vc_cons[0].d = was_shown;
		fg_console = was_fg;
		tty_ldisc_release(tty, nullptr);
		tty_buffer_free_all(&vc->port);
		kfree(tty);
		kfree(vc);
		restore_n_tty();
	}

	kbd_console(const kbd_console &) = delete;
	kbd_console &operator=(const kbd_console &) = delete;

	kbd_struct &kb() { return kbd_table[0]; }

	void event(unsigned type, unsigned code, int value) { kbd_handler.event(handle, type, code, value); }
	void press(unsigned code) { event(EV_KEY, code, 1); }
	void release(unsigned code) { event(EV_KEY, code, 0); }
	void repeat(unsigned code) { event(EV_KEY, code, 2); }
	void tap(unsigned code)
	{
		press(code);
		release(code);
	}

	/* What reached the tty since the last call: its length, the bytes in out. */
	int take(u8 *out, int max)
	{
		tty_flush_to_ldisc(tty);
		ldisc_record &r = rec(tty);
		int n = r.len - got;
		if (n > max)
			n = max;
		memcpy(out, r.bytes + got, n);
		got += n;
		return n;
	}
};

/*
 * Puts the accent table and the function strings back as they were, so
 * that later tests see the defaults. The strings are restored only when
 * they were still in the static buffer: a request frees an older buffer.
 */
struct keyboard_tables_saved {
	unsigned accents;
	char *table[MAX_NR_FUNC];
	char *ptr;
	int size, left;
	keyboard_tables_saved() : accents(accent_table_size), ptr(funcbufptr), size(funcbufsize), left(funcbufleft)
	{
		memcpy(copies().accents, accent_table, sizeof(accent_table));
		memcpy(table, func_table, sizeof(table));
		if (ptr == func_buf)
			memcpy(copies().strings, func_buf, size);
	}
	~keyboard_tables_saved()
	{
		memcpy(accent_table, copies().accents, sizeof(accent_table));
		accent_table_size = accents;
		if (ptr != func_buf)
			return;
		if (funcbufptr != func_buf)
			kfree(funcbufptr);
		memcpy(func_buf, copies().strings, size);
		memcpy(func_table, table, sizeof(table));
		funcbufptr = ptr;
		funcbufsize = size;
		funcbufleft = left;
	}
	struct saved_copies {
		kbdiacruc accents[MAX_DIACR];
		char strings[256];
	};
	static saved_copies &copies()
	{
		static saved_copies c;
		return c;
	}
};

/* Reads and compares the next bytes of a console with an expected string. */
#define KBD_EXPECT_BYTES(con, ...)                                                  \
	do {                                                                        \
		static const u8 want_[] = { __VA_ARGS__ };                          \
		u8 got_[64];                                                        \
		int n_ = (con).take(got_, sizeof(got_));                           \
		KT_EXPECT_EQ(n_, (int)sizeof(want_));                               \
		KT_EXPECT_MEMEQ(got_, want_, sizeof(want_) < (unsigned)n_ ? sizeof(want_) : (unsigned)n_); \
	} while (0)

#define KBD_EXPECT_NOTHING(con)                           \
	do {                                              \
		u8 got_[64];                              \
		KT_EXPECT_EQ((con).take(got_, sizeof(got_)), 0); \
	} while (0)

} // namespace kbdt
