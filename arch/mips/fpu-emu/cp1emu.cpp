/*
 * The FPU instruction emulator: coprocessor 1 and COP1X instructions at
 * the user's EPC carried out on the thread's FP context (32-bit register
 * model) with the software arithmetic. Without an FPU one trap runs the
 * whole forward run of FP instructions; with one, only the instruction
 * the hardware gave up on.
 */
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/uaccess.h>
#include <asm/branch.h>
#include <asm/inst.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include "ieee754.h"

namespace {

enum : unsigned {
	OP_COP1X = 0x13, OP_LWC1 = 0x31, OP_LDC1 = 0x35, OP_SWC1 = 0x39, OP_SDC1 = 0x3d,
};
enum : unsigned { RS_MFC1 = 0, RS_CFC1 = 2, RS_MTC1 = 4, RS_CTC1 = 6, RS_BC = 8, RS_S = 16, RS_D = 17, RS_W = 20 };
constexpr unsigned FUNC_MOVCI = 1;

constexpr u32 CAUSE_FIELD = 0x3f000;
constexpr u32 CSR_CTC1_CLEAR = 0x001c0003; /* the rounding mode and the reserved bits 18-20 */

/* The rounding-mode permutation between the FCSR and the library: its own inverse. */
constexpr u32 swap_rm(u32 rm) { return rm ^ (rm >> 1); }

u32 fpucondbit(unsigned cc) { return cc ? 1u << (24 + cc) : FPU_CSR_COND; }

unsigned fs_of(u32 ir) { return (ir >> 11) & 31; }
unsigned ft_of(u32 ir) { return (ir >> 16) & 31; }
unsigned fd_of(u32 ir) { return (ir >> 6) & 31; }
unsigned fr_of(u32 ir) { return (ir >> 21) & 31; }

u32 get_sreg(const mips_fpu_struct *c, unsigned n)
{
	return n & 1 ? (u32)(c->fpr[n & ~1u] >> 32) : (u32)c->fpr[n];
}

void set_sreg(mips_fpu_struct *c, unsigned n, u32 v)
{
	u64 &slot = c->fpr[n & ~1u];
	slot = n & 1 ? (slot & 0xffffffffull) | (u64)v << 32 : (slot & ~0xffffffffull) | v;
}

u64 get_dreg(const mips_fpu_struct *c, unsigned n) { return c->fpr[n & ~1u]; }
void set_dreg(mips_fpu_struct *c, unsigned n, u64 v) { c->fpr[n & ~1u] = v; }

/* An exception both raised by the last instruction and enabled. */
bool enabled_exception(u32 csr) { return (csr << 5) & csr & (FPU_CSR_ALL_X & ~FPU_CSR_UNI_X); }

/* A user word: 0, SIGBUS outside the address limit, SIGSEGV when it faults; fault address in *fault. */
int read_word(unsigned long addr, u32 &v, void **fault)
{
	int sig = !user_range_ok((const void *)addr, 4) ? SIGBUS
		  : user_read_value(v, (const u32 *)addr) ? SIGSEGV
							  : 0;
	if (sig)
		*fault = (void *)addr;
	return sig;
}

int write_words(unsigned long addr, const u32 *w, int n, void **fault)
{
	int sig = 0;
	if (!user_range_ok((const void *)addr, 4 * n))
		sig = SIGBUS;
	for (int i = 0; !sig && i < n; i++)
		if (user_write_value(w[i], (u32 *)addr + i))
			sig = SIGSEGV;
	if (sig)
		*fault = (void *)addr;
	return sig;
}

int read_words(unsigned long addr, u32 *w, int n, void **fault)
{
	if (!user_range_ok((const void *)addr, 4 * n)) {
		*fault = (void *)addr;
		return SIGBUS;
	}
	for (int i = 0; i < n; i++) {
		if (user_read_value(w[i], (const u32 *)addr + i)) {
			*fault = (void *)addr;
			return SIGSEGV;
		}
	}
	return 0;
}

/* A load or store of FP register reg at addr; size 4 (single) or 8 (double). */
int fp_transfer(mips_fpu_struct *c, bool load, unsigned reg, unsigned long addr, int size, void **fault)
{
	u32 w[2];
	if (load) {
		int sig = read_words(addr, w, size / 4, fault);
		if (sig)
			return sig;
		if (size == 4)
			set_sreg(c, reg, w[0]);
		else
			set_dreg(c, reg, (u64)w[1] << 32 | w[0]);
		return 0;
	}
	if (size == 4) {
		w[0] = get_sreg(c, reg);
	} else {
		u64 v = get_dreg(c, reg);
		w[0] = (u32)v;
		w[1] = (u32)(v >> 32);
	}
	return write_words(addr, w, size / 4, fault);
}

/* The branches and jumps whose delay slot an FP instruction may occupy. */
bool is_branch(u32 ir)
{
	switch (insn_op(ir)) {
	case OP_SPECIAL: return insn_func(ir) == FUNC_JR || insn_func(ir) == FUNC_JALR;
	case OP_REGIMM: return (insn_rt(ir) & 0x0c) == 0;
	case OP_J: case OP_JAL: case OP_BEQ: case OP_BNE: case OP_BLEZ: case OP_BGTZ:
	case OP_BEQL: case OP_BNEL: case OP_BLEZL: case OP_BGTZL: case 0x1d /* JALX */:
		return true;
	/* A coprocessor branch: COP0 to COP3 (0x13 is COP3 as well as COP1X). */
	case OP_COP0: case OP_COP1: case 0x12: case OP_COP1X: return insn_rs(ir) == RS_BC;
	}
	return false;
}

/* The instructions a taken BC1's delay slot runs through this emulator. */
bool is_fp_insn(u32 ir)
{
	switch (insn_op(ir)) {
	case OP_LWC1: case OP_SWC1: case OP_LDC1: case OP_SDC1: case OP_COP1: case OP_COP1X: return true;
	case OP_SPECIAL: return insn_func(ir) == FUNC_MOVCI;
	}
	return false;
}

/* The condition-code test of MOVF/MOVT and their FP forms: cc in bits 18-20, tf in bit 16. */
bool cc_matches(u32 csr, u32 ir) { return !!(csr & fpucondbit((ir >> 18) & 7)) == ((ir >> 16) & 1); }

/* The cause field replaced by the library's report of an operation sequence, E cleared. */
void set_cause(mips_fpu_struct *c, u32 cx) { c->fcr31 = (c->fcr31 & ~CAUSE_FIELD) | cx << 12; }
u32 lib_cause(const mips_fpu_struct *c) { return (c->fcr31 >> 12) & 0x1f; }

const int cmptab[8] = {
	0, IEEE754_CUN, IEEE754_CEQ, IEEE754_CEQ | IEEE754_CUN,
	IEEE754_CLT, IEEE754_CLT | IEEE754_CUN, IEEE754_CLT | IEEE754_CEQ, IEEE754_CLT | IEEE754_CEQ | IEEE754_CUN,
};

/* What an arithmetic instruction leaves for fd. */
enum class rkind { none, s, d, w, cond };
struct result {
	rkind kind;
	u64 v;
};

/* The fixed-rounding conversions to a word: nearest, toward zero, toward +inf, toward -inf. */
const u32 fixed_rm[4] = { IEEE754_RN, IEEE754_RZ, IEEE754_RU, IEEE754_RD };

s32 to_word_with(mips_fpu_struct *c, bool dbl, u64 v, u32 rm)
{
	u32 old = c->fcr31 & 3;
	c->fcr31 = (c->fcr31 & ~3u) | rm;
	s32 r = dbl ? ieee754dp_tint(v) : ieee754sp_tint((u32)v);
	c->fcr31 = (c->fcr31 & ~3u) | old;
	return r;
}

/* S and D: the result, or a signal when the function is not one (-1: a conditional move that did nothing). */
int arith_sd(mips_fpu_struct *c, ptregs *regs, u32 ir, bool dbl, result &r)
{
	const unsigned fs = fs_of(ir), ft = ft_of(ir), func = insn_func(ir);
	const u64 x = dbl ? get_dreg(c, fs) : get_sreg(c, fs), y = dbl ? get_dreg(c, ft) : get_sreg(c, ft);
	const rkind k = dbl ? rkind::d : rkind::s;
	auto bin = [&](ieee754sp (*s)(ieee754sp, ieee754sp), ieee754dp (*d)(ieee754dp, ieee754dp)) {
		r = { k, dbl ? d(x, y) : s((u32)x, (u32)y) };
	};
	const u64 one = dbl ? __ieee754dp_spcvals[2] : __ieee754sp_spcvals[2];
	switch (func) {
	case 0: bin(ieee754sp_add, ieee754dp_add); break;
	case 1: bin(ieee754sp_sub, ieee754dp_sub); break;
	case 2: bin(ieee754sp_mul, ieee754dp_mul); break;
	case 3: bin(ieee754sp_div, ieee754dp_div); break;
	case 4: r = { k, dbl ? ieee754dp_sqrt(x) : ieee754sp_sqrt((u32)x) }; break;
	case 5: r = { k, dbl ? ieee754dp_abs(x) : ieee754sp_abs((u32)x) }; break;
	case 6: r = { k, x }; break;
	case 7: r = { k, dbl ? ieee754dp_neg(x) : ieee754sp_neg((u32)x) }; break;
	case 12: case 13: case 14: case 15:
		r = { rkind::w, (u32)to_word_with(c, dbl, x, fixed_rm[func - 12]) };
		break;
	case 17: case 18: case 19: {
		bool move = func == 17 ? cc_matches(c->fcr31, ir)
			  : func == 18 ? regs->regs[ft] == 0
				       : regs->regs[ft] != 0;
		if (!move)
			return -1;
		set_cause(c, 0);
		r = { k, x };
		break;
	}
	case 21: r = { k, dbl ? ieee754dp_div(one, x) : ieee754sp_div((u32)one, (u32)x) }; break;
	case 22:
		r = { k, dbl ? ieee754dp_div(one, ieee754dp_sqrt(x)) : ieee754sp_div((u32)one, ieee754sp_sqrt((u32)x)) };
		break;
	case 32:
		if (!dbl)
			return SIGILL;
		r = { rkind::s, ieee754sp_fdp(x) };
		break;
	case 33:
		if (dbl)
			return SIGILL;
		r = { rkind::d, ieee754dp_fsp((u32)x) };
		break;
	case 36: r = { rkind::w, (u32)(dbl ? ieee754dp_tint(x) : ieee754sp_tint((u32)x)) }; break;
	default:
		if (func < 48)
			return SIGILL;
		unsigned cond = func - 48;
		int sig = cond >= 8;
		int t = dbl ? ieee754dp_cmp(x, y, cmptab[cond & 7], sig) : ieee754sp_cmp((u32)x, (u32)y, cmptab[cond & 7], sig);
		if (sig && (lib_cause(c) & IEEE754_INVALID_OPERATION))
			set_cause(c, IEEE754_INVALID_OPERATION);
		r = { rkind::cond, (u64)t };
		break;
	}
	return 0;
}

void write_result(mips_fpu_struct *c, u32 ir, const result &r)
{
	switch (r.kind) {
	case rkind::s:
	case rkind::w: set_sreg(c, fd_of(ir), (u32)r.v); break;
	case rkind::d: set_dreg(c, fd_of(ir), r.v); break;
	case rkind::cond: {
		u32 bit = fpucondbit((ir >> 8) & 7);
		c->fcr31 = r.v ? c->fcr31 | bit : c->fcr31 & ~bit;
		break;
	}
	case rkind::none: break;
	}
}

int fpu_arith(mips_fpu_struct *c, ptregs *regs, u32 ir)
{
	result r = { rkind::none, 0 };
	unsigned rs = insn_rs(ir);
	if (rs == RS_W) {
		s32 i = (s32)get_sreg(c, fs_of(ir));
		if (insn_func(ir) == 32)
			r = { rkind::s, ieee754sp_fint(i) };
		else if (insn_func(ir) == 33)
			r = { rkind::d, ieee754dp_fint(i) };
		else
			return SIGILL;
	} else {
		int sig = arith_sd(c, regs, ir, rs == RS_D, r);
		if (sig < 0)
			return 0;
		if (sig)
			return sig;
	}
	if (enabled_exception(c->fcr31))
		return SIGFPE;
	write_result(c, ir, r);
	return 0;
}

/* COP1X: the indexed loads and stores and the four-operand forms. */
int fpux_emu(mips_fpu_struct *c, ptregs *regs, u32 ir, void **fault)
{
	const unsigned func = insn_func(ir);
	const bool dbl = func & 1;
	if ((func & 3) > 1)
		return SIGILL;
	unsigned long addr = regs->regs[insn_rs(ir)] + regs->regs[insn_rt(ir)];
	switch (func & ~1u) {
	case 0x00: return fp_transfer(c, true, fd_of(ir), addr, dbl ? 8 : 4, fault);
	case 0x08: return fp_transfer(c, false, fs_of(ir), addr, dbl ? 8 : 4, fault);
	case 0x20: case 0x28: case 0x30: case 0x38: break;
	default: return SIGILL;
	}
	const unsigned fs = fs_of(ir), ft = ft_of(ir), fr = fr_of(ir);
	const bool subtract = func & 0x08, negate = func & 0x10;
	u32 cx;
	u64 v;
	if (dbl) {
		v = ieee754dp_mul(get_dreg(c, fs), get_dreg(c, ft));
		cx = lib_cause(c);
		v = subtract ? ieee754dp_sub(v, get_dreg(c, fr)) : ieee754dp_add(v, get_dreg(c, fr));
		cx |= lib_cause(c);
		if (negate) {
			v = ieee754dp_neg(v);
			cx |= lib_cause(c);
		}
		set_dreg(c, fd_of(ir), v);
	} else {
		v = ieee754sp_mul(get_sreg(c, fs), get_sreg(c, ft));
		cx = lib_cause(c);
		v = subtract ? ieee754sp_sub((u32)v, get_sreg(c, fr)) : ieee754sp_add((u32)v, get_sreg(c, fr));
		cx |= lib_cause(c);
		if (negate) {
			v = ieee754sp_neg((u32)v);
			cx |= lib_cause(c);
		}
		set_sreg(c, fd_of(ir), (u32)v);
	}
	c->fcr31 |= cx << 2;
	set_cause(c, cx & ~IEEE754_ZERO_DIVIDE);
	return enabled_exception(c->fcr31) ? SIGFPE : 0;
}

int emulate_one(ptregs *regs, mips_fpu_struct *c, u32 ir, unsigned long contpc, void **fault);

/* BC1F, BC1T and their likely forms at EPC. */
int fp_branch(ptregs *regs, mips_fpu_struct *c, u32 ir, unsigned long &contpc, void **fault)
{
	if (regs->cp0_cause & CAUSEF_BD)
		return SIGILL;
	const unsigned rt = insn_rt(ir);
	bool cond = !!(c->fcr31 & fpucondbit((rt >> 2) & 7)) == (rt & 1);
	regs->cp0_cause |= CAUSEF_BD;
	if (!cond) {
		if (rt & 2) /* likely: the delay slot is skipped */
			contpc += 4;
		return 0;
	}
	regs->cp0_epc += 4;
	contpc = regs->cp0_epc + ((long)insn_simm(ir) << 2);
	u32 ds;
	int sig = read_word(regs->cp0_epc, ds, fault);
	if (sig)
		return sig;
	if (is_fp_insn(ds))
		return emulate_one(regs, c, ds, contpc, fault);
	return mips_dsemul(regs, ds, contpc);
}

int emulate_one(ptregs *regs, mips_fpu_struct *c, u32 ir, unsigned long contpc, void **fault)
{
	int sig = 0;
	switch (insn_op(ir)) {
	case OP_LWC1:
	case OP_LDC1:
	case OP_SWC1:
	case OP_SDC1: {
		unsigned op = insn_op(ir);
		unsigned long addr = regs->regs[insn_rs(ir)] + (long)insn_simm(ir);
		sig = fp_transfer(c, op == OP_LWC1 || op == OP_LDC1, ft_of(ir), addr,
				  op == OP_LDC1 || op == OP_SDC1 ? 8 : 4, fault);
		break;
	}
	case OP_COP1:
		switch (insn_rs(ir)) {
		case RS_MFC1:
			set_reg(regs, insn_rt(ir), get_sreg(c, fs_of(ir)));
			break;
		case RS_CFC1:
			if (fs_of(ir) == 31)
				set_reg(regs, insn_rt(ir), (c->fcr31 & ~3u) | swap_rm(c->fcr31 & 3));
			else
				set_reg(regs, insn_rt(ir), 0);
			break;
		case RS_MTC1: set_sreg(c, fs_of(ir), regs->regs[insn_rt(ir)]); break;
		case RS_CTC1: {
			u32 v = insn_rt(ir) ? (u32)regs->regs[insn_rt(ir)] : 0;
			if (fs_of(ir) == 31)
				c->fcr31 = (v & ~CSR_CTC1_CLEAR) | swap_rm(v & 3);
			if (enabled_exception(c->fcr31))
				return SIGFPE;
			break;
		}
		case RS_BC:
			sig = fp_branch(regs, c, ir, contpc, fault);
			/* A taken branch whose slot was run already has moved EPC on and cleared BD. */
			if (sig || !(regs->cp0_cause & CAUSEF_BD))
				return sig;
			break;
		case RS_S:
		case RS_D:
		case RS_W: sig = fpu_arith(c, regs, ir); break;
		default: return SIGILL;
		}
		break;
	case OP_COP1X: sig = fpux_emu(c, regs, ir, fault); break;
	case OP_SPECIAL:
		if (insn_func(ir) != FUNC_MOVCI)
			return SIGILL;
		if (cc_matches(c->fcr31, ir))
			set_reg(regs, insn_rd(ir), regs->regs[insn_rs(ir)]);
		break;
	default: return SIGILL;
	}
	if (sig)
		return sig;
	regs->cp0_epc = contpc;
	regs->cp0_cause &= ~CAUSEF_BD;
	return 0;
}

/* One instruction at EPC (word ir), with the delay slot of a non-FP branch taken care of. */
int cop1_emulate(ptregs *regs, mips_fpu_struct *c, u32 ir, void **fault)
{
	unsigned long contpc = regs->cp0_epc + 4;
	if (regs->cp0_cause & CAUSEF_BD) {
		if (!is_branch(ir)) {
			regs->cp0_cause &= ~CAUSEF_BD;
		} else {
			unsigned long branch = regs->cp0_epc, ds = branch + 4;
			if (__compute_return_epc(regs) < 0)
				return SIGILL;
			int sig = read_word(ds, ir, fault);
			if (sig) {
				regs->cp0_epc = branch;
				return sig;
			}
			contpc = regs->cp0_epc;
			regs->cp0_epc = branch;
		}
	}
	return emulate_one(regs, c, ir, contpc, fault);
}

} // namespace

int fpu_emulator_cop1Handler(ptregs *regs, mips_fpu_struct *ctx, int has_fpu, void **fault_addr)
{
	const unsigned long entry = regs->cp0_epc;
	unsigned long prev;
	int sig = 0;
	do {
		prev = regs->cp0_epc;
		u32 ir;
		sig = read_word(prev, ir, fault_addr);
		if (sig)
			return sig;
		if (!ir) {
			regs->cp0_epc += 4;
		} else {
			ctx->fcr31 = (ctx->fcr31 & ~3u) | swap_rm(ctx->fcr31 & 3);
			sig = cop1_emulate(regs, ctx, ir, fault_addr);
			ctx->fcr31 = (ctx->fcr31 & ~3u) | swap_rm(ctx->fcr31 & 3);
		}
		if (has_fpu || sig)
			break;
		_cond_resched();
	} while (regs->cp0_epc > prev);
	if (sig == SIGILL && regs->cp0_epc != entry)
		sig = 0;
	return sig;
}
