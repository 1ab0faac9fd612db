/*
 * Interrupt context: counts kept in the running task's preemption count
 * (its thread_info), one field each.
 */
#pragma once

#include <qarno/types.h>
#include <asm/thread_info.h>

#define SOFTIRQ_OFFSET 0x00000100u /* added while software interrupts are served */
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET) /* added by a bottom-half disable */
#define HARDIRQ_OFFSET 0x00010000u
#define NMI_OFFSET 0x04000000u

#define SOFTIRQ_MASK 0x0000ff00u
#define HARDIRQ_MASK 0x03ff0000u
#define NMI_MASK 0x04000000u

/* The processor's interrupt statistics; the first word is the pending mask of the software interrupts. */
struct irq_cpustat_t {
	u32 __softirq_pending; /* bit n: vector n pending; changed with interrupts masked */
};
extern irq_cpustat_t irq_stat;

inline u32 local_softirq_pending() { return irq_stat.__softirq_pending; }
inline void set_softirq_pending(u32 x) { irq_stat.__softirq_pending = x; }
inline void or_softirq_pending(u32 x) { irq_stat.__softirq_pending |= x; }

/* The preemption count lives in the thread record: it follows the task across switches. */
inline u32 preempt_count() { return (u32)current_thread_info()->preempt_count; }
inline void preempt_count_add(u32 val) { current_thread_info()->preempt_count += (int)val; }
inline void preempt_count_sub(u32 val) { current_thread_info()->preempt_count -= (int)val; }

inline bool in_irq() { return preempt_count() & HARDIRQ_MASK; }
/* Software interrupts served or bottom halves disabled. */
inline bool in_softirq() { return preempt_count() & SOFTIRQ_MASK; }
inline bool in_serving_softirq() { return preempt_count() & SOFTIRQ_OFFSET; }
inline bool in_nmi() { return preempt_count() & NMI_MASK; }
/* Any interrupt context, bottom halves disabled included. */
inline bool in_interrupt() { return preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK); }
