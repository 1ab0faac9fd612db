/*
 * SCSI commands of an ATA port's host become ATA commands: a translator
 * fills a fresh command block's taskfile from the CDB and the block is
 * issued, or the translator finishes the command itself (an error in the
 * CDB, or nothing to do). Opcodes without a translator are answered in
 * software; ATAPI devices get their CDB relayed in a PACKET command.
 *
 * Runs in the SCSI queue path with the host lock held; nothing here sleeps
 * or allocates.
 */
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/dma-mapping.h>
#include <qarno/libata.h>
#include <qarno/mm_types.h>
#include <qarno/printk.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include "libata-scsi.h"

namespace {

/* Additional sense codes of the refusals. */
constexpr u8 ASC_INVALID_FIELD = 0x24, ASC_OUT_OF_RANGE = 0x21, ASC_INVALID_PARAM = 0x26,
	     ASC_PARAM_LEN = 0x1a;

/* One TRIM command carries 64 ranges of at most 0xffff blocks. */
constexpr unsigned TRIM_RANGES = ATA_SECT_SIZE / 8;
constexpr u64 TRIM_MAX_BLOCKS = u64(TRIM_RANGES) * 0xffff;

// A translator returns 1 when it has settled the command's result itself. ata_scsi_translate()
// then frees the block and calls scsi_done, so a translator must do neither.
unsigned invalid(ata_queued_cmd *qc, u8 asc)
{
	ata_scsi_set_invalid(qc->scsicmd, asc);
	return 1;
}

/* Padding the block layer added to the request's data. */
unsigned request_extra_len(const scsi_cmnd *cmd) { return cmd->request ? cmd->request->extra_len : 0; }

u8 *sg_first_virt(scatterlist *sg) { return static_cast<u8 *>(page_address(sg_page(sg))) + sg->offset; }

void scsi_10_lba_len(const u8 *cdb, u64 *plba, u32 *plen)
{
	*plba = scsi_get_be32(cdb + 2);
	*plen = scsi_get_be16(cdb + 7);
}

// The start has 21 bits and a count byte of 0 stands for 256, so this form never yields an empty
// transfer. In the 10-byte and 16-byte forms a count of 0 does mean none.
void scsi_6_lba_len(const u8 *cdb, u64 *plba, u32 *plen)
{
	*plba = u32(cdb[1] & 0x1f) << 16 | u32(cdb[2]) << 8 | cdb[3];
	*plen = cdb[4] ? cdb[4] : 256;
}

bool ata_dev_can_flush(const ata_device *dev)
{
	return ata_id_wcache_enabled(dev->id) || ata_id_has_flush(dev->id);
}

unsigned ata_scsi_rw_xlat(ata_queued_cmd *qc)
{
	scsi_cmnd *cmd = qc->scsicmd;
	const u8 *cdb = cmd->cmnd;
	unsigned tf_flags = 0;
	u64 block;
	u32 n_block;

	if (cdb[0] == WRITE_10 || cdb[0] == WRITE_6 || cdb[0] == WRITE_16)
		tf_flags |= ATA_TFLAG_WRITE;

	switch (cdb[0]) {
	case READ_10:
	case WRITE_10:
		if (cmd->cmd_len < 10)
			return invalid(qc, ASC_INVALID_FIELD);
		scsi_10_lba_len(cdb, &block, &n_block);
		if (cdb[1] & (1 << 3))
			tf_flags |= ATA_TFLAG_FUA;
		break;
	case READ_6:
	case WRITE_6:
		if (cmd->cmd_len < 6)
			return invalid(qc, ASC_INVALID_FIELD);
		scsi_6_lba_len(cdb, &block, &n_block);
		break;
	case READ_16:
	case WRITE_16:
		if (cmd->cmd_len < 16)
			return invalid(qc, ASC_INVALID_FIELD);
		scsi_16_lba_len(cdb, &block, &n_block);
		if (cdb[1] & (1 << 3))
			tf_flags |= ATA_TFLAG_FUA;
		break;
	default:
		return invalid(qc, ASC_INVALID_FIELD);
	}

	/* An ATA count of 0 means 256 or 65536: nothing to send. */
	if (!n_block) {
		cmd->result = SAM_STAT_GOOD;
		return 1;
	}

	qc->flags |= ATA_QCFLAG_IO;
	qc->nbytes = n_block * cmd->device->sector_size;

	// No range check is made in this function, unlike in ata_scsi_verify_xlat(). -ERANGE from the
	// call becomes the out-of-range sense code, and any other failure is reported as an invalid
	// CDB field.
	int rc = ata_build_rw_tf(&qc->tf, qc->dev, block, n_block, tf_flags, qc->tag);
	if (!rc)
		return 0;
	return invalid(qc, rc == -ERANGE ? ASC_OUT_OF_RANGE : ASC_INVALID_FIELD);
}

unsigned ata_scsi_verify_xlat(ata_queued_cmd *qc)
{
	scsi_cmnd *cmd = qc->scsicmd;
	ata_taskfile *tf = &qc->tf;
	ata_device *dev = qc->dev;
	u64 dev_sectors = dev->n_sectors;
	const u8 *cdb = cmd->cmnd;
	u64 block;
	u32 n_block;

	tf->flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE;
	tf->protocol = ATA_PROT_NODATA;

	if (cdb[0] == VERIFY) {
		if (cmd->cmd_len < 10)
			return invalid(qc, ASC_INVALID_FIELD);
		scsi_10_lba_len(cdb, &block, &n_block);
	} else if (cdb[0] == VERIFY_16) {
		if (cmd->cmd_len < 16)
			return invalid(qc, ASC_INVALID_FIELD);
		scsi_16_lba_len(cdb, &block, &n_block);
	} else {
		return invalid(qc, ASC_INVALID_FIELD);
	}

	if (!n_block) {
		cmd->result = SAM_STAT_GOOD;
		return 1;
	}
	// The start is tested alone first because the sum can wrap: a start of 2^64 - 1 with a count
	// of 2 adds up to 1 and would pass the second test by itself.
	if (block >= dev_sectors || block + n_block > dev_sectors)
		return invalid(qc, ASC_OUT_OF_RANGE);

	if (dev->flags & ATA_DFLAG_LBA) {
		tf->flags |= ATA_TFLAG_LBA;
		// The 28-bit command is used whenever it reaches far enough. Its count register has 8
		// bits, with 256 sent as 0, so 257 blocks need the 48-bit form even at block 0 and are
		// refused for a drive without LBA48.
		if (block + n_block < ATA_MAX_SECTORS_LBA28 && n_block <= 256) {
			tf->command = ATA_CMD_VERIFY;
			tf->device |= (block >> 24) & 0xf;
		} else if (block + n_block - 1 < ATA_MAX_SECTORS_LBA48 && n_block <= 65536) {
			if (!(dev->flags & ATA_DFLAG_LBA48))
				return invalid(qc, ASC_OUT_OF_RANGE);
			tf->flags |= ATA_TFLAG_LBA48;
			tf->command = ATA_CMD_VERIFY_EXT;
			// The hob registers take the upper half of each value: count bits 8 to 15 and address
			// bits 24 to 47. A count of 65536 leaves both count bytes 0, which the drive reads as
			// 65536.
			tf->hob_nsect = (n_block >> 8) & 0xff;
			tf->hob_lbah = (block >> 40) & 0xff;
			tf->hob_lbam = (block >> 32) & 0xff;
			tf->hob_lbal = (block >> 24) & 0xff;
		} else {
			return invalid(qc, ASC_OUT_OF_RANGE);
		}
		tf->nsect = n_block & 0xff;
		tf->lbah = (block >> 16) & 0xff;
		tf->lbam = (block >> 8) & 0xff;
		tf->lbal = block & 0xff;
		tf->device |= ATA_LBA;
	} else {
		if (!(block + n_block < ATA_MAX_SECTORS_LBA28 && n_block <= 256) || !dev->sectors || !dev->heads)
			return invalid(qc, ASC_OUT_OF_RANGE);
		// With 63 sectors and 16 heads, block 1000 is on track 15, which is cylinder 0 and head
		// 15, at sector 1000 - 945 + 1 = 56, as sectors count from 1. The geometry was tested for
		// zero above because it is the divisor here.
		u32 sect, head, cyl, track;
		track = u32(block) / dev->sectors;
		cyl = track / dev->heads;
		head = track % dev->heads;
		sect = u32(block) % dev->sectors + 1;
		if (cyl >> 16 || head >> 4 || sect >> 8 || !sect)
			return invalid(qc, ASC_OUT_OF_RANGE);
		tf->command = ATA_CMD_VERIFY;
		tf->nsect = n_block & 0xff;
		tf->lbal = u8(sect);
		tf->lbam = u8(cyl);
		tf->lbah = u8(cyl >> 8);
		tf->device |= u8(head);
	}
	return 0;
}

unsigned ata_scsi_flush_xlat(ata_queued_cmd *qc)
{
	ata_taskfile *tf = &qc->tf;
	tf->flags |= ATA_TFLAG_DEVICE;
	tf->protocol = ATA_PROT_NODATA;
	tf->command = (qc->dev->flags & ATA_DFLAG_FLUSH_EXT) ? ATA_CMD_FLUSH_EXT : ATA_CMD_FLUSH;
	qc->flags |= ATA_QCFLAG_IO;
	return 0;
}

unsigned ata_scsi_start_stop_xlat(ata_queued_cmd *qc)
{
	scsi_cmnd *cmd = qc->scsicmd;
	ata_taskfile *tf = &qc->tf;
	const u8 *cdb = cmd->cmnd;

	if (cmd->cmd_len < 5)
		return invalid(qc, ASC_INVALID_FIELD);
	tf->flags |= ATA_TFLAG_DEVICE | ATA_TFLAG_ISADDR;
	tf->protocol = ATA_PROT_NODATA;
	if ((cdb[4] & 0x2) || (cdb[4] & 0xf0))
		return invalid(qc, ASC_INVALID_FIELD);

	if (cdb[4] & 0x1) {
		// Verifying a sector needs the medium turning, so a drive in standby spins up. The sector
		// is block 0, or on a drive without LBA sector 1 of cylinder 0 and head 0, since CHS
		// sectors start at 1.
		tf->nsect = 1;
		if (qc->dev->flags & ATA_DFLAG_LBA) {
			tf->flags |= ATA_TFLAG_LBA;
			tf->lbah = tf->lbam = tf->lbal = 0;
			tf->device |= ATA_LBA;
		} else {
			tf->lbal = 0x1;
			tf->lbam = tf->lbah = 0;
		}
		tf->command = ATA_CMD_VERIFY;
	} else {
		// While the system powers off, a port with this flag reports GOOD and sends no STANDBY
		// command to the drive. In any other system state the command still goes out.
		if ((qc->ap->flags & ATA_FLAG_NO_POWEROFF_SPINDOWN) && system_state == SYSTEM_POWER_OFF) {
			cmd->result = SAM_STAT_GOOD;
			return 1;
		}
		tf->command = ATA_CMD_STANDBYNOW1;
	}
	return 0;
}

/* The caching page sent must equal the current one in every byte but WCE. */
int ata_mselect_caching(ata_queued_cmd *qc, const u8 *buf, unsigned len)
{
	ata_taskfile *tf = &qc->tf;
	u8 mpage[20];

	if (len != 18)
		return -EINVAL;
	bool wce = buf[0] & (1 << 2);
	// The current page is rebuilt with WCE taken from the caller, so the comparison fails only if
	// some other bit differs. buf starts after the 2-byte page header, hence mpage + 2 and 18 of
	// the 20 bytes.
	ata_msense_caching(qc->dev->id, mpage, false);
	mpage[2] &= ~(1 << 2);
	mpage[2] |= wce ? 1 << 2 : 0;
	if (memcmp(mpage + 2, buf, 18))
		return -EINVAL;

	tf->flags |= ATA_TFLAG_DEVICE | ATA_TFLAG_ISADDR;
	tf->protocol = ATA_PROT_NODATA;
	tf->nsect = 0;
	tf->command = ATA_CMD_SET_FEATURES;
	tf->feature = wce ? SETFEATURES_WC_ON : SETFEATURES_WC_OFF;
	return 0;
}

unsigned ata_scsi_mode_select_xlat(ata_queued_cmd *qc)
{
	scsi_cmnd *cmd = qc->scsicmd;
	const u8 *cdb = cmd->cmnd;
	unsigned six_byte = cdb[0] == MODE_SELECT;
	unsigned len, hdr_len, bd_len;
	u8 pg, spg;

	if (six_byte) {
		if (cmd->cmd_len < 5)
			return invalid(qc, ASC_INVALID_FIELD);
		len = cdb[4];
		hdr_len = 4;
	} else {
		if (cmd->cmd_len < 9)
			return invalid(qc, ASC_INVALID_FIELD);
		len = scsi_get_be16(cdb + 7);
		hdr_len = 8;
	}
	// The page format bit, 0x10, must be set and the save bit, 0x01, clear. Saved values are not
	// kept, which is also why MODE SENSE refuses to report them.
	if ((cdb[1] & 0x11) != 0x10)
		return invalid(qc, ASC_INVALID_FIELD);

	scatterlist *sg = scsi_sglist(cmd);
	// The list is read through one pointer, so all of it must lie in the first scatter entry. The
	// header length is tested here as well, before p[3] or p[6] is read and before the unsigned
	// len is reduced, which could otherwise wrap.
	if (!scsi_sg_count(cmd) || !sg || sg->length < len || len < hdr_len)
		return invalid(qc, ASC_PARAM_LEN);
	/* The parameters start where the entry does, not at its page. */
	const u8 *p = sg_first_virt(sg);

	bd_len = six_byte ? p[3] : scsi_get_be16(&p[6]);
	// For a 6-byte command with a list of 32 bytes, len goes to 28 after the header, 20 after an
	// 8-byte block descriptor and 18 after the page header, the size ata_mselect_caching()
	// requires. Each subtraction follows a test that len is large enough.
	len -= hdr_len;
	p += hdr_len;
	if (len < bd_len)
		return invalid(qc, ASC_PARAM_LEN);
	if (bd_len != 0 && bd_len != 8)
		return invalid(qc, ASC_INVALID_PARAM);
	len -= bd_len;
	p += bd_len;
	if (len == 0) {
		cmd->result = SAM_STAT_GOOD;
		return 1;
	}

	pg = p[0] & 0x3f;
	unsigned pg_len;
	if (p[0] & 0x40) {
		if (len < 4)
			return invalid(qc, ASC_PARAM_LEN);
		spg = p[1];
		pg_len = scsi_get_be16(&p[2]);
		p += 4;
		len -= 4;
	} else {
		if (len < 2)
			return invalid(qc, ASC_PARAM_LEN);
		spg = 0;
		pg_len = p[1];
		p += 2;
		len -= 2;
	}
	if (spg && spg != 0xff)
		return invalid(qc, ASC_INVALID_PARAM);
	if (pg_len > len)
		return invalid(qc, ASC_PARAM_LEN);

	if (pg != 0x08 || ata_mselect_caching(qc, p, pg_len) < 0)
		return invalid(qc, ASC_INVALID_PARAM);
	/* Only one page may be sent. */
	if (len > pg_len)
		return invalid(qc, ASC_INVALID_PARAM);
	return 0;
}

unsigned ata_scsi_write_same_xlat(ata_queued_cmd *qc)
{
	scsi_cmnd *cmd = qc->scsicmd;
	ata_taskfile *tf = &qc->tf;
	ata_device *dev = qc->dev;
	const u8 *cdb = cmd->cmnd;
	u64 block;
	u32 n_block;

	if (!dev->dma_mode || dev->dma_mode == XFER_NONE)
		return invalid(qc, ASC_INVALID_FIELD);
	if (cmd->cmd_len < 16)
		return invalid(qc, ASC_INVALID_FIELD);
	scsi_16_lba_len(cdb, &block, &n_block);
	scatterlist *sg = scsi_sglist(cmd);
	if (!(cdb[1] & 0x8) || !scsi_sg_count(cmd) || !sg)
		return invalid(qc, ASC_INVALID_FIELD);
	/* More than one command's ranges would leave part of the extent mapped. */
	if (n_block > TRIM_MAX_BLOCKS)
		return invalid(qc, ASC_INVALID_FIELD);
	if (sg->length < ATA_SECT_SIZE)
		return invalid(qc, ASC_INVALID_FIELD);

	u8 *buf = sg_first_virt(sg);
	// The data that came with the command is replaced in place by the TRIM range list, which is
	// what the drive receives.
	memset(buf, 0, ATA_SECT_SIZE);
	unsigned i = 0;
	u64 lba = block;
	u64 left = n_block;
	for (;;) {
		// Each 8-byte entry has a 16-bit count above a 48-bit start, stored low byte first. 100000
		// blocks from block 0 give two entries, 65535 at 0 and 34465 at 65535. At TRIM_MAX_BLOCKS
		// the loop stops after 64 entries, exactly the 512 bytes cleared above.
		u64 count = left > 0xffff ? 0xffff : left;
		u64 entry = (count << 48) | (lba & 0xffffffffffffull);
		for (unsigned b = 0; b < 8; b++)
			buf[i * 8 + b] = u8(entry >> (8 * b));
		i++;
		if (left <= 0xffff)
			break;
		left -= 0xffff;
		lba += 0xffff;
	}

	tf->protocol = ATA_PROT_DMA;
	tf->hob_feature = 0;
	tf->feature = 0x01; /* TRIM */
	tf->hob_nsect = 0;
	tf->nsect = 1;
	tf->command = 0x06; /* DATA SET MANAGEMENT */
	tf->flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE | ATA_TFLAG_LBA48 | ATA_TFLAG_WRITE;
	unsigned extra = request_extra_len(cmd);
	qc->nbytes = scsi_bufflen(cmd) + extra;
	qc->extrabytes = extra;
	return 0;
}

u8 ata_scsi_map_proto(u8 byte1)
{
	// Bits 1 to 4 hold the protocol number. The two PIO directions map alike because
	// ata_scsi_pass_thru() takes the direction from sc_data_direction. It refuses the numbers not
	// listed here.
	switch ((byte1 & 0x1e) >> 1) {
	case 3:
		return ATA_PROT_NODATA;
	case 4:
	case 5:
		return ATA_PROT_PIO;
	case 6:
	case 10:
	case 11:
		return ATA_PROT_DMA;
	default:
		return ATA_PROT_UNKNOWN;
	}
}

bool ata_is_multi_cmd(u8 command)
{
	return command == ATA_CMD_READ_MULTI || command == ATA_CMD_WRITE_MULTI ||
	       command == ATA_CMD_READ_MULTI_EXT || command == ATA_CMD_WRITE_MULTI_EXT ||
	       command == ATA_CMD_WRITE_MULTI_FUA_EXT;
}

/* Commands whose sectors are the device's logical blocks. */
bool ata_cmd_uses_sector_size(u8 command)
{
	static const u8 cmds[] = {0x20, 0x24, 0x25, 0x26, 0x29, 0x2a, 0x2b, 0x30, 0x34, 0x35, 0x36, 0x38, 0x39, 0x3a,
				  0x3b, 0x3d, 0x3e, 0x40, 0x42, 0x60, 0x61, 0x87, 0xc4, 0xc5, 0xc8, 0xca, 0xcd, 0xce};
	for (u8 c : cmds)
		if (c == command)
			return true;
	return false;
}

unsigned ata_scsi_pass_thru(ata_queued_cmd *qc)
{
	ata_taskfile *tf = &qc->tf;
	scsi_cmnd *scmd = qc->scsicmd;
	ata_device *dev = qc->dev;
	const u8 *cdb = scmd->cmnd;

	tf->protocol = ata_scsi_map_proto(cdb[1]);
	if (tf->protocol == ATA_PROT_UNKNOWN)
		return invalid(qc, ASC_INVALID_FIELD);

	if (cdb[0] == ATA_16) {
		// Bit 0 marks a 48-bit command, for which ATA_16 carries an upper byte ahead of the lower
		// byte of each register. ATA_12 has no room for upper bytes, so the flag is cleared there.
		if (cdb[1] & 0x01) {
			tf->hob_feature = cdb[3];
			tf->hob_nsect = cdb[5];
			tf->hob_lbal = cdb[7];
			tf->hob_lbam = cdb[9];
			tf->hob_lbah = cdb[11];
			tf->flags |= ATA_TFLAG_LBA48;
		} else {
			tf->flags &= ~ATA_TFLAG_LBA48;
		}
		tf->feature = cdb[4];
		tf->nsect = cdb[6];
		tf->lbal = cdb[8];
		tf->lbam = cdb[10];
		tf->lbah = cdb[12];
		tf->device = cdb[13];
		tf->command = cdb[14];
	} else {
		tf->flags &= ~ATA_TFLAG_LBA48;
		tf->feature = cdb[3];
		tf->nsect = cdb[4];
		tf->lbal = cdb[5];
		tf->lbam = cdb[6];
		tf->lbah = cdb[7];
		tf->device = cdb[8];
		tf->command = cdb[9];
	}
	// The device bit follows the drive the command was addressed to and not the CDB, so a caller
	// cannot reach the other drive on the cable this way.
	tf->device = dev->devno ? tf->device | ATA_DEV1 : tf->device & ~ATA_DEV1;

	switch (tf->command) {
	case 0x22: /* READ LONG and WRITE LONG carry one sector of the caller's size */
	case 0x23:
	case 0x32:
	case 0x33:
		if (tf->protocol != ATA_PROT_PIO || tf->nsect != 1)
			return invalid(qc, ASC_INVALID_FIELD);
		qc->sect_size = scsi_bufflen(scmd);
		break;
	default:
		// An opcode that is not in the table counts in 512-byte units. IDENTIFY is one: its data
		// stays 512 bytes on a drive with 4096-byte blocks.
		qc->sect_size = ata_cmd_uses_sector_size(tf->command) ? scmd->device->sector_size : ATA_SECT_SIZE;
		break;
	}

	tf->flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE;
	if (scmd->sc_data_direction == DMA_TO_DEVICE)
		tf->flags |= ATA_TFLAG_WRITE;
	qc->flags |= ATA_QCFLAG_RESULT_TF | ATA_QCFLAG_QUIET;
	qc->nbytes = scsi_bufflen(scmd) + request_extra_len(scmd);

	if (tf->protocol == ATA_PROT_DMA && (!dev->dma_mode || dev->dma_mode == XFER_NONE))
		return invalid(qc, ASC_INVALID_FIELD);

	unsigned multi_shift = cdb[1] >> 5;
	// The field is a power of two, so 4 means 16 sectors. A difference from the drive's own
	// setting is only logged, but a nonzero field on a command that is not multi-sector is
	// refused.
	if (ata_is_multi_cmd(tf->command)) {
		unsigned multi_count = 1u << multi_shift;
		if (multi_count != dev->multi_count)
			ata_dev_warn(dev, "invalid multi_count %u ignored\n", multi_count);
	} else if (multi_shift) {
		return invalid(qc, ASC_INVALID_FIELD);
	}

	/* Transfer modes are the library's to set. */
	if (tf->command == ATA_CMD_SET_FEATURES && tf->feature == SETFEATURES_XFER)
		return invalid(qc, ASC_INVALID_FIELD);
	if (tf->command >= 0x5c && tf->command <= 0x5f && !libata_allow_tpm)
		return invalid(qc, ASC_INVALID_FIELD);
	return 0;
}

unsigned atapi_xlat(ata_queued_cmd *qc)
{
	scsi_cmnd *scmd = qc->scsicmd;
	ata_device *dev = qc->dev;
	bool to_dev = scmd->sc_data_direction == DMA_TO_DEVICE;

	memset(qc->cdb, 0, dev->cdb_len);
	/* A SAS host's commands may be longer than the block's CDB. */
	memcpy(qc->cdb, scmd->cmnd, min(unsigned(scmd->cmd_len), ATAPI_CDB_LEN));
	// Replaces the handler that ata_scsi_translate() sets, which is why that assignment has to
	// come before the translator is called.
	qc->complete_fn = atapi_qc_complete;

	qc->tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE;
	if (to_dev)
		qc->tf.flags |= ATA_TFLAG_WRITE;
	qc->tf.command = ATA_CMD_PACKET;
	qc->extrabytes = request_extra_len(scmd);
	qc->nbytes = scsi_bufflen(scmd) + qc->extrabytes;

	// This is the byte count limit the drive gets for one PIO burst, without the padding that
	// qc->nbytes includes. It is capped at 63 KiB, 0xfc00, which fits the two 8-bit registers, and
	// made even, so 35 becomes 36.
	unsigned nbytes = qc->nbytes - qc->extrabytes;
	if (nbytes > 63 * 1024)
		nbytes = 63 * 1024;
	if (nbytes & 1)
		nbytes++;
	qc->tf.lbam = u8(nbytes);
	qc->tf.lbah = u8(nbytes >> 8);

	if (scmd->sc_data_direction == DMA_NONE)
		qc->tf.protocol = ATAPI_PROT_NODATA;
	else if ((dev->flags & ATA_DFLAG_PIO) || atapi_check_dma(qc))
		qc->tf.protocol = ATAPI_PROT_PIO;
	else {
		qc->tf.protocol = ATAPI_PROT_DMA;
		qc->tf.feature |= ATAPI_PKT_DMA;
		if ((dev->flags & ATA_DFLAG_DMADIR) && !to_dev)
			qc->tf.feature |= ATAPI_DMADIR;
	}
	return 0;
}

ata_xlat_func_t ata_get_xlat_func(ata_device *dev, u8 cmd)
{
	switch (cmd) {
	case READ_6:
	case READ_10:
	case READ_16:
	case WRITE_6:
	case WRITE_10:
	case WRITE_16:
		return ata_scsi_rw_xlat;
	case WRITE_SAME_16:
		return ata_scsi_write_same_xlat;
	case SYNCHRONIZE_CACHE:
		return ata_dev_can_flush(dev) ? ata_scsi_flush_xlat : nullptr;
	case VERIFY:
	case VERIFY_16:
		return ata_scsi_verify_xlat;
	case ATA_12:
	case ATA_16:
		return ata_scsi_pass_thru;
	case MODE_SELECT:
	case MODE_SELECT_10:
		return ata_scsi_mode_select_xlat;
	case START_STOP:
		return ata_scsi_start_stop_xlat;
	}
	return nullptr;
}

int ata_scsi_translate(ata_device *dev, scsi_cmnd *cmd, ata_xlat_func_t xlat_func)
{
	ata_port *ap = dev->link->ap;
	ata_queued_cmd *qc = ata_qc_new_init(dev);
	if (!qc) {
		cmd->result = SAM_STAT_TASK_SET_FULL;
		cmd->scsi_done(cmd);
		return 0;
	}
	qc->scsicmd = cmd;
	qc->scsidone = cmd->scsi_done;
	qc->sg = scsi_sglist(cmd);
	qc->n_elem = scsi_sg_count(cmd);

	if (cmd->sc_data_direction == DMA_FROM_DEVICE || cmd->sc_data_direction == DMA_TO_DEVICE) {
		if (!scsi_bufflen(cmd)) {
			ata_dev_warn(dev, "WARNING: zero len r/w req\n");
			ata_qc_free(qc);
			cmd->result = DID_ERROR << 16;
			cmd->scsi_done(cmd);
			return 0;
		}
		ata_sg_init(qc, scsi_sglist(cmd), scsi_sg_count(cmd));
		qc->dma_dir = cmd->sc_data_direction;
	}

	qc->complete_fn = ata_scsi_qc_complete;
	if (xlat_func(qc)) {
		ata_qc_free(qc);
		cmd->scsi_done(cmd);
		return 0;
	}

	if (ap->ops->qc_defer) {
		int rc = ap->ops->qc_defer(qc);
		if (rc) {
			// The port cannot take the command now. The block is freed and a busy code returned
			// without calling scsi_done, because the midlayer keeps the command and queues it
			// again; completing it as well would end it while it is still queued.
			ata_qc_free(qc);
			return rc == ATA_DEFER_LINK ? SCSI_MLQUEUE_DEVICE_BUSY : SCSI_MLQUEUE_HOST_BUSY;
		}
	}
	ata_qc_issue(qc);
	return 0;
}

/* Which translator, if any, a command for an enabled device takes; -1: refused for its CDB length. */
int __ata_scsi_queuecmd(scsi_cmnd *scmd, ata_device *dev)
{
	u8 scsi_op = scmd->cmnd[0];
	ata_xlat_func_t xlat_func;

	if (dev->class_ == ATA_DEV_ATA) {
		if (!scmd->cmd_len || scmd->cmd_len > dev->cdb_len)
			goto bad_cdb_len;
		xlat_func = ata_get_xlat_func(dev, scsi_op);
	} else {
		if (!scmd->cmd_len)
			goto bad_cdb_len;
		if (scsi_op == ATA_16 && atapi_passthru16) {
			if (scmd->cmd_len > 16)
				goto bad_cdb_len;
			xlat_func = ata_scsi_pass_thru;
		} else {
			/* by opcode group only: a drive takes no variable-length CDB */
			unsigned len = scsi_command_size_tbl[(scsi_op >> 5) & 7];
			// The opcode's top three bits give the expected length: 0x28 is in group 1, so 10
			// bytes. The command must supply that many and the drive must accept them; a longer
			// cmd_len alone is no reason to refuse.
			if (len > scmd->cmd_len || len > dev->cdb_len)
				goto bad_cdb_len;
			xlat_func = atapi_xlat;
		}
	}

	if (xlat_func)
		return ata_scsi_translate(dev, scmd, xlat_func);
	ata_scsi_simulate(dev, scmd);
	return 0;

bad_cdb_len:
	// The command is completed here with DID_ERROR, so the return value is 0. A nonzero value
	// would make the midlayer queue it again.
	scmd->result = DID_ERROR << 16;
	scmd->scsi_done(scmd);
	return 0;
}

/* The device at an address, whatever its class. */
ata_device *__ata_scsi_find_dev(ata_port *ap, const scsi_device *sdev)
{
	int devno;
	// Without a port multiplier the id picks the drive, and channel and LUN must be 0. With one,
	// the channel picks the link and its single drive has id 0.
	if (!sata_pmp_attached(ap)) {
		if (sdev->channel || sdev->lun)
			return nullptr;
		devno = int(sdev->id);
		if (devno < 0 || devno >= int(ata_link_max_devices(&ap->link)))
			return nullptr;
		return &ap->link.device[devno];
	}
	if (sdev->id || sdev->lun)
		return nullptr;
	if (sdev->channel >= unsigned(ap->nr_pmp_links))
		return nullptr;
	return &ap->pmp_link[sdev->channel].device[0];
}

} // namespace

void scsi_16_lba_len(const u8 *cdb, u64 *plba, u32 *plen)
{
	*plba = u64(scsi_get_be32(cdb + 2)) << 32 | scsi_get_be32(cdb + 6);
	*plen = scsi_get_be32(cdb + 10);
}

// A drive that is present but not enabled gives null here, which ata_scsi_queuecmd() turns into
// DID_BAD_TARGET. ata_scsi_find_dev_any() leaves that test out.
ata_device *ata_scsi_find_dev(ata_port *ap, const scsi_device *sdev)
{
	ata_device *dev = __ata_scsi_find_dev(ap, sdev);
	if (!dev || !ata_dev_enabled(dev))
		return nullptr;
	return dev;
}

ata_device *ata_scsi_find_dev_any(ata_port *ap, const scsi_device *sdev) { return __ata_scsi_find_dev(ap, sdev); }

int ata_scsi_queuecmd(Scsi_Host *shost, scsi_cmnd *cmd)
{
	ata_port *ap = *static_cast<ata_port **>(shost_priv(shost));
	scsi_device *scsidev = cmd->device;
	// Lookup, translation and issue happen under one hold of the lock. The paths that complete a
	// command early call scsi_done while it is still held.
	unsigned long flags = scsi_host_lock_irqsave(shost);
	int rc = 0;
	ata_device *dev = ata_scsi_find_dev(ap, scsidev);
	if (dev) {
		rc = __ata_scsi_queuecmd(cmd, dev);
	} else {
		cmd->result = DID_BAD_TARGET << 16;
		cmd->scsi_done(cmd);
	}
	scsi_host_unlock_irqrestore(shost, flags);
	return rc;
}
EXPORT_SYMBOL(ata_scsi_queuecmd);

// Takes no lock itself, unlike ata_scsi_queuecmd(), so the caller must already hold the one the
// translators rely on. The command goes to the first device of the port's link, and its own
// address is not looked at.
int ata_sas_queuecmd(scsi_cmnd *cmd, ata_port *ap)
{
	if (ata_dev_enabled(ap->link.device))
		return __ata_scsi_queuecmd(cmd, ap->link.device);
	cmd->result = DID_BAD_TARGET << 16;
	cmd->scsi_done(cmd);
	return 0;
}
EXPORT_SYMBOL(ata_sas_queuecmd);
