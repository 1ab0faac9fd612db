/*
 * Event records and the per-group queues. One record serves every group
 * of a dispatch; the first queue to take it uses the holder inside it and
 * the others allocate their own. A full queue takes the single overflow
 * event instead, so an event source never waits for a reader.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/fsnotify_backend.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Builds event records and moves them through each group's notification_list. An event starts with
// one reference for its creator; fsnotify_add_notify_event takes another for the queue, and
// fsnotify_remove_notify_event hands that one to its caller. A queue links holders rather than
// events, which is how one event can wait on several queues. The group's notification_mutex covers
// the list and q_len; the peek and remove calls do not take it themselves.
static kmem_cache *fsnotify_event_cachep;
static kmem_cache *fsnotify_event_holder_cachep;
fsnotify_event *q_overflow_event;

static bool holder_free(const fsnotify_event_holder *h) { return list_empty(&h->event_list); }

void fsnotify_get_event(fsnotify_event *event) { __atomic_add_fetch(&event->refcnt, 1, __ATOMIC_RELAXED); }

// Null is accepted, which lets the queueing code put its returned pointer without a test.
void fsnotify_put_event(fsnotify_event *event)
{
	if (!event || __atomic_sub_fetch(&event->refcnt, 1, __ATOMIC_RELAXED))
		return;
	if (event->data_type == FSNOTIFY_EVENT_PATH)
		path_put(&event->p);
	BUG_ON(!list_empty(&event->private_data_list));
	kfree(event->file_name);
	put_pid(event->tgid);
	kmem_cache_free(fsnotify_event_cachep, event);
}

fsnotify_event_holder *fsnotify_alloc_event_holder()
{
	return static_cast<fsnotify_event_holder *>(kmem_cache_alloc(fsnotify_event_holder_cachep, GFP_KERNEL));
}

void fsnotify_destroy_event_holder(fsnotify_event_holder *holder)
{
	if (holder)
		kmem_cache_free(fsnotify_event_holder_cachep, holder);
}

static fsnotify_event *alloc_event(gfp_t gfp)
{
	auto *event = static_cast<fsnotify_event *>(kmem_cache_alloc(fsnotify_event_cachep, gfp | __GFP_ZERO));
	if (!event)
		return nullptr;
	INIT_LIST_HEAD(&event->holder.event_list);
	INIT_LIST_HEAD(&event->private_data_list);
	event->refcnt = 1;
	return event;
}

fsnotify_event *fsnotify_create_event(inode *to_tell, u32 mask, void *data, int data_type, const char *name,
				      u32 cookie, gfp_t gfp)
{
	fsnotify_event *event = alloc_event(gfp);
	if (!event)
		return nullptr;
	if (name) {
		event->file_name = kstrdup(name, gfp);
		if (!event->file_name) {
			kmem_cache_free(fsnotify_event_cachep, event);
			return nullptr;
		}
		event->name_len = strlen(name);
	}
	event->tgid = get_pid(get_current()->group_leader->pids[PIDTYPE_PID].pid);
	event->sync_cookie = cookie;
	event->to_tell = to_tell;
	event->data_type = data_type;
	switch (data_type) {
	case FSNOTIFY_EVENT_PATH:
		event->p = *static_cast<path *>(data);
		path_get(&event->p);
		break;
	// The inode is stored without a reference, as is to_tell, while a path gets one that the last
	// put returns.
	case FSNOTIFY_EVENT_INODE:
		event->i = static_cast<inode *>(data);
		break;
	case FSNOTIFY_EVENT_NONE:
		break;
	default:
		BUG();
	}
	event->mask = mask;
	return event;
}

// The copy has its own name and its own path and pid references, but an unused holder and no
// private data, so it can be queued or altered apart from the original.
fsnotify_event *fsnotify_clone_event(fsnotify_event *old)
{
	fsnotify_event *event = alloc_event(GFP_KERNEL);
	if (!event)
		return nullptr;
	if (old->file_name) {
		event->file_name = kstrdup(old->file_name, GFP_KERNEL);
		if (!event->file_name) {
			kmem_cache_free(fsnotify_event_cachep, event);
			return nullptr;
		}
	}
	event->name_len = old->name_len;
	event->tgid = get_pid(old->tgid);
	event->to_tell = old->to_tell;
	event->data_type = old->data_type;
	if (old->data_type == FSNOTIFY_EVENT_PATH) {
		event->p = old->p;
		path_get(&event->p);
	} else {
		event->i = old->i;
	}
	event->sync_cookie = old->sync_cookie;
	event->mask = old->mask;
	return event;
}

int fsnotify_replace_event(fsnotify_event_holder *old_holder, fsnotify_event *new_event)
{
	fsnotify_event *old_event = old_holder->event;
	fsnotify_event_holder *new_holder = &new_event->holder;
	fsnotify_get_event(new_event);
	// Linking the new holder next to the old one before removing the old keeps the place in the
	// queue, and q_len stays right. The new event's own holder must be unused on entry.
	list_add(&new_holder->event_list, &old_holder->event_list);
	list_del_init(&old_holder->event_list);
	new_holder->event = new_event;
	old_holder->event = nullptr;
	if (old_holder != &old_event->holder)
		fsnotify_destroy_event_holder(old_holder);
	fsnotify_put_event(old_event);
	return 0;
}

// The private data is linked only when the caller's own event is queued; after an error or a merge
// it stays unlinked.
fsnotify_event *fsnotify_add_notify_event(fsnotify_group *group, fsnotify_event *event,
					  fsnotify_event_private_data *priv, fsnotify_merge_fn merge)
{
	fsnotify_event_holder *holder = nullptr;
	list_head *list = &group->notification_list;
	fsnotify_event *returned = nullptr;

	// This look is made without the mutex, so the loop tests again: the event's own holder can be
	// taken or come free in between.
	if (!holder_free(&event->holder)) {
		holder = fsnotify_alloc_event_holder();
		if (!holder)
			return ERR_PTR<fsnotify_event>(-ENOMEM);
	}
	for (;;) {
		mutex_lock(&group->notification_mutex);
		if (group->q_len >= group->max_events) {
			event = q_overflow_event;
			// This reference travels with the return value. The queue takes a separate one below,
			// and the merge and retry paths put this one.
			fsnotify_get_event(event);
			returned = event;
			/* The overflow record carries nobody's data; the caller keeps its own. */
			priv = nullptr;
		}
		if (!list_empty(list) && merge) {
			if (fsnotify_event *stand_in = merge(list, event)) {
				mutex_unlock(&group->notification_mutex);
				fsnotify_put_event(returned);
				fsnotify_destroy_event_holder(holder);
				return stand_in;
			}
		}
		if (holder_free(&event->holder)) {
			fsnotify_destroy_event_holder(holder);
			holder = &event->holder;
			break;
		}
		if (holder)
			break;
		/* The overflow event sits on another queue already: it needs a holder of its own. */
		mutex_unlock(&group->notification_mutex);
		fsnotify_put_event(returned);
		returned = nullptr;
		holder = fsnotify_alloc_event_holder();
		if (!holder)
			return ERR_PTR<fsnotify_event>(-ENOMEM);
	}
	group->q_len++;
	holder->event = event;
	fsnotify_get_event(event);
	list_add_tail(&holder->event_list, list);
	if (priv)
		list_add_tail(&priv->event_list, &event->private_data_list);
	mutex_unlock(&group->notification_mutex);
	wake_up(&group->notification_waitq);
	kill_fasync(&group->fsn_fa, SIGIO, POLL_IN);
	return returned;
}

bool fsnotify_notify_queue_is_empty(fsnotify_group *group) { return list_empty(&group->notification_list); }

// The queue must not be empty: on an empty list the first entry would be computed from the list
// head itself. No reference is taken.
fsnotify_event *fsnotify_peek_notify_event(fsnotify_group *group)
{
	return list_first_entry(&group->notification_list, fsnotify_event_holder, event_list)->event;
}

fsnotify_event *fsnotify_remove_notify_event(fsnotify_group *group)
{
	auto *holder = list_first_entry(&group->notification_list, fsnotify_event_holder, event_list);
	fsnotify_event *event = holder->event;
	// Cleared before unlinking, because a holder inside the event counts as free once off the list
	// and another group may then take it.
	holder->event = nullptr;
	list_del_init(&holder->event_list);
	if (holder != &event->holder)
		fsnotify_destroy_event_holder(holder);
	group->q_len--;
	return event;
}

// One event can carry private data of several groups; each takes its own, and null means this
// group has none left there.
fsnotify_event_private_data *fsnotify_remove_priv_from_event(fsnotify_group *group, fsnotify_event *event)
{
	fsnotify_event_private_data *priv;
	list_for_each_entry(priv, &event->private_data_list, event_list) {
		if (priv->group == group) {
			list_del_init(&priv->event_list);
			return priv;
		}
	}
	return nullptr;
}

void fsnotify_flush_notify(fsnotify_group *group)
{
	mutex_lock(&group->notification_mutex);
	while (!fsnotify_notify_queue_is_empty(group)) {
		fsnotify_event *event = fsnotify_remove_notify_event(group);
		// Private data has to come off before the put, since a last put with any left hits the
		// BUG_ON.
		if (group->ops->free_event_priv) {
			if (fsnotify_event_private_data *priv = fsnotify_remove_priv_from_event(group, event))
				group->ops->free_event_priv(priv);
		}
		fsnotify_put_event(event);
	}
	mutex_unlock(&group->notification_mutex);
}

static int __init fsnotify_notification_init()
{
	// SLAB_PANIC stops the boot on failure, so neither cache pointer is tested. The overflow event
	// comes after them because it is allocated from the first.
	fsnotify_event_cachep = kmem_cache_create("fsnotify_event", sizeof(fsnotify_event), 0, SLAB_PANIC, nullptr);
	fsnotify_event_holder_cachep =
		kmem_cache_create("fsnotify_event_holder", sizeof(fsnotify_event_holder), 0, SLAB_PANIC, nullptr);
	// The global keeps the creation reference, so balanced puts leave the event allocated.
	q_overflow_event = fsnotify_create_event(nullptr, FS_Q_OVERFLOW, nullptr, FSNOTIFY_EVENT_NONE, nullptr, 0,
						 GFP_KERNEL);
	if (!q_overflow_event)
		panic("unable to allocate fsnotify q_overflow_event\n");
	return 0;
}
subsys_initcall(fsnotify_notification_init, 005);
