/* The hosted hunting aid itself: a freed object or page shows the fill and is not handed out again at once. */
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "sim/sim.h"
#include "slab_poison.h"
#include "tests/ktest/irqs_on.h"

namespace {

int ctor_runs;
void count_ctor(void *) { ctor_runs++; }

} // namespace

KTEST(slab_poison, a_freed_object_holds_the_fill_and_waits_while_constructed_ones_go_back)
{
	slabpoison::enabled = true;
	auto *p = static_cast<u8 *>(kmalloc(40, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(p);
	p[0] = 1;
	kfree(p);
	bool filled = true;
	for (int i = 0; i < 40; i++)
		filled &= p[i] == slabpoison::POISON_BYTE;
	KT_EXPECT_TRUE(filled);
	void *q = kmalloc(40, GFP_KERNEL);
	KT_EXPECT_TRUE(q != p);
	kfree(q);

	kmem_cache *c = kmem_cache_create("poison_ctor", 24, 0, 0, count_ctor);
	KT_ASSERT_NOT_NULL(c);
	auto *o = static_cast<u8 *>(kmem_cache_alloc(c, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(o);
	o[0] = 7;
	kmem_cache_free(c, o);
	KT_EXPECT_EQ(o[0], 7);
	kmem_cache_destroy(c);

	/* A single page whose last reference goes waits too, filled. */
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(pg);
	auto *bytes = static_cast<u8 *>(page_address(pg));
	bytes[100] = 1;
	put_page(pg);
	KT_EXPECT_EQ(bytes[100], slabpoison::POISON_BYTE);
	page *again = alloc_page(GFP_KERNEL);
	KT_EXPECT_TRUE(again != pg);
	__free_page(again);
	slabpoison::release_all(nullptr);
	slabpoison::release_pages();
	slabpoison::enabled = false;
}

/*
 * Cases that once read or wrote objects after their free, run again with
 * every free poisoned and held back: the stale read then faults.
 */
KTEST_AT(KT_STAGE_MOUNTS, slab_poison, cases_that_once_used_freed_objects_run_clean)
{
	kt_irqs_on irqs;
	static const struct {
		const char *suite, *name;
	} cases[] = {
		/* the flush sequence ended and freed the request before its queue was read from it */
		{ "block_flush", "waiters_share_one_flush_and_in_flight_data_holds_it_back" },
	};
	for (const auto &want : cases) {
		const ktest_case *found = nullptr;
		for (const ktest_case *c = __start_ktest; c < __stop_ktest; c++)
			if (!strcmp(c->suite, want.suite) && !strcmp(c->name, want.name))
				found = c;
		KT_ASSERT_NOT_NULL(found);
		slabpoison::enabled = true;
		found->fn();
		slabpoison::release_all(nullptr);
		slabpoison::release_pages();
		slabpoison::enabled = false;
	}
}
