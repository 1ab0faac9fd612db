/*
 * Address lifetimes over half a minute of the virtual clock (hosted
 * only): deprecated after the preferred lifetime with one message,
 * deleted after the valid one; the lifetime rules of set_ifa_lifetime.
 * Start-up's periodic work of addresses and neighbours, before either
 * exists.
 */
#include "tests/net/ipv4/neigh_fixture.h"

#include "net/ipv4/devinet_internal.h"
#include "sim/timers.h"
#include "tests/net/core/rtnl_socket.h"

using namespace neight;

namespace {

char list[256];

const char *addrs(testnic::nic *n) { return addr_list(n->dev, list, sizeof(list)); }

testnic::nic *bare()
{
	testnic::config cfg;
	return testnic::add(cfg, true);
}

/* A driver's companion address, deleted by its notifier when the leader goes. */
__be32 leader, follower;

int drop_follower(notifier_block *, unsigned long event, void *ptr)
{
	in_ifaddr *ifa = static_cast<in_ifaddr *>(ptr);
	if (event != NETDEV_DOWN_ADDR || ifa->ifa_local != leader)
		return NOTIFY_DONE;
	for (in_ifaddr **ifap = &ifa->ifa_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next)
		if ((*ifap)->ifa_local == follower) {
			inet_del_ifa(ifa->ifa_dev, ifap, 1);
			break;
		}
	return NOTIFY_DONE;
}

notifier_block follower_nb = {.notifier_call = drop_follower};

} // namespace

/*
 * Both run from start-up on, with no address and no neighbour yet: the
 * lifetime check ran at once and comes back within two minutes, the ARP
 * table's collection runs every half base reachable time.
 */
KTEST(devinet_lifetime, start_up_runs_the_lifetime_check_and_the_arp_collection_before_any_address)
{
	testnic::irqs_on on;
	KT_EXPECT_EQ(arp_tbl.entries, 0);
	KT_ASSERT_TRUE(delayed_work_pending(&check_lifetime_work));
	unsigned long next = check_lifetime_work.timer.expires;
	KT_EXPECT_GT(next - jiffies, 0ul);
	KT_EXPECT_LE(next - jiffies, 121ul * HZ); /* raised to a whole second */
	KT_ASSERT_TRUE(delayed_work_pending(&arp_tbl.gc_work));
	unsigned long runs = arp_tbl.stats.periodic_gc_runs;
	/* The first pass comes within the drawn reachable time (below 1.5 base), the next half a base later. */
	unsigned long base = (unsigned long)arp_tbl.parms.base_reachable_time;
	for (unsigned long start = jiffies; jiffies - start <= base * 2;)
		pass(10000); /* shorter than a sleep the deadlock check allows */
	KT_EXPECT_GE(arp_tbl.stats.periodic_gc_runs, runs + 2);
	KT_EXPECT_TRUE(delayed_work_pending(&arp_tbl.gc_work));
	KT_EXPECT_EQ(arp_tbl.entries, 0);
}

KTEST(devinet_lifetime, lifetimes_deprecate_and_then_delete_an_address)
{
	testnic::irqs_on on;
	testnic::nic *n = bare();
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(add_addr(n->dev, "10.0.0.1", 24), 0);
	rtnl_lock();
	in_ifaddr *ifa = __in_dev_get_rtnl(n->dev)->ifa_list;
	set_ifa_lifetime(ifa, 30, 10);
	rtnl_unlock();
	KT_EXPECT_EQ(ifa->ifa_flags & (IFA_F_PERMANENT | IFA_F_DEPRECATED), 0);
	rtnlt::socket seen(rtnlt::group_bit(RTNLGRP_IPV4_IFADDR));
	pass(9000);
	KT_EXPECT_EQ(ifa->ifa_flags & IFA_F_DEPRECATED, 0);
	pass(2500);
	KT_EXPECT_EQ(ifa->ifa_flags & IFA_F_DEPRECATED, IFA_F_DEPRECATED);
	KT_EXPECT_EQ(seen.count(RTM_NEWADDR), 1);
	KT_EXPECT_STREQ(addrs(n), "10.0.0.1/24");
	pass(17000);
	KT_EXPECT_STREQ(addrs(n), "10.0.0.1/24");
	pass(2500);
	KT_EXPECT_STREQ(addrs(n), "");
	KT_EXPECT_EQ(seen.count(RTM_DELADDR), 1);

	/* A preferred lifetime of 0 deprecates at once; infinite lifetimes make it permanent. */
	in_ifaddr probe = {};
	set_ifa_lifetime(&probe, 30, 0);
	KT_EXPECT_EQ(probe.ifa_flags & (IFA_F_PERMANENT | IFA_F_DEPRECATED), IFA_F_DEPRECATED);
	set_ifa_lifetime(&probe, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	KT_EXPECT_EQ(probe.ifa_flags & (IFA_F_PERMANENT | IFA_F_DEPRECATED), IFA_F_PERMANENT);
	set_ifa_lifetime(&probe, 0x7FFFFFFF, 0x7FFFFFFF);
	KT_EXPECT_EQ(probe.ifa_valid_lft, 0x7FFFFFFFu / HZ);
	testnic::remove(n);
}

/*
 * The three addresses share one hash chain, newest first: 10.0.1.210
 * (expiring), 10.0.2.210 (permanent, which a notifier deletes with the
 * first) and 10.0.3.210 (expiring). The check goes on past the entry a
 * deletion took with it and deletes the third in the same run.
 */
KTEST(devinet_lifetime, a_deletion_that_takes_the_next_entry_of_its_chain_leaves_the_walk_sound)
{
	testnic::irqs_on on;
	testnic::nic *n = bare();
	KT_ASSERT_NOT_NULL(n);
	const char *order[] = {"10.0.3.210", "10.0.2.210", "10.0.1.210"};
	for (const char *a : order)
		KT_ASSERT_EQ(add_addr(n->dev, a, 24), 0);
	leader = ip("10.0.1.210");
	follower = ip("10.0.2.210");
	register_inetaddr_notifier(&follower_nb);
	rtnl_lock();
	for (in_ifaddr *ifa = __in_dev_get_rtnl(n->dev)->ifa_list; ifa; ifa = ifa->ifa_next)
		if (ifa->ifa_local != follower)
			set_ifa_lifetime(ifa, 5, 5);
	rtnl_unlock();
	cancel_delayed_work(&check_lifetime_work);
	queue_delayed_work(system_wq, &check_lifetime_work, 0);
	pass(7000);
	KT_EXPECT_STREQ(addrs(n), "");
	unregister_inetaddr_notifier(&follower_nb);
	testnic::remove(n);
}
