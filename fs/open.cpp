/*
 * Binding an open file to a dentry, and closing it; the inode's write
 * count, which write access and write denial (a running program's text)
 * share: positive, the holders of write access; negative, the deniers.
 */
#include <qarno/attr.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/fs_struct.h>
#include <qarno/mount.h>
#include <qarno/file.h>
#include <qarno/fsnotify.h>
#include <qarno/kernel.h>
#include <qarno/locks.h>
#include <qarno/module.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/tty.h>
#include "file_internal.h"
#include "stale.h"

// Opens and closes files, and carries the calls that resize them or move a process to another
// directory or root. Opens meet in do_dentry_open, which takes the path reference, write access to
// the inode and write access to the mount in that order, and gives them back on failure. Size
// changes by name pass through vfs_truncate and those by descriptor through do_sys_ftruncate; both
// check mandatory locks and end in do_truncate. The write count moves by compare-and-swap, so
// writers and deniers cannot both get in.
int get_write_access(inode *i)
{
	int c = __atomic_load_n(&i->i_writecount, __ATOMIC_RELAXED);
	do {
		if (c < 0)
			return -ETXTBSY;
	} while (!__atomic_compare_exchange_n(&i->i_writecount, &c, c + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
	return 0;
}

void put_write_access(inode *i) { __atomic_fetch_sub(&i->i_writecount, 1, __ATOMIC_ACQ_REL); }

// Two deniers take the count from 0 to -2, and a writer then gets -ETXTBSY until both have allowed
// again. A failed exchange reloads c, so the sign is tested afresh each time round.
int deny_write_access(file *f)
{
	inode *i = file_inode(f);
	int c = __atomic_load_n(&i->i_writecount, __ATOMIC_RELAXED);
	do {
		if (c > 0)
			return -ETXTBSY;
	} while (!__atomic_compare_exchange_n(&i->i_writecount, &c, c - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
	return 0;
}

void allow_write_access(file *f)
{
	if (f)
		__atomic_fetch_add(&file_inode(f)->i_writecount, 1, __ATOMIC_ACQ_REL);
}

// Writes to these go to a device, pipe or socket rather than to the file system holding the node,
// so do_dentry_open asks for no mount write access.
static bool special_inode(const inode *i)
{
	return S_ISCHR(i->i_mode) || S_ISBLK(i->i_mode) || S_ISFIFO(i->i_mode) || S_ISSOCK(i->i_mode);
}

/* Operations of a path-only file: none. */
static const file_operations empty_fops = {};

// The caller has set f_flags and f_path. On failure the path reference taken here is dropped and
// the path cleared, but the file structure is left to the caller.
int do_dentry_open(file *f, int (*open)(inode *, file *))
{
	// Adding one turns the access modes 0, 1 and 2 into the bit sets 1, 2 and 3: read, write,
	// both.
	int error;
	if (unlikely(f->f_flags & O_PATH))
		f->f_mode = FMODE_PATH;
	else
		f->f_mode = ((f->f_flags + 1) & O_ACCMODE) | (f->f_flags & FMODE_NONOTIFY) | FMODE_LSEEK |
			    FMODE_PREAD | FMODE_PWRITE;

	path_get(&f->f_path);
	inode *i = f->f_inode = f->f_path.dentry->d_inode;
	if (f->f_mode & FMODE_WRITE) {
		error = get_write_access(i);
		if (error)
			goto cleanup_file;
		if (!special_inode(i)) {
			error = __mnt_want_write(f->f_path.mnt);
			if (error) {
				// The cleanup_file label does not give back write access, so it is done here;
				// cleanup_all does it for later failures.
				put_write_access(i);
				goto cleanup_file;
			}
		}
	}
	f->f_mapping = i->i_mapping;
	file_sb_list_add(f, i->i_sb);

	if (unlikely(f->f_mode & FMODE_PATH)) {
		f->f_op = &empty_fops;
		return 0;
	}

	f->f_op = fops_get(i->i_fop);
	error = break_lease(i, f->f_flags);
	if (error)
		goto cleanup_all;
	if (!open && f->f_op)
		open = f->f_op->open;
	if (open) {
		error = open(i, f);
		if (error)
			goto cleanup_all;
	}
	// These matter only while opening, so they do not stay in the file's flags.
	f->f_flags &= ~(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC);
	file_ra_state_init(&f->f_ra, f->f_mapping->host->i_mapping);
	return 0;

cleanup_all:
	if (f->f_op)
		module_put(f->f_op->owner);
	file_sb_list_del(f);
	if (f->f_mode & FMODE_WRITE) {
		put_write_access(i);
		if (!special_inode(i))
			__mnt_drop_write(f->f_path.mnt);
	}
cleanup_file:
	path_put(&f->f_path);
	f->f_path.mnt = nullptr;
	f->f_path.dentry = nullptr;
	f->f_inode = nullptr;
	return error;
}

// Only the dentry is filled in, so f_path.mnt must already be set.
int finish_open(file *f, dentry *d, int (*open)(inode *, file *), int *opened)
{
	BUG_ON(*opened & FILE_OPENED); /* never opened twice */
	f->f_path.dentry = d;
	int error = do_dentry_open(f, open);
	if (!error)
		*opened |= FILE_OPENED;
	return error;
}

int finish_no_open(file *f, dentry *d)
{
	f->f_path.dentry = d;
	return 1;
}

int open_check_o_direct(file *f)
{
	if (f->f_flags & O_DIRECT) {
		const address_space_operations *a_ops = f->f_mapping ? f->f_mapping->a_ops : nullptr;
		if (!a_ops || (!a_ops->direct_IO && !a_ops->get_xip_mem))
			return -EINVAL;
	}
	return 0;
}

file *dentry_open(const path *p, unsigned flags, const cred *)
{
	file *f = get_empty_filp();
	if (IS_ERR(f))
		return f;
	f->f_flags = flags;
	f->f_path = *p;
	int error = do_dentry_open(f, nullptr);
	// A failed do_dentry_open has undone its own work, so the bare structure is released; once it
	// has succeeded, fput is needed to reverse the open as well.
	if (error) {
		put_filp(f);
		return (file *)ERR_PTR(error);
	}
	error = open_check_o_direct(f);
	if (error) {
		fput(f);
		return (file *)ERR_PTR(error);
	}
	return f;
}

int generic_file_open(inode *i, file *f)
{
	if (!(f->f_flags & O_LARGEFILE) && i_size_read(i) > MAX_NON_LFS)
		return -EOVERFLOW;
	return 0;
}

int nonseekable_open(inode *, file *f)
{
	f->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
	return 0;
}

int filp_close(file *f, void *owner)
{
	if (!__atomic_load_n(&f->f_count, __ATOMIC_RELAXED)) {
		printk(KERN_ERR "VFS: Close: file count is 0\n");
		return 0;
	}
	int retval = 0;
	// A flush error is reported but does not stop the close: the locks and the reference go either
	// way.
	if (f->f_op && f->f_op->flush)
		retval = f->f_op->flush(f, owner);
	if (!(f->f_mode & FMODE_PATH)) {
		dnotify_flush(f, owner);
		// POSIX locks belong to the owner, not to the open file, so any close by that owner drops
		// them.
		locks_remove_posix(f, owner);
	}
	fput(f);
	return retval;
}

long sys_close(unsigned fd)
{
	int retval = __close_fd(get_current()->files, fd);
	/* The descriptor is gone whatever the flush said: the call cannot be restarted. */
	if (retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND ||
	    retval == -ERESTART_RESTARTBLOCK)
		retval = -EINTR;
	return retval;
}

long sys_vhangup()
{
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	tty_vhangup_self();
	return 0;
}

/* A size change over a range another owner has locked, where mandatory locking applies. */
static int verify_truncate(inode *i, file *f, loff_t size)
{
	if (!i->i_flock || !mandatory_lock(i))
		return 0;
	loff_t cur = i_size_read(i);
	// The range is what the change cuts or adds: 100 to 40 checks 60 bytes from 40, and 100 to 150
	// checks 50 bytes from 100.
	loff_t start = size < cur ? size : cur;
	return locks_mandatory_area(FLOCK_VERIFY_WRITE, i, f, start, size < cur ? cur - size : size - cur);
}

int do_truncate(dentry *d, loff_t length, unsigned time_attrs, file *filp)
{
	if (length < 0)
		return -EINVAL;
	attr_change a = {};
	a.size = length;
	a.valid = ATTR_SIZE | time_attrs;
	if (filp) {
		a.file = filp;
		a.valid |= ATTR_FILE;
	}
	// Set-id bits must go when the contents change; ATTR_FORCE lets this happen for a caller who
	// may write the file but not change its mode.
	int kill = should_remove_suid(d);
	if (kill)
		a.valid |= kill | ATTR_FORCE;
	mutex_lock(&d->d_inode->i_mutex);
	int ret = notify_change(d, &a);
	mutex_unlock(&d->d_inode->i_mutex);
	return ret;
}

int vfs_truncate(const path *p, loff_t length)
{
	inode *i = p->dentry->d_inode;
	if (S_ISDIR(i->i_mode))
		return -EISDIR;
	if (!S_ISREG(i->i_mode))
		return -EINVAL;
	int error = mnt_want_write(p->mnt);
	if (error)
		return error;
	error = inode_permission(i, PERM_WRITE);
	if (!error && (i->i_flags & S_APPEND))
		error = -EPERM;
	// Fails with -ETXTBSY while a program runs from the file, and holds off deny_write_access
	// until the size has changed.
	if (!error)
		error = get_write_access(i);
	if (!error) {
		error = break_lease(i, O_WRONLY);
		if (!error)
			error = verify_truncate(i, nullptr, length);
		if (!error)
			error = do_truncate(p->dentry, length, 0, nullptr);
		put_write_access(i);
	}
	mnt_drop_write(p->mnt);
	return error;
}

long do_sys_ftruncate(unsigned fd, loff_t length, int small)
{
	if (length < 0)
		return -EINVAL;
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	// A file opened with O_LARGEFILE may pass MAX_NON_LFS even through the small call.
	if (f->f_flags & O_LARGEFILE)
		small = 0;
	inode *i = file_inode(f);
	long error = -EINVAL;
	if (!S_ISREG(i->i_mode) || !(f->f_mode & FMODE_WRITE) || (small && length > MAX_NON_LFS))
		goto out;
	error = -EPERM;
	if (i->i_flags & S_APPEND)
		goto out;
	// A file open for writing already holds write access to its inode and mount, so only a freeze
	// of the file system has to be kept out.
	sb_start_write(i->i_sb);
	error = verify_truncate(i, f, length);
	if (!error)
		error = do_truncate(f->f_path.dentry, length, ATTR_MTIME | ATTR_CTIME, f);
	sb_end_write(i->i_sb);
out:
	fput_light(f, fput_needed);
	return error;
}

long sys_ftruncate(unsigned fd, unsigned long length) { return do_sys_ftruncate(fd, length, 1); }
long sys_ftruncate64(unsigned fd, loff_t length) { return do_sys_ftruncate(fd, length, 0); }

int do_fallocate(file *f, int mode, loff_t offset, loff_t len)
{
	inode *i = file_inode(f);
	if (offset < 0 || len <= 0)
		return -EINVAL;
	// Punching a hole leaves the size as it is, so it is accepted only together with
	// FALLOC_FL_KEEP_SIZE.
	if ((mode & ~(FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE)) ||
	    ((mode & FALLOC_FL_PUNCH_HOLE) && !(mode & FALLOC_FL_KEEP_SIZE)))
		return -EOPNOTSUPP;
	if (!(f->f_mode & FMODE_WRITE))
		return -EBADF;
	// A hole destroys existing data, which append-only files forbid; immutable ones refuse either
	// mode.
	if (((mode & FALLOC_FL_PUNCH_HOLE) && (i->i_flags & S_APPEND)) || (i->i_flags & S_IMMUTABLE))
		return -EPERM;
	if (S_ISFIFO(i->i_mode))
		return -ESPIPE;
	if (!S_ISREG(i->i_mode) && !S_ISDIR(i->i_mode))
		return -ENODEV;
	/* Both are non-negative: an end past the signed range wraps to negative without undefined overflow. */
	loff_t end = (loff_t)((u64)offset + (u64)len);
	// With s_maxbytes at 4096, offset 4000 and length 96 end at 4096 and pass; length 97 fails.
	if (end < 0 || end > i->i_sb->s_maxbytes)
		return -EFBIG;
	if (!f->f_op || !f->f_op->fallocate)
		return -EOPNOTSUPP;
	sb_start_write(i->i_sb);
	int ret = f->f_op->fallocate(f, mode, offset, len);
	sb_end_write(i->i_sb);
	return ret;
}

long sys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	int error = do_fallocate(f, mode, offset, len);
	fput_light(f, fput_needed);
	return error;
}

static long truncate_name(const char *pathname, loff_t length)
{
	if (length < 0)
		return -EINVAL;
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		/* truncate goes again after a stale lookup too */
		looked_up = true;
		path p;
		long error = user_path_at(AT_FDCWD, pathname, WALK_FOLLOW | how, &p);
		if (error)
			return error;
		error = vfs_truncate(&p, length);
		path_put(&p);
		return error;
	});
}

long sys_truncate(const char *path, long length) { return truncate_name(path, length); }
long sys_truncate64(const char *path, loff_t length) { return truncate_name(path, length); }

/* A directory the caller may enter becomes its working directory, or its root. */
static long change_dir(const char *filename, void (*set)(fs_struct *, const path *), int cap)
{
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		path p;
		long error = user_path_at(AT_FDCWD, filename, WALK_FOLLOW | WALK_DIRECTORY | how, &p);
		if (error)
			return error;
		// Set only once the lookup has succeeded, where truncate_name sets it beforehand.
		looked_up = true;
		error = inode_permission(p.dentry->d_inode, PERM_EXEC | PERM_CHDIR);
		// chdir passes -1 for no capability; chroot's is tested last, so a missing directory is
		// reported even to a caller without it.
		if (!error && cap >= 0 && !nsown_capable(cap))
			error = -EPERM;
		if (!error)
			set(get_current()->fs, &p);
		path_put(&p);
		return error;
	});
}

long sys_chdir(const char *filename) { return change_dir(filename, set_fs_pwd, -1); }
long sys_chroot(const char *filename) { return change_dir(filename, set_fs_root, CAP_SYS_CHROOT); }

long sys_fchdir(unsigned fd)
{
	int fput_needed;
	file *f = fget_raw_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	inode *i = file_inode(f);
	long error = -ENOTDIR;
	if (S_ISDIR(i->i_mode)) {
		// Having the directory open is not enough: search permission is tested at each call.
		error = inode_permission(i, PERM_EXEC | PERM_CHDIR);
		if (!error)
			set_fs_pwd(get_current()->fs, &f->f_path);
	}
	fput_light(f, fput_needed);
	return error;
}
