/*
 * sysfs: the filesystem of the kernel objects. Each added kobject is a
 * directory; its type's attributes are files read and written through the
 * type's sysfs_ops. The directory calls are stand-ins until sysfs exists
 * (standins/fs/sysfs/dir.cpp).
 */
#pragma once

#include <qarno/types.h>

struct kobject;

/* An attribute file: the name is not copied; mode holds permission bits only. */
struct attribute {
	const char *name;
	u16 mode;
};

/* One per object type; show formats into a page, store returns the count taken; namespace may be null. */
struct sysfs_ops {
	ssize_t (*show)(kobject *kobj, attribute *attr, char *buf);
	ssize_t (*store)(kobject *kobj, attribute *attr, const char *buf, size_t count);
	const void *(*ns)(kobject *kobj, const attribute *attr);
};

/* Start-up, before the root mount tree is built: 0 or a negative error. */
int sysfs_init();

/* The object's directory under its parent's (the root without one); 0 or a negative error. */
int sysfs_create_dir(kobject *kobj);
/* Removes the directory and its files, not its child directories. */
void sysfs_remove_dir(kobject *kobj);
int sysfs_rename_dir(kobject *kobj, const char *new_name);
/* Into new_parent's directory, or the root when it is null. */
int sysfs_move_dir(kobject *kobj, kobject *new_parent);
int sysfs_create_file(kobject *kobj, const attribute *attr);
void sysfs_remove_file(kobject *kobj, const attribute *attr);

/* Files of one group; without a name they go straight into the object's directory. */
struct attribute_group {
	const char *name;
	u16 (*is_visible)(kobject *kobj, attribute *attr, int n); /* 0 hides; may be null */
	attribute **attrs; /* null-terminated */
};

struct file;
struct vm_area_struct;
/* A binary file: read and write see raw bytes at an offset; size 0 is unbounded. */
struct bin_attr {
	attribute attr;
	u32 size;
	void *priv;
	ssize_t (*read)(file *f, kobject *kobj, bin_attr *attr, char *buf, loff_t off, size_t count);
	ssize_t (*write)(file *f, kobject *kobj, bin_attr *attr, char *buf, loff_t off, size_t count);
	int (*mmap)(file *f, kobject *kobj, bin_attr *attr, vm_area_struct *vma);
};

int sysfs_create_group(kobject *kobj, const attribute_group *grp);
void sysfs_remove_group(kobject *kobj, const attribute_group *grp);
int sysfs_create_bin_file(kobject *kobj, const bin_attr *attr);
void sysfs_remove_bin_file(kobject *kobj, const bin_attr *attr);
/* A link name in kobj's directory (the root without one) to target's directory. */
int sysfs_create_link(kobject *kobj, kobject *target, const char *name);
void sysfs_remove_link(kobject *kobj, const char *name);
int sysfs_rename_link(kobject *kobj, kobject *target, const char *old_name, const char *new_name);
/* Runs func(data) later from a worker, so that a store may remove its own object. */
struct module;
int sysfs_schedule_callback(kobject *kobj, void (*func)(void *data), void *data, module *owner);
