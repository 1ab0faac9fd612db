/*
 * Stuck and misrouted interrupts. Every line counts, per window of 100,000
 * interrupts, how many no handler claimed; a line that is nearly always
 * unclaimed is stuck and would lock the machine up, so it is disabled and
 * polled from a timer instead. With "irqfixup" or "irqpoll" an unclaimed
 * interrupt also runs the handlers of the other shared lines, for hardware
 * that raises a device's interrupt on the wrong line. And resending: a
 * line enabled with an interrupt pending asks its controller to deliver it
 * again.
 */
#include <qarno/bug.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kallsyms.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/timer.h>
#include <asm/atomic.h>
#include <asm/traps.h>
#include "internals.h"

constinit bool noirqdebug;
constinit int irqfixup;
kernel_param_named("spurious.noirqdebug", noirqdebug, param_ops_bool, 0644);
kernel_param_named("spurious.irqfixup", irqfixup, param_ops_int, 0644);

namespace {

constexpr u32 WINDOW = 100000;
constexpr u32 STUCK = 99900;        /* more unclaimed than this in a window: stuck */
constexpr unsigned long AGING = 100; /* jiffies: older unclaimed interrupts are forgiven */
constexpr unsigned long POLL_INTERVAL = 100;

constinit int irq_poll_active;
constinit int irq_poll_cpu;
constinit int bogus_reports = 100;

void poll_spurious_irqs(unsigned long);

constinit timer_list poll_spurious_irq_timer = {
	.entry = { nullptr, nullptr },
	.expires = 0,
	.base = &boot_tvec_bases,
	.function = poll_spurious_irqs,
	.data = 0,
	.slack = -1,
};

/* Runs a line's handlers from outside its own interrupt: 1 when one of them claimed an interrupt. */
bool try_one_irq(irq_desc *desc, bool force)
{
	guard<desc_lock> g(desc);
	if (desc->status & (IRQ_PER_CPU | IRQ_NESTED_THREAD))
		return false;
	if (irqd_irq_disabled(&desc->irq_data) && !force)
		return false;
	/* The handlers of a line agree on sharing: the first says for all. */
	irqaction *action = desc->action;
	if (!action || !(action->flags & IRQF_SHARED) || (action->flags & IRQF_TIMER))
		return false;
	if (irqd_irq_inprogress(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		return false;
	}
	desc->istate |= IRQS_POLL_INPROGRESS;
	bool handled = false;
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			handled = true;
	} while ((desc->istate & IRQS_PENDING) && desc->action);
	desc->istate &= ~IRQS_POLL_INPROGRESS;
	return handled;
}

/* The misrouting fixup: tries every other line once; only one poller at a time. */
int misrouted_irq(unsigned irq)
{
	int ok = 0;
	if (atomic_add_return(1, &irq_poll_active) == 1) {
		irq_poll_cpu = 0;
		for (unsigned i = 1; i < NR_IRQS; i++) {
			if (i == irq)
				continue;
			if (try_one_irq(irq_to_desc(i), false))
				ok = 1;
		}
	}
	atomic_sub_return(1, &irq_poll_active);
	return ok;
}

void poll_spurious_irqs(unsigned long)
{
	if (atomic_add_return(1, &irq_poll_active) == 1) {
		irq_poll_cpu = 0;
		for (unsigned i = 1; i < NR_IRQS; i++) {
			irq_desc *desc = irq_to_desc(i);
			if (!(desc->istate & IRQS_SPURIOUS_DISABLED))
				continue;
			guard<irqsave> g;
			try_one_irq(desc, true);
		}
	}
	atomic_sub_return(1, &irq_poll_active);
	mod_timer(&poll_spurious_irq_timer, jiffies + POLL_INTERVAL);
}

bool bogus(irqreturn_t action_ret) { return (unsigned)action_ret > (IRQ_HANDLED | IRQ_WAKE_THREAD); }

void report_bad_irq(unsigned irq, irq_desc *desc, irqreturn_t action_ret)
{
	if (bogus(action_ret))
		printk(KERN_ERR "irq event %d: bogus return value %x\n", irq, (unsigned)action_ret);
	else
		printk(KERN_ERR "irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	printk(KERN_ERR "handlers:\n");
	guard<desc_lock> g(desc);
	for (irqaction *action = desc->action; action; action = action->next) {
		printk(KERN_ERR "[<%p>] %pf", (void *)action->handler, (void *)action->handler);
		if (action->thread_fn)
			printk(KERN_CONT " threaded [<%p>] %pf", (void *)action->thread_fn, (void *)action->thread_fn);
		printk(KERN_CONT "\n");
	}
}

bool try_misrouted_irq(unsigned irq, irq_desc *desc, irqreturn_t action_ret)
{
	if (!irqfixup)
		return false;
	if (action_ret == IRQ_NONE)
		return true;
	/* irqpoll: every interrupt of line 0 or of a line asking for it polls the others. */
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;
	irqaction *action = desc->action;
	return action && (action->flags & IRQF_IRQPOLL);
}

} // namespace

void note_interrupt(unsigned irq, irq_desc *desc, irqreturn_t action_ret)
{
	if (desc->istate & IRQS_POLL_INPROGRESS)
		return;
	/* The threaded part reports its own result. */
	if (action_ret == IRQ_WAKE_THREAD)
		return;
	if (bogus(action_ret)) {
		if (bogus_reports > 0) {
			bogus_reports--;
			report_bad_irq(irq, desc, action_ret);
		}
		return;
	}

	if (action_ret == IRQ_NONE) {
		if (time_after(jiffies, (unsigned long)desc->last_unhandled + AGING))
			desc->irqs_unhandled = 1;
		else
			desc->irqs_unhandled++;
		desc->last_unhandled = (u32)jiffies;
	}

	if (unlikely(try_misrouted_irq(irq, desc, action_ret))) {
		int ok = misrouted_irq(irq);
		if (action_ret == IRQ_NONE)
			desc->irqs_unhandled -= ok;
	}

	if (++desc->irq_count < WINDOW)
		return;
	desc->irq_count = 0;
	if (unlikely(desc->irqs_unhandled > STUCK)) {
		report_bad_irq(irq, desc, action_ret);
		printk(KERN_EMERG "Disabling IRQ #%d\n", irq);
		desc->istate |= IRQS_SPURIOUS_DISABLED;
		desc->depth++;
		irq_disable(desc);
		mod_timer(&poll_spurious_irq_timer, jiffies + POLL_INTERVAL);
	}
	desc->irqs_unhandled = 0;
}

bool irq_wait_for_poll(irq_desc *desc)
{
	/* One processor: the poll that runs is this code's own caller, so the interrupt is dropped. */
	WARN_ONCE(1, "irq poll in progress on cpu %d for irq %d\n", 0, desc->irq_data.irq);
	return false;
}

void check_irq_resend(irq_desc *desc, unsigned)
{
	/* A level line that is still asserted interrupts again by itself. */
	if (desc->status & IRQ_LEVEL) {
		desc->istate &= ~IRQS_PENDING;
		return;
	}
	if (desc->istate & IRQS_REPLAY)
		return;
	if (desc->istate & IRQS_PENDING) {
		desc->istate &= ~IRQS_PENDING;
		desc->istate |= IRQS_REPLAY;
		if (desc->irq_data.chip->retrigger)
			desc->irq_data.chip->retrigger(&desc->irq_data);
	}
}

static int __init noirqdebug_setup(char *)
{
	noirqdebug = true;
	printk(KERN_INFO "IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup, 053);

static int __init irqfixup_setup(char *)
{
	irqfixup = 1;
	printk(KERN_WARNING "Misrouted IRQ fixup support enabled.\n");
	printk(KERN_WARNING "This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup, 052);

static int __init irqpoll_setup(char *)
{
	irqfixup = 2;
	printk(KERN_WARNING "Misrouted IRQ fixup and polling support enabled\n");
	printk(KERN_WARNING "This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup, 051);
