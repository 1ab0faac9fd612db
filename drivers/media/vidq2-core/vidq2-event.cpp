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

// Prepares a file handle that joins its node's list, over which events are delivered. A handle
// first subscribes to a type and id; queuing then fills a slot of the matching ring, links it on
// the handle's available list and wakes sleepers, and dequeuing copies the oldest entry out and
// frees its slot. available_count follows the length of that list and is what waiters test. The
// handle's memory must be zeroed beforehand, because the count is not set here. The sequence
// starts one below zero, so the first recorded event gets 0.
void vidq2_fh_init(vidq2_fh *fh, video_device *vdev)
{
	INIT_LIST_HEAD(&fh->list);
	fh->node = vdev;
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
	if (test_bit(VIDQ_FL_USE_FH_PRIO, &fh->node->flags))
		vidq2_prio_open(fh->node->prio, &fh->prio);
	unsigned long flags = local_irq_save();
	list_add(&fh->list, &fh->node->fh_list);
	local_irq_restore(flags);
}

int vidq2_fh_open(file *f)
{
	video_device *vdev = video_devdata(f);
	vidq2_fh *fh = static_cast<vidq2_fh *>(kmalloc(sizeof(*fh), GFP_KERNEL | __GFP_ZERO));
	// Stored before the null check, so private_data is null after a failed allocation and
	// vidq2_fh_release then skips it.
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
	if (test_bit(VIDQ_FL_USE_FH_PRIO, &fh->node->flags))
		vidq2_prio_close(fh->node->prio, fh->prio);
}

void vidq2_fh_exit(vidq2_fh *fh)
{
	if (!fh->node)
		return;
	vidq2_event_unsubscribe_all(fh);
	fh->node = nullptr;
}

int vidq2_fh_release(file *f)
{
	vidq2_fh *fh = static_cast<vidq2_fh *>(f->private_data);
	if (fh) {
		// Unlinking comes first: it stops new events from reaching the handle, and it needs
		// fh->node, which vidq2_fh_exit clears.
		vidq2_fh_del(fh);
		vidq2_fh_exit(fh);
		kfree(fh);
	}
	return 0;
}

bool vidq2_fh_is_singular(vidq2_fh *fh)
{
	if (!fh || !fh->node)
		return false;
	unsigned long flags = local_irq_save();
	// In a circular list with a single handle, the entry's next is the list head and the head's
	// next is the entry again. The empty test rules out a handle that is not linked.
	bool singular = !list_empty(&fh->list) && fh->list.next->next == &fh->list;
	local_irq_restore(flags);
	return singular;
}

unsigned vidq2_event_pending(vidq2_fh *fh) { return fh->available_count; }

// Maps an offset from the oldest entry to a slot, wrapping at the end: with 4 slots and first at
// 3, offsets 0 and 1 give slots 3 and 0. slot_count must not be zero.
static unsigned slot_pos(const vidq2_subscribed_event *rec, unsigned idx) { return (rec->first + idx) % rec->slot_count; }

/* [irq masked] */
static vidq2_subscribed_event *find_rec(vidq2_fh *fh, u32 type, u32 id)
{
	vidq2_subscribed_event *rec;
	list_for_each_entry(rec, &fh->subscribed, list)
		if (rec->type == type && rec->id == id)
			return rec;
	return nullptr;
}

/* [irq masked] */
static void queue_fh(vidq2_fh *fh, const vidq2_event *ev, const timespec *ts)
{
	vidq2_subscribed_event *rec = find_rec(fh, ev->type, ev->id);
	// A slot_count of zero marks a subscription whose add operation has not finished; it takes no
	// events and does not advance the sequence.
	if (!rec || !rec->slot_count)
		return;
	fh->sequence++;
	bool copy_payload = true;
	// A full ring gives up its oldest event. With 3 slots and first at 2, slot 2 is dropped, first
	// becomes 0, and the new event goes to (0 + 2) % 3, which is slot 2 again.
	if (rec->used == rec->slot_count) {
		vidq2_kevent *kev = &rec->slots[rec->first];
		list_del(&kev->list);
		rec->used--;
		rec->first = slot_pos(rec, 1);
		fh->available_count--;
		if (rec->slot_count == 1) {
			if (rec->ops && rec->ops->replace) {
				// With one slot, the dropped entry is also the one filled below, so replace builds
				// the payload in place and the plain copy must be skipped.
				rec->ops->replace(&kev->event, ev);
				copy_payload = false;
			}
		} else if (rec->ops && rec->ops->merge) {
			// Lets the dropped event's data be folded into the next oldest, which stays queued.
			// This must happen before slot kev is overwritten below.
			rec->ops->merge(&kev->event, &rec->slots[rec->first].event);
		}
	}
	vidq2_kevent *kev = &rec->slots[slot_pos(rec, rec->used)];
	kev->event.type = ev->type;
	if (copy_payload)
		memcpy(&kev->event.u, &ev->u, sizeof(ev->u));
	kev->event.id = ev->id;
	kev->event.ts_sec = (u32)ts->tv_sec;
	kev->event.ts_nsec = (u32)ts->tv_nsec;
	kev->event.sequence = fh->sequence;
	rec->used++;
	list_add_tail(&kev->list, &fh->available);
	fh->available_count++;
	wake_up_all(&fh->wait);
}

void vidq2_event_queue(video_device *vdev, const vidq2_event *ev)
{
	timespec ts;
	// Read once, so every handle gets the same timestamp for this event.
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
	WARN_ON(fh->available_count == 0);
	vidq2_kevent *kev = list_first_entry(&fh->available, vidq2_kevent, list);
	list_del(&kev->list);
	fh->available_count--;
	// Counts what is left after this event: with three waiting, the caller reads 2.
	kev->event.pending = fh->available_count;
	*event = kev->event;
	// Advancing first is enough to free the slot, because entries of one subscription are linked
	// in ring order and the handle's oldest is also its ring's oldest.
	kev->rec->first = slot_pos(kev->rec, 1);
	kev->rec->used--;
	local_irq_restore(flags);
	return 0;
}

static int wait_available(vidq2_fh *fh)
{
	DEFINE_WAIT(wait);
	int ret = 0;
	for (;;) {
		// The task is put on the wait queue before the count is tested, so an event queued between
		// the test and schedule still wakes it.
		prepare_to_wait(&fh->wait, &wait, TASK_INTERRUPTIBLE);
		if (__atomic_load_n(&fh->available_count, __ATOMIC_RELAXED))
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
	mutex *lock = fh->node->lock;
	if (lock)
		mutex_unlock(lock);
	int ret;
	do {
		ret = wait_available(fh);
		if (ret < 0)
			break;
		// Another reader may have taken the event after the wakeup, in which case -ENOENT sends
		// this one back to sleep.
		ret = __vidq2_event_dequeue(fh, event);
	} while (ret == -ENOENT);
	// The caller entered with the lock held and will release it, so it is taken again on the error
	// path too.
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
	auto *rec = static_cast<vidq2_subscribed_event *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!rec)
		return -ENOMEM;
	for (unsigned i = 0; i < elems; i++)
		rec->slots[i].rec = rec;
	rec->type = sub->type;
	rec->id = sub->id;
	rec->flags = sub->flags;
	rec->fh = fh;
	rec->ops = ops;
	INIT_LIST_HEAD(&rec->source_link);

	unsigned long flags = local_irq_save();
	vidq2_subscribed_event *found = find_rec(fh, sub->type, sub->id);
	// Linked while slot_count is still zero: a second subscribe finds it as a duplicate, yet
	// queue_fh skips it.
	if (!found)
		list_add(&rec->list, &fh->subscribed);
	local_irq_restore(flags);
	// Subscribing twice succeeds but keeps the first record, with its own ring size, flags and
	// ops.
	if (found) {
		kfree(rec);
		return 0;
	}
	if (rec->ops && rec->ops->add) {
		int ret = rec->ops->add(rec, elems);
		if (ret) {
			// Keeps vidq2_event_unsubscribe from calling del for an add that failed; that call
			// also frees rec, so only ret is used afterwards.
			rec->ops = nullptr;
			vidq2_event_unsubscribe(fh, sub);
			return ret;
		}
	}
	/* From here on the subscription records events. */
	__atomic_store_n(&rec->slot_count, elems, __ATOMIC_RELAXED);
	return 0;
}

int vidq2_event_unsubscribe(vidq2_fh *fh, const vidq2_event_subscription *sub)
{
	if (sub->type == VIDQ2_EVENT_ALL) {
		vidq2_event_unsubscribe_all(fh);
		return 0;
	}
	unsigned long flags = local_irq_save();
	vidq2_subscribed_event *rec = find_rec(fh, sub->type, sub->id);
	if (rec) {
		// Pending events are linked through slots inside rec, so they must leave the available
		// list before rec is freed.
		for (unsigned i = 0; i < rec->used; i++) {
			list_del(&rec->slots[slot_pos(rec, i)].list);
			fh->available_count--;
		}
		list_del(&rec->list);
	}
	local_irq_restore(flags);
	if (rec && rec->ops && rec->ops->del)
		rec->ops->del(rec);
	kfree(rec);
	return 0;
}

// Removes the first subscription each round and starts again from the head, since interrupts are
// unmasked while one is torn down. No record has type VIDQ2_EVENT_ALL, which subscribing rejects,
// so the inner call does not come back here.
void vidq2_event_unsubscribe_all(vidq2_fh *fh)
{
	for (;;) {
		vidq2_event_subscription sub = {};
		unsigned long flags = local_irq_save();
		bool any = !list_empty(&fh->subscribed);
		if (any) {
			vidq2_subscribed_event *rec = list_first_entry(&fh->subscribed, vidq2_subscribed_event, list);
			sub.type = rec->type;
			sub.id = rec->id;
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
