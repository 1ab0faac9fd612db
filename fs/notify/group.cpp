/*
 * Notification groups: one consumer of events with its queue and its
 * marks. Destroying a group takes its marks off their objects and waits
 * for every dispatch that may still see them before the queue goes; the
 * record itself lives on until the marks the thread frees later and the
 * private data left on other queues' events let go of it.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/fsnotify_backend.h>
#include <qarno/slab.h>

fsnotify_group *fsnotify_alloc_group(const fsnotify_ops *ops)
{
	auto *group = static_cast<fsnotify_group *>(kmalloc(sizeof(fsnotify_group), GFP_KERNEL | __GFP_ZERO));
	if (!group)
		return ERR_PTR<fsnotify_group>(-ENOMEM);
	group->refcnt = 1;
	group->ops = ops;
	mutex_init(&group->notification_mutex);
	INIT_LIST_HEAD(&group->notification_list);
	init_waitqueue_head(&group->notification_waitq);
	group->max_events = ~0u;
	mutex_init(&group->mark_mutex);
	INIT_LIST_HEAD(&group->marks_list);
	return group;
}

void fsnotify_get_group(fsnotify_group *group) { __atomic_add_fetch(&group->refcnt, 1, __ATOMIC_RELAXED); }

void fsnotify_final_destroy_group(fsnotify_group *group)
{
	if (group->ops->free_group_priv)
		group->ops->free_group_priv(group);
	kfree(group);
}

void fsnotify_put_group(fsnotify_group *group)
{
	if (!__atomic_sub_fetch(&group->refcnt, 1, __ATOMIC_RELAXED))
		fsnotify_final_destroy_group(group);
}

void fsnotify_destroy_group(fsnotify_group *group)
{
	fsnotify_clear_marks_by_group(group);
	synchronize_srcu(&fsnotify_mark_srcu);
	fsnotify_flush_notify(group);
	fsnotify_put_group(group);
}

int fsnotify_fasync(int fd, file *f, int on)
{
	auto *group = static_cast<fsnotify_group *>(f->private_data);
	return fasync_helper(fd, f, on, &group->fsn_fa) >= 0 ? 0 : -EIO;
}
