/*
 * Where the last session of a multisession disc starts, read with the
 * MMC session format of READ TOC, and the drive's block length, set
 * with MODE SELECT.
 */
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include "sr.h"

// Sets the one vendor code that sr_cd_check accepts; with another it turns multisession off.
void sr_vendor_init(scsi_cd *cd) { cd->vendor = VENDOR_SCSI3; }

int sr_set_blocklength(scsi_cd *cd, int blocklength)
{
	u8 *buffer = static_cast<u8 *>(kmalloc(512, GFP_KERNEL | __GFP_ZERO));
	if (!buffer)
		return -ENOMEM;
	packet_command cgc;
	memset(&cgc, 0, sizeof(cgc));
	cgc.cmd[0] = GPCMD_MODE_SELECT_6;
	cgc.cmd[1] = 0x10;
	cgc.cmd[4] = 12;
	// A four-byte mode header announces one eight-byte block descriptor, twelve bytes in all.
	buffer[3] = 8;
	// The length is sent big-endian: 2340 is 0x09 0x24.
	buffer[10] = u8(blocklength >> 8);
	buffer[11] = u8(blocklength);
	cgc.buffer = buffer;
	cgc.buflen = 12;
	cgc.data_direction = CGC_DATA_WRITE;
	cgc.timeout = SR_TIMEOUT;
	int rc = sr_do_ioctl(cd, &cgc);
	// Updated on success alone, so the record keeps matching the drive.
	if (!rc)
		cd->device->sector_size = unsigned(blocklength);
	kfree(buffer);
	return rc;
}

int sr_cd_check(cdrom_device_info *cdi)
{
	scsi_cd *cd = static_cast<scsi_cd *>(cdi->handle);
	if (cd->cdi.mask & CDC_MULTI_SESSION)
		return 0;
	u8 *buffer = static_cast<u8 *>(kmalloc(512, GFP_KERNEL | __GFP_ZERO));
	if (!buffer)
		return -ENOMEM;
	unsigned long sector = 0;
	bool no_multi = false;
	int rc = 0;
	if (cd->vendor == VENDOR_SCSI3) {
		packet_command cgc;
		memset(&cgc, 0, sizeof(cgc));
		cgc.cmd[0] = GPCMD_READ_TOC_PMA_ATIP;
		cgc.cmd[8] = 12;
		cgc.cmd[9] = 0x40;
		cgc.buffer = buffer;
		cgc.buflen = 12;
		cgc.quiet = 1;
		cgc.data_direction = CGC_DATA_READ;
		cgc.timeout = SR_TIMEOUT;
		rc = sr_do_ioctl(cd, &cgc);
		if (!rc) {
			// A full answer counts ten bytes after the length field: two session numbers and one
			// descriptor.
			if ((buffer[0] << 8) + buffer[1] < 0x0a) {
				printk(KERN_INFO "%s: Hmm, seems the drive doesn't support multisession CD's\n",
				       cd->cdi.name);
				no_multi = true;
			} else if (buffer[6] > 1) {
				sector = scsi_get_be32(buffer + 8);
			}
		}
	} else {
		printk(KERN_WARNING "%s: unknown vendor code (%i), not initialized ?\n", cd->cdi.name, int(cd->vendor));
		no_multi = true;
	}
	// Stored before the probe, because sr_is_xa reads relative to ms_offset.
	cd->ms_offset = sector;
	cd->xa_flag = 0;
	if (sr_disk_status(cdi) != CDS_AUDIO && sr_is_xa(cd) == 1)
		cd->xa_flag = 1;
	// The probe may have left the drive at 2340-byte blocks.
	if (cd->device->sector_size != 2048)
		sr_set_blocklength(cd, 2048);
	// Later checks then return at the top without a command.
	if (no_multi)
		cdi->mask |= CDC_MULTI_SESSION;
	kfree(buffer);
	return rc;
}
