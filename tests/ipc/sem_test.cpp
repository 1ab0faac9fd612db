/*
 * Semaphore arrays through ipc(2): creation limits, operation lists that
 * complete whole or not at all, sleepers woken by later changes, removal,
 * signals and time-outs, undo records given back at exit, and the
 * control commands.
 */
#include <qarno/completion.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/time.h>
#include "ipc_fixture.h"
#include "tests/kernel/sleep_fixture.h"

using namespace ipct;

namespace {

constexpr u32 OPS = UB + 0x100, DS = UB + 0x2000, VALS = UB + 0x3000, TS = UB + 0x3800;
constexpr s32 KEY = 0x5e5;

long array(int n) { return semget(IPC_PRIVATE, n, 0600); }

struct op {
	u16 num;
	s16 val;
	s16 flg;
};
/* One operation at OPS: semop's result. */
long op1(int id, u16 num, s16 v, s16 flg)
{
	at<sembuf>(OPS) = { num, v, flg };
	return semop(id, OPS, 1);
}

long val(int id, int num) { return semctl(id, num, GETVAL); }

} // namespace

KTEST(ipc_sem, get_and_its_limits)
{
	fixture f;
	KT_EXPECT_EQ(semget(IPC_PRIVATE, -1, 0600), -EINVAL);
	KT_EXPECT_EQ(semget(IPC_PRIVATE, 251, 0600), -EINVAL);
	KT_EXPECT_EQ(semget(IPC_PRIVATE, 0, 0600), -EINVAL);
	long id = semget(KEY, 4, IPC_CREAT | 0640);
	KT_ASSERT_GE(id, 0);
	/* An existing array: asking for more than it has fails, fewer or none is fine. */
	KT_EXPECT_EQ(semget(KEY, 5, 0), -EINVAL);
	KT_EXPECT_EQ(semget(KEY, 2, 0), id);
	KT_EXPECT_EQ(semget(KEY, 0, 0), id);
	KT_EXPECT_EQ(semget(KEY, 4, IPC_CREAT | IPC_EXCL), -EEXIST);
	fixture::become(1000, 1000);
	KT_EXPECT_EQ(semget(KEY, 4, 0400), -EACCES);
	KT_EXPECT_EQ(semget(KEY, 4, 0), id);
	KT_EXPECT_EQ(semctl((int)id, 0, IPC_RMID), -EPERM);
	KT_EXPECT_EQ(op1((int)id, 0, 0, 0), -EACCES);

	/* SEMMNS counts the semaphores of every array. */
	fixture g;
	int saved = init_ipc_ns.sem_ctls[1];
	init_ipc_ns.sem_ctls[1] = init_ipc_ns.used_sems + 6;
	KT_EXPECT_GE(array(6), 0);
	KT_EXPECT_EQ(array(1), -ENOSPC);
	init_ipc_ns.sem_ctls[1] = saved;
}

/* Operation lists on a two-semaphore array holding {v0, v1}: the result and the values after. */
struct op_case {
	int v0, v1;
	op list[3];
	int n;
	long result;
	int after0, after1;
};
constexpr op_case op_cases[] = {
	{ 0, 0, { { 0, 2, 0 }, { 1, 3, 0 } }, 2, 0, 2, 3 },
	{ 5, 1, { { 0, -5, 0 }, { 1, -1, 0 }, { 0, 0, 0 } }, 3, 0, 0, 0 },
	/* Out of range: nothing changes, not even what came first. */
	{ 0, 32767, { { 0, 1, 0 }, { 1, 1, 0 } }, 2, -ERANGE, 0, 32767 },
	/* Would sleep, with IPC_NOWAIT on the operation that blocks. */
	{ 0, 0, { { 1, 1, 0 }, { 0, -1, IPC_NOWAIT } }, 2, -EAGAIN, 0, 0 },
	{ 1, 0, { { 1, 4, 0 }, { 0, 0, IPC_NOWAIT } }, 2, -EAGAIN, 1, 0 },
	{ 3, 0, { { 0, -3, 0 }, { 0, 0, IPC_NOWAIT } }, 2, 0, 0, 0 },
	{ 0, 0, { { 2, 1, 0 } }, 1, -EFBIG, 0, 0 },
};

KTEST(ipc_sem, lists_complete_whole_or_not_at_all)
{
	for (const op_case &c : op_cases) {
		fixture f;
		long id = array(2);
		KT_EXPECT_EQ(semctl((int)id, 0, SETVAL, (u32)c.v0), 0);
		KT_EXPECT_EQ(semctl((int)id, 1, SETVAL, (u32)c.v1), 0);
		for (int i = 0; i < c.n; i++)
			at<sembuf>(OPS + 6 * i) = { c.list[i].num, c.list[i].val, c.list[i].flg };
		KT_EXPECT_EQ(semop((int)id, OPS, (u32)c.n), c.result);
		KT_EXPECT_EQ(val((int)id, 0), c.after0);
		KT_EXPECT_EQ(val((int)id, 1), c.after1);
	}
}

KTEST(ipc_sem, call_errors)
{
	fixture f;
	long id = array(2);
	KT_EXPECT_EQ(semop((int)id, OPS, 33), -E2BIG);
	KT_EXPECT_EQ(semop((int)id, OPS, 32), 0); /* 32 waits for zero */
	/* Past the 64 a call keeps on its stack, with SEMOPM raised. */
	int saved = init_ipc_ns.sem_ctls[2];
	init_ipc_ns.sem_ctls[2] = 70;
	at<sembuf>(OPS + 6 * 69) = { 1, 1, 0 };
	KT_EXPECT_EQ(semop((int)id, OPS, 70), 0);
	KT_EXPECT_EQ(val((int)id, 1), 1);
	at<sembuf>(OPS + 6 * 69) = {};
	init_ipc_ns.sem_ctls[2] = saved;
	KT_EXPECT_EQ(semop((int)id, OPS, 0), -EINVAL);
	KT_EXPECT_EQ(semop(-1, OPS, 1), -EINVAL);
	KT_EXPECT_EQ(semop((int)id, BAD, 1), -EFAULT);
	KT_EXPECT_EQ(semop((int)id + 1, OPS, 1), -EINVAL);
	KT_EXPECT_EQ(semop((int)id + IPCMNI, OPS, 1), -EIDRM);
	at<timespec>(TS) = { 0, 1000000000 };
	at<sembuf>(OPS) = { 0, -1, 0 };
	KT_EXPECT_EQ(ipc(SEMTIMEDOP, (u32)id, 1, 0, OPS, TS), -EINVAL);
	at<timespec>(TS) = { -1, 0 };
	KT_EXPECT_EQ(ipc(SEMTIMEDOP, (u32)id, 1, 0, OPS, TS), -EINVAL);
	KT_EXPECT_EQ(ipc(SEMTIMEDOP, (u32)id, 1, 0, OPS, BAD), -EFAULT);
	/* A time-out of zero that must sleep gives up at once. */
	at<timespec>(TS) = { 0, 0 };
	KT_EXPECT_EQ(ipc(SEMTIMEDOP, (u32)id, 1, 0, OPS, TS), -EAGAIN);
	/* The undo range: adjustments stay within -32768..32767. */
	KT_EXPECT_EQ(op1((int)id, 0, 32767, SEM_UNDO), 0);
	KT_EXPECT_EQ(op1((int)id, 0, -32767, 0), 0);
	KT_EXPECT_EQ(op1((int)id, 0, 1, SEM_UNDO), 0);
	KT_EXPECT_EQ(op1((int)id, 0, -1, 0), 0);
	KT_EXPECT_EQ(op1((int)id, 0, 1, SEM_UNDO), -ERANGE);
	KT_EXPECT_EQ(val((int)id, 0), 0);
	exit_sem(get_current());
}

namespace {

struct sem_arg {
	int id;
	sembuf sops[3];
	unsigned n;
	long timeout_ms; /* < 0: none */
};
long operate(void *p)
{
	auto *a = static_cast<sem_arg *>(p);
	if (a->timeout_ms < 0)
		return sys_semop(a->id, a->sops, a->n);
	timespec t = { a->timeout_ms / 1000, (a->timeout_ms % 1000) * 1000000 };
	return sys_semtimedop(a->id, a->sops, a->n, &t);
}

} // namespace

KTEST(ipc_sem, sleepers_wake_when_their_list_can_complete)
{
	fixture f;
	long id = array(2);
	static sem_arg dec = { 0, { { 0, -1, 0 } }, 1, -1 };
	static sem_arg zero = { 0, { { 1, 0, 0 } }, 1, -1 };
	static sem_arg pair = { 0, { { 0, -1, 0 }, { 1, 1, 0 } }, 2, -1 };
	dec.id = zero.id = pair.id = (int)id;
	sleept::thread *td = sleept::spawn(operate, &dec);
	sleept::thread *tp = sleept::spawn(operate, &pair);
	KT_EXPECT_EQ(semctl((int)id, 0, GETNCNT), 2);
	KT_EXPECT_EQ(semctl((int)id, 1, GETNCNT), 0);
	/* The sleeping pair changed nothing. */
	KT_EXPECT_EQ(val((int)id, 1), 0);
	/* One increment: the first sleeper in line takes it, the pair still waits. */
	KT_EXPECT_EQ(op1((int)id, 0, 1, 0), 0);
	sleept::settle();
	KT_EXPECT_TRUE(td->done);
	KT_EXPECT_EQ(td->result, 0);
	KT_EXPECT_FALSE(tp->done);
	KT_EXPECT_EQ(semctl((int)id, 0, GETNCNT), 1);
	KT_EXPECT_EQ(op1((int)id, 0, 1, 0), 0);
	sleept::settle();
	KT_EXPECT_TRUE(tp->done);
	KT_EXPECT_EQ(val((int)id, 0), 0);
	KT_EXPECT_EQ(val((int)id, 1), 1);
	/* A wait for zero ends as soon as SETVAL makes it 0. */
	sleept::thread *tz = sleept::spawn(operate, &zero);
	KT_EXPECT_EQ(semctl((int)id, 1, GETZCNT), 1);
	KT_EXPECT_FALSE(tz->done);
	KT_EXPECT_EQ(semctl((int)id, 1, SETVAL, 0), 0);
	sleept::settle();
	KT_EXPECT_TRUE(tz->done);
	KT_EXPECT_EQ(tz->result, 0);
	KT_EXPECT_EQ(semctl((int)id, 1, GETZCNT), 0);
	/* And as soon as an operation brings it down to 0. */
	KT_EXPECT_EQ(semctl((int)id, 1, SETVAL, 1), 0);
	tz = sleept::spawn(operate, &zero);
	KT_EXPECT_FALSE(tz->done);
	KT_EXPECT_EQ(op1((int)id, 1, -1, 0), 0);
	sleept::settle();
	KT_EXPECT_TRUE(tz->done);
	KT_EXPECT_EQ(tz->result, 0);
}

/*
 * A sleeper the scan passed over can complete once a later one has: the
 * scan must start again, or the first sleeps on with its list possible.
 */
KTEST(ipc_sem, a_completed_sleeper_lets_those_passed_over_complete)
{
	/* One semaphore at 1: a wait for zero (queued in front) and a decrement by 2. */
	fixture f;
	long id = array(1);
	static sem_arg dec = { 0, { { 0, -2, 0 } }, 1, -1 };
	static sem_arg zero = { 0, { { 0, 0, 0 } }, 1, -1 };
	dec.id = zero.id = (int)id;
	KT_EXPECT_EQ(semctl((int)id, 0, SETVAL, 1), 0);
	sleept::thread *td = sleept::spawn(operate, &dec);
	sleept::thread *tz = sleept::spawn(operate, &zero);
	KT_EXPECT_FALSE(td->done);
	KT_EXPECT_FALSE(tz->done);
	/* The wait for zero fails at 2, then the decrement leaves 0. */
	KT_EXPECT_EQ(op1((int)id, 0, 1, 0), 0);
	sleept::settle();
	KT_EXPECT_TRUE(td->done);
	KT_EXPECT_TRUE(tz->done);
	KT_EXPECT_EQ(tz->result, 0);
	KT_EXPECT_EQ(semctl((int)id, 0, GETZCNT), 0);

	/* Lists, values {1, 0}: A {0 waits for zero, 1 += 1} first, then B {0 -= 1, 1 -= 1}. */
	fixture g;
	long id2 = array(2);
	static sem_arg a = { 0, { { 0, 0, 0 }, { 1, 1, 0 } }, 2, -1 };
	static sem_arg b = { 0, { { 0, -1, 0 }, { 1, -1, 0 } }, 2, -1 };
	a.id = b.id = (int)id2;
	KT_EXPECT_EQ(semctl((int)id2, 0, SETVAL, 1), 0);
	sleept::thread *ta = sleept::spawn(operate, &a);
	sleept::thread *tb = sleept::spawn(operate, &b);
	KT_EXPECT_FALSE(ta->done);
	KT_EXPECT_FALSE(tb->done);
	/* B completes, leaving sem 0 at 0: A, passed over before, completes too. */
	KT_EXPECT_EQ(op1((int)id2, 1, 1, 0), 0);
	sleept::settle();
	KT_EXPECT_TRUE(tb->done);
	KT_EXPECT_TRUE(ta->done);
	KT_EXPECT_EQ(ta->result, 0);
	KT_EXPECT_EQ(val((int)id2, 0), 0);
	KT_EXPECT_EQ(val((int)id2, 1), 1);
}

KTEST(ipc_sem, removal_signals_and_time_outs_end_sleeps)
{
	fixture f;
	long id = array(1);
	static sem_arg a = { 0, { { 0, -1, 0 } }, 1, -1 }, b = { 0, { { 0, -1, 0 } }, 1, -1 },
		       t = { 0, { { 0, -1, 0 } }, 1, 5 };
	a.id = b.id = t.id = (int)id;
	sleept::thread *ta = sleept::spawn(operate, &a);
	sleept::thread *tb = sleept::spawn(operate, &b);
	sleept::thread *tt = sleept::spawn(operate, &t);
	sleept::signal(tb);
	sleept::settle();
	KT_EXPECT_TRUE(tb->done);
	KT_EXPECT_EQ(tb->result, -EINTR);
	KT_EXPECT_EQ(semctl((int)id, 0, GETNCNT), 2);
	/* The 5 ms time-out, on the virtual clock. */
	u64 start = get_jiffies_64();
	while (!tt->done && get_jiffies_64() - start < 20)
		sleept::next_jiffy();
	KT_EXPECT_TRUE(tt->done);
	KT_EXPECT_EQ(tt->result, -EAGAIN);
	KT_EXPECT_GE(get_jiffies_64() - start, 5u);
	KT_EXPECT_LE(get_jiffies_64() - start, 7u);
	KT_EXPECT_EQ(semctl((int)id, 0, GETNCNT), 1);
	KT_EXPECT_FALSE(ta->done);
	KT_EXPECT_EQ(semctl((int)id, 0, IPC_RMID), 0);
	sleept::settle();
	KT_EXPECT_TRUE(ta->done);
	KT_EXPECT_EQ(ta->result, -EIDRM);
	KT_EXPECT_EQ(val((int)id, 0), -EINVAL);
}

namespace {

/* A child process: its operations, then it waits to be told to exit. */
struct child {
	int id;
	sembuf sops[2];
	unsigned n;
	long result;
	completion go;
	int pid;
	static int body(void *p)
	{
		auto *c = static_cast<child *>(p);
		set_addr_limit(KERNEL_ADDR_LIMIT);
		c->result = sys_semop(c->id, c->sops, c->n);
		wait_for_completion(&c->go);
		do_exit(0);
	}
	child(int semid, sembuf s, unsigned long flags = 0) : id(semid), sops{ s }, n(1), result(1)
	{
		init_completion(&go);
		task_struct *self = get_current();
		unsigned saved = self->flags;
		self->flags |= PF_KTHREAD;
		pid = kernel_thread(body, this, SIGCHLD | flags);
		self->flags = saved;
		sleept::settle();
	}
	void exit()
	{
		complete(&go);
		sys_wait4(pid, nullptr, 0, nullptr);
	}
};

} // namespace

KTEST(ipc_sem, undo_is_given_back_at_exit)
{
	fixture f;
	long id = array(2);
	semctl((int)id, 0, SETVAL, 2);
	child c((int)id, { 0, -1, SEM_UNDO });
	KT_EXPECT_EQ(c.result, 0);
	KT_EXPECT_EQ(val((int)id, 0), 1);
	c.exit();
	KT_EXPECT_EQ(val((int)id, 0), 2);
	KT_EXPECT_EQ(semctl((int)id, 0, GETPID), c.pid);

	/* What the child added comes off again, but the value never goes below 0. */
	child up((int)id, { 1, 1, SEM_UNDO });
	KT_EXPECT_EQ(val((int)id, 1), 1);
	KT_EXPECT_EQ(op1((int)id, 1, -1, 0), 0);
	up.exit();
	KT_EXPECT_EQ(val((int)id, 1), 0);

	/* An exit gives back what a sleeper needs. */
	static sem_arg need = { 0, { { 0, -2, 0 } }, 1, -1 };
	need.id = (int)id;
	child hold((int)id, { 0, -1, SEM_UNDO });
	sleept::thread *t = sleept::spawn(operate, &need);
	KT_EXPECT_FALSE(t->done);
	hold.exit();
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(val((int)id, 0), 0);
}

KTEST(ipc_sem, shared_undo_lists_and_control_commands_clearing_them)
{
	fixture f;
	long id = array(1);
	semctl((int)id, 0, SETVAL, 5);
	/* Shared with the child: its exit leaves the list to the caller. */
	KT_EXPECT_EQ(op1((int)id, 0, -2, SEM_UNDO), 0);
	child c((int)id, { 0, -1, SEM_UNDO }, CLONE_SYSVSEM);
	c.exit();
	KT_EXPECT_EQ(val((int)id, 0), 2);
	exit_sem(get_current());
	KT_EXPECT_EQ(val((int)id, 0), 5);

	/* SETVAL and SETALL clear the adjustments. */
	KT_EXPECT_EQ(op1((int)id, 0, -2, SEM_UNDO), 0);
	KT_EXPECT_EQ(semctl((int)id, 0, SETVAL, 1), 0);
	exit_sem(get_current());
	KT_EXPECT_EQ(val((int)id, 0), 1);
	KT_EXPECT_EQ(op1((int)id, 0, -1, SEM_UNDO), 0);
	at<u16>(VALS) = 4;
	KT_EXPECT_EQ(semctl((int)id, 0, SETALL, VALS), 0);
	exit_sem(get_current());
	KT_EXPECT_EQ(val((int)id, 0), 4);

	/* A removed array's records are dropped: the exit finds nothing to give back. */
	KT_EXPECT_EQ(op1((int)id, 0, -1, SEM_UNDO), 0);
	KT_EXPECT_EQ(semctl((int)id, 0, IPC_RMID), 0);
	exit_sem(get_current());
	KT_EXPECT_NULL(get_current()->sysvsem);
}

KTEST(ipc_sem, value_commands)
{
	fixture f;
	long id = array(3);
	at<u16>(VALS) = 7;
	at<u16>(VALS + 2) = 0;
	at<u16>(VALS + 4) = 32767;
	KT_EXPECT_EQ(semctl((int)id, 0, SETALL, VALS), 0);
	memset(&at<u16>(VALS), 0xff, 8);
	KT_EXPECT_EQ(semctl((int)id, 0, GETALL, VALS), 0);
	KT_EXPECT_EQ(at<u16>(VALS), 7u);
	KT_EXPECT_EQ(at<u16>(VALS + 2), 0u);
	KT_EXPECT_EQ(at<u16>(VALS + 4), 32767u);
	KT_EXPECT_EQ(at<u16>(VALS + 6), 0xffffu);
	/* A value over SEMVMX refuses the whole SETALL. */
	at<u16>(VALS + 2) = 32768;
	KT_EXPECT_EQ(semctl((int)id, 0, SETALL, VALS), -ERANGE);
	KT_EXPECT_EQ(val((int)id, 0), 7);
	KT_EXPECT_EQ(semctl((int)id, 0, SETALL, BAD), -EFAULT);
	KT_EXPECT_EQ(semctl((int)id, 0, GETALL, BAD), -EFAULT);
	KT_EXPECT_EQ(semctl((int)id, 1, SETVAL, 32768), -ERANGE);
	KT_EXPECT_EQ(semctl((int)id, 1, SETVAL, (u32)-1), -ERANGE);
	KT_EXPECT_EQ(semctl((int)id, 3, GETVAL), -EINVAL);
	KT_EXPECT_EQ(semctl((int)id, -1, SETVAL, 1), -EINVAL);
	KT_EXPECT_EQ(semctl((int)id, 1, SETVAL, 32767), 0);
	KT_EXPECT_EQ(val((int)id, 1), 32767);
	KT_EXPECT_EQ(semctl((int)id, 1, GETPID), 1);
	KT_EXPECT_EQ(semctl((int)id, 2, GETPID), 0);
	KT_EXPECT_EQ(semctl((int)id, 0, 99), -EINVAL);
	KT_EXPECT_EQ(semctl(-1, 0, GETVAL), -EINVAL);
	/* The argument word: a NULL or unreadable pointer. */
	KT_EXPECT_EQ(ipc(SEMCTL, (u32)id, 0, GETVAL, 0), -EINVAL);
	KT_EXPECT_EQ(ipc(SEMCTL, (u32)id, 0, GETVAL, BAD), -EFAULT);
	fixture::become(1000, 1000);
	KT_EXPECT_EQ(semctl((int)id, 0, GETVAL), -EACCES);
	KT_EXPECT_EQ(semctl((int)id, 0, SETVAL, 1), -EACCES);
}

KTEST(ipc_sem, all_values_of_a_large_array)
{
	fixture f;
	int saved = init_ipc_ns.sem_ctls[0];
	init_ipc_ns.sem_ctls[0] = 300;
	long id = array(300);
	init_ipc_ns.sem_ctls[0] = saved;
	KT_ASSERT_GE(id, 0);
	for (int i = 0; i < 300; i++)
		at<u16>(VALS + 2 * i) = (u16)(i * 101 % 32768);
	KT_EXPECT_EQ(semctl((int)id, 0, SETALL, VALS), 0);
	KT_EXPECT_EQ(val((int)id, 299), 299 * 101 % 32768);
	memset(&at<u16>(VALS), 0, 600);
	KT_EXPECT_EQ(semctl((int)id, 0, GETALL, VALS), 0);
	int wrong = 0;
	for (int i = 0; i < 300; i++)
		wrong += at<u16>(VALS + 2 * i) != (u16)(i * 101 % 32768);
	KT_EXPECT_EQ(wrong, 0);
}

KTEST(ipc_sem, status_and_info_records)
{
	fixture f;
	long id = semget(KEY, 3, IPC_CREAT | 0604);
	u32 t = (u32)get_seconds();
	KT_EXPECT_EQ(op1((int)id, 1, 1, 0), 0);
	memset(&at<semid64_ds>(DS), 0xa5, sizeof(semid64_ds));
	KT_EXPECT_EQ(semctl((int)id, 0, IPC_STAT | IPC_64, DS), 0);
	semid64_ds n = at<semid64_ds>(DS);
	KT_EXPECT_EQ(n.sem_perm.key, KEY);
	KT_EXPECT_EQ(n.sem_perm.mode, 0604u);
	KT_EXPECT_EQ(n.sem_perm.seq, (u16)(id / IPCMNI));
	KT_EXPECT_EQ(n.sem_nsems, 3u);
	KT_EXPECT_EQ(n.sem_otime, t);
	KT_EXPECT_EQ(n.sem_ctime, t);
	KT_EXPECT_EQ(n.unused1 | n.unused2 | n.sem_perm.unused1 | n.sem_perm.unused2 | n.sem_perm.pad, 0u);
	memset(&at<semid_ds>(DS), 0xa5, sizeof(semid_ds));
	KT_EXPECT_EQ(semctl((int)id, 0, IPC_STAT, DS), 0);
	semid_ds o = at<semid_ds>(DS);
	KT_EXPECT_EQ(o.sem_perm.key, KEY);
	KT_EXPECT_EQ(o.sem_otime, t);
	KT_EXPECT_EQ(o.sem_base | o.sem_pending | o.sem_pending_last | o.undo, 0u);
	KT_EXPECT_EQ(o.sem_nsems, 3u);
	KT_EXPECT_EQ(semctl((int)(id % IPCMNI), 0, SEM_STAT | IPC_64, DS), id);
	KT_EXPECT_EQ(semctl((int)id, 0, IPC_STAT | IPC_64, BAD), -EFAULT);

	/* The owner changes mode and owner; the creator stays. */
	n.sem_perm.uid = 1000;
	n.sem_perm.mode = 0660;
	at<semid64_ds>(DS) = n;
	KT_EXPECT_EQ(semctl((int)id, 0, IPC_SET | IPC_64, DS), 0);
	KT_EXPECT_EQ(semctl((int)id, 0, IPC_STAT | IPC_64, DS), 0);
	KT_EXPECT_EQ(at<semid64_ds>(DS).sem_perm.uid, 1000u);
	KT_EXPECT_EQ(at<semid64_ds>(DS).sem_perm.cuid, 0u);
	KT_EXPECT_EQ(at<semid64_ds>(DS).sem_perm.mode, 0660u);

	long top = id % IPCMNI;
	KT_EXPECT_EQ(semctl(0, 0, IPC_INFO, DS), top);
	seminfo i = at<seminfo>(DS);
	const seminfo want = { 32000, 128, 32000, 32000, 250, 32, 32, 20, 32767, 32767 };
	KT_EXPECT_EQ(memcmp(&i, &want, sizeof(i)), 0);
	KT_EXPECT_EQ(semctl(0, 0, SEM_INFO, DS), top);
	i = at<seminfo>(DS);
	KT_EXPECT_EQ(i.semusz, 1);
	KT_EXPECT_EQ(i.semaem, 3);
	KT_EXPECT_EQ(i.semvmx, 32767);
}

KTEST(ipc_sem, unsharing_the_undo_list_gives_it_back_at_once)
{
	fixture f;
	long id = array(1);
	semctl((int)id, 0, SETVAL, 2);
	KT_ASSERT_EQ(op1((int)id, 0, -1, SEM_UNDO), 0);
	KT_EXPECT_EQ(val((int)id, 0), 1);
	KT_EXPECT_EQ(sys_unshare(CLONE_SYSVSEM), 0);
	KT_EXPECT_EQ(val((int)id, 0), 2);
	KT_EXPECT_NULL(get_current()->sysvsem);
	/* Nothing is left to give back a second time. */
	KT_EXPECT_EQ(sys_unshare(CLONE_SYSVSEM), 0);
	KT_EXPECT_EQ(val((int)id, 0), 2);
}
