/*
 * Every ATA port is one SCSI host, every enabled device on it one SCSI
 * device. Error handling finds and loses devices; this file mirrors what
 * it found into the SCSI layer: devices get SCSI devices by scanning,
 * detached ones lose theirs in the hot-plug task, and the mid layer's
 * configure and destroy calls set a device's queue up and ask error
 * handling to detach it.
 *
 * Lock order: the port's scsi_scan_mutex, the SCSI host's scan_mutex,
 * then the host lock (interrupts masked).
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/libata.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>
#include <qarno/blkdev.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_scan.h>
#include "libata-scsi.h"

namespace {

// Ties the life of SCSI devices to that of ATA devices. A scan adds a SCSI device for each enabled
// ATA device that has none, and the configure call fits the queue's limits, drain buffer and depth
// to the drive's identify data. The link between the two is dev->sdev, which scan, removal and
// destroy all test. Requests from the SCSI side, such as a user scan or a capacity unlock, set
// flags and actions with interrupts masked, schedule error handling and wait for it after
// unmasking. The hot-plug task removes detached devices first and then scans.
constexpr unsigned ATAPI_MAX_DRAIN = 16 << 10;
constexpr unsigned ATA_MAX_QUEUE_DEPTH = 31;

// The private area holds only a pointer to the port, which ata_scsi_add_hosts() stores before it
// registers the host.
ata_port *shost_port(Scsi_Host *shost) { return *static_cast<ata_port **>(shost_priv(shost)); }

// The low five bits hold the depth minus one: 0 means 1 and 0x1f means 32, which callers then cut
// to ATA_MAX_QUEUE_DEPTH.
unsigned ata_id_queue_depth(const u16 *id) { return (id[ATA_ID_QUEUE_DEPTH] & 0x1f) + 1; }

bool ata_id_has_unload(const u16 *id)
{
	// Bit 15 clear with bit 14 set marks the word as valid, and bit 13 is the feature. 0x6000
	// passes; 0x0000 and 0xffff do not.
	return ata_id_major_version(id) >= 7 && (id[ATA_ID_CFSSE] & 0xe000) == 0x6000;
}

/* Hands detached devices' SCSI devices over for removal: offline first, removed outside the locks. */
void ata_scsi_handle_link_detach(ata_link *link)
{
	ata_port *ap = link->ap;
	ata_device *dev;

	ata_for_each_dev(dev, link, ALL) {
		{
			guard<irqsave> g;
			if (!(dev->flags & ATA_DFLAG_DETACHED))
				continue;
			// Tested and cleared in one masked section, so a detach flagged after this point is
			// kept for the next run.
			dev->flags &= ~ATA_DFLAG_DETACHED;
		}
		scsi_device *sdev = nullptr;
		mutex_lock(&ap->scsi_host->scan_mutex);
		{
			guard<irqsave> g;
			sdev = dev->sdev;
			// Cleared before the removal, so ata_scsi_slave_destroy() no longer finds this SCSI
			// device on the ATA device and asks for no second detach.
			dev->sdev = nullptr;
			if (sdev) {
				// The reference keeps the SCSI device alive once the locks are dropped;
				// scsi_device_put() below gives it back.
				if (scsi_device_get(sdev) == 0) {
					scsi_device_set_state(sdev, SDEV_OFFLINE);
				} else {
					WARN_ON(1);
					sdev = nullptr;
				}
			}
		}
		mutex_unlock(&ap->scsi_host->scan_mutex);
		if (sdev) {
			ata_dev_info(dev, "detaching (SCSI %s)\n", dev_name(&sdev->sdev_gendev));
			scsi_remove_device(sdev);
			scsi_device_put(sdev);
		}
	}
}

/* The device's SCSI address as the mid layer numbers it. */
void ata_scsi_dev_address(const ata_device *dev, unsigned *channel, unsigned *id)
{
	// Device 1 on the host link is channel 0, id 1; the device behind port multiplier port 3 is
	// channel 3, id 0. ata_scsi_user_scan() relies on the same numbering.
	if (ata_is_host_link(dev->link)) {
		*channel = 0;
		*id = ata_dev_num(dev);
	} else {
		*channel = unsigned(dev->link->pmp);
		*id = 0;
	}
}

} // namespace

void ata_scsi_sdev_config(scsi_device *sdev)
{
	sdev->use_10_for_rw = 1;
	sdev->use_10_for_ms = 1;
	sdev->no_report_opcodes = 1;
	sdev->no_write_same = 1;
	sdev->max_device_blocked = 1;
}

// Called by the block layer for each request on an ATAPI queue. Only packet commands that read
// data and are of the miscellaneous type get the drain, which takes up what a device sends beyond
// the requested length.
int atapi_drain_needed(request *rq)
{
	if (rq->cmd_type != RQ_TYPE_PACKET)
		return 0;
	if (!blk_rq_bytes(rq) || rq_data_dir(rq))
		return 0;
	return atapi_cmd_type(rq->cmd[0]) == ATAPI_MISC;
}

int ata_scsi_dev_config(scsi_device *sdev, ata_device *dev)
{
	blk_queue *q = sdev->request_queue;

	if (!ata_id_has_unload(dev->id))
		dev->flags |= ATA_DFLAG_NO_UNLOAD;

	blk_queue_max_hw_sectors(q, dev->max_sectors);

	if (dev->class_ == ATA_DEV_ATAPI) {
		sdev->sector_size = ATA_SECT_SIZE;
		/* ATAPI transfers are padded to 32 bits. */
		blk_queue_dma_pad(q, 4 - 1);
		// GFP_NOIO keeps the allocation from starting disk I/O and waiting for it while a device
		// is still being set up.
		void *buf = kmalloc(ATAPI_MAX_DRAIN, GFP_NOIO);
		if (!buf) {
			ata_dev_err(dev, "drain buffer allocation failed\n");
			return -ENOMEM;
		}
		/* A queue with no segment to spare gets no drain, and the buffer is not kept. */
		if (blk_queue_dma_drain(q, atapi_drain_needed, buf, ATAPI_MAX_DRAIN))
			kfree(buf);
	} else {
		sdev->sector_size = ata_id_logical_sector_size(dev->id);
		sdev->manage_start_stop = 1;
	}

	/* The block layer takes alignment masks up to a page. */
	if (sdev->sector_size > PAGE_SIZE)
		ata_dev_warn(dev, "sector_size=%u > PAGE_SIZE, PIO may malfunction\n", sdev->sector_size);
	// The mask works because sector sizes are powers of two: 512 bytes give 511, 4096 give 4095.
	unsigned mask = sdev->sector_size - 1;
	if (mask > PAGE_SIZE - 1)
		mask = PAGE_SIZE - 1;
	blk_queue_update_dma_alignment(q, int(mask));

	if (dev->flags & ATA_DFLAG_AN)
		sdev->supported_events |= 1ul << SDEV_EVT_MEDIA_CHANGE;

	if (dev->flags & ATA_DFLAG_NCQ) {
		// The smallest of host limit, drive limit and 31 wins: a drive reporting 32 on a host that
		// allows 31 or more gets 31.
		int depth = sdev->host->can_queue;
		depth = min(depth, int(ata_id_queue_depth(dev->id)));
		depth = min(depth, int(ATA_MAX_QUEUE_DEPTH));
		scsi_adjust_queue_depth(sdev, MSG_SIMPLE_TAG, depth);
	}

	// The cache flush is not a queued command, so the block layer must not mix it with commands in
	// flight.
	blk_queue_flush_queueable(q, false);
	dev->sdev = sdev;
	return 0;
}
EXPORT_SYMBOL(ata_scsi_dev_config);

int ata_scsi_slave_config(scsi_device *sdev)
{
	ata_port *ap = shost_port(sdev->host);
	ata_scsi_sdev_config(sdev);
	// With no matching ATA device the general flags are all that is set, and the call still
	// succeeds.
	ata_device *dev = ata_scsi_find_dev_any(ap, sdev);
	if (dev)
		return ata_scsi_dev_config(sdev, dev);
	return 0;
}
EXPORT_SYMBOL(ata_scsi_slave_config);

void ata_scsi_slave_destroy(scsi_device *sdev)
{
	ata_port *ap = shost_port(sdev->host);
	blk_queue *q = sdev->request_queue;

	/* Without error handling nobody detaches the device; its drain buffer goes all the same. */
	if (ap->ops->error_handler) {
		guard<irqsave> g;
		ata_device *dev = ata_scsi_find_dev_any(ap, sdev);
		// If the hot-plug task has already taken the pointer away, the device is on its way out
		// and error handling need not be called.
		if (dev && dev->sdev == sdev) {
			/* Error handling detaches and disables the device. */
			dev->sdev = nullptr;
			dev->flags |= ATA_DFLAG_DETACH;
			ata_port_schedule_eh(ap);
		}
	}
	kfree(q->dma_drain_buffer);
	q->dma_drain_buffer = nullptr;
	q->dma_drain_size = 0;
}
EXPORT_SYMBOL(ata_scsi_slave_destroy);

int __ata_change_queue_depth(ata_port *ap, scsi_device *sdev, int queue_depth, int reason)
{
	if (reason != SCSI_QDEPTH_DEFAULT)
		return -EOPNOTSUPP;
	// A depth below 1 or equal to the current one changes nothing and reports the depth in force.
	if (queue_depth < 1 || queue_depth == sdev->queue_depth)
		return sdev->queue_depth;

	ata_device *dev = ata_scsi_find_dev(ap, sdev);
	if (!dev)
		return sdev->queue_depth;

	{
		guard<irqsave> g;
		// NCQ is first allowed again and then switched off if the new depth is 1 or the device
		// cannot queue (no NCQ, or PIO only). Raising the depth from 1 to 8 therefore turns NCQ
		// back on.
		dev->flags &= ~ATA_DFLAG_NCQ_OFF;
		if (queue_depth == 1 || (dev->flags & (ATA_DFLAG_NCQ | ATA_DFLAG_PIO)) != ATA_DFLAG_NCQ) {
			dev->flags |= ATA_DFLAG_NCQ_OFF;
			queue_depth = 1;
		}
	}

	// Clamping may land on the depth already set: at 31, a request for 64 becomes 31 and ends in
	// -EINVAL below.
	queue_depth = min(queue_depth, sdev->host->can_queue);
	queue_depth = min(queue_depth, int(ata_id_queue_depth(dev->id)));
	queue_depth = min(queue_depth, int(ATA_MAX_QUEUE_DEPTH));
	if (sdev->queue_depth == queue_depth)
		return -EINVAL;
	scsi_adjust_queue_depth(sdev, MSG_SIMPLE_TAG, queue_depth);
	return queue_depth;
}
EXPORT_SYMBOL(__ata_change_queue_depth);

int ata_scsi_change_queue_depth(scsi_device *sdev, int queue_depth, int reason)
{
	return __ata_change_queue_depth(shost_port(sdev->host), sdev, queue_depth, reason);
}
EXPORT_SYMBOL(ata_scsi_change_queue_depth);

int ata_std_bios_param(scsi_device *, block_device *, u64 capacity, int geom[])
{
	// Made-up geometry of 255 heads and 63 sectors, 16065 sectors a cylinder. 1953525168 sectors
	// give 121601 cylinders; the remainder is dropped.
	geom[0] = 255;
	geom[1] = 63;
	geom[2] = int(div_u64(capacity, 255 * 63));
	return 0;
}
EXPORT_SYMBOL(ata_std_bios_param);

void ata_scsi_unlock_native_capacity(scsi_device *sdev)
{
	ata_port *ap = shost_port(sdev->host);
	{
		guard<irqsave> g;
		ata_device *dev = ata_scsi_find_dev(ap, sdev);
		// Only a device that shows fewer sectors than it natively has needs the reset; for others
		// the wait below is all that happens.
		if (dev && dev->n_sectors < dev->n_native_sectors) {
			dev->flags |= ATA_DFLAG_UNLOCK_HPA;
			dev->link->eh_info.action |= ATA_EH_RESET;
			ata_port_schedule_eh(ap);
		}
	}
	// Waiting sleeps, so it must come after the masked section has ended.
	ata_port_wait_eh(ap);
}
EXPORT_SYMBOL(ata_scsi_unlock_native_capacity);

int ata_scsi_add_hosts(ata_host *host, scsi_host_template *sht)
{
	unsigned i;
	int rc;

	/* Without a template (the library's own port rigs) the ports stay without SCSI hosts. */
	if (!sht)
		return 0;
	for (i = 0; i < host->n_ports; i++) {
		ata_port *ap = host->ports[i];
		Scsi_Host *shost = scsi_host_alloc(sht, sizeof(ata_port *));
		if (!shost) {
			rc = -ENOMEM;
			goto err_alloc;
		}
		shost->eh_noresume = 1;
		*static_cast<ata_port **>(shost_priv(shost)) = ap;
		// Set before the host is registered, since scanning and removal reach the SCSI host
		// through the port.
		ap->scsi_host = shost;
		shost->transportt = ata_scsi_transport_template;
		shost->unique_id = unsigned(ap->print_id);
		shost->max_id = 16;
		shost->max_lun = 1;
		shost->max_channel = 1;
		shost->max_cmd_len = 16;
		/* qc_defer decides deferral and must see every command. */
		shost->max_host_blocked = 1;

		rc = scsi_add_host_with_dma(shost, &ap->tdev, ap->host->dev);
		if (rc)
			goto err_add;
	}
	return 0;

// The host that failed to register is only put, as there is nothing to remove. Falling through,
// the loop then removes and puts the earlier ones: a failure at port 2 puts port 2's, then undoes
// 1 and 0.
err_add:
	scsi_host_put(host->ports[i]->scsi_host);
	host->ports[i]->scsi_host = nullptr;
err_alloc:
	while (i-- > 0) {
		Scsi_Host *shost = host->ports[i]->scsi_host;
		scsi_remove_host(shost);
		scsi_host_put(shost);
		host->ports[i]->scsi_host = nullptr;
	}
	return rc;
}

// Gives each enabled device without a SCSI device one, and looks for any left over. A synchronous
// caller retries here; otherwise the hot-plug task is queued to try again in about a second.
void ata_scsi_scan_host(ata_port *ap, int sync)
{
	int tries = 5;
	ata_device *last_failed_dev = nullptr;
	ata_link *link;
	ata_device *dev;

	if (!ap->scsi_host)
		return;
repeat:
	ata_for_each_link(link, ap, EDGE) {
		ata_for_each_dev(dev, link, ENABLED) {
			if (dev->sdev)
				continue;
			unsigned channel, id;
			ata_scsi_dev_address(dev, &channel, &id);
			scsi_device *sdev = __scsi_add_device(ap->scsi_host, channel, id, 0, nullptr);
			if (!IS_ERR(sdev)) {
				dev->sdev = sdev;
				// The reference returned by the add is dropped at once: dev->sdev is a plain
				// pointer, which the detach and destroy paths clear.
				scsi_device_put(sdev);
			} else {
				dev->sdev = nullptr;
			}
		}
	}

	/* The first device still without a SCSI device, if any. */
	ata_device *missing = nullptr;
	ata_for_each_link(link, ap, EDGE) {
		ata_for_each_dev(dev, link, ENABLED) {
			if (!dev->sdev) {
				missing = dev;
				goto found;
			}
		}
	}
found:
	if (!missing)
		return;

	if (sync) {
		// A different first missing device counts as progress and costs no try. If the same one
		// stays missing, there are six passes with five waits of 100 ms before the work goes to
		// the hot-plug task.
		if (missing != last_failed_dev) {
			last_failed_dev = missing;
			msleep(100);
			goto repeat;
		}
		if (--tries) {
			msleep(100);
			goto repeat;
		}
		ata_port_err(ap, "WARNING: synchronous SCSI scan failed without making any progress, switching to async\n");
	}
	queue_delayed_work(system_long_wq, &ap->hotplug_task, round_jiffies_relative(HZ));
}

void ata_scsi_hotplug(work_item *work)
{
	ata_port *ap = container_of(work, ata_port, hotplug_task.work);

	if ((ap->pflags & ATA_PFLAG_UNLOADING) || !ap->scsi_host)
		return;
	mutex_lock(&ap->scsi_scan_mutex);
	// Detaching must come before the scan: the scan skips devices whose sdev is set, so a new disk
	// in the same place would otherwise not be added.
	ata_scsi_handle_link_detach(&ap->link);
	if (ap->pmp_link)
		for (unsigned i = 0; i < SATA_PMP_MAX_PORTS; i++)
			ata_scsi_handle_link_detach(&ap->pmp_link[i]);
	ata_scsi_scan_host(ap, 0);
	mutex_unlock(&ap->scsi_scan_mutex);
}

int ata_scsi_user_scan(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun)
{
	ata_port *ap = shost_port(shost);
	int devno, rc = 0;

	if (!ap->ops->error_handler)
		return -EOPNOTSUPP;
	if (lun != SCAN_WILD_CARD && lun)
		return -EINVAL;

	if (!sata_pmp_attached(ap)) {
		if (channel != SCAN_WILD_CARD && channel)
			return -EINVAL;
		// The id names the device here, the channel being 0; behind a port multiplier it is the
		// other way round. -1 stands for all devices.
		devno = id == SCAN_WILD_CARD ? -1 : int(id);
	} else {
		if (id != SCAN_WILD_CARD && id)
			return -EINVAL;
		devno = channel == SCAN_WILD_CARD ? -1 : int(channel);
	}

	{
		guard<irqsave> g;
		if (devno == -1) {
			ata_link *link;
			ata_for_each_link(link, ap, EDGE) {
				link->eh_info.probe_mask |= (1u << ATA_MAX_DEVICES) - 1;
				link->eh_info.action |= ATA_EH_RESET;
			}
		} else {
			// A stand-alone address for the lookup, which takes a SCSI device; it is never
			// registered and only channel and id are filled in.
			scsi_device probe = {};
			probe.channel = sata_pmp_attached(ap) ? unsigned(devno) : 0;
			probe.id = sata_pmp_attached(ap) ? 0 : unsigned(devno);
			ata_device *dev = ata_scsi_find_dev_any(ap, &probe);
			if (dev) {
				dev->link->eh_info.probe_mask |= 1u << dev->devno;
				dev->link->eh_info.action |= ATA_EH_RESET;
			} else {
				rc = -EINVAL;
			}
		}
		if (rc == 0)
			ata_port_schedule_eh(ap);
	}
	if (rc == 0)
		ata_port_wait_eh(ap);
	return rc;
}
EXPORT_SYMBOL(ata_scsi_user_scan);

void ata_scsi_dev_rescan(work_item *work)
{
	ata_port *ap = container_of(work, ata_port, scsi_rescan_task);
	ata_link *link;
	ata_device *dev;

	mutex_lock(&ap->scsi_scan_mutex);
	unsigned long flags = local_irq_save();
	ata_for_each_link(link, ap, EDGE) {
		ata_for_each_dev(dev, link, ENABLED) {
			scsi_device *sdev = dev->sdev;
			// Rescanning sleeps, so interrupts are unmasked around it; the reference keeps the
			// SCSI device from being freed meanwhile. A device already going away yields no
			// reference and is skipped.
			if (!sdev || scsi_device_get(sdev))
				continue;
			local_irq_restore(flags);
			scsi_rescan_device(&sdev->sdev_gendev);
			scsi_device_put(sdev);
			flags = local_irq_save();
		}
	}
	local_irq_restore(flags);
	mutex_unlock(&ap->scsi_scan_mutex);
}

int ata_scsi_offline_dev(ata_device *dev)
{
	// Returns 1 if there was a SCSI device to take offline, 0 if there was none.
	if (dev->sdev) {
		scsi_device_set_state(dev->sdev, SDEV_OFFLINE);
		return 1;
	}
	return 0;
}

void ata_scsi_media_change_notify(ata_device *dev)
{
	// GFP_ATOMIC lets this run where sleeping is not allowed; without a SCSI device the event is
	// dropped.
	if (dev->sdev)
		sdev_evt_send_simple(dev->sdev, SDEV_EVT_MEDIA_CHANGE, GFP_ATOMIC);
}
