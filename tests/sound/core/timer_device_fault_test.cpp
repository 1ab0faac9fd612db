/* Hosted only: allocations failed on purpose. */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/sound/timer.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/sound/core/timer_device_fixture.h"

using namespace sndtt;

KTEST(snd_timer_device_fault, queue_resize_without_memory_keeps_the_ring_and_applies_the_rest)
{
	test_timer t;
	timer_file tf(O_RDONLY | O_NONBLOCK);
	KT_ASSERT_TRUE(tf.ok());
	KT_ASSERT_EQ(tf.setup(t.id()), 0);
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_START), 0);
	// Leaves one record in the ring, so that the emptying checked below has something to remove.
	t.fire(1);

	snd_timer_params p = {};
	p.flags = SND_TIMER_PSFLG_EXCLUSIVE;
	p.ticks = 5;
	p.queue_size = 64;
	// The fault is armed for this one ioctl and cleared before the checks, so that their own
	// allocations succeed.
	allocfault::fail_at = 1;
	long err = tf.ioctl(SND_TIMER_IOCTL_PARAMS, &p);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(err, 0);
	/* The call succeeds: stopped and emptied, the flags taken. */
	KT_EXPECT_EQ(tf.status().queue, 0u);
	// The instance was stopped by the ioctl and not started again, so this tick queues nothing.
	t.fire(1);
	KT_EXPECT_EQ(tf.status().queue, 0u);
	snd_timer_instance *other;
	snd_timer_id tid = t.id();
	// A second open is refused only if the exclusive flag was taken, although the new ring could
	// not be allocated.
	int opened = snd_timer_open(&other, "x", &tid, 0);
	KT_EXPECT_EQ(opened, -EBUSY);
	if (opened == 0)
		snd_timer_close(other);
}

KTEST(snd_timer_device_fault, failed_copy_leaves_the_record_queued)
{
	test_timer t;
	timer_file tf(O_RDONLY | O_NONBLOCK);
	KT_ASSERT_TRUE(tf.ok());
	KT_ASSERT_EQ(tf.setup(t.id()), 0);
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_START), 0);
	t.fire(3);
	// The copy to an address that is not mapped fails, and the record may leave the ring only
	// after a successful copy.
	KT_EXPECT_EQ(tf.read(reinterpret_cast<void *>(0x1000), 8), -EFAULT);
	KT_EXPECT_EQ(tf.status().queue, 1u);
	snd_timer_read r;
	KT_ASSERT_EQ(tf.read(&r, sizeof(r)), 8);
	KT_EXPECT_EQ(r.ticks, 3u);
}

KTEST(snd_timer_device_fault, tread_switch_without_memory_keeps_the_mode)
{
	test_timer t;
	timer_file tf(O_RDONLY | O_NONBLOCK);
	KT_ASSERT_TRUE(tf.ok());
	int one = 1;
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	long err = tf.ioctl(SND_TIMER_IOCTL_TREAD, &one);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(err, -ENOMEM);
	// The early event queues a record without a start. It is read as 8 bytes, the plain size,
	// where the timestamped mode would give 16.
	KT_ASSERT_EQ(tf.setup(t.id(), 1, SND_TIMER_PSFLG_EARLY_EVENT), 0);
	snd_timer_tread r;
	KT_EXPECT_EQ(tf.read(&r, sizeof(r)), 8); /* one plain record */
}
