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

/*
 * User entries. The TLB loads entries in even/odd pairs: a global entry
 * makes an empty partner global, and clearing an entry whose partner is
 * global keeps the global bit, so the pair's TLB entry stays global.
 */
__always_inline pte_t *pte_buddy(pte_t *ptep) { return (pte_t *)((unsigned long)ptep ^ sizeof(pte_t)); }
__always_inline void set_pte_at(mm_struct *, unsigned long, pte_t *ptep, pte_t pte)
{
	u32 g = pte_bits().global;
	set_pte(ptep, pte);
	if ((pte & g) && pte_none(*pte_buddy(ptep)))
		set_pte(pte_buddy(ptep), *pte_buddy(ptep) | g);
}
/* A file entry's offset bit may sit at the global bit's place: it is not global. */
__always_inline bool pte_global(pte_t pte)
{
	const pte_layout &b = pte_bits();
	return (pte & b.global) && ((pte & b.present) || !(pte & b.modified));
}
__always_inline void pte_clear_at(mm_struct *, unsigned long, pte_t *ptep)
{
	set_pte(ptep, pte_global(*pte_buddy(ptep)) ? pte_bits().global : 0);
}
__always_inline pte_t ptep_get_and_clear(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	pte_t old = *ptep;
	pte_clear_at(mm, addr, ptep);
	return old;
}

/*
 * Entry changes. Young and dirty also set the hardware bits the access
 * rights allow (valid when readable, dirty when writable), so the next
 * access takes no exception.
 */
__always_inline pte_t pte_mkyoung(pte_t pte)
{
	const pte_layout &b = pte_bits();
	pte |= b.accessed;
	return pte_read(pte) ? pte | b.valid : pte;
}
__always_inline pte_t pte_mkdirty(pte_t pte)
{
	const pte_layout &b = pte_bits();
	pte |= b.modified;
	return pte & b.write ? pte | b.dirty : pte;
}
__always_inline pte_t pte_mkwrite(pte_t pte)
{
	const pte_layout &b = pte_bits();
	pte |= b.write;
	return pte & b.modified ? pte | b.dirty : pte;
}
__always_inline pte_t pte_wrprotect(pte_t pte) { return pte & ~(pte_bits().write | pte_bits().dirty); }
__always_inline pte_t pte_mkold(pte_t pte) { return pte & ~(pte_bits().accessed | pte_bits().valid); }
__always_inline pte_t pte_mkclean(pte_t pte) { return pte & ~(pte_bits().modified | pte_bits().dirty); }
__always_inline pte_t mk_pte(const page *pg, pgprot_t prot) { return pfn_pte(page_to_pfn(pg), prot); }

/*
 * Not-present entries that are not none: a nonlinear file entry carries
 * the file marker at the modified bit's place; any other is a swap entry
 * (area in bits 8-12, offset in bits 13-31).
 */
__always_inline bool pte_file(pte_t pte) { return (pte & (pte_bits().present | pte_bits().modified)) == pte_bits().modified; }
__always_inline unsigned long pte_to_pgoff(pte_t pte)
{
	return ((pte >> 1) & 0x7) | (((pte >> 5) & 1) << 3) | ((pte >> 8) << 4);
}
/* The swap entry (area in bits 25-29, slot offset below) a swap entry of a page table names. */
__always_inline unsigned long pte_to_swp_entry(pte_t pte) { return ((pte >> 8) & 0x1f) << 25 | (pte >> 13); }
__always_inline pte_t pgoff_to_pte(unsigned long off)
{
	return ((off & 0x7) << 1) | (((off >> 3) & 1) << 5) | ((off >> 4) << 8) | pte_bits().modified;
}

/* A directory slot is corrupt when it is not the kernel address of a page. */
__always_inline bool pgd_bad(pgd_t pgd) { return pgd & 0xfff; }

/* Every slot of a directory half points at invalid_pte_table (arch/mips/mm/init.cpp). */
void pgd_init(pgd_t *pgd);
