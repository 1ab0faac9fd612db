/*
 * Routes put straight into a table and looked up again, for the routing
 * tests: a route's priority names it, so a lookup's answer says which
 * route matched.
 */
#pragma once

#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <qarno/byteorder.h>
#include <qarno/rtnetlink.h>

namespace fibt {

struct route {
	u32 dst = 0; /* host order */
	int len = 0;
	u8 type = RTN_UNICAST;
	u32 prio = 0;
	u8 tos = 0;
	u32 nlflags = NLM_F_CREATE;
	int oif = 1;	       /* loopback */
	u8 scope = RT_SCOPE_HOST; /* a device route needing no address */
	u32 gw = 0;	       /* host order */
	unsigned nh_flags = 0;
};

inline fib_config config(const route &r, u32 table)
{
	fib_config cfg = {};
	cfg.fc_dst = htonl(r.dst);
	cfg.fc_dst_len = (u8)r.len;
	cfg.fc_type = r.type;
	cfg.fc_priority = r.prio;
	cfg.fc_tos = r.tos;
	cfg.fc_nlflags = r.nlflags;
	cfg.fc_scope = r.scope;
	cfg.fc_protocol = RTPROT_STATIC;
	cfg.fc_table = table;
	cfg.fc_flags = r.nh_flags;
	cfg.fc_gw = htonl(r.gw);
	if (r.type != RTN_UNREACHABLE && r.type != RTN_PROHIBIT && r.type != RTN_THROW && r.type != RTN_BLACKHOLE)
		cfg.fc_oif = r.oif;
	cfg.fc_nlinfo.nl_net = &init_net;
	return cfg;
}

inline int add(fib_table *tb, const route &r)
{
	fib_config cfg = config(r, tb->tb_id);
	rtnl_lock();
	int err = fib_table_insert(tb, &cfg);
	rtnl_unlock();
	return err;
}

inline int del(fib_table *tb, const route &r)
{
	fib_config cfg = config(r, tb->tb_id);
	cfg.fc_scope = RT_SCOPE_NOWHERE; /* any scope */
	cfg.fc_oif = 0;
	rtnl_lock();
	int err = fib_table_delete(tb, &cfg);
	rtnl_unlock();
	return err;
}

struct answer {
	int ret;
	int len;
	u32 prio;
	u8 type;
};

inline answer lookup(fib_table *tb, u32 dst, u8 tos = 0, int oif = 0)
{
	ipv4_flow_key fl4 = {};
	fl4.daddr = htonl(dst);
	fl4.tos = tos;
	fl4.oif = oif;
	fib_result res = {};
	answer a = {fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_NOREF), -1, ~0u, 0};
	if (a.ret == 0) {
		a.len = res.prefixlen;
		a.prio = res.fi->fib_priority;
		a.type = res.type;
	}
	return a;
}

/* A table of the test's own, flushed and freed at the end of its scope. */
struct table {
	fib_table *tb;
	explicit table(u32 id = 100) : tb(fib_trie_table(id)) {}
	~table();
	table(const table &) = delete;
	table &operator=(const table &) = delete;
};

constexpr u32 ip(u8 a, u8 b, u8 c, u8 d) { return (u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d; }

} // namespace fibt

#include <net/inetdevice.h>
#include <qarno/string.h>

namespace fibt {

/* An address on a device, as an address request adds it; null when refused. */
inline in_ifaddr *add_addr(net_device *dev, u32 local, int len, u32 brd, bool secondary_ok = true)
{
	(void)secondary_ok;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return nullptr;
	in_ifaddr *ifa = inet_alloc_ifa();
	ifa->ifa_local = ifa->ifa_address = htonl(local);
	ifa->ifa_prefixlen = (u8)len;
	ifa->ifa_mask = inet_make_mask(len);
	ifa->ifa_broadcast = htonl(brd);
	in_dev_hold(in_dev);
	ifa->ifa_dev = in_dev;
	ifa->ifa_scope = RT_SCOPE_UNIVERSE;
	memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
	set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	rtnl_lock();
	int err = inet_insert_ifa(ifa);
	rtnl_unlock();
	return err ? nullptr : ifa;
}

/* Deletes the device's address with that local address. */
inline void del_addr(net_device *dev, u32 local)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	rtnl_lock();
	for (in_ifaddr **p = &in_dev->ifa_list; *p; p = &(*p)->ifa_next)
		if ((*p)->ifa_local == htonl(local)) {
			inet_del_ifa(in_dev, p, 1);
			break;
		}
	rtnl_unlock();
}

inline answer lookup_in(u32 table, u32 dst) { return lookup(fib_get_table(&init_net, table), dst); }

} // namespace fibt
