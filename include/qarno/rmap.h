/* Reverse mapping: from a page to the page-table entries that map it. */
#pragma once

struct page;

/* Write-protects and cleans every user mapping of a locked page: 1 if one of them was dirty. */
int page_mkclean(page *pg);
/* Start-up: the anonymous-mapping cache. */
void anon_vma_init();
