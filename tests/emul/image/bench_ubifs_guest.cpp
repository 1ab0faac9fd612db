/*
 * UBIFS on the emulated processor: the mount of a host-made 16 MB volume
 * on a RAM flash of 64 KiB NOR blocks, read-only, in guest time per mount
 * (UBI attached once). Printed, never judged.
 */
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/mount.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/mtd/ubi.h>
#include <qarno/printk.h>
#include <qarno/syscalls.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/emul/image/ubifs_bench_image.h"
#include "tests/emul/image/unpack_image.h"
#include "tests/fs/jffs2/jffs2_fixture.h"

namespace {

constexpr const char *MNT = "/ubb";

} // namespace

KTEST(bench_guest, ubifs_mount_of_a_16mb_volume)
{
	constexpr int MOUNTS = 4;
	const ubifs_bench_image &img = ubifs_bench_nor;
	jffs2t::boxed<ramtd::dev> d(u64(img.flash_size), img.erase_size, "ubifsbench");
	KT_ASSERT_TRUE(unpack_image(img.data, img.packed, img.size, img.flash_size, *d));
	KT_ASSERT_EQ(add_mtd_device(&(*d).mtd), 0);
	mtd_info *m = get_mtd_device(nullptr, (*d).mtd.index);
	KT_ASSERT_FALSE(IS_ERR(m));
	mutex_lock(&ubi_devices_mutex);
	int num = ubi_attach_mtd_dev(m, UBI_DEV_NUM_AUTO, 0, 0);
	mutex_unlock(&ubi_devices_mutex);
	KT_ASSERT_GE(num, 0);
	char name[24];
	snprintf(name, sizeof(name), "ubi%d:rootfs", num);
	sys_mkdir(MNT, 0755);
	u64 counts = 0;
	for (int n = 0; n < MOUNTS; n++) {
		u32 start = read_c0_count();
		long ret = do_mount(name, MNT, "ubifs", MS_RDONLY, nullptr);
		counts += read_c0_count() - start;
		KT_EXPECT_EQ(ret, 0L);
		if (ret)
			break;
		KT_EXPECT_EQ(sys_umount(MNT, 0), 0L);
	}
	sys_rmdir(MNT);
	mutex_lock(&ubi_devices_mutex);
	ubi_detach_mtd_dev(num, 1);
	mutex_unlock(&ubi_devices_mutex);
	del_mtd_device(&(*d).mtd);
	u64 ns = div_u64(counts * 1000000000u, mips_hpt_frequency * MOUNTS);
	printk(KERN_DEFAULT "bench: ubifs mount of a 16 MB volume: %u guest milliseconds\n", (u32)div_u64(ns, 1000000));
}
