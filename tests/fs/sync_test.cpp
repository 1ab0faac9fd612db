/*
 * The sync calls: sync_file_range's checks and the range it writes,
 * fsync and fdatasync through the file's operation, syncfs and sync
 * writing every inode of an instance with its sync_fs at both waits.
 */
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/libfs.h>
#include <qarno/rwsem.h>
#include <qarno/syscalls.h>
#include <qarno/writeback.h>
#include "tests/fs/fd_fixture.h"
#include "tests/fs/wbfs_fixture.h"

using namespace wbfs;

namespace {

constexpr unsigned FD = 20;

inline const file_operations synced_fops = { .fsync = generic_file_fsync };
inline const file_operations plain_fops = {};

/* An open file of the inode at descriptor FD, for the scope. */
struct open_at {
	file f = {};
	open_at(mounted &m, inode *i, const file_operations *fops = &synced_fops)
	{
		f.f_inode = i;
		f.f_mapping = i->i_mapping;
		f.f_op = fops;
		f.f_path.dentry = m.root;
		f.f_count = 1;
		fdt::install(FD, &f);
	}
	~open_at() { fdt::uninstall(FD); }
};

/* The pages of ino written, as a bit mask of indexes. */
unsigned written(unsigned long ino)
{
	unsigned mask = 0;
	for (int k = 0; k < l.n; k++)
		if (l.w[k].ino == ino && l.w[k].index >= 0)
			mask |= 1u << l.w[k].index;
	return mask;
}

} // namespace

KTEST(fs_sync, sync_file_range_checks_and_ranges)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *i = m.file(60), *fifo = m.file(61);
	fifo->i_mode = S_IFIFO | 0600;
	constexpr loff_t big = loff_t(1) << 44, max = 0x7fffffffffffffffll;
	static const struct {
		unsigned fd;
		loff_t offset, nbytes;
		unsigned flags;
		long ret;
	} checks[] = {
		{ FD, 0, 0, 8, -EINVAL },
		{ FD, -1, 0, 0, -EINVAL },
		{ FD, 1, max, 0, -EINVAL },    /* the end wraps */
		{ FD, 0, -4096, 0, -EINVAL },
		{ 500, big, 0, 7, 0 },         /* past the page cache: done before the descriptor */
		{ 500, 0, 0, 0, -EBADF },
		{ FD, 0, 0, 0, 0 },
	};
	{
		open_at o(m, i);
		for (const auto &c : checks)
			KT_EXPECT_EQ(sys_sync_file_range(int(c.fd), c.offset, c.nbytes, c.flags), c.ret);
	}
	{
		open_at o(m, fifo);
		KT_EXPECT_EQ(sys_sync_file_range(int(FD), 0, 0, 2), -ESPIPE);
	}

	static const struct {
		loff_t offset, nbytes;
		unsigned flags, pages;
	} writes[] = {
		{ 0, 0, 1 | 4, 0 },               /* waits only */
		{ 4096, 4096, 2, 1u << 1 },
		{ 4097, 1, 2 | 4, 1u << 1 },
		{ 8192, 0, 2, 0x3cu },            /* nbytes 0: to the end */
		{ 4096, big, 2, 0x3eu },          /* an end past the cache: to the end as well */
	};
	open_at o(m, i);
	for (const auto &c : writes) {
		mounted::dirty(i, 6);
		l = {};
		KT_EXPECT_EQ(sys_sync_file_range(int(FD), c.offset, c.nbytes, c.flags), 0l);
		KT_EXPECT_EQ(written(60), c.pages);
	}
	down_read(&m.sb->s_umount);
	sync_inodes_sb(m.sb);
	up_read(&m.sb->s_umount);
	iput(i);
	iput(fifo);
}

KTEST(fs_sync, fsync_and_fdatasync)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *i = m.file(70);
	{
		open_at o(m, i);
		mounted::dirty(i, 2);
		__mark_inode_dirty(i, I_DIRTY_SYNC);
		/* Only the times changed: a data sync leaves the record. */
		KT_EXPECT_EQ(sys_fdatasync(FD), 0l);
		KT_EXPECT_EQ(written(70), 0x3u);
		KT_EXPECT_EQ(count(70, false), 0);
		KT_EXPECT_EQ(sys_fsync(FD), 0l);
		KT_EXPECT_EQ(count(70, false), 1);
		KT_EXPECT_EQ(l.w[l.n - 1].sync_mode, int(WB_SYNC_ALL));
		KT_EXPECT_EQ(i->i_state & I_DIRTY, 0ul);
		KT_EXPECT_TRUE(list_empty(&i->i_wb_list));
		__mark_inode_dirty(i, I_DIRTY_SYNC | I_DIRTY_DATASYNC);
		KT_EXPECT_EQ(sys_fdatasync(FD), 0l);
		KT_EXPECT_EQ(count(70, false), 2);
	}
	{
		open_at o(m, i, &plain_fops);
		KT_EXPECT_EQ(sys_fsync(FD), -EINVAL);
	}
	KT_EXPECT_EQ(sys_fsync(FD), -EBADF);
	KT_EXPECT_EQ(sys_fdatasync(FD), -EBADF);
	iput(i);
}

KTEST(fs_sync, syncfs_and_sync_write_every_inode_and_sync_the_instance)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *a = m.file(80), *b = m.file(81);
	mounted::dirty(a, 1);
	mark_inode_dirty(b);
	{
		open_at o(m, a);
		KT_EXPECT_EQ(sys_syncfs(int(FD)), 0l);
	}
	KT_EXPECT_EQ(written(80), 1u);
	KT_EXPECT_EQ(count(81, false), 1);
	KT_EXPECT_EQ(l.sync_fs[0], 1);
	KT_EXPECT_EQ(l.sync_fs[1], 1);
	KT_EXPECT_EQ(sys_syncfs(int(FD)), -EBADF);

	l = {};
	mounted::dirty(b, 2);
	KT_EXPECT_EQ(sys_sync(), 0l);
	KT_EXPECT_EQ(written(81), 0x3u);
	KT_EXPECT_EQ(l.sync_fs[0], 1);
	KT_EXPECT_EQ(l.sync_fs[1], 1);
	KT_EXPECT_TRUE(list_empty(&b->i_wb_list));

	/* A read-only instance is left alone. */
	l = {};
	mark_inode_dirty(a);
	m.sb->s_flags |= MS_RDONLY;
	KT_EXPECT_EQ(sys_sync(), 0l);
	down_read(&m.sb->s_umount);
	KT_EXPECT_EQ(sync_filesystem(m.sb), 0);
	up_read(&m.sb->s_umount);
	KT_EXPECT_EQ(l.n, 0);
	KT_EXPECT_EQ(l.sync_fs[0] + l.sync_fs[1], 0);
	m.sb->s_flags &= ~MS_RDONLY;
	iput(a);
	iput(b);
}
