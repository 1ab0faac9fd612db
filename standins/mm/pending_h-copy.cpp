/* Bodies this branch needs until their owners' work lands. */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/mmu_gather.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <asm/atomic.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/pgtable.h>

/* No neighbour's anon_vma is ever shared: each mapping gets its own. */
anon_vma *find_mergeable_anon_vma(vm_area_struct *) { return nullptr; }

/* Takes a file mapping that is in its file's tree (a linked node is never all zero) out, undoing its counts. */
void unlink_file_vma(vm_area_struct *vma)
{
	file *f = vma->vm_file;
	if (!f || vma->shared.linear.rb.parent_color == 0)
		return;
	address_space *m = f->f_mapping;
	mutex_lock(&m->i_mmap_mutex);
	if (vma->vm_flags & VM_DENYWRITE)
		(void)atomic_add_return(1, &file_inode(f)->i_writecount);
	if (vma->vm_flags & VM_SHARED)
		m->i_mmap_writable--;
	vma_interval_tree_remove(vma, &m->i_mmap);
	vma->shared.linear.rb.parent_color = 0;
	mutex_unlock(&m->i_mmap_mutex);
}

/* Frames outside the page records, and the zero pages, have no page. */
page *vm_normal_page(vm_area_struct *, unsigned long, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);
	if (pfn - virt_to_pfn((void *)empty_zero_page) <= zero_page_mask >> PAGE_SHIFT || pfn >= max_mapnr)
		return nullptr;
	return pfn_to_page(pfn);
}

/* A zeroed table, counted. */
int __pte_alloc(mm_struct *mm, vm_area_struct *, pgd_t *slot, unsigned long)
{
	page *table = alloc_page(GFP_KERNEL | __GFP_ZERO);
	if (!table)
		return -ENOMEM;
	if (!pgd_none(*slot)) {
		__free_pages(table, 0);
		return 0;
	}
	inc_zone_page_state(table, NR_PAGETABLE);
	*slot = (pgd_t)page_address(table);
	mm->nr_ptes++;
	return 0;
}

/* One line per corrupt entry. */
void print_bad_pte(vm_area_struct *, unsigned long, pte_t pte, page *)
{
	printk(KERN_ALERT "BUG: Bad page map in process %s  pte:%08llx\n", get_current()->comm,
	       (unsigned long long)pte);
}

/* Reported and emptied. */
void pmd_clear_bad(pgd_t *slot)
{
	printk(KERN_ERR "%s:%d: bad pgd %08lx.\n", "/usr/src/kernel/mm/memory", 411, *slot);
	*slot = (pgd_t)invalid_pte_table;
}

/* Nothing is charged, so nothing is given back. */
void vm_unacct_memory(long) {}

/* Every mapping's entries, tables and record go. */
void exit_mmap(mm_struct *mm)
{
	vm_area_struct *vma = mm->mmap;
	if (!vma)
		return;
	lru_add_drain();
	flush_cache_mm(mm);
	mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm, true);
	unmap_vmas(&tlb, vma, 0, ~0ul);
	free_pgtables(&tlb, vma, 0, 0);
	tlb_finish_mmu(&tlb, 0, ~0ul);
	long accounted = 0;
	while (vma) {
		if (vma->vm_flags & VM_ACCOUNT)
			accounted += (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
		vma = remove_vma(vma);
	}
	vm_unacct_memory(accounted);
	mm->mmap = nullptr;
}
