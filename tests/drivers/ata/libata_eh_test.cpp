/*
 * Error handling of ATA ports: commands that time out or fail reach the
 * handler through the SCSI host's error thread, are analysed, reported in
 * the system's exact words, and handed back for a retry or completion;
 * the reset sequence with its retries, deadlines and speed reduction;
 * speed-down after accumulated errors; recovery after a link drop, hot
 * unplug and a swapped disk; the fast drain, the repeat limit, the
 * escalating internal timeouts and head parking. On the virtual clock.
 */
#include <qarno/async.h>
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/delay.h>
#include <qarno/dma-mapping.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_scan.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/sd.h>
#include <qarno/scsi_ioctl.h>
#include "tests/drivers/ata/ata_fixture.h"
#include "tests/drivers/scsi/sd_fixture.h"
#include "tests/drivers/ata/sim_ata.h"
#include "tests/ktest/log_text.h"

namespace {

const char *since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

bool logged(u64 mark, const char *text) { return strstr(since(mark), text) != nullptr; }

unsigned count_of(const char *text, const char *what)
{
	unsigned n = 0;
	for (const char *p = strstr(text, what); p; p = strstr(p + 1, what))
		n++;
	return n;
}

/* "ataN.00: " or "ataN: " and the text. */
const char *dev_line(const simata::rig &r, const char *text)
{
	static char buf[400];
	snprintf(buf, sizeof(buf), "ata%d.00: %s", r.ap->print_id, text);
	return buf;
}
const char *link_line(const simata::rig &r, const char *text)
{
	static char buf[400];
	snprintf(buf, sizeof(buf), "ata%d: %s", r.ap->print_id, text);
	return buf;
}

sim::ata_model_config disk_config()
{
	sim::ata_model_config c = {};
	c.lba48 = true;
	return c;
}

u8 buf[64 * 512];

/* The port's disk under the SCSI disk driver, opened; reads go through the block layer as a file system's do. */
struct disk {
	scsi_device *sdev;
	block_device *bdev = nullptr;
	explicit disk(simata::rig &r) : sdev(r.dev0()->sdev)
	{
		if (!sdev)
			return;
		sdev->no_uld_attach = 0;
		device_attach(&sdev->sdev_gendev);
		async_synchronize_full_domain(&scsi_sd_probe_domain);
		auto *sdkp = static_cast<scsi_disk *>(dev_get_drvdata(&sdev->sdev_gendev));
		if (sdkp)
			bdev = sdt::open(sdkp->disk, 0, FMODE_READ);
	}
	~disk()
	{
		if (bdev)
			blkdev_put(bdev, FMODE_READ);
		if (sdev && sdev->sdev_gendev.driver)
			device_release_driver(&sdev->sdev_gendev);
	}
	/* n sectors at sector into buf; the bio's error. */
	int read(u64 sector, unsigned n) { return sdt::io(bdev, sector, n, 0, buf); }
	disk(const disk &) = delete;
	disk &operator=(const disk &) = delete;
};

/* Waits for error handling in steps, so that a long sleep inside it is not taken for a hang. */
void settle(ata_port *ap)
{
	while (ap->pflags & (ATA_PFLAG_EH_PENDING | ATA_PFLAG_EH_IN_PROGRESS))
		msleep(1000);
	ata_port_wait_eh(ap);
}

/*
 * The link drops (and comes up again if a device is there); the host
 * driver's interrupt asks for error handling, as on a PHY event. What
 * was logged until error handling and the hot-plug task were done.
 */
const char *link_event(simata::rig &r)
{
	sim::ata_model_link_drop(r.m);
	u64 mark = ring_mark();
	{
		guard<irqsave> g;
		ata_ehi_push_desc(&r.ap->link.eh_info, "PHY event");
		ata_port_schedule_eh(r.ap);
	}
	settle(r.ap);
	flush_delayed_work(&r.ap->hotplug_task);
	return since(mark);
}

} // namespace

/*
 * A read the drive never answers: the SCSI timer hands it to error
 * handling, which freezes the port, reports the timeout, resets the link,
 * revalidates the drive and retries the read, which then succeeds.
 */
KTEST(libata_eh, timed_out_read_is_reset_and_retried)
{
	simata::rig r(disk_config(), ATA_FLAG_SATA, &simata::ops, false);
	disk d(r);
	KT_ASSERT_NOT_NULL(d.bdev);
	simata::heartbeat hb;
	for (unsigned i = 0; i < 8 * 512; i++)
		r.m->media[8 * 512 + i] = u8(i * 7);
	r.m->n_cmds = 0;
	r.m->hold_next = true;
	u64 mark = ring_mark();
	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(d.read(8, 8), 0);
	/* the disk driver's 30 s */
	KT_EXPECT_GE(jiffies - t0, 30ul * HZ);
	KT_EXPECT_EQ(memcmp(buf, r.m->media + 8 * 512, 8 * 512), 0);
	const char *log = since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "exception Emask 0x0 SAct 0x0 SErr 0x0 action 0x6 frozen\n")));
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "failed command: READ DMA\n")));
	/* nothing came back from the drive: the result registers are as the block started */
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "cmd c8/00:08:08:00:00/00:00:00:00:00/e0 tag 0 dma 4096 in\n"
						   "         res 40/00:00:00:00:00/00:00:00:00:00/00 Emask 0x4 (timeout)\n")));
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "status: { DRDY }\n")));
	KT_EXPECT_NOT_NULL(strstr(log, link_line(r, "hard resetting link\n")));
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "configured for UDMA/133\n")));
	KT_EXPECT_NOT_NULL(strstr(log, link_line(r, "EH complete\n")));
	KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_READ), 2u);
	KT_EXPECT_FALSE(r.ap->pflags & ATA_PFLAG_FROZEN);
}

/*
 * What the drive's registers say decides: an uncorrectable sector is a
 * media error, completed with its sense and not retried; an interface
 * CRC error is a bus error, reset and retried; a plain abort is a device
 * error worth a retry after revalidation.
 */
KTEST(libata_eh, device_errors_are_analysed_and_reported)
{
	struct {
		const char *name;
		void (*arm)(sim::ata_model *m);
		const char *res;    /* the result half of the command line */
		const char *error;  /* the error line */
		unsigned reads;     /* READ DMA the drive saw */
		bool reset;
		int err;            /* what the read returns */
	} rows[] = {
		/* a media error is final: not retried, the failing sector in the result */
		{"UNC", [](sim::ata_model *m) { m->unc_lba = 10; },
		 "res 41/40:08:0a:00:00/00:00:00:00:00/e0 Emask 0x9 (media error)\n", "error: { UNC }\n", 1, false,
		 -EIO},
		{"ICRC", [](sim::ata_model *m) { m->crc_next = 1; },
		 "res 41/84:08:08:00:00/00:00:00:00:00/e0 Emask 0x10 (ATA bus error)\n", "error: { ICRC ABRT }\n", 2,
		 true, 0},
		{"ABRT", [](sim::ata_model *m) { m->abort_next = 1; },
		 "res 41/04:08:08:00:00/00:00:00:00:00/e0 Emask 0x1 (device error)\n", "error: { ABRT }\n", 2, false,
		 0},
	};
	for (auto &row : rows) {
		simata::rig r(disk_config(), ATA_FLAG_SATA, &simata::ops, false);
		disk d(r);
		KT_ASSERT_NOT_NULL(d.bdev);
		r.m->n_cmds = 0;
		row.arm(r.m);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(d.read(8, 8), row.err);
		settle(r.ap);
		const char *log = since(mark);
		char want[300];
		snprintf(want, sizeof(want), "cmd c8/00:08:08:00:00/00:00:00:00:00/e0 tag 0 dma 4096 in\n         %s",
			 row.res);
		KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, want)));
		KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "status: { DRDY ERR }\n")));
		KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, row.error)));
		KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "failed command: READ DMA\n")));
		KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_READ), row.reads);
		/* a bus error resets the link; a device error only has the device revalidated */
		KT_EXPECT_EQ(strstr(log, link_line(r, "hard resetting link\n")) != nullptr, row.reset);
		KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "configured for UDMA/133\n")));
	}
}

/*
 * The hard reset that keeps failing: four attempts with deadlines of 10,
 * 10, 35 and 5 s, each retried when its deadline has passed, the link
 * speed lowered before the last; the port ends thawed and recovery gives
 * up on the link.
 */
namespace {
int failing_hardreset(ata_link *, unsigned *, unsigned long) { return -EIO; }
unsigned long reset_times[8];
unsigned nr_resets;
int timed_hardreset(ata_link *link, unsigned *classes, unsigned long deadline)
{
	if (nr_resets < 8)
		reset_times[nr_resets] = jiffies;
	nr_resets++;
	return simata::hardreset(link, classes, deadline);
}
int eagain_hardreset(ata_link *link, unsigned *classes, unsigned long deadline)
{
	simata::hardreset(link, classes, deadline);
	return -EAGAIN;
}
unsigned nr_softresets;
int soft(ata_link *, unsigned *classes, unsigned long)
{
	nr_softresets++;
	classes[0] = ATA_DEV_ATA;
	return 0;
}
int unknown_hardreset(ata_link *link, unsigned *classes, unsigned long deadline)
{
	int rc = simata::hardreset(link, classes, deadline);
	classes[0] = ATA_DEV_UNKNOWN;
	return rc;
}
int disabled_prereset(ata_link *, unsigned long) { return -ENOENT; }
} // namespace

KTEST(libata_eh, failing_hardreset_is_tried_four_times)
{
	simata::rig r(disk_config());
	simata::heartbeat hb;
	ata_link *link = r.link();
	link->eh_context.i.action = ATA_EH_RESET;
	u64 mark = ring_mark();
	unsigned long t0 = jiffies;
	int rc = ata_eh_reset(link, 0, ata_std_prereset, nullptr, failing_hardreset, ata_std_postreset);
	unsigned long took = jiffies - t0;
	KT_EXPECT_EQ(rc, -EIO);
	const char *log = since(mark);
	KT_EXPECT_EQ(count_of(log, link_line(r, "hard resetting link\n")), 4u);
	KT_EXPECT_EQ(count_of(log, link_line(r, "reset failed (errno=-5), retrying in 10 secs\n")), 2u);
	KT_EXPECT_EQ(count_of(log, link_line(r, "reset failed (errno=-5), retrying in 35 secs\n")), 1u);
	/* the speed comes down once, after the third attempt */
	const char *third = strstr(log, "retrying in 35 secs");
	const char *spd = strstr(log, "limiting SATA link speed to 1.5 Gbps\n");
	KT_EXPECT_TRUE(third && spd && spd > third);
	KT_EXPECT_EQ(count_of(log, "limiting SATA link speed"), 1u);
	KT_EXPECT_GE(took, msecs_to_jiffies(55000));
	KT_EXPECT_LT(took, msecs_to_jiffies(56000));
	KT_EXPECT_FALSE(r.ap->pflags & (ATA_PFLAG_FROZEN | ATA_PFLAG_RESETTING));

	/* with one attempt allowed the first failure ends it */
	link->flags |= ATA_LFLAG_NO_RETRY;
	link->eh_context.i.flags = 0;
	mark = ring_mark();
	KT_EXPECT_EQ(ata_eh_reset(link, 0, nullptr, nullptr, failing_hardreset, nullptr), -EIO);
	KT_EXPECT_EQ(count_of(since(mark), "resetting link"), 1u);
	KT_EXPECT_FALSE(logged(mark, "retrying"));
}

KTEST(libata_eh, reset_methods_cool_down_and_classification)
{
	simata::rig r(disk_config());
	simata::heartbeat hb;
	ata_link *link = r.link();
	ata_eh_context *ehc = &link->eh_context;

	/* a hard reset that cannot classify wants a soft one after it */
	nr_softresets = 0;
	ehc->i.flags = 0;
	KT_EXPECT_EQ(ata_eh_reset(link, 0, nullptr, soft, eagain_hardreset, nullptr), 0);
	KT_EXPECT_EQ(nr_softresets, 1u);
	KT_EXPECT_EQ(ehc->classes[0], unsigned(ATA_DEV_ATA));
	/* success asks for revalidation and forgets the link's power state */
	KT_EXPECT_TRUE(ehc->i.action & ATA_EH_REVALIDATE);
	KT_EXPECT_EQ(link->lpm_policy, unsigned(ATA_LPM_UNKNOWN));
	KT_EXPECT_EQ(link->sata_spd, 2u);
	/* without one every attempt fails, the speed lowered before the last */
	ehc->i.flags = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ata_eh_reset(link, 0, nullptr, nullptr, eagain_hardreset, nullptr), -EINVAL);
	KT_EXPECT_EQ(count_of(since(mark), link_line(r, "follow-up softreset required but no softreset available\n")),
		     4u);
	KT_EXPECT_EQ(link->sata_spd_limit, 1u);

	/* a second reset in the same run waits 5 s from the last one's end */
	nr_resets = 0;
	ehc->i.flags = 0;
	KT_EXPECT_EQ(ata_eh_reset(link, 0, nullptr, nullptr, timed_hardreset, nullptr), 0);
	unsigned long first_done = jiffies;
	KT_EXPECT_EQ(ata_eh_reset(link, 0, nullptr, nullptr, timed_hardreset, nullptr), 0);
	KT_EXPECT_EQ(nr_resets, 2u);
	KT_EXPECT_GE(reset_times[1] - first_done, msecs_to_jiffies(5000));
	KT_EXPECT_LT(reset_times[1] - first_done, msecs_to_jiffies(5010));
	/* a new run resets at once */
	ehc->i.flags = 0;
	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(ata_eh_reset(link, 0, nullptr, nullptr, timed_hardreset, nullptr), 0);
	KT_EXPECT_LT(reset_times[2] - t0, msecs_to_jiffies(10));

	/* online but unclassified: retried on attempts 1 to 3, accepted on the fourth */
	ehc->i.flags = 0;
	mark = ring_mark();
	KT_EXPECT_EQ(ata_eh_reset(link, 1, nullptr, nullptr, unknown_hardreset, nullptr), 0);
	const char *log = since(mark);
	KT_EXPECT_EQ(count_of(log, link_line(r, "link online but 1 devices misclassified, retrying\n")), 3u);
	KT_EXPECT_EQ(count_of(log, link_line(r, "link online but 1 devices misclassified, device detection might fail\n")),
		     1u);
	KT_EXPECT_EQ(ehc->classes[0], unsigned(ATA_DEV_NONE));
	/* without classification asked for, once */
	ehc->i.flags = 0;
	mark = ring_mark();
	KT_EXPECT_EQ(ata_eh_reset(link, 0, nullptr, nullptr, unknown_hardreset, nullptr), 0);
	KT_EXPECT_EQ(count_of(since(mark), "resetting link"), 1u);

	/* a disabled port: every class none, only a debug message */
	ehc->i.flags = 0;
	ehc->i.action = ATA_EH_RESET;
	mark = ring_mark();
	KT_EXPECT_EQ(ata_eh_reset(link, 0, disabled_prereset, nullptr, timed_hardreset, nullptr), 0);
	KT_EXPECT_EQ(ehc->classes[0], unsigned(ATA_DEV_NONE));
	KT_EXPECT_FALSE(logged(mark, "resetting link"));
	KT_EXPECT_FALSE(ehc->i.action & ATA_EH_RESET);

	/* no method at all: an ATA device is assumed */
	ehc->i.flags = 0;
	mark = ring_mark();
	KT_EXPECT_EQ(ata_eh_reset(link, 0, nullptr, nullptr, nullptr, nullptr), 0);
	KT_EXPECT_TRUE(logged(mark, link_line(r, "no reset method available, skipping reset\n")));
	KT_EXPECT_EQ(ehc->classes[0], unsigned(ATA_DEV_ATA));
}

/*
 * Link events: a link that drops and comes back with the same disk is
 * reset and the disk kept; an unplugged disk is disabled and its SCSI
 * device removed; plugged in again it is probed and attached anew; a
 * different disk in its place fails revalidation and is probed.
 */
KTEST(libata_eh, link_drop_unplug_and_swap)
{
	simata::rig r(disk_config(), ATA_FLAG_SATA, &simata::ops, false);
	simata::heartbeat hb;
	ata_device *dev = r.dev0();
	scsi_device *sdev = dev->sdev;
	KT_ASSERT_NOT_NULL(sdev);

	const char *log = link_event(r);
	/* a hot-plug event: reset, enable the link, probe; a bus error on no command asks for revalidation */
	KT_EXPECT_NOT_NULL(strstr(log, link_line(r, "exception Emask 0x10 SAct 0x0 SErr 0x10000 action 0xf\n")));
	KT_EXPECT_NOT_NULL(strstr(log, link_line(r, "PHY event\n")));
	KT_EXPECT_NOT_NULL(strstr(log, link_line(r, "SError: { PHYRdyChg }\n")));
	KT_EXPECT_EQ(count_of(log, "hard resetting link\n"), 1u);
	KT_EXPECT_TRUE(ata_dev_enabled(dev));
	KT_EXPECT_TRUE(dev->sdev == sdev);

	/*
	 * Unplugged. The drive never completed a transfer in the mode it was
	 * set to, so a second bus error within 5 minutes lowers the link speed.
	 */
	r.m->cfg.no_device = true;
	log = link_event(r);
	KT_EXPECT_NOT_NULL(strstr(log, link_line(r, "limiting SATA link speed to 1.5 Gbps\n")));
	/* the first try and two more, each ending with the link down */
	KT_EXPECT_EQ(count_of(log, link_line(r, "SATA link down (SStatus 0 SControl 310)\n")), 3u);
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "disabled\n")));
	char detaching[64];
	snprintf(detaching, sizeof(detaching), "detaching (SCSI %d:0:0:0)\n", r.ap->scsi_host->host_no);
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, detaching)));
	KT_EXPECT_FALSE(ata_dev_enabled(dev));
	KT_EXPECT_NULL(dev->sdev);

	/* plugged in again */
	r.m->cfg.no_device = false;
	log = link_event(r);
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "ATA-8: QARNO SIM DISK, 1.0, max UDMA/133\n")));
	KT_EXPECT_TRUE(ata_dev_enabled(dev));
	KT_EXPECT_NOT_NULL(dev->sdev);

	/* another disk: one more try after the mismatch, then the new one is probed */
	r.m->cfg.serial = "QS0009";
	log = link_event(r);
	KT_EXPECT_EQ(count_of(log, "serial number mismatch 'QS0001' != 'QS0009'\n"), 2u);
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "disabled\n")));
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, "ATA-8: QARNO SIM DISK, 1.0, max UDMA/133\n")));
	KT_EXPECT_TRUE(ata_dev_enabled(dev));
	char serial[ATA_ID_SERNO_LEN + 1];
	ata_id_c_string(dev->id, reinterpret_cast<unsigned char *>(serial), ATA_ID_SERNO, sizeof(serial));
	KT_EXPECT_STREQ(serial, "QS0009");
	KT_EXPECT_NOT_NULL(strstr(log, dev_line(r, detaching)));
	KT_EXPECT_NOT_NULL(dev->sdev);
}

namespace {

/* One run's autopsy of a failed read with these outcome bits; the actions it asks for. */
unsigned fail_read(simata::rig &r, unsigned err_mask)
{
	ata_link *link = r.link();
	memset(&link->eh_context, 0, sizeof(link->eh_context));
	ata_queued_cmd *qc = &r.ap->qcmd[0];
	memset(qc, 0, sizeof(*qc));
	qc->ap = r.ap;
	qc->dev = r.dev0();
	qc->tag = 0;
	qc->flags = ATA_QCFLAG_FAILED | ATA_QCFLAG_IO;
	qc->tf.protocol = ATA_PROT_DMA;
	qc->tf.command = ATA_CMD_READ;
	qc->err_mask = err_mask;
	qc->result_tf.command = ATA_DRDY;
	ata_eh_autopsy(r.ap);
	qc->flags = 0;
	qc->tag = ATA_TAG_POISON;
	return link->eh_context.i.action | link->eh_context.i.dev_action[0];
}

unsigned ring_live(ata_device *dev)
{
	unsigned n = 0;
	for (auto &e : dev->ering.ring)
		n += e.err_mask && !(e.eflags & ATA_EFLAG_OLD_ER);
	return n;
}

} // namespace

KTEST(libata_eh, speed_down_after_repeated_errors)
{
	/* no transfer verified in the new mode: the second timeout lowers the link speed, the history stays */
	{
		simata::rig r(disk_config());
		ata_device *dev = r.dev0();
		KT_ASSERT_TRUE(dev->flags & ATA_DFLAG_DUBIOUS_XFER); /* as the boot probe's mode setting left it */
		u64 mark = ring_mark();
		KT_EXPECT_EQ(fail_read(r, AC_ERR_TIMEOUT) & ATA_EH_RESET, ATA_EH_RESET); /* a timeout resets anyway */
		KT_EXPECT_FALSE(logged(mark, "limiting"));
		fail_read(r, AC_ERR_TIMEOUT);
		KT_EXPECT_TRUE(logged(mark, link_line(r, "limiting SATA link speed to 1.5 Gbps\n")));
		KT_EXPECT_EQ(ring_live(dev), 2u);
		/* then the transfer mode, twice at most: DMA one step down, then the 40-wire limit */
		mark = ring_mark();
		fail_read(r, AC_ERR_TIMEOUT);
		KT_EXPECT_EQ(dev->spdn_cnt, 1);
		KT_EXPECT_EQ(dev->udma_mask, 0x3fu);
		fail_read(r, AC_ERR_TIMEOUT);
		KT_EXPECT_EQ(dev->spdn_cnt, 2);
		KT_EXPECT_EQ(dev->udma_mask, 0x07u);
		/* on a SATA cable a disk is not dropped to PIO */
		fail_read(r, AC_ERR_TIMEOUT);
		KT_EXPECT_EQ(dev->spdn_cnt, 2);
		KT_EXPECT_EQ(dev->udma_mask, 0x07u);
		/* behind a parallel cable it is, and the count starts over */
		r.ap->cbl = ATA_CBL_PATA80;
		fail_read(r, AC_ERR_TIMEOUT);
		KT_EXPECT_EQ(dev->spdn_cnt, 0);
		KT_EXPECT_EQ(dev->udma_mask, 0u);
		KT_EXPECT_EQ(dev->mwdma_mask, 0u);
		KT_EXPECT_EQ(count_of(since(mark), "limiting speed to"), 3u);
	}
	/* steps that change nothing are passed over in the same run: UDMA0 alone falls back to PIO at once */
	{
		simata::rig r(disk_config());
		ata_device *dev = r.dev0();
		fail_read(r, AC_ERR_TIMEOUT);
		fail_read(r, AC_ERR_TIMEOUT); /* the link speed is at its floor now */
		dev->udma_mask = 0x1;
		dev->mwdma_mask = 0;
		r.ap->cbl = ATA_CBL_PATA80;
		KT_EXPECT_EQ(fail_read(r, AC_ERR_TIMEOUT) & ATA_EH_RESET, ATA_EH_RESET);
		KT_EXPECT_EQ(dev->udma_mask, 0u);
		KT_EXPECT_EQ(dev->spdn_cnt, 0);
	}
	/* verified transfers: timeouts count only when more than 3 fall within 10 minutes; NCQ goes first */
	{
		sim::ata_model_config c = disk_config();
		c.ncq = true;
		simata::rig r(c, ATA_FLAG_SATA | ATA_FLAG_NCQ);
		ata_device *dev = r.dev0();
		KT_ASSERT_TRUE(dev->flags & ATA_DFLAG_NCQ);
		dev->flags &= ~ATA_DFLAG_DUBIOUS_XFER; /* what a completed transfer does */
		u64 mark = ring_mark();
		for (int i = 0; i < 3; i++)
			fail_read(r, AC_ERR_TIMEOUT);
		KT_EXPECT_FALSE(logged(mark, "limiting"));
		KT_EXPECT_FALSE(dev->flags & ATA_DFLAG_NCQ_OFF);
		/* the oldest falls out of the window */
		dev->ering.ring[(dev->ering.cursor + 30) % 32].timestamp -= 11 * 60 * HZ;
		fail_read(r, AC_ERR_TIMEOUT);
		KT_EXPECT_FALSE(dev->flags & ATA_DFLAG_NCQ_OFF);
		fail_read(r, AC_ERR_TIMEOUT);
		KT_EXPECT_TRUE(dev->flags & ATA_DFLAG_NCQ_OFF);
		KT_EXPECT_TRUE(logged(mark, dev_line(r, "NCQ disabled due to excessive errors\n")));
		KT_EXPECT_FALSE(logged(mark, "limiting"));
		KT_EXPECT_EQ(ring_live(dev), 0u);
		/* a media error is not the link's fault: never counted */
		for (int i = 0; i < 8; i++)
			fail_read(r, AC_ERR_DEV | AC_ERR_MEDIA);
		KT_EXPECT_EQ(ring_live(dev), 0u);
		/* plain device errors are, past 6 of them: the link speed */
		mark = ring_mark();
		for (int i = 0; i < 7; i++)
			fail_read(r, AC_ERR_DEV);
		KT_EXPECT_TRUE(logged(mark, link_line(r, "limiting SATA link speed to 1.5 Gbps\n")));
	}
}

/*
 * Setting modes: a device that completed a transfer since its last
 * error makes that error a plain one for the speed-down verdict; a
 * device whose mode or NCQ state changed from what the run started with
 * is dubious until it completes a transfer again.
 */
KTEST(libata_eh, set_mode_marks_a_changed_mode_dubious)
{
	sim::ata_model_config c = disk_config();
	c.ncq = true;
	simata::rig r(c, ATA_FLAG_SATA | ATA_FLAG_NCQ);
	ata_device *dev = r.dev0();
	ata_eh_context *ehc = &r.link()->eh_context;
	KT_ASSERT_TRUE(dev->flags & ATA_DFLAG_NCQ);
	struct {
		bool verified;  /* a transfer completed since the newest error */
		bool mode_kept, ncq_kept;
		bool dubious;   /* afterwards */
	} rows[] = {
		{true, true, true, false},
		{true, false, true, true},
		{true, true, false, true},
		{false, true, true, true},
	};
	for (auto &row : rows) {
		/* two timeouts of a device never verified in its mode, the newest at the cursor */
		memset(&dev->ering, 0, sizeof(dev->ering));
		for (int i = 1; i <= 2; i++)
			dev->ering.ring[i] = {ATA_EFLAG_IS_IO | ATA_EFLAG_DUBIOUS_XFER, AC_ERR_TIMEOUT, get_jiffies_64()};
		dev->ering.cursor = 2;
		dev->flags = row.verified ? dev->flags & ~ATA_DFLAG_DUBIOUS_XFER : dev->flags | ATA_DFLAG_DUBIOUS_XFER;
		memset(ehc, 0, sizeof(*ehc));
		ehc->saved_xfer_mode[0] = row.mode_kept ? dev->xfer_mode : XFER_PIO_0;
		ehc->saved_ncq_enabled = row.ncq_kept ? 1 : 0;
		ata_device *failed = nullptr;
		KT_EXPECT_EQ(ata_set_mode(r.link(), &failed), 0);
		KT_EXPECT_EQ(bool(dev->flags & ATA_DFLAG_DUBIOUS_XFER), row.dubious);
		/* only the newest error loses its doubt, and only after a verified transfer */
		KT_EXPECT_EQ(dev->ering.ring[2].eflags, ATA_EFLAG_IS_IO | (row.verified ? 0 : ATA_EFLAG_DUBIOUS_XFER));
		KT_EXPECT_EQ(dev->ering.ring[1].eflags, ATA_EFLAG_IS_IO | ATA_EFLAG_DUBIOUS_XFER);
	}
	memset(&dev->ering, 0, sizeof(dev->ering));
	memset(ehc, 0, sizeof(*ehc));
}

namespace {

struct drain_rig {
	ata_port_operations ops;
	ata_fixture fx;
	ata_fixture *f = &fx;
	Scsi_Host *shost;
	scsi_device *sdev;
	blk_queue *q;
	scsi_cmnd cmd[10];
	request rq[10];
	static inline int aborts, freezes;
	static blk_eh_timer_return timed_out(request *)
	{
		aborts++;
		return BLK_EH_NOT_HANDLED;
	}
	drain_rig() : ops(), fx(&ops)
	{
		ops.qc_fill_rtf = [](ata_queued_cmd *) { return true; };
		ops.freeze = [](ata_port *) { freezes++; };
		ops.error_handler = ata_dummy_error_handler;
		ops.sched_eh = ata_std_sched_eh;
		ops.end_eh = ata_std_end_eh;
		ata_port *ap = f->ap;
		shost = static_cast<Scsi_Host *>(kmalloc(sizeof(Scsi_Host) + sizeof(void *), GFP_KERNEL | __GFP_ZERO));
		*static_cast<ata_port **>(shost_priv(shost)) = ap;
		ap->scsi_host = shost;
		INIT_LIST_HEAD(&ap->eh_done_q);
		setup_timer(&ap->fastdrain_timer, ata_eh_fastdrain_timerfn, reinterpret_cast<unsigned long>(ap));
		sdev = static_cast<scsi_device *>(kmalloc(sizeof(scsi_device), GFP_KERNEL | __GFP_ZERO));
		sdev->host = shost;
		q = static_cast<blk_queue *>(kmalloc(sizeof(blk_queue), GFP_KERNEL | __GFP_ZERO));
		q->rq_timed_out_fn = timed_out;
		aborts = freezes = 0;
		for (unsigned i = 0; i < ATA_MAX_QUEUE; i++)
			ap->qcmd[i].tag = ATA_TAG_POISON;
	}
	~drain_rig()
	{
		del_timer_sync(&f->ap->fastdrain_timer);
		kfree(q);
		kfree(sdev);
		kfree(shost);
	}
	/* n NCQ reads in flight on tags 0 to n-1, each with its SCSI command */
	void start(unsigned n)
	{
		ata_port *ap = f->ap;
		for (unsigned i = 0; i < n; i++) {
			ata_queued_cmd *qc = &ap->qcmd[i];
			memset(qc, 0, sizeof(*qc));
			memset(&cmd[i], 0, sizeof(cmd[i]));
			memset(&rq[i], 0, sizeof(rq[i]));
			INIT_LIST_HEAD(&rq[i].timeout_list);
			INIT_LIST_HEAD(&cmd[i].eh_entry);
			rq[i].q = q;
			cmd[i].request = &rq[i];
			cmd[i].device = sdev;
			qc->ap = ap;
			qc->dev = f->dev;
			qc->tag = i;
			qc->scsicmd = &cmd[i];
			qc->tf.protocol = ATA_PROT_NCQ;
			qc->flags = ATA_QCFLAG_ACTIVE;
			qc->complete_fn = [](ata_queued_cmd *) {};
			ap->qc_active |= 1ul << i;
			f->link->sactive |= 1u << i;
		}
		ap->nr_active_links = 1;
	}
};

} // namespace

KTEST(libata_eh, fast_drain_freezes_what_makes_no_progress)
{
	drain_rig d;
	ata_port *ap = d.f->ap;
	d.start(10);
	{
		guard<irqsave> g;
		ata_port_schedule_eh(ap);
	}
	KT_EXPECT_TRUE(ap->pflags & ATA_PFLAG_EH_PENDING);
	KT_EXPECT_EQ(ap->fastdrain_cnt, 10ul);
	/* three finish in time: the timer waits another 3 s for the other seven */
	for (unsigned i = 0; i < 3; i++)
		ap->qcmd[i].flags &= ~ATA_QCFLAG_ACTIVE;
	msleep(3000);
	KT_EXPECT_EQ(ap->fastdrain_cnt, 7ul);
	KT_EXPECT_TRUE(timer_pending(&ap->fastdrain_timer));
	KT_EXPECT_FALSE(ap->pflags & ATA_PFLAG_FROZEN);
	KT_EXPECT_EQ(drain_rig::aborts, 0);
	/* then none: all seven time out, the port freezes and they go to the SCSI error path */
	msleep(3000);
	KT_EXPECT_TRUE(ap->pflags & ATA_PFLAG_FROZEN);
	KT_EXPECT_EQ(drain_rig::freezes, 1);
	KT_EXPECT_EQ(drain_rig::aborts, 7);
	for (unsigned i = 3; i < 10; i++) {
		KT_EXPECT_EQ(ap->qcmd[i].err_mask, AC_ERR_TIMEOUT);
		KT_EXPECT_TRUE(ap->qcmd[i].flags & ATA_QCFLAG_FAILED);
	}
	KT_EXPECT_EQ(ap->qcmd[0].err_mask, 0u);
}

/*
 * The command half of the entry: a command whose block is still in
 * flight has timed out and freezes the port; one that finished while its
 * timer fired completes as it is, with no retry used.
 */
KTEST(libata_eh, timeout_racing_completion_succeeds)
{
	drain_rig d;
	ata_port *ap = d.f->ap;
	d.start(1);
	LIST_HEAD(work_q);
	/* tag 0 is in flight; command 1 was carried by a block that completed */
	scsi_cmnd *done = &d.cmd[1];
	memset(done, 0, sizeof(*done));
	done->device = d.sdev;
	done->allowed = 5;
	list_add_tail(&d.cmd[0].eh_entry, &work_q);
	list_add_tail(&done->eh_entry, &work_q);
	d.shost->host_failed = 2;
	ata_scsi_cmd_error_handler(d.shost, ap, &work_q);
	KT_EXPECT_EQ(ap->qcmd[0].err_mask, AC_ERR_TIMEOUT);
	KT_EXPECT_TRUE(ap->qcmd[0].flags & ATA_QCFLAG_FAILED);
	KT_EXPECT_TRUE(ap->pflags & ATA_PFLAG_FROZEN);
	KT_EXPECT_EQ(ap->eh_tries, ATA_EH_MAX_TRIES);
	KT_EXPECT_EQ(done->retries, 5);
	KT_EXPECT_TRUE(ap->eh_done_q.next == &done->eh_entry && done->eh_entry.next == &ap->eh_done_q);
	KT_EXPECT_EQ(d.shost->host_failed, 1u);
	KT_EXPECT_TRUE(work_q.next == &d.cmd[0].eh_entry);
}

KTEST(libata_eh, internal_timeouts_escalate_within_a_run)
{
	ata_fixture f;
	struct {
		u8 cmd;
		unsigned long ms[4];
	} rows[] = {
		{ATA_CMD_ID_ATA, {5000, 10000, 30000, 30000}},
		{ATA_CMD_ID_ATAPI, {5000, 10000, 30000, 30000}},
		{ATA_CMD_SET_FEATURES, {5000, 10000, 10000, 10000}},
		{ATA_CMD_READ_NATIVE_MAX_EXT, {5000, 10000, 10000, 10000}},
		{ATA_CMD_SET_MAX, {5000, 10000, 10000, 10000}},
		{ATA_CMD_INIT_DEV_PARAMS, {5000, 10000, 10000, 10000}},
		{ATA_CMD_FLUSH_EXT, {15000, 15000, 30000, 30000}},
		{ATA_CMD_READ_EXT, {5000, 5000, 5000, 5000}},
	};
	for (auto &row : rows) {
		memset(&f.link->eh_context, 0, sizeof(f.link->eh_context));
		for (unsigned long ms : row.ms) {
			KT_EXPECT_EQ(ata_internal_cmd_timeout(f.dev, row.cmd), ms);
			ata_internal_cmd_timed_out(f.dev, row.cmd);
		}
	}
	/* the two IDENTIFY commands share one escalation; a new run starts over */
	memset(&f.link->eh_context, 0, sizeof(f.link->eh_context));
	ata_internal_cmd_timed_out(f.dev, ATA_CMD_ID_ATA);
	KT_EXPECT_EQ(ata_internal_cmd_timeout(f.dev, ATA_CMD_ID_ATAPI), 10000ul);
	KT_EXPECT_EQ(ata_internal_cmd_timeout(&f.link->device[1], ATA_CMD_ID_ATA), 5000ul);
}

namespace {
int runs;
void pending_again(ata_port *ap)
{
	runs++;
	ata_std_error_handler(ap);
	ap->pflags |= ATA_PFLAG_EH_PENDING;
}
} // namespace

KTEST(libata_eh, errors_arriving_every_run_give_up_after_five)
{
	static ata_port_operations ops = simata::ops;
	ops.error_handler = pending_again;
	runs = 0;
	u64 mark = ring_mark();
	simata::rig r(disk_config(), ATA_FLAG_SATA, &ops, false);
	KT_EXPECT_EQ(runs, 5);
	KT_EXPECT_EQ(count_of(since(mark), link_line(r, "EH pending after 5 tries, giving up\n")), 1u);
	KT_EXPECT_FALSE(r.ap->pflags & (ATA_PFLAG_EH_PENDING | ATA_PFLAG_EH_IN_PROGRESS));
	KT_EXPECT_TRUE(ata_dev_enabled(r.dev0()));
}

/* Heads parked for 2 s: UNLOAD once, CHECK POWER MODE when the time is up; a second request extends it. */
KTEST(libata_eh, heads_park_for_the_time_asked)
{
	simata::rig r(disk_config(), ATA_FLAG_SATA, &simata::ops, false);
	scsi_device *sdev = r.dev0()->sdev;
	KT_ASSERT_NOT_NULL(sdev);
	device_attribute *park = &dev_attr_unload_heads;
	KT_EXPECT_EQ(park->store(&sdev->sdev_gendev, park, "-1", 2), 2);
	r.m->n_cmds = 0;
	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(park->store(&sdev->sdev_gendev, park, "2000", 4), 4);
	settle(r.ap);
	KT_EXPECT_GE(jiffies - t0, msecs_to_jiffies(2000));
	KT_EXPECT_LT(jiffies - t0, msecs_to_jiffies(2100));
	KT_EXPECT_EQ(r.m->n_cmds, 2u);
	KT_EXPECT_EQ(r.m->cmds[0], ATA_CMD_IDLEIMMEDIATE);
	KT_EXPECT_EQ(r.m->cmds[1], ATA_CMD_CHK_POWER);
	KT_EXPECT_EQ(r.link()->eh_context.unloaded_mask, 0u);

	r.m->n_cmds = 0;
	t0 = jiffies;
	KT_EXPECT_EQ(park->store(&sdev->sdev_gendev, park, "2000", 4), 4);
	msleep(1000);
	KT_EXPECT_EQ(park->store(&sdev->sdev_gendev, park, "2000", 4), 4);
	settle(r.ap);
	KT_EXPECT_GE(jiffies - t0, msecs_to_jiffies(3000));
	KT_EXPECT_LT(jiffies - t0, msecs_to_jiffies(3100));
	KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_IDLEIMMEDIATE), 1u);
	KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_CHK_POWER), 1u);
}

namespace {

/* The text with each '@' standing for the port's name ("ataN"). */
const char *on_port(const simata::rig &r, const char *text)
{
	static char out[1024];
	char name[16];
	snprintf(name, sizeof(name), "ata%d", r.ap->print_id);
	out[0] = 0;
	for (const char *p = text; *p; p++) {
		if (*p == '@') {
			strlcat(out, name, sizeof(out));
		} else {
			char c[2] = {*p, 0};
			strlcat(out, c, sizeof(out));
		}
	}
	return out;
}

/* A failed command block of the rig's disk on this tag, with nothing else set. */
ata_queued_cmd *failed_qc(simata::rig &r, unsigned tag, unsigned err_mask)
{
	ata_queued_cmd *qc = &r.ap->qcmd[tag];
	memset(qc, 0, sizeof(*qc));
	qc->ap = r.ap;
	qc->dev = r.dev0();
	qc->tag = tag;
	qc->flags = ATA_QCFLAG_FAILED;
	qc->err_mask = err_mask;
	qc->dma_dir = DMA_NONE;
	return qc;
}

} // namespace

/*
 * The report of a run, line by line: the header for the device or the
 * link with the port's state, the description and the error register's
 * bits; each failed command with its data, the packet of a packet
 * command, both register sets, its outcome and the decoded status and
 * error; nothing for commands that failed quietly or whose sense says all.
 */
KTEST(libata_eh, run_report_in_the_systems_words)
{
	simata::rig r(disk_config());
	ata_link *link = r.link();
	ata_eh_context *ehc = &link->eh_context;
	struct {
		const char *name;
		void (*set)(simata::rig &r, ata_eh_context *ehc);
		const char *text;
	} rows[] = {
		{"queued read with a media error, reported for the device",
		 [](simata::rig &r, ata_eh_context *ehc) {
			 ata_queued_cmd *qc = failed_qc(r, 3, AC_ERR_DEV | AC_ERR_MEDIA | AC_ERR_NCQ);
			 qc->flags |= ATA_QCFLAG_IO;
			 qc->tf = {.protocol = ATA_PROT_NCQ, .feature = 8, .nsect = 3 << 3, .lbal = 0x56, .lbam = 0x34,
				   .lbah = 0x12, .device = 0x40, .command = ATA_CMD_FPDMA_READ};
			 qc->result_tf = {.feature = ATA_UNC, .lbal = 0x58, .lbam = 0x34, .lbah = 0x12, .device = 0x40,
					  .command = ATA_DRDY | ATA_ERR};
			 qc->dma_dir = DMA_FROM_DEVICE;
			 qc->nbytes = 4096;
			 r.link()->sactive = 1u << 3;
			 ehc->i.dev = r.dev0();
			 ehc->i.action = ATA_EH_REVALIDATE;
		 },
		 "@.00: exception Emask 0x0 SAct 0x8 SErr 0x0 action 0x1\n"
		 "@.00: failed command: READ FPDMA QUEUED\n"
		 "@.00: cmd 60/08:18:56:34:12/00:00:00:00:00/40 tag 3 ncq 4096 in\n"
		 "         res 41/40:00:58:34:12/00:00:00:00:00/40 Emask 0x409 (media error) <F>\n"
		 "@.00: status: { DRDY ERR }\n"
		 "@.00: error: { UNC }\n"},
		{"packet command of an internal request on a frozen port, reported for the link",
		 [](simata::rig &r, ata_eh_context *ehc) {
			 ata_queued_cmd *qc = failed_qc(r, 0, AC_ERR_HSM);
			 qc->tf = {.protocol = ATAPI_PROT_PIO, .lbam = 0x24, .command = ATA_CMD_PACKET};
			 qc->cdb[0] = INQUIRY;
			 qc->cdb[4] = 0x24;
			 /* a packet command's error register holds the sense key: not decoded */
			 qc->result_tf = {.feature = 0x50 | ATA_ABORTED, .lbam = 0x24, .command = ATA_BUSY | ATA_DRDY};
			 qc->dma_dir = DMA_FROM_DEVICE;
			 qc->nbytes = 18;
			 r.ap->pflags |= ATA_PFLAG_FROZEN;
			 r.ap->eh_tries = 3;
			 ehc->i.err_mask = AC_ERR_HSM;
			 ehc->i.serror = SERR_DATA_RECOVERED | SERR_DEV_XCHG;
			 ehc->i.action = ATA_EH_RESET;
			 ata_ehi_push_desc(&ehc->i, "irq_stat 0x%08x", 0x40000001u);
		 },
		 "@: exception Emask 0x2 SAct 0x0 SErr 0x4000001 action 0x6 frozen t3\n"
		 "@: irq_stat 0x40000001\n"
		 "@: SError: { RecovData DevExch }\n"
		 "@.00: cmd a0/00:00:00:24:00/00:00:00:00:00/00 tag 0 pio 18 in\n"
		 "         cdb 12 00 00 00 24 00 00 00  00 00 00 00 00 00 00 00\n"
		 "         res c0/54:00:00:24:00/00:00:00:00:00/00 Emask 0x2 (HSM violation)\n"
		 "@.00: status: { Busy }\n"},
		{"no data, an unknown command, every register bit decoded",
		 [](simata::rig &r, ata_eh_context *) {
			 ata_queued_cmd *qc = failed_qc(r, 1, AC_ERR_OTHER);
			 qc->tf = {.protocol = ATA_PROT_NODATA, .command = 0xff};
			 qc->result_tf = {.feature = ATA_ICRC | ATA_UNC | ATA_IDNF | ATA_ABORTED,
					  .command = ATA_DRDY | ATA_DF | ATA_DRQ | ATA_ERR};
		 },
		 "@: exception Emask 0x0 SAct 0x0 SErr 0x0 action 0x0\n"
		 "@.00: cmd ff/00:00:00:00:00/00:00:00:00:00/00 tag 1\n"
		 "         res 69/d4:00:00:00:00/00:00:00:00:00/00 Emask 0x100 (unknown error)\n"
		 "@.00: status: { DRDY DF DRQ ERR }\n"
		 "@.00: error: { ICRC UNC IDNF ABRT }\n"},
		{"a quiet command's device error and a command whose sense says all",
		 [](simata::rig &r, ata_eh_context *) {
			 failed_qc(r, 0, AC_ERR_DEV)->flags |= ATA_QCFLAG_QUIET;
			 failed_qc(r, 1, 0)->flags |= ATA_QCFLAG_SENSE_VALID;
		 },
		 ""},
		{"a quiet run",
		 [](simata::rig &r, ata_eh_context *ehc) {
			 failed_qc(r, 0, AC_ERR_TIMEOUT);
			 ehc->i.err_mask = AC_ERR_TIMEOUT;
			 ehc->i.flags |= ATA_EHI_QUIET;
		 },
		 ""},
	};
	for (auto &row : rows) {
		memset(ehc, 0, sizeof(*ehc));
		r.ap->eh_tries = ATA_EH_MAX_TRIES;
		row.set(r, ehc);
		u64 mark = ring_mark();
		ata_eh_report(r.ap);
		KT_EXPECT_STREQ(since(mark), on_port(r, row.text));
		for (ata_queued_cmd &qc : r.ap->qcmd)
			if (qc.flags & ATA_QCFLAG_FAILED) {
				qc.flags = 0;
				qc.tag = ATA_TAG_POISON;
			}
		link->sactive = 0;
		r.ap->pflags &= ~ATA_PFLAG_FROZEN;
	}
	memset(ehc, 0, sizeof(*ehc));
}

/*
 * The hand-back: a failed command with outcome bits is retried when it is
 * worth it, keeping its retries, else completed with none left; one that
 * failed only because of others is retried and does not lose one, unless
 * its sense is already known.
 */
KTEST(libata_eh, failed_commands_are_handed_back_by_their_outcome)
{
	drain_rig d;
	ata_port *ap = d.f->ap;
	struct {
		unsigned err_mask;
		unsigned long flags;
		int retries_after; /* of 2 used, 5 allowed */
	} rows[] = {
		{AC_ERR_TIMEOUT, ATA_QCFLAG_RETRY, 2},
		{AC_ERR_DEV | AC_ERR_MEDIA, 0, 5},
		{0, 0, 1},
		{0, ATA_QCFLAG_SENSE_VALID, 5},
	};
	constexpr unsigned n = sizeof(rows) / sizeof(rows[0]);
	d.start(n);
	d.shost->host_failed = n;
	for (unsigned i = 0; i < n; i++) {
		ata_queued_cmd *qc = &ap->qcmd[i];
		qc->flags |= ATA_QCFLAG_FAILED | rows[i].flags;
		qc->err_mask = rows[i].err_mask;
		qc->result_tf.command = ATA_DRDY | ATA_ERR;
		qc->complete_fn = ata_qc_free;
		d.cmd[i].retries = 2;
		d.cmd[i].allowed = 5;
	}
	ata_eh_finish(ap);
	for (unsigned i = 0; i < n; i++) {
		KT_EXPECT_EQ(d.cmd[i].retries, rows[i].retries_after);
		KT_EXPECT_EQ(ap->qcmd[i].tag, ATA_TAG_POISON);
	}
	/* the one retried for others' sake starts over from a clean result */
	KT_EXPECT_EQ(ap->qcmd[2].result_tf.command, 0);
	KT_EXPECT_EQ(ap->qcmd[3].result_tf.command, ATA_DRDY | ATA_ERR);
	KT_EXPECT_EQ(d.shost->host_failed, 0u);
	KT_EXPECT_EQ(ap->nr_active_links, 0);
	unsigned on_done_q = 0;
	for (list_head *l = ap->eh_done_q.next; l != &ap->eh_done_q; l = l->next)
		on_done_q++;
	KT_EXPECT_EQ(on_done_q, n);
}

/*
 * A failed command of a CD drive that carries no SCSI command, as an
 * internal one does, has no sense buffer: the autopsy keeps the device
 * error and asks the drive for nothing, leaving no sense claimed valid.
 */
KTEST(libata_eh, atapi_failure_without_a_scsi_command_requests_no_sense)
{
	drain_rig d;
	ata_port *ap = d.f->ap;
	d.f->dev->class_ = ATA_DEV_ATAPI;
	ata_queued_cmd *qc = &ap->qcmd[ATA_TAG_INTERNAL];
	memset(qc, 0, sizeof(*qc));
	qc->ap = ap;
	qc->dev = d.f->dev;
	qc->tag = ATA_TAG_INTERNAL;
	qc->tf.protocol = ATAPI_PROT_NODATA;
	qc->flags = ATA_QCFLAG_FAILED;
	qc->result_tf.command = ATA_DRDY | ATA_ERR;
	qc->result_tf.feature = UNIT_ATTENTION << 4;
	ata_eh_autopsy(ap);
	KT_EXPECT_EQ(qc->err_mask, unsigned(AC_ERR_DEV));
	KT_EXPECT_FALSE(qc->flags & ATA_QCFLAG_SENSE_VALID);
	qc->tag = ATA_TAG_POISON;
	qc->flags = 0;
}

namespace {
unsigned lpm_policy_seen, lpm_hints_seen, lpm_calls;
int lpm_answer;
int fake_set_lpm(ata_link *, unsigned policy, unsigned hints)
{
	lpm_policy_seen = policy;
	lpm_hints_seen = hints;
	lpm_calls++;
	return lpm_answer;
}
/* The SATA feature switches the device was sent, as subcommand << 8 | count, in order. */
unsigned sata_features[4], nr_sata_features;
unsigned record_features_issue(ata_queued_cmd *qc)
{
	const ata_taskfile *tf = &qc->tf;
	if (tf->command == ATA_CMD_SET_FEATURES &&
	    (tf->feature == SETFEATURES_SATA_ENABLE || tf->feature == SETFEATURES_SATA_DISABLE) && nr_sata_features < 4)
		sata_features[nr_sata_features++] = unsigned(tf->feature) << 8 | tf->nsect;
	return simata::qc_issue(qc);
}
} // namespace

/*
 * Link power: the driver is told the policy and what the device allows;
 * a device's own power management is off while the host's is not at its
 * lowest and on once it is; a driver that cannot is left alone; one that
 * keeps failing has power management given up on the link.
 */
KTEST(libata_eh, link_power_policy_through_recovery)
{
	static ata_port_operations ops = simata::ops;
	ops.set_lpm = fake_set_lpm;
	ops.qc_issue = record_features_issue;
	struct {
		const char *policy;
		u16 sata_words;   /* 0x200: host-initiated, 0x8: device-initiated power management */
		int answer;
		unsigned hints, lpm_policy, no_lpm;
		unsigned features; /* the one switch sent, or 0 */
		unsigned calls;
		bool gave_up;
	} rows[] = {
		{"min_power", 0, 0, 0, ATA_LPM_MIN_POWER, 0, 0, 1, false},
		{"min_power", 0x208, 0, 0x2, ATA_LPM_MIN_POWER, 0, SETFEATURES_SATA_ENABLE << 8 | 3, 1, false},
		{"medium_power", 0x8, 0, 0, ATA_LPM_MED_POWER, 0, SETFEATURES_SATA_DISABLE << 8 | 3, 1, false},
		{"min_power", 0, -EOPNOTSUPP, 0, ATA_LPM_UNKNOWN, ATA_LFLAG_NO_LPM, 0, 1, false},
		/* the first failure costs a try; with two left power management is given up */
		{"min_power", 0, -EIO, 0, ATA_LPM_UNKNOWN, ATA_LFLAG_NO_LPM, 0, 2, true},
	};
	for (auto &row : rows) {
		sim::ata_model_config c = disk_config();
		c.sata_words = row.sata_words;
		simata::rig r(c, ATA_FLAG_SATA, &ops, false);
		lpm_answer = row.answer;
		lpm_policy_seen = lpm_hints_seen = ~0u;
		lpm_calls = nr_sata_features = 0;
		device_attribute *lpm = &dev_attr_link_power_management_policy;
		u64 mark = ring_mark();
		size_t len = strlen(row.policy);
		KT_EXPECT_EQ(lpm->store(&r.ap->scsi_host->shost_dev, lpm, row.policy, len), ssize_t(len));
		settle(r.ap);
		KT_EXPECT_EQ(lpm_policy_seen, r.ap->target_lpm_policy);
		KT_EXPECT_EQ(lpm_hints_seen, row.hints);
		KT_EXPECT_EQ(lpm_calls, row.calls);
		KT_EXPECT_EQ(r.link()->lpm_policy, row.lpm_policy);
		KT_EXPECT_EQ(r.link()->flags & ATA_LFLAG_NO_LPM, row.no_lpm);
		KT_EXPECT_EQ(nr_sata_features, row.features ? 1u : 0u);
		if (row.features)
			KT_EXPECT_EQ(sata_features[0], row.features);
		KT_EXPECT_EQ(count_of(since(mark), link_line(r, "disabling LPM on the link\n")), row.gave_up ? 1u : 0u);
		KT_EXPECT_EQ(count_of(since(mark), "LPM"), row.gave_up ? 1u : 0u);
	}
}

/* A device that keeps needing probes within a minute holds its link at the slowest speed. */
KTEST(libata_eh, repeated_probes_slow_the_link)
{
	simata::rig r(disk_config());
	ata_eh_context *ehc = &r.link()->eh_context;
	u64 mark = ring_mark();
	for (int i = 1; i <= 3; i++) {
		ehc->i.probe_mask = 1;
		ehc->did_probe_mask = 0;
		KT_EXPECT_EQ(ata_eh_schedule_probe(r.dev0()), 1);
		KT_EXPECT_EQ(logged(mark, link_line(r, "limiting SATA link speed to 1.5 Gbps\n")), i == 3);
	}
	KT_EXPECT_EQ(r.link()->sata_spd_limit, 1u);
	/* once per run */
	KT_EXPECT_EQ(ata_eh_schedule_probe(r.dev0()), 0);
	KT_EXPECT_TRUE(ehc->i.action & ATA_EH_RESET);
}

/* A device error on a link with queued commands: the drive's NCQ error log says which one, and how. */
KTEST(libata_eh, ncq_error_log_names_the_failed_command)
{
	sim::ata_model_config c = disk_config();
	c.ncq = true;
	simata::rig r(c, ATA_FLAG_SATA | ATA_FLAG_NCQ);
	ata_link *link = r.link();
	ata_eh_context *ehc = &link->eh_context;
	static u8 page[512];
	r.m->ncq_log = page;
	struct {
		u8 byte0;
		u8 csum_fix;  /* added to the byte that makes the sum 0 */
		unsigned long other_err; /* a failed command the driver already analysed */
		const char *msg;
		bool analysed;
	} rows[] = {
		{5, 0, 0, nullptr, true},
		{5, 1, 0, "invalid checksum 0x1 on log page 10h\n", true},
		{0x80 | 5, 0, 0, "failed to read log page 10h (errno=-2)\n", false},
		{6, 0, 0, "log page 10h reported inactive tag 6\n", false},
		{5, 0, AC_ERR_HSM, nullptr, false},
	};
	for (auto &row : rows) {
		/* READ FPDMA QUEUED of 8 at 0x123456, failed with UNC */
		memset(page, 0, sizeof(page));
		page[0] = row.byte0;
		page[2] = 0x41, page[3] = 0x40, page[4] = 0x56, page[5] = 0x34, page[6] = 0x12, page[7] = 0x40;
		page[12] = 8;
		u8 sum = 0;
		for (u8 b : page)
			sum = u8(sum + b);
		page[511] = u8(-sum + row.csum_fix);

		ata_port *ap = r.ap;
		ata_queued_cmd *qc = &ap->qcmd[5], *other = &ap->qcmd[9];
		ata_queued_cmd *both[] = {qc, other};
		for (ata_queued_cmd *q : both) {
			memset(q, 0, sizeof(*q));
			q->ap = ap;
			q->dev = r.dev0();
			q->tf.protocol = ATA_PROT_NCQ;
		}
		qc->tag = 5, other->tag = 9;
		qc->flags = ATA_QCFLAG_ACTIVE | ATA_QCFLAG_FAILED;
		other->flags = ATA_QCFLAG_ACTIVE | (row.other_err ? ATA_QCFLAG_FAILED : 0);
		other->err_mask = unsigned(row.other_err);
		ap->qc_active = link->sactive = 1u << 5 | 1u << 9;
		ap->nr_active_links = 1;
		memset(ehc, 0, sizeof(*ehc));
		ehc->i.err_mask = AC_ERR_DEV;
		r.m->n_cmds = 0;

		u64 mark = ring_mark();
		ata_eh_analyze_ncq_error(link);
		if (row.msg)
			KT_EXPECT_TRUE(logged(mark, row.msg));
		else
			KT_EXPECT_FALSE(logged(mark, "log page 10h"));
		KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_READ_LOG_EXT), row.other_err ? 0u : 1u);
		if (row.analysed) {
			KT_EXPECT_EQ(qc->err_mask, AC_ERR_DEV | AC_ERR_NCQ);
			KT_EXPECT_EQ(ehc->i.err_mask, 0u);
			const ata_taskfile &t = qc->result_tf;
			KT_EXPECT_EQ(t.command, 0x41);
			KT_EXPECT_EQ(t.feature, 0x40);
			KT_EXPECT_EQ(ata_tf_to_lba48(&t), 0x123456ull);
			KT_EXPECT_EQ(t.nsect, 8);
			KT_EXPECT_EQ(t.flags, ATA_TFLAG_ISADDR | ATA_TFLAG_LBA | ATA_TFLAG_LBA48);
		} else {
			KT_EXPECT_EQ(qc->err_mask, 0u);
			KT_EXPECT_EQ(ehc->i.err_mask, unsigned(AC_ERR_DEV));
		}
		qc->flags = other->flags = 0;
		qc->tag = other->tag = ATA_TAG_POISON;
		ap->qc_active = link->sactive = 0;
		ap->nr_active_links = 0;
	}
}

/* A user's scan of the port returns once error handling has reset the link and looked again. */
KTEST(libata_eh, user_scan_resets_and_revalidates)
{
	simata::rig r(disk_config(), ATA_FLAG_SATA, &simata::ops, false);
	Scsi_Host *shost = r.ap->scsi_host;
	constexpr unsigned W = SCAN_WILD_CARD;
	struct {
		unsigned channel, id, lun;
		unsigned probe_mask;
	} scans[] = {{0, 0, 0, 1}, {W, W, W, 3}};
	for (auto &sc : scans) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ata_scsi_user_scan(shost, sc.channel, sc.id, sc.lun), 0);
		KT_EXPECT_FALSE(r.ap->pflags & (ATA_PFLAG_EH_PENDING | ATA_PFLAG_EH_IN_PROGRESS));
		KT_EXPECT_EQ(r.link()->eh_context.i.probe_mask, sc.probe_mask);
		KT_EXPECT_TRUE(logged(mark, link_line(r, "hard resetting link\n")));
		KT_EXPECT_TRUE(ata_dev_enabled(r.dev0()));
	}
}

/* After a reset a CD drive's unit attentions are cleared, up to five; a drive that keeps reporting one is kept all the same. */
KTEST(libata_eh, unit_attention_after_reset_is_cleared)
{
	sim::ata_model_config c = {};
	c.atapi = true;
	struct {
		unsigned unit_attentions;
		unsigned packets; /* TEST UNIT READY and REQUEST SENSE */
		bool persists;
	} rows[] = {{4, 5 + 4, false}, {5, 5 + 5, true}};
	for (auto &row : rows) {
		simata::rig r(c, ATA_FLAG_SATA, &simata::ops, false);
		KT_ASSERT_EQ(r.dev0()->class_, unsigned(ATA_DEV_ATAPI));
		r.m->n_cmds = 0;
		r.m->unit_attentions = row.unit_attentions;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ata_scsi_user_scan(r.ap->scsi_host, 0, 0, 0), 0);
		KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_PACKET), row.packets);
		KT_EXPECT_EQ(r.m->unit_attentions, 0u);
		KT_EXPECT_EQ(logged(mark, dev_line(r, "UNIT ATTENTION persists after 5 tries\n")), row.persists);
		KT_EXPECT_FALSE(logged(mark, "TEST_UNIT_READY failed"));
		KT_EXPECT_TRUE(ata_dev_enabled(r.dev0()));
	}
}

/* A cache flush that timed out is retried by error handling itself; then the flush request is retried and succeeds. */
KTEST(libata_eh, timed_out_flush_is_retried)
{
	simata::rig r(disk_config(), ATA_FLAG_SATA, &simata::ops, false);
	disk d(r);
	KT_ASSERT_NOT_NULL(d.bdev);
	simata::heartbeat hb;
	r.m->n_cmds = 0;
	r.m->hold_next = true;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(blkdev_issue_flush(d.bdev, GFP_KERNEL, nullptr), 0);
	settle(r.ap);
	KT_EXPECT_TRUE(logged(mark, dev_line(r, "retrying FLUSH 0xe7 Emask 0x4\n")));
	KT_EXPECT_FALSE(logged(mark, "FLUSH failed"));
	/* held, retried by error handling, retried by the disk's request */
	KT_EXPECT_EQ(sim::ata_model_count(r.m, ATA_CMD_FLUSH), 3u);
}
