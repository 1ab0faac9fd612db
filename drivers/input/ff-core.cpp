/*
 * Force feedback: the effects a device stores for the files that uploaded
 * them, rumble played as a sine where the driver plays only periodic
 * effects, playback and parameters through EV_FF events. Also the copies
 * of event and effect records between user memory and the kernel.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

int check_effect_access(ff_device *ff, int effect_id, file *f)
{
	if (effect_id < 0 || effect_id >= ff->max_effects || !ff->effect_owners[effect_id])
		return -EINVAL;
	if (f && ff->effect_owners[effect_id] != f)
		return -EACCES;
	return 0;
}

bool check_effects_compatible(const ff_effect *e1, const ff_effect *e2)
{
	return e1->type == e2->type && (e1->type != FF_PERIODIC || e1->u.periodic.waveform == e2->u.periodic.waveform);
}

int compat_effect(ff_device *ff, ff_effect *effect)
{
	if (!test_bit(FF_PERIODIC, ff->ffbit))
		return -EINVAL;
	/* Whatever the two magnitudes: a full-strength sine. */
	memset(&effect->u, 0, sizeof(effect->u));
	effect->type = FF_PERIODIC;
	effect->u.periodic.waveform = FF_SINE;
	effect->u.periodic.period = 50;
	effect->u.periodic.magnitude = 0x7fff;
	return 0;
}

int erase_effect(input_dev *dev, int effect_id, file *f)
{
	ff_device *ff = dev->ff;
	if (int error = check_effect_access(ff, effect_id, f))
		return error;
	{
		guard<irqsave> g;
		ff->playback(dev, effect_id, 0);
		ff->effect_owners[effect_id] = nullptr;
	}
	if (ff->erase) {
		int error = ff->erase(dev, effect_id);
		if (error) {
			guard<irqsave> g;
			ff->effect_owners[effect_id] = f;
			return error;
		}
	}
	return 0;
}

int flush_effects(input_dev *dev, file *f)
{
	ff_device *ff = dev->ff;
	mutex_lock(&ff->mutex);
	for (int i = 0; i < ff->max_effects; i++)
		erase_effect(dev, i, f);
	mutex_unlock(&ff->mutex);
	return 0;
}

} // namespace

int input_ff_upload(input_dev *dev, ff_effect *effect, file *f)
{
	ff_device *ff = dev->ff;
	/* A device may declare EV_FF without ever creating the state (uinput with no effects). */
	if (!test_bit(EV_FF, dev->evbit) || !ff)
		return -ENOSYS;
	if (effect->type < FF_EFFECT_MIN || effect->type > FF_EFFECT_MAX || !test_bit(effect->type, dev->ffbit))
		return -EINVAL;
	if (effect->type == FF_PERIODIC &&
	    (effect->u.periodic.waveform < FF_WAVEFORM_MIN || effect->u.periodic.waveform > FF_WAVEFORM_MAX ||
	     !test_bit(effect->u.periodic.waveform, dev->ffbit)))
		return -EINVAL;
	/* Only rumble is emulated; any other type the driver lacks is its own to refuse. */
	if (effect->type == FF_RUMBLE && !test_bit(FF_RUMBLE, ff->ffbit))
		if (int error = compat_effect(ff, effect))
			return error;

	mutex_lock(&ff->mutex);
	int ret = 0;
	ff_effect *old = nullptr;
	int id;
	if (effect->id == -1) {
		for (id = 0; id < ff->max_effects; id++)
			if (!ff->effect_owners[id])
				break;
		if (id >= ff->max_effects) {
			ret = -ENOSPC;
			goto out;
		}
		effect->id = (s16)id;
	} else {
		id = effect->id;
		ret = check_effect_access(ff, id, f);
		if (ret)
			goto out;
		old = &ff->effects[id];
		if (!check_effects_compatible(effect, old)) {
			ret = -EINVAL;
			goto out;
		}
	}
	ret = ff->upload(dev, effect, old);
	if (ret)
		goto out;
	{
		guard<irqsave> g;
		ff->effects[id] = *effect;
		ff->effect_owners[id] = f;
	}
out:
	mutex_unlock(&ff->mutex);
	return ret;
}

int input_ff_erase(input_dev *dev, int effect_id, file *f)
{
	ff_device *ff = dev->ff;
	if (!test_bit(EV_FF, dev->evbit) || !ff)
		return -ENOSYS;
	mutex_lock(&ff->mutex);
	int ret = erase_effect(dev, effect_id, f);
	mutex_unlock(&ff->mutex);
	return ret;
}

int input_ff_event(input_dev *dev, unsigned type, unsigned code, int value)
{
	ff_device *ff = dev->ff;
	if (type != EV_FF)
		return 0;
	switch (code) {
	case FF_GAIN:
		if (test_bit(FF_GAIN, dev->ffbit) && value <= 0xffff)
			ff->set_gain(dev, (u16)value);
		break;
	case FF_AUTOCENTER:
		if (test_bit(FF_AUTOCENTER, dev->ffbit) && value <= 0xffff)
			ff->set_autocenter(dev, (u16)value);
		break;
	default:
		if (check_effect_access(ff, (int)code, nullptr) == 0)
			ff->playback(dev, (int)code, value);
		break;
	}
	return 0;
}

int input_ff_create(input_dev *dev, unsigned max_effects)
{
	if (!max_effects) {
		pr_err("ff_core: cannot allocate device without any effects\n");
		return -EINVAL;
	}
	if (max_effects > (0x7fffffffu - sizeof(ff_device)) / sizeof(file *) ||
	    max_effects > 0x7fffffffu / sizeof(ff_effect))
		return -EINVAL;
	auto *ff = static_cast<ff_device *>(kmalloc(sizeof(ff_device) + max_effects * sizeof(file *), GFP_KERNEL | __GFP_ZERO));
	if (!ff)
		return -ENOMEM;
	ff->effects = static_cast<ff_effect *>(kmalloc(max_effects * sizeof(ff_effect), GFP_KERNEL | __GFP_ZERO));
	if (!ff->effects) {
		kfree(ff);
		return -ENOMEM;
	}
	ff->max_effects = (int)max_effects;
	__mutex_init(&ff->mutex, "&ff->mutex", nullptr);
	dev->ff = ff;
	dev->flush = flush_effects;
	dev->event = input_ff_event;
	__set_bit(EV_FF, dev->evbit);
	memcpy(ff->ffbit, dev->ffbit, sizeof(ff->ffbit));
	if (test_bit(FF_PERIODIC, ff->ffbit))
		__set_bit(FF_RUMBLE, dev->ffbit);
	return 0;
}

void input_ff_destroy(input_dev *dev)
{
	ff_device *ff = dev->ff;
	__clear_bit(EV_FF, dev->evbit);
	if (ff) {
		if (ff->destroy)
			ff->destroy(ff);
		kfree(ff->priv);
		kfree(ff->effects);
		kfree(ff);
		dev->ff = nullptr;
	}
}

int input_event_from_user(const char *buffer, struct input_event *event)
{
	return user_read_block(event, buffer, sizeof(*event)) ? -EFAULT : 0;
}

int input_event_to_user(char *buffer, const struct input_event *event)
{
	return user_write_block(buffer, event, sizeof(*event)) ? -EFAULT : 0;
}

int input_ff_effect_from_user(const char *buffer, size_t size, ff_effect *effect)
{
	if (size != sizeof(ff_effect))
		return -EINVAL;
	return user_read_block(effect, buffer, sizeof(*effect)) ? -EFAULT : 0;
}
