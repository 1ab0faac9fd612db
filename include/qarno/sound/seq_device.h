/*
 * Sequencer devices of cards: a card declares a sequencer-capable device
 * under an id, and a driver registered for that id (loaded on demand as
 * the module "snd-<id>") initialises every such device. A device follows
 * its card: initialised when the card registers (if its driver is
 * loaded), released at disconnection, freed with the card.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct snd_card;

constexpr int SND_SEQ_DEVICE_FREE = 0;
constexpr int SND_SEQ_DEVICE_REGISTERED = 1;

struct snd_seq_device {
	snd_card *card;                 /* null: none */
	int device;
	char id[32];
	char name[80];                  /* set by the creator */
	int argsize;                    /* bytes of the argument area behind the record */
	void *driver_data;              /* the driver's */
	int status;                     /* SND_SEQ_DEVICE_* */
	void *private_data;             /* the creator's */
	void (*private_free)(snd_seq_device *device);
	list_head list;                 /* in its driver entry's device list */
};

/* The driver-specific argument area of a device. */
inline void *snd_seq_device_argptr(snd_seq_device *dev) { return reinterpret_cast<char *>(dev) + sizeof(*dev); }

/* Both operations are required; each returns 0 or a negative error. */
struct snd_seq_dev_ops {
	int (*init_device)(snd_seq_device *dev);
	int (*free_device)(snd_seq_device *dev);  /* -ENXIO counts as released */
};

int snd_seq_device_new(snd_card *card, int device, const char *id, int argsize, snd_seq_device **result);
int snd_seq_device_register_driver(const char *id, const snd_seq_dev_ops *entry, int argsize);
int snd_seq_device_unregister_driver(const char *id);
void snd_seq_device_load_drivers();
void snd_seq_autoload_lock();
void snd_seq_autoload_unlock();
