/* /sys/kernel: the kernel object's attribute files and the image's notes. */
#include <qarno/ktest.h>
#include <qarno/rcupdate.h>
#include <qarno/security.h>
#include "tests/fs/sysfs/sysfs_fixture.h"

using namespace sysfst;

// Modes are checked first, then values: the test sets the kernel variables directly and reads them
// back through the files, so each read must format the current value. Both variables are global to
// the kernel and are put back before the end.
KTEST_AT(KT_STAGE_MOUNTS, ksysfs, files_show_their_values_with_their_modes)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	KT_ASSERT_NOT_NULL(kernel_kobj);
	static const struct {
		const char *path;
		int mode;
	} files[] = {
		{ "/sys/kernel/fscaps", 0444 },        { "/sys/kernel/uevent_seqnum", 0444 },
		{ "/sys/kernel/uevent_helper", 0644 }, { "/sys/kernel/rcu_expedited", 0644 },
		{ "/sys/kernel/notes", 0444 },
	};
	for (auto &c : files)
		KT_EXPECT_EQ(mode_of(c.path), c.mode);
	/* Other parts hang their objects below it. */
	KT_EXPECT_EQ(mode_of("/sys/kernel/mm"), 0755);

	char text[64];
	int old_caps = file_caps_enabled;
	u64 old_seq = uevent_seqnum;
	file_caps_enabled = 0;
	// Wider than 32 bits: a value cut to its low half would print 591751049 instead of 4886718345.
	// The ten digits and the newline make the 11 bytes expected below.
	uevent_seqnum = 0x123456789ull;
	KT_EXPECT_EQ(read_file("/sys/kernel/fscaps", text, sizeof(text)), 2l);
	KT_EXPECT_STREQ(text, "0\n");
	KT_EXPECT_EQ(read_file("/sys/kernel/uevent_seqnum", text, sizeof(text)), 11l);
	KT_EXPECT_STREQ(text, "4886718345\n");
	file_caps_enabled = old_caps;
	uevent_seqnum = old_seq;
	// Also relies on file_caps_enabled having been 1 when the test began.
	KT_EXPECT_EQ(read_file("/sys/kernel/fscaps", text, sizeof(text)), 2l);
	KT_EXPECT_STREQ(text, "1\n");
}

/* The helper path: one trailing newline dropped, 255 bytes at most, a refused write keeps the old path. */
KTEST_AT(KT_STAGE_MOUNTS, ksysfs, uevent_helper_stores_a_path_of_at_most_255_bytes)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char text[320];
	// An empty path still reads as one newline, so this needs the helper to be unset on entry; the
	// last write of the test leaves it so again.
	KT_EXPECT_EQ(read_file("/sys/kernel/uevent_helper", text, sizeof(text)), 1l);
	KT_EXPECT_STREQ(text, "\n");
	KT_EXPECT_EQ(write_file("/sys/kernel/uevent_helper", "/sbin/hotplug\n"), 14l);
	KT_EXPECT_STREQ(uevent_helper, "/sbin/hotplug");
	KT_EXPECT_EQ(read_file("/sys/kernel/uevent_helper", text, sizeof(text)), 14l);
	KT_EXPECT_STREQ(text, "/sbin/hotplug\n");
	/* Only one newline goes. */
	KT_EXPECT_EQ(write_file("/sys/kernel/uevent_helper", "/a\n\n"), 4l);
	KT_EXPECT_STREQ(uevent_helper, "/a\n");
	KT_EXPECT_EQ(write_file("/sys/kernel/uevent_helper", "/sbin/hotplug"), 13l);
	KT_EXPECT_STREQ(uevent_helper, "/sbin/hotplug");

	static const struct {
		size_t len;
		long result;
	} lengths[] = { { 300, -ENOENT }, { 256, -ENOENT }, { 255, 255 } };
	// The order matters: the accepted length comes last, so the 255 bytes found after the loop are
	// its path. No row ends in a newline, so each length counts in full.
	for (auto &c : lengths) {
		memset(text, 'p', c.len);
		text[0] = '/';
		text[c.len] = 0;
		KT_EXPECT_EQ(write_file("/sys/kernel/uevent_helper", text), c.result);
	}
	KT_EXPECT_EQ(strlen(uevent_helper), 255u);
	KT_EXPECT_EQ(write_file("/sys/kernel/uevent_helper", "\n"), 1l);
	KT_EXPECT_STREQ(uevent_helper, "");
}

// The rows run in order and share one variable: the two refused ones expect the -3 that "-3"
// stored before them. Accepted writes return their whole length, newline included, so "010\n"
// gives 4 and stores octal 8.
KTEST_AT(KT_STAGE_MOUNTS, ksysfs, rcu_expedited_takes_an_integer_in_any_base)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const struct {
		const char *text;
		long result;
		int value;
	} cases[] = {
		{ "1\n", 2, 1 }, { "0x10", 4, 16 }, { "010\n", 4, 8 }, { "-3", 2, -3 },
		{ "abc", -EINVAL, -3 }, { "1 2", -EINVAL, -3 },
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(write_file("/sys/kernel/rcu_expedited", c.text), c.result);
		KT_EXPECT_EQ(rcu_expedited, c.value);
	}
	char text[16];
	KT_EXPECT_EQ(read_file("/sys/kernel/rcu_expedited", text, sizeof(text)), 3l);
	KT_EXPECT_STREQ(text, "-3\n");
	rcu_expedited = 0;
}

/* One ELF note: name "GNU", type 3, the image's 20-byte build identifier; reads past it give nothing. */
KTEST_AT(KT_STAGE_MOUNTS, ksysfs, notes_hold_the_build_identifier_note)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	u8 notes[64];
	// 36 bytes are three 4-byte header words, the name with its NUL (4) and the identifier (20),
	// which therefore starts at offset 16.
	KT_ASSERT_EQ(read_file("/sys/kernel/notes", reinterpret_cast<char *>(notes), sizeof(notes), 7), 36l);
	u32 head[3];
	memcpy(head, notes, sizeof(head));
	KT_EXPECT_EQ(head[0], 4u);
	KT_EXPECT_EQ(head[1], 20u);
	KT_EXPECT_EQ(head[2], 3u);
	KT_EXPECT_MEMEQ(notes + 12, "GNU", 4);
	static const u8 zero[20] = {};
	KT_EXPECT_NE(memcmp(notes + 16, zero, 20), 0);

	file *f = filp_open("/sys/kernel/notes", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	// From 30, only 6 of the 16 bytes asked for remain; that read moves pos to 36, where the next
	// one returns 0.
	loff_t pos = 30;
	char tail[16];
	KT_EXPECT_EQ(vfs_read(f, tail, sizeof(tail), &pos), 6l);
	KT_EXPECT_MEMEQ(tail, notes + 30, 6);
	KT_EXPECT_EQ(vfs_read(f, tail, sizeof(tail), &pos), 0l);
	close(f);
}
