/*
 * Access decisions on inodes: the read-only rule, the immutable rule,
 * then the filesystem's permission operation or the mode bits with the
 * capability overrides. The rules for making, removing and opening names
 * and access(2) are built on that one chain.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/sched.h>

// Answers whether the current task may act on an inode, as 0 or a negative errno. inode_permission
// puts the superblock's read-only test before __inode_permission, which ends in the filesystem's
// own operation or in generic_permission. may_create, may_delete and may_open put the rules of
// their operation around inode_permission, and may_linkat reaches it through safe_hardlink_source.
constinit int sysctl_protected_symlinks = 0;
constinit int sysctl_protected_hardlinks = 0;

static bool is_rdonly(const inode *i) { return i->i_sb->s_flags & MS_RDONLY; }

int generic_permission(inode *i, int mask)
{
	const cred *c = current_cred();
	unsigned mode = i->i_mode;
	if (c->fsuid == i->i_uid)
		mode >>= 6;
	else if (in_group_p(i->i_gid))
		mode >>= 3;
	// One class applies, and the shift has put its bits lowest. For mode 0640 a group member
	// asking to write has 0640 >> 3 = 064, so 2 & ~4 leaves 2 and only a capability can help. An
	// owner lacking a bit gains nothing from the group's bits.
	if ((mask & ~mode & 7) == 0)
		return 0;

	if (S_ISDIR(i->i_mode)) {
		if (capable(CAP_DAC_OVERRIDE))
			return 0;
		if (!(mask & PERM_WRITE) && capable(CAP_DAC_READ_SEARCH))
			return 0;
		return -EACCES;
	}
	/* Not even the privileged may execute what nobody may. */
	if (!(mask & PERM_EXEC) || (i->i_mode & 0111))
		if (capable(CAP_DAC_OVERRIDE))
			return 0;
	if ((mask & 7) == PERM_READ && capable(CAP_DAC_READ_SEARCH))
		return 0;
	return -EACCES;
}

int __inode_permission(inode *i, int mask)
{
	if ((mask & PERM_WRITE) && (i->i_flags & S_IMMUTABLE))
		return -EACCES;
	if (!(i->i_opflags & IOP_FASTPERM)) {
		if (i->i_op && i->i_op->permission)
			return i->i_op->permission(i, mask);
		// Remembers on the inode that there is no permission operation, so later checks go
		// straight to the mode bits.
		i->i_opflags |= IOP_FASTPERM;
	}
	return generic_permission(i, mask);
}

static int sb_permission(const inode *i, int mask)
{
	// Devices, FIFOs and sockets pass even on a read-only superblock, since writing to them does
	// not write to the filesystem.
	if ((mask & PERM_WRITE) && is_rdonly(i) &&
	    (S_ISREG(i->i_mode) || S_ISDIR(i->i_mode) || S_ISLNK(i->i_mode)))
		return -EROFS;
	return 0;
}

int inode_permission(inode *i, int mask)
{
	int err = sb_permission(i, mask);
	return err ? err : __inode_permission(i, mask);
}

bool inode_owner_or_capable(const inode *i)
{
	return current_cred()->fsuid == i->i_uid || capable(CAP_FOWNER);
}

int may_create(inode *dir, dentry *child)
{
	if (child->d_inode)
		return -EEXIST;
	if (dir->i_flags & S_DEAD)
		return -ENOENT;
	return inode_permission(dir, PERM_WRITE | PERM_EXEC);
}

static bool sticky_refuses(const inode *dir, const inode *victim)
{
	if (!(dir->i_mode & S_ISVTX))
		return false;
	u32 fsuid = current_cred()->fsuid;
	return victim->i_uid != fsuid && dir->i_uid != fsuid && !capable(CAP_FOWNER);
}

int may_delete(inode *dir, dentry *victim, bool isdir)
{
	inode *vi = victim->d_inode;
	if (!vi)
		return -ENOENT;
	int err = inode_permission(dir, PERM_WRITE | PERM_EXEC);
	if (err)
		return err;
	if ((dir->i_flags & S_APPEND) || sticky_refuses(dir, vi) ||
	    (vi->i_flags & (S_APPEND | S_IMMUTABLE | S_SWAPFILE)))
		return -EPERM;
	if (isdir) {
		if (!S_ISDIR(vi->i_mode))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (S_ISDIR(vi->i_mode)) {
		return -EISDIR;
	}
	if (dir->i_flags & S_DEAD)
		return -ENOENT;
	if (victim->d_flags & DCACHE_NFSFS_RENAMED)
		return -EBUSY;
	return 0;
}

int may_open(const path *p, int acc_mode, unsigned flags)
{
	// A walk-only open (O_PATH) arrives with acc_mode 0 and skips every check below, the one on
	// links included.
	if (!acc_mode)
		return 0;
	inode *i = p->dentry->d_inode;
	if (!i)
		return -ENOENT;
	switch (i->i_mode & S_IFMT) {
	case S_IFLNK:
		return -ELOOP;
	case S_IFDIR:
		if (acc_mode & PERM_WRITE)
			return -EISDIR;
		break;
	case S_IFBLK:
	case S_IFCHR:
		if (p->mnt->mnt_flags & MNT_NODEV)
			return -EACCES;
		// flags is a local copy: dropping O_TRUNC here keeps the append-only test below from
		// refusing a truncation that has no meaning for a device.
		flags &= ~O_TRUNC;
		break;
	case S_IFIFO:
	case S_IFSOCK:
		flags &= ~O_TRUNC;
		break;
	}
	// For a file just created the opener passes PERM_OPEN alone, so a new file of mode 0400 can
	// still be opened for writing by its creator.
	int err = inode_permission(i, acc_mode);
	if (err)
		return err;
	if (i->i_flags & S_APPEND) {
		if ((flags & O_ACCMODE) != O_RDONLY && !(flags & O_APPEND))
			return -EPERM;
		if (flags & O_TRUNC)
			return -EPERM;
	}
	if ((flags & O_NOATIME) && !inode_owner_or_capable(i))
		return -EPERM;
	return 0;
}

static bool safe_hardlink_source(inode *i)
{
	unsigned mode = i->i_mode;
	if (!S_ISREG(mode) || (mode & S_ISUID))
		return false;
	if ((mode & (S_ISGID | 0010)) == (S_ISGID | 0010))
		return false;
	return inode_permission(i, PERM_READ | PERM_WRITE) == 0;
}

int may_linkat(const path *link)
{
	if (!sysctl_protected_hardlinks)
		return 0;
	inode *i = link->dentry->d_inode;
	if (current_cred()->fsuid == i->i_uid || safe_hardlink_source(i) || capable(CAP_FOWNER))
		return 0;
	return -EPERM;
}
