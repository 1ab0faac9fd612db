/*
 * The block translation framework with a small read-only layer of its own
 * (free major, 4 partition bits): disk numbers and names, the calls into
 * the layer at first open and last close, and the disk commands.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/mtd/blktrans.h>
#include <qarno/mtd/mtd.h>
#include <qarno/namei.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/ktest/exported.h"

namespace {

struct layer_calls {
	int reads, opens, releases;
};
layer_calls seen;

int readsect(mtd_blktrans_dev *, unsigned long block, char *buf)
{
	seen.reads++;
	memset(buf, int(block & 0xff), 512);
	return 0;
}
int open(mtd_blktrans_dev *)
{
	seen.opens++;
	return 0;
}
int release(mtd_blktrans_dev *)
{
	seen.releases++;
	return 0;
}
/* Devices come only from the tests. */
void add_mtd(mtd_blktrans_ops *, mtd_info *) {}
void remove_dev(mtd_blktrans_dev *dev) { del_mtd_blktrans_dev(dev); }

mtd_blktrans_ops layer = {
	.name = "tl",
	.major = 0,
	.part_bits = 4,
	.blksize = 512,
	.readsect = readsect,
	.open = open,
	.release = release,
	.add_mtd = add_mtd,
	.remove_dev = remove_dev,
};

/* A device of the layer over mtd with the requested number: add_mtd_blktrans_dev's answer, the number in *got. */
int add(mtd_info *mtd, int devnum, int *got = nullptr)
{
	auto *dev = static_cast<mtd_blktrans_dev *>(kmalloc(sizeof(mtd_blktrans_dev), GFP_KERNEL | __GFP_ZERO));
	dev->tr = &layer;
	dev->mtd = mtd;
	dev->devnum = devnum;
	dev->size = mtd->size >> 9;
	mutex_lock(&mtd_table_mutex);
	int ret = add_mtd_blktrans_dev(dev);
	mutex_unlock(&mtd_table_mutex);
	if (got)
		*got = dev->devnum;
	if (ret)
		kfree(dev);
	return ret;
}

const char *name_of(int devnum)
{
	int partno;
	gendisk *gd = get_gendisk(MKDEV(unsigned(layer.major), unsigned(devnum) << 4), &partno);
	static char name[32];
	strlcpy(name, gd ? gd->disk_name : "(none)", sizeof(name));
	if (gd)
		put_disk(gd);
	return name;
}

void close_fd(long fd)
{
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mtd_blkdevs, numbers_names_and_the_layer_calls)
{
	ramtd::dev flash(0x10000, 0x1000, "tl-flash");
	KT_ASSERT_EQ(add_mtd_device(&flash.mtd), 0);
	KT_ASSERT_EQ(register_mtd_blktrans(&layer), 0);
	KT_EXPECT_GT(layer.major, 0);
	KT_EXPECT_EQ(layer.blkshift, 9);

	const struct {
		int devnum;
		int result;
		const char *name;
	} cases[] = {
		{ 0, 0, "tla" },   { 25, 0, "tlz" },    { 26, 0, "tlaa" }, { 701, 0, "tlzz" },
		{ 702, -EBUSY, nullptr }, { 25, -EBUSY, nullptr },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(add(&flash.mtd, c.devnum), c.result);
		if (c.name)
			KT_EXPECT_STREQ(name_of(c.devnum), c.name);
	}
	/* -1 takes the first free number. */
	int got;
	KT_EXPECT_EQ(add(&flash.mtd, -1, &got), 0);
	KT_EXPECT_EQ(got, 1);
	KT_EXPECT_STREQ(name_of(1), "tlb");

	/* Without writesect the disk is read-only; reads reach the layer a sector at a time. */
	KT_ASSERT_EQ(sys_mknod("/tlb", int(S_IFBLK | 0600), new_encode_dev(MKDEV(unsigned(layer.major), 16))), 0l);
	int partno;
	gendisk *gd = get_gendisk(MKDEV(unsigned(layer.major), 16), &partno);
	KT_ASSERT_TRUE(gd != nullptr);
	KT_EXPECT_EQ(get_disk_ro(gd), 1);
	put_disk(gd);
	seen = {};
	long fd = sys_open("/tlb", O_RDWR, 0);
	KT_ASSERT_GE(fd, 0l);
	long fd2 = sys_open("/tlb", O_RDONLY, 0);
	KT_ASSERT_GE(fd2, 0l);
	KT_EXPECT_EQ(seen.opens, 1);
	KT_EXPECT_EQ(flash.mtd.use_count, 1);
	char buf[512];
	KT_EXPECT_EQ(sys_pread64(unsigned(fd), buf, sizeof(buf), 3 * 512), 512l);
	KT_EXPECT_EQ(buf[0], 3);
	KT_EXPECT_EQ(buf[511], 3);
	KT_EXPECT_GE(seen.reads, 4);
	/* The read-only disk refuses writes before they reach the layer. */
	KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), buf, sizeof(buf), 0), long(-EPERM));

	/* No flush of the layer: the command succeeds; other commands are not the disk's. */
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), 0x20001261, 0), 0l);
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), 0x20001299, 0), long(-ENOTTY));

	close_fd(fd2);
	KT_EXPECT_EQ(seen.releases, 0);
	close_fd(fd);
	KT_EXPECT_EQ(seen.releases, 1);
	KT_EXPECT_EQ(flash.mtd.use_count, 0);
	sys_unlink("/tlb");

	KT_EXPECT_EQ(deregister_mtd_blktrans(&layer), 0);
	KT_EXPECT_STREQ(name_of(0), "(none)");
	KT_EXPECT_STREQ(name_of(701), "(none)");
}

/* The flash device goes while its disk is open: the record outlives the layer too. */
KTEST_AT(KT_STAGE_MOUNTS, mtd_blkdevs, a_removed_disk_held_open_outlives_its_layer)
{
	ramtd::dev flash(0x10000, 0x1000, "tl-flash");
	KT_ASSERT_EQ(add_mtd_device(&flash.mtd), 0);
	KT_ASSERT_EQ(register_mtd_blktrans(&layer), 0);
	KT_ASSERT_EQ(add(&flash.mtd, 2), 0);
	mtd_blktrans_dev *dev = list_first_entry(&layer.devs, mtd_blktrans_dev, list);
	KT_ASSERT_EQ(sys_mknod("/tlc", int(S_IFBLK | 0600), new_encode_dev(MKDEV(unsigned(layer.major), 32))), 0l);
	seen = {};
	long fd = sys_open("/tlc", O_RDONLY, 0);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(flash.mtd.use_count, 1);

	mutex_lock(&mtd_table_mutex);
	KT_EXPECT_EQ(del_mtd_blktrans_dev(dev), 0);
	mutex_unlock(&mtd_table_mutex);
	KT_EXPECT_EQ(seen.releases, 1);
	KT_EXPECT_EQ(flash.mtd.use_count, 0);
	KT_EXPECT_STREQ(name_of(2), "(none)");
	char buf[512];
	KT_EXPECT_LT(sys_pread64(unsigned(fd), buf, sizeof(buf), 0), 0l);
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), 0x20001261, 0), long(-ENXIO));

	/* Nothing of the removed disk is left for the layer's removal to take down again. */
	KT_EXPECT_EQ(deregister_mtd_blktrans(&layer), 0);
	KT_EXPECT_EQ(seen.releases, 1);
	close_fd(fd);
	KT_EXPECT_EQ(seen.releases, 1);
	KT_EXPECT_EQ(seen.opens, 1);
	sys_unlink("/tlc");
}

/* A translation layer may come as a module. */
KTEST(mtd_blkdevs, the_layer_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(register_mtd_blktrans), OFFERED(deregister_mtd_blktrans), OFFERED(add_mtd_blktrans_dev),
		OFFERED(del_mtd_blktrans_dev), OFFERED(mtd_blktrans_cease_background),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
