/*
 * A port's last close on the virtual clock: the drain delay by line
 * speed, and the close delay that holds back blocked openers. Hosted
 * only: that many ticks take too long under the emulator.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/tty.h>
#include "sim/sim.h"
#include "tests/drivers/tty/hand_tty.h"
#include "tests/kernel/sleep_fixture.h"

using namespace handt;
using sleept::settle;
using sleept::spawn;

namespace {

long end_close(void *)
{
	tty_port_close_end(&cur->port, cur->tty);
	return 0;
}

/* Runs the threads on the virtual clock until t is done; the ticks it took. */
u64 run_until_done(sleept::thread *t, u64 start)
{
	for (int i = 0; i < 50 && !t->done; i++)
		sleept::next_timer();
	return get_jiffies_64() - start;
}

} // namespace

KTEST(tty_port_timed, the_drain_delay_follows_the_line_speed)
{
	static const struct {
		tcflag_t code;
		int drain;
		u64 want;
	} cases[] = {
		{ 0xd, 16, 100 },    /* 9600: 16 ticks, raised to 100 */
		{ 0xd, 1000, 1041 }, /* 9600 */
		{ 0x9, 16, 2000 },   /* 1200 and below */
	};
	for (const auto &c : cases) {
		hand_tty h;
		cur = &h;
		h.tty->termios.c_cflag = (h.tty->termios.c_cflag & ~CBAUD) | c.code;
		h.port.drain_delay = c.drain;
		h.port.count = 1;
		u64 start = get_jiffies_64();
		sleept::thread *t = spawn(close_port);
		u64 took = run_until_done(t, start);
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_GE(took, c.want);
		KT_EXPECT_LE(took, c.want + c.want / 50 + 2);
	}
}

KTEST(tty_port_timed, the_close_delay_holds_back_blocked_openers)
{
	nonblocking_file.f_flags = O_NONBLOCK;
	hand_tty h;
	cur = &h;
	tty_lock(h.tty);
	KT_ASSERT_EQ(tty_port_open(&h.port, h.tty, &nonblocking_file), 0);
	tty_unlock(h.tty);
	sleept::thread *opener = spawn(open_port, &blocking_file);
	KT_ASSERT_FALSE(opener->done);
	u64 start = get_jiffies_64();
	sleept::thread *closer = spawn(end_close);
	u64 took = run_until_done(closer, start);
	KT_EXPECT_GE(took, 500u);
	KT_EXPECT_LE(took, 512u);
	KT_EXPECT_FALSE(opener->done); /* woken, but still no carrier */
	tty_port_hangup(&h.port);
	settle();
	KT_EXPECT_EQ(opener->result, -ERESTARTSYS);
}
