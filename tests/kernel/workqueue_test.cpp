/*
 * Workqueues with their workers under the real scheduler: the test body
 * is the idle task, so the workers and the sleep fixture's threads (which
 * make the calls that wait) run in each settle(). Items are probes that
 * note each run and may wait at a gate, queue themselves again or queue
 * another item. Suites that count a pool's workers start from a freshly
 * booted kernel of their own.
 */
#include <net/sunrpc/sched.h>
#include <qarno/nfs_fs.h>
#include <qarno/aio.h>
#include <qarno/completion.h>
#include <qarno/hardirq.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/libata.h>
#include <qarno/crypto.h>
#include <qarno/ktest.h>
#include <qarno/blkdev.h>
#include <qarno/pid.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>
#include "drivers/base/base.h"
#include "kernel/workqueue_internal.h"
#include "net/wireless/core.h"
/* Exact ticks and spans of minutes: the simulation's virtual clock, so hosted only. */
#include "sim/sim.h"
#include "tests/ktest/console_text.h"
#include "tests/kernel/time/tick_fixture.h"
#include "sleep_fixture.h"
#include "tests/mm/slab_reaper_fixture.h"
#include "tests/ktest/exported.h"

using namespace sleept;

namespace {

completion gate; /* where gated probes wait; closed again by wq_up */

void wq_up()
{
	settle();
	init_completion(&gate);
}

/* The tick runs, busy, until jiffies is when; then every woken task runs. */
void run_until(unsigned long when)
{
	tickt::spin_until(get_jiffies_64() + (when - jiffies));
	settle();
}

/*
 * Until the wheel's next timer has run (one tick when none is pending):
 * start-up's periodic work keeps timers of its own in the wheel, so a
 * test that waits for its own timer runs until that timer's jiffy.
 */
void run_next_timer()
{
	unsigned long now = jiffies, next = get_next_timer_interrupt(now);
	run_until(next == now + NEXT_TIMER_MAX_DELTA ? now + 1 : next);
}

struct probe {
	delayed_work dw;
	workqueue *wq;      /* where requeues and chained items go */
	completion *gate;   /* each run waits for one completion of it */
	int requeue;        /* runs left that queue the item again */
	probe *chain;       /* queued on wq by each run, after the gate */
	int runs, running, max_running;
	task_struct *task;  /* the worker of the latest run */
	char tag;
};

char order[64]; /* tags of the runs, in the order they started */
size_t norder;

void probe_fn(work_item *work)
{
	probe *p = container_of(to_delayed_work(work), probe, dw);
	if (norder < sizeof(order) - 1)
		order[norder++] = p->tag;
	p->task = get_current();
	p->runs++;
	if (++p->running > p->max_running)
		p->max_running = p->running;
	if (p->requeue > 0) {
		p->requeue--;
		queue_work(p->wq, work);
	}
	if (p->gate)
		wait_for_completion(p->gate);
	if (p->chain)
		queue_work(p->wq, &p->chain->dw.work);
	p->running--;
}

void init_probe(probe *p, char tag, workqueue *wq = nullptr, completion *gate = nullptr)
{
	memset(p, 0, sizeof(*p));
	INIT_DELAYED_WORK(&p->dw, probe_fn);
	p->tag = tag;
	p->wq = wq;
	p->gate = gate;
}

/* Queues p, waiting at the gate, and lets it run until it waits there. */
void start_gated(probe *p, char tag, workqueue *wq = system_wq)
{
	init_probe(p, tag, wq, &gate);
	queue_work(wq, &p->dw.work);
	settle();
}

/* Runs fn(arg) in a thread that must wait until the gate opens once. */
thread *waits_for_gate(long (*fn)(void *), void *arg)
{
	thread *t = spawn(fn, arg);
	KT_EXPECT_FALSE(t->done);
	complete(&gate);
	settle();
	KT_EXPECT_TRUE(t->done);
	return t;
}

void reset_order()
{
	memset(order, 0, sizeof(order));
	norder = 0;
}

work_item *item(probe *p) { return &p->dw.work; }

long do_flush_work(void *arg) { return flush_work(static_cast<work_item *>(arg)); }
long do_flush_delayed(void *arg) { return flush_delayed_work(static_cast<delayed_work *>(arg)); }
long do_flush_wq(void *arg)
{
	flush_workqueue(static_cast<workqueue *>(arg));
	return 1;
}
long do_drain(void *arg)
{
	drain_workqueue(static_cast<workqueue *>(arg));
	return 1;
}
long do_cancel(void *arg) { return cancel_work_sync(static_cast<work_item *>(arg)); }
long do_cancel_delayed(void *arg) { return cancel_delayed_work_sync(static_cast<delayed_work *>(arg)); }

bool is_kworker_of_cpu_pool(const task_struct *t) { return t && !strncmp(t->comm, "kworker/0:", 10); }

int total_in_flight(const pool_workqueue *pwq)
{
	int n = 0;
	for (int c : pwq->nr_in_flight)
		n += c;
	return n;
}

worker *idle_worker(worker_pool *pool) { return list_first_entry(&pool->idle_list, worker, entry); }

/* Whether the pool's identifier allocator has id taken: its first chunk holds ids 0 to 991. */
bool worker_id_used(worker_pool *pool, int id)
{
	const ida_bitmap *chunk = static_cast<const ida_bitmap *>(idr_find(&pool->worker_ida.idr, 0));
	return chunk && (chunk->bitmap[id / 32] >> (id % 32) & 1);
}

size_t count_since(size_t mark, const char *text)
{
	size_t n, count = 0, len = strlen(text);
	const char *log = sim::console_capture(&n);
	for (const char *s = log + mark; s < log + n && (s = strnstr(s, text, log + n - s)); s += len)
		count++;
	return count;
}

} // namespace

/* Start-up's pools and queues: a suite of its own, so that start-up's workers are the only ones. */

KTEST(kernel_workqueue_start, four_pools_with_their_named_workers)
{
	wq_up();
	const struct {
		worker_pool *pool;
		bool unbound, highpri;
		const char *names[2]; /* worker 0's, then worker 1's when the pool has served work */
	} pools[] = {
		/* It has served start-up's work: the first worker made a second, to keep one idle. */
		{ &cpu_std_worker_pools[0], false, false, { "kworker/0:0", "kworker/0:1" } },
		{ &cpu_std_worker_pools[1], false, true, { "kworker/0:0H" } },
		/* The board flash's parser lookups ask the module loader while another helper runs. */
		{ &unbound_std_worker_pools[0], true, false, { "kworker/u:0", "kworker/u:1" } },
		{ &unbound_std_worker_pools[1], true, true, { "kworker/u:0H" } },
	};
	for (int i = 0; i < (int)ARRAY_SIZE(pools); i++) {
		worker_pool *pool = pools[i].pool;
		int workers = pools[i].names[1] ? 2 : 1;
		KT_EXPECT_EQ(pool->id, i);
		KT_EXPECT_EQ(pool->cpu, pools[i].unbound ? WORK_CPU_UNBOUND : 0);
		KT_EXPECT_EQ(pool->flags, pools[i].unbound ? POOL_DISASSOCIATED : 0u);
		KT_EXPECT_EQ(pool->nr_workers, workers);
		KT_ASSERT_EQ(pool->nr_idle, workers);
		KT_EXPECT_EQ(pool->nr_running, 0);
		/* Every worker idle, each identifier once, in whatever order they last went idle. */
		int seen = 0;
		worker *w;
		list_for_each_entry(w, &pool->idle_list, entry) {
			KT_ASSERT_TRUE(w->id >= 0 && w->id < workers);
			KT_EXPECT_FALSE(seen & (1 << w->id));
			seen |= 1 << w->id;
			KT_EXPECT_EQ(w->pool, pool);
			KT_EXPECT_STREQ(w->task->comm, pools[i].names[w->id]);
			KT_EXPECT_EQ(w->flags,
				     WORKER_STARTED | WORKER_IDLE | WORKER_PREP | (pools[i].unbound ? WORKER_UNBOUND : 0));
			KT_EXPECT_EQ(w->task->flags & (PF_WQ_WORKER | PF_THREAD_BOUND | PF_KTHREAD),
				     PF_WQ_WORKER | PF_THREAD_BOUND | PF_KTHREAD);
			KT_EXPECT_EQ(w->task->static_prio, pools[i].highpri ? 100 : 120);
			KT_EXPECT_EQ(w->task->state, TASK_INTERRUPTIBLE);
		}
		KT_EXPECT_EQ(seen, (1 << workers) - 1);
	}

	const struct {
		workqueue *wq;
		const char *name;
		unsigned int flags;
		int max_active;
		worker_pool *pool;
	} wqs[] = {
		/* The deferred probes' queue, made at the late level. */
		{ deferred_wq, "deferwq", WQ_UNBOUND | WQ_MEM_RECLAIM | WQ_RESCUER, 1, &unbound_std_worker_pools[0] },
		/* The board flash's block devices' queues, made at the device level, known by name only. */
		{ nullptr, "mtdblock2", WQ_MEM_RECLAIM | WQ_RESCUER, 1, &cpu_std_worker_pools[0] },
		{ nullptr, "mtdblock1", WQ_MEM_RECLAIM | WQ_RESCUER, 1, &cpu_std_worker_pools[0] },
		{ nullptr, "mtdblock0", WQ_MEM_RECLAIM | WQ_RESCUER, 1, &cpu_std_worker_pools[0] },
		/* The crypto algorithms' queue, made at the device level. */
		{ kcrypto_wq, "crypto", WQ_MEM_RECLAIM | WQ_CPU_INTENSIVE | WQ_RESCUER, 1, &cpu_std_worker_pools[0] },
		/* The NFS client's asynchronous tasks' queue, made at the device level before it. */
		{ nfsiod_workqueue, "nfsiod", WQ_MEM_RECLAIM | WQ_RESCUER, 256, &cpu_std_worker_pools[0] },
		/* Asynchronous I/O retries, made at the device level before it. */
		{ aio_wq, "aio", 0, 1, &cpu_std_worker_pools[0] },
		/* The RPC tasks' queue, made at the filesystem level. */
		{ rpciod_workqueue, "rpciod", WQ_MEM_RECLAIM | WQ_RESCUER, 1, &cpu_std_worker_pools[0] },
		/* The caching layer's operations and objects, made at the filesystem level before it, known by name only. */
		{ nullptr, "fscache_operation", WQ_UNBOUND, 2, &unbound_std_worker_pools[0] },
		{ nullptr, "fscache_object", WQ_UNBOUND, 4, &unbound_std_worker_pools[0] },
		/* The wireless core's ordered queue, made at the subsystem level. */
		{ cfg80211_wq, "cfg80211", WQ_UNBOUND | WQ_MEM_RECLAIM | WQ_RESCUER, 1, &unbound_std_worker_pools[0] },
		/* The ATA library's polling queue, made at the subsystem level. */
		{ ata_sff_wq, "ata_sff", WQ_MEM_RECLAIM | WQ_RESCUER, 512, &cpu_std_worker_pools[0] },
		/* The block layer's queue, made at the subsystem level. */
		{ kblockd_workqueue, "kblockd", WQ_MEM_RECLAIM | WQ_HIGHPRI | WQ_RESCUER, 256, &cpu_std_worker_pools[1] },
		/* The helpers' queue, made after the early group. */
		{ khelper_wq, "khelper", WQ_UNBOUND | WQ_MEM_RECLAIM | WQ_RESCUER, 1, &unbound_std_worker_pools[0] },
		{ system_freezable_wq, "events_freezable", WQ_FREEZABLE, 256, &cpu_std_worker_pools[0] },
		{ system_unbound_wq, "events_unbound", WQ_UNBOUND, 512, &unbound_std_worker_pools[0] },
		{ system_long_wq, "events_long", 0, 256, &cpu_std_worker_pools[0] },
		{ system_highpri_wq, "events_highpri", WQ_HIGHPRI, 256, &cpu_std_worker_pools[1] },
		{ system_wq, "events", 0, 256, &cpu_std_worker_pools[0] },
	};
	/* The list of workqueues holds them newest first; only a reclaim queue has a rescuer. */
	list_head *pos = workqueues.next;
	for (auto want : wqs) {
		KT_ASSERT_TRUE(pos != &workqueues);
		if (!want.wq)
			want.wq = list_entry(pos, workqueue, list);
		KT_ASSERT_NOT_NULL(want.wq);
		KT_EXPECT_EQ(list_entry(pos, workqueue, list), want.wq);
		pos = pos->next;
		KT_EXPECT_STREQ(want.wq->name, want.name);
		KT_EXPECT_EQ(want.wq->flags, want.flags);
		KT_EXPECT_EQ(want.wq->pwq->max_active, want.max_active);
		KT_EXPECT_EQ(want.wq->pwq->pool, want.pool);
		KT_EXPECT_EQ(want.wq->pwq->flush_color, -1);
		KT_EXPECT_EQ(reinterpret_cast<unsigned long>(want.wq->pwq) & 0xff, 0ul);
		KT_EXPECT_EQ(want.wq->rescuer != nullptr, (want.flags & WQ_MEM_RECLAIM) != 0);
	}
	KT_EXPECT_EQ(pos, &workqueues);
}

KTEST(kernel_workqueue_start, a_reclaim_workqueue_has_a_rescuer_of_its_name_until_destroyed)
{
	wq_up();
	workqueue *wq = alloc_workqueue("khelper", WQ_UNBOUND | WQ_MEM_RECLAIM, 1);
	KT_ASSERT_NOT_NULL(wq);
	KT_EXPECT_EQ(wq->flags, WQ_UNBOUND | WQ_MEM_RECLAIM | WQ_RESCUER);
	KT_EXPECT_EQ(wq->pwq->max_active, 1);
	KT_EXPECT_EQ(wq->pwq->pool, &unbound_std_worker_pools[0]);
	KT_EXPECT_EQ(list_first_entry(&workqueues, workqueue, list), wq);
	KT_ASSERT_NOT_NULL(wq->rescuer);
	task_struct *t = wq->rescuer->task;
	settle();
	KT_EXPECT_STREQ(t->comm, "khelper");
	KT_EXPECT_EQ(t->flags & (PF_WQ_WORKER | PF_THREAD_BOUND), PF_WQ_WORKER | PF_THREAD_BOUND);
	KT_EXPECT_EQ(t->static_prio, 100);
	KT_EXPECT_EQ(t->state, TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(wq->rescuer->flags, WORKER_PREP);

	destroy_workqueue(wq);
	KT_EXPECT_EQ(t->flags & PF_WQ_WORKER, 0u);
	KT_EXPECT_EQ(list_first_entry(&workqueues, workqueue, list), deferred_wq);
}

KTEST(kernel_workqueue_start, active_limits_are_clamped_with_a_warning)
{
	wq_up();
	const struct {
		int asked, got;
		const char *warning;
	} cases[] = {
		{ 0, 256, nullptr },
		{ 1, 1, nullptr },
		{ 512, 512, nullptr },
		{ 600, 512, "workqueue: max_active 600 requested for limit-3 is out of range, clamping between 1 and 512\n" },
		{ -1, 1, "workqueue: max_active -1 requested for limit-4 is out of range, clamping between 1 and 512\n" },
	};
	for (int i = 0; i < (int)ARRAY_SIZE(cases); i++) {
		size_t mark = log_mark();
		workqueue *wq = alloc_workqueue("limit-%d", 0, cases[i].asked, i);
		KT_ASSERT_NOT_NULL(wq);
		KT_EXPECT_EQ(wq->pwq->max_active, cases[i].got);
		KT_EXPECT_EQ(wq->saved_max_active, cases[i].got);
		if (cases[i].warning)
			KT_EXPECT_TRUE(logged_since(mark, cases[i].warning));
		else
			KT_EXPECT_FALSE(logged_since(mark, "workqueue: max_active"));
		if (i == 0) {
			workqueue_set_max_active(wq, 1000);
			KT_EXPECT_TRUE(logged_since(
				mark, "workqueue: max_active 1000 requested for limit-0 is out of range, clamping between 1 and 512\n"));
			KT_EXPECT_EQ(wq->pwq->max_active, 512);
		}
		destroy_workqueue(wq);
	}
}

/* Queueing and running. */

KTEST(kernel_workqueue, an_item_queued_twice_before_it_runs_runs_once)
{
	wq_up();
	static probe p;
	init_probe(&p, 'a');
	pool_workqueue *pwq = system_wq->pwq;
	KT_EXPECT_EQ(item(&p)->data, WORK_STRUCT_NO_POOL);
	KT_EXPECT_TRUE(schedule_work(item(&p)));
	KT_EXPECT_FALSE(schedule_work(item(&p)));
	KT_EXPECT_FALSE(queue_work(system_long_wq, item(&p)));
	KT_EXPECT_EQ(item(&p)->data, reinterpret_cast<unsigned long>(pwq) | (unsigned long)pwq->work_color << 4 |
					     WORK_STRUCT_PWQ | WORK_STRUCT_PENDING);
	KT_EXPECT_EQ(work_busy(item(&p)), WORK_BUSY_PENDING);
	KT_EXPECT_EQ(pwq->nr_active, 1);
	KT_EXPECT_EQ(p.runs, 0);
	settle();
	KT_EXPECT_EQ(p.runs, 1);
	KT_EXPECT_TRUE(is_kworker_of_cpu_pool(p.task));
	/* Off queue: the pool it ran in, nothing pending. */
	KT_EXPECT_EQ(item(&p)->data, (unsigned long)cpu_std_worker_pools[0].id << WORK_OFFQ_POOL_SHIFT);
	KT_EXPECT_EQ(get_work_pool(item(&p)), &cpu_std_worker_pools[0]);
	KT_EXPECT_EQ(work_busy(item(&p)), 0u);
	KT_EXPECT_EQ(pwq->nr_active, 0);
	KT_EXPECT_EQ(total_in_flight(pwq), 0);
	KT_EXPECT_TRUE(schedule_work(item(&p)));
	settle();
	KT_EXPECT_EQ(p.runs, 2);
}

KTEST(kernel_workqueue, each_system_workqueue_runs_its_items_in_its_pool)
{
	wq_up();
	const struct {
		workqueue **wq;
		const char *prefix;
		bool highpri;
	} cases[] = {
		{ &system_wq, "kworker/0:", false },
		{ &system_highpri_wq, "kworker/0:", true },
		{ &system_long_wq, "kworker/0:", false },
		{ &system_unbound_wq, "kworker/u:", false },
		{ &system_freezable_wq, "kworker/0:", false },
	};
	for (const auto &c : cases) {
		static probe p;
		init_probe(&p, 'p');
		KT_EXPECT_TRUE(queue_work(*c.wq, item(&p)));
		settle();
		KT_ASSERT_EQ(p.runs, 1);
		KT_EXPECT_EQ(strncmp(p.task->comm, c.prefix, strlen(c.prefix)), 0);
		KT_EXPECT_EQ(strchr(p.task->comm, 'H') != nullptr, c.highpri);
		KT_EXPECT_EQ(get_work_pool(item(&p)), (*c.wq)->pwq->pool);
	}
}

KTEST(kernel_workqueue, an_item_queued_by_its_own_function_runs_again_after_the_run)
{
	wq_up();
	static probe p;
	init_probe(&p, 'a', system_wq);
	p.requeue = 2;
	reset_order();
	schedule_work(item(&p));
	settle();
	KT_EXPECT_EQ(p.runs, 3);
	KT_EXPECT_EQ(p.max_running, 1);
	KT_EXPECT_STREQ(order, "aaa");
	KT_EXPECT_FALSE(work_pending(item(&p)));
}

KTEST(kernel_workqueue, a_sleeping_item_lets_another_worker_start_the_next)
{
	wq_up();
	static probe a, b, c, d;
	init_probe(&a, 'a', nullptr, &gate);
	init_probe(&b, 'b');
	init_probe(&c, 'c');
	init_probe(&d, 'd');
	worker_pool *pool = &cpu_std_worker_pools[0];
	schedule_work(item(&a));
	schedule_work(item(&b));
	settle();
	KT_EXPECT_EQ(a.running, 1);
	KT_EXPECT_EQ(b.runs, 1);
	KT_ASSERT_NOT_NULL(b.task);
	KT_EXPECT_NE(b.task, a.task);
	KT_EXPECT_TRUE(is_kworker_of_cpu_pool(b.task));
	/* The sleeper is not counted; an idle worker waits behind it. */
	KT_EXPECT_EQ(pool->nr_running, 0);
	KT_EXPECT_GE(pool->nr_idle, 1);
	complete(&gate);
	settle();
	KT_EXPECT_EQ(a.running, 0);

	/* Items that do not sleep keep the other workers idle: one worker runs them all. */
	reset_order();
	schedule_work(item(&b));
	schedule_work(item(&c));
	schedule_work(item(&d));
	settle();
	KT_EXPECT_STREQ(order, "bcd");
	KT_EXPECT_EQ(c.task, b.task);
	KT_EXPECT_EQ(d.task, b.task);
	KT_EXPECT_EQ(pool->nr_running, 0);
	KT_EXPECT_EQ(pool->nr_idle, pool->nr_workers);
}

KTEST(kernel_workqueue, an_item_queued_again_while_it_runs_waits_for_the_running_instance)
{
	wq_up();
	static probe a;
	start_gated(&a, 'a');
	task_struct *first = a.task;
	KT_EXPECT_EQ(work_busy(item(&a)), WORK_BUSY_RUNNING);
	KT_EXPECT_TRUE(schedule_work(item(&a)));
	KT_EXPECT_EQ(work_busy(item(&a)), WORK_BUSY_PENDING | WORK_BUSY_RUNNING);
	/* Another worker picks it up and hands it to the one running it. */
	settle();
	KT_EXPECT_EQ(a.runs, 1);
	complete(&gate);
	settle();
	KT_EXPECT_EQ(a.runs, 2);
	KT_EXPECT_EQ(a.task, first);
	KT_EXPECT_EQ(a.max_running, 1);
	complete(&gate);
	settle();
	KT_EXPECT_EQ(a.running, 0);
	KT_EXPECT_EQ(work_busy(item(&a)), 0u);
}

KTEST(kernel_workqueue, an_active_limit_of_one_delays_the_rest_in_order)
{
	wq_up();
	static probe a, b, c;
	workqueue *wq = alloc_workqueue("ordered", 0, 1);
	KT_ASSERT_NOT_NULL(wq);
	init_probe(&a, 'a', nullptr, &gate);
	init_probe(&b, 'b');
	init_probe(&c, 'c');
	reset_order();
	KT_EXPECT_FALSE(workqueue_congested(0, wq));
	queue_work(wq, item(&a));
	queue_work(wq, item(&b));
	queue_work(wq, item(&c));
	KT_EXPECT_TRUE(workqueue_congested(0, wq));
	KT_EXPECT_EQ(wq->pwq->nr_active, 1);
	KT_EXPECT_EQ(item(&b)->data & (WORK_STRUCT_DELAYED | WORK_STRUCT_PWQ), WORK_STRUCT_DELAYED | WORK_STRUCT_PWQ);
	KT_EXPECT_EQ(item(&a)->data & WORK_STRUCT_DELAYED, 0ul);
	/* The first sleeps; the limit, not the lack of a worker, holds the others back. */
	settle();
	KT_EXPECT_EQ(a.running, 1);
	KT_EXPECT_EQ(b.runs, 0);
	KT_EXPECT_TRUE(workqueue_congested(0, wq));
	complete(&gate);
	settle();
	KT_EXPECT_STREQ(order, "abc");
	KT_EXPECT_FALSE(workqueue_congested(0, wq));
	KT_EXPECT_EQ(wq->pwq->nr_active, 0);
	KT_EXPECT_EQ(total_in_flight(wq->pwq), 0);

	/* Raising the limit while the first sleeps starts the next one at once. */
	reset_order();
	init_probe(&b, 'b', nullptr, &gate);
	queue_work(wq, item(&a));
	queue_work(wq, item(&b));
	queue_work(wq, item(&c));
	settle();
	KT_EXPECT_STREQ(order, "a");
	workqueue_set_max_active(wq, 2);
	KT_EXPECT_EQ(wq->saved_max_active, 2);
	settle();
	KT_EXPECT_STREQ(order, "ab");
	KT_EXPECT_EQ(b.running, 1);
	KT_EXPECT_TRUE(workqueue_congested(0, wq));
	complete_all(&gate);
	settle();
	KT_EXPECT_STREQ(order, "abc");
	KT_EXPECT_EQ(wq->pwq->nr_active, 0);
	destroy_workqueue(wq);
}

/* Flushing. */

KTEST(kernel_workqueue, flush_work_waits_for_the_last_queueing_of_the_item)
{
	wq_up();
	static probe a;
	init_probe(&a, 'a');
	/* Never queued, or finished: nothing to wait for. */
	KT_EXPECT_FALSE(flush_work(item(&a)));
	start_gated(&a, 'a');
	thread *f = waits_for_gate(do_flush_work, item(&a));
	KT_EXPECT_EQ(f->result, 1);
	KT_EXPECT_FALSE(flush_work(item(&a)));

	/* Running and queued again: the barrier follows the queued instance. */
	a.requeue = 1;
	schedule_work(item(&a));
	settle();
	KT_EXPECT_EQ(a.runs, 2);
	KT_EXPECT_TRUE(work_pending(item(&a)));
	f = spawn(do_flush_work, item(&a));
	complete(&gate);
	settle();
	KT_EXPECT_EQ(a.runs, 3);
	KT_EXPECT_EQ(a.running, 1);
	KT_EXPECT_FALSE(f->done);
	complete(&gate);
	settle();
	KT_EXPECT_TRUE(f->done);
	KT_EXPECT_EQ(f->result, 1);
	KT_EXPECT_EQ(a.running, 0);
}

KTEST(kernel_workqueue, flush_workqueue_waits_for_what_was_queued_before_it_only)
{
	wq_up();
	static completion later_gate;
	static probe a, b, chained, later;
	init_completion(&later_gate);
	workqueue *wq = alloc_workqueue("flushed", 0, 0);
	KT_ASSERT_NOT_NULL(wq);
	init_probe(&a, 'a', wq, &gate);
	init_probe(&b, 'b', wq, &gate);
	init_probe(&chained, 'x', wq, &later_gate);
	init_probe(&later, 'l', wq, &later_gate);
	/* b queues chained when its gate opens, after the flush began. */
	b.chain = &chained;
	queue_work(wq, item(&a));
	queue_work(wq, item(&b));
	thread *f = spawn(do_flush_wq, wq);
	KT_EXPECT_FALSE(f->done);
	queue_work(wq, item(&later));
	settle();
	KT_EXPECT_EQ(later.running, 1);
	complete_all(&gate);
	settle();
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_EQ(b.runs, 1);
	KT_EXPECT_TRUE(f->done);
	KT_EXPECT_EQ(chained.running, 1);
	KT_EXPECT_EQ(later.running, 1);
	KT_EXPECT_EQ(wq->flush_color, wq->work_color);
	KT_EXPECT_NULL(wq->first_flusher);
	complete_all(&later_gate);
	settle();
	/* Nothing in flight: a flush returns at once. */
	f = spawn(do_flush_wq, wq);
	KT_EXPECT_TRUE(f->done);
	destroy_workqueue(wq);
}

KTEST(kernel_workqueue, flush_delayed_work_queues_a_waiting_item_at_once)
{
	wq_up();
	static probe d;
	init_probe(&d, 'd');
	unsigned long now = jiffies;
	queue_delayed_work(system_wq, &d.dw, 100);
	thread *f = spawn(do_flush_delayed, &d.dw);
	KT_EXPECT_TRUE(f->done);
	KT_EXPECT_EQ(f->result, 1);
	KT_EXPECT_EQ(d.runs, 1);
	KT_EXPECT_FALSE(timer_pending(&d.dw.timer));
	KT_EXPECT_EQ(jiffies, now);
}

KTEST(kernel_workqueue, drain_waits_for_chained_items_and_refuses_others)
{
	kt_expect_warning("__queue_work");
	wq_up();
	static probe self, outsider;
	workqueue *wq = alloc_workqueue("drained", 0, 0);
	KT_ASSERT_NOT_NULL(wq);
	init_probe(&self, 's', wq, &gate);
	init_probe(&outsider, 'o');
	/* Each run queues the next before it waits: a flush covers two runs. */
	self.requeue = 2005;
	queue_work(wq, item(&self));
	settle();
	size_t mark = log_mark();
	thread *d = spawn(do_drain, wq);
	KT_EXPECT_FALSE(d->done);
	KT_EXPECT_EQ(wq->flags, WQ_DRAINING);

	/* From outside a draining workqueue's items: refused, and the claim given back. */
	KT_EXPECT_FALSE(queue_work(wq, item(&outsider)));
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/workqueue:1195"));
	KT_EXPECT_FALSE(work_pending(item(&outsider)));

	for (int i = 0; i < 5000 && !d->done; i++) {
		complete(&gate);
		settle();
	}
	KT_EXPECT_TRUE(d->done);
	KT_EXPECT_EQ(self.runs, 2006);
	KT_EXPECT_EQ(wq->flags, 0u);
	KT_EXPECT_EQ(count_since(mark, "workqueue drained: flush on destruction isn't complete after "), 11u);
	KT_EXPECT_TRUE(logged_since(mark, "workqueue drained: flush on destruction isn't complete after 10 tries\n"));
	KT_EXPECT_TRUE(logged_since(mark, "workqueue drained: flush on destruction isn't complete after 100 tries\n"));
	KT_EXPECT_TRUE(logged_since(mark, "workqueue drained: flush on destruction isn't complete after 1000 tries\n"));

	KT_EXPECT_TRUE(queue_work(wq, item(&outsider)));
	settle();
	KT_EXPECT_EQ(outsider.runs, 1);
	destroy_workqueue(wq);
}

/* Cancelling. */

KTEST(kernel_workqueue, cancel_work_sync_takes_a_queued_item_back)
{
	wq_up();
	static probe a, b;
	init_probe(&a, 'a');
	KT_EXPECT_FALSE(cancel_work_sync(item(&a)));
	schedule_work(item(&a));
	KT_EXPECT_TRUE(cancel_work_sync(item(&a)));
	KT_EXPECT_EQ(item(&a)->data, WORK_STRUCT_NO_POOL);
	KT_EXPECT_EQ(system_wq->pwq->nr_active, 0);
	KT_EXPECT_EQ(total_in_flight(system_wq->pwq), 0);
	settle();
	KT_EXPECT_EQ(a.runs, 0);

	/* From the delayed list. */
	workqueue *wq = alloc_workqueue("one", 0, 1);
	KT_ASSERT_NOT_NULL(wq);
	init_probe(&a, 'a', nullptr, &gate);
	init_probe(&b, 'b');
	queue_work(wq, item(&a));
	queue_work(wq, item(&b));
	settle();
	KT_EXPECT_TRUE(workqueue_congested(0, wq));
	KT_EXPECT_TRUE(cancel_work_sync(item(&b)));
	KT_EXPECT_FALSE(workqueue_congested(0, wq));
	KT_EXPECT_EQ(wq->pwq->nr_active, 1);
	complete(&gate);
	settle();
	KT_EXPECT_EQ(b.runs, 0);
	KT_EXPECT_EQ(wq->pwq->nr_active, 0);
	KT_EXPECT_EQ(total_in_flight(wq->pwq), 0);
	destroy_workqueue(wq);
}

KTEST(kernel_workqueue, cancel_work_sync_waits_for_the_running_instance)
{
	wq_up();
	static probe a;
	/* Only running: not pending, but the cancel returns after the function. */
	start_gated(&a, 'a');
	thread *c = waits_for_gate(do_cancel, item(&a));
	KT_EXPECT_EQ(c->result, 0);
	KT_EXPECT_EQ(item(&a)->data, WORK_STRUCT_NO_POOL);

	/* Running and queued again: the queued instance is taken back and never runs. */
	schedule_work(item(&a));
	settle();
	schedule_work(item(&a));
	settle();
	c = waits_for_gate(do_cancel, item(&a));
	KT_EXPECT_EQ(c->result, 1);
	KT_EXPECT_EQ(a.runs, 2);
	KT_EXPECT_EQ(a.running, 0);
	KT_EXPECT_EQ(item(&a)->data, WORK_STRUCT_NO_POOL);
	KT_EXPECT_EQ(total_in_flight(system_wq->pwq), 0);
}

KTEST(kernel_workqueue, two_cancellers_of_a_running_item_both_return_once_it_is_idle)
{
	wq_up();
	static probe a;
	start_gated(&a, 'a');
	thread *c1 = spawn(do_cancel, item(&a));
	KT_EXPECT_TRUE(item(&a)->data & WORK_OFFQ_CANCELING);
	thread *c2 = waits_for_gate(do_cancel, item(&a));
	KT_EXPECT_TRUE(c1->done);
	KT_EXPECT_EQ(c1->result, 0);
	KT_EXPECT_EQ(c2->result, 0);
	KT_EXPECT_EQ(a.running, 0);
	KT_EXPECT_EQ(item(&a)->data, WORK_STRUCT_NO_POOL);
}

KTEST(kernel_workqueue, cancel_delayed_work_sync_stops_the_timer_or_waits_for_the_run)
{
	wq_up();
	static probe d;
	init_probe(&d, 'd', nullptr, &gate);
	unsigned long start = jiffies;
	KT_EXPECT_TRUE(schedule_delayed_work(&d.dw, 10));
	KT_EXPECT_TRUE(cancel_delayed_work_sync(&d.dw));
	KT_EXPECT_FALSE(timer_pending(&d.dw.timer));
	KT_EXPECT_EQ(item(&d)->data, WORK_STRUCT_NO_POOL);
	run_until(start + 11);
	KT_EXPECT_EQ(d.runs, 0);

	/* Its function running: the cancel returns after it, leaving the item idle. */
	schedule_delayed_work(&d.dw, 0);
	settle();
	KT_EXPECT_EQ(d.running, 1);
	thread *c = waits_for_gate(do_cancel_delayed, &d.dw);
	KT_EXPECT_EQ(c->result, 0);
	KT_EXPECT_EQ(d.running, 0);
	KT_EXPECT_EQ(item(&d)->data, WORK_STRUCT_NO_POOL);
}

KTEST(kernel_workqueue, cancel_delayed_work_takes_back_without_waiting)
{
	wq_up();
	static probe d;
	init_probe(&d, 'd');
	unsigned long pool0 = (unsigned long)cpu_std_worker_pools[0].id << WORK_OFFQ_POOL_SHIFT;
	KT_EXPECT_FALSE(cancel_delayed_work(&d.dw));
	/* Waiting on its timer. */
	schedule_delayed_work(&d.dw, 10);
	KT_EXPECT_TRUE(cancel_delayed_work(&d.dw));
	KT_EXPECT_FALSE(timer_pending(&d.dw.timer));
	KT_EXPECT_FALSE(work_pending(item(&d)));
	/* Queued: off the work list, the pool it was queued in kept. */
	schedule_delayed_work(&d.dw, 0);
	KT_EXPECT_TRUE(cancel_delayed_work(&d.dw));
	KT_EXPECT_EQ(item(&d)->data, pool0);
	KT_EXPECT_EQ(system_wq->pwq->nr_active, 0);
	settle();
	KT_EXPECT_EQ(d.runs, 0);
	/* Running: nothing to take back, and no wait. */
	d.gate = &gate;
	schedule_delayed_work(&d.dw, 0);
	settle();
	KT_EXPECT_FALSE(cancel_delayed_work(&d.dw));
	KT_EXPECT_EQ(d.running, 1);
	complete(&gate);
	settle();
	KT_EXPECT_EQ(d.running, 0);
}

/* Delayed items. */

KTEST(kernel_workqueue, a_delayed_item_runs_when_its_timer_expires)
{
	wq_up();
	static probe d;
	init_probe(&d, 'd');
	unsigned long start = jiffies;
	KT_EXPECT_TRUE(queue_delayed_work(system_wq, &d.dw, 5));
	KT_EXPECT_FALSE(queue_delayed_work(system_wq, &d.dw, 5));
	KT_EXPECT_TRUE(timer_pending(&d.dw.timer));
	KT_EXPECT_EQ(d.dw.timer.expires, start + 5);
	KT_EXPECT_EQ(d.dw.wq, system_wq);
	KT_EXPECT_EQ(d.dw.cpu, WORK_CPU_UNBOUND);
	/* Claimed but on no queue until the timer fires. */
	KT_EXPECT_EQ(item(&d)->data, WORK_STRUCT_NO_POOL | WORK_STRUCT_PENDING);
	run_until(start + 4);
	KT_EXPECT_EQ(d.runs, 0);
	run_until(start + 5);
	KT_EXPECT_EQ(d.runs, 1);
	KT_EXPECT_TRUE(is_kworker_of_cpu_pool(d.task));

	/* No delay: queued at once, no timer. */
	KT_EXPECT_TRUE(queue_delayed_work(system_wq, &d.dw, 0));
	KT_EXPECT_FALSE(timer_pending(&d.dw.timer));
	KT_EXPECT_TRUE(item(&d)->data & WORK_STRUCT_PWQ);
	settle();
	KT_EXPECT_EQ(d.runs, 2);

	/* mod_delayed_work: an idle item is queued (false), a waiting one re-armed (true). */
	start = jiffies;
	KT_EXPECT_FALSE(mod_delayed_work(system_wq, &d.dw, 50));
	KT_EXPECT_EQ(d.dw.timer.expires, start + 50);
	KT_EXPECT_TRUE(mod_delayed_work(system_wq, &d.dw, 20));
	KT_EXPECT_EQ(d.dw.timer.expires, start + 20);
	run_until(start + 19);
	KT_EXPECT_EQ(d.runs, 2);
	run_until(start + 20);
	KT_EXPECT_EQ(d.runs, 3);

	/* For processor 0. */
	start = jiffies;
	KT_EXPECT_TRUE(schedule_delayed_work_on(0, &d.dw, 3));
	KT_EXPECT_EQ(d.dw.cpu, 0);
	run_until(start + 3);
	KT_EXPECT_EQ(d.runs, 4);
}

/* The system workqueue's helpers. */

namespace {

task_struct *helper_task;
int helper_runs;
bool caller_done_at_run;
thread *helper_caller;
void helper_fn(work_item *)
{
	helper_task = get_current();
	helper_runs++;
	caller_done_at_run = helper_caller && helper_caller->done;
}
long do_schedule_on_each_cpu(void *) { return schedule_on_each_cpu(helper_fn); }

} // namespace

KTEST(kernel_workqueue, execute_in_process_context_runs_at_once_or_from_a_worker)
{
	wq_up();
	static execute_work ew;
	helper_runs = 0;
	KT_EXPECT_EQ(execute_in_process_context(helper_fn, &ew), 0);
	KT_EXPECT_EQ(helper_runs, 1);
	KT_EXPECT_EQ(helper_task, get_current());
	preempt_count_add(HARDIRQ_OFFSET);
	int queued = execute_in_process_context(helper_fn, &ew);
	preempt_count_sub(HARDIRQ_OFFSET);
	KT_EXPECT_EQ(queued, 1);
	KT_EXPECT_EQ(helper_runs, 1);
	settle();
	KT_EXPECT_EQ(helper_runs, 2);
	KT_EXPECT_TRUE(is_kworker_of_cpu_pool(helper_task));
}

KTEST(kernel_workqueue, schedule_on_each_cpu_waits_for_the_function_in_a_worker)
{
	wq_up();
	helper_runs = 0;
	helper_caller = nullptr;
	helper_caller = spawn(do_schedule_on_each_cpu, nullptr, false);
	settle();
	KT_EXPECT_TRUE(helper_caller->done);
	KT_EXPECT_EQ(helper_caller->result, 0);
	KT_EXPECT_EQ(helper_runs, 1);
	KT_EXPECT_FALSE(caller_done_at_run);
	KT_EXPECT_TRUE(is_kworker_of_cpu_pool(helper_task));
	KT_EXPECT_NULL(strchr(helper_task->comm, 'H'));
	helper_caller = nullptr;
}

namespace {

char leaked_comm[16];
pid_t leaked_pid;
void leak_fn(work_item *)
{
	strlcpy(leaked_comm, get_current()->comm, sizeof(leaked_comm));
	leaked_pid = task_pid_nr(get_current());
	preempt_count_add(1);
}
void repair_fn(work_item *) { preempt_count_sub(1); }

} // namespace

KTEST(kernel_workqueue, a_function_returning_in_atomic_context_is_reported)
{
	wq_up();
	static DECLARE_WORK(leak, leak_fn);
	static DECLARE_WORK(repair, repair_fn);
	size_t mark = log_mark();
	schedule_work(&leak);
	schedule_work(&repair);
	settle();
	char want[160];
	snprintf(want, sizeof(want), "BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n     last function: %pf\n",
		 leaked_comm, 1u, leaked_pid, reinterpret_cast<void *>(leak_fn));
	KT_EXPECT_TRUE(logged_since(mark, want));
	KT_EXPECT_TRUE(logged_since(mark, "kworker/0:"));
	KT_EXPECT_EQ(count_since(mark, "BUG: workqueue leaked lock"), 1u);
}

/* A driver module links against these by their linker names. */
KTEST(kernel_workqueue, what_drivers_call_is_exported)
{
	static const offered_symbol exports[] = {
		OFFERED(system_wq), OFFERED(system_highpri_wq), OFFERED(system_long_wq), OFFERED(system_unbound_wq),
		OFFERED(system_freezable_wq), OFFERED(__alloc_workqueue_key), OFFERED(destroy_workqueue),
		OFFERED(workqueue_set_max_active), OFFERED(workqueue_congested), OFFERED(keventd_up),
		OFFERED(queue_work_on), OFFERED(queue_delayed_work_on), OFFERED(mod_delayed_work_on),
		OFFERED(delayed_work_timer_fn), OFFERED(execute_in_process_context), OFFERED(schedule_on_each_cpu),
		OFFERED(flush_workqueue), OFFERED(drain_workqueue), OFFERED(flush_work),
		OFFERED(flush_delayed_work), OFFERED(cancel_work_sync), OFFERED(cancel_delayed_work),
		OFFERED(cancel_delayed_work_sync), OFFERED(work_busy)
	};
	KT_EXPECT_STREQ(not_exported(exports, ARRAY_SIZE(exports)), "");
}

/* Fifteen flushers: a suite of its own for the threads it takes. */

KTEST(kernel_workqueue_flush, a_flusher_beyond_the_colours_waits_for_everything_before_it)
{
	wq_up();
	constexpr int N = WORK_NR_COLORS;
	static completion gates[N];
	static probe items[N];
	thread *flushers[N];
	workqueue *wq = alloc_workqueue("colours", 0, 0);
	KT_ASSERT_NOT_NULL(wq);
	/* Item i has colour i; flusher i waits for colours up to i. */
	for (int i = 0; i < N - 1; i++) {
		init_completion(&gates[i]);
		init_probe(&items[i], 'a' + i, wq, &gates[i]);
		queue_work(wq, item(&items[i]));
		KT_EXPECT_EQ((item(&items[i])->data >> WORK_STRUCT_COLOR_SHIFT) & 0xf, (unsigned long)i);
		flushers[i] = spawn(do_flush_wq, wq);
		KT_EXPECT_FALSE(flushers[i]->done);
	}
	KT_EXPECT_EQ(wq->work_color, 14);
	KT_EXPECT_EQ(wq->flush_color, 0);
	init_completion(&gates[N - 1]);
	init_probe(&items[N - 1], 'o', wq, &gates[N - 1]);
	queue_work(wq, item(&items[N - 1]));
	/* No colour left for the fifteenth. */
	flushers[N - 1] = spawn(do_flush_wq, wq);
	KT_EXPECT_FALSE(list_empty(&wq->flusher_overflow));
	for (int i = 0; i < N; i++) {
		complete(&gates[i]);
		settle();
		KT_EXPECT_EQ(items[i].runs, 1);
		for (int j = 0; j < N; j++)
			KT_EXPECT_EQ(flushers[j]->done, j <= i);
	}
	KT_EXPECT_TRUE(list_empty(&wq->flusher_overflow));
	KT_EXPECT_TRUE(list_empty(&wq->flusher_queue));
	KT_EXPECT_EQ(wq->flush_color, wq->work_color);
	destroy_workqueue(wq);
}

/* Retiring idle workers: a suite of its own, to count the pool's workers. */

KTEST(kernel_workqueue_cull, workers_idle_for_five_minutes_are_retired_down_to_two)
{
	slab_reaper_paused quiet;
	wq_up();
	static probe items[8];
	worker_pool *pool = &cpu_std_worker_pools[0];
	/* Start-up's workers, all idle, numbered from 0. */
	const int k = pool->nr_idle;
	KT_ASSERT_EQ(pool->nr_workers, k);
	KT_ASSERT_TRUE(k >= 1 && k + 2 <= (int)ARRAY_SIZE(items));
	for (int id = 0; id <= k; id++)
		KT_ASSERT_EQ(worker_id_used(pool, id), id < k);
	task_struct *idle_order[ARRAY_SIZE(items)];
	int n = 0;
	worker *w;
	list_for_each_entry(w, &pool->idle_list, entry)
		idle_order[n++] = w->task;

	/* One sleeper more than there are idle workers: the last two sleepers' workers each made one. */
	for (int i = 0; i <= k; i++) {
		init_probe(&items[i], char('a' + i), nullptr, &gate);
		schedule_work(item(&items[i]));
	}
	settle();
	KT_EXPECT_EQ(pool->nr_workers, k + 2);
	KT_EXPECT_EQ(pool->nr_idle, 1);
	/* The idle ones first, the most recently idle first; then the new ones by lowest free number. */
	for (int i = 0; i < k; i++)
		KT_EXPECT_EQ(items[i].task, idle_order[i]);
	char name[TASK_COMM_LEN];
	snprintf(name, sizeof(name), "kworker/0:%d", k);
	KT_EXPECT_STREQ(items[k].task->comm, name);
	snprintf(name, sizeof(name), "kworker/0:%d", k + 1);
	KT_EXPECT_STREQ(idle_worker(pool)->task->comm, name);
	KT_EXPECT_FALSE(timer_pending(&pool->idle_timer));
	complete_all(&gate);
	settle();
	KT_EXPECT_EQ(pool->nr_idle, k + 2);
	KT_ASSERT_TRUE(timer_pending(&pool->idle_timer));
	/* The idle list runs from the most recently idle to the longest idle; all but two go. */
	task_struct *retired[ARRAY_SIZE(items)];
	int retired_ids[ARRAY_SIZE(items)];
	w = list_last_entry(&pool->idle_list, worker, entry);
	for (int i = 0; i < k; i++, w = list_prev_entry(w, entry)) {
		retired[i] = w->task;
		get_task_struct(retired[i]); /* looked at after it ends */
		retired_ids[i] = w->id;
	}
	unsigned long start = jiffies;
	/* Armed within its slack of five minutes. */
	unsigned long expires = pool->idle_timer.expires;
	KT_EXPECT_GE(expires - start, IDLE_WORKER_TIMEOUT);
	KT_EXPECT_LE(expires - start, IDLE_WORKER_TIMEOUT + IDLE_WORKER_TIMEOUT / 256);
	run_until(expires - 1);
	KT_EXPECT_EQ(pool->nr_workers, k + 2);
	run_until(expires);
	/* The longest idle are gone. */
	KT_EXPECT_EQ(pool->nr_workers, 2);
	KT_EXPECT_EQ(pool->nr_idle, 2);
	/* Their identifiers are free again, the others' still taken. */
	for (int id = 0; id < k + 2; id++) {
		bool gone = false;
		for (int i = 0; i < k; i++)
			gone |= id == retired_ids[i];
		KT_EXPECT_EQ(worker_id_used(pool, id), !gone);
	}
	KT_EXPECT_EQ(pool->flags & (POOL_MANAGE_WORKERS | POOL_MANAGING), 0u);
	list_for_each_entry(w, &pool->idle_list, entry)
		for (int i = 0; i < k; i++)
			KT_EXPECT_NE(w->task, retired[i]);
	for (int i = 0; i < k; i++) {
		KT_EXPECT_EQ(retired[i]->flags & PF_WQ_WORKER, 0u);
		put_task_struct(retired[i]);
	}
	KT_EXPECT_FALSE(timer_pending(&pool->idle_timer));
	/* Still serving: a new item runs. */
	init_probe(&items[0], 'a');
	schedule_work(item(&items[0]));
	settle();
	KT_EXPECT_EQ(items[0].runs, 1);
}

/* No worker can be made: the rescuer runs its workqueue's items. A suite of its own. */

KTEST(kernel_workqueue_mayday, the_rescuer_runs_its_items_while_no_worker_can_be_created)
{
	wq_up();
	static probe a, x, held[8];
	workqueue *wq = alloc_workqueue("rescued", WQ_MEM_RECLAIM, 0);
	KT_ASSERT_NOT_NULL(wq);
	settle();
	worker_pool *pool = &cpu_std_worker_pools[0];
	/* Sleepers hold all idle workers but one, which no new worker would then follow. */
	const int k = pool->nr_idle;
	KT_ASSERT_EQ(pool->nr_workers, k);
	KT_ASSERT_TRUE(k >= 1 && k <= (int)ARRAY_SIZE(held) + 1);
	for (int i = 0; i < k - 1; i++)
		start_gated(&held[i], char('0' + i));
	KT_EXPECT_EQ(pool->nr_workers, k);
	KT_ASSERT_EQ(pool->nr_idle, 1);
	task_struct *w0 = idle_worker(pool)->task;
	init_probe(&a, 'a');
	init_probe(&x, 'x');

	/* Without process numbers no thread can be created. */
	disable_pid_allocation(&init_pid_ns);
	KT_EXPECT_NULL(alloc_workqueue("norescuer", WQ_MEM_RECLAIM, 0));
	KT_EXPECT_EQ(list_first_entry(&workqueues, workqueue, list), wq);

	unsigned long start = jiffies;
	schedule_work(item(&a));
	settle();
	/* The last idle worker became the manager and waits to retry; nobody runs a. */
	KT_EXPECT_EQ(a.runs, 0);
	KT_EXPECT_EQ(pool->nr_workers, k);
	KT_EXPECT_EQ(pool->nr_idle, 0);
	KT_EXPECT_TRUE(pool->flags & POOL_MANAGING);
	KT_ASSERT_TRUE(timer_pending(&pool->mayday_timer));
	KT_EXPECT_EQ(pool->mayday_timer.expires, start + MAYDAY_INITIAL_TIMEOUT);
	queue_work(wq, item(&x));
	settle();
	KT_EXPECT_EQ(x.runs, 0);

	run_until(start + MAYDAY_INITIAL_TIMEOUT - 1);
	KT_EXPECT_EQ(x.runs, 0);
	run_until(start + MAYDAY_INITIAL_TIMEOUT);
	KT_EXPECT_EQ(x.runs, 1);
	KT_EXPECT_EQ(x.task, wq->rescuer->task);
	KT_EXPECT_STREQ(x.task->comm, "rescued");
	KT_EXPECT_EQ(a.runs, 0);
	KT_EXPECT_EQ(wq->mayday_mask, 0ul);
	KT_EXPECT_EQ(pool->mayday_timer.expires, start + MAYDAY_INITIAL_TIMEOUT + MAYDAY_INTERVAL);

	/* Numbers again: the manager's retry a second later succeeds. */
	init_pid_ns.nr_hashed |= PIDNS_HASH_ADDING;
	while (!a.runs && jiffies - start < 2 * CREATE_COOLDOWN)
		run_next_timer();
	KT_EXPECT_GE(jiffies - start, CREATE_COOLDOWN);
	KT_EXPECT_LE(jiffies - start, CREATE_COOLDOWN + CREATE_COOLDOWN / 256);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_EQ(a.task, w0);
	KT_EXPECT_EQ(pool->nr_workers, k + 1);
	KT_EXPECT_FALSE(timer_pending(&pool->mayday_timer));
	KT_EXPECT_EQ(pool->flags & POOL_MANAGING, 0u);
	complete_all(&gate);
	settle();
	for (int i = 0; i < k - 1; i++)
		KT_EXPECT_EQ(held[i].runs, 1);
	destroy_workqueue(wq);
}
