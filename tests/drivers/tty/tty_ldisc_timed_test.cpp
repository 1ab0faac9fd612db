/*
 * Waiting for a discipline held by a reader, on the virtual clock: a
 * switch gives up after five seconds, a hang-up complains after three and
 * keeps waiting. Hosted only: that many ticks take too long under the
 * emulator.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/tty.h>
#include "sim/sim.h"
#include "tests/drivers/tty/hand_tty.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/console_text.h"

using namespace handt;

namespace {

tty_ldisc_ops rec3 = recording_ldisc("rec3");

// The thread functions find their tty and completion through these globals. A test has to set busy
// and initialise release_reader before it spawns a thread.
hand_tty *busy;
completion release_reader;
tty_ldisc *held;
// Sleeping with the reference held keeps the user count at 2, the tty's own plus this one, and
// that is what the switch and the hang-up wait on.
long hold_reference(void *)
{
	held = tty_ldisc_ref_wait(busy->tty);
	wait_for_completion(&release_reader);
	tty_ldisc_deref(held);
	return 0;
}
long switch_to_3(void *) { return tty_set_ldisc(busy->tty, 3); }
long hang_up(void *)
{
	tty_lock(busy->tty);
	tty_ldisc_hangup(busy->tty);
	tty_unlock(busy->tty);
	return 0;
}

} // namespace

KTEST(tty_ldisc_timed, a_switch_gives_up_after_five_seconds_while_a_reader_holds_the_old_one)
{
	KT_ASSERT_EQ(tty_register_ldisc(3, &rec3), 0);
	hand_tty h;
	busy = &h;
	init_completion(&release_reader);
	sleept::thread *reader = sleept::spawn(hold_reference);
	KT_ASSERT_EQ(h.tty->ldisc->users, 2);
	u64 start = get_jiffies_64();
	sleept::thread *sw = sleept::spawn(switch_to_3);
	// The virtual clock is moved on one timer at a time. The limit of 20 makes a switch that never
	// gives up fail the test instead of hanging it.
	for (int i = 0; i < 20 && !sw->done; i++)
		sleept::next_timer();
	KT_ASSERT_TRUE(sw->done);
	KT_EXPECT_EQ(sw->result, -EBUSY);
	u64 waited = get_jiffies_64() - start;
	// The clock runs at 1000 ticks a second, so five seconds are 5000 ticks.
	KT_EXPECT_GE(waited, 5000u);
	KT_EXPECT_LE(waited, 5050u); /* the timer wheel's slack */
	// Giving up must leave the very instance the reader holds in place and enabled again, not a
	// new one with the same number.
	KT_EXPECT_EQ(h.tty->ldisc, held);
	KT_EXPECT_EQ(h.tty->termios.c_line, 0);
	KT_EXPECT_EQ(rec3.refcount, 0);
	KT_EXPECT_TRUE(test_bit(TTY_LDISC, &h.tty->flags));
	KT_EXPECT_FALSE(test_bit(TTY_LDISC_CHANGING, &h.tty->flags));
	// The reader has to drop its reference before h goes out of scope, since it still points into
	// that tty.
	complete(&release_reader);
	sleept::settle();
	KT_EXPECT_TRUE(reader->done);
	KT_EXPECT_EQ(h.tty->ldisc->users, 1);
}

KTEST(tty_ldisc_timed, a_hang_up_complains_after_three_seconds_and_keeps_waiting_for_the_reader)
{
	hand_tty h;
	busy = &h;
	init_completion(&release_reader);
	sleept::thread *reader = sleept::spawn(hold_reference);
	size_t mark = log_mark();
	u64 start = get_jiffies_64();
	sleept::thread *hanger = sleept::spawn(hang_up);
	const char *msg = "tty_ldisc_hangup: waiting (sleeper) for hand0 took too long, but we keep waiting...\n";
	for (int i = 0; i < 20 && !logged_since(mark, msg); i++)
		sleept::next_timer();
	KT_EXPECT_TRUE(logged_since(mark, msg));
	KT_EXPECT_GE(get_jiffies_64() - start, 3000u);
	KT_EXPECT_FALSE(hanger->done);
	KT_EXPECT_FALSE(test_bit(TTY_LDISC, &h.tty->flags));
	// The discipline's hangup call comes before the wait for readers, so it is already counted
	// while the hang-up is stuck.
	KT_EXPECT_EQ(seen[0].hangups, 1);
	complete(&release_reader);
	sleept::settle();
	KT_EXPECT_TRUE(reader->done);
	KT_ASSERT_TRUE(hanger->done);
	// The first open was made when the tty was built and the second by the re-creation, which
	// could only happen once the reader let go.
	KT_EXPECT_EQ(seen[0].opens, 2);
	KT_EXPECT_EQ(seen[0].closes, 1);
	KT_EXPECT_TRUE(test_bit(TTY_LDISC, &h.tty->flags));
	KT_EXPECT_EQ(h.tty->ldisc->users, 1);
}
