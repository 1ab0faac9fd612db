/*
 * Writes to part of a block-device page through the device's node: the
 * device's blocks of 1 KiB (a disk of 129 KiB) are read only where the
 * write covers them in part, and only the blocks written reach the disk.
 */
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/syscalls.h>
#include "tests/block/gendisk_fixture.h"
#include "tests/fs/proc/proc_fixture.h"

KTEST(fs_block_dev_write, a_write_to_part_of_a_page_reads_and_writes_only_its_blocks)
{
	proct::mounted m;
	gdt::disk d(258);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	long fd = sys_open("/bd0", O_RDWR, 0);
	KT_ASSERT_GE(fd, 0l);
	for (unsigned k = 0; k < 4096; k++)
		*d.at(8192 + k) = char(k % 251 + 1);
	static char data[100];
	memset(data, 0xAB, sizeof(data));
	disk_stats &st = d.gd->part0.dkstats;
	unsigned long read0 = st.sectors[0], written0 = st.sectors[1];

	KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), data, sizeof(data), 8192 + 1000), 100l);
	KT_EXPECT_EQ(st.sectors[0] - read0, 4ul);
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	KT_EXPECT_EQ(st.sectors[1] - written0, 4ul);
	for (unsigned k = 0; k < 4096; k++) {
		char want = k >= 1000 && k < 1100 ? char(0xAB) : char(k % 251 + 1);
		if (*d.at(8192 + k) != want) {
			KT_EXPECT_EQ(k, ~0u);
			break;
		}
	}
	/* The page's last two blocks were never read: a read of the page fetches those alone. */
	static char back[1024];
	KT_EXPECT_EQ(sys_pread64(unsigned(fd), back, sizeof(back), 8192 + 3072), 1024l);
	KT_EXPECT_EQ(st.sectors[0] - read0, 8ul);
	KT_EXPECT_EQ(back[5], char(3077 % 251 + 1));

	KT_EXPECT_EQ(sys_close(unsigned(fd)), 0l);
	task_work_run();
	sys_unlink("/bd0");
}
