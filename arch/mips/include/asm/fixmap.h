/*
 * The fixed-mapping range just below 0xFF200000: 16 one-page slots for the
 * temporary coherent mappings (kmap_coherent), 0-7 for process context and
 * 8-15 for interrupt context, one per data-cache colour. They are wired TLB
 * entries, never page-table entries; they nest through Wired and are
 * released in the reverse order.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/mm_types.h>
#include <qarno/types.h>
#include <asm/sim.h>

constexpr unsigned long FIXADDR_TOP = 0xff200000ul;
constexpr unsigned FIX_N_COLOURS = 8;
constexpr unsigned FIX_CMAP_SLOTS = 2 * FIX_N_COLOURS;
constexpr unsigned long FIXADDR_START = FIXADDR_TOP - FIX_CMAP_SLOTS * 4096;

/* The address of coherent-mapping slot n (0 at FIXADDR_START). */
constexpr unsigned long fix_cmap_addr(unsigned slot) { return FIXADDR_TOP - (FIX_CMAP_SLOTS - slot) * 4096; }

/*
 * Maps page at the data-cache colour of user_addr and returns the kernel
 * address; page faults are disabled until kunmap_coherent. The page must
 * not be dcache-dirty. Callable in process and interrupt context.
 */
void *kmap_coherent(page *pg, unsigned long user_addr);
/* Releases the newest coherent mapping. */
void kunmap_coherent();

/*
 * The hosted build's view of a coherent mapping: kernel code reaches it
 * through a host mapping of the frame, made and dropped with the TLB entry.
 */
__always_inline void arch_coherent_mapped(unsigned long vaddr, unsigned long pfn)
{
#ifndef __mips__
	sim_kernel_page_mapped(vaddr, pfn);
#else
	(void)vaddr;
	(void)pfn;
#endif
}
__always_inline void arch_coherent_unmapped(unsigned long vaddr)
{
#ifndef __mips__
	sim_kernel_page_mapped(vaddr, ~0ul);
#else
	(void)vaddr;
#endif
}
