/*
 * The page allocator, until it exists: blocks come from a fixed 4 MB arena
 * in the image, upwards, each aligned to its size; freed pages and the
 * gaps that alignment leaves go to a list of single pages (blocks of
 * higher order are never put back together). Setting up paging gives the
 * frames up to the arena's end their page records. One processor and no
 * nodes: there are no zone lists to build; the two zones get
 * empty LRU lists, their names and a fixed page wait table each.
 */
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <asm/page.h>

constinit unsigned long totalram_pages, num_physpages, nr_kernel_pages, nr_all_pages;

namespace {

constexpr size_t ARENA_SIZE = 4u << 20;
constexpr unsigned MAX_ORDER = 11;

alignas(PAGE_SIZE) constinit u8 arena[ARENA_SIZE];
constinit size_t arena_used;

struct free_page {
	free_page *next;
};
constinit free_page *free_single_pages;

void free_single(unsigned long addr)
{
	free_page *f = reinterpret_cast<free_page *>(addr);
	f->next = free_single_pages;
	free_single_pages = f;
}

page *page_of(unsigned long kaddr)
{
	unsigned long pfn = virt_to_pfn((void *)kaddr);
	return mem_map && pfn < max_mapnr ? pfn_to_page(pfn) : nullptr;
}

/* The smallest order whose block holds size bytes. */
unsigned order_of(size_t size)
{
	unsigned order = 0;
	while (order < MAX_ORDER && (PAGE_SIZE << order) < size)
		order++;
	return order;
}

} // namespace

unsigned long __get_free_pages(gfp_t gfp, unsigned order)
{
	if (order >= MAX_ORDER)
		return 0;
	size_t size = PAGE_SIZE << order;
	unsigned long addr;
	if (order == 0 && free_single_pages) {
		addr = (unsigned long)free_single_pages;
		free_single_pages = free_single_pages->next;
	} else {
		unsigned long base = (unsigned long)arena, next = base + arena_used;
		addr = (next + size - 1) & ~(size - 1);
		if (addr - base > ARENA_SIZE || size > ARENA_SIZE - (addr - base))
			return 0;
		for (; next < addr; next += PAGE_SIZE)
			free_single(next);
		arena_used = addr + size - base;
	}
	if (gfp & __GFP_ZERO)
		memset((void *)addr, 0, size);
	return addr;
}

void free_pages(unsigned long addr, unsigned order)
{
	if (!addr)
		return;
	for (unsigned long i = 0; i < (1ul << order); i++)
		free_single(addr + i * PAGE_SIZE);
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

void *alloc_pages_exact(size_t size, gfp_t gfp)
{
	if (!size || size > PAGE_SIZE << (MAX_ORDER - 1))
		return nullptr;
	unsigned order = order_of(size);
	unsigned long addr = __get_free_pages(gfp, order);
	if (!addr)
		return nullptr;
	unsigned long used = addr + ((size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1));
	for (unsigned long end = addr + (PAGE_SIZE << order); used < end; used += PAGE_SIZE)
		free_single(used);
	return (void *)addr;
}

bool gfp_pfmemalloc_allowed(gfp_t gfp) { return (gfp & __GFP_MEMALLOC) && !(gfp & __GFP_NOMEMALLOC); }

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

/* Page records for the frames up to the arena's end; every frame counts as low memory. */
void free_area_init_nodes(unsigned long *)
{
	unsigned long nr = PFN_UP(__pa(arena + ARENA_SIZE));
	mem_map = static_cast<page *>(__alloc_bootmem(nr * sizeof(page), SMP_CACHE_BYTES, 0));
	for (unsigned long pfn = 0; pfn < nr; pfn++)
		mem_map[pfn]._mapcount = -1;
	max_mapnr = nr;
	nr_kernel_pages = nr_all_pages = max_low_pfn > min_low_pfn ? max_low_pfn - min_low_pfn : max_low_pfn;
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
