/*
 * Interface addresses on the tests' cards: primaries and secondaries
 * with their order, deletion with and without promotion (the messages
 * each sends), the refusals, relabelling on a name change, source
 * selection, and the device events that make and end a device's IPv4
 * state. Lifetimes are devinet_lifetime_test's.
 */
#include "tests/net/ipv4/neigh_fixture.h"

#include "tests/ktest/exported.h"
#include "tests/net/core/rtnl_socket.h"
#include <qarno/netif.h>

using namespace neight;

namespace {

// Every addrs() call is handed this one buffer, so a list has to be compared before the next one
// is taken.
char list[256];

const char *addrs(testnic::nic *n) { return addr_list(n->dev, list, sizeof(list)); }

// A card that is up and has no address yet. The default name is a pattern, so a test can hold two
// such cards at once.
testnic::nic *bare(const char *name = "tnic%d")
{
	testnic::config cfg;
	cfg.name = name;
	return testnic::add(cfg, true);
}

} // namespace

// Two turns, each on a new card: without promotion the secondary goes with its primary, with
// promotion it takes over as a primary.
KTEST(devinet, addresses_of_one_subnet_become_secondaries_and_go_or_are_promoted_with_their_primary)
{
	testnic::irqs_on on;
	for (int promote = 0; promote <= 1; promote++) {
		testnic::nic *n = bare();
		KT_ASSERT_NOT_NULL(n);
		IN_DEV_CONF_SET(__in_dev_get_rtnl(n->dev), IPV4_DEVCONF_PROMOTE_SECONDARIES, promote);
		KT_EXPECT_EQ(add_addr(n->dev, "10.0.0.1", 8), 0);
		KT_EXPECT_EQ(add_addr(n->dev, "10.0.0.2", 8), 0);
		KT_EXPECT_EQ(add_addr(n->dev, "192.168.1.1", 24), 0);
		KT_EXPECT_STREQ(addrs(n), "10.0.0.1/8 192.168.1.1/24 10.0.0.2/8s");
		// Joined after the additions, so the counts hold only what the deletion sends.
		rtnlt::socket seen(rtnlt::group_bit(RTNLGRP_IPV4_IFADDR));
		del_addr(n->dev, "10.0.0.1");
		if (!promote) {
			KT_EXPECT_STREQ(addrs(n), "192.168.1.1/24");
			KT_EXPECT_EQ(seen.count(RTM_DELADDR), 2);
			KT_EXPECT_EQ(seen.count(RTM_NEWADDR), 0);
		} else {
			KT_EXPECT_STREQ(addrs(n), "192.168.1.1/24 10.0.0.2/8");
			KT_EXPECT_EQ(seen.count(RTM_DELADDR), 1);
			KT_ASSERT_EQ(seen.count(RTM_NEWADDR), 1);
			const nlmsg_header *nlh = seen.last(RTM_NEWADDR);
			rtnlt::attrs<IFA_MAX> a(nlh, sizeof(ifaddrmsg));
			KT_ASSERT_NOT_NULL(a[IFA_LOCAL]);
			KT_EXPECT_EQ(nla_get_be32(a[IFA_LOCAL]), ip("10.0.0.2"));
			// The flag has to be cleared before the message is built, or listeners would still
			// take the address for a secondary.
			KT_EXPECT_EQ(((const ifaddrmsg *)nlmsg_data(nlh))->ifa_flags & IFA_F_SECONDARY, 0);
		}
		testnic::remove(n);
	}
}

KTEST(devinet, a_promoted_address_stays_listed_when_no_primary_of_its_scope_follows)
{
	/* The deleted primary heads the list and the only later primary has a wider scope. */
	testnic::irqs_on on;
	testnic::nic *n = bare();
	KT_ASSERT_NOT_NULL(n);
	IN_DEV_CONF_SET(__in_dev_get_rtnl(n->dev), IPV4_DEVCONF_PROMOTE_SECONDARIES, 1);
	KT_EXPECT_EQ(add_addr(n->dev, "10.0.0.1", 8, RT_SCOPE_HOST), 0);
	KT_EXPECT_EQ(add_addr(n->dev, "192.168.1.1", 24), 0);
	KT_EXPECT_EQ(add_addr(n->dev, "10.0.0.2", 8, RT_SCOPE_HOST), 0);
	KT_EXPECT_STREQ(addrs(n), "10.0.0.1/8 192.168.1.1/24 10.0.0.2/8s");
	del_addr(n->dev, "10.0.0.1");
	// With no later primary of host scope to stand behind, the promoted address takes the head,
	// ahead of the wider universe scope.
	KT_EXPECT_STREQ(addrs(n), "10.0.0.2/8 192.168.1.1/24");
	KT_EXPECT_EQ(__ip_dev_find(&init_net, ip("10.0.0.2"), false), n->dev);
	testnic::remove(n);
}

KTEST(devinet, duplicates_and_scope_clashes_are_refused_and_primaries_order_by_scope)
{
	testnic::irqs_on on;
	testnic::nic *n = bare();
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(add_addr(n->dev, "10.0.0.1", 8), 0);
	KT_EXPECT_EQ(add_addr(n->dev, "10.0.0.1", 8), -EEXIST);
	KT_EXPECT_EQ(add_addr(n->dev, "10.0.0.2", 8, RT_SCOPE_HOST), -EINVAL);
	KT_EXPECT_EQ(add_addr(n->dev, "172.16.0.1", 12, RT_SCOPE_LINK), 0);
	KT_EXPECT_EQ(add_addr(n->dev, "127.1.0.1", 16, RT_SCOPE_HOST), 0);
	// The reverse of the order of adding: host scope comes before link, and link before universe.
	KT_EXPECT_STREQ(addrs(n), "127.1.0.1/16 172.16.0.1/12 10.0.0.1/8");
	/* 0.0.0.0 adds nothing. */
	KT_EXPECT_EQ(add_addr(n->dev, "0.0.0.0", 8), 0);
	KT_EXPECT_STREQ(addrs(n), "127.1.0.1/16 172.16.0.1/12 10.0.0.1/8");
	testnic::remove(n);
}

KTEST(devinet, a_new_device_name_relabels_its_addresses)
{
	testnic::irqs_on on;
	testnic::config cfg;
	cfg.name = "tst%d";
	// Unlike the cards of bare(), this one is down while it is renamed.
	testnic::nic *n = testnic::add(cfg, false);
	KT_ASSERT_NOT_NULL(n);
	char alias[IFNAMSIZ];
	snprintf(alias, sizeof(alias), "%s:1", n->dev->name);
	KT_EXPECT_EQ(add_addr(n->dev, "10.0.0.1", 24), 0);
	KT_EXPECT_EQ(add_addr(n->dev, "10.1.0.1", 24, RT_SCOPE_UNIVERSE, alias), 0);
	KT_EXPECT_EQ(add_addr(n->dev, "10.2.0.1", 24), 0);
	rtnlt::socket seen(rtnlt::group_bit(RTNLGRP_IPV4_IFADDR));
	rtnl_lock();
	KT_EXPECT_EQ(dev_change_name(n->dev, "lan0"), 0);
	rtnl_unlock();
	// The first address gets the plain name, the second keeps its ":1", and the third, which had
	// no suffix, gets its position in the list, 3.
	const char *want[] = { "lan0", "lan0:1", "lan0:3" };
	int i = 0;
	for (in_ifaddr *ifa = __in_dev_get_rtnl(n->dev)->ifa_list; ifa; ifa = ifa->ifa_next, i++)
		KT_EXPECT_STREQ(ifa->ifa_label, want[i]);
	// Without this count a list that ended early would pass the loop unnoticed.
	KT_EXPECT_EQ(i, 3);
	KT_EXPECT_EQ(seen.count(RTM_NEWADDR), 3);
	testnic::remove(n);
}

KTEST(devinet, source_selection_prefers_the_destination_subnet_and_falls_back_to_another_device)
{
	testnic::irqs_on on;
	testnic::nic *a = bare(), *b = bare();
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(add_addr(a->dev, "10.0.0.1", 24), 0);
	KT_EXPECT_EQ(add_addr(a->dev, "10.1.0.1", 24), 0);
	KT_EXPECT_EQ(inet_select_addr(a->dev, ip("10.1.0.9"), RT_SCOPE_UNIVERSE), ip("10.1.0.1"));
	KT_EXPECT_EQ(inet_select_addr(a->dev, ip("8.8.8.8"), RT_SCOPE_UNIVERSE), ip("10.0.0.1"));
	KT_EXPECT_EQ(inet_select_addr(a->dev, 0, RT_SCOPE_UNIVERSE), ip("10.0.0.1"));
	/* A device without addresses takes another's, never a link-scope one. */
	del_addr(a->dev, "10.0.0.1");
	del_addr(a->dev, "10.1.0.1");
	KT_EXPECT_EQ(add_addr(b->dev, "169.254.1.1", 16, RT_SCOPE_LINK), 0);
	KT_EXPECT_EQ(add_addr(b->dev, "10.3.0.1", 24), 0);
	KT_EXPECT_EQ(inet_select_addr(a->dev, ip("10.9.9.9"), RT_SCOPE_LINK), ip("10.3.0.1"));
	KT_EXPECT_EQ(inet_select_addr(a->dev, ip("10.9.9.9"), RT_SCOPE_HOST), ip("10.3.0.1"));
	/* The on-link test and the owner of an address. */
	in_device *bi = __in_dev_get_rtnl(b->dev);
	KT_EXPECT_EQ(inet_addr_onlink(bi, ip("10.3.0.7"), ip("10.3.0.8")), 1);
	KT_EXPECT_EQ(inet_addr_onlink(bi, ip("10.3.0.7"), ip("10.4.0.8")), 0);
	KT_EXPECT_EQ(__ip_dev_find(&init_net, ip("10.3.0.1"), false), b->dev);
	// Being in the subnet is not enough: only a configured address has an owner.
	KT_EXPECT_NULL(__ip_dev_find(&init_net, ip("10.3.0.2"), false));
	rtnl_lock();
	KT_EXPECT_NOT_NULL(inet_ifa_byprefix(bi, ip("10.3.0.0"), inet_make_mask(24)));
	// The mask has to match exactly, so the /24 address is not found under /16.
	KT_EXPECT_NULL(inet_ifa_byprefix(bi, ip("10.3.0.0"), inet_make_mask(16)));
	rtnl_unlock();
	testnic::remove(b);
	testnic::remove(a);
}

KTEST(devinet, loopback_up_has_its_address_and_a_too_small_mtu_ends_ipv4_on_a_device)
{
	testnic::irqs_on on;
	net_device *lo = init_net.loopback_dev;
	KT_ASSERT_NOT_NULL(lo);
	KT_ASSERT_NOT_NULL(__in_dev_get_rtnl(lo));
	rtnl_lock();
	KT_EXPECT_EQ(dev_open(lo), 0);
	rtnl_unlock();
	in_ifaddr *ifa = __in_dev_get_rtnl(lo)->ifa_list;
	KT_ASSERT_NOT_NULL(ifa);
	KT_EXPECT_EQ(ifa->ifa_local, ip("127.0.0.1"));
	KT_EXPECT_EQ(ifa->ifa_mask, ip("255.0.0.0"));
	KT_EXPECT_EQ(ifa->ifa_scope, RT_SCOPE_HOST);
	KT_EXPECT_EQ(ifa->ifa_flags & IFA_F_PERMANENT, IFA_F_PERMANENT);
	KT_EXPECT_STREQ(ifa->ifa_label, "lo");
	KT_EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rtnl(lo), IPV4_DEVCONF_NOPOLICY), 1);

	/* Below 68 bytes the device carries no IPv4; at 68 it has IPv4 state again, without addresses. */
	unsigned mtu = lo->mtu;
	// Held over the whole MTU sequence, so no other configuration change comes between the steps.
	rtnl_lock();
	KT_EXPECT_EQ(dev_set_mtu(lo, 67), 0);
	KT_EXPECT_NULL(__in_dev_get_rtnl(lo));
	KT_EXPECT_NULL(__ip_dev_find(&init_net, ip("127.0.0.1"), false));
	KT_EXPECT_EQ(dev_set_mtu(lo, 68), 0);
	KT_ASSERT_NOT_NULL(__in_dev_get_rtnl(lo));
	KT_EXPECT_NULL(__in_dev_get_rtnl(lo)->ifa_list);
	// The loopback device is shared with other tests, so it gets its old MTU back.
	dev_set_mtu(lo, (int)mtu);
	rtnl_unlock();
}

// A driver built as a module links only to exported symbols, so a lost export would break it while
// the kernel itself still builds.
KTEST(devinet, what_drivers_call_of_the_address_state_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(in_dev_get),	     OFFERED(in_dev_finish_destroy),	  OFFERED(inetdev_by_index),
		OFFERED(__ip_dev_find),	     OFFERED(inet_select_addr),		  OFFERED(inet_confirm_addr),
		OFFERED(register_inetaddr_notifier), OFFERED(unregister_inetaddr_notifier),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
