/*
 * The dentry-backed directory operations: reading with the cursor, seeks,
 * entries made behind the cursor, link counts of link, rmdir and rename;
 * a tree filled from a file table, pseudo and pinned internal mounts.
 */
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"
#include <qarno/capability.h>
#include <qarno/namespace_ops.h>
#include "tree_fixture.h"

using namespace fst;
using treet::caller;

namespace {

/* What a readdir emitted, "name@pos:type" each, space separated; fills refused after limit entries. */
struct listing {
	char text[256];
	size_t len;
	int left;
	u64 dot, dotdot; /* inode numbers given for "." and ".." */
};

int collect(void *buf, const char *name, int namelen, loff_t offset, u64 ino, unsigned type)
{
	listing *l = static_cast<listing *>(buf);
	if (l->left-- == 0)
		return -EINVAL;
	if (namelen <= 2 && !memcmp(name, "..", namelen))
		(namelen == 1 ? l->dot : l->dotdot) = ino;
	l->len += snprintf(l->text + l->len, sizeof(l->text) - l->len, "%s%.*s@%lld:%u", l->len ? " " : "", namelen,
			   name, (long long)offset, type);
	return 0;
}

/* An open directory: a file over dir with its cursor, closed at the end of the scope. */
struct open_dir {
	file f = {};
	listing l;
	open_dir(dentry *dir)
	{
		f.f_path.dentry = dir;
		KT_EXPECT_EQ(dcache_dir_open(dir->d_inode, &f), 0);
	}
	~open_dir() { dcache_dir_close(dir()->d_inode, &f); }
	dentry *dir() { return f.f_path.dentry; }
	const char *read(int limit = 100)
	{
		l = {};
		l.left = limit;
		mutex_lock(&dir()->d_inode->i_mutex);
		KT_EXPECT_EQ(dcache_readdir(&f, &l, collect), 0);
		mutex_unlock(&dir()->d_inode->i_mutex);
		return l.text;
	}
};

/* Removes a pinned name as unlink(2) does, holding a reference over the call. */
void unlink(dentry *d)
{
	dget(d);
	KT_EXPECT_EQ(vfs_unlink(d->d_parent->d_inode, d), 0);
	dput(d);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_libfs, reading_a_directory_walks_the_children_with_the_cursor)
{
	treet::tree t;
	dentry *dir = t.make(t.root, "dir", S_IFDIR | 0755);
	{
		open_dir od(dir);
		KT_EXPECT_STREQ(od.read(), ".@0:4 ..@1:4");
		KT_EXPECT_EQ(od.l.dot, (u64)dir->d_inode->i_ino);
		KT_EXPECT_EQ(od.l.dotdot, (u64)t.root->d_inode->i_ino);
		KT_EXPECT_STREQ(od.read(), "");
	}
	/* Children are listed newest first; a negative one is never shown. */
	t.make(dir, "a", S_IFREG | 0644);
	t.make(dir, "d", S_IFDIR | 0755);
	dentry *neg = t.lookup(dir, "gone");
	caller dev(0, 1u << CAP_MKNOD);
	dentry *c = t.lookup(dir, "c");
	KT_ASSERT_EQ(vfs_mknod(dir->d_inode, c, S_IFCHR | 0600, 0), 0);
	dput(c);
	open_dir od(dir);
	/* A full sink stops the walk before the refused entry; the next read resumes there. */
	KT_EXPECT_STREQ(od.read(3), ".@0:4 ..@1:4 c@2:2");
	KT_EXPECT_STREQ(od.read(), "d@3:4 a@4:8");
	KT_EXPECT_EQ(od.f.f_pos, 5ll);
	/* Seeks count positive children from position 2. */
	static const struct {
		loff_t offset;
		int whence;
		loff_t result;
		const char *then;
	} seeks[] = {
		{ 3, SEEK_SET, 3, "d@3:4 a@4:8" },
		{ 2, SEEK_SET, 2, "c@2:2 d@3:4 a@4:8" },
		{ -2, SEEK_CUR, 3, "d@3:4 a@4:8" },
		{ 1, SEEK_SET, 1, "..@1:4 c@2:2 d@3:4 a@4:8" },
		{ 9, SEEK_SET, 9, "" },
		{ 0, SEEK_END, -EINVAL, "" },
		{ -1, SEEK_SET, -EINVAL, "" },
		{ 0x7fffffffffffffffll, SEEK_CUR, -EINVAL, "" }, /* past the largest position */
	};
	for (const auto &s : seeks) {
		KT_EXPECT_EQ(dcache_dir_lseek(&od.f, s.offset, s.whence), s.result);
		KT_EXPECT_STREQ(od.read(), s.then);
	}
	dput(neg);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_libfs, a_child_made_behind_the_cursor_is_seen_only_after_seeking_back)
{
	treet::tree t;
	dentry *dir = t.make(t.root, "dir", S_IFDIR | 0755);
	t.make(dir, "a", S_IFREG | 0644);
	dentry *b = t.make(dir, "b", S_IFREG | 0644);
	open_dir od(dir);
	KT_EXPECT_STREQ(od.read(3), ".@0:4 ..@1:4 b@2:8");
	/* New children go to the front of the list: behind the cursor. */
	t.make(dir, "n", S_IFREG | 0644);
	KT_EXPECT_STREQ(od.read(), "a@3:8");
	KT_EXPECT_EQ(dcache_dir_lseek(&od.f, 2, SEEK_SET), 2ll);
	KT_EXPECT_STREQ(od.read(), "n@2:8 b@3:8 a@4:8");
	/* A child removed before the cursor reached it is not shown. */
	KT_EXPECT_EQ(dcache_dir_lseek(&od.f, 3, SEEK_SET), 3ll);
	unlink(b);
	KT_EXPECT_STREQ(od.read(), "a@3:8");
}

KTEST_AT(KT_STAGE_MOUNTS, fs_libfs, link_counts_of_rmdir_and_directory_renames)
{
	treet::tree t;
	dentry *p1 = t.make(t.root, "p1", S_IFDIR | 0755);
	dentry *p2 = t.make(t.root, "p2", S_IFDIR | 0755);
	dentry *a = t.make(p1, "a", S_IFDIR | 0755);
	dentry *b = t.make(p2, "b", S_IFDIR | 0755);
	dentry *f = t.make(a, "f", S_IFREG | 0644);
	/* Only negative children and a cursor: still empty. */
	dentry *neg = t.lookup(b, "x");
	open_dir od(b);
	KT_EXPECT_EQ(simple_empty(b), 1);
	KT_EXPECT_EQ(simple_empty(p1), 0);
	dget(a);
	KT_EXPECT_EQ(vfs_rmdir(p1->d_inode, a), -ENOTEMPTY);
	dput(a);
	unlink(f);

	/* a replaces the empty b: p1 loses a's "..", p2 keeps its count, b's inode has no links left. */
	inode *p1i = p1->d_inode, *p2i = p2->d_inode, *bi = b->d_inode;
	KT_ASSERT_EQ(p1i->i_nlink, 3u);
	KT_ASSERT_EQ(p2i->i_nlink, 3u);
	ihold(bi);
	dget(a);
	dget(b);
	KT_EXPECT_EQ(vfs_rename(p1i, a, p2i, b), 0);
	KT_EXPECT_EQ(p1i->i_nlink, 2u);
	KT_EXPECT_EQ(p2i->i_nlink, 3u);
	KT_EXPECT_EQ(bi->i_nlink, 0u);
	KT_EXPECT_EQ(a->d_parent, p2);
	/* Onto a name that does not exist: the ".." link moves back. */
	dentry *back = t.lookup(p1, "back");
	KT_EXPECT_EQ(vfs_rename(p2i, a, p1i, back), 0);
	KT_EXPECT_EQ(p1i->i_nlink, 3u);
	KT_EXPECT_EQ(p2i->i_nlink, 2u);
	dput(back);
	dput(a);
	dput(b);
	iput(bi);
	dput(neg);
}

KTEST(fs_libfs, lookup_makes_negative_names_and_refuses_long_ones)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	char name[257];
	memset(name, 'n', 256);
	name[256] = 0;
	dentry *d = d_alloc_name(m.root, name);
	KT_EXPECT_EQ(simple_lookup(m.root->d_inode, d, 0), ERR_PTR<dentry>(-ENAMETOOLONG));
	dput(d);
	name[255] = 0;
	d = d_alloc_name(m.root, name);
	KT_EXPECT_NULL(simple_lookup(m.root->d_inode, d, 0));
	KT_EXPECT_NULL(d->d_inode);
	KT_EXPECT_FALSE(d_unhashed(d));
	KT_EXPECT_EQ(d->d_op, &simple_dentry_operations);
	dput(d);
	// A superblock's own operations are kept, not set a second time.
	static const dentry_operations own = {};
	m.sb->s_d_op = &own;
	d = d_alloc_name(m.root, "own");
	KT_EXPECT_NULL(simple_lookup(m.root->d_inode, d, 0));
	KT_EXPECT_EQ(d->d_op, &own);
	dput(d);
	m.sb->s_d_op = nullptr;
	KT_EXPECT_EQ(generic_read_dir(nullptr, nullptr, 1, nullptr), (ssize_t)-EISDIR);
}

namespace {

const file_operations table_fops = {};
const tree_descr files[] = {
	{ nullptr, nullptr, 0 },
	{ "one", &table_fops, 0444 },
	{ nullptr, nullptr, 0 },
	{ "three", &table_fops, 0600 },
	{ "", nullptr, 0 },
	{ "after", &table_fops, 0600 },
};

int table_fill(super_block *sb, void *, int) { return simple_fill_super(sb, 0x1234, files); }
dentry *table_mount(fs_type *t, int flags, const char *, void *data) { return mount_nodev(t, flags, data, table_fill); }
fs_type table_type = { .name = "tablefs", .mount = table_mount, .kill_sb = kill_litter_super };

} // namespace

KTEST(fs_libfs, a_file_table_fills_a_root_numbered_by_index)
{
	u64 mark = ring_mark();
	dentry *root = mount_fs(&table_type, 0, "none", nullptr);
	KT_ASSERT_FALSE(IS_ERR(root));
	size_t len;
	const char *log = ring_text_since(mark, &len);
	KT_EXPECT_STREQ(log, "simple_fill_super: tablefs passed in a files arraywith an index of 1!\n");
	KT_EXPECT_EQ(root->d_sb->s_magic, 0x1234ul);
	KT_EXPECT_EQ(root->d_inode->i_ino, 1ul);
	KT_EXPECT_EQ(root->d_inode->i_mode, S_IFDIR | 0755);
	KT_EXPECT_EQ(root->d_inode->i_nlink, 2u);
	{
		open_dir od(root);
		KT_EXPECT_STREQ(od.read(), ".@0:4 ..@1:4 three@2:8 one@3:8");
	}
	dentry *three = d_lookup(root, &(const hashed_name &)qname("three"));
	KT_ASSERT_NOT_NULL(three);
	KT_EXPECT_EQ(three->d_inode->i_ino, 3ul);
	KT_EXPECT_EQ(three->d_inode->i_mode, S_IFREG | 0600);
	KT_EXPECT_EQ(three->d_inode->i_fop, &table_fops);
	dput(three);
	super_block *sb = root->d_sb;
	dput(root);
	deactivate_super(sb);
}

namespace {

dentry *pseudo_mount(fs_type *t, int, const char *, void *)
{
	return mount_pseudo(t, "pseudo:", nullptr, &simple_dentry_operations, 0x5678);
}
int pseudo_kills;
void pseudo_kill(super_block *sb)
{
	pseudo_kills++;
	kill_anon_super(sb);
}
fs_type pseudo_type = { .name = "pseudofs", .mount = pseudo_mount, .kill_sb = pseudo_kill };

} // namespace

KTEST(fs_libfs, an_internal_mount_is_made_once_and_counted)
{
	vfsmount *mnt = nullptr;
	int count = 0;
	KT_ASSERT_EQ(simple_pin_fs(&pseudo_type, &mnt, &count), 0);
	KT_ASSERT_NOT_NULL(mnt);
	vfsmount *first = mnt;
	KT_EXPECT_EQ(simple_pin_fs(&pseudo_type, &mnt, &count), 0);
	KT_EXPECT_EQ(mnt, first);
	KT_EXPECT_EQ(count, 2);
	super_block *sb = mnt->mnt_sb;
	KT_EXPECT_EQ(sb->s_magic, 0x5678ul);
	KT_EXPECT_TRUE(sb->s_flags & MS_NOUSER);
	KT_EXPECT_EQ(sb->s_maxbytes, 8796093022207ll);
	KT_EXPECT_EQ(sb->s_op, &simple_super_operations);
	KT_EXPECT_EQ(sb->s_d_op, &simple_dentry_operations);
	KT_EXPECT_EQ(sb->s_root->d_inode->i_ino, 1ul);
	KT_EXPECT_EQ(sb->s_root->d_inode->i_mode, S_IFDIR | 0600);
	KT_EXPECT_MEMEQ(sb->s_root->d_name.name, "pseudo:", 7);
	simple_release_fs(&mnt, &count);
	KT_EXPECT_EQ(mnt, first);
	KT_EXPECT_EQ(pseudo_kills, 0);
	simple_release_fs(&mnt, &count);
	KT_EXPECT_NULL(mnt);
	KT_EXPECT_EQ(count, 0);
	/* The last release unmounts it. */
	KT_EXPECT_EQ(pseudo_kills, 1);
}

KTEST(fs_libfs, addressable_block_counts)
{
	static const struct {
		unsigned bits;
		u64 blocks;
		int result;
	} cases[] = {
		{ 3, 0, 0 },                  /* no blocks: nothing to address */
		{ 8, 1, -EINVAL },
		{ 13, 1, -EINVAL },
		{ 12, 0x100000000ull, 0 },    /* the last page index fits 32 bits */
		{ 12, 0x100000001ull, -EFBIG },
		{ 9, 0x800000000ull, 0 },
		{ 9, 0x800000001ull, -EFBIG },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(generic_check_addressable(c.bits, c.blocks), c.result);
}
