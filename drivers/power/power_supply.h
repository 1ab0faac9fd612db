/* What the power-supply class's files share. */
#pragma once

#include <qarno/power_supply.h>

/* Joins the registration code to the attribute code and the LED triggers, through a shared class,
   a shared device type and the functions below. */
struct device_class;
struct device_type;
struct kobj_uevent_env;

extern device_class *power_supply_class;
extern device_type power_supply_dev_type;

void power_supply_init_attrs(device_type *dev_type);
int power_supply_uevent(device *dev, kobj_uevent_env *env);

void power_supply_update_leds(power_supply *psy);
int power_supply_create_triggers(power_supply *psy);
void power_supply_remove_triggers(power_supply *psy);
