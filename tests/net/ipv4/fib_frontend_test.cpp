/*
 * The routing tables as interface addresses shape them: the local,
 * broadcast and prefix routes of an address, a device going up and
 * down, address types, and the /proc/net files that show the tables.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <net/netlink.h>
#include <net/route.h>
#include <qarno/netif.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/net/core/caller_scope.h"
#include "tests/net/ipv4/fib_fixture.h"
#include "tests/net/test_nic.h"

using fibt::ip;

namespace {

char text[16384];

const char *read_text(const char *path)
{
	long n = proct::read_file(path, text, sizeof(text) - 1);
	if (n < 0)
		return "(error)";
	text[n] = 0;
	return text;
}

/* The line of /proc/net/route for a destination, without its padding, or null. */
const char *route_line(const char *all, const char *prefix, char *out, size_t len)
{
	for (const char *p = all; *p;) {
		const char *e = strchr(p, '\n');
		if (!e)
			break;
		if (strncmp(p, prefix, strlen(prefix)) == 0) {
			size_t n = (size_t)(e - p) < len - 1 ? (size_t)(e - p) : len - 1;
			memcpy(out, p, n);
			out[n] = 0;
			while (n && out[n - 1] == ' ')
				out[--n] = 0;
			return out;
		}
		p = e + 1;
	}
	return nullptr;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fib_frontend, an_address_on_an_up_device_installs_its_four_routes)
{
	proct::mounted mnt;
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(192, 168, 1, 10), 24, ip(192, 168, 1, 255)));

	struct {
		u32 table, addr;
		int len;
		u8 type;
	} const want[] = {
		{RT_TABLE_LOCAL, ip(192, 168, 1, 10), 32, RTN_LOCAL},
		{RT_TABLE_LOCAL, ip(192, 168, 1, 255), 32, RTN_BROADCAST},
		{RT_TABLE_LOCAL, ip(192, 168, 1, 0), 32, RTN_BROADCAST},
		{RT_TABLE_MAIN, ip(192, 168, 1, 77), 24, RTN_UNICAST},
	};
	for (const auto &w : want) {
		fibt::answer a = fibt::lookup_in(w.table, w.addr);
		KT_EXPECT_EQ(a.ret, 0);
		KT_EXPECT_EQ(a.len, w.len);
		KT_EXPECT_EQ(a.type, w.type);
	}
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_LOCAL, ip(192, 168, 1, 77)).ret, 1);
	KT_EXPECT_EQ(inet_addr_type(&init_net, htonl(ip(192, 168, 1, 10))), (unsigned)RTN_LOCAL);
	KT_EXPECT_EQ(inet_addr_type(&init_net, htonl(ip(192, 168, 1, 255))), (unsigned)RTN_BROADCAST);
	KT_EXPECT_EQ(inet_addr_type(&init_net, htonl(ip(192, 168, 1, 7))), (unsigned)RTN_UNICAST);
	KT_EXPECT_EQ(inet_addr_type(&init_net, htonl(ip(0, 1, 2, 3))), (unsigned)RTN_BROADCAST);
	KT_EXPECT_EQ(inet_addr_type(&init_net, htonl(ip(224, 0, 0, 1))), (unsigned)RTN_MULTICAST);

	/* /proc/net/route: the main table's prefix route, in 127 columns, addresses as the native word. */
	const char *all = read_text("/proc/net/route");
	KT_EXPECT_EQ(strncmp(all, "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT   ",
			     75),
		     0);
	for (const char *p = all; *p;) {
		const char *e = strchr(p, '\n');
		KT_ASSERT_NOT_NULL(e);
		KT_EXPECT_EQ(e - p, 127);
		p = e + 1;
	}
	char line[160], prefix[32];
	snprintf(prefix, sizeof(prefix), "%s\t0001A8C0", nic->dev->name);
	const char *l = route_line(all, prefix, line, sizeof(line));
	KT_ASSERT_NOT_NULL(l);
	char expect[160];
	snprintf(expect, sizeof(expect), "%s\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0", nic->dev->name);
	KT_EXPECT_STREQ(l, expect);

	/* Deleting the address takes all four away again. */
	fibt::del_addr(nic->dev, ip(192, 168, 1, 10));
	for (const auto &w : want)
		KT_EXPECT_EQ(fibt::lookup_in(w.table, w.addr).ret, 1);
	testnic::remove(nic);
}

KTEST(fib_frontend, point_to_point_and_host_addresses_get_no_network_broadcasts)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	/* A /31: its prefix route, no broadcasts for the network or its end. */
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(10, 9, 0, 0), 31, 0));
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_MAIN, ip(10, 9, 0, 1)).len, 31);
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_LOCAL, ip(10, 9, 0, 1)).ret, 1);
	/* A /32 whose prefix is itself: the local route only. */
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(10, 8, 0, 5), 32, 0));
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_LOCAL, ip(10, 8, 0, 5)).type, RTN_LOCAL);
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_MAIN, ip(10, 8, 0, 5)).ret, 1);
	fibt::del_addr(nic->dev, ip(10, 8, 0, 5));
	fibt::del_addr(nic->dev, ip(10, 9, 0, 0));
	testnic::remove(nic);
}

KTEST(fib_frontend, a_down_device_keeps_only_its_local_routes_until_it_comes_up)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, false);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(172, 20, 0, 1), 16, ip(172, 20, 255, 255)));
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_LOCAL, ip(172, 20, 0, 1)).type, RTN_LOCAL);
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_LOCAL, ip(172, 20, 255, 255)).ret, 1);
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_MAIN, ip(172, 20, 3, 3)).ret, 1);

	rtnl_lock();
	KT_EXPECT_EQ(dev_open(nic->dev), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_LOCAL, ip(172, 20, 255, 255)).type, RTN_BROADCAST);
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_MAIN, ip(172, 20, 3, 3)).len, 16);

	/* Down: the prefix route's next hop dies and is flushed, the local route stays. */
	rtnl_lock();
	KT_EXPECT_EQ(dev_close(nic->dev), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_MAIN, ip(172, 20, 3, 3)).ret, 1);
	KT_EXPECT_EQ(fibt::lookup_in(RT_TABLE_LOCAL, ip(172, 20, 0, 1)).type, RTN_LOCAL);
	fibt::del_addr(nic->dev, ip(172, 20, 0, 1));
	testnic::remove(nic);
}

KTEST_AT(KT_STAGE_MOUNTS, fib_frontend, fib_trie_and_triestat_show_the_tables)
{
	proct::mounted mnt;
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(192, 168, 1, 10), 24, ip(192, 168, 1, 255)));

	/* Tables in hash order (main before local); internal nodes with their key bits, pos, bits, full and empty children. */
	KT_EXPECT_STREQ(read_text("/proc/net/fib_trie"), "Main:\n"
							 "  |-- 192.168.1.0\n"
							 "     /24 link UNICAST\n"
							 "Local:\n"
							 "  +-- 192.168.1.0/24 1 0 0\n"
							 "     +-- 192.168.1.0/28 1 0 0\n"
							 "        |-- 192.168.1.0\n"
							 "           /32 link BROADCAST\n"
							 "        |-- 192.168.1.10\n"
							 "           /32 host LOCAL\n"
							 "     |-- 192.168.1.255\n"
							 "        /32 link BROADCAST\n");

	const char *stat = read_text("/proc/net/fib_triestat");
	KT_EXPECT_EQ(strncmp(stat, "Basic info: size of leaf: 20 bytes, size of tnode: 36 bytes.\n", 61), 0);
	const char *m = strstr(stat, "Main:\n");
	KT_ASSERT_NOT_NULL(m);
	/* Leaves at depths 2, 2 and 1: 1.66 on average; 3 leaves, 3 prefixes, 2 nodes of width 1 with 4 pointers. */
	KT_EXPECT_STREQ(m, "Main:\n\tAver depth:     0.00\n\tMax depth:      0\n\tLeaves:         1\n\tPrefixes:       1\n"
			   "\tInternal nodes: 0\n\t\n\tPointers: 0\nNull ptrs: 0\nTotal size: 1  kB\n"
			   "Local:\n\tAver depth:     1.66\n\tMax depth:      2\n\tLeaves:         3\n\tPrefixes:       3\n"
			   "\tInternal nodes: 2\n\t  1: 2\n\tPointers: 4\nNull ptrs: 0\nTotal size: 1  kB\n");
	fibt::del_addr(nic->dev, ip(192, 168, 1, 10));
	testnic::remove(nic);
}

KTEST(fib_frontend, route_information_is_shared_and_validated)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255)));
	fib_table *mainb = fib_get_table(&init_net, RT_TABLE_MAIN);
	fibt::table other(7);
	int oif = nic->dev->ifindex;

	/* One gateway route in two tables: one route information with two routes on it. */
	fibt::route via = {.dst = ip(10, 0, 0, 0), .len = 8, .oif = oif, .scope = RT_SCOPE_UNIVERSE, .gw = ip(192, 0, 2, 9)};
	KT_ASSERT_EQ(fibt::add(mainb, via), 0);
	KT_ASSERT_EQ(fibt::add(other.tb, via), 0);
	ipv4_flow_key fl4 = {};
	fl4.daddr = htonl(ip(10, 1, 1, 1));
	fib_result r1 = {}, r2 = {};
	KT_ASSERT_EQ(fib_table_lookup(mainb, &fl4, &r1, FIB_LOOKUP_NOREF), 0);
	KT_ASSERT_EQ(fib_table_lookup(other.tb, &fl4, &r2, FIB_LOOKUP_NOREF), 0);
	KT_EXPECT_EQ(r1.fi, r2.fi);
	KT_EXPECT_EQ(r1.fi->fib_treeref, 2);
	KT_EXPECT_EQ(r1.fi->fib_nh[0].nh_scope, RT_SCOPE_LINK);

	struct {
		fibt::route r;
		int err;
	} const cases[] = {
		/* The gateway is a broadcast address. */
		{{.dst = ip(10, 2, 0, 0), .len = 16, .oif = oif, .scope = RT_SCOPE_UNIVERSE, .gw = ip(192, 0, 2, 255)}, -EINVAL},
		/* No route reaches the gateway. */
		{{.dst = ip(10, 3, 0, 0), .len = 16, .oif = oif, .scope = RT_SCOPE_UNIVERSE, .gw = ip(203, 0, 113, 1)},
		 -ENETUNREACH},
		/* On-link gateways need a scope below link. */
		{{.dst = ip(10, 4, 0, 0), .len = 16, .oif = oif, .scope = RT_SCOPE_LINK, .gw = ip(203, 0, 113, 1),
		  .nh_flags = RTNH_F_ONLINK},
		 -EINVAL},
		/* A host route takes no gateway. */
		{{.dst = ip(10, 5, 0, 0), .len = 16, .oif = oif, .scope = RT_SCOPE_HOST, .gw = ip(192, 0, 2, 9)}, -EINVAL},
		/* A device route on a missing device. */
		{{.dst = ip(10, 6, 0, 0), .len = 16, .oif = 999, .scope = RT_SCOPE_LINK}, -ENODEV},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(fibt::add(mainb, c.r), c.err);

	/* A gateway reached only through another gateway route takes that route's scope. */
	fibt::route deep = {.dst = ip(10, 7, 0, 0), .len = 16, .oif = oif, .scope = RT_SCOPE_UNIVERSE, .gw = ip(10, 9, 9, 9)};
	KT_EXPECT_EQ(fibt::add(mainb, deep), -ENETUNREACH); /* the /8 is universe scope, the lookup asks for link */

	/* An advertised MSS above its limit is cut; an MTU metric below a header and a fragment unit is refused. */
	u8 mx[8];
	nlattr nla = {.nla_len = 8, .nla_type = RTAX_ADVMSS};
	u32 big = 70000;
	memcpy(mx, &nla, 4);
	memcpy(mx + 4, &big, 4);
	fib_config cfg = fibt::config({.dst = ip(10, 10, 0, 0), .len = 16, .oif = oif, .scope = RT_SCOPE_UNIVERSE,
				       .gw = ip(192, 0, 2, 9)},
				      RT_TABLE_MAIN);
	cfg.fc_mx = reinterpret_cast<const nlattr *>(mx);
	cfg.fc_mx_len = 8;
	rtnl_lock();
	KT_EXPECT_EQ(fib_table_insert(mainb, &cfg), 0);
	rtnl_unlock();
	fl4.daddr = htonl(ip(10, 10, 1, 1));
	KT_ASSERT_EQ(fib_table_lookup(mainb, &fl4, &r1, FIB_LOOKUP_NOREF), 0);
	KT_EXPECT_EQ(r1.fi->fib_metrics[RTAX_ADVMSS - 1], 65495u);

	/* An MTU metric is cut at 65520 only; one below a header and a fragment unit is kept, and the route's MTU is 68. */
	struct {
		u32 asked, stored, used;
	} const mtus[] = {{20, 20, 68}, {67, 67, 68}, {68, 68, 68}, {70000, 65520, 65520}};
	u8 third = 11;
	for (const auto &m : mtus) {
		nla.nla_type = RTAX_MTU;
		memcpy(mx, &nla, 4);
		memcpy(mx + 4, &m.asked, 4);
		cfg.fc_dst = htonl(ip(10, third, 0, 0));
		rtnl_lock();
		KT_EXPECT_EQ(fib_table_insert(mainb, &cfg), 0);
		rtnl_unlock();
		fl4.daddr = htonl(ip(10, third, 1, 1));
		KT_ASSERT_EQ(fib_table_lookup(mainb, &fl4, &r1, FIB_LOOKUP_NOREF), 0);
		KT_EXPECT_EQ(r1.fi->fib_metrics[RTAX_MTU - 1], m.stored);
		ipv4_flow_key out = {};
		out.daddr = htonl(ip(10, third, 1, 1));
		rtable *rt = ip_route_output_key(&init_net, &out);
		KT_ASSERT_FALSE(IS_ERR(rt));
		KT_EXPECT_EQ(dst_mtu(&rt->dst), m.used);
		ip_rt_put(rt);
		fibt::del(mainb, {.dst = ip(10, third, 0, 0), .len = 16});
		third++;
	}
	/* A metric without its 32-bit value is refused, not read past its end. */
	nla = {.nla_len = 4, .nla_type = RTAX_WINDOW};
	memcpy(mx, &nla, 4);
	cfg.fc_mx_len = 4;
	cfg.fc_dst = htonl(ip(10, 12, 0, 0));
	rtnl_lock();
	KT_EXPECT_EQ(fib_table_insert(mainb, &cfg), -EINVAL);
	rtnl_unlock();

	fibt::del(mainb, via);
	fibt::del(other.tb, via);
	fibt::del(mainb, {.dst = ip(10, 10, 0, 0), .len = 16});
	fibt::del_addr(nic->dev, ip(192, 0, 2, 1));
	testnic::remove(nic);
}

/*
 * /proc/net/route for routes of every kind in the main table: the
 * gateway, host and reject flags, "*" for a route without a device, the
 * metrics (the advertised MSS shown with 40 added, the RTT divided by 8),
 * and no line for broadcast and multicast routes.
 */
KTEST_AT(KT_STAGE_MOUNTS, fib_frontend, proc_net_route_shows_flags_and_metrics_and_leaves_out_broadcasts)
{
	proct::mounted mnt;
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255)));
	fib_table *mainb = fib_get_table(&init_net, RT_TABLE_MAIN);
	int oif = nic->dev->ifindex;
	const char *dev = nic->dev->name;

	fibt::route via = {.dst = ip(10, 0, 0, 0), .len = 8, .prio = 2, .oif = oif, .scope = RT_SCOPE_UNIVERSE,
			   .gw = ip(192, 0, 2, 9)};
	u8 mx[24];
	const struct {
		u16 type;
		u32 val;
	} metrics[] = {{RTAX_ADVMSS, 1400}, {RTAX_WINDOW, 5000}, {RTAX_RTT, 803}};
	for (unsigned i = 0; i < ARRAY_SIZE(metrics); i++) {
		nlattr nla = {.nla_len = 8, .nla_type = metrics[i].type};
		memcpy(mx + 8 * i, &nla, 4);
		memcpy(mx + 8 * i + 4, &metrics[i].val, 4);
	}
	fib_config cfg = fibt::config(via, RT_TABLE_MAIN);
	cfg.fc_mx = reinterpret_cast<const nlattr *>(mx);
	cfg.fc_mx_len = sizeof(mx);
	rtnl_lock();
	KT_ASSERT_EQ(fib_table_insert(mainb, &cfg), 0);
	rtnl_unlock();

	const fibt::route others[] = {
		{.dst = ip(198, 51, 100, 7), .len = 32, .prio = 3, .oif = oif, .scope = RT_SCOPE_LINK},
		{.dst = ip(203, 0, 113, 0), .len = 24, .type = RTN_UNREACHABLE, .prio = 4, .scope = RT_SCOPE_UNIVERSE},
		{.dst = ip(203, 0, 114, 0), .len = 24, .type = RTN_PROHIBIT, .prio = 5, .scope = RT_SCOPE_UNIVERSE},
		{.dst = ip(203, 0, 115, 0), .len = 24, .type = RTN_BLACKHOLE, .prio = 6, .scope = RT_SCOPE_UNIVERSE},
		{.dst = ip(198, 51, 100, 255), .len = 32, .type = RTN_BROADCAST, .oif = oif, .scope = RT_SCOPE_LINK},
		{.dst = ip(224, 1, 0, 0), .len = 16, .type = RTN_MULTICAST, .oif = oif, .scope = RT_SCOPE_UNIVERSE},
	};
	for (const fibt::route &r : others)
		KT_ASSERT_EQ(fibt::add(mainb, r), 0);

	const char *all = read_text("/proc/net/route");
	struct {
		const char *iface; /* null: the card */
		const char *rest;  /* from the destination on */
	} const want[] = {
		{nullptr, "0000000A\t090200C0\t0003\t0\t0\t2\t000000FF\t1440\t5000\t100"},
		{nullptr, "076433C6\t00000000\t0005\t0\t0\t3\tFFFFFFFF\t0\t0\t0"},
		{"*", "007100CB\t00000000\t0201\t0\t0\t4\t00FFFFFF\t0\t0\t0"},
		{"*", "007200CB\t00000000\t0201\t0\t0\t5\t00FFFFFF\t0\t0\t0"},
		{"*", "007300CB\t00000000\t0001\t0\t0\t6\t00FFFFFF\t0\t0\t0"},
	};
	for (const auto &w : want) {
		char expect[160], prefix[32], line[160];
		snprintf(expect, sizeof(expect), "%s\t%s", w.iface ? w.iface : dev, w.rest);
		snprintf(prefix, sizeof(prefix), "%s\t%.8s", w.iface ? w.iface : dev, w.rest);
		const char *l = route_line(all, prefix, line, sizeof(line));
		KT_EXPECT_STREQ(l ? l : "(none)", expect);
	}
	char prefix[32], line[160];
	snprintf(prefix, sizeof(prefix), "%s\tFF6433C6", dev);
	KT_EXPECT_NULL(route_line(all, prefix, line, sizeof(line)));
	snprintf(prefix, sizeof(prefix), "%s\t000001E0", dev);
	KT_EXPECT_NULL(route_line(all, prefix, line, sizeof(line)));

	KT_EXPECT_EQ(fibt::del(mainb, via), 0);
	for (const fibt::route &r : others)
		KT_EXPECT_EQ(fibt::del(mainb, r), 0);
	fibt::del_addr(nic->dev, ip(192, 0, 2, 1));
	testnic::remove(nic);
}

namespace {

/* A route ioctl's entry: addresses in host order, a family of 2 unless asked otherwise. */
struct rt_req {
	u32 dst, mask, gw;
	u16 flags;
	const char *dev = nullptr;
	s16 metric = 0;
	u32 mtu = 0, window = 0;
	u16 irtt = 0;
	u16 dst_family = 2, mask_family = 2;
};

void put_sin(sockaddr *sa, u16 family, u32 addr)
{
	memset(sa, 0, sizeof(*sa));
	sa->sa_family = family;
	__be32 a = htonl(addr);
	memcpy(sa->sa_data + 2, &a, 4);
}

int route_ioctl(unsigned cmd, const rt_req &r)
{
	rtentry rt = {};
	put_sin(&rt.rt_dst, r.dst_family, r.dst);
	put_sin(&rt.rt_genmask, r.mask_family, r.mask);
	put_sin(&rt.rt_gateway, 2, r.gw);
	rt.rt_flags = r.flags;
	rt.rt_dev = const_cast<char *>(r.dev);
	rt.rt_metric = r.metric;
	rt.rt_mtu = r.mtu;
	rt.rt_window = r.window;
	rt.rt_irtt = r.irtt;
	callert::kernel_ds ds;
	return ip_rt_ioctl(&init_net, cmd, &rt);
}

} // namespace

KTEST(fib_frontend, route_ioctls_check_the_entry_and_fill_the_route)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255)));
	in_ifaddr *alias = fibt::add_addr(nic->dev, ip(198, 51, 100, 7), 24, 0);
	KT_ASSERT_NOT_NULL(alias);
	char label[IFNAMSIZ], other[IFNAMSIZ];
	snprintf(label, sizeof(label), "%s:1", nic->dev->name);
	snprintf(other, sizeof(other), "%s:2", nic->dev->name);
	memcpy(alias->ifa_label, label, IFNAMSIZ);
	const u16 UG = RTF_UP | RTF_GATEWAY;
	const u32 gw = ip(192, 0, 2, 9), m16 = ip(255, 255, 0, 0);

	struct {
		rt_req r;
		int err;
		u32 probe; /* a destination the route then answers; 0: none */
		int len;
		u8 scope;
		u32 gw, prefsrc, prio;
		u8 type;
	} const cases[] = {
		/* A gateway on a connected network with RTF_GATEWAY: universe scope. */
		{{ip(10, 20, 0, 0), m16, gw, UG}, 0, ip(10, 20, 1, 1), 16, RT_SCOPE_UNIVERSE, gw, 0, 0, RTN_UNICAST},
		/* Without RTF_GATEWAY the gateway is kept and the scope is link, so the gateway needs a host route. */
		{{ip(10, 21, 0, 0), m16, ip(192, 0, 2, 1), RTF_UP}, 0, ip(10, 21, 1, 1), 16, RT_SCOPE_LINK,
		 ip(192, 0, 2, 1), 0, 0, RTN_UNICAST},
		{{ip(10, 21, 0, 0), m16, gw, RTF_UP}, -ENETUNREACH},
		/* A labelled alias gives its address as the preferred source; a metric is one above the priority. */
		{{ip(10, 22, 0, 0), m16, 0, RTF_UP, label, 5}, 0, ip(10, 22, 1, 1), 16, RT_SCOPE_LINK, 0,
		 ip(198, 51, 100, 7), 4, RTN_UNICAST},
		/* A host route needs no mask. */
		{{ip(10, 23, 4, 5), 0, gw, UG | RTF_HOST}, 0, ip(10, 23, 4, 5), 32, RT_SCOPE_UNIVERSE, gw, 0, 0,
		 RTN_UNICAST},
		/* A reject route is unreachable, host scope. */
		{{ip(10, 24, 0, 0), m16, 0, RTF_UP | RTF_REJECT}, 0, ip(10, 24, 1, 1), 16, RT_SCOPE_HOST, 0, 0, 0,
		 RTN_UNREACHABLE},
		/* A mask with a hole, and a destination wider than its mask. */
		{{ip(10, 25, 0, 0), ip(255, 0, 255, 0), gw, UG}, -EINVAL},
		{{ip(10, 1, 0, 0), ip(255, 0, 0, 0), gw, UG}, -EINVAL},
		/* RTF_GATEWAY with no gateway. */
		{{ip(10, 26, 0, 0), m16, 0, UG}, -EINVAL},
		/* No alias with that label; no such device. */
		{{ip(10, 27, 0, 0), m16, 0, RTF_UP, other}, -ENODEV},
		{{ip(10, 27, 0, 0), m16, 0, RTF_UP, "nosuch0"}, -ENODEV},
		/* A destination that is not IPv4; a mask of another family that is not all zero. */
		{{.dst = ip(10, 28, 0, 0), .mask = m16, .gw = gw, .flags = UG, .dst_family = 0}, -EAFNOSUPPORT},
		{{.dst = ip(10, 28, 0, 0), .mask = m16, .gw = gw, .flags = UG, .mask_family = 0}, -EAFNOSUPPORT},
	};
	fib_table *mainb = fib_get_table(&init_net, RT_TABLE_MAIN);
	for (const auto &c : cases) {
		KT_EXPECT_EQ(route_ioctl(SIOCADDRT, c.r), c.err);
		if (!c.probe)
			continue;
		ipv4_flow_key fl4 = {};
		fl4.daddr = htonl(c.probe);
		fib_result res = {};
		int ret = fib_table_lookup(mainb, &fl4, &res, FIB_LOOKUP_NOREF);
		KT_EXPECT_EQ(ret, c.type == RTN_UNREACHABLE ? -EHOSTUNREACH : 0);
		if (!res.fi)
			continue;
		KT_EXPECT_EQ(res.prefixlen, c.len);
		KT_EXPECT_EQ(res.type, c.type);
		KT_EXPECT_EQ(res.fi->fib_scope, c.scope);
		KT_EXPECT_EQ(res.fi->fib_protocol, RTPROT_BOOT);
		KT_EXPECT_EQ(res.fi->fib_nh[0].nh_gw, htonl(c.gw));
		KT_EXPECT_EQ(res.fi->fib_prefsrc, htonl(c.prefsrc));
		KT_EXPECT_EQ(res.fi->fib_priority, c.prio);
	}

	/* MTU, window and initial RTT become advmss MTU - 40, window and RTT x 8. */
	rt_req tuned = {ip(10, 29, 0, 0), m16, gw, UG | RTF_MTU | RTF_WINDOW | RTF_IRTT};
	tuned.mtu = 1500;
	tuned.window = 8192;
	tuned.irtt = 10;
	KT_EXPECT_EQ(route_ioctl(SIOCADDRT, tuned), 0);
	ipv4_flow_key fl4 = {};
	fl4.daddr = htonl(ip(10, 29, 1, 1));
	fib_result res = {};
	KT_ASSERT_EQ(fib_table_lookup(mainb, &fl4, &res, FIB_LOOKUP_NOREF), 0);
	KT_EXPECT_EQ(res.fi->fib_metrics[RTAX_ADVMSS - 1], 1460u);
	KT_EXPECT_EQ(res.fi->fib_metrics[RTAX_WINDOW - 1], 8192u);
	KT_EXPECT_EQ(res.fi->fib_metrics[RTAX_RTT - 1], 80u);

	/* Other commands, and callers without the right. */
	KT_EXPECT_EQ(route_ioctl(0x890D, tuned), -EINVAL);
	{
		callert::without_caps nocap(CAP_NET_ADMIN);
		KT_EXPECT_EQ(route_ioctl(SIOCDELRT, tuned), -EPERM);
	}

	/* Deleting: the route goes, and a second delete finds none. */
	KT_EXPECT_EQ(route_ioctl(SIOCDELRT, tuned), 0);
	KT_EXPECT_EQ(fib_table_lookup(mainb, &fl4, &res, FIB_LOOKUP_NOREF), 1);
	KT_EXPECT_EQ(route_ioctl(SIOCDELRT, tuned), -ESRCH);
	const u32 added[] = {ip(10, 20, 0, 0), ip(10, 21, 0, 0), ip(10, 22, 0, 0), ip(10, 24, 0, 0)};
	for (u32 a : added)
		fibt::del(mainb, {.dst = a, .len = 16});
	fibt::del(mainb, {.dst = ip(10, 23, 4, 5), .len = 32});
	fibt::del_addr(nic->dev, ip(198, 51, 100, 7));
	fibt::del_addr(nic->dev, ip(192, 0, 2, 1));
	testnic::remove(nic);
}

KTEST(fib_frontend, default_routes_through_unresolved_gateways_take_turns)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255)));
	fibt::table t(9);
	int oif = nic->dev->ifindex;
	const u32 g1 = ip(192, 0, 2, 21), g2 = ip(192, 0, 2, 22), g3 = ip(192, 0, 2, 23);
	const u32 append = NLM_F_CREATE | NLM_F_APPEND;
	/* The third has a higher priority number: the choice stops before it. */
	const fibt::route dflt[] = {
		{.nlflags = append, .oif = oif, .scope = RT_SCOPE_UNIVERSE, .gw = g1},
		{.nlflags = append, .oif = oif, .scope = RT_SCOPE_UNIVERSE, .gw = g2},
		{.prio = 10, .nlflags = append, .oif = oif, .scope = RT_SCOPE_UNIVERSE, .gw = g3},
	};
	for (const auto &r : dflt)
		KT_ASSERT_EQ(fibt::add(t.tb, r), 0);

	/* No gateway answers: the last resort goes round, then the first is kept and nothing remembered. */
	struct {
		u32 gw;
		int remembered;
	} const turns[] = {{g1, 0}, {g2, 1}, {g1, -1}, {g1, 0}};
	for (const auto &turn : turns) {
		ipv4_flow_key fl4 = {};
		fl4.daddr = htonl(ip(203, 0, 113, 5));
		fib_result res = {};
		rcu_read_lock();
		KT_EXPECT_EQ(fib_table_lookup(t.tb, &fl4, &res, FIB_LOOKUP_NOREF), 0);
		KT_EXPECT_EQ(res.fi->fib_nh[0].nh_gw, htonl(g1));
		fib_select_default(&res);
		KT_EXPECT_EQ(res.fi->fib_nh[0].nh_gw, htonl(turn.gw));
		rcu_read_unlock();
		KT_EXPECT_EQ(t.tb->tb_default, turn.remembered);
	}
	for (const auto &r : dflt) {
		fibt::route d = r;
		d.oif = 0;
		fibt::del(t.tb, d);
	}
	fibt::del_addr(nic->dev, ip(192, 0, 2, 1));
	testnic::remove(nic);
}

KTEST(fib_frontend, a_received_source_is_checked_against_the_route_back)
{
	testnic::irqs_on on;
	testnic::nic *a = testnic::add({}, true), *b = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(fibt::add_addr(a->dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255)));
	KT_ASSERT_NOT_NULL(fibt::add_addr(b->dev, ip(198, 51, 100, 1), 24, ip(198, 51, 100, 255)));
	in_device *idev = __in_dev_get_rtnl(a->dev);
	KT_ASSERT_EQ(IPV4_DEVCONF_ALL(IPV4_DEVCONF_RP_FILTER), 0);
	KT_ASSERT_EQ(IPV4_DEVCONF_ALL(IPV4_DEVCONF_ACCEPT_LOCAL), 0);
	int ifindex = a->dev->ifindex;

	struct {
		int rp_filter, accept_local;
		u32 src;
		int want;
	} const cases[] = {
		/* On the receiving device's own network: reached directly. */
		{1, 0, ip(192, 0, 2, 5), 1},
		/* A source that routes out through the other device: strict refuses, loose accepts. */
		{1, 0, ip(198, 51, 100, 5), -EXDEV},
		{2, 0, ip(198, 51, 100, 5), 0},
		{0, 0, ip(198, 51, 100, 5), 0},
		/* No route back at all. */
		{1, 0, ip(203, 0, 113, 5), -EXDEV},
		{2, 0, ip(203, 0, 113, 5), -EXDEV},
		{0, 0, ip(203, 0, 113, 5), 0},
		/* A source that is one of our own addresses, unless local sources are accepted. */
		{1, 0, ip(192, 0, 2, 1), -EINVAL},
		{1, 1, ip(192, 0, 2, 1), 1},
	};
	for (const auto &c : cases) {
		IN_DEV_CONF_SET(idev, IPV4_DEVCONF_RP_FILTER, c.rp_filter);
		IN_DEV_CONF_SET(idev, IPV4_DEVCONF_ACCEPT_LOCAL, c.accept_local);
		skbuff *skb = alloc_skb(64, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(skb);
		u32 itag = 7;
		rcu_read_lock();
		int got = fib_validate_source(skb, htonl(c.src), htonl(ip(192, 0, 2, 1)), 0, ifindex, a->dev, idev, &itag);
		rcu_read_unlock();
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_EQ(itag, 0u);
		kfree_skb(skb);
	}
	IN_DEV_CONF_SET(idev, IPV4_DEVCONF_RP_FILTER, 0);
	IN_DEV_CONF_SET(idev, IPV4_DEVCONF_ACCEPT_LOCAL, 0);
	fibt::del_addr(b->dev, ip(198, 51, 100, 1));
	fibt::del_addr(a->dev, ip(192, 0, 2, 1));
	testnic::remove(b);
	testnic::remove(a);
}

KTEST(fib_frontend, a_promoted_secondary_keeps_the_subnet_routes_under_its_own_source)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	in_device *in_dev = __in_dev_get_rtnl(nic->dev);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_PROMOTE_SECONDARIES, 1);
	const u32 p = ip(10, 40, 0, 1), s = ip(10, 40, 0, 2);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, p, 24, ip(10, 40, 0, 255)));
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, s, 24, ip(10, 40, 0, 255)));

	struct {
		u32 table, addr;
		int ret;
		u8 type;
	} const routes[] = {
		{RT_TABLE_LOCAL, p, 0, RTN_LOCAL},
		{RT_TABLE_LOCAL, s, 0, RTN_LOCAL},
		{RT_TABLE_LOCAL, ip(10, 40, 0, 255), 0, RTN_BROADCAST},
		{RT_TABLE_LOCAL, ip(10, 40, 0, 0), 0, RTN_BROADCAST},
		{RT_TABLE_MAIN, ip(10, 40, 0, 77), 0, RTN_UNICAST},
	};
	/* Every route of the subnet carries the primary's address as source; after promotion, the secondary's. */
	for (int promoted = 0; promoted <= 1; promoted++) {
		for (const auto &r : routes) {
			ipv4_flow_key fl4 = {};
			fl4.daddr = htonl(r.addr);
			fib_result res = {};
			int ret = fib_table_lookup(fib_get_table(&init_net, r.table), &fl4, &res, FIB_LOOKUP_NOREF);
			if (promoted && r.addr == p) {
				KT_EXPECT_EQ(ret, 1);
				continue;
			}
			KT_EXPECT_EQ(ret, r.ret);
			if (ret)
				continue;
			KT_EXPECT_EQ(res.type, r.type);
			KT_EXPECT_EQ(res.fi->fib_prefsrc, htonl(promoted ? s : p));
		}
		if (!promoted)
			fibt::del_addr(nic->dev, p);
	}
	KT_EXPECT_EQ(inet_addr_type(&init_net, htonl(p)), (unsigned)RTN_UNICAST);
	fibt::del_addr(nic->dev, s);
	for (const auto &r : routes)
		KT_EXPECT_EQ(fibt::lookup_in(r.table, r.addr).ret, 1);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_PROMOTE_SECONDARIES, 0);
	testnic::remove(nic);
}

KTEST(fib_frontend, host_scope_routes_outlive_a_device_going_down_but_not_its_last_address_or_unregistration)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255)));
	int oif = nic->dev->ifindex;
	fib_table *mainb = fib_get_table(&init_net, RT_TABLE_MAIN), *local = fib_get_table(&init_net, RT_TABLE_LOCAL);
	const fibt::route link = {.dst = ip(10, 50, 0, 0), .len = 16, .oif = oif, .scope = RT_SCOPE_LINK};
	const fibt::route host = {.dst = ip(10, 51, 0, 1), .len = 32, .type = RTN_LOCAL, .oif = oif};
	KT_ASSERT_EQ(fibt::add(mainb, link), 0);
	KT_ASSERT_EQ(fibt::add(local, host), 0);

	rtnl_lock();
	KT_EXPECT_EQ(dev_close(nic->dev), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(fibt::lookup(mainb, ip(10, 50, 1, 1)).ret, 1);
	KT_EXPECT_EQ(fibt::lookup(local, ip(10, 51, 0, 1)).type, RTN_LOCAL);

	/* Next hops on a device that is down are refused. */
	const fibt::route down[] = {
		{.dst = ip(10, 52, 0, 0), .len = 16, .oif = oif, .scope = RT_SCOPE_UNIVERSE, .gw = ip(203, 0, 113, 1),
		 .nh_flags = RTNH_F_ONLINK},
		{.dst = ip(10, 53, 0, 0), .len = 16, .oif = oif, .scope = RT_SCOPE_LINK},
	};
	for (const auto &r : down)
		KT_EXPECT_EQ(fibt::add(mainb, r), -ENETDOWN);

	/* The last address going disables the device for routing with force: the host route dies too. */
	fibt::del_addr(nic->dev, ip(192, 0, 2, 1));
	KT_EXPECT_EQ(fibt::lookup(local, ip(10, 51, 0, 1)).ret, 1);
	KT_EXPECT_EQ(fibt::add(local, host), 0);
	testnic::remove(nic);
	KT_EXPECT_EQ(fibt::lookup(local, ip(10, 51, 0, 1)).ret, 1);
}
