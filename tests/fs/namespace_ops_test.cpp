/*
 * The name operations on dentries of a "rootfs" instance: their rules
 * as one table, what a successful operation leaves behind, and the order
 * and trap of lock_rename.
 */
#include <qarno/capability.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/mutex.h>
#include <qarno/namespace_ops.h>
#include <qarno/printk.h>
#include "tests/fs/tree_fixture.h"
#include "tests/kernel/sleep_fixture.h"

using treet::caller;

namespace {

constexpr u32 NONE = 0, MKNOD = 1u << CAP_MKNOD, FOWNER = 1u << CAP_FOWNER;

/*
 * /d/f, /e (empty), /g and /h (two names of one file), and the sticky
 * /s of uid 100 holding "mine" of uid 200 and "theirs" of uid 300.
 */
struct std_tree : treet::tree {
	dentry *d, *f, *e, *g, *h, *s, *mine, *theirs;
	std_tree()
	{
		d = make(root, "d", S_IFDIR | 0755);
		f = make(d, "f", S_IFREG | 0644);
		e = make(root, "e", S_IFDIR | 0755);
		g = make(root, "g", S_IFREG | 0644);
		h = lookup(root, "h");
		dir()->i_op->link(g, dir(), h);
		dput(h);
		s = make(root, "s", S_IFDIR | 01777, 100);
		mine = make(s, "mine", S_IFREG | 0644, 200);
		theirs = make(s, "theirs", S_IFREG | 0644, 300);
	}
	inode *dir() { return root->d_inode; }
	/* A negative child of dir for the name, its reference given back after op. */
	template <typename F> int with_new(dentry *dir, const char *name, F op)
	{
		dentry *n = lookup(dir, name);
		int r = op(n);
		dput(n);
		return r;
	}
	/* op's result with a reference on d, as every caller that found d holds one. */
	template <typename F> int held(dentry *d, F op)
	{
		dget(d);
		int r = op();
		dput(d);
		return r;
	}
	/* op's result while something is mounted on m. */
	template <typename F> int mounted_on(dentry *m, F op)
	{
		m->d_flags |= DCACHE_MOUNTED;
		int r = op();
		m->d_flags &= ~DCACHE_MOUNTED;
		return r;
	}
};

} // namespace

KTEST(fs_namespace_ops, rules_of_the_name_operations)
{
	const struct {
		const char *what;
		u32 fsuid, caps;
		int (*run)(std_tree &t);
		int want;
	} cases[] = {
		{ "mkdir over a name", 0, NONE, [](std_tree &t) { return vfs_mkdir(t.dir(), t.d, 0755); }, -EEXIST },
		{ "create without write permission", 200, NONE,
		  [](std_tree &t) { return t.with_new(t.root, "n", [&](dentry *n) { return vfs_create(t.dir(), n, 0644, true); }); },
		  -EACCES },
		{ "mkdir in a removed directory", 0, NONE,
		  [](std_tree &t) {
			  /* Held twice, as by a walk and a working directory: it stays positive. */
			  dget(dget(t.e));
			  vfs_rmdir(t.dir(), t.e);
			  int r = t.with_new(t.e, "n", [&](dentry *n) { return vfs_mkdir(t.e->d_inode, n, 0755); });
			  dput(t.e);
			  dput(t.e);
			  return r;
		  },
		  -ENOENT },
		{ "mkdir at the link limit", 0, NONE,
		  [](std_tree &t) {
			  t.sb->s_max_links = t.dir()->i_nlink;
			  return t.with_new(t.root, "n", [&](dentry *n) { return vfs_mkdir(t.dir(), n, 0755); });
		  },
		  -EMLINK },
		{ "rmdir of a directory with children", 0, NONE, [](std_tree &t) { return vfs_rmdir(t.dir(), t.d); }, -ENOTEMPTY },
		{ "rmdir of the root", 0, NONE, [](std_tree &t) { return vfs_rmdir(t.dir(), t.root); }, -EBUSY },
		{ "rmdir of a file", 0, NONE, [](std_tree &t) { return vfs_rmdir(t.dir(), t.g); }, -ENOTDIR },
		{ "unlink of a directory", 0, NONE, [](std_tree &t) { return vfs_unlink(t.dir(), t.e); }, -EISDIR },
		{ "link to a directory", 0, NONE,
		  [](std_tree &t) { return t.with_new(t.root, "n", [&](dentry *n) { return vfs_link(t.e, t.dir(), n); }); },
		  -EPERM },
		{ "link across instances", 0, NONE,
		  [](std_tree &t) {
			  treet::tree other;
			  return t.with_new(other.root, "n", [&](dentry *n) { return vfs_link(t.g, other.root->d_inode, n); });
		  },
		  -EXDEV },
		{ "link to a file whose last name went", 0, NONE,
		  [](std_tree &t) {
			  dget(dget(t.f)); /* still open: the name stays positive, its inode without links */
			  vfs_unlink(t.d->d_inode, t.f);
			  int r = t.with_new(t.root, "n", [&](dentry *n) { return vfs_link(t.f, t.dir(), n); });
			  dput(t.f);
			  dput(t.f);
			  return r;
		  },
		  -ENOENT },
		{ "mknod of a character device without the capability", 0, NONE,
		  [](std_tree &t) {
			  return t.with_new(t.root, "n", [&](dentry *n) { return vfs_mknod(t.dir(), n, S_IFCHR | 0600, MKDEV(1, 3)); });
		  },
		  -EPERM },
		{ "mknod of a character device with it", 0, MKNOD,
		  [](std_tree &t) {
			  return t.with_new(t.root, "n", [&](dentry *n) { return vfs_mknod(t.dir(), n, S_IFCHR | 0600, MKDEV(1, 3)); });
		  },
		  0 },
		{ "mknod of a FIFO needs nothing", 0, NONE,
		  [](std_tree &t) {
			  return t.with_new(t.root, "n", [&](dentry *n) { return vfs_mknod(t.dir(), n, S_IFIFO | 0600, 0); });
		  },
		  0 },
		/* Sticky directory: only the file's owner, the directory's owner or CAP_FOWNER remove. */
		{ "sticky: another's file", 200, NONE, [](std_tree &t) { return vfs_unlink(t.s->d_inode, t.theirs); }, -EPERM },
		{ "sticky: one's own file", 200, NONE, [](std_tree &t) { return t.held(t.mine, [&] { return vfs_unlink(t.s->d_inode, t.mine); }); }, 0 },
		{ "sticky: the directory's owner", 100, NONE, [](std_tree &t) { return t.held(t.theirs, [&] { return vfs_unlink(t.s->d_inode, t.theirs); }); }, 0 },
		{ "sticky: CAP_FOWNER", 200, FOWNER, [](std_tree &t) { return t.held(t.theirs, [&] { return vfs_unlink(t.s->d_inode, t.theirs); }); }, 0 },
		{ "sticky: renaming another's file away", 200, NONE,
		  [](std_tree &t) {
			  return t.with_new(t.s, "n", [&](dentry *n) { return vfs_rename(t.s->d_inode, t.theirs, t.s->d_inode, n); });
		  },
		  -EPERM },
		/* Something mounted on a name keeps it. */
		{ "rmdir of a mount point", 0, NONE,
		  [](std_tree &t) { return t.mounted_on(t.e, [&] { return vfs_rmdir(t.dir(), t.e); }); }, -EBUSY },
		{ "unlink of a mount point", 0, NONE,
		  [](std_tree &t) { return t.mounted_on(t.g, [&] { return vfs_unlink(t.dir(), t.g); }); }, -EBUSY },
		{ "rename onto a mount point", 0, NONE,
		  [](std_tree &t) {
			  dentry *n = t.make(t.d, "sub", S_IFDIR | 0755);
			  return t.mounted_on(t.e, [&] { return vfs_rename(t.d->d_inode, n, t.dir(), t.e); });
		  },
		  -EBUSY },
		{ "rename of a directory onto one with children", 0, NONE,
		  [](std_tree &t) { return vfs_rename(t.dir(), t.e, t.dir(), t.d); }, -ENOTEMPTY },
		{ "rename of a file onto a directory", 0, NONE, [](std_tree &t) { return vfs_rename(t.dir(), t.g, t.dir(), t.e); }, -EISDIR },
		{ "rename of a directory onto a file", 0, NONE, [](std_tree &t) { return vfs_rename(t.dir(), t.e, t.d->d_inode, t.f); }, -ENOTDIR },
		{ "rename of a directory into a parent at the link limit", 0, NONE,
		  [](std_tree &t) {
			  t.sb->s_max_links = t.d->d_inode->i_nlink;
			  return t.with_new(t.d, "n", [&](dentry *n) { return vfs_rename(t.dir(), t.e, t.d->d_inode, n); });
		  },
		  -EMLINK },
		{ "rename onto another name of the same file changes nothing", 0, NONE,
		  [](std_tree &t) {
			  int r = vfs_rename(t.dir(), t.g, t.dir(), t.h);
			  return r ? r : (t.g->d_inode == t.h->d_inode && t.g->d_inode->i_nlink == 2 ? 0 : -1);
		  },
		  0 },
	};
	for (const auto &c : cases) {
		std_tree t;
		caller who(c.fsuid, c.caps);
		int got = c.run(t);
		if (got != c.want)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(got, c.want);
	}
}

KTEST(fs_namespace_ops, successful_operations_leave_the_tree_and_counts_right)
{
	std_tree t;
	inode *root = t.dir();
	KT_ASSERT_EQ(root->i_nlink, 5u); /* ".", and "..": d, e, s */

	/* mkdir keeps the permission and sticky bits only. */
	dentry *n = t.lookup(t.root, "n");
	KT_ASSERT_EQ(vfs_mkdir(root, n, 07777), 0);
	KT_EXPECT_EQ(n->d_inode->i_mode, S_IFDIR | 01777);
	KT_EXPECT_EQ(root->i_nlink, 6u);
	/* rmdir: the inode dead, the name negative, the parent's link gone. */
	inode *ni = n->d_inode;
	ihold(ni);
	KT_ASSERT_EQ(vfs_rmdir(root, n), 0);
	KT_EXPECT_NULL(n->d_inode);
	KT_EXPECT_TRUE(ni->i_flags & S_DEAD);
	KT_EXPECT_EQ(ni->i_nlink, 0u);
	KT_EXPECT_EQ(root->i_nlink, 5u);
	iput(ni);
	dput(n);

	/* create makes a regular file whatever type bits are asked for. */
	dentry *c = t.lookup(t.root, "c");
	KT_ASSERT_EQ(vfs_create(root, c, S_IFDIR | 0640, true), 0);
	KT_EXPECT_EQ(c->d_inode->i_mode, S_IFREG | 0640);
	/* link: one more name; unlink of one leaves the other. */
	dentry *l = t.lookup(t.d, "l");
	KT_ASSERT_EQ(vfs_link(c, t.d->d_inode, l), 0);
	KT_EXPECT_EQ(l->d_inode, c->d_inode);
	KT_EXPECT_EQ(c->d_inode->i_nlink, 2u);
	inode *ci = c->d_inode;
	KT_ASSERT_EQ(vfs_unlink(root, c), 0);
	KT_EXPECT_NULL(c->d_inode);
	KT_EXPECT_EQ(ci->i_nlink, 1u);
	dput(c);

	/* rename of a directory to another parent takes its ".." link along, and the name follows. */
	KT_ASSERT_EQ(vfs_rename(root, t.e, t.d->d_inode, l), -ENOTDIR); /* l is a file */
	dentry *m = t.lookup(t.d, "m");
	KT_ASSERT_EQ(vfs_rename(root, t.e, t.d->d_inode, m), 0);
	KT_EXPECT_EQ(root->i_nlink, 4u);
	KT_EXPECT_EQ(t.d->d_inode->i_nlink, 3u);
	KT_EXPECT_EQ(t.e->d_parent, t.d);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(t.e->d_name.name), "m");
	dput(m);
	dentry *e2 = t.lookup(t.d, "m");
	KT_EXPECT_EQ(e2, t.e);
	dput(e2);
	dentry *gone = t.lookup(t.root, "e");
	KT_EXPECT_NULL(gone->d_inode);
	dput(gone);

	/* rename over a file: the replaced file loses its name. */
	inode *fi = t.f->d_inode;
	ihold(fi);
	dget(t.f);
	KT_ASSERT_EQ(vfs_rename(t.d->d_inode, l, t.d->d_inode, t.f), 0);
	KT_EXPECT_EQ(fi->i_nlink, 0u);
	dentry *f2 = t.lookup(t.d, "f");
	KT_EXPECT_EQ(f2, l);
	KT_EXPECT_EQ(f2->d_inode, ci);
	dput(f2);
	dput(t.f);
	iput(fi);
	dput(l);

	/* symlink keeps its text as given, dangling or relative. */
	dentry *sl = t.lookup(t.root, "sl");
	KT_ASSERT_EQ(vfs_symlink(root, sl, "../no/such"), 0);
	KT_EXPECT_EQ(sl->d_inode->i_mode, S_IFLNK | 0777);
	KT_EXPECT_STREQ(walkt::link_text(sl->d_inode).s, "../no/such");
	dput(sl);
	/* mknod keeps the device number. */
	caller dev(0, MKNOD);
	dentry *nd = t.lookup(t.root, "null");
	KT_ASSERT_EQ(vfs_mknod(root, nd, S_IFCHR | 0666, MKDEV(1, 3)), 0);
	KT_EXPECT_EQ(nd->d_inode->i_rdev, MKDEV(1, 3));
	dput(nd);
}

namespace {

struct rename_locker {
	dentry *p1, *p2, *trap;
};

long lock_and_unlock(void *arg)
{
	auto *r = static_cast<rename_locker *>(arg);
	r->trap = lock_rename(r->p1, r->p2);
	unlock_rename(r->p1, r->p2);
	return 0;
}

} // namespace

KTEST(fs_namespace_ops, lock_rename_locks_ancestor_first_and_returns_the_trap)
{
	treet::tree t;
	dentry *a = t.make(t.root, "a", S_IFDIR | 0755);
	dentry *b = t.make(a, "b", S_IFDIR | 0755);
	dentry *c = t.make(b, "c", S_IFDIR | 0755);
	dentry *x = t.make(t.root, "x", S_IFDIR | 0755);
	mutex *rename_mutex = &t.sb->s_vfs_rename_mutex;

	/* One directory: its mutex only. */
	KT_EXPECT_NULL(lock_rename(a, a));
	KT_EXPECT_TRUE(mutex_is_locked(&a->d_inode->i_mutex));
	KT_EXPECT_FALSE(mutex_is_locked(rename_mutex));
	unlock_rename(a, a);
	KT_EXPECT_FALSE(mutex_is_locked(&a->d_inode->i_mutex));

	/*
	 * A thread locks while the test holds the mutex that must come
	 * second: it stops there, holding the rename mutex and the first.
	 */
	const struct {
		dentry *p1, *p2, *first, *trap;
	} cases[] = {
		{ c, a, a, b },          /* the old parent above the new: its child toward the new */
		{ a, c, a, b },          /* the new parent above the old */
		{ t.root, c, t.root, a },
		{ x, c, x, nullptr },    /* unrelated: the new parent first */
		{ c, x, c, nullptr },
	};
	for (const auto &k : cases) {
		dentry *second = k.first == k.p1 ? k.p2 : k.p1;
		mutex_lock(&second->d_inode->i_mutex);
		rename_locker r = { k.p1, k.p2, ERR_PTR<dentry>(-1) };
		sleept::thread *th = sleept::spawn(lock_and_unlock, &r);
		KT_EXPECT_FALSE(th->done);
		KT_EXPECT_TRUE(mutex_is_locked(rename_mutex));
		KT_EXPECT_TRUE(mutex_is_locked(&k.first->d_inode->i_mutex));
		mutex_unlock(&second->d_inode->i_mutex);
		sleept::settle();
		KT_EXPECT_TRUE(th->done);
		KT_EXPECT_EQ(r.trap, k.trap);
		KT_EXPECT_FALSE(mutex_is_locked(rename_mutex));
		KT_EXPECT_FALSE(mutex_is_locked(&k.p1->d_inode->i_mutex));
		KT_EXPECT_FALSE(mutex_is_locked(&k.p2->d_inode->i_mutex));
	}
}
