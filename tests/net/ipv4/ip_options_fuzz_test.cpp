/*
 * Generated option blocks of received headers against a model of the
 * parsing rules: whether the header is taken, and if not, the byte the
 * parameter problem points at; and which options were found where. Every
 * option type, length and pointer edge is drawn often.
 */
#include <net/icmp.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/fuzz.h"
#include "tests/ktest/icmp_recorder.h"
#include "tests/net/ipv4/ip_fixture.h"

using namespace ipt;

namespace {

struct verdict {
	int pointer; /* -1: taken */
	u8 srr, rr, ts, ra, cipso;
};

/* The rules, from the option bytes at offset 20 of a header on a local route. */
verdict model(const u8 *o, int optlen)
{
	verdict v = { -1, 0, 0, 0, 0, 0 };
	auto fail = [&](int at) {
		v.pointer = 20 + at;
		return v;
	};
	int i = 0;
	while (i < optlen) {
		u8 type = o[i];
		if (type == 0)
			return v;
		if (type == 1) {
			i++;
			continue;
		}
		if (optlen - i < 2)
			return fail(i);
		int len = o[i + 1];
		if (len < 2 || len > optlen - i)
			return fail(i);
		int ptr = len >= 3 ? o[i + 2] : 0;
		u8 at = (u8)(20 + i);
		switch (type) {
		case 131:
		case 137:
			if (len < 3)
				return fail(i + 1);
			if (ptr < 4)
				return fail(i + 2);
			if (v.srr)
				return fail(i);
			v.srr = at;
			break;
		case 7:
			if (v.rr)
				return fail(i);
			if (len < 3)
				return fail(i + 1);
			if (ptr < 4)
				return fail(i + 2);
			if (ptr <= len && ptr + 3 > len)
				return fail(i + 2);
			v.rr = at;
			break;
		case 68: {
			if (v.ts)
				return fail(i);
			if (len < 4)
				return fail(i + 1);
			if (ptr < 5)
				return fail(i + 2);
			int flag = o[i + 3] & 15;
			if (ptr <= len) {
				if (ptr + 3 > len)
					return fail(i + 2);
				if ((flag == 1 || flag == 3) && ptr + 7 > len)
					return fail(i + 2);
			} else if (flag != 3 && (o[i + 3] >> 4) == 15) {
				return fail(i + 3);
			}
			v.ts = at;
			break;
		}
		case 148:
			if (len < 4)
				return fail(i + 1);
			if (o[i + 2] == 0 && o[i + 3] == 0)
				v.ra = at;
			break;
		case 134: {
			if (v.cipso)
				return fail(i);
			v.cipso = at;
			if (len < 8)
				return fail(i + 1);
			if (!o[i + 2] && !o[i + 3] && !o[i + 4] && !o[i + 5])
				return fail(i + 2);
			for (int t = 6; t < len;) {
				if (len - t < 2)
					return fail(i + t);
				int tl = o[i + t + 1];
				if (tl < 2 || tl > len - t)
					return fail(i + t + 1);
				t += tl;
			}
			break;
		}
		default:
			break;
		}
		i += len;
	}
	return v;
}

const u8 types[] = { 0, 1, 7, 68, 130, 131, 134, 136, 137, 148, 200 };

/* One option of a type drawn from those the parser knows, with edgy lengths and pointers. */
int gen_option(fuzz_rng &g, u8 *p, int room)
{
	u8 type = types[g.below(sizeof(types))];
	p[0] = type;
	if (type <= 1 || room < 2)
		return 1;
	int len = g.one_in(4) ? (int)g.below(12) : (int)(2 + g.below((u32)room - 1));
	if (g.one_in(8))
		len = room + (int)g.below(3);
	p[1] = (u8)len;
	int n = len < room ? len : room;
	for (int k = 2; k < n; k++)
		p[k] = (u8)(g.one_in(3) ? g.below(4) : g.next());
	if (n > 2)
		p[2] = (u8)(g.one_in(2) ? 3 + g.below(8) * 4 + g.below(3) : g.below(44));
	if (type == 68 && n > 3)
		p[3] = (u8)(g.below(16) << 4 | (g.one_in(2) ? g.below(4) : g.below(16)));
	if (type == 134 && n > 6)
		for (int t = 6; t + 1 < n; t += 2 + (int)g.below(3))
			p[t + 1] = (u8)g.below(6);
	return n;
}

} // namespace

KTEST(ip_options_fuzz, received_options_follow_the_rules)
{
	testnic::irqs_on on;
	routes r;
	fuzz_rng g(0x51f0a11);
	fuzz_quiet quiet;
	for (int round = 0; round < 4000; round++) {
		u8 opts[40] = {};
		int words = 1 + (int)g.below(10);
		int optlen = words * 4;
		for (int at = 0; at < optlen;)
			at += gen_option(g, opts + at, optlen - at);
		header h;
		h.ihl = (u8)(5 + words);
		skbuff *skb = packet(h, 8, 0, r.nic->dev);
		memcpy(skb->network_header + 20, opts, optlen);
		rtable *rt = r.make(RTN_LOCAL, ip_local_deliver);
		rt->rt_flags |= RTCF_LOCAL;
		skb_dst_set(skb, &rt->dst);
		*IPCB(skb) = {};
		IPCB(skb)->opt.optlen = (u8)optlen;
		icmp_seen = {};
		verdict want = model(opts, optlen);
		int err = ip_options_compile(&init_net, &IPCB(skb)->opt, skb);
		const ip_options o = IPCB(skb)->opt;
		/* Freed first: a buffer left behind would hold the test card's route for ever. */
		kfree_skb(skb);
		const char *shown = fuzz_show(opts, (size_t)optlen);
		if (want.pointer < 0) {
			FUZZ_EXPECT_EQ(err, 0, "options %s\n", shown);
			FUZZ_EXPECT_EQ(icmp_seen.sent, 0, "options %s\n", shown);
			FUZZ_EXPECT_EQ(o.srr, want.srr, "options %s\n", shown);
			FUZZ_EXPECT_EQ(o.rr, want.rr, "options %s\n", shown);
			FUZZ_EXPECT_EQ(o.ts, want.ts, "options %s\n", shown);
			FUZZ_EXPECT_EQ(o.router_alert, want.ra, "options %s\n", shown);
			FUZZ_EXPECT_EQ(o.cipso, want.cipso, "options %s\n", shown);
		} else {
			FUZZ_EXPECT_EQ(err, -EINVAL, "options %s\n", shown);
			FUZZ_EXPECT_EQ(icmp_seen.sent, 1, "options %s\n", shown);
			FUZZ_EXPECT_EQ((int)(ntohl(icmp_seen.info) >> 24), want.pointer, "options %s\n", shown);
		}
	}
}
