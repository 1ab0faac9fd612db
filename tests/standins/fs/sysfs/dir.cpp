/* The sysfs directory stand-in, recording: see dir.h. */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/string.h>
#include "dir.h"

// Keeps a fixed table of directories and appends a line to one text log for the calls it accepts.
// Creating, renaming and moving first look for the wanted name under the wanted parent and return
// -EEXIST before anything is logged or changed; then the line is written and the table entry
// updated. Creating a file just checks sysfs_fail_file and logs.
constinit char sysfs_log[SYSFS_LOG_LEN];
constinit const char *sysfs_fail_file;

namespace {

// A null kobj marks a free slot: the table starts that way, and sysfs_remove_dir frees an entry by
// clearing this field alone.
struct dir_entry {
	kobject *kobj, *parent;
	char name[32];
};
constinit dir_entry dirs[256];

} // namespace

void sysfs_log_call(const char *fmt, const char *a, const char *b)
{
	// The log stays terminated, so n is at most SYSFS_LOG_LEN - 1 and the size passed on is at
	// least 1; text that does not fit is cut.
	size_t n = strlen(sysfs_log);
	snprintf(sysfs_log + n, sizeof(sysfs_log) - n, fmt, a, b);
}

namespace {

dir_entry *find(kobject *parent, const char *name)
{
	for (dir_entry &d : dirs)
		if (d.kobj && d.parent == parent && !strcmp(d.name, name))
			return &d;
	return nullptr;
}

dir_entry *find_obj(kobject *kobj)
{
	for (dir_entry &d : dirs)
		if (d.kobj == kobj)
			return &d;
	return nullptr;
}

} // namespace

void sysfs_log_clear() { sysfs_log[0] = '\0'; }

int sysfs_create_dir(kobject *kobj)
{
	if (find(kobj->parent, kobj->name))
		return -EEXIST;
	sysfs_log_call("mkdir %s\n", kobj->name);
	for (dir_entry &d : dirs)
		if (!d.kobj) {
			d = { kobj, kobj->parent, {} };
			strlcpy(d.name, kobj->name, sizeof(d.name));
			break;
		}
	return 0;
}

void sysfs_remove_dir(kobject *kobj)
{
	sysfs_log_call("rmdir %s\n", kobj->name);
	if (dir_entry *d = find_obj(kobj))
		d->kobj = nullptr;
}

int sysfs_rename_dir(kobject *kobj, const char *new_name)
{
	if (find(kobj->parent, new_name))
		return -EEXIST;
	sysfs_log_call("rename %s %s\n", kobj->name, new_name);
	// Only the table's copy of the name changes here; kobj->name is left as it was.
	if (dir_entry *d = find_obj(kobj))
		strlcpy(d->name, new_name, sizeof(d->name));
	return 0;
}

int sysfs_move_dir(kobject *kobj, kobject *new_parent)
{
	if (find(new_parent, kobj->name))
		return -EEXIST;
	sysfs_log_call("move %s %s\n", kobj->name, new_parent ? new_parent->name : "/");
	if (dir_entry *d = find_obj(kobj))
		d->parent = new_parent;
	return 0;
}

int sysfs_create_file(kobject *kobj, const attribute *attr)
{
	if (sysfs_fail_file && !strcmp(sysfs_fail_file, attr->name))
		return -ENOSPC;
	sysfs_log_call("file %s/%s\n", kobj->name, attr->name);
	return 0;
}

void sysfs_remove_file(kobject *, const attribute *) {}
