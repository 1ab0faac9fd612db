/* sysfs groups, binary files, links and deferred callbacks, until sysfs exists: each is made without error and appears nowhere; a callback runs at once. */
#include <qarno/sysfs.h>

int sysfs_create_group(kobject *, const attribute_group *) { return 0; }
void sysfs_remove_group(kobject *, const attribute_group *) {}
int sysfs_create_bin_file(kobject *, const bin_attr *) { return 0; }
void sysfs_remove_bin_file(kobject *, const bin_attr *) {}
int sysfs_create_link(kobject *, kobject *, const char *) { return 0; }
void sysfs_remove_link(kobject *, const char *) {}
int sysfs_rename_link(kobject *, kobject *, const char *, const char *) { return 0; }
int sysfs_schedule_callback(kobject *, void (*func)(void *), void *data, module *)
{
	func(data);
	return 0;
}
