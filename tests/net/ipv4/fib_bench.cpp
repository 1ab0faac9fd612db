/*
 * Route lookups over a main table of 10,000 prefixes of lengths 8 to 32
 * through gateways, each the FIB lookup an output route makes, counted
 * per second of the host processor time the test took (loading the
 * table is a few per cent of it).
 */
#include <net/ip_fib.h>
#include <qarno/ktest.h>
#include "tests/ktest/fuzz.h"
#include "tests/net/ipv4/fib_fixture.h"
#include "tests/net/test_nic.h"

using fibt::ip;

namespace {

constexpr int PREFIXES = 10000, LOOKUPS = 6000000;
u32 dsts[PREFIXES];

} // namespace

KTEST(bench_fib, route_lookups_over_10000_prefixes)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_NOT_NULL(fibt::add_addr(nic->dev, ip(192, 0, 2, 1), 24, ip(192, 0, 2, 255)));
	fib_table *tb = fib_get_table(&init_net, RT_TABLE_MAIN);
	fuzz_rng rng(2026);
	int n = 0;
	while (n < PREFIXES) {
		int len = 8 + (int)rng.below(25);
		u32 dst = (rng.next() | 0x01000000) & (~0u << (32 - len));
		if ((dst >> 24) == 192 || (dst >> 24) == 127 || (dst >> 24) >= 224)
			continue;
		fibt::route r = {.dst = dst, .len = len, .oif = nic->dev->ifindex, .scope = RT_SCOPE_UNIVERSE,
				 .gw = ip(192, 0, 2, 2 + (u8)rng.below(200))};
		if (fibt::add(tb, r) == 0)
			dsts[n++] = dst | (rng.next() & ~(~0u << (32 - len)));
	}
	unsigned long long found = 0;
	ipv4_flow_key fl4 = {};
	fib_result res;
	for (int i = 0; i < LOOKUPS; i++) {
		fl4.daddr = htonl(dsts[i % PREFIXES] ^ (i & 0xff));
		found += fib_lookup(&init_net, &fl4, &res) == 0;
	}
	KT_EXPECT_GT(found, (unsigned long long)LOOKUPS / 2);
	kt_bench(LOOKUPS, "route lookups");
}
