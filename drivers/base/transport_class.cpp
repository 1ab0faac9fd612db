/*
 * Transport classes: setup, add, configure, remove and destroy run over
 * the attribute containers of the class; an anonymous class has no class
 * devices and only runs its callbacks.
 */
#include <qarno/attribute_container.h>
#include <qarno/bug.h>
#include <qarno/device.h>

int transport_class_register(transport_class *tclass) { return class_register(&tclass->cls); }
void transport_class_unregister(transport_class *tclass) { class_unregister(&tclass->cls); }

// Besides doing nothing, its address is a mark: transport_remove_classdev and
// transport_destroy_classdev compare the class's remove with it to tell an anonymous class, which
// has no class device to delete or put.
int anon_transport_dummy_function(transport_container *, device *, device *) { return 0; }

// Replaces the class's setup and remove with the dummy, but only once the container is registered;
// on failure both keep what the caller put there. A configure callback is left alone and still
// runs.
int anon_transport_class_register(anon_transport_class *atc)
{
	atc->container.cls = &atc->tclass.cls;
	atc->container.flags |= ATTRIBUTE_CONTAINER_NO_CLASSDEVS;
	int error = attribute_container_register(&atc->container);
	if (error)
		return error;
	atc->tclass.setup = anon_transport_dummy_function;
	atc->tclass.remove = anon_transport_dummy_function;
	return 0;
}

void anon_transport_class_unregister(anon_transport_class *atc)
{
	// The unregistration itself is the condition, so it must stay evaluated; a container that
	// cannot be unregistered stops the system.
	BUG_ON(attribute_container_unregister(&atc->container));
}

static transport_class *class_of(attribute_container *cont)
{
	// Valid only when the container's cls is the one embedded in a transport_class, as
	// anon_transport_class_register arranges.
	return container_of(cont->cls, transport_class, cls);
}

static int transport_setup_classdev(attribute_container *cont, device *dev, device *classdev)
{
	transport_class *tclass = class_of(cont);
	if (tclass->setup)
		tclass->setup(attribute_container_to_transport_container(cont), dev, classdev);
	return 0;
}

// First step for a device. The class devices are only set up here; transport_add_class_device adds
// them later.
void transport_setup_device(device *dev) { attribute_container_add_device(dev, transport_setup_classdev); }

static int transport_add_class_device(attribute_container *cont, device *, device *classdev)
{
	int error = attribute_container_add_class_device(classdev);
	transport_container *tcont = attribute_container_to_transport_container(cont);
	// The statistics group hangs off the class device's kobject, so it is made only after the
	// device was added.
	if (!error && tcont->statistics)
		error = sysfs_create_group(&classdev->kobj, tcont->statistics);
	return error;
}

// Returns 0 whatever the callbacks of the containers returned.
int transport_add_device(device *dev)
{
	attribute_container_device_trigger(dev, transport_add_class_device);
	return 0;
}

static int transport_configure(attribute_container *cont, device *dev, device *cdev)
{
	transport_class *tclass = class_of(cont);
	if (tclass->configure)
		tclass->configure(attribute_container_to_transport_container(cont), dev, cdev);
	return 0;
}

void transport_configure_device(device *dev) { attribute_container_device_trigger(dev, transport_configure); }

static int transport_remove_classdev(attribute_container *cont, device *dev, device *classdev)
{
	transport_container *tcont = attribute_container_to_transport_container(cont);
	transport_class *tclass = class_of(cont);
	// The callback runs first, while the class device and its statistics are still there. Then the
	// teardown mirrors the add: the group goes before the device that carries it.
	if (tclass->remove)
		tclass->remove(tcont, dev, classdev);
	if (tclass->remove != anon_transport_dummy_function) {
		if (tcont->statistics)
			sysfs_remove_group(&classdev->kobj, tcont->statistics);
		attribute_container_class_device_del(classdev);
	}
	return 0;
}

void transport_remove_device(device *dev) { attribute_container_device_trigger(dev, transport_remove_classdev); }

// Drops the reference that transport_remove_classdev leaves in place, so destroy must come after
// remove.
static void transport_destroy_classdev(attribute_container *cont, device *, device *classdev)
{
	if (class_of(cont)->remove != anon_transport_dummy_function)
		put_device(classdev);
}

void transport_destroy_device(device *dev) { attribute_container_remove_device(dev, transport_destroy_classdev); }
