/*
 * The device core: a device's reference count, its sysfs directory and
 * standard files, its device-number link, its class links and attributes,
 * its uevents, and the hand-over to its bus for binding. device_add
 * unwinds exactly what it did when a step fails.
 */
#include <asm/page.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/async.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "base.h"

// Builds and removes the sysfs presence of devices below the roots that devices_init makes.
// device_initialize prepares the kobject and lists; device_add then names and places the device,
// publishes its files and links, and offers it to its bus. device_del takes that back, and
// device_release runs once the last reference is gone. Glue directories are shared between devices
// of one class, so each one got from get_device_parent must be returned through cleanup_glue_dir.
// Private state lives in dev->p, allocated by device_add or dev_set_drvdata, whichever comes
// first.
constinit kset *devices_kset;
constinit kobject *dev_kobj, *sysfs_dev_char_kobj, *sysfs_dev_block_kobj;
constinit int sysfs_deprecated;

namespace {

// Covers finding, creating and dropping glue directories, so a directory found in the list cannot
// lose its last reference before the finder takes its own.
constinit DEFINE_MUTEX(gdp_mutex);
constinit kobject *virtual_dir;

int sysfs_deprecated_setup(char *arg)
{
	long v;
	// A missing or unreadable number leaves the setting as it was.
	if (!arg || _kstrtol(arg, 10, &v))
		return 1;
	sysfs_deprecated = static_cast<int>(v);
	return 0;
}
early_param("sysfs.deprecated", sysfs_deprecated_setup, 071);

bool is_deprecated_block(const device_class *cls) { return sysfs_deprecated && cls == &block_class; }

/* Glue directories: one per class below each non-class parent. */
struct class_dir {
	kobject kobj;
	// Children of the directory take their namespace type from this class.
	device_class *cls;
};

void class_dir_release(kobject *kobj) { kfree(container_of(kobj, class_dir, kobj)); }

const kobj_ns_type_operations *class_dir_child_ns_type(kobject *kobj)
{
	return container_of(kobj, class_dir, kobj)->cls->ns_type;
}

kobj_type class_dir_ktype = {
	.release = class_dir_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.child_ns_type = class_dir_child_ns_type,
};

kobject *virtual_device_parent()
{
	// Made on first use. If that fails the pointer stays null and the next call tries again.
	if (!virtual_dir)
		virtual_dir = kobject_create_and_add("virtual", &devices_kset->kobj);
	return virtual_dir;
}

/*
 * The directory dev's goes in, or null for the default place. A class
 * device's glue directory that cannot be made is an error pointer: the
 * device does not belong anywhere else.
 */
kobject *get_device_parent(device *dev, device *parent)
{
	if (dev->cls) {
		if (is_deprecated_block(dev->cls)) {
			// In this layout a block device with a block parent sits directly below it, and other
			// block devices sit in the class's directory.
			if (parent && parent->cls == &block_class)
				return &parent->kobj;
			return &block_class.p->subsys.kobj;
		}
		kobject *parent_kobj;
		// A device without a parent goes below the virtual directory. A parent that is itself a
		// class device takes the child directly, unless the child's class has a namespace type.
		// Otherwise a directory named after the class goes in between: eth0 of class net below
		// device p becomes p/net/eth0.
		if (!parent)
			parent_kobj = virtual_device_parent();
		else if (parent->cls && !dev->cls->ns_type)
			return &parent->kobj;
		else
			parent_kobj = &parent->kobj;
		if (!parent_kobj)
			return ERR_PTR<kobject>(-ENOMEM);

		// Search and creation share one locked section, or two devices of a class arriving
		// together could both miss the directory and both try to add the same name.
		mutex_lock(&gdp_mutex);
		kobject *k;
		list_for_each_entry(k, &dev->cls->p->glue_dirs.list, entry)
			if (k->parent == parent_kobj) {
				// Each device using the directory holds one reference. A later user gets it here,
				// while the creator keeps the one from kobject_init.
				kobject *found = kobject_get(k);
				mutex_unlock(&gdp_mutex);
				return found;
			}
		class_dir *dir = static_cast<class_dir *>(kmalloc(sizeof(*dir), GFP_KERNEL | __GFP_ZERO));
		if (!dir) {
			mutex_unlock(&gdp_mutex);
			return ERR_PTR<kobject>(-ENOMEM);
		}
		dir->cls = dev->cls;
		kobject_init(&dir->kobj, &class_dir_ktype);
		// Set before kobject_add, which puts the directory on the glue_dirs list searched above.
		dir->kobj.kset = &dev->cls->p->glue_dirs;
		if (int error = kobject_add(&dir->kobj, parent_kobj, "%s", dev->cls->name)) {
			// Once initialised the directory is counted, so it is freed through class_dir_release
			// and not by kfree here.
			kobject_put(&dir->kobj);
			mutex_unlock(&gdp_mutex);
			return ERR_PTR<kobject>(error);
		}
		mutex_unlock(&gdp_mutex);
		return &dir->kobj;
	}
	// A device with neither class nor parent goes below its bus's root device when there is one.
	if (!parent && dev->bus && dev->bus->dev_root)
		return &dev->bus->dev_root->kobj;
	return parent ? &parent->kobj : nullptr;
}

void cleanup_glue_dir(device *dev, kobject *glue_dir)
{
	// get_device_parent also returns ordinary devices, the class's directory and the virtual
	// directory, all without taking a reference. Membership in the class's glue_dirs is what shows
	// that there is one to drop.
	if (!glue_dir || !dev->cls || glue_dir->kset != &dev->cls->p->glue_dirs)
		return;
	mutex_lock(&gdp_mutex);
	kobject_put(glue_dir);
	mutex_unlock(&gdp_mutex);
}

void cleanup_device_parent(device *dev) { cleanup_glue_dir(dev, dev->kobj.parent); }

kobject *device_to_dev_kobj(device *dev)
{
	return dev->cls ? dev->cls->dev_kobj : sysfs_dev_char_kobj;
}

int device_create_sys_dev_entry(device *dev)
{
	kobject *kobj = device_to_dev_kobj(dev);
	// A null directory means no link, and the removal makes the same choice.
	if (!kobj)
		return 0;
	char devt_str[16];
	// Device 8, 1 gets the link name 8:1. The removal rebuilds the name from devt, so devt must
	// not change while the link exists.
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	return sysfs_create_link(kobj, &dev->kobj, devt_str);
}

void device_remove_sys_dev_entry(device *dev)
{
	kobject *kobj = device_to_dev_kobj(dev);
	if (!kobj)
		return;
	char devt_str[16];
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	sysfs_remove_link(kobj, devt_str);
}

int device_add_class_symlinks(device *dev)
{
	if (!dev->cls)
		return 0;
	int error = sysfs_create_link(&dev->kobj, &dev->cls->p->subsys.kobj, "subsystem");
	if (error)
		return error;
	// Partitions get no device link. The unwinding and device_remove_class_symlinks repeat this
	// test, and the three must stay alike.
	if (dev->parent && dev->type != &part_type) {
		error = sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error)
			goto out_subsys;
	}
	// No link is needed in the class's directory, since get_device_parent already put the device
	// there or below its block parent.
	if (is_deprecated_block(dev->cls))
		return 0;
	error = sysfs_create_link(&dev->cls->p->subsys.kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_device;
	return 0;

out_device:
	if (dev->parent && dev->type != &part_type)
		sysfs_remove_link(&dev->kobj, "device");
out_subsys:
	sysfs_remove_link(&dev->kobj, "subsystem");
	return error;
}

void device_remove_class_symlinks(device *dev)
{
	if (!dev->cls)
		return;
	if (dev->parent && dev->type != &part_type)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(&dev->kobj, "subsystem");
	if (!is_deprecated_block(dev->cls))
		/* The class's link carries the device's namespace tag when the class has one. */
		sysfs_delete_link(&dev->cls->p->subsys.kobj, &dev->kobj, dev_name(dev));
}

int device_add_bin_attributes(device *dev, const bin_attr *attrs)
{
	for (int i = 0; attrs && attrs[i].attr.name; i++) {
		int error = device_create_bin_file(dev, &attrs[i]);
		if (error) {
			while (--i >= 0)
				device_remove_bin_file(dev, &attrs[i]);
			return error;
		}
	}
	return 0;
}

void device_remove_bin_attributes(device *dev, const bin_attr *attrs)
{
	for (int i = 0; attrs && attrs[i].attr.name; i++)
		device_remove_bin_file(dev, &attrs[i]);
}

int device_add_groups(device *dev, const attribute_group **groups)
{
	// The array ends at a null pointer, and a null array counts as empty. When group i fails,
	// groups i - 1 down to 0 are removed.
	for (int i = 0; groups && groups[i]; i++) {
		int error = sysfs_create_group(&dev->kobj, groups[i]);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(&dev->kobj, groups[i]);
			return error;
		}
	}
	return 0;
}

void device_remove_groups(device *dev, const attribute_group **groups)
{
	for (int i = 0; groups && groups[i]; i++)
		sysfs_remove_group(&dev->kobj, groups[i]);
}

int device_add_attrs(device *dev)
{
	device_class *cls = dev->cls;
	const device_type *type = dev->type;
	int error;
	if (cls) {
		error = device_add_attributes(dev, cls->dev_attrs);
		if (error)
			return error;
		error = device_add_bin_attributes(dev, cls->dev_bin_attrs);
		if (error)
			goto err_class;
	}
	if (type) {
		error = device_add_groups(dev, type->groups);
		if (error)
			goto err_bin;
	}
	error = device_add_groups(dev, dev->groups);
	if (error)
		goto err_type;
	return 0;

// The labels run in reverse order of creation. A failing helper has already undone its own part,
// so each jump goes to the step before it: failed type groups enter at err_bin.
err_type:
	if (type)
		device_remove_groups(dev, type->groups);
err_bin:
	if (cls)
		device_remove_bin_attributes(dev, cls->dev_bin_attrs);
err_class:
	if (cls)
		device_remove_attributes(dev, cls->dev_attrs);
	return error;
}

void device_remove_attrs(device *dev)
{
	device_remove_groups(dev, dev->groups);
	if (dev->type)
		device_remove_groups(dev, dev->type->groups);
	if (dev->cls) {
		device_remove_attributes(dev, dev->cls->dev_attrs);
		device_remove_bin_attributes(dev, dev->cls->dev_bin_attrs);
	}
}

/* The kobject type of every device. */
void device_release(kobject *kobj)
{
	device *dev = kobj_to_dev(kobj);
	// Fetched now because the release callback may free dev. p is a separate allocation and is
	// freed afterwards.
	device_private *p = dev->p;
	// Managed resources are released while dev still exists, ahead of the callback that may free
	// it.
	devres_release_all(dev);
	// Only one callback runs: the device's own first, then its type's, then its class's.
	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->cls && dev->cls->dev_release)
		dev->cls->dev_release(dev);
	else
		WARN(1, "Device '%s' does not have a release() function, it is broken and must be fixed.\n",
		     dev_name(dev));
	kfree(p);
}

const void *device_namespace(kobject *kobj)
{
	device *dev = kobj_to_dev(kobj);
	// The tag is null unless the class has both a namespace type and an ns callback.
	return dev->cls && dev->cls->ns_type && dev->cls->ns ? dev->cls->ns(dev) : nullptr;
}

ssize_t dev_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	device_attribute *dev_attr = container_of(attr, device_attribute, attr);
	if (!dev_attr->show)
		return -EIO;
	ssize_t ret = dev_attr->show(kobj_to_dev(kobj), dev_attr, buf);
	if (ret >= static_cast<ssize_t>(PAGE_SIZE))
		printk("dev_attr_show: %pF returned bad count\n", reinterpret_cast<void *>(dev_attr->show));
	return ret;
}

ssize_t dev_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	device_attribute *dev_attr = container_of(attr, device_attribute, attr);
	if (!dev_attr->store)
		return -EIO;
	return dev_attr->store(kobj_to_dev(kobj), dev_attr, buf, count);
}

const sysfs_ops dev_sysfs_ops = { .show = dev_attr_show, .store = dev_attr_store, .ns = nullptr };

kobj_type device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
	.ns = device_namespace,
};

int dev_uevent_filter(kset *, kobject *kobj)
{
	// Other kobjects, such as glue directories with their own ktype, must be stopped here, because
	// kobj_to_dev is valid only for a device's kobject. A device with neither bus nor class is
	// refused as well, as dev_uevent_name would have no name for it.
	if (kobj->ktype != &device_ktype)
		return 0;
	device *dev = kobj_to_dev(kobj);
	return dev->bus || dev->cls;
}

const char *dev_uevent_name(kset *, kobject *kobj)
{
	device *dev = kobj_to_dev(kobj);
	if (dev->bus)
		return dev->bus->name;
	return dev->cls ? dev->cls->name : nullptr;
}

int dev_uevent(kset *, kobject *kobj, kobj_uevent_env *env)
{
	device *dev = kobj_to_dev(kobj);
	// Major 0 stands for a device without a number, which has no node to describe.
	if (MAJOR(dev->devt)) {
		add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		umode_t mode = 0;
		const char *tmp;
		const char *name = device_get_devnode(dev, &mode, &tmp);
		if (name) {
			add_uevent_var(env, "DEVNAME=%s", name);
			// tmp holds the string only when device_get_devnode allocated one and is null when the
			// name is the device's own, so this never frees the device's name.
			kfree(tmp);
			// A mode still 0 was set by no callback and is left out. A mode of 0660 is sent as
			// DEVMODE=0660.
			if (mode)
				add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
		}
	}
	if (dev->type && dev->type->name)
		add_uevent_var(env, "DEVTYPE=%s", dev->type->name);
	if (dev->driver)
		add_uevent_var(env, "DRIVER=%s", dev->driver->name);

	int retval = 0;
	if (dev->bus && dev->bus->uevent)
		retval = dev->bus->uevent(dev, env);
	if (dev->cls && dev->cls->dev_uevent)
		retval = dev->cls->dev_uevent(dev, env);
	if (dev->type && dev->type->uevent)
		retval = dev->type->uevent(dev, env);
	return retval;
}

const kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

ssize_t show_uevent(device *dev, device_attribute *, char *buf)
{
	kobject *top_kobj = &dev->kobj;
	// Climbs to the nearest kobject that belongs to a kset, whose uevent callbacks then produce
	// the text.
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	kset *k = top_kobj->kset;
	if (!k || !k->uevent_ops || !k->uevent_ops->uevent)
		return 0;
	if (k->uevent_ops->filter && !k->uevent_ops->filter(k, &dev->kobj))
		return 0;
	kobj_uevent_env *env = static_cast<kobj_uevent_env *>(kmalloc(sizeof(*env), GFP_KERNEL | __GFP_ZERO));
	if (!env)
		return -ENOMEM;
	// scnprintf returns what it really wrote, so count stays below PAGE_SIZE and the remaining
	// size cannot wrap.
	size_t count = 0;
	if (!k->uevent_ops->uevent(k, &dev->kobj, env))
		for (int i = 0; i < env->envp_idx; i++)
			count += scnprintf(buf + count, PAGE_SIZE - count, "%s\n", env->envp[i]);
	kfree(env);
	return count;
}

ssize_t store_uevent(device *dev, device_attribute *, const char *buf, size_t count)
{
	kobject_action action;
	if (kobject_action_type(buf, count, &action) == 0)
		kobject_uevent(&dev->kobj, action);
	else
		dev_err(dev, "uevent: unknown action-string\n");
	return count;
}

} // namespace

device_attribute uevent_attr = __ATTR(uevent, 0644, show_uevent, store_uevent);

namespace {

ssize_t show_dev(device *dev, device_attribute *, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}

device_attribute devt_attr = __ATTR(dev, 0444, show_dev, nullptr);

// Hooks for a parent's list of children, so that a listed child is held by a reference.
void klist_children_get(klist_node *n) { get_device(dev_from_knode_parent(n)); }
void klist_children_put(klist_node *n) { put_device(dev_from_knode_parent(n)); }

void device_create_release(device *dev) { kfree(dev); }


struct root_device {
	device dev;
	// Set only once the module link exists; root_device_unregister uses it to decide whether there
	// is a link to remove.
	module *owner;
};

// The device is embedded, so the enclosing root_device is what has to be freed.
void root_device_release(device *dev) { kfree(container_of(dev, root_device, dev)); }

} // namespace

int klist_for_each_device(klist *k, klist_node *start, device *(*to_dev)(klist_node *), void *data,
			  int (*fn)(device *, void *))
{
	klist_iter i;
	klist_iter_init_node(k, &i, start);
	int error = 0;
	klist_node *n;
	// The first nonzero result from fn ends the walk and becomes the return value.
	while (!error && (n = klist_next(&i)))
		error = fn(to_dev(n), data);
	klist_iter_exit(&i);
	return error;
}

device *klist_find_device(klist *k, klist_node *start, device *(*to_dev)(klist_node *), void *data,
			  int (*match)(device *, void *))
{
	klist_iter i;
	klist_iter_init_node(k, &i, start);
	device *dev = nullptr;
	while (klist_node *n = klist_next(&i)) {
		dev = to_dev(n);
		// The reference is taken before the iterator closes, and the caller has to drop it.
		if (match(dev, data) && get_device(dev))
			break;
		// Cleared after a miss, so a list that runs out returns null and not the last device
		// examined.
		dev = nullptr;
	}
	klist_iter_exit(&i);
	return dev;
}

void klist_devices_get(klist_node *n) { get_device(dev_from_knode_bus(n)); }
void klist_devices_put(klist_node *n) { put_device(dev_from_knode_bus(n)); }

int device_add_attributes(device *dev, const device_attribute *attrs)
{
	for (int i = 0; attrs && attrs[i].attr.name; i++) {
		int error = device_create_file(dev, &attrs[i]);
		if (error) {
			while (--i >= 0)
				device_remove_file(dev, &attrs[i]);
			return error;
		}
	}
	return 0;
}

void device_remove_attributes(device *dev, const device_attribute *attrs)
{
	for (int i = 0; attrs && attrs[i].attr.name; i++)
		device_remove_file(dev, &attrs[i]);
}

int dev_set_name(device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int err = kobject_set_name_vargs(&dev->kobj, fmt, args);
	va_end(args);
	return err;
}

int device_create_file(device *dev, const device_attribute *attr)
{
	// A null device counts as success here, whereas device_create_bin_file answers it with
	// -EINVAL.
	return dev ? sysfs_create_file(&dev->kobj, &attr->attr) : 0;
}

void device_remove_file(device *dev, const device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}

int device_create_bin_file(device *dev, const bin_attr *attr)
{
	return dev ? sysfs_create_bin_file(&dev->kobj, attr) : -EINVAL;
}

void device_remove_bin_file(device *dev, const bin_attr *attr)
{
	if (dev)
		sysfs_remove_bin_file(&dev->kobj, attr);
}

int device_schedule_callback_owner(device *dev, void (*func)(device *), module *owner)
{
	return sysfs_schedule_callback(&dev->kobj, reinterpret_cast<void (*)(void *)>(func), dev, owner);
}

void device_initialize(device *dev)
{
	// Membership in this kset brings the uevent callbacks above and puts an added device on the
	// list that device_shutdown empties.
	dev->kobj.kset = devices_kset;
	// From here the device is counted: it must be dropped with put_device and no longer freed
	// directly.
	kobject_init(&dev->kobj, &device_ktype);
	INIT_LIST_HEAD(&dev->dma_pools);
	__mutex_init(&dev->mutex, "&dev->mutex", nullptr);
	INIT_LIST_HEAD(&dev->devres_head);
	// If pm_early_init is already set, pm_word keeps what was stored in it before this call.
	if (!dev->pm_early_init) {
		dev->pm_word = 0;
		dev->pm_early_init = 1;
	}
}

int device_private_init(device *dev)
{
	dev->p = static_cast<device_private *>(kmalloc(sizeof(device_private), GFP_KERNEL | __GFP_ZERO));
	if (!dev->p)
		return -ENOMEM;
	dev->p->device = dev;
	klist_init(&dev->p->klist_children, klist_children_get, klist_children_put);
	INIT_LIST_HEAD(&dev->p->deferred_probe);
	return 0;
}

int device_add(device *dev)
{
	// This reference covers only the call itself and is dropped at done on success and failure
	// alike. The caller's own reference remains, even after an error.
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	// Declared ahead of the first goto, because C++ does not allow a jump over an initialised
	// variable into its scope.
	int error = 0;
	device *parent = nullptr;
	kobject *kobj = nullptr;

	if (!dev->p) {
		error = device_private_init(dev);
		if (error)
			goto done;
	}
	// A name comes from init_name, else from what was set earlier, else from the bus: a bus
	// dev_name of cpu with id 3 gives cpu3. With none of these the add fails with -EINVAL.
	if (dev->init_name) {
		error = dev_set_name(dev, "%s", dev->init_name);
		dev->init_name = nullptr;
		if (error)
			goto name_error;
	}
	if (!dev_name(dev) && dev->bus && dev->bus->dev_name) {
		error = dev_set_name(dev, "%s%u", dev->bus->dev_name, dev->id);
		if (error)
			goto name_error;
	}
	if (!dev_name(dev)) {
		error = -EINVAL;
		goto name_error;
	}

	// On success this reference is kept for as long as the device is added, and device_del drops
	// it.
	parent = get_device(dev->parent);
	kobj = get_device_parent(dev, parent);
	if (IS_ERR(kobj)) {
		error = PTR_ERR(kobj);
		// cleanup_glue_dir tests only for null, so an error pointer must not reach it.
		kobj = nullptr;
		goto Error;
	}
	if (kobj)
		dev->kobj.parent = kobj;

	/* No format: the name stays the one given, and no allocation can take it away. */
	error = kobject_add(&dev->kobj, dev->kobj.parent, nullptr);
	if (error)
		goto Error;

	error = device_create_file(dev, &uevent_attr);
	if (error)
		goto attrError;

	if (MAJOR(dev->devt)) {
		error = device_create_file(dev, &devt_attr);
		if (error)
			goto ueventattrError;
		error = device_create_sys_dev_entry(dev);
		if (error)
			goto devtattrError;
		devtmpfs_create_node(dev);
	}

	error = device_add_class_symlinks(dev);
	if (error)
		goto SymlinkError;
	error = device_add_attrs(dev);
	if (error)
		goto AttrsError;
	error = bus_add_device(dev);
	if (error)
		goto BusError;

	// Bus listeners hear of the device first, then user space, and only then is it probed. Its
	// files and links exist by this time, so each of them can rely on them.
	if (dev->bus)
		bus_notify(dev, BUS_NOTIFY_ADD_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_ADD);
	bus_probe_device(dev);
	if (parent)
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);

	if (dev->cls) {
		// Listing the device and calling the interfaces form one locked step, matching
		// class_interface_register. It comes after bus_probe_device, so add_dev sees the device
		// when that call has returned.
		mutex_lock(&dev->cls->p->mutex);
		klist_add_tail(&dev->knode_class, &dev->cls->p->klist_devices);
		class_interface *intf;
		list_for_each_entry(intf, &dev->cls->p->interfaces, node)
			if (intf->add_dev)
				intf->add_dev(dev, intf);
		mutex_unlock(&dev->cls->p->mutex);
	}
done:
	put_device(dev);
	return error;

// A failure enters at the label for what is already in place and falls through the rest. A failed
// device_add_attrs, for example, starts at AttrsError: the links go, then the node and number
// files, then the uevent file, the kobject and the parent.
BusError:
	device_remove_attrs(dev);
AttrsError:
	device_remove_class_symlinks(dev);
SymlinkError:
	// Devices without a number can get here as well, so the test from the way in is repeated.
	if (MAJOR(dev->devt)) {
		devtmpfs_delete_node(dev);
		device_remove_sys_dev_entry(dev);
	}
devtattrError:
	if (MAJOR(dev->devt))
		device_remove_file(dev, &devt_attr);
ueventattrError:
	device_remove_file(dev, &uevent_attr);
attrError:
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	kobject_del(&dev->kobj);
Error:
	/* Both a failed add and kobject_del forget the parent: the glue directory is the one we got. */
	cleanup_glue_dir(dev, kobj);
	put_device(parent);
name_error:
	kfree(dev->p);
	// Without this, device_release would free p a second time. It also lets a later device_add
	// allocate a new one.
	dev->p = nullptr;
	goto done;
}

int device_register(device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

device *get_device(device *dev) { return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr; }

void put_device(device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}

void device_del(device *dev)
{
	/* Never added, or its add failed and undid itself: nothing here is held. */
	if (!dev->kobj.state_in_sysfs)
		return;
	device *parent = dev->parent;
	// The bus is told first, while the device still has its files, links and place on the lists.
	if (dev->bus)
		bus_notify(dev, BUS_NOTIFY_DEL_DEVICE);
	if (parent)
		klist_del(&dev->p->knode_parent);
	if (MAJOR(dev->devt)) {
		devtmpfs_delete_node(dev);
		device_remove_sys_dev_entry(dev);
		device_remove_file(dev, &devt_attr);
	}
	if (dev->cls) {
		device_remove_class_symlinks(dev);
		// The interfaces are told while the device is still on the class list, under the mutex
		// that device_add used for listing it.
		mutex_lock(&dev->cls->p->mutex);
		class_interface *intf;
		list_for_each_entry(intf, &dev->cls->p->interfaces, node)
			if (intf->remove_dev)
				intf->remove_dev(dev, intf);
		klist_del(&dev->knode_class);
		mutex_unlock(&dev->cls->p->mutex);
	}
	device_remove_file(dev, &uevent_attr);
	device_remove_attrs(dev);
	bus_remove_device(dev);
	driver_deferred_probe_del(dev);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	// Has to come before kobject_del, which clears the parent pointer that leads to the glue
	// directory.
	cleanup_device_parent(dev);
	kobject_del(&dev->kobj);
	// Gives back the reference that device_add took on the parent.
	put_device(parent);
}

void device_unregister(device *dev)
{
	device_del(dev);
	// Drops the reference the device was initialised with. Others may still hold it, in which case
	// device_release runs later.
	put_device(dev);
}

void *dev_get_drvdata(const device *dev)
{
	return dev && dev->p ? dev->p->driver_data : nullptr;
}

int dev_set_drvdata(device *dev, void *data)
{
	// Data may be set before device_add, which then keeps this p and does not allocate another.
	if (!dev->p) {
		int error = device_private_init(dev);
		if (error)
			return error;
	}
	dev->p->driver_data = data;
	return 0;
}

int device_for_each_child(device *parent, void *data, int (*fn)(device *, void *))
{
	// Without p the list of children was never initialised, so there is nothing to walk.
	if (!parent->p)
		return 0;
	return klist_for_each_device(&parent->p->klist_children, nullptr, dev_from_knode_parent, data, fn);
}

device *device_find_child(device *parent, void *data, int (*match)(device *, void *))
{
	if (!parent || !parent->p)
		return nullptr;
	return klist_find_device(&parent->p->klist_children, nullptr, dev_from_knode_parent, data, match);
}

// Asks the type, then the class, then falls back to the device's name. tmp receives the string the
// caller must kfree, or null when the result is the device's own name. A name such as a!b comes
// back as a copy reading a/b, and the result is null only if that copy cannot be allocated.
const char *device_get_devnode(device *dev, umode_t *mode, const char **tmp)
{
	*tmp = nullptr;
	if (dev->type && dev->type->devnode) {
		*tmp = dev->type->devnode(dev, mode);
		if (*tmp)
			return *tmp;
	}
	if (dev->cls && dev->cls->devnode) {
		*tmp = dev->cls->devnode(dev, mode);
		if (*tmp)
			return *tmp;
	}
	const char *name = dev_name(dev);
	if (!strchr(name, '!'))
		return name;
	char *s = kstrdup(name, GFP_KERNEL);
	if (!s)
		return nullptr;
	// Each search resumes at the slash just written, which no longer matches, so the loop moves on
	// to the next mark.
	for (char *c = s; (c = strchr(c, '!'));)
		*c = '/';
	return *tmp = s;
}

device *device_create_vargs(device_class *cls, device *parent, dev_t devt, void *drvdata, const char *fmt,
			    va_list args)
{
	if (IS_ERR_OR_NULL(cls))
		return ERR_PTR<device>(-ENODEV);
	device *dev = static_cast<device *>(kmalloc(sizeof(device), GFP_KERNEL | __GFP_ZERO));
	if (!dev)
		return ERR_PTR<device>(-ENOMEM);
	dev->devt = devt;
	dev->cls = cls;
	dev->parent = parent;
	dev->release = device_create_release;
	// Stored before registration, so that a probe or an interface called from device_add already
	// finds it.
	int retval = dev_set_drvdata(dev, drvdata);
	if (!retval)
		retval = kobject_set_name_vargs(&dev->kobj, fmt, args);
	if (!retval)
		retval = device_register(dev);
	if (retval) {
		/* Before device_initialize the record is not yet counted: free it by hand. */
		if (!dev->kobj.state_initialized) {
			kfree(dev->p);
			kfree(dev->kobj.name);
			kfree(dev);
		} else {
			// device_add has undone its own work, so this drops the first reference and
			// device_create_release frees the memory.
			put_device(dev);
		}
		return ERR_PTR<device>(retval);
	}
	return dev;
}

device *device_create(device_class *cls, device *parent, dev_t devt, void *drvdata, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	device *dev = device_create_vargs(cls, parent, devt, drvdata, fmt, args);
	va_end(args);
	return dev;
}

int device_match_devt(device *dev, void *data) { return dev->devt == *static_cast<dev_t *>(data); }

void device_destroy(device_class *cls, dev_t devt)
{
	device *dev = class_find_device(cls, nullptr, &devt, device_match_devt);
	if (dev) {
		// The lookup's reference can go first, as the one from registration still holds the device
		// until device_unregister.
		put_device(dev);
		device_unregister(dev);
	}
}

int device_rename(device *dev, const char *new_name)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	int error;
	// Copied because kobject_rename replaces the name, while the link still has to be found by the
	// old one, or given it back if the rename fails.
	char *old_name = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!old_name) {
		error = -ENOMEM;
		goto out;
	}
	if (dev->cls) {
		error = sysfs_rename_link(&dev->cls->p->subsys.kobj, &dev->kobj, old_name, new_name);
		if (error)
			goto out;
	}
	error = kobject_rename(&dev->kobj, new_name);
	/* The class's link would otherwise name a device that kept its old name. */
	if (error && dev->cls)
		sysfs_rename_link(&dev->cls->p->subsys.kobj, &dev->kobj, new_name, old_name);
out:
	put_device(dev);
	kfree(old_name);
	return error;
}

int device_move(device *dev, device *new_parent, int)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	// If the move succeeds, this becomes the device's hold on its new parent.
	new_parent = get_device(new_parent);
	// kobject_move changes the parent pointer, and both the way back and the cleanup need the
	// directory the device left.
	kobject *old_parent_kobj = dev->kobj.parent;
	kobject *new_parent_kobj = get_device_parent(dev, new_parent);
	int error;
	if (IS_ERR(new_parent_kobj)) {
		error = PTR_ERR(new_parent_kobj);
		put_device(new_parent);
		goto out;
	}
	error = kobject_move(&dev->kobj, new_parent_kobj);
	// Nothing but the directory has been touched so far, so a failure only has to give back the
	// two new holds.
	if (error) {
		cleanup_glue_dir(dev, new_parent_kobj);
		put_device(new_parent);
		goto out;
	}
	{
		// The enclosing block ends this variable's scope before out, which the gotos above jump
		// to.
		device *old_parent = dev->parent;
		dev->parent = new_parent;
		// A device is on a list of children only while it has a parent, so the list entry follows
		// dev->parent.
		if (old_parent)
			klist_remove(&dev->p->knode_parent);
		if (new_parent)
			klist_add_tail(&dev->p->knode_parent, &new_parent->p->klist_children);
		if (dev->cls) {
			if (old_parent)
				sysfs_remove_link(&dev->kobj, "device");
			if (new_parent)
				error = sysfs_create_link(&dev->kobj, &new_parent->kobj, "device");
			// error is still 0 from kobject_move unless the new link failed. In that case the old
			// link is restored first, and the result of moving back decides which parent's holds
			// are kept.
			if (error) {
				if (old_parent)
					sysfs_create_link(&dev->kobj, &old_parent->kobj, "device");
				/* Back into the very directory it left, glue directory included. */
				if (!kobject_move(&dev->kobj, old_parent_kobj)) {
					if (new_parent)
						klist_remove(&dev->p->knode_parent);
					dev->parent = old_parent;
					if (old_parent)
						klist_add_tail(&dev->p->knode_parent,
							       &old_parent->p->klist_children);
					cleanup_glue_dir(dev, new_parent_kobj);
					put_device(new_parent);
				} else {
					/*
					 * It stays in the new place: what holds it there is
					 * kept, or its delete would drop it a second time.
					 */
					cleanup_glue_dir(dev, old_parent_kobj);
					put_device(old_parent);
				}
				goto out;
			}
		}
		/* The old glue directory would otherwise stay, empty, for ever. */
		cleanup_glue_dir(dev, old_parent_kobj);
		// The reference taken when the device was added below the old parent is no longer needed.
		put_device(old_parent);
	}
out:
	put_device(dev);
	return error;
}

device *__root_device_register(const char *name, module *owner)
{
	root_device *root = static_cast<root_device *>(kmalloc(sizeof(*root), GFP_KERNEL | __GFP_ZERO));
	if (!root)
		return ERR_PTR<device>(-ENOMEM);
	int err = dev_set_name(&root->dev, "%s", name);
	if (err) {
		kfree(root);
		return ERR_PTR<device>(err);
	}
	root->dev.release = root_device_release;
	err = device_register(&root->dev);
	if (err) {
		// device_register has initialised the kobject even when it fails, so root_device_release
		// does the freeing. The plain kfree above is valid only before that point.
		put_device(&root->dev);
		return ERR_PTR<device>(err);
	}
	if (owner) {
		err = sysfs_create_link(&root->dev.kobj, &owner->mkobj.kobj, "module");
		if (err) {
			device_unregister(&root->dev);
			return ERR_PTR<device>(err);
		}
		root->owner = owner;
	}
	return &root->dev;
}

void root_device_unregister(device *dev)
{
	if (container_of(dev, root_device, dev)->owner)
		sysfs_remove_link(&dev->kobj, "module");
	device_unregister(dev);
}

void device_shutdown()
{
	// Devices are taken from the tail, the latest added first, so a child added after its parent
	// is shut down before it. Each is unlinked before its callback, which lets the loop end
	// although the devices stay registered.
	while (!list_empty(&devices_kset->list)) {
		device *dev = kobj_to_dev(list_entry(devices_kset->list.prev, kobject, entry));
		// Holds device and parent through the callbacks, since being on the list no longer keeps
		// track of them.
		get_device(dev);
		device *parent = get_device(dev->parent);
		list_del_init(&dev->kobj.entry);
		// The parent is locked before the child, and the locks are released in the opposite order.
		if (parent)
			device_lock(parent);
		device_lock(dev);
		// A bus callback takes the place of the driver's; the driver's runs only when the bus has
		// none.
		if (dev->bus && dev->bus->shutdown) {
			if (initcall_debug)
				dev_info(dev, "shutdown\n");
			dev->bus->shutdown(dev);
		} else if (dev->driver && dev->driver->shutdown) {
			if (initcall_debug)
				dev_info(dev, "shutdown\n");
			dev->driver->shutdown(dev);
		}
		device_unlock(dev);
		if (parent)
			device_unlock(parent);
		put_device(dev);
		put_device(parent);
	}
	// Waits for asynchronous work still running, so that it has finished before the caller goes
	// on.
	async_synchronize_full();
}

int devices_init()
{
	// Needed before device_initialize, which puts devices into this kset, and before classes
	// register, since they default to sysfs_dev_char_kobj.
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (!devices_kset)
		return -ENOMEM;
	dev_kobj = kobject_create_and_add("dev", nullptr);
	if (!dev_kobj)
		goto dev_kobj_err;
	sysfs_dev_block_kobj = kobject_create_and_add("block", dev_kobj);
	if (!sysfs_dev_block_kobj)
		goto block_kobj_err;
	sysfs_dev_char_kobj = kobject_create_and_add("char", dev_kobj);
	if (!sysfs_dev_char_kobj)
		goto char_kobj_err;
	return 0;

// Undoes the roots in reverse order, children of dev_kobj before dev_kobj itself.
char_kobj_err:
	kobject_put(sysfs_dev_block_kobj);
block_kobj_err:
	kobject_put(dev_kobj);
dev_kobj_err:
	kset_unregister(devices_kset);
	return -ENOMEM;
}
