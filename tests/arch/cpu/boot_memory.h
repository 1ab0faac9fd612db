/*
 * The boot memory map run again over a crafted machine: a board of some
 * megabytes whose firmware entered its one RAM entry, early options, and
 * bootmem_init under a catch for the panic that stops start-up.
 */
#pragma once

#include <qarno/bootmem.h>
#include <qarno/init.h>
#include <qarno/bitops.h>
#include <qarno/memblock.h>
#include <qarno/kernel.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bmem.h>
#include <asm/bootinfo.h>
#include <asm/brcmstb.h>
#include <asm/page.h>
#include <qarno/irqflags.h>
#include "sim/stop.h"

namespace boot_memory {

constexpr unsigned long MB = 1ul << 20;

extern "C" char _text[], _end[];
/* The first frame after the image, where the allocator's memory starts. */
inline unsigned long image_end() { return PFN_PHYS(PFN_UP((unsigned long)_end - 0x80000000ul)); }

/*
 * Running setup's memory steps again rebuilds the boot-time allocator's
 * bitmap in live memory: the four pages at map (where the bitmap is to
 * go, after the image unless said otherwise) are kept aside, and the
 * boot's allocator and memory lists come back at the guard's end.
 */
struct rerun_bootmem {
	static constexpr unsigned long WINDOW = 4 * PAGE_SIZE;
	unsigned long map;
	bootmem_data saved;
	memblock_record saved_memblock;
	memblock_region saved_memory[INIT_MEMBLOCK_REGIONS];
	alignas(8) static inline u8 window[WINDOW];

	explicit rerun_bootmem(unsigned long map_phys = image_end())
		: map(map_phys), saved(bootmem_node_data[0]), saved_memblock(memblock)
	{
		memcpy(window, __va(map), WINDOW);
		memcpy(saved_memory, memblock.memory.regions, sizeof(saved_memory));
	}
	~rerun_bootmem()
	{
		memcpy(__va(map), window, WINDOW);
		list_head link = bootmem_node_data[0].list;
		bootmem_node_data[0] = saved;
		bootmem_node_data[0].list = link;
		memblock = saved_memblock;
		memcpy(memblock.memory.regions, saved_memory, sizeof(saved_memory));
	}
	rerun_bootmem(const rerun_bootmem &) = delete;
	rerun_bootmem &operator=(const rerun_bootmem &) = delete;
};

/* A physical range handed to or reserved in the boot-time allocator. */
struct bootmem_range {
	unsigned long start, size;
};

/* The frame of the boot-time allocator's bitmap. */
inline unsigned long bitmap_frame() { return PFN_DOWN(__pa(bootmem_node_data[0].node_bootmem_map)); }

/*
 * Whether the boot-time allocator's bitmap is what freeing the ranges
 * freed, then reserving the ranges reserved, makes of an all-reserved node.
 */
inline bool bitmap_is(const bootmem_range *freed, int nr_freed, const bootmem_range *reserved, int nr_reserved)
{
	const bootmem_data *b = &bootmem_node_data[0];
	const unsigned long *map = static_cast<const unsigned long *>(b->node_bootmem_map);
	unsigned long first = b->node_min_pfn, n = b->node_low_pfn - first;
	static unsigned long want[(1ul << 17) / BITS_PER_LONG];
	if (n > sizeof(want) * 8)
		return false;
	memset(want, 0xff, (n + 7) / 8);
	for (int i = 0; i < nr_freed; i++)
		for (unsigned long pfn = PFN_UP(freed[i].start); pfn < PFN_DOWN(freed[i].start + freed[i].size); pfn++) {
			if (pfn < first || pfn - first >= n)
				return false; /* freed outside the node */
			__clear_bit(pfn - first, want);
		}
	for (int i = 0; i < nr_reserved; i++)
		for (unsigned long pfn = PFN_DOWN(reserved[i].start); pfn < PFN_UP(reserved[i].start + reserved[i].size); pfn++)
			if (pfn >= first && pfn - first < n)
				__set_bit(pfn - first, want);
	for (unsigned long i = 0; i < n; i++)
		if (test_bit(i, map) != test_bit(i, want)) {
			printk(KERN_ERR "  frame %#lx: %s, wanted %s\n", first + i, test_bit(i, map) ? "reserved" : "free",
			       test_bit(i, want) ? "reserved" : "free");
			return false;
		}
	return true;
}

/* Whether no frame at or past top is free in the boot-time allocator. */
inline bool free_below(unsigned long top)
{
	const bootmem_data *b = &bootmem_node_data[0];
	const unsigned long *map = static_cast<const unsigned long *>(b->node_bootmem_map);
	unsigned long first = b->node_min_pfn, n = b->node_low_pfn - first;
	for (unsigned long pfn = max(first, PFN_DOWN(top)); pfn - first < n; pfn++)
		if (!test_bit(pfn - first, map))
			return false;
	return true;
}

/* A board of dram_mb whose firmware entered RAM from 0 (at most 256 MB), nothing parsed yet. */
inline void board(unsigned long dram_mb)
{
	boot_mem_map.nr_map = 0;
	usermem = 0;
	memset(bmem_regions, 0, sizeof(bmem_regions));
	n_bmem_regions = 0;
	bmem_disabled = 0;
	bmem_defaults_set = 0;
	initrd_start = initrd_end = 0;
	initrd_below_start_ok = 0;
	brcm_dram0_size_mb = dram_mb;
	add_memory_region(0, min(dram_mb, 256ul) * MB, BOOT_MEM_RAM);
}

/* The early pass over a copy of line. */
inline void early(const char *line)
{
	static char buf[512];
	strlcpy(buf, line, sizeof(buf));
	parse_early_options(buf);
}

inline int stop_at_panic(notifier_block *, unsigned long, void *)
{
	if (sim::stop_catch_armed())
		sim::stop_catch_return(sim::STOP_HALT);
	return NOTIFY_DONE;
}

inline void run_bootmem_init(void *) { bootmem_init(); }

/* bootmem_init; false when it stopped start-up with a panic (the machine is put back). */
inline bool boot()
{
	static notifier_block nb = { stop_at_panic, nullptr, 0 };
	int level = console_loglevel, oops = oops_in_progress;
	bool irqs_off = arch_irqs_disabled();
	atomic_notifier_chain_register(&panic_notifier_list, &nb);
	sim::stop_reason why = sim::run_until_stop(run_bootmem_init, nullptr);
	atomic_notifier_chain_unregister(&panic_notifier_list, &nb);
	console_loglevel = level;
	oops_in_progress = oops;
	if (!irqs_off)
		local_irq_enable();
	return why == sim::STOP_NONE;
}

} // namespace boot_memory
