/*
 * The processor's eight interrupt lines as numbers 97-104: their
 * controller records and set-up. Mask changes read-modify-write Status
 * with interrupts masked (the generic layer calls them so).
 */
#pragma once

#include <qarno/irq.h>

extern irq_chip mips_cpu_irq_controller;
/* For the two software lines on processors with the MT extension. */
extern irq_chip mips_mt_cpu_irq_controller;

/* Masks and clears all eight lines, then installs the controllers with the per-CPU flow. */
void mips_cpu_irq_init();

/* Description-tree set-up (unused on this board): a legacy domain of 8 lines at 97; panics on failure. */
int mips_cpu_intc_init(device_node *of_node, device_node *parent);
int mips_cpu_intc_map(irq_domain *d, unsigned irq, unsigned long hw);
extern const irq_domain_ops mips_cpu_intc_irq_domain_ops;
