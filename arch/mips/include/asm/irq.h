/*
 * Interrupt numbers and the interrupt entry. Numbers 97-104 are the
 * processor's lines IP0-IP7; a board numbers its own sources below them,
 * and 0 and 105-127 have no source.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/irq.h>
#include <qarno/types.h>

constexpr unsigned MIPS_CPU_IRQ_BASE = 97;

/* Start of interrupt set-up: every number unprobed, then the board's; once, interrupts off. */
void init_IRQ();
/* One pending source: irq_enter, the generic handling of irq, irq_exit. Interrupts off. */
void do_IRQ(unsigned irq);
/* For dispatchers that find no pending source. */
void spurious_interrupt();

/* Spurious and erroneous interrupts; changed atomically. */
extern u32 irq_err_count;

/* Numbers handed out by allocate_irqno. */
extern unsigned long irq_map[BITS_TO_LONGS(NR_IRQS)];
/* The lowest free number, taken atomically; -28 when all are taken. */
int allocate_irqno();
void free_irqno(unsigned irq);
/* Takes 0-16; one already taken is fatal. */
void alloc_legacy_irqno();

/* The closing "ERR" line of /proc/interrupts, right-aligned in prec columns; 0. */
struct seq_file;
int arch_show_interrupts(seq_file *p, int prec);
