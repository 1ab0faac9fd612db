/*
 * A small NAND chip behind the driver hooks (hw_control, read_byte,
 * read_buf, write_buf, select_chip): it answers reset, read ID (and the
 * ONFI signature), the parameter page, status, page and OOB reads with
 * random output, program with random input, and erase, on a few pages of
 * storage; it records every hw_control call and every buffer transfer.
 * An 8-bit bus, or a 16-bit one as far as addressing and transfer
 * lengths go.
 */
#pragma once

#include <qarno/mtd/nand.h>
#include <qarno/string.h>

namespace nand_fixture {

struct latch {
	int data;
	unsigned ctrl;
};

struct transfer {
	bool write;
	int offset; /* in the page and its OOB area */
	int len;
};

struct fake_chip {
	mtd_info mtd;
	nand_chip chip;

	/* Identity. */
	u8 id[10][8];        /* per selected chip */
	int chips;           /* chips that answer; the others read 0xff */
	bool second_id_differs;
	bool onfi;
	u8 param[3][256];    /* the parameter page copies as read */

	/* Geometry the storage is addressed with. */
	bool large;
	bool bus16; /* columns count words; odd transfer lengths lose their last byte */
	int page_size, oob_size;
	static constexpr int max_pages = 8;
	u8 store[max_pages][8192 + 640];

	/* Status reads that show busy before ready. */
	int busy_reads;
	int status_reads;
	u8 status;

	/* What the layer did. */
	latch log[256];
	int nlog;
	transfer xfers[64];
	int nxfers;

	/* Decoder state. */
	int selected;
	unsigned cmd;
	unsigned small_area; /* small pages: the read pointer's area */
	u8 addr[8];
	int naddr;
	int id_reads;
	int id_pos;
	bool id_onfi;
	int param_pos;
	int column, page;

	void reset_log()
	{
		nlog = 0;
		nxfers = 0;
	}

	int page_index() const { return page % max_pages; }

	void decode()
	{
		int c = 0, p = 0, pn = 0;
		bool has_col = cmd == NAND_CMD_READ0 || cmd == NAND_CMD_READ1 || cmd == NAND_CMD_READOOB ||
			       cmd == NAND_CMD_SEQIN || cmd == NAND_CMD_RNDOUT || cmd == NAND_CMD_RNDIN ||
			       cmd == NAND_CMD_READID || cmd == NAND_CMD_PARAM || cmd == NAND_CMD_GET_FEATURES ||
			       cmd == NAND_CMD_SET_FEATURES;
		int colbytes = has_col ? (large && cmd != NAND_CMD_READID && cmd != NAND_CMD_PARAM ? 2 : 1) : 0;
		if (naddr < colbytes)
			colbytes = naddr;
		for (int i = 0; i < colbytes; i++)
			c |= addr[i] << (8 * i);
		for (int i = colbytes; i < naddr; i++, pn++)
			p |= addr[i] << (8 * pn);
		if (colbytes)
			column = bus16 && cmd != NAND_CMD_READID && cmd != NAND_CMD_PARAM ? 2 * c : c;
		if (pn)
			page = p;
	}

	void command(unsigned c)
	{
		switch (c) {
		case NAND_CMD_READSTART:
		case NAND_CMD_RNDOUTSTART:
		case NAND_CMD_PAGEPROG:
			return;
		case NAND_CMD_ERASE2:
			for (int i = 0; i < max_pages; i++)
				memset(store[i], 0xff, sizeof(store[i]));
			return;
		case NAND_CMD_READ0:
		case NAND_CMD_READ1:
		case NAND_CMD_READOOB:
			small_area = c == NAND_CMD_READ1 ? 256 : c == NAND_CMD_READOOB ? unsigned(page_size) : 0;
			break;
		case NAND_CMD_STATUS:
			status_reads = 0;
			break;
		case NAND_CMD_READID:
			id_reads++;
			id_pos = 0;
			break;
		case NAND_CMD_PARAM:
			param_pos = 0;
			break;
		case NAND_CMD_RESET:
			small_area = 0;
			break;
		}
		cmd = c;
		naddr = 0;
	}

	/* The byte offset in the page the next transfer starts at. */
	int offset() const
	{
		if (large)
			return column;
		return int(small_area) + column;
	}

	u8 next_read()
	{
		switch (cmd) {
		case NAND_CMD_READID:
			if (selected < 0 || selected >= chips)
				return 0xff;
			if (id_onfi)
				return onfi && id_pos < 4 ? u8("ONFI"[id_pos++]) : 0;
			if (second_id_differs && id_reads > 1)
				return 0x00;
			return id[selected][id_pos++ & 7];
		case NAND_CMD_PARAM:
		{
			u8 v = param[param_pos / 256 % 3][param_pos % 256];
			param_pos++;
			return v;
		}
		case NAND_CMD_STATUS:
		case NAND_CMD_STATUS_MULTI:
		case NAND_CMD_RESET:
			return status_reads++ < busy_reads ? u8(status & ~NAND_STATUS_READY) : status;
		default:
			return store[page_index()][column++ + (large ? 0 : int(small_area))];
		}
	}

	static fake_chip *of(mtd_info *mtd) { return container_of_chip(mtd); }
	static fake_chip *container_of_chip(mtd_info *mtd)
	{
		return reinterpret_cast<fake_chip *>(reinterpret_cast<char *>(mtd) - __builtin_offsetof(fake_chip, mtd));
	}

	static void hw_control(mtd_info *mtd, int data, unsigned ctrl)
	{
		fake_chip *f = of(mtd);
		if (f->nlog < 256)
			f->log[f->nlog++] = { data, ctrl };
		if (data == NAND_CMD_NONE) {
			if (ctrl & NAND_CTRL_CHANGE && f->naddr) {
				f->decode();
				if (f->cmd == NAND_CMD_READID)
					f->id_onfi = f->column == 0x20;
			}
			return;
		}
		if (ctrl & NAND_CLE)
			f->command(unsigned(data));
		else if (ctrl & NAND_ALE && f->naddr < 8)
			f->addr[f->naddr++] = u8(data);
	}

	static u8 read_byte(mtd_info *mtd) { return of(mtd)->next_read(); }

	static void read_buf(mtd_info *mtd, u8 *buf, int len)
	{
		fake_chip *f = of(mtd);
		if (f->nxfers < 64)
			f->xfers[f->nxfers++] = { false, f->offset(), len };
		if (f->bus16)
			len &= ~1;
		for (int i = 0; i < len; i++)
			buf[i] = f->next_read();
	}

	static void write_buf(mtd_info *mtd, const u8 *buf, int len)
	{
		fake_chip *f = of(mtd);
		if (f->nxfers < 64)
			f->xfers[f->nxfers++] = { true, f->offset(), len };
		if (f->cmd == NAND_CMD_SET_FEATURES)
			return;
		u8 *p = f->store[f->page_index()] + f->offset();
		for (int i = 0; i < len; i++)
			p[i] &= buf[i]; /* programming only clears bits */
		f->column += len;
	}

	static void select_chip(mtd_info *mtd, int n) { of(mtd)->selected = n; }

	/* A chip answering these ID bytes, with its hooks in the record. */
	void init(const u8 *ids, int nids = 8)
	{
		memset(static_cast<void *>(this), 0, sizeof(*this));
		for (auto &chip_id : id)
			memcpy(chip_id, ids, nids);
		chips = 1;
		large = true;
		page_size = 2048;
		oob_size = 64;
		status = NAND_STATUS_READY | NAND_STATUS_WP;
		for (auto &p : store)
			memset(p, 0xff, sizeof(p));
		mtd.priv = &chip;
		chip.hw_control = hw_control;
		chip.read_byte = read_byte;
		chip.read_buf = read_buf;
		chip.write_buf = write_buf;
		chip.select_chip = select_chip;
		chip.options = NAND_OPT_SKIP_BBT_SCAN;
	}

	/* Takes the geometry identification found, for the storage's addressing. */
	void follow_geometry()
	{
		large = mtd.writesize > 512;
		page_size = int(mtd.writesize);
		oob_size = int(mtd.oobsize);
	}
};

} // namespace nand_fixture
