/*
 * The chip's top-level control block at physical 0x10404000: the family
 * and revision word and the strap word are read-only; the other words,
 * among them the pin-mux control word, keep what is written. Setting bit
 * 31 of the software master-reset word while bit 3 of the reset-control
 * word enables it resets the chip: the machine ends. 32-bit accesses
 * only, as the chip's register bus.
 */
#include "sim.h"
#include "stop.h"
#include "sun_top.h"

namespace sim {

namespace {

__attribute__((noreturn)) void chip_reset()
{
	if (stop_catch_armed())
		stop_catch_return(STOP_RESET);
	if (runner_in_suite())
		runner_suite_halted();
	sim_boot_end();
}

constexpr unsigned long BASE = 0x10404000, SIZE = 0x200;
constexpr unsigned long FAMILY = 0x000, RESET_CTRL = 0x008, SW_MASTER_RESET = 0x014;
constexpr unsigned long STRAP = 0x01c, PIN_MUX_CTRL = 0x12c;
constexpr u32 MASTER_RESET_EN = 1u << 3, MASTER_RESET_GO = 1u << 31;
constexpr u32 PIN_MUX_RESET = 0x0000003c;
constexpr unsigned MAX_LOGGED = 8;

constinit u32 words[SIZE / 4];
constinit u32 pinmux_log[MAX_LOGGED];
constinit unsigned pinmux_logged;

u32 sun_top_read(unsigned long offset, unsigned size)
{
	if (size != 4 || (offset & 3))
		fatal("sun_top: access that is not a 32-bit word at", BASE + offset);
	return words[offset / 4];
}

void sun_top_write(unsigned long offset, unsigned size, u32 value)
{
	if (size != 4 || (offset & 3))
		fatal("sun_top: access that is not a 32-bit word at", BASE + offset);
	if (offset == FAMILY || offset == STRAP)
		return;
	if (offset == PIN_MUX_CTRL && pinmux_logged < MAX_LOGGED)
		pinmux_log[pinmux_logged++] = value;
	words[offset / 4] = value;
	if (offset == SW_MASTER_RESET && (value & MASTER_RESET_GO) && (words[RESET_CTRL / 4] & MASTER_RESET_EN))
		chip_reset();
}

} // namespace

void sun_top_reset()
{
	for (u32 &w : words)
		w = 0;
	words[FAMILY / 4] = SUN_TOP_FAMILY_BCM7325B0;
	words[STRAP / 4] = SUN_TOP_STRAP_256MB;
	words[PIN_MUX_CTRL / 4] = PIN_MUX_RESET;
	pinmux_logged = 0;
}

void sun_top_set_family(u32 value) { words[FAMILY / 4] = value; }
void sun_top_set_strap(u32 value) { words[STRAP / 4] = value; }

unsigned sun_top_pinmux_writes(const u32 **values)
{
	*values = pinmux_log;
	return pinmux_logged;
}

extern const mmio_device sun_top_device = { "sun_top", BASE, SIZE, sun_top_read, sun_top_write };

} // namespace sim
