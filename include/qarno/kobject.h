/*
 * Kernel objects: the reference-counted objects behind the sysfs
 * directories. Until sysfs and sets exist (standins/lib/kobject.cpp) an
 * object is a name, a parent and a reference count whose last put calls
 * its type's release; it appears nowhere.
 *
 * Locks: [a] atomic; [O] the owner, before the object is shared.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/list.h>
#include <qarno/stdarg.h>

struct attribute;
struct kset;
struct kobject;
struct sysfs_dirent;
struct sysfs_ops;

/* The type of an object; release is required, the other words may be null. */
struct kobj_type {
	void (*release)(kobject *kobj); /* frees the record that embeds the object */
	const ::sysfs_ops *sysfs_ops;
	attribute **default_attrs;
	const void *(*child_ns_type)(kobject *kobj);
	const void *(*ns)(kobject *kobj);
};

struct kobject {
	const char *name;   /* [O] kmalloc'd, freed by the last put */
	list_head entry;
	kobject *parent;    /* [O] */
	::kset *kset;
	kobj_type *ktype;   /* [O] */
	sysfs_dirent *sd;
	int kref;           /* [a] 1 after initialisation */
	unsigned state_initialized : 1;
	unsigned state_in_sysfs : 1;
	unsigned state_add_uevent_sent : 1;
	unsigned state_remove_uevent_sent : 1;
	unsigned uevent_suppress : 1;
};

void kobject_init(kobject *kobj, kobj_type *ktype);
/* 0, or -ENOMEM; the old name is freed. */
int kobject_set_name(kobject *kobj, const char *fmt, ...) __printf(2, 3);
int kobject_set_name_vargs(kobject *kobj, const char *fmt, va_list vargs) __printf(2, 0);
inline const char *kobject_name(const kobject *kobj) { return kobj->name; }
/* Null stays null. */
kobject *kobject_get(kobject *kobj);
/* Null is ignored; the last put releases the object and frees its name. */
void kobject_put(kobject *kobj);

/* A new object shown as a directory under parent (null: at the top), or null. */
kobject *kobject_create_and_add(const char *name, kobject *parent);

/* The /sys/fs directory, the parent of the filesystems' objects. */
extern kobject *fs_kobj;
/* The /sys/kernel directory (null until it exists: standins/kernel/ksysfs.cpp). */
extern kobject *kernel_kobj;
