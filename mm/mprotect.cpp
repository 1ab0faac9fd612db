/*
 * Changing the access rights of mapped ranges: mprotect splits or merges
 * the mappings at the range's ends, charges a private mapping the first
 * time it may be written, and rewrites the present page-table entries
 * with the new protection.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/syscalls.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "internal.h"

constexpr unsigned long PROT_SEM = 0x10, PROT_GROWSDOWN = 0x01000000, PROT_GROWSUP = 0x02000000;
constexpr unsigned int READ_IMPLIES_EXEC = 0x0400000;

/* An entry with prot's rights: its frame, accessed, modified and cache bits stay. */
static pte_t pte_modify(pte_t pte, pgprot_t prot)
{
	const pte_layout &b = pte_bits();
	u32 keep = ~((1u << b.pfn_shift) - 1) | b.accessed | b.modified | 7u << b.cache_shift;
	return (pte & keep) | (prot & ~keep);
}

static unsigned long change_pte_range(vm_area_struct *vma, pgd_t *slot, unsigned long addr, unsigned long end,
				      pgprot_t newprot, int dirty_accountable)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long pages = 0;
	pte_t *ptep = pte_offset(slot, addr);
	do {
		pte_t old = *ptep;
		if (!pte_present(old))
			continue;
		pte_t ptent = pte_modify(ptep_get_and_clear(mm, addr, ptep), newprot);
		/* A page already dirty needs no write-notify fault: it may be written at once. */
		if (dirty_accountable && pte_dirty(ptent))
			ptent = pte_mkdirty(pte_mkwrite(ptent));
		set_pte_at(mm, addr, ptep, ptent);
		pages++;
	} while (ptep++, addr += PAGE_SIZE, addr != end);
	return pages;
}

static unsigned long change_protection_range(vm_area_struct *vma, unsigned long start, unsigned long end,
					     pgprot_t newprot, int dirty_accountable)
{
	unsigned long pages = 0;
	flush_cache_range(vma, start, end);
	walk_table_slots(pgd_offset(vma->vm_mm, start), start, end, [&](pgd_t *slot, unsigned long a, unsigned long n) {
		pages += change_pte_range(vma, slot, a, n, newprot, dirty_accountable);
		return 0;
	});
	if (pages)
		local_flush_tlb_range(vma, start, end);
	return pages;
}

unsigned long change_protection(vm_area_struct *vma, unsigned long start, unsigned long end, pgprot_t newprot,
				int dirty_accountable, int prot_numa)
{
	(void)prot_numa; /* one memory node: placement hints mean nothing */
	return change_protection_range(vma, start, end, newprot, dirty_accountable);
}

int split_vma_range(mm_struct *mm, vm_area_struct *vma, unsigned long start, unsigned long end)
{
	int error = 0;
	if (start != vma->vm_start)
		error = split_vma(mm, vma, start, 1);
	if (!error && end != vma->vm_end)
		error = split_vma(mm, vma, end, 0);
	return error;
}

int mprotect_fixup(vm_area_struct *vma, vm_area_struct **pprev, unsigned long start, unsigned long end,
		   unsigned long newflags)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long oldflags = vma->vm_flags;
	long nrpages = (long)((end - start) >> PAGE_SHIFT);
	unsigned long charged = 0;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}
	/* A private mapping becoming writable is charged once; it stays charged when made read-only again. */
	if ((newflags & VM_WRITE) &&
	    !(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
		charged = (unsigned long)nrpages;
		if (cap_vm_enough_memory(mm, (long)charged))
			return -ENOMEM;
		newflags |= VM_ACCOUNT;
	}

	unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	vm_area_struct *merged = vma_merge(mm, *pprev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff);
	if (merged) {
		vma = merged;
	} else {
		*pprev = vma;
		if (int error = split_vma_range(mm, vma, start, end)) {
			vm_unacct_memory((long)charged);
			return error;
		}
	}
	*pprev = vma;

	/* An uncached mapping (a device's) stays uncached. */
	const u32 cache = 7u << pte_bits().cache_shift, old_cache = vma->vm_page_prot & cache;
	vma->vm_flags = newflags;
	vma->vm_page_prot = vm_get_page_prot(newflags);
	int dirty_accountable = 0;
	if (vma_wants_writenotify(vma)) {
		/* Writes fault first, so the file hears of them. */
		vma->vm_page_prot = vm_get_page_prot(newflags & ~VM_SHARED);
		dirty_accountable = 1;
	}
	vma->vm_page_prot = (vma->vm_page_prot & ~cache) | old_cache;
	change_protection(vma, start, end, vma->vm_page_prot, dirty_accountable, 0);
	vm_stat_account(mm, oldflags, vma->vm_file, -nrpages);
	vm_stat_account(mm, newflags, vma->vm_file, nrpages);
	return 0;
}

long sys_mprotect(unsigned long start, size_t len, unsigned long prot)
{
	const unsigned long grows = prot & (PROT_GROWSDOWN | PROT_GROWSUP);
	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!len)
		return 0;
	len = (len + PAGE_SIZE - 1) & PAGE_MASK;
	unsigned long end = start + len;
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(PROT_READ | PROT_WRITE | PROT_EXEC | PROT_SEM | PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;

	/*
	 * Reading implies executing only where executing may be: a file on a
	 * mount without execution (no may-exec) keeps read-only rights rather
	 * than refusing them, as mmap does.
	 */
	const bool read_implies_exec = (prot & PROT_READ) && (current_personality() & READ_IMPLIES_EXEC);
	const unsigned long vm_flags = prot & (VM_READ | VM_WRITE | VM_EXEC);

	mm_struct *mm = current_mm();
	down_write(&mm->mmap_sem);
	int error = -ENOMEM;
	vm_area_struct *prev, *vma = find_vma_prev(mm, start, &prev);
	if (!vma)
		goto out;
	if (grows & PROT_GROWSDOWN) {
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		error = -EINVAL;
		if (grows & PROT_GROWSUP)
			goto out;
	}
	if (start > vma->vm_start)
		prev = vma;

	for (unsigned long nstart = start;;) {
		unsigned long newflags = vm_flags | (vma->vm_flags & ~(VM_READ | VM_WRITE | VM_EXEC));
		if (read_implies_exec && (vma->vm_flags & VM_MAYEXEC))
			newflags |= VM_EXEC;
		/* A right the mapping may never have: its may-bit sits four places up. */
		if (newflags & ~(newflags >> 4) & (VM_READ | VM_WRITE | VM_EXEC)) {
			error = -EACCES;
			goto out;
		}
		unsigned long tmp = vma->vm_end < end ? vma->vm_end : end;
		error = mprotect_fixup(vma, &prev, nstart, tmp, newflags);
		if (error)
			goto out;
		nstart = tmp;
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			goto out;
		vma = prev->vm_next;
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			goto out;
		}
	}
out:
	up_write(&mm->mmap_sem);
	return error;
}
