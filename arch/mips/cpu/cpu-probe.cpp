/*
 * The processor probe: identifies the processor from PRId, decodes the
 * configuration registers into cpu_data, probes the watch registers and
 * the FPU, and chooses the idle wait routine and the errata fixes.
 * Runs once, early in the architecture set-up, interrupts off.
 */
#include <qarno/bug.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <asm/cacheflush.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>

alignas(CPU_DATA_ALIGN) cpuinfo_mips cpu_data[1];
const char *__cpu_name[1];
const char *__elf_platform = "";

int nowait;
int mips_fpu_disabled;
int mips_dsp_disabled;
cpu_wait_routine cpu_wait_chosen;

namespace {

/* What every vendor path but the legacy one starts from. */
constexpr u32 DECODE_BASE_OPTIONS = MIPS_CPU_4KEX | MIPS_CPU_4K_CACHE | MIPS_CPU_COUNTER |
				    MIPS_CPU_DIVEC | MIPS_CPU_LLSC | MIPS_CPU_MCHECK;
static_assert(DECODE_BASE_OPTIONS == 0x1228a);

/* The Config0 word that failed the ISA check, for the panic message. */
u32 decode_config0(cpuinfo_mips *c)
{
	u32 config0 = read_c0_config();
	if (((config0 >> MIPS_CONF_MT_SHIFT) & 7) == 1)
		c->options |= MIPS_CPU_TLB;
	u32 isa = (config0 >> MIPS_CONF_AR_SHIFT) & 7;
	switch ((config0 >> MIPS_CONF_AT_SHIFT) & 3) {
	case 0:
		if (isa == 0)
			c->isa_level = MIPS_CPU_ISA_M32R1 | MIPS_CPU_ISA_II | MIPS_CPU_ISA_I;
		else if (isa == 1)
			c->isa_level = MIPS_CPU_ISA_M32R2 | MIPS_CPU_ISA_M32R1 | MIPS_CPU_ISA_II |
				       MIPS_CPU_ISA_I;
		else
			panic("Unsupported ISA type, c0.config0: %d.", (int)config0);
		break;
	case 2:
		if (isa == 0)
			c->isa_level = 0xbf;
		else if (isa == 1)
			c->isa_level = 0x1ff;
		else
			panic("Unsupported ISA type, c0.config0: %d.", (int)config0);
		break;
	default:
		panic("Unsupported ISA type, c0.config0: %d.", (int)config0);
	}
	return config0;
}

u32 decode_config1(cpuinfo_mips *c)
{
	u32 config1 = read_c0_config1();
	if (config1 & MIPS_CONF1_MD)
		c->ases |= MIPS_ASE_MDMX;
	if (config1 & MIPS_CONF1_WR)
		c->options |= MIPS_CPU_WATCH;
	if (config1 & MIPS_CONF1_CA)
		c->ases |= MIPS_ASE_MIPS16;
	if (config1 & MIPS_CONF1_EP)
		c->options |= MIPS_CPU_EJTAG;
	if (config1 & MIPS_CONF1_FP) {
		c->options |= MIPS_CPU_FPU;
		c->options |= MIPS_CPU_32FPR;
	}
	if (c->options & MIPS_CPU_TLB)
		c->tlbsize = ((config1 >> MIPS_CONF1_TLBS_SHIFT) & 0x3f) + 1;
	return config1;
}

u32 decode_config2(cpuinfo_mips *c)
{
	u32 config2 = read_c0_config2();
	if (config2 & MIPS_CONF2_SL)
		c->scache.flags &= ~MIPS_CACHE_NOT_PRESENT;
	return config2;
}

u32 decode_config3(cpuinfo_mips *c)
{
	u32 config3 = read_c0_config3();
	if (config3 & MIPS_CONF3_SM) {
		c->ases |= MIPS_ASE_SMARTMIPS;
		c->options |= MIPS_CPU_RIXI;
	}
	if (config3 & MIPS_CONF3_RXI)
		c->options |= MIPS_CPU_RIXI;
	if (config3 & MIPS_CONF3_DSP)
		c->ases |= MIPS_ASE_DSP;
	if (config3 & MIPS_CONF3_DSP2P)
		c->ases |= MIPS_ASE_DSP2P;
	if (config3 & MIPS_CONF3_VINT)
		c->options |= MIPS_CPU_VINT;
	if (config3 & MIPS_CONF3_VEIC)
		c->options |= MIPS_CPU_VEIC;
	if (config3 & MIPS_CONF3_MT)
		c->ases |= MIPS_ASE_MIPSMT;
	if (config3 & MIPS_CONF3_ULRI)
		c->options |= MIPS_CPU_ULRI;
	if (config3 & MIPS_CONF3_ISA)
		c->options |= MIPS_CPU_MICROMIPS;
	if (config3 & MIPS_CONF3_VZ)
		c->ases |= MIPS_ASE_VZ;
	return config3;
}

u32 decode_config4(cpuinfo_mips *c)
{
	u32 config4 = read_c0_config4();
	if (((config4 >> 14) & 3) == 1 && (c->options & MIPS_CPU_TLB))
		c->tlbsize += (config4 & 0xff) * 64;
	c->kscratch_mask = (config4 >> 16) & 0xff;
	return config4;
}
static_assert(MIPS_CONF4_MMUEXTDEF_MMUSIZEEXT == 1u << 14);

void decode_configs(cpuinfo_mips *c)
{
	c->options = DECODE_BASE_OPTIONS;
	c->scache.flags = MIPS_CACHE_NOT_PRESENT;

	u32 config0 = decode_config0(c);
	/* A core without Config1 is not one this kernel can describe. */
	BUG_ON(!(config0 & MIPS_CONF_M));
	bool more = decode_config1(c) & MIPS_CONF_M;
	if (more)
		more = decode_config2(c) & MIPS_CONF_M;
	if (more)
		more = decode_config3(c) & MIPS_CONF_M;
	if (more)
		decode_config4(c);

	mips_probe_watch_registers(c);
	c->core = read_c0_ebase() & EBASE_CPUNUM;
}

void cpu_probe_mips(cpuinfo_mips *c)
{
	decode_configs(c);
	switch (PRID_IMP(c->processor_id)) {
	case 0x80: c->cputype = CPU_4KC; __cpu_name[0] = "MIPS 4Kc"; break;
	case 0x81: c->cputype = CPU_5KC; __cpu_name[0] = "MIPS 5Kc"; break;
	case 0x82: c->cputype = CPU_20KC; __cpu_name[0] = "MIPS 20Kc"; break;
	case 0x84:
	case 0x90: c->cputype = CPU_4KEC; __cpu_name[0] = "MIPS 4KEc"; break;
	case 0x86:
	case 0x92: c->cputype = CPU_4KSC; __cpu_name[0] = "MIPS 4KSc"; break;
	case 0x88: c->cputype = CPU_25KF; __cpu_name[0] = "MIPS 25Kc"; break;
	case 0x89: c->cputype = CPU_5KE; __cpu_name[0] = "MIPS 5KE"; break;
	case 0x93: c->cputype = CPU_24K; __cpu_name[0] = "MIPS 24Kc"; break;
	/* The build selects the 34K core for this chip, named after the board's processor. */
	case 0x95: c->cputype = CPU_34K; __cpu_name[0] = "Brcm4380"; break;
	case 0x96: c->cputype = CPU_24K; __cpu_name[0] = "MIPS 24KEc"; break;
	case 0x97: c->cputype = CPU_74K; __cpu_name[0] = "MIPS 74Kc"; break;
	case 0x99: c->cputype = CPU_1004K; __cpu_name[0] = "MIPS 1004Kc"; break;
	case 0x9a: c->cputype = CPU_74K; __cpu_name[0] = "MIPS 1074Kc"; break;
	case 0x9c: c->cputype = CPU_M14KC; __cpu_name[0] = "MIPS M14Kc"; break;
	case 0x9e: c->cputype = CPU_M14KEC; __cpu_name[0] = "MIPS M14KEc"; break;
	}
	spram_config();
}

void cpu_probe_broadcom(cpuinfo_mips *c)
{
	decode_configs(c);
	u32 rev = PRID_REV(c->processor_id);
	switch (PRID_IMP(c->processor_id)) {
	case 0x00:
	case 0x90:
	case 0x91:
		c->cputype = CPU_BMIPS3300;
		__cpu_name[0] = "Broadcom BMIPS3300";
		__elf_platform = "bmips3300";
		break;
	case 0x40:
	case 0x80:
		c->cputype = CPU_BMIPS32;
		__cpu_name[0] = "Broadcom BMIPS32";
		__elf_platform = "bmips32";
		break;
	case 0xa0:
		if (rev >= 0x40 && rev <= 0x6f) {
			c->cputype = CPU_BMIPS4380;
			__cpu_name[0] = "Brcm4380";
			__elf_platform = "bmips4380";
		} else {
			c->cputype = CPU_BMIPS4350;
			__cpu_name[0] = "Broadcom BMIPS4350";
			__elf_platform = "bmips4350";
		}
		break;
	case 0x5a:
		c->cputype = CPU_BMIPS5000;
		__cpu_name[0] = "Broadcom BMIPS5000";
		__elf_platform = "bmips5000";
		c->options |= MIPS_CPU_ULRI;
		break;
	}
}

/*
 * Legacy processors: options of the R4000 class (exception layout, caches,
 * counter, LL/SC, FPU) or the R3000 class, from the implementation code.
 */
constexpr u32 R4K_OPTS = MIPS_CPU_TLB | MIPS_CPU_4KEX | MIPS_CPU_4K_CACHE | MIPS_CPU_FPU |
			 MIPS_CPU_32FPR | MIPS_CPU_WATCH | MIPS_CPU_COUNTER | MIPS_CPU_LLSC;
constexpr u32 R3K_OPTS = MIPS_CPU_TLB | MIPS_CPU_3K_CACHE | MIPS_CPU_NOFPUEX;

struct legacy_cpu {
	u8 imp;
	u8 rev_min, rev_max; /* revision byte range */
	u32 type;
	const char *name;
	u32 options;
	u32 isa;
	u32 tlbsize;
};

constexpr u32 ISA_1 = MIPS_CPU_ISA_I, ISA_2 = ISA_1 | MIPS_CPU_ISA_II;
constexpr u32 ISA_3 = ISA_2 | MIPS_CPU_ISA_III, ISA_4 = ISA_3 | MIPS_CPU_ISA_IV;

const legacy_cpu legacy_cpus[] = {
	{ 0x01, 0x00, 0xff, CPU_R2000, "R2000", R3K_OPTS | MIPS_CPU_FPU, ISA_1, 64 },
	{ 0x02, 0x00, 0x2f, CPU_R3000, "R3000", R3K_OPTS | MIPS_CPU_FPU, ISA_1, 64 },
	{ 0x02, 0x30, 0xff, CPU_R3000A, "R3000A", R3K_OPTS | MIPS_CPU_FPU, ISA_1, 64 },
	{ 0x03, 0x00, 0xff, CPU_R6000, "R6000", MIPS_CPU_TLB | MIPS_CPU_FPU | MIPS_CPU_LLSC, ISA_2, 32 },
	{ 0x04, 0x00, 0x3f, CPU_R4000SC, "R4000SC", R4K_OPTS | MIPS_CPU_VCE, ISA_3, 48 },
	{ 0x04, 0x40, 0xff, CPU_R4400SC, "R4400SC", R4K_OPTS | MIPS_CPU_VCE, ISA_3, 48 },
	{ 0x06, 0x00, 0xff, CPU_R6000A, "R6000A", MIPS_CPU_TLB | MIPS_CPU_FPU | MIPS_CPU_LLSC, ISA_2, 32 },
	{ 0x09, 0x00, 0xff, CPU_R10000, "R10000", R4K_OPTS, ISA_4, 64 },
	{ 0x0b, 0x00, 0xff, CPU_R4300, "R4300", R4K_OPTS, ISA_3, 32 },
	{ 0x0c, 0x00, 0xff, CPU_VR41XX, "NEC Vr41xx", R4K_OPTS & ~MIPS_CPU_FPU, ISA_3, 32 },
	{ 0x0e, 0x00, 0xff, CPU_R12000, "R12000", R4K_OPTS, ISA_4, 64 },
	{ 0x0f, 0x00, 0xff, CPU_R14000, "R14000", R4K_OPTS, ISA_4, 64 },
	{ 0x10, 0x00, 0xff, CPU_R8000, "RM8000", R4K_OPTS, ISA_4, 384 },
	{ 0x20, 0x00, 0xff, CPU_R4600, "R4600", R4K_OPTS, ISA_3, 48 },
	{ 0x21, 0x00, 0xff, CPU_R4700, "R4700", R4K_OPTS, ISA_3, 48 },
	{ 0x22, 0x00, 0xff, CPU_TX3927, "TX3927", MIPS_CPU_TLB | MIPS_CPU_TX39_CACHE, ISA_1, 64 },
	{ 0x23, 0x00, 0xff, CPU_R5000, "R5000", R4K_OPTS, ISA_4, 48 },
	{ 0x27, 0x00, 0xff, CPU_RM7000, "RM7000", R4K_OPTS, ISA_4, 48 },
	{ 0x28, 0x00, 0xff, CPU_NEVADA, "Nevada", R4K_OPTS, ISA_4, 48 },
	{ 0x2d, 0x00, 0xff, CPU_TX49XX, "R49XX", R4K_OPTS, ISA_3, 48 },
	{ 0x34, 0x00, 0xff, CPU_RM9000, "RM9000", R4K_OPTS, ISA_4, 48 },
	{ 0x54, 0x00, 0xff, CPU_R5432, "R5432", R4K_OPTS, ISA_4, 48 },
	{ 0x55, 0x00, 0xff, CPU_R5500, "R5500", R4K_OPTS, ISA_4, 48 },
	{ 0x63, 0x00, 0xff, CPU_LOONGSON2, "ICT Loongson-2", R4K_OPTS, ISA_3, 64 },
};

void cpu_probe_legacy(cpuinfo_mips *c)
{
	u32 imp = PRID_IMP(c->processor_id), rev = PRID_REV(c->processor_id);
	for (const legacy_cpu &l : legacy_cpus) {
		if (l.imp != imp || rev < l.rev_min || rev > l.rev_max)
			continue;
		c->cputype = l.type;
		__cpu_name[0] = l.name;
		c->options = l.options;
		c->isa_level = l.isa;
		c->tlbsize = l.tlbsize;
		/* Config.SC set: no secondary cache, the PC part. */
		if (imp == 0x04 && (read_c0_config() & CONF_SC)) {
			c->cputype = rev < 0x40 ? CPU_R4000PC : CPU_R4400PC;
			__cpu_name[0] = rev < 0x40 ? "R4000PC" : "R4400PC";
		}
		return;
	}
}

/* The other vendors: the configuration decode, then the name by implementation. */
struct vendor_cpu {
	u8 comp, imp;
	u32 type;
	const char *name;
};

const vendor_cpu vendor_cpus[] = {
	{ PRID_COMP_SIBYTE, 0x01, CPU_SB1, "SiByte SB1" },
	{ PRID_COMP_SIBYTE, 0x11, CPU_SB1A, "SiByte SB1A" },
	{ PRID_COMP_SANDCRAFT, 0x04, CPU_SR71000, "Sandcraft SR71000" },
	{ PRID_COMP_NXP, 0x00, CPU_PR4450, "Philips PR4450" },
	{ PRID_COMP_CAVIUM, 0x00, CPU_CAVIUM_OCTEON, "Cavium Octeon" },
	{ PRID_COMP_CAVIUM, 0x01, CPU_CAVIUM_OCTEON, "Cavium Octeon" },
	{ PRID_COMP_CAVIUM, 0x02, CPU_CAVIUM_OCTEON, "Cavium Octeon" },
	{ PRID_COMP_CAVIUM, 0x03, CPU_CAVIUM_OCTEON_PLUS, "Cavium Octeon+" },
	{ PRID_COMP_CAVIUM, 0x04, CPU_CAVIUM_OCTEON_PLUS, "Cavium Octeon+" },
	{ PRID_COMP_CAVIUM, 0x06, CPU_CAVIUM_OCTEON_PLUS, "Cavium Octeon+" },
	{ PRID_COMP_CAVIUM, 0x07, CPU_CAVIUM_OCTEON_PLUS, "Cavium Octeon+" },
	{ PRID_COMP_CAVIUM, 0x90, CPU_CAVIUM_OCTEON2, "Cavium Octeon II" },
	{ PRID_COMP_CAVIUM, 0x91, CPU_CAVIUM_OCTEON2, "Cavium Octeon II" },
	{ PRID_COMP_CAVIUM, 0x92, CPU_CAVIUM_OCTEON2, "Cavium Octeon II" },
	{ PRID_COMP_CAVIUM, 0x93, CPU_CAVIUM_OCTEON2, "Cavium Octeon II" },
	{ PRID_COMP_INGENIC, 0x02, CPU_JZRISC, "Ingenic JZRISC" },
};

/* Alchemy parts share one implementation code; the company-option byte names the part. */
void cpu_probe_alchemy(cpuinfo_mips *c)
{
	decode_configs(c);
	if (PRID_IMP(c->processor_id) != 0x03)
		return;
	static const struct {
		u32 type;
		const char *name;
	} parts[] = {
		{ CPU_AU1000, "Au1000" }, { CPU_AU1500, "Au1500" }, { CPU_AU1100, "Au1100" },
		{ CPU_AU1550, "Au1550" }, { CPU_AU1200, "Au1200" }, { CPU_AU1210, "Au1210" },
	};
	u32 part = c->processor_id >> 24;
	if (part < ARRAY_SIZE(parts)) {
		c->cputype = parts[part].type;
		__cpu_name[0] = parts[part].name;
		if (part == 4 && PRID_REV(c->processor_id) == 2) {
			c->cputype = CPU_AU1250;
			__cpu_name[0] = "Au1250";
		}
	} else {
		c->cputype = CPU_AU1000;
		__cpu_name[0] = "Au1xxx";
	}
}

void cpu_probe_vendor(cpuinfo_mips *c, u32 comp)
{
	decode_configs(c);
	u32 imp = PRID_IMP(c->processor_id);
	for (const vendor_cpu &v : vendor_cpus) {
		if (v.comp == comp && v.imp == imp) {
			c->cputype = v.type;
			__cpu_name[0] = v.name;
			return;
		}
	}
	if (comp == PRID_COMP_NETLOGIC) {
		/* XLP parts have implementation codes from 0x10 on; the XLR and XLS below. */
		c->cputype = imp >= 0x10 ? CPU_XLP : CPU_XLR;
		__cpu_name[0] = imp >= 0x10 ? "Netlogic XLP" : (imp & 0x08) ? "Netlogic XLS" : "Netlogic XLR";
	}
}

/* Makes coprocessor 1 usable for the one read of the FPU's FIR. */
u32 read_fir()
{
	u32 status = read_c0_status();
	write_c0_status(status | ST0_CU1);
	u32 fir = read_fpu_fir();
	write_c0_status(status);
	return fir;
}

void apply_option_flags(cpuinfo_mips *c)
{
	if (mips_fpu_disabled)
		c->options &= ~MIPS_CPU_FPU;
	if (mips_dsp_disabled)
		c->ases &= ~(MIPS_ASE_DSP | MIPS_ASE_DSP2P);
}

} // namespace

void mips_probe_watch_registers(cpuinfo_mips *c)
{
	c->watch_reg_count = 0;
	c->watch_reg_use_cnt = 0;
	if (!(c->options & MIPS_CPU_WATCH))
		return;
	u32 hi = 0;
	for (int i = 0; i < NUM_WATCH_REGS; i++) {
		write_c0_watchlo(i, MIPS_WATCHLO_IRW);
		u32 lo = read_c0_watchlo(i) & MIPS_WATCHLO_IRW;
		write_c0_watchlo(i, 0);
		c->watch_reg_count = c->watch_reg_use_cnt = i + 1;
		write_c0_watchhi(i, MIPS_WATCHHI_MASK);
		hi = read_c0_watchhi(i);
		c->watch_reg_masks[i] = (u16)(lo | (hi & MIPS_WATCHHI_MASK));
		if (!(hi & MIPS_WATCHHI_M))
			return;
	}
	/* Pairs beyond four are counted, not used. */
	for (int i = NUM_WATCH_REGS; i < 7; i++) {
		hi = read_c0_watchhi(i);
		c->watch_reg_count = i + 1;
		if (!(hi & MIPS_WATCHHI_M))
			return;
	}
	c->watch_reg_count = 8;
}

void __init cpu_probe()
{
	cpuinfo_mips *c = &cpu_data[0];
	c->fpu_id = 0;
	c->cputype = CPU_UNKNOWN;
	c->processor_id = read_c0_prid();
	/* What a probe fills, so that a second probe starts from the same state. */
	c->options = c->ases = c->isa_level = c->tlbsize = c->kscratch_mask = 0;
	__cpu_name[0] = nullptr;
	__elf_platform = "";

	u32 comp = PRID_COMP(c->processor_id);
	switch (comp) {
	case PRID_COMP_LEGACY: cpu_probe_legacy(c); break;
	case PRID_COMP_MIPS: cpu_probe_mips(c); break;
	case PRID_COMP_BROADCOM: cpu_probe_broadcom(c); break;
	case PRID_COMP_ALCHEMY: cpu_probe_alchemy(c); break;
	case PRID_COMP_SIBYTE:
	case PRID_COMP_SANDCRAFT:
	case PRID_COMP_NXP:
	case PRID_COMP_NETLOGIC:
	case PRID_COMP_CAVIUM:
	case PRID_COMP_INGENIC: cpu_probe_vendor(c, comp); break;
	}

	BUG_ON(!__cpu_name[0]);
	BUG_ON(c->cputype == CPU_UNKNOWN);

	apply_option_flags(c);

	if (c->options & MIPS_CPU_FPU) {
		c->fpu_id = read_fir();
		if ((c->isa_level & 0x1e0) && (c->fpu_id & MIPS_FPIR_3D))
			c->ases |= MIPS_ASE_MIPS3D;
	}

	c->srsets = ((read_c0_srsctl() >> SRSCTL_HSS_SHIFT) & SRSCTL_HSS_MASK) + 1;
	/* The kernel is built for release 2 processors. */
	c->options |= MIPS_CPU_PCI;
}

void __init cpu_report()
{
	cpuinfo_mips *c = &cpu_data[0];
	pr_info("CPU revision is: %08x (%s)\n", c->processor_id, __cpu_name[0]);
	if (c->options & MIPS_CPU_FPU)
		pr_info("FPU revision is: %08x\n", c->fpu_id);
}

void __init check_bugs32()
{
	cpuinfo_mips *c = &cpu_data[0];
	if (c->cputype == CPU_34K && PRID_REV(c->processor_id) < 0x23)
		write_c0_config7(read_c0_config7() | MIPS_CONF7_RPS);
}

void __init check_wait()
{
	cpuinfo_mips *c = &cpu_data[0];
	cpu_wait_chosen = WAIT_NONE;
	if (nowait) {
		pr_info("Wait instruction disabled.\n");
		return;
	}
	switch (c->cputype) {
	case CPU_BMIPS3300:
	case CPU_BMIPS4350:
	case CPU_BMIPS4380:
	case CPU_BMIPS5000:
	case CPU_4KC:
	case CPU_4KEC:
	case CPU_4KSC:
	case CPU_5KC:
	case CPU_25KF:
		cpu_wait_chosen = WAIT_R4K;
		break;
	case CPU_24K:
	case CPU_34K:
	case CPU_1004K:
	case CPU_M14KC:
	case CPU_M14KEC:
		cpu_wait_chosen = (read_c0_config7() & MIPS_CONF7_WII) ? WAIT_R4K_IRQOFF : WAIT_R4K;
		break;
	case CPU_74K:
		cpu_wait_chosen = PRID_REV(c->processor_id) >= 68 ? WAIT_R4K_IRQOFF : WAIT_R4K;
		break;
	case CPU_R3081:
	case CPU_R3081E:
	case CPU_TX3927:
	case CPU_TX3912:
	case CPU_TX3922:
	case CPU_AU1000:
	case CPU_AU1100:
	case CPU_AU1200:
	case CPU_AU1210:
	case CPU_AU1250:
	case CPU_AU1500:
	case CPU_AU1550:
	case CPU_AU1300:
	case CPU_RM7000:
	case CPU_RM9000:
		/* Their own routines come with their board support; none here. */
		break;
	case CPU_BMIPS32:
	case CPU_5KE:
	case CPU_20KC:
		break;
	default:
		if (c->options & MIPS_CPU_4KEX)
			cpu_wait_chosen = WAIT_R4K;
		break;
	}
}

int __init nowait_setup(char *)
{
	nowait = 1;
	return 1;
}

int __init fpu_disable(char *)
{
	cpu_data[0].options &= ~MIPS_CPU_FPU;
	mips_fpu_disabled = 1;
	return 1;
}

int __init dsp_disable(char *)
{
	cpu_data[0].ases &= ~(MIPS_ASE_DSP | MIPS_ASE_DSP2P);
	mips_dsp_disabled = 1;
	return 1;
}

__setup("nodsp", dsp_disable, 020);
__setup("nofpu", fpu_disable, 021);
__setup("nowait", nowait_setup, 022);
