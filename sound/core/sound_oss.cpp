/*
 * The OSS minor table: the OSS devices of the cards, each registered as a
 * unit of major 14 (with a second unit for the "audio" and "dmmidi"
 * nodes). Cards 16 and above have no OSS devices.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/minors.h>

#include "core_internal.h"

// Maps OSS device types to minors and keeps one record per registered device, tying its minor to a
// card, a device number and private data. Registration computes the minor, fills the table slot
// and claims the unit in the sound core; some devices also get a companion minor that shares the
// record. The lookup hands out private data by minor, and a proc file lists the table. One mutex
// covers both the table and the unit changes, so the two stay in step.
static snd_minor *snd_oss_minors[SND_MINORS]; /* [O] */
static constinit DEFINE_MUTEX(sound_oss_mutex);

// Offsets inside a card's block of 16 minors. The sequencer, music and sndstat values serve as
// whole minors, since those devices are not tied to a card.
enum : int {
	SND_MINOR_OSS_MIXER = 0,
	SND_MINOR_OSS_SEQUENCER = 1,
	SND_MINOR_OSS_MIDI = 2,
	SND_MINOR_OSS_PCM = 3,
	SND_MINOR_OSS_AUDIO = 4,
	SND_MINOR_OSS_SNDSTAT = 6,
	SND_MINOR_OSS_MUSIC = 8,
	SND_MINOR_OSS_DMMIDI = 9,
	SND_MINOR_OSS_DMFM = 10,
	SND_MINOR_OSS_MIXER1 = 11,
	SND_MINOR_OSS_PCM1 = 12,
	SND_MINOR_OSS_MIDI1 = 13,
	SND_MINOR_OSS_DMMIDI1 = 14,
};

/* The minor of (type, card, dev), or -EINVAL. */
static int snd_oss_kernel_minor(int type, snd_card *card, int dev)
{
	int minor;
	switch (type) {
	case SND_OSS_DEVICE_TYPE_MIXER:
		if (!card)
			return -EINVAL;
		// For card 2, dev 0 gives 2 * 16 + 0 = 32 and any other dev gives 2 * 16 + 11 = 43, so a
		// third mixer would land on the second one's minor.
		minor = card->number * 16 + (dev ? SND_MINOR_OSS_MIXER1 : SND_MINOR_OSS_MIXER);
		break;
	case SND_OSS_DEVICE_TYPE_SEQUENCER:
		minor = SND_MINOR_OSS_SEQUENCER;
		break;
	case SND_OSS_DEVICE_TYPE_MUSIC:
		minor = SND_MINOR_OSS_MUSIC;
		break;
	case SND_OSS_DEVICE_TYPE_PCM:
		if (!card)
			return -EINVAL;
		minor = card->number * 16 + (dev ? SND_MINOR_OSS_PCM1 : SND_MINOR_OSS_PCM);
		break;
	case SND_OSS_DEVICE_TYPE_MIDI:
		if (!card)
			return -EINVAL;
		minor = card->number * 16 + (dev ? SND_MINOR_OSS_MIDI1 : SND_MINOR_OSS_MIDI);
		break;
	case SND_OSS_DEVICE_TYPE_DMFM:
		if (!card)
			return -EINVAL;
		minor = card->number * 16 + SND_MINOR_OSS_DMFM;
		break;
	case SND_OSS_DEVICE_TYPE_SNDSTAT:
		minor = SND_MINOR_OSS_SNDSTAT;
		break;
	default:
		return -EINVAL;
	}
	if (minor < 0 || minor >= SND_MINORS)
		return -EINVAL;
	return minor;
}

/* The second-track minor beside minor, or -1. */
static int second_track(int type, int minor)
{
	switch (type) {
	case SND_OSS_DEVICE_TYPE_PCM:
		// PCM minor 35 (0x23) ends in 3 and yields 0x20 | 4 = 36. A second PCM at 44 (0x2c) gets
		// no companion.
		if ((minor & 0x0f) == SND_MINOR_OSS_PCM)
			return (minor & 0xf0) | SND_MINOR_OSS_AUDIO;
		return -1;
	case SND_OSS_DEVICE_TYPE_MIDI:
		if ((minor & 0x0f) == SND_MINOR_OSS_MIDI)
			return (minor & 0xf0) | SND_MINOR_OSS_DMMIDI;
		if ((minor & 0x0f) == SND_MINOR_OSS_MIDI1)
			return (minor & 0xf0) | SND_MINOR_OSS_DMMIDI1;
		return -1;
	default:
		return -1;
	}
}

int snd_register_oss_device(int type, snd_card *card, int dev, const file_operations *f_ops, void *private_data,
			    const char *)
{
	// Reported as success, so a card beyond the OSS range is not failed for lacking these nodes;
	// unregistering answers the same way.
	if (card && card->number >= 16)
		return 0;
	int minor = snd_oss_kernel_minor(type, card, dev);
	if (minor < 0)
		return minor;
	snd_minor *preg = snd_minor_new(type, card, dev, f_ops, private_data);
	if (!preg)
		return -ENOMEM;
	device *carddev = card ? card->card_dev : nullptr;

	guard<mutex_held> g(&sound_oss_mutex);
	/* A taken slot stays its owner's: refusing must not empty it. */
	int track2 = second_track(type, minor);
	if (snd_oss_minors[minor] || (track2 >= 0 && snd_oss_minors[track2])) {
		kfree(preg);
		return -EBUSY;
	}
	snd_oss_minors[minor] = preg;
	int register1 = register_sound_special_device(f_ops, minor, carddev);
	// The sound core may hand out a higher free minor than the one asked for, such as 19 when 3 is
	// taken there. The table is indexed by the real minor, so any other answer is given back and
	// treated as busy.
	if (register1 != minor)
		goto fail;
	if (track2 >= 0) {
		int register2 = register_sound_special_device(f_ops, track2, carddev);
		if (register2 != track2) {
			if (register2 >= 0)
				unregister_sound_special(register2);
			goto fail;
		}
		// Both slots point to one record, so it is freed once and only after both are cleared.
		snd_oss_minors[track2] = preg;
	}
	return 0;

fail:
	if (register1 >= 0)
		unregister_sound_special(register1);
	// The companion slot is filled last, after its unit is claimed, so no failure path has to
	// clear it.
	snd_oss_minors[minor] = nullptr;
	kfree(preg);
	return -EBUSY;
}

int snd_unregister_oss_device(int type, snd_card *card, int dev)
{
	if (card && card->number >= 16)
		return 0;
	int minor = snd_oss_kernel_minor(type, card, dev);
	if (minor < 0)
		return minor;
	guard<mutex_held> g(&sound_oss_mutex);
	snd_minor *mptr = snd_oss_minors[minor];
	if (!mptr)
		return -ENOENT;
	unregister_sound_special(minor);
	// The companion is derived again from type and minor, so the type must be the one used at
	// registration.
	int track2 = second_track(type, minor);
	if (track2 >= 0) {
		unregister_sound_special(track2);
		snd_oss_minors[track2] = nullptr;
	}
	snd_oss_minors[minor] = nullptr;
	kfree(mptr);
	return 0;
}

void *snd_lookup_oss_minor_data(unsigned minor, int type)
{
	if (minor >= SND_MINORS)
		return nullptr;
	// Held while the reference is taken, so that unregistering cannot free the record in the
	// middle of the lookup.
	guard<mutex_held> g(&sound_oss_mutex);
	return snd_minor_data_ref(snd_oss_minors[minor], type);
}

/* ---- /proc/asound/oss/devices ---- */

static const char *snd_oss_device_type_name(int type)
{
	switch (type) {
	case SND_OSS_DEVICE_TYPE_MIXER:
		return "mixer";
	case SND_OSS_DEVICE_TYPE_SEQUENCER:
	case SND_OSS_DEVICE_TYPE_MUSIC:
		return "sequencer";
	case SND_OSS_DEVICE_TYPE_PCM:
		return "digital audio";
	case SND_OSS_DEVICE_TYPE_MIDI:
		return "raw midi";
	case SND_OSS_DEVICE_TYPE_DMFM:
		return "hardware dependent";
	default:
		return "?";
	}
}

static void snd_minor_info_oss_read(snd_info_entry *, snd_info_buffer *buffer)
{
	guard<mutex_held> g(&sound_oss_mutex);
	for (int minor = 0; minor < SND_MINORS; ++minor) {
		// A companion minor prints its own line from the shared record: minors 3 and 4 of card 0
		// both read "digital audio".
		snd_minor *mptr = snd_oss_minors[minor];
		if (!mptr)
			continue;
		if (mptr->card >= 0)
			snd_iprintf(buffer, "%3i: [%i-%2i]: %s\n", minor, mptr->card, mptr->devnum,
				    snd_oss_device_type_name(mptr->type));
		else
			snd_iprintf(buffer, "%3i:       : %s\n", minor, snd_oss_device_type_name(mptr->type));
	}
}

static snd_info_entry *snd_minor_info_oss_entry;

int __init snd_minor_info_oss_init()
{
	snd_minor_info_oss_entry = snd_info_text_entry("devices", snd_oss_root, snd_minor_info_oss_read);
	return snd_minor_info_oss_entry ? 0 : -ENOMEM;
}

int snd_minor_info_oss_done()
{
	snd_info_free_entry(snd_minor_info_oss_entry);
	snd_minor_info_oss_entry = nullptr;
	return 0;
}
