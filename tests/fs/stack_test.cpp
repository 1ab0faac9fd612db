/*
 * The attribute copies of stacked filesystems: the upper inode takes the
 * lower one's size and attributes, its link count through set_nlink, and
 * keeps its own identity.
 */
#include <qarno/fs.h>
#include <qarno/fs_stack.h>
#include <qarno/ktest.h>
#include "tests/fs/testfs_fixture.h"

using namespace fst;

KTEST(fs_stack, the_upper_inode_takes_the_lower_ones_size_and_attributes)
{
	mounted m;
	inode *lower = m.new_file(7, S_IFCHR | 0640);
	lower->i_uid = 1000;
	lower->i_gid = 100;
	lower->i_rdev = MKDEV(4, 64);
	lower->i_atime = { 100, 1 };
	lower->i_mtime = { 200, 2 };
	lower->i_ctime = { 300, 3 };
	lower->i_blkbits = 10;
	lower->i_flags = S_SYNC;
	lower->i_size = 0x123456789ll;
	lower->i_blocks = 0x100000001ull;
	set_nlink(lower, 2);
	inode *upper = m.new_file(8);
	clear_nlink(upper);
	KT_ASSERT_EQ(m.sb->s_remove_count, 1);

	fsstack_copy_attr_all(upper, lower);
	KT_EXPECT_EQ(upper->i_mode, (u16)(S_IFCHR | 0640));
	KT_EXPECT_EQ(upper->i_uid, 1000u);
	KT_EXPECT_EQ(upper->i_gid, 100u);
	KT_EXPECT_EQ(upper->i_rdev, MKDEV(4, 64));
	KT_EXPECT_EQ(upper->i_atime.tv_sec, 100l);
	KT_EXPECT_EQ(upper->i_mtime.tv_nsec, 2l);
	KT_EXPECT_EQ(upper->i_ctime.tv_sec, 300l);
	KT_EXPECT_EQ(upper->i_blkbits, 10u);
	KT_EXPECT_EQ(upper->i_flags, (unsigned)S_SYNC);
	KT_EXPECT_EQ(upper->i_nlink, 2u);
	/* Linked again through set_nlink: no longer counted as unlinked. */
	KT_EXPECT_EQ(m.sb->s_remove_count, 0);
	/* The size is the other copy's; the number stays the upper inode's. */
	KT_EXPECT_EQ(upper->i_size, 0ll);
	KT_EXPECT_EQ(upper->i_ino, 8ul);

	fsstack_copy_inode_size(upper, lower);
	KT_EXPECT_EQ(upper->i_size, 0x123456789ll);
	KT_EXPECT_EQ(upper->i_blocks, 0x100000001ull);
	KT_EXPECT_EQ(lower->i_nlink, 2u);
	iput(upper);
	iput(lower);
}
