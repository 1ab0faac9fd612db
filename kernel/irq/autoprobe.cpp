/*
 * Finding a device's interrupt line by trying: every free line that may
 * be probed is started, lines that fire on their own are dropped, then the
 * caller makes its device interrupt and asks which line fired.
 */
#include <qarno/async.h>
#include <qarno/delay.h>
#include <qarno/interrupt.h>
#include <qarno/mutex.h>
#include "internals.h"

namespace {

/* Held from probe_irq_on until probe_irq_off or probe_irq_mask. */
DEFINE_MUTEX(probing_active);

bool probe_candidate(irq_desc *desc) { return !desc->action && !(desc->status & IRQ_NOPROBE); }

/* Ends the probe on a line: 1 when it fired since it was armed. */
bool end_probe(irq_desc *desc)
{
	bool fired = !(desc->istate & IRQS_WAITING);
	desc->istate &= ~IRQS_AUTODETECT;
	irq_shutdown(desc);
	return fired;
}

} // namespace

unsigned long probe_irq_on()
{
	async_synchronize_full();
	mutex_lock(&probing_active);

	for (int i = NR_IRQS - 1; i >= 0; i--) {
		irq_desc *desc = irq_to_desc(i);
		guard<desc_lock> g(desc);
		if (!probe_candidate(desc))
			continue;
		if (desc->irq_data.chip->set_type)
			desc->irq_data.chip->set_type(&desc->irq_data, IRQ_TYPE_PROBE);
		irq_startup(desc, false);
	}
	/* Lines that have interrupts standing fire now. */
	msleep(20);

	for (int i = NR_IRQS - 1; i >= 0; i--) {
		irq_desc *desc = irq_to_desc(i);
		guard<desc_lock> g(desc);
		if (!probe_candidate(desc))
			continue;
		desc->istate |= IRQS_AUTODETECT | IRQS_WAITING;
		if (irq_startup(desc, false))
			desc->istate |= IRQS_PENDING;
	}
	msleep(100);

	unsigned long mask = 0;
	for (unsigned i = 0; i < NR_IRQS; i++) {
		irq_desc *desc = irq_to_desc(i);
		guard<desc_lock> g(desc);
		if (!(desc->istate & IRQS_AUTODETECT))
			continue;
		if (!(desc->istate & IRQS_WAITING)) {
			/* It fired before the device was asked to: not the one. */
			desc->istate &= ~IRQS_AUTODETECT;
			irq_shutdown(desc);
		} else if (i < 32) {
			mask |= 1ul << i;
		}
	}
	return mask;
}

unsigned probe_irq_mask(unsigned long val)
{
	unsigned mask = 0;
	for (unsigned i = 0; i < NR_IRQS; i++) {
		irq_desc *desc = irq_to_desc(i);
		guard<desc_lock> g(desc);
		if (!(desc->istate & IRQS_AUTODETECT))
			continue;
		if (end_probe(desc) && i < 16)
			mask |= 1u << i;
	}
	mutex_unlock(&probing_active);
	return mask & val;
}

int probe_irq_off(unsigned long)
{
	int found = 0, nr_of_irqs = 0;
	for (unsigned i = 0; i < NR_IRQS; i++) {
		irq_desc *desc = irq_to_desc(i);
		guard<desc_lock> g(desc);
		if (!(desc->istate & IRQS_AUTODETECT))
			continue;
		if (end_probe(desc)) {
			if (!nr_of_irqs)
				found = (int)i;
			nr_of_irqs++;
		}
	}
	mutex_unlock(&probing_active);
	if (nr_of_irqs > 1)
		found = -found;
	return found;
}
