/*
 * The device model: devices, the buses that match them with drivers, the
 * drivers that bind to them, the classes that show them to user space,
 * and the resources a driver ties to a device.
 *
 * A device is reference counted through its kobject; the last put runs
 * its release. Registration is initialise + add; a device is registered
 * while its kobject is in sysfs, and only then can a driver bind.
 *
 * Locks: the device mutex serialises probe, remove and shutdown of one
 * device, a parent's before its child's; a bus's or class's subsystem
 * mutex guards its interfaces (and a class's device list).
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/gfp.h>
#include <qarno/kdev_t.h>
#include <qarno/klist.h>
#include <qarno/kobject.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/notifier.h>
#include <qarno/stdarg.h>
#include <qarno/sysfs.h>
#include <qarno/types.h>

struct device;
struct device_driver;
struct device_class;
struct bus_type;
struct module;
struct lock_class_key;
struct device_private;
struct driver_private;
struct subsys_private;

/* show formats into a page-sized buffer; store returns the count taken or a negative error. */
/* What a suspend is for: PM_EVENT_*. */
struct pm_message_t {
	int event;
};
constexpr int PM_EVENT_ON = 0, PM_EVENT_FREEZE = 1, PM_EVENT_SUSPEND = 2, PM_EVENT_HIBERNATE = 4;

struct device_attribute {
	attribute attr;
	ssize_t (*show)(device *dev, device_attribute *attr, char *buf);
	ssize_t (*store)(device *dev, device_attribute *attr, const char *buf, size_t count);
};
#define __ATTR(_name, _mode, _show, _store) { { #_name, _mode }, _show, _store }
#define __ATTR_NULL { { nullptr, 0 }, nullptr, nullptr }

struct device_type {
	const char *name; /* DEVTYPE of the uevent, or null */
	const attribute_group **groups;
	int (*uevent)(device *dev, kobj_uevent_env *env);
	char *(*devnode)(device *dev, umode_t *mode); /* an allocated node name, or null */
	void (*release)(device *dev);
};

struct device {
	device *parent;
	device_private *p;
	kobject kobj;
	const char *init_name;
	const device_type *type;
	::mutex mutex;
	bus_type *bus;
	device_driver *driver;
	void *platform_data;
	unsigned pm_early_init : 1; /* initialised once: a second initialisation keeps the first state */
	unsigned can_wakeup : 1;    /* the device can wake the system */
	unsigned should_wakeup : 1; /* and is to */
	unsigned pm_word;
	u64 *dma_mask;
	u64 coherent_dma_mask;
	list_head dma_pools;
	struct dma_coherent_mem *dma_mem; /* the declared coherent window, or null */
	dev_t devt;
	u32 id;
	list_head devres_head; /* managed resources, oldest first; under the interrupt mask */
	klist_node knode_class;
	device_class *cls;
	const attribute_group **groups;
	void (*release)(device *dev);
};

inline device *kobj_to_dev(kobject *kobj) { return container_of(kobj, device, kobj); }
inline const char *dev_name(const device *dev)
{
	return dev->init_name ? dev->init_name : kobject_name(&dev->kobj);
}
int dev_set_name(device *dev, const char *fmt, ...) __printf(2, 3);

/* Wake-up of the system by the device: whether it can, and whether it is allowed to. */
inline bool device_can_wakeup(const device *dev) { return dev->can_wakeup; }
inline bool device_may_wakeup(const device *dev) { return dev->can_wakeup && dev->should_wakeup; }
inline void device_set_wakeup_capable(device *dev, bool capable) { dev->can_wakeup = capable; }
inline int device_init_wakeup(device *dev, bool val)
{
	dev->can_wakeup = val;
	dev->should_wakeup = val;
	return 0;
}

void device_initialize(device *dev);
/* 0 or a negative error; the caller keeps its reference either way. */
int device_add(device *dev);
int device_register(device *dev);
void device_del(device *dev);
void device_unregister(device *dev);
device *get_device(device *dev);
void put_device(device *dev);
int device_private_init(device *dev);
void *dev_get_drvdata(const device *dev);
int dev_set_drvdata(device *dev, void *data);

int device_create_file(device *dev, const device_attribute *attr);
void device_remove_file(device *dev, const device_attribute *attr);
int device_create_bin_file(device *dev, const bin_attr *attr);
void device_remove_bin_file(device *dev, const bin_attr *attr);
int device_schedule_callback_owner(device *dev, void (*func)(device *dev), module *owner);

int device_for_each_child(device *parent, void *data, int (*fn)(device *dev, void *data));
/* The first matching child, referenced, or null. */
device *device_find_child(device *parent, void *data, int (*match)(device *dev, void *data));

/* A device of cls named by fmt, or an error pointer. */
device *device_create(device_class *cls, device *parent, dev_t devt, void *drvdata, const char *fmt, ...)
	__printf(5, 6);
device *device_create_vargs(device_class *cls, device *parent, dev_t devt, void *drvdata, const char *fmt,
			    va_list args) __printf(5, 0);
void device_destroy(device_class *cls, dev_t devt);

int device_rename(device *dev, const char *new_name);
int device_move(device *dev, device *new_parent, int dpm_order);

device *__root_device_register(const char *name, module *owner);
#define root_device_register(name) __root_device_register(name, nullptr)
void root_device_unregister(device *root);

/* The node name below /dev; *tmp is what the caller frees (may be null). */
const char *device_get_devnode(device *dev, umode_t *mode, const char **tmp);
/* Mounts devtmpfs on mntdir (once, after the root): 0 or the mount's error. */
int devtmpfs_mount(const char *mntdir);

/* Shuts every device down, the most recently added first; process context. */
void device_shutdown();
/* Start-up, before the initialisation levels: the device-model core. */
void driver_init();
int devices_init();
int buses_init();
int classes_init();
int firmware_init();

extern kset *devices_kset;
extern kobject *dev_kobj, *sysfs_dev_char_kobj, *sysfs_dev_block_kobj, *firmware_kobj;
extern int sysfs_deprecated;

/* Buses. */
struct bus_attribute {
	attribute attr;
	ssize_t (*show)(bus_type *bus, char *buf);
	ssize_t (*store)(bus_type *bus, const char *buf, size_t count);
};

struct bus_type {
	const char *name;
	const char *dev_name; /* base of "%s%u" names for unnamed devices */
	device *dev_root;
	bus_attribute *bus_attrs;    /* ended by an entry without a name */
	device_attribute *dev_attrs; /* same */
	struct driver_attribute *drv_attrs;
	int (*match)(device *dev, device_driver *drv);
	int (*uevent)(device *dev, kobj_uevent_env *env);
	int (*probe)(device *dev);
	int (*remove)(device *dev);
	void (*shutdown)(device *dev);
	subsys_private *p;
};

/* Values of the bus notifier chain, passed with the device. */
enum {
	BUS_NOTIFY_ADD_DEVICE = 1,
	BUS_NOTIFY_DEL_DEVICE,
	BUS_NOTIFY_BIND_DRIVER,
	BUS_NOTIFY_BOUND_DRIVER,
	BUS_NOTIFY_UNBIND_DRIVER,
	BUS_NOTIFY_UNBOUND_DRIVER,
};

int __bus_register(bus_type *bus, lock_class_key *key);
#define bus_register(bus) __bus_register(bus, nullptr)
void bus_unregister(bus_type *bus);
int subsys_system_register(bus_type *subsys, const attribute_group **groups);
int bus_add_device(device *dev);
void bus_probe_device(device *dev);
void bus_remove_device(device *dev);
int bus_add_driver(device_driver *drv);
void bus_remove_driver(device_driver *drv);
int bus_for_each_dev(bus_type *bus, device *start, void *data, int (*fn)(device *dev, void *data));
device *bus_find_device(bus_type *bus, device *start, void *data, int (*match)(device *dev, void *data));
device *bus_find_device_by_name(bus_type *bus, device *start, const char *name);
device *subsys_find_device_by_id(bus_type *bus, unsigned int id, device *hint);
int bus_for_each_drv(bus_type *bus, device_driver *start, void *data, int (*fn)(device_driver *drv, void *data));
int bus_rescan_devices(bus_type *bus);
int device_reprobe(device *dev);
int bus_create_file(bus_type *bus, bus_attribute *attr);
void bus_remove_file(bus_type *bus, bus_attribute *attr);
int bus_register_notifier(bus_type *bus, notifier_block *nb);
int bus_unregister_notifier(bus_type *bus, notifier_block *nb);
kset *bus_get_kset(bus_type *bus);
klist *bus_get_device_klist(bus_type *bus);
void bus_sort_breadthfirst(bus_type *bus, int (*compare)(const device *a, const device *b));

struct subsys_interface {
	const char *name;
	bus_type *subsys;
	list_head node;
	int (*add_dev)(device *dev, subsys_interface *sif);
	int (*remove_dev)(device *dev, subsys_interface *sif);
};
int subsys_interface_register(subsys_interface *sif);
void subsys_interface_unregister(subsys_interface *sif);

struct subsys_dev_iter {
	klist_iter ki;
	const device_type *type;
};
void subsys_dev_iter_init(subsys_dev_iter *iter, bus_type *subsys, device *start, const device_type *type);
device *subsys_dev_iter_next(subsys_dev_iter *iter);
void subsys_dev_iter_exit(subsys_dev_iter *iter);

/* Drivers. */
struct device_driver {
	const char *name;
	bus_type *bus;
	module *owner;
	const char *mod_name;
	bool suppress_bind_attrs;
	int (*probe)(device *dev);
	int (*remove)(device *dev);
	void (*shutdown)(device *dev);
	const attribute_group **groups;
	const struct dev_pm_ops *pm; /* null: no power management (qarno/pm.h) */
	driver_private *p;
};

struct driver_attribute {
	attribute attr;
	ssize_t (*show)(device_driver *drv, char *buf);
	ssize_t (*store)(device_driver *drv, const char *buf, size_t count);
};

/* The deferral code of a probe: try again once another device is bound. */
constexpr int EPROBE_DEFER = 517;

int driver_register(device_driver *drv);
void driver_unregister(device_driver *drv);
device_driver *driver_find(const char *name, bus_type *bus);
int driver_for_each_device(device_driver *drv, device *start, void *data, int (*fn)(device *dev, void *data));
device *driver_find_device(device_driver *drv, device *start, void *data, int (*match)(device *dev, void *data));
int driver_create_file(device_driver *drv, const driver_attribute *attr);
void driver_remove_file(device_driver *drv, const driver_attribute *attr);

/* 1 bound, 0 no driver took it, or a negative error; takes the device mutex. */
int device_attach(device *dev);
int driver_attach(device_driver *drv);
/* 1 bound, 0 not, -ENODEV unregistered; the caller holds the device mutex. */
int driver_probe_device(device_driver *drv, device *dev);
int device_bind_driver(device *dev);
void device_release_driver(device *dev);
void driver_detach(device_driver *drv);
int driver_probe_done();
void wait_for_device_probe();
void driver_deferred_probe_del(device *dev);
int deferred_probe_initcall();

inline void device_lock(device *dev) { mutex_lock(&dev->mutex); }
inline void device_unlock(device *dev) { mutex_unlock(&dev->mutex); }

/* Classes. */
struct class_attribute {
	attribute attr;
	ssize_t (*show)(device_class *cls, class_attribute *attr, char *buf);
	ssize_t (*store)(device_class *cls, class_attribute *attr, const char *buf, size_t count);
	const void *(*ns)(device_class *cls, const class_attribute *attr);
};

struct class_attribute_string {
	class_attribute attr;
	const char *str;
};
ssize_t show_class_attr_string(device_class *cls, class_attribute *attr, char *buf);

/* A class of devices ("class" is a keyword here). */
struct device_class {
	const char *name;
	module *owner;
	class_attribute *class_attrs;  /* ended by an entry without a name; may be null */
	device_attribute *dev_attrs;   /* same */
	bin_attr *dev_bin_attrs;       /* same */
	kobject *dev_kobj;             /* where the devices' number links go; /sys/dev/char by default */
	int (*dev_uevent)(device *dev, kobj_uevent_env *env);
	char *(*devnode)(device *dev, umode_t *mode);
	void (*class_release)(device_class *cls);
	void (*dev_release)(device *dev);
	const kobj_ns_type_operations *ns_type;
	const void *(*ns)(device *dev);
	subsys_private *p;
	/* Carried for the class's devices; this system has no system sleep that calls them. */
	int (*suspend)(device *dev, pm_message_t state);
	int (*resume)(device *dev);
};

int __class_register(device_class *cls, lock_class_key *key);
#define class_register(cls) __class_register(cls, nullptr)
void class_unregister(device_class *cls);
device_class *__class_create(module *owner, const char *name, lock_class_key *key);
#define class_create(owner, name) __class_create(owner, name, nullptr)
void class_destroy(device_class *cls);
int class_create_file(device_class *cls, const class_attribute *attr);
void class_remove_file(device_class *cls, const class_attribute *attr);

struct class_dev_iter {
	klist_iter ki;
	const device_type *type;
};
void class_dev_iter_init(class_dev_iter *iter, device_class *cls, device *start, const device_type *type);
device *class_dev_iter_next(class_dev_iter *iter);
void class_dev_iter_exit(class_dev_iter *iter);
int class_for_each_device(device_class *cls, device *start, void *data, int (*fn)(device *dev, void *data));
device *class_find_device(device_class *cls, device *start, void *data, int (*match)(device *dev, void *data));
/* A class_find_device match on the device number data points to. */
int device_match_devt(device *dev, void *data);

struct class_interface {
	list_head node;
	device_class *cls;
	int (*add_dev)(device *dev, class_interface *intf);
	void (*remove_dev)(device *dev, class_interface *intf);
};
int class_interface_register(class_interface *intf);
void class_interface_unregister(class_interface *intf);

struct class_compat;
class_compat *class_compat_register(const char *name);
void class_compat_unregister(class_compat *cls);
int class_compat_create_link(class_compat *cls, device *dev, device *device_link);
void class_compat_remove_link(class_compat *cls, device *dev, device *device_link);

/* Managed resources: released newest first when the driver detaches. */
using dr_release_t = void (*)(device *dev, void *res);
using dr_match_t = int (*)(device *dev, void *res, void *match_data);

void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp);
void devres_free(void *res);
void devres_add(device *dev, void *res);
void *devres_find(device *dev, dr_release_t release, dr_match_t match, void *match_data);
void *devres_get(device *dev, void *new_res, dr_match_t match, void *match_data);
void *devres_remove(device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devres_destroy(device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devres_release(device *dev, dr_release_t release, dr_match_t match, void *match_data);
void devres_for_each_res(device *dev, dr_release_t release, dr_match_t match, void *match_data,
			 void (*fn)(device *dev, void *res, void *data), void *data);
/* The number of records released, or -ENODEV for a device never initialised. */
int devres_release_all(device *dev);
void *devres_open_group(device *dev, void *id, gfp_t gfp);
void devres_close_group(device *dev, void *id);
void devres_remove_group(device *dev, void *id);
int devres_release_group(device *dev, void *id);
void *devm_kzalloc(device *dev, size_t size, gfp_t gfp);
void devm_kfree(device *dev, void *p);

/* Messages about a device: "<driver, bus or class> <device>: text", with SUBSYSTEM and DEVICE on the record. */
const char *dev_driver_string(const device *dev);
/* The dictionary into hdr (at most hdrlen bytes); its length, 0 without class or bus. */
int create_syslog_header(const device *dev, char *hdr, size_t hdrlen);
int dev_vprintk_emit(int level, const device *dev, const char *fmt, va_list args) __printf(3, 0);
int dev_printk_emit(int level, const device *dev, const char *fmt, ...) __printf(3, 4);
int dev_printk(const char *level, const device *dev, const char *fmt, ...) __printf(3, 4);
int dev_emerg(const device *dev, const char *fmt, ...) __printf(2, 3);
int dev_alert(const device *dev, const char *fmt, ...) __printf(2, 3);
int dev_crit(const device *dev, const char *fmt, ...) __printf(2, 3);
int dev_err(const device *dev, const char *fmt, ...) __printf(2, 3);
int dev_warn(const device *dev, const char *fmt, ...) __printf(2, 3);
int dev_notice(const device *dev, const char *fmt, ...) __printf(2, 3);
int _dev_info(const device *dev, const char *fmt, ...) __printf(2, 3);
#define dev_info _dev_info

/* A device attribute that shows and stores one variable. */
struct dev_ext_attribute {
	device_attribute attr;
	void *var;
};
ssize_t device_show_ulong(device *dev, device_attribute *attr, char *buf);
ssize_t device_store_ulong(device *dev, device_attribute *attr, const char *buf, size_t count);
ssize_t device_show_int(device *dev, device_attribute *attr, char *buf);
ssize_t device_store_int(device *dev, device_attribute *attr, const char *buf, size_t count);
ssize_t device_show_bool(device *dev, device_attribute *attr, char *buf);
ssize_t device_store_bool(device *dev, device_attribute *attr, const char *buf, size_t count);
