/*
 * What the boot-time allocator handed to the page allocator: the managed
 * count, the pages kept back, and the "Memory:" line of mem_init, whose
 * free figure must be what the board's RAM less its reserved regions
 * leaves, within what the image and the page records take. scripts/test
 * runs this suite again on a smaller board (qarno-sim -m).
 */
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bmem.h>
#include <asm/bootinfo.h>
#include <asm/brcmstb.h>
#include <asm/page.h>
#include "fs/internal.h"
#include "sim/sim.h"

extern "C" char _end[];

namespace {

constexpr unsigned long MB = 1ul << 20;
/* The start-up allocations besides the page records and the two hashes take no more. */
constexpr unsigned long START_UP_SLACK = 256 * 1024;

/* Bytes of usable RAM below the end of low memory, and of it what valid reserved regions hold. */
void ram_and_withheld(unsigned long *ram, unsigned long *withheld)
{
	*ram = 0;
	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry &e = boot_mem_map.map[i];
		if (e.type == BOOT_MEM_RAM)
			*ram += min((unsigned long)e.addr + e.size, PFN_PHYS(max_low_pfn)) - e.addr;
	}
	*withheld = 0;
	for (int i = 0; i < n_bmem_regions; i++)
		if (bmem_regions[i].valid)
			*withheld += bmem_regions[i].size;
}

bool reserved(unsigned long pfn) { return test_bit(PG_reserved, &pfn_to_page(pfn)->flags); }

} // namespace

KTEST(mm_boot, the_memory_line_is_true)
{
	unsigned long ram, withheld;
	ram_and_withheld(&ram, &withheld);
	unsigned long left = ram - withheld;
	if (brcm_dram0_size_mb == 256)
		KT_EXPECT_EQ(left, 112 * MB); /* the built-in bmem=144M */
	else
		KT_EXPECT_EQ(ram, brcm_dram0_size_mb * MB);

	size_t len;
	const char *line = strstr(sim::console_boot_log(&len), "Memory: ");
	KT_ASSERT_NOT_NULL(line);
	unsigned long free_k = 0, ram_k = 0;
	KT_ASSERT_EQ(sscanf(line, "Memory: %luk/%luk available", &free_k, &ram_k), 2);
	KT_EXPECT_EQ(ram_k, ram >> 10);
	KT_EXPECT_LE(free_k, left >> 10);
	/*
	 * What start-up takes is the image up to its end, a page record per
	 * frame, the dentry and inode hashes (sized from memory) and little
	 * else.
	 */
	unsigned long hashes = (d_hash_mask + 1 + i_hash_mask + 1) * sizeof(hlist_head);
	unsigned long taken = __pa(_end) + max_low_pfn * sizeof(page) + hashes + START_UP_SLACK;
	KT_EXPECT_GE(free_k, (left - taken) >> 10);
	printk(KERN_INFO "%lu MB of RAM, %lu MB left after the reserved regions, %lu kB free after start-up\n",
	       ram / MB, left / MB, free_k);
}

KTEST(mm_boot, every_page_handed_over_is_managed)
{
	zone *normal = &NODE_DATA(0)->node_zones[ZONE_NORMAL];
	/* The hand-over cleared the reserved flag of each page it released; only the zero page was set since. */
	unsigned long released = 0;
	for (unsigned long pfn = 0; pfn < max_low_pfn; pfn++)
		released += !reserved(pfn);
	KT_EXPECT_EQ(normal->managed_pages, released + 1);
	KT_EXPECT_EQ(NODE_DATA(0)->node_zones[ZONE_MOVABLE].managed_pages, 0ul);
	/* The image, and every valid region, stay with nobody. */
	for (unsigned long pfn = 0; pfn < PFN_DOWN(__pa(_end)); pfn++)
		KT_ASSERT_TRUE(reserved(pfn));
	for (int i = 0; i < n_bmem_regions; i++) {
		if (!bmem_regions[i].valid)
			continue;
		for (unsigned long pfn = PFN_DOWN(bmem_regions[i].addr); pfn < PFN_UP(bmem_regions[i].addr + bmem_regions[i].size); pfn++)
			KT_ASSERT_TRUE(reserved(pfn));
	}
	/* The boot-time allocator's bitmap went to the page allocator too. */
	const unsigned long bitmap = virt_to_pfn(bootmem_node_data[0].node_bootmem_map);
	/* Unless the zero page, taken right after the hand-over, got its frame. */
	KT_EXPECT_TRUE(!reserved(bitmap) || bitmap == virt_to_pfn((void *)empty_zero_page));
	/* The free pages are the managed ones less what start-up has taken since. */
	KT_EXPECT_LE(nr_free_pages(), normal->managed_pages);
	KT_EXPECT_EQ(zone_page_state(normal, NR_FREE_PAGES), nr_free_pages());
}

KTEST(mm_boot, the_memory_steps_come_in_start_up_order)
{
	/* The zones before the command line is printed; the hand-over after it, before the interrupt set-up. */
	size_t len;
	const char *log = sim::console_boot_log(&len);
	const char *marks[] = { "Zone ranges:\n", "Built 1 zonelists in Zone order", "Kernel command line: ", "Memory: ",
				"NR_IRQS:128" };
	const char *at = log;
	for (const char *m : marks) {
		const char *found = strstr(at, m);
		KT_EXPECT_NOT_NULL(found);
		if (!found) {
			printk(KERN_ERR "  \"%s\" not after the marks before it\n", m);
			break;
		}
		at = found;
	}
}
