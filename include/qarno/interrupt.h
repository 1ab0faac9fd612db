/*
 * Interrupt handlers and hard-interrupt context. Until the generic layer
 * exists, setup_irq, irq_enter and irq_exit are stand-ins
 * (kernel/standins-core.cpp).
 */
#pragma once

#include <qarno/types.h>

/* Handler results. */
enum irqreturn_t : int {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1,
	IRQ_WAKE_THREAD = 2,
};

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

/* Request flags of irqaction.flags. */
constexpr u32 IRQF_SHARED = 0x00080;
constexpr u32 IRQF_TIMER = 0x00200;     /* never polled */
constexpr u32 IRQF_PERCPU = 0x00400;
constexpr u32 IRQF_NO_SUSPEND = 0x04000;
constexpr u32 IRQF_NO_THREAD = 0x10000;

/* One handler on one line; static for setup_irq. */
struct irqaction {
	irq_handler_t handler;
	void *dev_id;
	irqaction *next; /* the line's next action; new ones go last */
	u32 irq;         /* set when installed */
	u32 flags;       /* IRQF_* */
	const char *name;
};

/* Installs a static action on line irq and, for its first action, starts the line up; 0 or an error. */
int setup_irq(unsigned irq, irqaction *act);

/* Enter and leave hard-interrupt context; irq_exit runs pending software interrupts at the outermost level. */
void irq_enter();
void irq_exit();

/*
 * Bottom-half sections: software interrupts are held off between the two
 * calls, which nest; local_bh_enable runs what became pending meanwhile.
 * Stand-ins (kernel/standins-core.cpp) until software interrupts exist.
 */
void local_bh_disable();
void local_bh_enable();

/*
 * Software interrupts: ten vectors, run on the way out of a hard interrupt
 * or by ksoftirqd, in vector order.
 */
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ = 1,
	NET_TX_SOFTIRQ = 2,
	NET_RX_SOFTIRQ = 3,
	BLOCK_SOFTIRQ = 4,
	BLOCK_IOPOLL_SOFTIRQ = 5,
	TASKLET_SOFTIRQ = 6,
	SCHED_SOFTIRQ = 7,
	HRTIMER_SOFTIRQ = 8,
	RCU_SOFTIRQ = 9,
	NR_SOFTIRQS = 10,
};

struct softirq_action {
	void (*action)(softirq_action *h);
};

/* Installs the action of vector nr. */
void open_softirq(int nr, void (*action)(softirq_action *));
/* Marks vector nr pending; the _irqoff form expects interrupts masked. */
void raise_softirq(unsigned int nr);
void raise_softirq_irqoff(unsigned int nr);
