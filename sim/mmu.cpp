/*
 * The simulated MMU (see mmu.h): TLB exceptions run the kernel's
 * generated handlers through a small interpreter of the instructions the
 * generator emits; the slow path builds the frame and calls do_page_fault.
 */
#include "exception.h"
#include "mmu.h"
#include "sim.h"
#include "tlb.h"
#include <asm/fault.h>
#include <asm/inst.h>
#include <asm/io.h>
#include <asm/mipsregs.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/tlbex.h>
#include <asm/traps.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>

namespace sim {

mmu_counts mmu_stats;

namespace {

constexpr u32 CONTEXT_PTEBASE = 0xff800000u;
constexpr unsigned MAX_STEPS = 256;    /* a handler is at most 128 words and never loops */
constexpr unsigned MAX_EXCEPTIONS = 16; /* per access: a fault not resolved by then never will be */
constexpr u32 RETURNED = 1;            /* pc after jr k1 (R3000 style): back to EPC */

constinit ptregs last_frame;

u32 cp0(unsigned r, unsigned sel = 0) { return sim_cp0_read(r, sel); }

/* What the processor does on a TLB exception before it fetches the vector. */
void enter_exception(u32 addr, unsigned exccode, u32 epc)
{
	cp0_poke(CP0_BADVADDR, 0, addr);
	cp0_poke(CP0_ENTRYHI, 0, (addr & MIPS_ENTRYHI_VPN2) | (cp0(CP0_ENTRYHI) & MIPS_ENTRYHI_ASID));
	cp0_poke(CP0_CONTEXT, 0, (cp0(CP0_CONTEXT) & CONTEXT_PTEBASE) | ((addr >> 9) & 0x7ffff0));
	cp0_poke(CP0_CAUSE, 0, (cp0(CP0_CAUSE) & ~(CAUSEF_EXCCODE | CAUSEF_BD)) | (exccode << CAUSEB_EXCCODE));
	cp0_poke(CP0_EPC, 0, epc);
	cp0_poke(CP0_STATUS, 0, cp0(CP0_STATUS) | ST0_EXL);
}

/* The handlers touch only unmapped kernel memory: KSEG0 and KSEG1 of RAM. */
u32 *handler_word(u32 addr)
{
	if (addr < KSEG0 || addr >= KSEG2 || (addr & 3) || (addr & 0x1fffffff) >= RAM_SIZE)
		fatal("TLB handler access outside unmapped RAM at", addr);
	return reinterpret_cast<u32 *>((unsigned long)(KSEG0 | (addr & 0x1fffffff)));
}

constinit bool registered;

/*
 * A fast path entered through the handler table: the generated code runs
 * on the interrupted context's registers; ERET resumes it, a jump to a
 * slow path continues in that stub (tlbex.cpp: sim_tlb_do_page_fault).
 */
void run_fastpath(const u32 *code)
{
	int exit = mmu_run_handler(code, live.gpr);
	if (exit == 1) {
		tlb_do_page_fault_0();
	} else if (exit == 2) {
		tlb_do_page_fault_1();
	} else {
		cp0_poke(CP0_STATUS, 0, cp0(CP0_STATUS) & ~ST0_EXL);
		last_eret_pc = cp0(CP0_EPC);
	}
}

void hosted_tlbl() { mmu_stats.tlbl++; run_fastpath(handle_tlbl); }
void hosted_tlbs() { mmu_stats.tlbs++; run_fastpath(handle_tlbs); }
void hosted_tlbm() { mmu_stats.tlbm++; run_fastpath(handle_tlbm); }

void register_entries()
{
	if (registered)
		return;
	register_hosted_entry(handle_tlbl, hosted_tlbl);
	register_hosted_entry(handle_tlbs, hosted_tlbs);
	register_hosted_entry(handle_tlbm, hosted_tlbm);
	registered = true;
}

/* The refill vector: entered with EXL clear, it saves nothing and ends in ERET. */
void refill(u32 addr, bool write, u32 epc, cpu_regs &regs)
{
	const u32 *entry = reinterpret_cast<const u32 *>(ebase);
	if (!entry || !entry[0])
		fatal("TLB refill before the handler is generated, at", addr);
	mmu_stats.refills++;
	u32 status = cp0(CP0_STATUS);
	enter_exception(addr, write ? EXCCODE_TLBS : EXCCODE_TLBL, epc);
	if (mmu_run_handler(entry, regs.gpr) != 0)
		fatal("the TLB refill handler took a slow path at", addr);
	cp0_poke(CP0_STATUS, 0, status);
}

} // namespace

void mmu_reset_stats() { mmu_stats = {}; }

const ptregs &mmu_last_frame() { return last_frame; }

int mmu_run_handler(const u32 *entry, u32 gpr[32])
{
	const u32 fault0 = (u32)(uintptr_t)&tlb_do_page_fault_0, fault1 = (u32)(uintptr_t)&tlb_do_page_fault_1;
	u32 pc = (u32)(uintptr_t)entry, npc = pc + 4;

	for (unsigned steps = 0; steps < MAX_STEPS; steps++) {
		if (pc == fault0)
			return 1;
		if (pc == fault1)
			return 2;
		if (pc == RETURNED)
			return 0;
		u32 w = *handler_word(pc);
		unsigned op = insn_op(w), rs = insn_rs(w), rt = insn_rt(w), rd = insn_rd(w);
		unsigned sa = insn_sa(w), func = insn_func(w), sel = w & 7;
		s32 simm = insn_simm(w);
		u32 uimm = insn_uimm(w);
		u32 nnpc = npc + 4;
		u32 branch = npc + ((u32)simm << 2);
		mmu_stats.insns++;

		switch (op) {
		case OP_SPECIAL:
			if (func == FUNC_SLL) {
				gpr[rd] = gpr[rt] << sa; /* nop and ehb included */
			} else if (func == FUNC_SRL && rs == 1) {
				gpr[rd] = (gpr[rt] >> sa) | (sa ? gpr[rt] << (32 - sa) : 0); /* rotr */
			} else if (func == FUNC_SRL && rs == 0) {
				gpr[rd] = gpr[rt] >> sa;
			} else if (func == FUNC_ADDU) {
				gpr[rd] = gpr[rs] + gpr[rt];
			} else if (func == FUNC_JR && rs == 27) {
				nnpc = RETURNED;
			} else {
				fatal("TLB handler: unknown instruction", w);
			}
			break;
		case OP_REGIMM:
			if (rt != RT_BLTZ)
				fatal("TLB handler: unknown instruction", w);
			if ((s32)gpr[rs] < 0)
				nnpc = branch;
			break;
		case OP_J: nnpc = insn_jump_target(pc, w); break;
		case OP_BEQ: if (gpr[rs] == gpr[rt]) nnpc = branch; break;
		case OP_BNE: if (gpr[rs] != gpr[rt]) nnpc = branch; break;
		case OP_ADDIU: gpr[rt] = gpr[rs] + (u32)simm; break;
		case OP_ANDI: gpr[rt] = gpr[rs] & uimm; break;
		case OP_ORI: gpr[rt] = gpr[rs] | uimm; break;
		case OP_XORI: gpr[rt] = gpr[rs] ^ uimm; break;
		case OP_LUI: gpr[rt] = uimm << 16; break;
		case OP_COP0:
			if (rs == COP_MF && (w & 0x7f8) == 0) {
				gpr[rt] = sim_cp0_read(rd, sel);
			} else if (rs == COP_MT && (w & 0x7f8) == 0) {
				sim_cp0_write(rd, sel, gpr[rt]);
			} else if (rs == COP0_CO) {
				switch (func) {
				case FUNC_TLBR: sim_tlbr(); break;
				case FUNC_TLBWI: sim_tlbwi(); break;
				case FUNC_TLBWR: sim_tlbwr(); break;
				case FUNC_TLBP: sim_tlbp(); break;
				case FUNC_RFE: break; /* rfe, in the delay slot of the return */
				case FUNC_ERET: return 0; /* eret: no delay slot */
				default: fatal("TLB handler: unknown instruction", w);
				}
			} else {
				fatal("TLB handler: unknown instruction", w);
			}
			break;
		case OP_LW: gpr[rt] = *handler_word(gpr[rs] + (u32)simm); break;
		case OP_SW: *handler_word(gpr[rs] + (u32)simm) = gpr[rt]; break;
		default:
			fatal("TLB handler: unknown instruction", w);
		}
		gpr[0] = 0;
		pc = npc;
		npc = nnpc;
	}
	fatal("TLB handler does not end, at", pc);
}

mmu_outcome mmu_translate(mmu_access *a)
{
	register_entries();
	/* The accessing context: a user program, or the kernel code whose access faulted. */
	cpu_context ctx = {};
	u32 status = cp0(CP0_STATUS);
	ctx.status = a->mode == MMU_USER ? (status & ~(ST0_CU0 | ST0_KSU | ST0_EXL | ST0_ERL)) | KSU_USER : status;
	ctx.pc = a->epc;
	const cpu_regs outer = live; /* an exception taken inside another's handling keeps the outer registers */
	bool answered = false;
	a->host = nullptr;
	a->resume_epc = a->epc;
	a->exceptions = a->slow_paths = 0;

	for (;;) {
		if (a->addr >= KSEG0 && a->addr < KSEG2) {
			if (a->mode == MMU_USER)
				fatal("user access to a kernel segment at", a->addr);
			a->host = reinterpret_cast<void *>((unsigned long)a->addr);
			break;
		}
		u32 paddr;
		u8 asid = cp0(CP0_ENTRYHI) & MIPS_ENTRYHI_ASID;
		tlb_result r = tlb_translate(a->addr, asid, a->write ? TLB_STORE : TLB_LOAD, &paddr, nullptr, nullptr);
		if (r == TLB_HIT) {
			if (paddr >= RAM_SIZE || RAM_SIZE - paddr < a->len) {
				live = outer;
				return MMU_BUS_ERROR;
			}
			a->host = reinterpret_cast<void *>((unsigned long)(RAM_CACHED + paddr));
			break;
		}
		if (++a->exceptions > MAX_EXCEPTIONS)
			fatal("a TLB fault that the kernel does not resolve, at", a->addr);
		if (r == TLB_MISS) {
			refill(a->addr, a->write, a->epc, ctx.r);
			continue;
		}
		/*
		 * A user access whose fault the kernel answered with a signal
		 * (left queued: a delivered one moved the pc) goes on only in
		 * its handler. A resolved fault may still leave the entry to
		 * the fast path to validate: that exception follows as on the
		 * processor.
		 */
		if (a->mode == MMU_USER && answered) {
			live = outer;
			return MMU_SIGNALLED;
		}
		unsigned code = r == TLB_MODIFIED ? EXCCODE_MOD : a->write ? EXCCODE_TLBS : EXCCODE_TLBL;
		unsigned before = mmu_stats.slow_paths;
		const sigset_t queued = get_current()->pending.signal;
		/* The TLB-exception part the processor adds to what take_exception sets. */
		cp0_poke(CP0_ENTRYHI, 0, (a->addr & MIPS_ENTRYHI_VPN2) | asid);
		cp0_poke(CP0_CONTEXT, 0, (cp0(CP0_CONTEXT) & CONTEXT_PTEBASE) | ((a->addr >> 9) & 0x7ffff0));
		exception_event ev = { .code = code, .branch_delay = false, .set_badvaddr = true, .badvaddr = a->addr, .ce = 0 };
		take_exception(ctx, ev);
		if (mmu_stats.slow_paths != before)
			a->slow_paths++;
		if (ctx.pc != a->epc) {
			a->resume_epc = ctx.pc;
			live = outer;
			return a->mode == MMU_USER ? MMU_SIGNALLED : MMU_FIXUP;
		}
		if (mmu_stats.slow_paths != before && a->mode == MMU_USER &&
		    memcmp(&get_current()->pending.signal, &queued, sizeof(queued)))
			answered = true;
	}
	live = outer;
	return MMU_DONE;
}

} // namespace sim

using namespace sim;

/* The frame a kernel entry maps, from the kernel directory slot that holds the entry's table. */
extern "C" void sim_kernel_pte_written(const u32 *ptep, u32 pte)
{
	unsigned long table = (unsigned long)ptep & ~0xffful;
	for (unsigned slot = KSEG2 >> PGDIR_SHIFT; slot < PTRS_PER_PGD; slot++) {
		if (swapper_pg_dir[slot] != table)
			continue;
		unsigned long vaddr = ((unsigned long)slot << PGDIR_SHIFT) | ((((unsigned long)ptep & 0xfff) >> 2) << 12);
		unsigned long pfn = pte_pfn(pte);
		io_unmap(vaddr);
		if (pte_present(pte) && pfn < (RAM_SIZE >> 12)) {
			ram_mirror(vaddr, pfn);
		} else {
			ram_unmirror(vaddr);
			if (pte_present(pte))
				io_map(vaddr, pfn);
			/* The board would use a stale entry until the lazy purge flushes it: here it faults now. */
			if (!pte_present(pte))
				tlb_forget_global(vaddr);
		}
		return;
	}
}

/* tlb_do_page_fault_0/1: the stubs' full save, BadVAddr, kernel mode keeping IE, do_page_fault, return. */
extern "C" void sim_tlb_do_page_fault(unsigned long write)
{
	ptregs local;
	ptregs *regs = save_all(&local);
	regs->cp0_badvaddr = read_c0_badvaddr();
	enter_kernel_mode(irq_state::keep);
	mmu_stats.slow_paths++;
	do_page_fault(regs, write, regs->cp0_badvaddr);
	last_frame = *regs;
	exception_return(regs);
}

extern "C" void sim_kernel_page_mapped(unsigned long vaddr, unsigned long pfn)
{
	if (pfn != ~0ul && pfn < (RAM_SIZE >> 12))
		ram_mirror(vaddr & ~0xffful, pfn);
	else
		ram_unmirror(vaddr & ~0xffful);
}
