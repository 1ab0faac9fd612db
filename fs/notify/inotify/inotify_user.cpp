/*
 * inotify descriptors: one group per descriptor, one mark per watch,
 * watch descriptors handed out upwards and never reused, per-user counts
 * of descriptors and watches, and the byte stream of records read from
 * the descriptor.
 */
#include <qarno/anon_inodes.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/inotify.h>
#include <qarno/ioctl.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>

// Implements the inotify system calls and the file operations of their descriptors.
// sys_inotify_init1 makes a group and hands it to a new file as private_data; add_watch changes
// the inode's existing mark or creates one and enters it in the group's table under a new watch
// descriptor. Queued events leave through inotify_read, which copies them under the group's
// notification_mutex. A watch that is destroyed passes through inotify_ignored_and_remove_idr,
// which queues its removal record and undoes its table entry and user count.
int inotify_max_user_instances = 128;
int inotify_max_user_watches = 8192;
// Copied into a group when it is created, so a later change affects new descriptors only; the
// other two limits are read at each attempt.
int inotify_max_queued_events = 16384;

kmem_cache *inotify_inode_mark_cachep, *event_priv_cachep;

namespace {

constexpr size_t EVENT_SIZE = sizeof(inotify_event);
/* The table's highest id. */
constexpr int MAX_WD = 0x7fffffff;

/* The record's name field: the name, its NUL and padding to 16; 0 without a name. */
size_t name_field(const fsnotify_event *event)
{
	// A 5-byte name gives (5 + 1 + 15) & ~15 = 16, and so does one of 15 bytes; with 16 bytes the
	// NUL no longer fits and the field grows to 32.
	return event->name_len ? (event->name_len + 1 + EVENT_SIZE - 1) & ~(EVENT_SIZE - 1) : 0;
}

inotify_inode_mark *i_mark_of(fsnotify_mark *m) { return container_of(m, inotify_inode_mark, fsn_mark); }

/* The record's watch descriptor for this group, -1 for none. */
int wd_of(fsnotify_group *group, fsnotify_event *event)
{
	fsnotify_event_private_data *fsn_priv;
	// Several groups can share one event, each with its own private data on it, so the group has
	// to be searched for.
	list_for_each_entry(fsn_priv, &event->private_data_list, event_list) {
		if (fsn_priv->group == group)
			return container_of(fsn_priv, inotify_event_private_data, fsnotify_event_priv_data)->wd;
	}
	return -1;
}

/* The record's size, or -EFAULT. */
ssize_t copy_event_to_user(int wd, fsnotify_event *event, char *buf)
{
	size_t len = name_field(event);
	inotify_event head = { wd, event->mask & INOTIFY_RECORD_BITS, event->sync_cookie, (u32)len };
	if (user_write_block(buf, &head, EVENT_SIZE))
		return -EFAULT;
	if (len) {
		// name_len leaves out the NUL and the field is at least one byte longer, so the cleared
		// tail always terminates the name and no stale bytes reach the reader.
		if (user_write_block(buf + EVENT_SIZE, event->file_name, event->name_len) ||
		    user_clear_block(buf + EVENT_SIZE + event->name_len, len - event->name_len))
			return -EFAULT;
	}
	return (ssize_t)(EVENT_SIZE + len);
}

/*
 * [N] Copies the oldest record to buf if it fits in count bytes, and only
 * then takes it off the queue, so that a fault loses nothing: its size,
 * 0 for an empty queue, -EINVAL when it does not fit, or -EFAULT.
 */
ssize_t read_one_event(fsnotify_group *group, char *buf, size_t count)
{
	// The caller holds notification_mutex, so the event peeked at is still the oldest one when it
	// is removed.
	if (fsnotify_notify_queue_is_empty(group))
		return 0;
	fsnotify_event *event = fsnotify_peek_notify_event(group);
	if (EVENT_SIZE + name_field(event) > count)
		return -EINVAL;
	ssize_t ret = copy_event_to_user(wd_of(group, event), event, buf);
	if (ret < 0)
		return ret;
	fsnotify_remove_notify_event(group);
	// Private data belongs to one group's place in the queue, so it goes now, while the event
	// itself may live on in other groups' queues.
	if (fsnotify_event_private_data *fsn_priv = fsnotify_remove_priv_from_event(group, event))
		inotify_free_event_priv(fsn_priv);
	fsnotify_put_event(event);
	return ret;
}

ssize_t inotify_read(file *f, char *buf, size_t count, loff_t *)
{
	auto *group = static_cast<fsnotify_group *>(f->private_data);
	char *start = buf;
	ssize_t ret;
	DEFINE_WAIT(wait);
	for (;;) {
		// Joining the wait queue before looking at the event queue closes the gap in which an
		// event could arrive after the check and its wakeup be missed.
		prepare_to_wait(&group->notification_waitq, &wait, TASK_INTERRUPTIBLE);
		mutex_lock(&group->notification_mutex);
		ret = read_one_event(group, buf, count);
		mutex_unlock(&group->notification_mutex);
		// With 40 bytes of room and two records of 32, the first is copied, the second does not
		// fit in the 8 left, and the call returns 32. Were the first one too large, the result
		// would be -EINVAL.
		if (ret < 0)
			break;
		if (ret > 0) {
			buf += ret;
			count -= ret;
			continue;
		}
		// From here on the queue is empty. ret is set ahead of each test, so it already holds the
		// right error if that test ends the loop.
		ret = -EAGAIN;
		if (f->f_flags & O_NONBLOCK)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(get_current()))
			break;
		// Something was copied and nothing more is queued: return it rather than sleep for more.
		if (start != buf)
			break;
		schedule();
	}
	finish_wait(&group->notification_waitq, &wait);
	/* Whole records already copied are the caller's, whatever stopped the next one. */
	return start != buf ? buf - start : ret;
}

unsigned inotify_poll(file *f, poll_table *wait)
{
	auto *group = static_cast<fsnotify_group *>(f->private_data);
	// Registers on the wait queue before the check, so that an event arriving just after it still
	// wakes the poller.
	poll_wait(f, &group->notification_waitq, wait);
	mutex_lock(&group->notification_mutex);
	unsigned ret = fsnotify_notify_queue_is_empty(group) ? 0 : POLLIN | POLLRDNORM;
	mutex_unlock(&group->notification_mutex);
	return ret;
}

long inotify_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	auto *group = static_cast<fsnotify_group *>(f->private_data);
	if (cmd != FIONREAD)
		return -ENOTTY;
	// Adds up what a read would return for the whole queue: an event without a name and one with a
	// 5-byte name give 16 + 32 = 48.
	int send = 0;
	mutex_lock(&group->notification_mutex);
	fsnotify_event_holder *holder;
	list_for_each_entry(holder, &group->notification_list, event_list)
		send += (int)(EVENT_SIZE + name_field(holder->event));
	mutex_unlock(&group->notification_mutex);
	return user_write_value(send, reinterpret_cast<int *>(arg));
}

int inotify_release(inode *, file *f)
{
	// The descriptor's group goes with its last file reference, and the remaining watches go with
	// the group.
	fsnotify_destroy_group(static_cast<fsnotify_group *>(f->private_data));
	return 0;
}

int inotify_show_fdinfo(seq_file *m, file *f)
{
	auto *group = static_cast<fsnotify_group *>(f->private_data);
	mutex_lock(&group->mark_mutex);
	fsnotify_mark *mark;
	list_for_each_entry(mark, &group->marks_list, g_list) {
		// Destroying an inode mark sets its inode to null, so such a mark is passed over before
		// the inode is used.
		if (!(mark->flags & FSNOTIFY_MARK_FLAG_INODE) || !mark->inode)
			continue;
		inode *i = mark->inode;
		seq_printf(m, "inotify wd:%x ino:%lx sdev:%x mask:%x ignored_mask:%x \n", i_mark_of(mark)->wd,
			   i->i_ino, (unsigned)i->i_sb->s_dev, mark->mask, mark->ignored_mask);
	}
	mutex_unlock(&group->mark_mutex);
	return 0;
}

constinit const file_operations inotify_fops = {
	.llseek = noop_llseek,
	.read = inotify_read,
	.poll = inotify_poll,
	.unlocked_ioctl = inotify_ioctl,
	.compat_ioctl = inotify_ioctl,
	.release = inotify_release,
	.fasync = fsnotify_fasync,
	.show_fdinfo = inotify_show_fdinfo,
};

void inotify_free_mark(fsnotify_mark *m) { kmem_cache_free(inotify_inode_mark_cachep, i_mark_of(m)); }

// Bits outside the user set are dropped, and the fixed ones are on each watch whatever the caller
// asked for.
u32 mark_mask_of(u32 arg) { return (arg & INOTIFY_MARK_USER_BITS) | INOTIFY_MARK_FIXED_BITS; }

/* The watch of wd with a reference, or null. */
inotify_inode_mark *find_watch(fsnotify_group *group, int wd)
{
	auto *m = static_cast<fsnotify_mark *>(idr_find(&group->inotify_data.idr, wd));
	if (!m)
		return nullptr;
	// The reference is the caller's to put; it keeps the mark in memory after the table's own
	// reference is gone.
	fsnotify_get_mark(m);
	return i_mark_of(m);
}

/* The watch descriptor of the changed watch, or -ENOENT when the group has none on the inode. */
int update_existing_watch(fsnotify_group *group, inode *i, u32 arg)
{
	u32 new_mask = mark_mask_of(arg);
	fsnotify_mark *m = fsnotify_find_inode_mark(group, i);
	if (!m)
		return -ENOENT;
	mutex_lock(&group->mark_mutex);
	u32 old_mask = m->mask;
	// With IN_MASK_ADD the old bits stay: a watch for IN_ACCESS given IN_MODIFY ends up with both.
	// Without it the new mask replaces the old one.
	if (arg & IN_MASK_ADD)
		new_mask |= old_mask;
	fsnotify_set_mark_mask_locked(m, new_mask);
	mutex_unlock(&group->mark_mutex);
	/* Dropped bits, or bits the inode did not want yet, change its combined mask. */
	if (old_mask != new_mask &&
	    ((old_mask & ~new_mask) || (new_mask & ~i->i_fsnotify_mask)))
		fsnotify_recalc_inode_mask(i);
	int wd = i_mark_of(m)->wd;
	fsnotify_put_mark(m);
	return wd;
}

int create_watch(fsnotify_group *group, inode *i, u32 arg)
{
	auto *tmp = static_cast<inotify_inode_mark *>(kmem_cache_alloc(inotify_inode_mark_cachep, GFP_KERNEL));
	if (!tmp)
		return -ENOMEM;
	// The initial reference is this function's own and is dropped at out on success and failure
	// alike, which frees a mark that was never attached.
	fsnotify_init_mark(&tmp->fsn_mark, inotify_free_mark);
	tmp->fsn_mark.mask = mark_mask_of(arg);
	tmp->wd = -1;
	user_record *user = group->inotify_data.user;
	int ret = -ENOSPC;
	if (__atomic_load_n(&user->inotify_watches, __ATOMIC_RELAXED) >= inotify_max_user_watches)
		goto out;
	/* Numbers are never reused: once the highest one is handed out the table has no room left. */
	if (group->inotify_data.last_wd == MAX_WD)
		goto out;
	// The preload may sleep for memory. The allocation after it must not, hence GFP_ATOMIC.
	idr_preload(GFP_KERNEL);
	// Searching from last_wd + 1 with no upper limit (0) hands out 1, 2, 3 and so on, and removed
	// numbers are not filled in again.
	ret = idr_alloc(&group->inotify_data.idr, &tmp->fsn_mark, group->inotify_data.last_wd + 1, 0, GFP_ATOMIC);
	idr_preload_end();
	if (ret < 0)
		goto out;
	tmp->wd = ret;
	group->inotify_data.last_wd = ret;
	fsnotify_get_mark(&tmp->fsn_mark); /* the table's */
	// The table entry and wd are in place before the mark becomes visible on the inode, because an
	// event may then arrive at once and needs the descriptor. If the add fails, the number stays
	// used up.
	ret = fsnotify_add_mark(&tmp->fsn_mark, group, i, nullptr, false);
	if (ret) {
		/* Nobody else can have seen it: the table gives its reference back. */
		idr_remove(&group->inotify_data.idr, tmp->wd);
		tmp->wd = -1;
		fsnotify_put_mark(&tmp->fsn_mark);
		goto out;
	}
	__atomic_add_fetch(&user->inotify_watches, 1, __ATOMIC_RELAXED);
	ret = tmp->wd;
out:
	fsnotify_put_mark(&tmp->fsn_mark);
	return ret;
}

int update_watch(fsnotify_group *group, inode *i, u32 arg)
{
	for (;;) {
		int ret = update_existing_watch(group, i, arg);
		if (ret == -ENOENT)
			ret = create_watch(group, i, arg);
		// -EEXIST means another thread added a watch for this inode between the two calls, so the
		// next round finds that one and updates it.
		if (ret != -EEXIST)
			return ret;
	}
}

fsnotify_group *inotify_new_group(unsigned max_events)
{
	fsnotify_group *group = fsnotify_alloc_group(&inotify_fsnotify_ops);
	if (IS_ERR(group))
		return group;
	group->max_events = max_events;
	idr_init(&group->inotify_data.idr);
	group->inotify_data.last_wd = 0;
	user_record *user = get_uid(current_cred()->user);
	// Set before the limit test, because the failure path destroys the group, and
	// inotify_free_group_priv then lowers the count and releases the user through this field.
	group->inotify_data.user = user;
	// The count already includes this instance: with a limit of 128, the 128th passes and the
	// 129th gets -EMFILE.
	if (__atomic_add_fetch(&user->inotify_devs, 1, __ATOMIC_RELAXED) > inotify_max_user_instances) {
		fsnotify_destroy_group(group);
		return ERR_PTR<fsnotify_group>(-EMFILE);
	}
	return group;
}

} // namespace

void inotify_ignored_and_remove_idr(fsnotify_mark *fsn_mark, fsnotify_group *group)
{
	inotify_inode_mark *i_mark = i_mark_of(fsn_mark);
	// GFP_NOFS, since marks are also destroyed while their inode is being deleted, where an
	// allocation must not call back into the filesystem. If memory is short the removal record is
	// lost, but the cleanup below still runs.
	fsnotify_event *ignored =
		fsnotify_create_event(nullptr, FS_IN_IGNORED, nullptr, FSNOTIFY_EVENT_NONE, nullptr, 0, GFP_NOFS);
	if (ignored) {
		// Has to come before wd is reset below, as the record carries the number. No merge
		// function is passed, so it is queued as a record of its own.
		if (inotify_event_private_data *priv = alloc_priv(group, i_mark->wd, GFP_NOFS))
			queue_with_priv(group, ignored, priv, nullptr);
		fsnotify_put_event(ignored);
	}

	idr *table = &group->inotify_data.idr;
	int wd = i_mark->wd;
	auto *found = wd == -1 ? nullptr : static_cast<fsnotify_mark *>(idr_find(table, wd));
	if (!found) {
		WARN_ONCE(true, "%s: i_mark=%p i_mark->wd=%d i_mark->group=%p i_mark->inode=%p\n",
			  "inotify_remove_from_idr", i_mark, wd, fsn_mark->group, fsn_mark->inode);
	} else if (found != fsn_mark) {
		// The slot belongs to another mark, whose table reference must not be dropped here, so the
		// entry is left alone.
		WARN_ONCE(true,
			  "%s: i_mark=%p i_mark->wd=%d i_mark->group=%p mark->inode=%p found_i_mark=%p "
			  "found_i_mark->wd=%d found_i_mark->group=%p found_i_mark->inode=%p\n",
			  "inotify_remove_from_idr", i_mark, wd, fsn_mark->group, fsn_mark->inode, i_mark_of(found),
			  i_mark_of(found)->wd, found->group, found->inode);
	} else {
		idr_remove(table, wd);
		fsnotify_put_mark(fsn_mark); /* the table's */
	}
	i_mark->wd = -1;
	__atomic_sub_fetch(&group->inotify_data.user->inotify_watches, 1, __ATOMIC_RELAXED);
}

long sys_inotify_init1(int flags)
{
	// These two flags go on to the new file unchanged, so they must have the values of O_CLOEXEC
	// and O_NONBLOCK.
	if (flags & ~(IN_CLOEXEC | IN_NONBLOCK))
		return -EINVAL;
	fsnotify_group *group = inotify_new_group((unsigned)inotify_max_queued_events);
	if (IS_ERR(group))
		return PTR_ERR(group);
	int ret = anon_inode_getfd("inotify", &inotify_fops, group, O_RDONLY | flags);
	// Without a file nothing would ever release the group. Once the descriptor exists,
	// inotify_release does it.
	if (ret < 0)
		fsnotify_destroy_group(group);
	return ret;
}

long sys_inotify_init() { return sys_inotify_init1(0); }

/* The inotify file of fd with a light reference, or an error pointer. */
static file *inotify_file(int fd, int *fput_needed)
{
	file *f = fget_light((unsigned)fd, fput_needed);
	if (!f)
		return ERR_PTR<file>(-EBADF);
	// private_data is a notification group only for files with these operations, so the callers
	// may cast it after this test. On failure the reference is already dropped.
	if (f->f_op != &inotify_fops) {
		fput_light(f, *fput_needed);
		return ERR_PTR<file>(-EINVAL);
	}
	return f;
}

long sys_inotify_add_watch(int fd, const char *pathname, u32 mask)
{
	// A mask without a single inotify bit is refused before the descriptor is even looked up.
	if (!(mask & ALL_INOTIFY_BITS))
		return -EINVAL;
	int fput_needed;
	file *f = inotify_file(fd, &fput_needed);
	if (IS_ERR(f))
		return PTR_ERR(f);
	unsigned flags = 0;
	if (!(mask & IN_DONT_FOLLOW))
		flags |= WALK_FOLLOW;
	if (mask & IN_ONLYDIR)
		flags |= WALK_DIRECTORY;
	path p;
	long ret = user_path_at(AT_FDCWD, pathname, flags, &p);
	if (!ret) {
		// Watching needs read permission on the object itself. The path is held until the watch is
		// in place, so the inode cannot go away meanwhile.
		ret = inode_permission(p.dentry->d_inode, PERM_READ);
		if (!ret)
			ret = update_watch(static_cast<fsnotify_group *>(f->private_data), p.dentry->d_inode, mask);
		path_put(&p);
	}
	fput_light(f, fput_needed);
	return ret;
}

long sys_inotify_rm_watch(int fd, int wd)
{
	int fput_needed;
	file *f = inotify_file(fd, &fput_needed);
	if (IS_ERR(f))
		return PTR_ERR(f);
	auto *group = static_cast<fsnotify_group *>(f->private_data);
	long ret = -EINVAL;
	if (inotify_inode_mark *i_mark = find_watch(group, wd)) {
		ret = 0;
		// The destroy also takes the watch out of the table and queues its removal record; the
		// reference from find_watch keeps the mark valid until the put. An unknown wd leaves
		// -EINVAL.
		fsnotify_destroy_mark(&i_mark->fsn_mark, group);
		fsnotify_put_mark(&i_mark->fsn_mark);
	}
	fput_light(f, fput_needed);
	return ret;
}

static int __init inotify_user_setup()
{
	// SLAB_PANIC stops the boot on failure, so neither cache pointer is checked here or where it
	// is used.
	inotify_inode_mark_cachep =
		kmem_cache_create("inotify_inode_mark", sizeof(inotify_inode_mark), 0, SLAB_PANIC, nullptr);
	event_priv_cachep = kmem_cache_create("inotify_event_private_data", sizeof(inotify_event_private_data), 0,
					      SLAB_PANIC, nullptr);
	return 0;
}
device_initcall(inotify_user_setup, 140);
