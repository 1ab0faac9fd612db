/*
 * ramfs and rootfs: the mount options and what an instance is made of;
 * directories, files, links and nodes with their owners, modes and times;
 * file pages that stay until the name goes; rootfs as start-up left it,
 * and mounting either type from user space.
 */
#include <qarno/backing-dev.h>
#include <qarno/capability.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/pipe.h>
#include <qarno/printk.h>
#include <qarno/ramfs.h>
#include <qarno/seq_file.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include "tests/fs/exec_files.h"
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using treet::caller;

namespace {

// Checks ramfs and rootfs from both sides: instances obtained straight from mount_fs and attached
// to no path, and trees reached through path walks, directory operations and system calls. The
// first two tests pair mount_ramfs with unmount, so each instance lives only between those calls.
// The others work in a treet::tree or look at the running task's own root. Leaks are found through
// the global counts nr_dentry and nr_inodes, read before the work and compared once everything is
// released.
constexpr unsigned long RAMFS_MAGIC = 0x858458f6;

/* A "ramfs" instance mounted nowhere, given a writable copy of the options (null: none). */
dentry *mount_ramfs(const char *options)
{
	// Shared by all calls: an option string may have at most 63 characters, and the next mount
	// with options overwrites it.
	static char data[64];
	fs_type *t = get_fs_type("ramfs");
	dentry *root = mount_fs(t, 0, "ramfs", options ? strcpy(data, options) : nullptr);
	// The type's reference goes back whether or not the mount worked; an error pointer is passed
	// on, so callers test IS_ERR before using the root.
	put_filesystem(t);
	return root;
}

void unmount(dentry *root)
{
	// Has to be read before dput, after which root may no longer be touched.
	super_block *sb = root->d_sb;
	dput(root);
	deactivate_super(sb);
}

/* What the mount table shows after the device, type and flags. */
const char *shown_options(dentry *root)
{
	// The result points into this buffer and is valid until the next call.
	static char text[64];
	seq_file m = {};
	m.buf = text;
	// One byte is held back so that the terminator at text[m.count] fits even when the output
	// fills the buffer.
	m.size = sizeof(text) - 1;
	KT_EXPECT_EQ(root->d_sb->s_op->show_options(&m, root), 0);
	text[m.count] = 0;
	return text;
}

} // namespace

KTEST(fs_ramfs, the_mode_option_sets_the_root_and_other_items_are_ignored)
{
	// Mode digits are octal: 177777 cut with 07777 leaves 07777. The shown text is a comma plus
	// the string as given, ignored items included, so ",,mode=0700," comes out with three leading
	// commas.
	const struct {
		const char *options;
		u16 mode;
		const char *shown;
	} cases[] = {
		{ nullptr, 0755, "" },
		{ "size=10m,mode=1777", 01777, ",size=10m,mode=1777" },
		{ ",,mode=0700,", 0700, ",,,mode=0700," },
		{ "mode=177777", 07777, ",mode=177777" }, /* only the permission bits */
		{ "mode=abc", 0755, ",mode=abc" },        /* not a mode item: ignored */
		{ "mode=1,mode=2", 02, ",mode=1,mode=2" }, /* the last one counts */
		{ "uid=5 gid=6", 0755, ",uid=5\\040gid=6" }, /* blanks escaped for the table */
	};
	for (const auto &c : cases) {
		dentry *root = mount_ramfs(c.options);
		KT_ASSERT_FALSE(IS_ERR(root));
		if (root->d_inode->i_mode != (S_IFDIR | c.mode))
			printk(KERN_ERR "case: %s\n", c.options ? c.options : "(none)");
		KT_EXPECT_EQ(root->d_inode->i_mode, S_IFDIR | c.mode);
		KT_EXPECT_STREQ(shown_options(root), c.shown);
		unmount(root);
	}
}

KTEST(fs_ramfs, an_instance_and_its_inodes_are_set_up_for_memory_alone)
{
	fs_type *t = get_fs_type("ramfs");
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(t->fs_flags, FS_USERNS_MOUNT);
	put_filesystem(t);
	int dentries = nr_dentry, inodes = nr_inodes;
	dentry *root = mount_ramfs(nullptr);
	KT_ASSERT_FALSE(IS_ERR(root));
	super_block *sb = root->d_sb;
	KT_EXPECT_EQ(sb->s_magic, RAMFS_MAGIC);
	// 2^43 - 1, the last byte offset in 2^31 pages of 4096 bytes.
	KT_EXPECT_EQ(sb->s_maxbytes, 0x7ffffffffffll);
	KT_EXPECT_EQ(sb->s_blocksize, 4096ul);
	KT_EXPECT_EQ(sb->s_blocksize_bits, 12u);
	KT_EXPECT_EQ(sb->s_time_gran, 1u);
	KT_EXPECT_FALSE(sb->s_flags & MS_NOUSER);
	kstatfs st = {};
	KT_EXPECT_EQ(sb->s_op->statfs(root, &st), 0);
	KT_EXPECT_EQ(st.f_type, (long)RAMFS_MAGIC);
	/* An unused inode is not kept. */
	KT_EXPECT_EQ(sb->s_op->drop_inode(root->d_inode), 1);

	address_space *m = root->d_inode->i_mapping;
	KT_EXPECT_EQ(m->backing_dev_info, &ramfs_backing_dev_info);
	KT_EXPECT_EQ(mapping_gfp_mask(m), 0x200d2u);
	KT_EXPECT_TRUE(test_bit(AS_UNEVICTABLE, &m->flags));
	KT_EXPECT_STREQ(ramfs_backing_dev_info.name, "ramfs");
	KT_EXPECT_EQ(ramfs_backing_dev_info.ra_pages, 0ul);
	KT_EXPECT_EQ(ramfs_backing_dev_info.capabilities, 0xffu);
	KT_EXPECT_EQ(root->d_inode->i_nlink, 2u);
	unmount(root);
	// Both counts must be back at their values from before the mount; a reference kept on the root
	// or its inode would show here.
	KT_EXPECT_EQ(nr_dentry, dentries);
	KT_EXPECT_EQ(nr_inodes, inodes);
}

KTEST(fs_ramfs, new_names_take_owner_mode_and_times_and_touch_the_directory)
{
	treet::tree t;
	inode *dir = t.root->d_inode;
	/* Open to all, and set-group-ID: it passes its group down. */
	dir->i_mode = S_IFDIR | S_ISGID | 0777;
	dir->i_gid = 50;
	const timespec old = { 5, 5 };
	dir->i_mtime = dir->i_ctime = old;
	// The capability is for the character device below; the other names need only the directory's
	// open mode.
	caller who(100, 1u << CAP_MKNOD);
	const timespec now = current_kernel_time();
	auto same = [](timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };

	dentry *d = t.lookup(t.root, "d");
	KT_ASSERT_EQ(vfs_mkdir(dir, d, 0750), 0);
	inode *di = d->d_inode;
	// A new directory inherits the set-group-ID bit although 0750 was asked for; the files made
	// below get the group but not the bit.
	KT_EXPECT_EQ(di->i_mode, S_IFDIR | S_ISGID | 0750);
	KT_EXPECT_EQ(di->i_uid, 100u);
	KT_EXPECT_EQ(di->i_gid, 50u);
	KT_EXPECT_EQ(di->i_nlink, 2u);
	// The subdirectory's ".." adds a link to the parent, from 2 to 3.
	KT_EXPECT_EQ(dir->i_nlink, 3u);
	KT_EXPECT_EQ(di->i_fop, &simple_dir_operations);
	KT_EXPECT_TRUE(same(di->i_atime, now) && same(di->i_mtime, now) && same(di->i_ctime, now));
	KT_EXPECT_TRUE(same(dir->i_mtime, now) && same(dir->i_ctime, now));

	/* Each kind of name moves the directory's times. */
	struct {
		const char *name;
		u16 mode;
		dev_t dev;
	} made[] = {
		{ "f", S_IFREG | 0640, 0 },
		{ "p", S_IFIFO | 0600, 0 },
		{ "c", S_IFCHR | 0600, MKDEV(1, 3) },
		{ "l", S_IFLNK | 0777, 0 },
	};
	unsigned long ino = di->i_ino;
	for (const auto &k : made) {
		// Without this reset the times left by the previous creation would already equal now, and
		// the check would pass even if this one did not touch the directory.
		dir->i_mtime = dir->i_ctime = old;
		dentry *n = t.lookup(t.root, k.name);
		int err = S_ISREG(k.mode)   ? vfs_create(dir, n, k.mode, true)
			  : S_ISLNK(k.mode) ? vfs_symlink(dir, n, "d/../f")
					    : vfs_mknod(dir, n, k.mode, k.dev);
		KT_EXPECT_EQ(err, 0);
		inode *i = n->d_inode;
		KT_ASSERT_NOT_NULL(i);
		if (i->i_mode != k.mode)
			printk(KERN_ERR "case: %s\n", k.name);
		KT_EXPECT_EQ(i->i_mode, k.mode);
		KT_EXPECT_EQ(i->i_uid, 100u);
		KT_EXPECT_EQ(i->i_gid, 50u);
		KT_EXPECT_EQ(i->i_rdev, k.dev);
		KT_EXPECT_NE(i->i_ino, ino);
		ino = i->i_ino;
		KT_EXPECT_TRUE(same(i->i_mtime, now) && same(i->i_ctime, now));
		KT_EXPECT_TRUE(same(dir->i_mtime, now) && same(dir->i_ctime, now));
		// Dropping the reference does not lose the name: the walks after the loop still find it.
		dput(n);
	}
	KT_EXPECT_EQ(t.at("p", 0)->i_fop, &def_fifo_fops);
	KT_EXPECT_EQ(t.at("c", 0)->i_fop, &def_chr_fops);
	/* The link's text is its page, and a walk follows it. */
	inode *l = t.at("l", 0);
	KT_EXPECT_EQ(l->i_size, 6ll);
	KT_EXPECT_STREQ(walkt::link_text(l).s, "d/../f");
	// The walk goes into d, back up through ".." and on to f, so both paths must end at the same
	// inode.
	KT_EXPECT_EQ(t.at("l"), t.at("f"));
	KT_EXPECT_EQ(dir->i_nlink, 3u);
	dput(d);
}

KTEST(fs_ramfs, file_bytes_outlive_their_descriptors_and_go_with_the_name)
{
	treet::tree t;
	int inodes = nr_inodes;
	static char bytes[6000];
	// The pattern repeats every 26 bytes, which does not divide 4096: the second page starts with
	// 'o' (4096 % 26 = 14), so swapped pages would be noticed.
	for (unsigned n = 0; n < sizeof(bytes); n++)
		bytes[n] = char('a' + n % 26);
	KT_ASSERT_EQ(execfx::put_file("/f", bytes, sizeof(bytes), 0644), 0);
	inode *i = t.at("f");
	KT_ASSERT_NOT_NULL(i);
	KT_EXPECT_EQ(i->i_size, 6000ll);
	address_space *m = i->i_mapping;
	// 6000 bytes are one full page of 4096 and 1904 bytes of a second.
	KT_EXPECT_EQ(m->nrpages, 2ul);
	/* Dirty for good, never under writeback, and nothing to take back under memory pressure. */
	for (pgoff_t index = 0; index < 2; index++) {
		page *pg = find_get_page(m, index);
		KT_ASSERT_NOT_NULL(pg);
		KT_EXPECT_TRUE(PageDirty(pg));
		KT_EXPECT_FALSE(PageWriteback(pg));
		page_cache_release(pg);
	}
	KT_EXPECT_EQ(invalidate_mapping_pages(m, 0, ~0ul), 0ul);
	KT_EXPECT_EQ(m->nrpages, 2ul);
	// Drops cached names nobody uses; the file's must survive, as nothing else could bring its
	// bytes back.
	shrink_dcache_sb(t.sb);
	KT_EXPECT_EQ(t.at("f"), i);

	static char back[6000];
	file *f = filp_open("/f", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(kernel_read(f, 0, back, sizeof(back)), 6000);
	fput(f);
	// The last fput may put off the release, so both queues are run; a file still open would keep
	// the inode alive past the unlink and spoil the final count.
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_MEMEQ(back, bytes, sizeof(bytes));

	/* The name was all that held it. */
	dentry *d = t.lookup(t.root, "f");
	KT_EXPECT_EQ(vfs_unlink(t.root->d_inode, d), 0);
	dput(d);
	KT_EXPECT_EQ(nr_inodes, inodes);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_ramfs, rootfs_is_the_initial_tree_and_only_ramfs_mounts_from_user_space)
{
	/* Start-up's instance: the namespace's root, with the same make-up as ramfs's. */
	path root;
	get_fs_root(current->fs, &root);
	super_block *sb = root.mnt->mnt_sb;
	KT_EXPECT_STREQ(sb->s_type->name, "rootfs");
	KT_EXPECT_TRUE(sb->s_flags & MS_NOUSER);
	KT_EXPECT_EQ(sb->s_magic, RAMFS_MAGIC);
	KT_EXPECT_EQ(root.dentry->d_inode->i_mode, S_IFDIR | 0755);
	KT_EXPECT_EQ(root.dentry->d_inode->i_mapping->backing_dev_info, &ramfs_backing_dev_info);
	path_put(&root);
	// Both types are already registered, and a second registration under the same name is refused.
	KT_EXPECT_EQ(init_rootfs(), -EBUSY);
	KT_EXPECT_EQ(init_ramfs_fs(), -EBUSY);

	treet::tree t;
	filet::files_up up;
	filet::user u;
	caller admin(0, 1u << CAP_SYS_ADMIN);
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	constexpr u32 NR_MOUNT = 4021, NR_UMOUNT = 4022;
	using filet::call;
	using filet::user_string;
	filet::next_name = 0;
	// Refused because a rootfs instance carries MS_NOUSER, which ramfs lacks.
	KT_EXPECT_EQ(call(NR_MOUNT, user_string("none"), user_string("a"), user_string("rootfs"), 0, 0), -EINVAL);
	KT_EXPECT_EQ(call(NR_MOUNT, user_string("none"), user_string("a"), user_string("ramfs"), 0,
			  user_string("mode=700")),
		     0l);
	path p;
	// The walk crosses onto the new mount, so p is the root of the ramfs instance and not the
	// directory "a" beneath it.
	KT_ASSERT_EQ(kern_path("/a", WALK_FOLLOW, &p), 0);
	KT_EXPECT_STREQ(p.mnt->mnt_sb->s_type->name, "ramfs");
	KT_EXPECT_EQ(p.dentry->d_inode->i_mode, S_IFDIR | 0700);
	// Must come before the unmount, which would find the mount busy while p still holds it.
	path_put(&p);
	KT_EXPECT_EQ(call(NR_UMOUNT, user_string("a")), 0l);
}
