/*
 * Attribute groups: sets of attribute files made and removed together,
 * in the object's directory or a subdirectory named for the group, each
 * file shown or hidden by the group's visibility operation.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kobject.h>
#include <qarno/printk.h>
#include "sysfs.h"

static void remove_files(sysfs_dirent *dir_sd, const attribute_group *grp)
{
	for (attribute *const *attr = grp->attrs; *attr; attr++)
		sysfs_hash_and_remove(dir_sd, nullptr, (*attr)->name);
}

static int create_files(sysfs_dirent *dir_sd, kobject *kobj, const attribute_group *grp, bool update)
{
	int error = 0, i = 0;
	for (attribute *const *attr = grp->attrs; *attr; attr++, i++) {
		u16 mode = 0;
		/* Update re-adds every file, so one whose visibility turned to 0 goes. */
		if (update)
			sysfs_hash_and_remove(dir_sd, nullptr, (*attr)->name);
		if (grp->is_visible) {
			mode = grp->is_visible(kobj, *attr, i);
			if (!mode)
				continue;
		}
		error = sysfs_add_file_mode(dir_sd, *attr, SYSFS_KOBJ_ATTR, u16((*attr)->mode | mode));
		if (error)
			break;
	}
	if (error) {
		/*
		 * An update has taken every name of the group, so all go; a creation
		 * takes back only what it added: a file of the failing name stays.
		 */
		if (update)
			remove_files(dir_sd, grp);
		else
			while (--i >= 0)
				sysfs_hash_and_remove(dir_sd, nullptr, grp->attrs[i]->name);
	}
	return error;
}

static int internal_create_group(kobject *kobj, bool update, const attribute_group *grp)
{
	BUG_ON(!kobj || (!update && !kobj->sd));
	if (update && !kobj->sd)
		return -EINVAL;
	if (!grp->attrs) {
		WARN(1, "sysfs: attrs not set by subsystem for group: %s/%s\n", kobj->name, grp->name ? grp->name : "");
		return -EINVAL;
	}
	sysfs_dirent *sd;
	if (grp->name) {
		int error = sysfs_create_subdir(kobj, grp->name, &sd);
		if (error)
			return error;
	} else {
		sd = kobj->sd;
	}
	sysfs_get(sd);
	int error = create_files(sd, kobj, grp, update);
	if (error && grp->name)
		sysfs_remove_subdir(sd);
	sysfs_put(sd);
	return error;
}

int sysfs_create_group(kobject *kobj, const attribute_group *grp) { return internal_create_group(kobj, false, grp); }

int sysfs_update_group(kobject *kobj, const attribute_group *grp) { return internal_create_group(kobj, true, grp); }

void sysfs_remove_group(kobject *kobj, const attribute_group *grp)
{
	sysfs_dirent *dir_sd = kobj->sd, *sd;
	if (grp->name) {
		sd = sysfs_get_dirent(dir_sd, nullptr, grp->name);
		if (!sd) {
			WARN(!sd, "sysfs group %p not found for kobject '%s'\n", grp, kobject_name(kobj));
			return;
		}
	} else {
		sd = sysfs_get(dir_sd);
	}
	remove_files(sd, grp);
	if (grp->name)
		sysfs_remove_subdir(sd);
	sysfs_put(sd);
}

int sysfs_merge_group(kobject *kobj, const attribute_group *grp)
{
	sysfs_dirent *dir_sd = sysfs_get_dirent(kobj->sd, nullptr, grp->name);
	if (!dir_sd)
		return -ENOENT;
	int error = 0, i;
	for (i = 0; grp->attrs[i] && !error; i++)
		error = sysfs_add_file(dir_sd, grp->attrs[i], SYSFS_KOBJ_ATTR);
	if (error) {
		/* i is one past the failing entry, which was never added. */
		for (i -= 2; i >= 0; i--)
			sysfs_hash_and_remove(dir_sd, nullptr, grp->attrs[i]->name);
	}
	sysfs_put(dir_sd);
	return error;
}

void sysfs_unmerge_group(kobject *kobj, const attribute_group *grp)
{
	sysfs_dirent *dir_sd = sysfs_get_dirent(kobj->sd, nullptr, grp->name);
	if (dir_sd) {
		remove_files(dir_sd, grp);
		sysfs_put(dir_sd);
	}
}

int sysfs_add_link_to_group(kobject *kobj, const char *group_name, kobject *target, const char *link_name)
{
	sysfs_dirent *dir_sd = sysfs_get_dirent(kobj->sd, nullptr, group_name);
	if (!dir_sd)
		return -ENOENT;
	int error = sysfs_create_link_sd(dir_sd, target, link_name);
	sysfs_put(dir_sd);
	return error;
}

void sysfs_remove_link_from_group(kobject *kobj, const char *group_name, const char *link_name)
{
	sysfs_dirent *dir_sd = sysfs_get_dirent(kobj->sd, nullptr, group_name);
	if (dir_sd) {
		sysfs_hash_and_remove(dir_sd, nullptr, link_name);
		sysfs_put(dir_sd);
	}
}
