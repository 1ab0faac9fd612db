/*
 * Interrupt numbers and the interrupt entry of the processor and the
 * board. Numbers 1-96 are the chip's sources (word w bit b is
 * 1 + 32 * w + b), 97-104 the processor's lines IP0-IP7; 0 and 105-127
 * have no source.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/irq.h>
#include <qarno/types.h>

constexpr unsigned MIPS_CPU_IRQ_BASE = 97;
constexpr unsigned BRCM_IRQ_BASE = 1; /* word 0 bit 0 */
constexpr unsigned BRCM_NR_IRQS = 96;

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

/*
 * The board's level-1 interrupt controller: three words of 32 sources at
 * physical 0x10001400 (status, mask status, mask set, mask clear; each
 * write read back).
 */
constexpr unsigned long BCHIP_L1_BASE = 0x10001400;
constexpr unsigned long BCHIP_L1_STATUS = 0x00, BCHIP_L1_MASK_STATUS = 0x0c;
constexpr unsigned long BCHIP_L1_MASK_SET = 0x18, BCHIP_L1_MASK_CLEAR = 0x24;

extern irq_chip brcm_intc_type;
/* Unmask or mask the chip source of d's number; numbers 97-128 are left alone. */
void brcm_intc_enable(irq_data *d);
void brcm_intc_disable(irq_data *d);
/* The three mask-status words saved at standby entry, and a fourth cleared then. */
extern u32 brcm_irq_state[4];
/* Masks every chip source but wake_irq (1-96; any other number unmasks none). */
void brcm_irq_standby_enter(int wake_irq);
/* Unmasks exactly the sources unmasked before standby. */
void brcm_irq_standby_exit();
