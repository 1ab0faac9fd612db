/*
 * The Intel/Sharp command set (0x0001, and its 0x0003 and 0x0200 kin):
 * set-up from the query record and the extended table, the chip
 * arbitration (an erase suspended for a read, hardware partitions sharing
 * one program/erase engine), and the device operations.
 *
 * Every operation holds its chip record's mutex from get_chip to put_chip
 * and drops it only while it waits; the chip_share lock of a split chip is
 * taken after a chip's mutex and held briefly.
 */
#include <qarno/bitops.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/mtd/cfi.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/reboot.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/uio.h>

namespace {

/* Status register bits. */
constexpr u32 SR_READY = 0x80, SR_ERASE_ERR = 0x20, SR_PROG_ERR = 0x10, SR_VPP_LOW = 0x08,
	      SR_LOCKED = 0x02, SR_PART_BUSY = 0x01;

// Bits of feature_bits that change behaviour here: erase suspend lets chip_ready interrupt an
// erase, instant lock shortens the wait in do_xxlock_oneblock and is part of the test in
// locked_at_powerup, and partitions allows cfi_intelext_partition_fixup to split a chip.
constexpr u32 FEATURE_ERASE_SUSPEND = 1u << 1, FEATURE_INSTANT_LOCK = 1u << 5, FEATURE_PARTITIONS = 1u << 9;
constexpr u32 PRI_MAX_SIZE = 4096;

// One per chip record before the split, reached through priv of each of its partitions. Both
// owners null means the engine is idle. Say partition A erases: both owners are A. B then writes:
// get_chip suspends A and sets write_owner to B while erase_owner stays A. put_chip on B sets
// write_owner back to A and resumes the erase; when A finishes, both become null.
struct chip_share {
	::mutex lock;
	flash_chip *write_owner;
	flash_chip *erase_owner;
};

void cfi_intelext_destroy(mtd_info *mtd);

mtd_chip_driver cfi_intelext_chipdrv = { nullptr, cfi_intelext_destroy, nullptr, "cfi_cmdset_0001", {} };

inline cfi_pri_intelext *extp_of(const cfi_private *cfi)
{
	return static_cast<cfi_pri_intelext *>(cfi->cmdset_priv);
}

map_word CMD(const map_info *map, u32 c) { return cfi_cmd_word(c, map, cfi_of(map)); }

bool status_ready(const map_info *map, map_word status)
{
	// Interleaved chips answer side by side in one map word, so ready has to show for every one of
	// them; the error tests use map_word_bits_any instead, because one failing chip spoils the
	// whole word.
	return map_word_bits_all(map, status, CMD(map, SR_READY));
}

void vpp_on(map_info *map)
{
	if (map->set_vpp)
		map->set_vpp(map, 1);
}
void vpp_off(map_info *map)
{
	if (map->set_vpp)
		map->set_vpp(map, 0);
}

void put_chip(map_info *map, flash_chip *chip, unsigned long adr);

// Makes the chip usable for mode, or tells why not: 0 when commands may be sent, -EIO when it is
// shut down or will not suspend, -EAGAIN when the caller has to start over. The chip's mutex is
// held on entry and on return but may be released in between, so a state read before the call can
// be stale after it.
int chip_ready(map_info *map, flash_chip *chip, unsigned long adr, int mode)
{
	cfi_private *cfi = cfi_of(map);
	cfi_pri_intelext *extp = extp_of(cfi);

	if (mode == CHIP_SYNCING && chip->oldstate != CHIP_READY)
		goto sleep;

	switch (chip->state) {
	case CHIP_STATUS: {
		map_word status = map_read(map, adr);
		if (status_ready(map, status))
			return 0;
		/* Another partition of the chip programs; this one may go on. */
		if (chip->priv && map_word_bits_all(map, status, CMD(map, SR_PART_BUSY)))
			return 0;
		mutex_unlock(&chip->mutex);
		cfi_delay_us(1);
		mutex_lock(&chip->mutex);
		return -EAGAIN;
	}
	case CHIP_READY:
	case CHIP_CFI_QUERY:
	case CHIP_ID_QUERY:
		return 0;
	case CHIP_ERASING: {
		// Suspending needs an extended table with the erase-suspend bit. Reads and points may then
		// interrupt an erase, a write only if bit 0 of suspend_bits permits it; another erase, a
		// lock or a sync has to sleep until the erase is over.
		if (!extp || !(extp->feature_bits & FEATURE_ERASE_SUSPEND) ||
		    !(mode == CHIP_READY || mode == CHIP_POINT ||
		      (mode == CHIP_WRITING && (extp->suspend_bits & 1))))
			goto sleep;
		/* A chip that had finished may take the suspend as read array: ask for status again. */
		map_write(map, CMD(map, 0xb0), adr);
		map_write(map, CMD(map, 0x70), adr);
		// oldstate is what put_chip later looks at to resume the erase. The changed state holds up
		// the erasing task in inval_cache_and_wait_for_operation, and erase_suspended tells it
		// afterwards to start its timeout afresh.
		chip->oldstate = CHIP_ERASING;
		chip->state = CHIP_ERASE_SUSPENDING;
		chip->erase_suspended = 1;
		unsigned long timeo = jiffies + HZ;
		for (;;) {
			map_word status = map_read(map, adr);
			if (status_ready(map, status))
				break;
			if (time_after(jiffies, timeo)) {
				put_chip(map, chip, adr);
				printk(KERN_ERR "%s: Chip not ready after erase suspended: status = 0x%lx\n", map->name,
				       (unsigned long)status.x);
				return -EIO;
			}
			// CHIP_ERASE_SUSPENDING has no case of its own in the switch, so a task that calls
			// chip_ready while the mutex is free goes to sleep and leaves the half-suspended chip
			// alone.
			mutex_unlock(&chip->mutex);
			cfi_delay_us(1);
			mutex_lock(&chip->mutex);
		}
		chip->state = CHIP_STATUS;
		return 0;
	}
	case CHIP_SHUTDOWN:
		return -EIO;
	case CHIP_POINT:
		// A pointed chip stays in read array, which suits a reader, but only with nothing
		// suspended: put_chip at the end of that read would see oldstate CHIP_ERASING and resume
		// the erase under whoever holds the pointer.
		if (mode == CHIP_READY && chip->oldstate == CHIP_READY)
			return 0;
		goto sleep;
	default:
		goto sleep;
	}
sleep:
	sleep_on_chip(chip);
	return -EAGAIN;
}

// Call with chip->mutex held; it is held again on return, whatever the result. Only 0 obliges the
// caller to call put_chip; after an error it just unlocks. On a split chip a write, erase or
// shutdown first has to win the engine from its present owner, and when things may have changed
// while a lock was dropped, the loop starts over from the top.
int get_chip(map_info *map, flash_chip *chip, unsigned long adr, int mode)
{
	for (;;) {
		chip_share *shared = static_cast<chip_share *>(chip->priv);
		// Reads, locks and syncs skip the engine and go straight to chip_ready. So does a request
		// for a chip in CHIP_SYNCING, which chip_ready puts to sleep before the engine changes
		// hands.
		if (shared && (mode == CHIP_WRITING || mode == CHIP_ERASING || mode == CHIP_SHUTDOWN) &&
		    chip->state != CHIP_SYNCING) {
			mutex_lock(&shared->lock);
			flash_chip *contender = shared->write_owner;
			if (contender && contender != chip) {
				/* Only ever tried while holding the share lock, so two partitions cannot block each other. */
				int got = mutex_trylock(&contender->mutex);
				mutex_unlock(&shared->lock);
				if (!got)
					continue;
				mutex_unlock(&chip->mutex);
				int ret = chip_ready(map, contender, contender->start, mode);
				mutex_lock(&chip->mutex);
				if (ret == -EAGAIN) {
					mutex_unlock(&contender->mutex);
					continue;
				}
				if (ret) {
					mutex_unlock(&contender->mutex);
					return -EIO;
				}
				mutex_lock(&shared->lock);
				// While the chip's own mutex was released for the wait on the contender, a sync
				// may have claimed this chip. The engine is then not taken: the contender goes
				// back through put_chip, which resumes an erase that was suspended for this
				// request.
				if (chip->state == CHIP_SYNCING) {
					mutex_unlock(&shared->lock);
					put_chip(map, contender, contender->start);
					mutex_unlock(&contender->mutex);
					continue;
				}
				mutex_unlock(&contender->mutex);
			}
			if (mode == CHIP_ERASING && shared->erase_owner &&
			    shared->erase_owner->oldstate == CHIP_ERASING) {
				/* An erase of this chip is already suspended: wait for it. */
				mutex_unlock(&shared->lock);
				sleep_on_chip(chip);
				continue;
			}
			shared->write_owner = chip;
			if (mode == CHIP_ERASING)
				shared->erase_owner = chip;
			mutex_unlock(&shared->lock);
		}
		int ret = chip_ready(map, chip, adr, mode);
		if (ret != -EAGAIN)
			return ret;
	}
}

// Ends what get_chip began and wakes the sleepers on every path so that they can try again. The
// action depends on oldstate: CHIP_ERASING means an erase was suspended for this operation and is
// to be resumed, CHIP_READY means there is nothing to restore. chip->mutex is held on entry and on
// return, but released during a hand-over to another partition.
void put_chip(map_info *map, flash_chip *chip, unsigned long adr)
{
	chip_share *shared = static_cast<chip_share *>(chip->priv);
	if (shared) {
		mutex_lock(&shared->lock);
		if (shared->write_owner == chip && chip->oldstate == CHIP_READY) {
			shared->write_owner = shared->erase_owner;
			flash_chip *loaner = shared->write_owner;
			if (loaner && loaner != chip) {
				/* Hand the engine back to the erase this write interrupted. The loaner's mutex is
				 * only tried under the share lock, as get_chip does with a contender. */
				while (!mutex_trylock(&loaner->mutex)) {
					mutex_unlock(&shared->lock);
					cfi_delay_us(1);
					mutex_lock(&shared->lock);
				}
				mutex_unlock(&shared->lock);
				mutex_unlock(&chip->mutex);
				// The nested call resumes the erase: write_owner now equals the loaner and the
				// loaner's oldstate is CHIP_ERASING, so neither share branch applies to it and the
				// switch sends the resume command.
				put_chip(map, loaner, loaner->start);
				mutex_lock(&chip->mutex);
				mutex_unlock(&loaner->mutex);
				wake_up_all(&chip->wq);
				return;
			}
			shared->erase_owner = nullptr;
			shared->write_owner = nullptr;
		} else if (shared->erase_owner == chip && shared->write_owner != chip) {
			/* This erase stays suspended: the writing partition resumes it. */
			mutex_unlock(&shared->lock);
			wake_up_all(&chip->wq);
			return;
		}
		mutex_unlock(&shared->lock);
	}

	switch (chip->oldstate) {
	case CHIP_ERASING:
		/* A chip still erasing ignores the read-status command; a finished one stays in status mode. */
		map_write(map, CMD(map, 0xd0), adr);
		map_write(map, CMD(map, 0x70), adr);
		// Both fields go back to what the erasing task expects: with state CHIP_ERASING again its
		// wait loop carries on, and oldstate CHIP_READY marks that nothing is suspended any more.
		chip->oldstate = CHIP_READY;
		chip->state = CHIP_ERASING;
		break;
	case CHIP_READY:
	case CHIP_STATUS:
	case CHIP_ID_QUERY:
		break;
	default:
		printk(KERN_ERR "%s: put_chip() called with oldstate %d!!\n", map->name, chip->oldstate);
	}
	wake_up_all(&chip->wq);
}

constinit const cfi_chip_ops chip_ops = { .get_chip = get_chip, .put_chip = put_chip };

// Waits for an operation already started, polling the status at cmd_adr, and returns 0 or -ETIME
// with state set to CHIP_STATUS. Times are in microseconds. The mutex is held on entry and exit
// but released between polls, which is what lets a reader suspend a running erase.
int inval_cache_and_wait_for_operation(map_info *map, flash_chip *chip, unsigned long cmd_adr,
				       unsigned long inval_adr, int inval_len, unsigned chip_op_time,
				       unsigned chip_op_time_max)
{
	int chip_state = chip->state;
	mutex_unlock(&chip->mutex);
	if (inval_len && map->inval_cache)
		map->inval_cache(map, inval_adr, inval_len);
	mutex_lock(&chip->mutex);

	// A caller that passes 0 as the maximum gets half a second, as the buffer-load and
	// instant-lock waits do.
	unsigned reset_timeo = chip_op_time_max ? chip_op_time_max : 500000;
	unsigned timeo = reset_timeo;
	unsigned sleep_time = chip_op_time / 2;
	for (;;) {
		if (chip->state != chip_state) {
			/* Suspended meanwhile: the time until it is resumed does not count. */
			sleep_on_chip(chip);
			continue;
		}
		map_word status = map_read(map, cmd_adr);
		if (status_ready(map, status))
			break;
		// The wait before the suspend is forgiven: an erase interrupted again and again gets the
		// full maximum from its last resume on, not from its start.
		if (chip->erase_suspended && chip_state == CHIP_ERASING) {
			timeo = reset_timeo;
			chip->erase_suspended = 0;
		}
		if (!timeo) {
			map_write(map, CMD(map, 0x70), cmd_adr);
			chip->state = CHIP_STATUS;
			return -ETIME;
		}
		mutex_unlock(&chip->mutex);
		// The first sleep is half the typical time, later ones one tick each, and short operations
		// spin in 1 us steps. With the default erase times, 2000000 typical and 16000000 maximum,
		// the first msleep is 1000 ms, 15000000 us remain, and polling goes on once per tick.
		if (sleep_time >= 1000000 / HZ) {
			msleep(sleep_time / 1000);
			timeo = timeo > sleep_time ? timeo - sleep_time : 0;
			sleep_time = 1000000 / HZ;
		} else {
			udelay(1);
			_cond_resched();
			timeo--;
		}
		mutex_lock(&chip->mutex);
	}
	chip->state = CHIP_STATUS;
	return 0;
}

int wait_for_operation(map_info *map, flash_chip *chip, unsigned long adr, unsigned typ, unsigned max)
{
	return inval_cache_and_wait_for_operation(map, chip, adr, 0, 0, typ, max);
}

/* The chip record and offset within it of a device offset. */
struct chip_pos {
	int chipnum;
	unsigned long ofs;
};
// Splits a device offset by the chip size: with chipshift 23, offset 0x900010 is chip 1, ofs
// 0x100010. The shift back is done in 64 bits so that the start of a high chip does not overflow.
chip_pos pos_of(const cfi_private *cfi, u64 from)
{
	int chipnum = int(from >> cfi->chipshift);
	return { chipnum, static_cast<unsigned long>(from - (u64(chipnum) << cfi->chipshift)) };
}

/* The status error bits of a program, decoded; the register cleared. */
int program_status_error(map_info *map, unsigned long adr, map_word status, const char *what)
{
	// Works on the status the caller has already read, as the next command wipes the register;
	// bits left set would make the check of a later operation fail for an error that is not its
	// own. The most specific cause is tested first: 0x12, locked and program error together, gives
	// -EROFS, while 0x10 alone gives -EINVAL.
	unsigned long chipstatus = cfi_merge_status(map, status);
	map_write(map, CMD(map, 0x50), adr);
	map_write(map, CMD(map, 0x70), adr);
	if (chipstatus & SR_LOCKED)
		return -EROFS;
	if (chipstatus & SR_VPP_LOW) {
		printk(KERN_ERR "%s: %s error (bad VPP)\n", map->name, what);
		return -EIO;
	}
	printk(KERN_ERR "%s: %s error (status 0x%lx)\n", map->name, what, chipstatus);
	return -EINVAL;
}

/* ---- read, point ---- */

int do_read_onechip(map_info *map, flash_chip *chip, unsigned long adr, size_t len, u8 *buf)
{
	// Commands go to a bus-word boundary while the copy uses the exact address: with a bankwidth
	// of 4, reading from 0x1003 sends the commands to 0x1000.
	unsigned long cmd_addr = (chip->start + adr) & ~static_cast<unsigned long>(map->bankwidth - 1);
	adr += chip->start;
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, cmd_addr, CHIP_READY);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	// After an erase was suspended, or after a status or ID read, the chip is not showing its
	// array; without 0xff the copy would return status or ID bytes as data. A pointed chip already
	// shows the array and must keep its state.
	if (chip->state != CHIP_POINT && chip->state != CHIP_READY) {
		map_write(map, CMD(map, 0xff), cmd_addr);
		chip->state = CHIP_READY;
	}
	map_copy_from(map, buf, adr, len);
	put_chip(map, chip, cmd_addr);
	mutex_unlock(&chip->mutex);
	return 0;
}

int cfi_intelext_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	return cfi_read_chips(static_cast<map_info *>(mtd->priv), from, len, retlen, buf, do_read_onechip);
}

// There is no put_chip on success: the chip stays in CHIP_POINT after the call, so writes and
// erases sleep in chip_ready until cfi_intelext_unpoint lets it go.
int do_point_onechip(map_info *map, flash_chip *chip, unsigned long adr, size_t)
{
	unsigned long cmd_addr = (chip->start + adr) & ~static_cast<unsigned long>(map->bankwidth - 1);
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, cmd_addr, CHIP_POINT);
	if (!ret) {
		if (chip->state != CHIP_POINT && chip->state != CHIP_READY)
			map_write(map, CMD(map, 0xff), cmd_addr);
		chip->state = CHIP_POINT;
		chip->point_count++;
	}
	mutex_unlock(&chip->mutex);
	return ret;
}

int cfi_intelext_point(mtd_info *mtd, u64 from, size_t len, size_t *retlen, void **virt, u64 *phys)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = cfi_of(map);
	if (!map->virt)
		return -EINVAL;
	chip_pos p = pos_of(cfi, from);
	*virt = static_cast<u8 *>(map->virt) + cfi->chips[p.chipnum].start + p.ofs;
	if (phys)
		*phys = map->phys + cfi->chips[p.chipnum].start + p.ofs;
	// The caller gets one pointer for the whole range, so the loop stops at the first chip that
	// does not start where the last one ended. *retlen tells how much is covered; the result is 0
	// even then.
	unsigned long last_end = cfi->chips[p.chipnum].start;
	while (len && p.chipnum < cfi->numchips) {
		flash_chip *chip = &cfi->chips[p.chipnum];
		if (chip->start != last_end)
			break;
		// thislen stops at the chip's end: with chipshift 23, ofs 0x7ffff0 and len 0x20, the last
		// byte lies at 0x80000f, past the chip, so 0x10 bytes are taken here and 0x10 from the
		// next chip.
		size_t thislen = (p.ofs + len - 1) >> cfi->chipshift ? (1ul << cfi->chipshift) - p.ofs : len;
		if (do_point_onechip(map, chip, p.ofs, thislen))
			break;
		*retlen += thislen;
		len -= thislen;
		p.ofs = 0;
		last_end += 1ul << cfi->chipshift;
		p.chipnum++;
	}
	return 0;
}

int cfi_intelext_unpoint(mtd_info *mtd, u64 from, size_t len)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = cfi_of(map);
	chip_pos p = pos_of(cfi, from);
	int err = 0;
	while (len && !err && p.chipnum < cfi->numchips) {
		flash_chip *chip = &cfi->chips[p.chipnum];
		size_t thislen = (p.ofs + len - 1) >> cfi->chipshift ? (1ul << cfi->chipshift) - p.ofs : len;
		mutex_lock(&chip->mutex);
		if (chip->state == CHIP_POINT) {
			if (!--chip->point_count)
				chip->state = CHIP_READY;
		} else {
			printk(KERN_ERR "%s: Error: unpoint called on non pointed region\n", map->name);
			err = -EINVAL;
		}
		put_chip(map, chip, chip->start);
		mutex_unlock(&chip->mutex);
		len -= thislen;
		p.ofs = 0;
		p.chipnum++;
	}
	return err;
}

/* ---- word and buffer programs ---- */

int do_write_oneword(map_info *map, flash_chip *chip, unsigned long adr, map_word datum)
{
	cfi_private *cfi = cfi_of(map);
	u32 write_cmd = cfi->ident->primary_id == 0x0200 ? 0x41 : 0x40;
	adr += chip->start;
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, adr, CHIP_WRITING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	vpp_on(map);
	map_write(map, CMD(map, write_cmd), adr);
	map_write(map, datum, adr);
	chip->state = CHIP_WRITING;
	ret = inval_cache_and_wait_for_operation(map, chip, adr, adr, map->bankwidth, chip->word_write_time,
						 chip->word_write_time_max);
	if (ret) {
		printk(KERN_ERR "%s: word write error (status timeout)\n", map->name);
	} else {
		map_word status = map_read(map, adr);
		// 0x1a is SR_PROG_ERR, SR_VPP_LOW and SR_LOCKED together; ready alone does not mean that
		// the program succeeded.
		if (map_word_bits_any(map, status, CMD(map, 0x1a)))
			ret = program_status_error(map, adr, status, "word write");
	}
	vpp_off(map);
	put_chip(map, chip, adr);
	mutex_unlock(&chip->mutex);
	return ret;
}

int cfi_intelext_write_words(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = cfi_of(map);
	chip_pos p = pos_of(cfi, to);
	int bw = map->bankwidth;
	// Steps on by n bytes, and to the next chip at a chip's end, where ofs lands exactly on the
	// chip size because no word crosses it. False means the chips have run out; the caller then
	// returns 0, and *retlen shows how far the write came.
	auto advance = [&](size_t n) {
		*retlen += n;
		len -= n;
		buf += n;
		p.ofs += n;
		if (p.ofs >> cfi->chipshift) {
			p.chipnum++;
			p.ofs = 0;
		}
		return p.chipnum < cfi->numchips;
	};
	// An unaligned start is rounded down to a whole word with 0xff in the bytes not asked for;
	// programming only clears bits, so those bytes keep their contents. With bw 4, ofs 0x1002 and
	// len 7: gap 2, n 2, a word at 0x1000, then a full word at 0x1004 and the last byte at 0x1008.
	if (p.ofs & (bw - 1)) {
		int gap = int(p.ofs & (bw - 1));
		size_t n = min(len, size_t(bw - gap));
		map_word datum = map_word_load_partial(map, map_word_ff(map), buf, gap, int(n));
		int ret = do_write_oneword(map, &cfi->chips[p.chipnum], p.ofs - gap, datum);
		if (ret)
			return ret;
		if (!advance(n))
			return 0;
	}
	while (len >= size_t(bw)) {
		int ret = do_write_oneword(map, &cfi->chips[p.chipnum], p.ofs, map_word_load(map, buf));
		if (ret)
			return ret;
		if (!advance(bw))
			return 0;
	}
	if (len) {
		map_word datum = map_word_load_partial(map, map_word_ff(map), buf, 0, int(len));
		int ret = do_write_oneword(map, &cfi->chips[p.chipnum], p.ofs, datum);
		if (ret)
			return ret;
		*retlen += len;
	}
	return 0;
}

/* Where a vector write has got to. */
struct vec_pos {
	const kvec *vec;
	unsigned long off;
};

// Programs at most one write buffer: len must not carry the range past a wbufsize boundary, which
// cfi_intelext_writev sees to. pos advances only once the data has been loaded, and lets the next
// call go on in the middle of a vector entry.
int do_write_buffer(map_info *map, flash_chip *chip, unsigned long adr, vec_pos *pos, int len)
{
	cfi_private *cfi = cfi_of(map);
	int bw = map->bankwidth;
	unsigned long wbufsize = cfi->interleave << cfi->ident->max_buf_write_size;
	u32 write_cmd = cfi->ident->primary_id == 0x0200 ? 0xe9 : 0xe8;
	adr += chip->start;
	unsigned long initial_adr = adr;
	int initial_len = len;
	// Every command and status read of the sequence uses the start of the write-buffer block,
	// while the data words go to their own addresses: with wbufsize 32 and adr 0x1014, cmd_adr is
	// 0x1000.
	unsigned long cmd_adr = adr & ~(wbufsize - 1);

	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, cmd_adr, CHIP_WRITING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	vpp_on(map);

	/* A set SR.4 or SR.5 makes the chip refuse buffer programs. */
	if (chip->state != CHIP_STATUS) {
		map_write(map, CMD(map, 0x70), cmd_adr);
		chip->state = CHIP_STATUS;
	}
	map_word status = map_read(map, cmd_adr);
	if (map_word_bits_any(map, status, CMD(map, 0x30))) {
		printk(KERN_WARNING "SR.4 or SR.5 bits set in buffer write (status %lx). Clearing.\n",
		       (unsigned long)status.x);
		map_write(map, CMD(map, 0x50), cmd_adr);
		map_write(map, CMD(map, 0x70), cmd_adr);
	}

	chip->state = CHIP_WRITING_TO_BUFFER;
	map_write(map, CMD(map, write_cmd), cmd_adr);
	ret = wait_for_operation(map, chip, cmd_adr, 0, 0);
	if (ret) {
		map_word xstatus = map_read(map, cmd_adr);
		map_write(map, CMD(map, 0x70), cmd_adr);
		chip->state = CHIP_STATUS;
		status = map_read(map, cmd_adr);
		map_write(map, CMD(map, 0x50), cmd_adr);
		map_write(map, CMD(map, 0x70), cmd_adr);
		printk(KERN_ERR "%s: Chip not ready for buffer write. Xstatus = %lx, status = %lx\n", map->name,
		       (unsigned long)xstatus.x, (unsigned long)status.x);
		goto out;
	}

	{
		// The chip is told the number of words less one. Aligned, bw 2, len 6: three words,
		// decremented to 2. Unaligned, adr 0x101, len 5: word_gap is 1 and words is (5 - 1 + 1) /
		// 2 = 2; the leading partial word makes three, so nothing is taken off. word_gap then
		// becomes the offset of the first byte within its word, 1, and adr becomes 0x100.
		int word_gap = int((-adr) & (bw - 1));
		int words = len > word_gap ? int((len - word_gap + bw - 1) / bw) : 0;
		if (!word_gap) {
			words--;
		} else {
			word_gap = bw - word_gap;
			adr -= word_gap;
		}
		map_write(map, CMD(map, words), cmd_adr);

		map_word datum = map_word_ff(map);
		const kvec *vec = pos->vec;
		unsigned long vec_seek = pos->off;
		int n = 0;
		while (len) {
			// One word can be put together from several vector entries: datum is kept until it is
			// full or the data ends, and its untouched bytes stay 0xff. An entry of length 0 gives
			// 0 bytes and is stepped over.
			int avail = int(vec->iov_len - vec_seek);
			int bytes = min(bw - word_gap, len);
			bytes = min(bytes, avail);
			datum = map_word_load_partial(map, datum, static_cast<const u8 *>(vec->iov_base) + vec_seek,
						      word_gap, bytes);
			len -= bytes;
			word_gap += bytes;
			if (!len || word_gap == bw) {
				map_write(map, datum, adr);
				adr += bw;
				word_gap = 0;
				datum = map_word_ff(map);
			}
			n += bytes;
			vec_seek += bytes;
			if (vec_seek == vec->iov_len) {
				vec++;
				vec_seek = 0;
			}
		}
		pos->vec = vec;
		pos->off = vec_seek;
	}

	map_write(map, CMD(map, 0xd0), cmd_adr);
	chip->state = CHIP_WRITING;
	ret = inval_cache_and_wait_for_operation(map, chip, cmd_adr, initial_adr, initial_len,
						 chip->buffer_write_time, chip->buffer_write_time_max);
	if (ret) {
		map_write(map, CMD(map, 0x70), cmd_adr);
		chip->state = CHIP_STATUS;
		printk(KERN_ERR "%s: buffer write error (status timeout)\n", map->name);
		goto out;
	}
	status = map_read(map, cmd_adr);
	if (map_word_bits_any(map, status, CMD(map, 0x1a)))
		ret = program_status_error(map, cmd_adr, status, "buffer write");
out:
	vpp_off(map);
	put_chip(map, chip, cmd_adr);
	mutex_unlock(&chip->mutex);
	return ret;
}

int cfi_intelext_writev(mtd_info *mtd, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = cfi_of(map);
	unsigned long wbufsize = cfi->interleave << cfi->ident->max_buf_write_size;
	size_t len = 0;
	for (unsigned long i = 0; i < count; i++)
		len += vecs[i].iov_len;
	if (!len)
		return 0;
	chip_pos p = pos_of(cfi, to);
	vec_pos pos = { vecs, 0 };
	do {
		// Cuts the data at write-buffer boundaries: with wbufsize 32, ofs 20 and 50 bytes in all,
		// the pieces are 12, 32 and 6.
		int size = int(wbufsize - (p.ofs & (wbufsize - 1)));
		if (size_t(size) > len)
			size = int(len);
		int ret = do_write_buffer(map, &cfi->chips[p.chipnum], p.ofs, &pos, size);
		if (ret)
			return ret;
		p.ofs += size;
		*retlen += size;
		len -= size;
		if (p.ofs >> cfi->chipshift) {
			p.chipnum++;
			p.ofs = 0;
			if (p.chipnum == cfi->numchips)
				return 0;
		}
		_cond_resched();
	} while (len);
	return 0;
}

int cfi_intelext_write_buffers(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	kvec vec = { const_cast<u8 *>(buf), len };
	return cfi_intelext_writev(mtd, &vec, 1, to, retlen);
}

/* ---- erase ---- */

int do_erase_oneblock(map_info *map, flash_chip *chip, unsigned long adr, int len, void *)
{
	int retries = 3;
	// Added once, before the label: a retry must not add chip->start again.
	adr += chip->start;
retry:
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, adr, CHIP_ERASING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	vpp_on(map);
	map_write(map, CMD(map, 0x50), adr);
	map_write(map, CMD(map, 0x20), adr);
	map_write(map, CMD(map, 0xd0), adr);
	chip->state = CHIP_ERASING;
	chip->erase_suspended = 0;
	ret = inval_cache_and_wait_for_operation(map, chip, adr, adr, len, chip->erase_time, chip->erase_time_max);
	if (ret) {
		map_write(map, CMD(map, 0x70), adr);
		chip->state = CHIP_STATUS;
		printk(KERN_ERR "%s: block erase error: (status timeout)\n", map->name);
		goto out;
	}
	map_write(map, CMD(map, 0x70), adr);
	chip->state = CHIP_STATUS;
	{
		map_word status = map_read(map, adr);
		if (map_word_bits_any(map, status, CMD(map, 0x3a))) {
			unsigned long chipstatus = cfi_merge_status(map, status);
			map_write(map, CMD(map, 0x50), adr);
			map_write(map, CMD(map, 0x70), adr);
			// Both error bits at once mean that the chip rejected the command sequence, so this
			// test comes before those of the single bits: 0x30 would otherwise pass for an erase
			// failure and be retried.
			if ((chipstatus & 0x30) == 0x30) {
				printk(KERN_ERR "%s: block erase error: (bad command sequence, status 0x%lx)\n", map->name,
				       chipstatus);
				ret = -EINVAL;
			} else if (chipstatus & SR_LOCKED) {
				ret = -EROFS;
			} else if (chipstatus & SR_VPP_LOW) {
				printk(KERN_ERR "%s: block erase error: (bad VPP)\n", map->name);
				ret = -EIO;
			} else if ((chipstatus & SR_ERASE_ERR) && retries--) {
				printk(KERN_DEBUG "block erase failed at 0x%08lx: status 0x%lx. Retrying...\n", adr,
				       chipstatus);
				// Everything is released before another try, so waiting tasks can get their turn.
				// With retries starting at 3, a block is tried at most four times before -EIO.
				vpp_off(map);
				put_chip(map, chip, adr);
				mutex_unlock(&chip->mutex);
				goto retry;
			} else {
				printk(KERN_ERR "%s: block erase failed at 0x%08lx (status 0x%lx)\n", map->name, adr,
				       chipstatus);
				ret = -EIO;
			}
		}
	}
out:
	vpp_off(map);
	put_chip(map, chip, adr);
	mutex_unlock(&chip->mutex);
	return ret;
}

int cfi_intelext_erase_varsize(mtd_info *mtd, erase_info *instr)
{
	return cfi_erase_varsize_blocks(mtd, instr, do_erase_oneblock);
}

/* ---- locks ---- */

constexpr uintptr_t DO_XXLOCK_LOCK = 1, DO_XXLOCK_UNLOCK = 2;

int do_xxlock_oneblock(map_info *map, flash_chip *chip, unsigned long adr, int, void *thunk)
{
	cfi_pri_intelext *extp = extp_of(cfi_of(map));
	adr += chip->start;
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, adr, CHIP_LOCKING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	vpp_on(map);
	map_write(map, CMD(map, 0x60), adr);
	if (reinterpret_cast<uintptr_t>(thunk) == DO_XXLOCK_LOCK) {
		map_write(map, CMD(map, 0x01), adr);
		chip->state = CHIP_LOCKING;
	} else {
		map_write(map, CMD(map, 0xd0), adr);
		chip->state = CHIP_UNLOCKING;
	}
	/* Instant individual block locking takes effect at once. */
	bool instant = extp && (extp->feature_bits & FEATURE_INSTANT_LOCK);
	ret = wait_for_operation(map, chip, adr, instant ? 0 : 1500, instant ? 0 : 1500000);
	if (ret) {
		map_write(map, CMD(map, 0x70), adr);
		chip->state = CHIP_STATUS;
		printk(KERN_ERR "%s: block unlock error: (status timeout)\n", map->name);
	} else {
		/* A lock that failed (low voltage, a bad sequence) must not pass for done. */
		map_word status = map_read(map, adr);
		if (map_word_bits_any(map, status, CMD(map, 0x3a)))
			ret = program_status_error(map, adr, status, "block lock");
	}
	vpp_off(map);
	put_chip(map, chip, adr);
	mutex_unlock(&chip->mutex);
	return ret;
}

int cfi_intelext_lock(mtd_info *mtd, u64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_xxlock_oneblock, ofs, size_t(len), reinterpret_cast<void *>(DO_XXLOCK_LOCK));
}

int cfi_intelext_unlock(mtd_info *mtd, u64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_xxlock_oneblock, ofs, size_t(len),
				reinterpret_cast<void *>(DO_XXLOCK_UNLOCK));
}

int do_getlockstatus_oneblock(map_info *map, flash_chip *chip, unsigned long adr, int, void *)
{
	cfi_private *cfi = cfi_of(map);
	adr += chip->start + cfi_cmd_offset(2, map, cfi);
	/* Under the chip's protocol, so that an operation in progress is not disturbed. */
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, adr, CHIP_LOCKING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	map_write(map, CMD(map, 0x90), adr);
	chip->state = CHIP_ID_QUERY;
	ret = cfi_query_byte(map, adr);
	put_chip(map, chip, adr);
	mutex_unlock(&chip->mutex);
	return ret;
}

int cfi_intelext_is_locked(mtd_info *mtd, u64 ofs, u64 len)
{
	// Any nonzero result counts as locked, so an error coming back from the walk reads as locked
	// too.
	return cfi_varsize_frob(mtd, do_getlockstatus_oneblock, ofs, size_t(len), nullptr) ? 1 : 0;
}

int fwh_lock_varsize(mtd_info *mtd, u64 ofs, u64 len) { return cfi_fwh_lock(mtd, ofs, len, true, &chip_ops); }
int fwh_unlock_varsize(mtd_info *mtd, u64 ofs, u64 len) { return cfi_fwh_lock(mtd, ofs, len, false, &chip_ops); }

/* ---- power management, sync, reset ---- */

bool locked_at_powerup(const mtd_info *mtd, const cfi_pri_intelext *extp)
{
	return (mtd->flags & MTD_FLAG_LOCKED_AT_POWERUP) && extp && (extp->feature_bits & FEATURE_INSTANT_LOCK);
}

void save_locks(mtd_info *mtd)
{
	for (int i = 0; i < mtd->numeraseregions; i++) {
		mtd_erase_region *r = &mtd->erase_regions[i];
		if (!r->lockmap)
			continue;
		for (u32 block = 0; block < r->numblocks; block++) {
			u64 adr = r->offset + u64(block) * r->erasesize;
			// A set bit stands for locked. A nonzero answer sets it whether it is a lock or an
			// error, and restore_locks then leaves the block alone after a resume.
			if (cfi_varsize_frob(mtd, do_getlockstatus_oneblock, adr, r->erasesize, nullptr))
				__set_bit(block, r->lockmap);
			else
				__clear_bit(block, r->lockmap);
		}
	}
}

void restore_locks(mtd_info *mtd)
{
	for (int i = 0; i < mtd->numeraseregions; i++) {
		mtd_erase_region *r = &mtd->erase_regions[i];
		if (!r->lockmap)
			continue;
		for (u32 block = 0; block < r->numblocks; block++)
			if (!test_bit(block, r->lockmap))
				cfi_intelext_unlock(mtd, r->offset + u64(block) * r->erasesize, r->erasesize);
	}
}

int cfi_intelext_suspend(mtd_info *mtd)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = cfi_of(map);
	// Done before any chip is suspended: reading the lock state goes through get_chip, which would
	// sleep on a chip in CHIP_PM_SUSPENDED.
	if (locked_at_powerup(mtd, extp_of(cfi)))
		save_locks(mtd);
	int ret = 0, i;
	for (i = 0; !ret && i < cfi->numchips; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		switch (chip->state) {
		case CHIP_READY:
		case CHIP_STATUS:
		case CHIP_CFI_QUERY:
		case CHIP_ID_QUERY:
			if (chip->oldstate == CHIP_READY) {
				map_write(map, CMD(map, 0xff), chip->start);
				chip->oldstate = chip->state;
				chip->state = CHIP_PM_SUSPENDED;
			} else {
				printk(KERN_NOTICE "Flash device refused suspend due to pending operation (oldstate %d)\n",
				       chip->oldstate);
				ret = -EAGAIN;
			}
			break;
		case CHIP_PM_SUSPENDED:
			break;
		default:
			printk(KERN_NOTICE "Flash device refused suspend due to active operation (state %d)\n",
			       chip->state);
			ret = -EAGAIN;
		}
		mutex_unlock(&chip->mutex);
	}
	if (ret) {
		// i is one past the chip that refused, so the walk back starts at that chip; the state
		// test skips it, as it was not suspended.
		for (i--; i >= 0; i--) {
			flash_chip *chip = &cfi->chips[i];
			mutex_lock(&chip->mutex);
			if (chip->state == CHIP_PM_SUSPENDED) {
				chip->state = chip->oldstate;
				chip->oldstate = CHIP_READY;
				wake_up_all(&chip->wq);
			}
			mutex_unlock(&chip->mutex);
		}
	}
	return ret;
}

void cfi_intelext_resume(mtd_info *mtd)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = cfi_of(map);
	for (int i = 0; i < cfi->numchips; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		if (chip->state == CHIP_PM_SUSPENDED) {
			/* The chip may have lost power. */
			map_write(map, CMD(map, 0xff), cfi->chips[i].start);
			chip->oldstate = chip->state = CHIP_READY;
			wake_up_all(&chip->wq);
		}
		mutex_unlock(&chip->mutex);
	}
	// Comes last, since the unlocks go through get_chip and would sleep on a chip still in
	// CHIP_PM_SUSPENDED.
	if (locked_at_powerup(mtd, extp_of(cfi)))
		restore_locks(mtd);
}

void cfi_intelext_sync(mtd_info *mtd)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = cfi_of(map);
	int i;
	for (i = 0; i < cfi->numchips; i++) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		// In this mode get_chip succeeds only with no operation running or suspended, so claiming
		// the chips one by one waits for pending work. They stay claimed until the second loop
		// lets them go.
		int ret = get_chip(map, chip, chip->start, CHIP_SYNCING);
		if (!ret) {
			chip->oldstate = chip->state;
			chip->state = CHIP_SYNCING;
		}
		mutex_unlock(&chip->mutex);
		if (ret)
			break;
	}
	for (i--; i >= 0; i--) {
		flash_chip *chip = &cfi->chips[i];
		mutex_lock(&chip->mutex);
		if (chip->state == CHIP_SYNCING) {
			chip->state = chip->oldstate;
			chip->oldstate = CHIP_READY;
			wake_up_all(&chip->wq);
		}
		mutex_unlock(&chip->mutex);
	}
}

/* Every chip to read array and shut down: a boot loader in flash can run on a soft reboot. */
void cfi_intelext_reset(mtd_info *mtd) { cfi_shutdown_chips(static_cast<map_info *>(mtd->priv), 0xff, &chip_ops); }

int cfi_intelext_reboot(notifier_block *nb, unsigned long, void *)
{
	mtd_info *mtd = container_of(nb, mtd_info, reboot_notifier);
	cfi_intelext_reset(mtd);
	return NOTIFY_DONE;
}

void cfi_intelext_destroy(mtd_info *mtd)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = cfi_of(map);
	cfi_intelext_reset(mtd);
	unregister_reboot_notifier(&mtd->reboot_notifier);
	kfree(cfi->cmdset_priv);
	kfree(cfi->ident);
	// The share records of a split device are one allocation and chip 0 points at its start, so
	// this frees them all.
	kfree(cfi->chips[0].priv);
	kfree(cfi);
	map->chip_priv = nullptr;
	for (int i = 0; i < mtd->numeraseregions; i++)
		kfree(mtd->erase_regions[i].lockmap);
	kfree(mtd->erase_regions);
}

/* ---- set-up ---- */

void fixup_convert_atmel_pri(mtd_info *mtd)
{
	/* Atmel's own 9-byte table has a feature byte at 5: turn it into the Intel/Sharp bits. */
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = cfi_of(map);
	cfi_pri_intelext *extp = extp_of(cfi);
	u8 *raw = reinterpret_cast<u8 *>(extp);
	// Taken out before the memset wipes it. For example 0x0a has bits 1 and 3 set, which to_bit
	// maps to 1 and 9, so feature_bits becomes 0x202, erase suspend and partitions; bit 4 has no
	// counterpart (0xff) and is dropped.
	u8 features = raw[5];
	memset(raw + 5, 0, sizeof(cfi_pri_intelext) - 5);
	printk(KERN_ERR "atmel Features: %02x\n", features);
	static const u8 to_bit[8] = { 0, 1, 2, 9, 0xff, 7, 4, 6 };
	u32 bits = 0;
	for (int i = 0; i < 8; i++)
		if ((features & (1u << i)) && to_bit[i] != 0xff)
			bits |= 1u << to_bit[i];
	extp->feature_bits = bits;
	/* No buffer writes on these chips: the buffer fixup comes later in the table. */
	cfi->ident->buf_write_timeout_typ = 0;
	cfi->ident->buf_write_timeout_max = 0;
}

void fixup_at49bv640dx_lock(mtd_info *mtd)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	// Has to follow fixup_convert_atmel_pri, which assigns feature_bits afresh and would wipe this
	// bit.
	extp_of(cfi_of(map))->feature_bits |= FEATURE_INSTANT_LOCK;
	mtd->flags |= MTD_FLAG_LOCKED_AT_POWERUP;
}

void fixup_use_write_buffers(mtd_info *mtd)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	// A typical buffer time of 0 means that buffer writes are not to be used; the word-by-word
	// cfi_intelext_write_words then stays in place.
	if (cfi_of(map)->ident->buf_write_timeout_typ) {
		printk(KERN_INFO "Using buffer write method\n");
		mtd->write = cfi_intelext_write_buffers;
		mtd->writev = cfi_intelext_writev;
	}
}

void fixup_st_m28w320ct(mtd_info *mtd)
{
	cfi_private *cfi = cfi_of(static_cast<map_info *>(mtd->priv));
	cfi->ident->buf_write_timeout_typ = 0;
	cfi->ident->buf_write_timeout_max = 0;
}

void fixup_st_m28w320cb(mtd_info *mtd)
{
	/* Its second region has 63 blocks, whatever the table says. */
	cfi_private *cfi = cfi_of(static_cast<map_info *>(mtd->priv));
	// The low half holds the number of blocks less one, so 0x3e, 62, gives 63; the upper half,
	// which describes the block size, is kept. The change takes effect because the regions are
	// built after the fixups.
	cfi->ident->erase_region_info[1] = (cfi->ident->erase_region_info[1] & 0xffff0000) | 0x3e;
}

void fixup_unlock_powerup_lock(mtd_info *mtd)
{
	cfi_pri_intelext *extp = extp_of(cfi_of(static_cast<map_info *>(mtd->priv)));
	if (extp->feature_bits & FEATURE_INSTANT_LOCK) {
		printk(KERN_INFO "Using auto-unlock on power-up/resume\n");
		mtd->flags |= MTD_FLAG_LOCKED_AT_POWERUP;
	}
}

void fixup_use_fwh_lock(mtd_info *mtd)
{
	printk(KERN_NOTICE "using fwh lock/unlock method\n");
	mtd->lock = fwh_lock_varsize;
	mtd->unlock = fwh_unlock_varsize;
}

void fixup_use_point(mtd_info *mtd)
{
	if (!mtd->point) {
		mtd->point = cfi_intelext_point;
		mtd->unpoint = cfi_intelext_unpoint;
	}
}

const cfi_fixup_entry cfi_fixup_table[] = {
	{ CFI_MFR_ATMEL, CFI_ID_ANY, fixup_convert_atmel_pri },
	{ CFI_MFR_ATMEL, 0x02de, fixup_at49bv640dx_lock },
	{ CFI_MFR_ATMEL, 0x02db, fixup_at49bv640dx_lock },
	{ CFI_MFR_ANY, CFI_ID_ANY, fixup_use_write_buffers },
	{ CFI_MFR_ST, 0x00ba, fixup_st_m28w320ct },
	{ CFI_MFR_ST, 0x00bb, fixup_st_m28w320cb },
	{ CFI_MFR_INTEL, CFI_ID_ANY, fixup_unlock_powerup_lock },
	{ 0, 0, nullptr },
};

// On this path no extended table is read into cmdset_priv, so a fixup listed here must not rely on
// extp_of.
const cfi_fixup_entry jedec_fixup_table[] = {
	{ CFI_MFR_INTEL, 0x00ad, fixup_use_fwh_lock }, /* 82802AB */
	{ CFI_MFR_INTEL, 0x00ac, fixup_use_fwh_lock }, /* 82802AC */
	{ CFI_MFR_ST, 0x002f, fixup_use_fwh_lock },  /* M50LPW080 */
	{ CFI_MFR_ST, 0x0080, fixup_use_fwh_lock },  /* M50FLW080A */
	{ CFI_MFR_ST, 0x0081, fixup_use_fwh_lock },  /* M50FLW080B */
	{ 0, 0, nullptr },
};

const cfi_fixup_entry fixup_table[] = {
	/* Every window is mapped directly. */
	{ CFI_MFR_ANY, CFI_ID_ANY, fixup_use_point },
	{ 0, 0, nullptr },
};

/* How many bytes the table needs when more than were read, else 0. A 1.0 table is its fixed part, a 1.1
 * or 1.2 one ends at the burst-read length byte (inside the fixed part when it has no protection field):
 * nothing here reads further. */
unsigned pri_tail_needs(const cfi_pri_intelext *extp, unsigned extp_size)
{
	if (extp->minor_version < '1')
		return 0;
	// The two extra bytes are the burst-read header, whose second byte gives the length of what
	// follows it. The first protection field lies in the fixed part; each further one adds 10
	// bytes.
	unsigned need = sizeof(*extp) + 2;
	if (extp->num_protection_fields > 1)
		need += (extp->num_protection_fields - 1) * 10;
	if (extp->minor_version < '3')
		return extp->num_protection_fields && extp_size < need ? need : 0;
	/* From 1.3 on the tail is walked: no protection field counts as one, so that it starts at its own bytes. */
	if (extp_size < need)
		return need;
	need += extp->extra[need - sizeof(*extp) - 1] + 1; /* the burst-read bytes and the region count */
	if (extp_size < need)
		return need;
	unsigned nb_parts = extp->extra[need - sizeof(*extp) - 1];
	if (extp->minor_version >= '4')
		need += 2;
	for (unsigned i = 0; i < nb_parts; i++) {
		/* Enough for the region and its first block-type record, then its real length. */
		if (extp_size < need + 6 + 8)
			return need + 6 + 8;
		need += 6 + 8 * extp->extra[need - sizeof(*extp) + 5];
	}
	if (extp->minor_version >= '4')
		need += 6;
	return extp_size < need ? need : 0;
}

/* The table and, in *size, the bytes of it read. */
cfi_pri_intelext *read_pri_intelext(map_info *map, u16 adr, unsigned *size)
{
	cfi_private *cfi = cfi_of(map);
	unsigned extp_size = sizeof(cfi_pri_intelext);
	for (;;) {
		auto *extp = static_cast<cfi_pri_intelext *>(cfi_read_pri(map, adr, u16(extp_size), "Intel/Sharp"));
		if (!extp)
			return nullptr;
		/* This chip says 1.3 and lays its table out as 1.1. */
		if (cfi->mfr == CFI_MFR_INTEL && cfi->id == 0x881c && extp->minor_version == '3')
			extp->minor_version = '1';
		if (extp->major_version != '1' || extp->minor_version < '0' || extp->minor_version > '5') {
			printk(KERN_ERR "  Unknown Intel/Sharp Extended Query version %c.%c.\n", extp->major_version,
			       extp->minor_version);
			kfree(extp);
			return nullptr;
		}
		// Each pass learns from the bytes read so far how many are needed. With S the fixed size,
		// version 1.3, two protection fields, one burst-read byte and one region with one block
		// type, the reads ask for S, S + 12, S + 14 and S + 28 bytes, and then need is 0.
		unsigned need = pri_tail_needs(extp, extp_size);
		if (!need) {
			*size = extp_size;
			return extp;
		}
		kfree(extp);
		if (need > PRI_MAX_SIZE) {
			printk(KERN_ERR "%s: cfi_pri_intelext is too fat\n", "read_pri_intelext");
			return nullptr;
		}
		extp_size = need;
	}
}

int cfi_intelext_partition_fixup(mtd_info *mtd, cfi_private **pcfi, unsigned extp_size)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	cfi_private *cfi = *pcfi;
	cfi_pri_intelext *extp = extp_of(cfi);
	if (!extp || extp->major_version != '1' || extp->minor_version < '3' ||
	    !(extp->feature_bits & FEATURE_PARTITIONS))
		return 0;
	/* A fixup rewrote the fixed part (an Atmel table): its tail may now lie past the bytes read. */
	if (pri_tail_needs(extp, extp_size))
		return 0;

	unsigned numparts = 0;
	unsigned offs = 0;
	if (extp->num_protection_fields > 1)
		offs += (extp->num_protection_fields - 1) * 10;
	// offs follows the same path through the tail as pri_tail_needs. The two have to be changed
	// together, since that check is what keeps these reads inside the bytes fetched.
	offs += 2 + extp->extra[offs + 1];
	unsigned nb_regions = extp->extra[offs++];
	if (extp->minor_version >= '4')
		offs += 2;
	for (unsigned i = 0; i < nb_regions; i++) {
		const u8 *region = &extp->extra[offs];
		numparts += region[0] | region[1] << 8;
		offs += 6 + 8 * region[5];
	}
	if (!numparts)
		numparts = 1;

	if (extp->minor_version >= '4') {
		const u8 *prinfo = &extp->extra[offs];
		mtd->writesize = cfi->interleave << prinfo[0];
		mtd->flags &= ~MTD_FLAG_BIT_WRITEABLE;
		printk(KERN_DEBUG "%s: program region size/ctrl_valid/ctrl_inval = %d/%d/%d\n", map->name,
		       mtd->writesize, cfi->interleave * prinfo[2], cfi->interleave * prinfo[4]);
	}

	/* Equal partitions: a count that is no power of two still gives a power-of-two size. */
	unsigned partshift = cfi->chipshift - __ffs(numparts);
	// With chipshift 24 and 8 partitions, partshift is 21, or 2 MiB each. An erase block has to
	// fit into one partition, because a partition is handled as a chip of its own from here on.
	if ((1u << partshift) < mtd->erasesize) {
		printk(KERN_ERR "%s: bad number of hw partitions (%d)\n", "cfi_intelext_partition_fixup", numparts);
		return -EINVAL;
	}
	int numvirtchips = cfi->numchips * numparts;
	auto *newcfi = static_cast<cfi_private *>(
		kmalloc(sizeof(cfi_private) + numvirtchips * sizeof(flash_chip), GFP_KERNEL));
	if (!newcfi)
		return -ENOMEM;
	auto *shared = static_cast<chip_share *>(kmalloc(sizeof(chip_share) * cfi->numchips, GFP_KERNEL));
	if (!shared) {
		kfree(newcfi);
		return -ENOMEM;
	}
	// The pointers to ident and cmdset_priv come along with this copy and belong to the new record
	// from then on, which is why only cfi itself is freed at the end. The chip records are filled
	// in separately below.
	memcpy(newcfi, cfi, sizeof(cfi_private));
	newcfi->numchips = numvirtchips;
	newcfi->chipshift = partshift;
	flash_chip *chip = newcfi->chips;
	for (int i = 0; i < cfi->numchips; i++) {
		mutex_init(&shared[i].lock);
		shared[i].write_owner = nullptr;
		shared[i].erase_owner = nullptr;
		for (unsigned j = 0; j < numparts; j++, chip++) {
			*chip = cfi->chips[i];
			chip->start += j << partshift;
			chip->priv = &shared[i];
			// The structure copy above brought the old chip's queue and mutex along; each
			// partition needs its own, and a copied queue head would still point into the old
			// record.
			init_waitqueue_head(&chip->wq);
			mutex_init(&chip->mutex);
		}
	}
	printk(KERN_DEBUG "%s: %d set(s) of %d interleaved chips --> %d partitions of %d KiB\n", map->name,
	       cfi->numchips, cfi->interleave, newcfi->numchips, 1 << (partshift - 10));
	map->chip_priv = newcfi;
	*pcfi = newcfi;
	kfree(cfi);
	return 0;
}

void set_chip_times(cfi_private *cfi)
{
	const cfi_ident *q = cfi->ident;
	for (int i = 0; i < cfi->numchips; i++) {
		flash_chip *c = &cfi->chips[i];
		// The query record gives powers of two: microseconds for words and buffers, milliseconds
		// for erases, hence the 1000. The maxima are exponents on top of the typical ones: erase
		// typ 10 and max 2 give 1000 << 10 = 1024000 us typical and 1000 << 12 = 4096000 us at
		// most. For words and erases a 0 exponent selects the fixed default.
		c->word_write_time = q->word_write_timeout_typ ? 1 << q->word_write_timeout_typ : 50000;
		if (q->buf_write_timeout_typ)
			c->buffer_write_time = 1 << q->buf_write_timeout_typ;
		c->erase_time = q->block_erase_timeout_typ ? 1000 << q->block_erase_timeout_typ : 2000000;
		c->word_write_time_max = q->word_write_timeout_typ && q->word_write_timeout_max
						 ? 1 << (q->word_write_timeout_typ + q->word_write_timeout_max)
						 : 400000;
		if (q->buf_write_timeout_typ && q->buf_write_timeout_max)
			c->buffer_write_time_max = 1 << (q->buf_write_timeout_typ + q->buf_write_timeout_max);
		c->erase_time_max = q->block_erase_timeout_typ && q->block_erase_timeout_max
					    ? 1000 << (q->block_erase_timeout_typ + q->block_erase_timeout_max)
					    : 16000000;
		c->point_count = 0;
		init_waitqueue_head(&c->wq);
	}
}

void free_erase_regions(mtd_info *mtd)
{
	if (!mtd->erase_regions)
		return;
	for (int i = 0; i < mtd->numeraseregions; i++)
		kfree(mtd->erase_regions[i].lockmap);
	kfree(mtd->erase_regions);
	mtd->erase_regions = nullptr;
}

} // namespace

mtd_info *cfi_cmdset_0001(map_info *map, int primary)
{
	cfi_private *cfi = cfi_of(map);
	auto *mtd = static_cast<mtd_info *>(kmalloc(sizeof(mtd_info), GFP_KERNEL | __GFP_ZERO));
	if (!mtd) {
		printk(KERN_ERR "Failed to allocate memory for MTD device\n");
		return nullptr;
	}
	mtd->priv = map;
	mtd->type = MTD_TYPE_NOR;
	mtd->flags = MTD_FLAG_CAP_NORFLASH;
	mtd->name = map->name;
	mtd->writesize = 1;
	mtd->writebufsize = cfi->interleave << cfi->ident->max_buf_write_size;
	mtd->erase = cfi_intelext_erase_varsize;
	mtd->read = cfi_intelext_read;
	mtd->write = cfi_intelext_write_words;
	mtd->sync = cfi_intelext_sync;
	mtd->lock = cfi_intelext_lock;
	mtd->unlock = cfi_intelext_unlock;
	mtd->is_locked = cfi_intelext_is_locked;
	mtd->suspend = cfi_intelext_suspend;
	mtd->resume = cfi_intelext_resume;
	mtd->reboot_notifier.notifier_call = cfi_intelext_reboot;

	unsigned extp_size = 0;
	if (cfi->cfi_mode == CFI_MODE_CFI) {
		u16 adr = primary ? cfi->ident->primary_table : cfi->ident->alt_table;
		cfi_pri_intelext *extp = read_pri_intelext(map, adr, &extp_size);
		if (!extp) {
			kfree(mtd);
			return nullptr;
		}
		cfi->cmdset_priv = extp;
		cfi_fixup(mtd, cfi_fixup_table);
		if (extp->suspend_bits & 1)
			printk(KERN_NOTICE "cfi_cmdset_0001: Erase suspend on write enabled\n");
	} else {
		cfi_fixup(mtd, jedec_fixup_table);
	}
	cfi_fixup(mtd, fixup_table);
	// Set before the split below, so that the partitions copy the finished times.
	set_chip_times(cfi);
	map->chip_drv = &cfi_intelext_chipdrv;

	// The split runs only if the regions were built. When it fails it has not replaced or freed
	// the old record, so the clean-up can still use cfi; cmdset_priv is cleared after the free
	// because cfi itself lives on.
	if (cfi_build_erase_regions(mtd, cfi, true, "erase region ") || cfi_intelext_partition_fixup(mtd, &cfi, extp_size)) {
		free_erase_regions(mtd);
		kfree(mtd);
		kfree(cfi->cmdset_priv);
		cfi->cmdset_priv = nullptr;
		return nullptr;
	}
	// Registered last: the error paths above free mtd without taking a notifier off again.
	register_reboot_notifier(&mtd->reboot_notifier);
	return mtd;
}
EXPORT_SYMBOL(cfi_cmdset_0001);

mtd_info *cfi_cmdset_0003(map_info *map, int primary) { return cfi_cmdset_0001(map, primary); }
EXPORT_SYMBOL(cfi_cmdset_0003);
// Shares all the code of 0x0001; its different program commands are chosen by primary_id in
// do_write_oneword and do_write_buffer.
mtd_info *cfi_cmdset_0200(map_info *map, int primary) { return cfi_cmdset_0001(map, primary); }
EXPORT_SYMBOL(cfi_cmdset_0200);
