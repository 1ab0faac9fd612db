/*
 * The reverse-mapping walks, until they exist: page-cache pages are not
 * found in their mappings through them, so no user mapping of a page is
 * ever dirty.
 */
#include <qarno/rmap.h>

int page_mkclean(page *) { return 0; }
