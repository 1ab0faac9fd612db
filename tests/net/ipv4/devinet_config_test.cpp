/*
 * The address and device-configuration interfaces: the interface address
 * ioctls on a test card, address and netconf messages through a routing
 * socket, the conf and ip_forward files of /proc/sys, and the IPv4 link
 * data of link messages.
 */
#include "tests/net/ipv4/neigh_fixture.h"

#include <net/route.h>
#include <net/rtnetlink.h>
#include <qarno/capability.h>
#include <qarno/if.h>
#include <qarno/netif.h>
#include "net/ipv4/devinet_internal.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/usermem_window.h"
#include "tests/net/core/caller_scope.h"
#include "tests/net/core/rtnl_socket.h"

using namespace neight;

namespace {

struct ifr_in {
	u16 family;
	u16 port;
	__be32 addr;
	u8 zero[8];
};

/* An interface request on name carrying addr (family AF_INET unless 0 is asked). */
int ioctl_addr(unsigned cmd, const char *name, const char *addr, __be32 *out = nullptr, u16 family = 2)
{
	ifreq ifr = {};
	strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
	ifr_in *sin = reinterpret_cast<ifr_in *>(&ifr.ifr_hwaddr);
	sin->family = family;
	sin->addr = addr ? ip(addr) : 0;
	callert::kernel_ds ds;
	int err = devinet_ioctl(&init_net, cmd, &ifr);
	if (out)
		*out = sin->addr;
	return err;
}

int ioctl_flags(const char *name, short flags)
{
	ifreq ifr = {};
	strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
	ifr.ifr_flags = flags;
	callert::kernel_ds ds;
	return devinet_ioctl(&init_net, SIOCSIFFLAGS, &ifr);
}

in_ifaddr *first_ifa(net_device *dev)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	return in_dev ? in_dev->ifa_list : nullptr;
}

const char *addrs(testnic::nic *n)
{
	static char buf[160];
	return addr_list(n->dev, buf, sizeof(buf));
}

ifaddrmsg addr_msg(net_device *dev, u8 prefixlen)
{
	ifaddrmsg m = {};
	m.ifa_family = 2;
	m.ifa_prefixlen = prefixlen;
	m.ifa_index = (u32)dev->ifindex;
	return m;
}

const char *read_text(const char *path)
{
	static char text[64];
	long n = proct::read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

} // namespace

KTEST(devinet_config, address_ioctls_set_classful_addresses_and_read_them_by_label)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	testnic::nic *n = testnic::add(cfg, true);
	KT_ASSERT_NOT_NULL(n);
	const char *name = n->dev->name;
	char alias[IFNAMSIZ];
	snprintf(alias, sizeof(alias), "%s:1", name);

	__be32 got;
	KT_EXPECT_EQ(ioctl_addr(SIOCGIFADDR, name, nullptr, &got), -EADDRNOTAVAIL);
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFADDR, name, "224.0.0.1"), -EINVAL);
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFADDR, name, "192.168.1.5", nullptr, 0), -EINVAL);
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFADDR, "nosuch0", "192.168.1.5"), -ENODEV);

	KT_ASSERT_EQ(ioctl_addr(SIOCSIFADDR, name, "192.168.1.5"), 0);
	in_ifaddr *ifa = first_ifa(n->dev);
	KT_ASSERT_NOT_NULL(ifa);
	KT_EXPECT_EQ(ifa->ifa_prefixlen, 24);
	KT_EXPECT_EQ(ifa->ifa_mask, ip("255.255.255.0"));
	KT_EXPECT_EQ(ifa->ifa_broadcast, ip("192.168.1.255"));
	KT_EXPECT_TRUE(ifa->ifa_flags & IFA_F_PERMANENT);
	KT_EXPECT_STREQ(ifa->ifa_label, name);

	/* A new mask remakes the broadcast the old one made. */
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFNETMASK, name, "255.0.255.0"), -EINVAL);
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFNETMASK, name, "255.255.0.0"), 0);
	KT_EXPECT_EQ(ioctl_addr(SIOCGIFBRDADDR, name, nullptr, &got), 0);
	KT_EXPECT_EQ(got, ip("192.168.255.255"));
	KT_EXPECT_EQ(ioctl_addr(SIOCGIFNETMASK, name, nullptr, &got), 0);
	KT_EXPECT_EQ(got, ip("255.255.0.0"));
	/* One set by hand stays. */
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFBRDADDR, name, "192.168.7.7"), 0);
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFNETMASK, name, "255.255.255.0"), 0);
	KT_EXPECT_EQ(ioctl_addr(SIOCGIFBRDADDR, name, nullptr, &got), 0);
	KT_EXPECT_EQ(got, ip("192.168.7.7"));

	/* An alias is its own address, read by its label. */
	KT_ASSERT_EQ(ioctl_addr(SIOCSIFADDR, alias, "10.9.0.1"), 0);

	/* Its peer address takes only a classful one and reads back as given; the local one stays. */
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFDSTADDR, alias, "224.0.0.9"), -EINVAL);
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFDSTADDR, alias, "10.0.0.9"), 0);
	KT_EXPECT_EQ(ioctl_addr(SIOCGIFDSTADDR, alias, nullptr, &got), 0);
	KT_EXPECT_EQ(got, ip("10.0.0.9"));
	KT_EXPECT_EQ(ioctl_addr(SIOCGIFADDR, alias, nullptr, &got), 0);
	KT_EXPECT_EQ(got, ip("10.9.0.1"));
	KT_EXPECT_EQ(ioctl_addr(SIOCGIFADDR, name, nullptr, &got), 0);
	KT_EXPECT_EQ(got, ip("192.168.1.5"));
	KT_EXPECT_STREQ(addrs(n), "192.168.1.5/24 10.9.0.1/8");

	/* Down on the alias deletes its address; on the device it takes the device down. */
	KT_EXPECT_EQ(ioctl_flags(alias, 0), 0);
	KT_EXPECT_STREQ(addrs(n), "192.168.1.5/24");
	KT_EXPECT_EQ(ioctl_flags(name, 0), 0);
	KT_EXPECT_FALSE(n->dev->flags & IFF_UP);

	/* 0.0.0.0 removes the address. */
	KT_EXPECT_EQ(ioctl_addr(SIOCSIFADDR, name, "0.0.0.0"), 0);
	KT_EXPECT_STREQ(addrs(n), "");

	{
		callert::without_caps no_admin(CAP_NET_ADMIN);
		KT_EXPECT_EQ(ioctl_addr(SIOCSIFADDR, name, "192.168.1.5"), -EPERM);
		KT_EXPECT_EQ(ioctl_flags(name, IFF_UP), -EPERM);
	}
	KT_EXPECT_EQ(ioctl_addr(0x8999, name, nullptr), -EINVAL);
	testnic::remove(n);
}

/* A new address replaces the old one in place: broadcast and scope are made again for the device's kind. */
KTEST(devinet_config, address_ioctl_fits_the_address_to_loopback_and_point_to_point)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	unsigned int broadcast_flags = dev->flags;
	static constexpr struct {
		bool ptp;
		const char *addr;
		int prefix;
		const char *mask, *bcast;
		u8 scope;
	} cases[] = {
		{ false, "127.0.0.5", 8, "255.0.0.0", "127.255.255.255", RT_SCOPE_HOST },
		{ false, "10.1.2.3", 8, "255.0.0.0", "10.255.255.255", RT_SCOPE_UNIVERSE },
		{ true, "172.16.0.1", 32, "255.255.255.255", "0.0.0.0", RT_SCOPE_UNIVERSE },
		{ false, "172.16.0.1", 32, "255.255.255.255", "0.0.0.0", RT_SCOPE_UNIVERSE }, /* unchanged: untouched */
		{ false, "192.168.9.9", 24, "255.255.255.0", "192.168.9.255", RT_SCOPE_UNIVERSE },
	};
	for (const auto &c : cases) {
		dev->flags = c.ptp ? (broadcast_flags & ~IFF_BROADCAST) | IFF_POINTOPOINT : broadcast_flags;
		KT_EXPECT_EQ(ioctl_addr(SIOCSIFADDR, dev->name, c.addr), 0);
		in_ifaddr *ifa = first_ifa(dev);
		KT_ASSERT_NOT_NULL(ifa);
		KT_EXPECT_EQ(ifa->ifa_local, ip(c.addr));
		KT_EXPECT_EQ(ifa->ifa_address, ip(c.addr));
		KT_EXPECT_EQ(ifa->ifa_prefixlen, c.prefix);
		KT_EXPECT_EQ(ifa->ifa_mask, ip(c.mask));
		KT_EXPECT_EQ(ifa->ifa_broadcast, ip(c.bcast));
		KT_EXPECT_EQ(ifa->ifa_scope, c.scope);
		KT_EXPECT_EQ(ifa->ifa_next, nullptr);
		if (ifa->ifa_local != ip(c.addr) || ifa->ifa_scope != c.scope || ifa->ifa_broadcast != ip(c.bcast))
			printk(KERN_INFO "case: %s\n", c.addr);
	}
	dev->flags = broadcast_flags;
	testnic::remove(n);
}

/* SIOCGIFCONF's records: one 32-byte request per address, label and local address, only whole ones fit. */
KTEST(devinet_config, interface_listing_gives_each_address_its_label_and_local_address)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	char alias[IFNAMSIZ];
	snprintf(alias, sizeof(alias), "%s:1", dev->name);
	KT_ASSERT_EQ(ioctl_addr(SIOCSIFADDR, dev->name, "192.168.1.5"), 0);
	KT_ASSERT_EQ(ioctl_addr(SIOCSIFADDR, alias, "10.9.0.1"), 0);
	KT_ASSERT_EQ(ioctl_addr(SIOCSIFDSTADDR, alias, "10.0.0.9"), 0);

	constexpr unsigned long base = 0x10000000ul;
	ifreq recs[3];
	static constexpr struct {
		int len;
		int result;
		unsigned long fault; /* first faulting user address */
	} cases[] = {
		{ 96, 64, ~0ul },
		{ 63, 32, ~0ul },   /* a record's worth short of the second */
		{ 31, 0, ~0ul },
		{ 96, -EFAULT, base + 40 },
	};
	for (const auto &c : cases) {
		memset(recs, 0xAA, sizeof(recs));
		usermem_window w(base, recs, sizeof(recs), c.fault);
		rtnl_lock();
		KT_EXPECT_EQ(inet_gifconf(dev, nullptr, 0), 64);
		KT_EXPECT_EQ(inet_gifconf(dev, reinterpret_cast<char *>(base), c.len), c.result);
		rtnl_unlock();
	}
	memset(recs, 0xAA, sizeof(recs));
	{
		usermem_window w(base, recs, sizeof(recs));
		rtnl_lock();
		KT_EXPECT_EQ(inet_gifconf(dev, reinterpret_cast<char *>(base), 96), 64);
		rtnl_unlock();
	}
	ifreq want = {};
	strcpy(want.ifr_name, alias);
	ifr_in *sin = reinterpret_cast<ifr_in *>(&want.ifr_hwaddr);
	sin->family = 2;
	sin->addr = ip("10.9.0.1");
	KT_EXPECT_EQ(memcmp(&recs[1], &want, sizeof(want)), 0);
	KT_EXPECT_STREQ(recs[0].ifr_name, dev->name);
	KT_EXPECT_EQ(reinterpret_cast<ifr_in *>(&recs[0].ifr_hwaddr)->addr, ip("192.168.1.5"));
	KT_EXPECT_EQ(recs[2].ifr_name[0], (char)0xAA);
	testnic::remove(n);
}

KTEST(devinet_config, address_messages_add_renew_list_and_delete)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_IPV4_IFADDR));

	ifaddrmsg m = addr_msg(dev, 24);
	__be32 local = ip("192.168.3.4");
	rtnlt::request add(RTM_NEWADDR, NLM_F_CREATE, &m, sizeof(m));
	add.attr(IFA_LOCAL, &local, 4);
	KT_ASSERT_EQ(s.call(add), 0);
	KT_EXPECT_STREQ(addrs(n), "192.168.3.4/24");
	KT_EXPECT_EQ(s.count(RTM_NEWADDR), 1);

	/* The notification: defaults filled in, permanent lifetimes shown as infinite. */
	const nlmsg_header *nlh = s.last(RTM_NEWADDR);
	const ifaddrmsg *ifm = (const ifaddrmsg *)nlmsg_data(nlh);
	KT_EXPECT_EQ(ifm->ifa_family, 2);
	KT_EXPECT_EQ(ifm->ifa_prefixlen, 24);
	KT_EXPECT_EQ(ifm->ifa_flags, IFA_F_PERMANENT);
	KT_EXPECT_EQ(ifm->ifa_index, (u32)dev->ifindex);
	rtnlt::attrs<IFA_MAX> a(nlh, sizeof(ifaddrmsg));
	static constexpr int order[] = { IFA_ADDRESS, IFA_LOCAL, IFA_LABEL, IFA_CACHEINFO };
	KT_ASSERT_EQ(a.n, 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(a.order[i], order[i]);
	KT_EXPECT_EQ(nla_get_be32(a[IFA_ADDRESS]), local);
	KT_EXPECT_STREQ((const char *)nla_data(a[IFA_LABEL]), dev->name);
	ifa_cacheinfo ci;
	memcpy(&ci, nla_data(a[IFA_CACHEINFO]), sizeof(ci));
	KT_EXPECT_EQ(ci.ifa_prefered, 0xFFFFFFFFu);
	KT_EXPECT_EQ(ci.ifa_valid, 0xFFFFFFFFu);
	KT_EXPECT_EQ(ci.cstamp, (u32)((first_ifa(dev)->ifa_cstamp + 300000ul) * 100ul / HZ));

	/* Again: refused, unless replacing, which renews the lifetimes and announces it again. */
	KT_EXPECT_EQ(s.call(add), -EEXIST);
	rtnlt::request renew(RTM_NEWADDR, NLM_F_REPLACE, &m, sizeof(m));
	renew.attr(IFA_LOCAL, &local, 4);
	ifa_cacheinfo life = { 100, 200, 0, 0 };
	renew.attr(IFA_CACHEINFO, &life, sizeof(life));
	KT_EXPECT_EQ(s.call(renew), 0);
	KT_EXPECT_EQ(s.count(RTM_NEWADDR), 2);
	KT_EXPECT_EQ(first_ifa(dev)->ifa_valid_lft, 200u);
	KT_EXPECT_FALSE(first_ifa(dev)->ifa_flags & IFA_F_PERMANENT);

	/* Preferred beyond valid, a prefix above 32, no local address, no device. */
	ifa_cacheinfo bad = { 100, 50, 0, 0 };
	rtnlt::request r1(RTM_NEWADDR, 0, &m, sizeof(m));
	KT_EXPECT_EQ(s.call(r1.attr(IFA_LOCAL, &local, 4).attr(IFA_CACHEINFO, &bad, sizeof(bad))), -EINVAL);
	ifaddrmsg wide = addr_msg(dev, 33);
	rtnlt::request r2(RTM_NEWADDR, 0, &wide, sizeof(wide));
	KT_EXPECT_EQ(s.call(r2.attr(IFA_LOCAL, &local, 4)), -EINVAL);
	rtnlt::request r3(RTM_NEWADDR, 0, &m, sizeof(m));
	KT_EXPECT_EQ(s.call(r3), -EINVAL);
	ifaddrmsg nodev = addr_msg(dev, 24);
	nodev.ifa_index = 9999;
	rtnlt::request r4(RTM_NEWADDR, 0, &nodev, sizeof(nodev));
	KT_EXPECT_EQ(s.call(r4.attr(IFA_LOCAL, &local, 4)), -ENODEV);

	/* A dump of family 0 holds AF_INET's addresses: this one among them. */
	{
		u8 family0[4] = {};
		rtnlt::request dump(RTM_GETADDR, NLM_F_DUMP, family0, 1, 90);
		rtnlt::socket d;
		KT_ASSERT_GT(d.send(dump), 0);
		int found = 0, done = 0;
		while ((nlh = d.next()) != nullptr) {
			if (nlh->nlmsg_type == NLMSG_DONE)
				done++;
			if (nlh->nlmsg_type != RTM_NEWADDR)
				continue;
			rtnlt::attrs<IFA_MAX> da(nlh, sizeof(ifaddrmsg));
			if (da[IFA_LOCAL] && nla_get_be32(da[IFA_LOCAL]) == local)
				found++;
		}
		KT_EXPECT_EQ(found, 1);
		KT_EXPECT_EQ(done, 1);
	}

	/* Deleting by the local address alone, whatever the prefix; then nothing is left to match. */
	ifaddrmsg any = addr_msg(dev, 0);
	rtnlt::request del(RTM_DELADDR, 0, &any, sizeof(any));
	del.attr(IFA_LOCAL, &local, 4);
	KT_EXPECT_EQ(s.call(del), 0);
	KT_EXPECT_STREQ(addrs(n), "");
	KT_EXPECT_EQ(s.count(RTM_DELADDR), 1);
	KT_EXPECT_EQ(s.call(del), -EADDRNOTAVAIL);
	testnic::remove(n);
}

/* A dump larger than one message buffer resumes where it stopped: every address once, in order. */
KTEST(devinet_config, address_dump_resumes_inside_a_device_and_across_devices)
{
	testnic::irqs_on irqs;
	testnic::nic *a = testnic::add({}, true);
	testnic::nic *b = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	constexpr int NA = 120, NB = 3; /* about 80 bytes each: NA spans more than two buffers */
	char addr[20];
	for (int i = 0; i < NA; i++) {
		snprintf(addr, sizeof(addr), "10.1.%d.1", i);
		KT_ASSERT_EQ(add_addr(a->dev, addr, 24), 0);
	}
	for (int i = 0; i < NB; i++) {
		snprintf(addr, sizeof(addr), "10.99.%d.1", i);
		KT_ASSERT_EQ(add_addr(b->dev, addr, 24), 0);
	}

	int seen_a = 0, seen_b = 0, out_of_order = 0, bad_header = 0;
	u8 fam[4] = { 2 };
	rtnlt::request r(RTM_GETADDR, NLM_F_DUMP, fam, 1, 77);
	rtnlt::socket s;
	int err = s.dump(r, [&](const nlmsg_header *nlh) {
		if (nlh->nlmsg_type != RTM_NEWADDR || nlh->nlmsg_seq != 77 || !(nlh->nlmsg_flags & NLM_F_MULTI))
			bad_header++;
		const ifaddrmsg *ifm = (const ifaddrmsg *)nlmsg_data(nlh);
		rtnlt::attrs<IFA_MAX> at(nlh, sizeof(ifaddrmsg));
		if (!at[IFA_LOCAL])
			return;
		u32 local = ntohl(nla_get_be32(at[IFA_LOCAL]));
		if (ifm->ifa_index == (u32)a->dev->ifindex) {
			out_of_order += local != ((10u << 24) | (1u << 16) | ((u32)seen_a << 8) | 1);
			seen_a++;
		} else if (ifm->ifa_index == (u32)b->dev->ifindex) {
			out_of_order += local != ((10u << 24) | (99u << 16) | ((u32)seen_b << 8) | 1);
			seen_b++;
		}
	});
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(seen_a, NA);
	KT_EXPECT_EQ(seen_b, NB);
	KT_EXPECT_EQ(out_of_order, 0);
	KT_EXPECT_EQ(bad_header, 0);
	testnic::remove(b);
	testnic::remove(a);
}

/* A box runs for days: the stamps must not wrap when the uptime in ms times 100 passes 2^32. */
KTEST(devinet_config, address_stamps_stay_hundredths_since_boot_after_half_a_day)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	KT_ASSERT_EQ(ioctl_addr(SIOCSIFADDR, dev->name, "192.168.7.4"), 0);
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_IPV4_IFADDR));

	static constexpr struct {
		unsigned long uptime_ms;
		u32 hundredths;
	} cases[] = {
		{ 1000, 100 },
		{ 42949672ul, 4294967u },     /* the last ms whose product still fits */
		{ 13ul * 3600 * 1000, 4680000u }, /* 13 hours */
		{ 30ul * 86400 * 1000, 259200000u },
	};
	for (const auto &c : cases) {
		in_ifaddr *ifa = first_ifa(dev);
		ifa->ifa_cstamp = INITIAL_JIFFIES + c.uptime_ms;
		ifa->ifa_tstamp = INITIAL_JIFFIES + c.uptime_ms;
		rtnl_lock();
		rtmsg_ifa(RTM_NEWADDR, ifa, nullptr, 0);
		rtnl_unlock();
		const nlmsg_header *nlh = s.last(RTM_NEWADDR);
		KT_ASSERT_NOT_NULL(nlh);
		rtnlt::attrs<IFA_MAX> a(nlh, sizeof(ifaddrmsg));
		KT_ASSERT_NOT_NULL(a[IFA_CACHEINFO]);
		ifa_cacheinfo ci;
		memcpy(&ci, nla_data(a[IFA_CACHEINFO]), sizeof(ci));
		KT_EXPECT_EQ(ci.cstamp, c.hundredths);
		KT_EXPECT_EQ(ci.tstamp, c.hundredths);
	}
	testnic::remove(n);
}

KTEST(devinet_config, netconf_answers_for_all_default_and_a_device)
{
	testnic::irqs_on irqs;
	rtnlt::socket s;
	struct {
		int ifindex;
		int err;
	} const cases[] = {
		{ NETCONFA_IFINDEX_ALL, 0 },
		{ NETCONFA_IFINDEX_DEFAULT, 0 },
		{ init_net.loopback_dev->ifindex, 0 },
		{ 9999, -EINVAL },
	};
	for (const auto &c : cases) {
		u8 fam[4] = { 2 };
		rtnlt::request r(RTM_GETNETCONF, 0, fam, 1, 3);
		r.attr(NETCONFA_IFINDEX, &c.ifindex, 4);
		KT_EXPECT_EQ(s.call(r), c.err);
	}
	/* Three answers, each 52 bytes with the index it was asked for. */
	KT_EXPECT_EQ(s.count(RTM_NEWNETCONF), 3);
	u8 fam[4] = { 2 };
	rtnlt::request all(RTM_GETNETCONF, 0, fam, 1, 4);
	int idx = NETCONFA_IFINDEX_ALL;
	all.attr(NETCONFA_IFINDEX, &idx, 4);
	KT_ASSERT_GT(s.send(all), 0);
	const nlmsg_header *nlh = s.next();
	KT_ASSERT_NOT_NULL(nlh);
	KT_EXPECT_EQ(nlh->nlmsg_type, RTM_NEWNETCONF);
	KT_EXPECT_EQ(nlh->nlmsg_len, 52u);
	rtnlt::attrs<NETCONFA_MAX> a(nlh, 1);
	KT_ASSERT_EQ(a.n, 4);
	KT_EXPECT_EQ(nla_get_s32(a[NETCONFA_IFINDEX]), -1);
	KT_EXPECT_EQ(nla_get_s32(a[NETCONFA_FORWARDING]), ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1]);

	rtnlt::request none(RTM_GETNETCONF, 0, fam, 1);
	KT_EXPECT_EQ(s.call(none), -EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, devinet_config, conf_files_reach_devices_and_forwarding_tells_netconf)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	in_device *in_dev = __in_dev_get_rtnl(n->dev);
	KT_ASSERT_NOT_NULL(in_dev);
	char path[80];
	snprintf(path, sizeof(path), "/proc/sys/net/ipv4/conf/%s/rp_filter", n->dev->name);
	KT_EXPECT_STREQ(read_text(path), "0\n");
	KT_EXPECT_STREQ(read_text("/proc/sys/net/ipv4/conf/all/accept_redirects"), "1\n");
	KT_EXPECT_STREQ(read_text("/proc/sys/net/ipv4/conf/default/accept_source_route"), "1\n");

	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_IPV4_NETCONF));
	/* A default the device never set reaches it, with one notification for the default record. */
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/net/ipv4/conf/default/rp_filter", "2\n"), 2l);
	KT_EXPECT_EQ(IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_RP_FILTER), 2);
	KT_ASSERT_EQ(s.count(RTM_NEWNETCONF), 1);
	rtnlt::attrs<NETCONFA_MAX> a(s.last(RTM_NEWNETCONF), 1);
	KT_EXPECT_EQ(nla_get_s32(a[NETCONFA_IFINDEX]), NETCONFA_IFINDEX_DEFAULT);
	KT_EXPECT_NOT_NULL(a[NETCONFA_RP_FILTER]);
	KT_EXPECT_NULL(a[NETCONFA_FORWARDING]);
	/* Once the device set its own, the default no longer reaches it. */
	KT_EXPECT_EQ(sysfst::write_file(path, "1\n"), 2l);
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/net/ipv4/conf/default/rp_filter", "0\n"), 2l);
	KT_EXPECT_EQ(IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_RP_FILTER), 1);

	/* ip_forward: every device and the default forward, "all" stops accepting redirects. */
	int before = s.count(RTM_NEWNETCONF);
	int devices = 0;
	net_device *dev;
	for_each_netdev(&init_net, dev)
		if (__in_dev_get_rtnl(dev))
			devices++;
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/net/ipv4/ip_forward", "1\n"), 2l);
	KT_EXPECT_EQ(IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_FORWARDING), 1);
	KT_EXPECT_EQ(ipv4_devconf_dflt.data[IPV4_DEVCONF_FORWARDING - 1], 1);
	KT_EXPECT_EQ(ipv4_devconf_all.data[IPV4_DEVCONF_ACCEPT_REDIRECTS - 1], 0);
	KT_EXPECT_EQ(s.count(RTM_NEWNETCONF), before + 2 + devices);
	KT_EXPECT_STREQ(read_text("/proc/sys/net/ipv4/conf/all/forwarding"), "1\n");
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/net/ipv4/ip_forward", "0\n"), 2l);
	KT_EXPECT_EQ(ipv4_devconf_all.data[IPV4_DEVCONF_ACCEPT_REDIRECTS - 1], 1);
	testnic::remove(n);
	/* The device's directory goes with it. */
	KT_EXPECT_STREQ(read_text(path), "(error)");
}

/* rtnl_mutex held (its holder may be waiting for this writer): a forwarding write is undone and restarts. */
KTEST_AT(KT_STAGE_MOUNTS, devinet_config, forwarding_writes_restart_while_the_lock_is_held)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	in_device *in_dev = __in_dev_get_rtnl(n->dev);
	KT_ASSERT_NOT_NULL(in_dev);
	char dev_path[80];
	snprintf(dev_path, sizeof(dev_path), "/proc/sys/net/ipv4/conf/%s/forwarding", n->dev->name);
	const struct {
		const char *path;
		int *value;
		long result;
	} cases[] = {
		{ "/proc/sys/net/ipv4/ip_forward", &ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1], -ERESTARTNOINTR },
		{ dev_path, &in_dev->cnf.data[IPV4_DEVCONF_FORWARDING - 1], -ERESTARTNOINTR },
		/* The default's only tells netconf: it needs no lock. */
		{ "/proc/sys/net/ipv4/conf/default/forwarding", &ipv4_devconf_dflt.data[IPV4_DEVCONF_FORWARDING - 1], 2 },
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(*c.value, 0);
		file *f = filp_open(c.path, O_WRONLY, 0);
		KT_ASSERT_FALSE(IS_ERR(f));
		loff_t pos = 0;
		rtnl_lock();
		long n_written = vfs_write(f, "1\n", 2, &pos);
		rtnl_unlock();
		bool restart = current_thread_info()->flags & _TIF_SIGPENDING;
		current_thread_info()->flags &= ~_TIF_SIGPENDING;
		proct::close(f);
		KT_EXPECT_EQ(n_written, c.result);
		KT_EXPECT_EQ(restart, c.result == -ERESTARTNOINTR);
		KT_EXPECT_EQ(pos, c.result < 0 ? 0 : 2);
		KT_EXPECT_EQ(*c.value, c.result < 0 ? 0 : 1);
		*c.value = 0;
	}
	testnic::remove(n);
}

/* Which writes invalidate cached routes, and which mark the value as the device's own. */
KTEST_AT(KT_STAGE_MOUNTS, devinet_config, conf_writes_invalidate_routes_as_each_value_needs)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	in_device *in_dev = __in_dev_get_rtnl(n->dev);
	KT_ASSERT_NOT_NULL(in_dev);
	in_dev->cnf.state = 0;

	static constexpr struct {
		int attr;
		const char *file;
		const char *text;
		int flushes;
		int marked; /* -1: either */
	} cases[] = {
		{ IPV4_DEVCONF_ACCEPT_LOCAL, "accept_local", "1\n", 0, 1 },
		{ IPV4_DEVCONF_ACCEPT_LOCAL, "accept_local", "2\n", 0, 1 },
		{ IPV4_DEVCONF_ACCEPT_LOCAL, "accept_local", "0\n", 1, 1 }, /* only turning it off */
		{ IPV4_DEVCONF_ARP_IGNORE, "arp_ignore", "1\n", 0, 1 },
		{ IPV4_DEVCONF_ROUTE_LOCALNET, "route_localnet", "1\n", 1, 0 }, /* any change */
		{ IPV4_DEVCONF_ROUTE_LOCALNET, "route_localnet", "1\n", 0, 0 },
		{ IPV4_DEVCONF_ROUTE_LOCALNET, "route_localnet", "0\n", 1, 0 },
		{ IPV4_DEVCONF_NOPOLICY, "disable_policy", "1\n", 1, 0 },
		{ IPV4_DEVCONF_FORCE_IGMP_VERSION, "force_igmp_version", "2\n", 1, 0 },
		{ IPV4_DEVCONF_FORWARDING, "forwarding", "1\n", 1, -1 },
		{ IPV4_DEVCONF_FORWARDING, "forwarding", "1\n", 0, -1 },
	};
	char path[80];
	for (const auto &c : cases) {
		snprintf(path, sizeof(path), "/proc/sys/net/ipv4/conf/%s/%s", n->dev->name, c.file);
		int before = rt_genid_ipv4(&init_net);
		KT_EXPECT_EQ(sysfst::write_file(path, c.text), 2l);
		KT_EXPECT_EQ(rt_genid_ipv4(&init_net) - before, c.flushes);
		KT_EXPECT_EQ(IN_DEV_CONF_GET(in_dev, c.attr), c.text[0] - '0');
		if (c.marked >= 0)
			KT_EXPECT_EQ((in_dev->cnf.state >> (c.attr - 1)) & 1, (u32)c.marked);
	}
	testnic::remove(n);
}

KTEST(devinet_config, link_messages_carry_and_set_the_devices_ipv4_settings)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	in_device *in_dev = __in_dev_get_rtnl(n->dev);
	rtnlt::socket s;

	/* IFLA_AF_SPEC > AF_INET > IFLA_INET_CONF: the 26 values in number order. */
	ifinfomsg ifm = {};
	ifm.ifi_index = n->dev->ifindex;
	rtnlt::request set(RTM_SETLINK, 0, &ifm, sizeof(ifm));
	int af_spec = set.nest(IFLA_AF_SPEC);
	int inet = set.nest(2);
	int conf = set.nest(IFLA_INET_CONF);
	set.u32_attr(IPV4_DEVCONF_ARP_IGNORE, 2);
	set.end_nest(conf);
	set.end_nest(inet);
	set.end_nest(af_spec);
	KT_EXPECT_EQ(s.call(set), 0);
	KT_EXPECT_EQ(IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_ARP_IGNORE), 2);
	KT_EXPECT_TRUE(in_dev->cnf.state & (1u << (IPV4_DEVCONF_ARP_IGNORE - 1)));

	/* A value numbered past the 26 is refused before anything changes. */
	rtnlt::request bad(RTM_SETLINK, 0, &ifm, sizeof(ifm));
	af_spec = bad.nest(IFLA_AF_SPEC);
	inet = bad.nest(2);
	conf = bad.nest(IFLA_INET_CONF);
	bad.u32_attr(27, 1);
	bad.end_nest(conf);
	bad.end_nest(inet);
	bad.end_nest(af_spec);
	KT_EXPECT_EQ(s.call(bad), -EINVAL);

	/* A family without link data is refused. */
	rtnlt::request other(RTM_SETLINK, 0, &ifm, sizeof(ifm));
	af_spec = other.nest(IFLA_AF_SPEC);
	inet = other.nest(10);
	other.end_nest(inet);
	other.end_nest(af_spec);
	KT_EXPECT_EQ(s.call(other), -EAFNOSUPPORT);

	rtnlt::request get(RTM_GETLINK, 0, &ifm, sizeof(ifm));
	KT_ASSERT_GT(s.send(get), 0);
	const nlmsg_header *nlh = s.next();
	KT_ASSERT_NOT_NULL(nlh);
	rtnlt::attrs<IFLA_MAX> a(nlh, sizeof(ifinfomsg));
	KT_ASSERT_NOT_NULL(a[IFLA_AF_SPEC]);
	const nlattr *fam = (const nlattr *)nla_data(a[IFLA_AF_SPEC]);
	KT_EXPECT_EQ(nla_type(fam), 2);
	const nlattr *cfg = (const nlattr *)nla_data(fam);
	KT_EXPECT_EQ(nla_type(cfg), IFLA_INET_CONF);
	KT_ASSERT_EQ(nla_len(cfg), 104);
	int values[26];
	memcpy(values, nla_data(cfg), sizeof(values));
	KT_EXPECT_EQ(values[IPV4_DEVCONF_ARP_IGNORE - 1], 2);
	KT_EXPECT_EQ(values[IPV4_DEVCONF_ACCEPT_REDIRECTS - 1], 1);
	testnic::remove(n);
}
