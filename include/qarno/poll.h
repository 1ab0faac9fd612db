/*
 * Readiness of files: the poll operation reports a file's events and,
 * through the poll_table it is handed, queues the caller on each wait
 * queue that will signal a change. The wait set of one select or poll
 * call keeps those entries until the call returns.
 */
#pragma once

#include <qarno/types.h>
#include <qarno/wait.h>

struct file;
struct page;
struct task_struct;

constexpr unsigned POLLIN = 0x1, POLLPRI = 0x2, POLLOUT = 0x4, POLLERR = 0x8, POLLHUP = 0x10, POLLNVAL = 0x20,
		   POLLRDNORM = 0x40, POLLRDBAND = 0x80, POLLWRNORM = POLLOUT, POLLWRBAND = 0x100, POLLMSG = 0x400,
		   POLLRDHUP = 0x2000;
/* The mask of a file whose operations have no poll. */
constexpr unsigned DEFAULT_POLLMASK = POLLIN | POLLOUT | POLLRDNORM;

struct poll_table;
using poll_queue_proc = void (*)(file *f, wait_queue_head *head, poll_table *pt);

struct poll_table {
	poll_queue_proc qproc; /* null: report only */
	unsigned long key;     /* the events the caller waits for */
};

inline void poll_wait(file *f, wait_queue_head *head, poll_table *p)
{
	if (p && p->qproc && head)
		p->qproc(f, head, p);
}

inline void init_poll_funcptr(poll_table *pt, poll_queue_proc qproc)
{
	pt->qproc = qproc;
	pt->key = ~0ul;
}

struct poll_table_entry {
	file *filp; /* a reference while queued */
	unsigned long key;
	wait_queue_entry wait;
	wait_queue_head *wait_address;
};

constexpr unsigned N_INLINE_POLL_ENTRIES = 18;

struct poll_table_page;

struct poll_wqueues {
	poll_table pt;
	poll_table_page *table;
	task_struct *polling_task;
	int triggered;
	int error;
	int inline_index;
	poll_table_entry inline_entries[N_INLINE_POLL_ENTRIES];
};

void poll_initwait(poll_wqueues *pwq);
void poll_freewait(poll_wqueues *pwq);
/* 0 on expiry, -EINTR on a wake-up; expires (absolute, monotonic) null: no limit. */
int poll_schedule_timeout(poll_wqueues *pwq, long state, s64 *expires, unsigned long slack);
struct timespec;

/* The user's poll array entry. */
struct pollfd {
	int fd;
	short events;
	short revents;
};
static_assert(sizeof(pollfd) == 8 && __builtin_offsetof(pollfd, events) == 4 &&
	      __builtin_offsetof(pollfd, revents) == 6);

/* Slack in ns for a sleep ending at the absolute monotonic time end. */
unsigned long select_estimate_accuracy(const timespec *end);
/* end: now + (sec, nsec), {0, 0} for a zero timeout; -EINVAL for a bad time. */
int poll_select_set_timeout(timespec *end, long sec, long nsec);

struct sigset_t;
/* A user signal mask for the duration of a call: 0, or -EINVAL, -EFAULT; saved gets the old one. */
int set_call_sigmask(const void *umask, size_t sigsetsize, sigset_t *saved);
/* After an interrupted call the old mask returns once the signal is delivered; otherwise now. */
void end_call_sigmask(const sigset_t *saved, bool interrupted);

int do_sys_poll(pollfd *ufds, unsigned nfds, timespec *end);
long sys_poll(pollfd *ufds, unsigned nfds, long timeout_msecs);
long sys_ppoll(pollfd *ufds, unsigned nfds, timespec *tsp, const void *sigmask, size_t sigsetsize);
int core_sys_select(int n, u32 *inp, u32 *outp, u32 *exp, timespec *end);
struct timeval;
long sys_select(int n, u32 *inp, u32 *outp, u32 *exp, timeval *tvp);
long sys_pselect6(int n, u32 *inp, u32 *outp, u32 *exp, timespec *tsp, void *sig);
