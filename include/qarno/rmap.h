/*
 * Reverse mapping: from a page to the page-table entries that map it.
 *
 * A file page is found through the interval tree of its page cache
 * (address_space.i_mmap), which holds every linear file mapping keyed by
 * the file pages it maps. An anonymous page's mapping word names an
 * anon_vma (bit 0 set); the anon_vma's interval tree holds one
 * anon_vma_chain link per mapping that may map its pages. A mapping keeps
 * its links on a list, newest first, so the oldest (the family root it was
 * forked from) comes last.
 *
 * Locks: [R] the family root's rwsem (the root's only: it guards the trees
 * of the whole family), taken for writing to change a tree; [a] atomic;
 * callers of the life-cycle operations and of the page accounting hold
 * mmap_sem. Lock order: mmap_sem, page lock, root rwsem or i_mmap_mutex.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/rbtree.h>
#include <qarno/rwsem.h>
#include <qarno/mm_types.h>
#include <asm/pgtable-bits.h>

struct page;
struct vm_area_struct;

struct anon_vma {
	anon_vma *root;     /* [I] the family's first anon_vma; itself for a first one */
	::rwsem rwsem;      /* taken only on a root */
	int refcount;       /* [a] 1 while the tree is in use, plus 1 per child anon_vma (on a root) */
	::rb_root rb_root;  /* [R] anon_vma_chain links by the mapping's page range */
};

/* The link between a mapping and one anon_vma its pages may belong to. */
struct anon_vma_chain {
	vm_area_struct *vma;
	::anon_vma *anon_vma;
	list_head same_vma;             /* in vma->anon_vma_chain, newest first */
	rb_node rb;                     /* [R] in anon_vma->rb_root */
	unsigned long rb_subtree_last;  /* [R] the largest last page of the subtree */
};

/* Start-up: the two caches; a failure halts the boot. */
void anon_vma_init();

/* Gives vma an anon_vma (a neighbour's when mergeable) before its first anonymous page: 0 or -ENOMEM. */
int anon_vma_prepare(vm_area_struct *vma);
/* Links dst to every anon_vma src is linked to: 0, or -ENOMEM with none of dst's links left. */
int anon_vma_clone(vm_area_struct *dst, vm_area_struct *src);
/* fork: the parent's links cloned, and the child its own anon_vma in the parent's family. */
int anon_vma_fork(vm_area_struct *vma, vm_area_struct *pvma);
/* Drops every link of vma, freeing anon_vmas whose trees empty. */
void unlink_anon_vmas(vm_area_struct *vma);
/* The last reference went: frees the anon_vma, then its root if that was the root's last. */
void __put_anon_vma(anon_vma *av);
/* Drops a reference: the last calls __put_anon_vma. */
void put_anon_vma(anon_vma *av);
/* A referenced anon_vma of a mapped anonymous page, or NULL. */
anon_vma *page_get_anon_vma(page *pg);
/* The page's anon_vma with its family locked for reading, or NULL; released by the unlock. */
anon_vma *page_lock_anon_vma_read(page *pg);
void page_unlock_anon_vma_read(anon_vma *av);

/* The family lock, the root's rwsem. */
inline void anon_vma_lock_write(anon_vma *av) { down_write(&av->root->rwsem); }
inline void anon_vma_unlock_write(anon_vma *av) { up_write(&av->root->rwsem); }

/*
 * The page accounting, called as page-table entries appear and go: the
 * map count, "nr_anon_pages" and "nr_mapped", and a new anonymous page's
 * anon_vma, index and LRU list.
 */
void page_add_new_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address);
void do_page_add_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address, int exclusive);
void page_add_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address);
/* A page mapped only by vma now belongs to vma's own anon_vma. */
void page_move_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address);
void page_add_file_rmap(page *pg);
/* fork: one more entry maps a page already mapped. */
void page_dup_rmap(page *pg);
void page_remove_rmap(page *pg);

/*
 * The interval trees: the file mappings of a page cache keyed by
 * [vm_pgoff, last page], and the links of an anon_vma keyed by their
 * mapping's range. iter_first and iter_next give the nodes overlapping
 * [first, last] in start order; a start shared by several nodes keeps
 * their insertion order.
 */
void vma_interval_tree_insert(vm_area_struct *vma, rb_root *root);
/* vma starts where prev does and goes right after it in tree order. */
void vma_interval_tree_insert_after(vm_area_struct *vma, vm_area_struct *prev, rb_root *root);
void vma_interval_tree_remove(vm_area_struct *vma, rb_root *root);
vm_area_struct *vma_interval_tree_iter_first(rb_root *root, unsigned long first, unsigned long last);
vm_area_struct *vma_interval_tree_iter_next(vm_area_struct *vma, unsigned long first, unsigned long last);

/* Around a change of a mapping's start or offset: its chain's entries leave and rejoin their anon_vmas' trees. */
void anon_vma_interval_tree_pre_update_vma(vm_area_struct *vma);
void anon_vma_interval_tree_post_update_vma(vm_area_struct *vma);

void anon_vma_interval_tree_insert(anon_vma_chain *avc, rb_root *root);
void anon_vma_interval_tree_remove(anon_vma_chain *avc, rb_root *root);
anon_vma_chain *anon_vma_interval_tree_iter_first(rb_root *root, unsigned long first, unsigned long last);
anon_vma_chain *anon_vma_interval_tree_iter_next(anon_vma_chain *avc, unsigned long first, unsigned long last);

/*
 * The walks (mm/rmap_walk.cpp). try_to_unmap's mode: an action in the low
 * byte and two flags; its results name what became of the page's
 * mappings.
 */
constexpr unsigned TTU_UNMAP = 0, TTU_MUNLOCK = 2, TTU_ACTION_MASK = 0xff;
constexpr unsigned TTU_IGNORE_MLOCK = 0x100;  /* unmap from locked mappings too */
constexpr unsigned TTU_IGNORE_ACCESS = 0x200; /* a recently used entry goes as well */
enum {
	UNMAP_SUCCESS, /* mapped nowhere any more */
	UNMAP_AGAIN,   /* mappings remain, or the walk could not decide */
	UNMAP_FAIL,    /* a mapping stays: recently used, or no swap reference */
	UNMAP_MLOCK,   /* a locked mapping maps it (it is mlocked now) */
};

/*
 * Calls visit(pg, vma, address, arg) for each linear mapping that may map
 * pg, under the family's rwsem or the page cache's i_mmap_mutex, until
 * visit returns true: 0, or -EAGAIN when the page's anon_vma is gone.
 */
using rmap_visit = bool (*)(page *pg, vm_area_struct *vma, unsigned long address, void *arg);
int rmap_walk(page *pg, rmap_visit visit, void *arg);

/*
 * The referenced mappings of a page, their young bits cleared; *vm_flags
 * gets the union of their flags, and VM_LOCKED when a locked mapping maps
 * it (the walk stops there). A file page whose lock someone else holds
 * counts as referenced (1) unless the caller holds it (is_locked).
 */
int page_referenced(page *pg, int is_locked, unsigned long *vm_flags);
int page_referenced_one(page *pg, vm_area_struct *vma, unsigned long address, unsigned *mapcount,
			unsigned long *vm_flags);
/* Write-protects and cleans every shared mapping of a locked file page: the entries changed. */
int page_mkclean(page *pg);
/* Removes every mapping of a locked page: UNMAP_*. An anonymous page must be in the swap cache. */
int try_to_unmap(page *pg, unsigned mode);
int try_to_unmap_one(page *pg, vm_area_struct *vma, unsigned long address, unsigned mode);
/* Whether a locked mapping still maps a locked page: UNMAP_MLOCK (and it is mlocked again) or not. */
int try_to_munlock(page *pg);
/* The page's user address in vma, or -EFAULT when vma cannot map it. */
unsigned long page_address_in_vma(page *pg, vm_area_struct *vma);
/* 1 when the entry at pg's address in vma maps pg. */
int page_mapped_in_vma(page *pg, vm_area_struct *vma);
/* The directory slot of address, NULL when it holds no page table. */
pgd_t *mm_find_pmd(mm_struct *mm, unsigned long address);
/* The present entry at address that maps pg, or NULL (sync only matters with a page-table lock). */
pte_t *__page_check_address(page *pg, mm_struct *mm, unsigned long address, int sync);
/* Grows down with both read hints: a stack being set up by exec. */
bool is_vma_temporary_stack(vm_area_struct *vma);
