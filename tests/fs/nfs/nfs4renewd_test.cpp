/*
 * Lease renewal on the virtual clock: when the work runs, when it sends a
 * renewal and with which flags, and what it does with no one to renew as.
 * Minutes of virtual time, slept in steps short of the deadlock watch.
 */
#include "tests/fs/nfs/nfs4_script.h"
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>

using namespace nfs4t;

namespace {

/* The delay the renewal work is armed with; timers add up to a few tenths of a percent of slack. */
bool armed_in(const nfs_client *clp, unsigned long ms)
{
	unsigned long d = clp->cl_renewd.timer.expires - jiffies;
	return d >= ms && d <= ms + ms / 200;
}

/* The lease renewed now and the work armed from there; the start of the test's clock. */
unsigned long renewed_now(client &c)
{
	unsigned long start = jiffies;
	c.clp()->cl_last_renewal = start;
	nfs4_schedule_state_renewal(c.clp());
	return start;
}

/* Sleeps until start + ms, in steps; traffic, when given, renews the lease every step. */
void run_until(unsigned long start, unsigned ms, nfs_client *traffic = nullptr)
{
	irqs_on on;
	while (time_before(jiffies, start + ms)) {
		unsigned long left = start + ms - jiffies;
		msleep(left > 10000 ? 10000 : left);
		if (traffic)
			traffic->cl_last_renewal = jiffies;
	}
}

} // namespace

KTEST(nfs4_renewd, an_idle_lease_of_90_s_is_renewed_every_60_s)
{
	script_on();
	client c(0);
	unsigned long start = renewed_now(c);
	run_until(start, 200 * 1000);
	KT_ASSERT_EQ(scr.calls[ASYNC_RENEW], 3u);
	/* each 60 s after the one before (the timers' slack allows a few tenths of a second more) */
	unsigned long prev = start;
	for (unsigned k = 0; k < 3; k++) {
		KT_EXPECT_EQ(scr.renew_flags[k], NFS4_RENEW_TIMEOUT);
		KT_EXPECT_GE(scr.renew_at[k] - prev, 60000ul);
		KT_EXPECT_LE(scr.renew_at[k] - prev, 60300ul);
		prev = scr.renew_at[k];
	}
	script_off();
}

KTEST(nfs4_renewd, steady_traffic_sends_no_renewal)
{
	script_on();
	client c(0);
	unsigned long start = renewed_now(c);
	run_until(start, 200 * 1000, c.clp());
	KT_EXPECT_EQ(scr.calls[ASYNC_RENEW], 0u);
	/* the work still runs, each time 60 s after the last renewal it saw */
	KT_EXPECT_TRUE(delayed_work_pending(&c.clp()->cl_renewd));
	KT_EXPECT_GT(c.clp()->cl_renewd.timer.expires - start, 200000ul);
	KT_EXPECT_LE(c.clp()->cl_renewd.timer.expires - start, 260000ul);
	script_off();
}

KTEST(nfs4_renewd, delegations_are_renewed_even_on_a_young_lease)
{
	script_on();
	client c(0);
	unsigned long start = renewed_now(c);
	/* traffic at 50 s: at the run at 60 s the lease is young */
	run_until(start, 50 * 1000);
	c.clp()->cl_last_renewal = jiffies;
	scr.delegations_present = 1;
	run_until(start, 61 * 1000);
	KT_ASSERT_EQ(scr.calls[ASYNC_RENEW], 1u);
	KT_EXPECT_EQ(scr.renew_flags[0], NFS4_RENEW_DELEGATION_CB);
	script_off();
}

KTEST(nfs4_renewd, short_leases_run_the_work_no_sooner_than_5_s)
{
	script_on();
	client c(0);
	c.clp()->cl_lease_time = 6 * HZ;
	c.clp()->cl_last_renewal = jiffies;
	nfs4_schedule_state_renewal(c.clp());
	KT_EXPECT_TRUE(armed_in(c.clp(), 5000)); /* not at 4 s */
	/* a lease renewed long ago: still 5 s from now, not at once */
	c.clp()->cl_lease_time = 90 * HZ;
	c.clp()->cl_last_renewal = jiffies - 80 * HZ;
	nfs4_schedule_state_renewal(c.clp());
	KT_EXPECT_TRUE(armed_in(c.clp(), 5000));
	c.clp()->cl_last_renewal = jiffies;
	nfs4_schedule_state_renewal(c.clp());
	KT_EXPECT_TRUE(armed_in(c.clp(), 60000));
	script_off();
}

KTEST(nfs4_renewd, with_no_one_to_renew_as_the_lease_is_let_expire)
{
	script_on();
	client c(0);
	/* no machine credential and no owner with an open state */
	rpc_cred *machine = c.clp()->cl_machine_cred;
	c.clp()->cl_machine_cred = nullptr;
	c.clp()->cl_lease_time = 3 * HZ;
	unsigned long start = renewed_now(c);
	run_until(start, 30 * 1000);
	KT_EXPECT_EQ(scr.calls[ASYNC_RENEW], 0u);
	KT_EXPECT_TRUE(test_bit(NFS4CLNT_LEASE_EXPIRED, &c.clp()->cl_state));
	/* and nothing runs again until recovery arms it */
	KT_EXPECT_FALSE(delayed_work_pending(&c.clp()->cl_renewd));
	c.clp()->cl_state = 0;
	c.clp()->cl_machine_cred = machine;
	script_off();
}
