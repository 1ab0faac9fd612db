/*
 * Page faults, kernel mappings and the address-space layout's boundaries.
 *
 * do_page_fault is called with hand-made frames for its matrix (vmalloc
 * area, mappings and permissions, the fault handler's answers, signals and
 * fix-ups), and reached through the simulated MMU by the user-copy
 * routines for the end-to-end cases. The fault handler's answers come from
 * a scripted fault callback of the mapping; the out-of-memory killer's
 * calls are counted by a notifier that keeps it from killing; signals are
 * read from the task's queues (ktsig).
 */
#include <qarno/sched.h>
#include <qarno/bitops.h>
#include <qarno/hardirq.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/module.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <qarno/vmstat.h>
#include <asm/bootinfo.h>
#include <asm/cacheflush.h>
#include <asm/cpu-info.h>
#include <asm/fault.h>
#include <asm/fixmap.h>
#include <asm/ioremap.h>
#include <asm/mipsregs.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/tlb.h>
#include <asm/tlbex.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include "sim/cache.h"
#include "sim/mmu.h"
#include "sim/sim.h"
#include "sim/stop.h"
#include "sim/tlb.h"
#include "sim/usermem.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/boot_text.h"
#include "process_fixture.h"
#include "tests/ktest/random_int_recorder.h"
#include "tests/ktest/signals.h"
#include "tests/ktest/notify_resume_hook.h"
#include "tests/mm/oom_fixture.h"
#include "tests/mm/zone_fixture.h"
#include "tests/ktest/exported.h"

extern "C" char _text[], _etext[], _edata[], __init_begin[], __init_end[];

namespace {

constexpr u32 USER_STATUS = 0x0000ff13;   /* user mode, EXL, IE */
constexpr u32 KERNEL_STATUS = 0x1000ff03; /* CU0, kernel mode, EXL, IE */
constexpr u32 CAUSE_BD = 0x80000000;
constexpr unsigned long UBASE = 0x00400000, UEND = 0x00800000;

/* Plain-layout entry bits. */
/* The cacheable attribute in the entry's cache field (the hosted firmware leaves KSEG0 uncached). */
constexpr u32 CACHED = _CACHE_CACHABLE_NONCOHERENT << _CACHE_SHIFT;
constexpr u32 P = 0x1, RD = 0x2, WR = 0x4, A = 0x8, M = 0x10, G = 0x20, V = 0x40, D = 0x80;

/* A kernel instruction with an exception-table entry, and none 4 bytes before it. */
const extable_entry *some_fixup()
{
	search_exception_tables(0); /* sorts the table */
	for (const extable_entry *e = __start___ex_table; e < __stop___ex_table; e++)
		if (!search_exception_tables(e->insn - 4))
			return e;
	return __start___ex_table;
}

ptregs frame(u32 status, unsigned long epc, u32 cause = 0)
{
	ptregs r = {};
	r.cp0_status = status;
	r.cp0_epc = epc;
	r.cp0_cause = cause;
	r.regs[31] = 0x12345678;
	return r;
}

constexpr u32 ASID = 0x31;

/* The process of the fixture (UBASE to UEND), with the user address limit; the signal records start empty. */
struct process : test_process {
	unsigned long old_limit;
	unsigned long faults_before = vm_event_states[PGFAULT];

	explicit process(unsigned long vm_flags = VM_READ | VM_WRITE) : test_process(ASID, vm_flags)
	{
		old_limit = get_addr_limit();
		set_addr_limit(USER_ADDR_LIMIT);
		ktsig::reset();
		current_min_flt() = current_maj_flt() = 0;
		current_fault_badvaddr() = current_fault_error_code() = 0;
		current_bad_uaddr() = 0;
	}
	~process() { set_addr_limit(old_limit); }
};

/* The mapping's fault callback: counts, records the flags and answers as scripted. */
constinit unsigned hook_calls;
constinit unsigned hook_flags[4];
constinit int hook_answers[4];

int scripted(vm_area_struct *vma, vm_fault *vmf)
{
	unsigned n = hook_calls++;
	if (n < 4)
		hook_flags[n] = vmf->flags;
	int answer = n < 4 ? hook_answers[n] : 0;
	/* A retry answer has released the address-space lock, as the memory manager does. */
	if (answer & VM_FAULT_RETRY)
		mmap_read_unlock(vma->vm_mm);
	/* No page: the owner is taken to have installed the entry itself. */
	return answer | VM_FAULT_NOPAGE;
}

constexpr vm_operations_struct scripted_ops = { .fault = scripted };

void script(test_process &p, int a0, int a1 = 0)
{
	hook_calls = 0;
	hook_answers[0] = a0;
	hook_answers[1] = a1;
	p.vmas[0].vm_ops = &scripted_ops;
}

/* The one signal forced since the process was made. */
void expect_signal(int sig, int code, unsigned long addr)
{
	KT_ASSERT_EQ(ktsig::pending_count(), 1);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), sig);
	KT_EXPECT_NE(info.si_code, SI_KERNEL); /* a record, not the kernel's special value */
	KT_EXPECT_EQ(info.si_signo, sig);
	KT_EXPECT_EQ(info.si_errno, 0);
	KT_EXPECT_EQ(info.si_code, code);
	KT_EXPECT_EQ(info.si_addr, (void *)addr);
}

} // namespace

KTEST(arch_fault, kernel_directory_after_start_up)
{
	/*
	 * paging_init: every slot of the kernel directory at the empty table, the zone up to max_low_pfn;
	 * but the first of the mapped area, where the board's PCI bridge mapped its registers since.
	 */
	unsigned bad = 0;
	for (unsigned i = 0; i < PTRS_PER_PGD; i++)
		if (swapper_pg_dir[i] != (pgd_t)invalid_pte_table && i != (VMALLOC_START >> PGDIR_SHIFT))
			bad++;
	KT_EXPECT_EQ(bad, 0u);
	for (unsigned i = 0; i < PTRS_PER_PTE; i++)
		KT_ASSERT_EQ(invalid_pte_table[i], 0u);
	/* pgd_init covers the user half only. */
	pgd_t d[PTRS_PER_PGD];
	memset(d, 0x5a, sizeof(d));
	pgd_init(d);
	KT_EXPECT_EQ(d[USER_PTRS_PER_PGD - 1], (pgd_t)invalid_pte_table);
	KT_EXPECT_EQ(d[USER_PTRS_PER_PGD], (pgd_t)0x5a5a5a5a);
}

KTEST(arch_fault, vmalloc_area_ends_are_inclusive)
{
	process p;
	const extable_entry *e = some_fixup();
	static const struct {
		unsigned long addr;
		bool vmalloc;
	} cases[] = {
		{ 0xc0000000, true }, { 0xc0001234, true }, { 0xff1ed000, true }, { 0xff1ed001, false },
		{ 0xff1f0000, false }, { 0xbffff000, false },
	};
	get_current()->mm = nullptr; /* a kernel thread: other faults are kernel faults */
	for (const auto &c : cases) {
		unsigned idx = pgd_index(c.addr);
		pgd_t saved = swapper_pg_dir[idx];
		pte_t *table = (pte_t *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
		table[pte_index(c.addr)] = (1u << 11) | G | P | V;
		swapper_pg_dir[idx] = (pgd_t)table;
		p.pgd[idx] = (pgd_t)invalid_pte_table;

		ptregs f = frame(KERNEL_STATUS, e->insn);
		do_page_fault(&f, 0, c.addr);
		if (c.vmalloc) {
			KT_EXPECT_EQ(p.pgd[idx], (pgd_t)table);
			KT_EXPECT_EQ(f.cp0_epc, e->insn); /* resolved: the access is retried */
		} else {
			KT_EXPECT_EQ(p.pgd[idx], (pgd_t)invalid_pte_table);
			KT_EXPECT_EQ(f.cp0_epc, e->fixup);
			KT_EXPECT_EQ(current_bad_uaddr(), c.addr);
		}
		swapper_pg_dir[idx] = saved;
	}
}

KTEST(arch_fault, vmalloc_fault_without_a_kernel_entry_is_a_kernel_fault)
{
	process p;
	const extable_entry *e = some_fixup();
	constexpr unsigned long VADDR = 0xc0802000;
	unsigned idx = pgd_index(VADDR);
	pgd_t saved = swapper_pg_dir[idx];

	/* No table in the kernel directory either. */
	swapper_pg_dir[idx] = (pgd_t)invalid_pte_table;
	ptregs f = frame(KERNEL_STATUS, e->insn);
	do_page_fault(&f, 0, VADDR);
	KT_EXPECT_EQ(f.cp0_epc, e->fixup);
	KT_EXPECT_EQ(current_bad_uaddr(), VADDR);

	/* A table, but the entry is not present: the slot is copied all the same. */
	pte_t *table = (pte_t *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
	table[pte_index(VADDR)] = G | V;
	swapper_pg_dir[idx] = (pgd_t)table;
	f = frame(KERNEL_STATUS, e->insn);
	/* The address-space lock is not needed: a writer holding it does not stop the fault. */
	down_write(&p.mm.mmap_sem);
	do_page_fault(&f, 1, VADDR);
	up_write(&p.mm.mmap_sem);
	KT_EXPECT_EQ(f.cp0_epc, e->fixup);
	KT_EXPECT_EQ(p.pgd[idx], (pgd_t)table);
	/* No mapping consulted. */
	KT_EXPECT_EQ(vm_event_states[PGFAULT], p.faults_before);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	swapper_pg_dir[idx] = saved;
}

KTEST(arch_fault, user_fault_matrix)
{
	struct fcase {
		const char *what;
		unsigned long vm_start, vm_flags; /* vm_start 0: no mapping at all */
		unsigned long addr, write;
		bool rixi, fetch;
		int sig, code; /* 0: handled by the fault handler */
	};
	constexpr unsigned long RW = VM_READ | VM_WRITE;
	static const fcase cases[] = {
		{ "no mapping", 0, 0, 0x00401000, 0, false, false, SIGSEGV, SEGV_MAPERR },
		{ "below a mapping", 0x00500000, RW, 0x004ff000, 1, false, false, SIGSEGV, SEGV_MAPERR },
		{ "below a stack", 0x00500000, RW | VM_GROWSDOWN, 0x004ff000, 1, false, false, 0, 0 },
		{ "write, read-only", UBASE, VM_READ, 0x00401000, 1, false, false, SIGSEGV, SEGV_ACCERR },
		{ "read, write-only", UBASE, VM_WRITE, 0x00401000, 0, false, false, 0, 0 },
		{ "read, exec-only", UBASE, VM_EXEC, 0x00401000, 0, false, false, 0, 0 },
		{ "read, no access", UBASE, 0, 0x00401000, 0, false, false, SIGSEGV, SEGV_ACCERR },
		{ "inhibit: read, exec-only", UBASE, VM_EXEC, 0x00401000, 0, true, false, SIGSEGV, SEGV_ACCERR },
		{ "inhibit: read, write-only", UBASE, VM_WRITE, 0x00401000, 0, true, false, SIGSEGV, SEGV_ACCERR },
		{ "inhibit: fetch, read-only", UBASE, VM_READ, 0x00401000, 0, true, true, SIGSEGV, SEGV_ACCERR },
		{ "inhibit: fetch, exec-only", UBASE, VM_EXEC, 0x00401000, 0, true, true, SIGSEGV, SEGV_ACCERR },
		{ "inhibit: fetch, read-exec", UBASE, VM_READ | VM_EXEC, 0x00401000, 0, true, true, 0, 0 },
		{ "inhibit: read", UBASE, VM_READ, 0x00401000, 0, true, false, 0, 0 },
		{ "inhibit: write", UBASE, VM_WRITE, 0x00401000, 1, true, false, 0, 0 },
	};
	for (const fcase &c : cases) {
		process p;
		u32 options = cpu_data[0].options;
		if (c.rixi)
			cpu_data[0].options |= MIPS_CPU_RIXI;
		if (c.vm_start) {
			p.vmas[0].vm_start = c.vm_start;
			p.vmas[0].vm_flags = c.vm_flags;
		} else
			__vma_unlink(&p.mm, &p.vmas[0]);
		script(p, 0);
		ptregs f = frame(USER_STATUS, c.fetch ? c.addr : 0x00400100);
		do_page_fault(&f, c.write, c.addr);
		cpu_data[0].options = options;

		KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));
		if (!c.sig) {
			if (hook_calls != 1 || ktsig::pending_count() != 0)
				KT_EXPECT_STREQ(c.what, "handled");
			KT_EXPECT_EQ(hook_calls, 1u);
			KT_EXPECT_EQ(ktsig::pending_count(), 0);
			continue;
		}
		if (hook_calls != 0 || ktsig::pending_count() != 1)
			KT_EXPECT_STREQ(c.what, "signalled");
		KT_EXPECT_EQ(hook_calls, 0u);
		expect_signal(c.sig, c.code, c.addr);
		KT_EXPECT_EQ(current_fault_badvaddr(), c.addr);
		KT_EXPECT_EQ(current_fault_error_code(), c.write);
		KT_EXPECT_EQ(f.cp0_epc, c.fetch ? c.addr : 0x00400100ul);
	}
}

KTEST(arch_fault, growing_a_stack_covers_the_address)
{
	process p;
	p.vmas[0].vm_start = 0x00500000;
	p.vmas[0].vm_flags = VM_READ | VM_WRITE | VM_GROWSDOWN;
	script(p, 0);
	ptregs f = frame(USER_STATUS, 0x00400100);
	do_page_fault(&f, 1, 0x004fe123);
	KT_EXPECT_EQ(p.vmas[0].vm_start, 0x004fe000ul);
	KT_EXPECT_EQ(hook_calls, 1u);

	/* A stack that cannot grow (another mapping abuts the address): the address is not mapped. */
	p.vmas[1] = { &p.mm, 0x004e0000, 0x004f0000, nullptr, VM_READ };
	KT_ASSERT_EQ(insert_vm_struct(&p.mm, &p.vmas[1]), 0);
	script(p, 0);
	do_page_fault(&f, 1, 0x004f0000);
	KT_EXPECT_EQ(hook_calls, 0u);
	expect_signal(SIGSEGV, SEGV_MAPERR, 0x004f0000);
}

KTEST(arch_fault, fault_handler_answers)
{
	constexpr unsigned long ADDR = 0x00402008;
	{
		process p;
		script(p, 0);
		ptregs f = frame(USER_STATUS, 0x00400100);
		do_page_fault(&f, 0, ADDR);
		KT_EXPECT_EQ(hook_flags[0], FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE);
		do_page_fault(&f, 1, ADDR);
		KT_EXPECT_EQ(hook_flags[1], FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_WRITE);
		KT_EXPECT_EQ(current_min_flt(), 2ul);
		KT_EXPECT_EQ(current_maj_flt(), 0ul);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
	}
	{
		process p;
		script(p, VM_FAULT_MAJOR);
		ptregs f = frame(USER_STATUS, 0x00400100);
		do_page_fault(&f, 0, ADDR);
		KT_EXPECT_EQ(current_maj_flt(), 1ul);
		KT_EXPECT_EQ(current_min_flt(), 0ul);
	}
	{
		/* A retry runs once more without allow-retry, with tried; only the first run is counted. */
		process p;
		script(p, VM_FAULT_RETRY | VM_FAULT_MAJOR, 0);
		ptregs f = frame(USER_STATUS, 0x00400100);
		do_page_fault(&f, 1, ADDR);
		KT_EXPECT_EQ(hook_calls, 2u);
		KT_EXPECT_EQ(hook_flags[1], FAULT_FLAG_TRIED | FAULT_FLAG_KILLABLE | FAULT_FLAG_WRITE);
		KT_EXPECT_EQ(current_maj_flt(), 1ul);
		KT_EXPECT_EQ(current_min_flt(), 0ul);
		KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));
	}
	{
		process p;
		oom_counter oom;
		script(p, VM_FAULT_OOM);
		ptregs f = frame(USER_STATUS, 0x00400100);
		do_page_fault(&f, 1, ADDR);
		KT_EXPECT_EQ(oom.calls, 1u);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
		KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));
	}
	{
		process p;
		script(p, VM_FAULT_SIGBUS);
		ptregs f = frame(USER_STATUS, 0x00400100);
		do_page_fault(&f, 1, ADDR);
		expect_signal(SIGBUS, BUS_ADRERR, ADDR);
		KT_EXPECT_EQ(current_fault_badvaddr(), ADDR);
		KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));
	}
	{
		/* In kernel mode a bus error is a kernel fault: the fix-up. */
		process p;
		const extable_entry *e = some_fixup();
		script(p, VM_FAULT_SIGBUS);
		ptregs f = frame(KERNEL_STATUS, e->insn);
		do_page_fault(&f, 0, ADDR);
		KT_EXPECT_EQ(f.cp0_epc, e->fixup);
		KT_EXPECT_EQ(current_bad_uaddr(), ADDR);
		KT_EXPECT_EQ(ktsig::pending_count(), 0);
		KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));
	}
}

namespace {

void poisoned_fault(void *)
{
	ptregs f = frame(USER_STATUS, 0x00400100);
	do_page_fault(&f, 0, 0x00402000);
}

} // namespace

KTEST(arch_fault, other_fault_errors_are_a_fatal_inconsistency)
{
	kt_expect_taint(TAINT_DIE);
	process p;
	script(p, VM_FAULT_HWPOISON);
	KT_EXPECT_EQ(sim::run_until_stop(poisoned_fault, nullptr), sim::STOP_HALT);
	KT_EXPECT_EQ(hook_calls, 1u);
}

KTEST(arch_fault, atomic_context_skips_the_mappings)
{
	process p;
	script(p, 0);
	preempt_count_add(1);
	ptregs f = frame(USER_STATUS, 0x00400100);
	do_page_fault(&f, 0, 0x00401000);
	preempt_count_sub(1);
	KT_EXPECT_EQ(hook_calls, 0u);
	expect_signal(SIGSEGV, SEGV_MAPERR, 0x00401000);

	/* The preempt-active bit alone is not atomic context. */
	ktsig::reset();
	preempt_count_add(0x10000000);
	do_page_fault(&f, 0, 0x00401000);
	preempt_count_sub(0x10000000);
	KT_EXPECT_EQ(hook_calls, 1u);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);

	/* A kernel access in atomic context goes straight to its fix-up. */
	const extable_entry *e = some_fixup();
	preempt_count_add(HARDIRQ_OFFSET);
	f = frame(KERNEL_STATUS, e->insn);
	do_page_fault(&f, 1, 0x00401000);
	preempt_count_sub(HARDIRQ_OFFSET);
	KT_EXPECT_EQ(hook_calls, 1u);
	KT_EXPECT_EQ(f.cp0_epc, e->fixup);
}

namespace {

struct oops_case {
	unsigned long epc;
	u32 cause;
};

void kernel_fault(void *arg)
{
	const oops_case *c = static_cast<const oops_case *>(arg);
	ptregs f = frame(KERNEL_STATUS, c->epc, c->cause);
	do_page_fault(&f, 0, 0x00401000);
}

} // namespace

KTEST(arch_fault, branch_delay_fault_looks_up_the_next_instruction)
{
	kt_expect_taint(TAINT_DIE);
	process p;
	get_current()->mm = nullptr;
	const extable_entry *e = some_fixup();
	KT_ASSERT_NULL(search_exception_tables(e->insn - 4));
	ptregs f = frame(KERNEL_STATUS, e->insn - 4, CAUSE_BD);
	do_page_fault(&f, 0, 0x00401000);
	KT_EXPECT_EQ(f.cp0_epc, e->fixup);

	/* The same EPC outside a delay slot has no entry: the oops. */
	oops_case c = { e->insn - 4, 0 };
	size_t mark = log_mark();
	KT_EXPECT_EQ(sim::run_until_stop(kernel_fault, &c), sim::STOP_HALT);
	char want[160];
	snprintf(want, sizeof(want),
		 "CPU 0 Unable to handle kernel paging request at virtual address 00401000, epc == %08lx, ra == 12345678\n",
		 (unsigned long)(e->insn - 4));
	const char *text = console_since(mark);
	KT_EXPECT_NOT_NULL(strstr(text, want));
	KT_EXPECT_NOT_NULL(strstr(text, "Oops"));
}

/* End to end: the user-copy routines, the simulated MMU, the generated handlers, do_page_fault. */
KTEST(arch_fault, user_copies_fault_pages_in)
{
	process p;
	u32 v = 1;
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)0x00400100), 0);
	KT_EXPECT_EQ(v, 0u);
	pte_t *ptep = pte_offset(pgd_offset(&p.mm, 0x00400100), 0x00400100);
	KT_ASSERT_TRUE(pte_present(*ptep));
	KT_EXPECT_EQ(*ptep & (A | V | M | D), A | V);
	KT_EXPECT_EQ(vm_event_states[PGFAULT], p.faults_before + 1);

	KT_EXPECT_EQ(user_write_value(0x12345678u, (u32 *)0x00400104), 0);
	KT_EXPECT_EQ(*ptep & (A | V | M | D), A | V | M | D);
	KT_EXPECT_EQ(*(const u32 *)((char *)__va(pte_pfn(*ptep) << 12) + 0x104), 0x12345678u);
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)0x00400104), 0);
	KT_EXPECT_EQ(v, 0x12345678u);
	KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
}

KTEST(arch_fault, user_copies_outside_the_mappings_continue_at_the_fixup)
{
	process p;
	unsigned long faults = usermem_faults();
	u32 v = 7;
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)0x00900000), -EFAULT);
	KT_EXPECT_EQ(v, 0u);
	KT_EXPECT_EQ(current_bad_uaddr(), 0x00900000ul);
	KT_EXPECT_EQ(usermem_faults(), faults + 1);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));

	/* A block that runs out of its mapping copies up to the end of the last page mapped. */
	p.vmas[0].vm_end = UBASE + 0x1000;
	u8 buf[32];
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(user_read_block(buf, (const void *)(UBASE + 0xff0), sizeof(buf)), 16u);
	static const u8 zeros[32] = {};
	KT_EXPECT_MEMEQ(buf, zeros, sizeof(buf));

	/* Writing to a read-only mapping fails; reading it works. */
	p.vmas[0].vm_flags = VM_READ;
	KT_EXPECT_EQ(user_write_value(1u, (u32 *)(UBASE + 0x10)), -EFAULT);
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x10)), 0);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
}

KTEST(arch_fault, user_mode_access_outside_the_mappings_gets_sigsegv)
{
	process p;
	notify_resume_hook = keep_signals_queued; /* the test takes the signal itself */
	sim::mmu_access a = {};
	a.addr = 0x00900010;
	a.len = 4;
	a.write = true;
	a.mode = sim::MMU_USER;
	a.epc = 0x00400100;
	KT_EXPECT_EQ(sim::mmu_translate(&a), sim::MMU_SIGNALLED);
	expect_signal(SIGSEGV, SEGV_MAPERR, 0x00900010);
	KT_EXPECT_EQ(current_fault_error_code(), 1ul);
	KT_EXPECT_TRUE(user_mode(&sim::mmu_last_frame()));
	notify_resume_hook = nullptr;
}

KTEST(arch_fault, vmalloc_area_sync_end_to_end)
{
	process p;
	constexpr unsigned long VADDR = 0xc0c03000;
	unsigned idx = pgd_index(VADDR);
	pgd_t saved = swapper_pg_dir[idx];
	/* A kernel table made after the process's directory was copied. */
	p.pgd[idx] = (pgd_t)invalid_pte_table;
	pte_t *table = (pte_t *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
	swapper_pg_dir[idx] = (pgd_t)table;
	unsigned long pfn = process::frame();
	*(u32 *)__va(pfn << 12) = 0xfeedf00d;
	set_pte(&table[pte_index(VADDR)], (pfn << 11) | _page_cachable_default | P | RD | WR | G | V | D | A | M);
	/* Kernel code reaches the mapping at once (the host mirror of the entry). */
	KT_EXPECT_EQ(sim::ram_mirrored_pfn(VADDR), pfn);
	KT_EXPECT_EQ(*(volatile u32 *)VADDR, 0xfeedf00du);

	/* A kernel access through the process's directory repairs the slot. */
	set_addr_limit(KERNEL_ADDR_LIMIT);
	u32 v = 0;
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)VADDR), 0);
	KT_EXPECT_EQ(v, 0xfeedf00du);
	KT_EXPECT_EQ(p.pgd[idx], (pgd_t)table);
	KT_EXPECT_EQ(vm_event_states[PGFAULT], p.faults_before);

	pte_clear(&table[pte_index(VADDR)]);
	KT_EXPECT_EQ(sim::ram_mirrored_pfn(VADDR), ~0ul);
	local_flush_tlb_all();
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)VADDR), -EFAULT);
	swapper_pg_dir[idx] = saved;
}

KTEST(arch_fault, coherent_mapping_slots)
{
	process p;
	unsigned long pfn = process::frame();
	page *pg = pfn_to_page(pfn);
	*pg = {};
	pg->_mapcount = 0;
	u32 *kaddr = (u32 *)page_address(pg);
	kaddr[5] = 0xabcdef01;

	unsigned wired = read_c0_wired();
	u32 count = preempt_count();
	void *v = kmap_coherent(pg, 0x00403abc);
	KT_EXPECT_EQ(v, (void *)0xff1f3000);
	KT_EXPECT_EQ(read_c0_wired(), wired + 1);
	KT_EXPECT_EQ(preempt_count(), count + 1);
	KT_EXPECT_EQ(read_c0_entryhi(), ASID);
	const sim::tlb_entry &e = sim::tlb_get(wired);
	u32 lo = (pfn << 6) | ((_page_cachable_default >> 8) << 3) | MIPS_ENTRYLO_D | MIPS_ENTRYLO_V;
	KT_EXPECT_EQ(e.entryhi, 0xff1f2000u);
	KT_EXPECT_EQ(e.lo0, lo);
	KT_EXPECT_EQ(e.lo1, lo);
	KT_EXPECT_TRUE(e.global);
	KT_EXPECT_EQ(((u32 *)v)[5], 0xabcdef01u);

	/* An interrupt's mapping nests above it, in the upper eight slots. */
	preempt_count_add(HARDIRQ_OFFSET);
	void *vi = kmap_coherent(pg, 0x00400000);
	KT_EXPECT_EQ(vi, (void *)0xff1f8000);
	KT_EXPECT_EQ(read_c0_wired(), wired + 2);
	((u32 *)vi)[6] = 0x600d;
	kunmap_coherent();
	preempt_count_sub(HARDIRQ_OFFSET);
	KT_EXPECT_EQ(kaddr[6], 0x600du);
	KT_EXPECT_EQ(sim::ram_mirrored_pfn(0xff1f8000), ~0ul);

	kunmap_coherent();
	KT_EXPECT_EQ(read_c0_wired(), wired);
	KT_EXPECT_EQ(preempt_count(), count);
	KT_EXPECT_EQ(sim::tlb_get(wired).entryhi, UNIQUE_ENTRYHI(wired));
	KT_EXPECT_EQ(sim::tlb_get(wired).lo0, 0u);
	KT_EXPECT_EQ(sim::ram_mirrored_pfn(0xff1f3000), ~0ul);
	KT_EXPECT_EQ(read_c0_entryhi(), ASID);
}

namespace {

void map_dirty_page(void *arg)
{
	kmap_coherent(static_cast<page *>(arg), 0);
}

} // namespace

KTEST(arch_fault, coherent_mapping_of_a_dcache_dirty_page_is_fatal)
{
	kt_expect_taint(TAINT_DIE);
	process p;
	page *pg = pfn_to_page(process::frame());
	*pg = {};
	set_bit(PG_dcache_dirty, &pg->flags);
	unsigned wired = read_c0_wired();
	KT_EXPECT_EQ(sim::run_until_stop(map_dirty_page, pg), sim::STOP_HALT);
	KT_EXPECT_EQ(read_c0_wired(), wired);
}

KTEST(arch_fault, user_page_copies_choose_the_coherent_mapping)
{
	process p;
	page *from = pfn_to_page(process::frame()), *to = pfn_to_page(process::frame());
	*from = {};
	*to = {};
	u8 *src = (u8 *)page_address(from), *dst = (u8 *)page_address(to);
	for (unsigned i = 0; i < 4096; i++)
		src[i] = (u8)(i * 7);

	/* Mapped and clean: through a coherent mapping, which is gone afterwards. */
	from->_mapcount = 0;
	unsigned writes = sim::tlb_ops.tlbwi;
	copy_user_highpage(to, from, 0x00405000, &p.vmas[0]);
	KT_EXPECT_MEMEQ(dst, src, 4096);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwi, writes + 2);
	KT_EXPECT_EQ(sim::ram_mirrored_pfn(0xff1f5000), ~0ul);

	/* Not mapped: from the kernel address, no TLB write. */
	from->_mapcount = -1;
	memset(dst, 0, 4096);
	writes = sim::tlb_ops.tlbwi;
	copy_user_highpage(to, from, 0x00405000, &p.vmas[0]);
	KT_EXPECT_MEMEQ(dst, src, 4096);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwi, writes);

	/* Tracing writes: into the mapping at the user offset, or to the kernel copy marked dcache-dirty. */
	to->_mapcount = 0;
	static const u8 msg[4] = { 1, 2, 3, 4 };
	u8 scratch[4];
	copy_to_user_page(&p.vmas[0], to, 0x00405123, scratch, msg, 4);
	KT_EXPECT_MEMEQ(dst + 0x123, msg, 4);
	KT_EXPECT_FALSE(test_bit(PG_dcache_dirty, &to->flags));
	to->_mapcount = -1;
	copy_to_user_page(&p.vmas[0], to, 0x00405200, dst + 0x200, msg, 4);
	KT_EXPECT_MEMEQ(dst + 0x200, msg, 4);
	KT_EXPECT_TRUE(test_bit(PG_dcache_dirty, &to->flags));
	u8 back[4];
	copy_from_user_page(&p.vmas[0], to, 0x00405200, back, dst + 0x200, 4);
	KT_EXPECT_MEMEQ(back, msg, 4);
}

KTEST(arch_fault, ioremap_of_low_uncached_memory_is_the_direct_map)
{
	process p;
	unsigned long u = ioremap_uncached_flags();
	KT_EXPECT_EQ(__ioremap(0x10000000, 0x1000, u), (void *)0xb0000000);
	KT_EXPECT_EQ(__ioremap(0x1fffff00, 0x100, u), (void *)0xbfffff00);
	KT_EXPECT_NULL(__ioremap(0x10000000, 0, u));
	KT_EXPECT_NULL(__ioremap(0xfffff000, 0x2000, u));
	/* KSEG1 addresses need no unmapping. */
	size_t mark = log_mark();
	__iounmap((void *)0xb0000000);
	KT_EXPECT_STREQ(console_since(mark), "");
}

KTEST(arch_fault, ioremap_through_the_page_tables)
{
	process p;
	const unsigned long u = ioremap_uncached_flags();
	/* Crossing 512 MB: mapped page by page, global, uncached, 0xff's bits. */
	u8 *a = (u8 *)__ioremap(0x1ffff000, 0x2000, u);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_GE((unsigned long)a, VMALLOC_START);
	KT_EXPECT_LT((unsigned long)a, VMALLOC_END);
	KT_EXPECT_EQ((unsigned long)a & 0xfff, 0ul);
	const pte_t *ptep = pte_offset(pgd_offset_k((unsigned long)a), (unsigned long)a);
	KT_EXPECT_EQ(ptep[0], (0x1ffffu << 11) | u | 0xff);
	KT_EXPECT_EQ(ptep[1], (0x20000u << 11) | u | 0xff);

	/* A cached range keeps its offset; the whole page is mapped. */
	u8 *b = (u8 *)__ioremap(0x10000123, 0x10, CACHED);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ((unsigned long)b & 0xfff, 0x123ul);
	ptep = pte_offset(pgd_offset_k((unsigned long)b), (unsigned long)b);
	KT_EXPECT_EQ(*ptep, (0x10000u << 11) | CACHED | 0xff);
	/* Its pair's empty entry carries the global bit, so the TLB entry is global. */
	const pte_t *buddy = (const pte_t *)((unsigned long)ptep ^ 4);
	KT_EXPECT_EQ(*buddy, (pte_t)G);

	/* Unmapping clears the entries; an address that is no mapping is reported. */
	__iounmap(b);
	KT_EXPECT_EQ(*ptep, 0u);
	size_t mark = log_mark();
	__iounmap(b);
	char want[64];
	snprintf(want, sizeof(want), "iounmap: bad address %p\n", (void *)b);
	KT_EXPECT_STREQ(console_since(mark), want);
	__iounmap(a);
}

/* The inline ioremap and iounmap of a driver module reach these: without an export the module does not link. */
KTEST(arch_fault, ioremap_entry_points_are_exported_to_modules)
{
	static const offered_symbol reached[] = {
		OFFERED(__ioremap), OFFERED(__iounmap), OFFERED(_page_cachable_default), OFFERED(plat_ioremap),
		OFFERED(plat_iounmap)
	};
	KT_EXPECT_STREQ(not_exported(reached, ARRAY_SIZE(reached)), "");
}

KTEST(arch_fault, ioremap_of_ram_needs_reserved_pages)
{
	process p;
	void *saved_high = high_memory;
	unsigned long pfn = process::frame();
	high_memory = __va(PFN_PHYS(pfn + 1)); /* the frame is RAM in use */
	page *pg = pfn_to_page(pfn);
	*pg = {};
	KT_EXPECT_NULL(__ioremap(pfn << 12, 0x1000, CACHED));
	set_bit(PG_reserved, &pg->flags);
	u32 *m = (u32 *)__ioremap((pfn << 12) + 8, 8, CACHED);
	KT_ASSERT_NOT_NULL(m);
	/* The mapping is the frame: the host mirror makes it so for kernel code. */
	((u32 *)__va(pfn << 12))[2] = 0x0badcafe;
	KT_EXPECT_EQ(*m, 0x0badcafeu);
	iounmap(m);
	KT_EXPECT_EQ(sim::ram_mirrored_pfn((unsigned long)m), ~0ul);

	/* A page table that cannot be had: NULL. Past 4 MB the range needs a slot no table serves yet. */
	{
		isolated_zone iz;
		KT_EXPECT_NULL(__ioremap(0x30000000, 0x401000, CACHED));
	}
	high_memory = saved_high;
}

KTEST(arch_fault, ioremap_across_the_end_of_ram_reads_no_page_record_past_it)
{
	process p;
	void *saved_high = high_memory;
	/* Memory ends inside a block of two frames of the test's own. */
	unsigned long block = __get_free_pages(GFP_KERNEL, 1);
	KT_ASSERT_NE(block, 0ul);
	const unsigned long RAM_END = __pa((void *)block) + 0x1000;
	high_memory = __va(RAM_END);
	page *last = pfn_to_page(PFN_DOWN(RAM_END) - 1);
	*last = {};
	set_bit(PG_reserved, &last->flags);
	/* The record after RAM's last says "not reserved": it must not be consulted. */
	*pfn_to_page(PFN_DOWN(RAM_END)) = {};
	void *m = __ioremap(RAM_END - 0x1000, 0x2000, CACHED);
	KT_EXPECT_NOT_NULL(m);
	if (m)
		__iounmap(m);
	/* A RAM frame that is not reserved still refuses the mapping. */
	clear_bit(PG_reserved, &last->flags);
	KT_EXPECT_NULL(__ioremap(RAM_END - 0x1000, 0x2000, CACHED));
	high_memory = saved_high;
}

KTEST(arch_fault, fast_pinning_walks_present_entries)
{
	/* Shared: the slow path's write fault makes the read-only page writable in place. */
	process p(VM_READ | VM_WRITE | VM_SHARED | VM_MAYWRITE);
	u8 saved_flags = cpu_data[0].dcache.flags;
	cpu_data[0].dcache.flags &= ~MIPS_CACHE_ALIASES;
	unsigned long pfns[3];
	for (int i = 0; i < 3; i++) {
		pfns[i] = process::frame();
		*pfn_to_page(pfns[i]) = {};
		*p.pte(UBASE + i * 4096) = (pfns[i] << 11) | _page_cachable_default | P | RD | (i < 2 ? WR : 0);
	}
	page *pages[3] = {};
	/* The walk takes no lock: a writer holding it does not stop it. */
	down_write(&p.mm.mmap_sem);
	KT_EXPECT_EQ(get_user_pages_fast(UBASE + 0x10, 3, 0, pages), 3);
	up_write(&p.mm.mmap_sem);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(pages[i], pfn_to_page(pfns[i]));
		KT_EXPECT_EQ(pages[i]->_count, 1);
		KT_EXPECT_TRUE(test_bit(PG_referenced, &pages[i]->flags));
	}
	/* The non-sleeping form pins only what the walk takes: a write stops at the read-only page. */
	KT_EXPECT_EQ(__get_user_pages_fast(UBASE, 3, 1, pages), 2);
	KT_EXPECT_EQ(__get_user_pages_fast(0x7ffff000, 2, 0, pages), 0);
	/* The other form pins the rest through the slow path. */
	KT_EXPECT_EQ(get_user_pages_fast(UBASE, 3, 1, pages), 3);
	KT_EXPECT_TRUE(*p.pte(UBASE + 2 * 4096) & WR); /* the slow path's write fault */
	KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));
	KT_EXPECT_EQ(pages[2], pfn_to_page(pfns[2]));
	/* A range that wraps pins nothing. */
	KT_EXPECT_EQ(get_user_pages_fast(0x7ffff000, 0x80002, 0, pages), -EFAULT);
	KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));
	cpu_data[0].dcache.flags = saved_flags;
}

/* The kernel half of every directory is the kernel's: no user address, whatever its tables hold. */
KTEST(arch_fault, fast_pinning_refuses_the_kernel_half)
{
	void *buf = vmalloc(PAGE_SIZE);
	KT_ASSERT_NOT_NULL(buf);
	unsigned long kaddr = (unsigned long)buf;
	{
		process p;
		u8 saved_flags = cpu_data[0].dcache.flags;
		cpu_data[0].dcache.flags &= ~MIPS_CACHE_ALIASES;
		page *pages[1] = {};
		KT_EXPECT_EQ(get_user_pages_fast(kaddr, 1, 1, pages), -EFAULT);
		KT_EXPECT_EQ(__get_user_pages_fast(kaddr, 1, 1, pages), 0);
		KT_EXPECT_NULL(pages[0]);
		KT_EXPECT_EQ(vmalloc_to_page(buf)->_count, 1);
		cpu_data[0].dcache.flags = saved_flags;
	}
	vfree(buf);
}

KTEST(arch_fault, fast_pinning_with_cache_aliases_takes_the_slow_path)
{
	process p;
	u8 saved_flags = cpu_data[0].dcache.flags;
	cpu_data[0].dcache.flags |= MIPS_CACHE_ALIASES;
	unsigned long pfn = process::frame();
	*pfn_to_page(pfn) = {};
	*p.pte(UBASE) = (pfn << 11) | _page_cachable_default | P | RD | WR;
	page *pages[1] = {};
	/* The slow path writes the page back at its user colour; the lock-free walk would not. */
	sim::cache_reset();
	KT_EXPECT_EQ(get_user_pages_fast(UBASE, 1, 0, pages), 1);
	KT_EXPECT_GT(sim::cache_stats().ops, 0u);
	KT_EXPECT_EQ(pages[0], pfn_to_page(pfn));
	cpu_data[0].dcache.flags = saved_flags;
}

KTEST(arch_fault, page_is_ram_counts_whole_pages)
{
	boot_mem_map_table saved = boot_mem_map;
	boot_mem_map.nr_map = 3;
	boot_mem_map.map[0] = { 0x1800, 0x3000, BOOT_MEM_RAM };      /* frames 2 and 3 */
	boot_mem_map.map[1] = { 0x10000, 0x1000, BOOT_MEM_RESERVED };
	boot_mem_map.map[2] = { 0x20000, 0x2000, BOOT_MEM_INIT_RAM };
	static const struct {
		unsigned long pfn;
		int ram;
	} cases[] = { { 1, 0 }, { 2, 1 }, { 3, 1 }, { 4, 0 }, { 0x10, 0 }, { 0x20, 1 }, { 0x21, 1 }, { 0x22, 0 } };
	for (const auto &c : cases)
		KT_EXPECT_EQ(page_is_ram(c.pfn), c.ram);
	boot_mem_map = saved;

	unsigned long saved_min = min_low_pfn, saved_max = max_mapnr;
	min_low_pfn = 0x10;
	max_mapnr = 0x20;
	KT_EXPECT_FALSE(__virt_addr_valid((void *)0x8000f000));
	KT_EXPECT_TRUE(__virt_addr_valid((void *)0x80010000));
	KT_EXPECT_TRUE(__virt_addr_valid((void *)0x8001ffff));
	KT_EXPECT_FALSE(__virt_addr_valid((void *)0x80020000));
	min_low_pfn = saved_min;
	max_mapnr = saved_max;
}

KTEST(arch_fault, freeing_start_up_pages)
{
	process p;
	unsigned long block = __get_free_pages(GFP_KERNEL, 1);
	KT_ASSERT_NE(block, 0ul);
	page *pg = virt_to_page((void *)block);
	for (int i = 0; i < 2; i++)
		set_bit(PG_reserved, &pg[i].flags);
	unbatched_frees direct;
	unsigned long total = totalram_pages, free = nr_free_pages();
	size_t mark = log_mark();
	free_init_pages("test pages", __pa((void *)block), __pa((void *)(block + 8192)));
	KT_EXPECT_STREQ(console_since(mark), "Freeing test pages: 8k freed\n");
	KT_EXPECT_EQ(totalram_pages, total + 2);
	KT_EXPECT_EQ(nr_free_pages(), free + 2);
	KT_EXPECT_FALSE(test_bit(PG_reserved, &pg[0].flags));
	KT_EXPECT_EQ(((u8 *)block)[4096 + 100], 0xcc);

	/* Start and end inside one page: nothing freed, the size still printed. */
	total = totalram_pages;
	mark = log_mark();
	free_init_pages("crumbs", __pa((void *)block) + 0x10, __pa((void *)block) + 0x810);
	KT_EXPECT_STREQ(console_since(mark), "Freeing crumbs: 2k freed\n");
	KT_EXPECT_EQ(totalram_pages, total);
}

KTEST(arch_mem_init, memory_report)
{
	KT_EXPECT_EQ(max_mapnr, max_low_pfn);
	KT_EXPECT_EQ(high_memory, __va(max_low_pfn << 12));
	/* One zero page (no virtual-coherency exceptions), reserved, taken from the total. */
	KT_EXPECT_EQ(zero_page_mask, 0ul);
	KT_EXPECT_TRUE(test_bit(PG_reserved, &virt_to_page((void *)empty_zero_page)->flags));
	KT_EXPECT_EQ(totalram_pages, NODE_DATA(0)->node_zones[ZONE_NORMAL].managed_pages - 1);
	static const u8 zeros[4096] = {};
	KT_EXPECT_MEMEQ((const void *)empty_zero_page, zeros, sizeof(zeros));

	unsigned long ram = 0, reserved = 0;
	for (unsigned long pfn = min_low_pfn; pfn < max_low_pfn; pfn++) {
		ram += page_is_ram(pfn);
		reserved += page_is_ram(pfn) && test_bit(PG_reserved, &pfn_to_page(pfn)->flags);
	}
	KT_EXPECT_EQ(num_physpages, ram);
	/* The free count is the hand-over's: what the allocator had then, some of it given out since. */
	size_t len;
	const char *line = strstr(sim::console_boot_log(&len), "Memory: ");
	KT_ASSERT_NOT_NULL(line);
	unsigned long free_k = 0;
	KT_ASSERT_EQ(sscanf(line, "Memory: %luk", &free_k), 1);
	KT_EXPECT_LE(free_k, totalram_pages * 4);
	KT_EXPECT_GE(free_k, nr_free_pages() * 4);
	char want[200];
	snprintf(want, sizeof(want),
		 "Memory: %luk/%luk available (%ldk kernel code, %ldk reserved, %ldk data, %ldk init, 0k highmem)\n",
		 free_k, ram * 4, (long)(_etext - _text) >> 10, (long)reserved * 4, (long)(_edata - _etext) >> 10,
		 (long)(__init_end - __init_begin) >> 10);
	KT_EXPECT_TRUE(boot_logged(want));
}

namespace {

/* A deterministic random word and the task's layout settings, back to the boot's afterwards. */
struct layout_settings {
	unsigned int flags, personality;
	unsigned long stack, mask;
	int legacy;
	explicit layout_settings(unsigned long stack_limit, unsigned random_word = 0)
	{
		flags = current_task_flags();
		personality = current_personality();
		stack = current_stack_limit();
		mask = shm_align_mask;
		legacy = sysctl_legacy_va_layout;
		current_stack_limit() = stack_limit;
		current_task_flags() = random_word ? PF_RANDOMIZE : 0;
		random_int_fixed = true;
		random_int_value = random_word;
		shm_align_mask = 0x3fff;
	}
	~layout_settings()
	{
		current_task_flags() = flags;
		current_personality() = personality;
		current_stack_limit() = stack;
		shm_align_mask = mask;
		sysctl_legacy_va_layout = legacy;
		random_int_fixed = false;
	}
};

} // namespace

KTEST(arch_fault, mmap_layout)
{
	struct lcase {
		unsigned long stack;
		unsigned random_word;
		unsigned int personality;
		int sysctl;
		unsigned long base;
		bool topdown;
	};
	static const lcase cases[] = {
		/* An 8 MB stack limit is raised to the 128 MB gap. */
		{ 8ul << 20, 0, 0, 0, 0x77ff8000, true },
		/* The random page multiple stays below 16 MB. */
		{ 8ul << 20, 0x1234, 0, 0, 0x77dc4000, true },
		{ 8ul << 20, 0xfffff, 0, 0, 0x77ff8000 - 0xfff000, true },
		{ 0x10000000, 0, 0, 0, 0x6fff8000, true },
		/* At most five sixths of user space. */
		{ 0x70000000, 0, 0, 0, 0x15554000, true },
		/* The legacy layout: the compatible personality, no stack limit, or the sysctl. */
		{ 8ul << 20, 0, ADDR_COMPAT_LAYOUT, 0, 0x2aaa8000, false },
		{ RLIM_INFINITY, 0x1234, 0, 0, 0x2aaa8000 + 0x234000, false },
		{ 8ul << 20, 0, 0, 1, 0x2aaa8000, false },
	};
	for (const lcase &c : cases) {
		layout_settings s(c.stack, c.random_word);
		current_personality() = c.personality;
		sysctl_legacy_va_layout = c.sysctl;
		mm_struct mm = {};
		init_rwsem(&mm.mmap_sem);
		arch_pick_mmap_layout(&mm);
		KT_EXPECT_EQ(mm.mmap_base, c.base);
		KT_EXPECT_EQ(mm.get_unmapped_area, c.topdown ? arch_get_unmapped_area_topdown : arch_get_unmapped_area);
		KT_EXPECT_EQ(mm.unmap_area, c.topdown ? arch_unmap_area_topdown : arch_unmap_area);
	}
}

KTEST(arch_fault, mmap_placement)
{
	process p;
	layout_settings s(8ul << 20);
	p.mm.mmap_base = 0x77ff8000;
	file *f = reinterpret_cast<file *>(0x80001000); /* any file: only its presence counts */
	constexpr unsigned long LEN = 0x3000;

	KT_EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0, TASK_SIZE + 1, 0, 0), (unsigned long)-ENOMEM);
	/* Fixed: within the user limit, and a shared one on its offset's colour. */
	KT_EXPECT_EQ(arch_get_unmapped_area(nullptr, TASK_SIZE - LEN + 0x1000, LEN, 0, MAP_FIXED), (unsigned long)-EINVAL);
	KT_EXPECT_EQ(arch_get_unmapped_area(nullptr, TASK_SIZE - LEN, LEN, 0, MAP_FIXED), TASK_SIZE - LEN);
	KT_EXPECT_EQ(arch_get_unmapped_area(f, 0x10001000, LEN, 2, MAP_FIXED | MAP_SHARED), (unsigned long)-EINVAL);
	KT_EXPECT_EQ(arch_get_unmapped_area(f, 0x10002000, LEN, 2, MAP_FIXED | MAP_SHARED), 0x10002000ul);
	KT_EXPECT_EQ(arch_get_unmapped_area(nullptr, 0x10001000, LEN, 2, MAP_FIXED), 0x10001000ul);

	/* A hint: rounded to the page, or to the offset's colour for a file; used when free. */
	KT_EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0x10000123, LEN, 0, 0), 0x10001000ul);
	KT_EXPECT_EQ(arch_get_unmapped_area_topdown(f, 0x10001000, LEN, 3, 0), 0x10007000ul);

	/* A hint over the mapping: the top-down search below the base, on the colour for a shared mapping. */
	KT_EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, UBASE + 0x1000, LEN, 5, MAP_SHARED), 0x77ff5000ul);
	KT_EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, UBASE + 0x1000, LEN, 6, MAP_SHARED), 0x77ff2000ul);

	/* A top-down search with no room below the base falls back to bottom-up above it. */
	p.mm.mmap_base = 0x3000;
	KT_EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0, LEN, 0, 0), 0x3000ul);
	p.mm.mmap_base = 0x00402000;
	/* Bottom-up starts at the base: the hole below the mapping is too low. */
	KT_EXPECT_EQ(arch_get_unmapped_area(nullptr, 0, LEN, 0, 0), UEND);
	p.mm.mmap_base = 0x00200000;
	KT_EXPECT_EQ(arch_get_unmapped_area(nullptr, 0, LEN, 0, 0), 0x00200000ul);
	KT_EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0, LEN, 0, 0), 0x001fd000ul);
}

KTEST(arch_fault, break_randomisation)
{
	static const struct {
		unsigned long brk;
		unsigned random_word;
		unsigned long want;
	} cases[] = {
		{ 0x10000123, 0x5, 0x10006000 },
		{ 0x10000000, 0x7ff, 0x107ff000 },
		{ 0x10000000, 0x800, 0x10000000 }, /* the offset stays below 8 MB */
		/* A sum that wraps below the break gives the break back. */
		{ 0xfff00000, 0x7ff, 0xfff00000 },
	};
	for (const auto &c : cases) {
		layout_settings s(8ul << 20, c.random_word);
		mm_struct mm = {};
		init_rwsem(&mm.mmap_sem);
		mm.brk = c.brk;
		KT_EXPECT_EQ(arch_randomize_brk(&mm), c.want);
	}
}
