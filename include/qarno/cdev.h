/*
 * Character devices: drivers claim ranges of device numbers under a name
 * and add a cdev that serves a range with their file operations; opening
 * a character-device inode finds the cdev by number (asking for the
 * module "char-major-M-m", then "char-major-M", when none serves it).
 *
 * Lifecycle of a cdev: initialised (one reference, the owner's) -> added
 * (found by number; each open file and each inode that caches it is on
 * its inode list, the files with a reference each) -> deleted (no longer
 * found; the owner's reference dropped) -> released at the last put,
 * which detaches the caching inodes and frees a cdev_alloc'd record.
 *
 * Locks: [R] chrdevs_lock, a mutex, for the claimed regions and the
 * number map; the inode caches and inode lists need none on this
 * processor, as nothing sleeps between their reads and updates.
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/kobject.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct file;
struct file_operations;
struct inode;
struct module;
struct seq_file;

struct cdev {
	kobject kobj;                 /* reference count and name */
	module *owner;                /* the driver's module, or null */
	const file_operations *ops;
	list_head list;               /* inodes caching this cdev, through i_devices */
	dev_t dev;                    /* first number served */
	unsigned count;               /* numbers served */
};

/* Claims [from, from + count), cut at major boundaries: 0, -EBUSY, -EINVAL (past the last number or major 0), -ENOMEM. */
int register_chrdev_region(dev_t from, unsigned count, const char *name);
/* Claims count minors from baseminor of a free major (254 down to 1): 0 with the first number in *dev. */
int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned count);
/* Claims and adds a cdev for fops: the major chosen for major 0, else 0; or a negative error. */
int __register_chrdev(unsigned major, unsigned baseminor, unsigned count, const char *name,
		      const file_operations *fops);
void __unregister_chrdev(unsigned major, unsigned baseminor, unsigned count, const char *name);
inline int register_chrdev(unsigned major, const char *name, const file_operations *fops)
{
	return __register_chrdev(major, 0, 256, name, fops);
}
inline void unregister_chrdev(unsigned major, const char *name) { __unregister_chrdev(major, 0, 256, name); }

/* A zeroed, allocated cdev with one reference, or null. */
cdev *cdev_alloc();
/* An embedded cdev: zeroed, one reference, serving fops. */
void cdev_init(cdev *p, const file_operations *fops);
/* Makes p serve [dev, dev + count): 0 or -ENOMEM. */
int cdev_add(cdev *p, dev_t dev, unsigned count);
/* p is no longer found; the owner's reference goes. */
void cdev_del(cdev *p);
/* Drops a file's reference on the device and its driver's module; null is ignored. */
void cdev_put(cdev *p);

struct backing_dev_info;
/* For devices whose memory user space maps in place (/dev/mem, /dev/kmem). */
extern backing_dev_info directly_mappable_cdev_bdi;

/* The open operation of every character-device inode. */
int chrdev_open(inode *i, file *f);
/* The /proc/devices lines of one slot (0-254): "%3d %s\n", major and name, per claimed region. */
void chrdev_show(seq_file *m, unsigned slot);
/* The slots of chrdev_show. */
constexpr unsigned CHRDEV_MAJOR_HASH_SIZE = 255;
