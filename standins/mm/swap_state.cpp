/* The swap cache, until it exists: there is no swap, so the memory report has no swap lines. */
#include <qarno/mm.h>

void show_swap_cache_info() {}
