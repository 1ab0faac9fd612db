/*
 * Binding a loop device while its worker cannot be made: a bio that
 * arrives while the worker is being created must not wait for a worker
 * that never comes. Hosted only: the wrapped allocators fail the
 * creation.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/kthread.h>
#include <qarno/loop.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/sched.h>
#include <qarno/stat.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "tests/kernel/alloc_fault.h"

using namespace allocfault;

namespace {

block_device *reader_bdev;
bool read_ended;
int read_error;
page *read_page;

void read_end_io(bio *b, int err)
{
	read_error = err;
	read_ended = true;
	bio_put(b);
}

/* Just before kthreadd takes the worker's task record: a read reaches the device, and the rest of the creation fails. */
void read_while_the_worker_is_made()
{
	if (get_current() != kthreadd_task)
		return;
	before_watched = nullptr;
	bio *b = bio_alloc(GFP_NOIO, 1);
	b->bi_bdev = reader_bdev;
	b->bi_sector = 0;
	bio_add_page(b, read_page, 512, 0);
	b->bi_end_io = read_end_io;
	submit_bio(READ, b);
	allocations = 0;
	fail_at = 1;
	fail_run = 1;
}

void close_fd(unsigned fd)
{
	sys_close(fd);
	task_work_run();
	flush_delayed_fput();
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, loop_fault, a_bio_during_a_failed_worker_creation_ends_with_an_error)
{
	sys_mknod("/loopf", int(S_IFBLK | 0600), new_encode_dev(MKDEV(LOOP_MAJOR, 0)));
	long dev = sys_open("/loopf", O_RDWR, 0), img = sys_open("/imgf", O_RDWR | O_CREAT | O_TRUNC, 0600);
	KT_ASSERT_GE(dev, 0l);
	KT_ASSERT_GE(img, 0l);
	KT_ASSERT_EQ(sys_ftruncate64(unsigned(img), 65536), 0l);
	reader_bdev = blkdev_get_by_dev(MKDEV(LOOP_MAJOR, 0), FMODE_READ, nullptr);
	KT_ASSERT_FALSE(IS_ERR(reader_bdev));
	read_page = alloc_page(GFP_KERNEL);
	read_ended = false;
	watched = cache_named("task_struct");
	KT_ASSERT_NOT_NULL(watched);
	before_watched = read_while_the_worker_is_made;
	long bound = sys_ioctl(unsigned(dev), LOOP_SET_FD, unsigned(img));
	fail_at = 0;
	fail_run = 0;
	before_watched = nullptr;
	watched = nullptr;
	KT_EXPECT_LT(bound, 0l);
	KT_EXPECT_TRUE(read_ended);
	KT_EXPECT_EQ(read_error, -EIO);
	/* The device is left unbound, and binds again. */
	KT_EXPECT_EQ(sys_ioctl(unsigned(dev), LOOP_CLR_FD, 0), long(-ENXIO));
	KT_EXPECT_EQ(sys_ioctl(unsigned(dev), LOOP_SET_FD, unsigned(img)), 0l);
	KT_EXPECT_EQ(sys_ioctl(unsigned(dev), LOOP_CLR_FD, 0), 0l);
	blkdev_put(reader_bdev, FMODE_READ);
	__free_page(read_page);
	close_fd(unsigned(img));
	close_fd(unsigned(dev));
	sys_unlink("/loopf");
	sys_unlink("/imgf");
}
