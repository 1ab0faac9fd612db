/*
 * Priority-inheriting futexes used by a running program through the o32
 * entry, its threads (sharing its address space) contending for PI words:
 * the words' exact values, who is boosted, how waits end, the condition
 * variable pattern of requeue-PI, and the hand-over at an owner's death.
 */
#include <qarno/completion.h>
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
	bool die_holding; /* exits at go without unlocking */
	u32 tid;
	long result, unlocked;
	bool done;
	bool exec_holding; /* executes a new program at go without unlocking, then waits for exec_release */
	long exec_result;
};

constinit completion exec_release;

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
		user_write_value((r + 0x10) | 1, word(r));
		user_write_value(t->addr - (r + 0x10), word(r + 4));
		user_write_value(0u, word(r + 8));
		user_write_value(r, word(r + 0x10));
		sys_set_robust_list(reinterpret_cast<robust_list_head *>(r), 12);
	}
	if (!t->result && t->go) {
		do_futex(word(t->go), FUTEX_WAIT | PRIV, 0, nullptr, nullptr, 0, FUTEX_BITSET_MATCH_ANY);
		if (t->die_holding) {
			t->done = true;
			do_exit(0);
		}
		if (t->exec_holding) {
			static const char *const argv[] = { "/e/futexpi", nullptr }, *const envp[] = { nullptr };
			set_addr_limit(KERNEL_ADDR_LIMIT);
			t->exec_result = do_execve(argv[0], argv, envp);
			wait_for_completion(&exec_release);
			t->done = true;
			do_exit(0);
		}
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
	th[i] = { addr, addr2, go, op, rtprio, false, 0, false, 0, 0, 0, false };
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
	long no_thread, take_waiters, take_died, unlock_died, zeroed, timed, signalled;
	u32 word_kept;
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
	pi_thread *o = run(0, a, FUTEX_LOCK_PI | PRIV, go);
	run(1, a, FUTEX_LOCK_PI | PRIV, go);
	store(a, 0);
	ls.zeroed = futex(p, a, FUTEX_LOCK_PI | PRIV, 0);
	store(a, o->tid | FUTEX_WAITERS);
	/* The timeout is absolute on the real-time clock: 1 ns after its start is long past. */
	u32 ts = a + 0x300;
	store(ts, 0);
	store(ts + 4, 1);
	ls.timed = futex(p, a, FUTEX_LOCK_PI | PRIV, 0, ts);
	th[2] = { a, 0, 0, FUTEX_LOCK_PI | PRIV, 0, true, 0, false, 0, 0, 0, false };
	start(&th[2]);
	send_sig(SIGUSR1, find_task_by_vpid((int)th[2].tid), 1);
	sleept::settle();
	ls.signalled = th[2].result;
	ls.word_kept = load(a);
	let_go(p, go);
	let_go(p, go);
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
	KT_EXPECT_EQ(ls.timed, (long)-ETIMEDOUT);
	KT_EXPECT_EQ(ls.signalled, (long)-ERESTARTNOINTR);
	KT_EXPECT_EQ(ls.word_kept, th[0].tid | FUTEX_WAITERS);
}

namespace {

constexpr char SHARED_FILE[] = "/e/futexpi.dat";

struct requeue_seen {
	long self, wait_self, same_key;
	long requeued;
	u32 m_requeued;
	int boosted;
	u32 m_handed;
	long strong_result, strong_unlock;
	bool weak_done_first;
	long weak_result;
	u32 m_end;
	long free_requeue, free_result;
	u32 m_free;
	long early, late, late_requeue;
	u32 m_late;
};
constinit requeue_seen rs;

void requeue_program(program &p)
{
	u32 a = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	u32 c = a, m = a + 0x40, go = a + 0x100;
	task_struct *me = get_current();
	store(c, 0);
	store(m, 0);

	rs.self = futex(p, c, FUTEX_CMP_REQUEUE_PI | PRIV, 1, 0, c, 0);
	rs.wait_self = futex(p, c, FUTEX_WAIT_REQUEUE_PI | PRIV, 0, 0, c);
	/* Two mappings of one file page: different addresses, one key. */
	user_write_block(reinterpret_cast<void *>(a + 0x800), SHARED_FILE, sizeof(SHARED_FILE));
	long fd = sys(p, NR_OPEN, a + 0x800, 2 /* O_RDWR */);
	u32 s1 = (u32)sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, (u32)fd, 0);
	u32 s2 = (u32)sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, (u32)fd, 0);
	rs.same_key = futex(p, s1, FUTEX_CMP_REQUEUE_PI, 1, 0, s2, load(s1));

	/* A condition variable on a PI mutex the program holds: both waiters move onto the mutex. */
	futex(p, m, FUTEX_LOCK_PI | PRIV, 0);
	pi_thread *weak = run(0, c, FUTEX_WAIT_REQUEUE_PI | PRIV, go, 0, m);
	pi_thread *strong = run(1, c, FUTEX_WAIT_REQUEUE_PI | PRIV, go, 89, m);
	rs.requeued = futex(p, c, FUTEX_CMP_REQUEUE_PI | PRIV, 1, 0x7fffffff, m, 0);
	rs.m_requeued = load(m);
	rs.boosted = me->prio;
	futex(p, m, FUTEX_UNLOCK_PI | PRIV, 0);
	rs.m_handed = load(m) ^ strong->tid;
	sleept::settle();
	rs.strong_result = strong->result;
	rs.weak_done_first = weak->result != 0 || weak->done;
	let_go(p, go);
	rs.strong_unlock = strong->unlocked;
	let_go(p, go);
	rs.weak_result = weak->result;
	rs.m_end = load(m);

	/* The mutex is free: the requeue takes it for the waiter and wakes it. */
	pi_thread *f = run(0, c, FUTEX_WAIT_REQUEUE_PI | PRIV, go, 0, m);
	rs.free_requeue = futex(p, c, FUTEX_CMP_REQUEUE_PI | PRIV, 1, 0, m, 0);
	rs.m_free = load(m) ^ f->tid;
	sleept::settle();
	rs.free_result = f->result;
	let_go(p, go);

	/* A signal before the requeue restarts the call; one after it ends the wait. */
	th[2] = { c, m, 0, FUTEX_WAIT_REQUEUE_PI | PRIV, 0, true, 0, false, 0, 0, 0, false };
	start(&th[2]);
	send_sig(SIGUSR1, find_task_by_vpid((int)th[2].tid), 1);
	sleept::settle();
	rs.early = th[2].result;
	futex(p, m, FUTEX_LOCK_PI | PRIV, 0);
	th[3] = { c, m, 0, FUTEX_WAIT_REQUEUE_PI | PRIV, 0, true, 0, false, 0, 0, 0, false };
	start(&th[3]);
	rs.late_requeue = futex(p, c, FUTEX_CMP_REQUEUE_PI | PRIV, 1, 1, m, 0);
	send_sig(SIGUSR1, find_task_by_vpid((int)th[3].tid), 1);
	sleept::settle();
	rs.late = th[3].result;
	futex(p, m, FUTEX_UNLOCK_PI | PRIV, 0);
	rs.m_late = load(m);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, futex_pi, requeue_pi_condition_variable_and_its_refusals)
{
	rs = {};
	KT_ASSERT_EQ(put_data_file(SHARED_FILE, 0), 0);
	KT_ASSERT_GT(run_as_program("/e/futexpi", requeue_program), 0);
	KT_EXPECT_EQ(rs.self, (long)-EINVAL);
	KT_EXPECT_EQ(rs.wait_self, (long)-EINVAL);
	KT_EXPECT_EQ(rs.same_key, (long)-EINVAL);
	KT_EXPECT_EQ(rs.requeued, 2l);
	KT_EXPECT_EQ(rs.m_requeued & FUTEX_WAITERS, FUTEX_WAITERS);
	KT_EXPECT_EQ(rs.boosted, 10);
	KT_EXPECT_EQ(rs.m_handed, FUTEX_WAITERS);
	KT_EXPECT_EQ(rs.strong_result, 0l);
	KT_EXPECT_FALSE(rs.weak_done_first);
	KT_EXPECT_EQ(rs.strong_unlock, 0l);
	KT_EXPECT_EQ(rs.weak_result, 0l);
	KT_EXPECT_EQ(rs.m_end, 0u);
	KT_EXPECT_EQ(rs.free_requeue, 1l);
	KT_EXPECT_EQ(rs.m_free, 0u);
	KT_EXPECT_EQ(rs.free_result, 0l);
	KT_EXPECT_EQ(rs.early, (long)-ERESTARTNOINTR);
	KT_EXPECT_EQ(rs.late_requeue, 1l);
	KT_EXPECT_EQ(rs.late, (long)-EWOULDBLOCK);
	KT_EXPECT_EQ(rs.m_late, 0u);
}

namespace {

struct death_seen {
	u32 word[2], strong_tid[2];
	long strong_result[2];
	bool weak_waiting[2];
};
constinit death_seen dz;

void death_program(program &p)
{
	u32 a = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	for (int round = 0; round < 2; round++) {
		u32 m = a + 0x40, go = a + 0x100, go2 = a + 0x104;
		store(m, 0);
		/* The second round's owner also lists the lock as robust, PI bit set. */
		th[0] = { m, 0, go, FUTEX_LOCK_PI | PRIV, 0, false, round ? a + 0x200 : 0, true, 0, 0, 0, false };
		start(&th[0]);
		pi_thread *weak = run(1, m, FUTEX_LOCK_PI | PRIV, go2), *strong = run(2, m, FUTEX_LOCK_PI | PRIV, go2, 89);
		let_go(p, go);
		dz.word[round] = load(m);
		dz.strong_tid[round] = strong->tid;
		dz.strong_result[round] = strong->result;
		dz.weak_waiting[round] = !weak->done;
		let_go(p, go2);
		let_go(p, go2);
	}
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, futex_pi, a_dying_owner_hands_the_lock_to_its_strongest_waiter)
{
	dz = {};
	KT_ASSERT_GT(run_as_program("/e/futexpi", death_program), 0);
	for (int round = 0; round < 2; round++) {
		KT_EXPECT_EQ(dz.strong_result[round], 0l);
		KT_EXPECT_EQ(dz.word[round], dz.strong_tid[round] | FUTEX_WAITERS | FUTEX_OWNER_DIED);
		KT_EXPECT_TRUE(dz.weak_waiting[round]);
	}
}

namespace {

struct exec_seen {
	long exec_result;
	u32 word, strong_tid;
	long strong_result;
	bool owner_alive, weak_waiting;
};
constinit exec_seen xs;

/* The owner executes a new program holding the lock: its waiters must not wait for its exit. */
void exec_owner_program(program &p)
{
	u32 a = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	u32 m = a + 0x40, go = a + 0x100, go2 = a + 0x104;
	store(m, 0);
	init_completion(&exec_release);
	th[0] = { m, 0, go, FUTEX_LOCK_PI | PRIV, 0, false, 0, false, 0, 0, 0, false, true, -1 };
	start(&th[0]);
	pi_thread *weak = run(1, m, FUTEX_LOCK_PI | PRIV, go2), *strong = run(2, m, FUTEX_LOCK_PI | PRIV, go2, 89);
	let_go(p, go);
	xs.exec_result = th[0].exec_result;
	xs.word = load(m);
	xs.strong_tid = strong->tid;
	xs.strong_result = strong->result;
	xs.owner_alive = !th[0].done;
	xs.weak_waiting = !weak->done;
	complete(&exec_release);
	sleept::settle();
	let_go(p, go2);
	let_go(p, go2);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, futex_pi, an_owner_that_executes_a_program_hands_the_lock_to_its_strongest_waiter)
{
	xs = {};
	KT_ASSERT_GT(run_as_program("/e/futexpi", exec_owner_program), 0);
	KT_EXPECT_EQ(xs.exec_result, 0l);
	KT_EXPECT_TRUE(xs.owner_alive);
	KT_EXPECT_EQ(xs.strong_result, 0l);
	KT_EXPECT_EQ(xs.word, xs.strong_tid | FUTEX_WAITERS | FUTEX_OWNER_DIED);
	KT_EXPECT_TRUE(xs.weak_waiting);
}
