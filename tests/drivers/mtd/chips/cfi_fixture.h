/*
 * The hosted board's flash chip model (sim/cfi_flash.h), and the
 * AMD/Fujitsu one (sim/amd_flash.h), probed through a map of the tests' own, and its bus writes rendered as text
 * ("VALUE@OFFSET" in hexadecimal, space-separated) to compare whole
 * command sequences.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mtd/map.h>
#include <qarno/mtd/mtd.h>
#include <qarno/string.h>
#include "sim/amd_flash.h"
#include "sim/cfi_flash.h"

namespace cfit {

/* A window over the model, probed by name: the device, or null. */
struct window {
	map_info map = {};
	mtd_info *mtd = nullptr;

	window(const sim::cfi_flash_config &cfg, u32 size, const char *probe = "cfi_probe")
	{
		sim::cfi_flash_setup(&cfg);
		map.name = "qtest-flash";
		map.size = size;
		map.bankwidth = 2;
		map.virt = reinterpret_cast<void *>(KSEG1ADDR(sim::CFI_FLASH_BASE));
		mtd = do_map_probe(probe, &map);
	}
	~window()
	{
		if (mtd)
			map_destroy(mtd);
	}
};

/* A window over the AMD/Fujitsu chip model (sim/amd_flash.h), the chip's size unless given, probed by name
 * (before_probe may set the fresh chip's cells first). */
struct amd_window {
	map_info map = {};
	mtd_info *mtd = nullptr;

	explicit amd_window(const sim::amd_flash_config &c, const char *probe = "cfi_probe", u32 size = 0,
			    void (*before_probe)() = nullptr)
	{
		sim::amd_flash_setup(c);
		if (before_probe)
			before_probe();
		map.name = "amdflash";
		map.size = size ? size : 1u << c.dev_size;
		map.bankwidth = 2;
		map.virt = reinterpret_cast<void *>(KSEG1ADDR(sim::AMD_FLASH_PHYS));
		mtd = do_map_probe(probe, &map);
		sim::amd_flash_log_clear();
	}
	~amd_window()
	{
		if (mtd)
			map_destroy(mtd);
	}
	amd_window(const amd_window &) = delete;
	amd_window &operator=(const amd_window &) = delete;
};

/* An erase and a write with interrupts on (the waits sleep), from a test that keeps them off. */
inline int erase(mtd_info *mtd, u64 addr, u64 len)
{
	erase_info e = {};
	e.mtd = mtd;
	e.addr = addr;
	e.len = len;
	local_irq_enable();
	int ret = mtd_erase(mtd, &e);
	local_irq_disable();
	return ret;
}

inline int write(mtd_info *mtd, u64 to, size_t len, const u8 *buf)
{
	size_t n = 0;
	local_irq_enable();
	int ret = mtd_write(mtd, to, len, &n, buf);
	local_irq_disable();
	return ret;
}

/* A block erase for a thread of its own (run_eraser), completing done. */
struct eraser {
	mtd_info *mtd;
	u64 addr;
	int ret;
	completion done;
};

inline int run_eraser(void *p)
{
	eraser *e = static_cast<eraser *>(p);
	erase_info ei = {};
	ei.mtd = e->mtd;
	ei.addr = e->addr;
	ei.len = e->mtd->erasesize;
	e->ret = mtd_erase(e->mtd, &ei);
	complete(&e->done);
	return 0;
}

/* The len bytes at from read through the device are want (len at most 32). */
inline bool reads(mtd_info *mtd, u64 from, const char *want, size_t len)
{
	u8 got[32];
	size_t n = 0;
	return len <= sizeof(got) && mtd_read(mtd, from, len, &n, got) == 0 && n == len && !memcmp(got, want, len);
}

/* The bus writes since the last clear, as text; the buffer is reused. */
inline const char *writes()
{
	static sim::cfi_flash_write log[1024];
	static char text[1024 * 14];
	unsigned n = sim::cfi_flash_log(log, 1024);
	size_t len = 0;
	text[0] = 0;
	for (unsigned i = 0; i < n; i++)
		len += snprintf(text + len, sizeof(text) - len, "%s%x@%x", i ? " " : "", log[i].value, log[i].ofs);
	return text;
}

} // namespace cfit
