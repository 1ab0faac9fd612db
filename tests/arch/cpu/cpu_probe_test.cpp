/*
 * The processor probe on the board's 34K-class core and on other PRId and
 * configuration words, the watch-register probe, the wait-routine choice,
 * the errata fix, the options, and the /proc/cpuinfo text.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/cacheops.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include "sim/cache.h"
#include "sim/sim.h"
#include "sim/stop.h"
#include "tests/ktest/console_text.h"
#include "tests/fs/seq_text.h"

namespace {

/* The processor as at power-on (Status kept), no options given. */
void fresh_cpu()
{
	u32 status = read_c0_status();
	sim::cp0_reset();
	write_c0_status(status);
	nowait = mips_fpu_disabled = mips_dsp_disabled = 0;
}

char text[2048];

/* The whole /proc/cpuinfo text, as the sequence operations produce it. */
const char *cpuinfo() { return seq_text(cpuinfo_op, text); }

void run_probe(void *) { cpu_probe(); }

} // namespace

KTEST(arch_cpu_probe, board_core_is_the_34k_named_brcm4380)
{
	fresh_cpu();
	cpu_probe();
	const cpuinfo_mips &c = cpu_data[0];
	KT_EXPECT_EQ(c.processor_id, 0x00019500u);
	KT_EXPECT_EQ(c.cputype, (u32)CPU_34K);
	KT_EXPECT_STREQ(__cpu_name[0], "Brcm4380");
	KT_EXPECT_STREQ(__elf_platform, "");
	/* decode base 0x1228a + TLB, watch, EJTAG, FPU, 32 FPRs, vectored interrupts, perf-counter interrupt */
	KT_EXPECT_EQ(c.options, 0x4963ebu);
	KT_EXPECT_EQ(c.ases, (u32)(MIPS_ASE_MIPS16 | MIPS_ASE_DSP | MIPS_ASE_MIPSMT));
	KT_EXPECT_EQ(c.isa_level, 0x63u);
	KT_EXPECT_EQ(c.tlbsize, 64u);
	KT_EXPECT_EQ(c.fpu_id, 0x00739500u);
	KT_EXPECT_EQ(c.srsets, 16);
	KT_EXPECT_EQ(c.core, 0);
	KT_EXPECT_EQ(c.kscratch_mask, 0u);
	KT_EXPECT_EQ(c.scache.flags & MIPS_CACHE_NOT_PRESENT, MIPS_CACHE_NOT_PRESENT);
	KT_EXPECT_EQ(c.watch_reg_count, 8);
	KT_EXPECT_EQ(c.watch_reg_use_cnt, 4);
	for (int i = 0; i < NUM_WATCH_REGS; i++)
		KT_EXPECT_EQ(c.watch_reg_masks[i], 0x0ff8u);
	KT_EXPECT_TRUE(cpu_has_llsc());
	/* Coprocessor 1 was usable only for the one read. */
	KT_EXPECT_EQ(read_c0_status() & ST0_CU1, 0u);
}

KTEST(arch_cpu_probe, cpuinfo_text_of_the_board_core)
{
	fresh_cpu();
	cpu_probe();
	check_wait();
	cpu_data[0].udelay_val = 1234567;
	unsigned long khz = brcm_adj_cpu_khz;
	brcm_adj_cpu_khz = 405123;
	KT_EXPECT_STREQ(cpuinfo(),
			"system type\t\t: BCM7325B0 STB platform\n"
			"processor\t\t: 0\n"
			"cpu model\t\t: Brcm4380 V0.0  FPU V0.0\n"
			"BogoMIPS\t\t: 2469.13\n"
			"cpu MHz\t\t\t: 405.123\n"
			"wait instruction\t: yes\n"
			"microsecond timers\t: yes\n"
			"tlb_entries\t\t: 64\n"
			"extra interrupt vector\t: yes\n"
			"hardware watchpoint\t: yes, count: 8, address/irw mask: [0x0ff8, 0x0ff8, 0x0ff8, 0x0ff8]\n"
			"isa\t\t\t: mips1 mips2 mips32r1 mips32r2\n"
			"ASEs implemented\t: mips16 dsp mt\n"
			"shadow register sets\t: 16\n"
			"kscratch registers\t: 0\n"
			"core\t\t\t: 0\n"
			"VCED exceptions\t\t: not available\n"
			"VCEI exceptions\t\t: not available\n"
			"\n");
	brcm_adj_cpu_khz = khz;
}

KTEST(arch_cpu_probe, cpu_report_lines)
{
	fresh_cpu();
	cpu_probe();
	size_t mark = log_mark();
	cpu_report();
	KT_EXPECT_TRUE(logged_since(mark, "CPU revision is: 00019500 (Brcm4380)\n"));
	KT_EXPECT_TRUE(logged_since(mark, "FPU revision is: 00739500\n"));
}

KTEST(arch_cpu_probe, nofpu_removes_the_fpu_whatever_the_order)
{
	fresh_cpu();
	fpu_disable(nullptr); /* before the probe, as the options may come */
	cpu_probe();
	KT_EXPECT_EQ(cpu_data[0].options & MIPS_CPU_FPU, 0u);
	KT_EXPECT_EQ(cpu_data[0].fpu_id, 0u);
	size_t mark = log_mark();
	cpu_report();
	KT_EXPECT_FALSE(logged_since(mark, "FPU revision"));
	KT_EXPECT_TRUE(strstr(cpuinfo(), "cpu model\t\t: Brcm4380 V0.0\n") != nullptr);

	fresh_cpu();
	cpu_probe();
	fpu_disable(nullptr); /* after it */
	KT_EXPECT_EQ(cpu_data[0].options & MIPS_CPU_FPU, 0u);
	KT_EXPECT_EQ(mips_fpu_disabled, 1);
}

KTEST(arch_cpu_probe, nodsp_clears_both_dsp_bits)
{
	fresh_cpu();
	sim::cp0_poke(CP0_CONFIG, 3, 0x00000c24); /* DSP and DSP revision 2 */
	dsp_disable(nullptr);
	cpu_probe();
	KT_EXPECT_EQ(cpu_data[0].ases & (MIPS_ASE_DSP | MIPS_ASE_DSP2P), 0u);
	KT_EXPECT_EQ(cpu_data[0].ases & MIPS_ASE_MIPSMT, (u32)MIPS_ASE_MIPSMT);
}

KTEST(arch_cpu_probe, broadcom_implementations)
{
	static const struct {
		u32 prid;
		u32 type;
		const char *name, *platform;
	} cases[] = {
		{ 0x0002a044, CPU_BMIPS4380, "Brcm4380", "bmips4380" },
		{ 0x0002a040, CPU_BMIPS4380, "Brcm4380", "bmips4380" },
		{ 0x0002a06f, CPU_BMIPS4380, "Brcm4380", "bmips4380" },
		{ 0x0002a070, CPU_BMIPS4350, "Broadcom BMIPS4350", "bmips4350" },
		{ 0x0002a03f, CPU_BMIPS4350, "Broadcom BMIPS4350", "bmips4350" },
		{ 0x00029000, CPU_BMIPS3300, "Broadcom BMIPS3300", "bmips3300" },
		{ 0x00020001, CPU_BMIPS3300, "Broadcom BMIPS3300", "bmips3300" },
		{ 0x00028000, CPU_BMIPS32, "Broadcom BMIPS32", "bmips32" },
		{ 0x00025a00, CPU_BMIPS5000, "Broadcom BMIPS5000", "bmips5000" },
	};
	for (const auto &c : cases) {
		fresh_cpu();
		sim::cp0_poke(CP0_PRID, 0, c.prid);
		cpu_probe();
		KT_EXPECT_EQ(cpu_data[0].cputype, c.type);
		KT_EXPECT_STREQ(__cpu_name[0], c.name);
		KT_EXPECT_STREQ(__elf_platform, c.platform);
		KT_EXPECT_EQ(cpu_data[0].options & MIPS_CPU_ULRI, c.type == CPU_BMIPS5000 ? (u32)MIPS_CPU_ULRI : 0u);
	}
	/* The platform string does not outlive a probe that sets none. */
	fresh_cpu();
	cpu_probe();
	KT_EXPECT_STREQ(__elf_platform, "");
}

KTEST(arch_cpu_probe, mips_implementations)
{
	static const struct {
		u32 prid;
		u32 type;
		const char *name;
	} cases[] = {
		{ 0x00018000, CPU_4KC, "MIPS 4Kc" },   { 0x00019000, CPU_4KEC, "MIPS 4KEc" },
		{ 0x00019200, CPU_4KSC, "MIPS 4KSc" }, { 0x00018800, CPU_25KF, "MIPS 25Kc" },
		{ 0x00019300, CPU_24K, "MIPS 24Kc" },  { 0x00019600, CPU_24K, "MIPS 24KEc" },
		{ 0x00019700, CPU_74K, "MIPS 74Kc" },  { 0x00019a00, CPU_74K, "MIPS 1074Kc" },
		{ 0x00019900, CPU_1004K, "MIPS 1004Kc" }, { 0x00019e00, CPU_M14KEC, "MIPS M14KEc" },
	};
	for (const auto &c : cases) {
		fresh_cpu();
		sim::cp0_poke(CP0_PRID, 0, c.prid);
		cpu_probe();
		KT_EXPECT_EQ(cpu_data[0].cputype, c.type);
		KT_EXPECT_STREQ(__cpu_name[0], c.name);
	}
}

/*
 * The MIPS Technologies path ends with the scratch-pad probe. With the tag
 * reading back what was last stored, a 512 MB region lands on its own
 * address and the second tag repeats the first, which ends the probe.
 */
KTEST(arch_cpu_probe, mips_path_probes_the_scratch_pad_ram)
{
	fresh_cpu();
	sim::cp0_poke(CP0_CONFIG, 0, 0x80000482 | (1u << 24)); /* instruction scratch-pad present */
	sim::cp0_poke(CP0_TAGLO, 0, 0x20000000);
	size_t mark = log_mark();
	cpu_probe();
	KT_EXPECT_STREQ(console_since(mark), "ISPRAM0: PA=20000000,Size=20000000,enabled\n");
	KT_EXPECT_EQ(read_c0_errctl(), 0u);
}

/* Config bits 24 and 23 announce instruction and data scratch-pad RAM; only the 24K, 34K, 74K and 1004K have it. */
KTEST(arch_cpu_probe, scratch_pad_probe_reads_the_announced_tags)
{
	constexpr u32 ISP = 1u << 24, DSP = 1u << 23;
	static const struct {
		u32 prid, config_bits;
		unsigned itag, dtag; /* size-tag reads at KSEG0 + 8 */
	} cases[] = {
		{ 0x00019500, 0, 0, 0 },         { 0x00019500, ISP, 1, 0 },
		{ 0x00019500, DSP, 0, 1 },       { 0x00019300, ISP | DSP, 1, 1 },
		{ 0x00019700, DSP, 0, 1 },       { 0x00019900, ISP, 1, 0 },
		{ 0x00018000, ISP | DSP, 0, 0 }, { 0x0002a044, ISP | DSP, 0, 0 },
	};
	for (const auto &c : cases) {
		fresh_cpu();
		sim::cp0_poke(CP0_PRID, 0, c.prid);
		sim::cp0_poke(CP0_CONFIG, 0, read_c0_config() | c.config_bits);
		sim::cp0_poke(CP0_ERRCTL, 0, 0x00400000);
		size_t mark = log_mark();
		sim::cache_reset();
		cpu_probe();
		/* Zero size tags: no region, so nothing is reported. */
		KT_EXPECT_EQ(sim::cache_ops_at(Index_Load_Tag_I, 0x80000008), c.itag);
		KT_EXPECT_EQ(sim::cache_ops_at(Index_Load_Tag_D, 0x80000008), c.dtag);
		KT_EXPECT_EQ(sim::cache_stats().by_op[Index_Store_Tag_I] + sim::cache_stats().by_op[Index_Store_Tag_D], 0u);
		KT_EXPECT_EQ(read_c0_errctl(), 0x00400000u);
		KT_EXPECT_FALSE(logged_since(mark, "SPRAM"));
	}
	fresh_cpu();
	cpu_probe();
}

KTEST(arch_cpu_probe, configuration_words_decode)
{
	fresh_cpu();
	/* MIPS64 release 2, no FPU, MDMX; Config2 with a secondary cache; Config3 with the rest. */
	sim::cp0_poke(CP0_CONFIG, 0, 0x80004482);
	sim::cp0_poke(CP0_CONFIG, 1, 0xbe000020 | 0x80000000);
	sim::cp0_poke(CP0_CONFIG, 2, 0x80000040);
	sim::cp0_poke(CP0_CONFIG, 3, 0x8080f802);
	sim::cp0_poke(CP0_CONFIG, 4, 0x000c4002);
	sim::cp0_poke(CP0_PRID, 1, 0x80000003);
	cpu_probe();
	const cpuinfo_mips &c = cpu_data[0];
	KT_EXPECT_EQ(c.isa_level, 0x1ffu);
	KT_EXPECT_EQ(c.tlbsize, 32u + 2 * 64);
	KT_EXPECT_EQ(c.kscratch_mask, 0x0cu);
	KT_EXPECT_EQ(c.scache.flags & MIPS_CACHE_NOT_PRESENT, 0u);
	KT_EXPECT_EQ(c.options & (MIPS_CPU_FPU | MIPS_CPU_WATCH | MIPS_CPU_EJTAG), 0u);
	KT_EXPECT_EQ(c.fpu_id, 0u);
	KT_EXPECT_EQ(c.options & (MIPS_CPU_RIXI | MIPS_CPU_ULRI | MIPS_CPU_MICROMIPS),
		     (u32)(MIPS_CPU_RIXI | MIPS_CPU_ULRI | MIPS_CPU_MICROMIPS));
	KT_EXPECT_EQ(c.ases, (u32)(MIPS_ASE_MDMX | MIPS_ASE_SMARTMIPS | MIPS_ASE_DSP2P | MIPS_ASE_VZ));
	KT_EXPECT_EQ(c.core, 3);
	KT_EXPECT_EQ(c.watch_reg_count, 0);
	const char *t = cpuinfo();
	KT_EXPECT_TRUE(strstr(t, "hardware watchpoint\t: no\nisa\t\t\t: mips1 mips2 mips3 mips4 mips5 mips32r1 mips32r2\n") !=
		       nullptr);
	KT_EXPECT_TRUE(strstr(t, "ASEs implemented\t: mdmx smartmips dsp2 micromips vz\n") != nullptr);
	KT_EXPECT_TRUE(strstr(t, "kscratch registers\t: 2\n") != nullptr);
	KT_EXPECT_TRUE(strstr(t, "cpu model\t\t: Brcm4380 V0.0\n") != nullptr);

	/* MIPS32 release 1; the MIPS-3D bit from the FIR of a MIPS32 part. */
	fresh_cpu();
	sim::cp0_poke(CP0_CONFIG, 0, 0x80000082);
	sim::cp1_set_fir(0x00739500 | (1u << 19));
	cpu_probe();
	KT_EXPECT_EQ(cpu_data[0].isa_level, 0x23u);
	KT_EXPECT_EQ(cpu_data[0].ases & MIPS_ASE_MIPS3D, (u32)MIPS_ASE_MIPS3D);
	/* No TLB: no TLB bit, no size. */
	fresh_cpu();
	sim::cp0_poke(CP0_CONFIG, 0, 0x80000402);
	cpu_probe();
	KT_EXPECT_EQ(cpu_data[0].options & MIPS_CPU_TLB, 0u);
	KT_EXPECT_EQ(cpu_data[0].tlbsize, 0u);
}

KTEST(arch_cpu_probe, two_watch_pairs_with_all_mask_bits)
{
	fresh_cpu();
	sim::cp0_poke(CP0_WATCHHI, 1, 0); /* no pair after the second */
	cpu_probe();
	KT_EXPECT_EQ(cpu_data[0].watch_reg_count, 2);
	KT_EXPECT_EQ(cpu_data[0].watch_reg_use_cnt, 2);
	KT_EXPECT_TRUE(strstr(cpuinfo(), "hardware watchpoint\t: yes, count: 2, address/irw mask: [0x0ff8, 0x0ff8]\n") !=
		       nullptr);
	/* The probe leaves the enables it tried cleared. */
	KT_EXPECT_EQ(read_c0_watchlo(0), 0u);

	/* Six pairs: four probed and usable, six counted. */
	fresh_cpu();
	sim::cp0_poke(CP0_WATCHHI, 5, 0);
	cpu_probe();
	KT_EXPECT_EQ(cpu_data[0].watch_reg_count, 6);
	KT_EXPECT_EQ(cpu_data[0].watch_reg_use_cnt, 4);
}

/* Eight pairs are counted but only four have masks: the line shows those, never past them. */
KTEST(arch_cpu_probe, cpuinfo_watch_masks_stay_in_the_record)
{
	fresh_cpu();
	cpu_probe();
	cpu_data[0].kscratch_mask = 0xff; /* the field after the masks */
	KT_EXPECT_TRUE(strstr(cpuinfo(), "count: 8, address/irw mask: [0x0ff8, 0x0ff8, 0x0ff8, 0x0ff8]\n") != nullptr);
}

KTEST(arch_cpu_probe, wait_routine_choice)
{
	fresh_cpu();
	cpu_probe();
	check_wait();
	KT_EXPECT_EQ(cpu_wait_chosen, WAIT_R4K);

	sim::cp0_poke(CP0_CONFIG, 7, 0x80000000);
	check_wait();
	KT_EXPECT_EQ(cpu_wait_chosen, WAIT_R4K_IRQOFF);

	static const struct {
		u32 prid;
		cpu_wait_routine want;
	} cases[] = {
		{ 0x00019743, WAIT_R4K },        { 0x00019744, WAIT_R4K_IRQOFF }, /* 74K from revision 68 */
		{ 0x00028000, WAIT_NONE },       { 0x00018900, WAIT_NONE },       /* BMIPS32, 5KE */
		{ 0x00018200, WAIT_NONE },       { 0x0002a044, WAIT_R4K },        /* 20Kc, BMIPS4380 */
	};
	for (const auto &c : cases) {
		fresh_cpu();
		sim::cp0_poke(CP0_PRID, 0, c.prid);
		cpu_probe();
		check_wait();
		KT_EXPECT_EQ(cpu_wait_chosen, c.want);
	}

	fresh_cpu();
	cpu_probe();
	nowait_setup(nullptr);
	size_t mark = log_mark();
	check_wait();
	KT_EXPECT_EQ(cpu_wait_chosen, WAIT_NONE);
	KT_EXPECT_TRUE(logged_since(mark, "Wait instruction disabled.\n"));
	KT_EXPECT_EQ(newest_level(), (u32)default_message_loglevel); /* no level of its own */
	KT_EXPECT_TRUE(strstr(cpuinfo(), "wait instruction\t: no\n") != nullptr);
}

KTEST(arch_cpu_probe, return_prediction_erratum_on_early_34k)
{
	fresh_cpu();
	cpu_probe();
	check_bugs32();
	KT_EXPECT_EQ(read_c0_config7() & 4u, 4u);

	static const u32 untouched[] = { 0x00019523, 0x00019300, 0x0002a044 };
	for (u32 prid : untouched) {
		fresh_cpu();
		sim::cp0_poke(CP0_PRID, 0, prid);
		cpu_probe();
		check_bugs32();
		KT_EXPECT_EQ(read_c0_config7() & 4u, 0u);
	}
}

KTEST(arch_cpu_probe, unidentified_processor_is_fatal)
{
	kt_expect_taint(TAINT_DIE);
	static const u32 prids[] = { 0x0001ff00, 0x0002ee00, 0x00ee0000 };
	for (u32 prid : prids) {
		fresh_cpu();
		sim::cp0_poke(CP0_PRID, 0, prid);
		size_t mark = log_mark();
		KT_EXPECT_EQ(sim::run_until_stop(run_probe, nullptr), sim::STOP_HALT);
		KT_EXPECT_TRUE(logged_since(mark, "Kernel bug detected"));
	}
}

KTEST(arch_cpu_probe, config0_without_config1_is_fatal)
{
	kt_expect_taint(TAINT_DIE);
	fresh_cpu();
	sim::cp0_poke(CP0_CONFIG, 0, 0x00000482);
	size_t mark = log_mark();
	KT_EXPECT_EQ(sim::run_until_stop(run_probe, nullptr), sim::STOP_HALT);
	KT_EXPECT_TRUE(logged_since(mark, "Kernel bug detected"));
}

KTEST(arch_cpu_probe, unsupported_isa_panics)
{
	fresh_cpu();
	sim::cp0_poke(CP0_CONFIG, 0, 0x80002482); /* architecture type 1 */
	size_t mark = log_mark();
	KT_EXPECT_EQ(sim::run_until_stop(run_probe, nullptr), sim::STOP_RESET);
	KT_EXPECT_TRUE(logged_since(mark, "Kernel panic - not syncing: Unsupported ISA type, c0.config0: -2147474302."));

	fresh_cpu();
	sim::cp0_poke(CP0_CONFIG, 0, 0x80000882); /* MIPS32, revision 2 */
	KT_EXPECT_EQ(sim::run_until_stop(run_probe, nullptr), sim::STOP_RESET);
}

KTEST(arch_cpu_probe, other_vendors_and_legacy_are_named)
{
	static const struct {
		u32 prid;
		const char *name;
	} cases[] = {
		{ 0x00000220, "R3000" }, { 0x00000230, "R3000A" }, { 0x00002301, "R5000" },
		{ 0x00040100, "SiByte SB1" }, { 0x00d00200, "Ingenic JZRISC" },
	};
	for (const auto &c : cases) {
		fresh_cpu();
		sim::cp0_poke(CP0_PRID, 0, c.prid);
		cpu_probe();
		KT_EXPECT_NE(cpu_data[0].cputype, (u32)CPU_UNKNOWN);
		KT_EXPECT_STREQ(__cpu_name[0], c.name);
	}
}
