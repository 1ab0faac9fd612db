/*
 * How a translated command's outcome reaches the SCSI layer: the ATA status
 * and error registers become a sense triple through two ordered tables,
 * failed commands of ATA devices get descriptor sense with the failing
 * block, pass-through commands the ATA Status Return descriptor, and ATAPI
 * devices their own sense (fetched here by REQUEST SENSE only on ports
 * without an error handler, which fetches it otherwise).
 *
 * Everything here runs in the completion path with the host lock held.
 */
#include <qarno/irqflags.h>
#include <qarno/guard.h>
#include <qarno/libata.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi_ioctl.h>
#include "libata-scsi.h"

namespace {

struct sense_row {
	u8 bits;
	u8 sk, asc, ascq;
};

/* First row whose bits are all set in the error register wins. */
constexpr sense_row sense_table[] = {
	{0xd1, ABORTED_COMMAND, 0x00, 0x00},
	{0xd0, ABORTED_COMMAND, 0x00, 0x00},
	{0x61, HARDWARE_ERROR, 0x00, 0x00},
	{0x84, ABORTED_COMMAND, 0x47, 0x00},
	{0x37, NOT_READY, 0x04, 0x00},
	{0x09, NOT_READY, 0x04, 0x00},
	{0x01, MEDIUM_ERROR, 0x13, 0x00},
	{0x02, HARDWARE_ERROR, 0x00, 0x00},
	{0x04, ABORTED_COMMAND, 0x00, 0x00},
	{0x08, NOT_READY, 0x04, 0x00},
	{0x10, ABORTED_COMMAND, 0x14, 0x00},
	{0x40, MEDIUM_ERROR, 0x11, 0x04},
	{0x80, MEDIUM_ERROR, 0x11, 0x04},
};

/* First row with any bit set in the status register wins. */
constexpr sense_row stat_table[] = {
	{0x80, ABORTED_COMMAND, 0x47, 0x00},
	{0x20, HARDWARE_ERROR, 0x00, 0x00},
	{0x08, ABORTED_COMMAND, 0x47, 0x00},
	{0x04, RECOVERED_ERROR, 0x11, 0x00},
};

constexpr u8 STAT_FAILED = ATA_BUSY | ATA_DF | ATA_DRQ | ATA_ERR;

bool verbose_port(const ata_port *ap) { return !ap->ops->error_handler; }

void ata_dump_status(unsigned id, const ata_taskfile *tf)
{
	u8 stat = tf->command, err = tf->feature;
	printk(KERN_WARNING "ata%u: status=0x%02x { ", id, stat);
	if (stat & ATA_BUSY) {
		printk(KERN_CONT "Busy }\n");
	} else {
		static const struct { u8 bit; const char *name; } stat_names[] = {
			{0x40, "DriveReady "}, {0x20, "DeviceFault "}, {0x10, "SeekComplete "},
			{0x08, "DataRequest "}, {0x04, "CorrectedError "}, {0x02, "Index "}, {0x01, "Error "},
		};
		for (const auto &n : stat_names)
			if (stat & n.bit)
				printk(KERN_CONT "%s", n.name);
		printk(KERN_CONT "}\n");
		if (err) {
			printk(KERN_WARNING "ata%u: error=0x%02x { ", id, err);
			if (err & 0x04)
				printk(KERN_CONT "DriveStatusError ");
			if (err & 0x80)
				printk(KERN_CONT "%s", (err & 0x04) ? "BadCRC " : "Sector ");
			if (err & 0x40)
				printk(KERN_CONT "UncorrectableError ");
			if (err & 0x10)
				printk(KERN_CONT "SectorIdNotFound ");
			if (err & 0x02)
				printk(KERN_CONT "TrackZeroNotFound ");
			if (err & 0x01)
				printk(KERN_CONT "AddrMarkNotFound ");
			printk(KERN_CONT "}\n");
		}
	}
}

void set_check_with_sense(scsi_cmnd *cmd)
{
	cmd->result = DRIVER_SENSE << 24 | SAM_STAT_CHECK_CONDITION;
}

/* Descriptor sense with the failing block in an information descriptor. */
void ata_gen_ata_sense(ata_queued_cmd *qc)
{
	scsi_cmnd *cmd = qc->scsicmd;
	const ata_taskfile *tf = &qc->result_tf;
	u8 *sb = cmd->sense_buffer;
	bool verbose = verbose_port(qc->ap);

	memset(sb, 0, SCSI_SENSE_BUFFERSIZE);
	set_check_with_sense(cmd);
	sb[0] = 0x72;
	if (qc->err_mask || (tf->command & STAT_FAILED)) {
		ata_to_sense_error(qc->ap->print_id, tf->command, tf->feature, &sb[1], &sb[2], &sb[3], verbose);
		sb[1] &= 0x0f;
	}
	u64 block = ata_tf_read_block(tf, qc->dev);
	sb[7] = 12;
	u8 *desc = sb + 8;
	desc[0] = 0x00;
	desc[1] = 0x0a;
	desc[2] |= 0x80;
	for (unsigned i = 0; i < 6; i++)
		desc[6 + i] = u8(block >> (8 * (5 - i)));
}

/* REQUEST SENSE of an ATAPI device on a port that has no error handler to fetch it. */
void atapi_sense_complete(ata_queued_cmd *qc)
{
	if (qc->err_mask && !(qc->err_mask & AC_ERR_DEV))
		ata_gen_passthru_sense(qc);
	qc->scsidone(qc->scsicmd);
	ata_qc_free(qc);
}

void atapi_request_sense(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	scsi_cmnd *cmd = qc->scsicmd;
	u8 *sb = cmd->sense_buffer;

	memset(sb, 0, SCSI_SENSE_BUFFERSIZE);
	if (ap->ops->sff_tf_read)
		ap->ops->sff_tf_read(ap, &qc->tf);
	/* The device's sense key, kept if it returns nothing. */
	sb[0] = 0x70;
	sb[2] = qc->tf.feature >> 4;

	/* The block is reused for the REQUEST SENSE; its SCSI command stays. */
	ata_device *dev = qc->dev;
	qc->flags = 0;
	qc->dma_dir = DMA_NONE;
	qc->cursg = nullptr;
	qc->cursg_ofs = 0;
	qc->nbytes = qc->extrabytes = qc->curbytes = 0;
	qc->err_mask = 0;
	qc->sect_size = ATA_SECT_SIZE;
	ata_tf_init(dev, &qc->tf);
	qc->result_tf.command = ATA_DRDY;
	qc->result_tf.feature = 0;
	sg_init_one(&qc->sgent, sb, SCSI_SENSE_BUFFERSIZE);
	ata_sg_init(qc, &qc->sgent, 1);
	qc->dma_dir = DMA_FROM_DEVICE;

	memset(qc->cdb, 0, dev->cdb_len);
	qc->cdb[0] = REQUEST_SENSE;
	qc->cdb[4] = SCSI_SENSE_BUFFERSIZE;

	qc->tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE;
	qc->tf.command = ATA_CMD_PACKET;
	if (ap->flags & ATA_FLAG_PIO_DMA) {
		qc->tf.protocol = ATAPI_PROT_DMA;
		qc->tf.feature |= ATAPI_PKT_DMA;
	} else {
		qc->tf.protocol = ATAPI_PROT_PIO;
		qc->tf.lbam = SCSI_SENSE_BUFFERSIZE;
		qc->tf.lbah = 0;
	}
	qc->nbytes = SCSI_SENSE_BUFFERSIZE;
	qc->complete_fn = atapi_sense_complete;
	ata_qc_issue(qc);
}

} // namespace

void ata_to_sense_error(unsigned id, u8 drv_stat, u8 drv_err, u8 *sk, u8 *asc, u8 *ascq, int verbose)
{
	if (drv_stat & ATA_BUSY)
		drv_err = 0;

	if (drv_err) {
		for (const sense_row &r : sense_table) {
			if ((drv_err & r.bits) == r.bits) {
				*sk = r.sk, *asc = r.asc, *ascq = r.ascq;
				goto translated;
			}
		}
		if (verbose)
			printk(KERN_WARNING "ata%u: no sense translation for error 0x%02x\n", id, drv_err);
	}

	for (const sense_row &r : stat_table) {
		if (drv_stat & r.bits) {
			*sk = r.sk, *asc = r.asc, *ascq = r.ascq;
			goto translated;
		}
	}
	*sk = ABORTED_COMMAND, *asc = 0, *ascq = 0;
	if (verbose)
		printk(KERN_WARNING "ata%u: no sense translation for status: 0x%02x\n", id, drv_stat);

translated:
	if (verbose)
		printk(KERN_ERR "ata%u: translated ATA stat/err 0x%02x/%02x to SCSI SK/ASC/ASCQ 0x%x/%02x/%02x\n", id,
		       drv_stat, drv_err, *sk, *asc, *ascq);
}

void ata_gen_passthru_sense(ata_queued_cmd *qc)
{
	scsi_cmnd *cmd = qc->scsicmd;
	const ata_taskfile *tf = &qc->result_tf;
	u8 *sb = cmd->sense_buffer;

	memset(sb, 0, SCSI_SENSE_BUFFERSIZE);
	set_check_with_sense(cmd);
	if (qc->err_mask || (tf->command & STAT_FAILED)) {
		ata_to_sense_error(qc->ap->print_id, tf->command, tf->feature, &sb[1], &sb[2], &sb[3],
				   verbose_port(qc->ap));
		sb[1] &= 0x0f;
	} else {
		/* The registers are what the caller asked for. */
		sb[1] = RECOVERED_ERROR;
		sb[2] = 0;
		sb[3] = 0x1d;
	}
	sb[0] = 0x72;
	sb[7] = 14;
	u8 *desc = sb + 8;
	desc[0] = 0x09;
	desc[1] = 0x0c;
	desc[3] = tf->feature;
	desc[5] = tf->nsect;
	desc[7] = tf->lbal;
	desc[9] = tf->lbam;
	desc[11] = tf->lbah;
	desc[12] = tf->device;
	desc[13] = tf->command;
	if (tf->flags & ATA_TFLAG_LBA48) {
		desc[2] |= 0x01;
		desc[4] = tf->hob_nsect;
		desc[6] = tf->hob_lbal;
		desc[8] = tf->hob_lbam;
		desc[10] = tf->hob_lbah;
	}
}

void ata_scsi_qc_complete(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	scsi_cmnd *cmd = qc->scsicmd;
	const u8 *cdb = cmd->cmnd;
	bool passthru = cdb[0] == ATA_16 || cdb[0] == ATA_12;

	if (passthru && ((cdb[2] & 0x20) || qc->err_mask))
		ata_gen_passthru_sense(qc);
	else if (!qc->err_mask)
		cmd->result = SAM_STAT_GOOD;
	else
		ata_gen_ata_sense(qc);

	if (qc->err_mask && verbose_port(ap))
		ata_dump_status(ap->print_id, &qc->result_tf);

	qc->scsidone(cmd);
	ata_qc_free(qc);
}

void atapi_qc_complete(ata_queued_cmd *qc)
{
	scsi_cmnd *cmd = qc->scsicmd;
	unsigned err_mask = qc->err_mask;

	if (qc->ap->ops->error_handler && (err_mask || (qc->flags & ATA_QCFLAG_SENSE_VALID))) {
		if (!(qc->flags & ATA_QCFLAG_SENSE_VALID))
			ata_gen_passthru_sense(qc);
		/* A failed door lock must not have the SCSI error handler relock forever. */
		if (qc->cdb[0] == ALLOW_MEDIUM_REMOVAL && qc->dev->sdev)
			qc->dev->sdev->locked = 0;
		cmd->result = SAM_STAT_CHECK_CONDITION;
		qc->scsidone(cmd);
		ata_qc_free(qc);
		return;
	}

	if (err_mask & AC_ERR_DEV) {
		cmd->result = SAM_STAT_CHECK_CONDITION;
		atapi_request_sense(qc);
		return;
	}
	if (err_mask) {
		ata_gen_passthru_sense(qc);
	} else {
		if (cmd->cmnd[0] == INQUIRY && !(cmd->cmnd[1] & 0x03))
			atapi_fixup_inquiry(cmd);
		cmd->result = SAM_STAT_GOOD;
	}
	qc->scsidone(cmd);
	ata_qc_free(qc);
}
