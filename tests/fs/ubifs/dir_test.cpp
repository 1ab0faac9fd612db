/*
 * UBIFS directory listings over the host's mkfs.ubifs tree: ".", "..",
 * every entry once in hash order with its position, names of one hash
 * all listed, resumed across calls and after a seek; and the end.
 */
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/namespace_ops.h>
#include <qarno/string.h>
#include <qarno/task_work.h>
#include "tests/fs/ubifs/inode_fixture.h"
#include "tests/fs/ubifs/mount_fixture.h"
#include "tests/fs/ubifs/vfs_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/net/core/caller_scope.h"

namespace {

constexpr int MAX_LISTED = 80;

struct listing {
	int n = 0;
	int room = MAX_LISTED; /* entries a call takes before it is full */
	int taken = 0;
	struct {
		char name[UBIFS_MAX_NLEN + 1];
		loff_t pos;
		u64 ino;
		unsigned type;
	} e[MAX_LISTED];
};

int fill(void *buf, const char *name, int namelen, loff_t offset, u64 ino, unsigned d_type)
{
	auto *l = static_cast<listing *>(buf);
	if (l->taken == l->room || l->n == MAX_LISTED)
		return -EINVAL;
	auto &e = l->e[l->n++];
	memcpy(e.name, name, size_t(namelen));
	e.name[namelen] = 0;
	e.pos = offset;
	e.ino = ino;
	e.type = d_type;
	l->taken++;
	return 0;
}

/* An open directory: the file, its dentry and its parent's, whose inode is the root's. */
struct open_dir {
	file f = {};
	dentry d = {}, parent = {};
	open_dir(inode *dir, inode *root)
	{
		parent.d_inode = root;
		d.d_parent = &parent;
		d.d_inode = dir;
		f.f_inode = dir;
		f.f_mapping = dir->i_mapping;
		f.f_path.dentry = &d;
	}
	~open_dir() { dir_ops()->release(f.f_inode, &f); }
	static const file_operations *dir_ops() { return &ubifs_dir_operations; }
	int readdir(listing *l)
	{
		l->taken = 0;
		return dir_ops()->readdir(&f, l, fill);
	}
};

int dir_number(const char *name)
{
	int n = 0;
	for (u32 k = 0; k < ubifs_tree_img.nentries; k++) {
		const ubifs_tree_entry &e = ubifs_tree_img.entries[k];
		if (e.is_dir) {
			n++;
			if (!strcmp(e.name, name))
				return n;
		}
	}
	return -1;
}

u32 r5(const char *name) { return key_r5_hash(name, int(strlen(name))); }

/* Each entry of the tree in directory dirno appears exactly once in l from index from on. */
int missing_or_twice(const listing &l, int from, int dirno)
{
	int bad = 0, expected = 0;
	for (u32 k = 0; k < ubifs_tree_img.nentries; k++) {
		const ubifs_tree_entry &e = ubifs_tree_img.entries[k];
		if (e.dir != dirno)
			continue;
		expected++;
		int seen = 0;
		for (int j = from; j < l.n; j++)
			seen += !strcmp(l.e[j].name, e.name);
		bad += seen != 1;
	}
	return bad + (l.n - from != expected);
}

/* What a path's inode holds: size, links and its flags as the flag ioctls give them. */
struct node_state {
	long long size = -1;
	unsigned nlink = 0;
	int flags = -1;
};

node_state state_of(const char *name)
{
	node_state st;
	path p;
	if (kern_path(name, 0, &p))
		return st;
	inode *i = p.dentry->d_inode;
	st.size = i->i_size;
	st.nlink = i->i_nlink;
	st.flags = ubifs2ioctl(ubifs_inode_of(i)->flags);
	path_put(&p);
	return st;
}

/* The set-flags ioctl on a path, the flags in kernel memory; the descriptor is gone on return. */
long set_flags(const char *name, int flags)
{
	long fd = sys_open(name, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long ret;
	{
		callert::kernel_ds ds;
		ret = sys_ioctl(unsigned(fd), 0x80046602, (unsigned long)&flags);
	}
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
	return ret;
}

/* A symbolic link made through the VFS's own call, whose targets stop short of what the file system takes. */
int symlink_to(const char *name, const char *target)
{
	path p;
	dentry *d = kern_path_create(AT_FDCWD, name, &p, 0);
	if (IS_ERR(d))
		return int(PTR_ERR(d));
	int err = vfs_symlink(p.dentry->d_inode, d, target);
	done_path_create(&p, d);
	return err;
}

const char *log_since(u64 mark)
{
	size_t len;
	return ring_text_since(mark, &len);
}

/* The entry size a name of n bytes adds to its directory. */
long long dent_sz(int n) { return (n + 64) & ~7; }

} // namespace

KTEST(ubifs_dir, a_listing_gives_dot_dotdot_then_every_entry_in_hash_order_and_ends_at_2)
{
	ubifst::vfs_volume v(ubifs_tree_img.img);
	KT_ASSERT_TRUE(v.ok());
	ubifst::mem_inode root(v, UBIFS_ROOT_INO, S_IFDIR | 0755, 160);
	open_dir od(root.i, root.i);
	static listing l;
	l = {};
	KT_EXPECT_EQ(od.readdir(&l), 0);
	KT_ASSERT_GT(l.n, 2);
	KT_EXPECT_STREQ(l.e[0].name, ".");
	KT_EXPECT_EQ(l.e[0].pos, 0);
	KT_EXPECT_EQ(l.e[0].type, DT_DIR);
	KT_EXPECT_STREQ(l.e[1].name, "..");
	KT_EXPECT_EQ(l.e[1].pos, 1);
	KT_EXPECT_EQ(l.e[1].ino, u64(UBIFS_ROOT_INO));
	KT_EXPECT_EQ(missing_or_twice(l, 2, 0), 0);
	int bad = 0;
	for (int j = 2; j < l.n; j++) {
		bad += l.e[j].pos != loff_t(r5(l.e[j].name));
		bad += j > 2 && l.e[j].pos < l.e[j - 1].pos;
		bool is_dir = l.e[j].name[0] == 'd' || !strcmp(l.e[j].name, "coll");
		bad += l.e[j].type != (is_dir ? DT_DIR : DT_REG);
	}
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(od.f.f_pos, 2);
	/* At the end, a further call lists nothing. */
	l = {};
	KT_EXPECT_EQ(od.readdir(&l), 0);
	KT_EXPECT_EQ(l.n, 0);
}

KTEST(ubifs_dir, names_of_one_hash_are_all_listed_one_call_each_and_after_a_seek_to_their_hash)
{
	ubifst::vfs_volume v(ubifs_tree_img.img);
	KT_ASSERT_TRUE(v.ok());
	int coll = dir_number("coll");
	u32 inum = v.inum_of("coll", 4);
	KT_ASSERT_NE(inum, 0u);
	ubifst::mem_inode root(v, UBIFS_ROOT_INO, S_IFDIR | 0755, 160);
	ubifst::mem_inode dir(v, inum, S_IFDIR | 0755, 160);
	static listing l;

	/* Room for one entry a call: the entry that did not fit comes first in the next call. */
	{
		open_dir od(dir.i, root.i);
		l = {};
		for (int calls = 0; calls < 20 && od.f.f_pos != 2; calls++) {
			l.room = 1;
			l.taken = 0;
			KT_EXPECT_EQ(od.readdir(&l), 0);
			l.room = MAX_LISTED;
		}
		KT_EXPECT_EQ(od.f.f_pos, 2);
		KT_ASSERT_GT(l.n, 2);
		KT_EXPECT_EQ(l.e[1].ino, u64(UBIFS_ROOT_INO));
		KT_EXPECT_EQ(missing_or_twice(l, 2, coll), 0);
	}

	/* A seek to the four-name group's hash lists the three present names of it and what hashes above. */
	const ubifs_tree_collision *group = nullptr;
	for (u32 k = 0; k < ubifs_tree_img.ncollisions; k++)
		if (!ubifs_tree_img.collisions[k].present)
			group = &ubifs_tree_img.collisions[k];
	KT_ASSERT_NOT_NULL(group);
	{
		open_dir od(dir.i, root.i);
		l = {};
		KT_EXPECT_EQ(open_dir::dir_ops()->llseek(&od.f, loff_t(group->hash), SEEK_SET), loff_t(group->hash));
		KT_EXPECT_EQ(od.readdir(&l), 0);
		int same = 0, bad = 0;
		for (int j = 0; j < l.n; j++) {
			same += l.e[j].pos == loff_t(group->hash);
			bad += l.e[j].pos < loff_t(group->hash) || l.e[j].pos != loff_t(r5(l.e[j].name));
		}
		KT_EXPECT_EQ(same, 3);
		KT_EXPECT_EQ(bad, 0);
	}

	/* Past the largest hash a position lists nothing. */
	{
		open_dir od(dir.i, root.i);
		l = {};
		od.f.f_pos = 536870912;
		KT_EXPECT_EQ(od.readdir(&l), 0);
		KT_EXPECT_EQ(l.n, 0);
	}
}

KTEST(ubifs_dir, a_name_longer_than_255_bytes_is_refused_before_the_index_is_searched)
{
	ubifst::vfs_volume v(ubifs_tree_img.img);
	KT_ASSERT_TRUE(v.ok());
	ubifst::mem_inode root(v, UBIFS_ROOT_INO, S_IFDIR | 0755, 160);
	static dentry d;
	static char name[257];
	memset(name, 'x', 256);
	d = {};
	d.d_name.name = reinterpret_cast<const unsigned char *>(name);
	d.d_name.len = 256;
	KT_EXPECT_EQ(PTR_ERR(root.i->i_op->lookup(root.i, &d, 0)), long(-ENAMETOOLONG));
}

/*
 * The namespace operations through the VFS on a fresh read-write mount:
 * sizes and link counts of directories, device and link inodes, the
 * emptiness test, directory renames between parents, and the flags a new
 * inode takes from its directory.
 */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_dir, namespace_operations_keep_sizes_link_counts_and_inherited_flags)
{
	ubifst::mounting v;
	ubifst::vfs_mount m { v.v };
	KT_ASSERT_TRUE(v.ok());
	KT_ASSERT_EQ(m.mount(0), 0L);
	node_state root = state_of("/ub");

	KT_ASSERT_EQ(sys_mkdir("/ub/da", 0755), 0L);
	node_state da = state_of("/ub/da");
	KT_EXPECT_EQ(da.size, 160LL);
	KT_EXPECT_EQ(da.nlink, 2u);
	KT_EXPECT_EQ(state_of("/ub").size, root.size + dent_sz(2));
	KT_EXPECT_EQ(state_of("/ub").nlink, root.nlink + 1);

	/* A subdirectory moved between parents takes its ".." link along; over an empty directory it does not. */
	KT_ASSERT_EQ(sys_mkdir("/ub/db", 0755), 0L);
	KT_ASSERT_EQ(sys_mkdir("/ub/da/sub", 0755), 0L);
	KT_EXPECT_EQ(state_of("/ub/da").nlink, 3u);
	KT_EXPECT_EQ(state_of("/ub/da").size, 160 + dent_sz(3));
	KT_EXPECT_EQ(sys_rename("/ub/da/sub", "/ub/db/moved"), 0L);
	KT_EXPECT_EQ(state_of("/ub/da").nlink, 2u);
	KT_EXPECT_EQ(state_of("/ub/da").size, 160LL);
	KT_EXPECT_EQ(state_of("/ub/db").nlink, 3u);
	KT_EXPECT_EQ(state_of("/ub/db").size, 160 + dent_sz(5));
	KT_ASSERT_EQ(sys_mkdir("/ub/da/empty", 0755), 0L);
	KT_EXPECT_EQ(sys_rename("/ub/db/moved", "/ub/da/empty"), 0L);
	KT_EXPECT_EQ(state_of("/ub/da").nlink, 3u);
	KT_EXPECT_EQ(state_of("/ub/db").nlink, 2u);
	KT_EXPECT_EQ(state_of("/ub/da").size, 160 + dent_sz(5));

	/* One entry is enough to make a directory not empty, for rmdir and for a rename over it. */
	KT_EXPECT_EQ(sys_rmdir("/ub/da"), long(-ENOTEMPTY));
	KT_EXPECT_EQ(sys_rename("/ub/db", "/ub/da"), long(-ENOTEMPTY));
	KT_EXPECT_EQ(sys_rmdir("/ub/da/empty"), 0L);
	KT_EXPECT_EQ(state_of("/ub/da").nlink, 2u);
	KT_EXPECT_EQ(sys_rmdir("/ub/db"), 0L);
	KT_EXPECT_EQ(state_of("/ub").nlink, root.nlink + 1);

	/* A device inode holds its 4-byte number; a FIFO and a link to "abc" hold none and 3 bytes. */
	KT_EXPECT_EQ(sys_mknod("/ub/da/chr", int(S_IFCHR | 0600), new_encode_dev(MKDEV(5, 1))), 0L);
	KT_EXPECT_EQ(sys_mknod("/ub/da/fifo", int(S_IFIFO | 0600), 0), 0L);
	KT_EXPECT_EQ(sys_symlink("abc", "/ub/da/ln"), 0L);
	KT_EXPECT_EQ(state_of("/ub/da/chr").size, 4LL);
	KT_EXPECT_EQ(state_of("/ub/da/fifo").size, 0LL);
	KT_EXPECT_EQ(state_of("/ub/da/ln").size, 3LL);
	KT_EXPECT_EQ(state_of("/ub/da").size, 160 + dent_sz(3) + dent_sz(4) + dent_sz(2));
	KT_EXPECT_EQ(sys_link("/ub/da/chr", "/ub/da/chr2"), 0L);
	KT_EXPECT_EQ(state_of("/ub/da/chr").nlink, 2u);
	KT_EXPECT_EQ(sys_unlink("/ub/da/chr2"), 0L);
	KT_EXPECT_EQ(state_of("/ub/da/chr").nlink, 1u);
	KT_EXPECT_EQ(state_of("/ub/da").size, 160 + dent_sz(3) + dent_sz(4) + dent_sz(2));

	/* Compression and the two synchronous flags pass on, dirsync only to directories; append-only does not. */
	KT_ASSERT_EQ(sys_mkdir("/ub/fl", 0755), 0L);
	KT_ASSERT_EQ(set_flags("/ub/fl", 0x4 | 0x8 | 0x20 | 0x10000), 0L);
	KT_EXPECT_EQ(state_of("/ub/fl").flags, 0x1002C);
	long fd = sys_open("/ub/fl/f", O_CREAT | O_WRONLY, 0644);
	KT_EXPECT_GE(fd, 0L);
	if (fd >= 0)
		sys_close(unsigned(fd));
	KT_EXPECT_EQ(sys_mkdir("/ub/fl/d", 0755), 0L);
	KT_EXPECT_EQ(state_of("/ub/fl/f").flags, 0xC);
	KT_EXPECT_EQ(state_of("/ub/fl/d").flags, 0x1000C);
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(dbg_check_filesystem(m.info()), 0);
	KT_ASSERT_EQ(m.unmount(), 0L);
}

/* Targets up to a page long fit an inode; inode numbers run out at the hard limit, with warnings before it. */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_dir, symlink_targets_and_inode_numbers_have_their_limits)
{
	ubifst::mounting v;
	ubifst::vfs_mount m { v.v };
	KT_ASSERT_TRUE(v.ok());
	KT_ASSERT_EQ(m.mount(0), 0L);
	static char target[4098];
	memset(target, 't', 4097);
	target[4097] = 0;
	KT_EXPECT_EQ(symlink_to("/ub/long", target), -ENAMETOOLONG);
	target[4096] = 0;
	KT_EXPECT_EQ(symlink_to("/ub/long", target), 0);
	KT_EXPECT_EQ(state_of("/ub/long").size, 4096LL);

	ubifs_fs_info *c = m.info();
	u32 saved = c->highest_inum;
	c->highest_inum = 0xFFF00000u;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sys_mkdir("/ub/late", 0755), 0L);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "UBIFS warning (pid 1): ubifs_new_inode: running out of inode numbers "
							 "(current 4293918720, max 4294967040)\n"));
	c->highest_inum = 0xFFFFFF00u;
	mark = ring_mark();
	KT_EXPECT_EQ(sys_mkdir("/ub/none", 0755), long(-EINVAL));
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "UBIFS error (pid 1): ubifs_new_inode: out of inode numbers\n"));
	KT_EXPECT_EQ(c->highest_inum, 0xFFFFFF00u);
	KT_EXPECT_EQ(state_of("/ub/none").nlink, 0u);
	KT_EXPECT_EQ(sys_rmdir("/ub/late"), 0L);
	/* Nothing numbered above it is left. */
	c->highest_inum = saved;
	KT_ASSERT_EQ(m.unmount(), 0L);
}

/* With the flash full, creations fail but deletions go on, and the room they free is budgeted afresh. */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_dir, unlink_and_rmdir_go_on_when_full_and_clear_the_no_space_flags)
{
	ubifst::mounting v;
	ubifst::vfs_mount m { v.v };
	KT_ASSERT_TRUE(v.ok());
	KT_ASSERT_EQ(m.mount(0), 0L);
	KT_ASSERT_EQ(sys_mkdir("/ub/d", 0755), 0L);
	KT_ASSERT_EQ(sys_mknod("/ub/f", int(S_IFIFO | 0600), 0), 0L);
	ubifs_fs_info *c = m.info();
	struct step {
		long (*remove)();
		const char *gone;
	};
	static const step steps[] = {
		{ [] { return sys_unlink("/ub/f"); }, "/ub/f" },
		{ [] { return sys_rmdir("/ub/d"); }, "/ub/d" },
	};
	for (const step &s : steps) {
		c->nospace = c->nospace_rp = 1;
		KT_EXPECT_EQ(sys_mkdir("/ub/n", 0755), long(-ENOSPC));
		KT_EXPECT_EQ(s.remove(), 0L);
		KT_EXPECT_EQ(c->nospace + c->nospace_rp, 0u);
		KT_EXPECT_EQ(state_of(s.gone).nlink, 0u);
		KT_EXPECT_EQ(sys_mkdir("/ub/n", 0755), 0L);
		KT_EXPECT_EQ(sys_rmdir("/ub/n"), 0L);
	}
	KT_EXPECT_EQ(state_of("/ub").size, 160LL);
	KT_EXPECT_EQ(dbg_check_filesystem(c), 0);
	KT_ASSERT_EQ(m.unmount(), 0L);
}
