/*
 * Flow handlers: the controller protocol of each kind of line around the
 * walk of the line's handler chain. An interrupt that cannot be run (line
 * disabled, no handler, chain already running) leaves IRQS_PENDING, which
 * the edge flow consumes by running the chain again. All run in
 * hard-interrupt context with interrupts masked, except the nested flow,
 * which runs in the parent line's thread.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "internals.h"

int generic_handle_irq(unsigned irq)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	generic_handle_irq_desc(irq, desc);
	return 0;
}

static void irq_wake_thread(irq_desc *desc, irqaction *action)
{
	task_struct *thread = action->thread;
	if (thread->flags & PF_EXITING)
		return;
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	desc->threads_oneshot |= action->thread_mask;
	/* Hard-interrupt context with interrupts masked: one step as far as the threads can see. */
	desc->threads_active++;
	wake_up_process(thread);
}

irqreturn_t handle_irq_event_percpu(irq_desc *desc, irqaction *action)
{
	unsigned irq = desc->irq_data.irq;
	int retval = IRQ_NONE;
	u32 flags = 0;
	for (; action; action = action->next) {
		irqreturn_t res = action->handler((int)irq, action->dev_id);
		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pF enabled interrupts\n", irq,
			      reinterpret_cast<void *>(action->handler)))
			local_irq_disable();
		switch (res) {
		case IRQ_WAKE_THREAD:
			if (!action->thread_fn) {
				if (!test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
					pr_warn("IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.",
						(int)irq, action->name);
				break;
			}
			irq_wake_thread(desc, action);
			flags |= action->flags;
			break;
		case IRQ_HANDLED:
			flags |= action->flags;
			break;
		default:
			break;
		}
		retval |= res;
	}
	add_interrupt_randomness((int)irq, (int)flags);
	if (!noirqdebug)
		note_interrupt(irq, desc, (irqreturn_t)retval);
	return (irqreturn_t)retval;
}

irqreturn_t handle_irq_event(irq_desc *desc)
{
	desc->istate &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	/*
	 * The lock is dropped around the chain, but on one processor that
	 * would only unmask interrupts, which must stay masked here.
	 */
	irqreturn_t ret = handle_irq_event_percpu(desc, desc->action);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	return ret;
}

/* Whether an interrupt that found the chain running may still run it: only a poll could say yes. */
static bool irq_check_poll(irq_desc *desc)
{
	if (!(desc->istate & IRQS_POLL_INPROGRESS))
		return false;
	return irq_wait_for_poll(desc);
}

/* After the chain: unmask unless disabled or a one-shot thread still owes its completion. */
static void cond_unmask_irq(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;
	if (!irqd_irq_disabled(d) && irqd_irq_masked(d) && !desc->threads_oneshot)
		unmask_irq(desc);
}

void handle_simple_irq(unsigned irq, irq_desc *desc)
{
	guard<desc_lock> g(desc);
	if (irqd_irq_inprogress(&desc->irq_data) && !irq_check_poll(desc))
		return;
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	kstat_incr_irqs_this_cpu(irq, desc);
	if (!desc->action || irqd_irq_disabled(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		return;
	}
	handle_irq_event(desc);
}

void handle_level_irq(unsigned irq, irq_desc *desc)
{
	guard<desc_lock> g(desc);
	mask_ack_irq(desc);
	if (irqd_irq_inprogress(&desc->irq_data) && !irq_check_poll(desc))
		return;
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	kstat_incr_irqs_this_cpu(irq, desc);
	if (!desc->action || irqd_irq_disabled(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING; /* stays masked */
		return;
	}
	handle_irq_event(desc);
	cond_unmask_irq(desc);
}

void handle_edge_irq(unsigned irq, irq_desc *desc)
{
	guard<desc_lock> g(desc);
	irq_data *d = &desc->irq_data;
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	/* Whatever keeps the edge from running, a poll in progress is asked first. */
	if ((irqd_irq_disabled(d) || irqd_irq_inprogress(d) || !desc->action) && !irq_check_poll(desc)) {
		desc->istate |= IRQS_PENDING;
		mask_ack_irq(desc);
		return;
	}
	kstat_incr_irqs_this_cpu(irq, desc);
	if (d->chip->ack)
		d->chip->ack(d);
	do {
		if (!desc->action) {
			mask_irq(desc);
			return;
		}
		/* An edge came while the chain ran: the line was masked for it, open it again. */
		if ((desc->istate & IRQS_PENDING) && irqd_irq_masked(d) && !irqd_irq_disabled(d))
			unmask_irq(desc);
		handle_irq_event(desc);
	} while ((desc->istate & IRQS_PENDING) && !irqd_irq_disabled(d));
}

void handle_fasteoi_irq(unsigned irq, irq_desc *desc)
{
	guard<desc_lock> g(desc);
	irq_data *d = &desc->irq_data;
	if (irqd_irq_inprogress(d) && !irq_check_poll(desc))
		goto out;
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	kstat_incr_irqs_this_cpu(irq, desc);
	if (!desc->action || irqd_irq_disabled(d)) {
		desc->istate |= IRQS_PENDING;
		mask_irq(desc);
		goto out;
	}
	if (desc->istate & IRQS_ONESHOT)
		mask_irq(desc);
	handle_irq_event(desc);
	if (desc->istate & IRQS_ONESHOT)
		cond_unmask_irq(desc);
	if (d->chip->eoi)
		d->chip->eoi(d);
	return;
out:
	if (!(d->chip->flags & IRQCHIP_EOI_IF_HANDLED) && d->chip->eoi)
		d->chip->eoi(d);
}

/*
 * Per-processor lines: no lock, no in-progress bookkeeping. A line enabled
 * without a handler (none is installed that way) runs an empty chain,
 * which the spurious-interrupt accounting sees as unhandled.
 */
void handle_percpu_irq(unsigned irq, irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;
	kstat_incr_irqs_this_cpu(irq, desc);
	if (chip->ack)
		chip->ack(&desc->irq_data);
	handle_irq_event_percpu(desc, desc->action);
	if (chip->eoi)
		chip->eoi(&desc->irq_data);
}

void handle_percpu_devid_irq(unsigned irq, irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;
	irqaction *action = desc->action;
	kstat_incr_irqs_this_cpu(irq, desc);
	if (chip->ack)
		chip->ack(&desc->irq_data);
	if (action)
		action->handler((int)irq, action->percpu_dev_id);
	if (chip->eoi)
		chip->eoi(&desc->irq_data);
}

void handle_nested_irq(unsigned irq)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	irqaction *action;
	{
		guard<desc_lock> g(desc);
		desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
		kstat_incr_irqs_this_cpu(irq, desc);
		action = desc->action;
		if (!action || irqd_irq_disabled(&desc->irq_data)) {
			desc->istate |= IRQS_PENDING;
			return;
		}
		irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	}

	irqreturn_t res = action->thread_fn((int)action->irq, action->dev_id);
	if (!noirqdebug)
		note_interrupt(irq, desc, res);

	guard<desc_lock> g(desc);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
}

void print_irq_desc(unsigned irq, irq_desc *desc)
{
	printk(KERN_DEFAULT "irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", (int)irq,
	       static_cast<void *>(desc), (int)desc->depth, (int)desc->irq_count, (int)desc->irqs_unhandled);
	void *handle = reinterpret_cast<void *>(desc->handle_irq);
	printk(KERN_DEFAULT "->handle_irq():  %p, %pS\n", handle, handle);
	void *chip = static_cast<void *>(desc->irq_data.chip);
	printk(KERN_DEFAULT "->irq_data.chip(): %p, %pS\n", chip, chip);
	printk(KERN_DEFAULT "->action(): %p\n", static_cast<void *>(desc->action));
	if (desc->action) {
		void *handler = reinterpret_cast<void *>(desc->action->handler);
		printk(KERN_DEFAULT "->action->handler(): %p, %pS\n", handler, handler);
	}
	static const struct {
		bool istate;
		u32 bit;
		const char *name;
	} bits[] = {
		{ false, IRQ_LEVEL, "IRQ_LEVEL" },	     { false, IRQ_PER_CPU, "IRQ_PER_CPU" },
		{ false, IRQ_NOPROBE, "IRQ_NOPROBE" },	     { false, IRQ_NOREQUEST, "IRQ_NOREQUEST" },
		{ false, IRQ_NOTHREAD, "IRQ_NOTHREAD" },     { false, IRQ_NOAUTOEN, "IRQ_NOAUTOEN" },
		{ true, IRQS_AUTODETECT, "IRQS_AUTODETECT" }, { true, IRQS_REPLAY, "IRQS_REPLAY" },
		{ true, IRQS_WAITING, "IRQS_WAITING" },	     { true, IRQS_PENDING, "IRQS_PENDING" },
	};
	for (const auto &b : bits)
		if ((b.istate ? desc->istate : desc->status) & b.bit)
			printk(KERN_DEFAULT "%14s set\n", b.name);
}

void handle_bad_irq(unsigned irq, irq_desc *desc)
{
	print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(irq, desc);
	ack_bad_irq(irq);
}
