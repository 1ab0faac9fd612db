/*
 * The swap cache, until swap exists: its mappings are there, empty, and no
 * page is ever in it, so the memory report has no swap lines.
 */
#include <qarno/mm.h>
#include <qarno/swap.h>

constinit address_space swapper_spaces[NR_SWAP_SPACES];

void show_swap_cache_info() {}
