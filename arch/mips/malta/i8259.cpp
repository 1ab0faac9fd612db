/*
 * The south bridge's cascaded 8259s. Lines are edge-triggered, as on the
 * ISA bus. The pending line is found with the poll command, which
 * acknowledges it as an interrupt-acknowledge cycle would; it is ended by
 * a specific EOI, a slave line's also at the master's cascade line. The
 * masks of both controllers are kept here, so a mask change is one write;
 * the generic layer calls the chip with interrupts masked.
 */
#include <qarno/init.h>
#include <qarno/irqdesc.h>
#include <qarno/irqdomain.h>
#include <asm/board.h>
#include <asm/io.h>
#include <asm/irq.h>
#include "i8259.h"

namespace {

constexpr unsigned long MASTER_CMD = 0x20, MASTER_IMR = 0x21, SLAVE_CMD = 0xa0, SLAVE_IMR = 0xa1;
constexpr u8 ICW1_EDGE_CASCADE_ICW4 = 0x11, ICW4_8086 = 0x01;
constexpr u8 MASTER_VECTORS = 0x00, SLAVE_VECTORS = 0x08; /* unused: lines are polled */
constexpr u8 OCW2_SPECIFIC_EOI = 0x60, OCW3_POLL = 0x0c, POLL_PENDING = 0x80;
constexpr unsigned CASCADE = 2, NR_LINES = 16;

/* Bit n set: line n masked; the cascade line stays open. */
constinit u16 cached_mask = 0xffff;

void write_mask(unsigned line)
{
	if (line < 8)
		outb(cached_mask & 0xff, MASTER_IMR);
	else
		outb(cached_mask >> 8, SLAVE_IMR);
}

void i8259_mask(irq_data *d)
{
	cached_mask |= 1u << d->hwirq;
	write_mask(d->hwirq);
}

void i8259_unmask(irq_data *d)
{
	cached_mask &= ~(1u << d->hwirq);
	write_mask(d->hwirq);
}

void i8259_eoi(irq_data *d)
{
	if (d->hwirq >= 8) {
		outb(OCW2_SPECIFIC_EOI | (d->hwirq & 7), SLAVE_CMD);
		outb(OCW2_SPECIFIC_EOI | CASCADE, MASTER_CMD);
	} else {
		outb(OCW2_SPECIFIC_EOI | d->hwirq, MASTER_CMD);
	}
}

void i8259_mask_ack(irq_data *d)
{
	i8259_mask(d);
	i8259_eoi(d);
}

int i8259_map(irq_domain *, unsigned irq, unsigned long hw)
{
	if (hw != CASCADE)
		irq_set_chip_and_handler_name(irq, &i8259A_chip, handle_level_irq, nullptr);
	return 0;
}

constinit const irq_domain_ops i8259_domain_ops = {
	.match = nullptr,
	.map = i8259_map,
	.unmap = nullptr,
	.xlate = irq_domain_xlate_onecell,
};

/* The pending line of the controller at cmd, acknowledged; -1 for none. */
int poll(unsigned long cmd)
{
	outb(OCW3_POLL, cmd);
	u8 v = inb(cmd);
	return (v & POLL_PENDING) ? v & 7 : -1;
}

} // namespace

constinit irq_chip i8259A_chip = {
	.name = "i8259",
	.ack = i8259_eoi,
	.mask = i8259_mask,
	.mask_ack = i8259_mask_ack,
	.unmask = i8259_unmask,
	.eoi = i8259_eoi,
};

void __init init_i8259_irqs()
{
	outb(0xff, MASTER_IMR);
	outb(0xff, SLAVE_IMR);
	outb(ICW1_EDGE_CASCADE_ICW4, MASTER_CMD);
	outb(MASTER_VECTORS, MASTER_IMR);
	outb(1u << CASCADE, MASTER_IMR); /* the slave hangs on line 2 */
	outb(ICW4_8086, MASTER_IMR);
	outb(ICW1_EDGE_CASCADE_ICW4, SLAVE_CMD);
	outb(SLAVE_VECTORS, SLAVE_IMR);
	outb(CASCADE, SLAVE_IMR); /* its number on the master */
	outb(ICW4_8086, SLAVE_IMR);
	cached_mask = 0xffff & ~(1u << CASCADE);
	write_mask(0);
	write_mask(8);
	irq_domain_add_legacy(nullptr, NR_LINES, I8259A_IRQ_BASE, 0, &i8259_domain_ops, nullptr);
	irq_modify_status(I8259_CASCADE_IRQ, 0, IRQ_NOREQUEST);
}

/* Any write of a mask makes the controller work out its output again; before the set-up there is none to drive. */
void i8259_reassert()
{
	if (cached_mask != 0xffff)
		write_mask(0);
}

int i8259_irq()
{
	int line = poll(MASTER_CMD);
	if (line == (int)CASCADE) {
		int slave = poll(SLAVE_CMD);
		if (slave < 0) {
			/* The slave's request went away: end the master's cascade cycle. */
			outb(OCW2_SPECIFIC_EOI | CASCADE, MASTER_CMD);
			return -1;
		}
		line = 8 + slave;
	}
	return line < 0 ? -1 : (int)I8259A_IRQ_BASE + line;
}
