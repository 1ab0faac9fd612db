/*
 * A supply's properties as sysfs files (one unnamed group, a file per
 * listed property, "type" always) and as POWER_SUPPLY_* uevent variables.
 */
#include <asm/page.h>
#include <qarno/ctype.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include "power_supply.h"

namespace {

// Shows and stores supply properties through one pair of handlers shared by all attributes. An
// attribute's position in the table is its property number, so the handlers find the property by
// pointer arithmetic and the visibility check by index. The uevent code reuses the show handler to
// format each listed property and then rewrites the result as a variable. The text tables are
// indexed by the values drivers report, so their order must match the enums.
constexpr const char *type_text[] = { "Unknown", "Battery", "UPS", "Mains", "USB", "USB_DCP", "USB_CDP", "USB_ACA" };
constexpr const char *status_text[] = { "Unknown", "Charging", "Discharging", "Not charging", "Full" };
constexpr const char *charge_type[] = { "Unknown", "N/A", "Trickle", "Fast" };
constexpr const char *health_text[] = { "Unknown", "Good", "Overheat", "Dead", "Over voltage", "Unspecified failure",
					"Cold", "Watchdog timer expire", "Safety timer expire" };
constexpr const char *technology_text[] = { "Unknown", "NiMH", "Li-ion", "Li-poly", "LiFe", "NiCd", "LiMn" };
constexpr const char *capacity_level_text[] = { "Unknown", "Critical", "Low", "Normal", "High", "Full" };
constexpr const char *scope_text[] = { "Unknown", "System", "Device" };

/* The properties shown as texts, indexed by their value. */
constexpr struct {
	enum power_supply_property property;
	const char *const *text;
} value_texts[] = {
	{ POWER_SUPPLY_PROP_STATUS, status_text },         { POWER_SUPPLY_PROP_CHARGE_TYPE, charge_type },
	{ POWER_SUPPLY_PROP_HEALTH, health_text },         { POWER_SUPPLY_PROP_TECHNOLOGY, technology_text },
	{ POWER_SUPPLY_PROP_CAPACITY_LEVEL, capacity_level_text }, { POWER_SUPPLY_PROP_TYPE, type_text },
	{ POWER_SUPPLY_PROP_SCOPE, scope_text },
};

// Declared ahead because the table below needs the handlers, while their bodies need the table.
ssize_t power_supply_show_property(device *dev, device_attribute *attr, char *buf);
ssize_t power_supply_store_property(device *dev, device_attribute *attr, const char *buf, size_t count);

// The name is turned into the file name, and the mode stays 0 because
// power_supply_attr_is_visible() supplies the real one.
#define POWER_SUPPLY_ATTR(_name) { { #_name, 0 }, power_supply_show_property, power_supply_store_property }

/* In property order: the index of an attribute is its property's number. */
constinit device_attribute power_supply_attrs[] = {
	POWER_SUPPLY_ATTR(status), POWER_SUPPLY_ATTR(charge_type), POWER_SUPPLY_ATTR(health),
	POWER_SUPPLY_ATTR(present), POWER_SUPPLY_ATTR(online), POWER_SUPPLY_ATTR(authentic),
	POWER_SUPPLY_ATTR(technology), POWER_SUPPLY_ATTR(cycle_count), POWER_SUPPLY_ATTR(voltage_max),
	POWER_SUPPLY_ATTR(voltage_min), POWER_SUPPLY_ATTR(voltage_max_design), POWER_SUPPLY_ATTR(voltage_min_design),
	POWER_SUPPLY_ATTR(voltage_now), POWER_SUPPLY_ATTR(voltage_avg), POWER_SUPPLY_ATTR(voltage_ocv),
	POWER_SUPPLY_ATTR(current_max), POWER_SUPPLY_ATTR(current_now), POWER_SUPPLY_ATTR(current_avg),
	POWER_SUPPLY_ATTR(power_now), POWER_SUPPLY_ATTR(power_avg), POWER_SUPPLY_ATTR(charge_full_design),
	POWER_SUPPLY_ATTR(charge_empty_design), POWER_SUPPLY_ATTR(charge_full), POWER_SUPPLY_ATTR(charge_empty),
	POWER_SUPPLY_ATTR(charge_now), POWER_SUPPLY_ATTR(charge_avg), POWER_SUPPLY_ATTR(charge_counter),
	POWER_SUPPLY_ATTR(constant_charge_current), POWER_SUPPLY_ATTR(constant_charge_current_max),
	POWER_SUPPLY_ATTR(constant_charge_voltage), POWER_SUPPLY_ATTR(constant_charge_voltage_max),
	POWER_SUPPLY_ATTR(charge_control_limit), POWER_SUPPLY_ATTR(charge_control_limit_max),
	POWER_SUPPLY_ATTR(energy_full_design), POWER_SUPPLY_ATTR(energy_empty_design), POWER_SUPPLY_ATTR(energy_full),
	POWER_SUPPLY_ATTR(energy_empty), POWER_SUPPLY_ATTR(energy_now), POWER_SUPPLY_ATTR(energy_avg),
	POWER_SUPPLY_ATTR(capacity), POWER_SUPPLY_ATTR(capacity_alert_min), POWER_SUPPLY_ATTR(capacity_alert_max),
	POWER_SUPPLY_ATTR(capacity_level), POWER_SUPPLY_ATTR(temp), POWER_SUPPLY_ATTR(temp_alert_min),
	POWER_SUPPLY_ATTR(temp_alert_max), POWER_SUPPLY_ATTR(temp_ambient), POWER_SUPPLY_ATTR(temp_ambient_alert_min),
	POWER_SUPPLY_ATTR(temp_ambient_alert_max), POWER_SUPPLY_ATTR(time_to_empty_now),
	POWER_SUPPLY_ATTR(time_to_empty_avg), POWER_SUPPLY_ATTR(time_to_full_now), POWER_SUPPLY_ATTR(time_to_full_avg),
	POWER_SUPPLY_ATTR(type), POWER_SUPPLY_ATTR(scope), POWER_SUPPLY_ATTR(model_name),
	POWER_SUPPLY_ATTR(manufacturer), POWER_SUPPLY_ATTR(serial_number),
};
// Catches a missing or extra entry but not two swapped ones, so a new property must go in at its
// enum position.
static_assert(sizeof(power_supply_attrs) / sizeof(power_supply_attrs[0]) == POWER_SUPPLY_PROP_COUNT);

// One entry longer than the table, for the null that ends the list; power_supply_init_attrs()
// fills in the rest.
constinit attribute *__power_supply_attrs[POWER_SUPPLY_PROP_COUNT + 1] = {};

ssize_t power_supply_show_property(device *dev, device_attribute *attr, char *buf)
{
	auto *psy = static_cast<power_supply *>(dev_get_drvdata(dev));
	// Valid only for an attr inside power_supply_attrs, as its distance from the start is the
	// property number.
	auto off = (enum power_supply_property)(attr - power_supply_attrs);
	union power_supply_propval value;

	// Taken from the supply itself, so drivers need not answer for it.
	if (off == POWER_SUPPLY_PROP_TYPE) {
		value.intval = psy->type;
	} else {
		int ret = psy->get_property(psy, off, &value);
		if (ret < 0) {
			// Having no data or no device at the moment is normal and is returned without a log
			// message.
			if (ret != -ENODATA && ret != -ENODEV)
				dev_err(dev, "driver failed to report `%s' property: %zd\n", attr->attr.name, ret);
			return ret;
		}
	}

	// The string properties sit at the end of the enum, from the model name on. A numeric property
	// added after it would be read as a pointer.
	if (off >= POWER_SUPPLY_PROP_MODEL_NAME)
		return sprintf(buf, "%s\n", value.strval);
	// The value is used as an index as it is, so a driver has to report one within the table. A
	// status of 1 prints "Charging".
	for (const auto &t : value_texts)
		if (t.property == off)
			return sprintf(buf, "%s\n", t.text[value.intval]);
	return sprintf(buf, "%d\n", value.intval);
}

// Accepts decimal integers only, for every property. Returning count tells sysfs that the whole
// input was consumed.
ssize_t power_supply_store_property(device *dev, device_attribute *attr, const char *buf, size_t count)
{
	auto *psy = static_cast<power_supply *>(dev_get_drvdata(dev));
	auto off = (enum power_supply_property)(attr - power_supply_attrs);
	long long_val;
	int ret = kstrtol(buf, 10, &long_val);
	if (ret < 0)
		return ret;
	union power_supply_propval value;
	value.intval = (int)long_val;
	ret = psy->set_property ? psy->set_property(psy, off, &value) : -EINVAL;
	if (ret < 0)
		return ret;
	return count;
}

// Gives the file mode for one attribute, where 0 means that no file is created. A listed property
// gets 0444, or 0644 if the driver says it can be written.
u16 power_supply_attr_is_visible(kobject *kobj, attribute *attr, int attrno)
{
	device *dev = kobj_to_dev(kobj);
	auto *psy = static_cast<power_supply *>(dev_get_drvdata(dev));
	u16 mode = 0444;

	if (attrno == POWER_SUPPLY_PROP_TYPE)
		return mode;
	for (size_t i = 0; i < psy->num_properties; i++) {
		int property = psy->properties[i];
		if (property == attrno) {
			// The callback is optional, and a negative answer counts as not writable, just like 0.
			if (psy->property_is_writeable && psy->property_is_writeable(psy, (enum power_supply_property)property) > 0)
				mode |= 0200;
			return mode;
		}
	}
	(void)attr;
	return 0;
}

constinit attribute_group power_supply_attr_group = {
	.name = nullptr,
	.is_visible = power_supply_attr_is_visible,
	.attrs = __power_supply_attrs,
};

constinit const attribute_group *power_supply_attr_groups[] = { &power_supply_attr_group, nullptr };

} // namespace

// Must run before a device of this type is added, since the list is empty until then.
void power_supply_init_attrs(device_type *dev_type)
{
	dev_type->groups = power_supply_attr_groups;
	for (int i = 0; i < POWER_SUPPLY_PROP_COUNT; i++)
		__power_supply_attrs[i] = &power_supply_attrs[i].attr;
}

int power_supply_uevent(device *dev, kobj_uevent_env *env)
{
	auto *psy = static_cast<power_supply *>(dev_get_drvdata(dev));
	// With no supply attached yet, or none any more, the event goes out without these variables.
	if (!psy || !psy->dev)
		return 0;
	int ret = add_uevent_var(env, "POWER_SUPPLY_NAME=%s", psy->name);
	if (ret)
		return ret;

	// The show handler expects a full page, as sysfs would give it. The one buffer is reused for
	// all properties.
	char *prop_buf = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!prop_buf)
		return -ENOMEM;
	// Only listed properties are sent, so unlike the sysfs file, the type appears here only if the
	// driver lists it.
	for (size_t j = 0; j < psy->num_properties; j++) {
		device_attribute *attr = &power_supply_attrs[psy->properties[j]];
		ret = power_supply_show_property(dev, attr, prop_buf);
		if (ret == -ENODEV || ret == -ENODATA) {
			/* A supply may have no data for a property now, or be absent. */
			ret = 0;
			continue;
		}
		if (ret < 0)
			break;
		// The show handler ends its text with a newline, which does not belong in the variable.
		char *line = strchr(prop_buf, '\n');
		if (line)
			*line = 0;
		// Works on a copy, as the name in the table is also the file name and must stay in lower
		// case. For voltage_now at 12000000 the result is POWER_SUPPLY_VOLTAGE_NOW=12000000.
		char *attrname = kstrdup(attr->attr.name, GFP_KERNEL);
		if (!attrname) {
			ret = -ENOMEM;
			break;
		}
		for (char *c = attrname; *c; c++)
			*c = toupper(*c);
		ret = add_uevent_var(env, "POWER_SUPPLY_%s=%s", attrname, prop_buf);
		kfree(attrname);
		if (ret)
			break;
	}
	// Every way out of the loop passes here, with ret holding 0 or the error that ended it.
	kfree(prop_buf);
	return ret;
}
