/*
 * The interrupt descriptor: one per line, in one static table of 128
 * (kernel/irq/irqdesc.cpp). Its first member is the line's irq_data, so
 * a chip operation's irq_data pointer is also the descriptor's address.
 *
 * Locks: [D] the descriptor lock (interrupts masked: guard<desc_lock>, or
 * irq_desc_lock and irq_desc_unlock; it takes no storage);
 * [a] atomic; [c] counters, changed by the flow handlers with interrupts
 * masked.
 */
#pragma once

#include <qarno/irq.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct module;
struct proc_dir_entry;

struct irq_desc {
	struct irq_data irq_data;
	u32 *percpu_count;             /* [c] interrupts delivered on the line */
	irq_flow_handler_t handle_irq; /* [D] handle_bad_irq by default */
	irqaction *action;             /* [D] installed handlers, in installation order; or null */
	u32 status;                    /* [D] IRQ_* settings */
	u32 istate;                    /* [D] IRQS_* (kernel/irq/internals.h) */
	u32 depth;                     /* [D] nested disables; 0 enabled, 1 at boot and after shutdown */
	u32 wake_depth;                /* [D] nested wake-up enables */
	u32 irq_count;                 /* [c] interrupts in the stuck-line detection window */
	u32 last_unhandled;            /* [c] jiffies of the last unhandled interrupt */
	u32 irqs_unhandled;            /* [c] unhandled interrupts in the window */
	unsigned long *percpu_enabled; /* [a] processors a per-processor line is enabled on */
	u32 threads_oneshot;           /* [D] one-shot threads woken and not finished, one bit each */
	int threads_active;            /* [a] woken threads not finished */
	wait_queue_head wait_for_threads; /* until threads_active is 0 */
	proc_dir_entry *dir;           /* /proc/irq/N */
	module *owner;                 /* referenced by every installed handler */
	const char *name;              /* [D] the flow handler's name, or null */
};
static_assert(__builtin_offsetof(irq_desc, irq_data) == 0 && __builtin_offsetof(irq_desc, handle_irq) == 36);
static_assert(__builtin_offsetof(irq_desc, wait_for_threads) == 84 && sizeof(irq_desc) == 104);

inline irq_desc *irq_data_to_desc(irq_data *d) { return reinterpret_cast<irq_desc *>(d); }

/* The descriptor of a line, or null for 128 and above. */
irq_desc *irq_to_desc(unsigned irq);

/* Runs the line's flow handler; 0, or -EINVAL for 128 and above. Interrupts masked. */
int generic_handle_irq(unsigned irq);
inline void generic_handle_irq_desc(unsigned irq, irq_desc *desc) { desc->handle_irq(irq, desc); }

/* The processor's total of delivered interrupts (of its kernel statistics). */
extern unsigned kstat_irqs_sum;
/* The line's delivered-interrupt count; 0 for an invalid line or one without a counter. */
unsigned kstat_irqs_cpu(unsigned irq, int cpu);
unsigned kstat_irqs(unsigned irq);

/*
 * The descriptor with its lock taken (and, with bus, the chip's bus_lock
 * before), or null. check: 0 any line; IRQ_GET_DESC_CHECK_GLOBAL refuses
 * a per-processor-cookie line, IRQ_GET_DESC_CHECK_PERCPU any other.
 */
constexpr unsigned IRQ_GET_DESC_CHECK_GLOBAL = 1;
constexpr unsigned IRQ_GET_DESC_CHECK_PERCPU = 3;
irq_desc *__irq_get_desc_lock(unsigned irq, unsigned long *flags, bool bus, unsigned check);
/* Releases the lock, then (with bus) calls the chip's bus_sync_unlock. */
void __irq_put_desc_unlock(irq_desc *desc, unsigned long flags, bool bus);
