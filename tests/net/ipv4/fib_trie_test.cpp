/* The routing trie: longest match against a reference model through growth and shrinking, route errors, alias order, the dump resumed, cache invalidation. */
#include <net/netlink.h>
#include <net/route.h>
#include <net/rtnetlink.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/skbuff.h>
#include "tests/ktest/fuzz.h"
#include "tests/net/ipv4/fib_fixture.h"
#include "tests/net/test_nic.h"

using fibt::ip;

fibt::table::~table()
{
	/* The tests delete their routes; the table goes with the suite's machine. */
	fib_free_table(tb);
}

namespace {

struct model_route {
	u32 dst;
	int len;
	u32 prio;
	bool live;
};

u32 mask_of(int len) { return len ? ~0u << (32 - len) : 0; }

/* Longest prefix, then the lowest priority: what the table must answer. */
const model_route *model_lookup(const model_route *rs, int n, u32 addr)
{
	const model_route *best = nullptr;
	for (int i = 0; i < n; i++) {
		const model_route &r = rs[i];
		if (!r.live || (addr & mask_of(r.len)) != r.dst)
			continue;
		if (!best || r.len > best->len || (r.len == best->len && r.prio < best->prio))
			best = &r;
	}
	return best;
}

bool agrees(fib_table *tb, const model_route *rs, int n, u32 addr)
{
	const model_route *want = model_lookup(rs, n, addr);
	fibt::answer a = fibt::lookup(tb, addr);
	if (!want) {
		if (a.ret != 1) {
			printk("lookup %08x: %d, want no match\n", addr, a.ret);
			return false;
		}
		return true;
	}
	if (a.ret != 0 || a.len != want->len || a.prio != want->prio) {
		printk("lookup %08x: ret %d len %d prio %u, want /%d prio %u\n", addr, a.ret, a.len, a.prio, want->len,
		       want->prio);
		return false;
	}
	return true;
}

constexpr int N = 1500;
model_route routes[N];

/* A route message as a dump writes it. */
struct dumped_route {
	u32 dst; /* host order */
	int len;
	u32 prio;
	u16 flags;
	u32 seq, pid, table;
};

/*
 * One pass of a table's dump into a buffer with room for one route
 * message and not two: its result, and the message it wrote.
 */
int dump_pass(fib_table *tb, netlink_callback *cb, int msg_size, dumped_route *out)
{
	skbuff *skb = alloc_skb(4096, GFP_KERNEL);
	if (!skb)
		return -2;
	int room = skb_tailroom(skb);
	skb_put(skb, (unsigned)(room - msg_size - msg_size / 2));
	int start = (int)skb->len;
	int ret = fib_table_dump(tb, skb, cb);
	*out = {};
	if ((int)skb->len > start) {
		const nlmsg_header *nlh = (const nlmsg_header *)(skb->data + start);
		const rtmsg *rm = (const rtmsg *)nlmsg_data(nlh);
		out->len = rm->rtm_dst_len;
		out->flags = nlh->nlmsg_flags;
		out->seq = nlh->nlmsg_seq;
		out->pid = nlh->nlmsg_pid;
		out->table = rm->rtm_table;
		const nlattr *a;
		int rem;
		nla_for_each_attr(a, nlmsg_attrdata(nlh, sizeof(rtmsg)), nlmsg_attrlen(nlh, sizeof(rtmsg)), rem) {
			if (nla_type(a) == RTA_DST)
				out->dst = ntohl(nla_get_be32(a));
			else if (nla_type(a) == RTA_PRIORITY)
				out->prio = nla_get_u32(a);
		}
	}
	kfree_skb(skb);
	return ret;
}

} // namespace

KTEST(fib_trie, an_empty_table_matches_nothing_and_a_default_route_everything)
{
	testnic::irqs_on on;
	fibt::table t;
	KT_EXPECT_EQ(fibt::lookup(t.tb, ip(10, 1, 2, 3)).ret, 1);
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = 0, .len = 0, .prio = 7}), 0);
	const u32 addrs[] = {0u, ip(10, 1, 2, 3), ip(255, 255, 255, 255)};
	for (u32 a : addrs) {
		fibt::answer r = fibt::lookup(t.tb, a);
		KT_EXPECT_EQ(r.ret, 0);
		KT_EXPECT_EQ(r.len, 0);
		KT_EXPECT_EQ(r.prio, 7u);
	}
	KT_EXPECT_EQ(t.tb->tb_num_default, 1);
	KT_EXPECT_EQ(fibt::del(t.tb, {.dst = 0, .len = 0, .prio = 7}), 0);
	KT_EXPECT_EQ(t.tb->tb_num_default, 0);
	KT_EXPECT_NULL(t.tb->tb_root);
	KT_EXPECT_EQ(fibt::del(t.tb, {.dst = 0, .len = 0, .prio = 7}), -ESRCH);
}

/*
 * Two default routes and a /8; the records of the default routes die as
 * a device going away leaves them. The flush takes both, and the default
 * count, which decides whether a route lookup chooses among default
 * routes, comes back to 0 and follows later routes.
 */
KTEST(fib_trie, a_flush_removes_dead_routes_and_lowers_the_default_count)
{
	testnic::irqs_on on;
	fibt::table t;
	const fibt::route defaults[] = {{.dst = 0, .len = 0, .prio = 1}, {.dst = 0, .len = 0, .prio = 2}};
	const fibt::route net8 = {.dst = ip(10, 0, 0, 0), .len = 8, .prio = 3};
	for (const fibt::route &r : defaults)
		KT_ASSERT_EQ(fibt::add(t.tb, r), 0);
	KT_ASSERT_EQ(fibt::add(t.tb, net8), 0);
	KT_EXPECT_EQ(t.tb->tb_num_default, 2);
	for (int i = 0; i < 2; i++) {
		ipv4_flow_key fl4 = {};
		fl4.daddr = htonl(ip(192, 0, 2, 1));
		fib_result res = {};
		KT_ASSERT_EQ(fib_table_lookup(t.tb, &fl4, &res, FIB_LOOKUP_NOREF), 0);
		KT_EXPECT_EQ(res.fi->fib_priority, (u32)i + 1);
		res.fi->fib_flags |= RTNH_F_DEAD;
	}
	rtnl_lock();
	KT_EXPECT_EQ(fib_table_flush(t.tb), 2);
	KT_EXPECT_EQ(fib_table_flush(t.tb), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(t.tb->tb_num_default, 0);
	KT_EXPECT_EQ(fibt::lookup(t.tb, ip(192, 0, 2, 1)).ret, 1);
	KT_EXPECT_EQ(fibt::lookup(t.tb, ip(10, 1, 2, 3)).prio, 3u);
	KT_ASSERT_EQ(fibt::add(t.tb, defaults[0]), 0);
	KT_EXPECT_EQ(t.tb->tb_num_default, 1);
	KT_EXPECT_EQ(fibt::del(t.tb, defaults[0]), 0);
	KT_EXPECT_EQ(fibt::del(t.tb, net8), 0);
	KT_EXPECT_EQ(t.tb->tb_num_default, 0);
	KT_EXPECT_NULL(t.tb->tb_root);
}

KTEST(fib_trie, nested_prefixes_share_a_leaf_and_host_bits_are_refused)
{
	testnic::irqs_on on;
	fibt::table t;
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = ip(10, 0, 0, 0), .len = 8, .prio = 1}), 0);
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = ip(10, 0, 0, 0), .len = 16, .prio = 2}), 0);
	KT_EXPECT_EQ(fibt::lookup(t.tb, ip(10, 0, 1, 1)).len, 16);
	KT_EXPECT_EQ(fibt::lookup(t.tb, ip(10, 1, 0, 1)).len, 8);
	KT_EXPECT_EQ(fibt::lookup(t.tb, ip(11, 0, 0, 1)).ret, 1);
	KT_EXPECT_EQ(fibt::add(t.tb, {.dst = ip(10, 0, 0, 1), .len = 8, .prio = 3}), -EINVAL);
	KT_EXPECT_EQ(fibt::add(t.tb, {.dst = ip(10, 0, 0, 0), .len = 33, .prio = 3}), -EINVAL);
	KT_EXPECT_EQ(fibt::del(t.tb, {.dst = ip(10, 0, 0, 1), .len = 8}), -EINVAL);
	/* Removing the longer prefix leaves the shorter one answering. */
	KT_EXPECT_EQ(fibt::del(t.tb, {.dst = ip(10, 0, 0, 0), .len = 16, .prio = 2}), 0);
	KT_EXPECT_EQ(fibt::lookup(t.tb, ip(10, 0, 1, 1)).len, 8);
	KT_EXPECT_EQ(fibt::del(t.tb, {.dst = ip(10, 0, 0, 0), .len = 8, .prio = 1}), 0);
}

/*
 * Random prefixes go in (the trie widens and narrows its nodes as they
 * come) and every lookup must agree with the reference model; then half
 * of them go, and the lookups must agree again, down to an empty table.
 */
KTEST(fib_trie, lookups_agree_with_a_reference_model_as_the_trie_grows_and_shrinks)
{
	testnic::irqs_on on;
	fibt::table t;
	fuzz_rng rng(0x5eed1234);
	int n = 0;
	for (int i = 0; i < N; i++) {
		/* Clustered prefixes make wide full nodes, scattered ones skipped bits. */
		u32 base = rng.one_in(3) ? ip(10, 0, 0, 0) | (rng.next() & 0x00ffffff) : rng.next();
		int len = rng.one_in(20) ? (int)rng.below(33) : 8 + (int)rng.below(25);
		u32 dst = base & mask_of(len);
		int err = fibt::add(t.tb, {.dst = dst, .len = len, .prio = (u32)i + 1});
		KT_ASSERT_EQ(err, 0);
		routes[n++] = {dst, len, (u32)i + 1, true};
	}
	fuzz_rng q(77);
	int bad = 0;
	for (int i = 0; i < 4000 && bad < 5; i++) {
		u32 a = i < n ? routes[i].dst | (q.next() & ~mask_of(routes[i].len)) : q.next();
		bad += !agrees(t.tb, routes, n, a);
	}
	KT_EXPECT_EQ(bad, 0);

	for (int i = 0; i < n; i += 2) {
		KT_ASSERT_EQ(fibt::del(t.tb, {.dst = routes[i].dst, .len = routes[i].len, .prio = routes[i].prio}), 0);
		routes[i].live = false;
	}
	for (int i = 0; i < 4000 && bad < 5; i++) {
		u32 a = i < n ? routes[i].dst | (q.next() & ~mask_of(routes[i].len)) : q.next();
		bad += !agrees(t.tb, routes, n, a);
	}
	KT_EXPECT_EQ(bad, 0);

	for (int i = 1; i < n; i += 2)
		KT_ASSERT_EQ(fibt::del(t.tb, {.dst = routes[i].dst, .len = routes[i].len, .prio = routes[i].prio}), 0);
	KT_EXPECT_NULL(t.tb->tb_root);
	KT_EXPECT_EQ(fibt::lookup(t.tb, ip(10, 1, 2, 3)).ret, 1);
}

KTEST(fib_trie, error_routes_answer_with_their_errors)
{
	testnic::irqs_on on;
	fibt::table t;
	struct {
		u8 type;
		int err;
	} const cases[] = {
		{RTN_UNREACHABLE, -EHOSTUNREACH}, {RTN_PROHIBIT, -EACCES}, {RTN_THROW, -EAGAIN}, {RTN_BLACKHOLE, -EINVAL},
	};
	u8 n = 1;
	for (const auto &c : cases) {
		KT_ASSERT_EQ(fibt::add(t.tb, {.dst = ip(192, 0, 2, n), .len = 32, .type = c.type, .scope = RT_SCOPE_UNIVERSE}),
			     0);
		KT_EXPECT_EQ(fibt::lookup(t.tb, ip(192, 0, 2, n)).ret, c.err);
		n++;
	}
	/* An error route takes no device. */
	fibt::route bad = {.dst = ip(192, 0, 2, 9), .len = 32, .type = RTN_BLACKHOLE, .scope = RT_SCOPE_UNIVERSE};
	fib_config cfg = fibt::config(bad, t.tb->tb_id);
	cfg.fc_oif = 1;
	rtnl_lock();
	KT_EXPECT_EQ(fib_table_insert(t.tb, &cfg), -EINVAL);
	rtnl_unlock();
	/* A local route needs host scope. */
	KT_EXPECT_EQ(fibt::add(t.tb, {.dst = ip(192, 0, 2, 10), .len = 32, .type = RTN_LOCAL, .scope = RT_SCOPE_UNIVERSE}),
		     -EINVAL);
}

KTEST(fib_trie, equal_routes_order_by_the_request_flags)
{
	testnic::irqs_on on;
	fibt::table t;
	u32 d = ip(172, 16, 0, 0);
	/* Routes of one destination, tos and priority, told apart by their types. */
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = d, .len = 12, .prio = 5}), 0);
	KT_EXPECT_EQ(fibt::add(t.tb, {.dst = d, .len = 12, .prio = 5}), -EEXIST);
	KT_EXPECT_EQ(fibt::add(t.tb, {.dst = d, .len = 12, .type = RTN_UNREACHABLE, .prio = 5,
				      .nlflags = NLM_F_CREATE | NLM_F_EXCL, .scope = RT_SCOPE_UNIVERSE}),
		     -EEXIST);
	/* Without APPEND a new equal route goes first, so the lookup now meets the error route. */
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = d, .len = 12, .type = RTN_UNREACHABLE, .prio = 5, .scope = RT_SCOPE_UNIVERSE}),
		     0);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 1).ret, -EHOSTUNREACH);
	KT_ASSERT_EQ(fibt::del(t.tb, {.dst = d, .len = 12, .type = RTN_UNREACHABLE, .prio = 5}), 0);
	/* With APPEND it goes last, behind the unicast route. */
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = d, .len = 12, .type = RTN_UNREACHABLE, .prio = 5,
				      .nlflags = NLM_F_CREATE | NLM_F_APPEND, .scope = RT_SCOPE_UNIVERSE}),
		     0);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 1).ret, 0);
	/* REPLACE takes the first equal route's place. */
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = d, .len = 12, .type = RTN_PROHIBIT, .prio = 5,
				      .nlflags = NLM_F_REPLACE, .scope = RT_SCOPE_UNIVERSE}),
		     0);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 1).ret, -EACCES);
	/* Replacing with the very route already first is no change. */
	KT_EXPECT_EQ(fibt::add(t.tb, {.dst = d, .len = 12, .type = RTN_PROHIBIT, .prio = 5,
				      .nlflags = NLM_F_REPLACE, .scope = RT_SCOPE_UNIVERSE}),
		     0);
	/* A new route without CREATE is refused. */
	KT_EXPECT_EQ(fibt::add(t.tb, {.dst = d, .len = 13, .prio = 5, .nlflags = 0}), -ENOENT);
	/* A lower priority sorts first, whatever the flags. */
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = d, .len = 12, .prio = 1, .nlflags = NLM_F_CREATE | NLM_F_APPEND}), 0);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 1).prio, 1u);
}

KTEST(fib_trie, tos_routes_match_only_their_tos_and_an_interface_skips_others)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	fibt::table t;
	u32 d = ip(198, 51, 100, 0);
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = d, .len = 24, .prio = 1}), 0);
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = d, .len = 24, .prio = 2, .tos = 16}), 0);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 5, 16).prio, 2u);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 5, 8).prio, 1u);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 5).prio, 1u);

	/* A /25 on the test card: a flow bound to loopback falls back to the /24. */
	KT_ASSERT_EQ(fibt::add(t.tb, {.dst = d, .len = 25, .prio = 3, .oif = nic->dev->ifindex}), 0);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 5).len, 25);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 5, 0, 1).len, 24);
	KT_EXPECT_EQ(fibt::lookup(t.tb, d | 5, 0, nic->dev->ifindex).len, 25);
	KT_EXPECT_EQ(fibt::del(t.tb, {.dst = d, .len = 25, .prio = 3}), 0);
	KT_EXPECT_EQ(fibt::del(t.tb, {.dst = d, .len = 24, .prio = 2, .tos = 16}), 0);
	KT_EXPECT_EQ(fibt::del(t.tb, {.dst = d, .len = 24, .prio = 1}), 0);
	testnic::remove(nic);
}

/*
 * A dump given room for one route a pass: it resumes at the alias after
 * the last one written, by the saved leaf key even when a leaf came
 * before it, and by the saved count of leaves when the saved leaf went.
 */
KTEST(fib_trie, a_dump_resumes_after_the_last_alias_written_while_leaves_come_and_go)
{
	testnic::irqs_on on;
	fibt::table t;
	/* The leaf 10.1.0.0 holds a /24 and a /16 of two routes. */
	const fibt::route a8 = {.dst = ip(10, 0, 0, 0), .len = 8, .prio = 1};
	const fibt::route b24 = {.dst = ip(10, 1, 0, 0), .len = 24, .prio = 2};
	const fibt::route b16 = {.dst = ip(10, 1, 0, 0), .len = 16, .prio = 3};
	const fibt::route b16b = {.dst = ip(10, 1, 0, 0), .len = 16, .prio = 7};
	const fibt::route c16 = {.dst = ip(10, 2, 0, 0), .len = 16, .prio = 4};
	const fibt::route d16 = {.dst = ip(10, 3, 0, 0), .len = 16, .prio = 5};
	const fibt::route early = {.dst = ip(9, 0, 0, 0), .len = 8, .prio = 6};
	const fibt::route all[] = {a8, b24, b16, b16b, c16, d16};
	for (const fibt::route &r : all)
		KT_ASSERT_EQ(fibt::add(t.tb, r), 0);

	skbuff *req = nlmsg_new(sizeof(rtmsg), GFP_KERNEL);
	KT_ASSERT_NOT_NULL(req);
	nlmsg_header *rq = nlmsg_put(req, 1234, 9, RTM_GETROUTE, sizeof(rtmsg), NLM_F_DUMP);
	NETLINK_CB(req)->portid = 1234;
	netlink_callback cb = {};
	cb.skb = req;
	cb.nlh = rq;

	/* Every message has one size: these routes carry the same attributes. */
	skbuff *big = alloc_skb(4096, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(big);
	KT_ASSERT_GT(fib_table_dump(t.tb, big, &cb), 0);
	int msg_size = (int)NLMSG_ALIGN(((const nlmsg_header *)big->data)->nlmsg_len);
	KT_EXPECT_EQ((int)big->len, 6 * msg_size);
	kfree_skb(big);
	memset(cb.args, 0, sizeof(cb.args));

	struct {
		const fibt::route *want;
		int ret; /* -1: the next route did not fit */
	} const passes[] = {
		{&a8, -1}, {&b24, -1}, {&b16, -1}, {&b16b, -1}, {&c16, -1}, {&d16, 0},
	};
	for (unsigned i = 0; i < ARRAY_SIZE(passes); i++) {
		if (i == 4)
			/* Interrupted inside the leaf's second prefix: a leaf in front of it. */
			KT_ASSERT_EQ(fibt::add(t.tb, early), 0);
		if (i == 5) {
			/* Interrupted before 10.2.0.0, which goes with the leaf in front: the count finds 10.3.0.0. */
			KT_ASSERT_EQ(fibt::del(t.tb, c16), 0);
			KT_ASSERT_EQ(fibt::del(t.tb, early), 0);
		}
		dumped_route got;
		int ret = dump_pass(t.tb, &cb, msg_size, &got);
		if (passes[i].ret < 0)
			KT_EXPECT_EQ(ret, -1);
		else
			KT_EXPECT_GT(ret, 0);
		KT_EXPECT_EQ(got.dst, passes[i].want->dst);
		KT_EXPECT_EQ(got.len, passes[i].want->len);
		KT_EXPECT_EQ(got.prio, passes[i].want->prio);
		KT_EXPECT_EQ(got.flags, (u16)NLM_F_MULTI);
		KT_EXPECT_EQ(got.seq, 9u);
		KT_EXPECT_EQ(got.pid, 1234u);
		KT_EXPECT_EQ(got.table, 100u);
	}
	kfree_skb(req);
	for (const fibt::route &r : all)
		if (&r != &all[4])
			KT_EXPECT_EQ(fibt::del(t.tb, r), 0);
}

/*
 * Cached routes are invalidated by every new route, but by a replaced or
 * deleted one only when a lookup has used it (or passed over it); the
 * replacement starts unused.
 */
KTEST(fib_trie, only_routes_a_lookup_has_met_invalidate_the_cache_when_replaced_or_deleted)
{
	testnic::irqs_on on;
	testnic::nic *nic = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(nic);
	fibt::table t;
	u32 d = ip(192, 0, 2, 0);
	const fibt::route first = {.dst = d, .len = 24, .prio = 4};
	fibt::route repl = first;
	repl.type = RTN_UNREACHABLE;
	repl.scope = RT_SCOPE_UNIVERSE;
	repl.nlflags = NLM_F_REPLACE;
	fibt::route back = first;
	back.nlflags = NLM_F_REPLACE;
	/* Behind the first on the same keys: met only when the first does not fit the flow's interface. */
	fibt::route behind = {.dst = d, .len = 24, .prio = 4, .nlflags = NLM_F_CREATE | NLM_F_APPEND,
			      .oif = nic->dev->ifindex};
	const fibt::route other = {.dst = d, .len = 25, .prio = 4};

	struct step {
		const char *what;
		bool add;
		const fibt::route *r;
		int lookup_oif; /* a lookup before the step: 0 none, -1 on any interface, else on that one */
		int bumps;
	};
	const step steps[] = {
		{"a new route", true, &first, 0, 1},
		{"replacing an unused route", true, &repl, 0, 0},
		{"replacing it once looked up", true, &back, -1, 1},
		{"replacing the replacement, unused", true, &repl, 0, 0},
		{"and back again, unused", true, &back, 0, 0},
		{"another route on the same keys", true, &behind, 0, 1},
		{"deleting the first, passed over by a lookup", false, &back, nic->dev->ifindex, 1},
		{"a route of another length", true, &other, 0, 1},
		{"deleting it unused", false, &other, 0, 0},
		{"deleting the one the lookup chose", false, &behind, 0, 1},
	};
	for (const step &s : steps) {
		if (s.lookup_oif)
			fibt::lookup(t.tb, d | 9, 0, s.lookup_oif < 0 ? 0 : s.lookup_oif);
		int before = rt_genid_ipv4(&init_net);
		KT_EXPECT_EQ(s.add ? fibt::add(t.tb, *s.r) : fibt::del(t.tb, *s.r), 0);
		if (rt_genid_ipv4(&init_net) - before != s.bumps)
			printk("%s: %d invalidations\n", s.what, rt_genid_ipv4(&init_net) - before);
		KT_EXPECT_EQ(rt_genid_ipv4(&init_net) - before, s.bumps);
	}
	KT_EXPECT_NULL(t.tb->tb_root);
	testnic::remove(nic);
}
