/*
 * Stand-ins for task-subsystem services that later work provides
 * (see the README's list of what the system does not do yet).
 */
#include <qarno/cpumask.h>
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

/* No task records yet: the one task has no record to point to. */
task_struct *get_current() { return nullptr; }

const cred *current_cred() { return &init_cred; }

bool has_capability_noaudit(task_struct *, int cap)
{
	if (cap < 0 || cap >= 64)
		return false;
	return init_cred.cap_effective.cap[cap / 32] & (1u << (cap % 32));
}

/*
 * RCU: no grace periods yet. With one processor, no kernel preemption and
 * no reader in interrupt context, no reader can hold the object when its
 * writer frees it, so the callback runs at once.
 */
#include <qarno/rcupdate.h>

void call_rcu_sched(rcu_callback *head, void (*func)(rcu_callback *head))
{
	head->next = nullptr;
	head->func = func;
	func(head);
}

/* Scheduling point: with no scheduler yet there is nobody to give way to. */
int _cond_resched() { return 0; }

/* No process numbers yet: the one task is the boot task, number 0. */
pid_t task_pid_nr(const task_struct *) { return 0; }

/*
 * The bad user address of the current task's thread record: one word
 * until task records exist (asm/thread_info.h). The fault path stores it
 * just before it resumes at a fix-up, which reads it at once.
 */
#include <asm/thread_info.h>

constinit unsigned long stand_in_cp0_baduaddr = 0;

/* The rest of the fault record and the fault counts: words of their own until task records exist. */
constinit unsigned long stand_in_cp0_badvaddr = 0, stand_in_error_code = 0;
static constinit unsigned long stand_in_min_flt, stand_in_maj_flt;
unsigned long &current_min_flt() { return stand_in_min_flt; }
unsigned long &current_maj_flt() { return stand_in_maj_flt; }

/* Nothing queues signals yet, so none is pending. */
bool fatal_signal_pending(task_struct *) { return false; }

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

/* The boot task's name. */
char *get_task_comm(char *buf, task_struct *)
{
	strlcpy(buf, "swapper", TASK_COMM_LEN);
	return buf;
}

/*
 * Task exit: with no other task to switch to, the processor waits for
 * ever (in the hosted build the machine stops, which sim::run_until_stop
 * catches). The code is recorded first.
 */
#include <asm/irqflags.h>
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
	arch_local_irq_disable();
	for (;;)
		wait_instruction();
}

/*
 * The scheduler, until it exists: with one task a switch finds nothing
 * else to run and returns at once, the request consumed. A test may hook
 * in to see the call or to raise a new request while the switch "runs".
 */
#include <qarno/bitops.h>
#include <asm/thread_info.h>
#include "standins-tasks.h"

constinit int nr_schedule_calls;
void (*standin_schedule_hook)() = nullptr;

void schedule()
{
	nr_schedule_calls++;
	clear_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
	if (standin_schedule_hook)
		standin_schedule_hook();
}

/* No task is ever switched to for the first time yet. */
void schedule_tail(task_struct *) {}

/* No process-number hash yet: nothing to size. */
void pidhash_init() {}

/*
 * Process tracing, until it exists: the one task's trace flags and exit
 * code are words of their own, the tracer is a test's hook, and sent
 * signals are only counted.
 */
static constinit unsigned long stand_in_ptrace;
static constinit int stand_in_exit_code;
void (*standin_ptrace_notify_hook)(int exit_code) = nullptr;
constinit int nr_sent_signals;
constinit int last_sent_signal;

unsigned long &current_ptrace() { return stand_in_ptrace; }
int &current_exit_code() { return stand_in_exit_code; }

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

/* The task's flags, personality and stack limit: words of their own (8 MB of stack, as at boot). */
static constinit unsigned int stand_in_task_flags, stand_in_personality;
static constinit unsigned long stand_in_stack_limit = 8ul << 20;
unsigned int &current_task_flags() { return stand_in_task_flags; }
unsigned int &current_personality() { return stand_in_personality; }
unsigned long &current_stack_limit() { return stand_in_stack_limit; }
