/*
 * Marks: a group's interest in one inode or one mount, on the group's
 * list and the object's. Object lists are kept in descending order of
 * (priority, group) so that dispatch can merge an inode's list with its
 * mount's, and are changed so that a dispatch walking them in a read
 * section never loses its way: a removed mark keeps its forward link,
 * and its memory stays until the "fsnotify_mark" thread has seen a
 * grace period and dropped the list's reference.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fsnotify_backend.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>

using namespace fsnotify_internal;

// Carries a mark from fsnotify_init_mark to its last put. Adding one under the group's mark_mutex
// links it to the group, then to the inode or mount, and leaves a reference with the object's
// list. Destroying one unlinks it from both and queues it here; the thread below waits out the
// walkers and drops that reference, and whoever puts last runs free_mark. The add and destroy
// calls ending in _locked want mark_mutex held on entry.
static constinit LIST_HEAD(destroy_list);
static constinit DECLARE_WAIT_QUEUE_HEAD(destroy_waitq);

// The first reference belongs to the caller. Everything else is wiped, so a mask has to be set
// after this call.
void fsnotify_init_mark(fsnotify_mark *mark, void (*free_mark)(fsnotify_mark *mark))
{
	memset(mark, 0, sizeof(*mark));
	INIT_LIST_HEAD(&mark->g_list);
	INIT_HLIST_NODE(&mark->obj_list);
	INIT_LIST_HEAD(&mark->free_list);
	INIT_LIST_HEAD(&mark->destroy_list);
	mark->refcnt = 1;
	mark->free_mark = free_mark;
}

void fsnotify_get_mark(fsnotify_mark *mark) { __atomic_add_fetch(&mark->refcnt, 1, __ATOMIC_RELAXED); }

// The last put releases the group first, because free_mark may release the memory that holds the
// group pointer.
void fsnotify_put_mark(fsnotify_mark *mark)
{
	if (__atomic_sub_fetch(&mark->refcnt, 1, __ATOMIC_RELAXED))
		return;
	if (mark->group)
		fsnotify_put_group(mark->group);
	mark->free_mark(mark);
}

namespace fsnotify_internal {

void queue_mark_destroy(fsnotify_mark *mark)
{
	list_add(&mark->destroy_list, &destroy_list);
	wake_up(&destroy_waitq);
}

static bool goes_before(const fsnotify_group *a, const fsnotify_group *b)
{
	return a->priority > b->priority || (a->priority == b->priority && a > b);
}

int add_to_obj_list(hlist_head *head, fsnotify_mark *mark, bool allow_dups)
{
	hlist_node *n = &mark->obj_list;
	hlist_node *last = nullptr;
	for (hlist_node *at = head->first; at; at = at->next) {
		fsnotify_mark *m = hlist_entry(at, fsnotify_mark, obj_list);
		// The duplicate test can stop at the insertion point: marks of one group compare equal, so
		// an existing one is met before any mark that sorts after it.
		if (!allow_dups && m->group == mark->group)
			return -EEXIST;
		last = at;
		if (goes_before(m->group, mark->group))
			continue;
		// The new node's own links are filled before it is made reachable. With priorities 2 and 0
		// listed, a mark of priority 1 passes the first and goes in before the second.
		n->next = at;
		n->pprev = at->pprev;
		*at->pprev = n;
		at->pprev = &n->next;
		return 0;
	}
	if (!last) {
		hlist_add_head(n, head);
		return 0;
	}
	n->next = nullptr;
	n->pprev = &last->next;
	last->next = n;
	return 0;
}

void del_from_obj_list(fsnotify_mark *mark)
{
	hlist_node *n = &mark->obj_list;
	// A null pprev means the mark is off the list, so a second removal does nothing.
	// clear_obj_list relies on this when it unlinks marks before destroying them.
	if (hlist_unhashed(n))
		return;
	*n->pprev = n->next;
	if (n->next)
		n->next->pprev = n->pprev;
	n->pprev = nullptr;
}

u32 obj_list_mask(hlist_head *head)
{
	u32 mask = 0;
	for (hlist_node *at = head->first; at; at = at->next)
		mask |= hlist_entry(at, fsnotify_mark, obj_list)->mask;
	return mask;
}

// The mark comes back with a reference that the caller must put.
fsnotify_mark *find_in_obj_list(hlist_head *head, fsnotify_group *group)
{
	for (hlist_node *at = head->first; at; at = at->next) {
		fsnotify_mark *m = hlist_entry(at, fsnotify_mark, obj_list);
		if (m->group == group) {
			fsnotify_get_mark(m);
			return m;
		}
	}
	return nullptr;
}

void clear_obj_list(hlist_head *head)
{
	LIST_HEAD(free);
	while (head->first) {
		fsnotify_mark *m = hlist_entry(head->first, fsnotify_mark, obj_list);
		list_add(&m->free_list, &free);
		del_from_obj_list(m);
		fsnotify_get_mark(m);
	}
	fsnotify_mark *m, *tmp;
	list_for_each_entry_safe(m, tmp, &free, free_list) {
		list_del_init(&m->free_list);
		fsnotify_group *group = m->group;
		if (group) {
			fsnotify_get_group(group);
			fsnotify_destroy_mark(m, group);
		}
		fsnotify_put_mark(m);
		if (group)
			fsnotify_put_group(group);
	}
}

} // namespace fsnotify_internal

void fsnotify_set_mark_mask_locked(fsnotify_mark *mark, u32 mask)
{
	mark->mask = mask;
	if (mark->flags & FSNOTIFY_MARK_FLAG_INODE)
		fsnotify_set_inode_mark_mask_locked(mark, mask);
}

void fsnotify_set_mark_ignored_mask_locked(fsnotify_mark *mark, u32 mask) { mark->ignored_mask = mask; }

int fsnotify_add_mark_locked(fsnotify_mark *mark, fsnotify_group *group, inode *i, vfsmount *mnt, bool allow_dups)
{
	BUG_ON(!i == !mnt);
	mark->flags |= FSNOTIFY_MARK_FLAG_ALIVE;
	fsnotify_get_group(group);
	// Set before the object's list is touched, because add_to_obj_list sorts and finds duplicates
	// by mark->group.
	mark->group = group;
	list_add(&mark->g_list, &group->marks_list);
	__atomic_add_fetch(&group->num_marks, 1, __ATOMIC_RELAXED);
	fsnotify_get_mark(mark); /* the object list's */

	int ret = i ? fsnotify_add_inode_mark(mark, group, i, allow_dups) : fsnotify_add_vfsmount_mark(mark, group, mnt, allow_dups);
	// Undoes the steps above. The object list's reference is left to the destroy thread; the
	// caller still owns the one it came with.
	if (ret) {
		mark->flags &= ~FSNOTIFY_MARK_FLAG_ALIVE;
		list_del_init(&mark->g_list);
		mark->group = nullptr;
		__atomic_sub_fetch(&group->num_marks, 1, __ATOMIC_RELAXED);
		fsnotify_put_group(group);
		queue_mark_destroy(mark);
		return ret;
	}
	fsnotify_set_mark_mask_locked(mark, mark->mask);
	if (i)
		__fsnotify_update_child_dentry_flags(i);
	return 0;
}

int fsnotify_add_mark(fsnotify_mark *mark, fsnotify_group *group, inode *i, vfsmount *mnt, bool allow_dups)
{
	mutex_lock(&group->mark_mutex);
	int ret = fsnotify_add_mark_locked(mark, group, i, mnt, allow_dups);
	mutex_unlock(&group->mark_mutex);
	return ret;
}

// Drops and retakes mark_mutex, so no position in marks_list holds afterwards. The caller needs
// its own reference, because the thread may drop the list's before freeing_mark has run.
void fsnotify_destroy_mark_locked(fsnotify_mark *mark, fsnotify_group *group)
{
	// Tested and cleared under the mutex, so when two callers destroy the same mark the later one
	// stops here.
	if (!(mark->flags & FSNOTIFY_MARK_FLAG_ALIVE))
		return;
	mark->flags &= ~FSNOTIFY_MARK_FLAG_ALIVE;
	inode *pinned = nullptr;
	if (mark->flags & FSNOTIFY_MARK_FLAG_INODE) {
		if (mark->flags & FSNOTIFY_MARK_FLAG_OBJECT_PINNED)
			pinned = mark->inode;
		mark->flags &= ~FSNOTIFY_MARK_FLAG_OBJECT_PINNED;
		fsnotify_destroy_inode_mark(mark);
	} else if (mark->flags & FSNOTIFY_MARK_FLAG_VFSMOUNT) {
		fsnotify_destroy_vfsmount_mark(mark);
	} else {
		BUG();
	}
	list_del_init(&mark->g_list);

	/* The back end may take its own locks; the inode's last put may evict it. */
	mutex_unlock(&group->mark_mutex);
	if (pinned)
		iput(pinned);
	queue_mark_destroy(mark);
	if (group->ops->freeing_mark)
		group->ops->freeing_mark(mark, group);
	__atomic_sub_fetch(&group->num_marks, 1, __ATOMIC_RELAXED);
	mutex_lock(&group->mark_mutex);
}

void fsnotify_destroy_mark(fsnotify_mark *mark, fsnotify_group *group)
{
	mutex_lock(&group->mark_mutex);
	fsnotify_destroy_mark_locked(mark, group);
	mutex_unlock(&group->mark_mutex);
}

void fsnotify_duplicate_mark(fsnotify_mark *new_mark, fsnotify_mark *old)
{
	new_mark->inode = old->inode; /* the object, whichever kind */
	new_mark->group = old->group;
	if (new_mark->group)
		fsnotify_get_group(new_mark->group);
	new_mark->mask = old->mask;
	new_mark->free_mark = old->free_mark;
}

void fsnotify_clear_marks_by_group_flags(fsnotify_group *group, unsigned flags)
{
	mutex_lock(&group->mark_mutex);
	// Searches from the head after each destroy, because the mutex was released inside it. The
	// loop still ends: the mark leaves marks_list before that release.
	for (;;) {
		fsnotify_mark *m, *found = nullptr;
		list_for_each_entry(m, &group->marks_list, g_list) {
			if (m->flags & flags) {
				found = m;
				break;
			}
		}
		if (!found)
			break;
		fsnotify_get_mark(found);
		fsnotify_destroy_mark_locked(found, group);
		fsnotify_put_mark(found);
	}
	mutex_unlock(&group->mark_mutex);
}

// A mark on marks_list has the alive flag set, so a filter of all bits matches whatever is there.
void fsnotify_clear_marks_by_group(fsnotify_group *group) { fsnotify_clear_marks_by_group_flags(group, ~0u); }
void fsnotify_clear_inode_marks_by_group(fsnotify_group *group)
{
	fsnotify_clear_marks_by_group_flags(group, FSNOTIFY_MARK_FLAG_INODE);
}
void fsnotify_clear_vfsmount_marks_by_group(fsnotify_group *group)
{
	fsnotify_clear_marks_by_group_flags(group, FSNOTIFY_MARK_FLAG_VFSMOUNT);
}

/* Frees destroyed marks once no dispatch can still be walking past them. */
static int fsnotify_mark_destroy(void *)
{
	for (;;) {
		LIST_HEAD(batch);
		// Takes the whole queue at once, so one grace period serves the batch; marks queued
		// meanwhile go to the next round.
		list_splice_init(&destroy_list, &batch);
		if (!list_empty(&batch)) {
			synchronize_srcu(&fsnotify_mark_srcu);
			fsnotify_mark *m, *tmp;
			list_for_each_entry_safe(m, tmp, &batch, destroy_list) {
				list_del_init(&m->destroy_list);
				fsnotify_put_mark(m);
			}
		}
		DEFINE_WAIT(wait);
		// Joining the wait queue before testing the list means a mark queued in between wakes the
		// thread instead of being slept past.
		prepare_to_wait(&destroy_waitq, &wait, TASK_INTERRUPTIBLE);
		if (list_empty(&destroy_list))
			schedule();
		finish_wait(&destroy_waitq, &wait);
	}
	return 0;
}

static int __init fsnotify_mark_init()
{
	task_struct *t = kthread_create(fsnotify_mark_destroy, nullptr, "fsnotify_mark");
	if (IS_ERR(t))
		panic("unable to start fsnotify mark destruction thread.");
	wake_up_process(t);
	return 0;
}
device_initcall(fsnotify_mark_init, 130);
