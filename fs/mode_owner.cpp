/*
 * The mode and owner calls: chmod, chown and their descriptor and *at
 * forms. Write access to the mount is taken outside the inode's mutex.
 */
#include <qarno/attr.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/syscalls.h>
#include "stale.h"

// Resolves a name or descriptor to a path and turns the request into one attribute change, which
// notify_change applies under the inode's i_mutex. The calls by name do their work in a callback
// handed to retry_stale, and chmod, chown and lchown only fill in arguments for the *at forms.
// chmod_common takes and drops write access to the mount itself, while the chown calls take it
// before chown_common and drop it after.
static constexpr unsigned S_IALLUGO = 07777;
static constexpr u32 ID_UNCHANGED = 0xffffffffu;

int chmod_common(const path *p, u16 mode)
{
	inode *i = p->dentry->d_inode;
	int error = mnt_want_write(p->mnt);
	if (error)
		return error;
	mutex_lock(&i->i_mutex);
	attr_change a = {};
	// The file type comes from the inode, never from the caller: a request of 0170755 on a regular
	// file of mode 0100644 gives 0100755.
	a.mode = (u16)((mode & S_IALLUGO) | (i->i_mode & S_IFMT));
	a.valid = ATTR_MODE | ATTR_CTIME;
	error = notify_change(p->dentry, &a);
	mutex_unlock(&i->i_mutex);
	mnt_drop_write(p->mnt);
	return error;
}

/* The caller holds write access to the mount. */
int chown_common(const path *p, u32 user, u32 group)
{
	inode *i = p->dentry->d_inode;
	attr_change a = {};
	a.valid = ATTR_CTIME;
	// An id of 0xffffffff leaves its field out of valid, so user 1000 with group 0xffffffff
	// changes the owner alone. With both unchanged, the ctime update is still requested.
	if (user != ID_UNCHANGED) {
		a.valid |= ATTR_UID;
		a.uid = user;
	}
	if (group != ID_UNCHANGED) {
		a.valid |= ATTR_GID;
		a.gid = group;
	}
	if (!S_ISDIR(i->i_mode))
		a.valid |= ATTR_KILL_SUID | ATTR_KILL_SGID | ATTR_KILL_PRIV;
	mutex_lock(&i->i_mutex);
	int error = notify_change(p->dentry, &a);
	mutex_unlock(&i->i_mutex);
	return error;
}

long sys_fchmodat(int dfd, const char *filename, unsigned mode)
{
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		path p;
		long error = user_path_at(dfd, filename, WALK_FOLLOW | how, &p);
		if (error)
			return error;
		// Set only once the lookup has succeeded, so retry_stale can tell a failed lookup from a
		// failed change.
		looked_up = true;
		error = chmod_common(&p, (u16)mode);
		path_put(&p);
		return error;
	});
}

long sys_chmod(const char *filename, unsigned mode) { return sys_fchmodat(AT_FDCWD, filename, mode); }

long sys_fchmod(unsigned fd, unsigned mode)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long error = chmod_common(&f->f_path, (u16)mode);
	fput_light(f, fput_needed);
	return error;
}

long sys_fchownat(int dfd, const char *filename, u32 user, u32 group, int flag)
{
	if (flag & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH))
		return -EINVAL;
	// Without WALK_FOLLOW a symbolic link in the last component is itself the object changed.
	unsigned lookup = (flag & AT_SYMLINK_NOFOLLOW) ? 0 : WALK_FOLLOW;
	if (flag & AT_EMPTY_PATH)
		lookup |= WALK_EMPTY;
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		path p;
		long error = user_path_at(dfd, filename, lookup | how, &p);
		if (error)
			return error;
		looked_up = true;
		error = mnt_want_write(p.mnt);
		if (!error) {
			error = chown_common(&p, user, group);
			mnt_drop_write(p.mnt);
		}
		path_put(&p);
		return error;
	});
}

long sys_chown(const char *filename, u32 user, u32 group) { return sys_fchownat(AT_FDCWD, filename, user, group, 0); }

long sys_lchown(const char *filename, u32 user, u32 group)
{
	return sys_fchownat(AT_FDCWD, filename, user, group, AT_SYMLINK_NOFOLLOW);
}

long sys_fchown(unsigned fd, u32 user, u32 group)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long error = mnt_want_write_file(f);
	if (!error) {
		error = chown_common(&f->f_path, user, group);
		mnt_drop_write_file(f);
	}
	fput_light(f, fput_needed);
	return error;
}
