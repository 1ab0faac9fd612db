/*
 * The 32-bit page-table entry. Two layouts exist; the processor's
 * read/execute-inhibit option (MIPS_CPU_RIXI, known once cpu_probe has run
 * and never changing after) selects one for the life of the system. The
 * target's 34K-class core has no inhibit bits: PTE_PLAIN is its layout.
 *
 * Software bits (present, read/write, accessed, modified) are kept by the
 * fault handlers; the hardware bits (global, valid, dirty, cache attribute,
 * frame number) sit so that one shift (a rotation for the inhibit layout)
 * turns the entry into an EntryLo value.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/types.h>
#include <asm/cpu-info.h>

typedef u32 pte_t;
typedef u32 pgprot_t;

/* The bit masks of one layout; 0 where the layout has no such bit. */
struct pte_layout {
	u32 present;   /* software: the entry maps a page */
	u32 read;      /* software: reads allowed (plain layout only) */
	u32 write;     /* software: writes allowed */
	u32 accessed;  /* software */
	u32 modified;  /* software */
	u32 no_exec;   /* inhibit layout only: becomes EntryLo bit 30 */
	u32 no_read;   /* inhibit layout only: becomes EntryLo bit 31 */
	u32 global;    /* hardware from here on */
	u32 valid;
	u32 dirty;     /* hardware write enable */
	u8 cache_shift; /* lowest bit of the 3-bit cache attribute */
	u8 pfn_shift;   /* lowest bit of the frame number */
	u8 entrylo_shift; /* entry >> this (rotated for the inhibit layout) is EntryLo */
};

constexpr pte_layout PTE_PLAIN = {
	.present = 1u << 0, .read = 1u << 1, .write = 1u << 2, .accessed = 1u << 3,
	.modified = 1u << 4, .no_exec = 0, .no_read = 0, .global = 1u << 5, .valid = 1u << 6,
	.dirty = 1u << 7, .cache_shift = 8, .pfn_shift = 11, .entrylo_shift = 5,
};

constexpr pte_layout PTE_RIXI = {
	.present = 1u << 0, .read = 0, .write = 1u << 1, .accessed = 1u << 2,
	.modified = 1u << 3, .no_exec = 1u << 4, .no_read = 1u << 5, .global = 1u << 6,
	.valid = 1u << 7, .dirty = 1u << 8, .cache_shift = 9, .pfn_shift = 12, .entrylo_shift = 6,
};

/* The target's layout as plain names (the generated handlers' constants). */
constexpr u32 _PAGE_PRESENT = PTE_PLAIN.present;
constexpr u32 _PAGE_READ = PTE_PLAIN.read;
constexpr u32 _PAGE_WRITE = PTE_PLAIN.write;
constexpr u32 _PAGE_ACCESSED = PTE_PLAIN.accessed;
constexpr u32 _PAGE_MODIFIED = PTE_PLAIN.modified;
constexpr u32 _PAGE_GLOBAL = PTE_PLAIN.global;
constexpr u32 _PAGE_VALID = PTE_PLAIN.valid;
constexpr u32 _PAGE_DIRTY = PTE_PLAIN.dirty;
constexpr u32 _CACHE_SHIFT = PTE_PLAIN.cache_shift;
constexpr u32 _PFN_SHIFT = PTE_PLAIN.pfn_shift;
constexpr u32 _CACHE_MASK = 7u << _CACHE_SHIFT;

/* Cache attributes (the 3-bit field's values). */
constexpr u32 _CACHE_UNCACHED = 2;
constexpr u32 _CACHE_CACHABLE_NONCOHERENT = 3;

/* Whether the inhibit layout is in use; valid from cpu_probe on. */
__always_inline bool pte_layout_rixi() { return cpu_data[0].options & MIPS_CPU_RIXI; }

/* The layout in use. */
__always_inline const pte_layout &pte_bits() { return pte_layout_rixi() ? PTE_RIXI : PTE_PLAIN; }

/*
 * EntryLo of an entry: a shift for the plain layout; for the inhibit layout
 * the shift is a rotation, carrying no-read and no-execute to EntryLo bits
 * 31 and 30. Either way EntryLo bit 0 is global, 1 valid, 2 dirty, 5:3 the
 * cache attribute and the frame number starts at bit 6.
 */
__always_inline u32 pte_to_entrylo(pte_t pte)
{
	if (pte_layout_rixi())
		return (pte >> 6) | ((pte & 0x30) << 26);
	return pte >> 5;
}

/*
 * The cache attribute placed in every normal entry (the coherency
 * attribute shifted to the layout's cache field), set by the cache set-up.
 */
extern u32 _page_cachable_default;
