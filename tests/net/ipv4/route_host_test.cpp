/*
 * The host's routing as the reference: a few hundred routes (gateways
 * and metrics, device routes, error routes, local and broadcast routes)
 * go into the host's tables inside the test's own network namespace and
 * into the kernel's, and every lookup must give the answer the host's
 * "ip route get" gives.
 */
#include <net/ip_fib.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/string.h>
#include "sim/emac_tap.h"
#include "tests/net/ipv4/fib_fixture.h"
#include "tests/net/test_nic.h"

using fibt::ip;

namespace {

char line[256];

/* Splits line into at most n words in place. */
int words(char *s, char **w, int n)
{
	int k = 0;
	while (*s && k < n) {
		while (*s == ' ')
			*s++ = 0;
		if (!*s)
			break;
		w[k++] = s;
		while (*s && *s != ' ')
			s++;
	}
	return k;
}

u8 type_of(const char *kind)
{
	static const struct {
		const char *name;
		u8 type;
	} kinds[] = {
		{"via", RTN_UNICAST},	    {"dev", RTN_UNICAST},	 {"unreachable", RTN_UNREACHABLE},
		{"prohibit", RTN_PROHIBIT}, {"blackhole", RTN_BLACKHOLE}, {"local", RTN_LOCAL},
		{"broadcast", RTN_BROADCAST},
	};
	for (const auto &k : kinds)
		if (!strcmp(kind, k.name))
			return k.type;
	return RTN_UNSPEC;
}

int load(const char *table, const char *kind, char *prefix, const char *gw, const char *metric, int oif)
{
	char *slash = strchr(prefix, '/');
	*slash = 0;
	fibt::route r = {.dst = ntohl(in_aton(prefix)), .len = (int)simple_strtoul(slash + 1, nullptr, 10),
			 .type = type_of(kind), .prio = (u32)simple_strtoul(metric, nullptr, 10), .oif = oif};
	if (!strcmp(kind, "via")) {
		r.scope = RT_SCOPE_UNIVERSE;
		r.gw = ntohl(in_aton(gw));
	} else if (!strcmp(kind, "dev") || !strcmp(kind, "broadcast"))
		r.scope = RT_SCOPE_LINK;
	else if (!strcmp(kind, "local"))
		r.scope = RT_SCOPE_HOST;
	else
		r.scope = RT_SCOPE_UNIVERSE;
	return fibt::add(fib_get_table(&init_net, !strcmp(table, "local") ? RT_TABLE_LOCAL : RT_TABLE_MAIN), r);
}

const char *errno_name(int err)
{
	switch (err) {
	case -EHOSTUNREACH: return "EHOSTUNREACH";
	case -EACCES: return "EACCES";
	case -EINVAL: return "EINVAL";
	case -ENETUNREACH: return "ENETUNREACH";
	default: return "other";
	}
}

const char *type_name(u8 type)
{
	switch (type) {
	case RTN_UNICAST: return "unicast";
	case RTN_LOCAL: return "local";
	case RTN_BROADCAST: return "broadcast";
	default: return "other";
	}
}

/* The kernel's answer in the host's words: the local table, then the main table, whose error routes end the search. */
void answer(u32 addr, char *out, size_t len, const net_device *dev)
{
	ipv4_flow_key fl4 = {};
	fl4.daddr = addr;
	fib_result res = {};
	int err = fib_table_lookup(fib_get_table(&init_net, RT_TABLE_LOCAL), &fl4, &res, FIB_LOOKUP_NOREF);
	if (err)
		err = fib_table_lookup(fib_get_table(&init_net, RT_TABLE_MAIN), &fl4, &res, FIB_LOOKUP_NOREF);
	if (err == 1)
		err = -ENETUNREACH;
	if (err) {
		snprintf(out, len, "error %s", errno_name(err));
		return;
	}
	__be32 gw = FIB_RES_GW(res);
	/* The host's answer is an output route: local destinations leave through loopback. */
	const char *dname = res.type == RTN_LOCAL ? "lo" : FIB_RES_DEV(res) == dev ? sim::EMAC_TAP_NAME : "?";
	snprintf(out, len, "%s %pI4 %s", type_name(res.type), &gw, dname);
}

} // namespace

KTEST_LONG(route_host, lookups_agree_with_the_hosts_ip_route_get)
{
	testnic::irqs_on on;
	KT_ASSERT_EQ(sim::emac_tap_attach(), 0);
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255)));

	const char *args[] = {"table", sim::EMAC_TAP_NAME, "7", "300", nullptr};
	long pid = sim::emac_tap_script_start("route-peer", args);
	KT_ASSERT_GT(pid, 0);
	int routes = 0, queries = 0, wrong = 0;
	char *w[8];
	while (sim::emac_tap_peer_line(line, sizeof(line)) >= 0) {
		int n = words(line, w, 8);
		if (n == 6 && !strcmp(w[0], "route")) {
			int err = load(w[1], w[2], w[3], w[4], w[5], nic->dev->ifindex);
			KT_EXPECT_EQ(err, 0);
			routes++;
			continue;
		}
		if (n >= 4 && !strcmp(w[0], "get")) {
			char want[96], got[96];
			if (!strcmp(w[2], "error"))
				snprintf(want, sizeof(want), "error %s", w[3]);
			else
				snprintf(want, sizeof(want), "%s %s %s", w[2], w[3], n > 4 ? w[4] : "-");
			answer(in_aton(w[1]), got, sizeof(got), nic->dev);
			queries++;
			if (strcmp(want, got) && wrong++ < 10)
				printk("%s: host \"%s\", kernel \"%s\"\n", w[1], want, got);
			continue;
		}
		if (n == 1 && !strcmp(w[0], "done"))
			break;
		printk("peer: %s\n", w[0]);
	}
	KT_EXPECT_EQ(sim::emac_tap_peer_wait(pid), 0);
	KT_EXPECT_EQ(routes, 300);
	KT_EXPECT_GE(queries, 600);
	KT_EXPECT_EQ(wrong, 0);
	sim::emac_tap_detach();
}
