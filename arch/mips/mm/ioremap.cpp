/*
 * Device mappings through the vmalloc area: an area is reserved, its pages
 * get global kernel entries with the requested cache attribute, and the
 * whole TLB is flushed so that no stale entry of the range survives.
 * Ranges below 512 MB asked for uncached need no mapping: KSEG1 is one.
 */
#include <asm/cacheflush.h>
#include <asm/io.h>
#include <asm/ioremap.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

namespace {


/* The entries of one directory slot's part of the range. */
void remap_area_pte(pte_t *ptep, unsigned long addr, unsigned long end, unsigned long phys, pgprot_t prot)
{
	const pte_layout &b = pte_bits();
	unsigned long pfn = phys >> PAGE_SHIFT;
	do {
		if (!pte_none(*ptep)) {
			printk("remap_area_pte: page already exists\n");
			BUG();
		}
		set_pte(ptep, pfn_pte(pfn, prot));
		/* A TLB entry is global only when both halves are. */
		pte_t *buddy = (pte_t *)((unsigned long)ptep ^ sizeof(pte_t));
		if (pte_none(*buddy))
			*buddy |= b.global;
		addr += PAGE_SIZE;
		pfn++;
		ptep++;
	} while (addr && addr < end);
}

int remap_area_pages(unsigned long addr, unsigned long phys, unsigned long size, unsigned long flags)
{
	const pte_layout &b = pte_bits();
	pgprot_t prot = flags | b.global | b.present | b.valid | b.accessed | b.read | b.write | b.dirty | b.modified;
	unsigned long end = addr + size;
	int error = 0;

	flush_cache_all();
	pgd_t *slot = pgd_offset_k(addr);
	do {
		if (pgd_none(*slot) && __pte_alloc_kernel(slot, addr)) {
			error = -ENOMEM;
			break;
		}
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		unsigned long stop = next && next < end ? next : end;
		remap_area_pte(pte_offset(slot, addr), addr, stop, phys + (addr - (end - size)), prot);
		addr = next;
		slot++;
	} while (addr && addr < end);
	local_flush_tlb_all();
	return error;
}

} // namespace

void *__ioremap(unsigned long phys, unsigned long size, unsigned long flags)
{
	unsigned long last = phys + size - 1;
	if (!size || last < phys)
		return nullptr;

	if (phys < HIGHMEM_START && last < HIGHMEM_START && flags == ioremap_uncached_flags())
		return (void *)(KSEG1 | phys);

	/* RAM in use may be mapped only where it is reserved (not the allocator's). */
	unsigned long ram_end = high_memory ? __pa(high_memory) : 0; /* none before mem_init */
	if (phys < ram_end) {
		/* Frames past the end of RAM have no page records: they are no RAM in use. */
		for (unsigned long pfn = PFN_DOWN(phys); pfn <= PFN_DOWN(last) && pfn < PFN_DOWN(ram_end); pfn++)
			if (!test_bit(PG_reserved, &pfn_to_page(pfn)->flags))
				return nullptr;
	}

	unsigned long offset = phys & ~PAGE_MASK;
	phys &= PAGE_MASK;
	size = ((last + 1 + PAGE_SIZE - 1) & PAGE_MASK) - phys;
	vm_struct *area = get_vm_area(size, VM_IOREMAP);
	if (!area)
		return nullptr;
	unsigned long addr = (unsigned long)area->addr;
	if (remap_area_pages(addr, phys, size, flags)) {
		vunmap(area->addr);
		return nullptr;
	}
	return (void *)(addr + offset);
}

void __iounmap(const volatile void *addr)
{
	if (((unsigned long)addr & 0xe0000000ul) == KSEG1)
		return;
	vm_struct *p = remove_vm_area((const void *)((unsigned long)addr & PAGE_MASK));
	if (!p)
		printk(KERN_ERR "iounmap: bad address %p\n", (const void *)addr);
	kfree(p);
}
