/*
 * A discipline switch that cannot get the old discipline idle gives up
 * after five seconds of the virtual clock. Hosted only: that many ticks
 * take too long under the emulator.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/tty.h>
#include "sim/sim.h"
#include "tests/drivers/tty/hand_tty.h"
#include "tests/kernel/sleep_fixture.h"

using namespace handt;

namespace {

tty_ldisc_ops rec3 = recording_ldisc("rec3");

hand_tty *busy;
completion release_reader;
tty_ldisc *held;
long hold_reference(void *)
{
	held = tty_ldisc_ref_wait(busy->tty);
	wait_for_completion(&release_reader);
	tty_ldisc_deref(held);
	return 0;
}
long switch_to_3(void *) { return tty_set_ldisc(busy->tty, 3); }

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
	for (int i = 0; i < 20 && !sw->done; i++)
		sleept::next_timer();
	KT_ASSERT_TRUE(sw->done);
	KT_EXPECT_EQ(sw->result, -EBUSY);
	u64 waited = get_jiffies_64() - start;
	KT_EXPECT_GE(waited, 5000u);
	KT_EXPECT_LE(waited, 5050u); /* the timer wheel's slack */
	KT_EXPECT_EQ(h.tty->ldisc, held);
	KT_EXPECT_EQ(h.tty->termios.c_line, 0);
	KT_EXPECT_EQ(rec3.refcount, 0);
	KT_EXPECT_TRUE(test_bit(TTY_LDISC, &h.tty->flags));
	KT_EXPECT_FALSE(test_bit(TTY_LDISC_CHANGING, &h.tty->flags));
	complete(&release_reader);
	sleept::settle();
	KT_EXPECT_TRUE(reader->done);
	KT_EXPECT_EQ(h.tty->ldisc->users, 1);
}
