/*
 * The cache probe on the emulator's and on larger 34K cache geometries,
 * the coherency attribute and protection map, and the operation table,
 * cacheflush and the read-ahead invalidation measured by the cache
 * operations they issue (counted by the simulated processor).
 */
#include <qarno/sched.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/ktest.h>
#include <qarno/rmap.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/cacheflush.h>
#include <asm/cacheops.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/pgtable.h>
#include "sim/cache.h"
#include "sim/sim.h"
#include "sim/stop.h"
#include "tests/ktest/console_text.h"

namespace {

/* The emulated 34Kf's Config1: 64 TLB entries, I and D 64 sets x 2 ways x 16 bytes. */
constexpr u32 EMUL_CONFIG1 = 0xfe190c8f;
/* A 34K with a 64 KB 4-way instruction and a 32 KB 2-way data cache, 32-byte lines. */
constexpr u32 BIG_CONFIG1 = 0xfee3708f;
/* The same with the data line-size field 0. */
constexpr u32 NO_DLINE_CONFIG1 = 0xfee3608f;
constexpr u32 NO_L2_CONFIG2 = 0x80000000;
/* 256 KB 8-way secondary cache of 32-byte lines: SS 4, SL 4, SA 7. */
constexpr u32 L2_CONFIG2 = 0x80000447;

constexpr unsigned long KSEG0_BASE = 0x80000000;

const bcache_ops *boot_bcops;
constinit u32 boot_config0;

/* Probe the caches again as start-up does, on these configuration words. */
void reprobe(u32 config1, u32 config2 = NO_L2_CONFIG2, u32 config7 = 0)
{
	if (!boot_bcops) {
		boot_bcops = bcops;
		boot_config0 = read_c0_config();
	}
	sim::cp0_poke(CP0_CONFIG, 0, boot_config0);
	sim::cp0_poke(CP0_CONFIG, 1, config1);
	sim::cp0_poke(CP0_CONFIG, 2, config2);
	sim::cp0_poke(CP0_CONFIG, 7, config7);
	cpuinfo_mips &c = cpu_data[0];
	c.icache = c.dcache = c.scache = {};
	c.scache.flags = MIPS_CACHE_NOT_PRESENT;
	c.options &= ~MIPS_CPU_RIXI;
	icache_size = dcache_size = scache_size = 0;
	bcops = boot_bcops;
	cca = -1;
	coherentio = 0;
	cpu_cache_init();
	sim::cache_reset();
}

unsigned ops_of(unsigned op) { return sim::cache_stats().by_op[op]; }

/* Every logged operation is op on consecutive lines of lsize from first, n of them. */
bool ops_are_lines(unsigned op, u32 first, unsigned lsize, unsigned n)
{
	unsigned count;
	const sim::cache_log_entry *e = sim::cache_log(&count);
	unsigned seen = 0;
	for (unsigned i = 0; i < count; i++) {
		if (e[i].op != op)
			continue;
		if (e[i].addr != first + seen * lsize)
			return false;
		seen++;
	}
	return seen == n;
}

void panic_probe(void *) { r4k_cache_init(); }

} // namespace

KTEST(arch_cache, emulator_caches_at_boot)
{
	size_t len;
	const char *boot = sim::console_boot_log(&len);
	KT_EXPECT_NOT_NULL(strnstr(boot, "Primary instruction cache 2kB, VIPT, 2-way, linesize 16 bytes.\n", len));
	KT_EXPECT_NOT_NULL(strnstr(boot, "Primary data cache 2kB, 2-way, VIPT, no aliases, linesize 16 bytes\n", len));

	reprobe(EMUL_CONFIG1);
	const cpuinfo_mips &c = cpu_data[0];
	KT_EXPECT_EQ(icache_size, 2048ul);
	KT_EXPECT_EQ(dcache_size, 2048ul);
	KT_EXPECT_EQ(scache_size, 0ul);
	KT_EXPECT_EQ(c.icache.sets, 64u);
	KT_EXPECT_EQ(c.icache.ways, 2u);
	KT_EXPECT_EQ(c.icache.linesz, 16u);
	KT_EXPECT_EQ(c.icache.waysize, 1024u);
	KT_EXPECT_EQ(c.icache.waybit, 10u);
	KT_EXPECT_EQ(c.dcache.sets, 64u);
	KT_EXPECT_EQ(c.dcache.waybit, 10u);
	KT_EXPECT_EQ(c.dcache.flags, 0u);
	KT_EXPECT_EQ(c.scache.flags & MIPS_CACHE_NOT_PRESENT, MIPS_CACHE_NOT_PRESENT);
	KT_EXPECT_EQ(shm_align_mask, 4095ul);
	KT_EXPECT_TRUE(c.options & MIPS_CPU_PREFETCH);
	KT_EXPECT_TRUE(bcops == boot_bcops);
	KT_EXPECT_TRUE(board_cache_error_setup == r4k_cache_error_setup);
}

KTEST(arch_cache, core_without_alias_removal_and_16kb_ways_is_marked_aliasing)
{
	size_t mark = log_mark();
	reprobe(BIG_CONFIG1);
	const cpuinfo_mips &c = cpu_data[0];
	KT_EXPECT_EQ(icache_size, 65536ul);
	KT_EXPECT_EQ(c.icache.ways, 4u);
	KT_EXPECT_EQ(c.icache.sets, 512u);
	KT_EXPECT_EQ(c.icache.waysize, 16384u);
	KT_EXPECT_EQ(c.icache.waybit, 14u);
	KT_EXPECT_EQ(dcache_size, 32768ul);
	KT_EXPECT_EQ(c.dcache.sets, 512u);
	KT_EXPECT_EQ(c.dcache.waysize, 16384u);
	KT_EXPECT_EQ(c.dcache.waybit, 14u);
	KT_EXPECT_EQ(c.dcache.flags, MIPS_CACHE_ALIASES);
	KT_EXPECT_EQ(shm_align_mask, 0x3ffful);
	KT_EXPECT_TRUE(cpu_has_dc_aliases());
	KT_EXPECT_TRUE(logged_since(mark, "Primary instruction cache 64kB, VIPT, 4-way, linesize 32 bytes.\n"));
	KT_EXPECT_TRUE(logged_since(mark, "Primary data cache 32kB, 2-way, VIPT, cache aliases, linesize 32 bytes\n"));
	KT_EXPECT_TRUE(pages_do_alias(0x80001000, 0x00402000));
	KT_EXPECT_FALSE(pages_do_alias(0x80001000, 0x00405000));
}

KTEST(arch_cache, alias_removal_and_virtual_tags)
{
	/* Config7 bit 16: the data cache is physically indexed, so it cannot alias. */
	size_t mark = log_mark();
	reprobe(BIG_CONFIG1, NO_L2_CONFIG2, 1u << 16);
	KT_EXPECT_EQ(cpu_data[0].dcache.flags, MIPS_CACHE_PINDEX);
	KT_EXPECT_TRUE(logged_since(mark, "Primary data cache 32kB, 2-way, PIPT, no aliases, linesize 32 bytes\n"));

	/* Config bit 3: a virtually tagged instruction cache. */
	mark = log_mark();
	reprobe(EMUL_CONFIG1);
	sim::cp0_poke(CP0_CONFIG, 0, boot_config0 | 0x8);
	cpu_data[0].icache = {};
	cpu_cache_init();
	KT_EXPECT_EQ(cpu_data[0].icache.flags, MIPS_CACHE_VTAG);
	KT_EXPECT_TRUE(logged_since(mark, "Primary instruction cache 2kB, VIVT, 2-way, linesize 16 bytes.\n"));
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, data_line_field_zero_means_no_data_cache)
{
	reprobe(NO_DLINE_CONFIG1);
	const cpuinfo_mips &c = cpu_data[0];
	KT_EXPECT_EQ(c.dcache.linesz, 0u);
	KT_EXPECT_EQ(c.dcache.sets, 0u);
	KT_EXPECT_EQ(c.dcache.waysize, 0u);
	KT_EXPECT_EQ(dcache_size, 0ul);
	KT_EXPECT_EQ(c.dcache.flags, 0u);
	KT_EXPECT_EQ(shm_align_mask, 4095ul);
	KT_EXPECT_EQ(icache_size, 65536ul);
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, config_without_config1_panics)
{
	reprobe(EMUL_CONFIG1);
	size_t mark = log_mark();
	sim::cp0_poke(CP0_CONFIG, 0, boot_config0 & ~0x80000000u);
	KT_EXPECT_EQ(sim::run_until_stop(panic_probe, nullptr), sim::STOP_RESET);
	KT_EXPECT_TRUE(logged_since(mark, "Don't know how to probe P-caches on this cpu."));
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, secondary_cache_from_config2)
{
	size_t mark = log_mark();
	reprobe(BIG_CONFIG1, L2_CONFIG2);
	const cpuinfo_mips &c = cpu_data[0];
	KT_EXPECT_EQ(scache_size, 262144ul);
	KT_EXPECT_EQ(c.scache.linesz, 32u);
	KT_EXPECT_EQ(c.scache.sets, 1024u);
	KT_EXPECT_EQ(c.scache.ways, 8u);
	KT_EXPECT_EQ(c.scache.waysize, 32768u);
	KT_EXPECT_EQ(c.scache.waybit, 15u);
	KT_EXPECT_EQ(c.scache.flags & MIPS_CACHE_NOT_PRESENT, 0u);
	KT_EXPECT_TRUE(bcops != boot_bcops);
	KT_EXPECT_TRUE(logged_since(mark, "MIPS secondary cache 256kB, 8-way, linesize 32 bytes.\n"));
	brcm_cache_info info;
	brcm_get_cache_info(&info);
	KT_EXPECT_EQ(info.max_writeback, 32u);
	KT_EXPECT_EQ(info.max_writethrough, 0u);
	KT_EXPECT_EQ(info.prefetch_enabled, 1u);

	/* DMA write-back reaches the secondary cache line by line. */
	_dma_cache_wback_inv(0x80100010, 0x40);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80100000, 32, 3));
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_SD, 0x80100000, 32, 3));
	KT_EXPECT_EQ(sim::cache_stats().syncs, 1u);

	/* The 34K's bypass bit hides the secondary cache. */
	reprobe(BIG_CONFIG1, L2_CONFIG2 | (1u << 12));
	KT_EXPECT_EQ(scache_size, 0ul);
	KT_EXPECT_TRUE(bcops == boot_bcops);
	brcm_get_cache_info(&info);
	KT_EXPECT_EQ(info.max_writeback, 32u);
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, secondary_invalidate_writes_back_the_partial_ends)
{
	reprobe(BIG_CONFIG1, L2_CONFIG2);
	_dma_cache_inv(0x80100000, 0x60);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Invalidate_D, 0x80100000, 32, 3));
	KT_EXPECT_EQ(ops_of(Hit_Writeback_Inv_D), 0u);
	/* first and last secondary line written back, then all three invalidated */
	KT_EXPECT_EQ(sim::cache_ops_at(Hit_Writeback_Inv_SD, 0x80100000), 1u);
	KT_EXPECT_EQ(sim::cache_ops_at(Hit_Writeback_Inv_SD, 0x80100040), 1u);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Invalidate_SD, 0x80100000, 32, 3));
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, coherency_attribute_and_protection_map)
{
	/* No option: the firmware's KSEG0 attribute stays and becomes the default. */
	reprobe(EMUL_CONFIG1);
	u32 k0 = read_c0_config() & CONF_CM_CMASK;
	KT_EXPECT_EQ((u32)cca, k0);
	KT_EXPECT_EQ(_page_cachable_default, k0 << 8);

	struct { int given; u32 used; } cases[] = { { 0, 0 }, { 5, 5 }, { 7, 7 }, { 8, k0 }, { -2, k0 } };
	for (auto &t : cases) {
		reprobe(EMUL_CONFIG1);
		cca = t.given;
		cpu_cache_init();
		KT_EXPECT_EQ((u32)cca, t.used);
		KT_EXPECT_EQ(read_c0_config() & CONF_CM_CMASK, t.used);
		KT_EXPECT_EQ(_page_cachable_default, t.used << 8);
	}

	reprobe(EMUL_CONFIG1);
	cca = 3;
	cpu_cache_init();
	const u32 plain[16] = { 0x301, 0x303, 0x303, 0x303, 0x303, 0x303, 0x303, 0x303,
				0x301, 0x303, 0x307, 0x307, 0x303, 0x303, 0x307, 0x307 };
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(protection_map[i], plain[i]);
	/* With attribute 5 every entry but "none" carries it; "none" keeps 3. */
	cca = 5;
	cpu_cache_init();
	KT_EXPECT_EQ(protection_map[0], 0x301u);
	KT_EXPECT_EQ(protection_map[8], 0x301u);
	KT_EXPECT_EQ(protection_map[1], 0x503u);
	KT_EXPECT_EQ(protection_map[15], 0x507u);

	/* The read/execute-inhibit layout: the field sits one bit higher. */
	cpu_data[0].options |= MIPS_CPU_RIXI;
	cca = 3;
	cpu_cache_init();
	KT_EXPECT_EQ(_page_cachable_default, 0x600u);
	const u32 rixi[16] = { 0x631, 0x611, 0x631, 0x611, 0x621, 0x601, 0x621, 0x601,
			       0x631, 0x611, 0x633, 0x613, 0x621, 0x601, 0x623, 0x603 };
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(protection_map[i], rixi[i]);
	cpu_data[0].options &= ~MIPS_CPU_RIXI;
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, icache_range_line_by_line)
{
	reprobe(BIG_CONFIG1);
	/* [0x80200014, 0x80200061): lines 0x80200000, 0x20, 0x40, 0x60 */
	flush_icache_range(0x80200014, 0x80200061);
	KT_EXPECT_EQ(sim::cache_stats().ops, 8u);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80200000, 32, 4));
	KT_EXPECT_TRUE(ops_are_lines(Hit_Invalidate_I, 0x80200000, 32, 4));
	unsigned n;
	const sim::cache_log_entry *e = sim::cache_log(&n);
	KT_EXPECT_EQ(e[3].op, (u32)Hit_Writeback_Inv_D); /* data lines are written back first */
	KT_EXPECT_EQ(e[4].op, (u32)Hit_Invalidate_I);
	KT_EXPECT_EQ(sim::cache_stats().hazards, 1u);

	/* The local form has no barrier; an end on a line boundary stops before that line. */
	sim::cache_reset();
	local_flush_icache_range(0x80200000, 0x80200040);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80200000, 32, 2));
	KT_EXPECT_TRUE(ops_are_lines(Hit_Invalidate_I, 0x80200000, 32, 2));
	KT_EXPECT_EQ(sim::cache_stats().hazards, 0u);
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, empty_icache_range_touches_nothing)
{
	reprobe(BIG_CONFIG1);
	flush_icache_range(0x80200000, 0x80200000);
	local_flush_icache_range(0x80200020, 0x80200020);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, icache_range_thresholds)
{
	reprobe(BIG_CONFIG1);
	/* Exactly dcache_size: the whole data cache, but lines of the instruction cache. */
	flush_icache_range(0x80200000, 0x80200000 + 32768);
	KT_EXPECT_EQ(ops_of(Index_Writeback_Inv_D), 1024u); /* 2 ways x 512 lines */
	KT_EXPECT_EQ(ops_of(Hit_Writeback_Inv_D), 0u);
	KT_EXPECT_EQ(ops_of(Hit_Invalidate_I), 1024u);
	KT_EXPECT_EQ(ops_of(Index_Invalidate_I), 0u);
	/* The whole-cache loop: ways outside, index addresses inside, way bit 14. */
	KT_EXPECT_EQ(sim::cache_ops_in(Index_Writeback_Inv_D, 0x80000000, 0x80004000), 512u);
	KT_EXPECT_EQ(sim::cache_ops_in(Index_Writeback_Inv_D, 0x80004000, 0x80008000), 512u);
	KT_EXPECT_EQ(sim::cache_ops_at(Index_Writeback_Inv_D, 0x80007fe0), 1u);

	/* Exactly icache_size: still lines; one byte more: the whole instruction cache. */
	sim::cache_reset();
	flush_icache_range(0x80200000, 0x80200000 + 65536);
	KT_EXPECT_EQ(ops_of(Hit_Invalidate_I), 2048u);
	KT_EXPECT_EQ(ops_of(Index_Invalidate_I), 0u);
	sim::cache_reset();
	flush_icache_range(0x80200000, 0x80200000 + 65537);
	KT_EXPECT_EQ(ops_of(Hit_Invalidate_I), 0u);
	KT_EXPECT_EQ(ops_of(Index_Invalidate_I), 2048u); /* 4 ways x 512 lines */
	KT_EXPECT_EQ(sim::cache_ops_at(Index_Invalidate_I, 0x8000c000), 1u); /* way 3 at 3 << 14 */
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, page_and_whole_cache_hooks)
{
	reprobe(BIG_CONFIG1);
	flush_data_cache_page(0x80345000);
	KT_EXPECT_EQ(sim::cache_stats().ops, 128u);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80345000, 32, 128));
	sim::cache_reset();
	local_flush_data_cache_page((void *)0x80345000);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80345000, 32, 128));

	struct { void (*hook)(); unsigned dcache, icache; } whole[] = {
		{ flush_cache_all, 0, 0 },
		{ flush_icache_all, 0, 0 },
		{ __flush_cache_all, 1024, 2048 },
		{ __flush_cache_vmap, 1024, 0 },
		{ __flush_cache_vunmap, 1024, 0 },
	};
	for (auto &w : whole) {
		sim::cache_reset();
		w.hook();
		KT_EXPECT_EQ(ops_of(Index_Writeback_Inv_D), w.dcache);
		KT_EXPECT_EQ(ops_of(Index_Invalidate_I), w.icache);
		KT_EXPECT_EQ(sim::cache_stats().ops, w.dcache + w.icache);
	}

	/* A kernel mapping's range: lines below dcache_size, the whole cache from it on. */
	sim::cache_reset();
	__flush_kernel_vmap_range(0xc0001008, 0x40);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0xc0001000, 32, 3));
	sim::cache_reset();
	__flush_kernel_vmap_range(0xc0001000, 32768);
	KT_EXPECT_EQ(ops_of(Index_Writeback_Inv_D), 1024u);
	KT_EXPECT_EQ(ops_of(Hit_Writeback_Inv_D), 0u);

	/* The signal trampoline's line, data then instruction. */
	sim::cache_reset();
	flush_cache_sigtramp(0x7fff1234);
	unsigned n;
	const sim::cache_log_entry *e = sim::cache_log(&n);
	KT_ASSERT_EQ(n, 2u);
	KT_EXPECT_EQ(e[0].op, (u32)Hit_Writeback_Inv_D);
	KT_EXPECT_EQ(e[0].addr, 0x7fff1220u);
	KT_EXPECT_EQ(e[1].op, (u32)Hit_Invalidate_I);
	KT_EXPECT_EQ(e[1].addr, 0x7fff1220u);
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, dma_hooks)
{
	reprobe(BIG_CONFIG1);
	KT_EXPECT_TRUE(_dma_cache_wback == _dma_cache_wback_inv);
	_dma_cache_wback_inv(0x80100000, 0x80);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80100000, 32, 4));
	KT_EXPECT_EQ(sim::cache_stats().ops, 4u);
	KT_EXPECT_EQ(sim::cache_stats().syncs, 1u);
	sim::cache_reset();
	_dma_cache_inv(0x80100000, 0x80);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Invalidate_D, 0x80100000, 32, 4));
	KT_EXPECT_EQ(sim::cache_stats().ops, 4u);
	/* From dcache_size on both write back and invalidate the whole cache. */
	sim::cache_reset();
	_dma_cache_inv(0x80100000, 32768);
	KT_EXPECT_EQ(ops_of(Index_Writeback_Inv_D), 1024u);
	KT_EXPECT_EQ(ops_of(Hit_Invalidate_D), 0u);

	/* "coherentio": no DMA maintenance at all. */
	reprobe(BIG_CONFIG1);
	coherentio = 1;
	cpu_cache_init();
	sim::cache_reset();
	_dma_cache_wback_inv(0x80100000, 0x80);
	_dma_cache_wback(0x80100000, 0x80);
	_dma_cache_inv(0x80100000, 0x80);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);
	KT_EXPECT_EQ(sim::cache_stats().syncs, 0u);
	reprobe(EMUL_CONFIG1);
}

/* --- Address-space hooks, cacheflush --------------------------------------------------- */

namespace {

constexpr unsigned long UBASE = 0x00400000; /* the test address space's one page table */

alignas(4096) pgd_t test_pgd[PTRS_PER_PGD];
alignas(4096) pte_t test_pt[PTRS_PER_PTE];
mm_struct test_mm;
vm_area_struct test_vma;
unsigned long saved_limit;

pte_t &upte(unsigned long uaddr) { return test_pt[pte_index(uaddr)]; }

void setup_mm(u32 asid_context = 0x105)
{
	reprobe(BIG_CONFIG1);
	for (auto &slot : test_pgd)
		slot = (unsigned long)invalid_pte_table;
	memset(test_pt, 0, sizeof(test_pt));
	test_pgd[pgd_index(UBASE)] = (unsigned long)test_pt;
	test_mm = {};
	init_rwsem(&test_mm.mmap_sem);
	test_mm.pgd = test_pgd;
	test_mm.context.asid[0] = asid_context;
	test_vma = { .vm_mm = &test_mm, .vm_start = UBASE, .vm_end = UBASE + PGDIR_SIZE, .vm_next = nullptr,
		     .vm_flags = VM_READ | VM_WRITE };
	insert_vm_struct(&test_mm, &test_vma);
	get_current()->mm = &test_mm;
	saved_limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
}

void teardown_mm()
{
	get_current()->mm = nullptr;
	get_current()->active_mm = &init_mm;
	set_addr_limit(saved_limit);
	reprobe(EMUL_CONFIG1);
}

/*
 * The records of frames 0 to 0x3ff (below and in the image: no allocator
 * hands them out) made plain and unmapped, memory ending after them; the
 * boot's records and end come back with restore_frames.
 */
page saved_records[0x400];
unsigned long saved_max_mapnr;
page *fresh_frames()
{
	memcpy(saved_records, mem_map, sizeof(saved_records));
	saved_max_mapnr = max_mapnr;
	for (unsigned long pfn = 0; pfn < 0x400; pfn++)
		*pfn_to_page(pfn) = { .flags = 0, .mapping = 0, .index = 0, ._mapcount = -1, ._count = 1 };
	max_mapnr = 0x400;
	return pfn_to_page(0);
}

void restore_frames()
{
	memcpy(mem_map, saved_records, sizeof(saved_records));
	max_mapnr = saved_max_mapnr;
}

/* The test space's entry for uaddr: frame pfn with prot. */
void map_user(unsigned long uaddr, unsigned long pfn, pgprot_t prot)
{
	upte(uaddr) = pfn_pte(pfn, prot);
}

} // namespace

KTEST(arch_cache, address_space_hooks_skip_spaces_without_asid)
{
	setup_mm(0);
	map_user(UBASE, 0x345, protection_map[VM_READ | VM_WRITE] | _PAGE_VALID);
	flush_cache_mm(&test_mm);
	flush_cache_range(&test_vma, UBASE, UBASE + 4096);
	flush_cache_page(&test_vma, UBASE, 0x345);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);

	test_mm.context.asid[0] = 0x105;
	flush_cache_mm(&test_mm);
	KT_EXPECT_EQ(ops_of(Index_Writeback_Inv_D), 1024u);
	KT_EXPECT_EQ(sim::cache_stats().ops, 1024u);
	sim::cache_reset();
	flush_cache_range(&test_vma, UBASE, UBASE + 4096);
	KT_EXPECT_EQ(sim::cache_stats().ops, 1024u);
	sim::cache_reset();
	test_vma.vm_flags |= VM_EXEC;
	flush_cache_range(&test_vma, UBASE, UBASE + 4096);
	KT_EXPECT_EQ(ops_of(Index_Writeback_Inv_D), 1024u);
	KT_EXPECT_EQ(ops_of(Index_Invalidate_I), 2048u);
	teardown_mm();
}

KTEST(arch_cache, flush_cache_page_paths)
{
	setup_mm();
	fresh_frames();

	/* Not present: nothing. */
	flush_cache_page(&test_vma, UBASE + 0x123, 0x345);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);

	/* The running space with a valid entry: through the user address, rounded to its page. */
	get_current()->active_mm = &test_mm;
	map_user(UBASE, 0x345, protection_map[VM_READ | VM_WRITE] | _PAGE_VALID);
	test_vma.vm_flags |= VM_EXEC;
	flush_cache_page(&test_vma, UBASE + 0x123, 0x345);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, UBASE, 32, 128));
	KT_EXPECT_TRUE(ops_are_lines(Hit_Invalidate_I, UBASE, 32, 128));

	/* Another space (or an invalid entry): through the kernel address of an unmapped page. */
	sim::cache_reset();
	get_current()->active_mm = &init_mm;
	test_vma.vm_flags &= ~VM_EXEC;
	flush_cache_page(&test_vma, UBASE + 0x123, 0x345);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80345000, 32, 128));
	KT_EXPECT_EQ(sim::cache_stats().ops, 128u);

	restore_frames();
	teardown_mm();
}

KTEST(arch_cache, page_cache_coherence)
{
	setup_mm();
	page *frames = fresh_frames();
	address_space file = {};
	INIT_LIST_HEAD(&file.i_mmap_nonlinear);
	page *pg = &frames[0x345];
	pg->mapping = &file;

	/* Nobody maps the file: the write-back is deferred. */
	__flush_dcache_page(pg);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);
	KT_EXPECT_TRUE(pg->flags & (1ul << PG_dcache_dirty));

	/* A user mapping of the kernel address's colour: no write-back, the flag clears. */
	__update_cache(&test_vma, 0x00405000, pfn_pte(0x345, protection_map[VM_READ]));
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);
	KT_EXPECT_FALSE(pg->flags & (1ul << PG_dcache_dirty));

	/* Another colour: written back first. */
	pg->flags |= 1ul << PG_dcache_dirty;
	__update_cache(&test_vma, 0x00402000, pfn_pte(0x345, protection_map[VM_READ]));
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80345000, 32, 128));
	KT_EXPECT_FALSE(pg->flags & (1ul << PG_dcache_dirty));

	/* An executable mapping is written back whatever its colour. */
	sim::cache_reset();
	pg->flags |= 1ul << PG_dcache_dirty;
	test_vma.vm_flags |= VM_EXEC;
	__update_cache(&test_vma, 0x00405000, pfn_pte(0x345, protection_map[VM_READ | VM_EXEC]));
	KT_EXPECT_EQ(sim::cache_stats().ops, 128u);
	KT_EXPECT_FALSE(pg->flags & (1ul << PG_dcache_dirty));

	/* A frame outside memory: nothing, no flag touched. */
	sim::cache_reset();
	__update_cache(&test_vma, 0x00402000, pfn_pte(0x400, protection_map[VM_READ]));
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);

	/* Once the file is mapped, a kernel write is flushed at once. */
	vma_interval_tree_insert(&test_vma, &file.i_mmap);
	__flush_dcache_page(pg);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80345000, 32, 128));
	KT_EXPECT_FALSE(pg->flags & (1ul << PG_dcache_dirty));

	/* Anonymous pages: equal colours need nothing, even dcache-dirty. */
	sim::cache_reset();
	page *anon = &frames[0x346];
	anon->mapping = reinterpret_cast<address_space *>(1);
	anon->flags = 1ul << PG_dcache_dirty;
	__flush_anon_page(anon, 0x00406000);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);
	/* Another colour, dirty (no coherent mapping allowed): through the kernel address. */
	__flush_anon_page(anon, 0x00403000);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, 0x80346000, 32, 128));

	restore_frames();
	teardown_mm();
}

KTEST(arch_cache, cacheflush_arguments)
{
	setup_mm();
	cpu_data[0].scache.linesz = 64; /* read-ahead lines of 64 bytes */
	map_user(UBASE, 0x345, protection_map[VM_READ | VM_WRITE]);

	/* No bytes: nothing at all. */
	KT_EXPECT_EQ(sys_cacheflush(UBASE, 0, DCACHE | CACHEFLUSH_PREFETCH), 0);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);
	KT_EXPECT_EQ(sim::cache_stats().syncs, 0u);

	/* Outside the address limit: -EFAULT before any work. */
	struct { unsigned long addr, bytes; } bad[] = {
		{ 0x7ffff000, 0x1000 }, { 0x80000000, 4 }, { UBASE, 0x80000000 }, { 0xfffff000, 0x2000 },
	};
	for (auto &b : bad)
		KT_EXPECT_EQ(sys_cacheflush(b.addr, b.bytes, ICACHE), (long)-EFAULT);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);

	/* Instruction cache, even with the data bit: only the instruction path, no read-ahead work. */
	KT_EXPECT_EQ(sys_cacheflush(UBASE + 0x10, 0x40, ICACHE | DCACHE | CACHEFLUSH_PREFETCH), 0);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, UBASE, 32, 3));
	KT_EXPECT_TRUE(ops_are_lines(Hit_Invalidate_I, UBASE, 32, 3));
	KT_EXPECT_EQ(sim::cache_stats().ops, 6u);
	KT_EXPECT_EQ(sim::cache_stats().hazards, 1u);

	/* Read-ahead bit alone: only the read-ahead lines, then a sync. */
	sim::cache_reset();
	KT_EXPECT_EQ(sys_cacheflush(UBASE + 0x10, 0x40, CACHEFLUSH_PREFETCH), 0);
	KT_EXPECT_EQ(sim::cache_stats().ops, 2u);
	KT_EXPECT_EQ(sim::cache_ops_at(Hit_Writeback_Inv_SD, UBASE), 1u);
	KT_EXPECT_EQ(sim::cache_ops_at(Hit_Writeback_Inv_SD, UBASE + 0x40), 1u);
	KT_EXPECT_EQ(sim::cache_stats().syncs, 1u);

	/* Data cache over at least dcache_size: whole caches, the read-ahead bit ignored. */
	sim::cache_reset();
	KT_EXPECT_EQ(sys_cacheflush(UBASE, 32768, DCACHE | CACHEFLUSH_PREFETCH), 0);
	KT_EXPECT_EQ(ops_of(Index_Writeback_Inv_D), 1024u);
	KT_EXPECT_EQ(sim::cache_stats().ops, 1024u);
	KT_EXPECT_EQ(sim::cache_stats().syncs, 1u);

	/* Data cache line path: each page through its user address, then the read-ahead lines. */
	sim::cache_reset();
	map_user(UBASE + 0x1000, 0x346, protection_map[VM_READ]);
	KT_EXPECT_EQ(sys_cacheflush(UBASE + 0xff0, 0x20, DCACHE | CACHEFLUSH_PREFETCH), 0);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, UBASE, 32, 256));
	KT_EXPECT_EQ(ops_of(Hit_Writeback_Inv_SD), 2u);
	KT_EXPECT_EQ(sim::cache_ops_at(Hit_Writeback_Inv_SD, UBASE + 0xfc0), 1u);
	KT_EXPECT_EQ(sim::cache_ops_at(Hit_Writeback_Inv_SD, UBASE + 0x1000), 1u);
	KT_EXPECT_EQ(sim::cache_stats().syncs, 1u);

	/* A page without an entry: -EFAULT, the pages before it written back. */
	sim::cache_reset();
	KT_EXPECT_EQ(sys_cacheflush(UBASE + 0x1800, 0x1000, DCACHE), (long)-EFAULT);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, UBASE + 0x1000, 32, 128));
	KT_EXPECT_EQ(sim::cache_stats().ops, 128u);

	KT_EXPECT_FALSE(rwsem_is_locked(&get_current()->mm->mmap_sem)); /* the lock was released on both paths */

	/* No address space (a kernel thread): nothing to walk. */
	get_current()->mm = nullptr;
	KT_EXPECT_EQ(sys_cacheflush(UBASE, 0x100, DCACHE), (long)-EFAULT);
	cpu_data[0].scache.linesz = 0;
	teardown_mm();
}

KTEST(arch_cache, cacheflush_of_inaccessible_page_fails_without_touching_it)
{
	setup_mm();
	/* PROT_NONE: present, but neither readable nor valid. */
	map_user(UBASE, 0x345, protection_map[0]);
	KT_EXPECT_EQ(protection_map[0], 0x301u);
	KT_EXPECT_EQ(sys_cacheflush(UBASE, 0x100, DCACHE), (long)-EFAULT);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);

	/* The same behind a readable page: that one is written back, then the call fails. */
	map_user(UBASE, 0x345, protection_map[VM_READ]);
	map_user(UBASE + 0x1000, 0x346, protection_map[VM_SHARED]);
	KT_EXPECT_EQ(sys_cacheflush(UBASE, 0x1800, DCACHE), (long)-EFAULT);
	KT_EXPECT_TRUE(ops_are_lines(Hit_Writeback_Inv_D, UBASE, 32, 128));
	KT_EXPECT_EQ(sim::cache_stats().ops, 128u);

	/* With the inhibit layout "none" is present with no-read set. */
	cpu_data[0].options |= MIPS_CPU_RIXI;
	cpu_cache_init();
	sim::cache_reset();
	map_user(UBASE, 0x345, protection_map[0]);
	KT_EXPECT_EQ(sys_cacheflush(UBASE, 0x100, DCACHE), (long)-EFAULT);
	map_user(UBASE, 0x345, protection_map[VM_EXEC | VM_READ]);
	KT_EXPECT_EQ(sys_cacheflush(UBASE, 0x100, DCACHE), 0);
	KT_EXPECT_EQ(sim::cache_stats().ops, 128u);
	cpu_data[0].options &= ~MIPS_CPU_RIXI;
	teardown_mm();
}

KTEST(arch_cache, read_ahead_invalidation_touches_both_ends)
{
	reprobe(BIG_CONFIG1);
	cpu_data[0].scache.linesz = 64;
	constexpr u32 B = 0x80100000;
	struct {
		unsigned long addr, size;
		unsigned n;
		u32 lines[4];
	} cases[] = {
		{ B, 1, 1, { B } },
		{ B + 0x10, 0x30, 1, { B } },
		{ B, 0x80, 2, { B, B + 0x40 } },
		{ B, 0xc0, 3, { B, B + 0x80, B + 0x40 } },
		/* five lines: the second and the one before the last, each once */
		{ B, 0x140, 4, { B, B + 0x100, B + 0x40, B + 0xc0 } },
		/* ten lines: the middle ones are not touched */
		{ B, 0x280, 4, { B, B + 0x240, B + 0x40, B + 0x200 } },
		/* a start inside a line still reaches the line holding the last byte */
		{ B + 0x30, 0x20, 2, { B, B + 0x40 } },
	};
	for (auto &t : cases) {
		sim::cache_reset();
		brcm_inv_prefetch(t.addr, t.size);
		unsigned n;
		const sim::cache_log_entry *e = sim::cache_log(&n);
		KT_EXPECT_EQ(n, t.n);
		for (unsigned i = 0; i < t.n && i < n; i++) {
			KT_EXPECT_EQ(e[i].op, (u32)Hit_Writeback_Inv_SD);
			KT_EXPECT_EQ(e[i].addr, t.lines[i]);
		}
	}

	/* No secondary cache: no read-ahead lines to invalidate. */
	cpu_data[0].scache.linesz = 0;
	sim::cache_reset();
	brcm_inv_prefetch(B, 0x1000);
	KT_EXPECT_EQ(sim::cache_stats().ops, 0u);
	reprobe(EMUL_CONFIG1);
}

KTEST(arch_cache, early_options)
{
	char line[] = "cca=6 coherentio";
	int saved_cca = cca, saved_cio = coherentio;
	parse_early_options(line);
	KT_EXPECT_EQ(cca, 6);
	KT_EXPECT_EQ(coherentio, 1);
	cca = saved_cca;
	coherentio = saved_cio;
}
