/*
 * The page allocator, until it exists: pages come from the kmalloc arena,
 * page aligned, and go back to a free list of single pages (blocks of
 * higher order are never given back).
 */
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include <asm/page.h>

constinit unsigned long totalram_pages, num_physpages;

namespace {

struct free_page {
	free_page *next;
};
constinit free_page *free_single_pages;

page *page_of(unsigned long kaddr)
{
	unsigned long pfn = virt_to_pfn((void *)kaddr);
	return mem_map && pfn < max_mapnr ? pfn_to_page(pfn) : nullptr;
}

} // namespace

unsigned long __get_free_pages(gfp_t gfp, unsigned order)
{
	size_t size = PAGE_SIZE << order;
	unsigned long addr;
	if (order == 0 && free_single_pages) {
		addr = (unsigned long)free_single_pages;
		free_single_pages = free_single_pages->next;
	} else {
		/* A block of twice the size holds an aligned one; the arena's classes stop at 64 KB. */
		void *raw = __kmalloc(2 * size - 8, 0);
		if (!raw)
			return 0;
		addr = ((unsigned long)raw + size - 1) & ~(size - 1);
	}
	if (gfp & __GFP_ZERO)
		memset((void *)addr, 0, size);
	return addr;
}

void free_pages(unsigned long addr, unsigned order)
{
	if (!addr)
		return;
	for (unsigned long i = 0; i < (1ul << order); i++) {
		free_page *f = reinterpret_cast<free_page *>(addr + i * PAGE_SIZE);
		f->next = free_single_pages;
		free_single_pages = f;
	}
}

page *alloc_pages(gfp_t gfp, unsigned order)
{
	unsigned long addr = __get_free_pages(gfp, order);
	page *p = addr ? page_of(addr) : nullptr;
	if (addr && !p)
		free_pages(addr, order);
	if (p)
		p->_count = 1;
	return p;
}

void __free_pages(page *p, unsigned order)
{
	if (--p->_count == 0)
		free_pages((unsigned long)page_address(p), order);
}

void split_page(page *p, unsigned order)
{
	for (unsigned long i = 1; i < (1ul << order); i++)
		p[i]._count = 1;
}

/* The free single pages the allocator holds. */
unsigned long nr_free_pages()
{
	unsigned long n = 0;
	for (free_page *f = free_single_pages; f; f = f->next)
		n++;
	return n;
}
