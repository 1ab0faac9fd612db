/*
 * The south bridge's two cascaded 8259 interrupt controllers: ISA lines
 * 0-15 are interrupt numbers 0-15, the slave's eight (8-15) behind the
 * master's line 2, all raising the processor's line IP2.
 */
#pragma once

#include <qarno/irq.h>

constexpr unsigned I8259A_IRQ_BASE = 0;
constexpr unsigned I8259_CASCADE_IRQ = I8259A_IRQ_BASE + 2;
/* The Super I/O's first 16550. */
constexpr unsigned MALTA_COM1_IRQ = I8259A_IRQ_BASE + 4;

extern irq_chip i8259A_chip;
/* Programs both controllers with every line masked and maps the lines; interrupts off, once. */
void init_i8259_irqs();
/* The pending line's number, acknowledged to its controller; -1 when none is pending. */
int i8259_irq();
/* Has the master drive its output to the processor anew, as its lines stand; interrupts off. */
void i8259_reassert();
