/* What the device-model files share among themselves. */
#pragma once

#include <qarno/device.h>

struct device_private {
	klist klist_children;
	klist_node knode_parent;
	klist_node knode_driver;
	klist_node knode_bus;
	list_head deferred_probe; /* empty: not deferred */
	void *driver_data;
	::device *device;
};

inline device *dev_from_knode_parent(klist_node *n) { return container_of(n, device_private, knode_parent)->device; }
inline device *dev_from_knode_driver(klist_node *n) { return container_of(n, device_private, knode_driver)->device; }
inline device *dev_from_knode_bus(klist_node *n) { return container_of(n, device_private, knode_bus)->device; }

/* A bus's or class's registration record. */
struct subsys_private {
	kset subsys;
	kset *devices_kset;
	list_head interfaces;
	::mutex mutex;
	kset *drivers_kset;
	klist klist_devices;
	klist klist_drivers;
	blocking_notifier_head bus_notifier;
	unsigned drivers_autoprobe : 1;
	bus_type *bus;
	kset glue_dirs;
	device_class *cls;
};

inline subsys_private *to_subsys_private(kobject *kobj) { return container_of(kobj, subsys_private, subsys.kobj); }

struct driver_private {
	kobject kobj;
	klist klist_devices;
	klist_node knode_bus;
	kobject *mkobj;
	device_driver *driver;
};

inline driver_private *to_driver(kobject *kobj) { return container_of(kobj, driver_private, kobj); }

/*
 * Walks of a klist of devices from after start (null: the head); to_dev
 * maps a node to its device. The first gives the first non-zero fn result,
 * the second the first device match accepts, with a reference taken.
 */
int klist_for_each_device(klist *k, klist_node *start, device *(*to_dev)(klist_node *), void *data,
			  int (*fn)(device *dev, void *data));
device *klist_find_device(klist *k, klist_node *start, device *(*to_dev)(klist_node *), void *data,
			  int (*match)(device *dev, void *data));

/* The take and drop of a device reference that klists of devices use per node. */
void klist_devices_get(klist_node *n);
void klist_devices_put(klist_node *n);

int device_add_attributes(device *dev, const device_attribute *attrs);
void device_remove_attributes(device *dev, const device_attribute *attrs);
int driver_add_groups(device_driver *drv, const attribute_group **groups);
void driver_remove_groups(device_driver *drv, const attribute_group **groups);
void driver_deferred_probe_trigger();
int bus_notify(device *dev, unsigned long event);
void module_add_driver(module *mod, device_driver *drv);
void module_remove_driver(device_driver *drv);
int devtmpfs_init();
int devtmpfs_create_node(device *dev);
int devtmpfs_delete_node(device *dev);
int platform_bus_init();
void cpu_dev_init();

/* Every registered device's "uevent" file. */
extern device_attribute uevent_attr;
/* A bus's "drivers_probe" and "drivers_autoprobe", a driver's "bind" and "unbind". */
extern bus_attribute bus_attr_drivers_probe, bus_attr_drivers_autoprobe;
extern driver_attribute driver_attr_bind, driver_attr_unbind;
extern kset *system_kset;
/* "deferwq": where deferred probes are retried; null until the late level. */
struct workqueue;
extern workqueue *deferred_wq;
extern kset *class_kset;
extern device_class *block_class_ptr;
