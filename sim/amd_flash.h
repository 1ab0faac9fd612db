/*
 * A NOR chip of the AMD/Fujitsu command protocol, x16 in a 16-bit bank,
 * behind a window at physical AMD_FLASH_PHYS.
 *
 * It answers the unlock cycles at word addresses 0x555/0x2AA (low 11 bits
 * decoded), autoselect (0x90), the CFI query (0x98 at 0x55) with an
 * AMD/Fujitsu extended table at query address 0x40, word program (0xA0),
 * write-to-buffer (0x25, count, data, 0x29), sector and chip erase
 * (0x80 then 0x30 or 0x10), erase suspend (0xB0) and resume (0x30) and
 * the reset (0xF0, or 0xFF). A program only clears bits, as flash does.
 *
 * While busy a read gives status: DQ7 the complement of the data's bit 7
 * (0 in an erase), DQ6 toggling on every read, DQ5 once a failed operation
 * has run out of time (it then keeps toggling until a reset), DQ3 in an
 * erase, DQ2 toggling on reads of the erasing sector. Operations take
 * their typical times of virtual time.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr unsigned long AMD_FLASH_PHYS = 0x14000000, AMD_FLASH_WINDOW = 0x04000000;
constexpr u32 AMD_FLASH_MAX = 8u << 20;

struct amd_flash_config {
	u16 mfr, id;
	u8 id_hi, id_lo;           /* autoselect words 0x0E/0x0F (extended device codes) */
	u8 mfr_banks;              /* autoselect banks (256 words each) before the maker's: they answer 0x7F */
	u8 dev_size;               /* log2 of the chip's bytes */
	u8 nregions;
	u32 region[4];             /* query words: blocks - 1, then size / 256 in bits 16-31 */
	bool regions_reversed;     /* the query lists the regions top first (old top-boot tables) */
	bool no_pri;               /* no extended table */
	u8 pri_major, pri_minor;   /* ASCII digits */
	u8 erase_suspend;          /* extended table byte 6 */
	u8 top_bottom;             /* extended table byte 15 */
	u8 word_write_typ;         /* log2 us */
	u8 buf_write_typ;          /* log2 us; 0: no write buffer */
	u8 block_erase_typ;        /* log2 ms */
	u8 chip_erase_typ;         /* log2 ms */
	u8 max_buf_write_size;     /* log2 bytes */
};

/* A 2 MiB chip: 8 x 8 KiB then 31 x 64 KiB (bottom boot), 32-byte buffer, suspend for reads and programs. */
amd_flash_config amd_flash_default();

/* A fresh chip, erased, in read mode, with an empty log and no faults. */
void amd_flash_setup(const amd_flash_config &c);

struct amd_flash_write {
	u32 ofs;
	u16 value;
};
constexpr int AMD_FLASH_LOG = 512;
/* Every bus write since the last clear, in order (only the first AMD_FLASH_LOG kept). */
extern amd_flash_write amd_flash_log[AMD_FLASH_LOG];
extern int amd_flash_log_len;
void amd_flash_log_clear();
/* How many log entries from first on write value at byte offset ofs. */
int amd_flash_log_count(int first, u32 ofs, u16 value);

/* The chip's cells, seen or set behind the protocol's back. */
void amd_flash_peek(u32 ofs, void *buf, size_t len);
void amd_flash_poke(u32 ofs, const void *buf, size_t len);

/* Faults: the next n erases (sector or chip) or programs never end well (DQ5). */
void amd_flash_fail_erases(unsigned n);
void amd_flash_fail_programs(unsigned n);
/* Bits of the word at byte offset ofs that no longer program to 0 (a worn cell); the chip still reports success. */
void amd_flash_stuck_bits(u32 ofs, u16 mask);

/*
 * The power goes after this many more status reads of the next program or
 * erase in course: a program is left with the first half of its words done,
 * the next word with the low half of the bits it clears cleared and the
 * rest as they were; an erase with the first half of its range erased and
 * the rest as it was. The chip is then off, reading 0 and ignoring writes,
 * until the power comes back: in read mode, with no operation in course.
 */
void amd_flash_power_cut(unsigned status_reads);
void amd_flash_power_on();
bool amd_flash_off();

/* What happened: suspends taken, erases and programs finished. */
struct amd_flash_counts {
	int suspends, resumes, erases_done, programs_done, buffers_done;
};
extern amd_flash_counts amd_flash_seen;
/* The chip's mode for tests: 0 read, anything else a command or operation in course. */
int amd_flash_mode();

} // namespace sim
