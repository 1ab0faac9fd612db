/*
 * The swap cache, until swap exists: its mappings are there, empty, and no
 * page is ever in it.
 */
#include <qarno/swap.h>

constinit address_space swapper_spaces[NR_SWAP_SPACES];
