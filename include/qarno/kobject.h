/* Kernel objects: the reference-counted objects behind the sysfs directories. */
#pragma once

struct kobject;

/* A new object shown as a directory under parent (null: at the top), or null. */
kobject *kobject_create_and_add(const char *name, kobject *parent);

/* The /sys/fs directory, the parent of the filesystems' objects. */
extern kobject *fs_kobj;
