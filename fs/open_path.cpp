/*
 * Opening by name: the open request built from the caller's flags, the
 * walk to the parent, the last component (looked up, created, followed
 * when it is a link, truncated), and the open system calls around it.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fdtable.h>
#include <qarno/fs_struct.h>
#include <qarno/fsnotify.h>
#include <qarno/locks.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namespace_ops.h>
#include <qarno/namei.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>

#include "walk.h"
#include "file_internal.h"

/* The attributes a truncation on open changes: size with mtime, ctime and the open mark. */
constexpr unsigned TRUNCATE_ON_OPEN_ATTRS = 0x8060;

unsigned build_open_flags(unsigned flags, u16 mode, open_params *op)
{
	op->mode = (flags & O_CREAT) ? (u16)((mode & 07777) | S_IFREG) : 0;
	/* Flags no caller gives: dd's iflag=skip_bytes puts 0x20 in its open flags and means a plain read. */
	flags &= ~(__FMODE_NONOTIFY | __FMODE_EXEC | O_CLOEXEC);
	if (flags & __O_SYNC)
		flags |= O_DSYNC;
	if (flags & O_PATH) {
		flags &= O_DIRECTORY | O_NOFOLLOW | O_PATH;
		op->acc_mode = 0;
		op->intent = 0;
	} else {
		static constexpr int acc_by_mode[4] = { PERM_READ, PERM_WRITE, PERM_READ | PERM_WRITE,
							PERM_READ | PERM_WRITE };
		int acc = PERM_OPEN | acc_by_mode[flags & O_ACCMODE];
		if (flags & O_TRUNC)
			acc |= PERM_WRITE;
		if (flags & O_APPEND)
			acc |= PERM_APPEND;
		op->acc_mode = acc;
		op->intent = WALK_OPEN;
		if (flags & O_CREAT) {
			op->intent |= WALK_CREATE;
			if (flags & O_EXCL)
				op->intent |= WALK_EXCL;
		}
	}
	op->open_flag = (int)flags;
	unsigned lookup_flags = 0;
	if (flags & O_DIRECTORY)
		lookup_flags |= WALK_DIRECTORY;
	if (!(flags & O_NOFOLLOW))
		lookup_flags |= WALK_FOLLOW;
	return lookup_flags;
}

static int handle_truncate(file *filp)
{
	inode *i = file_inode(filp);
	int err = get_write_access(i);
	if (err)
		return err;
	err = locks_verify_locked(i);
	if (!err)
		err = do_truncate(filp->f_path.dentry, 0, TRUNCATE_ON_OPEN_ATTRS, filp);
	put_write_access(i);
	return err;
}

static bool needs_write_access(int open_flag)
{
	return (open_flag & (O_CREAT | O_TRUNC)) || (open_flag & O_ACCMODE) != O_RDONLY;
}

/* The directory's lookup of a new dentry: the dentry to use, or an error pointer (d released). */
static dentry *ask_directory(inode *dir, dentry *d, unsigned flags)
{
	if (dir->i_flags & S_DEAD) {
		dput(d);
		return ERR_PTR<dentry>(-ENOENT);
	}
	dentry *other = dir->i_op->lookup(dir, d, flags);
	if (other)
		dput(d);
	return other ? other : d;
}

/* The file's dentry before a filesystem's atomic open has said which it used. */
static dentry *const DENTRY_NOT_SET = reinterpret_cast<dentry *>(-1l);

/*
 * Opening, and creating, in one request of the directory: 0 opened, 1
 * looked up only (the dentry in p), or an error. A creation the caller
 * may not make is remembered and reported only where the name's state
 * makes it the right answer.
 */
static int atomic_open(walk_state *nd, dentry *d, path *p, file *filp, const open_params *op, bool got_write,
		       bool need_lookup, int *opened)
{
	inode *dir = nd->path.dentry->d_inode;
	unsigned open_flag = (unsigned)op->open_flag;
	int create_error = 0;
	int acc_mode = op->acc_mode;
	u16 mode = op->mode;
	int err;
	if (dir->i_flags & S_DEAD) {
		err = -ENOENT;
		goto out;
	}
	if ((open_flag & O_ACCMODE) == 3)
		open_flag--;
	if ((open_flag & O_CREAT) && !(dir->i_sb->s_flags & MS_POSIXACL))
		mode &= (u16)~current_umask();
	if ((open_flag & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
		open_flag &= ~O_TRUNC;
		*opened |= FILE_CREATED;
	}
	if (needs_write_access(open_flag) && !got_write) {
		if (!(open_flag & O_CREAT))
			goto no_open;
		create_error = -EROFS;
		if (open_flag & (O_EXCL | O_TRUNC))
			goto no_open;
		open_flag &= ~O_CREAT;
	}
	if (open_flag & O_CREAT) {
		err = (dir->i_sb->s_flags & MS_RDONLY) ? -EROFS : __inode_permission(dir, PERM_WRITE | PERM_EXEC);
		if (err) {
			create_error = err;
			if (open_flag & O_EXCL)
				goto no_open;
			open_flag &= ~O_CREAT;
		}
	}
	if (nd->flags & WALK_DIRECTORY)
		open_flag |= O_DIRECTORY;
	filp->f_path.dentry = DENTRY_NOT_SET;
	filp->f_path.mnt = nd->path.mnt;
	err = dir->i_op->atomic_open(dir, d, filp, open_flag, mode, opened);
	if (err < 0) {
		if (create_error && err == -ENOENT)
			err = create_error;
		goto out;
	}
	/* Only looked up, and the name was there: an exclusive open's presumed creation did not happen. */
	if (err == 1 && (open_flag & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
		dentry *found = filp->f_path.dentry;
		if (found == DENTRY_NOT_SET || !found)
			found = d;
		if (found->d_inode)
			*opened &= ~FILE_CREATED;
	}
	if (*opened & FILE_CREATED) {
		fsnotify_create(dir, d);
		acc_mode = PERM_OPEN;
	}
	if (err == 1) {
		if (WARN_ON(filp->f_path.dentry == DENTRY_NOT_SET)) {
			err = -EIO;
			goto out;
		}
		if (filp->f_path.dentry) {
			dput(d);
			d = filp->f_path.dentry;
		}
		filp->f_path.dentry = nullptr;
		if (create_error && !d->d_inode) {
			err = create_error;
			goto out;
		}
		goto looked_up;
	}
	err = may_open(&filp->f_path, acc_mode, open_flag);
	if (err)
		fput(filp);
out:
	dput(d);
	return err;

no_open:
	/* Nothing was created here, so an exclusive open of an existing name must still fail. */
	*opened &= ~FILE_CREATED;
	if (need_lookup) {
		d = ask_directory(dir, d, nd->flags);
		if (IS_ERR(d))
			return (int)PTR_ERR(d);
	}
	if (create_error && (!d->d_inode || ((open_flag & O_TRUNC) && S_ISREG(d->d_inode->i_mode)))) {
		err = create_error;
		goto out;
	}
looked_up:
	p->dentry = d;
	p->mnt = nd->path.mnt;
	return 1;
}

/*
 * The last component, with the parent's i_mutex held: 1 with the
 * (maybe created) dentry in p, 0 when the directory opened it itself, or
 * an error. *opened gets FILE_CREATED for a creation.
 */
static int lookup_open(walk_state *nd, path *p, file *filp, const open_params *op, bool got_write, int *opened)
{
	dentry *dir = nd->path.dentry;
	inode *dir_inode = dir->d_inode;
	*opened &= ~FILE_CREATED;
	bool need_lookup;
	dentry *d = lookup_dcache(&nd->last, dir, nd->flags, &need_lookup);
	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	if (!need_lookup && d->d_inode)
		goto out_no_open;
	if ((nd->flags & WALK_OPEN) && dir_inode->i_op->atomic_open)
		return atomic_open(nd, d, p, filp, op, got_write, need_lookup, opened);
	if (need_lookup) {
		d = ask_directory(dir_inode, d, nd->flags);
		if (IS_ERR(d))
			return (int)PTR_ERR(d);
	}
	if (!d->d_inode && (op->open_flag & O_CREAT)) {
		u16 mode = op->mode;
		if (!(dir->d_sb->s_flags & MS_POSIXACL))
			mode &= (u16)~current_umask();
		if (!got_write) {
			dput(d);
			return -EROFS;
		}
		*opened |= FILE_CREATED;
		int err = vfs_create(dir_inode, d, mode, nd->flags & WALK_EXCL);
		if (err) {
			dput(d);
			return err;
		}
	}
out_no_open:
	p->dentry = d;
	p->mnt = nd->path.mnt;
	return 1;
}

/* 0 opened, 1 a trailing link left in link, or an error (nothing held). */
static int do_last(walk_state *nd, path *link, file *filp, const open_params *op, int *opened)
{
	int open_flag = op->open_flag;
	bool will_truncate = open_flag & O_TRUNC;
	bool got_write = false;
	int acc_mode = op->acc_mode;
	/* The directory, kept while the open is tried, to look the name up again once if it went stale. */
	dentry *save_parent = nullptr;
	bool retried = false;
	inode *i;
	path p;
	int err;

	nd->flags &= ~WALK_PARENT;
	nd->flags |= (unsigned)op->intent;

	if (nd->last_type != LAST_NORM) {
		if (nd->last_type == LAST_DOTDOT || nd->last_type == LAST_DOT) {
			err = walk_component(nd, &p, false);
			if (err)
				return err;
		}
		err = complete_walk(nd);
		if (err)
			return err;
		/* A link that placed the walk (a descriptor's /proc link) names what to open, not a directory. */
		if ((open_flag & O_CREAT) && nd->last_type != LAST_BIND) {
			err = -EISDIR;
			goto out;
		}
		goto finish_open;
	}

	if (!(open_flag & O_CREAT)) {
		if (nd->last.name[nd->last.len])
			nd->flags |= WALK_FOLLOW | WALK_DIRECTORY;
		/* A cached name is opened without a lock, maybe still lock-free. */
		err = lookup_fast(nd, &p, &i);
		if (err < 0) {
			terminate_walk(nd);
			return err;
		}
		if (err == 0)
			goto finish_lookup;
		err = complete_walk(nd);
		if (err)
			return err;
	} else {
		err = complete_walk(nd);
		if (err)
			return err;
		if (nd->last.name[nd->last.len]) {
			err = -EISDIR;
			goto out;
		}
	}

retry_lookup:
	if (needs_write_access(open_flag))
		got_write = !mnt_want_write(nd->path.mnt);
	mutex_lock(&nd->path.dentry->d_inode->i_mutex);
	err = lookup_open(nd, &p, filp, op, got_write, opened);
	mutex_unlock(&nd->path.dentry->d_inode->i_mutex);
	if (err < 0)
		goto out;
	if (err == 0) {
		if ((*opened & FILE_CREATED) || !S_ISREG(file_inode(filp)->i_mode))
			will_truncate = false;
		goto opened;
	}

	if (*opened & FILE_CREATED) {
		open_flag &= ~O_TRUNC;
		will_truncate = false;
		acc_mode = PERM_OPEN;
		path_to_nameidata(&p, nd);
		goto finish_open_created;
	}

	if (got_write) {
		mnt_drop_write(nd->path.mnt);
		got_write = false;
	}
	if ((open_flag & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
		dput(p.dentry);
		err = -EEXIST;
		goto out;
	}
	err = follow_managed(&p, nd->flags);
	if (err < 0) {
		dput(p.dentry);
		if (p.mnt != nd->path.mnt)
			mntput(p.mnt);
		goto out;
	}
	if (err)
		nd->flags |= WALK_JUMPED;

	i = p.dentry->d_inode;
finish_lookup:
	if (!i) {
		path_to_nameidata(&p, nd);
		terminate_walk(nd);
		return -ENOENT;
	}
	/* Walk-only opens without WALK_FOLLOW open a trailing link itself. */
	if (i->i_op && i->i_op->follow_link && !((open_flag & O_PATH) && !(nd->flags & WALK_FOLLOW))) {
		if ((nd->flags & WALK_RCU) && unlazy_walk(nd, p.dentry)) {
			terminate_walk(nd);
			return -ECHILD;
		}
		*link = p;
		return 1;
	}
	if ((nd->flags & WALK_RCU) || nd->path.mnt != p.mnt) {
		path_to_nameidata(&p, nd);
	} else {
		save_parent = nd->path.dentry;
		nd->path.dentry = p.dentry;
	}
	nd->inode = i;
	err = complete_walk(nd);
	if (err) {
		dput(save_parent);
		return err;
	}
	if ((open_flag & O_CREAT) && S_ISDIR(i->i_mode)) {
		err = -EISDIR;
		goto out;
	}
	if ((nd->flags & WALK_DIRECTORY) && !can_lookup(i)) {
		err = -ENOTDIR;
		goto out;
	}

finish_open:
	if (!S_ISREG(nd->inode->i_mode))
		will_truncate = false;
	if (will_truncate) {
		err = mnt_want_write(nd->path.mnt);
		if (err)
			goto out;
		got_write = true;
	}
finish_open_created:
	err = may_open(&nd->path, acc_mode, (unsigned)open_flag);
	if (err)
		goto out;
	filp->f_path.mnt = nd->path.mnt;
	err = finish_open(filp, nd->path.dentry, nullptr, opened);
	if (err == -EOPENSTALE && save_parent && !retried) {
		retried = true;
		dput(nd->path.dentry);
		nd->path.dentry = save_parent;
		nd->inode = save_parent->d_inode;
		save_parent = nullptr;
		if (got_write) {
			mnt_drop_write(nd->path.mnt);
			got_write = false;
		}
		goto retry_lookup;
	}
	if (err)
		goto out;
opened:
	err = open_check_o_direct(filp);
	if (!err && will_truncate)
		err = handle_truncate(filp);
	if (err)
		fput(filp);
out:
	if (got_write)
		mnt_drop_write(nd->path.mnt);
	dput(save_parent);
	path_put(&nd->path);
	return err;
}

static file *path_openat(int dfd, filename *name, walk_state *nd, const open_params *op, unsigned flags)
{
	file *filp = get_empty_filp();
	if (IS_ERR(filp))
		return filp;
	filp->f_flags = (unsigned)op->open_flag;
	int opened = 0;
	file *base;
	int err = path_init(dfd, name->name, flags | WALK_PARENT, nd, &base);
	if (err)
		goto out_filp;
	current->total_link_count = 0;
	err = link_path_walk(name->name, nd);
	if (err)
		goto out;

	path next;
	err = do_last(nd, &next, filp, op, &opened);
	while (err > 0) {
		/* do_last may leave the link after this one in next: this one is put after it. */
		path link = next;
		void *cookie;
		if (!(nd->flags & WALK_FOLLOW)) {
			dput(link.dentry);
			if (link.mnt != nd->path.mnt)
				mntput(link.mnt);
			path_put(&nd->path);
			err = -ELOOP;
			break;
		}
		err = may_follow_link(&link, nd);
		if (err)
			break;
		nd->flags |= WALK_PARENT;
		nd->flags &= ~(WALK_OPEN | WALK_CREATE | WALK_EXCL);
		err = follow_link(&link, nd, &cookie);
		if (err)
			break;
		err = do_last(nd, &next, filp, op, &opened);
		put_link(nd, &link, cookie);
	}
out:
	walk_release_start(nd, base);
out_filp:
	if (!(opened & FILE_OPENED)) {
		BUG_ON(!err);
		put_filp(filp);
	}
	if (err == -EOPENSTALE)
		err = (flags & WALK_RCU) ? -ECHILD : -ESTALE;
	return err ? ERR_PTR<file>(err) : filp;
}

file *do_filp_open(int dfd, filename *name, const open_params *op, unsigned flags)
{
	walk_state nd;
	file *f = path_openat(dfd, name, &nd, op, flags | WALK_RCU);
	if (f == ERR_PTR<file>(-ECHILD))
		f = path_openat(dfd, name, &nd, op, flags);
	if (f == ERR_PTR<file>(-ESTALE))
		f = path_openat(dfd, name, &nd, op, flags | WALK_REVAL);
	return f;
}

file *do_file_open_root(dentry *dentry, vfsmount *mnt, const char *name, const open_params *op, unsigned flags)
{
	inode *i = dentry->d_inode;
	if (i->i_op && i->i_op->follow_link && (op->intent & WALK_OPEN))
		return ERR_PTR<file>(-ELOOP);
	filename fn = { .name = name, .uptr = nullptr, .separate = false };
	walk_state nd;
	nd.root.mnt = mnt;
	nd.root.dentry = dentry;
	flags |= WALK_ROOT;
	file *f = path_openat(-1, &fn, &nd, op, flags | WALK_RCU);
	if (f == ERR_PTR<file>(-ECHILD))
		f = path_openat(-1, &fn, &nd, op, flags);
	if (f == ERR_PTR<file>(-ESTALE))
		f = path_openat(-1, &fn, &nd, op, flags | WALK_REVAL);
	return f;
}

file *file_open_name(filename *name, unsigned flags, u16 mode)
{
	open_params op;
	unsigned lookup = build_open_flags(flags, mode, &op);
	return do_filp_open(AT_FDCWD, name, &op, lookup);
}

file *filp_open(const char *name, unsigned flags, u16 mode)
{
	filename fn = { .name = name, .uptr = nullptr, .separate = false };
	return file_open_name(&fn, flags, mode);
}

file *file_open_root(dentry *dentry, vfsmount *mnt, const char *name, unsigned flags)
{
	open_params op;
	unsigned lookup = build_open_flags(flags, 0, &op);
	if (flags & O_CREAT)
		return ERR_PTR<file>(-EINVAL);
	if ((flags & O_DIRECTORY) && !*name && !can_lookup(dentry->d_inode))
		return ERR_PTR<file>(-ENOTDIR);
	return do_file_open_root(dentry, mnt, name, &op, lookup);
}

long do_sys_open(int dfd, const char *uname, unsigned flags, u16 mode)
{
	open_params op;
	unsigned lookup = build_open_flags(flags, mode, &op);
	filename *name = getname(uname);
	if (IS_ERR(name))
		return PTR_ERR(name);
	int fd = get_unused_fd_flags(flags);
	if (fd >= 0) {
		file *f = do_filp_open(dfd, name, &op, lookup);
		if (IS_ERR(f)) {
			put_unused_fd((unsigned)fd);
			fd = (int)PTR_ERR(f);
		} else {
			fsnotify_open(f);
			fd_install((unsigned)fd, f);
		}
	}
	final_putname(name);
	return fd;
}

long sys_open(const char *filename, int flags, int mode) { return do_sys_open(AT_FDCWD, filename, (unsigned)flags, (u16)mode); }

long sys_openat(int dfd, const char *filename, int flags, int mode)
{
	return do_sys_open(dfd, filename, (unsigned)flags, (u16)mode);
}

long sys_creat(const char *pathname, int mode)
{
	return do_sys_open(AT_FDCWD, pathname, O_CREAT | O_WRONLY | O_TRUNC, (u16)mode);
}
