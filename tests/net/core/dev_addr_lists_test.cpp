/* Device address lists: counted entries, global users, exclusive adds, the primary address and syncing. */
#include <qarno/ktest.h>
#include "tests/ktest/grace_period.h"
#include "netdev_fixture.h"

using namespace ndt;

namespace {
const unsigned char mc1[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
const unsigned char uc1[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

/* The entry of addr in list, or null. */
netdev_hw_addr *entry_of(netdev_hw_addr_list *list, const unsigned char *addr)
{
	netdev_hw_addr *ha;
	netdev_hw_addr_list_for_each(ha, list)
		if (!memcmp(ha->addr, addr, 6))
			return ha;
	return nullptr;
}
} // namespace

KTEST(dev_addr_lists, counted_and_global_users_share_an_entry)
{
	irqs_on on;
	net_device *d = make("ndt%d");
	KT_ASSERT_NOT_NULL(d);
	/* As an open device: only such a one has its receive filter programmed. */
	d->flags |= IFF_UP;
	set_bit(__LINK_STATE_PRESENT, &d->state);
	KT_EXPECT_EQ(dev_mc_add(d, mc1), 0);
	KT_EXPECT_EQ(dev_mc_add(d, mc1), 0);
	KT_EXPECT_EQ(netdev_mc_count(d), 1);
	KT_EXPECT_EQ(entry_of(&d->mc, mc1)->refcount, 2);
	int programmed = drv_of(d)->rx_modes;
	KT_EXPECT_EQ(dev_mc_del(d, mc1), 0);
	KT_EXPECT_EQ(netdev_mc_count(d), 1);
	KT_EXPECT_EQ(dev_mc_del(d, mc1), 0);
	KT_EXPECT_EQ(netdev_mc_count(d), 0);
	KT_EXPECT_EQ(drv_of(d)->rx_modes, programmed + 2);
	KT_EXPECT_EQ(dev_mc_del(d, mc1), -ENOENT);
	KT_EXPECT_EQ(drv_of(d)->rx_modes, programmed + 2);

	/* One global user on top of the counted ones. */
	dev_mc_add(d, mc1);
	dev_mc_add(d, mc1);
	KT_EXPECT_EQ(dev_mc_add_global(d, mc1), 0);
	KT_EXPECT_EQ(dev_mc_add_global(d, mc1), 0);
	KT_EXPECT_EQ(entry_of(&d->mc, mc1)->refcount, 3);
	KT_EXPECT_EQ(dev_mc_del_global(d, mc1), 0);
	KT_EXPECT_EQ(entry_of(&d->mc, mc1)->refcount, 2);
	KT_EXPECT_FALSE(entry_of(&d->mc, mc1)->global_use);
	KT_EXPECT_EQ(dev_mc_del_global(d, mc1), -ENOENT);

	/* An exclusive add refuses an address present in any way. */
	KT_EXPECT_EQ(dev_mc_add_excl(d, mc1), -EEXIST);
	KT_EXPECT_EQ(dev_uc_add_excl(d, uc1), 0);
	KT_EXPECT_EQ(dev_uc_add_excl(d, uc1), -EEXIST);
	KT_EXPECT_TRUE(entry_of(&d->uc, uc1)->global_use);

	static const unsigned char long_addr[33] = {};
	KT_EXPECT_EQ(__hw_addr_add_ex(&d->uc, long_addr, 33, NETDEV_HW_ADDR_T_UNICAST, false), -EINVAL);
	dev_uc_flush(d);
	dev_mc_flush(d);
	KT_EXPECT_EQ(netdev_uc_count(d) + netdev_mc_count(d), 0);
	grace_period();
	free_netdev(d);
}

KTEST(dev_addr_lists, the_primary_address_stays_and_changes_are_announced)
{
	irqs_on on;
	recorder r;
	net_device *d = make("ndt%d");
	KT_ASSERT_EQ(register_netdev(d), 0);
	static const unsigned char zero[6] = {};
	const unsigned char *primary = d->dev_addr;
	rtnl_lock();
	KT_EXPECT_EQ(dev_addr_del(d, zero, NETDEV_HW_ADDR_T_LAN), -ENOENT);
	KT_EXPECT_EQ(dev_addr_add(d, uc1, NETDEV_HW_ADDR_T_SAN), 0);
	KT_EXPECT_EQ(dev_addr_del(d, uc1, NETDEV_HW_ADDR_T_SAN), 0);
	/* A second user of the primary address may go; the primary stays. */
	KT_EXPECT_EQ(dev_addr_add(d, zero, NETDEV_HW_ADDR_T_LAN), 0);
	KT_EXPECT_EQ(dev_addr_del(d, zero, NETDEV_HW_ADDR_T_LAN), 0);
	KT_EXPECT_EQ(dev_addr_del(d, zero, NETDEV_HW_ADDR_T_LAN), -ENOENT);
	rtnl_unlock();
	KT_EXPECT_EQ(d->dev_addr, primary);
	KT_EXPECT_EQ(r.count(d, NETDEV_CHANGEADDR), 4);
	destroy(d);
}

KTEST(dev_addr_lists, an_upper_device_syncs_its_lists_into_the_lower_one)
{
	irqs_on on;
	net_device *upper = make("ndt%d"), *lower = make("ndt%d");
	KT_EXPECT_EQ(dev_mc_add(upper, mc1), 0);
	KT_EXPECT_EQ(dev_mc_sync(lower, upper), 0);
	KT_ASSERT_NOT_NULL(entry_of(&lower->mc, mc1));
	KT_EXPECT_EQ(entry_of(&upper->mc, mc1)->synced, 1);
	KT_EXPECT_EQ(entry_of(&upper->mc, mc1)->refcount, 2);
	/* Synced twice is still one copy. */
	KT_EXPECT_EQ(dev_mc_sync(lower, upper), 0);
	KT_EXPECT_EQ(entry_of(&lower->mc, mc1)->refcount, 1);

	/* The owner lets go: the next sync takes it from both. */
	KT_EXPECT_EQ(dev_mc_del(upper, mc1), 0);
	KT_EXPECT_NOT_NULL(entry_of(&upper->mc, mc1));
	KT_EXPECT_EQ(dev_mc_sync(lower, upper), 0);
	KT_EXPECT_EQ(netdev_mc_count(upper), 0);
	KT_EXPECT_EQ(netdev_mc_count(lower), 0);

	/* Unsync takes back what was copied and the copy's reference. */
	KT_EXPECT_EQ(dev_uc_add(upper, uc1), 0);
	KT_EXPECT_EQ(dev_uc_sync(lower, upper), 0);
	dev_uc_unsync(lower, upper);
	KT_EXPECT_EQ(netdev_uc_count(lower), 0);
	KT_EXPECT_EQ(entry_of(&upper->uc, uc1)->refcount, 1);
	KT_EXPECT_EQ(entry_of(&upper->uc, uc1)->synced, 0);

	/* Different address lengths do not mix. */
	lower->addr_len = 8;
	KT_EXPECT_EQ(dev_uc_sync(lower, upper), -EINVAL);
	dev_uc_flush(upper);
	grace_period();
	free_netdev(upper);
	free_netdev(lower);
}

namespace {

/* List changes that program the receive filter, on an up device (and an up lower one for the copies). */
struct filter_change {
	const char *what;
	int (*change)(net_device *dev, net_device *lower);
};

constexpr filter_change filter_changes[] = {
	{"dev_mc_add", [](net_device *d, net_device *) { return dev_mc_add(d, mc1); }},
	{"dev_mc_add_global", [](net_device *d, net_device *) { return dev_mc_add_global(d, mc1); }},
	{"dev_mc_del_global", [](net_device *d, net_device *) { return dev_mc_del_global(d, mc1); }},
	{"dev_uc_add", [](net_device *d, net_device *) { return dev_uc_add(d, uc1); }},
	{"dev_uc_sync", [](net_device *d, net_device *l) { return dev_uc_sync(l, d); }},
	{"dev_uc_unsync",
	 [](net_device *d, net_device *l) {
		 dev_uc_unsync(l, d);
		 return 0;
	 }},
	{"dev_uc_del", [](net_device *d, net_device *) { return dev_uc_del(d, uc1); }},
	{"dev_mc_del", [](net_device *d, net_device *) { return dev_mc_del(d, mc1); }},
	{"dev_uc_add_excl", [](net_device *d, net_device *) { return dev_uc_add_excl(d, uc1); }},
	{"dev_mc_add_excl", [](net_device *d, net_device *) { return dev_mc_add_excl(d, mc1); }},
};

} // namespace

/* The driver walks the lists NET_RX also changes: it is called with software interrupts off. */
KTEST(dev_addr_lists, list_changes_program_the_filter_with_software_interrupts_off)
{
	irqs_on on;
	net_device *d = make("ndt%d"), *lower = make("ndt%d");
	KT_ASSERT_NOT_NULL(d);
	KT_ASSERT_NOT_NULL(lower);
	net_device *both[] = {d, lower};
	for (net_device *dev : both) {
		dev->flags |= IFF_UP;
		set_bit(__LINK_STATE_PRESENT, &dev->state);
	}
	for (const filter_change &c : filter_changes) {
		printk(KERN_INFO "case: %s\n", c.what);
		int programmed = drv_of(d)->rx_modes + drv_of(lower)->rx_modes;
		/* Unicast addresses may change the promiscuity count, which is the configuration lock's. */
		rtnl_lock();
		KT_EXPECT_EQ(c.change(d, lower), 0);
		rtnl_unlock();
		KT_EXPECT_GT(drv_of(d)->rx_modes + drv_of(lower)->rx_modes, programmed);
		KT_EXPECT_EQ(drv_of(d)->rx_modes_bh_on + drv_of(lower)->rx_modes_bh_on, 0);
		drv_of(d)->rx_modes_bh_on = drv_of(lower)->rx_modes_bh_on = 0;
	}
	dev_uc_flush(d);
	dev_mc_flush(d);
	dev_uc_flush(lower);
	grace_period();
	free_netdev(d);
	free_netdev(lower);
}
