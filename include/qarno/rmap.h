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
struct vm_area_struct;
struct address_space;
struct rb_root;
/* A file mapping into and out of its file's tree of linear mappings (mapping->i_mmap). */
void vma_interval_tree_insert(vm_area_struct *node, rb_root *root);
void vma_interval_tree_remove(vm_area_struct *node, rb_root *root);
/*
 * The anonymous-memory records of a mapping: its anon_vma, made or reused
 * before its first anonymous page (0 or -ENOMEM); a copy's chain linked
 * to every anon_vma of src (0 or -ENOMEM, nothing linked); the chain
 * freed when a mapping goes.
 */
int anon_vma_clone(vm_area_struct *dst, vm_area_struct *src);
void unlink_anon_vmas(vm_area_struct *vma);
/* Around a change of a mapping's start or offset: its chain's entries leave and rejoin their anon_vmas' trees. */
void anon_vma_interval_tree_pre_update_vma(vm_area_struct *vma);
void anon_vma_interval_tree_post_update_vma(vm_area_struct *vma);
