/* The scatter-list cursor: positions, mapped chunks and copies between lists and linear buffers. */
#include <qarno/kernel.h>
#include <qarno/mm_types.h>
#include <qarno/page-flags.h>
#include <qarno/sched/core.h>
#include <qarno/scatterwalk.h>
#include <asm/cacheflush.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "internal.h"
#include <asm/page.h>

// Moves a cursor through a scatter list and copies data between the list and linear buffers. The
// cursor is an entry and an offset that counts from the start of the entry's first page, so it
// includes sg->offset. Work goes in chunks that stay within one page and one entry: take the
// length, map, copy, unmap, advance the offset, then let scatterwalk_done step to the next page or
// entry.
void scatterwalk_start(scatter_walk *walk, scatterlist *sg)
{
	walk->sg = sg;
	walk->offset = sg->offset;
}

unsigned scatterwalk_pagelen(scatter_walk *walk)
{
	// The smaller of what is left in the entry and in the page. An entry at offset 4000 with
	// length 300 gives 96 bytes, then 204 from offset 4096.
	unsigned len = walk->sg->offset + walk->sg->length - walk->offset;
	unsigned rest = 4096 - (walk->offset & 4095);
	return len < rest ? len : rest;
}

/* Kernel pages are mapped for good here: mapping is address arithmetic, and an atomic section. */
void *scatterwalk_map(scatter_walk *walk)
{
	preempt_count_add(1);
	return static_cast<u8 *>(page_address(sg_page(walk->sg))) + walk->offset;
}

page *scatterwalk_page(scatter_walk *walk) { return sg_page(walk->sg) + (walk->offset >> PAGE_SHIFT); }

/* At a page's end, or the walk's: what was written is flushed from the data cache, and the walk moves on. */
void scatterwalk_done(scatter_walk *walk, int out, int more)
{
	if ((scatterwalk_pagelen(walk) & (PAGE_SIZE - 1)) && more)
		return;
	if (out) {
		// The offset already stands behind the written bytes, so the page is found from the byte
		// before it: offset 4096 still means page 0.
		page *pg = sg_page(walk->sg) + ((walk->offset ? walk->offset - 1 : 0) >> PAGE_SHIFT);
		if (!PageSlab(pg))
			flush_dcache_page(pg);
	}
	if (more) {
		// Rounds up to a page start; if that lies at or past the entry's end, the next entry
		// begins. With 200 bytes at offset 100, a walk at 300 goes to 4096, beyond 300.
		walk->offset = (walk->offset + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
		if (walk->offset >= walk->sg->offset + walk->sg->length)
			scatterwalk_start(walk, sg_next(walk->sg));
	}
}

void scatterwalk_skip(scatter_walk *walk, size_t nbytes)
{
	for (;;) {
		unsigned len = scatterwalk_pagelen(walk);
		if (len > nbytes)
			len = unsigned(nbytes);
		walk->offset += len;
		nbytes -= len;
		// Returns without scatterwalk_done, so the walk may rest at an entry's end. A later copy
		// then gets a first chunk of 0 bytes and moves on from there.
		if (!nbytes)
			return;
		scatterwalk_done(walk, 0, 1);
	}
}

void scatterwalk_copychunks(void *buf, scatter_walk *walk, size_t nbytes, int out)
{
	u8 *p = static_cast<u8 *>(buf);
	for (;;) {
		unsigned len = scatterwalk_pagelen(walk);
		if (len > nbytes)
			len = unsigned(nbytes);
		u8 *v = static_cast<u8 *>(scatterwalk_map(walk));
		if (out)
			memcpy(v, p, len);
		else
			memcpy(p, v, len);
		scatterwalk_unmap(v);
		walk->offset += len;
		p += len;
		nbytes -= len;
		if (!nbytes)
			return;
		scatterwalk_done(walk, out, 1);
	}
}

void scatterwalk_map_and_copy(void *buf, scatterlist *sg, unsigned start, unsigned nbytes, int out)
{
	if (!nbytes)
		return;
	// Skips whole entries; a start equal to the length belongs to the next one. With lengths 100
	// and 200, start 150 becomes offset 50 in the second. The list must hold start + nbytes bytes.
	while (start >= sg->length) {
		start -= sg->length;
		sg = sg_next(sg);
	}
	scatter_walk walk;
	walk.sg = sg;
	walk.offset = sg->offset + start;
	scatterwalk_copychunks(buf, &walk, nbytes, out);
	// With more at 0 the last page written is still flushed, but the walk does not step past the
	// data.
	scatterwalk_done(&walk, out, 0);
}

void scatterwalk_set_buf(scatterlist *sg, const void *buf, unsigned len)
{
	sg_set_page(sg, virt_to_page(buf), len, reinterpret_cast<unsigned long>(buf) & 4095);
}

void scatterwalk_chain_buf(scatterlist head[2], const void *buf, unsigned len, scatterlist *list)
{
	// The second slot is there for the link to list. Without a list, the first slot is marked as
	// the end.
	sg_init_table(head, 2);
	scatterwalk_set_buf(head, buf, len);
	if (list)
		sg_chain(head, 2, list);
	else
		sg_mark_end(head);
}

// Places a copy of the IV behind room for two aligned blocks in one allocation. The result points
// inside that allocation, so *buffer is what has to be freed later; both are null when memory runs
// out.
u8 *crypto_walk_copy_iv(u8 **buffer, const u8 *iv, unsigned blocksize, unsigned ivsize, unsigned alignmask)
{
	unsigned aligned_bs = crypto_walk_align(blocksize, alignmask);
	unsigned size = aligned_bs * 2 + ivsize + max(aligned_bs, ivsize) - (alignmask + 1) +
			(alignmask & ~(CRYPTO_MINALIGN - 1));
	*buffer = static_cast<u8 *>(kmalloc(size, GFP_ATOMIC));
	if (!*buffer)
		return nullptr;
	u8 *p = crypto_walk_align_ptr(*buffer, alignmask);
	p = crypto_walk_spot(p, blocksize) + aligned_bs;
	p = crypto_walk_spot(p, blocksize) + aligned_bs;
	p = crypto_walk_spot(p, ivsize);
	memcpy(p, iv, ivsize);
	return p;
}

unsigned crypto_walk_end_step(scatter_walk *in, scatter_walk *out, unsigned total, unsigned n, int err, u32 flags)
{
	// The offsets must already be past the n bytes done. An error makes the remainder 0, which
	// ends the walk but still flushes the output page.
	unsigned remaining = err < 0 ? 0 : total - n;
	scatterwalk_done(in, 0, remaining);
	scatterwalk_done(out, 1, remaining);
	if (remaining && (flags & CRYPTO_TFM_REQ_MAY_SLEEP))
		_cond_resched();
	return remaining;
}
