/*
 * The NAND tests' controller driver: the board hooks (hw_control,
 * is_ready, select_chip and the data-register accessors) of a controller
 * in front of the simulated chips (sim/nand_flash.h), bound to a
 * nand_chip; and devices scanned by the layer over it.
 */
#pragma once

#include <qarno/mtd/nand.h>
#include <qarno/mtd/mtd.h>
#include <qarno/gfp.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include <asm/io.h>
#include "sim/nand_flash.h"

namespace nandt {

inline unsigned long reg(unsigned r) { return KSEG1ADDR(sim::NAND_FLASH_PHYS) + r; }

inline void ctrl_hw_control(mtd_info *, int data, unsigned ctrl)
{
	if (data == NAND_CMD_NONE)
		return;
	if (ctrl & NAND_CLE)
		__raw_writeb(u8(data), reg(sim::NAND_REG_CMD));
	else if (ctrl & NAND_ALE)
		__raw_writeb(u8(data), reg(sim::NAND_REG_ADDR));
}
inline int ctrl_is_ready(mtd_info *) { return __raw_readb(reg(sim::NAND_REG_READY)); }
inline void ctrl_select_chip(mtd_info *, int n) { __raw_writeb(n < 0 ? 0xff : u8(n), reg(sim::NAND_REG_SELECT)); }
inline u8 ctrl_read_byte(mtd_info *) { return __raw_readb(reg(sim::NAND_REG_DATA)); }
inline void ctrl_read_buf(mtd_info *, u8 *buf, int len)
{
	for (int i = 0; i < len; i++)
		buf[i] = __raw_readb(reg(sim::NAND_REG_DATA));
}
inline void ctrl_write_buf(mtd_info *, const u8 *buf, int len)
{
	for (int i = 0; i < len; i++)
		__raw_writeb(buf[i], reg(sim::NAND_REG_DATA));
}

/* The controller's hooks on a zeroed chip record; the layer's byte accessors reach the data register. */
inline void bind(mtd_info *mtd, nand_chip *chip)
{
	chip->read_reg = chip->write_reg = reg(sim::NAND_REG_DATA);
	chip->hw_control = ctrl_hw_control;
	chip->is_ready = ctrl_is_ready;
	chip->select_chip = ctrl_select_chip;
	mtd->priv = chip;
	mtd->name = "nandsim";
}

/* Set: the next device keeps the model's cells (a restart over the same flash). */
inline bool keep_flash = false;

/*
 * An array of nchips of one kind on the model, scanned by the layer
 * (software ECC, the default layout), its table built with the chosen
 * table options unless told not to.
 */
struct device {
	mtd_info mtd = {};
	nand_chip chip = {};
	int scan_result = 0;

	explicit device(int nchips = 1, u32 bbt_options = 0, bool scan = true,
			const sim::nand_flash_config &c = sim::nand_flash_large_page(), void (*before)() = nullptr)
	{
		if (!keep_flash)
			sim::nand_flash_setup(c, nchips);
		keep_flash = false;
		if (before)
			before();
		bind(&mtd, &chip);
		chip.options = (c.bus16 ? NAND_OPT_BUS16 : 0) | (scan ? 0 : NAND_OPT_SKIP_BBT_SCAN);
		chip.bbt_options = bbt_options;
		chip.ecc.mode = NAND_ECC_SOFTWARE;
		scan_result = nand_scan(&mtd, nchips);
		chip.options &= ~NAND_OPT_SKIP_BBT_SCAN;
	}
	~device() { nand_release(&mtd); }
	device(const device &) = delete;
	device &operator=(const device &) = delete;
};

/* A device off the kernel stack (the board's is 8 KiB) for a scope. */
struct boxed {
	device *p;
	template <typename... A> explicit boxed(A... a) : p(static_cast<device *>(kmalloc(sizeof(device), GFP_KERNEL)))
	{
		new (p) device(a...);
	}
	~boxed()
	{
		p->~device();
		kfree(p);
	}
	boxed(const boxed &) = delete;
	boxed &operator=(const boxed &) = delete;
	device *operator->() { return p; }
};

/* Page data and OOB as the chip holds them. */
inline void page_bytes(u32 page, u32 ofs, void *buf, u32 len, int chipnr = 0)
{
	sim::nand_flash_peek(chipnr, page, ofs, buf, len);
}
inline u8 page_byte(u32 page, u32 ofs, int chipnr = 0)
{
	u8 b;
	sim::nand_flash_peek(chipnr, page, ofs, &b, 1);
	return b;
}

} // namespace nandt
