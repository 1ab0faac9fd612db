/*
 * SCSI commands translated to ATA: the taskfile each CDB becomes, the
 * commands finished without reaching the device, the refusals, TRIM
 * range lists and the ATAPI relay.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "ata_scsi_fixture.h"

using namespace atascsi;

KTEST(ata_scsi_xlat, read_write_verify)
{
	rig *r = rig_new();

	/* READ(10) of no blocks finishes good without an ATA command; READ(6) of 0 means 256. */
	static const u8 r10_0[10] = {READ_10, 0, 0, 0, 0, 5, 0, 0, 0, 0};
	rig_send(r, r10_0, 10, DMA_FROM_DEVICE, 512);
	KT_EXPECT_EQ(r->nr_issued, 0);
	KT_EXPECT_EQ(r->done, 1);
	KT_EXPECT_EQ(r->cmd.result, 0);
	KT_EXPECT_EQ(r->ap->qc_allocated, 0ul);
	static const u8 r6_0[6] = {READ_6, 0x01, 0x02, 0x03, 0, 0};
	rig_send(r, r6_0, 6, DMA_FROM_DEVICE, 256 * 512);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->nbytes, 256u * 512);
	KT_EXPECT_EQ(r->issued->tf.nsect, 0);
	KT_EXPECT_EQ(r->issued->tf.lbal, 0x03);
	KT_EXPECT_EQ(r->issued->tf.lbam, 0x02);
	KT_EXPECT_EQ(r->issued->tf.lbah, 0x01);
	rig_finish(r);
	KT_EXPECT_EQ(r->cmd.result, 0);

	/* WRITE(16) past LBA28 goes LBA48. */
	static const u8 w16[16] = {WRITE_16, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x00, 0, 0, 0x01, 0x00, 0, 0};
	rig_send(r, w16, 16, DMA_TO_DEVICE, 256 * 512);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->tf.command, ATA_CMD_PIO_WRITE_EXT);
	KT_EXPECT_TRUE(r->issued->tf.flags & ATA_TFLAG_WRITE);
	KT_EXPECT_EQ(r->issued->tf.hob_lbam, 0x01);
	KT_EXPECT_EQ(r->issued->tf.hob_lbal, 0x00);
	KT_EXPECT_EQ(r->issued->tf.hob_nsect, 0x01);
	rig_finish(r);

	/* VERIFY(16) of the last sector; one past the end is out of range. */
	u64 last = r->dev->n_sectors - 1;
	u8 v16[16] = {VERIFY_16};
	for (unsigned i = 0; i < 8; i++)
		v16[2 + i] = u8(last >> (56 - 8 * i));
	v16[13] = 1;
	rig_send(r, v16, 16);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->tf.command, ATA_CMD_VERIFY_EXT);
	KT_EXPECT_EQ(r->issued->tf.hob_lbal, u8(last >> 24));
	KT_EXPECT_EQ(r->issued->tf.lbal, u8(last));
	KT_EXPECT_EQ(r->issued->tf.nsect, 1);
	rig_finish(r);
	v16[13] = 2;
	rig_send(r, v16, 16);
	KT_EXPECT_EQ(r->nr_issued, 0);
	KT_EXPECT_TRUE(is_illegal(r, 0x21));

	/* CDB lengths: 16 is the disk's limit, 17 is an error; 0 as well. */
	static const u8 tur[17] = {TEST_UNIT_READY};
	rig_send(r, tur, 16);
	KT_EXPECT_EQ(r->cmd.result, 0);
	rig_send(r, tur, 17);
	KT_EXPECT_EQ(r->cmd.result, DID_ERROR << 16);
	rig_send(r, tur, 0);
	KT_EXPECT_EQ(r->cmd.result, DID_ERROR << 16);

	/* A data command without data. */
	rig_send(r, r6_0, 6, DMA_FROM_DEVICE, 0);
	KT_EXPECT_EQ(r->cmd.result, DID_ERROR << 16);
	KT_EXPECT_EQ(r->ap->qc_allocated, 0ul);
	rig_free(r);
}

KTEST(ata_scsi_xlat, flush_and_start_stop)
{
	rig *r = rig_new();
	static const u8 sync[10] = {SYNCHRONIZE_CACHE};
	rig_send(r, sync, 10);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->tf.command, ATA_CMD_FLUSH_EXT);
	rig_finish(r);
	/* No write cache and no flush command: nothing to send. */
	r->dev->id[ATA_ID_CFS_ENABLE_1] = 0;
	r->dev->id[ATA_ID_COMMAND_SET_2] &= ~(1u << 12 | 1u << 13);
	rig_send(r, sync, 10);
	KT_EXPECT_EQ(r->nr_issued, 0);
	KT_EXPECT_EQ(r->cmd.result, 0);

	static const u8 start[6] = {START_STOP, 1, 0, 0, 0x01, 0};
	rig_send(r, start, 6);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->tf.command, ATA_CMD_VERIFY);
	KT_EXPECT_EQ(r->issued->tf.nsect, 1);
	KT_EXPECT_TRUE(r->issued->tf.device & ATA_LBA);
	rig_finish(r);
	static const u8 stop[6] = {START_STOP, 0, 0, 0, 0x00, 0};
	rig_send(r, stop, 6);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->tf.command, ATA_CMD_STANDBYNOW1);
	rig_finish(r);
	static const u8 eject[6] = {START_STOP, 0, 0, 0, 0x02, 0};
	rig_send(r, eject, 6);
	KT_EXPECT_TRUE(is_illegal(r, 0x24));
	static const u8 power[6] = {START_STOP, 0, 0, 0, 0x30, 0};
	rig_send(r, power, 6);
	KT_EXPECT_TRUE(is_illegal(r, 0x24));
	rig_free(r);
}

namespace {

/* MODE SELECT(6) of the caching page as MODE SENSE reports it, with one byte changed. */
unsigned caching_select(rig *r, u8 *p, unsigned change_at, u8 value, unsigned bd_len = 0)
{
	memset(p, 0, 64);
	unsigned n = 4;
	p[3] = u8(bd_len);
	n += bd_len;
	ata_msense_caching(r->dev->id, p + n, false);
	if (change_at)
		p[n + change_at] = value;
	return n + 20;
}

} // namespace

KTEST(ata_scsi_xlat, mode_select_caching)
{
	rig *r = rig_new();
	u8 *p = r->page;
	u8 cdb[6] = {MODE_SELECT, 0x10, 0, 0, 0, 0};

	/* Clearing WCE becomes SET FEATURES "disable write cache". */
	cdb[4] = u8(caching_select(r, p, 2, 0x00));
	rig_send(r, cdb, 6, DMA_TO_DEVICE, cdb[4]);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->tf.command, ATA_CMD_SET_FEATURES);
	KT_EXPECT_EQ(r->issued->tf.feature, SETFEATURES_WC_OFF);
	rig_finish(r);
	cdb[4] = u8(caching_select(r, p, 0, 0));
	rig_send(r, cdb, 6, DMA_TO_DEVICE, cdb[4]);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->tf.feature, SETFEATURES_WC_ON);
	rig_finish(r);

	/* The parameters are read where the entry starts inside its page. */
	caching_select(r, p + 0x100, 2, 0x00);
	rig_send(r, cdb, 6, DMA_TO_DEVICE, cdb[4], 0x100);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->tf.feature, SETFEATURES_WC_OFF);
	rig_finish(r);

	/* Refusals. */
	cdb[4] = u8(caching_select(r, p, 12, 0x20)); /* DRA changed */
	rig_send(r, cdb, 6, DMA_TO_DEVICE, cdb[4]);
	KT_EXPECT_TRUE(is_illegal(r, 0x26));
	cdb[4] = u8(caching_select(r, p, 0, 0, 4)); /* block descriptor of 4 */
	rig_send(r, cdb, 6, DMA_TO_DEVICE, cdb[4]);
	KT_EXPECT_TRUE(is_illegal(r, 0x26));
	cdb[4] = 3; /* shorter than the header */
	rig_send(r, cdb, 6, DMA_TO_DEVICE, 3);
	KT_EXPECT_TRUE(is_illegal(r, 0x1a));
	cdb[4] = 24;
	cdb[1] = 0x11; /* SP */
	rig_send(r, cdb, 6, DMA_TO_DEVICE, 24);
	KT_EXPECT_TRUE(is_illegal(r, 0x24));
	cdb[1] = 0x10;
	/* A header and descriptor with no page: nothing to do. */
	memset(p, 0, 12);
	p[3] = 8;
	cdb[4] = 12;
	rig_send(r, cdb, 6, DMA_TO_DEVICE, 12);
	KT_EXPECT_EQ(r->nr_issued, 0);
	KT_EXPECT_EQ(r->cmd.result, 0);
	KT_EXPECT_EQ(r->ap->qc_allocated, 0ul);
	rig_free(r);
}

namespace {

u64 range_at(const u8 *p, unsigned i)
{
	u64 v = 0;
	for (unsigned b = 0; b < 8; b++)
		v |= u64(p[i * 8 + b]) << (8 * b);
	return v;
}

void write_same16(u8 *cdb, u64 lba, u32 n, bool unmap)
{
	memset(cdb, 0, 16);
	cdb[0] = WRITE_SAME_16;
	cdb[1] = unmap ? 0x08 : 0;
	for (unsigned i = 0; i < 8; i++)
		cdb[2 + i] = u8(lba >> (56 - 8 * i));
	scsi_put_be32(cdb + 10, n);
}

} // namespace

KTEST(ata_scsi_xlat, write_same_trim)
{
	rig *r = rig_new();
	u8 *p = r->page;
	u8 cdb[16];

	/* No DMA mode. */
	write_same16(cdb, 0x1000, 0x20000, true);
	rig_send(r, cdb, 16, DMA_TO_DEVICE, 512);
	KT_EXPECT_TRUE(is_illegal(r, 0x24));

	r->dev->dma_mode = XFER_UDMA_5;
	write_same16(cdb, 0x1000, 0x20000, false);
	rig_send(r, cdb, 16, DMA_TO_DEVICE, 512);
	KT_EXPECT_TRUE(is_illegal(r, 0x24));

	/* 0x20000 blocks: two full ranges and one of 2, at the entry's own offset. */
	memset(p, 0xee, 4096);
	write_same16(cdb, 0x1000, 0x20000, true);
	rig_cmd(r, cdb, 16, DMA_TO_DEVICE, 512, 0x100);
	KT_EXPECT_EQ(ata_sas_queuecmd(&r->cmd, r->ap), 0);
	/* The issue maps the data for DMA; the model has no bus, so only the block is looked at. */
	KT_ASSERT_NOT_NULL(r->issued);
	const ata_taskfile &tf = r->issued->tf;
	KT_EXPECT_EQ(tf.command, 0x06);
	KT_EXPECT_EQ(tf.feature, 0x01);
	KT_EXPECT_EQ(tf.nsect, 1);
	KT_EXPECT_EQ(tf.protocol, ATA_PROT_DMA);
	KT_EXPECT_TRUE(tf.flags & ATA_TFLAG_LBA48);
	KT_EXPECT_EQ(range_at(p + 0x100, 0), 0xffffull << 48 | 0x1000);
	KT_EXPECT_EQ(range_at(p + 0x100, 1), 0xffffull << 48 | (0x1000 + 0xffff));
	KT_EXPECT_EQ(range_at(p + 0x100, 2), 2ull << 48 | (0x1000 + 2 * 0xffff));
	KT_EXPECT_EQ(range_at(p + 0x100, 3), 0ull);
	KT_EXPECT_EQ(range_at(p + 0x100, 63), 0ull);
	KT_EXPECT_EQ(p[0xff], 0xee);
	KT_EXPECT_EQ(p[0x300], 0xee);
	rig_finish(r);

	/* More than one command's 64 ranges would be a partial unmap reported as done. */
	write_same16(cdb, 0, 64 * 0xffff + 1, true);
	rig_send(r, cdb, 16, DMA_TO_DEVICE, 512);
	KT_EXPECT_EQ(r->nr_issued, 0);
	KT_EXPECT_TRUE(is_illegal(r, 0x24));
	/* Exactly 64 ranges still fit. */
	write_same16(cdb, 0, 64 * 0xffff, true);
	rig_send(r, cdb, 16, DMA_TO_DEVICE, 512);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(range_at(p, 63), 0xffffull << 48 | (63ull * 0xffff));
	rig_finish(r);
	/* A buffer shorter than the range list. */
	write_same16(cdb, 0, 8, true);
	rig_send(r, cdb, 16, DMA_TO_DEVICE, 256);
	KT_EXPECT_TRUE(is_illegal(r, 0x24));
	rig_free(r);
}

KTEST(ata_scsi_xlat, pass_through_refusals)
{
	rig *r = rig_new();
	static const struct {
		const char *what;
		u8 cdb[16];
		unsigned len;
	} bad[] = {
		{"DMA on a PIO-only device", {ATA_16, 6 << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, ATA_CMD_READ_EXT}, 16},
		{"set transfer mode", {ATA_16, 3 << 1, 0, 0, SETFEATURES_XFER, 0, 0x45, 0, 0, 0, 0, 0, 0, 0, ATA_CMD_SET_FEATURES}, 16},
		{"trusted send", {ATA_16, 3 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e}, 16},
		{"SRST protocol", {ATA_16, 1 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ATA_CMD_CHK_POWER}, 16},
		{"multiple count on a plain read", {ATA_16, 1 << 5 | 4 << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, ATA_CMD_PIO_READ}, 16},
		{"READ LONG of two sectors", {ATA_12, 4 << 1, 0, 0, 2, 0, 0, 0, 0, 0x22}, 12},
	};
	for (const auto &b : bad) {
		rig_send(r, b.cdb, b.len, DMA_FROM_DEVICE, 1024);
		if (!is_illegal(r, 0x24))
			printk(KERN_ERR "case: %s\n", b.what);
		KT_EXPECT_TRUE(is_illegal(r, 0x24));
		KT_EXPECT_EQ(r->nr_issued, 0);
	}
	/* With allow_tpm the trusted command goes out. */
	libata_allow_tpm = 1;
	rig_send(r, bad[2].cdb, 16);
	KT_EXPECT_EQ(r->nr_issued, 1);
	rig_finish(r);
	libata_allow_tpm = 0;

	/* ATA PASS-THROUGH(12) registers; the device bit follows the device number. */
	static const u8 a12[12] = {ATA_12, 3 << 1, 0x20, 0x11, 0x22, 0x33, 0x44, 0x55, 0xf0, ATA_CMD_CHK_POWER};
	rig_send(r, a12, 12);
	KT_ASSERT_NOT_NULL(r->issued);
	const ata_taskfile &tf = r->issued->tf;
	KT_EXPECT_EQ(tf.feature, 0x11);
	KT_EXPECT_EQ(tf.nsect, 0x22);
	KT_EXPECT_EQ(tf.lbal, 0x33);
	KT_EXPECT_EQ(tf.lbam, 0x44);
	KT_EXPECT_EQ(tf.lbah, 0x55);
	KT_EXPECT_EQ(tf.device, 0xe0);
	KT_EXPECT_FALSE(tf.flags & ATA_TFLAG_LBA48);
	rig_finish(r);
	rig_free(r);
}

KTEST(ata_scsi_xlat, atapi_relay)
{
	rig *r = rig_new(ATA_DEV_ATAPI);
	u8 *p = r->page;

	/* Byte count limits: capped at 63 KB, made even. */
	static const struct { unsigned len; unsigned limit; } rows[] = {{65535, 64512}, {511, 512}, {2048, 2048}};
	static const u8 read10[10] = {READ_10, 0, 0, 0, 0, 16, 0, 0, 1, 0};
	for (const auto &row : rows) {
		rig_send(r, read10, 10, DMA_FROM_DEVICE, row.len);
		KT_ASSERT_NOT_NULL(r->issued);
		const ata_taskfile &tf = r->issued->tf;
		KT_EXPECT_EQ(tf.command, ATA_CMD_PACKET);
		KT_EXPECT_EQ(tf.protocol, ATAPI_PROT_PIO);
		KT_EXPECT_EQ(unsigned(tf.lbam | tf.lbah << 8), row.limit);
		KT_EXPECT_MEMEQ(r->issued->cdb, read10, 10);
		rig_finish(r);
		KT_EXPECT_EQ(r->cmd.result, 0);
	}

	/* An INQUIRY answer of version 0 reaches the SCSI layer as version 5, format 0x32. */
	static const u8 inq[6] = {INQUIRY, 0, 0, 0, 36, 0};
	rig_send(r, inq, 6, DMA_FROM_DEVICE, 36);
	KT_ASSERT_NOT_NULL(r->issued);
	memset(p, 0, 36);
	p[0] = 0x05;
	memcpy(p + 8, "QARNO   DVD", 11);
	rig_finish(r);
	KT_EXPECT_EQ(p[2], 0x05);
	KT_EXPECT_EQ(p[3], 0x32);
	KT_EXPECT_MEMEQ(p + 8, "QARNO   DVD", 11);

	/* A CDB longer than the device takes. */
	static const u8 r16[16] = {READ_16};
	rig_send(r, r16, 16, DMA_FROM_DEVICE, 2048);
	KT_EXPECT_EQ(r->cmd.result, DID_ERROR << 16);

	/* A CDB's length is its opcode group's alone: byte 7 of a 0x7f CDB says nothing to a drive. */
	static const struct { u8 byte7; unsigned cmd_len; bool relayed; } groups[] = {
		{0x20, 12, true}, {0x00, 10, false}, {0x00, 12, true},
	};
	for (const auto &g : groups) {
		u8 var[12] = {0x7f};
		var[7] = g.byte7;
		rig_send(r, var, g.cmd_len);
		KT_EXPECT_EQ(r->nr_issued, g.relayed ? 1 : 0);
		if (!r->issued) {
			KT_EXPECT_EQ(r->cmd.result, DID_ERROR << 16);
			continue;
		}
		KT_EXPECT_EQ(r->issued->tf.command, ATA_CMD_PACKET);
		rig_finish(r);
	}
	rig_free(r);
}

KTEST(ata_scsi_xlat, failed_door_lock_clears_locked)
{
	rig *r = rig_new(ATA_DEV_ATAPI);
	r->dev->sdev = &r->sdev;
	r->sdev.locked = 1;
	static const u8 lock[6] = {ALLOW_MEDIUM_REMOVAL, 0, 0, 0, 1, 0};
	rig_send(r, lock, 6);
	KT_ASSERT_NOT_NULL(r->issued);
	/* A port with an error handler: the failure reaches completion with its sense already fetched. */
	ata_queued_cmd *qc = r->issued;
	r->ops.error_handler = ata_dummy_error_handler;
	qc->err_mask = AC_ERR_DEV;
	qc->flags |= ATA_QCFLAG_SENSE_VALID;
	r->ap->link.active_tag = ATA_TAG_POISON;
	r->ap->qc_active = 0;
	qc->complete_fn(qc);
	KT_EXPECT_EQ(r->sdev.locked, 0u);
	KT_EXPECT_EQ(r->cmd.result, SAM_STAT_CHECK_CONDITION);
	KT_EXPECT_EQ(r->done, 1);
	rig_free(r);
}

namespace {
u8 tf_read_error;
void error_register_read(ata_port *, ata_taskfile *tf) { tf->feature = tf_read_error; }
} // namespace

/*
 * A port without error handling fetches a failed ATAPI command's sense
 * itself: the block goes out again as REQUEST SENSE into the sense buffer,
 * preset with the key the error register gave.
 */
KTEST(ata_scsi_xlat, old_style_port_requests_atapi_sense)
{
	rig *r = rig_new(ATA_DEV_ATAPI);
	r->ops.sff_tf_read = error_register_read;
	static const struct {
		unsigned long port_flags;
		unsigned sense_err; /* outcome of the REQUEST SENSE */
		u8 protocol, feature, lbam;
		u8 sense0, sense_key;
		int result;
	} rows[] = {
		{0, 0, ATAPI_PROT_PIO, 0x00, 96, 0x70, NOT_READY, SAM_STAT_CHECK_CONDITION},
		{ATA_FLAG_PIO_DMA, 0, ATAPI_PROT_DMA, ATAPI_PKT_DMA, 0, 0x70, NOT_READY, SAM_STAT_CHECK_CONDITION},
		/* the device still answers, the sense stays its own */
		{0, AC_ERR_DEV, ATAPI_PROT_PIO, 0x00, 96, 0x70, NOT_READY, SAM_STAT_CHECK_CONDITION},
		/* the REQUEST SENSE itself broke: the registers' sense */
		{0, AC_ERR_HSM, ATAPI_PROT_PIO, 0x00, 96, 0x72, ABORTED_COMMAND,
		 DRIVER_SENSE << 24 | SAM_STAT_CHECK_CONDITION},
	};
	static const u8 tur[6] = {TEST_UNIT_READY};
	for (const auto &row : rows) {
		r->ap->flags = row.port_flags;
		rig_send(r, tur, 6);
		KT_ASSERT_NOT_NULL(r->issued);
		ata_queued_cmd *qc = r->issued;
		memset(r->sense, 0xee, sizeof(r->sense));
		tf_read_error = NOT_READY << 4 | ATA_ABORTED;
		r->rtf.command = ATA_DRDY | ATA_ERR;
		r->rtf.feature = tf_read_error;
		rig_finish(r, AC_ERR_DEV);
		KT_EXPECT_EQ(r->done, 0);
		KT_ASSERT_TRUE(r->issued == qc);
		KT_EXPECT_EQ(r->nr_issued, 2);
		KT_EXPECT_EQ(qc->cdb[0], REQUEST_SENSE);
		KT_EXPECT_EQ(qc->cdb[4], 96);
		KT_EXPECT_EQ(qc->tf.command, ATA_CMD_PACKET);
		KT_EXPECT_EQ(qc->tf.protocol, row.protocol);
		KT_EXPECT_EQ(qc->tf.feature, row.feature);
		KT_EXPECT_EQ(qc->tf.lbam, row.lbam);
		KT_EXPECT_EQ(qc->tf.lbah, 0);
		KT_EXPECT_TRUE((qc->tf.flags & (ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE)) == (ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE));
		KT_EXPECT_EQ(qc->nbytes, 96u);
		KT_EXPECT_EQ(qc->dma_dir, int(DMA_FROM_DEVICE));
		KT_EXPECT_TRUE(qc->sg && qc->n_elem == 1 && qc->sg->length == 96u);
		/* the preset, and nothing left of what the buffer held */
		KT_EXPECT_EQ(r->sense[0], 0x70);
		KT_EXPECT_EQ(r->sense[2], NOT_READY);
		KT_EXPECT_EQ(r->sense[95], 0);
		r->rtf.command = ATA_DRDY;
		r->rtf.feature = 0;
		rig_finish(r, row.sense_err);
		KT_EXPECT_EQ(r->done, 1);
		KT_EXPECT_EQ(r->cmd.result, row.result);
		KT_EXPECT_EQ(r->sense[0], row.sense0);
		u8 key = row.sense0 == 0x70 ? r->sense[2] : r->sense[1];
		KT_EXPECT_EQ(key, row.sense_key);
		KT_EXPECT_EQ(r->ap->qc_allocated, 0ul);
	}
	rig_free(r);
}

KTEST(ata_scsi_xlat, addressing)
{
	rig *r = rig_new();
	scsi_device sdev = {};
	KT_EXPECT_EQ(ata_scsi_find_dev(r->ap, &sdev), r->dev);
	sdev.lun = 1;
	KT_EXPECT_NULL(ata_scsi_find_dev(r->ap, &sdev));
	sdev.lun = 0, sdev.channel = 1;
	KT_EXPECT_NULL(ata_scsi_find_dev(r->ap, &sdev));
	sdev.channel = 0, sdev.id = 1;
	KT_EXPECT_NULL(ata_scsi_find_dev(r->ap, &sdev));
	/* A slave is addressable only where the port has one, and only once enabled. */
	r->ap->flags |= ATA_FLAG_SLAVE_POSS;
	r->ap->link.device[1].class_ = ATA_DEV_NONE;
	KT_EXPECT_NULL(ata_scsi_find_dev(r->ap, &sdev));
	r->ap->link.device[1].class_ = ATA_DEV_ATAPI;
	KT_EXPECT_EQ(ata_scsi_find_dev(r->ap, &sdev), &r->ap->link.device[1]);

	/* A SAS port whose device is gone: bad target. */
	r->dev->class_ = ATA_DEV_NONE;
	static const u8 tur[6] = {TEST_UNIT_READY};
	rig_send(r, tur, 6);
	KT_EXPECT_EQ(r->cmd.result, DID_BAD_TARGET << 16);
	KT_EXPECT_EQ(r->done, 1);
	rig_free(r);
}
