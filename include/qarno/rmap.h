/* Reverse mapping: from a page to the page-table entries that map it. */
#pragma once

struct page;
struct vm_area_struct;

/* Write-protects and cleans every user mapping of a locked page: 1 if one of them was dirty. */
int page_mkclean(page *pg);
/* Start-up: the anonymous-mapping cache. */
void anon_vma_init();

/* Gives vma its anon_vma before its first anonymous page: 0 or -ENOMEM. */
int anon_vma_prepare(vm_area_struct *vma);
/* Map accounting of a page entered at addr in vma: a fresh anonymous page, a file page. */
void page_add_new_anon_rmap(page *pg, vm_area_struct *vma, unsigned long addr);
void page_add_file_rmap(page *pg);
/* One mapping of the page fewer. */
void page_remove_rmap(page *pg);
/* An anonymous page that only vma maps moves to vma's own anon_vma. */
void page_move_anon_rmap(page *pg, vm_area_struct *vma, unsigned long addr);
