/*
 * Stand-in for bus scanning: a driver's scan request finds nothing, and
 * a device is added only by number (scsi_add_device). Adding makes its
 * target, the device with its queue, and reads the standard INQUIRY for
 * the type, level, removable bit and names; nothing is announced and no
 * upper driver is bound.
 */
#include <qarno/blkdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include "../../../drivers/scsi/scsi_priv.h"

namespace {

void target_release(device *dev) { kfree(to_scsi_target(dev)); }
const device_type scsi_target_type = {.name = "scsi_target", .release = target_release};

void sdev_release(device *dev)
{
	scsi_device *sdev = to_scsi_device(dev);
	device *parent = dev->parent;
	kfree(sdev->inquiry);
	kfree(sdev);
	put_device(parent);
}
const device_type scsi_dev_type = {.name = "scsi_device", .release = sdev_release};

scsi_target *find_or_alloc_target(Scsi_Host *shost, unsigned channel, unsigned id)
{
	scsi_target *st;
	list_for_each_entry(st, &shost->__targets, siblings)
		if (st->channel == channel && st->id == id) {
			get_device(&st->dev);
			return st;
		}
	st = static_cast<scsi_target *>(kmalloc(sizeof(*st), GFP_KERNEL | __GFP_ZERO));
	if (!st)
		return nullptr;
	device_initialize(&st->dev);
	st->dev.parent = get_device(&shost->shost_gendev);
	st->dev.type = &scsi_target_type;
	dev_set_name(&st->dev, "target%d:%d:%d", shost->host_no, channel, id);
	st->channel = channel;
	st->id = id;
	st->reap_ref = 1;
	st->max_target_blocked = SCSI_DEFAULT_TARGET_BLOCKED;
	st->scsi_level = SCSI_2;
	st->state = STARGET_RUNNING;
	INIT_LIST_HEAD(&st->devices);
	list_add_tail(&st->siblings, &shost->__targets);
	return st;
}

void target_put(scsi_target *st, Scsi_Host *shost)
{
	if (list_empty(&st->devices)) {
		list_del_init(&st->siblings);
		put_device(&shost->shost_gendev);
	}
	put_device(&st->dev);
}

} // namespace

bool scsi_is_target_device(const device *dev) { return dev->type == &scsi_target_type; }
bool scsi_is_sdev_device(const device *dev) { return dev->type == &scsi_dev_type; }

scsi_device *__scsi_add_device(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun, void *hostdata)
{
	scsi_target *st = find_or_alloc_target(shost, channel, id);
	if (!st)
		return static_cast<scsi_device *>(ERR_PTR(-ENOMEM));
	auto *sdev = static_cast<scsi_device *>(kmalloc(sizeof(scsi_device), GFP_KERNEL | __GFP_ZERO));
	if (!sdev) {
		target_put(st, shost);
		return static_cast<scsi_device *>(ERR_PTR(-ENOMEM));
	}
	sdev->host = shost;
	sdev->id = id;
	sdev->lun = lun;
	sdev->channel = channel;
	sdev->hostdata = hostdata;
	sdev->sdev_target = st;
	sdev->sdev_state = SDEV_CREATED;
	sdev->scsi_level = SCSI_2;
	sdev->use_10_for_rw = 1;
	sdev->use_10_for_ms = 0;
	sdev->max_device_blocked = SCSI_DEFAULT_DEVICE_BLOCKED;
	sdev->queue_depth = shost->cmd_per_lun ? shost->cmd_per_lun : 1;
	INIT_LIST_HEAD(&sdev->siblings);
	INIT_LIST_HEAD(&sdev->same_target_siblings);
	INIT_LIST_HEAD(&sdev->cmd_list);
	INIT_LIST_HEAD(&sdev->starved_entry);
	INIT_LIST_HEAD(&sdev->event_list);
	INIT_WORK(&sdev->event_work, scsi_evt_thread);
	INIT_WORK(&sdev->requeue_work, scsi_requeue_run_queue);
	device_initialize(&sdev->sdev_gendev);
	sdev->sdev_gendev.parent = &st->dev;
	sdev->sdev_gendev.bus = &scsi_bus_type;
	sdev->sdev_gendev.type = &scsi_dev_type;
	dev_set_name(&sdev->sdev_gendev, "%d:%d:%d:%d", shost->host_no, channel, id, lun);

	sdev->request_queue = scsi_alloc_queue(sdev);
	if (!sdev->request_queue) {
		put_device(&sdev->sdev_gendev);
		return static_cast<scsi_device *>(ERR_PTR(-ENOMEM));
	}
	sdev->request_queue->queuedata = sdev;
	{
		unsigned long flags = scsi_host_lock_irqsave(shost);
		list_add_tail(&sdev->same_target_siblings, &st->devices);
		list_add_tail(&sdev->siblings, &shost->__devices);
		scsi_host_unlock_irqrestore(shost, flags);
	}
	if (shost->hostt->slave_alloc && shost->hostt->slave_alloc(sdev))
		goto fail;

	sdev->inquiry = static_cast<unsigned char *>(kmalloc(36, GFP_KERNEL | __GFP_ZERO));
	if (sdev->inquiry) {
		unsigned char cdb[6] = {INQUIRY, 0, 0, 0, 36, 0};
		sdev->inquiry_len = 36;
		if (!scsi_execute_req(sdev, cdb, DMA_FROM_DEVICE, sdev->inquiry, 36, nullptr, 30 * HZ, 3, nullptr)) {
			sdev->type = char(sdev->inquiry[0] & 0x1f);
			sdev->removable = sdev->inquiry[1] >> 7;
			sdev->scsi_level = char(sdev->inquiry[2] & 0x07);
			if (sdev->scsi_level >= 2)
				sdev->scsi_level++;
		}
		sdev->vendor = reinterpret_cast<char *>(sdev->inquiry + 8);
		sdev->model = reinterpret_cast<char *>(sdev->inquiry + 16);
		sdev->rev = reinterpret_cast<char *>(sdev->inquiry + 32);
	}
	if (shost->hostt->slave_configure && shost->hostt->slave_configure(sdev))
		goto fail;
	scsi_device_set_state(sdev, SDEV_RUNNING);
	return sdev;
fail:
	scsi_remove_device(sdev);
	return static_cast<scsi_device *>(ERR_PTR(-ENXIO));
}
EXPORT_SYMBOL(__scsi_add_device);

int scsi_add_device(Scsi_Host *host, unsigned channel, unsigned target, unsigned lun)
{
	scsi_device *sdev = __scsi_add_device(host, channel, target, lun, nullptr);
	return IS_ERR(sdev) ? int(PTR_ERR(sdev)) : 0;
}
EXPORT_SYMBOL(scsi_add_device);

void scsi_remove_device(scsi_device *sdev)
{
	Scsi_Host *shost = sdev->host;
	if (scsi_device_set_state(sdev, SDEV_CANCEL) && scsi_device_set_state(sdev, SDEV_DEL))
		return;
	scsi_device_set_state(sdev, SDEV_DEL);
	blk_cleanup_queue(sdev->request_queue);
	if (shost->hostt->slave_destroy)
		shost->hostt->slave_destroy(sdev);
	scsi_target *st = sdev->sdev_target;
	{
		unsigned long flags = scsi_host_lock_irqsave(shost);
		list_del_init(&sdev->siblings);
		list_del_init(&sdev->same_target_siblings);
		list_del_init(&sdev->starved_entry);
		scsi_host_unlock_irqrestore(shost, flags);
	}
	get_device(&st->dev);
	put_device(&sdev->sdev_gendev);
	target_put(st, shost);
}
EXPORT_SYMBOL(scsi_remove_device);

void scsi_forget_host(Scsi_Host *shost)
{
	while (!list_empty(&shost->__devices))
		scsi_remove_device(list_first_entry(&shost->__devices, scsi_device, siblings));
}

void scsi_scan_host(Scsi_Host *) {}
EXPORT_SYMBOL(scsi_scan_host);

void scsi_rescan_device(device *) {}
