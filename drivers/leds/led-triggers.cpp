/*
 * LED triggers: named event sources that drive every LED attached to
 * them; user space attaches one through an LED's "trigger" file.
 */
#include <asm/page.h>
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/leds.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

static constinit DECLARE_RWSEM(triggers_list_lock);
static constinit LIST_HEAD(trigger_list);

constexpr size_t TRIG_NAME_MAX = 50;

ssize_t led_trigger_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	led_classdev *led_cdev = static_cast<led_classdev *>(dev_get_drvdata(dev));
	char trigger_name[TRIG_NAME_MAX];
	strlcpy(trigger_name, buf, sizeof(trigger_name));
	size_t len = strlen(trigger_name);
	if (len && trigger_name[len - 1] == '\n')
		trigger_name[len - 1] = '\0';
	if (!strcmp(trigger_name, "none")) {
		led_trigger_remove(led_cdev);
		return (ssize_t)count;
	}
	down_read(&triggers_list_lock);
	led_trigger *trig;
	list_for_each_entry(trig, &trigger_list, next_trig) {
		if (!strcmp(trigger_name, trig->name)) {
			down_write(&led_cdev->trigger_lock);
			led_trigger_set(led_cdev, trig);
			up_write(&led_cdev->trigger_lock);
			up_read(&triggers_list_lock);
			return (ssize_t)count;
		}
	}
	up_read(&triggers_list_lock);
	return -EINVAL;
}

ssize_t led_trigger_show(device *dev, device_attribute *, char *buf)
{
	led_classdev *led_cdev = static_cast<led_classdev *>(dev_get_drvdata(dev));
	int len = 0;
	down_read(&triggers_list_lock);
	down_read(&led_cdev->trigger_lock);
	len += sprintf(buf + len, led_cdev->trigger ? "none " : "[none] ");
	/* Many triggers may not fill more than the page: the list is cut there. */
	led_trigger *trig;
	list_for_each_entry(trig, &trigger_list, next_trig) {
		const char *fmt = led_cdev->trigger && !strcmp(led_cdev->trigger->name, trig->name) ? "[%s] " : "%s ";
		len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, fmt, trig->name);
	}
	up_read(&led_cdev->trigger_lock);
	up_read(&triggers_list_lock);
	len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, "\n");
	return len;
}

void led_trigger_set(led_classdev *led_cdev, led_trigger *trig)
{
	char *event = kasprintf(GFP_KERNEL, "TRIGGER=%s", trig ? trig->name : "none");
	if (led_cdev->trigger) {
		unsigned long flags = local_irq_save();
		list_del(&led_cdev->trig_list);
		local_irq_restore(flags);
		cancel_work_sync(&led_cdev->set_brightness_work);
		led_stop_software_blink(led_cdev);
		if (led_cdev->trigger->deactivate)
			led_cdev->trigger->deactivate(led_cdev);
		led_cdev->trigger = nullptr;
		led_set_brightness(led_cdev, LED_OFF);
	}
	if (trig) {
		unsigned long flags = local_irq_save();
		list_add_tail(&led_cdev->trig_list, &trig->led_cdevs);
		local_irq_restore(flags);
		led_cdev->trigger = trig;
		if (trig->activate)
			trig->activate(led_cdev);
	}
	if (event) {
		char *envp[] = { event, nullptr };
		kobject_uevent_env(&led_cdev->dev->kobj, KOBJ_CHANGE, envp);
		kfree(event);
	}
}

void led_trigger_remove(led_classdev *led_cdev)
{
	down_write(&led_cdev->trigger_lock);
	led_trigger_set(led_cdev, nullptr);
	up_write(&led_cdev->trigger_lock);
}

void led_trigger_set_default(led_classdev *led_cdev)
{
	if (!led_cdev->default_trigger)
		return;
	down_read(&triggers_list_lock);
	down_write(&led_cdev->trigger_lock);
	led_trigger *trig;
	list_for_each_entry(trig, &trigger_list, next_trig) {
		if (!strcmp(led_cdev->default_trigger, trig->name))
			led_trigger_set(led_cdev, trig);
	}
	up_write(&led_cdev->trigger_lock);
	up_read(&triggers_list_lock);
}

void led_trigger_rename_static(const char *name, led_trigger *trig)
{
	BUG_ON(name == trig->name);
	down_write(&triggers_list_lock);
	strcpy(const_cast<char *>(trig->name), name);
	up_write(&triggers_list_lock);
}

int led_trigger_register(led_trigger *trig)
{
	INIT_LIST_HEAD(&trig->led_cdevs);
	down_write(&triggers_list_lock);
	led_trigger *t;
	list_for_each_entry(t, &trigger_list, next_trig) {
		if (!strcmp(t->name, trig->name)) {
			up_write(&triggers_list_lock);
			return -EEXIST;
		}
	}
	list_add_tail(&trig->next_trig, &trigger_list);
	up_write(&triggers_list_lock);

	down_read(&leds_list_lock);
	led_classdev *led_cdev;
	list_for_each_entry(led_cdev, &leds_list, node) {
		down_write(&led_cdev->trigger_lock);
		if (!led_cdev->trigger && led_cdev->default_trigger && !strcmp(led_cdev->default_trigger, trig->name))
			led_trigger_set(led_cdev, trig);
		up_write(&led_cdev->trigger_lock);
	}
	up_read(&leds_list_lock);
	return 0;
}

void led_trigger_unregister(led_trigger *trig)
{
	down_write(&triggers_list_lock);
	list_del(&trig->next_trig);
	up_write(&triggers_list_lock);

	down_read(&leds_list_lock);
	led_classdev *led_cdev;
	list_for_each_entry(led_cdev, &leds_list, node) {
		down_write(&led_cdev->trigger_lock);
		if (led_cdev->trigger == trig)
			led_trigger_set(led_cdev, nullptr);
		up_write(&led_cdev->trigger_lock);
	}
	up_read(&leds_list_lock);
}

/* Every LED of trig in turn, with interrupts masked. */
template <typename Fn> static void for_each_led(led_trigger *trig, Fn fn)
{
	if (!trig)
		return;
	unsigned long flags = local_irq_save();
	led_classdev *led_cdev;
	list_for_each_entry(led_cdev, &trig->led_cdevs, trig_list)
		fn(led_cdev);
	local_irq_restore(flags);
}

void led_trigger_event(led_trigger *trig, enum led_brightness brightness)
{
	for_each_led(trig, [&](led_classdev *l) { led_set_brightness(l, brightness); });
}

void led_trigger_blink(led_trigger *trig, unsigned long *delay_on, unsigned long *delay_off)
{
	for_each_led(trig, [&](led_classdev *l) { led_blink_set(l, delay_on, delay_off); });
}

void led_trigger_blink_oneshot(led_trigger *trig, unsigned long *delay_on, unsigned long *delay_off, int invert)
{
	for_each_led(trig, [&](led_classdev *l) { led_blink_set_oneshot(l, delay_on, delay_off, invert); });
}

void led_trigger_register_simple(const char *name, led_trigger **tp)
{
	led_trigger *trig = static_cast<led_trigger *>(kmalloc(sizeof(*trig), GFP_KERNEL | __GFP_ZERO));
	if (trig) {
		trig->name = name;
		int err = led_trigger_register(trig);
		if (err < 0) {
			kfree(trig);
			trig = nullptr;
			printk(KERN_WARNING "LED trigger %s failed to register (%d)\n", name, err);
		}
	} else {
		printk(KERN_WARNING "LED trigger %s failed to register (no memory)\n", name);
	}
	*tp = trig;
}

void led_trigger_unregister_simple(led_trigger *trig)
{
	if (trig)
		led_trigger_unregister(trig);
	kfree(trig);
}
