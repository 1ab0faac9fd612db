/*
 * A disk number nothing registered asks for the driver's module by
 * number, as "block-major-M-m" and, when modprobe reports that it failed,
 * as "block-major-M"; the lookup then finds nothing. It runs in a kernel
 * thread, since the module request waits for modprobe.
 */
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include "tests/fs/module_ask.h"

namespace {

long look_up(void *)
{
	int partno;
	return get_gendisk(MKDEV(77, 3), &partno) ? 1 : 0;
}

modask::asked look_up_with_modprobe_exiting(int code) { return modask::run_with_modprobe_exiting(look_up, code, -1); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block_genhd_probe, a_number_without_a_disk_asks_for_its_module)
{
	exec_recorder_install();
	sleept::settle(); /* start-up made "khelper" and enabled helpers */
	exec_result = -ENOENT;
	modask::asked a = look_up_with_modprobe_exiting(0);
	KT_EXPECT_EQ(a.result, 0l);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_STREQ(a.last, "block-major-77-3");
	a = look_up_with_modprobe_exiting(1);
	KT_EXPECT_EQ(a.result, 0l);
	KT_EXPECT_EQ(a.runs, 2);
	KT_EXPECT_STREQ(a.last, "block-major-77");
}
