/*
 * LEDs of the class "leds" and the triggers that drive them. An LED
 * blinks in hardware when its driver can, else on a kernel timer.
 *
 * Locks: leds_list_lock and triggers_list_lock (read-write semaphores);
 * each LED's trigger_lock around attach and detach; a trigger's LED list
 * is walked with interrupts masked, so events may come from interrupts.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/rwsem.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct device;
struct led_trigger;

enum led_brightness { LED_OFF = 0, LED_HALF = 127, LED_FULL = 255 };

constexpr int LED_SUSPENDED = 1 << 0;
constexpr int LED_CORE_SUSPENDRESUME = 1 << 16;
constexpr int LED_BLINK_ONESHOT = 1 << 17;
constexpr int LED_BLINK_ONESHOT_STOP = 1 << 18;
constexpr int LED_BLINK_INVERT = 1 << 19;

struct led_classdev {
	const char *name;
	int brightness;
	int max_brightness;
	int flags;
	void (*brightness_set)(led_classdev *led_cdev, enum led_brightness brightness);
	enum led_brightness (*brightness_get)(led_classdev *led_cdev);
	int (*blink_set)(led_classdev *led_cdev, unsigned long *delay_on, unsigned long *delay_off);
	device *dev;
	list_head node;
	const char *default_trigger;
	unsigned long blink_delay_on, blink_delay_off;
	timer_list blink_timer;
	int blink_brightness;
	work_item set_brightness_work;
	int delayed_set_value;
	rwsem trigger_lock;
	led_trigger *trigger;
	list_head trig_list;
	void *trigger_data;
};

struct led_trigger {
	const char *name;
	void (*activate)(led_classdev *led_cdev);
	void (*deactivate)(led_classdev *led_cdev);
	list_head led_cdevs;
	list_head next_trig;
};

int led_classdev_register(device *parent, led_classdev *led_cdev);
void led_classdev_unregister(led_classdev *led_cdev);
void led_classdev_suspend(led_classdev *led_cdev);
void led_classdev_resume(led_classdev *led_cdev);

void led_set_brightness(led_classdev *led_cdev, enum led_brightness brightness);
void led_blink_set(led_classdev *led_cdev, unsigned long *delay_on, unsigned long *delay_off);
void led_blink_set_oneshot(led_classdev *led_cdev, unsigned long *delay_on, unsigned long *delay_off, int invert);
void led_stop_software_blink(led_classdev *led_cdev);

int led_trigger_register(led_trigger *trigger);
void led_trigger_unregister(led_trigger *trigger);
void led_trigger_register_simple(const char *name, led_trigger **trigger);
void led_trigger_unregister_simple(led_trigger *trigger);
void led_trigger_rename_static(const char *name, led_trigger *trig);
void led_trigger_event(led_trigger *trigger, enum led_brightness event);
void led_trigger_blink(led_trigger *trigger, unsigned long *delay_on, unsigned long *delay_off);
void led_trigger_blink_oneshot(led_trigger *trigger, unsigned long *delay_on, unsigned long *delay_off, int invert);
/* The caller holds led_cdev->trigger_lock for writing. */
void led_trigger_set(led_classdev *led_cdev, led_trigger *trigger);
void led_trigger_remove(led_classdev *led_cdev);
void led_trigger_set_default(led_classdev *led_cdev);

/* The class's attribute handlers for "trigger". */
ssize_t led_trigger_show(device *dev, struct device_attribute *attr, char *buf);
ssize_t led_trigger_store(device *dev, struct device_attribute *attr, const char *buf, size_t count);

extern rwsem leds_list_lock;
extern list_head leds_list;
