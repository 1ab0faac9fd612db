/*
 * /dev/snd/timer: each open file selects one timer (an instance owned by
 * "application <pid>") and reads what it delivers, as plain tick records
 * or, in the timestamped mode, as event records. Ticks and events land in
 * a ring from the timer's interrupt; a full ring drops records and counts
 * an overrun.
 *
 * Locks: [Q] the ring (indices, records), interrupts masked; tread_sem,
 * one per file, over select, params, the mode switch and read (released
 * while read sleeps), so the ring is never replaced under a reader.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/timer.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

#include "timer_internal.h"

struct snd_timer_user {
	snd_timer_instance *timeri; /* [tread_sem] */
	int tread;                  /* [tread_sem] */
	unsigned long ticks;
	unsigned long overrun;      /* [Q] */
	int qhead;                  /* [Q] */
	int qtail;                  /* [Q] */
	int qused;                  /* [Q] */
	int queue_size;             /* [Q] records of the ring */
	snd_timer_read *queue;      /* [Q] the plain ring, or none */
	snd_timer_tread *tqueue;    /* [Q] the timestamped ring, or none */
	unsigned long last_resolution;
	unsigned int filter;
	timespec tstamp;            /* of the last start, stop, continue or pause */
	wait_queue_head qchange_sleep;
	fasync_struct *fasync;
	mutex tread_sem;
};

/* Event numbers a client may ask for in the timestamped mode. */
constexpr unsigned SND_TIMER_FILTER_ALLOWED =
	(1u << SND_TIMER_EVENT_RESOLUTION) | (1u << SND_TIMER_EVENT_TICK) | (1u << SND_TIMER_EVENT_START) |
	(1u << SND_TIMER_EVENT_STOP) | (1u << SND_TIMER_EVENT_CONTINUE) | (1u << SND_TIMER_EVENT_PAUSE) |
	(1u << SND_TIMER_EVENT_SUSPEND) | (1u << SND_TIMER_EVENT_RESUME) | (1u << SND_TIMER_EVENT_MSTART) |
	(1u << SND_TIMER_EVENT_MSTOP) | (1u << SND_TIMER_EVENT_MCONTINUE) | (1u << SND_TIMER_EVENT_MPAUSE) |
	(1u << SND_TIMER_EVENT_MSUSPEND) | (1u << SND_TIMER_EVENT_MRESUME);

static void snd_timer_user_wake(snd_timer_user *tu)
{
	kill_fasync(&tu->fasync, SIGIO, POLL_IN);
	wake_up(&tu->qchange_sleep);
}

/* [Q] held. */
static void snd_timer_user_append_to_tqueue(snd_timer_user *tu, const snd_timer_tread *tread)
{
	if (tu->qused >= tu->queue_size) {
		tu->overrun++;
		return;
	}
	tu->tqueue[tu->qtail++] = *tread;
	tu->qtail %= tu->queue_size;
	tu->qused++;
}

static int snd_timer_user_newest(const snd_timer_user *tu)
{
	return tu->qtail == 0 ? tu->queue_size - 1 : tu->qtail - 1;
}

static void snd_timer_user_interrupt(snd_timer_instance *timeri, unsigned long resolution, unsigned long ticks)
{
	auto *tu = static_cast<snd_timer_user *>(timeri->callback_data);
	{
		guard<irqsave> g;
		snd_timer_read *r = tu->qused > 0 ? &tu->queue[snd_timer_user_newest(tu)] : nullptr;
		if (r && r->resolution == resolution) {
			r->ticks += ticks;
		} else if (tu->qused >= tu->queue_size) {
			tu->overrun++;
		} else {
			r = &tu->queue[tu->qtail++];
			tu->qtail %= tu->queue_size;
			r->resolution = resolution;
			r->ticks = ticks;
			tu->qused++;
		}
	}
	snd_timer_user_wake(tu);
}

static void snd_timer_user_tinterrupt(snd_timer_instance *timeri, unsigned long resolution, unsigned long ticks)
{
	auto *tu = static_cast<snd_timer_user *>(timeri->callback_data);
	if (!(tu->filter & ((1u << SND_TIMER_EVENT_RESOLUTION) | (1u << SND_TIMER_EVENT_TICK))))
		return;
	timespec tstamp = {};
	if (tu->last_resolution != resolution || ticks > 0)
		snd_timer_tstamp(&tstamp);
	bool appended = false;
	{
		guard<irqsave> g;
		if ((tu->filter & (1u << SND_TIMER_EVENT_RESOLUTION)) && tu->last_resolution != resolution) {
			snd_timer_tread r1 = { SND_TIMER_EVENT_RESOLUTION, tstamp, (unsigned)resolution };
			snd_timer_user_append_to_tqueue(tu, &r1);
			tu->last_resolution = resolution;
			appended = true;
		}
		if ((tu->filter & (1u << SND_TIMER_EVENT_TICK)) && ticks) {
			snd_timer_tread *r = tu->qused > 0 ? &tu->tqueue[snd_timer_user_newest(tu)] : nullptr;
			if (r && r->event == SND_TIMER_EVENT_TICK) {
				r->tstamp = tstamp;
				r->val += ticks;
			} else {
				snd_timer_tread r1 = { SND_TIMER_EVENT_TICK, tstamp, (unsigned)ticks };
				snd_timer_user_append_to_tqueue(tu, &r1);
			}
			appended = true;
		}
	}
	if (appended)
		snd_timer_user_wake(tu);
}

static void snd_timer_user_ccallback(snd_timer_instance *timeri, int event, timespec *tstamp,
				     unsigned long resolution)
{
	auto *tu = static_cast<snd_timer_user *>(timeri->callback_data);
	if (event >= SND_TIMER_EVENT_START && event <= SND_TIMER_EVENT_PAUSE)
		tu->tstamp = *tstamp;
	if (!tu->tread || !(tu->filter & (1u << (event & 31))))
		return;
	snd_timer_tread r1 = { event, *tstamp, (unsigned)resolution };
	{
		guard<irqsave> g;
		snd_timer_user_append_to_tqueue(tu, &r1);
	}
	snd_timer_user_wake(tu);
}

static int snd_timer_user_open(inode *i, file *f)
{
	int err = nonseekable_open(i, f);
	if (err < 0)
		return err;
	auto *tu = static_cast<snd_timer_user *>(kmalloc(sizeof(snd_timer_user), GFP_KERNEL | __GFP_ZERO));
	if (!tu)
		return -ENOMEM;
	init_waitqueue_head(&tu->qchange_sleep);
	mutex_init(&tu->tread_sem);
	tu->ticks = 1;
	tu->queue_size = 128;
	tu->queue = static_cast<snd_timer_read *>(kmalloc(tu->queue_size * sizeof(snd_timer_read), GFP_KERNEL));
	if (!tu->queue) {
		kfree(tu);
		return -ENOMEM;
	}
	f->private_data = tu;
	return 0;
}

static int snd_timer_user_fasync(int fd, file *f, int on)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	return fasync_helper(fd, f, on, &tu->fasync);
}

static int snd_timer_user_release(inode *, file *f)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	if (!tu)
		return 0;
	f->private_data = nullptr;
	{
		guard<mutex_held> g(&tu->tread_sem);
		if (tu->timeri)
			snd_timer_close(tu->timeri);
		tu->timeri = nullptr;
	}
	fasync_helper(-1, f, 0, &tu->fasync);
	kfree(tu->queue);
	kfree(tu->tqueue);
	kfree(tu);
	return 0;
}

static void snd_timer_user_zero_id(snd_timer_id *id)
{
	id->dev_class = SND_TIMER_CLASS_NONE;
	id->dev_sclass = SND_TIMER_SCLASS_NONE;
	id->card = -1;
	id->device = -1;
	id->subdevice = -1;
}

static void snd_timer_user_copy_id(snd_timer_id *id, const snd_timer *timer)
{
	id->dev_class = timer->tmr_class;
	id->dev_sclass = SND_TIMER_SCLASS_NONE;
	id->card = timer->card ? timer->card->number : -1;
	id->device = timer->tmr_device;
	id->subdevice = timer->tmr_subdevice;
}

/* Orders timer against the position (class, card, device, subdevice): <0, 0, >0. */
static int snd_timer_order(const snd_timer *timer, const snd_timer_id *id)
{
	int card = timer->card ? timer->card->number : -1;
	int a[4] = { timer->tmr_class, card, timer->tmr_device, timer->tmr_subdevice };
	int b[4] = { id->dev_class, id->card, id->device, id->subdevice };
	for (int k = 0; k < 4; k++)
		if (a[k] != b[k])
			return a[k] < b[k] ? -1 : 1;
	return 0;
}

static int snd_timer_user_next_device(snd_timer_id *_tid)
{
	snd_timer_id id;
	if (user_read_block(&id, _tid, sizeof(id)))
		return -EFAULT;
	{
		guard<mutex_held> g(&snd_timer_register_mutex);
		snd_timer *timer, *found = nullptr;
		if (id.dev_class < 0) {
			if (!list_empty(&snd_timer_list))
				found = list_first_entry(&snd_timer_list, snd_timer, device_list);
		} else if (id.dev_class == SND_TIMER_CLASS_GLOBAL) {
			id.device = id.device < 0 ? 0 : id.device + 1;
			list_for_each_entry(timer, &snd_timer_list, device_list) {
				if (timer->tmr_class > SND_TIMER_CLASS_GLOBAL || timer->tmr_device >= id.device) {
					found = timer;
					break;
				}
			}
		} else if (id.dev_class == SND_TIMER_CLASS_CARD || id.dev_class == SND_TIMER_CLASS_PCM) {
			if (id.card < 0)
				id.card = 0;
			else if (id.device < 0)
				id.device = 0;
			else if (id.subdevice < 0)
				id.subdevice = 0;
			else
				id.subdevice++;
			list_for_each_entry(timer, &snd_timer_list, device_list) {
				if (snd_timer_order(timer, &id) >= 0) {
					found = timer;
					break;
				}
			}
		}
		if (found)
			snd_timer_user_copy_id(&id, found);
		else
			snd_timer_user_zero_id(&id);
	}
	if (user_write_block(_tid, &id, sizeof(id)))
		return -EFAULT;
	return 0;
}

static int snd_timer_user_ginfo(file *, snd_timer_ginfo *_ginfo)
{
	auto *ginfo = static_cast<snd_timer_ginfo *>(kmalloc(sizeof(snd_timer_ginfo), GFP_KERNEL | __GFP_ZERO));
	if (!ginfo)
		return -ENOMEM;
	int err = 0;
	if (user_read_block(&ginfo->tid, &_ginfo->tid, sizeof(ginfo->tid))) {
		err = -EFAULT;
	} else {
		guard<mutex_held> g(&snd_timer_register_mutex);
		snd_timer *t = snd_timer_find(&ginfo->tid);
		if (t) {
			ginfo->card = t->card ? t->card->number : -1;
			if (t->hw.flags & SND_TIMER_HW_SLAVE)
				ginfo->flags |= SND_TIMER_FLG_SLAVE;
			strlcpy(reinterpret_cast<char *>(ginfo->id), t->id, sizeof(ginfo->id));
			strlcpy(reinterpret_cast<char *>(ginfo->name), t->name, sizeof(ginfo->name));
			ginfo->resolution = t->hw.resolution;
			if (t->hw.resolution_min > 0) {
				ginfo->resolution_min = t->hw.resolution_min;
				ginfo->resolution_max = t->hw.resolution_max;
			}
			list_head *p;
			list_for_each(p, &t->open_list_head)
				ginfo->clients++;
		} else {
			err = -ENODEV;
		}
	}
	if (err >= 0 && user_write_block(_ginfo, ginfo, sizeof(*ginfo)))
		err = -EFAULT;
	kfree(ginfo);
	return err;
}

static int snd_timer_user_gparams(file *, snd_timer_gparams *_gparams)
{
	snd_timer_gparams gparams;
	if (user_read_block(&gparams, _gparams, sizeof(gparams)))
		return -EFAULT;
	guard<mutex_held> g(&snd_timer_register_mutex);
	snd_timer *t = snd_timer_find(&gparams.tid);
	if (!t)
		return -ENODEV;
	if (!list_empty(&t->open_list_head))
		return -EBUSY;
	if (!t->hw.set_period)
		return -ENOSYS;
	return t->hw.set_period(t, gparams.period_num, gparams.period_den);
}

static int snd_timer_user_gstatus(file *, snd_timer_gstatus *_gstatus)
{
	snd_timer_gstatus gstatus;
	snd_timer_id tid;
	if (user_read_block(&tid, &_gstatus->tid, sizeof(tid)))
		return -EFAULT;
	memset(&gstatus, 0, sizeof(gstatus));
	gstatus.tid = tid;
	{
		guard<mutex_held> g(&snd_timer_register_mutex);
		snd_timer *t = snd_timer_find(&tid);
		if (!t)
			return -ENODEV;
		gstatus.resolution = t->hw.c_resolution ? t->hw.c_resolution(t) : t->hw.resolution;
		if (t->hw.precise_resolution) {
			t->hw.precise_resolution(t, &gstatus.resolution_num, &gstatus.resolution_den);
		} else {
			gstatus.resolution_num = gstatus.resolution;
			gstatus.resolution_den = 1000000000ul;
		}
	}
	if (user_write_block(_gstatus, &gstatus, sizeof(gstatus)))
		return -EFAULT;
	return 0;
}

/* Replaces the ring by one of the current mode; queued records are dropped. */
static int snd_timer_user_new_ring(snd_timer_user *tu, int size)
{
	void *ring = kmalloc(size * (tu->tread ? sizeof(snd_timer_tread) : sizeof(snd_timer_read)), GFP_KERNEL);
	if (!ring)
		return -ENOMEM;
	void *old_queue, *old_tqueue;
	{
		guard<irqsave> g;
		old_queue = tu->queue;
		old_tqueue = tu->tqueue;
		tu->queue = tu->tread ? nullptr : static_cast<snd_timer_read *>(ring);
		tu->tqueue = tu->tread ? static_cast<snd_timer_tread *>(ring) : nullptr;
		tu->queue_size = size;
		tu->qhead = tu->qtail = tu->qused = 0;
	}
	kfree(old_queue);
	kfree(old_tqueue);
	return 0;
}

static int snd_timer_user_tselect(file *f, snd_timer_select *_tselect)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	if (tu->timeri) {
		snd_timer_close(tu->timeri);
		tu->timeri = nullptr;
	}
	snd_timer_select tselect;
	if (user_read_block(&tselect, _tselect, sizeof(tselect)))
		return -EFAULT;
	char str[32];
	snprintf(str, sizeof(str), "application %i", current->pid);
	if (tselect.id.dev_class != SND_TIMER_CLASS_SLAVE)
		tselect.id.dev_sclass = SND_TIMER_SCLASS_APPLICATION;
	snd_timer_instance *timeri;
	int err = snd_timer_open(&timeri, str, &tselect.id, current->pid);
	if (err < 0)
		return err;
	{
		guard<irqsave> g;
		kfree(tu->queue);
		kfree(tu->tqueue);
		tu->queue = nullptr;
		tu->tqueue = nullptr;
		tu->qhead = tu->qtail = tu->qused = 0;
	}
	if (snd_timer_user_new_ring(tu, tu->queue_size) < 0) {
		snd_timer_close(timeri);
		return -ENOMEM;
	}
	timeri->flags |= SND_TIMER_IFLG_FAST;
	timeri->callback = tu->tread ? snd_timer_user_tinterrupt : snd_timer_user_interrupt;
	timeri->ccallback = snd_timer_user_ccallback;
	timeri->callback_data = tu;
	tu->timeri = timeri;
	return 0;
}

static int snd_timer_user_info(file *f, snd_timer_info *_info)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	if (!tu->timeri)
		return -EBADFD;
	snd_timer *t = tu->timeri->timer;
	if (!t)
		return -EBADFD;
	auto *info = static_cast<snd_timer_info *>(kmalloc(sizeof(snd_timer_info), GFP_KERNEL | __GFP_ZERO));
	if (!info)
		return -ENOMEM;
	info->card = t->card ? t->card->number : -1;
	if (t->hw.flags & SND_TIMER_HW_SLAVE)
		info->flags |= SND_TIMER_FLG_SLAVE;
	strlcpy(reinterpret_cast<char *>(info->id), t->id, sizeof(info->id));
	strlcpy(reinterpret_cast<char *>(info->name), t->name, sizeof(info->name));
	info->resolution = t->hw.resolution;
	int err = user_write_block(_info, info, sizeof(*info)) ? -EFAULT : 0;
	kfree(info);
	return err;
}

static int snd_timer_user_params_apply(snd_timer_user *tu, snd_timer_params *params)
{
	if (!tu->timeri)
		return -EBADFD;
	snd_timer *t = tu->timeri->timer;
	if (!t)
		return -EBADFD;
	if (!(t->hw.flags & SND_TIMER_HW_SLAVE) && params->ticks < 1)
		return -EINVAL;
	if (params->queue_size > 0 && (params->queue_size < 32 || params->queue_size > 1024))
		return -EINVAL;
	if (params->filter & ~SND_TIMER_FILTER_ALLOWED)
		return -EINVAL;
	/* A ring that cannot be had leaves the old one and its size; the rest still applies. */
	void *ring = nullptr;
	int size = tu->queue_size;
	if (params->queue_size > 0 && (int)params->queue_size != tu->queue_size) {
		ring = kmalloc(params->queue_size * (tu->tread ? sizeof(snd_timer_tread) : sizeof(snd_timer_read)),
			       GFP_KERNEL);
		if (ring)
			size = params->queue_size;
	}
	/* Commit: nothing below fails. */
	snd_timer_stop(tu->timeri);
	void *old = nullptr;
	{
		guard<irqsave> g;
		tu->timeri->flags &=
			~(SND_TIMER_IFLG_AUTO | SND_TIMER_IFLG_EXCLUSIVE | SND_TIMER_IFLG_EARLY_EVENT);
		if (params->flags & SND_TIMER_PSFLG_AUTO)
			tu->timeri->flags |= SND_TIMER_IFLG_AUTO;
		if (params->flags & SND_TIMER_PSFLG_EXCLUSIVE)
			tu->timeri->flags |= SND_TIMER_IFLG_EXCLUSIVE;
		if (params->flags & SND_TIMER_PSFLG_EARLY_EVENT)
			tu->timeri->flags |= SND_TIMER_IFLG_EARLY_EVENT;
		if (ring) {
			if (tu->tread) {
				old = tu->tqueue;
				tu->tqueue = static_cast<snd_timer_tread *>(ring);
			} else {
				old = tu->queue;
				tu->queue = static_cast<snd_timer_read *>(ring);
			}
			tu->queue_size = size;
		}
		tu->qhead = tu->qtail = tu->qused = 0;
		if (tu->timeri->flags & SND_TIMER_IFLG_EARLY_EVENT) {
			if (tu->tread) {
				snd_timer_tread tread = { SND_TIMER_EVENT_EARLY, { 0, 0 }, 0 };
				snd_timer_user_append_to_tqueue(tu, &tread);
			} else {
				tu->queue[0] = { 0, 0 };
				tu->qused = 1;
				tu->qtail = 1;
			}
		}
		tu->filter = params->filter;
		tu->ticks = params->ticks;
	}
	kfree(old);
	return 0;
}

static int snd_timer_user_params(file *f, snd_timer_params *_params)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	if (!tu->timeri || !tu->timeri->timer)
		return -EBADFD;
	snd_timer_params params;
	if (user_read_block(&params, _params, sizeof(params)))
		return -EFAULT;
	int err = snd_timer_user_params_apply(tu, &params);
	if (user_write_block(_params, &params, sizeof(params)))
		return -EFAULT;
	return err;
}

static int snd_timer_user_status(file *f, snd_timer_status *_status)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	if (!tu->timeri)
		return -EBADFD;
	snd_timer_status status;
	memset(&status, 0, sizeof(status));
	status.tstamp = tu->tstamp;
	status.resolution = snd_timer_resolution(tu->timeri);
	status.lost = tu->timeri->lost;
	{
		guard<irqsave> g;
		status.overrun = tu->overrun;
		status.queue = tu->qused;
	}
	if (user_write_block(_status, &status, sizeof(status)))
		return -EFAULT;
	return 0;
}

static int snd_timer_user_start(file *f)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	if (!tu->timeri)
		return -EBADFD;
	snd_timer_stop(tu->timeri);
	tu->timeri->lost = 0;
	tu->last_resolution = 0;
	int err = snd_timer_start(tu->timeri, tu->ticks);
	return err < 0 ? err : 0;
}

static int snd_timer_user_stop(file *f)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	if (!tu->timeri)
		return -EBADFD;
	int err = snd_timer_stop(tu->timeri);
	return err < 0 ? err : 0;
}

static int snd_timer_user_continue(file *f)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	if (!tu->timeri)
		return -EBADFD;
	tu->timeri->lost = 0;
	int err = snd_timer_continue(tu->timeri);
	return err < 0 ? err : 0;
}

static int snd_timer_user_pause(file *f)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	if (!tu->timeri)
		return -EBADFD;
	int err = snd_timer_pause(tu->timeri);
	return err < 0 ? err : 0;
}

static long snd_timer_user_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	void *argp = reinterpret_cast<void *>(arg);
	switch (cmd) {
	case SND_TIMER_IOCTL_PVERSION:
		return user_write_value(SND_TIMER_VERSION, static_cast<int *>(argp)) ? -EFAULT : 0;
	case SND_TIMER_IOCTL_NEXT_DEVICE:
		return snd_timer_user_next_device(static_cast<snd_timer_id *>(argp));
	case SND_TIMER_IOCTL_GINFO:
		return snd_timer_user_ginfo(f, static_cast<snd_timer_ginfo *>(argp));
	case SND_TIMER_IOCTL_GPARAMS:
		return snd_timer_user_gparams(f, static_cast<snd_timer_gparams *>(argp));
	case SND_TIMER_IOCTL_GSTATUS:
		return snd_timer_user_gstatus(f, static_cast<snd_timer_gstatus *>(argp));
	default:
		break;
	}
	/* Everything that touches the file's instance or ring. */
	guard<mutex_held> g(&tu->tread_sem);
	switch (cmd) {
	case SND_TIMER_IOCTL_TREAD: {
		if (tu->timeri)
			return -EBUSY;
		int xarg;
		if (user_read_value(xarg, static_cast<int *>(argp)))
			return -EFAULT;
		int tread = xarg ? 1 : 0;
		if (tread == tu->tread)
			return 0;
		/*
		 * A failed select leaves the old ring (and its records) behind:
		 * only the ring of the current mode may exist.
		 */
		int old = tu->tread;
		tu->tread = tread;
		if (snd_timer_user_new_ring(tu, tu->queue_size) < 0) {
			tu->tread = old;
			return -ENOMEM;
		}
		return 0;
	}
	case SND_TIMER_IOCTL_SELECT:
		return snd_timer_user_tselect(f, static_cast<snd_timer_select *>(argp));
	case SND_TIMER_IOCTL_INFO:
		return snd_timer_user_info(f, static_cast<snd_timer_info *>(argp));
	case SND_TIMER_IOCTL_PARAMS:
		return snd_timer_user_params(f, static_cast<snd_timer_params *>(argp));
	case SND_TIMER_IOCTL_STATUS:
		return snd_timer_user_status(f, static_cast<snd_timer_status *>(argp));
	case SND_TIMER_IOCTL_START:
	case SND_TIMER_IOCTL_START_OLD:
		return snd_timer_user_start(f);
	case SND_TIMER_IOCTL_STOP:
	case SND_TIMER_IOCTL_STOP_OLD:
		return snd_timer_user_stop(f);
	case SND_TIMER_IOCTL_CONTINUE:
	case SND_TIMER_IOCTL_CONTINUE_OLD:
		return snd_timer_user_continue(f);
	case SND_TIMER_IOCTL_PAUSE:
	case SND_TIMER_IOCTL_PAUSE_OLD:
		return snd_timer_user_pause(f);
	default:
		return -ENOTTY;
	}
}

/*
 * A record is taken off the ring before it is copied out, so a tick
 * merged meanwhile goes to a newer record; a failed copy puts it back at
 * the head, unless the ring filled up in between (then it counts as an
 * overrun).
 */
static ssize_t snd_timer_user_read(file *f, char *buffer, size_t count, loff_t *)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	ssize_t result = 0;
	int err = 0;
	guard<mutex_held> mg(&tu->tread_sem);
	for (;;) {
		size_t unit = tu->tread ? sizeof(snd_timer_tread) : sizeof(snd_timer_read);
		if (count - result < unit)
			break;
		union {
			snd_timer_read r;
			snd_timer_tread t;
		} rec;
		bool mode_changed = false;
		{
			unsigned long flags = local_irq_save();
			while (!tu->qused) {
				if ((f->f_flags & O_NONBLOCK) || result > 0) {
					err = -EAGAIN;
					break;
				}
				DEFINE_WAIT(wait);
				prepare_to_wait(&tu->qchange_sleep, &wait, TASK_INTERRUPTIBLE);
				local_irq_restore(flags);
				mutex_unlock(&tu->tread_sem);
				schedule();
				mutex_lock(&tu->tread_sem);
				flags = local_irq_save();
				finish_wait(&tu->qchange_sleep, &wait);
				if (signal_pending(current)) {
					err = -ERESTARTSYS;
					break;
				}
			}
			/* The mode can have changed while the file waited unselected: read in the new one. */
			if (!err && unit != (tu->tread ? sizeof(snd_timer_tread) : sizeof(snd_timer_read)))
				mode_changed = true;
			if (!err && !mode_changed) {
				if (tu->tread)
					rec.t = tu->tqueue[tu->qhead];
				else
					rec.r = tu->queue[tu->qhead];
				tu->qhead = (tu->qhead + 1) % tu->queue_size;
				tu->qused--;
			}
			local_irq_restore(flags);
		}
		if (err)
			break;
		if (mode_changed)
			continue;
		if (user_write_block(buffer + result, &rec, unit)) {
			err = -EFAULT;
			guard<irqsave> g;
			if (tu->qused < tu->queue_size) {
				tu->qhead = tu->qhead == 0 ? tu->queue_size - 1 : tu->qhead - 1;
				if (tu->tread)
					tu->tqueue[tu->qhead] = rec.t;
				else
					tu->queue[tu->qhead] = rec.r;
				tu->qused++;
			} else {
				tu->overrun++;
			}
			break;
		}
		result += unit;
	}
	return result > 0 ? result : err;
}

static unsigned snd_timer_user_poll(file *f, poll_table *wait)
{
	auto *tu = static_cast<snd_timer_user *>(f->private_data);
	poll_wait(f, &tu->qchange_sleep, wait);
	guard<irqsave> g;
	return tu->qused ? POLLIN | POLLRDNORM : 0;
}

const file_operations snd_timer_f_ops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = snd_timer_user_read,
	.poll = snd_timer_user_poll,
	.unlocked_ioctl = snd_timer_user_ioctl,
	.open = snd_timer_user_open,
	.release = snd_timer_user_release,
	.fasync = snd_timer_user_fasync,
};
