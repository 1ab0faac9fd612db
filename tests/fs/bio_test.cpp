#include <qarno/ktest.h>
#include <qarno/bio.h>
#include <qarno/slab.h>
#include <qarno/page-flags.h>
#include <qarno/workqueue.h>
#include <qarno/writeback.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

/* Where a bio's segments come from, by count: inline, a size-class pool, or nothing. */
KTEST(fs_bio, segment_pools)
{
	static const struct {
		unsigned nr;
		bool from_set;
		bool made;
		unsigned pool;
		bool inline_vecs;
	} cases[] = {
		{ 0, true, true, BIO_POOL_NONE, false }, { 1, true, true, BIO_POOL_NONE, true },
		{ 4, true, true, BIO_POOL_NONE, true },  { 5, true, true, 2, false },
		{ 16, true, true, 2, false },            { 17, true, true, 3, false },
		{ 128, true, true, 4, false },           { 256, true, true, 5, false },
		{ 257, true, false, 0, false },          { 1024, false, true, BIO_POOL_NONE, true },
		{ 1025, false, false, 0, false },
	};
	for (const auto &c : cases) {
		bio *b = c.from_set ? bio_alloc(GFP_KERNEL, c.nr) : bio_kmalloc(GFP_KERNEL, c.nr);
		KT_EXPECT_EQ(b != nullptr, c.made);
		if (!b)
			continue;
		KT_EXPECT_EQ(bio_pool_idx(b), c.pool);
		KT_EXPECT_EQ(b->bi_max_vecs, c.nr);
		KT_EXPECT_EQ(b->bi_cnt, 1);
		KT_EXPECT_TRUE(bio_flagged(b, BIO_UPTODATE));
		if (c.nr)
			KT_EXPECT_EQ(b->bi_io_vec == bio_inline_vecs(b), c.inline_vecs);
		else
			KT_EXPECT_NULL(b->bi_io_vec);
		if (c.pool != BIO_POOL_NONE)
			KT_EXPECT_GE(bvec_nr_vecs(c.pool), c.nr);
		bio_put(b);
	}
}

namespace {
int end_error, end_calls;
void note_end(bio *, int error)
{
	end_calls++;
	end_error = error;
}
} // namespace

/* A success reported after an error is still an error; reset keeps the pool index, so the put returns the array to its pool. */
KTEST(fs_bio, endio_and_reset)
{
	bio *b = bio_alloc(GFP_KERNEL, 20);
	b->bi_end_io = note_end;
	b->bi_flags &= ~(1u << BIO_UPTODATE);
	bio_endio(b, 0);
	KT_EXPECT_EQ(end_calls, 1);
	KT_EXPECT_EQ(end_error, -EIO);
	bio_vec *vecs = b->bi_io_vec;
	b->bi_flags |= 1u << BIO_CLONED;
	bio_reset(b);
	KT_EXPECT_EQ(bio_pool_idx(b), 3u);
	KT_EXPECT_EQ(b->bi_io_vec, vecs);
	KT_EXPECT_EQ(b->bi_max_vecs, 20u);
	KT_EXPECT_NULL((void *)b->bi_end_io);
	KT_EXPECT_EQ(b->bi_flags & BIO_RESET_MASK, 1u << BIO_UPTODATE);
	bio_put(b);
	/* The freed array is the next of its size. */
	bio *again = bio_alloc(GFP_KERNEL, 20);
	KT_EXPECT_EQ(again->bi_io_vec, vecs);
	bio_put(again);
}

/* Sets of one front pad share one slab; the slab lives while either set does. */
KTEST(fs_bio, sets_share_slabs)
{
	bio_set *a = bioset_create(2, 0);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->bio_slab, fs_bio_set->bio_slab);
	bio_set *padded = bioset_create(2, 64);
	KT_ASSERT_NOT_NULL(padded);
	KT_EXPECT_NE(padded->bio_slab, fs_bio_set->bio_slab);
	bio *b = bio_alloc_bioset(GFP_KERNEL, 1, padded);
	KT_EXPECT_EQ(b->bi_pool, padded);
	bio_put(b);
	bioset_free(padded);
	bioset_free(a);
	bio *still = bio_alloc(GFP_KERNEL, 1);
	KT_EXPECT_NOT_NULL(still);
	bio_put(still);
}

/* A set whose slab is in no record: the warning names the bio code's own place, and the set is freed all the same. */
KTEST(fs_bio, freeing_a_set_of_an_unknown_slab_warns)
{
	kt_expect_warning("fs/bio");
	kmem_cache *stray = kmem_cache_create("qbio-stray", 64, 0, 0, nullptr);
	KT_ASSERT_NOT_NULL(stray);
	bio_set *bs = static_cast<bio_set *>(kmalloc(sizeof(*bs), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(bs);
	bs->bio_slab = stray;
	u64 mark = ring_mark();
	bioset_free(bs);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at /usr/src/kernel/fs/bio:"), 1);
	KT_EXPECT_EQ(logged_times(mark, "bio: unable to find slab!\n"), 1);
	kmem_cache_destroy(stray);
}

/* Adding pages: a continued range grows the last segment; a cloned bio and one past the queue's limit take nothing. */
KTEST(fs_bio, add_page_limits)
{
	ramq::disk *d = ramq::make(64);
	d->q->limits.max_sectors = 16;
	page *pg = alloc_page(GFP_KERNEL);
	bio *b = bio_alloc(GFP_KERNEL, 4);
	b->bi_bdev = &d->bdev;
	KT_EXPECT_EQ(bio_add_page(b, pg, 1024, 0), 1024);
	KT_EXPECT_EQ(bio_add_page(b, pg, 1024, 1024), 1024);
	KT_EXPECT_EQ(unsigned(b->bi_vcnt), 1u);
	KT_EXPECT_EQ(b->bi_io_vec[0].bv_len, 2048u);
	KT_EXPECT_EQ(bio_add_page(b, pg, 2048, 2048), 2048);
	KT_EXPECT_EQ(bio_add_page(b, pg, 4096, 0), 4096);
	KT_EXPECT_EQ(b->bi_size, 8192u);
	KT_EXPECT_EQ(bio_add_page(b, pg, 512, 0), 0);
	KT_EXPECT_EQ(b->bi_size, 8192u);
	KT_EXPECT_EQ(unsigned(b->bi_vcnt), 2u);

	bio *c = bio_clone(b, GFP_KERNEL);
	KT_EXPECT_TRUE(bio_flagged(c, BIO_CLONED));
	KT_EXPECT_EQ(c->bi_size, 8192u);
	c->bi_size = 0;
	KT_EXPECT_EQ(bio_add_page(c, pg, 512, 0), 0);
	bio_put(c);
	bio_put(b);
	__free_page(pg);
	ramq::destroy(d);
}

/* Sectors to a byte of a given segment count the segments before it, whatever the current index. */
KTEST(fs_bio, sector_offset)
{
	ramq::disk *d = ramq::make(64);
	page *pg[3] = { alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL) };
	bio *b = bio_alloc(GFP_KERNEL, 3);
	b->bi_bdev = &d->bdev;
	for (page *p : pg)
		bio_add_page(b, p, 1024, 512);
	KT_EXPECT_EQ(bio_sector_offset(b, 0, 512), 0ull);
	KT_EXPECT_EQ(bio_sector_offset(b, 1, 1536), 4ull);
	KT_EXPECT_EQ(bio_sector_offset(b, 2, 512), 4ull);
	/* Past the segments in use: measured to the last one. */
	KT_EXPECT_EQ(bio_sector_offset(b, 7, 1024), 5ull);
	bio_put(b);
	/* A bio without segments is at its start, whatever segment is named. */
	bio *empty = bio_alloc(GFP_KERNEL, 1);
	empty->bi_bdev = &d->bdev;
	KT_EXPECT_EQ(bio_sector_offset(empty, 0, 1024), 0ull);
	KT_EXPECT_EQ(bio_sector_offset(empty, 3, 0), 0ull);
	bio_put(empty);
	for (page *p : pg)
		__free_page(p);
	ramq::destroy(d);
}

namespace {
int parent_calls, parent_error;
void note_parent(bio *, int error)
{
	parent_calls++;
	parent_error = error;
}
} // namespace

/* A split one-segment bio: halves cover it, and the parent ends once with a half's error after the splitter lets go. */
KTEST(fs_bio, split_pair)
{
	page *pg = alloc_page(GFP_KERNEL);
	bio *b = bio_kmalloc(GFP_KERNEL, 1);
	b->bi_sector = 100;
	b->bi_io_vec[0] = { pg, 4096, 0 };
	b->bi_vcnt = 1;
	b->bi_size = 4096;
	b->bi_end_io = note_parent;
	bio_pair *bp = bio_split(b, 3);
	KT_ASSERT_NOT_NULL(bp);
	KT_EXPECT_EQ(bp->bio1.bi_sector, 100ull);
	KT_EXPECT_EQ(bp->bio1.bi_size, 1536u);
	KT_EXPECT_EQ(bp->bio1.bi_io_vec[0].bv_len, 1536u);
	KT_EXPECT_EQ(bp->bio2.bi_sector, 103ull);
	KT_EXPECT_EQ(bp->bio2.bi_size, 2560u);
	KT_EXPECT_EQ(bp->bio2.bi_io_vec[0].bv_offset, 1536u);
	KT_EXPECT_EQ(bp->bio2.bi_io_vec[0].bv_len, 2560u);
	bio_endio(&bp->bio2, -EIO);
	bio_endio(&bp->bio1, 0);
	KT_EXPECT_EQ(parent_calls, 0);
	bio_pair_release(bp);
	KT_EXPECT_EQ(parent_calls, 1);
	KT_EXPECT_EQ(parent_error, -EIO);
	bio_put(b);
	__free_page(pg);
}

namespace {
/* A bio over pages that direct I/O would have pinned: one extra reference each. */
bio *pinned_bio(page **pg, unsigned n)
{
	bio *b = bio_kmalloc(GFP_KERNEL, n);
	for (unsigned i = 0; i < n; i++) {
		if (pg[i])
			get_page(pg[i]);
		b->bi_io_vec[i] = { pg[i], PAGE_SIZE, 0 };
	}
	b->bi_vcnt = (unsigned short)n;
	return b;
}

int refs(const page *pg) { return __atomic_load_n(&pg->_count, __ATOMIC_RELAXED); }
} // namespace

/* After a direct read: clean pages are dirtied later, in a worker; dirty and compound ones are let go at once. */
KTEST(fs_bio, pages_dirtied_after_direct_reads)
{
	page *clean = alloc_page(GFP_KERNEL), *dirty = alloc_page(GFP_KERNEL);
	page *comp = alloc_pages(GFP_KERNEL | __GFP_COMP, 1);
	KT_ASSERT_TRUE(clean && dirty && comp);
	set_page_dirty(dirty);
	int base = refs(clean);

	/* Dirtying skips empty entries and compound pages. */
	page *set_pg[3] = { clean, nullptr, comp };
	bio *b = pinned_bio(set_pg, 3);
	bio_set_pages_dirty(b);
	KT_EXPECT_TRUE(PageDirty(clean));
	KT_EXPECT_FALSE(PageDirty(comp));
	b->bi_io_vec[1].bv_page = dirty; /* released by the check below with the others */
	get_page(dirty);
	clear_page_bit(clean, PG_dirty);

	/* One clean page: the bio waits for the worker, holding it. */
	bio_get(b);
	bio_check_pages_dirty(b);
	KT_EXPECT_EQ(b->bi_io_vec[0].bv_page, clean);
	KT_EXPECT_NULL(b->bi_io_vec[1].bv_page);
	KT_EXPECT_NULL(b->bi_io_vec[2].bv_page);
	KT_EXPECT_EQ(refs(dirty), base);
	KT_EXPECT_EQ(refs(comp), base);
	KT_EXPECT_EQ(refs(clean), base + 1);
	KT_EXPECT_FALSE(PageDirty(clean));
	KT_EXPECT_EQ(b->bi_cnt, 2);
	flush_scheduled_work();
	KT_EXPECT_TRUE(PageDirty(clean));
	KT_EXPECT_EQ(refs(clean), base);
	KT_EXPECT_EQ(b->bi_cnt, 1);
	bio_put(b);

	/* All dirty: released and dropped at once. */
	page *all_dirty[2] = { clean, dirty };
	b = pinned_bio(all_dirty, 2);
	bio_get(b);
	bio_check_pages_dirty(b);
	KT_EXPECT_EQ(b->bi_cnt, 1);
	KT_EXPECT_EQ(refs(clean), base);
	KT_EXPECT_EQ(refs(dirty), base);
	bio_put(b);

	clear_page_bit(clean, PG_dirty);
	clear_page_bit(dirty, PG_dirty);
	__free_page(clean);
	__free_page(dirty);
	__free_pages(comp, 1);
}

/* A slab freed with its last set is reused by the next set of another size, at the same index. */
KTEST(fs_bio, freed_slab_index_reused)
{
	size_t len;
	u64 mark = ring_mark();
	bio_set *a = bioset_create(2, 64), *b = bioset_create(2, 64);
	KT_ASSERT_TRUE(a && b);
	char first[64];
	strlcpy(first, ring_text_since(mark, &len), sizeof(first));
	/* One slab for both: a single creation line. */
	KT_EXPECT_EQ(strncmp(first, "bio: create slab <bio-", 22), 0);
	KT_EXPECT_EQ(strchr(first, '\n'), first + strlen(first) - 1);
	KT_EXPECT_EQ(a->bio_slab, b->bio_slab);
	bioset_free(a);
	mark = ring_mark();
	bio_set *c = bioset_create(2, 64);
	KT_EXPECT_EQ(c->bio_slab, b->bio_slab);
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "");
	bioset_free(c);
	bioset_free(b);
	mark = ring_mark();
	bio_set *d = bioset_create(2, 128);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_STREQ(ring_text_since(mark, &len), first);
	bio *x = bio_alloc_bioset(GFP_KERNEL, 1, d);
	KT_EXPECT_EQ(x->bi_pool, d);
	bio_put(x);
	bioset_free(d);
}

KTEST(fs_bio, the_calls_a_block_driver_makes_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(bio_alloc_bioset), OFFERED(bio_put), OFFERED(bio_init), OFFERED(bio_reset), OFFERED(bioset_create),
		OFFERED(bioset_free), OFFERED(fs_bio_set), OFFERED(bio_add_page), OFFERED(bio_add_pc_page),
		OFFERED(bio_get_nr_vecs), OFFERED(bio_phys_segments), OFFERED(bio_sector_offset), OFFERED(zero_fill_bio),
		OFFERED(bio_flush_dcache_pages), OFFERED(bio_set_pages_dirty), OFFERED(bio_check_pages_dirty),
		OFFERED(__bio_clone), OFFERED(bio_clone_bioset), OFFERED(bio_split), OFFERED(bio_pair_release),
		OFFERED(bio_endio), OFFERED(submit_bio), OFFERED(generic_make_request),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
