/*
 * Event dispatch: every file event enters through fsnotify, which walks
 * the marks of the inode and of the mount side by side and hands each
 * interested group one shared event record; and the filesystem core's
 * hooks, which choose the event bits of each operation.
 */
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fsnotify_backend.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include "../mount.h"

// Decides which groups hear of an event and delivers it to them. A hook picks the event bits and
// calls fsnotify; for open files __fsnotify_parent first offers the event to the parent directory.
// fsnotify checks the combined masks, pairs inode and mount marks by group, and passes them to
// send_to_group, which tests the marks' own masks and calls the group's handler. The walk runs in
// a read section of fsnotify_mark_srcu, which fsnotify_destroy_group waits for.
srcu_struct fsnotify_mark_srcu;

static u32 fsnotify_sync_cookie;

// Ties the two halves of a rename together. The first call gives 1; the hooks for events without a
// partner pass 0.
u32 fsnotify_get_cookie() { return __atomic_add_fetch(&fsnotify_sync_cookie, 1, __ATOMIC_RELAXED); }

static bool watches_children(const inode *i)
{
	// The child bit alone is not enough: some event that can happen on a child must be wanted as
	// well, or looking up the parent would be wasted work.
	return (i->i_fsnotify_mask & FS_EVENT_ON_CHILD) && (i->i_fsnotify_mask & FS_EVENTS_POSS_ON_CHILD);
}

// Caches the parent's interest as a flag on its children, so that __fsnotify_parent can dismiss
// the unwatched case without touching the parent. Entries without an inode are passed over.
void __fsnotify_update_child_dentry_flags(inode *i)
{
	if (!S_ISDIR(i->i_mode))
		return;
	bool watched = watches_children(i);
	for (hlist_node *n = i->i_dentry.first; n; n = n->next) {
		dentry *alias = hlist_entry(n, dentry, d_alias);
		dentry *child;
		list_for_each_entry(child, &alias->d_subdirs, d_child) {
			if (!child->d_inode)
				continue;
			if (watched)
				child->d_flags |= DCACHE_FSNOTIFY_PARENT_WATCHED;
			else
				child->d_flags &= ~DCACHE_FSNOTIFY_PARENT_WATCHED;
		}
	}
}

int __fsnotify_parent(path *p, dentry *d, u32 mask)
{
	if (!d)
		d = p->dentry;
	/* A file made without a name has no parent to tell. */
	if (!d || !(d->d_flags & DCACHE_FSNOTIFY_PARENT_WATCHED))
		return 0;
	// The reference keeps the parent in place until the dput below, even if the child is moved
	// meanwhile.
	dentry *parent = dget_parent(d);
	inode *pi = parent->d_inode;
	int ret = 0;
	if (!watches_children(pi)) {
		/* The last interested mark went: the flags are cleared lazily, here. */
		__fsnotify_update_child_dentry_flags(pi);
	} else if (pi->i_fsnotify_mask & mask) {
		const char *name = reinterpret_cast<const char *>(d->d_name.name);
		mask |= FS_EVENT_ON_CHILD;
		if (p)
			ret = fsnotify(pi, mask, p, FSNOTIFY_EVENT_PATH, name, 0);
		else
			ret = fsnotify(pi, mask, d->d_inode, FSNOTIFY_EVENT_INODE, name, 0);
	}
	dput(parent);
	return ret;
}

namespace {

/* The arguments of one dispatch and the event record its first taker made. */
struct dispatch {
	inode *to_tell;
	u32 mask;
	void *data;
	int data_is;
	const char *name;
	u32 cookie;
	fsnotify_event *event;
};

int send_to_group(dispatch *ev, fsnotify_mark *inode_mark, fsnotify_mark *vfsmount_mark)
{
	BUG_ON(!inode_mark && !vfsmount_mark);
	u32 mask = ev->mask;
	// An ignored mask lasts until the content changes, unless the mark's flag lets it survive. It
	// is cleared before the tests below, so the modification itself is no longer held back by it.
	if (mask & FS_MODIFY) {
		if (inode_mark && !(inode_mark->flags & FSNOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY))
			inode_mark->ignored_mask = 0;
		if (vfsmount_mark && !(vfsmount_mark->flags & FSNOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY))
			vfsmount_mark->ignored_mask = 0;
	}
	u32 test = mask & ~FS_EVENT_ON_CHILD;
	u32 inode_test = inode_mark ? test & inode_mark->mask & ~inode_mark->ignored_mask : 0;
	u32 mount_test = 0;
	if (vfsmount_mark) {
		mount_test = test & vfsmount_mark->mask & ~vfsmount_mark->ignored_mask;
		// The inode mark's ignored mask also silences the same group's mount mark: a mount mark
		// for FS_OPEN beside an inode mark ignoring FS_OPEN gives mount_test 0. The mount's
		// ignored mask does not touch inode_test.
		if (inode_mark)
			mount_test &= ~inode_mark->ignored_mask;
	}
	if (!inode_test && !mount_test)
		return 0;
	fsnotify_group *group = vfsmount_mark ? vfsmount_mark->group : inode_mark->group;
	if (!group->ops->should_send_event(group, ev->to_tell, inode_mark, vfsmount_mark, mask, ev->data,
					   ev->data_is))
		return 0;
	// Made for the first group that accepts the event and reused for later ones, so an event
	// nobody accepts costs no allocation. fsnotify drops the reference after the walk.
	if (!ev->event) {
		ev->event = fsnotify_create_event(ev->to_tell, mask, ev->data, ev->data_is, ev->name, ev->cookie,
						  GFP_KERNEL);
		if (!ev->event)
			return -ENOMEM;
	}
	return group->ops->handle_event(group, inode_mark, vfsmount_mark, ev->event);
}

fsnotify_mark *first_mark(hlist_head *h) { return h->first ? hlist_entry(h->first, fsnotify_mark, obj_list) : nullptr; }
fsnotify_mark *next_mark(fsnotify_mark *m)
{
	hlist_node *n = m->obj_list.next;
	return n ? hlist_entry(n, fsnotify_mark, obj_list) : nullptr;
}

} // namespace

int fsnotify(inode *to_tell, u32 mask, void *data, int data_is, const char *name, u32 cookie)
{
	u32 test = mask & ~FS_EVENT_ON_CHILD;
	// Path data alone names a mount. The create, link and move hooks pass inode data, so mount
	// marks do not see those events.
	mount_record *mnt = data_is == FSNOTIFY_EVENT_PATH ? real_mount(static_cast<path *>(data)->mnt) : nullptr;
	bool modify = mask & FS_MODIFY;
	/* The common case: nobody wants it. Modifications may still clear ignored masks, if there are marks. */
	if (modify ? hlist_empty(&to_tell->i_fsnotify_marks) && (!mnt || hlist_empty(&mnt->mnt_fsnotify_marks))
		   : !(test & to_tell->i_fsnotify_mask) && (!mnt || !(test & mnt->mnt_fsnotify_mask)))
		return 0;

	dispatch ev = { to_tell, mask, data, data_is, name, cookie, nullptr };
	int idx = srcu_read_lock(&fsnotify_mark_srcu);
	fsnotify_mark *im = nullptr, *vm = nullptr;
	if (modify || (test & to_tell->i_fsnotify_mask))
		im = first_mark(&to_tell->i_fsnotify_marks);
	if (mnt && (modify || (test & mnt->mnt_fsnotify_mask))) {
		vm = first_mark(&mnt->mnt_fsnotify_marks);
		// The inode's marks are needed here even if the inode itself wants nothing, because their
		// ignored masks can hold back the mount's.
		im = first_mark(&to_tell->i_fsnotify_marks);
	}
	int ret = 0;
	while (im || vm) {
		fsnotify_mark *i_deliver = nullptr, *v_deliver = nullptr;
		/* Both lists run in descending group order, so one group's two marks meet here. */
		if (im && (!vm || im->group >= vm->group))
			i_deliver = im;
		if (vm && (!im || vm->group >= im->group))
			v_deliver = vm;
		ret = send_to_group(&ev, i_deliver, v_deliver);
		// An error ends a permission event at once. For other events it is dropped, so that one
		// group's failure neither keeps the event from the rest nor reaches the caller.
		if (ret && (mask & ALL_FSNOTIFY_PERM_EVENTS))
			break;
		ret = 0;
		// The handler may just have destroyed this mark, as inotify does with a one-shot watch;
		// the read section is what keeps its link readable.
		if (i_deliver)
			im = next_mark(im);
		if (v_deliver)
			vm = next_mark(vm);
	}
	srcu_read_unlock(&fsnotify_mark_srcu, idx);
	fsnotify_put_event(ev.event);
	return ret;
}

/* The hooks of the filesystem core. */

static u32 dir_bit(const inode *i) { return S_ISDIR(i->i_mode) ? FS_ISDIR : 0; }

/* An event on an open file: to its watching parent, then to the file. */
static void file_event(file *f, u32 mask)
{
	// A file with this mode bit stays silent towards its parent directory too.
	if (f->f_mode & FMODE_NONOTIFY)
		return;
	inode *i = file_inode(f);
	mask |= dir_bit(i);
	__fsnotify_parent(&f->f_path, nullptr, mask);
	fsnotify(i, mask, &f->f_path, FSNOTIFY_EVENT_PATH, nullptr, 0);
}

void fsnotify_access(file *f) { file_event(f, FS_ACCESS); }
void fsnotify_modify(file *f) { file_event(f, FS_MODIFY); }
void fsnotify_open(file *f) { file_event(f, FS_OPEN); }
void fsnotify_close(file *f) { file_event(f, f->f_mode & FMODE_WRITE ? FS_CLOSE_WRITE : FS_CLOSE_NOWRITE); }

static const char *name_of(const dentry *d) { return reinterpret_cast<const char *>(d->d_name.name); }

void fsnotify_create(inode *dir, dentry *d)
{
	fsnotify(dir, FS_CREATE, d->d_inode, FSNOTIFY_EVENT_INODE, name_of(d), 0);
}

void fsnotify_mkdir(inode *dir, dentry *d)
{
	fsnotify(dir, FS_CREATE | FS_ISDIR, d->d_inode, FSNOTIFY_EVENT_INODE, name_of(d), 0);
}

void fsnotify_link_count(inode *i) { fsnotify(i, FS_ATTRIB, i, FSNOTIFY_EVENT_INODE, nullptr, 0); }

void fsnotify_link(inode *dir, inode *i, dentry *new_dentry)
{
	// The inode's watchers learn of the changed link count before the directory's watchers learn
	// of the new name.
	fsnotify_link_count(i);
	fsnotify(dir, FS_CREATE, i, FSNOTIFY_EVENT_INODE, name_of(new_dentry), 0);
}

void fsnotify_move(inode *old_dir, inode *new_dir, const unsigned char *old_name, bool isdir, inode *target,
		   dentry *moved)
{
	u32 cookie = fsnotify_get_cookie();
	u32 isdir_bit = isdir ? FS_ISDIR : 0;
	u32 old_mask = FS_EVENT_ON_CHILD | FS_MOVED_FROM | isdir_bit;
	u32 new_mask = FS_EVENT_ON_CHILD | FS_MOVED_TO | isdir_bit;
	// FS_DN_RENAME stands for a rename within one directory. A move between two shows as
	// FS_MOVED_FROM in one and FS_MOVED_TO in the other, under the same cookie.
	if (old_dir == new_dir)
		old_mask |= FS_DN_RENAME;
	fsnotify(old_dir, old_mask, old_dir, FSNOTIFY_EVENT_INODE, reinterpret_cast<const char *>(old_name), cookie);
	fsnotify(new_dir, new_mask, new_dir, FSNOTIFY_EVENT_INODE, name_of(moved), cookie);
	// The inode the move replaced has lost a link, which its watchers see as FS_ATTRIB.
	if (target)
		fsnotify_link_count(target);
	if (inode *source = moved->d_inode)
		fsnotify(source, FS_MOVE_SELF, source, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

static int __init fsnotify_init()
{
	if (init_srcu_struct(&fsnotify_mark_srcu))
		panic("initializing fsnotify_mark_srcu");
	return 0;
}
core_initcall(fsnotify_init, 004);
