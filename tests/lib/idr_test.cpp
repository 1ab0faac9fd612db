/*
 * ID allocators: the lowest free id, the layer growth and shrink, full
 * subtrees skipped and reopened, the walks, the old-style free-list path
 * with its roll-back, and the ida's chunks and spare.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/idr.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/* Distinct pointers standing for the entries of id i. */
void *entry(int i) { return reinterpret_cast<void *>(0x1000 + 4 * i); }

int count_entries(idr *idp)
{
	int n = 0;
	idr_for_each(idp, [](int, void *, void *data) { ++*static_cast<int *>(data); return 0; }, &n);
	return n;
}

/* The allocated ids 0..31 of an ida, as a bit word. */
unsigned ida_low_ids(ida *ida)
{
	idr_layer *p = ida->idr.top;
	while (p && p->layer > 0)
		p = p->slots[0];
	auto *chunk = p ? reinterpret_cast<ida_bitmap *>(p->slots[0]) : nullptr;
	return chunk ? chunk->bitmap[0] : 0;
}

/*
 * Whether remove(id) logged "<who>_remove called for id=<id> which is not
 * allocated.", with a call trace after it exactly when trace.
 */
template <typename Remove> bool reported_free(Remove remove, const char *who, int id, bool trace)
{
	u64 mark = ring_mark();
	remove(id);
	char want[64];
	snprintf(want, sizeof(want), "%s_remove called for id=%d which is not allocated.\n", who, id);
	return ring_logged_since(mark, want) && ring_logged_since(mark, "Call Trace:") == trace;
}

} // namespace

KTEST(lib_idr, lowest_free_id_is_handed_out_and_reused)
{
	DEFINE_IDR(map);
	KT_EXPECT_EQ(idr_alloc(&map, entry(0), 0, 0, GFP_KERNEL), 0);
	KT_EXPECT_EQ(idr_alloc(&map, entry(1), 0, 0, GFP_KERNEL), 1);
	KT_EXPECT_EQ(idr_alloc(&map, entry(7), 7, 0, GFP_KERNEL), 7);
	KT_EXPECT_EQ(map.layers, 1);
	KT_EXPECT_EQ(idr_find(&map, 1), entry(1));
	KT_EXPECT_EQ(idr_find(&map, 7), entry(7));
	KT_EXPECT_NULL(idr_find(&map, 2));
	KT_EXPECT_NULL(idr_find(&map, -1));
	KT_EXPECT_NULL(idr_find(&map, 256));
	idr_remove(&map, 0);
	KT_EXPECT_NULL(idr_find(&map, 0));
	KT_EXPECT_EQ(idr_alloc(&map, entry(0), 0, 0, GFP_KERNEL), 0);
	KT_EXPECT_EQ(idr_alloc(&map, entry(2), 0, 0, GFP_KERNEL), 2);
	/* A NULL pointer takes the id but reads as empty. */
	KT_EXPECT_EQ(idr_alloc(&map, nullptr, 0, 0, GFP_KERNEL), 3);
	KT_EXPECT_NULL(idr_find(&map, 3));
	KT_EXPECT_EQ(idr_alloc(&map, entry(4), 0, 0, GFP_KERNEL), 4);
	static const int ids[] = { 0, 1, 2, 3, 4, 7 };
	for (int id : ids)
		idr_remove(&map, id);
	KT_EXPECT_NULL(map.top);
	KT_EXPECT_EQ(map.layers, 0);
	KT_EXPECT_NULL(map.hint);
}

KTEST(lib_idr, ranges_and_their_errors)
{
	kt_expect_warning("idr_alloc");
	kt_expect_warning("idr_preload");
	DEFINE_IDR(map);
	/* An empty range leaves the tree untouched. */
	KT_EXPECT_EQ(idr_alloc(&map, entry(0), 9, 9, GFP_KERNEL), -ENOSPC);
	KT_EXPECT_EQ(idr_alloc(&map, entry(0), 9, 3, GFP_KERNEL), -ENOSPC);
	KT_EXPECT_NULL(map.top);
	KT_EXPECT_EQ(idr_alloc(&map, entry(5), 5, 6, GFP_KERNEL), 5);
	KT_EXPECT_EQ(idr_alloc(&map, entry(5), 5, 6, GFP_KERNEL), -ENOSPC);
	KT_EXPECT_EQ(idr_alloc(&map, entry(6), 5, 7, GFP_KERNEL), 6);
	/* The largest id needs the fourth layer; nothing lies beyond it. */
	KT_EXPECT_EQ(idr_alloc(&map, entry(9), 0x7fffffff, -1, GFP_KERNEL), 0x7fffffff);
	KT_EXPECT_EQ(map.layers, 4);
	KT_EXPECT_EQ(idr_find(&map, 0x7fffffff), entry(9));
	KT_EXPECT_EQ(idr_alloc(&map, entry(9), 0x7fffffff, 0, GFP_KERNEL), -ENOSPC);
	KT_EXPECT_EQ(idr_alloc(&map, entry(9), 0x7ffffffe, 0, GFP_KERNEL), 0x7ffffffe);

	u64 mark = ring_mark();
	KT_EXPECT_EQ(idr_alloc(&map, entry(0), -1, 0, GFP_KERNEL), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/lib/idr:"));
	mark = ring_mark();
	KT_EXPECT_EQ(idr_alloc(&map, entry(0), -5, 10, GFP_KERNEL), -EINVAL);
	KT_EXPECT_FALSE(ring_logged_since(mark, "WARNING"));
	idr_destroy(&map);
	KT_EXPECT_NULL(map.top);
	KT_EXPECT_EQ(map.layers, 0);
	KT_EXPECT_NULL(idr_find(&map, 5));

	/* Preloading is for task context: from a software interrupt it warns, once. */
	preempt_count_add(SOFTIRQ_OFFSET);
	mark = ring_mark();
	idr_preload(GFP_ATOMIC);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/lib/idr:"));
	mark = ring_mark();
	idr_preload(GFP_ATOMIC);
	KT_EXPECT_FALSE(ring_logged_since(mark, "WARNING"));
	preempt_count_sub(SOFTIRQ_OFFSET);
	idr_preload_end();
}

KTEST(lib_idr, layers_grow_at_the_top_and_shrink_one_level_per_removal)
{
	DEFINE_IDR(map);
	KT_EXPECT_EQ(idr_alloc(&map, entry(1), 256, 0, GFP_KERNEL), 256);
	KT_EXPECT_EQ(map.layers, 2);
	KT_EXPECT_EQ(map.top->layer, 1);
	KT_EXPECT_EQ(map.top->count, 1);
	KT_EXPECT_NULL(map.top->slots[0]);
	KT_EXPECT_EQ(map.hint->prefix, 256);
	KT_EXPECT_NULL(idr_find(&map, 255));
	KT_EXPECT_EQ(idr_find(&map, 256), entry(1));

	/* Above 0xffffff: four layers, the old top under slot 0 of each new one. */
	KT_EXPECT_EQ(idr_alloc(&map, entry(2), 0x1000005, 0, GFP_KERNEL), 0x1000005);
	KT_EXPECT_EQ(map.layers, 4);
	KT_EXPECT_EQ(map.top->layer, 3);
	KT_EXPECT_EQ(map.top->count, 2);
	KT_EXPECT_EQ(map.top->slots[0]->slots[0]->layer, 1);
	KT_EXPECT_EQ(map.hint->prefix, 0x1000000);
	KT_EXPECT_EQ(idr_find(&map, 256), entry(1));
	KT_EXPECT_EQ(idr_replace(&map, entry(3), 0x1000005), entry(2));
	KT_EXPECT_EQ(idr_find(&map, 0x1000005), entry(3));
	KT_EXPECT_EQ(idr_replace(&map, entry(3), 0x1000006), ERR_PTR(-ENOENT));
	KT_EXPECT_EQ(idr_replace(&map, entry(3), -1), ERR_PTR(-EINVAL));

	/* The top is left with only slot 0: one level goes per removal. */
	idr_remove(&map, 0x1000005);
	KT_EXPECT_EQ(map.layers, 3);
	KT_EXPECT_EQ(map.top->layer, 2);
	KT_EXPECT_EQ(idr_find(&map, 256), entry(1));
	KT_EXPECT_NULL(idr_find(&map, 0x1000005));
	idr_remove(&map, 257); /* not allocated, but still a removal */
	KT_EXPECT_EQ(map.layers, 2);
	KT_EXPECT_EQ(idr_replace(&map, entry(4), 0x10000), ERR_PTR(-EINVAL));
	KT_EXPECT_EQ(idr_replace(&map, entry(4), 256), entry(1));
	idr_remove(&map, 256);
	KT_EXPECT_NULL(map.top);
	KT_EXPECT_EQ(map.layers, 0);
	KT_EXPECT_EQ(idr_replace(&map, entry(4), 0), ERR_PTR(-EINVAL));
}

KTEST(lib_idr, full_subtrees_are_skipped_until_an_id_in_them_is_freed)
{
	DEFINE_IDR(map);
	for (int i = 0; i < 256; i++)
		KT_ASSERT_EQ(idr_alloc(&map, entry(i), 0, 0, GFP_KERNEL), i);
	/* A full one-layer tree grows with its full bit carried up. */
	KT_EXPECT_EQ(idr_alloc(&map, entry(256), 0, 0, GFP_KERNEL), 256);
	KT_EXPECT_EQ(map.layers, 2);
	KT_EXPECT_TRUE(test_bit(0, map.top->bitmap));
	for (int i = 257; i < 512; i++)
		KT_ASSERT_EQ(idr_alloc(&map, entry(i), 0, 0, GFP_KERNEL), i);
	KT_EXPECT_TRUE(test_bit(1, map.top->bitmap));
	idr_remove(&map, 300);
	KT_EXPECT_FALSE(test_bit(1, map.top->bitmap));
	KT_EXPECT_TRUE(test_bit(0, map.top->bitmap));
	KT_EXPECT_EQ(idr_alloc(&map, entry(300), 0, 0, GFP_KERNEL), 300);
	KT_EXPECT_EQ(idr_alloc(&map, entry(512), 0, 0, GFP_KERNEL), 512);
	/* A range inside full leaves finds its first free id past them. */
	idr_remove(&map, 7);
	KT_EXPECT_EQ(idr_alloc(&map, entry(7), 8, 600, GFP_KERNEL), 513);
	KT_EXPECT_EQ(idr_alloc(&map, entry(7), 0, 600, GFP_KERNEL), 7);
	KT_EXPECT_EQ(count_entries(&map), 514);
	idr_destroy(&map);
}

KTEST(lib_idr, removing_a_free_id_reports_it_and_changes_nothing)
{
	DEFINE_IDR(map);
	KT_EXPECT_EQ(idr_alloc(&map, entry(0), 0, 0, GFP_KERNEL), 0);
	KT_EXPECT_EQ(idr_alloc(&map, entry(1), 0, 0, GFP_KERNEL), 1);
	static const int free_ids[] = { 5, 256, 0x1000000 };
	for (int id : free_ids) {
		KT_EXPECT_TRUE(reported_free([&](int id) { idr_remove(&map, id); }, "idr", id, true));
		/* An id beyond the tree must not alias id 0 or 1 (256 & 255 == 0). */
		KT_EXPECT_EQ(idr_find(&map, 0), entry(0));
		KT_EXPECT_EQ(idr_find(&map, 1), entry(1));
		KT_EXPECT_EQ(map.layers, 1);
	}
	u64 mark = ring_mark();
	idr_remove(&map, -3);
	KT_EXPECT_FALSE(ring_logged_since(mark, "idr_remove"));
	KT_EXPECT_EQ(count_entries(&map), 2);
	idr_destroy(&map);
	/* An empty tree has nothing to remove either; still a removal, it trims the free list. */
	KT_EXPECT_EQ(__idr_pre_get(&map, GFP_KERNEL), 1);
	KT_EXPECT_TRUE(reported_free([&](int id) { idr_remove(&map, id); }, "idr", 0, true));
	KT_EXPECT_EQ(map.free_count, MAX_IDR_FREE - 1);
	idr_destroy(&map);
}

KTEST(lib_idr, walks_go_in_id_order_and_stop_where_asked)
{
	DEFINE_IDR(map);
	int next = 0;
	KT_EXPECT_NULL(idr_get_next(&map, &next));
	KT_EXPECT_EQ(idr_alloc(&map, entry(300), 300, 0, GFP_KERNEL), 300);
	KT_EXPECT_EQ(idr_alloc(&map, entry(1), 1, 0, GFP_KERNEL), 1);
	KT_EXPECT_EQ(idr_alloc(&map, entry(70000), 70000, 0, GFP_KERNEL), 70000);
	next = 3;
	KT_EXPECT_EQ(idr_get_next(&map, &next), entry(300));
	KT_EXPECT_EQ(next, 300);
	next = 301;
	KT_EXPECT_EQ(idr_get_next(&map, &next), entry(70000));
	KT_EXPECT_EQ(next, 70000);
	next = 70001;
	KT_EXPECT_NULL(idr_get_next(&map, &next));
	KT_EXPECT_EQ(next, 70001);
	next = -1;
	KT_EXPECT_NULL(idr_get_next(&map, &next));

	struct walk {
		int ids[4];
		int n;
		int stop_at;
	} w = { {}, 0, 2 };
	auto record = [](int id, void *p, void *data) {
		walk *w = static_cast<walk *>(data);
		if (p != entry(id))
			return -1;
		w->ids[w->n++] = id;
		return w->n == w->stop_at ? 7 : 0;
	};
	KT_EXPECT_EQ(idr_for_each(&map, record, &w), 7);
	KT_EXPECT_EQ(w.n, 2);
	KT_EXPECT_EQ(w.ids[0], 1);
	KT_EXPECT_EQ(w.ids[1], 300);
	w = { {}, 0, 0 };
	KT_EXPECT_EQ(idr_for_each(&map, record, &w), 0);
	KT_EXPECT_EQ(w.n, 3);
	KT_EXPECT_EQ(w.ids[2], 70000);
	/* A callback may remove the entry it is given. */
	auto remove_it = [](int id, void *, void *data) { idr_remove(static_cast<idr *>(data), id); return 0; };
	KT_EXPECT_EQ(idr_for_each(&map, remove_it, &map), 0);
	KT_EXPECT_NULL(map.top);
}

KTEST(lib_idr, old_style_allocation_takes_layers_only_from_its_free_list)
{
	DEFINE_IDR(map);
	int id = -1;
	KT_EXPECT_EQ(__idr_get_new_above(&map, entry(0), 0, &id), -EAGAIN);
	KT_EXPECT_EQ(__idr_pre_get(&map, GFP_KERNEL), 1);
	KT_EXPECT_EQ(map.free_count, MAX_IDR_FREE);
	KT_EXPECT_EQ(__idr_get_new_above(&map, entry(0), 0, &id), 0);
	KT_EXPECT_EQ(id, 0);
	KT_EXPECT_EQ(map.free_count, MAX_IDR_FREE - 1);
	KT_EXPECT_EQ(__idr_get_new_above(&map, entry(5), 5, &id), 0);
	KT_EXPECT_EQ(id, 5);
	KT_EXPECT_EQ(idr_find(&map, 5), entry(5));

	/* Leave one layer: growing by two levels fails half-way and gives it back cleared. */
	DEFINE_IDR(scratch);
	while (map.free_count > 1) {
		idr_layer *p = map.free_list;
		map.free_list = p->slots[0];
		map.free_count--;
		p->slots[0] = scratch.free_list;
		scratch.free_list = p;
		scratch.free_count++;
	}
	idr_destroy(&scratch);
	idr_layer *top = map.top;
	idr_layer *spare = map.free_list;
	KT_EXPECT_EQ(__idr_get_new_above(&map, entry(9), 0x7f000000, &id), -EAGAIN);
	KT_EXPECT_EQ(map.top, top);
	KT_EXPECT_EQ(map.layers, 1);
	KT_EXPECT_EQ(map.free_count, 1);
	KT_EXPECT_EQ(map.free_list, spare);
	KT_EXPECT_EQ(spare->count, 0);
	KT_EXPECT_NULL(spare->slots[0]);
	KT_EXPECT_EQ(spare->bitmap[0], 0ul);
	KT_EXPECT_EQ(idr_find(&map, 5), entry(5));
	/* Reused as the top of an emptied tree, it answers only for its own ids. */
	idr_remove(&map, 0);
	idr_remove(&map, 5);
	KT_EXPECT_NULL(map.top);
	KT_EXPECT_EQ(__idr_get_new_above(&map, entry(3), 3, &id), 0);
	KT_EXPECT_EQ(map.top, spare);
	KT_EXPECT_EQ(idr_find(&map, 3), entry(3));
	KT_EXPECT_NULL(idr_find(&map, 0x7f000003));
	KT_EXPECT_EQ(__idr_pre_get(&map, GFP_KERNEL), 1);
	KT_EXPECT_EQ(__idr_get_new_above(&map, entry(9), 0x7f000000, &id), 0);
	KT_EXPECT_EQ(id, 0x7f000000);
	KT_EXPECT_EQ(__idr_get_new_above(&map, entry(9), -1, &id), -ENOSPC);
	/* Removal trims the free list below eight. */
	KT_EXPECT_EQ(__idr_pre_get(&map, GFP_KERNEL), 1);
	idr_remove(&map, 3);
	KT_EXPECT_EQ(map.free_count, MAX_IDR_FREE - 1);
	idr_destroy(&map);
	KT_EXPECT_EQ(map.free_count, 0);
	KT_EXPECT_NULL(map.free_list);
}

KTEST(lib_ida, ids_live_in_chunks_of_992)
{
	DEFINE_IDA(ids);
	int id = -1;
	KT_EXPECT_EQ(ida_get_new_above(&ids, 0, &id), -EAGAIN);
	KT_ASSERT_EQ(ida_pre_get(&ids, GFP_KERNEL), 1);
	ida_bitmap *spare = ids.free_bitmap;
	KT_ASSERT_NOT_NULL(spare);
	KT_EXPECT_EQ(ida_get_new_above(&ids, 1000, &id), 0);
	KT_EXPECT_EQ(id, 1000);
	KT_EXPECT_EQ(reinterpret_cast<ida_bitmap *>(ids.idr.top->slots[1]), spare);
	KT_EXPECT_TRUE(test_bit(8, spare->bitmap));
	KT_EXPECT_EQ(spare->nr_busy, 1);
	KT_EXPECT_NULL(ids.free_bitmap);
	/* The last id of a chunk going frees the chunk from the tree into the spare. */
	ida_remove(&ids, 1000);
	KT_EXPECT_EQ(ids.free_bitmap, spare);
	KT_EXPECT_NULL(ids.idr.top);

	/* Filling chunk 0 marks it full; the next id opens chunk 1. */
	for (int i = 0; i < IDA_BITMAP_BITS; i++) {
		KT_ASSERT_EQ(ida_pre_get(&ids, GFP_KERNEL), 1);
		KT_ASSERT_EQ(ida_get_new(&ids, &id), 0);
		KT_ASSERT_EQ(id, i);
	}
	KT_EXPECT_TRUE(test_bit(0, ids.idr.top->bitmap));
	KT_EXPECT_EQ(ida_simple_get(&ids, 0, 0, GFP_KERNEL), IDA_BITMAP_BITS);
	ida_remove(&ids, 5);
	KT_EXPECT_FALSE(test_bit(0, ids.idr.top->bitmap));
	KT_EXPECT_EQ(ida_simple_get(&ids, 0, 0, GFP_KERNEL), 5);
	KT_EXPECT_EQ(ida_simple_get(&ids, 0, 0, GFP_KERNEL), IDA_BITMAP_BITS + 1);
	ida_destroy(&ids);
	KT_EXPECT_NULL(ids.idr.top);
	KT_EXPECT_NULL(ids.free_bitmap);
}

KTEST(lib_ida, simple_get_keeps_to_its_range)
{
	DEFINE_IDA(ids);
	KT_EXPECT_EQ(ida_simple_get(&ids, 0, 1, GFP_KERNEL), 0);
	KT_EXPECT_EQ(ida_simple_get(&ids, 0, 1, GFP_KERNEL), -ENOSPC);
	KT_EXPECT_EQ(ida_low_ids(&ids), 1u);
	KT_EXPECT_EQ(ida_simple_get(&ids, 3, 5, GFP_KERNEL), 3);
	KT_EXPECT_EQ(ida_simple_get(&ids, 3, 5, GFP_KERNEL), 4);
	KT_EXPECT_EQ(ida_simple_get(&ids, 3, 5, GFP_KERNEL), -ENOSPC);
	KT_EXPECT_EQ(ida_low_ids(&ids), 0x19u);
	ida_simple_remove(&ids, 3);
	KT_EXPECT_EQ(ida_simple_get(&ids, 2, 0, GFP_KERNEL), 2);
	KT_EXPECT_EQ(ida_simple_get(&ids, 0x7fffffff, 0, GFP_KERNEL), 0x7fffffff);
	KT_EXPECT_EQ(ida_simple_get(&ids, 0x7fffffff, 0, GFP_KERNEL), -ENOSPC);
	ida_simple_remove(&ids, 0x7fffffff);
	KT_EXPECT_EQ(ida_low_ids(&ids), 0x15u);
	ida_destroy(&ids);
}

KTEST(lib_ida, removing_a_free_id_reports_it_and_changes_nothing)
{
	DEFINE_IDA(ids);
	KT_EXPECT_EQ(ida_simple_get(&ids, 0, 0, GFP_KERNEL), 0);
	KT_EXPECT_EQ(ida_simple_get(&ids, 0, 0, GFP_KERNEL), 1);
	/* Free bit of a present chunk, a chunk never allocated, one beyond the tree, a negative id. */
	static const int free_ids[] = { 2, 1000, 992 * 256, -1 };
	for (int id : free_ids) {
		KT_EXPECT_TRUE(reported_free([&](int id) { ida_remove(&ids, id); }, "ida", id, false));
		KT_EXPECT_EQ(ida_low_ids(&ids), 3u);
		KT_EXPECT_EQ(reinterpret_cast<ida_bitmap *>(ids.idr.top->slots[0])->nr_busy, 2);
	}
	ida_destroy(&ids);
}

/* Drivers number their devices with these from a module; idr_find is inline over idr_find_slowpath. */
KTEST(lib_idr, allocators_are_exported_to_modules)
{
	static const offered_symbol offered[] = {
		OFFERED(idr_init), OFFERED(idr_preload), OFFERED(idr_alloc), OFFERED(idr_find_slowpath),
		OFFERED(idr_remove), OFFERED(idr_replace), OFFERED(idr_for_each), OFFERED(idr_get_next),
		OFFERED(idr_destroy), OFFERED(__idr_pre_get), OFFERED(__idr_get_new_above), OFFERED(ida_init),
		OFFERED(ida_pre_get), OFFERED(ida_get_new_above), OFFERED(ida_remove), OFFERED(ida_destroy),
		OFFERED(ida_simple_get), OFFERED(ida_simple_remove),
	};
	KT_EXPECT_STREQ(not_exported(offered, ARRAY_SIZE(offered)), "");
}
