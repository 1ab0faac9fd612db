/*
 * A terminal for driving N_TTY directly: a zeroed tty with the standard
 * settings, a driver that records what it is asked to write (with a room
 * the test sets) and counts its flow calls, a port whose flip buffers
 * feed it, and a file. The discipline is opened and attached; kernel
 * buffers pass as user addresses while the fixture lives.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>
#include <qarno/uaccess.h>
#include <qarno/workqueue.h>
#include "drivers/tty/n_tty.h"
#include "tests/ktest/signals.h"
#include "bare_tty.h"

namespace nttyt {

struct recorder {
	u8 out[1 << 16];
	int len;
	int room;  /* write room; each write takes from it */
	int throttles, unthrottles, stops, starts, flushes;
};
inline recorder rec;

inline int rec_write(tty_struct *, const u8 *buf, int n)
{
	if (n > rec.room)
		n = rec.room;
	if (n > (int)sizeof(rec.out) - rec.len)
		n = sizeof(rec.out) - rec.len;
	memcpy(rec.out + rec.len, buf, n);
	rec.len += n;
	rec.room -= n;
	return n;
}
inline int rec_write_room(tty_struct *) { return rec.room; }
inline void rec_throttle(tty_struct *) { rec.throttles++; }
inline void rec_unthrottle(tty_struct *) { rec.unthrottles++; }
inline void rec_stop(tty_struct *) { rec.stops++; }
inline void rec_start(tty_struct *) { rec.starts++; }
inline void rec_flush(tty_struct *) { rec.flushes++; }

inline constinit const tty_operations rec_ops = {
	.write = rec_write,
	.write_room = rec_write_room,
	.throttle = rec_throttle,
	.unthrottle = rec_unthrottle,
	.stop = rec_stop,
	.start = rec_start,
	.flush_buffer = rec_flush,
};

inline ssize_t file_write(file *, const char *, size_t n, loff_t *) { return n; }
inline constinit const file_operations tty_file_ops = { .write = file_write };

/* Signals the discipline sends to the test's own group: blocked, so they stay queued. */
inline void block_tty_signals()
{
	ktsig::reset();
	static const int sigs[] = { SIGINT, SIGQUIT, SIGTSTP, SIGIO };
	for (int sig : sigs)
		sigaddset(&get_current()->blocked, sig);
}

/* Whether sig is pending for the test, taking it. */
inline bool took(int sig)
{
	task_struct *t = get_current();
	bool pending = sigismember(&t->pending.signal, sig) || sigismember(&t->signal->shared_pending.signal, sig);
	block_tty_signals();
	return pending;
}

inline pid *own_pgrp() { return get_current()->group_leader->pids[PIDTYPE_PGID].pid; }

/* Bytes in hex into the log, the first 64. */
inline void show(const char *what, const void *p, int n)
{
	static char hex[64 * 3 + 1];
	int k = 0;
	for (int i = 0; i < n && i < 64; i++)
		k += snprintf(hex + k, sizeof(hex) - k, " %02x", static_cast<const u8 *>(p)[i]);
	hex[k] = 0;
	printk(KERN_ERR "%s %d bytes:%s\n", what, n, hex);
}

struct fixture {
	tty_struct *tty;
	tty_driver driver;
	tty_port port;
	tty_ldisc disc;
	file filp;
	unsigned long limit;

	explicit fixture(unsigned long driver_flags = 0)
	{
		rec = {};
		rec.room = 1 << 20;
		driver = {};
		driver.flags = driver_flags;
		tty_port_init(&port);
		filp = {};
		filp.f_op = &tty_file_ops;
		tty = bare_tty(&driver, &rec_ops, &port, "ttyT0", tty_std_termios);
		block_tty_signals();
		limit = get_addr_limit();
		set_addr_limit(KERNEL_ADDR_LIMIT);
		KT_EXPECT_EQ(tty_ldisc_N_TTY.open(tty), 0);
		disc = {};
		disc.ops = &tty_ldisc_N_TTY;
		disc.users = 1;
		init_waitqueue_head(&disc.wq_idle);
		tty->ldisc = &disc;
		set_bit(TTY_LDISC, &tty->flags);
	}

	~fixture()
	{
		/* The discipline may have queued the port's flip work when room opened. */
		clear_bit(TTY_LDISC, &tty->flags);
		cancel_work_sync(&port.buf.work);
		tty_ldisc_N_TTY.close(tty);
		tty_buffer_free_all(&port);
		kfree(tty);
		set_addr_limit(limit);
		ktsig::reset();
	}

	n_tty_data *ld() { return n_tty_state(tty); }

	void in(const void *bytes, int n, const char *flags = nullptr)
	{
		tty_ldisc_N_TTY.receive_buf(tty, static_cast<const u8 *>(bytes), flags, n);
	}
	void in(const char *s) { in(s, strlen(s)); }

	/* Changes the settings as TCSETS does, telling the discipline. */
	void set(tcflag_t iset, tcflag_t iclear, tcflag_t lset, tcflag_t lclear)
	{
		ktermios old = tty->termios;
		tty->termios.c_iflag = (tty->termios.c_iflag | iset) & ~iclear;
		tty->termios.c_lflag = (tty->termios.c_lflag | lset) & ~lclear;
		tty_ldisc_N_TTY.set_termios(tty, &old);
	}
	/* Non-canonical, no echo and no signals, with the given VMIN and VTIME. */
	void raw(u8 vmin, u8 vtime)
	{
		tty->termios.c_cc[VMIN] = vmin;
		tty->termios.c_cc[VTIME] = vtime;
		set(0, ICRNL | IXON, 0, ICANON | ECHO | ISIG | IEXTEN);
	}

	long read(void *buf, unsigned long n, unsigned flags = 0)
	{
		filp.f_flags = flags;
		return tty_ldisc_N_TTY.read(tty, &filp, static_cast<u8 *>(buf), n);
	}
	long write(const char *s, unsigned flags = 0) { return write(s, strlen(s), flags); }
	long write(const void *s, unsigned long n, unsigned flags = 0)
	{
		filp.f_flags = flags;
		return tty_ldisc_N_TTY.write(tty, &filp, static_cast<const u8 *>(s), n);
	}
	/* What the driver was given since the last call. */
	bool out(const void *expect, int n)
	{
		bool same = rec.len == n && !memcmp(rec.out, expect, n);
		if (!same)
			show("driver got", rec.out, rec.len);
		rec.len = 0;
		return same;
	}
	bool out(const char *s) { return out(s, strlen(s)); }
};

} // namespace nttyt
