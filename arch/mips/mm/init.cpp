/*
 * The kernel's page directory and its start-up, the coherent temporary
 * mappings and the user-page copies built on them, the zero pages, the
 * memory report and the freeing of start-up memory.
 *
 * Layout: user space below 0x80000000; the cached and uncached direct maps
 * of the first 512 MB (KSEG0, KSEG1); the vmalloc and I/O-mapping area
 * from 0xC0000000 to 0xFF1ED000, mapped through swapper_pg_dir; 16
 * coherent-mapping slots below 0xFF200000, mapped by wired TLB entries.
 */
#include <asm/board.h>
#include <asm/bootinfo.h>
#include <asm/cacheflush.h>
#include <asm/cpu-info.h>
#include <asm/fixmap.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/page-gen.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

unsigned long empty_zero_page;
unsigned long zero_page_mask;

extern "C" char _text[], _etext[], _edata[], __init_begin[], __init_end[];

namespace {

constexpr u8 POISON_FREE_INITMEM = 0xcc;

/* The live coherent mappings, newest last (they nest through Wired). */
constinit unsigned long cmap_live[FIX_CMAP_SLOTS];
constinit unsigned cmap_depth;

bool page_dcache_dirty(const page *pg) { return test_bit(PG_dcache_dirty, &pg->flags); }

/* The kernel read-write entry of a frame: its EntryLo form keeps the hardware bits only. */
pte_t kernel_rw_pte(unsigned long pfn)
{
	const pte_layout &b = pte_bits();
	return pfn_pte(pfn, _page_cachable_default | b.present | b.read | b.write | b.global | b.valid | b.dirty);
}

} // namespace

/* Every slot of the directory's first 512 points at the shared empty table. */
void pgd_init(pgd_t *pgd)
{
	/* Run for every new address space: eight stores to a loop turn. */
	pgd_t entry = (pgd_t)invalid_pte_table;
	static_assert(USER_PTRS_PER_PGD % 8 == 0);
#pragma GCC unroll 8
	for (unsigned i = 0; i < USER_PTRS_PER_PGD; i++)
		pgd[i] = entry;
}

/* No fixed mapping has a page table: the coherent slots are wired TLB entries. */
void __init fixrange_init(unsigned long, unsigned long, pgd_t *) {}

void __init pagetable_init()
{
	pgd_init(swapper_pg_dir);
	pgd_init(swapper_pg_dir + USER_PTRS_PER_PGD);
	fixrange_init(FIXADDR_START, FIXADDR_TOP, swapper_pg_dir);
}

void __init paging_init()
{
	unsigned long max_zone_pfns[1] = { max_low_pfn };
	pagetable_init();
	free_area_init_nodes(max_zone_pfns);
}

void *kmap_coherent(page *pg, unsigned long user_addr)
{
	BUG_ON(page_dcache_dirty(pg));
	pagefault_disable();
	unsigned slot = (user_addr >> 12) & (FIX_N_COLOURS - 1);
	if (in_interrupt())
		slot += FIX_N_COLOURS;
	unsigned long vaddr = fix_cmap_addr(slot);
	unsigned long pfn = page_to_pfn(pg);
	u32 entrylo = pte_to_entrylo(kernel_rw_pte(pfn));

	unsigned long flags = arch_local_irq_save();
	u32 old_ctx = read_c0_entryhi();
	write_c0_entryhi(vaddr & ~0x1ffful);
	write_c0_entrylo0(entrylo);
	write_c0_entrylo1(entrylo);
	unsigned idx = read_c0_wired();
	write_c0_wired(idx + 1);
	write_c0_index(idx);
	mtc0_tlbw_hazard();
	tlb_write_indexed();
	write_c0_entryhi(old_ctx);
	cmap_live[cmap_depth++ % FIX_CMAP_SLOTS] = vaddr;
	arch_coherent_mapped(vaddr, pfn);
	arch_local_irq_restore(flags);
	return (void *)vaddr;
}

void kunmap_coherent()
{
	unsigned long flags = arch_local_irq_save();
	u32 old_ctx = read_c0_entryhi();
	unsigned wired = read_c0_wired() - 1;
	write_c0_wired(wired);
	write_c0_index(wired);
	write_c0_entryhi(UNIQUE_ENTRYHI(wired));
	write_c0_entrylo0(0);
	write_c0_entrylo1(0);
	mtc0_tlbw_hazard();
	tlb_write_indexed();
	write_c0_entryhi(old_ctx);
	if (cmap_depth)
		arch_coherent_unmapped(cmap_live[--cmap_depth % FIX_CMAP_SLOTS]);
	arch_local_irq_restore(flags);
	pagefault_enable();
}

void copy_user_highpage(page *to, page *from, unsigned long user_addr, vm_area_struct *)
{
	void *vto = page_address(to);
	pagefault_disable();
	if (page_mapped(from) && !page_dcache_dirty(from)) {
		void *vfrom = kmap_coherent(from, user_addr);
		copy_page(vto, vfrom);
		kunmap_coherent();
	} else {
		copy_page(vto, page_address(from));
	}
	flush_data_cache_page((unsigned long)vto);
	pagefault_enable();
}

void copy_to_user_page(vm_area_struct *vma, page *pg, unsigned long user_addr, void *dst, const void *src,
		       unsigned long len)
{
	if (page_mapped(pg) && !page_dcache_dirty(pg)) {
		void *vto = (char *)kmap_coherent(pg, user_addr) + (user_addr & ~PAGE_MASK);
		memcpy(vto, src, len);
		kunmap_coherent();
	} else {
		memcpy(dst, src, len);
		set_bit(PG_dcache_dirty, &pg->flags);
	}
	if (vma->vm_flags & VM_EXEC)
		flush_cache_page(vma, user_addr, page_to_pfn(pg));
}

void copy_from_user_page(vm_area_struct *, page *pg, unsigned long user_addr, void *dst, const void *src,
			 unsigned long len)
{
	if (page_mapped(pg) && !page_dcache_dirty(pg)) {
		const void *vfrom = (const char *)kmap_coherent(pg, user_addr) + (user_addr & ~PAGE_MASK);
		memcpy(dst, vfrom, len);
		kunmap_coherent();
	} else {
		memcpy(dst, src, len);
		set_bit(PG_dcache_dirty, &pg->flags);
	}
}

int page_is_ram(unsigned long pfn)
{
	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry &e = boot_mem_map.map[i];
		if (e.type != BOOT_MEM_RAM && e.type != BOOT_MEM_INIT_RAM)
			continue;
		unsigned long start = PFN_UP(e.addr), end = PFN_DOWN(e.addr + e.size);
		if (pfn >= start && pfn < end)
			return 1;
	}
	return 0;
}

bool __virt_addr_valid(const volatile void *kaddr)
{
	unsigned long pfn = ((unsigned long)kaddr - PAGE_OFFSET) >> PAGE_SHIFT;
	return pfn >= min_low_pfn && pfn < max_mapnr;
}

/* One zero page, or one per cache colour where virtual-coherency exceptions exist. */
unsigned long __init setup_zero_pages()
{
	unsigned order = (cpu_data[0].options & MIPS_CPU_VCE) ? 3 : 0;
	empty_zero_page = __get_free_pages(GFP_KERNEL | __GFP_ZERO, order);
	if (!empty_zero_page)
		panic("Oh boy, that early out of memory?");
	page *pg = virt_to_page((void *)empty_zero_page);
	split_page(pg, order);
	for (unsigned long i = 0; i < (1ul << order); i++)
		set_bit(PG_reserved, &pg[i].flags);
	zero_page_mask = ((PAGE_SIZE << order) - 1) & PAGE_MASK;
	return 1ul << order;
}

void __init mem_init()
{
	max_mapnr = max_low_pfn;
	high_memory = __va(max_low_pfn << PAGE_SHIFT);

	totalram_pages += free_all_bootmem();
	totalram_pages -= setup_zero_pages();

	unsigned long ram = 0, reserved = 0;
	for (unsigned long pfn = 0; pfn < max_low_pfn; pfn++) {
		if (!page_is_ram(pfn) || pfn < min_low_pfn || pfn >= max_mapnr)
			continue;
		ram++;
		if (test_bit(PG_reserved, &pfn_to_page(pfn)->flags))
			reserved++;
	}
	num_physpages = ram;

	long codesize = _etext - _text, datasize = _edata - _etext, initsize = __init_end - __init_begin;
	printk(KERN_INFO "Memory: %luk/%luk available (%ldk kernel code, %ldk reserved, %ldk data, %ldk init, %ldk highmem)\n",
	       nr_free_pages() << (PAGE_SHIFT - 10), ram << (PAGE_SHIFT - 10), codesize >> 10,
	       (long)(reserved << (PAGE_SHIFT - 10)), datasize >> 10, initsize >> 10, 0l);
}

static void free_init_page(unsigned long pfn)
{
	page *pg = pfn_to_page(pfn);
	clear_bit(PG_reserved, &pg->flags);
	pg->_count = 1;
	memset(__va(PFN_PHYS(pfn)), POISON_FREE_INITMEM, PAGE_SIZE);
	__free_pages(pg, 0);
	totalram_pages++;
}

void free_init_pages(const char *what, unsigned long begin, unsigned long end)
{
	for (unsigned long pfn = PFN_UP(begin); pfn < PFN_DOWN(end); pfn++)
		free_init_page(pfn);
	printk(KERN_INFO "Freeing %s: %ldk freed\n", what, (long)((end - begin) >> 10));
}

void free_initmem()
{
	prom_free_prom_memory();
	free_init_pages("unused kernel memory", __pa(__init_begin), __pa(__init_end));
}

/*
 * The firmware may leave the image in memory the board withholds (its
 * reserved regions): those pages never were the page allocator's and stay
 * with their region.
 */
void __init free_initrd_mem(unsigned long start, unsigned long end)
{
	unsigned long begin = __pa((void *)start), stop = __pa((void *)end), kept = 0;
	for (unsigned long pfn = PFN_UP(begin); pfn < PFN_DOWN(stop); pfn++) {
		if (brcm_withheld_end(PFN_PHYS(pfn), PAGE_SIZE))
			kept += PAGE_SIZE;
		else
			free_init_page(pfn);
	}
	printk(KERN_INFO "Freeing initrd memory: %ldk freed\n", (long)((stop - begin - kept) >> 10));
}
