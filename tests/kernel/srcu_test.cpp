/*
 * Sleepable RCU with kernel threads under the real scheduler
 * (sleep_fixture.h): a writer waits for the readers of the index it
 * flipped away from and for no later one, the work item's batches and
 * retries, the zero-check tries, cleanup with readers or callbacks left,
 * and the generic wait for a grace period.
 */
#include <qarno/completion.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include <qarno/srcu.h>
#include <asm/cpu-info.h>
#include <asm/time.h>
#include "sim/sim.h"
#include "sleep_fixture.h"
#include "tests/ktest/log_text.h"
#include "kernel/rcu.h"

using namespace sleept;

namespace {

srcu_struct dom;

/* A reader that sleeps inside its section until released. */
struct reader {
	completion release;
	int idx;
};

long read_and_hold(void *arg)
{
	reader *r = static_cast<reader *>(arg);
	r->idx = srcu_read_lock(&dom);
	wait_for_completion(&r->release);
	srcu_read_unlock(&dom, r->idx);
	return r->idx;
}

long sync_dom(void *) { synchronize_srcu(&dom); return 0; }

/* Callbacks that note the jiffy they ran at, in run order. */
struct noted {
	rcu_callback head;
	int n;
};
int ran[32], nr_ran;
unsigned long ran_at[32];

void note(rcu_callback *head)
{
	ran[nr_ran] = container_of(head, noted, head)->n;
	ran_at[nr_ran++] = jiffies;
}

bool batches_empty(const srcu_struct &sp)
{
	return !sp.batch_queue.head && !sp.batch_check0.head && !sp.batch_check1.head && !sp.batch_done.head;
}

} // namespace

KTEST(kernel_srcu, a_wait_without_readers_ends_in_the_caller)
{
	settle();
	KT_ASSERT_EQ(init_srcu_struct(&dom), 0);
	thread *w = spawn(sync_dom);
	/* Done before any worker ran: the caller was the engine and nothing was queued. */
	KT_EXPECT_TRUE(w->done);
	KT_EXPECT_EQ(srcu_batches_completed(&dom), 1ul);
	KT_EXPECT_FALSE(dom.running);
	KT_EXPECT_TRUE(batches_empty(dom));
	KT_EXPECT_EQ(dom.work.work.data & WORK_STRUCT_PENDING, 0ul);
	KT_EXPECT_FALSE(timer_pending(&dom.work.timer));
	cleanup_srcu_struct(&dom);
	KT_EXPECT_NULL(dom.per_cpu_ref);
}

KTEST(kernel_srcu, a_writer_waits_for_a_sleeping_reader_of_the_old_index_only)
{
	settle();
	KT_ASSERT_EQ(init_srcu_struct(&dom), 0);
	static reader old_reader, new_reader;
	init_completion(&old_reader.release);
	init_completion(&new_reader.release);
	thread *r0 = spawn(read_and_hold, &old_reader);
	KT_EXPECT_EQ(old_reader.idx, 0);
	thread *w = spawn(sync_dom);
	KT_EXPECT_FALSE(w->done);
	KT_EXPECT_EQ(srcu_batches_completed(&dom), 1ul);
	/* A reader after the flip takes index 1 and holds nobody up. */
	thread *r1 = spawn(read_and_hold, &new_reader);
	KT_EXPECT_EQ(new_reader.idx, 1);

	/* The work item looks again every jiffy while the old reader sleeps. */
	for (int i = 0; i < 3; i++) {
		unsigned long before = jiffies;
		next_jiffy();
		KT_EXPECT_EQ(jiffies, before + 1);
		KT_EXPECT_FALSE(w->done);
		KT_EXPECT_TRUE(dom.running);
	}
	complete(&old_reader.release);
	settle();
	KT_EXPECT_TRUE(r0->done);
	KT_EXPECT_FALSE(w->done);
	next_jiffy();
	KT_EXPECT_TRUE(w->done);
	KT_EXPECT_FALSE(r1->done);
	KT_EXPECT_FALSE(dom.running);
	KT_EXPECT_TRUE(batches_empty(dom));
	KT_EXPECT_FALSE(timer_pending(&dom.work.timer));

	/* A second writer now waits for the index-1 reader. */
	thread *w2 = spawn(sync_dom);
	next_jiffy();
	KT_EXPECT_FALSE(w2->done);
	complete(&new_reader.release);
	settle();
	next_jiffy();
	KT_EXPECT_TRUE(w2->done);
	KT_EXPECT_EQ(srcu_batches_completed(&dom), 2ul);
}

KTEST(kernel_srcu, the_work_item_invokes_ten_callbacks_a_jiffy_in_queue_order)
{
	settle();
	KT_ASSERT_EQ(init_srcu_struct(&dom), 0);
	static noted cbs[25];
	nr_ran = 0;
	for (int i = 0; i < 25; i++) {
		cbs[i].n = i;
		call_srcu(&dom, &cbs[i].head, note);
	}
	KT_EXPECT_TRUE(dom.running);
	unsigned long start = jiffies;
	settle();
	KT_EXPECT_EQ(nr_ran, 10);
	next_jiffy();
	KT_EXPECT_EQ(nr_ran, 20);
	next_jiffy();
	KT_ASSERT_EQ(nr_ran, 25);
	for (int i = 0; i < 25; i++) {
		KT_EXPECT_EQ(ran[i], i);
		KT_EXPECT_EQ(ran_at[i], start + i / 10);
	}
	KT_EXPECT_FALSE(dom.running);
	KT_EXPECT_TRUE(batches_empty(dom));
}

KTEST(kernel_srcu, callbacks_queued_from_an_interrupt_start_the_work_item_once)
{
	settle();
	KT_ASSERT_EQ(init_srcu_struct(&dom), 0);
	static noted a = { {}, 1 }, b = { {}, 2 };
	nr_ran = 0;
	unsigned long flags = local_irq_save();
	preempt_count_add(HARDIRQ_OFFSET);
	call_srcu(&dom, &a.head, note);
	KT_EXPECT_TRUE(dom.running);
	KT_EXPECT_EQ(dom.work.work.data & WORK_STRUCT_PENDING, WORK_STRUCT_PENDING);
	list_head *queued_at = dom.work.work.entry.prev;
	call_srcu(&dom, &b.head, note);
	KT_EXPECT_EQ(dom.work.work.entry.prev, queued_at);
	KT_EXPECT_EQ(dom.batch_queue.head, &a.head);
	KT_EXPECT_EQ(a.head.next, &b.head);
	preempt_count_sub(HARDIRQ_OFFSET);
	local_irq_restore(flags);

	settle();
	KT_EXPECT_EQ(nr_ran, 2);
	KT_EXPECT_EQ(ran[0], 1);
	KT_EXPECT_EQ(ran[1], 2);
	KT_EXPECT_FALSE(dom.running);
}

KTEST(kernel_srcu, an_expedited_wait_tries_the_zero_check_twelve_times)
{
	settle();
	/* One delay-loop pass per Count tick: __udelay(5) lasts 5 us of virtual time. */
	unsigned long saved_lpj = cpu_data[0].udelay_val;
	cpu_data[0].udelay_val = mips_hpt_frequency / HZ;
	KT_ASSERT_EQ(init_srcu_struct(&dom), 0);
	static reader r0, r1;
	init_completion(&r0.release);
	init_completion(&r1.release);

	/* Time moves only in the waits between tries: one for 2 tries, eleven for 12. */
	spawn(read_and_hold, &r0);
	u64 t0 = sim::clock_ns();
	thread *w = spawn(sync_dom);
	u64 normal = sim::clock_ns() - t0;
	complete(&r0.release);
	settle();
	next_jiffy();
	KT_EXPECT_TRUE(w->done);

	spawn(read_and_hold, &r1);
	KT_EXPECT_EQ(r1.idx, 1);
	rcu_expedited = 1;
	t0 = sim::clock_ns();
	thread *x = spawn(sync_dom);
	u64 expedited = sim::clock_ns() - t0;
	rcu_expedited = 0;
	complete(&r1.release);
	settle();
	next_jiffy();
	KT_EXPECT_TRUE(x->done);

	KT_EXPECT_GE(normal, 5000ull);
	KT_EXPECT_LT(normal, 5100ull);
	KT_EXPECT_EQ(expedited, 11 * normal);
	cpu_data[0].udelay_val = saved_lpj;
}

KTEST(kernel_srcu, cleanup_keeps_the_counters_while_readers_or_callbacks_remain)
{
	kt_expect_warning("cleanup_srcu_struct");
	settle();
	KT_ASSERT_EQ(init_srcu_struct(&dom), 0);
	srcu_struct_array *counters = dom.per_cpu_ref;
	int idx = srcu_read_lock(&dom);
	u64 mark = ring_mark();
	cleanup_srcu_struct(&dom);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/kernel/srcu:285 "));
	KT_EXPECT_EQ(dom.per_cpu_ref, counters);
	srcu_read_unlock(&dom, idx);

	static noted c = { {}, 7 };
	nr_ran = 0;
	call_srcu(&dom, &c.head, note);
	mark = ring_mark();
	cleanup_srcu_struct(&dom);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/kernel/srcu.cpp:"));
	KT_EXPECT_EQ(dom.per_cpu_ref, counters);
	settle();
	KT_EXPECT_EQ(nr_ran, 1);
	mark = ring_mark();
	cleanup_srcu_struct(&dom);
	KT_EXPECT_FALSE(ring_logged_since(mark, "WARNING"));
	KT_EXPECT_NULL(dom.per_cpu_ref);
}

namespace {

long wait_sched_gp(void *) { wait_rcu_gp(call_rcu_sched); return 0; }

} // namespace

/*
 * The waiter's own switch away is a quiescent state: the software interrupt,
 * run by ksoftirqd, runs the callback, which wakes the waiter.
 */
KTEST(kernel_srcu, wait_rcu_gp_returns_after_the_flavours_callback)
{
	unsigned int runs = kstat_softirqs_cpu(RCU_SOFTIRQ, 0);
	thread *t = spawn(wait_sched_gp);
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_GT(kstat_softirqs_cpu(RCU_SOFTIRQ, 0), runs);
	KT_EXPECT_NULL(rcu_sched_ctrlblk.rcucblist);
}
