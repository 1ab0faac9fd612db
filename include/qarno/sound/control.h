/*
 * Control elements of a card. A control is a group of count elements of
 * one name that differ by index; each element has its own numid, access
 * flags and lock owner. User space reaches them through the card's control
 * device /dev/snd/controlC<n>; changes are queued as events, merged per
 * numid, on every subscribed control file.
 *
 * Locks: [W] card->controls_rwsem (read: lookups, info, get, put, TLV;
 * write: add, replace, remove, rename, activate, lock, user controls),
 * [Q] interrupts masked (a file's event queue, the card's control files),
 * so snd_ctl_notify may be called from interrupt context. Callbacks run
 * with controls_rwsem held for reading and must not add or remove controls.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/pid.h>
#include <qarno/sound/asound.h>
#include <qarno/sound/core.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct fasync_struct;
struct snd_kcontrol;
struct snd_ctl_file;

using snd_kcontrol_info_t = int(snd_kcontrol *kcontrol, snd_ctl_elem_info *uinfo);
using snd_kcontrol_get_t = int(snd_kcontrol *kcontrol, snd_ctl_elem_value *ucontrol);
/* 1 changed, 0 unchanged, or a negative error. */
using snd_kcontrol_put_t = int(snd_kcontrol *kcontrol, snd_ctl_elem_value *ucontrol);
/* op_flag SND_CTL_TLV_OP_*; tlv: a user address of size bytes. >0 changed, 0, or a negative error. */
using snd_kcontrol_tlv_rw_t = int(snd_kcontrol *kcontrol, int op_flag, unsigned size, unsigned *tlv);

constexpr unsigned SND_CTL_MAX_COUNT = 1028;     /* elements of one control */
constexpr int SND_CTL_MAX_USER_CONTROLS = 32;

/* A driver's template of a control. access 0 means read and write. */
struct snd_kcontrol_new {
	int iface;
	unsigned device;
	unsigned subdevice;
	const char *name;
	unsigned index;
	unsigned access;
	unsigned count;               /* 0 counts as 1 */
	snd_kcontrol_info_t *info;
	snd_kcontrol_get_t *get;      /* null: not readable */
	snd_kcontrol_put_t *put;      /* null: not writable */
	union {
		snd_kcontrol_tlv_rw_t *c; /* with SND_CTL_ELEM_ACCESS_TLV_CALLBACK */
		const unsigned *p;        /* type, length in bytes, data */
	} tlv;
	unsigned long private_value;
};

struct snd_kcontrol_volatile {
	snd_ctl_file *owner;          /* [W] holder of the element's lock, or null */
	unsigned access;              /* [W] SND_CTL_ELEM_ACCESS_* */
};

struct snd_kcontrol {
	list_head list;               /* [W] in card->controls */
	snd_ctl_elem_id id;           /* numid and index of the first element */
	unsigned count;               /* elements */
	snd_kcontrol_info_t *info;
	snd_kcontrol_get_t *get;
	snd_kcontrol_put_t *put;
	union {
		snd_kcontrol_tlv_rw_t *c;
		const unsigned *p;
	} tlv;
	unsigned long private_value;
	void *private_data;
	void (*private_free)(snd_kcontrol *kcontrol);
	snd_kcontrol_volatile vd[];   /* count of them */
};

/* One queued change of an element. */
struct snd_kctl_event {
	list_head list;
	snd_ctl_elem_id id;
	unsigned mask;
};

/* One open control file. */
struct snd_ctl_file {
	list_head list;               /* [Q] in card->ctl_files */
	snd_card *card;
	pid_t pid;                    /* of the opener */
	int prefer_pcm_subdevice;     /* -1: none */
	int prefer_rawmidi_subdevice; /* -1: none */
	wait_queue_head change_sleep;
	fasync_struct *fasync;
	int subscribed;
	list_head events;             /* [Q] snd_kctl_event, oldest first */
};

/* A request hook of the control device: -ENOIOCTLCMD for requests it does not serve. */
using snd_kctl_ioctl_func_t = int(snd_card *card, snd_ctl_file *control, unsigned cmd, unsigned long arg);

snd_kcontrol *snd_ctl_new1(const snd_kcontrol_new *kcontrolnew, void *private_data);
void snd_ctl_free_one(snd_kcontrol *kcontrol);
/* 0, -EINVAL, -EBUSY or -ENOMEM; the control is freed on failure. */
int snd_ctl_add(snd_card *card, snd_kcontrol *kcontrol);
int snd_ctl_replace(snd_card *card, snd_kcontrol *kcontrol, bool add_on_replace);
/* The caller holds controls_rwsem for writing. */
int snd_ctl_remove(snd_card *card, snd_kcontrol *kcontrol);
int snd_ctl_remove_id(snd_card *card, snd_ctl_elem_id *id);
int snd_ctl_rename_id(snd_card *card, snd_ctl_elem_id *src_id, snd_ctl_elem_id *dst_id);
/* 1 changed, 0 unchanged, -ENOENT. */
int snd_ctl_activate_id(snd_card *card, snd_ctl_elem_id *id, int active);
/* The caller holds controls_rwsem. */
snd_kcontrol *snd_ctl_find_numid(snd_card *card, unsigned numid);
snd_kcontrol *snd_ctl_find_id(snd_card *card, snd_ctl_elem_id *id);
void snd_ctl_notify(snd_card *card, unsigned mask, snd_ctl_elem_id *id);

snd_kcontrol_info_t snd_ctl_boolean_mono_info;
snd_kcontrol_info_t snd_ctl_boolean_stereo_info;
int snd_ctl_enum_info(snd_ctl_elem_info *info, unsigned channels, unsigned items, const char *const names[]);

int snd_ctl_register_ioctl(snd_kctl_ioctl_func_t *fcn);
int snd_ctl_unregister_ioctl(snd_kctl_ioctl_func_t *fcn);

/* The card's control component device, made at card creation. */
int snd_ctl_create(snd_card *card);

/* Element offset inside its control, and the id of element ioff. */
inline unsigned snd_ctl_get_ioffnum(snd_kcontrol *kctl, const snd_ctl_elem_id *id) { return id->numid - kctl->id.numid; }
inline unsigned snd_ctl_get_ioffidx(snd_kcontrol *kctl, const snd_ctl_elem_id *id) { return id->index - kctl->id.index; }
inline unsigned snd_ctl_get_ioff(snd_kcontrol *kctl, const snd_ctl_elem_id *id)
{
	return id->numid ? snd_ctl_get_ioffnum(kctl, id) : snd_ctl_get_ioffidx(kctl, id);
}
inline snd_ctl_elem_id *snd_ctl_build_ioff(snd_ctl_elem_id *dst_id, snd_kcontrol *kctl, unsigned ioff)
{
	*dst_id = kctl->id;
	dst_id->index += ioff;
	dst_id->numid += ioff;
	return dst_id;
}

/* The private data a driver gave snd_ctl_new1. */
inline void *snd_kcontrol_chip(snd_kcontrol *kcontrol) { return kcontrol->private_data; }

/*
 * A virtual master: a mixer control with no hardware of its own that
 * attenuates (integer followers) or mutes (boolean followers) the
 * controls attached to it. A follower keeps showing the value user space
 * gave it; its hardware gets that value moved by (master - master's
 * maximum) and limited to its range, or ANDed with the master's switch.
 * The master takes its type and range from its first follower on first
 * use. Attach followers after they are on the card; freeing the master
 * gives each its own callbacks back.
 */
constexpr unsigned SND_CTL_SLAVE_NEED_UPDATE = 1; /* read the hardware's values on every use */

/* tlv: a dB block (scale, min-max or min-max-mute) the master reports, or null. Null when out of memory. */
snd_kcontrol *snd_ctl_make_virtual_master(const char *name, const unsigned *tlv);
/* 0 or -ENOMEM. */
int _snd_ctl_add_slave(snd_kcontrol *master, snd_kcontrol *slave, unsigned flags);
inline int snd_ctl_add_slave(snd_kcontrol *master, snd_kcontrol *slave) { return _snd_ctl_add_slave(master, slave, 0); }
inline int snd_ctl_add_slave_uncached(snd_kcontrol *master, snd_kcontrol *slave)
{
	return _snd_ctl_add_slave(master, slave, SND_CTL_SLAVE_NEED_UPDATE);
}
/* hook(private_data, value) is called once the master is first used and on each change of it. */
int snd_ctl_add_vmaster_hook(snd_kcontrol *kctl, void (*hook)(void *private_data, int value), void *private_data);
/* Calls the hook with the current value; kctl may be null. */
void snd_ctl_sync_vmaster_hook(snd_kcontrol *kctl);
