/*
 * Address spaces and their mappings, until memory management exists: the
 * kernel's address space, the mapping list walked in order, and no holes
 * cached for the free-area search.
 */
#include <qarno/mm.h>
#include <asm/pgtable.h>

constinit mm_struct init_mm = {
	.mmap = nullptr,
	.mm_rb = RB_ROOT,
	.pgd = swapper_pg_dir,
	.mm_users = 2,
	.mm_count = 1,
	.mmap_sem = __RWSEM_INITIALIZER(init_mm.mmap_sem),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.cpu_vm_mask = 1,
	.context = {},
	.ioctx_list = LIST_HEAD_INIT(init_mm.ioctx_list),
};
constinit int sysctl_legacy_va_layout;

vm_area_struct *find_vma(mm_struct *mm, unsigned long addr)
{
	for (vm_area_struct *v = mm->mmap; v; v = v->vm_next)
		if (v->vm_end > addr)
			return v;
	return nullptr;
}

void arch_unmap_area(mm_struct *, unsigned long) {}
void arch_unmap_area_topdown(mm_struct *, unsigned long) {}
