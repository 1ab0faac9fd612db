/*
 * The trap set-up: what trap_init leaves in the handler table, at the
 * vectors and in the processor's registers on this board's processor, and
 * how the processor's options and the boot options change it (trap_init
 * runs again on a changed processor record; the suite's machine is its
 * own).
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm_types.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/pgtable.h>
#include <asm/tlbex.h>
#include <asm/traps.h>
#include "sim/exception.h"
#include "sim/stop.h"
#include "tests/ktest/boot_text.h"
#include "tests/ktest/console_text.h"

namespace {

struct expected_handler {
	unsigned code;
	const void *handler;
};

const void *at(void (*fn)()) { return (const void *)fn; }

/* trap_init again, with the coprocessor-2 chain emptied so that its default block is not linked twice. */
void rerun_trap_init()
{
	cu2_chain.head = nullptr;
	trap_init();
}

/* Processor record and options as a test changes them, given back afterwards. */
struct saved_setup {
	cpuinfo_mips cpu = cpu_data[0];
	int rdhwr = rdhwr_noopt, ulri = noulri, nowait_opt = nowait, l1 = l1parity, l2 = l2parity;
	~saved_setup()
	{
		cpu_data[0] = cpu;
		rdhwr_noopt = rdhwr;
		noulri = ulri;
		nowait = nowait_opt;
		l1parity = l1;
		l2parity = l2;
		rerun_trap_init();
	}
};

u32 *vec200() { return reinterpret_cast<u32 *>(ebase + 0x200); }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, arch_traps_setup, table_after_start_up)
{
	const expected_handler specific[] = {
		{ EXCCODE_INT, at(rollback_handle_int) }, /* the 34K's idle wait is r4k_wait */
		{ EXCCODE_MOD, handle_tlbm },
		{ EXCCODE_TLBL, handle_tlbl },
		{ EXCCODE_TLBS, handle_tlbs },
		{ EXCCODE_ADEL, at(handle_adel) },
		{ EXCCODE_ADES, at(handle_ades) },
		{ EXCCODE_IBE, at(handle_ibe) },
		{ EXCCODE_DBE, at(handle_dbe) },
		{ EXCCODE_SYS, at(handle_sys) },
		{ EXCCODE_BP, at(handle_bp) },
		{ EXCCODE_RI, at(handle_ri_rdhwr) },
		{ EXCCODE_CPU, at(handle_cpu) },
		{ EXCCODE_OV, at(handle_ov) },
		{ EXCCODE_TR, at(handle_tr) },
		{ EXCCODE_FPE, at(handle_fpe) },
		{ EXCCODE_MDMX, at(handle_mdmx) },
		{ EXCCODE_WATCH, at(handle_watch) },
		{ EXCCODE_MCHECK, at(handle_mcheck) },
		{ EXCCODE_THREAD, at(handle_mt) },
		{ EXCCODE_DSPDIS, at(handle_dsp) },
	};
	for (unsigned code = 0; code < 32; code++) {
		const void *want = at(handle_reserved);
		for (const expected_handler &e : specific)
			if (e.code == code)
				want = e.handler;
		KT_EXPECT_EQ((const void *)exception_handlers[code], want);
		if (ktest_current.failed) {
			printk(KERN_ERR "  code %u\n", code);
			return;
		}
	}
	KT_EXPECT_EQ(ebase, 0x80000000ul);
	KT_EXPECT_TRUE(cpu_wait == r4k_wait);
}

KTEST_AT(KT_STAGE_CMDLINE, arch_traps_setup, vectors_and_processor_state)
{
	KT_EXPECT_MEMEQ((const void *)(ebase + 0x180), except_vec3_generic, 0x80);
	u32 status = read_c0_status();
	KT_EXPECT_EQ(status & (ST0_CU | ST0_BEV | ST0_FR | ST0_RE | ST0_MX), ST0_CU0 | ST0_MX); /* MX: DSP */
	KT_EXPECT_TRUE(read_c0_cause() & CAUSEF_IV);
	KT_EXPECT_EQ(read_c0_hwrena(), 0xfu); /* no user-local register on this core */
	KT_EXPECT_EQ(cp0_compare_irq, 7);
	KT_EXPECT_EQ(cp0_perfcount_irq, 0);
	KT_EXPECT_EQ(cp0_compare_irq_shift, 22);
	KT_EXPECT_GE(cpu_data[0].asid_cache, 0x100ul);
	KT_EXPECT_EQ(read_c0_context(), 0u);
	KT_EXPECT_EQ(pgd_current[0], (unsigned long)swapper_pg_dir);
	KT_EXPECT_TRUE(boot_logged("Writing ErrCtl register=80000000\n"));
	KT_EXPECT_TRUE(boot_logged("Readback ErrCtl register=80000000\n"));
	KT_EXPECT_TRUE(boot_logged("Cache parity protection enabled\n"));
	KT_EXPECT_TRUE(boot_logged("L2 cache parity protection enabled\n"));
}

/* The 0x200 jump: "j" within the vector's 256 MB region, lui/ori/jr through k0 beyond it. */
KTEST_AT(KT_STAGE_CMDLINE, arch_traps_setup, dedicated_vector_jump_encoding)
{
	unsigned long boot = exception_handlers[0];
	/* The hosted handlers lie above 0xFF200000: the far form. */
	const u32 far_boot[4] = { 0x3c1a0000 | (u32)(boot >> 16), 0x375a0000 | (u32)(boot & 0xffff), 0x03400008, 0 };
	KT_EXPECT_MEMEQ(vec200(), far_boot, sizeof(far_boot));

	struct { unsigned long handler; u32 words[4]; int n; } cases[] = {
		{ 0x80123458, { 0x08048d16, 0 }, 2 },
		{ 0x8ffffffc, { 0x0bffffff, 0 }, 2 },
		{ 0x80000000, { 0x08000000, 0 }, 2 },
		{ 0x90000000, { 0x3c1a9000, 0x375a0000, 0x03400008, 0 }, 4 },
		{ 0x7ffffffc, { 0x3c1a7fff, 0x375afffc, 0x03400008, 0 }, 4 },
	};
	unsigned long prev = boot;
	for (auto &c : cases) {
		KT_EXPECT_EQ((unsigned long)set_except_vector(0, (void *)c.handler), prev);
		KT_EXPECT_EQ(exception_handlers[0], c.handler);
		KT_EXPECT_MEMEQ(vec200(), c.words, c.n * 4);
		prev = c.handler;
	}
	/* Other codes leave the dedicated vector alone. */
	u32 before = vec200()[0];
	void *old = set_except_vector(9, (void *)0x80001000);
	KT_EXPECT_EQ(vec200()[0], before);
	set_except_vector(9, old);
	set_except_vector(0, (void *)boot);
	KT_EXPECT_MEMEQ(vec200(), far_boot, sizeof(far_boot));
}

/*
 * The boot task's adoption of the kernel's address space is counted, so
 * that the reference a switch drops for it never takes init_mm's last one.
 */
KTEST_AT(KT_STAGE_CMDLINE, arch_traps_setup, init_mm_adopted_without_a_reference)
{
	int before = init_mm.mm_count;
	rerun_trap_init();
	KT_EXPECT_EQ(init_mm.mm_count, before + 1);
	KT_EXPECT_EQ(get_current()->active_mm, &init_mm);
}

/* Processor options and boot options that change the table. */
KTEST_AT(KT_STAGE_CMDLINE, arch_traps_setup, options_change_the_table)
{
	{
		saved_setup s;
		rdhwr_noopt = 1;
		rerun_trap_init();
		KT_EXPECT_EQ((const void *)exception_handlers[EXCCODE_RI], at(handle_ri));
	}
	{
		saved_setup s;
		cpu_data[0].options &= ~MIPS_CPU_FPU;
		rerun_trap_init();
		KT_EXPECT_EQ((const void *)exception_handlers[EXCCODE_FPE], at(handle_reserved));
	}
	{
		saved_setup s;
		cpu_data[0].options |= MIPS_CPU_NOFPUEX;
		rerun_trap_init();
		KT_EXPECT_EQ((const void *)exception_handlers[EXCCODE_FPE], at(handle_reserved));
	}
	{
		saved_setup s;
		nowait = 1;
		rerun_trap_init();
		KT_EXPECT_TRUE(cpu_wait == nullptr);
		KT_EXPECT_EQ((const void *)exception_handlers[EXCCODE_INT], at(handle_int));
		KT_EXPECT_EQ(vec200()[1], 0x375a0000 | (u32)((unsigned long)handle_int & 0xffff));
	}
	{
		saved_setup s;
		cpu_data[0].options &= ~(MIPS_CPU_WATCH | MIPS_CPU_MCHECK);
		cpu_data[0].ases &= ~MIPS_ASE_MIPSMT;
		rerun_trap_init();
		static const unsigned codes[] = { EXCCODE_WATCH, EXCCODE_MCHECK, EXCCODE_THREAD };
		for (unsigned code : codes)
			KT_EXPECT_EQ((const void *)exception_handlers[code], at(handle_reserved));
	}
	{
		saved_setup s;
		cpu_data[0].options |= MIPS_CPU_ULRI;
		rerun_trap_init();
		KT_EXPECT_EQ(read_c0_hwrena(), 0x2000000fu);
		noulri = 1;
		rerun_trap_init();
		KT_EXPECT_EQ(read_c0_hwrena(), 0xfu);
	}
}

/* The 34K family's parity set-up: both parities are present in the model's ErrCtl. */
KTEST_AT(KT_STAGE_CMDLINE, arch_traps_setup, cache_parity_follows_the_options)
{
	struct { int l1, l2; const char *text; } cases[] = {
		{ 1, 0, "Writing ErrCtl register=80800000\nReadback ErrCtl register=80800000\n"
			"Cache parity protection enabled\nL2 cache parity protection disabled\n" },
		{ 0, 1, "Writing ErrCtl register=00800000\nReadback ErrCtl register=00800000\n"
			"Cache parity protection disabled\nL2 cache parity protection enabled\n" },
		{ 0, 0, "Writing ErrCtl register=00000000\nReadback ErrCtl register=00000000\n"
			"Cache parity protection disabled\nL2 cache parity protection disabled\n" },
	};
	for (auto &c : cases) {
		saved_setup s;
		l1parity = c.l1;
		l2parity = c.l2;
		size_t mark = log_mark();
		rerun_trap_init();
		KT_EXPECT_TRUE(logged_since(mark, c.text));
		if (ktest_current.failed) {
			printk(KERN_ERR "  with l1parity %d l2parity %d\n", c.l1, c.l2);
			return;
		}
	}
}

namespace {

void raise_reserved(void *)
{
	sim::cpu_context ctx = {};
	ctx.status = ST0_CU0;
	ctx.pc = 0x80123450;
	sim::take_exception(ctx, { .code = 16 });
}

/* An NMI runs the chain first, with the entry's frame. */
int nmi_chain_calls;
int on_nmi(notifier_block *, unsigned long val, void *data)
{
	if (val == 0 && data)
		nmi_chain_calls++;
	return NOTIFY_OK;
}
notifier_block nmi_note = { .notifier_call = on_nmi };

void raise_nmi(void *) { nmi_handler(); }

void null_cache_error_handler(void *) { set_uncached_handler(0x100, nullptr, 0x80); }
void vectored_interrupt(void *) { set_vi_handler(1, nullptr); }

} // namespace

/* The fatal ends: a reserved exception, an NMI and the two forbidden set-ups stop the machine with their text. */
KTEST_AT(KT_STAGE_CMDLINE, arch_traps_setup, fatal_exceptions_and_set_ups)
{
	kt_expect_taint(TAINT_DIE);
	/* The panics reset the board when their time is up; the trap in process context halts. */
	struct { void (*fn)(void *); const char *text; sim::stop_reason stop; } cases[] = {
		{ raise_reserved, "Got reserved at 80123450\n", sim::STOP_RESET },
		{ raise_nmi, "NMI taken!!!!\n", sim::STOP_HALT },
		{ null_cache_error_handler, "Trying to set NULL cache error exception handler", sim::STOP_RESET },
		{ vectored_interrupt, "Kernel bug detected", sim::STOP_HALT },
	};
	register_nmi_notifier(&nmi_note);
	for (auto &c : cases) {
		size_t mark = log_mark();
		KT_EXPECT_EQ(sim::run_until_stop(c.fn, nullptr), c.stop);
		KT_EXPECT_TRUE(logged_since(mark, c.text));
		if (ktest_current.failed) {
			printk(KERN_ERR "  expected \"%s\"\n", c.text);
			break;
		}
	}
	raw_notifier_chain_unregister(&nmi_chain, &nmi_note);
	KT_EXPECT_EQ(nmi_chain_calls, 1);
}

/* The cache-error vector goes through the uncached alias of ebase. */
KTEST_AT(KT_STAGE_CMDLINE, arch_traps_setup, uncached_handler_lands_at_the_alias)
{
	static const u32 code[4] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444 };
	u32 saved[4];
	memcpy(saved, (const void *)(ebase + 0x100), sizeof(saved));
	set_uncached_handler(0x100, code, sizeof(code));
	KT_EXPECT_MEMEQ((const void *)(0xa0000100ul), code, sizeof(code));
	KT_EXPECT_MEMEQ((const void *)(ebase + 0x100), code, sizeof(code));
	memcpy((void *)(ebase + 0x100), saved, sizeof(saved));
}
