/*
 * The device core, until it exists: there are no devices to shut down; a
 * class and its devices are records holding their names and the driver's
 * data, and none of them appears in sysfs.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>

void device_shutdown() {}

class_ *class_create(module *, const char *name)
{
	class_ *cls = static_cast<class_ *>(kmalloc(sizeof(class_), GFP_KERNEL | __GFP_ZERO));
	if (!cls)
		return ERR_PTR<class_>(-ENOMEM);
	cls->name = name;
	return cls;
}

device *device_create_vargs(class_ *cls, device *parent, dev_t devt, void *drvdata, const char *fmt, va_list args)
{
	device *dev = static_cast<device *>(kmalloc(sizeof(device), GFP_KERNEL | __GFP_ZERO));
	if (!dev)
		return ERR_PTR<device>(-ENOMEM);
	*dev = { cls, parent, devt, drvdata, {} };
	vsnprintf(dev->name, sizeof(dev->name), fmt, args);
	return dev;
}

void device_unregister(device *dev) { kfree(dev); }
void *dev_get_drvdata(const device *dev) { return dev->driver_data; }
const char *dev_name(const device *dev) { return dev->name; }
