/*
 * Attribute containers: a class device per (container, matching device),
 * kept on the container's klist, whose entries hold a reference on it.
 */
#include <qarno/attribute_container.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>

struct internal_container {
	klist_node node;
	attribute_container *cont;
	device classdev;
};

static constinit LIST_HEAD(attribute_container_list);
static constinit DEFINE_MUTEX(attribute_container_mutex);

static void internal_container_klist_get(klist_node *n)
{
	get_device(&container_of(n, internal_container, node)->classdev);
}

static void internal_container_klist_put(klist_node *n)
{
	put_device(&container_of(n, internal_container, node)->classdev);
}

attribute_container *attribute_container_classdev_to_container(device *classdev)
{
	return container_of(classdev, internal_container, classdev)->cont;
}

int attribute_container_register(attribute_container *cont)
{
	INIT_LIST_HEAD(&cont->node);
	klist_init(&cont->containers, internal_container_klist_get, internal_container_klist_put);
	mutex_lock(&attribute_container_mutex);
	list_add_tail(&cont->node, &attribute_container_list);
	mutex_unlock(&attribute_container_mutex);
	return 0;
}

int attribute_container_unregister(attribute_container *cont)
{
	int retval = -EBUSY;
	mutex_lock(&attribute_container_mutex);
	klist_iter iter;
	klist_iter_init(&cont->containers, &iter);
	bool empty = !klist_next(&iter);
	klist_iter_exit(&iter);
	if (empty) {
		list_del(&cont->node);
		retval = 0;
	}
	mutex_unlock(&attribute_container_mutex);
	return retval;
}

static void attribute_container_release(device *classdev)
{
	internal_container *ic = container_of(classdev, internal_container, classdev);
	device *dev = classdev->parent;
	kfree(ic);
	put_device(dev);
}

void attribute_container_add_device(device *dev, int (*fn)(attribute_container *, device *, device *))
{
	mutex_lock(&attribute_container_mutex);
	attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (attribute_container_no_classdevs(cont) || !cont->match(cont, dev))
			continue;
		internal_container *ic = static_cast<internal_container *>(kmalloc(sizeof(*ic), GFP_KERNEL | __GFP_ZERO));
		if (!ic) {
			dev_err(dev, "failed to allocate class container\n");
			continue;
		}
		ic->cont = cont;
		device_initialize(&ic->classdev);
		ic->classdev.parent = get_device(dev);
		ic->classdev.cls = cont->cls;
		cont->cls->dev_release = attribute_container_release;
		dev_set_name(&ic->classdev, "%s", dev_name(dev));
		if (fn)
			fn(cont, dev, &ic->classdev);
		else
			attribute_container_add_class_device(&ic->classdev);
		klist_add_tail(&ic->node, &cont->containers);
	}
	mutex_unlock(&attribute_container_mutex);
}

/* Each class device of cont whose parent is dev, with the klist entry held. */
template <typename Fn> static void for_each_classdev(attribute_container *cont, device *dev, Fn fn)
{
	klist_iter iter;
	klist_iter_init(&cont->containers, &iter);
	while (klist_node *n = klist_next(&iter)) {
		internal_container *ic = container_of(n, internal_container, node);
		if (ic->classdev.parent == dev)
			fn(ic);
	}
	klist_iter_exit(&iter);
}

void attribute_container_remove_device(device *dev, void (*fn)(attribute_container *, device *, device *))
{
	mutex_lock(&attribute_container_mutex);
	attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (attribute_container_no_classdevs(cont) || !cont->match(cont, dev))
			continue;
		for_each_classdev(cont, dev, [&](internal_container *ic) {
			klist_del(&ic->node);
			if (fn) {
				fn(cont, dev, &ic->classdev);
			} else {
				attribute_container_remove_attrs(&ic->classdev);
				device_unregister(&ic->classdev);
			}
		});
	}
	mutex_unlock(&attribute_container_mutex);
}

void attribute_container_device_trigger(device *dev, int (*fn)(attribute_container *, device *, device *))
{
	mutex_lock(&attribute_container_mutex);
	attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (!cont->match(cont, dev))
			continue;
		if (attribute_container_no_classdevs(cont)) {
			fn(cont, dev, nullptr);
			continue;
		}
		for_each_classdev(cont, dev, [&](internal_container *ic) { fn(cont, dev, &ic->classdev); });
	}
	mutex_unlock(&attribute_container_mutex);
}

void attribute_container_trigger(device *dev, int (*fn)(attribute_container *, device *))
{
	mutex_lock(&attribute_container_mutex);
	attribute_container *cont;
	list_for_each_entry(cont, &attribute_container_list, node) {
		if (cont->match(cont, dev))
			fn(cont, dev);
	}
	mutex_unlock(&attribute_container_mutex);
}

int attribute_container_add_attrs(device *classdev)
{
	attribute_container *cont = attribute_container_classdev_to_container(classdev);
	if (!cont || (!cont->grp && !cont->attrs))
		return 0;
	BUG_ON(cont->grp && cont->attrs);
	if (cont->grp)
		return sysfs_create_group(&classdev->kobj, cont->grp);
	for (int i = 0; cont->attrs[i]; i++) {
		int error = device_create_file(classdev, cont->attrs[i]);
		if (error)
			return error;
	}
	return 0;
}

void attribute_container_remove_attrs(device *classdev)
{
	attribute_container *cont = attribute_container_classdev_to_container(classdev);
	if (!cont || (!cont->grp && !cont->attrs))
		return;
	if (cont->grp) {
		sysfs_remove_group(&classdev->kobj, cont->grp);
		return;
	}
	for (int i = 0; cont->attrs[i]; i++)
		device_remove_file(classdev, cont->attrs[i]);
}

int attribute_container_add_class_device(device *classdev)
{
	int error = device_add(classdev);
	if (error)
		return error;
	return attribute_container_add_attrs(classdev);
}

int attribute_container_add_class_device_adapter(attribute_container *, device *, device *classdev)
{
	return attribute_container_add_class_device(classdev);
}

void attribute_container_class_device_del(device *classdev)
{
	attribute_container_remove_attrs(classdev);
	device_del(classdev);
}

device *attribute_container_find_class_device(attribute_container *cont, device *dev)
{
	device *cdev = nullptr;
	klist_iter iter;
	klist_iter_init(&cont->containers, &iter);
	while (klist_node *n = klist_next(&iter)) {
		internal_container *ic = container_of(n, internal_container, node);
		if (ic->classdev.parent == dev) {
			cdev = &ic->classdev;
			break;
		}
	}
	klist_iter_exit(&iter);
	return cdev;
}
