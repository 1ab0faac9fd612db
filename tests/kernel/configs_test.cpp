/* /proc/config.gz: the gzip member between the image's markers, which inflates to the build's options. */
#include <qarno/bootmem.h>
#include <qarno/decompress.h>
#include <qarno/fcntl.h>
#include <qarno/irq.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <asm/thread_info.h>
#include "kernel/printk-internal.h"
#include "tests/fs/proc/proc_fixture.h"

using namespace proct;

// The tests expect an 8-byte start marker, then kernel_config_gz_size bytes of gzip member, then
// the end marker with its terminating null. The member therefore begins at offset 8, and the first
// test compares what /proc serves with those bytes while the second inflates them directly.
extern const u8 kernel_config_data[];
extern const size_t kernel_config_gz_size;

static u8 gz[65536];
static char text[262144];

KTEST_AT(KT_STAGE_MOUNTS, ikconfig, the_file_is_the_member_between_the_markers)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	size_t size = kernel_config_gz_size;
	KT_ASSERT_LT(size, sizeof(gz));
	KT_EXPECT_MEMEQ(kernel_config_data, "IKCFG_ST", 8);
	KT_EXPECT_MEMEQ(kernel_config_data + 8 + size, "IKCFG_ED", 9);

	kstat st;
	KT_ASSERT_EQ(vfs_stat("/proc/config.gz", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0444));
	KT_EXPECT_EQ(st.size, loff_t(size));
	/* Read in odd pieces, the whole file is the member and nothing else. */
	KT_ASSERT_EQ(read_file("/proc/config.gz", reinterpret_cast<char *>(gz), sizeof(gz), 1000), long(size));
	KT_EXPECT_MEMEQ(gz, kernel_config_data + 8, size);
	/* deflate, time 0, maximum compression, made on a Unix system */
	static const u8 head[] = { 0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x03 };
	KT_EXPECT_MEMEQ(gz, head, sizeof(head));

	file *f = filp_open("/proc/config.gz", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	char piece[16];
	// Reading exactly at the end and 100 bytes beyond it must both give 0, not an error.
	loff_t pos = loff_t(size);
	KT_EXPECT_EQ(vfs_read(f, piece, sizeof(piece), &pos), 0l);
	pos = loff_t(size) + 100;
	KT_EXPECT_EQ(vfs_read(f, piece, sizeof(piece), &pos), 0l);
	KT_EXPECT_EQ(vfs_llseek(f, -4, SEEK_END), loff_t(size) - 4);
	// Passing f_pos makes the read start where the seek left it; the reads above moved only the
	// local pos. Of the 16 bytes asked for, 4 remain.
	KT_EXPECT_EQ(vfs_read(f, piece, sizeof(piece), &f->f_pos), 4l);
	KT_EXPECT_MEMEQ(piece, kernel_config_data + 8 + size - 4, 4);
	close(f);
}

/* The text is what the image was built with: lines for the settings the code fixes. */
KTEST_AT(KT_STAGE_MOUNTS, ikconfig, the_member_inflates_to_the_build_options)
{
	size_t size = kernel_config_gz_size;
	memcpy(gz, kernel_config_data + 8, size);
	memset(text, 0, sizeof(text));
	long used = 0;
	KT_ASSERT_EQ(gunzip(gz, long(size), nullptr, nullptr, reinterpret_cast<u8 *>(text), &used, nullptr), 0);
	// All input consumed means nothing trails the member.
	KT_EXPECT_EQ(used, long(size));
	u32 isize;
	// A gzip member ends with its uncompressed length in four bytes. Requiring it to be below the
	// buffer size leaves a zero byte for strlen to stop at.
	memcpy(&isize, gz + size - 4, 4);
	KT_ASSERT_LT(isize, u32(sizeof(text)));
	KT_EXPECT_EQ(strlen(text), size_t(isize));
	KT_EXPECT_EQ(strncmp(text, "#\n# Qarno kernel configuration", 30), 0);
	KT_EXPECT_EQ(text[isize - 1], '\n');

	char line[64];
	const struct {
		const char *name;
		unsigned long value;
	} fixed[] = {
		{ "HZ", HZ },
		{ "PAGE_SIZE", PAGE_SIZE },
		{ "KERNEL_STACK_SIZE", THREAD_SIZE },
		{ "NR_IRQS", NR_IRQS },
		{ "LOG_BUF_SHIFT", (unsigned long)__builtin_ctz(LOG_BUF_LEN_DEFAULT) },
	};
	for (auto &c : fixed) {
		// The newlines on both sides force a whole-line match: a value of 100 would not be found
		// in a line ending in 1000.
		snprintf(line, sizeof(line), "\nQARNO_%s=%lu\n", c.name, c.value);
		KT_EXPECT_NOT_NULL(strstr(text, line));
	}
	KT_EXPECT_NOT_NULL(strstr(text, "\n# QARNO_SMP is not set\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "\n# QARNO_PREEMPT is not set\n"));
}
