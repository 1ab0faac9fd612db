/*
 * The records a task shares with others: the handler table (sighand) and
 * the per-process record (group_signal_struct). The boot task's pair is
 * static; later ones come from their caches and go back with their last
 * reference. Resource limits live in the per-process record.
 */
#include <qarno/bug.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/signalfd.h>
#include <qarno/slab.h>
#include <asm/atomic.h>


static constexpr rlimit INF = { RLIM_INFINITY, RLIM_INFINITY };

constinit group_signal_struct init_signals = {
	.sigcnt = 1,
	.live = 1,
	.nr_threads = 1,
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.curr_target = &init_task,
	.shared_pending = { LIST_HEAD_INIT(init_signals.shared_pending.list), {} },
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
	.leader_pid = &init_struct_pid,
	.cpu_timers = { LIST_HEAD_INIT(init_signals.cpu_timers[0]), LIST_HEAD_INIT(init_signals.cpu_timers[1]),
			LIST_HEAD_INIT(init_signals.cpu_timers[2]) },
	/* RLIMIT_NPROC and RLIMIT_SIGPENDING stay 0 until fork_init sets them from max_threads. */
	.rlim = {
		INF, INF, INF,
		{ 8ul << 20, RLIM_INFINITY }, /* RLIMIT_STACK */
		{ 0, RLIM_INFINITY },         /* RLIMIT_CORE */
		{ 1024, 4096 },               /* RLIMIT_NOFILE */
		INF, INF,
		{ 0, 0 },                     /* RLIMIT_NPROC */
		{ 64ul << 10, 64ul << 10 },   /* RLIMIT_MEMLOCK */
		INF,
		{ 0, 0 },                     /* RLIMIT_SIGPENDING */
		{ 819200, 819200 },           /* RLIMIT_MSGQUEUE */
		{ 0, 0 }, { 0, 0 },           /* RLIMIT_NICE, RLIMIT_RTPRIO */
		INF,
	},
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_signals.cred_guard_mutex),
};

constinit sighand init_sighand = {
	.count = 1,
	.action = {},
	.siglock = 0,
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
};

constinit kmem_cache *sighand_cachep = nullptr;
constinit kmem_cache *signal_cachep = nullptr;

void sighand_ctor(void *object)
{
	sighand *sh = static_cast<sighand *>(object);
	sh->siglock = 0;
	__init_waitqueue_head(&sh->signalfd_wqh, "&sighand->signalfd_wqh", nullptr);
}

void __cleanup_sighand(sighand *sh)
{
	if (atomic_sub_return(1, &sh->count) == 0) {
		/* The boot task's table is static and its task never lets go of it. */
		BUG_ON(sh == &init_sighand);
		signalfd_cleanup(sh);
		kmem_cache_free(sighand_cachep, sh);
	}
}

void put_signal_struct(group_signal_struct *sig)
{
	if (atomic_sub_return(1, &sig->sigcnt) == 0) {
		BUG_ON(sig == &init_signals);
		kmem_cache_free(signal_cachep, sig);
	}
}

unsigned long task_rlimit(const task_struct *p, unsigned int resource)
{
	return __atomic_load_n(&p->signal->rlim[resource].rlim_cur, __ATOMIC_RELAXED);
}

unsigned long task_rlimit_max(const task_struct *p, unsigned int resource)
{
	return __atomic_load_n(&p->signal->rlim[resource].rlim_max, __ATOMIC_RELAXED);
}

unsigned long &current_stack_limit() { return get_current()->signal->rlim[RLIMIT_STACK].rlim_cur; }
