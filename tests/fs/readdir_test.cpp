/*
 * Directory reading as user space makes it through the o32 entry:
 * getdents64, getdents and readdir on a "rootfs" tree, the records byte
 * for byte, buffers too small for an entry, and a directory whose entry
 * numbers need 64 bits.
 */
#include <qarno/dirent.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;

namespace {

u32 S(const char *s) { return user_string(s); }

enum : u32 {
	NR_OPEN = 4005, NR_LSEEK = 4019, NR_MKNOD = 4014, NR_MKDIR = 4039, NR_RMDIR = 4040, NR_READDIR = 4089, NR_GETDENTS = 4141,
	NR_GETDENTS64 = 4219,
};
constexpr size_t OUT = 4608; /* records go above the call's stack arguments */

/* The tree's root with the file "a" and the directory "sub" (made in that order), open at a descriptor. */
struct listing {
	treet::tree t;
	files_up up;
	user u;
	long fd;
	listing()
	{
		next_name = 0;
		call(NR_MKNOD, S("a"), S_IFREG | 0644, 0);
		call(NR_MKDIR, S("sub"), 0755);
		fd = call(NR_OPEN, S("/"), O_RDONLY | O_DIRECTORY, 0);
		memset(umem + OUT, 0xaa, sizeof(umem) - OUT);
	}
	u8 *out(size_t off = 0) { return umem + OUT + off; }
	u32 ino(const char *name) { return (u32)t.at(name, 0)->i_ino; }
};

template <typename T> T at(const u8 *p) { return *reinterpret_cast<const T *>(p); }

/* A directory of one entry whose number needs 64 bits. */
int big_entry(file *f, void *buf, filldir_t fill)
{
	if (f->f_pos == 0 && !fill(buf, "big", 3, 0, 0x100000001ull, DT_REG))
		f->f_pos = 1;
	return 0;
}
const file_operations big_dir_fops = { .readdir = big_entry };

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_readdir, getdents64_records_byte_for_byte)
{
	listing l;
	KT_ASSERT_GE(l.fd, 0l);
	/* ".", "..", then the names newest first: 24 + 24 + 24 + 24 bytes. */
	KT_ASSERT_EQ(call(NR_GETDENTS64, l.fd, ua(OUT), 2048), 96l);
	const struct {
		const char *name;
		u32 ino;
		u8 type;
	} want[] = {
		{ ".", l.ino("/"), DT_DIR }, { "..", l.ino("/"), DT_DIR }, { "sub", l.ino("sub"), DT_DIR },
		{ "a", l.ino("a"), DT_REG },
	};
	for (size_t n = 0; n < 4; n++) {
		const u8 *r = l.out(24 * n);
		KT_EXPECT_EQ(at<u64>(r), (u64)want[n].ino);
		KT_EXPECT_EQ(at<s64>(r + 8), (s64)(n + 1)); /* the next entry's offset, the last one's the final position */
		KT_EXPECT_EQ(at<u16>(r + 16), 24u);
		KT_EXPECT_EQ(r[18], want[n].type);
		KT_EXPECT_STREQ(reinterpret_cast<const char *>(r + 19), want[n].name);
	}
	user_write_value((char)0, (char *)ua(OUT + 200));
	user_write_block((char *)ua(OUT + 300), "x", 1);
	KT_EXPECT_EQ(*l.out(21), 0xaau); /* padding after "." is not written */
	KT_EXPECT_EQ(call(NR_GETDENTS64, l.fd, ua(OUT), 2048), 0l);

	/* A name of 20 bytes: (20 + 27) & ~7 = 40. Too small for the first entry: EINVAL. */
	call(NR_MKNOD, S("twenty_bytes_of_name"), S_IFREG | 0644, 0);
	call(NR_LSEEK, l.fd, 0, 0); /* back to the start */
	KT_EXPECT_EQ(call(NR_GETDENTS64, l.fd, ua(OUT), 23), -EINVAL);
	KT_EXPECT_EQ(call(NR_GETDENTS64, l.fd, ua(OUT), 24 * 2), 48l);
	KT_EXPECT_EQ(call(NR_GETDENTS64, l.fd, ua(OUT), 39), -EINVAL);
	KT_EXPECT_EQ(call(NR_GETDENTS64, l.fd, ua(OUT), 40), 40l);
	KT_EXPECT_EQ(at<u16>(l.out(16)), 40u);
	KT_EXPECT_EQ(at<s64>(l.out(8)), 3ll);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_readdir, getdents_records_and_their_limits)
{
	listing l;
	/* A 1-byte name: (1 + 15) & ~3 = 16 bytes, the type in the last byte; ".." takes 16 too. */
	KT_EXPECT_EQ(call(NR_GETDENTS, l.fd, ua(OUT), 15), -EINVAL);
	KT_EXPECT_EQ(call(NR_GETDENTS, l.fd, ua(OUT), 16), 16l);
	KT_EXPECT_EQ(at<u32>(l.out(0)), l.ino("/"));
	KT_EXPECT_EQ(at<u32>(l.out(4)), 1u);
	KT_EXPECT_EQ(at<u16>(l.out(8)), 16u);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(l.out(10)), ".");
	KT_EXPECT_EQ(*l.out(12), 0xaau);
	KT_EXPECT_EQ(*l.out(15), (u8)DT_DIR);
	/* "..", "sub" ((3 + 15) & ~3 = 16) and "a". */
	KT_EXPECT_EQ(call(NR_GETDENTS, l.fd, ua(OUT), 2048), 48l);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(l.out(16 + 10)), "sub");
	KT_EXPECT_EQ(*l.out(16 + 15), (u8)DT_DIR);
	KT_EXPECT_EQ(at<u32>(l.out(32)), l.ino("a"));
	KT_EXPECT_EQ(at<u32>(l.out(32 + 4)), 4u); /* the final position */
	KT_EXPECT_EQ(*l.out(32 + 15), (u8)DT_REG);
	KT_EXPECT_EQ(call(NR_GETDENTS, l.fd, ua(OUT), 2048), 0l);

	/* Errors: the buffer first, then the descriptor, then the file. */
	const struct {
		u32 nr, fd, buf, size;
		long result;
	} errors[] = {
		{ NR_GETDENTS, 9, ua(OUT), 16, -EBADF },
		{ NR_GETDENTS64, 9, 0x7ffffff0, 0x20, -EFAULT },
		{ NR_GETDENTS, (u32)l.fd, 0x100, 16, -EFAULT }, /* passes the range check, faults at the store */
		{ NR_GETDENTS64, (u32)open_mem(FMODE_READ), ua(OUT), 64, -ENOTDIR },
		{ NR_GETDENTS64, (u32)call(NR_OPEN, S("/"), O_PATH, 0), ua(OUT), 64, -EBADF },
	};
	call(NR_LSEEK, l.fd, 0, 0); /* back to the start */
	for (const auto &e : errors)
		KT_EXPECT_EQ(call(e.nr, e.fd, e.buf, e.size), e.result);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_readdir, readdir_gives_one_entry_per_call)
{
	listing l;
	const char *names[] = { ".", "..", "sub", "a" };
	for (unsigned n = 0; n < 4; n++) {
		KT_EXPECT_EQ(call(NR_READDIR, l.fd, ua(OUT), 1), 1l);
		KT_EXPECT_EQ(at<u32>(l.out(4)), n);
		KT_EXPECT_EQ(at<u16>(l.out(8)), (u16)strlen(names[n]));
		KT_EXPECT_STREQ(reinterpret_cast<const char *>(l.out(10)), names[n]);
	}
	KT_EXPECT_EQ(at<u32>(l.out(0)), l.ino("a"));
	KT_EXPECT_EQ(call(NR_READDIR, l.fd, ua(OUT), 1), 0l);
	KT_EXPECT_EQ(call(NR_READDIR, l.fd, 0x100, 1), 0l); /* at the end nothing is stored */
	call(NR_LSEEK, l.fd, 0, 0); /* back to the start */
	KT_EXPECT_EQ(call(NR_READDIR, l.fd, 0x100, 1), -EFAULT);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_readdir, removed_directories_and_64_bit_entry_numbers)
{
	listing l;
	long sub = call(NR_OPEN, S("sub"), O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_GE(sub, 0l);
	KT_EXPECT_EQ(call(NR_RMDIR, S("sub")), 0l);
	KT_EXPECT_EQ(call(NR_GETDENTS64, sub, ua(OUT), 2048), -ENOENT);
	KT_EXPECT_EQ(call(NR_GETDENTS, sub, ua(OUT), 2048), -ENOENT);

	int big = open_mem(FMODE_READ);
	file *bf = fcheck_files(current->files, big);
	bf->f_op = &big_dir_fops;
	bf->f_flags |= O_NOATIME; /* the memory file has no dentry whose access time could change */
	KT_EXPECT_EQ(call(NR_GETDENTS, big, ua(OUT), 2048), -EOVERFLOW);
	KT_EXPECT_EQ(call(NR_READDIR, big, ua(OUT), 1), -EOVERFLOW);
	KT_EXPECT_EQ(call(NR_GETDENTS64, big, ua(OUT), 2048), 24l);
	KT_EXPECT_EQ(at<u64>(l.out(0)), 0x100000001ull);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(l.out(19)), "big");
}
