/*
 * Multi-touch slots: the per-device contact state, slot reports, pointer
 * emulation, frame ends and the nearest-distance assignment of new
 * positions to slots.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

void copy_abs(input_dev *dev, unsigned dst, unsigned src)
{
	if (dev->absinfo && test_bit(src, dev->absbit)) {
		dev->absinfo[dst] = dev->absinfo[src];
		dev->absinfo[dst].fuzz = 0;
		__set_bit(dst, dev->absbit);
	}
}

void input_mt_report_key_count(input_dev *dev, int count)
{
	input_event(dev, EV_KEY, BTN_TOOL_FINGER, count == 1);
	input_event(dev, EV_KEY, BTN_TOOL_DOUBLETAP, count == 2);
	input_event(dev, EV_KEY, BTN_TOOL_TRIPLETAP, count == 3);
	input_event(dev, EV_KEY, BTN_TOOL_QUADTAP, count == 4);
	input_event(dev, EV_KEY, BTN_TOOL_QUINTTAP, count == 5);
}

} // namespace

int input_mt_init_slots(input_dev *dev, unsigned num_slots, unsigned flags)
{
	if (!num_slots)
		return 0;
	if (dev->mt)
		return dev->mt->num_slots == (int)num_slots ? 0 : -EINVAL;
	/* A slot count from user space (a maximum of 0x7fffffff) must not wrap a size: no such memory. */
	size_t size, cost_size = 0;
	if (__builtin_mul_overflow(size_t(num_slots), sizeof(struct input_mt_slot), &size) ||
	    __builtin_add_overflow(size, sizeof(input_mt), &size))
		return -ENOMEM;
	if ((flags & INPUT_MT_TRACK) &&
	    (__builtin_mul_overflow(size_t(num_slots), size_t(num_slots), &cost_size) ||
	     __builtin_mul_overflow(cost_size, sizeof(int), &cost_size)))
		return -ENOMEM;

	auto *mt = static_cast<input_mt *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!mt)
		return -ENOMEM;
	mt->num_slots = (int)num_slots;
	mt->flags = flags;
	input_set_abs_params(dev, ABS_MT_SLOT, 0, (int)num_slots - 1, 0, 0);
	input_set_abs_params(dev, ABS_MT_TRACKING_ID, 0, 0xffff, 0, 0);

	if (flags & (INPUT_MT_POINTER | INPUT_MT_DIRECT)) {
		__set_bit(EV_KEY, dev->evbit);
		__set_bit(BTN_TOUCH, dev->keybit);
		copy_abs(dev, ABS_X, ABS_MT_POSITION_X);
		copy_abs(dev, ABS_Y, ABS_MT_POSITION_Y);
		copy_abs(dev, ABS_PRESSURE, ABS_MT_PRESSURE);
	}
	if (flags & INPUT_MT_POINTER) {
		__set_bit(BTN_TOOL_FINGER, dev->keybit);
		__set_bit(BTN_TOOL_DOUBLETAP, dev->keybit);
		if (num_slots >= 3)
			__set_bit(BTN_TOOL_TRIPLETAP, dev->keybit);
		if (num_slots >= 4)
			__set_bit(BTN_TOOL_QUADTAP, dev->keybit);
		if (num_slots >= 5)
			__set_bit(BTN_TOOL_QUINTTAP, dev->keybit);
		__set_bit(INPUT_PROP_POINTER, dev->propbit);
	}
	if (flags & INPUT_MT_DIRECT)
		__set_bit(INPUT_PROP_DIRECT, dev->propbit);
	if (flags & INPUT_MT_TRACK) {
		mt->red = static_cast<int *>(kmalloc(cost_size, GFP_KERNEL | __GFP_ZERO));
		if (!mt->red) {
			kfree(mt);
			return -ENOMEM;
		}
	}
	for (unsigned i = 0; i < num_slots; i++)
		input_mt_set_value(&mt->slots[i], ABS_MT_TRACKING_ID, -1);
	dev->mt = mt;
	return 0;
}

void input_mt_destroy_slots(input_dev *dev)
{
	if (dev->mt) {
		kfree(dev->mt->red);
		kfree(dev->mt);
	}
	dev->mt = nullptr;
}

void input_mt_report_slot_state(input_dev *dev, unsigned tool_type, bool active)
{
	input_mt *mt = dev->mt;
	if (!mt)
		return;
	struct input_mt_slot *slot = &mt->slots[mt->slot];
	slot->frame = mt->frame;
	if (!active) {
		input_event(dev, EV_ABS, ABS_MT_TRACKING_ID, -1);
		return;
	}
	int id = input_mt_get_value(slot, ABS_MT_TRACKING_ID);
	if (id < 0 || input_mt_get_value(slot, ABS_MT_TOOL_TYPE) != (int)tool_type)
		id = mt->trkid++ & 0xffff;
	input_event(dev, EV_ABS, ABS_MT_TRACKING_ID, id);
	input_event(dev, EV_ABS, ABS_MT_TOOL_TYPE, (int)tool_type);
}

void input_mt_report_finger_count(input_dev *dev, int count) { input_mt_report_key_count(dev, count); }

void input_mt_report_pointer_emulation(input_dev *dev, bool use_count)
{
	input_mt *mt = dev->mt;
	if (!mt)
		return;
	struct input_mt_slot *oldest = nullptr;
	int oldid = mt->trkid;
	int count = 0;
	for (int i = 0; i < mt->num_slots; i++) {
		struct input_mt_slot *ps = &mt->slots[i];
		int id = input_mt_get_value(ps, ABS_MT_TRACKING_ID);
		if (id < 0)
			continue;
		if ((unsigned)(id - oldid) & 0x8000) {
			oldest = ps;
			oldid = id;
		}
		count++;
	}
	input_event(dev, EV_KEY, BTN_TOUCH, count > 0);
	if (use_count)
		input_mt_report_finger_count(dev, count);
	if (oldest) {
		input_event(dev, EV_ABS, ABS_X, input_mt_get_value(oldest, ABS_MT_POSITION_X));
		input_event(dev, EV_ABS, ABS_Y, input_mt_get_value(oldest, ABS_MT_POSITION_Y));
		if (test_bit(ABS_MT_PRESSURE, dev->absbit))
			input_event(dev, EV_ABS, ABS_PRESSURE, input_mt_get_value(oldest, ABS_MT_PRESSURE));
	} else if (test_bit(ABS_MT_PRESSURE, dev->absbit)) {
		input_event(dev, EV_ABS, ABS_PRESSURE, 0);
	}
}

void input_mt_sync_frame(input_dev *dev)
{
	input_mt *mt = dev->mt;
	if (!mt)
		return;
	if (mt->flags & INPUT_MT_DROP_UNUSED) {
		for (int i = 0; i < mt->num_slots; i++) {
			if (mt->slots[i].frame == mt->frame)
				continue;
			input_mt_slot(dev, i);
			input_event(dev, EV_ABS, ABS_MT_TRACKING_ID, -1);
		}
	}
	input_mt_report_pointer_emulation(dev, mt->flags & INPUT_MT_POINTER);
	mt->frame++;
}

int input_mt_get_slot_by_key(input_dev *dev, int key)
{
	input_mt *mt = dev->mt;
	if (!mt)
		return -1;
	for (int i = 0; i < mt->num_slots; i++)
		if (input_mt_is_active(&mt->slots[i]) && mt->slots[i].key == (unsigned)key)
			return i;
	for (int i = 0; i < mt->num_slots; i++) {
		if (!input_mt_is_active(&mt->slots[i])) {
			mt->slots[i].key = (unsigned)key;
			return i;
		}
	}
	return -1;
}

namespace {

bool adjust_dual(int *begin, int step, int *end, int eq)
{
	if (begin == end)
		return false;
	int f = *begin, s = 0x7fffffff;
	for (int *p = begin + step; p != end; p += step) {
		if (*p < f) {
			s = f;
			f = *p;
		} else if (*p < s) {
			s = *p;
		}
	}
	/* Only the one entry: the second smallest stays f + 1. */
	if (begin + step == end)
		s = f + 1;
	int c = (f + s + 1) / 2;
	if (c == 0 || (c > 0 && !eq))
		return false;
	if (s < 0)
		c *= 2;
	for (int *p = begin; p != end; p += step)
		*p -= c;
	return (c < s && s <= 0) || (f >= 0 && f < c);
}

void find_reduced_matrix(int *w, int nr, int nc, int nrc)
{
	for (int k = 0; k < nrc; k++) {
		for (int i = 0; i < nr; i++)
			adjust_dual(w + i, nr, w + i + nrc, nr <= nc);
		bool changed = false;
		for (int i = 0; i < nrc; i += nr)
			changed |= adjust_dual(w + i, 1, w + i + nr, nc <= nr);
		if (!changed)
			break;
	}
}

int input_mt_set_matrix(input_mt *mt, const input_mt_pos *pos, int num_pos)
{
	int *w = mt->red;
	for (int s = 0; s < mt->num_slots; s++) {
		const struct input_mt_slot *slot = &mt->slots[s];
		if (!input_mt_is_active(slot))
			continue;
		int x = input_mt_get_value(slot, ABS_MT_POSITION_X);
		int y = input_mt_get_value(slot, ABS_MT_POSITION_Y);
		for (const input_mt_pos *p = pos; p != pos + num_pos; p++) {
			int dx = x - p->x, dy = y - p->y;
			*w++ = dx * dx + dy * dy;
		}
	}
	return (int)(w - mt->red);
}

void input_mt_set_slots(input_mt *mt, int *slots, int num_pos)
{
	for (int j = 0; j < num_pos; j++)
		slots[j] = -1;
	const int *w = mt->red;
	for (int s = 0; s < mt->num_slots; s++) {
		if (!input_mt_is_active(&mt->slots[s]))
			continue;
		for (int j = 0; j < num_pos; j++, w++)
			if (*w < 0)
				slots[j] = s;
	}
	for (int s = 0; s < mt->num_slots; s++) {
		if (input_mt_is_active(&mt->slots[s]))
			continue;
		for (int j = 0; j < num_pos; j++) {
			if (slots[j] < 0) {
				slots[j] = s;
				break;
			}
		}
	}
}

} // namespace

int input_mt_assign_slots(input_dev *dev, int *slots, const input_mt_pos *pos, int num_pos)
{
	input_mt *mt = dev->mt;
	if (!mt || !mt->red)
		return -ENXIO;
	if (num_pos > mt->num_slots)
		return -EINVAL;
	if (num_pos < 1)
		return 0;
	int nrc = input_mt_set_matrix(mt, pos, num_pos);
	find_reduced_matrix(mt->red, num_pos, nrc / num_pos, nrc);
	input_mt_set_slots(mt, slots, num_pos);
	return 0;
}
