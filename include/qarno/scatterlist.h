/*
 * Scatter lists: a buffer made of (page, offset, length) pieces of
 * physical pages, for one device transfer or a page-by-page CPU walk. A
 * list is an array of entries ended by the one marked last; an array's
 * last slot may instead chain to another array. Lists belong to their
 * user; nothing here locks.
 */
#pragma once

#include <qarno/bug.h>
#include <qarno/gfp.h>
#include <qarno/mm_types.h>
#include <qarno/types.h>

/* page_link: the page record's address, bit 0: chain entry, bit 1: last entry. */
struct scatterlist {
	unsigned long page_link;
	unsigned int offset;
	unsigned int length;
	u32 dma_address; /* filled by the DMA-mapping code */
};
static_assert(sizeof(scatterlist) == 16);

constexpr unsigned long SG_CHAIN = 0x01, SG_END = 0x02;
/* One chunk: the entries that fill a page; chunks are not chained on this build. */
constexpr unsigned SG_MAX_SINGLE_ALLOC = 4096 / sizeof(scatterlist);

inline bool sg_is_chain(const scatterlist *sg) { return sg->page_link & SG_CHAIN; }
inline bool sg_is_last(const scatterlist *sg) { return sg->page_link & SG_END; }
inline scatterlist *sg_chain_ptr(const scatterlist *sg)
{
	return reinterpret_cast<scatterlist *>(sg->page_link & ~(SG_CHAIN | SG_END));
}
inline page *sg_page(const scatterlist *sg) { return reinterpret_cast<page *>(sg->page_link & ~(SG_CHAIN | SG_END)); }

/* Keeps the entry's flags; a page address with a low bit set is a fatal fault. */
inline void sg_assign_page(scatterlist *sg, page *pg)
{
	unsigned long link = reinterpret_cast<unsigned long>(pg);
	BUG_ON(link & (SG_CHAIN | SG_END));
	sg->page_link = (sg->page_link & (SG_CHAIN | SG_END)) | link;
}

inline void sg_set_page(scatterlist *sg, page *pg, unsigned int len, unsigned int offset)
{
	sg_assign_page(sg, pg);
	sg->offset = offset;
	sg->length = len;
}

inline void sg_mark_end(scatterlist *sg)
{
	sg->page_link |= SG_END;
	sg->page_link &= ~SG_CHAIN;
}

inline void sg_unmark_end(scatterlist *sg) { sg->page_link &= ~SG_END; }

/* The last slot of prv (prv_nents slots) continues the list at sgl. */
inline void sg_chain(scatterlist *prv, unsigned int prv_nents, scatterlist *sgl)
{
	prv[prv_nents - 1].offset = 0;
	prv[prv_nents - 1].length = 0;
	prv[prv_nents - 1].page_link = (reinterpret_cast<unsigned long>(sgl) | SG_CHAIN) & ~SG_END;
}

void sg_init_table(scatterlist *sgl, unsigned int nents);
void sg_init_one(scatterlist *sg, const void *buf, unsigned int buflen);
scatterlist *sg_next(scatterlist *sg);
int sg_nents(scatterlist *sg);
scatterlist *sg_last(scatterlist *sgl, unsigned int nents);

struct sg_table {
	scatterlist *sgl;
	unsigned int nents;      /* in use */
	unsigned int orig_nents; /* allocated */
};

using sg_alloc_fn = scatterlist *(unsigned int nents, gfp_t gfp);
using sg_free_fn = void(scatterlist *sgl, unsigned int nents);

/* 0, -EINVAL (more than max_ents, warned once) or -ENOMEM. */
int __sg_alloc_table(sg_table *table, unsigned int nents, unsigned int max_ents, gfp_t gfp, sg_alloc_fn *alloc_fn);
int sg_alloc_table(sg_table *table, unsigned int nents, gfp_t gfp);
void __sg_free_table(sg_table *table, unsigned int max_ents, sg_free_fn *free_fn);
void sg_free_table(sg_table *table);
/* One entry per run of consecutive frames in pages; 0 or the allocation's error. */
int sg_alloc_table_from_pages(sg_table *sgt, page **pages, unsigned int n_pages, unsigned long offset,
			      unsigned long size, gfp_t gfp);

struct sg_page_iter {
	::page *page;               /* the current page */
	scatterlist *sg;            /* the entry holding it */
	unsigned int sg_pgoffset;   /* page number within that entry's piece */
	unsigned int __nents;       /* entries still to visit */
	int __pg_advance;           /* pages to advance at the next step */
};

void __sg_page_iter_start(sg_page_iter *piter, scatterlist *sglist, unsigned int nents, unsigned long pgoffset);
/* 1 with page, sg and sg_pgoffset set, or 0 at the end. */
bool __sg_page_iter_next(sg_page_iter *piter);

constexpr unsigned SG_MITER_ATOMIC = 1;  /* no sleeping between next and stop */
constexpr unsigned SG_MITER_TO_SG = 2;   /* data is written to the list */
constexpr unsigned SG_MITER_FROM_SG = 4; /* data is read from the list */

struct sg_mapping_iter {
	::page *page;
	void *addr;            /* null when nothing is mapped */
	size_t length;         /* bytes mapped */
	size_t consumed;       /* bytes processed; lowered by the user when fewer */
	sg_page_iter piter;
	unsigned int __offset;    /* offset in the current page */
	unsigned int __remaining; /* bytes left on the current page */
	unsigned int __flags;
};

void sg_miter_start(sg_mapping_iter *miter, scatterlist *sgl, unsigned int nents, unsigned int flags);
/* 1 with page, addr, length and consumed set, or 0 at the end. */
bool sg_miter_next(sg_mapping_iter *miter);
/* Must be called before the walker is dropped. */
void sg_miter_stop(sg_mapping_iter *miter);

/* Bytes copied: up to buflen, fewer when the list is shorter. */
size_t sg_copy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen);
size_t sg_copy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen);
