/*
 * Terminal settings on a hand-built tty: the user layouts of the mode
 * ioctls, speed codes read and encoded, locked bits, the termio form's
 * 16-bit reach, soft carrier, the old sgttyb and ltchars forms, flow
 * control and flushing requests, packet-mode notices and window sizes.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include <qarno/tty.h>
#include <qarno/uaccess.h>
#include "tests/drivers/tty/hand_tty.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/signals.h"
#include "tests/ktest/test_cred.h"

using namespace handt;

namespace {

/* The hand driver with a set_termios that keeps what it is given. */
constexpr tty_operations with_set_termios()
{
	// Copies the shared table by value, so hand_ops keeps its missing set_termios for the tests
	// that need a driver without one.
	tty_operations ops = hand_ops;
	ops.set_termios = drv_set_termios;
	return ops;
}
// constinit has the table built at compile time, so it is complete before any test hands its
// address to a hand_tty.
constinit tty_operations setting_ops = with_set_termios();

long mode(hand_tty &h, unsigned cmd, const void *arg)
{
	// The argument is a kernel address passed as if it were a user one. That works only while the
	// address limit is wide enough to admit it; the end of the first test lowers the limit and
	// gets -EFAULT.
	return tty_mode_ioctl(h.tty, nullptr, cmd, reinterpret_cast<unsigned long>(arg));
}

// Unlike mode(), this passes arg through as a plain number: the flow and flush requests take a
// selector, not a pointer.
long helper(hand_tty &h, unsigned cmd, unsigned long arg) { return n_tty_ioctl_helper(h.tty, nullptr, cmd, arg); }

/* The standard settings as the 40-byte termios. */
const u8 std_termios_bytes[40] = {
	0x00, 0x05, 0, 0, 0x05, 0, 0, 0, 0xbf, 0x04, 0, 0, 0x3b, 0x0b, 0, 0, 0,
	3, 28, 127, 21, 1, 0, 0, 0, 17, 19, 26, 0, 18, 15, 23, 22, 4, 0, 0, 0, 0, 0, 0,
};

} // namespace

KTEST(tty_termios, the_get_requests_copy_out_their_exact_layouts)
{
	hand_tty h;
	u8 buf[48];
	// The 0xaa fill turns the bytes behind the record into a guard: byte 40 changes if TCGETS
	// writes more than its 40 bytes.
	memset(buf, 0xaa, sizeof(buf));
	KT_ASSERT_EQ(mode(h, TCGETS, buf), 0);
	KT_EXPECT_MEMEQ(buf, std_termios_bytes, 40);
	KT_EXPECT_EQ(buf[40], 0xaa);

	// The longer form is the same 40 bytes with two 4-byte speeds appended.
	KT_ASSERT_EQ(mode(h, TCGETS2, buf), 0);
	KT_EXPECT_MEMEQ(buf, std_termios_bytes, 40);
	static const u8 speeds[8] = { 0x00, 0x96, 0, 0, 0x00, 0x96, 0, 0 };
	KT_EXPECT_MEMEQ(buf + 40, speeds, 8);

	// Filled again because the 48-byte copy above has overwritten byte 18, the guard for the
	// shorter record.
	memset(buf, 0xaa, sizeof(buf));
	KT_ASSERT_EQ(mode(h, TCGETA, buf), 0);
	static const u8 termio_bytes[18] = { 0x00, 0x05, 0x05, 0, 0xbf, 0x04, 0x3b, 0x0b, 0, 3, 28, 127, 21, 1, 0, 0, 0, 0 };
	KT_EXPECT_MEMEQ(buf, termio_bytes, 18);
	KT_EXPECT_EQ(buf[18], 0xaa);

	// The lock record is expected to be all zero, so the buffer must not be zero beforehand or a
	// request that copied nothing would pass.
	memset(buf, 0xaa, sizeof(buf));
	KT_ASSERT_EQ(mode(h, TIOCGLCKTRMIOS, buf), 0);
	static const u8 zero[40] = {};
	KT_EXPECT_MEMEQ(buf, zero, 40);

	KT_EXPECT_EQ(mode(h, 0x5499, buf), -ENOIOCTLCMD);
	// With the limit lowered, buf itself is out of range for a user copy, in both directions. The
	// old limit has to come back afterwards, since mode() depends on it.
	unsigned long limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	KT_EXPECT_EQ(mode(h, TCGETS, buf), -EFAULT);
	KT_EXPECT_EQ(mode(h, TCSETS, buf), -EFAULT);
	set_addr_limit(limit);
}

KTEST(tty_termios, speeds_come_from_the_codes_or_the_speed_fields)
{
	// The field speeds 1 and 2 are markers: one of them in a result would mean that a field was
	// read where a code decides. In the fifth case the input code is 0xd0000 >> IBSHIFT = 0xd,
	// hence 9600 in and 115200 out.
	static const struct {
		tcflag_t cflag;
		speed_t ispeed, ospeed, want_out, want_in;
	} cases[] = {
		{ B38400, 1, 2, 38400, 38400 },           /* no input code: the output speed */
		{ 0x1002, 1, 2, 115200, 115200 },
		{ 0x100f, 1, 2, 4000000, 4000000 },
		{ BOTHER, 1, 100000, 100000, 100000 },    /* the field, not a table entry */
		{ 0x1002 | 0xd0000, 1, 2, 115200, 9600 },
		{ 0x1002 | (BOTHER << IBSHIFT), 12345, 2, 115200, 12345 },
	};
	for (const auto &c : cases) {
		ktermios t = {};
		t.c_cflag = c.cflag;
		t.c_ispeed = c.ispeed;
		t.c_ospeed = c.ospeed;
		KT_EXPECT_EQ(tty_termios_baud_rate(&t), c.want_out);
		KT_EXPECT_EQ(tty_termios_input_baud_rate(&t), c.want_in);
	}
}

KTEST(tty_termios, encoding_finds_codes_within_two_percent_and_falls_back_to_bother)
{
	// Worked through: 115300 is 100 away from 115200 and within two percent, so it gets code
	// 0x1002. 110000 is 5200 away, more than two percent, so it becomes BOTHER. With equal speeds
	// and no earlier input code, the input bits stay clear.
	static const struct {
		tcflag_t before;
		speed_t in, out;
		tcflag_t want;
		speed_t want_in;
	} cases[] = {
		{ B38400, 115200, 115200, 0x1002, 115200 },
		{ B38400, 115300, 115300, 0x1002, 115300 },
		{ B38400, 100000, 100000, BOTHER, 100000 },
		{ B38400, 9600, 115200, 0x1002 | 0x000d0000, 9600 },
		{ B38400, 9600, 0, 0, 0 },                               /* hang-up speed: no input either */
		{ BOTHER, 115300, 115300, BOTHER | 0x10020000, 115300 }, /* exact output speeds only */
		{ B38400, 110000, 115200, 0x1002 | (BOTHER << IBSHIFT), 110000 },
		/* An input code already set is replaced, not ORed into. */
		{ 0x1002 | 0x000d0000, 115200, 115200, 0x1002 | 0x10020000, 115200 },
	};
	for (const auto &c : cases) {
		ktermios t = {};
		// CS8 and CREAD are bystanders: the encoder may change only the speed bits, which the
		// second mask below checks.
		t.c_cflag = c.before | CS8 | CREAD;
		tty_termios_encode_baud_rate(&t, c.in, c.out);
		KT_EXPECT_EQ(t.c_cflag & (CBAUD | CIBAUD), c.want);
		KT_EXPECT_EQ(t.c_cflag & ~(CBAUD | CIBAUD), (tcflag_t)(CS8 | CREAD));
		// Rounding affects only the code. The fields keep the exact request, so 115300 is stored
		// as 115300 even under the code for 115200.
		KT_EXPECT_EQ(t.c_ospeed, c.out);
		KT_EXPECT_EQ(t.c_ispeed, c.want_in);
	}
}

KTEST(tty_termios, locked_settings_survive_a_set_and_setting_the_lock_needs_sys_admin)
{
	hand_tty h;
	termios lock = {};
	lock.c_lflag = ICANON;
	// A lock byte holds the whole character and is not a bit mask. Merging the old 3 and the
	// requested 7 through mask 1 would give 7, yet 3 is what remains below.
	lock.c_cc[VINTR] = 1;
	KT_ASSERT_EQ(mode(h, TIOCSLCKTRMIOS, &lock), 0);

	termios t;
	KT_ASSERT_EQ(mode(h, TCGETS, &t), 0);
	t.c_lflag &= ~(ICANON | ECHO);
	t.c_cc[VINTR] = 7;
	t.c_cc[VQUIT] = 8;
	// A request that touches locked settings still succeeds: the locked parts keep their old
	// values and the rest, here ECHO and VQUIT, is applied.
	KT_EXPECT_EQ(mode(h, TCSETS, &t), 0);
	KT_EXPECT_TRUE(h.tty->termios.c_lflag & ICANON);
	KT_EXPECT_FALSE(h.tty->termios.c_lflag & ECHO);
	KT_EXPECT_EQ(h.tty->termios.c_cc[VINTR], 3);
	KT_EXPECT_EQ(h.tty->termios.c_cc[VQUIT], 8);
	KT_EXPECT_EQ(seen[0].set_termios, 1);

	// The capability set is shared test state, so it is saved whole and put back before the last
	// check. An all-zero lock would have released ICANON, so finding it still locked shows that
	// the refused call changed nothing.
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	termios none = {};
	KT_EXPECT_EQ(mode(h, TIOCSLCKTRMIOS, &none), -EPERM);
	test_cred().cap_effective = saved;
	KT_EXPECT_EQ(h.tty->termios_locked.c_lflag, (tcflag_t)ICANON);
}

KTEST(tty_termios, the_termio_form_changes_only_the_low_halves_and_eight_characters)
{
	hand_tty h;
	// EXTPROC lies in the upper half of c_lflag, which a 16-bit termio field cannot carry. It has
	// to survive the set, as does VSTART, which is not among the eight characters.
	h.tty->termios.c_lflag |= EXTPROC;
	termio t;
	KT_ASSERT_EQ(mode(h, TCGETA, &t), 0);
	t.c_lflag &= ~ECHO;
	t.c_cc[VERASE] = 8;
	KT_EXPECT_EQ(mode(h, TCSETA, &t), 0);
	KT_EXPECT_EQ(h.tty->termios.c_lflag, (tcflag_t)((0xb3b & ~ECHO) | EXTPROC));
	KT_EXPECT_EQ(h.tty->termios.c_cc[VERASE], 8);
	KT_EXPECT_EQ(h.tty->termios.c_cc[VSTART], 17);
}

KTEST(tty_termios, a_set_with_bother_keeps_the_exact_speed_only_when_the_driver_takes_it)
{
	static const struct {
		const tty_operations *ops;
		speed_t want;
		tcflag_t want_code;
	} cases[] = {
		{ &setting_ops, 100000, BOTHER },
		{ &hand_ops, 38400, B38400 }, /* no set_termios: the old hardware settings stay */
	};
	for (const auto &c : cases) {
		// A new hand_tty for each case: the expected counts are per round, so they rely on the
		// records starting afresh with it.
		hand_tty h(c.ops);
		ktermios t;
		KT_ASSERT_EQ(mode(h, TCGETS2, &t), 0);
		// The old code is cleared first because codes are not independent bits: B38400 (0xf)
		// combined with BOTHER (0x1000) gives 0x100f, the code for 4000000.
		t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
		t.c_ospeed = t.c_ispeed = 100000;
		KT_EXPECT_EQ(mode(h, TCSETSW2, &t), 0);
		KT_EXPECT_EQ(drv.wait_until_sent, 1);
		// Read back with the 48-byte request, as the 40-byte form ends before the speed fields.
		ktermios back;
		KT_ASSERT_EQ(mode(h, TCGETS2, &back), 0);
		KT_EXPECT_EQ(back.c_ospeed, c.want);
		KT_EXPECT_EQ(back.c_ispeed, c.want);
		KT_EXPECT_EQ(back.c_cflag & CBAUD, c.want_code);
	}
}

KTEST(tty_termios, soft_carrier_follows_clocal_unless_the_driver_refuses)
{
	static const struct {
		bool refuse;
		long want;
		int want_get;
	} cases[] = {
		{ false, 0, 1 },
		{ true, -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		hand_tty h(&setting_ops);
		drv.refuse_clocal = c.refuse;
		// got starts at -1 so that a get which stored nothing is not taken for the 0 expected
		// after a refusal. The get itself succeeds in both cases.
		int on = 1, got = -1;
		KT_EXPECT_EQ(mode(h, TIOCSSOFTCAR, &on), c.want);
		KT_EXPECT_EQ(mode(h, TIOCGSOFTCAR, &got), 0);
		KT_EXPECT_EQ(got, c.want_get);
	}
}

KTEST(tty_termios, the_old_sgttyb_and_ltchars_forms)
{
	hand_tty h;
	u8 sg[8];
	KT_ASSERT_EQ(mode(h, TIOCGETP, sg), 0);
	static const u8 std_sg[8] = { 0x00, 0x00, 127, 21, 0x18, 0, 0, 0 };
	KT_EXPECT_MEMEQ(sg, std_sg, 8);

	// All cases run on one tty, so each set must also clear what the previous one turned on: ECHO
	// from the first case has to be gone in the second.
	static const struct {
		int flags;
		tcflag_t iflag, oflag, lflag;
		int read_back;
	} cases[] = {
		{ 0x20 | 0x08, 0, 0, ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN, 0x28 },
		{ 0x02 | 0x10, 0, OPOST | ONLCR, ISIG, 0x12 },
		{ 0, ICRNL | IXON, 0, ISIG | ICANON, 0 },
	};
	for (const auto &c : cases) {
		// Restored every round, because a set that leaves canonical mode changes VMIN to 1. Only
		// the last case keeps ICANON, and there the 5 stays.
		h.tty->termios.c_cc[VMIN] = 5;
		// The leading 1 and 2 are the speed bytes. They have no effect: c_ospeed is still 38400
		// after the set.
		u8 set[8] = { 1, 2, 8, 24, (u8)c.flags, 0, 0, 0 };
		KT_EXPECT_EQ(mode(h, TIOCSETP, set), 0);
		KT_EXPECT_EQ(h.tty->termios.c_iflag, c.iflag);
		KT_EXPECT_EQ(h.tty->termios.c_oflag, c.oflag);
		KT_EXPECT_EQ(h.tty->termios.c_lflag, c.lflag);
		KT_EXPECT_EQ(h.tty->termios.c_cc[VERASE], 8);
		KT_EXPECT_EQ(h.tty->termios.c_cc[VKILL], 24);
		KT_EXPECT_EQ(h.tty->termios.c_ospeed, 38400u);
		KT_ASSERT_EQ(mode(h, TIOCGETP, sg), 0);
		KT_EXPECT_EQ(sg[4], c.read_back);
		KT_EXPECT_EQ(h.tty->termios.c_cc[VMIN], c.lflag & ICANON ? 5 : 1);
	}

	static const u8 lt[6] = { 1, 2, 3, 4, 5, 6 };
	KT_ASSERT_EQ(mode(h, TIOCSLTC, lt), 0);
	u8 back[6];
	KT_ASSERT_EQ(mode(h, TIOCGLTC, back), 0);
	// The second character has no slot of its own: the 2 written is dropped and the first
	// character is read back in its place.
	static const u8 want[6] = { 1, 1, 3, 4, 5, 6 };
	KT_EXPECT_MEMEQ(back, want, 6);
}

KTEST(tty_termios, flow_requests_stop_once_restart_and_send_the_flow_characters)
{
	hand_tty h;
	KT_EXPECT_EQ(helper(h, TCXONC, 0), 0);
	// A repeated stop is accepted but does not reach the driver again, so the count stays at 1.
	KT_EXPECT_EQ(helper(h, TCXONC, 0), 0);
	KT_EXPECT_EQ(drv.stops, 1);
	KT_EXPECT_TRUE(h.tty->stopped && h.tty->flow_stopped);
	stop_tty(h.tty); /* a VSTOP from the other end as well */
	// One restart is enough although the tty was stopped by request and by stop_tty as well.
	KT_EXPECT_EQ(helper(h, TCXONC, 1), 0);
	KT_EXPECT_EQ(drv.starts, 1);
	KT_EXPECT_FALSE(h.tty->stopped);

	KT_EXPECT_EQ(helper(h, TCXONC, 2), 0);
	KT_EXPECT_EQ(helper(h, TCXONC, 3), 0);
	// A flow character of 0 is disabled: the next request returns 0 but sends nothing, so three
	// requests leave two bytes, 19 for stop and 17 for start.
	h.tty->termios.c_cc[VSTOP] = 0;
	KT_EXPECT_EQ(helper(h, TCXONC, 2), 0);
	KT_ASSERT_EQ(drv.written_len, 2);
	KT_EXPECT_EQ(drv.written[0], 19);
	KT_EXPECT_EQ(drv.written[1], 17);
	KT_EXPECT_EQ(helper(h, TCXONC, 4), -EINVAL);

	/* A priority character goes out while output is stopped, which it stays. */
	helper(h, TCXONC, 0);
	KT_EXPECT_EQ(helper(h, TCXONC, 3), 0);
	KT_EXPECT_EQ(drv.written_len, 3);
	KT_EXPECT_TRUE(h.tty->stopped);
}

KTEST(tty_termios, flush_requests_by_selector)
{
	static const struct {
		unsigned long arg;
		long want;
		int ldisc_flushes, driver_flushes, unthrottles;
	} cases[] = {
		{ 0, 0, 1, 0, 1 },
		{ 1, 0, 0, 1, 0 },
		{ 2, 0, 1, 1, 1 },
		{ 3, -EINVAL, 0, 0, 0 },
	};
	for (const auto &c : cases) {
		hand_tty h;
		tty_throttle(h.tty);
		// The second throttle finds the tty already throttled and does not call the driver.
		tty_throttle(h.tty);
		KT_EXPECT_EQ(drv.throttles, 1);
		KT_EXPECT_EQ(helper(h, TCFLSH, c.arg), c.want);
		KT_EXPECT_EQ(seen[0].flushes, c.ldisc_flushes);
		KT_EXPECT_EQ(drv.flushes, c.driver_flushes);
		// Unthrottling goes with the input flush, selectors 0 and 2, as emptying the input makes
		// room again. Flushing output alone leaves the driver throttled.
		KT_EXPECT_EQ(drv.unthrottles, c.unthrottles);
		// The discipline's use count is back at 1 on every path, including the rejected selector,
		// so no reference is left behind.
		KT_EXPECT_EQ(h.tty->ldisc->users, 1);
	}
}

KTEST(tty_termios, the_packet_mode_reader_of_the_link_hears_of_flow_changes)
{
	hand_tty h, link;
	// Packet mode is read from the link, but the notices collect in ctrl_status of the tty whose
	// settings change.
	h.tty->link = link.tty;
	link.tty->packet = 1;
	ktermios t = h.tty->termios;
	t.c_iflag &= ~IXON;
	tty_set_termios(h.tty, &t);
	KT_EXPECT_EQ(h.tty->ctrl_status, TIOCPKT_NOSTOP);
	t.c_iflag |= IXON;
	t.c_lflag |= EXTPROC;
	tty_set_termios(h.tty, &t);
	// The exact match shows that DOSTOP has replaced the NOSTOP from before rather than joining
	// it. The IOCTL bit comes from the change of EXTPROC.
	KT_EXPECT_EQ(h.tty->ctrl_status, TIOCPKT_DOSTOP | TIOCPKT_IOCTL);
	h.tty->ctrl_status = 0;
	t.c_lflag &= ~EXTPROC;
	t.c_cc[VSTOP] = 20; /* no longer the flow character: the same as no flow control */
	// With packet mode off, changes to EXTPROC and VSTOP leave ctrl_status at 0.
	link.tty->packet = 0;
	tty_set_termios(h.tty, &t);
	KT_EXPECT_EQ(h.tty->ctrl_status, 0);
}

KTEST(tty_termios, a_new_window_size_signals_the_foreground_group_once)
{
	ktsig::reset();
	// SIGWINCH is ignored by default and would be discarded on sending. Blocked, it stays pending
	// for take() to find.
	sigaddset(&get_current()->blocked, SIGWINCH);
	hand_tty h;
	// The foreground group is the test's own, so the signal comes back here. The reference taken
	// is dropped by put_pid at the end.
	h.tty->pgrp = get_pid(get_current()->pids[PIDTYPE_PGID].pid);
	KT_ASSERT_NOT_NULL(h.tty->pgrp);
	winsize ws = { 24, 80, 0, 0 };
	KT_EXPECT_EQ(tty_do_resize(h.tty, &ws), 0);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGWINCH);
	KT_EXPECT_EQ(h.tty->winsize.ws_col, 80);
	// The same size again is no change, so no second signal is sent.
	KT_EXPECT_EQ(tty_do_resize(h.tty, &ws), 0);
	KT_EXPECT_EQ(ktsig::take(&info), 0);
	put_pid(h.tty->pgrp);
	ktsig::reset();
}

KTEST(tty_termios, a_set_that_waits_for_output_gives_way_to_a_signal)
{
	static const struct {
		bool signalled;
		long want;
		int driver_waits;
	} cases[] = {
		{ false, 0, 1 },
		{ true, -ERESTARTSYS, 0 },
	};
	for (const auto &c : cases) {
		hand_tty h;
		termios wanted;
		KT_ASSERT_EQ(mode(h, TCGETS, &wanted), 0);
		wanted.c_lflag &= ~ECHO;
		/* Output that never drains: only the signal ends the wait. */
		drv.chars_in_buffer = c.signalled ? 5 : 0;
		if (c.signalled)
			set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
		// The wait comes before the new settings are applied. When a signal ends it, the driver's
		// own wait is not reached and ECHO stays on.
		KT_EXPECT_EQ(mode(h, TCSETSW, &wanted), c.want);
		// Only the flag was set, with no signal behind it, so it is cleared by hand before it can
		// interrupt later waits.
		clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
		KT_EXPECT_EQ(drv.wait_until_sent, c.driver_waits);
		KT_EXPECT_EQ((h.tty->termios.c_lflag & ECHO) == 0, !c.signalled);
	}
}

KTEST(tty_termios, a_line_starts_from_its_saved_or_the_initial_settings)
{
	static const struct {
		bool saved, reset;
		speed_t want;
	} cases[] = {
		{ false, false, 38400 },
		{ true, false, 9600 },
		{ true, true, 38400 },
	};
	for (const auto &c : cases) {
		hand_tty h;
		ktermios saved = tty_std_termios;
		// Only the code changes to 0xd (9600) and the speed fields of saved are left alone, so the
		// 9600 expected below shows that they are worked out from the code.
		saved.c_cflag = (saved.c_cflag & ~CBAUD) | 0xd;
		ktermios *table[1] = { c.saved ? &saved : nullptr };
		h.driver.termios = table;
		if (c.reset)
			h.driver.flags |= TTY_DRIVER_RESET_TERMIOS;
		// Blanked so that whatever is found afterwards was put there by tty_init_termios.
		h.tty->termios = {};
		KT_EXPECT_EQ(tty_init_termios(h.tty), 0);
		KT_EXPECT_EQ(h.tty->termios.c_ospeed, c.want);
		KT_EXPECT_EQ(h.tty->termios.c_ispeed, c.want);
		KT_EXPECT_EQ(h.tty->termios.c_lflag, tty_std_termios.c_lflag);
		// h was declared before saved and table and so is destroyed after them; the driver must
		// not still point at the table by then.
		h.driver.termios = nullptr;
	}
}

KTEST(tty_termios, an_alternate_speed_replaces_38400_with_one_warning)
{
	hand_tty h;
	h.tty->alt_speed = 57600;
	size_t mark = log_mark();
	// Asked twice on purpose: the log text since the mark must hold the warning exactly once.
	KT_EXPECT_EQ(tty_get_baud_rate(h.tty), 57600u);
	KT_EXPECT_EQ(tty_get_baud_rate(h.tty), 57600u);
	KT_EXPECT_STREQ(console_since(mark), "Use of setserial/setrocket to set SPD_* flags is deprecated\n");
	// The alternate speed stands in for 38400 only, so with code 0xd the answer is the plain 9600.
	h.tty->termios.c_cflag = (h.tty->termios.c_cflag & ~CBAUD) | 0xd;
	KT_EXPECT_EQ(tty_get_baud_rate(h.tty), 9600u);
}

KTEST(tty_termios, each_set_request_reads_its_form_and_flushes_or_waits_as_named)
{
	static const struct {
		unsigned cmd;
		int size; /* the form: termio 18, termios 40, termios2 48 */
		bool flush, wait;
	} cases[] = {
		{ TCSETS, 40, false, false },  { TCSETSW, 40, false, true },  { TCSETSF, 40, true, true },
		{ TCSETS2, 48, false, false }, { TCSETSW2, 48, false, true }, { TCSETSF2, 48, true, true },
		{ TCSETA, 18, false, false },  { TCSETAW, 18, false, true },  { TCSETAF, 18, true, true },
	};
	for (const auto &c : cases) {
		hand_tty h(&setting_ops);
		/* BOTHER with new speeds past byte 40: only the 48-byte form carries them. */
		ktermios rec;
		termio old_rec;
		KT_ASSERT_EQ(mode(h, TCGETS2, &rec), 0);
		KT_ASSERT_EQ(mode(h, TCGETA, &old_rec), 0);
		rec.c_cflag = (rec.c_cflag & ~CBAUD) | BOTHER;
		rec.c_ispeed = rec.c_ospeed = 100000;
		old_rec.c_cflag = (old_rec.c_cflag & ~CBAUD) | BOTHER;
		// The 40-byte and 48-byte requests get the same record. Only the request decides whether
		// the speeds at its end are read.
		const void *arg = c.size == 18 ? static_cast<const void *>(&old_rec) : &rec;
		KT_EXPECT_EQ(mode(h, c.cmd, arg), 0);
		KT_EXPECT_EQ(h.tty->termios.c_cflag & CBAUD, (tcflag_t)BOTHER);
		// The shorter forms deliver the BOTHER code but no speed, so the earlier 38400 stays in
		// the field.
		KT_EXPECT_EQ(h.tty->termios.c_ospeed, c.size == 48 ? 100000u : 38400u);
		KT_EXPECT_EQ(seen[0].flushes, c.flush ? 1 : 0);
		KT_EXPECT_EQ(drv.wait_until_sent, c.wait ? 1 : 0);
		KT_EXPECT_EQ(seen[0].set_termios, 1);
	}
}

KTEST(tty_termios, a_port_driver_can_link_the_speed_helpers)
{
	static const offered_symbol calls[] = {
		OFFERED(tty_termios_baud_rate), OFFERED(tty_termios_input_baud_rate),
		OFFERED(tty_termios_encode_baud_rate), OFFERED(tty_termios_copy_hw), OFFERED(tty_termios_hw_change),
	};
	// The helper returns the names that are not exported, so a failure shows which ones are
	// missing.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
