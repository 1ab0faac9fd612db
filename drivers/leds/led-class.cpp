/*
 * The class "leds": a device per LED with "brightness", "max_brightness"
 * and "trigger", the software blink timer and the delayed brightness work.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/leds.h>
#include <qarno/printk.h>

void __led_set_brightness(led_classdev *led_cdev, int value);

static device_class *leds_class;

static void led_update_brightness(led_classdev *led_cdev)
{
	if (led_cdev->brightness_get)
		led_cdev->brightness = led_cdev->brightness_get(led_cdev);
}

static ssize_t led_brightness_show(device *dev, device_attribute *, char *buf)
{
	led_classdev *led_cdev = static_cast<led_classdev *>(dev_get_drvdata(dev));
	led_update_brightness(led_cdev);
	return sprintf(buf, "%u\n", led_cdev->brightness);
}

static ssize_t led_brightness_store(device *dev, device_attribute *, const char *buf, size_t size)
{
	led_classdev *led_cdev = static_cast<led_classdev *>(dev_get_drvdata(dev));
	unsigned long state;
	int ret = kstrtoul(buf, 10, &state);
	if (ret)
		return ret;
	if (state == LED_OFF)
		led_trigger_remove(led_cdev);
	/* Applied now: a software blink goes on, at the written level. */
	__led_set_brightness(led_cdev, state > 0x7fffffffUL ? 0x7fffffff : (int)state);
	return (ssize_t)size;
}

static ssize_t led_max_brightness_show(device *dev, device_attribute *, char *buf)
{
	led_classdev *led_cdev = static_cast<led_classdev *>(dev_get_drvdata(dev));
	return sprintf(buf, "%u\n", led_cdev->max_brightness);
}

static device_attribute led_class_attrs[] = {
	__ATTR(brightness, 0644, led_brightness_show, led_brightness_store),
	__ATTR(max_brightness, 0444, led_max_brightness_show, nullptr),
	__ATTR(trigger, 0644, led_trigger_show, led_trigger_store),
	__ATTR_NULL,
};

static void led_timer_function(unsigned long data)
{
	led_classdev *led_cdev = reinterpret_cast<led_classdev *>(data);
	if (!led_cdev->blink_delay_on || !led_cdev->blink_delay_off) {
		__led_set_brightness(led_cdev, LED_OFF);
		return;
	}
	if (led_cdev->flags & LED_BLINK_ONESHOT_STOP) {
		led_cdev->flags &= ~LED_BLINK_ONESHOT_STOP;
		return;
	}
	int brightness = led_cdev->brightness;
	unsigned long delay;
	if (!brightness) {
		brightness = led_cdev->blink_brightness;
		delay = led_cdev->blink_delay_on;
	} else {
		led_cdev->blink_brightness = brightness;
		brightness = LED_OFF;
		delay = led_cdev->blink_delay_off;
	}
	__led_set_brightness(led_cdev, brightness);
	if (led_cdev->flags & LED_BLINK_ONESHOT) {
		bool invert = led_cdev->flags & LED_BLINK_INVERT;
		if (invert ? brightness != 0 : brightness == 0)
			led_cdev->flags |= LED_BLINK_ONESHOT_STOP;
	}
	mod_timer(&led_cdev->blink_timer, jiffies + msecs_to_jiffies((unsigned)delay));
}

static void set_brightness_delayed(work_item *ws)
{
	led_classdev *led_cdev = container_of(ws, led_classdev, set_brightness_work);
	led_stop_software_blink(led_cdev);
	__led_set_brightness(led_cdev, led_cdev->delayed_set_value);
}

void led_classdev_suspend(led_classdev *led_cdev)
{
	led_cdev->flags |= LED_SUSPENDED;
	led_cdev->brightness_set(led_cdev, LED_OFF);
}

void led_classdev_resume(led_classdev *led_cdev)
{
	led_cdev->brightness_set(led_cdev, (enum led_brightness)led_cdev->brightness);
	led_cdev->flags &= ~LED_SUSPENDED;
}

/* The class's hooks: only LEDs that ask for it are suspended with their device. */
static int led_suspend(device *dev, pm_message_t)
{
	led_classdev *led_cdev = static_cast<led_classdev *>(dev_get_drvdata(dev));
	if (led_cdev->flags & LED_CORE_SUSPENDRESUME)
		led_classdev_suspend(led_cdev);
	return 0;
}

static int led_resume(device *dev)
{
	led_classdev *led_cdev = static_cast<led_classdev *>(dev_get_drvdata(dev));
	if (led_cdev->flags & LED_CORE_SUSPENDRESUME)
		led_classdev_resume(led_cdev);
	return 0;
}

int led_classdev_register(device *parent, led_classdev *led_cdev)
{
	device *dev = device_create(leds_class, parent, 0, led_cdev, "%s", led_cdev->name);
	if (IS_ERR(dev))
		return (int)PTR_ERR(dev);
	led_cdev->dev = dev;
	init_rwsem(&led_cdev->trigger_lock);
	down_write(&leds_list_lock);
	list_add_tail(&led_cdev->node, &leds_list);
	up_write(&leds_list_lock);
	if (!led_cdev->max_brightness)
		led_cdev->max_brightness = LED_FULL;
	led_update_brightness(led_cdev);
	INIT_WORK(&led_cdev->set_brightness_work, set_brightness_delayed);
	setup_timer(&led_cdev->blink_timer, led_timer_function, reinterpret_cast<unsigned long>(led_cdev));
	led_trigger_set_default(led_cdev);
	return 0;
}

void led_classdev_unregister(led_classdev *led_cdev)
{
	down_write(&led_cdev->trigger_lock);
	if (led_cdev->trigger)
		led_trigger_set(led_cdev, nullptr);
	up_write(&led_cdev->trigger_lock);
	cancel_work_sync(&led_cdev->set_brightness_work);
	led_stop_software_blink(led_cdev);
	led_set_brightness(led_cdev, LED_OFF);
	device_unregister(led_cdev->dev);
	down_write(&leds_list_lock);
	list_del(&led_cdev->node);
	up_write(&leds_list_lock);
}

static int __init leds_init()
{
	device_class *cls = class_create(nullptr, "leds");
	if (IS_ERR(cls))
		return (int)PTR_ERR(cls);
	cls->suspend = led_suspend;
	cls->resume = led_resume;
	cls->dev_attrs = led_class_attrs;
	leds_class = cls;
	return 0;
}
subsys_initcall(leds_init, 060);
