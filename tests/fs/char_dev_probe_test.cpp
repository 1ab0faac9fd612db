/*
 * A number without a driver asks for the driver's module by number, as
 * "char-major-M-m" and, when modprobe reports that it failed, as
 * "char-major-M"; the open then fails with ENXIO. The open runs in a
 * kernel thread, since the module request waits for modprobe.
 */
#include <qarno/cdev.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include "tests/fs/module_ask.h"

using namespace sleept;

namespace {

inode node;

long open_node(void *) { return chrdev_open(&node, nullptr); }

modask::asked open_with_modprobe_exiting(int code) { return modask::run_with_modprobe_exiting(open_node, code, 1); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_chrdev_probe, a_number_without_a_driver_asks_for_its_module)
{
	exec_recorder_install();
	settle(); /* start-up made "khelper" and enabled helpers */
	exec_result = -ENOENT;
	node.i_mode = S_IFCHR | 0600;
	node.i_rdev = MKDEV(77, 3);
	INIT_LIST_HEAD(&node.i_devices);

	modask::asked a = open_with_modprobe_exiting(0);
	KT_EXPECT_EQ(a.result, (long)-ENXIO);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_STREQ(a.last, "char-major-77-3");
	KT_EXPECT_STREQ(exec_last.path, "/sbin/modprobe");

	a = open_with_modprobe_exiting(1);
	KT_EXPECT_EQ(a.result, (long)-ENXIO);
	KT_EXPECT_EQ(a.runs, 2);
	KT_EXPECT_STREQ(a.last, "char-major-77");
	KT_EXPECT_NULL(node.i_cdev);
}
