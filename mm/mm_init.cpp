/* The /sys/kernel/mm object, parent of the memory manager's sysfs attributes. */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kobject.h>
#include <qarno/mm.h>

constinit kobject *mm_kobj;

int __init mm_sysfs_init()
{
	mm_kobj = kobject_create_and_add("mm", kernel_kobj);
	return mm_kobj ? 0 : -ENOMEM;
}
device_initcall(mm_sysfs_init, 090);
