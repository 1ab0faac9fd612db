/*
 * Controls of a card and change notification. Numids are handed out
 * upwards from card->last_numid and never reused below it; a new control
 * skips any range still held by a control. Notifications are queued on
 * every subscribed control file, one entry per numid with the masks
 * merged, and may come from interrupt context.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/sound/control.h>
#include <qarno/string.h>

#include "control_internal.h"

// Keeps a card's controls in a list and tells the subscribed files when they change. snd_ctl_new1
// turns a driver's template into a heap control; snd_ctl_add or snd_ctl_replace then numbers it,
// links it and takes it over, even on failure. The list and its numids are guarded by
// controls_rwsem, which snd_ctl_remove and the two find functions leave to their caller.
// snd_ctl_notify works with interrupts off instead, on the event queues of the open files. A
// separate list under snd_ioctl_rwsem holds request hooks.
struct snd_kctl_ioctl {
	list_head list;
	snd_kctl_ioctl_func_t *fioctl;
};

static constinit DECLARE_RWSEM(snd_ioctl_rwsem);
static constinit LIST_HEAD(snd_control_ioctls);   /* [snd_ioctl_rwsem] */

/* ---- Making and freeing ---- */

snd_kcontrol *snd_ctl_new(const snd_kcontrol *control, unsigned access)
{
	if (!control || !control->count)
		return nullptr;
	if (control->count > SND_CTL_MAX_COUNT)
		return nullptr;
	// The per-element records follow the struct in one allocation, so a single kfree releases
	// both. Zeroing leaves each record without an owner.
	size_t size = sizeof(snd_kcontrol) + sizeof(snd_kcontrol_volatile) * control->count;
	snd_kcontrol *kctl = static_cast<snd_kcontrol *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!kctl) {
		pr_err("Cannot allocate control instance\n");
		return nullptr;
	}
	*kctl = *control;
	for (unsigned idx = 0; idx < kctl->count; idx++)
		kctl->vd[idx].access = access;
	return kctl;
}

snd_kcontrol *snd_ctl_new1(const snd_kcontrol_new *ncontrol, void *private_data)
{
	if (!ncontrol || !ncontrol->info)
		return nullptr;
	snd_kcontrol kctl = {};
	kctl.id.iface = ncontrol->iface;
	kctl.id.device = ncontrol->device;
	kctl.id.subdevice = ncontrol->subdevice;
	if (ncontrol->name) {
		strlcpy(kctl.id.name, ncontrol->name, sizeof(kctl.id.name));
		if (strcmp(ncontrol->name, kctl.id.name))
			pr_warn("Control name '%s' truncated to '%s'\n", ncontrol->name, kctl.id.name);
	}
	kctl.id.index = ncontrol->index;
	kctl.count = ncontrol->count ? ncontrol->count : 1;
	// An access of 0 stands for plain read and write. Otherwise only the listed bits pass, which
	// keeps the lock and owner bits out; those are worked out per request.
	unsigned access = ncontrol->access == 0 ? SND_CTL_ELEM_ACCESS_READWRITE
						 : (ncontrol->access & (SND_CTL_ELEM_ACCESS_READWRITE |
									SND_CTL_ELEM_ACCESS_VOLATILE |
									SND_CTL_ELEM_ACCESS_INACTIVE |
									SND_CTL_ELEM_ACCESS_TLV_READWRITE |
									SND_CTL_ELEM_ACCESS_TLV_COMMAND |
									SND_CTL_ELEM_ACCESS_TLV_CALLBACK));
	kctl.info = ncontrol->info;
	kctl.get = ncontrol->get;
	kctl.put = ncontrol->put;
	kctl.tlv.p = ncontrol->tlv.p;
	kctl.private_value = ncontrol->private_value;
	kctl.private_data = private_data;
	return snd_ctl_new(&kctl, access);
}

void snd_ctl_free_one(snd_kcontrol *kcontrol)
{
	if (!kcontrol)
		return;
	if (kcontrol->private_free)
		kcontrol->private_free(kcontrol);
	kfree(kcontrol);
}

/* ---- Numids ---- */

/* [W] Moves last_numid past a control whose range meets the next count numids; false when none does. */
static bool snd_ctl_remove_numid_conflict(snd_card *card, unsigned count)
{
	snd_kcontrol *kctl;
	list_for_each_entry(kctl, &card->controls, list) {
		// Tests two half-open ranges for overlap. With last_numid 10 and count 4 the wanted numids
		// are 11 to 14; a control holding 13 and 14 meets them (13 < 15 and 15 > 11), so
		// last_numid becomes 14 and the next try is 15 to 18.
		if (kctl->id.numid < card->last_numid + 1 + count && kctl->id.numid + kctl->count > card->last_numid + 1) {
			card->last_numid = kctl->id.numid + kctl->count - 1;
			return true;
		}
	}
	return false;
}

// Scans again from the start after each move, because a control already passed may meet the new
// range: the list need not be in numid order. On success the numids last_numid + 1 to last_numid +
// count are free.
static int snd_ctl_find_hole(snd_card *card, unsigned count)
{
	unsigned iter = 100000;
	while (snd_ctl_remove_numid_conflict(card, count)) {
		if (--iter == 0) {
			pr_err("unable to allocate new control numid\n");
			return -ENOMEM;
		}
	}
	return 0;
}

/* ---- Adding, replacing, removing ---- */

/* [W] held for writing, released here; then one add event per element. */
static int snd_ctl_add_locked(snd_card *card, snd_kcontrol *kcontrol)
{
	if (snd_ctl_find_hole(card, kcontrol->count) < 0) {
		// Unlocked first, so that private_free does not run under the lock.
		up_write(&card->controls_rwsem);
		snd_ctl_free_one(kcontrol);
		return -ENOMEM;
	}
	list_add_tail(&kcontrol->list, &card->controls);
	card->controls_count += int(kcontrol->count);
	kcontrol->id.numid = card->last_numid + 1;
	card->last_numid += kcontrol->count;
	/* The events name the elements as they are now numbered, one numid each. */
	snd_ctl_elem_id id = kcontrol->id;
	// Taken while the lock is held; after that another thread may remove and free the control, so
	// the loop works on copies.
	unsigned count = kcontrol->count;
	up_write(&card->controls_rwsem);
	for (unsigned idx = 0; idx < count; idx++, id.index++, id.numid++)
		snd_ctl_notify(card, SND_CTL_EVENT_MASK_ADD, &id);
	return 0;
}

/*
 * Adds kcontrol, or with replace puts it in place of the control of its
 * id; without one that is refused unless add_on_replace. The control is
 * freed on failure.
 */
static int add_or_replace(snd_card *card, snd_kcontrol *kcontrol, bool replace, bool add_on_replace)
{
	if (!kcontrol)
		return -EINVAL;
	if (!card || !kcontrol->info) {
		snd_ctl_free_one(kcontrol);
		return -EINVAL;
	}
	snd_ctl_elem_id id = kcontrol->id;
	// One hold of the lock spans lookup, removal and insertion, so nobody can add the same id in
	// between.
	down_write(&card->controls_rwsem);
	snd_kcontrol *old = snd_ctl_find_id(card, &id);
	int err = 0;
	if (old && !replace)
		err = -EBUSY;
	else if (!old && replace && !add_on_replace)
		err = -EINVAL;
	if (err) {
		up_write(&card->controls_rwsem);
		snd_ctl_free_one(kcontrol);
		return err;
	}
	if (old)
		snd_ctl_remove(card, old);
	return snd_ctl_add_locked(card, kcontrol);
}

int snd_ctl_add(snd_card *card, snd_kcontrol *kcontrol) { return add_or_replace(card, kcontrol, false, false); }

int snd_ctl_replace(snd_card *card, snd_kcontrol *kcontrol, bool add_on_replace)
{
	return add_or_replace(card, kcontrol, true, add_on_replace);
}

// Unlinks the control, sends its remove events and frees it. The callers here hold controls_rwsem
// for writing, and the pointer is dead afterwards.
int snd_ctl_remove(snd_card *card, snd_kcontrol *kcontrol)
{
	if (!card || !kcontrol)
		return -EINVAL;
	list_del(&kcontrol->list);
	card->controls_count -= int(kcontrol->count);
	snd_ctl_elem_id id = kcontrol->id;
	// Index and numid advance together: 2 elements from index 0 and numid 5 give events for index
	// 0, numid 5 and index 1, numid 6.
	for (unsigned idx = 0; idx < kcontrol->count; idx++, id.index++, id.numid++)
		snd_ctl_notify(card, SND_CTL_EVENT_MASK_REMOVE, &id);
	snd_ctl_free_one(kcontrol);
	return 0;
}

int snd_ctl_remove_id(snd_card *card, snd_ctl_elem_id *id)
{
	down_write(&card->controls_rwsem);
	snd_kcontrol *kctl = snd_ctl_find_id(card, id);
	if (!kctl) {
		up_write(&card->controls_rwsem);
		return -ENOENT;
	}
	int ret = snd_ctl_remove(card, kctl);
	up_write(&card->controls_rwsem);
	return ret;
}

int snd_ctl_rename_id(snd_card *card, snd_ctl_elem_id *src_id, snd_ctl_elem_id *dst_id)
{
	down_write(&card->controls_rwsem);
	snd_kcontrol *kctl = snd_ctl_find_id(card, src_id);
	if (!kctl) {
		up_write(&card->controls_rwsem);
		return -ENOENT;
	}
	kctl->id = *dst_id;
	// The numid in dst_id is overwritten: the control moves to the numbers after last_numid, so
	// renaming changes its numids too.
	kctl->id.numid = card->last_numid + 1;
	card->last_numid += kctl->count;
	up_write(&card->controls_rwsem);
	return 0;
}

// Returns 1 when the inactive bit changed, 0 when the element was already in the wanted state, or
// -ENOENT. Only a real change sends an event, after the lock is dropped.
int snd_ctl_activate_id(snd_card *card, snd_ctl_elem_id *id, int active)
{
	int ret;
	down_write(&card->controls_rwsem);
	snd_kcontrol *kctl = snd_ctl_find_id(card, id);
	if (!kctl) {
		ret = -ENOENT;
	} else {
		/* The element the id names, not the control's first. */
		snd_kcontrol_volatile *vd = &kctl->vd[snd_ctl_get_ioff(kctl, id)];
		bool inactive = vd->access & SND_CTL_ELEM_ACCESS_INACTIVE;
		ret = 0;
		if (active && inactive) {
			vd->access &= ~SND_CTL_ELEM_ACCESS_INACTIVE;
			ret = 1;
		} else if (!active && !inactive) {
			vd->access |= SND_CTL_ELEM_ACCESS_INACTIVE;
			ret = 1;
		}
	}
	up_write(&card->controls_rwsem);
	if (ret > 0)
		snd_ctl_notify(card, SND_CTL_EVENT_MASK_INFO, id);
	return ret;
}

/* ---- Lookups ---- */

snd_kcontrol *snd_ctl_find_numid(snd_card *card, unsigned numid)
{
	if (!card || !numid)
		return nullptr;
	snd_kcontrol *kctl;
	// A control answers for its whole range: from numid 5 with 3 elements it matches 5, 6 and 7.
	list_for_each_entry(kctl, &card->controls, list)
		if (kctl->id.numid <= numid && kctl->id.numid + kctl->count > numid)
			return kctl;
	return nullptr;
}

snd_kcontrol *snd_ctl_find_id(snd_card *card, snd_ctl_elem_id *id)
{
	if (!card || !id)
		return nullptr;
	// A nonzero numid decides alone; the other fields are then not compared.
	if (id->numid)
		return snd_ctl_find_numid(card, id->numid);
	snd_kcontrol *kctl;
	list_for_each_entry(kctl, &card->controls, list) {
		if (kctl->id.iface != id->iface || kctl->id.device != id->device || kctl->id.subdevice != id->subdevice)
			continue;
		if (strncmp(kctl->id.name, id->name, sizeof(kctl->id.name)))
			continue;
		if (kctl->id.index > id->index || kctl->id.index + kctl->count <= id->index)
			continue;
		return kctl;
	}
	return nullptr;
}

/* ---- Notification ---- */

void snd_ctl_notify(snd_card *card, unsigned mask, snd_ctl_elem_id *id)
{
	if (!card || !id)
		return;
	// The file list and event queues are guarded by disabled interrupts, so the allocation below
	// must not sleep, hence GFP_ATOMIC.
	guard<irqsave> g;
	card->mixer_oss_change_count++;
	snd_ctl_file *ctl;
	list_for_each_entry(ctl, &card->ctl_files, list) {
		if (!ctl->subscribed)
			continue;
		snd_kctl_event *ev;
		bool merged = false;
		list_for_each_entry(ev, &ctl->events, list) {
			// A pending event keeps its place and gains the new mask bits, so a value and an info
			// change of one element before a read arrive as one event.
			if (ev->id.numid == id->numid) {
				ev->mask |= mask;
				merged = true;
				break;
			}
		}
		if (!merged) {
			ev = static_cast<snd_kctl_event *>(kmalloc(sizeof(*ev), GFP_ATOMIC | __GFP_ZERO));
			if (ev) {
				ev->id = *id;
				ev->mask = mask;
				list_add_tail(&ev->list, &ctl->events);
			} else {
				pr_err("No memory available to allocate event\n");
			}
		}
		wake_up(&ctl->change_sleep);
		kill_fasync(&ctl->fasync, SIGIO, POLL_IN);
	}
}

/* ---- Information helpers for drivers ---- */

int snd_ctl_boolean_mono_info(snd_kcontrol *, snd_ctl_elem_info *uinfo)
{
	uinfo->type = SND_CTL_ELEM_TYPE_BOOLEAN;
	uinfo->count = 1;
	uinfo->value.integer.min = 0;
	uinfo->value.integer.max = 1;
	return 0;
}

int snd_ctl_boolean_stereo_info(snd_kcontrol *, snd_ctl_elem_info *uinfo)
{
	uinfo->type = SND_CTL_ELEM_TYPE_BOOLEAN;
	uinfo->count = 2;
	uinfo->value.integer.min = 0;
	uinfo->value.integer.max = 1;
	return 0;
}

int snd_ctl_enum_info(snd_ctl_elem_info *info, unsigned channels, unsigned items, const char *const names[])
{
	info->type = SND_CTL_ELEM_TYPE_ENUMERATED;
	info->count = channels;
	info->value.enumerated.items = items;
	// An item past the end is pulled back to the last one before it indexes names: with 3 items, 7
	// becomes 2.
	if (info->value.enumerated.item >= items)
		info->value.enumerated.item = items - 1;
	strlcpy(info->value.enumerated.name, names[info->value.enumerated.item], sizeof(info->value.enumerated.name));
	return 0;
}

/* ---- Request hooks ---- */

int snd_ctl_register_ioctl(snd_kctl_ioctl_func_t *fcn)
{
	snd_kctl_ioctl *pn = static_cast<snd_kctl_ioctl *>(kmalloc(sizeof(*pn), GFP_KERNEL | __GFP_ZERO));
	if (!pn)
		return -ENOMEM;
	pn->fioctl = fcn;
	down_write(&snd_ioctl_rwsem);
	list_add_tail(&pn->list, &snd_control_ioctls);
	up_write(&snd_ioctl_rwsem);
	return 0;
}

int snd_ctl_unregister_ioctl(snd_kctl_ioctl_func_t *fcn)
{
	// Writing waits for snd_ctl_call_hooks, which holds the lock for reading while hooks run, so
	// the entry is not freed under a walk. A function registered twice loses only its first entry.
	down_write(&snd_ioctl_rwsem);
	snd_kctl_ioctl *p;
	list_for_each_entry(p, &snd_control_ioctls, list) {
		if (p->fioctl == fcn) {
			list_del(&p->list);
			up_write(&snd_ioctl_rwsem);
			kfree(p);
			return 0;
		}
	}
	up_write(&snd_ioctl_rwsem);
	return -EINVAL;
}

/* The hooks in order; -ENOTTY when every one declines. */
int snd_ctl_call_hooks(snd_card *card, snd_ctl_file *ctl, unsigned cmd, unsigned long arg)
{
	// Held across the calls, so a hook must not register or unregister hooks: it would wait for
	// its own caller.
	down_read(&snd_ioctl_rwsem);
	snd_kctl_ioctl *p;
	list_for_each_entry(p, &snd_control_ioctls, list) {
		int err = p->fioctl(card, ctl, cmd, arg);
		// Any other result, 0 or an error, ends the search; later hooks are then not asked.
		if (err != -ENOIOCTLCMD) {
			up_read(&snd_ioctl_rwsem);
			return err;
		}
	}
	up_read(&snd_ioctl_rwsem);
	return -ENOTTY;
}

/* The card information record is filled under the hook lock, as the hooks see the card. */
void snd_ctl_lock_hooks(bool lock)
{
	if (lock)
		down_read(&snd_ioctl_rwsem);
	else
		up_read(&snd_ioctl_rwsem);
}
