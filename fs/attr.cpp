/*
 * Changing an inode's attributes: the times every change sets, the set-id
 * bits a write or a change of owner removes, the rights checks and the
 * copy a filesystem's setattr makes; a change of owner also removes the
 * file-capability attribute.
 */
#include <qarno/attr.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/signal.h>

static constexpr unsigned S_IXGRP = 0010;

static bool sgid_effective(unsigned mode) { return (mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP); }

int inode_newsize_ok(const inode *i, loff_t size)
{
	if (size > i_size_read(i)) {
		unsigned long limit = task_rlimit(get_current(), RLIMIT_FSIZE);
		if (limit != RLIM_INFINITY && size > (loff_t)limit) {
			send_sig(SIGXFSZ, get_current(), 0);
			return -EFBIG;
		}
		if (size > i->i_sb->s_maxbytes)
			return -EFBIG;
	} else if (i->i_flags & S_SWAPFILE) {
		return -ETXTBSY;
	}
	return 0;
}

int inode_change_ok(const inode *i, attr_change *attr)
{
	unsigned valid = attr->valid;
	if (valid & ATTR_SIZE) {
		int error = inode_newsize_ok(i, attr->size);
		if (error)
			return error;
	}
	if (valid & ATTR_FORCE)
		return 0;
	bool owner = current_cred()->fsuid == i->i_uid;
	if ((valid & ATTR_UID) && (!owner || attr->uid != i->i_uid) && !capable(CAP_CHOWN))
		return -EPERM;
	if ((valid & ATTR_GID) && (!owner || (attr->gid != i->i_gid && !in_group_p(attr->gid))) &&
	    !capable(CAP_CHOWN))
		return -EPERM;
	if (valid & ATTR_MODE) {
		if (!inode_owner_or_capable(i))
			return -EPERM;
		if (!in_group_p((valid & ATTR_GID) ? attr->gid : i->i_gid) && !capable(CAP_FSETID))
			attr->mode &= ~S_ISGID;
	}
	if ((valid & (ATTR_ATIME_SET | ATTR_MTIME_SET | ATTR_TIMES_SET)) && !inode_owner_or_capable(i))
		return -EPERM;
	return 0;
}

void setattr_copy(inode *i, const attr_change *attr)
{
	unsigned valid = attr->valid;
	u32 gran = i->i_sb->s_time_gran;
	if (valid & ATTR_UID)
		i->i_uid = attr->uid;
	if (valid & ATTR_GID)
		i->i_gid = attr->gid;
	if (valid & ATTR_ATIME)
		i->i_atime = timespec_trunc(attr->atime, gran);
	if (valid & ATTR_MTIME)
		i->i_mtime = timespec_trunc(attr->mtime, gran);
	if (valid & ATTR_CTIME)
		i->i_ctime = timespec_trunc(attr->ctime, gran);
	if (valid & ATTR_MODE) {
		u16 mode = attr->mode;
		if (!in_group_p(i->i_gid) && !capable(CAP_FSETID))
			mode &= ~S_ISGID;
		i->i_mode = mode;
	}
}

int should_remove_suid(dentry *d)
{
	unsigned mode = d->d_inode->i_mode;
	int kill = 0;
	if (mode & S_ISUID)
		kill = ATTR_KILL_SUID;
	if (sgid_effective(mode))
		kill |= ATTR_KILL_SGID;
	if (kill && !capable(CAP_FSETID) && S_ISREG(mode))
		return kill;
	return 0;
}

int notify_change(dentry *d, attr_change *attr)
{
	inode *i = d->d_inode;
	unsigned valid = attr->valid;
	WARN_ON_ONCE(!mutex_is_locked(&i->i_mutex));

	if ((valid & (ATTR_MODE | ATTR_UID | ATTR_GID | ATTR_TIMES_SET)) && (i->i_flags & (S_APPEND | S_IMMUTABLE)))
		return -EPERM;
	if ((valid & ATTR_SIZE) && (i->i_sb->s_flags & MS_I_VERSION) && attr->size != i_size_read(i))
		i->i_version++;
	if ((valid & ATTR_MODE) && ((attr->mode & S_ISUID) || sgid_effective(attr->mode)))
		i->i_flags &= ~S_NOSEC;

	timespec now = timespec_trunc(current_kernel_time(), i->i_sb->s_time_gran);
	attr->ctime = now;
	if (!(valid & ATTR_ATIME_SET))
		attr->atime = now;
	if (!(valid & ATTR_MTIME_SET))
		attr->mtime = now;
	if (valid & ATTR_KILL_PRIV) {
		attr->valid &= ~ATTR_KILL_PRIV;
		int error = cap_inode_need_killpriv(d);
		if (error > 0)
			error = cap_inode_killpriv(d);
		if (error)
			return error;
	}

	if ((valid & ATTR_KILL_SUID) && (i->i_mode & S_ISUID)) {
		attr->valid |= ATTR_MODE;
		attr->mode = i->i_mode & ~S_ISUID;
	}
	if ((valid & ATTR_KILL_SGID) && sgid_effective(i->i_mode)) {
		if (!(attr->valid & ATTR_MODE)) {
			attr->valid |= ATTR_MODE;
			attr->mode = i->i_mode;
		}
		attr->mode &= ~S_ISGID;
	}
	if (!(attr->valid & ~(ATTR_KILL_SUID | ATTR_KILL_SGID)))
		return 0;
	int error = i->i_op->setattr ? i->i_op->setattr(d, attr) : simple_setattr(d, attr);
	if (error)
		return error;
	if (u32 mask = fsnotify_change_mask(attr->valid)) {
		if (S_ISDIR(i->i_mode))
			mask |= FS_ISDIR;
		fsnotify(i, mask, i, FSNOTIFY_EVENT_INODE, nullptr, 0);
		__fsnotify_parent(nullptr, d, mask);
	}
	return 0;
}
