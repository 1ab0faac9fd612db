/*
 * LED triggers that follow a supply: a battery's charging and full state,
 * any other supply's online state.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/leds.h>
#include <qarno/slab.h>
#include "power_supply.h"

namespace {

// Turns the state of a supply into LED trigger events. Registration creates the triggers, the
// change work then calls the update function, and unregistration removes them. A battery drives
// four triggers from its status and any other supply drives one from its online property, so
// creating, updating and removing all branch on the same type, which must not change in between.
// If the property cannot be read, the LEDs keep their last state.
void power_supply_update_bat_leds(power_supply *psy)
{
	union power_supply_propval status;
	if (psy->get_property(psy, POWER_SUPPLY_PROP_STATUS, &status))
		return;
	// Two zero delays ask the LED code for its default blink rate.
	unsigned long delay_on = 0, delay_off = 0;
	switch (status.intval) {
	case POWER_SUPPLY_STATUS_FULL:
		led_trigger_event(psy->charging_full_trig, LED_FULL);
		led_trigger_event(psy->charging_trig, LED_OFF);
		led_trigger_event(psy->full_trig, LED_FULL);
		led_trigger_event(psy->charging_blink_full_solid_trig, LED_FULL);
		break;
	case POWER_SUPPLY_STATUS_CHARGING:
		// This trigger is lit both while charging and when full, whereas the next two tell the
		// states apart.
		led_trigger_event(psy->charging_full_trig, LED_FULL);
		led_trigger_event(psy->charging_trig, LED_FULL);
		led_trigger_event(psy->full_trig, LED_OFF);
		led_trigger_blink(psy->charging_blink_full_solid_trig, &delay_on, &delay_off);
		break;
	// Discharging, not charging and unknown all turn every trigger off.
	default:
		led_trigger_event(psy->charging_full_trig, LED_OFF);
		led_trigger_event(psy->charging_trig, LED_OFF);
		led_trigger_event(psy->full_trig, LED_OFF);
		led_trigger_event(psy->charging_blink_full_solid_trig, LED_OFF);
		break;
	}
}

void power_supply_update_gen_leds(power_supply *psy)
{
	union power_supply_propval online;
	if (psy->get_property(psy, POWER_SUPPLY_PROP_ONLINE, &online))
		return;
	led_trigger_event(psy->online_trig, online.intval ? LED_FULL : LED_OFF);
}

/* A trigger named "<supply><suffix>"; -ENOMEM when the name cannot be made. */
int make_trigger(power_supply *psy, const char *suffix, char **name, led_trigger **trig)
{
	*name = kasprintf(GFP_KERNEL, "%s%s", psy->name, suffix);
	if (!*name)
		return -ENOMEM;
	// The registered trigger goes on using this name, so the string has to live until the trigger
	// is gone.
	led_trigger_register_simple(*name, trig);
	return 0;
}

// Unregisters before freeing the name, which the trigger still uses. Both pointers are cleared so
// that no stale one stays in the supply.
void drop_trigger(char **name, led_trigger **trig)
{
	led_trigger_unregister_simple(*trig);
	*trig = nullptr;
	kfree(*name);
	*name = nullptr;
}

} // namespace

void power_supply_update_leds(power_supply *psy)
{
	if (psy->type == POWER_SUPPLY_TYPE_BATTERY)
		power_supply_update_bat_leds(psy);
	else
		power_supply_update_gen_leds(psy);
}

int power_supply_create_triggers(power_supply *psy)
{
	if (psy->type != POWER_SUPPLY_TYPE_BATTERY)
		return make_trigger(psy, "-online", &psy->online_trig_name, &psy->online_trig);
	// Pairs each suffix with the fields it fills, so that creation and rollback can share a loop
	// index.
	struct {
		const char *suffix;
		char **name;
		led_trigger **trig;
	} bat[] = {
		{ "-charging-or-full", &psy->charging_full_trig_name, &psy->charging_full_trig },
		{ "-charging", &psy->charging_trig_name, &psy->charging_trig },
		{ "-full", &psy->full_trig_name, &psy->full_trig },
		{ "-charging-blink-full-solid", &psy->charging_blink_full_solid_trig_name,
		  &psy->charging_blink_full_solid_trig },
	};
	for (unsigned i = 0; i < ARRAY_SIZE(bat); i++)
		if (make_trigger(psy, bat[i].suffix, bat[i].name, bat[i].trig)) {
			// The entry that failed has no name and no trigger, so only the earlier ones are
			// dropped: a failure at index 2 removes 1 and then 0.
			while (i--)
				drop_trigger(bat[i].name, bat[i].trig);
			return -ENOMEM;
		}
	return 0;
}

void power_supply_remove_triggers(power_supply *psy)
{
	if (psy->type != POWER_SUPPLY_TYPE_BATTERY) {
		drop_trigger(&psy->online_trig_name, &psy->online_trig);
		return;
	}
	drop_trigger(&psy->charging_full_trig_name, &psy->charging_full_trig);
	drop_trigger(&psy->charging_trig_name, &psy->charging_trig);
	drop_trigger(&psy->full_trig_name, &psy->full_trig);
	drop_trigger(&psy->charging_blink_full_solid_trig_name, &psy->charging_blink_full_solid_trig);
}
