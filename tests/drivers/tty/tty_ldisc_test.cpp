/*
 * Line disciplines on a hand-built tty: the registry and its errors, the
 * /proc/tty/ldiscs listing, module requests for missing numbers,
 * switching with the restore of the old discipline, and re-creation
 * after a hang-up.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/tty.h>
#include "tests/drivers/tty/hand_tty.h"
#include "tests/fs/exec_recorder.h"
#include "tests/fs/seq_text.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/console_text.h"
#include "tests/kernel/sleep_fixture.h"

using namespace handt;

namespace {

// These objects live as long as the test program, so num and refcount carry over from test to
// test. Registration writes both fields, which is what gives each test a known start. The digit in
// a name is also the number it is registered under and the index of its record in seen[].
tty_ldisc_ops rec3 = recording_ldisc("rec3");
tty_ldisc_ops rec4 = recording_ldisc("rec4");
tty_ldisc_ops rec5 = recording_ldisc("rec5");
tty_ldisc_ops qtest = recording_ldisc("qtest");
tty_ldisc_ops nameless = recording_ldisc(nullptr);

// The tests that call this do not unregister the numbers afterwards, so registering a number that
// is already taken has to succeed and replace the entry.
void register_recorders()
{
	KT_EXPECT_EQ(tty_register_ldisc(3, &rec3), 0);
	KT_EXPECT_EQ(tty_register_ldisc(4, &rec4), 0);
	KT_EXPECT_EQ(tty_register_ldisc(5, &rec5), 0);
}

} // namespace

KTEST(tty_ldisc, the_registry_refuses_bad_numbers_and_busy_disciplines)
{
	// The listing test registers 29, so 30 and -1 lie just outside the valid range at either end.
	KT_EXPECT_EQ(tty_register_ldisc(30, &rec4), -EINVAL);
	KT_EXPECT_EQ(tty_register_ldisc(-1, &rec4), -EINVAL);
	KT_EXPECT_EQ(tty_unregister_ldisc(30), -EINVAL);
	// A stale count shows that registration overwrites the field. If 7 survived, the switch below
	// would leave 8 instead of 1, and the last unregister would fail with -EBUSY.
	rec4.refcount = 7;
	KT_ASSERT_EQ(tty_register_ldisc(4, &rec4), 0);
	KT_EXPECT_EQ(rec4.num, 4);
	KT_EXPECT_EQ(rec4.refcount, 0);
	{
		// The inner scope ends the tty before the final checks, because its instance holds the
		// reference that makes unregistering fail. The records in seen[] are read afterwards, so
		// they must outlive the tty.
		hand_tty h;
		KT_ASSERT_EQ(tty_set_ldisc(h.tty, 4), 0);
		KT_EXPECT_EQ(rec4.refcount, 1);
		KT_EXPECT_EQ(tty_unregister_ldisc(4), -EBUSY);
	}
	/* The final release dropped the instance. */
	KT_EXPECT_EQ(rec4.refcount, 0);
	KT_EXPECT_EQ(seen[4].closes, 1);
	KT_EXPECT_EQ(tty_unregister_ldisc(4), 0);
}

KTEST(tty_ldisc, the_proc_listing_names_each_registered_number)
{
	// The listing is compared as a whole, so numbers left registered by other tests have to go
	// first. Results are ignored since many of the numbers were not registered at all.
	for (int i = 1; i < NR_LDISCS; i++)
		tty_unregister_ldisc(i);
	tty_register_ldisc(0, &rec0);
	tty_register_ldisc(5, &qtest);
	tty_register_ldisc(29, &nameless);
	char buf[256];
	KT_EXPECT_STREQ(seq_text(tty_ldiscs_seq_ops, buf), "rec0        0\nqtest       5\n???        29\n");
	/* Each entry was taken and given back. */
	KT_EXPECT_EQ(qtest.refcount, 0);
	tty_unregister_ldisc(5);
	tty_unregister_ldisc(29);
	// Number 0 was taken over by rec0 for the listing, so it is put back for the tests that
	// follow.
	restore_n_tty();
}

KTEST_AT(KT_STAGE_MOUNTS, tty_ldisc_request, a_missing_number_is_requested_as_a_module_once)
{
	exec_recorder_install();
	// Letting pending work finish before exec_calls is read keeps an earlier request from being
	// counted here.
	sleept::settle();
	hand_tty h;
	int calls = exec_calls;
	// 30 is out of range and is refused before a module is asked for. 17 is in range but
	// unregistered, so it causes one request, and it still fails because the recorded command
	// registers nothing.
	KT_EXPECT_EQ(tty_set_ldisc(h.tty, 30), -EINVAL);
	KT_EXPECT_EQ(exec_calls, calls);
	KT_EXPECT_EQ(tty_set_ldisc(h.tty, 17), -EINVAL);
	KT_EXPECT_EQ(exec_calls, calls + 1);
	KT_EXPECT_STREQ(exec_last.path, "/sbin/modprobe");
	KT_EXPECT_STREQ(exec_last.argv[3], "tty-ldisc-17");
	KT_EXPECT_EQ(h.tty->termios.c_line, 0);
}

KTEST(tty_ldisc, setting_the_current_number_returns_at_once)
{
	hand_tty h;
	drv.chars_in_buffer = 3; /* output never drains: waiting for it would not end */
	KT_EXPECT_EQ(tty_set_ldisc(h.tty, 0), 0);
	KT_EXPECT_EQ(drv.wait_until_sent, 0);
	KT_EXPECT_EQ(seen[0].closes, 0);
}

KTEST(tty_ldisc, a_switch_closes_the_old_opens_the_new_and_tells_the_driver)
{
	register_recorders();
	hand_tty h;
	// The old pointer is only compared, not followed, because the switch may already have freed
	// that instance.
	tty_ldisc *old = h.tty->ldisc;
	KT_ASSERT_EQ(tty_set_ldisc(h.tty, 3), 0);
	KT_EXPECT_NE(h.tty->ldisc, old);
	KT_EXPECT_EQ(h.tty->ldisc->ops, &rec3);
	KT_EXPECT_EQ(h.tty->termios.c_line, 3);
	KT_EXPECT_EQ(seen[0].closes, 1);
	KT_EXPECT_EQ(seen[3].opens, 1);
	KT_EXPECT_EQ(drv.set_ldisc, 1);
	KT_EXPECT_EQ(drv.wait_until_sent, 1);
	// The reference moves with the switch: the closed discipline drops to 0 and can be
	// unregistered, while the new one is held once by the tty.
	KT_EXPECT_EQ(rec0.refcount, 0);
	KT_EXPECT_EQ(rec3.refcount, 1);
	KT_EXPECT_TRUE(test_bit(TTY_LDISC, &h.tty->flags));
	KT_EXPECT_FALSE(test_bit(TTY_LDISC_CHANGING, &h.tty->flags));
	KT_EXPECT_EQ(h.tty->ldisc->users, 1);
}

KTEST(tty_ldisc, a_discipline_that_fails_to_open_leaves_the_old_one_or_n_tty)
{
	static const struct {
		bool old_fails;
		// The driver is told once by the first switch to 3. Reopening 3 after the failure adds no
		// call, but falling back to number 0 does, which gives 2.
		int want_line, want_set_ldisc;
	} cases[] = {
		{ false, 3, 1 },
		{ true, 0, 2 },
	};
	register_recorders();
	for (const auto &c : cases) {
		hand_tty h;
		KT_ASSERT_EQ(tty_set_ldisc(h.tty, 3), 0);
		// The failures are armed only after the switch to 3, which itself needs a working open.
		// The caller gets the -ENXIO of the requested discipline even when reopening the old one
		// fails with -EIO.
		seen[5].open_result = -ENXIO;
		if (c.old_fails)
			seen[3].open_result = -EIO;
		KT_EXPECT_EQ(tty_set_ldisc(h.tty, 5), -ENXIO);
		KT_EXPECT_EQ(h.tty->termios.c_line, c.want_line);
		KT_EXPECT_EQ(h.tty->ldisc->ops->num, c.want_line);
		KT_EXPECT_EQ(drv.set_ldisc, c.want_set_ldisc);
		KT_EXPECT_EQ(rec5.refcount, 0);
		KT_EXPECT_EQ(rec3.refcount, c.old_fails ? 0 : 1);
		KT_EXPECT_TRUE(test_bit(TTY_LDISC_OPEN, &h.tty->flags));
		KT_EXPECT_TRUE(test_bit(TTY_LDISC, &h.tty->flags));
	}
}

KTEST(tty_ldisc, a_hang_up_re_creates_the_discipline_or_resets_to_n_tty)
{
	static const struct {
		bool reset, reopen_fails;
		int want_line;
		speed_t want_speed;
	} cases[] = {
		{ false, false, 3, 38400 },
		{ true, false, 0, 9600 },
		/* The failed instance is dropped without a second close. */
		{ false, true, 0, 38400 },
	};
	register_recorders();
	for (const auto &c : cases) {
		hand_tty h;
		// The driver's initial speed is made to differ from the 38400 the tty runs at, so the
		// speed check can tell whether the settings were reset.
		h.driver.init_termios.c_cflag = (h.driver.init_termios.c_cflag & ~CBAUD) | 0xd; /* 9600 */
		if (c.reset)
			h.driver.flags |= TTY_DRIVER_RESET_TERMIOS;
		KT_ASSERT_EQ(tty_set_ldisc(h.tty, 3), 0);
		set_bit(TTY_DO_WRITE_WAKEUP, &h.tty->flags);
		if (c.reopen_fails)
			seen[3].open_result = -EIO;
		size_t mark = log_mark();
		tty_lock(h.tty);
		tty_ldisc_hangup(h.tty);
		tty_unlock(h.tty);
		// A count of exactly 1 in every round relies on the records starting from zero with each
		// hand_tty.
		KT_EXPECT_EQ(seen[3].hangups, 1);
		KT_EXPECT_EQ(seen[3].flushes, 1);
		KT_EXPECT_EQ(drv.flushes, 1);
		KT_EXPECT_EQ(h.tty->ldisc->ops->num, c.want_line);
		KT_EXPECT_EQ(h.tty->termios.c_line, c.want_line);
		KT_EXPECT_EQ(h.tty->termios.c_ospeed, c.want_speed);
		KT_EXPECT_EQ(seen[c.want_line].opens, 2);
		KT_EXPECT_EQ(seen[3].closes, 1);
		KT_EXPECT_TRUE(test_bit(TTY_LDISC, &h.tty->flags));
		KT_EXPECT_TRUE(test_bit(TTY_LDISC_OPEN, &h.tty->flags));
		KT_EXPECT_EQ(rec3.refcount, (c.want_line == 3 ? 1 : 0));
		KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
	}
}

namespace {

hand_tty *switching;
long switch_to_4(void *) { return tty_set_ldisc(switching->tty, 4); }

} // namespace

KTEST(tty_ldisc, a_switch_waits_for_one_in_progress_and_gives_way_to_a_hang_up)
{
	register_recorders();
	hand_tty h;
	switching = &h;
	// Setting the bit by hand plays the part of another switch in progress, so the spawned one
	// must sleep until tty_ldisc_enable clears it and wakes the waiters.
	set_bit(TTY_LDISC_CHANGING, &h.tty->flags);
	sleept::thread *t = sleept::spawn(switch_to_4);
	KT_EXPECT_FALSE(t->done);
	tty_ldisc_enable(h.tty); /* the other change ends */
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0);
	KT_EXPECT_EQ(h.tty->termios.c_line, 4);

	/* During a hang-up the switch backs off and leaves the re-creation to it. */
	set_bit(TTY_HUPPING, &h.tty->flags);
	KT_EXPECT_EQ(tty_set_ldisc(h.tty, 3), -EIO);
	KT_EXPECT_EQ(h.tty->termios.c_line, 4);
	KT_EXPECT_EQ(rec3.refcount, 0);
	KT_EXPECT_EQ(seen[3].opens, 0);
	KT_EXPECT_FALSE(test_bit(TTY_LDISC_CHANGING, &h.tty->flags));
	// Backing off clears the changing bit but leaves the discipline disabled, so no reference can
	// be taken. No hang-up really runs here, so the test enables the discipline itself.
	KT_EXPECT_NULL(tty_ldisc_ref(h.tty));
	clear_bit(TTY_HUPPING, &h.tty->flags);
	tty_ldisc_enable(h.tty);
}

/* A discipline module registers itself; drivers take references to call into the tty's discipline. */
KTEST(tty_ldisc, the_registry_and_reference_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(tty_register_ldisc), OFFERED(tty_unregister_ldisc), OFFERED(tty_ldisc_ref),
		OFFERED(tty_ldisc_ref_wait), OFFERED(tty_ldisc_deref), OFFERED(tty_ldisc_flush),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
