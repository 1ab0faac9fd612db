/*
 * Runs the EEPROM routines against a simulated chip and checks both the results and the signals
 * that produced them. A chip_scope resets the model with known words and connects the driver's
 * register callbacks to it; the driver's line changes then reach the model, whose log gives the
 * bits, clock times and errors to compare. The model is shared, so each new chip_scope replaces
 * the chip before it.
 */
#include <qarno/eeprom_93cx6.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

#include "sim/eeprom_93cx6.h"
#include "sim/sim.h"
#include "tests/ktest/log_text.h"

namespace {

/* The adapter driver's side: its register is the model's. */
void reg_read(eeprom_93cx6 *e)
{
	u8 v = sim::eeprom93_reg_read();
	e->reg_data_in = !!(v & sim::EE93_DI);
	e->reg_data_out = !!(v & sim::EE93_DO);
	e->reg_data_clock = !!(v & sim::EE93_SK);
	e->reg_chip_select = !!(v & sim::EE93_CS);
}

void reg_write(eeprom_93cx6 *e)
{
	// The chip's output line is left out because only the chip sets it; drive_data tells the model
	// whether the host is driving the data line.
	sim::eeprom93_reg_write((e->reg_data_in ? sim::EE93_DI : 0) | (e->reg_data_clock ? sim::EE93_SK : 0) |
				(e->reg_chip_select ? sim::EE93_CS : 0) | (e->drive_data ? sim::EE93_DRIVE : 0));
}

struct chip_scope {
	u16 words[256];
	eeprom_93cx6 e = {};
	explicit chip_scope(int width, u64 write_ns = 2000000)
	{
		// The words differ between neighbours, so a wrong address shows: word 0x12 is 0x2000 +
		// 0x0101 + 0x7e = 0x217f. Sums over 16 bits are cut, as for 0xff, which gives 0x0608.
		for (unsigned i = 0; i < 256; i++)
			words[i] = (u16)(0x1000 * (i & 0xf) + 0x0101 * (i >> 4) + i * 7);
		sim::eeprom93_reset(width, words, write_ns);
		e.register_read = reg_read;
		e.register_write = reg_write;
		e.width = width;
	}
	/* The bits the chip sampled for the last command, from its start bit on. */
	bool sent(const char *bits)
	{
		const sim::eeprom93_log &l = sim::eeprom93_state();
		unsigned n = strlen(bits);
		// Too short a log fails before its bits are compared; the last line also refuses extra
		// bits.
		if (l.bits < n)
			return false;
		for (unsigned i = 0; i < n; i++)
			if (l.bit[i] != (bits[i] == '1'))
				return false;
		return l.bits == n;
	}
};

} // namespace

KTEST(eeprom_93cx6, reads_clock_the_command_and_16_bits_at_the_chips_timing)
{
	chip_scope c(PCI_EEPROM_WIDTH_93C46);
	u16 v = 0;
	eeprom_93cx6_read(&c.e, 0x12, &v);
	KT_EXPECT_EQ(v, c.words[0x12]);
	// Start bit 1, read opcode 10, then the six address bits 010010 for 0x12.
	KT_EXPECT_TRUE(c.sent("110010010"));
	const sim::eeprom93_log &l = sim::eeprom93_state();
	KT_EXPECT_GE(l.min_high_ns, 450u);
	KT_EXPECT_GE(l.min_low_ns, 450u);
	KT_EXPECT_EQ(l.commands, 1u);
	KT_EXPECT_EQ(l.protocol_errors, 0u);
	KT_EXPECT_FALSE(l.cs);

	/* Width 8, across the top of the address space: 0xff then 0x00, each stored little-endian. */
	chip_scope c8(PCI_EEPROM_WIDTH_93C66);
	u8 out[6];
	// The buffer is one word longer than the read, so its last two bytes must keep 0xee.
	memset(out, 0xee, sizeof(out));
	eeprom_93cx6_multiread(&c8.e, 0xff, reinterpret_cast<u16 *>(out), 2);
	const u8 want[] = { (u8)c8.words[0xff], (u8)(c8.words[0xff] >> 8), (u8)c8.words[0], (u8)(c8.words[0] >> 8), 0xee, 0xee };
	KT_EXPECT_MEMEQ(out, want, 6);
	// The log holds the last command alone: a read of address 0, showing that the address wrapped
	// after 0xff.
	KT_EXPECT_TRUE(c8.sent("11000000000"));
}

KTEST(eeprom_93cx6, writes_program_only_once_enabled_and_wait_for_the_chip)
{
	chip_scope c(PCI_EEPROM_WIDTH_93C56);
	local_irq_enable();
	eeprom_93cx6_wren(&c.e, true);
	KT_EXPECT_TRUE(c.sent("10011000000"));
	u64 t0 = sim::clock_ns();
	eeprom_93cx6_write(&c.e, 0x34, 0xbeef);
	u64 took = sim::clock_ns() - t0;
	// Start bit 1, write opcode 01, address 00110100 (0x34), then 0xbeef, high bit first: 27 bits
	// in all.
	KT_EXPECT_TRUE(c.sent("101001101001011111011101111"));
	KT_EXPECT_EQ(sim::eeprom93_word(0x34), 0xbeefu);
	/* The model programs in 2 ms: a few polls, not the full time-out. */
	KT_EXPECT_GE(took, 2000000u);
	KT_EXPECT_LT(took, 10000000u);
	u16 v = 0;
	eeprom_93cx6_read(&c.e, 0x34, &v);
	KT_EXPECT_EQ(v, 0xbeefu);

	eeprom_93cx6_wren(&c.e, false);
	KT_EXPECT_TRUE(c.sent("10000000000"));
	u64 mark = ring_mark();
	// With writes disabled the chip ignores the command and never reports completion, so the old
	// word stays and the driver's wait runs out.
	eeprom_93cx6_write(&c.e, 0x34, 0x1234);
	KT_EXPECT_EQ(sim::eeprom93_word(0x34), 0xbeefu);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "eeprom_93cx6_write: timeout\n"));
	const sim::eeprom93_log &l = sim::eeprom93_state();
	KT_EXPECT_GE(l.min_high_ns, 450u);
	KT_EXPECT_GE(l.min_low_ns, 450u);
	KT_EXPECT_EQ(l.protocol_errors, 0u);
	local_irq_disable();
}

KTEST(eeprom_93cx6, a_chip_that_never_finishes_times_out_and_is_deselected)
{
	chip_scope c(PCI_EEPROM_WIDTH_93C46, sim::EE93_NEVER);
	local_irq_enable();
	eeprom_93cx6_wren(&c.e, true);
	u64 mark = ring_mark();
	u64 t0 = sim::clock_ns();
	eeprom_93cx6_write(&c.e, 0x05, 0x00ff);
	u64 took = sim::clock_ns() - t0;
	local_irq_disable();
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "eeprom_93cx6_write: timeout\n");
	// The wait must last at least 100 ms, yet stay bounded at 210 ms although the chip never
	// becomes ready.
	KT_EXPECT_GE(took, 100000000u);
	KT_EXPECT_LE(took, 210000000u);
	KT_EXPECT_FALSE(sim::eeprom93_state().cs);
}
