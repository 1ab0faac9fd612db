/*
 * Kernel threads. A creation request goes to kthreadd, which forks the
 * thread from its own clean context; the new thread starts in kthread,
 * keeps its control record on its own stack (reached through vfork_done,
 * which points at the record's exited completion) and sleeps until it is
 * woken or stopped. Park requests hold a thread in the parked state.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <asm/bitops.h>

namespace {

enum kthread_bits : unsigned long { KTHREAD_IS_PER_CPU = 0, KTHREAD_SHOULD_STOP, KTHREAD_SHOULD_PARK, KTHREAD_IS_PARKED };

struct kthread_create_request {
	int (*threadfn)(void *data);
	void *data;
	int node;
	task_struct *result;
	completion done;
	list_head list;
};

struct kthread_info {
	unsigned long flags;
	unsigned int cpu;
	void *data;
	completion parked;
	completion exited;
};

constinit LIST_HEAD(kthread_create_list);

constexpr unsigned long KTHREADD_CLONE_FLAGS = CLONE_FS | CLONE_FILES | 18; /* 0x612: SIGCHLD */

/*
 * The record stays reachable until the thread is gone, also through the
 * exit path's task works after vfork_done was cleared.
 */
kthread_info *to_kthread(task_struct *k) { return static_cast<kthread_info *>(k->kthread_info); }

void __kthread_parkme(kthread_info *self)
{
	task_struct *me = get_current();
	me->state = TASK_PARKED;
	while (test_bit(KTHREAD_SHOULD_PARK, &self->flags)) {
		if (!test_and_set_bit(KTHREAD_IS_PARKED, &self->flags))
			complete(&self->parked);
		schedule();
		me->state = TASK_PARKED;
	}
	clear_bit(KTHREAD_IS_PARKED, &self->flags);
	me->state = TASK_RUNNING;
}

int kthread(void *_create)
{
	auto *create = static_cast<kthread_create_request *>(_create);
	int (*threadfn)(void *) = create->threadfn;
	void *data = create->data;
	task_struct *me = get_current();

	kthread_info self = {};
	self.data = data;
	init_completion(&self.exited);
	init_completion(&self.parked);
	me->vfork_done = &self.exited;
	me->kthread_info = &self;

	/* From here the request may be gone: its creator goes on. */
	me->state = TASK_UNINTERRUPTIBLE;
	create->result = me;
	complete(&create->done);
	schedule();

	int ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self.flags)) {
		__kthread_parkme(&self);
		ret = threadfn(data);
	}
	do_exit(ret);
}

void create_kthread(kthread_create_request *create)
{
	int pid = kernel_thread(kthread, create, KTHREADD_CLONE_FLAGS);
	if (pid < 0) {
		create->result = ERR_PTR<task_struct>(pid);
		complete(&create->done);
	}
}

/* The control record, when the thread still has one (it goes with its exit). */
kthread_info *task_get_live_kthread(task_struct *k)
{
	return (k->flags & PF_KTHREAD) && k->vfork_done && k->kthread_info ? to_kthread(k) : nullptr;
}

void __kthread_unpark(task_struct *k, kthread_info *kthread)
{
	clear_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	if (test_and_clear_bit(KTHREAD_IS_PARKED, &kthread->flags)) {
		if (test_bit(KTHREAD_IS_PER_CPU, &kthread->flags))
			k->flags |= PF_THREAD_BOUND;
		wake_up_state(k, TASK_PARKED);
	}
}

} // namespace

constinit task_struct *kthreadd_task = nullptr;

int kthreadd(void *)
{
	task_struct *me = get_current();
	strlcpy(me->comm, "kthreadd", sizeof(me->comm));
	/* Its children reap themselves: nothing here waits for them. */
	for (k_sigaction &a : me->sighand->action)
		a.sa_handler = SIG_IGN;
	me->flags |= PF_NOFREEZE;
	for (;;) {
		me->state = TASK_INTERRUPTIBLE;
		if (list_empty(&kthread_create_list))
			schedule();
		me->state = TASK_RUNNING;
		for (;;) {
			kthread_create_request *create;
			{
				guard<irqsave> g;
				if (list_empty(&kthread_create_list))
					break;
				create = container_of(kthread_create_list.next, kthread_create_request, list);
				list_del_init(&create->list);
			}
			create_kthread(create);
		}
	}
}

task_struct *kthread_create_on_node(int (*threadfn)(void *), void *data, int node, const char *namefmt, ...)
{
	kthread_create_request create = {};
	create.threadfn = threadfn;
	create.data = data;
	create.node = node;
	init_completion(&create.done);
	{
		guard<irqsave> g;
		list_add_tail(&create.list, &kthread_create_list);
	}
	wake_up_process(kthreadd_task);
	wait_for_completion(&create.done);
	task_struct *p = create.result;
	if (IS_ERR(p))
		return p;
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(p->comm, sizeof(p->comm), namefmt, ap);
	va_end(ap);
	/* Nothing set on kthreadd is inherited. */
	sched_param param = { 0 };
	sched_setscheduler_nocheck(p, SCHED_NORMAL, &param);
	return p;
}

task_struct *kthread_create_on_cpu(int (*threadfn)(void *), void *data, unsigned int cpu, const char *namefmt)
{
	task_struct *p = kthread_create_on_node(threadfn, data, 0, namefmt, cpu);
	if (IS_ERR(p))
		return p;
	set_bit(KTHREAD_IS_PER_CPU, &to_kthread(p)->flags);
	to_kthread(p)->cpu = cpu;
	kthread_park(p);
	return p;
}

bool kthread_should_stop() { return test_bit(KTHREAD_SHOULD_STOP, &to_kthread(get_current())->flags); }

bool kthread_freezable_should_stop(bool *was_frozen)
{
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

bool kthread_should_park() { return test_bit(KTHREAD_SHOULD_PARK, &to_kthread(get_current())->flags); }

void kthread_parkme() { __kthread_parkme(to_kthread(get_current())); }

void *kthread_data(task_struct *k) { return to_kthread(k)->data; }

int kthread_park(task_struct *k)
{
	get_task_struct(k);
	kthread_info *kthread = task_get_live_kthread(k);
	int ret = -ENOSYS;
	if (kthread) {
		if (!test_bit(KTHREAD_IS_PARKED, &kthread->flags)) {
			set_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
			if (k != get_current()) {
				wake_up_process(k);
				wait_for_completion(&kthread->parked);
			}
		}
		ret = 0;
	}
	put_task_struct(k);
	return ret;
}

void kthread_unpark(task_struct *k)
{
	get_task_struct(k);
	if (kthread_info *kthread = task_get_live_kthread(k))
		__kthread_unpark(k, kthread);
	put_task_struct(k);
}

int kthread_stop(task_struct *k)
{
	get_task_struct(k);
	if (kthread_info *kthread = task_get_live_kthread(k)) {
		set_bit(KTHREAD_SHOULD_STOP, &kthread->flags);
		__kthread_unpark(k, kthread);
		wake_up_process(k);
		wait_for_completion(&kthread->exited);
	}
	int ret = k->exit_code;
	put_task_struct(k);
	return ret;
}

void kthread_bind(task_struct *p, unsigned int) { p->flags |= PF_THREAD_BOUND; }

/* Kernel-thread workers. */

void __init_kthread_worker(kthread_worker *worker, const char *, lock_class_key *)
{
	INIT_LIST_HEAD(&worker->work_list);
	worker->task = nullptr;
	worker->current_work = nullptr;
}

int kthread_worker_fn(void *worker_ptr)
{
	auto *worker = static_cast<kthread_worker *>(worker_ptr);
	task_struct *me = get_current();
	WARN_ON_AT(worker->task, "kernel/kthread", 495);
	worker->task = me;
	for (;;) {
		me->state = TASK_INTERRUPTIBLE;
		if (kthread_should_stop()) {
			me->state = TASK_RUNNING;
			guard<irqsave> g;
			worker->task = nullptr;
			return 0;
		}
		kthread_work *work = nullptr;
		{
			guard<irqsave> g;
			if (!list_empty(&worker->work_list)) {
				work = container_of(worker->work_list.next, kthread_work, node);
				list_del_init(&work->node);
			}
			worker->current_work = work;
		}
		if (work) {
			me->state = TASK_RUNNING;
			work->func(work);
		} else {
			schedule();
		}
	}
}

static void insert_kthread_work(kthread_worker *worker, kthread_work *work, list_head *pos)
{
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (worker->task)
		wake_up_process(worker->task);
}

bool queue_kthread_work(kthread_worker *worker, kthread_work *work)
{
	guard<irqsave> g;
	if (!list_empty(&work->node))
		return false;
	insert_kthread_work(worker, work, &worker->work_list);
	return true;
}

namespace {

struct kthread_flush_work {
	kthread_work work;
	completion done;
};

void kthread_flush_work_fn(kthread_work *work) { complete(&container_of(work, kthread_flush_work, work)->done); }

} // namespace

void flush_kthread_work(kthread_work *work)
{
	kthread_flush_work fwork;
	init_kthread_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	for (;;) {
		kthread_worker *worker = work->worker;
		if (!worker)
			return;
		guard<irqsave> g;
		if (work->worker != worker)
			continue;
		if (!list_empty(&work->node))
			insert_kthread_work(worker, &fwork.work, work->node.next);
		else if (worker->current_work == work)
			insert_kthread_work(worker, &fwork.work, worker->work_list.next);
		else
			return;
		break;
	}
	wait_for_completion(&fwork.done);
}

void flush_kthread_worker(kthread_worker *worker)
{
	kthread_flush_work fwork;
	init_kthread_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	queue_kthread_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}
