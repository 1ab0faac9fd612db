/*
 * /proc/PID/fd and /proc/PID/fdinfo: a link and a small text file per
 * open descriptor, checked against the descriptor table at every
 * revalidation.
 */
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/namei.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/stat.h>
#include "internal.h"

constexpr unsigned LOOKUP_RCU = 0x40;

/* The open file of descriptor fd of task with a reference, and its flags as fdinfo shows them. */
static file *task_fget(task_struct *task, unsigned fd, unsigned *flags)
{
	files_struct *files = get_files_struct(task);
	if (!files)
		return nullptr;
	file *f = fcheck_files(files, fd);
	if (f) {
		get_file(f);
		if (flags) {
			*flags = f->f_flags;
			if (test_bit(fd, files_fdtable(files)->close_on_exec))
				*flags |= O_CLOEXEC;
		}
	}
	put_files_struct(files);
	return f;
}

static int tid_fd_revalidate(dentry *d, unsigned flags)
{
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	inode *i = d->d_inode;
	task_struct *task = get_proc_task(i);
	file *f = task ? task_fget(task, unsigned(PROC_I(i)->fd), nullptr) : nullptr;
	if (f) {
		if (task_dumpable(task)) {
			i->i_uid = task->real_cred->euid;
			i->i_gid = task->real_cred->egid;
		} else {
			i->i_uid = 0;
			i->i_gid = 0;
		}
		if (S_ISLNK(i->i_mode)) {
			u16 mode = S_IFLNK;
			if (f->f_mode & FMODE_READ)
				mode |= 0500;
			if (f->f_mode & FMODE_WRITE)
				mode |= 0300;
			i->i_mode = mode;
		}
		fput(f);
	}
	if (task)
		put_task_struct(task);
	if (f)
		return 1;
	d_drop(d);
	return 0;
}

static constinit const dentry_operations tid_fd_dentry_operations = {
	.d_revalidate = tid_fd_revalidate,
	.d_delete = pid_delete_dentry,
};

static int proc_fd_link(dentry *d, path *p)
{
	task_struct *task = get_proc_task(d->d_inode);
	if (!task)
		return -ENOENT;
	file *f = task_fget(task, unsigned(PROC_I(d->d_inode)->fd), nullptr);
	put_task_struct(task);
	if (!f)
		return -ENOENT;
	*p = f->f_path;
	path_get(p);
	fput(f);
	return 0;
}

static const proc_op fd_link_op = { .proc_get_link = proc_fd_link };

static inode *fd_inode(inode *dir, task_struct *task, unsigned fd)
{
	inode *i = proc_pid_make_inode(dir->i_sb, task);
	if (i)
		PROC_I(i)->fd = int(fd);
	return i;
}

static dentry *proc_fd_instantiate(inode *dir, dentry *d, task_struct *task, const void *ptr)
{
	inode *i = fd_inode(dir, task, unsigned((uintptr_t)ptr));
	if (!i)
		return ERR_PTR<dentry>(-ENOENT);
	i->i_mode = S_IFLNK;
	i->i_op = &proc_pid_link_inode_operations;
	i->i_size = 64;
	PROC_I(i)->op = const_cast<proc_op *>(&fd_link_op);
	return proc_add_checked(d, i, &tid_fd_dentry_operations);
}

static int seq_show(seq_file *m, void *)
{
	inode *i = static_cast<inode *>(m->private_data);
	task_struct *task = get_proc_task(i);
	if (!task)
		return -ENOENT;
	unsigned flags = 0;
	file *f = task_fget(task, unsigned(PROC_I(i)->fd), &flags);
	put_task_struct(task);
	if (!f)
		return -ENOENT;
	seq_printf(m, "pos:\t%lli\nflags:\t0%o\n", (long long)f->f_pos, flags);
	int ret = f->f_op && f->f_op->show_fdinfo ? f->f_op->show_fdinfo(m, f) : 0;
	fput(f);
	return ret;
}

static int seq_fdinfo_open(inode *i, file *f) { return single_open(f, seq_show, i); }

static constinit const file_operations proc_fdinfo_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = seq_fdinfo_open,
	.release = single_release,
};

static dentry *proc_fdinfo_instantiate(inode *dir, dentry *d, task_struct *task, const void *ptr)
{
	inode *i = fd_inode(dir, task, unsigned((uintptr_t)ptr));
	if (!i)
		return ERR_PTR<dentry>(-ENOENT);
	i->i_mode = S_IFREG | 0400;
	i->i_fop = &proc_fdinfo_file_operations;
	return proc_add_checked(d, i, &tid_fd_dentry_operations);
}

static dentry *proc_lookupfd_common(inode *dir, dentry *d, instantiate_t *instantiate)
{
	task_struct *task = get_proc_task(dir);
	if (!task)
		return ERR_PTR<dentry>(-ENOENT);
	unsigned fd = name_to_int(d);
	dentry *result = fd == ~0u ? ERR_PTR<dentry>(-ENOENT) : instantiate(dir, d, task, (const void *)(uintptr_t)fd);
	put_task_struct(task);
	return result;
}

static int proc_readfd_common(file *f, void *cookie, filldir_t fill, instantiate_t *instantiate)
{
	task_struct *p = get_proc_task(file_inode(f));
	if (!p)
		return -ENOENT;
	files_struct *files = proc_fill_dots(f, cookie, fill) ? get_files_struct(p) : nullptr;
	if (files) {
		/* The whole position: its low word alone would start a far seek over at 0. */
		for (loff_t pos = f->f_pos - 2; pos < loff_t(files_fdtable(files)->max_fds); pos++, f->f_pos++) {
			unsigned fd = unsigned(pos);
			if (!fcheck_files(files, fd))
				continue;
			char name[12];
			int len = snprintf(name, sizeof(name), "%u", fd);
			if (proc_fill_cache(f, cookie, fill, name, len, instantiate, p, (const void *)(uintptr_t)fd) < 0)
				break;
		}
		put_files_struct(files);
	}
	put_task_struct(p);
	return 0;
}

static int proc_readfd(file *f, void *cookie, filldir_t fill)
{
	return proc_readfd_common(f, cookie, fill, proc_fd_instantiate);
}

static dentry *proc_lookupfd(inode *dir, dentry *d, unsigned)
{
	return proc_lookupfd_common(dir, d, proc_fd_instantiate);
}

/* The caller's own descriptors are always its to see. */
static int proc_fd_permission(inode *i, int mask)
{
	int rv = generic_permission(i, mask);
	if (rv == 0)
		return 0;
	if (PROC_I(i)->pid == get_current()->pids[PIDTYPE_PID].pid)
		rv = 0;
	return rv;
}

constinit const file_operations proc_fd_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.readdir = proc_readfd,
};

constinit const inode_operations proc_fd_inode_operations = {
	.lookup = proc_lookupfd,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

static int proc_readfdinfo(file *f, void *cookie, filldir_t fill)
{
	return proc_readfd_common(f, cookie, fill, proc_fdinfo_instantiate);
}

static dentry *proc_lookupfdinfo(inode *dir, dentry *d, unsigned)
{
	return proc_lookupfd_common(dir, d, proc_fdinfo_instantiate);
}

constinit const file_operations proc_fdinfo_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.readdir = proc_readfdinfo,
};

constinit const inode_operations proc_fdinfo_inode_operations = {
	.lookup = proc_lookupfdinfo,
	.setattr = proc_setattr,
};
