/*
 * Binding devices to drivers: probing, recording and undoing a binding,
 * the count of probes in progress, and deferred probing. A device whose
 * probe asks for deferral waits on the pending list; every binding moves
 * the pending devices to the active list and retries them, in order, from
 * the "deferwq" workqueue, which stays dormant until the late level.
 */
#include <asm/atomic.h>
#include <qarno/async.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include "base.h"

namespace {

constinit DEFINE_MUTEX(deferred_probe_mutex);
constinit LIST_HEAD(deferred_probe_pending_list);
constinit LIST_HEAD(deferred_probe_active_list);
constinit bool driver_deferred_probe_enable;

constinit int probe_count;
constinit DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);

void deferred_probe_work_func(work_item *)
{
	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&deferred_probe_active_list)) {
		device_private *p = list_first_entry(&deferred_probe_active_list, device_private, deferred_probe);
		device *dev = get_device(p->device);
		list_del_init(&p->deferred_probe);
		/* A retry may bind and so start a new pass: the list is free meanwhile. */
		mutex_unlock(&deferred_probe_mutex);
		bus_probe_device(dev);
		mutex_lock(&deferred_probe_mutex);
		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}

constinit DECLARE_WORK(deferred_probe_work, deferred_probe_work_func);

void driver_deferred_probe_add(device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	if (list_empty(&dev->p->deferred_probe))
		list_add_tail(&dev->p->deferred_probe, &deferred_probe_pending_list);
	mutex_unlock(&deferred_probe_mutex);
}

void driver_bound(device *dev)
{
	if (klist_node_attached(&dev->p->knode_driver)) {
		printk(KERN_WARNING "%s: device %s already bound\n", "driver_bound", kobject_name(&dev->kobj));
		return;
	}
	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();
	if (dev->bus)
		bus_notify(dev, BUS_NOTIFY_BOUND_DRIVER);
}

int driver_sysfs_add(device *dev)
{
	if (dev->bus)
		bus_notify(dev, BUS_NOTIFY_BIND_DRIVER);
	int ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret == 0) {
		ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
		if (ret)
			sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
	}
	return ret;
}

void driver_sysfs_remove(device *dev)
{
	device_driver *drv = dev->driver;
	if (drv) {
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
		sysfs_remove_link(&dev->kobj, "driver");
	}
}

int really_probe(device *dev, device_driver *drv)
{
	int ret = 0;
	atomic_add_return(1, &probe_count);
	WARN_ON(!list_empty(&dev->devres_head));
	dev->driver = drv;
	if (driver_sysfs_add(dev)) {
		printk(KERN_ERR "%s: driver_sysfs_add(%s) failed\n", "really_probe", dev_name(dev));
		goto probe_failed;
	}
	if (dev->bus->probe)
		ret = dev->bus->probe(dev);
	else if (drv->probe)
		ret = drv->probe(dev);
	if (ret)
		goto probe_failed;
	driver_bound(dev);
	ret = 1;
	goto done;

probe_failed:
	devres_release_all(dev);
	driver_sysfs_remove(dev);
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	if (ret == -EPROBE_DEFER) {
		dev_info(dev, "Driver %s requests probe deferral\n", drv->name);
		driver_deferred_probe_add(dev);
	} else if (ret != 0 && ret != -ENODEV && ret != -ENXIO) {
		printk(KERN_WARNING "%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
	}
	ret = 0;
done:
	atomic_sub_return(1, &probe_count);
	wake_up_all(&probe_waitqueue);
	return ret;
}

int driver_match(device_driver *drv, device *dev) { return !drv->bus->match || drv->bus->match(dev, drv); }

int __device_attach(device_driver *drv, void *data)
{
	device *dev = static_cast<device *>(data);
	if (!driver_match(drv, dev))
		return 0;
	return driver_probe_device(drv, dev);
}

int __driver_attach(device *dev, void *data)
{
	device_driver *drv = static_cast<device_driver *>(data);
	if (!driver_match(drv, dev))
		return 0;
	if (dev->parent)
		device_lock(dev->parent);
	device_lock(dev);
	if (!dev->driver)
		driver_probe_device(drv, dev);
	device_unlock(dev);
	if (dev->parent)
		device_unlock(dev->parent);
	return 0;
}

void __device_release_driver(device *dev)
{
	device_driver *drv = dev->driver;
	if (!drv)
		return;
	driver_sysfs_remove(dev);
	if (dev->bus)
		bus_notify(dev, BUS_NOTIFY_UNBIND_DRIVER);
	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (drv->remove)
		drv->remove(dev);
	devres_release_all(dev);
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	klist_remove(&dev->p->knode_driver);
	if (dev->bus)
		bus_notify(dev, BUS_NOTIFY_UNBOUND_DRIVER);
}

} // namespace

constinit workqueue *deferred_wq;

void driver_deferred_probe_trigger()
{
	if (!driver_deferred_probe_enable)
		return;
	mutex_lock(&deferred_probe_mutex);
	list_splice_tail_init(&deferred_probe_pending_list, &deferred_probe_active_list);
	/* With nothing to retry no worker is woken (and none started for it). */
	bool work = !list_empty(&deferred_probe_active_list);
	mutex_unlock(&deferred_probe_mutex);
	if (work)
		queue_work(deferred_wq, &deferred_probe_work);
}

void driver_deferred_probe_del(device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	if (dev->p)
		list_del_init(&dev->p->deferred_probe);
	mutex_unlock(&deferred_probe_mutex);
}

int deferred_probe_initcall()
{
	deferred_wq = alloc_workqueue("deferwq", WQ_UNBOUND | WQ_MEM_RECLAIM, 1);
	if (WARN_ON(!deferred_wq))
		return -ENOMEM;
	driver_deferred_probe_enable = true;
	driver_deferred_probe_trigger();
	flush_workqueue(deferred_wq);
	return 0;
}
late_initcall(deferred_probe_initcall, 010);

int device_bind_driver(device *dev)
{
	int ret = driver_sysfs_add(dev);
	if (!ret)
		driver_bound(dev);
	return ret;
}

int driver_probe_device(device_driver *drv, device *dev)
{
	if (!dev->kobj.state_in_sysfs)
		return -ENODEV;
	return really_probe(dev, drv);
}

int driver_probe_done() { return probe_count ? -EBUSY : 0; }

void wait_for_device_probe()
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	for (;;) {
		prepare_to_wait(&probe_waitqueue, &wait, TASK_UNINTERRUPTIBLE);
		if (!probe_count)
			break;
		schedule();
	}
	finish_wait(&probe_waitqueue, &wait);
	async_synchronize_full();
}

int device_attach(device *dev)
{
	int ret = 0;
	device_lock(dev);
	if (dev->driver) {
		if (klist_node_attached(&dev->p->knode_driver)) {
			ret = 1;
			goto out_unlock;
		}
		ret = device_bind_driver(dev);
		if (ret == 0)
			ret = 1;
		else {
			dev->driver = nullptr;
			ret = 0;
		}
	} else if (!dev->bus) {
		ret = -EINVAL;
	} else {
		ret = bus_for_each_drv(dev->bus, nullptr, dev, __device_attach);
	}
out_unlock:
	device_unlock(dev);
	return ret;
}

int driver_attach(device_driver *drv) { return bus_for_each_dev(drv->bus, nullptr, drv, __driver_attach); }

void device_release_driver(device *dev)
{
	device_lock(dev);
	__device_release_driver(dev);
	device_unlock(dev);
}

void driver_detach(device_driver *drv)
{
	for (;;) {
		klist *k = &drv->p->klist_devices;
		if (list_empty(&k->list))
			break;
		device_private *p = container_of(list_last_entry(&k->list, klist_node, n_node), device_private,
						 knode_driver);
		device *dev = get_device(p->device);
		if (dev->parent)
			device_lock(dev->parent);
		device_lock(dev);
		if (dev->driver == drv)
			__device_release_driver(dev);
		device_unlock(dev);
		if (dev->parent)
			device_unlock(dev->parent);
		put_device(dev);
	}
}
