/*
 * Process identifiers: pidmap_init's bounds, the allocation order from a
 * fresh bitmap, the wrap to the reserved boundary at pid_max, exhaustion,
 * reuse after free, the hash lookups, task links and a record that
 * outlives its number. Start-up's tasks hold numbers of the initial
 * namespace, so the allocator is tested on a namespace of the tests' own,
 * with a bitmap as pidmap_init leaves one.
 */
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <asm/page.h>
#include <qarno/pid.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/irqs_on.h"

namespace {

pid_ns ns;

/* A fresh namespace: number 0 reserved, nothing hashed, adding allowed. */
void fresh_ns()
{
	static void *page;
	if (!page)
		page = reinterpret_cast<void *>(__get_free_pages(GFP_KERNEL, 0));
	memset(page, 0, PAGE_SIZE);
	ns = {};
	ns.kref = 1;
	ns.pidmap[0].page = page;
	ns.pidmap[0].nr_free = BITS_PER_PAGE - 1;
	static_cast<unsigned long *>(page)[0] = 1;
	ns.nr_hashed = PIDNS_HASH_ADDING;
	ns.child_reaper = get_current();
	ns.pid_cachep = init_pid_ns.pid_cachep;
}

bool number_used(int nr)
{
	return static_cast<unsigned long *>(ns.pidmap[0].page)[nr / 32] & (1ul << (nr % 32));
}

/* Frees every number at or above from: the bitmap and nr_free as if those records were released. */
void release_numbers_from(int from)
{
	unsigned long *bits = static_cast<unsigned long *>(ns.pidmap[0].page);
	for (int nr = from; nr < BITS_PER_PAGE; nr++)
		if (bits[nr / 32] & (1ul << (nr % 32))) {
			bits[nr / 32] &= ~(1ul << (nr % 32));
			ns.pidmap[0].nr_free++;
		}
}

} // namespace

/* Start-up's call left the initial namespace so; run again with pid_max at 100, it raises it to 1024. */
KTEST(kernel_pid, pidmap_init_bounds_pid_max_and_reserves_zero)
{
	KT_EXPECT_EQ(pid_max, PID_MAX_DEFAULT);
	KT_EXPECT_EQ(pid_max_min, RESERVED_PIDS + 1);
	KT_ASSERT_NOT_NULL(init_pid_ns.pidmap[0].page);
	KT_EXPECT_TRUE(static_cast<unsigned long *>(init_pid_ns.pidmap[0].page)[0] & 1);
	KT_EXPECT_NOT_NULL(init_pid_ns.pid_cachep);
	KT_EXPECT_GE(pidhash_shift, 4u);
	KT_EXPECT_LE(pidhash_shift, 12u);
	KT_EXPECT_NOT_NULL(pid_hash);

	pidmap saved = init_pid_ns.pidmap[0];
	kmem_cache *cache = init_pid_ns.pid_cachep;
	/* The bitmap as the image starts with it. */
	init_pid_ns.pidmap[0] = { BITS_PER_PAGE, nullptr };
	pid_max = 100;
	size_t mark = log_mark();
	pidmap_init();
	KT_EXPECT_EQ(pid_max, 1024);
	KT_EXPECT_TRUE(logged_since(mark, "pid_max: default: 1024 minimum: 301\n"));
	KT_EXPECT_EQ(static_cast<unsigned long *>(init_pid_ns.pidmap[0].page)[0], 1ul);
	KT_EXPECT_EQ(init_pid_ns.pidmap[0].nr_free + 0, BITS_PER_PAGE - 1);
	KT_EXPECT_NE(init_pid_ns.pid_cachep, cache);
	free_pages(reinterpret_cast<unsigned long>(init_pid_ns.pidmap[0].page), 0);
	kmem_cache_destroy(init_pid_ns.pid_cachep);
	init_pid_ns.pidmap[0] = saved;
	init_pid_ns.pid_cachep = cache;
	pid_max = PID_MAX_DEFAULT;
}

KTEST(kernel_pid, first_numbers_are_one_two_three_and_hashed)
{
	fresh_ns();
	pid *p[3];
	for (int i = 0; i < 3; i++) {
		p[i] = alloc_pid(&ns);
		KT_ASSERT_NOT_NULL(p[i]);
		KT_EXPECT_EQ(pid_nr(p[i]), i + 1);
		KT_EXPECT_EQ(p[i]->count, 1);
		KT_EXPECT_TRUE(hlist_empty(&p[i]->tasks[PIDTYPE_PID]));
	}
	KT_EXPECT_EQ(ns.last_pid, 3);
	KT_EXPECT_EQ(ns.nr_hashed, PIDNS_HASH_ADDING | 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(find_pid_ns(i + 1, &ns), p[i]);
	KT_EXPECT_NULL(find_pid_ns(4, &ns));
	/* The number alone does not match in another namespace. */
	pid_ns other = {};
	KT_EXPECT_NULL(find_pid_ns(1, &other));
	KT_EXPECT_EQ(pid_nr_ns(p[0], &ns), 1);
	KT_EXPECT_EQ(pid_nr_ns(p[0], &other), 0);
	KT_EXPECT_EQ(pid_nr_ns(nullptr, &ns), 0);

	free_pid(p[1]);
	KT_EXPECT_NULL(find_pid_ns(2, &ns));
	KT_EXPECT_EQ(find_pid_ns(3, &ns), p[2]);
	KT_EXPECT_FALSE(number_used(2));
	KT_EXPECT_EQ(ns.nr_hashed, PIDNS_HASH_ADDING | 2);
	/* last_pid is not moved back: the freed number comes again only after a wrap. */
	pid *q = alloc_pid(&ns);
	KT_ASSERT_NOT_NULL(q);
	KT_EXPECT_EQ(pid_nr(q), 4);
	free_pid(p[0]);
	free_pid(p[2]);
	free_pid(q);
	KT_EXPECT_EQ(ns.nr_hashed, PIDNS_HASH_ADDING);
}

KTEST(kernel_pid, wrap_at_pid_max_restarts_at_reserved_boundary)
{
	fresh_ns();
	static const struct {
		int pid_max;
		int used_from_300; /* numbers 300 .. 300 + n - 1 in use before */
		int want;          /* -1: allocation fails */
	} cases[] = {
		{ 32768, 0, 300 },
		{ 32768, 5, 305 },
		{ 1024, 0, 300 },
		{ 400, 100, -1 }, /* 300..399 all used: 1..299 free does not help */
	};
	for (const auto &c : cases) {
		release_numbers_from(1);
		pid_max = c.pid_max;
		unsigned long *bits = static_cast<unsigned long *>(ns.pidmap[0].page);
		for (int nr = 300; nr < 300 + c.used_from_300; nr++) {
			bits[nr / 32] |= 1ul << (nr % 32);
			ns.pidmap[0].nr_free--;
		}
		ns.last_pid = c.pid_max - 1;
		pid *p = alloc_pid(&ns);
		if (c.want < 0) {
			KT_EXPECT_NULL(p);
		} else {
			KT_ASSERT_NOT_NULL(p);
			KT_EXPECT_EQ(pid_nr(p), c.want);
			KT_EXPECT_EQ(ns.last_pid, c.want);
			free_pid(p);
		}
	}
	release_numbers_from(1);
	pid_max = PID_MAX_DEFAULT;
}

KTEST(kernel_pid, number_reused_after_free_and_scan_skips_used)
{
	fresh_ns();
	release_numbers_from(1);
	ns.last_pid = 9;
	pid *a = alloc_pid(&ns), *b = alloc_pid(&ns), *c = alloc_pid(&ns);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(pid_nr(a), 10);
	KT_EXPECT_EQ(pid_nr(c), 12);
	free_pid(b);
	ns.last_pid = 9;
	/* 10 is used: the scan moves on to the freed 11. */
	pid *d = alloc_pid(&ns);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(pid_nr(d), 11);
	KT_EXPECT_EQ(find_pid_ns(11, &ns), d);
	free_pid(a);
	free_pid(c);
	free_pid(d);
}

KTEST(kernel_pid, disabled_namespace_refuses_and_leaves_no_number)
{
	fresh_ns();
	release_numbers_from(1);
	ns.last_pid = 40;
	int free_before = ns.pidmap[0].nr_free;
	disable_pid_allocation(&ns);
	KT_EXPECT_NULL(alloc_pid(&ns));
	KT_EXPECT_EQ(ns.pidmap[0].nr_free, free_before);
	KT_EXPECT_FALSE(number_used(41));
	ns.nr_hashed |= PIDNS_HASH_ADDING;
}

KTEST(kernel_pid, next_pidmap_and_find_ge_pid)
{
	fresh_ns();
	release_numbers_from(1);
	ns.last_pid = 19;
	pid *a = alloc_pid(&ns); /* 20 */
	ns.last_pid = 29;
	pid *b = alloc_pid(&ns); /* 30 */
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(next_pidmap(&ns, 20), 30);
	KT_EXPECT_EQ(next_pidmap(&ns, 19), 20);
	KT_EXPECT_EQ(next_pidmap(&ns, 30), -1);
	KT_EXPECT_EQ(next_pidmap(&ns, 32768), -1);
	KT_EXPECT_EQ(next_pidmap(&ns, 0xffffffffu), -1);
	KT_EXPECT_EQ(find_ge_pid(20, &ns), a);
	KT_EXPECT_EQ(find_ge_pid(21, &ns), b);
	KT_EXPECT_NULL(find_ge_pid(31, &ns));
	free_pid(a);
	free_pid(b);
}

/* In the initial namespace, for the caller's view of the number. */
KTEST(kernel_pid, referenced_record_outlives_its_number)
{
	kt_irqs_on irqs;
	pid *p = alloc_pid(&init_pid_ns);
	KT_ASSERT_NOT_NULL(p);
	int nr = pid_nr(p);
	KT_EXPECT_EQ(find_pid_ns(nr, &init_pid_ns), p);
	get_pid(p); /* a terminal's reference */
	free_pid(p);
	KT_EXPECT_NULL(find_pid_ns(nr, &init_pid_ns));
	/* The hash's reference goes only after a grace period: a quiescent state, then the RCU action. */
	KT_EXPECT_EQ(p->count, 2);
	rcu_sched_qs(0);
	rcu_process_callbacks(nullptr);
	KT_EXPECT_EQ(p->count, 1);
	KT_EXPECT_EQ(pid_vnr(p), nr);
	put_pid(p);
	put_pid(nullptr);
}

KTEST(kernel_pid, task_links_lookup_change_and_transfer)
{
	fresh_ns();
	release_numbers_from(1);
	ns.last_pid = 99;
	static task_struct t1, t2;
	memset(&t1, 0, sizeof(t1));
	memset(&t2, 0, sizeof(t2));
	t1.group_leader = &t1;
	t1.usage = 2;
	pid *p = alloc_pid(&ns), *g = alloc_pid(&ns);
	KT_ASSERT_NOT_NULL(p);
	KT_ASSERT_NOT_NULL(g);
	attach_pid(&t1, PIDTYPE_PID, p);
	attach_pid(&t1, PIDTYPE_PGID, g);
	KT_EXPECT_EQ(find_task_by_pid_ns(100, &ns), &t1);
	KT_EXPECT_NULL(find_task_by_pid_ns(101, &ns)); /* 101 is a group number only */
	KT_EXPECT_EQ(pid_task(g, PIDTYPE_PGID), &t1);
	KT_EXPECT_NULL(pid_task(nullptr, PIDTYPE_PID));
	KT_EXPECT_EQ(__task_pid_nr_ns(&t1, PIDTYPE_PGID, &ns), 101);
	KT_EXPECT_EQ(__task_pid_nr_ns(&t1, PIDTYPE_PID, &ns), 100);
	KT_EXPECT_EQ(__task_pid_nr_ns(&t1, PIDTYPE_PID, nullptr), 0); /* not in the caller's namespace */
	KT_EXPECT_EQ(task_active_pid_ns(&t1), &ns);
	KT_EXPECT_EQ(get_pid_task(p, PIDTYPE_PID), &t1);
	KT_EXPECT_EQ(t1.usage, 3);
	pid *ref = get_task_pid(&t1, PIDTYPE_PGID);
	KT_EXPECT_EQ(ref, g);
	KT_EXPECT_EQ(g->count, 2);
	put_pid(ref);

	/* A thread taking over the leader's link keeps the number findable. */
	transfer_pid(&t1, &t2, PIDTYPE_PID);
	KT_EXPECT_EQ(find_task_by_pid_ns(100, &ns), &t2);
	KT_EXPECT_EQ((uintptr_t)t1.pids[PIDTYPE_PID].node.pprev, 0x00200200u);

	/* Moving the last task off the group record frees its number. */
	change_pid(&t1, PIDTYPE_PGID, p);
	KT_EXPECT_NULL(find_pid_ns(101, &ns));
	KT_EXPECT_FALSE(number_used(101));
	KT_EXPECT_EQ(pid_task(p, PIDTYPE_PGID), &t1);
	detach_pid(&t1, PIDTYPE_PGID);
	KT_EXPECT_EQ(find_pid_ns(100, &ns), p); /* t2 still uses it */
	detach_pid(&t2, PIDTYPE_PID);
	KT_EXPECT_NULL(find_pid_ns(100, &ns));
	KT_EXPECT_EQ(__task_pid_nr_ns(&t2, PIDTYPE_PID, &ns), 0);
}

/*
 * getpid's view from the initial namespace: the group leader's first
 * number, and 0 when the leader has no record or one from a namespace the
 * caller does not share (same level 0, other namespace).
 */
KTEST(kernel_pid, thread_group_number_as_the_caller_sees_it)
{
	fresh_ns();
	static task_struct leader, thread;
	memset(&leader, 0, sizeof(leader));
	memset(&thread, 0, sizeof(thread));
	leader.group_leader = thread.group_leader = &leader;
	pid *mine = alloc_pid(&init_pid_ns), *foreign = alloc_pid(&ns);
	KT_ASSERT_NOT_NULL(mine);
	KT_ASSERT_NOT_NULL(foreign);
	const struct {
		pid *leader_pid;
		int want;
	} cases[] = { { mine, pid_nr(mine) }, { foreign, 0 }, { nullptr, 0 } };
	for (const auto &c : cases) {
		leader.pids[PIDTYPE_PID].pid = c.leader_pid;
		thread.pids[PIDTYPE_PID].pid = mine; /* the thread's own record is never read */
		KT_EXPECT_EQ(task_tgid_vnr(&leader), c.want);
		KT_EXPECT_EQ(task_tgid_vnr(&thread), c.want);
	}
	free_pid(mine);
	free_pid(foreign);
}

/* Drivers hold on to process identities and find tasks by them. */
KTEST(kernel_pid, the_lookups_and_references_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(find_pid_ns), OFFERED(find_vpid), OFFERED(find_get_pid), OFFERED(get_pid), OFFERED(put_pid),
		OFFERED(pid_task), OFFERED(get_pid_task), OFFERED(find_task_by_pid_ns), OFFERED(find_task_by_vpid),
		OFFERED(pid_nr_ns), OFFERED(pid_vnr), OFFERED(__task_pid_nr_ns), OFFERED(__task_tgid_vnr),
		OFFERED(task_active_pid_ns), OFFERED(get_task_pid), OFFERED(init_pid_ns),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
