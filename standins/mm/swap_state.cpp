/*
 * The swap cache, until swap exists: its mappings are there, empty, and no
 * page is ever in it, so the memory report has no swap lines.
 */
#include <qarno/mm.h>
#include <qarno/swap.h>

#define SWAP_SPACE { .backing_dev_info = &swap_backing_dev_info }
#define SWAP_SPACES_4 SWAP_SPACE, SWAP_SPACE, SWAP_SPACE, SWAP_SPACE
#define SWAP_SPACES_16 SWAP_SPACES_4, SWAP_SPACES_4, SWAP_SPACES_4, SWAP_SPACES_4
constinit address_space swapper_spaces[NR_SWAP_SPACES] = { SWAP_SPACES_16, SWAP_SPACES_16 };

void show_swap_cache_info() {}
