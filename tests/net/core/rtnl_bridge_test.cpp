/*
 * Routing netlink's bridge family: forwarding-entry requests refused at
 * their checks or for want of an operation, a device whose driver adds
 * entries (with the notification that follows), and the dumps of
 * entries and bridge links, empty or through the default fills.
 */
#include <net/neighbour.h>
#include <net/rtnetlink.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"
#include "tests/net/core/netdev_fixture.h"
#include "tests/net/core/rtnl_socket.h"

namespace {

constexpr u8 BR = 7, NTF_SELF = 0x02, NTF_MASTER = 0x04;
constexpr int NDA_LLADDR = 2;

int fdb_adds;
int t_fdb_add(void *, void **, net_device *, const unsigned char *, u16)
{
	fdb_adds++;
	return 0;
}
/* The delete sees the request's attributes as the add does. */
int fdb_dels;
bool fdb_del_saw_address;
int t_fdb_del(void *, void **tb, net_device *, const unsigned char *addr)
{
	const nlattr *a = static_cast<const nlattr *>(tb[2]);
	fdb_del_saw_address = a && nla_len(a) == 6 && !memcmp(nla_data(a), addr, 6);
	fdb_dels++;
	return 0;
}
int t_bridge_getlink(skbuff *skb, u32 pid, u32 seq, net_device *dev, u32)
{
	return ndo_dflt_bridge_getlink(skb, pid, seq, dev, 0);
}
int t_fdb_dump(skbuff *skb, void *cb, net_device *dev, int idx)
{
	return ndo_dflt_fdb_dump(skb, static_cast<netlink_callback *>(cb), dev, idx);
}

/* A registered test device, with the bridge operations of a switching driver when asked. */
struct br_dev {
	ndt::irqs_on irqs;
	net_device *dev;
	net_device_ops ops = ndt::test_ops;
	explicit br_dev(bool with_ops)
	{
		dev = ndt::make("qbr%d");
		if (with_ops) {
			ops.ndo_fdb_add = t_fdb_add;
			ops.ndo_fdb_del = t_fdb_del;
			ops.ndo_fdb_dump = t_fdb_dump;
			ops.ndo_bridge_getlink = t_bridge_getlink;
			dev->netdev_ops = &ops;
		}
		if (register_netdev(dev)) {
			free_netdev(dev);
			dev = nullptr;
		}
	}
	~br_dev()
	{
		if (dev)
			ndt::destroy(dev);
	}
};

rtnlt::request fdb(int type, int ifindex, u8 flags, const u8 *addr)
{
	ndmsg ndm = {};
	ndm.ndm_family = BR;
	ndm.ndm_ifindex = ifindex;
	ndm.ndm_flags = flags;
	rtnlt::request r(type, 0, &ndm, sizeof(ndm));
	if (addr)
		r.attr(NDA_LLADDR, addr, 6);
	return r;
}

/* A dump of family 7: how many messages of want_type came before NLMSG_DONE, or -1 for any other end. */
int dump_count(int type, int want_type)
{
	rtnlt::socket s;
	u8 fam[4] = {BR};
	rtnlt::request r(type, NLM_F_DUMP, fam, sizeof(fam));
	int n = 0;
	bool others = false;
	int err = s.dump(r, [&](const nlmsg_header *h) {
		if (h->nlmsg_type == want_type)
			n++;
		else
			others = true;
	});
	return err || others ? -1 : n;
}

} // namespace

KTEST(rtnl_bridge, forwarding_requests_are_checked_then_need_an_operation)
{
	br_dev d(false);
	KT_ASSERT_NOT_NULL(d.dev);
	const u8 good[6] = {0x02, 0, 0, 0, 0, 1}, mcast[6] = {0x01, 0x00, 0x5e, 0, 0, 1}, zero[6] = {};
	int idx = d.dev->ifindex;
	struct {
		int type, ifindex;
		u8 flags;
		const u8 *addr;
		int err;
		const char *logged;
	} cases[] = {
		{RTM_NEWNEIGH, idx, 0, mcast, -EINVAL, "PF_BRIDGE: RTM_NEWNEIGH with invalid ether address\n"},
		{RTM_NEWNEIGH, idx, 0, zero, -EINVAL, "PF_BRIDGE: RTM_NEWNEIGH with invalid ether address\n"},
		{RTM_NEWNEIGH, 0, 0, good, -EINVAL, "PF_BRIDGE: RTM_NEWNEIGH with invalid ifindex\n"},
		{RTM_NEWNEIGH, 99999, 0, good, -ENODEV, "PF_BRIDGE: RTM_NEWNEIGH with unknown ifindex\n"},
		{RTM_NEWNEIGH, idx, 0, nullptr, -EINVAL, "PF_BRIDGE: RTM_NEWNEIGH with invalid address\n"},
		{RTM_NEWNEIGH, idx, 0, good, -EOPNOTSUPP, nullptr},
		{RTM_NEWNEIGH, idx, NTF_SELF, good, -EOPNOTSUPP, nullptr},
		{RTM_NEWNEIGH, idx, NTF_MASTER, good, -EOPNOTSUPP, nullptr},
		{RTM_DELNEIGH, idx, 0, mcast, -EINVAL, "PF_BRIDGE: RTM_DELNEIGH with invalid ether address\n"},
		{RTM_DELNEIGH, 99999, 0, good, -ENODEV, "PF_BRIDGE: RTM_DELNEIGH with unknown ifindex\n"},
		{RTM_DELNEIGH, idx, NTF_SELF, good, -EOPNOTSUPP, nullptr},
	};
	for (auto &c : cases) {
		u64 mark = ring_mark();
		rtnlt::socket s;
		rtnlt::request r = fdb(c.type, c.ifindex, c.flags, c.addr);
		KT_EXPECT_EQ(s.call(r), c.err);
		size_t n;
		const char *log = ring_text_since(mark, &n);
		if (c.logged)
			KT_EXPECT_NOT_NULL(strstr(log, c.logged));
		else
			KT_EXPECT_NULL(strstr(log, "PF_BRIDGE"));
	}

	/* Bridge links: a device without master does nothing, and tells nobody. */
	ifinfomsg ifm = {};
	ifm.ifi_family = BR;
	ifm.ifi_index = idx;
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_LINK));
	rtnlt::request set(RTM_SETLINK, 0, &ifm, sizeof(ifm));
	KT_EXPECT_EQ(s.call(set), -EOPNOTSUPP);
	KT_EXPECT_EQ(s.count(RTM_NEWLINK), 0);
	ifm.ifi_index = 99999;
	rtnlt::request gone(RTM_DELLINK, 0, &ifm, sizeof(ifm));
	KT_EXPECT_EQ(s.call(gone), -ENODEV);

	/* Nobody offers a dump: both dumps are their end alone. */
	KT_EXPECT_EQ(dump_count(RTM_GETNEIGH, RTM_NEWNEIGH), 0);
	KT_EXPECT_EQ(dump_count(RTM_GETLINK, RTM_NEWLINK), 0);
}

KTEST(rtnl_bridge, a_switching_driver_adds_entries_and_dumps_through_the_defaults)
{
	br_dev d(true);
	KT_ASSERT_NOT_NULL(d.dev);
	static const u8 uc[6] = {0x02, 0xaa, 0, 0, 0, 1}, mc[6] = {0x01, 0x00, 0x5e, 0, 0, 9};
	{
		rtnl_lock();
		dev_uc_add(d.dev, uc);
		dev_mc_add(d.dev, mc);
		rtnl_unlock();
	}

	/* NTF_SELF with the device's own add: done, and told to the neighbour group in 40 bytes. */
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_NEIGH));
	fdb_adds = 0;
	rtnlt::request r = fdb(RTM_NEWNEIGH, d.dev->ifindex, NTF_SELF, uc);
	KT_EXPECT_EQ(s.call(r), 0);
	KT_EXPECT_EQ(fdb_adds, 1);
	const nlmsg_header *n = s.last(RTM_NEWNEIGH);
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(n->nlmsg_len, 40u);
	const auto *ndm = (const ndmsg *)nlmsg_data(n);
	KT_EXPECT_EQ(ndm->ndm_family, BR);
	KT_EXPECT_EQ(ndm->ndm_flags, NTF_SELF);
	KT_EXPECT_EQ(ndm->ndm_state, NUD_PERMANENT);
	KT_EXPECT_EQ(ndm->ndm_ifindex, d.dev->ifindex);
	rtnlt::attrs<5> at(n, sizeof(ndmsg));
	KT_ASSERT_NOT_NULL(at[NDA_LLADDR]);
	KT_EXPECT_MEMEQ(nla_data(at[NDA_LLADDR]), uc, 6);

	/* Its own delete gets the attribute table too, and the removal is told the same way. */
	fdb_dels = 0;
	fdb_del_saw_address = false;
	rtnlt::request del = fdb(RTM_DELNEIGH, d.dev->ifindex, NTF_SELF, uc);
	KT_EXPECT_EQ(s.call(del), 0);
	KT_EXPECT_EQ(fdb_dels, 1);
	KT_EXPECT_TRUE(fdb_del_saw_address);
	const nlmsg_header *gone = s.last(RTM_DELNEIGH);
	KT_ASSERT_NOT_NULL(gone);
	KT_EXPECT_EQ(gone->nlmsg_len, 40u);

	/* The default dump: the device's own address, the one added, then the multicast list. */
	int entries = 0;
	{
		netdev_hw_addr *ha;
		netdev_for_each_uc_addr(ha, d.dev) entries++;
		netdev_for_each_mc_addr(ha, d.dev) entries++;
	}
	KT_EXPECT_GE(entries, 2);
	KT_EXPECT_EQ(dump_count(RTM_GETNEIGH, RTM_NEWNEIGH), entries);
	/* The default bridge link: one message for the device. */
	KT_EXPECT_EQ(dump_count(RTM_GETLINK, RTM_NEWLINK), 1);
}
