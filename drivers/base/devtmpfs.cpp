/*
 * devtmpfs: a memory filesystem with a node for every device that has a
 * number. The thread "kdevtmpfs" alone changes it, from a mount namespace
 * of its own whose root is the filesystem, so that its names cannot reach
 * any other tree. A request lives on its sender's stack until the thread
 * has answered it; the pending ones form a stack, handled newest first.
 * Only nodes and directories the thread made carry its mark (i_private
 * is &thread), and only those does it ever remove. A node is removed
 * under the name it was made with: a devnode callback that cannot
 * allocate its name gives none, and the device's own name stands in.
 */
#include <qarno/attr.h>
#include <qarno/blkdev.h>
#include <qarno/completion.h>
#include <qarno/dcache.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/list.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include <qarno/printk.h>
#include <qarno/shmem_fs.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "base.h"

/* The thread; null when set-up failed, and then every request is a no-op. */
static constinit task_struct *thread;
static constinit int mount_dev = 1;

struct req {
	req *next; /* the next older request */
	completion done;
	int err;
	const char *name; /* below the filesystem's root */
	umode_t mode;     /* with the type bits; 0: remove */
	device *dev;
};

/* The nodes made, by device, with their names; the thread's alone. */
struct made_node {
	list_head link;
	device *dev;
	char *name;
};
static LIST_HEAD(made_nodes);

static made_node *made_node_of(const device *dev)
{
	made_node *m;
	list_for_each_entry(m, &made_nodes, link)
		if (m->dev == dev)
			return m;
	return nullptr;
}

/* Pending requests, newest first; changed with interrupts masked. */
static constinit req *requests;
static constinit completion setup_done;

static int __init mount_param(char *str)
{
	mount_dev = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("devtmpfs.mount=", mount_param, 072);

/* One tmpfs instance whatever the number of mounts. */
static dentry *dev_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_single(type, flags, data, shmem_fill_super);
}

static constinit fs_type dev_fs_type = {
	.name = "devtmpfs",
	.mount = dev_mount,
	.kill_sb = kill_litter_super,
};

static bool is_block(const device *dev) { return dev->cls == &block_class; }

static int submit(req *r, const char *tmp)
{
	init_completion(&r->done);
	{
		guard<irqsave> g;
		r->next = requests;
		requests = r;
	}
	wake_up_process(thread);
	wait_for_completion(&r->done);
	kfree(tmp);
	return r->err;
}

int devtmpfs_create_node(device *dev)
{
	if (!thread)
		return 0;
	req r = {};
	const char *tmp;
	r.name = device_get_devnode(dev, &r.mode, &tmp);
	if (!r.name)
		return -ENOMEM;
	if (!r.mode)
		r.mode = 0600;
	r.mode |= is_block(dev) ? S_IFBLK : S_IFCHR;
	r.dev = dev;
	return submit(&r, tmp);
}

int devtmpfs_delete_node(device *dev)
{
	if (!thread)
		return 0;
	req r = {};
	const char *tmp;
	/* Asked for a mode too, which is dropped: devnode callbacks may count on one. */
	umode_t unused = 0;
	r.name = device_get_devnode(dev, &unused, &tmp);
	if (!r.name)
		return -ENOMEM;
	r.dev = dev;
	return submit(&r, tmp);
}

static int dev_mkdir(const char *name, umode_t mode)
{
	path p;
	dentry *d = kern_path_create(AT_FDCWD, name, &p, WALK_DIRECTORY);
	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	int err = vfs_mkdir(p.dentry->d_inode, d, mode);
	if (!err)
		d->d_inode->i_private = &thread;
	done_path_create(&p, d);
	return err;
}

/* Every missing directory of nodepath, from the top. */
static int create_path(const char *nodepath)
{
	char *path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return -ENOMEM;
	int err = 0;
	for (char *s = path; (s = strchr(s, '/')); s++) {
		*s = 0;
		err = dev_mkdir(path, 0755);
		if (err && err != -EEXIST)
			break;
		*s = '/';
	}
	kfree(path);
	return err;
}

static void delete_path(const char *nodepath);
static int handle_remove(const char *nodename, device *dev);

static int handle_create(const char *nodename, umode_t mode, device *dev)
{
	auto *m = static_cast<made_node *>(kmalloc(sizeof(made_node), GFP_KERNEL));
	char *name = kstrdup(nodename, GFP_KERNEL);
	if (!m || !name) {
		kfree(name);
		kfree(m);
		return -ENOMEM;
	}
	path p;
	dentry *d = kern_path_create(AT_FDCWD, nodename, &p, 0);
	bool made_path = false;
	if (d == ERR_PTR<dentry>(-ENOENT)) {
		create_path(nodename);
		made_path = true;
		d = kern_path_create(AT_FDCWD, nodename, &p, 0);
	}
	/* Directories made for a node that failed go with it: no removal will find them. */
	if (IS_ERR(d)) {
		if (made_path)
			delete_path(nodename);
		kfree(name);
		kfree(m);
		return (int)PTR_ERR(d);
	}
	int err = vfs_mknod(p.dentry->d_inode, d, mode, dev->devt);
	if (!err) {
		/* Exactly the mode asked for, whatever mask the creation met. */
		attr_change a = {};
		a.valid = ATTR_MODE;
		a.mode = mode;
		inode *i = d->d_inode;
		mutex_lock(&i->i_mutex);
		notify_change(d, &a);
		mutex_unlock(&i->i_mutex);
		i->i_private = &thread;
	}
	done_path_create(&p, d);
	if (err) {
		if (made_path)
			delete_path(nodename);
		kfree(name);
		kfree(m);
		return err;
	}
	m->dev = dev;
	m->name = name;
	list_add(&m->link, &made_nodes);
	return 0;
}

static int dev_rmdir(const char *name)
{
	path parent;
	dentry *d = kern_path_locked(name, &parent);
	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	int err;
	if (!d->d_inode)
		err = -ENOENT;
	else if (d->d_inode->i_private != &thread)
		err = -EPERM;
	else
		err = vfs_rmdir(parent.dentry->d_inode, d);
	dput(d);
	mutex_unlock(&parent.dentry->d_inode->i_mutex);
	path_put(&parent);
	return err;
}

/*
 * The directories of nodepath from the innermost out, until one is not
 * ours or not empty; missing ones are passed over, as a create that
 * failed half-way leaves only the upper ones.
 */
static void delete_path(const char *nodepath)
{
	char *path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return;
	for (char *base; (base = strrchr(path, '/'));) {
		*base = 0;
		int err = dev_rmdir(path);
		if (err && err != -ENOENT)
			break;
	}
	kfree(path);
}

/* Ours, of the device's type and number. */
static bool dev_mynode(const device *dev, const inode *i, const kstat *st)
{
	if (i->i_private != &thread)
		return false;
	if (is_block(dev) ? !S_ISBLK(st->mode) : !S_ISCHR(st->mode))
		return false;
	return st->rdev == dev->devt;
}

static int handle_remove(const char *nodename, device *dev)
{
	path parent;
	dentry *d = kern_path_locked(nodename, &parent);
	if (IS_ERR(d)) {
		/* A create that failed half-way may have left the upper directories. */
		if (strchr(nodename, '/'))
			delete_path(nodename);
		return (int)PTR_ERR(d);
	}
	int err = 0;
	if (d->d_inode) {
		kstat st;
		path p = { parent.mnt, d };
		err = vfs_getattr(&p, &st);
		if (!err && dev_mynode(dev, d->d_inode, &st)) {
			/* No access left through any other link to it. */
			attr_change a = {};
			a.valid = ATTR_UID | ATTR_GID | ATTR_MODE;
			a.mode = st.mode & ~07777;
			inode *i = d->d_inode;
			mutex_lock(&i->i_mutex);
			notify_change(d, &a);
			mutex_unlock(&i->i_mutex);
			err = vfs_unlink(parent.dentry->d_inode, d);
		}
	} else {
		err = -ENOENT;
	}
	dput(d);
	mutex_unlock(&parent.dentry->d_inode->i_mutex);
	path_put(&parent);
	if (strchr(nodename, '/'))
		delete_path(nodename);
	return err;
}

static int handle(const char *name, umode_t mode, device *dev)
{
	if (mode)
		return handle_create(name, mode, dev);
	made_node *m = made_node_of(dev);
	if (!m)
		return handle_remove(name, dev);
	list_del(&m->link);
	int err = handle_remove(m->name, dev);
	kfree(m->name);
	kfree(m);
	return err;
}

static int devtmpfsd(void *p)
{
	int *result = static_cast<int *>(p);
	char options[] = "mode=0755";
	set_addr_limit(KERNEL_ADDR_LIMIT);
	int err = (int)sys_unshare(CLONE_NEWNS);
	if (!err)
		err = (int)do_mount("devtmpfs", "/", "devtmpfs", MS_SILENT, options);
	if (err) {
		*result = err;
		complete(&setup_done);
		return err;
	}
	/* ".." from the root enters what is mounted on it. */
	sys_chdir("/..");
	sys_chroot(".");
	complete(&setup_done);
	for (;;) {
		local_irq_disable();
		while (requests) {
			req *r = requests;
			requests = nullptr;
			local_irq_enable();
			while (r) {
				req *next = r->next;
				r->err = handle(r->name, r->mode, r->dev);
				complete(&r->done);
				r = next;
			}
			local_irq_disable();
		}
		current->state = TASK_INTERRUPTIBLE;
		local_irq_enable();
		schedule();
	}
}

int __init devtmpfs_init()
{
	int err = register_filesystem(&dev_fs_type);
	if (err) {
		printk(KERN_ERR "devtmpfs: unable to register devtmpfs type %i\n", err);
		return err;
	}
	init_completion(&setup_done);
	task_struct *t = kthread_create(devtmpfsd, &err, "kdevtmpfs");
	if (IS_ERR(t)) {
		err = (int)PTR_ERR(t);
	} else {
		wake_up_process(t);
		wait_for_completion(&setup_done);
	}
	if (err) {
		printk(KERN_ERR "devtmpfs: unable to create devtmpfs %i\n", err);
		unregister_filesystem(&dev_fs_type);
		return err;
	}
	/* Only a thread whose set-up succeeded is asked for anything. */
	thread = t;
	printk(KERN_INFO "devtmpfs: initialized\n");
	return 0;
}

int devtmpfs_mount(const char *mntdir)
{
	if (!mount_dev || !thread)
		return 0;
	int err = (int)do_mount("devtmpfs", mntdir, "devtmpfs", MS_SILENT, nullptr);
	if (err)
		printk(KERN_INFO "devtmpfs: error mounting %i\n", err);
	else
		printk(KERN_INFO "devtmpfs: mounted\n");
	return err;
}
