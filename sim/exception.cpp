/*
 * Exceptions on the simulated processor and the hosted entry and return
 * paths (see exception.h): what genex.S and entry.S do, written in C++
 * with the same steps and labels. A handler saves sim::live into the
 * frame, switches to kernel mode with its flavour's interrupt state, calls
 * its routine with the frame and leaves through the return path, whose
 * restore reloads sim::live from the frame and ends in the ERET.
 *
 * The vector code the kernel copies is held here as the processor's
 * instruction words, the same sequences as genex.S; the immediates that
 * would name kernel addresses (the handler table, the counters, the jump
 * targets) are 0, because the simulation dispatches on the table itself
 * and recognises the vectors by their words.
 */
#include "exception.h"
#include "sim.h"
#include "usermem.h"
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/cacheops.h>
#include <asm/cpu-info.h>
#include <asm/board.h>
#include <asm/inst.h>
#include <asm/irq.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

extern unsigned long kernelsp;


namespace {

/* Instruction words of the vector code. */
constexpr unsigned zero = REG_ZERO, k0 = REG_K0, k1 = REG_K1;
constexpr u32 op_i(unsigned op, unsigned rs, unsigned rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xffff); }
constexpr u32 op_r(unsigned rd, unsigned rs, unsigned rt, unsigned func) { return rs << 21 | rt << 16 | rd << 11 | func; }
constexpr u32 mfc0(unsigned rt, unsigned rd) { return op_i(OP_COP0, COP_MF, rt, rd << 11); }
constexpr u32 mtc0(unsigned rt, unsigned rd) { return op_i(OP_COP0, COP_MT, rt, rd << 11); }
constexpr u32 andi(unsigned rt, unsigned rs, u32 imm) { return op_i(OP_ANDI, rs, rt, imm); }
constexpr u32 addiu(unsigned rt, unsigned rs, u32 imm) { return op_i(OP_ADDIU, rs, rt, imm); }
constexpr u32 lui(unsigned rt, u32 imm) { return op_i(OP_LUI, 0, rt, imm); }
constexpr u32 lw(unsigned rt, u32 off, unsigned base) { return op_i(OP_LW, base, rt, off); }
constexpr u32 sw(unsigned rt, u32 off, unsigned base) { return op_i(OP_SW, base, rt, off); }
constexpr u32 beq(unsigned rs, unsigned rt, int words) { return op_i(OP_BEQ, rs, rt, (u32)words); }
constexpr u32 cache(unsigned op, unsigned base) { return op_i(OP_CACHE, base, op, 0); }
constexpr u32 addu(unsigned rd, unsigned rs, unsigned rt) { return op_r(rd, rs, rt, FUNC_ADDU); }
constexpr u32 and_(unsigned rd, unsigned rs, unsigned rt) { return op_r(rd, rs, rt, FUNC_AND); }
constexpr u32 jr(unsigned rs) { return op_r(0, rs, 0, FUNC_JR); }
constexpr u32 j(u32 target) { return INSN_J | ((target >> 2) & 0x03ffffff); }
constexpr u32 nop = INSN_NOP;
constexpr u32 eret = INSN_ERET;

} // namespace

extern "C" {

/* Cause's code field (already times four) indexes the table. */
constinit const u32 except_vec3_generic[32] = {
	mfc0(k1, CP0_CAUSE), andi(k1, k1, 0x7c), lui(k0, 0), addu(k0, k0, k1), lw(k0, 0, k0), jr(k0), nop,
};

/* Codes 31 and 14 (virtual coherency) are handled in place, everything else dispatches. */
constinit const u32 except_vec3_r4000[64] = {
	mfc0(k1, CP0_CAUSE), addiu(k0, zero, 31 << 2), andi(k1, k1, 0x7c), beq(k1, k0, 7),
	addiu(k0, zero, 14 << 2), beq(k1, k0, 16), lui(k0, 0), addu(k0, k0, k1), lw(k0, 0, k0), jr(k0), nop,
	/* 11: vced */
	mfc0(k0, CP0_BADVADDR), addiu(k1, zero, (u32)-4), and_(k0, k0, k1), mtc0(zero, CP0_TAGLO),
	cache(Index_Store_Tag_D, k0), cache(Hit_Writeback_Inv_SD, k0), lui(k0, 0), lw(k1, 0, k0),
	addiu(k1, k1, 1), sw(k1, 0, k0), eret,
	/* 22: vcei */
	mfc0(k0, CP0_BADVADDR), addiu(k1, zero, (u32)-4), and_(k0, k0, k1), mtc0(zero, CP0_TAGLO),
	cache(Index_Store_Tag_D, k0), cache(Hit_Writeback_Inv_SD, k0), lui(k0, 0), lw(k1, 0, k0),
	addiu(k1, k1, 1), sw(k1, 0, k0), eret,
};

/* "b ." and its delay slot: an interrupt before trap_init's last steps goes nowhere. */
constinit const u32 except_vec4[2] = { beq(zero, zero, -1), nop };
constinit const u32 except_vec_nmi[2] = { j(0), nop };
constinit const u32 except_vec_ejtag_debug[2] = { j(0), nop };

} // extern "C"

namespace sim {

constinit cpu_regs live;
constinit ptregs last_return_frame;
constinit u32 last_eret_pc;

namespace {

struct hosted_entry {
	const void *addr;
	void (*fn)();
};
constexpr int MAX_EXTRA_ENTRIES = 16;
constinit hosted_entry extra_entries[MAX_EXTRA_ENTRIES];
constinit int n_extra_entries;

/* The processor's ERET: resume at EPC (ErrorEPC when ERL is set) with the level cleared. */
void do_eret()
{
	u32 st = read_c0_status();
	if (st & ST0_ERL) {
		last_eret_pc = read_c0_errorepc();
		st &= ~ST0_ERL;
	} else {
		last_eret_pc = read_c0_epc();
		st &= ~ST0_EXL;
	}
	write_c0_status(st);
}

thread_info *ti() { return current_thread_info(); }

void irq_disable() { arch_local_irq_disable(); }

} // namespace

/* Partial save: the registers every entry needs before it may call C++. */
ptregs *save_some(ptregs *local)
{
	u32 status = read_c0_status();
	ptregs *regs = (status & ST0_CU0) ? local : reinterpret_cast<ptregs *>(kernelsp - PT_SIZE);
	regs->regs[29] = live.gpr[29];
	regs->regs[0] = 0;
	static constexpr unsigned saved[] = { 2, 3, 4, 5, 6, 7, 25, 28, 31 };
	for (unsigned r : saved)
		regs->regs[r] = live.gpr[r];
	regs->cp0_status = status;
	regs->cp0_cause = read_c0_cause();
	regs->cp0_epc = read_c0_epc();
	live.gpr[29] = (u32)(uintptr_t)regs;
	live.gpr[28] = (u32)(uintptr_t)ti();
	return regs;
}

void save_at(ptregs *regs) { regs->regs[1] = live.gpr[1]; }

void save_temp(ptregs *regs)
{
	regs->hi = live.hi;
	regs->lo = live.lo;
	for (unsigned r = 8; r <= 15; r++)
		regs->regs[r] = live.gpr[r];
	regs->regs[24] = live.gpr[24];
}

void save_static(ptregs *regs)
{
	for (unsigned r = 16; r <= 23; r++)
		regs->regs[r] = live.gpr[r];
	regs->regs[30] = live.gpr[30];
}

void restore_static(const ptregs *regs)
{
	for (unsigned r = 16; r <= 23; r++)
		live.gpr[r] = regs->regs[r];
	live.gpr[30] = regs->regs[30];
}

ptregs *save_all(ptregs *local)
{
	ptregs *regs = save_some(local);
	save_at(regs);
	save_temp(regs);
	save_static(regs);
	return regs;
}

void enter_kernel_mode(irq_state s)
{
	u32 st = read_c0_status();
	u32 ie = s == irq_state::on ? ST0_IE : s == irq_state::keep ? (st & ST0_IE) : 0;
	write_c0_status(((st | ST0_CU0) & ~(ST0_KSU | ST0_ERL | ST0_EXL | ST0_IE)) | ie);
}

/*
 * The interrupt masks are the live ones: a handler that changed them
 * during the exception keeps its change in the resumed context.
 */
void restore_partial(ptregs *regs)
{
	u32 st = read_c0_status();
	write_c0_status(st & ~(ST0_KSU | ST0_ERL | ST0_EXL | ST0_IE));
	write_c0_status((regs->cp0_status & ~ST0_IM) | (st & ST0_IM));
	write_c0_epc(regs->cp0_epc);
	static constexpr unsigned reloaded[] = { 31, 28, 25, 7, 6, 5, 4, 3, 2, 29 };
	for (unsigned r : reloaded)
		live.gpr[r] = regs->regs[r];
	last_return_frame = *regs;
	do_eret();
}

void restore_all(ptregs *regs)
{
	live.lo = regs->lo;
	live.hi = regs->hi;
	for (unsigned r = 8; r <= 15; r++)
		live.gpr[r] = regs->regs[r];
	live.gpr[24] = regs->regs[24];
	live.gpr[1] = regs->regs[1];
	restore_static(regs);
	restore_partial(regs);
}

void (*return_path_schedule)() = schedule;

namespace {

/*
 * work_pending with the flags just sampled: reschedule while asked, then
 * signals and notify-resume work; false when no work is left and the
 * caller restores at once, true after do_notify_resume (check again).
 */
bool work_pending(ptregs *regs, u32 flags)
{
	while (flags & _TIF_NEED_RESCHED) {
		return_path_schedule();
		irq_disable();
		flags = ti()->flags;
		if (!(flags & _TIF_WORK_MASK))
			return false;
	}
	do_notify_resume(regs, nullptr, flags);
	return true;
}

void syscall_exit_work(ptregs *regs, u32 flags)
{
	if (!user_mode(regs)) {
		restore_all(regs);
		return;
	}
	if (flags & (_TIF_SYSCALL_TRACE | _TIF_SYSCALL_AUDIT)) {
		arch_local_irq_enable();
		syscall_trace_leave(regs);
	} else if (!work_pending(regs, flags)) {
		restore_all(regs);
		return;
	}
	resume_userspace(regs);
}

} // namespace

/* The loop of the return to user mode: interrupts off at each sample, up to the ERET. */
void resume_userspace(ptregs *regs)
{
	for (;;) {
		irq_disable();
		u32 flags = ti()->flags;
		if (!(flags & _TIF_WORK_MASK) || !work_pending(regs, flags))
			break;
	}
	restore_all(regs);
}

/* The kernel is not preemptible: a return to kernel mode never does the work. */
static void ret_from_irq_common(ptregs *regs)
{
	if (!user_mode(regs)) {
		restore_all(regs);
		return;
	}
	resume_userspace(regs);
}

void exception_return(ptregs *regs)
{
	irq_disable();
	ret_from_irq_common(regs);
}

void irq_return(ptregs *regs, ptregs *saved_regs)
{
	ti()->regs = saved_regs;
	ret_from_irq_common(regs);
}

void syscall_exit(ptregs *regs)
{
	irq_disable();
	u32 flags = ti()->flags;
	if (flags & _TIF_ALLWORK_MASK)
		syscall_exit_work(regs, flags);
	else
		restore_all(regs);
}

void syscall_exit_partial(ptregs *regs)
{
	irq_disable();
	u32 flags = ti()->flags;
	if (!(flags & _TIF_ALLWORK_MASK)) {
		restore_partial(regs);
		return;
	}
	save_static(regs);
	syscall_exit_work(regs, flags);
}

namespace {

/* The handle_* family: one descriptor per row of the table. */
enum class extra { none, badvaddr, fpe };

struct handler_desc {
	void (*entry)();
	unsigned code;
	extra step;
	irq_state state;
	void (*routine)(ptregs *); /* null for handle_fpe, whose do_fpe takes the FCSR too */
	const char *verbose;       /* "Got %s at %08lx\n" before the routine */
};

const handler_desc handlers[] = {
	{ handle_adel, EXCCODE_ADEL, extra::badvaddr, irq_state::keep, do_ade, nullptr },
	{ handle_ades, EXCCODE_ADES, extra::badvaddr, irq_state::keep, do_ade, nullptr },
	{ handle_ibe, EXCCODE_IBE, extra::none, irq_state::off, do_be, nullptr },
	{ handle_dbe, EXCCODE_DBE, extra::none, irq_state::off, do_be, nullptr },
	{ handle_bp, EXCCODE_BP, extra::none, irq_state::on, do_bp, nullptr },
	{ handle_ri, EXCCODE_RI, extra::none, irq_state::on, do_ri, nullptr },
	{ handle_cpu, EXCCODE_CPU, extra::none, irq_state::on, do_cpu, nullptr },
	{ handle_ov, EXCCODE_OV, extra::none, irq_state::on, do_ov, nullptr },
	{ handle_tr, EXCCODE_TR, extra::none, irq_state::on, do_tr, nullptr },
	{ handle_fpe, EXCCODE_FPE, extra::fpe, irq_state::on, nullptr, nullptr },
	{ handle_mdmx, EXCCODE_MDMX, extra::none, irq_state::on, do_mdmx, nullptr },
	{ handle_watch, EXCCODE_WATCH, extra::none, irq_state::off, do_watch, nullptr },
	{ handle_mcheck, EXCCODE_MCHECK, extra::none, irq_state::off, do_mcheck, "mcheck" },
	{ handle_mt, EXCCODE_THREAD, extra::none, irq_state::on, do_mt, nullptr },
	{ handle_dsp, EXCCODE_DSPDIS, extra::none, irq_state::on, do_dsp, nullptr },
	{ handle_reserved, ~0u, extra::none, irq_state::on, do_reserved, "reserved" },
};

/* After the full save: the row's extra step, its interrupt state, the routine, the return path. */
void run_handler(const handler_desc &h, ptregs *regs)
{
	u32 fcr31 = 0;
	if (h.step == extra::badvaddr) {
		regs->cp0_badvaddr = read_c0_badvaddr();
	} else if (h.step == extra::fpe) {
		fcr31 = live.fcr31;
		live.fcr31 = fcr31 & ~(0x3fu << 12);
	}
	enter_kernel_mode(h.state);
	if (h.verbose)
		printk("Got %s at %08lx\n", h.verbose, (unsigned long)regs->cp0_epc);
	if (h.step == extra::fpe)
		do_fpe(regs, fcr31);
	else
		h.routine(regs);
	exception_return(regs);
}

const handler_desc &desc_of(void (*entry)())
{
	for (const handler_desc &h : handlers)
		if (h.entry == entry)
			return h;
	fatal("no descriptor for a hosted handler", (unsigned long)entry);
}

void build_handler(void (*entry)())
{
	ptregs local;
	run_handler(desc_of(entry), save_all(&local));
}

/* The interrupt entry after its save: the current-frame pointer names this frame during dispatch. */
void handle_int_saved(ptregs *regs)
{
	enter_kernel_mode(irq_state::off);
	ptregs *saved = ti()->regs;
	ti()->regs = regs;
	plat_irq_dispatch();
	irq_return(regs, saved);
}

} // namespace

void handle_after_save(unsigned code, ptregs *regs)
{
	if (code == EXCCODE_INT) {
		handle_int_saved(regs);
		return;
	}
	for (const handler_desc &h : handlers)
		if (h.code == code) {
			run_handler(h, regs);
			return;
		}
	run_handler(handlers[sizeof(handlers) / sizeof(handlers[0]) - 1], regs);
}

} // namespace sim

using namespace sim;

/* The hosted entries the table may name. */
extern "C" {

void handle_int()
{
	ptregs local;
	handle_int_saved(save_all(&local));
}

/* The return labels as entry.S enters them: the frame at sp; for ret_from_irq the kept pointer in s0. */
void ret_from_exception() { exception_return(reinterpret_cast<ptregs *>((uintptr_t)live.gpr[29])); }

void ret_from_irq()
{
	irq_return(reinterpret_cast<ptregs *>((uintptr_t)live.gpr[29]), reinterpret_cast<ptregs *>((uintptr_t)live.gpr[16]));
}

/* An interrupt inside r4k_wait's block resumes at its flag test. */
void rollback_handle_int()
{
	u32 epc = read_c0_epc();
	u32 start = (u32)(uintptr_t)&r4k_wait;
	if ((epc & ~0x1fu) == start)
		write_c0_epc(start);
	handle_int();
}

void handle_adel() { build_handler(handle_adel); }
void handle_ades() { build_handler(handle_ades); }
void handle_ibe() { build_handler(handle_ibe); }
void handle_dbe() { build_handler(handle_dbe); }
void handle_bp() { build_handler(handle_bp); }
void handle_ri() { build_handler(handle_ri); }
void handle_cpu() { build_handler(handle_cpu); }
void handle_ov() { build_handler(handle_ov); }
void handle_tr() { build_handler(handle_tr); }
void handle_fpe() { build_handler(handle_fpe); }
void handle_mdmx() { build_handler(handle_mdmx); }
void handle_watch() { build_handler(handle_watch); }
void handle_mcheck() { build_handler(handle_mcheck); }
void handle_mt() { build_handler(handle_mt); }
void handle_dsp() { build_handler(handle_dsp); }
void handle_reserved() { build_handler(handle_reserved); }

/* RDHWR v1, $29 (the TLS pointer) is answered without a frame; the rest is do_ri's. */
void handle_ri_rdhwr()
{
	u32 epc = read_c0_epc();
	const u32 *insn = static_cast<const u32 *>(usermem_translate(epc, 4));
	if (insn && *insn == INSN_RDHWR_V1_29) {
		write_c0_epc(epc + 4);
		const thread_info *t = reinterpret_cast<const thread_info *>(kernelsp & ~(THREAD_SIZE - 1ul));
		live.gpr[3] = t->tp_value;
		do_eret();
		return;
	}
	handle_ri();
}

void nmi_handler()
{
	ptregs local;
	nmi_exception_handler(save_all(&local));
}

/* DERET: resume at DEPC and leave debug mode. */
static void do_deret()
{
	last_eret_pc = read_c0_depc();
	write_c0_debug(read_c0_debug() & ~DEBUG_DM);
}

void ejtag_debug_handler()
{
	write_c0_desave(live.gpr[26]);
	if (!(read_c0_debug() & DEBUG_DBP)) {
		live.gpr[26] = read_c0_desave();
		do_deret();
		return;
	}
	ejtag_debug_buffer = live.gpr[27];
	ptregs local;
	ptregs *regs = save_all(&local);
	ejtag_exception_handler(regs);
	live.lo = regs->lo;
	live.hi = regs->hi;
	for (unsigned r = 1; r < 32; r++)
		if (r != 26 && r != 27)
			live.gpr[r] = regs->regs[r];
	live.gpr[27] = ejtag_debug_buffer;
	live.gpr[26] = read_c0_desave();
	do_deret();
}

/* The hazard barrier is counted by the processor model. */
void mips_ihb() { sim_instruction_hazard(); }

/*
 * The idle wait: the flag test and the wait in one 32-byte block, as on
 * the processor (an interrupt "inside" it is one whose EPC a test puts
 * there; the hosted machine takes interrupts only at its waits).
 */
__attribute__((aligned(32))) void r4k_wait()
{
	if (!(current_thread_info()->flags & _TIF_NEED_RESCHED))
		wait_instruction();
}

} // extern "C"

namespace sim {

namespace {

void (*const own_entries[])() = {
	handle_int, rollback_handle_int, handle_adel, handle_ades, handle_ibe, handle_dbe, handle_sys,
	handle_bp, handle_ri, handle_ri_rdhwr, handle_cpu, handle_ov, handle_tr, handle_fpe,
	handle_mdmx, handle_watch, handle_mcheck, handle_mt, handle_dsp, handle_reserved,
};

void (*hosted_fn(u32 addr))()
{
	for (auto fn : own_entries)
		if ((u32)(uintptr_t)fn == addr)
			return fn;
	for (int i = 0; i < n_extra_entries; i++)
		if ((u32)(uintptr_t)extra_entries[i].addr == addr)
			return extra_entries[i].fn;
	fatal("an exception vector leads to code that is not hosted:", addr);
}

const u32 *vector_words(u32 ebase_reg, u32 offset)
{
	return reinterpret_cast<const u32 *>((uintptr_t)(ebase_reg + offset));
}

/* Where the processor continues after the jump at the dedicated interrupt vector. */
u32 follow_vec4(u32 vec)
{
	const u32 *w = vector_words(vec, 0);
	if (insn_op(w[0]) == OP_J)
		return insn_jump_target(vec, w[0]);
	if ((w[0] & 0xffff0000u) == INSN_LUI_K0 && (w[1] & 0xffff0000u) == INSN_ORI_K0_K0 && w[2] == INSN_JR_K0)
		return w[0] << 16 | (w[1] & 0xffffu);
	if (w[0] == except_vec4[0])
		fatal("interrupt at the placeholder vector (trap_init has not set it)", vec);
	fatal("no jump at the dedicated interrupt vector", vec);
}

/* The vector the processor enters, followed to its handler. */
void (*dispatch(unsigned code))()
{
	u32 status = read_c0_status();
	if (status & ST0_BEV)
		fatal("exception while the boot firmware's vectors are in use (BEV): code", code);
	u32 base = read_c0_ebase() & EBASE_BASE;
	if (code == EXCCODE_INT && (read_c0_cause() & CAUSEF_IV) && (cpu_data[0].options & MIPS_CPU_DIVEC))
		return hosted_fn(follow_vec4(base + 0x200));
	const u32 *w = vector_words(base, 0x180);
	if (!memcmp(w, except_vec3_generic, sizeof(except_vec3_generic)))
		return hosted_fn(exception_handlers[code]);
	fatal("no general exception vector at", base + 0x180);
}

} // namespace

constinit bug_site last_bug;
/* "break 12" as the assembler encodes it: the code in bits 16-25. */
constinit const u32 bug_code[9] = { nop, nop, nop, BRK_BUG << 16 | 0x0d, nop, nop, nop, nop, nop };

void register_hosted_entry(const void *addr, void (*fn)())
{
	if (n_extra_entries == MAX_EXTRA_ENTRIES)
		fatal("too many hosted entries", n_extra_entries);
	extra_entries[n_extra_entries++] = { addr, fn };
}

namespace {

/* ev raised in the context running on the live registers; ctx, when given, takes the resumed one. */
void raise_exception(u32 status, u32 pc, const exception_event &ev, cpu_context *ctx)
{
	u32 caller_status = read_c0_status();
	write_c0_status(status);

	u32 st = read_c0_status();
	if (st & ST0_EXL)
		fatal("exception with Status.EXL set: code", ev.code);
	u32 cause = read_c0_cause() & ~(CAUSEF_BD | CAUSEF_CE | CAUSEF_EXCCODE);
	cause |= ev.code << CAUSEB_EXCCODE | (ev.ce & 3) << CAUSEB_CE | (ev.branch_delay ? CAUSEF_BD : 0);
	write_c0_cause(cause);
	write_c0_epc(ev.branch_delay ? pc - 4 : pc);
	if (ev.set_badvaddr)
		write_c0_badvaddr(ev.badvaddr);
	write_c0_status(st | ST0_EXL);

	dispatch(ev.code)();

	if (read_c0_status() & (ST0_EXL | ST0_ERL))
		fatal("an exception handler returned without ERET: code", ev.code);
	if (ctx) {
		ctx->r = live;
		ctx->pc = last_eret_pc;
	}
	u32 resumed = read_c0_status();
	if (ctx)
		ctx->status = resumed;
	if ((resumed & ST0_KSU) == KSU_USER)
		write_c0_status((caller_status & ~ST0_IM) | (resumed & ST0_IM));
}

} // namespace

void take_exception(cpu_context &ctx, const exception_event &ev)
{
	live = ctx.r;
	raise_exception(ctx.status, ctx.pc, ev, &ctx);
}

/* The running registers are the context's: nothing to copy in or out (an interrupt comes here on every tick). */
void take_live_exception(u32 status, u32 pc, const exception_event &ev) { raise_exception(status, pc, ev, nullptr); }

} // namespace sim

/* The BUG() site's code runs into the BREAK: the kernel's breakpoint entry reports it and the task dies. */
extern "C" void sim_bug(const char *file, int line)
{
	last_bug = { file, line };
	cpu_context ctx = {};
	ctx.status = read_c0_status();
	ctx.pc = (u32)(uintptr_t)&bug_code[3];
	ctx.r.gpr[28] = (u32)(uintptr_t)current_thread_info();
	ctx.r.gpr[29] = (u32)(uintptr_t)__builtin_frame_address(0);
	ctx.r.gpr[31] = (u32)(uintptr_t)__builtin_return_address(0);
	take_exception(ctx, exception_event{ EXCCODE_BP, false, false, 0, 0 });
	fatal("the breakpoint of a BUG() returned, at line", (unsigned long)line);
}
