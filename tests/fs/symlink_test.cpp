/*
 * Following links in the walk: the nesting and total limits, links not
 * followed at the end unless asked (or a slash follows), absolute links
 * inside a changed root, and the rule for others' links in shared sticky
 * directories.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/fs/walk_fixture.h"

using walkt::tree;

// Builds small trees of directories, files and links, resolves names in them with kern_path and
// compares the error and the inode reached with what is wanted. lookup() drops its path reference
// before it returns, so the inodes it hands out serve for comparing addresses while the tree
// stands. The limit test makes a new tree for each case, because its chains use the same names
// again. The sticky directory test changes a global setting and the task's credentials, and puts
// both back itself.
#define LINK_TEST(name) KTEST_AT(KT_STAGE_MOUNTS, fs_symlink, name)

namespace {

// Slot 0 stays unused, as chain() counts from 1. The longest chain has 41 links, and texts such as
// "T41" or "L9/." fit in 8 bytes with their NUL.
char texts[48][8];
char names[48][8];

/* n links L1 ... Ln (or T1 ... Tn); Lk's text is L(k+1)/. (inner: nested), Tk's T(k+1) (trailing); the last's "a". */
void chain(tree &t, char kind, int n)
{
	for (int k = 1; k <= n; k++) {
		snprintf(names[k], sizeof(names[k]), "%c%d", kind, k);
		// With kind L and n = 2 this gives L1 -> "L2/." and L2 -> "a". The "/." leaves part of
		// L1's text still to walk while L2 is followed, so the links nest; a T text ends in the
		// next link and leaves nothing to come back to.
		if (k == n)
			strcpy(texts[k], "a");
		else
			snprintf(texts[k], sizeof(texts[k]), kind == 'L' ? "L%d/." : "T%d", k + 1);
		KT_ASSERT_EQ(t.symlink(names[k], texts[k]), 0);
	}
}

int lookup(const char *name, unsigned flags, inode **at = nullptr)
{
	path p;
	int err = kern_path(name, flags, &p);
	// On failure there is no path to put, and *at keeps its old value.
	if (!err) {
		if (at)
			*at = p.dentry->d_inode;
		path_put(&p);
	}
	return err;
}

} // namespace

LINK_TEST(eight_links_nest_and_forty_follow_in_one_lookup)
{
	// Nine nested links fail though they are far below the total of 40; the T chains do not nest,
	// so only the total stops them, at 41.
	static const struct {
		char kind;
		int n;
		int want;
	} cases[] = {
		{ 'L', 8, 0 },
		{ 'L', 9, -ELOOP },
		{ 'T', 40, 0 },
		{ 'T', 41, -ELOOP },
	};
	for (const auto &k : cases) {
		tree t;
		KT_ASSERT_EQ(t.mkdir("a"), 0);
		chain(t, k.kind, k.n);
		inode *a = t.at("a"), *got = nullptr;
		KT_EXPECT_EQ(lookup(k.kind == 'L' ? "L1/." : "T1", WALK_FOLLOW, &got), k.want);
		if (!k.want)
			KT_EXPECT_EQ(got, a);
		/* The counts start again with every lookup. */
		KT_EXPECT_EQ(current->link_count, 0);
		KT_EXPECT_EQ(lookup("a", 0), 0);
	}
}

LINK_TEST(a_last_link_is_followed_when_asked_or_when_a_slash_follows)
{
	tree t;
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	KT_ASSERT_EQ(t.create("a/f"), 0);
	KT_ASSERT_EQ(t.symlink("ld", "a"), 0);
	KT_ASSERT_EQ(t.symlink("lf", "a/f"), 0);
	KT_ASSERT_EQ(t.symlink("dangling", "nowhere"), 0);
	KT_ASSERT_EQ(t.symlink("self", "self"), 0);
	// The 0 asks for the link's own inode, not the directory behind it.
	inode *a = t.at("a"), *f = t.at("a/f"), *ld = t.at("ld", 0);
	KT_ASSERT_TRUE(S_ISLNK(ld->i_mode));
	static const struct {
		const char *name;
		unsigned flags;
		int want;
		// Null where no inode is compared: in the failing cases, and for "dangling" unfollowed,
		// where success is enough.
		inode *const *at;
	} cases[] = {
		{ "ld", WALK_FOLLOW, 0, &a },
		{ "ld", 0, 0, &ld },
		{ "ld/", 0, 0, &a },
		{ "ld/.", 0, 0, &a },
		{ "ld/f", 0, 0, &f },
		{ "lf", WALK_FOLLOW, 0, &f },
		{ "lf/", 0, -ENOTDIR, nullptr },
		{ "ld", WALK_FOLLOW | WALK_DIRECTORY, 0, &a },
		{ "lf", WALK_FOLLOW | WALK_DIRECTORY, -ENOTDIR, nullptr },
		{ "dangling", WALK_FOLLOW, -ENOENT, nullptr },
		{ "dangling", 0, 0, nullptr },
		{ "self", WALK_FOLLOW, -ELOOP, nullptr },
		{ "self/x", 0, -ELOOP, nullptr },
	};
	for (const auto &k : cases) {
		inode *got = nullptr;
		int err = lookup(k.name, k.flags, &got);
		// The expectations below read the same for all rows, so the name and flags are printed to
		// tell which one failed.
		if (err != k.want || (k.at && got != *k.at))
			pr_info("looking up \"%s\" (flags %#x)\n", k.name, k.flags);
		KT_EXPECT_EQ(err, k.want);
		if (k.at)
			KT_EXPECT_EQ(got, *k.at);
	}
}

LINK_TEST(an_absolute_link_starts_at_the_callers_root)
{
	tree t;
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	KT_ASSERT_EQ(t.mkdir("a/b"), 0);
	KT_ASSERT_EQ(t.symlink("a/up", "/"), 0);
	// This resolves only once a is the root: from the top of the tree "/b" names nothing.
	KT_ASSERT_EQ(t.symlink("a/tob", "/b"), 0);
	inode *a = t.at("a"), *b = t.at("a/b"), *got = nullptr;
	KT_EXPECT_EQ(lookup("a/up", WALK_FOLLOW, &got), 0);
	KT_EXPECT_EQ(got, t.root->d_inode);
	path root;
	KT_ASSERT_EQ(kern_path("a", 0, &root), 0);
	set_fs_root(current->fs, &root);
	path_put(&root);
	KT_EXPECT_EQ(lookup("/up", WALK_FOLLOW, &got), 0);
	KT_EXPECT_EQ(got, a);
	// The link leads to the root a, and ".." at the root stays there, although a has a parent in
	// the tree.
	KT_EXPECT_EQ(lookup("/up/../..", WALK_FOLLOW, &got), 0);
	KT_EXPECT_EQ(got, a);
	KT_EXPECT_EQ(lookup("/tob", WALK_FOLLOW, &got), 0);
	KT_EXPECT_EQ(got, b);
}

LINK_TEST(others_links_in_shared_sticky_directories_are_not_followed_at_the_end)
{
	tree t;
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	KT_ASSERT_EQ(t.mkdir("a/b"), 0);
	KT_ASSERT_EQ(t.mkdir("tmp"), 0);
	KT_ASSERT_EQ(t.symlink("tmp/l", "/a"), 0);
	inode *dir = t.at("tmp"), *link = t.at("tmp/l", 0), *a = t.at("a");
	// The caller's fsuid is 100 throughout. In the first row the link's owner 200 is neither the
	// caller nor the directory's owner 300, so following is refused; each later row changes one
	// condition and is allowed.
	static const struct {
		int on;
		unsigned dir_mode;
		u32 dir_uid, link_uid;
		int want_last;
	} cases[] = {
		{ 1, 01777, 300, 200, -EACCES },
		{ 0, 01777, 300, 200, 0 },
		{ 1, 01777, 300, 100, 0 }, /* the caller's own link */
		{ 1, 01777, 200, 200, 0 }, /* the directory's owner's link */
		{ 1, 00777, 300, 200, 0 }, /* not sticky */
		{ 1, 01775, 300, 200, 0 }, /* not writable by others */
	};
	// The setting is global, so it is put back after the loop for whatever runs next.
	int saved = sysctl_protected_symlinks;
	for (const auto &k : cases) {
		sysctl_protected_symlinks = k.on;
		dir->i_mode = (u16)(S_IFDIR | k.dir_mode);
		dir->i_uid = k.dir_uid;
		link->i_uid = k.link_uid;
		cred *c = prepare_creds();
		c->fsuid = 100;
		const cred *old = override_creds(c);
		inode *got = nullptr;
		KT_EXPECT_EQ(lookup("tmp/l", WALK_FOLLOW, &got), k.want_last);
		if (!k.want_last)
			KT_EXPECT_EQ(got, a);
		// A slash after the link still leaves it at the end of the name, so the same rule applies
		// without WALK_FOLLOW.
		KT_EXPECT_EQ(lookup("tmp/l/", 0), k.want_last);
		/* Inside a name it is followed all the same. */
		KT_EXPECT_EQ(lookup("tmp/l/b", 0), 0);
		KT_EXPECT_EQ(lookup("tmp/l", 0), 0);
		// The old credentials come back before the reference to c is dropped, so the task is not
		// left running on c.
		revert_creds(old);
		put_cred(c);
	}
	sysctl_protected_symlinks = saved;
}

LINK_TEST(following_a_link_updates_its_access_time)
{
	tree t;
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	KT_ASSERT_EQ(t.symlink("l", "a"), 0);
	inode *link = t.at("l", 0);
	static const struct {
		const char *name;
		unsigned flags;
		bool followed;
	} cases[] = {
		{ "l", WALK_FOLLOW, true }, /* at the end */
		{ "l/.", 0, true },         /* inside a name */
		{ "l", 0, false },
	};
	for (const auto &k : cases) {
		// Second 1 is a marker: following the link stores another time. It is set again for each
		// row so that one lookup's update is not taken for the next one's.
		link->i_atime = { 1, 0 };
		KT_EXPECT_EQ(lookup(k.name, k.flags), 0);
		if (k.followed != (link->i_atime.tv_sec != 1))
			pr_info("looking up \"%s\" (flags %#x): atime %ld\n", k.name, k.flags, (long)link->i_atime.tv_sec);
		KT_EXPECT_EQ(link->i_atime.tv_sec != 1, k.followed);
	}
}
