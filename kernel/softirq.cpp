/*
 * Software interrupts, tasklets and ksoftirqd, and the interrupt-context
 * bookkeeping of the preemption count.
 *
 * A vector is pending while its bit is set in irq_stat; it runs, lowest
 * vector first, on the way out of the outermost hard interrupt, when bottom
 * halves are re-enabled, or in ksoftirqd when the work keeps coming. The
 * softirq count of preempt_count is raised while actions run, so none runs
 * inside another. Tasklets are queued on two lists served by HI_SOFTIRQ and
 * TASKLET_SOFTIRQ.
 *
 * Locks: [Q] interrupt masking: the pending mask and the tasklet lists.
 */
#include <qarno/bug.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/smpboot.h>
#include <qarno/tick.h>
#include <asm/atomic.h>

constinit irq_cpustat_t irq_stat;
constinit task_struct *ksoftirqd;

static constinit softirq_action softirq_vec[NR_SOFTIRQS];
static constinit unsigned int softirq_runs[NR_SOFTIRQS];

const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "BLOCK_IOPOLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

constexpr int MAX_SOFTIRQ_RESTART = 10;
constexpr unsigned long MAX_SOFTIRQ_TIME = 2; /* jiffies: 2 ms at 1000 Hz */

unsigned int kstat_softirqs_cpu(unsigned int nr, int) { return nr < NR_SOFTIRQS ? softirq_runs[nr] : 0; }

/* A running thread will look at the pending mask anyway. */
static void wakeup_softirqd()
{
	task_struct *tsk = ksoftirqd;
	if (tsk && tsk->state != TASK_RUNNING)
		wake_up_process(tsk);
}

void open_softirq(int nr, void (*action)(softirq_action *)) { softirq_vec[nr].action = action; }

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	/* In interrupt context the end of that context runs the vector. */
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	guard<irqsave> g;
	raise_softirq_irqoff(nr);
}

/* Bottom halves. */

void local_bh_disable() { preempt_count_add(SOFTIRQ_DISABLE_OFFSET); }

void __local_bh_enable(u32 cnt)
{
	WARN_ON_ONCE(in_irq());
	WARN_ON_ONCE(!irqs_disabled());
	preempt_count_sub(cnt);
}

void _local_bh_enable() { __local_bh_enable(SOFTIRQ_DISABLE_OFFSET); }

void local_bh_enable_ip(unsigned long)
{
	WARN_ON_ONCE(in_irq() || irqs_disabled());
	/* Keep the preemption count raised while the pending vectors run. */
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET - 1);
	if (!in_interrupt() && local_softirq_pending())
		do_softirq();
	preempt_count_sub(1);
}

void local_bh_enable() { local_bh_enable_ip(0); }

/* The softirq loop. */

void __do_softirq()
{
	unsigned long end = jiffies + MAX_SOFTIRQ_TIME;
	int max_restart = MAX_SOFTIRQ_RESTART;
	task_struct *tsk = get_current();
	/* The actions run without the interrupted task's right to the memory reserves. */
	unsigned int old_flags = tsk->flags;
	tsk->flags &= ~PF_MEMALLOC;

	u32 pending = local_softirq_pending();
	preempt_count_add(SOFTIRQ_OFFSET);
	for (;;) {
		set_softirq_pending(0);
		local_irq_enable();
		softirq_action *h = softirq_vec;
		for (; pending; h++, pending >>= 1) {
			if (!(pending & 1))
				continue;
			unsigned int vec_nr = (unsigned int)(h - softirq_vec);
			u32 prev_count = preempt_count();
			softirq_runs[vec_nr]++;
			h->action(h);
			if (prev_count != preempt_count()) {
				pr_err("huh, entered softirq %u %s %pwith preempt_count %08x, exited with %08x?\n", vec_nr,
				       softirq_to_name[vec_nr], reinterpret_cast<void *>(h->action), prev_count,
				       preempt_count());
				current_thread_info()->preempt_count = (int)prev_count;
			}
			rcu_bh_qs(0);
		}
		local_irq_disable();
		pending = local_softirq_pending();
		if (!pending)
			break;
		if (time_before(jiffies, end) && !test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags) &&
		    --max_restart)
			continue;
		wakeup_softirqd();
		break;
	}
	__local_bh_enable(SOFTIRQ_OFFSET);
	tsk->flags = (tsk->flags & ~PF_MEMALLOC) | (old_flags & PF_MEMALLOC);
}

void do_softirq()
{
	if (in_interrupt())
		return;
	guard<irqsave> g;
	if (local_softirq_pending())
		__do_softirq();
}

/* Hard-interrupt context. */

void irq_enter()
{
	rcu_irq_enter();
	if (get_current()->pid == 0 && !in_interrupt()) {
		/* A raise by the catching-up tick must not wake ksoftirqd: irq_exit runs it. */
		preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
		tick_check_idle(0);
		_local_bh_enable();
	}
	preempt_count_add(HARDIRQ_OFFSET);
}

void irq_exit()
{
	guard<irqsave> g;
	preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending()) {
		if (force_irqthreads)
			wakeup_softirqd();
		else
			__do_softirq();
	}
	rcu_irq_exit();
}

/* Remote requests: on one processor, queued for nobody. */

#define SWL_(n) LIST_HEAD_INIT(softirq_work_list[n])
constinit list_head softirq_work_list[NR_SOFTIRQS] = {
	SWL_(0), SWL_(1), SWL_(2), SWL_(3), SWL_(4), SWL_(5), SWL_(6), SWL_(7), SWL_(8), SWL_(9),
};
#undef SWL_

void __send_remote_softirq(call_single_data *cp, int, int, int softirq)
{
	list_head *head = &softirq_work_list[softirq];
	bool was_empty = list_empty(head);
	list_add_tail(&cp->list, head);
	if (was_empty)
		raise_softirq_irqoff((unsigned int)softirq);
}

void send_remote_softirq(call_single_data *cp, int cpu, int softirq)
{
	guard<irqsave> g;
	__send_remote_softirq(cp, cpu, 0, softirq);
}

/* Tasklets. */

struct tasklet_head {
	tasklet *head;
	tasklet **tail; /* the last next field, or &head when empty */
};

/* Usable before softirq_init, which makes them empty again. */
static constinit tasklet_head tasklet_vec = { nullptr, &tasklet_vec.head };
static constinit tasklet_head tasklet_hi_vec = { nullptr, &tasklet_hi_vec.head };

void tasklet_init(tasklet *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	t->count = 0;
	t->func = func;
	t->data = data;
}

static void tasklet_append(tasklet_head *list, tasklet *t)
{
	t->next = nullptr;
	*list->tail = t;
	list->tail = &t->next;
}

static void __tasklet_schedule_on(tasklet_head *list, unsigned int vec, tasklet *t)
{
	guard<irqsave> g;
	tasklet_append(list, t);
	raise_softirq_irqoff(vec);
}

void __tasklet_schedule(tasklet *t) { __tasklet_schedule_on(&tasklet_vec, TASKLET_SOFTIRQ, t); }
void __tasklet_hi_schedule(tasklet *t) { __tasklet_schedule_on(&tasklet_hi_vec, HI_SOFTIRQ, t); }

void __tasklet_hi_schedule_first(tasklet *t)
{
	BUG_ON(!irqs_disabled());
	t->next = tasklet_hi_vec.head;
	if (!t->next)
		tasklet_hi_vec.tail = &t->next;
	tasklet_hi_vec.head = t;
	__raise_softirq_irqoff(HI_SOFTIRQ);
}

void tasklet_disable_nosync(tasklet *t) { (void)atomic_add_return(1, &t->count); }
void tasklet_enable(tasklet *t) { (void)atomic_sub_return(1, &t->count); }

static void tasklet_run_list(tasklet_head *list, unsigned int vec)
{
	local_irq_disable();
	tasklet *t = list->head;
	list->head = nullptr;
	list->tail = &list->head;
	local_irq_enable();

	while (t) {
		tasklet *next = t->next;
		if (!__atomic_load_n(&t->count, __ATOMIC_RELAXED)) {
			/* Cleared before func runs, so func may schedule it again. */
			BUG_ON(!test_and_clear_bit(TASKLET_STATE_SCHED, &t->state));
			t->func(t->data);
		} else {
			/* Disabled: back on the list, to be looked at the next time the vector runs. */
			local_irq_disable();
			tasklet_append(list, t);
			__raise_softirq_irqoff(vec);
			local_irq_enable();
		}
		t = next;
	}
}

static void tasklet_action(softirq_action *) { tasklet_run_list(&tasklet_vec, TASKLET_SOFTIRQ); }
static void tasklet_hi_action(softirq_action *) { tasklet_run_list(&tasklet_hi_vec, HI_SOFTIRQ); }

void tasklet_kill(tasklet *t)
{
	if (in_interrupt())
		printk("Attempt to kill tasklet from interrupt\n");
	/* Holding the bit keeps anyone from queueing t meanwhile. */
	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) {
		do
			yield();
		while (test_bit(TASKLET_STATE_SCHED, &t->state));
	}
	clear_bit(TASKLET_STATE_SCHED, &t->state);
}

/* High-resolution-timer tasklets. */

static hrtimer_restart __hrtimer_tasklet_trampoline(hrtimer *timer)
{
	tasklet_hrtimer *ttimer = container_of(timer, tasklet_hrtimer, timer);
	tasklet_hi_schedule(&ttimer->tasklet);
	return HRTIMER_NORESTART;
}

static void __tasklet_hrtimer_trampoline(unsigned long data)
{
	tasklet_hrtimer *ttimer = reinterpret_cast<tasklet_hrtimer *>(data);
	hrtimer *t = &ttimer->timer;
	if (ttimer->function(t) != HRTIMER_NORESTART) {
		ktime_t soft = hrtimer_get_softexpires(t);
		hrtimer_start_range_ns(t, soft, (unsigned long)ktime_to_ns(ktime_sub(hrtimer_get_expires(t), soft)),
				       HRTIMER_MODE_ABS);
	}
}

void tasklet_hrtimer_init(tasklet_hrtimer *ttimer, hrtimer_restart (*function)(hrtimer *), int which_clock,
			  hrtimer_mode mode)
{
	hrtimer_init(&ttimer->timer, which_clock, mode);
	ttimer->timer.function = __hrtimer_tasklet_trampoline;
	tasklet_init(&ttimer->tasklet, __tasklet_hrtimer_trampoline, reinterpret_cast<unsigned long>(ttimer));
	ttimer->function = function;
}

/* Start-up and the thread. */

void softirq_init()
{
	tasklet_vec.head = nullptr;
	tasklet_vec.tail = &tasklet_vec.head;
	tasklet_hi_vec.head = nullptr;
	tasklet_hi_vec.tail = &tasklet_hi_vec.head;
	for (list_head &l : softirq_work_list)
		INIT_LIST_HEAD(&l);
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

static int ksoftirqd_should_run(unsigned int) { return local_softirq_pending() != 0; }

static void run_ksoftirqd(unsigned int)
{
	local_irq_disable();
	if (local_softirq_pending()) {
		__do_softirq();
		rcu_sched_qs(0);
		local_irq_enable();
		_cond_resched();
		return;
	}
	local_irq_enable();
}

static constinit smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.thread_comm = "ksoftirqd/%u",
};

int spawn_ksoftirqd()
{
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	return 0;
}
early_initcall(spawn_ksoftirqd, 001);
