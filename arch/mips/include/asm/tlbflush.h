/*
 * TLB maintenance (arch/mips/mm/tlb-r4k.cpp). Every operation masks
 * interrupts around its register sequence and gives EntryHi (the running
 * ASID) back before it returns; callable in any context. An address space
 * whose context word is 0 has no entries, so flushing it does nothing.
 */
#pragma once

#include <qarno/mm_types.h>
#include <asm/pgtable-bits.h>

/* Every entry from Wired to the last. */
void local_flush_tlb_all();
/* All entries of an address space: one ASID change (or a new ASID at its next run). */
void local_flush_tlb_mm(mm_struct *mm);
/* The user pages [start, end) of vma's address space; past half the TLB, its whole context. */
void local_flush_tlb_range(vm_area_struct *vma, unsigned long start, unsigned long end);
/* Kernel pages [start, end); past half the TLB, every entry. */
void local_flush_tlb_kernel_range(unsigned long start, unsigned long end);
/* The page pair of addr in vma's address space. */
void local_flush_tlb_page(vm_area_struct *vma, unsigned long addr);
/* A single kernel page pair (probed under ASID 0: kernel entries are global). */
void local_flush_tlb_one(unsigned long addr);

/* One processor: the local forms are the forms. */
inline void flush_tlb_all() { local_flush_tlb_all(); }
inline void flush_tlb_mm(mm_struct *mm) { local_flush_tlb_mm(mm); }
inline void flush_tlb_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	local_flush_tlb_range(vma, start, end);
}
inline void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	local_flush_tlb_kernel_range(start, end);
}
inline void flush_tlb_page(vm_area_struct *vma, unsigned long addr) { local_flush_tlb_page(vma, addr); }
inline void flush_tlb_one(unsigned long addr) { local_flush_tlb_one(addr); }

/*
 * Preload the TLB after a fault resolved addr in vma (both entries of the
 * pair come from the page table; pte is not used). Nothing when vma's
 * address space is not the one the processor runs on.
 */
void __update_tlb(vm_area_struct *vma, unsigned long addr, pte_t pte);

/*
 * Write a permanent entry below Wired and raise Wired past it (board
 * mappings; the coherent mappings nest through Wired the same way).
 */
void add_wired_entry(u32 entrylo0, u32 entrylo1, u32 entryhi, u32 pagemask);

/*
 * Start-up: PageMask 0, Wired 0 (or the "ntlb=" restriction), flush, and
 * generate the refill and fault handlers (build_tlb_refill_handler). Called
 * once from the per-processor trap set-up, after cpu_cache_init.
 */
void tlb_init();

/* The option "ntlb=": 0 = all entries. */
extern int ntlb;
int set_ntlb(char *str);

/* Diagnostic dump of the current ASID's live entries (machine check). */
void dump_tlb_all();

/* The refill and fault handler generator (arch/mips/mm/tlbex.cpp). */
void build_tlb_refill_handler();
