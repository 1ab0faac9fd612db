/* Drivers: registration on their bus, lookup, and walks over their bound devices. */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "base.h"

int driver_for_each_device(device_driver *drv, device *start, void *data, int (*fn)(device *, void *))
{
	if (!drv)
		return -EINVAL;
	return klist_for_each_device(&drv->p->klist_devices, start ? &start->p->knode_driver : nullptr,
				     dev_from_knode_driver, data, fn);
}

device *driver_find_device(device_driver *drv, device *start, void *data, int (*match)(device *, void *))
{
	if (!drv || !drv->p)
		return nullptr;
	return klist_find_device(&drv->p->klist_devices, start ? &start->p->knode_driver : nullptr,
				 dev_from_knode_driver, data, match);
}

int driver_create_file(device_driver *drv, const driver_attribute *attr)
{
	return drv ? sysfs_create_file(&drv->p->kobj, &attr->attr) : -EINVAL;
}

void driver_remove_file(device_driver *drv, const driver_attribute *attr)
{
	if (drv)
		sysfs_remove_file(&drv->p->kobj, &attr->attr);
}

int driver_add_groups(device_driver *drv, const attribute_group **groups)
{
	for (int i = 0; groups && groups[i]; i++) {
		int error = sysfs_create_group(&drv->p->kobj, groups[i]);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(&drv->p->kobj, groups[i]);
			return error;
		}
	}
	return 0;
}

void driver_remove_groups(device_driver *drv, const attribute_group **groups)
{
	for (int i = 0; groups && groups[i]; i++)
		sysfs_remove_group(&drv->p->kobj, groups[i]);
}

device_driver *driver_find(const char *name, bus_type *bus)
{
	kobject *k = kset_find_obj(bus->p->drivers_kset, name);
	if (!k)
		return nullptr;
	/* The caller gets no reference: the list's own keeps the record. */
	kobject_put(k);
	return to_driver(k)->driver;
}

int driver_register(device_driver *drv)
{
	BUG_ON(!drv->bus->p);
	if ((drv->bus->probe && drv->probe) || (drv->bus->remove && drv->remove) ||
	    (drv->bus->shutdown && drv->shutdown))
		printk(KERN_WARNING "Driver '%s' needs updating - please use bus_type methods\n", drv->name);
	if (driver_find(drv->name, drv->bus)) {
		printk(KERN_ERR "Error: Driver '%s' is already registered, aborting...\n", drv->name);
		return -EBUSY;
	}
	int ret = bus_add_driver(drv);
	if (ret)
		return ret;
	ret = driver_add_groups(drv, drv->groups);
	if (ret) {
		bus_remove_driver(drv);
		return ret;
	}
	kobject_uevent(&drv->p->kobj, KOBJ_ADD);
	return 0;
}

void driver_unregister(device_driver *drv)
{
	if (!drv || !drv->p) {
		WARN(1, "Unexpected driver unregister!\n");
		return;
	}
	driver_remove_groups(drv, drv->groups);
	bus_remove_driver(drv);
}

/* The directory of the driver's module: a loaded module's own, or a built-in one's by name. */
static module_kobject *driver_module_kobject(module *mod, device_driver *drv)
{
	if (mod)
		return module_kobj(mod);
	if (!drv->p->mkobj)
		return nullptr;
	return container_of(drv->p->mkobj, module_kobject, kobj);
}

void module_add_driver(module *mod, device_driver *drv)
{
	if (!drv)
		return;
	if (!mod && drv->mod_name && module_kset) {
		kobject *mkobj = kset_find_obj(module_kset, drv->mod_name);
		if (mkobj) {
			drv->p->mkobj = mkobj;
			kobject_put(mkobj);
		}
	}
	module_kobject *mk = driver_module_kobject(mod, drv);
	if (!mk)
		return;
	/* Failures leave the driver without its links, nothing more. */
	sysfs_create_link(&drv->p->kobj, &mk->kobj, "module");
	char *name = kasprintf(GFP_KERNEL, "%s:%s", drv->bus->name, drv->name);
	if (!name)
		return;
	if (!mk->drivers_dir)
		mk->drivers_dir = kobject_create_and_add("drivers", &mk->kobj);
	if (mk->drivers_dir)
		sysfs_create_link(mk->drivers_dir, &drv->p->kobj, name);
	kfree(name);
}

void module_remove_driver(device_driver *drv)
{
	if (!drv)
		return;
	sysfs_remove_link(&drv->p->kobj, "module");
	module_kobject *mk = driver_module_kobject(drv->owner, drv);
	if (!mk || !mk->drivers_dir)
		return;
	char *name = kasprintf(GFP_KERNEL, "%s:%s", drv->bus->name, drv->name);
	if (name) {
		sysfs_remove_link(mk->drivers_dir, name);
		kfree(name);
	}
}
