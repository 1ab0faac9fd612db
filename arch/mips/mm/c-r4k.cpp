/*
 * The cache probe and the routines of the cache operation table for
 * 4K-style caches. r4k_cache_init runs once at the end of the architecture
 * set-up: it probes the primary caches (from Config1 on MIPS32-class
 * cores, from Config on the older families) and the secondary cache,
 * chooses the whole-cache and per-page routines (32-byte primary lines;
 * the secondary routines by its line size), fills the hooks, generates
 * clear_page and copy_page, empties the caches and sets the coherency
 * attribute of KSEG0 and of every normal page-table entry.
 *
 * After start-up nothing here changes; the routines run in any context.
 */
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/cacheflush.h>
#include <asm/cpu-info.h>
#include <asm/io.h>
#include <asm/mipsregs.h>
#include <asm/mmu_context.h>
#include <asm/page-gen.h>
#include <asm/pgtable.h>
#include <asm/r4kcache.h>
#include <asm/traps.h>
#include "c-r4k.h"

// Reads the configuration registers into cpu_data[0] and the three size variables, by which the
// kernel-range and DMA flushes later choose between walking a range line by line and emptying a
// whole cache. Control enters through r4k_cache_init, whose steps build on one another: sizes
// first, then the blast pointers chosen from them, then the hooks that call through those
// pointers, and the KSEG0 attribute near the end. DMA maintenance goes on from the primary cache
// to the secondary through bcops. cca and coherentio are read during that run, so their early
// parameters must be parsed before it. The scratch-pad set-up stands apart and uses none of the
// probed sizes.
extern "C" char _text[];

unsigned long icache_size, dcache_size, scache_size;
// These pointers are null until setup_routines fills them, so no flush may go through them before
// r4k_cache_init has got that far.
void (*r4k_blast_dcache_page)(unsigned long page);
void (*r4k_blast_dcache)();
void (*r4k_blast_icache_page)(unsigned long page);
void (*r4k_blast_icache)();
void (*r4k_blast_scache_page)(unsigned long page);
void (*r4k_blast_scache)();
// The coherency attribute already shifted to its place in a page-table entry; coherency_setup
// computes it from cca.
u32 _page_cachable_default;
// -1 means that no attribute was asked for; coherency_setup then keeps the one found in Config.
int cca = -1;
int coherentio;
void (*board_cache_error_setup)();

namespace {

// Any of these bits means Config1 may be read, and through its M bit perhaps Config2, which is
// what the secondary probe relies on.
constexpr u32 MIPS32_64_R1_R2 = MIPS_CPU_ISA_M32R1 | MIPS_CPU_ISA_M32R2 | MIPS_CPU_ISA_M64R1 | MIPS_CPU_ISA_M64R2;

const char *const way_string[] __initconst = { "", "direct mapped", "2-way", "3-way", "4-way",
					       "5-way", "6-way", "7-way", "8-way" };

/* Index of the lowest set bit; 0 for 0 (a cache without lines has no way bit). */
unsigned lowest_bit(unsigned long x) { return x ? __builtin_ctzl(x) : 0; }

u32 type() { return cpu_data[0].cputype; }

bool is_r4k_sc_mc(u32 t)
{
	return t == CPU_R4000SC || t == CPU_R4000MC || t == CPU_R4400SC || t == CPU_R4400MC;
}

bool is_r10k(u32 t) { return t == CPU_R10000 || t == CPU_R12000 || t == CPU_R14000; }

/* The types whose whole-cache flush includes the secondary cache. */
bool flushes_scache(u32 t) { return is_r4k_sc_mc(t) || is_r10k(t); }

bool is_alchemy(u32 t)
{
	return t == CPU_AU1000 || t == CPU_AU1100 || t == CPU_AU1200 || t == CPU_AU1210 ||
	       t == CPU_AU1250 || t == CPU_AU1500 || t == CPU_AU1550 || t == CPU_AU1300;
}

// The bound keeps an associativity above 8, which a Config1 or Config2 field cannot always exclude
// by itself, from reading past the nine entries.
const char *ways_text(unsigned ways) { return ways < 9 ? way_string[ways] : ""; }

// Overloads for the three hook signatures: assigning cache_noop to a function pointer picks the
// one that fits its type.
void cache_noop() {}
void cache_noop(unsigned long) {}
void cache_noop(unsigned long, unsigned long) {}

/* One operation per line of lsize bytes from the line holding start to the one holding end - 1; nothing when empty. */
template <unsigned op, bool prot> void line_range(unsigned long start, unsigned long end, unsigned long lsize)
{
	// Without this test an empty range would still touch a line, and one with start at 0 would
	// compute its last line from end - 1 wrapped round.
	if (end <= start)
		return;
	// lsize must be a power of two for the masks. With 32-byte lines, 0x1010 to 0x1041 gives addr
	// 0x1000 and last 0x1040, so three operations.
	unsigned long addr = start & ~(lsize - 1), last = (end - 1) & ~(lsize - 1);
	for (;;) {
		// The protected form is for addresses that may be user ones, where the cache instruction
		// itself can fault.
		if (prot)
			protected_cache_op(op, addr);
		else
			cache_op(op, addr);
		// The test for equality comes before the step, so a range ending at the very top of the
		// address space stops there instead of wrapping to 0.
		if (addr == last)
			break;
		addr += lsize;
	}
}

/* Page faults off while a page is flushed through its kernel address. */
void faults_off() { preempt_count_add(1); }
void faults_on() { preempt_count_sub(1); }

/* --- The secondary-cache operations ------------------------------------------------ */

void mips_sc_enable() {}
void mips_sc_disable() {}

// Uses the probed secondary line size, so it is reached through mips_sc_ops, which mips_sc_init
// installs after setting that size.
void mips_sc_wback_inv(unsigned long addr, unsigned long size)
{
	line_range<Hit_Writeback_Inv_SD, false>(addr, addr + size, cpu_data[0].scache.linesz);
}

/* The partial lines at both ends are written back first, so invalidating them loses nothing outside the range. */
void mips_sc_inv(unsigned long addr, unsigned long size)
{
	unsigned long lsize = cpu_data[0].scache.linesz, almask = ~(lsize - 1);
	cache_op(Hit_Writeback_Inv_SD, addr & almask);
	cache_op(Hit_Writeback_Inv_SD, (addr + size - 1) & almask);
	line_range<Hit_Invalidate_SD, false>(addr, addr + size, lsize);
}

// The starting value of bcops: the DMA routines can call through it without asking whether there
// is a secondary cache.
constinit const bcache_ops no_sc_ops = {
	.bc_enable = cache_noop,
	.bc_disable = cache_noop,
	.bc_wback_inv = cache_noop,
	.bc_inv = cache_noop,
};

constinit const bcache_ops mips_sc_ops = {
	.bc_enable = mips_sc_enable,
	.bc_disable = mips_sc_disable,
	.bc_wback_inv = mips_sc_wback_inv,
	.bc_inv = mips_sc_inv,
};

/* --- The routines of the table ----------------------------------------------------- */

void r4k___flush_cache_all()
{
	// Data before instructions, so that what was just written as code has left the data cache
	// before the instruction cache can refill.
	r4k_blast_dcache();
	r4k_blast_icache();
	if (flushes_scache(type()))
		r4k_blast_scache();
}

// The hook is given no range, so the whole data cache is emptied: lines left under the kernel
// addresses being mapped or unmapped could otherwise outlive the change.
void r4k__flush_cache_vmap() { r4k_blast_dcache(); }
void r4k__flush_cache_vunmap() { r4k_blast_dcache(); }

void r4k_flush_cache_mm(mm_struct *mm)
{
	// A context of 0 means the address space holds no address-space number on this processor, so
	// there are no lines of its own to flush.
	if (cpu_context(0, mm) == 0)
		return;
	// On these types an index operation on the secondary cache also drops the primary lines it
	// covers, so one blast serves for both levels.
	if (is_r4k_sc_mc(type()))
		r4k_blast_scache();
	else
		r4k_blast_dcache();
}

// The two bounds are ignored: the data cache is emptied whole, and the instruction cache as well
// when the area is executable.
void r4k_flush_cache_range(vm_area_struct *vma, unsigned long, unsigned long)
{
	if (cpu_context(0, vma->vm_mm) == 0)
		return;
	r4k_blast_dcache();
	if (vma->vm_flags & VM_EXEC)
		r4k_blast_icache();
}

void r4k_flush_cache_page(vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	mm_struct *mm = vma->vm_mm;
	if (cpu_context(0, mm) == 0)
		return;
	addr &= ~(PAGE_SIZE - 1);
	// The entry is looked up afresh; a page that is not present has no translation through which
	// the user could have filled lines.
	pte_t pte = *pte_offset(pgd_offset(mm, addr), addr);
	if (!pte_present(pte))
		return;
	bool exec = vma->vm_flags & VM_EXEC;

	/* The running address space with a valid entry: flush through the user address itself. */
	if (mm == current_active_mm() && pte_valid(pte)) {
		r4k_blast_dcache_page(addr);
		if (exec)
			r4k_blast_icache_page(addr);
		return;
	}

	/* Otherwise through a kernel address of the user address's colour where one can be had. */
	page *pg = pfn_to_page(pfn);
	// A mapped page without the dirty mark may have lines at the user address's colour, so it is
	// reached through a kernel mapping of that colour. Otherwise the page's ordinary kernel
	// address is flushed.
	bool coherent = page_mapped(pg) && !test_bit(PG_dcache_dirty, &pg->flags);
	unsigned long vaddr;
	if (coherent) {
		vaddr = (unsigned long)kmap_coherent(pg, addr);
	} else {
		faults_off();
		vaddr = (unsigned long)page_address(pg);
	}
	r4k_blast_dcache_page(vaddr);
	if (exec)
		r4k_blast_icache_page(vaddr);
	// Each branch undoes what its counterpart above did. Leaving out faults_on would leave the
	// preempt count raised for good.
	if (coherent)
		kunmap_coherent();
	else
		faults_on();
}

// Data lines are written back before instruction lines are invalidated; the other way round, a
// fetch in between could bring the old bytes back from memory.
void local_r4k_flush_icache_range(unsigned long start, unsigned long end)
{
	/* The thresholds differ: a data range of exactly dcache_size blasts, an instruction range of icache_size does not. */
	if (end - start < dcache_size)
		line_range<Hit_Writeback_Inv_D, true>(start, end, 32);
	else
		r4k_blast_dcache();
	if (end - start > icache_size)
		r4k_blast_icache();
	else
		line_range<Hit_Invalidate_I, true>(start, end, 32);
}

void r4k_flush_icache_range(unsigned long start, unsigned long end)
{
	local_r4k_flush_icache_range(start, end);
	// Keeps instructions already fetched ahead by the pipeline from running in their old form once
	// this returns.
	instruction_hazard();
}

void r4k_flush_kernel_vmap_range(unsigned long addr, int size)
{
	// A negative size turns into a huge unsigned one here and takes the whole-cache path.
	if ((unsigned long)size >= dcache_size)
		r4k_blast_dcache();
	else
		line_range<Hit_Writeback_Inv_D, false>(addr, addr + size, 32);
}

void r4k_flush_cache_sigtramp(unsigned long addr)
{
	// A single 32-byte line is handled, the one holding addr, so the trampoline has to lie within
	// it. Write-back comes first, as for any new code.
	addr &= ~31ul;
	protected_cache_op(Hit_Writeback_Inv_D, addr);
	protected_cache_op(Hit_Invalidate_I, addr);
}

/* The instruction cache is not virtually tagged: nothing to do. */
void r4k_flush_icache_all() {}

void local_r4k_flush_data_cache_page(void *addr) { r4k_blast_dcache_page((unsigned long)addr); }
void r4k_flush_data_cache_page(unsigned long addr) { r4k_blast_dcache_page(addr); }

// From dcache_size up, emptying the whole cache costs no more than walking the range, and it
// covers the range whatever its address.
void r4k_dma_cache_wback_inv(unsigned long addr, unsigned long size)
{
	if (size >= dcache_size)
		r4k_blast_dcache();
	else
		line_range<Hit_Writeback_Inv_D, false>(addr, addr + size, 32);
	// The secondary cache comes after the primary, since the primary's dirty lines are written
	// down into it and must go on from there to memory.
	bcops->bc_wback_inv(addr, size);
	// Waits for the written lines to complete, so that a device started next reads the new data.
	__sync();
}

void r4k_dma_cache_inv(unsigned long addr, unsigned long size)
{
	// The whole-cache path writes dirty lines back, so data outside the range survives it; the
	// line path drops its lines without writing them.
	if (size >= dcache_size)
		r4k_blast_dcache();
	else
		line_range<Hit_Invalidate_D, false>(addr, addr + size, 32);
	bcops->bc_inv(addr, size);
	__sync();
}

/* --- The probe ---------------------------------------------------------------------- */

/* The 74K family's data-cache errata. */
void alias_74k_erratum(cpuinfo_mips *c)
{
	// Revision 0x50 sets both the tag flag and the Config6 bit, 0x4c the flag alone;
	// implementation 0x9a gets both below revision 0x25.
	u32 imp = PRID_IMP(c->processor_id), rev = PRID_REV(c->processor_id);
	bool vtag = rev < 0x51, synd = rev == 0x50;
	if (imp == 0x9a && rev < 0x25)
		vtag = synd = true;
	if (vtag)
		c->dcache.flags |= MIPS_CACHE_VTAG;
	if (synd)
		write_c0_config6(read_c0_config6() | MIPS_CONF6_SYND);
}

/* RM7000 erratum 31: the instruction tags of the first lines must be valid before use. */
void rm7k_erratum31()
{
	// A zero tag marks a line invalid. Each index is invalidated, filled and invalidated again in
	// all four ways, which lie 4096 bytes apart.
	write_c0_taglo(0);
	write_c0_taghi(0);
	for (unsigned long addr = KSEG0; addr <= KSEG0 + 4096; addr += 32) {
		for (unsigned long way = 0; way < 4; way++)
			cache_op(Index_Store_Tag_I, addr + way * 4096);
		for (unsigned long way = 0; way < 4; way++)
			cache_op(Fill, addr + way * 4096);
		for (unsigned long way = 0; way < 4; way++)
			cache_op(Index_Store_Tag_I, addr + way * 4096);
	}
}

/* Legacy Config layout: both primary caches of size 2^(base + field). */
void legacy_sizes(cpuinfo_mips *c, u32 config, unsigned base)
{
	// With base 12 a field of 2 gives 1 << 14, or 16 kB; the VR41xx types pass base 10, where the
	// same field gives 4 kB.
	icache_size = 1ul << (base + ((config >> CONF_IC_SHIFT) & 7));
	c->icache.linesz = 16 << ((config & CONF_IB) ? 1 : 0);
	dcache_size = 1ul << (base + ((config >> CONF_DC_SHIFT) & 7));
	c->dcache.linesz = 16 << ((config & CONF_DB) ? 1 : 0);
}

// waybit is the address bit at which the way number starts in index operations: two ways in 32 kB
// give 16 kB each and so bit 14. Types that pass false keep bit 0. Must follow the size
// computation.
void legacy_ways(cpuinfo_mips *c, u8 ways, bool waybit_from_size)
{
	c->icache.ways = c->dcache.ways = ways;
	c->icache.waybit = waybit_from_size ? lowest_bit(icache_size / ways) : 0;
	c->dcache.waybit = waybit_from_size ? lowest_bit(dcache_size / ways) : 0;
}

void __init probe_pcache()
{
	cpuinfo_mips *c = &cpu_data[0];
	u32 config = read_c0_config();
	u32 prid = c->processor_id;

	switch (c->cputype) {
	case CPU_R4600:
	case CPU_R4700:
	case CPU_R5000:
	case CPU_NEVADA:
		legacy_sizes(c, config, 12);
		legacy_ways(c, 2, true);
		// Says that the create-dirty-exclusive operation may be used, which claims a line without
		// reading it from memory; the page builders receive it in their options.
		c->options |= MIPS_CPU_CACHE_CDEX_P;
		break;
	case CPU_R5432:
	case CPU_R5500:
		legacy_sizes(c, config, 12);
		legacy_ways(c, 2, false);
		c->options |= MIPS_CPU_CACHE_CDEX_P | MIPS_CPU_PREFETCH;
		break;
	case CPU_TX49XX:
		legacy_sizes(c, config, 12);
		legacy_ways(c, 4, false);
		c->options |= MIPS_CPU_CACHE_CDEX_P | MIPS_CPU_PREFETCH;
		break;
	case CPU_R4000PC:
	case CPU_R4000SC:
	case CPU_R4000MC:
	case CPU_R4300:
	case CPU_R4400PC:
	case CPU_R4400SC:
	case CPU_R4400MC:
		legacy_sizes(c, config, 12);
		legacy_ways(c, 1, false);
		c->options |= MIPS_CPU_CACHE_CDEX_P;
		break;
	case CPU_R10000:
	case CPU_R12000:
	case CPU_R14000:
		icache_size = 1ul << (12 + ((config >> R10K_CONF_IC_SHIFT) & 7));
		c->icache.linesz = 64;
		dcache_size = 1ul << (12 + ((config >> R10K_CONF_DC_SHIFT) & 7));
		c->dcache.linesz = 32;
		legacy_ways(c, 2, false);
		c->options |= MIPS_CPU_PREFETCH;
		break;
	case CPU_VR4133:
		write_c0_config(config & ~VR41_CONF_P4K);
		[[fallthrough]];
	case CPU_VR4131:
		/* The cache instruction bug of the first VR4131 revisions. */
		if (prid == 0x0c80 || prid == 0x0c81 || prid == 0x0c82) {
			// These revisions get the workaround bit in Config and do not get the
			// create-dirty-exclusive option given to the others below.
			config |= VR41_CONF_CACHE_BUG;
			if (prid == 0x0c80)
				config |= VR41_CONF_BP;
			write_c0_config(config);
		} else {
			c->options |= MIPS_CPU_CACHE_CDEX_P;
		}
		legacy_sizes(c, config, 10);
		legacy_ways(c, 2, true);
		break;
	case CPU_VR41XX:
	case CPU_VR4111:
	case CPU_VR4121:
	case CPU_VR4122:
	case CPU_VR4181:
	case CPU_VR4181A:
		legacy_sizes(c, config, 10);
		legacy_ways(c, 1, false);
		c->options |= MIPS_CPU_CACHE_CDEX_P;
		break;
	case CPU_RM7000:
		// Done before the rest of the probe, so that the tags are valid before anything relies on
		// the instruction cache.
		rm7k_erratum31();
		legacy_sizes(c, config, 12);
		legacy_ways(c, 4, true);
		c->options |= MIPS_CPU_CACHE_CDEX_P | MIPS_CPU_PREFETCH;
		break;
	case CPU_LOONGSON2:
		legacy_sizes(c, config, 12);
		legacy_ways(c, (prid & 3) ? 4 : 2, false);
		break;
	default: {
		// The M bit announces Config1. Without it nothing describes the caches of an unlisted
		// type, and going on would mean flushing with made-up sizes.
		if (!(config & MIPS_CONF_M))
			panic("Don't know how to probe P-caches on this cpu.");
		u32 config1 = read_c0_config1();
		auto field = [config1](u32 shift) { return (config1 >> shift) & MIPS_CONF1_CACHE_FIELD; };
		unsigned lsize = field(MIPS_CONF1_IL_SHIFT);
		// The field is an exponent with 0 for no cache: 4 gives 2 << 4, or 32 bytes.
		c->icache.linesz = lsize ? 2 << lsize : 0;
		// The encoding wraps: field 1 gives 32 << 2, or 128 sets, while 7 gives (7 + 1) & 7 = 0
		// and so 32 sets. With 4 ways of 32-byte lines, 128 sets make 16 kB and waybit 12.
		c->icache.sets = 32 << ((field(MIPS_CONF1_IS_SHIFT) + 1) & 7);
		c->icache.ways = 1 + field(MIPS_CONF1_IA_SHIFT);
		icache_size = (unsigned long)c->icache.sets * c->icache.ways * c->icache.linesz;
		c->icache.waybit = lowest_bit(icache_size / c->icache.ways);
		// On these cores the bit marks a virtually tagged instruction cache; coherency_setup
		// clears the same bit on the R4000 family, where it means something else.
		if (config & CONF_CU)
			c->icache.flags |= MIPS_CACHE_VTAG;

		c->dcache.flags = 0;
		lsize = field(MIPS_CONF1_DL_SHIFT);
		c->dcache.linesz = lsize ? 2 << lsize : 0;
		c->dcache.sets = 32 << ((field(MIPS_CONF1_DS_SHIFT) + 1) & 7);
		c->dcache.ways = 1 + field(MIPS_CONF1_DA_SHIFT);
		dcache_size = (unsigned long)c->dcache.sets * c->dcache.ways * c->dcache.linesz;
		c->dcache.waybit = lowest_bit(dcache_size / c->dcache.ways);
		c->options |= MIPS_CPU_PREFETCH;
		break;
	}
	}

	// The mask keeps the implementation and the top two revision bits, so 0x0430 matches and
	// 0x0440 does not. CONF_SC is active low: clear means a secondary cache is present.
	if ((prid & 0xffc0) == 0x0400 && !(config & CONF_SC) && c->icache.linesz != 16)
		panic("Improper R4000SC processor configuration detected");

	// Each case above leaves ways at 1 or more, so the divisions are defined even for a cache of
	// size 0; the line size can be 0 and is tested below.
	c->icache.waysize = icache_size / c->icache.ways;
	c->dcache.waysize = dcache_size / c->dcache.ways;
	c->icache.sets = c->icache.linesz ? icache_size / (c->icache.linesz * c->icache.ways) : 0;
	c->dcache.sets = c->dcache.linesz ? dcache_size / (c->dcache.linesz * c->dcache.ways) : 0;

	/*
	 * A virtually indexed data cache whose ways exceed a page can hold one
	 * physical line at two indexes. The MIPS32 cores without alias removal
	 * (Config7 bit 16) are such caches too, so they take the same test.
	 */
	switch (c->cputype) {
	case CPU_20KC:
	case CPU_25KF:
	case CPU_SB1:
	case CPU_SB1A:
	case CPU_XLR:
		c->dcache.flags |= MIPS_CACHE_PINDEX;
		break;
	// No alias flag for these: the hardware itself resolves virtual aliases in the primary cache
	// through the secondary.
	case CPU_R10000:
	case CPU_R12000:
	case CPU_R14000:
		break;
	case CPU_24K:
	case CPU_34K:
	case CPU_74K:
	case CPU_1004K:
	case CPU_M14KC:
	case CPU_M14KEC:
		if (c->cputype == CPU_74K)
			alias_74k_erratum(c);
		// With this bit set the core removes aliases in hardware, so the cache counts as
		// physically indexed and the size test is skipped.
		if (read_c0_config7() & MIPS_CONF7_AR) {
			c->dcache.flags |= MIPS_CACHE_PINDEX;
			break;
		}
		[[fallthrough]];
	default:
		// With 4 kB pages, 32 kB in 4 ways has 8 kB ways and is flagged, while 16 kB in 4 ways has
		// 4 kB ways and is not.
		if (c->dcache.waysize > PAGE_SIZE)
			c->dcache.flags |= MIPS_CACHE_ALIASES;
	}

	// The instruction cache of these types refills from the data cache, so new code need not reach
	// memory first.
	if (is_alchemy(c->cputype))
		c->icache.flags |= MIPS_CACHE_IC_F_DC;
	if (c->cputype == CPU_20KC)
		c->icache.flags |= MIPS_CACHE_VTAG;

	printk("Primary instruction cache %ldkB, %s, %s, linesize %d bytes.\n", (long)(icache_size >> 10),
	       (c->icache.flags & MIPS_CACHE_VTAG) ? "VIVT" : "VIPT", ways_text(c->icache.ways),
	       c->icache.linesz);
	printk("Primary data cache %ldkB, %s, %s, %s, linesize %d bytes\n", (long)(dcache_size >> 10),
	       ways_text(c->dcache.ways), (c->dcache.flags & MIPS_CACHE_PINDEX) ? "PIPT" : "VIPT",
	       (c->dcache.flags & MIPS_CACHE_ALIASES) ? "cache aliases" : "no aliases", c->dcache.linesz);
}

/*
 * The R4000SC family's secondary cache, probed uncached with interrupts
 * off: fill the lines at every power of two of the 4 MB region holding the
 * kernel, give the first line a zero tag, and find where the tags wrap.
 */
unsigned long __init probe_scache()
{
	cpuinfo_mips *c = &cpu_data[0];
	u32 config = read_c0_config();
	// Set means no secondary cache; nothing has been touched at this point.
	if (config & CONF_SC)
		return 0;
	// An interrupt would run cached code and disturb the tags being planted and read.
	unsigned long flags = arch_local_irq_save();
	unsigned long begin = (unsigned long)_text & ~((4ul << 20) - 1), end = begin + (4ul << 20);

	// Reads at offsets 0, 64 kB, 128 kB and so on up to 2 MB, which leaves tags known to be
	// non-zero at the places tested below.
	for (unsigned long pow2 = 64 << 10, addr = begin; addr < end; addr = begin + pow2, pow2 <<= 1)
		(void)*(volatile unsigned long *)addr;

	write_c0_taglo(0);
	write_c0_taghi(0);
	cache_op(Index_Store_Tag_I, begin);
	cache_op(Index_Store_Tag_D, begin);
	cache_op(Index_Store_Tag_SD, begin);

	unsigned long pow2 = 128 << 10, addr;
	// An address one cache size past begin has the same index and shows the zero tag. In a 1 MB
	// cache the tags at 128, 256 and 512 kB are non-zero and the one at 1 MB is zero; if none is
	// found, addr ends at 4 MB.
	for (addr = begin + pow2; addr < end; addr = begin + pow2) {
		cache_op(Index_Load_Tag_SD, addr);
		if (!read_c0_taglo())
			break;
		pow2 <<= 1;
	}
	arch_local_irq_restore(flags);
	scache_size = addr - begin;
	c->scache.linesz = 16 << ((config >> CONF_SB_SHIFT) & 3);
	c->scache.ways = 1;
	c->dcache.waybit = 0;
	return 1;
}

// A plain function whose address can be given to run_uncached. Fetching the probe's own code
// through the caches would alter the tags it reads.
unsigned long run_probe_scache() { return probe_scache(); }

int __init mips_sc_init()
{
	cpuinfo_mips *c = &cpu_data[0];
	// Marked absent first, so each early return leaves a consistent answer; the flag is cleared
	// after all fields have passed.
	c->scache.flags |= MIPS_CACHE_NOT_PRESENT;
	if (!(c->isa_level & MIPS32_64_R1_R2))
		return 0;
	if (!(read_c0_config1() & MIPS_CONF_M))
		return 0;
	u32 config2 = read_c0_config2();
	switch (c->cputype) {
	case CPU_34K:
	case CPU_1004K:
	case CPU_74K:
	case CPU_BMIPS3300:
	case CPU_BMIPS4380:
	case CPU_BMIPS5000:
		// The bit says that the secondary cache is bypassed, so it is treated as absent.
		if (config2 & MIPS_CONF2_L2B)
			return 0;
		break;
	}
	u32 sl = (config2 >> MIPS_CONF2_SL_SHIFT) & MIPS_CONF2_CACHE_FIELD;
	u32 ss = (config2 >> MIPS_CONF2_SS_SHIFT) & MIPS_CONF2_CACHE_FIELD;
	u32 sa = (config2 >> MIPS_CONF2_SA_SHIFT) & MIPS_CONF2_CACHE_FIELD;
	if (sl == 0 || sl > 7 || ss > 7 || sa > 7)
		return 0;
	// Fields 4, 2 and 7 give 32-byte lines, 256 sets and 8 ways: 8 kB a way, waybit 13, 64 kB in
	// all.
	c->scache.linesz = 2 << sl;
	c->scache.sets = 64 << ss;
	c->scache.ways = sa + 1;
	c->scache.waysize = c->scache.sets * c->scache.linesz;
	c->scache.waybit = lowest_bit(c->scache.waysize);
	c->scache.flags &= ~MIPS_CACHE_NOT_PRESENT;
	// From here on the DMA routines reach the secondary cache too.
	bcops = &mips_sc_ops;
	return 1;
}

void __init setup_scache()
{
	cpuinfo_mips *c = &cpu_data[0];
	u32 config = read_c0_config();
	bool present = false;

	switch (c->cputype) {
	case CPU_R4000SC:
	case CPU_R4000MC:
	case CPU_R4400SC:
	case CPU_R4400MC:
		present = run_uncached(run_probe_scache);
		if (present)
			c->options |= MIPS_CPU_CACHE_CDEX_S;
		break;
	case CPU_R10000:
	case CPU_R12000:
	case CPU_R14000:
		// Steps of two from 512 kB: field 1 gives 1 MB.
		scache_size = 0x80000ul << ((config >> R10K_CONF_SS_SHIFT) & 7);
		c->scache.linesz = 64 << ((config & R10K_CONF_SB) ? 1 : 0);
		c->scache.ways = 2;
		c->scache.waybit = 0;
		present = true;
		break;
	case CPU_R5000:
	case CPU_NEVADA:
	case CPU_RM7000:
	case CPU_XLP:
		// Leaves scache_size at 0, so setup_routines installs routines that do nothing for the
		// secondary cache.
		return;
	default:
		if ((c->isa_level & MIPS32_64_R1_R2) && mips_sc_init()) {
			scache_size = (unsigned long)c->scache.ways * c->scache.sets * c->scache.linesz;
			printk("MIPS secondary cache %ldkB, %s, linesize %d bytes.\n", (long)(scache_size >> 10),
			       ways_text(c->scache.ways), c->scache.linesz);
		}
		// Returns before the inclusive-cache option below, which is set just for the R4000SC and
		// R10000 families.
		return;
	}
	if (!present)
		return;

	c->scache.waysize = scache_size / c->scache.ways;
	c->scache.sets = scache_size / (c->scache.linesz * c->scache.ways);
	printk("Unified secondary cache %ldkB %s, linesize %d bytes.\n", (long)(scache_size >> 10),
	       ways_text(c->scache.ways), c->scache.linesz);
	c->options |= MIPS_CPU_INCLUSIVE_CACHES;
}

void __init setup_routines()
{
	r4k_blast_dcache_page = blast_dcache32_page;
	r4k_blast_dcache = blast_dcache32;
	r4k_blast_icache_page = blast_icache32_page;
	r4k_blast_icache = blast_icache32;
	// The pointers are still given a target, so callers need no null test when there is no
	// secondary cache.
	if (scache_size == 0) {
		r4k_blast_scache_page = cache_noop;
		r4k_blast_scache = cache_noop;
		return;
	}
	/* Other secondary line sizes are not supported: the routines stay unset. */
	switch (cpu_data[0].scache.linesz) {
	case 16: r4k_blast_scache_page = blast_scache16_page; r4k_blast_scache = blast_scache16; break;
	case 32: r4k_blast_scache_page = blast_scache32_page; r4k_blast_scache = blast_scache32; break;
	case 64: r4k_blast_scache_page = blast_scache64_page; r4k_blast_scache = blast_scache64; break;
	case 128: r4k_blast_scache_page = blast_scache128_page; r4k_blast_scache = blast_scache128; break;
	}
}

void __init setup_hooks()
{
	// Does nothing on purpose: code that needs the caches really emptied has to call
	// __flush_cache_all.
	flush_cache_all = cache_noop;
	__flush_cache_all = r4k___flush_cache_all;
	flush_cache_mm = r4k_flush_cache_mm;
	flush_cache_range = r4k_flush_cache_range;
	flush_cache_page = r4k_flush_cache_page;
	flush_icache_range = r4k_flush_icache_range;
	local_flush_icache_range = local_r4k_flush_icache_range;
	__flush_cache_vmap = r4k__flush_cache_vmap;
	__flush_cache_vunmap = r4k__flush_cache_vunmap;
	__flush_kernel_vmap_range = r4k_flush_kernel_vmap_range;
	flush_cache_sigtramp = r4k_flush_cache_sigtramp;
	flush_icache_all = r4k_flush_icache_all;
	local_flush_data_cache_page = local_r4k_flush_data_cache_page;
	flush_data_cache_page = r4k_flush_data_cache_page;
	// With DMA kept coherent by the hardware the three hooks do nothing. The choice is made once
	// here, so a later change of coherentio has no effect.
	if (coherentio) {
		_dma_cache_wback_inv = cache_noop;
		_dma_cache_wback = cache_noop;
		_dma_cache_inv = cache_noop;
	} else {
		_dma_cache_wback_inv = r4k_dma_cache_wback_inv;
		// Plain write-back shares the routine that also invalidates, which does more than asked
		// but loses no data.
		_dma_cache_wback = r4k_dma_cache_wback_inv;
		_dma_cache_inv = r4k_dma_cache_inv;
	}
}

page_gen_family page_family(u32 t)
{
	switch (t) {
	case CPU_R5500:
	case CPU_TX49XX: return PAGE_GEN_R5500;
	case CPU_R10000:
	case CPU_R12000:
	case CPU_R14000: return PAGE_GEN_R10000;
	case CPU_SB1: return PAGE_GEN_SB1;
	case CPU_SB1A: return PAGE_GEN_SB1A;
	default: return PAGE_GEN_OTHER;
	}
}

void __init au1x00_fixup_config_od()
{
	switch (cpu_data[0].processor_id) {
	case 0x00030100: case 0x00030201: case 0x00030202: case 0x01030200:
	case 0x02030200: case 0x02030201: case 0x02030202:
		write_c0_config(read_c0_config() | MIPS_CONF_ALCHEMY_OD);
		break;
	}
}

void __init coherency_setup()
{
	// An unset or impossible value gives way to the attribute Config already holds for KSEG0.
	if (cca < 0 || cca > 7)
		cca = read_c0_config() & CONF_CM_CMASK;
	// The field sits one bit higher when entries carry the read-inhibit and execute-inhibit bits:
	// attribute 3 becomes 0x600 there and 0x300 otherwise.
	_page_cachable_default = (u32)cca << (pte_layout_rixi() ? 9 : 8);
	write_c0_config((read_c0_config() & ~CONF_CM_CMASK) | (u32)cca);
	switch (type()) {
	case CPU_R4000PC:
	case CPU_R4000SC:
	case CPU_R4000MC:
	case CPU_R4400PC:
	case CPU_R4400SC:
	case CPU_R4400MC:
		// With the bit clear, a store-conditional follows the coherency attribute of its page
		// instead of forcing an update on write.
		write_c0_config(read_c0_config() & ~CONF_CU);
		break;
	}
	if (is_alchemy(type()))
		au1x00_fixup_config_od();
}

} // namespace

constinit const bcache_ops *bcops = &no_sc_ops;

void __init r4k_cache_init()
{
	cpuinfo_mips *c = &cpu_data[0];
	// The order is fixed: the secondary set-up may use Config1 results, and the blast routines are
	// chosen by the secondary size and line.
	probe_pcache();
	setup_scache();
	setup_routines();

	// Shared mappings aligned to one way of the data cache get the same colour: 8 kB ways give
	// 0x1fff. The mask never falls below a page.
	shm_align_mask = c->dcache.linesz ? max((unsigned long)c->dcache.sets * c->dcache.linesz - 1, PAGE_SIZE - 1)
					   : PAGE_SIZE - 1;
	setup_hooks();

	page_gen_cpu pg = {
		.options = c->options,
		.isa_level = c->isa_level,
		.processor_id = c->processor_id,
		.scache_line_size = c->scache.linesz,
		.family = page_family(c->cputype),
	};
	build_clear_page(&pg);
	build_copy_page(&pg);

	/* Empty the caches: this also makes the generated routines visible to fetch. */
	r4k_blast_dcache();
	r4k_blast_icache();
	if (flushes_scache(c->cputype))
		r4k_blast_scache();

	// Comes after the caches were emptied, so no line filled under the old KSEG0 attribute is left
	// when it changes.
	coherency_setup();
	board_cache_error_setup = r4k_cache_error_setup;
}

static int __init cca_setup(char *str)
{
	// Accepts any number; the range test is left to coherency_setup.
	get_option(&str, &cca);
	return 0;
}
early_param("cca", cca_setup, 032);

static int __init setcoherentio(char *)
{
	coherentio = 1;
	return 0;
}
early_param("coherentio", setcoherentio, 031);

// The processor takes cache errors at offset 0x100 in uncached space, as the caches may be
// unusable then; at most 0x80 bytes fit before the next vector.
void __init r4k_cache_error_setup() { set_uncached_handler(0x100, except_vec2_generic, 0x80); }

void brcm_get_cache_info(brcm_cache_info *info)
{
	u32 line = cpu_data[0].scache.linesz;
	// Without a secondary cache the 32-byte primary line is the largest unit written back.
	info->max_writeback = line ? line : 32;
	info->max_writethrough = 0;
	info->prefetch_enabled = 1;
}

/*
 * Scratch-pad RAM (24K, 34K, 74K and 1004K types, when Config announces
 * it): each region's tags give its size; it is placed at the next base
 * aligned to its size and enabled. The tags repeat after the last region.
 */
namespace {

constexpr u32 SPRAM_TAG0_ENABLE = 0x80;
constexpr u32 CONF_ISP = 1u << 24, CONF_DSP = 1u << 23;

u32 ispram_load_tag(unsigned offset)
{
	u32 errctl = read_c0_errctl();
	// While this bit is set, index tag operations reach the scratch-pad's tags instead of the
	// cache's, so the old value is put back straight afterwards.
	write_c0_errctl(errctl | ERRCTL_SPRAM);
	cache_op(Index_Load_Tag_I, KSEG0 + offset);
	u32 data = read_c0_taglo();
	write_c0_errctl(errctl);
	return data;
}

void ispram_store_tag(unsigned offset, u32 data)
{
	u32 errctl = read_c0_errctl();
	// The tag must be in the register before the store operation takes it from there.
	write_c0_taglo(data);
	write_c0_errctl(errctl | ERRCTL_SPRAM);
	cache_op(Index_Store_Tag_I, KSEG0 + offset);
	write_c0_errctl(errctl);
}

u32 dspram_load_tag(unsigned offset)
{
	u32 errctl = read_c0_errctl();
	write_c0_errctl(errctl | ERRCTL_SPRAM);
	cache_op(Index_Load_Tag_D, KSEG0 + offset);
	// The data side has its own tag register, so this pair cannot share code with the instruction
	// side's.
	u32 data = read_c0_dtaglo();
	write_c0_errctl(errctl);
	return data;
}

void dspram_store_tag(unsigned offset, u32 data)
{
	u32 errctl = read_c0_errctl();
	write_c0_dtaglo(data);
	write_c0_errctl(errctl | ERRCTL_SPRAM);
	cache_op(Index_Store_Tag_D, KSEG0 + offset);
	write_c0_errctl(errctl);
}

void __init probe_spram(const char *type, u32 base, u32 (*read)(unsigned), void (*write)(unsigned, u32))
{
	u32 firstpa = 0, firstsize = 0, lastpa = 0, lastsize = 0;
	bool dspram = strcmp(type, "DSPRAM") == 0;
	for (unsigned i = 0; i < 8; i++) {
		unsigned offset = i * 16;
		// Each region has two tags, 8 bytes apart: the first holds its address and enable bit, the
		// second its size.
		u32 tag0 = read(offset), tag1 = read(offset + 8);
		u32 pa = tag0 & ~0xfffu, size = tag1 & ~0xfffu;
		if (size == 0)
			break;
		// Earlier regions have been moved by now, so a repeated tag shows the address read back
		// after the move; that is why firstpa and lastpa are recorded from the second read.
		if (i != 0 && ((pa == firstpa && size == firstsize) || (pa == lastpa && size == lastsize)))
			break;
		// Rounds up, for sizes that are powers of two: a 64 kB region at 0x1c000000 leaves base at
		// 0x1c010000, and a 1 MB region after it goes to 0x1c100000.
		base = (base + size - 1) & ~(size - 1);
		write(offset, base | SPRAM_TAG0_ENABLE);
		base += size;
		// Read back to learn the address and enable state the hardware really took, which the test
		// and the message below use.
		tag0 = read(offset);
		pa = tag0 & ~0xfffu;
		bool enabled = tag0 & SPRAM_TAG0_ENABLE;
		if (i == 0) {
			firstpa = pa;
			firstsize = size;
		}
		lastpa = pa;
		lastsize = size;
		if (dspram) {
			constexpr u32 TDAT = 0x5a5aa5a5;
			// Through KSEG1, so the words reach the scratch-pad itself and not a cache line. A
			// mismatch is logged and the probe goes on.
			volatile u32 *vp = (volatile u32 *)(KSEG1 | pa);
			vp[0] = TDAT;
			vp[1] = ~TDAT;
			__sync();
			u32 v = vp[0];
			if (v != TDAT)
				printk(KERN_ERR "vp=%p wrote=%08x got=%08x\n", (void *)vp, TDAT, v);
			v = vp[1];
			if (v != ~TDAT)
				printk(KERN_ERR "vp=%p wrote=%08x got=%08x\n", (void *)(vp + 1), ~TDAT, v);
		}
		pr_info("%s%d: PA=%08x,Size=%08x%s\n", type, i, pa, size, enabled ? ",enabled" : "");
	}
}

} // namespace

void __init spram_config()
{
	switch (type()) {
	case CPU_24K:
	case CPU_34K:
	case CPU_74K:
	case CPU_1004K: {
		u32 config0 = read_c0_config();
		// The tag operations are tried just when Config announces the region; the two base
		// addresses are starting points that probe_spram aligns upwards.
		if (config0 & CONF_ISP)
			probe_spram("ISPRAM", 0x1c000000, ispram_load_tag, ispram_store_tag);
		if (config0 & CONF_DSP)
			probe_spram("DSPRAM", 0x1c100000, dspram_load_tag, dspram_store_tag);
		break;
	}
	}
}
