/*
 * Reverse mapping, until it exists: page-cache pages are not mapped into
 * processes through it, so no user mapping of a page is ever dirty, and
 * start-up makes no anonymous-mapping cache.
 */
#include <qarno/rmap.h>

int page_mkclean(page *) { return 0; }

void anon_vma_init() {}
