/*
 * A 93C46/56/66 serial EEPROM (16-bit organisation) on a register of an
 * adapter, as network cards wire one: bit 3 chip select, bit 2 clock,
 * bit 1 data in (to the chip), bit 0 data out (from the chip), bit 4 set
 * while the host drives the data line. The chip samples DI on each rising
 * clock edge with chip select high: a start bit 1, two opcode bits, the
 * address, then for a write 16 data bits; a read shifts its 16 bits out
 * on DO, most significant first, one per rising edge after the address.
 * A write needs writes enabled and programs itself from the last data
 * bit's edge on: DO reads 0 while busy and 1 once done. Time is the
 * virtual clock's; the model keeps the shortest clock high and low phases
 * it saw, and every bit sampled since chip select last rose.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr u8 EE93_DO = 1 << 0, EE93_DI = 1 << 1, EE93_SK = 1 << 2, EE93_CS = 1 << 3, EE93_DRIVE = 1 << 4;
/* A write time the chip never finishes. */
constexpr u64 EE93_NEVER = ~0ull;

/* Power-on with address width 6 or 8 and 2^width words of contents; writes disabled. */
void eeprom93_reset(unsigned width, const u16 *words, u64 write_ns = 2000000);
u8 eeprom93_reg_read();
void eeprom93_reg_write(u8 value);
u16 eeprom93_word(unsigned addr);

struct eeprom93_log {
	u64 min_high_ns, min_low_ns; /* ~0 before the first full phase */
	unsigned bits;               /* sampled since chip select rose, from the start bit on */
	u8 bit[64];
	unsigned commands;           /* complete commands decoded */
	unsigned protocol_errors;    /* edges clocked while the host left DI undriven for input */
	bool cs;
};
const eeprom93_log &eeprom93_state();

} // namespace sim
