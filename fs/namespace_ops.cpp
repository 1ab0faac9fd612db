/*
 * Making, linking, renaming and removing names: the caller's rights are
 * checked here, the directory's inode operations do the work, and the
 * dentry cache follows what they did; and the system calls that find the
 * names for them.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include <qarno/kdev_t.h>
#include <qarno/fs_struct.h>
#include <qarno/mount.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include "stale.h"

/* Nothing may be mounted on a name that is gone. */
static void dont_mount(dentry *d) { d->d_flags |= DCACHE_CANT_MOUNT; }

// An s_max_links of zero means the file system sets no limit here, so the test is then false
// whatever i_nlink is. With a limit of 100, an inode at 99 links may still gain one and an inode
// at 100 may not.
static bool links_full(const super_block *sb, const inode *i)
{
	return sb->s_max_links && i->i_nlink >= sb->s_max_links;
}

int vfs_create(inode *dir, dentry *d, u16 mode, bool excl)
{
	int error = may_create(dir, d);
	if (error)
		return error;
	if (!dir->i_op->create)
		return -EACCES;
	// The type bits are forced to a regular file, so a caller may pass a bare permission mode or a
	// full one: 0100644 and 0644 both reach the file system as 0100644.
	error = dir->i_op->create(dir, d, (mode & 07777) | S_IFREG, excl);
	if (!error)
		fsnotify_create(dir, d);
	return error;
}

int vfs_mknod(inode *dir, dentry *d, u16 mode, dev_t dev)
{
	int error = may_create(dir, d);
	if (error)
		return error;
	// Only device nodes need the capability. FIFOs and sockets pass through here with the
	// directory check alone.
	if ((S_ISCHR(mode) || S_ISBLK(mode)) && !capable(CAP_MKNOD))
		return -EPERM;
	if (!dir->i_op->mknod)
		return -EPERM;
	error = dir->i_op->mknod(dir, d, mode, dev);
	if (!error)
		fsnotify_create(dir, d);
	return error;
}

int vfs_mkdir(inode *dir, dentry *d, u16 mode)
{
	int error = may_create(dir, d);
	if (error)
		return error;
	if (!dir->i_op->mkdir)
		return -EPERM;
	// A new subdirectory's ".." is a link to dir, so it is the parent's count that must have room.
	if (links_full(dir->i_sb, dir))
		return -EMLINK;
	// Set-user-ID and set-group-ID are dropped from the requested mode while the sticky bit stays:
	// 07755 becomes 01755.
	error = dir->i_op->mkdir(dir, d, mode & 01777);
	if (!error)
		fsnotify_mkdir(dir, d);
	return error;
}

int vfs_symlink(inode *dir, dentry *d, const char *oldname)
{
	int error = may_create(dir, d);
	if (error)
		return error;
	if (!dir->i_op->symlink)
		return -EPERM;
	error = dir->i_op->symlink(dir, d, oldname);
	if (!error)
		fsnotify_create(dir, d);
	return error;
}

// Gives an existing inode a further name in dir. The inode must lie on the same superblock as dir,
// must not be a directory, and must not be append-only or immutable, since a new link changes the
// inode itself.
int vfs_link(dentry *old_dentry, inode *dir, dentry *new_dentry)
{
	inode *i = old_dentry->d_inode;
	if (!i)
		return -ENOENT;
	int error = may_create(dir, new_dentry);
	if (error)
		return error;
	if (dir->i_sb != i->i_sb)
		return -EXDEV;
	if ((i->i_flags & (S_APPEND | S_IMMUTABLE)) || !dir->i_op->link || S_ISDIR(i->i_mode))
		return -EPERM;

	// The inode's mutex is held from the link count tests through the link operation, so a removal
	// that takes the same mutex cannot bring the count to zero in between.
	mutex_lock(&i->i_mutex);
	if (i->i_nlink == 0)
		error = -ENOENT; /* removed meanwhile: no name may bring it back */
	else if (links_full(i->i_sb, i))
		error = -EMLINK;
	else
		error = dir->i_op->link(old_dentry, dir, new_dentry);
	mutex_unlock(&i->i_mutex);
	if (!error)
		fsnotify_link(dir, i, new_dentry);
	return error;
}

int vfs_unlink(inode *dir, dentry *d)
{
	int error = may_delete(dir, d, false);
	if (error)
		return error;
	if (!dir->i_op->unlink)
		return -EPERM;
	inode *victim = d->d_inode;
	// The mountpoint test, the removal and the mark against later mounts form one step under the
	// victim's mutex. Whoever takes that mutex next finds the name either present or already
	// closed to mounts.
	mutex_lock(&victim->i_mutex);
	if (d_mountpoint(d)) {
		error = -EBUSY;
	} else {
		error = dir->i_op->unlink(dir, d);
		if (!error)
			dont_mount(d);
	}
	mutex_unlock(&victim->i_mutex);
	// A dentry marked DCACHE_NFSFS_RENAMED is left alone: neither the link count event nor
	// d_delete follows. Otherwise the event comes first, because d_delete may detach the inode
	// from the dentry.
	if (!error && !(d->d_flags & DCACHE_NFSFS_RENAMED)) {
		fsnotify_link_count(victim);
		d_delete(d);
	}
	return error;
}

// Removes an empty directory; whether it is empty is for the file system's rmdir to decide. On
// success the inode is marked dead under its own mutex, so that code which later locks the
// directory can see that nothing may be added to it.
int vfs_rmdir(inode *dir, dentry *d)
{
	int error = may_delete(dir, d, true);
	if (error)
		return error;
	if (!dir->i_op->rmdir)
		return -EPERM;
	inode *victim = d->d_inode;
	// The extra reference keeps the dentry in place while its children are pruned and the file
	// system works. It is dropped before d_delete, which then sees just the references its callers
	// hold.
	dget(d);
	mutex_lock(&victim->i_mutex);
	if (d_mountpoint(d)) {
		error = -EBUSY;
	} else {
		// Unused cached children are pruned first, so that they do not outlive the directory they
		// hang from.
		shrink_dcache_parent(d);
		error = dir->i_op->rmdir(dir, d);
		if (!error) {
			victim->i_flags |= S_DEAD;
			dont_mount(d);
		}
	}
	mutex_unlock(&victim->i_mutex);
	dput(d);
	if (!error)
		d_delete(d);
	return error;
}

/*
 * A directory moved to another parent changes its own ".." entry, so it
 * needs write permission on itself, and the new parent gains a link.
 */
static int rename_checks(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry, bool is_dir)
{
	if (d_mountpoint(old_dentry) || d_mountpoint(new_dentry))
		return -EBUSY;
	// The link limit matters only when the new parent really gains a subdirectory. A move within
	// one parent adds none, and a move onto an existing directory replaces that one's ".." link.
	if (is_dir && old_dir != new_dir && !new_dentry->d_inode && links_full(new_dir->i_sb, new_dir))
		return -EMLINK;
	return 0;
}

// Both parents must be locked by the caller, as rename_locked does through lock_rename. The
// target, if there is one, is locked here as well, and it is treated like a removed name once the
// file system has succeeded.
int vfs_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	inode *source = old_dentry->d_inode, *target = new_dentry->d_inode;
	if (!source)
		return -ENOENT;
	if (source == target)
		return 0; /* two names of one file: both stay */
	bool is_dir = S_ISDIR(source->i_mode);
	int error = may_delete(old_dir, old_dentry, is_dir);
	if (error)
		return error;
	// An existing target is about to lose its name, so it is checked as a deletion, with is_dir
	// taken from the source so that both are judged as the same kind. A free name is checked as a
	// creation.
	error = target ? may_delete(new_dir, new_dentry, is_dir) : may_create(new_dir, new_dentry);
	if (error)
		return error;
	if (!old_dir->i_op->rename)
		return -EPERM;
	if (is_dir && new_dir != old_dir) {
		error = inode_permission(source, PERM_WRITE);
		if (error)
			return error;
	}

	/* The name changes under the move; the notification wants the old one. */
	char *old_name = kstrdup(reinterpret_cast<const char *>(old_dentry->d_name.name), GFP_KERNEL);
	// Holds the target dentry across pruning, the file system's rename and d_move; it is released
	// only after the target's mutex.
	dget(new_dentry);
	if (target)
		mutex_lock(&target->i_mutex);
	error = rename_checks(old_dir, old_dentry, new_dir, new_dentry, is_dir);
	if (!error) {
		if (is_dir && target)
			shrink_dcache_parent(new_dentry);
		error = old_dir->i_op->rename(old_dir, old_dentry, new_dir, new_dentry);
	}
	if (!error && target) {
		if (is_dir)
			target->i_flags |= S_DEAD;
		dont_mount(new_dentry);
	}
	// File systems with FS_RENAME_DOES_D_MOVE have already moved the dentry inside their rename
	// operation, and a second d_move would act on names that have changed.
	if (!error && !(old_dentry->d_sb->s_type->fs_flags & FS_RENAME_DOES_D_MOVE))
		d_move(old_dentry, new_dentry);
	if (target)
		mutex_unlock(&target->i_mutex);
	dput(new_dentry);
	if (!error)
		fsnotify_move(old_dir, new_dir, reinterpret_cast<const unsigned char *>(old_name), is_dir, target,
			      old_dentry);
	kfree(old_name);
	return error;
}

// Locks two parent directories for a rename, ancestor before descendant. Returns the child of the
// ancestor that leads down to the other directory, or null if neither contains the other. For /a
// and /a/b/c the result is b: moving b, or replacing it, would break the tree, so the caller
// compares its dentries with it.
dentry *lock_rename(dentry *p1, dentry *p2)
{
	if (p1 == p2) {
		mutex_lock(&p1->d_inode->i_mutex);
		return nullptr;
	}
	// Directories can change parents only in a rename between two parents, so this mutex keeps the
	// ancestry found by d_ancestor true until unlock_rename. It must come before either directory
	// mutex.
	mutex_lock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
	dentry *p = d_ancestor(p2, p1);
	if (p) {
		mutex_lock(&p2->d_inode->i_mutex);
		mutex_lock(&p1->d_inode->i_mutex);
		return p;
	}
	p = d_ancestor(p1, p2);
	mutex_lock(&p1->d_inode->i_mutex);
	mutex_lock(&p2->d_inode->i_mutex);
	return p;
}

// Takes the same pair as lock_rename. The order of the arguments does not matter for unlocking,
// but equal dentries must be recognised, since then one mutex was taken and the superblock's was
// not.
void unlock_rename(dentry *p1, dentry *p2)
{
	mutex_unlock(&p1->d_inode->i_mutex);
	if (p1 != p2) {
		mutex_unlock(&p2->d_inode->i_mutex);
		mutex_unlock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
	}
}

void dentry_unhash(dentry *d)
{
	shrink_dcache_parent(d);
	// A count of one means that only the caller still uses the dentry. With other users it stays
	// hashed, so that they and later lookups keep sharing it.
	if (d->d_count == 1)
		__d_drop(d);
}

// On a superblock with POSIX ACLs the mode goes down unmasked, because a default ACL on the parent
// can take the place of the umask and only the file system knows of it. Elsewhere, 0666 with a
// umask of 022 becomes 0644.
static u16 without_umask(const path *parent, u16 mode)
{
	return (parent->dentry->d_sb->s_flags & MS_POSIXACL) ? mode : (u16)(mode & ~current_umask());
}

long sys_mknodat(int dfd, const char *filename, int mode, unsigned dev)
{
	// The type is settled before any path is walked. Directories have their own call and get
	// -EPERM, while an unknown type gets -EINVAL; no type at all means a regular file.
	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
		break;
	case S_IFDIR:
		return -EPERM;
	default:
		return -EINVAL;
	}
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		path parent;
		dentry *d = user_path_create(dfd, filename, &parent, how);
		if (IS_ERR(d))
			return PTR_ERR(d);
		// Set only once the walk has succeeded, which lets retry_stale tell a failure of the
		// lookup from a failure of the operation itself.
		looked_up = true;
		inode *dir = parent.dentry->d_inode;
		u16 m = without_umask(&parent, (u16)mode);
		int error;
		switch (m & S_IFMT) {
		case 0:
		case S_IFREG:
			error = vfs_create(dir, d, m, true);
			break;
		case S_IFCHR:
		case S_IFBLK:
			error = vfs_mknod(dir, d, m, new_decode_dev(dev));
			break;
		default:
			// FIFOs and sockets have no device number, so the caller's dev is ignored.
			error = vfs_mknod(dir, d, m, 0);
		}
		done_path_create(&parent, d);
		return error;
	});
}

long sys_mknod(const char *filename, int mode, unsigned dev) { return sys_mknodat(AT_FDCWD, filename, mode, dev); }

long sys_mkdirat(int dfd, const char *pathname, int mode)
{
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		path parent;
		dentry *d = user_path_create(dfd, pathname, &parent, WALK_DIRECTORY | how);
		if (IS_ERR(d))
			return PTR_ERR(d);
		looked_up = true;
		int error = vfs_mkdir(parent.dentry->d_inode, d, without_umask(&parent, (u16)mode));
		done_path_create(&parent, d);
		return error;
	});
}

long sys_mkdir(const char *pathname, int mode) { return sys_mkdirat(AT_FDCWD, pathname, mode); }

/*
 * The parent of a name to remove, with write access to its mount taken;
 * a last component that is no plain name is refused as rmdir or unlink
 * refuses it. Nothing is held on an error.
 */
static long removal_parent(int dfd, filename *name, unsigned how, bool &looked_up, bool dir, walk_state *nd)
{
	long error = filename_lookup(dfd, name, WALK_PARENT | how, nd);
	if (error)
		return error;
	looked_up = true;
	if (nd->last_type != LAST_NORM)
		error = !dir ? -EISDIR : nd->last_type == LAST_DOTDOT ? -ENOTEMPTY : nd->last_type == LAST_DOT ? -EINVAL : -EBUSY;
	else
		error = mnt_want_write(nd->path.mnt);
	if (error) {
		path_put(&nd->path);
		return error;
	}
	// The parent has been found; the flags are used next to look up the last component itself, for
	// which the parent-only walk no longer applies.
	nd->flags &= ~WALK_PARENT;
	return 0;
}

static void removal_done(walk_state *nd)
{
	mnt_drop_write(nd->path.mnt);
	path_put(&nd->path);
}

static long rmdir_once(int dfd, filename *name, unsigned how, bool &looked_up)
{
	walk_state nd;
	long error = removal_parent(dfd, name, how, looked_up, true, &nd);
	if (error)
		return error;
	inode *dir = nd.path.dentry->d_inode;
	// The lookup and the removal share one hold of the directory's mutex, so the name cannot come
	// to mean another file between them.
	mutex_lock(&dir->i_mutex);
	dentry *d = __lookup_hash(&nd.last, nd.path.dentry, nd.flags);
	if (IS_ERR(d)) {
		error = PTR_ERR(d);
	} else {
		error = d->d_inode ? vfs_rmdir(dir, d) : -ENOENT;
		dput(d);
	}
	mutex_unlock(&dir->i_mutex);
	removal_done(&nd);
	return error;
}

static long unlink_once(int dfd, filename *name, unsigned how, bool &looked_up)
{
	walk_state nd;
	long error = removal_parent(dfd, name, how, looked_up, false, &nd);
	if (error)
		return error;
	inode *dir = nd.path.dentry->d_inode, *victim = nullptr;
	mutex_lock(&dir->i_mutex);
	dentry *d = __lookup_hash(&nd.last, nd.path.dentry, nd.flags);
	if (IS_ERR(d)) {
		error = PTR_ERR(d);
	} else {
		inode *i = d->d_inode;
		if (!i)
			error = -ENOENT;
		else if (nd.last.name[nd.last.len]) /* a trailing slash names a directory */
			error = S_ISDIR(i->i_mode) ? -EISDIR : -ENOTDIR;
		else {
			/* The last reference goes after the directory's lock: freeing the file may take long. */
			victim = i;
			// This reference must be taken before vfs_unlink, as d_delete and dput may otherwise
			// let go of the inode while the directory is still locked.
			ihold(victim);
			error = vfs_unlink(dir, d);
		}
		dput(d);
	}
	mutex_unlock(&dir->i_mutex);
	if (victim)
		iput(victim);
	removal_done(&nd);
	return error;
}

// Copies the path from user space once and runs the given attempt on that copy, so a retry works
// on the same name even if the caller's memory has changed.
static long remove_name(int dfd, const char *pathname, long (*once)(int, filename *, unsigned, bool &))
{
	filename *name = getname(pathname);
	if (IS_ERR(name))
		return PTR_ERR(name);
	long error = retry_stale([&](unsigned how, bool &looked_up) { return once(dfd, name, how, looked_up); });
	final_putname(name);
	return error;
}

long do_rmdir(int dfd, const char *pathname) { return remove_name(dfd, pathname, rmdir_once); }
long do_unlinkat(int dfd, const char *pathname) { return remove_name(dfd, pathname, unlink_once); }
long sys_rmdir(const char *pathname) { return do_rmdir(AT_FDCWD, pathname); }
long sys_unlink(const char *pathname) { return do_unlinkat(AT_FDCWD, pathname); }

long sys_unlinkat(int dfd, const char *pathname, int flag)
{
	if (flag & ~AT_REMOVEDIR)
		return -EINVAL;
	return (flag & AT_REMOVEDIR) ? do_rmdir(dfd, pathname) : do_unlinkat(dfd, pathname);
}

long sys_symlinkat(const char *oldname, int newdfd, const char *newname)
{
	// The link's text is stored as given and never resolved here, so it may name something that
	// does not exist. Only newname is walked.
	filename *from = getname(oldname);
	if (IS_ERR(from))
		return PTR_ERR(from);
	long error = retry_stale([&](unsigned how, bool &looked_up) -> long {
		path parent;
		dentry *d = user_path_create(newdfd, newname, &parent, how);
		if (IS_ERR(d))
			return PTR_ERR(d);
		looked_up = true;
		int err = vfs_symlink(parent.dentry->d_inode, d, from->name);
		done_path_create(&parent, d);
		return err;
	});
	final_putname(from);
	return error;
}

long sys_symlink(const char *oldname, const char *newname) { return sys_symlinkat(oldname, AT_FDCWD, newname); }

long sys_linkat(int olddfd, const char *oldname, int newdfd, const char *newname, int flags)
{
	if (flags & ~(AT_SYMLINK_FOLLOW | AT_EMPTY_PATH))
		return -EINVAL;
	unsigned walk = 0;
	if (flags & AT_EMPTY_PATH) {
		/* Linking an open file by descriptor would bypass the search rights on its path. */
		if (!capable(CAP_DAC_READ_SEARCH))
			return -ENOENT;
		walk = WALK_EMPTY;
	}
	if (flags & AT_SYMLINK_FOLLOW)
		walk |= WALK_FOLLOW;
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		path old;
		long error = user_path_at(olddfd, oldname, walk | how, &old);
		if (error)
			return error;
		path parent;
		dentry *d = user_path_create(newdfd, newname, &parent, how);
		if (IS_ERR(d)) {
			path_put(&old);
			return PTR_ERR(d);
		}
		looked_up = true;
		// Mounts are compared, not superblocks: two mounts of one file system still give -EXDEV
		// here, although the superblock test in vfs_link would let them pass.
		if (old.mnt != parent.mnt)
			error = -EXDEV;
		else
			error = may_linkat(&old);
		if (!error)
			error = vfs_link(old.dentry, parent.dentry->d_inode, d);
		done_path_create(&parent, d);
		path_put(&old);
		return error;
	});
}

long sys_link(const char *oldname, const char *newname) { return sys_linkat(AT_FDCWD, oldname, AT_FDCWD, newname, 0); }

/* Both parents locked: the two last components and the move. */
static long rename_locked(walk_state *o, walk_state *n)
{
	dentry *old_dir = o->path.dentry, *new_dir = n->path.dentry;
	// With the new parent first, trap is the entry of old_dir that contains new_dir, or the entry
	// of new_dir that contains old_dir. The first case can match only old, the second only target.
	dentry *trap = lock_rename(new_dir, old_dir);
	long error;
	dentry *old = __lookup_hash(&o->last, old_dir, o->flags);
	if (IS_ERR(old)) {
		error = PTR_ERR(old);
	} else {
		inode *i = old->d_inode;
		if (!i)
			error = -ENOENT;
		else if (!S_ISDIR(i->i_mode) && (o->last.name[o->last.len] || n->last.name[n->last.len]))
			error = -ENOTDIR;
		else if (old == trap)
			error = -EINVAL; /* into its own subtree */
		else {
			dentry *target = __lookup_hash(&n->last, new_dir, n->flags);
			if (IS_ERR(target))
				error = PTR_ERR(target);
			else {
				/* onto its own ancestor */
				error = target == trap ? -ENOTEMPTY
						       : vfs_rename(old_dir->d_inode, old, new_dir->d_inode, target);
				dput(target);
			}
		}
		dput(old);
	}
	unlock_rename(new_dir, old_dir);
	return error;
}

/* The new name is copied once, after the old one was looked up: the old name's errors come first. */
static long rename_once(int olddfd, filename *from, int newdfd, const char *newname, filename **to, unsigned how,
			bool &looked_up)
{
	walk_state o, n;
	long error = filename_lookup(olddfd, from, WALK_PARENT | how, &o);
	if (error)
		return error;
	if (!*to) {
		filename *copy = getname(newname);
		if (IS_ERR(copy)) {
			path_put(&o.path);
			return PTR_ERR(copy);
		}
		*to = copy;
	}
	error = filename_lookup(newdfd, *to, WALK_PARENT | how, &n);
	if (error) {
		path_put(&o.path);
		return error;
	}
	// Both walks have to succeed before this is set; a failure in either one still counts as a
	// lookup failure.
	looked_up = true;
	if (o.path.mnt != n.path.mnt)
		error = -EXDEV;
	else if (o.last_type != LAST_NORM || n.last_type != LAST_NORM)
		error = -EBUSY;
	else
		error = mnt_want_write(o.path.mnt);
	if (!error) {
		o.flags &= ~WALK_PARENT;
		// The second name may be free or about to be replaced, which the lookup is told through
		// WALK_RENAME_TARGET.
		n.flags = (n.flags & ~WALK_PARENT) | WALK_RENAME_TARGET;
		error = rename_locked(&o, &n);
		mnt_drop_write(o.path.mnt);
	}
	path_put(&n.path);
	path_put(&o.path);
	return error;
}

long sys_renameat(int olddfd, const char *oldname, int newdfd, const char *newname)
{
	filename *from = getname(oldname);
	if (IS_ERR(from))
		return PTR_ERR(from);
	filename *to = nullptr;
	long error = retry_stale(
		[&](unsigned how, bool &looked_up) { return rename_once(olddfd, from, newdfd, newname, &to, how, looked_up); });
	// Still null if every attempt failed before the new name was copied. Otherwise it is the one
	// copy that all attempts shared, and it is released here.
	if (to)
		final_putname(to);
	final_putname(from);
	return error;
}

long sys_rename(const char *oldname, const char *newname) { return sys_renameat(AT_FDCWD, oldname, AT_FDCWD, newname); }
