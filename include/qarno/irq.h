/*
 * Interrupt lines of the generic interrupt layer: one descriptor per line
 * number (0-127), the controller record that masks and unmasks a line,
 * and the flow handlers that run a line's handlers. Until the generic
 * layer exists these are stand-ins (kernel/standins-core.cpp) holding the
 * fields the processor and board code use.
 *
 * Locks: a descriptor's fields change with the processor's interrupts
 * masked (the descriptor lock of this one-processor system).
 */
#pragma once

#include <qarno/types.h>

constexpr unsigned NR_IRQS = 128;

/* Settings bits of irq_desc.status. */
constexpr u32 IRQ_LEVEL = 0x100;
constexpr u32 IRQ_PER_CPU = 0x200;
constexpr u32 IRQ_NOPROBE = 0x400;
constexpr u32 IRQ_NOREQUEST = 0x800;

struct irq_chip;
struct irq_desc;
struct irqaction;

/* Each chip operation gets the line's irq_data, the first member of its descriptor. */
struct irq_data {
	u32 irq;        /* the line number */
	irq_chip *chip; /* never null after early set-up */
	void *chip_data;
};

/*
 * A controller's operations, each (irq_data). Null slots: startup falls
 * back to enable, then unmask; the flow handlers skip a null ack or eoi;
 * mask_ack falls back to mask then ack. Called with interrupts masked.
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
};

typedef void (*irq_flow_handler_t)(unsigned irq, irq_desc *desc);

struct irq_desc {
	struct irq_data irq_data;
	irq_flow_handler_t handle_irq; /* null: handle_bad_irq */
	irqaction *action;             /* installed handlers, in installation order */
	u32 status;                    /* IRQ_* settings */
	const char *name;              /* the flow handler's name, or null */
};

/* The descriptor of a line, or null for 128 and above. */
irq_desc *irq_to_desc(unsigned irq);

/* Installs chip (null: none) and flow handler; name is printed after the chip's, may be null. */
void irq_set_chip_and_handler_name(unsigned irq, irq_chip *chip, irq_flow_handler_t handle, const char *name);
/* status = (status & ~clr) | set, for the changeable bits. */
void irq_modify_status(unsigned irq, u32 clr, u32 set);

/* Runs the line's flow handler; -22 for 128 and above. Interrupts masked. */
int generic_handle_irq(unsigned irq);

/* Flow handlers: level lines are masked while their handlers run; per-CPU lines only acknowledged. */
void handle_level_irq(unsigned irq, irq_desc *desc);
void handle_percpu_irq(unsigned irq, irq_desc *desc);
void handle_bad_irq(unsigned irq, irq_desc *desc);

/* The architecture's report of an interrupt on a line nobody configured. */
void ack_bad_irq(unsigned irq);

/*
 * Interrupt domains: a fixed mapping of a controller's lines onto numbers,
 * for set-ups described by a description tree (none on this board).
 */
struct device_node;
struct irq_domain;
struct irq_domain_ops {
	/* Configures number irq for the controller's line hw; 0 or an error. */
	int (*map)(irq_domain *d, unsigned irq, unsigned long hw);
	/* One cell: the line is intspec[0], the trigger type 0; 0 or -22. */
	int (*xlate)(irq_domain *d, device_node *node, const u32 *intspec, unsigned intsize,
		     unsigned long *out_hwirq, unsigned *out_type);
};
struct irq_domain {
	const irq_domain_ops *ops;
	void *host_data;
	device_node *of_node;
	unsigned first_irq; /* number of line first_hwirq */
	unsigned long first_hwirq;
	unsigned size;
};
/* Maps lines first_hwirq.. onto numbers first_irq..; null on failure. */
irq_domain *irq_domain_add_legacy(device_node *node, unsigned size, unsigned first_irq, unsigned long first_hwirq,
				  const irq_domain_ops *ops, void *host_data);
int irq_domain_xlate_onecell(irq_domain *d, device_node *node, const u32 *intspec, unsigned intsize,
			     unsigned long *out_hwirq, unsigned *out_type);
