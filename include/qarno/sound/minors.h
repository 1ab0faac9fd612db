/*
 * Device minors of the two sound majors. The native major (snd.major,
 * default 116) has a fixed table of 256 minors computed from card, type
 * and device number; major 14 carries the OSS-compatible units, filled
 * through a second table of 256 OSS minors. Nodes of both live in the
 * class "sound".
 *
 * Locks: [S] the sound mutex (native table), [O] the OSS mutex (OSS
 * table and its unit registrations); the unit lock guards the chains of
 * major 14 and is never held across a module request.
 */
#pragma once

#include <qarno/types.h>

struct device;
struct device_attribute;
struct device_class;
struct file_operations;
struct snd_card;

constexpr int SND_MINORS = 256;
constexpr int SND_OSS_MAJOR = 14;

/* Native device types; their minor is card * 32 + type + device, or the fixed system minor. */
enum : int {
	SND_DEVICE_TYPE_CONTROL = 0,
	SND_DEVICE_TYPE_SEQUENCER = 1, /* minor 1, one for the system */
	SND_DEVICE_TYPE_2 = 2,         /* listed as "?" */
	SND_DEVICE_TYPE_HWDEP = 4,
	SND_DEVICE_TYPE_RAWMIDI = 8,
	SND_DEVICE_TYPE_PCM_PLAYBACK = 16,
	SND_DEVICE_TYPE_PCM_CAPTURE = 24,
	SND_DEVICE_TYPE_TIMER = 33,    /* minor 33, one for the system */
};

/* OSS device kinds of major 14. */
enum : int {
	SND_OSS_DEVICE_TYPE_MIXER = 0,
	SND_OSS_DEVICE_TYPE_SEQUENCER = 1,
	SND_OSS_DEVICE_TYPE_PCM = 2,
	SND_OSS_DEVICE_TYPE_MIDI = 3,
	SND_OSS_DEVICE_TYPE_DMFM = 4,
	SND_OSS_DEVICE_TYPE_SNDSTAT = 5,
	SND_OSS_DEVICE_TYPE_MUSIC = 6,
};

/* One registered minor of either table. */
struct snd_minor {
	int type;
	int card;                      /* -1: none */
	int devnum;                    /* -1: none */
	const file_operations *f_ops;
	void *private_data;            /* handed back by the lookups */
	device *dev;                   /* its node, or null */
	snd_card *card_ptr;            /* null for the system devices */
};

extern int snd_major;              /* snd.major */
extern device_class *sound_class;

/* 0, -ENOMEM, -EINVAL (type), -EBUSY (slot taken) or the node's error; the node is named name in "snd/". */
int snd_register_device_for_dev(int type, snd_card *card, int dev, const file_operations *f_ops, void *private_data,
				const char *name, device *parent);
/* The same with the card's own device as parent. */
int snd_register_device(int type, snd_card *card, int dev, const file_operations *f_ops, void *private_data,
			const char *name);
/* 0, or -EINVAL when no minor matches type, card (null: none) and device exactly. */
int snd_unregister_device(int type, snd_card *card, int dev);
/* The minor's private data or null; with a card, a reference the caller drops with snd_card_unref. */
void *snd_lookup_minor_data(unsigned minor, int type);
int snd_add_device_sysfs_file(int type, snd_card *card, int dev, device_attribute *attr);
/* Asks for "snd-card-%i" when that index is free and below snd.cards_limit. */
void snd_request_card(int card);

int snd_register_oss_device(int type, snd_card *card, int dev, const file_operations *f_ops, void *private_data,
			    const char *name);
int snd_unregister_oss_device(int type, snd_card *card, int dev);
void *snd_lookup_oss_minor_data(unsigned minor, int type);

/* Units of major 14: the minor, or a negative error. unit < 0 takes the first free one of its chain. */
int register_sound_special_device(const file_operations *fops, int unit, device *parent);
int register_sound_special(const file_operations *fops, int unit);
int register_sound_mixer(const file_operations *fops, int dev);
int register_sound_midi(const file_operations *fops, int dev);
int register_sound_dsp(const file_operations *fops, int dev);
void unregister_sound_special(int unit);
void unregister_sound_mixer(int unit);
void unregister_sound_midi(int unit);
void unregister_sound_dsp(int unit);
