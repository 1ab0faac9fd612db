/*
 * The architecture's start-up: the boot memory map, the memory options,
 * what the boot-time allocator is handed, the RAM disk, and the board's
 * reserved regions and mapping hooks. arch_boot reads what start-up left
 * and changes nothing; arch_setup runs the start-up steps again over
 * crafted maps and lines (the tests of a suite share one machine).
 */
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/console.h>
#include <qarno/init.h>
#include <qarno/ioport.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/memblock.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <qarno/root_dev.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/bmem.h>
#include <asm/bootinfo.h>
#include <asm/brcmstb.h>
#include <asm/page.h>
#include <asm/reboot.h>
#include "kernel/printk-internal.h"
#include "tests/ktest/boot_text.h"
#include "tests/ktest/console_text.h"
#include "tests/arch/cpu/boot_memory.h"

extern "C" char _text[], _etext[], _edata[], _end[];

namespace {

constexpr unsigned long MB = 1ul << 20;

unsigned long phys(const void *p) { return (unsigned long)p - 0x80000000ul; }
/* Where the allocator's memory starts: the first page after the image. */
unsigned long image_end() { return PFN_PHYS(PFN_UP(phys(_end))); }

using boot_memory::rerun_bootmem;

/* A machine of dram_mb with the firmware's one map entry and nothing parsed yet. */
void fresh_memory(unsigned long dram_mb) { boot_memory::board(dram_mb); }

void early(const char *line)
{
	static char buf[256];
	strlcpy(buf, line, sizeof(buf));
	parse_early_options(buf);
}

struct range {
	unsigned long start, size;
};

/* The free runs of the boot-time allocator's bitmap, in order, against want (ended by a zero size). */
void expect_free(const range *want)
{
	bootmem_data *b = &bootmem_node_data[0];
	const unsigned long *map = static_cast<const unsigned long *>(b->node_bootmem_map);
	unsigned long n = b->node_low_pfn - b->node_min_pfn, i = 0;
	int runs = 0;
	for (;;) {
		unsigned long s = find_next_zero_bit(map, n, i);
		if (s >= n)
			break;
		unsigned long e = find_next_bit(map, n, s);
		KT_EXPECT_TRUE(want[runs].size != 0);
		if (!want[runs].size)
			break;
		KT_EXPECT_EQ(PFN_PHYS(s + b->node_min_pfn), want[runs].start);
		KT_EXPECT_EQ(PFN_PHYS(e - s), want[runs].size);
		runs++;
		i = e;
	}
	KT_EXPECT_EQ(want[runs].size, 0ul);
}

/* Whether the page allocator was not handed the frame. */
bool frame_reserved(unsigned long pfn) { return test_bit(PG_reserved, &pfn_to_page(pfn)->flags); }

/* The frame of the boot-time allocator's bitmap. */
unsigned long bitmap_frame() { return PFN_DOWN(__pa(bootmem_node_data[0].node_bootmem_map)); }

bool region_is(int i, unsigned long addr, unsigned long size, int valid)
{
	const bmem_region &r = bmem_regions[i];
	if (r.addr == addr && r.size == size && r.valid == valid)
		return true;
	printk(KERN_ERR "  region %d: 0x%08x size 0x%08x valid %d\n", i, r.addr, r.size, r.valid);
	return false;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, arch_boot, the_built_in_line_on_256_mb)
{
	KT_ASSERT_EQ(boot_mem_map.nr_map, 1);
	KT_EXPECT_EQ(boot_mem_map.map[0].addr, 0u);
	KT_EXPECT_EQ(boot_mem_map.map[0].size, 0x10000000u);
	KT_EXPECT_EQ(boot_mem_map.map[0].type, (u32)BOOT_MEM_RAM);
	KT_EXPECT_TRUE(boot_logged("Determined physical RAM map:\n memory: 10000000 @ 00000000 (usable)\n"));
	KT_EXPECT_FALSE(boot_logged("User-defined physical RAM map:"));

	KT_ASSERT_EQ(n_bmem_regions, 1);
	KT_EXPECT_TRUE(region_is(0, 112 * MB, 144 * MB, 1));
	KT_EXPECT_TRUE(boot_logged("bmem: adding 144 MB RESERVED region at 112 MB (0x09000000@0x07000000)\n"));

	/*
	 * What the boot-time allocator got shows in what it handed over: the
	 * image and the whole region stay reserved; the bitmap's two pages
	 * after the image and the pages below the region went to the page
	 * allocator.
	 */
	for (unsigned long pfn = 0; pfn < PFN_DOWN(image_end()); pfn++)
		KT_ASSERT_TRUE(frame_reserved(pfn));
	/* The zero page, taken right after the hand-over, may be one of them when they start a large free block. */
	const unsigned long zero = PFN_DOWN(__pa((void *)empty_zero_page));
	KT_EXPECT_TRUE(!frame_reserved(PFN_DOWN(image_end())) || PFN_DOWN(image_end()) == zero);
	KT_EXPECT_TRUE(!frame_reserved(PFN_DOWN(image_end()) + 1) || PFN_DOWN(image_end()) + 1 == zero);
	for (unsigned long pfn = PFN_DOWN(112 * MB); pfn < 0x10000; pfn++)
		KT_ASSERT_TRUE(frame_reserved(pfn));
	for (unsigned long pfn = PFN_DOWN(112 * MB) - 64; pfn < PFN_DOWN(112 * MB); pfn++)
		KT_ASSERT_FALSE(frame_reserved(pfn));
	KT_EXPECT_EQ(memblock.memory.cnt, 1ul);
	KT_EXPECT_EQ(memblock.memory.regions[0].base, 0u);
	KT_EXPECT_EQ(memblock.memory.regions[0].size, 256 * MB);
	KT_EXPECT_EQ(memblock.memory.regions[0].nid, 0);
	KT_EXPECT_EQ(bootmem_node_data[0].node_min_pfn, 0ul);
	KT_EXPECT_EQ(bootmem_node_data[0].node_low_pfn, 0x10000ul);
	KT_EXPECT_EQ(bitmap_frame(), PFN_DOWN(image_end()));
	KT_EXPECT_EQ(min_low_pfn, 0ul);
	KT_EXPECT_EQ(max_low_pfn, 0x10000ul);
	KT_EXPECT_EQ(max_pfn, 0x10000ul);
	KT_EXPECT_TRUE(boot_logged("Initrd not found or empty - disabling initrd\n"));
	KT_EXPECT_EQ(initrd_start, 0ul);
}

KTEST_AT(KT_STAGE_CMDLINE, arch_boot, ram_and_the_image_are_described_as_resources)
{
	/*
	 * Start-up's one map entry is the first node at the top of the memory
	 * tree; after it come only the board's device ranges, the lowest the
	 * Ethernet MAC's.
	 */
	resource *ram = iomem_resource.child;
	KT_ASSERT_NOT_NULL(ram);
	KT_ASSERT_NOT_NULL(ram->sibling);
	KT_EXPECT_EQ(ram->sibling->start, 0x10080000u);
	KT_EXPECT_EQ(ram->parent, &iomem_resource);
	KT_EXPECT_STREQ(ram->name, "System RAM");
	KT_EXPECT_EQ(ram->start, 0u);
	KT_EXPECT_EQ(ram->end, 0x0fffffffu);
	KT_EXPECT_EQ(ram->flags, 0x80000200ul);

	const resource *code = ram->child;
	KT_ASSERT_NOT_NULL(code);
	KT_EXPECT_EQ(code->parent, ram);
	KT_EXPECT_STREQ(code->name, "Kernel code");
	KT_EXPECT_EQ(code->start, phys(_text));
	KT_EXPECT_EQ(code->end, phys(_etext) - 1);
	const resource *data = code->sibling;
	KT_ASSERT_NOT_NULL(data);
	KT_EXPECT_EQ(data->parent, ram);
	KT_EXPECT_STREQ(data->name, "Kernel data");
	KT_EXPECT_EQ(data->start, phys(_etext));
	KT_EXPECT_EQ(data->end, phys(_edata) - 1);
	KT_EXPECT_EQ(data->flags, 0x80000200ul);

	/* The arch-level call registered the valid region, which settled inside the RAM it lies in. */
	resource *b = data->sibling;
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(b->parent, ram);
	KT_EXPECT_STREQ(b->name, "bmem.0");
	KT_EXPECT_EQ(b->start, 0x07000000u);
	KT_EXPECT_EQ(b->end, 0x0fffffffu);
	KT_EXPECT_EQ(b->flags, 0x200ul);
	KT_EXPECT_NULL(b->sibling);
	KT_EXPECT_NULL(b->child);
}

KTEST_AT(KT_STAGE_CMDLINE, arch_boot, the_board_hooks_are_installed)
{
	/* The command line's "console=ttyS0,115200n8" replaced the board's choice, as it must. */
	KT_EXPECT_EQ(selected_console, 0);
	KT_EXPECT_STREQ(console_cmdline[0].name, "ttyS");
	KT_EXPECT_EQ(console_cmdline[0].index, 0);
	KT_EXPECT_STREQ(console_cmdline[0].options, "115200n8");
	KT_EXPECT_EQ(panic_timeout, 180);
	/* setup_arch chose vga_con; finding no adapter, its startup in con_init gave way to the dummy. */
	KT_EXPECT_EQ(conswitchp, &dummy_con);
	KT_EXPECT_EQ((void *)_machine_restart, (void *)brcm_machine_restart);
	KT_EXPECT_EQ((void *)_machine_halt, (void *)brcm_machine_halt);
	KT_EXPECT_EQ((void *)pm_power_off, (void *)brcm_machine_halt);

	plat_mem_setup();
	KT_EXPECT_STREQ(console_cmdline[0].name, "ttyS");
	KT_EXPECT_EQ(console_cmdline[0].index, 0);
	KT_EXPECT_STREQ(console_cmdline[0].options, "115200");
}

KTEST(arch_setup, the_region_setup_call_runs_at_the_arch_level)
{
	bool found = false;
	for (initcall_t *fn = __initcall3_start; fn < __initcall4_start; fn++)
		found |= *fn == bmem_region_setup;
	KT_EXPECT_TRUE(found);
}

KTEST(arch_setup, add_memory_region_merges_touching_ranges_of_one_type)
{
	fresh_memory(64);
	add_memory_region(64 * MB, 16 * MB, BOOT_MEM_RAM);        /* touches the end: widened */
	add_memory_region(0x100000, 0x1000, BOOT_MEM_RESERVED);   /* another type: appended */
	add_memory_region(0x101000, 0x1000, BOOT_MEM_RESERVED);   /* touches that one */
	add_memory_region(96 * MB, 4 * MB, BOOT_MEM_RAM);         /* a gap: appended */
	KT_ASSERT_EQ(boot_mem_map.nr_map, 3);
	KT_EXPECT_EQ(boot_mem_map.map[0].size, 80 * MB);
	KT_EXPECT_EQ(boot_mem_map.map[1].addr, 0x100000u);
	KT_EXPECT_EQ(boot_mem_map.map[1].size, 0x2000u);
	KT_EXPECT_EQ(boot_mem_map.map[2].addr, 96 * MB);

	size_t mark = log_mark();
	add_memory_region(0xfff00000, 0x200000, BOOT_MEM_RAM);
	KT_EXPECT_TRUE(logged_since(mark, "Trying to add an invalid memory region, skipped\n"));
	KT_EXPECT_EQ(boot_mem_map.nr_map, 3);

	for (u32 i = boot_mem_map.nr_map; i < BOOT_MEM_MAP_MAX; i++)
		add_memory_region(0x20000000 + i * 0x10000, 0x1000, BOOT_MEM_RAM);
	KT_EXPECT_EQ(boot_mem_map.nr_map, BOOT_MEM_MAP_MAX);
	mark = log_mark();
	add_memory_region(0x30000000, 0x1000, BOOT_MEM_RAM);
	KT_EXPECT_TRUE(logged_since(mark, "Ooops! Too many entries in the memory map!\n"));
	KT_EXPECT_EQ(boot_mem_map.nr_map, BOOT_MEM_MAP_MAX);
}

KTEST(arch_setup, the_map_is_printed_with_each_type)
{
	boot_mem_map.nr_map = 0;
	for (u32 type = 1; type <= 5; type++)
		add_memory_region(type * MB, 0x1000, type);
	size_t mark = log_mark();
	print_memory_map();
	KT_EXPECT_TRUE(logged_since(mark, " memory: 00001000 @ 00100000 (usable)\n"
					  " memory: 00001000 @ 00200000 (ROM data)\n"
					  " memory: 00001000 @ 00300000 (reserved)\n"
					  " memory: 00001000 @ 00400000 (usable after init)\n"
					  " memory: 00001000 @ 00500000 type 5\n"));
}

KTEST(arch_setup, the_image_is_added_only_where_the_map_lacks_it)
{
	boot_mem_map.nr_map = 0;
	add_memory_region(0, 4 * MB, BOOT_MEM_RAM);
	arch_mem_addpart(0x1000, 0x3000, BOOT_MEM_RAM);         /* inside: nothing */
	arch_mem_addpart(0x800000, 0x800000, BOOT_MEM_INIT_RAM); /* empty: nothing */
	arch_mem_addpart(0x900000, 0x800000, BOOT_MEM_INIT_RAM); /* backwards: nothing */
	KT_EXPECT_EQ(boot_mem_map.nr_map, 1);
	arch_mem_addpart(8 * MB, 9 * MB, BOOT_MEM_INIT_RAM);
	KT_ASSERT_EQ(boot_mem_map.nr_map, 2);
	KT_EXPECT_EQ(boot_mem_map.map[1].size, MB);
	KT_EXPECT_EQ(boot_mem_map.map[1].type, (u32)BOOT_MEM_INIT_RAM);
}

KTEST(arch_setup, mem_replaces_the_whole_map)
{
	fresh_memory(256);
	add_memory_region(300 * MB, MB, BOOT_MEM_RESERVED);
	early("mem=64M");
	KT_EXPECT_EQ(usermem, 1);
	KT_ASSERT_EQ(boot_mem_map.nr_map, 1);
	KT_EXPECT_EQ(boot_mem_map.map[0].addr, 0u);
	KT_EXPECT_EQ(boot_mem_map.map[0].size, 64 * MB);

	fresh_memory(256);
	early("mem=16M@32M mem=8M@64M mem=8M@48M");
	KT_ASSERT_EQ(boot_mem_map.nr_map, 2);
	KT_EXPECT_EQ(boot_mem_map.map[0].addr, 32 * MB);
	KT_EXPECT_EQ(boot_mem_map.map[0].size, 24 * MB); /* 48M touches the first: widened */
	KT_EXPECT_EQ(boot_mem_map.map[1].addr, 64 * MB);

	size_t mark = log_mark();
	early("mem");
	KT_EXPECT_TRUE(logged_since(mark, "Malformed early option 'mem'\n"));
}

KTEST(arch_setup, ram_above_0_wastes_the_page_records_below_it)
{
	rerun_bootmem r(128 * MB); /* the bitmap goes at the start of the RAM, above the image */
	fresh_memory(256);
	size_t mark = log_mark();
	early("bmem=0 mem=64M@128M");
	bootmem_init();
	KT_EXPECT_TRUE(logged_since(mark, "Wasting 1048576 bytes for tracking 32768 unused pages\n"));
	KT_EXPECT_EQ(min_low_pfn, 0ul);
	KT_EXPECT_EQ(max_low_pfn, 0xc000ul);
	KT_EXPECT_EQ(max_pfn, 0xc000ul);
	KT_EXPECT_EQ(bitmap_frame(), PFN_DOWN(128 * MB));
	/* 49152 frames: a two-page bitmap. */
	const range free[] = { { 128 * MB + 0x2000, 64 * MB - 0x2000 }, { 0, 0 } };
	expect_free(free);
}

KTEST(arch_setup, two_regions_withhold_exactly_their_memory)
{
	rerun_bootmem r;
	fresh_memory(256);
	u64 mark = ring_mark(); /* the QARNO line is a debug line: in the log, not on the console */
	early("bmem=16M@64M bmem=16M@128M");
	bootmem_init();
	KT_EXPECT_TRUE(region_is(0, 64 * MB, 16 * MB, 1));
	KT_EXPECT_TRUE(region_is(1, 128 * MB, 16 * MB, 1));
	const range free[] = {
		{ image_end() + 0x2000, 64 * MB - image_end() - 0x2000 }, { 80 * MB, 48 * MB }, { 144 * MB, 112 * MB }, { 0, 0 }
	};
	expect_free(free);
	KT_EXPECT_TRUE(ring_logged_since(mark, "bmem: adding 16 MB RESERVED region at 64 MB (0x01000000@0x04000000)\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bmem: adding 16 MB RESERVED region at 128 MB (0x01000000@0x08000000)\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bmem: adding 48 MB QARNO region at 80 MB (0x03000000@0x05000000)\n"));
}

KTEST(arch_setup, a_region_across_the_end_of_ram_stays_with_the_allocator)
{
	rerun_bootmem r;
	fresh_memory(256);
	early("bmem=16M@248M");
	bootmem_init();
	KT_EXPECT_TRUE(region_is(0, 248 * MB, 16 * MB, 0));
	const range free[] = { { image_end() + 0x2000, 256 * MB - image_end() - 0x2000 }, { 0, 0 } };
	expect_free(free);
	unsigned long a, s;
	KT_EXPECT_EQ(bmem_region_info(0, &a, &s), -2);
}

KTEST(arch_setup, bmem_0_disables_even_the_default_region)
{
	rerun_bootmem r;
	fresh_memory(256);
	size_t mark = log_mark();
	early("bmem=0");
	KT_EXPECT_TRUE(logged_since(mark, "bmem: disabling reserved memory\n"));
	bootmem_init();
	KT_EXPECT_EQ(n_bmem_regions, 0);
	const range free[] = { { image_end() + 0x2000, 256 * MB - image_end() - 0x2000 }, { 0, 0 } };
	expect_free(free);
}

KTEST(arch_setup, a_size_without_suffix_leaves_the_default_region)
{
	rerun_bootmem r;
	fresh_memory(128);
	size_t mark = log_mark();
	early("bmem=100");
	KT_EXPECT_TRUE(logged_since(mark, "bmem: ignoring invalid range '100' (is it missing an 'M' suffix?)\n"));
	KT_EXPECT_EQ(n_bmem_regions, 0);
	bootmem_init();
	KT_ASSERT_EQ(n_bmem_regions, 1);
	KT_EXPECT_TRUE(region_is(0, 64 * MB, 64 * MB, 1));
	/* 32768 frames: a one-page bitmap. */
	const range free[] = { { image_end() + 0x1000, 64 * MB - image_end() - 0x1000 }, { 0, 0 } };
	expect_free(free);
}

KTEST(arch_setup, bmem_values_out_of_bounds_are_ignored)
{
	struct {
		const char *line;
		const char *warning;
	} cases[] = {
		{ "bmem=2G", "bmem: argument '2G' is out of range, ignoring\n" },
		{ "bmem=16M@3G", "bmem: argument '16M@3G' is out of range, ignoring\n" },
		{ "bmem=256M", "bmem: '256M' is larger than lower memory (256 MB), ignoring\n" },
		{ "bmem=16M@0x1000800", "bmem: ignoring invalid range '16M@0x1000800' (is it missing an 'M' suffix?)\n" },
		{ "bmem", "Malformed early option 'bmem'\n" },
	};
	for (auto &c : cases) {
		fresh_memory(256);
		size_t mark = log_mark();
		early(c.line);
		KT_EXPECT_TRUE(logged_since(mark, c.warning));
		KT_EXPECT_EQ(n_bmem_regions, 0);
		KT_EXPECT_EQ(bmem_disabled, 0);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in line \"%s\"\n", c.line);
			break;
		}
	}
}

KTEST(arch_setup, a_fifth_region_is_refused)
{
	fresh_memory(256);
	size_t mark = log_mark();
	early("bmem=1M@1M bmem=1M@2M bmem=1M@3M bmem=1M@4M bmem=1M@5M");
	KT_EXPECT_TRUE(logged_since(mark, "bmem: too many regions, ignoring extras\n"));
	KT_EXPECT_EQ(n_bmem_regions, 4);
	/* Without an address the region ends at the top of the lower 256 MB. */
	fresh_memory(512);
	early("bmem=16M");
	KT_EXPECT_TRUE(region_is(0, 240 * MB, 16 * MB, 0));
}

KTEST(arch_setup, a_ram_disk_at_the_top_keeps_the_memory_below_it)
{
	rerun_bootmem r;
	fresh_memory(256);
	size_t mark = log_mark();
	early("bmem=0 rd_size=0x100000 rd_start=0x8ff00000");
	KT_EXPECT_EQ(initrd_start, 0x8ff00000ul);
	KT_EXPECT_EQ(initrd_end, 0x90000000ul);
	bootmem_init();
	KT_EXPECT_EQ(ROOT_DEV, MKDEV(1, 0));
	/* The RAM disk's megabyte at the top is reserved after the bitmap. */
	const range free[] = { { image_end() + 0x2000, 0x0ff00000 - image_end() - 0x2000 }, { 0, 0 } };
	expect_free(free);
	KT_EXPECT_EQ(bitmap_frame(), PFN_DOWN(image_end()));
	KT_EXPECT_EQ(initrd_below_start_ok, 1);
	KT_EXPECT_TRUE(logged_since(mark, "Initial ramdisk at: 0x8ff00000 (1048576 bytes)\n"));
}

KTEST(arch_setup, a_ram_disk_after_the_image_moves_the_bitmap_past_it)
{
	rerun_bootmem r;
	fresh_memory(256);
	char line[80];
	snprintf(line, sizeof(line), "bmem=0 rd_start=0x%lx rd_size=0x2000", image_end() + 0x80000000ul);
	early(line);
	bootmem_init();
	KT_EXPECT_EQ(bitmap_frame(), PFN_DOWN(image_end() + 0x2000));
	/* The disk's two pages and the bitmap's two after them stay reserved. */
	const range free[] = { { image_end() + 0x4000, 256 * MB - image_end() - 0x4000 }, { 0, 0 } };
	expect_free(free);
}

KTEST(arch_setup, a_ram_disk_that_does_not_fit_is_dropped)
{
	struct {
		unsigned long dram_mb;
		const char *line;
		const char *check, *finish;
	} cases[] = {
		{ 256, "rd_start=0x8ff00010 rd_size=0x1000", "initrd start must be page aligned\n",
		  "Initrd not found or empty - disabling initrd\n" },
		{ 256, "rd_start=0x0ff00000 rd_size=0x1000", "initrd start < PAGE_OFFSET\n",
		  "Initrd not found or empty - disabling initrd\n" },
		{ 64, "rd_start=0x84000000 rd_size=0x1000", "", "Initrd extends beyond end of memory - disabling initrd\n" },
	};
	rerun_bootmem r;
	for (auto &c : cases) {
		fresh_memory(c.dram_mb);
		size_t mark = log_mark();
		early(c.line);
		bootmem_init();
		KT_EXPECT_TRUE(!*c.check || logged_since(mark, c.check));
		KT_EXPECT_TRUE(logged_since(mark, c.finish));
		KT_EXPECT_EQ(initrd_start, 0ul);
		KT_EXPECT_EQ(initrd_end, 0ul);
		KT_EXPECT_EQ(initrd_below_start_ok, 0);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in line \"%s\"\n", c.line);
			break;
		}
	}
}

KTEST(arch_setup, valid_regions_are_counted_past_invalid_ones)
{
	n_bmem_regions = 3;
	bmem_regions[0] = { 0x04000000, 0x01000000, 1 };
	bmem_regions[1] = { 0x06000000, 0x01000000, 0 };
	bmem_regions[2] = { 0x08000000, 0x01000000, 1 };

	KT_EXPECT_EQ(bmem_find_region(0x04000000, 0x01000000), 0);
	KT_EXPECT_EQ(bmem_find_region(0x08fff000, 0x1000), 1);
	KT_EXPECT_EQ(bmem_find_region(0x06000000, 0x1000), -2);
	KT_EXPECT_EQ(bmem_find_region(0x04000000, 0x01000001), -2);
	KT_EXPECT_EQ(bmem_find_region(0x03fff000, 0x2000), -2);
	/* A size that wraps the address space is held by no region. */
	KT_EXPECT_EQ(bmem_find_region(0x04001000, 0xfffff000), -2);

	unsigned long a = 0, s = 0;
	KT_EXPECT_EQ(bmem_region_info(1, &a, &s), 0);
	KT_EXPECT_EQ(a, 0x08000000ul);
	KT_EXPECT_EQ(s, 0x01000000ul);
	KT_EXPECT_EQ(bmem_region_info(2, &a, &s), -2);
	KT_EXPECT_EQ(bmem_region_info(-1, &a, &s), -2);

	/* The valid regions are inserted in the RAM that holds them, after the image, in order. */
	resource *ram = iomem_resource.child;
	KT_ASSERT_NOT_NULL(ram);
	resource *data = ram->child ? ram->child->sibling : nullptr;
	KT_ASSERT_NOT_NULL(data);
	/* Start-up's own region goes first. */
	KT_ASSERT_NOT_NULL(data->sibling);
	KT_EXPECT_EQ(release_resource(data->sibling), 0);
	KT_ASSERT_NULL(data->sibling);
	bmem_region_setup();
	resource *b0 = data->sibling;
	KT_ASSERT_NOT_NULL(b0);
	resource *b1 = b0->sibling;
	KT_ASSERT_NOT_NULL(b1);
	KT_EXPECT_STREQ(b0->name, "bmem.0");
	KT_EXPECT_EQ(b0->start, 0x04000000u);
	KT_EXPECT_EQ(b0->end, 0x04ffffffu);
	KT_EXPECT_STREQ(b1->name, "bmem.1");
	KT_EXPECT_EQ(b1->start, 0x08000000u);
	KT_EXPECT_EQ(b1->end, 0x08ffffffu);
	KT_EXPECT_EQ(b0->parent, ram);
	KT_EXPECT_EQ(b1->parent, ram);
	KT_EXPECT_NULL(b1->sibling);
	KT_EXPECT_EQ(release_resource(b0), 0);
	KT_EXPECT_EQ(release_resource(b1), 0);
}

KTEST_AT(KT_STAGE_CMDLINE, arch_boot, one_valid_region_has_no_second)
{
	unsigned long a, s;
	KT_EXPECT_EQ(bmem_region_info(0, &a, &s), 0);
	KT_EXPECT_EQ(bmem_region_info(1, &a, &s), -2);
}

KTEST(arch_setup, ioremap_uses_the_direct_maps_below_512_mb)
{
	struct {
		unsigned long phys, size, flags, want;
	} cases[] = {
		{ 0x10400000, 0x100, 0x200, 0xb0400000 },
		{ 0x10400000, 0x100, 0x300, 0x90400000 },
		{ 0x1ffff000, 0x1000, 0x200, 0xbffff000 },
		{ 0x1ffff000, 0x1001, 0x200, 0 },
		{ 0x30000000, 0x100, 0x200, 0 },
		{ 0x10400000, 0, 0x200, 0 },
		{ 0xfffff000, 0x2000, 0x200, 0 },
		{ 0xfffff000, 0x1000, 0x200, 0 }, /* ends at the top of the address space */
		{ 0x20000000, 0x1000, 0x300, 0 },
		{ 0x10400000, 0x100, 0x000, 0 },
		{ 0x10400000, 0x100, 0x400, 0 }, /* the inhibit layout's value; not this processor's */
		{ 0x10400000, 0x100, 0x2ff, 0xb0400000 }, /* other bits do not matter */
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ((unsigned long)plat_ioremap(c.phys, c.size, c.flags), c.want);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case 0x%lx size 0x%lx flags 0x%lx\n", c.phys, c.size, c.flags);
			break;
		}
	}
	KT_EXPECT_TRUE(plat_iounmap((void *)0x80000000));
	KT_EXPECT_TRUE(plat_iounmap((void *)0xbfffffff));
	KT_EXPECT_FALSE(plat_iounmap((void *)0xc0000000));
	KT_EXPECT_FALSE(plat_iounmap((void *)0x7ffff000));
}

KTEST(arch_setup, dev_mem_maps_ram_cached_unless_asked)
{
	KT_EXPECT_FALSE(__uncached_access(0, 0x07000000));
	KT_EXPECT_TRUE(__uncached_access(0x4000, 0x07000000)); /* O_SYNC */
	KT_EXPECT_TRUE(__uncached_access(0x0010, 0x07000000)); /* O_DSYNC */
	KT_EXPECT_TRUE(__uncached_access(0, 0x10000000));
	KT_EXPECT_TRUE(__uncached_access(0, 0x1fffffff));
	KT_EXPECT_FALSE(__uncached_access(0, 0x20000000));
	KT_EXPECT_TRUE(__uncached_access(0, 0xa0000000));
}
