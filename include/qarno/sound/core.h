/*
 * Sound cards and their component devices. A driver (a module) creates a
 * card, which reserves an index and gives it a control device and an info
 * directory; adds component devices (PCM, timers, ...); registers the
 * card, which publishes it and registers every component; and at removal
 * disconnects it (its open files then answer -ENODEV) and frees it once
 * the last file is closed. Components are released in three classes by
 * type: 0x0000-0x0fff first, 0x1000-0x1fff, then 0x2000-0x2fff.
 *
 * Locks: [I] immutable after creation, [a] atomic, [C] the card mutex
 * (card table, index mask, snd_ecards_limit, identifiers), [Q] interrupts
 * masked, [W] controls_rwsem (control.h).
 * Lock order: card mutex, then a card's controls_rwsem.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/rwsem.h>
#include <qarno/sound/minors.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct device;
struct file;
struct file_operations;
struct module;
struct pci_dev;
struct proc_dir_entry;
struct resource;
struct snd_info_entry;

constexpr int SND_CARDS = 8;

/* Component device types; the high nibble of the low 16 bits is the release class. */
enum : unsigned {
	SND_DEV_CONTROL = 0x0001,
	SND_DEV_PCM = 0x1001,
	SND_DEV_TIMER = 0x1003,
	SND_DEV_SEQUENCER = 0x1004,
	SND_DEV_INFO = 0x1006,
};

enum snd_device_state : int {
	SND_DEV_BUILD = 0,
	SND_DEV_REGISTERED = 1,
	SND_DEV_DISCONNECTED = 2,
};

struct snd_device;

/* Each slot may be null (nothing to do); each returns 0 or a negative error. */
struct snd_device_ops {
	int (*dev_free)(snd_device *dev);
	int (*dev_register)(snd_device *dev);
	int (*dev_disconnect)(snd_device *dev);
};

struct snd_device {
	list_head list;                 /* in card->devices, newest first */
	snd_card *card;                 /* [I] */
	snd_device_state state;
	unsigned type;                  /* [I] SND_DEV_* */
	void *device_data;              /* [I] the component's object, its key */
	const snd_device_ops *ops;      /* [I] */
};

struct snd_card {
	int number;                     /* [I] index 0..7 */
	char id[16];                    /* [C] letters and digits ("_" and "-" only through sysfs) */
	char driver[16];
	char shortname[32];
	char longname[80];
	char mixername[80];
	char components[128];           /* words separated by single blanks */
	module *owner;                  /* [I] pinned while a control or mixer file is open */
	void *private_data;             /* the area behind the record, when asked for */
	void (*private_free)(snd_card *card);
	list_head devices;              /* snd_device */

	unsigned last_numid;            /* [W] highest control numid handed out */
	rwsem controls_rwsem;
	int controls_count;             /* [W] elements of all controls */
	int user_ctl_count;             /* [W] user-defined controls */
	list_head controls;             /* [W] snd_kcontrol */
	list_head ctl_files;            /* [Q] snd_ctl_file */

	snd_info_entry *proc_root;      /* the directory "card%i" */
	snd_info_entry *proc_id;        /* its file "id" */
	proc_dir_entry *proc_root_link; /* /proc/asound/<id> */

	list_head files_list;           /* [Q] snd_card_file */
	int shutdown;                   /* set once disconnected */
	int free_on_last_close;
	wait_queue_head shutdown_sleep; /* woken when refcount reaches 0 */
	int refcount;                   /* [a] one per open file plus lookups */
	device *dev;                    /* the hardware device, set before registration */
	device *card_dev;               /* "card%i" in class "sound", or null */

	void *mixer_oss;                /* the OSS mixer state, or null */
	int mixer_oss_change_count;     /* grows with every control notification */
};

/* One open file of a card's devices. */
struct snd_card_file {
	file *filp;
	const file_operations *disconnected_f_op; /* the file's own operations, saved at disconnection */
	list_head shutdown_list;        /* [Q] in the global list of shut-down files */
	list_head list;                 /* [Q] in card->files_list */
};

extern snd_card *snd_cards[SND_CARDS];  /* [C] registered, not yet disconnected cards */
extern int snd_ecards_limit;            /* [C] one above the highest index ever taken */
extern int snd_cards_limit;             /* snd.cards_limit */

/* Called with (card, 0) after registration, (card, 1) at disconnection, (card, 2) at release; null: none. */
extern int (*snd_mixer_oss_notify_callback)(snd_card *card, int cmd);
constexpr int SND_MIXER_OSS_NOTIFY_REGISTER = 0, SND_MIXER_OSS_NOTIFY_DISCONNECT = 1, SND_MIXER_OSS_NOTIFY_FREE = 2;

/* idx < 0 is a mask of allowed indexes. 0 with *card_ret set, or -ENOMEM/-ENODEV/-EBUSY or a component's error. */
int snd_card_create(int idx, const char *id, module *module, int extra_size, snd_card **card_ret);
int snd_card_register(snd_card *card);
void snd_card_set_id(snd_card *card, const char *id);
int snd_card_disconnect(snd_card *card);
/* Disconnects, sleeps until every file is closed, releases. */
int snd_card_free(snd_card *card);
/* Disconnects and releases when the last file closes; never sleeps. */
int snd_card_free_when_closed(snd_card *card);
int snd_card_file_add(snd_card *card, file *file);
int snd_card_file_remove(snd_card *card, file *file);
void snd_card_unref(snd_card *card);
/* 0, 1 (already present) or -ENOMEM. */
int snd_component_add(snd_card *card, const char *component);

int snd_device_new(snd_card *card, unsigned type, void *device_data, const snd_device_ops *ops);
int snd_device_register(snd_card *card, void *device_data);
int snd_device_register_all(snd_card *card);
int snd_device_disconnect(snd_card *card, void *device_data);
int snd_device_disconnect_all(snd_card *card);
int snd_device_free(snd_card *card, void *device_data);
/* Frees every device whose type lies in the class of cmd (0x0000, 0x1000 or 0x2000). */
int snd_device_free_all(snd_card *card, unsigned cmd);

/* A quirk table ends with an entry whose subvendor is 0. */
struct snd_pci_quirk {
	u16 subvendor;
	u16 subdevice;
	u16 subdevice_mask;
	int value;
	const char *name;
};
const snd_pci_quirk *snd_pci_quirk_lookup_id(u16 vendor, u16 device, const snd_pci_quirk *list);
const snd_pci_quirk *snd_pci_quirk_lookup(pci_dev *pci, const snd_pci_quirk *list);

void release_and_free_resource(resource *res);
/* 0 or -EFAULT; dst/src on the user side are user addresses. */
int copy_to_user_fromio(void *dst, const volatile void *src, size_t count);
int copy_from_user_toio(volatile void *dst, const void *src, size_t count);
