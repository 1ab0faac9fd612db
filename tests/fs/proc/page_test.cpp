/* The page-frame files and /proc/tty, as read through /proc. */
#include <qarno/ktest.h>
#include <qarno/bootmem.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/stat.h>
#include <qarno/tty.h>
#include <qarno/tty_driver.h>
#include "proc_fixture.h"

using namespace proct;

namespace {

/* The word of frame pfn in an open file, or an error as a negative value. */
long long frame_word(file *f, unsigned long pfn, loff_t offset = 0, size_t len = 8)
{
	u64 w = 0;
	loff_t pos = loff_t(pfn) * 8 + offset;
	ssize_t n = vfs_read(f, (char *)&w, len, &pos);
	return n == 8 ? (long long)w : n;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_page, frames_held_free_and_beyond_the_map)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	/* Opened first: the opens' own allocations could take the freed block again. */
	file *count = filp_open("/proc/kpagecount", O_RDONLY, 0);
	file *flags = filp_open("/proc/kpageflags", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(count));
	KT_ASSERT_FALSE(IS_ERR(flags));
	page *held = alloc_page(GFP_KERNEL);
	page *freed = alloc_pages(GFP_KERNEL, 3);
	KT_ASSERT_NOT_NULL(held);
	KT_ASSERT_NOT_NULL(freed);
	unsigned long held_pfn = page_to_pfn(held), free_pfn = page_to_pfn(freed);
	__free_pages(freed, 3);
	KT_ASSERT_EQ(freed->_mapcount, -128);
	/* A free block is mapped nowhere: its count is 0, not its marker plus one. */
	KT_EXPECT_EQ(frame_word(flags, free_pfn) & (1ll << 10 | 1ll << 11), 1ll << 10);
	KT_EXPECT_EQ(frame_word(count, free_pfn), 0ll);
	KT_EXPECT_EQ(frame_word(count, held_pfn), 0ll);
	KT_EXPECT_EQ(frame_word(count, held_pfn, 4), -EINVAL);
	KT_EXPECT_EQ(frame_word(count, held_pfn, 0, 12), -EINVAL);
	KT_EXPECT_EQ(frame_word(count, max_pfn), 0ll);
	__free_page(held);

	/* Position / 8 is the frame: 16 bytes there are the words of a compound block's head and tail. */
	page *pair = alloc_pages(GFP_KERNEL | __GFP_COMP, 1);
	KT_ASSERT_NOT_NULL(pair);
	u64 words[2] = {};
	loff_t pos = loff_t(page_to_pfn(pair)) * 8;
	KT_EXPECT_EQ(flags->f_op->read(flags, (char *)words, 16, &pos), 16);
	KT_EXPECT_EQ(words[0] & (1ull << 15 | 1ull << 16), 1ull << 15);
	KT_EXPECT_EQ(words[1] & (1ull << 15 | 1ull << 16), 1ull << 16);
	/*
	 * A fault on the second word: the first stays stored and counted in the
	 * position. An address limit of bit 5 alone refuses the second word of a
	 * buffer that ends on an odd multiple of 32.
	 */
	alignas(64) u64 area[8] = {};
	u64 *at = &area[2];
	pos = loff_t(page_to_pfn(pair)) * 8;
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(32);
	ssize_t r = flags->f_op->read(flags, (char *)at, 16, &pos);
	set_addr_limit(old_limit);
	KT_EXPECT_EQ(r, (ssize_t)-EFAULT);
	KT_EXPECT_EQ(pos, loff_t(page_to_pfn(pair)) * 8 + 8);
	KT_EXPECT_EQ(at[0], words[0]);
	KT_EXPECT_EQ(at[1], 0ull);
	__free_pages(pair, 1);
	close(count);
	close(flags);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_page, tty_drivers_and_line_disciplines)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char text[2048];
	KT_ASSERT_GT(read_file("/proc/tty/drivers", text, sizeof(text), 64), 0l);
	static const char fixed[] = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
				    "/dev/console         /dev/console    5       1 system:console\n"
				    "/dev/ptmx            /dev/ptmx       5       2 system\n"
				    "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n";
	KT_EXPECT_TRUE(!strncmp(text, fixed, sizeof(fixed) - 1));
	KT_EXPECT_TRUE(strstr(text, "\nserial               /dev/ttyS       4 64-67 serial\n"));
	KT_ASSERT_GT(read_file("/proc/tty/ldiscs", text, sizeof(text)), 0l);
	KT_EXPECT_TRUE(!strncmp(text, "n_tty       0\n", 14));
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_page, tty_driver_lines_by_range_and_type)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	/* Drivers listed as they are, without registering them: only the table reads them. */
	static tty_driver drivers[4];
	memset(drivers, 0, sizeof(drivers));
	const struct {
		const char *driver_name;
		int major, minor_start;
		unsigned num;
		s16 type, subtype;
		const char *lines;
	} cases[] = {
		/* Across a change of major: one line per major, the later from minor 0. */
		{ "qcross", 200, 0xffffe, 4, 3, 0,
		  "qcross               /dev/qx       200 1048574-1048575 serial\n"
		  "qcross               /dev/qx       201 0-1 serial\n" },
		{ nullptr, 202, 7, 1, 4, 2, "unknown              /dev/qx       202       7 pty:slave\n" },
		{ "qodd", 203, 0, 1, 7, 3, "qodd                 /dev/qx       203       0 type:7.3\n" },
		{ "qsys", 204, 0, 2, 1, 9, "qsys                 /dev/qx       204 0-1 system\n" },
	};
	mutex_lock(&tty_mutex);
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		tty_driver &d = drivers[i];
		d.driver_name = cases[i].driver_name;
		d.name = "qx";
		d.major = cases[i].major, d.minor_start = cases[i].minor_start, d.num = cases[i].num;
		d.type = cases[i].type, d.subtype = cases[i].subtype;
		list_add_tail(&d.tty_drivers, &tty_drivers);
	}
	mutex_unlock(&tty_mutex);
	static char text[4096];
	long n = read_file("/proc/tty/drivers", text, sizeof(text), 64);
	mutex_lock(&tty_mutex);
	for (auto &d : drivers)
		list_del(&d.tty_drivers);
	mutex_unlock(&tty_mutex);
	KT_ASSERT_GT(n, 0l);
	for (const auto &c : cases)
		KT_EXPECT_TRUE(strstr(text, c.lines));
}

/* A driver's file is named by its whole name, and its removal finds it by the same name. */
KTEST_AT(KT_STAGE_MOUNTS, fs_proc_page, a_driver_file_carries_the_whole_driver_name)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const file_operations fops = {};
	static const tty_operations ops = { .proc_fops = &fops };
	static tty_driver d;
	d = {};
	d.driver_name = "a_terminal_driver_name_well_beyond_sixty_four_characters_for_the_table";
	d.ops = &ops;
	char path[128];
	snprintf(path, sizeof(path), "/proc/tty/driver/%s", d.driver_name);
	proc_tty_register_driver(&d);
	kstat st;
	KT_EXPECT_EQ(vfs_stat(path, &st), 0);
	proc_tty_unregister_driver(&d);
	KT_EXPECT_NULL(d.proc_entry);
	KT_EXPECT_EQ(vfs_stat(path, &st), -ENOENT);
}
