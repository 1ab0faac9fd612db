/* The NAND chips and their controller window (nand_flash.h). */
#include "nand_flash.h"
#include "sim.h"
#include <qarno/gfp.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace sim {

namespace {

// Models a bank of NAND chips behind a register window: register writes feed a command state
// machine in the selected chip, and reads answer from it. A command byte is mostly just remembered
// while its address bytes gather; settle acts on them when the next command, data transfer or
// ready poll arrives. Data passes through the page register, and a program or erase command
// reaches the stored pages through finish. Time is counted in polls, so start and poll decide when
// finish runs or an armed power cut strikes. Geometry, write protection and power are shared by
// the chips.
enum mode {
	IDLE,
	READ,      /* data out of the page register */
	PROGRAM,   /* data into the page register */
	STATUS,
	ID,
	PARAMS,    /* the ONFI bytes */
	FEAT_OUT,
	FEAT_IN,
};

enum op { OP_NONE, OP_PROGRAM, OP_ERASE };

// The largest page plus OOB the register holds, 8832 bytes. nand_flash_setup stops on a bigger
// geometry, which keeps copies of bytes_per_page() bytes inside reg.
constexpr u32 REG_BYTES = 8192 + 640;

struct chip {
	u8 id[8];
	u8 **pages;        /* page bytes then OOB bytes; null: erased */
	u8 reg[REG_BYTES]; /* the page register */
	int mode;
	u32 col;           /* byte offset in the page register */
	u32 ptr;           /* small-page read pointer: 0, 256 or the page size */
	int pending;       /* command waiting for its address bytes, or -1 */
	u8 addr[8];
	int naddr;
	u32 idx;           /* position in an ID, parameter or feature answer */
	u8 id_addr, feat_addr;
	u8 features[256][4];
	unsigned busy;     /* polls still busy */
	bool failed;       /* the last program or erase */
	int op;            /* the program or erase in course, done when busy ends */
	u32 op_page;
	u32 prog_page;     /* of the program being loaded */
	u32 worn_block;    /* +1; 0: none */
	bool spared;       /* the operation in course is one an armed cut lets pass */
};

struct model {
	nand_flash_config c;
	int nchips;
	int selected;
	unsigned fail_programs, fail_erases;
	bool wp;
	bool cut_armed, off;
	unsigned cut_polls;
	unsigned cut_skip; /* programs and erases still to pass before the cut's */
	chip chips[NAND_FLASH_CHIPS];
};

constinit model the;

u32 bytes_per_page() { return the.c.page_size + the.c.oob_size; }
u32 pages_per_chip() { return the.c.pages_per_block * the.c.blocks; }
bool small_page() { return the.c.page_size <= 512; }

// With the power off this gives null even for a selected chip, so register accesses then behave as
// if nothing were selected.
chip *sel() { return the.selected >= 0 && !the.off ? &the.chips[the.selected] : nullptr; }

// Page numbers wrap at the end of the chip. With make false, an erased page stays unallocated and
// comes back as null, so callers must handle that.
u8 *cells(chip &ch, u32 page, bool make)
{
	u8 *&p = ch.pages[page % pages_per_chip()];
	if (!p && make) {
		p = static_cast<u8 *>(kmalloc(bytes_per_page(), GFP_ATOMIC));
		if (!p)
			fatal("nand_flash: no memory for page", page);
		// A new page starts as all ones, the erased state, because finish can only clear bits in
		// it.
		memset(p, 0xff, bytes_per_page());
	}
	return p;
}

void erase_page(chip &ch, u32 page)
{
	u8 *&p = ch.pages[page % pages_per_chip()];
	kfree(p);
	p = nullptr;
}

void free_pages(chip &ch)
{
	if (!ch.pages)
		return;
	for (u32 i = 0; i < pages_per_chip(); i++)
		kfree(ch.pages[i]);
	kfree(ch.pages);
	ch.pages = nullptr;
}

void log(nand_flash_cycle kind, u8 v)
{
	if (nand_flash_log_len < NAND_FLASH_LOG)
		nand_flash_log[nand_flash_log_len] = { kind, v };
	// Counts on past the array's end, so readers of the log must check both this length and
	// NAND_FLASH_LOG.
	nand_flash_log_len++;
}

/* Little-endian address bytes from index first on. */
u32 addr_value(const chip &ch, int first)
{
	u32 v = 0;
	for (int i = first; i < ch.naddr && i - first < 4; i++)
		v |= u32(ch.addr[i]) << (8 * (i - first));
	return v;
}

// On a 16-bit bus columns count words: column 1024 is byte 2048, the start of the OOB on a
// 2048-byte page.
u32 byte_col(u32 col) { return the.c.bus16 ? col * 2 : col; }

/* The column and page of a read or program address. */
void col_page(const chip &ch, u32 *col, u32 *page)
{
	// A small-page chip sends one column byte, a large-page chip two; the rest is the page.
	// Large-page address bytes 00 08 41 00 give column 0x0800 = 2048 and page 0x41 = 65.
	int ncol = small_page() ? 1 : 2;
	*col = byte_col(addr_value(ch, 0) & (small_page() ? 0xff : 0xffff));
	*page = ch.naddr > ncol ? addr_value(ch, ncol) % pages_per_chip() : 0;
}

void load(chip &ch, u32 page)
{
	const u8 *p = cells(ch, page, false);
	if (p)
		memcpy(ch.reg, p, bytes_per_page());
	else
		memset(ch.reg, 0xff, bytes_per_page());
	nand_flash_seen.page_loads++;
}

// worn_block is stored plus one so that a zeroed chip has none. Block 5 is stored as 6 and, with
// 32 pages a block, covers pages 160 to 191.
bool worn(const chip &ch, u32 page) { return ch.worn_block && page / the.c.pages_per_block == ch.worn_block - 1; }

// Uses up one armed failure, if there is one left.
bool take(unsigned *n)
{
	if (!*n)
		return false;
	--*n;
	return true;
}

/* Carries out the program or erase in course; half of it when the power goes. */
void finish(chip &ch, bool half)
{
	int op = ch.op;
	ch.op = OP_NONE;
	if (op == OP_PROGRAM) {
		// A whole 512 + 16 byte page programs 528 bytes, a cut one the first 264; the rest keep
		// their old contents.
		u32 n = half ? bytes_per_page() / 2 : bytes_per_page();
		u8 *p = cells(ch, ch.op_page, true);
		for (u32 i = 0; i < n; i++)
			p[i] &= ch.reg[i];
		if (!half)
			nand_flash_seen.programs++;
	} else if (op == OP_ERASE) {
		// Rounds down to the block's first page, so any page address within a block erases that
		// block: page 70 with 32 pages a block gives 64.
		u32 first = ch.op_page / the.c.pages_per_block * the.c.pages_per_block;
		u32 n = half ? the.c.pages_per_block / 2 : the.c.pages_per_block;
		for (u32 i = 0; i < n; i++)
			erase_page(ch, first + i);
		if (!half)
			nand_flash_seen.erases++;
	}
}

void cut()
{
	// The supply is common, so an operation in course on any chip is left half done, not just one
	// on the selected chip.
	for (int i = 0; i < the.nchips; i++)
		if (the.chips[i].op != OP_NONE)
			finish(the.chips[i], true);
	the.cut_armed = false;
	the.off = true;
}

/* One look at the ready line or the status byte. */
void poll(chip &ch)
{
	if (!ch.busy)
		return;
	// Only an operation the cut is meant for uses up cut_polls; page loads, resets and spared
	// operations do not. With cut_polls at 2, two polls pass and the third cuts.
	if (the.cut_armed && ch.op != OP_NONE && !ch.spared) {
		if (!the.cut_polls) {
			cut();
			return;
		}
		the.cut_polls--;
	}
	if (!--ch.busy && ch.op != OP_NONE)
		finish(ch, false);
}

/* An operation begins: busy for the configured polls, and long enough for an armed cut. */
void start(chip &ch, int op, u32 page)
{
	ch.op = op;
	ch.op_page = page;
	ch.busy = the.c.busy_polls;
	// Marked per operation, because poll must still know that this one is exempt after cut_skip
	// has dropped to zero.
	ch.spared = op != OP_NONE && the.cut_armed && the.cut_skip;
	if (ch.spared) {
		the.cut_skip--;
	} else if (op != OP_NONE && the.cut_armed) {
		if (!the.cut_polls) {
			cut();
			return;
		}
		// Keeps the operation in course until the cut is due. With 2 busy polls and a cut after 5,
		// busy becomes 6, so the sixth poll finds it unfinished and cuts it.
		if (ch.busy <= the.cut_polls)
			ch.busy = the.cut_polls + 1;
	}
	// With busy_polls at 0 no poll would ever finish the operation, so it is done at once.
	if (!ch.busy && op != OP_NONE)
		finish(ch, false);
}

/* A command sent while an operation is in course: it completes first (nobody polled). */
void complete(chip &ch)
{
	// The operation must finish before the next command reuses the page register, which still
	// holds the data of a program in course.
	if (ch.op != OP_NONE && !the.off) {
		ch.busy = 0;
		finish(ch, false);
	}
}

void program(chip &ch)
{
	u32 page = ch.prog_page;
	ch.mode = IDLE;
	// The order matters: under write protection no armed failure is used up, while a worn block
	// does use one. A failed program starts as OP_NONE, so it is busy but changes nothing and does
	// not count towards a power cut.
	ch.failed = the.wp || take(&the.fail_programs) || worn(ch, page);
	start(ch, ch.failed ? OP_NONE : OP_PROGRAM, page);
}

/* The address of the pending command is complete once anything else happens. */
void settle(chip &ch)
{
	int c = ch.pending;
	if (c < 0)
		return;
	switch (c) {
	case 0x00:
	case 0x01:
	case 0x50:
		// Without address bytes the command stays pending; on a small page the load happens here,
		// as no second command follows.
		if (!small_page() || !ch.naddr)
			return; /* large pages load at 0x30 */
		{
			u32 col, page;
			col_page(ch, &col, &page);
			load(ch, page);
			// ptr selects the area: after 0x01, address byte 5 reads from byte 261, and after 0x50
			// from 517 on an 8-bit bus. It stays set for later reads until another read command, a
			// program or a reset changes it.
			ch.col = col + ch.ptr;
			ch.mode = READ;
			ch.busy = the.c.busy_polls;
		}
		break;
	case 0x80: {
		u32 col, page;
		col_page(ch, &col, &page);
		// Bytes the driver does not send stay 0xff, which leaves their cells unchanged when
		// programmed.
		memset(ch.reg, 0xff, bytes_per_page());
		ch.col = col + (small_page() ? ch.ptr : 0);
		ch.mode = PROGRAM;
		ch.ptr = 0;
		ch.prog_page = page;
		break;
	}
	case 0x85:
		// Moves only the column; the register and prog_page stay as 0x80 left them, so data from
		// several columns goes into one program.
		ch.col = byte_col(addr_value(ch, 0) & 0xffff);
		ch.mode = PROGRAM;
		break;
	case 0x90:
		ch.id_addr = ch.naddr ? ch.addr[0] : 0;
		ch.idx = 0;
		ch.mode = ID;
		break;
	case 0xEC:
		ch.idx = 0;
		ch.mode = PARAMS;
		ch.busy = the.c.busy_polls;
		break;
	case 0xEE:
	case 0xEF:
		ch.feat_addr = ch.naddr ? ch.addr[0] : 0;
		ch.idx = 0;
		ch.mode = c == 0xEE ? FEAT_OUT : FEAT_IN;
		break;
	default:
		return; /* waits for its second command */
	}
	ch.pending = -1;
	ch.naddr = 0;
}

void command(chip &ch, u8 c)
{
	// Must come first: the previous command may still wait for its address to be acted on, as with
	// 0x80 and addresses followed directly by 0x10.
	settle(ch);
	switch (c) {
	case 0xFF:
		complete(ch);
		ch.mode = IDLE;
		ch.pending = -1;
		ch.ptr = 0;
		ch.busy = the.c.busy_polls;
		nand_flash_seen.resets++;
		return;
	case 0x00:
	case 0x01:
	case 0x50:
		complete(ch);
		if (small_page())
			ch.ptr = c == 0x00 ? 0 : c == 0x01 ? 256 : the.c.page_size;
		ch.pending = c;
		ch.naddr = 0;
		return;
	case 0x30:
		// On small pages settle has already loaded the page and cleared pending, so 0x30 does
		// nothing there.
		if (ch.pending == 0x00 || ch.pending == 0x50) {
			u32 col, page;
			col_page(ch, &col, &page);
			load(ch, page);
			ch.col = col;
			ch.mode = READ;
			ch.busy = the.c.busy_polls;
		}
		ch.pending = -1;
		ch.naddr = 0;
		return;
	case 0xE0:
		if (ch.pending == 0x05) {
			ch.col = byte_col(addr_value(ch, 0) & 0xffff);
			ch.mode = READ;
		}
		ch.pending = -1;
		ch.naddr = 0;
		return;
	case 0x10:
	case 0x15:
		if (ch.mode == PROGRAM)
			program(ch);
		ch.pending = -1;
		ch.naddr = 0;
		return;
	case 0x60:
		complete(ch);
		/* the four-page form repeats the setup: the last address counts */
		ch.pending = c;
		ch.naddr = 0;
		return;
	case 0xD0:
		if (ch.pending == 0x60) {
			u32 page = addr_value(ch, 0) % pages_per_chip();
			ch.mode = IDLE;
			ch.failed = the.wp || take(&the.fail_erases) || worn(ch, page);
			start(ch, ch.failed ? OP_NONE : OP_ERASE, page);
		}
		ch.pending = -1;
		ch.naddr = 0;
		return;
	case 0x70:
	case 0x71:
		// Does not call complete, since reading the status is how a driver waits for the operation
		// in course.
		ch.mode = STATUS;
		return;
	case 0x80:
		complete(ch);
		ch.pending = c;
		ch.naddr = 0;
		return;
	default:
		/* 0x05, 0x85, 0x90, 0xEC, 0xEE, 0xEF, the lock commands: addresses follow */
		ch.pending = c;
		ch.naddr = 0;
		return;
	}
}

u8 status(chip &ch)
{
	// Polls first, so the read that uses up the last busy poll already reports ready; it can also
	// trigger the cut, hence the power check after it.
	poll(ch);
	if (the.off)
		return 0xff;
	return u8((the.wp ? 0 : 0x80) | (ch.busy ? 0 : 0x40) | (ch.failed ? 1 : 0));
}

u8 stream_byte(chip &ch)
{
	u8 v = ch.col < bytes_per_page() ? ch.reg[ch.col] : 0xff;
	ch.col++;
	return v;
}

u32 data_read(unsigned size)
{
	chip *chp = sel();
	if (!chp)
		return size == 1 ? 0xff : 0xffff;
	chip &ch = *chp;
	settle(ch);
	nand_flash_seen.data_reads++;
	switch (ch.mode) {
	case STATUS:
		return status(ch);
	case ID:
		if (ch.id_addr == 0x20) {
			static const char onfi[] = "ONFI";
			u8 v = the.c.onfi && ch.idx < 4 ? u8(onfi[ch.idx]) : 0;
			ch.idx++;
			return v;
		}
		// The answer repeats: with id_len 2, the third read gives id[0] again. A length of 0
		// counts as 8, which avoids a division by zero.
		return ch.id[ch.idx++ % (the.c.id_len ? the.c.id_len : 8)];
	case PARAMS: {
		u8 v = ch.idx < the.c.onfi_len ? the.c.onfi[ch.idx] : 0;
		ch.idx++;
		return v;
	}
	case FEAT_OUT:
		return ch.features[ch.feat_addr][ch.idx++ & 3];
	case READ:
		if (the.c.bus16) {
			// Low byte first. An 8-bit read on a 16-bit bus still moves on by two bytes and drops
			// the high one.
			u8 lo = stream_byte(ch), hi = stream_byte(ch);
			return size == 1 ? lo : u32(lo | hi << 8);
		}
		return stream_byte(ch);
	default:
		return size == 1 ? 0xff : 0xffff;
	}
}

void data_write(unsigned size, u32 v)
{
	chip *chp = sel();
	if (!chp)
		return;
	chip &ch = *chp;
	settle(ch);
	nand_flash_seen.data_writes++;
	if (ch.mode == PROGRAM) {
		int n = the.c.bus16 ? 2 : 1;
		// The bus width, not the access size, decides how many bytes are taken. Bytes past the OOB
		// are dropped while the column still advances.
		for (int i = 0; i < n; i++, ch.col++)
			if (ch.col < bytes_per_page())
				ch.reg[ch.col] = u8(v >> (8 * i));
		(void)size;
	} else if (ch.mode == FEAT_IN) {
		ch.features[ch.feat_addr][ch.idx & 3] = u8(v);
		// The fourth byte ends the transfer and makes the chip busy, with no operation to finish.
		if (++ch.idx == 4) {
			ch.mode = IDLE;
			ch.failed = false;
			start(ch, OP_NONE, 0);
		}
	}
}

u32 window_read(unsigned long offset, unsigned size)
{
	switch (offset) {
	case NAND_REG_DATA:
		return data_read(size);
	case NAND_REG_READY: {
		chip *ch = sel();
		if (!ch)
			return 1;
		settle(*ch);
		poll(*ch);
		// The poll just above may have cut the power, and a chip without power reads as ready so
		// that a driver's wait ends.
		return the.off || !ch->busy;
	}
	case NAND_REG_SELECT:
		return the.selected < 0 ? 0xff : u32(the.selected);
	default:
		return 0;
	}
}

void window_write(unsigned long offset, unsigned size, u32 v)
{
	switch (offset) {
	case NAND_REG_DATA:
		data_write(size, v);
		return;
	case NAND_REG_CMD:
		log(NAND_CYCLE_CMD, u8(v));
		if (chip *ch = sel())
			command(*ch, u8(v));
		return;
	case NAND_REG_ADDR:
		log(NAND_CYCLE_ADDR, u8(v));
		if (chip *ch = sel())
			if (ch->naddr < 8)
				ch->addr[ch->naddr++] = u8(v);
		return;
	case NAND_REG_SELECT:
		log(NAND_CYCLE_SELECT, u8(v));
		// Deselecting leaves the chip's state alone, but its busy count stands still until it is
		// selected and polled again.
		the.selected = v < u32(the.nchips) ? int(v) : -1;
		return;
	}
}

void reset_chip(chip &ch)
{
	ch.mode = IDLE;
	// -1 and not 0, because 0x00 is itself a read command. Stored pages, features and the worn
	// block survive, so power_on can use this too.
	ch.pending = -1;
	ch.naddr = 0;
	ch.ptr = 0;
	ch.busy = 0;
	ch.failed = false;
	ch.op = OP_NONE;
}

} // namespace

nand_flash_entry nand_flash_log[NAND_FLASH_LOG];
int nand_flash_log_len;
nand_flash_counts nand_flash_seen;

nand_flash_config nand_flash_small_page(bool bus16)
{
	nand_flash_config c = {};
	c.id[0] = 0xec;
	c.id[1] = bus16 ? 0x53 : 0x73;
	c.id_len = 2;
	c.bus16 = bus16;
	c.page_size = 512;
	c.oob_size = 16;
	c.pages_per_block = 32;
	c.blocks = 1024;
	c.busy_polls = 2;
	return c;
}

nand_flash_config nand_flash_large_page(bool bus16)
{
	nand_flash_config c = {};
	static const u8 id8[] = { 0xec, 0xf1, 0x00, 0x95, 0x40 }, id16[] = { 0xec, 0xc1, 0x00, 0xd5, 0x40 };
	memcpy(c.id, bus16 ? id16 : id8, 5);
	c.id_len = 5;
	c.bus16 = bus16;
	c.page_size = 2048;
	c.oob_size = 64;
	c.pages_per_block = 64;
	c.blocks = 1024;
	c.busy_polls = 2;
	return c;
}

void nand_flash_setup(const nand_flash_config &c, int nchips)
{
	if (c.page_size + c.oob_size > REG_BYTES || nchips < 1 || nchips > NAND_FLASH_CHIPS)
		fatal("nand_flash: geometry not modelled, page size", c.page_size);
	// Runs before the new configuration is stored, because free_pages needs the old geometry to
	// know how many pages there are. It covers the whole array, as the previous setup may have had
	// more chips.
	for (chip &ch : the.chips)
		free_pages(ch);
	the.c = c;
	the.nchips = nchips;
	the.selected = -1;
	the.fail_programs = the.fail_erases = 0;
	the.wp = the.cut_armed = the.off = false;
	for (int i = 0; i < nchips; i++) {
		chip &ch = the.chips[i];
		ch = {};
		memcpy(ch.id, c.id, 8);
		reset_chip(ch);
		ch.pages = static_cast<u8 **>(kmalloc(pages_per_chip() * sizeof(u8 *), GFP_KERNEL | __GFP_ZERO));
		if (!ch.pages)
			fatal("nand_flash: no memory for pages", pages_per_chip());
	}
	nand_flash_log_clear();
	nand_flash_seen = {};
}

// Only the bytes change; the length after which the answer repeats is still that of the shared
// configuration.
void nand_flash_set_id(int chip, const u8 id[8]) { memcpy(the.chips[chip].id, id, 8); }

void nand_flash_peek(int chip, u32 page, u32 ofs, void *buf, u32 len)
{
	const u8 *p = cells(the.chips[chip], page, false);
	for (u32 i = 0; i < len; i++)
		static_cast<u8 *>(buf)[i] = p && ofs + i < bytes_per_page() ? p[ofs + i] : 0xff;
}

void nand_flash_poke(int chip, u32 page, u32 ofs, const void *buf, u32 len)
{
	// Writes the cells as they are, so unlike a program it can turn zeros back into ones.
	u8 *p = cells(the.chips[chip], page, true);
	for (u32 i = 0; i < len && ofs + i < bytes_per_page(); i++)
		p[ofs + i] = static_cast<const u8 *>(buf)[i];
}

void nand_flash_flip(int chip, u32 page, u32 ofs, unsigned bit)
{
	cells(the.chips[chip], page, true)[ofs] ^= u8(1u << bit);
}

void nand_flash_factory_bad(int chip, u32 block)
{
	u32 first = block * the.c.pages_per_block;
	// Block 2 with 32 pages a block marks pages 64, 65 and 95.
	const u32 pages[] = { first, first + 1, first + the.c.pages_per_block - 1 };
	for (u32 p : pages)
		memset(cells(the.chips[chip], p, true) + the.c.page_size, 0, the.c.oob_size);
}

void nand_flash_fail_programs(unsigned n) { the.fail_programs = n; }
void nand_flash_fail_erases(unsigned n) { the.fail_erases = n; }
void nand_flash_worn_block(int chip, u32 block) { the.chips[chip].worn_block = block + 1; }
void nand_flash_write_protect(bool on) { the.wp = on; }

void nand_flash_power_cut(unsigned polls, unsigned after)
{
	the.cut_armed = true;
	the.cut_polls = polls;
	the.cut_skip = after;
}

void nand_flash_power_on()
{
	// The selection is kept, so a chip selected before the cut answers again at once.
	the.off = the.cut_armed = false;
	for (int i = 0; i < the.nchips; i++)
		reset_chip(the.chips[i]);
}

bool nand_flash_off() { return the.off; }

void nand_flash_log_clear() { nand_flash_log_len = 0; }

void nand_flash_log_text(int first, char *buf, u32 len)
{
	static const char kinds[] = "CAS", hex[] = "0123456789abcdef";
	u32 n = 0;
	// An entry takes up to four characters with its space, and one more is kept for the
	// terminator: a len of 8 holds two entries, 7 characters.
	for (int i = first; i < nand_flash_log_len && i < NAND_FLASH_LOG && n + 4 < len; i++) {
		if (n)
			buf[n++] = ' ';
		// The letters of kinds follow the order of nand_flash_cycle and must change with it.
		buf[n++] = kinds[nand_flash_log[i].kind];
		buf[n++] = hex[nand_flash_log[i].value >> 4];
		buf[n++] = hex[nand_flash_log[i].value & 15];
	}
	if (len)
		buf[n] = 0;
}

extern const mmio_device nand_flash_device = { "nand_flash", NAND_FLASH_PHYS, NAND_FLASH_WINDOW, window_read,
					       window_write };

} // namespace sim
