/* Link watch: paced ordinary runs, urgent runs, the operational-state policy, and events of a leaving device. */
#include <qarno/bitops.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <net/sch_generic.h>
#include "netdev_fixture.h"

using namespace ndt;

namespace {

/* A registered test device marked up and running, as an open leaves it. */
net_device *up_device()
{
	net_device *d = make("ndt%d");
	if (register_netdev(d)) {
		free_netdev(d);
		return nullptr;
	}
	set_bit(__LINK_STATE_START, &d->state);
	d->flags |= IFF_UP;
	return d;
}

/* Lets the pending link-watch work run: past the one-second pacing. */
void settle() { msleep(1100); }

} // namespace

KTEST(link_watch, flaps_within_a_second_are_one_pass_with_the_last_state)
{
	irqs_on on;
	recorder r;
	net_device *d = up_device();
	KT_ASSERT_NOT_NULL(d);
	/* An ordinary run now makes the next one a second away. */
	netif_carrier_off(d);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_DOWN);
	int passes = r.count(d, NETDEV_CHANGE);

	for (int i = 0; i < 10; i++) {
		netif_carrier_on(d);
		netif_carrier_off(d);
	}
	netif_carrier_on(d);
	KT_EXPECT_TRUE(test_bit(__LINK_STATE_LINKWATCH_PENDING, &d->state));
	msleep(100);
	KT_EXPECT_EQ(r.count(d, NETDEV_CHANGE), passes);
	KT_EXPECT_EQ(d->operstate, IF_OPER_DOWN);
	settle();
	KT_EXPECT_EQ(r.count(d, NETDEV_CHANGE), passes + 1);
	KT_EXPECT_EQ(d->operstate, IF_OPER_UP);
	KT_EXPECT_FALSE(test_bit(__LINK_STATE_LINKWATCH_PENDING, &d->state));
	destroy(d);
}

KTEST(link_watch, a_stacked_device_is_urgent_and_its_policy_names_the_lower_layer)
{
	irqs_on on;
	recorder r;
	net_device *low = up_device(), *d = up_device();
	KT_ASSERT_NOT_NULL(d);
	d->iflink = low->ifindex;
	netif_carrier_off(low);
	settle();
	/* Right after an ordinary run an urgent event still runs at once. */
	netif_carrier_off(d);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_LOWERLAYERDOWN);
	KT_EXPECT_EQ(r.count(d, NETDEV_CHANGE), 1);

	/* Dormant by its own bit, or by link mode. */
	netif_carrier_on(d);
	netif_dormant_on(d);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_DORMANT);
	netif_dormant_off(d);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_UP);
	d->link_mode = IF_LINK_MODE_DORMANT;
	netif_carrier_off(d);
	msleep(10);
	netif_carrier_on(d);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_DORMANT);
	destroy(d);
	destroy(low);
}

KTEST(link_watch, a_leaving_device_has_its_pending_event_processed)
{
	irqs_on on;
	recorder r;
	net_device *d = up_device();
	KT_ASSERT_NOT_NULL(d);
	netif_carrier_off(d);
	settle();
	netif_carrier_on(d);
	KT_EXPECT_TRUE(test_bit(__LINK_STATE_LINKWATCH_PENDING, &d->state));
	int refs = netdev_refcnt_read(d);
	unsigned long start = jiffies;
	unregister_netdev(d);
	/* The event's reference went with it, so nothing was awaited. */
	KT_EXPECT_LT(jiffies - start, (unsigned long)HZ);
	KT_EXPECT_EQ(d->operstate, IF_OPER_UP);
	KT_EXPECT_FALSE(test_bit(__LINK_STATE_LINKWATCH_PENDING, &d->state));
	KT_EXPECT_GT(refs, 0);
	free_netdev(d);
}

KTEST(link_watch, a_stacked_device_takes_over_its_lower_ones_state)
{
	irqs_on on;
	net_device *low = up_device(), *upper = up_device();
	KT_ASSERT_NOT_NULL(upper);
	low->operstate = IF_OPER_DORMANT;
	netif_carrier_off(low);
	netif_stacked_transfer_operstate(low, upper);
	KT_EXPECT_TRUE(netif_dormant(upper));
	KT_EXPECT_FALSE(netif_carrier_ok(upper));
	low->operstate = IF_OPER_UP;
	netif_carrier_on(low);
	netif_stacked_transfer_operstate(low, upper);
	KT_EXPECT_FALSE(netif_dormant(upper));
	KT_EXPECT_TRUE(netif_carrier_ok(upper));
	settle();
	KT_EXPECT_EQ(upper->operstate, IF_OPER_UP);
	destroy(upper);
	destroy(low);
}
