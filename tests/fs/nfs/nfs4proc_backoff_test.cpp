/*
 * The synchronous back-off on the virtual clock: a procedure the server
 * keeps answering DELAY (or GRACE, or FILE_OPEN) sleeps 0.1, 0.2, 0.4 s
 * ... up to 15 s between its attempts; FILE_OPEN gives up once the
 * back-off has passed a second; SIGKILL ends the wait. Hosted only: it
 * lets about a minute of virtual time pass.
 */
#include "sim/sim.h"
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include "tests/ktest/signals.h"
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/timer.h>

namespace {

/* The retry loop of a synchronous procedure whose attempts all get status; the jiffies of each attempt. */
int retry_loop(nfs_server *server, int status, unsigned long *when, unsigned max, unsigned *attempts)
{
	nfs4_error_retry e = {};
	unsigned n = 0;
	int err;
	do {
		if (n < max)
			when[n] = jiffies;
		n++;
		err = nfs4_handle_exception(server, status, &e);
	} while (e.retry && n < max);
	*attempts = n;
	return err;
}

/* What the timer wheel may add to a sleep of d jiffies (its slack, under 1%). */
unsigned long slack(unsigned long d) { return d / 128 + 1; }

task_struct *victim;

void kill_victim(unsigned long)
{
	victim->pending.signal.sig[0] |= 1ul << (SIGKILL - 1);
	signal_wake_up(victim, true);
}

} // namespace

KTEST(nfs4_backoff, delay_and_grace_back_off_from_a_tenth_of_a_second_to_15_s)
{
	local_irq_enable();
	const int statuses[] = { -NFS4ERR_DELAY, -NFS4ERR_GRACE };
	for (int status : statuses) {
		nfs4pt::client c(0);
		unsigned long when[11];
		unsigned n;
		retry_loop(&c.server, status, when, 11, &n);
		KT_ASSERT_EQ(n, 11u);
		const unsigned long gaps[] = { 100, 200, 400, 800, 1600, 3200, 6400, 12800, 15000, 15000 };
		for (unsigned i = 0; i < 10; i++) {
			KT_EXPECT_GE(when[i + 1] - when[i], gaps[i]);
			KT_EXPECT_LE(when[i + 1] - when[i], gaps[i] + slack(gaps[i]));
		}
	}
	local_irq_disable();
}

KTEST(nfs4_backoff, file_open_gives_up_once_the_back_off_passes_a_second)
{
	local_irq_enable();
	nfs4pt::client c(0);
	unsigned long when[8];
	unsigned n;
	KT_EXPECT_EQ(retry_loop(&c.server, -NFS4ERR_FILE_OPEN, when, 8, &n), -EBUSY);
	/* slept 0.1, 0.2, 0.4 and 0.8 s, then refused at once */
	KT_EXPECT_EQ(n, 5u);
	KT_EXPECT_GE(when[4] - when[0], 1500ul);
	KT_EXPECT_LE(when[4] - when[0], 1500ul + slack(800) * 4);
	local_irq_disable();
}

KTEST(nfs4_backoff, a_kill_during_the_back_off_ends_the_procedure)
{
	ktsig::reset();
	local_irq_enable();
	nfs4pt::client c(0);
	victim = current;
	timer_list t;
	setup_timer(&t, kill_victim, 0);
	unsigned long start = jiffies;
	mod_timer(&t, start + 2000); /* in the fifth sleep (1.6 s from 1.5 s) */
	unsigned long when[12];
	unsigned n;
	KT_EXPECT_EQ(retry_loop(&c.server, -NFS4ERR_DELAY, when, 12, &n), -ERESTARTSYS);
	KT_EXPECT_EQ(n, 5u);
	KT_EXPECT_GE(jiffies - start, 2000ul);
	KT_EXPECT_LE(jiffies - start, 2000ul + slack(2000));
	del_timer_sync(&t);
	local_irq_disable();
	ktsig::reset();
}
