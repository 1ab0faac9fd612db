/*
 * Dentry reclaim: the unused lists and their aging, disposal of the
 * dentries picked, the unused descendants of a directory, invalidation,
 * the tree walks and the unmount teardown; and the statistics.
 *
 * Every dentry on an unused list or a disposal list is counted in its
 * super block's s_nr_dentry_unused and in dentry_stat.nr_unused. The
 * walks below a directory run first as rename_lock readers; a rename
 * seen meanwhile repeats them as its writer, which no rename can
 * disturb.
 */
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/sysctl.h>
#include <asm/thread_info.h>
#include "internal.h"

constinit int sysctl_vfs_cache_pressure = 100;

/* Kills d (count 0) and every ancestor whose last reference was its child's. */
static void try_prune_one_dentry(dentry *d)
{
	dentry *parent = dentry_kill(d);
	while (parent) {
		if (parent->d_count > 1) {
			parent->d_count--;
			return;
		}
		parent = dentry_kill(parent);
	}
}

static void shrink_dentry_list(list_head *list)
{
	while (!list_empty(list)) {
		dentry *d = list_last_entry(list, dentry, d_lru);
		/* Put to use again since it was picked: it stays. */
		if (d->d_count) {
			dentry_lru_del(d);
			continue;
		}
		try_prune_one_dentry(d);
	}
}

void prune_dcache_sb(super_block *sb, int count)
{
	/* "Up to count": a share of 0 frees nothing, not the whole list. */
	if (count <= 0)
		return;
	LIST_HEAD(referenced);
	LIST_HEAD(tmp);
	while (!list_empty(&sb->s_dentry_lru)) {
		dentry *d = list_last_entry(&sb->s_dentry_lru, dentry, d_lru);
		BUG_ON(d->d_sb != sb);
		if (d->d_flags & DCACHE_REFERENCED) {
			d->d_flags &= ~DCACHE_REFERENCED;
			list_move(&d->d_lru, &referenced);
		} else {
			list_move_tail(&d->d_lru, &tmp);
			d->d_flags |= DCACHE_SHRINK_LIST;
			if (!--count)
				break;
		}
		_cond_resched();
	}
	list_splice_init(&referenced, &sb->s_dentry_lru);
	shrink_dentry_list(&tmp);
}

void shrink_dcache_sb(super_block *sb)
{
	LIST_HEAD(tmp);
	while (!list_empty(&sb->s_dentry_lru)) {
		list_splice_init(&sb->s_dentry_lru, &tmp);
		shrink_dentry_list(&tmp);
	}
}

static bool should_resched() { return test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags); }

/*
 * A depth-first walk below a dentry as a rename_lock reader, then as
 * its writer when a rename disturbed it.
 */
struct tree_walk {
	unsigned seq;
	bool locked = false;
	unsigned long flags = 0;

	tree_walk() : seq(read_seqcount_begin(&rename_lock)) {}
	~tree_walk()
	{
		if (locked)
			seqcount_write::unlock(&rename_lock, flags);
	}
	/* The reader pass was disturbed: on as the writer. false when that was the writer's pass already. */
	bool retry()
	{
		if (locked)
			return false;
		locked = true;
		flags = seqcount_write::lock(&rename_lock);
		return true;
	}
	bool disturbed() const { return !locked && read_seqcount_retry(&rename_lock, seq); }
	/* The parent to resume in, or null when the walk must restart. */
	dentry *ascend(dentry *old) const
	{
		dentry *parent = old->d_parent;
		if ((old->d_flags & DCACHE_DENTRY_KILLED) || disturbed())
			return nullptr;
		return parent;
	}
};

enum walk_step { WALK_CONTINUE, WALK_QUIT, WALK_SKIP };

/*
 * Visits every dentry below parent, depth first: enter(d) says whether
 * to go on into d (WALK_CONTINUE), to pass it by (WALK_SKIP) or to stop
 * (WALK_QUIT); leave(d) runs once d's children are done. A walk that a
 * rename disturbed starts again, as the writer, when may_retry() allows.
 */
template <typename Enter, typename Leave, typename Retry>
static void d_walk(dentry *parent, Enter enter, Leave leave, Retry may_retry)
{
	tree_walk w;
again:
	dentry *this_parent = parent;
	list_head *next;
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		dentry *d = list_entry(next, dentry, d_child);
		next = next->next;
		walk_step step = enter(d);
		if (step == WALK_QUIT) {
			if (!w.disturbed())
				return;
			goto rename_retry;
		}
		if (step == WALK_CONTINUE && !list_empty(&d->d_subdirs)) {
			this_parent = d;
			goto repeat;
		}
	}
	if (this_parent != parent) {
		dentry *child = this_parent;
		leave(child);
		this_parent = w.ascend(child);
		if (!this_parent)
			goto rename_retry;
		next = child->d_child.next;
		goto resume;
	}
	if (!w.disturbed())
		return;
rename_retry:
	if (may_retry() && w.retry())
		goto again;
}

static void leave_nothing(dentry *) {}

/* Moves the unused dentries below parent to dispose; the number moved. */
static int select_parent(dentry *parent, list_head *dispose)
{
	int found = 0;
	auto enter = [&](dentry *d) {
		if (d->d_count) {
			dentry_lru_del(d);
		} else if (!(d->d_flags & DCACHE_SHRINK_LIST)) {
			dentry_lru_move_list(d, dispose);
			d->d_flags |= DCACHE_SHRINK_LIST;
			found++;
		}
		/* Give up the processor with what was found; the caller comes back for the rest. */
		return found && should_resched() ? WALK_QUIT : WALK_CONTINUE;
	};
	d_walk(parent, enter, leave_nothing, [&] { return found == 0; });
	return found;
}

void shrink_dcache_parent(dentry *parent)
{
	LIST_HEAD(dispose);
	while (select_parent(parent, &dispose)) {
		shrink_dentry_list(&dispose);
		_cond_resched();
	}
}

int d_invalidate(dentry *d)
{
	if (d_unhashed(d))
		return 0;
	if (!list_empty(&d->d_subdirs))
		shrink_dcache_parent(d);
	/* Others use it: a directory or mount point cannot go from under them. */
	if (d->d_count > 1 && d->d_inode && (S_ISDIR(d->d_inode->i_mode) || d_mountpoint(d)))
		return -EBUSY;
	__d_drop(d);
	return 0;
}

int have_submounts(dentry *parent)
{
	if (d_mountpoint(parent))
		return 1;
	int found = 0;
	auto enter = [&](dentry *d) {
		found = d_mountpoint(d);
		return found ? WALK_QUIT : WALK_CONTINUE;
	};
	d_walk(parent, enter, leave_nothing, [&] {
		found = 0;
		return true;
	});
	return found;
}

static void genocide_one(dentry *d)
{
	if (!(d->d_flags & DCACHE_GENOCIDE)) {
		d->d_flags |= DCACHE_GENOCIDE;
		d->d_count--;
	}
}

void d_genocide(dentry *root)
{
	auto enter = [](dentry *d) {
		if (d_unhashed(d) || !d->d_inode)
			return WALK_SKIP;
		if (list_empty(&d->d_subdirs))
			genocide_one(d);
		return WALK_CONTINUE;
	};
	/* A directory loses its pin once its children are done. */
	d_walk(root, enter, genocide_one, [] { return true; });
}

/* Frees a whole unused tree whose top is its own parent; the filesystem is going. */
static void shrink_dcache_for_umount_subtree(dentry *d)
{
	BUG_ON(!IS_ROOT(d));
	for (;;) {
		while (!list_empty(&d->d_subdirs))
			d = list_first_entry(&d->d_subdirs, dentry, d_child);
		do {
			dentry_lru_prune(d);
			__d_shrink(d);
			if (d->d_count) {
				printk(KERN_ERR "BUG: Dentry %p{i=%lx,n=%s} still in use (%d) [unmount of %s %s]\n", d,
				       d->d_inode ? d->d_inode->i_ino : 0ul, d->d_name.name, d->d_count,
				       d->d_sb->s_type->name, d->d_sb->s_id);
				BUG();
			}
			dentry *parent = IS_ROOT(d) ? nullptr : d->d_parent;
			if (parent)
				parent->d_count--;
			list_del(&d->d_child);
			inode *i = d->d_inode;
			if (i) {
				d->d_inode = nullptr;
				hlist_del_init(&d->d_alias);
				if (d->d_op && d->d_op->d_iput)
					d->d_op->d_iput(d, i);
				else
					iput(i);
			}
			d_free(d);
			if (!parent)
				return;
			d = parent;
		} while (list_empty(&d->d_subdirs));
		d = list_first_entry(&d->d_subdirs, dentry, d_child);
	}
}

void shrink_dcache_for_umount(super_block *sb)
{
	if (down_read_trylock(&sb->s_umount)) {
		up_read(&sb->s_umount);
		BUG();
	}
	dentry *root = sb->s_root;
	sb->s_root = nullptr;
	root->d_count--;
	shrink_dcache_for_umount_subtree(root);
	while (!hlist_empty(&sb->s_anon))
		shrink_dcache_for_umount_subtree(hlist_entry(sb->s_anon.first, dentry, d_hash));
}

int proc_nr_dentry(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	dentry_stat.nr_dentry = nr_dentry > 0 ? nr_dentry : 0;
	return proc_dointvec(table, write, buffer, lenp, ppos);
}
