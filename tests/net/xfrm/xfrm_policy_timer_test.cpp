/*
 * A policy's lifetime timer over 101 s of the virtual clock (hosted only):
 * soft notices every thirty seconds from the soft expiry, then the hard
 * one, which removes the policy and gives back the tables' and the
 * timer's references.
 */
#include <net/net_namespace.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>

#include "sim/timers.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/net/test_nic.h"

namespace {

int no_acquire(xfrm_state *, xfrm_policy_template *, xfrm_policy *) { return -EINVAL; }

/* A key manager of the test's: it hears policy expiries. */
struct notice {
	int dir, hard;
	unsigned long at; /* seconds after the start */
};
notice notices[16];
int nnotices;
unsigned long t_start;

int note_policy(xfrm_policy *, int dir, const xfrm_km_event *c)
{
	if (c->event == XFRM_EVENT_POLICY_EXPIRE && nnotices < 16)
		notices[nnotices++] = {dir, (int)c->data, (jiffies - t_start + HZ / 2) / HZ};
	return 0;
}
xfrm_key_manager test_km = {.id = "policy-test", .acquire = no_acquire, .notify_policy = note_policy};

} // namespace

KTEST(xfrm_policy_timer, soft_expiry_warns_every_thirty_seconds_until_the_hard_one_removes_it)
{
	testnic::irqs_on on;
	xfrm_register_km(&test_km);
	nnotices = 0;
	t_start = jiffies;
	xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->selector.daddr.a4 = in_aton("10.0.6.1");
	p->selector.prefixlen_d = 32;
	p->lft.soft_add_expires_seconds = 10;
	p->lft.hard_add_expires_seconds = 100;
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
	tickt::spin_until(get_jiffies_64() + 101 * HZ);
	local_irq_enable(); /* the spin leaves them off */
	KT_ASSERT_EQ(nnotices, 4);
	const notice want[] = {{1, 0, 10}, {1, 0, 40}, {1, 0, 70}, {1, 1, 100}};
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(notices[i].dir, want[i].dir);
		KT_EXPECT_EQ(notices[i].hard, want[i].hard);
		KT_EXPECT_TRUE(notices[i].at >= want[i].at && notices[i].at <= want[i].at + 1);
	}
	KT_EXPECT_TRUE(p->walk.dead);
	KT_EXPECT_EQ(xfrm_pernet(&init_net)->policy_count[XFRM_POLICY_OUT], 0u);
	KT_EXPECT_EQ(p->refcnt, 1); /* only ours: the tables' and the timer's went */
	xfrm_pol_put(p);
	xfrm_unregister_km(&test_km);
}
