/*
 * ioctl(2) as user space makes it through the o32 entry, on the 64-byte
 * memory file: the generic commands, the regular files' own, the hand-off
 * to the file's operation, and the extent-map request with the routines
 * a filesystem fills it through.
 */
#include <qarno/capability.h>
#include <qarno/fdtable.h>
#include <qarno/ioctl.h>
#include <qarno/ktest.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;
using treet::caller;

namespace {

constexpr u32 NR_IOCTL = 4054;
constexpr u32 ALL = ~0u;

struct seen_calls {
	int fasync_fd, fasync_on, fasync_calls;
	unsigned cmd;
	int falloc_mode;
	loff_t falloc_offset, falloc_len;
};
seen_calls seen;
long ioctl_answer;

int record_fasync(int fd, file *, int on)
{
	seen.fasync_calls++;
	seen.fasync_fd = fd;
	seen.fasync_on = on;
	return 1; /* positive: reported as 0 */
}

long answer_ioctl(file *, unsigned cmd, unsigned long)
{
	seen.cmd = cmd;
	return ioctl_answer;
}

long record_fallocate(file *, int mode, loff_t offset, loff_t len)
{
	seen.falloc_mode = mode;
	seen.falloc_offset = offset;
	seen.falloc_len = len;
	return 0;
}

const file_operations dev_fops = {
	.unlocked_ioctl = answer_ioctl,
	.fasync = record_fasync,
	.fallocate = record_fallocate,
};

sector_t double_block(address_space *, sector_t block) { return block * 2; }
const address_space_operations bmap_aops = { .bmap = double_block };

/* A file of three extents of 4 KB, 8 KB apart on the device; the operation checks the flags first. */
u64 fiemap_len;
int three_extents(inode *, fiemap_extent_info *fi, u64, u64 len)
{
	fiemap_len = len;
	int err = fiemap_check_flags(fi, FIEMAP_FLAG_SYNC);
	if (err)
		return err;
	for (u32 n = 0; n < 3; n++) {
		int r = fiemap_fill_next_extent(fi, n * 4096ull, 0x100000ull + n * 8192, 4096, n == 2 ? FIEMAP_EXTENT_LAST : 0);
		if (r)
			return r < 0 ? r : 0;
	}
	return 0;
}
const inode_operations fiemap_iops = { .fiemap = three_extents };

/* The memory file at a new descriptor, with the operations above. */
int open_dev(unsigned mode = RW)
{
	int fd = open_mem(mode);
	fcheck_files(current->files, fd)->f_op = &dev_fops;
	return fd;
}

u32 *word(size_t off) { return reinterpret_cast<u32 *>(umem + off); }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_ioctl, generic_commands_of_every_file)
{
	files_up up;
	user u;
	seen = {};
	int fd = open_dev();
	file *f = fcheck_files(current->files, fd);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIOCLEX, 0), 0l);
	KT_EXPECT_TRUE(get_close_on_exec(fd));
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIONCLEX, 0), 0l);
	KT_EXPECT_FALSE(get_close_on_exec(fd));

	*word(0) = 5;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIONBIO, ua(0)), 0l);
	KT_EXPECT_EQ(f->f_flags & O_NONBLOCK, O_NONBLOCK);
	*word(0) = 0;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIONBIO, ua(0)), 0l);
	KT_EXPECT_EQ(f->f_flags & O_NONBLOCK, 0u);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIONBIO, 0x100), -EFAULT);

	/* The fasync operation is asked only for a change, and it sets the flag. */
	*word(0) = 1;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIOASYNC, ua(0)), 0l);
	KT_EXPECT_EQ(seen.fasync_calls, 1);
	KT_EXPECT_EQ(seen.fasync_fd, fd);
	KT_EXPECT_EQ(seen.fasync_on, 1);
	f->f_flags |= FASYNC;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIOASYNC, ua(0)), 0l);
	KT_EXPECT_EQ(seen.fasync_calls, 1);
	int plain = open_mem(RW);
	KT_EXPECT_EQ(call(NR_IOCTL, plain, FIOASYNC, ua(0)), -ENOTTY);

	/* The allocated bytes, not the size; only for directories, regular files and links. */
	ino.i_blocks = 2;
	ino.i_bytes = 5;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIOQSIZE, ua(8)), 0l);
	KT_EXPECT_EQ(*reinterpret_cast<u64 *>(umem + 8), 1029ull);
	sb.s_blocksize = 1024;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIGETBSZ, ua(16)), 0l);
	KT_EXPECT_EQ(*word(16), 1024u);
	ino.i_mode = S_IFCHR | 0600;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIOQSIZE, ua(8)), -ENOTTY);
	/* Not a regular file: even the regular files' commands go to the operation. */
	ioctl_answer = 7;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIONREAD, ua(0)), 7l);
	KT_EXPECT_EQ(seen.cmd, FIONREAD);
	ino.i_mode = S_IFREG | 0644;

	/* Freezing needs CAP_SYS_ADMIN before anything else. */
	{
		caller no_admin(0, ALL & ~(1u << CAP_SYS_ADMIN));
		KT_EXPECT_EQ(call(NR_IOCTL, fd, FIFREEZE, 0), -EPERM);
		KT_EXPECT_EQ(call(NR_IOCTL, fd, FITHAW, 0), -EPERM);
	}
	init_rwsem(&sb.s_umount); /* the thaw takes it */
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIFREEZE, 0), -EOPNOTSUPP); /* no freeze operation */
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FITHAW, 0), -EINVAL);       /* not frozen */
	KT_EXPECT_EQ(call(NR_IOCTL, 9, FIOCLEX, 0), -EBADF);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_ioctl, commands_of_regular_files_and_the_files_own)
{
	files_up up;
	user u;
	seen = {};
	int fd = open_dev();
	file *f = fcheck_files(current->files, fd);
	/* Bytes readable: size minus position, negative past the end. */
	f->f_pos = 10;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIONREAD, ua(0)), 0l);
	KT_EXPECT_EQ((int)*word(0), 54);
	f->f_pos = 70;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIONREAD, ua(0)), 0l);
	KT_EXPECT_EQ((int)*word(0), -6);

	/* Block map: the mapping must have one, and the caller CAP_SYS_RAWIO. */
	*word(0) = 21;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIBMAP, ua(0)), -EINVAL);
	ino.i_data.a_ops = &bmap_aops;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIBMAP, ua(0)), 0l);
	KT_EXPECT_EQ(*word(0), 42u);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FIBMAP, 0x100), -EFAULT);
	{
		caller no_rawio(0, ALL & ~(1u << CAP_SYS_RAWIO));
		KT_EXPECT_EQ(call(NR_IOCTL, fd, FIBMAP, ua(0)), -EPERM);
	}
	ino.i_data.a_ops = nullptr;

	/* Reserving space: the start is taken from the whence, the size kept. */
	space_resv *sr = reinterpret_cast<space_resv *>(umem + 64);
	*sr = {};
	sr->l_whence = SEEK_CUR;
	sr->l_start = 5;
	sr->l_len = 100;
	f->f_pos = 10;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FS_IOC_RESVSP64, ua(64)), 0l);
	KT_EXPECT_EQ(seen.falloc_mode, FALLOC_FL_KEEP_SIZE);
	KT_EXPECT_EQ(seen.falloc_offset, 15ll);
	KT_EXPECT_EQ(seen.falloc_len, 100ll);
	sr->l_whence = SEEK_END;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FS_IOC_RESVSP, ua(64)), 0l);
	KT_EXPECT_EQ(seen.falloc_offset, 69ll);
	sr->l_whence = 3;
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FS_IOC_RESVSP, ua(64)), -EINVAL);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FS_IOC_RESVSP, 0x7ffffff0), -EFAULT);

	/* Anything else: the file's operation, whose unknown-command answer is ENOTTY. */
	const struct {
		long answer;
		long result;
	} handoffs[] = { { 7, 7 }, { -ENOIOCTLCMD, -ENOTTY }, { -EIO, -EIO } };
	for (const auto &h : handoffs) {
		ioctl_answer = h.answer;
		KT_EXPECT_EQ(call(NR_IOCTL, fd, 0x1234, 0), h.result);
		KT_EXPECT_EQ(seen.cmd, 0x1234u);
	}
	int plain = open_mem(RW);
	KT_EXPECT_EQ(call(NR_IOCTL, plain, 0x1234, 0), -ENOTTY);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_ioctl, extent_maps_count_store_and_refuse)
{
	files_up up;
	user u;
	int fd = open_dev();
	fiemap *req = reinterpret_cast<fiemap *>(umem + 1024);
	fiemap_extent *ext = reinterpret_cast<fiemap_extent *>(req + 1);
	auto ask = [&](u64 start, u64 length, u32 flags, u32 count) {
		*req = { start, length, flags, 0xdead, count, 0 };
		return call(NR_IOCTL, fd, FS_IOC_FIEMAP, ua(1024));
	};
	KT_EXPECT_EQ(ask(0, 64, 0, 0), -EOPNOTSUPP);
	ino.i_op = &fiemap_iops;
	ino.i_mapping = &ino.i_data; /* synced, with nothing cached */

	/* Count 0 counts every extent; count 1 stores one and stops. */
	KT_EXPECT_EQ(ask(0, 64, 0, 0), 0l);
	KT_EXPECT_EQ(req->fm_mapped_extents, 3u);
	KT_EXPECT_EQ(ask(0, 64, FIEMAP_FLAG_SYNC, 1), 0l);
	KT_EXPECT_EQ(req->fm_mapped_extents, 1u);
	KT_EXPECT_EQ(req->fm_flags, FIEMAP_FLAG_SYNC);
	KT_EXPECT_EQ(ext[0].fe_physical, 0x100000ull);
	KT_EXPECT_EQ(ext[0].fe_length, 4096ull);
	KT_EXPECT_EQ(ext[1].fe_length, 0ull);
	KT_EXPECT_EQ(ask(0, 64, 0, 5), 0l);
	KT_EXPECT_EQ(req->fm_mapped_extents, 3u);
	KT_EXPECT_EQ(ext[2].fe_logical, 8192ull);
	KT_EXPECT_EQ(ext[2].fe_physical, 0x104000ull);
	KT_EXPECT_EQ(ext[2].fe_flags, FIEMAP_EXTENT_LAST);
	/* Unsupported request flags are reported back. */
	KT_EXPECT_EQ(ask(0, 64, 0x4, 1), -EBADR);
	KT_EXPECT_EQ(req->fm_flags, 0x4u);
	KT_EXPECT_EQ(req->fm_mapped_extents, 0u);

	/* Ranges: the length is cut at the largest file size (sb.s_maxbytes 0x7fffffff). */
	KT_EXPECT_EQ(ask(0x7fff0000, 0x100000, 0, 0), 0l);
	KT_EXPECT_EQ(fiemap_len, 0xffffull);
	KT_EXPECT_EQ(ask(0, 0, 0, 0), -EINVAL);
	KT_EXPECT_EQ(ask(0x80000000, 1, 0, 0), -EFBIG);
	KT_EXPECT_EQ(ask(0, 64, 0, 0x4924925), -EINVAL);
	KT_EXPECT_EQ(ask(0, 64, 0, 0x4924924), -EFAULT); /* the array would pass the user half */
	KT_EXPECT_EQ(call(NR_IOCTL, fd, FS_IOC_FIEMAP, 0x100), -EFAULT);
	ino.i_op = nullptr;
}

KTEST_AT(KT_STAGE_CMDLINE, fs_ioctl, an_extent_stored_gets_the_flags_its_kind_implies)
{
	files_up up;
	user u;
	const struct {
		u32 given, stored;
	} cases[] = {
		{ FIEMAP_EXTENT_DELALLOC, FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN },
		{ FIEMAP_EXTENT_DATA_ENCRYPTED, FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_ENCODED },
		{ FIEMAP_EXTENT_DATA_INLINE, FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_NOT_ALIGNED },
		{ FIEMAP_EXTENT_DATA_TAIL, FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_NOT_ALIGNED },
		{ FIEMAP_EXTENT_UNWRITTEN, FIEMAP_EXTENT_UNWRITTEN },
	};
	fiemap_extent *ext = reinterpret_cast<fiemap_extent *>(umem + 1024);
	fiemap_extent_info fi = { 0, 0, 8, reinterpret_cast<fiemap_extent *>(ua(1024)) };
	for (const auto &c : cases)
		KT_EXPECT_EQ(fiemap_fill_next_extent(&fi, 1, 2, 3, c.given), 0);
	for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); n++)
		KT_EXPECT_EQ(ext[n].fe_flags, cases[n].stored);
	/* A bad array is a fault; a full one stops without storing. */
	fiemap_extent_info bad = { 0, 0, 1, reinterpret_cast<fiemap_extent *>(0x100) };
	KT_EXPECT_EQ(fiemap_fill_next_extent(&bad, 1, 2, 3, 0), -EFAULT);
	KT_EXPECT_EQ(bad.fi_extents_mapped, 0u);
	fi = { 0, 8, 8, fi.fi_extents_start };
	KT_EXPECT_EQ(fiemap_fill_next_extent(&fi, 1, 2, 3, 0), 1);
	KT_EXPECT_EQ(fi.fi_extents_mapped, 8u);
}

namespace {

/* Blocks 0-1 on device blocks 100-101, block 3 on 200, holes elsewhere; 4 KB blocks. */
int blocks_mapped(inode *, u64 iblock, buffer_head *bh, int)
{
	if (iblock <= 1) {
		bh->b_blocknr = 100 + iblock;
		bh->b_size = (2 - iblock) * 4096;
	} else if (iblock == 3) {
		bh->b_blocknr = 200;
		bh->b_size = 4096;
	} else {
		return 0;
	}
	bh->b_state |= 1ul << BH_Mapped;
	return 0;
}

int generic_map(inode *i, fiemap_extent_info *fi, u64 start, u64 len)
{
	return generic_block_fiemap(i, fi, start, len, blocks_mapped);
}
const inode_operations block_iops = { .fiemap = generic_map };

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_ioctl, block_mapped_files_report_merged_runs_and_the_last)
{
	files_up up;
	user u;
	int fd = open_dev();
	ino.i_op = &block_iops;
	ino.i_mapping = &ino.i_data;
	ino.i_blkbits = 12;
	ino.i_size = 5 * 4096; /* block 4, a hole, ends the file */
	fiemap *req = reinterpret_cast<fiemap *>(umem + 1024);
	fiemap_extent *ext = reinterpret_cast<fiemap_extent *>(req + 1);
	auto ask = [&](u64 start, u64 length, u32 flags, u32 count) {
		*req = { start, length, flags, 0, count, 0 };
		return call(NR_IOCTL, fd, FS_IOC_FIEMAP, ua(1024));
	};
	KT_EXPECT_EQ(ask(0, ~0ull, 0, 4), 0l);
	KT_ASSERT_EQ(req->fm_mapped_extents, 2u);
	const struct {
		u64 logical, physical, length;
		u32 flags;
	} want[] = {
		{ 0, 100 * 4096, 8192, FIEMAP_EXTENT_MERGED },
		{ 3 * 4096, 200 * 4096, 4096, FIEMAP_EXTENT_MERGED | FIEMAP_EXTENT_LAST },
	};
	for (int n = 0; n < 2; n++) {
		KT_EXPECT_EQ(ext[n].fe_logical, want[n].logical);
		KT_EXPECT_EQ(ext[n].fe_physical, want[n].physical);
		KT_EXPECT_EQ(ext[n].fe_length, want[n].length);
		KT_EXPECT_EQ(ext[n].fe_flags, want[n].flags);
	}
	/* A range that ends in the first run reports only it, not as the last. */
	KT_EXPECT_EQ(ask(0, 4096, 0, 4), 0l);
	KT_EXPECT_EQ(req->fm_mapped_extents, 1u);
	KT_EXPECT_EQ(ext[0].fe_flags, FIEMAP_EXTENT_MERGED);
	/* Counting only, and the one flag the generic walk supports. */
	KT_EXPECT_EQ(ask(0, ~0ull, 0, 0), 0l);
	KT_EXPECT_EQ(req->fm_mapped_extents, 2u);
	KT_EXPECT_EQ(ask(0, ~0ull, FIEMAP_FLAG_XATTR, 4), -EBADR);
	KT_EXPECT_EQ(req->fm_flags, FIEMAP_FLAG_XATTR);
	ino.i_op = nullptr;
}
