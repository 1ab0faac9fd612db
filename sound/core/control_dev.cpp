/*
 * The control device /dev/snd/controlC<n>: the card's component device
 * that registers it, and its file operations and requests. A file sees
 * events only while subscribed; element locks belong to the file that
 * took them and go with it.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/namei.h>
#include <qarno/pid.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/sound/control.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

#include "control_internal.h"

// Serves user space on the control device. Each open file has a snd_ctl_file with its event queue
// and subscription, and elements it locks point back to it as owner. Requests enter through
// snd_ctl_ioctl, whose element handlers find the control under controls_rwsem and call its
// callbacks; unknown commands go to the hooks. Events come the other way: snd_ctl_notify queues
// them and wakes the file, and snd_ctl_read takes them out. Disabled interrupts guard the queues
// and the file list. snd_ctl_create ties all this to a card.
constexpr unsigned SND_CTL_MAX_LIST_SPACE = 16384;

/* ---- Open and release ---- */

static int snd_ctl_open(inode *i, file *f)
{
	int err = nonseekable_open(i, f);
	if (err < 0)
		return err;
	snd_card *card = static_cast<snd_card *>(snd_lookup_minor_data(MINOR(i->i_rdev), SND_DEVICE_TYPE_CONTROL));
	if (!card)
		return -ENODEV;
	err = snd_card_file_add(card, f);
	if (err < 0) {
		snd_card_unref(card);
		return -ENODEV;
	}
	// Each failure from here on undoes the steps before it, newest first.
	if (!try_module_get(card->owner)) {
		snd_card_file_remove(card, f);
		snd_card_unref(card);
		return -EFAULT;
	}
	snd_ctl_file *ctl = static_cast<snd_ctl_file *>(kmalloc(sizeof(*ctl), GFP_KERNEL | __GFP_ZERO));
	if (!ctl) {
		module_put(card->owner);
		snd_card_file_remove(card, f);
		snd_card_unref(card);
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&ctl->events);
	__init_waitqueue_head(&ctl->change_sleep, "&ctl->change_sleep", nullptr);
	ctl->card = card;
	// -1 means no preference; the zeroed record would name subdevice 0.
	ctl->prefer_pcm_subdevice = -1;
	ctl->prefer_rawmidi_subdevice = -1;
	ctl->pid = task_pid_vnr(current);
	f->private_data = ctl;
	{
		guard<irqsave> g;
		// Linked only once the queue and wait queue are set up, because snd_ctl_notify may reach
		// the file from an interrupt right after this.
		list_add_tail(&ctl->list, &card->ctl_files);
	}
	// The entry made by snd_card_file_add stays until release, so the reference from the lookup is
	// dropped on success too.
	snd_card_unref(card);
	return 0;
}

static void snd_ctl_empty_read_queue(snd_ctl_file *ctl)
{
	// Keeps snd_ctl_notify from adding to the list while it is being emptied.
	guard<irqsave> g;
	while (!list_empty(&ctl->events)) {
		snd_kctl_event *cread = list_first_entry(&ctl->events, snd_kctl_event, list);
		list_del(&cread->list);
		kfree(cread);
	}
}

static int snd_ctl_release(inode *, file *f)
{
	snd_ctl_file *ctl = static_cast<snd_ctl_file *>(f->private_data);
	f->private_data = nullptr;
	snd_card *card = ctl->card;
	{
		guard<irqsave> g;
		// Unlinked first, so no new event can be queued on ctl once its queue is emptied and its
		// memory freed.
		list_del(&ctl->list);
	}
	down_write(&card->controls_rwsem);
	snd_kcontrol *control;
	// Element locks exist only as owner pointers, so all elements are scanned. One left set would
	// point to freed memory and keep other files from writing the element.
	list_for_each_entry(control, &card->controls, list)
		for (unsigned idx = 0; idx < control->count; idx++)
			if (control->vd[idx].owner == ctl)
				control->vd[idx].owner = nullptr;
	up_write(&card->controls_rwsem);
	snd_ctl_empty_read_queue(ctl);
	kfree(ctl);
	module_put(card->owner);
	snd_card_file_remove(card, f);
	return 0;
}

/* ---- Requests ---- */

static int card_info_request(snd_card *card, snd_ctl_card_info *uinfo)
{
	// Zeroed, so the bytes behind short strings do not carry old heap contents to the user.
	snd_ctl_card_info *info = static_cast<snd_ctl_card_info *>(kmalloc(sizeof(*info), GFP_KERNEL | __GFP_ZERO));
	if (!info)
		return -ENOMEM;
	snd_ctl_lock_hooks(true);
	info->card = card->number;
	strlcpy(info->id, card->id, sizeof(info->id));
	strlcpy(info->driver, card->driver, sizeof(info->driver));
	strlcpy(info->name, card->shortname, sizeof(info->name));
	strlcpy(info->longname, card->longname, sizeof(info->longname));
	strlcpy(info->mixername, card->mixername, sizeof(info->mixername));
	strlcpy(info->components, card->components, sizeof(info->components));
	snd_ctl_lock_hooks(false);
	int err = user_write_block(uinfo, info, sizeof(*info)) ? -EFAULT : 0;
	kfree(info);
	return err;
}

// Lists element ids from position offset on, at most space of them. On return count is the total
// and used the number written, so a caller can ask with space 0 first to learn how much room it
// needs.
static int elem_list_request(snd_card *card, snd_ctl_elem_list *_list)
{
	snd_ctl_elem_list list;
	if (user_read_block(&list, _list, sizeof(list)))
		return -EFAULT;
	unsigned offset = list.offset, space = list.space;
	if (space > SND_CTL_MAX_LIST_SPACE)
		return -ENOMEM;
	if (space > 0) {
		// The ids are gathered here under the lock and copied out after it, so a page fault on
		// user memory is not taken with controls_rwsem held.
		snd_ctl_elem_id *dst = static_cast<snd_ctl_elem_id *>(vmalloc(space * sizeof(snd_ctl_elem_id)));
		if (!dst)
			return -ENOMEM;
		down_read(&card->controls_rwsem);
		list.count = unsigned(card->controls_count);
		list_head *plist = card->controls.next;
		// Skips whole controls until offset falls inside one. With controls of 2, 3 and 1 elements
		// and offset 3, the first is skipped, offset becomes 1 and the walk stops at the second.
		while (plist != &card->controls && offset) {
			snd_kcontrol *kctl = list_entry(plist, snd_kcontrol, list);
			if (offset < kctl->count)
				break;
			offset -= kctl->count;
			plist = plist->next;
		}
		list.used = 0;
		snd_ctl_elem_id *id = dst;
		while (space > 0 && plist != &card->controls) {
			snd_kcontrol *kctl = list_entry(plist, snd_kcontrol, list);
			// Only the first control starts at offset, later ones at 0. In that example, space 10
			// yields elements 1 and 2 of the second control and the single one of the third: used
			// is 3, count 6.
			for (unsigned jidx = offset; space > 0 && jidx < kctl->count; jidx++) {
				snd_ctl_build_ioff(id, kctl, jidx);
				id++;
				space--;
				list.used++;
			}
			plist = plist->next;
			offset = 0;
		}
		up_read(&card->controls_rwsem);
		if (list.used > 0 && user_write_block(reinterpret_cast<void *>(uintptr_t(list.pids)), dst,
						      list.used * sizeof(snd_ctl_elem_id))) {
			vfree(dst);
			return -EFAULT;
		}
		vfree(dst);
	} else {
		down_read(&card->controls_rwsem);
		list.count = unsigned(card->controls_count);
		up_read(&card->controls_rwsem);
	}
	if (user_write_block(_list, &list, sizeof(list)))
		return -EFAULT;
	return 0;
}

static int elem_info_request(snd_ctl_file *ctl, snd_ctl_elem_info *info)
{
	snd_card *card = ctl->card;
	down_read(&card->controls_rwsem);
	snd_kcontrol *kctl = snd_ctl_find_id(card, &info->id);
	if (!kctl) {
		up_read(&card->controls_rwsem);
		return -ENOENT;
	}
	unsigned index_offset = snd_ctl_get_ioff(kctl, &info->id);
	snd_kcontrol_volatile *vd = &kctl->vd[index_offset];
	// Completes the id, so the callback sees both numid and index whichever of them the caller
	// gave.
	snd_ctl_build_ioff(&info->id, kctl, index_offset);
	int result = kctl->info(kctl, info);
	if (result >= 0) {
		// Built again in case the callback changed the id. Access and owner are also set after the
		// call, so what it wrote there does not count.
		snd_ctl_build_ioff(&info->id, kctl, index_offset);
		info->access = vd->access;
		if (vd->owner) {
			info->access |= SND_CTL_ELEM_ACCESS_LOCK;
			if (vd->owner == ctl)
				info->access |= SND_CTL_ELEM_ACCESS_OWNER;
			info->owner = vd->owner->pid;
		} else {
			info->owner = -1;
		}
	}
	up_read(&card->controls_rwsem);
	return result;
}

// Reads one element through its get callback. A lock held by another file does not stop a read,
// only a write.
static int snd_ctl_elem_read(snd_card *card, snd_ctl_elem_value *control)
{
	down_read(&card->controls_rwsem);
	snd_kcontrol *kctl = snd_ctl_find_id(card, &control->id);
	int result;
	if (!kctl) {
		result = -ENOENT;
	} else {
		unsigned index_offset = snd_ctl_get_ioff(kctl, &control->id);
		snd_kcontrol_volatile *vd = &kctl->vd[index_offset];
		if ((vd->access & SND_CTL_ELEM_ACCESS_READ) && kctl->get) {
			snd_ctl_build_ioff(&control->id, kctl, index_offset);
			result = kctl->get(kctl, control);
		} else {
			result = -EPERM;
		}
	}
	up_read(&card->controls_rwsem);
	return result;
}

static int snd_ctl_elem_write(snd_card *card, snd_ctl_file *file, snd_ctl_elem_value *control)
{
	down_read(&card->controls_rwsem);
	snd_kcontrol *kctl = snd_ctl_find_id(card, &control->id);
	int result;
	if (!kctl) {
		result = -ENOENT;
	} else {
		unsigned index_offset = snd_ctl_get_ioff(kctl, &control->id);
		snd_kcontrol_volatile *vd = &kctl->vd[index_offset];
		// An element without an owner may be written by any file; a locked one only by the file
		// that holds the lock.
		if (!(vd->access & SND_CTL_ELEM_ACCESS_WRITE) || !kctl->put || (vd->owner && vd->owner != file)) {
			result = -EPERM;
		} else {
			snd_ctl_build_ioff(&control->id, kctl, index_offset);
			result = kctl->put(kctl, control);
		}
		// A positive result from put means the value changed. Only then is an event sent, from a
		// copy of the id and after the lock is dropped, and the caller gets 0.
		if (result > 0) {
			snd_ctl_elem_id id = control->id;
			up_read(&card->controls_rwsem);
			snd_ctl_notify(card, SND_CTL_EVENT_MASK_VALUE, &id);
			return 0;
		}
	}
	up_read(&card->controls_rwsem);
	return result;
}

/* Copies a record in, runs op on it, and copies it back unless op failed. */
template <typename T, typename Op> static int record_request(T *urec, Op op)
{
	T *rec = static_cast<T *>(kmalloc(sizeof(T), GFP_KERNEL));
	if (!rec)
		return -ENOMEM;
	int result = -EFAULT;
	if (!user_read_block(rec, urec, sizeof(T))) {
		result = op(rec);
		if (result >= 0 && user_write_block(urec, rec, sizeof(T)))
			result = -EFAULT;
	}
	kfree(rec);
	return result;
}

// Takes or gives up an element's lock for this file. The owner changes under the write lock while
// element writes hold it for reading, so ownership cannot move in the middle of a put.
static int snd_ctl_elem_lock(snd_ctl_file *file, snd_ctl_elem_id *_id, bool lock)
{
	snd_card *card = file->card;
	snd_ctl_elem_id id;
	if (user_read_block(&id, _id, sizeof(id)))
		return -EFAULT;
	down_write(&card->controls_rwsem);
	snd_kcontrol *kctl = snd_ctl_find_id(card, &id);
	int result;
	if (!kctl) {
		result = -ENOENT;
	} else {
		snd_kcontrol_volatile *vd = &kctl->vd[snd_ctl_get_ioff(kctl, &id)];
		if (lock) {
			// Locks do not nest: a second request by the owning file gets -EBUSY as well.
			result = vd->owner ? -EBUSY : 0;
			if (!result)
				vd->owner = file;
		} else if (!vd->owner) {
			result = -EINVAL;
		} else if (vd->owner != file) {
			result = -EPERM;
		} else {
			vd->owner = nullptr;
			result = 0;
		}
	}
	up_write(&card->controls_rwsem);
	return result;
}

static int snd_ctl_subscribe_events(snd_ctl_file *file, int *ptr)
{
	int subscribe;
	if (user_read_value(subscribe, ptr))
		return -EFAULT;
	// A negative value only asks: the current state is written back to the same int.
	if (subscribe < 0)
		return user_write_value(file->subscribed, ptr) ? -EFAULT : 0;
	if (subscribe) {
		file->subscribed = 1;
	} else if (file->subscribed) {
		snd_ctl_empty_read_queue(file);
		file->subscribed = 0;
	}
	return 0;
}

static int snd_ctl_tlv_ioctl(snd_ctl_file *file, snd_ctl_tlv *_tlv, int op_flag)
{
	snd_card *card = file->card;
	snd_ctl_tlv tlv;
	if (user_read_block(&tlv, _tlv, sizeof(tlv)))
		return -EFAULT;
	if (tlv.length < sizeof(unsigned) * 2)
		return -EINVAL;
	down_read(&card->controls_rwsem);
	int err = 0;
	snd_kcontrol *kctl = snd_ctl_find_numid(card, tlv.numid);
	if (!kctl) {
		err = -ENOENT;
		goto out;
	}
	if (!kctl->tlv.p) {
		err = -ENXIO;
		goto out;
	}
	{
		// The lookup has shown that numid lies in the control's range, so the difference is a
		// valid index: numid 7 in a control starting at 5 gives 2.
		snd_kcontrol_volatile *vd = &kctl->vd[tlv.numid - kctl->id.numid];
		if ((op_flag == SND_CTL_TLV_OP_READ && !(vd->access & SND_CTL_ELEM_ACCESS_TLV_READ)) ||
		    (op_flag > 0 && !(vd->access & SND_CTL_ELEM_ACCESS_TLV_WRITE)) ||
		    (op_flag < 0 && !(vd->access & SND_CTL_ELEM_ACCESS_TLV_COMMAND))) {
			err = -ENXIO;
			goto out;
		}
		// With the callback bit set, the control's function handles the operation and gets the
		// user buffer itself. Without it tlv.p is a ready block that can only be read, so other
		// operations end in -ENXIO.
		if (vd->access & SND_CTL_ELEM_ACCESS_TLV_CALLBACK) {
			if (vd->owner && vd->owner != file) {
				err = -EPERM;
				goto out;
			}
			err = kctl->tlv.c(kctl, op_flag, tlv.length, _tlv->tlv);
			// A positive result sends an event. The lock is dropped here, so this path returns
			// directly; going through out would release it twice.
			if (err > 0) {
				snd_ctl_elem_id id = kctl->id;
				up_read(&card->controls_rwsem);
				snd_ctl_notify(card, SND_CTL_EVENT_MASK_TLV, &id);
				return 0;
			}
		} else {
			if (op_flag) {
				err = -ENXIO;
				goto out;
			}
			// The second word is the payload length in bytes and the two header words come on top:
			// a payload of 16 needs 24. A buffer that is too short gets nothing, not a part.
			unsigned len = kctl->tlv.p[1] + 2 * sizeof(unsigned);
			if (tlv.length < len) {
				err = -ENOMEM;
				goto out;
			}
			if (user_write_block(_tlv->tlv, kctl->tlv.p, len))
				err = -EFAULT;
		}
	}
out:
	up_read(&card->controls_rwsem);
	return err;
}

static long snd_ctl_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	snd_ctl_file *ctl = static_cast<snd_ctl_file *>(f->private_data);
	snd_card *card = ctl->card;
	void *argp = reinterpret_cast<void *>(arg);
	switch (cmd) {
	case SND_CTL_REQ_VERSION:
		return user_write_value(SND_CTL_VERSION, static_cast<unsigned *>(argp)) ? -EFAULT : 0;
	case SND_CTL_REQ_CARD_INFO:
		return card_info_request(card, static_cast<snd_ctl_card_info *>(argp));
	case SND_CTL_REQ_ELEM_LIST:
		return elem_list_request(card, static_cast<snd_ctl_elem_list *>(argp));
	case SND_CTL_REQ_ELEM_INFO:
		return record_request(static_cast<snd_ctl_elem_info *>(argp),
				      [ctl](snd_ctl_elem_info *info) { return elem_info_request(ctl, info); });
	case SND_CTL_REQ_ELEM_READ:
		return record_request(static_cast<snd_ctl_elem_value *>(argp),
				      [card](snd_ctl_elem_value *v) { return snd_ctl_elem_read(card, v); });
	case SND_CTL_REQ_ELEM_WRITE:
		return record_request(static_cast<snd_ctl_elem_value *>(argp),
				      [card, ctl](snd_ctl_elem_value *v) { return snd_ctl_elem_write(card, ctl, v); });
	case SND_CTL_REQ_ELEM_LOCK:
		return snd_ctl_elem_lock(ctl, static_cast<snd_ctl_elem_id *>(argp), true);
	case SND_CTL_REQ_ELEM_UNLOCK:
		return snd_ctl_elem_lock(ctl, static_cast<snd_ctl_elem_id *>(argp), false);
	case SND_CTL_REQ_ELEM_ADD:
		return record_request(static_cast<snd_ctl_elem_info *>(argp),
				      [ctl](snd_ctl_elem_info *info) { return snd_ctl_elem_add_user(ctl, info, 0); });
	case SND_CTL_REQ_ELEM_REPLACE:
		return record_request(static_cast<snd_ctl_elem_info *>(argp),
				      [ctl](snd_ctl_elem_info *info) { return snd_ctl_elem_add_user(ctl, info, 1); });
	case SND_CTL_REQ_ELEM_REMOVE: {
		snd_ctl_elem_id id;
		if (user_read_block(&id, argp, sizeof(id)))
			return -EFAULT;
		return snd_ctl_elem_remove(ctl, &id);
	}
	case SND_CTL_REQ_SUBSCRIBE_EVENTS:
		return snd_ctl_subscribe_events(ctl, static_cast<int *>(argp));
	case SND_CTL_REQ_TLV_READ:
		return snd_ctl_tlv_ioctl(ctl, static_cast<snd_ctl_tlv *>(argp), SND_CTL_TLV_OP_READ);
	case SND_CTL_REQ_TLV_WRITE:
		return snd_ctl_tlv_ioctl(ctl, static_cast<snd_ctl_tlv *>(argp), SND_CTL_TLV_OP_WRITE);
	case SND_CTL_REQ_TLV_COMMAND:
		return snd_ctl_tlv_ioctl(ctl, static_cast<snd_ctl_tlv *>(argp), SND_CTL_TLV_OP_CMD);
	case SND_CTL_REQ_POWER:
		return -ENOPROTOOPT;
	case SND_CTL_REQ_POWER_STATE:
		return user_write_value(SND_CTL_POWER_D0, static_cast<int *>(argp)) ? -EFAULT : 0;
	}
	return snd_ctl_call_hooks(card, ctl, cmd, arg);
}

/* ---- Events ---- */

/* [Q] held. Puts an event whose copy-out faulted back at the head, merged with any newer one of its numid. */
static void requeue_event(snd_ctl_file *ctl, snd_kctl_event *kev)
{
	snd_kctl_event *ev;
	list_for_each_entry(ev, &ctl->events, list) {
		if (ev->id.numid == kev->id.numid) {
			// The older event takes over the newer one's mask, which keeps one entry per numid.
			// The loop must end here, since the entry it stands on is freed.
			kev->mask |= ev->mask;
			list_del(&ev->list);
			kfree(ev);
			break;
		}
	}
	list_add(&kev->list, &ctl->events);
}

// Returns as many whole events as are pending and fit in count. It sleeps only while it has
// nothing to return; after the first event an empty queue ends the read.
static ssize_t snd_ctl_read(file *f, char *buffer, size_t count, loff_t *)
{
	snd_ctl_file *ctl = static_cast<snd_ctl_file *>(f->private_data);
	if (!ctl || !ctl->card)
		return -ENXIO;
	if (!ctl->subscribed)
		return -EBADFD;
	if (count < sizeof(snd_ctl_event))
		return -EINVAL;
	ssize_t result = 0;
	int err = 0;
	unsigned long flags = local_irq_save();
	while (count >= sizeof(snd_ctl_event)) {
		if (list_empty(&ctl->events)) {
			if (result > 0)
				break;
			if (f->f_flags & O_NONBLOCK) {
				err = -EAGAIN;
				break;
			}
			DEFINE_WAIT(wait);
			// Joins the wait queue before looking at the list again. An event that arrives between
			// that look and schedule then makes the task runnable, so the wake-up is not lost.
			prepare_to_wait(&ctl->change_sleep, &wait, TASK_INTERRUPTIBLE);
			local_irq_restore(flags);
			if (list_empty(&ctl->events) && !ctl->card->shutdown && !signal_pending(current))
				schedule();
			finish_wait(&ctl->change_sleep, &wait);
			// Interrupts are already back on here, so these returns need no restore, unlike the
			// breaks above.
			if (ctl->card->shutdown)
				return -ENODEV;
			if (signal_pending(current))
				return -ERESTARTSYS;
			flags = local_irq_save();
			continue;
		}
		snd_kctl_event *kev = list_first_entry(&ctl->events, snd_kctl_event, list);
		snd_ctl_event ev = {};
		ev.type = SND_CTL_EVENT_ELEM;
		ev.mask = kev->mask;
		ev.id = kev->id;
		// Unlinked before interrupts come back on, so kev belongs to this reader alone while the
		// copy, which may sleep, runs with them enabled.
		list_del(&kev->list);
		local_irq_restore(flags);
		if (user_write_block(buffer, &ev, sizeof(ev))) {
			/* The event stays for the next read. */
			flags = local_irq_save();
			requeue_event(ctl, kev);
			local_irq_restore(flags);
			// Events already copied out count as success; the fault is reported only when there
			// were none.
			return result > 0 ? result : -EFAULT;
		}
		kfree(kev);
		buffer += sizeof(ev);
		count -= sizeof(ev);
		result += sizeof(ev);
		flags = local_irq_save();
	}
	local_irq_restore(flags);
	return result > 0 ? result : err;
}

static unsigned snd_ctl_poll(file *f, poll_table *wait)
{
	snd_ctl_file *ctl = static_cast<snd_ctl_file *>(f->private_data);
	// Events are queued only for subscribed files, so there is nothing to wait for.
	if (!ctl->subscribed)
		return 0;
	poll_wait(f, &ctl->change_sleep, wait);
	return list_empty(&ctl->events) ? 0 : POLLIN | POLLRDNORM;
}

static int snd_ctl_fasync(int fd, file *f, int on)
{
	snd_ctl_file *ctl = static_cast<snd_ctl_file *>(f->private_data);
	return fasync_helper(fd, f, on, &ctl->fasync);
}

static const file_operations snd_ctl_f_ops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = snd_ctl_read,
	.poll = snd_ctl_poll,
	.unlocked_ioctl = snd_ctl_ioctl,
	.open = snd_ctl_open,
	.release = snd_ctl_release,
	.fasync = snd_ctl_fasync,
};

/* ---- The card's control component device ---- */

static int snd_ctl_dev_register(snd_device *device)
{
	snd_card *card = static_cast<snd_card *>(device->device_data);
	// Holds the 8 letters, up to 7 digits and the closing null; card 0 gives controlC0.
	char name[16];
	snprintf(name, sizeof(name), "controlC%i", card->number);
	return snd_register_device(SND_DEVICE_TYPE_CONTROL, card, -1, &snd_ctl_f_ops, card, name);
}

// Wakes the readers of all open files so that they see card->shutdown and return -ENODEV. The flag
// must be set before this runs, or a woken reader with an empty queue goes back to sleep.
static int snd_ctl_dev_disconnect(snd_device *device)
{
	snd_card *card = static_cast<snd_card *>(device->device_data);
	{
		guard<irqsave> g;
		snd_ctl_file *ctl;
		list_for_each_entry(ctl, &card->ctl_files, list) {
			wake_up(&ctl->change_sleep);
			kill_fasync(&ctl->fasync, SIGIO, POLL_ERR);
		}
	}
	return snd_unregister_device(SND_DEVICE_TYPE_CONTROL, card, -1);
}

static int snd_ctl_dev_free(snd_device *device)
{
	snd_card *card = static_cast<snd_card *>(device->device_data);
	down_write(&card->controls_rwsem);
	// Each call unlinks and frees the first control, so the head is read afresh every time; the
	// write lock is held for snd_ctl_remove.
	while (!list_empty(&card->controls))
		snd_ctl_remove(card, list_first_entry(&card->controls, snd_kcontrol, list));
	up_write(&card->controls_rwsem);
	return 0;
}

int snd_ctl_create(snd_card *card)
{
	static const snd_device_ops ops = {
		.dev_free = snd_ctl_dev_free,
		.dev_register = snd_ctl_dev_register,
		.dev_disconnect = snd_ctl_dev_disconnect,
	};
	if (!card)
		return -ENXIO;
	return snd_device_new(card, SND_DEV_CONTROL, card, &ops);
}
