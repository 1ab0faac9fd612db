/*
 * CFQ on the RAM disk: its tunable files, the class, level and slice a
 * queue gets, the order in which queues are served, idling after a sync
 * read, preemption, FIFO expiry, and switching schedulers while requests
 * are out.
 */
#include <qarno/ktest.h>
#include <qarno/jiffies.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include "tests/block/cfq_fixture.h"
#include "tests/ktest/irqs_on.h"

namespace {

/* A tunable file of the disk's "iosched" directory: the write's result, then what it reads. */
struct tunable_io {
	ssize_t wrote;
	char text[32];
};

tunable_io tunable(ramq::disk *d, const char *name, const char *write)
{
	elevator_instance *e = d->q->elevator;
	const sysfs_ops *ops = e->kobj.ktype->sysfs_ops;
	tunable_io io = { 0, "?" };
	for (elv_attr *a = e->type->attrs; a->attr.name; a++) {
		if (strcmp(a->attr.name, name))
			continue;
		KT_EXPECT_EQ(a->attr.mode, 0644);
		if (write)
			io.wrote = ops->store(&e->kobj, &a->attr, write, strlen(write));
		ssize_t n = ops->show(&e->kobj, &a->attr, io.text);
		io.text[n > 0 && n < 32 ? n : 0] = '\0';
	}
	return io;
}

} // namespace

/* Every tunable's default, and writes clamped to their bounds, each taken whole. */
KTEST(block_cfq, tunables_read_and_clamp)
{
	ramq::disk *d = ramq::make(64), *other = ramq::make(64);
	static const struct {
		const char *name, *shown;
	} defaults[] = {
		{ "quantum", "8\n" },	       { "fifo_expire_sync", "125\n" }, { "fifo_expire_async", "250\n" },
		{ "back_seek_max", "16384\n" }, { "back_seek_penalty", "2\n" },  { "slice_sync", "100\n" },
		{ "slice_async", "40\n" },     { "slice_async_rq", "2\n" },     { "slice_idle", "8\n" },
		{ "group_idle", "0\n" },       { "low_latency", "1\n" },	{ "target_latency", "300\n" },
	};
	for (const auto &t : defaults)
		if (strcmp(tunable(d, t.name, nullptr).text, t.shown))
			KT_EXPECT_STREQ(t.name, t.shown);
	static const struct {
		const char *name, *write, *shown;
	} writes[] = {
		{ "quantum", "0", "1\n" },
		{ "low_latency", "5", "1\n" },
		{ "low_latency", "0\n", "0\n" },
		{ "slice_idle", "none", "0\n" },
		{ "back_seek_penalty", "0", "1\n" },
		{ "back_seek_max", "0", "0\n" },
		{ "fifo_expire_sync", "0", "1\n" },
		{ "target_latency", "450 ms", "450\n" },
		{ "group_idle", "3", "3\n" },
	};
	for (const auto &w : writes) {
		tunable_io io = tunable(d, w.name, w.write);
		KT_EXPECT_EQ(io.wrote, ssize_t(strlen(w.write)));
		if (strcmp(io.text, w.shown))
			KT_EXPECT_STREQ(w.name, w.shown);
	}
	cfq_device *cd = cfqt::cfqd(d);
	KT_EXPECT_EQ(cd->cfq_slice_idle, 0u);
	KT_EXPECT_EQ(cd->cfq_fifo_expire[1], 1u);
	/* Each disk keeps its own. */
	KT_EXPECT_STREQ(tunable(other, "quantum", nullptr).text, "8\n");
	ramq::destroy(d);
	ramq::destroy(other);
}

/* The class and level a sync queue takes from its context's priority (or its task's nice), and its slice. */
KTEST(block_cfq, class_level_and_slice)
{
	kt_irqs_on irqs;
	static const struct {
		int ioprio;
		long nice;
		unsigned short cls, level;
		long slice; /* fixed at the first completion; -1: an idle-class queue ends its slice there */
	} cases[] = {
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0), 0, IOPRIO_CLASS_BE, 4, 100 },
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0), 19, IOPRIO_CLASS_BE, 7, 40 },
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0), -20, IOPRIO_CLASS_BE, 0, 180 },
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 0), 0, IOPRIO_CLASS_BE, 0, 180 },
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7), 0, IOPRIO_CLASS_BE, 7, 40 },
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 3), 0, IOPRIO_CLASS_RT, 3, 120 },
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0), 0, IOPRIO_CLASS_IDLE, 7, -1 },
	};
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(64);
		io_context *ioc = cfqt::new_context(c.ioprio);
		set_user_nice(get_current(), c.nice);
		ramq::done done = {};
		cfqt::submit_as(ioc, d, 0, 0, &done);
		set_user_nice(get_current(), 0);
		KT_EXPECT_EQ(done.calls, 1);
		cfq_io_cq *cic = cfqt::cic_of(ioc, d);
		KT_ASSERT_NOT_NULL(cic);
		cfq_queue *q = cic->cfqq[1];
		KT_ASSERT_NOT_NULL(q);
		KT_EXPECT_EQ(q->ioprio_class, c.cls);
		KT_EXPECT_EQ(q->ioprio, c.level);
		if (c.slice < 0) {
			KT_EXPECT_NULL(cfqt::cfqd(d)->active_queue);
		} else {
			KT_EXPECT_EQ(cfqt::cfqd(d)->active_queue, q);
			KT_EXPECT_EQ(long(q->allocated_slice), c.slice);
		}
		cfqt::end_context(ioc);
		ramq::destroy(d);
	}
}

/* A task whose priority changes gets the new level's shared write queue at once, and its reads' queue the new level. */
KTEST(block_cfq, priority_change_moves_the_task)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 20);
	cfq_device *cd = cfqt::cfqd(d);
	io_context *ioc = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
	ramq::done done[4] = {};
	cfqt::submit_as(ioc, d, RQ_WRITE, 0, &done[0]);
	cfqt::submit_as(ioc, d, 0, 100000, &done[1]);
	cfq_io_cq *cic = cfqt::cic_of(ioc, d);
	KT_ASSERT_NOT_NULL(cic);
	cfq_queue *reads = cic->cfqq[1];
	KT_EXPECT_EQ(cic->cfqq[0], cd->async_cfqq[1][4]);
	KT_EXPECT_EQ(reads->ioprio, 4);
	ioc->ioprio = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 2);
	cfqt::submit_as(ioc, d, RQ_WRITE, 200000, &done[2]);
	KT_ASSERT_NOT_NULL(cd->async_cfqq[1][2]);
	KT_EXPECT_EQ(cic->cfqq[0], cd->async_cfqq[1][2]);
	KT_EXPECT_EQ(cic->cfqq[0]->ioprio, 2);
	cfqt::submit_as(ioc, d, 0, 300000, &done[3]);
	KT_EXPECT_EQ(cic->cfqq[1], reads);
	KT_EXPECT_EQ(reads->ioprio, 2);
	cfqt::let_run(100);
	for (const auto &dn : done)
		KT_EXPECT_EQ(dn.calls, 1);
	cfqt::end_context(ioc);
	ramq::destroy(d);
}

/* Five busy best-effort queues: the expected latency of 500 ms exceeds the target, so a 100 ms slice becomes 60. */
KTEST(block_cfq, slices_shrink_when_many_queues_wait)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23);
	blk_stop_queue(d->q);
	io_context *ioc[5];
	ramq::done done[5] = {};
	for (int i = 0; i < 5; i++) {
		ioc[i] = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
		cfqt::submit_as(ioc[i], d, 0, u64(i) * 1000000, &done[i]);
	}
	cfq_device *cd = cfqt::cfqd(d);
	KT_EXPECT_EQ(cd->busy_queues, 5u);
	/* The group has seen five busy queues for a while. */
	cd->root_group->busy_queues_avg[BE_WORKLOAD] = 5;
	cfqt::start_queue(d->q);
	KT_EXPECT_EQ(d->seen, 1);
	KT_ASSERT_NOT_NULL(cd->active_queue);
	KT_EXPECT_EQ(cd->active_queue->allocated_slice, 60ul);
	cfqt::let_run(400);
	KT_EXPECT_EQ(d->seen, 5);
	for (int i = 0; i < 5; i++)
		cfqt::end_context(ioc[i]);
	ramq::destroy(d);
}

/*
 * Where a queue waits on its tree: a best-effort queue goes behind now by
 * what its slice falls short of a level-0 one, once for each queue already
 * busy in the group (one before it when none is), equal keys keep their
 * arrival order, and an idle-class queue goes 200 behind the last one.
 */
KTEST(block_cfq, service_tree_keys_and_order)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23);
	blk_stop_queue(d->q);
	const int be4 = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4), be0 = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 0),
		  idle = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0);
	static const long AFTER_LAST = 0x7fff;
	const struct {
		int ioprio;
		u64 sector;
		long offset; /* key minus the jiffy it came at */
	} queued[] = {
		{ be4, 100000, -80 },       /* (0 - 1) x (180 - 100) */
		{ be4, 200000, 0 },         /* one busy before it */
		{ be0, 300000, 0 },         /* level 0: no offset; same key as the one before */
		{ idle, 400000, 200 },      /* alone on its tree: now + 200 */
		{ idle, 500000, AFTER_LAST }, /* the last idle one's key + 200 */
		{ be4, 600000, 320 },       /* (5 - 1) x 80 */
	};
	io_context *ioc[6];
	ramq::done done[6] = {};
	unsigned long prev_key = 0;
	for (int i = 0; i < 6; i++) {
		ioc[i] = cfqt::new_context(queued[i].ioprio);
		unsigned long before = jiffies;
		cfqt::submit_as(ioc[i], d, 0, queued[i].sector, &done[i]);
		unsigned long after = jiffies;
		cfq_queue *q = cfqt::cic_of(ioc[i], d)->cfqq[1];
		KT_ASSERT_NOT_NULL(q);
		if (queued[i].offset == AFTER_LAST) {
			KT_EXPECT_EQ(q->rb_key, prev_key + 200);
		} else {
			KT_EXPECT_TRUE(long(q->rb_key - before) >= queued[i].offset);
			KT_EXPECT_TRUE(long(q->rb_key - after) <= queued[i].offset);
		}
		prev_key = q->rb_key;
	}
	cfqt::start_queue(d->q);
	cfqt::let_run(400);
	KT_ASSERT_EQ(d->seen, 6);
	static const u64 order[] = { 100000, 200000, 300000, 600000, 400000, 500000 };
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(d->seen_sector[i], order[i]);
	for (int i = 0; i < 6; i++) {
		KT_EXPECT_EQ(done[i].calls, 1);
		cfqt::end_context(ioc[i]);
	}
	ramq::destroy(d);
}

/* An async queue that ran dry with no sync queue busy in the group is charged its whole slice, not the time it used. */
KTEST(block_cfq, async_alone_is_charged_its_whole_slice)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23);
	cfq_device *cd = cfqt::cfqd(d);
	io_context *a = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
	io_context *b = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 0));
	ramq::done done[2] = {};
	cfqt::submit_as(a, d, RQ_WRITE, 0, &done[0]);
	KT_EXPECT_EQ(done[0].calls, 1);
	cfq_queue *qa = cd->active_queue;
	KT_ASSERT_NOT_NULL(qa);
	KT_EXPECT_FALSE(qa->flags & (1u << CFQQ_SYNC));
	/* Fixed at the completion: level 4's 40 ms. */
	KT_EXPECT_EQ(qa->allocated_slice, 40ul);
	u64 before = cd->root_group->vdisktime;
	/* Another priority's writes have their own queue: switching to it ends the first slice. */
	cfqt::submit_as(b, d, RQ_WRITE, 4000000, &done[1]);
	KT_EXPECT_EQ(d->seen, 2);
	KT_EXPECT_EQ(cd->root_group->vdisktime - before, 40ull << 12);
	cfqt::let_run(100);
	KT_EXPECT_EQ(done[1].calls, 1);
	cfqt::end_context(a);
	cfqt::end_context(b);
	ramq::destroy(d);
}

/* Queued together, the real-time read goes first, then best-effort, then idle; each queue idles before the next. */
KTEST(block_cfq, classes_served_in_order)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23);
	blk_stop_queue(d->q);
	static const struct {
		int ioprio;
		u64 sector;
	} queued[] = {
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4), 100000 },
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0), 300000 },
		{ IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 4), 200000 },
	};
	io_context *ioc[3];
	ramq::done done[3] = {};
	for (int i = 0; i < 3; i++) {
		ioc[i] = cfqt::new_context(queued[i].ioprio);
		cfqt::submit_as(ioc[i], d, 0, queued[i].sector, &done[i]);
	}
	cfqt::start_queue(d->q);
	/* The real-time queue idles for its next read: nobody else is served meanwhile. */
	KT_EXPECT_EQ(d->seen, 1);
	cfqt::let_run(200);
	KT_ASSERT_EQ(d->seen, 3);
	KT_EXPECT_EQ(d->seen_sector[0], 200000ull);
	KT_EXPECT_EQ(d->seen_sector[1], 100000ull);
	KT_EXPECT_EQ(d->seen_sector[2], 300000ull);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(done[i].calls, 1);
		cfqt::end_context(ioc[i]);
	}
	ramq::destroy(d);
}

/*
 * After a sync read the queue idles: a far read of another best-effort
 * task waits, the idling task's next read goes at once, and a real-time
 * read preempts; a best-effort read never preempts the real-time queue.
 */
KTEST(block_cfq, idling_and_preemption)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23);
	cfq_device *cd = cfqt::cfqd(d);
	const int be = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4), rt = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 4);
	io_context *a = cfqt::new_context(be), *b = cfqt::new_context(be), *c = cfqt::new_context(rt),
		   *e = cfqt::new_context(be);
	ramq::done done[5] = {};
	cfqt::submit_as(a, d, 0, 0, &done[0]);
	KT_EXPECT_EQ(d->seen, 1);
	cfq_queue *qa = cfqt::cic_of(a, d)->cfqq[1];
	KT_EXPECT_EQ(cd->active_queue, qa);
	KT_EXPECT_TRUE(qa->flags & (1u << CFQQ_WAIT_REQUEST));
	KT_EXPECT_TRUE(timer_pending(&cd->idle_slice_timer));

	static const struct {
		io_context **who;
		u64 sector;
		int seen;          /* requests the driver has seen right after */
	} steps[] = {
		{ &b, 1000000, 1 },  /* waits for the idling queue */
		{ &a, 8, 2 },        /* the idling queue's own next read */
		{ &c, 2000000, 3 },  /* real-time: preempts */
		{ &e, 3000000, 3 },  /* best-effort against a real-time queue: waits */
	};
	for (int i = 0; i < 4; i++) {
		cfqt::submit_as(*steps[i].who, d, 0, steps[i].sector, &done[i + 1]);
		KT_EXPECT_EQ(d->seen, steps[i].seen);
		KT_EXPECT_EQ(d->seen_sector[d->seen - 1], i == 0 ? 0ull : (i == 3 ? 2000000ull : steps[i].sector));
	}
	cfqt::let_run(300);
	KT_ASSERT_EQ(d->seen, 5);
	/* The two that waited, in the order they came. */
	KT_EXPECT_EQ(d->seen_sector[3], 1000000ull);
	KT_EXPECT_EQ(d->seen_sector[4], 3000000ull);
	io_context *all[] = { a, b, c, e };
	for (io_context *ioc : all)
		cfqt::end_context(ioc);
	ramq::destroy(d);
}

/*
 * Writes fill the driver; a sync read arriving then preempts the write
 * queue but waits until the writes in flight are done, and goes before
 * the writes still queued; a write arriving meanwhile does not preempt.
 */
KTEST(block_cfq, sync_read_preempts_writes)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23, ramq::HOLD);
	io_context *w = cfqt::new_context(0), *r = cfqt::new_context(0);
	ramq::done writes[13] = {}, read = {};
	for (int i = 0; i < 12; i++)
		cfqt::submit_as(w, d, RQ_WRITE, u64(i) * 100000, &writes[i]);
	/* The async depth with low latency on: ten in the driver, two held back. */
	KT_EXPECT_EQ(d->seen, 10);
	cfqt::submit_as(r, d, 0, 5000000, &read);
	KT_EXPECT_EQ(d->seen, 10);
	cfqt::end_held(d);
	cfqt::let_run(1);
	KT_ASSERT_EQ(d->seen, 11);
	KT_EXPECT_EQ(d->seen_sector[10], 5000000ull);
	cfqt::submit_as(w, d, RQ_WRITE, 9000000, &writes[12]);
	KT_EXPECT_EQ(d->seen, 11);
	cfqt::end_held(d);
	KT_EXPECT_EQ(read.calls, 1);
	cfqt::let_run(100);
	KT_EXPECT_EQ(d->seen, 14);
	cfqt::end_held(d);
	for (const auto &wr : writes)
		KT_EXPECT_EQ(wr.calls, 1);
	cfqt::end_context(w);
	cfqt::end_context(r);
	ramq::destroy(d);
}

/*
 * Two tasks reading side by side: when the first one's queue runs dry
 * with the other's next read at the head, that queue is served at once
 * instead of idling, and the first task's next read joins it in one
 * shared queue.
 */
KTEST(block_cfq, neighbours_share_a_queue)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 16);
	blk_stop_queue(d->q);
	io_context *a = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
	io_context *b = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
	ramq::done done[3] = {};
	cfqt::submit_as(a, d, 0, 0, &done[0]);
	cfqt::submit_as(b, d, 0, 8, &done[1]);
	KT_EXPECT_EQ(d->q->nr_sorted, 2u);
	cfq_queue *qa = cfqt::cic_of(a, d)->cfqq[1], *qb = cfqt::cic_of(b, d)->cfqq[1];
	KT_ASSERT_NE(qa, qb);
	cfqt::start_queue(d->q);
	KT_EXPECT_EQ(d->seen, 2);
	KT_EXPECT_EQ(qa->new_cfqq, qb);
	cfqt::submit_as(a, d, 0, 16, &done[2]);
	KT_EXPECT_EQ(done[2].calls, 1);
	KT_EXPECT_EQ(cfqt::cic_of(a, d)->cfqq[1], qb);
	KT_EXPECT_TRUE(qb->flags & (1u << CFQQ_COOP));
	cfqt::end_context(a);
	cfqt::end_context(b);
	ramq::destroy(d);
}

/* With slice_idle 0 nothing idles, and a slice is charged by the requests it dispatched, not by its time. */
KTEST(block_cfq, no_idling_charges_by_requests)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23);
	cfq_device *cd = cfqt::cfqd(d);
	KT_EXPECT_EQ(tunable(d, "slice_idle", "0").wrote, 1);
	blk_stop_queue(d->q);
	io_context *a = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
	io_context *b = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
	ramq::done done[4] = {};
	for (int i = 0; i < 3; i++)
		cfqt::submit_as(a, d, 0, u64(i) * 16, &done[i]);
	cfqt::start_queue(d->q);
	KT_EXPECT_EQ(d->seen, 3);
	KT_EXPECT_FALSE(timer_pending(&cd->idle_slice_timer));
	/* Disk queueing not yet known counts as queueing. */
	KT_EXPECT_EQ(cd->hw_tag, -1);
	u64 before = cd->root_group->vdisktime;
	/* Another read ends the empty slice at once: three requests at the whole device's share. */
	cfqt::submit_as(b, d, 0, 4000000, &done[3]);
	KT_EXPECT_EQ(d->seen, 4);
	KT_EXPECT_EQ(cd->root_group->vdisktime - before, 3ull << 12);
	cfqt::end_context(a);
	cfqt::end_context(b);
	ramq::destroy(d);
}

/* A queue's first dispatch of a slice takes its FIFO's oldest request once that is past its deadline. */
KTEST(block_cfq, fifo_expiry)
{
	kt_irqs_on irqs;
	static const struct {
		unsigned wait_ms;
		u64 order[3];
	} cases[] = {
		{ 0, { 100, 200, 5000 } },  /* by position from the head at 0 */
		{ 200, { 5000, 200, 100 } }, /* 5000 waited past 125 ms; then the nearest behind it */
	};
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(1 << 16);
		blk_stop_queue(d->q);
		io_context *ioc = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
		ramq::done done[3] = {};
		static const u64 arrival[3] = { 5000, 100, 200 };
		for (int i = 0; i < 3; i++)
			cfqt::submit_as(ioc, d, 0, arrival[i], &done[i]);
		if (c.wait_ms)
			cfqt::let_run(c.wait_ms);
		cfqt::start_queue(d->q);
		KT_ASSERT_EQ(d->seen, 3);
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(d->seen_sector[i], c.order[i]);
		cfqt::end_context(ioc);
		ramq::destroy(d);
	}
}

/*
 * Which of two queued reads a queue serves first, seen from the head: a
 * seek back costs twice its length up to 16384 KiB and wraps beyond, equal
 * costs go to the higher sector, two wrapping ones to the lower, and a
 * priority request beats a plain one anywhere.
 */
KTEST(block_cfq, next_request_from_the_head)
{
	kt_irqs_on irqs;
	static const struct {
		u64 head;
		u64 sector[2]; /* in arrival order */
		u32 flags[2];
		u64 first;
	} cases[] = {
		{ 1000, { 1100, 950 }, { 0, 0 }, 1100 },     /* 100 ahead, 50 back: a tie */
		{ 1000, { 950, 1100 }, { 0, 0 }, 1100 },
		{ 1000, { 1100, 951 }, { 0, 0 }, 951 },      /* 49 back counts 98 */
		{ 100000, { 98000, 103999 }, { 0, 0 }, 103999 }, /* 1000 KiB back counts 4000 */
		{ 100000, { 98000, 104001 }, { 0, 0 }, 98000 },
		{ 40000, { 7232, 105537 }, { 0, 0 }, 7232 },  /* exactly 16384 KiB back: 65536 */
		{ 40000, { 7231, 105537 }, { 0, 0 }, 105537 }, /* one sector more wraps */
		{ 1000000, { 300, 200 }, { 0, 0 }, 200 },     /* both wrap */
		{ 0, { 16, 500000 }, { 0, RQ_PRIO }, 500000 },
	};
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(1 << 23);
		blk_stop_queue(d->q);
		cfqt::cfqd(d)->last_position = c.head;
		io_context *ioc = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
		ramq::done done[2] = {};
		for (int i = 0; i < 2; i++)
			cfqt::submit_as(ioc, d, c.flags[i], c.sector[i], &done[i]);
		cfqt::start_queue(d->q);
		KT_ASSERT_EQ(d->seen, 2);
		KT_EXPECT_EQ(d->seen_sector[0], c.first);
		cfqt::end_context(ioc);
		ramq::destroy(d);
	}
}

namespace {

const char *scheduler(blk_queue *q)
{
	static char page[64];
	ssize_t n = elv_iosched_show(q, page);
	page[n > 0 ? n : 0] = '\0';
	return page;
}

} // namespace

/* To noop and back through the "scheduler" file while requests are in the driver and in CFQ's queues. */
KTEST(block_cfq, switching_with_requests_out)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23, ramq::END_FROM_SOFTIRQ);
	io_context *ioc[2] = { cfqt::new_context(0), cfqt::new_context(0) };
	ramq::done done[10] = {};
	for (int i = 0; i < 8; i++)
		cfqt::submit_as(ioc[i % 2], d, i < 4 ? 0 : RQ_WRITE, u64(i) * 100000, &done[i]);
	KT_EXPECT_GT(d->q->nr_sorted, 0u);
	KT_EXPECT_EQ(elv_iosched_store(d->q, "noop", 4), 4);
	KT_EXPECT_STREQ(scheduler(d->q), "[noop] cfq \n");
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(done[i].calls, 1);
	/* The old kind's per-task records went with it. */
	KT_EXPECT_NULL(cfqt::cic_of(ioc[0], d));
	KT_EXPECT_TRUE(list_empty(&d->q->icq_list));
	cfqt::submit_as(ioc[0], d, 0, 8, &done[8]);
	KT_EXPECT_EQ(elv_iosched_store(d->q, "cfq\n", 4), 4);
	KT_EXPECT_STREQ(scheduler(d->q), "noop [cfq] \n");
	KT_EXPECT_EQ(done[8].calls, 1);
	cfqt::submit_as(ioc[1], d, 0, 16, &done[9]);
	cfqt::let_run(20);
	KT_EXPECT_EQ(done[9].calls, 1);
	KT_EXPECT_NOT_NULL(cfqt::cic_of(ioc[1], d));
	KT_EXPECT_EQ(d->q->nr_sorted, 0u);
	/* The name with a leading blank is not the running kind's: a fresh instance, with the defaults. */
	KT_EXPECT_EQ(tunable(d, "quantum", "3").wrote, 1);
	KT_EXPECT_EQ(elv_iosched_store(d->q, " cfq", 4), 4);
	KT_EXPECT_STREQ(tunable(d, "quantum", nullptr).text, "8\n");
	for (io_context *c : ioc)
		cfqt::end_context(c);
	ramq::destroy(d);
}

namespace {

/* Ends the oldest request the HOLD disk keeps and runs the queue, as a driver's completion would. */
void end_oldest_and_run(ramq::disk *d)
{
	guard<irqsave> g;
	request *rq = d->held[0];
	for (int i = 1; i < d->nr_held; i++)
		d->held[i - 1] = d->held[i];
	d->nr_held--;
	__blk_end_request_all(rq, ramq::transfer(d, rq));
	__blk_run_queue(d->q);
}

} // namespace

/*
 * How many requests a queue may have in the driver: half the quantum
 * while its slice is new, the quantum once the slice is fixed and not
 * soon used; an idle-class queue one, giving way after each dispatch.
 */
KTEST(block_cfq, dispatch_limits)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23, ramq::HOLD);
	blk_stop_queue(d->q);
	io_context *a = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
	io_context *b = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4));
	ramq::done done[11] = {};
	for (int i = 0; i < 10; i++)
		cfqt::submit_as(a, d, 0, u64(i) * 16, &done[i]);
	cfqt::submit_as(b, d, 0, 4000000, &done[10]);
	cfqt::start_queue(d->q);
	KT_EXPECT_EQ(d->nr_held, 4);
	end_oldest_and_run(d);
	KT_EXPECT_EQ(d->nr_held, 8);
	end_oldest_and_run(d);
	KT_EXPECT_EQ(d->nr_held, 8);
	KT_EXPECT_EQ(d->seen, 10);
	cfqt::end_held(d);
	cfqt::let_run(100);
	cfqt::end_held(d);
	for (const auto &dn : done)
		KT_EXPECT_EQ(dn.calls, 1);
	cfqt::end_context(a);
	cfqt::end_context(b);
	ramq::destroy(d);

	d = ramq::make(1 << 23, ramq::HOLD);
	blk_stop_queue(d->q);
	a = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
	b = cfqt::new_context(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
	ramq::done idle_done[4] = {};
	for (int i = 0; i < 3; i++)
		cfqt::submit_as(a, d, 0, u64(i) * 16, &idle_done[i]);
	cfqt::submit_as(b, d, 0, 4000000, &idle_done[3]);
	cfqt::start_queue(d->q);
	KT_ASSERT_EQ(d->nr_held, 2);
	KT_EXPECT_EQ(d->seen_sector[0], 0ull);
	KT_EXPECT_EQ(d->seen_sector[1], 4000000ull);
	for (int i = 0; i < 4; i++) {
		cfqt::end_held(d);
		cfqt::let_run(50);
	}
	for (const auto &dn : idle_done)
		KT_EXPECT_EQ(dn.calls, 1);
	cfqt::end_context(a);
	cfqt::end_context(b);
	ramq::destroy(d);
}

/* Fifty completions with more than five requests around make the sample; the next one decides that the disk queues. */
KTEST(block_cfq, command_queueing_detected)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1 << 23, ramq::HOLD);
	cfq_device *cd = cfqt::cfqd(d);
	io_context *w = cfqt::new_context(0);
	static ramq::done done[80];
	for (auto &dn : done)
		dn = {};
	for (int i = 0; i < 80; i++)
		cfqt::submit_as(w, d, RQ_WRITE, u64(i) * 16, &done[i]);
	KT_EXPECT_EQ(d->nr_held, 10);
	for (int i = 0; i < 50; i++)
		end_oldest_and_run(d);
	KT_EXPECT_EQ(cd->hw_tag, -1);
	end_oldest_and_run(d);
	KT_EXPECT_EQ(cd->hw_tag, 1);
	KT_EXPECT_EQ(cd->hw_tag_est_depth, 10);
	while (d->nr_held)
		end_oldest_and_run(d);
	cfqt::let_run(100);
	while (d->nr_held)
		end_oldest_and_run(d);
	for (const auto &dn : done)
		KT_EXPECT_EQ(dn.calls, 1);
	cfqt::end_context(w);
	ramq::destroy(d);
}
