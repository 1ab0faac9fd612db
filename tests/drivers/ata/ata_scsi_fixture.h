/*
 * A port with one device and no controller behind it, for the SCSI
 * translation's suites: commands go in through the SAS entry (no SCSI
 * host needed), the port's issue operation keeps the command block, and
 * the test finishes it with the registers and outcome it chooses.
 * IDENTIFY data is built word by word as the drive would send it.
 */
#pragma once

#include <qarno/dma-mapping.h>
#include <qarno/gfp.h>
#include <qarno/libata.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi_ioctl.h>

namespace atascsi {

/* ATA strings: two characters a word, the first in the high byte, space padded. */
inline void id_put_string(u16 *id, unsigned word, unsigned len, const char *s)
{
	for (unsigned i = 0; i < len; i += 2) {
		unsigned char hi = *s ? *s++ : ' ';
		unsigned char lo = *s ? *s++ : ' ';
		id[word + i / 2] = u16(hi << 8 | lo);
	}
}

/* A 2^32 + 10 sector LBA48 disk with write cache, read look-ahead, FUA, flush and TRIM. */
inline void id_disk(u16 *id, u64 sectors)
{
	memset(id, 0, ATA_SECT_SIZE);
	id[ATA_ID_CONFIG] = 0x0040;
	id_put_string(id, ATA_ID_SERNO, 20, "SN-0042");
	id_put_string(id, ATA_ID_FW_REV, 8, "FW1.23");
	id_put_string(id, ATA_ID_PROD, 40, "QARNO TEST DISK 320G");
	id[ATA_ID_CAPABILITY] = 1u << 9;
	id[ATA_ID_MAJOR_VER] = 0x00fe;
	id[ATA_ID_COMMAND_SET_2] = 0x4000 | 1u << 10 | 1u << 13 | 1u << 12;
	id[ATA_ID_CFS_ENABLE_2] = 1u << 10 | 1u << 13 | 1u << 12;
	id[ATA_ID_CFSSE] = 0x4000 | 1u << 6;
	id[ATA_ID_CSF_DEFAULT] = 0x4000;
	id[ATA_ID_CFS_ENABLE_1] = 1u << 5 | 1u << 6;
	id[60] = u16(sectors > 0x0fffffff ? 0xffff : sectors);
	id[61] = u16(sectors > 0x0fffffff ? 0x0fff : sectors >> 16);
	for (unsigned i = 0; i < 4; i++)
		id[100 + i] = u16(sectors >> (16 * i));
	id[169] = 1;
	id[217] = 1; /* solid state */
}

struct rig {
	ata_host *host;
	ata_port *ap;
	ata_device *dev;
	ata_port_operations ops;
	scsi_cmnd cmd;
	u8 cdb[32];
	u8 sense[SCSI_SENSE_BUFFERSIZE];
	scatterlist sg;
	u8 *page;          /* the data page */
	int done;          /* scsi_done calls */
	ata_queued_cmd *issued;
	int nr_issued;
	ata_taskfile rtf;  /* what the "device" leaves in its registers */
	scsi_device sdev;  /* last: it ends in its driver's data */
};

inline rig *the_rig;

inline unsigned rig_qc_issue(ata_queued_cmd *qc)
{
	the_rig->issued = qc;
	the_rig->nr_issued++;
	return 0;
}
inline bool rig_fill_rtf(ata_queued_cmd *qc)
{
	unsigned long flags = qc->result_tf.flags;
	qc->result_tf = the_rig->rtf;
	qc->result_tf.flags = flags;
	return true;
}
inline void rig_done(scsi_cmnd *) { the_rig->done++; }

/* An old-style port (no error handler) with a PIO LBA48 disk as device 0. */
inline rig *rig_new(unsigned dev_class = ATA_DEV_ATA, u64 sectors = (1ull << 32) + 10)
{
	rig *r = static_cast<rig *>(kmalloc(sizeof(rig), GFP_KERNEL | __GFP_ZERO));
	the_rig = r;
	r->host = static_cast<ata_host *>(kmalloc(sizeof(ata_host) + 2 * sizeof(ata_port *), GFP_KERNEL | __GFP_ZERO));
	r->ap = static_cast<ata_port *>(kmalloc(sizeof(ata_port), GFP_KERNEL | __GFP_ZERO));
	ata_port *ap = r->ap;
	r->host->n_ports = 1;
	r->host->ports[0] = ap;
	ap->host = r->host;
	ap->lock = &r->host->lock;
	ap->print_id = 7;
	ap->ops = &r->ops;
	ap->link.ap = ap;
	ap->link.active_tag = ATA_TAG_POISON;
	init_completion(&ap->park_req_pending);
	/* what error handling needs of the host and port, should a test give the port a handler */
	ata_host_init(r->host, nullptr, &r->ops);
	INIT_LIST_HEAD(&ap->eh_done_q);
	init_waitqueue_head(&ap->eh_wait_q);
	setup_timer(&ap->fastdrain_timer, ata_eh_fastdrain_timerfn, reinterpret_cast<unsigned long>(ap));
	r->ops.qc_prep = ata_noop_qc_prep;
	r->ops.qc_issue = rig_qc_issue;
	r->ops.qc_fill_rtf = rig_fill_rtf;
	/* what every driver's table inherits */
	r->ops.sched_eh = ata_std_sched_eh;
	r->ops.end_eh = ata_std_end_eh;
	for (unsigned i = 0; i < ATA_MAX_QUEUE; i++)
		ap->qcmd[i].tag = ATA_TAG_POISON;

	ata_device *dev = &ap->link.device[0];
	r->dev = dev;
	dev->link = &ap->link;
	dev->class_ = dev_class;
	dev->cdb_len = dev_class == ATA_DEV_ATA ? 16 : 12;
	dev->n_sectors = sectors;
	dev->flags = ATA_DFLAG_LBA | ATA_DFLAG_LBA48 | ATA_DFLAG_PIO | ATA_DFLAG_FLUSH_EXT;
	dev->dma_mode = XFER_NONE;
	dev->pio_mode = XFER_PIO_4;
	dev->xfer_mode = XFER_PIO_4;
	id_disk(dev->id, sectors);
	if (dev_class == ATA_DEV_ATAPI)
		dev->id[ATA_ID_CONFIG] = 0x85c0;

	r->sdev.sector_size = 512;
	r->page = static_cast<u8 *>(page_address(alloc_page(GFP_KERNEL)));
	return r;
}

inline void rig_free(rig *r)
{
	free_page(reinterpret_cast<unsigned long>(r->page));
	kfree(r->ap);
	kfree(r->host);
	kfree(r);
	the_rig = nullptr;
}

/* A fresh command: CDB, data of len bytes at offset ofs of the data page (0: none). */
inline scsi_cmnd *rig_cmd(rig *r, const u8 *cdb, unsigned cdb_len, dma_data_direction dir, unsigned len,
			  unsigned ofs = 0)
{
	scsi_cmnd *c = &r->cmd;
	memset(c, 0, sizeof(*c));
	memset(r->cdb, 0, sizeof(r->cdb));
	memcpy(r->cdb, cdb, cdb_len);
	memset(r->sense, 0, sizeof(r->sense));
	c->cmnd = r->cdb;
	c->cmd_len = u16(cdb_len);
	c->device = &r->sdev;
	c->sense_buffer = r->sense;
	c->scsi_done = rig_done;
	c->sc_data_direction = dir;
	if (len) {
		sg_init_one(&r->sg, r->page + ofs, len);
		c->sdb.table.sgl = &r->sg;
		c->sdb.table.nents = 1;
		c->sdb.length = len;
	}
	r->done = 0;
	r->issued = nullptr;
	r->nr_issued = 0;
	memset(&r->rtf, 0, sizeof(r->rtf));
	r->rtf.command = ATA_DRDY;
	return c;
}

inline int rig_send(rig *r, const u8 *cdb, unsigned cdb_len, dma_data_direction dir = DMA_NONE, unsigned len = 0,
		    unsigned ofs = 0)
{
	return ata_sas_queuecmd(rig_cmd(r, cdb, cdb_len, dir, len, ofs), r->ap);
}

/* The device answers the issued command with these registers and outcome. */
inline void rig_finish(rig *r, unsigned err_mask = 0)
{
	ata_queued_cmd *qc = r->issued;
	qc->err_mask |= err_mask;
	ata_qc_complete(qc);
}

/* The sense a refusal of ILLEGAL REQUEST writes. */
inline bool is_illegal(const rig *r, u8 asc)
{
	return r->cmd.result == (DRIVER_SENSE << 24 | SAM_STAT_CHECK_CONDITION) && r->sense[0] == 0x70 &&
	       r->sense[2] == ILLEGAL_REQUEST && r->sense[12] == asc && r->sense[13] == 0;
}

} // namespace atascsi
