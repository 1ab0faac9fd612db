/* Link watch: paced ordinary runs, urgent runs, the operational-state policy, and events of a leaving device. */
#include <qarno/bitops.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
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

/* A driver's report of its carrier, straight to the link watch. */
void carrier(net_device *dev, bool on)
{
	if (on)
		clear_bit(__LINK_STATE_NOCARRIER, &dev->state);
	else
		set_bit(__LINK_STATE_NOCARRIER, &dev->state);
	linkwatch_fire_event(dev);
}

/* Lets the pending link-watch work run: past the one-second pacing. */
void settle() { msleep(1100); }

} // namespace

KTEST(link_watch, flaps_within_a_second_are_one_pass_with_the_last_state)
{
	irqs_on on;
	net_device *d = up_device();
	KT_ASSERT_NOT_NULL(d);
	/* An ordinary run now makes the next one a second away. */
	carrier(d, false);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_DOWN);

	for (int i = 0; i < 10; i++) {
		carrier(d, true);
		carrier(d, false);
	}
	carrier(d, true);
	KT_EXPECT_TRUE(test_bit(__LINK_STATE_LINKWATCH_PENDING, &d->state));
	msleep(100);
	KT_EXPECT_TRUE(test_bit(__LINK_STATE_LINKWATCH_PENDING, &d->state));
	KT_EXPECT_EQ(d->operstate, IF_OPER_DOWN);
	settle();
	KT_EXPECT_EQ(d->operstate, IF_OPER_UP);
	KT_EXPECT_FALSE(test_bit(__LINK_STATE_LINKWATCH_PENDING, &d->state));
	destroy(d);
}

KTEST(link_watch, a_stacked_device_is_urgent_and_its_policy_names_the_lower_layer)
{
	irqs_on on;
	net_device *low = up_device(), *d = up_device();
	KT_ASSERT_NOT_NULL(d);
	d->iflink = low->ifindex;
	carrier(low, false);
	settle();
	/* Right after an ordinary run an urgent event still runs at once. */
	carrier(d, false);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_LOWERLAYERDOWN);

	/* Dormant by its own bit, or by link mode. */
	carrier(d, true);
	netif_dormant_on(d);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_DORMANT);
	netif_dormant_off(d);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_UP);
	d->link_mode = IF_LINK_MODE_DORMANT;
	carrier(d, false);
	msleep(10);
	carrier(d, true);
	msleep(10);
	KT_EXPECT_EQ(d->operstate, IF_OPER_DORMANT);
	destroy(d);
	destroy(low);
}

KTEST(link_watch, a_leaving_device_has_its_pending_event_processed)
{
	irqs_on on;
	net_device *d = up_device();
	KT_ASSERT_NOT_NULL(d);
	carrier(d, false);
	settle();
	carrier(d, true);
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

KTEST(link_watch, a_stacked_device_takes_over_its_lower_ones_dormancy)
{
	irqs_on on;
	net_device *low = up_device(), *upper = up_device();
	KT_ASSERT_NOT_NULL(upper);
	low->operstate = IF_OPER_DORMANT;
	netif_stacked_transfer_operstate(low, upper);
	KT_EXPECT_TRUE(netif_dormant(upper));
	low->operstate = IF_OPER_UP;
	netif_stacked_transfer_operstate(low, upper);
	KT_EXPECT_FALSE(netif_dormant(upper));
	settle();
	KT_EXPECT_EQ(upper->operstate, IF_OPER_UP);
	destroy(upper);
	destroy(low);
}
