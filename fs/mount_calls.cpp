/*
 * mount(2), umount(2), umount2(2) and pivot_root(2): the user's names
 * and flags turned into steps on the caller's mount tree. Each operation
 * returns the first error it meets and gives back what it took; a copy
 * that cannot be grafted is unmounted before the call returns.
 */
#include <qarno/bootmem.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/nsproxy.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/proc_ns.h>
#include "mount.h"

namespace {

/* mount(2) flags beyond the super-block ones. */
constexpr unsigned long MS_NOSUID = 0x2, MS_NODEV = 0x4, MS_NOEXEC = 0x8, MS_REMOUNT = 0x20, MS_NOATIME = 0x400,
			MS_NODIRATIME = 0x800, MS_BIND = 0x1000, MS_MOVE = 0x2000, MS_REC = 0x4000,
			MS_STRICTATIME = 0x1000000;
// Several of these bits may arrive together: do_mount tests for any of them, and do_change_type
// then refuses all but a single one.
constexpr unsigned long MS_PROPAGATION = MS_UNBINDABLE | MS_PRIVATE | MS_SLAVE | MS_SHARED;
/* An old calling convention put this in the upper half. */
constexpr unsigned long MS_MGC_VAL = 0xC0ED0000, MS_MGC_MSK = 0xffff0000;
/* What reaches the filesystem and the dispatch once the per-mount flags are taken out. */
constexpr unsigned long MS_PASSED = 0x9e9ff3f1;

// The capability checks of mount, umount and pivot_root are made against this user namespace, the
// one that owns the caller's mount namespace.
user_ns *mount_owner() { return current->nsproxy->mnt_ns->user_ns; }

bool is_root_of_mount(const path *p) { return p->dentry == p->mnt->mnt_root; }

/* The per-mount flags a mount(2) asks for. */
int mount_flags_of(unsigned long flags)
{
	// Relative access times are the default: flags of 0 give MNT_RELATIME, and MS_NOATIME gives
	// MNT_NOATIME in its place.
	int mnt_flags = (flags & MS_NOATIME) ? 0 : MNT_RELATIME;
	const struct {
		unsigned long ms;
		int mnt;
	} map[] = {
		{ MS_NOSUID, MNT_NOSUID },     { MS_NODEV, MNT_NODEV },	    { MS_NOEXEC, MNT_NOEXEC },
		{ MS_NOATIME, MNT_NOATIME },   { MS_NODIRATIME, MNT_NODIRATIME }, { MS_RDONLY, MNT_READONLY },
	};
	for (const auto &m : map)
		if (flags & m.ms)
			mnt_flags |= m.mnt;
	// Applied after the table so that it wins: MS_STRICTATIME with MS_NOATIME ends with neither
	// access-time flag set.
	if (flags & MS_STRICTATIME)
		mnt_flags &= ~(MNT_RELATIME | MNT_NOATIME);
	return mnt_flags;
}

/* Only this mount's read-only state: the instance keeps its own. */
int change_mount_flags(vfsmount *mnt, unsigned long ms_flags)
{
	bool readonly_request = ms_flags & MS_RDONLY;
	// Asking for the state the mount already has succeeds at once, so the writer check behind
	// mnt_make_readonly runs only on a real change to read-only.
	if (readonly_request == (bool)__mnt_is_readonly(mnt))
		return 0;
	return readonly_request ? mnt_make_readonly(real_mount(mnt)) : mnt_make_writable(real_mount(mnt));
}

int do_remount(path *p, unsigned long flags, int mnt_flags, void *data)
{
	mount_record *mnt = real_mount(p->mnt);
	super_block *sb = p->mnt->mnt_sb;
	if (!check_mnt(mnt) || !is_root_of_mount(p))
		return -EINVAL;

	down_write(&sb->s_umount);
	int err;
	// With MS_BIND only this mount changes. Without it the whole super block does, and other
	// mounts may share that, so plain CAP_SYS_ADMIN is required on top of the check do_mount made
	// against the namespace's owner.
	if (flags & MS_BIND)
		err = change_mount_flags(p->mnt, flags);
	else if (!capable(CAP_SYS_ADMIN))
		err = -EPERM;
	else
		err = do_remount_sb(sb, (int)(flags & ~MS_REMOUNT), data, 0);
	if (!err) {
		/* Sharing stays, and so does a lock on read-only: a remount must not undo it. */
		int keep = MNT_SHARED | MNT_UNBINDABLE | MNT_LOCK_READONLY;
		if (mnt->mnt.mnt_flags & MNT_LOCK_READONLY)
			keep |= MNT_READONLY;
		br_write_lock(&vfsmount_lock);
		// The new flags replace everything outside keep. A shared nosuid mount remounted with no
		// per-mount flags stays shared but loses nosuid and gets MNT_RELATIME.
		mnt->mnt.mnt_flags = mnt_flags | (mnt->mnt.mnt_flags & keep);
		br_write_unlock(&vfsmount_lock);
	}
	up_write(&sb->s_umount);
	if (!err) {
		br_write_lock(&vfsmount_lock);
		touch_mnt_namespace(mnt->mnt_ns);
		br_write_unlock(&vfsmount_lock);
	}
	return err;
}

/* A namespace file of a namespace not newer than the caller's would hold a tree that holds it. */
static bool mnt_ns_loop(const path *p)
{
	inode *i = p->dentry->d_inode;
	if (!proc_ns_inode(i))
		return false;
	proc_ns *ei = get_proc_ns(i);
	if (ei->ns_ops != &mntns_operations)
		return false;
	auto *target = static_cast<mount_namespace *>(ei->ns);
	// With a caller's seq of 7, targets numbered 5 and 7 are refused and 9 is accepted. Mounts of
	// namespace files thus lead only from older to newer namespaces and cannot form a ring.
	return get_current()->nsproxy->mnt_ns->seq >= target->seq;
}

int do_loopback(path *p, const char *old_name, bool recurse)
{
	if (!old_name || !*old_name)
		return -EINVAL;
	path old_path;
	int err = kern_path(old_name, WALK_FOLLOW | WALK_AUTOMOUNT, &old_path);
	if (err)
		return err;
	if (mnt_ns_loop(&old_path)) {
		path_put(&old_path);
		return -EINVAL;
	}

	// Collects unmounted records under the locks. They are released only after unlock_mount,
	// because dropping a last reference may also end a super block's use.
	LIST_HEAD(kill);
	err = lock_mount(p);
	if (!err) {
		mount_record *old = real_mount(old_path.mnt);
		// Stands as the result when one of the tests below fails: the source must not be
		// unbindable, and both mounts must belong to the caller's namespace.
		err = -EINVAL;
		if (!IS_MNT_UNBINDABLE(old) && check_mnt(real_mount(p->mnt)) && check_mnt(old)) {
			// Without recurse just the one mount is copied, so whatever is mounted below the
			// source does not appear at the target.
			mount_record *copy = recurse ? copy_tree(old, old_path.dentry, 0) : clone_mnt(old, old_path.dentry, 0);
			err = IS_ERR(copy) ? (int)PTR_ERR(copy) : graft_tree(copy, p);
			// A copy that was made but not grafted has to be taken down here. Propagation is off
			// (0) because the copy is not part of the visible tree. An error pointer leaves
			// nothing to undo.
			if (err && !IS_ERR(copy)) {
				br_write_lock(&vfsmount_lock);
				umount_tree(copy, 0, &kill);
				br_write_unlock(&vfsmount_lock);
			}
		}
		unlock_mount(p);
		release_mounts(&kill);
	}
	path_put(&old_path);
	return err;
}

int do_change_type(path *p, unsigned long flags)
{
	if (!is_root_of_mount(p))
		return -EINVAL;
	// MS_REC and MS_SILENT are modifiers; what is left must equal exactly one type. 0x104000
	// leaves 0x100000, a recursive MS_SHARED, while MS_SHARED with MS_SLAVE matches nothing and is
	// refused.
	unsigned long type = flags & ~(MS_REC | MS_SILENT);
	if (type != MS_SHARED && type != MS_PRIVATE && type != MS_SLAVE && type != MS_UNBINDABLE)
		return -EINVAL;
	bool recurse = flags & MS_REC;
	mount_record *mnt = real_mount(p->mnt);

	down_write(&namespace_sem);
	// The step that can fail comes first, outside vfsmount_lock. Once each mount has its group id,
	// the loop below cannot stop half way through the tree.
	int err = type == MS_SHARED ? invent_group_ids(mnt, recurse) : 0;
	if (!err) {
		br_write_lock(&vfsmount_lock);
		for (mount_record *m = mnt; m; m = recurse ? next_mnt(m, mnt) : nullptr)
			change_mnt_propagation(m, (int)type);
		br_write_unlock(&vfsmount_lock);
	}
	up_write(&namespace_sem);
	return err;
}

// Moving under a shared mount copies the tree to the peers, and an unbindable mount may not be
// copied, so move_refused looks through the whole subtree.
bool tree_contains_unbindable(mount_record *mnt)
{
	for (mount_record *p = mnt; p; p = next_mnt(p, mnt))
		if (IS_MNT_UNBINDABLE(p))
			return true;
	return false;
}

/* Why the source may not move to the locked target, or 0. */
int move_refused(const path *target, const path *source)
{
	mount_record *old = real_mount(source->mnt), *dest = real_mount(target->mnt);
	// Besides lying in the caller's namespace, the source must be the root of a mount that has a
	// parent, and directories go only onto directories. The source's parent may not be shared, as
	// its peers would keep their copies of the mount being moved.
	if (!check_mnt(dest) || !check_mnt(old) || d_unlinked(target->dentry) || !is_root_of_mount(source) ||
	    !mnt_has_parent(old) ||
	    S_ISDIR(target->dentry->d_inode->i_mode) != S_ISDIR(source->dentry->d_inode->i_mode) ||
	    IS_MNT_SHARED(old->mnt_parent) || (IS_MNT_SHARED(dest) && tree_contains_unbindable(old)))
		return -EINVAL;
	/* Below itself it would hang from nothing. */
	for (mount_record *m = dest; mnt_has_parent(m); m = m->mnt_parent)
		if (m == old)
			return -ELOOP;
	// The walk up from dest ends at the parentless top without testing it. That is enough, since
	// old was shown above to have a parent and so cannot be that top.
	return 0;
}

int do_move_mount(path *p, const char *old_name)
{
	if (!old_name || !*old_name)
		return -EINVAL;
	path old_path, parent_path;
	int err = kern_path(old_name, WALK_FOLLOW, &old_path);
	if (err)
		return err;
	// Moves p to the top of what is mounted there and holds namespace_sem, so the answers of
	// move_refused stay true until the attach is done.
	err = lock_mount(p);
	if (!err) {
		err = move_refused(p, &old_path);
		if (!err)
			err = attach_recursive_mnt(real_mount(old_path.mnt), p, &parent_path);
		/* A moved mount no longer expires. */
		if (!err)
			list_del_init(&real_mount(old_path.mnt)->mnt_expire);
		unlock_mount(p);
		// parent_path has the references of the place the mount left. It is put only after a
		// successful move, and once the locks are gone.
		if (!err)
			path_put(&parent_path);
	}
	path_put(&old_path);
	return err;
}

/* The subtype is what follows the first dot of the type's name. */
vfsmount *fs_set_subtype(vfsmount *mnt, const char *fstype)
{
	// "abc.def" gives "def", "abc.d.e" gives "d.e" and "abc" gives an empty subtype; "abc." is
	// refused with -EINVAL.
	const char *subtype = strchr(fstype, '.');
	int err = 0;
	if (subtype) {
		subtype++;
		if (!*subtype)
			err = -EINVAL;
	} else {
		subtype = "";
	}
	if (!err) {
		mnt->mnt_sb->s_subtype = kstrdup(subtype, GFP_KERNEL);
		if (!mnt->mnt_sb->s_subtype)
			err = -ENOMEM;
	}
	if (!err)
		return mnt;
	// On failure the caller's reference is used up here, so do_new_mount has only the error
	// pointer to pass on.
	mntput(mnt);
	return ERR_PTR<vfsmount>(err);
}

int do_new_mount(path *p, const char *fstype, unsigned long flags, int mnt_flags, const char *name, void *data)
{
	if (!fstype)
		return -EINVAL;
	fs_type *type = get_fs_type(fstype);
	if (!type)
		return -ENODEV;
	if (mount_owner() != &init_user_ns) {
		if (!(type->fs_flags & FS_USERNS_MOUNT)) {
			put_filesystem(type);
			return -EPERM;
		}
		if (!(type->fs_flags & FS_USERNS_DEV_MOUNT)) {
			flags |= MS_NODEV;
			mnt_flags |= MNT_NODEV;
		}
	}
	vfsmount *mnt = vfs_kern_mount(type, (int)flags, name, data);
	// A super block that already has a subtype keeps it; this also avoids losing the earlier
	// string when an existing instance is mounted again.
	if (!IS_ERR(mnt) && (type->fs_flags & FS_HAS_SUBTYPE) && !mnt->mnt_sb->s_subtype)
		mnt = fs_set_subtype(mnt, fstype);
	// The type is still read for the subtype test, so its reference is dropped only now, on
	// success and failure alike.
	put_filesystem(type);
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);
	// On success the tree owns the reference from vfs_kern_mount; on failure it is still ours and
	// is put below.
	int err = do_add_mount(real_mount(mnt), p, mnt_flags);
	if (err)
		mntput(mnt);
	return err;
}

/* Shrinkable leaves below parent that nothing uses go to the graveyard, through mnt_expire: how many. */
int select_submounts(mount_record *parent, list_head *graveyard)
{
	// Walks the tree without recursion: dir is the mount whose children are being read and next is
	// the place in that list. At the end of a list, dir's own mnt_child link gives the place to
	// resume in its parent's list.
	int found = 0;
	mount_record *dir = parent;
	list_head *next = dir->mnt_mounts.next;
	for (;;) {
		if (next == &dir->mnt_mounts) {
			if (dir == parent)
				return found;
			// Must be read before dir changes, as it is the old dir's link that leads to its next
			// sibling.
			next = dir->mnt_child.next;
			dir = dir->mnt_parent;
			continue;
		}
		mount_record *m = list_entry(next, mount_record, mnt_child);
		next = next->next;
		// A mount that is not shrinkable is passed over together with everything below it.
		if (!(m->mnt.mnt_flags & MNT_SHRINKABLE))
			continue;
		// A mount with children is entered but not collected in this pass, even if all its
		// children are.
		if (!list_empty(&m->mnt_mounts)) {
			dir = m;
			next = m->mnt_mounts.next;
			continue;
		}
		// The 1 allows for the reference held by the tree; anything above that counts as use.
		if (!propagate_mount_busy(m, 1)) {
			list_move_tail(&m->mnt_expire, graveyard);
			found++;
		}
	}
}

/* Called with namespace_sem and vfsmount_lock held for writing. */
void shrink_submounts(mount_record *mnt, list_head *kill)
{
	LIST_HEAD(graveyard);
	// Each pass takes leaves only, so passes repeat until one finds nothing. For unused shrinkable
	// mounts a, b in a and c in b, the passes take c, then b, then a, and the fourth returns 0.
	while (select_submounts(mnt, &graveyard)) {
		while (!list_empty(&graveyard)) {
			mount_record *m = list_first_entry(&graveyard, mount_record, mnt_expire);
			// Has to come before umount_tree, which clears mnt_ns. The inner loop also relies on
			// umount_tree taking m off the graveyard, its mnt_expire list.
			touch_mnt_namespace(m->mnt_ns);
			umount_tree(m, 1, kill);
		}
	}
}

int do_umount(mount_record *mnt, int flags)
{
	super_block *sb = mnt->mnt.mnt_sb;
	bool is_root = &mnt->mnt == current->fs->root.mnt;

	if (flags & MNT_EXPIRE) {
		if (is_root || (flags & (MNT_FORCE | MNT_DETACH)))
			return -EINVAL;
		/* The parent's reference and this call's. */
		if (mnt_get_count(&mnt->mnt) != 2)
			return -EBUSY;
		// Expiry takes two calls. The first finds the mark 0, sets it and returns -EAGAIN; the
		// second finds 1 and goes on to unmount, unless a mntput in between has cleared the mark.
		if (!__atomic_exchange_n(&mnt->mnt_expiry_mark, 1, __ATOMIC_SEQ_CST))
			return -EAGAIN;
	}
	// Called before any lock is taken and before the busy test, so the filesystem can abort
	// pending requests that would otherwise keep the mount in use.
	if ((flags & MNT_FORCE) && sb->s_op->umount_begin)
		sb->s_op->umount_begin(sb);

	/* The root cannot go; it is made read-only instead. */
	if (is_root && !(flags & MNT_DETACH)) {
		down_write(&sb->s_umount);
		int ret = (sb->s_flags & MS_RDONLY) ? 0 : do_remount_sb(sb, MS_RDONLY, nullptr, 0);
		up_write(&sb->s_umount);
		return ret;
	}

	LIST_HEAD(kill);
	down_write(&namespace_sem);
	br_write_lock(&vfsmount_lock);
	event++;
	// Submounts that may be shrunk would make the mount busy, so they go first. A detach takes the
	// whole tree anyway.
	if (!(flags & MNT_DETACH))
		shrink_submounts(mnt, &kill);
	int ret = -EBUSY;
	// The 2 stands for the tree's reference and the one from the lookup in sys_umount. MNT_DETACH
	// skips the test and unmounts even a busy tree.
	if ((flags & MNT_DETACH) || !propagate_mount_busy(mnt, 2)) {
		// An empty mnt_list means the mount left its namespace while this call waited for
		// namespace_sem. There is nothing more to unmount, and the call still succeeds.
		if (!list_empty(&mnt->mnt_list))
			umount_tree(mnt, 1, &kill);
		ret = 0;
	}
	br_write_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&kill);
	return ret;
}

} // namespace

int copy_mount_string(const void *data, char **where)
{
	*where = nullptr;
	// A null string is no error: it yields a null pointer, and do_loopback, do_move_mount and
	// do_new_mount each check the one they need.
	if (!data)
		return 0;
	char *s = strndup_user(static_cast<const char *>(data), PAGE_SIZE);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	*where = s;
	return 0;
}

int copy_mount_options(const void *data, unsigned long *where)
{
	*where = 0;
	if (!data)
		return 0;
	unsigned long addr = (unsigned long)data;
	/* Nothing at or above the end of user space is read, whatever the range test admits. */
	if (addr >= TASK_SIZE)
		return -EFAULT;
	unsigned long page = __get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;

	// Stops the read at the end of user space: data 100 bytes below TASK_SIZE gives a size of 100,
	// not a whole page.
	size_t size = TASK_SIZE - addr < PAGE_SIZE ? TASK_SIZE - addr : PAGE_SIZE;
	char *to = reinterpret_cast<char *>(page);
	const char *from = static_cast<const char *>(data);
	/* Options may end just before an unmapped page: keep every byte up to the first unreadable one. */
	size_t copied = size - user_read_block(to, from, size);
	for (char c; copied < size && !user_read_value(c, from + copied); copied++)
		to[copied] = c;
	// Not a single byte could be read, so the address itself is bad; a shorter read than asked for
	// is accepted.
	if (!copied) {
		free_page(page);
		return -EFAULT;
	}
	// Clears the rest of the page, which would otherwise hold old kernel memory, and ends short
	// option text with a zero.
	memset(to + copied, 0, PAGE_SIZE - copied);
	*where = page;
	return 0;
}

long do_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
	      void *data_page)
{
	// 0xC0ED0001 becomes 0x1. With any other upper half the bits are kept, since real flags such
	// as MS_STRICTATIME live there.
	if ((flags & MS_MGC_MSK) == MS_MGC_VAL)
		flags &= ~MS_MGC_MSK;
	// A name with no terminator within a page is refused along with a null or empty one.
	if (!dir_name || !*dir_name || strnlen(dir_name, PAGE_SIZE) == PAGE_SIZE)
		return -EINVAL;
	if (data_page)
		static_cast<char *>(data_page)[PAGE_SIZE - 1] = 0;

	path p;
	long ret = kern_path(dir_name, WALK_FOLLOW, &p);
	if (ret)
		return ret;
	if (!ns_capable(mount_owner(), CAP_SYS_ADMIN)) {
		path_put(&p);
		return -EPERM;
	}

	// Must run before the mask, which removes the bits it reads: flags of 0x6 give MNT_NOSUID and
	// MNT_NODEV here, then become 0.
	int mnt_flags = mount_flags_of(flags);
	flags &= MS_PASSED;
	// The order decides when flags are combined: MS_REMOUNT with MS_BIND is a remount of one
	// mount, not a new bind, and MS_BIND with a propagation type only binds.
	if (flags & MS_REMOUNT)
		ret = do_remount(&p, flags, mnt_flags, data_page);
	else if (flags & MS_BIND)
		ret = do_loopback(&p, dev_name, flags & MS_REC);
	else if (flags & MS_PROPAGATION)
		ret = do_change_type(&p, flags);
	else if (flags & MS_MOVE)
		ret = do_move_mount(&p, dev_name);
	else
		ret = do_new_mount(&p, type_page, flags, mnt_flags, dev_name, data_page);
	path_put(&p);
	return ret;
}

long sys_mount(const char *dev_name, const char *dir_name, const char *type, unsigned long flags, void *data)
{
	char *kernel_type, *kernel_dev;
	unsigned long data_page;
	// The arguments are copied in one at a time, and each level below frees only what its own step
	// obtained, in reverse order.
	long ret = copy_mount_string(type, &kernel_type);
	if (ret)
		return ret;
	filename *kernel_dir = getname(dir_name);
	if (IS_ERR(kernel_dir)) {
		ret = PTR_ERR(kernel_dir);
	} else {
		ret = copy_mount_string(dev_name, &kernel_dev);
		if (!ret) {
			ret = copy_mount_options(data, &data_page);
			if (!ret) {
				// do_mount only borrows the copies, so they are freed here whatever it returns.
				ret = do_mount(kernel_dev, kernel_dir->name, kernel_type, flags, (void *)data_page);
				free_page(data_page);
			}
			kfree(kernel_dev);
		}
		final_putname(kernel_dir);
	}
	kfree(kernel_type);
	return ret;
}

long sys_umount(const char *name, int flags)
{
	if (flags & ~(MNT_FORCE | MNT_DETACH | MNT_EXPIRE | UMOUNT_NOFOLLOW))
		return -EINVAL;
	if (!ns_capable(mount_owner(), CAP_SYS_ADMIN))
		return -EPERM;
	path p;
	long ret = user_path_at(AT_FDCWD, name, (flags & UMOUNT_NOFOLLOW) ? 0 : WALK_FOLLOW, &p);
	if (ret)
		return ret;
	mount_record *mnt = real_mount(p.mnt);
	// The name must lead to the root of a mount in the caller's namespace; a directory further
	// inside a mount gives -EINVAL.
	ret = (!is_root_of_mount(&p) || !check_mnt(mnt)) ? -EINVAL : do_umount(mnt, flags);
	/* Dropping the lookup's reference is no use of the mount: the expiry mark stays. */
	dput(p.dentry);
	mntput_no_expire(mnt);
	return ret;
}

long sys_oldumount(const char *name) { return sys_umount(name, 0); }

namespace {

/* The pivot's refusals once put_old is locked, or 0. */
int pivot_refused(const path *new_root, const path *put_old, const path *root)
{
	mount_record *new_mnt = real_mount(new_root->mnt), *root_mnt = real_mount(root->mnt),
		     *old_mnt = real_mount(put_old->mnt);
	// Moves made by the pivot are not propagated, so no mount that loses or gains a child here may
	// be shared.
	if (IS_MNT_SHARED(old_mnt) || IS_MNT_SHARED(new_mnt->mnt_parent) || IS_MNT_SHARED(root_mnt->mnt_parent))
		return -EINVAL;
	if (!check_mnt(root_mnt) || !check_mnt(new_mnt))
		return -EINVAL;
	if (d_unlinked(new_root->dentry) || d_unlinked(put_old->dentry))
		return -ENOENT;
	// The new root must differ from the current root's mount, and put_old may not lie on that
	// mount, which is about to be moved there.
	if (new_mnt == root_mnt || old_mnt == root_mnt)
		return -EBUSY;
	if (!is_root_of_mount(root) || !mnt_has_parent(root_mnt) || !is_root_of_mount(new_root) ||
	    !mnt_has_parent(new_mnt))
		return -EINVAL;
	// put_old must lie at or below new_root, or the old root would end up out of reach from the
	// new one.
	if (!is_path_reachable(old_mnt, put_old->dentry, new_root))
		return -EINVAL;
	return 0;
}

} // namespace

long sys_pivot_root(const char *new_root, const char *put_old)
{
	if (!ns_capable(mount_owner(), CAP_SYS_ADMIN))
		return -EPERM;
	path newp, old, root;
	long err = user_path_at(AT_FDCWD, new_root, WALK_FOLLOW | WALK_DIRECTORY, &newp);
	if (err)
		return err;
	err = user_path_at(AT_FDCWD, put_old, WALK_FOLLOW | WALK_DIRECTORY, &old);
	if (err) {
		path_put(&newp);
		return err;
	}
	// A reference of its own, because chroot_fs_refs later changes the root in current->fs while
	// this path is still needed.
	get_fs_root(current->fs, &root);
	// Locking put_old also takes namespace_sem, which keeps the tree as pivot_refused saw it until
	// the swap is complete.
	err = lock_mount(&old);
	if (!err) {
		err = pivot_refused(&newp, &old, &root);
		path new_place, root_place;
		if (!err) {
			mount_record *new_mnt = real_mount(newp.mnt), *root_mnt = real_mount(root.mnt);
			br_write_lock(&vfsmount_lock);
			// Both mounts are detached before either is attached, as each new place depends on the
			// other. With root R at place X and N mounted in it, R goes to put_old inside N and N
			// goes to X. One hold of vfsmount_lock covers all four steps.
			detach_mnt(new_mnt, &new_place);
			detach_mnt(root_mnt, &root_place);
			attach_mnt(root_mnt, &old);
			attach_mnt(new_mnt, &root_place);
			touch_mnt_namespace(current->nsproxy->mnt_ns);
			br_write_unlock(&vfsmount_lock);
			// Moves processes whose root or working directory was the old root over to the new
			// one.
			chroot_fs_refs(&root, &newp);
		}
		unlock_mount(&old);
		// The two old places are filled in only when the swap took place, and their references are
		// dropped once the locks are released.
		if (!err) {
			path_put(&root_place);
			path_put(&new_place);
		}
	}
	path_put(&root);
	path_put(&old);
	path_put(&newp);
	return err;
}
