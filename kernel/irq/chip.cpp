/*
 * Controller chips: the two built-in chips, the setters that configure a
 * line, and the functions that drive a line's chip. The line control
 * functions run with the descriptor lock held and fall back in a fixed
 * order when a chip lacks an operation; the IRQD_IRQ_DISABLED and
 * IRQD_IRQ_MASKED bits follow what was done to the controller.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include "internals.h"

/* Chip stubs. */
static void noop(irq_data *) {}
static unsigned noop_ret(irq_data *) { return 0; }

static void ack_bad(irq_data *data)
{
	irq_desc *desc = irq_data_to_desc(data);
	print_irq_desc(data->irq, desc);
	ack_bad_irq(data->irq);
}

// irq_set_chip stores this chip in place of null. It has no mask or unmask, so mask_irq and
// unmask_irq leave IRQD_IRQ_MASKED as it was, while mask_ack_irq reaches ack_bad and prints the
// report.
constinit irq_chip no_irq_chip = {
	.name = "none",
	.startup = noop_ret,
	.shutdown = noop,
	.enable = noop,
	.disable = noop,
	.ack = ack_bad,
};

constinit irq_chip dummy_irq_chip = {
	.name = "dummy",
	.startup = noop_ret,
	.shutdown = noop,
	.enable = noop,
	.disable = noop,
	.ack = noop,
	.mask = noop,
	.unmask = noop,
};

irqreturn_t no_action(int, void *) { return IRQ_NONE; }

int irq_set_chip(unsigned irq, irq_chip *chip)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_data.chip = chip ? chip : &no_irq_chip;
	irq_put_desc_unlock(desc, flags);
	/* A line configured by hand is taken even if nobody allocated it; taken twice is fine. */
	(void)irq_reserve_irqs(irq, 1);
	return 0;
}

int irq_set_handler_data(unsigned irq, void *data)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_data.handler_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_chip_data(unsigned irq, void *data)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_data.chip_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_msi_desc_off(unsigned irq_base, unsigned irq_offset, msi_desc *entry)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq_base + irq_offset, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	desc->irq_data.msi_desc = entry;
	// One entry may serve several lines but records only the first: base 40 with offset 0 stores
	// 40, and offset 3 leaves it alone.
	if (entry && !irq_offset)
		entry->irq = irq_base;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_msi_desc(unsigned irq, msi_desc *entry) { return irq_set_msi_desc_off(irq, 0, entry); }

// Clearing comes before setting, so a bit in both clr and set ends up set; bits outside
// IRQF_MODIFY_MASK are ignored in both.
void irq_modify_status(unsigned irq, u32 clr, u32 set)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return;
	desc->status = (desc->status & ~(clr & IRQF_MODIFY_MASK)) | (set & IRQF_MODIFY_MASK);
	irq_data *d = &desc->irq_data;
	// irq_data keeps its own copy of these settings, so the old copy is dropped and rebuilt from
	// the new status.
	irqd_clear(d, IRQD_NO_BALANCING | IRQD_PER_CPU | IRQD_TRIGGER_MASK | IRQD_LEVEL | IRQD_MOVE_PCNTXT);
	if (desc->status & IRQ_NO_BALANCING)
		irqd_set(d, IRQD_NO_BALANCING);
	if (desc->status & IRQ_PER_CPU)
		irqd_set(d, IRQD_PER_CPU);
	if (desc->status & IRQ_LEVEL)
		irqd_set(d, IRQD_LEVEL);
	if (desc->status & IRQ_MOVE_PCNTXT)
		irqd_set(d, IRQD_MOVE_PCNTXT);
	// The sense bits have the same positions in both words and need no translation.
	irqd_set(d, desc->status & IRQ_TYPE_SENSE_MASK);
	irq_put_desc_unlock(desc, flags);
}

int irq_set_irq_type(unsigned irq, unsigned type)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = __irq_set_trigger(desc, irq, type & IRQ_TYPE_SENSE_MASK);
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

// A non-null percpu_enabled marks a line already set up, so a second call gets -EINVAL. The bitmap
// is one unsigned long with a bit per processor, allocated before irq_modify_status takes the
// descriptor lock because GFP_KERNEL may sleep.
int irq_set_percpu_devid(unsigned irq)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = static_cast<unsigned long *>(kmalloc(sizeof(unsigned long), GFP_KERNEL | __GFP_ZERO));
	if (!desc->percpu_enabled)
		return -ENOMEM;
	irq_modify_status(irq, 0, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
	return 0;
}

// Opens the line however many disables were outstanding: depth goes straight to 0. A chip with
// startup gets that call alone; otherwise irq_enable picks enable or unmask and the result is 0.
unsigned irq_startup(irq_desc *desc, bool resend)
{
	unsigned ret = 0;
	irq_data *d = &desc->irq_data;
	irqd_clear(d, IRQD_IRQ_DISABLED);
	desc->depth = 0;
	if (d->chip->startup) {
		ret = d->chip->startup(d);
		irqd_clear(d, IRQD_IRQ_MASKED);
	} else {
		irq_enable(desc);
	}
	if (resend)
		check_irq_resend(desc, d->irq);
	return ret;
}

void irq_shutdown(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;
	irqd_set(d, IRQD_IRQ_DISABLED);
	desc->depth = 1;
	if (d->chip->shutdown)
		d->chip->shutdown(d);
	else if (d->chip->disable)
		d->chip->disable(d);
	else if (d->chip->mask)
		d->chip->mask(d);
	irqd_set(d, IRQD_IRQ_MASKED);
}

void irq_enable(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;
	irqd_clear(d, IRQD_IRQ_DISABLED);
	if (d->chip->enable)
		d->chip->enable(d);
	else if (d->chip->unmask)
		d->chip->unmask(d);
	irqd_clear(d, IRQD_IRQ_MASKED);
}

void irq_disable(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;
	irqd_set(d, IRQD_IRQ_DISABLED);
	/* Without disable the line stays unmasked: its flow handler masks it when an interrupt comes. */
	if (d->chip->disable) {
		d->chip->disable(d);
		irqd_set(d, IRQD_IRQ_MASKED);
	}
}

// The IRQD bits describe the whole line, so they stay untouched here; what one processor did is
// kept in percpu_enabled, on lines that have that bitmap.
void irq_percpu_enable(irq_desc *desc, unsigned cpu)
{
	irq_data *d = &desc->irq_data;
	if (d->chip->enable)
		d->chip->enable(d);
	else if (d->chip->unmask)
		d->chip->unmask(d);
	if (desc->percpu_enabled)
		set_bit(cpu, desc->percpu_enabled);
}

void irq_percpu_disable(irq_desc *desc, unsigned cpu)
{
	irq_data *d = &desc->irq_data;
	if (d->chip->disable)
		d->chip->disable(d);
	else if (d->chip->mask)
		d->chip->mask(d);
	if (desc->percpu_enabled)
		clear_bit(cpu, desc->percpu_enabled);
}

// Without a mask operation the bit stays as it was, unlike in mask_ack_irq, which sets it
// regardless.
void mask_irq(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;
	if (d->chip->mask) {
		d->chip->mask(d);
		irqd_set(d, IRQD_IRQ_MASKED);
	}
}

void unmask_irq(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;
	if (d->chip->unmask) {
		d->chip->unmask(d);
		irqd_clear(d, IRQD_IRQ_MASKED);
	}
}

void mask_ack_irq(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;
	if (d->chip->mask_ack) {
		d->chip->mask_ack(d);
	} else {
		// Masking first keeps a line that is still asserted from interrupting again once it is
		// acknowledged.
		if (d->chip->mask)
			d->chip->mask(d);
		if (d->chip->ack)
			d->chip->ack(d);
	}
	irqd_set(d, IRQD_IRQ_MASKED);
}

int __irq_set_trigger(irq_desc *desc, unsigned irq, unsigned long flags)
{
	irq_data *d = &desc->irq_data;
	irq_chip *chip = d->chip;
	if (!chip || !chip->set_type)
		return 0;
	flags &= IRQ_TYPE_SENSE_MASK;
	bool unmask = false;
	if (chip->flags & IRQCHIP_SET_TYPE_MASKED) {
		// A line that irq_disable left unmasked may still be open here. It is masked for the
		// change and then stays masked, since only a line that is not disabled is reopened below.
		if (!irqd_irq_masked(d))
			mask_irq(desc);
		if (!irqd_irq_disabled(d))
			unmask = true;
	}
	int ret = chip->set_type(d, (unsigned)flags);
	// On 0 the requested type is recorded here; on 1 the type already in irq_data is kept and read
	// back. Both return 0. If a level type was requested but the chip returns 1 with an edge type
	// stored, IRQ_LEVEL ends up clear.
	if (ret == 0 || ret == 1) {
		if (ret == 0) {
			irqd_clear(d, IRQD_TRIGGER_MASK);
			irqd_set(d, (u32)flags);
		}
		u32 type = irqd_get_trigger_type(d);
		desc->status = (desc->status & ~IRQ_TYPE_SENSE_MASK) | type;
		irqd_clear(d, IRQD_LEVEL);
		desc->status &= ~IRQ_LEVEL;
		if (type & IRQ_TYPE_LEVEL_MASK) {
			desc->status |= IRQ_LEVEL;
			irqd_set(d, IRQD_LEVEL);
		}
		ret = 0;
	} else {
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pF)\n", flags, irq,
		       reinterpret_cast<void *>(chip->set_type));
	}
	// This runs after a failure too, so a rejected type does not leave an enabled line masked.
	if (unmask)
		unmask_irq(desc);
	return ret;
}

// A null handle takes the line out of use by installing handle_bad_irq. Any other handler except
// handle_bad_irq itself is meant for a line whose chip is already set; with no_irq_chip the call
// warns and changes nothing.
void __irq_set_handler(unsigned irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return;
	if (!handle) {
		handle = handle_bad_irq;
	} else if (WARN_ON(desc->irq_data.chip == &no_irq_chip)) {
		irq_put_desc_busunlock(desc, flags);
		return;
	}
	if (handle == handle_bad_irq) {
		// The ack of no_irq_chip would print a bad-interrupt report, so that chip is skipped.
		if (desc->irq_data.chip != &no_irq_chip)
			mask_ack_irq(desc);
		irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED);
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;
	// A chained handler is installed without a request that could start the line later, so the
	// line is started here and closed to requests, probing and threading.
	if (handle != handle_bad_irq && is_chained) {
		desc->status |= IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD;
		irq_startup(desc, true);
	}
	irq_put_desc_busunlock(desc, flags);
}

// The chip goes in first because __irq_set_handler refuses a real handler while the line still has
// no_irq_chip.
void irq_set_chip_and_handler_name(unsigned irq, irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, 0, name);
}

static void cpu_on_or_offline(bool online)
{
	for (unsigned irq = irq_get_next_irq(0); irq < nr_irqs; irq = irq_get_next_irq(irq + 1)) {
		irq_desc *desc = irq_to_desc(irq);
		guard<desc_lock> g(desc);
		irq_chip *chip = desc->irq_data.chip;
		void (*op)(irq_data *) = online ? chip->cpu_online : chip->cpu_offline;
		// With IRQCHIP_ONOFFLINE_ENABLED disabled lines are skipped; without it the operation runs
		// for them too.
		if (op && (!(chip->flags & IRQCHIP_ONOFFLINE_ENABLED) || !irqd_irq_disabled(&desc->irq_data)))
			op(&desc->irq_data);
	}
}

void irq_cpu_online() { cpu_on_or_offline(true); }
void irq_cpu_offline() { cpu_on_or_offline(false); }
