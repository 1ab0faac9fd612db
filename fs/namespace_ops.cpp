/*
 * Making, linking, renaming and removing names: the caller's rights are
 * checked here, the directory's inode operations do the work, and the
 * dentry cache follows what they did.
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
#include <qarno/slab.h>

/* Nothing may be mounted on a name that is gone. */
static void dont_mount(dentry *d) { d->d_flags |= DCACHE_CANT_MOUNT; }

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
	if (links_full(dir->i_sb, dir))
		return -EMLINK;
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
	mutex_lock(&victim->i_mutex);
	if (d_mountpoint(d)) {
		error = -EBUSY;
	} else {
		error = dir->i_op->unlink(dir, d);
		if (!error)
			dont_mount(d);
	}
	mutex_unlock(&victim->i_mutex);
	if (!error && !(d->d_flags & DCACHE_NFSFS_RENAMED)) {
		fsnotify_link_count(victim);
		d_delete(d);
	}
	return error;
}

int vfs_rmdir(inode *dir, dentry *d)
{
	int error = may_delete(dir, d, true);
	if (error)
		return error;
	if (!dir->i_op->rmdir)
		return -EPERM;
	inode *victim = d->d_inode;
	dget(d);
	mutex_lock(&victim->i_mutex);
	if (d_mountpoint(d)) {
		error = -EBUSY;
	} else {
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
	if (is_dir && old_dir != new_dir && !new_dentry->d_inode && links_full(new_dir->i_sb, new_dir))
		return -EMLINK;
	return 0;
}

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

dentry *lock_rename(dentry *p1, dentry *p2)
{
	if (p1 == p2) {
		mutex_lock(&p1->d_inode->i_mutex);
		return nullptr;
	}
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
	if (d->d_count == 1)
		__d_drop(d);
}
