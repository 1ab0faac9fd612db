/*
 * Kernel objects for the kobject and uevent tests: a record that embeds
 * an object and counts its releases, with the name the object had when
 * released, whether its sysfs directory was gone by then, and what the
 * uevent listener had received.
 */
#pragma once

#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/string.h>
#include "fs/sysfs/sysfs.h"
#include "tests/ktest/uevent_listener.h"

struct tobj {
	kobject kobj;
	int releases;
	char name_at_release[16];
	bool rmdir_before_release;
	int broadcasts_before_release;
};

inline void tobj_release(kobject *kobj)
{
	tobj *t = container_of(kobj, tobj, kobj);
	t->releases++;
	strlcpy(t->name_at_release, kobj->name ? kobj->name : "", sizeof(t->name_at_release));
	t->rmdir_before_release = kobj->sd == nullptr;
	t->broadcasts_before_release = uevents::received();
}

inline kobj_type tobj_ktype = { .release = tobj_release };

/* A fresh, initialised object record. */
inline void tobj_init(tobj *t)
{
	memset(t, 0, sizeof(*t));
	kobject_init(&t->kobj, &tobj_ktype);
}

/* The sysfs node named name under parent's directory (the root for null), or null; for comparison only. */
inline sysfs_dirent *sysfs_child(kobject *parent, const char *name)
{
	sysfs_dirent *dir = parent ? parent->sd : &sysfs_root;
	sysfs_dirent *sd = dir ? sysfs_get_dirent(dir, nullptr, name) : nullptr;
	sysfs_put(sd);
	return sd;
}

/* Whether the last broadcast holds the string var, whole, after its header. */
inline bool broadcast_has(const char *var)
{
	const char *p = reinterpret_cast<const char *>(uevents::last().data);
	const char *end = p + uevents::last().len;
	for (p += strlen(p) + 1; p < end; p += strlen(p) + 1)
		if (!strcmp(p, var))
			return true;
	return false;
}
