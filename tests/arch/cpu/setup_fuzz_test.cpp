/*
 * The memory options and the boot memory map with hostile values: "mem",
 * "rd_start", "rd_size" and "bmem" words in any number and order, checked
 * against a model of what start-up promises to hand the boot-time
 * allocator, reserve and drop.
 */
#include <qarno/ktest.h>
#include <qarno/root_dev.h>
#include "../../ktest/console_text.h"
#include "../../ktest/fuzz.h"
#include "boot_memory.h"

using namespace boot_memory;

namespace {

/* Every range handed to the allocator ends inside the board's memory. */
bool freed_within(unsigned long top)
{
	for (int i = 0; i < bootmem_records.nr_freed && i < BOOTMEM_RECORD_MAX; i++) {
		const bootmem_range &r = bootmem_records.freed[i];
		if (r.start + r.size > top || r.start + r.size < r.start) {
			printk(KERN_ERR "  freed 0x%08lx size 0x%08lx past 0x%08lx\n", r.start, r.size, top);
			return false;
		}
	}
	return true;
}

} // namespace

KTEST(arch_setup_fuzz, memory_that_does_not_exist_is_never_handed_out)
{
	static const char *const lines[] = {
		"mem=32M mem=0@0xffffffff", /* a zero size at the top of the address space */
		"mem=32M mem=4G@0x1000000", /* a size that does not fit 32 bits */
		"mem=32M mem=0x1000@0xfffff000", /* an entry whose end is 2^32 */
	};
	for (const char *line : lines) {
		board(32);
		early(line);
		KT_EXPECT_EQ(boot_mem_map.nr_map, 1);
		KT_ASSERT_TRUE(boot());
		KT_EXPECT_EQ(max_low_pfn, PFN_DOWN(32 * MB));
		KT_EXPECT_EQ(max_pfn, PFN_DOWN(32 * MB));
		KT_EXPECT_TRUE(freed_within(32 * MB));
		if (ktest_current.failed) {
			printk(KERN_ERR "  in line \"%s\"\n", line);
			return;
		}
	}

	/* The rounding of an entry's first page does not wrap either. */
	board(32);
	add_memory_region(0xfffff001, 0x100, BOOT_MEM_RAM);
	KT_ASSERT_TRUE(boot());
	KT_EXPECT_EQ(max_low_pfn, PFN_DOWN(32 * MB));
	KT_EXPECT_TRUE(freed_within(32 * MB));
}
KTEST(arch_setup_fuzz, a_ram_disk_outside_memory_is_dropped)
{
	board(32);
	size_t mark = log_mark();
	early("rd_start=0x80000000 rd_size=64M");
	KT_ASSERT_TRUE(boot());
	KT_EXPECT_TRUE(logged_since(mark, "Initrd extends beyond end of memory - disabling initrd\n"));
	KT_EXPECT_EQ(initrd_start, 0ul);
	KT_EXPECT_EQ(initrd_end, 0ul);
	KT_EXPECT_EQ(bootmem_records.mapstart, PFN_DOWN(image_end()));
	KT_ASSERT_EQ(bootmem_records.nr_freed, 1);
	KT_EXPECT_EQ(bootmem_records.freed[0].start, image_end());
	KT_EXPECT_EQ(bootmem_records.freed[0].size, 32 * MB - image_end());
	/* only the allocator's bitmap is reserved */
	KT_EXPECT_EQ(bootmem_records.nr_reserved, 1);
}
