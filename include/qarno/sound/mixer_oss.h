/*
 * The OSS mixer of a card (/dev/mixer, /dev/mixer1, ...): 32 numbered
 * channels, each with a left and right volume of 0..100 and a record
 * source bit, mapped onto the card's mixer controls. At card
 * registration every channel is bound to the first set of controls found
 * by name; the card's "oss_mixer" file shows and changes the bindings.
 *
 * Locks: [M] the mixer's reg_mutex (bindings against the text file);
 * element access takes the card's controls_rwsem for reading around
 * each lookup and callback.
 */
#pragma once

#include <qarno/mutex.h>
#include <qarno/types.h>

struct snd_card;
struct snd_info_entry;
struct snd_mixer_oss;

constexpr int SND_MIXER_OSS_CHANNELS = 32;
constexpr int SND_MIXER_OSS_LAST_CHANNEL = 30; /* the highest a request may address */

/* OSS channel numbers. */
enum : int {
	SND_MIXER_OSS_VOLUME = 0,
	SND_MIXER_OSS_BASS = 1,
	SND_MIXER_OSS_TREBLE = 2,
	SND_MIXER_OSS_SYNTH = 3,
	SND_MIXER_OSS_PCM = 4,
	SND_MIXER_OSS_SPEAKER = 5,
	SND_MIXER_OSS_LINE = 6,
	SND_MIXER_OSS_MIC = 7,
	SND_MIXER_OSS_CD = 8,
	SND_MIXER_OSS_IMIX = 9,
	SND_MIXER_OSS_ALTPCM = 10,
	SND_MIXER_OSS_RECLEV = 11,
	SND_MIXER_OSS_IGAIN = 12,
	SND_MIXER_OSS_OGAIN = 13,
	SND_MIXER_OSS_LINE1 = 14,
	SND_MIXER_OSS_LINE2 = 15,
	SND_MIXER_OSS_LINE3 = 16,
	SND_MIXER_OSS_DIGITAL1 = 17,
	SND_MIXER_OSS_DIGITAL2 = 18,
	SND_MIXER_OSS_DIGITAL3 = 19,
	SND_MIXER_OSS_PHONEIN = 20,
	SND_MIXER_OSS_PHONEOUT = 21,
	SND_MIXER_OSS_VIDEO = 22,
	SND_MIXER_OSS_RADIO = 23,
	SND_MIXER_OSS_MONITOR = 24,
};

/* Requests of the mixer node (type 'M'); a channel's volume request is the base plus the channel. */
constexpr unsigned OSS_MIXER_REQ_INFO = 0x405c4d65;
constexpr unsigned OSS_MIXER_REQ_OLD_INFO = 0x40304d65;
constexpr unsigned OSS_GET_VERSION = 0x40044d76;
constexpr unsigned OSS_GET_EMULATION_VERSION = 0x40044df9;
constexpr unsigned OSS_MIXER_REQ_STEREO_DEVICES = 0x40044dfb;
constexpr unsigned OSS_MIXER_REQ_CAPABILITIES = 0x40044dfc;
constexpr unsigned OSS_MIXER_REQ_RECORD_MASK = 0x40044dfd;
constexpr unsigned OSS_MIXER_REQ_DEVICE_MASK = 0x40044dfe;
constexpr unsigned OSS_MIXER_REQ_READ_RECORD_SOURCE = 0x40044dff;
constexpr unsigned OSS_MIXER_REQ_WRITE_RECORD_SOURCE = 0xc0044dff;
constexpr unsigned OSS_MIXER_REQ_READ_VOLUME = 0x40044d00;
constexpr unsigned OSS_MIXER_REQ_WRITE_VOLUME = 0xc0044d00;
constexpr unsigned OSS_VERSION = 0x30810;
constexpr unsigned OSS_MIXER_CAP_EXCLUSIVE_INPUT = 1;

struct snd_mixer_oss_info_rec {
	char id[16];
	char name[32];
	int modify_counter;
	int fillers[10];
};
static_assert(sizeof(snd_mixer_oss_info_rec) == 92 && __builtin_offsetof(snd_mixer_oss_info_rec, modify_counter) == 48);

struct snd_mixer_oss_old_info_rec {
	char id[16];
	char name[32];
};
static_assert(sizeof(snd_mixer_oss_old_info_rec) == 48);

/* One open mixer file, or a request made for other kernel code. */
struct snd_mixer_oss_file {
	snd_card *card;
	snd_mixer_oss *mixer;
};

/* One OSS channel; an operation left null means the channel lacks it. */
struct snd_mixer_oss_slot {
	int number;
	unsigned stereo : 1;
	int (*get_volume)(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *chn, int *left, int *right);
	int (*put_volume)(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *chn, int left, int right);
	int (*get_recsrc)(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *chn, int *active);
	int (*put_recsrc)(snd_mixer_oss_file *fmixer, snd_mixer_oss_slot *chn, int active);
	unsigned long private_value;
	void *private_data;             /* the binding */
	void (*private_free)(snd_mixer_oss_slot *slot);
	int volume[2];                  /* the last left and right, 0..100 */
};

struct snd_mixer_oss {
	snd_card *card;                 /* [I] */
	char id[16];                    /* left empty: the card's is used */
	char name[32];                  /* [I] */
	snd_mixer_oss_slot slots[SND_MIXER_OSS_CHANNELS]; /* [M] */
	unsigned mask_recsrc;           /* [M] channels that are items of "Capture Source" */
	/* Present only when mask_recsrc is non-zero: one record source for the whole mixer. */
	int (*get_recsrc)(snd_mixer_oss_file *fmixer, unsigned *active_index);
	int (*put_recsrc)(snd_mixer_oss_file *fmixer, unsigned active_index);
	::mutex reg_mutex;
	snd_info_entry *proc_entry;     /* "oss_mixer", or null */
	int oss_dev_alloc;              /* the OSS node is registered */
	unsigned oss_recsrc;            /* the last record-source mask reported */
};

/* A mixer request for the card's OSS mixer on behalf of other kernel code; -ENXIO without one. */
int snd_mixer_oss_ioctl_card(snd_card *card, unsigned cmd, unsigned long arg);

/*
 * Start-up: sets the card layer's hook and gives every registered card its
 * mixer. Exit: clears the hook and releases every registered card's mixer.
 */
int tovra_mixer_oss_init();
void tovra_mixer_oss_exit();
