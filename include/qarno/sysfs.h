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
