/*
 * Attribute containers: per-device attribute sets that follow the devices
 * of another bus, each as a class device whose parent is that device;
 * and transport classes, a five-step life cycle on top of them.
 *
 * Locks: attribute_container_mutex around registration and every walk;
 * callbacks run under it.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/klist.h>
#include <qarno/list.h>

struct attribute_container {
	list_head node;
	klist containers;
	device_class *cls;
	const attribute_group *grp;
	device_attribute **attrs;
	int (*match)(attribute_container *cont, device *dev);
	unsigned long flags;
};

constexpr unsigned long ATTRIBUTE_CONTAINER_NO_CLASSDEVS = 1;

inline int attribute_container_no_classdevs(const attribute_container *atc)
{
	return atc->flags & ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
}

int attribute_container_register(attribute_container *cont);
int attribute_container_unregister(attribute_container *cont);
void attribute_container_add_device(device *dev, int (*fn)(attribute_container *cont, device *dev, device *classdev));
void attribute_container_remove_device(device *dev,
				       void (*fn)(attribute_container *cont, device *dev, device *classdev));
void attribute_container_device_trigger(device *dev, int (*fn)(attribute_container *cont, device *dev, device *classdev));
void attribute_container_trigger(device *dev, int (*fn)(attribute_container *cont, device *dev));
int attribute_container_add_attrs(device *classdev);
void attribute_container_remove_attrs(device *classdev);
int attribute_container_add_class_device(device *classdev);
int attribute_container_add_class_device_adapter(attribute_container *cont, device *dev, device *classdev);
void attribute_container_class_device_del(device *classdev);
device *attribute_container_find_class_device(attribute_container *cont, device *dev);
attribute_container *attribute_container_classdev_to_container(device *classdev);

struct transport_container;

struct transport_class {
	device_class cls;
	int (*setup)(transport_container *tc, device *dev, device *cdev);
	int (*configure)(transport_container *tc, device *dev, device *cdev);
	int (*remove)(transport_container *tc, device *dev, device *cdev);
};

struct transport_container {
	attribute_container ac;
	const attribute_group *statistics;
};

struct anon_transport_class {
	transport_class tclass;
	attribute_container container;
};

inline transport_container *attribute_container_to_transport_container(attribute_container *ac)
{
	return container_of(ac, transport_container, ac);
}

int transport_class_register(transport_class *tclass);
void transport_class_unregister(transport_class *tclass);
int anon_transport_class_register(anon_transport_class *atc);
void anon_transport_class_unregister(anon_transport_class *atc);
int anon_transport_dummy_function(transport_container *tc, device *dev, device *cdev);
void transport_setup_device(device *dev);
int transport_add_device(device *dev);
void transport_configure_device(device *dev);
void transport_remove_device(device *dev);
void transport_destroy_device(device *dev);
