/*
 * /proc inodes: the records in "proc_inode_cache", inodes made for tree
 * entries, and the wrappers through which every regular file of the tree
 * is used. A wrapper enters the owner's operation only as a counted call,
 * so that removal can wait for it; every successful open gets exactly one
 * release, from close or from the remover.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/libfs.h>
#include <qarno/pagemap.h>
#include <qarno/pid.h>
#include <qarno/poll.h>
#include <qarno/proc_ns.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/sysctl.h>
#include "internal.h"

static constinit kmem_cache *proc_inode_cachep = nullptr;

static inode *proc_alloc_inode(super_block *)
{
	auto *ei = (proc_inode *)kmem_cache_alloc(proc_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	ei->pid = nullptr;
	ei->fd = 0;
	ei->op = nullptr;
	ei->pde = nullptr;
	ei->sysctl = nullptr;
	ei->sysctl_entry = nullptr;
	ei->ns = nullptr;
	ei->ns_ops = nullptr;
	inode *i = &ei->vfs_inode;
	i->i_mtime = i->i_atime = i->i_ctime = current_kernel_time();
	return i;
}

static void proc_i_callback(rcu_callback *head)
{
	kmem_cache_free(proc_inode_cachep, PROC_I(container_of(head, inode, i_rcu)));
}

static void proc_destroy_inode(inode *i) { call_rcu_sched(&i->i_rcu, proc_i_callback); }


static void proc_evict_inode(inode *i)
{
	truncate_inode_pages(&i->i_data, 0);
	clear_inode(i);
	proc_inode *ei = PROC_I(i);
	put_pid(ei->pid);
	ei->pid = nullptr;
	if (ei->pde)
		pde_put(ei->pde);
	if (ei->sysctl) {
		ctl_table_header *head = ei->sysctl;
		ei->sysctl = nullptr;
		ei->sysctl_entry = nullptr;
		sysctl_head_put(head);
	}
	if (ei->ns && ei->ns_ops) {
		static_cast<const proc_ns_operations *>(ei->ns_ops)->put(ei->ns);
		ei->ns = nullptr;
	}
}

static void init_once(void *foo) { inode_init_once(&((proc_inode *)foo)->vfs_inode); }

void proc_init_inodecache()
{
	proc_inode_cachep = kmem_cache_create("proc_inode_cache", sizeof(proc_inode), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD | SLAB_PANIC, init_once);
}

int proc_show_options(seq_file *m, dentry *root);
int proc_remount(super_block *sb, int *flags, char *data);

constinit const super_operations proc_sops = {
	.alloc_inode = proc_alloc_inode,
	.destroy_inode = proc_destroy_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = proc_evict_inode,
	.statfs = simple_statfs,
	.remount_fs = proc_remount,
	.show_options = proc_show_options,
};

/* A counted call of one owner operation: what the wrapper returns once removal began comes first. */
template <typename R, typename Op, typename Call>
static R counted(proc_dir_entry *pde, R removed, Op file_operations::*slot, Call call)
{
	if (!pde_users_inc(pde))
		return removed;
	Op op = pde->proc_fops->*slot;
	R rv = call(op);
	pde_users_dec(pde);
	return rv;
}

static loff_t proc_reg_llseek(file *f, loff_t offset, int whence)
{
	return counted(PDE(file_inode(f)), loff_t(-EINVAL), &file_operations::llseek,
		       [&](auto op) { return (op ? op : default_llseek)(f, offset, whence); });
}

static ssize_t proc_reg_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	return counted(PDE(file_inode(f)), ssize_t(-EIO), &file_operations::read,
		       [&](auto op) { return op ? op(f, buf, count, ppos) : ssize_t(-EIO); });
}

static ssize_t proc_reg_write(file *f, const char *buf, size_t count, loff_t *ppos)
{
	return counted(PDE(file_inode(f)), ssize_t(-EIO), &file_operations::write,
		       [&](auto op) { return op ? op(f, buf, count, ppos) : ssize_t(-EIO); });
}

constexpr unsigned READ_AND_WRITE = POLLIN | POLLOUT | POLLRDNORM;

static unsigned proc_reg_poll(file *f, poll_table *pt)
{
	return counted(PDE(file_inode(f)), READ_AND_WRITE, &file_operations::poll,
		       [&](auto op) { return op ? op(f, pt) : READ_AND_WRITE; });
}

static long proc_reg_unlocked_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	return counted(PDE(file_inode(f)), long(-ENOTTY), &file_operations::unlocked_ioctl,
		       [&](auto op) { return op ? op(f, cmd, arg) : long(-ENOTTY); });
}

static int proc_reg_mmap(file *f, vm_area_struct *vma)
{
	return counted(PDE(file_inode(f)), -EIO, &file_operations::mmap,
		       [&](auto op) { return op ? op(f, vma) : -EIO; });
}

static int proc_reg_open(inode *i, file *f)
{
	proc_dir_entry *pde = PDE(i);
	auto *o = (proc_entry_opener *)kmalloc(sizeof(proc_entry_opener), GFP_KERNEL);
	if (!o)
		return -ENOMEM;
	if (!pde_users_inc(pde)) {
		kfree(o);
		return -ENOENT;
	}
	int (*open)(inode *, file *) = pde->proc_fops->open;
	int (*release)(inode *, file *) = pde->proc_fops->release;
	int rv = open ? open(i, f) : 0;
	if (rv == 0 && release) {
		o->ino = i;
		o->f = f;
		o->release = release;
		list_add(&o->lh, &pde->pde_openers);
	} else {
		kfree(o);
	}
	pde_users_dec(pde);
	return rv;
}

static proc_entry_opener *find_opener(proc_dir_entry *pde, inode *i, file *f)
{
	proc_entry_opener *o;
	list_for_each_entry(o, &pde->pde_openers, lh)
		if (o->ino == i && o->f == f)
			return o;
	return nullptr;
}

static int proc_reg_release(inode *i, file *f)
{
	proc_dir_entry *pde = PDE(i);
	proc_entry_opener *o = find_opener(pde, i, f);
	if (!pde->proc_fops) {
		/* Removal began: the remover has called release unless the opener is still listed. */
		if (!o)
			return 0;
		list_del(&o->lh);
		int rv = o->release(i, f);
		kfree(o);
		return rv;
	}
	pde_users_inc(pde);
	int (*release)(inode *, file *) = pde->proc_fops->release;
	if (o) {
		list_del(&o->lh);
		kfree(o);
	}
	int rv = release ? release(i, f) : 0;
	pde_users_dec(pde);
	return rv;
}

static constinit const file_operations proc_reg_file_ops = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
};

inode *proc_get_inode(super_block *sb, proc_dir_entry *de)
{
	inode *i = new_inode_pseudo(sb);
	if (!i) {
		pde_put(de);
		return nullptr;
	}
	i->i_ino = de->low_ino;
	i->i_mtime = i->i_atime = i->i_ctime = current_kernel_time();
	PROC_I(i)->pde = de;
	if (de->mode) {
		i->i_mode = de->mode;
		i->i_uid = de->uid;
		i->i_gid = de->gid;
	}
	if (de->size)
		i->i_size = de->size;
	if (de->nlink)
		set_nlink(i, de->nlink);
	if (de->proc_iops)
		i->i_op = de->proc_iops;
	if (de->proc_fops)
		i->i_fop = S_ISREG(i->i_mode) ? &proc_reg_file_ops : de->proc_fops;
	return i;
}
