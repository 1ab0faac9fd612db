/*
 * Buses: each bus's directory with its device and driver lists and
 * control files, the hooking of devices and drivers into those lists,
 * the bus notifier, walks and lookups, and subsystem interfaces.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "base.h"

constinit kset *system_kset;

namespace {

constinit kset *bus_kset;

bus_type *bus_get(bus_type *bus)
{
	if (!bus || !bus->p)
		return nullptr;
	kobject_get(&bus->p->subsys.kobj);
	return bus;
}

void bus_put(bus_type *bus)
{
	if (bus)
		kobject_put(&bus->p->subsys.kobj);
}

bus_type *kobj_to_bus(kobject *kobj) { return to_subsys_private(kobj)->bus; }

ssize_t bus_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	bus_attribute *a = container_of(attr, bus_attribute, attr);
	return a->show ? a->show(kobj_to_bus(kobj), buf) : 0;
}

ssize_t bus_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	bus_attribute *a = container_of(attr, bus_attribute, attr);
	return a->store ? a->store(kobj_to_bus(kobj), buf, count) : 0;
}

const sysfs_ops bus_sysfs_ops = { .show = bus_attr_show, .store = bus_attr_store, .ns = nullptr };
kobj_type bus_ktype = { .sysfs_ops = &bus_sysfs_ops };

int bus_uevent_filter(kset *, kobject *kobj) { return kobj->ktype == &bus_ktype; }
const kset_uevent_ops bus_uevent_ops = { .filter = bus_uevent_filter };

ssize_t drv_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	driver_attribute *a = container_of(attr, driver_attribute, attr);
	return a->show ? a->show(to_driver(kobj)->driver, buf) : -EIO;
}

ssize_t drv_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	driver_attribute *a = container_of(attr, driver_attribute, attr);
	return a->store ? a->store(to_driver(kobj)->driver, buf, count) : -EIO;
}

const sysfs_ops driver_sysfs_ops = { .show = drv_attr_show, .store = drv_attr_store, .ns = nullptr };

void driver_release(kobject *kobj) { kfree(to_driver(kobj)); }
kobj_type driver_ktype = { .release = driver_release, .sysfs_ops = &driver_sysfs_ops };

void lock_parent_and_attach(device *dev, int *ret)
{
	if (dev->parent)
		device_lock(dev->parent);
	*ret = device_attach(dev);
	if (dev->parent)
		device_unlock(dev->parent);
}

/* An action name written to a bus's or driver's "uevent" file; other text is ignored. */
void uevent_from_text(kobject *kobj, const char *buf, size_t count)
{
	kobject_action action;
	if (kobject_action_type(buf, count, &action) == 0)
		kobject_uevent(kobj, action);
}

ssize_t bus_uevent_store(bus_type *bus, const char *buf, size_t count)
{
	uevent_from_text(&bus->p->subsys.kobj, buf, count);
	return count;
}

ssize_t store_drivers_probe(bus_type *bus, const char *buf, size_t count)
{
	device *dev = bus_find_device_by_name(bus, nullptr, buf);
	if (!dev)
		return -ENODEV;
	ssize_t ret = count;
	if (!dev->driver) {
		int err;
		lock_parent_and_attach(dev, &err);
		if (err < 0)
			ret = -EINVAL;
	}
	put_device(dev);
	return ret;
}

ssize_t show_drivers_autoprobe(bus_type *bus, char *buf) { return sprintf(buf, "%d\n", bus->p->drivers_autoprobe); }

ssize_t store_drivers_autoprobe(bus_type *bus, const char *buf, size_t count)
{
	bus->p->drivers_autoprobe = buf[0] != '0';
	return count;
}

bus_attribute bus_attr_uevent = { { "uevent", 0200 }, nullptr, bus_uevent_store };

} // namespace

bus_attribute bus_attr_drivers_probe = { { "drivers_probe", 0200 }, nullptr, store_drivers_probe };
bus_attribute bus_attr_drivers_autoprobe = { { "drivers_autoprobe", 0644 }, show_drivers_autoprobe,
					      store_drivers_autoprobe };

namespace {

ssize_t driver_uevent_store(device_driver *drv, const char *buf, size_t count)
{
	uevent_from_text(&drv->p->kobj, buf, count);
	return count;
}

ssize_t driver_unbind(device_driver *drv, const char *buf, size_t count)
{
	bus_type *bus = bus_get(drv->bus);
	ssize_t err = -ENODEV;
	device *dev = bus_find_device_by_name(bus, nullptr, buf);
	if (dev && dev->driver == drv) {
		if (dev->parent)
			device_lock(dev->parent);
		device_release_driver(dev);
		if (dev->parent)
			device_unlock(dev->parent);
		err = count;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}

ssize_t driver_bind(device_driver *drv, const char *buf, size_t count)
{
	bus_type *bus = bus_get(drv->bus);
	ssize_t err = -ENODEV;
	device *dev = bus_find_device_by_name(bus, nullptr, buf);
	if (dev && !dev->driver && (!bus->match || bus->match(dev, drv))) {
		if (dev->parent)
			device_lock(dev->parent);
		device_lock(dev);
		err = driver_probe_device(drv, dev);
		device_unlock(dev);
		if (dev->parent)
			device_unlock(dev->parent);
		if (err > 0)
			err = count;
		else if (err == 0)
			err = -ENODEV;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}

driver_attribute driver_attr_uevent = { { "uevent", 0200 }, nullptr, driver_uevent_store };

} // namespace

driver_attribute driver_attr_unbind = { { "unbind", 0200 }, nullptr, driver_unbind };
driver_attribute driver_attr_bind = { { "bind", 0200 }, nullptr, driver_bind };

namespace {

device *next_device(klist_iter *i)
{
	klist_node *n = klist_next(i);
	return n ? dev_from_knode_bus(n) : nullptr;
}

device_driver *next_driver(klist_iter *i)
{
	klist_node *n = klist_next(i);
	return n ? container_of(n, driver_private, knode_bus)->driver : nullptr;
}

int match_name(device *dev, void *data) { return sysfs_streq(dev_name(dev), static_cast<const char *>(data)); }

int bus_add_attrs(bus_type *bus)
{
	for (int i = 0; bus->bus_attrs && bus->bus_attrs[i].attr.name; i++) {
		int error = bus_create_file(bus, &bus->bus_attrs[i]);
		if (error) {
			while (--i >= 0)
				bus_remove_file(bus, &bus->bus_attrs[i]);
			return error;
		}
	}
	return 0;
}

void bus_remove_attrs(bus_type *bus)
{
	for (int i = 0; bus->bus_attrs && bus->bus_attrs[i].attr.name; i++)
		bus_remove_file(bus, &bus->bus_attrs[i]);
}

int driver_add_attrs(bus_type *bus, device_driver *drv)
{
	for (int i = 0; bus->drv_attrs && bus->drv_attrs[i].attr.name; i++) {
		int error = driver_create_file(drv, &bus->drv_attrs[i]);
		if (error) {
			while (--i >= 0)
				driver_remove_file(drv, &bus->drv_attrs[i]);
			return error;
		}
	}
	return 0;
}

void driver_remove_attrs(bus_type *bus, device_driver *drv)
{
	for (int i = 0; bus->drv_attrs && bus->drv_attrs[i].attr.name; i++)
		driver_remove_file(drv, &bus->drv_attrs[i]);
}

int add_bind_files(device_driver *drv)
{
	int ret = driver_create_file(drv, &driver_attr_unbind);
	if (ret)
		return ret;
	ret = driver_create_file(drv, &driver_attr_bind);
	if (ret)
		driver_remove_file(drv, &driver_attr_unbind);
	return ret;
}

void remove_bind_files(device_driver *drv)
{
	driver_remove_file(drv, &driver_attr_bind);
	driver_remove_file(drv, &driver_attr_unbind);
}

int add_probe_files(bus_type *bus)
{
	int ret = bus_create_file(bus, &bus_attr_drivers_probe);
	if (ret)
		return ret;
	ret = bus_create_file(bus, &bus_attr_drivers_autoprobe);
	if (ret)
		bus_remove_file(bus, &bus_attr_drivers_probe);
	return ret;
}

void remove_probe_files(bus_type *bus)
{
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
}

void system_root_device_release(device *dev) { kfree(dev); }

} // namespace

int bus_notify(device *dev, unsigned long event)
{
	return blocking_notifier_call_chain(&dev->bus->p->bus_notifier, event, dev);
}

int bus_create_file(bus_type *bus, bus_attribute *attr)
{
	if (!bus_get(bus))
		return -EINVAL;
	int error = sysfs_create_file(&bus->p->subsys.kobj, &attr->attr);
	bus_put(bus);
	return error;
}

void bus_remove_file(bus_type *bus, bus_attribute *attr)
{
	if (bus_get(bus)) {
		sysfs_remove_file(&bus->p->subsys.kobj, &attr->attr);
		bus_put(bus);
	}
}

int __bus_register(bus_type *bus, lock_class_key *key)
{
	subsys_private *priv = static_cast<subsys_private *>(kmalloc(sizeof(*priv), GFP_KERNEL | __GFP_ZERO));
	if (!priv)
		return -ENOMEM;
	priv->bus = bus;
	bus->p = priv;
	BLOCKING_INIT_NOTIFIER_HEAD(&priv->bus_notifier);

	int retval = kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	if (retval)
		goto out;
	priv->subsys.kobj.kset = bus_kset;
	priv->subsys.kobj.ktype = &bus_ktype;
	priv->drivers_autoprobe = 1;
	retval = kset_register(&priv->subsys);
	if (retval)
		goto out;

	retval = bus_create_file(bus, &bus_attr_uevent);
	if (retval)
		goto bus_uevent_fail;
	priv->devices_kset = kset_create_and_add("devices", nullptr, &priv->subsys.kobj);
	if (!priv->devices_kset) {
		retval = -ENOMEM;
		goto bus_devices_fail;
	}
	priv->drivers_kset = kset_create_and_add("drivers", nullptr, &priv->subsys.kobj);
	if (!priv->drivers_kset) {
		retval = -ENOMEM;
		goto bus_drivers_fail;
	}
	INIT_LIST_HEAD(&priv->interfaces);
	__mutex_init(&priv->mutex, "subsys mutex", key);
	klist_init(&priv->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&priv->klist_drivers, nullptr, nullptr);

	retval = add_probe_files(bus);
	if (retval)
		goto bus_probe_files_fail;
	retval = bus_add_attrs(bus);
	if (retval)
		goto bus_attrs_fail;
	return 0;

bus_attrs_fail:
	remove_probe_files(bus);
bus_probe_files_fail:
	kset_unregister(bus->p->drivers_kset);
bus_drivers_fail:
	kset_unregister(bus->p->devices_kset);
bus_devices_fail:
	bus_remove_file(bus, &bus_attr_uevent);
bus_uevent_fail:
	/* The kset has no release: the record is freed here, after the directory and name went. */
	kset_unregister(&bus->p->subsys);
	goto out_free;
out:
	kfree(bus->p->subsys.kobj.name);
out_free:
	kfree(bus->p);
	bus->p = nullptr;
	return retval;
}

void bus_unregister(bus_type *bus)
{
	/* Cleared, or registering the bus again and failing would unregister it twice. */
	if (bus->dev_root) {
		device_unregister(bus->dev_root);
		bus->dev_root = nullptr;
	}
	bus_remove_attrs(bus);
	remove_probe_files(bus);
	kset_unregister(bus->p->drivers_kset);
	kset_unregister(bus->p->devices_kset);
	bus_remove_file(bus, &bus_attr_uevent);
	kset_unregister(&bus->p->subsys);
	kfree(bus->p);
	bus->p = nullptr;
}

int subsys_system_register(bus_type *subsys, const attribute_group **groups)
{
	int err = bus_register(subsys);
	if (err < 0)
		return err;
	device *dev = static_cast<device *>(kmalloc(sizeof(device), GFP_KERNEL | __GFP_ZERO));
	if (!dev) {
		err = -ENOMEM;
		goto err_dev;
	}
	err = dev_set_name(dev, "%s", subsys->name);
	if (err < 0) {
		kfree(dev);
		goto err_dev;
	}
	dev->kobj.parent = &system_kset->kobj;
	dev->groups = groups;
	dev->release = system_root_device_release;
	err = device_register(dev);
	if (err < 0) {
		put_device(dev);
		goto err_dev;
	}
	subsys->dev_root = dev;
	return 0;

err_dev:
	bus_unregister(subsys);
	return err;
}

int bus_add_device(device *dev)
{
	bus_type *bus = bus_get(dev->bus);
	if (!bus)
		return 0;
	int error = device_add_attributes(dev, bus->dev_attrs);
	if (error)
		goto out_put;
	error = sysfs_create_link(&bus->p->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_id;
	error = sysfs_create_link(&dev->kobj, &bus->p->subsys.kobj, "subsystem");
	if (error)
		goto out_subsys;
	klist_add_tail(&dev->p->knode_bus, &bus->p->klist_devices);
	return 0;

out_subsys:
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
out_id:
	device_remove_attributes(dev, bus->dev_attrs);
out_put:
	bus_put(dev->bus);
	return error;
}

void bus_probe_device(device *dev)
{
	bus_type *bus = dev->bus;
	if (!bus)
		return;
	if (bus->p->drivers_autoprobe)
		WARN_ON(device_attach(dev) < 0);
	mutex_lock(&bus->p->mutex);
	subsys_interface *sif;
	list_for_each_entry(sif, &bus->p->interfaces, node)
		if (sif->add_dev)
			sif->add_dev(dev, sif);
	mutex_unlock(&bus->p->mutex);
}

void bus_remove_device(device *dev)
{
	bus_type *bus = dev->bus;
	if (!bus)
		return;
	mutex_lock(&bus->p->mutex);
	subsys_interface *sif;
	list_for_each_entry(sif, &bus->p->interfaces, node)
		if (sif->remove_dev)
			sif->remove_dev(dev, sif);
	mutex_unlock(&bus->p->mutex);
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
	device_remove_attributes(dev, bus->dev_attrs);
	if (klist_node_attached(&dev->p->knode_bus))
		klist_del(&dev->p->knode_bus);
	device_release_driver(dev);
	bus_put(bus);
}

int bus_add_driver(device_driver *drv)
{
	bus_type *bus = bus_get(drv->bus);
	if (!bus)
		return -EINVAL;
	int error;
	driver_private *priv = static_cast<driver_private *>(kmalloc(sizeof(*priv), GFP_KERNEL | __GFP_ZERO));
	if (!priv) {
		error = -ENOMEM;
		goto out_put_bus;
	}
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = bus->p->drivers_kset;
	error = kobject_init_and_add(&priv->kobj, &driver_ktype, nullptr, "%s", drv->name);
	if (error)
		goto out_unregister;
	klist_add_tail(&priv->knode_bus, &bus->p->klist_drivers);
	if (bus->p->drivers_autoprobe) {
		error = driver_attach(drv);
		if (error)
			goto out_unregister;
	}
	module_add_driver(drv->owner, drv);

	if (driver_create_file(drv, &driver_attr_uevent))
		printk(KERN_ERR "%s: uevent attr (%s) failed\n", "bus_add_driver", drv->name);
	if (driver_add_attrs(bus, drv))
		printk(KERN_ERR "%s: driver_add_attrs(%s) failed\n", "bus_add_driver", drv->name);
	if (!drv->suppress_bind_attrs && add_bind_files(drv))
		printk(KERN_ERR "%s: add_bind_files(%s) failed\n", "bus_add_driver", drv->name);
	return 0;

out_unregister:
	if (klist_node_attached(&priv->knode_bus))
		klist_del(&priv->knode_bus);
	kobject_put(&priv->kobj);
	drv->p = nullptr;
out_put_bus:
	bus_put(bus);
	return error;
}

void bus_remove_driver(device_driver *drv)
{
	if (!drv->bus)
		return;
	if (!drv->suppress_bind_attrs)
		remove_bind_files(drv);
	driver_remove_attrs(drv->bus, drv);
	driver_remove_file(drv, &driver_attr_uevent);
	klist_remove(&drv->p->knode_bus);
	driver_detach(drv);
	module_remove_driver(drv);
	kobject_put(&drv->p->kobj);
	drv->p = nullptr;
	bus_put(drv->bus);
}

int bus_for_each_dev(bus_type *bus, device *start, void *data, int (*fn)(device *, void *))
{
	if (!bus || !bus->p)
		return -EINVAL;
	return klist_for_each_device(&bus->p->klist_devices, start && start->p ? &start->p->knode_bus : nullptr,
				     dev_from_knode_bus, data, fn);
}

device *bus_find_device(bus_type *bus, device *start, void *data, int (*match)(device *, void *))
{
	if (!bus || !bus->p)
		return nullptr;
	return klist_find_device(&bus->p->klist_devices, start && start->p ? &start->p->knode_bus : nullptr,
				 dev_from_knode_bus, data, match);
}

device *bus_find_device_by_name(bus_type *bus, device *start, const char *name)
{
	return bus_find_device(bus, start, const_cast<char *>(name), match_name);
}

device *subsys_find_device_by_id(bus_type *subsys, unsigned int id, device *hint)
{
	if (!subsys || !subsys->p)
		return nullptr;
	klist_iter i;
	device *dev;
	if (hint) {
		klist_iter_init_node(&subsys->p->klist_devices, &i, &hint->p->knode_bus);
		dev = next_device(&i);
		if (dev && dev->id == id && get_device(dev)) {
			klist_iter_exit(&i);
			return dev;
		}
		klist_iter_exit(&i);
	}
	klist_iter_init_node(&subsys->p->klist_devices, &i, nullptr);
	while ((dev = next_device(&i)))
		if (dev->id == id && get_device(dev))
			break;
	klist_iter_exit(&i);
	return dev;
}

int bus_for_each_drv(bus_type *bus, device_driver *start, void *data, int (*fn)(device_driver *, void *))
{
	if (!bus || !bus->p)
		return -EINVAL;
	klist_iter i;
	klist_iter_init_node(&bus->p->klist_drivers, &i, start ? &start->p->knode_bus : nullptr);
	int error = 0;
	device_driver *drv;
	while ((drv = next_driver(&i)) && !error)
		error = fn(drv, data);
	klist_iter_exit(&i);
	return error;
}

void subsys_dev_iter_init(subsys_dev_iter *iter, bus_type *subsys, device *start, const device_type *type)
{
	klist_iter_init_node(&subsys->p->klist_devices, &iter->ki, start ? &start->p->knode_bus : nullptr);
	iter->type = type;
}

device *subsys_dev_iter_next(subsys_dev_iter *iter)
{
	for (;;) {
		device *dev = next_device(&iter->ki);
		if (!dev || !iter->type || iter->type == dev->type)
			return dev;
	}
}

void subsys_dev_iter_exit(subsys_dev_iter *iter) { klist_iter_exit(&iter->ki); }

int bus_rescan_devices(bus_type *bus)
{
	if (!bus || !bus->p)
		return -EINVAL;
	klist_iter i;
	klist_iter_init_node(&bus->p->klist_devices, &i, nullptr);
	int ret = 0;
	device *dev;
	while ((dev = next_device(&i))) {
		if (dev->driver)
			continue;
		lock_parent_and_attach(dev, &ret);
		if (ret < 0)
			break;
		ret = 0;
	}
	klist_iter_exit(&i);
	return ret;
}

int device_reprobe(device *dev)
{
	if (dev->driver) {
		if (dev->parent)
			device_lock(dev->parent);
		device_release_driver(dev);
		if (dev->parent)
			device_unlock(dev->parent);
	}
	int ret;
	lock_parent_and_attach(dev, &ret);
	return ret < 0 ? ret : 0;
}

int bus_register_notifier(bus_type *bus, notifier_block *nb)
{
	return blocking_notifier_chain_register(&bus->p->bus_notifier, nb);
}

int bus_unregister_notifier(bus_type *bus, notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&bus->p->bus_notifier, nb);
}

kset *bus_get_kset(bus_type *bus) { return &bus->p->subsys; }
klist *bus_get_device_klist(bus_type *bus) { return &bus->p->klist_devices; }

void bus_sort_breadthfirst(bus_type *bus, int (*compare)(const device *, const device *))
{
	LIST_HEAD(sorted);
	list_head *head = &bus->p->klist_devices.list;
	while (!list_empty(head)) {
		klist_node *n = list_first_entry(head, klist_node, n_node);
		device *dev = dev_from_knode_bus(n);
		list_head *pos = &sorted;
		klist_node *b;
		list_for_each_entry(b, &sorted, n_node)
			if (compare(dev, dev_from_knode_bus(b)) <= 0) {
				pos = &b->n_node;
				break;
			}
		list_move_tail(&n->n_node, pos);
	}
	list_splice_init(&sorted, head);
}

int subsys_interface_register(subsys_interface *sif)
{
	if (!sif || !sif->subsys)
		return -ENODEV;
	/* A bus not registered (or unregistered) has no device list to offer. */
	bus_type *subsys = bus_get(sif->subsys);
	if (!subsys)
		return -ENODEV;
	mutex_lock(&subsys->p->mutex);
	list_add_tail(&sif->node, &subsys->p->interfaces);
	if (sif->add_dev) {
		subsys_dev_iter iter;
		subsys_dev_iter_init(&iter, subsys, nullptr, nullptr);
		while (device *dev = subsys_dev_iter_next(&iter))
			sif->add_dev(dev, sif);
		subsys_dev_iter_exit(&iter);
	}
	mutex_unlock(&subsys->p->mutex);
	return 0;
}

void subsys_interface_unregister(subsys_interface *sif)
{
	if (!sif || !sif->subsys || !sif->subsys->p)
		return;
	bus_type *subsys = sif->subsys;
	mutex_lock(&subsys->p->mutex);
	list_del_init(&sif->node);
	if (sif->remove_dev) {
		subsys_dev_iter iter;
		subsys_dev_iter_init(&iter, subsys, nullptr, nullptr);
		while (device *dev = subsys_dev_iter_next(&iter))
			sif->remove_dev(dev, sif);
		subsys_dev_iter_exit(&iter);
	}
	mutex_unlock(&subsys->p->mutex);
	bus_put(subsys);
}

int buses_init()
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	if (!bus_kset)
		return -ENOMEM;
	system_kset = kset_create_and_add("system", nullptr, &devices_kset->kobj);
	if (!system_kset)
		return -ENOMEM;
	return 0;
}
