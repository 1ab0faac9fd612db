/*
 * Requesting and freeing handlers, and the handler threads.
 *
 * An action's life: filled (its thread created, asleep) -> linked into
 * the line's chain under the descriptor lock -> thread woken, waiting for
 * its first run request -> the primary runs in hard-interrupt context, the
 * threaded part in the thread -> unlinked -> waited for (synchronize_irq)
 * -> thread stopped -> freed. The first action starts the line up, the
 * last one removed shuts it down.
 *
 * One-shot lines stay masked from the interrupt until every thread the
 * chain walk woke has finished: each one-shot action owns one bit of
 * threads_oneshot, which its thread clears when done.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/kthread.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/sched/entity.h>
#include <qarno/slab.h>
#include <qarno/task_work.h>
#include <qarno/wait.h>
#include <asm/atomic.h>
#include <asm/processor.h>
#include "internals.h"

constinit bool force_irqthreads;

static int __init setup_forced_irqthreads(char *)
{
	force_irqthreads = true;
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads, 050);

/* Trigger bits, IRQF_PERCPU and IRQF_ONESHOT: what the actions of one line must agree on. */
static constexpr u32 IRQF_SHARE_MATCH = IRQF_TRIGGER_MASK | IRQF_PERCPU | IRQF_ONESHOT;
static_assert(IRQF_SHARE_MATCH == 0x240f);

static constexpr int IRQ_THREAD_PRIO = 50;

static bool line_inprogress(irq_desc *desc)
{
	return __atomic_load_n(&desc->irq_data.state, __ATOMIC_RELAXED) & IRQD_IRQ_INPROGRESS;
}

static int threads_active(irq_desc *desc) { return __atomic_load_n(&desc->threads_active, __ATOMIC_ACQUIRE); }

void synchronize_irq(unsigned irq)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	bool inprogress;
	do {
		while (line_inprogress(desc))
			cpu_relax();
		guard<desc_lock> g(desc);
		inprogress = line_inprogress(desc);
	} while (inprogress);

	if (!threads_active(desc))
		return;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&desc->wait_for_threads, &wait, TASK_UNINTERRUPTIBLE);
		if (!threads_active(desc))
			break;
		schedule();
	}
	finish_wait(&desc->wait_for_threads, &wait);
}

irqreturn_t irq_default_primary_handler(int, void *) { return IRQ_WAKE_THREAD; }

irqreturn_t irq_nested_primary_handler(int irq, void *)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

/* Handler threads. */

static void wake_threads_waitq(irq_desc *desc)
{
	if (atomic_sub_return(1, &desc->threads_active) == 0 &&
	    waitqueue_active(&desc->wait_for_threads))
		wake_up(&desc->wait_for_threads);
}

/*
 * The thread is done with a one-shot interrupt: drop its bit and, when it
 * was the last, unmask the line (unless it was disabled meanwhile). Waits
 * for a primary handler that is running, which may ask for another run.
 */
static void irq_finalize_oneshot(irq_desc *desc, irqaction *action)
{
	if (!(desc->istate & IRQS_ONESHOT))
		return;
	for (;;) {
		chip_bus_lock(desc);
		bool done;
		{
			guard<desc_lock> g(desc);
			done = !irqd_irq_inprogress(&desc->irq_data);
			/* A new run request: the mask belongs to that run now. */
			if (done && !test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
				desc->threads_oneshot &= ~action->thread_mask;
				irq_data *d = &desc->irq_data;
				if (!desc->threads_oneshot && !irqd_irq_disabled(d) && irqd_irq_masked(d))
					unmask_irq(desc);
			}
		}
		chip_bus_sync_unlock(desc);
		if (done)
			return;
		cpu_relax();
	}
}

static irqreturn_t irq_thread_fn(irq_desc *desc, irqaction *action)
{
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);
	irq_finalize_oneshot(desc, action);
	return ret;
}

/* A handler forced into a thread runs with software interrupts held off, as it would in hard context. */
static irqreturn_t irq_forced_thread_fn(irq_desc *desc, irqaction *action)
{
	local_bh_disable();
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);
	irq_finalize_oneshot(desc, action);
	local_bh_enable();
	return ret;
}

/* 0 with a run request taken, -1 when told to stop. */
static int irq_wait_for_interrupt(irqaction *action)
{
	task_struct *self = get_current();
	self->state = TASK_INTERRUPTIBLE;
	while (!kthread_should_stop()) {
		if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			self->state = TASK_RUNNING;
			return 0;
		}
		schedule();
		self->state = TASK_INTERRUPTIBLE;
	}
	self->state = TASK_RUNNING;
	return -1;
}

/* Runs only when the thread exits without being stopped: the line must not stay owed a completion. */
static void irq_thread_dtor(rcu_callback *)
{
	task_struct *tsk = get_current();
	if (WARN_ON_ONCE(!(tsk->flags & PF_EXITING)))
		return;
	irqaction *action = static_cast<irqaction *>(kthread_data(tsk));
	pr_err("genirq: exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", tsk->comm, tsk->pid,
	       (int)action->irq);
	irq_desc *desc = irq_to_desc(action->irq);
	/*
	 * It can only die inside its handler: that run ends here, or
	 * synchronize_irq would wait for it for ever; so does one still owed.
	 */
	wake_threads_waitq(desc);
	if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		wake_threads_waitq(desc);
	irq_finalize_oneshot(desc, action);
}

static int irq_thread(void *data)
{
	irqaction *action = static_cast<irqaction *>(data);
	irq_desc *desc = irq_to_desc(action->irq);
	irqreturn_t (*handler_fn)(irq_desc *, irqaction *) = irq_thread_fn;
	if (force_irqthreads && test_bit(IRQTF_FORCED_THREAD, &action->thread_flags))
		handler_fn = irq_forced_thread_fn;

	task_struct *self = get_current();
	sched_param param = { IRQ_THREAD_PRIO };
	sched_setscheduler(self, SCHED_FIFO, &param);
	rcu_callback on_exit_work;
	init_task_work(&on_exit_work, irq_thread_dtor);
	task_work_add(self, &on_exit_work, false);

	while (!irq_wait_for_interrupt(action)) {
		irqreturn_t ret = handler_fn(desc, action);
		if (!noirqdebug)
			note_interrupt(action->irq, desc, ret);
		wake_threads_waitq(desc);
	}
	task_work_cancel(self, irq_thread_dtor);
	return 0;
}

/* Installing. */

static void irq_setup_forced_threading(irqaction *a)
{
	if (!force_irqthreads || (a->flags & (IRQF_NO_THREAD | IRQF_PERCPU | IRQF_ONESHOT)))
		return;
	a->flags |= IRQF_ONESHOT;
	if (!a->thread_fn) {
		set_bit(IRQTF_FORCED_THREAD, &a->thread_flags);
		a->thread_fn = a->handler;
		a->handler = irq_default_primary_handler;
	}
}

static void stop_created_thread(irqaction *a)
{
	task_struct *t = a->thread;
	if (!t)
		return;
	a->thread = nullptr;
	kthread_stop(t);
	put_task_struct(t);
}

/* Under the descriptor lock: checks the new action against the line's and links it; 0 or the refusal. */
static int install_action(unsigned irq, irq_desc *desc, irqaction *new_action, irq_chip *chip)
{
	guard<desc_lock> g(desc);
	irqaction **tail = &desc->action;
	irqaction *first = *tail;
	u32 thread_mask = 0;
	bool shared = first;
	if (first) {
		if (!(first->flags & new_action->flags & IRQF_SHARED) ||
		    ((first->flags ^ new_action->flags) & IRQF_SHARE_MATCH)) {
			if (!(new_action->flags & IRQF_PROBE_SHARED))
				pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", (int)irq,
				       new_action->flags, new_action->name, first->flags, first->name);
			return -EBUSY;
		}
		for (irqaction *a = first; a; a = a->next) {
			thread_mask |= a->thread_mask;
			tail = &a->next;
		}
	}

	if (new_action->flags & IRQF_ONESHOT) {
		if (thread_mask == ~0u)
			return -EBUSY;
		new_action->thread_mask = 1u << ffz(thread_mask);
	} else if (new_action->handler == irq_default_primary_handler && !(chip->flags & IRQCHIP_ONESHOT_SAFE)) {
		/* Nothing would keep a level line masked until the thread ran: it would fire for ever. */
		pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for irq %d\n", (int)irq);
		return -EINVAL;
	}

	if (!shared) {
		init_waitqueue_head(&desc->wait_for_threads);
		if (new_action->flags & IRQF_TRIGGER_MASK) {
			int ret = __irq_set_trigger(desc, irq, new_action->flags & IRQF_TRIGGER_MASK);
			if (ret)
				return ret;
		}
		desc->istate &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
		irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
		if (new_action->flags & IRQF_PERCPU) {
			irqd_set(&desc->irq_data, IRQD_PER_CPU);
			desc->status |= IRQ_PER_CPU;
		}
		if (new_action->flags & IRQF_ONESHOT)
			desc->istate |= IRQS_ONESHOT;
		if (!(desc->status & IRQ_NOAUTOEN))
			irq_startup(desc, true);
		else
			desc->depth = 1; /* until enable_irq */
		if (new_action->flags & IRQF_NOBALANCING) {
			desc->status |= IRQ_NO_BALANCING;
			irqd_set(&desc->irq_data, IRQD_NO_BALANCING);
		}
	} else {
		u32 requested = new_action->flags & IRQF_TRIGGER_MASK;
		u32 current_type = desc->status & IRQ_TYPE_SENSE_MASK;
		if (requested && requested != current_type)
			pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", (int)irq, current_type, requested);
	}

	/* Committed: the action is on the line. */
	new_action->irq = irq;
	new_action->next = nullptr;
	*tail = new_action;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	/* A line disabled as stuck gets another chance with its new handler. */
	if (shared && (desc->istate & IRQS_SPURIOUS_DISABLED)) {
		desc->istate &= ~IRQS_SPURIOUS_DISABLED;
		__enable_irq(desc, irq);
	}
	return 0;
}

/* The core of every request; the caller holds the bus lock and frees a refused action it allocated. */
static int __setup_irq(unsigned irq, irq_desc *desc, irqaction *new_action)
{
	if (!desc)
		return -EINVAL;
	irq_chip *chip = desc->irq_data.chip;
	if (chip == &no_irq_chip)
		return -ENOSYS;
	if (!try_module_get(desc->owner))
		return -ENODEV;

	bool nested = desc->status & IRQ_NESTED_THREAD;
	if (nested) {
		if (!new_action->thread_fn) {
			module_put(desc->owner);
			return -EINVAL;
		}
		/* The parent's thread runs thread_fn through handle_nested_irq: no thread of its own. */
		new_action->handler = irq_nested_primary_handler;
	} else {
		if (!(desc->status & IRQ_NOTHREAD))
			irq_setup_forced_threading(new_action);
		if (new_action->thread_fn) {
			task_struct *t = kthread_create(irq_thread, new_action, "irq/%d-%s", (int)irq, new_action->name);
			if (IS_ERR(t)) {
				module_put(desc->owner);
				return (int)PTR_ERR(t);
			}
			get_task_struct(t);
			new_action->thread = t;
		}
	}
	if (chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_action->flags &= ~IRQF_ONESHOT;

	int ret = install_action(irq, desc, new_action, chip);
	if (ret) {
		stop_created_thread(new_action);
		module_put(desc->owner);
		return ret;
	}

	if (new_action->thread)
		wake_up_process(new_action->thread);
	register_irq_proc(irq, desc);
	new_action->dir = nullptr;
	register_handler_proc(irq, new_action);
	return 0;
}

int setup_irq(unsigned irq, irqaction *act)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(desc->status & IRQ_PER_CPU_DEVID))
		return -EINVAL;
	chip_bus_lock(desc);
	int ret = __setup_irq(irq, desc, act);
	chip_bus_sync_unlock(desc);
	return ret;
}

static int setup_allocated(unsigned irq, irq_desc *desc, irqaction *action)
{
	chip_bus_lock(desc);
	int ret = __setup_irq(irq, desc, action);
	chip_bus_sync_unlock(desc);
	if (ret)
		kfree(action);
	return ret;
}

static irqaction *new_irqaction()
{
	return static_cast<irqaction *>(kmalloc(sizeof(irqaction), GFP_KERNEL | __GFP_ZERO));
}

int request_threaded_irq(unsigned irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long irqflags,
			 const char *devname, void *dev_id)
{
	if ((irqflags & IRQF_SHARED) && !dev_id)
		return -EINVAL;
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST) || WARN_ON(desc->status & IRQ_PER_CPU_DEVID))
		return -EINVAL;
	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}
	irqaction *action = new_irqaction();
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = (u32)irqflags;
	action->name = devname;
	action->dev_id = dev_id;
	return setup_allocated(irq, desc, action);
}

int request_any_context_irq(unsigned irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (desc->status & IRQ_NESTED_THREAD) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return ret ? ret : IRQC_IS_NESTED;
	}
	int ret = request_irq(irq, handler, flags, name, dev_id);
	return ret ? ret : IRQC_IS_HARDIRQ;
}

int request_percpu_irq(unsigned irq, irq_handler_t handler, const char *devname, void *dev_id)
{
	if (!dev_id)
		return -EINVAL;
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST) || !(desc->status & IRQ_PER_CPU_DEVID))
		return -EINVAL;
	irqaction *action = new_irqaction();
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = IRQF_PERCPU | IRQF_NO_SUSPEND;
	action->name = devname;
	action->percpu_dev_id = dev_id;
	return setup_allocated(irq, desc, action);
}

int setup_percpu_irq(unsigned irq, irqaction *act)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || !(desc->status & IRQ_PER_CPU_DEVID))
		return -EINVAL;
	chip_bus_lock(desc);
	int ret = __setup_irq(irq, desc, act);
	chip_bus_sync_unlock(desc);
	return ret;
}

int can_request_irq(unsigned irq, unsigned long irqflags)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return 0;
	guard<desc_lock> g(desc);
	if (desc->status & IRQ_NOREQUEST)
		return 0;
	return !desc->action || (desc->action->flags & irqflags & IRQF_SHARED);
}

/* Freeing. */

/* Under the descriptor lock: takes dev_id's action off the line, shutting down a line left without one. */
static irqaction *unlink_action(irq_desc *desc, void *dev_id)
{
	guard<desc_lock> g(desc);
	irqaction **pp = &desc->action, *action;
	while ((action = *pp) && action->dev_id != dev_id)
		pp = &action->next;
	if (!action)
		return nullptr;
	*pp = action->next;
	if (!desc->action)
		irq_shutdown(desc);
	return action;
}

static irqaction *__free_irq(unsigned irq, void *dev_id)
{
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", (int)irq);
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	irqaction *action = unlink_action(desc, dev_id);
	if (!action) {
		WARN(1, "Trying to free already-free IRQ %d\n", (int)irq);
		return nullptr;
	}

	unregister_handler_proc(irq, action);
	/* A handler or thread that still runs may use what the caller is about to free. */
	synchronize_irq(irq);
	stop_created_thread(action);
	module_put(desc->owner);
	return action;
}

void free_irq(unsigned irq, void *dev_id)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(desc->status & IRQ_PER_CPU_DEVID))
		return;
	chip_bus_lock(desc);
	kfree(__free_irq(irq, dev_id));
	chip_bus_sync_unlock(desc);
}

void remove_irq(unsigned irq, irqaction *act)
{
	irq_desc *desc = irq_to_desc(irq);
	if (desc && !WARN_ON(desc->status & IRQ_PER_CPU_DEVID))
		__free_irq(irq, act->dev_id);
}

static irqaction *__free_percpu_irq(unsigned irq, void *dev_id)
{
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", (int)irq);
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	irqaction *action;
	unsigned long enabled = 0;
	{
		guard<desc_lock> g(desc);
		action = desc->action;
		if (!action || action->percpu_dev_id != dev_id)
			action = nullptr;
		else if (desc->percpu_enabled)
			enabled = *desc->percpu_enabled;
		if (action && !enabled)
			desc->action = nullptr;
	}
	if (!action) {
		WARN(1, "Trying to free already-free IRQ %d\n", (int)irq);
		return nullptr;
	}
	if (enabled) {
		WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", (int)irq, (int)__ffs(enabled));
		return nullptr;
	}
	unregister_handler_proc(irq, action);
	module_put(desc->owner);
	return action;
}

static bool is_percpu_devid(irq_desc *desc) { return desc && (desc->status & IRQ_PER_CPU_DEVID); }

void free_percpu_irq(unsigned irq, void *dev_id)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!is_percpu_devid(desc))
		return;
	chip_bus_lock(desc);
	kfree(__free_percpu_irq(irq, dev_id));
	chip_bus_sync_unlock(desc);
}

void remove_percpu_irq(unsigned irq, irqaction *act)
{
	if (is_percpu_devid(irq_to_desc(irq)))
		__free_percpu_irq(irq, act->percpu_dev_id);
}

/* Line control. */

void __disable_irq(irq_desc *desc, unsigned)
{
	if (!desc->depth++)
		irq_disable(desc);
}

static int __disable_irq_nosync(unsigned irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	__disable_irq(desc, irq);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}

void disable_irq_nosync(unsigned irq) { __disable_irq_nosync(irq); }

void disable_irq(unsigned irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

void __enable_irq(irq_desc *desc, unsigned irq)
{
	switch (desc->depth) {
	case 0:
		WARN(1, "Unbalanced enable for IRQ %d\n", (int)irq);
		break;
	case 1:
		/* An enabled line is never autoprobed again. */
		desc->status |= IRQ_NOPROBE;
		irq_enable(desc);
		check_irq_resend(desc, irq);
		desc->depth = 0;
		break;
	default:
		desc->depth--;
	}
}

void enable_irq(unsigned irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return;
	/* An unconfigured line has no_irq_chip, this tree's "no chip". */
	irq_chip *chip = desc->irq_data.chip;
	if (!WARN(!chip || chip == &no_irq_chip, "enable_irq before setup/request_irq: irq %u\n", irq))
		__enable_irq(desc, irq);
	irq_put_desc_busunlock(desc, flags);
}

void enable_percpu_irq(unsigned irq, unsigned type)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	type &= IRQ_TYPE_SENSE_MASK;
	if (type != IRQ_TYPE_NONE && __irq_set_trigger(desc, irq, type)) {
		WARN(1, "failed to set type for IRQ%d\n", (int)irq);
	} else {
		irq_percpu_enable(desc, 0);
	}
	irq_put_desc_unlock(desc, flags);
}

void disable_percpu_irq(unsigned irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	irq_percpu_disable(desc, 0);
	irq_put_desc_unlock(desc, flags);
}

/* Wake-up arming. */

static int set_irq_wake_real(irq_desc *desc, unsigned on)
{
	irq_chip *chip = desc->irq_data.chip;
	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (chip->set_wake)
		return chip->set_wake(&desc->irq_data, on);
	return -ENXIO;
}

int irq_set_irq_wake(unsigned irq, unsigned on)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = 0;
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	} else if (desc->wake_depth == 0) {
		WARN(1, "Unbalanced IRQ %d wake disable\n", (int)irq);
	} else if (--desc->wake_depth == 0) {
		ret = set_irq_wake_real(desc, on);
		if (ret)
			desc->wake_depth = 1;
		else
			irqd_clear(&desc->irq_data, IRQD_WAKEUP_STATE);
	}
	irq_put_desc_busunlock(desc, flags);
	return ret;
}
