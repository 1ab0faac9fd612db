/*
 * Reverse mapping, until it exists: page-cache pages are not mapped into
 * processes through it, so no user mapping of a page is ever dirty.
 */
#include <qarno/rmap.h>

int page_mkclean(page *) { return 0; }
