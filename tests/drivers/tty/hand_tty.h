/*
 * A tty built by hand for the discipline, flip-buffer, port and settings
 * tests: a zeroed record with what those layers use filled in, a driver
 * whose operations record what they are asked, and a port. Its discipline
 * is the recording one below, registered as number 0 for the fixture's
 * life, N_TTY put back after it.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/fs.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>
#include "bare_tty.h"

namespace handt {

/* What a recording discipline saw. */
struct ldisc_record {
	u8 bytes[5200];
	char flags[5200];
	int len;
	int calls, call_sizes[16];
	int opens, closes, flushes, hangups, set_termios;
	int open_result;        /* returned by open */
	completion *gate;       /* receive_buf waits for it once, when set */
};

/* Recording disciplines take numbers below this. */
constexpr int REC_LDISCS = 8;
inline constinit ldisc_record seen[REC_LDISCS];

/* The record of the discipline tty runs. */
inline ldisc_record &rec(tty_struct *tty) { return seen[tty->ldisc->ops->num]; }

inline int rec_open(tty_struct *tty) { return ++rec(tty).opens, rec(tty).open_result; }
inline void rec_close(tty_struct *tty) { rec(tty).closes++; }
inline void rec_flush(tty_struct *tty) { rec(tty).flushes++; }
inline int rec_hangup(tty_struct *tty) { return rec(tty).hangups++, 0; }
inline void rec_set_termios(tty_struct *tty, ktermios *) { rec(tty).set_termios++; }
inline void rec_receive(tty_struct *tty, const u8 *cp, const char *fp, int count)
{
	ldisc_record &r = rec(tty);
	if (r.calls < 16)
		r.call_sizes[r.calls] = count;
	r.calls++;
	if (r.len + count <= (int)sizeof(r.bytes)) {
		memcpy(r.bytes + r.len, cp, count);
		memcpy(r.flags + r.len, fp, count);
	}
	r.len += count;
	if (completion *g = r.gate) {
		r.gate = nullptr;
		wait_for_completion(g);
	}
}

constexpr tty_ldisc_ops recording_ldisc(const char *name)
{
	tty_ldisc_ops ops = {};
	ops.magic = TTY_LDISC_MAGIC;
	ops.name = name;
	ops.open = rec_open;
	ops.close = rec_close;
	ops.flush_buffer = rec_flush;
	ops.set_termios = rec_set_termios;
	ops.hangup = rec_hangup;
	ops.receive_buf = rec_receive;
	return ops;
}

inline constinit tty_ldisc_ops rec0 = recording_ldisc("rec0");

/* What the hand driver saw, and what it answers. */
struct driver_record {
	int chars_in_buffer;    /* answered */
	int wait_until_sent, flushes, set_ldisc, set_termios, throttles, unthrottles, stops, starts;
	bool refuse_clocal;     /* set_termios puts CLOCAL back as it was */
	u8 written[64];
	int written_len;
	int carrier;            /* carrier_raised's answer */
	int dtr_rts[8], dtr_rts_calls;
	int activates, activate_result, shutdowns, drops;
};

inline constinit driver_record drv;

inline int drv_chars(tty_struct *) { return drv.chars_in_buffer; }
inline void drv_wait_until_sent(tty_struct *, int) { drv.wait_until_sent++; }
inline void drv_flush(tty_struct *) { drv.flushes++; }
inline void drv_set_ldisc(tty_struct *) { drv.set_ldisc++; }
inline void drv_set_termios(tty_struct *tty, ktermios *old)
{
	drv.set_termios++;
	if (drv.refuse_clocal)
		tty->termios.c_cflag = (tty->termios.c_cflag & ~CLOCAL) | (old->c_cflag & CLOCAL);
}
inline void drv_throttle(tty_struct *) { drv.throttles++; }
inline void drv_unthrottle(tty_struct *) { drv.unthrottles++; }
inline void drv_stop(tty_struct *) { drv.stops++; }
inline void drv_start(tty_struct *) { drv.starts++; }
inline int drv_write(tty_struct *, const u8 *buf, int count)
{
	for (int i = 0; i < count && drv.written_len < (int)sizeof(drv.written); i++)
		drv.written[drv.written_len++] = buf[i];
	return count;
}

inline constexpr tty_operations hand_ops = {
	.write = drv_write,
	.chars_in_buffer = drv_chars,
	.throttle = drv_throttle,
	.unthrottle = drv_unthrottle,
	.stop = drv_stop,
	.start = drv_start,
	.flush_buffer = drv_flush,
	.set_ldisc = drv_set_ldisc,
	.wait_until_sent = drv_wait_until_sent,
};

inline int port_carrier(tty_port *) { return drv.carrier; }
inline void port_dtr_rts(tty_port *, int raise)
{
	if (drv.dtr_rts_calls < 8)
		drv.dtr_rts[drv.dtr_rts_calls] = raise;
	drv.dtr_rts_calls++;
}
inline int port_activate(tty_port *, tty_struct *) { return drv.activates++, drv.activate_result; }
inline void port_shutdown(tty_port *) { drv.shutdowns++; }
inline void port_drop(tty_port *) { drv.drops++; }

inline constinit tty_port_operations hand_port_ops = {
	.carrier_raised = port_carrier,
	.dtr_rts = port_dtr_rts,
	.shutdown = port_shutdown,
	.drop = port_drop,
	.activate = port_activate,
};

inline void nothing(work_item *) {}

/* N_TTY back as number 0, its count of instances (of ttys opened elsewhere) kept. */
inline void restore_n_tty()
{
	int instances = tty_ldisc_N_TTY.refcount;
	tty_register_ldisc(N_TTY, &tty_ldisc_N_TTY);
	tty_ldisc_N_TTY.refcount = instances;
}

/* One tty on line 0 of the hand driver, with its port, its discipline open and attached. */
struct hand_tty {
	tty_driver driver = {};
	tty_struct *ttys[1] = {};
	tty_port *ports[1] = {};
	tty_port port;
	tty_struct *tty;

	explicit hand_tty(const tty_operations *ops = &hand_ops)
	{
		memset(seen, 0, sizeof(seen));
		drv = {};
		tty_register_ldisc(N_TTY, &rec0);
		driver.magic = TTY_DRIVER_MAGIC;
		driver.name = "hand";
		driver.num = 1;
		driver.init_termios = tty_std_termios;
		driver.ttys = ttys;
		driver.ports = ports;
		driver.ops = ops;
		tty_port_init(&port);
		port.ops = &hand_port_ops;

		tty = bare_tty(&driver, ops, &port, "hand0", driver.init_termios);
		INIT_WORK(&tty->hangup_work, nothing);
		INIT_WORK(&tty->SAK_work, nothing);
		tty->receive_room = 4096;
		tty_ldisc_init(tty);
		tty_ldisc_setup(tty, nullptr);
	}

	~hand_tty()
	{
		if (tty->ldisc)
			tty_ldisc_release(tty, nullptr);
		tty_buffer_free_all(&port);
		kfree(tty);
		restore_n_tty();
	}

	hand_tty(const hand_tty &) = delete;
	hand_tty &operator=(const hand_tty &) = delete;
};

/* For the port tests' threads: the tty they open and close, and their files. */
inline hand_tty *cur;
inline file blocking_file, nonblocking_file;

inline long open_port(void *arg)
{
	tty_lock(cur->tty);
	long r = tty_port_open(&cur->port, cur->tty, static_cast<file *>(arg));
	tty_unlock(cur->tty);
	return r;
}

inline long close_port(void *)
{
	tty_lock(cur->tty);
	tty_port_close(&cur->port, cur->tty, &blocking_file);
	tty_unlock(cur->tty);
	return 0;
}

} // namespace handt
