/*
 * Bus scanning: turns a registered host into targets and logical units
 * by asking each LUN what it is (INQUIRY), learning which LUNs exist
 * (REPORT LUNS, or probing one after another), applying the quirk list
 * and making every unit found visible. Scans run at once, in an async
 * worker (the default, devices appearing in the order the scans began),
 * or not at all.
 */
#include <qarno/async.h>
#include <qarno/attribute_container.h>
#include <qarno/blkdev.h>
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/irqflags.h>
#include <qarno/module.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_devinfo.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_scan.h>
#include <qarno/scsi/scsi_transport.h>
#include <asm/traps.h>
#include "scsi_priv.h"

// Walks from host to channel to target to LUN, and turns each LUN that answers INQUIRY into a unit
// with its queue and settings. A target is entered through LUN 0; its answer and quirk flags
// decide whether REPORT LUNS or a count upwards finds the rest, and both end in
// scsi_probe_and_add_lun. Each host's scan_mutex keeps its scans apart, and scanning_hosts puts
// the async scans of all hosts in one queue, where each entry completes the next. During an async
// scan units stay out of sysfs until scsi_finish_async_scan adds them in its turn. Targets are
// shared through reap_ref, so each scsi_alloc_target is paired with scsi_target_reap and
// put_device.
enum { SCSI_SCAN_NO_RESPONSE = 0, SCSI_SCAN_TARGET_PRESENT = 1, SCSI_SCAN_LUN_PRESENT = 2 };

// Only "sync" and "none" are tested for, so any other text means an async scan. Six bytes hold
// "async" and its NUL.
char scsi_scan_type[6] = "async";
static param_string_arg scan_arg = {sizeof(scsi_scan_type), scsi_scan_type};
kernel_param_named("scsi_mod.scan", scan_arg, param_ops_string, 0444);

// Bounds only the sequential scan, whose loop starts at LUN 1: with the default of 1 it probes
// nothing unless a quirk flag raises the bound.
unsigned max_scsi_luns = 1;
kernel_param_named("scsi_mod.max_luns", max_scsi_luns, param_ops_uint, 0644);
// With the header entry, 511 LUNs take (511 + 1) * 8 = 4096 bytes of buffer.
unsigned max_scsi_report_luns = 511;
kernel_param_named("scsi_mod.max_report_luns", max_scsi_report_luns, param_ops_uint, 0644);
// In seconds; scsi_probe_lun adds half a second, so 20 gives 20500 ms.
unsigned scsi_inq_timeout = 20;
kernel_param_named("scsi_mod.inq_timeout", scsi_inq_timeout, param_ops_uint, 0644);

namespace {

// Stands in for vendor, model and revision until INQUIRY has answered. Its 16 characters cover the
// widest of them, the model, which is read by width and not up to a NUL.
const char null_names[] = "nullnullnullnull";

// A place in the queue of async scans. An entry with a null shost belongs to a caller that only
// waits for those ahead of it.
struct async_scan_entry {
	list_head list;
	Scsi_Host *shost;
	completion prev_finished;
};

// In the order the scans began; the head is the entry whose turn it is. Entries are added and
// removed with local interrupts off.
LIST_HEAD(scanning_hosts);

// Four characters are enough to tell "sync" and "none" from "async", which begins with "asyn".
bool scan_mode(const char *mode) { return !strncmp(scsi_scan_type, mode, 4); }

// Waits for the scans queued so far by joining the queue as one more entry; scans that begin later
// line up behind it and are not waited for.
void scsi_complete_async_scans()
{
	if (list_empty(&scanning_hosts))
		return;
	async_scan_entry *data;
	// There is no way to report failure to the caller, so the allocation is repeated until it
	// succeeds.
	while (!(data = static_cast<async_scan_entry *>(kmalloc(sizeof(*data), GFP_KERNEL))))
		msleep(1);
	data->shost = nullptr;
	init_completion(&data->prev_finished);
	unsigned long lflags = local_irq_save();
	// The allocation may have slept while the last scan finished. On an empty list nobody would be
	// left to complete this entry, and the wait would never end.
	if (list_empty(&scanning_hosts)) {
		local_irq_restore(lflags);
		kfree(data);
		return;
	}
	list_add_tail(&data->list, &scanning_hosts);
	local_irq_restore(lflags);
	printk(KERN_INFO "scsi: waiting for bus probes to complete ...\n");
	wait_for_completion(&data->prev_finished);
	lflags = local_irq_save();
	list_del(&data->list);
	// Passes the turn on; without this the next scan in the queue would wait forever.
	if (!list_empty(&scanning_hosts))
		complete(&list_first_entry(&scanning_hosts, async_scan_entry, list)->prev_finished);
	local_irq_restore(lflags);
	kfree(data);
}

/* Waits for the other hosts' scans unless this host is one of them. */
void wait_others(Scsi_Host *shost)
{
	// A host in an async scan has its own entry in the queue. Waiting behind it under scan_mutex
	// would block the very scan that has to finish first.
	if (!shost->async_scan)
		scsi_complete_async_scans();
}

// Undoes scsi_alloc_target and drops the reference from device_initialize. The memory goes in
// scsi_target_dev_release, once the last other holder has let go.
void scsi_target_destroy(scsi_target *starget)
{
	device *dev = &starget->dev;
	Scsi_Host *shost = dev_to_shost(dev->parent);
	transport_destroy_device(dev);
	if (shost->hostt->target_destroy)
		shost->hostt->target_destroy(starget);
	// __scsi_find_target walks this list under the same lock.
	unsigned long flags = scsi_host_lock_irqsave(shost);
	list_del_init(&starget->siblings);
	scsi_host_unlock_irqrestore(shost, flags);
	put_device(dev);
}

void scsi_target_dev_release(device *dev)
{
	// The parent is read before kfree, as dev lies inside the memory being freed, and is released
	// last, since the target held a reference on it.
	device *parent = dev->parent;
	kfree(to_scsi_target(dev));
	put_device(parent);
}

const device_type scsi_target_type = {.name = "scsi_target", .release = scsi_target_dev_release};

// The second half of scsi_target_reap for a target that went past STARGET_CREATED: it is taken out
// of the device tree before it is destroyed.
void scsi_target_reap_usercontext(work_item *work)
{
	scsi_target *starget = container_of(work, scsi_target, ew.work);
	transport_remove_device(&starget->dev);
	device_del(&starget->dev);
	scsi_target_destroy(starget);
}

/* The host's target at channel and id, referenced; host lock held. */
scsi_target *__scsi_find_target(device *parent, unsigned channel, unsigned id)
{
	Scsi_Host *shost = dev_to_shost(parent);
	scsi_target *st;
	list_for_each_entry(st, &shost->__targets, siblings)
		if (st->id == id && st->channel == channel) {
			get_device(&st->dev);
			return st;
		}
	return nullptr;
}

// Returns the existing or a new target with one reap_ref and one device reference for the caller,
// who gives them back with scsi_target_reap and put_device. The new target is built before the
// lookup, because the allocation may sleep and the host lock is held from the lookup to the
// insertion.
scsi_target *scsi_alloc_target(device *parent, unsigned channel, unsigned id)
{
	Scsi_Host *shost = dev_to_shost(parent);
	// The transport's per-target data follows the structure in the same allocation.
	size_t size = sizeof(scsi_target) + (shost->transportt ? unsigned(shost->transportt->target_size) : 0);
	auto *starget = static_cast<scsi_target *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!starget) {
		printk(KERN_ERR "%s: allocation failure\n", "scsi_alloc_target");
		return nullptr;
	}
	device *dev = &starget->dev;
	device_initialize(dev);
	starget->reap_ref = 1;
	dev->parent = get_device(parent);
	dev_set_name(dev, "target%d:%d:%d", shost->host_no, channel, id);
	dev->bus = &scsi_bus_type;
	dev->type = &scsi_target_type;
	starget->id = id;
	starget->channel = channel;
	starget->can_queue = 0;
	INIT_LIST_HEAD(&starget->siblings);
	INIT_LIST_HEAD(&starget->devices);
	starget->state = STARGET_CREATED;
	starget->scsi_level = SCSI_2;
	starget->max_target_blocked = SCSI_DEFAULT_TARGET_BLOCKED;
retry:
	unsigned long flags = scsi_host_lock_irqsave(shost);
	scsi_target *found = __scsi_find_target(parent, channel, id);
	if (found) {
		// A live target is shared: reap_ref is raised under the lock, so a reap running at the
		// same time cannot take it to zero in between. The spare new one is freed through its
		// release.
		if (found->state != STARGET_DEL) {
			found->reap_ref++;
			scsi_host_unlock_irqrestore(shost, flags);
			put_device(dev);
			return found;
		}
		scsi_host_unlock_irqrestore(shost, flags);
		/* Its removal is queued; let it finish before a new one takes the name. */
		put_device(&found->dev);
		flush_scheduled_work();
		goto retry;
	}
	list_add_tail(&starget->siblings, &shost->__targets);
	scsi_host_unlock_irqrestore(shost, flags);
	transport_setup_device(dev);
	if (shost->hostt->target_alloc) {
		int error = shost->hostt->target_alloc(starget);
		if (error) {
			dev_printk(KERN_ERR, dev, "target allocation failed, error %d\n", error);
			scsi_target_destroy(starget);
			return nullptr;
		}
	}
	// The reference from device_initialize belongs to the target until scsi_target_destroy drops
	// it; this one is the caller's, matching what __scsi_find_target takes for a found target.
	get_device(dev);
	return starget;
}

void sdev_set_names(scsi_device *sdev)
{
	sdev->vendor = null_names;
	sdev->model = null_names;
	sdev->rev = null_names;
}

// Builds a unit in SDEV_CREATED with placeholder names and a queue, before any command has been
// sent to it. It holds a reference on its target. Null means that memory, the queue or the
// driver's slave_alloc failed, with everything undone.
scsi_device *scsi_alloc_sdev(scsi_target *starget, unsigned lun, void *hostdata)
{
	Scsi_Host *shost = dev_to_shost(starget->dev.parent);
	size_t size = sizeof(scsi_device) + (shost->transportt ? unsigned(shost->transportt->device_size) : 0);
	auto *sdev = static_cast<scsi_device *>(kmalloc(size, GFP_ATOMIC | __GFP_ZERO));
	if (!sdev) {
		printk(KERN_ERR "%s: Allocation failure during SCSI scanning, some SCSI devices might not be "
				"configured\n", "scsi_alloc_sdev");
		return nullptr;
	}
	sdev->host = shost;
	sdev_set_names(sdev);
	sdev->queue_ramp_up_period = 120 * HZ;
	sdev->id = starget->id;
	sdev->lun = lun;
	sdev->channel = starget->channel;
	sdev->sdev_state = SDEV_CREATED;
	INIT_LIST_HEAD(&sdev->siblings);
	INIT_LIST_HEAD(&sdev->same_target_siblings);
	INIT_LIST_HEAD(&sdev->cmd_list);
	INIT_LIST_HEAD(&sdev->starved_entry);
	INIT_LIST_HEAD(&sdev->event_list);
	INIT_WORK(&sdev->event_work, scsi_evt_thread);
	INIT_WORK(&sdev->requeue_work, scsi_requeue_run_queue);
	sdev->sdev_gendev.parent = get_device(&starget->dev);
	sdev->sdev_target = starget;
	sdev->hostdata = hostdata;
	sdev->max_device_blocked = SCSI_DEFAULT_DEVICE_BLOCKED;
	sdev->type = char(-1);
	// Cleared by scsi_add_lun unless the quirk list says otherwise, and by hand in
	// scsi_get_host_dev, which never probes.
	sdev->borken = 1;

	sdev->request_queue = scsi_alloc_queue(sdev);
	if (!sdev->request_queue) {
		// Before scsi_sysfs_device_initialize the unit is undone by hand, target reference
		// included; after it, __scsi_remove_device does the work, as in the slave_alloc failure
		// below.
		put_device(&starget->dev);
		kfree(sdev);
		printk(KERN_ERR "%s: Allocation failure during SCSI scanning, some SCSI devices might not be "
				"configured\n", "scsi_alloc_sdev");
		return nullptr;
	}
	if (!blk_get_queue(sdev->request_queue))
		printk(KERN_WARNING "scsi_alloc_sdev: queue reference refused\n");
	sdev->request_queue->queuedata = sdev;
	scsi_adjust_queue_depth(sdev, 0, shost->cmd_per_lun);
	scsi_sysfs_device_initialize(sdev);

	if (shost->hostt->slave_alloc) {
		int ret = shost->hostt->slave_alloc(sdev);
		if (ret) {
			/* -ENXIO means the driver knows no such unit: no need to say so. */
			if (ret != -ENXIO)
				printk(KERN_ERR "%s: Allocation failure during SCSI scanning, some SCSI devices "
						"might not be configured\n", "scsi_alloc_sdev");
			__scsi_remove_device(sdev);
			return nullptr;
		}
	}
	return sdev;
}

/* Nothing printable survives a NUL, and nothing outside 0x20-0x7e at all. */
void sanitize_inquiry_string(unsigned char *s, int len)
{
	// Once set it stays set: "AB", a NUL, then "CD" becomes "AB" and three blanks.
	bool terminated = false;
	for (; len > 0; --len, ++s) {
		if (*s == 0)
			terminated = true;
		if (terminated || *s < 0x20 || *s > 0x7e)
			*s = ' ';
	}
}

// Sends INQUIRY in up to three passes: a short one, a longer one if the answer or the quirks allow
// it, and the short one again if the longer failed. Leaves the data in inq_result, the quirk flags
// in *bflags, and the length and level in the unit; returns -EIO if no pass succeeded.
int scsi_probe_lun(scsi_device *sdev, unsigned char *inq_result, int result_len, unsigned *bflags)
{
	// 36 bytes reach just to the end of the revision field, at bytes 32 to 35.
	int first_inquiry_len = sdev->inquiry_len ? sdev->inquiry_len : 36;
	int try_inquiry_len = first_inquiry_len;
	int response_len = 0;
	int pass = 1, result = 0;
	*bflags = 0;
next_pass:
	for (int count = 0; count < 3; ++count) {
		unsigned char cmd[16] = {};
		scsi_sense_hdr sshdr;
		int resid = 0;
		cmd[0] = INQUIRY;
		cmd[4] = u8(try_inquiry_len);
		// Bytes the unit does not send must read as zero, not as leftovers of an earlier try.
		memset(inq_result, 0, size_t(try_inquiry_len));
		result = scsi_execute_req(sdev, cmd, DMA_FROM_DEVICE, inq_result, unsigned(try_inquiry_len), &sshdr,
					  int(msecs_to_jiffies(scsi_inq_timeout * 1000 + 500)), 3, &resid);
		if (result) {
			// A unit attention with these codes reports an earlier event such as a reset or a
			// medium change, not a refusal of INQUIRY, so the command is worth repeating.
			if ((driver_byte(result) & DRIVER_SENSE) && scsi_sense_valid(&sshdr) &&
			    sshdr.sense_key == UNIT_ATTENTION && (sshdr.asc == 0x28 || sshdr.asc == 0x29) &&
			    sshdr.ascq == 0)
				continue;
		} else if (resid == try_inquiry_len) {
			/* Nothing came back at all: ask again. */
			continue;
		}
		break;
	}
	if (result == 0) {
		sanitize_inquiry_string(inq_result + 8, 8);
		sanitize_inquiry_string(inq_result + 16, 16);
		sanitize_inquiry_string(inq_result + 32, 4);
		// Byte 4 counts the bytes after itself: 31 there means 36 in all. Totals over 255 do not
		// fit the one-byte length in the command, so the first length is used instead.
		response_len = inq_result[4] + 5;
		if (response_len > 255)
			response_len = first_inquiry_len;
		*bflags = scsi_get_device_flags(sdev, inq_result + 8, inq_result + 16);
		if (pass == 1) {
			int next_inquiry_len;
			if (*bflags & BLIST_INQUIRY_36)
				next_inquiry_len = 36;
			else if (*bflags & BLIST_INQUIRY_58)
				next_inquiry_len = 58;
			else if (sdev->inquiry_len)
				next_inquiry_len = sdev->inquiry_len;
			else
				next_inquiry_len = response_len;
			// Asks again only for more data that still fits the buffer: with a first length of 36,
			// no quirks and byte 4 at 91, the second pass asks for 96 bytes.
			if (next_inquiry_len > try_inquiry_len && next_inquiry_len <= result_len) {
				try_inquiry_len = next_inquiry_len;
				pass = 2;
				goto next_pass;
			}
		}
	} else if (pass == 2) {
		printk(KERN_INFO "scsi scan: %d byte inquiry failed.  Consider BLIST_INQUIRY_36 for this device\n",
		       try_inquiry_len);
		try_inquiry_len = first_inquiry_len;
		// Pass 3 neither lengthens the request again nor falls back again, so the loop ends.
		pass = 3;
		goto next_pass;
	}
	if (result)
		return -EIO;
	// The shorter of what was asked for and what the unit says it has. It is raised to 36 below,
	// because vendor, model and revision are used up to byte 35.
	sdev->inquiry_len = u8(min(try_inquiry_len, response_len));
	if (sdev->inquiry_len < 36) {
		printk(KERN_INFO "scsi scan: INQUIRY result too short (%d), using 36\n", sdev->inquiry_len);
		sdev->inquiry_len = 36;
	}
	sdev->scsi_level = char(inq_result[2] & 0x07);
	// Makes room for CCS at 2: ANSI 1 with response format 1 becomes 2, ANSI 2 becomes 3, ANSI 5
	// becomes 6, while 0 and plain 1 stay.
	if (sdev->scsi_level >= 2 || (sdev->scsi_level == 1 && (inq_result[3] & 0x0f) == 1))
		sdev->scsi_level++;
	// The target takes the level of the unit probed last; the choice between REPORT LUNS and the
	// sequential scan reads it there.
	sdev->sdev_target->scsi_level = sdev->scsi_level;
	return 0;
}

// Fills the unit from its INQUIRY data and quirk flags, moves it to a working state and lets
// transport and driver configure it. Returns SCSI_SCAN_LUN_PRESENT, or SCSI_SCAN_NO_RESPONSE on
// failure, upon which the caller removes the unit.
int scsi_add_lun(scsi_device *sdev, unsigned char *inq_result, unsigned *bflags, bool async)
{
	unsigned len = max(unsigned(sdev->inquiry_len), 36u);
	// The caller frees its buffer, so the unit keeps a copy; vendor, model and rev point into it,
	// have no terminator and must be used with their widths.
	sdev->inquiry = static_cast<unsigned char *>(kmemdup(inq_result, len, GFP_ATOMIC));
	if (!sdev->inquiry)
		return SCSI_SCAN_NO_RESPONSE;
	sdev->vendor = reinterpret_cast<char *>(sdev->inquiry + 8);
	sdev->model = reinterpret_cast<char *>(sdev->inquiry + 16);
	sdev->rev = reinterpret_cast<char *>(sdev->inquiry + 32);

	if (!strncmp(sdev->vendor, "ATA     ", 8))
		sdev->allow_restart = 1;
	// The quirk replaces both the type and the removable bit that the unit reports.
	if (*bflags & BLIST_AS_CDROM) {
		sdev->type = TYPE_ROM;
		sdev->removable = 1;
	} else {
		sdev->type = char(inq_result[0] & 0x1f);
		sdev->removable = (inq_result[1] & 0x80) >> 7;
	}
	switch (sdev->type) {
	case TYPE_RBC:
	case TYPE_TAPE:
	case TYPE_DISK:
	case TYPE_PRINTER:
	case TYPE_MOD:
	case TYPE_PROCESSOR:
	case TYPE_SCANNER:
	case TYPE_MEDIUM_CHANGER:
	case TYPE_ENCLOSURE:
	case TYPE_COMM:
	case TYPE_RAID:
	case TYPE_OSD:
		sdev->writeable = 1;
		break;
	case TYPE_ROM:
	case TYPE_WORM:
		sdev->writeable = 0;
		break;
	default:
		// The scan goes on with an unknown type; writeable is left as it was.
		printk(KERN_INFO "scsi: unknown device type %d\n", sdev->type);
	}
	sdev->inq_periph_qual = char((inq_result[0] >> 5) & 7);
	// Follows removable for now; BLIST_NO_LOCKING further down can still clear it, so this has to
	// come first.
	sdev->lockable = sdev->removable;
	sdev->soft_reset = (inq_result[7] & 1) && ((inq_result[3] & 7) == 2);
	if (sdev->scsi_level >= SCSI_3 || (sdev->inquiry_len > 56 && inq_result[56] & 0x04))
		sdev->ppr = 1;
	if (inq_result[7] & 0x60)
		sdev->wdtr = 1;
	if (inq_result[7] & 0x10)
		sdev->sdtr = 1;

	dev_printk(KERN_NOTICE, &sdev->sdev_gendev, "%s %.8s %.16s %.4s PQ: %d ANSI: %d%s\n",
		   scsi_device_type(unsigned(sdev->type)), sdev->vendor, sdev->model, sdev->rev,
		   sdev->inq_periph_qual, inq_result[2] & 0x07, (inq_result[3] & 0x0f) == 1 ? " CCS" : "");

	// Needs all three: a level of SCSI_2 or more, the command queueing bit in byte 7, and no quirk
	// against tags.
	if (sdev->scsi_level >= SCSI_2 && (inq_result[7] & 2) && !(*bflags & BLIST_NO_TAGS))
		sdev->tagged_supported = 1;
	if (!(*bflags & BLIST_BAD_HANDSHAKE))
		sdev->borken = 0;
	if (*bflags & BLIST_NO_UPPER_DRIVER)
		sdev->no_uld_attach = 1;
	if (*bflags & BLIST_SELECT_WITHOUT_ATN)
		sdev->select_no_atn = 1;
	if (*bflags & BLIST_MAX_512_SECTORS)
		blk_queue_max_hw_sectors(sdev->request_queue, 512);
	if (*bflags & BLIST_NO_START_ON_ADD)
		sdev->no_start_on_add = 1;
	if (*bflags & BLIST_ONE_LUN_AT_A_TIME)
		sdev->sdev_target->single_lun = 1;
	sdev->use_10_for_rw = 1;
	if (*bflags & BLIST_SKIP_MODE_PAGE_08)
		sdev->skip_mode_page_8 = 1;
	if (*bflags & BLIST_SKIP_MODE_PAGE_3F)
		sdev->skip_mode_page_3f = 1;
	if (*bflags & BLIST_MODE_SENSE_10_FIRST)
		sdev->use_10_for_ms = 1;

	// SDEV_BLOCK is tried only if the step to SDEV_RUNNING is refused; the scan of this unit fails
	// when both are.
	if (scsi_device_set_state(sdev, SDEV_RUNNING) && scsi_device_set_state(sdev, SDEV_BLOCK)) {
		dev_printk(KERN_ERR, &sdev->sdev_gendev, "in wrong state %s to complete scan\n",
			   scsi_device_state_name(sdev->sdev_state));
		return SCSI_SCAN_NO_RESPONSE;
	}
	if (*bflags & BLIST_MODE_PAGE_3F_192)
		sdev->mode_sense_192 = 1;
	if (*bflags & BLIST_NO_LOCKING)
		sdev->lockable = 0;
	if (*bflags & BLIST_RETRY_HARDWARE_ERROR)
		sdev->retry_hwerror = 1;
	if (*bflags & BLIST_NO_PROTECTION)
		sdev->no_dif = 1;

	transport_configure_device(&sdev->sdev_gendev);
	// Called after the quirk flags are applied, so the driver has the last word on these settings.
	// -ENXIO turns the unit down without a message.
	if (sdev->host->hostt->slave_configure) {
		int ret = sdev->host->hostt->slave_configure(sdev);
		if (ret) {
			if (ret != -ENXIO)
				dev_printk(KERN_ERR, &sdev->sdev_gendev, "failed to configure device\n");
			return SCSI_SCAN_NO_RESPONSE;
		}
	}
	// Taken after slave_configure, which may have changed the queue depth.
	sdev->max_queue_depth = sdev->queue_depth;
	// In an async scan the unit stays out of sysfs for now; scsi_sysfs_add_devices adds it when
	// the host's turn comes.
	if (!async && scsi_sysfs_add_sdev(sdev))
		return SCSI_SCAN_NO_RESPONSE;
	return SCSI_SCAN_LUN_PRESENT;
}

// The command is sent for its effect on the drive: neither its status nor the 0x2a = 42 bytes it
// reads are looked at. They overwrite the INQUIRY buffer, of which scsi_add_lun has already made a
// copy.
void scsi_unlock_floptical(scsi_device *sdev, unsigned char *result)
{
	unsigned char cmd[16] = {MODE_SENSE, 0, 0x2e, 0, 0x2a, 0};
	printk(KERN_NOTICE "scsi: unlocking floptical drive\n");
	scsi_execute_req(sdev, cmd, DMA_FROM_DEVICE, result, 0x2a, nullptr, int(msecs_to_jiffies(2000)), 3,
			 nullptr);
}

// Well-known logical units have 0xc1 in the high byte of the 16-bit LUN, as in 0xc101.
bool scsi_is_wlun(unsigned lun) { return (lun & 0xff00) == 0xc100; }

// Probes one LUN and keeps the unit only for SCSI_SCAN_LUN_PRESENT. SCSI_SCAN_TARGET_PRESENT means
// the target answered but has no unit there, SCSI_SCAN_NO_RESPONSE that the probe or the setup
// failed. If sdevp is given and the unit is present, *sdevp receives it with a reference the
// caller must drop.
int scsi_probe_and_add_lun(scsi_target *starget, unsigned lun, unsigned *bflagsp, scsi_device **sdevp,
			   int rescan, void *hostdata)
{
	Scsi_Host *shost = dev_to_shost(starget->dev.parent);
	unsigned bflags;
	int res = SCSI_SCAN_NO_RESPONSE;
	unsigned char *result;
	scsi_device *sdev = scsi_device_lookup_by_target(starget, lun);
	if (sdev) {
		// A known unit is reported as present without a new INQUIRY, unless it is still in
		// SDEV_CREATED and this is no rescan; then it is probed like a new one.
		if (rescan || !scsi_device_created(sdev)) {
			if (sdevp)
				*sdevp = sdev;
			else
				scsi_device_put(sdev);
			if (bflagsp)
				*bflagsp = scsi_get_device_flags(sdev, reinterpret_cast<const unsigned char *>(sdev->vendor),
								 reinterpret_cast<const unsigned char *>(sdev->model));
			return SCSI_SCAN_LUN_PRESENT;
		}
		scsi_device_put(sdev);
	} else {
		sdev = scsi_alloc_sdev(starget, lun, hostdata);
	}
	if (!sdev)
		return SCSI_SCAN_NO_RESPONSE;

	result = static_cast<unsigned char *>(
		kmalloc(256, GFP_ATOMIC));
	if (!result)
		goto out_free_sdev;
	if (scsi_probe_lun(sdev, result, 256, &bflags))
		goto out_free_result;
	if (bflagsp)
		*bflagsp = bflags;
	// The top three bits of byte 0 are the peripheral qualifier: 0x7f gives 3.
	if ((result[0] >> 5) == 3 && !(bflags & BLIST_KEEP_PQ3)) {
		/* The target answered for a LUN it does not have. */
		res = SCSI_SCAN_TARGET_PRESENT;
		goto out_free_result;
	}
	// Type 0x1f with qualifier 1 (byte 0 is 0x3f) also means no unit here; for targets with
	// pdt_1f_for_no_lun the type alone is enough. Well-known LUNs are exempt, as they may answer
	// with that type.
	if (((result[0] >> 5) == 1 || starget->pdt_1f_for_no_lun) && (result[0] & 0x1f) == 0x1f &&
	    !scsi_is_wlun(lun)) {
		res = SCSI_SCAN_TARGET_PRESENT;
		goto out_free_result;
	}
	res = scsi_add_lun(sdev, result, &bflags, shost->async_scan);
	if (res == SCSI_SCAN_LUN_PRESENT && (bflags & BLIST_UNLOCK_KEY)) {
		sdev->lockable = 0;
		scsi_unlock_floptical(sdev, result);
	}
out_free_result:
	kfree(result);
out_free_sdev:
	if (res == SCSI_SCAN_LUN_PRESENT) {
		if (sdevp) {
			// A unit that can no longer be referenced is no use to the caller, so it is removed
			// and reported as absent.
			if (scsi_device_get(sdev) == 0) {
				*sdevp = sdev;
			} else {
				__scsi_remove_device(sdev);
				res = SCSI_SCAN_NO_RESPONSE;
			}
		}
	} else {
		// Reached for SCSI_SCAN_TARGET_PRESENT too: the unit was only needed to send the INQUIRY.
		__scsi_remove_device(sdev);
	}
	return res;
}

// Counts up from LUN 1, LUN 0 having been probed already, and stops at the first LUN without a
// unit unless the target may have gaps. With max_scsi_luns 32, a host max_lun of 16, level SCSI_2
// and no flags the bound drops to 8, so LUNs 1 to 7 are tried.
void scsi_sequential_lun_scan(scsi_target *starget, unsigned bflags, int scsi_level, int rescan)
{
	Scsi_Host *shost = dev_to_shost(starget->dev.parent);
	unsigned max_dev_lun = min(max_scsi_luns, shost->max_lun);
	bool sparse_lun = bflags & BLIST_SPARSE_LUNS;
	if (sparse_lun)
		max_dev_lun = shost->max_lun;
	if (bflags & BLIST_ALL_LUNS)
		max_dev_lun = shost->max_lun;
	if (bflags & BLIST_LUNS_BELOW_5)
		max_dev_lun = min(5u, max_dev_lun);
	// Before SCSI-3 the LUN had three bits in the command, which gives 0 to 7. This limit comes
	// last so that it also cuts the bounds raised above.
	if (scsi_level < SCSI_3 && !(bflags & BLIST_LUNS_PAST_7))
		max_dev_lun = min(8u, max_dev_lun);
	for (unsigned lun = 1; lun < max_dev_lun; ++lun)
		if (scsi_probe_and_add_lun(starget, lun, nullptr, nullptr, rescan, nullptr) != SCSI_SCAN_LUN_PRESENT &&
		    !sparse_lun)
			return;
}

const char *devname_of(char *buf, size_t size, Scsi_Host *shost, scsi_target *starget)
{
	snprintf(buf, size, "host %d channel %d id %d", shost->host_no, starget->channel, starget->id);
	return buf;
}

// Returns 1 when REPORT LUNS cannot be used or fails, which sends the caller to the sequential
// scan. 0 ends the scan of this target, also when only LUN 0 is wanted or memory runs out.
int scsi_report_lun_scan(scsi_target *starget, unsigned bflags, int rescan)
{
	Scsi_Host *shost = dev_to_shost(starget->dev.parent);
	char devname[64];
	int ret = 0;
	int result = 0;
	unsigned length, num_luns, max_luns, received = 0;
	unsigned char *lun_data;
	if (bflags & BLIST_NO_REPORT_LUNS)
		return 1;
	if (starget->scsi_level < SCSI_2 && starget->scsi_level != SCSI_UNKNOWN)
		return 1;
	// Older targets are asked only if the quirk list vouches for them and the host can address
	// more than the 8 LUNs a sequential scan would cover.
	if (starget->scsi_level < SCSI_3 && (!(bflags & BLIST_REPORT_LUNS_SCSI2) || shost->max_lun <= 8))
		return 1;
	if (bflags & BLIST_LUN0_ONLY)
		return 0;
	if (starget->no_report_luns)
		return 1;

	// REPORT LUNS goes to LUN 0, so a unit is made for it if there is none; it is removed again at
	// the end.
	scsi_device *sdev = scsi_device_lookup_by_target(starget, 0);
	if (!sdev) {
		sdev = scsi_alloc_sdev(starget, 0, nullptr);
		if (!sdev)
			return 0;
		if (scsi_device_get(sdev)) {
			__scsi_remove_device(sdev);
			return 0;
		}
	}
	devname_of(devname, sizeof(devname), shost, starget);

	/*
	 * One reading of the parameter sizes the buffer and bounds the walk;
	 * it is cut where the size would pass 32 bits, so a huge cap fails
	 * the allocation instead of wrapping to a small buffer.
	 */
	max_luns = max_scsi_report_luns;
	// The bound is 536870910, and (536870910 + 1) * 8 = 4294967288 still fits 32 bits.
	if (max_luns > 0xffffffffu / 8 - 1)
		max_luns = 0xffffffffu / 8 - 1;
	length = (max_luns + 1) * 8;
	lun_data = static_cast<unsigned char *>(
		kmalloc(length, GFP_ATOMIC));
	if (!lun_data) {
		printk(KERN_ERR "%s: allocation failure\n", "scsi_report_lun_scan");
		goto out;
	}
	{
		unsigned char cmd[16] = {REPORT_LUNS};
		scsi_put_be32(cmd + 6, length);
		// Clears the header, so that a stale list length cannot be taken for an answer.
		memset(lun_data, 0, 8);
		for (int retries = 0; retries < 3; retries++) {
			scsi_sense_hdr sshdr;
			int resid = 0;
			result = scsi_execute_req(sdev, cmd, DMA_FROM_DEVICE, lun_data, length, &sshdr,
						  int(msecs_to_jiffies(6000)), 3, &resid);
			if (result == 0) {
				// A residue outside the buffer leaves received at 0, and then no entry is walked.
				if (resid >= 0 && unsigned(resid) < length)
					received = length - unsigned(resid);
				break;
			}
			// Tries again after a unit attention or a failure without valid sense; any other sense
			// is a definite refusal.
			if (scsi_sense_valid(&sshdr) && sshdr.sense_key != UNIT_ATTENTION)
				break;
		}
	}
	if (result) {
		ret = 1;
		goto out_free;
	}
	length = scsi_get_be32(lun_data);
	// A list length of 24 bytes gives 24 / 8 + 1 = 4 entries: the header and three LUNs, walked as
	// 1 to 3.
	num_luns = length / 8 + 1; /* the header counts as the first entry */
	if (num_luns > max_luns + 1) {
		printk(KERN_WARNING "scsi: On %s only %d (max_scsi_report_luns) of %d luns reported, try increasing "
				    "max_scsi_report_luns.\n",
		       devname, max_luns, num_luns - 1);
		num_luns = max_luns + 1;
	}
	/* Entries past what the unit sent are stale buffer bytes, not LUNs. */
	if (num_luns > received / 8)
		num_luns = received / 8;
	for (unsigned i = 1; i < num_luns; i++) {
		const unsigned char *data = lun_data + i * 8;
		unsigned lun = scsilun_to_int(reinterpret_cast<const scsi_lun *>(data));
		// scsilun_to_int reads the first four bytes only, so a LUN using the others would be
		// mistaken for a different one.
		if (data[4] | data[5] | data[6] | data[7]) {
			char hex[17];
			for (int j = 0; j < 8; j++)
				snprintf(hex + 2 * j, 3, "%02x", data[j]);
			printk(KERN_WARNING "scsi: %s lun 0x%s has a LUN larger than currently supported.\n", devname,
			       hex);
		} else if (lun > shost->max_lun) {
			printk(KERN_WARNING "scsi: %s lun%d has a LUN larger than allowed by the host adapter\n",
			       devname, lun);
		} else {
			int res = scsi_probe_and_add_lun(starget, lun, nullptr, nullptr, rescan, nullptr);
			// The target itself listed this LUN, so a failed probe ends the walk;
			// SCSI_SCAN_TARGET_PRESENT only moves on to the next entry.
			if (res == SCSI_SCAN_NO_RESPONSE) {
				dev_printk(KERN_ERR, &sdev->sdev_gendev,
					   "Unexpected response from lun %d while scanning, scan aborted\n", lun);
				break;
			}
		}
	}
out_free:
	kfree(lun_data);
out:
	scsi_device_put(sdev);
	if (scsi_device_created(sdev))
		/* LUN 0 did not answer as a unit: it was only the way to the target. */
		__scsi_remove_device(sdev);
	return ret;
}

// Scans one LUN or, with SCAN_WILD_CARD, the whole target. Callers outside this chain go through
// scsi_scan_target, which takes scan_mutex and checks that the host still allows scans.
void __scsi_scan_target(device *parent, unsigned channel, unsigned id, unsigned lun, int rescan)
{
	Scsi_Host *shost = dev_to_shost(parent);
	unsigned bflags = 0;
	// This is the adapter's own id on the bus, where no target is to be looked for.
	if (shost->this_id == int(id))
		return;
	scsi_target *starget = scsi_alloc_target(parent, channel, id);
	if (!starget)
		return;
	if (lun != SCAN_WILD_CARD) {
		scsi_probe_and_add_lun(starget, lun, nullptr, nullptr, rescan, nullptr);
	} else {
		int res = scsi_probe_and_add_lun(starget, 0, &bflags, nullptr, rescan, nullptr);
		// If LUN 0 gave no usable answer, no further LUN is tried. bflags come from the probe of
		// LUN 0 and steer both ways of scanning.
		if (res == SCSI_SCAN_LUN_PRESENT || res == SCSI_SCAN_TARGET_PRESENT)
			if (scsi_report_lun_scan(starget, bflags, rescan) != 0)
				scsi_sequential_lun_scan(starget, bflags, starget->scsi_level, rescan);
	}
	// Returns both things scsi_alloc_target gave; a target on which no unit was found is destroyed
	// here.
	scsi_target_reap(starget);
	put_device(&starget->dev);
}

void scsi_scan_channel(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun, int rescan)
{
	if (id != SCAN_WILD_CARD) {
		__scsi_scan_target(&shost->shost_gendev, channel, id, lun, rescan);
		return;
	}
	for (unsigned n = 0; n < shost->max_id; ++n) {
		// With max_id 8 the reversed order is 7 down to 0.
		unsigned order_id = shost->reverse_ordering ? shost->max_id - n - 1 : n;
		__scsi_scan_target(&shost->shost_gendev, channel, order_id, lun, rescan);
	}
}

// Queues the host for an async scan. Null tells scsi_scan_host to scan in the calling thread,
// whether by choice or because no entry could be made.
async_scan_entry *scsi_prep_async_scan(Scsi_Host *shost)
{
	if (scan_mode("sync"))
		return nullptr;
	if (shost->async_scan) {
		printk("%s called twice for host %d", "scsi_prep_async_scan", shost->host_no);
		dump_stack();
		return nullptr;
	}
	auto *data = static_cast<async_scan_entry *>(kmalloc(sizeof(async_scan_entry), GFP_KERNEL));
	if (!data)
		return nullptr;
	// Keeps the host alive until scsi_finish_async_scan puts it, as the worker runs after the
	// caller has returned.
	data->shost = scsi_host_get(shost);
	if (!data->shost) {
		kfree(data);
		return nullptr;
	}
	init_completion(&data->prev_finished);
	// Under the mutex the flag cannot change in the middle of another scan of this host, which
	// reads it to decide about sysfs.
	mutex_lock(&shost->scan_mutex);
	unsigned long flags = scsi_host_lock_irqsave(shost);
	shost->async_scan = 1;
	scsi_host_unlock_irqrestore(shost, flags);
	mutex_unlock(&shost->scan_mutex);
	unsigned long lflags = local_irq_save();
	// Nobody is ahead to complete this entry, so it is completed in advance.
	if (list_empty(&scanning_hosts))
		complete(&data->prev_finished);
	list_add_tail(&data->list, &scanning_hosts);
	local_irq_restore(lflags);
	return data;
}

// Makes the units of an async scan visible together. If the host no longer allows scans, or sysfs
// refuses a unit, that unit is removed instead.
void scsi_sysfs_add_devices(Scsi_Host *shost)
{
	scsi_device *sdev;
	shost_for_each_device(sdev, shost) {
		if (sdev->sdev_state == SDEV_DEL)
			continue;
		if (!scsi_host_scan_allowed(shost) || scsi_sysfs_add_sdev(sdev) != 0)
			__scsi_remove_device(sdev);
	}
}

// Ends the async scan: waits for its turn, adds the units to sysfs, clears the flag and lets the
// next host go. The entry and the host reference from scsi_prep_async_scan are given up last.
void scsi_finish_async_scan(async_scan_entry *data)
{
	Scsi_Host *shost = data->shost;
	mutex_lock(&shost->scan_mutex);
	if (!shost->async_scan) {
		printk("%s called twice for host %d", "scsi_finish_async_scan", shost->host_no);
		dump_stack();
		mutex_unlock(&shost->scan_mutex);
		return;
	}
	// Probing may overlap with other hosts; only this wait puts the units in order, so it must
	// come before they are added.
	wait_for_completion(&data->prev_finished);
	scsi_sysfs_add_devices(shost);
	unsigned long flags = scsi_host_lock_irqsave(shost);
	shost->async_scan = 0;
	scsi_host_unlock_irqrestore(shost, flags);
	mutex_unlock(&shost->scan_mutex);
	unsigned long lflags = local_irq_save();
	// Done after the units are visible; passing the turn on earlier would let the next host's
	// units slip in between.
	list_del(&data->list);
	if (!list_empty(&scanning_hosts))
		complete(&list_first_entry(&scanning_hosts, async_scan_entry, list)->prev_finished);
	local_irq_restore(lflags);
	scsi_host_put(shost);
	kfree(data);
}

void do_scsi_scan_host(Scsi_Host *shost)
{
	// A driver with scan_finished finds its units itself and is only polled every 10 ms with the
	// time elapsed. The unsigned difference stays right when jiffies wraps.
	if (shost->hostt->scan_finished) {
		unsigned long start = jiffies;
		if (shost->hostt->scan_start)
			shost->hostt->scan_start(shost);
		while (!shost->hostt->scan_finished(shost, jiffies - start))
			msleep(10);
	} else {
		scsi_scan_host_selected(shost, SCAN_WILD_CARD, SCAN_WILD_CARD, SCAN_WILD_CARD, 0);
	}
}

void do_scan_async(void *_data, async_cookie_t)
{
	auto *data = static_cast<async_scan_entry *>(_data);
	do_scsi_scan_host(data->shost);
	scsi_finish_async_scan(data);
}

} // namespace

// Joins two-byte big-endian groups, the first group lowest: bytes 00 05 give 5, and 00 01 00 02
// give 0x00020001. Only the first four of the eight bytes are used.
unsigned scsilun_to_int(const scsi_lun *scsilun)
{
	unsigned lun = 0;
	for (unsigned i = 0; i < sizeof(lun); i += 2)
		lun |= unsigned(scsilun->scsi_lun[i] << 8 | scsilun->scsi_lun[i + 1]) << (i * 8);
	return lun;
}
EXPORT_SYMBOL(scsilun_to_int);

// The inverse of scsilun_to_int: 0x00020001 becomes 00 01 00 02, and the last four bytes are zero.
void int_to_scsilun(unsigned lun, scsi_lun *scsilun)
{
	memset(scsilun->scsi_lun, 0, sizeof(scsilun->scsi_lun));
	for (unsigned i = 0; i < sizeof(lun); i += 2) {
		scsilun->scsi_lun[i] = u8(lun >> 8);
		scsilun->scsi_lun[i + 1] = u8(lun);
		lun >>= 16;
	}
}
EXPORT_SYMBOL(int_to_scsilun);

// Targets are the devices that scsi_alloc_target gave this type, so comparing the address is
// enough.
bool scsi_is_target_device(const device *dev) { return dev->type == &scsi_target_type; }
EXPORT_SYMBOL(scsi_is_target_device);

// Gives back one reap_ref. The target goes only when that was the last and no unit is left on it.
void scsi_target_reap(scsi_target *starget)
{
	Scsi_Host *shost = dev_to_shost(starget->dev.parent);
	unsigned long flags = scsi_host_lock_irqsave(shost);
	scsi_target_state state = starget->state;
	bool empty = --starget->reap_ref == 0 && list_empty(&starget->devices);
	if (empty) {
		BUG_ON(state == STARGET_DEL);
		// Set under the host lock, so that scsi_alloc_target sees a dying target and waits instead
		// of sharing it.
		starget->state = STARGET_DEL;
	}
	scsi_host_unlock_irqrestore(shost, flags);
	if (!empty)
		return;
	// Such a target was never put into the device tree, so there is nothing to take out. Any other
	// needs device_del, which may sleep, and so goes to process context.
	if (state == STARGET_CREATED) {
		scsi_target_destroy(starget);
		return;
	}
	execute_in_process_context(scsi_target_reap_usercontext, &starget->ew);
}

// Returns the unit with a reference the caller must drop, or an error pointer: -ENODEV when
// scanning is off, not allowed or finds nothing, -ENOMEM when there is no target. rescan is 1, so
// a unit that already exists is returned as it is.
scsi_device *__scsi_add_device(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun, void *hostdata)
{
	scsi_device *sdev = static_cast<scsi_device *>(ERR_PTR(-ENODEV));
	device *parent = &shost->shost_gendev;
	if (scan_mode("none"))
		return sdev;
	scsi_target *starget = scsi_alloc_target(parent, channel, id);
	if (!starget)
		return static_cast<scsi_device *>(ERR_PTR(-ENOMEM));
	mutex_lock(&shost->scan_mutex);
	wait_others(shost);
	if (scsi_host_scan_allowed(shost))
		scsi_probe_and_add_lun(starget, lun, nullptr, &sdev, 1, hostdata);
	mutex_unlock(&shost->scan_mutex);
	scsi_target_reap(starget);
	put_device(&starget->dev);
	return sdev;
}
EXPORT_SYMBOL(__scsi_add_device);

int scsi_add_device(Scsi_Host *host, unsigned channel, unsigned target, unsigned lun)
{
	scsi_device *sdev = __scsi_add_device(host, channel, target, lun, nullptr);
	if (IS_ERR(sdev))
		return int(PTR_ERR(sdev));
	// Only the caller's reference is dropped; the unit stays attached.
	scsi_device_put(sdev);
	return 0;
}
EXPORT_SYMBOL(scsi_add_device);

void scsi_rescan_device(device *dev)
{
	if (!dev->driver)
		return;
	scsi_driver *drv = to_scsi_driver(dev->driver);
	// Holding the module keeps the driver's code loaded while rescan runs; a module on its way out
	// is skipped.
	if (try_module_get(drv->owner)) {
		if (drv->rescan)
			drv->rescan(dev);
		module_put(drv->owner);
	}
}
EXPORT_SYMBOL(scsi_rescan_device);

void scsi_scan_target(device *parent, unsigned channel, unsigned id, unsigned lun, int rescan)
{
	Scsi_Host *shost = dev_to_shost(parent);
	if (scan_mode("none"))
		return;
	mutex_lock(&shost->scan_mutex);
	wait_others(shost);
	if (scsi_host_scan_allowed(shost))
		__scsi_scan_target(parent, channel, id, lun, rescan);
	mutex_unlock(&shost->scan_mutex);
}
EXPORT_SYMBOL(scsi_scan_target);

// Channel and LUN limits are inclusive, the id limit is not: max_id 8 allows ids 0 to 7, and
// max_channel 0 allows channel 0. A return of 0 says that the address was valid, not that a unit
// was found.
int scsi_scan_host_selected(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun, int rescan)
{
	if ((channel != SCAN_WILD_CARD && channel > shost->max_channel) ||
	    (id != SCAN_WILD_CARD && id >= shost->max_id) || (lun != SCAN_WILD_CARD && lun > shost->max_lun))
		return -EINVAL;
	mutex_lock(&shost->scan_mutex);
	wait_others(shost);
	if (scsi_host_scan_allowed(shost)) {
		if (channel == SCAN_WILD_CARD)
			for (channel = 0; channel <= shost->max_channel; channel++)
				scsi_scan_channel(shost, channel, id, lun, rescan);
		else
			scsi_scan_channel(shost, channel, id, lun, rescan);
	}
	mutex_unlock(&shost->scan_mutex);
	return 0;
}

// With an entry the probing goes to a worker and this returns at once; without one the units are
// found before it returns.
void scsi_scan_host(Scsi_Host *shost)
{
	if (scan_mode("none"))
		return;
	async_scan_entry *data = scsi_prep_async_scan(shost);
	if (!data) {
		do_scsi_scan_host(shost);
		return;
	}
	async_schedule(do_scan_async, data);
}
EXPORT_SYMBOL(scsi_scan_host);

// Removes all units of the host. The lock is dropped for each removal and the list may change
// meanwhile, so the walk starts over; units in SDEV_DEL are passed over, or it would come back to
// the same one forever.
void scsi_forget_host(Scsi_Host *shost)
{
restart:
	unsigned long flags = scsi_host_lock_irqsave(shost);
	scsi_device *sdev;
	list_for_each_entry(sdev, &shost->__devices, siblings) {
		if (sdev->sdev_state == SDEV_DEL)
			continue;
		scsi_host_unlock_irqrestore(shost, flags);
		__scsi_remove_device(sdev);
		goto restart;
	}
	scsi_host_unlock_irqrestore(shost, flags);
}

// Gives a driver a unit at the adapter's own id, which the scan leaves out, to send commands
// through. It is never probed or added to sysfs here; null means failure or a host that allows no
// scans. scsi_free_host_dev takes it back.
scsi_device *scsi_get_host_dev(Scsi_Host *shost)
{
	scsi_device *sdev = nullptr;
	mutex_lock(&shost->scan_mutex);
	if (scsi_host_scan_allowed(shost)) {
		scsi_target *starget = scsi_alloc_target(&shost->shost_gendev, 0, unsigned(shost->this_id));
		if (starget) {
			sdev = scsi_alloc_sdev(starget, 0, nullptr);
			if (sdev)
				sdev->borken = 0;
			/* The unit keeps its target while it lasts; its release reaps it. */
			scsi_target_reap(starget);
			put_device(&starget->dev);
		}
	}
	mutex_unlock(&shost->scan_mutex);
	return sdev;
}
EXPORT_SYMBOL(scsi_get_host_dev);

void scsi_free_host_dev(scsi_device *sdev)
{
	// Catches an ordinary unit handed in by mistake, since only units at the adapter's own id come
	// from scsi_get_host_dev.
	BUG_ON(int(sdev->id) != sdev->host->this_id);
	__scsi_remove_device(sdev);
}
EXPORT_SYMBOL(scsi_free_host_dev);
