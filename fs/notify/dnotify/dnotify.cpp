/*
 * dnotify: one system-wide group, one mark per watched directory, and on
 * the mark a chain of requests, one per (open file, descriptor table).
 * Nothing is queued: the request's owner is signalled during dispatch,
 * and a request without DN_MULTISHOT goes after its first signal.
 */
#include <qarno/bug.h>
#include <qarno/dnotify.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/fs.h>
#include <qarno/fsnotify_backend.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include <qarno/slab.h>

// Turns fcntl requests on an open directory into notification marks, and events on that directory
// into signals. fcntl_dirnotify finds or adds the directory's mark and chains a request on it;
// dnotify_handle_event later walks that chain, and dnotify_flush takes a request off again and
// destroys a mark left with none. fcntl_dirnotify and dnotify_flush change the chain under
// dnotify_mark_mutex. Whoever changes the chain must recompute the mark's mask from it, because
// dispatch tests that mask before it calls the handler.
int dir_notify_enable = 1;

namespace {

struct dnotify_struct {
	dnotify_struct *dn_next;
	u32 dn_mask;
	// The number reported with the signal; a repeated request for the same file through another
	// descriptor replaces it.
	int dn_fd;
	file *dn_filp;
	void *dn_owner; /* the requester's descriptor table */
};

struct dnotify_mark {
	fsnotify_mark fsn_mark;
	dnotify_struct *dn;
};

kmem_cache *dnotify_struct_cache, *dnotify_mark_cache;
fsnotify_group *dnotify_group;
constinit DEFINE_MUTEX(dnotify_mark_mutex);

// Valid for marks of dnotify_group alone, since those are the ones embedded in a dnotify_mark.
dnotify_mark *dn_mark_of(fsnotify_mark *m) { return container_of(m, dnotify_mark, fsn_mark); }

/* The mark's mask from its requests; the inode's combined mask follows when it changed. */
void dnotify_recalc_inode_mask(fsnotify_mark *fsn_mark)
{
	u32 new_mask = 0;
	// FS_DN_MULTISHOT says how long a request lives and is no event, so it stays out. An empty
	// chain gives 0: the mark remains on the directory but matches nothing.
	for (dnotify_struct *dn = dn_mark_of(fsn_mark)->dn; dn; dn = dn->dn_next)
		new_mask |= dn->dn_mask & ~FS_DN_MULTISHOT;
	if (fsn_mark->mask == new_mask)
		return;
	fsnotify_set_mark_mask_locked(fsn_mark, new_mask);
	fsnotify_recalc_inode_mask(fsn_mark->inode);
}

bool dnotify_should_send_event(fsnotify_group *, inode *to_tell, fsnotify_mark *, fsnotify_mark *, u32, void *,
			       int)
{
	return S_ISDIR(to_tell->i_mode);
}

int dnotify_handle_event(fsnotify_group *, fsnotify_mark *inode_mark, fsnotify_mark *vfsmount_mark,
			 fsnotify_event *event)
{
	BUG_ON(vfsmount_mark);
	dnotify_mark *dn_mark = dn_mark_of(inode_mark);
	// convert_arg puts FS_EVENT_ON_CHILD in each request, so with the bit left in, an event on a
	// child would match them all, whatever they asked for.
	u32 test_mask = event->mask & ~FS_EVENT_ON_CHILD;
	// prev is the link that leads to dn, so unlinking the head needs no case of its own. After a
	// removal prev stays where it is, because *prev is then already the next request.
	dnotify_struct **prev = &dn_mark->dn;
	bool removed = false;
	while (dnotify_struct *dn = *prev) {
		if (!(dn->dn_mask & test_mask)) {
			prev = &dn->dn_next;
			continue;
		}
		send_sigio(&dn->dn_filp->f_owner, dn->dn_fd, POLL_MSG);
		if (dn->dn_mask & FS_DN_MULTISHOT) {
			prev = &dn->dn_next;
			continue;
		}
		*prev = dn->dn_next;
		kmem_cache_free(dnotify_struct_cache, dn);
		removed = true;
	}
	if (removed)
		dnotify_recalc_inode_mask(inode_mark);
	return 0;
}

void dnotify_free_mark(fsnotify_mark *fsn_mark)
{
	dnotify_mark *dn_mark = dn_mark_of(fsn_mark);
	// Requests still chained here would be lost with the mark, so the chain must be empty before
	// the last reference goes.
	BUG_ON(dn_mark->dn);
	kmem_cache_free(dnotify_mark_cache, dn_mark);
}

constinit const fsnotify_ops dnotify_fsnotify_ops = {
	.should_send_event = dnotify_should_send_event,
	.handle_event = dnotify_handle_event,
};

u32 convert_arg(unsigned long arg)
{
	// Without this bit __fsnotify_parent would not pass on what happens to the directory's
	// children. DN_CREATE alone gives FS_EVENT_ON_CHILD | FS_CREATE | FS_MOVED_TO: a file moved in
	// counts as created.
	u32 mask = FS_EVENT_ON_CHILD;
	if (arg & DN_MULTISHOT)
		mask |= FS_DN_MULTISHOT;
	if (arg & DN_DELETE)
		mask |= FS_DELETE | FS_MOVED_FROM;
	if (arg & DN_MODIFY)
		mask |= FS_MODIFY;
	if (arg & DN_ACCESS)
		mask |= FS_ACCESS;
	if (arg & DN_ATTRIB)
		mask |= FS_ATTRIB;
	if (arg & DN_RENAME)
		mask |= FS_DN_RENAME;
	if (arg & DN_CREATE)
		mask |= FS_CREATE | FS_MOVED_TO;
	return mask;
}

/* Joins the request of (owner, filp) on the mark, or puts dn at the head: true when dn was used. */
bool attach_dn(dnotify_struct *dn, dnotify_mark *dn_mark, u32 mask, int fd, file *filp, void *owner)
{
	for (dnotify_struct *odn = dn_mark->dn; odn; odn = odn->dn_next) {
		// Requests for the same file and table add up: DN_MODIFY followed by DN_CREATE leaves one
		// request for both. DN_MULTISHOT, once given, sticks in the same way.
		if (odn->dn_owner == owner && odn->dn_filp == filp) {
			odn->dn_fd = fd;
			odn->dn_mask |= mask;
			return false;
		}
	}
	dn->dn_mask = mask;
	dn->dn_fd = fd;
	dn->dn_filp = filp;
	dn->dn_owner = owner;
	dn->dn_next = dn_mark->dn;
	dn_mark->dn = dn;
	return true;
}

} // namespace

void dnotify_flush(file *filp, void *owner)
{
	inode *i = file_inode(filp);
	if (!i || !S_ISDIR(i->i_mode))
		return;
	fsnotify_mark *fsn_mark = fsnotify_find_inode_mark(dnotify_group, i);
	if (!fsn_mark)
		return;
	dnotify_mark *dn_mark = dn_mark_of(fsn_mark);
	mutex_lock(&dnotify_mark_mutex);
	for (dnotify_struct **prev = &dn_mark->dn; *prev; prev = &(*prev)->dn_next) {
		dnotify_struct *dn = *prev;
		if (dn->dn_owner == owner && dn->dn_filp == filp) {
			*prev = dn->dn_next;
			kmem_cache_free(dnotify_struct_cache, dn);
			dnotify_recalc_inode_mask(fsn_mark);
			break;
		}
	}
	// This can hold even when no request matched: one-shot requests that have fired leave an empty
	// mark behind, and a later flush clears it away.
	if (!dn_mark->dn)
		fsnotify_destroy_mark(fsn_mark, dnotify_group);
	mutex_unlock(&dnotify_mark_mutex);
	fsnotify_put_mark(fsn_mark);
}

long fcntl_dirnotify(int fd, file *filp, unsigned long arg)
{
	// With the switch at 0 even a request to remove a notification is refused.
	if (!dir_notify_enable)
		return -EINVAL;
	void *owner = get_current()->files;
	// No event bits means removal, and DN_MULTISHOT by itself counts as none.
	if (!(arg & ~DN_MULTISHOT)) {
		dnotify_flush(filp, owner);
		return 0;
	}
	inode *i = file_inode(filp);
	if (!S_ISDIR(i->i_mode))
		return -ENOTDIR;

	// Both records are allocated before the mutex is taken, although the mark may turn out to
	// exist or the request to join an older one; whatever is left over is released at the end.
	auto *dn = static_cast<dnotify_struct *>(kmem_cache_alloc(dnotify_struct_cache, GFP_KERNEL));
	auto *new_dn_mark = static_cast<dnotify_mark *>(kmem_cache_alloc(dnotify_mark_cache, GFP_KERNEL));
	if (!dn || !new_dn_mark) {
		if (dn)
			kmem_cache_free(dnotify_struct_cache, dn);
		if (new_dn_mark)
			kmem_cache_free(dnotify_mark_cache, new_dn_mark);
		return -ENOMEM;
	}
	u32 mask = convert_arg(arg);
	fsnotify_mark *new_fsn_mark = &new_dn_mark->fsn_mark;
	fsnotify_init_mark(new_fsn_mark, dnotify_free_mark);
	new_fsn_mark->mask = mask;
	new_dn_mark->dn = nullptr;

	mutex_lock(&dnotify_mark_mutex);
	// Find and add happen under one hold of the mutex, so two requests cannot each add a mark to
	// the same directory.
	fsnotify_mark *fsn_mark = fsnotify_find_inode_mark(dnotify_group, i);
	if (!fsn_mark) {
		fsnotify_add_mark(new_fsn_mark, dnotify_group, i, nullptr, false);
		fsn_mark = new_fsn_mark;
	}
	dnotify_mark *dn_mark = dn_mark_of(fsn_mark);
	bool destroy = false;
	int error = 0;
	/* A close that ran meanwhile has flushed already: install nothing. */
	if (fcheck_files(get_current()->files, (unsigned)fd) != filp) {
		// A mark added just now has no request yet and would stay for nothing; one found on the
		// directory may serve others and is kept.
		destroy = fsn_mark == new_fsn_mark;
	} else {
		error = __f_setown(filp, get_current()->pids[PIDTYPE_PID].pid, PIDTYPE_PID, 0);
		if (error) {
			destroy = fsn_mark == new_fsn_mark;
		} else {
			if (attach_dn(dn, dn_mark, mask, fd, filp, owner))
				dn = nullptr;
			mutex_lock(&dnotify_group->mark_mutex);
			dnotify_recalc_inode_mask(fsn_mark);
			mutex_unlock(&dnotify_group->mark_mutex);
		}
	}
	if (destroy)
		fsnotify_destroy_mark(new_fsn_mark, dnotify_group);
	mutex_unlock(&dnotify_mark_mutex);
	if (dn)
		kmem_cache_free(dnotify_struct_cache, dn);
	// Gives back the reference from the lookup or, when the new mark was installed, the one from
	// its initialization. A spare new mark goes with the second put, through dnotify_free_mark.
	fsnotify_put_mark(fsn_mark);
	if (fsn_mark != new_fsn_mark)
		fsnotify_put_mark(new_fsn_mark);
	return error;
}

static int __init dnotify_init()
{
	dnotify_struct_cache = kmem_cache_create("dnotify_struct", sizeof(dnotify_struct), 0, SLAB_PANIC, nullptr);
	dnotify_mark_cache = kmem_cache_create("dnotify_mark", sizeof(dnotify_mark), 0, SLAB_PANIC, nullptr);
	dnotify_group = fsnotify_alloc_group(&dnotify_fsnotify_ops);
	if (IS_ERR(dnotify_group))
		panic("unable to allocate fsnotify group for dnotify\n");
	return 0;
}
device_initcall(dnotify_init, 135);
