/*
 * The anon_vma family and the page accounting of reverse mapping.
 *
 * A mapping's first anonymous page gives it an anon_vma; fork gives the
 * child's copy one of its own in the same family (same root) and links
 * the copy to every anon_vma of the parent's, so a page shared with the
 * child is found from either side. An anon_vma holds one reference while
 * its tree has links, and a root one more per child anon_vma; so a root is
 * freed only after its whole family. The cache is type-stable: a page's
 * stale mapping word always points at some anon_vma, and readers check
 * that the page is still mapped once they hold a reference or the lock.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/rmap.h>
#include <qarno/slab.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <asm/atomic.h>
#include <asm/page.h>
#include "internal.h"

static constinit kmem_cache *anon_vma_cachep;
static constinit kmem_cache *anon_vma_chain_cachep;

static void anon_vma_ctor(void *data)
{
	auto *av = static_cast<anon_vma *>(data);
	__init_rwsem(&av->rwsem, "&anon_vma->rwsem", nullptr);
	av->refcount = 0;
	av->rb_root = RB_ROOT;
}

void __init anon_vma_init()
{
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(anon_vma), 0, SLAB_DESTROY_BY_RCU | SLAB_PANIC,
					    anon_vma_ctor);
	anon_vma_chain_cachep = kmem_cache_create("anon_vma_chain", sizeof(anon_vma_chain), 4, SLAB_PANIC, nullptr);
}

static anon_vma *anon_vma_alloc()
{
	auto *av = static_cast<anon_vma *>(kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL));
	if (av) {
		av->refcount = 1;
		av->root = av;
	}
	return av;
}

/* A holder of the family lock may still be inside it: wait for it to leave before the memory is reused. */
static void anon_vma_free(anon_vma *av)
{
	if (rwsem_is_locked(&av->root->rwsem)) {
		anon_vma_lock_write(av);
		anon_vma_unlock_write(av);
	}
	kmem_cache_free(anon_vma_cachep, av);
}

void __put_anon_vma(anon_vma *av)
{
	anon_vma *root = av->root;
	anon_vma_free(av);
	if (root != av && atomic_sub_return(1, &root->refcount) == 0)
		anon_vma_free(root);
}

void put_anon_vma(anon_vma *av)
{
	if (atomic_sub_return(1, &av->refcount) == 0)
		__put_anon_vma(av);
}

static anon_vma_chain *anon_vma_chain_alloc(gfp_t gfp)
{
	return static_cast<anon_vma_chain *>(kmem_cache_alloc(anon_vma_chain_cachep, gfp));
}

static void anon_vma_chain_free(anon_vma_chain *avc) { kmem_cache_free(anon_vma_chain_cachep, avc); }

/* The chain list of vma, made empty first when the record was made zeroed. */
static list_head *chain_of(vm_area_struct *vma)
{
	if (!vma->anon_vma_chain.next)
		INIT_LIST_HEAD(&vma->anon_vma_chain);
	return &vma->anon_vma_chain;
}

static void anon_vma_chain_link(vm_area_struct *vma, anon_vma_chain *avc, anon_vma *av)
{
	avc->vma = vma;
	avc->anon_vma = av;
	list_add(&avc->same_vma, chain_of(vma));
	anon_vma_interval_tree_insert(avc, &av->rb_root);
}

int anon_vma_prepare(vm_area_struct *vma)
{
	if (vma->anon_vma)
		return 0;
	anon_vma_chain *avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		return -ENOMEM;
	anon_vma *av = find_mergeable_anon_vma(vma), *allocated = nullptr;
	if (!av) {
		av = allocated = anon_vma_alloc();
		if (!av) {
			anon_vma_chain_free(avc);
			return -ENOMEM;
		}
	}
	anon_vma_lock_write(av);
	if (!vma->anon_vma) {
		vma->anon_vma = av;
		anon_vma_chain_link(vma, avc, av);
		allocated = nullptr;
		avc = nullptr;
	}
	anon_vma_unlock_write(av);
	if (allocated)
		put_anon_vma(allocated);
	if (avc)
		anon_vma_chain_free(avc);
	return 0;
}

static constinit bool root_switch_warned __warn_once_flag;

/* The keys of vma's links are its offsets: they leave the trees while those change. */
void anon_vma_interval_tree_pre_update_vma(vm_area_struct *vma)
{
	anon_vma_chain *avc;
	list_for_each_entry(avc, chain_of(vma), same_vma)
		anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
}

void anon_vma_interval_tree_post_update_vma(vm_area_struct *vma)
{
	anon_vma_chain *avc;
	list_for_each_entry(avc, chain_of(vma), same_vma)
		anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
}

/* Holds at most one family lock at a time: switches from the held one (or none) to av's root. */
static anon_vma *lock_anon_vma_root(anon_vma *held, anon_vma *av)
{
	anon_vma *root = av->root;
	if (root != held) {
		if (held) {
			/* A mapping's links all belong to one family. */
			warn_once_at(root_switch_warned, WARN_SITE("mm/rmap"), 221);
			up_write(&held->rwsem);
		}
		held = root;
		down_write(&root->rwsem);
	}
	return held;
}

static void unlock_anon_vma_root(anon_vma *held)
{
	if (held)
		up_write(&held->rwsem);
}

int anon_vma_clone(vm_area_struct *dst, vm_area_struct *src)
{
	anon_vma *held = nullptr;
	anon_vma_chain *pavc;
	chain_of(dst);
	list_for_each_entry_reverse(pavc, chain_of(src), same_vma) {
		anon_vma_chain *avc = anon_vma_chain_alloc(__GFP_NOWARN);
		if (!avc) {
			/* Sleeping for memory must not happen under a family lock. */
			unlock_anon_vma_root(held);
			held = nullptr;
			avc = anon_vma_chain_alloc(GFP_KERNEL);
			if (!avc) {
				unlink_anon_vmas(dst);
				return -ENOMEM;
			}
		}
		anon_vma *av = pavc->anon_vma;
		held = lock_anon_vma_root(held, av);
		anon_vma_chain_link(dst, avc, av);
	}
	unlock_anon_vma_root(held);
	return 0;
}

int anon_vma_fork(vm_area_struct *vma, vm_area_struct *pvma)
{
	if (!pvma->anon_vma)
		return 0;
	if (anon_vma_clone(vma, pvma))
		return -ENOMEM;
	anon_vma *av = anon_vma_alloc();
	if (!av)
		goto out_error;
	{
		anon_vma_chain *avc = anon_vma_chain_alloc(GFP_KERNEL);
		if (!avc) {
			put_anon_vma(av);
			goto out_error;
		}
		av->root = pvma->anon_vma->root;
		(void)atomic_add_return(1, &av->root->refcount);
		vma->anon_vma = av;
		anon_vma_lock_write(av);
		anon_vma_chain_link(vma, avc, av);
		anon_vma_unlock_write(av);
	}
	return 0;
out_error:
	unlink_anon_vmas(vma);
	return -ENOMEM;
}

void unlink_anon_vmas(vm_area_struct *vma)
{
	anon_vma *held = nullptr;
	anon_vma_chain *avc, *next;
	list_head *chain = chain_of(vma);
	list_for_each_entry_safe(avc, next, chain, same_vma) {
		anon_vma *av = avc->anon_vma;
		held = lock_anon_vma_root(held, av);
		anon_vma_interval_tree_remove(avc, &av->rb_root);
		/* An emptied tree's link stays, to drop the reference below without the lock. */
		if (RB_EMPTY_ROOT(&av->rb_root))
			continue;
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
	unlock_anon_vma_root(held);
	/* Freeing an anon_vma may take its root's lock. */
	list_for_each_entry_safe(avc, next, chain, same_vma) {
		put_anon_vma(avc->anon_vma);
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
}

/* The anon_vma a page's mapping word names, or NULL when the word is not an ordinary anonymous one. */
static anon_vma *page_anon_vma_word(page *pg)
{
	unsigned long word = __atomic_load_n((unsigned long *)&pg->mapping, __ATOMIC_RELAXED);
	if ((word & 3) != 1)
		return nullptr;
	return reinterpret_cast<anon_vma *>(word - 1);
}

/* The count plus one unless it is 0: whether the reference was taken. */
static bool refcount_inc_not_zero(int *count)
{
	int c = __atomic_load_n(count, __ATOMIC_RELAXED);
	while (c) {
		int seen = cmpxchg(count, c, c + 1);
		if (seen == c)
			return true;
		c = seen;
	}
	return false;
}

/* A reference on av if it has any left and pg is still mapped after taking it. */
static anon_vma *get_while_mapped(page *pg, anon_vma *av)
{
	if (!refcount_inc_not_zero(&av->refcount))
		return nullptr;
	if (!page_mapped(pg)) {
		put_anon_vma(av);
		return nullptr;
	}
	return av;
}

anon_vma *page_get_anon_vma(page *pg)
{
	anon_vma *av = page_anon_vma_word(pg);
	if (!av || !page_mapped(pg))
		return nullptr;
	return get_while_mapped(pg, av);
}

anon_vma *page_lock_anon_vma_read(page *pg)
{
	anon_vma *av = page_anon_vma_word(pg);
	if (!av || !page_mapped(pg))
		return nullptr;
	anon_vma *root = av->root;
	if (down_read_trylock(&root->rwsem)) {
		if (page_mapped(pg))
			return av;
		up_read(&root->rwsem);
		return nullptr;
	}
	if (!get_while_mapped(pg, av))
		return nullptr;
	down_read(&root->rwsem);
	if (atomic_sub_return(1, &av->refcount) == 0) {
		up_read(&root->rwsem);
		__put_anon_vma(av);
		return nullptr;
	}
	return av;
}

void page_unlock_anon_vma_read(anon_vma *av) { up_read(&av->root->rwsem); }

static void page_set_anon(page *pg, anon_vma *av, unsigned long index)
{
	pg->mapping = reinterpret_cast<address_space *>(reinterpret_cast<unsigned long>(av) + 1);
	pg->index = index;
}

void page_add_new_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address)
{
	/* Nobody else holds the new page yet. */
	__set_page_bit(pg, PG_swapbacked);
	pg->_mapcount = 0;
	inc_zone_page_state(pg, NR_ANON_PAGES);
	BUG_ON(!vma->anon_vma);
	if (!page_anon(pg))
		page_set_anon(pg, vma->anon_vma, linear_page_index(vma, address));
	if ((vma->vm_flags & (VM_LOCKED | VM_SPECIAL)) == VM_LOCKED) {
		if (!test_and_set_page_bit(pg, PG_mlocked)) {
			inc_zone_page_state(pg, NR_MLOCK);
			count_vm_event(UNEVICTABLE_PGMLOCKED);
		}
		add_page_to_unevictable_list(pg);
	} else {
		lru_cache_add_lru(pg, LRU_ACTIVE_ANON);
	}
}

void do_page_add_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address, int exclusive)
{
	if (atomic_add_return(1, &pg->_mapcount) != 0)
		return;
	inc_zone_page_state(pg, NR_ANON_PAGES);
	if (page_anon(pg))
		return;
	BUG_ON(!vma->anon_vma);
	page_set_anon(pg, exclusive ? vma->anon_vma : vma->anon_vma->root, linear_page_index(vma, address));
}

void page_add_anon_rmap(page *pg, vm_area_struct *vma, unsigned long address)
{
	do_page_add_anon_rmap(pg, vma, address, 0);
}

void page_move_anon_rmap(page *pg, vm_area_struct *vma, unsigned long)
{
	pg->mapping = reinterpret_cast<address_space *>(reinterpret_cast<unsigned long>(vma->anon_vma) + 1);
}

void page_add_file_rmap(page *pg)
{
	if (atomic_add_return(1, &pg->_mapcount) == 0)
		inc_zone_page_state(pg, NR_FILE_MAPPED);
}

void page_dup_rmap(page *pg) { (void)atomic_add_return(1, &pg->_mapcount); }

void page_remove_rmap(page *pg)
{
	bool anon = page_anon(pg);
	if (atomic_sub_return(1, &pg->_mapcount) >= 0)
		return;
	dec_zone_page_state(pg, anon ? NR_ANON_PAGES : NR_FILE_MAPPED);
	if (test_page_bit(pg, PG_mlocked))
		clear_page_mlock(pg);
}
