/*
 * Exclusive claims racing while the driver's open sleeps (kernel threads
 * of sleep_fixture.h on the test disk of gendisk_fixture.h): a claim in
 * progress makes the others wait, and each then takes its turn against
 * the holder that won.
 */
#include <qarno/block_device.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include "tests/block/gendisk_fixture.h"
#include "tests/kernel/sleep_fixture.h"

namespace {

constexpr unsigned RDX = FMODE_READ | FMODE_EXCL;

/* The driver's first open sleeps until let go. */
bool hold_open;
task_struct *sleeping_opener;

int slow_open(block_device *bdev, unsigned mode)
{
	for (;;) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		if (!hold_open)
			break;
		sleeping_opener = get_current();
		schedule();
	}
	get_current()->state = TASK_RUNNING;
	return gdt::drv_open(bdev, mode);
}

int holders[3];

long claim(void *holder)
{
	block_device *bdev = blkdev_get_by_dev(gdt::devt(0), RDX, holder);
	return IS_ERR(bdev) ? PTR_ERR(bdev) : 0;
}

} // namespace

KTEST(fs_block_dev_claim, claims_wait_for_the_one_in_progress_then_meet_its_holder)
{
	gdt::disk d(8);
	block_device_operations fops = gdt::drv_fops;
	fops.open = slow_open;
	d.gd->fops = &fops;
	hold_open = true;
	sleept::thread *first = sleept::spawn(claim, &holders[0]);
	sleept::thread *other = sleept::spawn(claim, &holders[1]);
	sleept::thread *same = sleept::spawn(claim, &holders[0]);
	block_device *bdev = bdget(gdt::devt(0));
	/* The first sleeps in the driver with its claim in progress; the others wait for it. */
	KT_EXPECT_EQ(bdev->bd_claimer, &holders[0]);
	KT_EXPECT_FALSE(first->done || other->done || same->done);
	KT_EXPECT_NULL(bdev->bd_holder);

	hold_open = false;
	wake_up_process(sleeping_opener);
	sleept::settle();
	KT_ASSERT_TRUE(first->done && other->done && same->done);
	KT_EXPECT_EQ(first->result, 0l);
	KT_EXPECT_EQ(other->result, long(-EBUSY));
	KT_EXPECT_EQ(same->result, 0l);
	KT_EXPECT_NULL(bdev->bd_claimer);
	KT_EXPECT_EQ(bdev->bd_holder, &holders[0]);
	KT_EXPECT_EQ(bdev->bd_holder_count, 4);
	KT_EXPECT_EQ(bdev->bd_open_count, 2);
	blkdev_put(bdev, RDX);
	blkdev_put(bdev, RDX);
	KT_EXPECT_NULL(bdev->bd_holder);
	bdput(bdev);
	d.gd->fops = &gdt::drv_fops;
}
