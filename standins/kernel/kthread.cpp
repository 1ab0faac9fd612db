/*
 * Kernel threads, until task creation exists: a copy_process task (a
 * fair kernel thread, asleep until first woken) whose starter calls the
 * thread function unless it was stopped first. Its records are found by
 * a list walk; a finished thread sleeps for good and is never freed.
 * kthread_stop yields (schedule) until the function returned, so the
 * stopped thread must be able to run before the caller.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/sched/core.h>
#include <asm/switch_to.h>

namespace {

struct standin_kthread {
	standin_kthread *next;
	task_struct *task;
	int (*fn)(void *data);
	void *data;
	bool should_stop;
	bool exited;
	int result;
};

constinit standin_kthread *standin_kthreads;

standin_kthread *standin_kthread_of(task_struct *k)
{
	for (standin_kthread *t = standin_kthreads; t; t = t->next)
		if (t->task == k)
			return t;
	return nullptr;
}

int standin_kthread_main(void *arg)
{
	standin_kthread *self = static_cast<standin_kthread *>(arg);
	int result = __atomic_load_n(&self->should_stop, __ATOMIC_RELAXED) ? -EINTR : self->fn(self->data);
	self->result = result;
	__atomic_store_n(&self->exited, true, __ATOMIC_RELEASE);
	for (;;) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		schedule();
	}
}

} // namespace

task_struct *kthread_create_on_node(int (*threadfn)(void *), void *data, int, const char *namefmt, ...)
{
	auto *t = static_cast<standin_kthread *>(kmalloc(sizeof(standin_kthread), GFP_KERNEL | __GFP_ZERO));
	if (!t)
		return ERR_PTR<task_struct>(-ENOMEM);
	unsigned long fn = reinterpret_cast<unsigned long>(standin_kthread_main);
	unsigned long arg = reinterpret_cast<unsigned long>(t);
	task_struct *p = copy_process(CLONE_VM, fn, arg, nullptr, nullptr, 0);
	if (IS_ERR(p)) {
		kfree(t);
		return p;
	}
	/* The creator may be a user task: the new one is a kernel thread whatever it copied. */
	p->flags = PF_KTHREAD;
	p->task_works = nullptr;
	copy_thread(0, fn, arg, p);
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(p->comm, sizeof(p->comm), namefmt, ap);
	va_end(ap);
	p->state = TASK_UNINTERRUPTIBLE;
	t->task = p;
	t->fn = threadfn;
	t->data = data;
	t->next = standin_kthreads;
	standin_kthreads = t;
	return p;
}

bool kthread_should_stop()
{
	standin_kthread *t = standin_kthread_of(get_current());
	return t && __atomic_load_n(&t->should_stop, __ATOMIC_RELAXED);
}

int kthread_stop(task_struct *k)
{
	standin_kthread *t = standin_kthread_of(k);
	if (!t)
		return -EINTR;
	__atomic_store_n(&t->should_stop, true, __ATOMIC_RELAXED);
	wake_up_process(k);
	while (!__atomic_load_n(&t->exited, __ATOMIC_ACQUIRE))
		schedule();
	return t->result;
}

void kthread_bind(task_struct *k, unsigned int)
{
	k->flags |= PF_THREAD_BOUND;
}

void *kthread_data(task_struct *k)
{
	standin_kthread *t = standin_kthread_of(k);
	return t ? t->data : nullptr;
}
