/*
 * The grace period on the virtual clock: its length from the settings,
 * and that it ends then and not before. Tens of seconds of virtual time,
 * so hosted only.
 */
#include "tests/fs/lockd/lockd_svc_fixture.h"
#include "sim/sim.h"
#include <qarno/jiffies.h>

using namespace lockdsvct;

namespace {

/* Sleeps until start + ms, in steps short of the deadlock watch. */
void sleep_until(unsigned long start, unsigned long ms)
{
	while (time_before(jiffies, start + ms)) {
		unsigned long left = start + ms - jiffies;
		msleep(left > 10000 ? 10000 : left);
	}
}

} // namespace

/*
 * The smallest multiple of the timeout that is at least the setting; 0
 * means five timeouts. Timers may round up by a few tenths of a percent.
 */
KTEST(lockd_grace, length_from_the_settings)
{
	static const struct {
		unsigned long grace, timeout, ms;
	} cases[] = {
		{ 45, 10, 50000 }, { 0, 10, 50000 }, { 50, 10, 50000 }, { 51, 10, 60000 },
		{ 0, 3, 15000 },   { 7, 3, 9000 },   { 240, 20, 240000 }, { 1, 20, 20000 },
	};
	settings_kept keep;
	rpcbind rb;
	KT_ASSERT_TRUE(rb.up());
	lockd_net *ln = lockd_net_of(&init_net);
	for (const auto &k : cases) {
		nlm_grace_period = k.grace;
		nlm_timeout = k.timeout;
		unsigned long before = jiffies;
		KT_ASSERT_EQ(lockd_up(&init_net), 0);
		unsigned long after = jiffies;
		unsigned long expires = ln->grace_period_end.timer.expires;
		unsigned long latest = after + k.ms + k.ms / 200;
		if (time_before(expires, before + k.ms) || time_after(expires, latest))
			printk("grace %lu timeout %lu: ends %ld ms from the start\n", k.grace, k.timeout,
			       (long)(expires - before));
		KT_EXPECT_FALSE(time_before(expires, before + k.ms));
		KT_EXPECT_FALSE(time_after(expires, latest));
		KT_EXPECT_TRUE(locks_in_grace(&init_net));
		lockd_down(&init_net);
	}
}

/* 45 s with the 10 s timeout: still in grace at 49.9 s, over at 50.3 s; the next first user opens another. */
KTEST(lockd_grace, ends_on_time)
{
	settings_kept keep;
	nlm_grace_period = 45;
	nlm_timeout = 10;
	rpcbind rb;
	KT_ASSERT_TRUE(rb.up());
	KT_ASSERT_EQ(lockd_up(&init_net), 0);
	unsigned long start = jiffies;
	sleep_until(start, 49900);
	KT_EXPECT_TRUE(locks_in_grace(&init_net));
	sleep_until(start, 50300);
	KT_EXPECT_FALSE(locks_in_grace(&init_net));
	/* a second user of a namespace already up opens none */
	KT_ASSERT_EQ(lockd_up(&init_net), 0);
	KT_EXPECT_FALSE(locks_in_grace(&init_net));
	lockd_down(&init_net);
	lockd_down(&init_net);
	KT_ASSERT_EQ(lockd_up(&init_net), 0);
	KT_EXPECT_TRUE(locks_in_grace(&init_net));
	lockd_down(&init_net);
}
