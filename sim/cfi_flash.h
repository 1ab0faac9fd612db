/*
 * The board's NOR flash in the hosted build: one x16 chip of the Intel
 * command set behind the 128 MiB window at physical 0x18000000, answering
 * the query, identifier, status, program, buffer-program, erase (with
 * suspend and resume) and block-lock commands. Operations finish after a
 * number of status reads once the query's typical time has passed on the
 * virtual clock; tests can make them fail with status bits, lock blocks,
 * cut the power, and read the log of bus writes. Addresses decode modulo the
 * chip size, so a chip smaller than the window shows through aliases.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr unsigned long CFI_FLASH_BASE = 0x18000000, CFI_FLASH_WINDOW = 0x08000000;

struct cfi_flash_config {
	u32 chip_size; /* a power of two, at most the window */
	u8 nregions;
	u32 region_info[4]; /* as the query table gives them */
	u16 mfr, id;
	u16 primary_id;
	u8 pri_major, pri_minor; /* ASCII digits */
	u32 feature_bits;
	u8 suspend_bits;
	u8 word_typ, buf_typ, erase_typ, word_max, buf_max, erase_max; /* the query's timing codes */
	u8 buf_shift; /* log2 of the write buffer's bytes: at most 10 */
	unsigned program_polls, erase_polls, lock_polls, suspend_polls; /* busy status reads */
	/* The extended table from its protection-field count (offset 14) on, at most 178 bytes; null: one
	 * field and no burst information. */
	const u8 *pri_tail;
	u8 pri_tail_len;
	u8 query_dev_size; /* the size code the query answers; 0: chip_size's */
};

/* The chip the board has; cfi_flash_setup(nullptr) brings it back, erased and unlocked. */
extern const cfi_flash_config cfi_flash_board;
void cfi_flash_setup(const cfi_flash_config *cfg);

/* Program, erase or lock operations that end with these status bits instead of their effect. */
enum cfi_flash_op { CFI_OP_PROGRAM, CFI_OP_ERASE, CFI_OP_LOCK };
void cfi_flash_fail(cfi_flash_op op, u8 status, unsigned times);

/*
 * The power goes after this many more status reads of the next program or
 * erase (reads while an erase is suspended do not count): a program is left
 * with the first half of its words done, the next word with the low half of
 * the bits it clears cleared and the rest as they were; an erase with the
 * first half of its block erased and the rest as it was. The chip is then
 * off, reading 0 and ignoring writes, until the power comes back: reset and
 * reading the array, with no operation in course.
 */
void cfi_flash_power_cut(unsigned status_reads);
void cfi_flash_power_on();
bool cfi_flash_off();

void cfi_flash_set_locked(u32 ofs, bool locked);
bool cfi_flash_locked(u32 ofs);
void cfi_flash_peek(u32 ofs, void *buf, size_t len);

/* The bus writes since the last clear, oldest first (the latest 1024). */
struct cfi_flash_write {
	u32 ofs;
	u16 value;
};
unsigned cfi_flash_log(cfi_flash_write *out, unsigned max);
void cfi_flash_log_clear();

/* How many bytes each read of the extended table since the setup took (each pass starts at its byte 0). */
unsigned cfi_flash_pri_reads(unsigned *lens, unsigned max);

/* Whether an erase runs, is suspended; how many suspends the chip took. */
bool cfi_flash_erasing();
bool cfi_flash_erase_suspended();
unsigned cfi_flash_suspends();

} // namespace sim
