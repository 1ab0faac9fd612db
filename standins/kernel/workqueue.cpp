/*
 * Workqueues, until they exist: every workqueue feeds one list of items,
 * in queueing order, served by shared workers ("kworker/u:%d" kernel
 * threads, never freed). A worker about to run an item first makes sure
 * an idle worker is left, and a worker that sleeps inside an item wakes
 * an idle one when items wait, so a sleeping item holds up no other. The
 * first worker is made by the first queueing outside interrupts; an item
 * queued from an interrupt before then waits for it. Workqueues cannot be
 * created, flushed or cancelled, and work for every processor runs at once
 * in the caller (the one processor's), given no work record.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/workqueue.h>
#include <qarno/sched/core.h>

struct workqueue {
	const char *name;
};

namespace {

struct standin_worker {
	list_head idle;           /* [Q] on idle_workers while idle; else points to itself */
	task_struct *task;
	work_func_t current_func; /* [Q] while running an item */
};

constinit workqueue standin_events = { "events" }, standin_events_unbound = { "events_unbound" };
constinit list_head worklist = LIST_HEAD_INIT(worklist);         /* [Q] work_struct */
constinit list_head idle_workers = LIST_HEAD_INIT(idle_workers); /* [Q] most recently idle first */
constinit int nr_workers;

int standin_worker_thread(void *arg);

/* A new worker, idle and not started: the first wake-up starts it. */
bool create_worker()
{
	auto *w = static_cast<standin_worker *>(kmalloc(sizeof(standin_worker), GFP_KERNEL | __GFP_ZERO));
	if (!w)
		return false;
	task_struct *task = kthread_create(standin_worker_thread, w, "kworker/u:%d", nr_workers);
	if (IS_ERR(task)) {
		kfree(w);
		return false;
	}
	w->task = task;
	guard<irqsave> g;
	nr_workers++;
	list_add_tail(&w->idle, &idle_workers);
	return true;
}

/* Interrupts masked. The first idle worker, taken off the idle list, or NULL. */
standin_worker *first_idle()
{
	if (list_empty(&idle_workers))
		return nullptr;
	standin_worker *w = list_first_entry(&idle_workers, standin_worker, idle);
	list_del_init(&w->idle);
	return w;
}

int standin_worker_thread(void *arg)
{
	auto *self = static_cast<standin_worker *>(arg);
	get_current()->flags |= PF_WQ_WORKER;
	for (;;) {
		local_irq_disable();
		/* Woken by someone else than a queueing: leave idle all the same. */
		list_del_init(&self->idle);
		while (!list_empty(&worklist)) {
			if (list_empty(&idle_workers)) {
				local_irq_enable();
				bool made = create_worker();
				local_irq_disable();
				if (made)
					continue;
			}
			work_struct *work = list_first_entry(&worklist, work_struct, entry);
			list_del_init(&work->entry);
			work_func_t func = work->func;
			self->current_func = func;
			/* Pending goes last: from here on the item may be queued again. */
			__atomic_store_n(&work->data, WORK_STRUCT_NO_POOL, __ATOMIC_SEQ_CST);
			local_irq_enable();
			func(work);
			local_irq_disable();
			self->current_func = nullptr;
		}
		list_add(&self->idle, &idle_workers);
		get_current()->state = TASK_INTERRUPTIBLE;
		local_irq_enable();
		schedule();
	}
}

/* Interrupts masked, pending claimed. */
void __queue_work(work_struct *work)
{
	list_add_tail(&work->entry, &worklist);
	if (standin_worker *w = first_idle())
		wake_up_process(w->task);
}

/* Outside interrupts the first queueing makes the first worker. */
void ensure_a_worker()
{
	if (!__atomic_load_n(&nr_workers, __ATOMIC_RELAXED) && !in_interrupt())
		create_worker();
}

bool claim(work_struct *work)
{
	return !test_and_set_bit(0, &work->data);
}

} // namespace

workqueue *system_wq = &standin_events;
workqueue *system_unbound_wq = &standin_events_unbound;

bool queue_work_on(int, workqueue *, work_struct *work)
{
	ensure_a_worker();
	guard<irqsave> g;
	if (!claim(work))
		return false;
	__queue_work(work);
	return true;
}

void delayed_work_timer_fn(unsigned long data)
{
	auto *dwork = reinterpret_cast<delayed_work *>(data);
	__queue_work(&dwork->work);
}

bool queue_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	ensure_a_worker();
	guard<irqsave> g;
	if (!claim(&dwork->work))
		return false;
	if (!delay) {
		__queue_work(&dwork->work);
		return true;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	dwork->timer.expires = jiffies + delay;
	add_timer(&dwork->timer);
	return true;
}

int schedule_on_each_cpu(work_func_t func)
{
	func(nullptr);
	return 0;
}

work_func_t current_work_func()
{
	task_struct *task = get_current();
	if (!(task->flags & PF_WQ_WORKER))
		return nullptr;
	return static_cast<standin_worker *>(kthread_data(task))->current_func;
}

void wq_worker_waking_up(task_struct *, unsigned int) {}

/* Asleep inside an item with items waiting: an idle worker takes them. */
task_struct *wq_worker_sleeping(task_struct *task, unsigned int)
{
	auto *w = static_cast<standin_worker *>(kthread_data(task));
	if (!w || !w->current_func || list_empty(&worklist))
		return nullptr;
	standin_worker *idle = first_idle();
	return idle ? idle->task : nullptr;
}
