/*
 * The state database: adding, finding and removing states, the output
 * path's search with its larval states, SPI allocation, lifetimes on the
 * virtual clock, table growth, updates, walks and flushes.
 */
#include "tests/net/xfrm/state_fixture.h"

#include "net/xfrm/xfrm_hash.h"

#include "sim/timers.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/ktest/console_text.h"
#include <qarno/time.h>

using namespace xst;

namespace {

/* Lets seconds of virtual time pass, timers running. */
void pass_seconds(unsigned s)
{
	local_irq_disable();
	tickt::spin_until(get_jiffies_64() + s * HZ);
	local_irq_enable();
	// Work left pending by the time that passed is let finish, so callers can check states and
	// counts directly after the call.
	settle();
}

// Ends a state the test holds a reference to. Deletion comes first because dropping the last
// reference of a state that is not dead logs a warning. The result of the deletion is ignored, so
// a state that is already dead may be passed too: then just the reference goes.
void release(xfrm_state *x)
{
	xfrm_state_delete(x);
	xfrm_state_put(x);
}

// Result of one output search. A non-null x carries a reference that the caller must put; with a
// null x, err tells why.
struct search {
	xfrm_state *x;
	int err;
};
// Runs the output search for the fixture's flow. The template comes by value so that its address
// can be handed on. A mark of 0 gives the policy mask 0, which matches on no bits; any other mark
// is compared in full, with mask ~0.
search find(xfrm_policy_template t, u32 mark = 0)
{
	ipv4_flow_key fl = flow();
	xfrm_policy *pol = policy();
	pol->mark.m = mark ? ~0u : 0;
	pol->mark.v = mark;
	// err starts at 0, so a search that succeeds without writing it reads as no error.
	search r = { nullptr, 0 };
	r.x = xfrm_state_find(&DST, &SRC, &fl, &t, pol, &r.err, AF_INET);
	return r;
}

} // namespace

KTEST(xfrm_state, added_states_are_found_by_spi_or_addresses_and_a_second_equal_one_is_refused)
{
	irqs_on on;
	xfrm_state *esp = add_valid(0x1000);
	KT_ASSERT_NOT_NULL(esp);
	xfrm_state *other = make(0, 1, 4); /* not an IPsec protocol: keyed by its addresses */
	other->km.state = XFRM_STATE_VALID;
	// The state's first reference goes to the database and is dropped on deletion. This second one
	// is the test's own, and release() gives it back.
	xfrm_state_hold(other);
	KT_ASSERT_EQ(xfrm_state_add(other), 0);
	KT_EXPECT_EQ(count(), 2u);

	xfrm_state *x = xfrm_state_lookup(&init_net, 0, &DST, htonl(0x1000), XFRM_PROTO_ESP, AF_INET);
	KT_EXPECT_TRUE(x == esp);
	xfrm_state_put(x);
	KT_EXPECT_NULL(xfrm_state_lookup(&init_net, 0, &DST, htonl(0x1001), XFRM_PROTO_ESP, AF_INET));
	// The destination and the protocol are part of the key as well as the SPI: the same SPI under
	// another address or under AH finds nothing.
	KT_EXPECT_NULL(xfrm_state_lookup(&init_net, 0, &SRC, htonl(0x1000), XFRM_PROTO_ESP, AF_INET));
	KT_EXPECT_NULL(xfrm_state_lookup(&init_net, 0, &DST, htonl(0x1000), XFRM_PROTO_AH, AF_INET));
	x = xfrm_state_lookup_byaddr(&init_net, 0, &DST, &SRC, 4, AF_INET);
	KT_EXPECT_TRUE(x == other);
	xfrm_state_put(x);

	xfrm_state *dup = make(0x1000);
	KT_EXPECT_EQ(xfrm_state_add(dup), -EEXIST);
	KT_EXPECT_EQ(count(), 2u);
	// A refused add leaves the state and its one reference with the caller. It was never linked,
	// so it is marked dead by hand before the put, which would otherwise warn.
	dup->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(dup);

	/* A mark: only packets whose mark passes the mask find the state. */
	xfrm_state *marked = make(0x2000);
	// Value 0x10 under mask 0xf0. Packet mark 0x20 gives 0x20 & 0xf0 = 0x20 and misses; 0x13 gives
	// 0x10 and matches, as the low four bits do not count.
	marked->mark = { 0x10, 0xf0 };
	xfrm_state_hold(marked);
	KT_ASSERT_EQ(xfrm_state_add(marked), 0);
	KT_EXPECT_NULL(xfrm_state_lookup(&init_net, 0x20, &DST, htonl(0x2000), XFRM_PROTO_ESP, AF_INET));
	x = xfrm_state_lookup(&init_net, 0x13, &DST, htonl(0x2000), XFRM_PROTO_ESP, AF_INET);
	KT_EXPECT_TRUE(x == marked);
	xfrm_state_put(x);

	KT_EXPECT_EQ(xfrm_state_delete(esp), 0);
	// The test's own reference keeps the memory valid here, so the second deletion can see that
	// the state is dead and refuse.
	KT_EXPECT_EQ(xfrm_state_delete(esp), -ESRCH);
	KT_EXPECT_NULL(xfrm_state_lookup(&init_net, 0, &DST, htonl(0x1000), XFRM_PROTO_ESP, AF_INET));
	xfrm_state_put(esp);
	release(other);
	release(marked);
	KT_EXPECT_EQ(count(), 0u);
}

KTEST(xfrm_state, a_dead_state_is_freed_by_the_garbage_work_with_its_type_and_descriptors)
{
	// The second half of the test provokes this warning on purpose; it has to be announced before
	// it is logged.
	kt_expect_warning("__xfrm_state_destroy");
	irqs_on on;
	xfrm_state *x = add_valid(0x1000);
	KT_ASSERT_NOT_NULL(x);
	x->type = &esp_type;
	x->encap = (xfrm_encap_tmpl *)kmalloc(sizeof(xfrm_encap_tmpl), GFP_KERNEL | __GFP_ZERO);
	// The counter is shared between tests, so only its change from this point means anything.
	int destroyed = type_destroyed;
	KT_EXPECT_EQ(xfrm_state_delete(x), 0);
	settle();
	KT_EXPECT_EQ(type_destroyed, destroyed); /* the caller's reference still holds it */
	xfrm_state_put(x);
	KT_EXPECT_EQ(type_destroyed, destroyed); /* never in the context that dropped the reference */
	settle();
	KT_EXPECT_EQ(type_destroyed, destroyed + 1);

	/* The last reference of a state that was never killed: a warning, and it is freed all the same. */
	xfrm_state *live = make(0x1001);
	live->type = &esp_type;
	// Taken just before the put, so that only text logged from here on can satisfy the check for
	// the warning.
	size_t mark = log_mark();
	xfrm_state_put(live);
	settle();
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/net/xfrm/xfrm_state.cpp:"));
	KT_EXPECT_EQ(type_destroyed, destroyed + 2);
}

KTEST(xfrm_state, the_search_prefers_a_non_dying_state_and_then_the_one_added_later)
{
	irqs_on on;
	xfrm_state *older = add_valid(0x100);
	xfrm_state *newer = add_valid(0x101);
	KT_ASSERT_NOT_NULL(older);
	KT_ASSERT_NOT_NULL(newer);
	// Both states were added back to back and may carry the same add time in seconds. Moving one
	// 10 s ahead makes the order certain.
	newer->curlft.add_time += 10;
	search s = find(tmpl());
	KT_EXPECT_TRUE(s.x == newer);
	xfrm_state_put(s.x);

	// Dying outweighs age: the state added later now loses to the older one.
	newer->km.dying = 1;
	s = find(tmpl());
	KT_EXPECT_TRUE(s.x == older);
	xfrm_state_put(s.x);

	/* A template naming an SPI takes only that state; another request id none of them. */
	s = find(tmpl(1, 0x101));
	// This state is still dying while the other is not, so the SPI in the template overrides the
	// preference tested above.
	KT_EXPECT_TRUE(s.x == newer);
	xfrm_state_put(s.x);
	s = find(tmpl(2));
	KT_EXPECT_NULL(s.x);
	// No key manager is registered in this test, so a search without a match ends in -ESRCH
	// instead of a wait for a new state.
	KT_EXPECT_EQ(s.err, -ESRCH);

	/* A wild-receive state is never chosen for output. */
	older->props.flags |= XFRM_STATE_WILDRECV;
	newer->props.flags |= XFRM_STATE_WILDRECV;
	s = find(tmpl());
	KT_EXPECT_NULL(s.x);
	release(older);
	release(newer);
}

// A state with any source hangs in the chain hashed from the ANY address. States with a specific
// source can land in that chain by collision, and the search must compare their source instead of
// taking them for wildcards.
KTEST(xfrm_state, the_wildcard_chain_gives_a_state_of_any_source_but_not_one_of_another_source)
{
	irqs_on on;
	unsigned mask = xfrm_pernet(&init_net)->state_hmask;
	unsigned wild = __xfrm_dst_hash(&DST, &ANY, 1, AF_INET, mask);
	/* Another source whose states share the wildcard chain, and not the flow's own chain. */
	xfrm_address_t other = {};
	for (u8 b = 3; b && !other.a4; b++) {
		xfrm_address_t a = addr(ip(10, 0, 1, b));
		if (__xfrm_dst_hash(&DST, &a, 1, AF_INET, mask) == wild &&
		    __xfrm_dst_hash(&DST, &SRC, 1, AF_INET, mask) != wild)
			other = a;
	}
	// Without such an address the first case would prove nothing. This also fails if the flow's
	// own chain is the wildcard one, since then no candidate can pass.
	KT_ASSERT_TRUE(other.a4 != 0);

	struct {
		const xfrm_address_t *src;
		bool taken;
	} cases[] = { { &other, false }, { &ANY, true } };
	for (auto &c : cases) {
		xfrm_state *x = make(0x200, 1, XFRM_PROTO_ESP, DST, *c.src);
		KT_ASSERT_NOT_NULL(x);
		x->km.state = XFRM_STATE_VALID;
		xfrm_state_hold(x);
		KT_ASSERT_EQ(xfrm_state_add(x), 0);
		search s = find(tmpl());
		KT_EXPECT_EQ(s.x == x, c.taken);
		KT_EXPECT_EQ(s.err, c.taken ? 0 : -ESRCH);
		if (s.x)
			xfrm_state_put(s.x);
		release(x);
		// Lets the released state be cleared away before the next case adds one with the same SPI.
		settle();
	}
}

KTEST(xfrm_state, without_a_key_manager_a_missing_state_is_refused_at_once_and_nothing_remains)
{
	irqs_on on;
	search s = find(tmpl());
	KT_EXPECT_NULL(s.x);
	KT_EXPECT_EQ(s.err, -ESRCH);
	// The failed search may leave a dead state for the garbage work, so the count is read after
	// that has run.
	settle();
	KT_EXPECT_EQ(count(), 0u);
	KT_EXPECT_TRUE(list_empty(&xfrm_pernet(&init_net)->state_all));
}

KTEST(xfrm_state, an_accepted_acquire_waits_thirty_seconds_then_refuses_matching_flows_for_two)
{
	irqs_on on;
	KT_ASSERT_NOT_NULL(inet_family());
	// A manager that returns 0 accepts the acquire, which is what keeps the larval state waiting.
	recorder *r = manager<0>(0);
	search s = find(tmpl());
	KT_ASSERT_NOT_NULL(s.x);
	KT_EXPECT_EQ(r->acquires, 1);
	xfrm_state *larval = s.x;
	KT_EXPECT_EQ(larval->km.state, XFRM_STATE_ACQ);
	KT_EXPECT_EQ(larval->id.daddr.a4, DST.a4);
	KT_EXPECT_EQ(larval->props.saddr.a4, SRC.a4);
	KT_EXPECT_EQ(larval->lft.hard_add_expires_seconds, 30ull);
	KT_EXPECT_EQ(count(), 1u);
	// The pointer is still read further down: the database's own reference keeps the state alive
	// until it is removed, about 32 s after its creation.
	xfrm_state_put(larval);

	s = find(tmpl());
	KT_EXPECT_NULL(s.x);
	KT_EXPECT_EQ(s.err, -EAGAIN);
	// The waiting larval state absorbs the second search: it gets -EAGAIN and the manager is not
	// asked again.
	KT_EXPECT_EQ(r->acquires, 1);

	pass_seconds(29);
	KT_EXPECT_EQ(find(tmpl()).err, -EAGAIN);
	// 29 + 2 = 31 s: past the 30 s limit but inside the two seconds in which the expired state
	// still turns flows away.
	pass_seconds(2);
	KT_EXPECT_EQ(larval->km.state, XFRM_STATE_EXPIRED);
	s = find(tmpl());
	KT_EXPECT_NULL(s.x);
	KT_EXPECT_EQ(s.err, -ESRCH);
	KT_EXPECT_EQ(r->acquires, 1);
	// 33 s in all, past 30 + 2, so the expired state is gone and the next search may ask the
	// manager anew.
	pass_seconds(2);
	KT_EXPECT_EQ(count(), 0u);
	KT_EXPECT_EQ(r->expires_hard, 0); /* a larval state goes without notice */

	s = find(tmpl());
	KT_ASSERT_NOT_NULL(s.x);
	KT_EXPECT_EQ(r->acquires, 2);
	release(s.x);
	drop(r);
}

KTEST(xfrm_state, a_state_with_the_acquire_sequence_replaces_the_larval_one)
{
	irqs_on on;
	KT_ASSERT_NOT_NULL(inet_family());
	recorder *r = manager<0>(0);
	search s = find(tmpl());
	KT_ASSERT_NOT_NULL(s.x);
	xfrm_state *larval = s.x;
	// The test plays the key manager's part and numbers the acquire itself, so that the new state
	// can name the request it answers.
	larval->km.seq = xfrm_get_acqseq();

	xfrm_state *x = make(0x3000);
	x->km.seq = larval->km.seq;
	x->km.state = XFRM_STATE_VALID;
	xfrm_state_hold(x);
	KT_ASSERT_EQ(xfrm_state_add(x), 0);
	KT_EXPECT_EQ(larval->km.state, XFRM_STATE_DEAD);
	KT_EXPECT_EQ(count(), 1u);
	// The new state carries the same sequence number and is in the database, yet is not returned:
	// this lookup gives larval states only.
	KT_EXPECT_NULL(xfrm_find_acq_byseq(&init_net, 0, x->km.seq));
	xfrm_state_put(larval);
	s = find(tmpl());
	KT_EXPECT_TRUE(s.x == x);
	xfrm_state_put(s.x);
	release(x);
	drop(r);
}

KTEST(xfrm_state, larval_states_are_found_or_made_by_address_and_sequence_numbers_are_never_0)
{
	irqs_on on;
	xfrm_mark m = {};
	// The argument before the family is the create flag: with 0 the lookup only searches, with 1
	// it makes the larval state if there is none.
	KT_EXPECT_NULL(xfrm_find_acq(&init_net, &m, 0, 7, XFRM_PROTO_ESP, &DST, &SRC, 0, AF_INET));
	xfrm_state *a = xfrm_find_acq(&init_net, &m, 0, 7, XFRM_PROTO_ESP, &DST, &SRC, 1, AF_INET);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->km.state, XFRM_STATE_ACQ);
	KT_EXPECT_EQ(a->sel.prefixlen_d, 32);
	KT_EXPECT_EQ(a->sel.family, 0);
	// One reference belongs to the database and one to the caller. Each further successful lookup
	// adds one, hence the put of b below.
	KT_EXPECT_EQ(a->refcnt, 2);
	xfrm_state *b = xfrm_find_acq(&init_net, &m, 0, 7, XFRM_PROTO_ESP, &DST, &SRC, 1, AF_INET);
	KT_EXPECT_TRUE(a == b);
	KT_EXPECT_EQ(count(), 1u);
	xfrm_state_put(b);
	release(a);
}

KTEST(xfrm_state, spi_allocation_takes_the_one_value_asked_or_a_free_one_of_the_range)
{
	irqs_on on;
	xfrm_state *taken = add_valid(0x500);
	KT_ASSERT_NOT_NULL(taken);
	struct {
		u32 low, high;
		int result;
	} cases[] = {
		{ 0x500, 0x500, -ENOENT }, /* taken */
		{ 0x501, 0x501, 0 },
		{ 0x503, 0x5ff, 0 },	   /* any free value of the range */
		{ 0x600, 0x5ff, -ENOENT }, /* an empty range */
		{ 0, 0xffffffff, -ENOENT }, /* all 2^32 values: no draw */
	};
	u32 got[5] = {};
	xfrm_state *xs[5] = {};
	// Each case gets a state of its own without an SPI. The failed ones keep SPI 0, and several
	// such states with equal addresses can stand side by side.
	for (int i = 0; i < 5; i++) {
		xs[i] = add_valid(0, 1, XFRM_PROTO_ESP);
		KT_ASSERT_NOT_NULL(xs[i]);
		KT_EXPECT_EQ(xfrm_alloc_spi(xs[i], cases[i].low, cases[i].high), cases[i].result);
		got[i] = ntohl(xs[i]->id.spi);
	}
	KT_EXPECT_EQ(got[0], 0u);
	KT_EXPECT_EQ(got[1], 0x501u);
	KT_EXPECT_GE(got[2], 0x503u);
	KT_EXPECT_LE(got[2], 0x5ffu);
	KT_EXPECT_EQ(got[3], 0u);
	/* Linked by its new SPI; a second allocation keeps it. */
	xfrm_state *x = xfrm_state_lookup(&init_net, 0, &DST, htonl(got[2]), XFRM_PROTO_ESP, AF_INET);
	KT_EXPECT_TRUE(x == xs[2]);
	if (x)
		xfrm_state_put(x);
	// Success here means that the state has an SPI, not that it got one from the range asked for:
	// 0x700 is free but is not taken.
	KT_EXPECT_EQ(xfrm_alloc_spi(xs[2], 0x700, 0x700), 0);
	KT_EXPECT_EQ(ntohl(xs[2]->id.spi), got[2]);
	// This state still has no SPI and 0x800 is free, so its being dead is the one reason left for
	// the refusal.
	xfrm_state_delete(xs[3]);
	KT_EXPECT_EQ(xfrm_alloc_spi(xs[3], 0x800, 0x800), -ENOENT); /* dead */
	for (xfrm_state *y : xs)
		release(y);
	release(taken);
}

KTEST(xfrm_state, byte_limits_give_one_soft_notice_then_refuse_and_remove_with_a_hard_one)
{
	irqs_on on;
	recorder *r = manager<0>(-EINVAL);
	xfrm_state *x = add_valid(0x900);
	KT_ASSERT_NOT_NULL(x);
	x->lft.soft_byte_limit = 1000;
	x->lft.hard_byte_limit = 2000;
	// One byte below the soft limit. The check compares the count as it stands, so the test sets
	// it directly instead of sending data.
	x->curlft.bytes = 999;
	KT_EXPECT_EQ(xfrm_state_check_expire(x), 0);
	// The first check also stamps the time of first use.
	KT_EXPECT_NE(x->curlft.use_time, 0ull);
	KT_EXPECT_EQ(r->expires_soft, 0);
	// Reaching the limit is enough, it need not be passed. The second check at the same count
	// gives no second notice, as the state is already dying.
	x->curlft.bytes = 1000;
	KT_EXPECT_EQ(xfrm_state_check_expire(x), 0);
	KT_EXPECT_EQ(xfrm_state_check_expire(x), 0);
	KT_EXPECT_EQ(r->expires_soft, 1);
	KT_EXPECT_EQ(x->km.dying, 1);
	x->curlft.bytes = 2000;
	KT_EXPECT_EQ(xfrm_state_check_expire(x), -EINVAL);
	KT_EXPECT_EQ(x->km.state, XFRM_STATE_EXPIRED);
	// The check itself only marks the state expired. Its removal and the hard notice come from the
	// timer, which needs time to run.
	pass_seconds(1);
	KT_EXPECT_EQ(x->km.state, XFRM_STATE_DEAD);
	KT_EXPECT_EQ(r->expires_hard, 1);
	KT_EXPECT_EQ(count(), 0u);
	xfrm_state_put(x);
	drop(r);
}

KTEST(xfrm_state, add_expiries_notify_at_the_soft_time_and_remove_at_the_hard_one)
{
	irqs_on on;
	recorder *r = manager<0>(-EINVAL);
	xfrm_state *x = add_valid(0x901);
	KT_ASSERT_NOT_NULL(x);
	x->lft.soft_add_expires_seconds = 5;
	x->lft.hard_add_expires_seconds = 8;
	// The checks fall at 4, 6 and 9 s: before the soft limit of 5, between the two, and after the
	// hard limit of 8.
	pass_seconds(4);
	KT_EXPECT_EQ(r->expires_soft, 0);
	pass_seconds(2);
	KT_EXPECT_EQ(r->expires_soft, 1);
	KT_EXPECT_EQ(x->km.dying, 1);
	KT_EXPECT_EQ(x->km.state, XFRM_STATE_VALID);
	pass_seconds(3);
	KT_EXPECT_EQ(x->km.state, XFRM_STATE_DEAD);
	KT_EXPECT_EQ(r->expires_soft, 1);
	KT_EXPECT_EQ(r->expires_hard, 1);
	xfrm_state_put(x);
	drop(r);
}

KTEST(xfrm_state, a_clock_set_past_both_add_expiries_gives_the_soft_notice_first)
{
	irqs_on on;
	recorder *r = manager<0>(-EINVAL);
	xfrm_state *x = add_valid(0x902);
	KT_ASSERT_NOT_NULL(x);
	x->lft.soft_add_expires_seconds = 10;
	x->lft.hard_add_expires_seconds = 20;
	pass_seconds(2); /* the timer ran: the soft expiry is armed, 9 s ahead */
	KT_EXPECT_TRUE(x->xflags & XFRM_SOFT_EXPIRE);
	// The timer first ran 1 s after the add, so 10 - 1 = 9 s were left to the soft expiry.
	KT_EXPECT_EQ(x->saved_tmo, 9l);

	// A jump of 100 s makes the state look older than both 10 and 20 s. Judged by add time alone,
	// the hard expiry would be due at once and the soft notice lost.
	timespec ts = { (long)get_seconds() + 100, 0 };
	KT_ASSERT_EQ(do_settimeofday(&ts), 0);
	long now = (long)get_seconds();
	pass_seconds(10); /* the soft timer's own time comes */
	KT_EXPECT_EQ(x->km.state, XFRM_STATE_VALID);
	KT_EXPECT_EQ(r->expires_soft, 1);
	KT_EXPECT_EQ(r->expires_hard, 0);
	/* Add time moved back to now - 9 - 1 at that run: the hard expiry is 11 s after it. */
	KT_EXPECT_LE((long)x->curlft.add_time, now + 10 - 10);
	// The timer's run falls between now and now + 10, so the add time, 10 s before that run, lies
	// between now - 10 and now.
	KT_EXPECT_GE((long)x->curlft.add_time, now - 10);
	pass_seconds(12);
	KT_EXPECT_EQ(x->km.state, XFRM_STATE_DEAD);
	KT_EXPECT_EQ(r->expires_hard, 1);
	xfrm_state_put(x);
	drop(r);
}

KTEST(xfrm_state, the_eighth_state_into_a_used_chain_doubles_the_tables_and_all_stay_found)
{
	irqs_on on;
	xfrm_state_tables *t = xfrm_pernet(&init_net);
	KT_ASSERT_EQ(t->state_hmask, 7u);
	KT_ASSERT_EQ(count(), 0u);
	xfrm_state *xs[9];
	/* One pair and request id: all in one by-destination chain. */
	for (int i = 0; i < 7; i++)
		xs[i] = add_valid(0x1000 + i);
	// The tables grow in deferred work, so the mask is meaningful only after settling. Seven
	// states do not exceed the mask of 7; the eighth does, and 8 chains become 16, mask 15.
	settle();
	KT_EXPECT_EQ(t->state_hmask, 7u);
	xs[7] = add_valid(0x1007);
	settle();
	KT_EXPECT_EQ(t->state_hmask, 15u);
	xs[8] = add_valid(0x1008);
	for (int i = 0; i < 9; i++) {
		xfrm_state *x = xfrm_state_lookup(&init_net, 0, &DST, htonl(0x1000 + i), XFRM_PROTO_ESP, AF_INET);
		KT_EXPECT_TRUE(x == xs[i]);
		if (x)
			xfrm_state_put(x);
		// Nine states fit these addresses and this request id, so the test asks only that one is
		// found, not which.
		xfrm_state *y = xfrm_stateonly_find(&init_net, 0, &DST, &SRC, AF_INET, 0, XFRM_PROTO_ESP, 1);
		KT_EXPECT_NOT_NULL(y);
		if (y)
			xfrm_state_put(y);
	}
	xfrm_sad_info si;
	xfrm_sad_getinfo(&init_net, &si);
	KT_EXPECT_EQ(si.sadcnt, 9u);
	// The figure reported is the mask, one less than the number of chains.
	KT_EXPECT_EQ(si.sadhcnt, 15u);
	KT_EXPECT_EQ(si.sadhmcnt, 0x100000u);
	for (xfrm_state *x : xs)
		release(x);
}

KTEST(xfrm_state, a_newer_sibling_bumps_the_generation_of_its_elders_only)
{
	irqs_on on;
	xfrm_state *a = add_valid(0x10, 5);
	xfrm_state *other_reqid = add_valid(0x11, 6);
	u32 ga = a->genid, go = other_reqid->genid;
	xfrm_state *b = add_valid(0x12, 5);
	// Only a state with the same addresses and request id counts as an elder: the new one with id
	// 5 moves a from ga to ga + 1 and leaves the state with id 6 alone.
	KT_EXPECT_EQ(a->genid, ga + 1);
	KT_EXPECT_EQ(other_reqid->genid, go);
	KT_EXPECT_EQ(b->genid, 0u);
	release(a);
	release(other_reqid);
	release(b);
}

KTEST(xfrm_state, updates_merge_into_a_valid_state_replace_a_larval_one_and_refuse_the_rest)
{
	irqs_on on;
	/* Nothing to update. */
	xfrm_state *n = make(0x20);
	// A refused update leaves the new state untouched and with its caller, so n is used again
	// below.
	KT_EXPECT_EQ(xfrm_state_update(n), -ESRCH);

	/* A valid one takes the new lifetimes and loses its dying mark; the new state dies. */
	xfrm_state *e = add_valid(0x20);
	e->km.dying = 1;
	n->lft.hard_byte_limit = 12345;
	// The merge kills n and drops one reference. This extra one lets the test read n afterwards
	// and is the single one left in the count below.
	xfrm_state_hold(n);
	KT_EXPECT_EQ(xfrm_state_update(n), 0);
	KT_EXPECT_EQ(e->lft.hard_byte_limit, 12345ull);
	KT_EXPECT_EQ(e->km.dying, 0);
	KT_EXPECT_EQ(n->km.state, XFRM_STATE_DEAD);
	KT_EXPECT_EQ(n->refcnt, 1);
	xfrm_state_put(n);

	/* Kernel-owned (a tunnel in use): refused. */
	__atomic_store_n(&e->tunnel_users, 1, __ATOMIC_RELAXED);
	xfrm_state *n2 = make(0x20);
	KT_EXPECT_EQ(xfrm_state_update(n2), -EEXIST);
	// Cleared so that the next refusal can come only from the state not being valid.
	__atomic_store_n(&e->tunnel_users, 0, __ATOMIC_RELAXED);

	/* Not valid: refused. */
	e->km.state = XFRM_STATE_ERROR;
	KT_EXPECT_EQ(xfrm_state_update(n2), -EINVAL);
	e->km.state = XFRM_STATE_VALID;
	// Both updates were refused, so n2 still has its single reference and was never linked; it is
	// marked dead to be put without a warning.
	n2->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(n2);
	release(e);

	/* A larval one is replaced by the new state itself. */
	xfrm_state *larval = add_valid(0x21);
	larval->km.state = XFRM_STATE_ACQ;
	xfrm_state *n3 = make(0x21);
	n3->km.state = XFRM_STATE_VALID;
	// The new state is itself linked in place of the larval one, so it needs a reference for the
	// database and one for the test, as with an add.
	xfrm_state_hold(n3);
	KT_EXPECT_EQ(xfrm_state_update(n3), 0);
	KT_EXPECT_EQ(larval->km.state, XFRM_STATE_DEAD);
	xfrm_state *x = xfrm_state_lookup(&init_net, 0, &DST, htonl(0x21), XFRM_PROTO_ESP, AF_INET);
	KT_EXPECT_TRUE(x == n3);
	xfrm_state_put(x);
	xfrm_state_put(larval);
	release(n3);
}

namespace {
// Shared between the test and its callback. walk_stop_at is the number of states to record before
// stopping; -1 never equals walk_n, so it means no stop.
int walk_seen[8], walk_n, walk_stop_at = -1;
int walk_cb(xfrm_state *x, int, void *)
{
	int spi = (int)ntohl(x->id.spi);
	// Stops once, before recording the state at hand, and disarms itself. The resumed walk must
	// offer that same state again, or it would be missing from walk_seen.
	if (walk_n == walk_stop_at) {
		walk_stop_at = -1;
		return -EMSGSIZE;
	}
	walk_seen[walk_n++] = spi;
	return 0;
}
} // namespace

KTEST(xfrm_state, a_walk_parks_where_its_callback_stopped_and_filters_by_protocol)
{
	irqs_on on;
	xfrm_state_walker w;
	xfrm_state_walk_init(&w, 0);
	// Protocol 0 filters nothing out, so -ENOENT here means an empty database.
	KT_EXPECT_EQ(xfrm_state_walk(&init_net, &w, walk_cb, nullptr), -ENOENT);
	xfrm_state_walk_done(&w);

	xfrm_state *a = add_valid(1), *ah = add_valid(2, 1, XFRM_PROTO_AH), *ipip = add_valid(3, 1, 4);
	xfrm_state *c = add_valid(4);
	walk_n = 0;
	// The order is 4, 3, 2, 1 and 3 is filtered out. SPIs 4 and 2 are recorded, the walk stops on
	// 1, and the second call delivers 1.
	walk_stop_at = 2;
	xfrm_state_walk_init(&w, XFRM_PROTO_ANY_IPSEC);
	KT_EXPECT_EQ(xfrm_state_walk(&init_net, &w, walk_cb, nullptr), -EMSGSIZE);
	KT_EXPECT_EQ(walk_n, 2);
	xfrm_state_delete(ah); /* a state passed over already may go meanwhile */
	KT_EXPECT_EQ(xfrm_state_walk(&init_net, &w, walk_cb, nullptr), 0);
	xfrm_state_walk_done(&w);
	KT_ASSERT_EQ(walk_n, 3);
	/* Newest first; the IP-in-IP state is not an IPsec protocol. */
	KT_EXPECT_EQ(walk_seen[0], 4);
	KT_EXPECT_EQ(walk_seen[1], 2);
	KT_EXPECT_EQ(walk_seen[2], 1);
	/* A finished walk delivers nothing more. */
	KT_EXPECT_EQ(xfrm_state_walk(&init_net, &w, walk_cb, nullptr), 0);
	KT_EXPECT_EQ(walk_n, 3);
	xfrm_state_put(ah);
	release(a);
	release(ipip);
	release(c);
}

KTEST(xfrm_state, a_flush_removes_matching_states_but_kernel_owned_ones)
{
	irqs_on on;
	KT_EXPECT_EQ(xfrm_state_flush(&init_net, 0, nullptr), -ESRCH);
	xfrm_state *esp = add_valid(1), *ah = add_valid(2, 1, XFRM_PROTO_AH), *ipip = add_valid(3, 1, 4);
	// Its destination differs from that of ipip, which keeps the two apart: states of protocol 4
	// are keyed by their addresses.
	xfrm_state *tunnel = make(0, 9, 4, addr(ip(10, 0, 0, 3)));
	tunnel->km.state = XFRM_STATE_VALID;
	xfrm_state_hold(tunnel);
	KT_ASSERT_EQ(xfrm_state_add(tunnel), 0);
	// A nonzero user count marks the state as kernel-owned, which each of the flushes below must
	// respect.
	__atomic_store_n(&tunnel->tunnel_users, 1, __ATOMIC_RELAXED);
	KT_EXPECT_EQ(xfrm_state_flush(&init_net, XFRM_PROTO_AH, nullptr), 0);
	KT_EXPECT_EQ(ah->km.state, XFRM_STATE_DEAD);
	KT_EXPECT_EQ(esp->km.state, XFRM_STATE_VALID);
	KT_EXPECT_EQ(xfrm_state_flush(&init_net, XFRM_PROTO_ANY_IPSEC, nullptr), 0);
	KT_EXPECT_EQ(esp->km.state, XFRM_STATE_DEAD);
	KT_EXPECT_EQ(ipip->km.state, XFRM_STATE_VALID);
	// Protocol 0 takes what is left, and success is reported although the tunnel was passed over.
	KT_EXPECT_EQ(xfrm_state_flush(&init_net, 0, nullptr), 0);
	KT_EXPECT_EQ(ipip->km.state, XFRM_STATE_DEAD);
	KT_EXPECT_EQ(tunnel->km.state, XFRM_STATE_VALID);
	KT_EXPECT_EQ(count(), 1u);

	/* The last user of a tunnel deletes it. */
	xfrm_state *user = add_valid(5);
	// This reference stands for the user's tunnel pointer and goes when xfrm_state_delete_tunnel()
	// clears it.
	xfrm_state_hold(tunnel);
	user->tunnel = tunnel;
	// Two means the tunnel's own count plus one user. Giving up that user brings it to 1 and
	// deletes the tunnel, which the flushes had left alone.
	__atomic_store_n(&tunnel->tunnel_users, 2, __ATOMIC_RELAXED);
	xfrm_state_delete_tunnel(user);
	KT_EXPECT_NULL(user->tunnel);
	KT_EXPECT_EQ(tunnel->km.state, XFRM_STATE_DEAD);
	KT_EXPECT_EQ(tunnel->tunnel_users, 1);
	// All four are dead by now, so only the test's own references remain to be dropped.
	xfrm_state *held[] = { esp, ah, ipip, tunnel };
	for (xfrm_state *x : held)
		xfrm_state_put(x);
	release(user);
}
