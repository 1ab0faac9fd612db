/*
 * The SCSI disk driver on the host model: names and device numbers,
 * probe and what it announces, refusal of other device types, removal
 * leaving nothing bound, and the cache flush and spin-down of shutdown,
 * suspend and resume.
 */
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/sd.h>
#include "drivers/scsi/scsi_priv.h"
#include "tests/drivers/scsi/sd_fixture.h"



KTEST(scsi_sd, disk_names_are_bijective_base_26_and_majors_follow_the_slots)
{
	static const struct {
		int index;
		const char *name;
	} names[] = {{0, "sda"}, {25, "sdz"}, {26, "sdaa"}, {27, "sdab"}, {256, "sdiw"}, {701, "sdzz"}, {702, "sdaaa"}};
	for (const auto &n : names) {
		char buf[32];
		KT_EXPECT_EQ(sd_format_disk_name("sd", n.index, buf, sizeof(buf)), 0);
		KT_EXPECT_STREQ(buf, n.name);
	}
	/* 32 bytes hold 29 letters after "sd": 26^29 is far past an int, so only a short field overflows. */
	char small[5];
	KT_EXPECT_EQ(sd_format_disk_name("sd", 702, small, sizeof(small)), -EINVAL);
	KT_EXPECT_EQ(sd_format_disk_name("sd", 701, small, sizeof(small)), 0);
	KT_EXPECT_STREQ(small, "sdzz");
	static const unsigned majors[16] = {8, 65, 66, 67, 68, 69, 70, 71, 128, 129, 130, 131, 132, 133, 134, 135};
	for (unsigned i = 0; i < 16; i++)
		KT_EXPECT_EQ(sd_major(i), majors[i]);
}

KTEST(scsi_sd, a_disk_is_attached_with_its_size_cache_and_numbers)
{
	sdt::rig r({});
	KT_ASSERT_NOT_NULL(r.sdkp);
	gendisk *gd = r.disk();
	KT_EXPECT_STREQ(gd->disk_name, "sda");
	KT_EXPECT_EQ(gd->major, 8);
	KT_EXPECT_EQ(gd->first_minor, 0);
	KT_EXPECT_EQ(gd->minors, 16);
	KT_EXPECT_EQ(gd->flags & (GENHD_FL_EXT_DEVT | GENHD_FL_REMOVABLE), GENHD_FL_EXT_DEVT);
	KT_EXPECT_EQ(gd->events, 0u);
	KT_EXPECT_EQ(get_capacity(gd), 2048u);
	KT_EXPECT_TRUE(r.logged("[sda] 2048 512-byte logical blocks: (1.04 MB/1.00 MiB)\n"));
	KT_EXPECT_TRUE(r.logged("[sda] Write Protect is off\n"));
	KT_EXPECT_TRUE(r.logged("[sda] Write cache: enabled, read cache: enabled, doesn't support DPO or FUA\n"));
	KT_EXPECT_TRUE(r.logged("[sda] Attached SCSI disk\n"));
	/* The informational lines come once, from the first of the two revalidations. */
	KT_EXPECT_EQ(logged_times(r.mark, "logical blocks"), 1);
	KT_EXPECT_EQ(r.sdev->request_queue->rq_timeout, 30000u);
	KT_EXPECT_EQ(r.sdkp->max_medium_access_timeouts, 2u);
	KT_EXPECT_STREQ(dev_name(&r.sdkp->dev), "0:0:0:0");
}

KTEST(scsi_sd, a_rescan_reads_the_new_size_and_removal_frees_the_name)
{
	simscsi::medium bigger(2 << 20, 5);
	{
		sdt::rig r({});
		KT_ASSERT_NOT_NULL(r.sdkp);
		KT_ASSERT_EQ(sim::scsi_unit_change_medium(r.unit(), bigger.path), 0);
		sd_template.rescan(&r.sdev->sdev_gendev);
		KT_EXPECT_EQ(get_capacity(r.disk()), 4096u);
		KT_EXPECT_TRUE(r.logged("[sda] 4096 512-byte logical blocks: (2.09 MB/2.00 MiB)\n"));
		/* A second disk while the first is bound takes the next name and numbers. */
		sdt::rig s({});
		KT_ASSERT_NOT_NULL(s.sdkp);
		KT_EXPECT_STREQ(s.disk()->disk_name, "sdb");
		KT_EXPECT_EQ(s.disk()->major, 8);
		KT_EXPECT_EQ(s.disk()->first_minor, 16);
	}
	/* Both gone: the index is free again. */
	sdt::rig r({});
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_STREQ(r.disk()->disk_name, "sda");
	r.unbind();
	KT_EXPECT_NULL(dev_get_drvdata(&r.sdev->sdev_gendev));
	KT_EXPECT_EQ(r.sdev->request_queue->prep_rq_fn, scsi_prep_fn);
}

/* The driver starts on whichever of its majors are free, and not at all when none is. */
KTEST(scsi_sd, init_takes_the_majors_left_free)
{
	/* The driver's exit gives back all sixteen majors, also those another driver holds. */
	kt_expect_warning("block/genhd");
	exit_sd();
	for (unsigned i = 0; i < SD_MAJORS; i++)
		KT_ASSERT_EQ(register_blkdev(sd_major(i), "sdtest"), 0);
	KT_EXPECT_EQ(init_sd(), -ENODEV);
	KT_EXPECT_NULL(driver_find("sd", &scsi_bus_type));

	unregister_blkdev(sd_major(0), "sdtest");
	KT_EXPECT_EQ(init_sd(), 0);
	KT_EXPECT_NOT_NULL(driver_find("sd", &scsi_bus_type));
	KT_EXPECT_EQ(register_blkdev(sd_major(0), "sdtest"), -EBUSY);
	exit_sd();
	for (unsigned i = 1; i < SD_MAJORS; i++)
		unregister_blkdev(sd_major(i), "sdtest");
	KT_EXPECT_EQ(init_sd(), 0);
}
