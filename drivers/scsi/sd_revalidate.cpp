/*
 * Revalidation of a SCSI disk: spin-up, capacity and block sizes,
 * protection, provisioning and block limits, write protection, caches
 * and WRITE SAME support, and the queue limits that follow from them.
 */
#include <qarno/blkdev.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/hexdump.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/sd.h>

namespace {

// Asks a SCSI disk about its state and abilities and derives the queue limits from the answers.
// sd_revalidate_disk runs the steps in order: spin-up, then capacity, which also settles the block
// size later steps multiply by, then the VPD pages, the mode pages and WRITE SAME support.
// Findings are kept in the scsi_disk, and the buffer handed from step to step is overwritten by
// the next command that uses it. A step that fails falls back to a default or leaves its fields
// alone. sd_config_discard and sd_config_write_same turn stored values into limits, and command
// completion calls them too when a device refuses a command.
constexpr int RC16_LEN = 32, READ_CAPACITY_RETRIES_ON_RESET = 10;

// Zero means that no limit was given: (0, 5) and (5, 0) both yield 5, and only (0, 0) yields 0.
unsigned min_not_zero(unsigned a, unsigned b) { return a == 0 ? b : b == 0 ? a : min(a, b); }

u64 get_be64(const u8 *p) { return u64(scsi_get_be32(p)) << 32 | scsi_get_be32(p + 4); }

void read_capacity_error(scsi_disk *sdkp, scsi_device *sdp, scsi_sense_hdr *sshdr, int sense_valid, int result)
{
	sd_print_result(sdkp, result);
	if (driver_byte(result) & DRIVER_SENSE)
		sd_print_sense_hdr(sdkp, sshdr);
	else
		sd_printk(KERN_NOTICE, sdkp, "Sense not available.\n");
	if (sdp->removable && sense_valid && sshdr->sense_key == NOT_READY)
		set_media_not_present(sdkp);
	// With no capacity, reads and writes fail the range test in sd_setup_read_write_cmnd. A
	// fallback to the other READ CAPACITY can still fill it in.
	sdkp->capacity = 0;
}

/* Protection type of a READ CAPACITY(16) answer; -ENODEV when unusable. */
int sd_read_protection_type(scsi_disk *sdkp, const u8 *buffer)
{
	scsi_device *sdp = sdkp->device;
	if (!sd_device_protection(sdp) || !(buffer[12] & 1))
		return 0;
	// The field stores the type less one: 0x03 in byte 12 has the enable bit set and a field of 1,
	// which is type 2.
	unsigned type = ((buffer[12] >> 1) & 7) + 1;
	int ret = 0;
	if (type > 3)
		ret = -ENODEV;
	// Logged on the first scan or on a change only, so repeated revalidation stays quiet.
	if (sdkp->first_scan || type != sdkp->protection_type) {
		if (type > 3)
			sd_printk(KERN_ERR, sdkp, "formatted with unsupported protection type %u. Disabling disk!\n", type);
		else if (sd_host_dif_type(sdkp, type))
			sd_printk(KERN_NOTICE, sdkp, "Enabling DIF Type %u protection\n", type);
		else
			sd_printk(KERN_NOTICE, sdkp, "Disabling DIF Type %u protection\n", type);
	}
	sdkp->protection_type = u8(type);
	return ret;
}

/*
 * Sends a READ CAPACITY until it works: a power-on or reset attention is
 * retried without using up one of the three attempts (ten sends at most).
 * The result, or a negative error: -ENODEV without a medium, -EINVAL when
 * a refusal of the operation ends the tries at once (refusal_ends).
 */
int rc_send(scsi_disk *sdkp, const unsigned char *cmd, u8 *buffer, unsigned len, scsi_sense_hdr *sshdr,
	    int *sense_valid, bool refusal_ends)
{
	scsi_device *sdp = sdkp->device;
	int the_result, retries = 3, reset_retries = READ_CAPACITY_RETRIES_ON_RESET;
	do {
		memset(buffer, 0, len);
		the_result = scsi_execute_req(sdp, cmd, DMA_FROM_DEVICE, buffer, len, sshdr, SD_TIMEOUT, SD_MAX_RETRIES,
					      nullptr);
		if (media_not_present(sdkp, sshdr))
			return -ENODEV;
		if (the_result) {
			*sense_valid = scsi_sense_valid(sshdr);
			// The device does not know the command, so repeating it is pointless; -EINVAL lets
			// sd_read_capacity fall back to the 10-byte form.
			if (refusal_ends && *sense_valid && sshdr->sense_key == ILLEGAL_REQUEST &&
			    (sshdr->asc == 0x20 || sshdr->asc == 0x24) && sshdr->ascq == 0x00)
				return -EINVAL;
			// The first nine reset attentions go round without touching retries. From the tenth on
			// each uses up an attempt, so a device that keeps reporting resets still ends the
			// loop.
			if (*sense_valid && sshdr->sense_key == UNIT_ATTENTION && sshdr->asc == 0x29 && sshdr->ascq == 0x00)
				if (--reset_retries > 0)
					continue;
		}
		retries--;
	} while (the_result && retries);
	return the_result;
}

/*
 * The capacity reads return the block size as the device gave it (any
 * 32-bit value, so that one with bit 31 set is refused as unsupported
 * rather than taken for an error) or a negative error.
 */
s64 read_capacity_16(scsi_disk *sdkp, scsi_device *sdp, u8 *buffer)
{
	unsigned char cmd[16] = {SERVICE_ACTION_IN_16, SAI_READ_CAPACITY_16};
	scsi_sense_hdr sshdr;
	int sense_valid = 0;
	if (sdp->no_read_capacity_16)
		return -EINVAL;
	cmd[13] = RC16_LEN;
	int the_result = rc_send(sdkp, cmd, buffer, RC16_LEN, &sshdr, &sense_valid, true);
	if (the_result < 0)
		return the_result;
	if (the_result) {
		sd_printk(KERN_NOTICE, sdkp, "READ CAPACITY(16) failed\n");
		read_capacity_error(sdkp, sdp, &sshdr, sense_valid, the_result);
		return -EINVAL;
	}
	unsigned sector_size = scsi_get_be32(buffer + 8);
	u64 lba = get_be64(buffer);
	if (sd_read_protection_type(sdkp, buffer) < 0) {
		sdkp->capacity = 0;
		return -ENODEV;
	}
	// The low four bits are a power of two: 512-byte logical blocks with a value of 3 give
	// 4096-byte physical blocks.
	sdkp->physical_block_size = sector_size << (buffer[13] & 0xf);
	// The device gives the lowest aligned block as a 14-bit number of logical blocks; the queue
	// wants the offset in bytes.
	unsigned alignment = ((buffer[14] & 0x3f) << 8 | buffer[15]) * sector_size;
	blk_queue_alignment_offset(sdp->request_queue, alignment);
	if (alignment && sdkp->first_scan)
		sd_printk(KERN_NOTICE, sdkp, "physical block alignment offset: %u\n", alignment);
	// Bit 7 marks a thinly provisioned disk and bit 6 says that unmapped blocks read as zeros.
	// WRITE SAME(16) is a first choice here, which sd_read_block_limits may replace.
	if (buffer[14] & 0x80) {
		sdkp->thin_provisioning = 1;
		if (buffer[14] & 0x40)
			sdkp->discard_zeroes = 1;
		sd_config_discard(sdkp, SD_LBP_WS16);
	}
	// The answer holds the address of the last block, so the count is one more.
	sdkp->capacity = lba + 1;
	return sector_size;
}

s64 read_capacity_10(scsi_disk *sdkp, scsi_device *sdp, u8 *buffer)
{
	unsigned char cmd[16] = {READ_CAPACITY};
	scsi_sense_hdr sshdr;
	int sense_valid = 0;
	int the_result = rc_send(sdkp, cmd, buffer, 8, &sshdr, &sense_valid, false);
	if (the_result < 0)
		return the_result;
	if (the_result) {
		sd_printk(KERN_NOTICE, sdkp, "READ CAPACITY failed\n");
		read_capacity_error(sdkp, sdp, &sshdr, sense_valid, the_result);
		return -EINVAL;
	}
	unsigned sector_size = scsi_get_be32(buffer + 4);
	u32 lba = scsi_get_be32(buffer);
	// From a device without the 16-byte command, 0xffffffff is taken as no capacity at all. From
	// others it becomes 0x100000000, which makes sd_read_capacity try READ CAPACITY(16).
	if (sdp->no_read_capacity_16 && lba == 0xffffffff)
		sdkp->capacity = 0;
	else
		sdkp->capacity = u64(lba) + 1;
	sdkp->physical_block_size = sector_size;
	return sector_size;
}

// Protection details come only with the 16-byte answer, so a disk that reports protection is asked
// that way first even at an older SCSI level.
bool sd_try_rc16_first(scsi_device *sdp)
{
	if (sdp->host->max_cmd_len < 16)
		return false;
	if (sdp->try_read_capacity_10_first)
		return false;
	if (sdp->scsi_level > SCSI_SPC_2)
		return true;
	return sd_device_protection(sdp);
}

// Sets capacity, block sizes and the choice of 16-byte commands. The capacity counts logical
// blocks up to the scaling near the end and 512-byte sectors after it. The early returns leave the
// previous sector size in place.
void sd_read_capacity(scsi_disk *sdkp, u8 *buffer)
{
	scsi_device *sdp = sdkp->device;
	u64 old_capacity = sdkp->capacity;
	s64 sector_size;
	if (sd_try_rc16_first(sdp)) {
		sector_size = read_capacity_16(sdkp, sdp, buffer);
		if (sector_size == -ENODEV)
			return;
		if (sector_size < 0)
			sector_size = read_capacity_10(sdkp, sdp, buffer);
		if (sector_size < 0)
			return;
	} else {
		sector_size = read_capacity_10(sdkp, sdp, buffer);
		if (sector_size < 0)
			return;
		if (sdkp->capacity > 0xffffffffull) {
			s64 old_sector_size = sector_size;
			sd_printk(KERN_NOTICE, sdkp, "Very big device. Trying to use READ CAPACITY(16).\n");
			sector_size = read_capacity_16(sdkp, sdp, buffer);
			/* No medium, or a protection type the disk cannot be used with: its capacity stays 0. */
			if (sector_size == -ENODEV)
				return;
			// The failed 16-byte read has set the capacity to 0, so the 10-byte result is put back
			// with its own block size. The jump skips the adjustment below, which is meant for
			// reported counts.
			if (sector_size < 0) {
				sd_printk(KERN_NOTICE, sdkp, "Using 0xffffffff as device size\n");
				sdkp->capacity = 1ull + 0xffffffffull;
				sector_size = old_sector_size;
				goto got_data;
			}
		}
	}
	// Corrects a device that gives the number of blocks where the last address belongs, making the
	// count one too high. Under guess_capacity only an odd count is taken as a sign of this: 1001
	// becomes 1000, and 1000 stays.
	if (sdp->fix_capacity || (sdp->guess_capacity && (sdkp->capacity & 1))) {
		sd_printk(KERN_INFO, sdkp, "Adjusting the sector count from its reported value: %llu\n",
			  (unsigned long long)sdkp->capacity);
		--sdkp->capacity;
	}
got_data:
	if (sector_size == 0) {
		sector_size = 512;
		sd_printk(KERN_NOTICE, sdkp, "Sector size 0 reported, assuming 512.\n");
	}
	if (sector_size != 512 && sector_size != 1024 && sector_size != 2048 && sector_size != 4096 &&
	    sector_size != 256) {
		sd_printk(KERN_NOTICE, sdkp, "Unsupported sector size %d.\n", int(sector_size));
		// Capacity 0 keeps I/O away from the disk, while 512 gives the queue limits and the shifts
		// below a size they can work with.
		sdkp->capacity = 0;
		sector_size = 512;
	}
	blk_queue_logical_block_size(sdp->request_queue, u16(sector_size));
	{
		char cap_str_2[10], cap_str_10[10];
		u64 sz = sdkp->capacity << __builtin_ctz(unsigned(sector_size));
		string_get_size(sz, STRING_UNITS_2, cap_str_2, sizeof(cap_str_2));
		string_get_size(sz, STRING_UNITS_10, cap_str_10, sizeof(cap_str_10));
		if (sdkp->first_scan || old_capacity != sdkp->capacity) {
			sd_printk(KERN_NOTICE, sdkp, "%llu %d-byte logical blocks: (%s/%s)\n",
				  (unsigned long long)sdkp->capacity, int(sector_size), cap_str_10, cap_str_2);
			if (sdkp->physical_block_size != unsigned(sector_size))
				sd_printk(KERN_NOTICE, sdkp, "%u-byte physical blocks\n", sdkp->physical_block_size);
		}
	}
	// Decided before the scaling, because a CDB addresses logical blocks: 0x20000000 blocks of
	// 4096 bytes are 0x100000000 sectors, yet 10-byte commands still reach them.
	sdp->use_16_for_rw = sdkp->capacity > 0xffffffffull;
	if (sector_size == 4096)
		sdkp->capacity <<= 3;
	else if (sector_size == 2048)
		sdkp->capacity <<= 2;
	else if (sector_size == 1024)
		sdkp->capacity <<= 1;
	else if (sector_size == 256)
		sdkp->capacity >>= 1;
	blk_queue_physical_block_size(sdp->request_queue, sdkp->physical_block_size);
	sdkp->device->sector_size = unsigned(sector_size);
}

// Polls with TEST UNIT READY, whose CDB is all zeros. The inner loop sends it up to three times to
// get past unit attentions and passing failures; the outer loop sleeps a second per round while
// the disk comes up, until spintime_expire.
void sd_spinup_disk(scsi_disk *sdkp)
{
	unsigned char cmd[10];
	unsigned long spintime_expire = 0;
	int retries, spintime = 0;
	unsigned the_result = 0;
	scsi_sense_hdr sshdr;
	int sense_valid = 0;
	do {
		retries = 0;
		do {
			memset(cmd, 0, sizeof(cmd));
			the_result = unsigned(scsi_execute_req(sdkp->device, cmd, DMA_NONE, nullptr, 0, &sshdr, SD_TIMEOUT,
							       SD_MAX_RETRIES, nullptr));
			// Without a medium there is nothing to wait for.
			if (media_not_present(sdkp, &sshdr))
				return;
			if (the_result)
				sense_valid = scsi_sense_valid(&sshdr);
			retries++;
		} while (retries < 3 &&
			 (!scsi_status_is_good(int(the_result)) ||
			  ((driver_byte(int(the_result)) & DRIVER_SENSE) && sense_valid && sshdr.sense_key == UNIT_ATTENTION)));

		if ((driver_byte(int(the_result)) & DRIVER_SENSE) == 0) {
			if (!spintime && !scsi_status_is_good(int(the_result))) {
				sd_printk(KERN_NOTICE, sdkp, "Unit Not Ready\n");
				sd_print_result(sdkp, int(the_result));
			}
			break;
		}
		if (sdkp->device->no_start_on_add)
			break;
		if (sense_valid && sshdr.sense_key == NOT_READY) {
			if (sshdr.asc == 4 && sshdr.ascq == 3)
				break; /* manual intervention required */
			if (sshdr.asc == 4 && sshdr.ascq == 0xb)
				break; /* standby */
			if (sshdr.asc == 4 && sshdr.ascq == 0xc)
				break; /* unavailable */
			// The start command goes out once, in the first round; later rounds only poll, for up
			// to 100 seconds. Bit 0 of byte 1 makes the device answer at once instead of after the
			// spin-up.
			if (!spintime) {
				sd_printk(KERN_NOTICE, sdkp, "Spinning up disk...");
				memset(cmd, 0, sizeof(cmd));
				cmd[0] = START_STOP;
				cmd[1] = 1;
				cmd[4] = sdkp->device->start_stop_power_condition ? 0x11 : 1;
				scsi_execute_req(sdkp->device, cmd, DMA_NONE, nullptr, 0, &sshdr, SD_TIMEOUT, SD_MAX_RETRIES,
						 nullptr);
				spintime_expire = jiffies + 100 * HZ;
				spintime = 1;
			}
			msleep(1000);
			printk(KERN_CONT ".");
		} else if (sense_valid && sshdr.sense_key == UNIT_ATTENTION && sshdr.asc == 0x28) {
			// The medium may have changed (ASC 0x28). That state passes without a start command,
			// so the loop just polls for up to five seconds.
			if (!spintime) {
				spintime_expire = jiffies + 5 * HZ;
				spintime = 1;
			}
			msleep(1000);
		} else {
			if (!spintime) {
				sd_printk(KERN_NOTICE, sdkp, "Unit Not Ready\n");
				sd_print_sense_hdr(sdkp, &sshdr);
			}
			break;
		}
	} while (spintime && time_before_eq(jiffies, spintime_expire));
	if (spintime) {
		if (scsi_status_is_good(int(the_result)))
			printk(KERN_CONT "ready\n");
		else
			printk(KERN_CONT "not responding...\n");
	}
}

void sd_read_write_protect_flag(scsi_disk *sdkp, u8 *buffer)
{
	scsi_device *sdp = sdkp->device;
	scsi_mode_data data;
	int old_wp = sdkp->write_protect;
	// Cleared first, so that the early returns below leave the disk writable.
	set_disk_ro(sdkp->disk, 0);
	if (sdp->skip_mode_page_3f) {
		sd_printk(KERN_NOTICE, sdkp, "Assuming Write Enabled\n");
		return;
	}
	int res;
	if (sdp->mode_sense_192) {
		res = scsi_mode_sense(sdp, 0, 0x3f, buffer, 192, SD_TIMEOUT, SD_MAX_RETRIES, &data, nullptr);
	} else {
		// Starts with the four header bytes, which hold all that is needed here. A device that
		// rejects page 0x3f is then asked for page 0, and at last for 255 bytes of page 0x3f.
		res = scsi_mode_sense(sdp, 0, 0x3f, buffer, 4, SD_TIMEOUT, SD_MAX_RETRIES, &data, nullptr);
		if (!scsi_status_is_good(res))
			res = scsi_mode_sense(sdp, 0, 0, buffer, 4, SD_TIMEOUT, SD_MAX_RETRIES, &data, nullptr);
		if (!scsi_status_is_good(res))
			res = scsi_mode_sense(sdp, 0, 0x3f, buffer, 255, SD_TIMEOUT, SD_MAX_RETRIES, &data, nullptr);
	}
	if (!scsi_status_is_good(res)) {
		sd_printk(KERN_WARNING, sdkp, "Test WP failed, assume Write Enabled\n");
		return;
	}
	// Bit 7 of the device-specific byte in the mode header is the write-protect bit.
	sdkp->write_protect = (data.device_specific & 0x80) != 0;
	set_disk_ro(sdkp->disk, sdkp->write_protect);
	if (sdkp->first_scan || old_wp != sdkp->write_protect) {
		sd_printk(KERN_NOTICE, sdkp, "Write Protect is %s\n", sdkp->write_protect ? "on" : "off");
		sd_printk(KERN_DEBUG, sdkp, "Mode Sense: %02x %02x %02x %02x\n", buffer[0], buffer[1], buffer[2],
			  buffer[3]);
	}
}

// Reads the header to learn the length, then the whole answer, and walks its pages to the caching
// page. Whatever goes wrong on the way ends at defaults, so the three cache fields are set on each
// path except under cache_override.
void sd_read_cache_type(scsi_disk *sdkp, u8 *buffer)
{
	scsi_device *sdp = sdkp->device;
	scsi_mode_data data;
	scsi_sense_hdr sshdr;
	int old_wce = sdkp->write_cache, old_rcd = sdkp->read_cache_disabled, old_dpofua = sdkp->fua;
	int dbd, modepage, first_len, res, len;
	bool found = false;

	if (sdkp->cache_override)
		return;
	first_len = 4;
	if (sdp->skip_mode_page_8) {
		if (sdp->type == TYPE_RBC || sdp->skip_mode_page_3f)
			goto defaults;
		modepage = 0x3f;
		if (sdp->mode_sense_192)
			first_len = 192;
		dbd = 0;
	} else if (sdp->type == TYPE_RBC) {
		// RBC devices keep their cache setting in page 6; the 8 in dbd asks for an answer without
		// block descriptors.
		modepage = 6;
		dbd = 8;
	} else {
		modepage = 8;
		dbd = 0;
	}

	res = scsi_mode_sense(sdp, dbd, modepage, buffer, first_len, SD_TIMEOUT, SD_MAX_RETRIES, &data, &sshdr);
	if (!scsi_status_is_good(res))
		goto bad_sense;
	// Without a header the first answer cannot be used, and first_len = 0 forces the second read
	// below.
	if (!data.header_length) {
		modepage = 6;
		first_len = 0;
		sd_printk(KERN_ERR, sdkp, "Missing header in MODE_SENSE response\n");
	}

	len = int(data.length);
	if (len < 3)
		goto bad_sense;
	if (len > int(SD_BUF_SIZE)) {
		sd_printk(KERN_NOTICE, sdkp, "Truncating mode parameter data from %d to %d bytes\n", len, SD_BUF_SIZE);
		len = SD_BUF_SIZE;
	}
	if (modepage == 0x3f && sdp->mode_sense_192)
		len = 192;
	if (len > first_len) {
		res = scsi_mode_sense(sdp, dbd, modepage, buffer, len, SD_TIMEOUT, SD_MAX_RETRIES, &data, &sshdr);
		if (!scsi_status_is_good(res))
			goto bad_sense;
	}

	{
		// The first page follows the header and the block descriptors, whose lengths the device
		// gives.
		int offset = data.header_length + data.block_descriptor_length;
		while (offset < len) {
			u8 page_code = buffer[offset] & 0x3f;
			bool spf = buffer[offset] & 0x40;
			if (page_code == 8 || page_code == 6) {
				// The cache bits are in byte 2 of the page, so at least three bytes must remain.
				if (len - offset <= 2) {
					sd_printk(KERN_ERR, sdkp, "Incomplete mode parameter data\n");
					goto defaults;
				}
				modepage = page_code;
				found = true;
				break;
			}
			// A subpage has a 4-byte header with a 16-bit length, a plain page a 2-byte header
			// with an 8-bit one. A plain page at offset 4 with a length byte of 10 puts the next
			// page at 4 + 2 + 10 = 16. The offset grows by at least two each time, so the walk
			// ends.
			if (spf && len - offset > 3)
				offset += 4 + (buffer[offset + 2] << 8) + buffer[offset + 3];
			else if (!spf && len - offset > 1)
				offset += 2 + buffer[offset + 1];
			else {
				sd_printk(KERN_ERR, sdkp, "Incomplete mode parameter data\n");
				goto defaults;
			}
		}
		if (!found) {
			if (modepage == 0x3f)
				sd_printk(KERN_ERR, sdkp, "No Caching mode page present\n");
			else
				sd_printk(KERN_ERR, sdkp, "Got wrong page\n");
			goto defaults;
		}
		// Page 8 has a write cache enable bit, while the bit in page 6 disables the cache, hence
		// the opposite test.
		if (modepage == 8) {
			sdkp->write_cache = (buffer[offset + 2] & 0x04) != 0;
			sdkp->read_cache_disabled = (buffer[offset + 2] & 0x01) != 0;
		} else {
			sdkp->write_cache = (buffer[offset + 2] & 0x01) == 0;
			sdkp->read_cache_disabled = 0;
		}
	}
	sdkp->fua = (data.device_specific & 0x10) != 0;
	// The 6-byte commands cannot carry FUA, and sd_setup_read_write_cmnd refuses such requests, so
	// the queue must not offer it.
	if (sdkp->fua && !sdp->use_10_for_rw) {
		sd_printk(KERN_NOTICE, sdkp, "Uses READ/WRITE(6), disabling FUA\n");
		sdkp->fua = 0;
	}
	if (sdkp->first_scan || old_wce != sdkp->write_cache || old_rcd != sdkp->read_cache_disabled ||
	    old_dpofua != sdkp->fua)
		sd_printk(KERN_NOTICE, sdkp, "Write cache: %s, read cache: %s, %s\n",
			  sdkp->write_cache ? "enabled" : "disabled", sdkp->read_cache_disabled ? "disabled" : "enabled",
			  sdkp->fua ? "supports DPO and FUA" : "doesn't support DPO or FUA");
	return;

bad_sense:
	if (scsi_sense_valid(&sshdr) && sshdr.sense_key == ILLEGAL_REQUEST && sshdr.asc == 0x24 && sshdr.ascq == 0x0)
		sd_printk(KERN_NOTICE, sdkp, "Cache data unavailable\n");
	else
		sd_printk(KERN_ERR, sdkp, "Asking for cache data failed\n");
defaults:
	// The guess decides about flushes: with write back sd_revalidate_disk announces RQ_FLUSH to
	// the queue, with write through it does not.
	if (sdp->write_cache_default_on) {
		sd_printk(KERN_NOTICE, sdkp, "Assuming drive cache: write back\n");
		sdkp->write_cache = 1;
	} else {
		sd_printk(KERN_ERR, sdkp, "Assuming drive cache: write through\n");
		sdkp->write_cache = 0;
	}
	sdkp->read_cache_disabled = 0;
	sdkp->fua = 0;
}

void sd_read_app_tag_own(scsi_disk *sdkp, u8 *buffer)
{
	scsi_device *sdp = sdkp->device;
	scsi_mode_data data;
	scsi_sense_hdr sshdr;
	constexpr int len = 36;
	if (sdp->type != TYPE_DISK || !sdkp->protection_type)
		return;
	int res = scsi_mode_sense(sdp, 0, 0x0a, buffer, len, SD_TIMEOUT, SD_MAX_RETRIES, &data, &sshdr);
	if (!scsi_status_is_good(res) || !data.header_length || data.length < 6) {
		sd_printk(KERN_WARNING, sdkp, "getting Control mode page failed, assume no ATO\n");
		if (scsi_sense_valid(&sshdr))
			sd_print_sense_hdr(sdkp, &sshdr);
		return;
	}
	/* The page must lie inside the answer and the buffer, whatever descriptor length the device gives. */
	unsigned offset = data.header_length + data.block_descriptor_length;
	if (offset + 6 > min(data.length, unsigned(len)) || (buffer[offset] & 0x3f) != 0x0a) {
		sd_printk(KERN_ERR, sdkp, "ATO Got wrong page\n");
		return;
	}
	// Bit 7 of byte 5 is ATO, which tells whether the application tag is left to the host.
	if ((buffer[offset + 5] & 0x80) == 0)
		return;
	sdkp->app_tag_own = 1;
}

void sd_read_block_limits(scsi_disk *sdkp)
{
	constexpr int vpd_len = 64;
	u8 *buffer = static_cast<u8 *>(kmalloc(vpd_len, GFP_KERNEL));
	if (!buffer || scsi_get_vpd_page(sdkp->device, 0xb0, buffer, vpd_len))
		goto out;
	{
		unsigned sector_sz = sdkp->device->sector_size;
		blk_queue_io_min(sdkp->disk->queue, scsi_get_be16(&buffer[6]) * sector_sz);
		blk_queue_io_opt(sdkp->disk->queue, scsi_get_be32(&buffer[12]) * sector_sz);
		// Only the long form of the page, 0x3c bytes after the header, carries the unmap and WRITE
		// SAME fields.
		if (buffer[3] == 0x3c) {
			// The device's field is eight bytes long from byte 36; these are its low 32 bits.
			sdkp->max_write_same_blocks = scsi_get_be32(&buffer[40]);
			if (sdkp->thin_provisioning) {
				u32 lba_count = scsi_get_be32(&buffer[20]);
				u32 desc_count = scsi_get_be32(&buffer[24]);
				// UNMAP needs room for at least one block and one descriptor. Otherwise
				// max_unmap_blocks is not set here, and a value of 0 rules UNMAP out below.
				if (lba_count && desc_count)
					sdkp->max_unmap_blocks = lba_count;
				sdkp->unmap_granularity = scsi_get_be32(&buffer[28]);
				// The top bit only says that the alignment is valid, so it is masked out of the
				// value.
				if (buffer[32] & 0x80)
					sdkp->unmap_alignment = scsi_get_be32(&buffer[32]) & ~(1u << 31);
				// Without the provisioning page the unmap limit alone decides. With it, a method
				// is used only if the device claims it, in the order UNMAP, WRITE SAME(16), WRITE
				// SAME(10).
				if (!sdkp->lbp_vpd) {
					sd_config_discard(sdkp, sdkp->max_unmap_blocks ? SD_LBP_UNMAP : SD_LBP_WS16);
				} else {
					if (sdkp->lbp_unmap && sdkp->max_unmap_blocks)
						sd_config_discard(sdkp, SD_LBP_UNMAP);
					else if (sdkp->lbp_write_same_16)
						sd_config_discard(sdkp, SD_LBP_WS16);
					else if (sdkp->lbp_write_same_10)
						sd_config_discard(sdkp, SD_LBP_WS10);
					else
						sd_config_discard(sdkp, SD_LBP_DISABLE);
				}
			}
		}
	}
out:
	kfree(buffer);
}

void sd_read_block_characteristics(scsi_disk *sdkp)
{
	constexpr int vpd_len = 64;
	u8 *buffer = static_cast<u8 *>(kmalloc(vpd_len, GFP_KERNEL));
	// A rotation rate of 1 stands for a medium that does not rotate.
	if (buffer && !scsi_get_vpd_page(sdkp->device, 0xb1, buffer, vpd_len) && scsi_get_be16(&buffer[4]) == 1)
		queue_flag_set(QUEUE_NONROT, sdkp->disk->queue);
	kfree(buffer);
}

// Has to run after the capacity read, which sets thin_provisioning, and before
// sd_read_block_limits, which picks the discard method from the bits stored here.
void sd_read_block_provisioning(scsi_disk *sdkp)
{
	constexpr int vpd_len = 8;
	if (!sdkp->thin_provisioning)
		return;
	u8 *buffer = static_cast<u8 *>(kmalloc(vpd_len, GFP_KERNEL));
	if (buffer && !scsi_get_vpd_page(sdkp->device, 0xb2, buffer, vpd_len)) {
		sdkp->lbp_vpd = 1;
		sdkp->lbp_unmap = (buffer[5] >> 7) & 1;
		sdkp->lbp_write_same_16 = (buffer[5] >> 6) & 1;
		sdkp->lbp_write_same_10 = (buffer[5] >> 5) & 1;
	}
	kfree(buffer);
}

void sd_read_write_same(scsi_disk *sdkp, u8 *buffer)
{
	if (scsi_report_opcode(sdkp->device, buffer, SD_BUF_SIZE, WRITE_SAME_16) == 1)
		sdkp->write_same_16 = 1;
}

} // namespace

bool sd_device_protection(scsi_device *sdp)
{
	if (sdp->no_dif)
		return false;
	// Bit 0 of INQUIRY byte 5 announces protection support; it is looked at only above SCSI-2 and
	// when INQUIRY data is there.
	return sdp->scsi_level > SCSI_2 && sdp->inquiry && (sdp->inquiry[5] & 1);
}

// Returns the type itself if the host supports it and 0 otherwise, so callers can use the result
// both as a test and as the type. Types 1, 2 and 3 match the capability bits 1, 2 and 4.
unsigned sd_host_dif_type(scsi_disk *sdkp, unsigned prot_type)
{
	static constexpr u8 cap[] = {0, 1, 2, 4};
	if (prot_type < 1 || prot_type > 3)
		return 0;
	return sdkp->device->host->prot_capabilities & cap[prot_type] ? prot_type : 0;
}

bool media_not_present(scsi_disk *sdkp, scsi_sense_hdr *sshdr)
{
	if (!scsi_sense_valid(sshdr))
		return false;
	switch (sshdr->sense_key) {
	case UNIT_ATTENTION:
	case NOT_READY:
		if (sshdr->asc == 0x3a) {
			set_media_not_present(sdkp);
			return true;
		}
	}
	return false;
}

void set_media_not_present(scsi_disk *sdkp)
{
	// Tested before media_present is cleared, so a medium that vanishes raises the flag once and
	// further reports of an empty drive do not raise it again.
	if (sdkp->media_present)
		sdkp->device->changed = 1;
	if (sdkp->device->removable) {
		sdkp->media_present = 0;
		sdkp->capacity = 0;
	}
}

// Stores the mode that sd_setup_discard_cmnd will follow and sets the queue's discard limits to
// match. The limits use the device's sector size and the stored unmap values, so it must be called
// again when those change.
void sd_config_discard(scsi_disk *sdkp, unsigned mode)
{
	blk_queue *q = sdkp->disk->queue;
	unsigned logical_block_size = sdkp->device->sector_size;
	unsigned max_blocks = 0;
	q->limits.discard_zeroes_data = sdkp->discard_zeroes;
	q->limits.discard_alignment = sdkp->unmap_alignment * logical_block_size;
	// A discard smaller than a physical block or the device's unmap unit may free nothing, so the
	// larger of the two is announced.
	q->limits.discard_granularity = max(sdkp->physical_block_size, sdkp->unmap_granularity * logical_block_size);
	sdkp->provisioning_mode = u8(mode);
	switch (mode) {
	case SD_LBP_DISABLE:
		q->limits.max_discard_sectors = 0;
		queue_flag_clear(QUEUE_DISCARD, q);
		return;
	case SD_LBP_UNMAP:
		max_blocks = min_not_zero(sdkp->max_unmap_blocks, SD_MAX_WS16_BLOCKS);
		break;
	case SD_LBP_WS16:
		max_blocks = min_not_zero(sdkp->max_write_same_blocks, SD_MAX_WS16_BLOCKS);
		break;
	case SD_LBP_WS10:
		max_blocks = min_not_zero(sdkp->max_write_same_blocks, SD_MAX_WS10_BLOCKS);
		break;
	case SD_LBP_ZERO:
		max_blocks = min_not_zero(sdkp->max_write_same_blocks, SD_MAX_WS10_BLOCKS);
		q->limits.discard_zeroes_data = 1;
		break;
	}
	// The queue counts 512-byte sectors: 65535 blocks of 4096 bytes become 65535 * 8 = 524280.
	q->limits.max_discard_sectors = max_blocks * (logical_block_size >> 9);
	queue_flag_set(QUEUE_DISCARD, q);
}

void sd_config_write_same(scsi_disk *sdkp)
{
	blk_queue *q = sdkp->disk->queue;
	unsigned logical_block_size = sdkp->device->sector_size;
	unsigned blocks = 0;
	if (sdkp->device->no_write_same) {
		sdkp->max_write_same_blocks = 0;
		goto out;
	}
	// A device that states no limit gets the largest count of the 10-byte command.
	if (sdkp->max_write_same_blocks == 0)
		sdkp->max_write_same_blocks = SD_MAX_WS10_BLOCKS;
	// Larger counts are allowed if the device reports WRITE SAME(16) or itself states a limit
	// above the 10-byte range.
	if (sdkp->write_same_16 || sdkp->max_write_same_blocks > SD_MAX_WS10_BLOCKS)
		blocks = min(sdkp->max_write_same_blocks, SD_MAX_WS16_BLOCKS);
	else
		blocks = min(sdkp->max_write_same_blocks, SD_MAX_WS10_BLOCKS);
out:
	blk_queue_max_write_same_sectors(q, blocks * (logical_block_size >> 9));
}

// Returns 0 even when the disk is offline or memory runs out; in both cases the earlier settings
// stay as they were.
int sd_revalidate_disk(gendisk *disk)
{
	scsi_disk *sdkp = scsi_disk_of(disk);
	scsi_device *sdp = sdkp->device;
	if (!scsi_device_online(sdp))
		return 0;
	u8 *buffer = static_cast<u8 *>(kmalloc(SD_BUF_SIZE, GFP_KERNEL));
	if (!buffer) {
		sd_printk(KERN_WARNING, sdkp, "sd_revalidate_disk: Memory allocation failure.\n");
		return 0;
	}
	sd_spinup_disk(sdkp);
	// Spin-up can find the drive empty and clear this flag; the queries are then skipped, while
	// the queue settings below are still brought up to date.
	if (sdkp->media_present) {
		sd_read_capacity(sdkp, buffer);
		if (sdp->scsi_level > SCSI_SPC_2 && !sdp->skip_vpd_pages) {
			sd_read_block_provisioning(sdkp);
			sd_read_block_limits(sdkp);
			sd_read_block_characteristics(sdkp);
		}
		sd_read_write_protect_flag(sdkp, buffer);
		sd_read_cache_type(sdkp, buffer);
		sd_read_app_tag_own(sdkp, buffer);
		sd_read_write_same(sdkp, buffer);
	}
	// Cleared only after the queries, which use it to decide whether to log unchanged values.
	sdkp->first_scan = 0;
	unsigned flush = 0;
	if (sdkp->write_cache) {
		flush |= RQ_FLUSH;
		// FUA is offered only along with a write-back cache, since without one there is nothing
		// for it to bypass.
		if (sdkp->fua)
			flush |= RQ_FUA;
	}
	blk_queue_flush(sdkp->disk->queue, flush);
	set_capacity(disk, sdkp->capacity);
	// Comes after the block limits and the WRITE SAME query, whose results it combines.
	sd_config_write_same(sdkp);
	kfree(buffer);
	return 0;
}
