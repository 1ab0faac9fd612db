/*
 * Coprocessor 0: register numbers, bit fields and accessors. On the
 * processor the accessors are mfc0/mtc0; in the hosted build they reach the
 * simulated register file.
 */
#pragma once

/*
 * Register numbers and the Status and Config bits the assembly uses too: plain
 * numbers for both languages (in assembly a register is $CP0_STATUS).
 */
#define CP0_INDEX 0
#define CP0_RANDOM 1
#define CP0_ENTRYLO0 2
#define CP0_ENTRYLO1 3
#define CP0_CONTEXT 4
#define CP0_PAGEMASK 5
#define CP0_WIRED 6
#define CP0_HWRENA 7
#define CP0_BADVADDR 8
#define CP0_COUNT 9
#define CP0_ENTRYHI 10
#define CP0_COMPARE 11
#define CP0_STATUS 12
#define CP0_CAUSE 13
#define CP0_EPC 14
#define CP0_PRID 15 /* select 1: EBase */
#define CP0_CONFIG 16
#define CP0_LLADDR 17
#define CP0_WATCHLO 18
#define CP0_WATCHHI 19
#define CP0_FRAMEMASK 21 /* R10000 family */
#define CP0_DEBUG 23
#define CP0_DEPC 24
#define CP0_PERFCTL 25
#define CP0_ERRCTL 26
#define CP0_CACHEERR 27
#define CP0_TAGLO 28
#define CP0_TAGHI 29
#define CP0_ERROREPC 30
#define CP0_DESAVE 31
#define CP0_KSCRATCH CP0_DESAVE /* selects 2-7: KScratch1-6 */

/* Status */
#define ST0_IE 0x00000001
#define ST0_EXL 0x00000002
#define ST0_ERL 0x00000004
#define ST0_KSU 0x00000018
#define KSU_USER 0x00000010 /* the KSU field's user mode */
#define ST0_IM 0x0000ff00
#define ST0_BEV 0x00400000
#define ST0_FR 0x04000000
#define ST0_CU0 0x10000000
#define ST0_CU1 0x20000000

/* Config0: the kernel segment's cache attribute */
#define CONF_CM_CMASK 0x7
#define CONF_CM_UNCACHED 2
#define CONF_CM_CACHABLE_NONCOHERENT 3

#ifndef __ASSEMBLY__

#include <qarno/types.h>
#include <asm/sim.h>

/* Interrupt lines: Status IM0-IM7 and Cause IP0-IP7 are bits 8-15. */
constexpr unsigned STATUSB_IP0 = 8, CAUSEB_IP = 8;
constexpr u32 STATUSF_IP0 = 1u << 8, STATUSF_IP1 = 1u << 9, STATUSF_IP2 = 1u << 10, STATUSF_IP3 = 1u << 11;
constexpr u32 STATUSF_IP4 = 1u << 12, STATUSF_IP5 = 1u << 13, STATUSF_IP6 = 1u << 14, STATUSF_IP7 = 1u << 15;
constexpr u32 CAUSEF_IP = 0x0000ff00;
constexpr u32 CAUSEF_IP0 = 1u << 8, CAUSEF_IP1 = 1u << 9, CAUSEF_IP2 = 1u << 10, CAUSEF_IP7 = 1u << 15;
constexpr unsigned CAUSEB_TI = 30;
constexpr u32 CAUSEF_TI = 1u << CAUSEB_TI; /* count/compare timer pending */

/* Cause and Status bits the trap handlers read. */
constexpr u32 CAUSEF_BD = 0x80000000;      /* the exception hit a branch delay slot */
constexpr u32 CAUSEB_CE = 28, CAUSEF_CE = 0x30000000; /* coprocessor of an unusable exception */
constexpr u32 CAUSEF_WP = 0x00400000;      /* watch exception deferred */
constexpr u32 CAUSEB_EXCCODE = 2, CAUSEF_EXCCODE = 0x0000007c;
constexpr u32 ST0_TS = 0x00200000;         /* TLB shutdown: multiple matching entries */
constexpr u32 ST0_KX = 0x00000080, ST0_SX = 0x00000040, ST0_UX = 0x00000020;

/* Status and Cause bits the trap set-up and the exception entry use. */
constexpr u32 ST0_CU2 = 0x40000000, ST0_CU3 = 0x80000000, ST0_CU = 0xf0000000;
constexpr u32 ST0_XX = 0x80000000;          /* MIPS IV instructions in user mode (the CU3 bit) */
constexpr u32 ST0_MX = 0x01000000;          /* DSP/MDMX usable */
constexpr u32 ST0_RE = 0x02000000;          /* reverse endianness in user mode */
constexpr u32 ST0_DE = 0x00010000;          /* cache parity exceptions disabled (20Kc/25Kf) */
constexpr u32 CAUSEF_IV = 0x00800000;       /* interrupts use the dedicated vector at 0x200 */

/* IntCtl (Status select 1): the lines of the timer and the performance counters, 3 bits each. */
constexpr unsigned INTCTLB_IPTI = 29, INTCTLB_IPPCI = 26;
constexpr u32 INTCTL_LINE_MASK = 0x7;

/* HWREna: the hardware registers user RDHWR may read. */
constexpr u32 HWRENA_CPUNUM = 1u << 0, HWRENA_SYNCI_STEP = 1u << 1, HWRENA_CC = 1u << 2, HWRENA_CCRES = 1u << 3;
constexpr u32 HWRENA_ULR = 1u << 29; /* the user-local register */

/* ErrCtl */
constexpr u32 ERRCTL_PE = 0x80000000;    /* L1 cache parity enable */
constexpr u32 ERRCTL_SPRAM = 0x10000000; /* tag operations reach the scratch-pad tags */
constexpr u32 ERRCTL_L2P = 0x00800000;   /* L2 cache parity control */

/* Debug (EJTAG) */
constexpr u32 DEBUG_DBD = 0x80000000; /* the debug exception hit a branch delay slot */
constexpr u32 DEBUG_DM = 0x40000000;  /* debug mode */
constexpr u32 DEBUG_DBP = 0x00000002; /* the exception was an SDBBP */

/* PRId: company, implementation and revision, 8 bits each. */
constexpr u32 PRID_COMP(u32 p) { return (p >> 16) & 0xff; }
constexpr u32 PRID_IMP(u32 p) { return (p >> 8) & 0xff; }
constexpr u32 PRID_REV(u32 p) { return p & 0xff; }

enum : u32 {
	PRID_COMP_LEGACY = 0x00,
	PRID_COMP_MIPS = 0x01,
	PRID_COMP_BROADCOM = 0x02,
	PRID_COMP_ALCHEMY = 0x03,
	PRID_COMP_SIBYTE = 0x04,
	PRID_COMP_SANDCRAFT = 0x05,
	PRID_COMP_NXP = 0x06,
	PRID_COMP_NETLOGIC = 0x0c,
	PRID_COMP_CAVIUM = 0x0d,
	PRID_COMP_INGENIC = 0xd0,
};

/* Config0-7: the next Config register exists. */
constexpr u32 MIPS_CONF_M = 0x80000000;
constexpr u32 CONF_SC = 1u << 17; /* R4000 Config: no secondary cache */

/* Config0 of the MIPS32/64 cores: MMU type (3 bits), architecture revision (3), type (2). */
constexpr u32 MIPS_CONF_MT_SHIFT = 7, MIPS_CONF_AR_SHIFT = 10, MIPS_CONF_AT_SHIFT = 13;
constexpr u32 MIPS_CONF_ALCHEMY_OD = 1u << 19;

/* Config0 of the older families. */
constexpr u32 CONF_IC_SHIFT = 9, CONF_DC_SHIFT = 6;  /* cache sizes, 3 bits each */
constexpr u32 CONF_IB = 1u << 5, CONF_DB = 1u << 4;
constexpr u32 CONF_CU = 1u << 3;                     /* VTAG on MIPS32 cores; update-on-store on R4000 */
constexpr u32 CONF_SB_SHIFT = 22;                    /* R4000 secondary line size */
constexpr u32 R10K_CONF_IC_SHIFT = 29, R10K_CONF_DC_SHIFT = 26, R10K_CONF_SS_SHIFT = 16;
constexpr u32 R10K_CONF_SB = 1u << 13;
constexpr u32 VR41_CONF_P4K = 1u << 13, VR41_CONF_BP = 1u << 16, VR41_CONF_CACHE_BUG = 1u << 22;

/* Config1 */
constexpr u32 MIPS_CONF1_MD = 1u << 5, MIPS_CONF1_WR = 1u << 3, MIPS_CONF1_CA = 1u << 2;
constexpr u32 MIPS_CONF1_EP = 1u << 1, MIPS_CONF1_FP = 1u << 0;
constexpr u32 MIPS_CONF1_TLBS_SHIFT = 25; /* TLB entries - 1, 6 bits */
/* The primary caches: sets per way (IS/DS), line size (IL/DL), ways - 1 (IA/DA), 3 bits each. */
constexpr u32 MIPS_CONF1_IS_SHIFT = 22, MIPS_CONF1_IL_SHIFT = 19, MIPS_CONF1_IA_SHIFT = 16;
constexpr u32 MIPS_CONF1_DS_SHIFT = 13, MIPS_CONF1_DL_SHIFT = 10, MIPS_CONF1_DA_SHIFT = 7;
constexpr u32 MIPS_CONF1_CACHE_FIELD = 0x7;

/* Config2: the secondary cache's sets per way (SS), line size (SL) and ways - 1 (SA), 4 bits each. */
constexpr u32 MIPS_CONF2_SS_SHIFT = 8, MIPS_CONF2_SL_SHIFT = 4, MIPS_CONF2_SA_SHIFT = 0;
constexpr u32 MIPS_CONF2_CACHE_FIELD = 0xf;
constexpr u32 MIPS_CONF2_SL = MIPS_CONF2_CACHE_FIELD << MIPS_CONF2_SL_SHIFT; /* non-zero when present */
constexpr u32 MIPS_CONF2_L2B = 1u << 12;                                       /* secondary cache bypassed */

/* Config3 */
constexpr u32 MIPS_CONF3_SM = 1u << 1, MIPS_CONF3_MT = 1u << 2, MIPS_CONF3_VINT = 1u << 5;
constexpr u32 MIPS_CONF3_VEIC = 1u << 6, MIPS_CONF3_DSP = 1u << 10, MIPS_CONF3_DSP2P = 1u << 11;
constexpr u32 MIPS_CONF3_RXI = 1u << 12, MIPS_CONF3_ULRI = 1u << 13, MIPS_CONF3_ISA = 3u << 14;
constexpr u32 MIPS_CONF3_VZ = 1u << 23;

constexpr u32 MIPS_CONF4_MMUEXTDEF_MMUSIZEEXT = 1u << 14;
constexpr u32 MIPS_CONF6_SYND = 1u << 13;
constexpr u32 MIPS_CONF7_RPS = 1u << 2;  /* return-prediction erratum workaround */
constexpr u32 MIPS_CONF7_AR = 1u << 16;  /* data cache alias removal: physically indexed */
constexpr u32 MIPS_CONF7_WII = 1u << 31; /* wait with interrupts disabled wakes */

/* The FPU implementation register: 3-D instructions. */
constexpr u32 MIPS_FPIR_3D = 1u << 19;

/* EBase: the exception base (4 KB aligned) and the CPU number. */
constexpr u32 EBASE_BASE = 0xfffff000, EBASE_CPUNUM = 0x3ff;

/* SRSCtl: the highest shadow register set, 4 bits. */
constexpr unsigned SRSCTL_HSS_SHIFT = 26;
constexpr u32 SRSCTL_HSS_MASK = 0xf;

/* VPEControl (MT): the thread exception's subcode, 3 bits. */
constexpr unsigned VPECONTROL_EXCPT_SHIFT = 16;
constexpr u32 VPECONTROL_EXCPT_MASK = 0x7;

/* TLB registers */
constexpr u32 MIPS_INDEX_P = 0x80000000;    /* Index: the last probe missed */
constexpr u32 MIPS_ENTRYHI_ASID = 0xff;
constexpr u32 MIPS_ENTRYHI_VPN2 = 0xffffe000;
constexpr u32 MIPS_ENTRYLO_G = 0x1, MIPS_ENTRYLO_V = 0x2, MIPS_ENTRYLO_D = 0x4;
constexpr u32 MIPS_ENTRYLO_C_SHIFT = 3;
constexpr u32 MIPS_ENTRYLO_PFN_SHIFT = 6;
constexpr u32 MIPS_ENTRYLO_XI = 0x40000000, MIPS_ENTRYLO_RI = 0x80000000;
constexpr u32 PM_4K = 0x00000000;
constexpr u32 PG_RIE = 0x80000000, PG_XIE = 0x40000000; /* PageGrain: read/execute-inhibit enables */

#ifndef __mips__
/* The reads the processor model computes; every other register reads as its stored word. */
constexpr bool sim_cp0_read_computed(unsigned reg, unsigned sel)
{
	return sel == 0 && (reg == CP0_COUNT || reg == CP0_COMPARE || reg == CP0_CAUSE || reg == CP0_RANDOM);
}
#endif

template <unsigned reg, unsigned sel> __attribute__((always_inline)) inline u32 read_c0()
{
#ifdef __mips__
	u32 v;
	asm volatile("mfc0 %0, $%1, %2" : "=r"(v) : "i"(reg), "i"(sel));
	return v;
#else
	if constexpr (reg < 32 && sel < 8 && !sim_cp0_read_computed(reg, sel))
		return *(volatile u32 *)&sim_cp0_regs[reg][sel];
	return sim_cp0_read(reg, sel);
#endif
}

template <unsigned reg, unsigned sel> __attribute__((always_inline)) inline void write_c0(u32 v)
{
#ifdef __mips__
	asm volatile("mtc0 %z0, $%1, %2\n\tehb" : : "Jr"(v), "i"(reg), "i"(sel) : "memory");
#else
	if constexpr (reg == CP0_STATUS && sel == 0) {
		/* Masking interrupts is the common write: it cannot make one deliverable, nor can any write during one. */
		u32 old = sim_cp0_regs[CP0_STATUS][0];
		if (sim_interrupt_taking || (!(v & ~old & (ST0_IE | ST0_IM)) && !(old & ~v & (ST0_EXL | ST0_ERL)))) {
			asm volatile("" : : : "memory");
			*(volatile u32 *)&sim_cp0_regs[CP0_STATUS][0] = v;
			asm volatile("" : : : "memory");
			return;
		}
	}
	sim_cp0_write(reg, sel, v);
#endif
}

#define CP0_ACCESSORS(name, reg, sel)                                              \
	__attribute__((always_inline)) inline u32 read_c0_##name() { return read_c0<reg, sel>(); } \
	__attribute__((always_inline)) inline void write_c0_##name(u32 v) { write_c0<reg, sel>(v); }

CP0_ACCESSORS(index, CP0_INDEX, 0)
CP0_ACCESSORS(context, CP0_CONTEXT, 0)
CP0_ACCESSORS(wired, CP0_WIRED, 0)
CP0_ACCESSORS(badvaddr, CP0_BADVADDR, 0)
CP0_ACCESSORS(count, CP0_COUNT, 0)
CP0_ACCESSORS(entryhi, CP0_ENTRYHI, 0)
CP0_ACCESSORS(compare, CP0_COMPARE, 0)
CP0_ACCESSORS(status, CP0_STATUS, 0)
CP0_ACCESSORS(intctl, CP0_STATUS, 1)
CP0_ACCESSORS(cause, CP0_CAUSE, 0)
CP0_ACCESSORS(epc, CP0_EPC, 0)
CP0_ACCESSORS(prid, CP0_PRID, 0)
CP0_ACCESSORS(ebase, CP0_PRID, 1)
CP0_ACCESSORS(config, CP0_CONFIG, 0)
CP0_ACCESSORS(config1, CP0_CONFIG, 1)
CP0_ACCESSORS(config2, CP0_CONFIG, 2)
CP0_ACCESSORS(config3, CP0_CONFIG, 3)
CP0_ACCESSORS(config7, CP0_CONFIG, 7)
CP0_ACCESSORS(srsctl, CP0_STATUS, 2)
CP0_ACCESSORS(config4, CP0_CONFIG, 4)
CP0_ACCESSORS(random, CP0_RANDOM, 0)
CP0_ACCESSORS(entrylo0, CP0_ENTRYLO0, 0)
CP0_ACCESSORS(entrylo1, CP0_ENTRYLO1, 0)
CP0_ACCESSORS(pagemask, CP0_PAGEMASK, 0)
CP0_ACCESSORS(pagegrain, CP0_PAGEMASK, 1)
CP0_ACCESSORS(framemask, CP0_FRAMEMASK, 0) /* R10000 family only */
CP0_ACCESSORS(config6, CP0_CONFIG, 6)
CP0_ACCESSORS(taglo, CP0_TAGLO, 0)
CP0_ACCESSORS(taghi, CP0_TAGHI, 0)
CP0_ACCESSORS(dtaglo, CP0_TAGLO, 2)
CP0_ACCESSORS(l23taglo, CP0_TAGLO, 4) /* the secondary cache's tag after Index Load Tag */
CP0_ACCESSORS(vpecontrol, CP0_RANDOM, 1) /* MT */
CP0_ACCESSORS(userlocal, CP0_CONTEXT, 2)
CP0_ACCESSORS(cacheerr, CP0_CACHEERR, 0)
CP0_ACCESSORS(errorepc, CP0_ERROREPC, 0)
CP0_ACCESSORS(derraddr0, CP0_ERRCTL, 1)
CP0_ACCESSORS(derraddr1, CP0_CACHEERR, 1)
CP0_ACCESSORS(hwrena, CP0_HWRENA, 0)
CP0_ACCESSORS(errctl, CP0_ERRCTL, 0)
CP0_ACCESSORS(debug, CP0_DEBUG, 0)
CP0_ACCESSORS(depc, CP0_DEPC, 0)
CP0_ACCESSORS(desave, CP0_DESAVE, 0)
#undef CP0_ACCESSORS

/* Watch register pair n (0-7). */
__attribute__((always_inline)) inline u32 read_c0_watchlo(unsigned n)
{
	switch (n) {
	case 0: return read_c0<CP0_WATCHLO, 0>();
	case 1: return read_c0<CP0_WATCHLO, 1>();
	case 2: return read_c0<CP0_WATCHLO, 2>();
	case 3: return read_c0<CP0_WATCHLO, 3>();
	case 4: return read_c0<CP0_WATCHLO, 4>();
	case 5: return read_c0<CP0_WATCHLO, 5>();
	case 6: return read_c0<CP0_WATCHLO, 6>();
	default: return read_c0<CP0_WATCHLO, 7>();
	}
}

__attribute__((always_inline)) inline void write_c0_watchlo(unsigned n, u32 v)
{
	switch (n) {
	case 0: write_c0<CP0_WATCHLO, 0>(v); break;
	case 1: write_c0<CP0_WATCHLO, 1>(v); break;
	case 2: write_c0<CP0_WATCHLO, 2>(v); break;
	case 3: write_c0<CP0_WATCHLO, 3>(v); break;
	case 4: write_c0<CP0_WATCHLO, 4>(v); break;
	case 5: write_c0<CP0_WATCHLO, 5>(v); break;
	case 6: write_c0<CP0_WATCHLO, 6>(v); break;
	default: write_c0<CP0_WATCHLO, 7>(v); break;
	}
}

__attribute__((always_inline)) inline u32 read_c0_watchhi(unsigned n)
{
	switch (n) {
	case 0: return read_c0<CP0_WATCHHI, 0>();
	case 1: return read_c0<CP0_WATCHHI, 1>();
	case 2: return read_c0<CP0_WATCHHI, 2>();
	case 3: return read_c0<CP0_WATCHHI, 3>();
	case 4: return read_c0<CP0_WATCHHI, 4>();
	case 5: return read_c0<CP0_WATCHHI, 5>();
	case 6: return read_c0<CP0_WATCHHI, 6>();
	default: return read_c0<CP0_WATCHHI, 7>();
	}
}

__attribute__((always_inline)) inline void write_c0_watchhi(unsigned n, u32 v)
{
	switch (n) {
	case 0: write_c0<CP0_WATCHHI, 0>(v); break;
	case 1: write_c0<CP0_WATCHHI, 1>(v); break;
	case 2: write_c0<CP0_WATCHHI, 2>(v); break;
	case 3: write_c0<CP0_WATCHHI, 3>(v); break;
	case 4: write_c0<CP0_WATCHHI, 4>(v); break;
	case 5: write_c0<CP0_WATCHHI, 5>(v); break;
	case 6: write_c0<CP0_WATCHHI, 6>(v); break;
	default: write_c0<CP0_WATCHHI, 7>(v); break;
	}
}

constexpr u32 MIPS_WATCHLO_IRW = 0x7;
constexpr u32 MIPS_WATCHHI_MASK = 0xff8;
constexpr u32 MIPS_WATCHHI_M = 0x80000000; /* another pair follows */
constexpr u32 MIPS_WATCHHI_G = 0x40000000; /* every address-space identifier matches */
constexpr u32 MIPS_WATCHHI_IRW = 0x7;      /* hit bits, cleared by writing ones */

/*
 * The FPU implementation register (FP control register 0). The caller
 * makes coprocessor 1 usable (Status.CU1) around the read.
 */
__attribute__((always_inline)) inline u32 read_fpu_fir()
{
#ifdef __mips__
	u32 v;
	asm volatile(".set push\n\t.set hardfloat\n\tcfc1 %0, $0\n\t.set pop" : "=r"(v));
	return v;
#else
	return sim_cp1_read_control(0);
#endif
}

#endif /* __ASSEMBLY__ */
