/*
 * CFQ's registration at start-up, and its queues as objects of their
 * cache: which tasks share one, that a queue's exit gives every one back,
 * and a request that proceeds when no queue can be had. Hosted (the boot
 * console and the wrapped allocators are the simulation's).
 */
#include <qarno/ktest.h>
#include "sim/mmu.h"
#include "tests/block/cfq_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/boot_text.h"
#include "tests/ktest/grace_period.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/log_text.h"

/* Registered at start-up right after noop, as the default; no queue reports a missing default. */
KTEST(block_cfq_boot, registered_after_noop_as_the_default)
{
	KT_EXPECT_TRUE(boot_logged("io scheduler noop registered\nio scheduler cfq registered (default)\n"));
	KT_EXPECT_FALSE(boot_logged("Default I/O scheduler not found"));
}

/*
 * Two best-effort level-4 writers share an async queue, each reader has
 * its own, the idle class has one writers' queue; the disk's end frees all six.
 */
KTEST(block_cfq_alloc, queues_shared_and_freed_at_exit)
{
	kt_irqs_on irqs;
	allocfault::watched = cfq_pool;
	allocfault::watched_objects = 0;
	ramq::disk *d = ramq::make(1 << 23);
	io_context *ioc[4] = {
		cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0)),
		cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4)),
		cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 2)),
		cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0)),
	};
	ramq::done done[7] = {};
	for (int i = 0; i < 3; i++) {
		cfqt::submit_as(ioc[i], d, RQ_WRITE, u64(i) * 200000, &done[2 * i]);
		cfqt::submit_as(ioc[i], d, 0, u64(i) * 200000 + 100000, &done[2 * i + 1]);
	}
	cfqt::submit_as(ioc[3], d, RQ_WRITE, 900000, &done[6]);
	cfqt::let_run(300);
	for (const auto &dn : done)
		KT_EXPECT_EQ(dn.calls, 1);
	cfq_io_cq *x = cfqt::cic_of(ioc[0], d), *y = cfqt::cic_of(ioc[1], d), *z = cfqt::cic_of(ioc[2], d);
	KT_ASSERT_NOT_NULL(x);
	KT_ASSERT_NOT_NULL(y);
	KT_ASSERT_NOT_NULL(z);
	KT_EXPECT_EQ(x->cfqq[0], y->cfqq[0]);
	KT_EXPECT_NE(x->cfqq[1], y->cfqq[1]);
	KT_EXPECT_NE(z->cfqq[0], x->cfqq[0]);
	KT_EXPECT_EQ(z->cfqq[0]->ioprio_class, IOPRIO_CLASS_RT);
	KT_EXPECT_EQ(cfqt::cfqd(d)->async_idle_cfqq, cfqt::cic_of(ioc[3], d)->cfqq[0]);
	KT_EXPECT_EQ(allocfault::watched_objects, 6);
	/* The contexts outlive the disk: its end alone must give the queues back. */
	ramq::destroy(d);
	flush_scheduled_work();
	KT_EXPECT_EQ(allocfault::watched_objects, 0);
	/* Each request gave its context reference back once: only the task's own is left. */
	for (io_context *c : ioc)
		KT_EXPECT_EQ(c->refcount, 1);
	for (io_context *c : ioc)
		cfqt::end_context(c);
	flush_scheduled_work();
	grace_period();
	allocfault::watched = nullptr;
}

/*
 * Two tasks sharing one I/O context: while the first sleeps allocating its
 * read queue, the second reads and sets one. The first must take that
 * queue and free its own, or the second's is lost with its reference.
 */
namespace {
io_context *shared_ioc;
ramq::disk *shared_disk;
ramq::done sharer_done;

void sharer_reads_meanwhile()
{
	allocfault::before_watched = nullptr;
	task_struct *t = get_current();
	bio_list *outer = t->bio_list; /* the sharer is another task: its bio goes down at once */
	t->bio_list = nullptr;
	cfqt::submit_as(shared_ioc, shared_disk, 0, 100000, &sharer_done);
	t->bio_list = outer;
}
} // namespace

KTEST(block_cfq_alloc, a_sharer_setting_a_queue_during_allocation_wins)
{
	kt_irqs_on irqs;
	allocfault::watched = cfq_pool;
	allocfault::watched_objects = 0;
	shared_disk = ramq::make(1 << 23);
	shared_ioc = cfqt::new_context(0);
	sharer_done = {};
	ramq::done done = {};
	allocfault::before_watched = sharer_reads_meanwhile;
	cfqt::submit_as(shared_ioc, shared_disk, 0, 0, &done);
	allocfault::before_watched = nullptr;
	cfqt::let_run(300);
	KT_EXPECT_EQ(done.calls, 1);
	KT_EXPECT_EQ(sharer_done.calls, 1);
	cfq_io_cq *cic = cfqt::cic_of(shared_ioc, shared_disk);
	KT_ASSERT_NOT_NULL(cic);
	KT_EXPECT_EQ(allocfault::watched_objects, 1);
	KT_EXPECT_EQ(cic->cfqq[1]->ref, 1);
	ramq::destroy(shared_disk);
	flush_scheduled_work();
	KT_EXPECT_EQ(allocfault::watched_objects, 0);
	cfqt::end_context(shared_ioc);
	flush_scheduled_work();
	grace_period();
	allocfault::watched = nullptr;
}

/*
 * Without memory for a queue a read or a write goes through the disk's
 * spare queue; the task's next one gets a queue of its own (the spare
 * never takes a shared write slot).
 */
KTEST(block_cfq_alloc, request_proceeds_without_a_queue)
{
	kt_irqs_on irqs;
	static const u32 kinds[] = { 0, RQ_WRITE };
	for (u32 rw : kinds) {
		bool seen_spare = false;
		for (int n = 1; n <= 12 && !seen_spare; n++) {
			ramq::disk *d = ramq::make(1 << 16);
			cfq_queue *spare = &cfqt::cfqd(d)->oom_cfqq;
			io_context *ioc = cfqt::new_context(0);
			ramq::done done[2] = {};
			int sync = rw ? 0 : 1;
			allocfault::fail_at = n;
			allocfault::allocations = 0;
			cfqt::submit_as(ioc, d, rw, 0, &done[0]);
			allocfault::fail_at = 0;
			KT_EXPECT_EQ(done[0].calls, 1);
			KT_EXPECT_EQ(done[0].error, 0);
			cfq_io_cq *cic = cfqt::cic_of(ioc, d);
			if (cic && cic->cfqq[sync] == spare) {
				seen_spare = true;
				cfqt::submit_as(ioc, d, rw, 8, &done[1]);
				KT_EXPECT_EQ(done[1].calls, 1);
				KT_ASSERT_NOT_NULL(cic->cfqq[sync]);
				KT_EXPECT_NE(cic->cfqq[sync], spare);
			}
			cfqt::end_context(ioc);
			ramq::destroy(d);
			flush_scheduled_work();
		}
		KT_EXPECT_TRUE(seen_spare);
	}
}

/*
 * A request whose context part cannot be made goes on without it, and
 * the warning names the queue's device: its backing device once the disk
 * is registered, "?" before.
 */
KTEST(block_cfq_alloc, a_request_without_its_context_part_names_the_queue_device)
{
	kt_irqs_on irqs;
	static const struct {
		bool registered;
		const char *text;
	} cases[] = {
		{ false, "?: request aux data allocation failed, iosched may be disturbed\n" },
		{ true, "240:0: request aux data allocation failed, iosched may be disturbed\n" },
	};
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(1 << 16);
		if (c.registered)
			KT_ASSERT_EQ(bdi_register_dev(&d->q->backing_dev_info, MKDEV(240, 0)), 0);
		bool seen = false;
		for (int n = 1; n <= 12 && !seen; n++) {
			io_context *ioc = cfqt::new_context(0);
			ramq::done done = {};
			u64 mark = ring_mark();
			allocfault::fail_at = n;
			allocfault::allocations = 0;
			cfqt::submit_as(ioc, d, 0, 0, &done);
			allocfault::fail_at = 0;
			KT_EXPECT_EQ(done.calls, 1);
			KT_EXPECT_EQ(done.error, 0);
			seen = ring_logged_since(mark, "request aux data allocation failed");
			if (seen)
				KT_EXPECT_TRUE(ring_logged_since(mark, c.text));
			cfqt::end_context(ioc);
		}
		KT_EXPECT_TRUE(seen);
		if (c.registered)
			bdi_unregister(&d->q->backing_dev_info);
		ramq::destroy(d);
		flush_scheduled_work();
	}
}
