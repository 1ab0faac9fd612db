/*
 * Garbage collection: a data LEB's live nodes are moved to the GC head and
 * the index repointed at them; an index LEB only has the znodes that refer
 * to it made dirty, and becomes usable once the next commit has written
 * them elsewhere. One empty LEB (gc_lnum) stays reserved: it becomes the
 * next GC head, and a LEB just collected becomes the reserve when there is
 * none.
 *
 * Locks: callers hold commit_sem shared; the GC head's io_mutex is held
 * for the whole collection.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/sort.h>
#include "ubifs.h"

namespace {

/* Iterations after which GC gives up, and after which collected index LEBs ask for a commit. */
constexpr int GC_MAX_ITERS = 32, GC_IDX_ITERS = 4, HARD_LEBS_LIMIT = 4;

ubifs_wbuf *gc_wbuf(ubifs_fs_info *c) { return &c->jheads[GCHD].wbuf; }

int gc_space_left(const ubifs_fs_info *c)
{
	const ubifs_wbuf *wbuf = &c->jheads[GCHD].wbuf;
	return wbuf->lnum == -1 ? 0 : c->leb_size - wbuf->offs - wbuf->used;
}

int give_back(ubifs_fs_info *c, int lnum)
{
	return ubifs_change_one_lp(c, lnum, LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_TAKEN, 0);
}

/* Everything the other heads wrote is on flash before the LEB it may have come from is reused. */
int sync_other_wbufs(ubifs_fs_info *c)
{
	for (int i = 0; i < c->jhead_cnt; i++) {
		if (i == GCHD)
			continue;
		guard<mutex_held> g(&c->jheads[i].wbuf.io_mutex);
		int err = ubifs_wbuf_sync_nolock(&c->jheads[i].wbuf);
		if (err)
			return err;
	}
	return 0;
}

int switch_gc_head(ubifs_fs_info *c)
{
	ubifs_wbuf *wbuf = gc_wbuf(c);
	int gc_lnum = c->gc_lnum;
	ubifs_assert(gc_lnum != -1);
	if (gc_lnum == -1)
		return -ENOSPC;
	int err = ubifs_wbuf_sync_nolock(wbuf);
	if (!err)
		err = ubifs_leb_unmap(c, gc_lnum);
	if (!err)
		err = ubifs_wbuf_sync_nolock(wbuf);
	if (!err)
		err = ubifs_add_bud_to_log(c, GCHD, gc_lnum, 0);
	if (err)
		return err;
	c->gc_lnum = -1;
	return ubifs_wbuf_seek_nolock(wbuf, gc_lnum, 0);
}

int data_nodes_cmp(void *priv, list_head *a, list_head *b)
{
	_cond_resched();
	if (a == b)
		return 0;
	const ubifs_scan_node *sa = list_entry(a, ubifs_scan_node, list);
	const ubifs_scan_node *sb = list_entry(b, ubifs_scan_node, list);
	(void)priv;
	ubifs_assert(key_type(sa->key) == UBIFS_DATA_KEY && key_type(sb->key) == UBIFS_DATA_KEY);
	ubifs_assert(sa->type == UBIFS_DATA_NODE && sb->type == UBIFS_DATA_NODE);
	u32 ia = key_inum(sa->key), ib = key_inum(sb->key);
	if (ia != ib)
		return ia < ib ? -1 : 1;
	return key_block(sa->key) <= key_block(sb->key) ? -1 : 1;
}

int nondata_nodes_cmp(void *priv, list_head *a, list_head *b)
{
	_cond_resched();
	if (a == b)
		return 0;
	(void)priv;
	const ubifs_scan_node *sa = list_entry(a, ubifs_scan_node, list);
	const ubifs_scan_node *sb = list_entry(b, ubifs_scan_node, list);
	ubifs_assert(key_type(sa->key) != UBIFS_DATA_KEY && key_type(sb->key) != UBIFS_DATA_KEY);
	ubifs_assert(sa->type != UBIFS_DATA_NODE && sb->type != UBIFS_DATA_NODE);
	if (sa->type == UBIFS_INO_NODE) {
		if (sb->type == UBIFS_INO_NODE)
			return sb->len - sa->len;
		return -1;
	}
	if (sb->type == UBIFS_INO_NODE)
		return 1;
	ubifs_assert(key_type(sa->key) == UBIFS_DENT_KEY || key_type(sa->key) == UBIFS_XENT_KEY);
	ubifs_assert(key_type(sb->key) == UBIFS_DENT_KEY || key_type(sb->key) == UBIFS_XENT_KEY);
	u32 ia = key_inum(sa->key), ib = key_inum(sb->key);
	if (ia != ib)
		return ia < ib ? -1 : 1;
	return key_hash(sa->key) <= key_hash(sb->key) ? -1 : 1;
}

void drop_snod(ubifs_scan_node *snod)
{
	list_del(&snod->list);
	kfree(snod);
}

/* Leaves on sleb's list only the live data nodes, sorted, and moves the live others to nondata. */
int sort_nodes(ubifs_fs_info *c, ubifs_scan_leb *sleb, list_head *nondata, int *min)
{
	*min = 0x7FFFFFFF;
	ubifs_scan_node *snod, *tmp;
	list_for_each_entry_safe(snod, tmp, &sleb->nodes, list)
	{
		ubifs_assert(snod->type == UBIFS_INO_NODE || snod->type == UBIFS_DATA_NODE ||
			     snod->type == UBIFS_DENT_NODE || snod->type == UBIFS_XENT_NODE ||
			     snod->type == UBIFS_TRUN_NODE);
		/* Truncation nodes are dirt as soon as they are written. */
		if (snod->type != UBIFS_INO_NODE && snod->type != UBIFS_DATA_NODE && snod->type != UBIFS_DENT_NODE &&
		    snod->type != UBIFS_XENT_NODE) {
			drop_snod(snod);
			continue;
		}
		int err = ubifs_tnc_has_node(c, &snod->key, 0, sleb->lnum, snod->offs, 0);
		if (err < 0)
			return err;
		if (!err) {
			drop_snod(snod);
			continue;
		}
		if (snod->len < *min)
			*min = snod->len;
		if (key_type(snod->key) != UBIFS_DATA_KEY)
			list_move_tail(&snod->list, nondata);
	}
	list_sort(nullptr, &sleb->nodes, data_nodes_cmp);
	list_sort(nullptr, nondata, nondata_nodes_cmp);
	int err = dbg_check_data_nodes_order(c, &sleb->nodes);
	return err ? err : dbg_check_nondata_nodes_order(c, nondata);
}

int move_node(ubifs_fs_info *c, ubifs_scan_leb *sleb, ubifs_scan_node *snod, ubifs_wbuf *wbuf)
{
	int new_lnum = wbuf->lnum, new_offs = wbuf->offs + wbuf->used;
	_cond_resched();
	int err = ubifs_wbuf_write_nolock(wbuf, snod->node, snod->len);
	if (err)
		return err;
	err = ubifs_tnc_replace(c, &snod->key, sleb->lnum, snod->offs, new_lnum, new_offs, snod->len);
	drop_snod(snod);
	return err;
}

/* Moves the live nodes of sleb to the GC head, first fit; what is left of nondata goes back on failure. */
int move_nodes(ubifs_fs_info *c, ubifs_scan_leb *sleb)
{
	ubifs_wbuf *wbuf = gc_wbuf(c);
	LIST_HEAD(nondata);
	int min, err;
	if (wbuf->lnum == -1) {
		err = switch_gc_head(c);
		if (err)
			return err;
	}
	err = sort_nodes(c, sleb, &nondata, &min);
	if (err)
		goto out;
	for (;;) {
		ubifs_scan_node *snod, *tmp;
		int avail = c->leb_size - wbuf->offs - wbuf->used;
		/* Data nodes keep their order: the first that does not fit ends the pass. */
		list_for_each_entry_safe(snod, tmp, &sleb->nodes, list)
		{
			if (snod->len > avail)
				break;
			err = move_node(c, sleb, snod, wbuf);
			if (err)
				goto out;
			avail = c->leb_size - wbuf->offs - wbuf->used;
		}
		list_for_each_entry_safe(snod, tmp, &nondata, list)
		{
			if (avail < min)
				break;
			if (snod->len > avail) {
				/* A directory entry or a bare inode is the shortest of its kind: nothing behind it fits. */
				if (key_type(snod->key) == UBIFS_DENT_KEY ||
				    (snod->type == UBIFS_INO_NODE && snod->len == UBIFS_INO_NODE_SZ))
					break;
				continue;
			}
			err = move_node(c, sleb, snod, wbuf);
			if (err)
				goto out;
			avail = c->leb_size - wbuf->offs - wbuf->used;
		}
		if (list_empty(&sleb->nodes) && list_empty(&nondata))
			break;
		err = switch_gc_head(c);
		if (err)
			goto out;
	}
	return 0;
out:
	list_splice_tail_init(&nondata, &sleb->nodes);
	return err;
}

void publish_gc(ubifs_fs_info *c, int lnum)
{
	__atomic_store_n(&c->last_gced_lnum, lnum, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_add_fetch(&c->gc_sequence, 1, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

int collect_idx_leb(ubifs_fs_info *c, ubifs_scan_leb *sleb, int lnum)
{
	ubifs_scan_node *snod;
	list_for_each_entry(snod, &sleb->nodes, list)
	{
		if (snod->type != UBIFS_IDX_NODE) {
			ubifs_err("not an index node in index LEB %d:%d", lnum, snod->offs);
			return -EINVAL;
		}
		const auto *idx = static_cast<const ubifs_idx_node *>(snod->node);
		ubifs_key key = key_read(ubifs_idx_branch(c, idx, 0)->key);
		int err = ubifs_dirty_idx_node(c, &key, idx->level.get(), lnum, snod->offs);
		if (err)
			return err;
	}
	auto *e = static_cast<idx_gc_entry *>(kmalloc(sizeof(idx_gc_entry), GFP_NOFS));
	if (!e)
		return -ENOMEM;
	e->lnum = lnum;
	e->unmap = 0;
	list_add(&e->list, &c->idx_gc);
	int err = ubifs_change_one_lp(c, lnum, c->leb_size, 0, 0, LPROPS_INDEX, 1);
	if (err) {
		list_del(&e->list);
		kfree(e);
		return err;
	}
	return LEB_FREED_IDX;
}

} // namespace

int ubifs_garbage_collect_leb(ubifs_fs_info *c, ubifs_lprops *lp)
{
	ubifs_wbuf *wbuf = gc_wbuf(c);
	int lnum = lp->lnum, err;
	ubifs_assert(c->gc_lnum != -1 || wbuf->offs + wbuf->used == 0 || c->need_recovery);
	ubifs_assert(c->gc_lnum != lnum && wbuf->lnum != lnum);
	if (c->gc_lnum == lnum || wbuf->lnum == lnum)
		return -EINVAL;

	if (lp->free + lp->dirty == c->leb_size) {
		/* Nothing in it is in use: no need to read it. */
		ubifs_assert(!(lp->flags & LPROPS_INDEX));
		if (lp->free != c->leb_size) {
			err = sync_other_wbufs(c);
			if (!err)
				err = ubifs_change_one_lp(c, lnum, c->leb_size, 0, 0, 0, 0);
			if (err)
				return err;
		}
		err = ubifs_leb_unmap(c, lnum);
		if (err)
			return err;
		if (c->gc_lnum == -1) {
			c->gc_lnum = lnum;
			return LEB_RETAINED;
		}
		return LEB_FREED;
	}

	ubifs_scan_leb *sleb = ubifs_scan(c, lnum, 0, c->leb_scan_buf, 0);
	if (IS_ERR(sleb))
		return int(PTR_ERR(sleb));
	ubifs_assert(!list_empty(&sleb->nodes));
	if (list_empty(&sleb->nodes)) {
		ubifs_scan_destroy(sleb);
		return -EINVAL;
	}
	const ubifs_scan_node *first = list_first_entry(&sleb->nodes, ubifs_scan_node, list);
	if (first->type == UBIFS_IDX_NODE) {
		err = collect_idx_leb(c, sleb, lnum);
		ubifs_scan_destroy(sleb);
		return err;
	}

	err = move_nodes(c, sleb);
	if (!err)
		err = sync_other_wbufs(c);
	if (!err)
		err = ubifs_change_one_lp(c, lnum, c->leb_size, 0, 0, 0, 0);
	/* Nodes may have moved even when a step failed: readers must look again. */
	publish_gc(c, lnum);
	ubifs_scan_destroy(sleb);
	if (err)
		return err;
	if (c->gc_lnum == -1) {
		c->gc_lnum = lnum;
		return LEB_RETAINED;
	}
	err = ubifs_wbuf_sync_nolock(wbuf);
	if (!err)
		err = ubifs_leb_unmap(c, lnum);
	return err ? err : LEB_FREED;
}

int ubifs_garbage_collect(ubifs_fs_info *c, int anyway)
{
	if (down_write_trylock(&c->commit_sem)) {
		up_write(&c->commit_sem);
		printk(KERN_CRIT "commit lock is not locked!\n");
		ubifs_assert(0);
	}
	ubifs_assert(!c->ro_media && !c->ro_mount);
	if (ubifs_gc_should_commit(c))
		return -EAGAIN;

	ubifs_wbuf *wbuf = gc_wbuf(c);
	mutex_lock(&wbuf->io_mutex);
	if (c->ro_error) {
		mutex_unlock(&wbuf->io_mutex);
		return -EROFS;
	}
	ubifs_assert(!wbuf->used);

	int ret = 0, min_space = c->dead_wm;
	ubifs_lprops lp = {};
	lp.lnum = -1;
	for (int i = 0;; i++) {
		_cond_resched();
		if (ubifs_gc_should_commit(c)) {
			ret = -EAGAIN;
			break;
		}
		if (i > GC_IDX_ITERS && !list_empty(&c->idx_gc)) {
			/* The collected index LEBs become free at the commit. */
			ubifs_commit_required(c);
			ret = -EAGAIN;
			break;
		}
		if (i > GC_MAX_ITERS) {
			ret = -ENOSPC;
			break;
		}
		ret = ubifs_find_dirty_leb(c, &lp, min_space, anyway ? 0 : 1);
		if (ret) {
			lp.lnum = -1;
			break;
		}
		int space_before = gc_space_left(c);
		ret = ubifs_garbage_collect_leb(c, &lp);
		if (ret < 0) {
			if (ret == -EAGAIN) {
				int err = give_back(c, lp.lnum);
				if (err)
					ret = err;
				lp.lnum = -1;
				break;
			}
			goto out;
		}
		/* Still taken: a failure below gives it back, as the caller never gets it. */
		if (ret == LEB_FREED) {
			ret = lp.lnum;
			break;
		}
		if (ret == LEB_FREED_IDX)
			continue;
		if (gc_space_left(c) > space_before) {
			/* Progress: look at LEBs with less dirt too. */
			min_space = max(min_space / 2, c->dead_wm);
			continue;
		}
		if (i < HARD_LEBS_LIMIT)
			continue;
		min_space = min(min_space * 2, c->dark_wm);
	}
	if (ret == -ENOSPC && !list_empty(&c->idx_gc)) {
		ubifs_commit_required(c);
		ret = -EAGAIN;
	}
	{
		int err = ubifs_wbuf_sync_nolock(wbuf);
		if (!err)
			err = c->gc_lnum == -1 ? 0 : ubifs_leb_unmap(c, c->gc_lnum);
		if (err) {
			ret = err;
			goto out;
		}
	}
	mutex_unlock(&wbuf->io_mutex);
	return ret;

out:
	ubifs_assert(ret < 0 && ret != -ENOSPC && ret != -EAGAIN);
	ubifs_wbuf_sync_nolock(wbuf);
	ubifs_ro_mode(c, ret);
	mutex_unlock(&wbuf->io_mutex);
	if (lp.lnum != -1)
		give_back(c, lp.lnum);
	return ret;
}

int ubifs_gc_start_commit(ubifs_fs_info *c)
{
	int err = 0;
	ubifs_get_lprops(c);
	/* Freeable data LEBs are unmapped at once: the commit's write-buffer flush has put their replacements on flash. */
	for (;;) {
		const ubifs_lprops *lp = ubifs_fast_find_freeable(c);
		if (!lp)
			break;
		ubifs_assert(!(lp->flags & LPROPS_TAKEN) && !(lp->flags & LPROPS_INDEX));
		err = ubifs_leb_unmap(c, lp->lnum);
		if (err)
			goto out;
		ubifs_lprops *l = ubifs_change_lp(c, const_cast<ubifs_lprops *>(lp), c->leb_size, 0, lp->flags, 0);
		if (IS_ERR(l)) {
			err = int(PTR_ERR(l));
			goto out;
		}
	}
	idx_gc_entry *e;
	list_for_each_entry(e, &c->idx_gc, list) e->unmap = 1;
	for (;;) {
		const ubifs_lprops *lp = ubifs_fast_find_frdi_idx(c);
		if (!lp)
			break;
		ubifs_assert(!(lp->flags & LPROPS_TAKEN) && (lp->flags & LPROPS_INDEX));
		auto *n = static_cast<idx_gc_entry *>(kmalloc(sizeof(idx_gc_entry), GFP_NOFS));
		if (!n) {
			err = -ENOMEM;
			goto out;
		}
		int flags = (lp->flags | LPROPS_TAKEN) & ~LPROPS_INDEX;
		ubifs_lprops *l = ubifs_change_lp(c, const_cast<ubifs_lprops *>(lp), c->leb_size, 0, flags, 1);
		if (IS_ERR(l)) {
			err = int(PTR_ERR(l));
			kfree(n);
			goto out;
		}
		n->lnum = l->lnum;
		n->unmap = 1;
		list_add(&n->list, &c->idx_gc);
	}
out:
	ubifs_release_lprops(c);
	return err;
}

int ubifs_gc_end_commit(ubifs_fs_info *c)
{
	ubifs_wbuf *wbuf = gc_wbuf(c);
	guard<mutex_held> g(&wbuf->io_mutex);
	idx_gc_entry *e, *tmp;
	list_for_each_entry_safe(e, tmp, &c->idx_gc, list)
	{
		if (!e->unmap)
			continue;
		int err = ubifs_leb_unmap(c, e->lnum);
		if (!err)
			err = ubifs_change_one_lp(c, e->lnum, LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_TAKEN, -1);
		if (err)
			return err;
		list_del(&e->list);
		kfree(e);
	}
	return 0;
}

void ubifs_destroy_idx_gc(ubifs_fs_info *c)
{
	while (!list_empty(&c->idx_gc)) {
		idx_gc_entry *e = list_first_entry(&c->idx_gc, idx_gc_entry, list);
		c->idx_gc_cnt -= 1;
		list_del(&e->list);
		kfree(e);
	}
}

int ubifs_get_idx_gc_leb(ubifs_fs_info *c)
{
	if (list_empty(&c->idx_gc))
		return -ENOSPC;
	idx_gc_entry *e = list_first_entry(&c->idx_gc, idx_gc_entry, list);
	int lnum = e->lnum;
	list_del(&e->list);
	kfree(e);
	return lnum;
}
