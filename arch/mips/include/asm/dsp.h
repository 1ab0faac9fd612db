/*
 * The DSP extension's state beyond Hi/Lo: the live accumulators 1-3 and
 * DSPControl, and their moves to and from a task's DSP context. The caller
 * has tested cpu_has_dsp() and runs with Status.MX set (per_cpu_trap_init
 * sets it for every task on a processor with the extension); without it
 * the instructions raise the DSP-disabled exception. In the hosted build
 * the registers are the simulated processor's (sim/dsp.cpp).
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/types.h>
#include <asm/processor.h>
#include <asm/sim.h>

/* The rddsp/wrdsp mask of every DSPControl field (pos, scount, c, ouflag, ccond, EFI). */
constexpr unsigned DSP_MASK = 0x3f;
/* The position field (bits 0-5) that BPOSGE32 tests. */
constexpr u32 DSP_POS = 0x3f;

/* Accumulator ac (1-3), high or low half. */
template <unsigned ac> __always_inline u32 read_dsp_hi()
{
	static_assert(ac >= 1 && ac <= 3);
#ifdef __mips__
	u32 v;
	asm volatile(".set push\n\t.set dsp\n\tmfhi %0, $ac%1\n\t.set pop" : "=r"(v) : "i"(ac));
	return v;
#else
	return sim_dsp_read_acc(ac, 1);
#endif
}

template <unsigned ac> __always_inline u32 read_dsp_lo()
{
	static_assert(ac >= 1 && ac <= 3);
#ifdef __mips__
	u32 v;
	asm volatile(".set push\n\t.set dsp\n\tmflo %0, $ac%1\n\t.set pop" : "=r"(v) : "i"(ac));
	return v;
#else
	return sim_dsp_read_acc(ac, 0);
#endif
}

template <unsigned ac> __always_inline void write_dsp_hi(u32 v)
{
	static_assert(ac >= 1 && ac <= 3);
#ifdef __mips__
	asm volatile(".set push\n\t.set dsp\n\tmthi %z0, $ac%1\n\t.set pop" : : "Jr"(v), "i"(ac));
#else
	sim_dsp_write_acc(ac, 1, v);
#endif
}

template <unsigned ac> __always_inline void write_dsp_lo(u32 v)
{
	static_assert(ac >= 1 && ac <= 3);
#ifdef __mips__
	asm volatile(".set push\n\t.set dsp\n\tmtlo %z0, $ac%1\n\t.set pop" : : "Jr"(v), "i"(ac));
#else
	sim_dsp_write_acc(ac, 0, v);
#endif
}

/* The whole live DSPControl word (rddsp/wrdsp with every field selected). */
__always_inline u32 read_dsp_control()
{
#ifdef __mips__
	u32 v;
	asm volatile(".set push\n\t.set dsp\n\trddsp %0, %1\n\t.set pop" : "=r"(v) : "i"(DSP_MASK));
	return v;
#else
	return sim_dsp_rddsp(DSP_MASK);
#endif
}

__always_inline void write_dsp_control(u32 v)
{
#ifdef __mips__
	asm volatile(".set push\n\t.set dsp\n\twrdsp %z0, %1\n\t.set pop" : : "Jr"(v), "i"(DSP_MASK));
#else
	sim_dsp_wrdsp(v, DSP_MASK);
#endif
}

/* The live registers into / from a DSP context, in its slot order. */
__always_inline void dsp_save_regs(mips_dsp_state *s)
{
	s->dspr[0] = read_dsp_hi<1>();
	s->dspr[1] = read_dsp_lo<1>();
	s->dspr[2] = read_dsp_hi<2>();
	s->dspr[3] = read_dsp_lo<2>();
	s->dspr[4] = read_dsp_hi<3>();
	s->dspr[5] = read_dsp_lo<3>();
	s->dspcontrol = read_dsp_control();
}

__always_inline void dsp_restore_regs(const mips_dsp_state *s)
{
	write_dsp_hi<1>(s->dspr[0]);
	write_dsp_lo<1>(s->dspr[1]);
	write_dsp_hi<2>(s->dspr[2]);
	write_dsp_lo<2>(s->dspr[3]);
	write_dsp_hi<3>(s->dspr[4]);
	write_dsp_lo<3>(s->dspr[5]);
	write_dsp_control(s->dspcontrol);
}

/* The task's DSP context; templates so that this header needs no complete task record. */
template <class Task> __always_inline void save_dsp(Task *t) { dsp_save_regs(&t->thread.dsp); }
template <class Task> __always_inline void restore_dsp(Task *t) { dsp_restore_regs(&t->thread.dsp); }

/* Accumulators 1-3 and DSPControl zeroed: a freshly executed program's DSP state. */
__always_inline void __init_dsp()
{
	constexpr mips_dsp_state zero = {};
	dsp_restore_regs(&zero);
}
