/*
 * The SCSI disk as a block device: open and release with the door lock,
 * ioctls, media-change polling, geometry, and the attributes of the
 * "scsi_disk" class device.
 */
#include <qarno/block_device.h>
#include <qarno/blkdev.h>
#include <qarno/cred.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/hdreg.h>
#include <qarno/kernel.h>
#include <qarno/scsicam.h>
#include <qarno/scsi_ioctl.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_ioctl.h>
#include <qarno/scsi/sd.h>

namespace {

constexpr unsigned MODE_WRITE = 0x2, MODE_NDELAY = 0x40;

// Indexed by two bits: bit 0 is read_cache_disabled and bit 1 is write_cache. cache_type_show and
// cache_type_store both rely on this order.
const char *const sd_cache_types[] = {"write through", "none", "write back", "write back, no read (daft)"};

// A successful open keeps the references from scsi_disk_get until sd_release puts them; each
// failure after the lookup gives them back at error_out.
int sd_open(block_device *bdev, unsigned mode)
{
	scsi_disk *sdkp = scsi_disk_get(bdev->bd_disk);
	if (!sdkp)
		return -ENXIO;
	scsi_device *sdev = sdkp->device;
	int retval = -ENXIO;
	// Sleeps while error recovery runs on the host and returns false if the device did not come
	// back online.
	if (!scsi_block_when_processing_errors(sdev))
		goto error_out;
	// Has to come before the tests below, since a changed medium can alter both media_present and
	// write_protect.
	if (sdev->removable || sdkp->write_protect)
		check_disk_change(bdev);
	retval = -ENOMEDIUM;
	// With MODE_NDELAY a drive can be opened while empty.
	if (sdev->removable && !sdkp->media_present && !(mode & MODE_NDELAY))
		goto error_out;
	retval = -EROFS;
	if (sdkp->write_protect && (mode & MODE_WRITE))
		goto error_out;
	retval = -ENXIO;
	if (!scsi_device_online(sdev))
		goto error_out;
	// Only the opener that takes the count from 0 to 1 locks the door; sd_release unlocks it when
	// the count returns to 0.
	if (__atomic_add_fetch(&sdkp->openers, 1, __ATOMIC_SEQ_CST) == 1 && sdev->removable) {
		if (scsi_block_when_processing_errors(sdev))
			scsi_set_medium_removal(sdev, SCSI_REMOVAL_PREVENT);
	}
	return 0;
error_out:
	scsi_disk_put(sdkp);
	return retval;
}

// The references held since sd_open keep the record valid here, so no new lookup is made. The put
// comes last because it may free the record.
int sd_release(gendisk *disk, unsigned)
{
	scsi_disk *sdkp = scsi_disk_of(disk);
	scsi_device *sdev = sdkp->device;
	if (__atomic_sub_fetch(&sdkp->openers, 1, __ATOMIC_SEQ_CST) == 0 && sdev->removable) {
		if (scsi_block_when_processing_errors(sdev))
			scsi_set_medium_removal(sdev, SCSI_REMOVAL_ALLOW);
	}
	scsi_disk_put(sdkp);
	return 0;
}

int sd_ioctl(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	gendisk *disk = bdev->bd_disk;
	scsi_disk *sdkp = scsi_disk_of(disk);
	scsi_device *sdp = sdkp->device;
	void *p = reinterpret_cast<void *>(arg);
	int error = scsi_verify_blk_ioctl(bdev, cmd);
	if (error < 0)
		return error;
	// Tried before the wait for error recovery, so that commands it handles can act during
	// recovery. Zero means the command is done; if the wait fails, this call's code is what the
	// caller gets.
	error = scsi_nonblockable_ioctl(sdp, int(cmd), p, (mode & MODE_NDELAY) != 0);
	if (!scsi_block_when_processing_errors(sdp) || !error)
		return error;
	switch (cmd) {
	case SCSI_IOCTL_GET_IDLUN:
	case SCSI_IOCTL_GET_BUS_NUMBER:
		return scsi_ioctl(sdp, int(cmd), p);
	default:
		// The block layer's SCSI commands are tried first, and only -ENOTTY, meaning the command
		// is not known there, goes on to scsi_ioctl.
		error = scsi_cmd_blk_ioctl(bdev, mode, cmd, p);
		if (error != -ENOTTY)
			return error;
	}
	return scsi_ioctl(sdp, int(cmd), p);
}

// Collects a pending media change from sdp->changed, after asking the device whether it is ready.
// Every path leaves through out, where the sense buffer is freed; on the offline path it is still
// null, which kfree accepts.
unsigned sd_check_events(gendisk *disk, unsigned)
{
	scsi_disk *sdkp = scsi_disk_of(disk);
	scsi_device *sdp = sdkp->device;
	scsi_sense_hdr *sshdr = nullptr;
	int retval;
	if (!scsi_device_online(sdp)) {
		set_media_not_present(sdkp);
		goto out;
	}
	// This stands if error recovery left the device offline. Its host byte is not zero (-19 >> 16
	// has all bits set), so the medium is then taken as absent.
	retval = -ENODEV;
	if (scsi_block_when_processing_errors(sdp)) {
		sshdr = static_cast<scsi_sense_hdr *>(kmalloc(sizeof(*sshdr), GFP_KERNEL | __GFP_ZERO));
		retval = scsi_test_unit_ready(sdp, SD_TIMEOUT, SD_MAX_RETRIES, sshdr);
	}
	if (host_byte(retval)) {
		set_media_not_present(sdkp);
		goto out;
	}
	if (media_not_present(sdkp, sshdr))
		goto out;
	// A medium has appeared where none was known, which counts as a change.
	if (!sdkp->media_present)
		sdp->changed = 1;
	sdkp->media_present = 1;
out:
	kfree(sshdr);
	retval = sdp->changed ? DISK_EVENT_MEDIA_CHANGE : 0;
	// Cleared after reading, so a change is reported by one poll only.
	sdp->changed = 0;
	return unsigned(retval);
}

int sd_getgeo(block_device *bdev, hd_geometry *geo)
{
	scsi_disk *sdkp = scsi_disk_of(bdev->bd_disk);
	scsi_device *sdp = sdkp->device;
	Scsi_Host *host = sdp->host;
	int diskinfo[4];
	// Starts with 64 heads, 32 sectors and capacity / 2048 cylinders, which stand for whatever the
	// chosen function leaves alone. The order of heads, sectors, cylinders is the one
	// scsicam_bios_param writes.
	diskinfo[0] = 0x40;
	diskinfo[1] = 0x20;
	diskinfo[2] = int(sdkp->capacity >> 11);
	if (host->hostt->bios_param)
		host->hostt->bios_param(sdp, bdev, sdkp->capacity, diskinfo);
	else
		scsicam_bios_param(bdev, sdkp->capacity, diskinfo);
	geo->heads = u8(diskinfo[0]);
	geo->sectors = u8(diskinfo[1]);
	geo->cylinders = u16(diskinfo[2]);
	return 0;
}

void sd_unlock_native_capacity(gendisk *disk)
{
	scsi_device *sdev = scsi_disk_of(disk)->device;
	// The hook is optional; for a host without it nothing happens.
	if (sdev->host->hostt->unlock_native_capacity)
		sdev->host->hostt->unlock_native_capacity(sdev);
}

/* Attributes. */

ssize_t cache_type_show(device *dev, device_attribute *, char *buf)
{
	scsi_disk *sdkp = to_scsi_disk(dev);
	// With write_cache 1 and read_cache_disabled 0 the index is 2, "write back".
	int ct = sdkp->read_cache_disabled + sdkp->write_cache * 2;
	return snprintf(buf, 40, "%s\n", sd_cache_types[ct]);
}

ssize_t cache_type_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_disk *sdkp = to_scsi_disk(dev);
	scsi_device *sdp = sdkp->device;
	constexpr int len = 64;
	unsigned char buffer[len];
	scsi_mode_data data;
	scsi_sense_hdr sshdr;
	static const char temp[] = "temporary ";
	int ct = -1;
	if (sdp->type != TYPE_DISK)
		return -EINVAL;
	// After "temporary " only the fields of the record change and the device is not told. Without
	// it, the caching page is read from the device, altered and sent back.
	if (strncmp(buf, temp, sizeof(temp) - 1) == 0) {
		buf += sizeof(temp) - 1;
		sdkp->cache_override = 1;
	} else {
		sdkp->cache_override = 0;
	}
	for (int i = 0; i < int(ARRAY_SIZE(sd_cache_types)); i++) {
		size_t l = strlen(sd_cache_types[i]);
		// The newline must follow directly, which keeps "write back" from matching the start of
		// "write back, no read (daft)".
		if (strncmp(sd_cache_types[i], buf, l) == 0 && buf[l] == '\n') {
			ct = i;
			break;
		}
	}
	if (ct < 0)
		return -EINVAL;
	int rcd = ct & 0x01 ? 1 : 0;
	int wce = ct & 0x02 ? 1 : 0;
	if (sdkp->cache_override) {
		sdkp->write_cache = wce;
		sdkp->read_cache_disabled = rcd;
		return ssize_t(count);
	}
	// Page 8 is the caching page. It is read first so that the bits not changed here go back as
	// the device had them.
	if (scsi_mode_sense(sdp, 0x08, 8, buffer, len, SD_TIMEOUT, SD_MAX_RETRIES, &data, nullptr))
		return -EINVAL;
	/* The page is where the device's header and descriptor lengths put it: it must lie in the buffer. */
	unsigned offset = data.header_length + data.block_descriptor_length;
	unsigned avail = min(unsigned(len), data.length);
	// page[2] must be within the data received. With a 4-byte header and an 8-byte descriptor,
	// offset is 12 and at least 15 bytes are needed.
	if (offset + 3 > avail)
		return -EINVAL;
	int plen = int(min(avail - offset, unsigned(len) - offset));
	unsigned char *page = buffer + offset;
	// Bit 2 enables the write cache and bit 0 disables the read cache: "write back" sets 0x04,
	// "none" sets 0x01.
	page[2] &= ~0x05;
	page[2] |= u8(wce << 2 | rcd);
	// The top bit of the page's first byte says that the device can save the page, so saving is
	// asked for only then.
	int sp = page[0] & 0x80 ? 1 : 0;
	if (scsi_mode_select(sdp, 1, sp, 8, page, plen, SD_TIMEOUT, SD_MAX_RETRIES, &data, &sshdr)) {
		if (scsi_sense_valid(&sshdr))
			sd_print_sense_hdr(sdkp, &sshdr);
		return -EINVAL;
	}
	// Runs the disk's revalidation after the device has accepted the new page.
	revalidate_disk(sdkp->disk);
	return ssize_t(count);
}

ssize_t FUA_show(device *dev, device_attribute *, char *buf) { return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->fua); }

ssize_t allow_restart_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, 40, "%d\n", to_scsi_disk(dev)->device->allow_restart);
}

ssize_t allow_restart_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_device *sdp = to_scsi_disk(dev)->device;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (sdp->type != TYPE_DISK)
		return -EINVAL;
	// Only the lowest bit counts: "1" sets the flag, while "0" and "2" clear it.
	sdp->allow_restart = simple_strtoul(buf, nullptr, 10) & 1;
	return ssize_t(count);
}

ssize_t manage_start_stop_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->device->manage_start_stop);
}

ssize_t manage_start_stop_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_device *sdp = to_scsi_disk(dev)->device;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	// Read by sd_shutdown, sd_suspend and sd_resume to decide whether they spin the disk down or
	// up; as above, only the lowest bit counts.
	sdp->manage_start_stop = simple_strtoul(buf, nullptr, 10) & 1;
	return ssize_t(count);
}

ssize_t protection_type_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->protection_type);
}

ssize_t protection_type_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_disk *sdkp = to_scsi_disk(dev);
	unsigned val;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	int err = kstrtouint(buf, 10, &val);
	if (err)
		return err;
	// A number above 3 leaves the type as it was, and the write still returns count.
	if (val <= 3)
		sdkp->protection_type = u8(val);
	return ssize_t(count);
}

ssize_t protection_mode_show(device *dev, device_attribute *, char *buf)
{
	scsi_disk *sdkp = to_scsi_disk(dev);
	// Shows what the host supports for this disk's protection type, not the type itself: 1 prints
	// "dif1" and 0 prints "none".
	unsigned dif = sd_host_dif_type(sdkp, sdkp->protection_type);
	if (!dif)
		return snprintf(buf, 20, "none\n");
	return snprintf(buf, 20, "%s%u\n", "dif", dif);
}

ssize_t app_tag_own_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->app_tag_own);
}

ssize_t thin_provisioning_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->thin_provisioning);
}

ssize_t provisioning_mode_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%s\n", lbp_mode[to_scsi_disk(dev)->provisioning_mode]);
}

ssize_t provisioning_mode_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_disk *sdkp = to_scsi_disk(dev);
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (sdkp->device->type != TYPE_DISK)
		return -EINVAL;
	// All the names are shorter than 20 characters, so the comparison reaches the terminating zero
	// and the match is exact. Modes before SD_LBP_UNMAP cannot be chosen here.
	for (unsigned mode = SD_LBP_UNMAP; mode <= SD_LBP_DISABLE; mode++)
		if (!strncmp(buf, lbp_mode[mode], 20)) {
			sd_config_discard(sdkp, mode);
			return ssize_t(count);
		}
	return -EINVAL;
}

ssize_t max_medium_access_timeouts_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->max_medium_access_timeouts);
}

ssize_t max_medium_access_timeouts_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	// kstrtouint writes to the field only if the whole string parses, so bad input keeps the old
	// limit.
	int err = kstrtouint(buf, 10, &to_scsi_disk(dev)->max_medium_access_timeouts);
	return err ? err : ssize_t(count);
}

ssize_t max_write_same_blocks_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->max_write_same_blocks);
}

ssize_t max_write_same_blocks_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_disk *sdkp = to_scsi_disk(dev);
	scsi_device *sdp = sdkp->device;
	unsigned long max;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (sdp->type != TYPE_DISK)
		return -EINVAL;
	int err = kstrtoul(buf, 10, &max);
	if (err)
		return err;
	// Zero turns WRITE SAME off for the device. A number above SD_MAX_WS16_BLOCKS changes neither
	// field, yet sd_config_write_same runs in each case.
	if (max == 0)
		sdp->no_write_same = 1;
	else if (max <= SD_MAX_WS16_BLOCKS)
		sdkp->max_write_same_blocks = u32(max);
	sd_config_write_same(sdkp);
	return ssize_t(count);
}

} // namespace

// sd_disk_class gives these to each disk's class device. Attributes without a store function are
// read-only, and the empty last entry ends the list.
device_attribute sd_disk_attrs[] = {
	__ATTR(cache_type, 0644, cache_type_show, cache_type_store),
	__ATTR(FUA, 0444, FUA_show, nullptr),
	__ATTR(allow_restart, 0644, allow_restart_show, allow_restart_store),
	__ATTR(manage_start_stop, 0644, manage_start_stop_show, manage_start_stop_store),
	__ATTR(protection_type, 0644, protection_type_show, protection_type_store),
	__ATTR(protection_mode, 0444, protection_mode_show, nullptr),
	__ATTR(app_tag_own, 0444, app_tag_own_show, nullptr),
	__ATTR(thin_provisioning, 0444, thin_provisioning_show, nullptr),
	__ATTR(provisioning_mode, 0644, provisioning_mode_show, provisioning_mode_store),
	__ATTR(max_write_same_blocks, 0644, max_write_same_blocks_show, max_write_same_blocks_store),
	__ATTR(max_medium_access_timeouts, 0644, max_medium_access_timeouts_show, max_medium_access_timeouts_store),
	__ATTR_NULL,
};

// sd_probe_async puts this table and private_data in place before add_disk, so the handlers can
// reach the record from the first call.
const block_device_operations sd_fops = {
	.open = sd_open,
	.release = sd_release,
	.ioctl = sd_ioctl,
	.compat_ioctl = nullptr,
	.direct_access = nullptr,
	.check_events = sd_check_events,
	.media_changed = nullptr,
	.unlock_native_capacity = sd_unlock_native_capacity,
	.revalidate_disk = sd_revalidate_disk,
	.getgeo = sd_getgeo,
	.swap_slot_free_notify = nullptr,
	.owner = nullptr,
};
