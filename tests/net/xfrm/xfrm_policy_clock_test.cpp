/*
 * A policy's lifetime on the virtual clock, as its key manager hears it:
 * a soft add expiry of 10 s and a hard one of 100 s give soft notices at
 * 10, 40 and 70 s, then the hard one at 100 s, when the policy goes and
 * the flow it protected is sent in the clear again. And an echo request
 * held for a state that never comes: retried after 0.1, 0.2, ... 51.2 and
 * 102.4 s, then dropped at the retry that ends the last interval.
 */
#include <net/route.h>
#include <qarno/jiffies.h>
#include "sim/timers.h"
#include "tests/net/ipv4/udp_fixture.h"
#include "tests/net/xfrm/xfrm_fixture.h"

namespace {

/* Runs the machine to t seconds after start, interrupts on. */
void until(u64 start, unsigned t)
{
	while (get_jiffies_64() < start + (u64)t * HZ)
		sim::cpu_spin(10000000);
}

} // namespace

KTEST(xfrm_policy_clock, soft_notices_every_thirty_seconds_until_the_hard_expiry_removes_it)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrmt::sp d = {XFRM_POLICY_OUT, "127.0.0.1", "127.0.0.3", IPPROTO_UDP};
	d.action = 1;
	d.ntmpl = 0;
	d.lft.soft_add_expires_seconds = 10;
	d.lft.hard_add_expires_seconds = 100;
	u64 start = get_jiffies_64();
	KT_ASSERT_EQ(xfrmt::add_policy(d), 0);
	socket *s = udpt::make();
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(udpt::send(s, "127.0.0.3", 9, 4), -EPERM);
	static const struct {
		unsigned at, soft, hard;
	} seen[] = {{9, 0, 0}, {11, 1, 0}, {39, 1, 0}, {41, 2, 0}, {69, 2, 0}, {71, 3, 0}, {99, 3, 0}, {101, 3, 1}};
	for (const auto &c : seen) {
		until(start, c.at);
		KT_EXPECT_EQ(xfrmt::kmlog.policy_soft, c.soft);
		KT_EXPECT_EQ(xfrmt::kmlog.policy_hard, c.hard);
	}
	/* the blocking policy is gone */
	KT_EXPECT_EQ(udpt::send(s, "127.0.0.3", 9, 4), 4);
	sock_release(s);
}

KTEST(xfrm_policy_clock, a_held_packet_is_retried_with_doubling_waits_and_dropped_after_about_205_seconds)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec(true);
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_pernet(&init_net)->sysctl_larval_drop = 0;
	xfrm_policy *pol = nullptr;
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, "127.0.0.1", "127.0.0.3", IPPROTO_ICMP}, &pol), 0);
	/* an echo request: its route lookup may not wait for the state, so the packet is held */
	inett::group_range pingers(0, 0xFFFF);
	sock *s;
	{
		inett::irqs_on on;
		s = inett::ping_at("127.0.0.1");
	}
	KT_ASSERT_NOT_NULL(s);
	u64 start = get_jiffies_64();
	{
		inett::irqs_on on;
		KT_EXPECT_EQ(inett::echo_request(s, "127.0.0.3"), 16);
	}
	KT_EXPECT_EQ(pol->polq.hold_queue.qlen, 1u);
	/* fruitless retries at 0.1, 0.3, ... 51.1 s; the next at 102.3 s, then the last at 204.7 s */
	until(start, 100);
	KT_EXPECT_EQ(pol->polq.hold_queue.qlen, 1u);
	KT_EXPECT_EQ(pol->polq.timeout, 51200ul);
	until(start, 103);
	KT_EXPECT_EQ(pol->polq.timeout, 102400ul);
	until(start, 204);
	KT_EXPECT_EQ(pol->polq.hold_queue.qlen, 1u);
	until(start, 206);
	KT_EXPECT_EQ(pol->polq.hold_queue.qlen, 0u);
	inett::irqs_on on;
	inett::close(s);
}
