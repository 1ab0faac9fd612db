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
