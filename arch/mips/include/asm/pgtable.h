/*
 * Two-level page tables: a directory of 1024 words, one per 4 MB, each the
 * KSEG0 address of a 4 KB table of 1024 entries (asm/pgtable-bits.h).
 * Slots 0-511 cover user space; a user slot without a table points at the
 * shared all-zero invalid_pte_table, so a walk never meets a null slot.
 *
 * The refill handler reads pgd_current, the directory of the address space
 * the processor runs on; the context switch sets it.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/mm_types.h>
#include <asm/pgtable-bits.h>
#include <asm/sim.h>

constexpr unsigned PGDIR_SHIFT = 22;
constexpr unsigned long PGDIR_SIZE = 1ul << PGDIR_SHIFT;
constexpr unsigned PTRS_PER_PGD = 1024;
constexpr unsigned PTRS_PER_PTE = 1024;
constexpr unsigned USER_PTRS_PER_PGD = 512; /* below 0x80000000 */

/*
 * Defined in arch/mips/mm/tlb-r4k.cpp, page aligned. Filled by
 * pagetable_init / pgd_init (the kernel mappings' set-up).
 */
extern pte_t invalid_pte_table[PTRS_PER_PTE];
extern pgd_t swapper_pg_dir[PTRS_PER_PGD];
extern unsigned long pgd_current[1]; /* pgd_t * of the running address space */

/*
 * A mapping's access flags (VM_READ, VM_WRITE, VM_EXEC, VM_SHARED: index
 * 0-15) to entry values; filled by cpu_cache_init once the cache attribute
 * is known.
 */
extern pgprot_t protection_map[16];

__always_inline unsigned pgd_index(unsigned long addr) { return addr >> PGDIR_SHIFT; }
__always_inline unsigned pte_index(unsigned long addr) { return (addr >> 12) & (PTRS_PER_PTE - 1); }

__always_inline pgd_t *pgd_offset(mm_struct *mm, unsigned long addr) { return mm->pgd + pgd_index(addr); }
__always_inline pgd_t *pgd_offset_k(unsigned long addr) { return swapper_pg_dir + pgd_index(addr); }
__always_inline bool pgd_none(pgd_t pgd) { return pgd == (unsigned long)invalid_pte_table; }
/* A slot that cannot hold a table address: its low bits are set. */
__always_inline bool pgd_bad(pgd_t pgd) { return pgd & 0xfff; }
/* The end of addr's 4 MB slot, or end when that comes first (end 0: the top of the space). */
__always_inline unsigned long pgd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
	return boundary - 1 < end - 1 ? boundary : end;
}
/* The entry of addr in the table a slot points at. */
__always_inline pte_t *pte_offset(const pgd_t *pgd, unsigned long addr)
{
	return (pte_t *)*pgd + pte_index(addr);
}

/* Entry tests and fields, for the layout in use. */
__always_inline bool pte_present(pte_t pte) { return pte & pte_bits().present; }
__always_inline bool pte_none(pte_t pte) { return (pte & ~pte_bits().global) == 0; }
__always_inline bool pte_valid(pte_t pte) { return pte & pte_bits().valid; }
__always_inline bool pte_write(pte_t pte) { return pte & pte_bits().write; }
__always_inline bool pte_dirty(pte_t pte) { return pte & pte_bits().modified; }
__always_inline bool pte_young(pte_t pte) { return pte & pte_bits().accessed; }
/* Reads allowed: the read bit, or no no-read bit in the inhibit layout. */
__always_inline bool pte_read(pte_t pte)
{
	const pte_layout &b = pte_bits();
	return b.read ? (pte & b.read) : !(pte & b.no_read);
}
__always_inline unsigned long pte_pfn(pte_t pte) { return pte >> pte_bits().pfn_shift; }
__always_inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot) { return (pfn << pte_bits().pfn_shift) | prot; }

/*
 * Entry changes that take a right away: the software bit and the hardware
 * bit the fast paths set from it (dirty for write, valid for access), so
 * the next such access faults.
 */
__always_inline pte_t pte_wrprotect(pte_t pte) { return pte & ~(pte_bits().write | pte_bits().dirty); }
__always_inline pte_t pte_mkclean(pte_t pte) { return pte & ~(pte_bits().modified | pte_bits().dirty); }
__always_inline pte_t pte_mkold(pte_t pte) { return pte & ~(pte_bits().accessed | pte_bits().valid); }

/*
 * Writes an entry. In the hosted build an entry of the kernel's own tables
 * for 0xC0000000 and up is mirrored as a host mapping of its frame, removed
 * when the entry stops being present, so kernel code reaches vmalloc and
 * I/O mappings directly and a use after unmapping faults at once.
 */
__always_inline void set_pte(pte_t *ptep, pte_t pte)
{
	*ptep = pte;
#ifndef __mips__
	sim_kernel_pte_written(ptep, pte);
#endif
}
__always_inline void pte_clear(pte_t *ptep) { set_pte(ptep, 0); }
/* Clears a user entry, keeping the global bit when the other entry of its pair has it (they share a TLB entry). */
__always_inline void pte_clear_pair(pte_t *ptep)
{
	const pte_t *buddy = (const pte_t *)((unsigned long)ptep ^ sizeof(pte_t));
	set_pte(ptep, *buddy & pte_bits().global);
}

/* Every slot of a directory half points at invalid_pte_table (arch/mips/mm/init.cpp). */
void pgd_init(pgd_t *pgd);
