/*
 * Stand-ins for task-subsystem services that later work provides
 * (see the README's list of what the system does not do yet).
 */
#include <qarno/cpumask.h>
#include <qarno/irqflags.h>
#include <qarno/sched.h>
#include <qarno/cred.h>
#include <qarno/types.h>

static u32 cpu_online_bits, cpu_active_bits, cpu_present_bits, cpu_possible_bits;

static void set_bit_to(u32 &mask, unsigned cpu, bool on)
{
	if (on)
		mask |= 1u << cpu;
	else
		mask &= ~(1u << cpu);
}

void set_cpu_online(unsigned cpu, bool on) { set_bit_to(cpu_online_bits, cpu, on); }
void set_cpu_active(unsigned cpu, bool on) { set_bit_to(cpu_active_bits, cpu, on); }
void set_cpu_present(unsigned cpu, bool on) { set_bit_to(cpu_present_bits, cpu, on); }
void set_cpu_possible(unsigned cpu, bool on) { set_bit_to(cpu_possible_bits, cpu, on); }

/*
 * Credentials: one record, the boot credentials (all ids 0, every
 * capability), stands for every task's until tasks have their own.
 */
constinit cred init_cred = {
	.uid = 0, .gid = 0, .suid = 0, .sgid = 0, .euid = 0, .egid = 0, .fsuid = 0, .fsgid = 0,
	.cap_effective = { { 0xffffffffu, 0xffffffffu } },
};

const cred *current_cred() { return &init_cred; }

bool has_capability_noaudit(task_struct *, int cap)
{
	if (cap < 0 || cap >= 64)
		return false;
	return init_cred.cap_effective.cap[cap / 32] & (1u << (cap % 32));
}


/*
 * Signals: no queues and no delivery yet. A forced signal is recorded
 * (kernel/standins-tasks.h) for the tests of the fault handlers.
 */
#include <qarno/signal.h>
#include <qarno/string.h>
#include "standins-tasks.h"

constinit standin_forced_signal forced_signals[FORCED_SIGNAL_MAX];
constinit int nr_forced_signals;

int force_sig_info(int sig, siginfo *info, task_struct *t)
{
	if (nr_forced_signals < FORCED_SIGNAL_MAX) {
		standin_forced_signal &f = forced_signals[nr_forced_signals];
		f = {};
		f.sig = sig;
		f.task = t;
		f.has_info = info > SEND_SIG_FORCED;
		if (f.has_info)
			f.info = *info;
		else
			f.special = info;
	}
	nr_forced_signals++;
	return 0;
}

void force_sig(int sig, task_struct *t) { force_sig_info(sig, SEND_SIG_PRIV, t); }

/*
 * Task exit: with no other task to switch to, the processor waits for
 * ever (in the hosted build the machine stops, which sim::run_until_stop
 * catches). The code is recorded first.
 */
#include <asm/atomic.h>
#include <asm/processor.h>

constinit int nr_task_exits;
constinit long last_exit_code;
using exit_hook_fn = void (*)(long code);
constinit exit_hook_fn standin_exit_hook;

void do_exit(long code)
{
	nr_task_exits++;
	last_exit_code = code;
	if (standin_exit_hook)
		standin_exit_hook(code);
	local_irq_disable();
	for (;;)
		wait_instruction();
}

/*
 * Process tracing, until it exists: the tracer is a test's hook, and sent
 * signals are only counted.
 */
void (*standin_ptrace_notify_hook)(int exit_code) = nullptr;
constinit int nr_sent_signals;
constinit int last_sent_signal;

void ptrace_notify(int exit_code)
{
	if (standin_ptrace_notify_hook)
		standin_ptrace_notify_hook(exit_code);
}

int send_sig(int sig, task_struct *, int)
{
	nr_sent_signals++;
	last_sent_signal = sig;
	return 0;
}

/* Signals sent to a pid are only recorded too. */
constinit int nr_pid_signals;
constinit standin_pid_signal last_pid_signal;

int kill_pid_info(int sig, siginfo *info, ::pid *pid)
{
	nr_pid_signals++;
	last_pid_signal = { sig, info, pid };
	return 0;
}

/*
 * Services the scheduler calls, until their subsystems exist: no
 * workqueue workers, no rt-mutexes (no boosting), no CPU-time clocks;
 * a task record's last reference only counts down, as nothing frees task
 * records yet.
 */
#include "sched/sched.h"
#include "standins-tasks.h"

void wq_worker_waking_up(task_struct *, unsigned int) {}
task_struct *wq_worker_sleeping(task_struct *, unsigned int) { return nullptr; }
int rt_mutex_getprio(task_struct *p) { return p->normal_prio; }
void rt_mutex_adjust_pi(task_struct *) {}
void account_group_exec_runtime(task_struct *, u64) {}
void put_task_struct(task_struct *p) { (void)atomic_sub_return(1, &p->usage); }

/* No user-mode helpers yet: the depth asked for is only kept. */
constinit int usermodehelper_disabled;
int __usermodehelper_disable(int depth)
{
	usermodehelper_disabled = depth;
	return 0;
}

/*
 * Task creation, until it exists: a copy of the current task's record and
 * thread record on a stack of its own, with the scheduler's and the
 * architecture's set-up. Nothing else is copied or shared, and the copy
 * is linked nowhere.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/slab.h>
#include <qarno/sched/core.h>
#include <asm/page.h>
#include <asm/switch_to.h>

static constexpr unsigned STANDIN_THREAD_ORDER = 1; /* two pages: THREAD_SIZE */
static_assert(THREAD_SIZE == PAGE_SIZE << STANDIN_THREAD_ORDER);

task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start, unsigned long stack_size,
			  int *, pid *pid, int)
{
	task_struct *p = static_cast<task_struct *>(kmalloc(sizeof(task_struct), GFP_KERNEL));
	auto *ti = reinterpret_cast<thread_info *>(__get_free_pages(GFP_KERNEL, STANDIN_THREAD_ORDER));
	if (!p || !ti) {
		kfree(p);
		if (ti)
			free_pages(reinterpret_cast<unsigned long>(ti), STANDIN_THREAD_ORDER);
		return static_cast<task_struct *>(ERR_PTR(-ENOMEM));
	}
	arch_dup_task_struct(p, get_current());
	*ti = *current_thread_info();
	ti->task = p;
	p->stack = ti;
	p->usage = 2;
	if (!pid)
		pid = alloc_pid(task_active_pid_ns(get_current()));
	if (!pid) {
		free_pages(reinterpret_cast<unsigned long>(ti), STANDIN_THREAD_ORDER);
		kfree(p);
		return static_cast<task_struct *>(ERR_PTR(-ENOMEM));
	}
	p->pid = pid_nr(pid);
	p->pids[PIDTYPE_PID].pid = pid;
	sched_fork(p);
	copy_thread(clone_flags, stack_start, stack_size, p);
	return p;
}

/*
 * Core-dump settings, until core dumps exist: the sysctl entries
 * "core_pattern" and "suid_dumpable" reach them.
 */
constinit char core_pattern[CORENAME_MAX_SIZE] = "core";
constinit int suid_dumpable;

/*
 * The scheduler's sysctl handlers, until the real-time settings are
 * checked and applied: the values are only read and written.
 */
#include <qarno/sysctl.h>

int sched_rt_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

int sched_rr_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

/*
 * Per-processor threads, until kernel threads exist: the descriptor is
 * recorded (kernel/standins-tasks.h) and no thread is created, so its task
 * store stays as it was; the answer is standin_smpboot_answer.
 */
#include <qarno/smpboot.h>

constinit smp_hotplug_thread *standin_percpu_thread;
constinit int standin_smpboot_answer;

int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread)
{
	standin_percpu_thread = plug_thread;
	return standin_smpboot_answer;
}

/*
 * Kernel threads, until task creation exists: a copy_process task (a
 * fair kernel thread, asleep until first woken) whose starter calls the
 * thread function unless it was stopped first. Its records are found by
 * a list walk; a finished thread sleeps for good and is never freed.
 * kthread_stop yields (schedule) until the function returned, so the
 * stopped thread must be able to run before the caller.
 */
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/stdarg.h>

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

void *kthread_data(task_struct *k)
{
	standin_kthread *t = standin_kthread_of(k);
	return t ? t->data : nullptr;
}

/* Task works, until task exit exists: queued (most recent first) and cancelled, never run. */
#include <qarno/task_work.h>

int task_work_add(task_struct *task, rcu_callback *work, bool)
{
	guard<irqsave> g;
	work->next = task->task_works;
	task->task_works = work;
	return 0;
}

rcu_callback *task_work_cancel(task_struct *task, task_work_func_t func)
{
	guard<irqsave> g;
	rcu_callback **pp = &task->task_works, *work;
	while ((work = *pp) && work->func != func)
		pp = &work->next;
	if (work)
		*pp = work->next;
	return work;
}

/* No load average yet: the tick's sample is dropped. */
void calc_global_load(unsigned long) {}

/* No CPU-time accounting yet: the tick is charged to nobody. */
void account_process_tick(task_struct *, int) {}
