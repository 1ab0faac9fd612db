/*
 * The host processor's own IEEE arithmetic (SSE), for checking the
 * software library against hardware no one here wrote. Each operation
 * runs with every exception masked, the rounding mode given in the
 * library's numbering, and reports its flags in the library's bits.
 * Hosted build only: the kernel is built without FP registers, so the
 * operations are whole asm blocks on memory operands.
 */
#pragma once

#include <qarno/types.h>
#include "arch/mips/fpu-emu/ieee754.h"

namespace host_fpu {

/* MXCSR: every exception masked, the rounding control from the library's mode. */
inline u32 mxcsr_for(unsigned rm)
{
	static const u32 rc[4] = { 0, 3, 1, 2 }; /* RN, RZ, RD (down), RU (up) */
	return 0x1f80 | rc[rm] << 13;
}

/* The library's exception bits of MXCSR's flags (the denormal-operand flag has no counterpart). */
inline u32 flags_of(u32 mxcsr)
{
	u32 f = 0;
	if (mxcsr & 0x01) f |= IEEE754_INVALID_OPERATION;
	if (mxcsr & 0x04) f |= IEEE754_ZERO_DIVIDE;
	if (mxcsr & 0x08) f |= IEEE754_OVERFLOW;
	if (mxcsr & 0x10) f |= IEEE754_UNDERFLOW;
	if (mxcsr & 0x20) f |= IEEE754_INEXACT;
	return f;
}

struct outcome {
	u64 bits;  /* the result: a value in the low 32 or all 64 bits, or an integer */
	u32 flags; /* library exception bits */
};

enum op : unsigned {
	SP_ADD, SP_SUB, SP_MUL, SP_DIV, SP_SQRT, DP_ADD, DP_SUB, DP_MUL, DP_DIV, DP_SQRT,
	SP_TO_DP, DP_TO_SP, SI_TO_SP, SI_TO_DP, SP_TO_SI, DP_TO_SI,
};

#define HOST_FPU_RUN(insns)                                                                          \
	asm volatile("ldmxcsr %[csr]\n\t" insns "\n\tstmxcsr %[csr]"                                  \
		     : [csr] "+m"(csr), [r] "=m"(r)                                                    \
		     : [x] "m"(x), [y] "m"(y)                                                          \
		     : "eax", "memory")

/* x and y hold the operands' patterns (a single in the low 32 bits, an integer as its 32 bits). */
inline outcome run(op o, u64 x, u64 y, unsigned rm)
{
	u32 csr = mxcsr_for(rm);
	u64 r = 0;
	switch (o) {
	case SP_ADD: HOST_FPU_RUN("movss %[x], %%xmm0\n\taddss %[y], %%xmm0\n\tmovss %%xmm0, %[r]"); break;
	case SP_SUB: HOST_FPU_RUN("movss %[x], %%xmm0\n\tsubss %[y], %%xmm0\n\tmovss %%xmm0, %[r]"); break;
	case SP_MUL: HOST_FPU_RUN("movss %[x], %%xmm0\n\tmulss %[y], %%xmm0\n\tmovss %%xmm0, %[r]"); break;
	case SP_DIV: HOST_FPU_RUN("movss %[x], %%xmm0\n\tdivss %[y], %%xmm0\n\tmovss %%xmm0, %[r]"); break;
	case SP_SQRT: HOST_FPU_RUN("sqrtss %[x], %%xmm0\n\tmovss %%xmm0, %[r]"); break;
	case DP_ADD: HOST_FPU_RUN("movsd %[x], %%xmm0\n\taddsd %[y], %%xmm0\n\tmovsd %%xmm0, %[r]"); break;
	case DP_SUB: HOST_FPU_RUN("movsd %[x], %%xmm0\n\tsubsd %[y], %%xmm0\n\tmovsd %%xmm0, %[r]"); break;
	case DP_MUL: HOST_FPU_RUN("movsd %[x], %%xmm0\n\tmulsd %[y], %%xmm0\n\tmovsd %%xmm0, %[r]"); break;
	case DP_DIV: HOST_FPU_RUN("movsd %[x], %%xmm0\n\tdivsd %[y], %%xmm0\n\tmovsd %%xmm0, %[r]"); break;
	case DP_SQRT: HOST_FPU_RUN("sqrtsd %[x], %%xmm0\n\tmovsd %%xmm0, %[r]"); break;
	case SP_TO_DP: HOST_FPU_RUN("cvtss2sd %[x], %%xmm0\n\tmovsd %%xmm0, %[r]"); break;
	case DP_TO_SP: HOST_FPU_RUN("cvtsd2ss %[x], %%xmm0\n\tmovss %%xmm0, %[r]"); break;
	case SI_TO_SP: HOST_FPU_RUN("cvtsi2ssl %[x], %%xmm0\n\tmovss %%xmm0, %[r]"); break;
	case SI_TO_DP: HOST_FPU_RUN("cvtsi2sdl %[x], %%xmm0\n\tmovsd %%xmm0, %[r]"); break;
	case SP_TO_SI: HOST_FPU_RUN("cvtss2si %[x], %%eax\n\tmovl %%eax, %[r]"); break;
	case DP_TO_SI: HOST_FPU_RUN("cvtsd2si %[x], %%eax\n\tmovl %%eax, %[r]"); break;
	}
	return { r, flags_of(csr) };
}

#undef HOST_FPU_RUN

/* An ordered compare's relation (IEEE754_CLT/CEQ/CGT/CUN) and flags; signalling: comisd, else ucomisd. */
inline outcome compare(bool dbl, u64 x, u64 y, bool signalling)
{
	u32 csr = mxcsr_for(IEEE754_RN);
	u32 fl = 0;
	if (dbl) {
		if (signalling)
			asm volatile("ldmxcsr %[csr]\n\tmovsd %[x], %%xmm0\n\tcomisd %[y], %%xmm0\n\tpushf\n\tpopl %[f]\n\tstmxcsr %[csr]"
				     : [csr] "+m"(csr), [f] "=r"(fl) : [x] "m"(x), [y] "m"(y) : "cc", "memory");
		else
			asm volatile("ldmxcsr %[csr]\n\tmovsd %[x], %%xmm0\n\tucomisd %[y], %%xmm0\n\tpushf\n\tpopl %[f]\n\tstmxcsr %[csr]"
				     : [csr] "+m"(csr), [f] "=r"(fl) : [x] "m"(x), [y] "m"(y) : "cc", "memory");
	} else {
		u32 a = (u32)x, b = (u32)y;
		if (signalling)
			asm volatile("ldmxcsr %[csr]\n\tmovss %[x], %%xmm0\n\tcomiss %[y], %%xmm0\n\tpushf\n\tpopl %[f]\n\tstmxcsr %[csr]"
				     : [csr] "+m"(csr), [f] "=r"(fl) : [x] "m"(a), [y] "m"(b) : "cc", "memory");
		else
			asm volatile("ldmxcsr %[csr]\n\tmovss %[x], %%xmm0\n\tucomiss %[y], %%xmm0\n\tpushf\n\tpopl %[f]\n\tstmxcsr %[csr]"
				     : [csr] "+m"(csr), [f] "=r"(fl) : [x] "m"(a), [y] "m"(b) : "cc", "memory");
	}
	/* ZF, PF, CF: 111 unordered, 100 equal, 001 less, 000 greater. */
	bool zf = fl & 0x40, pf = fl & 0x04, cf = fl & 0x01;
	int rel = pf ? IEEE754_CUN : zf ? IEEE754_CEQ : cf ? IEEE754_CLT : IEEE754_CGT;
	return { (u64)rel, flags_of(csr) };
}

} // namespace host_fpu
