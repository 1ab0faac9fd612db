/*
 * "rootfs": registered by name, mounted as an instance with
 * a root directory, grown by the directory operations, and gone without
 * a trace at unmount.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/ramfs.h>
#include <qarno/string.h>
#include "tests/fs/testfs_fixture.h"

using fst::qname;

namespace {

/* name below dir, looked up as the path walk does: the cache, else the directory's lookup. */
dentry *lookup(dentry *dir, const char *name)
{
	hashed_name q = qname(name);
	dentry *d = d_lookup(dir, &q);
	if (d)
		return d;
	d = d_alloc(dir, &q);
	dentry *res = dir->d_inode->i_op->lookup(dir->d_inode, d, 0);
	return res ? res : d;
}

} // namespace

KTEST(fs_rootfs, a_tree_is_made_in_memory_and_unmounted_without_a_trace)
{
	int dentries = nr_dentry, inodes = nr_inodes;
	/* Registered by start-up, for the initial mount tree. */
	KT_EXPECT_EQ(init_rootfs(), -EBUSY);
	fs_type *t = get_fs_type("rootfs");
	KT_ASSERT_NOT_NULL(t);
	dentry *root = mount_fs(t, 0, "rootfs", nullptr);
	KT_ASSERT_FALSE(IS_ERR(root));
	super_block *sb = root->d_sb;
	KT_EXPECT_TRUE(sb->s_flags & MS_NOUSER);
	KT_EXPECT_TRUE(S_ISDIR(root->d_inode->i_mode));
	KT_EXPECT_EQ(root->d_inode->i_nlink, 2u);

	dentry *dev = lookup(root, "dev");
	KT_EXPECT_NULL(dev->d_inode);
	KT_ASSERT_EQ(root->d_inode->i_op->mkdir(root->d_inode, dev, 0755), 0);
	KT_EXPECT_EQ(dev->d_inode->i_mode, S_IFDIR | 0755);
	KT_EXPECT_EQ(root->d_inode->i_nlink, 3u);
	dentry *console = lookup(dev, "console");
	KT_ASSERT_EQ(dev->d_inode->i_op->create(dev->d_inode, console, 0600, true), 0);
	KT_EXPECT_EQ(console->d_inode->i_mode, S_IFREG | 0600);
	dput(console);
	dput(dev);

	/* Found again through the cache, positive; a long name is refused. */
	dentry *again = lookup(root, "dev");
	KT_EXPECT_EQ(again, dev);
	dentry *c2 = lookup(again, "console");
	KT_EXPECT_EQ(c2, console);
	dput(c2);
	dput(again);
	char name[300];
	memset(name, 'x', 256);
	name[256] = 0;
	hashed_name q = qname(name);
	dentry *longname = d_alloc(root, &q);
	KT_EXPECT_EQ(root->d_inode->i_op->lookup(root->d_inode, longname, 0), ERR_PTR<dentry>(-ENAMETOOLONG));
	dput(longname);

	dput(root);
	deactivate_super(sb);
	KT_EXPECT_EQ(nr_dentry, dentries);
	KT_EXPECT_EQ(nr_inodes, inodes);
	/* Only the initial tree's instance is left. */
	KT_EXPECT_TRUE(t->fs_supers.first && !t->fs_supers.first->next);
	KT_EXPECT_NE(t->fs_supers.first, &sb->s_instances);
	put_filesystem(t);
}
