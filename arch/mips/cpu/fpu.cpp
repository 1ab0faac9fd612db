#include <asm/fpu.h>

#ifdef __mips__ /* hosted: sim/switch.cpp */

#define FPU_EVEN_REGS(op, base)                                                                  \
	op " $f0, 0(" base ")\n\t" op " $f2, 16(" base ")\n\t" op " $f4, 32(" base ")\n\t"         \
	op " $f6, 48(" base ")\n\t" op " $f8, 64(" base ")\n\t" op " $f10, 80(" base ")\n\t"       \
	op " $f12, 96(" base ")\n\t" op " $f14, 112(" base ")\n\t" op " $f16, 128(" base ")\n\t"   \
	op " $f18, 144(" base ")\n\t" op " $f20, 160(" base ")\n\t" op " $f22, 176(" base ")\n\t"  \
	op " $f24, 192(" base ")\n\t" op " $f26, 208(" base ")\n\t" op " $f28, 224(" base ")\n\t"  \
	op " $f30, 240(" base ")\n\t"

void fpu_save_regs(mips_fpu_struct *ctx)
{
	u32 fcsr;
	asm volatile(".set push\n\t.set hardfloat\n\t"
		     "cfc1 %0, $31\n\t" FPU_EVEN_REGS("sdc1", "%1") ".set pop"
		     : "=&r"(fcsr)
		     : "r"(ctx->fpr)
		     : "memory");
	ctx->fcr31 = fcsr;
}

void fpu_restore_regs(const mips_fpu_struct *ctx)
{
	asm volatile(".set push\n\t.set hardfloat\n\t" FPU_EVEN_REGS("ldc1", "%0") "ctc1 %1, $31\n\t.set pop"
		     :
		     : "r"(ctx->fpr), "r"(ctx->fcr31)
		     : "memory");
}

void fpu_init_regs()
{
	static constexpr mips_fpu_struct ones = [] {
		mips_fpu_struct c{};
		for (auto &r : c.fpr)
			r = ~0ull;
		return c;
	}();
	fpu_restore_regs(&ones);
}

#endif /* the hosted FPU moves are sim/switch.cpp's */

/*
 * The task-level FP operations: the context lives in the task record
 * (thread.fpu); TIF_USEDFPU says whether the live FPU holds it.
 */
#include <qarno/errno.h>
#include <qarno/sched.h>
#include <qarno/uaccess.h>
#include <asm/mipsregs.h>
#include <asm/sim.h>
#include <asm/traps.h>

void _save_fp(task_struct *t) { fpu_save_regs(&t->thread.fpu); }
void _restore_fp(task_struct *t) { fpu_restore_regs(&t->thread.fpu); }

void _init_fpu()
{
	write_c0_status(read_c0_status() | ST0_CU1);
	fpu_init_regs();
}

namespace {

constexpr unsigned long SC_FPREGS = 272, SC_FPC_CSR = 532;

u64 *sc_fpreg(sigcontext *sc, int n) { return reinterpret_cast<u64 *>(reinterpret_cast<char *>(sc) + SC_FPREGS) + n; }
u32 *sc_fcsr(sigcontext *sc) { return reinterpret_cast<u32 *>(reinterpret_cast<char *>(sc) + SC_FPC_CSR); }

} // namespace

int _save_fp_context(sigcontext *sc)
{
	mips_fpu_struct live;
	fpu_save_regs(&live);
	for (int i = 0; i < 32; i += 2)
		if (user_write_value(live.fpr[i], sc_fpreg(sc, i)))
			return -EFAULT;
	return user_write_value(live.fcr31, sc_fcsr(sc)) ? -EFAULT : 0;
}

int _restore_fp_context(sigcontext *sc)
{
	/* Read whole before loading: a context cut short must not leave the FPU half-loaded. */
	mips_fpu_struct ctx = {};
	for (int i = 0; i < 32; i += 2)
		if (user_read_value(ctx.fpr[i], sc_fpreg(sc, i)))
			return -EFAULT;
	if (user_read_value(ctx.fcr31, sc_fcsr(sc)))
		return -EFAULT;
	fpu_restore_regs(&ctx);
	return 0;
}

bool used_math() { return get_current()->flags & PF_USED_MATH; }
void set_used_math() { get_current()->flags |= PF_USED_MATH; }

u32 read_fpu_fcsr()
{
#ifdef __mips__ /* hosted: sim/switch.cpp */
	u32 v;
	asm volatile(".set push\n\t.set hardfloat\n\tcfc1 %0, $31\n\t.set pop" : "=r"(v));
	return v;
#else
	return sim_fpu_file.fcr31;
#endif
}
