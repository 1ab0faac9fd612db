/*
 * The coprocessor-0 register file of the product's 34K-class core. The
 * identification and configuration words are those the emulated 34Kf
 * reports (read by a probe image on the emulator: PRId 0x00019500, Config0
 * 0x80000482, Config1 0xfe190c8f, Config2 0x80000000, Config3 0x00000424,
 * IntCtl 0xe0000000, Status 0x00400000 at hand-over). Count and Compare
 * are the timer model's (timers.cpp); Cause's TI, PCI and IP2-IP7 bits are
 * driven by the devices (intc.cpp) and writes leave them alone (the rest
 * of Cause is written as given, so the simulation can set ExcCode and BD
 * through the accessor); a Status write that enables a pending line, or
 * a Cause write that raises a software line, takes the interrupt at once.
 */
#include "intc.h"
#include "sim.h"
#include "timers.h"
#include "tlb.h"
#include <asm/mipsregs.h>

constinit u32 sim_cp0_regs[32][8];

namespace sim {

namespace {
constexpr u32 PRID_34K = 0x00019500;
constexpr u32 CONFIG0_RESET = 0x80000482; /* M, little-endian, AR=1, MT=TLB, K0=2 */
constexpr u32 CONFIG1 = 0xfe190c8f;      /* 64 TLB entries, caches, FPU */
constexpr u32 CONFIG2 = 0x80000000;
constexpr u32 CONFIG3 = 0x00000424;      /* MT, VInt, DSP */
constexpr u32 STATUS_AT_ENTRY = ST0_BEV; /* as the boot firmware leaves it */
constexpr u32 EBASE_RESET = 0x80000000;
constexpr u32 INTCTL_RESET = 7u << INTCTLB_IPTI; /* timer interrupt on line 7 */
/* Also as the emulator reports them: */
constexpr u32 SRSCTL_RESET = 0x3c000000; /* 16 shadow register sets */
constexpr u32 SRSCTL_FIXED = 0x3c000000; /* HSS is read-only */
constexpr u32 FIR_34KF = 0x00739500;     /* FPU: F64, L, W, D, S; implementation 0x95 */
constexpr unsigned WATCH_PAIRS = 8;
constexpr u32 WATCHLO_KEPT = ~7u;        /* no I, R, W enables */
constexpr u32 WATCHHI_KEPT = 0x40ff0ff8; /* G, ASID, all mask bits */
/* The return-prediction erratum workaround bit (2) is kept on the 34K. */
constexpr u32 CONFIG7_KEPT = 0x00000004;
/* Driven by the devices (intc.cpp), never stored: TI, PCI, IP2-IP7. */
constexpr u32 CAUSE_HW = 0x4400fc00;

u32 (&regs)[32][8] = sim_cp0_regs;
constinit u32 fir;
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
	dsp_reset();
	cp0_timer_reset();
	tlb_reset();
}

} // namespace sim

using namespace sim;

extern "C" u32 sim_cp0_read(unsigned reg, unsigned sel)
{
	if (reg >= 32 || sel >= 8)
		fatal("cp0 read of a register that does not exist", reg * 8 + sel);
	if (!sim_cp0_read_computed(reg, sel))
		return regs[reg][sel];
	if (reg == CP0_COUNT)
		return cp0_count();
	if (reg == CP0_COMPARE)
		return cp0_compare();
	if (reg == CP0_CAUSE)
		return cpu_cause();
	return tlb_random();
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
		cp0_count_write(value);
		return;
	case CP0_COMPARE * 8:
		cp0_compare_write(value);
		return;
	case CP0_CAUSE * 8: {
		u32 raised = value & ~regs[reg][0] & (CAUSEF_IP0 | CAUSEF_IP1);
		regs[reg][0] = value & ~CAUSE_HW;
		if (raised)
			cpu_take_interrupts();
		return;
	}
	case CP0_STATUS * 8: {
		/* Only a write that opens something can make a pending line deliverable. */
		u32 old = regs[reg][0];
		regs[reg][0] = value;
		if ((value & ~old & (ST0_IE | ST0_IM)) || (old & ~value & (ST0_EXL | ST0_ERL)))
			cpu_take_interrupts();
		return;
	}
	default:
		if (tlb_cp0_write(reg, sel, &regs[reg][sel], value))
			return;
		if (reg == CP0_WATCHLO)
			regs[reg][sel] = value & WATCHLO_KEPT;
		else if (reg == CP0_WATCHHI) /* the I, R, W hit bits (shown by cp0_poke) clear on a one */
			regs[reg][sel] = (regs[reg][sel] & ~WATCHHI_KEPT & ~(value & MIPS_WATCHLO_IRW)) |
					 (value & WATCHHI_KEPT);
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
	if (reg == CP0_CAUSE && sel == 0)
		value &= ~CAUSE_HW;
	regs[reg][sel] = value;
}

void cp1_set_fir(u32 value) { fir = value; }

} // namespace sim
