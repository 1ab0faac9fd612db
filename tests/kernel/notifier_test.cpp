/*
 * Notifier chains: the order of calls, the stop mask and the call limits,
 * registration twice, removal (absent, from inside a call) and the die
 * chain's record (the blocking chain's semaphore is in
 * notifier_stop_test.cpp). Each kind is driven through a small table of its
 * operations (notifier_fixture.h), so every rule is checked on raw, atomic,
 * blocking and sleepable-RCU chains alike (the sleepable-RCU chain's mutex
 * and grace period are in notifier_srcu_test.cpp).
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/start_kernel.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include "notifier_fixture.h"
#include "tests/ktest/exported.h"

using namespace notifiert;

namespace {

/* Blocks that note their tag in call order and answer their own result. */
struct probe {
	notifier_block nb;
	char tag;
	int result;
	bool unregister_self;
	const kind *k;
};

char order[16];
int nr_order;
unsigned long seen_val;
void *seen_v;

int note(notifier_block *nb, unsigned long val, void *v)
{
	probe *p = container_of(nb, probe, nb);
	if (nr_order < (int)sizeof(order) - 1)
		order[nr_order++] = p->tag;
	order[nr_order] = '\0';
	seen_val = val;
	seen_v = v;
	if (p->unregister_self)
		KT_EXPECT_EQ(p->k->unreg(nb), 0);
	return p->result;
}

void clear_order()
{
	nr_order = 0;
	order[0] = '\0';
}

probe mkprobe(char tag, int priority, int result = NOTIFY_DONE)
{
	return probe{ { note, nullptr, priority }, tag, result, false, nullptr };
}

} // namespace

KTEST(kernel_notifier, equal_priorities_keep_registration_order_below_higher_ones)
{
	for (const kind &k : kinds) {
		k.reset();
		probe p[] = { mkprobe('a', 0), mkprobe('b', 10), mkprobe('c', 10), mkprobe('d', 5),
			      mkprobe('e', -3), mkprobe('f', 0x7fffffff) };
		for (probe &q : p)
			KT_EXPECT_EQ(k.reg(&q.nb), 0);
		clear_order();
		int dummy;
		KT_EXPECT_EQ(k.call(42, &dummy, -1, nullptr), NOTIFY_DONE);
		KT_EXPECT_STREQ(order, "fbcdae");
		KT_EXPECT_EQ(seen_val, 42ul);
		KT_EXPECT_EQ(seen_v, (void *)&dummy);
	}
}

KTEST(kernel_notifier, the_stop_mask_ends_the_walk_and_the_last_answer_is_the_result)
{
	static const struct {
		int first, second;
		int result;
		const char *called;
	} cases[] = {
		{ NOTIFY_DONE, NOTIFY_OK, NOTIFY_OK, "xy" },   /* the last block's answer */
		{ NOTIFY_OK, NOTIFY_DONE, NOTIFY_DONE, "xy" }, /* an earlier OK is not kept */
		{ NOTIFY_STOP, NOTIFY_OK, NOTIFY_STOP, "x" },
		{ NOTIFY_BAD, NOTIFY_OK, NOTIFY_BAD, "x" },
		{ NOTIFY_STOP_MASK, NOTIFY_OK, NOTIFY_STOP_MASK, "x" },
		{ 0x7fff, NOTIFY_DONE, NOTIFY_DONE, "xy" }, /* every bit but the mask goes on */
	};
	for (const kind &k : kinds) {
		for (const auto &c : cases) {
			k.reset();
			probe x = mkprobe('x', 1, c.first), y = mkprobe('y', 0, c.second);
			k.reg(&x.nb);
			k.reg(&y.nb);
			clear_order();
			KT_EXPECT_EQ(k.call(1, nullptr, -1, nullptr), c.result);
			KT_EXPECT_STREQ(order, c.called);
		}
		k.reset();
		KT_EXPECT_EQ(k.call(1, nullptr, -1, nullptr), NOTIFY_DONE);
	}
}

KTEST(kernel_notifier, a_call_limit_ends_the_walk_and_calls_are_added_to_the_counter)
{
	static const struct {
		int nr_to_call;
		int stop_at_b; /* b answers NOTIFY_STOP */
		const char *called;
		int calls; /* added to the counter's 10 */
	} cases[] = {
		{ -1, 0, "abc", 3 }, { 2, 0, "ab", 2 }, { 1, 0, "a", 1 }, { 0, 0, "", 0 },
		{ 5, 0, "abc", 3 },  { -1, 1, "ab", 2 }, /* the stopping call is counted */
	};
	for (const kind &k : kinds) {
		for (const auto &c : cases) {
			k.reset();
			probe a = mkprobe('a', 3, NOTIFY_OK), b = mkprobe('b', 2, c.stop_at_b ? NOTIFY_STOP : NOTIFY_OK),
			      d = mkprobe('c', 1, NOTIFY_OK);
			k.reg(&a.nb);
			k.reg(&b.nb);
			k.reg(&d.nb);
			clear_order();
			int counter = 10;
			k.call(0, nullptr, c.nr_to_call, &counter);
			KT_EXPECT_STREQ(order, c.called);
			KT_EXPECT_EQ(counter, 10 + c.calls);
		}
	}
}

KTEST(kernel_notifier, removing_an_absent_block_is_enoent_and_leaves_the_chain)
{
	for (const kind &k : kinds) {
		k.reset();
		probe a = mkprobe('a', 0), b = mkprobe('b', 0), stranger = mkprobe('s', 0);
		k.reg(&a.nb);
		k.reg(&b.nb);
		KT_EXPECT_EQ(k.unreg(&stranger.nb), -ENOENT);
		KT_EXPECT_EQ(k.unreg(&a.nb), 0);
		KT_EXPECT_EQ(k.unreg(&a.nb), -ENOENT);
		clear_order();
		k.call(0, nullptr, -1, nullptr);
		KT_EXPECT_STREQ(order, "b");
		KT_EXPECT_EQ(k.unreg(&b.nb), 0);
		KT_EXPECT_EQ(k.unreg(&b.nb), -ENOENT); /* empty chain */
	}
}

KTEST(kernel_notifier, a_block_may_remove_itself_while_the_chain_is_called)
{
	for (const kind &k : kinds) {
		k.reset();
		probe a = mkprobe('a', 2), b = mkprobe('b', 1), c = mkprobe('c', 0);
		b.unregister_self = true;
		b.k = &k;
		k.reg(&a.nb);
		k.reg(&b.nb);
		k.reg(&c.nb);
		clear_order();
		k.call(0, nullptr, -1, nullptr);
		KT_EXPECT_STREQ(order, "abc");
		clear_order();
		k.call(0, nullptr, -1, nullptr);
		KT_EXPECT_STREQ(order, "ac");
	}
}

/* A second registration of a block on the chain would make its next point at itself: the walk would never end. */
KTEST(kernel_notifier, registering_a_block_twice_keeps_it_once)
{
	for (const kind &k : kinds) {
		k.reset();
		probe a = mkprobe('a', 5), b = mkprobe('b', 5), c = mkprobe('c', 1);
		k.reg(&a.nb);
		k.reg(&b.nb);
		k.reg(&c.nb);
		KT_EXPECT_EQ(k.reg(&a.nb), 0);
		KT_EXPECT_EQ(k.reg(&c.nb), 0);
		clear_order();
		int calls = 0;
		k.call(0, nullptr, 10, &calls);
		KT_EXPECT_STREQ(order, "abc");
		KT_EXPECT_EQ(calls, 3);
	}
	/* The conditional form, on the blocking chain, the same. */
	kinds[2].reset();
	probe a = mkprobe('a', 5), b = mkprobe('b', 7);
	KT_EXPECT_EQ(blocking_notifier_chain_cond_register(&blocking_chain, &a.nb), 0);
	KT_EXPECT_EQ(blocking_notifier_chain_cond_register(&blocking_chain, &b.nb), 0);
	KT_EXPECT_EQ(blocking_notifier_chain_cond_register(&blocking_chain, &a.nb), 0);
	clear_order();
	blocking_notifier_call_chain(&blocking_chain, 0, nullptr);
	KT_EXPECT_STREQ(order, "ba");
}

namespace {
die_args die_seen;
unsigned long die_event;
int die_note(notifier_block *, unsigned long val, void *data)
{
	die_event = val;
	die_seen = *static_cast<die_args *>(data);
	return NOTIFY_STOP;
}
} // namespace

KTEST(kernel_notifier, notify_die_hands_its_record_to_the_die_chain)
{
	KT_EXPECT_EQ(notify_die(DIE_TRAP, "nobody", nullptr, 0, 0, 0), NOTIFY_DONE);
	notifier_block nb = { die_note, nullptr, 0 };
	KT_EXPECT_EQ(register_die_notifier(&nb), 0);
	ptregs regs = {};
	KT_EXPECT_EQ(notify_die(DIE_BREAK, "debug", &regs, 515, 9, 5), NOTIFY_STOP);
	KT_EXPECT_EQ(die_event, (unsigned long)DIE_BREAK);
	KT_EXPECT_EQ(die_seen.regs, &regs);
	KT_EXPECT_STREQ(die_seen.str, "debug");
	KT_EXPECT_EQ(die_seen.err, 515l);
	KT_EXPECT_EQ(die_seen.trapnr, 9);
	KT_EXPECT_EQ(die_seen.signr, 5);
	KT_EXPECT_EQ(unregister_die_notifier(&nb), 0);
	KT_EXPECT_EQ(unregister_die_notifier(&nb), -ENOENT);
	KT_EXPECT_EQ(notify_die(DIE_BREAK, "debug", &regs, 515, 9, 5), NOTIFY_DONE);
}

/* Drivers keep chains of their own and join the kernel's. */
KTEST(kernel_notifier, the_chain_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(atomic_notifier_chain_register), OFFERED(atomic_notifier_chain_unregister),
		OFFERED(blocking_notifier_chain_register), OFFERED(blocking_notifier_chain_cond_register),
		OFFERED(blocking_notifier_chain_unregister), OFFERED(raw_notifier_chain_register),
		OFFERED(raw_notifier_chain_unregister), OFFERED(srcu_init_notifier_head),
		OFFERED(srcu_notifier_chain_register), OFFERED(srcu_notifier_chain_unregister),
		OFFERED(atomic_notifier_call_chain), OFFERED(__atomic_notifier_call_chain),
		OFFERED(blocking_notifier_call_chain), OFFERED(__blocking_notifier_call_chain),
		OFFERED(raw_notifier_call_chain), OFFERED(__raw_notifier_call_chain),
		OFFERED(srcu_notifier_call_chain), OFFERED(__srcu_notifier_call_chain), OFFERED(notify_die),
		OFFERED(panic_notifier_list),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
