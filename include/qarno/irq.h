/*
 * Interrupt lines of the generic interrupt layer: the controller record
 * that drives a line (irq_chip), the per-line data each chip operation
 * gets (irq_data), the settings and state bits, the setters board code
 * and interrupt domains configure lines with, and the flow handlers that
 * run a line's handlers (kernel/irq/).
 *
 * Locks: [D] the descriptor lock (on this one processor: the processor's
 * interrupts masked, the previous state saved); [I] set once when the line
 * is configured.
 */
#pragma once

#include <qarno/types.h>

constexpr unsigned NR_IRQS = 128;
/* The lines there are: NR_IRQS, the table cannot grow. */
extern unsigned nr_irqs;

/* Trigger types (also the low four bits of request flags). */
constexpr u32 IRQ_TYPE_NONE = 0x0;
constexpr u32 IRQ_TYPE_EDGE_RISING = 0x1;
constexpr u32 IRQ_TYPE_EDGE_FALLING = 0x2;
constexpr u32 IRQ_TYPE_EDGE_BOTH = 0x3;
constexpr u32 IRQ_TYPE_LEVEL_HIGH = 0x4;
constexpr u32 IRQ_TYPE_LEVEL_LOW = 0x8;
constexpr u32 IRQ_TYPE_LEVEL_MASK = 0xc;
constexpr u32 IRQ_TYPE_SENSE_MASK = 0xf;
constexpr u32 IRQ_TYPE_PROBE = 0x10; /* to set_type only while autoprobing */

/* Settings bits of irq_desc.status. */
constexpr u32 IRQ_LEVEL = 0x100;
constexpr u32 IRQ_PER_CPU = 0x200;
constexpr u32 IRQ_NOPROBE = 0x400;
constexpr u32 IRQ_NOREQUEST = 0x800;
constexpr u32 IRQ_NOAUTOEN = 0x1000;
constexpr u32 IRQ_NO_BALANCING = 0x2000;
constexpr u32 IRQ_MOVE_PCNTXT = 0x4000;
constexpr u32 IRQ_NESTED_THREAD = 0x8000;
constexpr u32 IRQ_NOTHREAD = 0x10000;
constexpr u32 IRQ_PER_CPU_DEVID = 0x20000;
/* The bits irq_modify_status may change. */
constexpr u32 IRQF_MODIFY_MASK = 0x3ff0f;

/* State bits of irq_data.state. */
constexpr u32 IRQD_TRIGGER_MASK = 0xf;
constexpr u32 IRQD_NO_BALANCING = 0x400;
constexpr u32 IRQD_PER_CPU = 0x800;
constexpr u32 IRQD_LEVEL = 0x2000;
constexpr u32 IRQD_WAKEUP_STATE = 0x4000;
constexpr u32 IRQD_MOVE_PCNTXT = 0x8000;
constexpr u32 IRQD_IRQ_DISABLED = 0x10000;
constexpr u32 IRQD_IRQ_MASKED = 0x20000;
constexpr u32 IRQD_IRQ_INPROGRESS = 0x40000;

/* Chip flags of irq_chip.flags. */
constexpr u32 IRQCHIP_SET_TYPE_MASKED = 0x01;   /* mask the line around set_type */
constexpr u32 IRQCHIP_EOI_IF_HANDLED = 0x02;    /* the fast-EOI flow ends only interrupts it ran */
constexpr u32 IRQCHIP_ONOFFLINE_ENABLED = 0x08; /* cpu_online/offline only for enabled lines */
constexpr u32 IRQCHIP_SKIP_SET_WAKE = 0x10;     /* wake-up arming succeeds without set_wake */
constexpr u32 IRQCHIP_ONESHOT_SAFE = 0x20;      /* one-shot requests need no masking */

struct irq_chip;
struct irq_desc;
struct irq_domain;
struct irqaction;
struct module;
struct seq_file;

/* A message-signalled interrupt's descriptor: only the field used so far, the line it serves. */
struct msi_desc {
	u32 irq;
};

/* Each chip operation gets the line's irq_data, the first member of its descriptor. */
struct irq_data {
	u32 irq;          /* [I] the line number, 0-127 */
	u32 hwirq;        /* [D] the controller's number, set by a domain */
	u32 state;        /* [D] IRQD_* */
	irq_chip *chip;   /* [D] no_irq_chip when unconfigured; never null */
	irq_domain *domain; /* [D] the domain the line is mapped in, or null */
	void *handler_data; /* [D] the flow handler's */
	void *chip_data;    /* [D] the chip's */
	struct msi_desc *msi_desc; /* [D] or null */
};
static_assert(sizeof(irq_data) == 32 && __builtin_offsetof(irq_data, chip) == 12);

/*
 * A controller's operations, each (irq_data) unless stated, called with
 * the descriptor lock held. A null slot is skipped, or the line control
 * functions fall back in a fixed order (kernel/irq/chip.cpp): startup to
 * enable to unmask; shutdown to disable to mask; mask_ack to mask then ack.
 */
struct irq_chip {
	const char *name; /* shown in /proc/interrupts */
	unsigned (*startup)(irq_data *d);
	void (*shutdown)(irq_data *d);
	void (*enable)(irq_data *d);
	void (*disable)(irq_data *d);
	void (*ack)(irq_data *d);
	void (*mask)(irq_data *d);
	void (*mask_ack)(irq_data *d);
	void (*unmask)(irq_data *d);
	void (*eoi)(irq_data *d);
	int (*set_affinity)(irq_data *d, const void *dest, bool force); /* unused on one processor */
	int (*retrigger)(irq_data *d); /* nonzero: the controller resends the interrupt */
	/* 0 accepted; 1 accepted, the chip stored the type in state itself; else a failure. */
	int (*set_type)(irq_data *d, unsigned type);
	int (*set_wake)(irq_data *d, unsigned on);
	void (*bus_lock)(irq_data *d);        /* may sleep: slow-bus chips */
	void (*bus_sync_unlock)(irq_data *d); /* writes the configuration out; may sleep */
	void (*cpu_online)(irq_data *d);
	void (*cpu_offline)(irq_data *d);
	void (*chip_suspend)(irq_data *d);
	void (*chip_resume)(irq_data *d);
	void (*chip_pm_shutdown)(irq_data *d);
	void (*print_chip)(irq_data *d, seq_file *p); /* replaces the name in /proc/interrupts */
	u32 flags;                                    /* IRQCHIP_* */
};
static_assert(sizeof(irq_chip) == 92 && __builtin_offsetof(irq_chip, eoi) == 36);

typedef void (*irq_flow_handler_t)(unsigned irq, irq_desc *desc);

inline u32 irqd_get_trigger_type(const irq_data *d) { return d->state & IRQD_TRIGGER_MASK; }
inline bool irqd_irq_disabled(const irq_data *d) { return d->state & IRQD_IRQ_DISABLED; }
inline bool irqd_irq_masked(const irq_data *d) { return d->state & IRQD_IRQ_MASKED; }
inline bool irqd_irq_inprogress(const irq_data *d) { return d->state & IRQD_IRQ_INPROGRESS; }

/* The built-in chips: every unconfigured line's, and one whose operations do nothing. */
extern irq_chip no_irq_chip;
extern irq_chip dummy_irq_chip;

/* The line's irq_data, or null for 128 and above. */
irq_data *irq_get_irq_data(unsigned irq);

/*
 * Configuration setters: each takes the descriptor lock and returns 0, or
 * -EINVAL for 128 and above (irq_modify_status ignores those).
 */
/* Installs chip (null: no_irq_chip) and marks the line taken. */
int irq_set_chip(unsigned irq, irq_chip *chip);
int irq_set_handler_data(unsigned irq, void *data);
int irq_set_chip_data(unsigned irq, void *data);
int irq_set_msi_desc_off(unsigned irq_base, unsigned irq_offset, msi_desc *entry);
int irq_set_msi_desc(unsigned irq, msi_desc *entry);
/* status = (status & ~clr) | set, over IRQF_MODIFY_MASK; the mirrored state bits follow. */
void irq_modify_status(unsigned irq, u32 clr, u32 set);
/* Programs the trigger type (type & 0xf) with the bus lock; 0 or the chip's error. */
int irq_set_irq_type(unsigned irq, unsigned type);
/* Makes a per-processor line with a per-processor cookie; 0, -EINVAL or -ENOMEM. */
int irq_set_percpu_devid(unsigned irq);
/*
 * Installs the flow handler (null: handle_bad_irq, which also disables the
 * line); refused with a warning while the line's chip is no_irq_chip. A
 * chained handler (a cascade) starts the line up at once.
 */
void __irq_set_handler(unsigned irq, irq_flow_handler_t handle, int is_chained, const char *name);
/* irq_set_chip, then __irq_set_handler unchained; name is printed after the chip's, may be null. */
void irq_set_chip_and_handler_name(unsigned irq, irq_chip *chip, irq_flow_handler_t handle, const char *name);

/* For every taken line: the chip's cpu_online/cpu_offline (see IRQCHIP_ONOFFLINE_ENABLED). */
void irq_cpu_online();
void irq_cpu_offline();

/*
 * Flow handlers, in hard-interrupt context with interrupts masked. Level
 * lines are masked and acknowledged before their handlers run, edge lines
 * acknowledged (and their edges met while running replayed), fast-EOI
 * lines ended afterwards; simple lines get no controller handling at all;
 * per-processor lines are acknowledged and ended around the chain without
 * the descriptor lock.
 */
void handle_simple_irq(unsigned irq, irq_desc *desc);
void handle_level_irq(unsigned irq, irq_desc *desc);
void handle_edge_irq(unsigned irq, irq_desc *desc);
void handle_fasteoi_irq(unsigned irq, irq_desc *desc);
void handle_percpu_irq(unsigned irq, irq_desc *desc);
void handle_percpu_devid_irq(unsigned irq, irq_desc *desc);
/* The in-progress protocol around the chain walk (lock held); the chain's result. */
enum irqreturn_t : int;
irqreturn_t handle_irq_event(irq_desc *desc);
/* Runs every handler from action on, wakes their threads; the OR of their results. */
irqreturn_t handle_irq_event_percpu(irq_desc *desc, irqaction *action);
/* The default: the descriptor report, the count and the board's ack_bad_irq. */
void handle_bad_irq(unsigned irq, irq_desc *desc);
/* Runs a nested line's thread function from the parent's thread (process context). */
void handle_nested_irq(unsigned irq);

/* The architecture's report of an interrupt on a line nobody configured. */
void ack_bad_irq(unsigned irq);

/* Line-number allocation over the bitmap of taken lines (process context). */
/* The first line of a free run of cnt at irq (irq >= 0) or from; -EINVAL, -EEXIST or -ENOMEM. */
int __irq_alloc_descs(int irq, unsigned from, unsigned cnt, int node, module *owner);
inline int irq_alloc_descs(int irq, unsigned from, unsigned cnt, int node)
{
	return __irq_alloc_descs(irq, from, cnt, node, nullptr);
}
/* Takes exactly from..from+cnt-1; 0, -EINVAL or -EEXIST. */
int irq_reserve_irqs(unsigned from, unsigned cnt);
/* Resets the descriptors of the range to their defaults and frees their numbers. */
void irq_free_descs(unsigned from, unsigned cnt);
inline void irq_free_desc(unsigned irq) { irq_free_descs(irq, 1); }
/* The first taken line at or after offset, or NR_IRQS. */
unsigned irq_get_next_irq(unsigned offset);
/* Resets the line's descriptor to its defaults (null owner). */
void dynamic_irq_cleanup(unsigned irq);

/* Boot: the descriptor table's set-up; once, before interrupts are enabled; 0. */
int early_irq_init();
int arch_early_irq_init();
int arch_probe_nr_irqs();
/* Boot, before the initialisation levels: /proc/irq and every line's entry. */
void init_irq_proc();
/* One row of /proc/interrupts for the position *v (0 to nr_irqs, the last the summary lines): 0. */
int show_interrupts(seq_file *p, void *v);

#include <qarno/irqdesc.h>
#include <qarno/irqdomain.h>
