/*
 * Process identifiers: the allocation order from a fresh bitmap, the wrap
 * to the reserved boundary at pid_max, exhaustion, reuse after free, the
 * hash lookups, task links and a record that outlives its number.
 */
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/string.h>

namespace {

constinit int pid_max_after_init = -1;

/* The bitmap as start-up step 24 leaves it; pid_max was 100 before, to see it raised. */
void boot_pidmap()
{
	if (init_pid_ns.pidmap[0].page)
		return;
	pid_max = 100;
	pidmap_init();
	pid_max_after_init = pid_max;
	pid_max = PID_MAX_DEFAULT;
}

bool number_used(int nr)
{
	return static_cast<unsigned long *>(init_pid_ns.pidmap[0].page)[nr / 32] & (1ul << (nr % 32));
}

/* Frees every number at or above from: the bitmap and nr_free as if those records were released. */
void release_numbers_from(int from)
{
	unsigned long *bits = static_cast<unsigned long *>(init_pid_ns.pidmap[0].page);
	for (int nr = from; nr < BITS_PER_PAGE; nr++)
		if (bits[nr / 32] & (1ul << (nr % 32))) {
			bits[nr / 32] &= ~(1ul << (nr % 32));
			init_pid_ns.pidmap[0].nr_free++;
		}
}

} // namespace

KTEST(kernel_pid, pidmap_init_bounds_pid_max_and_reserves_zero)
{
	boot_pidmap();
	KT_EXPECT_EQ(pid_max_after_init, 1024);
	KT_EXPECT_EQ(pid_max_min, RESERVED_PIDS + 1);
	KT_EXPECT_TRUE(number_used(0));
	KT_EXPECT_EQ(init_pid_ns.pidmap[0].nr_free + 0, BITS_PER_PAGE - 1);
	KT_EXPECT_GE(pidhash_shift, 4u);
	KT_EXPECT_LE(pidhash_shift, 12u);
	KT_EXPECT_NOT_NULL(pid_hash);
}

KTEST(kernel_pid, first_numbers_are_one_two_three_and_hashed)
{
	boot_pidmap();
	pid *p[3];
	for (int i = 0; i < 3; i++) {
		p[i] = alloc_pid(&init_pid_ns);
		KT_ASSERT_NOT_NULL(p[i]);
		KT_EXPECT_EQ(pid_nr(p[i]), i + 1);
		KT_EXPECT_EQ(p[i]->count, 1);
		KT_EXPECT_TRUE(hlist_empty(&p[i]->tasks[PIDTYPE_PID]));
	}
	KT_EXPECT_EQ(init_pid_ns.last_pid, 3);
	KT_EXPECT_EQ(init_pid_ns.nr_hashed, PIDNS_HASH_ADDING | 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(find_pid_ns(i + 1, &init_pid_ns), p[i]);
	KT_EXPECT_NULL(find_pid_ns(4, &init_pid_ns));
	/* The number alone does not match in another namespace. */
	pid_ns other = {};
	KT_EXPECT_NULL(find_pid_ns(1, &other));
	KT_EXPECT_EQ(pid_nr_ns(p[0], &init_pid_ns), 1);
	KT_EXPECT_EQ(pid_nr_ns(p[0], &other), 0);
	KT_EXPECT_EQ(pid_nr_ns(nullptr, &init_pid_ns), 0);

	free_pid(p[1]);
	KT_EXPECT_NULL(find_pid_ns(2, &init_pid_ns));
	KT_EXPECT_EQ(find_pid_ns(3, &init_pid_ns), p[2]);
	KT_EXPECT_FALSE(number_used(2));
	KT_EXPECT_EQ(init_pid_ns.nr_hashed, PIDNS_HASH_ADDING | 2);
	/* last_pid is not moved back: the freed number comes again only after a wrap. */
	pid *q = alloc_pid(&init_pid_ns);
	KT_ASSERT_NOT_NULL(q);
	KT_EXPECT_EQ(pid_nr(q), 4);
	free_pid(p[0]);
	free_pid(p[2]);
	free_pid(q);
	KT_EXPECT_EQ(init_pid_ns.nr_hashed, PIDNS_HASH_ADDING);
}

KTEST(kernel_pid, wrap_at_pid_max_restarts_at_reserved_boundary)
{
	boot_pidmap();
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
		unsigned long *bits = static_cast<unsigned long *>(init_pid_ns.pidmap[0].page);
		for (int nr = 300; nr < 300 + c.used_from_300; nr++) {
			bits[nr / 32] |= 1ul << (nr % 32);
			init_pid_ns.pidmap[0].nr_free--;
		}
		init_pid_ns.last_pid = c.pid_max - 1;
		pid *p = alloc_pid(&init_pid_ns);
		if (c.want < 0) {
			KT_EXPECT_NULL(p);
		} else {
			KT_ASSERT_NOT_NULL(p);
			KT_EXPECT_EQ(pid_nr(p), c.want);
			KT_EXPECT_EQ(init_pid_ns.last_pid, c.want);
			free_pid(p);
		}
	}
	release_numbers_from(1);
	pid_max = PID_MAX_DEFAULT;
}

KTEST(kernel_pid, number_reused_after_free_and_scan_skips_used)
{
	boot_pidmap();
	release_numbers_from(1);
	init_pid_ns.last_pid = 9;
	pid *a = alloc_pid(&init_pid_ns), *b = alloc_pid(&init_pid_ns), *c = alloc_pid(&init_pid_ns);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(pid_nr(a), 10);
	KT_EXPECT_EQ(pid_nr(c), 12);
	free_pid(b);
	init_pid_ns.last_pid = 9;
	/* 10 is used: the scan moves on to the freed 11. */
	pid *d = alloc_pid(&init_pid_ns);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(pid_nr(d), 11);
	KT_EXPECT_EQ(find_pid_ns(11, &init_pid_ns), d);
	free_pid(a);
	free_pid(c);
	free_pid(d);
}

KTEST(kernel_pid, disabled_namespace_refuses_and_leaves_no_number)
{
	boot_pidmap();
	release_numbers_from(1);
	init_pid_ns.last_pid = 40;
	int free_before = init_pid_ns.pidmap[0].nr_free;
	disable_pid_allocation(&init_pid_ns);
	KT_EXPECT_NULL(alloc_pid(&init_pid_ns));
	KT_EXPECT_EQ(init_pid_ns.pidmap[0].nr_free, free_before);
	KT_EXPECT_FALSE(number_used(41));
	init_pid_ns.nr_hashed |= PIDNS_HASH_ADDING;
}

KTEST(kernel_pid, next_pidmap_and_find_ge_pid)
{
	boot_pidmap();
	release_numbers_from(1);
	init_pid_ns.last_pid = 19;
	pid *a = alloc_pid(&init_pid_ns); /* 20 */
	init_pid_ns.last_pid = 29;
	pid *b = alloc_pid(&init_pid_ns); /* 30 */
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(next_pidmap(&init_pid_ns, 20), 30);
	KT_EXPECT_EQ(next_pidmap(&init_pid_ns, 19), 20);
	KT_EXPECT_EQ(next_pidmap(&init_pid_ns, 30), -1);
	KT_EXPECT_EQ(next_pidmap(&init_pid_ns, 32768), -1);
	KT_EXPECT_EQ(next_pidmap(&init_pid_ns, 0xffffffffu), -1);
	KT_EXPECT_EQ(find_ge_pid(20, &init_pid_ns), a);
	KT_EXPECT_EQ(find_ge_pid(21, &init_pid_ns), b);
	KT_EXPECT_NULL(find_ge_pid(31, &init_pid_ns));
	free_pid(a);
	free_pid(b);
}

KTEST(kernel_pid, referenced_record_outlives_its_number)
{
	boot_pidmap();
	release_numbers_from(1);
	init_pid_ns.last_pid = 49;
	pid *p = alloc_pid(&init_pid_ns);
	KT_ASSERT_NOT_NULL(p);
	get_pid(p); /* a terminal's reference */
	free_pid(p);
	KT_EXPECT_NULL(find_pid_ns(50, &init_pid_ns));
	/* The hash's reference goes only after a grace period: a quiescent state, then the RCU action. */
	KT_EXPECT_EQ(p->count, 2);
	rcu_sched_qs(0);
	rcu_process_callbacks(nullptr);
	KT_EXPECT_EQ(p->count, 1);
	KT_EXPECT_EQ(pid_vnr(p), 50);
	put_pid(p);
	put_pid(nullptr);
}

KTEST(kernel_pid, task_links_lookup_change_and_transfer)
{
	boot_pidmap();
	release_numbers_from(1);
	init_pid_ns.last_pid = 99;
	static task_struct t1, t2;
	memset(&t1, 0, sizeof(t1));
	memset(&t2, 0, sizeof(t2));
	t1.group_leader = &t1;
	t1.usage = 2;
	pid *p = alloc_pid(&init_pid_ns), *g = alloc_pid(&init_pid_ns);
	KT_ASSERT_NOT_NULL(p);
	KT_ASSERT_NOT_NULL(g);
	attach_pid(&t1, PIDTYPE_PID, p);
	attach_pid(&t1, PIDTYPE_PGID, g);
	KT_EXPECT_EQ(find_task_by_pid_ns(100, &init_pid_ns), &t1);
	KT_EXPECT_NULL(find_task_by_pid_ns(101, &init_pid_ns)); /* 101 is a group number only */
	KT_EXPECT_EQ(pid_task(g, PIDTYPE_PGID), &t1);
	KT_EXPECT_NULL(pid_task(nullptr, PIDTYPE_PID));
	KT_EXPECT_EQ(__task_pid_nr_ns(&t1, PIDTYPE_PGID, &init_pid_ns), 101);
	KT_EXPECT_EQ(__task_pid_nr_ns(&t1, PIDTYPE_PID, nullptr), 100);
	KT_EXPECT_EQ(task_active_pid_ns(&t1), &init_pid_ns);
	KT_EXPECT_EQ(get_pid_task(p, PIDTYPE_PID), &t1);
	KT_EXPECT_EQ(t1.usage, 3);
	pid *ref = get_task_pid(&t1, PIDTYPE_PGID);
	KT_EXPECT_EQ(ref, g);
	KT_EXPECT_EQ(g->count, 2);
	put_pid(ref);

	/* A thread taking over the leader's link keeps the number findable. */
	transfer_pid(&t1, &t2, PIDTYPE_PID);
	KT_EXPECT_EQ(find_task_by_pid_ns(100, &init_pid_ns), &t2);
	KT_EXPECT_EQ((uintptr_t)t1.pids[PIDTYPE_PID].node.pprev, 0x00200200u);

	/* Moving the last task off the group record frees its number. */
	change_pid(&t1, PIDTYPE_PGID, p);
	KT_EXPECT_NULL(find_pid_ns(101, &init_pid_ns));
	KT_EXPECT_FALSE(number_used(101));
	KT_EXPECT_EQ(pid_task(p, PIDTYPE_PGID), &t1);
	detach_pid(&t1, PIDTYPE_PGID);
	KT_EXPECT_EQ(find_pid_ns(100, &init_pid_ns), p); /* t2 still uses it */
	detach_pid(&t2, PIDTYPE_PID);
	KT_EXPECT_NULL(find_pid_ns(100, &init_pid_ns));
	KT_EXPECT_EQ(__task_pid_nr_ns(&t2, PIDTYPE_PID, &init_pid_ns), 0);
}
