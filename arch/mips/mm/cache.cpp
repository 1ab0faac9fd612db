/*
 * The cache operation table and what is built on it: the start-up entry
 * cpu_cache_init, the protection map, page-cache coherence (the
 * dcache-dirty flag and cache colours), the cacheflush and cachectl system
 * calls and the read-ahead invalidation after DMA.
 *
 * The dcache-dirty flag of a page-cache page is set while no process maps
 * the file (the write-back is deferred) and cleared when a user mapping of
 * the page is installed, after a write-back if the colours differ or the
 * mapping is executable.
 */
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/uaccess.h>
#include <asm/cacheflush.h>
#include <asm/cpu-info.h>
#include <asm/pgtable.h>
#include <asm/r4kcache.h>
#include "c-r4k.h"

void (*flush_cache_all)();
void (*__flush_cache_all)();
void (*flush_cache_mm)(mm_struct *mm);
void (*flush_cache_range)(vm_area_struct *vma, unsigned long start, unsigned long end);
void (*flush_cache_page)(vm_area_struct *vma, unsigned long user_addr, unsigned long pfn);
void (*flush_icache_range)(unsigned long start, unsigned long end);
void (*local_flush_icache_range)(unsigned long start, unsigned long end);
void (*__flush_cache_vmap)();
void (*__flush_cache_vunmap)();
void (*__flush_kernel_vmap_range)(unsigned long addr, int size);
void (*flush_cache_sigtramp)(unsigned long user_addr);
void (*flush_icache_all)();
void (*local_flush_data_cache_page)(void *page_addr);
void (*flush_data_cache_page)(unsigned long page_addr);
void (*_dma_cache_wback_inv)(unsigned long addr, unsigned long size);
void (*_dma_cache_wback)(unsigned long addr, unsigned long size);
void (*_dma_cache_inv)(unsigned long addr, unsigned long size);

unsigned long shm_align_mask = PAGE_SIZE - 1;
pgprot_t protection_map[16];

namespace {

/* Index bits: read 0x1, write 0x2, exec 0x4, shared 0x8. */
void __init setup_protection_map()
{
	u32 a = _page_cachable_default;
	if (pte_layout_rixi()) {
		/* present 0x1, write 0x2, no-exec 0x10, no-read 0x20 */
		static constexpr u32 bits[16] = { 0x31, 0x11, 0x31, 0x11, 0x21, 0x01, 0x21, 0x01,
						  0x31, 0x11, 0x33, 0x13, 0x21, 0x01, 0x23, 0x03 };
		for (int i = 0; i < 16; i++)
			protection_map[i] = a | bits[i];
		return;
	}
	/* present 0x1, read 0x2, write 0x4; no access is present with the fixed attribute 3 */
	static constexpr u32 bits[16] = { 0, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3, 0x3,
					  0, 0x3, 0x7, 0x7, 0x3, 0x3, 0x7, 0x7 };
	for (int i = 0; i < 16; i++)
		protection_map[i] = bits[i] ? a | bits[i] : _PAGE_PRESENT | (_CACHE_CACHABLE_NONCOHERENT << _CACHE_SHIFT);
}

bool mapping_mapped(const address_space *m) { return m->i_mmap.node || !list_empty(&m->i_mmap_nonlinear); }

bool page_dcache_dirty(const page *pg) { return test_bit(PG_dcache_dirty, &pg->flags); }
void set_page_dcache_dirty(page *pg) { set_bit(PG_dcache_dirty, &pg->flags); }
void clear_page_dcache_dirty(page *pg) { clear_bit(PG_dcache_dirty, &pg->flags); }

} // namespace

void __init cpu_cache_init()
{
	if (cpu_data[0].options & MIPS_CPU_4K_CACHE)
		r4k_cache_init();
	setup_protection_map();
}

void __flush_dcache_page(page *pg)
{
	address_space *mapping = page_mapping(pg);
	if (mapping && !mapping_mapped(mapping)) {
		set_page_dcache_dirty(pg);
		return;
	}
	flush_data_cache_page((unsigned long)page_address(pg));
}

/* The deferred write-back of a page marked dirty in the cache: out of line, as most pages are not. */
static __noinline void update_dirty_page_cache(vm_area_struct *vma, unsigned long user_addr, page *pg)
{
	if (!page_mapping(pg))
		return;
	unsigned long kaddr = (unsigned long)page_address(pg);
	if ((vma->vm_flags & VM_EXEC) || pages_do_alias(kaddr, user_addr & ~(PAGE_SIZE - 1)))
		flush_data_cache_page(kaddr);
	clear_page_dcache_dirty(pg);
}

void __update_cache(vm_area_struct *vma, unsigned long user_addr, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);
	if (pfn < min_low_pfn || pfn >= max_mapnr)
		return;
	page *pg = pfn_to_page(pfn);
	if (page_dcache_dirty(pg))
		update_dirty_page_cache(vma, user_addr, pg);
}

void __flush_anon_page(page *pg, unsigned long user_addr)
{
	unsigned long kaddr = (unsigned long)page_address(pg);
	if (!pages_do_alias(kaddr, user_addr))
		return;
	if (page_mapped(pg) && !page_dcache_dirty(pg)) {
		void *coherent = kmap_coherent(pg, user_addr);
		flush_data_cache_page((unsigned long)coherent);
		kunmap_coherent();
	} else {
		flush_data_cache_page(kaddr);
	}
}

/*
 * The read-ahead lines at the ends of a range: the first and the last
 * secondary line, then the second and the one before the last; the lines
 * between are not touched. Every operation is protected, so an unmapped
 * address skips only its own operation.
 */
void brcm_inv_prefetch(unsigned long addr, unsigned long size)
{
	unsigned long lsize = cpu_data[0].scache.linesz;
	/* Without a secondary cache there is no read-ahead line to invalidate. */
	if (!lsize)
		return;
	unsigned long first = addr & ~(lsize - 1);
	/* From the range's own end: an unaligned start must not hide its last line. */
	unsigned long last = (addr + size - 1) & ~(lsize - 1);
	protected_cache_op(Hit_Writeback_Inv_SD, first);
	if (last == first)
		return;
	protected_cache_op(Hit_Writeback_Inv_SD, last);
	if (first + lsize == last)
		return;
	protected_cache_op(Hit_Writeback_Inv_SD, first + lsize);
	if (first + lsize < last - lsize)
		protected_cache_op(Hit_Writeback_Inv_SD, last - lsize);
}

long brcm_cacheflush(unsigned long addr, unsigned long bytes, unsigned int cache)
{
	if (bytes == 0)
		return 0;
	if ((addr | bytes | (addr + bytes)) & get_addr_limit())
		return -EFAULT;

	if (cache & ICACHE) {
		flush_icache_range(addr, addr + bytes);
		return 0;
	}

	if (cache & DCACHE) {
		if (bytes >= dcache_size) {
			r4k_blast_dcache();
			r4k_blast_scache();
			__sync();
			return 0;
		}
		mm_struct *mm = current_mm();
		if (!mm) /* a kernel thread has no user pages */
			return -EFAULT;
		/*
		 * A page is flushed through its user address only when its entry
		 * lets the kernel read it: a cache operation on an inaccessible
		 * page would fault in kernel mode with no fix-up.
		 */
		mmap_read_lock(mm);
		for (unsigned long a = addr & ~(PAGE_SIZE - 1); a < addr + bytes; a += PAGE_SIZE) {
			pte_t pte = *pte_offset(pgd_offset(mm, a), a);
			if (!pte_present(pte) || !pte_read(pte)) {
				mmap_read_unlock(mm);
				return -EFAULT;
			}
			r4k_blast_dcache_page(a);
			r4k_blast_scache_page(a);
		}
		mmap_read_unlock(mm);
	}

	if (cache & CACHEFLUSH_PREFETCH)
		brcm_inv_prefetch(addr, bytes);
	__sync();
	return 0;
}

long sys_cacheflush(unsigned long addr, unsigned long bytes, unsigned int cache)
{
	return brcm_cacheflush(addr, bytes, cache);
}

/* No cache control is offered to user space. */
long sys_cachectl(char *, int, int) { return -ENOSYS; }
