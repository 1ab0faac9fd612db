/*
 * One garbage-collection pass: check one inode while unchecked space
 * remains, else erase what is pending, else move the next live node of
 * gc_block to nextblock.
 */
#include "nodelist.h"

#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/wait.h>

/* The lists to try for a tick counter n (mod 128), in order; null ends a row. */
static list_head *const *gc_rows(jffs2_fs_info *c, unsigned n, list_head *rows[8])
{
	unsigned k = 0;
	if (n < 50)
		rows[k++] = &c->erasable_list;
	if (n < 110)
		rows[k++] = &c->very_dirty_list;
	if (n < 126) {
		rows[k++] = &c->dirty_list;
		rows[k++] = &c->clean_list;
	} else {
		rows[k++] = &c->clean_list;
		rows[k++] = &c->dirty_list;
	}
	rows[k++] = &c->very_dirty_list;
	rows[k++] = &c->erasable_list;
	rows[k] = nullptr;
	return rows;
}

static jffs2_erase_block *choose_block(jffs2_fs_info *c)
{
	unsigned n = unsigned(jiffies % 128);
	/* One flush a choice: a buffer that cannot be flushed would otherwise be tried for ever. */
	bool flushed = false;
	for (;;) {
		list_head *next = nullptr;
		if (!list_empty(&c->bad_used_list) && c->nr_free_blocks > c->gc_bad_blocks) {
			next = &c->bad_used_list;
		} else {
			list_head *rows[8];
			for (list_head *const *l = gc_rows(c, n, rows); *l && !next; l++)
				if (!list_empty(*l))
					next = *l;
		}
		if (!next) {
			if (flushed || list_empty(&c->erasable_after_flush_list))
				return nullptr;
			jffs2_flush_wbuf_pad(c);
			flushed = true;
			continue;
		}
		jffs2_erase_block *jeb = list_first_entry(next, jffs2_erase_block, list);
		list_del(&jeb->list);
		c->gc_block = jeb;
		jeb->gc_node = jeb->first_node;
		if (!jeb->gc_node) {
			printk(KERN_WARNING "jffs2: Eep. ret->gc_node for block at 0x%08x is NULL\n", jeb->offset);
			BUG();
		}
		if (jeb->wasted_size) {
			jeb->dirty_size += jeb->wasted_size;
			c->dirty_size += jeb->wasted_size;
			c->wasted_size -= jeb->wasted_size;
			jeb->wasted_size = 0;
		}
		return jeb;
	}
}

static void wait_on_inocache(jffs2_fs_info *c)
{
	DEFINE_WAIT(wait);
	prepare_to_wait(&c->inocache_wq, &wait, TASK_UNINTERRUPTIBLE);
	mutex_unlock(&c->alloc_sem);
	schedule();
	finish_wait(&c->inocache_wq, &wait);
}

/* The checking phase, with alloc_sem held: 1 when there is nothing left to check (alloc_sem still held). */
static int check_one_inode(jffs2_fs_info *c)
{
	for (bool first = true; c->unchecked_size; first = false) {
		if (!first && c->checked_ino > c->highest_ino) {
			printk(KERN_CRIT "jffs2: Checked all inodes but still 0x%x bytes of unchecked space?\n",
			       c->unchecked_size);
			mutex_unlock(&c->alloc_sem);
			return -ENOSPC;
		}
		jffs2_inode_cache *ic = jffs2_get_ino_cache(c, c->checked_ino++);
		if (!ic || !ic->parent_or_nlink)
			continue;
		switch (ic->state) {
		case JFFS2_INO_PRESENT:
		case JFFS2_INO_CHECKED_ABSENT:
			continue;
		case JFFS2_INO_CHECKING:
		case JFFS2_INO_GC:
			printk(KERN_WARNING "jffs2: Inode #%u is in state %d during CRC check phase!\n", ic->ino,
			       ic->state);
			BUG();
		case JFFS2_INO_READING:
			c->checked_ino--;
			wait_on_inocache(c);
			return 0;
		case JFFS2_INO_UNCHECKED:
			break;
		default:
			BUG();
		}
		jffs2_set_inocache_state(c, ic, JFFS2_INO_CHECKING);
		int ret = jffs2_do_crccheck_inode(c, ic);
		if (ret)
			printk(KERN_WARNING "jffs2: Returned error for crccheck of ino #%u. Expect badness...\n", ic->ino);
		jffs2_set_inocache_state(c, ic, JFFS2_INO_CHECKED_ABSENT);
		mutex_unlock(&c->alloc_sem);
		return ret;
	}
	return 1;
}

/* The first live reference from jeb->gc_node on; none only when the accounting is broken. */
static jffs2_raw_node_ref *next_live_node(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	jffs2_raw_node_ref *raw = jeb->gc_node;
	while (raw && jffs2_ref_obsolete(raw))
		raw = jffs2_ref_next(raw);
	if (!raw) {
		printk(KERN_WARNING "jffs2: eep. End of raw list while still supposedly nodes to GC\n");
		printk(KERN_WARNING "jffs2: erase block at 0x%08x. free_size 0x%08x, dirty_size 0x%08x, used_size 0x%08x\n",
		       jeb->offset, jeb->free_size, jeb->dirty_size, jeb->used_size);
		jeb->gc_node = nullptr;
		mutex_unlock(&c->alloc_sem);
		BUG();
	}
	jeb->gc_node = raw;
	return raw;
}

/* Moves raw of an inode through its in-memory copy; alloc_sem is held and stays held. */
static int collect_through_inode(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_raw_node_ref *raw,
				 jffs2_inode_cache *ic, bool *done)
{
	jffs2_i_info *f = jffs2_gc_fetch_inode(c, ic->ino, !ic->parent_or_nlink);
	if (IS_ERR_OR_NULL(f)) {
		*done = true;
		return IS_ERR(f) ? int(PTR_ERR(f)) : 0;
	}
	int ret = jffs2_garbage_collect_live(c, jeb, raw, f);
	jffs2_gc_release_inode(c, f);
	return ret;
}

static void queue_collected_block(jffs2_fs_info *c)
{
	jffs2_erase_block *jeb = c->gc_block;
	if (!jeb || jeb->used_size)
		return;
	list_add_tail(&jeb->list, &c->erase_pending_list);
	c->gc_block = nullptr;
	c->nr_erasing_blocks++;
	jffs2_garbage_collect_trigger(c);
}

int jffs2_garbage_collect_pass(jffs2_fs_info *c)
{
	if (mutex_lock_interruptible(&c->alloc_sem))
		return -EINTR;
	int ret = check_one_inode(c);
	if (ret != 1)
		return ret;

	if (!list_empty(&c->erase_complete_list) || !list_empty(&c->erase_pending_list)) {
		mutex_unlock(&c->alloc_sem);
		if (jffs2_erase_pending_blocks(c, 1))
			return 0;
		mutex_lock(&c->alloc_sem);
	}

	jffs2_erase_block *jeb = c->gc_block;
	if (!jeb)
		jeb = choose_block(c);
	if (!jeb) {
		mutex_unlock(&c->alloc_sem);
		return c->nr_erasing_blocks ? -EAGAIN : -EIO;
	}
	ret = 0;
	if (!jeb->used_size) {
		mutex_unlock(&c->alloc_sem);
		goto eraseit;
	}
	{
		u32 gcblock_dirty = jeb->dirty_size;
		jffs2_raw_node_ref *raw = next_live_node(c, jeb);
		jffs2_inode_cache *ic = raw->next_in_inode ? jffs2_ref_inode_cache(raw) : nullptr;
		if (!ic) {
			/*
			 * A clean marker or a node kept only for its copy class. A failed
			 * copy leaves the node where it was: its error goes up, since a
			 * pass reported as progress would keep a writer short of space
			 * collecting the same node for ever.
			 */
			if (jffs2_ref_state(raw) == JFFS2_REF_PRISTINE)
				ret = jffs2_garbage_collect_pristine(c, nullptr, raw);
			else
				jffs2_mark_node_obsolete(c, raw);
			mutex_unlock(&c->alloc_sem);
			goto eraseit;
		}
		bool done = false;
		switch (ic->state) {
		case JFFS2_INO_READING:
			wait_on_inocache(c);
			return 0;
		case JFFS2_INO_CHECKED_ABSENT:
			if (jffs2_ref_state(raw) == JFFS2_REF_PRISTINE) {
				jffs2_set_inocache_state(c, ic, JFFS2_INO_GC);
				ret = jffs2_garbage_collect_pristine(c, ic, raw);
				jffs2_set_inocache_state(c, ic, JFFS2_INO_CHECKED_ABSENT);
				if (ret != -EBADFD)
					break;
			}
			ret = collect_through_inode(c, jeb, raw, ic, &done);
			break;
		case JFFS2_INO_UNCHECKED:
		case JFFS2_INO_CHECKING:
		case JFFS2_INO_GC:
			printk(KERN_CRIT "jffs2: Inode #%u already in state %d in jffs2_garbage_collect_pass()!\n",
			       ic->ino, ic->state);
			mutex_unlock(&c->alloc_sem);
			BUG();
		default:
			ret = collect_through_inode(c, jeb, raw, ic, &done);
			break;
		}
		if (done) {
			mutex_unlock(&c->alloc_sem);
			goto eraseit;
		}
		if (jeb->dirty_size == gcblock_dirty && !jffs2_ref_obsolete(jeb->gc_node)) {
			printk(KERN_ERR "jffs2: Error garbage collecting node at %08x!\n", jffs2_ref_offset(jeb->gc_node));
			ret = -ENOSPC;
		}
		mutex_unlock(&c->alloc_sem);
	}
eraseit:
	queue_collected_block(c);
	return ret;
}
