/*
 * The cpio unpacker over small archives built here, unpacked under a
 * directory of rootfs made for the test.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/initrd.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/zlib.h>
#include <asm/board.h>
#include <asm/io.h>
#include <asm/page.h>
#include "tests/init/boot_option.h"
#include "tests/ktest/log_text.h"
#include "tests/lib/zlib_workspace.h"
#include "tests/fs/exec_recorder.h"
#include "tests/kernel/settle.h"

extern const u8 initramfs_test_gzip[], initramfs_test_xz[];
extern const size_t initramfs_test_gzip_size, initramfs_test_xz_size;

namespace {

/* Room for more than one 32 KB flush of the gzip decompressor. */
char image[40 * 1024];
size_t image_len;
char big_name[4200];

void pad4()
{
	while (image_len & 3)
		image[image_len++] = '\0';
}

struct entry {
	const char *name;
	unsigned mode;
	const char *body;
	unsigned ino = 1, nlink = 1, mtime = 0x54087541, rmajor = 0, rminor = 0;
	const char *magic = "070701";
	size_t body_len = ~size_t(0); /* strlen(body) unless given */
	unsigned dmajor = 0, dminor = 0; /* the device the file came from */
};

void add(const entry &e)
{
	size_t name_len = strlen(e.name) + 1;
	size_t body_len = e.body_len != ~size_t(0) ? e.body_len : e.body ? strlen(e.body) : 0;
	image_len += size_t(snprintf(image + image_len, sizeof(image) - image_len,
				     "%s%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x", e.magic,
				     e.ino, e.mode, 0u, 0u, e.nlink, e.mtime, unsigned(body_len), e.dmajor, e.dminor,
				     e.rmajor, e.rminor, unsigned(name_len), 0u));
	memcpy(image + image_len, e.name, name_len);
	image_len += name_len;
	pad4();
	if (body_len) {
		memset(image + image_len, 'z', body_len);
		if (e.body)
			memcpy(image + image_len, e.body, strlen(e.body));
		image_len += body_len;
	}
	pad4();
}

void trailer() { add({ "TRAILER!!!", 0, nullptr }); }

/* in[0, len) as a gzip stream in out; its length, or 0 when it does not fit. */
size_t gzip(const char *in, size_t len, char *out, size_t room)
{
	static const u8 gz_header[10] = { 0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 3 };
	memcpy(out, gz_header, 10);
	zlib_stream s = {};
	s.workspace = zlib_test_deflate_ws;
	if (zlib_deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		return 0;
	s.next_in = reinterpret_cast<const u8 *>(in);
	s.avail_in = unsigned(len);
	s.next_out = reinterpret_cast<u8 *>(out) + 10;
	s.avail_out = unsigned(room - 32);
	int done = zlib_deflate(&s, Z_FINISH);
	zlib_deflateEnd(&s);
	return done == Z_STREAM_END ? 10 + s.total_out + 8 : 0;
}

stat st;
bool lstat_ok(const char *name) { return sys_newlstat(name, &st) == 0; }

/* The file's first bytes, NUL-terminated. */
const char *contents(const char *name)
{
	static char buf[64];
	memset(buf, 0, sizeof(buf));
	long fd = sys_open(name, O_RDONLY, 0);
	if (fd < 0)
		return "(none)";
	sys_read(unsigned(fd), buf, sizeof(buf) - 1);
	sys_close(unsigned(fd));
	return buf;
}

void remove_all()
{
	static const char *const files[] = { "irt/d/f", "irt/d/h", "irt/d/l", "irt/c", "irt/g",
					     "irt/x", "irt/s", "irt/p" };
	for (const char *f : files)
		sys_unlink(f);
	sys_rmdir("irt/x");
	sys_rmdir("irt/d");
	sys_rmdir("irt");
}

/* Whether the built-in archive was unpacked when the last fs-level and a device-level call ran. */
int root_home_at_fs_level = -1, root_home_at_device_level = -1;
int look_at_fs_level()
{
	root_home_at_fs_level = sys_access("/root", 0) == 0;
	return 0;
}
int look_at_device_level()
{
	root_home_at_device_level = sys_access("/root", 0) == 0;
	return 0;
}

} // namespace

fs_initcall(look_at_fs_level, 901);
device_initcall(look_at_device_level, 901);

KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, rootfs_is_filled_after_the_fs_level_before_the_device_level)
{
	KT_EXPECT_EQ(root_home_at_fs_level, 0);
	KT_EXPECT_EQ(root_home_at_device_level, 1);
}

KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, entries_of_every_kind_are_made)
{
	remove_all();
	image_len = 0;
	add({ "irt", S_IFDIR | 0755, nullptr });
	add({ "irt/d", S_IFDIR | 0700, nullptr, 2, 1, 1000 });
	add({ "irt/d/f", S_IFREG | 0640, "hello", 3, 1, 2000 });
	/* Two links of one file, with the largest numbers the link table keys on; the body comes with the second. */
	add({ .name = "irt/d/h", .mode = S_IFREG | 0600, .body = nullptr, .ino = 0x7fffffff, .nlink = 2, .dminor = 1 });
	add({ .name = "irt/g", .mode = S_IFREG | 0600, .body = "linked", .ino = 0x7fffffff, .nlink = 2, .dminor = 1 });
	add({ "irt/d/l", S_IFLNK | 0777, "f", 5 });
	add({ "irt/c", S_IFCHR | 0600, nullptr, 6, 1, 0x54087541, 5, 1 });
	/* A name and a link target one byte over the limit are skipped. */
	memset(big_name, 'n', 4097);
	big_name[4097] = '\0';
	add({ big_name, S_IFREG | 0644, nullptr, 7 });
	add({ "irt/s", S_IFLNK | 0777, nullptr, 8, 1, 0, 0, 0, "070701", 4097 });
	trailer();

	KT_EXPECT_NULL(unpack_to_rootfs(image, image_len));

	KT_ASSERT_TRUE(lstat_ok("irt/d"));
	KT_EXPECT_EQ(st.st_mode, S_IFDIR | 0700);
	KT_EXPECT_EQ(st.st_mtime, 1000); /* set after its files were made */
	KT_ASSERT_TRUE(lstat_ok("irt/d/f"));
	KT_EXPECT_EQ(st.st_mode, S_IFREG | 0640);
	KT_EXPECT_EQ(st.st_size, 5);
	KT_EXPECT_EQ(st.st_mtime, 2000);
	KT_EXPECT_STREQ(contents("irt/d/f"), "hello");
	KT_ASSERT_TRUE(lstat_ok("irt/d/h"));
	KT_EXPECT_EQ(st.st_nlink, 2u);
	KT_EXPECT_STREQ(contents("irt/d/h"), "linked");
	KT_ASSERT_TRUE(lstat_ok("irt/d/l"));
	KT_EXPECT_EQ(st.st_mode & S_IFMT, S_IFLNK);
	char target[8] = {};
	KT_EXPECT_EQ(sys_readlink("irt/d/l", target, sizeof(target)), 1);
	KT_EXPECT_STREQ(target, "f");
	KT_ASSERT_TRUE(lstat_ok("irt/c"));
	KT_EXPECT_EQ(st.st_mode, S_IFCHR | 0600);
	KT_EXPECT_EQ(st.st_rdev, 0x501u);
	KT_EXPECT_EQ(st.st_mtime, 0x54087541);
	KT_EXPECT_FALSE(lstat_ok(big_name));
	KT_EXPECT_FALSE(lstat_ok("irt/s"));

	/* A second archive: a file where a directory was, after NUL padding, gzip-compressed. */
	size_t plain = image_len;
	add({ "irt/x", S_IFDIR | 0755, nullptr, 1 });
	trailer();
	KT_EXPECT_NULL(unpack_to_rootfs(image + plain, image_len - plain));
	KT_ASSERT_TRUE(lstat_ok("irt/x"));
	image_len = 0;
	add({ "irt/x", S_IFREG | 0644, "now a file", 2 });
	trailer();
	static char packed[4096];
	size_t packed_len = gzip(image, image_len, packed, sizeof(packed));
	KT_ASSERT_NE(packed_len, 0u);
	/* First archive again (a directory named p), 4 NULs, then the compressed one. */
	image_len = 0;
	add({ "irt/p", S_IFREG | 0600, "plain", 9 });
	trailer();
	memset(image + image_len, 0, 4);
	image_len += 4;
	memcpy(image + image_len, packed, packed_len);
	image_len += packed_len;
	KT_EXPECT_NULL(unpack_to_rootfs(image, image_len));
	KT_EXPECT_STREQ(contents("irt/p"), "plain");
	KT_ASSERT_TRUE(lstat_ok("irt/x"));
	KT_EXPECT_EQ(st.st_mode, S_IFREG | 0644);
	KT_EXPECT_STREQ(contents("irt/x"), "now a file");
	remove_all();
}

KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, malformed_archives_are_reported)
{
	static const struct {
		const char *start; /* bytes after which the first entry comes, or the whole input */
		bool with_entry;
		const char *magic;
		const char *message;
		size_t len = 0; /* strlen(start) when 0 */
	} cases[] = {
		{ "", true, "070707", "incorrect cpio method used: use -H newc option" },
		{ "", true, "070702", "no cpio magic" },
		{ "x", false, "", "junk in compressed archive" },
		{ "BZh9", false, "", "compression method bzip2 not configured" },
		/* The decompressor's own message comes first. */
		{ "\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff", false, "", "uncompression error", 12 },
	};
	for (const auto &c : cases) {
		image_len = c.len ? c.len : strlen(c.start);
		memcpy(image, c.start, image_len);
		if (c.with_entry)
			add({ "irt_m", S_IFDIR | 0755, nullptr, 1, 1, 0, 0, 0, c.magic });
		KT_EXPECT_STREQ(unpack_to_rootfs(image, image_len), c.message);
	}
	/* An archive followed by one NUL and a second archive off the 4-byte grid. */
	image_len = 0;
	trailer();
	image[image_len++] = '\0';
	memcpy(image + image_len, "070701", 6);
	image_len += 6;
	KT_EXPECT_STREQ(unpack_to_rootfs(image, image_len), "broken padding");
	KT_EXPECT_FALSE(lstat_ok("irt_m"));
}

KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, the_built_in_archive_makes_the_console_node_and_the_root_home)
{
	KT_EXPECT_EQ(__initramfs_size, 512ul);
	static const struct {
		const char *name;
		unsigned mode;
		unsigned rdev;
	} made[] = {
		{ "/dev", S_IFDIR | 0755, 0 },
		{ "/dev/console", S_IFCHR | 0600, 0x501 },
		{ "/root", S_IFDIR | 0700, 0 },
	};
	for (const auto &m : made) {
		KT_ASSERT_TRUE(lstat_ok(m.name));
		KT_EXPECT_EQ(st.st_mode, m.mode);
		KT_EXPECT_EQ(st.st_rdev, m.rdev);
		KT_EXPECT_EQ(st.st_uid, 0u);
		KT_EXPECT_EQ(st.st_mtime, 0x54087541);
	}
}

/*
 * A name area without a NUL would send the string routines past it: the
 * entry is skipped like a name of a bad length, and the archive goes on. A
 * NUL before the last byte ends the name there.
 */
KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, a_name_without_its_terminator_is_skipped)
{
	static const struct {
		unsigned mode;
		const char *name; /* name_len bytes */
		unsigned name_len;
		bool made; /* "irt_u" */
	} cases[] = {
		{ S_IFDIR | 0755, "irt_u", 5, false },
		{ S_IFREG | 0644, "irt_u", 5, false },
		{ S_IFLNK | 0777, "irt_u", 5, false },
		{ S_IFDIR | 0755, "irt_u\0zz", 8, true },
		{ S_IFREG | 0644, "irt_u\0zz", 8, true },
	};
	for (const auto &c : cases) {
		image_len = 0;
		const char *body = S_ISDIR(c.mode) ? "" : "f";
		image_len += size_t(snprintf(image, sizeof(image),
					     "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x", 1u, c.mode,
					     0u, 0u, 1u, 0u, unsigned(strlen(body)), 0u, 0u, 0u, 0u, c.name_len, 0u));
		memcpy(image + image_len, c.name, c.name_len);
		image_len += c.name_len;
		pad4();
		memcpy(image + image_len, body, strlen(body));
		image_len += strlen(body);
		pad4();
		add({ "irt_v", S_IFDIR | 0755, nullptr, 2 });
		trailer();
		KT_EXPECT_NULL(unpack_to_rootfs(image, image_len));
		KT_EXPECT_EQ(lstat_ok("irt_u"), c.made);
		KT_EXPECT_FALSE(lstat_ok("irt_"));
		KT_EXPECT_TRUE(lstat_ok("irt_v"));
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case mode %o name length %u\n", c.mode, c.name_len);
			break;
		}
		sys_unlink("irt_u");
		sys_rmdir("irt_u");
		sys_rmdir("irt_v");
	}
}

namespace {

/* The lowest free descriptor: what the next open gets. */
long next_descriptor()
{
	long fd = sys_open("/", O_RDONLY, 0);
	if (fd >= 0)
		sys_close(unsigned(fd));
	return fd;
}

} // namespace

/*
 * An archive cut short anywhere is no error: what came whole is made, a
 * file cut in its body keeps what came, and nothing stays open.
 */
KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, an_archive_cut_short_leaves_nothing_open)
{
	image_len = 0;
	add({ "irt", S_IFDIR | 0755, nullptr });
	size_t file_at = image_len;
	add({ "irt/c", S_IFREG | 0644, "0123456789", 2 });
	size_t link_at = image_len;
	add({ "irt/g", S_IFLNK | 0777, "target", 3 });
	size_t link_end = image_len;
	trailer();
	static char whole[1024];
	size_t whole_len = image_len;
	memcpy(whole, image, whole_len);
	/* "irt/c" has 6 bytes with its NUL: the name area ends 116 bytes in, the body 126. */
	static const struct {
		const char *where;
		size_t len;
		const char *file, *link; /* the file's contents and the link's target, or null when absent */
	} cuts[] = {
		{ "in a header", file_at + 50, nullptr, nullptr },
		{ "in a name", file_at + 113, nullptr, nullptr },
		{ "in a body", file_at + 121, "01234", nullptr },
		{ "in a body's padding", link_at - 1, "0123456789", nullptr },
		{ "in a link's target", link_end - 4, "0123456789", nullptr },
		{ "at the trailer", link_end, "0123456789", "target" },
	};
	long fd = next_descriptor();
	KT_ASSERT_GE(fd, 0l);
	for (const auto &c : cuts) {
		printk("cut %s\n", c.where);
		memcpy(image, whole, c.len);
		KT_EXPECT_NULL(unpack_to_rootfs(image, c.len));
		KT_EXPECT_EQ(next_descriptor(), fd);
		KT_EXPECT_TRUE(lstat_ok("irt"));
		if (c.file)
			KT_EXPECT_EQ(strncmp(contents("irt/c"), c.file, 10), 0);
		else
			KT_EXPECT_FALSE(lstat_ok("irt/c"));
		char target[8] = {};
		KT_EXPECT_EQ(sys_readlink("irt/g", target, sizeof(target)), c.link ? long(strlen(c.link)) : -ENOENT);
		if (c.link)
			KT_EXPECT_STREQ(target, c.link);
		sys_unlink("irt/c");
		sys_unlink("irt/g");
		sys_rmdir("irt");
	}
}

/*
 * An entry skipped at its header, the header collected across two of the
 * decompressor's flushes: the next entry is read from its own header, not
 * from the skipped one's again.
 */
KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, an_entry_skipped_after_a_header_split_by_a_flush_ends_there)
{
	image_len = 0;
	/* The FIFO's header starts 52 bytes before the first 32 KB flush ends; its body makes it skipped. */
	add({ "irt_f", S_IFREG | 0644, nullptr, 1, 1, 0x54087541, 0, 0, "070701", 32768 - 52 - 116 });
	KT_ASSERT_EQ(image_len, 32768u - 52);
	add({ "irt_q", S_IFIFO | 0600, "junk", 2 });
	add({ "irt_v", S_IFDIR | 0755, nullptr, 3 });
	trailer();
	static char packed[4096];
	size_t packed_len = gzip(image, image_len, packed, sizeof(packed));
	KT_ASSERT_NE(packed_len, 0u);
	KT_EXPECT_NULL(unpack_to_rootfs(packed, packed_len));
	KT_ASSERT_TRUE(lstat_ok("irt_f"));
	KT_EXPECT_EQ(st.st_size, 32768 - 52 - 116);
	KT_EXPECT_FALSE(lstat_ok("irt_q"));
	KT_EXPECT_TRUE(lstat_ok("irt_v"));
	sys_unlink("irt_f");
	sys_rmdir("irt_v");
}

/* Hard links are of one archive: one cut before its trailer leaves no link for the next to find. */
KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, a_later_archive_does_not_link_to_an_earlier_ones_file)
{
	image_len = 0;
	add({ "irt", S_IFDIR | 0755, nullptr });
	add({ "irt/c", S_IFREG | 0644, "first", 7, 2 });
	KT_EXPECT_NULL(unpack_to_rootfs(image, image_len));
	image_len = 0;
	add({ "irt/g", S_IFREG | 0644, "second", 7, 2 });
	trailer();
	KT_EXPECT_NULL(unpack_to_rootfs(image, image_len));
	KT_EXPECT_STREQ(contents("irt/c"), "first");
	KT_EXPECT_STREQ(contents("irt/g"), "second");
	KT_ASSERT_TRUE(lstat_ok("irt/g"));
	KT_EXPECT_EQ(st.st_nlink, 1u);
	sys_unlink("irt/c");
	sys_unlink("irt/g");
	sys_rmdir("irt");
}

/* The build's own archives, from tests/init/initramfs_test.list. */
KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, gzip_and_xz_archives_of_the_build_are_unpacked)
{
	static const struct {
		const u8 *data;
		size_t size;
	} archives[] = { { initramfs_test_gzip, initramfs_test_gzip_size }, { initramfs_test_xz, initramfs_test_xz_size } };
	KT_EXPECT_EQ(initramfs_test_gzip[0], 0x1f);
	KT_EXPECT_EQ(initramfs_test_xz[0], 0xfd);
	for (const auto &a : archives) {
		KT_ASSERT_LE(a.size, sizeof(image));
		memcpy(image, a.data, a.size);
		KT_EXPECT_NULL(unpack_to_rootfs(image, a.size));
		KT_ASSERT_TRUE(lstat_ok("/irz"));
		KT_EXPECT_EQ(st.st_mode, S_IFDIR | 0750);
		KT_EXPECT_EQ(st.st_mtime, 0x54087541);
		KT_ASSERT_TRUE(lstat_ok("/irz/list"));
		KT_EXPECT_EQ(st.st_mode, S_IFREG | 0640);
		KT_EXPECT_EQ(st.st_uid, 3u);
		KT_EXPECT_EQ(st.st_gid, 4u);
		KT_EXPECT_EQ(strncmp(contents("/irz/list"), "# The archive the unpacker's tests", 34), 0);
		char target[8] = {};
		KT_EXPECT_EQ(sys_readlink("/irz/link", target, sizeof(target)), 4);
		KT_EXPECT_STREQ(target, "list");
		KT_ASSERT_TRUE(lstat_ok("/irz/null"));
		KT_EXPECT_EQ(st.st_mode, S_IFCHR | 0666);
		KT_EXPECT_EQ(st.st_rdev, 0x103u);
		KT_ASSERT_TRUE(lstat_ok("/irz/fifo"));
		KT_EXPECT_EQ(st.st_mode, S_IFIFO | 0600);
		static const char *const made[] = { "/irz/list", "/irz/link", "/irz/null", "/irz/fifo" };
		for (const char *m : made)
			sys_unlink(m);
		KT_EXPECT_EQ(sys_rmdir("/irz"), 0);
	}
}

namespace {

/* An external image of one page: a directory entry, then zeros. */
unsigned long external_image(const char *dir)
{
	unsigned long page = __get_free_page(GFP_KERNEL | __GFP_ZERO);
	image_len = 0;
	add({ dir, S_IFDIR | 0755, nullptr });
	trailer();
	memcpy(reinterpret_cast<void *>(page), image, image_len);
	initrd_start = page;
	initrd_end = page + PAGE_SIZE;
	return page;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, the_external_image_is_unpacked_then_given_back)
{
	unsigned long page = external_image("irt_ext");
	KT_ASSERT_NE(page, 0ul);
	struct page *pg = virt_to_page(reinterpret_cast<void *>(page));
	u64 mark = ring_mark();
	KT_EXPECT_EQ(populate_rootfs(), 0);
	/* Back with the page allocator: nothing allocated since the image was freed. */
	KT_EXPECT_EQ(pg->_count, 0);
	KT_EXPECT_EQ(*reinterpret_cast<u8 *>(page), 0xcc);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Unpacking initramfs...\nFreeing initrd memory: 4k freed\n"));
	KT_EXPECT_TRUE(lstat_ok("irt_ext"));
	KT_EXPECT_EQ(initrd_start, 0ul);
	KT_EXPECT_EQ(initrd_end, 0ul);
	sys_rmdir("irt_ext");

	/* Kept with "retain_initrd"; a broken image is reported and start-up goes on. */
	KT_EXPECT_EQ(run_option("retain_initrd", "x"), 0);
	KT_EXPECT_EQ(do_retain_initrd, 0);
	KT_EXPECT_EQ(run_option("retain_initrd", ""), 1);
	KT_EXPECT_EQ(do_retain_initrd, 1);
	page = external_image("irt_kept");
	memcpy(reinterpret_cast<char *>(page) + image_len, "junk", 4);
	pg = virt_to_page(reinterpret_cast<void *>(page));
	/* The default modules are asked for after unpacking: here the scheduler "elevator=" names. */
	exec_recorder_install();
	exec_result = -ENOENT;
	KT_EXPECT_EQ(run_option("elevator=", "irt"), 1);
	int execs = exec_calls;
	mark = ring_mark();
	KT_EXPECT_EQ(populate_rootfs(), 0);
	sleept::settle();
	KT_EXPECT_EQ(exec_calls, execs + 1);
	KT_EXPECT_STREQ(exec_last.argv[3], "irt-iosched");
	KT_EXPECT_TRUE(ring_logged_since(mark, "Initramfs unpacking failed: junk in compressed archive\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "Freeing initrd memory"));
	KT_EXPECT_TRUE(lstat_ok("irt_kept"));
	KT_EXPECT_EQ(pg->_count, 1);
	KT_EXPECT_MEMEQ(reinterpret_cast<char *>(page), image, image_len);
	KT_EXPECT_EQ(initrd_start, 0ul);
	do_retain_initrd = 0;
	free_page(page);
	sys_rmdir("irt_kept");
}

/*
 * An image the firmware left inside a reserved region: those pages never
 * were the page allocator's and stay the region's.
 */
KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, an_image_in_reserved_memory_is_not_given_to_the_page_allocator)
{
	constexpr unsigned long at = 0x08000000;
	if (!brcm_withheld_end(at, 2 * PAGE_SIZE))
		KT_SKIP_LACKING("no reserved memory region at 128 MB on this board");
	unsigned long free_before = nr_free_pages();
	u64 mark = ring_mark();
	free_initrd_mem(KSEG0 + at, KSEG0 + at + 2 * PAGE_SIZE);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Freeing initrd memory: 0k freed\n"));
	KT_EXPECT_EQ(nr_free_pages(), free_before);
	KT_EXPECT_TRUE(test_bit(PG_reserved, &pfn_to_page(at >> PAGE_SHIFT)->flags));
}
