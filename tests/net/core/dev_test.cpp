/* Network device records: allocation, names, indexes, notifiers, unregistration and its wait. */
#include <qarno/delay.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/timer.h>
#include "tests/ktest/log_text.h"
#include "netdev_fixture.h"

using namespace ndt;

KTEST(netdev, templates_give_the_lowest_free_unit_and_bad_names_are_refused)
{
	irqs_on on;
	net_device *a = make("ndt%d"), *b = make("ndt%d"), *c = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(a), 0);
	KT_ASSERT_EQ(register_netdev(b), 0);
	KT_EXPECT_STREQ(a->name, "ndt0");
	KT_EXPECT_STREQ(b->name, "ndt1");
	unregister_netdev(a);
	KT_ASSERT_EQ(register_netdev(c), 0);
	KT_EXPECT_STREQ(c->name, "ndt0");

	static const struct {
		const char *name;
		int err;
	} bad[] = {
		{"ndt%d%d", -EINVAL}, {"ndt%s", -EINVAL},  {"ndt%x", -EINVAL}, {"abcdefghijklmn%", -EINVAL},
		{"", -EINVAL},        {".", -EINVAL},      {"..", -EINVAL},    {"a/b", -EINVAL},
		{"a b", -EINVAL},     {"ndt1", -EEXIST},
	};
	for (auto &t : bad) {
		net_device *d = make("x");
		strlcpy(d->name, t.name, IFNAMSIZ);
		KT_EXPECT_EQ(register_netdev(d), t.err);
		KT_EXPECT_EQ(d->reg_state, NETREG_UNINITIALIZED);
		free_netdev(d);
	}
	/* Sixteen characters do not fit the name. */
	KT_EXPECT_FALSE(dev_valid_name("abcdefghijklmnop"));
	KT_EXPECT_TRUE(dev_valid_name("abcdefghijklmno"));

	destroy(b);
	destroy(c);
	free_netdev(a);
}

KTEST(netdev, indexes_follow_the_last_one_and_a_taken_preset_is_busy)
{
	irqs_on on;
	net_device *a = make("ndt%d"), *b = make("ndt%d"), *c = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(a), 0);
	KT_ASSERT_EQ(register_netdev(b), 0);
	KT_EXPECT_EQ(b->ifindex, a->ifindex + 1);
	KT_EXPECT_EQ(b->iflink, b->ifindex);
	c->ifindex = a->ifindex;
	KT_EXPECT_EQ(register_netdev(c), -EBUSY);
	/* The refusal came after init: the driver was told to undo it. */
	KT_EXPECT_EQ(drv_of(c)->inits, 1);
	KT_EXPECT_EQ(drv_of(c)->uninits, 1);
	c->ifindex = 0;
	KT_ASSERT_EQ(register_netdev(c), 0);
	KT_EXPECT_EQ(c->ifindex, b->ifindex + 1);

	/* Lookups by name, index, address, type and flags. */
	KT_EXPECT_EQ(__dev_get_by_name(&init_net, b->name), b);
	KT_EXPECT_EQ(__dev_get_by_index(&init_net, c->ifindex), c);
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, "ndt9"));
	int refs = netdev_refcnt_read(b);
	net_device *held = dev_get_by_index(&init_net, b->ifindex);
	KT_EXPECT_EQ(held, b);
	KT_EXPECT_EQ(netdev_refcnt_read(b), refs + 1);
	dev_put(held);
	memcpy(c->dev_addr, "\x02\x00\x00\x00\x00\x07", 6);
	KT_EXPECT_EQ(dev_getbyhwaddr_rcu(&init_net, ARPHRD_ETHER, "\x02\x00\x00\x00\x00\x07"), c);
	c->flags |= IFF_DEBUG;
	KT_EXPECT_EQ(dev_get_by_flags_rcu(&init_net, IFF_DEBUG, IFF_DEBUG), c);
	/* The mask reaches the flags above the low sixteen. */
	c->flags |= IFF_ECHO;
	KT_EXPECT_EQ(dev_get_by_flags_rcu(&init_net, IFF_ECHO, IFF_ECHO), c);
	c->flags &= ~IFF_ECHO;

	/* Past the largest index the count starts again at the lowest free one; the list count skips 0. */
	rtnl_lock();
	int last = init_net.ifindex;
	int lowest = 1;
	while (__dev_get_by_index(&init_net, lowest))
		lowest++;
	init_net.ifindex = 0x7fffffff;
	init_net.dev_base_seq = 0x7fffffff;
	net_device *w = make("ndt%d");
	KT_EXPECT_EQ(register_netdevice(w), 0);
	KT_EXPECT_EQ(w->ifindex, lowest);
	KT_EXPECT_EQ(init_net.ifindex, lowest);
	KT_EXPECT_EQ(init_net.dev_base_seq, (int)0x80000000);
	init_net.dev_base_seq = -1;
	unregister_netdevice(w);
	KT_EXPECT_EQ(init_net.dev_base_seq, 1);
	init_net.ifindex = last;
	rtnl_unlock();
	free_netdev(w);

	destroy(a);
	destroy(b);
	destroy(c);
}

KTEST(netdev, refusals_of_post_init_and_register_undo_the_registration)
{
	irqs_on on;
	recorder r;
	r.refuse_event = NETDEV_POST_INIT;
	r.refuse_err = -ENOSPC;
	net_device *d = make("ndt%d");
	links seen;

	/* Claimed VLAN filtering without the ops to program it: refused before anyone hears of it. */
	d->hw_features |= NETIF_F_HW_VLAN_FILTER;
	kt_expect_warning("register_netdevice");
	u64 mark = ring_mark();
	KT_EXPECT_EQ(register_netdev(d), -EINVAL);
	char want[80];
	snprintf(want, sizeof(want), "netdevice: %s\nBuggy VLAN acceleration in driver!\n", d->name);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	KT_EXPECT_EQ(drv_of(d)->uninits, 1);
	unsigned long none[4];
	KT_EXPECT_EQ(r.of(d, none, 4), 0);
	d->hw_features &= ~NETIF_F_HW_VLAN_FILTER;
	drv_of(d)->uninits = 0;

	KT_EXPECT_EQ(register_netdev(d), -ENOSPC);
	KT_EXPECT_EQ(drv_of(d)->uninits, 1);
	KT_EXPECT_EQ(d->reg_state, NETREG_UNINITIALIZED);
	free_netdev(d);

	r.refuse_event = NETDEV_REGISTER;
	r.n = 0;
	d = make("ndt%d");
	KT_EXPECT_EQ(register_netdev(d), -ENOSPC);
	KT_EXPECT_EQ(d->reg_state, NETREG_UNREGISTERED);
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, d->name));
	/* Listeners hear it leave, and never hear of a device that did not stay. */
	KT_EXPECT_EQ(seen.count(RTM_DELLINK), 1);
	KT_EXPECT_EQ(seen.count(RTM_NEWLINK), 0);
	unsigned long ev[8];
	int n = r.of(d, ev, 8);
	KT_ASSERT_EQ(n, 3);
	KT_EXPECT_EQ(ev[0], NETDEV_POST_INIT);
	KT_EXPECT_EQ(ev[1], NETDEV_REGISTER);
	KT_EXPECT_EQ(ev[2], NETDEV_UNREGISTER);
	free_netdev(d);

	r.refuse_event = 0;
	d = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(d), 0);
	KT_EXPECT_EQ(seen.count(RTM_NEWLINK), 1);
	KT_EXPECT_EQ(seen.link_change(), ~0u);
	destroy(d);
}

namespace {
/* Devices already there are replayed to a late notifier; a refusal rolls back those before it. */
struct refusing_second {
	notifier_block nb;
	net_device *second;
	unsigned long seen[16];
	net_device *devs[16];
	int n;
	static int call(notifier_block *nb, unsigned long what, void *data)
	{
		refusing_second *r = container_of(nb, refusing_second, nb);
		r->seen[r->n] = what;
		r->devs[r->n++] = (net_device *)data;
		if (what == NETDEV_REGISTER && data == r->second)
			return notifier_from_errno(-EPERM);
		return NOTIFY_DONE;
	}
};
} // namespace

KTEST(netdev, a_late_notifier_is_replayed_register_and_up_in_list_order)
{
	irqs_on on;
	net_device *a = make("ndt%d"), *b = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(a), 0);
	KT_ASSERT_EQ(register_netdev(b), 0);
	a->flags |= IFF_UP;
	{
		recorder r;
		unsigned long ev[4];
		KT_ASSERT_EQ(r.of(a, ev, 4), 2);
		KT_EXPECT_EQ(ev[0], NETDEV_REGISTER);
		KT_EXPECT_EQ(ev[1], NETDEV_UP);
		KT_ASSERT_EQ(r.of(b, ev, 4), 1);
		KT_EXPECT_EQ(ev[0], NETDEV_REGISTER);
		/* a came first. */
		int ia = -1, ib = -1;
		for (int i = 0; i < r.n; i++) {
			if (r.seen[i].dev == a && ia < 0)
				ia = i;
			if (r.seen[i].dev == b && ib < 0)
				ib = i;
		}
		KT_EXPECT_LT(ia, ib);
	}

	refusing_second rs = {{refusing_second::call, nullptr, 0}, b, {}, {}, 0};
	KT_EXPECT_EQ(register_netdevice_notifier(&rs.nb), -EPERM);
	/* a was told it went away again: going down, down, unregister. */
	int k = 0;
	while (k < rs.n && rs.devs[k] != b)
		k++;
	KT_EXPECT_EQ(rs.seen[k], NETDEV_REGISTER);
	/* Devices before a in the list ("lo", down) are told unregister alone. */
	int j = k + 1;
	while (j < rs.n && rs.devs[j] != a) {
		KT_EXPECT_EQ(rs.seen[j], NETDEV_UNREGISTER);
		j++;
	}
	KT_ASSERT_LT(j + 3, rs.n + 1);
	KT_EXPECT_EQ(rs.devs[j], a);
	KT_EXPECT_EQ(rs.seen[j], NETDEV_GOING_DOWN);
	KT_EXPECT_EQ(rs.seen[j + 1], NETDEV_DOWN);
	KT_EXPECT_EQ(rs.seen[j + 2], NETDEV_UNREGISTER);
	KT_EXPECT_EQ(rs.n, j + 3);
	/* It is off the chain: nothing more reaches it. */
	a->flags &= ~IFF_UP;
	destroy(a);
	KT_EXPECT_EQ(rs.n, j + 3);
	destroy(b);
}

namespace {
int destructed;
void count_destructor(net_device *dev)
{
	destructed++;
	free_netdev(dev);
}
} // namespace

KTEST(netdev, unregistration_ends_at_the_unlock_with_the_destructor)
{
	irqs_on on;
	recorder r;
	net_device *a = make("ndt%d"), *b = make("ndt%d");
	a->destructor = count_destructor;
	b->destructor = count_destructor;
	KT_ASSERT_EQ(register_netdev(a), 0);
	KT_ASSERT_EQ(register_netdev(b), 0);
	destructed = 0;

	LIST_HEAD(batch);
	rtnl_lock();
	unregister_netdevice_queue(a, &batch);
	unregister_netdevice_queue(b, &batch);
	unregister_netdevice_many(&batch);
	KT_EXPECT_EQ(a->reg_state, NETREG_UNREGISTERING);
	KT_EXPECT_EQ(r.count(a, NETDEV_UNREGISTER), 1);
	KT_EXPECT_EQ(r.count(a, NETDEV_UNREGISTER_FINAL), 0);
	KT_EXPECT_EQ(destructed, 0);
	rtnl_unlock();
	KT_EXPECT_EQ(destructed, 2);
	KT_EXPECT_EQ(r.count(b, NETDEV_UNREGISTER_FINAL), 1);
}

namespace {
timer_list release_timer;
void drop_ref(unsigned long data) { dev_put((net_device *)data); }

/* Unregisters dev holding one more reference, dropped by a timer after ms; the rebroadcasts seen. */
int unregister_held_for(net_device *dev, unsigned int ms, u64 *mark)
{
	recorder r;
	dev_hold(dev);
	setup_timer(&release_timer, drop_ref, (unsigned long)dev);
	mod_timer(&release_timer, jiffies + msecs_to_jiffies(ms));
	*mark = ring_mark();
	unregister_netdev(dev);
	return r.count(dev, NETDEV_UNREGISTER);
}
} // namespace

KTEST_LONG(netdev, a_held_reference_is_awaited_with_rebroadcasts_and_a_warning)
{
	irqs_on on;
	u64 mark;
	net_device *d = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(d), 0);
	unsigned long start = jiffies;
	/* The first unregister, then one rebroadcast after a second. */
	KT_EXPECT_EQ(unregister_held_for(d, 1500, &mark), 2);
	KT_EXPECT_GE(jiffies - start, msecs_to_jiffies(1500));
	KT_EXPECT_FALSE(ring_logged_since(mark, "waiting for"));
	KT_EXPECT_EQ(d->reg_state, NETREG_UNREGISTERED);
	free_netdev(d);

	d = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(d), 0);
	unregister_held_for(d, 12000, &mark);
	char want[96];
	snprintf(want, sizeof(want), "unregister_netdevice: waiting for %s to become free. Usage count = 1\n", d->name);
	KT_EXPECT_EQ(logged_times(mark, want), 1);
	free_netdev(d);
}

KTEST(netdev, allocation_limits_and_messages_name_the_device)
{
	irqs_on on;
	net_device *d = make("abcdefghijklmn%");
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_STREQ(d->name, "abcdefghijklmn%");
	KT_EXPECT_EQ(((unsigned long)d | (unsigned long)netdev_priv(d)) % 32, 0ul);
	KT_EXPECT_EQ(d->num_tx_queues, 1u);
	KT_EXPECT_EQ(d->_tx[0].xmit_lock_owner, -1);
	KT_EXPECT_EQ(d->priv_flags, IFF_XMIT_DST_RELEASE);
	KT_EXPECT_EQ(d->gso_max_size, 65536u);
	KT_EXPECT_NOT_NULL(d->ethtool_ops);
	u64 mark = ring_mark();
	netdev_info(d, "hello %d\n", 7);
	KT_EXPECT_TRUE(ring_logged_since(mark, "(unregistered net_device): hello 7\n"));
	free_netdev(d);

	mark = ring_mark();
	KT_EXPECT_NULL(make("ndt%d", 0));
	KT_EXPECT_TRUE(ring_logged_since(mark, "alloc_netdev: Unable to allocate device with zero queues\n"));

	d = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(d), 0);
	mark = ring_mark();
	netdev_warn(d, "bye\n");
	char want[48];
	snprintf(want, sizeof(want), "%s: bye\n", d->name);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	netdev_err(nullptr, "none\n");
	KT_EXPECT_TRUE(ring_logged_since(mark, "(NULL net_device): none\n"));
	KT_EXPECT_STREQ(netdev_drivername(d), "");
	destroy(d);
}

KTEST(netdev, calls_without_the_lock_are_reported_and_go_on)
{
	irqs_on on;
	net_device *d = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(d), 0);
	static const struct {
		const char *what;
		int (*call)(net_device *dev);
		int result;
	} calls[] = {
		{"notifiers", [](net_device *dev) { return call_netdevice_notifiers(NETDEV_CHANGE, dev) & 0; }, 0},
		{"namespace", [](net_device *dev) { return dev_change_net_namespace(dev, &init_net, "x%d"); }, 0},
		{"uppers", [](net_device *dev) { return (int)netdev_has_any_upper_dev(dev); }, 0},
	};
	for (auto &c : calls) {
		printk(KERN_INFO "case: %s\n", c.what);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(c.call(d), c.result);
		KT_EXPECT_EQ(logged_times(mark, "RTNL: assertion failed at /usr/src/kernel/net/core/dev ("), 1);
	}
	destroy(d);
}

KTEST(netdev, stacked_links_refuse_loops_duplicates_and_a_second_master)
{
	irqs_on on;
	net_device *low = make("ndt%d"), *mid = make("ndt%d"), *top = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(low), 0);
	KT_ASSERT_EQ(register_netdev(mid), 0);
	KT_ASSERT_EQ(register_netdev(top), 0);
	int refs = netdev_refcnt_read(mid);
	rtnl_lock();
	KT_EXPECT_EQ(netdev_upper_dev_link(low, low), -EBUSY);
	KT_EXPECT_EQ(netdev_master_upper_dev_link(low, mid), 0);
	KT_EXPECT_EQ(netdev_upper_dev_link(mid, top), 0);
	KT_EXPECT_EQ(netdev_upper_dev_link(top, low), -EBUSY);
	KT_EXPECT_EQ(netdev_upper_dev_link(low, mid), -EEXIST);
	KT_EXPECT_EQ(netdev_master_upper_dev_link(low, top), -EBUSY);
	KT_EXPECT_EQ(netdev_upper_dev_link(low, top), 0);
	KT_EXPECT_EQ(netdev_master_upper_dev_get(low), mid);
	KT_EXPECT_TRUE(netdev_has_upper_dev(low, top));
	KT_EXPECT_EQ(netdev_refcnt_read(mid), refs + 1);
	netdev_upper_dev_unlink(low, mid);
	netdev_upper_dev_unlink(low, top);
	netdev_upper_dev_unlink(mid, top);
	KT_EXPECT_NULL(netdev_master_upper_dev_get(low));
	KT_EXPECT_FALSE(netdev_has_any_upper_dev(low));
	rtnl_unlock();
	destroy(low);
	destroy(mid);
	destroy(top);
}

KTEST(netdev, features_of_lower_devices_combine)
{
	irqs_on on;
	static const struct {
		netdev_features_t all, one, mask, result;
	} cases[] = {
		/* A software device starting from all that may be shared. */
		{NETIF_F_FSO | NETIF_F_NOCACHE_COPY, NETIF_F_SG, NETIF_F_SG, NETIF_F_SG},
		{NETIF_F_FSO, NETIF_F_FSO, 0, NETIF_F_FSO},
		{0, NETIF_F_IP_CSUM | NETIF_F_HW_CSUM, NETIF_F_HW_CSUM, NETIF_F_HW_CSUM},
		{0, NETIF_F_LLTX, ~0ull, 0},
		{0, NETIF_F_VLAN_CHALLENGED, 0, NETIF_F_VLAN_CHALLENGED},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(netdev_increment_features(c.all, c.one, c.mask), c.result);
}
