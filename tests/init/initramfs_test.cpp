/*
 * The cpio unpacker over small archives built here, unpacked under a
 * directory of rootfs made for the test.
 */
#include <qarno/fs.h>
#include <qarno/initrd.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/zlib.h>
#include "tests/lib/zlib_workspace.h"

namespace {

char image[24 * 1024];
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
};

void add(const entry &e)
{
	size_t name_len = strlen(e.name) + 1;
	size_t body_len = e.body_len != ~size_t(0) ? e.body_len : e.body ? strlen(e.body) : 0;
	image_len += size_t(snprintf(image + image_len, sizeof(image) - image_len,
				     "%s%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x", e.magic,
				     e.ino, e.mode, 0u, 0u, e.nlink, e.mtime, unsigned(body_len), 0u, 0u,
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

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, init_initramfs, entries_of_every_kind_are_made)
{
	remove_all();
	image_len = 0;
	add({ "irt", S_IFDIR | 0755, nullptr });
	add({ "irt/d", S_IFDIR | 0700, nullptr, 2, 1, 1000 });
	add({ "irt/d/f", S_IFREG | 0640, "hello", 3, 1, 2000 });
	/* Two links of one file; the body comes with the second. */
	add({ "irt/d/h", S_IFREG | 0600, nullptr, 4, 2 });
	add({ "irt/g", S_IFREG | 0600, "linked", 4, 2 });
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
	static const u8 gz_header[10] = { 0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 3 };
	memcpy(packed, gz_header, 10);
	zlib_stream s = {};
	s.workspace = zlib_test_deflate_ws;
	KT_ASSERT_EQ(zlib_deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
	s.next_in = reinterpret_cast<u8 *>(image);
	s.avail_in = unsigned(image_len);
	s.next_out = reinterpret_cast<u8 *>(packed) + 10;
	s.avail_out = sizeof(packed) - 32;
	KT_ASSERT_EQ(zlib_deflate(&s, Z_FINISH), Z_STREAM_END);
	zlib_deflateEnd(&s);
	size_t packed_len = 10 + s.total_out + 8;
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
