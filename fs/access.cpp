/*
 * access(2): the permission chain under the caller's real identity.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/syscalls.h>

#include "file_internal.h"

/* Secure bit that keeps root's capabilities across set-user-ID changes. */
constexpr u32 SECBIT_NO_SETUID_FIXUP = 0x4;

static int access_check(int dfd, const char *uname, int mode)
{
	unsigned flags = WALK_FOLLOW;
	for (;;) {
		path p;
		int res = user_path_at(dfd, uname, flags, &p);
		if (res)
			return res;
		inode *i = p.dentry->d_inode;
		if ((mode & PERM_EXEC) && S_ISREG(i->i_mode) && (p.mnt->mnt_flags & MNT_NOEXEC))
			res = -EACCES;
		else
			res = inode_permission(i, mode | PERM_ACCESS);
		if (!res && (mode & PERM_WRITE) && !S_ISCHR(i->i_mode) && !S_ISBLK(i->i_mode) &&
		    !S_ISFIFO(i->i_mode) && !S_ISSOCK(i->i_mode) && __mnt_is_readonly(p.mnt))
			res = -EROFS;
		path_put(&p);
		if (res != -ESTALE || (flags & WALK_REVAL))
			return res;
		flags |= WALK_REVAL;
	}
}

long sys_faccessat(int dfd, const char *filename, int mode)
{
	if (mode & ~7)
		return -EINVAL;
	cred *override = prepare_creds();
	if (!override)
		return -ENOMEM;
	override->fsuid = override->uid;
	override->fsgid = override->gid;
	if (!(override->securebits & SECBIT_NO_SETUID_FIXUP)) {
		if (override->uid)
			override->cap_effective = {};
		else
			override->cap_effective = override->cap_permitted;
	}
	const cred *old = override_creds(override);
	long res = access_check(dfd, filename, mode);
	revert_creds(old);
	put_cred(override);
	return res;
}

long sys_access(const char *filename, int mode) { return sys_faccessat(AT_FDCWD, filename, mode); }
