/* The device model's start-up, before the initialisation levels; each step's result is ignored. */
#include <qarno/errno.h>
#include <qarno/init.h>
#include "base.h"

constinit kobject *firmware_kobj;

int firmware_init()
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	return firmware_kobj ? 0 : -ENOMEM;
}

void __init driver_init()
{
	devtmpfs_init();
	devices_init();
	buses_init();
	classes_init();
	firmware_init();
	platform_bus_init();
	cpu_dev_init();
}
