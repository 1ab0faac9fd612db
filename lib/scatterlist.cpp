/* Scatter lists: entries, tables of entries, and the page and mapping walks with the copies built on them. */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/scatterlist.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/page.h>

namespace {

constexpr const char *SG_FILE = WARN_SITE("lib/scatterlist");
constinit bool warned_alloc_size __warn_once_flag;

// The count alone picks the allocator and sg_kfree repeats the test, so both must be given the
// same count.
scatterlist *sg_kmalloc(unsigned int nents, gfp_t gfp)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		return reinterpret_cast<scatterlist *>(__get_free_page(gfp));
	return static_cast<scatterlist *>(kmalloc(nents * sizeof(scatterlist), gfp));
}

void sg_kfree(scatterlist *sg, unsigned int nents)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		free_page(reinterpret_cast<unsigned long>(sg));
	else
		kfree(sg);
}

// Pages touched, counted from the start of the entry's first page: offset 3840 and length 1000
// touch 2 pages of 4096 bytes.
unsigned int sg_page_count(const scatterlist *sg) { return (sg->offset + sg->length + PAGE_SIZE - 1) >> PAGE_SHIFT; }

} // namespace

void sg_init_table(scatterlist *sgl, unsigned int nents)
{
	if (!nents)
		return;
	memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}

void sg_init_one(scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_init_table(sg, 1);
	sg_set_page(sg, virt_to_page(buf), buflen, reinterpret_cast<unsigned long>(buf) & ~PAGE_MASK);
}

scatterlist *sg_next(scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	// A link slot holds no data: the walk jumps to the array it points to, so sg_nents does not
	// count it.
	if (sg_is_chain(sg))
		sg = sg_chain_ptr(sg);
	return sg;
}

int sg_nents(scatterlist *sg)
{
	int nents = 0;
	for (; sg; sg = sg_next(sg))
		nents++;
	return nents;
}

scatterlist *sg_last(scatterlist *sgl, unsigned int nents) { return &sgl[nents - 1]; }

int __sg_alloc_table(sg_table *table, unsigned int nents, unsigned int max_ents, gfp_t gfp, sg_alloc_fn *alloc_fn)
{
	/* Zeroed before any refusal: sg_alloc_table frees the table on failure. */
	memset(table, 0, sizeof(*table));
	if (nents > max_ents) {
		warn_once_at(warned_alloc_size, SG_FILE, __LINE__);
		return -EINVAL;
	}
	/* An empty table has no end entry to mark. */
	if (!nents)
		return -EINVAL;
	scatterlist *sg = alloc_fn(nents, gfp);
	if (!sg)
		return -ENOMEM;
	sg_init_table(sg, nents);
	table->sgl = sg;
	// Freeing counts down orig_nents and ignores nents.
	table->nents = table->orig_nents = nents;
	return 0;
}

int sg_alloc_table(sg_table *table, unsigned int nents, gfp_t gfp)
{
	int ret = __sg_alloc_table(table, nents, SG_MAX_SINGLE_ALLOC, gfp, sg_kmalloc);
	// sgl is set only on success, so after a failure this call finds it null and returns at once.
	if (ret)
		__sg_free_table(table, SG_MAX_SINGLE_ALLOC, sg_kfree);
	return ret;
}

void __sg_free_table(sg_table *table, unsigned int max_ents, sg_free_fn *free_fn)
{
	if (!table->sgl)
		return;
	scatterlist *sgl = table->sgl;
	while (table->orig_nents) {
		unsigned int alloc_size = table->orig_nents, sg_size;
		scatterlist *next = nullptr;
		// A full array gives its last slot to the link. With max_ents 4 and 10 entries, the arrays
		// hold 3, 3 and 4 entries. The link is read before free_fn releases the array holding it.
		if (alloc_size > max_ents) {
			next = sg_chain_ptr(&sgl[max_ents - 1]);
			alloc_size = max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		table->orig_nents -= sg_size;
		free_fn(sgl, alloc_size);
		sgl = next;
	}
	table->sgl = nullptr;
}

void sg_free_table(sg_table *table) { __sg_free_table(table, SG_MAX_SINGLE_ALLOC, sg_kfree); }

// Builds one entry per run of consecutive page frames. With 4096-byte pages, frames 7, 8 and 12,
// offset 100 and size 9000 give 8092 bytes at offset 100, then 908 at offset 0. No pages means 0
// chunks, which sg_alloc_table refuses with -EINVAL.
int sg_alloc_table_from_pages(sg_table *sgt, page **pages, unsigned int n_pages, unsigned long offset,
			      unsigned long size, gfp_t gfp)
{
	unsigned int chunks = n_pages ? 1 : 0;
	for (unsigned int i = 1; i < n_pages; i++)
		if (page_to_pfn(pages[i]) != page_to_pfn(pages[i - 1]) + 1)
			chunks++;

	int ret = sg_alloc_table(sgt, chunks, gfp);
	if (ret)
		return ret;

	unsigned int cur = 0;
	for (scatterlist *s = sgt->sgl; s; s = sg_next(s)) {
		unsigned int j = cur + 1;
		// The same adjacency test as in the count above, so the entries and the runs end together.
		while (j < n_pages && page_to_pfn(pages[j]) == page_to_pfn(pages[j - 1]) + 1)
			j++;
		unsigned long chunk = min(size, (unsigned long)(j - cur) * PAGE_SIZE - offset);
		sg_set_page(s, pages[cur], chunk, offset);
		size -= chunk;
		offset = 0;
		cur = j;
	}
	return 0;
}

void __sg_page_iter_start(sg_page_iter *piter, scatterlist *sglist, unsigned int nents, unsigned long pgoffset)
{
	// No advance before the first step, so it yields page pgoffset itself.
	piter->__pg_advance = 0;
	piter->__nents = nents;
	piter->page = nullptr;
	piter->sg = sglist;
	piter->sg_pgoffset = pgoffset;
}

bool __sg_page_iter_next(sg_page_iter *piter)
{
	if (!piter->__nents || !piter->sg)
		return false;
	piter->sg_pgoffset += piter->__pg_advance;
	piter->__pg_advance = 1;
	// Carries the offset over whole entries: page 3 of a list whose first entry has 2 pages is
	// page 1 of the second. An entry with no pages is passed over.
	while (piter->sg_pgoffset >= sg_page_count(piter->sg)) {
		piter->sg_pgoffset -= sg_page_count(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->__nents || !piter->sg)
			return false;
	}
	piter->page = sg_page(piter->sg) + piter->sg_pgoffset;
	return true;
}

void sg_miter_start(sg_mapping_iter *miter, scatterlist *sgl, unsigned int nents, unsigned int flags)
{
	memset(miter, 0, sizeof(*miter));
	__sg_page_iter_start(&miter->piter, sgl, nents, 0);
	if (!(flags & (SG_MITER_TO_SG | SG_MITER_FROM_SG)))
		warn_slowpath_null(SG_FILE, __LINE__);
	miter->__flags = flags;
}

bool sg_miter_next(sg_mapping_iter *miter)
{
	// Stopping first books what the caller consumed. If it lowered consumed to 100 of 4096,
	// __remaining is 3996 and the same page is mapped again from offset 100.
	sg_miter_stop(miter);
	if (!miter->__remaining) {
		if (!__sg_page_iter_next(&miter->piter))
			return false;
		sg_page_iter *p = &miter->piter;
		// Only an entry's first page starts at its offset. For offset 3840 and length 1000 the two
		// pages give 256 and then 744 bytes.
		miter->__offset = p->sg_pgoffset ? 0 : p->sg->offset;
		miter->__remaining = p->sg->offset + p->sg->length - (p->sg_pgoffset << PAGE_SHIFT) - miter->__offset;
		miter->__remaining = min(miter->__remaining, (unsigned int)PAGE_SIZE - miter->__offset);
	}
	miter->page = miter->piter.page;
	miter->consumed = miter->length = miter->__remaining;
	// Page faults stay off until sg_miter_stop, so the caller must not sleep while the page is
	// mapped.
	if (miter->__flags & SG_MITER_ATOMIC)
		pagefault_disable();
	miter->addr = static_cast<char *>(page_address(miter->page)) + miter->__offset;
	return true;
}

void sg_miter_stop(sg_mapping_iter *miter)
{
	/* Taking more than was mapped would walk past the page: the count is held to what was mapped. */
	if (miter->consumed > miter->length) {
		warn_slowpath_null(SG_FILE, __LINE__);
		miter->consumed = miter->length;
	}
	// A null addr means nothing is mapped, so a repeated stop neither moves the offset nor
	// unbalances the page fault count.
	if (miter->addr) {
		miter->__offset += miter->consumed;
		miter->__remaining -= miter->consumed;
		if (miter->__flags & SG_MITER_ATOMIC)
			pagefault_enable();
		miter->page = nullptr;
		miter->addr = nullptr;
	}
	miter->length = 0;
	miter->consumed = 0;
}

namespace {

size_t sg_copy_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, bool to_buffer)
{
	sg_mapping_iter miter;
	sg_miter_start(&miter, sgl, nents, SG_MITER_ATOMIC | (to_buffer ? SG_MITER_FROM_SG : SG_MITER_TO_SG));
	size_t offset = 0;
	unsigned long flags = local_irq_save();
	while (offset < buflen && sg_miter_next(&miter)) {
		size_t len = min(miter.length, buflen - offset);
		char *b = static_cast<char *>(buf) + offset;
		if (to_buffer)
			memcpy(b, miter.addr, len);
		else
			memcpy(miter.addr, b, len);
		offset += len;
	}
	// Needed when buflen ends the loop with a page still mapped; after the list runs out it does
	// nothing.
	sg_miter_stop(&miter);
	local_irq_restore(flags);
	return offset;
}

} // namespace

size_t sg_copy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, const_cast<void *>(buf), buflen, false);
}

size_t sg_copy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, true);
}
