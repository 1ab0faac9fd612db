/*
 * Kernel addresses of RAM and page frames: the cached direct map puts
 * physical address p at 0x80000000 + p, so page frame n lives at
 * 0x80000000 + n * 4096. The same code in both builds.
 */
#pragma once

#include <qarno/bootmem.h> /* PAGE_SHIFT, PAGE_SIZE, PFN_* */
#include <qarno/compiler.h>
#include <qarno/mm_types.h>
#include <qarno/types.h>

constexpr unsigned long PAGE_OFFSET = 0x80000000ul;
constexpr unsigned long PAGE_MASK = ~0xffful;

__always_inline unsigned long __pa(const volatile void *kaddr) { return (unsigned long)kaddr - PAGE_OFFSET; }
__always_inline void *__va(unsigned long paddr) { return (void *)(paddr + PAGE_OFFSET); }
__always_inline unsigned long virt_to_pfn(const volatile void *kaddr) { return __pa(kaddr) >> 12; }
__always_inline page *virt_to_page(const volatile void *kaddr) { return pfn_to_page(virt_to_pfn(kaddr)); }

/* Whether a kernel address is a direct-map address of a frame with a page record. */
bool __virt_addr_valid(const volatile void *kaddr);
/* 1 when the boot memory map has RAM (or start-up RAM) at the frame, else 0. */
int page_is_ram(unsigned long pfn);

/*
 * The shared zero page block: 1 page, or 8 (one per cache colour) on
 * processors with virtual-coherency exceptions; zero_page_mask selects the
 * colour's page within it.
 */
extern unsigned long empty_zero_page;
extern unsigned long zero_page_mask;
__always_inline page *zero_page_at(unsigned long user_addr)
{
	return virt_to_page((void *)(empty_zero_page + (user_addr & zero_page_mask)));
}

struct vm_area_struct;
/*
 * Copies of user pages that avoid cache aliases: through a coherent mapping
 * at the user address's colour when the source page is mapped and not
 * dcache-dirty, else through the kernel address.
 */
void copy_user_highpage(page *to, page *from, unsigned long user_addr, vm_area_struct *vma);
void copy_to_user_page(vm_area_struct *vma, page *pg, unsigned long user_addr, void *dst, const void *src,
		       unsigned long len);
void copy_from_user_page(vm_area_struct *vma, page *pg, unsigned long user_addr, void *dst, const void *src,
			 unsigned long len);

/* Start-up: the kernel directory (paging_init, asm/bootinfo.h) and the zero pages. */
void pagetable_init();
void fixrange_init(unsigned long start, unsigned long end, pgd_t *pgd_base);
unsigned long setup_zero_pages();
