/*
 * The policy database: indexes, replacement and what counts as the same
 * policy, chain order and lookups, walks, removal and flushes, table
 * growth, the lifetime timer's use expiries, and the per-socket policies.
 */
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/time.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>

#include "tests/ktest/exported.h"
#include "tests/net/test_nic.h"

namespace {

xfrm_per_net *db() { return xfrm_pernet(&init_net); }

/* An allow policy of family AF_INET for daddr/plen_d from saddr/plen_s. */
xfrm_policy *mkpol(const char *daddr, u8 plen_d, const char *saddr, u8 plen_s, u32 prio = 0)
{
	xfrm_policy *p = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->selector.daddr.a4 = in_aton(daddr);
	p->selector.prefixlen_d = plen_d;
	p->selector.saddr.a4 = in_aton(saddr);
	p->selector.prefixlen_s = plen_s;
	p->priority = prio;
	return p;
}

xfrm_policy *host_pol(const char *daddr, u32 prio = 0) { return mkpol(daddr, 32, "10.0.0.1", 32, prio); }

ipv4_flow_key flow(const char *daddr, const char *saddr = "10.0.0.1")
{
	ipv4_flow_key k = {};
	k.daddr = in_aton(daddr);
	k.saddr = in_aton(saddr);
	k.proto = 17;
	return k;
}

xfrm_policy *lookup(const char *daddr, int dir = XFRM_POLICY_OUT)
{
	ipv4_flow_key k = flow(daddr);
	return xfrm_policy_lookup_bytype(&init_net, XFRM_POLICY_TYPE_MAIN, &k, AF_INET, (u8)dir);
}

/* The policies of a chain, in order. */
int chain(hlist_head *h, xfrm_policy **out, int max)
{
	int n = 0;
	for (hlist_node *p = h->first; p && n < max; p = p->next)
		out[n++] = hlist_entry(p, xfrm_policy, bydst);
	return n;
}

int no_acquire(xfrm_state *, xfrm_policy_template *, xfrm_policy *) { return -EINVAL; }

/* Compiles an 8-byte option into an output policy; refuses any other length. */
xfrm_policy *compile(sock *, int, u8 *, int len, int *dir)
{
	if (len != 8) {
		*dir = -ENOPROTOOPT;
		return nullptr;
	}
	*dir = 1;
	return host_pol("10.0.7.9");
}
xfrm_key_manager compiling_km = {.id = "compile-test", .acquire = no_acquire, .compile_policy = compile};

} // namespace

KTEST(xfrm_policy_db, indexes_step_by_eight_and_carry_the_direction)
{
	testnic::irqs_on on;
	/* A fresh database: the generator starts at 0, which is never an index. */
	u32 got[3];
	for (int i = 0; i < 3; i++) {
		xfrm_policy *p = host_pol(i == 0 ? "10.0.1.1" : i == 1 ? "10.0.1.2" : "10.0.1.3");
		KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
		got[i] = p->index;
		xfrm_pol_put(p);
	}
	KT_EXPECT_EQ(got[0], 1u);
	KT_EXPECT_EQ(got[1], 9u);
	KT_EXPECT_EQ(got[2], 17u);
	xfrm_policy *in = host_pol("10.0.1.4");
	xfrm_policy_insert(XFRM_POLICY_IN, in, 0);
	KT_EXPECT_EQ(in->index, 24u);
	xfrm_pol_put(in);

	int err = 1;
	KT_EXPECT_NULL(xfrm_policy_byid(&init_net, 0, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_IN, 9, 0, &err));
	KT_EXPECT_EQ(err, -ENOENT);
	xfrm_policy *p = xfrm_policy_byid(&init_net, 0, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT, 9, 1, &err);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_TRUE(p->walk.dead);
	KT_EXPECT_EQ(xfrm_policy_delete(p, XFRM_POLICY_OUT), -ENOENT);
	xfrm_pol_put(p);
	KT_EXPECT_EQ(db()->policy_count[XFRM_POLICY_OUT], 2u);

	KT_EXPECT_EQ(xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr), 0);
	KT_EXPECT_EQ(xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr), -ESRCH);
	KT_EXPECT_EQ(db()->policy_count[XFRM_POLICY_OUT] + db()->policy_count[XFRM_POLICY_IN], 0u);
}

KTEST(xfrm_policy_db, an_equal_policy_replaces_the_old_one_in_its_place_and_index)
{
	testnic::irqs_on on;
	xfrm_policy *a = host_pol("10.0.2.1", 5);
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, a, 0), 0);
	int genid = __atomic_load_n(&flow_cache_genid, __ATOMIC_RELAXED);

	xfrm_policy *b = host_pol("10.0.2.1", 7);
	KT_EXPECT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, b, 1), -EEXIST);
	KT_EXPECT_FALSE(hlist_unhashed(&a->bydst));
	KT_EXPECT_EQ(__atomic_load_n(&flow_cache_genid, __ATOMIC_RELAXED), genid);

	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, b, 0), 0);
	KT_EXPECT_EQ(b->index, a->index);
	KT_EXPECT_TRUE(a->walk.dead);
	KT_EXPECT_TRUE(hlist_unhashed(&a->bydst));
	KT_EXPECT_EQ(db()->policy_count[XFRM_POLICY_OUT], 1u);
	KT_EXPECT_NE(__atomic_load_n(&flow_cache_genid, __ATOMIC_RELAXED), genid);
	xfrm_policy *found = lookup("10.0.2.1");
	KT_EXPECT_EQ(found, b);
	xfrm_pol_put(found);
	xfrm_pol_put(a);
	xfrm_pol_put(b);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
}

KTEST(xfrm_policy_db, chains_keep_priority_then_age_and_a_hashed_match_wins_a_tie)
{
	testnic::irqs_on on;
	/* Inexact: 10.0.3.0/24 from a /24, priorities 10, 10, then 5 placed first. */
	xfrm_policy *i1 = mkpol("10.0.3.0", 24, "10.0.0.0", 24, 10);
	xfrm_policy *i2 = mkpol("10.0.3.0", 25, "10.0.0.0", 24, 10);
	xfrm_policy *i0 = mkpol("10.0.3.0", 26, "10.0.0.0", 24, 5);
	xfrm_policy *inexact[] = {i1, i2, i0};
	for (xfrm_policy *p : inexact)
		KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
	xfrm_policy *order[4];
	KT_ASSERT_EQ(chain(&db()->policy_inexact[XFRM_POLICY_OUT], order, 4), 3);
	KT_EXPECT_EQ(order[0], i0);
	KT_EXPECT_EQ(order[1], i1);
	KT_EXPECT_EQ(order[2], i2);

	/* 10.0.3.100 matches i1 and i2 only (i0 is /26), so i1 at priority 10. */
	xfrm_policy *got = lookup("10.0.3.100");
	KT_EXPECT_EQ(got, i1);
	xfrm_pol_put(got);

	/* A hashed policy of the same priority wins over the inexact one... */
	xfrm_policy *h = host_pol("10.0.3.100", 10);
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, h, 0), 0);
	got = lookup("10.0.3.100");
	KT_EXPECT_EQ(got, h);
	xfrm_pol_put(got);
	/* ...and an inexact one of a better priority over it. */
	xfrm_policy *i9 = mkpol("10.0.3.96", 28, "10.0.0.0", 24, 9);
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, i9, 0), 0);
	got = lookup("10.0.3.100");
	KT_EXPECT_EQ(got, i9);
	xfrm_pol_put(got);
	/* Another direction, mark or type sees none of them. */
	KT_EXPECT_NULL(lookup("10.0.3.100", XFRM_POLICY_IN));

	int err;
	xfrm_policy *del = xfrm_policy_bysel_ctx(&init_net, 0, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT, &h->selector,
						nullptr, 1, &err);
	KT_EXPECT_EQ(del, h);
	KT_EXPECT_TRUE(h->walk.dead);
	xfrm_pol_put(del);
	xfrm_policy *all[] = {i1, i2, i0, h, i9};
	for (xfrm_policy *p : all)
		xfrm_pol_put(p);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
}

namespace {
int walk_stop_at = -1, walk_calls;
xfrm_policy *walk_seen[8];
int walk_cb(xfrm_policy *p, int, int seq, void *)
{
	if (seq == walk_stop_at) {
		walk_stop_at = -1;
		return -EMSGSIZE;
	}
	walk_seen[walk_calls++] = p;
	return 0;
}
} // namespace

KTEST(xfrm_policy_db, a_walk_resumes_with_the_policy_that_stopped_it)
{
	testnic::irqs_on on;
	xfrm_policy_walker w;
	xfrm_policy_walk_init(&w, XFRM_POLICY_TYPE_ANY);
	KT_EXPECT_EQ(xfrm_policy_walk(&init_net, &w, walk_cb, nullptr), -ENOENT);
	xfrm_policy_walk_init(&w, 2);
	KT_EXPECT_EQ(xfrm_policy_walk(&init_net, &w, walk_cb, nullptr), -EINVAL);

	xfrm_policy *p[3] = {host_pol("10.0.4.1"), host_pol("10.0.4.2"), host_pol("10.0.4.3")};
	for (xfrm_policy *x : p)
		xfrm_policy_insert(XFRM_POLICY_OUT, x, 0);
	xfrm_policy_walk_init(&w, XFRM_POLICY_TYPE_MAIN);
	walk_calls = 0;
	walk_stop_at = 1;
	KT_EXPECT_EQ(xfrm_policy_walk(&init_net, &w, walk_cb, nullptr), -EMSGSIZE);
	KT_EXPECT_EQ(xfrm_policy_walk(&init_net, &w, walk_cb, nullptr), 0);
	KT_ASSERT_EQ(walk_calls, 3);
	/* Newest first, the second delivered again after the stop. */
	KT_EXPECT_EQ(walk_seen[0], p[2]);
	KT_EXPECT_EQ(walk_seen[1], p[1]);
	KT_EXPECT_EQ(walk_seen[2], p[0]);
	KT_EXPECT_EQ(xfrm_policy_walk(&init_net, &w, walk_cb, nullptr), 0);
	KT_EXPECT_EQ(walk_calls, 3);
	xfrm_policy_walk_done(&w);
	for (xfrm_policy *x : p)
		xfrm_pol_put(x);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
}

KTEST(xfrm_policy_db, the_eighth_policy_of_a_direction_doubles_its_table_keeping_order)
{
	testnic::irqs_on on;
	xfrm_policy *p[9];
	char addr[16];
	for (int i = 0; i < 9; i++) {
		/* Two per host pair 10.0.5.k, told apart by the source port mask. */
		snprintf(addr, sizeof(addr), "10.0.5.%d", i / 2 + 1);
		p[i] = host_pol(addr, (u32)(9 - i));
		p[i]->selector.sport_mask = (__be16)i;
		KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_FWD, p[i], 0), 0);
		flush_scheduled_work();
		KT_EXPECT_EQ(db()->policy_bydst[XFRM_POLICY_FWD].hmask, i < 7 ? 7u : 15u);
	}
	KT_EXPECT_EQ(db()->policy_bydst[XFRM_POLICY_OUT].hmask, 7u);
	/* After the move the priority order holds: of each pair the later, better one first. */
	for (int k = 1; k <= 4; k++) {
		snprintf(addr, sizeof(addr), "10.0.5.%d", k);
		xfrm_policy *got = lookup(addr, XFRM_POLICY_FWD);
		KT_EXPECT_EQ(got, p[2 * k - 1]);
		xfrm_pol_put(got);
	}
	xfrm_spd_info si;
	xfrm_spd_getinfo(&init_net, &si);
	KT_EXPECT_EQ(si.fwdcnt, 9u);
	KT_EXPECT_EQ(si.spdhcnt, 15u); /* 9 policies > 7: the by-index table grew too */
	KT_EXPECT_EQ(si.spdhmcnt, 0x100000u);
	for (xfrm_policy *x : p)
		xfrm_pol_put(x);
	xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr);
}

KTEST(xfrm_policy_db, a_socket_policy_is_set_cloned_with_its_index_and_dropped_with_the_socket)
{
	testnic::irqs_on on;
	u8 opt[8] = {};
	KT_EXPECT_EQ(xfrm_user_policy(nullptr, 16, opt, 0), -EMSGSIZE);
	KT_EXPECT_EQ(xfrm_user_policy(nullptr, 16, opt, 4097), -EMSGSIZE);

	sock *sk = static_cast<sock *>(kmalloc(sizeof(sock), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(sk);
	sk->family = AF_INET;
	xfrm_policy *p = host_pol("10.0.7.1");
	KT_EXPECT_EQ(xfrm_sk_policy_insert(sk, 1, p), 0);
	KT_EXPECT_EQ(p->index & 7, 4u);
	KT_EXPECT_EQ(db()->policy_count[4], 1u);
	KT_EXPECT_EQ(sk->policy_out, p);

	ipv4_flow_key k = flow("10.0.7.1");
	xfrm_policy *got = xfrm_sk_policy_lookup(sk, 1, &k);
	KT_EXPECT_EQ(got, p);
	xfrm_pol_put(got);
	k = flow("10.0.7.2");
	KT_EXPECT_NULL(xfrm_sk_policy_lookup(sk, 1, &k));

	/* A clone starts with the parent's pointers and gets copies of its own. */
	sock child = *sk;
	KT_EXPECT_EQ(__xfrm_sk_clone_policy(&child), 0);
	KT_ASSERT_NOT_NULL(child.policy_out);
	KT_EXPECT_NE(child.policy_out, p);
	KT_EXPECT_EQ(child.policy_out->index, p->index);
	KT_EXPECT_NULL(child.policy_in);
	KT_EXPECT_EQ(db()->policy_count[4], 2u);

	KT_EXPECT_EQ(xfrm_policy_delete(child.policy_out, 4), 0);
	KT_EXPECT_EQ(xfrm_sk_policy_insert(sk, 1, nullptr), 0);
	KT_EXPECT_TRUE(p->walk.dead);
	KT_EXPECT_EQ(db()->policy_count[4], 0u);
	xfrm_pol_put(p);

	/* IP_IPSEC_POLICY through a key manager that compiles the option for the output direction. */
	KT_EXPECT_EQ(xfrm_user_policy(sk, 16, opt, 8), -EINVAL);
	xfrm_register_km(&compiling_km);
	KT_EXPECT_EQ(xfrm_user_policy(sk, 16, opt, 7), -ENOPROTOOPT);
	KT_EXPECT_EQ(xfrm_user_policy(sk, 16, opt, 8), 0);
	KT_ASSERT_NOT_NULL(sk->policy_out);
	KT_EXPECT_EQ(sk->policy_out->refcnt, 1); /* the tables' only */
	KT_EXPECT_EQ(db()->policy_count[4], 1u);
	xfrm_unregister_km(&compiling_km);
	xfrm_sk_free_policy(sk);
	KT_EXPECT_EQ(db()->policy_count[4], 0u);
	kfree(sk);
}

/* The copy a socket clone gets lost the policy's family: its own hash chain and matches read family 0. */
KTEST(xfrm_policy_db, a_cloned_socket_policy_keeps_its_family)
{
	testnic::irqs_on on;
	sock *sk = static_cast<sock *>(kmalloc(sizeof(sock), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(sk);
	sk->family = AF_INET;
	xfrm_policy *in = host_pol("10.0.7.3"), *out = host_pol("10.0.7.4");
	KT_ASSERT_EQ(in->family, (u16)AF_INET);
	KT_EXPECT_EQ(xfrm_sk_policy_insert(sk, 0, in), 0);
	KT_EXPECT_EQ(xfrm_sk_policy_insert(sk, 1, out), 0);
	sock child = *sk;
	KT_ASSERT_EQ(__xfrm_sk_clone_policy(&child), 0);
	xfrm_policy *const pairs[][2] = { { in, child.policy_in }, { out, child.policy_out } };
	for (auto &pr : pairs) {
		KT_ASSERT_NOT_NULL(pr[1]);
		KT_EXPECT_EQ(pr[1]->family, pr[0]->family);
		KT_EXPECT_MEMEQ(&pr[1]->selector, &pr[0]->selector, sizeof(pr[0]->selector));
		KT_EXPECT_EQ(pr[1]->xfrm_nr, pr[0]->xfrm_nr);
	}
	KT_EXPECT_EQ(xfrm_policy_delete(child.policy_in, 3), 0);
	KT_EXPECT_EQ(xfrm_policy_delete(child.policy_out, 4), 0);
	KT_EXPECT_EQ(xfrm_sk_policy_insert(sk, 0, nullptr), 0);
	KT_EXPECT_EQ(xfrm_sk_policy_insert(sk, 1, nullptr), 0);
	xfrm_pol_put(in);
	xfrm_pol_put(out);
	kfree(sk);
}

namespace {
/* A policy an exclusive insert refused was never linked: it goes as the key manager drops it. */
void drop_unlinked(xfrm_policy *p)
{
	p->walk.dead = 1;
	xfrm_pol_put(p);
}
} // namespace

KTEST(xfrm_policy_db, only_a_policy_of_the_same_type_selector_and_mark_is_the_same_one)
{
	testnic::irqs_on on;
	xfrm_policy *q = host_pol("10.0.8.1", 5);
	q->mark = {0x1, 0x0f};
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, q, 0), 0);
	static const struct {
		u8 type;
		u32 user; /* a selector field that matching never reads */
		u32 v, m, prio;
		int want; /* of an exclusive insert beside q */
	} cases[] = {
		{XFRM_POLICY_TYPE_MAIN, 0, 0x1, 0x0f, 9, -EEXIST}, /* the same mark: any priority */
		{XFRM_POLICY_TYPE_MAIN, 0, 0x11, 0xff, 5, -EEXIST}, /* new's mark within q's, equal priority */
		{XFRM_POLICY_TYPE_MAIN, 0, 0x11, 0xff, 6, 0},	   /* ... another priority */
		{XFRM_POLICY_TYPE_MAIN, 0, 0x12, 0xff, 5, 0},	   /* outside q's mark */
		{XFRM_POLICY_TYPE_SUB, 0, 0x1, 0x0f, 5, 0},
		{XFRM_POLICY_TYPE_MAIN, 7, 0x1, 0x0f, 5, 0},
	};
	for (const auto &c : cases) {
		xfrm_policy *p = host_pol("10.0.8.1", c.prio);
		p->type = c.type;
		p->selector.user = c.user;
		p->mark = {c.v, c.m};
		KT_EXPECT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 1), c.want);
		if (c.want)
			drop_unlinked(p);
		else {
			KT_EXPECT_EQ(xfrm_policy_delete(p, XFRM_POLICY_OUT), 0);
			xfrm_pol_put(p);
		}
		KT_EXPECT_FALSE(q->walk.dead);
	}
	/* Lookups by selector and by index take a mark that q's accepts, and only that. */
	int err = 1;
	xfrm_policy *got = xfrm_policy_bysel_ctx(&init_net, 0x21, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT,
						 &q->selector, nullptr, 0, &err);
	KT_EXPECT_EQ(got, q);
	KT_EXPECT_EQ(err, 0);
	xfrm_pol_put(got);
	KT_EXPECT_NULL(xfrm_policy_bysel_ctx(&init_net, 0x22, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT, &q->selector,
					     nullptr, 0, &err));
	got = xfrm_policy_byid(&init_net, 0x31, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT, q->index, 0, &err);
	KT_EXPECT_EQ(got, q);
	xfrm_pol_put(got);
	KT_EXPECT_NULL(xfrm_policy_byid(&init_net, 0x30, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT, q->index, 0, &err));
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(xfrm_policy_delete(q, XFRM_POLICY_OUT), 0);
	xfrm_pol_put(q);
}

KTEST(xfrm_policy_db, a_flush_takes_its_type_and_leaves_socket_policies)
{
	testnic::irqs_on on;
	sock *sk = static_cast<sock *>(kmalloc(sizeof(sock), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(sk);
	sk->family = AF_INET;
	xfrm_policy *sp = host_pol("10.0.9.1"), *sub = host_pol("10.0.9.2"), *in = mkpol("10.0.9.0", 24, "10.0.0.0", 8);
	sub->type = XFRM_POLICY_TYPE_SUB;
	KT_ASSERT_EQ(xfrm_sk_policy_insert(sk, 0, sp), 0);
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_FWD, sub, 0), 0);
	KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_IN, in, 0), 0);
	KT_EXPECT_EQ(xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr), 0);
	KT_EXPECT_TRUE(in->walk.dead);
	KT_EXPECT_FALSE(sub->walk.dead);
	KT_EXPECT_FALSE(sp->walk.dead);
	KT_EXPECT_EQ(xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_MAIN, nullptr), -ESRCH);
	KT_EXPECT_EQ(xfrm_policy_flush(&init_net, XFRM_POLICY_TYPE_SUB, nullptr), 0);
	KT_EXPECT_TRUE(sub->walk.dead);
	KT_EXPECT_EQ(db()->policy_count[XFRM_POLICY_FWD] + db()->policy_count[XFRM_POLICY_IN], 0u);
	KT_EXPECT_EQ(db()->policy_count[3], 1u);
	xfrm_sk_free_policy(sk);
	xfrm_policy *all[] = {sp, sub, in};
	for (xfrm_policy *p : all)
		xfrm_pol_put(p);
	kfree(sk);
}

namespace {
int soft_notices, hard_notices;
int count_expiry(xfrm_policy *, int, const xfrm_km_event *c)
{
	if (c->event == XFRM_EVENT_POLICY_EXPIRE)
		(c->data ? hard_notices : soft_notices)++;
	return 0;
}
xfrm_key_manager expiry_km = {.id = "expiry-test", .acquire = no_acquire, .notify_policy = count_expiry};
} // namespace

/*
 * One run of the lifetime timer for use expiries (counted from the last
 * use, or from the insertion before any use) and for a far hard expiry,
 * whose wait is capped: rounded later by the timer's slack, it lay past
 * the wheel's reach and the timer ran at every tick.
 */
KTEST(xfrm_policy_db, use_expiries_count_from_the_last_use_or_the_insertion)
{
	testnic::irqs_on on;
	xfrm_register_km(&expiry_km);
	static const struct {
		u64 soft_use, hard_use, hard_add;
		u32 added_ago, used_ago; /* seconds; used 0: never */
		int soft, hard;
		unsigned long wait; /* ticks of the re-armed timer */
	} cases[] = {
		{0, 40, 0, 10, 0, 0, 0, 30 * HZ},
		{0, 40, 0, 100, 10, 0, 0, 30 * HZ},
		{0, 40, 0, 100, 50, 0, 1, 0},
		{20, 0, 0, 100, 30, 1, 0, 30 * HZ},
		{20, 0, 0, 10, 0, 0, 0, 10 * HZ},
		{0, 0, 5000000, 0, 0, 0, 0, 2147483646},
	};
	for (const auto &c : cases) {
		xfrm_policy *p = host_pol("10.0.10.1");
		KT_ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
		local_bh_disable(); /* the timer runs here only */
		KT_ASSERT_EQ(del_timer(&p->timer), 1); /* its reference is the run's below */
		u64 now = get_seconds();
		p->lft.soft_use_expires_seconds = c.soft_use;
		p->lft.hard_use_expires_seconds = c.hard_use;
		p->lft.hard_add_expires_seconds = c.hard_add;
		p->curlft.add_time = now - c.added_ago;
		p->curlft.use_time = c.used_ago ? now - c.used_ago : 0;
		soft_notices = hard_notices = 0;
		xfrm_policy_timer((unsigned long)p);
		KT_EXPECT_EQ(soft_notices, c.soft);
		KT_EXPECT_EQ(hard_notices, c.hard);
		KT_EXPECT_EQ((bool)p->walk.dead, c.hard != 0);
		KT_EXPECT_EQ(timer_pending(&p->timer), c.wait != 0);
		if (c.wait) {
			/* No slack: the capped wait must stay within the wheel's reach. */
			unsigned long left = p->timer.expires - jiffies;
			KT_EXPECT_LE(left, c.wait);
			KT_EXPECT_GE(left, c.wait - 2 * HZ);
			KT_EXPECT_EQ(xfrm_policy_delete(p, XFRM_POLICY_OUT), 0);
		}
		local_bh_enable();
		KT_EXPECT_EQ(p->refcnt, 1);
		xfrm_pol_put(p);
	}
	xfrm_unregister_km(&expiry_km);
}

/* No key manager is built in: one loaded as a module links against all of these. */
KTEST(xfrm_policy_db, every_operation_is_offered_to_key_managers)
{
	static const offered_symbol calls[] = {
		OFFERED(xfrm_policy_alloc), OFFERED(xfrm_policy_destroy), OFFERED(xfrm_policy_insert),
		OFFERED(xfrm_policy_bysel_ctx), OFFERED(xfrm_policy_byid), OFFERED(xfrm_policy_flush),
		OFFERED(xfrm_policy_walk_init), OFFERED(xfrm_policy_walk), OFFERED(xfrm_policy_walk_done),
		OFFERED(xfrm_policy_delete), OFFERED(xfrm_spd_getinfo), OFFERED(xfrm_sk_policy_insert),
		OFFERED(__xfrm_sk_clone_policy), OFFERED(xfrm_user_policy), OFFERED(xfrm_sk_policy_lookup),
		OFFERED(xfrm_policy_lookup), OFFERED(xfrm_policy_lookup_bytype), OFFERED(xfrm_cfg_mutex),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
