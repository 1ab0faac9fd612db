/* The AMD/Fujitsu-protocol NOR chip (amd_flash.h). */
#include "amd_flash.h"
#include "nor_power_cut.h"
#include "sim.h"
#include <qarno/slab.h>
#include <qarno/string.h>

namespace sim {

namespace {

// Simulates the chip as a state machine driven by bus accesses. Writes reach command(), which
// steps the mode through the unlock cycles to an operation; reads reach read16(), which answers
// with cells, identification, query bytes or status according to the mode. No timer runs:
// start_busy() notes an end time, and a later access calls advance(), which changes the cells once
// the clock has passed it. The state is one chip object beside a page pool, so amd_flash_setup()
// has to come before any access. READ stays first because a zeroed chip must be in read mode.
enum mode {
	READ,
	UNLOCK1,   /* 0xAA seen */
	UNLOCK2,   /* 0xAA 0x55 seen */
	AUTOSELECT,
	QUERY,
	PROGRAM,   /* 0xA0 seen: the data word comes next */
	ERASE_SETUP,   /* 0x80 seen */
	ERASE_UNLOCK1,
	ERASE_UNLOCK2,
	BUF_COUNT, /* 0x25 seen: the count comes next */
	BUF_DATA,
	BUF_CONFIRM,
	BUF_ABORT,
	BUSY_PROGRAM,
	BUSY_ERASE,
	SUSPENDING,
	SUSPENDED,
};

struct chip {
	amd_flash_config c;
	int mode;
	bool in_suspend;     /* commands come while an erase is suspended */
	bool busy_chip_erase;
	bool failed;         /* the operation in course ends with DQ5 */
	u64 end_ns;          /* of the operation in course */
	u64 erase_left_ns;   /* of a suspended erase */
	u32 erase_start, erase_len; /* byte range of the erase */
	u32 prog_ofs;        /* last programmed word */
	u16 prog_data;
	bool toggle, toggle2;
	// A nonzero buf_words also marks a buffered program; at zero, prog_ofs and prog_data hold a
	// single word.
	u32 buf_page, buf_words, buf_got;
	u32 buf_ofs[256];
	u16 buf_val[256];
	unsigned fail_erases, fail_programs; /* operations still to fail */
	u32 stuck_ofs;
	u16 stuck_mask;
	/* the power cut: armed after this many more status reads, or the chip is off */
	bool cut_armed, off;
	unsigned cut_reads;
};

constinit chip the;

/*
 * Cells in 4 KiB pages from a small pool: a page never programmed reads
 * as erased. The pool is the kernel's memory, taken at the first set-up,
 * so that the simulation's own image stays small.
 */
constexpr u32 PAGE = 4096, NPAGES = AMD_FLASH_MAX / PAGE, POOL = 64;
u8 (*pool)[PAGE];
u16 page_of[NPAGES]; /* pool index + 1; 0: erased */
u16 pool_used;

u8 *page(u32 ofs, bool make)
{
	u16 &p = page_of[ofs / PAGE];
	if (!p) {
		if (!make)
			return nullptr;
		if (!pool || pool_used == POOL)
			fatal("amd_flash: more pages programmed than the pool holds, at", ofs);
		p = ++pool_used;
		// Filled when handed out, since the pool outlives a set-up and may hold bytes from an
		// earlier one.
		memset(pool[p - 1], 0xff, PAGE);
	}
	return pool[p - 1];
}

u8 cell_byte(u32 ofs)
{
	const u8 *pg = page(ofs, false);
	return pg ? pg[ofs % PAGE] : 0xff;
}

void set_byte(u32 ofs, u8 v)
{
	// Writing 0xff to an absent page changes nothing, so it must not use up a pool page.
	if (v != 0xff || page(ofs, false))
		page(ofs, true)[ofs % PAGE] = v;
}

/* Pages go back to erased; the pool is not reused (a test programs little). */
void erase_range(u32 start, u32 len)
{
	for (u32 o = start; o < start + len; o++)
		if (u8 *pg = page(o, false))
			pg[o % PAGE] = 0xff;
}

u32 chip_bytes() { return 1u << the.c.dev_size; }

/* The regions in address order. */
u32 region_word(int i)
{
	// sector_of() adds up sizes from offset 0, so it needs the lowest region first whichever way
	// the table is listed.
	return the.c.regions_reversed ? the.c.region[the.c.nregions - 1 - i] : the.c.region[i];
}

/* Start and length of the sector holding byte offset ofs. */
void sector_of(u32 ofs, u32 *start, u32 *len)
{
	u32 o = 0;
	for (int i = 0; i < the.c.nregions; i++) {
		u32 w = region_word(i);
		// With the default regions, 0x00200007 gives size 0x2000 and n 8, ending at 0x10000.
		// Offset 0x5000 then falls in the sector at 0x4000, and offset 0x23000 in the next
		// region's sector at 0x20000.
		u32 size = (w >> 16) * 256, n = (w & 0xffff) + 1;
		if (ofs < o + size * n) {
			*start = o + (ofs - o) / size * size;
			*len = size;
			return;
		}
		o += size * n;
	}
	*start = ofs;
	*len = 2;
}

u16 cell(u32 ofs) { return u16(cell_byte(ofs) | cell_byte(ofs + 1) << 8); }

void program(u32 ofs, u16 v)
{
	u16 keep = ofs == the.stuck_ofs ? the.stuck_mask : 0;
	u16 now = cell(ofs);
	// A stuck bit keeps its present value, so it stays 1 only if it still is 1. Programming 0x1234
	// over 0xffff with mask 0x0001 leaves 0x1235.
	u16 w = u16((now & v) | (now & keep));
	set_byte(ofs, u8(w));
	set_byte(ofs + 1, u8(w >> 8));
}

bool take_fault(unsigned *n)
{
	if (!*n)
		return false;
	(*n)--;
	return true;
}

void start_busy(int m, u64 ns, bool fail)
{
	the.mode = m;
	the.end_ns = clock_ns() + ns;
	the.failed = fail;
}

/* Ends an operation whose time has come. */
void advance()
{
	u64 now = clock_ns();
	if (the.mode == SUSPENDING && now >= the.end_ns) {
		the.mode = SUSPENDED;
		amd_flash_seen.suspends++;
	}
	// A failed operation stops here however late it is: its cells stay unchanged and the mode
	// stays busy until a reset.
	if ((the.mode != BUSY_PROGRAM && the.mode != BUSY_ERASE) || now < the.end_ns || the.failed)
		return;
	if (the.mode == BUSY_ERASE) {
		erase_range(the.erase_start, the.erase_len);
		amd_flash_seen.erases_done++;
		the.mode = READ;
		return;
	}
	if (the.buf_words) {
		for (u32 i = 0; i < the.buf_words; i++)
			program(the.buf_ofs[i], the.buf_val[i]);
		// Back to zero, or the next look at this field would take a single-word program for a
		// buffered one.
		the.buf_words = 0;
		amd_flash_seen.buffers_done++;
	} else {
		program(the.prog_ofs, the.prog_data);
		amd_flash_seen.programs_done++;
	}
	// A program done during a suspended erase goes back to the suspend, so that the erase can
	// still be resumed.
	the.mode = the.in_suspend ? SUSPENDED : READ;
}

// The first test keeps the unsigned subtraction from wrapping for offsets below the range.
bool in_erase(u32 ofs) { return ofs >= the.erase_start && ofs - the.erase_start < the.erase_len; }

u16 status(u32 ofs)
{
	u16 s = 0;
	bool erase = the.mode == BUSY_ERASE || the.mode == SUSPENDING;
	if (the.mode == BUSY_PROGRAM || the.mode == BUF_ABORT)
		s |= ~the.prog_data & 0x80;
	// DQ6 stands still in a suspend, which is how a poller tells it from a running erase.
	if (the.mode != SUSPENDED) {
		the.toggle = !the.toggle;
		s |= the.toggle ? 0x40 : 0;
	}
	// DQ5 waits for the end time, so a doomed operation looks like a good one until then.
	if (the.failed && clock_ns() >= the.end_ns)
		s |= 0x20;
	if (erase)
		s |= 0x08;
	if (the.mode == BUF_ABORT)
		s |= 0x02;
	if ((erase || the.mode == SUSPENDED) && in_erase(ofs)) {
		the.toggle2 = !the.toggle2;
		s |= the.toggle2 ? 0x04 : 0;
	}
	return s;
}

u8 query_byte(u32 q)
{
	const amd_flash_config &c = the.c;
	static const char qry[] = "QRY";
	if (q >= 0x10 && q < 0x13)
		return u8(qry[q - 0x10]);
	// Each region word is given low byte first: 0x00200007 reads as 07, 00, 20, 00 from address
	// 0x2d.
	if (q >= 0x2d && q < 0x2d + 4u * c.nregions)
		return u8(c.region[(q - 0x2d) / 4] >> (8 * ((q - 0x2d) % 4)));
	if (q >= 0x40 && q < 0x50 && !c.no_pri) {
		static const char pri[] = "PRI";
		switch (q - 0x40) {
		case 0: case 1: case 2: return u8(pri[q - 0x40]);
		case 3: return c.pri_major;
		case 4: return c.pri_minor;
		case 6: return c.erase_suspend;
		case 15: return c.top_bottom;
		}
		return 0;
	}
	switch (q) {
	case 0x13: return 0x02; /* AMD/Fujitsu command set */
	case 0x15: return c.no_pri ? 0 : 0x40;
	case 0x1b: return 0x27;
	case 0x1c: return 0x36;
	case 0x1f: return c.word_write_typ;
	case 0x20: return c.buf_write_typ;
	case 0x21: return c.block_erase_typ;
	case 0x22: return c.chip_erase_typ;
	case 0x23: case 0x25: case 0x26: return 4;
	case 0x24: return c.buf_write_typ ? 4 : 0;
	case 0x27: return c.dev_size;
	case 0x28: return 0x02;
	case 0x2a: return c.max_buf_write_size;
	case 0x2c: return c.nregions;
	}
	return 0;
}

/*
 * The power goes midway: a program has done the first half of its words
 * and half of the next one's bits, an erase has erased the first half of
 * its range. The chip then stays off.
 */
void power_cut()
{
	if (the.mode == BUSY_PROGRAM) {
		// With 16 words, words 0 to 7 are programmed in full and word 8 by half. A single word
		// gives n / 2 = 0, so the loop does nothing and that word itself is left half done.
		u32 n = the.buf_words ? the.buf_words : 1;
		const u32 *ofs = the.buf_words ? the.buf_ofs : &the.prog_ofs;
		const u16 *val = the.buf_words ? the.buf_val : &the.prog_data;
		for (u32 i = 0; i < n / 2; i++)
			program(ofs[i], val[i]);
		u16 old = cell(ofs[n / 2]);
		u16 w = half_programmed(old, u16(old & val[n / 2]));
		set_byte(ofs[n / 2], u8(w));
		set_byte(ofs[n / 2] + 1, u8(w >> 8));
	} else {
		erase_range(the.erase_start, the.erase_len / 2);
	}
	the.mode = READ; /* nothing left to finish */
	the.buf_words = 0;
	the.off = true;
	the.cut_armed = false;
}

u16 read16(u32 ofs)
{
	if (the.off)
		return 0;
	/* Before the operation's time is looked at: the power went while it was in course. */
	if (the.cut_armed && (the.mode == BUSY_PROGRAM || the.mode == BUSY_ERASE)) {
		// A count of 2 lets two busy reads through and cuts on the third. If the operation
		// finishes earlier, the rest of the count carries over to the next one.
		if (!the.cut_reads) {
			power_cut();
			return 0;
		}
		the.cut_reads--;
	}
	advance();
	u32 w = ofs >> 1;
	switch (the.mode) {
	case AUTOSELECT:
		switch (w & 0xff) {
		// The word address above its low 8 bits is the bank. With mfr_banks at 2, words 0x000 and
		// 0x100 give 0x7f and word 0x200 gives the maker.
		case 0: return (w >> 8) < the.c.mfr_banks ? 0x7f : the.c.mfr;
		case 1: return the.c.id;
		case 0x0e: return the.c.id_hi;
		case 0x0f: return the.c.id_lo;
		}
		return 0;
	case QUERY:
		return query_byte(w & 0xff);
	case BUSY_PROGRAM:
	case BUSY_ERASE:
	case SUSPENDING:
	case BUF_ABORT:
		return status(ofs);
	case SUSPENDED:
		// Only the sector under erase answers with status; the rest of the chip reads as cells,
		// which is the point of suspending.
		if (in_erase(ofs))
			return status(ofs);
		break;
	}
	return cell(ofs);
}

void reset()
{
	if (the.mode == BUSY_PROGRAM || the.mode == BUSY_ERASE) {
		// Only a failed operation that has also run out its time can be reset.
		if (!the.failed || clock_ns() < the.end_ns)
			return; /* a running operation ignores it */
		the.buf_words = 0;
	}
	if (the.mode == SUSPENDING)
		return;
	the.mode = the.in_suspend ? SUSPENDED : READ;
}

void erase_sector(u32 ofs)
{
	sector_of(ofs, &the.erase_start, &the.erase_len);
	the.busy_chip_erase = false;
	// The exponent counts milliseconds: 9 gives 1000000 << 9 ns, or 512 ms.
	start_busy(BUSY_ERASE, u64(1000000) << the.c.block_erase_typ, take_fault(&the.fail_erases));
}

void buffer_data(u32 ofs, u16 v)
{
	// All words of a load must share the page of the 0x25 write. With 32-byte buffers a load begun
	// at 0x1004 has page 0x1000, so a word at 0x1020 aborts it.
	if ((ofs & ~((1u << the.c.max_buf_write_size) - 1)) != the.buf_page || the.buf_got >= the.buf_words) {
		the.mode = BUF_ABORT;
		return;
	}
	the.buf_ofs[the.buf_got] = ofs;
	the.buf_val[the.buf_got++] = v;
	if (the.buf_got == the.buf_words)
		the.mode = BUF_CONFIRM;
}

void command(u32 ofs, u16 v)
{
	// Commands are matched on the word address, low 11 bits only: byte offset 0xaaa is word 0x555,
	// and so is 0x1aaa.
	u32 w = (ofs >> 1) & 0x7ff;
	u8 cmd = u8(v);
	switch (the.mode) {
	case BUSY_PROGRAM:
		if (cmd == 0xf0)
			reset();
		return;
	case SUSPENDING:
		return;
	case BUSY_ERASE:
		if (cmd == 0xb0 && !the.busy_chip_erase && !the.failed) {
			// Kept for the resume, which runs the erase for the time left rather than from the
			// start: 512 ms suspended after 200 ms leaves 312 ms.
			the.erase_left_ns = the.end_ns > clock_ns() ? the.end_ns - clock_ns() : 0;
			the.mode = SUSPENDING;
			the.end_ns = clock_ns() + 20000;
		} else if (cmd == 0xf0) {
			reset();
		}
		return;
	case PROGRAM:
		the.prog_ofs = ofs;
		the.prog_data = v;
		// An aborted buffer load leaves its count behind; without this, advance() would write the
		// old buffer in place of this word.
		the.buf_words = 0;
		start_busy(BUSY_PROGRAM, u64(1000) << the.c.word_write_typ, take_fault(&the.fail_programs));
		return;
	case BUF_COUNT:
		// The bus carries the count less one. With 32-byte buffers 0x0f means 16 words and is
		// taken, while 0x10 means 17 and aborts. The 8-bit mask keeps the count within the 256
		// entries of the arrays.
		the.buf_words = (v & 0xff) + 1u;
		the.buf_got = 0;
		the.mode = the.buf_words > (1u << the.c.max_buf_write_size) / 2 ? BUF_ABORT : BUF_DATA;
		return;
	case BUF_DATA:
		buffer_data(ofs, v);
		return;
	case BUF_CONFIRM:
		if (cmd != 0x29) {
			the.mode = BUF_ABORT;
			return;
		}
		// Status polling during a buffered program goes by the last word loaded, so DQ7 is the
		// complement of that word's bit 7.
		the.prog_ofs = the.buf_ofs[the.buf_words - 1];
		the.prog_data = the.buf_val[the.buf_words - 1];
		start_busy(BUSY_PROGRAM, u64(1000) << the.c.buf_write_typ, take_fault(&the.fail_programs));
		return;
	case BUF_ABORT:
		/* Only the abort reset (0xAA 0x55 0xF0) leaves it; its 0xF0 is what counts. */
		if (cmd == 0xf0)
			the.mode = the.in_suspend ? SUSPENDED : READ;
		return;
	case ERASE_SETUP:
		the.mode = cmd == 0xaa && w == 0x555 ? ERASE_UNLOCK1 : READ;
		return;
	case ERASE_UNLOCK1:
		the.mode = cmd == 0x55 && w == 0x2aa ? ERASE_UNLOCK2 : READ;
		return;
	case ERASE_UNLOCK2:
		if (cmd == 0x30 || cmd == 0x50) {
			erase_sector(ofs);
		} else if (cmd == 0x10 && w == 0x555) {
			the.erase_start = 0;
			the.erase_len = chip_bytes();
			the.busy_chip_erase = true;
			start_busy(BUSY_ERASE, u64(1000000) << the.c.chip_erase_typ, take_fault(&the.fail_erases));
		} else {
			the.mode = READ;
		}
		return;
	// While an erase is suspended, autoselect and a new erase are turned down here and the chip
	// goes back to the suspend; word and buffer programs are accepted.
	case UNLOCK2:
		if (cmd == 0xa0 && w == 0x555)
			the.mode = PROGRAM;
		else if (cmd == 0x25) {
			the.buf_page = ofs & ~((1u << the.c.max_buf_write_size) - 1);
			the.mode = the.c.buf_write_typ ? BUF_COUNT : READ;
		} else if (cmd == 0x90 && w == 0x555 && !the.in_suspend)
			the.mode = AUTOSELECT;
		else if (cmd == 0x80 && w == 0x555 && !the.in_suspend)
			the.mode = ERASE_SETUP;
		else
			the.mode = the.in_suspend ? SUSPENDED : READ;
		return;
	case UNLOCK1:
		the.mode = cmd == 0x55 && w == 0x2aa ? UNLOCK2 : the.in_suspend ? SUSPENDED : READ;
		return;
	case SUSPENDED:
		if (cmd == 0x30) {
			the.in_suspend = false;
			start_busy(BUSY_ERASE, the.erase_left_ns, the.failed);
			the.end_ns = clock_ns() + the.erase_left_ns;
			amd_flash_seen.resumes++;
			return;
		}
		break;
	}
	/* Read, autoselect, query or suspended. */
	if (cmd == 0xf0 || cmd == 0xff) {
		reset();
		if (the.mode != SUSPENDED)
			the.mode = READ;
	} else if (cmd == 0xaa && w == 0x555) {
		// Noted at the first unlock cycle, before mode is overwritten, so that the rest of the
		// sequence knows to return to the suspend.
		the.in_suspend = the.mode == SUSPENDED;
		the.mode = UNLOCK1;
	} else if (cmd == 0x98 && (w & 0xff) == 0x55 && the.mode != SUSPENDED) {
		the.mode = QUERY;
	}
}

void record(u32 ofs, u16 v)
{
	if (amd_flash_log_len < AMD_FLASH_LOG)
		amd_flash_log[amd_flash_log_len] = { ofs, v };
	// The count runs on past the array's end, so a test can see that entries were dropped; readers
	// of the log must bound their index by both.
	amd_flash_log_len++;
}

u32 flash_read(unsigned long offset, unsigned size)
{
	// The chip repeats through the window: for 2 MiB, offset 0x200010 is cell 0x10.
	u32 ofs = u32(offset) & (chip_bytes() - 1);
	switch (size) {
	case 1: return u8(read16(ofs & ~1u) >> (8 * (ofs & 1)));
	case 2: return read16(ofs & ~1u);
	}
	// A 4-byte read is two reads of the chip, so in a busy chip it flips DQ6 twice and counts
	// twice towards a power cut.
	return read16(ofs & ~3u) | u32(read16((ofs & ~3u) + 2)) << 16;
}

void flash_write(unsigned long offset, unsigned size, u32 value)
{
	if (size != 2)
		fatal("amd_flash: write not of a bus word at", offset);
	u32 ofs = u32(offset) & (chip_bytes() - 1) & ~1u;
	// Logged before the power check, so writes to a chip that is off appear in the log too.
	record(ofs, u16(value));
	if (the.off)
		return;
	// Whatever is due finishes first, or a command sent after the end time would be treated as
	// sent to a busy chip.
	advance();
	command(ofs, u16(value));
}

} // namespace

amd_flash_write amd_flash_log[AMD_FLASH_LOG];
constinit int amd_flash_log_len;
constinit amd_flash_counts amd_flash_seen;

amd_flash_config amd_flash_default()
{
	amd_flash_config c = {};
	c.mfr = 0x0001;
	c.id = 0x2249;
	c.dev_size = 21;
	c.nregions = 2;
	c.region[0] = 0x00200007; /* 8 x 8 KiB */
	c.region[1] = 0x0100001e; /* 31 x 64 KiB */
	c.pri_major = '1';
	c.pri_minor = '3';
	c.erase_suspend = 2;
	c.top_bottom = 2;
	// As powers of two these give 16 us for a word, 128 us for a buffer, 512 ms for a sector and
	// 16384 ms for the whole chip.
	c.word_write_typ = 4;
	c.buf_write_typ = 7;
	c.block_erase_typ = 9;
	c.chip_erase_typ = 14;
	c.max_buf_write_size = 5;
	return c;
}

void amd_flash_setup(const amd_flash_config &c)
{
	// 1 << 23 is AMD_FLASH_MAX, the most that page_of can map.
	if (c.dev_size > 23)
		fatal("amd_flash: chip larger than the model holds, log2", c.dev_size);
	the = {};
	the.c = c;
	// An odd offset, which no word has, so no cell is stuck at first.
	the.stuck_ofs = ~0u;
	memset(page_of, 0, sizeof(page_of));
	pool_used = 0;
	// Allocated once and kept for later set-ups; clearing page_of is enough to make the chip read
	// as erased.
	if (!pool)
		pool = static_cast<u8 (*)[PAGE]>(kmalloc(POOL * PAGE, GFP_KERNEL));
	amd_flash_log_clear();
	amd_flash_seen = {};
}

void amd_flash_log_clear() { amd_flash_log_len = 0; }

int amd_flash_log_count(int first, u32 ofs, u16 value)
{
	int n = 0;
	for (int i = first; i < amd_flash_log_len && i < AMD_FLASH_LOG; i++)
		n += amd_flash_log[i].ofs == ofs && amd_flash_log[i].value == value;
	return n;
}

void amd_flash_peek(u32 ofs, void *buf, size_t len)
{
	for (size_t i = 0; i < len; i++)
		static_cast<u8 *>(buf)[i] = cell_byte(u32(ofs + i));
}

void amd_flash_poke(u32 ofs, const void *buf, size_t len)
{
	// Goes straight to the cells, so unlike a program it can turn a 0 back into a 1.
	for (size_t i = 0; i < len; i++)
		set_byte(u32(ofs + i), static_cast<const u8 *>(buf)[i]);
}
void amd_flash_power_cut(unsigned status_reads)
{
	the.cut_armed = true;
	the.cut_reads = status_reads;
}

void amd_flash_power_on()
{
	// Only the chip's state is put right; the cells keep what the cut left in them.
	the.off = the.cut_armed = false;
	the.mode = READ;
	the.in_suspend = the.failed = false;
	the.buf_words = 0;
}

bool amd_flash_off() { return the.off; }

// Sets the number still to fail, replacing any left over, so 0 calls the fault off.
void amd_flash_fail_erases(unsigned n) { the.fail_erases = n; }
void amd_flash_fail_programs(unsigned n) { the.fail_programs = n; }

void amd_flash_stuck_bits(u32 ofs, u16 mask)
{
	the.stuck_ofs = ofs;
	the.stuck_mask = mask;
}

int amd_flash_mode() { return the.mode; }

extern const mmio_device amd_flash_device = { "amd_flash", AMD_FLASH_PHYS, AMD_FLASH_WINDOW, flash_read,
					      flash_write };

} // namespace sim
