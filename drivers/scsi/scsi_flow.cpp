/*
 * Stopping and restarting the flow of commands to a device or target
 * (quiesce and resume, block and unblock), and the device's event queue
 * that turns a media change into a uevent.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/irqflags.h>
#include <qarno/kobject.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/timer.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include "scsi_priv.h"

// Changes the state first, so that the busy count can drain, then polls until no command is
// outstanding. It may sleep for long and has no time limit. If the state change is refused, the
// error is returned without waiting.
int scsi_device_quiesce(scsi_device *sdev)
{
	int err = scsi_device_set_state(sdev, SDEV_QUIESCE);
	if (err)
		return err;
	scsi_run_queue(sdev->request_queue);
	while (sdev->device_busy) {
		// A signal only cuts this sleep short; the loop still goes on until device_busy is zero.
		msleep_interruptible(200);
		scsi_run_queue(sdev->request_queue);
	}
	return 0;
}
EXPORT_SYMBOL(scsi_device_quiesce);

// Does nothing unless the device is quiesced, so a device that has since gone to another state is
// left there. The queue is run to start what was held back meanwhile.
void scsi_device_resume(scsi_device *sdev)
{
	if (sdev->sdev_state != SDEV_QUIESCE || scsi_device_set_state(sdev, SDEV_RUNNING))
		return;
	scsi_run_queue(sdev->request_queue);
}
EXPORT_SYMBOL(scsi_device_resume);

namespace {

// Adapters for the per-device walks below; the results are dropped, so one device's failure does
// not stop the walk.
void device_quiesce_fn(scsi_device *sdev, void *) { scsi_device_quiesce(sdev); }
void device_resume_fn(scsi_device *sdev, void *) { scsi_device_resume(sdev); }
void device_block(scsi_device *sdev, void *) { scsi_internal_device_block(sdev); }
void device_unblock(scsi_device *sdev, void *data)
{
	scsi_internal_device_unblock(sdev, *static_cast<scsi_device_state *>(data));
}

// Called for each child of a device; those that are not targets are passed over, and 0 lets the
// walk go on.
int target_block(device *dev, void *)
{
	if (scsi_is_target_device(dev))
		starget_for_each_device(to_scsi_target(dev), nullptr, device_block);
	return 0;
}

int target_unblock(device *dev, void *data)
{
	if (scsi_is_target_device(dev))
		starget_for_each_device(to_scsi_target(dev), data, device_unblock);
	return 0;
}

} // namespace

void scsi_target_quiesce(scsi_target *starget) { starget_for_each_device(starget, nullptr, device_quiesce_fn); }
EXPORT_SYMBOL(scsi_target_quiesce);

void scsi_target_resume(scsi_target *starget) { starget_for_each_device(starget, nullptr, device_resume_fn); }
EXPORT_SYMBOL(scsi_target_resume);

// Tries SDEV_BLOCK first and falls back to SDEV_CREATED_BLOCK, which lets unblocking tell a device
// that was not yet running. If both are refused the queue is left alone. Unlike quiescing, this
// does not wait for commands already started.
int scsi_internal_device_block(scsi_device *sdev)
{
	if (scsi_device_set_state(sdev, SDEV_BLOCK) && scsi_device_set_state(sdev, SDEV_CREATED_BLOCK))
		return -EINVAL;
	guard<irqsave> g;
	blk_stop_queue(sdev->request_queue);
	return 0;
}
EXPORT_SYMBOL(scsi_internal_device_block);

// Sets the state before starting the queue, so that requests are handled under the new state. A
// device in any state not listed gets -EINVAL and its queue is not touched.
int scsi_internal_device_unblock(scsi_device *sdev, scsi_device_state new_state)
{
	/* Unblocking moves between these states directly, outside the table. */
	switch (sdev->sdev_state) {
	case SDEV_BLOCK:
	case SDEV_TRANSPORT_OFFLINE:
		sdev->sdev_state = new_state;
		break;
	case SDEV_CREATED_BLOCK:
		// A device blocked before it was running goes back to SDEV_CREATED even if SDEV_RUNNING is
		// asked for; only the two offline states are taken as given.
		sdev->sdev_state = new_state == SDEV_OFFLINE || new_state == SDEV_TRANSPORT_OFFLINE ? new_state
												     : SDEV_CREATED;
		break;
	// The state is kept, yet the queue is started again so that held requests do not stay stuck.
	case SDEV_CANCEL:
	case SDEV_OFFLINE:
		break;
	default:
		return -EINVAL;
	}
	guard<irqsave> g;
	blk_start_queue(sdev->request_queue);
	return 0;
}
EXPORT_SYMBOL(scsi_internal_device_unblock);

// Takes either a target or a parent of targets; for a parent, only its direct children are looked
// at.
void scsi_target_block(device *dev)
{
	if (scsi_is_target_device(dev))
		starget_for_each_device(to_scsi_target(dev), nullptr, device_block);
	else
		device_for_each_child(dev, nullptr, target_block);
}
EXPORT_SYMBOL(scsi_target_block);

// The walks get the address of the parameter, which is valid because they finish before this
// returns.
void scsi_target_unblock(device *dev, scsi_device_state new_state)
{
	if (scsi_is_target_device(dev))
		starget_for_each_device(to_scsi_target(dev), &new_state, device_unblock);
	else
		device_for_each_child(dev, &new_state, target_unblock);
}
EXPORT_SYMBOL(scsi_target_unblock);

/* Events. */

scsi_event *sdev_evt_alloc(scsi_device_event evt_type, gfp_t gfpflags)
{
	auto *evt = static_cast<scsi_event *>(kmalloc(sizeof(scsi_event), gfpflags | __GFP_ZERO));
	if (!evt)
		return nullptr;
	evt->evt_type = evt_type;
	INIT_LIST_HEAD(&evt->node);
	return evt;
}
EXPORT_SYMBOL(sdev_evt_alloc);

// Hands over evt, which must come from kmalloc: scsi_evt_thread() frees it, perhaps before this
// returns, so don't touch it afterwards.
void sdev_evt_send(scsi_device *sdev, scsi_event *evt)
{
	{
		guard<irqsave> g;
		list_add_tail(&evt->node, &sdev->event_list);
	}
	// Scheduled after the event is on the list, so the worker is sure to find it.
	schedule_work(&sdev->event_work);
}
EXPORT_SYMBOL(sdev_evt_send);

// If memory runs out the event is lost, with just a log line, and the caller is not told.
void sdev_evt_send_simple(scsi_device *sdev, scsi_device_event evt_type, gfp_t gfpflags)
{
	scsi_event *evt = sdev_evt_alloc(evt_type, gfpflags);
	if (!evt) {
		dev_printk(KERN_ERR, &sdev->sdev_gendev, "event %d eaten due to OOM\n", evt_type);
		return;
	}
	sdev_evt_send(sdev, evt);
}
EXPORT_SYMBOL(sdev_evt_send_simple);

// Moves all pending events to a private list in one step, so interrupts are off only for the move
// and not while uevents are sent. The outer loop looks again for events queued in the meantime.
void scsi_evt_thread(work_item *work)
{
	scsi_device *sdev = container_of(work, scsi_device, event_work);
	for (;;) {
		list_head event_list;
		INIT_LIST_HEAD(&event_list);
		{
			guard<irqsave> g;
			list_splice_init(&sdev->event_list, &event_list);
		}
		if (list_empty(&event_list))
			break;
		while (!list_empty(&event_list)) {
			scsi_event *evt = list_first_entry(&event_list, scsi_event, node);
			list_del(&evt->node);
			char media_change[] = "SDEV_MEDIA_CHANGE=1";
			// An event of another type leaves the list empty, so a plain change uevent is sent.
			char *envp[] = {evt->evt_type == SDEV_EVT_MEDIA_CHANGE ? media_change : nullptr, nullptr};
			kobject_uevent_env(&sdev->sdev_gendev.kobj, KOBJ_CHANGE, envp);
			kfree(evt);
		}
	}
}

// Disabling nests: after two calls, two calls of sdev_enable_disk_events() bring the depth back to
// zero.
void sdev_disable_disk_events(scsi_device *sdev)
{
	__atomic_add_fetch(&sdev->disk_events_disable_depth, 1, __ATOMIC_RELAXED);
}
EXPORT_SYMBOL(sdev_disable_disk_events);

void sdev_enable_disk_events(scsi_device *sdev)
{
	// An enable without a matching disable warns once and leaves the depth as it is, so it cannot
	// go negative and cancel a later disable.
	if (WARN_ON_ONCE(__atomic_load_n(&sdev->disk_events_disable_depth, __ATOMIC_RELAXED) <= 0))
		return;
	__atomic_sub_fetch(&sdev->disk_events_disable_depth, 1, __ATOMIC_RELAXED);
}
EXPORT_SYMBOL(sdev_enable_disk_events);
