/*
 * The anonymous device numbers running out: after 0x100000 minors the
 * next request fails with -EMFILE and takes nothing. A million
 * allocations: hosted only (the sim header keeps it out of the image).
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include "sim/sim.h"

KTEST(fs_anon_dev, the_minor_space_runs_out_at_0x100000)
{
	dev_t dev;
	/*
	 * Minor 0 is the internal "sysfs" instance, 1 the initial mount tree's
	 * "rootfs" one, 2 the internal "bdev" one, 3 the internal "tmpfs" one, 4
	 * the "sockfs" one, 5 the "pipefs" one, 6 and 7 process 1's namespace's
	 * "proc" and the "devtmpfs" one, 8 the "anon_inodefs" one, 9 the
	 * "devpts" one.
	 */
	for (unsigned i = 10; i <= MINORMASK; i++) {
		KT_ASSERT_EQ(get_anon_bdev(&dev), 0);
		KT_ASSERT_EQ(dev, MKDEV(0, i));
	}
	KT_EXPECT_EQ(get_anon_bdev(&dev), -EMFILE);
	KT_EXPECT_EQ(get_anon_bdev(&dev), -EMFILE);
	/* Nothing was taken: freeing one makes exactly that one free. */
	free_anon_bdev(MKDEV(0, 77));
	KT_EXPECT_EQ(get_anon_bdev(&dev), 0);
	KT_EXPECT_EQ(dev, MKDEV(0, 77));
	KT_EXPECT_EQ(get_anon_bdev(&dev), -EMFILE);
}
