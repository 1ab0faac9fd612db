/*
 * The swap cache, until swap exists: its mappings are there, empty, and no
 * page is ever in it, so the memory report has no swap lines. No swap
 * entry is ever written into a page table, so the entry operations have
 * nothing to count, and a page leaving a page table is only released.
 */
#include <qarno/mm.h>
#include <qarno/swap.h>

constinit address_space swapper_spaces[NR_SWAP_SPACES];

void show_swap_cache_info() {}

int swap_duplicate(unsigned long) { return 0; }
int add_swap_count_continuation(unsigned long, gfp_t) { return 0; }
int free_swap_and_cache(unsigned long) { return 1; }
void free_page_and_swap_cache(page *pg) { put_page(pg); }
