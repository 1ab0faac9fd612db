/*
 * The path walk over a small tree: the shapes of names as one table, the
 * limits on lengths, "..", search permission, descriptors as starting
 * points, and the lock-free walk giving way to the reference walk.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/string.h>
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

} // namespace

KTEST(fs_namei, names_of_every_shape_reach_their_place_or_fail_exactly)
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
