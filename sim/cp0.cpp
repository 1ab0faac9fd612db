/*
 * The coprocessor-0 register file of the product's 34K-class core. The
 * identification and configuration words are those the emulated 34Kf
 * reports (read by a probe image on the emulator: PRId 0x00019500, Config0
 * 0x80000482, Config1 0xfe190c8f, Config2 0x80000000, Config3 0x00000424,
 * IntCtl 0xe0000000, Status 0x00400000 at hand-over); Count runs on the
 * virtual clock.
 */
#include "sim.h"
#include <asm/mipsregs.h>

namespace sim {

namespace {
constexpr u32 PRID_34K = 0x00019500;
constexpr u32 CONFIG0_RESET = 0x80000482; /* M, little-endian, AR=1, MT=TLB, K0=2 */
constexpr u32 CONFIG1 = 0xfe190c8f;      /* 64 TLB entries, caches, FPU */
constexpr u32 CONFIG2 = 0x80000000;
constexpr u32 CONFIG3 = 0x00000424;      /* MT, VInt, DSP */
constexpr u32 STATUS_AT_ENTRY = 0x00400000; /* BEV, as the boot firmware leaves it */
constexpr u32 EBASE_RESET = 0x80000000;
constexpr u32 INTCTL_RESET = 0xe0000000; /* timer interrupt on line 7 */
constexpr u64 COUNT_HZ = 200000000;      /* half the emulated clock */

constinit u32 regs[32][8];
constinit u64 count_base_ns;
constinit u32 count_base;
} // namespace

void cp0_reset()
{
	for (auto &r : regs)
		for (auto &w : r)
			w = 0;
	regs[CP0_PRID][0] = PRID_34K;
	regs[CP0_PRID][1] = EBASE_RESET;
	regs[CP0_CONFIG][0] = CONFIG0_RESET;
	regs[CP0_CONFIG][1] = CONFIG1;
	regs[CP0_CONFIG][2] = CONFIG2;
	regs[CP0_CONFIG][3] = CONFIG3;
	regs[CP0_STATUS][0] = STATUS_AT_ENTRY;
	regs[CP0_STATUS][1] = INTCTL_RESET;
	count_base_ns = clock_ns();
	count_base = 0;
}

static u32 count_now()
{
	return count_base + (u32)((clock_ns() - count_base_ns) * COUNT_HZ / 1000000000ull);
}

} // namespace sim

using namespace sim;

extern "C" u32 sim_cp0_read(unsigned reg, unsigned sel)
{
	if (reg >= 32 || sel >= 8)
		fatal("cp0 read of a register that does not exist", reg * 8 + sel);
	if (reg == CP0_COUNT && sel == 0)
		return count_now();
	return regs[reg][sel];
}

extern "C" void sim_cp0_write(unsigned reg, unsigned sel, u32 value)
{
	if (reg >= 32 || sel >= 8)
		fatal("cp0 write of a register that does not exist", reg * 8 + sel);
	switch (reg * 8 + sel) {
	case CP0_PRID * 8:
	case CP0_CONFIG * 8 + 1:
	case CP0_CONFIG * 8 + 2:
	case CP0_CONFIG * 8 + 3:
		return; /* read-only */
	case CP0_CONFIG * 8:
		regs[reg][0] = (regs[reg][0] & ~CONF_CM_CMASK) | (value & CONF_CM_CMASK);
		return;
	case CP0_COUNT * 8:
		count_base = value;
		count_base_ns = clock_ns();
		return;
	default:
		regs[reg][sel] = value;
	}
}
