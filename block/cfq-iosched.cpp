/*
 * CFQ: one queue of requests per task and disk for synchronous I/O, one
 * per priority for asynchronous writes, served in turns of a time slice
 * chosen by I/O priority class and level. Busy queues wait on service
 * trees by workload (class and kind of I/O); the one group of the disk
 * is charged for the time its queues use. Everything runs with the queue
 * lock held (interrupts masked) unless said otherwise.
 */
#include <asm/page.h>
#include <qarno/bio.h>
#include <qarno/bitops.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/iocontext.h>
#include <qarno/ioprio.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/sched/entity.h>
#include <qarno/slab.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>

#include "cfq-iosched.h"

// Requests get a queue in cfq_set_request, then cfq_insert_request files them by age and by sector
// and may preempt the active queue. cfq_dispatch_requests selects a queue through group, workload
// and service tree, and an unforced call moves at most one request on. cfq_completed_request
// starts the slice at its first completion, may stretch it for one more request, and ends it or
// arms the idle timer. __cfq_slice_expired is the common end of a turn: it charges the group, then
// drops the queue or sorts it in again. Queues live by reference count, held by contexts,
// requests, the shared async slots and pending merges.
kmem_cache *cfq_pool;

namespace {

/* System-wide defaults; a new disk starts from them. */
constexpr unsigned cfq_quantum = 8;
constexpr unsigned cfq_fifo_expire[2] = { 250, 125 }; /* ms: async, sync */
constexpr unsigned cfq_back_max = 16 * 1024;          /* KiB */
// Multiplies the distance of a backward seek when two requests are compared, so 40 sectors back
// count as much as 80 sectors ahead.
constexpr unsigned cfq_back_penalty = 2;
constexpr unsigned cfq_slice_sync = 100;              /* ms */
constinit unsigned cfq_slice_async = 40;              /* ms */
constexpr unsigned cfq_slice_async_rq = 2;
constinit unsigned cfq_slice_idle = 8;                /* ms */
constinit unsigned cfq_group_idle = 8;                /* ms; no groups to idle for: 0 from start-up */
constexpr unsigned cfq_target_latency = 300;          /* ms */

constexpr unsigned long CFQ_IDLE_DELAY = 200;  /* key gap of idle-class queues and new groups */
constexpr unsigned long CFQ_FRONT_ADVANCE = HZ; /* a preempting queue goes this far before the first */
// Floor for a workload's share, so that rounding in choose_wl_class_and_type cannot leave it with
// no time at all.
constexpr unsigned long CFQ_MIN_TT = 2;
constexpr long CFQ_SLICE_SCALE = 5;
constexpr int CFQ_HW_QUEUE_MIN = 5;
constexpr unsigned CFQ_HW_SAMPLES = 50;
// Fixed-point shift of vfraction: 1 << 12, or 4096, stands for the whole device.
constexpr unsigned CFQ_SERVICE_SHIFT = 12;
constexpr unsigned CFQQ_SEEK_THR = 800;       /* sectors */
constexpr u64 CFQQ_CLOSE_THR = 8192;          /* sectors */
constexpr unsigned CFQQ_SECT_THR_NONROT = 64; /* sectors */
// In units of 256 per full sample, decayed by an eighth each time. The count runs 32, 60, 84, so
// the third request is the first to make the average count.
constexpr unsigned long CFQ_VALID_SAMPLES = 80;

// One bit for each of the last 32 requests, newest lowest. Five or more set bits make the queue
// seeky; four do not.
bool cfqq_seeky(const cfq_queue *cfqq) { return hweight32(cfqq->seek_history) > 32 / 8; }
bool sample_valid(unsigned long samples) { return samples > CFQ_VALID_SAMPLES; }

/* Flags */

bool cfqq_flag(const cfq_queue *cfqq, unsigned bit) { return cfqq->flags & (1u << bit); }
void cfqq_mark(cfq_queue *cfqq, unsigned bit) { cfqq->flags |= 1u << bit; }
void cfqq_clear(cfq_queue *cfqq, unsigned bit) { cfqq->flags &= ~(1u << bit); }

bool cfq_class_idle(const cfq_queue *cfqq) { return cfqq->ioprio_class == IOPRIO_CLASS_IDLE; }
bool cfq_class_rt(const cfq_queue *cfqq) { return cfqq->ioprio_class == IOPRIO_CLASS_RT; }
bool cfqq_sync(const cfq_queue *cfqq) { return cfqq_flag(cfqq, CFQQ_SYNC); }

int cfqq_class(const cfq_queue *cfqq)
{
	if (cfq_class_idle(cfqq))
		return IDLE_WORKLOAD;
	return cfq_class_rt(cfqq) ? RT_WORKLOAD : BE_WORKLOAD;
}

// The type hangs on CFQQ_IDLE_WINDOW, which can change while the queue sits in a tree. That is why
// the queue remembers its tree in service_tree and is erased from there, not from what st_for
// would give now.
int cfqq_type(const cfq_queue *cfqq)
{
	if (!cfqq_sync(cfqq))
		return ASYNC_WORKLOAD;
	return cfqq_flag(cfqq, CFQQ_IDLE_WINDOW) ? SYNC_WORKLOAD : SYNC_NOIDLE_WORKLOAD;
}

// The idle class has a single tree, so wl_type is ignored for it. A null group gives null, which
// cfq_get_next_queue relies on when no group is busy.
cfq_service_tree *st_for(cfq_group *cfqg, int wl_class, int wl_type)
{
	if (!cfqg)
		return nullptr;
	if (wl_class == IDLE_WORKLOAD)
		return &cfqg->service_tree_idle;
	return &cfqg->service_trees[wl_class][wl_type];
}

unsigned cfqg_busy_async_queues(cfq_group *cfqg)
{
	return cfqg->service_trees[RT_WORKLOAD][ASYNC_WORKLOAD].count +
	       cfqg->service_trees[BE_WORKLOAD][ASYNC_WORKLOAD].count;
}

unsigned cfq_group_busy_queues_wl(int wl_class, cfq_group *cfqg)
{
	if (wl_class == IDLE_WORKLOAD)
		return cfqg->service_tree_idle.count;
	unsigned n = 0;
	for (int t = 0; t <= SYNC_WORKLOAD; t++)
		n += cfqg->service_trees[wl_class][t].count;
	return n;
}

cfq_device *cfqd_of(blk_queue *q) { return static_cast<cfq_device *>(q->elevator->elevator_data); }
cfq_io_cq *icq_to_cic(io_cq *icq) { return icq ? container_of(icq, cfq_io_cq, icq) : nullptr; }
cfq_io_cq *rq_cic(request *rq) { return icq_to_cic(rq->elv.icq); }
// Both words are filled by cfq_set_request and cleared by cfq_put_request. The group is kept
// beside the queue so that the per-group dispatch count goes up and down on the same group.
cfq_queue *rq_cfqq(request *rq) { return static_cast<cfq_queue *>(rq->elv.priv[0]); }
cfq_group *rq_cfqg(request *rq) { return static_cast<cfq_group *>(rq->elv.priv[1]); }

/* The deadline of a request in its queue's FIFO, in a word the block core uses only after dispatch. */
unsigned long rq_fifo_time(const request *rq) { return rq->deadline; }
void rq_set_fifo_time(request *rq, unsigned long t) { rq->deadline = t; }

cfq_io_cq *cfq_cic_lookup(cfq_device *cfqd, io_context *ioc)
{
	return ioc ? icq_to_cic(ioc_lookup_icq(ioc, cfqd->queue)) : nullptr;
}

// Reads count as synchronous whatever their flags; a write does so only with RQ_SYNC.
bool bio_is_sync(const bio *b) { return !(b->bi_rw & RQ_WRITE) || (b->bi_rw & RQ_SYNC); }

// Runs the queue later from the work item, so that callers in the middle of a state change do not
// re-enter dispatch. With no busy queue there is nothing to run.
void cfq_schedule_dispatch(cfq_device *cfqd)
{
	if (cfqd->busy_queues)
		kblockd_schedule_work(cfqd->queue, &cfqd->unplug_work);
}

/* Slice lengths */

unsigned long cfq_prio_slice(cfq_device *cfqd, bool sync, unsigned short prio)
{
	// Signed arithmetic, since levels below 4 in rank subtract. With a base of 100 jiffies, level
	// 0 gets 100 + 20 * 4 = 180, level 4 gets 100 and level 7 gets 100 - 60 = 40. A base under 5
	// divides to 0, and then every level has the same slice.
	long base = long(cfqd->cfq_slice[sync]);
	WARN_ON_AT(prio >= IOPRIO_BE_NR, "block/cfq-iosched", 925);
	return static_cast<unsigned long>(base + base / CFQ_SLICE_SCALE * (4 - long(prio)));
}

unsigned long cfq_prio_to_slice(cfq_device *cfqd, cfq_queue *cfqq) { return cfq_prio_slice(cfqd, cfqq_sync(cfqq), cfqq->ioprio); }

unsigned long cfq_group_slice(cfq_device *cfqd, cfq_group *cfqg)
{
	// With vfraction at 4096 the shift cancels out and the group gets the full target latency.
	return cfqd->cfq_target_latency * cfqg->vfraction >> CFQ_SERVICE_SHIFT;
}

/* The group's running average of busy queues of one class, moved towards the count now. */
unsigned cfq_group_get_avg_queues(cfq_group *cfqg, bool rt)
{
	int wl = rt ? RT_WORKLOAD : BE_WORKLOAD;
	unsigned busy = cfq_group_busy_queues_wl(wl, cfqg), &avg = cfqg->busy_queues_avg[wl];
	unsigned lo = min(avg, busy), hi = max(avg, busy);
	// Weighs the larger value three to one, with 2 added for rounding, so the average rises fast
	// and falls slowly. From 0 with 4 queues busy it goes to 3, then 4; from 4 with none busy it
	// goes to 3, then 2.
	avg = (3 * hi + lo + 2) / 4;
	return avg;
}

// Shrinks the slice when the busy queues of the class could not all have a turn within the group's
// share of the target latency. Each call also moves the running average in
// cfq_group_get_avg_queues, so it is not a plain read.
unsigned long cfq_scaled_cfqq_slice(cfq_device *cfqd, cfq_queue *cfqq)
{
	unsigned long slice = cfq_prio_to_slice(cfqd, cfqq);
	if (!cfqd->cfq_latency)
		return slice;
	unsigned iq = cfq_group_get_avg_queues(cfqq->cfqg, cfq_class_rt(cfqq));
	unsigned long sync_slice = cfqd->cfq_slice[1], expect_latency = sync_slice * iq;
	unsigned long group_slice = cfq_group_slice(cfqd, cfqq->cfqg);
	if (expect_latency > group_slice) {
		// With a slice of 100, a target of 300 and 6 queues, the expected latency is 600 and the
		// slice becomes 100 * 300 / 600 = 50. The lower bound is twice the idle time scaled by
		// priority, here 2 * 8 * 100 / 100 = 16, and is itself capped by the unscaled slice.
		unsigned long low_slice = min(slice, 2 * cfqd->cfq_slice_idle * slice / sync_slice);
		slice = max(slice * group_slice / expect_latency, low_slice);
	}
	return slice;
}

// Called at the first completion of a turn. allocated_slice keeps the original length, because
// slice_end may be moved later and the group's charge must be limited by what was granted.
void cfq_set_prio_slice(cfq_device *cfqd, cfq_queue *cfqq)
{
	unsigned long slice = cfq_scaled_cfqq_slice(cfqd, cfqq);
	cfqq->slice_start = jiffies;
	cfqq->slice_end = jiffies + slice;
	cfqq->allocated_slice = slice;
}

// A slice marked new has not begun: its slice_end is 0 and means nothing yet, so the flag has to
// be tested first.
bool cfq_slice_used(const cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQQ_SLICE_NEW))
		return false;
	return !time_before(jiffies, cfqq->slice_end);
}

int cfq_prio_to_maxrq(cfq_device *cfqd, cfq_queue *cfqq)
{
	WARN_ON_AT(cfqq->ioprio >= IOPRIO_BE_NR, "block/cfq-iosched", 925);
	// With cfq_slice_async_rq at 2, each level further down costs an async queue 4 requests per
	// turn.
	return int(2 * cfqd->cfq_slice_async_rq * (IOPRIO_BE_NR - cfqq->ioprio));
}

/* Choosing between two requests */

/*
 * The better of two requests seen from the head at last: sync before
 * async, priority before plain, then the shorter seek, a short seek back
 * costing the penalty and a long one wrapping round.
 */
request *cfq_choose_req(cfq_device *cfqd, request *rq1, request *rq2, u64 last)
{
	// Also covers two null arguments: the result is then null, which tells the caller that the
	// queue has run empty.
	if (!rq1 || rq1 == rq2)
		return rq2;
	if (!rq2)
		return rq1;
	bool sync1 = rq_is_sync(rq1->cmd_flags), sync2 = rq_is_sync(rq2->cmd_flags);
	if (sync1 != sync2)
		return sync1 ? rq1 : rq2;
	if ((rq1->cmd_flags ^ rq2->cmd_flags) & RQ_PRIO)
		return rq1->cmd_flags & RQ_PRIO ? rq1 : rq2;
	// back_max turns KiB into sectors: 16384 KiB are 32768 sectors. Below it is added to the
	// request's sector and not taken from last, so a head near sector 0 cannot make the unsigned
	// value wrap.
	u64 s1 = blk_rq_pos(rq1), s2 = blk_rq_pos(rq2), back_max = u64(cfqd->cfq_back_max) * 2;
	u64 d1 = 0, d2 = 0;
	bool wrap1 = false, wrap2 = false;
	// With last at 1000, a request at 1100 costs 100 and one at 960 costs 40 * 2 = 80, so the one
	// behind the head wins.
	if (s1 >= last)
		d1 = s1 - last;
	else if (s1 + back_max >= last)
		d1 = (last - s1) * cfqd->cfq_back_penalty;
	else
		wrap1 = true;
	if (s2 >= last)
		d2 = s2 - last;
	else if (s2 + back_max >= last)
		d2 = (last - s2) * cfqd->cfq_back_penalty;
	else
		wrap2 = true;
	if (!wrap1 && !wrap2) {
		if (d1 != d2)
			return d1 < d2 ? rq1 : rq2;
		// At equal cost the higher sector wins, which keeps the head moving forward.
		return s1 >= s2 ? rq1 : rq2;
	}
	if (wrap1 != wrap2)
		return wrap1 ? rq2 : rq1;
	// Both lie too far behind the head. The lower sector goes first, so that the sweep after the
	// long seek back can take the other one on its way.
	return s1 <= s2 ? rq1 : rq2;
}

/* What the queue serves after last leaves: its neighbours in the sort tree. */
request *cfq_find_next_rq(cfq_device *cfqd, cfq_queue *cfqq, request *last)
{
	// Reads the tree neighbours of last, so it must run while last is still linked in the sort
	// tree. Without a successor the search wraps to the tree's first request, unless that is last
	// itself. With last as the sole entry both candidates are null and so is the result.
	rb_node *rbnext = rb_next(&last->rb_node), *rbprev = rb_prev(&last->rb_node);
	request *next = nullptr, *prev = rbprev ? rb_entry_rq(rbprev) : nullptr;
	if (rbnext)
		next = rb_entry_rq(rbnext);
	else if ((rbnext = rb_first(&cfqq->sort_list)) && rbnext != &last->rb_node)
		next = rb_entry_rq(rbnext);
	return cfq_choose_req(cfqd, next, prev, blk_rq_pos(last));
}

/* Service trees */

cfq_queue *cfq_rb_first(cfq_service_tree *root)
{
	// left is a cache of the leftmost node. cfq_rb_erase empties it when that node goes, and the
	// next lookup here fills it again.
	if (!root->count)
		return nullptr;
	if (!root->left)
		root->left = rb_first(&root->rb);
	return root->left ? rb_entry(root->left, cfq_queue, rb_node) : nullptr;
}

cfq_group *cfq_rb_first_group(cfq_service_tree *root)
{
	if (!root->left)
		root->left = rb_first(&root->rb);
	return root->left ? rb_entry(root->left, cfq_group, rb_node) : nullptr;
}

void cfq_rb_erase(rb_node *n, cfq_service_tree *root)
{
	if (root->left == n)
		root->left = nullptr;
	rb_erase(n, &root->rb);
	RB_CLEAR_NODE(n);
	root->count--;
}

// Compares distances from min_vdisktime as signed numbers, so the order still holds after the
// 64-bit disk time wraps.
s64 cfqg_key(cfq_service_tree *st, cfq_group *cfqg) { return s64(cfqg->vdisktime - st->min_vdisktime); }

/* Into a tree with its leftmost cached; n goes left of an entry only when before(entry), so equal keys keep arrival order. */
template <typename Before> void cfq_rb_insert(cfq_service_tree *st, rb_node *n, Before before)
{
	rb_node **p = &st->rb.node, *parent = nullptr;
	bool left = true;
	while (*p) {
		parent = *p;
		if (before(parent)) {
			p = &parent->left;
		} else {
			p = &parent->right;
			left = false;
		}
	}
	if (left)
		st->left = n;
	// left is still true here only if the walk never turned right, which means n is the new
	// minimum and belongs in the cache.
	rb_link_node(n, parent, p);
	rb_insert_color(n, &st->rb);
	st->count++;
}

void __cfq_group_service_tree_add(cfq_service_tree *st, cfq_group *cfqg)
{
	s64 key = cfqg_key(st, cfqg);
	cfq_rb_insert(st, &cfqg->rb_node,
		      [&](rb_node *n) { return key < cfqg_key(st, rb_entry(n, cfq_group, rb_node)); });
}

void cfq_group_service_tree_add(cfq_service_tree *st, cfq_group *cfqg)
{
	// Pending weights are taken over while the group is off the tree and before leaf_weight is
	// added to children_weight. cfq_group_service_tree_del thus subtracts the same amount that was
	// added. Zero means that no change is pending.
	if (cfqg->new_weight) {
		cfqg->weight = cfqg->new_weight;
		cfqg->new_weight = 0;
	}
	if (cfqg->new_leaf_weight) {
		cfqg->leaf_weight = cfqg->new_leaf_weight;
		cfqg->new_leaf_weight = 0;
	}
	__cfq_group_service_tree_add(st, cfqg);
	cfqg->nr_active++;
	cfqg->children_weight += cfqg->leaf_weight;
	/* The root group has the whole device. */
	cfqg->vfraction = 1u << CFQ_SERVICE_SHIFT;
}

void cfq_group_service_tree_del(cfq_service_tree *st, cfq_group *cfqg)
{
	cfqg->nr_active--;
	cfqg->children_weight -= cfqg->leaf_weight;
	// The last active use clears vfraction. A caller that still needs the value has to read it
	// before this call, as cfq_group_served does.
	if (!cfqg->nr_active) {
		WARN_ON_ONCE_AT(cfqg->children_weight, "block/cfq-iosched", 1378);
		cfqg->vfraction = 0;
	}
	if (!RB_EMPTY_NODE(&cfqg->rb_node))
		cfq_rb_erase(&cfqg->rb_node, st);
}

void cfq_group_notify_queue_add(cfq_device *cfqd, cfq_group *cfqg)
{
	cfq_service_tree *st = &cfqd->grp_service_tree;
	cfqg->nr_cfqq++;
	// Further queues of a group that is already on the tree only raise the count; its place
	// depends on the time it has used.
	if (!RB_EMPTY_NODE(&cfqg->rb_node))
		return;
	rb_node *n = rb_last(&st->rb);
	// A group that comes back starts behind the last one, so it cannot claim time for the period
	// in which it was not busy. On an empty tree it starts at the minimum.
	cfqg->vdisktime = n ? rb_entry(n, cfq_group, rb_node)->vdisktime + CFQ_IDLE_DELAY : st->min_vdisktime;
	cfq_group_service_tree_add(st, cfqg);
}

void cfq_group_notify_queue_del(cfq_device *cfqd, cfq_group *cfqg)
{
	BUG_ON(cfqg->nr_cfqq < 1);
	if (--cfqg->nr_cfqq)
		return;
	cfq_group_service_tree_del(&cfqd->grp_service_tree, cfqg);
	// A group without busy queues forgets its interrupted workload; cfq_choose_cfqg then picks a
	// new one when it returns.
	cfqg->saved_wl_slice = 0;
}

// The minimum only moves forward, following the leftmost group.
void update_min_vdisktime(cfq_service_tree *st)
{
	if (cfq_group *cfqg = cfq_rb_first_group(st))
		if (s64(cfqg->vdisktime - st->min_vdisktime) > 0)
			st->min_vdisktime = cfqg->vdisktime;
}

cfq_group *cfq_get_next_cfqg(cfq_device *cfqd)
{
	cfq_service_tree *st = &cfqd->grp_service_tree;
	if (RB_EMPTY_ROOT(&st->rb))
		return nullptr;
	cfq_group *cfqg = cfq_rb_first_group(st);
	update_min_vdisktime(st);
	return cfqg;
}

/* A queue that overran (negative residual) lands further back; lower priorities further still. */
long cfq_slice_offset(cfq_device *cfqd, cfq_queue *cfqq)
{
	// Grows with the number of other busy queues and with the gap to the longest sync slice. With
	// 3 busy queues, a sync base of 100 and level 4 it is 2 * (180 - 100) = 160 jiffies; a sync
	// queue of level 0 gets 0.
	return long(cfqq->cfqg->nr_cfqq - 1) *
	       (long(cfq_prio_slice(cfqd, true, 0)) - long(cfq_prio_slice(cfqd, cfqq_sync(cfqq), cfqq->ioprio)));
}

// Places a busy queue in the tree of its current class and type, or moves it there. The key is a
// virtual time in jiffies and the smallest is served first. With add_front the queue must already
// be on a tree, since the group's count of busy queues is not raised on that path.
void cfq_service_tree_add(cfq_device *cfqd, cfq_queue *cfqq, bool add_front)
{
	cfq_service_tree *st = st_for(cfqq->cfqg, cfqq_class(cfqq), cfqq_type(cfqq));
	unsigned long rb_key;
	if (cfq_class_idle(cfqq)) {
		rb_node *last = rb_last(&st->rb);
		rb_key = CFQ_IDLE_DELAY;
		// Idle-class queues line up 200 behind the last of their tree, or behind the present time
		// if there is no other last entry.
		rb_key += last && last != &cfqq->rb_node ? rb_entry(last, cfq_queue, rb_node)->rb_key : jiffies;
	} else if (!add_front) {
		// Unused time brings the queue forward and an overrun sets it back. With an offset of 160,
		// a residual of 30 gives jiffies + 130 and one of -10 gives jiffies + 170. The residual is
		// cleared at once so that it counts a single time.
		rb_key = jiffies + cfq_slice_offset(cfqd, cfqq) - cfqq->slice_resid;
		cfqq->slice_resid = 0;
	} else {
		cfq_queue *first = cfq_rb_first(st);
		rb_key = (first ? first->rb_key : jiffies) - CFQ_FRONT_ADVANCE;
	}
	bool new_cfqq = true;
	if (!RB_EMPTY_NODE(&cfqq->rb_node)) {
		new_cfqq = false;
		if (rb_key == cfqq->rb_key && cfqq->service_tree == st)
			return;
		// Erased from the remembered tree, which may differ from st after a change of class or
		// idle window. The key may change only while the node is out of the tree.
		cfq_rb_erase(&cfqq->rb_node, cfqq->service_tree);
		cfqq->service_tree = nullptr;
	}
	cfqq->rb_key = rb_key;
	cfq_rb_insert(st, &cfqq->rb_node,
		      [&](rb_node *n) { return time_before(rb_key, rb_entry(n, cfq_queue, rb_node)->rb_key); });
	cfqq->service_tree = st;
	if (add_front || !new_cfqq)
		return;
	// Only a queue that was on no tree is new to its group; a move between trees must not count it
	// twice.
	cfq_group_notify_queue_add(cfqd, cfqq->cfqg);
}

/* Priority trees: busy queues by the sector of their next request, to find close cooperators. */

cfq_queue *cfq_prio_tree_lookup(rb_root *root, u64 sector, rb_node **ret_parent, rb_node ***rb_link)
{
	rb_node **p = &root->node, *parent = nullptr;
	cfq_queue *found = nullptr;
	while (*p) {
		parent = *p;
		cfq_queue *cfqq = rb_entry(parent, cfq_queue, p_node);
		u64 pos = blk_rq_pos(cfqq->next_rq);
		if (sector > pos) {
			p = &parent->right;
		} else if (sector < pos) {
			p = &parent->left;
		} else {
			found = cfqq;
			break;
		}
	}
	*ret_parent = parent;
	if (rb_link)
		*rb_link = p;
	return found;
}

void cfq_prio_tree_del(cfq_queue *cfqq)
{
	if (cfqq->p_root) {
		rb_erase(&cfqq->p_node, cfqq->p_root);
		cfqq->p_root = nullptr;
	}
}

void cfq_prio_tree_add(cfq_device *cfqd, cfq_queue *cfqq)
{
	cfq_prio_tree_del(cfqq);
	if (cfq_class_idle(cfqq) || !cfqq->next_rq)
		return;
	cfqq->p_root = &cfqd->prio_trees[cfqq->org_ioprio];
	rb_node *parent, **p;
	if (!cfq_prio_tree_lookup(cfqq->p_root, blk_rq_pos(cfqq->next_rq), &parent, &p)) {
		rb_link_node(&cfqq->p_node, parent, p);
		rb_insert_color(&cfqq->p_node, cfqq->p_root);
	} else {
		// Another queue already stands at this sector. The tree holds one queue per sector, so
		// this one stays out, and the null p_root makes a later cfq_prio_tree_del do nothing.
		cfqq->p_root = nullptr;
	}
}

void cfq_resort_rr_list(cfq_device *cfqd, cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQQ_ON_RR)) {
		cfq_service_tree_add(cfqd, cfqq, false);
		cfq_prio_tree_add(cfqd, cfqq);
	}
}

// The flag is set before the sort, because cfq_resort_rr_list ignores queues without it.
void cfq_add_cfqq_rr(cfq_device *cfqd, cfq_queue *cfqq)
{
	BUG_ON(cfqq_flag(cfqq, CFQQ_ON_RR));
	cfqq_mark(cfqq, CFQQ_ON_RR);
	cfqd->busy_queues++;
	if (cfqq_sync(cfqq))
		cfqd->busy_sync_queues++;
	cfq_resort_rr_list(cfqd, cfqq);
}

// Undoes cfq_add_cfqq_rr and also tells the group. The flag goes first, and the counters must
// match those raised on entry, sync count included.
void cfq_del_cfqq_rr(cfq_device *cfqd, cfq_queue *cfqq)
{
	BUG_ON(!cfqq_flag(cfqq, CFQQ_ON_RR));
	cfqq_clear(cfqq, CFQQ_ON_RR);
	if (!RB_EMPTY_NODE(&cfqq->rb_node)) {
		cfq_rb_erase(&cfqq->rb_node, cfqq->service_tree);
		cfqq->service_tree = nullptr;
	}
	cfq_prio_tree_del(cfqq);
	cfq_group_notify_queue_del(cfqd, cfqq->cfqg);
	BUG_ON(!cfqd->busy_queues);
	cfqd->busy_queues--;
	if (cfqq_sync(cfqq))
		cfqd->busy_sync_queues--;
}

/* Requests inside a queue */

void cfq_del_rq_rb(request *rq)
{
	cfq_queue *cfqq = rq_cfqq(rq);
	int sync = rq_is_sync(rq->cmd_flags);
	BUG_ON(!cfqq->queued[sync]);
	cfqq->queued[sync]--;
	elv_rb_del(&cfqq->sort_list, rq);
	/* An empty queue leaves its service tree only when its slice ends; the priority tree now. */
	if (cfqq_flag(cfqq, CFQQ_ON_RR) && RB_EMPTY_ROOT(&cfqq->sort_list))
		cfq_prio_tree_del(cfqq);
}

void cfq_add_rq_rb(request *rq)
{
	cfq_queue *cfqq = rq_cfqq(rq);
	cfq_device *cfqd = cfqq->cfqd;
	cfqq->queued[rq_is_sync(rq->cmd_flags)]++;
	elv_rb_add(&cfqq->sort_list, rq);
	if (!cfqq_flag(cfqq, CFQQ_ON_RR))
		cfq_add_cfqq_rr(cfqd, cfqq);
	// The queue is already on a service tree here. Its place in the priority tree follows next_rq,
	// so that tree is touched again only if the new request became the next one.
	request *prev = cfqq->next_rq;
	cfqq->next_rq = cfq_choose_req(cfqd, cfqq->next_rq, rq, cfqd->last_position);
	if (prev != cfqq->next_rq)
		cfq_prio_tree_add(cfqd, cfqq);
	BUG_ON(!cfqq->next_rq);
}

// A front merge moved the request's start sector, which is its sort key. cfq_del_rq_rb is not
// used: for a queue with this one request it would also take the queue off its priority tree, and
// cfq_add_rq_rb would not put it back, since next_rq stays the same.
void cfq_reposition_rq_rb(cfq_queue *cfqq, request *rq)
{
	elv_rb_del(&cfqq->sort_list, rq);
	cfqq->queued[rq_is_sync(rq->cmd_flags)]--;
	cfq_add_rq_rb(rq);
}

void cfq_remove_request(request *rq)
{
	cfq_queue *cfqq = rq_cfqq(rq);
	// The successor is looked up before cfq_del_rq_rb unlinks the request, because the search
	// starts from its tree neighbours.
	if (cfqq->next_rq == rq)
		cfqq->next_rq = cfq_find_next_rq(cfqq->cfqd, cfqq, rq);
	list_del_init(&rq->queuelist);
	cfq_del_rq_rb(rq);
	cfqq->cfqd->rq_queued--;
	if (rq->cmd_flags & RQ_PRIO) {
		WARN_ON(!cfqq->prio_pending);
		cfqq->prio_pending--;
	}
}

/* Queues: life and priority */

void cfq_init_cfqq(cfq_device *cfqd, cfq_queue *cfqq, int pid, bool is_sync)
{
	RB_CLEAR_NODE(&cfqq->rb_node);
	RB_CLEAR_NODE(&cfqq->p_node);
	INIT_LIST_HEAD(&cfqq->fifo);
	cfqq->ref = 0;
	cfqq->cfqd = cfqd;
	// Leaves class and level to the first cfq_init_prio_data, which does nothing unless this flag
	// is set.
	cfqq_mark(cfqq, CFQQ_PRIO_CHANGED);
	if (is_sync) {
		if (!cfq_class_idle(cfqq))
			cfqq_mark(cfqq, CFQQ_IDLE_WINDOW);
		cfqq_mark(cfqq, CFQQ_SYNC);
	}
	cfqq->pid = pid;
}

/* Class and level from the context's priority, or from the task's scheduling for class none. */
void cfq_init_prio_data(cfq_queue *cfqq, cfq_io_cq *cic)
{
	if (!cfqq_flag(cfqq, CFQQ_PRIO_CHANGED))
		return;
	task_struct *tsk = current;
	int ioprio_class = IOPRIO_PRIO_CLASS(cic->ioprio);
	switch (ioprio_class) {
	default:
		printk(KERN_ERR "cfq: bad prio %x\n", ioprio_class);
		[[fallthrough]];
	case IOPRIO_CLASS_NONE:
		// Maps nice values to levels in steps of five: -20 gives 0, 0 gives 4 and 19 gives 39 / 5
		// = 7.
		cfqq->ioprio = (unsigned short)((task_nice(tsk) + 20) / 5);
		if (tsk->policy == unsigned(SCHED_IDLE))
			cfqq->ioprio_class = IOPRIO_CLASS_IDLE;
		else if (tsk->policy == unsigned(SCHED_FIFO) || tsk->policy == unsigned(SCHED_RR))
			cfqq->ioprio_class = IOPRIO_CLASS_RT;
		else
			cfqq->ioprio_class = IOPRIO_CLASS_BE;
		break;
	case IOPRIO_CLASS_RT:
	case IOPRIO_CLASS_BE:
		cfqq->ioprio = (unsigned short)IOPRIO_PRIO_DATA(cic->ioprio);
		cfqq->ioprio_class = (unsigned short)ioprio_class;
		break;
	case IOPRIO_CLASS_IDLE:
		cfqq->ioprio_class = IOPRIO_CLASS_IDLE;
		cfqq->ioprio = 7;
		cfqq_clear(cfqq, CFQQ_IDLE_WINDOW);
		break;
	}
	// org_ioprio selects the priority tree in cfq_prio_tree_add and cfqq_close.
	cfqq->org_ioprio = cfqq->ioprio;
	cfqq_clear(cfqq, CFQQ_PRIO_CHANGED);
}

void __cfq_slice_expired(cfq_device *cfqd, cfq_queue *cfqq, bool timed_out);

// Drops one reference; the last one frees the queue. By then it must hold no requests. If it is
// still the active queue its slice is ended first, which also takes the empty queue off the
// service tree, and dispatch is scheduled so that another queue gets its turn.
void cfq_put_queue(cfq_queue *cfqq)
{
	cfq_device *cfqd = cfqq->cfqd;
	BUG_ON(cfqq->ref <= 0);
	if (--cfqq->ref)
		return;
	BUG_ON(rb_first(&cfqq->sort_list));
	BUG_ON(cfqq->allocated[0] + cfqq->allocated[1]);
	if (cfqd->active_queue == cfqq) {
		__cfq_slice_expired(cfqd, cfqq, false);
		cfq_schedule_dispatch(cfqd);
	}
	BUG_ON(cfqq_flag(cfqq, CFQQ_ON_RR));
	kmem_cache_free(cfq_pool, cfqq);
}

/* References of a queue held by tasks, not by their requests. */
int cfqq_process_refs(const cfq_queue *cfqq)
{
	int refs = cfqq->ref - cfqq->allocated[0] - cfqq->allocated[1];
	BUG_ON(refs < 0);
	return refs;
}

/* Drops the references a merge took along the queue's chain of merge targets. */
void cfq_put_cooperator(cfq_queue *cfqq)
{
	for (cfq_queue *c = cfqq->new_cfqq; c;) {
		if (c == cfqq) {
			WARN(1, "cfqq->new_cfqq loop detected\n");
			break;
		}
		// The successor is read before the put, which may free c.
		cfq_queue *next = c->new_cfqq;
		cfq_put_queue(c);
		c = next;
	}
}

void cfq_exit_cfqq(cfq_device *cfqd, cfq_queue *cfqq)
{
	if (cfqq == cfqd->active_queue) {
		__cfq_slice_expired(cfqd, cfqq, false);
		cfq_schedule_dispatch(cfqd);
	}
	// The chain is walked before the queue's own reference is dropped, because that put may free
	// the queue whose new_cfqq starts the chain.
	cfq_put_cooperator(cfqq);
	cfq_put_queue(cfqq);
}

// Finds the shared slot for async writes. Contexts without a class use the normal best-effort
// level, whatever level they carry, and the idle class has one slot for all levels. An unknown
// class stops the kernel.
cfq_queue **cfq_async_queue_prio(cfq_device *cfqd, int ioprio_class, int ioprio)
{
	switch (ioprio_class) {
	case IOPRIO_CLASS_RT:
		return &cfqd->async_cfqq[0][ioprio];
	case IOPRIO_CLASS_NONE:
		ioprio = IOPRIO_NORM;
		[[fallthrough]];
	case IOPRIO_CLASS_BE:
		return &cfqd->async_cfqq[1][ioprio];
	case IOPRIO_CLASS_IDLE:
		return &cfqd->async_idle_cfqq;
	default:
		BUG();
	}
}

/*
 * A new queue, or the spare one without memory. Allocating may drop the
 * queue lock: an async queue another task put in the shared slot
 * meanwhile is taken instead. The context's own async queue is no
 * candidate: after a priority change it is the old level's.
 */
cfq_queue *cfq_alloc_queue(cfq_device *cfqd, bool is_sync, cfq_io_cq *cic, cfq_queue **async_slot, gfp_t gfp)
{
	cfq_queue *cfqq;
	if (gfp & __GFP_WAIT) {
		// Masked interrupts serve as the queue lock, and an allocation that may wait must not run
		// with them off. After the call, state read earlier may be stale, so the shared slot is
		// looked at again.
		local_irq_enable();
		cfqq = static_cast<cfq_queue *>(kmem_cache_alloc(cfq_pool, gfp | __GFP_ZERO));
		local_irq_disable();
		if (async_slot && *async_slot) {
			if (cfqq)
				kmem_cache_free(cfq_pool, cfqq);
			return *async_slot;
		}
	} else {
		cfqq = static_cast<cfq_queue *>(kmem_cache_alloc(cfq_pool, gfp | __GFP_ZERO | __GFP_NOWARN));
	}
	// The spare queue is part of the device and holds a permanent reference, so callers can count
	// references on it like on any other queue without it reaching kmem_cache_free.
	if (!cfqq)
		return &cfqd->oom_cfqq;
	cfq_init_cfqq(cfqd, cfqq, current->pid, is_sync);
	cfq_init_prio_data(cfqq, cic);
	cfqq->cfqg = cfqd->root_group;
	return cfqq;
}

/* A queue for the context with a reference for the caller; async queues are shared per priority. */
cfq_queue *cfq_get_queue(cfq_device *cfqd, bool is_sync, cfq_io_cq *cic, gfp_t gfp)
{
	cfq_queue **async_cfqq = nullptr, *cfqq = nullptr;
	if (!is_sync) {
		int ioprio_class = IOPRIO_PRIO_CLASS(cic->ioprio), ioprio = IOPRIO_PRIO_DATA(cic->ioprio);
		async_cfqq = cfq_async_queue_prio(cfqd, ioprio_class, ioprio);
		cfqq = *async_cfqq;
	}
	if (!cfqq)
		cfqq = cfq_alloc_queue(cfqd, is_sync, cic, async_cfqq, gfp);
	/* The spare queue stays out of the slot, so that the next write tries to allocate again. */
	if (async_cfqq && !*async_cfqq && cfqq != &cfqd->oom_cfqq) {
		// One reference belongs to the slot and lasts until cfq_exit_queue. The one below is the
		// caller's, so a fresh async queue leaves here with two.
		cfqq->ref++;
		*async_cfqq = cfqq;
	}
	cfqq->ref++;
	return cfqq;
}

/* Merging queues of tasks that work side by side */

void cfq_setup_merge(cfq_queue *cfqq, cfq_queue *new_cfqq)
{
	// Tasks that leave a queue drop the references along its chain but keep the pointer. Without
	// users left, the chain may lead to freed queues, so it must not be followed.
	if (!cfqq_process_refs(new_cfqq))
		return;
	// Goes on to the end of the chain, so that users land on the final target. Reaching cfqq on
	// the way would close a loop, and the merge is dropped.
	for (cfq_queue *c; (c = new_cfqq->new_cfqq); new_cfqq = c)
		if (c == cfqq)
			return;
	int process_refs = cfqq_process_refs(cfqq), new_process_refs = cfqq_process_refs(new_cfqq);
	if (!process_refs || !new_process_refs)
		return;
	if (new_process_refs >= process_refs) {
		cfqq->new_cfqq = new_cfqq;
		new_cfqq->ref += process_refs;
	} else {
		new_cfqq->new_cfqq = cfqq;
		cfqq->ref += new_process_refs;
	}
}

// The context's reference to the new queue was already taken by cfq_setup_merge, so only the old
// one is dropped. The target must be read before that put.
cfq_queue *cfq_merge_cfqqs(cfq_io_cq *cic, cfq_queue *cfqq)
{
	cic->cfqq[1] = cfqq->new_cfqq;
	cfqq_mark(cfqq->new_cfqq, CFQQ_COOP);
	cfq_put_queue(cfqq);
	return cic->cfqq[1];
}

/* A merged queue marked for splitting: its own again when this task is its only user, else dropped. */
cfq_queue *split_cfqq(cfq_io_cq *cic, cfq_queue *cfqq)
{
	if (cfqq_process_refs(cfqq) == 1) {
		cfqq->pid = current->pid;
		cfqq_clear(cfqq, CFQQ_COOP);
		cfqq_clear(cfqq, CFQQ_SPLIT_COOP);
		return cfqq;
	}
	// The caller gets null and must allocate a queue of its own; the other users keep the shared
	// one.
	cic->cfqq[1] = nullptr;
	cfq_put_cooperator(cfqq);
	cfq_put_queue(cfqq);
	return nullptr;
}

/* Think time and seeks */

void __cfq_update_io_thinktime(cfq_think_time *ttime, unsigned long slice_idle)
{
	unsigned long elapsed = min(jiffies - ttime->last_end_request, 2 * slice_idle);
	ttime->ttime_samples = (7 * ttime->ttime_samples + 256) / 8;
	ttime->ttime_total = (7 * ttime->ttime_total + 256 * elapsed) / 8;
	ttime->ttime_mean = (ttime->ttime_total + 128) / ttime->ttime_samples;
}

bool cfq_io_thinktime_big(cfq_device *cfqd, const cfq_think_time *ttime, bool group_idle)
{
	// Too few samples count as a short think time, so new tasks get the benefit of idling.
	if (!sample_valid(ttime->ttime_samples))
		return false;
	return ttime->ttime_mean > (group_idle ? cfqd->cfq_group_idle : cfqd->cfq_slice_idle);
}

void cfq_update_io_seektime(cfq_device *cfqd, cfq_queue *cfqq, request *rq)
{
	// A last position of 0 means no earlier request, and the distance stays 0. On rotating disks a
	// gap of 801 sectors sets the bit and one of 800 does not. On others seeks do not matter and
	// the bit marks a request under 64 sectors.
	u64 sdist = 0, pos = blk_rq_pos(rq);
	if (cfqq->last_request_pos)
		sdist = cfqq->last_request_pos < pos ? pos - cfqq->last_request_pos : cfqq->last_request_pos - pos;
	cfqq->seek_history <<= 1;
	if (blk_queue_flag(cfqd->queue, QUEUE_NONROT))
		cfqq->seek_history |= blk_rq_sectors(rq) < CFQQ_SECT_THR_NONROT;
	else
		cfqq->seek_history |= sdist > CFQQ_SEEK_THR;
}

/* Whether waiting for this queue's next request is worth it. */
void cfq_update_idle_window(cfq_device *cfqd, cfq_queue *cfqq, cfq_io_cq *cic)
{
	if (!cfqq_sync(cfqq) || cfq_class_idle(cfqq))
		return;
	bool old_idle = cfqq_flag(cfqq, CFQQ_IDLE_WINDOW), enable_idle = old_idle;
	// A queue that had four requests waiting at once is marked deep, which excuses it from the
	// seek test below until the mark is cleared.
	if (cfqq->queued[0] + cfqq->queued[1] >= 4)
		cfqq_mark(cfqq, CFQQ_DEEP);
	if (cfqq->next_rq && (cfqq->next_rq->cmd_flags & RQ_NOIDLE))
		enable_idle = false;
	else if (!__atomic_load_n(&cic->icq.ioc->active_ref, __ATOMIC_RELAXED) || !cfqd->cfq_slice_idle ||
		 (!cfqq_flag(cfqq, CFQQ_DEEP) && cfqq_seeky(cfqq)))
		enable_idle = false;
	else if (sample_valid(cic->ttime.ttime_samples))
		enable_idle = cic->ttime.ttime_mean <= cfqd->cfq_slice_idle;
	// The flag also decides the queue's workload type. The queue is not moved here; the next sort
	// in cfq_service_tree_add puts it on the matching tree.
	if (old_idle != enable_idle) {
		if (enable_idle)
			cfqq_mark(cfqq, CFQQ_IDLE_WINDOW);
		else
			cfqq_clear(cfqq, CFQQ_IDLE_WINDOW);
	}
}

/* Slices */

void __cfq_set_active_queue(cfq_device *cfqd, cfq_queue *cfqq)
{
	if (cfqq) {
		cfqq->slice_start = 0;
		cfqq->dispatch_start = jiffies;
		cfqq->allocated_slice = 0;
		cfqq->slice_end = 0;
		cfqq->slice_dispatch = 0;
		cfqq->nr_sectors = 0;
		cfqq_clear(cfqq, CFQQ_WAIT_REQUEST);
		cfqq_clear(cfqq, CFQQ_MUST_DISPATCH);
		cfqq_clear(cfqq, CFQQ_MUST_ALLOC);
		cfqq_clear(cfqq, CFQQ_FIFO_EXPIRE);
		cfqq_mark(cfqq, CFQQ_SLICE_NEW);
		del_timer(&cfqd->idle_slice_timer);
	}
	cfqd->active_queue = cfqq;
}

unsigned long cfq_cfqq_slice_usage(const cfq_queue *cfqq)
{
	// Before the slice has begun, or within its first jiffy, the time since selection is charged,
	// and at least 1, so that a very short turn is not free. Afterwards the charge is capped at
	// the granted slice.
	if (!cfqq->slice_start || cfqq->slice_start == jiffies)
		return max(jiffies - cfqq->dispatch_start, 1ul);
	return min(jiffies - cfqq->slice_start, cfqq->allocated_slice);
}

/* Counting in requests instead of time: no idling on a disk that queues (or may). */
bool iops_mode(const cfq_device *cfqd) { return !cfqd->cfq_slice_idle && cfqd->hw_tag; }

// Charges the group for the turn that ends and saves what is left of the running workload, so that
// cfq_choose_cfqg can resume it. The group must still be on its tree, since it is taken out and
// put back around the change of its key.
void cfq_group_served(cfq_device *cfqd, cfq_group *cfqg, cfq_queue *cfqq)
{
	cfq_service_tree *st = &cfqd->grp_service_tree;
	int nr_sync = cfqg->nr_cfqq - int(cfqg_busy_async_queues(cfqg)) - int(cfqg->service_tree_idle.count);
	BUG_ON(nr_sync < 0);
	unsigned long charge = cfq_cfqq_slice_usage(cfqq);
	// By count, the charge is the number of requests sent. An async queue in a group without sync
	// queues pays its full granted slice instead of the time used.
	if (iops_mode(cfqd))
		charge = cfqq->slice_dispatch;
	else if (!cfqq_sync(cfqq) && !nr_sync)
		charge = cfqq->allocated_slice;
	// Read before the removal, which sets vfraction to 0 with the last active use. With the whole
	// device at 4096, a charge of 10 adds (10 << 24) / 4096 = 40960 to the disk time.
	unsigned vfr = cfqg->vfraction;
	cfq_group_service_tree_del(st, cfqg);
	if (vfr)
		cfqg->vdisktime += (u64(charge) << (CFQ_SERVICE_SHIFT * 2)) / vfr;
	cfq_group_service_tree_add(st, cfqg);
	if (time_after(cfqd->workload_expires, jiffies)) {
		cfqg->saved_wl_slice = cfqd->workload_expires - jiffies;
		cfqg->saved_wl_type = cfqd->serving_wl_type;
		cfqg->saved_wl_class = cfqd->serving_wl_class;
	} else {
		cfqg->saved_wl_slice = 0;
	}
}

void __cfq_slice_expired(cfq_device *cfqd, cfq_queue *cfqq, bool timed_out)
{
	if (cfqq_flag(cfqq, CFQQ_WAIT_REQUEST))
		del_timer(&cfqd->idle_slice_timer);
	cfqq_clear(cfqq, CFQQ_WAIT_REQUEST);
	cfqq_clear(cfqq, CFQQ_WAIT_BUSY);
	// A shared queue that became seeky no longer gains from the merge. cfq_set_request sees the
	// mark and splits it at a later request.
	if (cfqq_flag(cfqq, CFQQ_COOP) && cfqq_seeky(cfqq))
		cfqq_mark(cfqq, CFQQ_SPLIT_COOP);
	if (timed_out) {
		// A turn cut short before its first completion gets the full slice back as credit.
		// Otherwise the rest of the slice is kept, negative after an overrun. This has to happen
		// before the sort below, which uses the value up.
		if (cfqq_flag(cfqq, CFQQ_SLICE_NEW))
			cfqq->slice_resid = long(cfq_scaled_cfqq_slice(cfqd, cfqq));
		else
			cfqq->slice_resid = long(cfqq->slice_end - jiffies);
	}
	// Charged first: taking the last queue off would remove the group from its tree, and
	// cfq_group_served expects to find it there.
	cfq_group_served(cfqd, cfqq->cfqg, cfqq);
	if (cfqq_flag(cfqq, CFQQ_ON_RR) && RB_EMPTY_ROOT(&cfqq->sort_list))
		cfq_del_cfqq_rr(cfqd, cfqq);
	// Does nothing if the queue has just left the busy list.
	cfq_resort_rr_list(cfqd, cfqq);
	if (cfqq == cfqd->active_queue)
		cfqd->active_queue = nullptr;
	if (cfqd->active_cic) {
		// Returns the context reference that cfq_dispatch_request took with the first request of
		// the turn.
		put_io_context(cfqd->active_cic->icq.ioc);
		cfqd->active_cic = nullptr;
	}
}

void cfq_slice_expired(cfq_device *cfqd, bool timed_out)
{
	if (cfqd->active_queue)
		__cfq_slice_expired(cfqd, cfqd->active_queue, timed_out);
}

/* Workloads */

int cfq_choose_wl_type(cfq_group *cfqg, int wl_class)
{
	unsigned long lowest_key = 0;
	bool key_valid = false;
	int best = SYNC_NOIDLE_WORKLOAD;
	for (int t = ASYNC_WORKLOAD; t <= SYNC_WORKLOAD; t++) {
		cfq_queue *first = cfq_rb_first(st_for(cfqg, wl_class, t));
		if (first && (!key_valid || time_before(first->rb_key, lowest_key))) {
			lowest_key = first->rb_key;
			best = t;
			key_valid = true;
		}
	}
	return best;
}

void choose_wl_class_and_type(cfq_device *cfqd, cfq_group *cfqg)
{
	int original_class = cfqd->serving_wl_class;
	// Strict order of classes: a busy real-time queue keeps best-effort ones waiting, and the idle
	// class runs only when both are empty. Its share lasts one jiffy, so the choice is soon made
	// again.
	if (cfq_group_busy_queues_wl(RT_WORKLOAD, cfqg)) {
		cfqd->serving_wl_class = RT_WORKLOAD;
	} else if (cfq_group_busy_queues_wl(BE_WORKLOAD, cfqg)) {
		cfqd->serving_wl_class = BE_WORKLOAD;
	} else {
		cfqd->serving_wl_class = IDLE_WORKLOAD;
		cfqd->workload_expires = jiffies + 1;
		return;
	}
	int wl_class = cfqd->serving_wl_class;
	// The current workload goes on while its class is unchanged, its tree has queues and its time
	// has not passed.
	if (original_class == wl_class && st_for(cfqg, wl_class, cfqd->serving_wl_type)->count &&
	    !time_after(jiffies, cfqd->workload_expires))
		return;
	cfqd->serving_wl_type = cfq_choose_wl_type(cfqg, wl_class);
	unsigned count = st_for(cfqg, wl_class, cfqd->serving_wl_type)->count;
	// The share follows the queue count. With a group slice of 300, 2 queues of this type, 3 busy
	// in the class and an average of 4, it is 300 * 2 / 4 = 150. The class was found busy above,
	// so the divisor is at least 1.
	unsigned long slice = cfq_group_slice(cfqd, cfqg) * count /
			      max(cfqg->busy_queues_avg[wl_class], cfq_group_busy_queues_wl(wl_class, cfqg));
	if (cfqd->serving_wl_type == ASYNC_WORKLOAD) {
		// Async work is also limited by its part of all busy queues, then scaled by the two base
		// slices. With a target of 300 and 1 async queue of 4, the limit is 75, and 75 * 40 / 100
		// leaves 30.
		unsigned long tmp = cfqd->cfq_target_latency * cfqg_busy_async_queues(cfqg) / cfqd->busy_queues;
		slice = min(slice, tmp);
		slice = slice * cfqd->cfq_slice[0] / cfqd->cfq_slice[1];
	} else {
		slice = max(slice, 2ul * cfqd->cfq_slice_idle);
	}
	slice = max(slice, CFQ_MIN_TT);
	cfqd->workload_expires = jiffies + slice;
}

void cfq_choose_cfqg(cfq_device *cfqd)
{
	cfq_group *cfqg = cfq_get_next_cfqg(cfqd);
	cfqd->serving_group = cfqg;
	if (!cfqg)
		return;
	if (cfqg->saved_wl_slice) {
		cfqd->workload_expires = jiffies + cfqg->saved_wl_slice;
		cfqd->serving_wl_type = cfqg->saved_wl_type;
		cfqd->serving_wl_class = cfqg->saved_wl_class;
	} else {
		// An end in the past makes choose_wl_class_and_type pick a new workload instead of
		// continuing the previous one.
		cfqd->workload_expires = jiffies - 1;
	}
	choose_wl_class_and_type(cfqd, cfqg);
}

cfq_queue *cfq_get_next_queue(cfq_device *cfqd)
{
	if (!cfqd->rq_queued)
		return nullptr;
	cfq_service_tree *st = st_for(cfqd->serving_group, cfqd->serving_wl_class, cfqd->serving_wl_type);
	return st ? cfq_rb_first(st) : nullptr;
}

cfq_queue *cfq_set_active_queue(cfq_device *cfqd, cfq_queue *cfqq)
{
	if (!cfqq)
		cfqq = cfq_get_next_queue(cfqd);
	__cfq_set_active_queue(cfqd, cfqq);
	return cfqq;
}

/* Idling */

bool cfq_should_idle(cfq_device *cfqd, cfq_queue *cfqq)
{
	// Asks whether to keep the disk waiting for this queue. The queue must be on a service tree.
	// Either its own idle window says so, except on a non-rotating disk with command queueing, or
	// it is the last sync queue of its tree and requests reach that tree quickly enough.
	cfq_service_tree *st = cfqq->service_tree;
	BUG_ON(!st);
	BUG_ON(!st->count);
	if (!cfqd->cfq_slice_idle || cfq_class_idle(cfqq))
		return false;
	if (cfqq_flag(cfqq, CFQQ_IDLE_WINDOW) && !(blk_queue_flag(cfqd->queue, QUEUE_NONROT) && cfqd->hw_tag))
		return true;
	return st->count == 1 && cfqq_sync(cfqq) && !cfq_io_thinktime_big(cfqd, &st->ttime, false);
}

u64 cfq_dist_from_last(const cfq_device *cfqd, const request *rq)
{
	u64 pos = blk_rq_pos(rq);
	return pos >= cfqd->last_position ? pos - cfqd->last_position : cfqd->last_position - pos;
}

bool cfq_rq_close(const cfq_device *cfqd, const request *rq) { return cfq_dist_from_last(cfqd, rq) <= CFQQ_CLOSE_THR; }

// Looks for the queue whose next request is nearest to the head. On a miss, the lookup's last node
// is a neighbour on one side of the sector; if that one is too far, the neighbour on the other
// side is tried. Two candidates are enough because the tree is sorted by sector.
cfq_queue *cfqq_close(cfq_device *cfqd, cfq_queue *cur)
{
	rb_root *root = &cfqd->prio_trees[cur->org_ioprio];
	u64 sector = cfqd->last_position;
	if (RB_EMPTY_ROOT(root))
		return nullptr;
	rb_node *parent;
	if (cfq_queue *exact = cfq_prio_tree_lookup(root, sector, &parent, nullptr))
		return exact;
	cfq_queue *c = rb_entry(parent, cfq_queue, p_node);
	if (cfq_rq_close(cfqd, c->next_rq))
		return c;
	rb_node *node = blk_rq_pos(c->next_rq) < sector ? rb_next(&c->p_node) : rb_prev(&c->p_node);
	if (!node)
		return nullptr;
	c = rb_entry(node, cfq_queue, p_node);
	return cfq_rq_close(cfqd, c->next_rq) ? c : nullptr;
}

/* A sync queue whose next request lies near the head, worth serving in the active queue's place. */
cfq_queue *cfq_close_cooperator(cfq_device *cfqd, cfq_queue *cur)
{
	// Both callers ask while cur is empty. It has then left the priority tree, so the search does
	// not return cur itself.
	if (cfq_class_idle(cur) || !cfqq_sync(cur) || cfqq_seeky(cur) || cur->cfqg->nr_cfqq == 1)
		return nullptr;
	cfq_queue *cfqq = cfqq_close(cfqd, cur);
	if (!cfqq || cfqq->cfqg != cur->cfqg || !cfqq_sync(cfqq) || cfqq_seeky(cfqq))
		return nullptr;
	if (cfq_class_rt(cfqq) != cfq_class_rt(cur))
		return nullptr;
	return cfqq;
}

void cfq_arm_slice_timer(cfq_device *cfqd)
{
	cfq_queue *cfqq = cfqd->active_queue;
	unsigned long group_idle = 0;
	if (blk_queue_flag(cfqd->queue, QUEUE_NONROT) && cfqd->hw_tag)
		return;
	WARN_ON_AT(!RB_EMPTY_ROOT(&cfqq->sort_list), "block/cfq-iosched", 2717);
	WARN_ON_AT(cfqq_flag(cfqq, CFQQ_SLICE_NEW), "block/cfq-iosched", 2718);
	if (!cfq_should_idle(cfqd, cfqq)) {
		if (!cfqd->cfq_group_idle)
			return;
		group_idle = cfqd->cfq_group_idle;
	}
	// Requests still out bring the queue back to cfq_completed_request, and the last of them can
	// arm the timer.
	if (cfqq->dispatched)
		return;
	cfq_io_cq *cic = cfqd->active_cic;
	// Without an active task on the context no further request is likely, so waiting would waste
	// disk time.
	if (!cic || !__atomic_load_n(&cic->icq.ioc->active_ref, __ATOMIC_RELAXED))
		return;
	/* Not when the task's usual pause outlasts what is left of the slice. */
	if (sample_valid(cic->ttime.ttime_samples) && cfqq->slice_end - jiffies < cic->ttime.ttime_mean)
		return;
	// Idling for the group makes sense only for its last queue; with others busy the disk can go
	// on with them.
	if (group_idle && cfqq->cfqg->nr_cfqq > 1)
		return;
	cfqq_mark(cfqq, CFQQ_WAIT_REQUEST);
	mod_timer(&cfqd->idle_slice_timer, jiffies + (group_idle ? group_idle : cfqd->cfq_slice_idle));
}

/* Dispatch */

void cfq_dispatch_insert(blk_queue *q, request *rq)
{
	cfq_device *cfqd = cfqd_of(q);
	cfq_queue *cfqq = rq_cfqq(rq);
	// Set here even if rq came from the FIFO and was not next_rq: the queue goes on from where the
	// head will be. It must precede the removal, which unlinks rq from the sort tree.
	cfqq->next_rq = cfq_find_next_rq(cfqd, cfqq, rq);
	cfq_remove_request(rq);
	cfqq->dispatched++;
	rq_cfqg(rq)->dispatched++;
	elv_dispatch_sort(q, rq);
	cfqd->rq_in_flight[cfqq_sync(cfqq)]++;
	cfqq->nr_sectors += blk_rq_sectors(rq);
}

/* The FIFO's oldest request once per slice, if its time has come. */
request *cfq_check_fifo(cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQQ_FIFO_EXPIRE))
		return nullptr;
	// Marked even when the oldest request is not due. The check then rests until the next turn, so
	// a long list of late requests cannot turn the whole slice into FIFO order.
	cfqq_mark(cfqq, CFQQ_FIFO_EXPIRE);
	if (list_empty(&cfqq->fifo))
		return nullptr;
	request *rq = list_first_entry(&cfqq->fifo, request, queuelist);
	return time_before(jiffies, rq_fifo_time(rq)) ? nullptr : rq;
}

bool cfq_slice_used_soon(cfq_device *cfqd, cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQQ_SLICE_NEW))
		return true;
	// Allows one idle period for each request still out. With 3 out and 8 jiffies each, the slice
	// counts as nearly used when fewer than 24 are left.
	return time_after(jiffies + cfqd->cfq_slice_idle * unsigned(cfqq->dispatched), cfqq->slice_end);
}

bool cfq_may_dispatch(cfq_device *cfqd, cfq_queue *cfqq)
{
	/* Writes drain before sync I/O starts, and wait while reads are out. */
	if (cfq_should_idle(cfqd, cfqq) && cfqd->rq_in_flight[0])
		return false;
	if (cfqd->rq_in_flight[1] && !cfqq_sync(cfqq))
		return false;
	// A soft limit of half the quantum, 4 by default. Beyond it, a queue that is alone or the one
	// busy sync queue has no limit. Others may go up to the full quantum of 8, unless their slice
	// is about to run out.
	unsigned max_dispatch = cfq_class_idle(cfqq) ? 1 : max(cfqd->cfq_quantum / 2, 1u);
	if (unsigned(cfqq->dispatched) >= max_dispatch) {
		if (cfq_class_idle(cfqq))
			return false;
		bool promote_sync = cfqq_sync(cfqq) && cfqd->busy_sync_queues == 1;
		if (cfqd->busy_queues > 1 && cfq_slice_used_soon(cfqd, cfqq) && !promote_sync)
			return false;
		max_dispatch = cfqd->busy_queues == 1 || promote_sync ? ~0u : cfqd->cfq_quantum;
	}
	/* Async depth grows with the time since a sync request last waited long. */
	if (!cfqq_sync(cfqq) && cfqd->cfq_latency) {
		// With a sync slice of 100 jiffies, 350 since the last late sync request allow 3 async
		// requests. Right after one the depth is 0, and the exception below still lets a queue
		// with nothing out send one, so that writes keep moving.
		unsigned long depth = (jiffies - cfqd->last_delayed_sync) / cfqd->cfq_slice[1];
		if (!depth && !cfqq->dispatched)
			depth = 1;
		if (depth < max_dispatch)
			max_dispatch = unsigned(depth);
	}
	return unsigned(cfqq->dispatched) < max_dispatch;
}

// The queue must have requests. False leaves it active with nothing sent, and a later run tries
// again.
bool cfq_dispatch_request(cfq_device *cfqd, cfq_queue *cfqq)
{
	BUG_ON(RB_EMPTY_ROOT(&cfqq->sort_list));
	if (!cfq_may_dispatch(cfqd, cfqq))
		return false;
	request *rq = cfq_check_fifo(cfqq);
	if (!rq)
		rq = cfqq->next_rq;
	cfq_dispatch_insert(cfqd->queue, rq);
	if (!cfqd->active_cic) {
		cfq_io_cq *cic = rq_cic(rq);
		// Holds the context of the turn's first request for the idle decisions. The reference is
		// dropped when the slice ends.
		get_io_context(cic->icq.ioc);
		cfqd->active_cic = cic;
	}
	return true;
}

// Keeps the active queue, waits by returning null, or ends the turn and picks another. Null with
// an active queue means that the disk is left idle on purpose; the timer or a completion continues
// from there.
cfq_queue *cfq_select_queue(cfq_device *cfqd)
{
	cfq_queue *cfqq = cfqd->active_queue, *new_cfqq = nullptr;
	if (!cfqq)
		goto new_queue;
	if (!cfqd->rq_queued)
		return nullptr;
	// The slice was stretched to catch one more request. That request has arrived and keeps the
	// group busy, so the turn can end without the group losing its place.
	if (cfqq_flag(cfqq, CFQQ_WAIT_BUSY) && !RB_EMPTY_ROOT(&cfqq->sort_list))
		goto expire;
	if (cfq_slice_used(cfqq) && !cfqq_flag(cfqq, CFQQ_MUST_DISPATCH)) {
		/* The last of its group may still have reads out: wait for them rather than switch. */
		if (cfqq->cfqg->nr_cfqq == 1 && RB_EMPTY_ROOT(&cfqq->sort_list) && cfqq->dispatched &&
		    cfq_should_idle(cfqd, cfqq))
			return nullptr;
		goto check_group_idle;
	}
	if (!RB_EMPTY_ROOT(&cfqq->sort_list))
		return cfqq;
	new_cfqq = cfq_close_cooperator(cfqd, cfqq);
	if (new_cfqq) {
		// The cooperator takes over at once. The link made here moves the tasks to a common queue
		// later, when they allocate requests.
		if (!cfqq->new_cfqq)
			cfq_setup_merge(cfqq, new_cfqq);
		goto expire;
	}
	if (timer_pending(&cfqd->idle_slice_timer))
		return nullptr;
	/* A seeky queue that idled for most of its slice is not worth idling for. */
	if (cfqq_seeky(cfqq) && cfqq_flag(cfqq, CFQQ_IDLE_WINDOW) &&
	    (cfqq_flag(cfqq, CFQQ_SLICE_NEW) || long(cfqq->slice_end - jiffies) > long(jiffies - cfqq->slice_start))) {
		cfqq_clear(cfqq, CFQQ_DEEP);
		cfqq_clear(cfqq, CFQQ_IDLE_WINDOW);
	}
	if (cfqq->dispatched && cfq_should_idle(cfqd, cfqq))
		return nullptr;
check_group_idle:
	if (cfqd->cfq_group_idle && cfqq->cfqg->nr_cfqq == 1 && cfqq->cfqg->dispatched &&
	    !cfq_io_thinktime_big(cfqd, &cfqq->cfqg->ttime, true))
		return nullptr;
expire:
	cfq_slice_expired(cfqd, false);
new_queue:
	// A cooperator is served directly; group and workload are chosen again only when there is
	// none.
	if (!new_cfqq)
		cfq_choose_cfqg(cfqd);
	return cfq_set_active_queue(cfqd, new_cfqq);
}

int __cfq_forced_dispatch_cfqq(cfq_queue *cfqq)
{
	int dispatched = 0;
	// cfq_dispatch_insert moves next_rq on until the queue is empty. Expiring the slice then takes
	// the queue off the busy list, so the loop in cfq_forced_dispatch makes progress.
	while (cfqq->next_rq) {
		cfq_dispatch_insert(cfqq->cfqd->queue, cfqq->next_rq);
		dispatched++;
	}
	BUG_ON(!list_empty(&cfqq->fifo));
	__cfq_slice_expired(cfqq->cfqd, cfqq, false);
	return dispatched;
}

cfq_queue *cfq_get_next_queue_forced(cfq_device *cfqd)
{
	if (!cfqd->rq_queued)
		return nullptr;
	cfq_group *cfqg = cfq_get_next_cfqg(cfqd);
	if (!cfqg)
		return nullptr;
	for (int c = BE_WORKLOAD; c <= RT_WORKLOAD; c++)
		for (int t = ASYNC_WORKLOAD; t <= SYNC_WORKLOAD; t++)
			if (cfq_queue *cfqq = cfq_rb_first(&cfqg->service_trees[c][t]))
				return cfqq;
	return cfq_rb_first(&cfqg->service_tree_idle);
}

int cfq_forced_dispatch(cfq_device *cfqd)
{
	int dispatched = 0;
	// The active queue may be empty and still counted as busy. Ending its slice first removes it;
	// otherwise the check for busy queues at the end would fail.
	cfq_slice_expired(cfqd, false);
	while (cfq_queue *cfqq = cfq_get_next_queue_forced(cfqd)) {
		__cfq_set_active_queue(cfqd, cfqq);
		dispatched += __cfq_forced_dispatch_cfqq(cfqq);
	}
	BUG_ON(cfqd->busy_queues);
	return dispatched;
}

// Returns how many requests were moved: 0 or 1 normally, the whole backlog when forced. Zero can
// also mean that the scheduler is idling while requests wait.
int cfq_dispatch_requests(blk_queue *q, int force)
{
	cfq_device *cfqd = cfqd_of(q);
	if (!cfqd->busy_queues)
		return 0;
	if (force)
		return cfq_forced_dispatch(cfqd);
	cfq_queue *cfqq = cfq_select_queue(cfqd);
	if (!cfqq || !cfq_dispatch_request(cfqd, cfqq))
		return 0;
	cfqq->slice_dispatch++;
	cfqq_clear(cfqq, CFQQ_MUST_DISPATCH);
	/* Async and idle-class queues give way once they used their allowance. */
	if (cfqd->busy_queues > 1 &&
	    ((!cfqq_sync(cfqq) && cfqq->slice_dispatch >= unsigned(cfq_prio_to_maxrq(cfqd, cfqq))) ||
	     cfq_class_idle(cfqq))) {
		cfqq->slice_end = jiffies + 1;
		cfq_slice_expired(cfqd, false);
	}
	return 1;
}

/* Arrival and preemption */

bool cfq_should_preempt(cfq_device *cfqd, cfq_queue *new_cfqq, request *rq)
{
	cfq_queue *cfqq = cfqd->active_queue;
	if (!cfqq || cfq_class_idle(new_cfqq))
		return false;
	if (cfq_class_idle(cfqq))
		return true;
	if (cfq_class_rt(cfqq) && !cfq_class_rt(new_cfqq))
		return false;
	if (rq_is_sync(rq->cmd_flags) && !cfqq_sync(cfqq))
		return true;
	if (new_cfqq->cfqg != cfqq->cfqg)
		return false;
	if (cfq_slice_used(cfqq))
		return true;
	/* Two sync queues that do not idle: serve the new one while the other is empty. */
	if (cfqd->serving_wl_type == SYNC_NOIDLE_WORKLOAD && cfqq_type(new_cfqq) == SYNC_NOIDLE_WORKLOAD &&
	    new_cfqq->service_tree->count == 2 && RB_EMPTY_ROOT(&cfqq->sort_list))
		return true;
	if ((rq->cmd_flags & RQ_PRIO) && !cfqq->prio_pending)
		return true;
	if (cfq_class_rt(new_cfqq) && !cfq_class_rt(cfqq))
		return true;
	if (RB_EMPTY_ROOT(&cfqq->sort_list) && !cfq_should_idle(cfqd, cfqq))
		return true;
	// The last ground applies only while the disk really idles for the active queue: a request
	// close to the head is then cheaper than waiting on.
	if (!cfqd->active_cic || !cfqq_flag(cfqq, CFQQ_WAIT_REQUEST))
		return false;
	return cfq_rq_close(cfqd, rq);
}

void cfq_preempt_queue(cfq_device *cfqd, cfq_queue *cfqq)
{
	// Read before the expiry, which clears active_queue. Expiring as timed out credits the
	// preempted queue with the rest of its slice.
	int old_type = cfqq_type(cfqd->active_queue);
	cfq_slice_expired(cfqd, true);
	if (old_type != cfqq_type(cfqq))
		cfqq->cfqg->saved_wl_slice = 0;
	BUG_ON(!cfqq_flag(cfqq, CFQQ_ON_RR));
	// Moved to the front of its tree but not made active here; the queue run that follows in
	// cfq_rq_enqueued selects it.
	cfq_service_tree_add(cfqd, cfqq, true);
	cfqq->slice_end = 0;
	cfqq_mark(cfqq, CFQQ_SLICE_NEW);
}

void cfq_rq_enqueued(cfq_device *cfqd, cfq_queue *cfqq, request *rq)
{
	cfq_io_cq *cic = rq_cic(rq);
	cfqd->rq_queued++;
	if (rq->cmd_flags & RQ_PRIO)
		cfqq->prio_pending++;
	if (cfqq_sync(cfqq)) {
		__cfq_update_io_thinktime(&cic->ttime, cfqd->cfq_slice_idle);
		// The queue has a service tree at this point because cfq_add_rq_rb ran first in
		// cfq_insert_request.
		__cfq_update_io_thinktime(&cfqq->service_tree->ttime, cfqd->cfq_slice_idle);
	}
	cfq_update_io_seektime(cfqd, cfqq, rq);
	cfq_update_idle_window(cfqd, cfqq, cic);
	// Stored after the seek update, which needs the end of the previous request to measure the
	// distance.
	cfqq->last_request_pos = blk_rq_pos(rq) + blk_rq_sectors(rq);
	if (cfqq == cfqd->active_queue) {
		if (!cfqq_flag(cfqq, CFQQ_WAIT_REQUEST))
			return;
		/* Worth starting at once when large or when others wait; else the timer or the next run takes it. */
		if (blk_rq_bytes(rq) > PAGE_SIZE || cfqd->busy_queues > 1) {
			del_timer(&cfqd->idle_slice_timer);
			cfqq_clear(cfqq, CFQQ_WAIT_REQUEST);
			__blk_run_queue(cfqd->queue);
		} else {
			cfqq_mark(cfqq, CFQQ_MUST_DISPATCH);
		}
	} else if (cfq_should_preempt(cfqd, cfqq, rq)) {
		cfq_preempt_queue(cfqd, cfqq);
		__blk_run_queue(cfqd->queue);
	}
}

void cfq_insert_request(blk_queue *q, request *rq)
{
	cfq_device *cfqd = cfqd_of(q);
	cfq_queue *cfqq = rq_cfqq(rq);
	// Applies a pending priority change before the queue is sorted, since class and level decide
	// its tree and key.
	cfq_init_prio_data(cfqq, rq_cic(rq));
	rq_set_fifo_time(rq, jiffies + cfqd->cfq_fifo_expire[rq_is_sync(rq->cmd_flags)]);
	list_add_tail(&rq->queuelist, &cfqq->fifo);
	cfq_add_rq_rb(rq);
	cfq_rq_enqueued(cfqd, cfqq, rq);
}

/* Merging */

int cfq_merge(blk_queue *q, request **req, bio *b)
{
	cfq_io_cq *cic = cfq_cic_lookup(cfqd_of(q), current->io_context);
	cfq_queue *cfqq = cic ? cic->cfqq[bio_is_sync(b)] : nullptr;
	if (!cfqq)
		return ELV_NO_MERGE;
	// Finds a request that starts where the bio ends. A bio of 4096 bytes at sector 100 ends at
	// 108, so a request at 108 can be extended to the front. Back merges are not looked for here.
	request *rq = elv_rb_find(&cfqq->sort_list, b->bi_sector + (b->bi_size >> 9));
	if (rq && elv_rq_merge_ok(rq, b)) {
		*req = rq;
		return ELV_FRONT_MERGE;
	}
	return ELV_NO_MERGE;
}

void cfq_merged_request(blk_queue *, request *rq, int type)
{
	if (type == ELV_FRONT_MERGE)
		cfq_reposition_rq_rb(rq_cfqq(rq), rq);
}

void cfq_merged_requests(blk_queue *q, request *rq, request *next)
{
	cfq_device *cfqd = cfqd_of(q);
	cfq_queue *cfqq = rq_cfqq(rq);
	/* The survivor keeps the earlier deadline and place in the FIFO. */
	if (!list_empty(&rq->queuelist) && !list_empty(&next->queuelist) &&
	    time_before(rq_fifo_time(next), rq_fifo_time(rq)) && cfqq == rq_cfqq(next)) {
		list_move(&rq->queuelist, &next->queuelist);
		rq_set_fifo_time(rq, rq_fifo_time(next));
	}
	// The survivor takes over as next request. Done before the removal, which would otherwise
	// search for a successor.
	if (cfqq->next_rq == next)
		cfqq->next_rq = rq;
	cfq_remove_request(next);
	// The two requests may belong to different queues, and it is the one of next that may now be
	// empty. The active queue is left alone because __cfq_slice_expired drops it at the end of its
	// turn.
	cfqq = rq_cfqq(next);
	if (cfqq_flag(cfqq, CFQQ_ON_RR) && RB_EMPTY_ROOT(&cfqq->sort_list) && cfqq != cfqd->active_queue)
		cfq_del_cfqq_rr(cfqd, cfqq);
}

// A sync bio must not join an async request, where it would wait like a write-back. Otherwise the
// request has to sit in the queue the current task would use itself.
int cfq_allow_merge(blk_queue *q, request *rq, bio *b)
{
	bool sync = bio_is_sync(b);
	if (sync && !rq_is_sync(rq->cmd_flags))
		return false;
	cfq_io_cq *cic = cfq_cic_lookup(cfqd_of(q), current->io_context);
	return cic && cic->cfqq[sync] == rq_cfqq(rq);
}

void cfq_bio_merged(blk_queue *, request *, bio *) {}

/* The driver's side */

void cfq_activate_request(blk_queue *q, request *rq)
{
	cfq_device *cfqd = cfqd_of(q);
	cfqd->rq_in_driver++;
	// The head position is taken as the end of the last request handed to the driver; seek costs
	// and closeness are measured from there.
	cfqd->last_position = rq_end_sector(rq);
}

void cfq_deactivate_request(blk_queue *q, request *)
{
	cfq_device *cfqd = cfqd_of(q);
	WARN_ON(!cfqd->rq_in_driver);
	cfqd->rq_in_driver--;
}

/* Whether the disk queues commands itself: decided once it has been kept busy long enough. */
void cfq_update_hw_tag(cfq_device *cfqd)
{
	cfq_queue *cfqq = cfqd->active_queue;
	if (cfqd->rq_in_driver > cfqd->hw_tag_est_depth)
		cfqd->hw_tag_est_depth = cfqd->rq_in_driver;
	if (cfqd->hw_tag == 1)
		return;
	// A light load tells nothing about the disk's depth, so such moments are not sampled. The same
	// goes for an idling queue that holds the load down itself.
	if (cfqd->rq_queued <= CFQ_HW_QUEUE_MIN && cfqd->rq_in_driver <= CFQ_HW_QUEUE_MIN)
		return;
	if (cfqq && cfqq_flag(cfqq, CFQQ_IDLE_WINDOW) &&
	    cfqq->dispatched + cfqq->queued[0] + cfqq->queued[1] < CFQ_HW_QUEUE_MIN &&
	    cfqd->rq_in_driver < CFQ_HW_QUEUE_MIN)
		return;
	if (cfqd->hw_tag_samples++ < CFQ_HW_SAMPLES)
		return;
	// A depth of 5 or more seen within the samples settles the answer as 1 for good. A result of 0
	// can still turn into 1 later, since the depth keeps being recorded.
	cfqd->hw_tag = cfqd->hw_tag_est_depth >= CFQ_HW_QUEUE_MIN ? 1 : 0;
}

/* Stretching the slice of the group's last queue to catch its next request. */
bool cfq_should_wait_busy(cfq_device *cfqd, cfq_queue *cfqq)
{
	if (!RB_EMPTY_ROOT(&cfqq->sort_list) || cfqq->cfqg->nr_cfqq > 1)
		return false;
	if (cfq_io_thinktime_big(cfqd, &cfqq->cfqg->ttime, true))
		return false;
	if (cfq_slice_used(cfqq))
		return true;
	cfq_io_cq *cic = cfqd->active_cic;
	if (cic && sample_valid(cic->ttime.ttime_samples) && cfqq->slice_end - jiffies < cic->ttime.ttime_mean)
		return true;
	return cfqq->slice_end - jiffies == 1;
}

void cfq_completed_request(blk_queue *q, request *rq)
{
	cfq_device *cfqd = cfqd_of(q);
	cfq_queue *cfqq = rq_cfqq(rq);
	bool sync = rq_is_sync(rq->cmd_flags);
	unsigned long now = jiffies;
	// Called before the counters drop, so that the finished request still counts towards the depth
	// seen.
	cfq_update_hw_tag(cfqd);
	WARN_ON_AT(!cfqd->rq_in_driver, "block/cfq-iosched", 4018);
	WARN_ON_AT(!cfqq->dispatched, "block/cfq-iosched", 4019);
	cfqd->rq_in_driver--;
	cfqq->dispatched--;
	rq_cfqg(rq)->dispatched--;
	cfqd->rq_in_flight[cfqq_sync(cfqq)]--;
	if (sync) {
		rq_cic(rq)->ttime.last_end_request = now;
		// A queue that is no longer busy has no service tree, so the think time goes to the tree
		// it would join.
		cfq_service_tree *st = cfqq_flag(cfqq, CFQQ_ON_RR) ? cfqq->service_tree
							       : st_for(cfqq->cfqg, cfqq_class(cfqq), cfqq_type(cfqq));
		st->ttime.last_end_request = now;
		// A sync request that took at least the sync expiry time counts as delayed. That cuts the
		// async depth in cfq_may_dispatch back.
		if (!time_after(rq->start_time + cfqd->cfq_fifo_expire[1], now))
			cfqd->last_delayed_sync = now;
	}
	if (cfqd->active_queue == cfqq) {
		bool empty = RB_EMPTY_ROOT(&cfqq->sort_list);
		if (cfqq_flag(cfqq, CFQQ_SLICE_NEW)) {
			// The slice starts at the first completion, so the seek to the queue's first request
			// is not taken from its time. The checks below read slice_end and need this done
			// first.
			cfq_set_prio_slice(cfqd, cfqq);
			cfqq_clear(cfqq, CFQQ_SLICE_NEW);
		}
		if (cfq_should_wait_busy(cfqd, cfqq)) {
			unsigned long extend = cfqd->cfq_slice_idle ? cfqd->cfq_slice_idle : cfqd->cfq_group_idle;
			// WAIT_BUSY lets cfq_select_queue end the turn as soon as the awaited request is
			// there.
			cfqq->slice_end = jiffies + extend;
			cfqq_mark(cfqq, CFQQ_WAIT_BUSY);
		}
		if (cfq_slice_used(cfqq) || cfq_class_idle(cfqq))
			cfq_slice_expired(cfqd, true);
		else if (sync && empty && !cfq_close_cooperator(cfqd, cfqq))
			cfq_arm_slice_timer(cfqd);
	}
	// With nothing left in the driver no further completion will restart dispatch, so it is
	// scheduled here.
	if (!cfqd->rq_in_driver)
		cfq_schedule_dispatch(cfqd);
}

/* Requests and contexts */

/* A changed task priority: a fresh async queue now, the sync queue's class and level at its next request. */
void check_ioprio_changed(cfq_device *cfqd, cfq_io_cq *cic)
{
	int ioprio = cic->icq.ioc->ioprio;
	if (cic->ioprio == ioprio)
		return;
	cic->ioprio = ioprio;
	if (cfq_queue *old = cic->cfqq[0]) {
		// The new queue is taken before the old one is put. The allocation must not wait, so
		// interrupts stay masked; it may yield the spare queue.
		cfq_queue *fresh = cfq_get_queue(cfqd, false, cic, GFP_ATOMIC);
		cic->cfqq[0] = fresh;
		cfq_put_queue(old);
	}
	if (cic->cfqq[1])
		cfqq_mark(cic->cfqq[1], CFQQ_PRIO_CHANGED);
}

// Binds a request to the queue of its context and takes a reference for it. The loop starts over
// when the slot changed during an allocation or when a split left the context without a queue. A
// context on the spare queue tries for a real one each time.
int cfq_set_request(blk_queue *q, request *rq, bio *, gfp_t gfp)
{
	cfq_device *cfqd = cfqd_of(q);
	cfq_io_cq *cic = rq_cic(rq);
	int rw = rq_data_dir(rq);
	bool is_sync = rq_is_sync(rq->cmd_flags);
	guard<irqsave> g;
	check_ioprio_changed(cfqd, cic);
	cfq_queue *cfqq;
	for (;;) {
		cfqq = cic->cfqq[is_sync];
		if (!cfqq || cfqq == &cfqd->oom_cfqq) {
			cfq_queue *got = cfq_get_queue(cfqd, is_sync, cic, gfp);
			/* A task sharing the context may have set a queue while the allocation slept. */
			if (cic->cfqq[is_sync] != cfqq) {
				cfq_put_queue(got);
				continue;
			}
			cfqq = got;
			cic->cfqq[is_sync] = cfqq;
			break;
		}
		if (cfqq_flag(cfqq, CFQQ_COOP) && cfqq_flag(cfqq, CFQQ_SPLIT_COOP)) {
			cfqq = split_cfqq(cic, cfqq);
			if (!cfqq)
				continue;
		}
		if (cfqq->new_cfqq)
			cfqq = cfq_merge_cfqqs(cic, cfqq);
		break;
	}
	// Counted by data direction, not by sync. cfq_put_request must use the same index, or the
	// checks on the counters fail.
	cfqq->allocated[rw]++;
	cfqq->ref++;
	rq->elv.priv[0] = cfqq;
	rq->elv.priv[1] = cfqq->cfqg;
	return 0;
}

/* The request's context reference is the block core's to drop, after this. */
void cfq_put_request(request *rq)
{
	cfq_queue *cfqq = rq_cfqq(rq);
	if (!cfqq)
		return;
	int rw = rq_data_dir(rq);
	BUG_ON(!cfqq->allocated[rw]);
	cfqq->allocated[rw]--;
	rq->elv.priv[0] = nullptr;
	rq->elv.priv[1] = nullptr;
	// May free the queue, so it comes last, after the counter and the request's pointers are
	// settled.
	cfq_put_queue(cfqq);
}

int cfq_may_queue(blk_queue *q, int rw)
{
	cfq_io_cq *cic = cfq_cic_lookup(cfqd_of(q), current->io_context);
	cfq_queue *cfqq = cic ? cic->cfqq[rq_is_sync(u32(rw))] : nullptr;
	if (!cfqq)
		return ELV_MQUEUE_MAY;
	cfq_init_prio_data(cfqq, cic);
	/* A queue waiting for its next request gets it past the limits, once. */
	if (cfqq_flag(cfqq, CFQQ_WAIT_REQUEST) && !cfqq_flag(cfqq, CFQQ_MUST_ALLOC)) {
		// Cleared again when the queue is next made active, which limits the exception to one
		// request per turn.
		cfqq_mark(cfqq, CFQQ_MUST_ALLOC);
		return ELV_MQUEUE_MUST;
	}
	return ELV_MQUEUE_MAY;
}

void cfq_init_icq(io_cq *icq) { icq_to_cic(icq)->ttime.last_end_request = jiffies; }

void cfq_exit_icq(io_cq *icq)
{
	cfq_io_cq *cic = icq_to_cic(icq);
	cfq_device *cfqd = cfqd_of(icq->q);
	for (int sync = 0; sync < 2; sync++)
		if (cic->cfqq[sync]) {
			cfq_exit_cfqq(cfqd, cic->cfqq[sync]);
			cic->cfqq[sync] = nullptr;
		}
}

/* The device: start, timer, work and end */

void cfq_kick_queue(work_item *work)
{
	cfq_device *cfqd = container_of(work, cfq_device, unplug_work);
	guard<irqsave> g;
	__blk_run_queue(cfqd->queue);
}

// The awaited request did not come in time, or came and was left for this moment. With requests at
// hand and slice left, dispatch just goes on. Otherwise the turn ends and another queue is chosen.
void cfq_idle_slice_timer(unsigned long data)
{
	cfq_device *cfqd = reinterpret_cast<cfq_device *>(data);
	guard<irqsave> g;
	if (cfq_queue *cfqq = cfqd->active_queue) {
		if (cfqq_flag(cfqq, CFQQ_MUST_DISPATCH)) {
			cfq_schedule_dispatch(cfqd);
			return;
		}
		if (!cfq_slice_used(cfqq)) {
			if (!cfqd->busy_queues)
				return;
			if (!RB_EMPTY_ROOT(&cfqq->sort_list)) {
				cfq_schedule_dispatch(cfqd);
				return;
			}
			// Idling brought nothing, so the queue loses the mark that excused its seeks;
			// cfq_update_idle_window judges it afresh.
			cfqq_clear(cfqq, CFQQ_DEEP);
		}
	}
	cfq_slice_expired(cfqd, false);
	cfq_schedule_dispatch(cfqd);
}

void cfq_shutdown_timer_wq(cfq_device *cfqd)
{
	del_timer_sync(&cfqd->idle_slice_timer);
	cancel_work_sync(&cfqd->unplug_work);
}

void cfq_init_rb_root(cfq_service_tree *st)
{
	*st = {};
	st->rb = RB_ROOT;
	st->ttime.last_end_request = jiffies;
}

int cfq_init_queue(blk_queue *q)
{
	auto *cfqd = static_cast<cfq_device *>(kmalloc(sizeof(cfq_device), GFP_KERNEL | __GFP_ZERO));
	if (!cfqd)
		return -ENOMEM;
	auto *cfqg = static_cast<cfq_group *>(kmalloc(sizeof(cfq_group), GFP_KERNEL | __GFP_ZERO));
	if (!cfqg) {
		kfree(cfqd);
		return -ENOMEM;
	}
	cfqd->queue = q;
	q->elevator->elevator_data = cfqd;
	cfq_init_rb_root(&cfqd->grp_service_tree);
	RB_CLEAR_NODE(&cfqg->rb_node);
	for (auto &by_class : cfqg->service_trees)
		for (auto &st : by_class)
			cfq_init_rb_root(&st);
	cfq_init_rb_root(&cfqg->service_tree_idle);
	cfqg->ttime.last_end_request = jiffies;
	cfqg->weight = cfqg->leaf_weight = 1000;
	cfqd->root_group = cfqg;
	for (auto &root : cfqd->prio_trees)
		root = RB_ROOT;
	/* Never freed: a permanent reference. */
	cfq_init_cfqq(cfqd, &cfqd->oom_cfqq, 1, false);
	// Brings the count to 1, which is not given back, so cfq_put_queue does not try to free memory
	// that lies inside the device.
	cfqd->oom_cfqq.ref++;
	cfqd->oom_cfqq.cfqg = cfqg;
	setup_timer(&cfqd->idle_slice_timer, cfq_idle_slice_timer, reinterpret_cast<unsigned long>(cfqd));
	INIT_WORK(&cfqd->unplug_work, cfq_kick_queue);
	cfqd->cfq_quantum = cfq_quantum;
	cfqd->cfq_fifo_expire[0] = msecs_to_jiffies(cfq_fifo_expire[0]);
	cfqd->cfq_fifo_expire[1] = msecs_to_jiffies(cfq_fifo_expire[1]);
	cfqd->cfq_back_max = cfq_back_max;
	cfqd->cfq_back_penalty = cfq_back_penalty;
	cfqd->cfq_slice[0] = msecs_to_jiffies(cfq_slice_async);
	cfqd->cfq_slice[1] = msecs_to_jiffies(cfq_slice_sync);
	cfqd->cfq_target_latency = msecs_to_jiffies(cfq_target_latency);
	cfqd->cfq_slice_async_rq = cfq_slice_async_rq;
	cfqd->cfq_slice_idle = msecs_to_jiffies(cfq_slice_idle);
	cfqd->cfq_group_idle = msecs_to_jiffies(cfq_group_idle);
	cfqd->cfq_latency = 1;
	// Not yet known. The value is nonzero, so tests of hw_tag treat the disk as queueing until
	// cfq_update_hw_tag has decided.
	cfqd->hw_tag = -1;
	// Starts as if the last late sync request were a second ago. With a 100 ms sync slice, writes
	// begin with a depth of about 10 instead of 0.
	cfqd->last_delayed_sync = jiffies - HZ;
	return 0;
}

void cfq_exit_queue(elevator_instance *e)
{
	auto *cfqd = static_cast<cfq_device *>(e->elevator_data);
	cfq_shutdown_timer_wq(cfqd);
	{
		guard<irqsave> g;
		if (cfqd->active_queue)
			__cfq_slice_expired(cfqd, cfqd->active_queue, false);
		for (auto &by_class : cfqd->async_cfqq)
			for (cfq_queue *&cfqq : by_class)
				if (cfqq) {
					// Drops the reference the slot has held since cfq_get_queue stored the queue
					// there.
					cfq_put_queue(cfqq);
					cfqq = nullptr;
				}
		if (cfqd->async_idle_cfqq) {
			cfq_put_queue(cfqd->async_idle_cfqq);
			cfqd->async_idle_cfqq = nullptr;
		}
	}
	// The work may have run the queue after the timer was first stopped, and the timer can be
	// armed again that way. Both are stopped once more before the memory they use is freed.
	cfq_shutdown_timer_wq(cfqd);
	kfree(cfqd->root_group);
	kfree(cfqd);
}

/* Tunables of the "iosched" directory: times in milliseconds, kept in jiffies; out-of-range writes are clamped. */

struct cfq_tunable {
	// The field is read and written as an unsigned, so a tunable must name a member of that type.
	size_t offset; /* in cfq_device */
	bool msecs;
	unsigned min, max;
};

ssize_t cfq_var_show(unsigned value, char *page) { return sprintf(page, "%d\n", int(value)); }

ssize_t cfq_tunable_show(const cfq_tunable &t, elevator_instance *e, char *page)
{
	unsigned v = *reinterpret_cast<unsigned *>(static_cast<char *>(e->elevator_data) + t.offset);
	return cfq_var_show(t.msecs ? jiffies_to_msecs(v) : v, page);
}

ssize_t cfq_tunable_store(const cfq_tunable &t, elevator_instance *e, const char *page, size_t count)
{
	// Text without a number gives 0, which is then raised to the minimum. Clamping happens in the
	// unit the user wrote, before the conversion to jiffies.
	unsigned long v = simple_strtoul(page, nullptr, 10);
	v = min(max(v, static_cast<unsigned long>(t.min)), static_cast<unsigned long>(t.max));
	*reinterpret_cast<unsigned *>(static_cast<char *>(e->elevator_data) + t.offset) =
		t.msecs ? unsigned(msecs_to_jiffies(unsigned(v))) : unsigned(v);
	return ssize_t(count);
}

constexpr unsigned UMAX = ~0u;
// Defines the limits and the show and store functions for one tunable; CFQ_ATTR below finds the
// functions by the same name. The minimum of 1 matters for slice_sync, whose field is used as a
// divisor.
#define CFQ_TUNABLE(name, field, msecs, min, max)                                                          \
	constexpr cfq_tunable name##_t = { __builtin_offsetof(cfq_device, field), msecs, min, max };          \
	ssize_t name##_show(elevator_instance *e, char *page) { return cfq_tunable_show(name##_t, e, page); } \
	ssize_t name##_store(elevator_instance *e, const char *page, size_t count)                           \
	{                                                                                                    \
		return cfq_tunable_store(name##_t, e, page, count);                                           \
	}

CFQ_TUNABLE(quantum, cfq_quantum, false, 1, UMAX)
CFQ_TUNABLE(fifo_expire_sync, cfq_fifo_expire[1], true, 1, UMAX)
CFQ_TUNABLE(fifo_expire_async, cfq_fifo_expire[0], true, 1, UMAX)
CFQ_TUNABLE(back_seek_max, cfq_back_max, false, 0, UMAX)
CFQ_TUNABLE(back_seek_penalty, cfq_back_penalty, false, 1, UMAX)
CFQ_TUNABLE(slice_sync, cfq_slice[1], true, 1, UMAX)
CFQ_TUNABLE(slice_async, cfq_slice[0], true, 1, UMAX)
CFQ_TUNABLE(slice_async_rq, cfq_slice_async_rq, false, 1, UMAX)
CFQ_TUNABLE(slice_idle, cfq_slice_idle, true, 0, UMAX)
CFQ_TUNABLE(group_idle, cfq_group_idle, true, 0, UMAX)
CFQ_TUNABLE(low_latency, cfq_latency, false, 0, 1)
CFQ_TUNABLE(target_latency, cfq_target_latency, true, 1, UMAX)
#undef CFQ_TUNABLE

#define CFQ_ATTR(name) { { #name, 0644 }, name##_show, name##_store }
constinit elv_attr cfq_attrs[] = {
	CFQ_ATTR(quantum),
	CFQ_ATTR(fifo_expire_sync),
	CFQ_ATTR(fifo_expire_async),
	CFQ_ATTR(back_seek_max),
	CFQ_ATTR(back_seek_penalty),
	CFQ_ATTR(slice_sync),
	CFQ_ATTR(slice_async),
	CFQ_ATTR(slice_async_rq),
	CFQ_ATTR(slice_idle),
	CFQ_ATTR(group_idle),
	CFQ_ATTR(low_latency),
	CFQ_ATTR(target_latency),
	{ { nullptr, 0 }, nullptr, nullptr },
};
#undef CFQ_ATTR

// The callbacks the block core uses. icq_size and icq_align describe cfq_io_cq, not the plain
// io_cq inside it, because icq_to_cic steps from the embedded member to the whole object.
constinit elevator_kind iosched_cfq = {
	.icq_cache = nullptr,
	.ops = {
		.merge = cfq_merge,
		.merged = cfq_merged_request,
		.merge_req = cfq_merged_requests,
		.allow_merge = cfq_allow_merge,
		.bio_merged = cfq_bio_merged,
		.dispatch = cfq_dispatch_requests,
		.add_req = cfq_insert_request,
		.activate_req = cfq_activate_request,
		.deactivate_req = cfq_deactivate_request,
		.completed_req = cfq_completed_request,
		.former_req = elv_rb_former_request,
		.latter_req = elv_rb_latter_request,
		.init_icq = cfq_init_icq,
		.exit_icq = cfq_exit_icq,
		.set_req = cfq_set_request,
		.put_req = cfq_put_request,
		.may_queue = cfq_may_queue,
		.init = cfq_init_queue,
		.exit = cfq_exit_queue,
	},
	.icq_size = sizeof(cfq_io_cq),
	.icq_align = alignof(cfq_io_cq),
	.attrs = cfq_attrs,
	.name = "cfq",
	.owner = THIS_MODULE,
	.icq_cache_name = {},
	.list = {},
};

} // namespace

static int __init cfq_init()
{
	if (!cfq_slice_async)
		cfq_slice_async = 1;
	if (!cfq_slice_idle)
		cfq_slice_idle = 1;
	cfq_group_idle = 0;
	// The pool must exist before registration, since a disk may then start using the scheduler and
	// allocate queues. If registration fails, the pool is destroyed again.
	cfq_pool = kmem_cache_create("cfq_queue", sizeof(cfq_queue), 8, 0, nullptr);
	if (!cfq_pool)
		return -ENOMEM;
	int ret = elv_register(&iosched_cfq);
	if (ret) {
		kmem_cache_destroy(cfq_pool);
		return ret;
	}
	return 0;
}
device_initcall(cfq_init, 430);
