/*
 * Component devices of a card: built, then registered (dev_register
 * succeeded), then disconnected. Release calls dev_disconnect only for a
 * registered device and dev_free always.
 */
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>

static snd_device *find_device(snd_card *card, void *device_data)
{
	snd_device *dev;
	list_for_each_entry(dev, &card->devices, list)
		if (dev->device_data == device_data)
			return dev;
	return nullptr;
}

int snd_device_new(snd_card *card, unsigned type, void *device_data, const snd_device_ops *ops)
{
	if (!card || !device_data || !ops)
		return -ENXIO;
	snd_device *dev = static_cast<snd_device *>(kmalloc(sizeof(*dev), GFP_KERNEL | __GFP_ZERO));
	if (!dev) {
		pr_err("Cannot allocate device\n");
		return -ENOMEM;
	}
	dev->card = card;
	dev->type = type;
	dev->state = SND_DEV_BUILD;
	dev->device_data = device_data;
	dev->ops = ops;
	list_add(&dev->list, &card->devices);
	return 0;
}

static void disconnect_one(snd_device *dev)
{
	if (dev->state == SND_DEV_REGISTERED && dev->ops->dev_disconnect) {
		if (dev->ops->dev_disconnect(dev))
			pr_err("device disconnect failure\n");
		dev->state = SND_DEV_DISCONNECTED;
	}
}

int snd_device_free(snd_card *card, void *device_data)
{
	if (!card || !device_data)
		return -ENXIO;
	snd_device *dev = find_device(card, device_data);
	if (!dev)
		return -ENXIO;
	list_del(&dev->list);
	disconnect_one(dev);
	if (dev->ops->dev_free && dev->ops->dev_free(dev))
		pr_err("device free failure\n");
	kfree(dev);
	return 0;
}

int snd_device_disconnect(snd_card *card, void *device_data)
{
	if (!card || !device_data)
		return -ENXIO;
	snd_device *dev = find_device(card, device_data);
	if (!dev)
		return -ENXIO;
	disconnect_one(dev);
	return 0;
}

static int register_one(snd_device *dev)
{
	if (dev->state != SND_DEV_BUILD || !dev->ops->dev_register)
		return -EBUSY;
	int err = dev->ops->dev_register(dev);
	if (err < 0)
		return err;
	dev->state = SND_DEV_REGISTERED;
	return 0;
}

int snd_device_register(snd_card *card, void *device_data)
{
	if (!card || !device_data)
		return -ENXIO;
	snd_device *dev = find_device(card, device_data);
	if (!dev)
		return -ENXIO;
	return register_one(dev);
}

int snd_device_register_all(snd_card *card)
{
	if (!card)
		return -ENXIO;
	snd_device *dev;
	list_for_each_entry(dev, &card->devices, list) {
		if (dev->state != SND_DEV_BUILD || !dev->ops->dev_register)
			continue;
		int err = register_one(dev);
		if (err < 0)
			return err;
	}
	return 0;
}

int snd_device_disconnect_all(snd_card *card)
{
	if (!card)
		return -ENXIO;
	snd_device *dev;
	list_for_each_entry(dev, &card->devices, list)
		disconnect_one(dev);
	return 0;
}

int snd_device_free_all(snd_card *card, unsigned cmd)
{
	if (!card)
		return -ENXIO;
	unsigned range_low = cmd, range_high = cmd + 0x1000 - 1;
	for (;;) {
		snd_device *dev, *found = nullptr;
		list_for_each_entry(dev, &card->devices, list)
			if (dev->type >= range_low && dev->type <= range_high) {
				found = dev;
				break;
			}
		if (!found)
			return 0;
		if (snd_device_free(card, found->device_data) < 0)
			return -ENXIO;
	}
}
