/*
 * The test filesystem's data file, on consecutive disk blocks, through
 * the file calls: readahead reads its eight pages in one bio, and fsync
 * writes a page a small write dirtied in one bio of its own.
 */
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "tests/block/gendisk_fixture.h"
#include "tests/fs/bdev_fs_fixture.h"

namespace {

char buf[8 * 4096];

int bios_since(ramq::disk *rd, int first)
{
	int n = 0;
	// Entries are read only up to index 31; requests after that are not counted.
	for (int k = first; k < rd->seen && k < 32; k++)
		n += rd->seen_bios[k];
	return n;
}

} // namespace

KTEST(fs_mpage_file, the_data_file_is_read_and_written_a_run_of_pages_to_a_bio)
{
	gdt::disk d(16 * 8);
	// The pattern's period of 253 does not divide the page size, so pages differ: byte 0 holds 1
	// and byte 4096 holds 49. A page read from the wrong block would show.
	for (size_t k = 0; k < sizeof(buf); k++)
		*d.at(bdfs::DATA_START * 4096 + k) = char(k % 253 + 1);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	KT_ASSERT_EQ(register_filesystem(&bdfs::type), 0);
	KT_ASSERT_EQ(sys_mkdir("/on_disk", 0755), 0l);
	KT_ASSERT_EQ(sys_mount("/bd0", "/on_disk", "bdtestfs", 0, nullptr), 0l);
	long fd = sys_open("/on_disk/data", O_RDWR, 0);
	KT_ASSERT_GE(fd, 0l);

	int first = d.rd->seen;
	KT_EXPECT_EQ(sys_read(unsigned(fd), buf, sizeof(buf)), long(sizeof(buf)));
	KT_EXPECT_EQ(d.rd->seen - first, 1);
	KT_EXPECT_EQ(bios_since(d.rd, first), 1);
	KT_EXPECT_EQ(d.rd->seen_sector[first], bdfs::DATA_START * 8);
	// Eight pages of 4096 bytes are 32768 bytes, or 64 sectors of 512.
	KT_EXPECT_EQ(d.rd->seen_sectors[first], 64u);
	KT_EXPECT_MEMEQ(buf, d.at(bdfs::DATA_START * 4096), 4096);
	KT_EXPECT_MEMEQ(buf + 7 * 4096, d.at((bdfs::DATA_START + 7) * 4096), 4096);

	static char data[100];
	memset(data, 0xAB, sizeof(data));
	// Counting restarts before the write, so the single bio also shows that the partial write read
	// nothing from disk; its page is cached from the read above.
	first = d.rd->seen;
	// Offset 5000 is byte 904 of page 1, and the 100 bytes end inside that page, so fsync has one
	// page to write.
	KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), data, sizeof(data), 5000), 100l);
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	KT_EXPECT_EQ(bios_since(d.rd, first), 1);
	KT_EXPECT_EQ(d.rd->seen_sector[first], (bdfs::DATA_START + 1) * 8);
	KT_EXPECT_EQ(d.rd->seen_sectors[first], 8u);
	// Repeats the write in the expected bytes, so the whole page is compared, untouched parts
	// included.
	memset(buf + 5000, 0xAB, 100);
	KT_EXPECT_MEMEQ(d.at((bdfs::DATA_START + 1) * 4096), buf + 4096, 4096);

	KT_EXPECT_EQ(sys_close(unsigned(fd)), 0l);
	// The close may leave the final release of the file pending; both calls run it now, before the
	// unmount.
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(sys_umount("/on_disk", 0), 0l);
	sys_rmdir("/on_disk");
	unregister_filesystem(&bdfs::type);
	sys_unlink("/bd0");
}
