/*
 * The SCSI side of an ATA port: per-device queue set-up, the queue-depth
 * rule for NCQ disks, the BIOS geometry, and what a user scan asks of
 * error handling.
 */
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_scan.h>
#include "ata_scsi_fixture.h"
#include "tests/ktest/exported.h"

using namespace atascsi;

namespace {

/* A SCSI host record that only carries the port pointer and its queue limit. */
Scsi_Host *fake_shost(ata_port *ap)
{
	Scsi_Host *shost = static_cast<Scsi_Host *>(kmalloc(sizeof(Scsi_Host) + sizeof(void *), GFP_KERNEL | __GFP_ZERO));
	*static_cast<ata_port **>(shost_priv(shost)) = ap;
	shost->can_queue = 31;
	ap->scsi_host = shost;
	return shost;
}

} // namespace

KTEST(ata_scsi_host, dev_config)
{
	rig *r = rig_new();
	Scsi_Host *shost = fake_shost(r->ap);
	r->sdev.host = shost;
	r->sdev.request_queue = blk_alloc_queue(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(r->sdev.request_queue);
	blk_queue *q = r->sdev.request_queue;
	q->limits.max_segments = 128;

	/* A 4096-byte-sector NCQ disk that can unload its heads. */
	r->dev->max_sectors = 1024;
	r->dev->flags = ATA_DFLAG_LBA | ATA_DFLAG_LBA48 | ATA_DFLAG_NCQ;
	r->dev->id[106] = 0x5000, r->dev->id[117] = 2048;
	r->dev->id[ATA_ID_QUEUE_DEPTH] = 31;
	r->dev->id[ATA_ID_CFSSE] |= 0x6000;
	KT_EXPECT_EQ(ata_scsi_slave_config(&r->sdev), 0);
	KT_EXPECT_EQ(r->sdev.sector_size, 4096u);
	KT_EXPECT_EQ(q->dma_alignment, 4095u);
	KT_EXPECT_EQ(q->limits.max_hw_sectors, 1024u);
	KT_EXPECT_EQ(r->sdev.queue_depth, 31);
	KT_EXPECT_TRUE(r->sdev.use_10_for_rw);
	KT_EXPECT_TRUE(r->sdev.manage_start_stop);
	KT_EXPECT_EQ(r->sdev.max_device_blocked, 1u);
	KT_EXPECT_FALSE(r->dev->flags & ATA_DFLAG_NO_UNLOAD);
	KT_EXPECT_EQ(r->dev->sdev, &r->sdev);

	/* Queue depth: 1 turns NCQ off, 32 turns it back on at the drive's 31. */
	KT_EXPECT_EQ(ata_scsi_change_queue_depth(&r->sdev, 1, SCSI_QDEPTH_DEFAULT), 1);
	KT_EXPECT_TRUE(r->dev->flags & ATA_DFLAG_NCQ_OFF);
	KT_EXPECT_EQ(ata_scsi_change_queue_depth(&r->sdev, 32, SCSI_QDEPTH_DEFAULT), 31);
	KT_EXPECT_FALSE(r->dev->flags & ATA_DFLAG_NCQ_OFF);
	KT_EXPECT_EQ(r->sdev.queue_depth, 31);
	KT_EXPECT_EQ(ata_scsi_change_queue_depth(&r->sdev, 8, SCSI_QDEPTH_QFULL), -EOPNOTSUPP);
	KT_EXPECT_EQ(ata_scsi_change_queue_depth(&r->sdev, 0, SCSI_QDEPTH_DEFAULT), 31);
	/* A drive of depth 8 cannot go deeper. */
	r->dev->id[ATA_ID_QUEUE_DEPTH] = 7;
	KT_EXPECT_EQ(ata_scsi_change_queue_depth(&r->sdev, 30, SCSI_QDEPTH_DEFAULT), 8);
	KT_EXPECT_EQ(ata_scsi_change_queue_depth(&r->sdev, 20, SCSI_QDEPTH_DEFAULT), -EINVAL);

	/* An ATAPI device: 512-byte sectors, padding to 4 bytes and a 16 KB drain buffer, freed at destroy. */
	r->dev->class_ = ATA_DEV_ATAPI;
	r->dev->flags = ATA_DFLAG_PIO;
	r->dev->id[ATA_ID_MAJOR_VER] = 0x003e; /* ATA-5: no head unload */
	KT_EXPECT_EQ(ata_scsi_slave_config(&r->sdev), 0);
	KT_EXPECT_EQ(r->sdev.sector_size, 512u);
	KT_EXPECT_EQ(q->dma_pad_mask, 3u);
	KT_EXPECT_EQ(q->dma_drain_size, 16384u);
	KT_EXPECT_NOT_NULL(q->dma_drain_buffer);
	KT_EXPECT_TRUE(r->dev->flags & ATA_DFLAG_NO_UNLOAD);
	/* A port without error handling detaches nothing but still frees the buffer. */
	ata_scsi_slave_destroy(&r->sdev);
	KT_EXPECT_NULL(q->dma_drain_buffer);
	KT_EXPECT_EQ(q->dma_drain_size, 0u);
	KT_EXPECT_EQ(r->dev->sdev, &r->sdev);
	KT_EXPECT_FALSE(r->dev->flags & ATA_DFLAG_DETACH);
	q->limits.max_segments = 128;
	KT_EXPECT_EQ(ata_scsi_slave_config(&r->sdev), 0);
	KT_EXPECT_NOT_NULL(q->dma_drain_buffer);
	r->ops.error_handler = ata_dummy_error_handler;
	ata_scsi_slave_destroy(&r->sdev);
	KT_EXPECT_EQ(q->dma_drain_size, 0u);
	KT_EXPECT_NULL(q->dma_drain_buffer);
	KT_EXPECT_NULL(r->dev->sdev);
	KT_EXPECT_TRUE(r->dev->flags & ATA_DFLAG_DETACH);
	KT_EXPECT_TRUE(r->ap->pflags & ATA_PFLAG_EH_PENDING);

	blk_cleanup_queue(q);
	kfree(shost);
	rig_free(r);
}

KTEST(ata_scsi_host, bios_geometry)
{
	int geom[3];
	KT_EXPECT_EQ(ata_std_bios_param(nullptr, nullptr, (1ull << 32) + 10, geom), 0);
	KT_EXPECT_EQ(geom[0], 255);
	KT_EXPECT_EQ(geom[1], 63);
	KT_EXPECT_EQ(geom[2], int(((1ull << 32) + 10) / 16065));
}

KTEST(ata_scsi_host, user_scan)
{
	rig *r = rig_new();
	Scsi_Host *shost = fake_shost(r->ap);
	/* without error handling nothing can probe */
	KT_EXPECT_EQ(ata_scsi_user_scan(shost, 0, 0, 0), -EOPNOTSUPP);
	/* addresses the port does not have are refused before anything is asked (the scans: libata_eh) */
	r->ops.error_handler = ata_dummy_error_handler;
	KT_EXPECT_EQ(ata_scsi_user_scan(shost, 1, 0, 0), -EINVAL);
	KT_EXPECT_EQ(ata_scsi_user_scan(shost, 0, 0, 1), -EINVAL);
	KT_EXPECT_EQ(ata_scsi_user_scan(shost, 0, 1, 0), -EINVAL); /* no slave on this port */
	KT_EXPECT_EQ(r->ap->link.eh_info.probe_mask, 0u);
	KT_EXPECT_FALSE(r->ap->pflags & ATA_PFLAG_EH_PENDING);
	kfree(shost);
	rig_free(r);
}

/* The host template operations an ATA host driver module fills in. */
KTEST(ata_scsi_host, offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(ata_scsi_slave_config),
		OFFERED(ata_scsi_slave_destroy),
		OFFERED(ata_scsi_change_queue_depth),
		OFFERED(__ata_change_queue_depth),
		OFFERED(ata_std_bios_param),
		OFFERED(ata_scsi_unlock_native_capacity),
		OFFERED(ata_scsi_queuecmd),
		OFFERED(ata_scsi_dev_config),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
