/*
 * Kernel objects for the kobject and uevent tests: a record that embeds
 * an object and counts its releases, with the name the object had when
 * released and what the recording stand-ins had seen by then.
 */
#pragma once

#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/string.h>
#include "tests/standins/fs/sysfs/dir.h"
#include "tests/standins/net/netlink/af_netlink.h"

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
	t->rmdir_before_release = strstr(sysfs_log, "rmdir ") != nullptr;
	t->broadcasts_before_release = netlink_broadcasts;
}

inline kobj_type tobj_ktype = { .release = tobj_release };

/* A fresh, initialised object record. */
inline void tobj_init(tobj *t)
{
	memset(t, 0, sizeof(*t));
	kobject_init(&t->kobj, &tobj_ktype);
}

/* Whether the last broadcast holds the string var, whole, after its header. */
inline bool broadcast_has(const char *var)
{
	const char *p = reinterpret_cast<const char *>(netlink_last.data);
	const char *end = p + netlink_last.len;
	for (p += strlen(p) + 1; p < end; p += strlen(p) + 1)
		if (!strcmp(p, var))
			return true;
	return false;
}
