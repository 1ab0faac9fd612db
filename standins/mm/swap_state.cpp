/*
 * The swap cache, until swap exists: its mappings are there, empty, and no
 * page is ever in it, so the memory report has no swap lines, a page
 * mapped once may always be written in place, a swap entry met by a fault
 * is reported as corrupt, and no swap entry is ever written into a page
 * table, so copying and removing entries have nothing to count; a page
 * leaving a page table is only released. There are no swap slots: no
 * anonymous page can be given one, so reclaim keeps them all.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/swap.h>
#include <qarno/sysinfo.h>

#define SWAP_SPACE { .backing_dev_info = &swap_backing_dev_info }
#define SWAP_SPACES_4 SWAP_SPACE, SWAP_SPACE, SWAP_SPACE, SWAP_SPACE
#define SWAP_SPACES_16 SWAP_SPACES_4, SWAP_SPACES_4, SWAP_SPACES_4, SWAP_SPACES_4
constinit address_space swapper_spaces[NR_SWAP_SPACES] = { SWAP_SPACES_16, SWAP_SPACES_16 };

void show_swap_cache_info() {}

constinit long nr_swap_pages;
constinit long total_swap_pages;
int add_to_swap(page *) { return 0; }
void __delete_from_swap_cache(page *) {}
void swapcache_free(unsigned long) {}
int try_to_free_swap(page *) { return 0; }

int swap_duplicate(unsigned long) { return 0; }
int add_swap_count_continuation(unsigned long, gfp_t) { return 0; }
int free_swap_and_cache(unsigned long) { return 1; }
void free_page_and_swap_cache(page *pg) { put_page(pg); }

/* Without swap a page has no other copy: it may be reused when it is mapped once. */
int reuse_swap_page(page *pg) { return pg->_mapcount == 0; }

/* Nothing is ever swapped out, so a swap entry in a page table is a corrupt one. */
int do_swap_page(mm_struct *, vm_area_struct *vma, unsigned long addr, pte_t *, pgd_t *, unsigned, pte_t orig_pte)
{
	print_bad_pte(vma, addr, orig_pte, nullptr);
	return VM_FAULT_SIGBUS;
}

/* No swap areas: no swap. */
void si_swapinfo(sysinfo *val) { val->totalswap = val->freeswap = 0; }

/* No slot is ever given, so nothing reaches the swap cache. */
unsigned long get_swap_page() { return 0; }
void swap_free(unsigned long) {}
void swap_shmem_alloc(unsigned long) {}
int add_to_swap_cache(page *, unsigned long, gfp_t) { return -ENOMEM; }
void delete_from_swap_cache(page *) {}
page *lookup_swap_cache(unsigned long) { return nullptr; }
page *shmem_swapin(unsigned long, gfp_t) { return nullptr; }
int swap_writepage(page *pg, writeback_control *)
{
	unlock_page(pg);
	return 0;
}
