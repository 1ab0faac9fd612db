/*
 * inotify as a back end of the notification core: which events a watch
 * takes, how they are queued with their watch descriptor, when a new
 * event merges with the last queued one, and the removal record every
 * destroyed watch leaves.
 */
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/inotify.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

// Connects inotify groups to event dispatch through inotify_fsnotify_ops. For an accepted event,
// inotify_handle_event allocates private data holding the watch descriptor, and queue_with_priv
// queues both, with inotify_merge dropping a repeat of the last queued event. The private data
// holds a group reference, so a group lives until the last of it is released; then
// inotify_free_group_priv returns the user's instance count.
bool same_data(const fsnotify_event *a, const fsnotify_event *b)
{
	switch (a->data_type) {
	case FSNOTIFY_EVENT_PATH:
		return a->p.mnt == b->p.mnt && a->p.dentry == b->p.dentry;
	case FSNOTIFY_EVENT_INODE:
		// event_compare has already matched name_len, so either both events have a name or neither
		// has.
		return !a->name_len || !strcmp(a->file_name, b->file_name);
	case FSNOTIFY_EVENT_NONE:
		/* Removal records stand for one watch each and never merge. */
		return a == q_overflow_event || a->mask != FS_IN_IGNORED;
	}
	return false;
}

bool event_compare(const fsnotify_event *old, const fsnotify_event *nw)
{
	return old->mask == nw->mask && old->to_tell == nw->to_tell && old->data_type == nw->data_type &&
	       old->name_len == nw->name_len && same_data(old, nw);
}

} // namespace

int queue_with_priv(fsnotify_group *group, fsnotify_event *event, inotify_event_private_data *priv,
		    fsnotify_merge_fn merge)
{
	fsnotify_event_private_data *fsn_priv = &priv->fsnotify_event_priv_data;
	fsnotify_event *added = fsnotify_add_notify_event(group, event, fsn_priv, merge);
	/* Left off the queue (merged, overflowed or failed): ours to release. */
	if (list_empty(&fsn_priv->event_list))
		inotify_free_event_priv(fsn_priv);
	// On a merge the result is the older event, with the reference inotify_merge took on it; the
	// put below gives that back.
	if (IS_ERR(added))
		return (int)PTR_ERR(added);
	fsnotify_put_event(added);
	return 0;
}

inotify_event_private_data *alloc_priv(fsnotify_group *group, int wd, gfp_t gfp)
{
	auto *priv = static_cast<inotify_event_private_data *>(kmem_cache_alloc(event_priv_cachep, gfp));
	if (!priv)
		return nullptr;
	// Paired with the put in inotify_free_event_priv. It keeps the group while an event that other
	// groups share still carries this record.
	fsnotify_get_group(group);
	priv->fsnotify_event_priv_data.group = group;
	// queue_with_priv reads an empty list here as "not queued", so the node must be initialized
	// before the record is handed over.
	INIT_LIST_HEAD(&priv->fsnotify_event_priv_data.event_list);
	priv->wd = wd;
	return priv;
}

namespace {

bool inotify_should_send_event(fsnotify_group *, inode *, fsnotify_mark *inode_mark, fsnotify_mark *, u32,
			       void *data, int data_type)
{
	if ((inode_mark->mask & FS_EXCL_UNLINK) && data_type == FSNOTIFY_EVENT_PATH) {
		dentry *d = static_cast<path *>(data)->dentry;
		// With FS_EXCL_UNLINK, events through a file whose name is gone are dropped. A root is
		// excepted, since it can be unhashed without having been unlinked.
		if (d_unhashed(d) && !IS_ROOT(d))
			return false;
	}
	return true;
}

int inotify_handle_event(fsnotify_group *group, fsnotify_mark *inode_mark, fsnotify_mark *vfsmount_mark,
			 fsnotify_event *event)
{
	BUG_ON(vfsmount_mark);
	auto *i_mark = container_of(inode_mark, inotify_inode_mark, fsn_mark);
	inotify_event_private_data *priv = alloc_priv(group, i_mark->wd, GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	int ret = queue_with_priv(group, event, priv, inotify_merge);
	// Destroyed after queueing, so that the reader gets the event first and the removal record
	// behind it. If the private data could not be allocated, the watch stays and can still fire.
	if (inode_mark->mask & FS_IN_ONESHOT)
		fsnotify_destroy_mark(inode_mark, group);
	return ret;
}

void inotify_freeing_mark(fsnotify_mark *mark, fsnotify_group *group) { inotify_ignored_and_remove_idr(mark, group); }

/* Once per boot, the warning with its detail line: one stale number shows the fault. */
int report_leak(int id, void *p, void *data)
{
	static constinit bool warned __warn_once_flag;
	if (warned)
		return 0;
	warned = true;
	auto *fsn_mark = static_cast<fsnotify_mark *>(p);
	auto *i_mark = container_of(fsn_mark, inotify_inode_mark, fsn_mark);
	WARN(true, "inotify closing but id=%d for fsn_mark=%p in group=%p still in idr.  Probably leaking memory\n",
	     id, p, data);
	printk(KERN_WARNING "fsn_mark->group=%p inode=%p wd=%d\n", fsn_mark->group, fsn_mark->inode, i_mark->wd);
	return 0;
}

void inotify_free_group_priv(fsnotify_group *group)
{
	idr_for_each(&group->inotify_data.idr, report_leak, group);
	idr_destroy(&group->inotify_data.idr);
	// The instance counts against its user until the last group reference goes, which can be later
	// than the close of the descriptor.
	__atomic_sub_fetch(&group->inotify_data.user->inotify_devs, 1, __ATOMIC_RELAXED);
	free_uid(group->inotify_data.user);
}

} // namespace

fsnotify_event *inotify_merge(list_head *queue, fsnotify_event *event)
{
	// The queue must not be empty: prev would then be the list head, which is no holder. Looking
	// at the last event alone keeps the order, so A, A, B, A is read as A, B, A.
	auto *last_holder = list_entry(queue->prev, fsnotify_event_holder, event_list);
	fsnotify_event *last = last_holder->event;
	if (!event_compare(last, event))
		return nullptr;
	fsnotify_get_event(last);
	return last;
}

void inotify_free_event_priv(fsnotify_event_private_data *fsn_priv)
{
	auto *priv = container_of(fsn_priv, inotify_event_private_data, fsnotify_event_priv_data);
	// This may be the last reference and free the group, so nothing may use the group through this
	// record afterwards.
	fsnotify_put_group(fsn_priv->group);
	kmem_cache_free(event_priv_cachep, priv);
}

const fsnotify_ops inotify_fsnotify_ops = {
	.should_send_event = inotify_should_send_event,
	.handle_event = inotify_handle_event,
	.free_group_priv = inotify_free_group_priv,
	.freeing_mark = inotify_freeing_mark,
	.free_event_priv = inotify_free_event_priv,
};
