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
