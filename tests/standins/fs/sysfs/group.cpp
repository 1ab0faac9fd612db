/* The sysfs group, binary-file and link stand-in, recording: see dir.h. */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/string.h>
#include "dir.h"

namespace {

// Writes group, file and link calls to the log shared with the directory code and keeps no state
// of its own. Attribute and link names are compared with sysfs_fail_file before they are logged,
// so a refused name returns -ENOSPC and leaves no line. Link lines are put together in a local
// buffer first, because sysfs_log_call takes just two strings.
const char *dir_name(kobject *kobj) { return kobj ? kobj->name : "/"; }

void log_link(const char *what, kobject *kobj, const char *name, kobject *target)
{
	char line[96];
	snprintf(line, sizeof(line), "%s %s/%s", what, dir_name(kobj), name);
	if (target)
		sysfs_log_call("%s -> %s\n", line, target->name);
	else
		sysfs_log_call("%s\n", line);
}

} // namespace

int sysfs_create_group(kobject *kobj, const attribute_group *grp)
{
	if (grp->name)
		sysfs_log_call("group %s/%s\n", kobj->name, grp->name);
	// A null list counts as empty, and a null pointer ends it. With attributes x, y, z and y set
	// to fail, the line for x stays in the log and z is not reached.
	for (attribute **a = grp->attrs; a && *a; a++) {
		if (sysfs_fail_file && !strcmp(sysfs_fail_file, (*a)->name))
			return -ENOSPC;
		sysfs_log_call("file %s/%s\n", kobj->name, (*a)->name);
	}
	return 0;
}

void sysfs_remove_group(kobject *, const attribute_group *) {}

int sysfs_create_bin_file(kobject *kobj, const bin_attr *attr)
{
	if (sysfs_fail_file && !strcmp(sysfs_fail_file, attr->attr.name))
		return -ENOSPC;
	sysfs_log_call("file %s/%s\n", kobj->name, attr->attr.name);
	return 0;
}

void sysfs_remove_bin_file(kobject *, const bin_attr *) {}

int sysfs_create_link(kobject *kobj, kobject *target, const char *name)
{
	if (sysfs_fail_file && !strcmp(sysfs_fail_file, name))
		return -ENOSPC;
	log_link("link", kobj, name, target);
	return 0;
}

void sysfs_remove_link(kobject *kobj, const char *name) { log_link("unlink", kobj, name, nullptr); }

int sysfs_rename_link(kobject *kobj, kobject *, const char *old_name, const char *new_name)
{
	char line[96];
	snprintf(line, sizeof(line), "%s/%s", dir_name(kobj), old_name);
	sysfs_log_call("relink %s %s\n", line, new_name);
	return 0;
}

int sysfs_schedule_callback(kobject *, void (*func)(void *), void *data, module *)
{
	// The callback runs before this returns, in the caller's own context.
	func(data);
	return 0;
}
