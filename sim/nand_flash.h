/*
 * NAND flash chips behind a simple controller window at physical
 * NAND_FLASH_PHYS: up to NAND_FLASH_CHIPS identical chips, one selected at
 * a time, sharing one bus of 8 or 16 bits.
 *
 * Registers (offsets in the window): DATA (8-bit accesses, or 16-bit on a
 * 16-bit bus) moves data bytes; a write of CMD latches a command byte, of
 * ADDR an address byte; SELECT takes a chip number (any other value, such
 * as 0xff, deselects); READY reads 1 while the selected chip's ready/busy
 * line shows ready.
 *
 * Commands: read (0x00; on large-page chips the page loads at 0x30),
 * read from column 256 (0x01) and read OOB (0x50) on small-page chips,
 * random data output (0x05 ... 0xE0), program (0x80, data, 0x10 or 0x15)
 * with random data input (0x85), erase (0x60 ... 0xD0), status (0x70,
 * 0x71), read ID (0x90 at address 0x00; "ONFI" at 0x20), the parameter
 * page (0xEC), get and set features (0xEE, 0xEF), lock (0x2A, 0x23, 0x24)
 * and reset (0xFF). Columns count bus words, so on a 16-bit bus they are
 * byte offsets halved. A read streams the page from the column on and its
 * OOB after it; a program only clears bits, as flash does. Status and ID
 * bytes come on the low 8 bits of the bus.
 *
 * A program, erase, page load or reset keeps the chip busy for busy_polls
 * polls (reads of READY or of the status byte); nothing waits for virtual
 * time, so a driver's poll loop always ends.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr unsigned long NAND_FLASH_PHYS = 0x10490000, NAND_FLASH_WINDOW = 0x20;
constexpr unsigned NAND_REG_DATA = 0x00, NAND_REG_CMD = 0x04, NAND_REG_ADDR = 0x08, NAND_REG_SELECT = 0x0c,
		   NAND_REG_READY = 0x10;
constexpr int NAND_FLASH_CHIPS = 4;

struct nand_flash_config {
	u8 id[8];          /* the read-ID answer */
	u8 id_len;         /* the answer repeats after this many bytes (1 to 8) */
	bool bus16;
	u32 page_size;     /* 512 or more: a small-page chip has 512 */
	u32 oob_size;
	u32 pages_per_block;
	u32 blocks;        /* per chip */
	const u8 *onfi;    /* bytes read after 0xEC (e.g. three copies of the page), or null: no "ONFI" */
	u32 onfi_len;
	unsigned busy_polls;
};

/* Samsung 16 MiB, 512 + 16 bytes, 32 pages a block (ID EC 73, or EC 53 on a 16-bit bus). */
nand_flash_config nand_flash_small_page(bool bus16 = false);
/* Samsung 128 MiB, 2048 + 64 bytes, 64 pages a block (ID EC F1 00 95 40, or EC C1 00 D5 40 on a 16-bit bus). */
nand_flash_config nand_flash_large_page(bool bus16 = false);

/* nchips fresh chips of one kind: erased, no faults, empty log; none selected. */
void nand_flash_setup(const nand_flash_config &c, int nchips = 1);
/* One chip answers another read ID (a mixed array). */
void nand_flash_set_id(int chip, const u8 id[8]);

/* The cells of one page (page bytes, then OOB bytes), behind the protocol's back. */
void nand_flash_peek(int chip, u32 page, u32 ofs, void *buf, u32 len);
void nand_flash_poke(int chip, u32 page, u32 ofs, const void *buf, u32 len);
/* Flips one stored bit (a cell that lost or gained charge). */
void nand_flash_flip(int chip, u32 page, u32 ofs, unsigned bit);
/* A factory bad block: OOB of its first, second and last page all 0x00. */
void nand_flash_factory_bad(int chip, u32 block);

/* Faults: the next n programs (or erases) report failure and change nothing; a worn block fails every one. */
void nand_flash_fail_programs(unsigned n);
void nand_flash_fail_erases(unsigned n);
void nand_flash_worn_block(int chip, u32 block);
/* The write-protect line: status bit 0x80 clear, programs and erases fail. */
void nand_flash_write_protect(bool on);

/*
 * The power goes after this many more polls of the next program or erase
 * (or of the one after `after` others have passed): a program is left
 * with the first half of its bytes programmed, an erase with the first
 * half of its pages erased. The chips are then off (reads give 0xff, as
 * the bus is pulled up; writes are lost; always ready) until the power
 * comes back, with every chip reset.
 */
void nand_flash_power_cut(unsigned polls, unsigned after = 0);
void nand_flash_power_on();
bool nand_flash_off();

/* Bus cycles since the last clear: commands, address bytes and data transfers, in order. */
enum nand_flash_cycle : u8 { NAND_CYCLE_CMD, NAND_CYCLE_ADDR, NAND_CYCLE_SELECT };
struct nand_flash_entry {
	nand_flash_cycle kind;
	u8 value;
};
constexpr int NAND_FLASH_LOG = 1024;
extern nand_flash_entry nand_flash_log[NAND_FLASH_LOG];
extern int nand_flash_log_len; /* may pass NAND_FLASH_LOG: only the first entries are kept */
void nand_flash_log_clear();
/*
 * The log from entry first on as text, commands "Cxx", address bytes
 * "Axx", selections "Sxx" (hexadecimal), space-separated; at most len - 1
 * characters.
 */
void nand_flash_log_text(int first, char *buf, u32 len);

/* What happened, for all chips together. */
struct nand_flash_counts {
	int page_loads, programs, erases, resets, data_reads, data_writes;
};
extern nand_flash_counts nand_flash_seen;

} // namespace sim
