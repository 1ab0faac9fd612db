/*
 * The page allocator, until it exists: pages come from the kmalloc arena,
 * page aligned, with a clean record, and go back to a free list of single
 * pages (blocks of higher order are never given back). One processor and
 * no zone lists to build; the two zones are set up with empty LRU lists,
 * their names and a fixed page wait table each, nothing more.
 */
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/string.h>
#include <qarno/swap.h>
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
	if (p) {
		p->flags &= 1ul << 31;
		p->mapping = nullptr;
		p->_mapcount = -1;
		p->_count = 1;
		p->private_ = 0;
	}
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

/* The reference count has reached 0 already. */
void free_hot_cold_page(page *p, int) { free_pages((unsigned long)page_address(p), 0); }

void free_hot_cold_page_list(list_head *list, int cold)
{
	page *p, *next;
	list_for_each_entry_safe(p, next, list, lru) {
		list_del(&p->lru);
		free_hot_cold_page(p, cold);
	}
}

constinit pglist_data contig_page_data;

namespace {
constexpr unsigned WAIT_TABLE_BITS = 6;
constinit wait_queue_head wait_tables[MAX_NR_ZONES][1u << WAIT_TABLE_BITS];
constexpr const char *zone_names[MAX_NR_ZONES] = { "Normal", "Movable" };
} // namespace

void build_all_zonelists(pglist_data *, zone *) {}
void page_alloc_init() {}

void free_area_init_nodes(unsigned long *)
{
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		zone *zn = &contig_page_data.node_zones[z];
		for (list_head &l : zn->lruvec.lists)
			INIT_LIST_HEAD(&l);
		for (wait_queue_head &q : wait_tables[z])
			init_waitqueue_head(&q);
		zn->wait_table = wait_tables[z];
		zn->wait_table_bits = WAIT_TABLE_BITS;
		zn->wait_table_hash_nr_entries = 1u << WAIT_TABLE_BITS;
		zn->zone_pgdat = &contig_page_data;
		zn->name = zone_names[z];
	}
}
