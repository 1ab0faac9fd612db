/*
 * The registry of sequencer device drivers: one entry per id, holding the
 * driver's operations once it registers and the devices of that id.
 * Entries are made on first mention (a device or a driver) and removed
 * once empty, unloaded and unused.
 *
 * Locks: ops_mutex (the entry list, state bits, use counts); an entry's
 * reg_mutex (its device list and the devices' initialisation). Modules
 * are requested without ops_mutex held, and never while the autoload lock
 * is raised (start-up, a driver's own registration).
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/seq_device.h>
#include <qarno/string.h>

#include "seq_clientmgr.h"

namespace {

constexpr int DRIVER_EMPTY = 0;
constexpr int DRIVER_LOADED = 1 << 0;
constexpr int DRIVER_REQUESTED = 1 << 1;
constexpr int DRIVER_LOCKED = 1 << 2;

struct ops_list {
	char id[32];
	int driver;                     /* [O] DRIVER_* bits; 0: no driver, nothing requested */
	int used;                       /* [O] */
	int argsize;
	snd_seq_dev_ops ops;
	list_head dev_list;             /* [reg_mutex] */
	int num_devices;
	int num_init_devices;
	mutex reg_mutex;
	list_head list;                 /* [O] */
};

LIST_HEAD(opslist);
int num_ops;
DEFINE_MUTEX(ops_mutex);
int snd_seq_in_init;
snd_info_entry *info_entry;

ops_list *create_driver(const char *id)
{
	auto *ops = static_cast<ops_list *>(kmalloc(sizeof(ops_list), GFP_KERNEL | __GFP_ZERO));
	if (!ops)
		return nullptr;
	strlcpy(ops->id, id, sizeof(ops->id));
	ops->driver = DRIVER_EMPTY;
	__mutex_init(&ops->reg_mutex, "&ops->reg_mutex", nullptr);
	INIT_LIST_HEAD(&ops->dev_list);
	ops->used = 1;
	list_add_tail(&ops->list, &opslist);
	num_ops++;
	return ops;
}

ops_list *find_driver(const char *id, bool create_if_empty)
{
	mutex_lock(&ops_mutex);
	ops_list *ops;
	list_for_each_entry(ops, &opslist, list) {
		if (!strcmp(ops->id, id)) {
			ops->used++;
			mutex_unlock(&ops_mutex);
			return ops;
		}
	}
	ops = create_if_empty ? create_driver(id) : nullptr;
	mutex_unlock(&ops_mutex);
	return ops;
}

void unlock_driver(ops_list *ops)
{
	mutex_lock(&ops_mutex);
	ops->used--;
	mutex_unlock(&ops_mutex);
}

bool argsize_ok(const snd_seq_device *dev, const ops_list *ops)
{
	if (ops->argsize == dev->argsize)
		return true;
	pr_err("incompatible device '%s' for plug-in '%s' (%d %d)\n", dev->name, ops->id, ops->argsize, dev->argsize);
	return false;
}

int init_device(snd_seq_device *dev, ops_list *ops)
{
	if (!(ops->driver & DRIVER_LOADED) || dev->status != SND_SEQ_DEVICE_FREE)
		return 0;
	if (!argsize_ok(dev, ops))
		return -EINVAL;
	if (ops->ops.init_device(dev) >= 0) {
		dev->status = SND_SEQ_DEVICE_REGISTERED;
		ops->num_init_devices++;
	} else {
		pr_err("init_device failed: %s: %s\n", dev->name, dev->id);
	}
	return 0;
}

int free_device(snd_seq_device *dev, ops_list *ops)
{
	if (!(ops->driver & DRIVER_LOADED) || dev->status != SND_SEQ_DEVICE_REGISTERED)
		return 0;
	if (!argsize_ok(dev, ops))
		return -EINVAL;
	int result = ops->ops.free_device(dev);
	if (result >= 0 || result == -ENXIO) {
		dev->status = SND_SEQ_DEVICE_FREE;
		dev->driver_data = nullptr;
		ops->num_init_devices--;
	} else {
		pr_err("free_device failed: %s: %s\n", dev->name, dev->id);
	}
	return 0;
}

void remove_drivers()
{
	mutex_lock(&ops_mutex);
	ops_list *ops, *tmp;
	list_for_each_entry_safe(ops, tmp, &opslist, list) {
		if (!(ops->driver & DRIVER_LOADED) && !ops->used && !ops->num_devices) {
			list_del(&ops->list);
			kfree(ops);
			num_ops--;
		}
	}
	mutex_unlock(&ops_mutex);
}

int snd_seq_device_free(snd_seq_device *dev)
{
	if (!dev)
		return -EINVAL;
	ops_list *ops = find_driver(dev->id, false);
	if (!ops)
		return -ENXIO;
	mutex_lock(&ops->reg_mutex);
	list_del(&dev->list);
	ops->num_devices--;
	mutex_unlock(&ops->reg_mutex);
	free_device(dev, ops);
	if (dev->private_free)
		dev->private_free(dev);
	kfree(dev);
	unlock_driver(ops);
	return 0;
}

int snd_seq_device_dev_free(snd_device *device)
{
	return snd_seq_device_free(static_cast<snd_seq_device *>(device->device_data));
}

/* Runs fn on the device under its entry's reg_mutex: 0, or -ENOENT without an entry. */
int with_entry(snd_device *device, int (*fn)(snd_seq_device *dev, ops_list *ops))
{
	auto *dev = static_cast<snd_seq_device *>(device->device_data);
	ops_list *ops = find_driver(dev->id, false);
	if (!ops)
		return -ENOENT;
	mutex_lock(&ops->reg_mutex);
	fn(dev, ops);
	mutex_unlock(&ops->reg_mutex);
	unlock_driver(ops);
	return 0;
}

int snd_seq_device_dev_register(snd_device *device) { return with_entry(device, init_device); }
int snd_seq_device_dev_disconnect(snd_device *device) { return with_entry(device, free_device); }

constexpr snd_device_ops dops = {
	.dev_free = snd_seq_device_dev_free,
	.dev_register = snd_seq_device_dev_register,
	.dev_disconnect = snd_seq_device_dev_disconnect,
};

void snd_seq_device_info(snd_info_entry *, snd_info_buffer *buffer)
{
	mutex_lock(&ops_mutex);
	ops_list *ops;
	list_for_each_entry(ops, &opslist, list) {
		snd_iprintf(buffer, "snd-%s%s%s%s,%d\n", ops->id, (ops->driver & DRIVER_LOADED) ? ",loaded"
								  : (ops->driver == DRIVER_EMPTY ? ",empty" : ""),
			    (ops->driver & DRIVER_REQUESTED) ? ",requested" : "",
			    (ops->driver & DRIVER_LOCKED) ? ",locked" : "", ops->num_devices);
	}
	mutex_unlock(&ops_mutex);
}

} // namespace

void snd_seq_autoload_lock() { snd_seq_in_init++; }
void snd_seq_autoload_unlock() { snd_seq_in_init--; }

void snd_seq_device_load_drivers()
{
	if (snd_seq_in_init > 0)
		return;
	mutex_lock(&ops_mutex);
	ops_list *ops;
	list_for_each_entry(ops, &opslist, list) {
		if (!(ops->driver & DRIVER_LOADED) && !(ops->driver & DRIVER_REQUESTED)) {
			ops->used++;
			mutex_unlock(&ops_mutex);
			ops->driver |= DRIVER_REQUESTED;
			request_module("snd-%s", ops->id);
			mutex_lock(&ops_mutex);
			ops->used--;
		}
	}
	mutex_unlock(&ops_mutex);
}

int snd_seq_device_new(snd_card *card, int device, const char *id, int argsize, snd_seq_device **result)
{
	if (result)
		*result = nullptr;
	if (!id)
		return -EINVAL;
	ops_list *ops = find_driver(id, true);
	if (!ops)
		return -ENOMEM;
	/* Room for twice the record and the argument area. */
	auto *dev = static_cast<snd_seq_device *>(
		kmalloc(sizeof(snd_seq_device) * 2 + argsize, GFP_KERNEL | __GFP_ZERO));
	if (!dev) {
		unlock_driver(ops);
		return -ENOMEM;
	}
	dev->card = card;
	dev->device = device;
	strlcpy(dev->id, id, sizeof(dev->id));
	dev->argsize = argsize;
	dev->status = SND_SEQ_DEVICE_FREE;

	mutex_lock(&ops->reg_mutex);
	list_add_tail(&dev->list, &ops->dev_list);
	ops->num_devices++;
	mutex_unlock(&ops->reg_mutex);

	int err = snd_device_new(card, SND_DEV_SEQUENCER, dev, &dops);
	if (err < 0) {
		unlock_driver(ops);
		snd_seq_device_free(dev);
		return err;
	}
	unlock_driver(ops);
	if (result)
		*result = dev;
	return 0;
}

int snd_seq_device_register_driver(const char *id, const snd_seq_dev_ops *entry, int argsize)
{
	if (!id || !entry || !entry->init_device || !entry->free_device)
		return -EINVAL;
	snd_seq_autoload_lock();
	ops_list *ops = find_driver(id, true);
	if (!ops) {
		snd_seq_autoload_unlock();
		return -ENOMEM;
	}
	if (ops->driver & DRIVER_LOADED) {
		pr_warn("driver_register: driver '%s' already exists\n", id);
		unlock_driver(ops);
		snd_seq_autoload_unlock();
		return -EBUSY;
	}
	mutex_lock(&ops->reg_mutex);
	ops->ops = *entry;
	ops->driver |= DRIVER_LOADED;
	ops->argsize = argsize;
	snd_seq_device *dev;
	list_for_each_entry(dev, &ops->dev_list, list)
		init_device(dev, ops);
	mutex_unlock(&ops->reg_mutex);
	unlock_driver(ops);
	snd_seq_autoload_unlock();
	return 0;
}

int snd_seq_device_unregister_driver(const char *id)
{
	ops_list *ops = find_driver(id, false);
	if (!ops)
		return -ENXIO;
	if (!(ops->driver & DRIVER_LOADED) || (ops->driver & DRIVER_LOCKED)) {
		pr_err("driver_unregister: cannot unload driver '%s': status=%x\n", id, ops->driver);
		unlock_driver(ops);
		return -EBUSY;
	}
	mutex_lock(&ops->reg_mutex);
	ops->driver |= DRIVER_LOCKED;
	snd_seq_device *dev;
	list_for_each_entry(dev, &ops->dev_list, list)
		free_device(dev, ops);
	ops->driver = 0;
	if (ops->num_init_devices > 0)
		pr_err("free_driver: init_devices > 0!! (%d)\n", ops->num_init_devices);
	mutex_unlock(&ops->reg_mutex);
	unlock_driver(ops);
	remove_drivers();
	return 0;
}

int tovra_seq_device_init()
{
	info_entry = snd_info_create_module_entry(THIS_MODULE, "drivers", snd_seq_root);
	if (!info_entry)
		return -ENOMEM;
	info_entry->content = SND_INFO_CONTENT_TEXT;
	info_entry->text.read = snd_seq_device_info;
	if (snd_info_register(info_entry) < 0) {
		snd_info_free_entry(info_entry);
		info_entry = nullptr;
		return -ENOMEM;
	}
	return 0;
}
device_initcall(tovra_seq_device_init, 670);

/* The registry's exit, after the sequencer's. */
void tovra_seq_device_exit()
{
	remove_drivers();
	snd_info_free_entry(info_entry);
	info_entry = nullptr;
	if (num_ops)
		pr_err("drivers not released (%d)\n", num_ops);
}
