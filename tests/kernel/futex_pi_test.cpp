/*
 * Priority-inheriting futexes used by a running program through the o32
 * entry, its threads (sharing its address space) contending for PI words:
 * the words' exact values, who is boosted, how waits end, the condition
 * variable pattern of requeue-PI, and the hand-over at an owner's death.
 */
#include <qarno/errno.h>
#include <qarno/futex.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include "tests/kernel/settle.h"
#include "tests/mm/program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

constexpr u32 NR_FUTEX = 4238;
constexpr u32 PRIV = FUTEX_PRIVATE_FLAG;

u32 *word(u32 addr) { return reinterpret_cast<u32 *>(addr); }

long futex(program &p, u32 addr, u32 op, u32 val, u32 utime = 0, u32 addr2 = 0, u32 val3 = 0)
{
	return sys(p, NR_FUTEX, addr, op, val, utime, addr2, val3);
}

/* A thread making one PI call; when it took the lock it keeps it until go is woken, then unlocks. */
struct pi_thread {
	u32 addr, addr2, go;
	int op;
	int rtprio;
	bool catch_usr1;
	u32 robust; /* a robust list head naming addr with the PI bit, 0 for none */
	u32 tid;
	long result, unlocked;
	bool done;
};

int pi_main(void *arg)
{
	pi_thread *t = static_cast<pi_thread *>(arg);
	task_struct *me = get_current();
	t->tid = (u32)task_pid_vnr(me);
	if (t->rtprio) {
		sched_param sp = { t->rtprio };
		sched_setscheduler_nocheck(me, SCHED_FIFO, &sp);
	}
	if (t->catch_usr1)
		me->sighand->action[SIGUSR1 - 1].sa_handler = 0x00400000;
	t->result = do_futex(word(t->addr), t->op, 0, nullptr, word(t->addr2), 0, 0);
	if (!t->result && t->robust) {
		u32 r = t->robust;
		user_write_value(r + 0x10, word(r));
		user_write_value(t->addr - (r + 0x10), word(r + 4));
		user_write_value(0u, word(r + 8));
		user_write_value(r | 1, word(r + 0x10));
		sys_set_robust_list(reinterpret_cast<robust_list_head *>(r), 12);
	}
	if (!t->result && t->go) {
		do_futex(word(t->go), FUTEX_WAIT | PRIV, 0, nullptr, nullptr, 0, FUTEX_BITSET_MATCH_ANY);
		u32 held = (t->op & FUTEX_CMD_MASK) == FUTEX_WAIT_REQUEUE_PI ? t->addr2 : t->addr;
		t->unlocked = do_futex(word(held), FUTEX_UNLOCK_PI | PRIV, 0, nullptr, nullptr, 0, 0);
	}
	t->done = true;
	do_exit(0);
}

void start(pi_thread *t)
{
	task_struct *me = get_current();
	me->flags |= PF_KTHREAD;
	do_fork(CLONE_VM | CLONE_UNTRACED | SIGCHLD, reinterpret_cast<unsigned long>(pi_main),
		reinterpret_cast<unsigned long>(t), nullptr, nullptr);
	me->flags &= ~PF_KTHREAD;
	sleept::settle();
}

pi_thread th[4];

pi_thread *run(int i, u32 addr, int op, u32 go = 0, int rtprio = 0, u32 addr2 = 0)
{
	th[i] = { addr, addr2, go, op, rtprio, false, 0, 0, 0, 0, false };
	start(&th[i]);
	return &th[i];
}

void let_go(program &p, u32 go)
{
	futex(p, go, FUTEX_WAKE | PRIV, 8);
	sleept::settle();
}

struct lock_seen {
	u32 me;
	long first, again, word_after_lock;
	long trylock, not_owner;
	int boosted, normal, after_unlock;
	u32 word_contended, word_handed;
	long waiter_result, waiter_unlock;
	u32 word_end;
	long no_thread, take_waiters, take_died, unlock_died, zeroed;
	u32 w_waiters, w_died, w_unlock_died;
};
constinit lock_seen ls;

void lock_program(program &p)
{
	u32 a = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	u32 go = a + 0x100, b = a + 0x200;
	task_struct *me = get_current();
	ls.me = (u32)task_pid_vnr(me);
	ls.normal = me->normal_prio;

	ls.first = futex(p, a, FUTEX_LOCK_PI | PRIV, 0);
	ls.word_after_lock = load(a);
	ls.again = futex(p, a, FUTEX_LOCK_PI | PRIV, 0);
	ls.trylock = run(0, a, FUTEX_TRYLOCK_PI | PRIV)->result;
	ls.not_owner = run(1, a, FUTEX_UNLOCK_PI | PRIV)->result;

	/* A real-time waiter: the program runs at its priority until it unlocks. */
	pi_thread *w = run(2, a, FUTEX_LOCK_PI | PRIV, go, 89);
	ls.boosted = me->prio;
	ls.word_contended = load(a);
	futex(p, a, FUTEX_UNLOCK_PI | PRIV, 0);
	/* Named in the word before it has even run. */
	ls.word_handed = load(a) ^ w->tid;
	ls.after_unlock = me->prio;
	sleept::settle();
	ls.waiter_result = w->result;
	let_go(p, go);
	ls.waiter_unlock = w->unlocked;
	ls.word_end = load(a);

	/* Words no thread owns. */
	store(b, 12345);
	ls.no_thread = futex(p, b, FUTEX_LOCK_PI | PRIV, 0);
	store(b, FUTEX_WAITERS);
	ls.take_waiters = futex(p, b, FUTEX_LOCK_PI | PRIV, 0);
	ls.w_waiters = load(b);
	store(b, FUTEX_OWNER_DIED);
	ls.take_died = futex(p, b, FUTEX_LOCK_PI | PRIV, 0);
	ls.w_died = load(b);
	ls.unlock_died = futex(p, b, FUTEX_UNLOCK_PI | PRIV, 0);
	ls.w_unlock_died = load(b);

	/* Zeroed behind the kernel's back while a waiter is queued: no second owner. */
	store(a, 0);
	pi_thread *o = run(0, a, FUTEX_LOCK_PI | PRIV, go), *q = run(1, a, FUTEX_LOCK_PI | PRIV, go);
	store(a, 0);
	ls.zeroed = futex(p, a, FUTEX_LOCK_PI | PRIV, 0);
	store(a, o->tid | FUTEX_WAITERS);
	let_go(p, go);
	let_go(p, go);
	(void)q;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, futex_pi, lock_trylock_unlock_boost_and_ownerless_words)
{
	ls = {};
	KT_ASSERT_GT(run_as_program("/e/futexpi", lock_program), 0);
	KT_EXPECT_EQ(ls.first, 0l);
	KT_EXPECT_EQ((u32)ls.word_after_lock, ls.me);
	KT_EXPECT_EQ(ls.again, (long)-EDEADLK);
	KT_EXPECT_EQ(ls.trylock, (long)-EWOULDBLOCK);
	KT_EXPECT_EQ(ls.not_owner, (long)-EPERM);
	KT_EXPECT_EQ(ls.boosted, 10);
	KT_EXPECT_EQ(ls.word_contended, ls.me | FUTEX_WAITERS);
	KT_EXPECT_EQ(ls.word_handed, FUTEX_WAITERS);
	KT_EXPECT_EQ(ls.after_unlock, ls.normal);
	KT_EXPECT_EQ(ls.waiter_result, 0l);
	KT_EXPECT_EQ(ls.waiter_unlock, 0l);
	KT_EXPECT_EQ(ls.word_end, 0u);
	KT_EXPECT_EQ(ls.no_thread, (long)-ESRCH);
	/* No owner: taken over, the flag bits kept. */
	KT_EXPECT_EQ(ls.take_waiters, 0l);
	KT_EXPECT_EQ(ls.w_waiters, FUTEX_WAITERS | ls.me);
	KT_EXPECT_EQ(ls.take_died, 0l);
	KT_EXPECT_EQ(ls.w_died, FUTEX_OWNER_DIED | FUTEX_WAITERS | ls.me);
	/* An owner-died word is left for user space to mend. */
	KT_EXPECT_EQ(ls.unlock_died, 0l);
	KT_EXPECT_EQ(ls.w_unlock_died, FUTEX_OWNER_DIED | FUTEX_WAITERS | ls.me);
	KT_EXPECT_EQ(ls.zeroed, (long)-EINVAL);
}
