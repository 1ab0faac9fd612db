/* /proc/self: a link to the reader's own process directory. */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include "internal.h"

static pid_t reader_tgid(dentry *d)
{
	auto *ns = static_cast<pid_ns *>(d->d_sb->s_fs_info);
	return task_tgid_nr_ns(get_current(), ns);
}

static int proc_self_readlink(dentry *d, char *buffer, int buflen)
{
	pid_t tgid = reader_tgid(d);
	if (!tgid)
		return -ENOENT;
	char tmp[12];
	snprintf(tmp, sizeof(tmp), "%d", tgid);
	return vfs_readlink(d, buffer, buflen, tmp);
}

static void *proc_self_follow_link(dentry *d, walk_state *nd)
{
	pid_t tgid = reader_tgid(d);
	char *name = ERR_PTR<char>(-ENOENT);
	if (tgid) {
		name = (char *)kmalloc(12, GFP_KERNEL);
		if (!name)
			name = ERR_PTR<char>(-ENOMEM);
		else
			snprintf(name, 12, "%d", tgid);
	}
	nd_set_link(nd, name);
	return nullptr;
}

static void proc_self_put_link(dentry *, walk_state *nd, void *)
{
	char *s = nd_get_link(nd);
	if (!IS_ERR(s))
		kfree(s);
}

static constinit const inode_operations proc_self_inode_operations = {
	.follow_link = proc_self_follow_link,
	.readlink = proc_self_readlink,
	.put_link = proc_self_put_link,
};

void proc_self_init()
{
	proc_dir_entry *self = proc_create_data("self", S_IFLNK | 0777, nullptr, nullptr, nullptr);
	if (self)
		self->proc_iops = &proc_self_inode_operations;
}
