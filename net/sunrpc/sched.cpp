/*
 * The RPC task scheduler. A task's steps run one after another in
 * __rpc_execute while the task holds its running bit; a step that puts the
 * task to sleep on a wait queue ends the loop (an asynchronous task is
 * resumed by a new rpciod work item, a synchronous one sleeps in the
 * caller until its queued bit clears). Wait queues are worked on with
 * bottom halves off, since transports wake tasks from socket callbacks and
 * timers. A priority queue serves its current level first and, within a
 * level, one owner's tasks in batches of RPC_BATCH_COUNT, each owner's in
 * their order.
 */
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/xprt.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktime.h>
#include <qarno/mempool.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>

// Carries a task from rpc_new_task through rpc_execute to its last reference. Two bits decide who
// drives it: add_wait_queue sets the queued bit, and make_runnable clears it and hands the task on
// only if the running bit was free. The loop in __rpc_execute checks the same bits with bottom
// halves off, so a wake-up is not lost. When no step is left, rpc_release_task gives back what the
// task holds and wakes those waiting for completion. rpc_init_mempool must have run before, since
// it makes the pools and the work queue used here.
constexpr int RPC_TASK_POOLSIZE = 8, RPC_BUFFER_POOLSIZE = 8;
constexpr size_t RPC_BUFFER_MAXSIZE = 2048;

workqueue *rpciod_workqueue;
static kmem_cache *rpc_task_slabp, *rpc_buffer_slabp;
static mempool_t *rpc_task_mempool, *rpc_buffer_mempool;
static rpc_wait_queue delay_queue;

static void rpc_async_schedule(work_item *work);
static void rpc_release_task(rpc_task *task);
static void queue_timer_fn(unsigned long data);

static bool test_and_set_running(rpc_task *t) { return test_and_set_bit(RPC_TASK_RUNNING, &t->tk_runstate); }
static void set_running(rpc_task *t) { set_bit(RPC_TASK_RUNNING, &t->tk_runstate); }
static void clear_running(rpc_task *t) { clear_bit(RPC_TASK_RUNNING, &t->tk_runstate); }
static void set_queued(rpc_task *t) { set_bit(RPC_TASK_QUEUED, &t->tk_runstate); }
static void clear_queued(rpc_task *t) { clear_bit(RPC_TASK_QUEUED, &t->tk_runstate); }
static bool is_priority(const rpc_wait_queue *q) { return q->maxpriority > 0; }

/* ---- queue timers ---- */

static void set_queue_timer(rpc_wait_queue *queue, unsigned long expires)
{
	queue->timer_list.expires = expires;
	mod_timer(&queue->timer_list.timer, expires);
}

static void disable_timer(rpc_wait_queue *queue, rpc_task *task)
{
	// An empty entry means the task sleeps without a time limit, as add_wait_queue leaves it.
	if (list_empty(&task->u.tk_wait.timer_list))
		return;
	// Cleared so that the next sleep does not inherit this limit.
	task->tk_timeout = 0;
	list_del_init(&task->u.tk_wait.timer_list);
	// The timer is stopped only with the last entry. Otherwise it may fire earlier than needed,
	// and queue_timer_fn then just sets it for the next one due.
	if (list_empty(&queue->timer_list.list))
		del_timer(&queue->timer_list.timer);
}

static void add_timer(rpc_wait_queue *queue, rpc_task *task)
{
	if (!task->tk_timeout)
		return;
	// The limit is relative and becomes a point in time here: at jiffies 1000 a tk_timeout of 50
	// expires at 1050. The timer is moved only if that is sooner than what it is set for.
	task->u.tk_wait.expires = jiffies + task->tk_timeout;
	if (list_empty(&queue->timer_list.list) || time_before(task->u.tk_wait.expires, queue->timer_list.expires))
		set_queue_timer(queue, task->u.tk_wait.expires);
	list_add(&task->u.tk_wait.timer_list, &queue->timer_list.list);
}

/* ---- priorities and owners ---- */

/* Moves the first task of the current level to its tail when it belongs to the owner being served. */
static void rotate_queue_owner(rpc_wait_queue *queue)
{
	// Tasks of the same owner hang from this first one, so moving it sends the owner's whole group
	// behind the others.
	list_head *q = &queue->tasks[queue->priority];
	if (list_empty(q))
		return;
	rpc_task *task = list_first_entry(q, rpc_task, u.tk_wait.list);
	if (task->tk_owner == queue->owner)
		list_move_tail(&task->u.tk_wait.list, q);
}

static void set_waitqueue_priority(rpc_wait_queue *queue, int priority)
{
	if (queue->priority != priority) {
		// Must come before the new priority is stored, as it works on the level being left.
		rotate_queue_owner(queue);
		queue->priority = priority;
	}
}

static void set_waitqueue_owner(rpc_wait_queue *queue, int owner)
{
	queue->owner = owner;
	queue->nr = RPC_BATCH_COUNT;
}

static void reset_waitqueue_priority(rpc_wait_queue *queue)
{
	set_waitqueue_priority(queue, queue->maxpriority);
	set_waitqueue_owner(queue, 0);
}

/* ---- queueing ---- */

static void add_wait_queue_priority(rpc_wait_queue *queue, rpc_task *task, unsigned int priority)
{
	// Levels above the top are cut to it, which keeps the index inside tasks.
	if (priority > queue->maxpriority)
		priority = queue->maxpriority;
	// A more urgent task raises the level being served, so the next search starts with it.
	if (priority > queue->priority)
		set_waitqueue_priority(queue, priority);
	list_head *q = &queue->tasks[priority];
	rpc_task *t;
	// A level lists each owner once; later tasks of that owner hang from the first through links.
	// Queued in the order A1, B1, A2, the level holds A1 and B1, with A2 in A1's links.
	list_for_each_entry (t, q, u.tk_wait.list) {
		if (t->tk_owner == task->tk_owner) {
			list_add_tail(&task->u.tk_wait.list, &t->u.tk_wait.links);
			return;
		}
	}
	list_add_tail(&task->u.tk_wait.list, q);
}

static void add_wait_queue(rpc_wait_queue *queue, rpc_task *task, unsigned int priority)
{
	// Both heads are reset at each sleep, so add_timer may run only after this.
	INIT_LIST_HEAD(&task->u.tk_wait.links);
	INIT_LIST_HEAD(&task->u.tk_wait.timer_list);
	// A plain queue has one level, where a swapper task goes to the front. Priority queues do not
	// look at that flag.
	if (is_priority(queue))
		add_wait_queue_priority(queue, task, priority);
	else if (RPC_IS_SWAPPER(task))
		list_add(&task->u.tk_wait.list, &queue->tasks[0]);
	else
		list_add_tail(&task->u.tk_wait.list, &queue->tasks[0]);
	task->tk_waitqueue = queue;
	queue->qlen++;
	set_queued(task);
}

/* Unlinks a task; the first of its same-owner list takes its place and the rest of the list. */
static void remove_wait_queue(rpc_wait_queue *queue, rpc_task *task)
{
	disable_timer(queue, task);
	// With A1 leading A2 and A3, removing A1 puts A2 in its place with A3 behind it. A task that
	// is itself in another's links has none of its own and is simply unlinked.
	if (is_priority(queue) && !list_empty(&task->u.tk_wait.links)) {
		rpc_task *t = list_first_entry(&task->u.tk_wait.links, rpc_task, u.tk_wait.list);
		list_move(&t->u.tk_wait.list, &task->u.tk_wait.list);
		list_splice_init(&task->u.tk_wait.links, &t->u.tk_wait.links);
	}
	list_del(&task->u.tk_wait.list);
	queue->qlen--;
}

static void init_wait_queue(rpc_wait_queue *queue, unsigned char nr_levels)
{
	for (auto &l : queue->tasks)
		INIT_LIST_HEAD(&l);
	// One level gives a maxpriority of 0, which is how is_priority tells a plain queue.
	queue->maxpriority = nr_levels - 1;
	queue->priority = queue->maxpriority;
	set_waitqueue_owner(queue, 0);
	queue->qlen = 0;
	INIT_LIST_HEAD(&queue->timer_list.list);
	queue->timer_list.expires = 0;
	setup_timer(&queue->timer_list.timer, queue_timer_fn, reinterpret_cast<unsigned long>(queue));
}

void rpc_init_wait_queue(rpc_wait_queue *queue, const char *) { init_wait_queue(queue, 1); }
void rpc_init_priority_wait_queue(rpc_wait_queue *queue, const char *) { init_wait_queue(queue, RPC_NR_PRIORITY); }

// Waits for a running timer function to end, so the queue's memory can go afterwards. Tasks still
// asleep are not woken by this.
void rpc_destroy_wait_queue(rpc_wait_queue *queue) { del_timer_sync(&queue->timer_list.timer); }

/* ---- waking ---- */

static void make_runnable(rpc_task *task)
{
	// The queued bit goes first. If the running bit is then found set, the task is still inside
	// __rpc_execute, which sees the cleared bit and goes on by itself; queueing work as well would
	// run it twice.
	clear_queued(task);
	if (test_and_set_running(task))
		return;
	if (RPC_IS_ASYNC(task)) {
		INIT_WORK(&task->u.tk_work, rpc_async_schedule);
		queue_work(rpciod_workqueue, &task->u.tk_work);
	} else {
		wake_up_bit(&task->tk_runstate, RPC_TASK_QUEUED);
	}
}

/* Bottom halves off. */
static void do_wake_up_task(rpc_wait_queue *queue, rpc_task *task)
{
	if (!RPC_IS_ACTIVATED(task)) {
		printk(KERN_ERR "RPC: Inactive task (%p) being woken up!\n", task);
		return;
	}
	// The task must be off the queue before it is made runnable, since it may then run and go to
	// sleep elsewhere.
	remove_wait_queue(queue, task);
	make_runnable(task);
}

static void wake_up_task_queue_locked(rpc_wait_queue *queue, rpc_task *task)
{
	// tk_waitqueue keeps its value after a wake-up, so both tests are needed: the task must be
	// asleep, and on this queue.
	if (RPC_IS_QUEUED(task) && task->tk_waitqueue == queue)
		do_wake_up_task(queue, task);
}

void rpc_wake_up_queued_task(rpc_wait_queue *queue, rpc_task *task)
{
	guard<bh_disabled> g;
	wake_up_task_queue_locked(queue, task);
}

static rpc_task *find_next_queued_priority(rpc_wait_queue *queue)
{
	list_head *q = &queue->tasks[queue->priority];
	rpc_task *task;
	if (!list_empty(q)) {
		task = list_first_entry(q, rpc_task, u.tk_wait.list);
		if (queue->owner == task->tk_owner) {
			// While the batch lasts the same owner is served again. When it runs out this task is
			// still returned, but from the tail, so the owner's remaining tasks end up behind the
			// other owners once it is removed.
			if (--queue->nr)
				return task;
			list_move_tail(&task->u.tk_wait.list, q);
		}
		set_waitqueue_owner(queue, task->tk_owner);
		return task;
	}
	/* Each level below in turn, wrapping from the lowest to the highest. */
	do {
		// With maxpriority 3 and current level 1 the order is 0, 3, 2 and then 1, where the loop
		// ends.
		q = q == &queue->tasks[0] ? &queue->tasks[queue->maxpriority] : q - 1;
		if (!list_empty(q)) {
			task = list_first_entry(q, rpc_task, u.tk_wait.list);
			set_waitqueue_priority(queue, q - &queue->tasks[0]);
			set_waitqueue_owner(queue, task->tk_owner);
			return task;
		}
	} while (q != &queue->tasks[queue->priority]);
	// Nothing is queued at any level, so the next search starts at the top with no owner favoured.
	reset_waitqueue_priority(queue);
	return nullptr;
}

static rpc_task *find_next_queued(rpc_wait_queue *queue)
{
	if (is_priority(queue))
		return find_next_queued_priority(queue);
	if (!list_empty(&queue->tasks[0]))
		return list_first_entry(&queue->tasks[0], rpc_task, u.tk_wait.list);
	return nullptr;
}

rpc_task *rpc_wake_up_first(rpc_wait_queue *queue, rpc_wake_filter filter, void *data)
{
	guard<bh_disabled> g;
	rpc_task *task = find_next_queued(queue);
	if (!task)
		return nullptr;
	// A refused task stays queued, but the search has already counted a turn against its owner's
	// batch.
	if (!filter(task, data))
		return nullptr;
	wake_up_task_queue_locked(queue, task);
	return task;
}

static bool accept_any(rpc_task *, void *) { return true; }

rpc_task *rpc_wake_up_next(rpc_wait_queue *queue) { return rpc_wake_up_first(queue, accept_any, nullptr); }

static void wake_up_all(rpc_wait_queue *queue, bool set_status, int status)
{
	guard<bh_disabled> g;
	for (int level = queue->maxpriority; level >= 0; level--) {
		list_head *head = &queue->tasks[level];
		// Removing the first task brings up the next one from its links, so taking the head again
		// and again reaches these as well.
		while (!list_empty(head)) {
			rpc_task *task = list_first_entry(head, rpc_task, u.tk_wait.list);
			if (set_status)
				task->tk_status = status;
			if (!RPC_IS_ACTIVATED(task)) {
				/* Refused as for one task, but taken off: the walk must end. */
				do_wake_up_task(queue, task);
				remove_wait_queue(queue, task);
				clear_queued(task);
				continue;
			}
			wake_up_task_queue_locked(queue, task);
		}
	}
}

void rpc_wake_up(rpc_wait_queue *queue) { wake_up_all(queue, false, 0); }
void rpc_wake_up_status(rpc_wait_queue *queue, int status) { wake_up_all(queue, true, status); }

static void queue_timer_fn(unsigned long data)
{
	rpc_wait_queue *queue = reinterpret_cast<rpc_wait_queue *>(data);
	guard<bh_disabled> g;
	// While next equals now no later expiry has been found; those left in the list all lie after
	// now, so the two cannot be confused.
	unsigned long now = jiffies, next = now;
	rpc_task *task, *n;
	// The safe form of the walk is needed because waking a task takes it off this list.
	list_for_each_entry_safe (task, n, &queue->timer_list.list, u.tk_wait.timer_list) {
		unsigned long expires = task->u.tk_wait.expires;
		if (time_after_eq(now, expires)) {
			task->tk_status = -ETIMEDOUT;
			wake_up_task_queue_locked(queue, task);
			continue;
		}
		// Keeps the earliest of the remaining times, for the timer to be set again below.
		if (next == now || time_after(next, expires))
			next = expires;
	}
	if (!list_empty(&queue->timer_list.list))
		set_queue_timer(queue, next);
}

/* ---- sleeping ---- */

static void sleep_on_priority(rpc_wait_queue *queue, rpc_task *task, rpc_action action, unsigned int priority)
{
	if (WARN_ON_ONCE(RPC_IS_QUEUED(task)))
		return;
	add_wait_queue(queue, task, priority);
	WARN_ON_ONCE(task->tk_callback != nullptr);
	// Run by __rpc_execute before tk_action when the task wakes; null means there is nothing to do
	// first.
	task->tk_callback = action;
	// Follows add_wait_queue, which would reset the timer entry made here.
	add_timer(queue, task);
}

static bool sleep_refused(rpc_task *task)
{
	if (RPC_IS_ACTIVATED(task))
		return false;
	WARN_ON_ONCE(1);
	task->tk_status = -EIO;
	rpc_put_task_async(task);
	return true;
}

void rpc_sleep_on(rpc_wait_queue *queue, rpc_task *task, rpc_action action)
{
	if (sleep_refused(task))
		return;
	guard<bh_disabled> g;
	sleep_on_priority(queue, task, action, task->tk_priority);
}

void rpc_sleep_on_priority(rpc_wait_queue *queue, rpc_task *task, rpc_action action, int priority)
{
	if (sleep_refused(task))
		return;
	guard<bh_disabled> g;
	sleep_on_priority(queue, task, action, priority - RPC_PRIORITY_LOW);
}

/* The delay queue's wake action: the end of a delay is not a time-out. */
static void delay_done(rpc_task *task)
{
	if (task->tk_status == -ETIMEDOUT)
		task->tk_status = 0;
}

void rpc_delay(rpc_task *task, unsigned long delay)
{
	// Set before sleeping, because add_timer reads it then. A delay of 0 would mean no time limit.
	task->tk_timeout = delay;
	rpc_sleep_on(&delay_queue, task, delay_done);
}

/* ---- tasks ---- */

static void init_task_statistics(rpc_task *task)
{
	task->tk_garb_retry = 2;
	task->tk_cred_retry = 2;
	task->tk_rebind_retry = 2;
	task->tk_start = ktime_to_ns(ktime_get());
}

rpc_task *rpc_new_task(const rpc_task_setup_record *setup)
{
	rpc_task *task = setup->task;
	unsigned short dynamic = 0;
	if (!task) {
		task = static_cast<rpc_task *>(mempool_alloc(rpc_task_mempool, GFP_NOIO));
		if (!task) {
			// The callback data is released on failure too, so the caller must not release it
			// again.
			rpc_release_calldata(setup->callback_ops, setup->callback_data);
			return ERR_PTR<rpc_task>(-ENOMEM);
		}
		// Marks a task from the pool; free_task leaves memory supplied by the caller alone.
		dynamic = RPC_TASK_DYNAMIC;
	}
	memset(task, 0, sizeof(*task));
	task->tk_count = 1;
	task->tk_flags = setup->flags | dynamic;
	task->tk_ops = setup->callback_ops;
	task->tk_calldata = setup->callback_data;
	INIT_LIST_HEAD(&task->tk_task);
	task->tk_priority = setup->priority - RPC_PRIORITY_LOW;
	// The owner is the thread group, so the threads of one process share a turn in priority
	// queues.
	task->tk_owner = get_current()->tgid;
	task->tk_workqueue = setup->workqueue;
	if (task->tk_ops && task->tk_ops->rpc_call_prepare)
		task->tk_action = rpc_prepare_task;
	init_task_statistics(task);
	return task;
}

void rpc_prepare_task(rpc_task *task) { task->tk_ops->rpc_call_prepare(task, task->tk_calldata); }

void rpc_release_calldata(const rpc_call_ops *ops, void *calldata)
{
	if (ops && ops->rpc_release)
		ops->rpc_release(calldata);
}

void rpc_exit_task(rpc_task *task)
{
	// Cleared before the callback, so that an action found afterwards can only come from
	// rpc_call_done asking for a restart.
	task->tk_action = nullptr;
	if (!task->tk_ops || !task->tk_ops->rpc_call_done)
		return;
	task->tk_ops->rpc_call_done(task, task->tk_calldata);
	if (!task->tk_action)
		return;
	/* Restarted: a fresh call on the same task. */
	WARN_ON(RPC_ASSASSINATED(task));
	if (task->tk_rqstp)
		xprt_release(task);
	task->tk_timeouts = 0;
	task->tk_flags &= ~(RPC_CALL_MAJORSEEN | RPC_TASK_KILLED | RPC_TASK_SENT);
	init_task_statistics(task);
}

void rpc_exit(rpc_task *task, int status)
{
	task->tk_status = status;
	// Does not end the task at once: a wake action still pending runs first, then rpc_exit_task as
	// the next step.
	task->tk_action = rpc_exit_task;
	if (RPC_IS_QUEUED(task))
		rpc_wake_up_queued_task(task->tk_waitqueue, task);
}

static int wait_bit_killable(void *)
{
	if (fatal_signal_pending(get_current()))
		return -ERESTARTSYS;
	schedule();
	return 0;
}

static void __rpc_execute(rpc_task *task)
{
	if (WARN_ON_ONCE(RPC_IS_QUEUED(task)))
		return;
	for (;;) {
		// Taken and cleared before it runs, since the step may go to sleep again and set a new
		// callback.
		rpc_action step = task->tk_callback;
		task->tk_callback = nullptr;
		if (!step) {
			step = task->tk_action;
			if (!step)
				break;
		}
		step(task);
		if (!RPC_IS_QUEUED(task))
			continue;
		{
			guard<bh_disabled> g;
			// Asked again with bottom halves off. A wake-up just before saw the running bit and
			// left the task to this loop; giving up the bit without a second look would leave
			// nobody to resume it.
			if (!RPC_IS_QUEUED(task))
				continue;
			clear_running(task);
		}
		if (RPC_IS_ASYNC(task))
			return;
		int status = out_of_line_wait_on_bit(&task->tk_runstate, RPC_TASK_QUEUED, wait_bit_killable,
						     TASK_KILLABLE);
		if (status == -ERESTARTSYS) {
			/* The queue's wake action runs first, then the exit step. */
			task->tk_flags |= RPC_TASK_KILLED;
			// Also takes the task off its queue, as the wait ended while it was still asleep
			// there.
			rpc_exit(task, -ERESTARTSYS);
		}
		set_running(task);
	}
	rpc_release_task(task);
}

void rpc_execute(rpc_task *task)
{
	// Set before the first step, because sleeping and waking are refused for a task without it.
	set_bit(RPC_TASK_ACTIVE, &task->tk_runstate);
	make_runnable(task);
	if (!RPC_IS_ASYNC(task))
		__rpc_execute(task);
}

static void rpc_async_schedule(work_item *work)
{
	task_struct *me = get_current();
	me->flags |= PF_FSTRANS;
	__rpc_execute(container_of(work, rpc_task, u.tk_work));
	// Only the worker's own structure is touched here, since the task may be gone by now.
	me->flags &= ~PF_FSTRANS;
}

int __rpc_wait_for_completion_task(rpc_task *task, int (*action)(void *word))
{
	// The caller must hold a reference of its own: rpc_release_task judges by the count whether to
	// wake anyone.
	return out_of_line_wait_on_bit(&task->tk_runstate, RPC_TASK_ACTIVE, action ? action : wait_bit_killable,
				       TASK_KILLABLE);
}

/* ---- release ---- */

static void free_task(rpc_task *task)
{
	// Read before the release callback, which may free the memory that a caller's task sits in.
	unsigned short flags = task->tk_flags;
	rpc_release_calldata(task->tk_ops, task->tk_calldata);
	if (flags & RPC_TASK_DYNAMIC)
		mempool_free(task, rpc_task_mempool);
}

static void async_release(work_item *work) { free_task(container_of(work, rpc_task, u.tk_work)); }

static void final_put_task(rpc_task *task, workqueue *q)
{
	// With a work queue the release callback and the freeing run in its worker instead of in the
	// caller.
	if (q) {
		INIT_WORK(&task->u.tk_work, async_release);
		queue_work(q, &task->u.tk_work);
	} else {
		free_task(task);
	}
}

static void release_resources_task(rpc_task *task)
{
	if (task->tk_rqstp)
		xprt_release(task);
	if (task->tk_msg.rpc_cred) {
		put_rpccred(task->tk_msg.rpc_cred);
		// Cleared because this runs a second time, from do_put_task, if someone else drops the
		// last reference.
		task->tk_msg.rpc_cred = nullptr;
	}
	if (task->tk_client)
		rpc_task_release_client(task);
}

static bool put_ref(rpc_task *task) { return __atomic_sub_fetch(&task->tk_count, 1, __ATOMIC_ACQ_REL) == 0; }

static void do_put_task(rpc_task *task, workqueue *q)
{
	if (put_ref(task)) {
		release_resources_task(task);
		final_put_task(task, q);
	}
}

void rpc_put_task(rpc_task *task) { do_put_task(task, nullptr); }
void rpc_put_task_async(rpc_task *task) { do_put_task(task, task->tk_workqueue); }

static void rpc_release_task(rpc_task *task)
{
	release_resources_task(task);
	/* Off the client's list now: the count says whether anyone else holds the task. */
	int others = 1 + !RPC_IS_ASYNC(task);
	bool last;
	// An asynchronous task expects a count of 1, a synchronous one 2. An asynchronous task at 2
	// therefore has another holder, who may be waiting for the active bit; at 1 there is nobody to
	// wake.
	if (__atomic_load_n(&task->tk_count, __ATOMIC_RELAXED) != others) {
		clear_bit(RPC_TASK_ACTIVE, &task->tk_runstate);
		last = put_ref(task);
		wake_up_bit(&task->tk_runstate, RPC_TASK_ACTIVE);
	} else {
		last = put_ref(task);
	}
	if (last)
		final_put_task(task, task->tk_workqueue);
}

/* ---- call buffers ---- */

struct rpc_buffer {
	// Counts this header too; rpc_free compares it with the same limit to find the allocator the
	// buffer came from.
	size_t len;
	char data[];
};

void *rpc_malloc(rpc_task *task, size_t size)
{
	gfp_t gfp = __GFP_NOWARN; /* never sleeps */
	if (RPC_IS_SWAPPER(task))
		gfp |= __GFP_MEMALLOC;
	// Keeps the addition below from wrapping to a small size.
	if (size > (size_t)-1 - sizeof(rpc_buffer))
		return nullptr;
	size += sizeof(rpc_buffer);
	rpc_buffer *buf;
	// The header counts against the limit: with an 8-byte size_t a request for 2040 bytes makes
	// 2048 and uses the pool, while 2041 goes to kmalloc.
	if (size <= RPC_BUFFER_MAXSIZE)
		buf = static_cast<rpc_buffer *>(mempool_alloc(rpc_buffer_mempool, gfp));
	else
		buf = static_cast<rpc_buffer *>(kmalloc(size, gfp));
	if (!buf)
		return nullptr;
	buf->len = size;
	return buf->data;
}

void rpc_free(void *buffer)
{
	if (!buffer)
		return;
	rpc_buffer *buf = reinterpret_cast<rpc_buffer *>(static_cast<char *>(buffer) - __builtin_offsetof(rpc_buffer, data));
	if (buf->len <= RPC_BUFFER_MAXSIZE)
		mempool_free(buf, rpc_buffer_mempool);
	else
		kfree(buf);
}

/* ---- start and stop ---- */

int rpciod_up() { return 0; }
void rpciod_down() {}

void rpc_destroy_mempool()
{
	// The work queue goes first, as its tasks use the pools; the pools go before the slab caches
	// that hold their elements. The null tests let this undo a set-up that stopped half way.
	if (rpciod_workqueue)
		destroy_workqueue(rpciod_workqueue);
	rpciod_workqueue = nullptr;
	if (rpc_buffer_mempool)
		mempool_destroy(rpc_buffer_mempool);
	if (rpc_task_mempool)
		mempool_destroy(rpc_task_mempool);
	if (rpc_task_slabp)
		kmem_cache_destroy(rpc_task_slabp);
	if (rpc_buffer_slabp)
		kmem_cache_destroy(rpc_buffer_slabp);
	rpc_buffer_mempool = rpc_task_mempool = nullptr;
	// Null again, because rpc_init_mempool reads these pointers to see how far it got.
	rpc_task_slabp = rpc_buffer_slabp = nullptr;
	rpc_destroy_wait_queue(&delay_queue);
}

int rpc_init_mempool()
{
	rpc_init_wait_queue(&delay_queue, "delayq");
	// WQ_MEM_RECLAIM gives the queue a rescuer thread, so tasks go on when memory is too short to
	// start a worker.
	rpciod_workqueue = alloc_workqueue("rpciod", WQ_MEM_RECLAIM, 1);
	// Each step runs only if the one before left a pointer, so the last pool being set means that
	// all of them succeeded.
	if (rpciod_workqueue)
		rpc_task_slabp = kmem_cache_create("rpc_tasks", sizeof(rpc_task), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (rpc_task_slabp)
		rpc_buffer_slabp = kmem_cache_create("rpc_buffers", RPC_BUFFER_MAXSIZE, 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (rpc_buffer_slabp)
		rpc_task_mempool = mempool_create(RPC_TASK_POOLSIZE, mempool_alloc_slab, mempool_free_slab, rpc_task_slabp);
	if (rpc_task_mempool)
		rpc_buffer_mempool =
			mempool_create(RPC_BUFFER_POOLSIZE, mempool_alloc_slab, mempool_free_slab, rpc_buffer_slabp);
	if (rpc_buffer_mempool)
		return 0;
	rpc_destroy_mempool();
	return -ENOMEM;
}
