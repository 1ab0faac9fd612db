/*
 * sysfs: the filesystem of the kernel objects. Each added kobject is a
 * directory; its type's attributes are files read and written through the
 * type's sysfs_ops, one page of text at a time; binary files pass raw
 * bytes to their owner; links point at other objects' directories.
 */
#pragma once

#include <qarno/types.h>

struct file;
struct kobject;
struct module;
struct sysfs_dirent;
struct vm_area_struct;

/* An attribute file: the name is not copied; mode holds permission bits only. */
struct attribute {
	const char *name;
	u16 mode;
};

/* Files made together; with a name they go into a subdirectory of it. */
struct attribute_group {
	const char *name;
	/* may be null; 0 hides the attribute, anything else is ORed into its mode */
	u16 (*is_visible)(kobject *kobj, attribute *attr, int n);
	attribute **attrs; /* null-terminated */
};

/* One per object type; show formats into a page, store returns the count taken; namespace may be null. */
struct sysfs_ops {
	ssize_t (*show)(kobject *kobj, attribute *attr, char *buf);
	ssize_t (*store)(kobject *kobj, attribute *attr, const char *buf, size_t count);
	const void *(*ns)(kobject *kobj, const attribute *attr);
};

/* A binary file; size 0 is no limit. Each callback may be null. */
struct bin_attr {
	attribute attr;
	u32 size;
	void *priv;
	ssize_t (*read)(file *f, kobject *kobj, bin_attr *attr, char *buf, loff_t off, size_t count);
	ssize_t (*write)(file *f, kobject *kobj, bin_attr *attr, char *buf, loff_t off, size_t count);
	int (*mmap)(file *f, kobject *kobj, bin_attr *attr, vm_area_struct *vma);
};

/* Start-up, before the first kobject is added: 0 or a negative error. */
int sysfs_init();

/* The object's directory under its parent's (the root without one); 0 or a negative error. */
int sysfs_create_dir(kobject *kobj);
/* Removes the directory and its files, not its child directories. */
void sysfs_remove_dir(kobject *kobj);
int sysfs_rename_dir(kobject *kobj, const char *new_name);
/* Into new_parent's directory, or the root when it is null. */
int sysfs_move_dir(kobject *kobj, kobject *new_parent);

sysfs_dirent *sysfs_get(sysfs_dirent *sd);
void sysfs_put(sysfs_dirent *sd);
/* The child of that name and tag, referenced, or null. */
sysfs_dirent *sysfs_get_dirent(sysfs_dirent *parent, const void *ns, const char *name);

int sysfs_create_file(kobject *kobj, const attribute *attr);
int sysfs_create_files(kobject *kobj, const attribute **attrs);
void sysfs_remove_file(kobject *kobj, const attribute *attr);
void sysfs_remove_files(kobject *kobj, const attribute **attrs);
int sysfs_add_file_to_group(kobject *kobj, const attribute *attr, const char *group);
void sysfs_remove_file_from_group(kobject *kobj, const attribute *attr, const char *group);
int sysfs_chmod_file(kobject *kobj, const attribute *attr, u16 mode);
/* Wakes the pollers of an attribute file; dir and attr may be null. */
void sysfs_notify(kobject *kobj, const char *dir, const char *attr);
void sysfs_notify_dirent(sysfs_dirent *sd);
/* Runs func(data) on the "sysfsd" queue, one request per object at a time. */
int sysfs_schedule_callback(kobject *kobj, void (*func)(void *), void *data, module *owner);

int sysfs_create_group(kobject *kobj, const attribute_group *grp);
int sysfs_update_group(kobject *kobj, const attribute_group *grp);
void sysfs_remove_group(kobject *kobj, const attribute_group *grp);
int sysfs_merge_group(kobject *kobj, const attribute_group *grp);
void sysfs_unmerge_group(kobject *kobj, const attribute_group *grp);
int sysfs_add_link_to_group(kobject *kobj, const char *group, kobject *target, const char *link);
void sysfs_remove_link_from_group(kobject *kobj, const char *group, const char *link);

int sysfs_create_bin_file(kobject *kobj, const bin_attr *attr);
void sysfs_remove_bin_file(kobject *kobj, const bin_attr *attr);

/* kobj null: the link goes into the root. */
int sysfs_create_link(kobject *kobj, kobject *target, const char *name);
int sysfs_create_link_nowarn(kobject *kobj, kobject *target, const char *name);
int sysfs_create_link_sd(sysfs_dirent *dir, kobject *target, const char *name);
void sysfs_remove_link(kobject *kobj, const char *name);
void sysfs_delete_link(kobject *kobj, kobject *target, const char *name);
int sysfs_rename_link(kobject *kobj, kobject *target, const char *old_name, const char *new_name);
