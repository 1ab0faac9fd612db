/*
 * Allocation failures while a route goes into a table: the route
 * information, the alias and the trie's leaf, prefix and node refuse the
 * route and leave the table as it was; a node that cannot widen stays as
 * it is, and the route goes in all the same. Nodes too wide for a page
 * are given back whole.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "sim/sim.h" /* hosted only: the allocator wrappers fail the allocation */
#include "tests/fs/proc/proc_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/net/ipv4/fib_fixture.h"
#include "tests/net/test_nic.h"

using fibt::ip;

namespace {

/* Four /24s under a root of width 2. */
const fibt::route present[] = {
	{.dst = ip(10, 0, 0, 0), .len = 24, .prio = 1},
	{.dst = ip(10, 0, 1, 0), .len = 24, .prio = 2},
	{.dst = ip(10, 0, 2, 0), .len = 24, .prio = 3},
	{.dst = ip(10, 0, 3, 0), .len = 24, .prio = 4},
};

/* Addresses the new routes leave out. */
bool present_answer(fib_table *tb)
{
	for (const fibt::route &r : present) {
		fibt::answer a = fibt::lookup(tb, r.dst | 100);
		if (a.ret != 0 || a.len != 24 || a.prio != r.prio)
			return false;
	}
	return true;
}

} // namespace

KTEST(fib_trie_fault, a_failed_allocation_refuses_the_route_unchanged_or_only_keeps_a_node_narrow)
{
	testnic::irqs_on on;
	fibt::table t;
	for (const fibt::route &r : present)
		KT_ASSERT_EQ(fibt::add(t.tb, r), 0);
	static const struct {
		fibt::route route;
		u32 inside; /* an address the new route holds */
		int nomem; /* failures answered ENOMEM: the trie's own allocations */
		bool widens; /* a later failure is a node kept narrow */
	} cases[] = {
		/* A new leaf beside 10.0.3.0: leaf, prefix and a node of width 1, which the root takes in by widening. */
		{{.dst = ip(10, 0, 3, 128), .len = 25, .prio = 5}, ip(10, 0, 3, 200), 3, true},
		/* A longer prefix on the leaf 10.0.3.0: its prefix entry only. */
		{{.dst = ip(10, 0, 3, 0), .len = 26, .prio = 5}, ip(10, 0, 3, 10), 1, false},
	};
	for (const auto &c : cases) {
		int results[64], n = 0;
		for (int at = 1; at < 64; at++) {
			void *root = t.tb->tb_root;
			int held = allocfault::settled_objects();
			allocfault::allocations = 0;
			allocfault::fail_at = at;
			int err = fibt::add(t.tb, c.route);
			allocfault::fail_at = 0;
			bool failed_one = allocfault::allocations >= at;
			KT_EXPECT_TRUE(present_answer(t.tb));
			fibt::answer a = fibt::lookup(t.tb, c.inside);
			if (err) {
				/* Refused: the trie as it was, the /24 answering. */
				KT_EXPECT_TRUE(t.tb->tb_root == root);
				KT_EXPECT_EQ(a.len, 24);
			} else {
				KT_EXPECT_EQ(a.len, c.route.len);
				KT_EXPECT_EQ(fibt::del(t.tb, c.route), 0);
			}
			KT_EXPECT_EQ(allocfault::settled_objects(), held);
			if (!failed_one)
				break;
			results[n++] = err;
		}
		/* The route information and the alias first (ENOBUFS), then the trie (ENOMEM), then only successes. */
		int i = 0, nobufs = 0, nomem = 0;
		for (; i < n && results[i] == -ENOBUFS; i++)
			nobufs++;
		for (; i < n && results[i] == -ENOMEM; i++)
			nomem++;
		int ok = 0;
		for (; i < n && results[i] == 0; i++)
			ok++;
		if (i != n || nobufs < 2 || nomem != c.nomem || (c.widens && ok == 0)) {
			for (int j = 0; j < n; j++)
				printk("allocation %d failing: %d\n", j + 1, results[j]);
		}
		KT_EXPECT_EQ(i, n);
		KT_EXPECT_GE(nobufs, 2);
		KT_EXPECT_EQ(nomem, c.nomem);
		if (c.widens)
			KT_EXPECT_GT(ok, 0);
	}
	for (const fibt::route &r : present)
		KT_EXPECT_EQ(fibt::del(t.tb, r), 0);
	KT_EXPECT_NULL(t.tb->tb_root);
}

/*
 * 1024 host routes side by side make a node of width 10, more than a
 * page (36 + 4096 bytes): it comes from the virtual area and, once the
 * routes go, is released later from a work item. Nothing stays behind.
 */
KTEST_AT(KT_STAGE_MOUNTS, fib_trie_fault, a_node_wider_than_a_page_serves_lookups_and_is_given_back)
{
	proct::mounted mnt;
	testnic::irqs_on on;
	fib_table *mainb = fib_get_table(&init_net, RT_TABLE_MAIN);
	KT_ASSERT_NOT_NULL(mainb);
	constexpr u32 base = ip(10, 200, 0, 0);
	static char stat[4096];
	/* A first read makes the file's dentry and inode, which stay. */
	KT_ASSERT_GT(proct::read_file("/proc/net/fib_triestat", stat, sizeof(stat) - 1), 0l);
	int held = allocfault::settled_objects();
	for (u32 i = 0; i < 1024; i++)
		KT_ASSERT_EQ(fibt::add(mainb, {.dst = base + i, .len = 32, .prio = 9}), 0);

	long n = proct::read_file("/proc/net/fib_triestat", stat, sizeof(stat) - 1);
	KT_ASSERT_GT(n, 0l);
	stat[n] = 0;
	const char *m = strstr(stat, "Main:\n");
	KT_ASSERT_NOT_NULL(m);
	const char *end = strstr(m, "Total size:");
	KT_ASSERT_NOT_NULL(end);
	const char *w = strstr(m, "  10: 1");
	KT_EXPECT_TRUE(w && w < end);

	int bad = 0;
	for (u32 i = 0; i < 1024; i++) {
		fibt::answer a = fibt::lookup(mainb, base + i);
		bad += a.ret != 0 || a.len != 32;
	}
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_NE(fibt::lookup(mainb, base + 1024).len, 32);
	for (u32 i = 0; i < 1024; i++)
		KT_ASSERT_EQ(fibt::del(mainb, {.dst = base + i, .len = 32, .prio = 9}), 0);
	flush_scheduled_work();
	KT_EXPECT_EQ(allocfault::settled_objects(), held);
}
