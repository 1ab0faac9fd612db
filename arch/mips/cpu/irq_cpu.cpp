/*
 * The processor's interrupt lines: line n (IP0-IP7) is number 97 + n,
 * masked and unmasked in Status.IM. Lines 0 and 1 are software interrupts:
 * they stay pending until their Cause bit is cleared, which on MT
 * processors is done with the other virtual processors stopped, since
 * they share Cause.
 */
#include <qarno/kernel.h>
#include <asm/cpu-features.h>
#include <asm/irq.h>
#include <asm/irq_cpu.h>
#include <asm/mipsmtregs.h>
#include <asm/mipsregs.h>

namespace {

u32 line_bit(const irq_data *d) { return STATUSF_IP0 << (d->irq - MIPS_CPU_IRQ_BASE); }

void unmask_mips_irq(irq_data *d) { write_c0_status(read_c0_status() | line_bit(d)); }

void mask_mips_irq(irq_data *d) { write_c0_status(read_c0_status() & ~line_bit(d)); }

/* Clears the line's Cause bit with the other virtual processors stopped. */
void mt_clear_pending(irq_data *d)
{
	u32 vpflags = dvpe();
	write_c0_cause(read_c0_cause() & ~line_bit(d));
	evpe(vpflags);
}

unsigned mips_mt_cpu_irq_startup(irq_data *d)
{
	mt_clear_pending(d);
	unmask_mips_irq(d);
	return 0;
}

void mips_mt_cpu_irq_ack(irq_data *d)
{
	mt_clear_pending(d);
	mask_mips_irq(d);
}

} // namespace

constinit irq_chip mips_cpu_irq_controller = {
	.name = "MIPS",
	.ack = mask_mips_irq,
	.mask = mask_mips_irq,
	.mask_ack = mask_mips_irq,
	.unmask = unmask_mips_irq,
	.eoi = unmask_mips_irq,
};

constinit irq_chip mips_mt_cpu_irq_controller = {
	.name = "MIPS",
	.startup = mips_mt_cpu_irq_startup,
	.ack = mips_mt_cpu_irq_ack,
	.mask = mask_mips_irq,
	.mask_ack = mips_mt_cpu_irq_ack,
	.unmask = unmask_mips_irq,
	.eoi = unmask_mips_irq,
};

static irq_chip *line_chip(unsigned line)
{
	return line < 2 && cpu_has_mipsmt() ? &mips_mt_cpu_irq_controller : &mips_cpu_irq_controller;
}

static void clear_lines()
{
	write_c0_status(read_c0_status() & ~ST0_IM);
	write_c0_cause(read_c0_cause() & ~CAUSEF_IP);
}

void mips_cpu_irq_init()
{
	clear_lines();
	for (unsigned line = 0; line < 8; line++)
		irq_set_chip_and_handler_name(MIPS_CPU_IRQ_BASE + line, line_chip(line), handle_percpu_irq, nullptr);
}

int mips_cpu_intc_map(irq_domain *, unsigned irq, unsigned long hw)
{
	irq_set_chip_and_handler_name(irq, line_chip(hw), handle_percpu_irq, nullptr);
	return 0;
}

constinit const irq_domain_ops mips_cpu_intc_irq_domain_ops = {
	.map = mips_cpu_intc_map,
	.xlate = irq_domain_xlate_onecell,
};

int mips_cpu_intc_init(device_node *of_node, device_node *)
{
	clear_lines();
	if (!irq_domain_add_legacy(of_node, 8, MIPS_CPU_IRQ_BASE, 0, &mips_cpu_intc_irq_domain_ops, nullptr))
		panic("Failed to add irqdomain for MIPS CPU\n");
	return 0;
}
