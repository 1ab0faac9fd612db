/*
 * UBIFS on the emulated processor: the mount of a host-made 16 MB volume
 * on a RAM flash of 64 KiB NOR blocks, read-only, in guest time per mount
 * (UBI attached once), and sequential writes and reads through the VFS on
 * a fresh volume, measured as JFFS2's are (fs_throughput.h). Printed,
 * never judged.
 */
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/mount.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/mtd/ubi.h>
#include <qarno/printk.h>
#include <qarno/syscalls.h>
#include <qarno/vmalloc.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/emul/image/fs_throughput.h"
#include "tests/emul/image/ubifs_bench_image.h"
#include "tests/emul/image/unpack_image.h"
#include "tests/fs/jffs2/jffs2_fixture.h"

namespace {

// Both tests mount here, so each makes the directory and removes it again after its last unmount.
constexpr const char *MNT = "/ubb";

// The remount callback gets a single untyped pointer, and this carries the volume's name through
// it. 24 bytes hold "ubi%d:bench" for any int.
struct volume_mount {
	char name[24];
};

// Unmounting first drops the file's cached pages, so the read that follows has to fetch from
// flash. A failed unmount is returned as it is and no mount is tried; flags of 0 mount read-write.
long remount_ubifs(void *v)
{
	long ret = sys_umount(MNT, 0);
	return ret ? ret : do_mount(static_cast<volume_mount *>(v)->name, MNT, "ubifs", 0, nullptr);
}

} // namespace

KTEST(bench_guest, ubifs_mount_of_a_16mb_volume)
{
	constexpr int MOUNTS = 4;
	const ubifs_bench_image &img = ubifs_bench_nor;
	jffs2t::boxed<ramtd::dev> d(u64(img.flash_size), img.erase_size, "ubifsbench");
	// The image must be on the flash before UBI attaches, as attaching scans the erase blocks for
	// their headers.
	KT_ASSERT_TRUE(unpack_image(img.data, img.packed, img.size, img.flash_size, *d));
	KT_ASSERT_EQ(add_mtd_device(&(*d).mtd), 0);
	mtd_info *m = get_mtd_device(nullptr, (*d).mtd.index);
	KT_ASSERT_FALSE(IS_ERR(m));
	// UBI expects its callers to hold this mutex across attach and detach.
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
		// With nothing mounted there is nothing to unmount; leaving the loop still runs the
		// teardown below.
		if (ret)
			break;
		KT_EXPECT_EQ(sys_umount(MNT, 0), 0L);
	}
	sys_rmdir(MNT);
	// Taken down in reverse order: the filesystem is already unmounted, then UBI lets go of the
	// MTD device, and only then can that be deleted.
	mutex_lock(&ubi_devices_mutex);
	ubi_detach_mtd_dev(num, 1);
	mutex_unlock(&ubi_devices_mutex);
	del_mtd_device(&(*d).mtd);
	// Mean time per mount: 4 seconds in all over 4 mounts is 1,000,000,000 ns, printed as 1,000
	// milliseconds.
	u64 ns = div_u64(counts * 1000000000u, mips_hpt_frequency * MOUNTS);
	printk(KERN_DEFAULT "bench: ubifs mount of a 16 MB volume: %u guest milliseconds\n", (u32)div_u64(ns, 1000000));
}

/* An erased 2 MiB RAM flash of 64 KiB NOR blocks, one volume over all of it, formatted by the mount. */
KTEST(bench_guest, ubifs_sequential_write_and_read_through_the_vfs)
{
	constexpr u32 VFS_BYTES = 512 * 1024;
	jffs2t::boxed<ramtd::dev> d(u64(2 * jffs2t::MiB), 0x10000, "ubifsrw");
	KT_ASSERT_TRUE((*d).ok());
	KT_ASSERT_EQ(add_mtd_device(&(*d).mtd), 0);
	local_irq_enable();
	mtd_info *m = get_mtd_device(nullptr, (*d).mtd.index);
	KT_ASSERT_FALSE(IS_ERR(m));
	mutex_lock(&ubi_devices_mutex);
	int num = ubi_attach_mtd_dev(m, UBI_DEV_NUM_AUTO, 0, 0);
	mutex_unlock(&ubi_devices_mutex);
	KT_ASSERT_GE(num, 0);
	ubi_device *ubi = ubi_devices[num];
	ubi_mkvol_req req = {};
	req.vol_id = UBI_VOL_NUM_AUTO;
	req.alignment = 1;
	// All the blocks UBI has left over, at their usable size, which is below 64 KiB because UBI
	// keeps its headers in each block. 20 blocks of 65,408 bytes would make 1,308,160.
	req.bytes = s64(ubi->avail_pebs) * ubi->leb_size;
	req.vol_type = UBI_DYNAMIC_VOLUME;
	// The length leaves out the terminating zero, and has to agree with the name copied below and
	// with the one in the mount string.
	req.name_len = 5;
	strcpy(req.name, "bench");
	// Creating a volume changes this one device, so it is the device's own mutex that is held, not
	// the one for the device list.
	mutex_lock(&ubi->device_mutex);
	int err = ubi_create_volume(ubi, &req);
	mutex_unlock(&ubi->device_mutex);
	KT_ASSERT_EQ(err, 0);
	static volume_mount v;
	snprintf(v.name, sizeof(v.name), "ubi%d:bench", num);
	sys_mkdir(MNT, 0755);
	// The volume is still empty, and UBIFS formats an empty volume when it is mounted read-write.
	KT_ASSERT_EQ(do_mount(v.name, MNT, "ubifs", 0, nullptr), 0L);
	u8 *data = static_cast<u8 *>(vmalloc(VFS_BYTES)), *back = static_cast<u8 *>(vmalloc(VFS_BYTES));
	KT_ASSERT_TRUE(data && back);
	fsbench::fill_text(data, VFS_BYTES);
	// The path must lie under MNT, since remount_ubifs unmounts and mounts there. It leaves the
	// volume mounted, which the unmount below relies on.
	fsbench::rates r = fsbench::write_and_read("/ubb/file", data, back, VFS_BYTES, remount_ubifs, &v);
	KT_EXPECT_TRUE(r.same);
	printk(KERN_DEFAULT "bench: ubifs sequential write of 512 KB of text in 4 KB calls, with fsync: %u KB per guest second\n",
	       r.write_kb_s);
	printk(KERN_DEFAULT "bench: ubifs sequential read of it after a remount, in 4 KB calls: %u KB per guest second\n",
	       r.read_kb_s);
	vfree(data);
	vfree(back);
	KT_EXPECT_EQ(sys_umount(MNT, 0), 0L);
	sys_rmdir(MNT);
	mutex_lock(&ubi_devices_mutex);
	ubi_detach_mtd_dev(num, 1);
	mutex_unlock(&ubi_devices_mutex);
	del_mtd_device(&(*d).mtd);
	local_irq_disable();
}
