/*
 * Inside the interrupt layer: the internal state bits of a descriptor,
 * its lock, the functions that drive a line's chip (all with the lock
 * held) and the calls into the spurious-interrupt and resend code.
 */
#pragma once

#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/irqflags.h>

/* Internal state bits of irq_desc.istate. */
constexpr u32 IRQS_AUTODETECT = 0x001;        /* started for autoprobing */
constexpr u32 IRQS_SPURIOUS_DISABLED = 0x002; /* disabled as stuck, polled instead */
constexpr u32 IRQS_POLL_INPROGRESS = 0x008;   /* being polled */
constexpr u32 IRQS_ONESHOT = 0x020;           /* masked until its threads finish */
constexpr u32 IRQS_REPLAY = 0x040;            /* a retrigger was asked for and has not come back */
constexpr u32 IRQS_WAITING = 0x080;           /* autoprobe: no interrupt seen yet */
constexpr u32 IRQS_PENDING = 0x200;           /* an interrupt came that was not run */

/*
 * The descriptor lock of this one processor: interrupts masked, the
 * previous state kept; it takes no storage in irq_desc. guard<desc_lock>
 * g(desc); holds it for a scope.
 */
inline unsigned long irq_desc_lock(irq_desc *) { return local_irq_save(); }
inline void irq_desc_unlock(irq_desc *, unsigned long flags) { local_irq_restore(flags); }

struct desc_lock {
	using object = irq_desc;
	using state = unsigned long;
	static __always_inline state lock(irq_desc *desc) { return irq_desc_lock(desc); }
	static __always_inline void unlock(irq_desc *desc, state flags) { irq_desc_unlock(desc, flags); }
};

inline irq_desc *irq_get_desc_lock(unsigned irq, unsigned long *flags, unsigned check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
inline void irq_put_desc_unlock(irq_desc *desc, unsigned long flags) { __irq_put_desc_unlock(desc, flags, false); }
inline irq_desc *irq_get_desc_buslock(unsigned irq, unsigned long *flags, unsigned check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
inline void irq_put_desc_busunlock(irq_desc *desc, unsigned long flags) { __irq_put_desc_unlock(desc, flags, true); }

inline void irqd_set(irq_data *d, u32 bits) { d->state |= bits; }
inline void irqd_clear(irq_data *d, u32 bits) { d->state &= ~bits; }

/* Line control, descriptor lock held. startup returns the chip's startup result or 0. */
unsigned irq_startup(irq_desc *desc, bool resend);
void irq_shutdown(irq_desc *desc);
void irq_enable(irq_desc *desc);
void irq_disable(irq_desc *desc);
void irq_percpu_enable(irq_desc *desc, unsigned cpu);
void irq_percpu_disable(irq_desc *desc, unsigned cpu);
void mask_irq(irq_desc *desc);
void unmask_irq(irq_desc *desc);
/* mask_ack, or mask then ack; the line is marked masked either way. */
void mask_ack_irq(irq_desc *desc);
/* Programs flags & 0xf through the chip's set_type; 0 or the chip's error. */
int __irq_set_trigger(irq_desc *desc, unsigned irq, unsigned long flags);

/* Counting an interrupt: the line's delivered count and the processor's total. */
void kstat_incr_irqs_this_cpu(unsigned irq, irq_desc *desc);

/* The descriptor report of handle_bad_irq and of no_irq_chip's ack. */
void print_irq_desc(unsigned irq, irq_desc *desc);

/* Spurious-interrupt detection and resend (spurious.cpp). */
extern bool noirqdebug;
extern int irqfixup; /* 0 off, 1 "irqfixup", 2 "irqpoll" */
void note_interrupt(unsigned irq, irq_desc *desc, irqreturn_t action_ret);
void check_irq_resend(irq_desc *desc, unsigned irq);
/* On one processor: never handle the interrupt (after a one-time warning). */
bool irq_wait_for_poll(irq_desc *desc);

/* Undoes one disable of the line (the nesting of enable_irq), descriptor lock held. */
void __enable_irq(irq_desc *desc, unsigned irq);
/* Adds one disable; the first disables the line. Descriptor lock held. */
void __disable_irq(irq_desc *desc, unsigned irq);

/* The slow-bus chip hooks around a request, free or line control (may sleep). */
inline void chip_bus_lock(irq_desc *desc)
{
	if (desc->irq_data.chip->bus_lock)
		desc->irq_data.chip->bus_lock(&desc->irq_data);
}
inline void chip_bus_sync_unlock(irq_desc *desc)
{
	if (desc->irq_data.chip->bus_sync_unlock)
		desc->irq_data.chip->bus_sync_unlock(&desc->irq_data);
}

/* The line's /proc/irq/N entries (kernel/irq/proc.cpp). Process context. */
void register_irq_proc(unsigned irq, irq_desc *desc);
void register_handler_proc(unsigned irq, irqaction *action);
void unregister_handler_proc(unsigned irq, irqaction *action);
/* Removes /proc/irq/N again (nothing in this system calls it). */
void unregister_irq_proc(unsigned irq, irq_desc *desc);
