/*
 * Workqueues: pools of kernel threads that run queued work items.
 *
 * A work item is idle, claimed (its pending bit set), queued on a pool's
 * work list or on its link record's delayed list (the workqueue over its
 * active limit), then running in a worker (off queue, pending clear, the
 * pool's identifier in its data) and idle again. A pool keeps one worker
 * running while items are ready: the scheduler reports a worker blocking
 * (wq_worker_sleeping) and the first idle worker is woken in its place. A
 * worker that finds no idle worker behind it takes the manager role and
 * creates one; workers idle for five minutes beyond the pool's needs are
 * retired. Workqueues for memory reclaim have a rescuer, asked for by the
 * mayday timer when no worker can be created.
 *
 * Flushing a workqueue counts items by flush colour: each flush starts a
 * new colour and waits until no item of the older ones is in flight.
 * Flushing one item queues a barrier item linked right behind it.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/wait.h>
#include <asm/atomic.h>
#include <asm/traps.h>
#include "sleep.h"
#include "workqueue_internal.h"

constinit worker_pool cpu_std_worker_pools[NR_STD_WORKER_POOLS];
constinit worker_pool unbound_std_worker_pools[NR_STD_WORKER_POOLS];
constinit LIST_HEAD(workqueues);

constinit workqueue *system_wq;
constinit workqueue *system_highpri_wq;
constinit workqueue *system_long_wq;
constinit workqueue *system_unbound_wq;
constinit workqueue *system_freezable_wq;

namespace {

constexpr const char *WQ_FILE = WARN_SITE("kernel/workqueue");

__warn_once_flag constinit bool warned_602, warned_752, warned_826, warned_861, warned_1189, warned_1195, warned_1321,
	warned_1323, warned_1324, warned_1483, warned_2105, warned_2388;

/* The pools by identifier; init_workqueues registers them, one at a time. */
constinit DEFINE_IDR(worker_pool_idr);

/* Cancellers of an item that another task is cancelling wait here until it is idle. */
constinit DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);

int atomic_read(const int *v) { return __atomic_load_n(v, __ATOMIC_RELAXED); }
void atomic_set(int *v, int i) { __atomic_store_n(v, i, __ATOMIC_RELAXED); }
void atomic_inc(int *v) { atomic_add_return(1, v); }
bool atomic_dec_and_test(int *v) { return atomic_sub_return(1, v) == 0; }

unsigned long *work_data_bits(work_item *work) { return &work->data; }
unsigned long work_data(const work_item *work) { return __atomic_load_n(&work->data, __ATOMIC_RELAXED); }
void set_work_data_word(work_item *work, unsigned long data) { __atomic_store_n(&work->data, data, __ATOMIC_RELAXED); }

} // namespace

/* Pools. */

static worker_pool *get_std_worker_pool(int cpu, bool highpri)
{
	worker_pool *pools = cpu == WORK_CPU_UNBOUND ? unbound_std_worker_pools : cpu_std_worker_pools;
	return &pools[highpri];
}

static bool std_worker_pool_pri(const worker_pool *pool)
{
	const worker_pool *pools = pool->cpu == WORK_CPU_UNBOUND ? unbound_std_worker_pools : cpu_std_worker_pools;
	return pool - pools;
}

static int worker_pool_assign_id(worker_pool *pool)
{
	int id = idr_alloc(&worker_pool_idr, pool, 0, 0, GFP_KERNEL);
	if (id < 0)
		return id;
	pool->id = id;
	return 0;
}

static worker_pool *worker_pool_by_id(unsigned long pool_id)
{
	worker_pool *pool = static_cast<worker_pool *>(idr_find(&worker_pool_idr, (int)pool_id));
	if (!pool)
		warn_once_at(warned_602, WQ_FILE, 602);
	return pool;
}

/* The lowest free worker identifier of the pool, refilling the allocator unmasked; -ENOMEM or -ENOSPC. */
static int worker_id_get(worker_pool *pool)
{
	for (;;) {
		int id, ret;
		{
			guard<irqsave> g;
			ret = ida_get_new(&pool->worker_ida, &id);
		}
		if (!ret)
			return id;
		if (ret != -EAGAIN)
			return ret;
		if (!ida_pre_get(&pool->worker_ida, GFP_KERNEL))
			return -ENOMEM;
	}
}

/* Interrupts masked. */
static void worker_id_put(worker_pool *pool, int id) { ida_remove(&pool->worker_ida, id); }

static list_head *busy_worker_head(worker_pool *pool, const work_item *work)
{
	u32 v = static_cast<u32>(reinterpret_cast<unsigned long>(work));
	return &pool->busy_hash[(v * 0x9e370001u) >> (32 - BUSY_WORKER_HASH_ORDER)];
}

/* The worker of the pool running this item with its present function, or NULL. Interrupts masked. */
static worker *find_worker_executing_work(worker_pool *pool, work_item *work)
{
	worker *w;
	list_for_each_entry(w, busy_worker_head(pool, work), entry)
		if (w->current_work == work && w->current_func == work->func)
			return w;
	return nullptr;
}

/* The data word. */

static int get_work_color(const work_item *work)
{
	return (work_data(work) >> WORK_STRUCT_COLOR_SHIFT) & ((1 << WORK_STRUCT_COLOR_BITS) - 1);
}

static int work_next_color(int color) { return (color + 1) % WORK_NR_COLORS; }
static unsigned long work_color_to_flags(int color) { return (unsigned long)color << WORK_STRUCT_COLOR_SHIFT; }

static pool_workqueue *get_work_pwq(const work_item *work)
{
	unsigned long data = work_data(work);
	if (data & WORK_STRUCT_PWQ)
		return reinterpret_cast<pool_workqueue *>(data & WORK_STRUCT_WQ_DATA_MASK);
	return nullptr;
}

worker_pool *get_work_pool(work_item *work)
{
	unsigned long data = work_data(work);
	if (data & WORK_STRUCT_PWQ)
		return reinterpret_cast<pool_workqueue *>(data & WORK_STRUCT_WQ_DATA_MASK)->pool;
	unsigned long pool_id = data >> WORK_OFFQ_POOL_SHIFT;
	if (pool_id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return worker_pool_by_id(pool_id);
}

static unsigned long get_work_pool_id(work_item *work)
{
	unsigned long data = work_data(work);
	if (data & WORK_STRUCT_PWQ)
		return reinterpret_cast<pool_workqueue *>(data & WORK_STRUCT_WQ_DATA_MASK)->pool->id;
	return data >> WORK_OFFQ_POOL_SHIFT;
}

static bool work_is_canceling(const work_item *work)
{
	unsigned long data = work_data(work);
	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

static void set_work_data(work_item *work, unsigned long data)
{
	BUG_ON(!work_pending(work));
	set_work_data_word(work, data);
}

static void set_work_pwq(work_item *work, pool_workqueue *pwq, unsigned long extra_flags)
{
	set_work_data(work, reinterpret_cast<unsigned long>(pwq) | WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra_flags);
}

static void set_work_pool_and_keep_pending(work_item *work, unsigned long pool_id)
{
	set_work_data(work, pool_id << WORK_OFFQ_POOL_SHIFT | WORK_STRUCT_PENDING);
}

/* Pending is cleared last: from here on the item may be queued again. */
static void set_work_pool_and_clear_pending(work_item *work, unsigned long pool_id)
{
	set_work_data(work, pool_id << WORK_OFFQ_POOL_SHIFT);
}

/* Pool conditions; interrupts masked. */

static bool __need_more_worker(worker_pool *pool) { return !atomic_read(&pool->nr_running); }
static bool need_more_worker(worker_pool *pool) { return !list_empty(&pool->worklist) && __need_more_worker(pool); }
static bool may_start_working(worker_pool *pool) { return pool->nr_idle; }
static bool keep_working(worker_pool *pool)
{
	return !list_empty(&pool->worklist) && atomic_read(&pool->nr_running) <= 1;
}
static bool need_to_create_worker(worker_pool *pool) { return need_more_worker(pool) && !may_start_working(pool); }
static bool need_to_manage_workers(worker_pool *pool)
{
	return need_to_create_worker(pool) || (pool->flags & POOL_MANAGE_WORKERS);
}

/* Idle workers beyond two and a quarter of the busy ones. */
static bool too_many_workers(worker_pool *pool)
{
	int nr_idle = pool->nr_idle + !!(pool->flags & POOL_MANAGING);
	int nr_busy = pool->nr_workers - nr_idle;
	return !list_empty(&pool->idle_list) && nr_idle > 2 && (nr_idle - 2) * MAX_IDLE_WORKERS_RATIO >= nr_busy;
}

static worker *first_worker(worker_pool *pool)
{
	if (list_empty(&pool->idle_list))
		return nullptr;
	return list_first_entry(&pool->idle_list, worker, entry);
}

static void wake_up_worker(worker_pool *pool)
{
	worker *w = first_worker(pool);
	if (w)
		wake_up_process(w->task);
}

/* Scheduler hooks. */

void wq_worker_waking_up(task_struct *task, unsigned int cpu)
{
	worker *w = static_cast<worker *>(kthread_data(task));
	if (!(w->flags & WORKER_NOT_RUNNING)) {
		if ((unsigned int)w->pool->cpu != cpu)
			warn_once_at(warned_752, WQ_FILE, 752);
		atomic_inc(&w->pool->nr_running);
	}
}

task_struct *wq_worker_sleeping(task_struct *task, unsigned int cpu)
{
	worker *w = static_cast<worker *>(kthread_data(task));
	if (w->flags & WORKER_NOT_RUNNING)
		return nullptr;
	BUG_ON(cpu != 0);
	worker_pool *pool = w->pool;
	if (atomic_dec_and_test(&pool->nr_running) && !list_empty(&pool->worklist)) {
		worker *to_wakeup = first_worker(pool);
		return to_wakeup ? to_wakeup->task : nullptr;
	}
	return nullptr;
}

/* Worker flags; interrupts masked, the worker itself. */

static void worker_set_flags(worker *w, unsigned int flags, bool wakeup)
{
	worker_pool *pool = w->pool;
	if (w->task != get_current())
		warn_once_at(warned_826, WQ_FILE, 826);
	if ((flags & WORKER_NOT_RUNNING) && !(w->flags & WORKER_NOT_RUNNING)) {
		if (wakeup) {
			if (atomic_dec_and_test(&pool->nr_running) && !list_empty(&pool->worklist))
				wake_up_worker(pool);
		} else {
			atomic_sub_return(1, &pool->nr_running);
		}
	}
	w->flags |= flags;
}

static void worker_clr_flags(worker *w, unsigned int flags)
{
	unsigned int oflags = w->flags;
	if (w->task != get_current())
		warn_once_at(warned_861, WQ_FILE, 861);
	w->flags &= ~flags;
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING) && !(w->flags & WORKER_NOT_RUNNING))
		atomic_inc(&w->pool->nr_running);
}

/* Idle workers. */

static void worker_enter_idle(worker *w)
{
	worker_pool *pool = w->pool;
	BUG_ON(w->flags & WORKER_IDLE);
	w->flags |= WORKER_IDLE;
	pool->nr_idle++;
	w->last_active = jiffies;
	list_add(&w->entry, &pool->idle_list);
	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);
	if (!(pool->flags & POOL_DISASSOCIATED) && pool->nr_workers == pool->nr_idle &&
	    atomic_read(&pool->nr_running))
		warn_once_at(warned_1483, WQ_FILE, 1483);
}

static void worker_leave_idle(worker *w)
{
	BUG_ON(!(w->flags & WORKER_IDLE));
	worker_clr_flags(w, WORKER_IDLE);
	w->pool->nr_idle--;
	list_del_init(&w->entry);
}

/*
 * Binds the current task to the pool's processor: true, or false when the
 * pool is disassociated. Returns with interrupts masked. There is one
 * processor and every task is allowed only there, so an associated pool
 * binds at once.
 */
static bool worker_maybe_bind_and_lock(worker_pool *pool)
{
	local_irq_disable();
	return !(pool->flags & POOL_DISASSOCIATED);
}

/* Taken off the idle list without the die flag: bind again and become idle. */
static void idle_worker_rebind(worker *w)
{
	if (worker_maybe_bind_and_lock(w->pool))
		worker_clr_flags(w, WORKER_UNBOUND);
	list_add(&w->entry, &w->pool->idle_list);
	local_irq_enable();
}

/* A busy worker's bind request, queued when a processor comes back: never on this system. */
static void busy_worker_rebind_fn(work_item *work)
{
	worker *w = container_of(work, worker, rebind_work);
	if (worker_maybe_bind_and_lock(w->pool))
		worker_clr_flags(w, WORKER_UNBOUND);
	local_irq_enable();
}

/* Workers. */

static worker *alloc_worker()
{
	worker *w = static_cast<worker *>(kmalloc(sizeof(worker), GFP_KERNEL | __GFP_ZERO));
	if (w) {
		INIT_LIST_HEAD(&w->entry);
		INIT_LIST_HEAD(&w->scheduled);
		INIT_WORK(&w->rebind_work, busy_worker_rebind_fn);
		w->flags = WORKER_PREP;
	}
	return w;
}

static int worker_thread(void *data);

static worker *create_worker(worker_pool *pool)
{
	const char *pri = std_worker_pool_pri(pool) ? "H" : "";
	int id = worker_id_get(pool);
	if (id < 0)
		return nullptr;
	worker *w = alloc_worker();
	if (!w)
		goto fail;
	w->pool = pool;
	w->id = id;
	if (pool->cpu != WORK_CPU_UNBOUND)
		w->task = kthread_create_on_node(worker_thread, w, 0, "kworker/%u:%d%s", (unsigned)pool->cpu, id, pri);
	else
		w->task = kthread_create_on_node(worker_thread, w, -1, "kworker/u:%d%s", id, pri);
	if (IS_ERR(w->task))
		goto fail;
	if (std_worker_pool_pri(pool))
		set_user_nice(w->task, HIGHPRI_NICE_LEVEL);
	if (pool->flags & POOL_DISASSOCIATED) {
		w->task->flags |= PF_THREAD_BOUND;
		w->flags |= WORKER_UNBOUND;
	} else {
		kthread_bind(w->task, pool->cpu);
	}
	return w;
fail:
	{
		guard<irqsave> g;
		worker_id_put(pool, id);
	}
	kfree(w);
	return nullptr;
}

/* Interrupts masked. */
static void start_worker(worker *w)
{
	w->flags |= WORKER_STARTED;
	w->pool->nr_workers++;
	worker_enter_idle(w);
	wake_up_process(w->task);
}

/* Interrupts masked on entry and on return; unmasked while the thread is stopped. */
static void destroy_worker(worker *w)
{
	worker_pool *pool = w->pool;
	int id = w->id;
	BUG_ON(w->current_work);
	BUG_ON(!list_empty(&w->scheduled));
	if (w->flags & WORKER_STARTED)
		pool->nr_workers--;
	if (w->flags & WORKER_IDLE)
		pool->nr_idle--;
	list_del_init(&w->entry);
	w->flags |= WORKER_DIE;
	local_irq_enable();
	kthread_stop(w->task);
	kfree(w);
	local_irq_disable();
	worker_id_put(pool, id);
}

void idle_worker_timeout(unsigned long data)
{
	worker_pool *pool = reinterpret_cast<worker_pool *>(data);
	guard<irqsave> g;
	if (!too_many_workers(pool))
		return;
	worker *w = list_last_entry(&pool->idle_list, worker, entry);
	unsigned long expires = w->last_active + IDLE_WORKER_TIMEOUT;
	if (time_before(jiffies, expires)) {
		mod_timer(&pool->idle_timer, expires);
	} else {
		pool->flags |= POOL_MANAGE_WORKERS;
		wake_up_worker(pool);
	}
}

static bool send_mayday(work_item *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	workqueue *wq = pwq->wq;
	if (!(wq->flags & WQ_RESCUER))
		return false;
	/* The unbound pools call for the rescuer of processor 0. */
	if (!test_and_set_bit(0, &wq->mayday_mask))
		wake_up_process(wq->rescuer->task);
	return true;
}

void pool_mayday_timeout(unsigned long data)
{
	worker_pool *pool = reinterpret_cast<worker_pool *>(data);
	guard<irqsave> g;
	if (need_to_create_worker(pool)) {
		work_item *work;
		list_for_each_entry(work, &pool->worklist, entry)
			send_mayday(work);
	}
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

/*
 * Creates and starts a worker while one is needed, retrying every second;
 * the mayday timer calls the rescuers meanwhile. Interrupts masked on entry
 * and on return. True if it may have unmasked (the pool may have changed).
 */
static bool maybe_create_worker(worker_pool *pool)
{
	if (!need_to_create_worker(pool))
		return false;
	for (;;) {
		local_irq_enable();
		mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);
		for (;;) {
			worker *w = create_worker(pool);
			if (w) {
				del_timer_sync(&pool->mayday_timer);
				local_irq_disable();
				start_worker(w);
				BUG_ON(need_to_create_worker(pool));
				return true;
			}
			if (!need_to_create_worker(pool))
				break;
			__set_current_state(TASK_INTERRUPTIBLE);
			schedule_timeout(CREATE_COOLDOWN);
			if (!need_to_create_worker(pool))
				break;
		}
		del_timer_sync(&pool->mayday_timer);
		local_irq_disable();
		if (!need_to_create_worker(pool))
			return true;
	}
}

/* Retires the workers idle longest while there are too many. Interrupts masked. */
static bool maybe_destroy_workers(worker_pool *pool)
{
	bool ret = false;
	while (too_many_workers(pool)) {
		worker *w = list_last_entry(&pool->idle_list, worker, entry);
		unsigned long expires = w->last_active + IDLE_WORKER_TIMEOUT;
		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}
		destroy_worker(w);
		ret = true;
	}
	return ret;
}

/* The manager role: true if it did something (the pool may have changed). Interrupts masked. */
static bool manage_workers(worker *w)
{
	worker_pool *pool = w->pool;
	bool ret = false;
	if (pool->flags & POOL_MANAGING)
		return ret;
	pool->flags |= POOL_MANAGING;
	if (unlikely(!mutex_trylock(&pool->assoc_mutex))) {
		local_irq_enable();
		mutex_lock(&pool->assoc_mutex);
		if (worker_maybe_bind_and_lock(pool))
			w->flags &= ~WORKER_UNBOUND;
		else
			w->flags |= WORKER_UNBOUND;
		ret = true;
	}
	pool->flags &= ~POOL_MANAGE_WORKERS;
	ret |= maybe_destroy_workers(pool);
	ret |= maybe_create_worker(pool);
	pool->flags &= ~POOL_MANAGING;
	mutex_unlock(&pool->assoc_mutex);
	return ret;
}

/* Running items. */

/* Moves the item and the items linked behind it to the tail of head; *nextp: the item after them. */
static void move_linked_works(work_item *work, list_head *head, work_item **nextp)
{
	for (;;) {
		work_item *next = list_next_entry(work, entry);
		bool linked = work_data(work) & WORK_STRUCT_LINKED;
		list_move_tail(&work->entry, head);
		work = next;
		if (!linked)
			break;
	}
	if (nextp)
		*nextp = work;
}

static void pwq_activate_delayed_work(work_item *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	clear_bit(WORK_STRUCT_DELAYED_BIT, work_data_bits(work));
	pwq->nr_active++;
}

static void pwq_activate_first_delayed(pool_workqueue *pwq)
{
	pwq_activate_delayed_work(list_first_entry(&pwq->delayed_works, work_item, entry));
}

/* An item of this colour finished or was taken back. Interrupts masked. */
static void pwq_dec_nr_in_flight(pool_workqueue *pwq, int color)
{
	if (color == WORK_NO_COLOR)
		return;
	pwq->nr_in_flight[color]--;
	pwq->nr_active--;
	if (!list_empty(&pwq->delayed_works) && pwq->nr_active < pwq->max_active)
		pwq_activate_first_delayed(pwq);
	if (likely(pwq->flush_color != color) || pwq->nr_in_flight[color])
		return;
	pwq->flush_color = -1;
	if (atomic_dec_and_test(&pwq->wq->nr_pwqs_to_flush))
		complete(&pwq->wq->first_flusher->done);
}

/* Interrupts masked on entry and on return; unmasked while the function runs. */
static void process_one_work(worker *w, work_item *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	worker_pool *pool = w->pool;
	bool cpu_intensive = pwq->wq->flags & WQ_CPU_INTENSIVE;
	if (!(w->flags & WORKER_UNBOUND) && !(pool->flags & POOL_DISASSOCIATED) && pool->cpu != 0)
		warn_once_at(warned_2105, WQ_FILE, 2105);
	/* One item never runs twice at once in a pool: its running worker takes it. */
	worker *collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nullptr);
		return;
	}
	list_add(&w->entry, busy_worker_head(pool, work));
	w->current_work = work;
	w->current_func = work->func;
	w->current_pwq = pwq;
	int work_color = get_work_color(work);
	list_del_init(&work->entry);
	if (unlikely(cpu_intensive))
		worker_set_flags(w, WORKER_CPU_INTENSIVE, true);
	if ((w->flags & WORKER_UNBOUND) && need_more_worker(pool))
		wake_up_worker(pool);
	set_work_pool_and_clear_pending(work, pool->id);
	local_irq_enable();

	/* The function may free the item: it is not touched again. */
	w->current_func(work);

	if (unlikely(preempt_count() & ~PREEMPT_ACTIVE)) {
		task_struct *cur = get_current();
		pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n     last function: %pf\n", cur->comm,
		       preempt_count(), task_pid_nr(cur), reinterpret_cast<void *>(w->current_func));
		dump_stack();
	}
	local_irq_disable();
	if (unlikely(cpu_intensive))
		worker_clr_flags(w, WORKER_CPU_INTENSIVE);
	list_del_init(&w->entry);
	w->current_work = nullptr;
	w->current_func = nullptr;
	w->current_pwq = nullptr;
	pwq_dec_nr_in_flight(pwq, work_color);
}

static void process_scheduled_works(worker *w)
{
	while (!list_empty(&w->scheduled))
		process_one_work(w, list_first_entry(&w->scheduled, work_item, entry));
}

static int worker_thread(void *data)
{
	worker *w = static_cast<worker *>(data);
	worker_pool *pool = w->pool;
	w->task->flags |= PF_WQ_WORKER;
woke_up:
	local_irq_disable();
	/* Off the idle list while asleep: retired, or asked to bind again. */
	if (unlikely(list_empty(&w->entry))) {
		local_irq_enable();
		if (w->flags & WORKER_DIE) {
			w->task->flags &= ~PF_WQ_WORKER;
			return 0;
		}
		idle_worker_rebind(w);
		goto woke_up;
	}
	worker_leave_idle(w);
recheck:
	if (!need_more_worker(pool))
		goto sleep;
	if (unlikely(!may_start_working(pool)) && manage_workers(w))
		goto recheck;
	BUG_ON(!list_empty(&w->scheduled));
	worker_clr_flags(w, WORKER_PREP);
	do {
		work_item *work = list_first_entry(&pool->worklist, work_item, entry);
		if (likely(!(work_data(work) & WORK_STRUCT_LINKED))) {
			process_one_work(w, work);
			if (unlikely(!list_empty(&w->scheduled)))
				process_scheduled_works(w);
		} else {
			move_linked_works(work, &w->scheduled, nullptr);
			process_scheduled_works(w);
		}
	} while (keep_working(pool));
	worker_set_flags(w, WORKER_PREP, false);
sleep:
	if (unlikely(need_to_manage_workers(pool)) && manage_workers(w))
		goto recheck;
	worker_enter_idle(w);
	__set_current_state(TASK_INTERRUPTIBLE);
	local_irq_enable();
	schedule();
	goto woke_up;
}

/* Runs the workqueue's items of a pool that cannot get a worker. Never counted as running. */
static int rescuer_thread(void *data)
{
	worker *rescuer = static_cast<worker *>(data);
	workqueue *wq = rescuer->rescue_wq;
	set_user_nice(get_current(), RESCUER_NICE_LEVEL);
	rescuer->task->flags |= PF_WQ_WORKER;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			rescuer->task->flags &= ~PF_WQ_WORKER;
			return 0;
		}
		if (test_and_clear_bit(0, &wq->mayday_mask)) {
			__set_current_state(TASK_RUNNING);
			pool_workqueue *pwq = wq->pwq;
			worker_pool *pool = pwq->pool;
			rescuer->pool = pool;
			worker_maybe_bind_and_lock(pool);
			BUG_ON(!list_empty(&rescuer->scheduled));
			work_item *work, *n;
			for (work = list_first_entry(&pool->worklist, work_item, entry); &work->entry != &pool->worklist;
			     work = n) {
				n = list_next_entry(work, entry);
				if (get_work_pwq(work) == pwq)
					move_linked_works(work, &rescuer->scheduled, &n);
			}
			process_scheduled_works(rescuer);
			/* Work left and nobody running it: the pool's own workers take over. */
			if (keep_working(pool))
				wake_up_worker(pool);
			local_irq_enable();
		}
		if (!(rescuer->flags & WORKER_NOT_RUNNING))
			warn_once_at(warned_2388, WQ_FILE, 2388);
		schedule();
	}
}

/* Queueing. */

/* Whether the current task is a worker running an item of wq. */
static bool is_chained_work(workqueue *wq)
{
	task_struct *cur = get_current();
	if (!(cur->flags & PF_WQ_WORKER))
		return false;
	worker *w = static_cast<worker *>(kthread_data(cur));
	return w && w->current_pwq && w->current_pwq->wq == wq;
}

/* Links the item before head with the link record in its data; wakes a worker if none runs. */
static void insert_work(pool_workqueue *pwq, work_item *work, list_head *head, unsigned long extra_flags)
{
	worker_pool *pool = pwq->pool;
	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	if (__need_more_worker(pool))
		wake_up_worker(pool);
}

/*
 * Queues a claimed item; interrupts masked. A refused item gives its claim
 * back, so that it can be queued again and a canceller does not wait for
 * a queueing that never comes.
 */
static bool __queue_work(int, workqueue *wq, work_item *work)
{
	if (!arch_irqs_disabled())
		warn_once_at(warned_1189, WQ_FILE, 1189);
	if (unlikely(wq->flags & WQ_DRAINING) && !is_chained_work(wq)) {
		warn_once_at(warned_1195, WQ_FILE, 1195);
		clear_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work));
		return false;
	}
	/*
	 * One processor: the record of the pool an item last ran in is the
	 * workqueue's only record, so an item still running is queued where
	 * it runs and cannot be re-entered.
	 */
	pool_workqueue *pwq = wq->pwq;
	if (!list_empty(&work->entry)) {
		warn_slowpath_null(WQ_FILE, 1239);
		clear_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work));
		return false;
	}
	pwq->nr_in_flight[pwq->work_color]++;
	unsigned long work_flags = work_color_to_flags(pwq->work_color);
	list_head *worklist;
	if (likely(pwq->nr_active < pwq->max_active)) {
		pwq->nr_active++;
		worklist = &pwq->pool->worklist;
	} else {
		work_flags |= WORK_STRUCT_DELAYED;
		worklist = &pwq->delayed_works;
	}
	insert_work(pwq, work, worklist, work_flags);
	return true;
}

bool queue_work_on(int cpu, workqueue *wq, work_item *work)
{
	guard<irqsave> g;
	if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work)))
		return false;
	return __queue_work(cpu, wq, work);
}

/* Interrupt-safe timer: runs with interrupts masked. */
void delayed_work_timer_fn(unsigned long data)
{
	delayed_work *dwork = reinterpret_cast<delayed_work *>(data);
	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}

/* The item is claimed; interrupts masked. */
static bool __queue_delayed_work(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	timer_list *timer = &dwork->timer;
	work_item *work = &dwork->work;
	if (timer->function != delayed_work_timer_fn || timer->data != reinterpret_cast<unsigned long>(dwork))
		warn_once_at(warned_1321, WQ_FILE, 1321);
	if (timer_pending(timer))
		warn_once_at(warned_1323, WQ_FILE, 1323);
	if (!list_empty(&work->entry))
		warn_once_at(warned_1324, WQ_FILE, 1324);
	if (!delay)
		return __queue_work(cpu, wq, work);
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (cpu == WORK_CPU_UNBOUND)
		add_timer(timer);
	else
		add_timer_on(timer, cpu);
	return true;
}

bool queue_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	guard<irqsave> g;
	if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&dwork->work)))
		return false;
	return __queue_delayed_work(cpu, wq, dwork, delay);
}

/*
 * Takes the pending bit: 1 if the item was pending and now belongs to the
 * caller (off its timer and queue), 0 if it was idle and now belongs to
 * the caller, -EAGAIN to retry, -ENOENT while another task cancels it.
 * On 0 and 1 interrupts stay masked (*flags to restore).
 */
static int try_to_grab_pending(work_item *work, bool is_dwork, unsigned long *flags)
{
	*flags = local_irq_save();
	if (is_dwork && del_timer(&to_delayed_work(work)->timer))
		return 1;
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work)))
		return 0;
	worker_pool *pool = get_work_pool(work);
	pool_workqueue *pwq = get_work_pwq(work);
	if (pool && pwq && pwq->pool == pool) {
		/* Activated first, so that the items linked behind it go with it to the work list. */
		if (work_data(work) & WORK_STRUCT_DELAYED)
			pwq_activate_delayed_work(work);
		list_del_init(&work->entry);
		pwq_dec_nr_in_flight(pwq, get_work_color(work));
		set_work_pool_and_keep_pending(work, pool->id);
		return 1;
	}
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	return -EAGAIN;
}

bool mod_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	return ret != 0;
}

/* Flushing. */

namespace {

struct wq_barrier {
	work_item work;
	completion done;
};

void wq_barrier_func(work_item *work) { complete(&container_of(work, wq_barrier, work)->done); }

} // namespace

/*
 * Queues a barrier right behind target (worker NULL), or at the head of
 * the scheduled list of the worker running it. Interrupts masked.
 */
static void insert_wq_barrier(pool_workqueue *pwq, wq_barrier *barr, work_item *target, worker *w)
{
	INIT_WORK(&barr->work, wq_barrier_func);
	set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&barr->work));
	init_completion(&barr->done);
	list_head *head;
	unsigned long linked = 0;
	if (w) {
		head = w->scheduled.next;
	} else {
		head = target->entry.next;
		/* The barrier takes over the target's link to what follows it. */
		linked = work_data(target) & WORK_STRUCT_LINKED;
		set_bit(WORK_STRUCT_LINKED_BIT, work_data_bits(target));
	}
	insert_work(pwq, &barr->work, head, work_color_to_flags(WORK_NO_COLOR) | linked);
}

static bool start_flush_work(work_item *work, wq_barrier *barr)
{
	guard<irqsave> g;
	worker_pool *pool = get_work_pool(work);
	if (!pool)
		return false;
	pool_workqueue *pwq = get_work_pwq(work);
	worker *w = nullptr;
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			return false;
	} else {
		w = find_worker_executing_work(pool, work);
		if (!w)
			return false;
		pwq = w->current_pwq;
	}
	insert_wq_barrier(pwq, barr, work, w);
	return true;
}

bool flush_work(work_item *work)
{
	wq_barrier barr;
	if (!start_flush_work(work, &barr))
		return false;
	wait_for_completion(&barr.done);
	return true;
}

bool flush_delayed_work(delayed_work *dwork)
{
	{
		guard<irqsave> g;
		if (del_timer_sync(&dwork->timer))
			__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	}
	return flush_work(&dwork->work);
}

/*
 * Prepares the link record for a flush: with flush_color, counts it for
 * the first flusher when it has items of that colour in flight; with
 * work_color, advances its work colour. True if the first flusher must
 * wait (otherwise it has been completed already).
 */
static bool flush_workqueue_prep_pwqs(workqueue *wq, int flush_color, int work_color)
{
	bool wait = false;
	if (flush_color >= 0) {
		BUG_ON(atomic_read(&wq->nr_pwqs_to_flush));
		atomic_set(&wq->nr_pwqs_to_flush, 1);
	}
	pool_workqueue *pwq = wq->pwq;
	{
		guard<irqsave> g;
		if (flush_color >= 0) {
			BUG_ON(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				atomic_inc(&wq->nr_pwqs_to_flush);
				wait = true;
			}
		}
		if (work_color >= 0) {
			BUG_ON(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
	}
	if (flush_color >= 0 && atomic_dec_and_test(&wq->nr_pwqs_to_flush))
		complete(&wq->first_flusher->done);
	return wait;
}

void flush_workqueue(workqueue *wq)
{
	wq_flusher this_flusher;
	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_color = -1;
	init_completion(&this_flusher.done);

	mutex_lock(&wq->flush_mutex);
	int next_color = work_next_color(wq->work_color);
	if (next_color != wq->flush_color) {
		BUG_ON(!list_empty(&wq->flusher_overflow));
		this_flusher.flush_color = wq->work_color;
		wq->work_color = next_color;
		if (!wq->first_flusher) {
			BUG_ON(wq->flush_color != this_flusher.flush_color);
			wq->first_flusher = &this_flusher;
			if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				/* Nothing in flight. */
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				mutex_unlock(&wq->flush_mutex);
				return;
			}
		} else {
			BUG_ON(wq->flush_color == this_flusher.flush_color);
			list_add_tail(&this_flusher.list, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		/* Every colour is in use: wait for one to come free. */
		list_add_tail(&this_flusher.list, &wq->flusher_overflow);
	}
	mutex_unlock(&wq->flush_mutex);

	wait_for_completion(&this_flusher.done);

	/* Only the first flusher goes on, to hand the role over. */
	if (wq->first_flusher != &this_flusher)
		return;
	mutex_lock(&wq->flush_mutex);
	if (wq->first_flusher != &this_flusher)
		goto out_unlock;
	wq->first_flusher = nullptr;
	BUG_ON(!list_empty(&this_flusher.list));
	BUG_ON(wq->flush_color != this_flusher.flush_color);
	for (;;) {
		wq_flusher *next, *tmp;
		list_for_each_entry_safe(next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}
		BUG_ON(!list_empty(&wq->flusher_overflow) && wq->flush_color != work_next_color(wq->work_color));
		wq->flush_color = work_next_color(wq->flush_color);
		if (!list_empty(&wq->flusher_overflow)) {
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;
			wq->work_color = work_next_color(wq->work_color);
			while (!list_empty(&wq->flusher_overflow))
				list_move_tail(wq->flusher_overflow.next, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			BUG_ON(wq->flush_color != wq->work_color);
			break;
		}
		next = list_first_entry(&wq->flusher_queue, wq_flusher, list);
		BUG_ON(wq->flush_color == wq->work_color);
		BUG_ON(wq->flush_color != next->flush_color);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;
		/* That colour is done already: the flusher was completed, go on. */
		wq->first_flusher = nullptr;
	}
out_unlock:
	mutex_unlock(&wq->flush_mutex);
}

void drain_workqueue(workqueue *wq)
{
	unsigned int flush_cnt = 0;
	{
		guard<irqsave> g;
		if (!wq->nr_drainers++)
			wq->flags |= WQ_DRAINING;
	}
	for (;;) {
		flush_workqueue(wq);
		bool drained;
		{
			guard<irqsave> g;
			drained = !wq->pwq->nr_active && list_empty(&wq->pwq->delayed_works);
		}
		if (drained)
			break;
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: flush on destruction isn't complete after %u tries\n", wq->name, flush_cnt);
	}
	guard<irqsave> g;
	if (!--wq->nr_drainers)
		wq->flags &= ~WQ_DRAINING;
}

/* Cancelling. */

bool cancel_delayed_work(delayed_work *dwork)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (unlikely(ret < 0))
		return false;
	set_work_pool_and_clear_pending(&dwork->work, get_work_pool_id(&dwork->work));
	local_irq_restore(flags);
	return ret;
}

/* Sleeps until no other task is cancelling the item. */
static void wait_for_canceller(work_item *work)
{
	DEFINE_WAIT(wait);
	prepare_to_wait(&cancel_waitq, &wait, TASK_UNINTERRUPTIBLE);
	if (work_is_canceling(work))
		schedule();
	finish_wait(&cancel_waitq, &wait);
}

static bool __cancel_work_timer(work_item *work, bool is_dwork)
{
	unsigned long flags;
	int ret;
	for (;;) {
		ret = try_to_grab_pending(work, is_dwork, &flags);
		if (ret >= 0)
			break;
		/*
		 * Another canceller owns it and is waiting for the running
		 * instance: sleep until it is done rather than retry at once,
		 * which on a processor that never preempts would keep that
		 * canceller from running for good.
		 */
		if (ret == -ENOENT)
			wait_for_canceller(work);
	}
	/* Other grabs give -ENOENT from here on. */
	set_work_data(work, get_work_pool_id(work) << WORK_OFFQ_POOL_SHIFT | WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING);
	local_irq_restore(flags);
	flush_work(work);
	set_work_data(work, WORK_STRUCT_NO_POOL);
	if (waitqueue_active(&cancel_waitq))
		wake_up_all(&cancel_waitq);
	return ret;
}

bool cancel_work_sync(work_item *work) { return __cancel_work_timer(work, false); }
bool cancel_delayed_work_sync(delayed_work *dwork) { return __cancel_work_timer(&dwork->work, true); }

unsigned int work_busy(work_item *work)
{
	unsigned int ret = 0;
	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	guard<irqsave> g;
	worker_pool *pool = get_work_pool(work);
	if (pool && find_worker_executing_work(pool, work))
		ret |= WORK_BUSY_RUNNING;
	return ret;
}

/* The system workqueue. */

bool keventd_up() { return system_wq != nullptr; }

work_func_t current_work_func()
{
	task_struct *cur = get_current();
	if (!(cur->flags & PF_WQ_WORKER))
		return nullptr;
	worker *w = static_cast<worker *>(kthread_data(cur));
	return w ? w->current_func : nullptr;
}

int schedule_on_each_cpu(work_func_t func)
{
	work_item *work = static_cast<work_item *>(kmalloc(sizeof(work_item), GFP_KERNEL));
	if (!work)
		return -ENOMEM;
	INIT_WORK(work, func);
	schedule_work_on(0, work);
	flush_work(work);
	kfree(work);
	return 0;
}

int execute_in_process_context(work_func_t fn, execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}

/* Workqueues. */

static int wq_clamp_max_active(int max_active, const char *name)
{
	if (max_active < 1 || max_active > WQ_MAX_ACTIVE) {
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, WQ_MAX_ACTIVE);
		return max_active < 1 ? 1 : WQ_MAX_ACTIVE;
	}
	return max_active;
}

/* The link record, on 256 bytes so that its address leaves the data word's flag bits free. */
static bool alloc_pwq(workqueue *wq)
{
	constexpr size_t align = alignof(pool_workqueue);
	wq->pwq_block = kmalloc(sizeof(pool_workqueue) + align - 1, GFP_KERNEL | __GFP_ZERO);
	if (!wq->pwq_block)
		return false;
	wq->pwq = reinterpret_cast<pool_workqueue *>((reinterpret_cast<unsigned long>(wq->pwq_block) + align - 1) &
						     ~(align - 1));
	return true;
}

workqueue *__alloc_workqueue_key(const char *fmt, unsigned int flags, int max_active, lock_class_key *,
				 const char *lock_name, ...)
{
	va_list args;
	va_start(args, lock_name);
	int namelen = vsnprintf(nullptr, 0, fmt, args) + 1;
	va_end(args);
	workqueue *wq = static_cast<workqueue *>(kmalloc(sizeof(workqueue) + namelen, GFP_KERNEL | __GFP_ZERO));
	if (!wq)
		return nullptr;
	va_start(args, lock_name);
	vsnprintf(wq->name, namelen, fmt, args);
	va_end(args);

	max_active = wq_clamp_max_active(max_active ? max_active : WQ_DFL_ACTIVE, wq->name);
	if (flags & WQ_MEM_RECLAIM)
		flags |= WQ_RESCUER;
	wq->flags = flags;
	wq->saved_max_active = max_active;
	__mutex_init(&wq->flush_mutex, "&wq->flush_mutex", nullptr);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->list);
	if (!alloc_pwq(wq))
		goto err;
	{
		pool_workqueue *pwq = wq->pwq;
		pwq->pool = get_std_worker_pool(flags & WQ_UNBOUND ? WORK_CPU_UNBOUND : 0, flags & WQ_HIGHPRI);
		pwq->wq = wq;
		pwq->flush_color = -1;
		pwq->max_active = max_active;
		INIT_LIST_HEAD(&pwq->delayed_works);
	}
	if (flags & WQ_RESCUER) {
		worker *rescuer = alloc_worker();
		if (!rescuer)
			goto err;
		wq->rescuer = rescuer;
		rescuer->rescue_wq = wq;
		rescuer->task = kthread_create_on_node(rescuer_thread, rescuer, -1, "%s", wq->name);
		if (IS_ERR(rescuer->task))
			goto err;
		rescuer->task->flags |= PF_THREAD_BOUND;
		wake_up_process(rescuer->task);
	}
	{
		guard<irqsave> g;
		list_add(&wq->list, &workqueues);
	}
	return wq;
err:
	kfree(wq->rescuer);
	kfree(wq->pwq_block);
	kfree(wq);
	return nullptr;
}

void destroy_workqueue(workqueue *wq)
{
	drain_workqueue(wq);
	{
		guard<irqsave> g;
		list_del(&wq->list);
	}
	pool_workqueue *pwq = wq->pwq;
	for (int i = 0; i < WORK_NR_COLORS; i++)
		BUG_ON(pwq->nr_in_flight[i]);
	BUG_ON(pwq->nr_active || !list_empty(&pwq->delayed_works));
	if (wq->flags & WQ_RESCUER) {
		kthread_stop(wq->rescuer->task);
		kfree(wq->rescuer);
	}
	kfree(wq->pwq_block);
	kfree(wq);
}

void workqueue_set_max_active(workqueue *wq, int max_active)
{
	max_active = wq_clamp_max_active(max_active, wq->name);
	guard<irqsave> g;
	wq->saved_max_active = max_active;
	pool_workqueue *pwq = wq->pwq;
	worker_pool *pool = pwq->pool;
	if ((wq->flags & WQ_FREEZABLE) && (pool->flags & POOL_FREEZING))
		return;
	pwq->max_active = max_active;
	bool activated = false;
	while (!list_empty(&pwq->delayed_works) && pwq->nr_active < pwq->max_active) {
		pwq_activate_first_delayed(pwq);
		activated = true;
	}
	/* The items let through must not wait for a worker that is asleep in an item. */
	if (activated && __need_more_worker(pool))
		wake_up_worker(pool);
}

bool workqueue_congested(int, workqueue *wq) { return !list_empty(&wq->pwq->delayed_works); }

/* Start-up. */

static void init_worker_pool(worker_pool *pool, int cpu)
{
	pool->cpu = cpu;
	pool->flags |= POOL_DISASSOCIATED;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (list_head &bucket : pool->busy_hash)
		INIT_LIST_HEAD(&bucket);
	init_timer_deferrable(&pool->idle_timer);
	pool->idle_timer.function = idle_worker_timeout;
	pool->idle_timer.data = reinterpret_cast<unsigned long>(pool);
	setup_timer(&pool->mayday_timer, pool_mayday_timeout, reinterpret_cast<unsigned long>(pool));
	__mutex_init(&pool->assoc_mutex, "&pool->assoc_mutex", nullptr);
	ida_init(&pool->worker_ida);
	BUG_ON(worker_pool_assign_id(pool));
}

int __init init_workqueues()
{
	static constexpr int cpus[] = { 0, WORK_CPU_UNBOUND };
	for (int cpu : cpus)
		for (int pri = 0; pri < NR_STD_WORKER_POOLS; pri++)
			init_worker_pool(get_std_worker_pool(cpu, pri), cpu);
	for (int cpu : cpus) {
		for (int pri = 0; pri < NR_STD_WORKER_POOLS; pri++) {
			worker_pool *pool = get_std_worker_pool(cpu, pri);
			/* The processor is up: its pools are associated; the unbound ones never are. */
			if (cpu != WORK_CPU_UNBOUND)
				pool->flags &= ~POOL_DISASSOCIATED;
			worker *w = create_worker(pool);
			BUG_ON(!w);
			guard<irqsave> g;
			start_worker(w);
		}
	}
	system_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	BUG_ON(!system_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq || !system_freezable_wq);
	return 0;
}
early_initcall(init_workqueues, 002);
