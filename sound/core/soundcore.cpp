/*
 * Major 14: the units of the OSS-compatible device files, in 16 chains by
 * minor % 16, each sorted by minor. With soundcore.preclaim_oss set (the
 * default) the whole major is claimed at start-up and an open of a minor
 * without a unit asks for a module; otherwise each unit claims its own
 * minor. Also the class "sound" of both sound majors.
 *
 * Locks: sound_loader_lock guards the chains; it is never held across a
 * module request.
 */
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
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
#include <qarno/sound/minors.h>
#include <qarno/string.h>

#include "core_internal.h"

// Keeps the registered units of the OSS major and routes an open of a minor to the operations of
// its unit. The register functions differ in chain, first minor and limit, and all end in one
// insert routine that picks the minor, claims it if the major is not held as a whole, and creates
// the device node. Removal undoes these steps. When the major is claimed whole, the open handler
// looks up the unit, asks for modules if there is none, looks again and then switches the file to
// the operations found.
device_class *sound_class;
int preclaim_oss = 1;
// Readable but not writable at run time: insert and remove both test the flag, and a change
// between them would unbalance the minor claims.
kernel_param_named("soundcore.preclaim_oss", preclaim_oss, param_ops_int, 0444);

struct sound_unit {
	int unit_minor;
	const file_operations *unit_fops;
	sound_unit *next;
	char name[32];   /* "sound/" and the node name */
};

// Every unit in a chain has the same minor % 16, so neighbours differ by multiples of 16; the
// search for a free minor relies on this.
static sound_unit *chains[16];
static constinit DEFINE_MUTEX(sound_loader_lock);

static char *sound_devnode(device *dev, umode_t *)
{
	// A null answer leaves the default node name, so OSS nodes sit directly in the device
	// directory while the others go under "snd/".
	if (MAJOR(dev->devt) == SND_OSS_MAJOR)
		return nullptr;
	return kasprintf(GFP_KERNEL, "snd/%s", dev_name(dev));
}

/* [loader] The minor given to s: low + 16 * index, or the first free one below top. */
static int __sound_insert_unit(sound_unit *s, sound_unit **list, const file_operations *fops, int index, int low,
			       int top)
{
	int n = low;
	if (index < 0) {
		while (*list && (*list)->unit_minor < n)
			list = &((*list)->next);
		while (n < top) {
			// The entry is either exactly n, and taken, or above n, which means a gap. With 3 and
			// 19 in the chain and low 3, the walk steps past both and returns 35.
			if (!*list || (*list)->unit_minor > n)
				break;
			list = &((*list)->next);
			n += 16;
		}
		if (n >= top)
			return -ENOENT;
	} else {
		/* The asked unit may lie above the first-free limit, not past the major's minors. */
		if (index >= SND_MINORS / 16 || low + index * 16 >= SND_MINORS)
			return -ENOENT;
		// An explicit index gets its own minor or fails: index 2 with low 3 means 35, and there is
		// no move to the next free one.
		n = low + index * 16;
		while (*list) {
			if ((*list)->unit_minor == n)
				return -EBUSY;
			if ((*list)->unit_minor > n)
				break;
			list = &((*list)->next);
		}
	}
	s->unit_minor = n;
	s->unit_fops = fops;
	s->next = *list;
	*list = s;
	return n;
}

static sound_unit *__sound_remove_unit(sound_unit **list, int unit)
{
	while (*list) {
		sound_unit *p = *list;
		if (p->unit_minor == unit) {
			*list = p->next;
			return p;
		}
		list = &(p->next);
	}
	pr_err("Sound device %d went missing!\n", unit);
	return nullptr;
}

static const char *const unit_base_names[16] = {
	"mixer", "sequencer", "midi", "dsp", "audio", "dspW", nullptr, nullptr,
	"sequencer2", "dmmidi", "dmfm", nullptr, "adsp", "amidi", "admmidi", nullptr,
};

static int sound_insert_unit(sound_unit **list, const file_operations *fops, int index, int low, int top,
			     const char *name, device *parent)
{
	sound_unit *s = static_cast<sound_unit *>(kmalloc(sizeof(*s), GFP_KERNEL));
	if (!s)
		return -ENOMEM;
	int r;
	for (;;) {
		mutex_lock(&sound_loader_lock);
		r = __sound_insert_unit(s, list, fops, index, low, top);
		mutex_unlock(&sound_loader_lock);
		if (r < 0) {
			kfree(s);
			return r;
		}
		// Minor 3 becomes "sound/dsp" and minor 35 "sound/dsp2", as 35 / 16 = 2.
		if (r < 16)
			snprintf(s->name, sizeof(s->name), "sound/%s", name);
		else
			snprintf(s->name, sizeof(s->name), "sound/%s%d", name, r / 16);
		if (preclaim_oss)
			break;
		// Without the whole major, the unit claims its single minor here, outside the chain lock.
		if (__register_chrdev(SND_OSS_MAJOR, unsigned(r), 1, s->name, fops) == 0)
			break;
		mutex_lock(&sound_loader_lock);
		__sound_remove_unit(list, r);
		mutex_unlock(&sound_loader_lock);
		// A fixed index has no other minor to try. Otherwise the same unit is reused and the
		// search resumes one block higher, so each round raises low and the loop ends at top.
		if (index >= 0) {
			kfree(s);
			return -EBUSY;
		}
		low = r + 16;
	}
	// Adding 6 skips the "sound/" prefix, leaving the bare node name.
	device_create(sound_class, parent, MKDEV(SND_OSS_MAJOR, unsigned(s->unit_minor)), nullptr, "%s",
		      s->name + 6);
	return s->unit_minor;
}

static void sound_remove_unit(sound_unit **list, int unit)
{
	mutex_lock(&sound_loader_lock);
	sound_unit *p = __sound_remove_unit(list, unit);
	mutex_unlock(&sound_loader_lock);
	// A unit missing from the chain has been logged already, and there is no node or claim to undo
	// for it.
	if (!p)
		return;
	if (!preclaim_oss)
		__unregister_chrdev(SND_OSS_MAJOR, unsigned(unit), 1, p->name + 6);
	device_destroy(sound_class, MKDEV(SND_OSS_MAJOR, unsigned(unit)));
	kfree(p);
}

int register_sound_special_device(const file_operations *fops, int unit, device *parent)
{
	const int chain = unit % 16;
	int max_unit = 256;
	const char *name = unit_base_names[chain];
	char _name[16];
	// Chains 1 and 8 hold devices that exist once, not per card. Their low minors get a limit of
	// unit + 1, so a taken minor fails instead of sliding to the next block; higher minors lose
	// the sequencer name.
	if ((chain == 1 || chain == 8) && unit >= SND_MINORS / 16) {
		name = nullptr;
	} else if (chain == 1 || chain == 8) {
		max_unit = unit + 1;
	}
	if (!name) {
		// Minor 22 falls in chain 6, which has no base name, so its node becomes "unknown6-1"; the
		// dash keeps chain and block numbers apart.
		snprintf(_name, sizeof(_name), "unknown%d", chain);
		if (unit >= 16)
			strcat(_name, "-");
		name = _name;
	}
	return sound_insert_unit(&chains[chain], fops, -1, unit, max_unit, name, parent);
}

int register_sound_special(const file_operations *fops, int unit)
{
	return register_sound_special_device(fops, unit, nullptr);
}

int register_sound_mixer(const file_operations *fops, int dev)
{
	// A negative dev takes the first free minor from 0 up to 112, the last multiple of 16 below
	// 128.
	return sound_insert_unit(&chains[0], fops, dev, 0, 128, "mixer", nullptr);
}

int register_sound_midi(const file_operations *fops, int dev)
{
	return sound_insert_unit(&chains[2], fops, dev, 2, 130, "midi", nullptr);
}

int register_sound_dsp(const file_operations *fops, int dev)
{
	return sound_insert_unit(&chains[3], fops, dev, 3, 131, "dsp", nullptr);
}

void unregister_sound_special(int unit) { sound_remove_unit(&chains[unit % 16], unit); }
void unregister_sound_mixer(int unit) { sound_remove_unit(&chains[0], unit); }
void unregister_sound_midi(int unit) { sound_remove_unit(&chains[2], unit); }
void unregister_sound_dsp(int unit) { sound_remove_unit(&chains[3], unit); }

/* [loader] The unit of exactly minor unit in the chain, or null. */
static sound_unit *__look_for_unit(int chain, int unit)
{
	// The chain is sorted, so the walk can stop at the first minor above the wanted one.
	for (sound_unit *s = chains[chain]; s && s->unit_minor <= unit; s = s->next)
		if (s->unit_minor == unit)
			return s;
	return nullptr;
}

/* [loader] The unit's operations with their module pinned, or null. */
static const file_operations *get_unit_fops(int chain, int unit)
{
	// The module is pinned before the lock drops; after that the unit itself may be removed while
	// the operations stay usable.
	guard<mutex_held> g(&sound_loader_lock);
	sound_unit *s = __look_for_unit(chain, unit);
	return s ? fops_get(s->unit_fops) : nullptr;
}

static int soundcore_open(inode *i, file *f)
{
	int unit = int(MINOR(i->i_rdev));
	int chain = unit & 0x0f;
	// Minors ending in 4 or 5 open the unit ending in 3 of the same block: 36 (0x24) becomes 35.
	if (chain == 4 || chain == 5) {
		unit &= 0xf0;
		unit |= 3;
		chain = 3;
	}
	const file_operations *new_fops = get_unit_fops(chain, unit);
	if (!new_fops && preclaim_oss) {
		// For minor 35 the requests are sound-slot-2, then sound-service-2-3, then the major with
		// the minor. The major alone is tried only if that last request reports a positive status.
		// A loaded module is expected to register its unit, hence the second lookup.
		request_module("sound-slot-%i", unit >> 4);
		request_module("sound-service-%i-%i", unit >> 4, chain);
		if (request_module("char-major-%d-%d", SND_OSS_MAJOR, unit) > 0)
			request_module("char-major-%d", SND_OSS_MAJOR);
		new_fops = get_unit_fops(chain, unit);
	}
	if (!new_fops)
		return -ENODEV;
	return snd_switch_fops(i, f, new_fops);
}

static const file_operations soundcore_fops = {
	.owner = nullptr,
	.llseek = noop_llseek,
	.open = soundcore_open,
};

static int __init init_soundcore()
{
	if (preclaim_oss && __register_chrdev(SND_OSS_MAJOR, 0, SND_MINORS, "sound", &soundcore_fops) < 0) {
		pr_err("soundcore: sound device already in use.\n");
		return -EBUSY;
	}
	device_class *cls = class_create(nullptr, "sound");
	if (IS_ERR(cls)) {
		// The major was claimed before the class was made, so a failure here has to release it.
		if (preclaim_oss)
			__unregister_chrdev(SND_OSS_MAJOR, 0, SND_MINORS, "sound");
		return int(PTR_ERR(cls));
	}
	cls->devnode = sound_devnode;
	sound_class = cls;
	return 0;
}
subsys_initcall(init_soundcore, 065);
