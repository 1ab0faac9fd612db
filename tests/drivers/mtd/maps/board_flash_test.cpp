#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include "tests/block/disk_fixture.h"
#include "tests/drivers/mtd/maps/board_flash.h"

/* The test image runs on the emulator's board, the hosted kernel on the product's. */
#ifdef __mips__
constexpr char board_proc_mtd[] = "dev:    size   erasesize  name\n"
				  "mtd0: 00300000 00010000 \"rootfs\"\n"
				  "mtd1: 00400000 00010000 \"all\"\n"
				  "mtd2: 00100000 00010000 \"kernel\"\n";
#else
constexpr char board_proc_mtd[] = "dev:    size   erasesize  name\n"
				  "mtd0: 07800000 00020000 \"rootfs\"\n"
				  "mtd1: 08000000 00020000 \"all\"\n"
				  "mtd2: 00400000 00020000 \"kernel\"\n";
#endif

KTEST(board_flash, partitions_listed_then_gone_with_the_master)
{
	diskt::mounts m;
	KT_EXPECT_STREQ(diskt::text("/proc/mtd"), board_proc_mtd);
	KT_EXPECT_EQ(board_flash_unregister(), 0);
	KT_EXPECT_STREQ(diskt::text("/proc/mtd"), "dev:    size   erasesize  name\n");
	KT_EXPECT_TRUE(IS_ERR(get_mtd_device_nm("rootfs")));
}
