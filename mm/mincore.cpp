/*
 * Which pages of a range are resident: one byte per page, 1 for a page
 * up to date in memory. Pages a fault would find in a file's page cache
 * count even when the process never touched them.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "internal.h"

// Answers a residency query in batches: sys_mincore checks the user's range, then has do_mincore
// fill a kernel buffer for up to PAGE_SIZE pages at a time and copies it out. do_mincore serves
// one mapping per call and walks its page tables; where no page table entry exists,
// mincore_unmapped_range asks the page cache through mincore_page. mmap_sem is held for reading
// during the walk and released before the copy to user memory, so the answer is a snapshot that
// may be stale on return.
unsigned char mincore_page(address_space *mapping, unsigned long pgoff)
{
	page *pg = find_get_page(mapping, pgoff);
	/* A tmpfs page swapped out is looked for in the swap cache. */
	if (pg && radix_tree_exceptional_entry(pg)) {
		// The lookup gave a swap entry packed into the pointer, not a page: it has to be decoded,
		// and there is no reference on it to drop.
		unsigned long entry = (unsigned long)pg >> RADIX_TREE_EXCEPTIONAL_SHIFT;
		pg = find_get_page(swap_address_space(entry), entry);
	}
	if (!pg)
		return 0;
	unsigned char present = PageUptodate(pg);
	page_cache_release(pg);
	return present;
}

void mincore_unmapped_range(vm_area_struct *vma, unsigned long addr, unsigned long end, unsigned char *vec)
{
	unsigned long nr = (end - addr) >> PAGE_SHIFT;
	// Without a file there is no page cache to ask, so untouched anonymous pages read as not
	// resident.
	if (!vma->vm_file) {
		memset(vec, 0, nr);
		return;
	}
	unsigned long pgoff = linear_page_index(vma, addr);
	for (unsigned long i = 0; i < nr; i++)
		vec[i] = mincore_page(vma->vm_file->f_mapping, pgoff + i);
}

static void mincore_pte_range(vm_area_struct *vma, pgd_t *slot, unsigned long addr, unsigned long end,
			      unsigned char *vec)
{
	const pte_t *ptep = pte_offset(slot, addr);
	do {
		pte_t pte = *ptep;
		if (pte_none(pte))
			mincore_unmapped_range(vma, addr, addr + PAGE_SIZE, vec);
		else if (pte_present(pte))
			*vec = 1;
		else if (pte_file(pte))
			*vec = vma->vm_file ? mincore_page(vma->vm_file->f_mapping, pte_to_pgoff(pte)) : 0;
		else {
			unsigned long entry = pte_to_swp_entry(pte);
			*vec = mincore_page(swap_address_space(entry), entry);
		}
		vec++;
	} while (ptep++, addr += PAGE_SIZE, addr != end);
}

/* Fills vec for [addr, end) of vma: the pages done. */
static long do_mincore(unsigned long addr, unsigned long pages, unsigned char *vec)
{
	vm_area_struct *vma = find_vma(current_mm(), addr);
	if (!vma || addr < vma->vm_start)
		return -ENOMEM;
	// A batch that runs past this mapping or wraps around is cut at vm_end; the caller comes back
	// for the rest with a fresh lookup.
	unsigned long end = addr + (pages << PAGE_SHIFT);
	if (end > vma->vm_end || end < addr)
		end = vma->vm_end;
	pgd_t *slot = pgd_offset(vma->vm_mm, addr);
	for (unsigned long a = addr; a != end; slot++) {
		unsigned long next = pgd_addr_end(a, end);
		if (pgd_none(*slot)) {
			mincore_unmapped_range(vma, a, next, vec);
		} else if (pgd_bad(*slot)) {
			pmd_clear_bad(slot);
			mincore_unmapped_range(vma, a, next, vec);
		} else {
			mincore_pte_range(vma, slot, a, next, vec);
		}
		vec += (next - a) >> PAGE_SHIFT;
		a = next;
	}
	return (long)((end - addr) >> PAGE_SHIFT);
}

long sys_mincore(unsigned long start, size_t len, unsigned char *vec)
{
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!user_range_ok((const void *)start, len))
		return -ENOMEM;
	// Rounds up without adding to len, which could overflow: with 4096-byte pages, a len of 4097
	// gives 1 + 1 = 2.
	unsigned long pages = (len >> PAGE_SHIFT) + ((len & ~PAGE_MASK) != 0);
	if (!user_range_ok(vec, pages))
		return -EFAULT;
	unsigned char *tmp = (unsigned char *)__get_free_page(GFP_USER);
	if (!tmp)
		return -EAGAIN;

	mm_struct *mm = current_mm();
	long retval = 0;
	while (pages) {
		down_read(&mm->mmap_sem);
		retval = do_mincore(start, pages < PAGE_SIZE ? pages : PAGE_SIZE, tmp);
		up_read(&mm->mmap_sem);
		if (retval <= 0)
			break;
		if (user_write_block(vec, tmp, (size_t)retval)) {
			retval = -EFAULT;
			break;
		}
		pages -= (unsigned long)retval;
		vec += retval;
		start += (unsigned long)retval << PAGE_SHIFT;
		// A finished call returns 0, not the page count of its last batch.
		retval = 0;
	}
	free_page((unsigned long)tmp);
	return retval;
}
