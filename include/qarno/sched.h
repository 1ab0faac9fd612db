/*
 * Tasks as start-up sees them. Stand-in (kernel/standins-tasks.cpp) until
 * the task records exist: there is one task, the boot task, without a record.
 */
#pragma once

#include <qarno/types.h>

typedef int pid_t;

struct task_struct;
task_struct *get_current();
/* The task's process number in the initial namespace. */
pid_t task_pid_nr(const task_struct *tsk);

/* The current task's minor and major page-fault counts (min_flt, maj_flt). */
unsigned long &current_min_flt();
unsigned long &current_maj_flt();
/* Whether a fatal signal (SIGKILL) is pending for the task. */
bool fatal_signal_pending(task_struct *tsk);

/* Command names: 16 bytes with the NUL. */
constexpr int TASK_COMM_LEN = 16;
/* Copies the task's name into buf (TASK_COMM_LEN bytes); returns buf. */
char *get_task_comm(char *buf, task_struct *tsk);
/*
 * Ends the current task with the wait status code; never returns. Stand-in:
 * with no other task to run, the processor waits for ever.
 */
__attribute__((noreturn)) void do_exit(long code);

/*
 * The scheduler as the exception return path calls it (entry.S, hence C
 * linkage): schedule gives the processor to the next runnable task and
 * returns when this one runs again; schedule_tail finishes the switch
 * into a new task (prev: the task switched away from).
 */
extern "C" void schedule();
extern "C" void schedule_tail(task_struct *prev);

/* Process tracing as the system-call stops use it: the current task's trace flags and exit code. */
constexpr unsigned long PT_PTRACED = 0x1;      /* traced */
constexpr unsigned long PT_TRACESYSGOOD = 0x8; /* system-call stops report SIGTRAP | 0x80 */
unsigned long &current_ptrace();
int &current_exit_code();
/* Stops the current task for its tracer, reporting exit_code. */
void ptrace_notify(int exit_code);
/* Sends sig to p (priv: from the kernel itself); 0 or a negative error. */
int send_sig(int sig, task_struct *p, int priv);

/*
 * The current task's flags word (PF_RANDOMIZE: randomise its address
 * space), its personality (ADDR_COMPAT_LAYOUT: the bottom-up mmap layout)
 * and its stack size limit (RLIM_INFINITY: none). Stand-ins: words tests
 * set, until task records exist.
 */
constexpr unsigned int PF_RANDOMIZE = 0x00400000;
constexpr unsigned int ADDR_COMPAT_LAYOUT = 0x0200000;
constexpr unsigned long RLIM_INFINITY = 0x7fffffff;
unsigned int &current_task_flags();
unsigned int &current_personality();
unsigned long &current_stack_limit();
