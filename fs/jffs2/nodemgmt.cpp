/*
 * Space reservation and node accounting: every node goes to the first free
 * byte of nextblock under alloc_sem; obsolete nodes move their bytes to
 * dirty or wasted space and refile their block.
 */
#include "nodelist.h"

#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/wait.h>

// Hands out room for new nodes at the end of nextblock and keeps block counters in step with the
// filesystem totals. A writer calls jffs2_reserve_space, records its written node with
// jffs2_add_physical_node_ref and ends with jffs2_complete_reservation; alloc_sem stays held from
// the successful reservation to that last call. A nextblock that is too small is closed onto a
// list chosen by its dirt, and a block from free_list replaces it, after erasing or collection if
// need be. jffs2_mark_node_obsolete moves dead bytes between counters and blocks between lists,
// which feeds the erasing that refills free_list.
static bool block_is_dirty(const jffs2_erase_block *jeb) { return jffs2_is_dirty(jffs2_dirty_plus_wasted(jeb)); }

static bool block_is_very_dirty(const jffs2_fs_info *c, const jffs2_erase_block *jeb)
{
	return jffs2_is_very_dirty(c, jeb->dirty_size);
}

/*
 * The pool test in 64 bits: when the collectable space is already below the
 * reserve the difference is negative, and that too means the pool is reached.
 */
static bool rp_reached(const jffs2_fs_info *c)
{
	// With 64 KiB sectors, 5 reserved blocks, min_dirty_for_gc 0 and 300 KiB of space this gives
	// 300 - 320 = -20 KiB, which passes the test below even for an rp_size of 0.
	s64 avail = s64(c->dirty_size) + c->free_size + c->unchecked_size + c->erasing_size -
		    s64(c->write_reserve_blocks) * c->sector_size - c->min_dirty_for_gc;
	return avail <= s64(c->rp_size);
}

static void jffs2_close_nextblock(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	if (!jeb)
		return;
	// Waste counts as dirt once both together are large enough, so it moves in the block and in
	// the totals alike; a cleaner block keeps its waste and goes to clean_list.
	if (block_is_dirty(jeb)) {
		c->dirty_size += jeb->wasted_size;
		c->wasted_size -= jeb->wasted_size;
		jeb->dirty_size += jeb->wasted_size;
		jeb->wasted_size = 0;
		list_add_tail(&jeb->list, block_is_very_dirty(c, jeb) ? &c->very_dirty_list : &c->dirty_list);
	} else {
		list_add_tail(&jeb->list, &c->clean_list);
	}
	c->nextblock = nullptr;
}

int jffs2_waste_rest_of_block(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	// Saved first, because linking the filler reference uses up free_size.
	u32 waste = jeb->free_size;
	if (!waste)
		return 0;
	int ret = jffs2_prealloc_raw_node_refs(c, jeb, 1);
	if (ret)
		return ret;
	jffs2_link_node_ref(c, jeb, jffs2_first_free(c, jeb) | JFFS2_REF_OBSOLETE, waste, nullptr);
	// Linking an obsolete reference counted the filler as dirty; it is moved to wasted so that
	// these bytes alone don't make the block dirty before jffs2_close_nextblock weighs them.
	jeb->dirty_size -= waste;
	c->dirty_size -= waste;
	jeb->wasted_size += waste;
	c->wasted_size += waste;
	return 0;
}

static const char *yes_no(const list_head *l) { return list_empty(l) ? "yes" : "no"; }

/* A new nextblock from free_list: 0, -EAGAIN (an erase or flush was started) or -ENOSPC. */
static int take_free_block(jffs2_fs_info *c)
{
	if (list_empty(&c->free_list)) {
		// With no erase under way, one block is taken from erasable_list, where refile_emptied
		// parks some without counting them in nr_erasing_blocks.
		if (!c->nr_erasing_blocks && !list_empty(&c->erasable_list)) {
			list_move_tail(c->erasable_list.next, &c->erase_pending_list);
			c->nr_erasing_blocks++;
			jffs2_garbage_collect_trigger(c);
		}
		if (c->nr_erasing_blocks) {
			jffs2_erase_pending_blocks(c, 1);
			return -EAGAIN;
		}
		// These blocks wait for the write buffer to reach the flash; flushing it is the last way
		// left to gain a block.
		if (!list_empty(&c->erasable_after_flush_list)) {
			jffs2_flush_wbuf_pad(c);
			return -EAGAIN;
		}
		printk(KERN_CRIT "jffs2: Argh. No free space left for GC. nr_erasing_blocks is %d. nr_free_blocks is %d. "
				 "(erasableempty: %s, erasingempty: %s, erasependingempty: %s)\n",
		       int(c->nr_erasing_blocks), int(c->nr_free_blocks), yes_no(&c->erasable_list),
		       yes_no(&c->erasing_list), yes_no(&c->erase_pending_list));
		return -ENOSPC;
	}
	jffs2_erase_block *jeb = list_first_entry(&c->free_list, jffs2_erase_block, list);
	list_del(&jeb->list);
	c->nextblock = jeb;
	c->nr_free_blocks--;
	// The collected entries describe the previous block and must not end up in this one's summary.
	if (c->summary)
		jffs2_sum_reset_collected(c->summary);
	/* An empty buffer at a block boundary may start anywhere: the next write places it. */
	if (jffs2_is_writebuffered(c) && !c->wbuf_used && !(c->wbuf_offset % c->sector_size))
		c->wbuf_offset = 0xffffffff;
	return 0;
}

static u32 summary_reserve(const jffs2_fs_info *c, u32 sumsize)
{
	// Room for the new node's entry, the entries collected so far and the frame, so the reserve
	// grows as the block fills.
	return jffs2_pad(sumsize + c->summary->collected_size + JFFS2_SUMMARY_FRAME_SIZE);
}

// Finds minsize bytes in nextblock or opens a new one, and sets *len to the room on offer. -EAGAIN
// means the caller must try again.
static int jffs2_do_reserve_space(jffs2_fs_info *c, u32 minsize, u32 *len, u32 sumsize)
{
	jffs2_erase_block *jeb;
	u32 reserved;
again:
	jeb = c->nextblock;
	reserved = 0;
	if (sumsize != JFFS2_SUM_NONE && c->summary) {
		if (jeb) {
			reserved = summary_reserve(c, sumsize);
			if (minsize + reserved <= jeb->free_size) {
				*len = jeb->free_size - reserved;
				goto grant;
			}
			// Without summaries there is nothing to keep room for, so the same block is measured
			// again by its bare free_size.
			if (jffs2_sum_is_disabled(c->summary)) {
				sumsize = JFFS2_SUM_NONE;
				goto again;
			}
			int ret = jffs2_sum_write_sumnode(c);
			if (ret)
				return ret;
			if (jffs2_sum_is_disabled(c->summary)) {
				sumsize = JFFS2_SUM_NONE;
				goto again;
			}
			/* Recording the summary node files a block it leaves full and clean. */
			if (c->nextblock == jeb)
				jffs2_close_nextblock(c, jeb);
			jeb = nullptr;
			reserved = summary_reserve(c, sumsize);
		}
	} else {
		// A flush may use up space or change nextblock, hence the fresh look at it after each one;
		// with the buffer empty the remainder is wasted and the block closed.
		while (jeb && minsize > jeb->free_size) {
			if (jffs2_is_writebuffered(c) && c->wbuf_used) {
				jffs2_flush_wbuf_pad(c);
				jeb = c->nextblock;
				continue;
			}
			int ret = jffs2_waste_rest_of_block(c, jeb);
			if (ret)
				return ret;
			jffs2_close_nextblock(c, jeb);
			jeb = nullptr;
		}
		if (jeb) {
			*len = jeb->free_size;
			goto grant;
		}
	}

	{
		int ret = take_free_block(c);
		if (ret)
			return ret;
	}
	jeb = c->nextblock;
	if (jeb->free_size != c->sector_size - c->cleanmarker_size) {
		printk(KERN_WARNING "jffs2: Eep. Block 0x%08x taken from free_list had free_size of 0x%08x!!\n",
		       jeb->offset, jeb->free_size);
		// The odd block is already nextblock, so the retry goes by its real free_size.
		goto again;
	}
	*len = jeb->free_size - reserved;
grant:
	/* The clean marker's bytes are worth nothing once the block holds nodes. */
	if (c->cleanmarker_size && jeb->used_size == c->cleanmarker_size && jeb->first_node &&
	    !jeb->first_node->next_in_inode)
		jffs2_mark_node_obsolete(c, jeb->first_node);
	return 0;
}

/* Whether a writer may go on collecting for free blocks: 0, or -ENOSPC; *leave for a deletion let through. */
static int enough_to_collect(jffs2_fs_info *c, int prio, bool *leave)
{
	// refile_emptied counts a queued block in nr_erasing_blocks while its bytes are still in
	// dirty_size; subtracting whole sectors leaves the dirt that collection has yet to win.
	u32 dirty = c->dirty_size + c->erasing_size + c->unchecked_size - c->nr_erasing_blocks * c->sector_size;
	bool short_of_dirt = dirty < c->min_dirty_for_gc;
	// The division rounds down: with 64 KiB sectors and 5 reserved blocks, 383 KiB gives 5 and is
	// refused, 384 KiB gives 6 and passes.
	bool short_of_space = !short_of_dirt &&
		(c->free_size + c->dirty_size + c->erasing_size + c->unchecked_size) / c->sector_size <=
			c->write_reserve_blocks;
	*leave = false;
	if (!short_of_dirt && !short_of_space)
		return 0;
	// Deletions may dip below the write reserve, down to delete_reserve_blocks, since they are
	// what makes more space collectable.
	if (prio == JFFS2_ALLOC_DELETION && c->nr_free_blocks + c->nr_erasing_blocks >= c->delete_reserve_blocks) {
		*leave = true;
		return 0;
	}
	return -ENOSPC;
}

/* With alloc_sem released: one collection pass, waiting for an erase when that is all there is. */
static int collect_for_writer(jffs2_fs_info *c)
{
	int ret = jffs2_garbage_collect_pass(c);
	if (ret == -EAGAIN) {
		// Nothing is pending or complete for this thread to work on, so it can but wait for the
		// erase in progress.
		if (c->nr_erasing_blocks && list_empty(&c->erase_pending_list) &&
		    list_empty(&c->erase_complete_list)) {
			DEFINE_WAIT(wait);
			prepare_to_wait(&c->erase_wait, &wait, TASK_UNINTERRUPTIBLE);
			schedule();
			finish_wait(&c->erase_wait, &wait);
		}
	} else if (ret) {
		return ret;
	}
	_cond_resched();
	if (signal_pending(get_current()))
		return -EINTR;
	return 0;
}

// Returns 0 with alloc_sem held, or an error with it released.
int jffs2_reserve_space(jffs2_fs_info *c, u32 minsize, u32 *len, int prio, u32 sumsize)
{
	minsize = jffs2_pad(minsize);
	mutex_lock(&c->alloc_sem);
	if (prio != JFFS2_ALLOC_DELETION && rp_reached(c) && !capable(CAP_SYS_RESOURCE)) {
		mutex_unlock(&c->alloc_sem);
		return -ENOSPC;
	}
	int ret;
	for (;;) {
		// Tested anew after each pass, because alloc_sem was dropped for it and other writers may
		// have taken the blocks gained.
		while (c->nr_free_blocks + c->nr_erasing_blocks < c->write_reserve_blocks) {
			bool leave;
			ret = enough_to_collect(c, prio, &leave);
			if (ret) {
				mutex_unlock(&c->alloc_sem);
				return ret;
			}
			if (leave)
				break;
			mutex_unlock(&c->alloc_sem);
			ret = collect_for_writer(c);
			if (ret)
				return ret;
			mutex_lock(&c->alloc_sem);
		}
		ret = jffs2_do_reserve_space(c, minsize, len, sumsize);
		// An erase or flush was started: go round again, through the reserve check too.
		if (ret != -EAGAIN)
			break;
	}
	if (!ret)
		ret = jffs2_prealloc_raw_node_refs(c, c->nextblock, 1);
	if (ret)
		mutex_unlock(&c->alloc_sem);
	return ret;
}

// Takes no lock and skips the reserve checks, since collection has to use reserved blocks to free
// others.
int jffs2_reserve_space_gc(jffs2_fs_info *c, u32 minsize, u32 *len, u32 sumsize)
{
	minsize = jffs2_pad(minsize);
	int ret;
	do
		ret = jffs2_do_reserve_space(c, minsize, len, sumsize);
	while (ret == -EAGAIN);
	if (!ret)
		ret = jffs2_prealloc_raw_node_refs(c, c->nextblock, 1);
	return ret;
}

void jffs2_complete_reservation(jffs2_fs_info *c)
{
	jffs2_garbage_collect_trigger(c);
	mutex_unlock(&c->alloc_sem);
}

jffs2_raw_node_ref *jffs2_add_physical_node_ref(jffs2_fs_info *c, u32 ofs, u32 len, jffs2_inode_cache *ic)
{
	jffs2_erase_block *jeb = &c->blocks[ofs / c->sector_size];
	// The low two bits of ofs carry the node's state, so they are masked off before comparing:
	// 0x20042 is a node at 0x20040 with state 2. Without a nextblock only an obsolete node is
	// accepted.
	bool placed = c->nextblock ? jeb == c->nextblock && (ofs & ~3u) == jffs2_first_free(c, jeb)
				   : (ofs & 3) == JFFS2_REF_OBSOLETE;
	if (!placed) {
		printk(KERN_WARNING "jffs2: argh. node added in wrong place at 0x%08x(%d)\n", ofs & ~3u, int(ofs & 3));
		if (c->nextblock)
			printk(KERN_WARNING "jffs2: nextblock 0x%08x", c->nextblock->offset);
		else
			printk(KERN_WARNING "jffs2: No nextblock");
		printk(KERN_CONT ", expected at %08x\n", jffs2_first_free(c, jeb));
		return ERR_PTR<jffs2_raw_node_ref>(-EINVAL);
	}
	jffs2_raw_node_ref *ref = jffs2_link_node_ref(c, jeb, ofs, len, ic);
	// A full block that is still clean is filed at once; one with dirt stays nextblock until a
	// later reservation closes it.
	if (!jeb->free_size && !jeb->dirty_size && jeb->wasted_size <= JFFS2_DIRTY_BOUND) {
		if (jffs2_is_writebuffered(c) && c->wbuf_used)
			jffs2_flush_wbuf_pad(c);
		/* A failed flush has filed the block as bad and rescued into another. */
		if (c->nextblock == jeb) {
			list_add_tail(&jeb->list, &c->clean_list);
			c->nextblock = nullptr;
		}
	}
	__jffs2_dbg_acct_sanity_check(c, jeb);
	return ref;
}

static bool on_list(const list_head *entry, const list_head *head)
{
	for (const list_head *p = head->next; p != head; p = p->next)
		if (p == entry)
			return true;
	return false;
}

/* Moves len obsolete bytes of jeb to dirty or wasted space; the bytes newly counted as dirty. */
static u32 classify_obsolete(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 len)
{
	// With 40 bytes wasted and 100 more obsolete, a bound below 140 makes all 140 dirty and
	// returns 140. For nextblock the bytes go to wasted whatever the amount, as
	// jffs2_close_nextblock sorts them out later.
	if ((jeb->dirty_size || jeb->wasted_size + len > JFFS2_DIRTY_BOUND) && jeb != c->nextblock) {
		jeb->dirty_size += len;
		c->dirty_size += len;
		u32 added = len;
		if (jeb->wasted_size) {
			if (on_list(&jeb->list, &c->bad_used_list))
				return 0;
			added += jeb->wasted_size;
			jeb->dirty_size += jeb->wasted_size;
			c->dirty_size += jeb->wasted_size;
			c->wasted_size -= jeb->wasted_size;
			jeb->wasted_size = 0;
		}
		return added;
	}
	jeb->wasted_size += len;
	c->wasted_size += len;
	return 0;
}

static void refile_emptied(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	// The block being collected is on no list, so there is nothing to unlink.
	if (jeb == c->gc_block)
		c->gc_block = nullptr;
	else
		list_del(&jeb->list);
	// The node that replaced the dead ones may still be only in the buffer; erasing before it is
	// flushed could lose both copies.
	if (jffs2_is_writebuffered(c) && c->wbuf_used) {
		list_add_tail(&jeb->list, &c->erasable_after_flush_list);
	} else if (!(jiffies % 128)) {
		list_add_tail(&jeb->list, &c->erasable_list);
	} else {
		list_add_tail(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		jffs2_garbage_collect_trigger(c);
	}
}

void jffs2_mark_node_obsolete(jffs2_fs_info *c, jffs2_raw_node_ref *ref)
{
	if (!ref) {
		printk(KERN_NOTICE "jffs2: EEEEEK. jffs2_mark_node_obsolete called with NULL node\n");
		return;
	}
	// A second call must not subtract the same bytes again.
	if (jffs2_ref_obsolete(ref))
		return;
	u32 blocknr = ref->flash_offset / c->sector_size;
	if (blocknr >= c->nr_blocks) {
		printk(KERN_NOTICE "jffs2: raw node at 0x%08x is off the end of device!\n", ref->flash_offset);
		BUG();
	}
	jffs2_erase_block *jeb = &c->blocks[blocknr];
	u32 len = __jffs2_ref_totlen(c, jeb, ref);
	if (jffs2_ref_state(ref) == JFFS2_REF_UNCHECKED) {
		jeb->unchecked_size -= len;
		c->unchecked_size -= len;
	} else {
		jeb->used_size -= len;
		c->used_size -= len;
	}
	u32 added = classify_obsolete(c, jeb, len);
	ref->flash_offset = jffs2_ref_offset(ref) | JFFS2_REF_OBSOLETE;
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);

	// nextblock is on no list yet; closing it picks one from these counters.
	if ((c->flags & JFFS2_FLAG_SCANNING) || jeb == c->nextblock)
		return;
	// Subtracting added gives the dirt before this call, so a block moves just when it crosses a
	// limit. With 64 KiB sectors, going from 30 to 34 KiB crosses the half, while 34 to 36 leaves
	// it in place.
	if (!jeb->used_size && !jeb->unchecked_size)
		refile_emptied(c, jeb);
	else if (jeb == c->gc_block)
		return;
	else if (jeb->dirty_size > JFFS2_DIRTY_BOUND && jeb->dirty_size - added <= JFFS2_DIRTY_BOUND)
		list_move_tail(&jeb->list, &c->dirty_list);
	else if (block_is_very_dirty(c, jeb) && jeb->dirty_size - added < c->sector_size / 2)
		list_move_tail(&jeb->list, &c->very_dirty_list);
}

int jffs2_thread_should_wake(jffs2_fs_info *c)
{
	if (!list_empty(&c->erase_complete_list) || !list_empty(&c->erase_pending_list))
		return 1;
	// Unchecked bytes keep the thread busy until they are checked, which is why the sum below
	// leaves them out.
	if (c->unchecked_size)
		return 1;
	u32 dirty = c->dirty_size + c->erasing_size - c->nr_erasing_blocks * c->sector_size;
	int ret = c->nr_free_blocks + c->nr_erasing_blocks < c->gc_trigger_blocks && dirty > c->min_dirty_for_gc;
	unsigned nr_very_dirty = 0;
	list_head *p;
	list_for_each(p, &c->very_dirty_list) {
		// Counting starts at 1, so a trigger of 0 is not matched, and the walk stops as soon as
		// the trigger is met.
		if (++nr_very_dirty == c->very_dirty_trigger_blocks)
			return 1;
	}
	return ret;
}
