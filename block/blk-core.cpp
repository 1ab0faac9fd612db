/*
 * Request queues: creation and tear-down, the request pool with its
 * congestion marks, dispatch to the driver, queue runs from "kblockd",
 * bio submission with its checks, partition remap and merging into
 * plugged or scheduled requests, and plugging.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/device.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/iocontext.h>
#include <qarno/ioprio.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mempool.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>

// A bio enters through submit_bio, is checked and moved to its whole disk by generic_make_request,
// and usually reaches blk_queue_bio, which merges it into an existing request or takes a new one
// from the pool. New requests gather on the task's plug or go straight to the scheduler, and the
// driver's request_fn draws them with blk_fetch_request. Masked interrupts serve as the queue
// lock, so each helper depends on the interrupt state it is entered with. Counts taken in
// __get_request are given back by freed_request, which wakes sleepers and lets a drain finish.
workqueue *kblockd_workqueue;

constinit kmem_cache *blk_requestq_cachep;
DEFINE_IDA(blk_queue_ida);

namespace {

constinit kmem_cache *request_cachep;

} // namespace

// Sets two marks with a gap between them, so that the congested state does not flicker. For 128
// requests, on is 128 - 16 + 1 = 113 and off is 128 - 16 - 8 - 1 = 103. For tiny pools, on is
// capped at the pool size and off is kept at 1 or more, since a count below 0 could never clear
// the state.
void blk_queue_congestion_threshold(blk_queue *q)
{
	unsigned n = q->nr_requests;
	q->nr_congestion_on = min(n, n - n / 8 + 1);
	int off = int(n) - int(n / 8) - int(n / 16) - 1;
	q->nr_congestion_off = off < 1 ? 1 : unsigned(off);
}

blk_queue *bdev_get_queue(block_device *bdev)
{
	return bdev && bdev->bd_disk ? bdev->bd_disk->queue : nullptr;
}

backing_dev_info *blk_get_backing_dev_info(block_device *bdev)
{
	blk_queue *q = bdev_get_queue(bdev);
	return q ? &q->backing_dev_info : nullptr;
}

/* Queue life */

static void blk_delay_work(work_item *work)
{
	blk_queue *q = container_of(work, blk_queue, delay_work.work);
	guard<irqsave> g;
	__blk_run_queue(q);
}

// Builds a queue that has no driver function or scheduler yet; blk_init_allocated_queue adds
// those. The structure comes zeroed, so only nonzero fields, list heads and embedded objects need
// setting. A failure undoes the steps in reverse and returns null.
blk_queue *blk_alloc_queue_node(gfp_t gfp, int node)
{
	blk_queue *q = static_cast<blk_queue *>(kmem_cache_alloc(blk_requestq_cachep, gfp | __GFP_ZERO));
	if (!q)
		return nullptr;
	q->id = ida_simple_get(&blk_queue_ida, 0, 0, gfp);
	if (q->id < 0)
		goto fail_q;
	q->backing_dev_info.ra_pages = 32;
	q->backing_dev_info.state = 0;
	q->backing_dev_info.capabilities = BDI_CAP_MAP_COPY;
	q->backing_dev_info.name = "block";
	q->node = node;
	if (bdi_init(&q->backing_dev_info))
		goto fail_id;
	setup_timer(&q->timeout, blk_rq_timed_out_timer, (unsigned long)q);
	INIT_LIST_HEAD(&q->queue_head);
	INIT_LIST_HEAD(&q->timeout_list);
	INIT_LIST_HEAD(&q->icq_list);
	INIT_LIST_HEAD(&q->tag_busy_list);
	INIT_LIST_HEAD(&q->flush_queue[0]);
	INIT_LIST_HEAD(&q->flush_queue[1]);
	INIT_LIST_HEAD(&q->flush_data_in_flight);
	INIT_DELAYED_WORK(&q->delay_work, blk_delay_work);
	kobject_init(&q->kobj, &blk_queue_ktype);
	__mutex_init(&q->sysfs_lock, "&q->sysfs_lock", nullptr);
	// The queue starts with its own lock; a driver may substitute another later, and
	// blk_cleanup_queue switches back.
	q->queue_lock = &q->__queue_lock;
	/* Born in bypass: registration ends it. */
	q->bypass_depth = 1;
	queue_flag_set(QUEUE_BYPASS, q);
	return q;

fail_id:
	ida_simple_remove(&blk_queue_ida, q->id);
fail_q:
	kmem_cache_free(blk_requestq_cachep, q);
	return nullptr;
}

blk_queue *blk_alloc_queue(gfp_t gfp) { return blk_alloc_queue_node(gfp, -1); }

static void *alloc_request_struct(gfp_t gfp, void *) { return kmem_cache_alloc(request_cachep, gfp); }
static void free_request_struct(void *element, void *) { kmem_cache_free(request_cachep, element); }

// Calling this again on a list that already has its pool is harmless: it returns 0 and leaves the
// counts alone.
int blk_init_rl(request_list *rl, blk_queue *q, gfp_t gfp)
{
	if (rl->rq_pool)
		return 0;
	rl->q = q;
	rl->count[BLK_RW_SYNC] = rl->count[BLK_RW_ASYNC] = 0;
	rl->starved[BLK_RW_SYNC] = rl->starved[BLK_RW_ASYNC] = 0;
	rl->flags = 0;
	__init_waitqueue_head(&rl->wait[BLK_RW_ASYNC], "&rl->wait[BLK_RW_ASYNC]", nullptr);
	__init_waitqueue_head(&rl->wait[BLK_RW_SYNC], "&rl->wait[BLK_RW_SYNC]", nullptr);
	// The pool holds 4 requests in reserve, so an allocation that may sleep can still make
	// progress when memory is short.
	rl->rq_pool = mempool_create_node(4, alloc_request_struct, free_request_struct, nullptr, gfp, q->node);
	return rl->rq_pool ? 0 : -ENOMEM;
}

void blk_exit_rl(request_list *rl)
{
	if (rl->rq_pool)
		mempool_destroy(rl->rq_pool);
}

// Gives an allocated queue its request pool, driver function and scheduler. On failure it returns
// null without freeing q, which stays with the caller; blk_init_queue_node disposes of it through
// blk_cleanup_queue.
blk_queue *blk_init_allocated_queue(blk_queue *q, request_fn_proc *rfn, blk_queue_lock *lock)
{
	if (!q)
		return nullptr;
	if (blk_init_rl(&q->root_rl, q, GFP_KERNEL))
		return nullptr;
	q->request_fn = rfn;
	q->prep_rq_fn = nullptr;
	q->unprep_rq_fn = nullptr;
	q->queue_flags |= QUEUE_FLAG_DEFAULT;
	if (lock)
		q->queue_lock = lock;
	blk_queue_make_request(q, blk_queue_bio);
	q->sg_reserved_size = 2147483647;
	if (elevator_init(q, nullptr))
		return nullptr;
	return q;
}

blk_queue *blk_init_queue_node(request_fn_proc *rfn, blk_queue_lock *lock, int node)
{
	blk_queue *q = blk_alloc_queue_node(GFP_KERNEL, node);
	if (!q)
		return nullptr;
	if (!blk_init_allocated_queue(q, rfn, lock)) {
		blk_cleanup_queue(q);
		return nullptr;
	}
	return q;
}

blk_queue *blk_init_queue(request_fn_proc *rfn, blk_queue_lock *lock) { return blk_init_queue_node(rfn, lock, -1); }

// Takes a reference unless the queue is being torn down. A return of 1 must be paired with
// blk_put_queue; 0 means no reference was taken.
int blk_get_queue(blk_queue *q)
{
	if (blk_queue_dying(q))
		return 0;
	kobject_get(&q->kobj);
	return 1;
}

void blk_put_queue(blk_queue *q) { kobject_put(&q->kobj); }

// Tells a drain whether to keep waiting. A bypass only needs the scheduler's requests gone and the
// driver function left; a tear-down also waits for queued, allocated, in-flight and flush
// requests.
static bool queue_busy(blk_queue *q, bool drain_all)
{
	if (q->nr_rqs_elvpriv || q->request_fn_active)
		return true;
	if (!drain_all)
		return false;
	return !list_empty(&q->queue_head) || q->nr_rqs[0] || q->nr_rqs[1] || q->in_flight[0] ||
	       q->in_flight[1] || !list_empty(&q->flush_queue[0]) || !list_empty(&q->flush_queue[1]);
}

/* Entered and left with interrupts masked (the queue lock). */
static void __blk_drain_queue(blk_queue *q, bool drain_all)
{
	for (;;) {
		if (q->elevator)
			elv_drain_elevator(q);
		if (!list_empty(&q->queue_head) && q->request_fn)
			__blk_run_queue(q);
		if (!queue_busy(q, drain_all))
			break;
		// Interrupts must be on while sleeping, so that completions can run and bring down the
		// counts being waited for.
		local_irq_enable();
		msleep(10);
		local_irq_disable();
	}
	if (q->request_fn) {
		// Sleepers in get_request are all woken, because no further request may be freed to wake
		// them; on a dying queue they then give up with null.
		wake_up_all(&q->root_rl.wait[0]);
		wake_up_all(&q->root_rl.wait[1]);
	}
}

// Bypass nests: only the caller that raises the depth from 0 drains the scheduler's requests. The
// flag is set before draining, so that __get_request marks no new ones with RQ_ELVPRIV and the
// count can reach zero.
void blk_queue_bypass_start(blk_queue *q)
{
	local_irq_disable();
	bool drain = !q->bypass_depth++;
	queue_flag_set(QUEUE_BYPASS, q);
	if (drain)
		__blk_drain_queue(q, false);
	local_irq_enable();
	// Waits out code that was already running with preemption off and may have seen the flag still
	// clear.
	if (drain)
		synchronize_sched();
}

void blk_queue_bypass_end(blk_queue *q)
{
	guard<irqsave> g;
	if (!--q->bypass_depth)
		queue_flag_clear(QUEUE_BYPASS, q);
	WARN_ON_ONCE_AT(q->bypass_depth < 0, "block/blk-core", __LINE__);
}

// Tears the queue down in stages. Dying stops new requests, the drain then waits for the old ones,
// and only afterwards does dead stop the driver function, which the drain itself still needs. The
// bypass depth raised here is never lowered. The structure lives on until its last reference is
// dropped.
void blk_cleanup_queue(blk_queue *q)
{
	mutex_lock(&q->sysfs_lock);
	queue_flag_set(QUEUE_DYING, q);
	local_irq_disable();
	q->bypass_depth++;
	queue_flag_set(QUEUE_BYPASS, q);
	queue_flag_set(QUEUE_NOMERGES, q);
	queue_flag_set(QUEUE_NOXMERGES, q);
	local_irq_enable();
	mutex_unlock(&q->sysfs_lock);

	local_irq_disable();
	__blk_drain_queue(q, true);
	queue_flag_set(QUEUE_DEAD, q);
	local_irq_enable();

	del_timer_sync(&q->backing_dev_info.laptop_mode_wb_timer);
	// The timer and delayed work are stopped before the reference goes, since both lead back to
	// this queue.
	blk_sync_queue(q);
	{
		guard<irqsave> g;
		// Other references may keep the queue alive after the driver's lock has gone, so it
		// returns to its own lock.
		q->queue_lock = &q->__queue_lock;
	}
	blk_put_queue(q);
}

/* Requests */

void blk_rq_init(blk_queue *q, request *rq)
{
	memset(rq, 0, sizeof(*rq));
	INIT_LIST_HEAD(&rq->queuelist);
	INIT_LIST_HEAD(&rq->timeout_list);
	INIT_LIST_HEAD(&rq->done_link);
	rq->cpu = -1;
	rq->q = q;
	rq->sector = ~0ull;
	INIT_HLIST_NODE(&rq->hash);
	RB_CLEAR_NODE(&rq->rb_node);
	rq->cmd = rq->cmd_buf;
	rq->cmd_len = 16;
	rq->tag = -1;
	rq->ref_count = 1;
	rq->start_time = jiffies;
}

/* Lowers the counts of a freed request and wakes a waiter where there is room. */
static void __freed_request(request_list *rl, int sync)
{
	blk_queue *q = rl->q;
	if (rl->count[sync] < int(q->nr_congestion_off))
		clear_bdi_congested(&q->backing_dev_info, sync);
	// The count has already been lowered, so this asks whether one more fits. With 128 requests, a
	// count of 127 wakes a waiter and clears the full mark.
	if (rl->count[sync] + 1 <= int(q->nr_requests)) {
		if (waitqueue_active(&rl->wait[sync]))
			wake_up(&rl->wait[sync]);
		rl->flags &= ~(sync ? RL_SYNCFULL : RL_ASYNCFULL);
	}
}

static void freed_request(request_list *rl, u32 flags)
{
	blk_queue *q = rl->q;
	int sync = rq_is_sync(flags);
	q->nr_rqs[sync]--;
	rl->count[sync]--;
	if (flags & RQ_ELVPRIV)
		q->nr_rqs_elvpriv--;
	__freed_request(rl, sync);
	// A starved direction has no requests of its own whose release would wake its waiters, so a
	// release in the other direction does it.
	if (rl->starved[sync ^ 1])
		__freed_request(rl, sync ^ 1);
}

constexpr unsigned long BLK_BATCH_TIME = 20; /* jiffies */

/* A batching task may take requests past a full pool: a fresh batch, or one begun within 20 jiffies. */
static bool ioc_batching(blk_queue *q, io_context *ioc)
{
	if (!ioc)
		return false;
	return ioc->nr_batch_requests == int(q->nr_batching) ||
	       (ioc->nr_batch_requests > 0 && time_before(jiffies, ioc->last_waited + BLK_BATCH_TIME));
}

// Starts a batch for the task unless one is still running; renewing a live batch would let a task
// stay past the limit indefinitely.
static void ioc_set_batching(blk_queue *q, io_context *ioc)
{
	if (!ioc || ioc_batching(q, ioc))
		return;
	ioc->nr_batch_requests = int(q->nr_batching);
	ioc->last_waited = jiffies;
}

/* The submitting task's context; going without one only costs its scheduler state. */
static void create_io_context(gfp_t gfp, int node)
{
	WARN_ON_ONCE_AT(irqs_disabled(), "block/blk", __LINE__);
	if (!current->io_context)
		create_task_io_context(current, gfp, node);
}

/*
 * One request from the pool, or null: entered with the queue lock held
 * (interrupts masked); a request comes back with it released.
 */
static request *__get_request(request_list *rl, u32 rw_flags, bio *b, gfp_t gfp)
{
	blk_queue *q = rl->q;
	int sync = rq_is_sync(rw_flags);
	io_context *ioc = current->io_context;
	elevator_kind *et = q->elevator ? q->elevator->type : nullptr;
	io_cq *icq = nullptr;
	if (blk_queue_dying(q))
		return nullptr;
	int may_queue = elv_may_queue(q, int(rw_flags));
	if (may_queue == ELV_MQUEUE_NO)
		goto rq_starved;
	// Limits apply in steps. With 128 requests and marks as above, the 113th reports congestion.
	// The 128th marks the pool full and lets its taker start a batch; after that only batching
	// tasks, or those the scheduler insists on, get through.
	if (rl->count[sync] + 1 >= int(q->nr_congestion_on)) {
		if (rl->count[sync] + 1 >= int(q->nr_requests)) {
			unsigned full = sync ? RL_SYNCFULL : RL_ASYNCFULL;
			if (!(rl->flags & full)) {
				ioc_set_batching(q, ioc);
				rl->flags |= full;
			} else if (may_queue != ELV_MQUEUE_MUST && !ioc_batching(q, ioc)) {
				return nullptr;
			}
		}
		set_bdi_congested(&q->backing_dev_info, sync);
	}
	// Even batching tasks stop at one and a half times the pool: 192 for 128 requests.
	if (rl->count[sync] >= int(3 * q->nr_requests / 2))
		return nullptr;
	// The counts are raised before interrupts come back on, so a drain sees this request while it
	// is still being allocated.
	q->nr_rqs[sync]++;
	rl->count[sync]++;
	rl->starved[sync] = 0;
	/* A flush never enters the scheduler; nor does anything while the queue is bypassed. */
	if (!blk_queue_flag(q, QUEUE_BYPASS) && !(b && (b->bi_rw & (RQ_FLUSH | RQ_FUA)))) {
		rw_flags |= RQ_ELVPRIV;
		q->nr_rqs_elvpriv++;
		if (et && et->icq_cache && ioc)
			icq = ioc_lookup_icq(ioc, q);
	}
	if (blk_queue_flag(q, QUEUE_IO_STAT))
		rw_flags |= RQ_IO_STAT;
	{
		local_irq_enable();
		request *rq = static_cast<request *>(mempool_alloc(rl->rq_pool, gfp));
		if (!rq) {
			local_irq_disable();
			// Gives back the counts taken above, including the scheduler's when rw_flags carries
			// RQ_ELVPRIV.
			freed_request(rl, rw_flags);
			goto rq_starved;
		}
		blk_rq_init(q, rq);
		rq->cmd_flags = rw_flags | RQ_ALLOCED;
		if (rq->cmd_flags & RQ_ELVPRIV) {
			if (et && et->icq_cache && !icq && ioc)
				icq = ioc_create_icq(ioc, q, gfp);
			rq->elv.icq = icq;
			// Failed scheduler data does not fail the request. It loses RQ_ELVPRIV and its count,
			// so __blk_put_request will neither hand it to the scheduler nor lower that count
			// again.
			if ((et && et->icq_cache && !icq) || elv_set_request(q, rq, b, gfp)) {
				static DEFINE_RATELIMIT_STATE(aux_failures, 5 * HZ, 10);
				if (__ratelimit(&aux_failures))
					printk(KERN_WARNING "%s: request aux data allocation failed, iosched may be disturbed\n",
					       q->backing_dev_info.dev ? dev_name(q->backing_dev_info.dev) : "?");
				rq->cmd_flags &= ~RQ_ELVPRIV;
				rq->elv.icq = nullptr;
				guard<irqsave> g;
				q->nr_rqs_elvpriv--;
			} else if (icq) {
				// The request holds its own reference to the I/O context, which __blk_put_request
				// drops.
				get_io_context(icq->ioc);
			}
		}
		if (ioc_batching(q, ioc))
			ioc->nr_batch_requests--;
		return rq;
	}
rq_starved:
	// With no request of this direction outstanding, nothing would wake a waiter here, so the mark
	// asks freed_request to do it from the other direction.
	if (!rl->count[sync])
		rl->starved[sync] = 1;
	return nullptr;
}

// Retries until a request is had, sleeping between attempts if gfp allows it. A request returns
// with interrupts on, null with them masked, so callers must unmask them after a failure.
static request *get_request(blk_queue *q, u32 rw_flags, bio *b, gfp_t gfp)
{
	request_list *rl = &q->root_rl;
	int sync = rq_is_sync(rw_flags);
	for (;;) {
		request *rq = __get_request(rl, rw_flags, b, gfp);
		if (rq)
			return rq;
		if (!(gfp & __GFP_WAIT) || blk_queue_dying(q))
			return nullptr;
		DEFINE_WAIT(wait);
		// The task joins the wait queue before interrupts are unmasked, so a release in between
		// still wakes it. Waiting is exclusive, so one freed request does not rouse every sleeper.
		prepare_to_wait_exclusive(&rl->wait[sync], &wait, TASK_UNINTERRUPTIBLE);
		local_irq_enable();
		io_schedule();
		/* A task woken for a request gets to submit a burst. */
		ioc_set_batching(q, current->io_context);
		local_irq_disable();
		finish_wait(&rl->wait[sync], &wait);
	}
}

request *blk_get_request(blk_queue *q, int rw, gfp_t gfp)
{
	BUG_ON(rw != READ && rw != WRITE);
	/* As for a bio: a command of a task that never did I/O is still its scheduler's to see. */
	create_io_context(gfp, q->node);
	local_irq_disable();
	request *rq = get_request(q, u32(rw), nullptr, gfp);
	if (!rq)
		local_irq_enable();
	return rq;
}

// Builds a request from a chain of bios linked by bi_next. Failure comes back as an error pointer,
// not as null.
request *blk_make_request(blk_queue *q, bio *b, gfp_t gfp)
{
	request *rq = blk_get_request(q, b->bi_rw & RQ_WRITE ? WRITE : READ, gfp);
	if (!rq)
		return ERR_PTR<request>(-ENOMEM);
	for (; b; b = b->bi_next) {
		int ret = blk_rq_append_bio(q, rq, b);
		if (ret) {
			/* The chain stays the caller's: only the request goes. */
			rq->bio = rq->biotail = nullptr;
			blk_put_request(rq);
			return ERR_PTR<request>(ret);
		}
	}
	return rq;
}

// Drops a reference, and the last one returns the request to its pool. It must run with interrupts
// masked; blk_put_request is the form that masks them itself.
void __blk_put_request(blk_queue *q, request *rq)
{
	if (!q)
		return;
	if (--rq->ref_count)
		return;
	elv_completed_request(q, rq);
	WARN_ON_AT(rq->bio, "block/blk-core", __LINE__);
	if (rq->cmd_flags & RQ_ALLOCED) {
		// The flags are copied because freed_request needs them after the request's memory has
		// gone back to the pool.
		u32 flags = rq->cmd_flags;
		BUG_ON(!list_empty(&rq->queuelist));
		BUG_ON(!hlist_unhashed(&rq->hash));
		if (flags & RQ_ELVPRIV) {
			elv_put_request(q, rq);
			if (rq->elv.icq)
				put_io_context(rq->elv.icq->ioc);
		}
		mempool_free(rq, q->root_rl.rq_pool);
		freed_request(&q->root_rl, flags);
	}
}

void blk_put_request(request *rq)
{
	blk_queue *q = rq->q;
	if (!q)
		return;
	guard<irqsave> g;
	__blk_put_request(q, rq);
}

// Puts a started request back on the queue. Its timer, completion mark and tag are undone first,
// so that it can be started and completed afresh.
void blk_requeue_request(blk_queue *q, request *rq)
{
	blk_delete_timer(rq);
	clear_bit(RQ_ATOM_COMPLETE, &rq->atomic_flags);
	if (blk_rq_tagged(rq))
		blk_queue_end_tag(q, rq);
	BUG_ON(!list_empty(&rq->queuelist));
	elv_requeue_request(q, rq);
}

/* Dispatch */

/* The head of the dispatch list, refilled from the scheduler when empty. */
static request *__elv_next_request(blk_queue *q)
{
	for (;;) {
		if (!list_empty(&q->queue_head))
			return list_first_entry(&q->queue_head, request, queuelist);
		// While a flush is running that the device cannot queue beside other commands, dispatch is
		// held back and the delay is noted.
		if (q->flush_pending_idx != q->flush_running_idx && q->flush_not_queueable) {
			q->flush_queue_delayed = 1;
			return nullptr;
		}
		if (blk_queue_dying(q) || !q->elevator || !q->elevator->type->ops.dispatch(q, 0))
			return nullptr;
	}
}

// Returns the next request ready for the driver but leaves it on the queue, so repeated calls may
// return the same one. RQ_STARTED keeps the scheduler from being told twice, and RQ_DONTPREP skips
// preparation already done.
request *blk_peek_request(blk_queue *q)
{
	for (;;) {
		request *rq = __elv_next_request(q);
		if (!rq)
			return nullptr;
		if (!(rq->cmd_flags & RQ_STARTED)) {
			if (rq->cmd_flags & RQ_SORTED)
				elv_activate_rq(q, rq);
			/* Set even when the driver does not take it now: later requests may not pass it. */
			rq->cmd_flags |= RQ_STARTED;
		}
		if (!q->boundary_rq || q->boundary_rq == rq) {
			q->end_sector = rq->sector + (rq->data_len >> 9);
			q->boundary_rq = nullptr;
		}
		if (rq->cmd_flags & RQ_DONTPREP)
			return rq;
		// Room for the drain buffer is one extra segment. A deferral takes it back, because the
		// next peek would add it again; with RQ_DONTPREP set, that peek returns before adding.
		if (q->dma_drain_size && rq->data_len)
			rq->nr_phys_segments++;
		if (!q->prep_rq_fn)
			return rq;
		int ret = q->prep_rq_fn(q, rq);
		if (ret == BLKPREP_OK)
			return rq;
		if (ret == BLKPREP_DEFER) {
			if (q->dma_drain_size && rq->data_len && !(rq->cmd_flags & RQ_DONTPREP))
				rq->nr_phys_segments--;
			return nullptr;
		}
		if (ret == BLKPREP_KILL) {
			rq->cmd_flags |= RQ_QUIET;
			// A killed request has to be started before it can be ended, which also takes it off
			// the queue so that the loop moves on.
			blk_start_request(rq);
			__blk_end_request_all(rq, -EIO);
			continue;
		}
		printk(KERN_ERR "%s: bad return=%d\n", "blk_peek_request", ret);
		return rq;
	}
}

void blk_start_request(request *rq)
{
	BUG_ON(list_empty(&rq->queuelist) || !hlist_unhashed(&rq->hash));
	list_del_init(&rq->queuelist);
	/* Only what the driver saw is counted: completion uncounts only that (an abort starts unseen requests). */
	if (blk_fs_request(rq) && (rq->cmd_flags & RQ_STARTED))
		rq->q->in_flight[rq_is_sync(rq->cmd_flags)]++;
	// Nothing has been transferred yet, so the whole length is still outstanding; a paired request
	// in next_rq gets the same treatment.
	rq->resid_len = rq->data_len;
	if (rq->next_rq)
		rq->next_rq->resid_len = rq->next_rq->data_len;
	blk_add_timer(rq);
}

request *blk_fetch_request(blk_queue *q)
{
	request *rq = blk_peek_request(q);
	if (rq)
		blk_start_request(rq);
	return rq;
}

void __blk_run_queue_uncond(blk_queue *q)
{
	if (blk_queue_dead(q))
		return;
	// This is a count because a driver may unmask interrupts inside request_fn; queue_busy reads
	// it so that a drain waits for the driver to leave.
	q->request_fn_active++;
	q->request_fn(q);
	q->request_fn_active--;
}

void __blk_run_queue(blk_queue *q)
{
	if (blk_queue_stopped(q))
		return;
	__blk_run_queue_uncond(q);
}

void blk_run_queue(blk_queue *q)
{
	guard<irqsave> g;
	__blk_run_queue(q);
}

// Leaves the run to kblockd, with a delay of 0 that also brings forward a run already pending for
// later.
void blk_run_queue_async(blk_queue *q)
{
	if (!blk_queue_stopped(q) && !blk_queue_dead(q))
		mod_delayed_work_on(WORK_CPU_UNBOUND, kblockd_workqueue, &q->delay_work, 0);
}

void blk_delay_queue(blk_queue *q, unsigned long msecs)
{
	if (!blk_queue_dead(q))
		queue_delayed_work(kblockd_workqueue, &q->delay_work, msecs_to_jiffies(msecs));
}

// Cancels a pending run without waiting for one in progress; blk_sync_queue is the call that
// waits.
void blk_stop_queue(blk_queue *q)
{
	cancel_delayed_work(&q->delay_work);
	queue_flag_set(QUEUE_STOPPED, q);
}

void blk_start_queue(blk_queue *q)
{
	WARN_ON_AT(!irqs_disabled(), "block/blk-core", __LINE__);
	queue_flag_clear(QUEUE_STOPPED, q);
	// The stopped flag was cleared just above, so the unconditional form skips testing it again.
	__blk_run_queue_uncond(q);
}

void blk_sync_queue(blk_queue *q)
{
	del_timer_sync(&q->timeout);
	cancel_delayed_work_sync(&q->delay_work);
}

int kblockd_schedule_work(blk_queue *, work_item *work) { return queue_work(kblockd_workqueue, work); }

int kblockd_schedule_delayed_work(blk_queue *, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(kblockd_workqueue, dwork, delay);
}

/* Submission */

void blk_rq_bio_prep(blk_queue *q, request *rq, bio *b)
{
	// Only the direction is taken from the bio here; init_request_from_bio copies the other shared
	// flags.
	rq->cmd_flags |= b->bi_rw & RQ_WRITE;
	if (bio_has_data(b)) {
		rq->nr_phys_segments = bio_phys_segments(q, b);
		rq->buffer = static_cast<char *>(page_address(bio_iovec(b)->bv_page)) + bio_iovec(b)->bv_offset;
	}
	rq->data_len = b->bi_size;
	rq->bio = rq->biotail = b;
	if (b->bi_bdev)
		rq->rq_disk = b->bi_bdev->bd_disk;
}

void init_request_from_bio(request *rq, bio *b)
{
	rq->cmd_type = RQ_TYPE_FS;
	rq->cmd_flags |= b->bi_rw & RQ_COMMON_MASK;
	if (b->bi_rw & RQ_READAHEAD)
		rq->cmd_flags |= RQ_FAILFAST_MASK;
	rq->errors = 0;
	rq->sector = b->bi_sector;
	// The upper 16 bits of bi_rw carry the I/O priority.
	rq->ioprio = u16(b->bi_rw >> 16);
	blk_rq_bio_prep(rq->q, rq, b);
}

/* What a request gains with a merged bio: its bytes, the better priority, a merge in the statistics. */
static void bio_merged_into(request *req, bio *b)
{
	req->data_len += b->bi_size;
	req->ioprio = (unsigned short)ioprio_best(req->ioprio, (unsigned short)(b->bi_rw >> 16));
	drive_stat_acct(req, 0);
}

static bool bio_attempt_back_merge(blk_queue *q, request *req, bio *b)
{
	if (!ll_back_merge_fn(q, req, b))
		return false;
	// The two sides differ in their fail-fast bits, so the request is marked mixed before the bio
	// joins, while its present bios still share one setting.
	if ((req->cmd_flags ^ b->bi_rw) & RQ_FAILFAST_MASK)
		blk_rq_set_mixed_merge(req);
	req->biotail->bi_next = b;
	req->biotail = b;
	bio_merged_into(req, b);
	return true;
}

// Puts the bio at the head of the request, so start sector and buffer must move to it: a bio at
// sector 92 with 8 sectors joins a request at 100, which then starts at 92.
static bool bio_attempt_front_merge(blk_queue *q, request *req, bio *b)
{
	if (!ll_front_merge_fn(q, req, b))
		return false;
	if ((req->cmd_flags ^ b->bi_rw) & RQ_FAILFAST_MASK)
		blk_rq_set_mixed_merge(req);
	b->bi_next = req->bio;
	req->bio = b;
	if (bio_has_data(b))
		req->buffer = static_cast<char *>(page_address(bio_iovec(b)->bv_page)) + bio_iovec(b)->bv_offset;
	req->sector = b->bi_sector;
	bio_merged_into(req, b);
	return true;
}

/* A back or front merge as blk_try_merge or the scheduler offered it. */
static bool bio_attempt_merge(blk_queue *q, request *req, bio *b, int how)
{
	if (how == ELV_BACK_MERGE)
		return bio_attempt_back_merge(q, req, b);
	if (how == ELV_FRONT_MERGE)
		return bio_attempt_front_merge(q, req, b);
	return false;
}

/*
 * Merges the bio into one of the task's plugged requests, newest first,
 * without the queue lock; counts the plugged requests of q on the way.
 */
static bool attempt_plug_merge(blk_queue *q, bio *b, unsigned *request_count)
{
	blk_plug *plug = get_current()->plug;
	if (!plug)
		return false;
	request *rq;
	list_for_each_entry_reverse(rq, &plug->list, queuelist) {
		if (rq->q != q)
			continue;
		(*request_count)++;
		// Plugged requests of this queue are counted whether or not they can merge, since
		// blk_queue_bio uses the total to decide when the plug is full.
		if (!blk_rq_merge_ok(rq, b))
			continue;
		if (bio_attempt_merge(q, rq, b, blk_try_merge(rq, b)))
			return true;
	}
	return false;
}

/* Merges the bio into a request the scheduler holds; entered and left with the queue lock. */
static bool attempt_elv_merge(blk_queue *q, bio *b)
{
	request *req = nullptr;
	int how = elv_merge(q, &req, b);
	if (!bio_attempt_merge(q, req, b, how))
		return false;
	elv_bio_merged(q, req, b);
	/* The grown request may now meet its neighbour. */
	int joined = how == ELV_BACK_MERGE ? attempt_back_merge(q, req) : attempt_front_merge(q, req);
	// If two requests were joined, the scheduler is not told separately about this one's new
	// bounds.
	if (!joined)
		elv_merged_request(q, req, how);
	return true;
}

// Tries the cheapest outcome first: a merge into the task's own plug, then into the scheduler, and
// only then a new request. Flush and FUA bios skip both merges. A bio that gets no request is
// ended with -ENODEV.
void blk_queue_bio(blk_queue *q, bio *b)
{
	unsigned request_count = 0;
	int where = ELV_INSERT_SORT;
	if (b->bi_rw & (RQ_FLUSH | RQ_FUA)) {
		where = ELV_INSERT_FLUSH;
		local_irq_disable();
	} else {
		if (attempt_plug_merge(q, b, &request_count))
			return;
		local_irq_disable();
		if (attempt_elv_merge(q, b)) {
			local_irq_enable();
			return;
		}
	}
	u32 rw_flags = (b->bi_rw & RQ_WRITE) | (b->bi_rw & RQ_SYNC);
	request *rq = get_request(q, rw_flags, b, GFP_NOIO);
	if (!rq) {
		local_irq_enable();
		bio_endio(b, -ENODEV);
		return;
	}
	init_request_from_bio(rq, b);
	if (blk_queue_flag(q, QUEUE_SAME_COMP))
		rq->cpu = 0;
	blk_plug *plug = get_current()->plug;
	if (plug) {
		// A full plug is flushed before the new request is added, so that request starts the next
		// group.
		if (!list_empty(&plug->list) && request_count >= BLK_MAX_REQUEST_COUNT)
			blk_flush_plug_list(plug, false);
		// The insertion mode in where is not stored; blk_flush_plug_list works it out again from
		// the request's flags.
		list_add_tail(&rq->queuelist, &plug->list);
		drive_stat_acct(rq, 1);
		return;
	}
	// get_request came back with interrupts on, so they are masked again for the insertion and the
	// run.
	guard<irqsave> g;
	drive_stat_acct(rq, 1);
	__elv_add_request(q, rq, where);
	__blk_run_queue(q);
}

/* The name of the bio's device, or its number when no disk is there to name it. */
static const char *bio_devname(const bio *b, char *buf)
{
	block_device *bdev = b->bi_bdev;
	if (bdev->bd_disk && bdev->bd_part)
		return bdevname(bdev, buf);
	return __bdevname(bdev->bd_dev, buf);
}

static void handle_bad_sector(bio *b)
{
	char name[BDEVNAME_SIZE];
	printk(KERN_INFO "attempt to access beyond end of device\n");
	printk(KERN_INFO "%s: rw=%ld, want=%llu, limit=%llu\n", bio_devname(b, name), long(b->bi_rw),
	       (unsigned long long)(b->bi_sector + bio_sectors(b)),
	       (unsigned long long)(b->bi_bdev->bd_inode ? b->bi_bdev->bd_inode->i_size >> 9 : 0));
	b->bi_flags |= 1u << BIO_EOF;
}

/* Whether the bio ends beyond its device; 0 sectors and an unknown size pass. */
static bool bio_check_eod(bio *b, unsigned nr_sectors)
{
	if (!nr_sectors || !b->bi_bdev->bd_inode)
		return false;
	u64 maxsector = u64(b->bi_bdev->bd_inode->i_size) >> 9;
	// Subtracting avoids an overflow of start plus length, and the first test keeps the
	// subtraction from wrapping. On a 1000-sector device, 8 sectors may start at 992 but not at
	// 993.
	if (maxsector && (maxsector < nr_sectors || maxsector - nr_sectors < b->bi_sector)) {
		handle_bad_sector(b);
		return true;
	}
	return false;
}

/* A bio for a partition goes to its whole disk, at the partition's start. */
static void blk_partition_remap(bio *b)
{
	block_device *bdev = b->bi_bdev;
	if (bio_sectors(b) && bdev->bd_whole && bdev != bdev->bd_whole) {
		// Sector 10 of a partition that starts at 2048 becomes sector 2058 of the disk.
		b->bi_sector += bdev->bd_part->start_sect;
		b->bi_bdev = bdev->bd_whole;
	}
}

/* 0 when the bio may go to its queue; otherwise it has been ended. */
static int generic_make_request_checks(bio *b)
{
	unsigned nr_sectors = bio_sectors(b);
	int err = -EIO;
	if (bio_check_eod(b, nr_sectors))
		goto end_io;
	{
		blk_queue *q = bdev_get_queue(b->bi_bdev);
		char name[BDEVNAME_SIZE];
		if (!q) {
			printk(KERN_ERR "generic_make_request: Trying to access nonexistent block-device %s (%llu)\n",
			       bio_devname(b, name), (unsigned long long)b->bi_sector);
			goto end_io;
		}
		if (bio_has_data(b) && !(b->bi_rw & RQ_WRITE_SAME) && nr_sectors > q->limits.max_hw_sectors) {
			printk(KERN_ERR "bio too big device %s (%u > %u)\n", bio_devname(b, name),
			       nr_sectors, q->limits.max_hw_sectors);
			goto end_io;
		}
		blk_partition_remap(b);
		// The first check used the partition's size; after the remap the same bio is held against
		// the whole disk.
		if (bio_check_eod(b, nr_sectors))
			goto end_io;
		// A queue without flush support drops these bits. An empty flush then has nothing left to
		// do and ends with success, while one with data goes on as a plain write.
		if ((b->bi_rw & (RQ_FLUSH | RQ_FUA)) && !q->flush_flags) {
			b->bi_rw &= ~(RQ_FLUSH | RQ_FUA);
			if (!nr_sectors) {
				err = 0;
				goto end_io;
			}
		}
		/* The secure bit only qualifies a discard. */
		if (((b->bi_rw & RQ_DISCARD) &&
		     (!blk_queue_flag(q, QUEUE_DISCARD) ||
		      ((b->bi_rw & RQ_SECURE) && !blk_queue_flag(q, QUEUE_SECDISCARD)))) ||
		    ((b->bi_rw & RQ_WRITE_SAME) && !q->limits.max_write_same_sectors)) {
			err = -EOPNOTSUPP;
			goto end_io;
		}
		/* Only a bio that goes on to its queue gives the task an I/O context. */
		create_io_context(GFP_ATOMIC, q->node);
	}
	return 0;
end_io:
	bio_endio(b, err);
	return -1;
}

// Turns recursion into a loop. When a make_request_fn submits further bios, the inner call finds
// tsk->bio_list set, appends the bio and returns; the outermost call takes them up one by one.
// Stacked devices therefore do not deepen the kernel stack.
void generic_make_request(bio *b)
{
	task_struct *tsk = get_current();
	if (generic_make_request_checks(b))
		return;
	if (tsk->bio_list) {
		bio_list_add(tsk->bio_list, b);
		return;
	}
	BUG_ON(b->bi_next);
	bio_list list_on_stack = {};
	tsk->bio_list = &list_on_stack;
	do {
		blk_queue *q = bdev_get_queue(b->bi_bdev);
		q->make_request_fn(q, b);
		b = bio_list_pop(tsk->bio_list);
	} while (b);
	// The list lives in this stack frame, so the pointer must be cleared before returning; a stale
	// one would also make the next submission queue its bio and leave.
	tsk->bio_list = nullptr;
}

void submit_bio(int rw, bio *b)
{
	b->bi_rw |= u32(rw);
	if (bio_has_data(b)) {
		unsigned count;
		if (b->bi_rw & RQ_WRITE_SAME) {
			blk_queue *q = bdev_get_queue(b->bi_bdev);
			// A write-same bio carries a single logical block of data however many sectors it
			// covers, so 4096 bytes count as 8 sectors.
			count = q && q->limits.logical_block_size ? q->limits.logical_block_size >> 9 : 1;
		} else {
			count = bio_sectors(b);
		}
		count_vm_events(b->bi_rw & RQ_WRITE ? PGPGOUT : PGPGIN, count);
		if (block_dump) {
			char name[BDEVNAME_SIZE];
			printk(KERN_DEBUG "%s(%d): %s block %llu on %s (%u sectors)\n", get_current()->comm,
			       task_pid_nr(get_current()), b->bi_rw & RQ_WRITE ? "WRITE" : "READ",
			       (unsigned long long)b->bi_sector, bio_devname(b, name), count);
		}
	}
	generic_make_request(b);
}

/* Plugging */

void blk_start_plug(blk_plug *plug)
{
	plug->magic = PLUG_MAGIC;
	INIT_LIST_HEAD(&plug->list);
	INIT_LIST_HEAD(&plug->cb_list);
	// An outer plug stays in charge: a nested one is not installed, so its list stays empty and
	// blk_finish_plug leaves the outer plug in place.
	if (!get_current()->plug)
		get_current()->plug = plug;
}

static bool plug_rq_before(const request *a, const request *b)
{
	if (a->q != b->q)
		return uintptr_t(a->q) < uintptr_t(b->q);
	return a->sector < b->sector;
}

/* Stable insertion sort of the plugged requests by queue, then sector. */
static void sort_plug_list(list_head *list)
{
	LIST_HEAD(sorted);
	while (!list_empty(list)) {
		request *rq = list_first_entry(list, request, queuelist);
		list_del(&rq->queuelist);
		// The search runs from the tail, so requests that arrive in order take one comparison
		// each. The comparison is strict, so equal sectors keep their order of arrival.
		list_head *pos = sorted.prev;
		while (pos != &sorted && plug_rq_before(rq, list_entry(pos, request, queuelist)))
			pos = pos->prev;
		list_add(&rq->queuelist, pos);
	}
	list_splice_init(&sorted, list);
}

static void flush_plug_callbacks(blk_plug *plug, bool from_schedule)
{
	while (!list_empty(&plug->cb_list)) {
		LIST_HEAD(callbacks);
		// Callbacks are moved to a local list first, because one may register another; the outer
		// loop repeats until none are left.
		list_splice_init(&plug->cb_list, &callbacks);
		while (!list_empty(&callbacks)) {
			blk_plug_cb *cb = list_first_entry(&callbacks, blk_plug_cb, list);
			list_del(&cb->list);
			// The entry is not touched after this call, so the callback may free it.
			cb->callback(cb, from_schedule);
		}
	}
}

// On the scheduling path the run goes to kblockd instead of entering the driver from there.
static void queue_unplugged(blk_queue *q, bool from_schedule)
{
	if (from_schedule)
		blk_run_queue_async(q);
	else
		__blk_run_queue(q);
}

void blk_flush_plug_list(blk_plug *plug, bool from_schedule)
{
	BUG_ON(plug->magic != PLUG_MAGIC);
	// Callbacks come first because they may submit I/O that lands on this plug; the emptiness test
	// below then sees it.
	flush_plug_callbacks(plug, from_schedule);
	if (list_empty(&plug->list))
		return;
	LIST_HEAD(list);
	list_splice_init(&plug->list, &list);
	sort_plug_list(&list);
	guard<irqsave> g;
	blk_queue *q = nullptr;
	while (!list_empty(&list)) {
		request *rq = list_first_entry(&list, request, queuelist);
		list_del_init(&rq->queuelist);
		BUG_ON(!rq->q);
		// Sorting has put each queue's requests together, so a queue is run once, when the next
		// queue begins or the list ends.
		if (rq->q != q) {
			if (q)
				queue_unplugged(q, from_schedule);
			q = rq->q;
		}
		if (blk_queue_dying(q)) {
			__blk_end_request_all(rq, -ENODEV);
			continue;
		}
		__elv_add_request(q, rq, rq->cmd_flags & (RQ_FLUSH | RQ_FUA) ? ELV_INSERT_FLUSH : ELV_INSERT_SORT_MERGE);
	}
	if (q)
		queue_unplugged(q, from_schedule);
}

void blk_finish_plug(blk_plug *plug)
{
	blk_flush_plug_list(plug, false);
	if (get_current()->plug == plug)
		get_current()->plug = nullptr;
}

// Returns the entry already registered for this callback and data, or adds a new one. The size
// lets a caller embed blk_plug_cb at the start of a larger structure, whose remaining bytes start
// as zero. Null means no plug or no memory, so the caller must do without deferral.
blk_plug_cb *blk_check_plugged(blk_plug_cb_fn *unplug, void *data, int size)
{
	blk_plug *plug = get_current()->plug;
	if (!plug)
		return nullptr;
	blk_plug_cb *cb;
	list_for_each_entry(cb, &plug->cb_list, list)
		if (cb->callback == unplug && cb->data == data)
			return cb;
	BUG_ON(size < int(sizeof(*cb)));
	cb = static_cast<blk_plug_cb *>(kmalloc(size, GFP_ATOMIC | __GFP_ZERO));
	if (!cb)
		return nullptr;
	cb->data = data;
	cb->callback = unplug;
	list_add(&cb->list, &plug->cb_list);
	return cb;
}

/* Start-up, from the disks' initialisation (genhd_device_init). */
int __init blk_dev_init()
{
	// WQ_MEM_RECLAIM guarantees a worker even when memory is short, which matters because writing
	// pages out may depend on these queue runs.
	kblockd_workqueue = alloc_workqueue("kblockd", WQ_MEM_RECLAIM | WQ_HIGHPRI, 0);
	if (!kblockd_workqueue)
		panic("Failed to create kblockd\n");
	// SLAB_PANIC halts the boot on failure, so neither cache pointer needs a null check.
	request_cachep = kmem_cache_create("blkdev_requests", sizeof(request), 0, SLAB_PANIC, nullptr);
	blk_requestq_cachep = kmem_cache_create("blkdev_queue", sizeof(blk_queue), 0, SLAB_PANIC, nullptr);
	return 0;
}

