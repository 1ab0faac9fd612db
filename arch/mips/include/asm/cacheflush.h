/*
 * Cache maintenance. The primary caches are virtually indexed and kept
 * coherent neither with each other, nor with DMA, nor between two virtual
 * addresses of one page; every subsystem maintains them only through the
 * hooks below, filled once by cpu_cache_init at the end of the
 * architecture set-up (before that every hook is null and nothing may call
 * one). The hooks run in any context and take no lock.
 *
 * Two addresses of one page alias in the data cache when
 * (a ^ b) & shm_align_mask is not zero.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/mm_types.h>
#include <qarno/types.h>
#include <asm/pgtable-bits.h>
#include <asm/tlbflush.h>

/* cache_desc flags (asm/cpu-info.h has MIPS_CACHE_NOT_PRESENT, 0x01). */
constexpr u8 MIPS_CACHE_VTAG = 0x02;    /* virtually tagged */
constexpr u8 MIPS_CACHE_ALIASES = 0x04; /* two addresses of a page may sit in different lines */
constexpr u8 MIPS_CACHE_IC_F_DC = 0x08; /* the instruction cache refills from the data cache */
constexpr u8 MIPS_CACHE_PINDEX = 0x20;  /* physically indexed */

/*
 * The cache operation table. Kernel addresses unless named user; ranges
 * are [start, end) or (address, size) with size at least 1.
 */
extern void (*flush_cache_all)();      /* nothing on this processor */
extern void (*__flush_cache_all)();    /* every primary line (and secondary on some) */
extern void (*flush_cache_mm)(mm_struct *mm);
extern void (*flush_cache_range)(vm_area_struct *vma, unsigned long start, unsigned long end);
extern void (*flush_cache_page)(vm_area_struct *vma, unsigned long user_addr, unsigned long pfn);
/* Make instructions written in [start, end) visible to fetch; ends with a hazard barrier. */
extern void (*flush_icache_range)(unsigned long start, unsigned long end);
extern void (*local_flush_icache_range)(unsigned long start, unsigned long end); /* no barrier */
extern void (*__flush_cache_vmap)();   /* after a kernel mapping is made */
extern void (*__flush_cache_vunmap)(); /* before a kernel mapping is removed */
extern void (*__flush_kernel_vmap_range)(unsigned long addr, int size);
extern void (*flush_cache_sigtramp)(unsigned long user_addr);
extern void (*flush_icache_all)();
extern void (*local_flush_data_cache_page)(void *page_addr);
extern void (*flush_data_cache_page)(unsigned long page_addr);
/* DMA: null operations when the board's DMA is coherent ("coherentio"). */
extern void (*_dma_cache_wback_inv)(unsigned long addr, unsigned long size);
extern void (*_dma_cache_wback)(unsigned long addr, unsigned long size);
extern void (*_dma_cache_inv)(unsigned long addr, unsigned long size); /* line-aligned ranges only */

/* Set once by the cache probe. */
extern unsigned long icache_size, dcache_size, scache_size; /* bytes; 0 = absent */
extern unsigned long shm_align_mask;
extern int cca;        /* "cca=": coherency attribute, -1 = the firmware's */
extern int coherentio; /* "coherentio": DMA needs no cache maintenance */

/* The secondary-cache operations (no-ops without a secondary cache). */
struct bcache_ops {
	void (*bc_enable)();
	void (*bc_disable)();
	void (*bc_wback_inv)(unsigned long addr, unsigned long size);
	void (*bc_inv)(unsigned long addr, unsigned long size);
};
extern const bcache_ops *bcops;

/* Whether two addresses of one page would sit in different data-cache lines. */
__always_inline bool pages_do_alias(unsigned long a, unsigned long b) { return (a ^ b) & shm_align_mask; }

/*
 * A temporary kernel mapping of pg at the cache colour of user_addr, and
 * its release (the kernel mappings, arch/mips/mm/init.cpp). Page faults
 * are disabled in between; mappings are released in reverse order.
 */
void *kmap_coherent(page *pg, unsigned long user_addr);
void kunmap_coherent();

/* Start-up: probe, fill the table, generate the page routines, build protection_map. */
void cpu_cache_init();
void r4k_cache_init();

/* Page-cache coherence (memory management and the user-page copies). */
void __flush_dcache_page(page *pg);
void __update_cache(vm_area_struct *vma, unsigned long user_addr, pte_t pte);
void __flush_anon_page(page *pg, unsigned long user_addr);

/* Whether the data cache can alias at all. */
__always_inline bool cpu_has_dc_aliases() { return cpu_data[0].dcache.flags & MIPS_CACHE_ALIASES; }

inline void flush_dcache_page(page *pg)
{
	if (cpu_has_dc_aliases())
		__flush_dcache_page(pg);
}

inline void flush_anon_page(vm_area_struct *, page *pg, unsigned long user_addr)
{
	if (cpu_has_dc_aliases() && page_anon(pg))
		__flush_anon_page(pg, user_addr);
}

/* After a user entry for user_addr is set: preload the TLB, then the deferred write-back. */
inline void update_mmu_cache(vm_area_struct *vma, unsigned long user_addr, pte_t *ptep)
{
	pte_t pte = *ptep;
	__update_tlb(vma, user_addr, pte);
	__update_cache(vma, user_addr, pte);
}

/* The cacheflush system call: cache bits ICACHE 0x1, DCACHE 0x2, and the read-ahead lines. */
constexpr unsigned ICACHE = 0x1;
constexpr unsigned DCACHE = 0x2;
constexpr unsigned BCACHE = 0x3;
constexpr unsigned CACHEFLUSH_PREFETCH = 0x80000000;
long sys_cacheflush(unsigned long addr, unsigned long bytes, unsigned int cache);
long brcm_cacheflush(unsigned long addr, unsigned long bytes, unsigned int cache);
long sys_cachectl(char *addr, int nbytes, int op);

/* Invalidate the read-ahead (secondary) lines at both ends of a range after DMA into it. */
void brcm_inv_prefetch(unsigned long addr, unsigned long size);

/* The board's cache facts for its sysfs attributes. */
struct brcm_cache_info {
	u32 max_writeback;    /* secondary line size, or 32 */
	u32 max_writethrough; /* 0 */
	u32 prefetch_enabled; /* 1 */
};
static_assert(sizeof(brcm_cache_info) == 12);
void brcm_get_cache_info(brcm_cache_info *info);

/*
 * The cache-error vector (128 bytes, run uncached) and the trap set-up's
 * hook that installs it at offset 0x100 of the uncached exception base;
 * cpu_cache_init points the hook at r4k_cache_error_setup.
 */
extern "C" const u32 except_vec2_generic[32];
void r4k_cache_error_setup();
extern void (*board_cache_error_setup)();

/* Scratch-pad RAM probe (24K/34K/74K/1004K types only; nothing on the target). */
void spram_config();
