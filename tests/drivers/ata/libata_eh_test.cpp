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

/* What an interrupt handler does on a PHY event. */
void phy_event(ata_port *ap)
{
	guard<irqsave> g;
	ata_ehi_push_desc(&ap->link.eh_info, "PHY event");
	ata_port_schedule_eh(ap);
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
