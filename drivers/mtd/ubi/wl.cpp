/*
 * Wear levelling: owns every good PEB once attaching is done, hands out
 * erased ones, erases given-back ones in the background, retires bad ones,
 * and moves data off little-worn PEBs and off PEBs that showed bit-flips.
 *
 * Every PEB it knows is in exactly one place: the free, used, scrub or
 * erroneous tree, the protection queue, an erasure work, or the move in
 * progress as its source or target.
 */
#include "ubi.h"

#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>

/* Any volume or LEB, for ubi_wl_flush. */
constexpr int UBI_ALL = -1;
/* Entries moved from the protection queue between yields. */
constexpr int WL_PQ_BATCH = 34;

// Orders entries by erase counter and then by PEB number, so (5, 9) sorts before (6, 2) and (5, 3)
// before (5, 9). The second key makes every position unique, which lets in_wl_tree find one exact
// entry among many with equal counters.
static bool wl_less(const ubi_wl_entry *a, const ubi_wl_entry *b)
{
	return a->ec != b->ec ? a->ec < b->ec : a->pnum < b->pnum;
}

// The entry's counter is part of its key, so it must not change while the entry is in a tree.
// sync_erase raises it at a time when the entry is in none.
static void wl_tree_add(ubi_wl_entry *e, rb_root *root)
{
	rb_node **p = &root->node, *parent = nullptr;
	while (*p) {
		parent = *p;
		ubi_wl_entry *e1 = rb_entry(parent, ubi_wl_entry, u.rb);
		ubi_assert(e->pnum != e1->pnum);
		p = wl_less(e, e1) ? &(*p)->left : &(*p)->right;
	}
	rb_link_node(&e->u.rb, parent, p);
	rb_insert_color(&e->u.rb, root);
}

// Walks down by key but compares pointers, so the cost is the depth of the tree. A null root gives
// 0.
static int in_wl_tree(const ubi_wl_entry *e, const rb_root *root)
{
	const rb_node *p = root->node;
	while (p) {
		const ubi_wl_entry *e1 = rb_entry(p, ubi_wl_entry, u.rb);
		if (e1 == e)
			return 1;
		p = wl_less(e, e1) ? p->left : p->right;
	}
	return 0;
}

/* With the general self-checks on: e must be in the tree it is taken out of; the caller goes on anyway. */
static int self_check_in_wl_tree(const ubi_device *ubi, const ubi_wl_entry *e, const rb_root *root)
{
	if (!ubi_dbg_chk_gen(ubi) || in_wl_tree(e, root))
		return 0;
	ubi_err("self-check failed for PEB %d, EC %d, RB-tree %p ", e->pnum, e->ec, root);
	dump_stack();
	return -EINVAL;
}

// The tree must not be empty: rb_entry would turn the null node into a pointer that is no entry.
// Callers test RB_EMPTY_ROOT first; the same holds for tree_last and find_wl_entry.
static ubi_wl_entry *tree_first(const rb_root *root)
{
	return rb_entry(rb_first(root), ubi_wl_entry, u.rb);
}

static ubi_wl_entry *tree_last(const rb_root *root)
{
	return rb_entry(rb_last(root), ubi_wl_entry, u.rb);
}

/* The list served last: a PEB added now waits for ten erasures. */
static void prot_queue_add(ubi_device *ubi, ubi_wl_entry *e)
{
	// The list just behind the head is the one whose turn is furthest away. With the head at 3 the
	// entry goes to list 2; with the head at 0 the index wraps to the last list.
	int pq_tail = ubi->prot_queue_head - 1;
	if (pq_tail < 0)
		pq_tail = UBI_PROT_QUEUE_LEN - 1;
	list_add_tail(&e->u.list, &ubi->prot_queue[pq_tail]);
}

static bool in_prot_queue(ubi_device *ubi, const ubi_wl_entry *e)
{
	for (int i = 0; i < UBI_PROT_QUEUE_LEN; i++) {
		ubi_wl_entry *p;
		list_for_each_entry(p, &ubi->prot_queue[i], u.list)
			if (p == e)
				return true;
	}
	return false;
}

/*
 * Looks the list up rather than trusting that a PEB outside the trees is
 * queued: a PEB already on its way to erasure must not be unlinked twice.
 */
static int prot_queue_del(ubi_device *ubi, int pnum)
{
	ubi_wl_entry *e = ubi->lookup_table[pnum];
	if (!e)
		return -ENODEV;
	if (!in_prot_queue(ubi, e)) {
		if (ubi_dbg_chk_gen(ubi)) {
			ubi_err("self-check failed for PEB %d, EC %d, Protect queue", e->pnum, e->ec);
			dump_stack();
		}
		return -ENODEV;
	}
	list_del(&e->u.list);
	return 0;
}

/* The greatest (ec, pnum) with ec below the lowest ec + diff. */
static ubi_wl_entry *find_wl_entry(rb_root *root, int diff)
{
	ubi_wl_entry *e = tree_first(root);
	// With counters 5, 8 and 12 and a diff of 5, max is 10 and the entry with 8 is chosen.
	// Starting from the first entry gives a result even when the walk finds no better one.
	int max = e->ec + diff;
	rb_node *p = root->node;
	while (p) {
		ubi_wl_entry *e1 = rb_entry(p, ubi_wl_entry, u.rb);
		if (e1->ec >= max) {
			p = p->left;
		} else {
			// This entry qualifies, and a greater one that also does can lie only to its right; e
			// keeps the best so far.
			p = p->right;
			e = e1;
		}
	}
	return e;
}

// Called once for each successful erasure, which is the clock of the protection queue: the list at
// the head has waited its full term, and its entries become candidates for wear levelling by
// entering the used tree.
static void serve_prot_queue(ubi_device *ubi)
{
	int count = 0;
	ubi_wl_entry *e, *tmp;
	list_for_each_entry_safe(e, tmp, &ubi->prot_queue[ubi->prot_queue_head], u.list) {
		list_del(&e->u.list);
		wl_tree_add(e, &ubi->used);
		if (++count == WL_PQ_BATCH) {
			count = 0;
			_cond_resched();
		}
	}
	// The head moves on even when the list was empty, since it is the erasures that are counted
	// and not the entries. After the last index it starts again at 0.
	ubi->prot_queue_head += 1;
	if (ubi->prot_queue_head == UBI_PROT_QUEUE_LEN)
		ubi->prot_queue_head = 0;
	ubi_assert(ubi->prot_queue_head >= 0 && ubi->prot_queue_head < UBI_PROT_QUEUE_LEN);
}

static void __schedule_ubi_work(ubi_device *ubi, ubi_work *wrk)
{
	list_add_tail(&wrk->list, &ubi->work_list);
	ubi_assert(ubi->work_count >= 0);
	ubi->work_count += 1;
	// During attach there may be no thread yet. The work then just stays on the list, to be run
	// later by the thread, by ubi_wl_get_peb or by ubi_wl_flush.
	if (ubi->thread_enabled && ubi->bgt_thread)
		wake_up_process(ubi->bgt_thread);
}

/* Queues work; from inside a running work (nested) work_sem is held shared already. */
static void schedule_ubi_work(ubi_device *ubi, ubi_work *wrk, int nested)
{
	if (nested) {
		__schedule_ubi_work(ubi, wrk);
		return;
	}
	// Taking the semaphore again inside a running work could deadlock: a flush waiting in
	// down_write holds back new readers, while it waits itself for the first hold to be released.
	// That is why nested callers skip it.
	down_read(&ubi->work_sem);
	__schedule_ubi_work(ubi, wrk);
	up_read(&ubi->work_sem);
}

// Runs the oldest work in the caller's context, and returns 0 also when there was none. work_sem
// is held shared from before the work leaves the list until it has finished, so that ubi_wl_flush
// can wait for works no longer to be seen on the list.
static int do_work(ubi_device *ubi)
{
	_cond_resched();
	down_read(&ubi->work_sem);
	if (list_empty(&ubi->work_list)) {
		up_read(&ubi->work_sem);
		return 0;
	}
	ubi_work *wrk = list_first_entry(&ubi->work_list, ubi_work, list);
	list_del(&wrk->list);
	ubi->work_count -= 1;
	ubi_assert(ubi->work_count >= 0);
	int err = wrk->func(ubi, wrk, 0);
	if (err)
		ubi_err("work failed with error code %d", err);
	up_read(&ubi->work_sem);
	return err;
}

// Runs each work function with cancel set, so that it frees what it owns without touching the
// flash. An erasure also frees its wear-levelling entry, so lookup_table must not be used for
// those PEBs afterwards; both callers free the table.
static void cancel_pending(ubi_device *ubi)
{
	while (!list_empty(&ubi->work_list)) {
		ubi_work *wrk = list_first_entry(&ubi->work_list, ubi_work, list);
		list_del(&wrk->list);
		wrk->func(ubi, wrk, 1);
		ubi->work_count -= 1;
		ubi_assert(ubi->work_count >= 0);
	}
}

static int erase_worker(ubi_device *ubi, ubi_work *wl_wrk, int cancel);
static int ensure_wear_leveling(ubi_device *ubi, int nested);
static int wear_leveling_worker(ubi_device *ubi, ubi_work *wrk, int cancel);

static ubi_work *erase_work(ubi_wl_entry *e, int vol_id, int lnum, int torture)
{
	// GFP_NOFS keeps memory reclaim from calling back into a file system, which may itself be
	// waiting for this flash operation.
	auto *wl_wrk = static_cast<ubi_work *>(kmalloc(sizeof(ubi_work), GFP_NOFS));
	if (!wl_wrk)
		return nullptr;
	wl_wrk->func = erase_worker;
	wl_wrk->entry = e;
	wl_wrk->vol_id = vol_id;
	wl_wrk->lnum = lnum;
	wl_wrk->torture = torture;
	return wl_wrk;
}

// On success the work owns the entry. On -ENOMEM the caller still does and must file or free it,
// as the entry is then in no tree and no queue.
static int schedule_erase(ubi_device *ubi, ubi_wl_entry *e, int vol_id, int lnum, int torture, int nested)
{
	ubi_assert(e);
	ubi_work *wl_wrk = erase_work(e, vol_id, lnum, torture);
	if (!wl_wrk)
		return -ENOMEM;
	schedule_ubi_work(ubi, wl_wrk, nested);
	return 0;
}

/* The entry's PEB leaves wear levelling until the next attach. */
static void discard_entry(ubi_device *ubi, ubi_wl_entry *e)
{
	ubi->lookup_table[e->pnum] = nullptr;
	kmem_cache_free(ubi_wl_entry_slab, e);
}

/* An erasure now, in the caller's work, instead of queued; it owns the entry from here on. */
static int do_sync_erase(ubi_device *ubi, ubi_wl_entry *e, int vol_id, int lnum, int torture)
{
	ubi_work *wl_wrk = erase_work(e, vol_id, lnum, torture);
	if (!wl_wrk) {
		discard_entry(ubi, e);
		return -ENOMEM;
	}
	return erase_worker(ubi, wl_wrk, 0);
}

/*
 * With the general self-checks on: the PEB's erase counter on flash is at
 * most one above what wear levelling holds. A header that is missing or
 * unreadable passes.
 */
static int self_check_ec(ubi_device *ubi, int pnum, int ec)
{
	if (!ubi_dbg_chk_gen(ubi))
		return 0;
	auto *ec_hdr = static_cast<ubi_ec_hdr *>(kmalloc(size_t(ubi->ec_hdr_aligned_size), GFP_NOFS | __GFP_ZERO));
	if (!ec_hdr)
		return -ENOMEM;
	int err = ubi_io_read_ec_hdr(ubi, pnum, ec_hdr, 0);
	if (err && err != UBI_IO_BITFLIPS) {
		err = 0;
		goto out_free;
	}
	{
		long long read_ec = (long long)ec_hdr->ec.get();
		err = 0;
		// With 7 held in memory, 8 on flash passes and 9 fails. A lower value on flash passes too,
		// because the difference is then negative.
		if (ec != read_ec && read_ec - ec > 1) {
			ubi_err("self-check failed for PEB %d", pnum);
			ubi_err("read EC is %lld, should be %d", read_ec, ec);
			dump_stack();
			err = -EINVAL;
		}
	}
out_free:
	kfree(ec_hdr);
	return err;
}

/* Erases the PEB and writes its new erase counter: 0 or a negative error. */
static int sync_erase(ubi_device *ubi, ubi_wl_entry *e, int torture)
{
	int err = self_check_ec(ubi, e->pnum, e->ec);
	if (err)
		return err;
	auto *ec_hdr = static_cast<ubi_ec_hdr *>(kmalloc(size_t(ubi->ec_hdr_aligned_size), GFP_NOFS | __GFP_ZERO));
	if (!ec_hdr)
		return -ENOMEM;
	err = ubi_io_sync_erase(ubi, e->pnum, torture);
	if (err < 0)
		goto out_free;
	{
		// On success ubi_io_sync_erase returns a positive count that is added to the counter: 100
		// with a return of 1 becomes 101. The sum is made in 64 bits, so it can be compared with
		// the maximum before it is narrowed to int.
		long long ec = (long long)e->ec + err;
		if (ec > UBI_MAX_ERASECOUNTER) {
			ubi_err("erase counter overflow at PEB %d, EC %llu", e->pnum, (unsigned long long)ec);
			err = -EINVAL;
			goto out_free;
		}
		ec_hdr->ec.set(u64(ec));
		err = ubi_io_write_ec_hdr(ubi, e->pnum, ec_hdr);
		if (err)
			goto out_free;
		// The counter in memory follows only after the header is on flash, so a failed write
		// leaves the old value in the entry. err is 0 at this point and becomes the result.
		e->ec = int(ec);
		if (ec > ubi->max_ec)
			ubi->max_ec = int(ec);
	}
out_free:
	kfree(ec_hdr);
	return err;
}

// Consumes the work in every case, and the entry leaves it in one of three ways: into the free
// tree, into a new erasure work, or discarded. Callers must therefore not touch the entry after a
// failure. It runs with work_sem held shared, hence the nested scheduling below.
static int erase_worker(ubi_device *ubi, ubi_work *wl_wrk, int cancel)
{
	ubi_wl_entry *e = wl_wrk->entry;
	// Copied out because the work, and on some paths the entry, is freed before these values are
	// last used.
	int pnum = e->pnum, vol_id = wl_wrk->vol_id, lnum = wl_wrk->lnum;
	if (cancel) {
		kfree(wl_wrk);
		kmem_cache_free(ubi_wl_entry_slab, e);
		return 0;
	}

	int err = sync_erase(ubi, e, wl_wrk->torture);
	if (!err) {
		kfree(wl_wrk);
		wl_tree_add(e, &ubi->free);
		ubi->free_count += 1;
		// The new free PEB is filed first, since both steps that follow change what wear levelling
		// sees: more used PEBs as possible sources, and one more free PEB as a possible target.
		serve_prot_queue(ubi);
		return ensure_wear_leveling(ubi, 1);
	}

	ubi_err("failed to erase PEB %d, error %d", pnum, err);
	kfree(wl_wrk);
	// These errors say nothing about the PEB itself, so the erasure is queued again, without the
	// torture test. The error is still returned, and the background thread counts it as a failure.
	if (err == -EINTR || err == -ENOMEM || err == -EAGAIN || err == -EBUSY) {
		int err1 = schedule_erase(ubi, e, vol_id, lnum, 0, 1);
		if (err1) {
			discard_entry(ubi, e);
			ubi_ro_mode(ubi);
			return -ENOMEM;
		}
		return err;
	}

	// From here on the PEB is not used again, whether or not it can be marked bad; its number was
	// saved above for the messages and for ubi_io_mark_bad.
	discard_entry(ubi, e);
	if (err != -EIO) {
		ubi_ro_mode(ubi);
		return err;
	}

	/* The PEB went bad: mark it, paying from the reserve or else from the available PEBs. */
	int available_consumed = 0;
	if (!ubi->bad_allowed) {
		ubi_err("bad physical eraseblock %d detected", pnum);
		ubi_ro_mode(ubi);
		return err;
	}
	// With 2 PEBs in reserve nothing is taken yet and the reserve drops to 1 after marking. With
	// an empty reserve and 3 available, one is taken now, leaving 2, so that no volume can claim
	// it while the PEB is being marked.
	if (ubi->reserved_for_bad == 0) {
		if (ubi->avail_pebs == 0) {
			ubi_err("no reserved/available physical eraseblocks");
			ubi_ro_mode(ubi);
			return -EIO;
		}
		ubi->avail_pebs -= 1;
		available_consumed = 1;
	}
	ubi_msg("mark PEB %d as bad", pnum);
	err = ubi_io_mark_bad(ubi, pnum);
	if (err) {
		if (available_consumed)
			ubi->avail_pebs += 1;
		ubi_ro_mode(ubi);
		return err;
	}
	// The reserve is looked at again after the marking. If it has been refilled meanwhile, it pays
	// after all and the available PEB taken above is given back, so that one bad PEB is paid for
	// once.
	if (ubi->reserved_for_bad > 0) {
		ubi->reserved_for_bad -= 1;
		if (available_consumed)
			ubi->avail_pebs += 1;
		available_consumed = 0;
	}
	ubi->bad_peb_count += 1;
	ubi->good_peb_count -= 1;
	ubi_calculate_reserved(ubi);
	if (available_consumed)
		ubi_warn("no PEBs in the reserved pool, used an available PEB");
	else if (ubi->reserved_for_bad)
		ubi_msg("%d PEBs left in the reserve", ubi->reserved_for_bad);
	else
		ubi_warn("last PEB from the reserve was used");
	return 0;
}

// Queues at most one move at a time, with wl_scheduled as the guard. A PEB to be scrubbed is
// reason enough; otherwise the chosen free PEB must be at least UBI_WL_THRESHOLD erasures ahead of
// the least worn used one.
static int ensure_wear_leveling(ubi_device *ubi, int nested)
{
	if (ubi->wl_scheduled)
		return 0;
	if (RB_EMPTY_ROOT(&ubi->scrub)) {
		if (RB_EMPTY_ROOT(&ubi->used) || RB_EMPTY_ROOT(&ubi->free))
			return 0;
		ubi_wl_entry *e1 = tree_first(&ubi->used);
		ubi_wl_entry *e2 = find_wl_entry(&ubi->free, WL_FREE_MAX_DIFF);
		if (!(e2->ec - e1->ec >= UBI_WL_THRESHOLD))
			return 0;
	}
	ubi->wl_scheduled = 1;
	auto *wrk = static_cast<ubi_work *>(kmalloc(sizeof(ubi_work), GFP_NOFS));
	if (!wrk) {
		ubi->wl_scheduled = 0;
		return -ENOMEM;
	}
	wrk->func = wear_leveling_worker;
	wrk->entry = nullptr;
	// The move belongs to no LEB. A flush of volume 3 therefore passes it by, while a flush with
	// UBI_ALL runs it.
	wrk->vol_id = wrk->lnum = -1;
	wrk->torture = 0;
	schedule_ubi_work(ubi, wrk, nested);
	return 0;
}

static void take_free(ubi_device *ubi, ubi_wl_entry *e)
{
	self_check_in_wl_tree(ubi, e, &ubi->free);
	rb_erase(&e->u.rb, &ubi->free);
	ubi->free_count -= 1;
}

/* What becomes of the move source when it is not moved. */
enum { TO_PQ, TO_SCRUB, TO_USED, TO_ERRONEOUS };

// Moves one LEB from e1 to e2. Both leave their trees and are known only through move_source and
// move_target until they are filed again, which is how ubi_wl_put_peb and ubi_wl_scrub_peb
// recognise them. move_mutex is held throughout, so those two can wait for the end of the move by
// taking it.
static int wear_leveling_worker(ubi_device *ubi, ubi_work *wrk, int cancel)
{
	int err, scrubbing = 0, torture = 0, dest = TO_PQ, vol_id = -1, lnum = -1;
	bool busy_leb = false;
	kfree(wrk);
	if (cancel)
		return 0;
	ubi_vid_hdr *vid_hdr = ubi_zalloc_vid_hdr(ubi, GFP_NOFS);
	if (!vid_hdr)
		return -ENOMEM;

	mutex_lock(&ubi->move_mutex);
	ubi_assert(!ubi->move_source && !ubi->move_target && !ubi->move_target_put);
	ubi_wl_entry *e1, *e2;
	// The trees may have changed since the work was queued, so the conditions of
	// ensure_wear_leveling are tested again. Cancelling clears wl_scheduled, and a later change
	// can queue a new move.
	if (RB_EMPTY_ROOT(&ubi->free) || (RB_EMPTY_ROOT(&ubi->used) && RB_EMPTY_ROOT(&ubi->scrub)))
		goto out_cancel;

	if (RB_EMPTY_ROOT(&ubi->scrub)) {
		// The least worn used PEB probably holds data that seldom changes. Putting that data on a
		// well-worn PEB frees the little-worn one for further erasures.
		e1 = tree_first(&ubi->used);
		e2 = find_wl_entry(&ubi->free, WL_FREE_MAX_DIFF);
		if (!(e2->ec - e1->ec >= UBI_WL_THRESHOLD))
			goto out_cancel;
		take_free(ubi, e2);
		self_check_in_wl_tree(ubi, e1, &ubi->used);
		rb_erase(&e1->u.rb, &ubi->used);
	} else {
		scrubbing = 1;
		e1 = tree_first(&ubi->scrub);
		// Scrubbing has no wear threshold: the data has to leave this PEB whatever the counters
		// are.
		e2 = find_wl_entry(&ubi->free, WL_FREE_MAX_DIFF);
		take_free(ubi, e2);
		self_check_in_wl_tree(ubi, e1, &ubi->scrub);
		rb_erase(&e1->u.rb, &ubi->scrub);
	}
	ubi->move_source = e1;
	ubi->move_target = e2;

	err = ubi_io_read_vid_hdr(ubi, e1->pnum, vid_hdr, 0);
	if (err && err != UBI_IO_BITFLIPS) {
		if (err == UBI_IO_EMPTY) {
			/* Handed out but not written yet: leave it to its writer. */
			dest = TO_PQ;
			goto out_not_moved;
		}
		if (err == UBI_IO_EMPTY_BITFLIPS) {
			dest = TO_SCRUB;
			goto out_not_moved;
		}
		ubi_err("error %d while reading VID header from PEB %d", err, e1->pnum);
		goto out_error;
	}
	vol_id = int(vid_hdr->vol_id.get());
	lnum = int(vid_hdr->lnum.get());

	err = ubi_eba_copy_leb(ubi, e1->pnum, e2->pnum, vid_hdr);
	if (err) {
		if (err == COPY_CANCELLED) {
			// The protection queue keeps e1 out of the used tree for a while, so the next move
			// does not pick the same PEB again at once.
			dest = TO_PQ;
			goto out_not_moved;
		}
		if (err == COPY_RETRY) {
			dest = TO_SCRUB;
			busy_leb = true;
			goto out_not_moved;
		}
		if (err == COPY_TARGET_BITFLIPS || err == COPY_TARGET_WRITE_ERROR || err == COPY_TARGET_READ_ERROR) {
			// The fault lies with the target, so the source goes back to the kind of tree it came
			// from, and the target is tortured to find out whether it is still usable.
			dest = scrubbing ? TO_SCRUB : TO_USED;
			torture = 1;
			goto out_not_moved;
		}
		if (err == COPY_SOURCE_READ_ERROR) {
			// Erroneous PEBs are kept apart so that moves do not try them over and over. Once
			// their count is above the limit, a further one is treated as a failure of the whole
			// device.
			if (ubi->erroneous_peb_count > ubi->max_erroneous) {
				ubi_err("too many erroneous eraseblocks (%d)", ubi->erroneous_peb_count);
				goto out_error;
			}
			dest = TO_ERRONEOUS;
			goto out_not_moved;
		}
		if (err < 0)
			goto out_error;
		ubi_assert(0);
	}

	if (scrubbing)
		ubi_msg("scrubbed PEB %d (LEB %d:%d), data moved to PEB %d", e1->pnum, vol_id, lnum, e2->pnum);
	ubi_free_vid_hdr(ubi, vid_hdr);
	{
		// Set by ubi_wl_put_peb when the LEB was given back during the move. The flag is read
		// before it is cleared below; the target then must not enter the used tree and is erased
		// after the source.
		bool target_put = ubi->move_target_put;
		if (!target_put)
			wl_tree_add(e2, &ubi->used);
		ubi->move_source = ubi->move_target = nullptr;
		ubi->move_target_put = 0;
		// Cleared before the erasures, because erase_worker ends in ensure_wear_leveling, which
		// can queue the next move only when no move is marked as scheduled.
		ubi->wl_scheduled = 0;

		err = do_sync_erase(ubi, e1, vol_id, lnum, 0);
		if (err) {
			// A failed erasure has already dealt with e1. A target that was given back is in no
			// tree and would be lost, while one that was not is already in the used tree and stays
			// there.
			if (target_put)
				discard_entry(ubi, e2);
			goto out_ro;
		}
		if (target_put) {
			err = do_sync_erase(ubi, e2, vol_id, lnum, 0);
			if (err)
				goto out_ro;
		}
	}
	mutex_unlock(&ubi->move_mutex);
	return 0;

out_not_moved:
	// The source is filed first, then the target is erased, since the copy may have written part
	// of it. That erasure can queue the next move, which needs e1 back in a tree and wl_scheduled
	// cleared.
	switch (dest) {
	case TO_PQ:
		prot_queue_add(ubi, e1);
		break;
	case TO_SCRUB:
		wl_tree_add(e1, &ubi->scrub);
		break;
	case TO_USED:
		wl_tree_add(e1, &ubi->used);
		break;
	default:
		wl_tree_add(e1, &ubi->erroneous);
		ubi->erroneous_peb_count += 1;
		break;
	}
	ubi_assert(!ubi->move_target_put);
	ubi->move_source = ubi->move_target = nullptr;
	ubi->wl_scheduled = 0;
	ubi_free_vid_hdr(ubi, vid_hdr);
	err = do_sync_erase(ubi, e2, vol_id, lnum, torture);
	if (err)
		goto out_ro;
	mutex_unlock(&ubi->move_mutex);
	/*
	 * The LEB's holder needs the processor before the queued retry can
	 * succeed: wait a tick, or less when new work wakes this task.
	 */
	if (busy_leb) {
		current->state = TASK_UNINTERRUPTIBLE;
		schedule_timeout(1);
	}
	return 0;

out_error:
	if (vol_id != -1)
		ubi_err("error %d while moving PEB %d (LEB %d:%d) to PEB %d", err, e1->pnum, vol_id, lnum, e2->pnum);
	else
		ubi_err("error %d while moving PEB %d to PEB %d", err, e1->pnum, e2->pnum);
	ubi->move_source = ubi->move_target = nullptr;
	ubi->move_target_put = 0;
	ubi->wl_scheduled = 0;
	// Neither entry is in a tree or queue here, so both are discarded, and the device goes
	// read-only because the state of the move is unknown.
	discard_entry(ubi, e1);
	discard_entry(ubi, e2);
	ubi_free_vid_hdr(ubi, vid_hdr);
	ubi_ro_mode(ubi);
	mutex_unlock(&ubi->move_mutex);
	// Reads and copies can also report positive codes; callers expect a negative error, so those
	// become -EIO.
	return err < 0 ? err : -EIO;

out_ro:
	ubi_ro_mode(ubi);
	mutex_unlock(&ubi->move_mutex);
	ubi_assert(err != 0);
	return err < 0 ? err : -EIO;

out_cancel:
	ubi->wl_scheduled = 0;
	mutex_unlock(&ubi->move_mutex);
	ubi_free_vid_hdr(ubi, vid_hdr);
	return 0;
}

// Returns the number of an erased PEB or a negative error. When none is free, the caller runs
// queued works itself until an erasure yields one; with no work left there is nothing to wait for,
// and the result is -ENOSPC.
int ubi_wl_get_peb(ubi_device *ubi)
{
	while (RB_EMPTY_ROOT(&ubi->free)) {
		if (ubi->work_count == 0) {
			ubi_err("no free eraseblocks");
			ubi_assert(list_empty(&ubi->work_list));
			return -ENOSPC;
		}
		int err = do_work(ubi);
		if (err)
			return err;
	}

	ubi_wl_entry *e, *first = tree_first(&ubi->free), *last = tree_last(&ubi->free);
	// When the counters lie close together, any free PEB will do, and the root is at hand without
	// a search. Otherwise a PEB of medium wear is taken, which leaves the most worn ones as
	// targets for wear levelling.
	if (last->ec - first->ec < WL_FREE_MAX_DIFF)
		e = rb_entry(ubi->free.node, ubi_wl_entry, u.rb);
	else
		e = find_wl_entry(&ubi->free, UBI_WL_THRESHOLD);
	take_free(ubi, e);
	// The caller has yet to write the PEB. In the protection queue it cannot be picked as a move
	// source, which gives short-lived data time to be given back before anyone bothers to move it.
	prot_queue_add(ubi, e);

	// The check starts at the VID header because the erase counter header in front of it has been
	// written already.
	int err = ubi_self_check_all_ff(ubi, e->pnum, ubi->vid_hdr_aligned_offset,
					ubi->peb_size - ubi->vid_hdr_aligned_offset);
	if (err) {
		ubi_err("new PEB %d does not contain all 0xFF bytes", e->pnum);
		return err;
	}
	return e->pnum;
}

/* Takes e out of the place it is in for erasure; 1 forces the torture test, 0 none, or -ENODEV. */
static int take_for_erasure(ubi_device *ubi, ubi_wl_entry *e)
{
	// The tree lookups come first because the protection queue has no index and its lists are
	// searched one by one. A PEB found nowhere, such as one already queued for erasure, ends in
	// -ENODEV.
	if (in_wl_tree(e, &ubi->used)) {
		rb_erase(&e->u.rb, &ubi->used);
	} else if (in_wl_tree(e, &ubi->scrub)) {
		rb_erase(&e->u.rb, &ubi->scrub);
	} else if (in_wl_tree(e, &ubi->erroneous)) {
		rb_erase(&e->u.rb, &ubi->erroneous);
		ubi->erroneous_peb_count -= 1;
		ubi_assert(ubi->erroneous_peb_count >= 0);
		return 1;
	} else if (prot_queue_del(ubi, e->pnum)) {
		return -ENODEV;
	}
	return 0;
}

int ubi_wl_put_peb(ubi_device *ubi, int vol_id, int lnum, int pnum, int torture)
{
	ubi_assert(pnum >= 0 && pnum < ubi->peb_count);
	ubi_wl_entry *e;
	for (;;) {
		// Looked up anew in each round, since the move may have discarded the entry or filed it
		// elsewhere while this task waited.
		e = ubi->lookup_table[pnum];
		if (!e || e != ubi->move_source)
			break;
		/* Its LEB is being moved right now: wait for the move to end. */
		mutex_lock(&ubi->move_mutex);
		mutex_unlock(&ubi->move_mutex);
	}
	if (e && e == ubi->move_target) {
		ubi_assert(!ubi->move_target_put);
		// The target is in no tree to take it from, so only the flag is set, and
		// wear_leveling_worker erases the PEB once the copy is done.
		ubi->move_target_put = 1;
		return 0;
	}
	int where = e ? take_for_erasure(ubi, e) : -ENODEV;
	if (where < 0) {
		ubi_err("PEB %d not found", pnum);
		ubi_ro_mode(ubi);
		return -ENODEV;
	}
	if (where)
		torture = 1;
	int err = schedule_erase(ubi, e, vol_id, lnum, torture, 0);
	// The entry has already left its place, so without a work to own it, it has to be filed again.
	if (err)
		wl_tree_add(e, &ubi->used);
	return err;
}

int ubi_wl_scrub_peb(ubi_device *ubi, int pnum)
{
	ubi_msg("schedule PEB %d for scrubbing", pnum);
	ubi_wl_entry *e;
	for (;;) {
		e = ubi->lookup_table[pnum];
		if (!e || e != ubi->move_target)
			break;
		/* The PEB being written by a move: look again once the move is filed. */
		mutex_lock(&ubi->move_mutex);
		mutex_unlock(&ubi->move_mutex);
	}
	// Nothing to do for a PEB whose data is being moved off it anyway, or which already waits for
	// scrubbing, or whose data could not be read for a move.
	if (e && (e == ubi->move_source || in_wl_tree(e, &ubi->scrub) || in_wl_tree(e, &ubi->erroneous)))
		return 0;
	if (e && in_wl_tree(e, &ubi->used)) {
		rb_erase(&e->u.rb, &ubi->used);
	} else if (prot_queue_del(ubi, pnum)) {
		ubi_err("PEB %d not found", pnum);
		ubi_ro_mode(ubi);
		return -ENODEV;
	}
	// e is not null here: for a PEB without an entry prot_queue_del has returned -ENODEV above.
	wl_tree_add(e, &ubi->scrub);
	return ensure_wear_leveling(ubi, 0);
}

// Runs the matching works in the caller's context and stops at the first one that fails. With
// volume 3 and LEB UBI_ALL it runs the queued erasures of all LEBs of that volume.
int ubi_wl_flush(ubi_device *ubi, int vol_id, int lnum)
{
	int err = 0, found = 1;
	while (found) {
		found = 0;
		down_read(&ubi->work_sem);
		ubi_work *wrk, *tmp;
		list_for_each_entry_safe(wrk, tmp, &ubi->work_list, list) {
			if ((vol_id == UBI_ALL || wrk->vol_id == vol_id) && (lnum == UBI_ALL || wrk->lnum == lnum)) {
				list_del(&wrk->list);
				ubi->work_count -= 1;
				ubi_assert(ubi->work_count >= 0);
				err = wrk->func(ubi, wrk, 0);
				if (err) {
					up_read(&ubi->work_sem);
					return err;
				}
				// The scan starts again from the head, because the work may have queued others and
				// the saved next element may be gone by now.
				found = 1;
				break;
			}
		}
		up_read(&ubi->work_sem);
	}
	/* Works that others are running hold work_sem shared. */
	down_write(&ubi->work_sem);
	up_write(&ubi->work_sem);
	return err;
}

/* Frees the entries of a tree, children before parents, without rebalancing. */
static void tree_destroy(rb_root *root)
{
	rb_node *rb = root->node;
	while (rb) {
		if (rb->left) {
			rb = rb->left;
			continue;
		}
		if (rb->right) {
			rb = rb->right;
			continue;
		}
		ubi_wl_entry *e = rb_entry(rb, ubi_wl_entry, u.rb);
		rb = rb_parent(rb);
		if (rb) {
			// The link to the freed child is cleared; otherwise the walk, back at the parent,
			// would go down into freed memory. With both links null the parent is freed in turn.
			if (rb->left == &e->u.rb)
				rb->left = nullptr;
			else
				rb->right = nullptr;
		}
		kmem_cache_free(ubi_wl_entry_slab, e);
	}
	*root = RB_ROOT;
}

int ubi_thread(void *u)
{
	auto *ubi = static_cast<ubi_device *>(u);
	int failures = 0;
	ubi_msg("background thread \"%s\" started, PID %d", ubi->bgt_name, task_pid_nr(current));
	for (;;) {
		/* The state is set before the look, so a wake-up after it is not lost. */
		current->state = TASK_INTERRUPTIBLE;
		if (kthread_should_stop()) {
			current->state = TASK_RUNNING;
			break;
		}
		// On a read-only device the works stay queued and the thread sleeps, until it is stopped
		// or woken to look again.
		if (list_empty(&ubi->work_list) || ubi->ro_mode || !ubi->thread_enabled) {
			schedule();
			continue;
		}
		current->state = TASK_RUNNING;
		int err = do_work(ubi);
		if (err) {
			ubi_err("%s: work failed with error code %d", ubi->bgt_name, err);
			if (failures++ > WL_MAX_FAILURES) {
				ubi_msg("%s: %d consecutive failures", ubi->bgt_name, WL_MAX_FAILURES);
				ubi_ro_mode(ubi);
				ubi->thread_enabled = 0;
			}
			continue;
		}
		// One success clears the count, so only an unbroken run of failures turns the device
		// read-only.
		failures = 0;
		/* Others get the processor: a move retried at once would spin against a LEB's holder. */
		yield();
	}
	return 0;
}

/* A shortage is only a warning, in the name of the caller: what is there is taken. */
void ubi_take_reserve(ubi_device *ubi, int want, const char *caller)
{
	if (ubi->avail_pebs < want) {
		printk(KERN_WARNING "UBI warning: %s: not enough physical eraseblocks (%d < %d), continuing anyway!\n",
		       caller, ubi->avail_pebs, want);
		if (ubi->corr_peb_count)
			printk(KERN_WARNING "UBI warning: %s: %d PEBs are corrupted and not used\n", caller,
			       ubi->corr_peb_count);
	}
	// With 3 available and 5 wanted, 3 are taken. The available count can be below zero when
	// init_volumes reserved more than there was; then 0 are taken and both counts stay as they
	// are.
	int rsvd = max(min(ubi->avail_pebs, want), 0);
	ubi->avail_pebs -= rsvd;
	ubi->total_reserved_pebs += rsvd;
}

static void protection_queue_destroy(ubi_device *ubi)
{
	for (int i = 0; i < UBI_PROT_QUEUE_LEN; i++) {
		ubi_wl_entry *e, *tmp;
		list_for_each_entry_safe(e, tmp, &ubi->prot_queue[i], u.list) {
			list_del(&e->u.list);
			kmem_cache_free(ubi_wl_entry_slab, e);
		}
	}
}

static ubi_wl_entry *new_entry(ubi_device *ubi, int pnum, int ec)
{
	auto *e = static_cast<ubi_wl_entry *>(kmem_cache_alloc(ubi_wl_entry_slab, GFP_KERNEL));
	if (!e)
		return nullptr;
	e->pnum = pnum;
	e->ec = ec;
	// The table was allocated zeroed, so a null slot means a PEB that wear levelling does not
	// manage.
	ubi->lookup_table[pnum] = e;
	return e;
}

/* The entries of the PEBs that hold LEBs; 0 or -ENOMEM. */
static int add_volume_pebs(ubi_device *ubi, ubi_attach_info *ai, int *found)
{
	for (rb_node *rb1 = rb_first(&ai->volumes); rb1; rb1 = rb_next(rb1)) {
		ubi_av *av = rb_entry(rb1, ubi_av, rb);
		for (rb_node *rb2 = rb_first(&av->root); rb2; rb2 = rb_next(rb2)) {
			ubi_aeb *aeb = rb_entry(rb2, ubi_aeb, u.rb);
			_cond_resched();
			ubi_wl_entry *e = new_entry(ubi, aeb->pnum, aeb->ec);
			if (!e)
				return -ENOMEM;
			// PEBs that showed bit-flips during attach go straight to the scrub tree, and the
			// ensure_wear_leveling call at the end of ubi_wl_init queues a move for them.
			wl_tree_add(e, aeb->scrub ? &ubi->scrub : &ubi->used);
			*found += 1;
		}
	}
	return 0;
}

// Builds an entry for every PEB the scan found, from the erase list, the free list and the
// volumes. The lists, trees and locks are set up first because schedule_erase already uses them.
int ubi_wl_init(ubi_device *ubi, ubi_attach_info *ai)
{
	int err = -ENOMEM, found = 0;
	ubi_aeb *aeb;
	ubi->used = ubi->erroneous = ubi->free = ubi->scrub = RB_ROOT;
	ubi->free_count = 0;
	__mutex_init(&ubi->move_mutex, "&ubi->move_mutex", nullptr);
	__init_rwsem(&ubi->work_sem, "&ubi->work_sem", nullptr);
	INIT_LIST_HEAD(&ubi->work_list);
	ubi->work_count = 0;
	ubi->max_ec = ai->max_ec;
	snprintf(ubi->bgt_name, sizeof(ubi->bgt_name), "ubi_bgt%dd", ubi->ubi_num);

	ubi->lookup_table = static_cast<ubi_wl_entry **>(
		kmalloc(size_t(ubi->peb_count) * sizeof(ubi_wl_entry *), GFP_KERNEL | __GFP_ZERO));
	if (!ubi->lookup_table)
		return err;
	for (int i = 0; i < UBI_PROT_QUEUE_LEN; i++)
		INIT_LIST_HEAD(&ubi->prot_queue[i]);
	ubi->prot_queue_head = 0;

	list_for_each_entry(aeb, &ai->erase, u.list) {
		_cond_resched();
		ubi_wl_entry *e = new_entry(ubi, aeb->pnum, aeb->ec);
		if (!e)
			goto out_free;
		found += 1;
		if (schedule_erase(ubi, e, aeb->vol_id, aeb->lnum, 0, 0)) {
			// This entry is in neither a work nor a tree, so the clean-up below would not reach
			// it.
			kmem_cache_free(ubi_wl_entry_slab, e);
			ubi->lookup_table[aeb->pnum] = nullptr;
			goto out_free;
		}
	}
	list_for_each_entry(aeb, &ai->free, u.list) {
		_cond_resched();
		ubi_assert(aeb->ec >= 0);
		ubi_wl_entry *e = new_entry(ubi, aeb->pnum, aeb->ec);
		if (!e)
			goto out_free;
		wl_tree_add(e, &ubi->free);
		ubi->free_count += 1;
		found += 1;
	}
	if (add_volume_pebs(ubi, ai, &found))
		goto out_free;
	ubi_assert(ubi->good_peb_count == found);

	ubi_take_reserve(ubi, WL_RESERVED_PEBS, __func__);
	err = ensure_wear_leveling(ubi, 0);
	if (err)
		goto out_free;
	return 0;

out_free:
	// Entries of queued erasures are freed along with their works, the others with the trees; the
	// table goes last because it only points to them.
	cancel_pending(ubi);
	tree_destroy(&ubi->used);
	tree_destroy(&ubi->free);
	tree_destroy(&ubi->scrub);
	kfree(ubi->lookup_table);
	ubi->lookup_table = nullptr;
	return -ENOMEM;
}

// Nothing else may use the device's wear levelling by now, the background thread included: entries
// are freed wherever they are, and pending erasures are dropped without being carried out.
void ubi_wl_close(ubi_device *ubi)
{
	cancel_pending(ubi);
	protection_queue_destroy(ubi);
	tree_destroy(&ubi->used);
	tree_destroy(&ubi->erroneous);
	tree_destroy(&ubi->free);
	tree_destroy(&ubi->scrub);
	kfree(ubi->lookup_table);
	ubi->lookup_table = nullptr;
}
