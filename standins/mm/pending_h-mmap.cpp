/*
 * The least bodies the mapping code needs from its neighbours until their
 * own land; each goes when the real one does.
 */
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/rmap.h>
#include <qarno/vmstat.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

/* Keys the file's tree by offset, without the interval augmentation. */
void vma_interval_tree_insert(vm_area_struct *node, rb_root *root)
{
	rb_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		vm_area_struct *v = rb_entry(parent, vm_area_struct, shared.linear.rb);
		link = node->vm_pgoff < v->vm_pgoff ? &parent->left : &parent->right;
	}
	rb_link_node(&node->shared.linear.rb, parent, link);
	rb_insert_color(&node->shared.linear.rb, root);
}

/* Takes a mapping out of the file's tree. */
void vma_interval_tree_remove(vm_area_struct *node, rb_root *root) { rb_erase(&node->shared.linear.rb, root); }

/* No anonymous-memory chains exist yet: nothing to clone, free or re-key. */
int anon_vma_clone(vm_area_struct *, vm_area_struct *) { return 0; }
void unlink_anon_vmas(vm_area_struct *) {}
void anon_vma_interval_tree_pre_update_vma(vm_area_struct *) {}
void anon_vma_interval_tree_post_update_vma(vm_area_struct *) {}

/* Starts a batch. */
void tlb_gather_mmu(mmu_gather *tlb, mm_struct *mm, bool fullmm) { *tlb = { mm, fullmm, ~0ul, 0 }; }

/* Flushes the address space's TLB entries once. */
void tlb_finish_mmu(mmu_gather *tlb, unsigned long, unsigned long) { local_flush_tlb_mm(tlb->mm); }

/* Clears each mapping's entries in the range and drops what they mapped: counters, map count, reference. */
void unmap_vmas(mmu_gather *tlb, vm_area_struct *vma, unsigned long start, unsigned long end)
{
	for (; vma && vma->vm_start < end; vma = vma->vm_next) {
		unsigned long s = max(start, vma->vm_start), e = min(end, vma->vm_end);
		for (unsigned long a = s; a < e; a += PAGE_SIZE) {
			pgd_t *slot = pgd_offset(tlb->mm, a);
			if (pgd_none(*slot))
				continue;
			pte_t *ptep = pte_offset(slot, a);
			pte_t pte = *ptep;
			if (pte_none(pte))
				continue;
			pte_clear(ptep);
			page *pg = pte_present(pte) ? vm_normal_page(vma, a, pte) : nullptr;
			if (!pg)
				continue;
			tlb->mm->rss_stat[page_anon(pg) ? MM_ANONPAGES : MM_FILEPAGES]--;
			page_remove_rmap(pg);
			put_page(pg);
		}
	}
}

/* Unlinks each mapping from its records and frees the tables of slots wholly within [floor, ceiling). */
void free_pgtables(mmu_gather *tlb, vm_area_struct *vma, unsigned long floor, unsigned long ceiling)
{
	unsigned long start = vma ? vma->vm_start : 0, end = start;
	for (; vma; vma = vma->vm_next) {
		unlink_anon_vmas(vma);
		unlink_file_vma(vma);
		end = vma->vm_end;
	}
	unsigned long lo = (floor + PGDIR_SIZE - 1) & ~(PGDIR_SIZE - 1);
	unsigned long hi = ceiling ? ceiling & ~(PGDIR_SIZE - 1) : USER_PTRS_PER_PGD * PGDIR_SIZE;
	for (unsigned long a = max(start & ~(PGDIR_SIZE - 1), lo); a < end && a + PGDIR_SIZE <= hi; a += PGDIR_SIZE) {
		pgd_t *slot = pgd_offset(tlb->mm, a);
		if (pgd_none(*slot))
			continue;
		unsigned long table = *slot;
		*slot = (pgd_t)invalid_pte_table;
		dec_zone_page_state(pfn_to_page(virt_to_pfn((void *)table)), NR_PAGETABLE);
		free_pages(table, 0);
		tlb->mm->nr_ptes--;
	}
}
