/* sysfs directories and attribute files, until sysfs exists: every one is made, renamed and moved without error and appears nowhere. */
#include <qarno/sysfs.h>

int sysfs_create_dir(kobject *) { return 0; }
void sysfs_remove_dir(kobject *) {}
int sysfs_rename_dir(kobject *, const char *) { return 0; }
int sysfs_move_dir(kobject *, kobject *) { return 0; }
int sysfs_create_file(kobject *, const attribute *) { return 0; }
void sysfs_remove_file(kobject *, const attribute *) {}
