/*
 * A RAM-backed MTD device for tests: NOR-like (erase sets 0xFF, a write
 * only clears bits), optionally with erase regions, bad blocks and an OOB
 * area per write unit. Contents live in 4 KiB pieces made on first write,
 * so a large device costs only what is written. The test steers reads'
 * bit-flip results, erase failures and short writes, and sees each call.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/mtd/mtd.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>

namespace ramtd {

constexpr u32 PIECE = 4096;

struct calls {
	int reads, writes, erases, read_oobs, write_oobs, syncs, locks, unlocks, markbads;
	u64 last_addr;  /* of the last read, write or erase */
	u64 last_len;
};

struct dev {
	mtd_info mtd = {};
	u8 **pieces = nullptr;
	u8 *oob = nullptr;
	u8 *bad = nullptr;      /* one byte per block of mtd.erasesize */
	int read_result = 0;    /* what read returns after copying: bit flips or an error */
	u64 fail_erase_at = ~0ull; /* an erase covering this byte fails there with -EIO, completed */
	int erase_refusal = 0;     /* an erase fails with this at its start, with no completion step */
	size_t io_limit = 0;    /* a read or write does at most this many bytes; 0: all */
	int good_calls = -1;    /* reads and writes that work before each later one fails with -EIO; -1: all */
	mtd_ecc_stats read_counts = {}; /* added to the device's ECC counters by each read */
	int unlock_result = 0;
	calls seen = {};

	/* A NOR-like device of size bytes; oobsize gives it an OOB area per write unit and NAND's type. */
	dev(u64 size, u32 erasesize, const char *name = "ramtd", u32 writesize = 1, u32 oobsize = 0)
	{
		mtd.type = oobsize ? MTD_TYPE_NAND : MTD_TYPE_NOR;
		mtd.flags = MTD_FLAG_CAP_NORFLASH;
		mtd.size = size;
		mtd.erasesize = erasesize;
		mtd.writesize = writesize;
		mtd.writebufsize = writesize;
		mtd.oobsize = oobsize;
		mtd.oobavail = oobsize;
		mtd.name = name;
		mtd.priv = this;
		mtd.erase = erase;
		mtd.read = read;
		mtd.write = write;
		mtd.sync = sync;
		pieces = static_cast<u8 **>(vzalloc(size_t(size / PIECE + 1) * sizeof(u8 *)));
		if (oobsize) {
			size_t n = size_t(size / writesize) * oobsize;
			oob = static_cast<u8 *>(vmalloc(n));
			if (oob)
				memset(oob, 0xff, n);
			mtd.read_oob = read_oob;
			mtd.write_oob = write_oob;
		}
	}
	~dev()
	{
		if (mtd.dev.kobj.state_in_sysfs)
			del_mtd_device(&mtd);
		if (pieces)
			for (u64 i = 0; i <= mtd.size / PIECE; i++)
				kfree(pieces[i]);
		vfree(pieces);
		vfree(oob);
		kfree(bad);
	}
	dev(const dev &) = delete;
	dev &operator=(const dev &) = delete;

	bool ok() const { return pieces && (!mtd.oobsize || oob); }

	/* Blocks can go bad: block_isbad and block_markbad slots, b marked now (a byte offset). */
	void with_bad_blocks()
	{
		if (!bad)
			bad = static_cast<u8 *>(kmalloc(size_t(mtd.size / mtd.erasesize) + 1, GFP_KERNEL | __GFP_ZERO));
		mtd.block_isbad = block_isbad;
		mtd.block_markbad = block_markbad;
	}
	void mark_bad(u64 ofs)
	{
		with_bad_blocks();
		bad[ofs / mtd.erasesize] = 1;
	}
	/* Lock slots that only count their calls. */
	void with_locks()
	{
		mtd.lock = lock;
		mtd.unlock = unlock;
	}
	/* Erase regions (kept by the caller); erasesize becomes the largest. */
	void with_regions(mtd_erase_region *regions, int n)
	{
		mtd.erase_regions = regions;
		mtd.numeraseregions = n;
		for (int i = 0; i < n; i++)
			if (regions[i].erasesize > mtd.erasesize)
				mtd.erasesize = regions[i].erasesize;
	}

	u8 byte(u64 ofs) const
	{
		const u8 *p = pieces[ofs / PIECE];
		return p ? p[ofs % PIECE] : 0xff;
	}
	/* Places bytes as they are, as if programmed on an erased chip. */
	void put(u64 ofs, const void *src, size_t len)
	{
		for (size_t i = 0; i < len; i++)
			*slot(ofs + i) = static_cast<const u8 *>(src)[i];
	}
	u8 *oob_at(u64 ofs) { return oob + size_t(ofs / mtd.writesize) * mtd.oobsize; }

	bool fails_now()
	{
		if (good_calls <= 0)
			return good_calls == 0;
		good_calls--;
		return false;
	}

	static dev *of(mtd_info *m) { return static_cast<dev *>(m->priv); }

	u8 *slot(u64 ofs)
	{
		u8 *&p = pieces[ofs / PIECE];
		if (!p) {
			p = static_cast<u8 *>(kmalloc(PIECE, GFP_KERNEL));
			if (p)
				memset(p, 0xff, PIECE);
		}
		return p ? p + ofs % PIECE : nullptr;
	}

	/* The erase size at ofs: the region's when there are regions. */
	u32 erasesize_at(u64 ofs) const
	{
		u32 es = mtd.erasesize;
		for (int i = 0; i < mtd.numeraseregions; i++)
			if (ofs >= mtd.erase_regions[i].offset)
				es = mtd.erase_regions[i].erasesize;
		return es;
	}

	static int erase(mtd_info *m, erase_info *instr)
	{
		dev *d = of(m);
		d->seen.erases++;
		d->seen.last_addr = instr->addr;
		d->seen.last_len = instr->len;
		u64 end = instr->addr + instr->len;
		if (instr->addr % d->erasesize_at(instr->addr) || end % d->erasesize_at(end - 1))
			return -EINVAL;
		if (d->erase_refusal) {
			instr->fail_addr = instr->addr;
			return d->erase_refusal;
		}
		if (d->fail_erase_at >= instr->addr && d->fail_erase_at < end) {
			instr->fail_addr = d->fail_erase_at;
			instr->state = MTD_ERASE_STATE_FAILED;
			mtd_erase_callback(instr);
			return -EIO;
		}
		for (u64 o = instr->addr; o < end; o++)
			if (d->pieces[o / PIECE])
				d->pieces[o / PIECE][o % PIECE] = 0xff;
		if (d->oob)
			memset(d->oob_at(instr->addr), 0xff, size_t(instr->len / m->writesize) * m->oobsize);
		instr->state = MTD_ERASE_STATE_DONE;
		mtd_erase_callback(instr);
		return 0;
	}
	static int read(mtd_info *m, u64 from, size_t len, size_t *retlen, u8 *buf)
	{
		dev *d = of(m);
		d->seen.reads++;
		d->seen.last_addr = from;
		d->seen.last_len = len;
		if (d->fails_now())
			return -EIO;
		if (d->io_limit && len > d->io_limit)
			len = d->io_limit;
		for (size_t i = 0; i < len; i++)
			buf[i] = d->byte(from + i);
		*retlen = len;
		m->ecc_stats.corrected += d->read_counts.corrected;
		m->ecc_stats.failed += d->read_counts.failed;
		return d->read_result;
	}
	static int program(dev *d, u64 to, size_t len, size_t *retlen, const u8 *buf)
	{
		if (d->fails_now())
			return -EIO;
		if (d->io_limit && len > d->io_limit)
			len = d->io_limit;
		for (size_t i = 0; i < len; i++) {
			u8 *p = d->slot(to + i);
			if (!p)
				return -ENOMEM;
			*p &= buf[i];
		}
		*retlen = len;
		return 0;
	}
	static int write(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
	{
		dev *d = of(m);
		d->seen.writes++;
		d->seen.last_addr = to;
		d->seen.last_len = len;
		return program(d, to, len, retlen, buf);
	}
	static int read_oob(mtd_info *m, u64 from, mtd_oob_request *ops)
	{
		dev *d = of(m);
		d->seen.read_oobs++;
		d->seen.last_addr = from;
		if (ops->datbuf) {
			for (size_t i = 0; i < ops->len; i++)
				ops->datbuf[i] = d->byte(from + i);
			ops->retlen = ops->len;
		}
		if (ops->oobbuf) {
			memcpy(ops->oobbuf, d->oob_at(from) + ops->ooboffs, ops->ooblen);
			ops->oobretlen = ops->ooblen;
		}
		return d->read_result;
	}
	static int write_oob(mtd_info *m, u64 to, mtd_oob_request *ops)
	{
		dev *d = of(m);
		d->seen.write_oobs++;
		d->seen.last_addr = to;
		if (ops->datbuf) {
			size_t done;
			int err = program(d, to, ops->len, &done, ops->datbuf);
			if (err)
				return err;
			ops->retlen = u32(done);
		}
		if (ops->oobbuf) {
			u8 *o = d->oob_at(to) + ops->ooboffs;
			for (size_t i = 0; i < ops->ooblen; i++)
				o[i] &= ops->oobbuf[i];
			ops->oobretlen = ops->ooblen;
		}
		return 0;
	}
	static void sync(mtd_info *m) { of(m)->seen.syncs++; }
	static int lock(mtd_info *m, u64, u64)
	{
		of(m)->seen.locks++;
		return 0;
	}
	static int unlock(mtd_info *m, u64 ofs, u64 len)
	{
		dev *d = of(m);
		d->seen.unlocks++;
		d->seen.last_addr = ofs;
		d->seen.last_len = len;
		return d->unlock_result;
	}
	static int block_isbad(mtd_info *m, u64 ofs) { return of(m)->bad[ofs / m->erasesize]; }
	static int block_markbad(mtd_info *m, u64 ofs)
	{
		dev *d = of(m);
		d->seen.markbads++;
		d->bad[ofs / m->erasesize] = 1;
		return 0;
	}
};

} // namespace ramtd
