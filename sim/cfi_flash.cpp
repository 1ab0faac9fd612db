/*
 * The NOR flash chip model (sim/cfi_flash.h). Storage is kept sparsely in
 * 4 KiB pages taken from a fixed pool, and once that is used up from the
 * kernel's memory (as the NAND model keeps its pages): a page never
 * programmed reads as erased, and an erase gives its pages back.
 */
#include "cfi_flash.h"
#include "nor_power_cut.h"
#include "sim.h"
#include <qarno/gfp.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace sim {

const cfi_flash_config cfi_flash_board = {
	.chip_size = 0x08000000,
	.nregions = 1,
	.region_info = { (0x20000 / 256) << 16 | (1024 - 1) },
	.mfr = 0x0089,
	.id = 0x0018,
	.primary_id = 0x0001,
	.pri_major = '1',
	.pri_minor = '1',
	.feature_bits = 1u << 1, /* erase suspend */
	.suspend_bits = 1,       /* programs while an erase is suspended */
	.word_typ = 4,
	.buf_typ = 8,
	.erase_typ = 1,
	.word_max = 4,
	.buf_max = 4,
	.erase_max = 4,
	.buf_shift = 5,
	.program_polls = 1,
	.erase_polls = 3,
	.lock_polls = 1,
	.suspend_polls = 1,
};

namespace {

/* The simulation layer lives in the top 13 MiB of the address space: the pool stays small. */
constexpr unsigned PAGE = 4096, NPAGES = CFI_FLASH_WINDOW / PAGE, POOL = 96, MAX_BLOCKS = 4096;
constexpr unsigned LOG_SIZE = 1024, MAX_BUF_WORDS = 512;
constexpr u8 SR_READY = 0x80, SR_SUSPENDED = 0x40, SR_ERASE = 0x20, SR_PROGRAM = 0x10, SR_LOCKED = 0x02;
constexpr unsigned PRI_ADDR = 0x40, MAX_PRI_READS = 8;
constexpr u16 EXTRA = 0xffff;

enum mode { ARRAY, STATUS, QUERY, IDENT, WANT_DATA, WANT_ERASE_CONFIRM, WANT_LOCK, WANT_COUNT, WANT_BUFFER,
	    WANT_BUFFER_CONFIRM };
enum busy_kind { IDLE, PROGRAMMING, ERASING, LOCKING };

struct state {
	cfi_flash_config cfg;
	u16 page_of[NPAGES]; /* pool index + 1, EXTRA: in extra[], 0: erased */
	u16 free_pages[POOL];
	unsigned nfree;
	u8 locked[MAX_BLOCKS / 8];
	mode m;
	u8 status;
	busy_kind busy;
	unsigned polls_left;
	bool counted; /* the status reads are used up: the time is what is left */
	u64 end_ns;        /* of the operation in course, on the virtual clock */
	u64 erase_left_ns; /* of a suspended erase */
	/* the power cut: armed after this many more status reads, or the chip is off */
	bool cut_armed, off;
	unsigned cut_reads;
	/* the words of the program in course, to leave partly programmed by a cut */
	u32 prog_ofs[MAX_BUF_WORDS];
	u16 prog_old[MAX_BUF_WORDS];
	unsigned prog_words;
	/* the erase running or suspended */
	bool erasing, suspended;
	u32 erase_block, erase_len;
	unsigned suspend_polls_left;
	unsigned suspends;
	/* a buffer program being filled */
	u32 buf_start;
	unsigned buf_words, buf_got;
	u32 buf_ofs[MAX_BUF_WORDS];
	u16 buf_data[MAX_BUF_WORDS];
	/* faults */
	u8 fail_status[3];
	unsigned fail_times[3];
	cfi_flash_write log[LOG_SIZE];
	unsigned logged;
	unsigned pri_reads, pri_len[MAX_PRI_READS], pri_at;
};

constinit state st;
alignas(PAGE) u8 pool[POOL][PAGE];
/* The pages beyond the pool, by page number. */
u8 *extra[NPAGES];

u8 *page_bytes(u32 n) { return st.page_of[n] == EXTRA ? extra[n] : pool[st.page_of[n] - 1]; }

u32 chip_ofs(unsigned long ofs) { return u32(ofs & (st.cfg.chip_size - 1)); }

/* The erase block holding ofs: its start, size and index. */
u32 block_of(u32 ofs, u32 *size, unsigned *index)
{
	u32 start = 0;
	unsigned idx = 0;
	for (unsigned r = 0; r < st.cfg.nregions; r++) {
		u32 bsize = (st.cfg.region_info[r] >> 16) * 256;
		u32 count = (st.cfg.region_info[r] & 0xffff) + 1;
		if (ofs < start + bsize * count) {
			u32 n = (ofs - start) / bsize;
			*size = bsize;
			*index = idx + n;
			return start + n * bsize;
		}
		start += bsize * count;
		idx += count;
	}
	fatal("cfi_flash: offset past the regions", ofs);
}

u8 byte_at(u32 ofs)
{
	return st.page_of[ofs / PAGE] ? page_bytes(ofs / PAGE)[ofs % PAGE] : 0xff;
}

u16 word_at(u32 ofs) { return u16(byte_at(ofs) | byte_at(ofs + 1) << 8); }

u8 &cell(u32 ofs)
{
	u32 n = ofs / PAGE;
	u16 &p = st.page_of[n];
	if (!p) {
		if (st.nfree) {
			p = u16(st.free_pages[--st.nfree] + 1);
		} else {
			extra[n] = static_cast<u8 *>(kmalloc(PAGE, GFP_ATOMIC));
			if (!extra[n])
				fatal("cfi_flash: out of model pages at", ofs);
			p = EXTRA;
		}
		memset(page_bytes(n), 0xff, PAGE);
	}
	return page_bytes(n)[ofs % PAGE];
}

void program_byte(u32 ofs, u8 v) { cell(ofs) &= v; /* programming only clears bits */ }

/* A cut puts back what the cells held, bits a program cannot set among them. */
void set_word(u32 ofs, u16 v)
{
	if (v == 0xffff && !st.page_of[ofs / PAGE])
		return;
	cell(ofs) = u8(v);
	cell(ofs + 1) = u8(v >> 8);
}

void erase_range(u32 start, u32 len)
{
	for (u32 o = start; o < start + len; o += PAGE) {
		u16 &p = st.page_of[o / PAGE];
		if (p == EXTRA) {
			kfree(extra[o / PAGE]);
			extra[o / PAGE] = nullptr;
		} else if (p) {
			st.free_pages[st.nfree++] = u16(p - 1);
		}
		p = 0;
	}
}

bool is_locked(u32 ofs)
{
	u32 size;
	unsigned idx;
	block_of(ofs, &size, &idx);
	return st.locked[idx / 8] & (1u << (idx % 8));
}

void set_locked(u32 ofs, bool on)
{
	u32 size;
	unsigned idx;
	block_of(ofs, &size, &idx);
	if (on)
		st.locked[idx / 8] |= u8(1u << (idx % 8));
	else
		st.locked[idx / 8] &= u8(~(1u << (idx % 8)));
}

/* A fault armed for op: its status bits, used up once. */
u8 take_fault(cfi_flash_op op)
{
	if (!st.fail_times[op])
		return 0;
	st.fail_times[op]--;
	return st.fail_status[op];
}

u8 query_byte(unsigned a)
{
	const cfi_flash_config &c = st.cfg;
	unsigned regions_end = 0x2d + 4 * c.nregions;
	if (a >= 0x2d && a < regions_end)
		return u8(c.region_info[(a - 0x2d) / 4] >> (8 * ((a - 0x2d) % 4)));
	/* The extended table: 19 fixed bytes, then one protection field's tail and no burst information,
	 * unless the tail is given. */
	static_assert(PRI_ADDR >= 0x2d + 4 * 4);
	if (a >= PRI_ADDR) {
		unsigned i = a - PRI_ADDR;
		/* A read of the table is one of its bytes after the other from the first; the probe's
		 * scattered query reads land here too. */
		if (i == 0)
			st.pri_at = 1;
		else if (st.pri_at && i == st.pri_at)
			st.pri_at++;
		else
			st.pri_at = 0;
		if (st.pri_at == 3 && st.pri_reads < MAX_PRI_READS)
			st.pri_reads++;
		if (st.pri_at >= 3)
			st.pri_len[st.pri_reads - 1] = st.pri_at;
		if (c.pri_tail && i >= 14)
			return i - 14 < c.pri_tail_len ? c.pri_tail[i - 14] : 0;
		switch (i) {
		case 0: return 'P';
		case 1: return 'R';
		case 2: return 'I';
		case 3: return c.pri_major;
		case 4: return c.pri_minor;
		case 5: case 6: case 7: case 8: return u8(c.feature_bits >> (8 * (i - 5)));
		case 9: return c.suspend_bits;
		case 14: return 1; /* one protection field */
		}
		return 0;
	}
	switch (a) {
	case 0x10: return 'Q';
	case 0x11: return 'R';
	case 0x12: return 'Y';
	case 0x13: return u8(c.primary_id);
	case 0x14: return u8(c.primary_id >> 8);
	case 0x15: return PRI_ADDR;
	case 0x1b: return 0x27;
	case 0x1c: return 0x36;
	case 0x1f: return c.word_typ;
	case 0x20: return c.buf_typ;
	case 0x21: return c.erase_typ;
	case 0x23: return c.word_max;
	case 0x24: return c.buf_max;
	case 0x25: return c.erase_max;
	case 0x27: return c.query_dev_size ? c.query_dev_size : u8(__builtin_ctz(c.chip_size));
	case 0x28: return 0x01; /* x16 */
	case 0x2a: return c.buf_shift;
	case 0x2c: return c.nregions;
	}
	return 0;
}

void start_busy(busy_kind k, unsigned polls, u64 ns)
{
	st.busy = k;
	st.polls_left = polls;
	st.end_ns = clock_ns() + ns;
	st.counted = false;
	st.status = 0;
	st.m = STATUS;
}

void finish_erase()
{
	u8 f = take_fault(CFI_OP_ERASE);
	if (f)
		st.status |= f;
	else if (is_locked(st.erase_block))
		st.status |= SR_ERASE | SR_LOCKED;
	else
		erase_range(st.erase_block, st.erase_len);
	st.erasing = false;
}

/*
 * The power goes midway through the operation in course: a program has
 * done the first half of its words and half of the next one's bits, an
 * erase has erased the first half of its block. The chip then stays off.
 */
void power_cut()
{
	if (st.busy == PROGRAMMING) {
		unsigned half = st.prog_words / 2;
		for (unsigned i = half; i < st.prog_words; i++) {
			u16 want = word_at(st.prog_ofs[i]);
			set_word(st.prog_ofs[i], i == half ? half_programmed(st.prog_old[i], want) : st.prog_old[i]);
		}
	}
	if (st.erasing)
		for (u32 o = st.erase_block; o < st.erase_block + st.erase_len / 2; o += 2)
			set_word(o, 0xffff);
	st.off = true;
	st.cut_armed = false;
}

/* One status read: a busy operation moves on by a poll. */
u8 read_status()
{
	if (st.cut_armed && (st.busy == PROGRAMMING || st.busy == ERASING) && !st.suspended) {
		if (!st.cut_reads) {
			power_cut();
			return 0;
		}
		st.cut_reads--;
	}
	if (st.suspend_polls_left && !--st.suspend_polls_left) {
		st.suspended = true;
		st.status = SR_READY | SR_SUSPENDED;
	}
	if (st.suspend_polls_left)
		return 0;
	/* Done once its status reads are counted and its time has passed. */
	bool runs = st.busy != IDLE && (!st.suspended || st.busy == PROGRAMMING);
	if (runs && (st.counted || (st.polls_left && !--st.polls_left))) {
		st.counted = true;
		if (clock_ns() >= st.end_ns) {
			st.status |= SR_READY;
			if (st.busy == ERASING)
				finish_erase();
			st.busy = IDLE;
			st.counted = false;
		}
	}
	return st.status;
}

u16 read_word(u32 ofs)
{
	switch (st.m) {
	case QUERY: return query_byte(ofs / 2 & 0xff);
	case IDENT: {
		u32 size;
		unsigned idx;
		u32 block = block_of(ofs, &size, &idx);
		unsigned w = (ofs - block) / 2;
		if (w == 2)
			return is_locked(ofs) ? 1 : 0;
		if (block == 0 && w == 0)
			return st.cfg.mfr;
		if (block == 0 && w == 1)
			return st.cfg.id;
		return 0;
	}
	case ARRAY: return word_at(ofs);
	default: return read_status();
	}
}

u32 flash_read(unsigned long offset, unsigned size)
{
	u32 ofs = chip_ofs(offset);
	if (st.off)
		return 0;
	if (st.m == ARRAY) {
		u32 v = 0;
		for (unsigned i = 0; i < size; i++)
			v |= u32(byte_at(ofs + i)) << (8 * i);
		return v;
	}
	if (size == 1)
		return u8(read_word(ofs & ~1u) >> (8 * (ofs & 1)));
	if (size == 4)
		return read_word(ofs) | u32(read_word(ofs + 2)) << 16;
	return read_word(ofs);
}

void program_word(u32 ofs, u16 v)
{
	program_byte(ofs, u8(v));
	program_byte(ofs + 1, u8(v >> 8));
}

/*
 * A program of words, taking typ_log2 microseconds: its effect is done at
 * once and reported after the polls and the time; the old words are kept
 * for a power cut to put back.
 */
void do_program(const u32 *ofs, const u16 *data, unsigned n, u8 typ_log2)
{
	u8 f = take_fault(CFI_OP_PROGRAM);
	bool locked = is_locked(ofs[0]);
	start_busy(PROGRAMMING, st.cfg.program_polls, 1000ull << typ_log2);
	st.prog_words = 0;
	if (f) {
		st.status = f;
		return;
	}
	if (locked) {
		st.status = SR_PROGRAM | SR_LOCKED;
		return;
	}
	for (unsigned i = 0; i < n; i++) {
		st.prog_ofs[i] = ofs[i];
		st.prog_old[i] = word_at(ofs[i]);
		program_word(ofs[i], data[i]);
	}
	st.prog_words = n;
}

void command(u32 ofs, u16 value)
{
	u8 cmd = u8(value);
	switch (cmd) {
	case 0xff:
	case 0xf0: st.m = ARRAY; return;
	case 0x70: st.m = STATUS; return;
	case 0x50: st.status = st.busy == IDLE ? SR_READY | (st.suspended ? SR_SUSPENDED : 0) : 0; return;
	case 0x90: st.m = IDENT; return;
	case 0x98: st.m = QUERY; return;
	case 0x40:
	case 0x10: st.m = WANT_DATA; return;
	case 0x20: st.m = WANT_ERASE_CONFIRM; return;
	case 0x60: st.m = WANT_LOCK; return;
	case 0xe8:
		st.buf_start = ofs;
		st.m = WANT_COUNT;
		st.status = SR_READY; /* the buffer is free */
		return;
	case 0xb0:
		if (st.erasing && !st.suspended && !st.suspend_polls_left) {
			st.suspends++;
			st.erase_left_ns = st.end_ns > clock_ns() ? st.end_ns - clock_ns() : 0;
			st.suspend_polls_left = st.cfg.suspend_polls ? st.cfg.suspend_polls : 1;
			st.status = 0;
		}
		st.m = STATUS;
		return;
	case 0xd0:
		if (st.suspended) {
			st.suspended = false;
			st.status = 0;
			st.busy = ERASING;
			if (!st.polls_left)
				st.polls_left = 1;
			st.counted = false;
			st.end_ns = clock_ns() + st.erase_left_ns;
		}
		st.m = STATUS;
		return;
	}
	/* Anything else (the AMD-style unlock cycles among them) reads the array again. */
	st.m = ARRAY;
}

void sequence_error()
{
	st.status = SR_READY | SR_ERASE | SR_PROGRAM;
	st.m = STATUS;
}

void flash_write(unsigned long offset, unsigned size, u32 value)
{
	u32 ofs = chip_ofs(offset);
	if (size != 2 || (ofs & 1))
		fatal("cfi_flash: a write that is not one aligned 16-bit word at", offset);
	u16 v = u16(value);
	st.log[st.logged++ % LOG_SIZE] = { ofs, v };
	if (st.off)
		return;
	switch (st.m) {
	case WANT_DATA: do_program(&ofs, &v, 1, st.cfg.word_typ); return;
	case WANT_ERASE_CONFIRM:
		if (u8(v) != 0xd0 || st.erasing)
			return sequence_error();
		{
			u32 size;
			unsigned idx;
			st.erase_block = block_of(ofs, &size, &idx);
			st.erase_len = size;
		}
		st.erasing = true;
		start_busy(ERASING, st.cfg.erase_polls, 1000000ull << st.cfg.erase_typ);
		return;
	case WANT_LOCK: {
		u8 f = take_fault(CFI_OP_LOCK);
		if (u8(v) != 0x01 && u8(v) != 0xd0)
			return sequence_error();
		start_busy(LOCKING, st.cfg.lock_polls, 0);
		if (f)
			st.status = f;
		else
			set_locked(ofs, u8(v) == 0x01);
		return;
	}
	case WANT_COUNT:
		st.buf_words = v + 1u;
		st.buf_got = 0;
		if (st.buf_words > (1u << st.cfg.buf_shift) / 2 || st.buf_words > MAX_BUF_WORDS)
			return sequence_error();
		st.m = WANT_BUFFER;
		return;
	case WANT_BUFFER:
		st.buf_ofs[st.buf_got] = ofs;
		st.buf_data[st.buf_got] = v;
		if (++st.buf_got == st.buf_words)
			st.m = WANT_BUFFER_CONFIRM;
		return;
	case WANT_BUFFER_CONFIRM:
		if (u8(v) != 0xd0)
			return sequence_error();
		do_program(st.buf_ofs, st.buf_data, st.buf_words, st.cfg.buf_typ);
		return;
	default:
		if (st.busy != IDLE && !st.suspended && u8(v) != 0x70 && u8(v) != 0xb0)
			return; /* a busy chip takes only status reads and the suspend */
		command(ofs, v);
	}
}

} // namespace

void cfi_flash_setup(const cfi_flash_config *cfg)
{
	for (u32 n = 0; n < NPAGES; n++)
		if (st.page_of[n] == EXTRA)
			kfree(extra[n]);
	memset(&st, 0, sizeof(st));
	st.cfg = cfg ? *cfg : cfi_flash_board;
	for (unsigned i = 0; i < POOL; i++)
		st.free_pages[i] = u16(i);
	st.nfree = POOL;
	st.m = ARRAY;
	st.status = SR_READY;
}

unsigned cfi_flash_pri_reads(unsigned *lens, unsigned max)
{
	for (unsigned i = 0; i < st.pri_reads && i < max; i++)
		lens[i] = st.pri_len[i];
	return st.pri_reads;
}

void cfi_flash_fail(cfi_flash_op op, u8 status, unsigned times)
{
	st.fail_status[op] = status;
	st.fail_times[op] = times;
}

void cfi_flash_power_cut(unsigned status_reads)
{
	st.cut_armed = true;
	st.cut_reads = status_reads;
}

void cfi_flash_power_on()
{
	st.off = st.cut_armed = false;
	st.busy = IDLE;
	st.erasing = st.suspended = st.counted = false;
	st.suspend_polls_left = 0;
	st.m = ARRAY;
	st.status = SR_READY;
}

bool cfi_flash_off() { return st.off; }

void cfi_flash_set_locked(u32 ofs, bool locked) { set_locked(chip_ofs(ofs), locked); }
bool cfi_flash_locked(u32 ofs) { return is_locked(chip_ofs(ofs)); }

void cfi_flash_peek(u32 ofs, void *buf, size_t len)
{
	u8 *out = static_cast<u8 *>(buf);
	for (size_t i = 0; i < len; i++)
		out[i] = byte_at(chip_ofs(ofs + i));
}

unsigned cfi_flash_log(cfi_flash_write *out, unsigned max)
{
	unsigned first = st.logged > LOG_SIZE ? st.logged - LOG_SIZE : 0;
	unsigned n = 0;
	for (unsigned i = first; i < st.logged && n < max; i++)
		out[n++] = st.log[i % LOG_SIZE];
	return n;
}

void cfi_flash_log_clear() { st.logged = 0; }
bool cfi_flash_erasing() { return st.erasing; }
bool cfi_flash_erase_suspended() { return st.suspended; }
unsigned cfi_flash_suspends() { return st.suspends; }

namespace {
u32 flash_read_fn(unsigned long offset, unsigned size) { return flash_read(offset, size); }
void flash_write_fn(unsigned long offset, unsigned size, u32 value) { flash_write(offset, size, value); }
} // namespace

extern const mmio_device cfi_flash_device = { "cfi_flash", CFI_FLASH_BASE, CFI_FLASH_WINDOW, flash_read_fn,
					      flash_write_fn };

} // namespace sim
