/*
 * N_TTY's reads on the virtual clock: the VMIN/VTIME rules with bytes
 * arriving at set times, job control against background readers, and
 * poll. Exact ticks: hosted only.
 */
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/workqueue.h>
#include "n_tty_fixture.h"
#include "sim/sim.h"
#include "drivers/tty/tty_core.h"
#include "tests/drivers/tty/tty_io_fixture.h"
#include "tests/ktest/log_text.h"

using namespace nttyt;

namespace {

/* Bytes the "driver" receives after a delay, from the system workqueue as flip work would. */
struct arrival {
	delayed_work dw;
	tty_struct *tty;
	char byte;
	unsigned long at; /* jiffies when it came */
};

void arrive(work_item *w)
{
	arrival *a = container_of(w, arrival, dw.work);
	a->at = jiffies;
	tty_ldisc_N_TTY.receive_buf(a->tty, reinterpret_cast<const u8 *>(&a->byte), nullptr, 1);
}

void schedule_arrival(arrival *a, tty_struct *tty, char byte, unsigned long delay)
{
	INIT_DELAYED_WORK(&a->dw, arrive);
	a->tty = tty;
	a->byte = byte;
	queue_delayed_work(system_wq, &a->dw, delay);
}

} // namespace

KTEST(drivers_n_tty, vmin_and_vtime_decide_when_a_read_returns)
{
	static const struct {
		const char *what;
		u8 vmin, vtime;
		int at_start;             /* bytes there before the read */
		unsigned long arrive[2];  /* ticks after the start; 0: none */
		long result;
		unsigned long returns_at; /* ticks after the start */
	} cases[] = {
		{ "VMIN 0, VTIME 0 returns at once with nothing", 0, 0, 0, {}, 0, 0 },
		{ "VMIN 0, VTIME 0 returns what is there", 0, 0, 2, { 100 }, 2, 0 },
		{ "VMIN 0, VTIME 5 waits 500 ms for nothing", 0, 5, 0, {}, 0, 500 },
		{ "VMIN 0, VTIME 5 returns with the first byte", 0, 5, 0, { 120, 130 }, 1, 120 },
		{ "VMIN 3, VTIME 0 waits for the third byte", 3, 0, 1, { 50, 100 }, 3, 100 },
		{ "VMIN 3, VTIME 2 ends 200 ms after the last byte", 3, 2, 1, { 100 }, 2, 300 },
		{ "VMIN 3, VTIME 2 waits for the first byte without limit", 3, 2, 0, { 230, 250 }, 2, 450 },
		{ "VMIN 2, VTIME 2 returns once it has two", 2, 2, 0, { 100, 150 }, 2, 150 },
	};
	for (const auto &c : cases) {
		fixture f;
		f.raw(c.vmin, c.vtime);
		f.in("xyz", c.at_start);
		static arrival a[2];
		unsigned long start = jiffies;
		for (int i = 0; i < 2; i++)
			if (c.arrive[i])
				schedule_arrival(&a[i], f.tty, 'a' + i, c.arrive[i]);
		char buf[8] = {};
		long n = f.read(buf, sizeof(buf));
		KT_EXPECT_EQ(n, c.result);
		/*
		 * Arrivals come before 256 ticks, exactly on time; a timer of 256
		 * ticks or more may be pushed back by its slack, a tick per 256.
		 */
		unsigned long took = jiffies - start, slack = c.vtime * 100ul / 256;
		KT_EXPECT_GE(took, c.returns_at);
		KT_EXPECT_LE(took, c.returns_at + slack);
		/* Let the later arrivals happen before the fixture goes. */
		for (int i = 0; i < 2; i++)
			if (c.arrive[i])
				cancel_delayed_work_sync(&a[i].dw);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case: %s\n", c.what);
			return;
		}
	}
}

KTEST(drivers_n_tty, a_canonical_read_sleeps_until_a_line_is_complete)
{
	fixture f;
	static arrival a[2];
	unsigned long start = jiffies;
	f.in("ab");
	schedule_arrival(&a[0], f.tty, 'c', 40);
	schedule_arrival(&a[1], f.tty, '\n', 90);
	char buf[8] = {};
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 4);
	KT_EXPECT_STREQ(buf, "abc\n");
	KT_EXPECT_EQ(jiffies - start, 90ul);
}

namespace {

/*
 * The test's process 1 in the background of tty, its controlling terminal,
 * in a group of its own, whose parent's group is another of the same
 * session: not orphaned. Its own terminal comes back at the end.
 */
struct background {
	static inline pid other_group;
	ttyio::session_as s{ 0, get_current()->pids[PIDTYPE_PID].pid };
	tty_struct *ctty = get_current()->signal->tty;
	explicit background(tty_struct *tty)
	{
		get_current()->signal->tty = tty;
		tty->pgrp = &other_group;
	}
	~background() { get_current()->signal->tty = ctty; }
};

} // namespace

KTEST(drivers_n_tty, a_background_reader_gets_sigttin_or_eio)
{
	fixture f;
	task_struct *me = get_current();
	background bg(f.tty);
	ttyio::session_as &s = bg.s;
	f.in("a\n");
	char buf[4];
	ktsig::handled ttin(SIGTTIN);
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), -ERESTARTSYS);
	KT_EXPECT_TRUE(signal_pending(me));
	KT_EXPECT_TRUE(sigismember(&me->pending.signal, SIGTTIN) ||
		       sigismember(&me->signal->shared_pending.signal, SIGTTIN));
	block_tty_signals();
	/* Ignored (or blocked) SIGTTIN, or an orphaned group: the read fails instead. */
	sigaddset(&me->blocked, SIGTTIN);
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), -EIO);
	sigdelset(&me->blocked, SIGTTIN);
	s.set_pgrp(init_task.pids[PIDTYPE_PGID].pid);
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), -EIO);
	KT_EXPECT_FALSE(signal_pending(me));
	/* The foreground group reads; without one the read proceeds with a complaint. */
	f.tty->pgrp = own_pgrp();
	KT_EXPECT_EQ(f.read(buf, 1), 1);
	f.tty->pgrp = nullptr;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "n_tty_read: no tty->pgrp!\n"));
	me->signal->tty = bg.ctty;
	/* Not the caller's terminal: no check at all. */
	f.tty->pgrp = &background::other_group;
	f.in("b\n");
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 2);
}

KTEST(drivers_n_tty, reads_end_on_signals_hang_up_and_a_closed_other_side)
{
	fixture f;
	f.raw(1, 0);
	task_thread_info(get_current())->flags |= _TIF_SIGPENDING;
	char buf[4];
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), -ERESTARTSYS);
	task_thread_info(get_current())->flags &= ~_TIF_SIGPENDING;
	/* A hung-up file reads the end of file, and cannot write. */
	f.filp.f_op = &hung_up_tty_fops;
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 0);
	KT_EXPECT_EQ(f.write("ab"), -EIO);
	f.filp.f_op = &tty_file_ops;
	f.tty->flags |= 1ul << TTY_OTHER_CLOSED;
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), -EIO);
	/* Bytes still there come first. */
	f.in("q");
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 1);
}

KTEST(drivers_n_tty, with_tostop_a_background_writer_is_stopped_but_not_a_console_file)
{
	fixture f;
	task_struct *me = get_current();
	background bg(f.tty);
	KT_EXPECT_EQ(f.write("ab"), 2);
	f.set(0, 0, TOSTOP, 0);
	ktsig::handled ttou(SIGTTOU);
	KT_EXPECT_EQ(f.write("ab"), -ERESTARTSYS);
	KT_EXPECT_TRUE(sigismember(&me->pending.signal, SIGTTOU) ||
		       sigismember(&me->signal->shared_pending.signal, SIGTTOU));
	block_tty_signals();
	file_operations console_like = { .write = redirected_tty_write };
	f.filp.f_op = &console_like;
	KT_EXPECT_EQ(f.write("cd"), 2);
	f.filp.f_op = &tty_file_ops;
	KT_EXPECT_TRUE(f.out("abcd"));
}

KTEST(drivers_n_tty, poll_reports_input_by_the_read_rules_and_room_to_write)
{
	fixture f;
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(f.tty, &f.filp, nullptr), POLLOUT);
	f.in("ab");
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(f.tty, &f.filp, nullptr), POLLOUT);
	f.in("\n");
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(f.tty, &f.filp, nullptr), POLLIN | POLLRDNORM | POLLOUT);
	/* Non-canonical: VMIN bytes, or one with VTIME. */
	fixture g;
	g.raw(3, 0);
	g.in("ab");
	rec.room = 0;
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(g.tty, &g.filp, nullptr), 0u);
	KT_EXPECT_EQ(g.tty->minimum_to_wake, 3);
	g.in("c");
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(g.tty, &g.filp, nullptr), POLLIN | POLLRDNORM);
	g.raw(3, 1);
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(g.tty, &g.filp, nullptr), POLLIN | POLLRDNORM);
	g.tty->flags |= 1ul << TTY_OTHER_CLOSED;
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(g.tty, &g.filp, nullptr), POLLIN | POLLRDNORM | POLLHUP);
}

KTEST(drivers_n_tty, packet_mode_reads_lead_with_a_zero_or_give_the_status_alone)
{
	fixture f;
	f.raw(1, 0);
	tty_struct other = {};
	init_waitqueue_head(&other.read_wait);
	f.tty->link = &other;
	f.tty->packet = 1;
	f.in("ab");
	u8 buf[8] = {};
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 3);
	KT_EXPECT_MEMEQ(buf, "\0ab", 3);
	other.ctrl_status = TIOCPKT_STOP;
	f.in("c");
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 1);
	KT_EXPECT_EQ(buf[0], TIOCPKT_STOP);
	KT_EXPECT_EQ(other.ctrl_status, 0);
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(f.tty, &f.filp, nullptr), POLLIN | POLLRDNORM | POLLOUT);
	other.ctrl_status = TIOCPKT_START;
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(f.tty, &f.filp, nullptr), POLLIN | POLLRDNORM | POLLPRI | POLLOUT);
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 1);
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 2);
	KT_EXPECT_MEMEQ(buf, "\0c", 2);
	/* A status with no data behind it is urgent, not readable data. */
	other.ctrl_status = TIOCPKT_STOP;
	KT_EXPECT_EQ(tty_ldisc_N_TTY.poll(f.tty, &f.filp, nullptr), POLLPRI | POLLOUT);
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 1);
	KT_EXPECT_EQ(buf[0], TIOCPKT_STOP);
	/* A flush of the input tells the other side when it is in packet mode. */
	f.in("d");
	tty_ldisc_N_TTY.flush_buffer(f.tty);
	KT_EXPECT_EQ(f.tty->ctrl_status, 0);
	other.packet = 1;
	tty_ldisc_N_TTY.flush_buffer(f.tty);
	KT_EXPECT_EQ(f.tty->ctrl_status, TIOCPKT_FLUSHREAD);
	f.tty->link = nullptr;
}
