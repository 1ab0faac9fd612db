/* Selector matching against IPv4 and IPv6 flow keys: prefixes, ports, ICMP, GRE and mobility words, protocol, interface. */
#include <net/xfrm.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/string.h>
#include "tests/net/test_nic.h"

namespace {

struct v4case {
	const char *sel_d;
	u8 plen_d;
	const char *sel_s;
	u8 plen_s;
	u8 sel_proto;
	u16 dport, dmask, sport, smask; /* host order */
	int ifindex;
	const char *fl_d, *fl_s;
	u8 fl_proto;
	u8 uli[4]; /* the flow's transport word as stored */
	int oif;
	bool match;
};

/* Ports in the transport word: source then destination, network order. */
constexpr u8 HI(u16 v) { return (u8)(v >> 8); }
constexpr u8 LO(u16 v) { return (u8)v; }

const v4case v4_cases[] = {
	/* /24 covers .0 to .255 and nothing next to it; /0 covers all. */
	{"10.1.2.0", 24, "0.0.0.0", 0, 0, 0, 0, 0, 0, 0, "10.1.2.0", "1.2.3.4", 17, {}, 0, true},
	{"10.1.2.0", 24, "0.0.0.0", 0, 0, 0, 0, 0, 0, 0, "10.1.2.255", "1.2.3.4", 17, {}, 0, true},
	{"10.1.2.0", 24, "0.0.0.0", 0, 0, 0, 0, 0, 0, 0, "10.1.3.0", "1.2.3.4", 17, {}, 0, false},
	{"10.1.2.0", 24, "0.0.0.0", 0, 0, 0, 0, 0, 0, 0, "10.1.1.255", "1.2.3.4", 17, {}, 0, false},
	{"0.0.0.0", 0, "0.0.0.0", 0, 0, 0, 0, 0, 0, 0, "200.1.1.1", "9.9.9.9", 6, {}, 0, true},
	{"10.1.2.3", 32, "192.168.0.0", 16, 0, 0, 0, 0, 0, 0, "10.1.2.3", "192.169.0.1", 6, {}, 0, false},
	{"10.1.2.3", 31, "0.0.0.0", 0, 0, 0, 0, 0, 0, 0, "10.1.2.2", "1.1.1.1", 6, {}, 0, true},
	/* Ports under their masks. */
	{"0.0.0.0", 0, "0.0.0.0", 0, 17, 53, 0xffff, 0, 0, 0, "1.1.1.1", "2.2.2.2", 17, {HI(1000), LO(1000), HI(53), LO(53)}, 0, true},
	{"0.0.0.0", 0, "0.0.0.0", 0, 17, 53, 0xffff, 0, 0, 0, "1.1.1.1", "2.2.2.2", 17, {HI(53), LO(53), HI(54), LO(54)}, 0, false},
	{"0.0.0.0", 0, "0.0.0.0", 0, 0, 0, 0, 0x1200, 0xff00, 0, "1.1.1.1", "2.2.2.2", 6, {0x12, 0x34, 0, 80}, 0, true},
	{"0.0.0.0", 0, "0.0.0.0", 0, 0, 0, 0, 0x1200, 0xff00, 0, "1.1.1.1", "2.2.2.2", 6, {0x13, 0x34, 0, 80}, 0, false},
	/* ICMP: the type is the source port, the code the destination port. */
	{"0.0.0.0", 0, "0.0.0.0", 0, 1, 3, 0xffff, 8, 0xffff, 0, "1.1.1.1", "2.2.2.2", 1, {8, 3, 0, 0}, 0, true},
	{"0.0.0.0", 0, "0.0.0.0", 0, 1, 3, 0xffff, 8, 0xffff, 0, "1.1.1.1", "2.2.2.2", 1, {0, 3, 0, 0}, 0, false},
	/* GRE: the key's high half is the source port, its low half the destination port. */
	{"0.0.0.0", 0, "0.0.0.0", 0, 47, 0x5678, 0xffff, 0x1234, 0xffff, 0, "1.1.1.1", "2.2.2.2", 47, {0x12, 0x34, 0x56, 0x78}, 0, true},
	{"0.0.0.0", 0, "0.0.0.0", 0, 47, 0x5678, 0xffff, 0, 0, 0, "1.1.1.1", "2.2.2.2", 47, {0x56, 0x78, 0x12, 0x34}, 0, false},
	/* Mobility header: its type in the first byte is the source port. */
	{"0.0.0.0", 0, "0.0.0.0", 0, 135, 0, 0, 5, 0xffff, 0, "1.1.1.1", "2.2.2.2", 135, {5, 0, 0, 0}, 0, true},
	/* Other protocols have no ports: a mask on them fails unless the value is 0. */
	{"0.0.0.0", 0, "0.0.0.0", 0, 0, 7, 0xffff, 0, 0, 0, "1.1.1.1", "2.2.2.2", 50, {0, 0, 0, 7}, 0, false},
	/* Protocol and interface. */
	{"0.0.0.0", 0, "0.0.0.0", 0, 6, 0, 0, 0, 0, 0, "1.1.1.1", "2.2.2.2", 17, {}, 0, false},
	{"0.0.0.0", 0, "0.0.0.0", 0, 0, 0, 0, 0, 0, 4, "1.1.1.1", "2.2.2.2", 17, {}, 4, true},
	{"0.0.0.0", 0, "0.0.0.0", 0, 0, 0, 0, 0, 0, 4, "1.1.1.1", "2.2.2.2", 17, {}, 5, false},
};

} // namespace

KTEST(xfrm_selector, ipv4_flows_against_a_table_of_selectors)
{
	testnic::irqs_on on;
	for (const v4case &c : v4_cases) {
		xfrm_flow_selector sel = {};
		sel.family = AF_INET;
		sel.daddr.a4 = in_aton(c.sel_d);
		sel.prefixlen_d = c.plen_d;
		sel.saddr.a4 = in_aton(c.sel_s);
		sel.prefixlen_s = c.plen_s;
		sel.proto = c.sel_proto;
		sel.dport = htons(c.dport);
		sel.dport_mask = htons(c.dmask);
		sel.sport = htons(c.sport);
		sel.sport_mask = htons(c.smask);
		sel.ifindex = c.ifindex;
		ipv4_flow_key fl = {};
		fl.daddr = in_aton(c.fl_d);
		fl.saddr = in_aton(c.fl_s);
		fl.proto = c.fl_proto;
		fl.oif = c.oif;
		memcpy(&fl.uli, c.uli, 4);
		if (xfrm_selector_match(&sel, &fl, AF_INET) != c.match)
			KT_EXPECT_EQ((int)(&c - v4_cases), -1); /* the failing case */
		KT_EXPECT_FALSE(xfrm_selector_match(&sel, &fl, 12)); /* other families never match */
	}
}

KTEST(xfrm_selector, ipv6_prefixes_compare_whole_words_then_the_remaining_bits)
{
	testnic::irqs_on on;
	struct {
		u8 plen;
		u8 last_differing_byte; /* index of the one byte the flow changes */
		bool match;
	} cases[] = {{128, 15, false}, {120, 15, true}, {120, 14, false}, {64, 8, true},
		     {64, 7, false},   {61, 7, true},   {62, 7, false},   {0, 0, true}};
	for (auto &c : cases) {
		xfrm_flow_selector sel = {};
		sel.family = AF_INET6;
		for (int i = 0; i < 16; i++)
			sel.daddr.b[i] = (u8)(0x20 + i);
		sel.prefixlen_d = c.plen;
		ipv6_flow_key fl = {};
		memcpy(fl.daddr, sel.daddr.b, 16);
		fl.daddr[c.last_differing_byte] ^= 0x04; /* bit 5 of the byte (from its top) */
		fl.proto = 58;
		if (xfrm_selector_match(&sel, &fl, AF_INET6) != c.match)
			KT_EXPECT_EQ((int)c.plen, -1);
	}
}
