/* Device state changes on the test card: events, unwinding, counts, features, statistics. */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include "fs/sysfs/sysfs.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/net/test_nic.h"
#include "tests/net/core/netdev_fixture.h"

namespace {

/* The events netdev_chain carried for one device, and a refusal to give. */
struct event_log {
	notifier_block nb;
	net_device *dev;
	unsigned long events[16];
	int n;
	unsigned long refuse; /* event to refuse */
	int refusal;          /* with this error */
};
constinit event_log elog;

int record(notifier_block *, unsigned long event, void *data)
{
	if (data != elog.dev)
		return NOTIFY_DONE;
	if (elog.n < 16)
		elog.events[elog.n++] = event;
	if (event == elog.refuse)
		return notifier_from_errno(elog.refusal);
	return NOTIFY_DONE;
}

/* Records the events of n's device from here on. */
struct watch {
	explicit watch(testnic::nic *n)
	{
		elog = {};
		elog.nb.notifier_call = record;
		elog.dev = n->dev;
		register_netdevice_notifier(&elog.nb);
		elog.n = 0; /* the replay of register and up */
	}
	~watch()
	{
		unregister_netdevice_notifier(&elog.nb);
	}
};

template <int N> bool events_are(const unsigned long (&want)[N])
{
	bool same = elog.n == N;
	for (int i = 0; same && i < N; i++)
		same = elog.events[i] == want[i];
	if (!same)
		for (int i = 0; i < elog.n; i++)
			printk(KERN_INFO "event %d: %lu\n", i, elog.events[i]);
	elog.n = 0;
	return same;
}

} // namespace

KTEST(net_state, flags_open_and_close_with_their_events)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, false);
	KT_ASSERT_NOT_NULL(n);
	watch w(n);
	ndt::links seen;
	rtnl_lock();
	KT_EXPECT_EQ(dev_change_flags(n->dev, n->dev->flags | IFF_UP), 0);
	rtnl_unlock();
	static constexpr unsigned long up[] = {NETDEV_PRE_UP, NETDEV_UP};
	KT_EXPECT_TRUE(events_are(up));
	KT_EXPECT_EQ(seen.count(RTM_NEWLINK), 1);
	KT_EXPECT_EQ(seen.link_change(), IFF_UP);
	KT_EXPECT_TRUE(netif_running(n->dev));
	KT_EXPECT_EQ(n->opens, 1);
	KT_EXPECT_GE(n->rx_modes, 1);
	KT_EXPECT_EQ(dev_get_flags(n->dev) & (IFF_UP | IFF_RUNNING | IFF_LOWER_UP), IFF_UP | IFF_RUNNING | IFF_LOWER_UP);

	/* Opening an open device does nothing. */
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(n->dev), 0);
	KT_EXPECT_EQ(n->opens, 1);
	/* A user's flag that is not volatile tells the chain the state changed. */
	KT_EXPECT_EQ(dev_change_flags(n->dev, n->dev->flags | IFF_DEBUG), 0);
	static constexpr unsigned long change[] = {NETDEV_CHANGE};
	KT_EXPECT_TRUE(events_are(change));
	KT_EXPECT_EQ(dev_change_flags(n->dev, n->dev->flags & ~IFF_UP), 0);
	rtnl_unlock();
	static constexpr unsigned long down[] = {NETDEV_GOING_DOWN, NETDEV_DOWN};
	KT_EXPECT_TRUE(events_are(down));
	KT_EXPECT_FALSE(netif_running(n->dev));
	KT_EXPECT_EQ(n->stops, 1);

	/* Opened directly, the message names up and running. */
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(n->dev), 0);
	rtnl_unlock();
	KT_EXPECT_TRUE(events_are(up));
	KT_EXPECT_EQ(seen.link_change(), IFF_UP | IFF_RUNNING);
	rtnl_lock();
	KT_EXPECT_EQ(dev_close(n->dev), 0);
	rtnl_unlock();
	KT_EXPECT_TRUE(events_are(down));
	KT_EXPECT_EQ(dev_get_flags(n->dev) & (IFF_UP | IFF_RUNNING), 0u);
	testnic::remove(n);
}

KTEST(net_state, a_refused_or_failed_open_leaves_the_device_down)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, false);
	KT_ASSERT_NOT_NULL(n);
	watch w(n);
	elog.refuse = NETDEV_PRE_UP;
	elog.refusal = -EBUSY;
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(n->dev), -EBUSY);
	rtnl_unlock();
	KT_EXPECT_EQ(n->opens, 0);
	static constexpr unsigned long pre[] = {NETDEV_PRE_UP};
	KT_EXPECT_TRUE(events_are(pre));

	elog.refuse = 0;
	n->open_result = -EIO;
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(n->dev), -EIO);
	rtnl_unlock();
	KT_EXPECT_EQ(n->opens, 1);
	KT_EXPECT_TRUE(events_are(pre));
	KT_EXPECT_FALSE(netif_running(n->dev));
	KT_EXPECT_EQ(n->dev->flags & IFF_UP, 0u);

	/* A detached device cannot be opened or changed. */
	n->open_result = 0;
	netif_device_detach(n->dev);
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(n->dev), -ENODEV);
	KT_EXPECT_EQ(dev_set_mtu(n->dev, 1400), -ENODEV);
	rtnl_unlock();
	KT_EXPECT_EQ(elog.n, 0);
	netif_device_attach(n->dev);
	testnic::remove(n);
}

KTEST(net_state, closing_a_batch_sets_aside_what_is_down)
{
	testnic::irqs_on irqs;
	testnic::nic *a = testnic::add({}, true), *b = testnic::add({}, false), *c = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(c);
	LIST_HEAD(batch);
	list_add_tail(&a->dev->unreg_list, &batch);
	list_add_tail(&b->dev->unreg_list, &batch);
	list_add_tail(&c->dev->unreg_list, &batch);
	rtnl_lock();
	KT_EXPECT_EQ(dev_close_many(&batch), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(a->stops + c->stops, 2);
	KT_EXPECT_EQ(b->stops, 0);
	net_device *order[3];
	int i = 0;
	net_device *dev;
	list_for_each_entry(dev, &batch, unreg_list)
		if (i < 3)
			order[i++] = dev;
	KT_ASSERT_EQ(i, 3);
	KT_EXPECT_EQ(order[0], b->dev);
	KT_EXPECT_EQ(order[1], a->dev);
	KT_EXPECT_EQ(order[2], c->dev);
	for (testnic::nic *x : (testnic::nic *[]){a, b, c})
		list_del_init(&x->dev->unreg_list);
	testnic::remove(a);
	testnic::remove(b);
	testnic::remove(c);
}

KTEST(net_state, promiscuity_is_counted_and_announced_at_its_edges)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	char entered[64], left[64];
	snprintf(entered, sizeof(entered), "device %s entered promiscuous mode\n", n->dev->name);
	snprintf(left, sizeof(left), "device %s left promiscuous mode\n", n->dev->name);
	u64 mark = ring_mark();
	rtnl_lock();
	KT_EXPECT_EQ(dev_set_promiscuity(n->dev, 1), 0);
	KT_EXPECT_EQ(dev_set_promiscuity(n->dev, 1), 0);
	KT_EXPECT_EQ(dev_set_promiscuity(n->dev, -1), 0);
	KT_EXPECT_TRUE(n->dev->flags & IFF_PROMISC);
	KT_EXPECT_EQ(logged_times(mark, entered), 1);
	KT_EXPECT_EQ(logged_times(mark, left), 0);
	KT_EXPECT_EQ(n->rx_flags_seen, unsigned(IFF_PROMISC));
	KT_EXPECT_EQ(dev_set_promiscuity(n->dev, -1), 0);
	KT_EXPECT_FALSE(n->dev->flags & IFF_PROMISC);
	KT_EXPECT_EQ(logged_times(mark, left), 1);

	/* Through the flags a user's request counts once however often it is repeated. */
	KT_EXPECT_EQ(dev_change_flags(n->dev, n->dev->flags | IFF_PROMISC), 0);
	KT_EXPECT_EQ(dev_change_flags(n->dev, n->dev->flags | IFF_PROMISC), 0);
	KT_EXPECT_EQ(n->dev->promiscuity, 1u);
	KT_EXPECT_TRUE(dev_get_flags(n->dev) & IFF_PROMISC);
	KT_EXPECT_EQ(dev_change_flags(n->dev, n->dev->flags & ~IFF_PROMISC), 0);
	KT_EXPECT_EQ(n->dev->promiscuity, 0u);

	/* A count at its roof refuses another user and keeps its value. */
	n->dev->promiscuity = 0xffffffffu;
	n->dev->flags |= IFF_PROMISC;
	char roof[128];
	snprintf(roof, sizeof(roof),
		 "%s: promiscuity touches roof, set promiscuity failed. promiscuity feature of device might be broken.\n",
		 n->dev->name);
	KT_EXPECT_EQ(dev_set_promiscuity(n->dev, 1), -EOVERFLOW);
	KT_EXPECT_EQ(n->dev->promiscuity, 0xffffffffu);
	KT_EXPECT_TRUE(ring_logged_since(mark, roof));
	n->dev->allmulti = 0xffffffffu;
	n->dev->flags |= IFF_ALLMULTI;
	KT_EXPECT_EQ(dev_set_allmulti(n->dev, 1), -EOVERFLOW);
	KT_EXPECT_EQ(n->dev->allmulti, 0xffffffffu);
	n->dev->promiscuity = n->dev->allmulti = 0;
	n->dev->flags &= ~(IFF_PROMISC | IFF_ALLMULTI);
	rtnl_unlock();
	testnic::remove(n);
}

namespace {

netdev_features_t refused_features;
int refuse_set(net_device *, netdev_features_t f) { return f == refused_features ? -EINVAL : 0; }

} // namespace

KTEST(net_state, wanted_features_are_fixed_before_they_take_effect)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.features = NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_IP_CSUM | NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_UFO |
		       NETIF_F_GSO | NETIF_F_IPV6_CSUM;
	testnic::nic *n = testnic::add(cfg, false);
	KT_ASSERT_NOT_NULL(n);
	static constexpr struct {
		netdev_features_t wanted, active;
		bool mixed;
	} cases[] = {
		{NETIF_F_HW_CSUM | NETIF_F_IP_CSUM, NETIF_F_HW_CSUM, true},
		{NETIF_F_SG, 0, false},
		{NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_TSO, NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_TSO, false},
		{NETIF_F_IP_CSUM | NETIF_F_TSO, NETIF_F_IP_CSUM, false},
		{NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_TSO_ECN, NETIF_F_SG | NETIF_F_IP_CSUM, false},
		{NETIF_F_IP_CSUM | NETIF_F_GSO, NETIF_F_IP_CSUM, false},
		{NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_UFO, NETIF_F_SG | NETIF_F_IP_CSUM, false},
		{NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_UFO,
		 NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_UFO, false},
	};
	rtnl_lock();
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		n->dev->wanted_features = c.wanted;
		__netdev_update_features(n->dev);
		KT_EXPECT_EQ(n->dev->features, c.active);
		KT_EXPECT_EQ(ring_logged_since(mark, "mixed HW and IP checksum settings.\n"), c.mixed);
	}
	/* Unchanged: 0; a refusal by the driver: -1 and the old set stays. */
	KT_EXPECT_EQ(__netdev_update_features(n->dev), 0);
	net_device_ops ops = *n->dev->netdev_ops;
	ops.ndo_set_features = refuse_set;
	const net_device_ops *saved = n->dev->netdev_ops;
	n->dev->netdev_ops = &ops;
	refused_features = NETIF_F_IP_CSUM;
	n->dev->wanted_features = NETIF_F_IP_CSUM;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(__netdev_update_features(n->dev), -1);
	KT_EXPECT_NE(n->dev->features, NETIF_F_IP_CSUM);
	KT_EXPECT_TRUE(ring_logged_since(mark, "set_features() failed (-22); wanted 0x0000000000000002, left "));
	n->dev->netdev_ops = saved;
	rtnl_unlock();
	testnic::remove(n);
}

KTEST(net_state, mtu_alias_and_address_changes)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, false);
	KT_ASSERT_NOT_NULL(n);
	watch w(n);
	rtnl_lock();
	KT_EXPECT_EQ(dev_set_mtu(n->dev, int(n->dev->mtu)), 0);
	KT_EXPECT_EQ(elog.n, 0);
	KT_EXPECT_EQ(dev_set_mtu(n->dev, -1), -EINVAL);
	KT_EXPECT_EQ(dev_set_mtu(n->dev, 1400), 0);
	KT_EXPECT_EQ(n->dev->mtu, 1400u);
	static constexpr unsigned long mtu[] = {NETDEV_CHANGEMTU};
	KT_EXPECT_TRUE(events_are(mtu));

	static char text[256];
	memset(text, 'a', sizeof(text));
	KT_EXPECT_EQ(dev_set_alias(n->dev, text, 255), 255);
	KT_EXPECT_EQ(strlen(n->dev->ifalias), 255u);
	KT_EXPECT_EQ(dev_set_alias(n->dev, text, 256), -EINVAL);
	KT_EXPECT_EQ(dev_set_alias(n->dev, text, 0), 0);
	KT_EXPECT_NULL(n->dev->ifalias);

	sockaddr sa = {};
	sa.sa_family = 7;
	KT_EXPECT_EQ(dev_set_mac_address(n->dev, &sa), -EINVAL);
	sa.sa_family = n->dev->type;
	static constexpr u8 addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	memcpy(sa.sa_data, addr, 6);
	KT_EXPECT_EQ(dev_set_mac_address(n->dev, &sa), 0);
	KT_EXPECT_MEMEQ(n->dev->dev_addr, addr, 6);
	KT_EXPECT_EQ(n->dev->addr_assign_type, NET_ADDR_SET);
	static constexpr unsigned long addr_ev[] = {NETDEV_CHANGEADDR};
	KT_EXPECT_TRUE(events_are(addr_ev));
	KT_EXPECT_EQ(dev_change_carrier(n->dev, false), -EOPNOTSUPP);
	rtnl_unlock();
	testnic::remove(n);
}

KTEST(net_state, statistics_add_the_core_drops_to_the_drivers_counters)
{
	testnic::irqs_on irqs;
	testnic::config with64;
	with64.stats64 = true;
	testnic::nic *plain = testnic::add({}, false), *wide = testnic::add(with64, false);
	KT_ASSERT_NOT_NULL(plain);
	KT_ASSERT_NOT_NULL(wide);
	plain->dev->stats.rx_packets = 7;
	plain->dev->stats.rx_dropped = 2;
	plain->dev->rx_dropped = 3;
	wide->hw.rx_packets = 1ull << 33;
	wide->hw.rx_dropped = 5;
	wide->dev->stats.rx_packets = 99; /* not what a driver with 64-bit counters reports */
	wide->dev->rx_dropped = 1;
	rtnl_link_stats64 s;
	dev_get_stats(plain->dev, &s);
	KT_EXPECT_EQ(s.rx_packets, 7u);
	KT_EXPECT_EQ(s.rx_dropped, 5u);
	dev_get_stats(wide->dev, &s);
	KT_EXPECT_EQ(s.rx_packets, 1ull << 33);
	KT_EXPECT_EQ(s.rx_dropped, 6u);
	testnic::remove(plain);
	testnic::remove(wide);
}

KTEST(net_state, a_rename_takes_a_free_unit_and_a_refused_one_is_undone)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, false);
	KT_ASSERT_NOT_NULL(n);
	char old[IFNAMSIZ];
	memcpy(old, n->dev->name, IFNAMSIZ);
	watch w(n);

	rtnl_lock();
	KT_EXPECT_EQ(dev_change_name(n->dev, "qren%d"), 0); /* the first free unit */
	KT_EXPECT_STREQ(n->dev->name, "qren0");
	KT_EXPECT_EQ(__dev_get_by_name(&init_net, "qren0"), n->dev);
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, old));
	KT_EXPECT_EQ(dev_change_name(n->dev, "qren0"), 0); /* the same name: nothing to do */

	/* The chain refuses: the old name comes back and the chain hears of it too. */
	elog.refuse = NETDEV_CHANGENAME;
	elog.refusal = -EPERM;
	elog.n = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dev_change_name(n->dev, "qother"), -EPERM);
	KT_EXPECT_STREQ(n->dev->name, "qren0");
	KT_EXPECT_EQ(__dev_get_by_name(&init_net, "qren0"), n->dev);
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, "qother"));
	static constexpr unsigned long twice[] = {NETDEV_CHANGENAME, NETDEV_CHANGENAME};
	KT_EXPECT_TRUE(events_are(twice));
	KT_EXPECT_TRUE(ring_logged_since(mark, "qren0: name change rollback failed: -1\n"));
	elog.refuse = 0;

	KT_EXPECT_EQ(dev_open(n->dev), 0);
	KT_EXPECT_EQ(dev_change_name(n->dev, "qup"), -EBUSY); /* not while up */
	dev_close(n->dev);
	rtnl_unlock();
	testnic::remove(n);
}

namespace {

net_device *renamed;
long rename_thread(void *)
{
	rtnl_lock();
	int err = dev_change_name(renamed, "qslow0");
	rtnl_unlock();
	return err;
}

} // namespace

/* Readers of the name spin while the count is odd: a rename sleeping in sysfs must not hold it. */
KTEST(net_state, a_rename_holds_devnet_rename_seq_across_a_sleep)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, false);
	KT_ASSERT_NOT_NULL(n);
	renamed = n->dev;
	mutex_lock(&sysfs_mutex);
	sleept::thread *t = sleept::spawn(rename_thread);
	KT_EXPECT_FALSE(t->done); /* asleep in the sysfs rename */
	KT_EXPECT_EQ(devnet_rename_seq.sequence & 1, 0u);
	mutex_unlock(&sysfs_mutex);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0l);
	KT_EXPECT_STREQ(n->dev->name, "qslow0");
	KT_EXPECT_EQ(devnet_rename_seq.sequence & 1, 0u);
	testnic::remove(n);
}

namespace {

/* Calls that, on these paths, reach nothing else that checks for the lock. */
struct unlocked_call {
	const char *what;
	bool up; /* the device's state for the call */
	int (*call)(net_device *);
	int result;
};

constexpr unlocked_call unlocked_calls[] = {
	{"dev_open of an open device", true, [](net_device *d) { return dev_open(d); }, 0},
	{"dev_close of a closed device", false, [](net_device *d) { return dev_close(d); }, 0},
	{"__dev_notify_flags without a change", true,
	 [](net_device *d) {
		 __dev_notify_flags(d, d->flags);
		 return 0;
	 },
	 0},
	{"dev_set_rx_mode of a closed device", false,
	 [](net_device *d) {
		 dev_set_rx_mode(d);
		 return 0;
	 },
	 0},
	{"dev_set_mtu to the same MTU", true, [](net_device *d) { return dev_set_mtu(d, int(d->mtu)); }, 0},
	{"dev_set_mac_address of another family", true,
	 [](net_device *d) {
		 sockaddr sa = {};
		 sa.sa_family = 7;
		 return dev_set_mac_address(d, &sa);
	 },
	 -EINVAL},
	{"dev_change_carrier without the operation", true, [](net_device *d) { return dev_change_carrier(d, false); },
	 -EOPNOTSUPP},
	{"netdev_state_change of a closed device", false,
	 [](net_device *d) {
		 netdev_state_change(d);
		 return 0;
	 },
	 0},
};

} // namespace

KTEST(net_state, calls_without_the_lock_are_reported_once_and_go_on)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, false);
	KT_ASSERT_NOT_NULL(n);
	for (const unlocked_call &c : unlocked_calls) {
		printk(KERN_INFO "case: %s\n", c.what);
		rtnl_lock();
		if (c.up)
			KT_EXPECT_EQ(dev_open(n->dev), 0);
		else
			KT_EXPECT_EQ(dev_close(n->dev), 0);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(c.call(n->dev), c.result);
		KT_EXPECT_EQ(logged_times(mark, "RTNL: assertion failed"), 0);
		rtnl_unlock();

		mark = ring_mark();
		KT_EXPECT_EQ(c.call(n->dev), c.result);
		KT_EXPECT_EQ(logged_times(mark, "RTNL: assertion failed at /usr/src/kernel/net/core/dev"), 1);
		KT_EXPECT_EQ(logged_times(mark, "RTNL: assertion failed"), 1);
	}
	rtnl_lock();
	dev_close(n->dev);
	rtnl_unlock();
	testnic::remove(n);
}
