/*
 * Per-processor threads: each registered descriptor gets a thread on
 * processor 0, created parked and then unparked, whose loop runs the
 * descriptor's hooks and its thread function while there is work.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/smpboot.h>

// Ties each descriptor's thread to the kthread park and stop requests. Registration creates the
// thread, publishes it through the descriptor's store pointer, unparks it and links the
// descriptor; the create, unpark and park calls then walk that list. The mutex covers the list and
// the store pointers, while status is changed by the thread's own loop to pair the hooks.
static constinit LIST_HEAD(hotplug_threads);
static constinit DEFINE_MUTEX(smpboot_threads_lock);

static int smpboot_thread_fn(void *data)
{
	auto *td = static_cast<smpboot_thread_data *>(data);
	smp_hotplug_thread *ht = td->ht;
	task_struct *me = get_current();
	for (;;) {
		// Set before the stop, park and work tests: a wake-up that arrives after a test puts the
		// state back to running, so schedule does not sleep through it.
		me->state = TASK_INTERRUPTIBLE;
		if (kthread_should_stop()) {
			me->state = TASK_RUNNING;
			if (ht->cleanup)
				ht->cleanup(td->cpu, td->cpu == 0);
			kfree(td);
			return 0;
		}
		if (kthread_should_park()) {
			me->state = TASK_RUNNING;
			// A thread parked before its first active pass skips this hook and keeps its status,
			// so setup still runs once it is unparked.
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				BUG_ON(td->cpu != 0);
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			continue;
		}
		BUG_ON(td->cpu != 0);
		if (td->status == HP_THREAD_NONE) {
			if (ht->setup)
				ht->setup(td->cpu);
		} else if (td->status == HP_THREAD_PARKED) {
			if (ht->unpark)
				ht->unpark(td->cpu);
		}
		td->status = HP_THREAD_ACTIVE;
		if (!ht->thread_should_run(td->cpu)) {
			schedule();
		} else {
			me->state = TASK_RUNNING;
			ht->thread_fn(td->cpu);
		}
	}
}

static int __smpboot_create_thread(smp_hotplug_thread *ht, unsigned int cpu)
{
	// A filled store means the thread exists, so a repeated walk creates nothing twice.
	if (*ht->store)
		return 0;
	auto *td = static_cast<smpboot_thread_data *>(kmalloc(sizeof(smpboot_thread_data), GFP_KERNEL | __GFP_ZERO));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;
	task_struct *tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return (int)PTR_ERR(tsk);
	}
	// Keeps the task record valid behind store even if the thread exits; smpboot_destroy_threads
	// drops this reference after the stop.
	get_task_struct(tsk);
	*ht->store = tsk;
	if (ht->create)
		ht->create(cpu);
	return 0;
}

static void smpboot_unpark_thread(smp_hotplug_thread *ht, unsigned int cpu)
{
	if (ht->pre_unpark)
		ht->pre_unpark(cpu);
	kthread_unpark(*ht->store);
}

static void smpboot_destroy_threads(smp_hotplug_thread *ht)
{
	if (task_struct *tsk = *ht->store) {
		kthread_stop(tsk);
		put_task_struct(tsk);
		*ht->store = nullptr;
	}
}

int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread)
{
	mutex_lock(&smpboot_threads_lock);
	int ret = __smpboot_create_thread(plug_thread, 0);
	if (ret) {
		smpboot_destroy_threads(plug_thread);
	} else {
		smpboot_unpark_thread(plug_thread, 0);
		list_add(&plug_thread->list, &hotplug_threads);
	}
	mutex_unlock(&smpboot_threads_lock);
	return ret;
}

void smpboot_unregister_percpu_thread(smp_hotplug_thread *plug_thread)
{
	mutex_lock(&smpboot_threads_lock);
	list_del(&plug_thread->list);
	smpboot_destroy_threads(plug_thread);
	mutex_unlock(&smpboot_threads_lock);
}

int smpboot_create_threads(unsigned int cpu)
{
	int ret = 0;
	mutex_lock(&smpboot_threads_lock);
	for (list_head *l = hotplug_threads.next; l != &hotplug_threads && !ret; l = l->next)
		ret = __smpboot_create_thread(container_of(l, smp_hotplug_thread, list), cpu);
	mutex_unlock(&smpboot_threads_lock);
	return ret;
}

void smpboot_unpark_threads(unsigned int cpu)
{
	mutex_lock(&smpboot_threads_lock);
	for (list_head *l = hotplug_threads.next; l != &hotplug_threads; l = l->next)
		smpboot_unpark_thread(container_of(l, smp_hotplug_thread, list), cpu);
	mutex_unlock(&smpboot_threads_lock);
}

void smpboot_park_threads(unsigned int)
{
	mutex_lock(&smpboot_threads_lock);
	// list_add puts new descriptors in front, so going backwards parks the oldest first:
	// registered A, B, C, they unpark as C, B, A and park as A, B, C.
	for (list_head *l = hotplug_threads.prev; l != &hotplug_threads; l = l->prev) {
		smp_hotplug_thread *ht = container_of(l, smp_hotplug_thread, list);
		if (!ht->selfparking && *ht->store)
			kthread_park(*ht->store);
	}
	mutex_unlock(&smpboot_threads_lock);
}
