/*
 * Policy rules through routing netlink, as a configuration program sets
 * them, and the lookups they steer: order and default priorities, goto
 * chains, actions, interface, mark and inversion matches, device binding
 * by name, and the refusals.
 */
#include <net/fib_rules.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/rtnetlink.h>
#include "tests/net/core/rtnl_socket.h"
#include "tests/net/ipv4/fib_fixture.h"
#include "tests/net/test_nic.h"

using fibt::ip;

namespace {

struct rule {
	u32 prio = ~0u; /* ~0: none given */
	u32 table = 0;
	u8 action = FR_ACT_TO_TBL;
	u32 flags = 0;
	u32 src = 0; /* host order */
	u8 src_len = 0;
	u8 tos = 0;
	const char *iif = nullptr;
	u32 mark = 0;
	bool has_mark = false;
	u32 mask = 0;
	bool has_mask = false;
	u32 go = 0; /* goto target; 0: none */
	int family = AF_INET;
};

rtnlt::request build(int type, const rule &r)
{
	fib_rule_hdr frh = {};
	frh.family = (u8)r.family;
	frh.src_len = r.src_len;
	frh.tos = r.tos;
	frh.action = r.action;
	frh.flags = r.flags;
	rtnlt::request q(type, NLM_F_CREATE, &frh, sizeof(frh));
	if (r.prio != ~0u)
		q.u32_attr(FRA_PRIORITY, r.prio);
	if (r.table)
		q.u32_attr(FRA_TABLE, r.table);
	if (r.src_len)
		q.u32_attr(FRA_SRC, htonl(r.src));
	if (r.iif)
		q.str(FRA_IIFNAME, r.iif);
	if (r.has_mark)
		q.u32_attr(FRA_FWMARK, r.mark);
	if (r.has_mask)
		q.u32_attr(FRA_FWMASK, r.mask);
	if (r.go)
		q.u32_attr(FRA_GOTO, r.go);
	return q;
}

int add(rtnlt::socket &s, const rule &r)
{
	rtnlt::request q = build(RTM_NEWRULE, r);
	return s.call(q);
}

int del(rtnlt::socket &s, const rule &r)
{
	rtnlt::request q = build(RTM_DELRULE, r);
	return s.call(q);
}

struct dumped {
	u32 prio, table, flags, go;
	u8 action;
	int iif_attr; /* FRA_IIFNAME present */
};

/* The rules as a dump lists them (IPv4's, or every family's with AF_UNSPEC). */
int dump(rtnlt::socket &s, dumped *out, int max, u8 family = AF_INET)
{
	rtnlt::request q(RTM_GETRULE, NLM_F_DUMP, &family, 1);
	KT_EXPECT_GT(s.send(q), 0);
	int n = 0;
	while (const nlmsg_header *nlh = s.next()) {
		if (nlh->nlmsg_type == NLMSG_DONE)
			break;
		if (nlh->nlmsg_type != RTM_NEWRULE || n == max)
			continue;
		const auto *frh = (const fib_rule_hdr *)nlmsg_data(nlh);
		rtnlt::attrs<FRA_MAX> a(nlh, sizeof(fib_rule_hdr));
		out[n++] = {a[FRA_PRIORITY] ? nla_get_u32(a[FRA_PRIORITY]) : 0, nla_get_u32(a[FRA_TABLE]), frh->flags,
			    a[FRA_GOTO] ? nla_get_u32(a[FRA_GOTO]) : 0, frh->action, a[FRA_IIFNAME] != nullptr};
	}
	return n;
}

/* The table whose route answered (its id), or the lookup's error. */
long lookup(u32 dst, u32 src = 0, int iif = 1, u32 mark = 0)
{
	ipv4_flow_key fl4 = {};
	fl4.daddr = htonl(dst);
	fl4.saddr = htonl(src);
	fl4.iif = iif;
	fl4.mark = mark;
	fib_result res = {};
	rcu_read_lock();
	int err = fib_lookup(&init_net, &fl4, &res);
	rcu_read_unlock();
	return err ? err : (long)res.table->tb_id;
}

/* A route to 198.51.100.0/24 in each of the tables. */
void route_in(u32 table)
{
	fibt::route r = {.dst = ip(198, 51, 100, 0), .len = 24};
	KT_ASSERT_EQ(fibt::add(fib_new_table(&init_net, table), r), 0);
}

constexpr u32 DST = ip(198, 51, 100, 7);

} // namespace

KTEST(fib_rules_order, defaults_then_priorities_below_main_in_insertion_order)
{
	rtnlt::socket s;
	dumped d[8];
	KT_ASSERT_EQ(dump(s, d, 8), 3);
	const u32 want[3][2] = {{0, RT_TABLE_LOCAL}, {32766, RT_TABLE_MAIN}, {32767, RT_TABLE_DEFAULT}};
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(d[i].prio, want[i][0]);
		KT_EXPECT_EQ(d[i].table, want[i][1]);
		KT_EXPECT_EQ(d[i].action, FR_ACT_TO_TBL);
	}
	KT_EXPECT_FALSE(init_net.ipv4.fib_has_custom_rules);

	KT_ASSERT_EQ(add(s, {.table = 10}), 0);
	KT_ASSERT_EQ(add(s, {.table = 11}), 0);
	KT_ASSERT_EQ(add(s, {.prio = 500, .table = 12}), 0);
	KT_ASSERT_EQ(add(s, {.prio = 500, .table = 13}), 0);
	KT_EXPECT_TRUE(init_net.ipv4.fib_has_custom_rules);
	KT_ASSERT_EQ(dump(s, d, 8), 7);
	const u32 after[7][2] = {{0, 255}, {500, 12}, {500, 13}, {32764, 11}, {32765, 10}, {32766, 254}, {32767, 253}};
	for (int i = 0; i < 7; i++) {
		KT_EXPECT_EQ(d[i].prio, after[i][0]);
		KT_EXPECT_EQ(d[i].table, after[i][1]);
	}

	/* Table 0 asks for a fresh table: the first free id. */
	KT_ASSERT_EQ(add(s, {.prio = 600}), 0);
	KT_ASSERT_EQ(dump(s, d, 8), 8);
	KT_EXPECT_EQ(d[3].prio, 600u);
	KT_EXPECT_EQ(d[3].table, 1u);
	KT_EXPECT_NOT_NULL(fib_get_table(&init_net, 1));

	/* Deleting names a rule by what the request gives; the first match goes. */
	KT_EXPECT_EQ(del(s, {.prio = 500}), 0);
	KT_ASSERT_EQ(dump(s, d, 8), 7);
	KT_EXPECT_EQ(d[1].table, 13u);
	KT_EXPECT_EQ(del(s, {.prio = 500, .table = 12}), -ENOENT);
}

/* More rules than one message holds: the dump resumes where it stopped, for one family or for all. */
KTEST(fib_rules_dump, a_long_dump_resumes_where_it_stopped)
{
	rtnlt::socket s;
	constexpr int N = 100;
	for (u32 i = 0; i < N; i++)
		KT_ASSERT_EQ(add(s, {.prio = 1000 + i, .table = 100 + i}), 0);
	static dumped d[N + 8];
	static const u8 families[] = {AF_INET, AF_UNSPEC};
	for (u8 family : families) {
		KT_ASSERT_EQ(dump(s, d, N + 8, family), N + 3);
		for (int i = 0; i < N; i++) {
			KT_EXPECT_EQ(d[1 + i].prio, 1000u + (u32)i);
			KT_EXPECT_EQ(d[1 + i].table, 100u + (u32)i);
		}
		KT_EXPECT_EQ(d[N + 2].prio, 32767u);
	}
}

KTEST(fib_rules_goto, unresolved_until_its_target_exists_and_again_once_it_goes)
{
	rtnlt::socket s;
	route_in(20);
	route_in(30);
	KT_ASSERT_EQ(add(s, {.prio = 100, .action = FR_ACT_GOTO, .go = 200}), 0);
	KT_ASSERT_EQ(add(s, {.prio = 150, .table = 20}), 0);
	dumped d[8];
	KT_ASSERT_EQ(dump(s, d, 8), 5);
	KT_EXPECT_EQ(d[1].prio, 100u);
	KT_EXPECT_EQ(d[1].go, 200u);
	KT_EXPECT_EQ(d[1].flags & FIB_RULE_UNRESOLVED, FIB_RULE_UNRESOLVED);
	/* The unresolved goto is passed over. */
	KT_EXPECT_EQ(lookup(DST), 20);

	KT_ASSERT_EQ(add(s, {.prio = 200, .table = 30}), 0);
	KT_ASSERT_EQ(dump(s, d, 8), 6);
	KT_EXPECT_EQ(d[1].flags & FIB_RULE_UNRESOLVED, 0u);
	/* Resolved, it jumps over the rule at 150. */
	KT_EXPECT_EQ(lookup(DST), 30);

	KT_EXPECT_EQ(del(s, {.prio = 200}), 0);
	KT_ASSERT_EQ(dump(s, d, 8), 5);
	KT_EXPECT_EQ(d[1].flags & FIB_RULE_UNRESOLVED, FIB_RULE_UNRESOLVED);
	KT_EXPECT_EQ(lookup(DST), 20);

	/* Backward and self jumps are refused; so is a goto without a target, and a target without goto. */
	KT_EXPECT_EQ(add(s, {.prio = 300, .action = FR_ACT_GOTO, .go = 300}), -EINVAL);
	KT_EXPECT_EQ(add(s, {.prio = 300, .action = FR_ACT_GOTO, .go = 100}), -EINVAL);
	KT_EXPECT_EQ(add(s, {.prio = 300, .action = FR_ACT_GOTO}), -EINVAL);
	KT_EXPECT_EQ(add(s, {.prio = 300, .table = 20, .go = 400}), -EINVAL);
}

KTEST(fib_rules_lookup, actions_source_mark_and_inversion_steer_the_lookup)
{
	rtnlt::socket s;
	route_in(40);
	route_in(41);
	route_in(42);
	/* A table that does not exist, then local, main and default without the route: no rule answers. */
	KT_ASSERT_EQ(add(s, {.prio = 10, .table = 43}), 0);
	KT_EXPECT_EQ(lookup(DST), -ESRCH);

	KT_ASSERT_EQ(add(s, {.prio = 20, .table = 40, .src = ip(10, 1, 0, 0), .src_len = 16}), 0);
	KT_ASSERT_EQ(add(s, {.prio = 30, .table = 41, .mark = 5, .has_mark = true}), 0);
	KT_ASSERT_EQ(add(s, {.prio = 40, .table = 42, .mark = 6, .has_mark = true, .mask = 0, .has_mask = true}), 0);
	KT_ASSERT_EQ(add(s, {.prio = 50, .action = FR_ACT_UNREACHABLE}), 0);

	const struct {
		u32 src, mark;
		long want;
	} cases[] = {
		{ip(10, 1, 9, 9), 0, 40},
		{ip(10, 2, 0, 1), 5, 41},
		/* The mark without a mask compares all 32 bits. */
		{ip(10, 2, 0, 1), 5 | 0x100, 42},
		/* A mask of 0 takes every mark. */
		{ip(10, 2, 0, 1), 77, 42},
		{ip(10, 2, 0, 1), 0, 42},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(lookup(DST, c.src, 1, c.mark), c.want);

	KT_EXPECT_EQ(del(s, {.prio = 40}), 0);
	KT_EXPECT_EQ(lookup(DST, ip(10, 2, 0, 1), 1, 77), -ENETUNREACH);
	KT_EXPECT_EQ(lookup(ip(203, 0, 113, 1)), -ENETUNREACH);
	KT_ASSERT_EQ(del(s, {.prio = 50, .action = FR_ACT_UNREACHABLE}), 0);
	KT_ASSERT_EQ(add(s, {.prio = 50, .action = FR_ACT_PROHIBIT}), 0);
	KT_EXPECT_EQ(lookup(DST), -EACCES);
	KT_ASSERT_EQ(add(s, {.prio = 45, .action = FR_ACT_BLACKHOLE}), 0);
	KT_EXPECT_EQ(lookup(DST), -EINVAL);
}

KTEST(fib_rules_iif, a_named_device_binds_when_it_registers_and_inversion_matches_the_others)
{
	rtnlt::socket s;
	route_in(50);
	route_in(51);
	KT_ASSERT_EQ(add(s, {.prio = 10, .table = 50, .iif = "rtest0"}), 0);
	KT_ASSERT_EQ(add(s, {.prio = 20, .table = 51, .flags = FIB_RULE_INVERT, .iif = "lo"}), 0);
	dumped d[8];
	KT_ASSERT_EQ(dump(s, d, 8), 5);
	KT_EXPECT_EQ(d[1].flags & FIB_RULE_IIF_DETACHED, FIB_RULE_IIF_DETACHED);
	KT_EXPECT_EQ(d[1].iif_attr, 1);
	KT_EXPECT_EQ(d[2].flags & (FIB_RULE_IIF_DETACHED | FIB_RULE_INVERT), FIB_RULE_INVERT);

	/* From lo: the absent device's rule and the inverted one both pass. */
	KT_EXPECT_EQ(lookup(DST, 0, 1), -ESRCH);
	KT_EXPECT_EQ(lookup(DST, 0, 57), 51);

	testnic::config cfg;
	cfg.name = "rtest0";
	testnic::nic *nic = testnic::add(cfg);
	KT_ASSERT_NOT_NULL(nic);
	KT_ASSERT_EQ(dump(s, d, 8), 5);
	KT_EXPECT_EQ(d[1].flags & FIB_RULE_IIF_DETACHED, 0u);
	int index = nic->dev->ifindex;
	KT_EXPECT_EQ(lookup(DST, 0, index), 50);
	KT_EXPECT_EQ(lookup(DST, 0, 1), -ESRCH);

	/* Gone again, the rule waits for the name once more. */
	testnic::remove(nic);
	KT_ASSERT_EQ(dump(s, d, 8), 5);
	KT_EXPECT_EQ(d[1].flags & FIB_RULE_IIF_DETACHED, FIB_RULE_IIF_DETACHED);
	KT_EXPECT_EQ(lookup(DST, 0, index), 51);
}

KTEST(fib_rules_refused, bad_requests_and_permanent_rules)
{
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_IPV4_RULE));
	KT_EXPECT_EQ(add(s, {.prio = 5, .table = 9, .family = 7}), -EAFNOSUPPORT);
	KT_EXPECT_EQ(add(s, {.prio = 5, .table = 9, .tos = 0x01}), -EINVAL);
	KT_EXPECT_EQ(add(s, {.prio = 5, .table = 9, .src_len = 33}), -EINVAL);
	/* A source length without its address. */
	fib_rule_hdr frh = {};
	frh.family = AF_INET;
	frh.src_len = 8;
	frh.action = FR_ACT_TO_TBL;
	rtnlt::request q(RTM_NEWRULE, NLM_F_CREATE, &frh, sizeof(frh));
	KT_EXPECT_EQ(s.call(q), -EINVAL);
	/* Three bytes are no IPv4 address. */
	rtnlt::request q3(RTM_NEWRULE, NLM_F_CREATE, &frh, sizeof(frh));
	q3.attr(FRA_SRC, "\x0a\x00\x00", 3);
	KT_EXPECT_EQ(s.call(q3), -EINVAL);
	KT_EXPECT_EQ(s.count(RTM_NEWRULE), 0);

	KT_ASSERT_EQ(add(s, {.prio = 5, .table = 9, .flags = FIB_RULE_PERMANENT}), 0);
	KT_EXPECT_EQ(s.count(RTM_NEWRULE), 1);
	KT_EXPECT_EQ(del(s, {.prio = 5}), -EPERM);
	KT_EXPECT_EQ(del(s, {.prio = 6}), -ENOENT);
	KT_EXPECT_EQ(s.count(RTM_DELRULE), 0);
	KT_ASSERT_EQ(add(s, {.prio = 6, .table = 9}), 0);
	KT_EXPECT_EQ(del(s, {.prio = 6}), 0);
	const nlmsg_header *n = s.last(RTM_DELRULE);
	KT_ASSERT_NOT_NULL(n);
	rtnlt::attrs<FRA_MAX> a(n, sizeof(fib_rule_hdr));
	KT_ASSERT_NOT_NULL(a[FRA_PRIORITY]);
	KT_EXPECT_EQ(nla_get_u32(a[FRA_PRIORITY]), 6u);
	KT_EXPECT_EQ(nla_get_u32(a[FRA_TABLE]), 9u);
}

namespace {

/* RTM_GETROUTE for dst (from src, received on iif when not 0): 0 with the table byte and attribute, or the error. */
int getroute(rtnlt::socket &s, u32 dst, u32 src, int iif, u8 *table8, u32 *table)
{
	rtmsg r = {};
	r.rtm_family = AF_INET;
	rtnlt::request q(RTM_GETROUTE, 0, &r, sizeof(r));
	__be32 d = htonl(dst), sa = htonl(src);
	q.attr(RTA_DST, &d, 4);
	if (src)
		q.attr(RTA_SRC, &sa, 4);
	if (iif)
		q.u32_attr(RTA_IIF, (u32)iif);
	KT_EXPECT_GT(s.send(q), 0);
	while (const nlmsg_header *nlh = s.next()) {
		if (nlh->nlmsg_type == NLMSG_ERROR)
			return ((const nlmsg_error *)nlmsg_data(nlh))->error;
		if (nlh->nlmsg_type != RTM_NEWROUTE)
			continue;
		*table8 = ((const rtmsg *)nlmsg_data(nlh))->rtm_table;
		rtnlt::attrs<RTA_MAX> a(nlh, sizeof(rtmsg));
		*table = a[RTA_TABLE] ? nla_get_u32(a[RTA_TABLE]) : 0;
		return 0;
	}
	return 1;
}

/* The output route's error for dst (through oif when not 0), 0 when there is a route. */
long output_error(u32 dst, int oif = 0)
{
	ipv4_flow_key fl4 = {};
	fl4.daddr = htonl(dst);
	fl4.oif = oif;
	rtable *rt = ip_route_output_key(&init_net, &fl4);
	if (IS_ERR(rt))
		return PTR_ERR(rt);
	ip_rt_put(rt);
	return 0;
}

/* A card that is up with 10.9.0.1/24, removed at the end of the scope. */
struct addressed_card {
	testnic::nic *n = testnic::add({}, true);
	addressed_card()
	{
		if (n && !fibt::add_addr(n->dev, ip(10, 9, 0, 1), 24, ip(10, 9, 0, 255)))
			n = nullptr;
	}
	~addressed_card()
	{
		if (n)
			testnic::remove(n);
	}
};

} // namespace

/*
 * The output route took every failed lookup for "no route": a rule that
 * prohibits or blackholes the flow read as unreachable, and with an
 * output interface as a destination on that link.
 */
KTEST(fib_rules_route, a_rule_that_refuses_a_flow_gives_output_routes_its_own_error)
{
	rtnlt::socket s;
	addressed_card c;
	KT_ASSERT_NOT_NULL(c.n);
	int oif = c.n->dev->ifindex;
	static const struct {
		u8 action;
		long want;
	} refusals[] = {{FR_ACT_PROHIBIT, -EACCES}, {FR_ACT_BLACKHOLE, -EINVAL}, {FR_ACT_UNREACHABLE, -ENETUNREACH}};
	for (const auto &r : refusals) {
		KT_ASSERT_EQ(add(s, {.prio = 10, .action = r.action}), 0);
		KT_EXPECT_EQ(output_error(DST), r.want);
		KT_EXPECT_EQ(output_error(DST, oif), r.want);
		u8 t8;
		u32 t;
		KT_EXPECT_EQ(getroute(s, DST, 0, 0, &t8, &t), (int)r.want);
		KT_ASSERT_EQ(del(s, {.prio = 10, .action = r.action}), 0);
	}
	/* No rule answers: unreachable, or on the link asked for. */
	KT_EXPECT_TRUE(init_net.ipv4.fib_has_custom_rules);
	KT_EXPECT_EQ(output_error(DST), -ENETUNREACH);
	KT_EXPECT_EQ(output_error(DST, oif), 0l);
}

/* Route get named table main whatever table the route came from. */
KTEST(fib_rules_route, route_get_names_the_table_that_answered)
{
	rtnlt::socket s;
	addressed_card c;
	KT_ASSERT_NOT_NULL(c.n);
	int oif = c.n->dev->ifindex;
	fibt::route r = {.dst = ip(198, 51, 100, 0), .len = 24, .oif = oif, .scope = RT_SCOPE_LINK};
	KT_ASSERT_EQ(fibt::add(fib_new_table(&init_net, 70), r), 0);
	KT_ASSERT_EQ(add(s, {.prio = 10, .table = 70}), 0);
	u8 t8 = 0;
	u32 t = 0;
	KT_ASSERT_EQ(getroute(s, DST, 0, 0, &t8, &t), 0);
	KT_EXPECT_EQ(t8, 70);
	KT_EXPECT_EQ(t, 70u);
	/* A table id past the byte: the byte says so, the attribute holds it. */
	KT_ASSERT_EQ(fibt::add(fib_new_table(&init_net, 1000), r), 0);
	KT_ASSERT_EQ(add(s, {.prio = 5, .table = 1000}), 0);
	KT_ASSERT_EQ(getroute(s, DST, 0, 0, &t8, &t), 0);
	KT_EXPECT_EQ(t8, RT_TABLE_COMPAT);
	KT_EXPECT_EQ(t, 1000u);
	/* Received for the card's own address: the local table. */
	KT_ASSERT_EQ(getroute(s, ip(10, 9, 0, 1), ip(10, 9, 0, 2), oif, &t8, &t), 0);
	KT_EXPECT_EQ(t8, RT_TABLE_LOCAL);
	KT_EXPECT_EQ(t, (u32)RT_TABLE_LOCAL);
	/* Main's own routes still say main. */
	KT_ASSERT_EQ(getroute(s, ip(10, 9, 0, 7), 0, 0, &t8, &t), 0);
	KT_EXPECT_EQ(t, (u32)RT_TABLE_MAIN);
}
