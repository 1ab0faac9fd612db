/*
 * Per-task I/O contexts: what fork, CLONE_IO and exit do to them, and the
 * per-queue icqs a scheduler kind with an icq cache gets.
 */
#include <qarno/ktest.h>
#include <qarno/elevator.h>
#include <qarno/ioprio.h>
#include <qarno/iocontext.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/workqueue.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/grace_period.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/exported.h"

namespace {

/* What a forked child saw of its context before exiting. */
struct child_view {
	bool has;
	bool shared;
	int ioprio, refcount, active_ref, nr_tasks;
} seen;
io_context *parent_ioc;

[[noreturn]] int record_context(void *)
{
	io_context *ioc = get_current()->io_context;
	seen = { ioc != nullptr, ioc == parent_ioc, ioc ? ioc->ioprio : -1, ioc ? ioc->refcount : 0,
		 ioc ? ioc->active_ref : 0, ioc ? ioc->nr_tasks : 0 };
	do_exit(0);
}

/* The caller's context with no extra reference held. */
io_context *own_context()
{
	io_context *ioc = get_task_io_context(get_current(), GFP_KERNEL, -1);
	put_io_context(ioc);
	return ioc;
}

} // namespace

/* A child shares its parent's context only with CLONE_IO, else gets its own when a class was set; exit gives the shares back. */
KTEST(block_ioc, fork_sharing_and_exit)
{
	parent_ioc = own_context();
	KT_ASSERT_NOT_NULL(parent_ioc);
	KT_ASSERT_EQ(parent_ioc->refcount, 1);
	const int be3 = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 3);
	static const struct {
		unsigned long flags;
		int parent_prio;
		child_view want;
	} cases[] = {
		{ SIGCHLD, 0, { false, false, -1, 0, 0, 0 } },
		{ SIGCHLD, be3, { true, false, be3, 1, 1, 1 } },
		{ SIGCHLD | CLONE_IO, 0, { true, true, 0, 2, 2, 2 } },
		{ SIGCHLD | CLONE_IO, be3, { true, true, be3, 2, 2, 2 } },
	};
	for (const auto &c : cases) {
		parent_ioc->ioprio = (unsigned short)c.parent_prio;
		seen = {};
		long nr = kernel_thread(record_context, nullptr, c.flags);
		KT_ASSERT_TRUE(nr > 0);
		int status;
		KT_EXPECT_EQ(sys_wait4((int)nr, &status, 0, nullptr), nr);
		KT_EXPECT_EQ(seen.has, c.want.has);
		KT_EXPECT_EQ(seen.shared, c.want.shared);
		KT_EXPECT_EQ(seen.ioprio, c.want.ioprio);
		KT_EXPECT_EQ(seen.refcount, c.want.refcount);
		KT_EXPECT_EQ(seen.active_ref, c.want.active_ref);
		KT_EXPECT_EQ(seen.nr_tasks, c.want.nr_tasks);
		/* The child's exit handed its shares back. */
		KT_EXPECT_EQ(parent_ioc->refcount, 1);
		KT_EXPECT_EQ(parent_ioc->active_ref, 1);
		KT_EXPECT_EQ(parent_ioc->nr_tasks, 1);
	}
	parent_ioc->ioprio = 0;
}

/* Another task gets a context made for it unless it is exiting; exit_io_context detaches it. */
KTEST(block_ioc, creation_for_another_task)
{
	static task_struct other;
	other.flags = PF_EXITING;
	KT_EXPECT_EQ(create_task_io_context(&other, GFP_KERNEL, -1), -EBUSY);
	KT_EXPECT_NULL(other.io_context);
	KT_EXPECT_NULL(get_task_io_context(&other, GFP_KERNEL, -1));
	other.flags = 0;
	KT_EXPECT_EQ(create_task_io_context(&other, GFP_KERNEL, -1), 0);
	io_context *ioc = other.io_context;
	KT_ASSERT_NOT_NULL(ioc);
	KT_EXPECT_EQ(ioc->ioprio, 0);
	/* One already there is kept, and exiting no longer matters. */
	other.flags = PF_EXITING;
	KT_EXPECT_EQ(create_task_io_context(&other, GFP_KERNEL, -1), 0);
	KT_EXPECT_EQ(other.io_context, ioc);
	KT_EXPECT_EQ(get_task_io_context(&other, GFP_KERNEL, -1), ioc);
	KT_EXPECT_EQ(ioc->refcount, 2);
	put_io_context(ioc);
	exit_io_context(&other);
	KT_EXPECT_NULL(other.io_context);
}

namespace {

/* noop's operations (copied from a queue switched to it) with an icq whose init and exit are counted. */
struct tst_icq {
	io_cq icq;
	int tag;
};
int icq_inits, icq_exits;

void icq_init(io_cq *) { icq_inits++; }
void icq_exit(io_cq *icq)
{
	KT_EXPECT_EQ(icq->flags & ICQ_EXITED, 0u);
	icq_exits++;
}

elevator_kind make_icq_kind(ramq::disk *with_noop, unsigned size)
{
	elevator_change(with_noop->q, "noop");
	elevator_kind k = {};
	k.ops = with_noop->q->elevator->type->ops;
	k.ops.init_icq = icq_init;
	k.ops.exit_icq = icq_exit;
	k.icq_size = size;
	k.icq_align = 4;
	k.name[0] = 'i', k.name[1] = 'c', k.name[2] = 'q';
	return k;
}
elevator_kind icq_kind;

void write_page(ramq::disk *d, u64 sector)
{
	page *pg = alloc_page(GFP_KERNEL);
	ramq::done done = {};
	submit_bio(RQ_WRITE, ramq::page_bio(d, sector, &pg, 1, &done));
	KT_EXPECT_EQ(done.calls, 1);
	__free_page(pg);
}

io_cq *lookup(io_context *ioc, blk_queue *q)
{
	guard<irqsave> g;
	return ioc_lookup_icq(ioc, q);
}

} // namespace

/* An icq size smaller than io_cq is refused at registration. */
KTEST(block_ioc, registration_checks_part_size)
{
	kt_expect_warning("elv_register");
	ramq::disk *d = ramq::make(8);
	elevator_kind small = make_icq_kind(d, sizeof(io_cq) - 4);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(elv_register(&small), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/block/elevator:"));
	KT_EXPECT_NULL(small.icq_cache);
	ramq::destroy(d);
}

/*
 * One icq per task and queue, found through the hint; a scheduler switch
 * destroys the queue's icqs; exit exits each icq once, and the last
 * reference leaves the freeing to the work queue.
 */
KTEST(block_ioc, parts_per_queue)
{
	ramq::disk *d1 = ramq::make(64), *d2 = ramq::make(64);
	icq_kind = make_icq_kind(d1, sizeof(tst_icq));
	KT_ASSERT_EQ(elv_register(&icq_kind), 0);
	KT_ASSERT_EQ(elevator_change(d1->q, "icq"), 0);
	KT_ASSERT_EQ(elevator_change(d2->q, "icq"), 0);
	/* A fresh context, so that the icqs counted are this test's. */
	exit_io_context(get_current());
	flush_scheduled_work();
	icq_inits = icq_exits = 0;

	write_page(d1, 0);
	io_context *ioc = get_current()->io_context;
	KT_ASSERT_NOT_NULL(ioc);
	io_cq *p1 = lookup(ioc, d1->q);
	KT_ASSERT_NOT_NULL(p1);
	KT_EXPECT_EQ(p1->ioc, ioc);
	KT_EXPECT_EQ(p1->q, d1->q);
	KT_EXPECT_EQ(icq_inits, 1);
	/* Requests hold the context only while they live. */
	KT_EXPECT_EQ(ioc->refcount, 1);
	write_page(d1, 8);
	KT_EXPECT_EQ(icq_inits, 1);
	KT_EXPECT_EQ(ioc->icq_hint, p1);
	KT_EXPECT_NULL(lookup(ioc, d2->q));

	write_page(d2, 0);
	KT_EXPECT_EQ(icq_inits, 2);
	io_cq *p2 = lookup(ioc, d2->q);
	KT_ASSERT_NOT_NULL(p2);
	KT_EXPECT_NE(p2, p1);
	KT_EXPECT_EQ(ioc->icq_hint, p2);
	KT_EXPECT_EQ(p2->q, d2->q);
	KT_EXPECT_EQ(lookup(ioc, d1->q), p1);
	KT_EXPECT_EQ(ioc->icq_hint, p1);
	KT_EXPECT_EQ(lookup(ioc, d2->q), p2);
	KT_EXPECT_EQ(ioc->icq_hint, p2);
	KT_EXPECT_EQ(d1->q->icq_list.next, &p1->q_node);
	KT_EXPECT_EQ(d1->q->icq_list.prev, &p1->q_node);

	/* Switching d2 away destroys its icq (exited once) and clears the hint. */
	KT_ASSERT_EQ(elevator_change(d2->q, "noop"), 0);
	KT_EXPECT_EQ(icq_exits, 1);
	KT_EXPECT_TRUE(list_empty(&d2->q->icq_list));
	KT_EXPECT_NULL(ioc->icq_hint);
	KT_EXPECT_EQ(ioc->icq_list.first, &p1->ioc_node);
	KT_EXPECT_NULL(p1->ioc_node.next);
	grace_period();

	/* A request in flight keeps the context past its task's exit. */
	get_io_context(ioc);
	exit_io_context(get_current());
	KT_EXPECT_NULL(get_current()->io_context);
	KT_EXPECT_EQ(icq_exits, 2);
	KT_EXPECT_EQ(p1->flags & ICQ_EXITED, ICQ_EXITED);
	/* The last reference with an icq left: freed from the work queue, the icq not exited again. */
	put_io_context(ioc);
	KT_EXPECT_EQ(d1->q->icq_list.next, &p1->q_node);
	flush_scheduled_work();
	KT_EXPECT_TRUE(list_empty(&d1->q->icq_list));
	KT_EXPECT_EQ(icq_exits, 2);

	/* A command request of a task without a context (a SCSI command from open): it gets one, and its icq. */
	exit_io_context(get_current());
	flush_scheduled_work();
	u64 mark = ring_mark();
	request *rq = blk_get_request(d1->q, READ, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(rq);
	KT_EXPECT_FALSE(ring_logged_since(mark, "request aux data allocation failed"));
	KT_EXPECT_EQ(rq->cmd_flags & RQ_ELVPRIV, RQ_ELVPRIV);
	KT_ASSERT_NOT_NULL(get_current()->io_context);
	KT_EXPECT_EQ(rq->elv.icq, lookup(get_current()->io_context, d1->q));
	blk_put_request(rq);

	ramq::destroy(d1);
	ramq::destroy(d2);
	grace_period();
	elv_unregister(&icq_kind);
}

/* Unregistering a kind right after its last icq went: the icq's deferred free still finds its cache. */
KTEST(block_ioc, unregister_waits_for_icq_frees)
{
	ramq::disk *d = ramq::make(64);
	icq_kind = make_icq_kind(d, sizeof(tst_icq));
	KT_ASSERT_EQ(elv_register(&icq_kind), 0);
	KT_ASSERT_EQ(elevator_change(d->q, "icq"), 0);
	exit_io_context(get_current());
	flush_scheduled_work();
	write_page(d, 0);
	KT_ASSERT_NOT_NULL(lookup(get_current()->io_context, d->q));
	KT_ASSERT_EQ(elevator_change(d->q, "noop"), 0);
	u64 mark = ring_mark();
	elv_unregister(&icq_kind);
	KT_EXPECT_NULL(icq_kind.icq_cache);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Slab cache still has objects"));
	ramq::destroy(d);
}

/* What a scheduler kind built as a module calls to hold a task's context and find its record in it. */
KTEST(block_ioc, context_interface_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(get_io_context),
		OFFERED(put_io_context),
		OFFERED(get_task_io_context),
		OFFERED(ioc_lookup_icq),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
