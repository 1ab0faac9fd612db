/*
 * The hosted context switch and FPU (see switch.h). resume does what
 * switch.S does on the processor, with the host's callee-saved registers
 * (ebp, ebx, esi, edi, esp) in place of s0-s8 and sp: the thread record's
 * Status, FP context and the kernel-stack pointer rules are the same.
 * A task's first switch lands in thread_start, which takes the path the
 * saved ra names (ret_from_kernel_thread or ret_from_fork, below).
 */
#include "switch.h"
#include "exception.h"
#include "host.h"
#include "sim.h"
#include "stop.h"
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "kernel/sched/sched.h"
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/traps.h>

extern unsigned long kernelsp;

constinit thread_info *sim_current_ti = &init_thread_union.info;
constinit mips_fpu_struct sim_fpu_file;

void fpu_save_regs(mips_fpu_struct *ctx)
{
	for (int i = 0; i < 32; i += 2)
		ctx->fpr[i] = sim_fpu_file.fpr[i];
	ctx->fcr31 = sim_fpu_file.fcr31;
}

void fpu_restore_regs(const mips_fpu_struct *ctx)
{
	for (int i = 0; i < 32; i += 2)
		sim_fpu_file.fpr[i] = ctx->fpr[i];
	sim_fpu_file.fcr31 = ctx->fcr31;
}

void fpu_init_regs()
{
	for (int i = 0; i < 32; i += 2)
		sim_fpu_file.fpr[i] = ~0ull;
	sim_fpu_file.fcr31 = 0;
}

/*
 * Pushes the callee-saved registers on the running host stack, stores its
 * pointer at *save and pops the same from new_esp.
 */
extern "C" void sim_switch_stacks(unsigned long *save, unsigned long new_esp);
asm(".text\n"
    ".globl sim_switch_stacks\n"
    ".type sim_switch_stacks, @function\n"
    "sim_switch_stacks:\n"
    "\tmovl 4(%esp), %eax\n"
    "\tmovl 8(%esp), %edx\n"
    "\tpushl %ebp\n"
    "\tpushl %ebx\n"
    "\tpushl %esi\n"
    "\tpushl %edi\n"
    "\tmovl %esp, (%eax)\n"
    "\tmovl %edx, %esp\n"
    "\tpopl %edi\n"
    "\tpopl %esi\n"
    "\tpopl %ebx\n"
    "\tpopl %ebp\n"
    "\tret\n"
    ".size sim_switch_stacks, . - sim_switch_stacks\n");

namespace {

constexpr u32 ST0_IM_IE = ST0_IM | ST0_IE;

/* The thread record that switched to the task now starting or resuming. */
constinit thread_struct *switch_last;

task_struct *task_of(thread_struct *t)
{
	return reinterpret_cast<task_struct *>(reinterpret_cast<char *>(t) - __builtin_offsetof(task_struct, thread));
}

__attribute__((noreturn)) void thread_start()
{
	unsigned long ra = get_current()->thread.reg31;
	if (ra == reinterpret_cast<unsigned long>(&ret_from_kernel_thread))
		ret_from_kernel_thread();
	else if (ra == reinterpret_cast<unsigned long>(&ret_from_fork))
		ret_from_fork();
	else
		sim::fatal("switch to a task with no start address: ra", ra);
	sim::fatal("a new task's return path came back: task at", reinterpret_cast<unsigned long>(get_current()));
}

/* A fresh host stack whose first pop lands in thread_start, aligned as after a call. */
unsigned long new_host_stack()
{
	void *p = host::mmap(0, sim::HOST_STACK_SIZE, host::PROT_READ | host::PROT_WRITE,
			     host::MAP_PRIVATE | host::MAP_ANONYMOUS, -1, 0);
	if ((unsigned long)p > -4096ul)
		sim::fatal("no host memory for a task's stack: error", -(long)(unsigned long)p);
	unsigned long *top = reinterpret_cast<unsigned long *>((unsigned long)p + sim::HOST_STACK_SIZE);
	*--top = 0;                                                /* thread_start's return address */
	*--top = reinterpret_cast<unsigned long>(&thread_start);
	for (int i = 0; i < 4; i++)
		*--top = 0;                                        /* edi, esi, ebx, ebp */
	return reinterpret_cast<unsigned long>(top);
}

} // namespace

/*
 * The new-task starts, as entry.S has them after the first switch:
 * schedule_tail with the task switched from, the thread function s0 with
 * its argument s1 (kernel threads), then the system-call exit through the
 * user frame at the saved sp.
 */
extern "C" void ret_from_kernel_thread()
{
	task_struct *prev = task_of(switch_last);
	const thread_struct *t = &get_current()->thread;
	int (*fn)(void *) = reinterpret_cast<int (*)(void *)>(t->reg16);
	void *arg = reinterpret_cast<void *>(t->reg17);
	ptregs *frame = reinterpret_cast<ptregs *>(t->reg29);
	schedule_tail(prev);
	fn(arg);
	sim::syscall_exit(frame);
}

extern "C" void ret_from_fork()
{
	task_struct *prev = task_of(switch_last);
	ptregs *frame = reinterpret_cast<ptregs *>(get_current()->thread.reg29);
	schedule_tail(prev);
	sim::syscall_exit(frame);
}

/*
 * Switches to tasks other than the idle task and workqueue workers: the
 * deadlock check's sign of progress. The workers' housekeeping comes back
 * by itself (the slab reaper every 2 s, the neighbour tables' collection
 * every 15 s) and would keep a dead wait going for ever: neither a switch
 * to a worker nor the switch back to the task the workers took the
 * processor from while it could still run counts.
 */
static constinit unsigned long nr_resumes;
static constinit task_struct *left_for_workers;

extern "C" thread_struct *resume(thread_struct *prev, thread_struct *next, thread_info *next_ti,
				 unsigned long prev_owned_fpu)
{
	task_struct *from = task_of(prev), *to = task_of(next);
	if (to->flags & PF_WQ_WORKER) {
		if (!(from->flags & PF_WQ_WORKER))
			left_for_workers = from->state == TASK_RUNNING ? from : nullptr;
	} else {
		if (to != &init_task && to != left_for_workers)
			nr_resumes++;
		left_for_workers = nullptr;
	}
	prev->cp0_status = read_c0_status();
	if (prev_owned_fpu) {
		ptregs *uf = reinterpret_cast<ptregs *>(reinterpret_cast<char *>(sim_current_ti) + THREAD_SIZE - 32) - 1;
		uf->cp0_status &= ~ST0_CU1;
		fpu_save_regs(&prev->fpu);
	}
	sim_current_ti = next_ti;
	kernelsp = reinterpret_cast<unsigned long>(next_ti) + THREAD_SIZE - 32;
	write_c0_status((next->cp0_status & ~ST0_IM_IE) | (read_c0_status() & ST0_IM_IE));

	switch_last = prev;
	unsigned long esp = next->reg30;
	if (!esp)
		esp = new_host_stack();
	next->reg30 = 0;
	sim_switch_stacks(&prev->reg30, esp);
	return switch_last;
}

namespace sim {

namespace {

const char *state_name(long state)
{
	if (state == TASK_RUNNING)
		return "running";
	if (state & TASK_DEAD)
		return "dead";
	if (state & __TASK_TRACED)
		return "traced";
	if (state & __TASK_STOPPED)
		return "stopped";
	if (state & TASK_INTERRUPTIBLE)
		return "interruptible";
	if (state & TASK_UNINTERRUPTIBLE)
		return (state & TASK_WAKEKILL) ? "killable" : "uninterruptible";
	return "unknown";
}

void report_task(task_struct *t)
{
	char line[160 + KSYM_SYMBOL_LEN];
	int n = snprintf(line, sizeof(line), "sim:   pid %d \"%s\" %s%s", t->pid, t->comm, state_name(t->state),
			 t == get_current() ? " (current)" : "");
	/* Where a sleeper waits, when its stack tells. */
	if (unsigned long wchan = get_wchan(t))
		n += snprintf(line + n, sizeof(line) - n, " waiting in %pS", (void *)wchan);
	snprintf(line + n, sizeof(line) - n, "\n");
	console_write(line, strlen(line));
}

} // namespace

namespace {

constinit unsigned long seen_resumes = ~0ul;
constinit u64 stall_start;

bool some_task_uninterruptible()
{
	if (init_task.state & TASK_UNINTERRUPTIBLE)
		return true;
	for (list_head *l = init_task.tasks.next; l != &init_task.tasks; l = l->next)
		if (container_of(l, task_struct, tasks)->state & TASK_UNINTERRUPTIBLE)
			return true;
	return false;
}

} // namespace

bool tasks_stalled(u64 wait_start, u64 horizon)
{
	if (nr_resumes != seen_resumes) {
		seen_resumes = nr_resumes;
		stall_start = wait_start;
	}
	if (clock_ns() - stall_start < horizon)
		return false;
	return runner_in_suite() || some_task_uninterruptible();
}

void report_deadlock(deadlock_kind kind)
{
	const char *head = kind == DEADLOCK_STALLED ? "sim: deadlock: no task has run or woken for 30 s; tasks:\n"
			   : kind == DEADLOCK_MASKED_SPIN
				   ? "sim: deadlock: a busy-wait spun for 30 s with interrupts masked; tasks:\n"
				   : "sim: deadlock: no task can run and no interrupt can come; tasks:\n";
	console_write(head, strlen(head));
	report_task(&init_task);
	for (list_head *l = init_task.tasks.next; l != &init_task.tasks; l = l->next)
		report_task(container_of(l, task_struct, tasks));
	if (stop_catch_armed())
		stop_catch_return(STOP_HALT);
	if (runner_in_suite())
		runner_suite_halted();
	sim_boot_end();
}

} // namespace sim
