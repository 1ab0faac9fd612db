/*
 * The boot memory map run again over a crafted machine: a board of some
 * megabytes whose firmware entered its one RAM entry, early options, and
 * bootmem_init under a catch for the panic that stops start-up.
 */
#pragma once

#include <qarno/bootmem.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bmem.h>
#include <asm/bootinfo.h>
#include <asm/brcmstb.h>
#include <qarno/irqflags.h>
#include "tests/standins/mm/bootmem_map.h"
#include "sim/stop.h"

namespace boot_memory {

constexpr unsigned long MB = 1ul << 20;

extern "C" char _text[], _end[];
/* The first frame after the image, where the allocator's memory starts. */
inline unsigned long image_end() { return PFN_PHYS(PFN_UP((unsigned long)_end - 0x80000000ul)); }

/* A board of dram_mb whose firmware entered RAM from 0 (at most 256 MB), nothing parsed yet. */
inline void board(unsigned long dram_mb)
{
	boot_mem_map.nr_map = 0;
	usermem = 0;
	memset(bmem_regions, 0, sizeof(bmem_regions));
	n_bmem_regions = 0;
	bmem_disabled = 0;
	bmem_defaults_set = 0;
	memset(&bootmem_records, 0, sizeof(bootmem_records));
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
