/*
 * The native sound major: a fixed table of 256 minors, each card owning
 * card * 32 .. card * 32 + 31, and one open that finds the registered
 * minor (asking for a driver when it is missing) and hands the file to
 * the minor's own operations. Start-up of the native major with the info
 * tree and the OSS status file.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/cdev.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/minors.h>

#include "core_internal.h"

// Used both to register the major and to build the device numbers of registered minors, so the two
// must agree. The parameter is read-only at run time.
int snd_major = 116;
kernel_param_named("snd.major", snd_major, param_ops_int, 0444);

// Indexed by minor number, with null for a free slot. An entry is freed under sound_mutex, so a
// pointer read from here must not be used after the mutex is dropped.
static snd_minor *snd_minors[SND_MINORS];   /* [S] */
static constinit DEFINE_MUTEX(sound_mutex);

// Loads the module behind the two minors that belong to no card. For other numbers nothing is
// requested, and the open then fails with -ENODEV.
static void snd_request_other(int minor)
{
	switch (minor) {
	case 1:
		request_module("snd-seq");
		break;
	case 33:
		request_module("snd-timer");
		break;
	}
}

static void autoload_device(unsigned minor)
{
	// A multiple of 32 is a card's control minor, so minor 64 asks for card 2, and only if that
	// card is not present yet.
	if (minor % 32 == 0) {
		int card = int(minor / 32);
		if (card < SND_CARDS && !snd_cards[card])
			snd_request_card(card);
	} else {
		snd_request_other(int(minor));
	}
}

static int snd_open(inode *i, file *f)
{
	unsigned minor = MINOR(i->i_rdev);
	if (minor >= SND_MINORS)
		return -ENODEV;
	mutex_lock(&sound_mutex);
	snd_minor *mptr = snd_minors[minor];
	if (!mptr) {
		// The mutex is dropped while a driver loads, because the driver's registration takes the
		// same mutex and would deadlock. The slot must be read again afterwards, since it may have
		// been filled meanwhile.
		mutex_unlock(&sound_mutex);
		autoload_device(minor);
		mutex_lock(&sound_mutex);
		mptr = snd_minors[minor];
		if (!mptr) {
			mutex_unlock(&sound_mutex);
			return -ENODEV;
		}
	}
	// The reference is taken under the mutex, while the entry cannot be freed. It keeps the
	// operations' module loaded through the open that follows.
	const file_operations *new_fops = fops_get(mptr->f_ops);
	mutex_unlock(&sound_mutex);
	if (!new_fops)
		return -ENODEV;
	return snd_switch_fops(i, f, new_fops);
}

// The caller must already hold a module reference on new_fops. On success the file keeps that
// reference and the one on the old operations is dropped. On failure it is the new one that is
// dropped, and the file gets its old operations back.
int snd_switch_fops(inode *i, file *f, const file_operations *new_fops)
{
	const file_operations *old_fops = f->f_op;
	f->f_op = new_fops;
	int err = new_fops->open ? new_fops->open(i, f) : 0;
	if (err) {
		module_put(new_fops->owner);
		f->f_op = old_fops;
	} else if (old_fops) {
		module_put(old_fops->owner);
	}
	return err;
}

// Operations a file starts with on this major; snd_open replaces them with those of the minor.
static const file_operations snd_fops = {
	.owner = nullptr,
	.llseek = noop_llseek,
	.open = snd_open,
};

/* The minor of (type, card, dev), or -EINVAL for a type outside the table. */
static int snd_kernel_minor(int type, snd_card *card, int dev)
{
	switch (type) {
	case SND_DEVICE_TYPE_SEQUENCER:
	case SND_DEVICE_TYPE_TIMER:
		// These two are global, so the type value is itself the minor, and card and dev are
		// ignored.
		return type;
	// For the per-card types the type value is the first offset within the card's 32 minors and
	// dev is added to it. The limits on dev (2, 4 or 8 devices) keep one type from running into
	// the next.
	case SND_DEVICE_TYPE_2:
		if (!card || dev < 0 || dev > 1)
			return -EINVAL;
		return card->number * 32 + type + dev;
	case SND_DEVICE_TYPE_HWDEP:
		if (!card || dev < 0 || dev > 3)
			return -EINVAL;
		return card->number * 32 + type + dev;
	case SND_DEVICE_TYPE_RAWMIDI:
	case SND_DEVICE_TYPE_PCM_PLAYBACK:
	case SND_DEVICE_TYPE_PCM_CAPTURE:
		if (!card || dev < 0 || dev > 7)
			return -EINVAL;
		return card->number * 32 + type + dev;
	case SND_DEVICE_TYPE_CONTROL:
		if (!card)
			return -EINVAL;
		// Each card has one control minor at the start of its block, so dev plays no part: card 2
		// gets 64.
		return card->number * 32;
	default:
		return -EINVAL;
	}
}

// Allocates the entry before taking the mutex, then claims the slot and creates the device under
// it, so an open never sees a half-registered minor. Each failure after the allocation frees the
// entry. A slot already in use gives -EBUSY and is left untouched.
int snd_register_device_for_dev(int type, snd_card *card, int dev, const file_operations *f_ops, void *private_data,
				const char *name, device *parent)
{
	if (!name)
		return -EINVAL;
	snd_minor *preg = snd_minor_new(type, card, dev, f_ops, private_data);
	if (!preg)
		return -ENOMEM;

	guard<mutex_held> g(&sound_mutex);
	int minor = snd_kernel_minor(type, card, dev);
	if (minor < 0) {
		kfree(preg);
		return minor;
	}
	if (snd_minors[minor]) {
		kfree(preg);
		return -EBUSY;
	}
	snd_minors[minor] = preg;
	// The name goes in as an argument to "%s", so a percent sign in it is not read as a format.
	device *d = device_create(sound_class, parent, MKDEV(unsigned(snd_major), unsigned(minor)), private_data, "%s",
				  name);
	if (IS_ERR(d)) {
		// The slot was filled before the device was created, so it has to be emptied before the
		// entry is freed.
		snd_minors[minor] = nullptr;
		kfree(preg);
		return int(PTR_ERR(d));
	}
	preg->dev = d;
	return 0;
}

int snd_register_device(int type, snd_card *card, int dev, const file_operations *f_ops, void *private_data,
			const char *name)
{
	return snd_register_device_for_dev(type, card, dev, f_ops, private_data, name, card ? card->card_dev : nullptr);
}

/* [S] The slot of the exact (type, card, dev), or -1. */
static int find_snd_minor(int type, snd_card *card, int dev)
{
	// Entries without a card store -1, matching what snd_minor_new writes, so a null card finds
	// the global devices.
	int cardnum = card ? card->number : -1;
	for (int cnt = 0; cnt < SND_MINORS; cnt++) {
		snd_minor *mptr = snd_minors[cnt];
		if (mptr && mptr->type == type && mptr->card == cardnum && mptr->devnum == dev)
			return cnt;
	}
	return -1;
}

int snd_unregister_device(int type, snd_card *card, int dev)
{
	guard<mutex_held> g(&sound_mutex);
	int minor = find_snd_minor(type, card, dev);
	if (minor < 0)
		return -EINVAL;
	// The device is removed before its entry is freed and the slot emptied, all under the mutex,
	// so opens and lookups see either the whole registration or none.
	device_destroy(sound_class, MKDEV(unsigned(snd_major), unsigned(minor)));
	kfree(snd_minors[minor]);
	snd_minors[minor] = nullptr;
	return 0;
}

int snd_add_device_sysfs_file(int type, snd_card *card, int dev, device_attribute *attr)
{
	guard<mutex_held> g(&sound_mutex);
	int minor = find_snd_minor(type, card, dev);
	if (minor < 0 || !snd_minors[minor]->dev)
		return -EINVAL;
	return device_create_file(snd_minors[minor]->dev, attr);
}

void *snd_lookup_minor_data(unsigned minor, int type)
{
	if (minor >= SND_MINORS)
		return nullptr;
	// Held across the lookup and the reference count, so the entry cannot be unregistered between
	// the two.
	guard<mutex_held> g(&sound_mutex);
	return snd_minor_data_ref(snd_minors[minor], type);
}

void *snd_minor_data_ref(snd_minor *mreg, int type)
{
	if (!mreg || mreg->type != type)
		return nullptr;
	void *private_data = mreg->private_data;
	// When there is data and the minor belongs to a card, the card's reference count is raised for
	// the caller, who has to drop it when done. A wrong type, an empty slot or null data takes no
	// reference.
	if (private_data && mreg->card_ptr)
		__atomic_add_fetch(&mreg->card_ptr->refcount, 1, __ATOMIC_ACQ_REL);
	return private_data;
}

// Fills in an entry without entering it in the table. The card's number is copied for matching and
// its pointer kept, but no reference on the card is taken here.
snd_minor *snd_minor_new(int type, snd_card *card, int dev, const file_operations *f_ops, void *private_data)
{
	snd_minor *preg = static_cast<snd_minor *>(kmalloc(sizeof(*preg), GFP_KERNEL));
	if (!preg)
		return nullptr;
	preg->type = type;
	preg->card = card ? card->number : -1;
	preg->devnum = dev;
	preg->f_ops = f_ops;
	preg->private_data = private_data;
	preg->card_ptr = card;
	// The memory is not zeroed, so this null is what tells snd_add_device_sysfs_file that no
	// device exists yet.
	preg->dev = nullptr;
	return preg;
}

/* ---- /proc/asound/devices ---- */

static const char *snd_device_type_name(int type)
{
	switch (type) {
	case SND_DEVICE_TYPE_CONTROL:
		return "control";
	case SND_DEVICE_TYPE_HWDEP:
		return "hardware dependent";
	case SND_DEVICE_TYPE_RAWMIDI:
		return "raw midi";
	case SND_DEVICE_TYPE_PCM_PLAYBACK:
		return "digital audio playback";
	case SND_DEVICE_TYPE_PCM_CAPTURE:
		return "digital audio capture";
	case SND_DEVICE_TYPE_SEQUENCER:
		return "sequencer";
	case SND_DEVICE_TYPE_TIMER:
		return "timer";
	default:
		return "?";
	}
}

static void snd_minor_info_read(snd_info_entry *, snd_info_buffer *buffer)
{
	guard<mutex_held> g(&sound_mutex);
	for (int minor = 0; minor < SND_MINORS; ++minor) {
		snd_minor *mptr = snd_minors[minor];
		if (!mptr)
			continue;
		// The columns stay aligned whether or not card and device are known. Card 1's control
		// minor with a negative devnum prints as " 32: [ 1]   : control", and an entry without a
		// card has blanks in place of the brackets.
		if (mptr->card >= 0) {
			if (mptr->devnum >= 0)
				snd_iprintf(buffer, "%3i: [%2i-%2i]: %s\n", minor, mptr->card, mptr->devnum,
					    snd_device_type_name(mptr->type));
			else
				snd_iprintf(buffer, "%3i: [%2i]   : %s\n", minor, mptr->card,
					    snd_device_type_name(mptr->type));
		} else {
			snd_iprintf(buffer, "%3i:        : %s\n", minor, snd_device_type_name(mptr->type));
		}
	}
}

static snd_info_entry *snd_minor_info_entry;

int __init snd_minor_info_init()
{
	snd_minor_info_entry = snd_info_text_entry("devices", nullptr, snd_minor_info_read);
	return snd_minor_info_entry ? 0 : -ENOMEM;
}

int snd_minor_info_done()
{
	snd_info_free_entry(snd_minor_info_entry);
	// Cleared so that the freed entry is not left reachable through the static pointer.
	snd_minor_info_entry = nullptr;
	return 0;
}

/* ---- Start-up ---- */

static int __init tovra_sound_init()
{
	snd_ecards_limit = snd_cards_limit;
	if (register_chrdev(unsigned(snd_major), "tovra", &snd_fops)) {
		pr_err("unable to register native major device number %d\n", snd_major);
		return -EIO;
	}
	if (snd_info_init() < 0) {
		// Undoes the registration above, so a failed start does not leave the major claimed.
		unregister_chrdev(unsigned(snd_major), "tovra");
		return -ENOMEM;
	}
	snd_info_minor_register();
	pr_info("Tovra Driver Initialized.\n");
	return 0;
}
subsys_initcall(tovra_sound_init, 066);
