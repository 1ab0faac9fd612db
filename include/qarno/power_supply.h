/*
 * Power supplies (batteries, mains adapters, USB chargers, UPSes) as
 * devices of the class "power_supply": their properties as sysfs files
 * and uevent variables, the supplies they feed, and LED triggers that
 * follow charging and online state. The drivers are loadable modules.
 */
#pragma once

#include <qarno/types.h>
#include <qarno/workqueue.h>

/* Gives a supply's driver and the common code one record to share: the driver describes its supply
   there and hands it to power_supply_register. Property values have no field of their own; they
   are asked for by number through get_property and come back in a union that the number tells how
   to read. The record also embeds a work item and points to the device and the LED triggers, so it
   must stay in place for as long as any of these are in use. */
struct device;
struct led_trigger;

enum {
	/* Zero means unknown, so a zeroed value does not pass for a real charging state. */
	POWER_SUPPLY_STATUS_UNKNOWN = 0,
	POWER_SUPPLY_STATUS_CHARGING,
	POWER_SUPPLY_STATUS_DISCHARGING,
	POWER_SUPPLY_STATUS_NOT_CHARGING,
	POWER_SUPPLY_STATUS_FULL,
};

/* The number is also the attribute's place in the sysfs group. */
enum power_supply_property {
	POWER_SUPPLY_PROP_STATUS = 0,
	POWER_SUPPLY_PROP_CHARGE_TYPE,
	POWER_SUPPLY_PROP_HEALTH,
	POWER_SUPPLY_PROP_PRESENT,
	POWER_SUPPLY_PROP_ONLINE,
	POWER_SUPPLY_PROP_AUTHENTIC,
	POWER_SUPPLY_PROP_TECHNOLOGY,
	POWER_SUPPLY_PROP_CYCLE_COUNT,
	POWER_SUPPLY_PROP_VOLTAGE_MAX,
	POWER_SUPPLY_PROP_VOLTAGE_MIN,
	POWER_SUPPLY_PROP_VOLTAGE_MAX_DESIGN,
	POWER_SUPPLY_PROP_VOLTAGE_MIN_DESIGN,
	POWER_SUPPLY_PROP_VOLTAGE_NOW,
	POWER_SUPPLY_PROP_VOLTAGE_AVG,
	POWER_SUPPLY_PROP_VOLTAGE_OCV,
	POWER_SUPPLY_PROP_CURRENT_MAX,
	POWER_SUPPLY_PROP_CURRENT_NOW,
	POWER_SUPPLY_PROP_CURRENT_AVG,
	POWER_SUPPLY_PROP_POWER_NOW,
	POWER_SUPPLY_PROP_POWER_AVG,
	POWER_SUPPLY_PROP_CHARGE_FULL_DESIGN,
	POWER_SUPPLY_PROP_CHARGE_EMPTY_DESIGN,
	POWER_SUPPLY_PROP_CHARGE_FULL,
	POWER_SUPPLY_PROP_CHARGE_EMPTY,
	POWER_SUPPLY_PROP_CHARGE_NOW,
	POWER_SUPPLY_PROP_CHARGE_AVG,
	POWER_SUPPLY_PROP_CHARGE_COUNTER,
	POWER_SUPPLY_PROP_CONSTANT_CHARGE_CURRENT,
	POWER_SUPPLY_PROP_CONSTANT_CHARGE_CURRENT_MAX,
	POWER_SUPPLY_PROP_CONSTANT_CHARGE_VOLTAGE,
	POWER_SUPPLY_PROP_CONSTANT_CHARGE_VOLTAGE_MAX,
	POWER_SUPPLY_PROP_CHARGE_CONTROL_LIMIT,
	POWER_SUPPLY_PROP_CHARGE_CONTROL_LIMIT_MAX,
	POWER_SUPPLY_PROP_ENERGY_FULL_DESIGN,
	POWER_SUPPLY_PROP_ENERGY_EMPTY_DESIGN,
	POWER_SUPPLY_PROP_ENERGY_FULL,
	POWER_SUPPLY_PROP_ENERGY_EMPTY,
	POWER_SUPPLY_PROP_ENERGY_NOW,
	POWER_SUPPLY_PROP_ENERGY_AVG,
	POWER_SUPPLY_PROP_CAPACITY,
	POWER_SUPPLY_PROP_CAPACITY_ALERT_MIN,
	POWER_SUPPLY_PROP_CAPACITY_ALERT_MAX,
	POWER_SUPPLY_PROP_CAPACITY_LEVEL,
	POWER_SUPPLY_PROP_TEMP,
	POWER_SUPPLY_PROP_TEMP_ALERT_MIN,
	POWER_SUPPLY_PROP_TEMP_ALERT_MAX,
	POWER_SUPPLY_PROP_TEMP_AMBIENT,
	POWER_SUPPLY_PROP_TEMP_AMBIENT_ALERT_MIN,
	POWER_SUPPLY_PROP_TEMP_AMBIENT_ALERT_MAX,
	POWER_SUPPLY_PROP_TIME_TO_EMPTY_NOW,
	POWER_SUPPLY_PROP_TIME_TO_EMPTY_AVG,
	POWER_SUPPLY_PROP_TIME_TO_FULL_NOW,
	POWER_SUPPLY_PROP_TIME_TO_FULL_AVG,
	POWER_SUPPLY_PROP_TYPE,
	POWER_SUPPLY_PROP_SCOPE,
	POWER_SUPPLY_PROP_MODEL_NAME,
	POWER_SUPPLY_PROP_MANUFACTURER,
	POWER_SUPPLY_PROP_SERIAL_NUMBER,
	/* Not a property but one past the last: valid numbers run from 0 to 57, the three string
	   properties being 55 to 57. */
	POWER_SUPPLY_PROP_COUNT,
};
/* Pins the numbering, since an entry added in the middle moves every later one to another place.
   One more after STATUS, for example, would make CAPACITY_LEVEL 43 and the count 59. Two
   neighbours swapped below 42 would pass unnoticed. */
static_assert(POWER_SUPPLY_PROP_COUNT == 58 && POWER_SUPPLY_PROP_CAPACITY_LEVEL == 42);

enum power_supply_type {
	POWER_SUPPLY_TYPE_UNKNOWN = 0,
	POWER_SUPPLY_TYPE_BATTERY,
	POWER_SUPPLY_TYPE_UPS,
	POWER_SUPPLY_TYPE_MAINS,
	POWER_SUPPLY_TYPE_USB,
	POWER_SUPPLY_TYPE_USB_DCP,
	POWER_SUPPLY_TYPE_USB_CDP,
	POWER_SUPPLY_TYPE_USB_ACA,
};

/* An integer, or a string for model_name, manufacturer and serial_number. */
union power_supply_propval {
	/* Nothing here records which member was set; both sides must go by the property number. */
	int intval;
	const char *strval;
};

struct power_supply {
	const char *name;
	enum power_supply_type type;
	/* Bounded by num_properties, not by an end marker. */
	enum power_supply_property *properties;
	size_t num_properties;
	/* Strings rather than record pointers, so a supply can be listed here without its record being
	   at hand. */
	char **supplied_to;
	size_t num_supplicants;
	/* The value goes through val, leaving the result free for status: a negative reading cannot be
	   mistaken for an error. */
	int (*get_property)(power_supply *psy, enum power_supply_property psp, union power_supply_propval *val);
	int (*set_property)(power_supply *psy, enum power_supply_property psp, const union power_supply_propval *val);
	/* Positive when the property may be written. */
	int (*property_is_writeable)(power_supply *psy, enum power_supply_property psp);
	void (*external_power_changed)(power_supply *psy);
	void (*set_charged)(power_supply *psy);

	device *dev;
	/* Embedded, so the record's memory must outlast a queued run. */
	work_item changed_work;

	led_trigger *charging_full_trig;
	char *charging_full_trig_name;
	led_trigger *charging_trig;
	char *charging_trig_name;
	led_trigger *full_trig;
	char *full_trig_name;
	led_trigger *online_trig;
	char *online_trig_name;
	led_trigger *charging_blink_full_solid_trig;
	char *charging_blink_full_solid_trig_name;
};

int power_supply_register(device *parent, power_supply *psy);
void power_supply_unregister(power_supply *psy);
void power_supply_changed(power_supply *psy);
int power_supply_am_i_supplied(power_supply *psy);
/* Takes no supply: the question is about the whole system, unlike the call above. */
int power_supply_is_system_supplied();
int power_supply_set_battery_charged(power_supply *psy);
power_supply *power_supply_get_by_name(const char *name);
int power_supply_powers(power_supply *psy, device *dev);
