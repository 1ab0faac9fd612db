/*
 * Block I/O descriptors: one operation on a block device's 512-byte
 * sectors, an operation word and an array of page segments. Bios come
 * from a bio_set (slab objects behind a mempool reserve) or, with no set,
 * from kmalloc; a bio completes once, through bio_endio.
 */
#pragma once

#include <qarno/file.h> /* READ, WRITE */
#include <qarno/types.h>

struct bio;
struct bio_set;
struct blk_queue;
struct block_device;
struct kmem_cache;
struct mempool_t;
struct page;

struct bio_vec {
	page *bv_page;
	unsigned bv_len;    /* bytes; a segment stays within its page */
	unsigned bv_offset; /* in the page */
};

using bio_end_io_t = void(bio *b, int err);

struct bio {
	u64 bi_sector;          /* first 512-byte sector on the device */
	bio *bi_next;           /* a request's, a plug's or a caller's chain */
	block_device *bi_bdev;
	u32 bi_flags;           /* BIO_* bits 0-11; bits 28-31 the biovec pool index */
	u32 bi_rw;              /* RQ_* bits 0-13; bits 16-31 the I/O priority */
	u16 bi_vcnt;            /* segments in use */
	u16 bi_idx;             /* the current segment */
	u32 bi_phys_segments;   /* valid while BIO_SEG_VALID */
	u32 bi_size;            /* bytes still to transfer */
	u32 bi_seg_front_size;
	u32 bi_seg_back_size;
	bio_end_io_t *bi_end_io;
	void *bi_private;
	/* bio_reset keeps what follows. */
	u32 bi_max_vecs;        /* capacity of bi_io_vec */
	int bi_cnt;             /* references, atomic */
	bio_vec *bi_io_vec;     /* the inline segments, a pool's array, or none */
	bio_set *bi_pool;       /* none for a kmalloc'd bio */
	/* Inline segments follow the record (bio_inline_vecs). */
};
static_assert(__builtin_offsetof(bio, bi_max_vecs) > __builtin_offsetof(bio, bi_private), "bio_reset clears the fields before bi_max_vecs");
static_assert(sizeof(bio) % alignof(bio_vec) == 0, "inline segments follow the record");
inline bio_vec *bio_inline_vecs(bio *b) { return reinterpret_cast<bio_vec *>(b + 1); }

/* Status bits of bi_flags. */
constexpr unsigned BIO_UPTODATE = 0, BIO_EOF = 2, BIO_SEG_VALID = 3, BIO_CLONED = 4, BIO_BOUNCED = 5,
		   BIO_USER_MAPPED = 6, BIO_EOPNOTSUPP = 7, BIO_NULL_MAPPED = 8, BIO_QUIET = 10;
constexpr unsigned BIO_POOL_OFFSET = 28;
constexpr u32 BIO_POOL_NONE = 15; /* no separately allocated array */
constexpr u32 BIO_RESET_MASK = (1u << 12) - 1;
inline unsigned bio_pool_idx(const bio *b) { return b->bi_flags >> BIO_POOL_OFFSET; }
inline bool bio_flagged(const bio *b, unsigned bit) { return b->bi_flags & (1u << bit); }

/* Operation bits of bi_rw, shared with the command flags of requests. */
constexpr u32 RQ_WRITE = 1u << 0, RQ_FAILFAST_DEV = 1u << 1, RQ_FAILFAST_TRANSPORT = 1u << 2,
	      RQ_FAILFAST_DRIVER = 1u << 3, RQ_SYNC = 1u << 4, RQ_META = 1u << 5, RQ_PRIO = 1u << 6,
	      RQ_DISCARD = 1u << 7, RQ_SECURE = 1u << 8, RQ_WRITE_SAME = 1u << 9, RQ_NOIDLE = 1u << 10,
	      RQ_FUA = 1u << 11, RQ_FLUSH = 1u << 12, RQ_READAHEAD = 1u << 13;
constexpr u32 RQ_FAILFAST_MASK = RQ_FAILFAST_DEV | RQ_FAILFAST_TRANSPORT | RQ_FAILFAST_DRIVER;
constexpr u32 RQ_COMMON_MASK = (1u << 13) - 1; /* the bits a request takes from its first bio */
/* Composite words of callers. */
constexpr u32 READA = RQ_READAHEAD, WRITE_SYNC = RQ_WRITE | RQ_SYNC | RQ_NOIDLE, WRITE_FLUSH = WRITE_SYNC | RQ_FLUSH;

constexpr unsigned BIO_INLINE_VECS = 4; /* inline segments of a set's bios */
constexpr unsigned BIO_MAX_PAGES = 256;
constexpr unsigned BIO_KMALLOC_MAX_VECS = 1024;
constexpr unsigned BIOVEC_NR_POOLS = 6;

struct bio_set {
	kmem_cache *bio_slab;
	unsigned front_pad;     /* the owner's bytes in front of each bio */
	mempool_t *bio_pool;
	mempool_t *bvec_pool;   /* arrays of BIO_MAX_PAGES segments */
};

/* Two halves of a one-segment bio cut at a sector (bio_split). */
struct bio_pair {
	bio bio1, bio2;
	bio_vec bv1, bv2;
	int cnt;                /* 3 at creation: the halves and the splitter */
	int error;
};

extern bio_set *fs_bio_set;

/* A bio with room for nr_iovecs segments, from bs (NULL: kmalloc'd), or NULL. */
bio *bio_alloc_bioset(gfp_t gfp, unsigned nr_iovecs, bio_set *bs);
inline bio *bio_alloc(gfp_t gfp, unsigned nr_iovecs) { return bio_alloc_bioset(gfp, nr_iovecs, fs_bio_set); }
inline bio *bio_kmalloc(gfp_t gfp, unsigned nr_iovecs) { return bio_alloc_bioset(gfp, nr_iovecs, nullptr); }
inline void bio_get(bio *b);
void bio_put(bio *b);
void bio_init(bio *b);
void bio_reset(bio *b);
bio_set *bioset_create(unsigned pool_size, unsigned front_pad);
void bioset_free(bio_set *bs);
bio_vec *bvec_alloc_bs(gfp_t gfp, int nr, unsigned long *idx, bio_set *bs);
void bvec_free_bs(bio_set *bs, bio_vec *bv, unsigned idx);
unsigned bvec_nr_vecs(unsigned short idx);

/* len when all of it was added, 0 when nothing was. */
int bio_add_page(bio *b, page *pg, unsigned len, unsigned offset);
int bio_add_pc_page(blk_queue *q, bio *b, page *pg, unsigned len, unsigned offset);
int bio_get_nr_vecs(block_device *bdev);
int bio_phys_segments(blk_queue *q, bio *b);
u64 bio_sector_offset(bio *b, unsigned short index, unsigned offset);
void zero_fill_bio(bio *b);
void bio_flush_dcache_pages(bio *b);
/* After a direct read: marks the pages dirty (not compound ones). */
void bio_set_pages_dirty(bio *b);
/* Releases the pages and the bio; clean pages are dirtied first, later, in a worker. */
void bio_check_pages_dirty(bio *b);
void __bio_clone(bio *b, bio *src);
bio *bio_clone_bioset(bio *src, gfp_t gfp, bio_set *bs);
inline bio *bio_clone(bio *src, gfp_t gfp) { return bio_clone_bioset(src, gfp, fs_bio_set); }
bio_pair *bio_split(bio *b, int first_sectors);
void bio_pair_release(bio_pair *bp);

/*
 * Bios over callers' buffers for packet commands, kmalloc'd and filled
 * with bio_add_pc_page; errors come back as ERR_PTR values. A mapped bio
 * pins the user's pages; a copied one holds bounce pages (the caller's,
 * when a map_data gives them) and copies in before a write, back after a
 * read.
 */
struct iovec;
struct map_data {
	page **pages;           /* each the first of 2^page_order pages */
	int page_order;
	int nr_entries;
	unsigned long offset;   /* bytes into the pages */
	int null_mapped;        /* no user data behind the pages */
	int from_user;          /* copy the user's data in even for a read */
};
bio *bio_map_user_iov(blk_queue *q, block_device *bdev, const iovec *iov, int iov_count, int write_to_vm, gfp_t gfp);
bio *bio_map_user(blk_queue *q, block_device *bdev, unsigned long uaddr, unsigned len, int write_to_vm, gfp_t gfp);
void bio_unmap_user(bio *b);
bio *bio_copy_user_iov(blk_queue *q, map_data *md, const iovec *iov, int iov_count, int write_to_vm, gfp_t gfp);
bio *bio_copy_user(blk_queue *q, map_data *md, unsigned long uaddr, unsigned len, int write_to_vm, gfp_t gfp);
/* 0, or -EFAULT when the copy back failed (the pages are freed all the same). */
int bio_uncopy_user(bio *b);
bio *bio_map_kern(blk_queue *q, void *data, unsigned len, gfp_t gfp);
bio *bio_copy_kern(blk_queue *q, void *data, unsigned len, gfp_t gfp, int reading);

/* Completes the bio: a zero error on a bio no longer up to date becomes -EIO. */
void bio_endio(bio *b, int error);

/* Starts the transfer (rw: operation bits ORed into bi_rw); the bio completes later. */
void submit_bio(int rw, bio *b);
void generic_make_request(bio *b);

inline void bio_get(bio *b) { __atomic_add_fetch(&b->bi_cnt, 1, __ATOMIC_RELAXED); }
inline unsigned bio_sectors(const bio *b) { return b->bi_size >> 9; }
inline bool bio_has_data(const bio *b) { return b && b->bi_vcnt; }
inline bio_vec *bio_iovec_idx(bio *b, unsigned idx) { return &b->bi_io_vec[idx]; }
inline bio_vec *bio_iovec(bio *b) { return bio_iovec_idx(b, b->bi_idx); }
inline unsigned bio_cur_bytes(bio *b) { return b->bi_vcnt ? bio_iovec(b)->bv_len : b->bi_size; }

/* A chain of bios linked through bi_next. */
struct bio_list {
	bio *head, *tail;
};
inline bool bio_list_empty(const bio_list *bl) { return !bl->head; }
inline void bio_list_add(bio_list *bl, bio *b)
{
	b->bi_next = nullptr;
	if (bl->tail)
		bl->tail->bi_next = b;
	else
		bl->head = b;
	bl->tail = b;
}
inline bio *bio_list_pop(bio_list *bl)
{
	bio *b = bl->head;
	if (b) {
		bl->head = b->bi_next;
		if (!bl->head)
			bl->tail = nullptr;
		b->bi_next = nullptr;
	}
	return b;
}
