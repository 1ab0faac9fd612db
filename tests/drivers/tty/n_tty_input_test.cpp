/*
 * N_TTY's input side: canonical editing and its echo bytes, EOF, the full
 * buffer, signals from the interrupt characters, flow control, break and
 * parity marking, overruns, throttling and the real-raw copy.
 */
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include "n_tty_fixture.h"
#include "tests/ktest/log_text.h"

using namespace nttyt;

KTEST(drivers_n_tty, erase_echoes_and_the_read_gets_the_edited_line)
{
	fixture f;
	f.in("ab\x7f" "c\n");
	KT_EXPECT_TRUE(f.out("ab\b \bc\r\n"));
	char buf[16] = {};
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 3);
	KT_EXPECT_STREQ(buf, "ac\n");
}

KTEST(drivers_n_tty, editing_characters_echo_exactly_and_leave_the_line)
{
	static const struct {
		const char *what;
		tcflag_t iset, lset, lclear;
		const char *input, *echo, *line;
	} cases[] = {
		{ "word erase", 0, 0, 0, "foo bar  \x17\n", "foo bar  \b \b\b \b\b \b\b \b\b \b\r\n", "foo \n" },
		{ "word erase twice", 0, 0, 0, "foo bar\x17\x17x\n", "foo bar\b \b\b \b\b \b\b \b\b \b\b \b\b \bx\r\n", "x\n" },
		{ "control characters show as ^X and erase two columns", 0, 0, 0, "\x01\x7f" "b\n", "^A\b \b\b \bb\r\n", "b\n" },
		{ "without ECHOCTL a control character erases nothing", 0, 0, ECHOCTL, "a\x01\x7f\n", "a\x01\r\n", "a\n" },
		{ "a tab erases back to the column it came from", 0, 0, 0, "ab\t\x7f\n", "ab\t\b\b\b\b\b\b\r\n", "ab\n" },
		{ "a tab after a tab erases its own width", 0, 0, 0, "\tabc\t\x7f\n", "\tabc\t\b\b\b\b\b\r\n", "\tabc\n" },
		{ "without ECHOE the erase character is echoed", 0, 0, ECHOE, "ab\x7f\n", "ab^?\r\n", "a\n" },
		{ "ECHOPRT prints what it erases", 0, ECHOPRT, 0, "ab\x7f\x7f" "c\n", "ab\\ba/c\r\n", "c\n" },
		{ "kill with ECHOKE erases the line", 0, 0, 0, "ab\x15" "c\n", "ab\b \b\b \bc\r\n", "c\n" },
		{ "kill without ECHOKE echoes the kill character and a newline", 0, 0, ECHOKE, "ab\x15" "c\n",
		  "ab^U\r\nc\r\n", "c\n" },
		{ "kill without ECHO drops the line silently", 0, 0, ECHO, "ab\x15" "c\n", "", "c\n" },
		{ "literal next quotes the erase character", 0, 0, 0, "\x16\x7f\n", "^\b^?\r\n", "\x7f\n" },
		{ "reprint echoes the line again", 0, 0, 0, "ab\x12" "c\n", "ab^R\r\nabc\r\n", "abc\n" },
		{ "with IUTF8 one erase removes a two-byte character", IUTF8, 0, 0, "a\xc3\xa9\x7f\n", "a\xc3\xa9\b \b\r\n",
		  "a\n" },
		{ "without IUTF8 it removes one byte", 0, 0, 0, "a\xc3\xa9\x7f\n", "a\xc3\xa9\b \b\r\n", "a\xc3\n" },
		{ "erase on an empty line does nothing", 0, 0, 0, "\x7f\x15\x17" "a\n", "a\r\n", "a\n" },
		{ "carriage return becomes newline with ICRNL", 0, 0, 0, "a\r", "a\r\n", "a\n" },
		{ "IGNCR drops carriage returns", IGNCR, 0, 0, "a\rb\n", "ab\r\n", "ab\n" },
		{ "INLCR makes a newline a plain carriage return", INLCR, 0, 0, "a\nb\r", "a^Mb\r\n", "a\rb\n" },
		{ "ISTRIP keeps seven bits", ISTRIP, 0, 0, "\xe1\n", "a\r\n", "a\n" },
		{ "IUCLC lowers capitals", IUCLC, 0, 0, "AbC\n", "abc\r\n", "abc\n" },
		{ "ECHONL echoes newlines alone", 0, ECHONL, ECHO, "ab\n", "\r\n", "ab\n" },
	};
	for (const auto &c : cases) {
		fixture f;
		f.set(c.iset, 0, c.lset, c.lclear);
		f.in(c.input);
		bool echo_ok = f.out(c.echo);
		char buf[64] = {};
		long n = f.read(buf, sizeof(buf) - 1);
		KT_EXPECT_TRUE(echo_ok);
		KT_EXPECT_EQ(n, (long)strlen(c.line));
		KT_EXPECT_STREQ(buf, c.line);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case: %s\n", c.what);
			return;
		}
	}
}

KTEST(drivers_n_tty, eof_ends_a_line_without_a_marker_and_an_empty_one_reads_zero)
{
	fixture f;
	int inq = -1;
	f.in("ab\x04");
	KT_EXPECT_EQ(tty_ldisc_N_TTY.ioctl(f.tty, &f.filp, TIOCINQ, (unsigned long)&inq), 0);
	KT_EXPECT_EQ(inq, 2);
	KT_EXPECT_EQ(tty_ldisc_N_TTY.chars_in_buffer(f.tty), 3);
	/* The EOF echoes nothing. */
	KT_EXPECT_TRUE(f.out("ab"));
	char buf[16] = {};
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 2);
	KT_EXPECT_STREQ(buf, "ab");

	f.in("\x04" "x\n");
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 0);
	memset(buf, 0, sizeof(buf));
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 2);
	KT_EXPECT_STREQ(buf, "x\n");
	/* Nothing complete: no readable bytes, and a non-blocking read does not wait. */
	f.in("y");
	KT_EXPECT_EQ(tty_ldisc_N_TTY.ioctl(f.tty, &f.filp, TIOCINQ, (unsigned long)&inq), 0);
	KT_EXPECT_EQ(inq, 0);
	KT_EXPECT_EQ(f.read(buf, sizeof(buf), O_NONBLOCK), -EAGAIN);
}

KTEST(drivers_n_tty, eof_after_text_read_to_the_last_byte_gives_no_empty_read)
{
	fixture f;
	f.in("abc\x04");
	char buf[4] = {};
	KT_EXPECT_EQ(f.read(buf, 3), 3);
	/* The marker alone is left: it is consumed, and the read goes on as if there were none. */
	KT_EXPECT_EQ(f.read(buf, 4, O_NONBLOCK), -EAGAIN);
	KT_EXPECT_EQ(f.ld()->read_cnt, 0);
	f.in("\x04");
	KT_EXPECT_EQ(f.read(buf, 4), 0);
}

KTEST(drivers_n_tty, a_full_canonical_buffer_rings_the_bell_but_takes_the_newline)
{
	fixture f;
	static u8 line[4100];
	memset(line, 'x', sizeof(line));
	f.in(line, 4095);
	rec.len = 0;
	f.in("y");
	KT_EXPECT_TRUE(f.out("\a"));
	KT_EXPECT_EQ(f.ld()->read_cnt, 4095);
	/* Erasing still works when the buffer is full, and the room lets it in. */
	KT_EXPECT_EQ(f.tty->receive_room, 1u);
	f.in("\n");
	KT_EXPECT_EQ(f.ld()->read_cnt, 4096);
	KT_EXPECT_EQ(f.tty->receive_room, 0u);
	static u8 got[4200];
	KT_EXPECT_EQ(f.read(got, sizeof(got)), 4096);
	KT_EXPECT_EQ(got[4094], 'x');
	KT_EXPECT_EQ(got[4095], '\n');
}

KTEST(drivers_n_tty, interrupt_characters_signal_the_foreground_group_and_flush)
{
	static const struct {
		char c;
		int sig;
		bool noflsh;
		const char *echo;
	} cases[] = {
		{ '\x03', SIGINT, false, "^C" },
		{ '\x1c', SIGQUIT, false, "^\\" },
		{ '\x1a', SIGTSTP, false, "^Z" },
		{ '\x03', SIGINT, true, "^C" },
	};
	for (const auto &c : cases) {
		fixture f;
		f.tty->pgrp = own_pgrp();
		if (c.noflsh)
			f.set(0, 0, NOFLSH, 0);
		f.in("ab");
		rec.len = 0;
		f.in(&c.c, 1);
		KT_EXPECT_TRUE(f.out(c.echo));
		KT_EXPECT_TRUE(took(c.sig));
		KT_EXPECT_EQ(f.ld()->read_cnt, c.noflsh ? 2 : 0);
		KT_EXPECT_EQ(rec.flushes, c.noflsh ? 0 : 1);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %d\n", c.sig);
			return;
		}
	}
	/* Without a foreground group nothing is sent. */
	fixture f;
	f.in("\x03");
	KT_EXPECT_FALSE(took(SIGINT));
}

KTEST(drivers_n_tty, stop_and_start_characters_control_output_and_are_not_input)
{
	fixture f;
	f.in("\x13");
	KT_EXPECT_TRUE(f.tty->stopped);
	KT_EXPECT_EQ(rec.stops, 1);
	f.in("a");
	KT_EXPECT_TRUE(f.tty->stopped);
	f.in("\x11");
	KT_EXPECT_FALSE(f.tty->stopped);
	KT_EXPECT_EQ(rec.starts, 1);
	/* With IXANY any other byte restarts output, and is still input. */
	f.set(IXANY, 0, 0, 0);
	f.in("\x13" "b\n");
	KT_EXPECT_FALSE(f.tty->stopped);
	KT_EXPECT_EQ(rec.starts, 2);
	char buf[8] = {};
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 3);
	KT_EXPECT_STREQ(buf, "ab\n");
	/* With the suspend character disabled (0), a NUL byte is any other byte. */
	f.tty->termios.c_cc[VSUSP] = 0;
	f.in("\x13");
	f.in("\0", 1);
	KT_EXPECT_FALSE(f.tty->stopped);
	KT_EXPECT_EQ(rec.starts, 3);
	f.in("\n");
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 2);
	KT_EXPECT_MEMEQ(buf, "\0\n", 2);
	/* Clearing IXON restarts a stopped output. */
	f.in("\x13");
	f.set(0, IXON, 0, 0);
	KT_EXPECT_FALSE(f.tty->stopped);
	f.in("\x13\n");
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 2);
	KT_EXPECT_EQ(buf[0], '\x13');
}

KTEST(drivers_n_tty, breaks_and_parity_errors_are_marked_as_the_input_flags_say)
{
	static const struct {
		const char *what;
		tcflag_t iflag;
		char flag;
		u8 byte;
		int n;
		u8 read[3];
	} cases[] = {
		{ "a 0xff byte with PARMRK is doubled", PARMRK, TTY_NORMAL, 0xff, 2, { 0xff, 0xff } },
		{ "a 0xff byte without PARMRK is one", 0, TTY_NORMAL, 0xff, 1, { 0xff } },
		{ "parity error with PARMRK", PARMRK, TTY_PARITY, 'c', 3, { 0xff, 0x00, 'c' } },
		{ "framing error with PARMRK", PARMRK, TTY_FRAME, 'c', 3, { 0xff, 0x00, 'c' } },
		{ "parity error with INPCK", INPCK, TTY_PARITY, 'c', 1, { 0x00 } },
		{ "parity error unchecked", 0, TTY_PARITY, 'c', 1, { 'c' } },
		{ "parity error ignored", IGNPAR | PARMRK, TTY_PARITY, 'c', 0, {} },
		{ "break", 0, TTY_BREAK, 'c', 1, { 0x00 } },
		{ "break with PARMRK", PARMRK, TTY_BREAK, 'c', 3, { 0xff, 0x00, 0x00 } },
		{ "break ignored", IGNBRK | BRKINT, TTY_BREAK, 'c', 0, {} },
	};
	for (const auto &c : cases) {
		fixture f;
		f.raw(0, 0);
		f.tty->termios.c_iflag = c.iflag;
		f.set(0, 0, 0, 0);
		f.in(&c.byte, 1, &c.flag);
		u8 buf[8] = {};
		KT_EXPECT_EQ(f.read(buf, sizeof(buf)), c.n);
		KT_EXPECT_MEMEQ(buf, c.read, c.n);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case: %s\n", c.what);
			return;
		}
	}
}

KTEST(drivers_n_tty, a_break_with_brkint_interrupts_and_flushes_the_input)
{
	fixture f;
	f.tty->pgrp = own_pgrp();
	f.raw(0, 0);
	f.tty->termios.c_iflag = BRKINT;
	f.set(0, 0, 0, 0);
	f.in("ab");
	const char flags[] = { TTY_BREAK };
	f.in("\0", 1, flags);
	KT_EXPECT_TRUE(took(SIGINT));
	KT_EXPECT_EQ(f.ld()->read_cnt, 0);
	KT_EXPECT_EQ(rec.flushes, 1);
}

KTEST(drivers_n_tty, overruns_are_reported_at_most_once_a_second_and_unknown_flags_named)
{
	fixture f;
	u64 mark = ring_mark();
	const char over[] = { TTY_OVERRUN, TTY_OVERRUN, 7 };
	f.in("ab", 2, over);
	KT_EXPECT_FALSE(ring_logged_since(mark, "input overrun"));
	f.ld()->overrun_time = jiffies - HZ - 1;
	f.in("c", 1, over);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ttyT0: 3 input overrun(s)\n"));
	KT_EXPECT_EQ(f.ld()->num_overrun, 0);
	f.in("d", 1, over + 2);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ttyT0: unknown flag 7\n"));
	KT_EXPECT_EQ(f.ld()->read_cnt, 0);
}

KTEST(drivers_n_tty, the_driver_is_throttled_below_128_bytes_of_room_and_released_by_reading)
{
	fixture f;
	f.raw(1, 0);
	static u8 bytes[4000];
	for (unsigned i = 0; i < sizeof(bytes); i++)
		bytes[i] = i;
	f.in(bytes, 3967);
	KT_EXPECT_EQ(f.tty->receive_room, 128u);
	KT_EXPECT_EQ(rec.throttles, 0);
	f.in(bytes, 1);
	KT_EXPECT_EQ(f.tty->receive_room, 127u);
	KT_EXPECT_EQ(rec.throttles, 1);
	KT_EXPECT_TRUE(f.tty->flags & (1ul << TTY_THROTTLED));
	/* With PARMRK every byte may take three places. */
	f.set(PARMRK, 0, 0, 0);
	KT_EXPECT_EQ(f.tty->receive_room, 0u);

	static u8 got[4000];
	KT_EXPECT_EQ(f.read(got, 3839), 3839);
	KT_EXPECT_EQ(rec.unthrottles, 0);
	KT_EXPECT_EQ(f.read(got, 1), 1);
	KT_EXPECT_EQ(rec.unthrottles, 1);
	KT_EXPECT_EQ(f.tty->receive_room, 4095u - 128 * 3);

	/*
	 * Canonical: what is left after the last complete line is not readable
	 * yet, so reading that line lets the driver send the rest of the next.
	 */
	fixture g;
	g.set(0, 0, 0, ECHO);
	static u8 line[3973];
	memset(line, 'x', sizeof(line));
	memcpy(line, "ab\n", 3);
	g.in(line, sizeof(line));
	KT_EXPECT_EQ(rec.throttles, 1);
	KT_EXPECT_EQ(g.read(got, 64), 3);
	KT_EXPECT_EQ(rec.unthrottles, 1);
}

KTEST(drivers_n_tty, real_raw_input_is_copied_around_the_buffer_end_and_the_excess_dropped)
{
	fixture f(TTY_DRIVER_REAL_RAW);
	f.raw(1, 0);
	KT_EXPECT_TRUE(f.ld()->real_raw);
	static u8 bytes[5000], got[5000];
	for (unsigned i = 0; i < sizeof(bytes); i++)
		bytes[i] = i * 7;
	f.in(bytes, 4000);
	KT_EXPECT_EQ(f.read(got, 3000), 3000);
	/* 96 bytes up to the end and 904 from the start; then 2096 fit and 904 are dropped. */
	f.in(bytes + 4000, 1000);
	f.in(bytes + 1000, 3000);
	KT_EXPECT_EQ(f.ld()->read_cnt, 4096);
	KT_EXPECT_EQ(f.read(got, sizeof(got)), 4096);
	KT_EXPECT_MEMEQ(got, bytes + 3000, 2000);
	KT_EXPECT_MEMEQ(got + 2000, bytes + 1000, 2096);
	/* A break or PARMRK needs the byte-by-byte path. */
	f.set(BRKINT, 0, 0, 0);
	KT_EXPECT_FALSE(f.ld()->real_raw);
	KT_EXPECT_TRUE(f.ld()->raw);
	fixture g;
	g.raw(1, 0);
	KT_EXPECT_FALSE(g.ld()->real_raw);
}

KTEST(drivers_n_tty, a_full_echo_buffer_drops_its_oldest_whole_entries)
{
	fixture f;
	rec.room = 0;
	/* Each ^A is a two-byte entry; the first also records the column, which needs no room. */
	static u8 ctl[2049];
	memset(ctl, 1, sizeof(ctl));
	f.in(ctl, 2048);
	KT_EXPECT_EQ(f.ld()->echo_cnt, 4096u);
	KT_EXPECT_FALSE(f.ld()->echo_overrun);
	f.in(ctl, 1);
	KT_EXPECT_EQ(f.ld()->echo_cnt, 4096u);
	KT_EXPECT_TRUE(f.ld()->echo_overrun);
	rec.room = 1 << 20;
	n_tty_process_echoes(f.tty);
	KT_EXPECT_EQ(rec.len, 4096);
	bool all = true;
	for (int i = 0; i < rec.len; i += 2)
		all &= rec.out[i] == '^' && rec.out[i + 1] == 'A';
	KT_EXPECT_TRUE(all);
	KT_EXPECT_EQ(f.ld()->echo_cnt, 0u);
	KT_EXPECT_FALSE(f.ld()->echo_overrun);
}

KTEST(drivers_n_tty, flip_input_waits_while_the_buffer_is_full_and_flows_once_read)
{
	fixture f;
	f.raw(1, 0);
	static u8 bytes[5000], got[5000];
	for (unsigned i = 0; i < sizeof(bytes); i++)
		bytes[i] = i * 13;
	KT_EXPECT_EQ(tty_insert_flip_string(&f.port, bytes, sizeof(bytes)), 5000);
	tty_flip_buffer_push(&f.port);
	/* The discipline takes what its room allows, 4095 bytes, and throttles the driver. */
	KT_EXPECT_EQ(f.read(got, sizeof(got)), 4095);
	KT_EXPECT_EQ(rec.throttles, 1);
	KT_EXPECT_EQ(rec.unthrottles, 1);
	/* The read opened the room again: the flip work delivers the rest. */
	KT_EXPECT_EQ(f.read(got + 4095, sizeof(got)), 905);
	KT_EXPECT_MEMEQ(got, bytes, sizeof(bytes));
}

KTEST(drivers_n_tty, eol_characters_end_lines_and_a_closing_tty_takes_only_flow_control)
{
	fixture f;
	f.tty->termios.c_cc[VEOL] = ';';
	f.tty->termios.c_cc[VEOL2] = '|';
	f.set(0, 0, 0, 0);
	f.in("ab;c|");
	KT_EXPECT_TRUE(f.out("ab;c|"));
	char buf[8] = {};
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 3);
	KT_EXPECT_STREQ(buf, "ab;");
	KT_EXPECT_EQ(f.read(buf, sizeof(buf)), 2);
	KT_EXPECT_MEMEQ(buf, "c|", 2);
	/* While the tty closes, input is dropped but the stop character still stops output. */
	f.tty->closing = 1;
	f.in("x\x13\n");
	KT_EXPECT_EQ(f.ld()->read_cnt, 0);
	KT_EXPECT_TRUE(f.tty->stopped);
	f.in("\x11");
	KT_EXPECT_FALSE(f.tty->stopped);
	/* A stop character set to 0 is disabled: a NUL byte stops nothing. */
	f.tty->termios.c_cc[VSTOP] = 0;
	f.in("\0", 1);
	KT_EXPECT_FALSE(f.tty->stopped);
	/* Another discipline may take N_TTY's operations as its own. */
	tty_ldisc_ops ops;
	n_tty_inherit_ops(&ops);
	KT_EXPECT_EQ(ops.receive_buf, tty_ldisc_N_TTY.receive_buf);
	KT_EXPECT_EQ(ops.read, tty_ldisc_N_TTY.read);
	KT_EXPECT_EQ(ops.refcount, 0);
	KT_EXPECT_NULL(ops.owner);
}

KTEST(drivers_n_tty, room_opening_on_a_port_without_its_tty_warns_and_still_schedules)
{
	kt_expect_warning("n_tty_set_room");
	fixture f;
	f.port.itty = nullptr;
	f.tty->receive_room = 0;
	u64 mark = ring_mark();
	n_tty_set_room(f.tty);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/drivers/tty/n_tty:154 "));
	KT_EXPECT_TRUE(ring_logged_since(mark, "scheduling with invalid itty\n"));
	KT_EXPECT_TRUE(work_pending(&f.port.buf.work));
	/* Room that was open already schedules nothing. */
	cancel_work_sync(&f.port.buf.work);
	n_tty_set_room(f.tty);
	KT_EXPECT_FALSE(work_pending(&f.port.buf.work));
}

KTEST(drivers_n_tty, closing_with_a_full_buffer_leaves_no_flip_work_behind_the_halt)
{
	fixture f;
	f.raw(1, 0);
	static u8 bytes[4095];
	f.in(bytes, sizeof(bytes));
	KT_ASSERT_EQ(f.tty->receive_room, 0u);
	/* The final release halts the discipline, cancelling the port's work, then closes it. */
	clear_bit(TTY_LDISC, &f.tty->flags);
	cancel_work_sync(&f.port.buf.work);
	tty_ldisc_N_TTY.close(f.tty);
	KT_EXPECT_FALSE(work_pending(&f.port.buf.work));
	KT_EXPECT_NULL(f.tty->disc_data);
	KT_EXPECT_EQ(tty_ldisc_N_TTY.open(f.tty), 0); /* for the fixture's own close */
}
