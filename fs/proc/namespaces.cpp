/*
 * /proc/PID/ns: a link per kind of namespace (here only "mnt"). Following
 * one gives a namespace file, numbered by the namespace's identity, that
 * holds the namespace while open and that setns accepts.
 */
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/proc_ns.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "internal.h"

constinit const proc_ns_operations mntns_operations = {
	.name = "mnt",
	.type = 0x20000,
	.get = [](task_struct *t) -> void * { return mntns_get(t); },
	.put = [](void *ns) { mntns_put(static_cast<mount_namespace *>(ns)); },
	.install = [](nsproxy *nsp, void *ns) { return mntns_install(nsp, static_cast<mount_namespace *>(ns)); },
	.inum = [](void *ns) { return mntns_inum(static_cast<mount_namespace *>(ns)); },
};

static const proc_ns_operations *const ns_entries[] = { &mntns_operations };

static constinit const file_operations ns_file_operations = { .llseek = no_llseek };
static constinit const inode_operations ns_inode_operations = { .setattr = proc_setattr };

static char *ns_dname(dentry *d, char *buf, int buflen)
{
	inode *i = d->d_inode;
	auto *ops = static_cast<const proc_ns_operations *>(PROC_I(i)->ns_ops);
	return dynamic_dname(d, buf, buflen, "%s:[%lu]", ops->name, i->i_ino);
}

static int ns_delete_dentry(const dentry *) { return 1; }

static constinit const dentry_operations ns_dentry_operations = {
	.d_delete = ns_delete_dentry,
	.d_dname = ns_dname,
};

bool proc_ns_inode(inode *i) { return i->i_fop == &ns_file_operations; }

/* The namespace file of ns on sb; the reference on ns is kept by a new inode, else dropped. */
static dentry *proc_ns_get_dentry(super_block *sb, task_struct *task, const proc_ns_operations *ops)
{
	void *ns = ops->get(task);
	if (!ns)
		return ERR_PTR<dentry>(-ENOENT);
	hashed_name qname = { 0, 0, (const unsigned char *)"" };
	dentry *d = d_alloc_pseudo(sb, &qname);
	if (!d) {
		ops->put(ns);
		return ERR_PTR<dentry>(-ENOMEM);
	}
	inode *i = iget_locked(sb, ops->inum(ns));
	if (!i) {
		dput(d);
		ops->put(ns);
		return ERR_PTR<dentry>(-ENOMEM);
	}
	if (i->i_state & I_NEW) {
		i->i_mtime = i->i_atime = i->i_ctime = current_kernel_time();
		i->i_op = &ns_inode_operations;
		i->i_mode = S_IFREG | 0444;
		i->i_fop = &ns_file_operations;
		PROC_I(i)->ns_ops = ops;
		PROC_I(i)->ns = ns;
		unlock_new_inode(i);
	} else {
		ops->put(ns);
	}
	d_set_d_op(d, &ns_dentry_operations);
	dentry *alias = d_find_alias(i);
	if (alias) {
		dput(d);
		iput(i);
		return alias;
	}
	d_instantiate(d, i);
	return d;
}

/* The task of a link, if the caller may read-trace it. */
static task_struct *traceable_task(inode *i)
{
	task_struct *task = get_proc_task(i);
	if (task && !ptrace_may_access(task, PTRACE_MODE_READ)) {
		put_task_struct(task);
		return nullptr;
	}
	return task;
}

static void *proc_ns_follow_link(dentry *d, walk_state *nd)
{
	inode *i = d->d_inode;
	task_struct *task = traceable_task(i);
	if (!task)
		return ERR_PTR<void>(-EACCES);
	auto *ops = static_cast<const proc_ns_operations *>(PROC_I(i)->ns_ops);
	dentry *ns = proc_ns_get_dentry(i->i_sb, task, ops);
	put_task_struct(task);
	if (IS_ERR(ns))
		return ns;
	path p = { mntget(nd->path.mnt), ns };
	nd_jump_link(nd, &p);
	return nullptr;
}

static int proc_ns_readlink(dentry *d, char *buffer, int buflen)
{
	inode *i = d->d_inode;
	task_struct *task = traceable_task(i);
	if (!task)
		return -EACCES;
	auto *ops = static_cast<const proc_ns_operations *>(PROC_I(i)->ns_ops);
	int len = -ENOENT;
	if (void *ns = ops->get(task)) {
		char name[50];
		len = snprintf(name, sizeof(name), "%s:[%u]", ops->name, ops->inum(ns));
		if (len > buflen)
			len = buflen;
		if (user_write_block(buffer, name, size_t(len)))
			len = -EFAULT;
		ops->put(ns);
	}
	put_task_struct(task);
	return len;
}

static constinit const inode_operations proc_ns_link_inode_operations = {
	.follow_link = proc_ns_follow_link,
	.readlink = proc_ns_readlink,
	.setattr = proc_setattr,
};

static dentry *proc_ns_instantiate(inode *dir, dentry *d, task_struct *task, const void *ptr)
{
	inode *i = proc_pid_make_inode(dir->i_sb, task);
	if (!i)
		return ERR_PTR<dentry>(-ENOENT);
	i->i_mode = S_IFLNK | 0777;
	i->i_op = &proc_ns_link_inode_operations;
	PROC_I(i)->ns_ops = ptr;
	return proc_add_checked(d, i, &pid_dentry_operations);
}

static int proc_ns_dir_readdir(file *f, void *cookie, filldir_t fill)
{
	task_struct *task = get_proc_task(file_inode(f));
	if (!task)
		return -ENOENT;
	int ret = 0;
	if (proc_fill_dots(f, cookie, fill)) {
		ret = 1;
		for (size_t n = size_t(f->f_pos - 2); n < ARRAY_SIZE(ns_entries); n++, f->f_pos++) {
			const proc_ns_operations *ops = ns_entries[n];
			if (proc_fill_cache(f, cookie, fill, ops->name, int(strlen(ops->name)), proc_ns_instantiate, task,
					    ops) < 0) {
				ret = 0;
				break;
			}
		}
	}
	put_task_struct(task);
	return ret;
}

static dentry *proc_ns_dir_lookup(inode *dir, dentry *d, unsigned)
{
	task_struct *task = get_proc_task(dir);
	if (!task)
		return ERR_PTR<dentry>(-ENOENT);
	dentry *result = ERR_PTR<dentry>(-ENOENT);
	for (const proc_ns_operations *ops : ns_entries)
		if (strlen(ops->name) == d->d_name.len && !memcmp(ops->name, d->d_name.name, d->d_name.len))
			result = proc_ns_instantiate(dir, d, task, ops);
	put_task_struct(task);
	return result;
}

constinit const file_operations proc_ns_dir_operations = {
	.read = generic_read_dir,
	.readdir = proc_ns_dir_readdir,
};

constinit const inode_operations proc_ns_dir_inode_operations = {
	.lookup = proc_ns_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

file *proc_ns_fget(int fd)
{
	file *f = fget(unsigned(fd));
	if (!f)
		return ERR_PTR<file>(-EBADF);
	if (f->f_op != &ns_file_operations) {
		fput(f);
		return ERR_PTR<file>(-EINVAL);
	}
	return f;
}

proc_ns *get_proc_ns(inode *i) { return reinterpret_cast<proc_ns *>(&PROC_I(i)->ns); }
