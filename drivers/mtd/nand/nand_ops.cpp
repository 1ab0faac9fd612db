/*
 * The NAND device's operations: reads, writes, OOB transfers, erase,
 * bad-block tests and marking, locks and power management, each owning
 * the chip's controller for its whole command sequence.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/mtd/nand.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/wait.h>

namespace {

// Held in the request's state while blocks are being erased. The exit path of nand_erase_nand
// turns whatever is not the done state into -EIO.
constexpr u8 MTD_ERASING = 2;
/* Table pages compared without bits 6 and 7 when a table block is erased. */
constexpr int BBT_PAGE_MASK = ~0xc0;
// All ones can't be the offset of an aligned block, so it marks "nothing to rewrite" and leaves 0
// free as a real offset.
constexpr u64 NO_REWRITE = ~0ull;

// Sleeps until the chip owns its controller and is ready, then records new_state. It is not
// recursive: a caller that already holds the chip would wait for its own release. The 0 it returns
// serves nand_suspend; the other callers ignore it.
int nand_get_device(nand_chip *chip, int new_state)
{
	nand_controller *c = chip->controller;
	for (;;) {
		DEFINE_WAIT(wait);
		// Queued before the test: a release that falls between the test and schedule() then still
		// wakes this task instead of being missed.
		prepare_to_wait(&c->wq, &wait, TASK_UNINTERRUPTIBLE);
		if (!c->active)
			c->active = chip;
		if (c->active == chip && chip->state == CHIP_READY) {
			chip->state = new_state;
			finish_wait(&c->wq, &wait);
			return 0;
		}
		// A controller shared by several chips has one owner. When that owner is already
		// suspended, this chip is marked suspended too without owning the controller, since
		// waiting would last until resume.
		if (new_state == CHIP_PM_SUSPENDED && c->active->state == CHIP_PM_SUSPENDED) {
			chip->state = CHIP_PM_SUSPENDED;
			finish_wait(&c->wq, &wait);
			return 0;
		}
		// The wait entry lives on this iteration's stack, so it must leave the queue before the
		// next round declares a new one. Waking proves nothing by itself; the loop tests ownership
		// again.
		schedule();
		finish_wait(&c->wq, &wait);
	}
}

void nand_release_device(nand_chip *chip)
{
	// Owner and state are cleared before the wake-up, so that a woken task finds the controller
	// free when it tests again.
	chip->controller->active = nullptr;
	chip->state = CHIP_READY;
	wake_up(&chip->controller->wq);
}

/* After a page read on small-page chips. */
void ready_wait(mtd_info *mtd, nand_chip *chip)
{
	// Without an is_ready hook there is nothing to poll, and the fixed command delay has to cover
	// the chip's busy time.
	if (!(chip->options & NAND_OPT_NEED_READY_WAIT))
		return;
	if (!chip->is_ready)
		udelay(chip->command_delay);
	else
		nand_wait_ready(mtd);
}

u32 oob_room(const mtd_info *mtd, const mtd_oob_request *ops)
{
	return ops->mode == MTD_OOB_MODE_AUTO ? mtd->oobavail : mtd->oobsize;
}

/*
 * Moves len client OOB bytes between the caller and the OOB buffer, from
 * the request's OOB offset on: as they stand in place and raw modes,
 * through the layout's free regions in auto mode.
 */
u8 *oob_copy(mtd_info *mtd, u8 *oob, const mtd_oob_request *ops, u32 len, bool to_chip)
{
	nand_chip *chip = mtd_to_nand(mtd);
	auto move = [&](u32 at, u32 n) {
		if (to_chip)
			memcpy(chip->oob_buf + at, oob, n);
		else
			memcpy(oob, chip->oob_buf + at, n);
		oob += n;
	};
	if (ops->mode != MTD_OOB_MODE_AUTO) {
		/* A page's share ends with its OOB area, as the free regions end an auto walk. */
		u32 left = ops->ooboffs < mtd->oobsize ? mtd->oobsize - ops->ooboffs : 0;
		move(ops->ooboffs, min(len, left));
		return oob;
	}
	// Auto mode counts the offset in free bytes only. With free regions at 2 (6 bytes) and 16 (8
	// bytes), offset 8 skips the first region, leaves skip at 2, and a 4-byte copy lands at 18. A
	// region of length 0 ends the walk.
	u32 skip = ops->ooboffs;
	const nand_oob_layout *l = chip->ecc.layout;
	for (int i = 0; i < 32 && l->oobfree[i].length && len; i++) {
		const nand_oobfree &f = l->oobfree[i];
		if (skip >= f.length) {
			skip -= f.length;
			continue;
		}
		u32 n = min(len, f.length - skip);
		move(f.offset + skip, n);
		skip = 0;
		len -= n;
	}
	return oob;
}

u8 *nand_transfer_oob(mtd_info *mtd, u8 *oob, const mtd_oob_request *ops, u32 len)
{
	return oob_copy(mtd, oob, ops, len, false);
}

u8 *nand_fill_oob(mtd_info *mtd, u8 *oob, u32 len, const mtd_oob_request *ops)
{
	// Programming can only turn ones into zeros, so OOB bytes the caller doesn't supply are sent
	// as 0xff and stay as they are on the chip.
	memset(mtd_to_nand(mtd)->oob_buf, 0xff, mtd->oobsize);
	return oob_copy(mtd, oob, ops, len, true);
}

/* The next chip of the array once the page number wraps. */
void next_chip(mtd_info *mtd, nand_chip *chip, int *chipnr)
{
	++*chipnr;
	chip->select_chip(mtd, -1);
	chip->select_chip(mtd, *chipnr);
}

// Reads page by page with the chip already held. Whole pages go straight to the caller's buffer,
// partial ones through databuf, which doubles as a one-page cache. An uncorrectable page does not
// stop the loop: it shows in ecc_stats.failed, so the caller gets all the data together with
// -EBADMSG.
int nand_do_read_ops(mtd_info *mtd, u64 from, mtd_oob_request *ops)
{
	nand_chip *chip = mtd_to_nand(mtd);
	u32 failed = mtd->ecc_stats.failed;
	u32 readlen = ops->len, oobreadlen = ops->ooblen;
	u32 max_oobsize = oob_room(mtd, ops);
	u8 *buf = ops->datbuf, *oob = ops->oobbuf;
	bool raw = ops->mode == MTD_OOB_MODE_RAW;
	int oob_required = oob ? 1 : 0;
	unsigned max_bitflips = 0;
	int ret = 0;

	// With 256 MiB chips and 2048-byte pages, offset 0x10000800 gives chip 1, realpage 0x20001
	// and, under the mask 0x1ffff, page 1 of that chip. The cache is keyed by realpage, the
	// commands take page.
	int chipnr = int(from >> chip->chip_shift);
	chip->select_chip(mtd, chipnr);
	int realpage = int(from >> chip->page_shift);
	int page = realpage & chip->page_mask;
	u32 col = u32(from & (mtd->writesize - 1));

	for (;;) {
		// A 4096-byte read from column 512 of a 2048-byte page splits into 1536, 2048 and 512
		// bytes; the first and last pieces pass through databuf.
		u32 bytes = min(mtd->writesize - col, readlen);
		bool aligned = bytes == mtd->writesize;

		// A request for OOB bytes goes to the chip even on a cache hit, because the cache vouches
		// for the data area alone.
		if (realpage != chip->cached_page || oob) {
			u8 *bufpoi = aligned ? buf : chip->bufs->databuf;
			chip->command(mtd, NAND_CMD_READ0, 0x00, page);
			if (raw)
				ret = chip->ecc.read_page_raw(mtd, chip, bufpoi, oob_required, page);
			else if (!aligned && (chip->options & NAND_OPT_SUBPAGE_READ) && !oob)
				ret = chip->ecc.read_subpage(mtd, chip, col, bytes, bufpoi);
			else
				ret = chip->ecc.read_page(mtd, chip, bufpoi, oob_required, page);
			if (ret < 0) {
				// The failed read may have overwritten part of databuf, so the page cached there
				// can no longer be served.
				if (!aligned)
					chip->cached_page = -1;
				break;
			}
			max_bitflips = max(max_bitflips, unsigned(ret));
			if (!aligned) {
				// databuf is kept as a cache only when it holds a complete, corrected page. Raw
				// data, subpage reads, reads with OOB and pages after an ECC failure drop it.
				if (!(chip->options & NAND_OPT_SUBPAGE_READ) && !oob && mtd->ecc_stats.failed == failed &&
				    !raw) {
					chip->cached_page = realpage;
					chip->cached_page_bitflips = unsigned(ret);
				} else {
					chip->cached_page = -1;
				}
				memcpy(buf, chip->bufs->databuf + col, bytes);
			}
			buf += bytes;
			if (oob) {
				u32 toread = min(oobreadlen, max_oobsize);
				if (toread) {
					oob = nand_transfer_oob(mtd, oob, ops, toread);
					oobreadlen -= toread;
				}
			}
			ready_wait(mtd, chip);
		} else {
			memcpy(buf, chip->bufs->databuf + col, bytes);
			buf += bytes;
			// A cache hit reports the bitflips of the original read, so repeated small reads do
			// not hide a worn page.
			max_bitflips = max(max_bitflips, chip->cached_page_bitflips);
		}

		readlen -= bytes;
		if (!readlen)
			break;
		col = 0;
		realpage++;
		page = realpage & chip->page_mask;
		// Reached only with data left to read, so a transfer that ends on the last page of the
		// last chip never selects a chip beyond it.
		if (!page)
			next_chip(mtd, chip, &chipnr);
	}
	chip->select_chip(mtd, -1);

	ops->retlen = ops->len - readlen;
	/* What was copied: a page's share at an OOB offset ends with its OOB area. */
	if (oob)
		ops->oobretlen = u32(oob - ops->oobbuf);
	if (ret < 0)
		return ret;
	if (mtd->ecc_stats.failed != failed)
		return -EBADMSG;
	// The worst single page's count, not the sum over the pages.
	return int(max_bitflips);
}

int nand_do_read_oob(mtd_info *mtd, u64 from, mtd_oob_request *ops)
{
	nand_chip *chip = mtd_to_nand(mtd);
	mtd_ecc_stats stats = mtd->ecc_stats;
	u32 room = oob_room(mtd, ops), readlen = ops->ooblen;
	u8 *buf = ops->oobbuf;
	int ret = 0;

	if (ops->ooboffs >= room)
		return -EINVAL;
	// For an offset past the end this subtraction wraps, but the next condition tests that first.
	// On the last page with 64 bytes of room and offset 16, at most 48 bytes are accepted.
	u64 pages_left = (mtd->size >> chip->page_shift) - (from >> chip->page_shift);
	if (from >= mtd->size || u64(ops->ooboffs) + readlen > pages_left * room)
		return -EINVAL;

	int chipnr = int(from >> chip->chip_shift);
	chip->select_chip(mtd, chipnr);
	int realpage = int(from >> chip->page_shift);
	int page = realpage & chip->page_mask;

	for (;;) {
		if (ops->mode == MTD_OOB_MODE_RAW)
			ret = chip->ecc.read_oob_raw(mtd, chip, page);
		else
			ret = chip->ecc.read_oob(mtd, chip, page);
		if (ret < 0)
			break;
		// A length of 0 still reads one page before the loop ends. The OOB offset applies again on
		// each page, so the pointer's advance, not the requested length, gives oobretlen.
		u32 len = min(room, readlen);
		buf = nand_transfer_oob(mtd, buf, ops, len);
		ready_wait(mtd, chip);
		readlen -= len;
		if (!readlen)
			break;
		realpage++;
		page = realpage & chip->page_mask;
		if (!page)
			next_chip(mtd, chip, &chipnr);
	}
	chip->select_chip(mtd, -1);

	ops->oobretlen = u32(buf - ops->oobbuf);
	if (ret < 0)
		return ret;
	if (mtd->ecc_stats.failed != stats.failed)
		return -EBADMSG;
	// Uncorrectable errors take precedence; -EUCLEAN says that the bytes are good but needed
	// correction.
	return mtd->ecc_stats.corrected != stats.corrected ? -EUCLEAN : 0;
}

int nand_do_write_ops(mtd_info *mtd, u64 to, mtd_oob_request *ops)
{
	nand_chip *chip = mtd_to_nand(mtd);
	u32 writelen = ops->len, oobwritelen = ops->ooblen;
	u32 oobmaxlen = oob_room(mtd, ops);
	const u8 *buf = ops->datbuf;
	u8 *oob = ops->oobbuf;
	int oob_required = oob ? 1 : 0;
	int ret = 0;

	ops->retlen = 0;
	if (!writelen)
		return 0;
	// The mask needs a power-of-two subpage size. With 512, a write of 1536 bytes at 1024 passes
	// and one of 100 bytes is refused.
	u32 sub = u32(chip->subpage_size) - 1;
	if ((to & sub) || (writelen & sub)) {
		printk(KERN_NOTICE "%s: attempt to write non page aligned data\n", "nand_do_write_ops");
		return -EINVAL;
	}
	u32 column = u32(to & (mtd->writesize - 1));
	if ((column || (writelen & (mtd->writesize - 1))) && oob)
		return -EINVAL;

	int chipnr = int(to >> chip->chip_shift);
	chip->select_chip(mtd, chipnr);
	if (nand_check_wp(mtd)) {
		ret = -EIO;
		goto out;
	}
	{
		// The block closes the scope of these variables before the label: C++ does not allow a
		// goto to jump over initializations that are still in scope there.
		int realpage = int(to >> chip->page_shift);
		int page = realpage & chip->page_mask;
		int blockmask = (1 << (chip->erase_shift - chip->page_shift)) - 1;

		// This catches a cached page that starts inside the written range. A write that begins in
		// the middle of the cached page escapes the test, but it has a non-zero column and drops
		// the cache in the loop.
		if (chip->cached_page >= 0) {
			u64 cached = u64(chip->cached_page) << chip->page_shift;
			if (to <= cached && cached < to + ops->len)
				chip->cached_page = -1;
		}
		if (oob && ops->ooboffs && u64(ops->ooboffs) + ops->ooblen > oobmaxlen) {
			ret = -EINVAL;
			goto out;
		}

		for (;;) {
			u32 bytes = mtd->writesize;
			// Cache programming needs another page to follow in the same block. With 128 KiB
			// blocks and 2048-byte pages the mask is 63, so page 63 of a block is always
			// programmed normally.
			int cached = writelen > bytes && (page & blockmask) != blockmask;
			const u8 *wbuf = buf;
			if (column || writelen < mtd->writesize) {
				// A partial page is padded with 0xff, which leaves the remaining subpages
				// unprogrammed. The padding overwrites databuf, hence the loss of the cached page.
				cached = 0;
				bytes = min(mtd->writesize - column, writelen);
				chip->cached_page = -1;
				memset(chip->bufs->databuf, 0xff, mtd->writesize);
				memcpy(chip->bufs->databuf + column, buf, bytes);
				wbuf = chip->bufs->databuf;
			}
			if (oob) {
				u32 len = min(oobwritelen, oobmaxlen);
				oob = nand_fill_oob(mtd, oob, len, ops);
				oobwritelen -= len;
			} else {
				memset(chip->oob_buf, 0xff, mtd->oobsize);
			}
			ret = chip->write_page(mtd, chip, wbuf, oob_required, page, cached,
					       ops->mode == MTD_OOB_MODE_RAW);
			// The failing page is not subtracted from writelen, so retlen counts only the pages
			// written before it.
			if (ret)
				break;
			writelen -= bytes;
			if (!writelen)
				break;
			column = 0;
			buf += bytes;
			realpage++;
			page = realpage & chip->page_mask;
			if (!page)
				next_chip(mtd, chip, &chipnr);
		}
		ops->retlen = ops->len - writelen;
		if (oob)
			ops->oobretlen = ops->ooblen;
	}
out:
	chip->select_chip(mtd, -1);
	return ret;
}

int nand_do_write_oob(mtd_info *mtd, u64 to, mtd_oob_request *ops)
{
	nand_chip *chip = mtd_to_nand(mtd);
	u32 room = oob_room(mtd, ops);

	// Offset and length must fit into a single page's OOB room; unlike the read side, this writes
	// one page per call.
	if (ops->ooboffs + ops->ooblen > room || ops->ooboffs >= room)
		return -EINVAL;
	u64 pages_left = (mtd->size >> chip->page_shift) - (to >> chip->page_shift);
	if (to >= mtd->size || u64(ops->ooboffs) + ops->ooblen > pages_left * room)
		return -EINVAL;

	int chipnr = int(to >> chip->chip_shift);
	chip->select_chip(mtd, chipnr);
	int page = int(to >> chip->page_shift);
	/* Some chips keep the write-protect status only until a reset. */
	chip->command(mtd, NAND_CMD_RESET, -1, -1);
	if (nand_check_wp(mtd)) {
		chip->select_chip(mtd, -1);
		return -EROFS;
	}
	// page is still the device-wide number here, as cached_page is. The chip-relative number is
	// formed only in the calls below.
	if (page == chip->cached_page)
		chip->cached_page = -1;
	nand_fill_oob(mtd, ops->oobbuf, ops->ooblen, ops);
	int status;
	if (ops->mode == MTD_OOB_MODE_RAW)
		status = chip->ecc.write_oob_raw(mtd, chip, page & chip->page_mask);
	else
		status = chip->ecc.write_oob(mtd, chip, page & chip->page_mask);
	chip->select_chip(mtd, -1);
	if (status)
		return status;
	ops->oobretlen = ops->ooblen;
	return 0;
}

bool erase_misaligned(mtd_info *mtd, u64 ofs, u64 len)
{
	// Both values must be multiples of the block size: nand_erase_nand subtracts one block per
	// round and stops only when the length is exactly 0.
	u64 mask = (1ull << mtd_to_nand(mtd)->erase_shift) - 1;
	return (ofs & mask) || (len & mask);
}

// The caller holds the device and has selected the chip. The second command carries the page just
// after the range, with invert in its bit 0: for 128 KiB at 0x20000 and 2048-byte pages, the pages
// are 64 and 128, or 129 when nand_lock passes 1.
int __nand_unlock(mtd_info *mtd, u64 ofs, u64 len, int invert)
{
	nand_chip *chip = mtd_to_nand(mtd);
	int page = int(ofs >> chip->page_shift);
	chip->command(mtd, NAND_CMD_UNLOCK1, -1, page & chip->page_mask);
	page = int((ofs + len) >> chip->page_shift);
	chip->command(mtd, NAND_CMD_UNLOCK2, -1, (page | invert) & chip->page_mask);
	int status = chip->wait(mtd, chip);
	return status & NAND_STATUS_FAIL ? -EIO : 0;
}

// Polls with a busy delay because a panicking system can't sleep. It returns silently when the
// polls run out, with the chip possibly still busy.
void panic_nand_wait(mtd_info *mtd, nand_chip *chip, unsigned polls)
{
	for (unsigned i = 0; i < polls; i++) {
		if (chip->is_ready ? chip->is_ready(mtd) : chip->read_byte(mtd) & NAND_STATUS_READY)
			return;
		mdelay(1);
	}
}

using request_fn = int (*)(mtd_info *, u64, mtd_oob_request *);

/* A data-only transfer as a request: the chip is already held. */
int data_request(mtd_info *mtd, u64 at, size_t len, size_t *retlen, u8 *buf, request_fn fn)
{
	// The zeroed request has no OOB buffer, which lets reads use the page cache and writes accept
	// partial pages.
	mtd_oob_request ops = {};
	ops.len = u32(len);
	ops.datbuf = buf;
	ops.mode = MTD_OOB_MODE_PLACE;
	int ret = fn(mtd, at, &ops);
	*retlen = ops.retlen;
	return ret;
}

/* A request with OOB bytes, with data through with_data, OOB only through oob_only. */
int oob_request(mtd_info *mtd, u64 at, mtd_oob_request *ops, int state, request_fn with_data, request_fn oob_only)
{
	nand_chip *chip = mtd_to_nand(mtd);
	ops->retlen = 0;
	// Only transfers with data are checked here; the OOB-only functions check their own range.
	if (ops->datbuf && at + ops->len > mtd->size)
		return -EINVAL;
	nand_get_device(chip, state);
	int ret;
	if (ops->mode > MTD_OOB_MODE_RAW)
		ret = -ENOTSUPP;
	else if (!ops->datbuf)
		ret = oob_only(mtd, at, ops);
	else
		ret = with_data(mtd, at, ops);
	nand_release_device(chip);
	return ret;
}

} // namespace

int nand_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	nand_chip *chip = mtd_to_nand(mtd);
	nand_get_device(chip, CHIP_READING);
	int ret = data_request(mtd, from, len, retlen, buf, nand_do_read_ops);
	nand_release_device(chip);
	return ret;
}

int nand_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	nand_chip *chip = mtd_to_nand(mtd);
	nand_get_device(chip, CHIP_WRITING);
	int ret = data_request(mtd, to, len, retlen, const_cast<u8 *>(buf), nand_do_write_ops);
	nand_release_device(chip);
	return ret;
}

/* The log's last words: no waiting for the controller and no release, the system is going down. */
int panic_nand_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	nand_chip *chip = mtd_to_nand(mtd);
	panic_nand_wait(mtd, chip, 400);
	// Ownership is taken by force after at most some 400 ms of polling, whoever held the
	// controller.
	chip->controller->active = chip;
	chip->state = CHIP_WRITING;
	return data_request(mtd, to, len, retlen, const_cast<u8 *>(buf), nand_do_write_ops);
}

int nand_read_oob(mtd_info *mtd, u64 from, mtd_oob_request *ops)
{
	return oob_request(mtd, from, ops, CHIP_READING, nand_do_read_ops, nand_do_read_oob);
}

int nand_write_oob(mtd_info *mtd, u64 to, mtd_oob_request *ops)
{
	return oob_request(mtd, to, ops, CHIP_WRITING, nand_do_write_ops, nand_do_write_oob);
}

int nand_erase(mtd_info *mtd, erase_info *instr) { return nand_erase_nand(mtd, instr, 0); }

// Erases block by block and stops at the first bad or failing one; the blocks before it stay
// erased. The callback runs only on success. It and the table rewrites come after the release, so
// neither runs while this call holds the controller.
int nand_erase_nand(mtd_info *mtd, erase_info *instr, int allowbbt)
{
	nand_chip *chip = mtd_to_nand(mtd);
	/* Per chip: an erased block's offset whose table must be written again (block 0's is 0). */
	u64 rewrite_bbt[NAND_MAX_CHIPS];
	for (u64 &at : rewrite_bbt)
		at = NO_REWRITE;
	/* The main table's page on the chip being erased, when an erase of its block must rewrite it. */
	bool refresh = false;
	int bbt_masked_page = 0;

	if (erase_misaligned(mtd, instr->addr, instr->len))
		return -EINVAL;

	nand_get_device(chip, CHIP_ERASING);
	int page = int(instr->addr >> chip->page_shift);
	int chipnr = int(instr->addr >> chip->chip_shift);
	int pages_per_block = 1 << (chip->erase_shift - chip->page_shift);
	chip->select_chip(mtd, chipnr);

	auto table_page = [&](int n) {
		refresh = true;
		bbt_masked_page = chip->bbt_main->pages[n] & BBT_PAGE_MASK;
	};

	if (nand_check_wp(mtd)) {
		instr->state = MTD_ERASE_STATE_FAILED;
		goto out;
	}
	// With allowbbt set no rewrite is recorded or started, so erasing a table block on behalf of a
	// table update does not trigger another update.
	if ((chip->options & NAND_OPT_BBT_AUTO_REFRESH) && !allowbbt && chip->bbt_main)
		table_page(chipnr);

	instr->state = MTD_ERASING;
	for (u64 len = instr->len; len;) {
		u64 ofs = u64(page) << chip->page_shift;
		// block_bad gets 0 because the chip is already held and selected; asking it to take the
		// device would wait forever.
		int bad = chip->bbt ? nand_isbad_bbt(mtd, ofs, allowbbt) : chip->block_bad(mtd, ofs, 0);
		if (bad) {
			printk(KERN_WARNING "%s: attempt to erase a bad block at page 0x%08x\n", "nand_erase_nand",
			       page);
			instr->state = MTD_ERASE_STATE_FAILED;
			goto out;
		}
		if (chip->cached_page >= page && chip->cached_page < page + pages_per_block)
			chip->cached_page = -1;

		chip->erase_cmd(mtd, page & chip->page_mask);
		int status = chip->wait(mtd, chip);
		// The hook may replace the status, so a failure it clears lets the erase go on.
		if ((status & NAND_STATUS_FAIL) && chip->error_status)
			status = chip->error_status(mtd, chip, CHIP_ERASING, status, page);
		if (status & NAND_STATUS_FAIL) {
			instr->state = MTD_ERASE_STATE_FAILED;
			instr->fail_addr = ofs;
			goto out;
		}
		// With 64-page blocks, a table at page 0x1ffc0 is matched by the blocks at 0x1ff00,
		// 0x1ff40, 0x1ff80 and 0x1ffc0. When several match, the last one's offset is kept.
		if (refresh && (page & BBT_PAGE_MASK) == bbt_masked_page)
			rewrite_bbt[chipnr] = ofs;

		len -= 1ull << chip->erase_shift;
		page += pages_per_block;
		if (len && !(page & chip->page_mask)) {
			next_chip(mtd, chip, &chipnr);
			if (refresh && (chip->bbt_main->options & BBT_PER_CHIP))
				table_page(chipnr);
		}
	}
	instr->state = MTD_ERASE_STATE_DONE;

out:
	int ret = instr->state == MTD_ERASE_STATE_DONE ? 0 : -EIO;
	chip->select_chip(mtd, -1);
	nand_release_device(chip);
	if (!ret)
		mtd_erase_callback(instr);
	if (ret || !((chip->options & NAND_OPT_BBT_AUTO_REFRESH) && !allowbbt && chip->bbt_main))
		return ret;
	for (int i = 0; i < chip->num_chips; i++)
		if (rewrite_bbt[i] != NO_REWRITE)
			nand_update_bbt(mtd, rewrite_bbt[i]);
	return ret;
}

void nand_sync(mtd_info *mtd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	// Getting the device waits for the operation in progress to finish; there is nothing else to
	// flush.
	nand_get_device(chip, CHIP_SYNCING);
	nand_release_device(chip);
}

// There is no matching release: the chip stays held, and later operations sleep until nand_resume
// frees it.
int nand_suspend(mtd_info *mtd) { return nand_get_device(mtd_to_nand(mtd), CHIP_PM_SUSPENDED); }

void nand_resume(mtd_info *mtd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	if (chip->state == CHIP_PM_SUSPENDED)
		nand_release_device(chip);
	else
		printk(KERN_ERR "%s called for a chip which is not in suspended state\n", "nand_resume");
}

int nand_block_bad(mtd_info *mtd, u64 ofs, int getchip)
{
	nand_chip *chip = mtd_to_nand(mtd);
	// With 128 KiB blocks and 2048-byte pages this moves from page 0 of the block to page 63. The
	// chip number is unaffected.
	if (chip->bbt_options & BBT_SCAN_LAST_PAGE)
		ofs += mtd->erasesize - mtd->writesize;
	int page = int(ofs >> chip->page_shift) & chip->page_mask;
	if (getchip) {
		nand_get_device(chip, CHIP_READING);
		chip->select_chip(mtd, int(ofs >> chip->chip_shift));
	}
	int res = 0;
	for (int i = 0; i < 2; i++) {
		unsigned bad;
		if (chip->options & NAND_OPT_BUS16) {
			// A 16-bit bus reads words, so the column is made even and the marker's byte is picked
			// from the word: position 5 reads column 4 and takes the high byte.
			chip->command(mtd, NAND_CMD_READOOB, chip->bad_block_pos & 0xfe, page);
			u16 w = chip->read_word(mtd);
			bad = chip->bad_block_pos & 1 ? w >> 8 : w & 0xff;
		} else {
			chip->command(mtd, NAND_CMD_READOOB, chip->bad_block_pos, page);
			bad = chip->read_byte(mtd);
		}
		// A threshold below 8 tolerates flipped bits: with 6, the value 0xfc has six ones and
		// passes, while 0xf0 has four and means bad.
		res = chip->bad_block_bits == 8 ? bad != 0xff : __builtin_popcount(bad) < chip->bad_block_bits;
		if (res || !(chip->bbt_options & BBT_SCAN_2ND_PAGE))
			break;
		ofs += mtd->writesize;
		page = int(ofs >> chip->page_shift) & chip->page_mask;
	}
	if (getchip) {
		chip->select_chip(mtd, -1);
		nand_release_device(chip);
	}
	return res;
}

int nand_default_block_markbad(mtd_info *mtd, u64 ofs)
{
	nand_chip *chip = mtd_to_nand(mtd);
	int ret = 0;
	bool markers = !(chip->bbt_options & BBT_NO_OOB_MARKER);

	if (markers) {
		/* Erased first, so that the marker is the block's only programmed byte. */
		erase_info einfo = {};
		einfo.mtd = mtd;
		einfo.addr = ofs;
		einfo.len = 1ull << chip->erase_shift;
		einfo.fail_addr = MTD_FAIL_ADDR_UNKNOWN;
		// A failed erase does not stop the marking. The call must precede both the table entry,
		// after which the block would count as bad and be refused, and nand_get_device below,
		// since it takes the device itself.
		nand_erase_nand(mtd, &einfo, 0);
	}
	if (chip->bbt) {
		// Each byte of the table holds four blocks, two bits apiece: block 6 is byte 1, shifted
		// left by 4.
		u32 block = u32(ofs >> chip->bbt_erase_shift);
		chip->bbt[block >> 2] |= BBT_ENTRY_MARKED << ((block & 3) << 1);
	}
	/*
	 * The tables before the markers: a restart trusts a table over the
	 * markers, so a marker that a power cut left without its table entry
	 * (the table being rewritten, the older copy read) would be lost.
	 */
	if (chip->bbt_options & BBT_USE_FLASH)
		ret = nand_update_bbt(mtd, ofs);
	if (markers) {
		u8 buf[2] = { 0, 0 };
		mtd_oob_request ops = {};
		ops.oobbuf = buf;
		ops.ooboffs = u32(chip->bad_block_pos);
		if (chip->options & NAND_OPT_BUS16) {
			// On a 16-bit bus a whole word is cleared from an even offset, so the marker byte is
			// covered whether its position is even or odd.
			ops.ooboffs &= ~1u;
			ops.ooblen = 2;
		} else {
			ops.ooblen = 1;
		}
		ops.mode = MTD_OOB_MODE_PLACE;
		u64 at = ofs;
		if (chip->bbt_options & BBT_SCAN_LAST_PAGE)
			at += mtd->erasesize - mtd->writesize;
		nand_get_device(chip, CHIP_WRITING);
		for (int i = 0; i < 2; i++) {
			int res = nand_do_write_oob(mtd, at, &ops);
			// The first error is kept, from the table update or either marker, but the second page
			// is still tried after a failure on the first.
			if (!ret)
				ret = res;
			if (!(chip->bbt_options & BBT_SCAN_2ND_PAGE))
				break;
			at += mtd->writesize;
		}
		nand_release_device(chip);
	}
	if (!ret)
		mtd->ecc_stats.badblocks++;
	return ret;
}

int nand_block_isbad(mtd_info *mtd, u64 offs)
{
	nand_chip *chip = mtd_to_nand(mtd);
	// Without a table the marker is read from the chip, and the 1 makes block_bad take and release
	// the device, which this caller does not hold.
	if (!chip->bbt)
		return chip->block_bad(mtd, offs, 1);
	return nand_isbad_bbt(mtd, offs, 0);
}

int nand_block_markbad(mtd_info *mtd, u64 ofs)
{
	// A block already known as bad counts as success without being touched again; a negative
	// result is passed on as an error.
	int ret = nand_block_isbad(mtd, ofs);
	if (ret)
		return ret > 0 ? 0 : ret;
	return mtd_to_nand(mtd)->block_markbad(mtd, ofs);
}

int nand_unlock(mtd_info *mtd, u64 ofs, u64 len)
{
	nand_chip *chip = mtd_to_nand(mtd);
	/* The last block's range would end past the chip's last page. */
	if (ofs + len == mtd->size)
		len -= mtd->erasesize;
	nand_get_device(chip, CHIP_UNLOCKING);
	chip->select_chip(mtd, int(ofs >> chip->chip_shift));
	int ret = nand_check_wp(mtd) ? -EIO : __nand_unlock(mtd, ofs, len, 0);
	chip->select_chip(mtd, -1);
	nand_release_device(chip);
	return ret;
}

int nand_lock(mtd_info *mtd, u64 ofs, u64 len)
{
	nand_chip *chip = mtd_to_nand(mtd);
	nand_get_device(chip, CHIP_LOCKING);
	chip->select_chip(mtd, int(ofs >> chip->chip_shift));
	int ret;
	if (nand_check_wp(mtd)) {
		ret = -EIO;
	} else {
		// The lock command comes first and its status is checked; only then does the inverted
		// unlock define the range. A failed lock skips the unlock.
		chip->command(mtd, NAND_CMD_LOCK, -1, int(ofs >> chip->page_shift) & chip->page_mask);
		int status = chip->wait(mtd, chip);
		ret = status & NAND_STATUS_FAIL ? -EIO : __nand_unlock(mtd, ofs, len, 1);
	}
	chip->select_chip(mtd, -1);
	nand_release_device(chip);
	return ret;
}
