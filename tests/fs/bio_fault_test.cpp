/*
 * Creating a bio set while each of its allocations fails in turn: no set,
 * nothing left allocated, and the slab record it took stays free for the
 * next creation. Hosted only (a chosen allocation fails).
 */
#include <qarno/bio.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

namespace {

/* The record index of the slab a creation since mark made, or -1. */
long created_at(u64 mark)
{
	size_t len;
	const char *text = ring_text_since(mark, &len);
	const char *at = strstr(text, "bio: create slab <bio-");
	if (!at || !(at = strstr(at, "> at ")))
		return -1;
	return long(simple_strtoul(at + 5, nullptr, 10));
}

} // namespace

KTEST(fs_bio_fault, a_set_that_cannot_be_made_leaves_its_slab_record_free)
{
	/* The record arrays grow by reallocation: let the sizes they take come back with old bytes in them. */
	for (size_t size = 32; size <= 2048; size += 32) {
		void *used[8];
		for (void *&p : used) {
			p = kmalloc(size, GFP_KERNEL);
			KT_ASSERT_NOT_NULL(p);
			memset(p, 0xa5, size);
		}
		for (void *p : used)
			kfree(p);
	}
	/* Sets of front pads no other set uses hold records until the next creation takes a new one. */
	constexpr int HELD = 8;
	bio_set *held[HELD];
	long last = -1;
	for (int k = 0; k < HELD; k++) {
		u64 mark = ring_mark();
		held[k] = bioset_create(2, 2000 + 8 * k);
		KT_ASSERT_NOT_NULL(held[k]);
		last = created_at(mark);
		KT_ASSERT_GE(last, 0l);
	}
	bio_set *bs = nullptr;
	long index = -1;
	for (int n = 1; n < 100 && !bs; n++) {
		int live = allocfault::live_objects;
		u64 mark = ring_mark();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		bs = bioset_create(2, 3000);
		allocfault::fail_at = 0;
		if (bs) {
			index = created_at(mark);
			break;
		}
		KT_EXPECT_EQ(allocfault::live_objects, live);
	}
	KT_ASSERT_NOT_NULL(bs);
	/* Every failed attempt gave the record back: the set has the one after the last held set's. */
	KT_EXPECT_EQ(index, last + 1);
	bio *b = bio_alloc_bioset(GFP_KERNEL, 20, bs);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(b->bi_pool, bs);
	bio_put(b);
	bioset_free(bs);
	for (bio_set *h : held)
		bioset_free(h);
}
