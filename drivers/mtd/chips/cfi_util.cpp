/*
 * What the probes and the command sets share: command words and query
 * reads in the lanes' byte order, query mode, extended tables, fixups and
 * the walk over erase blocks of different sizes.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/mtd/cfi.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/wait.h>

// Builds command words for the bus, reads status and query data back, and walks requests over the
// chips of a window. The probes use the query helpers to find a chip; the command sets then pass
// their per-chip or per-block callbacks to cfi_read_chips and cfi_varsize_frob, which split a
// device range at chip and block boundaries. Chip state is shared through flash_chip: it is read
// and changed under the chip's mutex, and whoever takes a chip out of a parked state wakes its
// queue.
map_word cfi_cmd_word(u32 cmd, const map_info *map, const cfi_private *cfi)
{
	// A lane is the bytes of the bus one chip drives. With a 4-byte bank and two chips it is 2, so
	// 0x98 becomes 0x00980098, or 0x98009800 under MAP_SWAP_BIG.
	int lane = map->bankwidth / cfi->interleave;
	int chips = cfi->interleave;
	if ((lane != 1 && lane != 2 && lane != 4) || (chips != 1 && chips != 2 && chips != 4))
		BUG();
	/* The whole lane, not one byte: a buffer program's word count may pass 255. */
	u32 onelane = lane == 4 ? cmd : cmd & ((1u << (8 * lane)) - 1);
	if (map->swap == MAP_SWAP_BIG && lane == 2)
		onelane = u16(onelane << 8 | onelane >> 8);
	else if (map->swap == MAP_SWAP_BIG && lane == 4)
		onelane = __builtin_bswap32(onelane);
	u32 w = 0;
	for (int i = 0; i < chips; i++)
		w |= onelane << (8 * lane * i);
	return { w };
}
EXPORT_SYMBOL(cfi_cmd_word);

u32 cfi_word_value(const map_info *map, map_word w)
{
	// Undoes the swap of cfi_cmd_word over the whole bus word: on a 2-byte big-swapped bank 0x5100
	// reads back as 0x0051. A one-byte bank has nothing to swap and falls through.
	u32 v = w.x & map_word_mask(map);
	if (map->swap != MAP_SWAP_BIG)
		return v;
	switch (map->bankwidth) {
	case 2: return u16(v >> 8 | v << 8);
	case 4: return __builtin_bswap32(v);
	}
	return v;
}
EXPORT_SYMBOL(cfi_word_value);

void cfi_delay_us(unsigned us)
{
	if (us >= 1000) {
		// Rounds up so the wait is never shorter than asked: 1500 us sleeps for 2 ms. Both
		// branches may give up the CPU, so callers must be able to sleep.
		msleep((us + 999) / 1000);
	} else {
		udelay(us);
		_cond_resched();
	}
}
EXPORT_SYMBOL(cfi_delay_us);

/* Drops the mutex until the chip's waiters are woken. */
void sleep_on_chip(flash_chip *chip)
{
	DEFINE_WAIT(wait);
	// Queued before the mutex is dropped; a wake-up between the unlock and schedule() would
	// otherwise be lost. The state may have changed again by the time the mutex is retaken, so
	// callers must test it anew.
	prepare_to_wait(&chip->wq, &wait, TASK_UNINTERRUPTIBLE);
	mutex_unlock(&chip->mutex);
	schedule();
	finish_wait(&chip->wq, &wait);
	mutex_lock(&chip->mutex);
}
EXPORT_SYMBOL(sleep_on_chip);

int cfi_qry_present(map_info *map, u32 base, cfi_private *cfi)
{
	// Query addresses count in chip units, so two interleaved 16-bit chips give ofs 4 and Q, R, Y
	// at 0x40, 0x44 and 0x48. The compare covers the whole bus word: every interleaved chip has to
	// answer.
	int ofs = cfi->interleave * cfi->device_type;
	static const char qry[] = "QRY";
	for (int i = 0; i < 3; i++)
		if (!map_word_equal(map, map_read(map, base + (0x10 + i) * ofs), cfi_cmd_word(qry[i], map, cfi)))
			return 0;
	return 1;
}
EXPORT_SYMBOL(cfi_qry_present);

int cfi_qry_mode_on(u32 base, map_info *map, cfi_private *cfi)
{
	/* Command byte and word offset pairs, ending at a zero byte; each ends with 0x98 and a look. */
	static const u16 tries[][4][2] = {
		{ { 0xf0, 0 }, { 0x98, 0x55 } },
		{ { 0xf0, 0 }, { 0xff, 0 }, { 0x98, 0x55 } },
		{ { 0xf0, 0 }, { 0x98, 0x555 } },
		{ { 0xf0, 0 }, { 0xaa, 0x5555 }, { 0x55, 0x2aaa }, { 0x98, 0x5555 } },
		{ { 0xf0, 0 }, { 0xaa, 0x555 }, { 0x55, 0x2aa }, { 0x98, 0x555 } },
	};
	// Unused pairs are zero and skipped. The first sequence that brings up the letters wins and
	// leaves the chip in query mode, so the caller must follow with cfi_qry_mode_off before
	// reading array data.
	for (const auto &t : tries) {
		for (const auto &c : t)
			if (c[0])
				cfi_send_cmd(c[0], c[1], base, map, cfi);
		if (cfi_qry_present(map, base, cfi))
			return 1;
	}
	return 0;
}
EXPORT_SYMBOL(cfi_qry_mode_on);

void cfi_qry_mode_off(u32 base, map_info *map, cfi_private *cfi)
{
	// Both reset commands are sent because the chip's family may not be known yet: 0xf0 is the
	// AMD-style reset, 0xff the Intel-style array read.
	cfi_send_cmd(0xf0, 0, base, map, cfi);
	cfi_send_cmd(0xff, 0, base, map, cfi);
	/* These chips need the reset twice to leave query mode. */
	if (cfi->mfr == CFI_MFR_ST && (cfi->id == 0x227e || cfi->id == 0x7e))
		cfi_send_cmd(0xf0, 0, base, map, cfi);
}
EXPORT_SYMBOL(cfi_qry_mode_off);

void *cfi_read_pri(map_info *map, u16 adr, u16 size, const char *name)
{
	// Address zero means the chip names no extended table. A failed allocation also gives nullptr,
	// so callers cannot tell the two apart; a buffer that is returned is theirs to free.
	if (!adr)
		return nullptr;
	cfi_private *cfi = static_cast<cfi_private *>(map->chip_priv);
	int ofs = cfi->interleave * cfi->device_type;
	printk(KERN_INFO "%s Extended Query Table at 0x%4.4X\n", name, adr);
	u8 *extp = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
	if (!extp) {
		printk(KERN_ERR "Failed to allocate memory\n");
		return nullptr;
	}
	cfi_qry_mode_on(0, map, cfi);
	for (unsigned i = 0; i < size; i++)
		extp[i] = cfi_query_byte(map, (adr + i) * ofs);
	cfi_qry_mode_off(0, map, cfi);
	return extp;
}
EXPORT_SYMBOL(cfi_read_pri);

void cfi_fixup(mtd_info *mtd, const cfi_fixup_entry *fixups)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = static_cast<cfi_private *>(map->chip_priv);
	// The table ends at an entry with a null function. All matching entries run, in table order,
	// and the identifiers are compared afresh each time, so a fixup that changes them affects the
	// entries after it.
	for (const cfi_fixup_entry *f = fixups; f->fixup; f++)
		if ((f->mfr == CFI_MFR_ANY || f->mfr == cfi->mfr) && (f->id == CFI_ID_ANY || f->id == cfi->id))
			f->fixup(mtd);
}
EXPORT_SYMBOL(cfi_fixup);

namespace {

/* The region ofs lies in, searching from first: the last that starts at or below ofs. */
int region_of(const mtd_info *mtd, int first, u64 ofs)
{
	int i = first;
	while (i < mtd->numeraseregions && ofs >= mtd->erase_regions[i].offset)
		i++;
	// An offset equal to a region's start belongs to that region: with starts 0 and 0x10000,
	// 0x10000 gives 1. The clamp keeps the result from falling below first.
	return i - 1 < first ? first : i - 1;
}

} // namespace

int cfi_varsize_frob(mtd_info *mtd, varsize_frob_t frob, u64 ofs, size_t len, void *thunk)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = static_cast<cfi_private *>(map->chip_priv);
	const mtd_erase_region *regions = mtd->erase_regions;

	// Start and end are checked against the block size of the region each lies in, by a mask that
	// needs power-of-two sizes. Aligned ends let len count down to exactly zero in the loop.
	int first = region_of(mtd, 0, ofs);
	if (ofs & (regions[first].erasesize - 1))
		return -EINVAL;
	int last = region_of(mtd, first, ofs + len);
	if ((ofs + len) & (regions[last].erasesize - 1))
		return -EINVAL;
	if (!len)
		return 0;

	// From here adr is relative to the chip while ofs stays relative to the device; the callback
	// gets adr, the region test uses ofs.
	int chipnum = int(ofs >> cfi->chipshift);
	unsigned long adr = static_cast<unsigned long>(ofs - (u64(chipnum) << cfi->chipshift));
	int i = first;
	for (;;) {
		int size = int(regions[i].erasesize);
		// No mutex is held here; the callback takes the chip's own. A nonzero result stops the
		// walk, with earlier blocks already done.
		int ret = frob(map, &cfi->chips[chipnum], adr, size, thunk);
		if (ret)
			return ret;
		adr += size;
		ofs += size;
		len -= size;
		// That was the region's last block. Stepping to the next entry also works across chips,
		// because the array lists all regions of one chip before those of the next.
		if (ofs == regions[i].offset + u64(size) * regions[i].numblocks)
			i++;
		if (adr >> cfi->chipshift) {
			adr = 0;
			chipnum++;
			if (chipnum >= cfi->numchips)
				break;
		}
		if (!len)
			break;
	}
	return 0;
}
EXPORT_SYMBOL(cfi_varsize_frob);

int cfi_erase_varsize_blocks(mtd_info *mtd, erase_info *instr, varsize_frob_t erase_block)
{
	int ret = cfi_varsize_frob(mtd, erase_block, instr->addr, size_t(instr->len), nullptr);
	if (ret)
		return ret;
	// Set before the callback, which may look at it. On failure neither the state is changed nor
	// the callback made.
	instr->state = MTD_ERASE_STATE_DONE;
	mtd_erase_callback(instr);
	return 0;
}
EXPORT_SYMBOL(cfi_erase_varsize_blocks);

void cfi_release_parked(cfi_private *cfi, int upto, int state)
{
	for (int i = upto; i >= 0; i--) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		// Chips in any other state are left alone, so upto may include one that was never parked.
		if (chip->state == state) {
			chip->state = chip->oldstate;
			wake_up(&chip->wq);
		}
		mutex_unlock(&chip->mutex);
	}
}
EXPORT_SYMBOL(cfi_release_parked);

void cfi_sync_chips(cfi_private *cfi)
{
	for (int i = 0; i < cfi->numchips; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		// A chip another caller has already parked for syncing is accepted as it is; saving its
		// state again would overwrite oldstate with CHIP_SYNCING.
		while (!cfi_chip_idle(chip) && chip->state != CHIP_SYNCING)
			sleep_on_chip(chip);
		if (chip->state != CHIP_SYNCING) {
			chip->oldstate = chip->state;
			chip->state = CHIP_SYNCING;
		}
		mutex_unlock(&chip->mutex);
	}
	cfi_release_parked(cfi, cfi->numchips - 1, CHIP_SYNCING);
}
EXPORT_SYMBOL(cfi_sync_chips);

int cfi_suspend_chips(cfi_private *cfi)
{
	for (int i = 0; i < cfi->numchips; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		if (cfi_chip_idle(chip)) {
			chip->oldstate = chip->state;
			chip->state = CHIP_PM_SUSPENDED;
		} else if (chip->state != CHIP_PM_SUSPENDED) {
			// Unlocked first because cfi_release_parked locks this same chip, then puts back those
			// parked before it.
			mutex_unlock(&chip->mutex);
			cfi_release_parked(cfi, i, CHIP_PM_SUSPENDED);
			return -EAGAIN;
		}
		mutex_unlock(&chip->mutex);
	}
	return 0;
}
EXPORT_SYMBOL(cfi_suspend_chips);

void cfi_resume_chips(map_info *map, u32 cmd, const char *not_suspended)
{
	cfi_private *cfi = cfi_of(map);
	for (int i = 0; i < cfi->numchips; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		if (chip->state == CHIP_PM_SUSPENDED) {
			// The command puts the chip into the mode that CHIP_READY stands for, so oldstate is
			// not restored. A null not_suspended keeps chips that were not suspended silent.
			map_write(map, cfi_cmd_word(cmd, map, cfi), chip->start);
			chip->state = CHIP_READY;
			wake_up(&chip->wq);
		} else if (not_suspended) {
			printk(KERN_ERR "%s", not_suspended);
		}
		mutex_unlock(&chip->mutex);
	}
}
EXPORT_SYMBOL(cfi_resume_chips);

unsigned long cfi_merge_status(const map_info *map, map_word w)
{
	const cfi_private *cfi = cfi_of(map);
	u32 v = cfi_word_value(map, w);
	int lane = map->bankwidth / cfi->interleave;
	unsigned long res = 0;
	// A bit set by any chip survives: lanes 0x00a0 and 0x0080 merge to 0xa0. A clear bit therefore
	// means clear in all of them.
	for (int i = 0; i < cfi->interleave; i++)
		res |= (v >> (8 * lane * i)) & 0xff;
	return res;
}
EXPORT_SYMBOL(cfi_merge_status);

void cfi_shutdown_chips(map_info *map, u32 cmd, const cfi_chip_ops *ops)
{
	cfi_private *cfi = cfi_of(map);
	for (int i = 0; i < cfi->numchips; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		// Zero means the chip was granted; one that cannot be had is skipped without a command.
		if (!ops->get_chip(map, chip, chip->start, CHIP_SHUTDOWN)) {
			map_write(map, cfi_cmd_word(cmd, map, cfi), chip->start);
			chip->state = CHIP_SHUTDOWN;
			ops->put_chip(map, chip, chip->start);
		}
		mutex_unlock(&chip->mutex);
	}
}
EXPORT_SYMBOL(cfi_shutdown_chips);

int cfi_read_chips(map_info *map, u64 from, size_t len, size_t *retlen, u8 *buf, cfi_read_onechip_t read_onechip)
{
	cfi_private *cfi = cfi_of(map);
	int chipnum = int(from >> cfi->chipshift);
	unsigned long ofs = static_cast<unsigned long>(from - (u64(chipnum) << cfi->chipshift));
	while (len && chipnum < cfi->numchips) {
		// Cuts the read at the chip's end. With chipshift 20, 0x200 bytes from 0xfff00 become
		// 0x100 from chip 0 and 0x100 from offset 0 of chip 1. The count is added to *retlen, so
		// the caller sets its starting value.
		size_t thislen = (ofs + len - 1) >> cfi->chipshift ? (1ul << cfi->chipshift) - ofs : len;
		int ret = read_onechip(map, &cfi->chips[chipnum], ofs, thislen, buf);
		if (ret)
			return ret;
		*retlen += thislen;
		len -= thislen;
		buf += thislen;
		ofs = 0;
		chipnum++;
	}
	return 0;
}
EXPORT_SYMBOL(cfi_read_chips);

namespace {

struct fwh_lock_thunk {
	u32 val;
	int state;
	const cfi_chip_ops *ops;
};

int fwh_lock_oneblock(map_info *map, flash_chip *chip, unsigned long adr, int, void *thunk)
{
	const fwh_lock_thunk *t = static_cast<const fwh_lock_thunk *>(thunk);
	/* Its register would lie below the window. */
	if (chip->start < 0x400000)
		return -EIO;
	// One register serves each 64 KiB: for a chip at 0x400000, block address 0x12000 gives
	// 0x10002, and smaller blocks in the same 64 KiB share it.
	adr = chip->start + (adr & ~0xfffful) + 2 - 0x400000;
	mutex_lock(&chip->mutex);
	int ret = t->ops->get_chip(map, chip, adr, CHIP_LOCKING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	int oldstate = chip->state;
	chip->state = t->state;
	map_write(map, cfi_cmd_word(t->val, map, cfi_of(map)), adr);
	// Restored before put_chip, so the lock state does not outlast the single write.
	chip->state = oldstate;
	t->ops->put_chip(map, chip, adr);
	mutex_unlock(&chip->mutex);
	return 0;
}

} // namespace

int cfi_fwh_lock(mtd_info *mtd, u64 ofs, u64 len, bool lock, const cfi_chip_ops *ops)
{
	fwh_lock_thunk t = { lock ? 0x01u : 0x00u, lock ? CHIP_LOCKING : CHIP_UNLOCKING, ops };
	return cfi_varsize_frob(mtd, fwh_lock_oneblock, ofs, size_t(len), &t);
}
EXPORT_SYMBOL(cfi_fwh_lock);

int cfi_build_erase_regions(mtd_info *mtd, const cfi_private *cfi, bool lockmaps, const char *prefix)
{
	const cfi_ident *q = cfi->ident;
	/* No sum of regions matches a size code past 61. */
	u64 devsize = q->dev_size < 62 ? u64(cfi->interleave) << q->dev_size : ~0ull;
	int nregions = q->num_erase_regions;
	mtd->size = u64(devsize) * cfi->numchips;
	mtd->numeraseregions = nregions * cfi->numchips;
	mtd->erase_regions = static_cast<mtd_erase_region *>(
		kmalloc(sizeof(mtd_erase_region) * mtd->numeraseregions, GFP_KERNEL | __GFP_ZERO));
	if (!mtd->erase_regions) {
		printk(KERN_ERR "Failed to allocate memory for MTD erase region info\n");
		return -ENOMEM;
	}
	unsigned long offset = 0;
	for (int i = 0; i < nregions; i++) {
		u32 info = q->erase_region_info[i];
		// The upper half holds the size in 256-byte units, the lower half the count less one:
		// 0x00200007 is 8 blocks of 8 KiB, or 16 KiB with two chips interleaved.
		unsigned long ersize = ((info >> 8) & ~0xfful) * cfi->interleave;
		unsigned long ernum = (info & 0xffff) + 1;
		if (mtd->erasesize < ersize)
			mtd->erasesize = u32(ersize);
		for (int j = 0; j < cfi->numchips; j++) {
			// Ordered by chip, then region, so offsets rise through the array as region_of and
			// cfi_varsize_frob need. With four regions a chip, region 1 of chip 1 is entry 5.
			mtd_erase_region *r = &mtd->erase_regions[j * nregions + i];
			r->offset = u64(j) * devsize + offset;
			r->erasesize = u32(ersize);
			r->numblocks = u32(ernum);
			if (lockmaps)
				r->lockmap = static_cast<unsigned long *>(kmalloc(ernum / 8 + 1, GFP_KERNEL));
		}
		offset += ersize * ernum;
	}
	if (offset != devsize) {
		printk(KERN_WARNING "Sum of regions (%lx) != total size of set of interleaved chips (%llx)\n", offset,
		       (unsigned long long)devsize);
		return -EINVAL;
	}
	for (int i = 0; i < mtd->numeraseregions; i++)
		printk(KERN_DEBUG "%s%d: offset=0x%llx,size=0x%x,blocks=%d\n", prefix, i,
		       (unsigned long long)mtd->erase_regions[i].offset, mtd->erase_regions[i].erasesize,
		       mtd->erase_regions[i].numblocks);
	return 0;
}
EXPORT_SYMBOL(cfi_build_erase_regions);
