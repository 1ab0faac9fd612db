/*
 * The ST Advanced Architecture command set (0x0020): the Intel-style
 * command language, driven by a simpler driver that polls the chip itself
 * under the chip's mutex with timeouts in ticks. Writes are all buffer
 * programs; the device's write unit is 8 bytes, which the vector write
 * gathers.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mtd/cfi.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>

namespace {

// Bits of the chip's status byte. SR_ERRORS (0x3a) gathers 0x20, 0x10, 0x08 and 0x02, so SR_LOCKED
// is one of the error bits: a locked block first shows up as an error and is told apart
// afterwards.
constexpr u32 SR_READY = 0x80, SR_ERRORS = 0x3a, SR_LOCKED = 0x02;
constexpr u32 FEATURE_ERASE_SUSPEND = 0x02;
constexpr unsigned long STAA_WRITESIZE = 8;

void cfi_staa_destroy(mtd_info *mtd);

mtd_chip_driver cfi_staa_chipdrv = { nullptr, cfi_staa_destroy, nullptr, "cfi_cmdset_0020", {} };

inline map_info *map_of(const mtd_info *mtd) { return static_cast<map_info *>(mtd->priv); }
map_word CMD(const map_info *map, u32 c) { return cfi_cmd_word(c, map, cfi_of(map)); }

// With interleaved chips one bus word carries a status for each chip; the ready bit must be set in
// all of them, so the slowest chip decides.
bool status_ready(const map_info *map, map_word status) { return map_word_bits_all(map, status, CMD(map, SR_READY)); }

void vpp(map_info *map, int on)
{
	if (map->set_vpp)
		map->set_vpp(map, on);
}

/* A microsecond away from the chip, its mutex dropped meanwhile. */
void wait_a_microsecond(flash_chip *chip)
{
	// Other threads may take the chip during the gap, so callers that loop must read the status
	// again, and look at chip->state again unless they have set a state that makes the others
	// sleep.
	mutex_unlock(&chip->mutex);
	cfi_delay_us(1);
	mutex_lock(&chip->mutex);
}

bool erase_suspend_supported(const cfi_private *cfi)
{
	// cmdset_priv is null when the set-up read no extended table; suspension then counts as
	// unsupported and reads wait for the erase to end.
	const cfi_pri_intelext *extp = static_cast<const cfi_pri_intelext *>(cfi->cmdset_priv);
	return extp && (extp->feature_bits & FEATURE_ERASE_SUSPEND);
}

enum staa_op { OP_READ, OP_WRITE, OP_ERASE, OP_LOCK, OP_UNLOCK };

void print_idle_timeout(map_info *map, unsigned long cmd_adr, staa_op op, map_word status)
{
	switch (op) {
	case OP_READ:
		printk(KERN_ERR "waiting for chip to be ready timed out in read. WSM status = %lx\n",
		       (unsigned long)status.x);
		break;
	case OP_WRITE:
		printk(KERN_ERR "waiting for chip to be ready timed out in buffer write Xstatus = %lx, status = %lx\n",
		       (unsigned long)status.x, (unsigned long)map_read(map, cmd_adr).x);
		break;
	case OP_ERASE: printk(KERN_ERR "waiting for chip to be ready timed out in erase\n"); break;
	case OP_LOCK: printk(KERN_ERR "waiting for chip to be ready timed out in lock\n"); break;
	case OP_UNLOCK: printk(KERN_ERR "waiting for chip to be ready timed out in unlock\n"); break;
	}
}

/*
 * Takes the chip's mutex and waits for it to be idle for op. 0: idle, the
 * mutex held; 1 (reads only): erasing with suspension possible, the mutex
 * held; -EIO: not idle within a second, the mutex released.
 */
int wait_for_idle(map_info *map, flash_chip *chip, unsigned long cmd_adr, staa_op op)
{
	// The second counts from the last sleep, not from the call: each return from sleep_on_chip
	// starts it afresh, so a long erase by another thread does not use up the wait.
	unsigned long timeo = jiffies + HZ;
	mutex_lock(&chip->mutex);
	for (;;) {
		switch (chip->state) {
		case CHIP_READY:
			// Reads need the array mode that CHIP_READY stands for, and a buffer program can start
			// from it directly. Erase, lock and unlock fall through and put the chip in status
			// mode first.
			if (op == OP_READ || op == OP_WRITE)
				return 0;
			[[fallthrough]];
		case CHIP_CFI_QUERY:
		case CHIP_ID_QUERY:
			// From the array or query modes a read would return data rather than status, so 0x70
			// must be written before the status is polled.
			map_write(map, CMD(map, 0x70), cmd_adr);
			chip->state = CHIP_STATUS;
			[[fallthrough]];
		case CHIP_STATUS: {
			map_word status = map_read(map, cmd_adr);
			if (status_ready(map, status)) {
				if (op == OP_READ) {
					// Status mode would hand the reader status words in place of data; 0xff brings
					// the array back, and the state has to follow it.
					map_write(map, CMD(map, 0xff), cmd_adr);
					chip->state = CHIP_READY;
				}
				return 0;
			}
			if (time_after(jiffies, timeo)) {
				mutex_unlock(&chip->mutex);
				print_idle_timeout(map, cmd_adr, op, status);
				return -EIO;
			}
			// The state may have changed while the mutex was free, so the loop goes back through
			// the switch rather than reading the status again directly.
			wait_a_microsecond(chip);
			continue;
		}
		case CHIP_ERASING:
			// Only a read may break into an erase. The others, and reads on chips without
			// suspension, sleep until the chip's state changes hands.
			if (op == OP_READ && erase_suspend_supported(cfi_of(map)))
				return 1;
			[[fallthrough]];
		default:
			// Another operation owns the chip in this state.
			sleep_on_chip(chip);
			timeo = jiffies + HZ;
			continue;
		}
	}
}

/* Polls until the chip is ready; false when the deadline passed first (the mutex still held). */
bool poll_ready(map_info *map, flash_chip *chip, unsigned long adr, unsigned long timeo, map_word *status)
{
	for (;;) {
		*status = map_read(map, adr);
		if (status_ready(map, *status))
			return true;
		if (time_after(jiffies, timeo))
			return false;
		wait_a_microsecond(chip);
	}
}

/* ---- read ---- */

int do_read_onechip(map_info *map, flash_chip *chip, unsigned long adr, size_t len, u8 *buf)
{
	// Commands go to a whole bus word while the copy keeps the exact byte address: with a bank
	// width of 2, a read at 0x101 sends its commands to 0x100.
	unsigned long cmd_addr = (chip->start + adr) & ~static_cast<unsigned long>(map->bankwidth - 1);
	adr += chip->start;
	int ret = wait_for_idle(map, chip, cmd_addr, OP_READ);
	if (ret < 0)
		return ret;

	bool suspended = false;
	if (ret == 1) {
		// 0xb0 asks for the suspension and 0x70 makes the following reads return status, which
		// tells when the erase has stopped.
		map_write(map, CMD(map, 0xb0), cmd_addr);
		map_write(map, CMD(map, 0x70), cmd_addr);
		chip->oldstate = CHIP_ERASING;
		// The erasing thread loops only while the state is CHIP_ERASING. This state keeps it
		// asleep, and keeps new operations out, while poll_ready drops the mutex.
		chip->state = CHIP_ERASE_SUSPENDING;
		map_word status;
		if (!poll_ready(map, chip, cmd_addr, jiffies + HZ, &status)) {
			// The suspension did not come in time, so the erase is told to carry on and its state
			// is put back; the wake-up lets the erasing thread resume its polling.
			map_write(map, CMD(map, 0xd0), cmd_addr);
			map_write(map, CMD(map, 0x70), cmd_addr);
			chip->state = CHIP_ERASING;
			wake_up(&chip->wq);
			mutex_unlock(&chip->mutex);
			printk(KERN_ERR "Chip not ready after erase suspended: status = 0x%lx\n", (unsigned long)status.x);
			return -EIO;
		}
		suspended = true;
		map_write(map, CMD(map, 0xff), cmd_addr);
		chip->state = CHIP_READY;
	}

	map_copy_from(map, buf, adr, ssize_t(len));

	if (suspended) {
		// The erase goes on where it stopped: 0xd0 resumes it and 0x70 restores the status reads
		// that the erasing thread depends on. State and commands change under one hold of the
		// mutex, so that thread never sees them disagree.
		chip->state = chip->oldstate;
		map_write(map, CMD(map, 0xd0), cmd_addr);
		map_write(map, CMD(map, 0x70), cmd_addr);
	}
	// Wakes the erasing thread, if it slept through a suspension, and others waiting for the chip.
	wake_up(&chip->wq);
	mutex_unlock(&chip->mutex);
	return 0;
}

int cfi_staa_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	*retlen = 0;
	return cfi_read_chips(map_of(mtd), from, len, retlen, buf, do_read_onechip);
}

/* ---- buffer programs ---- */

int do_write_buffer(map_info *map, flash_chip *chip, unsigned long adr, const u8 *buf, int len)
{
	cfi_private *cfi = cfi_of(map);
	// The buffer size is a power of two per chip, multiplied by the interleave: an exponent of 5
	// with two chips gives 2 << 5 = 64 bytes.
	unsigned long wbufsize = u32(cfi->interleave) << cfi->ident->max_buf_write_size;
	/* The chips take buffer programs only on bus words. */
	if (adr & (map->bankwidth - 1))
		return -EINVAL;
	adr += chip->start;
	// Commands and status reads use the start of the buffer-sized block, while the data words go
	// to their own addresses. The caller must keep adr to adr + len inside one such block.
	unsigned long cmd_adr = adr & ~(wbufsize - 1);
	int ret = wait_for_idle(map, chip, cmd_adr, OP_WRITE);
	if (ret < 0)
		return ret;

	vpp(map, 1);
	map_write(map, CMD(map, 0xe8), cmd_adr);
	// Set before the polling below, which drops the mutex: other threads find a state they must
	// sleep on and cannot put commands into the sequence.
	chip->state = CHIP_WRITING_TO_BUFFER;
	map_word status;
	for (int z = 0;; z++) {
		status = map_read(map, cmd_adr);
		if (status_ready(map, status))
			break;
		// The buffer was not granted after 101 status reads. Nothing has been programmed yet, so
		// the chip only goes back to status mode.
		if (z == 100) {
			vpp(map, 0);
			map_write(map, CMD(map, 0x70), cmd_adr);
			chip->state = CHIP_STATUS;
			mutex_unlock(&chip->mutex);
			printk(KERN_ERR "Chip not ready for buffer write. Xstatus = %lx\n", (unsigned long)status.x);
			return -EIO;
		}
		wait_a_microsecond(chip);
	}

	/* A last partial word is padded with 0xFF, which programs nothing, and counted. */
	int words = (len + map->bankwidth - 1) / map->bankwidth;
	// The chip takes the word count less one: 5 bytes on a 2-byte bus make 3 words, so 2 is
	// written. The loop below must then send exactly that many words.
	map_write(map, CMD(map, u32(words - 1)), cmd_adr);
	for (int z = 0; z < len; z += map->bankwidth) {
		int n = min(map->bankwidth, len - z);
		// Starting from an all-ones word leaves the bytes past the end as 0xFF: for 5 bytes on a
		// 2-byte bus, the third word holds one data byte and one 0xFF.
		map_word datum = map_word_load_partial(map, map_word_ff(map), buf + z, 0, n);
		map_write(map, datum, adr + z);
	}
	// 0xd0 confirms the program; until then the data only sits in the chip's buffer.
	map_write(map, CMD(map, 0xd0), cmd_adr);
	chip->state = CHIP_WRITING;

	mutex_unlock(&chip->mutex);
	// Sleeps out the usual program time without the mutex before the first poll. The figure adapts
	// below to the polls that were still needed.
	cfi_delay_us(unsigned(chip->buffer_write_time));
	mutex_lock(&chip->mutex);

	unsigned long timeo = jiffies + HZ / 2;
	int extra_polls = 0;
	for (;;) {
		// The deadline is renewed after such a sleep, since time during which another operation
		// held the chip says nothing about this program.
		if (chip->state != CHIP_WRITING) {
			sleep_on_chip(chip);
			timeo = jiffies + HZ / 2;
			continue;
		}
		status = map_read(map, cmd_adr);
		if (status_ready(map, status))
			break;
		if (time_after(jiffies, timeo)) {
			map_write(map, CMD(map, 0x50), cmd_adr);
			map_write(map, CMD(map, 0x70), adr);
			chip->state = CHIP_STATUS;
			vpp(map, 0);
			mutex_unlock(&chip->mutex);
			printk(KERN_ERR "waiting for chip to be ready timed out in bufwrite\n");
			return -EIO;
		}
		wait_a_microsecond(chip);
		extra_polls++;
	}
	/* The typical time follows what the chip takes. */
	if (!extra_polls) {
		// Ready at the first poll means the wait may have been too long, so it shrinks by one,
		// never below 1. One extra poll leaves it alone and two or more lengthen it by one, which
		// settles it near the real time.
		if (chip->buffer_write_time > 1)
			chip->buffer_write_time--;
	} else if (extra_polls > 1) {
		chip->buffer_write_time++;
	}

	vpp(map, 0);
	chip->state = CHIP_STATUS;
	ret = 0;
	// Ready only says that the program ended; the error bits in the same status word say how. They
	// are cleared with 0x50 so that the next operation does not see them.
	if (map_word_bits_any(map, status, CMD(map, SR_ERRORS))) {
		map_write(map, CMD(map, 0x50), cmd_adr);
		map_write(map, CMD(map, 0x70), adr);
		ret = map_word_bits_any(map, status, CMD(map, SR_LOCKED)) ? -EROFS : -EIO;
	}
	wake_up(&chip->wq);
	mutex_unlock(&chip->mutex);
	return ret;
}

int cfi_staa_write_buffers(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	unsigned long wbufsize = u32(cfi->interleave) << cfi->ident->max_buf_write_size;
	int chipnum = int(to >> cfi->chipshift);
	// Offset within the chip: with a chipshift of 20, a write to 0x180000 lands on chip 1 at
	// offset 0x80000.
	unsigned long ofs = static_cast<unsigned long>(to - (u64(chipnum) << cfi->chipshift));
	*retlen = 0;
	while (len) {
		// The first piece stops at the next buffer boundary and later ones start on it: with a
		// 32-byte buffer, offset 0x1c gives 4 bytes, then pieces of 32. This meets
		// do_write_buffer's need to stay in one block.
		size_t size = wbufsize - (ofs & (wbufsize - 1));
		if (size > len)
			size = len;
		int ret = do_write_buffer(map, &cfi->chips[chipnum], ofs, buf, int(size));
		if (ret)
			return ret;
		ofs += size;
		buf += size;
		*retlen += size;
		len -= size;
		// The offset has reached the chip's end, and pieces never cross it because the chip's size
		// is a multiple of the buffer's. After the last chip the write stops, with *retlen telling
		// how much was written.
		if (ofs >> cfi->chipshift) {
			chipnum++;
			ofs = 0;
			if (chipnum == cfi->numchips)
				return 0;
		}
	}
	return 0;
}

/* Gathers the vector into whole write units; what is left over at the end goes as it is. */
int cfi_staa_writev(mtd_info *mtd, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	unsigned long writesize = mtd->writesize;
	if (!writesize)
		return -EIO;
	u8 *buffer = static_cast<u8 *>(kmalloc(writesize, GFP_KERNEL));
	if (!buffer)
		return -ENOMEM;

	size_t totlen = 0, thislen;
	unsigned long buflen = 0;
	int ret = 0;
	for (unsigned long i = 0; i < count; i++) {
		size_t elem_len = vecs[i].iov_len;
		const u8 *elem_base = static_cast<const u8 *>(vecs[i].iov_base);
		if (!elem_len)
			continue;
		if (buflen) {
			// Still short of a full unit: the bytes are only collected, and nothing is written
			// until a later element fills the unit or the vector ends.
			if (buflen + elem_len < writesize) {
				memcpy(buffer + buflen, elem_base, elem_len);
				buflen += elem_len;
				continue;
			}
			size_t fill = writesize - buflen;
			memcpy(buffer + buflen, elem_base, fill);
			ret = mtd_write(mtd, to, writesize, &thislen, buffer);
			totlen += thislen;
			if (ret || thislen != writesize)
				goto out;
			elem_len -= fill;
			elem_base += fill;
			to += writesize;
		}
		// The whole units go straight from the caller's memory without passing through the buffer.
		// The mask needs writesize to be a power of two: with 8, an element of 21 bytes writes 16
		// directly and leaves 5 in the buffer.
		size_t direct = elem_len & ~(writesize - 1);
		if (direct) {
			ret = mtd_write(mtd, to, direct, &thislen, elem_base);
			totlen += thislen;
			if (ret || thislen != direct)
				goto out;
			to += direct;
		}
		buflen = elem_len % writesize;
		if (buflen) {
			memset(buffer, 0xff, writesize);
			memcpy(buffer, elem_base + direct, buflen);
		}
	}
	if (buflen) {
		ret = mtd_write(mtd, to, buflen, &thislen, buffer);
		totlen += thislen;
	}
// totlen also counts what a failed or short write got through, so the caller learns how far the
// data went.
out:
	if (retlen)
		*retlen = totlen;
	kfree(buffer);
	return ret;
}

/* ---- erase ---- */

/* Which error an erase status names, its messages printed; 1: retry; 0: none. */
int erase_status_error(map_info *map, unsigned long adr, map_word status, int *retries)
{
	const cfi_private *cfi = cfi_of(map);
	unsigned long chipstatus = cfi_merge_status(map, status);
	// The merged status is spread over the bus word again as if every chip had reported it; a
	// difference from the word actually read means the chips disagree. That only prints a warning,
	// and the merged value is used below.
	u32 repeated = cfi_word_value(map, cfi_cmd_word(u32(chipstatus), map, cfi));
	if (cfi_word_value(map, status) != repeated)
		printk(KERN_WARNING "Status is not identical for all chips: 0x%lx. Merging to give 0x%02lx\n",
		       (unsigned long)status.x, chipstatus);
	map_write(map, CMD(map, 0x50), adr);
	map_write(map, CMD(map, 0x70), adr);
	// Both bits together mean a bad command sequence. This must be tested before 0x20 alone, or a
	// status of 0xb0 would be taken for a failed erase and retried.
	if ((chipstatus & 0x30) == 0x30) {
		printk(KERN_NOTICE "Chip reports improper command sequence: status 0x%x\n", unsigned(chipstatus));
		return -EIO;
	}
	if (chipstatus & 0x02)
		return -EROFS;
	if (chipstatus & 0x08) {
		printk(KERN_WARNING "Chip reports voltage low on erase: status 0x%x\n", unsigned(chipstatus));
		return -EIO;
	}
	if (chipstatus & 0x20) {
		// The count starts at 3 in do_erase_oneblock, so three failures are retried and the fourth
		// gives -EIO.
		if ((*retries)--) {
			printk(KERN_DEBUG "Chip erase failed at 0x%08lx: status 0x%x. Retrying...\n", adr,
			       unsigned(chipstatus));
			return 1;
		}
		printk(KERN_DEBUG "Chip erase failed at 0x%08lx: status 0x%x\n", adr, unsigned(chipstatus));
		return -EIO;
	}
	return 0;
}

int do_erase_oneblock(map_info *map, flash_chip *chip, unsigned long adr, int, void *)
{
	int retries = 3;
	adr += chip->start;
	for (;;) {
		int ret = wait_for_idle(map, chip, adr, OP_ERASE);
		if (ret < 0)
			return ret;
		vpp(map, 1);
		// Error bits left by an earlier operation are cleared first, because the check after the
		// erase would take them for its own.
		map_write(map, CMD(map, 0x50), adr);
		map_write(map, CMD(map, 0x20), adr);
		map_write(map, CMD(map, 0xd0), adr);
		chip->state = CHIP_ERASING;

		mutex_unlock(&chip->mutex);
		// The mutex is free during this sleep, and it is here or between polls that a read can
		// suspend the erase.
		msleep(1000);
		mutex_lock(&chip->mutex);

		unsigned long timeo = jiffies + 20 * HZ;
		map_word status;
		for (;;) {
			// A read has suspended the erase. Sleeping until it is resumed matters because the
			// chip reports ready while suspended, which would pass for a finished erase.
			if (chip->state != CHIP_ERASING) {
				sleep_on_chip(chip);
				timeo = jiffies + 20 * HZ;
				continue;
			}
			status = map_read(map, adr);
			if (status_ready(map, status))
				break;
			if (time_after(jiffies, timeo)) {
				map_write(map, CMD(map, 0x70), adr);
				chip->state = CHIP_STATUS;
				printk(KERN_ERR
				       "waiting for erase to complete timed out. Xstatus = %lx, status = %lx.\n",
				       (unsigned long)status.x, (unsigned long)map_read(map, adr).x);
				vpp(map, 0);
				mutex_unlock(&chip->mutex);
				return -EIO;
			}
			wait_a_microsecond(chip);
		}

		vpp(map, 0);
		map_write(map, CMD(map, 0x70), adr);
		chip->state = CHIP_STATUS;
		status = map_read(map, adr);
		ret = 0;
		if (map_word_bits_any(map, status, CMD(map, SR_ERRORS))) {
			ret = erase_status_error(map, adr, status, &retries);
			if (ret == 1) {
				chip->state = CHIP_STATUS;
				// wait_for_idle takes the mutex itself, so it must be released before the next
				// round.
				mutex_unlock(&chip->mutex);
				continue;
			}
		}
		wake_up(&chip->wq);
		mutex_unlock(&chip->mutex);
		return ret;
	}
}

int cfi_staa_erase_varsize(mtd_info *mtd, erase_info *instr)
{
	return cfi_erase_varsize_blocks(mtd, instr, do_erase_oneblock);
}

/* ---- lock, unlock ---- */

int do_xxlock_oneblock(map_info *map, flash_chip *chip, unsigned long adr, bool lock)
{
	adr += chip->start;
	int ret = wait_for_idle(map, chip, adr, lock ? OP_LOCK : OP_UNLOCK);
	if (ret < 0)
		return ret;
	vpp(map, 1);
	map_write(map, CMD(map, 0x60), adr);
	// The second command of the pair picks the action: 0x01 locks the block, 0xd0 unlocks.
	map_write(map, CMD(map, lock ? 0x01 : 0xd0), adr);
	// Neither state is one that wait_for_idle accepts, so other operations sleep through the wait
	// and the polling below.
	chip->state = lock ? CHIP_LOCKING : CHIP_UNLOCKING;

	mutex_unlock(&chip->mutex);
	msleep(1000);
	mutex_lock(&chip->mutex);

	map_word status;
	if (!poll_ready(map, chip, adr, jiffies + 2 * HZ, &status)) {
		map_write(map, CMD(map, 0x70), adr);
		chip->state = CHIP_STATUS;
		printk(KERN_ERR "waiting for %s to complete timed out. Xstatus = %lx, status = %lx.\n",
		       lock ? "lock" : "unlock", (unsigned long)status.x, (unsigned long)map_read(map, adr).x);
		vpp(map, 0);
		mutex_unlock(&chip->mutex);
		return -EIO;
	}
	chip->state = CHIP_STATUS;
	vpp(map, 0);
	wake_up(&chip->wq);
	mutex_unlock(&chip->mutex);
	return 0;
}

int cfi_staa_lock(mtd_info *mtd, u64 ofs, u64 len)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	// One mask checks start and length together: with 0x10000-byte blocks, a length of 0x8000 is
	// refused even at an aligned start. Without it, len could step past zero and the loop below
	// would not end where it should.
	if ((ofs | len) & (mtd->erasesize - 1))
		return -EINVAL;
	int chipnum = int(ofs >> cfi->chipshift);
	unsigned long adr = static_cast<unsigned long>(ofs - (u64(chipnum) << cfi->chipshift));
	while (len) {
		int ret = do_xxlock_oneblock(map, &cfi->chips[chipnum], adr, true);
		if (ret)
			return ret;
		adr += mtd->erasesize;
		len -= mtd->erasesize;
		if (adr >> cfi->chipshift) {
			adr = 0;
			chipnum++;
			if (chipnum >= cfi->numchips)
				break;
		}
	}
	return 0;
}

/* One unlock command at the range's start: the chips unlock their blocks together. */
int cfi_staa_unlock(mtd_info *mtd, u64 ofs, u64)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	int chipnum = int(ofs >> cfi->chipshift);
	unsigned long adr = static_cast<unsigned long>(ofs - (u64(chipnum) << cfi->chipshift));
	return do_xxlock_oneblock(map, &cfi->chips[chipnum], adr, false);
}

/* ---- sync, power management ---- */

void cfi_staa_sync(mtd_info *mtd) { cfi_sync_chips(cfi_of(map_of(mtd))); }

int cfi_staa_suspend(mtd_info *mtd) { return cfi_suspend_chips(cfi_of(map_of(mtd))); }

void cfi_staa_resume(mtd_info *mtd) { cfi_resume_chips(map_of(mtd), 0xff, nullptr); }

/* Everything the set-up took: the device's region table and the chips' records with their tables. */
void cfi_staa_destroy(mtd_info *mtd)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	kfree(mtd->erase_regions);
	mtd->erase_regions = nullptr;
	kfree(cfi->cmdset_priv);
	kfree(cfi->ident);
	// Freed last, since the two tables before it are reached through it. The mtd record itself is
	// not freed here.
	kfree(cfi);
	map->chip_priv = nullptr;
}

void drop_extp(cfi_private *cfi)
{
	// Clearing the pointer keeps a failed set-up from leaving cfi with a table that is already
	// freed.
	kfree(cfi->cmdset_priv);
	cfi->cmdset_priv = nullptr;
}

} // namespace

mtd_info *cfi_cmdset_0020(map_info *map, int primary)
{
	cfi_private *cfi = cfi_of(map);
	if (cfi->cfi_mode) {
		u16 adr = primary ? cfi->ident->primary_table : cfi->ident->alt_table;
		cfi_pri_intelext *extp = static_cast<cfi_pri_intelext *>(
			cfi_read_pri(map, adr, sizeof(cfi_pri_intelext), "ST Microelectronics"));
		if (!extp)
			return nullptr;
		// The version digits are ASCII characters, so 1.0 to 1.3 are accepted; other tables are
		// freed and the set-up fails.
		if (extp->major_version != '1' || extp->minor_version < '0' || extp->minor_version > '3') {
			printk(KERN_ERR "  Unknown ST Microelectronics Extended Query version %c.%c.\n",
			       extp->major_version, extp->minor_version);
			kfree(extp);
			return nullptr;
		}
		// Converted once in place, before the table is stored, because erase_suspend_supported
		// tests the bits as they stand.
		if (map->swap == MAP_SWAP_BIG)
			extp->feature_bits = __builtin_bswap32(extp->feature_bits);
		cfi->cmdset_priv = extp;
	}
	for (int i = 0; i < cfi->numchips; i++) {
		// A first guess only; do_write_buffer moves it up or down by one per program.
		cfi->chips[i].buffer_write_time = 128;
		cfi->chips[i].point_count = 0;
		init_waitqueue_head(&cfi->chips[i].wq);
	}

	mtd_info *mtd = static_cast<mtd_info *>(kmalloc(sizeof(mtd_info), GFP_KERNEL | __GFP_ZERO));
	if (!mtd) {
		printk(KERN_ERR "Failed to allocate memory for MTD device\n");
		drop_extp(cfi);
		return nullptr;
	}
	mtd->priv = map;
	mtd->type = MTD_TYPE_NOR;
	if (cfi_build_erase_regions(mtd, cfi, false, "")) {
		// The region table may already have been allocated when the building fails, so it is freed
		// together with the device.
		kfree(mtd->erase_regions);
		kfree(mtd);
		drop_extp(cfi);
		return nullptr;
	}
	mtd->erase = cfi_staa_erase_varsize;
	mtd->read = cfi_staa_read;
	mtd->write = cfi_staa_write_buffers;
	mtd->writev = cfi_staa_writev;
	mtd->sync = cfi_staa_sync;
	mtd->lock = cfi_staa_lock;
	mtd->unlock = cfi_staa_unlock;
	mtd->suspend = cfi_staa_suspend;
	mtd->resume = cfi_staa_resume;
	mtd->flags = MTD_FLAG_WRITEABLE;
	mtd->writesize = STAA_WRITESIZE;
	mtd->writebufsize = u32(cfi->interleave) << cfi->ident->max_buf_write_size;
	map->chip_drv = &cfi_staa_chipdrv;
	mtd->name = map->name;
	return mtd;
}
EXPORT_SYMBOL(cfi_cmdset_0020);
