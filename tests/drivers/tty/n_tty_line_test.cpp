/*
 * N_TTY on a real line: bytes the test driver receives go through the flip
 * buffers to the discipline, what it echoes and writes comes out of the
 * driver, and user space reads and writes through the system calls.
 */
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/drivers/tty/tty_io_fixture.h"

using namespace ttyio;

namespace {

/* What line 0 was given since the last call. */
bool line_out(const char *s)
{
	ttyq::line &l = ttyq::lines[0];
	int n = strlen(s);
	bool same = l.out_len == n && !memcmp(l.out, s, n);
	if (!same)
		printk(KERN_ERR "line 0 got %d bytes: %.*s\n", l.out_len, l.out_len, l.out);
	l.out_len = 0;
	return same;
}

void type(const char *s) { ttyq::inject(0, s, strlen(s)); }

/* Reads at most n bytes into the user window at 1024; the result. */
long read_line(unsigned long fd, u32 n = 64)
{
	memset(umem + 1024, 0, 128);
	return call(NR_READ, fd, ua(1024), n);
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, n_tty_line, typing_is_edited_echoed_and_read_a_line_at_a_time)
{
	term t;
	long fd = t.open("q0");
	KT_ASSERT_GE(fd, 0l);
	ttyq::lines[0].out_len = 0;
	type("ab\x7f" "c\n");
	KT_EXPECT_EQ(read_line(fd), 3l);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(umem + 1024), "ac\n");
	KT_EXPECT_TRUE(line_out("ab\b \bc\r\n"));

	type("foo bar  \x17\n" "second\n");
	KT_EXPECT_EQ(read_line(fd), 5l);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(umem + 1024), "foo \n");
	KT_EXPECT_EQ(read_line(fd), 7l);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(umem + 1024), "second\n");
	KT_EXPECT_TRUE(line_out("foo bar  \b \b\b \b\b \b\b \b\b \b\r\nsecond\r\n"));

	/*
	 * EOF: on an empty line one read of 0; after text, the text without
	 * the marker, even when both lines arrived before the first read.
	 */
	type("\x04" "xy\x04");
	KT_EXPECT_EQ(read_line(fd), 0l);
	KT_EXPECT_EQ(read_line(fd), 2l);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(umem + 1024), "xy");
	KT_EXPECT_TRUE(line_out("xy"));

	/* Output processing on the way out. */
	memcpy(umem + 2048, "hi\n\t!", 5);
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 5), 5l);
	KT_EXPECT_TRUE(line_out("hi\r\n\t!"));
}

KTEST_AT(KT_STAGE_CMDLINE, n_tty_line, breaks_and_marked_errors_reach_the_reader_and_the_foreground_group)
{
	term t;
	session_as s(1, get_current()->pids[PIDTYPE_PID].pid);
	long fd = t.open("q0");
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	KT_EXPECT_EQ(tty->pgrp, get_current()->pids[PIDTYPE_PID].pid);
	/* Raw input with marking: the settings change through the core. */
	ktermios k = tty->termios;
	k.c_iflag = PARMRK | INPCK;
	k.c_lflag = 0;
	k.c_cc[VMIN] = 0;
	k.c_cc[VTIME] = 0;
	KT_EXPECT_EQ(tty_set_termios(tty, &k), 0);
	ttyq::inject(0, "\xff", 1);
	ttyq::inject(0, "c", 1, TTY_PARITY);
	ttyq::inject(0, "x", 1, TTY_BREAK);
	KT_EXPECT_EQ(read_line(fd), 8l);
	KT_EXPECT_MEMEQ(umem + 1024, "\xff\xff\xff\x00" "c\xff\x00\x00", 8);

	/* BRKINT: SIGINT to the foreground group, and what was there is flushed. */
	k.c_iflag = BRKINT;
	KT_EXPECT_EQ(tty_set_termios(tty, &k), 0);
	sigaddset(&get_current()->blocked, SIGINT);
	ttyq::inject(0, "ab", 2);
	ttyq::inject(0, "x", 1, TTY_BREAK);
	KT_EXPECT_EQ(read_line(fd), 0l);
	KT_EXPECT_TRUE(sigismember(&get_current()->pending.signal, SIGINT) ||
		       sigismember(&get_current()->signal->shared_pending.signal, SIGINT));
	flush_signals(get_current());
	sigdelset(&get_current()->blocked, SIGINT);
}
