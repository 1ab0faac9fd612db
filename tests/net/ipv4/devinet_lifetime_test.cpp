/*
 * Address lifetimes over half a minute of the virtual clock (hosted
 * only): deprecated after the preferred lifetime with one message,
 * deleted after the valid one; the lifetime rules of set_ifa_lifetime.
 */
#include "tests/net/ipv4/neigh_fixture.h"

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

} // namespace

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
