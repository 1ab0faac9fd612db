/*
 * The AMD/Fujitsu command set (0x0002, and its 0x0006 and 0x0701 kin):
 * set-up from the query record and the extended table with the fixups
 * particular chips need, the chip arbitration (an erase suspended for a
 * read or, where the chip allows, a program), and the device operations.
 *
 * The chips have no status register: a chip is ready when two reads of a
 * bus word agree (the toggle bits have stopped), and an operation worked
 * when they also equal what was wanted. Every operation holds its chip
 * record's mutex from get_chip to put_chip and drops it only while it
 * waits; the chip's state keeps other tasks out meanwhile.
 */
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

namespace {

/* The AMD/Fujitsu extended query table. */
struct __attribute__((packed)) cfi_pri_amdstd {
	u8 pri[3];
	// The version digits are ASCII characters, so version 1.3 is stored as '1' (0x31) and '3'
	// (0x33). fix_version, setup_cfi_mode and fixup_amd_bootblock all compare them in that form.
	u8 major_version;
	u8 minor_version;
	u8 silicon_revision;
	u8 erase_suspend; /* bit 0: reads while suspended; bit 1: reads and programs */
	u8 blk_prot;
	u8 tmp_blk_unprotect;
	u8 blk_prot_unprot;
	u8 simultaneous_ops;
	u8 burst_mode;
	u8 page_mode;
	u8 vpp_min;
	u8 vpp_max;
	u8 top_bottom; /* 2 bottom boot, 3 top boot */
};
static_assert(sizeof(cfi_pri_amdstd) == 16 && __builtin_offsetof(cfi_pri_amdstd, top_bottom) == 15);

/* What Atmel chips put in the same place. */
struct __attribute__((packed)) cfi_pri_atmel {
	// The first five bytes match cfi_pri_amdstd. From features on the meaning differs, which is
	// why fixup_convert_atmel_pri rewrites the record from offset 5.
	u8 pri[3];
	u8 major_version;
	u8 minor_version;
	u8 features;
	u8 bottom_boot;
	u8 burst_mode;
	u8 page_mode;
};
static_assert(sizeof(cfi_pri_atmel) == 9);

constexpr int BOTTOM_BOOT = 2, TOP_BOOT = 3;
constexpr int MAX_WORD_RETRIES = 3;
// In jiffies. The + 1 keeps the write timeout from being zero when HZ is below 1000: HZ 100 gives
// 0 + 1 = 1 tick, HZ 1000 gives 2. An erase gets 20 seconds.
constexpr unsigned long WRITE_TIMEOUT = HZ / 1000 + 1, ERASE_TIMEOUT = 20 * HZ;
// Polls are 1 us apart, so one reset is followed by at most about 2 ms of polling, and ten resets
// bound the panic wait to about 20 ms.
constexpr int PANIC_POLLS = 2000, PANIC_RESETS = 10;
constexpr u16 MFR_AMD = 0x0001, MFR_MACRONIX = 0x00c2, MFR_AMIC = 0x0037, MFR_SST = 0x00bf,
	      MFR_SAMSUNG = 0x00ec;

void cfi_amdstd_destroy(mtd_info *mtd);

mtd_chip_driver cfi_amdstd_chipdrv = { nullptr, cfi_amdstd_destroy, nullptr, "cfi_cmdset_0002", {} };

inline map_info *map_of(const mtd_info *mtd) { return static_cast<map_info *>(mtd->priv); }
inline cfi_pri_amdstd *extp_of(const cfi_private *cfi) { return static_cast<cfi_pri_amdstd *>(cfi->cmdset_priv); }

map_word CMD(const map_info *map, u32 c) { return cfi_cmd_word(c, map, cfi_of(map)); }

void send(const map_info *map, u32 cmd, u32 cmd_ofs, u32 base)
{
	cfi_send_cmd(cmd, cmd_ofs, base, map, cfi_of(map));
}

// The two cycles that must come directly before a command word. The addresses are taken from cfi
// each time because the set-up and the SST fixups choose between 0x555/0x2aa and 0x5555/0x2aaa.
void unlock_cycles(const map_info *map, u32 base)
{
	const cfi_private *cfi = cfi_of(map);
	send(map, 0xaa, cfi->addr_unlock1, base);
	send(map, 0x55, cfi->addr_unlock2, base);
}

/* Two reads agree: the toggle bits have stopped. */
bool chip_ready(map_info *map, unsigned long addr)
{
	// Both reads must reach the chip: a busy chip flips a toggle bit on each read, so the two
	// values differ until the operation stops. Agreement says nothing about success; chip_good
	// adds that.
	map_word d = map_read(map, addr);
	map_word t = map_read(map, addr);
	return map_word_equal(map, d, t);
}

/* Ready, and holding what was wanted. */
bool chip_good(map_info *map, unsigned long addr, map_word expected)
{
	// Both tests are needed. A single read equal to expected could be a status value caught in
	// mid-toggle, and two equal reads alone show that the chip stopped, not that it stored the
	// right bits.
	map_word oldd = map_read(map, addr);
	map_word curd = map_read(map, addr);
	return map_word_equal(map, oldd, curd) && map_word_equal(map, curd, expected);
}

void vpp(map_info *map, int on)
{
	if (map->set_vpp)
		map->set_vpp(map, on);
}

void inval(map_info *map, unsigned long from, ssize_t len)
{
	if (map->inval_cache)
		map->inval_cache(map, from, len);
}

// Called with the mutex held and returns with it held, but other tasks may have run in between. A
// caller must either look at chip->state again or have set a state beforehand that keeps the
// others asleep.
void delay_unlocked(flash_chip *chip, unsigned us)
{
	mutex_unlock(&chip->mutex);
	cfi_delay_us(us);
	mutex_lock(&chip->mutex);
}

// With erase_suspend 1 a read (CHIP_READY) may interrupt an erase and a program (CHIP_WRITING) may
// not; with 2 or 3 both may. Another erase, or a lock or unlock, gets false and waits for the
// erase to end. Without an extended table, as in JEDEC mode, no erase is suspended.
bool may_suspend_erase(const cfi_pri_amdstd *cfip, int mode)
{
	if (!cfip || !(cfip->erase_suspend & 3))
		return false;
	return mode == CHIP_READY || (mode == CHIP_WRITING && (cfip->erase_suspend & 2));
}

void put_chip(map_info *map, flash_chip *chip, unsigned long adr);

/* Suspends the erase of chip for an operation of the given mode; the chip's mutex is held. */
int suspend_erase(map_info *map, flash_chip *chip, unsigned long adr, unsigned long timeo)
{
	// The suspend goes to the block being erased, not to adr, which is the address the new
	// operation wants and the one polled below.
	map_write(map, CMD(map, 0xb0), chip->erase_block);
	// oldstate is the note to put_chip that an erase has to be resumed. The suspending state makes
	// get_chip callers sleep while the poll below drops the mutex, and erase_suspended tells
	// wait_erase to restart its deadline.
	chip->oldstate = CHIP_ERASING;
	chip->state = CHIP_ERASE_SUSPENDING;
	chip->erase_suspended = 1;
	while (!chip_ready(map, adr)) {
		if (time_after(jiffies, timeo)) {
			// put_chip sends the resume and sets the state back to CHIP_ERASING, so the task in
			// wait_erase carries on. The caller gets an error and must not call put_chip itself.
			put_chip(map, chip, adr);
			printk(KERN_ERR "MTD %s(): chip not ready after erase suspend\n", "get_chip");
			return -EIO;
		}
		delay_unlocked(chip, 1);
	}
	chip->state = CHIP_READY;
	return 0;
}

// Called with the chip's mutex held and returns with it held, though it may be dropped on the way.
// On 0 the chip is the caller's until put_chip; on an error the caller just unlocks. States
// without a case, such as CHIP_WRITING or CHIP_ERASE_SUSPENDING, go straight to the sleep at the
// bottom.
int get_chip(map_info *map, flash_chip *chip, unsigned long adr, int mode)
{
	const cfi_pri_amdstd *cfip = extp_of(cfi_of(map));
	for (;;) {
		// One second, shared with suspend_erase. The jump to retry keeps this deadline while the
		// chip is polled, whereas a pass through the sleep starts a new one, since time spent
		// waiting for another task is not the chip's fault.
		unsigned long timeo = jiffies + HZ;
	retry:
		switch (chip->state) {
		case CHIP_STATUS:
			if (chip_ready(map, adr))
				return 0;
			if (time_after(jiffies, timeo)) {
				printk(KERN_ERR "Waiting for chip to be ready timed out.\n");
				return -EIO;
			}
			delay_unlocked(chip, 1);
			goto retry;
		case CHIP_READY:
		case CHIP_CFI_QUERY:
		case CHIP_ID_QUERY:
			return 0;
		case CHIP_ERASING:
			if (may_suspend_erase(cfip, mode))
				return suspend_erase(map, chip, adr, timeo);
			break;
		case CHIP_SHUTDOWN:
			return -EIO;
		}
		// The state is examined afresh after the wake-up, because another woken task may have
		// taken the chip first.
		sleep_on_chip(chip);
	}
}

/* Intel-made chips of this set that need a reset before the resume, and time after it. */
bool resume_needs_reset(const cfi_private *cfi)
{
	// With device_type 1 just the low byte of the id counts, so 0x7e and 0x227e both match; with
	// device_type 2 the whole id must be 0x227e.
	return cfi->mfr == CFI_MFR_INTEL && ((cfi->device_type == 1 && (cfi->id & 0xff) == 0x7e) ||
					     (cfi->device_type == 2 && cfi->id == 0x227e));
}

// Ends what get_chip began, with the mutex held. The choice rests on oldstate rather than state,
// and the address argument is ignored because a resume belongs to erase_block.
void put_chip(map_info *map, flash_chip *chip, unsigned long)
{
	cfi_private *cfi = cfi_of(map);
	switch (chip->oldstate) {
	case CHIP_ERASING:
		if (resume_needs_reset(cfi))
			map_write(map, CMD(map, 0xf0), chip->erase_block);
		// The word that starts a block erase also resumes a suspended one, so a fixup that changes
		// sector_erase_cmd changes the resume too.
		map_write(map, cfi->sector_erase_cmd, chip->erase_block);
		if (resume_needs_reset(cfi))
			cfi_delay_us(500);
		// Clearing oldstate keeps the next put_chip from sending a second resume. CHIP_ERASING
		// hands the chip back to the task sleeping in wait_erase, which the wake_up below rouses.
		chip->oldstate = CHIP_READY;
		chip->state = CHIP_ERASING;
		break;
	case CHIP_READY:
	case CHIP_STATUS:
		break;
	default:
		printk(KERN_ERR "MTD: put_chip() called with oldstate %d!!\n", chip->oldstate);
	}
	wake_up(&chip->wq);
}

constinit const cfi_chip_ops chip_ops = { .get_chip = get_chip, .put_chip = put_chip };

/* Without get_chip: the word-wise head and tail never suspend an erase. */
void wait_chip_ready(flash_chip *chip)
{
	while (chip->state != CHIP_READY)
		sleep_on_chip(chip);
}

/* Polls a program at adr until ready or its deadline; false on the software timeout. */
bool wait_program(map_info *map, flash_chip *chip, unsigned long adr, const char *fn)
{
	// The deadline is tested together with a fresh look at the chip. If this task was off the
	// processor for 50 ms while the program finished, the time is past but chip_ready holds, so
	// the loop goes on to return true instead of reporting a timeout.
	unsigned long timeo = jiffies + WRITE_TIMEOUT;
	for (;;) {
		if (chip->state != CHIP_WRITING) {
			/* Someone holds the chip: wait for it in that state again. */
			sleep_on_chip(chip);
			timeo = jiffies + WRITE_TIMEOUT;
			continue;
		}
		if (time_after(jiffies, timeo) && !chip_ready(map, adr)) {
			printk(KERN_WARNING "MTD %s(): software timeout\n", fn);
			return false;
		}
		if (chip_ready(map, adr))
			return true;
		delay_unlocked(chip, 1);
	}
}

/* Polls an erase at adr, its deadline restarted after each suspension. */
void wait_erase(map_info *map, flash_chip *chip, unsigned long adr, const char *fn)
{
	// Nothing is returned, even after a timeout: do_erase judges the result with chip_good. While
	// a reader or writer has the erase suspended the state is not CHIP_ERASING, so this task
	// sleeps and does not mistake their status for its own.
	unsigned long timeo = jiffies + ERASE_TIMEOUT;
	for (;;) {
		if (chip->state != CHIP_ERASING) {
			sleep_on_chip(chip);
			continue;
		}
		if (chip->erase_suspended) {
			// suspend_erase set the flag. The erase gets its full 20 seconds again, as the time it
			// stood suspended would otherwise count against it.
			timeo = jiffies + ERASE_TIMEOUT;
			chip->erase_suspended = 0;
		}
		if (chip_ready(map, adr))
			return;
		if (time_after(jiffies, timeo)) {
			printk(KERN_WARNING "MTD %s(): software timeout\n", fn);
			return;
		}
		// A millisecond's sleep without the mutex is the opening in which a read can enter
		// get_chip and suspend the erase.
		mutex_unlock(&chip->mutex);
		msleep(1);
		mutex_lock(&chip->mutex);
	}
}

void finish_op(map_info *map, flash_chip *chip, unsigned long adr)
{
	// The state must be set before put_chip. If this operation had suspended an erase, put_chip
	// changes the state to CHIP_ERASING; in the other order CHIP_READY would overwrite that and
	// wait_erase would sleep on.
	chip->state = CHIP_READY;
	vpp(map, 0);
	put_chip(map, chip, adr);
	mutex_unlock(&chip->mutex);
}

/* Reads. */

int do_read_onechip(map_info *map, flash_chip *chip, unsigned long adr, size_t len, u8 *buf)
{
	// Status is polled on whole bus words, so the address for get_chip is rounded down: with
	// bankwidth 2, adr 0x1003 gives 0x1002. The copy itself uses the unrounded address.
	unsigned long cmd_addr = (adr & ~(unsigned long)(map->bankwidth - 1)) + chip->start;
	adr += chip->start;
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, cmd_addr, CHIP_READY);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	// The copy runs with the mutex held, so no other task can take the chip out of array mode
	// halfway. A suspended erase resumes in put_chip afterwards.
	map_copy_from(map, buf, adr, ssize_t(len));
	put_chip(map, chip, cmd_addr);
	mutex_unlock(&chip->mutex);
	return 0;
}

int cfi_amdstd_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	return cfi_read_chips(map_of(mtd), from, len, retlen, buf, do_read_onechip);
}

/* Programs. */

using program_wait = void (*)(map_info *map, flash_chip *chip, unsigned long adr);

/*
 * datum programmed at adr, in up to four attempts; a word that already
 * holds it is left alone. -EIO when no attempt holds.
 */
int program_word(map_info *map, flash_chip *chip, unsigned long adr, map_word datum, program_wait wait)
{
	cfi_private *cfi = cfi_of(map);
	// Skipping an equal word saves a program cycle. It is done before Vpp is raised; the callers
	// lower Vpp in either case.
	if (map_word_equal(map, map_read(map, adr), datum))
		return 0;
	vpp(map, 1);
	// attempt runs from 0 to 3, which makes four tries, each with the full unlock sequence.
	// Programming can only turn ones into zeros, so wanting 0xffff where 0xfffe is stored fails
	// all four and ends in -EIO.
	for (int attempt = 0;; attempt++) {
		unlock_cycles(map, chip->start);
		send(map, 0xa0, cfi->addr_unlock1, chip->start);
		map_write(map, datum, adr);
		// The wait reports no result. Whether it saw the chip ready or ran out of time, chip_good
		// decides, so a word that turns out right after a timeout still counts as written.
		wait(map, chip, adr);
		if (chip_good(map, adr, datum))
			return 0;
		// The reset returns the chip to array mode, both for the next attempt and, after the last
		// one, for whoever uses the chip next.
		map_write(map, CMD(map, 0xf0), chip->start);
		if (attempt == MAX_WORD_RETRIES)
			return -EIO;
	}
}

/* With the mutex held: it is dropped for the typical time, then the chip is polled. */
void word_program_wait(map_info *map, flash_chip *chip, unsigned long adr)
{
	// The state must change before the mutex is dropped, or another task would find CHIP_READY in
	// get_chip and send commands into the running program. wait_program also expects exactly this
	// state.
	chip->state = CHIP_WRITING;
	mutex_unlock(&chip->mutex);
	inval(map, adr, map->bankwidth);
	cfi_delay_us(unsigned(chip->word_write_time));
	mutex_lock(&chip->mutex);
	wait_program(map, chip, adr, "do_write_oneword");
}

// adr is relative to the chip and the chip's start is added here. Once get_chip has succeeded,
// finish_op runs on failure as well as success, because it lowers Vpp, resumes a suspended erase
// and drops the mutex.
int do_write_oneword(map_info *map, flash_chip *chip, unsigned long adr, map_word datum)
{
	adr += chip->start;
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, adr, CHIP_WRITING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	ret = program_word(map, chip, adr, datum, word_program_wait);
	finish_op(map, chip, adr);
	return ret;
}

/* The bus word at chip offset ofs with bytes [start, start + n) from buf, once the chip is idle. */
map_word merge_word(map_info *map, flash_chip *chip, unsigned long ofs, int start, const u8 *buf, int n)
{
	mutex_lock(&chip->mutex);
	wait_chip_ready(chip);
	map_word w = map_read(map, ofs + chip->start);
	mutex_unlock(&chip->mutex);
	return map_word_load_partial(map, w, buf, start, n);
}

/* Moves on by n bytes; false when that crossed the last chip's end. */
bool advance(const cfi_private *cfi, int *chipnum, unsigned long *ofs, size_t n)
{
	*ofs += n;
	// A step may reach a chip's end but not pass it, as the offset restarts at 0 and a remainder
	// would be lost. With chipshift 20, 0xffffe plus 2 is 0x100000, which becomes offset 0 of the
	// next chip.
	if (*ofs >> cfi->chipshift) {
		(*chipnum)++;
		*ofs = 0;
		if (*chipnum == cfi->numchips)
			return false;
	}
	return true;
}

using word_writer = int (*)(map_info *map, flash_chip *chip, unsigned long adr, map_word datum);
using word_merger = map_word (*)(map_info *map, flash_chip *chip, unsigned long ofs, int start, const u8 *buf,
				 int n);

/* The unaligned head, the whole bus words, the tail: shared by the normal and the panic write. */
int write_words(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf, word_writer writer,
		word_merger merger)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	int bw = map->bankwidth;
	// With chipshift 24, address 0x1800002 is chip 1, offset 0x800002. The chip number is widened
	// to 64 bits before it is shifted back, so large devices do not overflow.
	int chipnum = int(to >> cfi->chipshift);
	unsigned long ofs = (unsigned long)(to - (u64(chipnum) << cfi->chipshift));

	if (ofs & (bw - 1)) {
		// With a 4-byte bus, 2 bytes written at offset 5 give bus_ofs 4, i 1 and n 2: bytes 5 and
		// 6 come from buf, 4 and 7 keep what the flash holds. The min covers a write that ends
		// inside this same word.
		unsigned long bus_ofs = ofs & ~(unsigned long)(bw - 1);
		int i = int(ofs - bus_ofs);
		int n = int(min(len, size_t(bw - i)));
		map_word w = merger(map, &cfi->chips[chipnum], bus_ofs, i, buf, n);
		int ret = writer(map, &cfi->chips[chipnum], bus_ofs, w);
		if (ret)
			return ret;
		buf += n;
		len -= n;
		*retlen += n;
		// Running off the last chip is not an error: the result is 0, and *retlen, raised after
		// each successful word, tells the caller how much was written.
		if (!advance(cfi, &chipnum, &ofs, n))
			return 0;
	}
	while (len >= size_t(bw)) {
		int ret = writer(map, &cfi->chips[chipnum], ofs, map_word_load(map, buf));
		if (ret)
			return ret;
		buf += bw;
		len -= bw;
		*retlen += bw;
		if (!advance(cfi, &chipnum, &ofs, bw))
			return 0;
	}
	if (len) {
		map_word w = merger(map, &cfi->chips[chipnum], ofs, 0, buf, int(len));
		int ret = writer(map, &cfi->chips[chipnum], ofs, w);
		if (ret)
			return ret;
		*retlen += len;
	}
	return 0;
}

int cfi_amdstd_write_words(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	return write_words(mtd, to, len, retlen, buf, do_write_oneword, merge_word);
}

/* The len bytes at adr hold buf, the last word read as chip_good reads. */
bool buffer_good(map_info *map, unsigned long adr, const u8 *buf, int len)
{
	// len must be a non-zero multiple of the bus width. With width 2 and len 8 the loop checks
	// offsets 0, 2 and 4, and chip_good checks offset 6, the word that wait_program polled.
	int bw = map->bankwidth;
	for (int z = 0; z < len - bw; z += bw)
		if (!map_word_equal(map, map_read(map, adr + z), map_word_load(map, buf + z)))
			return false;
	return chip_good(map, adr + len - bw, map_word_load(map, buf + len - bw));
}

// The range must lie within one write buffer page of the chip and be a multiple of the bus width;
// cfi_amdstd_write_buffers cuts its pieces that way. Unlike program_word there is no second
// attempt.
int do_write_buffer(map_info *map, flash_chip *chip, unsigned long adr, const u8 *buf, int len)
{
	cfi_private *cfi = cfi_of(map);
	int bw = map->bankwidth;
	adr += chip->start;
	unsigned long cmd_adr = adr;
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, cmd_adr, CHIP_WRITING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	vpp(map, 1);
	unlock_cycles(map, chip->start);
	map_write(map, CMD(map, 0x25), cmd_adr);
	chip->state = CHIP_WRITING_TO_BUFFER;
	int words = len / bw;
	// The chip expects the number of words less one: 32 bytes on a 2-byte bus are 16 words, sent
	// as 15. Exactly that many data writes must follow before the confirm.
	map_write(map, CMD(map, u32(words - 1)), cmd_adr);
	for (int z = 0; z < len; z += bw)
		map_write(map, map_word_load(map, buf + z), adr + z);
	// The chip gives its status at the last address loaded, so that is where the poll looks, not
	// at the start of the buffer.
	unsigned long last = adr + len - bw;
	map_write(map, CMD(map, 0x29), cmd_adr);
	// Set before the mutex is dropped: it keeps other tasks out, and wait_program would sleep in
	// any other state.
	chip->state = CHIP_WRITING;

	mutex_unlock(&chip->mutex);
	inval(map, adr, len);
	cfi_delay_us(unsigned(chip->word_write_time));
	mutex_lock(&chip->mutex);
	/*
	 * Ready is not enough: a worn cell or a target that was not erased
	 * ends the program in time with other bits than were sent.
	 */
	if (!wait_program(map, chip, last, "do_write_buffer") || !buffer_good(map, adr, buf, len)) {
		/* The write-to-buffer abort reset. */
		send(map, 0xaa, cfi->addr_unlock1, chip->start);
		send(map, 0x55, cfi->addr_unlock2, chip->start);
		// After an aborted buffer load a lone 0xf0 is not accepted; it has to follow the two
		// unlock cycles.
		send(map, 0xf0, cfi->addr_unlock1, chip->start);
		ret = -EIO;
	}
	finish_op(map, chip, adr);
	return ret;
}

int cfi_amdstd_write_buffers(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	int bw = map->bankwidth;
	// Bytes across all interleaved chips: interleave 2 with a size code of 5 gives 2 << 5 = 64.
	// The masks below depend on this being a power of two.
	size_t wbufsize = size_t(cfi->interleave) << cfi->ident->max_buf_write_size;
	int chipnum = int(to >> cfi->chipshift);
	unsigned long ofs = (unsigned long)(to - (u64(chipnum) << cfi->chipshift));

	if (ofs & (bw - 1)) {
		size_t local_len = min(len, size_t(bw - (ofs & (bw - 1))));
		int ret = cfi_amdstd_write_words(mtd, to, local_len, retlen, buf);
		if (ret)
			return ret;
		buf += local_len;
		len -= local_len;
		if (!advance(cfi, &chipnum, &ofs, local_len))
			return 0;
	}
	while (len >= size_t(bw) * 2) {
		// Each piece ends at a buffer boundary at the latest. With a 64-byte buffer, offset 0x30
		// and 100 bytes to write, the pieces are 16, 64 and 20. Rounding down to whole bus words
		// leaves an odd remainder for the word writer, as does a rest shorter than two bus words.
		size_t size = wbufsize - (ofs & (wbufsize - 1));
		if (size > len)
			size = len;
		size &= ~size_t(bw - 1);
		int ret = do_write_buffer(map, &cfi->chips[chipnum], ofs, buf, int(size));
		if (ret)
			return ret;
		buf += size;
		len -= size;
		*retlen += size;
		if (!advance(cfi, &chipnum, &ofs, size))
			return 0;
	}
	if (len) {
		size_t retlen_dregs = 0;
		// The word writer takes a device address, so chip number and offset are joined again here.
		// Its count is added even when it fails, which keeps *retlen at the bytes really written.
		int ret = cfi_amdstd_write_words(mtd, (u64(chipnum) << cfi->chipshift) + ofs, len, &retlen_dregs, buf);
		*retlen += retlen_dregs;
		return ret;
	}
	return 0;
}

/* The panic write: no mutex, no sleep, chip states left alone. */

int cfi_amdstd_panic_wait(map_info *map, flash_chip *chip, unsigned long adr)
{
	// A chip that its record calls ready and that has stopped toggling is used without a reset.
	// Since the panic path leaves the state unchanged, a chip caught in another state is reset
	// again before each word.
	if (chip->state == CHIP_READY && chip_ready(map, adr))
		return 0;
	for (int resets = 0; resets < PANIC_RESETS; resets++) {
		/* Whatever another task had started is cut short. */
		map_write(map, CMD(map, 0xf0), chip->start);
		for (int i = 0; i < PANIC_POLLS; i++) {
			if (chip_ready(map, adr))
				return 0;
			udelay(1);
		}
	}
	return -EBUSY;
}

void panic_program_wait(map_info *map, flash_chip *, unsigned long adr)
{
	// Busy-waits for at most about 2 ms, as sleeping is not possible here. The outcome is left to
	// chip_good in program_word.
	for (int i = 0; i < PANIC_POLLS && !chip_ready(map, adr); i++)
		udelay(1);
}

int do_panic_write_oneword(map_info *map, flash_chip *chip, unsigned long adr, map_word datum)
{
	adr += chip->start;
	if (cfi_amdstd_panic_wait(map, chip, adr))
		return -EIO;
	int ret = program_word(map, chip, adr, datum, panic_program_wait);
	vpp(map, 0);
	return ret;
}

map_word panic_merge_word(map_info *map, flash_chip *chip, unsigned long ofs, int start, const u8 *buf, int n)
{
	cfi_amdstd_panic_wait(map, chip, ofs + chip->start);
	return map_word_load_partial(map, map_read(map, ofs + chip->start), buf, start, n);
}

int cfi_amdstd_panic_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	return write_words(mtd, to, len, retlen, buf, do_panic_write_oneword, panic_merge_word);
}

/* Erases. */

/*
 * One erase polled at adr: the block at adr, or with whole_chip the chip
 * (adr then being its first unlock address). The mutex is taken here.
 */
int do_erase(map_info *map, flash_chip *chip, unsigned long adr, bool whole_chip, unsigned long from, ssize_t len,
	     const char *fn)
{
	cfi_private *cfi = cfi_of(map);
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, adr, whole_chip ? CHIP_WRITING : CHIP_ERASING);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	vpp(map, 1);
	// An erase takes six cycles: unlock, 0x80, unlock again, then either 0x10 at the unlock
	// address for the whole chip or the sector command at the block's own address.
	unlock_cycles(map, chip->start);
	send(map, 0x80, cfi->addr_unlock1, chip->start);
	unlock_cycles(map, chip->start);
	if (whole_chip)
		send(map, 0x10, cfi->addr_unlock1, chip->start);
	else
		map_write(map, cfi->sector_erase_cmd, adr);
	// All three fields must be set before the mutex is dropped: get_chip acts on the state,
	// suspend_erase and put_chip write to erase_block, and a stale flag would make wait_erase
	// restart its deadline for nothing.
	chip->state = CHIP_ERASING;
	chip->erase_suspended = 0;
	chip->erase_block = u32(adr);

	mutex_unlock(&chip->mutex);
	inval(map, from, len);
	// erase_time is in milliseconds, so times 500 gives half of it in microseconds: 1024 ms waits
	// 512000 us. Polling starts only after that.
	cfi_delay_us(unsigned(chip->erase_time) * 500);
	mutex_lock(&chip->mutex);
	wait_erase(map, chip, adr, fn);
	if (!chip_good(map, adr, map_word_ff(map))) {
		map_write(map, CMD(map, 0xf0), chip->start);
		ret = -EIO;
	}
	finish_op(map, chip, adr);
	return ret;
}

int do_erase_oneblock(map_info *map, flash_chip *chip, unsigned long adr, int len, void *)
{
	adr += chip->start;
	return do_erase(map, chip, adr, false, adr, len, "do_erase_oneblock");
}

void erase_done(erase_info *instr)
{
	// The state is set first because the callback may look at it. The erase functions call this on
	// success alone; a failure goes back as the return value without a callback.
	instr->state = MTD_ERASE_STATE_DONE;
	mtd_erase_callback(instr);
}

int cfi_amdstd_erase_varsize(mtd_info *mtd, erase_info *instr)
{
	int ret = cfi_varsize_frob(mtd, do_erase_oneblock, instr->addr, size_t(instr->len), nullptr);
	if (ret)
		return ret;
	erase_done(instr);
	return 0;
}

int do_erase_chip(map_info *map, flash_chip *chip)
{
	unsigned long adr = chip->start + cfi_cmd_offset(cfi_of(map)->addr_unlock1, map, cfi_of(map));
	return do_erase(map, chip, adr, true, 0, map->size, "do_erase_chip");
}

int cfi_amdstd_erase_chip(mtd_info *mtd, erase_info *instr)
{
	// The device is one erase unit when this function is installed, so a request for anything but
	// its full range is refused.
	if (instr->addr != 0 || instr->len != mtd->size)
		return -EINVAL;
	map_info *map = map_of(mtd);
	int ret = do_erase_chip(map, &cfi_of(map)->chips[0]);
	if (ret)
		return ret;
	erase_done(instr);
	return 0;
}

/* Block locks of Atmel and firmware-hub chips; no status is read back. */

int do_atmel_xxlock(map_info *map, flash_chip *chip, unsigned long adr, bool lock)
{
	cfi_private *cfi = cfi_of(map);
	adr += chip->start;
	// Neither state lets get_chip suspend an erase, so a lock change waits until a running erase
	// has finished.
	int state = lock ? CHIP_LOCKING : CHIP_UNLOCKING;
	mutex_lock(&chip->mutex);
	int ret = get_chip(map, chip, adr, state);
	if (ret) {
		mutex_unlock(&chip->mutex);
		return ret;
	}
	chip->state = state;
	if (lock) {
		unlock_cycles(map, chip->start);
		send(map, 0x80, cfi->addr_unlock1, chip->start);
		unlock_cycles(map, chip->start);
		map_write(map, CMD(map, 0x40), adr);
	} else {
		// Unlocking takes a shorter sequence than locking: a single 0xaa cycle and then 0x70 at
		// the block.
		send(map, 0xaa, cfi->addr_unlock1, chip->start);
		map_write(map, CMD(map, 0x70), adr);
	}
	chip->state = CHIP_READY;
	put_chip(map, chip, adr);
	mutex_unlock(&chip->mutex);
	return 0;
}

int do_atmel_lock(map_info *map, flash_chip *chip, unsigned long adr, int, void *)
{
	return do_atmel_xxlock(map, chip, adr, true);
}

int do_atmel_unlock(map_info *map, flash_chip *chip, unsigned long adr, int, void *)
{
	return do_atmel_xxlock(map, chip, adr, false);
}

int cfi_atmel_lock(mtd_info *mtd, u64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_atmel_lock, ofs, size_t(len), nullptr);
}

int cfi_atmel_unlock(mtd_info *mtd, u64 ofs, u64 len)
{
	return cfi_varsize_frob(mtd, do_atmel_unlock, ofs, size_t(len), nullptr);
}

int fwh_lock_varsize(mtd_info *mtd, u64 ofs, u64 len) { return cfi_fwh_lock(mtd, ofs, len, true, &chip_ops); }
int fwh_unlock_varsize(mtd_info *mtd, u64 ofs, u64 len) { return cfi_fwh_lock(mtd, ofs, len, false, &chip_ops); }

/* The secured-silicon area: 8 bytes a chip. */
int cfi_amdstd_secsi_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	// The areas are strung together 8 bytes apiece: 6 bytes from offset 13 are 3 bytes at offset 5
	// of chip 1 and 3 at offset 0 of chip 2. Past the last chip the loop ends with 0 and a short
	// *retlen.
	int chipnum = int(from >> 3);
	unsigned long ofs = (unsigned long)(from & 7);
	while (len && chipnum < cfi->numchips) {
		size_t thislen = min(len, size_t(8 - ofs));
		flash_chip *chip = &cfi->chips[chipnum];
		mutex_lock(&chip->mutex);
		wait_chip_ready(chip);
		unlock_cycles(map, chip->start);
		send(map, 0x88, cfi->addr_unlock1, chip->start);
		map_copy_from(map, buf, chip->start + ofs, ssize_t(thislen));
		// The exit sequence must be sent before the mutex is released; until then the chip shows
		// this area in place of the array, and a normal read would return its bytes.
		unlock_cycles(map, chip->start);
		send(map, 0x90, cfi->addr_unlock1, chip->start);
		send(map, 0x00, cfi->addr_unlock1, chip->start);
		wake_up(&chip->wq);
		mutex_unlock(&chip->mutex);
		*retlen += thislen;
		len -= thislen;
		buf += thislen;
		ofs = 0;
		chipnum++;
	}
	return 0;
}

/* Sync, power management, reboot and destroy. */

void cfi_amdstd_sync(mtd_info *mtd) { cfi_sync_chips(cfi_of(map_of(mtd))); }

int cfi_amdstd_suspend(mtd_info *mtd) { return cfi_suspend_chips(cfi_of(map_of(mtd))); }

void cfi_amdstd_resume(mtd_info *mtd)
{
	cfi_resume_chips(map_of(mtd), 0xf0, "Argh. Chip not in PM_SUSPENDED state upon resume()\n");
}

/* Leaves every chip in array mode for the boot loader; nothing starts on them afterwards. */
void cfi_amdstd_reset(mtd_info *mtd) { cfi_shutdown_chips(map_of(mtd), 0xf0, &chip_ops); }

int cfi_amdstd_reboot(notifier_block *nb, unsigned long, void *)
{
	cfi_amdstd_reset(container_of(nb, mtd_info, reboot_notifier));
	return NOTIFY_DONE;
}

void cfi_amdstd_destroy(mtd_info *mtd)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	// The reset needs cfi and its chips, so it comes before the frees, and the notifier is removed
	// before they go so that a reboot cannot reach freed memory. The mtd structure itself is not
	// freed here.
	cfi_amdstd_reset(mtd);
	unregister_reboot_notifier(&mtd->reboot_notifier);
	kfree(cfi->cmdset_priv);
	kfree(cfi->ident);
	kfree(cfi);
	kfree(mtd->erase_regions);
}

/* Fixups. */

cfi_private *cfi_of_mtd(mtd_info *mtd) { return cfi_of(map_of(mtd)); }

void fixup_convert_atmel_pri(mtd_info *mtd)
{
	cfi_private *cfi = cfi_of_mtd(mtd);
	cfi_pri_amdstd *extp = extp_of(cfi);
	cfi_pri_atmel atmel;
	// The Atmel fields are copied out first because the record is rewritten in place. The five
	// shared bytes stay and the other 11 of 16 are cleared, so the other functions here can treat
	// it as an AMD table.
	memcpy(&atmel, extp, sizeof(atmel));
	memset(reinterpret_cast<u8 *>(extp) + 5, 0, sizeof(*extp) - 5);
	if (atmel.features & 0x02)
		extp->erase_suspend = 2;
	/* This one chip says the opposite. */
	if (cfi->id == 0x00d6)
		extp->top_bottom = atmel.bottom_boot ? TOP_BOOT : BOTTOM_BOOT;
	else
		extp->top_bottom = atmel.bottom_boot ? BOTTOM_BOOT : TOP_BOOT;
	/* No buffered writes. */
	cfi->ident->buf_write_timeout_typ = 0;
	cfi->ident->buf_write_timeout_max = 0;
}

void fixup_amd_bootblock(mtd_info *mtd)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	// The ASCII version makes a comparable number: 1.1 is 0x31 * 256 + 0x31 = 0x3131 and 1.0 is
	// 0x3130. From 1.1 on, the table's own top_bottom is kept.
	cfi_pri_amdstd *extp = extp_of(cfi);
	/* Tables before 1.1 do not say where the boot block is. */
	if (extp->major_version * 256 + extp->minor_version >= 0x3131)
		return;
	// Tested first because 0xba has bit 0x80 set and would otherwise be taken for a top-boot chip
	// by the next branch.
	if ((cfi->id == 0xba || cfi->id == 0x22ba) && cfi->mfr == MFR_MACRONIX) {
		extp->top_bottom = BOTTOM_BOOT;
	} else if (cfi->id & 0x80) {
		printk(KERN_WARNING "%s: JEDEC Device ID is 0x%02X. Assuming broken CFI table.\n", map->name,
		       cfi->id);
		extp->top_bottom = TOP_BOOT;
	} else {
		extp->top_bottom = BOTTOM_BOOT;
	}
}

void fixup_use_secsi(mtd_info *mtd)
{
	mtd->read_fact_prot_reg = cfi_amdstd_secsi_read;
	mtd->read_user_prot_reg = cfi_amdstd_secsi_read;
}

void fixup_s29gl064n_sectors(mtd_info *mtd)
{
	cfi_private *cfi = cfi_of_mtd(mtd);
	if ((cfi->ident->erase_region_info[0] & 0xffff) == 0x003f) {
		// The low 16 bits hold the number of blocks less one: 0x3f means 64, and setting 0x40
		// makes it 0x7f, which is 128.
		cfi->ident->erase_region_info[0] |= 0x0040;
		printk(KERN_WARNING "%s: Bad S29GL064N CFI data; adjust from 64 to 128 sectors\n", mtd->name);
	}
}

void fixup_s29gl032n_sectors(mtd_info *mtd)
{
	cfi_private *cfi = cfi_of_mtd(mtd);
	/* The record holds only the regions the chip reported. */
	if (cfi->ident->num_erase_regions > 1 && (cfi->ident->erase_region_info[1] & 0xffff) == 0x007e) {
		// 0x7e stands for 127 blocks; clearing 0x40 leaves 0x3e, which is 63.
		cfi->ident->erase_region_info[1] &= ~0x0040u;
		printk(KERN_WARNING "%s: Bad S29GL032N CFI data; adjust from 127 to 63 sectors\n", mtd->name);
	}
}

void fixup_s29ns512p_sectors(mtd_info *mtd)
{
	cfi_private *cfi = cfi_of_mtd(mtd);
	// The low half, 0x01ff, is 512 blocks; the high half, 0x0200, counts units of 256 bytes and
	// gives 128 KiB each.
	cfi->ident->erase_region_info[0] = 0x020001ff;
	printk(KERN_WARNING "%s: Bad S29NS512P CFI data; adjust to 512 sectors\n", mtd->name);
}

void fixup_sst39vf(mtd_info *mtd)
{
	cfi_private *cfi = cfi_of_mtd(mtd);
	cfi->ident->num_erase_regions = 1;
	cfi->addr_unlock1 = 0x5555;
	cfi->addr_unlock2 = 0x2aaa;
}

void fixup_sst39vf_rev_b(mtd_info *mtd)
{
	map_info *map = map_of(mtd);
	cfi_private *cfi = cfi_of(map);
	cfi->ident->num_erase_regions = 1;
	cfi->addr_unlock1 = 0x555;
	cfi->addr_unlock2 = 0x2aa;
	cfi->sector_erase_cmd = CMD(map, 0x50);
}

void fixup_sst38vf640x_sectorsize(mtd_info *mtd)
{
	cfi_private *cfi = cfi_of_mtd(mtd);
	fixup_sst39vf_rev_b(mtd);
	// 0x0020 units of 256 bytes are 8 KiB, and 0x03ff means 1024 blocks, together 8 MiB per chip.
	cfi->ident->erase_region_info[0] = 0x002003ff;
	printk(KERN_WARNING "%s: Bad 38VF640x CFI data; adjusting sector size from 64 to 8KiB\n", mtd->name);
}

void fixup_use_write_buffers(mtd_info *mtd)
{
	if (cfi_of_mtd(mtd)->ident->buf_write_timeout_typ)
		mtd->write = cfi_amdstd_write_buffers;
}

void fixup_use_fwh_lock(mtd_info *mtd)
{
	printk(KERN_NOTICE "using fwh lock/unlock method\n");
	mtd->lock = fwh_lock_varsize;
	mtd->unlock = fwh_unlock_varsize;
}

void fixup_use_erase_chip(mtd_info *mtd)
{
	cfi_private *cfi = cfi_of_mtd(mtd);
	// A block count field of 0 means one block, so a single region with it is a chip that can only
	// be erased whole.
	if (cfi->ident->num_erase_regions == 1 && (cfi->ident->erase_region_info[0] & 0xffff) == 0)
		mtd->erase = cfi_amdstd_erase_chip;
}

void fixup_use_atmel_lock(mtd_info *mtd)
{
	mtd->lock = cfi_atmel_lock;
	mtd->unlock = cfi_atmel_unlock;
	mtd->flags |= MTD_FLAG_LOCKED_AT_POWERUP;
}

// The order matters: the Atmel conversion comes first and clears the buffer timeouts, and
// fixup_use_write_buffers comes last and tests them, so converted chips keep the word writer. The
// zero entry ends the table.
const cfi_fixup_entry cfi_fixup_table[] = {
	{ CFI_MFR_ATMEL, CFI_ID_ANY, fixup_convert_atmel_pri },
	{ MFR_AMD, CFI_ID_ANY, fixup_amd_bootblock },
	{ MFR_AMIC, CFI_ID_ANY, fixup_amd_bootblock },
	{ MFR_MACRONIX, CFI_ID_ANY, fixup_amd_bootblock },
	{ MFR_AMD, 0x0050, fixup_use_secsi },
	{ MFR_AMD, 0x0053, fixup_use_secsi },
	{ MFR_AMD, 0x0055, fixup_use_secsi },
	{ MFR_AMD, 0x0056, fixup_use_secsi },
	{ MFR_AMD, 0x005c, fixup_use_secsi },
	{ MFR_AMD, 0x005f, fixup_use_secsi },
	{ MFR_AMD, 0x0c01, fixup_s29gl064n_sectors },
	{ MFR_AMD, 0x1301, fixup_s29gl064n_sectors },
	{ MFR_AMD, 0x1a00, fixup_s29gl032n_sectors },
	{ MFR_AMD, 0x1a01, fixup_s29gl032n_sectors },
	{ MFR_AMD, 0x3f00, fixup_s29ns512p_sectors },
	{ MFR_SST, 0x536a, fixup_sst38vf640x_sectorsize },
	{ MFR_SST, 0x536b, fixup_sst38vf640x_sectorsize },
	{ MFR_SST, 0x536c, fixup_sst38vf640x_sectorsize },
	{ MFR_SST, 0x536d, fixup_sst38vf640x_sectorsize },
	{ CFI_MFR_ANY, CFI_ID_ANY, fixup_use_write_buffers },
	{ 0, 0, nullptr },
};

// Applied after setup_cfi_mode has set the usual unlock addresses, so the values these fixups
// choose are the ones that remain. It runs even when no extended table was read.
const cfi_fixup_entry cfi_nopri_fixup_table[] = {
	{ MFR_SST, 0x234a, fixup_sst39vf },
	{ MFR_SST, 0x234b, fixup_sst39vf },
	{ MFR_SST, 0x235a, fixup_sst39vf },
	{ MFR_SST, 0x235b, fixup_sst39vf },
	{ MFR_SST, 0x235c, fixup_sst39vf_rev_b },
	{ MFR_SST, 0x235d, fixup_sst39vf_rev_b },
	{ MFR_SST, 0x236c, fixup_sst39vf_rev_b },
	{ MFR_SST, 0x236d, fixup_sst39vf_rev_b },
	{ 0, 0, nullptr },
};

const cfi_fixup_entry jedec_fixup_table[] = {
	{ MFR_SST, 0x0060, fixup_use_fwh_lock },
	{ MFR_SST, 0x0050, fixup_use_fwh_lock },
	{ MFR_SST, 0x005a, fixup_use_fwh_lock },
	{ 0, 0, nullptr },
};

// Applied in both CFI and JEDEC mode, after the other tables, because fixup_use_erase_chip has to
// see the corrected region data.
const cfi_fixup_entry fixup_table[] = {
	{ CFI_MFR_ANY, CFI_ID_ANY, fixup_use_erase_chip },
	{ CFI_MFR_ATMEL, 0x00d6, fixup_use_atmel_lock },
	{ 0, 0, nullptr },
};

/* Set-up. */

void fix_version(cfi_private *cfi, cfi_pri_amdstd *extp)
{
	if (cfi->mfr == MFR_SAMSUNG &&
	    ((extp->major_version == '0' && extp->minor_version == '0') ||
	     (extp->major_version == '3' && extp->minor_version == '3'))) {
		printk(KERN_NOTICE "  Fixing Samsung's Amd/Fujitsu Extended Query version to 1.%c\n",
		       extp->minor_version);
		// Only the major digit changes: 0.0 becomes 1.0 and 3.3 becomes 1.3, both of which pass
		// the version check in setup_cfi_mode.
		extp->major_version = '1';
	}
	/* These report 0xFF.0xFF. */
	if (cfi->mfr == MFR_SST && (cfi->id >> 4) == 0x536) {
		extp->major_version = '1';
		extp->minor_version = '0';
	}
}

void reverse_regions(cfi_ident *ident)
{
	int n = ident->num_erase_regions;
	// Swaps from both ends inwards: four regions exchange 0 with 3 and 1 with 2, and with an odd
	// number the middle one stays.
	for (int i = 0; i < n / 2; i++) {
		u32 swap = ident->erase_region_info[i];
		ident->erase_region_info[i] = ident->erase_region_info[n - 1 - i];
		ident->erase_region_info[n - 1 - i] = swap;
	}
}

/* The extended table and what follows from it; false when the chips are refused. */
bool setup_cfi_mode(mtd_info *mtd, map_info *map, int primary)
{
	cfi_private *cfi = cfi_of(map);
	u16 adr = primary ? cfi->ident->primary_table : cfi->ident->alt_table;
	auto *extp = static_cast<cfi_pri_amdstd *>(cfi_read_pri(map, adr, sizeof(cfi_pri_amdstd), "Amd/Fujitsu"));
	if (extp) {
		fix_version(cfi, extp);
		if (extp->major_version != '1' || extp->minor_version < '0' || extp->minor_version > '5') {
			printk(KERN_ERR "  Unknown Amd/Fujitsu Extended Query version %c.%c (%#02x/%#02x).\n",
			       extp->major_version, extp->minor_version, extp->major_version, extp->minor_version);
			// Freed while cfi->cmdset_priv does not yet point to it, so the caller's own kfree of
			// that field cannot free it a second time.
			kfree(extp);
			return false;
		}
		printk(KERN_INFO "  Amd/Fujitsu Extended Query version %c.%c.\n", extp->major_version,
		       extp->minor_version);
		cfi->cmdset_priv = extp;
		cfi_fixup(mtd, cfi_fixup_table);

		// Read after the fixups, since they may fill in or change top_bottom. Values 2 to 5 are
		// accepted, but only 3 reverses the regions.
		int bootloc = extp->top_bottom;
		if (bootloc < 2 || bootloc > 5) {
			printk(KERN_WARNING "%s: CFI contains unrecognised boot bank location (%d). Assuming bottom.\n",
			       map->name, bootloc);
			bootloc = BOTTOM_BOOT;
		}
		if (bootloc == TOP_BOOT && cfi->ident->num_erase_regions > 1) {
			printk(KERN_WARNING "%s: Swapping erase regions for top-boot CFI table.\n", map->name);
			reverse_regions(cfi->ident);
		}
		cfi->addr_unlock1 = 0x555;
		cfi->addr_unlock2 = 0x2aa;
	}
	cfi_fixup(mtd, cfi_nopri_fixup_table);
	// Without both unlock addresses no program or erase command can be formed. When no extended
	// table was found, a fixup above may still have supplied them.
	return cfi->addr_unlock1 && cfi->addr_unlock2;
}

/* The erase-region table of all chips; false when the regions do not fill a chip. */
bool setup_regions(mtd_info *mtd, cfi_private *cfi)
{
	int nregions = cfi->ident->num_erase_regions;
	/* No sum of regions matches a size code past 61. */
	u64 devsize = cfi->ident->dev_size < 62 ? u64(cfi->interleave) << cfi->ident->dev_size : ~0ull;
	mtd->size = u64(devsize) * cfi->numchips;
	mtd->numeraseregions = nregions * cfi->numchips;
	mtd->erase_regions =
		static_cast<mtd_erase_region *>(kmalloc(sizeof(mtd_erase_region) * mtd->numeraseregions, GFP_KERNEL));
	if (!mtd->erase_regions) {
		printk(KERN_WARNING "Failed to allocate memory for MTD erase region info\n");
		return false;
	}
	unsigned long offset = 0;
	for (int i = 0; i < nregions; i++) {
		u32 info = cfi->ident->erase_region_info[i];
		// The high half counts 256-byte units and the low half is the block count less one:
		// 0x0100007f is 64 KiB times 128, or 8 MiB. Interleaved chips erase together, so two of
		// them make each block 128 KiB.
		unsigned long ersize = ((info >> 8) & ~0xfful) * cfi->interleave;
		unsigned long ernum = (info & 0xffff) + 1;
		// The device's erasesize ends up as that of its largest blocks; smaller boot blocks show
		// only in the region table.
		if (mtd->erasesize < ersize)
			mtd->erasesize = u32(ersize);
		for (int j = 0; j < cfi->numchips; j++) {
			// Entries are grouped by chip, which keeps the offsets ascending: with two regions a
			// chip, region 0 of chip 1 is entry 2.
			mtd_erase_region &r = mtd->erase_regions[j * nregions + i];
			r = {};
			r.offset = u64(j) * devsize + offset;
			r.erasesize = u32(ersize);
			r.numblocks = u32(ernum);
		}
		offset += ersize * ernum;
	}
	// The regions must add up to exactly one set of interleaved chips, or the offsets stored above
	// would be wrong. The table is left allocated, and the caller frees it.
	if (offset != devsize) {
		printk(KERN_WARNING "Sum of regions (%lx) != total size of set of interleaved chips (%llx)\n", offset,
		       (unsigned long long)devsize);
		return false;
	}
	return true;
}

mtd_info *cmdset_0002(map_info *map, int primary)
{
	cfi_private *cfi = cfi_of(map);
	// Zeroed, so operations nobody sets stay null, and erase_regions can be passed to kfree even
	// if set-up fails before it is allocated.
	mtd_info *mtd = static_cast<mtd_info *>(kmalloc(sizeof(mtd_info), GFP_KERNEL | __GFP_ZERO));
	if (!mtd) {
		printk(KERN_WARNING "Failed to allocate memory for MTD device\n");
		return nullptr;
	}
	mtd->priv = map;
	mtd->type = MTD_TYPE_NOR;
	// These are defaults and must be in place before any fixup runs, as the fixups replace write
	// and erase and add the lock operations.
	mtd->erase = cfi_amdstd_erase_varsize;
	mtd->write = cfi_amdstd_write_words;
	mtd->read = cfi_amdstd_read;
	mtd->sync = cfi_amdstd_sync;
	mtd->suspend = cfi_amdstd_suspend;
	mtd->resume = cfi_amdstd_resume;
	mtd->panic_write = cfi_amdstd_panic_write;
	mtd->flags = MTD_FLAG_CAP_NORFLASH;
	mtd->name = map->name;
	mtd->writesize = 1;
	mtd->writebufsize = u32(cfi->interleave) << cfi->ident->max_buf_write_size;
	mtd->reboot_notifier.notifier_call = cfi_amdstd_reboot;

	if (cfi->cfi_mode == CFI_MODE_CFI) {
		if (!setup_cfi_mode(mtd, map, primary)) {
			kfree(cfi->cmdset_priv);
			cfi->cmdset_priv = nullptr;
			kfree(mtd);
			return nullptr;
		}
	} else {
		cfi_fixup(mtd, jedec_fixup_table);
	}
	cfi_fixup(mtd, fixup_table);

	for (int i = 0; i < cfi->numchips; i++) {
		flash_chip *chip = &cfi->chips[i];
		// The query record holds powers of two: 4 gives 16 us for a word program, and 10 gives
		// 1024 ms for a block erase.
		chip->word_write_time = 1 << cfi->ident->word_write_timeout_typ;
		chip->buffer_write_time = 1 << cfi->ident->buf_write_timeout_typ;
		chip->erase_time = 1 << cfi->ident->block_erase_timeout_typ;
		chip->point_count = 0;
		init_waitqueue_head(&chip->wq);
	}
	map->chip_drv = &cfi_amdstd_chipdrv;

	printk(KERN_NOTICE "number of %s chips: %d\n", cfi->cfi_mode == CFI_MODE_CFI ? "CFI" : "JEDEC",
	       cfi->numchips);
	if (!setup_regions(mtd, cfi)) {
		kfree(mtd->erase_regions);
		kfree(mtd);
		kfree(cfi->cmdset_priv);
		// Cleared so that a later free of cfi's data does not meet the pointer just freed.
		cfi->cmdset_priv = nullptr;
		return nullptr;
	}
	// Registered last, when nothing can fail any more, so no error path has to unregister it
	// before freeing mtd.
	register_reboot_notifier(&mtd->reboot_notifier);
	return mtd;
}

} // namespace

/* Reached by check_cmd_set through these exported names. */
extern "C" mtd_info *cfi_cmdset_0002(map_info *map, int primary) { return cmdset_0002(map, primary); }
extern "C" mtd_info *cfi_cmdset_0006(map_info *map, int primary) { return cmdset_0002(map, primary); }
extern "C" mtd_info *cfi_cmdset_0701(map_info *map, int primary) { return cmdset_0002(map, primary); }
EXPORT_SYMBOL(cfi_cmdset_0002);
EXPORT_SYMBOL(cfi_cmdset_0006);
EXPORT_SYMBOL(cfi_cmdset_0701);
