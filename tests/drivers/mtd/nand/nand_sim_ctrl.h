/*
 * The NAND tests' controller driver: the board hooks (hw_control,
 * is_ready, select_chip and the data-register accessors) of a controller
 * in front of the simulated chips (sim/nand_flash.h), bound to a
 * nand_chip; and a large-page chip set up by hand with software ECC
 * (geometry, commands, waits and page transfers of the tests' own) for the
 * device operations and the bad-block table to run on.
 */
#pragma once

#include <qarno/mtd/nand.h>
#include <qarno/mtd/nand_ecc.h>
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

/* The chip set up by hand: 8-bit large-page chips, 2048 + 64 bytes, software ECC in 256-byte steps. */
namespace hand {

inline nand_oob_layout layout64 = [] {
	nand_oob_layout l = {};
	l.eccbytes = 24;
	for (u32 i = 0; i < 24; i++)
		l.eccpos[i] = 40 + i;
	l.oobfree[0] = { 2, 38 };
	l.oobavail = 38;
	return l;
}();

inline void command(mtd_info *mtd, unsigned cmd, int column, int page)
{
	nand_chip *chip = mtd_to_nand(mtd);
	if (cmd == NAND_CMD_READOOB) {
		cmd = NAND_CMD_READ0;
		column += int(mtd->writesize);
	}
	chip->hw_control(mtd, int(cmd & 0xff), NAND_CTRL_CMD);
	if (column != -1) {
		chip->hw_control(mtd, column & 0xff, NAND_CTRL_ADDR_FIRST);
		chip->hw_control(mtd, (column >> 8) & 0xff, NAND_CTRL_ADDR);
	}
	if (page != -1) {
		chip->hw_control(mtd, page & 0xff, NAND_CTRL_ADDR);
		chip->hw_control(mtd, (page >> 8) & 0xff, NAND_CTRL_ADDR);
	}
	if (cmd == NAND_CMD_READ0)
		chip->hw_control(mtd, NAND_CMD_READSTART, NAND_CTRL_CMD);
	else if (cmd == NAND_CMD_RNDOUT)
		chip->hw_control(mtd, NAND_CMD_RNDOUTSTART, NAND_CTRL_CMD);
	if (cmd == NAND_CMD_READ0 || cmd == NAND_CMD_RESET)
		for (int i = 0; i < 100 && !chip->is_ready(mtd); i++)
			;
}

inline int wait(mtd_info *mtd, nand_chip *chip)
{
	chip->command(mtd, NAND_CMD_STATUS, -1, -1);
	u8 s = 0;
	for (int i = 0; i < 100 && !((s = chip->read_byte(mtd)) & NAND_STATUS_READY); i++)
		;
	return s;
}

inline void erase_cmd(mtd_info *mtd, int page)
{
	nand_chip *chip = mtd_to_nand(mtd);
	chip->command(mtd, NAND_CMD_ERASE1, -1, page);
	chip->command(mtd, NAND_CMD_ERASE2, -1, -1);
}

inline int read_page_raw(mtd_info *mtd, nand_chip *chip, u8 *buf, int, int)
{
	chip->read_buf(mtd, buf, int(mtd->writesize));
	chip->read_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	return 0;
}

inline int read_page(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int page)
{
	read_page_raw(mtd, chip, buf, oob_required, page);
	int max = 0;
	for (int s = 0; s < chip->ecc.steps; s++) {
		u8 calc[3], code[3];
		__nand_calculate_ecc(buf + s * 256, 256, calc);
		for (int j = 0; j < 3; j++)
			code[j] = chip->oob_buf[chip->ecc.layout->eccpos[s * 3 + j]];
		int r = __nand_correct_data(buf + s * 256, code, calc, 256);
		if (r < 0) {
			mtd->ecc_stats.failed++;
		} else {
			mtd->ecc_stats.corrected += u32(r);
			max = r > max ? r : max;
		}
	}
	return max;
}

inline int write_page_raw(mtd_info *mtd, nand_chip *chip, const u8 *buf, int)
{
	chip->write_buf(mtd, buf, int(mtd->writesize));
	chip->write_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	return 0;
}

inline int write_page_ecc(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required)
{
	for (int s = 0; s < chip->ecc.steps; s++) {
		u8 calc[3];
		__nand_calculate_ecc(buf + s * 256, 256, calc);
		for (int j = 0; j < 3; j++)
			chip->oob_buf[chip->ecc.layout->eccpos[s * 3 + j]] = calc[j];
	}
	return write_page_raw(mtd, chip, buf, oob_required);
}

inline int write_page(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required, int page, int, int raw)
{
	chip->command(mtd, NAND_CMD_SEQIN, 0, page);
	if (raw)
		chip->ecc.write_page_raw(mtd, chip, buf, oob_required);
	else
		chip->ecc.write_page(mtd, chip, buf, oob_required);
	chip->command(mtd, NAND_CMD_PAGEPROG, -1, -1);
	return chip->wait(mtd, chip) & NAND_STATUS_FAIL ? -EIO : 0;
}

inline int read_oob(mtd_info *mtd, nand_chip *chip, int page)
{
	chip->command(mtd, NAND_CMD_READOOB, 0, page);
	chip->read_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	return 0;
}

inline int write_oob(mtd_info *mtd, nand_chip *chip, int page)
{
	chip->command(mtd, NAND_CMD_SEQIN, int(mtd->writesize), page);
	chip->write_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	chip->command(mtd, NAND_CMD_PAGEPROG, -1, -1);
	return chip->wait(mtd, chip) & NAND_STATUS_FAIL ? -EIO : 0;
}

} // namespace hand

/* Set: the next device keeps the model's cells (a restart over the same flash). */
inline bool keep_flash = false;

/* A large-page array of nchips on the model, set up by hand, its table built unless told not to. */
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
		chip.read_byte = ctrl_read_byte;
		chip.read_buf = ctrl_read_buf;
		chip.write_buf = ctrl_write_buf;
		chip.command = hand::command;
		chip.wait = hand::wait;
		chip.erase_cmd = hand::erase_cmd;
		chip.write_page = hand::write_page;
		chip.block_bad = nand_block_bad;
		chip.block_markbad = nand_default_block_markbad;
		chip.scan_bbt = nand_default_bbt;
		chip.command_delay = 20;
		chip.page_shift = 11;
		chip.erase_shift = chip.bbt_erase_shift = 17;
		chip.chip_size = 128ull << 20;
		chip.chip_shift = 27;
		chip.num_chips = nchips;
		chip.page_mask = int(chip.chip_size >> 11) - 1;
		chip.cached_page = -1;
		chip.subpage_size = 512;
		chip.bad_block_pos = 0;
		chip.bad_block_bits = 8;
		chip.options = NAND_OPT_LARGE_PAGE;
		chip.bbt_options = BBT_SCAN_2ND_PAGE | bbt_options;
		chip.state = CHIP_READY;
		chip.controller = &chip.own_controller;
		init_waitqueue_head(&chip.own_controller.wq);
		chip.bufs = static_cast<nand_bufs *>(kmalloc(sizeof(nand_bufs), GFP_KERNEL));
		chip.oob_buf = chip.bufs->databuf + 2048;
		chip.ecc.mode = NAND_ECC_SOFTWARE;
		chip.ecc.size = 256;
		chip.ecc.bytes = 3;
		chip.ecc.steps = 8;
		chip.ecc.total = 24;
		chip.ecc.strength = 1;
		chip.ecc.layout = &hand::layout64;
		chip.ecc.read_page = hand::read_page;
		chip.ecc.read_page_raw = hand::read_page_raw;
		chip.ecc.write_page = hand::write_page_ecc;
		chip.ecc.write_page_raw = hand::write_page_raw;
		chip.ecc.read_oob = chip.ecc.read_oob_raw = hand::read_oob;
		chip.ecc.write_oob = chip.ecc.write_oob_raw = hand::write_oob;

		mtd.type = MTD_TYPE_NAND;
		mtd.flags = MTD_FLAG_WRITEABLE;
		mtd.size = u64(nchips) * chip.chip_size;
		mtd.erasesize = 128 << 10;
		mtd.writesize = 2048;
		mtd.writebufsize = 2048;
		mtd.oobsize = 64;
		mtd.oobavail = 38;
		mtd.subpage_shift = 2;
		mtd.ecc_layout = &hand::layout64;
		mtd.ecc_strength = 1;
		mtd.bitflip_threshold = 1;
		mtd.erase = nand_erase;
		mtd.read = nand_read;
		mtd.write = nand_write;
		mtd.panic_write = panic_nand_write;
		mtd.read_oob = nand_read_oob;
		mtd.write_oob = nand_write_oob;
		mtd.sync = nand_sync;
		mtd.suspend = nand_suspend;
		mtd.resume = nand_resume;
		mtd.block_isbad = nand_block_isbad;
		mtd.block_markbad = nand_block_markbad;
		if (scan)
			scan_result = chip.scan_bbt(&mtd);
	}
	~device()
	{
		kfree(chip.bbt);
		if (chip.bad_block_pattern && (chip.bad_block_pattern->options & BBT_DYNAMIC))
			kfree(chip.bad_block_pattern);
		kfree(chip.bufs);
	}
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
