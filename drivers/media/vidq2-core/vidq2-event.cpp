/*
 * File handles and their events. Each subscription owns a ring of
 * slots; a slot in use is on the handle's available list, oldest
 * first. Everything a queuing path touches changes with interrupts
 * masked; allocation and the add/del operations run unmasked.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-fh.h>
#include <asm/bitops.h>

void vidq2_fh_init(vidq2_fh *fh, video_device *vdev)
{
	INIT_LIST_HEAD(&fh->list);
	fh->vdev = vdev;
	fh->ctrl_handler = vdev->ctrl_handler;
	set_bit(VIDQ_FL_USES_FH, &vdev->flags);
	fh->prio = VIDQ2_PRIORITY_UNSET;
	init_waitqueue_head(&fh->wait);
	INIT_LIST_HEAD(&fh->available);
	INIT_LIST_HEAD(&fh->subscribed);
	fh->sequence = 0xffffffffu;
}

void vidq2_fh_add(vidq2_fh *fh)
{
	if (test_bit(VIDQ_FL_USE_FH_PRIO, &fh->vdev->flags))
		vidq2_prio_open(fh->vdev->prio, &fh->prio);
	unsigned long flags = local_irq_save();
	list_add(&fh->list, &fh->vdev->fh_list);
	local_irq_restore(flags);
}

int vidq2_fh_open(file *f)
{
	video_device *vdev = video_devdata(f);
	vidq2_fh *fh = static_cast<vidq2_fh *>(kmalloc(sizeof(*fh), GFP_KERNEL | __GFP_ZERO));
	f->private_data = fh;
	if (!fh)
		return -ENOMEM;
	vidq2_fh_init(fh, vdev);
	vidq2_fh_add(fh);
	return 0;
}

void vidq2_fh_del(vidq2_fh *fh)
{
	unsigned long flags = local_irq_save();
	list_del_init(&fh->list);
	local_irq_restore(flags);
	if (test_bit(VIDQ_FL_USE_FH_PRIO, &fh->vdev->flags))
		vidq2_prio_close(fh->vdev->prio, fh->prio);
}

void vidq2_fh_exit(vidq2_fh *fh)
{
	if (!fh->vdev)
		return;
	vidq2_event_unsubscribe_all(fh);
	fh->vdev = nullptr;
}

int vidq2_fh_release(file *f)
{
	vidq2_fh *fh = static_cast<vidq2_fh *>(f->private_data);
	if (fh) {
		vidq2_fh_del(fh);
		vidq2_fh_exit(fh);
		kfree(fh);
	}
	return 0;
}

bool vidq2_fh_is_singular(vidq2_fh *fh)
{
	if (!fh || !fh->vdev)
		return false;
	unsigned long flags = local_irq_save();
	bool singular = !list_empty(&fh->list) && fh->list.next->next == &fh->list;
	local_irq_restore(flags);
	return singular;
}

unsigned vidq2_event_pending(vidq2_fh *fh) { return fh->navailable; }

static unsigned sev_pos(const vidq2_subscribed_event *sev, unsigned idx) { return (sev->first + idx) % sev->elems; }

/* [irq masked] */
static vidq2_subscribed_event *find_sev(vidq2_fh *fh, u32 type, u32 id)
{
	vidq2_subscribed_event *sev;
	list_for_each_entry(sev, &fh->subscribed, list)
		if (sev->type == type && sev->id == id)
			return sev;
	return nullptr;
}

/* [irq masked] */
static void queue_fh(vidq2_fh *fh, const vidq2_event *ev, const timespec *ts)
{
	vidq2_subscribed_event *sev = find_sev(fh, ev->type, ev->id);
	if (!sev || !sev->elems)
		return;
	fh->sequence++;
	bool copy_payload = true;
	if (sev->in_use == sev->elems) {
		vidq2_kevent *kev = &sev->events[sev->first];
		list_del(&kev->list);
		sev->in_use--;
		sev->first = sev_pos(sev, 1);
		fh->navailable--;
		if (sev->elems == 1) {
			if (sev->ops && sev->ops->replace) {
				sev->ops->replace(&kev->event, ev);
				copy_payload = false;
			}
		} else if (sev->ops && sev->ops->merge) {
			sev->ops->merge(&kev->event, &sev->events[sev->first].event);
		}
	}
	vidq2_kevent *kev = &sev->events[sev_pos(sev, sev->in_use)];
	kev->event.type = ev->type;
	if (copy_payload)
		memcpy(&kev->event.u, &ev->u, sizeof(ev->u));
	kev->event.id = ev->id;
	kev->event.ts_sec = (u32)ts->tv_sec;
	kev->event.ts_nsec = (u32)ts->tv_nsec;
	kev->event.sequence = fh->sequence;
	sev->in_use++;
	list_add_tail(&kev->list, &fh->available);
	fh->navailable++;
	wake_up_all(&fh->wait);
}

void vidq2_event_queue(video_device *vdev, const vidq2_event *ev)
{
	timespec ts;
	ktime_get_ts(&ts);
	unsigned long flags = local_irq_save();
	vidq2_fh *fh;
	list_for_each_entry(fh, &vdev->fh_list, list)
		queue_fh(fh, ev, &ts);
	local_irq_restore(flags);
}

void vidq2_event_queue_fh(vidq2_fh *fh, const vidq2_event *ev)
{
	timespec ts;
	ktime_get_ts(&ts);
	unsigned long flags = local_irq_save();
	queue_fh(fh, ev, &ts);
	local_irq_restore(flags);
}

int __vidq2_event_dequeue(vidq2_fh *fh, vidq2_event *event)
{
	unsigned long flags = local_irq_save();
	if (list_empty(&fh->available)) {
		local_irq_restore(flags);
		return -ENOENT;
	}
	WARN_ON(fh->navailable == 0);
	vidq2_kevent *kev = list_first_entry(&fh->available, vidq2_kevent, list);
	list_del(&kev->list);
	fh->navailable--;
	kev->event.pending = fh->navailable;
	*event = kev->event;
	kev->sev->first = sev_pos(kev->sev, 1);
	kev->sev->in_use--;
	local_irq_restore(flags);
	return 0;
}

static int wait_available(vidq2_fh *fh)
{
	DEFINE_WAIT(wait);
	int ret = 0;
	for (;;) {
		prepare_to_wait(&fh->wait, &wait, TASK_INTERRUPTIBLE);
		if (__atomic_load_n(&fh->navailable, __ATOMIC_RELAXED))
			break;
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&fh->wait, &wait);
	return ret;
}

int vidq2_event_dequeue(vidq2_fh *fh, vidq2_event *event, bool nonblocking)
{
	if (nonblocking)
		return __vidq2_event_dequeue(fh, event);
	/* Other ioctls of the node go on while this one sleeps. */
	mutex *lock = fh->vdev->lock;
	if (lock)
		mutex_unlock(lock);
	int ret;
	do {
		ret = wait_available(fh);
		if (ret < 0)
			break;
		ret = __vidq2_event_dequeue(fh, event);
	} while (ret == -ENOENT);
	if (lock)
		mutex_lock(lock);
	return ret;
}

int vidq2_event_subscribe(vidq2_fh *fh, const vidq2_event_subscription *sub, unsigned elems,
			  const vidq2_subscribed_event_ops *ops)
{
	if (sub->type == VIDQ2_EVENT_ALL)
		return -EINVAL;
	if (elems < 1)
		elems = 1;
	size_t size = sizeof(vidq2_subscribed_event) + sizeof(vidq2_kevent) * elems;
	auto *sev = static_cast<vidq2_subscribed_event *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!sev)
		return -ENOMEM;
	for (unsigned i = 0; i < elems; i++)
		sev->events[i].sev = sev;
	sev->type = sub->type;
	sev->id = sub->id;
	sev->flags = sub->flags;
	sev->fh = fh;
	sev->ops = ops;
	INIT_LIST_HEAD(&sev->node);

	unsigned long flags = local_irq_save();
	vidq2_subscribed_event *found = find_sev(fh, sub->type, sub->id);
	if (!found)
		list_add(&sev->list, &fh->subscribed);
	local_irq_restore(flags);
	if (found) {
		kfree(sev);
		return 0;
	}
	if (sev->ops && sev->ops->add) {
		int ret = sev->ops->add(sev, elems);
		if (ret) {
			sev->ops = nullptr;
			vidq2_event_unsubscribe(fh, sub);
			return ret;
		}
	}
	/* From here on the subscription records events. */
	__atomic_store_n(&sev->elems, elems, __ATOMIC_RELAXED);
	return 0;
}

int vidq2_event_unsubscribe(vidq2_fh *fh, const vidq2_event_subscription *sub)
{
	if (sub->type == VIDQ2_EVENT_ALL) {
		vidq2_event_unsubscribe_all(fh);
		return 0;
	}
	unsigned long flags = local_irq_save();
	vidq2_subscribed_event *sev = find_sev(fh, sub->type, sub->id);
	if (sev) {
		for (unsigned i = 0; i < sev->in_use; i++) {
			list_del(&sev->events[sev_pos(sev, i)].list);
			fh->navailable--;
		}
		list_del(&sev->list);
	}
	local_irq_restore(flags);
	if (sev && sev->ops && sev->ops->del)
		sev->ops->del(sev);
	kfree(sev);
	return 0;
}

void vidq2_event_unsubscribe_all(vidq2_fh *fh)
{
	for (;;) {
		vidq2_event_subscription sub = {};
		unsigned long flags = local_irq_save();
		bool any = !list_empty(&fh->subscribed);
		if (any) {
			vidq2_subscribed_event *sev = list_first_entry(&fh->subscribed, vidq2_subscribed_event, list);
			sub.type = sev->type;
			sub.id = sev->id;
		}
		local_irq_restore(flags);
		if (!any)
			return;
		vidq2_event_unsubscribe(fh, &sub);
	}
}

int vidq2_event_subdev_unsubscribe(vidq2_subdev *, vidq2_fh *fh, const vidq2_event_subscription *sub)
{
	return vidq2_event_unsubscribe(fh, sub);
}
