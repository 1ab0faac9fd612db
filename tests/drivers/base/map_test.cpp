/*
 * Device-number maps: which range wins a lookup, how the buckets keep
 * majors 255 apart separate, and the catch-all probe that may enter a
 * range and have the lookup try again.
 */
#include <qarno/errno.h>
#include <qarno/kobj_map.h>
#include <qarno/kobject.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include "tests/ktest/test_module.h"

namespace {

DEFINE_MUTEX(map_lock);
kobject objs[4];
kobject *const A = &objs[0], *const B = &objs[1], *const C = &objs[2], *const LATE = &objs[3];

/* The object a probe returns is its data. */
kobject *give(dev_t, int *, void *data) { return static_cast<kobject *>(data); }

int refuse(dev_t, void *) { return -1; }

struct kobj_map *domain;
int base_calls;
/* What the catch-all probe does besides counting: enter LATE at this range (0: nothing). */
dev_t late_dev;
unsigned long late_range;

kobject *base(dev_t, int *, void *)
{
	base_calls++;
	if (late_range)
		kobj_map(domain, late_dev, late_range, nullptr, give, nullptr, LATE);
	return nullptr;
}

struct map_up {
	map_up()
	{
		domain = kobj_map_init(base, &map_lock);
		base_calls = 0;
		late_range = 0;
	}
};

/* The object for dev with its index, or null with index -1. */
struct found {
	kobject *obj;
	int index;
};
found look(dev_t dev)
{
	int index = -1;
	kobject *k = kobj_lookup(domain, dev, &index);
	return { k, k ? index : -1 };
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, drivers_kobj_map, shortest_range_wins_and_the_newest_among_equals)
{
	map_up up;
	KT_ASSERT_NOT_NULL(domain);
	KT_ASSERT_EQ(kobj_map(domain, MKDEV(5, 0), 100, nullptr, give, nullptr, A), 0);
	KT_ASSERT_EQ(kobj_map(domain, MKDEV(5, 10), 5, nullptr, give, nullptr, B), 0);
	KT_ASSERT_EQ(kobj_map(domain, MKDEV(5, 10), 5, nullptr, give, nullptr, C), 0);
	/* Major 260 shares major 5's bucket; the range test keeps it apart. */
	KT_ASSERT_EQ(kobj_map(domain, MKDEV(260, 0), 1000, nullptr, give, nullptr, B), 0);
	const struct {
		dev_t dev;
		kobject *obj;
		int index;
	} cases[] = {
		{ MKDEV(5, 12), C, 2 },  { MKDEV(5, 10), C, 0 },  { MKDEV(5, 15), A, 15 }, { MKDEV(5, 99), A, 99 },
		{ MKDEV(5, 100), nullptr, -1 }, { MKDEV(260, 12), B, 12 }, { MKDEV(6, 0), nullptr, -1 },
	};
	for (const auto &k : cases) {
		found f = look(k.dev);
		KT_EXPECT_EQ(f.obj, k.obj);
		KT_EXPECT_EQ(f.index, k.index);
	}
	/* Misses went to the catch-all once each; number 0 lies outside it. */
	KT_EXPECT_EQ(base_calls, 2);
	KT_EXPECT_NULL(look(0).obj);
	KT_EXPECT_EQ(base_calls, 2);

	/* Unmapping the equal ranges takes the newer first; other lengths stay. */
	kobj_unmap(domain, MKDEV(5, 10), 5);
	KT_EXPECT_EQ(look(MKDEV(5, 12)).obj, B);
	kobj_unmap(domain, MKDEV(5, 10), 5);
	KT_EXPECT_EQ(look(MKDEV(5, 12)).obj, A);
	kobj_unmap(domain, MKDEV(5, 10), 6); /* never entered */
	kobj_unmap(domain, MKDEV(5, 0), 100);
	KT_EXPECT_NULL(look(MKDEV(5, 12)).obj);
	KT_EXPECT_EQ(look(MKDEV(260, 12)).obj, B);
}

KTEST_AT(KT_STAGE_CMDLINE, drivers_kobj_map, a_range_over_300_majors_is_found_in_every_one)
{
	map_up up;
	KT_ASSERT_EQ(kobj_map(domain, MKDEV(10, 0), 300ul << 20, nullptr, give, nullptr, A), 0);
	/* 255 records cover all buckets: majors 10 and 265 share one. */
	static const u32 inside[] = { 10, 11, 264, 265, 309 };
	for (u32 major : inside) {
		found f = look(MKDEV(major, 7));
		KT_EXPECT_EQ(f.obj, A);
		KT_EXPECT_EQ(f.index, (int)(((major - 10) << 20) + 7));
	}
	KT_EXPECT_NULL(look(MKDEV(310, 0)).obj);
	KT_EXPECT_NULL(look(MKDEV(9, 0xfffff)).obj);
	kobj_unmap(domain, MKDEV(10, 0), 300ul << 20);
	for (u32 major : inside)
		KT_EXPECT_NULL(look(MKDEV(major, 7)).obj);
}

KTEST_AT(KT_STAGE_CMDLINE, drivers_kobj_map, going_owners_are_passed_over_and_a_refusal_ends_the_lookup)
{
	map_up up;
	static ktmod::counted going, staying;
	going.live();
	staying.live();
	KT_ASSERT_EQ(kobj_map(domain, MKDEV(7, 0), 16, &staying.mod, give, nullptr, A), 0);
	KT_ASSERT_EQ(kobj_map(domain, MKDEV(7, 0), 4, &going.mod, give, nullptr, B), 0);
	going.going(true);
	KT_EXPECT_EQ(look(MKDEV(7, 1)).obj, A);
	going.going(false);
	KT_EXPECT_EQ(look(MKDEV(7, 1)).obj, B);
	/* The pins last only for the probe's call. */
	KT_EXPECT_EQ(going.refs() + staying.refs(), 0);

	/* A refusing lock function: no longer range is tried, not even the catch-all. */
	KT_ASSERT_EQ(kobj_map(domain, MKDEV(7, 0), 2, &staying.mod, give, refuse, C), 0);
	KT_EXPECT_NULL(look(MKDEV(7, 1)).obj);
	KT_EXPECT_EQ(look(MKDEV(7, 2)).obj, B);
	KT_EXPECT_EQ(base_calls, 0);
	KT_EXPECT_EQ(going.refs() + staying.refs(), 0);
}

KTEST_AT(KT_STAGE_CMDLINE, drivers_kobj_map, the_catch_all_may_enter_a_range_for_the_retry)
{
	map_up up;
	late_dev = MKDEV(9, 4);
	late_range = 2;
	KT_EXPECT_EQ(look(MKDEV(9, 5)).obj, LATE);
	KT_EXPECT_EQ(base_calls, 1);
	KT_EXPECT_EQ(look(MKDEV(9, 5)).index, 1);
	KT_EXPECT_EQ(base_calls, 1); /* found directly now */
	/* A probe that enters nothing: one call, then nothing shorter is left to try. */
	late_range = 0;
	KT_EXPECT_NULL(look(MKDEV(9, 6)).obj);
	KT_EXPECT_EQ(base_calls, 2);
}
