/*
 * The input core: event disposition and batching, delivery to handles,
 * autorepeat, grabs, opens and closes, and the keymap calls.
 * Registration, matching, /proc/bus/input and sysfs are in register.cpp.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/traps.h>
#include "input_core.h"

namespace {

enum : unsigned {
	INPUT_IGNORE_EVENT = 0,
	INPUT_PASS_TO_HANDLERS = 1,
	INPUT_PASS_TO_DEVICE = 2,
	INPUT_SLOT = 4,
	INPUT_FLUSH = 8,
	INPUT_PASS_TO_ALL = INPUT_PASS_TO_HANDLERS | INPUT_PASS_TO_DEVICE,
};

bool is_event_supported(unsigned code, const unsigned long *bm, unsigned max)
{
	return code <= max && test_bit(code, bm);
}

int input_defuzz_abs_event(int value, int old_val, int fuzz)
{
	if (fuzz) {
		if (value > old_val - fuzz / 2 && value < old_val + fuzz / 2)
			return old_val;
		if (value > old_val - fuzz && value < old_val + fuzz)
			return (old_val * 3 + value) / 4;
		if (value > old_val - fuzz * 2 && value < old_val + fuzz * 2)
			return (old_val + value) / 2;
	}
	return value;
}

/* The delivery to one handle; returns how many values are left for the next. */
unsigned input_to_handler(input_handle *handle, input_value *vals, unsigned count)
{
	input_handler *handler = handle->handler;
	if (handler->filter) {
		input_value *end = vals;
		for (input_value *v = vals; v != vals + count; v++) {
			if (handler->filter(handle, v->type, v->code, v->value))
				continue;
			if (end != v)
				*end = *v;
			end++;
		}
		count = (unsigned)(end - vals);
	}
	if (!count)
		return 0;
	if (handler->events)
		handler->events(handle, vals, count);
	else if (handler->event)
		for (input_value *v = vals; v != vals + count; v++)
			handler->event(handle, v->type, v->code, v->value);
	return count;
}

void input_start_autorepeat(input_dev *dev, unsigned code)
{
	if (test_bit(EV_REP, dev->evbit) && dev->rep[REP_PERIOD] && dev->rep[REP_DELAY] && dev->timer.data) {
		dev->repeat_key = code;
		mod_timer(&dev->timer, jiffies + msecs_to_jiffies((unsigned)dev->rep[REP_DELAY]));
	}
}

void input_stop_autorepeat(input_dev *dev) { del_timer(&dev->timer); }

unsigned input_get_disposition(input_dev *dev, unsigned type, unsigned code, int *pval)
{
	int value = *pval;
	switch (type) {
	case EV_SYN:
		switch (code) {
		case SYN_CONFIG:
			return INPUT_PASS_TO_ALL;
		case SYN_REPORT:
			return INPUT_PASS_TO_HANDLERS | INPUT_FLUSH;
		case SYN_MT_REPORT:
			return INPUT_PASS_TO_HANDLERS;
		}
		return INPUT_IGNORE_EVENT;
	case EV_KEY:
		if (!is_event_supported(code, dev->keybit, KEY_MAX))
			return INPUT_IGNORE_EVENT;
		if (value == 2)
			return INPUT_PASS_TO_HANDLERS;
		if (!!test_bit(code, dev->key) != !!value) {
			__change_bit(code, dev->key);
			return INPUT_PASS_TO_HANDLERS;
		}
		return INPUT_IGNORE_EVENT;
	case EV_SW:
		if (is_event_supported(code, dev->swbit, SW_MAX) && !!test_bit(code, dev->sw) != !!value) {
			__change_bit(code, dev->sw);
			return INPUT_PASS_TO_HANDLERS;
		}
		return INPUT_IGNORE_EVENT;
	case EV_ABS:
		if (is_event_supported(code, dev->absbit, ABS_MAX))
			return input_handle_abs_event(dev, code, pval);
		return INPUT_IGNORE_EVENT;
	case EV_REL:
		if (is_event_supported(code, dev->relbit, REL_MAX) && value)
			return INPUT_PASS_TO_HANDLERS;
		return INPUT_IGNORE_EVENT;
	case EV_MSC:
		if (is_event_supported(code, dev->mscbit, MSC_MAX))
			return INPUT_PASS_TO_ALL;
		return INPUT_IGNORE_EVENT;
	case EV_LED:
		if (is_event_supported(code, dev->ledbit, LED_MAX) && !!test_bit(code, dev->led) != !!value) {
			__change_bit(code, dev->led);
			return INPUT_PASS_TO_ALL;
		}
		return INPUT_IGNORE_EVENT;
	case EV_SND:
		if (is_event_supported(code, dev->sndbit, SND_MAX)) {
			if (!!test_bit(code, dev->snd) != !!value)
				__change_bit(code, dev->snd);
			return INPUT_PASS_TO_ALL;
		}
		return INPUT_IGNORE_EVENT;
	case EV_REP:
		if (code <= REP_MAX && value >= 0 && dev->rep[code] != value) {
			dev->rep[code] = value;
			return INPUT_PASS_TO_ALL;
		}
		return INPUT_IGNORE_EVENT;
	case EV_FF:
		return value >= 0 ? INPUT_PASS_TO_ALL : INPUT_IGNORE_EVENT;
	case EV_PWR:
		return INPUT_PASS_TO_ALL;
	}
	return INPUT_IGNORE_EVENT;
}

void input_handle_event(input_dev *dev, unsigned type, unsigned code, int value)
{
	unsigned disposition = input_get_disposition(dev, type, code, &value);
	if ((disposition & INPUT_PASS_TO_DEVICE) && dev->event)
		dev->event(dev, type, code, value);
	if (!dev->vals)
		return;
	if (disposition & INPUT_PASS_TO_HANDLERS) {
		if (disposition & INPUT_SLOT)
			dev->vals[dev->num_vals++] = { EV_ABS, ABS_MT_SLOT, dev->mt->slot };
		dev->vals[dev->num_vals++] = { (u16)type, (u16)code, value };
	}
	if (disposition & INPUT_FLUSH) {
		if (dev->num_vals >= 2)
			input_pass_values(dev, dev->vals, dev->num_vals);
		dev->num_vals = 0;
	} else if (dev->num_vals >= dev->max_vals - 2) {
		dev->vals[dev->num_vals++] = { EV_SYN, SYN_REPORT, 1 };
		input_pass_values(dev, dev->vals, dev->num_vals);
		dev->num_vals = 0;
	}
}

void input_repeat_key(unsigned long data)
{
	auto *dev = reinterpret_cast<input_dev *>(data);
	guard<irqsave> g;
	if (test_bit(dev->repeat_key, dev->key) && is_event_supported(dev->repeat_key, dev->keybit, KEY_MAX)) {
		input_value vals[] = { { EV_KEY, (u16)dev->repeat_key, 2 }, { EV_SYN, SYN_REPORT, 1 } };
		input_pass_values(dev, vals, 2);
		if (dev->rep[REP_PERIOD])
			mod_timer(&dev->timer, jiffies + msecs_to_jiffies((unsigned)dev->rep[REP_PERIOD]));
	}
}

void __input_release_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	if (dev->grab != handle)
		return;
	rcu_assign_pointer(dev->grab, nullptr);
	synchronize_sched();
	input_handle *h;
	list_for_each_entry(h, &dev->h_list, d_node)
		if (h->open && h->handler->start)
			h->handler->start(h);
}

} // namespace

/* Event lock held; the staging of multi-touch slots is here so the core's step list stays in one place. */
unsigned input_handle_abs_event(input_dev *dev, unsigned code, int *pval)
{
	input_mt *mt = dev->mt;
	if (code == ABS_MT_SLOT) {
		if (mt && *pval >= 0 && *pval < mt->num_slots)
			mt->slot = *pval;
		return INPUT_IGNORE_EVENT;
	}
	bool is_mt = mt && input_is_mt_value(code);
	int *pold;
	if (is_mt)
		pold = &mt->slots[mt->slot].abs[code - ABS_MT_FIRST];
	else if (input_is_mt_value(code))
		pold = nullptr;
	else
		pold = dev->absinfo ? &dev->absinfo[code].value : nullptr;
	if (pold) {
		*pval = input_defuzz_abs_event(*pval, *pold, dev->absinfo ? dev->absinfo[code].fuzz : 0);
		if (*pold == *pval)
			return INPUT_IGNORE_EVENT;
		*pold = *pval;
	}
	if (is_mt) {
		if (!dev->absinfo)
			input_alloc_absinfo_atomic(dev);
		if (dev->absinfo && dev->absinfo[ABS_MT_SLOT].value != mt->slot) {
			dev->absinfo[ABS_MT_SLOT].value = mt->slot;
			return INPUT_PASS_TO_HANDLERS | INPUT_SLOT;
		}
	}
	return INPUT_PASS_TO_HANDLERS;
}

void input_pass_values(input_dev *dev, input_value *vals, unsigned count)
{
	if (!count)
		return;
	rcu_read_lock();
	input_handle *handle = rcu_dereference(dev->grab);
	if (handle) {
		count = input_to_handler(handle, vals, count);
	} else {
		list_for_each_entry(handle, &dev->h_list, d_node)
			if (handle->open)
				count = input_to_handler(handle, vals, count);
	}
	rcu_read_unlock();
	add_input_randomness(vals->type, vals->code, (unsigned)vals->value);

	for (input_value *v = vals; v != vals + count; v++) {
		if (v->type == EV_KEY && v->value != 2) {
			if (v->value)
				input_start_autorepeat(dev, v->code);
			else
				input_stop_autorepeat(dev);
		}
	}
}

void input_dev_release_keys(input_dev *dev)
{
	if (test_bit(EV_KEY, dev->evbit)) {
		for (unsigned code = 0; code <= KEY_MAX; code++) {
			if (is_event_supported(code, dev->keybit, KEY_MAX) && __test_and_clear_bit(code, dev->key)) {
				input_value v = { EV_KEY, (u16)code, 0 };
				input_pass_values(dev, &v, 1);
			}
		}
		input_value sync = { EV_SYN, SYN_REPORT, 1 };
		input_pass_values(dev, &sync, 1);
	}
}

void input_enable_core_autorepeat(input_dev *dev)
{
	setup_timer(&dev->timer, input_repeat_key, (unsigned long)dev);
	dev->rep[REP_DELAY] = 250;
	dev->rep[REP_PERIOD] = 33;
}

void input_event(input_dev *dev, unsigned type, unsigned code, int value)
{
	if (type < EV_CNT && test_bit(type, dev->evbit)) {
		guard<irqsave> g;
		input_handle_event(dev, type, code, value);
	}
}

void input_inject_event(input_handle *handle, unsigned type, unsigned code, int value)
{
	input_dev *dev = handle->dev;
	if (type < EV_CNT && test_bit(type, dev->evbit)) {
		guard<irqsave> g;
		rcu_read_lock();
		input_handle *grab = rcu_dereference(dev->grab);
		if (!grab || grab == handle)
			input_handle_event(dev, type, code, value);
		rcu_read_unlock();
	}
}

int input_grab_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	if (int error = mutex_lock_interruptible(&dev->mutex))
		return error;
	int ret = 0;
	if (dev->grab)
		ret = -EBUSY;
	else
		rcu_assign_pointer(dev->grab, handle);
	mutex_unlock(&dev->mutex);
	return ret;
}

void input_release_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	mutex_lock(&dev->mutex);
	__input_release_device(handle);
	mutex_unlock(&dev->mutex);
}

int input_open_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	if (int error = mutex_lock_interruptible(&dev->mutex))
		return error;
	int ret = 0;
	if (dev->going_away) {
		ret = -ENODEV;
	} else {
		handle->open++;
		if (!dev->users++ && dev->open)
			ret = dev->open(dev);
		if (ret) {
			dev->users--;
			if (!--handle->open)
				synchronize_sched();
		}
	}
	mutex_unlock(&dev->mutex);
	return ret;
}

void input_close_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	mutex_lock(&dev->mutex);
	__input_release_device(handle);
	if (!--dev->users && dev->close)
		dev->close(dev);
	if (!--handle->open)
		synchronize_sched();
	mutex_unlock(&dev->mutex);
}

int input_flush_device(input_handle *handle, file *f)
{
	input_dev *dev = handle->dev;
	if (int error = mutex_lock_interruptible(&dev->mutex))
		return error;
	int ret = dev->flush ? dev->flush(dev, f) : 0;
	mutex_unlock(&dev->mutex);
	return ret;
}

int input_register_handle(input_handle *handle)
{
	input_handler *handler = handle->handler;
	input_dev *dev = handle->dev;
	if (int error = mutex_lock_interruptible(&dev->mutex))
		return error;
	{
		/* The event path walks the list from interrupts: link in one step as it sees it. */
		guard<irqsave> g;
		if (handler->filter)
			list_add(&handle->d_node, &dev->h_list);
		else
			list_add_tail(&handle->d_node, &dev->h_list);
	}
	mutex_unlock(&dev->mutex);
	list_add_tail(&handle->h_node, &handler->h_list);
	if (handler->start)
		handler->start(handle);
	return 0;
}

void input_unregister_handle(input_handle *handle)
{
	input_dev *dev = handle->dev;
	list_del_init(&handle->h_node);
	mutex_lock(&dev->mutex);
	{
		guard<irqsave> g;
		list_del_init(&handle->d_node);
	}
	mutex_unlock(&dev->mutex);
	synchronize_sched();
}

int input_handler_for_each_handle(input_handler *handler, void *data, int (*fn)(input_handle *, void *))
{
	input_handle *handle;
	list_for_each_entry(handle, &handler->h_list, h_node) {
		if (int r = fn(handle, data))
			return r;
	}
	return 0;
}

int input_scancode_to_scalar(const input_keymap_entry *ke, unsigned *scancode)
{
	switch (ke->len) {
	case 1:
		*scancode = ke->scancode[0];
		return 0;
	case 2:
		*scancode = ke->scancode[0] | (unsigned)ke->scancode[1] << 8;
		return 0;
	case 4:
		*scancode = ke->scancode[0] | (unsigned)ke->scancode[1] << 8 | (unsigned)ke->scancode[2] << 16 |
			    (unsigned)ke->scancode[3] << 24;
		return 0;
	}
	return -EINVAL;
}

namespace {

int input_fetch_keycode_index(input_dev *dev, const input_keymap_entry *ke, unsigned *index)
{
	if (!dev->keycodesize)
		return -EINVAL;
	if (ke->flags & INPUT_KEYMAP_BY_INDEX)
		*index = ke->index;
	else if (int error = input_scancode_to_scalar(ke, index))
		return error;
	return *index < dev->keycodemax ? 0 : -EINVAL;
}

unsigned input_fetch_keycode(const input_dev *dev, unsigned index)
{
	switch (dev->keycodesize) {
	case 1:
		return static_cast<const u8 *>(dev->keycode)[index];
	case 2:
		return static_cast<const u16 *>(dev->keycode)[index];
	default:
		return static_cast<const u32 *>(dev->keycode)[index];
	}
}

} // namespace

int input_default_getkeycode(input_dev *dev, input_keymap_entry *ke)
{
	unsigned index;
	if (int error = input_fetch_keycode_index(dev, ke, &index))
		return error;
	ke->keycode = input_fetch_keycode(dev, index);
	ke->index = (u16)index;
	ke->len = sizeof(index);
	memcpy(ke->scancode, &index, sizeof(index));
	return 0;
}

int input_default_setkeycode(input_dev *dev, const input_keymap_entry *ke, unsigned *old_keycode)
{
	unsigned index;
	if (int error = input_fetch_keycode_index(dev, ke, &index))
		return error;
	if (dev->keycodesize < sizeof(ke->keycode) && (ke->keycode >> (dev->keycodesize * 8)))
		return -EINVAL;
	switch (dev->keycodesize) {
	case 1: {
		u8 *k = static_cast<u8 *>(dev->keycode);
		*old_keycode = k[index];
		k[index] = (u8)ke->keycode;
		break;
	}
	case 2: {
		u16 *k = static_cast<u16 *>(dev->keycode);
		*old_keycode = k[index];
		k[index] = (u16)ke->keycode;
		break;
	}
	default: {
		u32 *k = static_cast<u32 *>(dev->keycode);
		*old_keycode = k[index];
		k[index] = ke->keycode;
		break;
	}
	}
	/* A driver's own table may hold codes beyond the map: those have no bit. */
	if (*old_keycode <= KEY_MAX)
		__clear_bit(*old_keycode, dev->keybit);
	__set_bit(ke->keycode, dev->keybit);
	for (unsigned i = 0; i < dev->keycodemax && *old_keycode <= KEY_MAX; i++) {
		if (input_fetch_keycode(dev, i) == *old_keycode) {
			__set_bit(*old_keycode, dev->keybit);
			break;
		}
	}
	return 0;
}

int input_get_keycode(input_dev *dev, input_keymap_entry *ke)
{
	guard<irqsave> g;
	return dev->getkeycode(dev, ke);
}

int input_set_keycode(input_dev *dev, const input_keymap_entry *ke)
{
	if (ke->keycode > KEY_MAX)
		return -EINVAL;
	guard<irqsave> g;
	unsigned old_keycode;
	int error = dev->setkeycode(dev, ke, &old_keycode);
	if (error)
		return error;
	__clear_bit(KEY_RESERVED, dev->keybit);
	if (test_bit(EV_KEY, dev->evbit) && !is_event_supported(old_keycode, dev->keybit, KEY_MAX) &&
	    old_keycode <= KEY_MAX && __test_and_clear_bit(old_keycode, dev->key)) {
		input_value vals[] = { { EV_KEY, (u16)old_keycode, 0 }, { EV_SYN, SYN_REPORT, 1 } };
		input_pass_values(dev, vals, 2);
	}
	return 0;
}

void input_set_capability(input_dev *dev, unsigned type, unsigned code)
{
	switch (type) {
	case EV_KEY:
		__set_bit(code, dev->keybit);
		break;
	case EV_REL:
		__set_bit(code, dev->relbit);
		break;
	case EV_ABS:
		__set_bit(code, dev->absbit);
		break;
	case EV_MSC:
		__set_bit(code, dev->mscbit);
		break;
	case EV_SW:
		__set_bit(code, dev->swbit);
		break;
	case EV_LED:
		__set_bit(code, dev->ledbit);
		break;
	case EV_SND:
		__set_bit(code, dev->sndbit);
		break;
	case EV_FF:
		__set_bit(code, dev->ffbit);
		break;
	case EV_PWR:
		break;
	default:
		pr_err("input: input_set_capability: unknown type %u (code %u)\n", type, code);
		dump_stack();
		return;
	}
	__set_bit(type, dev->evbit);
}

void input_alloc_absinfo(input_dev *dev)
{
	if (!dev->absinfo)
		dev->absinfo = static_cast<input_absinfo *>(kmalloc(ABS_CNT * sizeof(input_absinfo), GFP_KERNEL | __GFP_ZERO));
	WARN(!dev->absinfo, "%s(): kcalloc() failed?\n", "input_alloc_absinfo");
}

void input_alloc_absinfo_atomic(input_dev *dev)
{
	dev->absinfo = static_cast<input_absinfo *>(kmalloc(ABS_CNT * sizeof(input_absinfo), GFP_ATOMIC | __GFP_ZERO));
	WARN(!dev->absinfo, "%s(): kcalloc() failed?\n", "input_alloc_absinfo");
}

void input_set_abs_params(input_dev *dev, unsigned axis, int min, int max, int fuzz, int flat)
{
	input_alloc_absinfo(dev);
	if (!dev->absinfo)
		return;
	input_absinfo *a = &dev->absinfo[axis];
	a->minimum = min;
	a->maximum = max;
	a->fuzz = fuzz;
	a->flat = flat;
	__set_bit(axis, dev->absbit);
}

void input_reset_device(input_dev *dev)
{
	mutex_lock(&dev->mutex);
	if (dev->users) {
		if (dev->event) {
			if (test_bit(EV_LED, dev->evbit))
				for (unsigned c = 0; c < LED_MAX; c++)
					if (test_bit(c, dev->ledbit))
						dev->event(dev, EV_LED, c, test_bit(c, dev->led));
			if (test_bit(EV_SND, dev->evbit))
				for (unsigned c = 0; c < SND_MAX; c++)
					if (test_bit(c, dev->sndbit))
						dev->event(dev, EV_SND, c, test_bit(c, dev->snd));
			if (test_bit(EV_REP, dev->evbit)) {
				dev->event(dev, EV_REP, REP_PERIOD, dev->rep[REP_PERIOD]);
				dev->event(dev, EV_REP, REP_DELAY, dev->rep[REP_DELAY]);
			}
		}
		guard<irqsave> g;
		input_dev_release_keys(dev);
	}
	mutex_unlock(&dev->mutex);
}
