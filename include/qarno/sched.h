/*
 * The task record. Only the boot task (init_task, on init_thread_union)
 * exists until task creation does; scheduling, signals, exit and tracing
 * give their fields behaviour as they arrive.
 *
 * Locks: [T] the process-list lock (interrupts masked), [S] the siglock of
 * the task's sighand (interrupts masked), [a] atomic, [c] written by the
 * task itself, [R] the scheduler's.
 */
#pragma once

#include <qarno/hrtimer.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/pid.h>
#include <qarno/plist.h>
#include <qarno/rcupdate.h>
#include <qarno/sched/entity.h>
#include <qarno/types.h>
#include <qarno/wait.h>
#include <asm/processor.h>
#include <asm/thread_info.h>

/* Run states (state) and exit states (exit_state). */
constexpr long TASK_RUNNING = 0;
constexpr long TASK_INTERRUPTIBLE = 1;
constexpr long TASK_UNINTERRUPTIBLE = 2;
constexpr long __TASK_STOPPED = 4;
constexpr long __TASK_TRACED = 8;
constexpr long TASK_DEAD = 0x40;
constexpr long TASK_WAKEKILL = 0x80;
constexpr long TASK_PARKED = 0x200; /* a kernel thread held by a park request */
constexpr long TASK_KILLABLE = TASK_WAKEKILL | TASK_UNINTERRUPTIBLE;
constexpr long TASK_NORMAL = TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE;
constexpr long TASK_STOPPED = TASK_WAKEKILL | __TASK_STOPPED;
constexpr long TASK_TRACED = TASK_WAKEKILL | __TASK_TRACED;
constexpr int EXIT_ZOMBIE = 0x10;
constexpr int EXIT_DEAD = 0x20;

/*
 * Clone flags: what a new task shares with or takes from its creator. The
 * low byte (CSIGNAL) is the signal its parent gets when it exits.
 */
constexpr unsigned long CSIGNAL = 0xff;
constexpr unsigned long CLONE_VM = 0x100;           /* the address space */
constexpr unsigned long CLONE_FS = 0x200;           /* the filesystem context */
constexpr unsigned long CLONE_FILES = 0x400;        /* the descriptor table */
constexpr unsigned long CLONE_SIGHAND = 0x800;      /* the signal-handler table */
constexpr unsigned long CLONE_PTRACE = 0x2000;      /* a traced parent's tracer traces the child */
constexpr unsigned long CLONE_VFORK = 0x4000;       /* the parent sleeps until the child lets go of the mm */
constexpr unsigned long CLONE_PARENT = 0x8000;      /* the child's parent is the caller's */
constexpr unsigned long CLONE_THREAD = 0x10000;     /* the same thread group */
constexpr unsigned long CLONE_NEWNS = 0x20000;
constexpr unsigned long CLONE_SYSVSEM = 0x40000;    /* the semaphore undo list */
constexpr unsigned long CLONE_SETTLS = 0x80000;     /* the child's thread pointer */
constexpr unsigned long CLONE_PARENT_SETTID = 0x100000;
constexpr unsigned long CLONE_CHILD_CLEARTID = 0x200000;
constexpr unsigned long CLONE_UNTRACED = 0x800000;
constexpr unsigned long CLONE_CHILD_SETTID = 0x1000000;
constexpr unsigned long CLONE_NEWUTS = 0x4000000;
constexpr unsigned long CLONE_NEWIPC = 0x8000000;
constexpr unsigned long CLONE_NEWUSER = 0x10000000;
constexpr unsigned long CLONE_NEWPID = 0x20000000;
constexpr unsigned long CLONE_NEWNET = 0x40000000;
constexpr unsigned long CLONE_IO = 0x80000000;

/* Task flags (flags). */
constexpr unsigned int PF_EXITING = 0x4;
constexpr unsigned int PF_EXITPIDONE = 0x8;
constexpr unsigned int PF_WQ_WORKER = 0x20;
constexpr unsigned int PF_FORKNOEXEC = 0x40;
constexpr unsigned int PF_MCE_PROCESS = 0x80;
constexpr unsigned int PF_SUPERPRIV = 0x100;
constexpr unsigned int PF_DUMPCORE = 0x200;
constexpr unsigned int PF_SIGNALED = 0x400;
constexpr unsigned int PF_MEMALLOC = 0x800;
constexpr unsigned int PF_NPROC_EXCEEDED = 0x1000;
constexpr unsigned int PF_USED_MATH = 0x2000; /* the task has an FP context worth restoring */
constexpr unsigned int PF_USED_ASYNC = 0x4000; /* queued asynchronous calls (the module loader waits for them) */
constexpr unsigned int PF_NOFREEZE = 0x8000;
constexpr unsigned int PF_FSTRANS = 0x20000; /* inside a file-system transaction: reclaim must not start another */
constexpr unsigned int PF_MEMALLOC_NOIO = 0x80000; /* its allocations must not start I/O */
constexpr unsigned int PF_KTHREAD = 0x200000;
constexpr unsigned int PF_SWAPWRITE = 0x800000; /* writes pages back for others: congestion does not stop it */
constexpr unsigned int PF_THREAD_BOUND = 0x4000000; /* kept on its processor */
constexpr unsigned int PF_MCE_EARLY = 0x8000000;

/* Job-control word (jobctl). */
constexpr unsigned int JOBCTL_STOP_SIGMASK = 0xffff;
constexpr unsigned int JOBCTL_STOP_DEQUEUED = 0x10000;
constexpr unsigned int JOBCTL_STOP_PENDING = 0x20000;
constexpr unsigned int JOBCTL_STOP_CONSUME = 0x40000;
constexpr unsigned int JOBCTL_TRAP_STOP = 0x80000;
constexpr unsigned int JOBCTL_TRAP_NOTIFY = 0x100000;
constexpr unsigned int JOBCTL_TRAPPING = 0x200000;
constexpr unsigned int JOBCTL_LISTENING = 0x400000;
constexpr unsigned int JOBCTL_TRAPPING_BIT = 21;
constexpr unsigned int JOBCTL_TRAP_MASK = JOBCTL_TRAP_STOP | JOBCTL_TRAP_NOTIFY;
constexpr unsigned int JOBCTL_PENDING_MASK = JOBCTL_STOP_PENDING | JOBCTL_TRAP_MASK;
static_assert(JOBCTL_TRAP_MASK == 0x180000 && JOBCTL_PENDING_MASK == 0x1A0000);

/* 128 signals, signal n is bit n - 1. */
struct sigset_t {
	unsigned long sig[4];
};

struct sigpending {
	list_head list; /* sigqueue entries */
	sigset_t signal;
};

constexpr int _NSIG = 128;

/* A signal's action: flags (SA_*), handler (user address; SIG_DFL 0, SIG_IGN 1), mask blocked while it runs. */
struct k_sigaction {
	unsigned int sa_flags;
	unsigned long sa_handler;
	sigset_t sa_mask;
};
static_assert(sizeof(sigset_t) == 16 && sizeof(k_sigaction) == 24);
static_assert(__builtin_offsetof(k_sigaction, sa_handler) == 4 && __builtin_offsetof(k_sigaction, sa_mask) == 8);

struct pid_link {
	hlist_node node;
	::pid *pid;
};

struct cputime {
	unsigned long utime, stime; /* ticks */
};

struct task_cputime {
	unsigned long utime, stime; /* ticks */
	u64 sum_exec_runtime;       /* nanoseconds */
};

struct timespec_rec {
	long tv_sec, tv_nsec;
};

/* A mask of processors: one word, bit 0 the only processor. */
struct cpumask_word {
	unsigned long bits[1];
};

struct cred;
struct mm_struct;
struct completion;
struct sched_class;
struct sighand;
struct group_signal_struct;
struct fs_struct;
struct files_struct;
struct nsproxy;
struct sysv_sem_rec;
struct siginfo;
struct robust_list_head;
struct bio_list;
struct blk_plug;
struct reclaim_state;
struct backing_dev_info;
struct io_context;
struct pipe_info;
struct audit_context;
struct rt_mutex_waiter;
struct futex_pi_state;
struct kmem_cache;

struct task_struct {
	volatile long state;   /* TASK_* */
	void *stack;           /* the 8 KB block, its thread_info */
	int usage;             /* [a] 2 for a new task */
	unsigned int flags;    /* PF_* */
	unsigned long ptrace;  /* PT_* of the tracee */

	/* [R] The scheduler's. */
	int on_rq;
	int prio, static_prio, normal_prio;
	unsigned int rt_priority;
	const ::sched_class *sched_class;
	sched_entity se;
	sched_rt_entity rt;
	unsigned int policy;
	int nr_cpus_allowed;
	cpumask_word cpus_allowed;

	list_head tasks;       /* [T] all thread-group leaders, headed by init_task's */
	mm_struct *mm;         /* NULL for kernel threads */
	mm_struct *active_mm;
	unsigned brk_randomized : 1;
	int exit_state;        /* 0, EXIT_ZOMBIE or EXIT_DEAD */
	int exit_code, exit_signal; /* exit_signal -1: not a group leader */
	int pdeath_signal;
	unsigned int jobctl;   /* [S] JOBCTL_* */
	unsigned int personality;
	unsigned did_exec : 1;
	unsigned in_execve : 1;
	unsigned in_iowait : 1;
	unsigned no_new_privs : 1;
	unsigned sched_reset_on_fork : 1;

	pid_t pid, tgid;
	task_struct *real_parent; /* [T] */
	task_struct *parent;      /* [T] receives SIGCHLD and wait reports */
	list_head children;       /* [T] linked through sibling */
	list_head sibling;
	task_struct *group_leader;
	list_head ptraced;        /* [T] linked through ptrace_entry */
	list_head ptrace_entry;
	pid_link pids[PIDTYPE_MAX]; /* [T] */
	list_head thread_group;   /* [T] */

	completion *vfork_done;
	void *kthread_info;       /* [c] a kernel thread's control record, on its own stack; none otherwise */
	int *set_child_tid;       /* user addresses */
	int *clear_child_tid;

	unsigned long utime, stime, utimescaled, stimescaled, gtime;
	cputime prev_cputime;
	unsigned long nvcsw, nivcsw;
	timespec_rec start_time, real_start_time;
	unsigned long min_flt, maj_flt;
	task_cputime cputime_expires;
	list_head cpu_timers[3];

	const ::cred *real_cred; /* objective: used when others act on this task */
	const ::cred *cred;    /* subjective: used when this task acts */
	char comm[16];         /* [c] NUL-terminated */
	int link_count, total_link_count;
	sysv_sem_rec *sysvsem;
	thread_struct thread;
	fs_struct *fs;
	files_struct *files;
	::nsproxy *nsproxy;
	group_signal_struct *signal;
	::sighand *sighand;
	sigset_t blocked, real_blocked, saved_sigmask; /* [S] */
	sigpending pending;                            /* [S] */
	unsigned long sas_ss_sp;
	size_t sas_ss_size;
	int (*notifier)(void *priv);
	void *notifier_data;
	sigset_t *notifier_mask;
	rcu_callback *task_works;
	::audit_context *audit_context; /* always NULL */
	u32 parent_exec_id, self_exec_id;
	plist_head pi_waiters;
	rt_mutex_waiter *pi_blocked_on;
	void *journal_info;
	::bio_list *bio_list;
	blk_plug *plug;
	::reclaim_state *reclaim_state;
	::backing_dev_info *backing_dev_info;
	::io_context *io_context;
	unsigned long ptrace_message;
	siginfo *last_siginfo;
	robust_list_head *robust_list;
	list_head pi_state_list;
	futex_pi_state *pi_state_cache;
	rcu_callback rcu;
	pipe_info *splice_pipe;
	struct {
		void *page;
		u32 offset, size;
	} task_frag;
	int nr_dirtied, nr_dirtied_pause;
	unsigned long dirty_paused_when;
	unsigned long timer_slack_ns, default_timer_slack_ns;
};

/* The thread record at the base of the task's kernel stack. */
inline thread_info *task_thread_info(const task_struct *t) { return static_cast<thread_info *>(t->stack); }

/*
 * The handler table, shared by the tasks created with handler sharing.
 * Objects come from "sighand_cache" (constructor sighand_ctor) and live
 * until count drops to 0 in __cleanup_sighand.
 */
struct sighand {
	int count;                   /* [a] tasks using it */
	k_sigaction action[_NSIG];   /* [S] entry n - 1 for signal n */
	unsigned int siglock;        /* no state: taking it masks interrupts on this one processor */
	wait_queue_head signalfd_wqh; /* woken when a signal is queued */
};
static_assert(sizeof(sighand) == 4 + 128 * 24 + 4 + 8);
static_assert(__builtin_offsetof(sighand, action) == 4 && __builtin_offsetof(sighand, signalfd_wqh) == 3080);

/* Group flags (group_signal_struct.flags). */
constexpr unsigned int SIGNAL_STOP_STOPPED = 0x1;
constexpr unsigned int SIGNAL_STOP_CONTINUED = 0x2;
constexpr unsigned int SIGNAL_GROUP_EXIT = 0x4;
constexpr unsigned int SIGNAL_CLD_STOPPED = 0x10;   /* the parent must be told "stopped" */
constexpr unsigned int SIGNAL_CLD_CONTINUED = 0x20; /* the parent must be told "continued" */
constexpr unsigned int SIGNAL_UNKILLABLE = 0x40;    /* a namespace's init: unhandled signals are not delivered */

/* Resource limits: 16 pairs, RLIM_INFINITY (0x7fffffff) unlimited. */
constexpr unsigned int RLIMIT_CPU = 0, RLIMIT_FSIZE = 1, RLIMIT_DATA = 2, RLIMIT_STACK = 3, RLIMIT_CORE = 4,
		       RLIMIT_NOFILE = 5, RLIMIT_AS = 6, RLIMIT_RSS = 7, RLIMIT_NPROC = 8, RLIMIT_MEMLOCK = 9,
		       RLIMIT_LOCKS = 10, RLIMIT_SIGPENDING = 11, RLIMIT_MSGQUEUE = 12, RLIMIT_NICE = 13,
		       RLIMIT_RTPRIO = 14, RLIMIT_RTTIME = 15, RLIM_NLIMITS = 16;
struct rlimit {
	unsigned long rlim_cur, rlim_max; /* unsigned 32-bit */
};
static_assert(sizeof(rlimit) == 8);

/* An interval timer (profiling, virtual): expiry and increment in ticks, with their error words. */
struct cpu_itimer {
	unsigned long expires, incr;
	u32 error, incr_error;
};

/* The group's CPU-time totals while group CPU timers run. */
struct thread_group_cputimer {
	task_cputime cputime;
	int running;
};

struct tty_struct;

/*
 * The per-process record, shared by the thread group. Allocated zeroed
 * from "signal_cache"; freed with the last sigcnt reference
 * (put_signal_struct).
 */
struct group_signal_struct {
	int sigcnt;     /* [a] one per thread plus holders */
	int live;       /* [a] threads not yet past the start of exit */
	int nr_threads; /* [T] */
	wait_queue_head wait_chldexit; /* the group's tasks in wait calls */
	task_struct *curr_target;      /* [S] where the wake search for a shared signal starts */
	sigpending shared_pending;     /* [S] */
	int group_exit_code;           /* [S] exit status of a group exit, or the stop signal */
	int notify_count;              /* [S] threads still to go in a group exit or exec */
	task_struct *group_exit_task;  /* [S] */
	int group_stop_count;          /* [S] */
	unsigned int flags;            /* [S] SIGNAL_* */
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
	list_head posix_timers;
	hrtimer real_timer;            /* ITIMER_REAL */
	::pid *leader_pid;
	ktime_t it_real_incr;
	cpu_itimer it[2];              /* profiling, virtual */
	thread_group_cputimer cputimer;
	task_cputime cputime_expires;
	list_head cpu_timers[3];
	::pid *tty_old_pgrp;
	int leader;                    /* 1: the group leader is a session leader */
	tty_struct *tty;               /* counted reference, or NULL */
	unsigned long utime, stime, cutime, cstime, gtime, cgtime; /* ticks */
	cputime prev_cputime;
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw;
	unsigned long min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock;
	unsigned long maxrss, cmaxrss;
	u64 sum_sched_runtime;         /* nanoseconds */
	rlimit rlim[RLIM_NLIMITS];
	unsigned int oom_flags;
	s16 oom_score_adj, oom_score_adj_min;
	mutex cred_guard_mutex;        /* exec against ptrace attach and /proc access */
};
static_assert(__builtin_offsetof(group_signal_struct, wait_chldexit) == 12);
static_assert(__builtin_offsetof(group_signal_struct, shared_pending) == 24);
static_assert(__builtin_offsetof(group_signal_struct, real_timer) % 8 == 0);
static_assert(__builtin_offsetof(group_signal_struct, sum_sched_runtime) % 8 == 0);

/* The expiry of real_timer (kernel/itimer.cpp): SIGALRM to the group leader, never restarted here. */
hrtimer_restart it_real_fn(hrtimer *timer);
/*
 * For the signal code when it takes SIGALRM from the shared queue: a
 * periodic real timer that is not queued is forwarded from now by its
 * interval and started again, so it never runs ahead of delivery.
 */
void itimer_rearm_real(group_signal_struct *sig);
/* Prepares init_signals' real timer (an early initialisation call). */
int itimer_boot_group_init();

/* CPU-time clocks of a process: 0 profiling (user + system), 1 virtual (user). */
constexpr unsigned int CPUCLOCK_PROF = 0, CPUCLOCK_VIRT = 1;
/* The CPU times of tsk's whole thread group. */
void thread_group_cputimer(task_struct *tsk, task_cputime *times);
/*
 * Arms the group's CPU timer of clock_idx: *newval (relative ticks, 0 to
 * disarm) becomes absolute; *oldval, when given and not 0, is turned from
 * the old absolute expiry into the ticks that were left.
 */
void set_process_cpu_timer(task_struct *tsk, unsigned int clock_idx, unsigned long *newval,
			   unsigned long *oldval);
/* The tick's check of tsk's CPU timers, interrupts off. */
void run_posix_cpu_timers(task_struct *tsk);

/* CPU-time accounting: ns of run time charged to p's group; the tick charged to p (user_tick: in user mode). */
void account_group_exec_runtime(task_struct *p, u64 ns);
void account_process_tick(task_struct *p, int user_tick);
void account_user_time(task_struct *p, unsigned long t, unsigned long scaled);
/* hardirq_offset: the hard-interrupt level the charge is made from (the tick's own). */
void account_system_time(task_struct *p, u32 hardirq_offset, unsigned long t, unsigned long scaled);
void account_idle_time(unsigned long t);
void account_steal_time(unsigned long t);
void account_idle_ticks(unsigned long ticks);
void account_steal_ticks(unsigned long ticks);
/* Run time of p's current slice not yet added to its total (0 unless p runs), and the total with it. */
u64 task_delta_exec(task_struct *p);
u64 task_sched_runtime(task_struct *p);
/* The sums over tsk's thread group, the exited threads' included. */
void thread_group_cputime(task_struct *tsk, task_cputime *times);
/* p's user and system ticks scaled to its run time; neither ever decreases. */
void task_cputime_adjusted(task_struct *p, unsigned long *ut, unsigned long *st);
/* The load average's sample, taken by timekeeping every ticks jiffies. */
void calc_global_load(unsigned long ticks);

/*
 * Priority inheritance: p's priority with its rt-mutex waiters' taken into
 * account, and the walk that passes a change of p's priority on.
 */
int rt_mutex_getprio(task_struct *p);
void rt_mutex_adjust_pi(task_struct *p);

/* The boot task's records. */
extern group_signal_struct init_signals;
extern ::sighand init_sighand;

/* Caches of the two records, created by proc_caches_init (NULL before). */
extern kmem_cache *sighand_cachep;
extern kmem_cache *signal_cachep;
/* The constructor of "sighand_cache" objects: the signalfd wait queue. */
void sighand_ctor(void *object);
/* Drops one user of sh (count - 1); at 0 the record goes back to its cache. */
void __cleanup_sighand(::sighand *sh);
/* Drops one sigcnt reference of sig; at 0 the record goes back to "signal_cache". */
void put_signal_struct(group_signal_struct *sig);

/* The task's soft and hard limits of resource (RLIMIT_*), read from its group's record. */
unsigned long task_rlimit(const task_struct *p, unsigned int resource);
unsigned long task_rlimit_max(const task_struct *p, unsigned int resource);

/* Offsets the assembly reaches through the thread record's task pointer. */
static_assert(__builtin_offsetof(task_struct, thread) + __builtin_offsetof(thread_struct, cp0_baduaddr) ==
	      TASK_THREAD_BUADDR);

/* The boot task: pid 0, "swapper", on init_thread_union. */
extern task_struct init_task;

#define current get_current()

/* The task's process number in the initial namespace. */
pid_t task_pid_nr(const task_struct *tsk);
/* 1 when no member of the caller's process group has a parent in another group of the same session. */
int is_current_pgrp_orphaned();
/* The session of the process group's first task, or of the task whose id is pgrp; NULL when neither exists. */
::pid *session_of_pgrp(::pid *pgrp);
/* For kernel threads: sig is queued for the caller to take (allow) or ignored (disallow); -EINVAL outside 1..128. */
int allow_signal(int sig);
int disallow_signal(int sig);
/* The namespace the task's own number was made in; NULL for a task without one. */
inline pid_ns *task_active_pid_ns(task_struct *task) { return task ? ns_of_pid(task->pids[PIDTYPE_PID].pid) : nullptr; }
/*
 * The process's group and session. Only the group leader's links follow
 * setpgid and setsid; another thread's are copies from its creation.
 */
inline ::pid *task_pgrp(task_struct *task) { return task->group_leader->pids[PIDTYPE_PGID].pid; }
inline ::pid *task_session(task_struct *task) { return task->group_leader->pids[PIDTYPE_SID].pid; }
/* Its thread group's number in ns. */
inline pid_t task_tgid_nr_ns(task_struct *task, pid_ns *ns)
{
	return pid_nr_ns(task->group_leader->pids[PIDTYPE_PID].pid, ns);
}
/* Its numbers as seen from the current task's namespace. */
pid_t __task_tgid_vnr(task_struct *tsk);
inline pid_t task_pid_vnr(task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_PID, nullptr); }
inline pid_t task_pgrp_vnr(task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_PGID, nullptr); }
inline pid_t task_session_vnr(task_struct *tsk) { return __task_pid_nr_ns(tsk, PIDTYPE_SID, nullptr); }
inline pid_t task_tgid_vnr(task_struct *tsk)
{
	pid *p = tsk->group_leader->pids[PIDTYPE_PID].pid;
	pid *own = get_current()->pids[PIDTYPE_PID].pid; /* current is never NULL */
	/* At level 0 the namespace's own level is 0 too: only the first numbers are compared. */
	if (likely(own && !own->level))
		return p && p->numbers[0].ns == own->numbers[0].ns ? p->numbers[0].nr : 0;
	return __task_tgid_vnr(tsk);
}

/* Takes a reference (usage + 1). */
void get_task_struct(task_struct *t);
/* Drops one; the record is freed with the last one. */
void put_task_struct(task_struct *t);

/*
 * Job-control bits (caller holds the siglock). Setting refuses (false) for
 * a task with a fatal signal pending or exiting; signal-number bits replace
 * the old number. Clearing stop-pending also clears the consume and
 * dequeued bits; when no pending bit is left the trapping bit is cleared
 * and its waiters (bit 21 of jobctl) woken.
 */
bool task_set_jobctl_pending(task_struct *task, unsigned int mask);
void task_clear_jobctl_pending(task_struct *task, unsigned int mask);
void task_clear_jobctl_trapping(task_struct *task);

/* The number of thread-group leaders. */
int nr_processes();
/*
 * A new task copied from the current one, linked but not yet runnable
 * (wake_up_new_task makes it so), or an error pointer. pid: the record to
 * use, given only for idle tasks (init_struct_pid); none allocates one.
 */
task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start, unsigned long stack_size,
			  int *child_tidptr, pid *pid, int trace);
/*
 * Creates a task as the clone flags say and wakes it; its id in the
 * caller's namespace or a negative error. For a kernel thread stack_start
 * is the function and stack_size its argument.
 */
long do_fork(unsigned long clone_flags, unsigned long stack_start, unsigned long stack_size, int *parent_tidptr,
	     int *child_tidptr);
/* A kernel thread running fn(arg), sharing what flags say; its id or a negative error. */
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
/* Tasks that may exist, tasks with an id, and creations since boot. */
extern int max_threads, nr_threads;
extern unsigned long total_forks;
/* Runnable tasks, context switches since boot, tasks waiting for I/O. */
unsigned long nr_running();
unsigned long long nr_context_switches();
unsigned long nr_iowait();
unsigned long nr_iowait_cpu(int cpu);
/* The run queue's present load weight (its first CPU load). */
unsigned long this_cpu_load();
/* 1 when cpu runs its idle task with nothing queued. */
int idle_cpu(int cpu);
task_struct *idle_task(int cpu);
/* The 1, 5 and 15 minute load averages (11 fraction bits) and the active count they decay towards. */
extern unsigned long avenrun[3];
extern long calc_load_tasks;
/* The three averages, each plus offset, shifted left by shift. */
void get_avenrun(unsigned long *loads, unsigned long offset, int shift);
/* Boot set-up: the task cache and the limits sized from mempages, then the caches of the shared records. */
void fork_init(unsigned long mempages);
void proc_caches_init();
/* The last reference's drop: the record goes back with its stack. */
void __put_task_struct(task_struct *tsk);
/* Drops one user of mm. */
void mmput(mm_struct *mm);
/* fork: a copy of the current task's address space with its mappings and page tables for tsk, or NULL. */
mm_struct *dup_mm(task_struct *tsk);
/* The executable file of mm with a reference of its own, or NULL. */
struct file *get_mm_exe_file(mm_struct *mm);
/* task's address space for a reader of it: its own always, another's with trace permission in mode; NULL
 * when it has none, an error pointer when refused (-EACCES) or interrupted by a fatal signal. */
mm_struct *mm_access(task_struct *task, unsigned int mode);
/* Detaches tsk from mm at exit and exec: clears its child tid word and completes its vfork wait. */
void mm_release(task_struct *tsk, mm_struct *mm);
/* Unlinks a dead task from the process tree and drops its own reference. */
void release_task(task_struct *p);

/* Another processor's idle task, ready to run there; the task or an error pointer. */
task_struct *fork_idle(int cpu);

/* Copies the whole record; 0. */
int arch_dup_task_struct(task_struct *dst, task_struct *src);
void arch_release_task_struct(task_struct *tsk);
void arch_release_thread_info(thread_info *ti);

/* Group leaders have exit_signal >= 0. */
inline bool thread_group_leader(const task_struct *p) { return p->exit_signal >= 0; }

/* The current task's minor and major page-fault counts (min_flt, maj_flt). */
unsigned long &current_min_flt();
unsigned long &current_maj_flt();
/* Whether a fatal signal (SIGKILL) is pending for the task. */
bool fatal_signal_pending(task_struct *tsk);

inline bool signal_pending(task_struct *p) { return task_thread_info(p)->flags & _TIF_SIGPENDING; }
/* Whether the running task is asked to give up the processor. */
inline bool need_resched() { return current_thread_info()->flags & _TIF_NEED_RESCHED; }

/* Whether a sleep in state ends for a pending signal: any for interruptible, SIGKILL for killable. */
inline bool signal_pending_state(long state, task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)) || !signal_pending(p))
		return false;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}

/* Command names: 16 bytes with the NUL. */
constexpr int TASK_COMM_LEN = 16;
static_assert(sizeof(((task_struct *)nullptr)->comm) == TASK_COMM_LEN);
/* Copies the task's name into buf (TASK_COMM_LEN bytes); returns buf. */
char *get_task_comm(char *buf, task_struct *tsk);
/* Ends the current task with the wait status code; never returns. */
__attribute__((noreturn)) void do_exit(long code);
/* Completes comp (when given), then do_exit(code). */
__attribute__((noreturn)) void complete_and_exit(completion *comp, long code);
/* Ends the whole thread group: the other threads get SIGKILL, then do_exit(code). */
__attribute__((noreturn)) void do_group_exit(int code);

/* Wait options: which changes of a child a wait reports, and which children. */
constexpr int WNOHANG = 0x1, WUNTRACED = 0x2, WSTOPPED = WUNTRACED, WEXITED = 0x4, WCONTINUED = 0x8,
	      WNOWAIT = 0x1000000;
constexpr int __WNOTHREAD = 0x20000000, __WALL = 0x40000000, __WCLONE = (int)0x80000000;

/*
 * The scheduler as the exception return path calls it (entry.S, hence C
 * linkage): schedule gives the processor to the next runnable task and
 * returns when this one runs again; schedule_tail finishes the switch
 * into a new task (prev: the task switched away from).
 */
extern "C" void schedule();
extern "C" void schedule_tail(task_struct *prev);

/* Process tracing as the system-call stops use it: the current task's trace flags and exit code (its fields). */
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
 * space), its personality (ADDR_COMPAT_LAYOUT: the bottom-up mmap layout;
 * ADDR_NO_RANDOMIZE: no random stack, mapping or break placement),
 * the task's own fields; and its soft stack size limit (RLIM_INFINITY:
 * none), the RLIMIT_STACK entry of its group's record.
 */
constexpr unsigned int PF_RANDOMIZE = 0x00400000;
constexpr unsigned int ADDR_COMPAT_LAYOUT = 0x0200000;
constexpr unsigned int ADDR_NO_RANDOMIZE = 0x0040000;
constexpr unsigned long RLIM_INFINITY = 0x7fffffff;
unsigned int &current_task_flags();
unsigned int &current_personality();
unsigned long &current_stack_limit();
