/*
 * The SCSI disk driver's registration, its per-disk records with their
 * names, numbers and references, probe and removal, and the cache flush
 * and spin-down of shutdown and power management.
 */
#include <qarno/async.h>
#include <qarno/blkdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/genhd.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/mempool.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/sd.h>

namespace {

DEFINE_IDA(sd_index_ida);
// Makes looking up a record and taking its references one step against sd_remove, which clears the
// driver data and drops its reference under the same lock.
DEFINE_MUTEX(sd_ref_mutex);
kmem_cache *sd_cdb_cache;

// Runs when the last reference to sdkp->dev goes. private_data is cleared before put_disk because
// others may still hold the gendisk, and __scsi_disk_get must then find null. The record is freed
// last, since its device pointer is needed for the put_device that matches get_device in sd_probe.
void scsi_disk_release(device *dev)
{
	scsi_disk *sdkp = to_scsi_disk(dev);
	gendisk *disk = sdkp->disk;
	ida_remove(&sd_index_ida, int(sdkp->index));
	disk->private_data = nullptr;
	put_disk(disk);
	put_device(&sdkp->device->sdev_gendev);
	kfree(sdkp);
}

// Takes two references, on the SCSI device and on the record, which scsi_disk_put gives back. The
// callers hold sd_ref_mutex. Null comes back before sd_probe_async has set private_data, after
// release, or when the SCSI device can no longer be taken.
scsi_disk *__scsi_disk_get(gendisk *disk)
{
	if (!disk->private_data)
		return nullptr;
	scsi_disk *sdkp = scsi_disk_of(disk);
	if (scsi_device_get(sdkp->device))
		return nullptr;
	get_device(&sdkp->dev);
	return sdkp;
}

// The second half of sd_probe, run from the async domain. It owns the reference that sd_probe took
// for it, so the record stays valid until the put_device at the end.
void sd_probe_async(void *data, async_cookie_t)
{
	auto *sdkp = static_cast<scsi_disk *>(data);
	scsi_device *sdp = sdkp->device;
	gendisk *gd = sdkp->disk;
	u32 index = sdkp->index;

	// Bits 4 to 7 of the index pick one of 16 majors, bits 0 to 3 the disk within it, and the bits
	// from 8 up stay in place in the minor. Index 17 gives major 65 and first minor 16; index 256
	// gives major 8 and first minor 256.
	gd->major = int(sd_major((index & 0xf0) >> 4));
	gd->first_minor = int(((index & 0xf) << 4) | (index & 0xfff00));
	gd->minors = SD_MINORS;
	gd->fops = &sd_fops;
	// This is the address of the driver member, not of the record. Once it is set, lookups through
	// the gendisk succeed.
	gd->private_data = &sdkp->driver;
	gd->queue = sdkp->device->request_queue;

	sdp->sector_size = 512;
	sdkp->capacity = 0;
	sdkp->media_present = 1;
	sdkp->write_protect = 0;
	sdkp->cache_override = 0;
	sdkp->write_cache = 0;
	sdkp->read_cache_disabled = 0;
	sdkp->app_tag_own = 0;
	sdkp->first_scan = 1;
	sdkp->max_medium_access_timeouts = 2;

	// The first pass runs while the disk is still out of reach; add_disk below makes it visible,
	// and a second pass follows.
	sd_revalidate_disk(gd);
	blk_queue_prep_rq(sdp->request_queue, sd_prep_fn);
	blk_queue_unprep_rq(sdp->request_queue, sd_unprep_fn);

	gd->driverfs_dev = &sdp->sdev_gendev;
	gd->flags = GENHD_FL_EXT_DEVT;
	if (sdp->removable) {
		gd->flags |= GENHD_FL_REMOVABLE;
		gd->events |= DISK_EVENT_MEDIA_CHANGE;
	}
	add_disk(gd);
	sd_revalidate_disk(gd);
	sd_printk(KERN_NOTICE, sdkp, "Attached SCSI %sdisk\n", sdp->removable ? "removable " : "");
	put_device(&sdkp->dev);
}

} // namespace

// Indexed by provisioning_mode, so the order must follow the SD_LBP_ constants;
// provisioning_mode_store also matches its input against these names.
const char *const lbp_mode[6] = {"full", "unmap", "writesame_16", "writesame_10", "writesame_zero", "disabled"};

mempool_t *sd_cdb_pool;

device_class sd_disk_class = {
	.name = "scsi_disk",
	.dev_attrs = sd_disk_attrs,
	.dev_release = scsi_disk_release,
};

const dev_pm_ops sd_pm_ops = {
	.suspend = sd_suspend,
	.resume = sd_resume,
	.poweroff = sd_suspend,
	.restore = sd_resume,
	.runtime_suspend = sd_suspend,
	.runtime_resume = sd_resume,
};

scsi_driver sd_template = {
	.owner = nullptr,
	.gendrv = {
		.name = "sd",
		.probe = sd_probe,
		.remove = sd_remove,
		.shutdown = sd_shutdown,
		.pm = &sd_pm_ops,
	},
	.rescan = sd_rescan,
	.done = sd_done,
	.eh_action = sd_eh_action,
};

// Maps 0 to major 8, 1 to 7 to majors 65 to 71, and 8 to 15 to majors 128 to 135; a higher index
// is a BUG.
unsigned sd_major(unsigned major_idx)
{
	switch (major_idx) {
	case 0:
		return 8;
	case 1 ... 7:
		return 64 + major_idx;
	case 8 ... 15:
		return 120 + major_idx;
	default:
		BUG();
		return 0;
	}
}

// Writes the index as letters, where "a" follows "z" with one more letter: 25 is "z", 26 is "aa",
// 701 is "zz" and 702 is "aaa". The letters are built backwards from the end of buf and then moved
// down behind the prefix.
int sd_format_disk_name(const char *prefix, int index, char *buf, int buflen)
{
	const int base = 'z' - 'a' + 1;
	char *begin = buf + strlen(prefix);
	char *end = buf + buflen;
	char *p = end - 1;
	*p = '\0';
	do {
		// Reaching begin means the letters would run into the space kept for the prefix.
		if (p == begin)
			return -EINVAL;
		*--p = char('a' + (index % unsigned(base)));
		// The minus one makes this differ from plain base 26: 26 / 26 - 1 = 0 adds a leading "a",
		// while 25 / 26 - 1 = -1 ends the loop.
		index = (index / base) - 1;
	} while (index >= 0);
	// The two ranges can overlap, hence memmove; the count takes in the terminating zero.
	memmove(begin, p, size_t(end - p));
	memcpy(buf, prefix, strlen(prefix));
	return 0;
}

void sd_print_result(scsi_disk *sdkp, int result)
{
	sd_printk(KERN_INFO, sdkp, " ");
	scsi_show_result(result);
}

void sd_print_sense_hdr(scsi_disk *sdkp, scsi_sense_hdr *sshdr)
{
	sd_printk(KERN_INFO, sdkp, " ");
	scsi_show_sense_hdr(sshdr);
	sd_printk(KERN_INFO, sdkp, " ");
	scsi_show_extd_sense(sshdr->asc, sshdr->ascq);
}

scsi_disk *scsi_disk_get(gendisk *disk)
{
	mutex_lock(&sd_ref_mutex);
	scsi_disk *sdkp = __scsi_disk_get(disk);
	mutex_unlock(&sd_ref_mutex);
	return sdkp;
}

scsi_disk *scsi_disk_get_from_dev(device *dev)
{
	mutex_lock(&sd_ref_mutex);
	// The driver data is null once sd_remove has cleared it, so a late caller gets null and not a
	// record on its way out.
	auto *sdkp = static_cast<scsi_disk *>(dev_get_drvdata(dev));
	if (sdkp)
		sdkp = __scsi_disk_get(sdkp->disk);
	mutex_unlock(&sd_ref_mutex);
	return sdkp;
}

void scsi_disk_put(scsi_disk *sdkp)
{
	// Read now, because put_device may free the record.
	scsi_device *sdev = sdkp->device;
	mutex_lock(&sd_ref_mutex);
	put_device(&sdkp->dev);
	scsi_device_put(sdev);
	mutex_unlock(&sd_ref_mutex);
}

int sd_probe(device *dev)
{
	scsi_device *sdp = to_scsi_device(dev);
	int error = -ENODEV;
	if (sdp->type != TYPE_DISK && sdp->type != TYPE_MOD && sdp->type != TYPE_RBC)
		return error;

	error = -ENOMEM;
	auto *sdkp = static_cast<scsi_disk *>(kmalloc(sizeof(scsi_disk), GFP_KERNEL | __GFP_ZERO));
	if (!sdkp)
		return error;
	gendisk *gd = alloc_disk(SD_MINORS);
	if (!gd)
		goto out_free;

	int index;
	// ida_pre_get sets memory aside and ida_get_new draws on it; -EAGAIN means it ran out, so both
	// steps are repeated.
	do {
		error = -ENOMEM;
		if (!ida_pre_get(&sd_index_ida, GFP_KERNEL))
			goto out_put;
		error = ida_get_new(&sd_index_ida, &index);
	} while (error == -EAGAIN);
	if (error) {
		dev_printk(KERN_WARNING, dev, "sd_probe: memory exhausted.\n");
		goto out_put;
	}
	error = sd_format_disk_name("sd", index, gd->disk_name, DISK_NAME_LEN);
	if (error) {
		dev_printk(KERN_WARNING, dev, "SCSI disk (sd) name length exceeded.\n");
		goto out_free_index;
	}

	sdkp->device = sdp;
	sdkp->driver = &sd_template;
	sdkp->disk = gd;
	sdkp->index = u32(index);
	__atomic_store_n(&sdkp->openers, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&sdp->ioerr_cnt, 0u, __ATOMIC_RELAXED);

	// A timeout that is already set on the queue is kept.
	if (!sdp->request_queue->rq_timeout)
		blk_queue_rq_timeout(sdp->request_queue, sdp->type != TYPE_MOD ? SD_TIMEOUT : SD_MOD_TIMEOUT);

	device_initialize(&sdkp->dev);
	sdkp->dev.parent = dev;
	sdkp->dev.cls = &sd_disk_class;
	dev_set_name(&sdkp->dev, "%s", dev_name(dev));
	/* From here the device's release gives back the index, the gendisk, this reference, its name and the record. */
	get_device(dev);
	error = device_add(&sdkp->dev);
	if (error) {
		put_device(&sdkp->dev);
		return error;
	}

	dev_set_drvdata(dev, sdkp);
	// This reference belongs to sd_probe_async and must be taken before the work is scheduled, as
	// that may run and finish at once.
	get_device(&sdkp->dev);
	async_schedule_domain(sd_probe_async, sdkp, &scsi_sd_probe_domain);
	return 0;

out_free_index:
	ida_remove(&sd_index_ida, index);
out_put:
	put_disk(gd);
out_free:
	kfree(sdkp);
	return error;
}

int sd_remove(device *dev)
{
	auto *sdkp = static_cast<scsi_disk *>(dev_get_drvdata(dev));
	scsi_device *sdp = to_scsi_device(dev);
	// Waits for sd_probe_async, so that the disk is not being set up while it is taken down here.
	async_synchronize_full_domain(&scsi_sd_probe_domain);
	blk_queue_prep_rq(sdp->request_queue, scsi_prep_fn);
	blk_queue_unprep_rq(sdp->request_queue, nullptr);
	device_del(&sdkp->dev);
	del_gendisk(sdkp->disk);
	// This has to come before the driver data is cleared, because sd_shutdown finds the record
	// through it.
	sd_shutdown(dev);
	mutex_lock(&sd_ref_mutex);
	dev_set_drvdata(dev, nullptr);
	// Drops the reference that device_initialize gave the record; holders from scsi_disk_get can
	// still delay the release.
	put_device(&sdkp->dev);
	mutex_unlock(&sd_ref_mutex);
	return 0;
}

void sd_rescan(device *dev)
{
	scsi_disk *sdkp = scsi_disk_get_from_dev(dev);
	if (!sdkp)
		return;
	revalidate_disk(sdkp->disk);
	scsi_disk_put(sdkp);
}

// Returns 0 as soon as one of up to three flushes succeeds, -ENODEV if the device is offline, and
// -EIO after the third failure, whose result is the one printed.
int sd_sync_cache(scsi_disk *sdkp)
{
	scsi_device *sdp = sdkp->device;
	scsi_sense_hdr sshdr;
	int res = 0;
	if (!scsi_device_online(sdp))
		return -ENODEV;
	for (int retries = 3; retries > 0; --retries) {
		unsigned char cmd[10] = {SYNCHRONIZE_CACHE};
		res = scsi_execute_req(sdp, cmd, DMA_NONE, nullptr, 0, &sshdr, SD_FLUSH_TIMEOUT, SD_MAX_RETRIES, nullptr);
		if (res == 0)
			return 0;
	}
	sd_print_result(sdkp, res);
	// sshdr starts out uninitialised, so it is printed only when the driver byte reports sense
	// data.
	if (driver_byte(res) & DRIVER_SENSE)
		sd_print_sense_hdr(sdkp, &sshdr);
	return -EIO;
}

// Returns -ENODEV for an offline device, otherwise the result of scsi_execute_req as it is, which
// sd_suspend and sd_resume pass on.
int sd_start_stop_device(scsi_disk *sdkp, int start)
{
	unsigned char cmd[6] = {START_STOP};
	scsi_sense_hdr sshdr;
	scsi_device *sdp = sdkp->device;
	if (start)
		cmd[4] |= 1;
	// The upper half of byte 4 is the power condition, 1 for active and 3 for standby: the byte
	// becomes 0x11 to start and 0x30 to stop, against 0x01 and 0x00 without it.
	if (sdp->start_stop_power_condition)
		cmd[4] |= start ? 1 << 4 : 3 << 4;
	if (!scsi_device_online(sdp))
		return -ENODEV;
	int res = scsi_execute_req(sdp, cmd, DMA_NONE, nullptr, 0, &sshdr, SD_TIMEOUT, SD_MAX_RETRIES, nullptr);
	if (res) {
		sd_printk(KERN_WARNING, sdkp, "START_STOP FAILED\n");
		sd_print_result(sdkp, res);
		if (driver_byte(res) & DRIVER_SENSE)
			sd_print_sense_hdr(sdkp, &sshdr);
	}
	return res;
}

void sd_shutdown(device *dev)
{
	scsi_disk *sdkp = scsi_disk_get_from_dev(dev);
	if (!sdkp)
		return;
	if (sdkp->write_cache) {
		sd_printk(KERN_NOTICE, sdkp, "Synchronizing SCSI cache\n");
		sd_sync_cache(sdkp);
	}
	// On a restart the disk is left spinning; the flush above happens in either case, and its
	// result does not hold up the shutdown.
	if (system_state != SYSTEM_RESTART && sdkp->device->manage_start_stop) {
		sd_printk(KERN_NOTICE, sdkp, "Stopping disk\n");
		sd_start_stop_device(sdkp, 0);
	}
	scsi_disk_put(sdkp);
}

int sd_suspend(device *dev)
{
	scsi_disk *sdkp = scsi_disk_get_from_dev(dev);
	int ret = 0;
	if (!sdkp)
		return 0;
	if (sdkp->write_cache) {
		sd_printk(KERN_NOTICE, sdkp, "Synchronizing SCSI cache\n");
		ret = sd_sync_cache(sdkp);
		// A failed flush ends the suspend with its error and leaves the disk running, so that
		// cached writes are not cut off by the spin-down.
		if (ret)
			goto done;
	}
	if (sdkp->device->manage_start_stop) {
		sd_printk(KERN_NOTICE, sdkp, "Stopping disk\n");
		ret = sd_start_stop_device(sdkp, 0);
	}
done:
	scsi_disk_put(sdkp);
	return ret;
}

int sd_resume(device *dev)
{
	scsi_disk *sdkp = scsi_disk_get_from_dev(dev);
	int ret = 0;
	if (!sdkp)
		return 0;
	if (sdkp->device->manage_start_stop) {
		sd_printk(KERN_NOTICE, sdkp, "Starting disk\n");
		ret = sd_start_stop_device(sdkp, 1);
	}
	scsi_disk_put(sdkp);
	return ret;
}

int __init init_sd()
{
	int majors = 0;
	// One major is enough to go on; only when none can be registered does the driver give up.
	for (unsigned i = 0; i < SD_MAJORS; i++)
		if (register_blkdev(sd_major(i), "sd") == 0)
			majors++;
	if (!majors)
		return -ENODEV;
	int err = class_register(&sd_disk_class);
	if (err)
		goto err_out;
	sd_cdb_cache = kmem_cache_create("sd_ext_cdb", SD_EXT_CDB_SIZE, 0, 0, nullptr);
	if (!sd_cdb_cache) {
		printk(KERN_ERR "sd: can't init extended cdb cache\n");
		err = -ENOMEM;
		goto err_out_class;
	}
	// Keeps two command buffers in reserve, drawn from sd_cdb_cache; the pool must therefore be
	// destroyed before the cache.
	sd_cdb_pool = mempool_create(2, mempool_alloc_slab, mempool_free_slab, sd_cdb_cache);
	if (!sd_cdb_pool) {
		printk(KERN_ERR "sd: can't init extended cdb pool\n");
		err = -ENOMEM;
		goto err_out_cache;
	}
	// Comes last because registering can probe disks at once, and sd_probe needs the class. The
	// labels below undo the steps in reverse.
	err = scsi_register_driver(&sd_template.gendrv);
	if (err)
		goto err_out_driver;
	return 0;

err_out_driver:
	mempool_destroy(sd_cdb_pool);
err_out_cache:
	kmem_cache_destroy(sd_cdb_cache);
err_out_class:
	class_unregister(&sd_disk_class);
err_out:
	for (unsigned i = 0; i < SD_MAJORS; i++)
		unregister_blkdev(sd_major(i), "sd");
	return err;
}
device_initcall(init_sd, 470);

void exit_sd()
{
	// Goes first, so that disks are removed while the class and the pool still exist.
	scsi_unregister_driver(&sd_template.gendrv);
	mempool_destroy(sd_cdb_pool);
	kmem_cache_destroy(sd_cdb_cache);
	class_unregister(&sd_disk_class);
	for (unsigned i = 0; i < SD_MAJORS; i++)
		unregister_blkdev(sd_major(i), "sd");
}
