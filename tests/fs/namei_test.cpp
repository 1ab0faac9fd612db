/*
 * The path walk over a small tree: the shapes of names as one table, the
 * limits on lengths, "..", search permission, descriptors as starting
 * points, the lock-free walk giving way to the reference walk, and names
 * that only begin with dots.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>
#include "tests/fs/walk_fixture.h"

using walkt::tree;

namespace {

/* /a/b/c, /a/f, /d; pinned by the tree. */
void grow(tree &t)
{
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	KT_ASSERT_EQ(t.mkdir("a/b"), 0);
	KT_ASSERT_EQ(t.mkdir("a/b/c"), 0);
	KT_ASSERT_EQ(t.create("a/f"), 0);
	KT_ASSERT_EQ(t.mkdir("d"), 0);
}

/* A revalidation that records the mode it was asked in and answers as told while lock-free. */
struct reval_log {
	int lock_free, reference;
	int rcu_answer;  /* its answer while lock-free */
	bool bump;       /* while lock-free, change the dentry as a rename would */
};
reval_log rv;

int revalidate(dentry *d, unsigned flags)
{
	if (!(flags & WALK_RCU)) {
		rv.reference++;
		return 1;
	}
	rv.lock_free++;
	if (rv.bump) {
		write_seqcount_begin(&d->d_seq);
		write_seqcount_end(&d->d_seq);
	}
	return rv.rcu_answer;
}

const dentry_operations reval_ops = { .d_revalidate = revalidate };

/* An automount point that mounts a new instance on itself. */
int automounts;
vfsmount *automounted;
vfsmount *automount(path *)
{
	automounts++;
	automounted = walkt::new_instance();
	return mntget(automounted); /* the tree's reference and the walk's */
}

const dentry_operations auto_ops = { .d_automount = automount };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, names_of_every_shape_reach_their_place_or_fail_exactly)
{
	tree t;
	grow(t);
	inode *root = t.root->d_inode, *a = t.at("/a"), *b = t.at("/a/b"), *c = t.at("/a/b/c"), *f = t.at("/a/f");
	KT_ASSERT_NOT_NULL(c);
	KT_ASSERT_NOT_NULL(f);
	static const struct {
		const char *name;
		unsigned flags;
		int err;
		int where; /* 0 root, 1 a, 2 b, 3 c, 4 f */
	} cases[] = {
		{ "/", 0, 0, 0 },
		{ "///", 0, 0, 0 },
		{ "a", 0, 0, 1 },
		{ "/a/b/c", 0, 0, 3 },
		{ "a//b///c", 0, 0, 3 },
		{ "a/b/c/", 0, 0, 3 },
		{ "a/b/c//", 0, 0, 3 },
		{ "a/./b/.", 0, 0, 2 },
		{ "a/b/c/..", 0, 0, 2 },
		{ "a/b/../../a/f", 0, 0, 4 },
		{ "..", 0, 0, 0 },
		{ "/../../..", 0, 0, 0 },
		{ "/../a", 0, 0, 1 },
		{ "a/b/.", WALK_DIRECTORY, 0, 2 },
		{ "a/f", 0, 0, 4 },
		{ "a/f/", 0, -ENOTDIR, 0 },
		{ "a/f/.", 0, -ENOTDIR, 0 },
		{ "a/f/x", 0, -ENOTDIR, 0 },
		{ "a/f", WALK_DIRECTORY, -ENOTDIR, 0 },
		{ "a/x", 0, -ENOENT, 0 },
		{ "a/x/b", 0, -ENOENT, 0 },
		{ "x/", 0, -ENOENT, 0 },
	};
	inode *places[] = { root, a, b, c, f };
	for (const auto &k : cases) {
		path p;
		int err = kern_path(k.name, k.flags, &p);
		if (err != k.err || (!err && p.dentry->d_inode != places[k.where]))
			pr_info("walking \"%s\"\n", k.name);
		KT_EXPECT_EQ(err, k.err);
		if (err)
			continue;
		KT_EXPECT_EQ(p.dentry->d_inode, places[k.where]);
		KT_EXPECT_EQ(p.mnt, t.mnt);
		path_put(&p);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, a_component_of_256_bytes_is_too_long)
{
	tree t;
	char name[PATH_MAX + 8];
	memset(name, 'n', 256);
	name[256] = 0;
	path p;
	KT_EXPECT_EQ(kern_path(name, 0, &p), -ENAMETOOLONG);
	name[255] = 0;
	KT_EXPECT_EQ(kern_path(name, 0, &p), -ENOENT);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, a_directory_without_search_right_hides_even_cached_names)
{
	tree t;
	grow(t);
	inode *b = t.at("a/b");
	b->i_mode = S_IFDIR | 0700; /* owner root */
	KT_ASSERT_NOT_NULL(t.at("a/b/c")); /* now cached */
	static const struct {
		u32 caps;
		int want;
	} cases[] = {
		{ 0, -EACCES },
		{ 1u << CAP_DAC_READ_SEARCH, 0 },
		{ 1u << CAP_DAC_OVERRIDE, 0 },
	};
	for (const auto &k : cases) {
		cred *c = prepare_creds();
		c->fsuid = 100;
		c->fsgid = 100;
		c->cap_effective = kernel_cap_t{ { k.caps, 0 } };
		const cred *old = override_creds(c);
		path p;
		int err = kern_path("a/b/c", 0, &p);
		KT_EXPECT_EQ(err, k.want);
		if (!err)
			path_put(&p);
		/* The directory itself is still reached: only its names are hidden. */
		KT_EXPECT_EQ(kern_path("a/b", 0, &p), 0);
		path_put(&p);
		revert_creds(old);
		put_cred(c);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, dotdot_stays_inside_a_changed_root_and_at_the_top_of_a_tree)
{
	tree t;
	grow(t);
	path a;
	KT_ASSERT_EQ(kern_path("a", 0, &a), 0);
	set_fs_root(current->fs, &a);
	/* pwd is still the tree's top, outside the new root: ".." there has nowhere to go. */
	static const struct {
		const char *name;
		const char *from_top; /* where it lands, as a name below the old top */
	} cases[] = {
		{ "/..", "a" },
		{ "/../../f", "a/f" },
		{ "/b/c/../../..", "a" },
		{ "/", "a" },
		{ "..", "" },
		{ "../d", "d" },
	};
	for (const auto &k : cases) {
		path p;
		KT_ASSERT_EQ(kern_path(k.name, 0, &p), 0);
		dentry *want = mntt::at(t.mnt, k.from_top); /* by the cache alone */
		if (p.dentry != want)
			pr_info("walking \"%s\"\n", k.name);
		KT_EXPECT_EQ(p.dentry, want);
		path_put(&p);
	}
	path_put(&a);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, the_lock_free_walk_gives_way_to_references_when_it_cannot_go_on)
{
	tree t;
	grow(t);
	walkt::set_d_op(mntt::at(t.mnt, "a"), &reval_ops);
	inode *b = t.at("a/b");
	static const struct {
		int rcu_answer;
		bool bump;
		int lock_free, reference; /* revalidations of "a" */
	} cases[] = {
		{ 1, false, 1, 0 },       /* valid: no reference is ever taken on the way */
		{ -ECHILD, false, 1, 1 }, /* converted in place, asked again with references */
		{ 0, false, 1, 0 },       /* converted, trusted without asking again */
		{ 1, true, 1, 1 },        /* changed meanwhile: started again in reference mode */
	};
	for (const auto &k : cases) {
		rv = { 0, 0, k.rcu_answer, k.bump };
		path p;
		KT_EXPECT_EQ(kern_path("a/b", 0, &p), 0);
		KT_EXPECT_EQ(p.dentry->d_inode, b);
		path_put(&p);
		KT_EXPECT_EQ(rv.lock_free, k.lock_free);
		KT_EXPECT_EQ(rv.reference, k.reference);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, mounts_are_crossed_going_down_and_left_by_dotdot)
{
	tree t;
	grow(t);
	vfsmount *m = walkt::new_instance();
	KT_ASSERT_EQ(mntt::add_mount(m, t.mnt, "d"), 0);
	/* Made through the mount point. */
	KT_ASSERT_EQ(t.mkdir("d/a"), 0);
	KT_ASSERT_EQ(t.mkdir("d/a/x"), 0);
	KT_ASSERT_EQ(t.create("d/f"), 0);
	KT_ASSERT_EQ(m->mnt_root->d_inode->i_nlink, 3u);
	path d = { t.mnt, mntt::at(t.mnt, "d") };
	static const struct {
		const char *name;
		bool in_mount; /* else in the tree */
		const char *at;
	} cases[] = {
		{ "d", true, "" },
		{ "/d/", true, "" },
		{ "d/a/x", true, "a/x" },
		{ "d/a/x/../../f", true, "f" },
		{ "d/..", false, "" },
		{ "d/a/../..", false, "" },
		{ "d/../a/b", false, "a/b" },
		{ "d/../d/a", true, "a" },
	};
	/* Lock-free, then with the mount point forcing reference mode. */
	for (int pass = 0; pass < 2; pass++) {
		if (pass) {
			walkt::set_d_op(d.dentry, &reval_ops);
			rv = { 0, 0, -ECHILD, false };
		}
		for (const auto &k : cases) {
			vfsmount *want_mnt = k.in_mount ? m : t.mnt;
			dentry *want = mntt::at(want_mnt, k.at);
			path p;
			KT_ASSERT_EQ(kern_path(k.name, 0, &p), 0);
			if (p.mnt != want_mnt || p.dentry != want)
				pr_info("walking \"%s\" (pass %d)\n", k.name, pass);
			KT_EXPECT_EQ(p.mnt, want_mnt);
			KT_EXPECT_EQ(p.dentry, want);
			path_put(&p);
		}
	}
	KT_EXPECT_GT(rv.reference, 0);

	/* Stepping down by hand: one mount at a time, or through a stack of them. */
	vfsmount *top = walkt::new_instance();
	KT_ASSERT_EQ(mntt::add_mount_at(top, m, m->mnt_root), 0);
	path p = { mntget(t.mnt), dget(d.dentry) };
	KT_EXPECT_EQ(follow_down_one(&p), 1);
	KT_EXPECT_EQ(p.mnt, m);
	KT_EXPECT_EQ(p.dentry, m->mnt_root);
	path_put(&p);
	p = { mntget(t.mnt), dget(d.dentry) };
	KT_EXPECT_EQ(follow_down(&p), 0);
	KT_EXPECT_EQ(p.mnt, top);
	KT_EXPECT_EQ(p.dentry, top->mnt_root);
	KT_EXPECT_EQ(follow_down_one(&p), 0);
	path_put(&p);
	mntt::umount(m);
	KT_EXPECT_FALSE(d_mountpoint(d.dentry));
	KT_ASSERT_EQ(kern_path("d", 0, &p), 0);
	KT_EXPECT_EQ(p.mnt, t.mnt);
	path_put(&p);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, an_automount_point_is_not_triggered_by_a_lookup_of_itself_alone)
{
	tree t;
	KT_ASSERT_EQ(t.mkdir("auto"), 0);
	dentry *point = mntt::at(t.mnt, "auto");
	walkt::set_d_op(point, &auto_ops);
	point->d_flags |= DCACHE_NEED_AUTOMOUNT; /* as an S_AUTOMOUNT inode's dentry gets */
	automounts = 0;
	path p;
	KT_ASSERT_EQ(kern_path("auto", WALK_FOLLOW, &p), 0);
	KT_EXPECT_EQ(automounts, 0);
	KT_EXPECT_EQ(p.dentry, point);
	path_put(&p);
	KT_ASSERT_EQ(kern_path("auto/", 0, &p), 0);
	KT_EXPECT_EQ(automounts, 1);
	KT_EXPECT_EQ(p.mnt, automounted);
	KT_EXPECT_EQ(p.dentry, automounted->mnt_root);
	path_put(&p);
	/* Mounted now: crossed like any mount, and not triggered again. */
	KT_ASSERT_EQ(kern_path("auto", 0, &p), 0);
	KT_EXPECT_EQ(p.mnt, automounted);
	path_put(&p);
	KT_ASSERT_EQ(kern_path("auto/..", 0, &p), 0);
	KT_EXPECT_EQ(p.dentry, t.root);
	path_put(&p);
	KT_EXPECT_EQ(automounts, 1);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, names_that_begin_with_dots_but_are_longer_are_ordinary)
{
	tree t;
	grow(t);
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	path q;
	KT_EXPECT_EQ(kern_path("a/...", 0, &q), -ENOENT); /* not a's grandparent */
	KT_EXPECT_EQ(kern_path("a/..b", 0, &q), -ENOENT);
	KT_ASSERT_EQ(t.mkdir("a/..foo"), 0);
	KT_ASSERT_EQ(t.create("a/..."), 0);
	KT_ASSERT_EQ(t.symlink("a/.l", "..."), 0);
	file *f = filp_open("a/b/..new", O_WRONLY | O_CREAT | O_EXCL, 0644);
	KT_ASSERT_FALSE(IS_ERR(f));
	fput(f);
	task_work_run();
	flush_delayed_fput();
	inode *dotdotfoo = t.at("a/..foo"), *dots = t.at("a/..."), *made = t.at("a/b/..new");
	KT_ASSERT_NOT_NULL(dotdotfoo);
	KT_ASSERT_NOT_NULL(made);
	KT_EXPECT_TRUE(S_ISDIR(dotdotfoo->i_mode));
	KT_EXPECT_TRUE(S_ISREG(dots->i_mode));
	static const struct {
		const char *name;
		int err;
		inode *const *at;
	} cases[] = {
		{ "a/..foo/..", 0, nullptr },     /* a itself */
		{ "a/..foo/../...", 0, &dots },
		{ "a/.l", 0, &dots },
		{ "a/.../", -ENOTDIR, nullptr },
		{ "a/.../..", -ENOTDIR, nullptr },
		{ "a/b/..new", 0, &made },
		{ "..foo", -ENOENT, nullptr },    /* made in a, not at the top */
		{ "a/b/...", -ENOENT, nullptr },
		{ "a/....", -ENOENT, nullptr },
	};
	inode *a = t.at("a");
	for (const auto &k : cases) {
		path p;
		int err = kern_path(k.name, WALK_FOLLOW, &p);
		if (err != k.err)
			pr_info("walking \"%s\"\n", k.name);
		KT_EXPECT_EQ(err, k.err);
		if (err)
			continue;
		KT_EXPECT_EQ(p.dentry->d_inode, k.at ? *k.at : a);
		path_put(&p);
	}
	/* Removed by their names, from where they were made; ".." itself is still refused. */
	KT_EXPECT_EQ(sys_rmdir("a/..foo/.."), (long)-ENOTEMPTY);
	KT_EXPECT_EQ(sys_unlink("a/..."), 0l);
	KT_EXPECT_EQ(sys_unlink("a/.l"), 0l);
	KT_EXPECT_EQ(sys_unlink("a/b/..new"), 0l);
	KT_EXPECT_EQ(sys_rmdir("a/..foo"), 0l);
	KT_EXPECT_NULL(t.at("a/..."));
	KT_EXPECT_NULL(t.at("a/..foo"));
	KT_EXPECT_NOT_NULL(t.at("a/b/c"));
	set_addr_limit(old_limit);
}

namespace {

/* A weak revalidation that counts its calls and answers as told. */
int weak_calls, weak_answer;
int weak_revalidate(dentry *, unsigned)
{
	weak_calls++;
	return weak_answer;
}
const dentry_operations weak_ops = { .d_weak_revalidate = weak_revalidate };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, only_a_walk_whose_last_step_jumped_asks_the_weak_revalidation)
{
	tree t;
	grow(t);
	vfsmount *m = walkt::new_instance();
	KT_ASSERT_EQ(mntt::add_mount(m, t.mnt, "d"), 0);
	dentry *a = mntt::at(t.mnt, "a");
	walkt::set_d_op(a, &weak_ops);
	walkt::set_d_op(m->mnt_root, &weak_ops);
	path pa = { t.mnt, a };
	set_fs_pwd(current->fs, &pa); /* the tree puts its own back */
	static const struct {
		const char *name;
		int answer;
		int err;
		int calls;
	} cases[] = {
		{ "/a", 0, 0, 0 },         /* reached by its name */
		{ "b/../b/..", 1, 0, 1 },  /* by ".." */
		{ ".", 1, 0, 1 },          /* the start itself */
		{ "b/../.", 1, 0, 1 },     /* "." keeps the jump */
		{ "/d", 1, 0, 1 },         /* by crossing a mount */
		{ "/d/.", 1, 0, 1 },
		{ "b/..", 0, -ESTALE, 2 }, /* stale: asked again by the revalidating attempt */
		{ "b/..", -EIO, -EIO, 1 },
		{ "/a/b", 0, 0, 0 },
	};
	walkt::refs before;
	before.take(t.mnt, m);
	for (const auto &k : cases) {
		weak_calls = 0;
		weak_answer = k.answer;
		path p;
		int err = kern_path(k.name, 0, &p);
		if (err != k.err || weak_calls != k.calls)
			pr_info("walking \"%s\"\n", k.name);
		KT_EXPECT_EQ(err, k.err);
		KT_EXPECT_EQ(weak_calls, k.calls);
		if (!err)
			path_put(&p);
		KT_EXPECT_TRUE(before.back());
	}
	mntt::umount(m);
}

namespace {

/* A filesystem that manages transit through a dentry: its answers lock-free and with references. */
int manage_rcu_calls, manage_ref_calls, manage_rcu_answer, manage_ref_answer;
int manage(dentry *, bool rcu)
{
	if (rcu) {
		manage_rcu_calls++;
		return manage_rcu_answer;
	}
	manage_ref_calls++;
	return manage_ref_answer;
}
const dentry_operations manage_ops = { .d_manage = manage };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_namei, a_filesystem_that_manages_transit_is_asked_before_its_mount_is_crossed)
{
	tree t;
	grow(t);
	vfsmount *m = walkt::new_instance();
	KT_ASSERT_EQ(mntt::add_mount(m, t.mnt, "d"), 0);
	dentry *d = mntt::at(t.mnt, "d");
	walkt::set_d_op(d, &manage_ops);
	d->d_flags |= DCACHE_MANAGE_TRANSIT;
	static const struct {
		int rcu_answer, ref_answer;
		int err;
		bool crossed;
		int ref_calls;
	} cases[] = {
		{ 0, 0, 0, true, 0 },               /* lock-free all the way */
		{ -ECHILD, 0, 0, true, 1 },         /* asked again with references */
		{ -ECHILD, -EISDIR, 0, false, 1 },  /* stay on the mount point */
		{ -ECHILD, -EIO, -EIO, false, 1 },
	};
	walkt::refs before;
	before.take(t.mnt, m);
	for (const auto &k : cases) {
		manage_rcu_calls = manage_ref_calls = 0;
		manage_rcu_answer = k.rcu_answer;
		manage_ref_answer = k.ref_answer;
		path p;
		int err = kern_path("d", 0, &p);
		KT_EXPECT_EQ(err, k.err);
		KT_EXPECT_EQ(manage_rcu_calls, 1);
		KT_EXPECT_EQ(manage_ref_calls, k.ref_calls);
		if (!err) {
			KT_EXPECT_EQ(p.mnt, k.crossed ? m : t.mnt);
			KT_EXPECT_EQ(p.dentry, k.crossed ? m->mnt_root : d);
			path_put(&p);
		}
		KT_EXPECT_TRUE(before.back());
	}
	/* Stepping down by hand asks it too; its -EISDIR means nothing to cross. */
	static const struct {
		int answer, err;
		bool crossed;
	} down[] = { { 0, 0, true }, { -EISDIR, 0, false }, { -EIO, -EIO, false } };
	for (const auto &k : down) {
		manage_ref_answer = k.answer;
		path p = { mntget(t.mnt), dget(d) };
		KT_EXPECT_EQ(follow_down(&p), k.err);
		KT_EXPECT_EQ(p.mnt, k.crossed ? m : t.mnt);
		path_put(&p);
	}
	d->d_flags &= ~DCACHE_MANAGE_TRANSIT;
	mntt::umount(m);
}
