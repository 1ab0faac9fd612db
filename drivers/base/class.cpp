/*
 * Device classes: /sys/class/<class> with its attribute files, the
 * class's list of devices, the interfaces told about each device joining
 * or leaving, and compatibility directories of plain links.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include "base.h"

// Keeps one subsys_private record per registered class, reached from the class through cls->p and
// back through cp->cls, and frees it when the class's kobject is released. __class_register fills
// in that record and publishes it, and class_unregister starts its end. Walks over the device list
// go through class_dev_iter, while interfaces join and leave under the record's mutex.
// classes_init has to run before classes or compatibility directories are registered, because both
// use class_kset.
constinit kset *class_kset;

namespace {

device_class *kobj_to_class(kobject *kobj) { return to_subsys_private(kobj)->cls; }

ssize_t class_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	// Only the embedded attribute is passed in, so the class_attribute holding the callbacks is
	// recovered from its address. An attribute without a show callback reads as -EIO.
	class_attribute *a = container_of(attr, class_attribute, attr);
	return a->show ? a->show(kobj_to_class(kobj), a, buf) : -EIO;
}

ssize_t class_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	class_attribute *a = container_of(attr, class_attribute, attr);
	return a->store ? a->store(kobj_to_class(kobj), a, buf, count) : -EIO;
}

const void *class_attr_namespace(kobject *, const attribute *) { return nullptr; }

void class_release(kobject *kobj)
{
	subsys_private *cp = to_subsys_private(kobj);
	device_class *cls = cp->cls;
	// cp->cls was read and p is cleared before the callback, because the callback may free cls, as
	// class_create_release does. cp itself holds the kobject being released, so it goes last.
	cls->p = nullptr;
	if (cls->class_release)
		cls->class_release(cls);
	kfree(cp);
}

const kobj_ns_type_operations *class_child_ns_type(kobject *kobj) { return kobj_to_class(kobj)->ns_type; }

const sysfs_ops class_sysfs_ops = { .show = class_attr_show, .store = class_attr_store, .ns = class_attr_namespace };

kobj_type class_ktype = {
	.release = class_release,
	.sysfs_ops = &class_sysfs_ops,
	.child_ns_type = class_child_ns_type,
};

// These two are the get and put hooks given to klist_init, so a device on the class list is held
// by a reference.
void klist_class_dev_get(klist_node *n) { get_device(container_of(n, device, knode_class)); }
void klist_class_dev_put(klist_node *n) { put_device(container_of(n, device, knode_class)); }

void remove_class_attrs(device_class *cls)
{
	// The table ends at the first entry without a name, and a class with no table skips the loop.
	for (int i = 0; cls->class_attrs && cls->class_attrs[i].attr.name; i++)
		class_remove_file(cls, &cls->class_attrs[i]);
}

int add_class_attrs(device_class *cls)
{
	for (int i = 0; cls->class_attrs && cls->class_attrs[i].attr.name; i++) {
		int error = class_create_file(cls, &cls->class_attrs[i]);
		if (error) {
			// Entry i was not created, so the undoing starts one below it: a failure at i = 2
			// removes entries 1 and 0.
			while (--i >= 0)
				class_remove_file(cls, &cls->class_attrs[i]);
			return error;
		}
	}
	return 0;
}

void class_create_release(device_class *cls) { kfree(cls); }

bool class_walkable(device_class *cls, const char *fn)
{
	if (!cls)
		return false;
	// p is null before registration and again after class_release, and the iterator would
	// dereference it.
	if (!cls->p) {
		WARN(1, "%s called for class '%s' before it was initialized", fn, cls->name);
		return false;
	}
	return true;
}

} // namespace

int class_create_file(device_class *cls, const class_attribute *attr)
{
	return cls ? sysfs_create_file(&cls->p->subsys.kobj, &attr->attr) : -EINVAL;
}

void class_remove_file(device_class *cls, const class_attribute *attr)
{
	if (cls)
		sysfs_remove_file(&cls->p->subsys.kobj, &attr->attr);
}

int __class_register(device_class *cls, lock_class_key *key)
{
	subsys_private *cp = static_cast<subsys_private *>(kmalloc(sizeof(*cp), GFP_KERNEL | __GFP_ZERO));
	if (!cp)
		return -ENOMEM;
	klist_init(&cp->klist_devices, klist_class_dev_get, klist_class_dev_put);
	INIT_LIST_HEAD(&cp->interfaces);
	kset_init(&cp->glue_dirs);
	__mutex_init(&cp->mutex, "subsys mutex", key);
	int error = kobject_set_name(&cp->subsys.kobj, "%s", cls->name);
	// cls->p is not set yet, so nothing else can reach cp and a plain kfree is enough.
	if (error) {
		kfree(cp);
		return error;
	}
	if (!cls->dev_kobj)
		cls->dev_kobj = sysfs_dev_char_kobj;
	// block_class is left out of class_kset, but only while sysfs_deprecated is set.
	if (!(sysfs_deprecated && cls == &block_class))
		cp->subsys.kobj.kset = class_kset;
	cp->subsys.kobj.ktype = &class_ktype;
	// Both directions are linked before kset_register, since the kobject's callbacks find the
	// class through cp->cls.
	cp->cls = cls;
	cls->p = cp;
	error = kset_register(&cp->subsys);
	if (error) {
		kfree(cp->subsys.kobj.name);
		kfree(cp);
		cls->p = nullptr;
		return error;
	}
	return add_class_attrs(cls);
}

void class_unregister(device_class *cls)
{
	// The files go first, because class_remove_file reaches the kobject through cls->p, which
	// class_release clears.
	remove_class_attrs(cls);
	kset_unregister(&cls->p->subsys);
}

device_class *__class_create(module *owner, const char *name, lock_class_key *key)
{
	device_class *cls = static_cast<device_class *>(kmalloc(sizeof(*cls), GFP_KERNEL | __GFP_ZERO));
	if (!cls)
		return ERR_PTR<device_class>(-ENOMEM);
	// Only the pointer is stored, so the caller's string must live as long as the class.
	cls->name = name;
	cls->owner = owner;
	cls->class_release = class_create_release;
	int retval = __class_register(cls, key);
	if (retval) {
		kfree(cls);
		return ERR_PTR<device_class>(retval);
	}
	return cls;
}

void class_destroy(device_class *cls)
{
	// The result of __class_create can be passed here unchecked, error pointers included.
	if (IS_ERR_OR_NULL(cls))
		return;
	class_unregister(cls);
}

void class_dev_iter_init(class_dev_iter *iter, device_class *cls, device *start, const device_type *type)
{
	klist_iter_init_node(&cls->p->klist_devices, &iter->ki, start ? &start->knode_class : nullptr);
	iter->type = type;
}

device *class_dev_iter_next(class_dev_iter *iter)
{
	for (;;) {
		klist_node *n = klist_next(&iter->ki);
		if (!n)
			return nullptr;
		device *dev = container_of(n, device, knode_class);
		// A null type in the iterator accepts each device; otherwise devices of other types are
		// passed over.
		if (!iter->type || iter->type == dev->type)
			return dev;
	}
}

void class_dev_iter_exit(class_dev_iter *iter) { klist_iter_exit(&iter->ki); }

int class_for_each_device(device_class *cls, device *start, void *data, int (*fn)(device *, void *))
{
	if (!class_walkable(cls, "class_for_each_device"))
		return -EINVAL;
	class_dev_iter iter;
	class_dev_iter_init(&iter, cls, start, nullptr);
	int error = 0;
	while (device *dev = class_dev_iter_next(&iter)) {
		error = fn(dev, data);
		if (error)
			break;
	}
	// An early stop by fn comes through here too, so the iterator is closed either way.
	class_dev_iter_exit(&iter);
	return error;
}

device *class_find_device(device_class *cls, device *start, void *data, int (*match)(device *, void *))
{
	if (!class_walkable(cls, "class_find_device"))
		return nullptr;
	class_dev_iter iter;
	class_dev_iter_init(&iter, cls, start, nullptr);
	device *dev;
	while ((dev = class_dev_iter_next(&iter)))
		if (match(dev, data)) {
			// Taken while the iterator still stands on the device; the caller has to drop it with
			// put_device. If the list runs out, dev is null instead.
			get_device(dev);
			break;
		}
	class_dev_iter_exit(&iter);
	return dev;
}

int class_interface_register(class_interface *intf)
{
	/* A class never registered, or gone, has no device list to offer. */
	if (!intf || !intf->cls || !intf->cls->p)
		return -ENODEV;
	device_class *parent = intf->cls;
	// Keeps the class's record alive until class_interface_unregister gives this reference back.
	kobject_get(&parent->p->subsys.kobj);
	// device_add takes the same mutex to list a device and call the interfaces. A device is
	// therefore either found by the walk below or announced by device_add, not both and not
	// neither.
	mutex_lock(&parent->p->mutex);
	list_add_tail(&intf->node, &parent->p->interfaces);
	if (intf->add_dev) {
		class_dev_iter iter;
		class_dev_iter_init(&iter, parent, nullptr, nullptr);
		while (device *dev = class_dev_iter_next(&iter))
			intf->add_dev(dev, intf);
		class_dev_iter_exit(&iter);
	}
	mutex_unlock(&parent->p->mutex);
	return 0;
}

void class_interface_unregister(class_interface *intf)
{
	device_class *parent = intf->cls;
	if (!parent || !parent->p)
		return;
	mutex_lock(&parent->p->mutex);
	list_del_init(&intf->node);
	if (intf->remove_dev) {
		class_dev_iter iter;
		class_dev_iter_init(&iter, parent, nullptr, nullptr);
		while (device *dev = class_dev_iter_next(&iter))
			intf->remove_dev(dev, intf);
		class_dev_iter_exit(&iter);
	}
	// The unlock precedes the put, since dropping the last reference frees the record that
	// contains the mutex.
	mutex_unlock(&parent->p->mutex);
	kobject_put(&parent->p->subsys.kobj);
}

ssize_t show_class_attr_string(device_class *, class_attribute *attr, char *buf)
{
	return snprintf(buf, 4096, "%s\n", container_of(attr, class_attribute_string, attr)->str);
}

// A directory directly below class_kset with no subsys_private behind it, so the class walks and
// interfaces do not apply to it.
struct class_compat {
	kobject *kobj;
};

class_compat *class_compat_register(const char *name)
{
	class_compat *cls = static_cast<class_compat *>(kmalloc(sizeof(*cls), GFP_KERNEL));
	if (!cls)
		return nullptr;
	cls->kobj = kobject_create_and_add(name, &class_kset->kobj);
	if (!cls->kobj) {
		kfree(cls);
		return nullptr;
	}
	return cls;
}

void class_compat_unregister(class_compat *cls)
{
	kobject_put(cls->kobj);
	kfree(cls);
}

int class_compat_create_link(class_compat *cls, device *dev, device *device_link)
{
	int error = sysfs_create_link(cls->kobj, &dev->kobj, dev_name(dev));
	if (error)
		return error;
	if (device_link) {
		error = sysfs_create_link(&dev->kobj, &device_link->kobj, "device");
		// The first link is taken back, so the caller gets both links or neither.
		if (error)
			sysfs_remove_link(cls->kobj, dev_name(dev));
	}
	return error;
}

void class_compat_remove_link(class_compat *cls, device *dev, device *device_link)
{
	if (device_link)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(cls->kobj, dev_name(dev));
}

int classes_init()
{
	class_kset = kset_create_and_add("class", nullptr, nullptr);
	return class_kset ? 0 : -ENOMEM;
}
