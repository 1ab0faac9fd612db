/*
 * Pinning user pages for direct I/O without the address-space lock: the
 * current directory is walked with interrupts disabled (which keeps page
 * tables from being freed under the walk) while the entries are present
 * and, for a write, writable; what the walk cannot pin goes to
 * get_user_pages under the lock.
 *
 * Where the data cache aliases, the slow path also writes back each page
 * at its user colour before the caller reaches it through its kernel
 * address; the lock-free walk does not, so it is not used there.
 */
#include <asm/atomic.h>
#include <asm/cacheflush.h>
#include <asm/irqflags.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <qarno/bitops.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/uaccess.h>

namespace {

/* The pages of one directory slot's part [addr, end): 0 at the first entry refused. */
int gup_pte_range(const pgd_t *slot, unsigned long addr, unsigned long end, int write, page **pages, int *nr)
{
	const pte_t *ptep = pte_offset(slot, addr);
	do {
		pte_t pte = *ptep;
		if (!pte_present(pte) || (write && !pte_write(pte)))
			return 0;
		/* A raw frame past memory (a driver's device mapping) has no page record to pin. */
		if (pte_pfn(pte) >= max_mapnr)
			return 0;
		page *pg = pfn_to_page(pte_pfn(pte));
		if (test_bit(PG_tail, &pg->flags))
			__get_page_tail(pg);
		else
			(void)atomic_add_return(1, &pg->_count);
		set_bit(PG_referenced, &pg->flags);
		pages[(*nr)++] = pg;
	} while (ptep++, addr += PAGE_SIZE, addr != end);
	return 1;
}

/* Steps of the walk: slot by slot of 4 MB, the last ending at end. */
int gup_walk(mm_struct *mm, unsigned long addr, unsigned long end, int write, page **pages)
{
	int nr = 0;
	const pgd_t *slot = pgd_offset(mm, addr);
	do {
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		if (next - 1 >= end - 1)
			next = end;
		if (pgd_none(*slot) || !gup_pte_range(slot, addr, next, write, pages, &nr))
			break;
		addr = next;
		slot++;
	} while (addr != end);
	return nr;
}

} // namespace

int __get_user_pages_fast(unsigned long start, int nr_pages, int write, page **pages)
{
	mm_struct *mm = current_mm();
	start &= PAGE_MASK;
	unsigned long len = (unsigned long)nr_pages << PAGE_SHIFT, end = start + len;
	if ((start | len | end) & get_addr_limit())
		return 0;
	if (!nr_pages)
		return 0;
	unsigned long flags = arch_local_irq_save();
	int nr = gup_walk(mm, start, end, write, pages);
	arch_local_irq_restore(flags);
	return nr;
}

int get_user_pages_fast(unsigned long start, int nr_pages, int write, page **pages)
{
	mm_struct *mm = current_mm();
	start &= PAGE_MASK;
	unsigned long len = (unsigned long)nr_pages << PAGE_SHIFT, end = start + len;
	int nr = 0;

	/*
	 * Every directory holds the kernel half's tables too: the walk must not
	 * pin kernel pages for a user address. The slow path refuses them.
	 */
	if (end > start && !((start | len | end) & get_addr_limit()) && !cpu_has_dc_aliases()) {
		arch_local_irq_disable();
		nr = gup_walk(mm, start, end, write, pages);
		arch_local_irq_enable();
		if (nr == nr_pages)
			return nr;
	}

	start += (unsigned long)nr << PAGE_SHIFT;
	mmap_read_lock(mm);
	long ret = get_user_pages(get_current(), mm, start, (int)((end - start) >> PAGE_SHIFT), write, 0, pages + nr,
				  nullptr);
	mmap_read_unlock(mm);
	if (nr > 0)
		return ret < 0 ? nr : nr + (int)ret;
	return (int)ret;
}
