/*
 * SCSI commands to an ATA port: what the library answers itself from
 * IDENTIFY (INQUIRY and its pages, READ CAPACITY, MODE SENSE), the ATA
 * commands it translates to, what it refuses, and the sense a completed
 * command carries back. Expected bytes are SPC-3/SBC-3/SAT positions.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "ata_scsi_fixture.h"

using namespace atascsi;

namespace {

u64 be64(const u8 *p) { return u64(scsi_get_be32(p)) << 32 | scsi_get_be32(p + 4); }

} // namespace

KTEST(ata_scsi_sense, register_table)
{
	static const struct {
		u8 stat, err, sk, asc, ascq;
	} rows[] = {
		{0x51, 0x40, MEDIUM_ERROR, 0x11, 0x04},    /* UNC */
		{0x51, 0x84, ABORTED_COMMAND, 0x47, 0x00}, /* ICRC with ABRT */
		{0x51, 0x80, MEDIUM_ERROR, 0x11, 0x04},    /* bad block alone */
		{0xd0, 0x40, ABORTED_COMMAND, 0x47, 0x00}, /* BUSY: the error register is ignored */
		{0x41, 0x00, ABORTED_COMMAND, 0x00, 0x00}, /* no row at all */
		{0x51, 0xd1, ABORTED_COMMAND, 0x00, 0x00},
		{0x51, 0x61, HARDWARE_ERROR, 0x00, 0x00},
		{0x51, 0x37, NOT_READY, 0x04, 0x00},
		{0x51, 0x01, MEDIUM_ERROR, 0x13, 0x00},
		{0x51, 0x10, ABORTED_COMMAND, 0x14, 0x00},
		{0x51, 0x04, ABORTED_COMMAND, 0x00, 0x00},
		{0x55, 0x00, RECOVERED_ERROR, 0x11, 0x00}, /* CORR, from the status table */
		{0x61, 0x00, HARDWARE_ERROR, 0x00, 0x00},  /* DF */
		{0x59, 0x20, ABORTED_COMMAND, 0x47, 0x00}, /* MC alone matches no error row: DRQ */
	};
	for (const auto &r : rows) {
		u8 sk = 0xff, asc = 0xff, ascq = 0xff;
		ata_to_sense_error(1, r.stat, r.err, &sk, &asc, &ascq, 0);
		if (sk != r.sk || asc != r.asc || ascq != r.ascq)
			printk(KERN_ERR "stat %02x err %02x -> %x/%02x/%02x\n", r.stat, r.err, sk, asc, ascq);
		KT_EXPECT_EQ(sk, r.sk);
		KT_EXPECT_EQ(asc, r.asc);
		KT_EXPECT_EQ(ascq, r.ascq);
	}
}

KTEST(ata_scsi_sense, failed_read_names_the_block)
{
	rig *r = rig_new();
	static const u8 read10[10] = {READ_10, 0, 0x00, 0x12, 0x34, 0x56, 0, 0, 8, 0};
	KT_EXPECT_EQ(rig_send(r, read10, 10, DMA_FROM_DEVICE, 4096), 0);
	KT_ASSERT_NOT_NULL(r->issued);
	KT_EXPECT_EQ(r->issued->tf.command, ATA_CMD_PIO_READ);
	KT_EXPECT_EQ(r->issued->tf.nsect, 8);
	KT_EXPECT_EQ(r->issued->nbytes, 4096u);
	/* The drive stops at block 0x123459 with an uncorrectable error. */
	r->rtf.command = 0x51;
	r->rtf.feature = 0x40;
	r->rtf.lbal = 0x59, r->rtf.lbam = 0x34, r->rtf.lbah = 0x12, r->rtf.device = ATA_LBA;
	rig_finish(r, AC_ERR_DEV);
	KT_EXPECT_EQ(r->done, 1);
	KT_EXPECT_EQ(r->cmd.result, DRIVER_SENSE << 24 | SAM_STAT_CHECK_CONDITION);
	static const u8 want[20] = {0x72, MEDIUM_ERROR, 0x11, 0x04, 0, 0, 0, 12,
				    0x00, 0x0a, 0x80, 0, 0, 0, 0x00, 0x00, 0x00, 0x12, 0x34, 0x59};
	KT_EXPECT_MEMEQ(r->sense, want, sizeof(want));
	/* The block went back to the port. */
	KT_EXPECT_EQ(r->ap->qc_allocated, 0ul);
	rig_free(r);
}

KTEST(ata_scsi_sense, passthru_ck_cond_returns_registers)
{
	rig *r = rig_new();
	/* ATA PASS-THROUGH(16), PIO data-in, CK_COND, IDENTIFY DEVICE. */
	static const u8 ata16[16] = {ATA_16, 4 << 1, 0x2e, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, ATA_CMD_ID_ATA, 0};
	KT_EXPECT_EQ(rig_send(r, ata16, 16, DMA_FROM_DEVICE, 512), 0);
	KT_ASSERT_NOT_NULL(r->issued);
	const ata_taskfile &tf = r->issued->tf;
	KT_EXPECT_EQ(tf.command, ATA_CMD_ID_ATA);
	KT_EXPECT_EQ(tf.protocol, ATA_PROT_PIO);
	KT_EXPECT_EQ(tf.nsect, 1);
	KT_EXPECT_TRUE(r->issued->flags & ATA_QCFLAG_RESULT_TF);
	r->rtf.command = 0x50;
	r->rtf.nsect = 1;
	r->rtf.device = 0xa0;
	rig_finish(r);
	KT_EXPECT_EQ(r->cmd.result, DRIVER_SENSE << 24 | SAM_STAT_CHECK_CONDITION);
	static const u8 want[22] = {0x72, RECOVERED_ERROR, 0x00, 0x1d, 0, 0, 0, 14, 0x09, 0x0c, 0,
				    0, 0, 1, 0, 0, 0, 0, 0, 0, 0xa0, 0x50};
	KT_EXPECT_MEMEQ(r->sense, want, sizeof(want));

	/* Without CK_COND a success is plain good. */
	static const u8 quiet[16] = {ATA_16, 3 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ATA_CMD_CHK_POWER, 0};
	rig_send(r, quiet, 16);
	KT_ASSERT_NOT_NULL(r->issued);
	rig_finish(r);
	KT_EXPECT_EQ(r->cmd.result, 0);
	rig_free(r);
}

KTEST(ata_scsi_sim, inquiry_from_identify)
{
	rig *r = rig_new();
	u8 *p = r->page;
	static const u8 inq[6] = {INQUIRY, 0, 0, 0, 96, 0};
	memset(p, 0xee, 4096);
	rig_send(r, inq, 6, DMA_FROM_DEVICE, 96);
	KT_EXPECT_EQ(r->done, 1);
	KT_EXPECT_EQ(r->nr_issued, 0);
	KT_EXPECT_EQ(r->cmd.result, 0);
	static const u8 head[8] = {0x00, 0x00, 0x05, 0x02, 0x5b, 0, 0, 0};
	KT_EXPECT_MEMEQ(p, head, 8);
	KT_EXPECT_MEMEQ(p + 8, "ATA     QARNO TEST DISK FW1.", 28);
	static const u8 versions[6] = {0x00, 0x60, 0x03, 0x20, 0x02, 0x60};
	KT_EXPECT_MEMEQ(p + 58, versions, 6);

	/* A 36-byte buffer takes the first 36 bytes and nothing past it. */
	memset(p, 0xee, 4096);
	rig_send(r, inq, 6, DMA_FROM_DEVICE, 36);
	KT_EXPECT_MEMEQ(p + 8, "ATA     ", 8);
	KT_EXPECT_EQ(p[36], 0xee);

	/* A revision that starts with a space reads "n/a ". */
	id_put_string(r->dev->id, ATA_ID_FW_REV, 8, " 12");
	rig_send(r, inq, 6, DMA_FROM_DEVICE, 96);
	KT_EXPECT_MEMEQ(p + 32, "n/a ", 4);

	/* Refusals: CmdDt, an unknown page, an unknown service action, an unknown opcode. */
	static const struct { u8 cdb[16]; unsigned len; u8 asc; } bad[] = {
		{{INQUIRY, 2, 0, 0, 96}, 6, 0x24},
		{{INQUIRY, 1, 0x87, 0, 96}, 6, 0x24},
		{{SERVICE_ACTION_IN_16, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32}, 16, 0x24},
		{{0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 0x20},
		{{FORMAT_UNIT, 0, 0, 0, 0, 0}, 6, 0x24},
		{{SEND_DIAGNOSTIC, 0x10, 0, 0, 0, 0}, 6, 0x24},
	};
	for (const auto &b : bad) {
		rig_send(r, b.cdb, b.len, DMA_FROM_DEVICE, 96);
		KT_EXPECT_TRUE(is_illegal(r, b.asc));
		KT_EXPECT_EQ(r->done, 1);
	}
	static const u8 selftest[6] = {SEND_DIAGNOSTIC, 0x04 | 0x08, 0, 0, 0, 0};
	rig_send(r, selftest, 6);
	KT_EXPECT_EQ(r->cmd.result, 0);
	rig_free(r);
}

KTEST(ata_scsi_sim, vpd_pages)
{
	rig *r = rig_new();
	u8 *p = r->page;
	auto vpd = [&](u8 page) {
		const u8 cdb[6] = {INQUIRY, 1, page, 0x10, 0, 0};
		memset(p, 0xee, 4096);
		rig_send(r, cdb, 6, DMA_FROM_DEVICE, 4096);
		KT_EXPECT_EQ(r->cmd.result, 0);
		KT_EXPECT_EQ(p[1], page);
	};

	vpd(0x00);
	static const u8 pages[11] = {0, 0, 0, 7, 0x00, 0x80, 0x83, 0x89, 0xb0, 0xb1, 0xb2};
	KT_EXPECT_MEMEQ(p, pages, sizeof(pages));

	vpd(0x80);
	KT_EXPECT_EQ(p[3], 20);
	KT_EXPECT_MEMEQ(p + 4, "SN-0042             ", 20);

	vpd(0x83);
	KT_EXPECT_EQ(p[3], 96);
	static const u8 d1[4] = {2, 0, 0, 20}, d2[4] = {2, 1, 0, 68};
	KT_EXPECT_MEMEQ(p + 4, d1, 4);
	KT_EXPECT_MEMEQ(p + 28, d2, 4);
	KT_EXPECT_MEMEQ(p + 32, "ATA     QARNO TEST DISK 320G", 28);
	KT_EXPECT_MEMEQ(p + 80, "SN-0042 ", 8);
	/* With a world wide name: an NAA descriptor of words 108-111. */
	r->dev->id[ATA_ID_CSF_DEFAULT] |= 1u << 8;
	r->dev->id[108] = 0x5000, r->dev->id[109] = 0x1234, r->dev->id[110] = 0x5678, r->dev->id[111] = 0x9abc;
	vpd(0x83);
	KT_EXPECT_EQ(p[3], 108);
	static const u8 d3[12] = {1, 3, 0, 8, 0x50, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
	KT_EXPECT_MEMEQ(p + 100, d3, 12);

	vpd(0x89);
	KT_EXPECT_EQ(scsi_get_be16(p + 2), 0x238);
	KT_EXPECT_MEMEQ(p + 8, "qarno   libata          FW1.", 28);
	static const u8 fis[20] = {0x34, 0x80, 0x40, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
	KT_EXPECT_MEMEQ(p + 36, fis, 20);
	KT_EXPECT_EQ(p[56], 0xec);
	KT_EXPECT_MEMEQ(p + 60, r->dev->id, 512);

	vpd(0xb0);
	KT_EXPECT_EQ(p[3], 0x3c);
	KT_EXPECT_EQ(scsi_get_be16(p + 6), 1);
	KT_EXPECT_EQ(scsi_get_be32(p + 28), 1u);
	KT_EXPECT_EQ(be64(p + 36), 4194240ull);
	/* 512-byte logical, 4096-byte physical sectors. */
	r->dev->id[106] = 0x6003;
	vpd(0xb0);
	KT_EXPECT_EQ(scsi_get_be16(p + 6), 8);

	vpd(0xb1);
	KT_EXPECT_EQ(scsi_get_be16(p + 4), 1); /* non-rotating */
	r->dev->id[217] = 1000;                /* reserved rates read as not reported */
	vpd(0xb1);
	KT_EXPECT_EQ(scsi_get_be16(p + 4), 0);

	vpd(0xb2);
	KT_EXPECT_EQ(p[3], 4);
	KT_EXPECT_EQ(p[5], 0x40);
	rig_free(r);
}

KTEST(ata_scsi_sim, read_capacity)
{
	rig *r = rig_new();
	u8 *p = r->page;
	static const u8 rc10[10] = {READ_CAPACITY};
	static const u8 rc16[16] = {SERVICE_ACTION_IN_16, SAI_READ_CAPACITY_16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32};

	rig_send(r, rc10, 10, DMA_FROM_DEVICE, 8);
	KT_EXPECT_EQ(scsi_get_be32(p), 0xffffffffu);
	KT_EXPECT_EQ(scsi_get_be32(p + 4), 512u);
	rig_send(r, rc16, 16, DMA_FROM_DEVICE, 32);
	KT_EXPECT_EQ(be64(p), (1ull << 32) + 9);
	KT_EXPECT_EQ(scsi_get_be32(p + 8), 512u);
	KT_EXPECT_EQ(p[14], 0x80); /* TRIM, no zeroes after it */

	/* 4096-byte logical sectors; 512e with an offset first sector. */
	u16 *id = r->dev->id;
	id[106] = 0x5000, id[117] = 2048, id[118] = 0;
	rig_send(r, rc10, 10, DMA_FROM_DEVICE, 8);
	KT_EXPECT_EQ(scsi_get_be32(p + 4), 4096u);
	id[106] = 0x6003, id[209] = 0x4001;
	id[69] = 1u << 14 | 1u << 5;
	rig_send(r, rc16, 16, DMA_FROM_DEVICE, 32);
	KT_EXPECT_EQ(scsi_get_be32(p + 8), 512u);
	KT_EXPECT_EQ(p[13], 3);
	KT_EXPECT_EQ(p[14], 0xc0);
	KT_EXPECT_EQ(p[15], 7);
	rig_free(r);
}

KTEST(ata_scsi_sim, mode_sense)
{
	rig *r = rig_new();
	u8 *p = r->page;
	libata_fua = 1;

	static const u8 all6[6] = {MODE_SENSE, 0, 0x3f, 0, 255, 0};
	rig_send(r, all6, 6, DMA_FROM_DEVICE, 255);
	KT_EXPECT_EQ(r->cmd.result, 0);
	KT_EXPECT_EQ(p[0], 55); /* 4 + 8 + 44 bytes */
	KT_EXPECT_EQ(p[2], 0);  /* PIO without multiple: no DPOFUA */
	KT_EXPECT_EQ(p[3], 8);
	static const u8 blk[8] = {0, 0, 0, 0, 0, 0, 2, 0};
	KT_EXPECT_MEMEQ(p + 4, blk, 8);
	static const u8 rw[12] = {0x01, 0x0a, 0x80};
	KT_EXPECT_MEMEQ(p + 12, rw, 12);
	KT_EXPECT_EQ(p[24], 0x08);
	KT_EXPECT_EQ(p[25], 0x12);
	KT_EXPECT_EQ(p[26], 0x04); /* WCE */
	KT_EXPECT_EQ(p[36], 0x00); /* look-ahead on: DRA clear */
	static const u8 ctl[12] = {0x0a, 0x0a, 2, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0x1e};
	KT_EXPECT_MEMEQ(p + 44, ctl, 12);

	/* MODE SENSE(10) of the changeable caching page, without block descriptor, on a DMA disk. */
	r->dev->flags &= ~ATA_DFLAG_PIO;
	static const u8 chg10[10] = {MODE_SENSE_10, 0x08, 0x40 | 0x08, 0, 0, 0, 0, 0, 255, 0};
	rig_send(r, chg10, 10, DMA_FROM_DEVICE, 255);
	KT_EXPECT_EQ(scsi_get_be16(p), 8 + 20 - 2);
	KT_EXPECT_EQ(p[3], 0x10); /* DPOFUA */
	KT_EXPECT_EQ(p[7], 0);
	static const u8 chg[20] = {0x08, 0x12, 0x04};
	KT_EXPECT_MEMEQ(p + 8, chg, 20);

	static const u8 saved[6] = {MODE_SENSE, 0, 0xc8, 0, 255, 0};
	rig_send(r, saved, 6, DMA_FROM_DEVICE, 255);
	KT_EXPECT_TRUE(is_illegal(r, 0x39));
	static const u8 other[6] = {MODE_SENSE, 0, 0x1c, 0, 255, 0};
	rig_send(r, other, 6, DMA_FROM_DEVICE, 255);
	KT_EXPECT_TRUE(is_illegal(r, 0x24));
	libata_fua = 0;
	rig_free(r);
}

KTEST(ata_scsi_sim, report_luns_and_request_sense)
{
	rig *r = rig_new();
	static const u8 rl[12] = {REPORT_LUNS, 0, 0, 0, 0, 0, 0, 0, 0, 16};
	rig_send(r, rl, 12, DMA_FROM_DEVICE, 16);
	static const u8 luns[16] = {0, 0, 0, 8};
	KT_EXPECT_MEMEQ(r->page, luns, 16);
	static const u8 rs[6] = {REQUEST_SENSE, 0, 0, 0, 96, 0};
	rig_send(r, rs, 6, DMA_FROM_DEVICE, 96);
	KT_EXPECT_EQ(r->cmd.result, DRIVER_SENSE << 24);
	KT_EXPECT_EQ(r->sense[0], 0x70);
	KT_EXPECT_EQ(r->sense[2], 0);
	rig_free(r);
}
