/*
 * Read-write semaphores on the paths that do not sleep: the try-locks, the
 * releases and the grant of queued readers, and the decrement-and-lock
 * helper. Queued waiters are planted records whose tasks are running, so
 * waking them does nothing but the grant shows in the records.
 */
#include <qarno/ktest.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>

namespace {

/* A waiter planted on the queue for a task that is running (a wake-up finds nothing to do). */
struct planted {
	rwsem_waiter w;
	task_struct task;
};

void plant(rwsem *sem, planted *p, unsigned type)
{
	p->task.state = TASK_RUNNING;
	p->task.usage = 2;
	p->task.stack = get_current()->stack;
	p->w.task = &p->task;
	p->w.flags = type;
	list_add_tail(&p->w.list, &sem->wait_list);
}

bool granted(const planted &p) { return p.w.task == nullptr && p.w.list.next == (list_head *)0x00100100; }

} // namespace

KTEST(lib_rwsem, try_locks)
{
	DECLARE_RWSEM(sem);
	KT_EXPECT_EQ(rwsem_is_locked(&sem), 0);
	KT_EXPECT_EQ(down_read_trylock(&sem), 1);
	KT_EXPECT_EQ(sem.activity, 1);
	KT_EXPECT_EQ(down_read_trylock(&sem), 1);
	KT_EXPECT_EQ(sem.activity, 2);
	KT_EXPECT_EQ(down_write_trylock(&sem), 0);
	up_read(&sem);
	up_read(&sem);
	KT_EXPECT_EQ(sem.activity, 0);
	KT_EXPECT_EQ(down_write_trylock(&sem), 1);
	KT_EXPECT_EQ(sem.activity, -1);
	KT_EXPECT_EQ(rwsem_is_locked(&sem), 1);
	KT_EXPECT_EQ(down_read_trylock(&sem), 0);
	KT_EXPECT_EQ(down_write_trylock(&sem), 0);
	up_write(&sem);
	KT_EXPECT_EQ(sem.activity, 0);

	/* Readers hold it and a writer is queued: a new reader must not pass. */
	static planted writer;
	KT_EXPECT_EQ(down_read_trylock(&sem), 1);
	plant(&sem, &writer, RWSEM_WAITING_FOR_WRITE);
	KT_EXPECT_EQ(down_read_trylock(&sem), 0);
	KT_EXPECT_EQ(sem.activity, 1);
	/* The last reader out leaves the writer queued for it to take the semaphore itself. */
	up_read(&sem);
	KT_EXPECT_EQ(sem.activity, 0);
	KT_EXPECT_EQ(sem.wait_list.next, &writer.w.list);
	/* Free with a writer still queued: a writer's try-lock steals it. */
	KT_EXPECT_EQ(down_write_trylock(&sem), 1);
}

KTEST(lib_rwsem, releasing_a_write_hold_grants_the_readers_up_to_the_first_writer)
{
	DECLARE_RWSEM(sem);
	static planted r1, r2, w, r3;
	KT_EXPECT_EQ(down_write_trylock(&sem), 1);
	plant(&sem, &r1, RWSEM_WAITING_FOR_READ);
	plant(&sem, &r2, RWSEM_WAITING_FOR_READ);
	plant(&sem, &w, RWSEM_WAITING_FOR_WRITE);
	plant(&sem, &r3, RWSEM_WAITING_FOR_READ);
	up_write(&sem);
	KT_EXPECT_EQ(sem.activity, 2);
	KT_EXPECT_TRUE(granted(r1));
	KT_EXPECT_TRUE(granted(r2));
	KT_EXPECT_EQ(r1.w.list.prev, (list_head *)0x00200200);
	/* The reader's reference is dropped by its waker. */
	KT_EXPECT_EQ(r1.task.usage, 1);
	KT_EXPECT_EQ(sem.wait_list.next, &w.w.list);
	KT_EXPECT_EQ(w.w.list.next, &r3.w.list);
	KT_EXPECT_EQ(w.w.task, &w.task);
	KT_EXPECT_EQ(r3.w.task, &r3.task);
	KT_EXPECT_EQ(r3.task.usage, 2);
}

KTEST(lib_rwsem, downgrading_grants_queued_readers_but_never_a_writer)
{
	DECLARE_RWSEM(sem);
	static planted w, r1, r2;
	KT_EXPECT_EQ(down_write_trylock(&sem), 1);
	plant(&sem, &w, RWSEM_WAITING_FOR_WRITE);
	downgrade_write(&sem);
	KT_EXPECT_EQ(sem.activity, 1);
	KT_EXPECT_EQ(w.w.task, &w.task);
	KT_EXPECT_EQ(sem.wait_list.next, &w.w.list);

	DECLARE_RWSEM(sem2);
	KT_EXPECT_EQ(down_write_trylock(&sem2), 1);
	plant(&sem2, &r1, RWSEM_WAITING_FOR_READ);
	plant(&sem2, &r2, RWSEM_WAITING_FOR_READ);
	downgrade_write(&sem2);
	KT_EXPECT_EQ(sem2.activity, 3);
	KT_EXPECT_TRUE(granted(r1));
	KT_EXPECT_TRUE(granted(r2));
	KT_EXPECT_TRUE(list_empty(&sem2.wait_list));
}

KTEST(lib_rwsem, atomic_dec_and_lock_reports_only_the_last_reference)
{
	struct dec_case {
		int before, after, ret;
	};
	static const dec_case cases[] = { { 3, 2, 0 }, { 2, 1, 0 }, { 1, 0, 1 } };
	for (const dec_case &c : cases) {
		int counter = c.before;
		KT_EXPECT_EQ(_atomic_dec_and_lock(&counter, nullptr), c.ret);
		KT_EXPECT_EQ(counter, c.after);
	}
}
