/*
 * IPv6 address classes: the notable addresses, and every address of a
 * table classed by Python's ipaddress module.
 */
#include <net/ipv6.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/net/ipv6/ipv6_vectors.h"

namespace {

// Takes the words in host order, so a6(0xFE800000, 0, 0, 1) is fe80::1 on either endianness.
in6_addr a6(u32 w0, u32 w1, u32 w2, u32 w3)
{
	in6_addr a;
	a.s6_addr32[0] = htonl(w0);
	a.s6_addr32[1] = htonl(w1);
	a.s6_addr32[2] = htonl(w2);
	a.s6_addr32[3] = htonl(w3);
	return a;
}

} // namespace

// Compares the whole value, scope included: ff05::2 gives 0x50042, its scope nibble 5 sitting from
// bit 16 up.
KTEST(ipv6_addr_type, notable_addresses)
{
	const struct {
		in6_addr addr;
		int want;
	} cases[] = {
		{a6(0, 0, 0, 1), 0x20011},		/* ::1 */
		{a6(0, 0, 0, 0), 0},			/* :: */
		{a6(0, 0, 0xFFFF, 0x0A000001), 0xE1000}, /* ::ffff:10.0.0.1 */
		{a6(0, 0, 0, 0x0A000001), 0xE0081},	/* ::10.0.0.1 */
		{a6(0xFF020000, 0, 0, 1), 0x20022},
		{a6(0xFF050000, 0, 0, 2), 0x50042},
		{a6(0xFF0E0000, 0, 0, 1), (0xE << 16) | 0x2},
		{a6(0xFF010000, 0, 0, 1), 0x10012},
		{a6(0xFE800000, 0, 0, 1), 0x20021},
		{a6(0xFEC00000, 0, 0, 1), 0x50041},
		{a6(0xFD000000, 0, 0, 1), 0xE0001},
		{a6(0x20010DB8, 0, 0, 1), 0xE0001},
		/* Neither of the /10 ranges, nor fc00::/7: global unicast. */
		{a6(0xFE000000, 0, 0, 1), 0xE0001},
		{a6(0, 1, 0, 1), 0xE0001},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(__ipv6_addr_type(&c.addr), c.want);
}

KTEST(ipv6_addr_type, classes_agree_with_pythons_ipaddress)
{
	// An empty table would leave wrong at 0 and pass unnoticed.
	KT_ASSERT_GT(ipv6_addr_classes_count, 1000u);
	unsigned wrong = 0;
	for (unsigned i = 0; i < ipv6_addr_classes_count; i++) {
		const ipv6_addr_class &e = ipv6_addr_classes[i];
		in6_addr a;
		// The table's bytes are already in network order, so no htonl here.
		memcpy(&a, e.addr, 16);
		unsigned t = (unsigned)__ipv6_addr_type(&a);
		bool ok = ((t & IPV6_ADDR_MULTICAST) != 0) == e.multicast;
		// Multicast entries are judged by that bit alone, since scope reuses the others: ff02::1
		// (0x20022) shares 0x20 with fe80::1 (0x20021).
		if (!e.multicast && !e.mapped)
			ok = ok && ((t & IPV6_ADDR_LOOPBACK) != 0) == e.loopback &&
			     ((t & IPV6_ADDR_LINKLOCAL) != 0) == e.link_local &&
			     ((t & IPV6_ADDR_SITELOCAL) != 0) == e.site_local && ((t & IPV6_ADDR_MAPPED) != 0) == e.mapped &&
			     (t == 0) == e.unspecified &&
			     ((t & IPV6_ADDR_UNICAST) != 0) == !e.unspecified;
		// Mapped addresses lack the unicast bit the block above would demand, so the exact value
		// is checked.
		if (e.mapped)
			ok = ok && t == 0xE1000;
		// Short-circuiting counts every mismatch but prints just the first eight.
		if (!ok && wrong++ < 8)
			printk("%pI6: class %#x\n", &a, t);
	}
	KT_EXPECT_EQ(wrong, 0u);
}
