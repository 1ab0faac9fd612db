/*
 * /proc/net: every network namespace has its own tree of entries, kept
 * outside /proc's list and reached through /proc/PID/net of a process of
 * that namespace; /proc/net itself is a link to self/net.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/nsproxy.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <net/net_namespace.h>
#include "internal.h"

// Serves /proc/PID/net from the tree of the namespace that process lives in. Setting up a
// namespace builds a root entry whose data field points back at it, with a "stat" directory below,
// and leaving it takes both down. The directory operations find the process's namespace, hold a
// reference while they work on its tree and then drop it. Opening a file goes the other way: the
// namespace is read from the data of the entry's parent.
static net *get_proc_net(const inode *i)
{
	proc_dir_entry *parent = PDE(i)->parent;
	return parent ? static_cast<net *>(parent->data) : nullptr;
}

int seq_open_net(inode *i, file *f, const seq_operations *ops, int size)
{
	net *ns = get_proc_net(i);
	if (!ns)
		return -ENXIO;
	// The block returned is written through seq_net_private, so a caller's larger private
	// structure must begin with one and size must cover it.
	auto *p = static_cast<seq_net_private *>(__seq_open_private(f, ops, size));
	if (!p)
		return -ENOMEM;
	p->net = ns;
	return 0;
}

int single_open_net(inode *i, file *f, int (*show)(seq_file *m, void *v))
{
	net *ns = get_proc_net(i);
	if (!ns)
		return -ENXIO;
	int err = single_open(f, show, ns);
	return err > 0 ? 0 : err;
}

int seq_release_net(inode *i, file *f) { return seq_release_private(i, f); }

int single_release_net(inode *i, file *f) { return single_release(i, f); }

/* The namespace of the directory's process, with a reference, or null once it has gone. */
static net *get_proc_task_net(inode *dir)
{
	task_struct *task = get_proc_task(dir);
	if (!task)
		return nullptr;
	net *ns = nullptr;
	// The namespace reference has to be taken before the task is let go, since the task is what
	// leads to it.
	if (task->nsproxy && task->nsproxy->net_ns)
		ns = get_net(task->nsproxy->net_ns);
	put_task_struct(task);
	return ns;
}

static dentry *proc_tgid_net_lookup(inode *dir, dentry *d, unsigned)
{
	net *ns = get_proc_task_net(dir);
	if (!ns)
		return static_cast<dentry *>(ERR_PTR(-ENOENT));
	dentry *r = proc_lookup_de(ns->proc_net, dir, d);
	put_net(ns);
	return r;
}

static int proc_tgid_net_getattr(vfsmount *, dentry *d, kstat *stat)
{
	inode *i = d->d_inode;
	generic_fillattr(i, stat);
	net *ns = get_proc_task_net(i);
	if (ns) {
		// The link count comes from the namespace's own root entry; once the process has gone, the
		// inode's generic value stays.
		stat->nlink = ns->proc_net->nlink;
		put_net(ns);
	}
	return 0;
}

static int proc_tgid_net_readdir(file *f, void *cookie, filldir_t fill)
{
	net *ns = get_proc_task_net(file_inode(f));
	if (!ns)
		return -EINVAL;
	int r = proc_readdir_de(ns->proc_net, f, cookie, fill);
	put_net(ns);
	return r;
}

constinit const inode_operations proc_net_inode_operations = {
	.lookup = proc_tgid_net_lookup,
	.getattr = proc_tgid_net_getattr,
};

constinit const file_operations proc_net_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = proc_tgid_net_readdir,
};

static int proc_net_ns_init(net *ns)
{
	// The 4 extra bytes hold "net" and its terminator behind the structure; namelen below is 3,
	// without the terminator.
	auto *netd = static_cast<proc_dir_entry *>(kmalloc(sizeof(proc_dir_entry) + 4, GFP_KERNEL | __GFP_ZERO));
	if (!netd)
		return -ENOMEM;
	memcpy(netd->name, "net", 4);
	netd->namelen = 3;
	netd->data = ns;
	netd->nlink = 2;
	netd->parent = &proc_root;
	netd->count = 1;
	INIT_LIST_HEAD(&netd->pde_openers);
	proc_dir_entry *stat = proc_net_mkdir(ns, "stat", netd);
	if (!stat) {
		kfree(netd);
		return -EEXIST;
	}
	// Published after both allocations succeeded, so a failed init leaves no pointer to the freed
	// entry.
	ns->proc_net = netd;
	ns->proc_net_stat = stat;
	return 0;
}

static void proc_net_ns_exit(net *ns)
{
	// "stat" goes first, as its removal is made through the parent entry that is freed next.
	remove_proc_entry("stat", ns->proc_net);
	kfree(ns->proc_net);
	ns->proc_net = ns->proc_net_stat = nullptr;
}

static pernet_operations proc_net_ns_ops = {
	.list = {},
	.init = proc_net_ns_init,
	.exit = proc_net_ns_exit,
};

int proc_net_init()
{
	proc_symlink("net", nullptr, "self/net");
	return register_pernet_subsys(&proc_net_ns_ops);
}
