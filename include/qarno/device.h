/*
 * The device model: what the restart and halt paths ask of it, and devices
 * and classes as far as their users need them so far: a device is named,
 * belongs to a class and carries its driver's data; a class gives its
 * devices a table of sysfs attributes. The device core is not built yet
 * (standins/drivers/base/core.cpp: the records are kept, nothing appears
 * in sysfs).
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/stdarg.h>
#include <qarno/sysfs.h>
#include <qarno/types.h>

/* Shuts every device down, children first; process context. */
void device_shutdown();
/* Start-up, before the initialisation levels: the device-model core. */
void driver_init();

struct device;
struct module;

/* show formats into a page-sized buffer; store returns the count taken or a negative error. */
struct device_attribute {
	attribute attr;
	ssize_t (*show)(device *dev, device_attribute *attr, char *buf);
	ssize_t (*store)(device *dev, device_attribute *attr, const char *buf, size_t count);
};
#define __ATTR(_name, _mode, _show, _store) { { #_name, _mode }, _show, _store }
#define __ATTR_NULL { { nullptr, 0 }, nullptr, nullptr }

/* A class of devices ("class" is the record's name elsewhere; a keyword here). */
struct class_ {
	const char *name;
	device_attribute *dev_attrs; /* ended by an entry without a name; may be NULL */
};

class_ *class_create(module *owner, const char *name);
/* A device of cls named by fmt, or an error pointer. */
device *device_create_vargs(class_ *cls, device *parent, dev_t devt, void *drvdata, const char *fmt, va_list args);
void device_unregister(device *dev);
void *dev_get_drvdata(const device *dev);
const char *dev_name(const device *dev);
