/*
 * Signal numbers, the siginfo record and the sending operations that
 * faults use. Stand-in (standins/kernel/signal.cpp) until the signal layer
 * exists: a sent or forced signal is dropped, not queued or delivered.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/sched.h>

/* Signal numbers of this ABI. */
constexpr int SIGHUP = 1, SIGINT = 2, SIGQUIT = 3, SIGILL = 4, SIGTRAP = 5, SIGABRT = 6,
	      SIGEMT = 7, SIGFPE = 8, SIGKILL = 9, SIGBUS = 10, SIGSEGV = 11, SIGSYS = 12;
constexpr int SIGALRM = 14;
constexpr int SIGXFSZ = 31; /* file size limit exceeded */

/* Handler values of an action (k_sigaction.sa_handler): the default action, ignore. */
constexpr unsigned long SIG_DFL = 0, SIG_IGN = 1;

/* sigaction flags. */
constexpr unsigned long SA_RESTART = 0x10000000;

/*
 * si_code inside the kernel: the class in the upper 16 bits (which part of
 * the union is copied out), the code user space sees in the lower 16.
 */
constexpr int __SI_FAULT = 3 << 16;

constexpr int FPE_INTDIV = __SI_FAULT | 1, FPE_INTOVF = __SI_FAULT | 2, FPE_FLTDIV = __SI_FAULT | 3,
	      FPE_FLTOVF = __SI_FAULT | 4, FPE_FLTUND = __SI_FAULT | 5, FPE_FLTRES = __SI_FAULT | 6,
	      FPE_FLTINV = __SI_FAULT | 7;
constexpr int SEGV_MAPERR = __SI_FAULT | 1, SEGV_ACCERR = __SI_FAULT | 2;
constexpr int BUS_ADRERR = __SI_FAULT | 2;

/* The user-visible record, 128 bytes; si_code comes before si_errno on this ABI. */
struct siginfo {
	int si_signo;
	int si_code;
	int si_errno;
	union {
		u32 _pad[29];
		/* fault class */
		struct {
			void *si_addr;      /* the faulting user address */
			short si_addr_lsb;  /* only for the machine-check codes */
		};
	};
};
static_assert(sizeof(siginfo) == 128);
static_assert(__builtin_offsetof(siginfo, si_code) == 4);
static_assert(__builtin_offsetof(siginfo, si_errno) == 8);
static_assert(__builtin_offsetof(siginfo, si_addr) == 12);
static_assert(__builtin_offsetof(siginfo, si_addr_lsb) == 16);

/* Special info values, passed instead of a record. */
#define SEND_SIG_NOINFO ((siginfo *)0)
#define SEND_SIG_PRIV ((siginfo *)1)
#define SEND_SIG_FORCED ((siginfo *)2)

/*
 * For faults the task itself caused: the signal cannot be ignored or
 * blocked away; info is a record or a special value. 0 or a negative error.
 */
int force_sig_info(int sig, siginfo *info, task_struct *t);
/* force_sig_info with SEND_SIG_PRIV. */
void force_sig(int sig, task_struct *t);
/* Sends sig to the task of pid with info (a record or a special value): 0 or a negative error. */
int kill_pid_info(int sig, siginfo *info, ::pid *pid);
