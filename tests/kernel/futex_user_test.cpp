/*
 * Futex calls made by a running program through the o32 entry, with
 * threads sharing its address space (and a forked process for shared
 * words) sleeping on its words: wait and wake results, requeue and
 * wake-op counts, timeouts and signals, robust locks released at a
 * holder's death and the thread-exit wake of the cleared id word.
 */
#include <qarno/errno.h>
#include <qarno/futex.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/signal.h>
#include <qarno/timekeeping.h>
#include <qarno/vmalloc.h>
#include "tests/kernel/settle.h"
#include "tests/mm/program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

constexpr u32 NR_FUTEX = 4238, NR_SET_ROBUST = 4309, NR_GET_ROBUST = 4310;
constexpr u32 PRIV = FUTEX_PRIVATE_FLAG;

u32 *word(u32 addr) { return reinterpret_cast<u32 *>(addr); }

/* A thread of the program (or, without CLONE_VM, a forked process) sleeping in one futex call. */
struct waiter {
	u32 addr;
	int op;
	u32 val;
	u32 bitset;
	int prio; /* its normal priority while it waits, 0 to keep 120 */
	long result;
	bool done;
	int woken_at; /* 1-based order of return */
	s64 timeout_ns; /* from the start of the call, 0 for none */
	bool catch_usr1;
	long restarted; /* the restart's result after an -ERESTART_RESTARTBLOCK, signal cleared */
	s64 restart_end; /* when the restart returned */
};
int returned;

int waiter_main(void *arg)
{
	waiter *w = static_cast<waiter *>(arg);
	if (w->prio)
		get_current()->normal_prio = w->prio;
	if (w->catch_usr1)
		get_current()->sighand->action[SIGUSR1 - 1].sa_handler = 0x00400000;
	ktime_t deadline = ktime_get() + w->timeout_ns;
	w->result = do_futex(word(w->addr), w->op, w->val, w->timeout_ns ? &deadline : nullptr, nullptr, 0, w->bitset);
	if (w->result == -ERESTART_RESTARTBLOCK) {
		flush_signals(get_current());
		restart_block *r = &current_thread_info()->restart_block;
		w->restarted = r->fn(r);
		w->restart_end = ktime_get() - deadline;
	}
	w->done = true;
	w->woken_at = ++returned;
	do_exit(0);
}

/* Starts fn in a new task of the program's and lets it run until it sleeps. */
long start(int (*fn)(void *), void *arg, unsigned long flags = CLONE_VM)
{
	task_struct *me = get_current();
	me->flags |= PF_KTHREAD;
	long pid = do_fork(flags | CLONE_UNTRACED | SIGCHLD, reinterpret_cast<unsigned long>(fn),
			   reinterpret_cast<unsigned long>(arg), nullptr, nullptr);
	me->flags &= ~PF_KTHREAD;
	sleept::settle();
	return pid;
}

waiter *wait_on(waiter *w, u32 addr, u32 val, int op = FUTEX_WAIT | PRIV, u32 bitset = FUTEX_BITSET_MATCH_ANY,
		int prio = 0)
{
	*w = { addr, op, val, bitset, prio, 0, false, 0, 0, false, 0, 0 };
	start(waiter_main, w);
	return w;
}

long futex(program &p, u32 addr, u32 op, u32 val, u32 utime = 0, u32 addr2 = 0, u32 val3 = 0)
{
	return sys(p, NR_FUTEX, addr, op, val, utime, addr2, val3);
}

/* Calls refused at once. */
struct refused_case {
	u32 addr_off; /* from the page; ~0 for the kernel half */
	u32 op, val;
	int ts_sec, ts_nsec; /* the timeout, when ts_sec >= -1 (and -1 a negative one) */
	u32 val3;
	long result;
};
constexpr int NO_TS = -100;
constexpr refused_case refusals[] = {
	{ 0, FUTEX_WAIT | PRIV, 1, NO_TS, 0, 0, -EAGAIN },                   /* the word holds 0 */
	{ 0, FUTEX_WAIT, 1, NO_TS, 0, 0, -EAGAIN },                          /* shared, the same */
	{ 2, FUTEX_WAIT | PRIV, 0, NO_TS, 0, 0, -EINVAL },                   /* misaligned */
	{ 2, FUTEX_WAKE, 1, NO_TS, 0, 0, -EINVAL },
	{ ~0u, FUTEX_WAIT | PRIV, 0, NO_TS, 0, 0, -EFAULT },                 /* kernel half */
	{ ~0u, FUTEX_WAKE, 1, NO_TS, 0, 0, -EFAULT },
	{ 0x10000, FUTEX_WAIT | PRIV, 0, NO_TS, 0, 0, -EFAULT },             /* unmapped */
	{ 0x10000, FUTEX_WAKE, 1, NO_TS, 0, 0, -EFAULT },
	{ 0, FUTEX_WAIT_BITSET | PRIV, 0, NO_TS, 0, 0, -EINVAL },            /* empty bitset */
	{ 0, FUTEX_WAKE_BITSET | PRIV, 1, NO_TS, 0, 0, -EINVAL },
	{ 0, 2, 0, NO_TS, 0, 0, -ENOSYS },
	{ 0, 13, 0, NO_TS, 0, 0, -ENOSYS },
	{ 0, FUTEX_WAIT | FUTEX_CLOCK_REALTIME, 0, NO_TS, 0, 0, -ENOSYS },   /* only the bitset waits take it */
	{ 0, FUTEX_WAKE | FUTEX_CLOCK_REALTIME, 1, NO_TS, 0, 0, -ENOSYS },
	{ 0, FUTEX_UNLOCK_PI | PRIV, 0, NO_TS, 0, 0, -EPERM },                /* 0 names someone else */
	{ 2, FUTEX_LOCK_PI | PRIV, 0, NO_TS, 0, 0, -EINVAL },
	{ 0x10000, FUTEX_TRYLOCK_PI | PRIV, 0, NO_TS, 0, 0, -EFAULT },
	{ 0, FUTEX_CMP_REQUEUE_PI | PRIV, 2, NO_TS, 0, 0, -EINVAL },          /* PI wakes exactly one */
	{ 0, FUTEX_WAIT | PRIV, 0, 0, 1000000000, 0, -EINVAL },              /* bad timeouts */
	{ 0, FUTEX_WAIT | PRIV, 0, -1, 0, 0, -EINVAL },
	{ 0, FUTEX_WAIT | PRIV, 0, 0, 0, 0, -ETIMEDOUT },                    /* relative 0: already over */
	{ 0, FUTEX_WAIT_BITSET | PRIV, 0, 0, 1, FUTEX_BITSET_MATCH_ANY, -ETIMEDOUT }, /* absolute: long past */
	{ 0, FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME | PRIV, 0, 0, 1, 1, -ETIMEDOUT },
	{ 0, FUTEX_WAKE | PRIV, 1, NO_TS, 0, 0, 0 },                         /* nobody waits */
	{ 0, FUTEX_WAKE_OP | PRIV, 1, NO_TS, 0, FUTEX_OP(5, 0, 0, 0), -ENOSYS },
	{ 0, FUTEX_WAKE_OP | PRIV, 1, NO_TS, 0, FUTEX_OP(0, 0, 6, 0), -ENOSYS },
};

struct basics_seen {
	long refused[sizeof(refusals) / sizeof(refusals[0])];
	long faulted_timeout;
	long timed_out;
	s64 slept_ns;
	long set_short, set_ok, get_self, get_none, get_bad_len_ptr;
	u32 got_len, got_head;
};
constinit basics_seen bs;

void basics_program(program &p)
{
	u32 a = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	u32 ts = a + 0x800;
	store(a, 0);
	for (unsigned i = 0; i < sizeof(refusals) / sizeof(refusals[0]); i++) {
		const refused_case &c = refusals[i];
		u32 addr = c.addr_off == ~0u ? 0x80001000 : a + c.addr_off;
		u32 utime = 0;
		if (c.ts_sec != NO_TS) {
			store(ts, (u32)c.ts_sec);
			store(ts + 4, (u32)c.ts_nsec);
			utime = ts;
		}
		u32 val2 = (c.op & FUTEX_CMD_MASK) == FUTEX_WAKE_OP ? 1 : utime;
		bs.refused[i] = futex(p, addr, c.op, c.val, val2, a + 0x40, c.val3);
	}
	bs.faulted_timeout = futex(p, a, FUTEX_WAIT | PRIV, 0, 0x10000);

	/* 5 ms on the virtual clock. */
	store(ts, 0);
	store(ts + 4, 5000000);
	ktime_t before = ktime_get();
	bs.timed_out = futex(p, a, FUTEX_WAIT | PRIV, 0, ts);
	bs.slept_ns = ktime_get() - before;

	bs.set_short = sys(p, NR_SET_ROBUST, a + 0x100, 8);
	bs.set_ok = sys(p, NR_SET_ROBUST, a + 0x100, 12);
	bs.get_self = sys(p, NR_GET_ROBUST, 0, a + 0x200, a + 0x204);
	bs.got_head = load(a + 0x200);
	bs.got_len = load(a + 0x204);
	bs.get_none = sys(p, NR_GET_ROBUST, 30000, a + 0x200, a + 0x204);
	bs.get_bad_len_ptr = sys(p, NR_GET_ROBUST, 0, a + 0x200, 0x80001000);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, futex_user, refusals_timeouts_and_robust_heads)
{
	bs = {};
	KT_ASSERT_GT(run_as_program("/e/futex", basics_program), 0);
	for (unsigned i = 0; i < sizeof(refusals) / sizeof(refusals[0]); i++) {
		KT_EXPECT_EQ(bs.refused[i], refusals[i].result);
		if (bs.refused[i] != refusals[i].result)
			printk("case %u\n", i);
	}
	KT_EXPECT_EQ(bs.faulted_timeout, (long)-EFAULT);
	KT_EXPECT_EQ(bs.timed_out, (long)-ETIMEDOUT);
	KT_EXPECT_GE(bs.slept_ns, (s64)5000000);
	KT_EXPECT_LT(bs.slept_ns, (s64)7000000);
	KT_EXPECT_EQ(bs.set_short, (long)-EINVAL);
	KT_EXPECT_EQ(bs.set_ok, 0l);
	KT_EXPECT_EQ(bs.get_self, 0l);
	KT_EXPECT_EQ(bs.got_len, 12u);
	KT_EXPECT_EQ(bs.got_head & 0xfff, 0x100u);
	KT_EXPECT_EQ(bs.get_none, (long)-ESRCH);
	KT_EXPECT_EQ(bs.get_bad_len_ptr, (long)-EFAULT);
}

namespace {

struct wake_seen {
	long wake0, wake_rest, woken_after_first;
	int rt_first, plain_first;
	long bitset_wake, bitset_other_done, bitset_rest;
	long private_shared_miss, shared_private_miss;
	long requeue, on_b, on_a, cmp_mismatch, cmp_woken, cmp_match;
	long requeue_min, min_on_b, min_on_a;
	long waiters[4];
	u32 a, b;
};
constinit wake_seen ws;
waiter w[8];

int done_count(int n)
{
	int d = 0;
	for (int i = 0; i < n; i++)
		d += w[i].done;
	return d;
}

void wake_program(program &p)
{
	u32 a = ws.a = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	u32 b = ws.b = a + 0x100;
	store(a, 0);
	store(b, 0);

	/* Count 0 still wakes one: the count is tested after each wake-up. */
	for (int i = 0; i < 3; i++)
		wait_on(&w[i], a, 0);
	ws.wake0 = futex(p, a, FUTEX_WAKE | PRIV, 0);
	sleept::settle();
	ws.woken_after_first = done_count(3);
	ws.wake_rest = futex(p, a, FUTEX_WAKE | PRIV, 5);
	sleept::settle();

	/* A real-time waiter comes first, the others in arrival order. */
	returned = 0;
	wait_on(&w[0], a, 0);
	wait_on(&w[1], a, 0);
	wait_on(&w[2], a, 0, FUTEX_WAIT | PRIV, FUTEX_BITSET_MATCH_ANY, 10);
	futex(p, a, FUTEX_WAKE | PRIV, 1);
	sleept::settle();
	futex(p, a, FUTEX_WAKE | PRIV, 1);
	sleept::settle();
	ws.rt_first = w[2].woken_at;
	ws.plain_first = w[0].woken_at;
	futex(p, a, FUTEX_WAKE | PRIV, 1);
	sleept::settle();

	/* Bitsets: only waiters sharing a bit. */
	wait_on(&w[0], a, 0, FUTEX_WAIT_BITSET | PRIV, 0x1);
	wait_on(&w[1], a, 0, FUTEX_WAIT_BITSET | PRIV, 0x6);
	ws.bitset_wake = futex(p, a, FUTEX_WAKE_BITSET | PRIV, 8, 0, 0, 0x4);
	sleept::settle();
	ws.bitset_other_done = w[0].done;
	ws.bitset_rest = futex(p, a, FUTEX_WAKE | PRIV, 8);
	sleept::settle();

	/* Private and shared words at one address have different keys. */
	wait_on(&w[0], a, 0);
	ws.private_shared_miss = futex(p, a, FUTEX_WAKE, 8);
	futex(p, a, FUTEX_WAKE | PRIV, 8);
	sleept::settle();
	wait_on(&w[0], a, 0, FUTEX_WAIT);
	ws.shared_private_miss = futex(p, a, FUTEX_WAKE | PRIV, 8);
	futex(p, a, FUTEX_WAKE, 8);
	sleept::settle();

	/* Requeue: one woken, two moved to b, the fourth left on a. */
	for (int i = 0; i < 4; i++)
		wait_on(&w[i], a, 0);
	ws.requeue = futex(p, a, FUTEX_REQUEUE | PRIV, 1, 2, b);
	sleept::settle();
	ws.on_b = futex(p, b, FUTEX_WAKE | PRIV, 8);
	ws.on_a = futex(p, a, FUTEX_WAKE | PRIV, 8);
	sleept::settle();
	for (int i = 0; i < 4; i++)
		ws.waiters[i] = w[i].result;

	/* The most negative count to wake: nobody woken, nobody moved (no 32-bit wrap). */
	wait_on(&w[0], a, 0);
	wait_on(&w[1], a, 0);
	ws.requeue_min = futex(p, a, FUTEX_REQUEUE | PRIV, 0x80000000, 1, b);
	ws.min_on_b = futex(p, b, FUTEX_WAKE | PRIV, 8);
	ws.min_on_a = futex(p, a, FUTEX_WAKE | PRIV, 8);
	sleept::settle();

	/* The compare: a mismatch wakes nobody. */
	wait_on(&w[0], a, 0);
	wait_on(&w[1], a, 0);
	ws.cmp_mismatch = futex(p, a, FUTEX_CMP_REQUEUE | PRIV, 1, 1, b, 7);
	sleept::settle();
	ws.cmp_woken = done_count(2);
	ws.cmp_match = futex(p, a, FUTEX_CMP_REQUEUE | PRIV, 1, 1, b, 0);
	futex(p, b, FUTEX_WAKE | PRIV, 8);
	sleept::settle();
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, futex_user, wake_counts_order_bitsets_and_requeue)
{
	ws = {};
	KT_ASSERT_GT(run_as_program("/e/futex", wake_program), 0);
	KT_EXPECT_EQ(ws.wake0, 1l);
	KT_EXPECT_EQ(ws.woken_after_first, 1l);
	KT_EXPECT_EQ(ws.wake_rest, 2l);
	KT_EXPECT_EQ(ws.rt_first, 1);
	KT_EXPECT_EQ(ws.plain_first, 2);
	KT_EXPECT_EQ(ws.bitset_wake, 1l);
	KT_EXPECT_EQ(ws.bitset_other_done, 0l);
	KT_EXPECT_EQ(ws.bitset_rest, 1l);
	KT_EXPECT_EQ(ws.private_shared_miss, 0l);
	KT_EXPECT_EQ(ws.shared_private_miss, 0l);
	KT_EXPECT_EQ(ws.requeue, 3l);
	KT_EXPECT_EQ(ws.on_b, 2l);
	KT_EXPECT_EQ(ws.on_a, 1l);
	for (long r : ws.waiters)
		KT_EXPECT_EQ(r, 0l);
	KT_EXPECT_EQ(ws.requeue_min, 0l);
	KT_EXPECT_EQ(ws.min_on_b, 0l);
	KT_EXPECT_EQ(ws.min_on_a, 2l);
	KT_EXPECT_EQ(ws.cmp_mismatch, (long)-EAGAIN);
	KT_EXPECT_EQ(ws.cmp_woken, 0l);
	KT_EXPECT_EQ(ws.cmp_match, 2l);
}

namespace {

/* Wake-op on a word: its value before and after, and whether its waiter was woken by the comparison. */
struct wake_op_case {
	u32 before, op;
	u32 after;
	long woken; /* the call's result: the waiter on the first word plus one on the second when the comparison held */
};
constexpr wake_op_case wake_ops[] = {
	{ 9, FUTEX_OP(FUTEX_OP_ANDN | FUTEX_OP_OPARG_SHIFT, 3, FUTEX_OP_CMP_GT, 0), 1, 2 },
	{ 5, FUTEX_OP(FUTEX_OP_SET, 7, FUTEX_OP_CMP_EQ, 5), 7, 2 },
	{ 5, FUTEX_OP(FUTEX_OP_SET, 7, FUTEX_OP_CMP_EQ, 4), 7, 1 },
	{ 5, FUTEX_OP(FUTEX_OP_ADD, 0xfff, FUTEX_OP_CMP_NE, 5), 4, 1 }, /* oparg -1 */
	{ 5, FUTEX_OP(FUTEX_OP_OR, 0x12, FUTEX_OP_CMP_LT, 6), 0x17, 2 },
	{ 0xfffffffe, FUTEX_OP(FUTEX_OP_XOR, 3, FUTEX_OP_CMP_LT, 0), 0xfffffffd, 2 }, /* signed: -2 < 0 */
	{ 5, FUTEX_OP(FUTEX_OP_OR | FUTEX_OP_OPARG_SHIFT, 31, FUTEX_OP_CMP_LE, 5), 0x80000005, 2 },
	{ 5, FUTEX_OP(FUTEX_OP_OR | FUTEX_OP_OPARG_SHIFT, 40, FUTEX_OP_CMP_LE, 5), 0x105, 2 }, /* shifts count mod 32 */
	{ 5, FUTEX_OP(FUTEX_OP_OR | FUTEX_OP_OPARG_SHIFT, 0xfff, FUTEX_OP_CMP_LE, 5), 0x80000005, 2 },
	{ 6, FUTEX_OP(FUTEX_OP_SET, 0, FUTEX_OP_CMP_LE, 5), 0, 1 },
	{ 5, FUTEX_OP(FUTEX_OP_SET, 0, FUTEX_OP_CMP_GE, 5), 0, 2 },
	{ 5, FUTEX_OP(FUTEX_OP_SET, 0, FUTEX_OP_CMP_GE, 0xfff), 0, 2 },    /* cmparg -1 */
	{ 5, FUTEX_OP(FUTEX_OP_SET, 0, FUTEX_OP_CMP_GT, 5), 0, 1 },
};

struct op_seen {
	u32 after[sizeof(wake_ops) / sizeof(wake_ops[0])];
	long woken[sizeof(wake_ops) / sizeof(wake_ops[0])];
	long second_left[sizeof(wake_ops) / sizeof(wake_ops[0])];
	long wake_op_fault, wake_op_read_only;
	long signalled, timed_signalled, timed_restarted;
	s64 restart_late;
	long body_timeout;
};
constinit op_seen os;

void wake_op_program(program &p)
{
	u32 a = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	u32 b = a + 0x100;
	for (unsigned i = 0; i < sizeof(wake_ops) / sizeof(wake_ops[0]); i++) {
		const wake_op_case &c = wake_ops[i];
		store(a, 0);
		store(b, c.before);
		wait_on(&w[0], a, 0);
		wait_on(&w[1], b, c.before);
		os.woken[i] = futex(p, a, FUTEX_WAKE_OP | PRIV, 1, 1, b, c.op);
		os.after[i] = load(b);
		sleept::settle();
		os.second_left[i] = futex(p, b, FUTEX_WAKE | PRIV, 1);
		sleept::settle();
	}
	/* A second word out of reach: the operation's fault is the result. */
	os.wake_op_fault = futex(p, a, FUTEX_WAKE_OP | PRIV, 1, 1, 0x10000, FUTEX_OP(0, 0, 0, 0));
	/* One the program may only read: the same, not a fault resolved again and again. */
	u32 ro = (u32)sys(p, NR_MMAP, 0, PG, PROT_READ, ANON, NOFD, 0);
	os.wake_op_read_only = futex(p, a, FUTEX_WAKE_OP | PRIV, 1, 1, ro, FUTEX_OP(0, 0, 0, 0));

	/* A handled signal ends the wait: restarted as it was, or with the deadline kept. */
	store(a, 0);
	long pids[2];
	for (int i = 0; i < 2; i++) {
		w[i] = { a, FUTEX_WAIT | PRIV, 0, FUTEX_BITSET_MATCH_ANY, 0, 0, false, 0, i ? 50000000 : 0, true, 0, 0 };
		pids[i] = start(waiter_main, &w[i]);
	}
	for (long pid : pids)
		send_sig(SIGUSR1, find_task_by_vpid((int)pid), 1);
	sleept::settle();
	os.signalled = w[0].result;
	os.timed_signalled = w[1].result;
	u32 ts = a + 0x800;
	store(ts, 0);
	store(ts + 4, 100000000);
	os.body_timeout = futex(p, b, FUTEX_WAIT | PRIV, load(b), ts);
	os.timed_restarted = w[1].restarted;
	os.restart_late = w[1].restart_end;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, futex_user, wake_op_table_and_signals)
{
	os = {};
	KT_ASSERT_GT(run_as_program("/e/futex", wake_op_program), 0);
	for (unsigned i = 0; i < sizeof(wake_ops) / sizeof(wake_ops[0]); i++) {
		KT_EXPECT_EQ(os.after[i], wake_ops[i].after);
		KT_EXPECT_EQ(os.woken[i], wake_ops[i].woken);
		KT_EXPECT_EQ(os.second_left[i], 2 - wake_ops[i].woken);
	}
	KT_EXPECT_EQ(os.wake_op_fault, (long)-EFAULT);
	KT_EXPECT_EQ(os.wake_op_read_only, (long)-EFAULT);
	KT_EXPECT_EQ(os.signalled, (long)-ERESTARTSYS);
	KT_EXPECT_EQ(os.timed_signalled, (long)-ERESTART_RESTARTBLOCK);
	KT_EXPECT_EQ(os.body_timeout, (long)-ETIMEDOUT);
	KT_EXPECT_EQ(os.timed_restarted, (long)-ETIMEDOUT);
	/* The restart sleeps to the first call's deadline, not a fresh 50 ms. */
	KT_EXPECT_GE(os.restart_late, (s64)0);
	KT_EXPECT_LT(os.restart_late, (s64)2000000);
}

namespace {

constexpr char SHARED_FILE[] = "/e/futex.dat";

/* A thread that takes robust locks, or sets its cleared id word, then sleeps on go until told to exit. */
struct holder {
	u32 go;
	void (*setup)(holder *h);
	u32 base; /* where its list or word lies */
	u32 tid;
};

int holder_main(void *arg)
{
	holder *h = static_cast<holder *>(arg);
	h->tid = (u32)task_pid_vnr(get_current());
	h->setup(h);
	do_futex(word(h->go), FUTEX_WAIT | PRIV, 0, nullptr, nullptr, 0, FUTEX_BITSET_MATCH_ANY);
	do_exit(0);
}

void put(u32 addr, u32 v) { user_write_value(v, word(addr)); }
/* head, then two entries and a pending one, their words 4 bytes on; the second word is someone else's. */
void robust_setup(holder *h)
{
	u32 r = h->base;
	put(r, r + 0x10);
	put(r + 4, 4);
	put(r + 8, r + 0x30);
	put(r + 0x10, r + 0x20);
	put(r + 0x14, h->tid | FUTEX_WAITERS);
	put(r + 0x20, r + 0x40);
	put(r + 0x24, 1);
	put(r + 0x40, r);
	put(r + 0x44, h->tid);
	put(r + 0x34, h->tid);
	sys_set_robust_list(reinterpret_cast<robust_list_head *>(r), 12);
}

constexpr int LONG_LIST = 3000;

void long_list_setup(holder *h)
{
	u32 head = h->base + LONG_LIST * 8;
	put(head, h->base);
	put(head + 4, 4);
	put(head + 8, 0);
	for (int i = 0; i < LONG_LIST; i++) {
		u32 e = h->base + 8 * i;
		put(e, i + 1 < LONG_LIST ? e + 8 : head);
		put(e + 4, h->tid);
	}
	sys_set_robust_list(reinterpret_cast<robust_list_head *>(head), 12);
}

/* The lock words lie 6 bytes past their entries: misaligned. The first reads as the holder's id. */
void misaligned_setup(holder *h)
{
	u32 r = h->base;
	put(r, r + 0x10);
	put(r + 4, 6);
	put(r + 8, 0);
	put(r + 0x10, r + 0x20);
	user_write_block(reinterpret_cast<void *>(r + 0x16), &h->tid, 4);
	put(r + 0x20, r);
	put(r + 0x24, 0); /* word at 0x26 */
	user_write_block(reinterpret_cast<void *>(r + 0x26), &h->tid, 4);
	sys_set_robust_list(reinterpret_cast<robust_list_head *>(r), 12);
}

void tid_setup(holder *h)
{
	sys_set_tid_address(reinterpret_cast<int *>(h->base));
	put(h->base, h->tid);
}

struct death_seen {
	u32 tid;
	u32 lock1, lock2, pending, last;
	long waiter_result;
	bool waiter_done;
	int owner_died, first_untouched;
	u32 mis1, mis2;
	long join, joined_word, join_read_only;
	long shared_fork_wake, private_fork_wake, cow_fork_wake, fork_waiter;
	long kernel_alias_wake;
};
constinit death_seen ds;
holder hs[4];

/* Lets holder h exit: its go word is woken and everything runs. */
void release(program &p, holder *h)
{
	futex(p, h->go, FUTEX_WAKE | PRIV, 1);
	sleept::settle();
}

void death_program(program &p)
{
	u32 a = (u32)sys(p, NR_MMAP, 0, 8 * PG, RW, ANON, NOFD, 0);
	u32 go = a + 7 * PG;

	/* Death with a waiter on one lock and a pending one. */
	hs[0] = { go, robust_setup, a, 0 };
	start(holder_main, &hs[0]);
	ds.tid = hs[0].tid;
	wait_on(&w[0], a + 0x14, hs[0].tid | FUTEX_WAITERS, FUTEX_WAIT);
	release(p, &hs[0]);
	ds.lock1 = load(a + 0x14);
	ds.lock2 = load(a + 0x24);
	ds.last = load(a + 0x44);
	ds.pending = load(a + 0x34);
	ds.waiter_result = w[0].result;
	ds.waiter_done = w[0].done;

	/* A circular-length list: the walk stops after its limit. */
	hs[1] = { go, long_list_setup, a, 0 };
	start(holder_main, &hs[1]);
	release(p, &hs[1]);
	for (int i = 0; i < LONG_LIST; i++)
		ds.owner_died += load(a + 8 * i + 4) == FUTEX_OWNER_DIED;
	ds.first_untouched = load(a + 8 * ROBUST_LIST_LIMIT + 4) == hs[1].tid;

	/* Misaligned words end the walk untouched. */
	sys(p, NR_MUNMAP, a, 7 * PG);
	a = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	hs[2] = { go, misaligned_setup, a, 0 };
	start(holder_main, &hs[2]);
	release(p, &hs[2]);
	user_read_block(&ds.mis1, reinterpret_cast<void *>(a + 0x16), 4);
	user_read_block(&ds.mis2, reinterpret_cast<void *>(a + 0x26), 4);
	ds.mis1 ^= hs[2].tid;
	ds.mis2 ^= hs[2].tid;

	/* The cleared id word is woken at the thread's exit. */
	hs[3] = { go, tid_setup, a + 0x100, 0 };
	start(holder_main, &hs[3]);
	futex(p, go, FUTEX_WAKE | PRIV, 1);
	u32 ts = a + 0x800;
	store(ts, 1);
	store(ts + 4, 0);
	ds.join = futex(p, a + 0x100, FUTEX_WAIT, hs[3].tid, ts);
	ds.joined_word = load(a + 0x100);

	/* A word the thread cannot clear still gets its joiner woken. */
	user_write_block(reinterpret_cast<void *>(a + 0xc00), SHARED_FILE, sizeof(SHARED_FILE));
	long fd = sys(p, NR_OPEN, a + 0xc00, 0 /* O_RDONLY */);
	u32 ro = (u32)sys(p, NR_MMAP, 0, PG, PROT_READ, MAP_SHARED, (u32)fd, 0);
	hs[3] = { go, tid_setup, ro, 0 };
	start(holder_main, &hs[3]);
	futex(p, go, FUTEX_WAKE | PRIV, 1);
	ds.join_read_only = futex(p, ro, FUTEX_WAIT, 0, ts);
}

/* A forked process waits on a word of a shared file mapping, then of a private anonymous one. */
void fork_program(program &p)
{
	u32 c = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	user_write_block(reinterpret_cast<void *>(c + 0x800), SHARED_FILE, sizeof(SHARED_FILE));
	long fd = sys(p, NR_OPEN, c + 0x800, 2 /* O_RDWR */);
	u32 s = (u32)sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, (u32)fd, 0);
	store(s, 0);
	store(c, 0);
	*(&w[0]) = { s, FUTEX_WAIT, 0, FUTEX_BITSET_MATCH_ANY, 0, 0, false, 0, 0, false, 0, 0 };
	start(waiter_main, &w[0], 0);
	/* The same file page mapped in the kernel half, its table reachable from the program's directory. */
	page *pg = nullptr;
	KT_ASSERT_EQ(get_user_pages(get_current(), get_current()->mm, s, 1, 0, 0, &pg, nullptr), 1l);
	u32 *alias = static_cast<u32 *>(vmap(&pg, 1, VM_MAP, vmalloc_prot()));
	KT_ASSERT_NOT_NULL(alias);
	KT_EXPECT_EQ(*alias, 0u);
	ds.kernel_alias_wake = futex(p, (u32)(unsigned long)alias, FUTEX_WAKE, 1);
	vunmap(alias);
	put_page(pg);
	ds.private_fork_wake = futex(p, s, FUTEX_WAKE | PRIV, 1);
	ds.shared_fork_wake = futex(p, s, FUTEX_WAKE, 1);
	sleept::settle();
	ds.fork_waiter = w[0].result;
	*(&w[1]) = { c, FUTEX_WAIT, 0, FUTEX_BITSET_MATCH_ANY, 0, 0, false, 0, 0, false, 0, 0 };
	long pid = start(waiter_main, &w[1], 0);
	/* Copy-on-write pages are each process's own. */
	ds.cow_fork_wake = futex(p, c, FUTEX_WAKE, 1);
	send_sig(SIGKILL, find_task_by_vpid((int)pid), 1);
	sleept::settle();
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, futex_user, robust_locks_released_at_death_and_the_exit_wake)
{
	ds = {};
	KT_ASSERT_EQ(put_data_file(SHARED_FILE, 0), 0);
	KT_ASSERT_GT(run_as_program("/e/futex", death_program), 0);
	KT_EXPECT_EQ(ds.lock1, FUTEX_WAITERS | FUTEX_OWNER_DIED);
	KT_EXPECT_EQ(ds.lock2, 1u);
	KT_EXPECT_EQ(ds.last, FUTEX_OWNER_DIED);
	KT_EXPECT_EQ(ds.pending, FUTEX_OWNER_DIED);
	KT_EXPECT_TRUE(ds.waiter_done);
	KT_EXPECT_EQ(ds.waiter_result, 0l);
	KT_EXPECT_EQ(ds.owner_died, ROBUST_LIST_LIMIT);
	KT_EXPECT_EQ(ds.first_untouched, 1);
	KT_EXPECT_EQ(ds.mis1, 0u);
	KT_EXPECT_EQ(ds.mis2, 0u);
	KT_EXPECT_EQ(ds.join, 0l);
	KT_EXPECT_EQ(ds.joined_word, 0l);
	KT_EXPECT_EQ(ds.join_read_only, 0l);
}

KTEST_AT(KT_STAGE_MOUNTS, futex_user, shared_words_across_fork)
{
	ds = {};
	KT_ASSERT_EQ(put_data_file(SHARED_FILE, 0), 0);
	KT_ASSERT_GT(run_as_program("/e/futex", fork_program), 0);
	/* A kernel address is refused before its page is looked at. */
	KT_EXPECT_EQ(ds.kernel_alias_wake, (long)-EFAULT);
	KT_EXPECT_EQ(ds.private_fork_wake, 0l);
	KT_EXPECT_EQ(ds.shared_fork_wake, 1l);
	KT_EXPECT_EQ(ds.fork_waiter, 0l);
	KT_EXPECT_EQ(ds.cow_fork_wake, 0l);
}
