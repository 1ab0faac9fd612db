/*
 * Pseudo-terminals through /dev/ptmx and devpts: the slave lock and
 * number, bytes both ways through both disciplines, packet mode, window
 * sizes, the write budget, and what each side sees when the other closes.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/signal.h>
#include <qarno/stat.h>
#include <qarno/tty.h>
#include "tests/drivers/tty/pty_fixture.h"

using namespace ptyt;

KTEST(pty, the_slave_opens_only_while_its_master_leaves_it_unlocked)
{
	pty_tree p;
	KT_ASSERT_EQ(p.mounted, 0l);
	long m = p.open("ptmx");
	KT_ASSERT_TRUE(m >= 0);
	KT_EXPECT_EQ(p.get_int(m, TIOCGPTN), 0);
	KT_EXPECT_EQ(p.get_int(m, TIOCGPTLCK), 1);
	KT_EXPECT_EQ(p.open("pts/0"), -EIO);

	KT_EXPECT_EQ(p.ioctl_int(m, TIOCSPTLCK, 0), 0l);
	KT_EXPECT_EQ(p.get_int(m, TIOCGPTLCK), 0);
	long s = p.open("pts/0");
	KT_ASSERT_TRUE(s >= 0);
	KT_EXPECT_EQ(p.tty(s)->link, p.tty(m));
	KT_EXPECT_STREQ(p.tty(s)->driver->name, "pts");
	KT_EXPECT_EQ(p.tty(s)->count, 2); /* this file and the master's hold */

	KT_EXPECT_EQ(p.ioctl_int(m, TIOCSPTLCK, 1), 0l);
	KT_EXPECT_EQ(p.open("pts/0"), -EIO);
	/* A bad argument address changes nothing. */
	KT_EXPECT_EQ(p.ioctl(m, TIOCSPTLCK, 0), -EFAULT);
	KT_EXPECT_EQ(p.get_int(m, TIOCGPTLCK), 1);
	/* The lock is the master's request only: the slave's ioctls pass it on to the generic layers. */
	KT_EXPECT_EQ(p.ioctl_int(s, TIOCSPTLCK, 0), -ENOTTY);

	/* The second pair has the next number and its own node. */
	long m2 = p.open("ptmx");
	KT_EXPECT_EQ(p.get_int(m2, TIOCGPTN), 1);
	kstat st;
	KT_ASSERT_EQ(vfs_stat("pts/1", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFCHR | 0600));
	KT_EXPECT_EQ(st.rdev, MKDEV(136, 1));
	KT_EXPECT_EQ(st.ino, 4ull);
}

KTEST(pty, masters_exist_only_through_ptmx_and_slaves_only_through_devpts)
{
	pty_tree p;
	long m = p.open("ptmx");
	KT_ASSERT_TRUE(m >= 0);
	KT_EXPECT_EQ(p.ioctl_int(m, TIOCSPTLCK, 0), 0l);
	/* The same numbers as nodes outside devpts. */
	call(ttyio::NR_MKNOD, filet::user_string("m0"), S_IFCHR | 0666, ttyio::user_dev(MKDEV(128, 0)));
	call(ttyio::NR_MKNOD, filet::user_string("s0"), S_IFCHR | 0666, ttyio::user_dev(MKDEV(136, 0)));
	KT_EXPECT_EQ(p.open("m0"), -EIO);
	KT_EXPECT_EQ(p.open("s0"), -EIO);
	KT_EXPECT_TRUE(p.open("pts/0") >= 0);
}

KTEST(pty, bytes_cross_both_ways_with_echo_and_output_processing)
{
	pty_tree p;
	long s;
	long m = p.open_pair(&s);
	KT_ASSERT_TRUE(s >= 0);
	/* The master's input to the slave's canonical discipline, echoed back with NL made CR NL. */
	KT_EXPECT_EQ(p.write(m, "hi\n"), 3l);
	sleept::settle();
	KT_EXPECT_EQ(p.read(s), 3l);
	KT_EXPECT_STREQ(p.got, "hi\n");
	KT_EXPECT_EQ(p.read(m), 4l);
	KT_EXPECT_STREQ(p.got, "hi\r\n");
	/* The slave's output processed on the way; the master's discipline passes it raw. */
	KT_EXPECT_EQ(p.write(s, "a\nb"), 3l);
	sleept::settle();
	KT_EXPECT_EQ(p.read(m), 4l);
	KT_EXPECT_STREQ(p.got, "a\r\nb");
	/* The slave's settings keep 8 data bits and the receiver on, whatever is asked. */
	tty_struct *st = p.tty(s);
	ktermios t = st->termios;
	t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
	t.c_cflag &= ~CREAD;
	tty_set_termios(st, &t);
	KT_EXPECT_EQ(st->termios.c_cflag & (CSIZE | PARENB | CREAD), unsigned(CS8 | CREAD));
	/* The two initial settings. */
	KT_EXPECT_EQ(p.tty(m)->termios.c_cflag, 0xbfu);
	KT_EXPECT_EQ(p.tty(m)->termios.c_lflag, 0u);
	KT_EXPECT_EQ(p.tty(m)->termios.c_ospeed, 38400u);
	KT_EXPECT_EQ(st->driver->init_termios.c_lflag, tty_std_termios.c_lflag);
}

KTEST(pty, packet_mode_reports_flow_control_and_flushes_to_the_master)
{
	pty_tree p;
	long s;
	/* Non-blocking, so that a status that never comes fails the test instead of hanging it. */
	long m = p.open_pair(&s, nullptr, O_RDWR_ | ttyio::O_NOCTTY_ | O_NONBLOCK_);
	KT_ASSERT_TRUE(s >= 0);
	KT_EXPECT_EQ(p.ioctl_int(m, TIOCPKT, 1), 0l);
	KT_EXPECT_EQ(p.get_int(m, TIOCGPKT), 1);
	const struct {
		char in;
		u8 status;
	} cases[] = {
		{ 0x13, TIOCPKT_STOP },  /* VSTOP arriving as the slave's input, with IXON */
		{ 0x11, TIOCPKT_START }, /* VSTART */
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(p.write(m, &c.in, 1), 1l);
		sleept::settle();
		KT_EXPECT_EQ(p.read(m), 1l);
		KT_EXPECT_EQ((u8)p.got[0], c.status);
	}
	/* Ordinary data comes after a zero byte. */
	KT_EXPECT_EQ(p.write(s, "x"), 1l);
	sleept::settle();
	KT_EXPECT_EQ(p.read(m), 2l);
	KT_EXPECT_EQ(p.got[0], 0);
	KT_EXPECT_EQ(p.got[1], 'x');
	/* The slave's output flushed. */
	KT_EXPECT_EQ(p.ioctl(s, TCFLSH, 1), 0l);
	KT_EXPECT_EQ(p.read(m), 1l);
	KT_EXPECT_EQ((u8)p.got[0], TIOCPKT_FLUSHWRITE);
	/* Off again: a flush tells nothing. */
	KT_EXPECT_EQ(p.ioctl_int(m, TIOCPKT, 0), 0l);
	KT_EXPECT_EQ(p.ioctl(s, TCFLSH, 1), 0l);
	KT_EXPECT_EQ(p.tty(s)->ctrl_status, 0);
}

KTEST(pty, a_new_window_size_reaches_both_sides_and_their_groups)
{
	pty_tree p;
	long s;
	long m = p.open_pair(&s);
	KT_ASSERT_TRUE(s >= 0);
	tty_struct *mt = p.tty(m), *stt = p.tty(s);
	ttyio::group_child a, b;
	sleept::settle(); /* both block their signals, so that an ignored one stays pending */
	stt->pgrp = get_pid(a.group());
	mt->pgrp = get_pid(b.group());

	/* The master's request sets the slave's size (the real tty) and signals its group. */
	winsize ws = { 30, 100, 0, 0 };
	memcpy(umem + DATA, &ws, sizeof(ws));
	KT_EXPECT_EQ(p.ioctl(m, TIOCSWINSZ, ua(DATA)), 0l);
	KT_EXPECT_EQ(stt->winsize.ws_col, 100);
	KT_EXPECT_TRUE(sig_pending(a.p, SIGWINCH));
	memset(umem + DATA, 0, sizeof(ws));
	KT_EXPECT_EQ(p.ioctl(m, TIOCGWINSZ, ua(DATA)), 0l);
	KT_EXPECT_EQ(reinterpret_cast<winsize *>(umem + DATA)->ws_row, 30);

	/* The master's resize stores the size on both sides and signals both groups, once. */
	sigemptyset(&a.p->signal->shared_pending.signal);
	ws = { 40, 120, 0, 0 };
	KT_EXPECT_EQ(mt->ops->resize(mt, &ws), 0);
	KT_EXPECT_EQ(mt->winsize.ws_row, 40);
	KT_EXPECT_EQ(stt->winsize.ws_row, 40);
	KT_EXPECT_TRUE(sig_pending(a.p, SIGWINCH));
	KT_EXPECT_TRUE(sig_pending(b.p, SIGWINCH));
	sigemptyset(&a.p->signal->shared_pending.signal);
	sigemptyset(&b.p->signal->shared_pending.signal);
	KT_EXPECT_EQ(mt->ops->resize(mt, &ws), 0);
	KT_EXPECT_FALSE(sig_pending(a.p, SIGWINCH));
	KT_EXPECT_FALSE(sig_pending(b.p, SIGWINCH));

	/* TIOCSIG goes to the slave's foreground group. */
	KT_EXPECT_EQ(p.ioctl(m, TIOCSIG, SIGUSR1), 0l);
	KT_EXPECT_TRUE(sig_pending(a.p, SIGUSR1));
	KT_EXPECT_FALSE(sig_pending(b.p, SIGUSR1));
	put_pid(stt->pgrp);
	put_pid(mt->pgrp);
	stt->pgrp = mt->pgrp = nullptr;
}

KTEST(pty, a_writer_waits_once_the_other_side_holds_its_budget)
{
	pty_tree p;
	long s;
	long m = p.open_pair(&s, nullptr, O_RDWR_ | ttyio::O_NOCTTY_ | O_NONBLOCK_);
	KT_ASSERT_TRUE(s >= 0);
	/* A slave that neither echoes nor waits for lines. */
	tty_struct *st = p.tty(s);
	ktermios t = st->termios;
	t.c_lflag &= ~(ECHO | ICANON);
	tty_set_termios(st, &t);
	static char chunk[256];
	memset(chunk, 'x', sizeof(chunk));
	long total = 0, r;
	for (int i = 0; i < 100 && (r = p.write(m, chunk, sizeof(chunk))) > 0; i++) {
		total += r;
		sleept::settle();
	}
	KT_EXPECT_EQ(r, -EAGAIN);
	/* The slave's discipline is full and its flip buffers hold the budget. */
	KT_EXPECT_EQ(st->port->buf.memory_used, 8192);
	KT_EXPECT_TRUE(total > 8192 && total < 8192 + 4096);
	KT_EXPECT_EQ(p.tty(m)->ops->write_room(p.tty(m)), 0);
	/* Reading makes room again, and the writer is let on. */
	long drained = 0;
	while ((r = p.read(s, 255)) > 0) {
		drained += r;
		sleept::settle();
	}
	KT_EXPECT_EQ(drained, total);
	KT_EXPECT_EQ(p.write(m, chunk, sizeof(chunk)), 256l);
}

KTEST(pty, closing_the_master_hangs_up_the_slave)
{
	pty_tree p;
	long s;
	int n;
	long m = p.open_pair(&s, &n);
	KT_ASSERT_TRUE(s >= 0);
	p.close(m);
	KT_EXPECT_EQ(p.read(s), 0l);
	KT_EXPECT_EQ(p.write(s, "x"), -EIO);
	/* Its node is gone; the number comes back when the slave goes too. */
	kstat st;
	KT_EXPECT_EQ(vfs_stat("pts/0", &st), -ENOENT);
	KT_EXPECT_EQ(pty_count, 1);
	p.close(s);
	KT_EXPECT_EQ(pty_count, 0);

	/* The other way round: the master reads what is left, then -EIO. */
	m = p.open_pair(&s, &n);
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT_EQ(p.write(s, "z"), 1l);
	p.close(s);
	KT_EXPECT_EQ(p.read(m), 1l);
	KT_EXPECT_EQ(p.read(m), -EIO);
	p.close(m);
	KT_EXPECT_EQ(pty_count, 0);
}

namespace {

/* A reader of the slave in a thread of its own, with a kernel buffer. */
struct reader {
	file *f;
	long r;
	bool done;
	static int body(void *arg)
	{
		auto *rd = static_cast<reader *>(arg);
		set_addr_limit(KERNEL_ADDR_LIMIT);
		char b[8];
		loff_t pos = 0;
		rd->r = vfs_read(rd->f, b, sizeof(b), &pos);
		rd->done = true;
		return 0;
	}
};

} // namespace

KTEST(pty, a_reader_waiting_on_the_slave_is_woken_with_eio_when_the_master_closes)
{
	pty_tree p;
	long s;
	long m = p.open_pair(&s);
	KT_ASSERT_TRUE(s >= 0);
	static reader rd;
	rd = { get_file(p.f(s)), -1, false };
	task_struct *t = kthread_create(reader::body, &rd, "pty_reader");
	KT_ASSERT_FALSE(IS_ERR(t));
	wake_up_process(t);
	sleept::settle();
	KT_EXPECT_FALSE(rd.done);
	p.close(m);
	/* Woken by the other side's close, before the hang-up: reads after it see end of file. */
	KT_EXPECT_TRUE(rd.done);
	KT_EXPECT_EQ(rd.r, -EIO);
	KT_EXPECT_EQ(p.read(s), 0l);
	fput(rd.f);
}

KTEST(pty, start_up_registers_both_drivers_and_the_ptmx_device)
{
	const struct {
		u32 devt;
		const char *driver_name;
		int index;
	} cases[] = {
		{ MKDEV(128, 0), "pty_master", 0 },
		{ MKDEV(136, 7), "pty_slave", 7 },
		{ MKDEV(136, 0xfffff), "pty_slave", 0xfffff },
	};
	for (const auto &c : cases) {
		int index = -1;
		tty_driver *d = tty_lookup_driver_by_number(c.devt, &index);
		KT_ASSERT_NOT_NULL(d);
		KT_EXPECT_STREQ(d->driver_name, c.driver_name);
		KT_EXPECT_EQ(index, c.index);
		KT_EXPECT_EQ(d->flags, 0x5eul | TTY_DRIVER_INSTALLED);
		KT_EXPECT_EQ(d->other->other, d);
	}
	dev_t ptmx = MKDEV(5, 2);
	device *dev = class_find_device(tty_class, nullptr, &ptmx,
					[](device *d, void *data) { return (int)(d->devt == *static_cast<dev_t *>(data)); });
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_STREQ(dev_name(dev), "ptmx");
	put_device(dev);
}
