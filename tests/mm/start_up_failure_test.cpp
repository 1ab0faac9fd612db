/*
 * The start-up allocations that may fail, each on memory made to run out:
 * those start-up cannot go on without stop with their message, the others
 * give their failure back and leave nothing half done.
 */
#include <qarno/bootmem.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/memblock.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "mm/internal.h"
#include "sim/stop.h"
#include "tests/ktest/console_text.h"
#include "tests/mm/bootmem_fixture.h"
#include "tests/mm/memblock_fixture.h"
#include "tests/mm/zone_fixture.h"

namespace {

/* The boot-time allocator with nothing left: the test's node, every frame reserved. */
struct no_boot_memory : scratch_bootmem {
	no_boot_memory() { reserve_bootmem(phys(0), (PAGES - 1) * PAGE_SIZE, BOOTMEM_DEFAULT); }
};

/* A zone of the test's node, 1024 frames from frame 0x1000. */
zone *scratch_zone()
{
	static zone z;
	z = {};
	z.zone_pgdat = &scratch_bootmem::pgdat;
	scratch_bootmem::pgdat.node_mem_map = nullptr;
	scratch_bootmem::pgdat.node_start_pfn = 0x1000;
	scratch_bootmem::pgdat.node_spanned_pages = 1024;
	return &z;
}

void *result;

void boot_memory(void *) { result = __alloc_bootmem(100, SMP_CACHE_BYTES, BOOTMEM_GOAL); }
void boot_memory_low(void *) { result = __alloc_bootmem_low(4096, 4096, 0); }
void boot_memory_on_the_node(void *) { result = __alloc_bootmem_node(&scratch_bootmem::pgdat, 8192, 64, 0); }
void boot_memory_nopanic(void *) { result = __alloc_bootmem_nopanic(100, SMP_CACHE_BYTES, BOOTMEM_GOAL); }
void node_memory_nopanic(void *) { result = __alloc_bootmem_node_nopanic(&scratch_bootmem::pgdat, 64, 64, 0); }
void the_pid_hash(void *) { pidhash_init(); }
void page_records(void *) { alloc_node_mem_map(scratch_zone()->zone_pgdat); }
void page_block_flags(void *)
{
	zone *z = scratch_zone();
	setup_usemap(z->zone_pgdat, z, 0x1000, 1024);
}
void wait_table(void *) { result = (void *)(long)zone_wait_table_init(scratch_zone(), 1024); }
void memory_block(void *) { result = (void *)memblock_alloc(0x1000, 0x1000); }
void memory_block_nopanic(void *) { result = (void *)__memblock_alloc_base(0x1000, 0x1000, 0); }
void zero_pages(void *) { setup_zero_pages(); }

enum short_of { BOOT_MEMORY, MEMORY_BLOCKS, PAGES };

} // namespace

KTEST(mm_start_up, allocations_that_fail_fail_cleanly)
{
	static const struct {
		const char *what;
		void (*fn)(void *);
		short_of memory;
		bool stops;
		const char *message;
		void *result;
	} cases[] = {
		{ "boot memory", boot_memory, BOOT_MEMORY, true, "bootmem alloc of 100 bytes failed!\n", nullptr },
		{ "low boot memory", boot_memory_low, BOOT_MEMORY, true, "bootmem alloc of 4096 bytes failed!\n", nullptr },
		{ "boot memory of a node", boot_memory_on_the_node, BOOT_MEMORY, true,
		  "bootmem alloc of 8192 bytes failed!\n", nullptr },
		{ "boot memory, no panic", boot_memory_nopanic, BOOT_MEMORY, false, "", nullptr },
		{ "boot memory of a node, no panic", node_memory_nopanic, BOOT_MEMORY, false, "", nullptr },
		{ "the pid hash", the_pid_hash, BOOT_MEMORY, true, "Kernel panic - not syncing: Failed to allocate PID hash table\n", nullptr },
		{ "page records", page_records, BOOT_MEMORY, true,
		  "Kernel panic - not syncing: Cannot allocate 32768 bytes for page records of node 0", nullptr },
		{ "page-block flags", page_block_flags, BOOT_MEMORY, true,
		  "Kernel panic - not syncing: Cannot allocate 4 bytes for page-block flags of node 0", nullptr },
		{ "a wait table", wait_table, BOOT_MEMORY, false, "", (void *)-12l },
		{ "a memory block", memory_block, MEMORY_BLOCKS, true,
		  "Kernel panic - not syncing: ERROR: Failed to allocate 0x1000 bytes below 0x0.\n", nullptr },
		{ "a memory block, no panic", memory_block_nopanic, MEMORY_BLOCKS, false, "", nullptr },
		{ "the zero pages", zero_pages, PAGES, true, "Kernel panic - not syncing: Oh boy, that early out of memory?",
		  nullptr },
	};
	hlist_head *hash = pid_hash;
	unsigned long zero_page = empty_zero_page;
	for (const auto &c : cases) {
		result = (void *)0x1;
		size_t mark = log_mark();
		unsigned long flags = local_irq_save();
		sim::stop_reason why;
		if (c.memory == BOOT_MEMORY) {
			no_boot_memory n;
			why = sim::run_until_stop(c.fn, nullptr);
		} else if (c.memory == MEMORY_BLOCKS) {
			fresh_memblock f;
			why = sim::run_until_stop(c.fn, nullptr);
		} else {
			isolated_zone iz;
			why = sim::run_until_stop(c.fn, nullptr);
		}
		local_irq_restore(flags);
		KT_EXPECT_EQ(why, c.stops ? sim::STOP_RESET : sim::STOP_NONE);
		KT_EXPECT_TRUE(!*c.message || logged_since(mark, c.message));
		if (c.stops)
			KT_EXPECT_TRUE(logged_since(mark, "Kernel panic - not syncing: "));
		else
			KT_EXPECT_EQ(result, c.result);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in the case of %s\n", c.what);
			break;
		}
	}
	/* What the stopped steps would have set was never set. */
	KT_EXPECT_EQ(pid_hash, hash);
	empty_zero_page = zero_page;
}
