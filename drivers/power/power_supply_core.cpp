/*
 * The power-supply class: registration, the change work that tells the
 * supplies fed by a changed one, and the questions about who is online.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kobject.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include "power_supply.h"

// Registers supplies as devices of one class and passes on their changes. Each device and its
// supply point at each other, and the class walks get from device to supply through the driver
// data. A driver reports a change by queueing work, which notifies the dependent supplies, updates
// the LEDs and sends a uevent. The class must be set up before the first registration.
constinit device_class *power_supply_class = nullptr;
constinit device_type power_supply_dev_type = {};

namespace {

// Called for every supply with the changed one in data. Returning 0 keeps the walk going, so all
// the dependents are told.
int __power_supply_changed_work(device *dev, void *data)
{
	auto *psy = static_cast<power_supply *>(data);
	auto *pst = static_cast<power_supply *>(dev_get_drvdata(dev));
	for (size_t i = 0; i < psy->num_supplicants; i++)
		if (!strcmp(psy->supplied_to[i], pst->name)) {
			if (pst->external_power_changed)
				pst->external_power_changed(pst);
		}
	return 0;
}

void power_supply_changed_work(work_item *work)
{
	power_supply *psy = container_of(work, power_supply, changed_work);
	class_for_each_device(power_supply_class, nullptr, psy, __power_supply_changed_work);
	power_supply_update_leds(psy);
	kobject_uevent(&psy->dev->kobj, KOBJ_CHANGE);
}

// Here the roles are reversed: data is the supply that asks, and the visited one may feed it. A
// nonzero result ends the walk at the first online feeder; one that cannot report its state is
// passed over.
int __power_supply_am_i_supplied(device *dev, void *data)
{
	auto *psy = static_cast<power_supply *>(data);
	auto *epsy = static_cast<power_supply *>(dev_get_drvdata(dev));
	for (size_t i = 0; i < epsy->num_supplicants; i++) {
		if (strcmp(epsy->supplied_to[i], psy->name))
			continue;
		union power_supply_propval ret = {};
		if (epsy->get_property(epsy, POWER_SUPPLY_PROP_ONLINE, &ret))
			continue;
		if (ret.intval)
			return ret.intval;
	}
	return 0;
}

// Batteries are counted but never make the system supplied. A battery and an offline mains supply
// give a count of 2 and the answer 0.
int __power_supply_is_system_supplied(device *dev, void *data)
{
	auto *psy = static_cast<power_supply *>(dev_get_drvdata(dev));
	unsigned *count = static_cast<unsigned *>(data);
	(*count)++;
	if (psy->type != POWER_SUPPLY_TYPE_BATTERY) {
		union power_supply_propval ret = {};
		if (psy->get_property(psy, POWER_SUPPLY_PROP_ONLINE, &ret))
			return 0;
		if (ret.intval)
			return ret.intval;
	}
	return 0;
}

int power_supply_match_device_by_name(device *dev, void *data)
{
	auto *psy = static_cast<power_supply *>(dev_get_drvdata(dev));
	return !strcmp(psy->name, static_cast<const char *>(data));
}

void power_supply_dev_release(device *dev)
{
	kfree(dev);
}

} // namespace

// Work that is still pending is not queued twice, so a burst of changes may end in one
// notification.
void power_supply_changed(power_supply *psy)
{
	schedule_work(&psy->changed_work);
}

int power_supply_am_i_supplied(power_supply *psy)
{
	return class_for_each_device(power_supply_class, nullptr, psy, __power_supply_am_i_supplied);
}

int power_supply_is_system_supplied()
{
	unsigned count = 0;
	int error = class_for_each_device(power_supply_class, nullptr, &count, __power_supply_is_system_supplied);
	/* With no supply registered at all, the system is taken to run on external power. */
	if (count == 0)
		return 1;
	return error;
}

int power_supply_set_battery_charged(power_supply *psy)
{
	if (psy->type == POWER_SUPPLY_TYPE_BATTERY && psy->set_charged) {
		psy->set_charged(psy);
		return 0;
	}
	return -EINVAL;
}

power_supply *power_supply_get_by_name(const char *name)
{
	// The match function only reads the name, which makes casting const away harmless. The device
	// found carries a reference, dropped below.
	device *dev = class_find_device(power_supply_class, nullptr, const_cast<char *>(name),
					power_supply_match_device_by_name);
	if (!dev)
		return nullptr;
	/* There is no put: the caller holds the supply only while its driver keeps it registered. */
	power_supply *psy = static_cast<power_supply *>(dev_get_drvdata(dev));
	put_device(dev);
	return psy;
}

int power_supply_powers(power_supply *psy, device *dev)
{
	return sysfs_create_link(&psy->dev->kobj, &dev->kobj, "powers");
}

int power_supply_register(device *parent, power_supply *psy)
{
	auto *dev = static_cast<device *>(kmalloc(sizeof(device), GFP_KERNEL | __GFP_ZERO));
	if (!dev)
		return -ENOMEM;
	// From here on the device is reference counted, so the error paths use put_device(), which
	// frees it through the release function, and not kfree().
	device_initialize(dev);
	dev->cls = power_supply_class;
	dev->type = &power_supply_dev_type;
	dev->parent = parent;
	dev->release = power_supply_dev_release;
	// Both links and the work item must be ready before device_add(), which makes the attributes
	// and uevents that use them reachable.
	dev_set_drvdata(dev, psy);
	psy->dev = dev;
	INIT_WORK(&psy->changed_work, power_supply_changed_work);

	int rc = dev_set_name(dev, "%s", psy->name);
	if (rc)
		goto dev_set_name_failed;
	rc = device_add(dev);
	if (rc)
		goto device_add_failed;
	rc = power_supply_create_triggers(psy);
	if (rc)
		goto create_triggers_failed;
	power_supply_changed(psy);
	return 0;

// Undoes the steps in reverse order, each label entering where its failure left off.
create_triggers_failed:
	device_del(dev);
device_add_failed:
dev_set_name_failed:
	put_device(dev);
	psy->dev = nullptr;
	return rc;
}

void power_supply_unregister(power_supply *psy)
{
	// First of all, because the work uses the triggers and the device taken down below. Waiting
	// for a running instance means this must not be called from that work.
	cancel_work_sync(&psy->changed_work);
	sysfs_remove_link(&psy->dev->kobj, "powers");
	power_supply_remove_triggers(psy);
	device_unregister(psy->dev);
}

int power_supply_class_init()
{
	power_supply_class = class_create(nullptr, "power_supply");
	if (IS_ERR(power_supply_class))
		return (int)PTR_ERR(power_supply_class);
	power_supply_class->dev_uevent = power_supply_uevent;
	// Fills the attribute list that devices of this type get their files from, so it has to
	// precede any registration.
	power_supply_init_attrs(&power_supply_dev_type);
	return 0;
}
subsys_initcall(power_supply_class_init, 059);

void power_supply_class_exit()
{
	class_destroy(power_supply_class);
}
