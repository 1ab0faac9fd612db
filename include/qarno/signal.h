/*
 * Signals: numbers, sets, the siginfo record, the queue entries, and the
 * generation, queueing and dequeueing of signals (kernel/signal.cpp).
 * Every change of a pending set, a queue or a group's signal flags is made
 * with the target's siglock held (interrupts masked).
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/list.h>
#include <qarno/sched.h>

/* Signal numbers of this ABI. 32..128 are the real-time signals. */
constexpr int SIGHUP = 1, SIGINT = 2, SIGQUIT = 3, SIGILL = 4, SIGTRAP = 5, SIGABRT = 6,
	      SIGEMT = 7, SIGFPE = 8, SIGKILL = 9, SIGBUS = 10, SIGSEGV = 11, SIGSYS = 12;
constexpr int SIGPIPE = 13, SIGALRM = 14, SIGTERM = 15, SIGUSR1 = 16, SIGUSR2 = 17, SIGCHLD = 18,
	      SIGPWR = 19, SIGWINCH = 20, SIGURG = 21, SIGIO = 22, SIGSTOP = 23, SIGTSTP = 24,
	      SIGCONT = 25, SIGTTIN = 26, SIGTTOU = 27, SIGVTALRM = 28, SIGPROF = 29, SIGXCPU = 30,
	      SIGXFSZ = 31;
constexpr int SIGRTMIN = 32;

/* Handler values of an action (k_sigaction.sa_handler): the default action, ignore. */
constexpr unsigned long SIG_DFL = 0, SIG_IGN = 1;

/* sigaction flags. */
constexpr unsigned int SA_NOCLDSTOP = 0x1, SA_SIGINFO = 0x8, SA_NOCLDWAIT = 0x10000,
		       SA_ONSTACK = 0x08000000, SA_RESTART = 0x10000000, SA_NODEFER = 0x40000000,
		       SA_RESETHAND = 0x80000000;

/*
 * si_code inside the kernel: the class in the upper 16 bits (which part of
 * the union is copied out), the code user space sees in the lower 16.
 */
constexpr int __SI_KILL = 0, __SI_TIMER = 1 << 16, __SI_POLL = 2 << 16, __SI_FAULT = 3 << 16,
	      __SI_CHLD = 4 << 16, __SI_RT = 5 << 16, __SI_MESGQ = 6 << 16;
constexpr int SI_USER = 0, SI_KERNEL = 0x80, SI_QUEUE = -1, SI_TIMER = __SI_TIMER | 0xfffd,
	      SI_MESGQ = __SI_MESGQ | 0xfffc, SI_ASYNCIO = -2, SI_TKILL = -6;

constexpr int FPE_INTDIV = __SI_FAULT | 1, FPE_INTOVF = __SI_FAULT | 2, FPE_FLTDIV = __SI_FAULT | 3,
	      FPE_FLTOVF = __SI_FAULT | 4, FPE_FLTUND = __SI_FAULT | 5, FPE_FLTRES = __SI_FAULT | 6,
	      FPE_FLTINV = __SI_FAULT | 7;
constexpr int SEGV_MAPERR = __SI_FAULT | 1, SEGV_ACCERR = __SI_FAULT | 2;
constexpr int BUS_ADRALN = __SI_FAULT | 1, BUS_ADRERR = __SI_FAULT | 2;
constexpr int CLD_EXITED = __SI_CHLD | 1, CLD_KILLED = __SI_CHLD | 2, CLD_DUMPED = __SI_CHLD | 3,
	      CLD_TRAPPED = __SI_CHLD | 4, CLD_STOPPED = __SI_CHLD | 5, CLD_CONTINUED = __SI_CHLD | 6;

/* The user-visible record, 128 bytes; si_code comes before si_errno on this ABI. */
struct siginfo {
	int si_signo;
	int si_code;
	int si_errno;
	union {
		u32 _pad[29];
		/* kill, queue, real-time, message queue */
		struct {
			int si_pid;
			u32 si_uid;
			int si_value; /* a user word, from sigqueue */
		};
		/* timer */
		struct {
			int si_tid;
			int si_overrun;
			int si_timer_value;
			int si_sys_private; /* the timer code's, never copied out */
		};
		/* child */
		struct {
			int si_cpid;
			u32 si_cuid;
			int si_status;
			long si_utime, si_stime;
		};
		/* fault class */
		struct {
			void *si_addr;      /* the faulting user address */
			short si_addr_lsb;  /* only for the machine-check codes */
		};
		/* poll */
		struct {
			long si_band;
			int si_fd;
		};
	};
};
static_assert(sizeof(siginfo) == 128);
static_assert(__builtin_offsetof(siginfo, si_code) == 4);
static_assert(__builtin_offsetof(siginfo, si_errno) == 8);
static_assert(__builtin_offsetof(siginfo, si_addr) == 12);
static_assert(__builtin_offsetof(siginfo, si_addr_lsb) == 16);
static_assert(__builtin_offsetof(siginfo, si_uid) == 16 && __builtin_offsetof(siginfo, si_value) == 20);
static_assert(__builtin_offsetof(siginfo, si_sys_private) == 24 && __builtin_offsetof(siginfo, si_stime) == 28);
static_assert(__builtin_offsetof(siginfo, si_fd) == 16);

/* Special info values, passed instead of a record. */
#define SEND_SIG_NOINFO ((siginfo *)0)
#define SEND_SIG_PRIV ((siginfo *)1)
#define SEND_SIG_FORCED ((siginfo *)2)
inline bool is_si_special(const siginfo *info) { return info <= SEND_SIG_FORCED; }
inline bool si_fromuser(const siginfo *info)
{
	return info == SEND_SIG_NOINFO || (!is_si_special(info) && info->si_code <= 0);
}

/* A queued signal ("sigqueue" cache). */
constexpr int SIGQUEUE_PREALLOC = 1;
struct user_record;
struct sigqueue {
	list_head list;
	int flags;
	siginfo info;
	user_record *user;
};

/* Sets: signal n is bit (n - 1) % 32 of word (n - 1) / 32. */
inline unsigned long sigmask(int sig) { return 1ul << ((sig - 1) % 32); }
inline void sigaddset(sigset_t *s, int sig) { s->sig[(sig - 1) / 32] |= sigmask(sig); }
inline void sigdelset(sigset_t *s, int sig) { s->sig[(sig - 1) / 32] &= ~sigmask(sig); }
inline bool sigismember(const sigset_t *s, int sig) { return s->sig[(sig - 1) / 32] & sigmask(sig); }
inline void sigemptyset(sigset_t *s) { *s = {}; }
inline void sigfillset(sigset_t *s) { *s = { { ~0ul, ~0ul, ~0ul, ~0ul } }; }
inline bool sigisemptyset(const sigset_t *s) { return !(s->sig[0] | s->sig[1] | s->sig[2] | s->sig[3]); }
inline void sigorsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	for (int i = 0; i < 4; i++)
		r->sig[i] = a->sig[i] | b->sig[i];
}
inline void sigandsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	for (int i = 0; i < 4; i++)
		r->sig[i] = a->sig[i] & b->sig[i];
}
inline void sigandnsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	for (int i = 0; i < 4; i++)
		r->sig[i] = a->sig[i] & ~b->sig[i];
}
inline void signotset(sigset_t *s)
{
	for (int i = 0; i < 4; i++)
		s->sig[i] = ~s->sig[i];
}
inline void sigdelsetmask(sigset_t *s, unsigned long mask) { s->sig[0] &= ~mask; }
inline void init_sigpending(sigpending *p)
{
	INIT_LIST_HEAD(&p->list);
	sigemptyset(&p->signal);
}

/* Word-0 classes of the classic signals. */
constexpr unsigned long SIG_KERNEL_COREDUMP_MASK = 0x60000EFC;
constexpr unsigned long SIG_KERNEL_IGNORE_MASK = 0x011A0000;
constexpr unsigned long SIG_KERNEL_STOP_MASK = 0x06C00000;
constexpr unsigned long SIG_KERNEL_ONLY_MASK = 0x00400100;
constexpr unsigned long SYNCHRONOUS_MASK = 0x00000E98;
inline bool sig_in(int sig, unsigned long mask) { return sig < SIGRTMIN && (sigmask(sig) & mask); }
inline bool sig_kernel_stop(int sig) { return sig_in(sig, SIG_KERNEL_STOP_MASK); }
inline bool sig_kernel_ignore(int sig) { return sig_in(sig, SIG_KERNEL_IGNORE_MASK); }
inline bool sig_kernel_coredump(int sig) { return sig_in(sig, SIG_KERNEL_COREDUMP_MASK); }
inline bool sig_kernel_only(int sig) { return sig_in(sig, SIG_KERNEL_ONLY_MASK); }

/* Start-up: the "sigqueue" cache. */
void signals_init();

/* The task's sighand with its lock held (interrupts masked, *flags the old state), or NULL. */
::sighand *__lock_task_sighand(task_struct *tsk, unsigned long *flags);
void unlock_task_sighand(task_struct *tsk, unsigned long *flags);

/* Sending. 0 or a negative error. */
int do_send_sig_info(int sig, siginfo *info, task_struct *p, bool group);
int send_sig_info(int sig, siginfo *info, task_struct *p);
int __group_send_sig_info(int sig, siginfo *info, task_struct *p);
int group_send_sig_info(int sig, siginfo *info, task_struct *p);
/*
 * For faults the task itself caused: the signal cannot be ignored or
 * blocked away; info is a record or a special value. 0 or a negative error.
 */
int force_sig_info(int sig, siginfo *info, task_struct *t);
/* force_sig_info with SEND_SIG_PRIV. */
void force_sig(int sig, task_struct *t);
/* A fault while setting up sig's frame: SIGSEGV, its handler reset when sig is SIGSEGV itself. */
int force_sigsegv(int sig, task_struct *t);
int zap_other_threads(task_struct *p);
/* Sends sig to the task of pid with info (a record or a special value): 0 or a negative error. */
int kill_pid_info(int sig, siginfo *info, ::pid *pid);
int kill_pid(::pid *pid, int sig, int priv);
int kill_proc_info(int sig, siginfo *info, pid_t nr);
int __kill_pgrp_info(int sig, siginfo *info, ::pid *pgrp);
int kill_pgrp(::pid *pgrp, int sig, int priv);
struct cred;
int kill_pid_info_as_cred(int sig, siginfo *info, ::pid *pid, const cred *c, u32 secid);
int check_kill_permission(int sig, siginfo *info, task_struct *t);

/* The preallocated entries of POSIX timers. */
sigqueue *sigqueue_alloc();
void sigqueue_free(sigqueue *q);
int send_sigqueue(sigqueue *q, task_struct *t, bool group);

/* Queue maintenance. */
void flush_sigqueue(sigpending *queue);
void __flush_signals(task_struct *t);
void flush_signals(task_struct *t);
void flush_itimer_signals();
void ignore_signals(task_struct *t);
void flush_signal_handlers(task_struct *t, bool force_default);
int unhandled_signal(task_struct *tsk, int sig);
void block_all_signals(int (*notifier)(void *priv), void *priv, sigset_t *mask);
void unblock_all_signals();
/* Removes the signals of mask (word 0 / a full set) from s; whether any was pending. */
bool rm_from_queue(unsigned long mask, sigpending *s);
bool rm_from_queue_full(const sigset_t *mask, sigpending *s);

/* Pending state. */
int recalc_sigpending_tsk(task_struct *t);
void recalc_sigpending();
void recalc_sigpending_and_wake(task_struct *t);
void signal_wake_up_state(task_struct *t, unsigned int state);
inline void signal_wake_up(task_struct *t, bool resume) { signal_wake_up_state(t, resume ? TASK_WAKEKILL : 0); }

/* Dequeueing: the next signal not in mask (0 for none), its record in *info. */
int next_signal(const sigpending *pending, const sigset_t *mask);
int dequeue_signal(task_struct *tsk, const sigset_t *mask, siginfo *info);

/* Delivery (kernel/signal_deliver.cpp). A signal to handle: its action, record and number. */
struct ptregs;
struct ksignal {
	k_sigaction ka;
	siginfo info;
	int sig;
};
/* The next signal with a handler (> 0, *info and *return_ka filled), or 0; default actions are carried out here. */
int get_signal_to_deliver(siginfo *info, k_sigaction *return_ka, ptregs *regs, void *cookie);
/* After the frame was built (failed: it could not be): the handler's mask applied, or SIGSEGV. */
void signal_setup_done(int failed, ksignal *ks, int stepping);
void signal_delivered(int sig, siginfo *info, k_sigaction *ka, ptregs *regs, int stepping);
/* The task starts to exit: shared signals it leaves go to threads that can take them. */
void exit_signals(task_struct *tsk);
/* SIGCHLD and a wake-up to the parent (or tracer) for a stop, continue or trap (CLD_*). */
void do_notify_parent_cldstop(task_struct *tsk, bool for_ptracer, int why);
/* A core dump for the fatal signal of info. */
void do_coredump(siginfo *info);

/* Whether fatal signals and dropped ones are reported on the console (a setting). */
extern int print_fatal_signals;

/* Masks (kernel/signal_calls.cpp): how of sigprocmask. */
constexpr int SIG_BLOCK = 1, SIG_UNBLOCK = 2, SIG_SETMASK = 3;
/* Applies set (SIGKILL and SIGSTOP removed first by set_current_blocked). */
void set_current_blocked(sigset_t *set);
void __set_current_blocked(const sigset_t *set);
int sigprocmask(int how, const sigset_t *set, sigset_t *oldset);
/* Hands tsk's pending shared signals of which to other threads that do not block them. */
void retarget_shared_pending(task_struct *tsk, sigset_t *which);
int do_sigaction(int sig, k_sigaction *act, k_sigaction *oact);

/* The user alternate-stack record. */
struct stack_t {
	unsigned long ss_sp;
	size_t ss_size;
	int ss_flags;
};
static_assert(sizeof(stack_t) == 12 && __builtin_offsetof(stack_t, ss_flags) == 8);
constexpr int SS_ONSTACK = 1, SS_DISABLE = 2;
constexpr size_t MINSIGSTKSZ = 2048;
int do_sigaltstack(const stack_t *uss, stack_t *uoss, unsigned long sp);
/* For sigreturn: only -EFAULT is reported. */
int restore_altstack(const stack_t *uss, unsigned long sp);
int __save_altstack(stack_t *uss, unsigned long sp);

/* The record as user space sees it: 0 or -EFAULT. */
int copy_siginfo_to_user(siginfo *to, const siginfo *from);
struct timespec;
int do_sigtimedwait(const sigset_t *which, siginfo *info, const timespec *ts);
/* Waits for a signal with set blocked; -ERESTARTNOHAND, the saved mask restored by delivery. */
int sigsuspend(sigset_t *set);

long sys_rt_sigprocmask(int how, const sigset_t *nset, sigset_t *oset, size_t sigsetsize);
long sys_sigprocmask(int how, const u32 *nset, u32 *oset);
long sys_rt_sigpending(sigset_t *set, size_t sigsetsize);
long sys_sigpending(u32 *set);
long sys_rt_sigaction(int sig, const k_sigaction *act, k_sigaction *oact, size_t sigsetsize);
long sys_rt_sigtimedwait(const sigset_t *uthese, siginfo *uinfo, const timespec *uts, size_t sigsetsize);
long sys_pause();
long sys_restart_syscall();
long sys_sgetmask();
long sys_ssetmask(int newmask);
long sys_kill(pid_t pid, int sig);
long sys_tkill(pid_t pid, int sig);
long sys_tgkill(pid_t tgid, pid_t pid, int sig);
long sys_rt_sigqueueinfo(pid_t pid, int sig, siginfo *uinfo);
long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, siginfo *uinfo);
