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
/* Also as the emulator reports them: */
constexpr u32 SRSCTL_RESET = 0x3c000000; /* 16 shadow register sets */
constexpr u32 SRSCTL_FIXED = 0x3c000000; /* HSS is read-only */
constexpr u32 FIR_34KF = 0x00739500;     /* FPU: F64, L, W, D, S; implementation 0x95 */
constexpr unsigned WATCH_PAIRS = 8;
constexpr u32 WATCHLO_KEPT = ~7u;        /* no I, R, W enables */
constexpr u32 WATCHHI_KEPT = 0x40ff0ff8; /* G, ASID, all mask bits */
/* The return-prediction erratum workaround bit (2) is kept on the 34K. */
constexpr u32 CONFIG7_KEPT = 0x00000004;

constinit u32 regs[32][8];
constinit u32 fir;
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
	regs[CP0_STATUS][2] = SRSCTL_RESET;
	for (unsigned i = 0; i + 1 < WATCH_PAIRS; i++)
		regs[CP0_WATCHHI][i] = MIPS_WATCHHI_M;
	fir = FIR_34KF;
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
	case CP0_CONFIG * 8 + 4:
	case CP0_CONFIG * 8 + 5:
	case CP0_CONFIG * 8 + 6:
		return; /* absent: Config3 announces no more */
	case CP0_CONFIG * 8 + 7:
		regs[reg][7] = (regs[reg][7] & ~CONFIG7_KEPT) | (value & CONFIG7_KEPT);
		return;
	case CP0_STATUS * 8 + 2:
		regs[reg][2] = (regs[reg][2] & SRSCTL_FIXED) | (value & ~SRSCTL_FIXED);
		return;
	case CP0_COUNT * 8:
		count_base = value;
		count_base_ns = clock_ns();
		return;
	default:
		if (reg == CP0_WATCHLO)
			regs[reg][sel] = value & WATCHLO_KEPT;
		else if (reg == CP0_WATCHHI)
			regs[reg][sel] = (regs[reg][sel] & ~WATCHHI_KEPT) | (value & WATCHHI_KEPT);
		else
			regs[reg][sel] = value;
	}
}

extern "C" u32 sim_cp1_read_control(unsigned reg)
{
	if (!(regs[CP0_STATUS][0] & ST0_CU1) || !(regs[CP0_CONFIG][1] & 1))
		fatal("coprocessor 1 unusable: cfc1 of", reg);
	if (reg != 0)
		fatal("cfc1 of an FP control register not modelled", reg);
	return fir;
}

namespace sim {

void cp0_poke(unsigned reg, unsigned sel, u32 value)
{
	if (reg >= 32 || sel >= 8)
		fatal("cp0_poke of a register that does not exist", reg * 8 + sel);
	regs[reg][sel] = value;
}

void cp1_set_fir(u32 value) { fir = value; }

} // namespace sim
