/*
 * Block I/O descriptors: bio sets (slab objects of a bio and 4 inline
 * segments behind a mempool reserve), the six biovec pools, page adding,
 * cloning, splitting and completion.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mempool.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/page-flags.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>
#include <asm/page.h>

namespace {

// Bios are taken from a set, filled page by page and given back through a reference count.
// bio_alloc_bioset decides where a bio and its segment array come from and records the choice in
// bi_pool and the pool bits of bi_flags, which bio_put reads to return both. The adding functions
// share __bio_add_page, which takes a piece whole or leaves the bio's size and segments as they
// were. A split pair completes its master once both halves and the splitter have let go. The slab
// records are shared between sets under bio_slab_lock, and init_bio must run before a set is
// created.
struct biovec_slab {
	unsigned nr_vecs;
	const char *name;
	kmem_cache *slab;
};

// Must stay in step with the limits in bvec_index. The last class is special: the sets' mempools
// are built on its slab. Classes of at most BIO_INLINE_VECS segments keep a null slab.
constinit biovec_slab bvec_slabs[BIOVEC_NR_POOLS] = {
	{ 1, "biovec-1", nullptr },    { 4, "biovec-4", nullptr },     { 16, "biovec-16", nullptr },
	{ 64, "biovec-64", nullptr },  { 128, "biovec-128", nullptr }, { BIO_MAX_PAGES, "biovec-256", nullptr },
};

// A record with a null slab is free for reuse. ref counts the sets sharing the cache, slab_size is
// the key they share it by, and name has room for "bio-" and three digits.
struct bio_slab {
	kmem_cache *slab;
	unsigned ref;
	unsigned slab_size;
	char name[8];
};

// Covers the array, its counters and the refs. Growing may move the array, so a pointer into
// bio_slabs holds only while this is locked.
DEFINE_MUTEX(bio_slab_lock);
constinit bio_slab *bio_slabs;
constinit unsigned bio_slab_nr, bio_slab_max;
constinit mempool_t *bio_split_pool;

} // namespace

bio_set *fs_bio_set;

unsigned bvec_nr_vecs(unsigned short idx) { return bvec_slabs[idx].nr_vecs; }

// The smallest class that holds nr segments: 5 gives index 2, the class of 16. Zero, a negative
// count or more than BIO_MAX_PAGES gives -1.
static int bvec_index(int nr)
{
	static constexpr int limits[BIOVEC_NR_POOLS] = { 1, 4, 16, 64, 128, BIO_MAX_PAGES };
	for (int i = 0; i < int(BIOVEC_NR_POOLS); i++)
		if (nr >= 1 && nr <= limits[i])
			return i;
	return -1;
}

// The caller must keep *idx for bvec_free_bs. Counts that fit inline must not come here, because
// their classes have no slab.
bio_vec *bvec_alloc_bs(gfp_t gfp, int nr, unsigned long *idx, bio_set *bs)
{
	int i = bvec_index(nr);
	if (i < 0)
		return nullptr;
	*idx = i;
	if (i == BIOVEC_NR_POOLS - 1)
		return static_cast<bio_vec *>(mempool_alloc(bs->bvec_pool, gfp));
	/* A size-class slab without waiting first; the set's reserve only when that fails. */
	gfp_t try_gfp = (gfp & ~(__GFP_WAIT | __GFP_IO)) | __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
	bio_vec *bv = static_cast<bio_vec *>(kmem_cache_alloc(bvec_slabs[i].slab, try_gfp));
	// A caller that may not wait gets null instead of the reserve. For 20 segments *idx starts as
	// 3 and becomes 5 here; left at 3, the array would later go back to the wrong slab.
	if (!bv && (gfp & __GFP_WAIT)) {
		*idx = BIOVEC_NR_POOLS - 1;
		bv = static_cast<bio_vec *>(mempool_alloc(bs->bvec_pool, gfp));
	}
	return bv;
}

void bvec_free_bs(bio_set *bs, bio_vec *bv, unsigned idx)
{
	BUG_ON(idx >= BIOVEC_NR_POOLS);
	if (idx == BIOVEC_NR_POOLS - 1)
		mempool_free(bv, bs->bvec_pool);
	else
		kmem_cache_free(bvec_slabs[idx].slab, bv);
}

void bio_init(bio *b)
{
	memset(b, 0, sizeof(*b));
	b->bi_flags = 1u << BIO_UPTODATE;
	b->bi_cnt = 1;
}

// Fields laid out from bi_max_vecs on survive, so a field's place in the struct decides whether a
// reset clears it.
void bio_reset(bio *b)
{
	u32 kept = b->bi_flags & ~BIO_RESET_MASK;
	memset(b, 0, __builtin_offsetof(bio, bi_max_vecs));
	b->bi_flags = kept | 1u << BIO_UPTODATE;
}

// Without a set, bio and segments are one kmalloc block and bi_pool stays null, which is how
// bio_put knows to use kfree. With a set, up to BIO_INLINE_VECS segments live behind the bio and
// more come from bvec_alloc_bs.
bio *bio_alloc_bioset(gfp_t gfp, unsigned nr_iovecs, bio_set *bs)
{
	bio *b;
	void *p = nullptr;
	if (!bs) {
		if (nr_iovecs > BIO_KMALLOC_MAX_VECS)
			return nullptr;
		p = kmalloc(sizeof(bio) + nr_iovecs * sizeof(bio_vec), gfp);
		if (!p)
			return nullptr;
		b = static_cast<bio *>(p);
		bio_init(b);
		b->bi_flags |= BIO_POOL_NONE << BIO_POOL_OFFSET;
		b->bi_io_vec = bio_inline_vecs(b);
	} else {
		p = mempool_alloc(bs->bio_pool, gfp);
		if (!p)
			return nullptr;
		// The pool's object starts front_pad bytes before the bio, so mempool_free needs p, not b.
		b = reinterpret_cast<bio *>(static_cast<char *>(p) + bs->front_pad);
		bio_init(b);
		if (nr_iovecs > BIO_INLINE_VECS) {
			unsigned long idx = 0;
			b->bi_io_vec = bvec_alloc_bs(gfp, nr_iovecs, &idx, bs);
			if (!b->bi_io_vec) {
				mempool_free(p, bs->bio_pool);
				return nullptr;
			}
			// Or-ing the index in works because bio_init has just zeroed these bits.
			b->bi_flags |= u32(idx) << BIO_POOL_OFFSET;
		} else {
			b->bi_flags |= BIO_POOL_NONE << BIO_POOL_OFFSET;
			b->bi_io_vec = nr_iovecs ? bio_inline_vecs(b) : nullptr;
		}
		b->bi_pool = bs;
	}
	b->bi_max_vecs = nr_iovecs;
	return b;
}

// Only the last put frees. The segment array goes back before the bio, since its pointer and pool
// index are stored in the bio.
void bio_put(bio *b)
{
	BUG_ON(__atomic_load_n(&b->bi_cnt, __ATOMIC_RELAXED) <= 0);
	if (__atomic_sub_fetch(&b->bi_cnt, 1, __ATOMIC_ACQ_REL))
		return;
	bio_set *bs = b->bi_pool;
	if (!bs) {
		kfree(b);
		return;
	}
	if (b->bi_io_vec && b->bi_io_vec != bio_inline_vecs(b))
		bvec_free_bs(bs, b->bi_io_vec, bio_pool_idx(b));
	mempool_free(reinterpret_cast<char *>(b) - bs->front_pad, bs->bio_pool);
}

// The flag and the error are made to agree: an error clears BIO_UPTODATE, and a bio whose flag was
// already cleared reports -EIO even when called with 0.
void bio_endio(bio *b, int error)
{
	if (error)
		b->bi_flags &= ~(1u << BIO_UPTODATE);
	else if (!bio_flagged(b, BIO_UPTODATE))
		error = -EIO;
	if (b->bi_end_io)
		b->bi_end_io(b, error);
}

/* Sets */

static kmem_cache *__bio_find_or_create_slab(unsigned sz)
{
	bio_slab *free_entry = nullptr;
	// The search goes on past a free record, since a later one may already have the wanted size.
	for (unsigned i = 0; i < bio_slab_nr; i++) {
		bio_slab *bslab = &bio_slabs[i];
		if (!bslab->slab && !free_entry)
			free_entry = bslab;
		else if (bslab->slab && bslab->slab_size == sz) {
			bslab->ref++;
			return bslab->slab;
		}
	}
	if (!free_entry) {
		if (bio_slab_nr == bio_slab_max) {
			unsigned new_max = bio_slab_max << 1;
			bio_slab *grown = static_cast<bio_slab *>(krealloc(bio_slabs, new_max * sizeof(bio_slab), GFP_KERNEL));
			if (!grown)
				return nullptr;
			bio_slab_max = new_max;
			bio_slabs = grown;
		}
		free_entry = &bio_slabs[bio_slab_nr++];
	}
	unsigned entry = unsigned(free_entry - bio_slabs);
	snprintf(free_entry->name, sizeof(free_entry->name), "bio-%u", entry);
	kmem_cache *slab = kmem_cache_create(free_entry->name, sz, 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!slab) {
		/* A record of a grown array holds no value yet: it must read as free for the next creation. */
		free_entry->slab = nullptr;
		return nullptr;
	}
	pr_info("bio: create slab <%s> at %u\n", free_entry->name, entry);
	free_entry->slab = slab;
	free_entry->ref = 1;
	free_entry->slab_size = sz;
	return slab;
}

static kmem_cache *bio_find_or_create_slab(unsigned extra_size)
{
	mutex_lock(&bio_slab_lock);
	kmem_cache *slab = __bio_find_or_create_slab(sizeof(bio) + extra_size);
	mutex_unlock(&bio_slab_lock);
	return slab;
}

static void __bio_put_slab(bio_set *bs)
{
	for (unsigned i = 0; i < bio_slab_nr; i++) {
		bio_slab *bslab = &bio_slabs[i];
		if (bslab->slab != bs->bio_slab)
			continue;
		WARN_ON_AT(!bslab->ref, "fs/bio", __LINE__);
		if (bslab->ref && !--bslab->ref) {
			kmem_cache_destroy(bslab->slab);
			bslab->slab = nullptr;
		}
		return;
	}
	WARN_AT(1, "fs/bio", __LINE__, "bio: unable to find slab!\n");
}

static void bio_put_slab(bio_set *bs)
{
	mutex_lock(&bio_slab_lock);
	__bio_put_slab(bs);
	mutex_unlock(&bio_slab_lock);
}

// Also unwinds a half-built set from bioset_create, hence the null tests. The pools go first
// because their reserved objects belong to the slabs.
void bioset_free(bio_set *bs)
{
	if (bs->bio_pool)
		mempool_destroy(bs->bio_pool);
	if (bs->bvec_pool)
		mempool_destroy(bs->bvec_pool);
	if (bs->bio_slab)
		bio_put_slab(bs);
	kfree(bs);
}

// pool_size objects are reserved in each pool. front_pad bytes precede every bio, letting a caller
// embed it at the end of a larger structure.
bio_set *bioset_create(unsigned pool_size, unsigned front_pad)
{
	bio_set *bs = static_cast<bio_set *>(kmalloc(sizeof(*bs), GFP_KERNEL | __GFP_ZERO));
	if (!bs)
		return nullptr;
	bs->front_pad = front_pad;
	bs->bio_slab = bio_find_or_create_slab(front_pad + BIO_INLINE_VECS * sizeof(bio_vec));
	if (!bs->bio_slab) {
		kfree(bs);
		return nullptr;
	}
	bs->bio_pool = mempool_create(pool_size, mempool_alloc_slab, mempool_free_slab, bs->bio_slab);
	bs->bvec_pool = mempool_create(pool_size, mempool_alloc_slab, mempool_free_slab,
				       bvec_slabs[BIOVEC_NR_POOLS - 1].slab);
	if (!bs->bio_pool || !bs->bvec_pool) {
		bioset_free(bs);
		return nullptr;
	}
	return bs;
}

/* Building */

static bool bvec_phys_contig(const bio_vec *a, const bio_vec *b)
{
	return (u64(page_to_pfn(a->bv_page)) << PAGE_SHIFT) + a->bv_offset + a->bv_len ==
	       (u64(page_to_pfn(b->bv_page)) << PAGE_SHIFT) + b->bv_offset;
}

int bio_phys_segments(blk_queue *q, bio *b)
{
	if (!bio_flagged(b, BIO_SEG_VALID))
		blk_recount_segments(q, b);
	return b->bi_phys_segments;
}

// Asks the queue how many bytes of bv it takes on top of size bytes; fewer than the full length
// counts as a refusal.
static bool merge_refused(blk_queue *q, bio *b, unsigned size, bio_vec *bv)
{
	if (!q->merge_bvec_fn)
		return false;
	bvec_merge_data bvm = { b->bi_bdev, b->bi_sector, size, b->bi_rw };
	return unsigned(q->merge_bvec_fn(q, &bvm, bv)) < bv->bv_len;
}

// Returns len or 0, never a part. Clones are refused outright.
static int __bio_add_page(blk_queue *q, bio *b, page *pg, unsigned len, unsigned offset, unsigned max_sectors)
{
	if (bio_flagged(b, BIO_CLONED) || ((b->bi_size + len) >> 9) > max_sectors)
		return 0;
	if (b->bi_vcnt) {
		bio_vec *prev = &b->bi_io_vec[b->bi_vcnt - 1];
		// The piece continues the last segment, so that segment grows and no new slot is used.
		if (prev->bv_page == pg && prev->bv_offset + prev->bv_len == offset) {
			unsigned old_len = prev->bv_len;
			prev->bv_len += len;
			// The old length is already in bi_size and would count twice. With bi_size 2048 and a
			// segment growing from 512 to 1024, the queue is asked about 1024 bytes on top of
			// 1536.
			if (merge_refused(q, b, b->bi_size - old_len, prev)) {
				prev->bv_len = old_len;
				return 0;
			}
			b->bi_size += len;
			return len;
		}
	}
	if (b->bi_vcnt >= b->bi_max_vecs)
		return 0;
	// bi_phys_segments counts each added segment as separate, so a recount may lower it by merging
	// neighbours. One recount is tried before giving up.
	for (int tries = 0; b->bi_phys_segments >= q->limits.max_segments; tries++) {
		if (tries)
			return 0;
		blk_recount_segments(q, b);
	}
	bio_vec *bv = &b->bi_io_vec[b->bi_vcnt];
	*bv = { pg, len, offset };
	if (merge_refused(q, b, b->bi_size, bv)) {
		*bv = {};
		return 0;
	}
	// The new segment touches the previous one in memory, so the simple count below may be too
	// high; clearing the flag makes bio_phys_segments recount.
	if (b->bi_vcnt && bvec_phys_contig(&b->bi_io_vec[b->bi_vcnt - 1], bv))
		b->bi_flags &= ~(1u << BIO_SEG_VALID);
	b->bi_vcnt++;
	b->bi_phys_segments++;
	b->bi_size += len;
	return len;
}

int bio_add_page(bio *b, page *pg, unsigned len, unsigned offset)
{
	blk_queue *q = bdev_get_queue(b->bi_bdev);
	if (!q)
		return 0;
	return __bio_add_page(q, b, pg, len, offset, q->limits.max_sectors);
}

// For packet commands: bounded by max_hw_sectors, where bio_add_page keeps to max_sectors.
int bio_add_pc_page(blk_queue *q, bio *b, page *pg, unsigned len, unsigned offset)
{
	return __bio_add_page(q, b, pg, len, offset, q->limits.max_hw_sectors);
}

// An estimate for sizing a bio. With 4 KiB pages, 1024 sectors and 128 segments it is min(128,
// 1024 / 8 + 1) = 128.
int bio_get_nr_vecs(block_device *bdev)
{
	blk_queue *q = bdev_get_queue(bdev);
	if (!q)
		return 0;
	unsigned nr = min(unsigned(q->limits.max_segments), (q->limits.max_sectors / (PAGE_SIZE >> 9)) + 1);
	return int(min(nr, BIO_MAX_PAGES));
}

// Sectors from the bio's start to a page offset within segment index. With two 4096-byte segments
// and 512-byte sectors, index 1 at 1024 bytes past bv_offset gives 8 + 2 = 10.
u64 bio_sector_offset(bio *b, unsigned short index, unsigned offset)
{
	blk_queue *q = b->bi_bdev ? bdev_get_queue(b->bi_bdev) : nullptr;
	unsigned sector_sz = q && q->limits.logical_block_size ? q->limits.logical_block_size : 512;
	if (!b->bi_vcnt)
		return 0;
	/* Only an index past the segments in use stands for the last one. */
	if (index >= b->bi_vcnt)
		index = b->bi_vcnt - 1;
	u64 sectors = 0;
	for (unsigned i = 0; i < index; i++)
		sectors += b->bi_io_vec[i].bv_len / sector_sz;
	const bio_vec *bv = &b->bi_io_vec[index];
	if (offset > bv->bv_offset)
		sectors += (offset - bv->bv_offset) / sector_sz;
	return sectors;
}

void zero_fill_bio(bio *b)
{
	for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++) {
		bio_vec *bv = &b->bi_io_vec[i];
		memset(static_cast<char *>(page_address(bv->bv_page)) + bv->bv_offset, 0, bv->bv_len);
		flush_dcache_page(bv->bv_page);
	}
}

void bio_flush_dcache_pages(bio *b)
{
	for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++)
		flush_dcache_page(b->bi_io_vec[i].bv_page);
}

/* Pages after direct reads */

void bio_set_pages_dirty(bio *b)
{
	for (unsigned i = 0; i < b->bi_vcnt; i++) {
		page *pg = b->bi_io_vec[i].bv_page;
		if (pg && !PageCompound(pg))
			set_page_dirty_lock(pg);
	}
}

static void bio_release_pages(bio *b)
{
	for (unsigned i = 0; i < b->bi_vcnt; i++)
		if (page *pg = b->bi_io_vec[i].bv_page)
			put_page(pg);
}

namespace {

/* Bios whose clean pages wait to be dirtied, linked through bi_private; interrupts masked. */
constinit bio *bio_dirty_list;

// Takes the whole list at once, so the page locks are waited for with interrupts enabled.
void bio_dirty_fn(work_item *)
{
	bio *b;
	{
		guard<irqsave> g;
		b = bio_dirty_list;
		bio_dirty_list = nullptr;
	}
	while (b) {
		// Read before bio_put, which may free the bio.
		bio *next = static_cast<bio *>(b->bi_private);
		bio_set_pages_dirty(b);
		bio_release_pages(b);
		bio_put(b);
		b = next;
	}
}

constinit DECLARE_WORK(bio_dirty_work, bio_dirty_fn);

} // namespace

// Takes over the caller's reference. Pages that need no dirtying are released here and their slots
// nulled, so the worker skips them; if none is left the bio is put at once.
void bio_check_pages_dirty(bio *b)
{
	int nr_clean = 0;
	for (unsigned i = 0; i < b->bi_vcnt; i++) {
		page *pg = b->bi_io_vec[i].bv_page;
		if (!pg)
			continue;
		if (PageDirty(pg) || PageCompound(pg)) {
			put_page(pg);
			b->bi_io_vec[i].bv_page = nullptr;
		} else {
			nr_clean++;
		}
	}
	if (!nr_clean) {
		bio_put(b);
		return;
	}
	/* Dirtying may sleep on the page lock, and completion must not. */
	guard<irqsave> g;
	b->bi_private = bio_dirty_list;
	bio_dirty_list = b;
	schedule_work(&bio_dirty_work);
}

// b needs room for src's bi_max_vecs segments. The pages are shared and no reference is taken on
// them, so src must keep them alive.
void __bio_clone(bio *b, bio *src)
{
	memcpy(b->bi_io_vec, src->bi_io_vec, src->bi_max_vecs * sizeof(bio_vec));
	b->bi_sector = src->bi_sector;
	b->bi_bdev = src->bi_bdev;
	b->bi_flags |= 1u << BIO_CLONED;
	b->bi_rw = src->bi_rw;
	b->bi_vcnt = src->bi_vcnt;
	b->bi_size = src->bi_size;
	b->bi_idx = src->bi_idx;
}

bio *bio_clone_bioset(bio *src, gfp_t gfp, bio_set *bs)
{
	bio *b = bio_alloc_bioset(gfp, src->bi_max_vecs, bs);
	if (b)
		__bio_clone(b, src);
	return b;
}

/* Splitting */

void bio_pair_release(bio_pair *bp)
{
	if (__atomic_sub_fetch(&bp->cnt, 1, __ATOMIC_ACQ_REL))
		return;
	// The pair holds the error and the link to the master, so it is freed only after the master
	// has completed.
	bio *master = static_cast<bio *>(bp->bio1.bi_private);
	bio_endio(master, bp->error);
	mempool_free(bp, static_cast<mempool_t *>(bp->bio2.bi_private));
}

static void bio_pair_end_1(bio *b, int err)
{
	bio_pair *bp = container_of(b, bio_pair, bio1);
	if (err)
		bp->error = err;
	bio_pair_release(bp);
}

static void bio_pair_end_2(bio *b, int err)
{
	bio_pair *bp = container_of(b, bio_pair, bio2);
	if (err)
		bp->error = err;
	bio_pair_release(bp);
}

// Both halves live inside the pair and must not be put as ordinary bios. Splitting 8 sectors at 3
// gives halves of 1536 and 2560 bytes, the second starting 3 sectors later.
bio_pair *bio_split(bio *bi, int first_sectors)
{
	bio_pair *bp = static_cast<bio_pair *>(mempool_alloc(bio_split_pool, GFP_NOIO));
	if (!bp)
		return nullptr;
	BUG_ON(bi->bi_vcnt > 1 || bi->bi_idx != 0);
	// One count for each half and one for the caller, who drops it with bio_pair_release.
	bp->cnt = 3;
	bp->error = 0;
	bp->bio1 = *bi;
	bp->bio2 = *bi;
	unsigned first_bytes = unsigned(first_sectors) << 9;
	bp->bio2.bi_sector += first_sectors;
	bp->bio2.bi_size -= first_bytes;
	bp->bio1.bi_size = first_bytes;
	if (bi->bi_vcnt) {
		bp->bv1 = bi->bi_io_vec[0];
		bp->bv2 = bi->bi_io_vec[0];
		// A write-same repeats one payload over the range, so both halves keep the whole segment.
		if (!(bi->bi_rw & RQ_WRITE_SAME)) {
			bp->bv2.bv_offset += first_bytes;
			bp->bv2.bv_len -= first_bytes;
			bp->bv1.bv_len = first_bytes;
		}
		bp->bio1.bi_io_vec = &bp->bv1;
		bp->bio2.bi_io_vec = &bp->bv2;
		bp->bio1.bi_max_vecs = bp->bio2.bi_max_vecs = 1;
	}
	bp->bio1.bi_end_io = bio_pair_end_1;
	bp->bio2.bi_end_io = bio_pair_end_2;
	bp->bio1.bi_private = bi;
	bp->bio2.bi_private = bio_split_pool;
	return bp;
}

static int __init init_bio()
{
	bio_slab_max = 2;
	bio_slab_nr = 0;
	bio_slabs = static_cast<bio_slab *>(kmalloc(bio_slab_max * sizeof(bio_slab), GFP_KERNEL | __GFP_ZERO));
	if (!bio_slabs)
		panic("bio: can't allocate bios\n");
	// These slabs must exist before bioset_create, which builds its segment pool on the last one.
	for (unsigned i = 0; i < BIOVEC_NR_POOLS; i++) {
		biovec_slab *bvs = &bvec_slabs[i];
		if (bvs->nr_vecs <= BIO_INLINE_VECS)
			continue;
		bvs->slab = kmem_cache_create(bvs->name, bvs->nr_vecs * sizeof(bio_vec), 0,
					      SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	}
	fs_bio_set = bioset_create(2, 0);
	if (!fs_bio_set)
		panic("bio: can't allocate bios\n");
	bio_split_pool = mempool_create(2, mempool_kmalloc, mempool_kfree, (void *)sizeof(bio_pair));
	if (!bio_split_pool)
		panic("bio: can't create split pool\n");
	return 0;
}

subsys_initcall(init_bio, 004);
