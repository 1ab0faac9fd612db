/*
 * The slab allocator: the layouts its rules give the kmalloc classes and
 * created caches on 4 KB pages with a 64-byte line, kmalloc's edges, the
 * per-CPU array's refill and flush, the free limit, the reserve objects,
 * destruction with objects still in use, the release after a grace period
 * and the report of a failed page request.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <net/sock.h>
#include <asm/page.h>
#include "mm/slab.h"
#include "tests/mm/zone_fixture.h"
#include "tests/init/boot_option.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/irqs_on.h"

namespace {

kmem_cache *cache_of(const void *obj) { return reinterpret_cast<kmem_cache *>(compound_head(virt_to_page(obj))->private_); }

unsigned list_len(const list_head *head)
{
	unsigned n = 0;
	for (const list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

slab *slab_of(const void *obj) { return reinterpret_cast<slab *>(compound_head(virt_to_page(obj))->lru.next); }
array_cache *cpu_array(kmem_cache *c) { return c->array[0]; }
kmem_list3 *node_of(kmem_cache *c) { return c->nodelists[0]; }

/* A cache for one test, destroyed at its end (its objects must be back by then). */
struct test_cache {
	kmem_cache *c;
	test_cache(const char *name, size_t size, size_t align = 0, unsigned long flags = 0)
		: c(kmem_cache_create(name, size, align, flags, nullptr))
	{
	}
	~test_cache()
	{
		if (c)
			kmem_cache_destroy(c);
	}
};

/* slab_max_order set for the scope. */
struct max_order {
	int saved = slab_max_order;
	explicit max_order(int order) { slab_max_order = order; }
	~max_order() { slab_max_order = saved; }
};

bool starts_with(const char *s, const char *prefix) { return !strncmp(s, prefix, strlen(prefix)); }

} // namespace

/* Alignment 128 and 4 KB slabs; descriptors go off the slab from 512 bytes on; arrays by slot size. */
KTEST(mm_slab, every_kmalloc_class_has_the_layout_of_the_rules)
{
	static const struct {
		const char *name;
		unsigned slot, num, order;
		bool off_slab;
		unsigned colour, slab_size;
		const char *slabp;
		unsigned limit;
	} classes[] = {
		{ "size-32", 128, 30, 0, false, 0, 256, nullptr, 120 },
		{ "size-64", 128, 30, 0, false, 0, 256, nullptr, 120 },
		{ "size-128", 128, 30, 0, false, 0, 256, nullptr, 120 },
		{ "size-192", 256, 15, 0, false, 1, 128, nullptr, 120 },
		{ "size-256", 256, 15, 0, false, 1, 128, nullptr, 120 },
		{ "size-512", 512, 8, 0, true, 0, 60, "size-64", 54 },
		{ "size-1024", 1024, 4, 0, true, 0, 44, "size-64", 54 },
		{ "size-2048", 2048, 2, 0, true, 0, 36, "size-64", 24 },
		{ "size-4096", 4096, 1, 0, true, 0, 32, "size-32", 24 },
		{ "size-8192", 8192, 1, 1, true, 0, 32, "size-32", 8 },
		{ "size-16384", 16384, 1, 2, true, 0, 32, "size-32", 8 },
		{ "size-32768", 32768, 1, 3, true, 0, 32, "size-32", 8 },
		{ "size-65536", 65536, 1, 4, true, 0, 32, "size-32", 8 },
		{ "size-131072", 131072, 1, 5, true, 0, 32, "size-32", 8 },
		{ "size-262144", 262144, 1, 6, true, 0, 32, "size-32", 1 },
		{ "size-524288", 524288, 1, 7, true, 0, 32, "size-32", 1 },
		{ "size-1048576", 1048576, 1, 8, true, 0, 32, "size-32", 1 },
		{ "size-2097152", 2097152, 1, 9, true, 0, 32, "size-32", 1 },
		{ "size-4194304", 4194304, 1, 10, true, 0, 32, "size-32", 1 },
	};
	static_assert(ARRAY_SIZE(classes) == KMALLOC_CLASSES);
	KT_ASSERT_TRUE(slab_is_available());
	for (int i = 0; i < KMALLOC_CLASSES; i++) {
		const auto &want = classes[i];
		kmem_cache *c = malloc_sizes[i].cs_cachep;
		KT_ASSERT_NOT_NULL(c);
		KT_EXPECT_STREQ(c->name, want.name);
		KT_EXPECT_EQ((unsigned)c->object_size, (unsigned)malloc_sizes[i].cs_size);
		KT_EXPECT_EQ(c->align, 128);
		KT_EXPECT_EQ(c->size, want.slot);
		KT_EXPECT_EQ(c->num, want.num);
		KT_EXPECT_EQ(c->gfporder, want.order);
		KT_EXPECT_EQ((c->flags & CFLGS_OFF_SLAB) != 0, want.off_slab);
		KT_EXPECT_EQ(c->colour, want.colour);
		KT_EXPECT_EQ(c->colour_off, 128u);
		KT_EXPECT_EQ(c->slab_size, want.slab_size);
		if (want.slabp)
			KT_EXPECT_STREQ(c->slabp_cache->name, want.slabp);
		KT_EXPECT_EQ(c->limit, want.limit);
		KT_EXPECT_EQ(c->batchcount, (want.limit + 1) / 2);
		KT_EXPECT_EQ(cpu_array(c)->limit, want.limit);
		KT_EXPECT_EQ(c->refcount, 1);
	}
	KT_EXPECT_EQ(malloc_sizes[KMALLOC_CLASSES].cs_size, ~(size_t)0);
	KT_EXPECT_NULL(malloc_sizes[KMALLOC_CLASSES].cs_cachep);

	/* The cache of cache records: one 92-byte record per 128-byte slot. */
	KT_EXPECT_STREQ(kmem_cachep->name, "kmem_cache");
	KT_EXPECT_EQ(kmem_cachep->object_size, 92);
	KT_EXPECT_EQ(kmem_cachep->size, 128u);
	KT_EXPECT_EQ(kmem_cachep->num, 30u);
	KT_EXPECT_EQ(kmem_cachep->refcount, -1);
	KT_EXPECT_EQ(slab_state, FULL);
}

KTEST(mm_slab, created_caches_follow_the_alignment_order_and_colour_rules)
{
	static const struct {
		size_t size, align;
		unsigned long flags;
		int max_order;
		unsigned slot, num, order;
		bool off_slab;
		unsigned colour, colour_off;
	} cases[] = {
		/* Cache-line alignment: 64 for 136 bytes, halved to 32 for 20. */
		{ 136, 0, SLAB_HWCACHE_ALIGN, 0, 192, 20, 0, false, 2, 64 },
		{ 20, 0, SLAB_HWCACHE_ALIGN, 0, 32, 113, 0, false, 0, 64 },
		/* No flag, no alignment: 8; the spare 72 bytes give one colour. */
		{ 100, 0, 0, 0, 104, 37, 0, false, 1, 64 },
		/* A colour step of the alignment when it is larger than the line. */
		{ 300, 256, 0, 0, 512, 7, 0, false, 1, 256 },
		/* From 512 bytes off the slab, unless the spare room takes the descriptor. */
		{ 600, 0, 0, 0, 600, 6, 0, false, 6, 64 },
		{ 1024, 0, 0, 0, 1024, 4, 0, true, 0, 64 },
		/* No leak tracking keeps it on the slab; the waste then asks for order 1 when allowed. */
		{ 1024, 0, SLAB_NOLEAKTRACE, 0, 1024, 3, 0, false, 15, 64 },
		{ 1024, 0, SLAB_NOLEAKTRACE, 1, 1024, 7, 1, false, 15, 64 },
		/* Reclaim accounting takes the first order that fits. */
		{ 2100, 0, 0, 1, 2104, 3, 1, false, 28, 64 },
		{ 2100, 0, SLAB_RECLAIM_ACCOUNT, 1, 2104, 1, 0, false, 30, 64 },
		/* The largest object: one per slab of 2^10 pages. */
		{ 4194304, 0, 0, 0, 4194304, 1, 10, true, 0, 64 },
		{ 4194300, 0, SLAB_HWCACHE_ALIGN, 0, 4194304, 1, 10, true, 0, 64 },
	};
	for (const auto &c : cases) {
		max_order o(c.max_order);
		test_cache t("layout", c.size, c.align, c.flags);
		KT_ASSERT_NOT_NULL(t.c);
		KT_EXPECT_EQ(t.c->object_size, (int)c.size);
		KT_EXPECT_EQ(t.c->size, c.slot);
		KT_EXPECT_EQ(t.c->num, c.num);
		KT_EXPECT_EQ(t.c->gfporder, c.order);
		KT_EXPECT_EQ((t.c->flags & CFLGS_OFF_SLAB) != 0, c.off_slab);
		KT_EXPECT_EQ(t.c->colour, c.colour);
		KT_EXPECT_EQ(t.c->colour_off, c.colour_off);
	}

	static const struct {
		unsigned long flags, align, size, result;
	} alignments[] = {
		{ SLAB_HWCACHE_ALIGN, 0, 136, 64 }, { SLAB_HWCACHE_ALIGN, 0, 20, 32 }, { SLAB_HWCACHE_ALIGN, 0, 1, 8 },
		{ SLAB_HWCACHE_ALIGN, 128, 20, 128 }, { 0, 0, 20, 8 }, { 0, 13, 20, 16 },
	};
	for (const auto &a : alignments)
		KT_EXPECT_EQ(calculate_alignment(a.flags, a.align, a.size), a.result);
}

/* What no slab can hold fails with the error printed; sizes and alignments that would wrap when rounded too. */
KTEST(mm_slab, creation_failures_are_reported_and_return_null)
{
	static const struct {
		size_t size, align;
		const char *text;
	} cases[] = {
		{ KMALLOC_MAX_SIZE + 1, 0, "kmem_cache_create(nofit) failed with error -7" },
		{ 0xfffffff0, 0, "kmem_cache_create(nofit) failed with error -7" },
		{ 64, 0x80000001, "kmem_cache_create(nofit) failed with error -7" },
		{ 64, 0xffffffff, "kmem_cache_create(nofit) failed with error -7" },
		{ 0, 0, "kmem_cache_create(nofit) failed with error -22" },
	};
	for (const auto &c : cases) {
		unsigned before = list_len(&slab_caches);
		size_t mark = log_mark();
		KT_EXPECT_NULL(kmem_cache_create("nofit", c.size, c.align, 0, nullptr));
		KT_EXPECT_TRUE(starts_with(console_since(mark), c.text));
		KT_EXPECT_EQ(list_len(&slab_caches), before);
	}
}

KTEST(mm_slab, kmalloc_sizes_zero_and_beyond_the_largest_class)
{
	/* Zero bytes: the marker, by constant or by value; it and NULL free as nothing. */
	size_t zero = 0;
	KT_EXPECT_EQ(kmalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
	KT_EXPECT_EQ(__kmalloc(zero, GFP_KERNEL), ZERO_SIZE_PTR);
	KT_EXPECT_EQ(ksize(ZERO_SIZE_PTR), 0u);
	array_cache *ac = cpu_array(malloc_sizes[0].cs_cachep);
	unsigned avail = ac->avail;
	kfree(nullptr);
	kfree(ZERO_SIZE_PTR);
	kfree((void *)8);
	KT_EXPECT_EQ(ac->avail, avail);

	/* Each size gets the smallest class that holds it; ksize is the class size. */
	static const struct {
		size_t size, cls;
	} sizes[] = {
		{ 1, 32 }, { 32, 32 }, { 33, 64 }, { 64, 64 }, { 65, 128 }, { 129, 192 }, { 193, 256 },
		{ 257, 512 }, { 513, 1024 }, { 2049, 4096 }, { 4097, 8192 }, { 8193, 16384 },
	};
	for (const auto &s : sizes) {
		void *p = __kmalloc(s.size, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(p);
		KT_EXPECT_EQ(ksize(p), s.cls);
		KT_EXPECT_EQ((size_t)cache_of(p)->object_size, s.cls);
		kfree(p);
	}
	void *p = kmalloc(33, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_STREQ(cache_of(p)->name, "size-64");
	KT_EXPECT_EQ(ksize(p), 64u);
	kfree(p);

	/* Beyond 4 MB: NULL at once, silently, whatever the size. */
	size_t mark = log_mark();
	size_t big = KMALLOC_MAX_SIZE + 1;
	KT_EXPECT_NULL(kmalloc(KMALLOC_MAX_SIZE + 1, GFP_KERNEL));
	KT_EXPECT_NULL(__kmalloc(big, GFP_KERNEL));
	KT_EXPECT_NULL(__kmalloc(~(size_t)0, GFP_KERNEL));
	KT_EXPECT_STREQ(console_since(mark), "");
}

KTEST(mm_slab, zeroing_covers_the_object_size_not_the_slot)
{
	test_cache t("zeroed", 136, 0, SLAB_HWCACHE_ALIGN);
	KT_ASSERT_NOT_NULL(t.c);
	u8 *obj = static_cast<u8 *>(kmem_cache_alloc(t.c, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(obj);
	memset(obj, 0xaa, 192);
	kmem_cache_free(t.c, obj);
	/* The array hands back the object just freed. */
	KT_ASSERT_EQ(kmem_cache_alloc(t.c, GFP_KERNEL | __GFP_ZERO), (void *)obj);
	static const u8 zeros[136] = {};
	KT_EXPECT_MEMEQ(obj, zeros, sizeof(zeros));
	KT_EXPECT_EQ(obj[136], 0xaa);
	KT_EXPECT_EQ(obj[191], 0xaa);
	kmem_cache_free(t.c, obj);
}

/* The constructor runs on every slot when its slab is made, never on allocation. */
KTEST(mm_slab, constructor_runs_once_per_slot)
{
	static int calls;
	calls = 0;
	kmem_cache *c = kmem_cache_create("ctor", 1000, 0, 0, [](void *p) {
		calls++;
		*static_cast<int *>(p) = 0x5eed;
	});
	KT_ASSERT_NOT_NULL(c);
	int *a = static_cast<int *>(kmem_cache_alloc(c, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(calls, (int)c->num);
	KT_EXPECT_EQ(*a, 0x5eed);
	*a = 1;
	kmem_cache_free(c, a);
	KT_EXPECT_EQ(kmem_cache_alloc(c, GFP_KERNEL), (void *)a);
	KT_EXPECT_EQ(*a, 1);
	KT_EXPECT_EQ(calls, (int)c->num);
	kmem_cache_free(c, a);
	kmem_cache_destroy(c);
}

/* The first refill of an unused array takes 16 objects; later refills take from the slabs, growing only when none are left. */
KTEST(mm_slab, refills_take_a_batch_from_the_slabs)
{
	test_cache t("refill", 136, 0, SLAB_HWCACHE_ALIGN); /* 20 per slab, arrays of 120 by 60 */
	KT_ASSERT_NOT_NULL(t.c);
	KT_EXPECT_EQ(t.c->batchcount, 60u);
	array_cache *ac = cpu_array(t.c);
	kmem_list3 *l3 = node_of(t.c);
	void *objs[20];
	objs[0] = kmem_cache_alloc(t.c, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(objs[0]);
	KT_EXPECT_EQ(ac->avail, 15u);
	KT_EXPECT_EQ(l3->free_objects, 4ul);
	KT_EXPECT_EQ(list_len(&l3->slabs_partial), 1u);
	for (int i = 1; i < 20; i++)
		objs[i] = kmem_cache_alloc(t.c, GFP_KERNEL);
	/* After 16 the array was empty: the refill took the slab's last 4 and grew no slab. */
	KT_EXPECT_EQ(ac->avail, 0u);
	KT_EXPECT_EQ(list_len(&l3->slabs_full), 1u);
	KT_EXPECT_TRUE(list_empty(&l3->slabs_partial));
	KT_EXPECT_TRUE(list_empty(&l3->slabs_free));
	KT_EXPECT_EQ(l3->free_objects, 0ul);
	/* Pushed in slot order, popped newest first: one slot apart. */
	KT_EXPECT_EQ((char *)objs[0] - (char *)objs[1], 192);

	/* Colour 0 then 64: the first objects after the 128-byte descriptor, then a line further. */
	slab *first = slab_of(objs[0]);
	KT_EXPECT_EQ(first->colouroff, 128ul);
	KT_EXPECT_EQ(first->s_mem, (char *)page_address(virt_to_page(objs[0])) + 128);
	void *next = kmem_cache_alloc(t.c, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(next);
	KT_EXPECT_EQ(slab_of(next)->colouroff, 192ul);

	/* Given back, objects head their slab's free chain by index, the last one first. */
	void *back[] = { objs[3], objs[12], objs[7] };
	{
		guard<irqsave> g;
		free_block(t.c, back, 3);
	}
	auto index = [&](void *obj) { return (u32)(((char *)obj - (char *)first->s_mem) / 192); };
	KT_EXPECT_EQ(first->inuse, 17u);
	KT_EXPECT_EQ(first->free, index(back[2]));
	KT_EXPECT_EQ(slab_bufctl(first)[index(back[2])], index(back[1]));
	KT_EXPECT_EQ(slab_bufctl(first)[index(back[1])], index(back[0]));
	KT_EXPECT_EQ(slab_bufctl(first)[index(back[0])], BUFCTL_END);
	KT_EXPECT_EQ(list_last_entry(&l3->slabs_partial, slab, list), first);
	for (void *p : objs)
		if (p != back[0] && p != back[1] && p != back[2])
			kmem_cache_free(t.c, p);
	kmem_cache_free(t.c, next);
}

/* A full array gives its oldest batch back to the slabs, then takes the object. */
KTEST(mm_slab, freeing_into_a_full_array_flushes_the_oldest_batch)
{
	test_cache t("flush", 136, 0, SLAB_HWCACHE_ALIGN);
	KT_ASSERT_NOT_NULL(t.c);
	static void *objs[121];
	for (void *&p : objs) {
		p = kmem_cache_alloc(t.c, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(p);
	}
	array_cache *ac = cpu_array(t.c);
	kmem_list3 *l3 = node_of(t.c);
	/* What the last refill left in the array is taken out too, so that it starts empty. */
	static void *rest[60];
	int nr_rest = 0;
	while (ac->avail && nr_rest < 60)
		rest[nr_rest++] = kmem_cache_alloc(t.c, GFP_KERNEL);
	KT_ASSERT_EQ(ac->avail, 0u);
	for (int i = 0; i < 120; i++)
		kmem_cache_free(t.c, objs[i]);
	KT_ASSERT_EQ(ac->avail, 120u);
	unsigned long free_before = l3->free_objects;
	kmem_cache_free(t.c, objs[120]);
	KT_EXPECT_EQ(ac->avail, 61u);
	KT_EXPECT_EQ(ac->entry[0], objs[60]);
	KT_EXPECT_EQ(ac->entry[59], objs[119]);
	KT_EXPECT_EQ(ac->entry[60], objs[120]);
	KT_EXPECT_EQ(l3->free_objects, free_before + 60);
	while (nr_rest)
		kmem_cache_free(t.c, rest[--nr_rest]);
}

/*
 * With a shared array (here 6 entries, arrays of 4 by 2): a flush puts the
 * oldest batch there while it has room and gives it to the slabs once it
 * is full; a refill takes a batch from its top first, in order, and marks
 * it touched even when it found it empty.
 */
KTEST(mm_slab, a_shared_array_takes_flushed_batches_and_feeds_refills)
{
	test_cache t("shared", 136, 0, SLAB_HWCACHE_ALIGN);
	KT_ASSERT_NOT_NULL(t.c);
	mutex_lock(&slab_mutex);
	int err = __do_tune_cpucache(t.c, 4, 2, 3, GFP_KERNEL);
	mutex_unlock(&slab_mutex);
	KT_ASSERT_EQ(err, 0);
	array_cache *ac = cpu_array(t.c);
	kmem_list3 *l3 = node_of(t.c);
	array_cache *shared = l3->shared;
	KT_ASSERT_NOT_NULL(shared);
	KT_ASSERT_EQ(shared->limit, 6u);
	KT_ASSERT_EQ(ac->avail, 0u);

	void *o[12];
	for (void *&p : o) {
		p = kmem_cache_alloc(t.c, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(p);
	}
	KT_EXPECT_EQ(shared->touched, 1u);
	KT_ASSERT_EQ(ac->avail, 0u);

	for (int i = 0; i < 10; i++)
		kmem_cache_free(t.c, o[i]);
	KT_EXPECT_EQ(shared->avail, 6u);
	for (unsigned i = 0; i < 6; i++)
		KT_EXPECT_EQ(shared->entry[i], o[i]);
	unsigned long free_before = l3->free_objects;
	kmem_cache_free(t.c, o[10]);
	/* The shared array is full: o[6] and o[7] went back to their slab. */
	KT_EXPECT_EQ(l3->free_objects, free_before + 2);
	KT_EXPECT_EQ(shared->avail, 6u);
	KT_EXPECT_EQ(ac->avail, 3u);
	KT_EXPECT_EQ(ac->entry[0], o[8]);
	KT_EXPECT_EQ(ac->entry[2], o[10]);

	for (int i = 10; i >= 8; i--)
		KT_EXPECT_EQ(kmem_cache_alloc(t.c, GFP_KERNEL), o[i]);
	shared->touched = 0;
	KT_EXPECT_EQ(kmem_cache_alloc(t.c, GFP_KERNEL), o[5]);
	KT_EXPECT_EQ(ac->avail, 1u);
	KT_EXPECT_EQ(ac->entry[0], o[4]);
	KT_EXPECT_EQ(shared->avail, 4u);
	KT_EXPECT_EQ(shared->touched, 1u);
	KT_EXPECT_EQ(l3->free_objects, free_before + 2);

	static const int held[] = { 5, 8, 9, 10, 11 };
	for (int i : held)
		kmem_cache_free(t.c, o[i]);
}

/* Empty slabs are kept up to the free limit (twice the batch plus one slab) and released beyond it. */
KTEST(mm_slab, empty_slabs_beyond_the_free_limit_are_released)
{
	test_cache t("limit", 3000, 0, SLAB_RECLAIM_ACCOUNT); /* one per slab, arrays of 24 by 12 */
	KT_ASSERT_NOT_NULL(t.c);
	KT_ASSERT_EQ(t.c->num, 1u);
	kmem_list3 *l3 = node_of(t.c);
	KT_EXPECT_EQ(l3->free_limit, 25u);
	static void *objs[60];
	for (void *&p : objs) {
		p = kmem_cache_alloc(t.c, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(p);
	}
	KT_EXPECT_EQ(list_len(&l3->slabs_full), 60u);
	unbatched_frees direct;
	unsigned long pages = nr_free_pages();
	for (void *p : objs)
		kmem_cache_free(t.c, p);
	/* Three flushes of 12: 25 slabs kept, 11 released, 24 objects still in the array. */
	KT_EXPECT_EQ(cpu_array(t.c)->avail, 24u);
	KT_EXPECT_EQ(list_len(&l3->slabs_free), 25u);
	KT_EXPECT_EQ(l3->free_objects, 25ul);
	KT_EXPECT_EQ(nr_free_pages(), pages + 11);

	/* Shrinking empties the array and releases every free slab. */
	KT_EXPECT_EQ(kmem_cache_shrink(t.c), 0);
	KT_EXPECT_EQ(cpu_array(t.c)->avail, 0u);
	KT_EXPECT_TRUE(list_empty(&l3->slabs_free));
	KT_EXPECT_EQ(l3->free_objects, 0ul);
	KT_EXPECT_EQ(nr_free_pages(), pages + 60);
	void *live = kmem_cache_alloc(t.c, GFP_KERNEL);
	KT_EXPECT_EQ(kmem_cache_shrink(t.c), 1);
	kmem_cache_free(t.c, live);
}

namespace {

/* A page counter's zone and global values together. */
struct page_count {
	long in_zone, in_all;
	explicit page_count(zone_stat_item i)
		: in_zone(contig_page_data.node_zones[ZONE_NORMAL].vm_stat[i]), in_all(vm_stat[i])
	{
	}
	long zone_delta(const page_count &was) const { return in_zone - was.in_zone; }
	long delta(const page_count &was) const { return in_all - was.in_all; }
};

} // namespace

/* A slab's pages count as slab memory of their kind, in the zone and in all, from growth to release. */
KTEST(mm_slab, slab_pages_are_counted_by_kind_until_released)
{
	const struct {
		size_t size;
		unsigned long flags;
		zone_stat_item counted, other;
	} kinds[] = {
		{ 3000, 0, NR_SLAB_UNRECLAIMABLE, NR_SLAB_RECLAIMABLE },
		{ 3000, SLAB_RECLAIM_ACCOUNT, NR_SLAB_RECLAIMABLE, NR_SLAB_UNRECLAIMABLE },
		{ 20000, SLAB_RECLAIM_ACCOUNT, NR_SLAB_RECLAIMABLE, NR_SLAB_UNRECLAIMABLE },
	};
	for (const auto &k : kinds) {
		test_cache t("counted", k.size, 0, k.flags);
		KT_ASSERT_NOT_NULL(t.c);
		page_count counted(k.counted), other(k.other);
		static void *objs[5];
		for (void *&p : objs) {
			p = kmem_cache_alloc(t.c, GFP_KERNEL);
			KT_ASSERT_NOT_NULL(p);
			KT_EXPECT_EQ(page_zonenum(virt_to_page(p)), (int)ZONE_NORMAL);
		}
		kmem_list3 *l3 = node_of(t.c);
		unsigned slabs = list_len(&l3->slabs_full) + list_len(&l3->slabs_partial) + list_len(&l3->slabs_free);
		KT_EXPECT_GE(slabs * t.c->num, 5u);
		long pages = long(slabs) << t.c->gfporder;
		KT_EXPECT_EQ(page_count(k.counted).zone_delta(counted), pages);
		KT_EXPECT_EQ(page_count(k.counted).delta(counted), pages);
		KT_EXPECT_EQ(page_count(k.other).delta(other), 0l);
		for (void *p : objs)
			kmem_cache_free(t.c, p);
		kmem_cache_shrink(t.c);
		KT_EXPECT_EQ(page_count(k.counted).zone_delta(counted), 0l);
		KT_EXPECT_EQ(page_count(k.counted).delta(counted), 0l);
	}
}

KTEST(mm_slab, destroying_a_cache_with_objects_keeps_it)
{
	kmem_cache *c = kmem_cache_create("busy", 40, 0, 0, nullptr);
	KT_ASSERT_NOT_NULL(c);
	void *obj = kmem_cache_alloc(c, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(obj);
	size_t mark = log_mark();
	kmem_cache_destroy(c);
	KT_EXPECT_TRUE(starts_with(console_since(mark), "kmem_cache_destroy busy: Slab cache still has objects\n"));
	KT_EXPECT_EQ(list_first_entry(&slab_caches, kmem_cache, list), c);
	/* Still usable; once its objects are back, destroying it succeeds. */
	void *more = kmem_cache_alloc(c, GFP_KERNEL);
	KT_EXPECT_NOT_NULL(more);
	kmem_cache_free(c, more);
	kmem_cache_free(c, obj);
	mark = log_mark();
	kmem_cache_destroy(c);
	KT_EXPECT_STREQ(console_since(mark), "");
	kmem_cache *s;
	list_for_each_entry(s, &slab_caches, list)
		KT_EXPECT_NE(s, c);
}

KTEST(mm_slab, two_caches_of_one_name_both_exist_newest_first)
{
	test_cache a("twin", 64), b("twin", 64);
	KT_ASSERT_NOT_NULL(a.c);
	KT_ASSERT_NOT_NULL(b.c);
	KT_EXPECT_NE(a.c, b.c);
	KT_EXPECT_NE(a.c->name, b.c->name);
	KT_EXPECT_EQ(list_first_entry(&slab_caches, kmem_cache, list), b.c);
	KT_EXPECT_EQ(list_next_entry(b.c, list), a.c);
}

/* While sockets may use the reserves, objects of reserve slabs go only to callers allowed them. */
KTEST(mm_slab, reserve_objects_go_only_to_callers_allowed_the_reserves)
{
	test_cache t("reserve", 3000, 0, SLAB_RECLAIM_ACCOUNT);
	KT_ASSERT_NOT_NULL(t.c);
	void *a = kmem_cache_alloc(t.c, GFP_KERNEL), *b = kmem_cache_alloc(t.c, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	memalloc_socks = 1;
	pfmemalloc_active = true;
	page *pg = virt_to_page(a);
	set_bit(PG_slab_pfmemalloc, &pg->flags);
	array_cache *ac = cpu_array(t.c);

	kmem_cache_free(t.c, b);
	kmem_cache_free(t.c, a);
	KT_EXPECT_EQ(ac->entry[ac->avail - 1], (void *)((unsigned long)a | 1));
	/* The ordinary object is found below the tagged one; the tagged one is the reserve caller's. */
	KT_EXPECT_EQ(kmem_cache_alloc(t.c, GFP_KERNEL), b);
	KT_EXPECT_EQ(kmem_cache_alloc(t.c, GFP_KERNEL | __GFP_MEMALLOC), a);

	/* Only the tagged one left: a new slab is grown, and the old one stops being a reserve slab. */
	kmem_cache_free(t.c, a);
	KT_EXPECT_EQ(kmem_cache_alloc(t.c, GFP_KERNEL), a);
	KT_EXPECT_FALSE(test_bit(PG_slab_pfmemalloc, &pg->flags));
	KT_EXPECT_FALSE(pfmemalloc_active);
	KT_EXPECT_EQ(list_len(&node_of(t.c)->slabs_free), 1u);
	memalloc_socks = 0;
	kmem_cache_free(t.c, a);
}

/* A cache destroyed by RCU releases an empty slab's pages only after a grace period. */
KTEST(mm_slab, rcu_caches_release_slabs_after_a_grace_period)
{
	kt_irqs_on irqs;
	kmem_cache *c = kmem_cache_create("rcu", 3000, 0, SLAB_DESTROY_BY_RCU | SLAB_RECLAIM_ACCOUNT, nullptr);
	KT_ASSERT_NOT_NULL(c);
	void *obj = kmem_cache_alloc(c, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(obj);
	page *pg = virt_to_page(obj);
	kmem_cache_free(c, obj);
	KT_EXPECT_EQ(kmem_cache_shrink(c), 0);
	KT_EXPECT_TRUE(PageSlab(pg));
	rcu_sched_qs(0);
	rcu_process_callbacks(nullptr);
	KT_EXPECT_FALSE(PageSlab(pg));
}

KTEST(mm_slab, slab_max_order_option_is_clamped)
{
	static const struct {
		const char *value;
		int order;
	} cases[] = { { "20", 10 }, { "-3", 0 }, { "1", 1 }, { "10", 10 } };
	int saved = slab_max_order;
	bool saved_set = slab_max_order_set;
	for (const auto &c : cases) {
		slab_max_order_set = false;
		KT_EXPECT_EQ(run_option("slab_max_order=", c.value), 1);
		KT_EXPECT_EQ(slab_max_order, c.order);
		KT_EXPECT_TRUE(slab_max_order_set);
	}
	slab_max_order = saved;
	slab_max_order_set = saved_set;
}

/* Drivers allocate by size and keep caches of their own; a constant size reaches the class table inline. */
KTEST(mm_slab, the_allocation_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(__kmalloc), OFFERED(kfree), OFFERED(ksize), OFFERED(malloc_sizes), OFFERED(kmem_cache_alloc),
		OFFERED(kmem_cache_free), OFFERED(kmem_cache_create), OFFERED(kmem_cache_destroy),
		OFFERED(kmem_cache_shrink),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/*
 * A page request that fails: NULL and the three-line report, once per
 * allowed message; __GFP_NOWARN keeps it quiet. The zone has only 4 MB
 * free meanwhile. Its own suite: its free lists stay cut up afterwards.
 */
KTEST(mm_slab_oom, failed_page_requests_are_reported)
{
	kmem_cache *c = kmem_cache_create("huge", 1048576, 0, 0, nullptr);
	KT_ASSERT_NOT_NULL(c);
	/*
	 * Each slab of the cache keeps its record off the slab, in size-32:
	 * have free ones there first, so that only the slabs' pages fail.
	 */
	void *records[8];
	for (void *&r : records)
		r = kmalloc(32, GFP_KERNEL);
	for (void *r : records)
		kfree(r);
	isolated_zone iz;
	iz.free(0, MAX_ORDER - 1);
	void *objs[8];
	int n = 0;
	size_t mark;
	for (;;) {
		KT_ASSERT_LT(n, 8);
		mark = log_mark();
		objs[n] = kmem_cache_alloc(c, GFP_KERNEL);
		if (!objs[n])
			break;
		n++;
	}
	char want[256];
	snprintf(want, sizeof(want),
		 "SLAB: Unable to allocate memory on node 0 (gfp=0xd0)\n"
		 "  cache: huge, object size: 1048576, order: 8\n"
		 "  node 0: slabs: %d/%d, objs: %d/%d, free: 0\n",
		 n, n, n, n);
	KT_EXPECT_NOT_NULL(strstr(console_since(mark), want));
	mark = log_mark();
	KT_EXPECT_NULL(kmem_cache_alloc(c, GFP_KERNEL | __GFP_NOWARN));
	KT_EXPECT_STREQ(console_since(mark), "");
	while (n)
		kmem_cache_free(c, objs[--n]);
	kmem_cache_destroy(c);
}
