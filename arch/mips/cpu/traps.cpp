/*
 * Trap and exception-vector set-up: the processor state every CPU needs
 * before it takes exceptions, the vector code at ebase, the handler table
 * by exception code, the cache parity protection, and the debug and NMI
 * routines of the entry code. Written once by trap_init on the boot task
 * with interrupts off; the table changes afterwards only through
 * set_except_vector.
 */
#include <qarno/sched.h>
#include <qarno/bug.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm_types.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/branch.h>
#include <asm/board.h>
#include <asm/cacheflush.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/inst.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/mipsmtregs.h>
#include <asm/mipsregs.h>
#include <asm/mmu_context.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/tlbex.h>
#include <asm/traps.h>

constinit unsigned long ebase;
constinit unsigned long exception_handlers[32];

constinit int cp0_compare_irq;
constinit int cp0_perfcount_irq;
constinit int cp0_compare_irq_shift;

void (*board_ebase_setup)() = nullptr;
void (*board_be_init)() = nullptr;
void (*board_nmi_handler_setup)() = nullptr;
void (*board_ejtag_handler_setup)() = nullptr;

void (*cpu_wait)() = nullptr;
constinit raw_notifier_head nmi_chain;
constinit unsigned long ejtag_debug_buffer;


namespace {

constexpr unsigned long JUMP_REGION = 0xf0000000ul; /* j reaches within the 256 MB of its delay slot */


void flush_vectors(unsigned long start, unsigned long end) { local_flush_icache_range(start, end); }

const char *on_off(bool on) { return on ? "en" : "dis"; }

/* Cache parity protection by processor family (the Broadcom types have none to set). */
void __init parity_protection_init()
{
	switch (cpu_data[0].cputype) {
	case CPU_24K:
	case CPU_34K:
	case CPU_74K:
	case CPU_1004K: {
		u32 errctl = read_c0_errctl() & ~(ERRCTL_PE | ERRCTL_L2P);
		write_c0_errctl(errctl | ERRCTL_PE);
		bool l1_present = read_c0_errctl() & ERRCTL_PE;
		write_c0_errctl(errctl | ERRCTL_L2P);
		bool l2_present = read_c0_errctl() & ERRCTL_L2P;

		if (l1_present && l1parity)
			errctl |= ERRCTL_PE;
		/* With both present, L2P set means L2 parity differs from L1's. */
		if (l1_present && l2_present) {
			if (l1parity ^ l2parity)
				errctl |= ERRCTL_L2P;
		} else if (l2_present && l2parity) {
			errctl |= ERRCTL_L2P;
		}
		pr_info("Writing ErrCtl register=%08lx\n", (unsigned long)errctl);
		write_c0_errctl(errctl);
		errctl = read_c0_errctl();
		pr_info("Readback ErrCtl register=%08lx\n", (unsigned long)errctl);
		if (l1_present)
			pr_info("Cache parity protection %sabled\n", on_off(errctl & ERRCTL_PE));
		if (l2_present) {
			if (l1_present && l1parity)
				errctl ^= ERRCTL_L2P;
			pr_info("L2 cache parity protection %sabled\n", on_off(errctl & ERRCTL_L2P));
		}
		break;
	}
	case CPU_5KC:
	case CPU_5KE:
	case CPU_LOONGSON1:
		write_c0_errctl(ERRCTL_PE);
		printk("Cache parity protection %sabled\n", on_off(read_c0_errctl() & ERRCTL_PE));
		break;
	case CPU_20KC:
	case CPU_25KF:
		printk("Enable cache parity protection for MIPS 20KC/25KF CPUs.\n");
		write_c0_status(read_c0_status() & ~ST0_DE);
		break;
	default:
		break;
	}
}

/* The default coprocessor-2 block runs after every other one. */
constinit notifier_block default_cu2_notifier = {
	.notifier_call = default_cu2_call,
	.next = nullptr,
	.priority = (int)0x80000000,
};

} // namespace

void *set_except_vector(int n, void *addr)
{
	unsigned long handler = (unsigned long)addr;
	unsigned long old = exception_handlers[n];
	exception_handlers[n] = handler;
	if (n == 0 && (cpu_data[0].options & MIPS_CPU_DIVEC)) {
		u32 *buf = reinterpret_cast<u32 *>(ebase + 0x200);
		if (!((handler ^ (ebase + 0x204)) & JUMP_REGION)) {
			buf[0] = INSN_J | ((handler & ~JUMP_REGION) >> 2);
			buf[1] = INSN_NOP;
		} else {
			buf[0] = INSN_LUI_K0 | (handler >> 16);
			buf[1] = INSN_ORI_K0_K0 | (handler & 0xffff);
			buf[2] = INSN_JR_K0;
			buf[3] = INSN_NOP;
		}
		flush_vectors((unsigned long)buf, (unsigned long)(buf + 4));
	}
	return (void *)old;
}

void set_handler(unsigned long offset, const void *addr, unsigned long size)
{
	memcpy(reinterpret_cast<void *>(ebase + offset), addr, size);
	flush_vectors(ebase + offset, ebase + offset + size);
}

void set_uncached_handler(unsigned long offset, const void *addr, unsigned long size)
{
	unsigned long uncached_ebase = KSEG1ADDR(ebase);
	if (!addr)
		panic("Trying to set NULL cache error exception handler");
	memcpy(reinterpret_cast<void *>(uncached_ebase + offset), addr, size);
}

void set_vi_handler(int, void (*)())
{
	/* No vectored or external-controller interrupt mode on this processor. */
	BUG();
}

void __init per_cpu_trap_init(bool is_boot_cpu)
{
	cpuinfo_mips *c = &cpu_data[0];

	u32 status_set = ST0_CU0;
	if (c->isa_level & MIPS_CPU_ISA_IV)
		status_set |= ST0_XX;
	if (cpu_has_dsp())
		status_set |= ST0_MX;
	constexpr u32 clear = ST0_CU | ST0_MX | ST0_RE | ST0_FR | ST0_BEV | ST0_TS | ST0_KX | ST0_SX | ST0_UX;
	write_c0_status((read_c0_status() & ~clear) | status_set);

	/* User RDHWR of the CPU number, SYNCI step, cycle counter and its resolution; the TLS register if kept. */
	u32 hwrena = HWRENA_CPUNUM | HWRENA_SYNCI_STEP | HWRENA_CC | HWRENA_CCRES;
	if (cpu_has_userlocal() && !noulri)
		hwrena |= HWRENA_ULR;
	write_c0_hwrena(hwrena);

	if (c->options & MIPS_CPU_DIVEC) {
		if (cpu_has_mipsmt()) {
			u32 vpflags = dvpe();
			write_c0_cause(read_c0_cause() | CAUSEF_IV);
			evpe(vpflags);
		} else {
			write_c0_cause(read_c0_cause() | CAUSEF_IV);
		}
	}

	u32 intctl = read_c0_intctl();
	cp0_compare_irq_shift = CAUSEB_TI - CAUSEB_IP;
	cp0_compare_irq = (intctl >> INTCTLB_IPTI) & INTCTL_LINE_MASK;
	cp0_perfcount_irq = (intctl >> INTCTLB_IPPCI) & INTCTL_LINE_MASK;
	if (cp0_perfcount_irq == cp0_compare_irq)
		cp0_perfcount_irq = -1;

	if (!c->asid_cache)
		c->asid_cache = ASID_FIRST_VERSION;

	/* The boot task adopts the kernel's address space, with a reference (interrupts are off: one operation). */
	BUG_ON(current_mm());
	init_mm.mm_count++;
	get_current()->active_mm = &init_mm;

	if (!is_boot_cpu)
		cpu_cache_init();
	brcm_tlb_init();

	write_c0_context(0);
	TLBMISS_HANDLER_SETUP_PGD(swapper_pg_dir);
}

void __init trap_init()
{
	check_wait();
	cpu_wait = cpu_wait_chosen == WAIT_R4K ? r4k_wait
		   : cpu_wait_chosen == WAIT_R4K_IRQOFF ? r4k_wait_irqoff
							: nullptr;

	ebase = brcm_setup_ebase();
	if (board_ebase_setup)
		board_ebase_setup();
	per_cpu_trap_init(true);

	/* Early exceptions dispatch through the table from here on. */
	set_handler(0x180, except_vec3_generic, 0x80);
	for (int i = 0; i < 32; i++)
		set_except_vector(i, (void *)handle_reserved);

	const u32 options = cpu_data[0].options;
	if ((options & MIPS_CPU_EJTAG) && board_ejtag_handler_setup)
		board_ejtag_handler_setup();
	if (options & MIPS_CPU_WATCH)
		set_except_vector(EXCCODE_WATCH, (void *)handle_watch);
	if (options & MIPS_CPU_DIVEC)
		set_handler(0x200, except_vec4, 0x8);

	parity_protection_init();
	if (board_be_init)
		board_be_init();

	set_except_vector(EXCCODE_INT, cpu_wait == r4k_wait ? (void *)rollback_handle_int : (void *)handle_int);
	set_except_vector(EXCCODE_MOD, handle_tlbm);
	set_except_vector(EXCCODE_TLBL, handle_tlbl);
	set_except_vector(EXCCODE_TLBS, handle_tlbs);
	set_except_vector(EXCCODE_ADEL, (void *)handle_adel);
	set_except_vector(EXCCODE_ADES, (void *)handle_ades);
	set_except_vector(EXCCODE_IBE, (void *)handle_ibe);
	set_except_vector(EXCCODE_DBE, (void *)handle_dbe);
	set_except_vector(EXCCODE_SYS, (void *)handle_sys);
	set_except_vector(EXCCODE_BP, (void *)handle_bp);
	set_except_vector(EXCCODE_RI, rdhwr_noopt ? (void *)handle_ri : (void *)handle_ri_rdhwr);
	set_except_vector(EXCCODE_CPU, (void *)handle_cpu);
	set_except_vector(EXCCODE_OV, (void *)handle_ov);
	set_except_vector(EXCCODE_TR, (void *)handle_tr);

	if (board_nmi_handler_setup)
		board_nmi_handler_setup();
	if ((options & MIPS_CPU_FPU) && !(options & MIPS_CPU_NOFPUEX))
		set_except_vector(EXCCODE_FPE, (void *)handle_fpe);
	set_except_vector(EXCCODE_MDMX, (void *)handle_mdmx);
	if (options & MIPS_CPU_MCHECK)
		set_except_vector(EXCCODE_MCHECK, (void *)handle_mcheck);
	if (cpu_has_mipsmt())
		set_except_vector(EXCCODE_THREAD, (void *)handle_mt);
	set_except_vector(EXCCODE_DSPDIS, (void *)handle_dsp);
	if (board_cache_error_setup)
		board_cache_error_setup();

	if (options & MIPS_CPU_VCE)
		set_handler(0x180, except_vec3_r4000, 0x100);
	else if (options & MIPS_CPU_4KEX)
		set_handler(0x180, except_vec3_generic, 0x80);
	else
		set_handler(0x080, except_vec3_generic, 0x80);

	flush_vectors(ebase, ebase + 0x400);
	flush_tlb_handlers();
	if (__start___dbe_table)
		sort_extable(__start___dbe_table, __stop___dbe_table);
	register_cu2_notifier(&default_cu2_notifier);
}

/* An SDBBP is only reported; execution resumes after it (past the branch when it sits in a delay slot). */
void ejtag_exception_handler(ptregs *regs)
{
	printk(KERN_DEBUG "SDBBP EJTAG debug exception - not handled yet, just ignored!\n");
	unsigned long depc = read_c0_depc();
	u32 debug = read_c0_debug();
	printk(KERN_DEBUG "c0_depc = %0*lx, DEBUG = %08x\n", 8, depc, debug);
	if (debug & DEBUG_DBD) {
		unsigned long old_epc = regs->cp0_epc;
		regs->cp0_epc = depc;
		__compute_return_epc(regs);
		depc = regs->cp0_epc;
		regs->cp0_epc = old_epc;
	} else {
		depc += 4;
	}
	write_c0_depc(depc);
}

void nmi_exception_handler(ptregs *regs)
{
	raw_notifier_call_chain(&nmi_chain, 0, regs);
	bust_spinlocks(1);
	printk("NMI taken!!!!\n");
	die("NMI", regs);
}

int register_nmi_notifier(notifier_block *nb) { return raw_notifier_chain_register(&nmi_chain, nb); }

/* The processor wakes on a pending interrupt even with interrupts disabled. */
void r4k_wait_irqoff()
{
	arch_local_irq_disable();
	if (!(current_thread_info()->flags & _TIF_NEED_RESCHED))
		wait_instruction();
	arch_local_irq_enable();
}
