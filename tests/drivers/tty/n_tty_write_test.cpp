/*
 * N_TTY's output side: output processing bytes, the column that erase
 * echoes rely on, writes limited by the driver's room, and write errors.
 */
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/workqueue.h>
#include "n_tty_fixture.h"

using namespace nttyt;

// The last case has no OPOST, so none of its other flags may act. With it, XTABS fills to the next
// multiple of 8: after "abcde" the column is 5 and the tab becomes 3 blanks.
KTEST(drivers_n_tty, output_processing_translates_as_the_output_flags_say)
{
	static const struct {
		tcflag_t oflag;
		const char *in, *out;
	} cases[] = {
		{ OPOST | ONLCR, "a\nb", "a\r\nb" },
		{ OPOST | OCRNL, "a\rb", "a\nb" },
		{ OPOST | ONOCR, "\rab\r", "ab\r" },
		{ OPOST | XTABS, "abcde\tf", "abcde   f" },
		{ OPOST | XTABS, "\t\t", "                " },
		{ OPOST | OLCUC, "abC1\xe9", "ABC1\xc9" },
		{ OPOST | ONLCR | ONLRET, "ab\n\t", "ab\r\n\t" },
		{ ONLCR | OLCUC | XTABS, "a\n\t", "a\n\t" },
	};
	for (const auto &c : cases) {
		// A new fixture for each case starts the column at 0. ONOCR relies on that: the first CR
		// of "\rab\r" is dropped at column 0, the second is kept at column 2.
		fixture f;
		f.tty->termios.c_oflag = c.oflag;
		// The result counts bytes taken from the caller, not bytes sent: "a\nb" gives 3 although
		// the driver gets 4.
		KT_EXPECT_EQ(f.write(c.in), (long)strlen(c.in));
		KT_EXPECT_TRUE(f.out(c.out));
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case \"%s\" with oflag %#x\n", c.in, c.oflag);
			return;
		}
	}
}

// The erase goes back 8 - column % 8 places. "abcdefghij" leaves column 10, the tab moves to 16,
// so 6 backspaces. Control bytes take no column, and a two-byte UTF-8 character takes one only
// with IUTF8.
KTEST(drivers_n_tty, the_column_written_decides_how_far_a_tab_erase_goes_back)
{
	static const struct {
		tcflag_t iset, oset;
		const char *written;
		int backspaces;
	} cases[] = {
		{ 0, 0, "", 8 },
		{ 0, 0, "abc", 5 },
		{ 0, 0, "ab\b", 7 },
		{ 0, 0, "\x01", 8 },
		{ IUTF8, 0, "\xc3\xa9", 7 },
		{ 0, 0, "\xc3\xa9", 6 },
		{ 0, 0, "abc\r", 8 },
		{ 0, 0, "abcdefghij", 6 },
		{ 0, XTABS, "a\t", 8 },
		{ 0, 0, "abc\n", 8 },
	};
	for (const auto &c : cases) {
		fixture f;
		f.set(c.iset, 0, 0, 0);
		f.tty->termios.c_oflag |= c.oset;
		f.write(c.written);
		// Drops the written bytes from the record but leaves the column alone, so only the echo of
		// the tab and its erase is compared.
		rec.len = 0;
		f.in("\t\x7f");
		char expect[16] = "\t";
		for (int i = 0; i < c.backspaces; i++)
			expect[1 + i] = '\b';
		/* With XTABS the typed tab echoes as 8 blanks. */
		bool same = c.oset & XTABS ? rec.len == 8 + c.backspaces && !memcmp(rec.out, "        ", 8) &&
						     !memcmp(rec.out + 8, expect + 1, c.backspaces)
					   : f.out(expect);
		KT_EXPECT_TRUE(same);
		if (ktest_current.failed) {
			printk(KERN_ERR "  after writing \"%s\"\n", c.written);
			return;
		}
	}
}

KTEST(drivers_n_tty, writes_take_what_the_driver_has_room_for)
{
	fixture f;
	rec.room = 3;
	KT_EXPECT_EQ(f.write("abcdef", O_NONBLOCK), 3);
	KT_EXPECT_TRUE(f.out("abc"));
	// The three bytes above used up the room, so nothing can be taken.
	KT_EXPECT_EQ(f.write("x", O_NONBLOCK), -EAGAIN);
	/* A newline that becomes two bytes waits for room for both. */
	rec.room = 1;
	KT_EXPECT_EQ(f.write("\n", O_NONBLOCK), -EAGAIN);
	// Not even the CR may go out alone.
	KT_EXPECT_TRUE(f.out(""));
	/* Without output processing bytes go through as the driver takes them. */
	f.tty->termios.c_oflag = 0;
	rec.room = 2;
	KT_EXPECT_EQ(f.write("\n\nab", O_NONBLOCK), 2);
	KT_EXPECT_TRUE(f.out("\n\n"));
	/* Echoes wait for room too, and go out whole. */
	f.tty->termios.c_oflag = OPOST | ONLCR;
	rec.room = 1;
	f.in("\x01");
	KT_EXPECT_TRUE(f.out(""));
	rec.room = 5;
	// Raising the room does not by itself send the held echo; this call does.
	n_tty_process_echoes(f.tty);
	KT_EXPECT_TRUE(f.out("^A"));
}

namespace {

fixture *waiting;

void room_appears(work_item *)
{
	// The room has to be there before the wake-up, or the writer could look, find none and sleep
	// again.
	rec.room = 100;
	wake_up_interruptible(&waiting->tty->write_wait);
}

} // namespace

KTEST(drivers_n_tty, a_blocking_write_sleeps_until_the_driver_has_room)
{
	fixture f;
	waiting = &f;
	delayed_work dw;
	INIT_DELAYED_WORK(&dw, room_appears);
	rec.room = 2;
	unsigned long start = jiffies;
	queue_delayed_work(system_wq, &dw, 10);
	// "ab" fills the room of 2, the writer sleeps, and "cd" follows once the work has run.
	KT_EXPECT_EQ(f.write("abcd"), 4);
	KT_EXPECT_GE(jiffies - start, 10ul);
	KT_EXPECT_TRUE(f.out("abcd"));
}

KTEST(drivers_n_tty, writes_fail_on_a_pending_signal_or_a_closed_other_side)
{
	fixture f;
	task_thread_info(get_current())->flags |= _TIF_SIGPENDING;
	KT_EXPECT_EQ(f.write("ab"), -ERESTARTSYS);
	// The flag was set by hand with no signal queued, so it is also cleared by hand; left set, it
	// would fail the writes below too.
	task_thread_info(get_current())->flags &= ~_TIF_SIGPENDING;
	// A zero count means nobody has the other side open, hence -EIO until it becomes 1.
	tty_struct other = {};
	f.tty->link = &other;
	KT_EXPECT_EQ(f.write("ab"), -EIO);
	other.count = 1;
	KT_EXPECT_EQ(f.write("ab"), 2);
	// other is destroyed before the fixture, which must not be left with a pointer to it.
	f.tty->link = nullptr;
	KT_EXPECT_TRUE(f.out("ab"));
}

KTEST(drivers_n_tty, a_partial_write_asks_for_sigio_when_the_driver_drains)
{
	fixture f;
	f.tty->termios.c_oflag = 0;
	task_struct *me = get_current();
	KT_ASSERT_EQ(fasync_helper(3, &f.filp, 1, &f.tty->fasync), 1);
	KT_EXPECT_EQ(__f_setown(&f.filp, me->pids[PIDTYPE_PID].pid, PIDTYPE_PID, 1), 0);
	/* Three of six written, three left: the wake-up is still wanted. */
	rec.room = 3;
	KT_EXPECT_EQ(f.write("abcdef", O_NONBLOCK), 3);
	KT_EXPECT_TRUE(f.tty->flags & (1ul << TTY_DO_WRITE_WAKEUP));
	// Plays the driver reporting that it has drained.
	tty_ldisc_N_TTY.write_wakeup(f.tty);
	KT_EXPECT_FALSE(f.tty->flags & (1ul << TTY_DO_WRITE_WAKEUP));
	KT_EXPECT_TRUE(took(SIGIO));
	/* Once: the bit was taken. */
	tty_ldisc_N_TTY.write_wakeup(f.tty);
	KT_EXPECT_FALSE(took(SIGIO));
	/* An empty write asks for nothing. */
	KT_EXPECT_EQ(f.write("", 0, O_NONBLOCK), 0);
	KT_EXPECT_FALSE(f.tty->flags & (1ul << TTY_DO_WRITE_WAKEUP));
	// Takes the entry for f.filp off the tty's list before the fixture goes.
	fasync_helper(3, &f.filp, 0, &f.tty->fasync);
	f_delown(&f.filp);
}

KTEST(drivers_n_tty, the_queue_ioctls_count_the_driver_and_the_readable_bytes)
{
	fixture f;
	int n = -1;
	/* Without the driver's count: 0. */
	KT_EXPECT_EQ(tty_ldisc_N_TTY.ioctl(f.tty, &f.filp, TIOCOUTQ, (unsigned long)&n), 0);
	KT_EXPECT_EQ(n, 0);
	f.in("ab\ncd\x04" "ef");
	KT_EXPECT_EQ(tty_ldisc_N_TTY.ioctl(f.tty, &f.filp, TIOCINQ, (unsigned long)&n), 0);
	// Canonical mode counts "ab\n" and "cd", 3 + 2, without the EOF marker or the unfinished "ef".
	// Raw mode below counts all 8 stored bytes.
	KT_EXPECT_EQ(n, 5);
	f.raw(1, 0);
	KT_EXPECT_EQ(tty_ldisc_N_TTY.ioctl(f.tty, &f.filp, TIOCINQ, (unsigned long)&n), 0);
	KT_EXPECT_EQ(n, 8);
	// Under the user limit the kernel address of n is refused.
	set_addr_limit(USER_ADDR_LIMIT);
	KT_EXPECT_EQ(tty_ldisc_N_TTY.ioctl(f.tty, &f.filp, TIOCINQ, (unsigned long)&n), -EFAULT);
	set_addr_limit(KERNEL_ADDR_LIMIT);
	/* The rest goes to the mode ioctls. */
	KT_EXPECT_EQ(tty_ldisc_N_TTY.ioctl(f.tty, &f.filp, TCFLSH, 0), 0);
	KT_EXPECT_EQ(f.ld()->read_cnt, 0);
}
