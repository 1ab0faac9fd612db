/*
 * Chains of links followed by every kind of walk (open, exec, stat,
 * lstat, creation through a dangling chain, a chain in the middle of a
 * name), on one instance and across a mount: each reaches its place or
 * fails exactly, and every dentry and mount it passed holds as many
 * references afterwards as before.
 */
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/task_work.h>
#include "tests/fs/walk_fixture.h"

using walkt::tree;

#define CHAIN_TEST(name) KTEST_AT(KT_STAGE_MOUNTS, fs_link_chain, name)

namespace {

/* Kept off the board's small kernel stack. */
walkt::refs before;

/* What fput left to the caller's work or the work queue, done now. */
void release_now()
{
	task_work_run();
	flush_delayed_fput();
}

enum how { OPEN, EXEC, STAT, LSTAT, CREATE };

/* The walk as its caller makes it: the inode reached, or the error. */
int walk_by(how h, const char *name, inode **at)
{
	file *f = nullptr;
	path p;
	int err = 0;
	switch (h) {
	case OPEN: f = filp_open(name, O_RDONLY, 0); break;
	case CREATE: f = filp_open(name, O_WRONLY | O_CREAT, 0644); break;
	case EXEC: f = open_exec(name); break;
	case STAT: err = kern_path(name, WALK_FOLLOW, &p); break;
	case LSTAT: err = kern_path(name, 0, &p); break;
	}
	if (f) {
		if (IS_ERR(f)) {
			release_now(); /* a file opened and then refused */
			return (int)PTR_ERR(f);
		}
		*at = file_inode(f);
		if (h == EXEC)
			allow_write_access(f);
		fput(f);
		release_now();
		return 0;
	}
	if (!err) {
		*at = p.dentry->d_inode;
		path_put(&p);
	}
	return err;
}

/*
 * /f (executable), /d/g; /m a mount of another instance holding /m/g.
 * Chains: A -> B -> f; C3 -> C2 -> C1 -> f; X -> m/Y, m/Y -> /f (the
 * middle link on the mount); Z -> m/W, m/W -> ../f (relative, leaving the
 * mount by ".."); D -> E -> new (dangling); P -> Q -> d (directories);
 * L1 -> L2 -> L1 (a loop).
 */
vfsmount *grow(tree &t)
{
	static const char *const links[][2] = {
		{ "A", "B" },   { "B", "f" },     { "C3", "C2" },   { "C2", "C1" }, { "C1", "/f" },
		{ "X", "m/Y" }, { "m/Y", "/f" },  { "Z", "/m/W" },  { "m/W", "../f" },
		{ "D", "E" },   { "E", "new" },   { "P", "Q" },     { "Q", "./d/" },  { "N", "m/made" },
		{ "L1", "L2" }, { "L2", "L1" },
	};
	if (t.create("f", 0755) || t.mkdir("d") || t.create("d/g") || t.mkdir("m"))
		return nullptr;
	vfsmount *m = walkt::new_instance();
	if (mntt::add_mount(m, t.mnt, "m"))
		return nullptr;
	if (t.create("m/g"))
		return nullptr;
	for (const auto &l : links)
		if (t.symlink(l[0], l[1]))
			return nullptr;
	return m;
}

} // namespace

CHAIN_TEST(every_walk_through_a_chain_gives_back_the_references_it_took)
{
	tree t;
	vfsmount *m = grow(t);
	KT_ASSERT_NOT_NULL(m);
	inode *f = t.at("f"), *d = t.at("d"), *g = t.at("d/g"), *mg = t.at("m/g");
	inode *y = t.at("m/Y", 0), *a = t.at("A", 0);
	static inode *created, *made;
	created = made = nullptr;
	static const struct {
		how h;
		const char *name;
		int err;
		inode *const *at; /* null: the file "new", made by the walk */
	} cases[] = {
		{ OPEN, "A", 0, &f },
		{ OPEN, "A", 0, &f }, /* again: nothing was lost the first time */
		{ OPEN, "C3", 0, &f },
		{ OPEN, "X", 0, &f },
		{ OPEN, "Z", 0, &f },
		{ OPEN, "P/g", 0, &g },
		{ OPEN, "P", 0, &d },
		{ OPEN, "X/", -ENOTDIR, nullptr },
		{ OPEN, "L1", -ELOOP, nullptr },
		{ OPEN, "L1/g", -ELOOP, nullptr },
		{ OPEN, "D", -ENOENT, nullptr },
		{ EXEC, "A", 0, &f },
		{ EXEC, "X", 0, &f },
		{ EXEC, "P", -EACCES, nullptr },
		{ STAT, "A", 0, &f },
		{ STAT, "X", 0, &f },
		{ STAT, "Z", 0, &f },
		{ STAT, "P/g", 0, &g },
		{ STAT, "X/../m/g", -ENOTDIR, nullptr },
		{ STAT, "L2", -ELOOP, nullptr },
		{ STAT, "D", -ENOENT, nullptr },
		{ LSTAT, "A", 0, &a },
		{ LSTAT, "m/Y", 0, &y },
		{ LSTAT, "P/", 0, &d },
		{ LSTAT, "P/../m/g", 0, &mg },
		{ LSTAT, "L1", 0, nullptr },
		{ CREATE, "A", 0, &f },
		{ CREATE, "L1", -ELOOP, nullptr },
		{ CREATE, "D", 0, &created },
		{ CREATE, "D", 0, &created },
		{ OPEN, "D", 0, &created },
		{ CREATE, "N", 0, &made },
		{ CREATE, "N", 0, &made },
	};
	for (const auto &k : cases) {
		before.take(t.mnt, m);
		inode *at = nullptr;
		int err = walk_by(k.h, k.name, &at);
		/* A creation adds a name to its directory, which holds one more reference for it. */
		const dentry *grown = nullptr;
		if (!created && (created = t.at("new")))
			grown = t.root;
		if (!made && (made = t.at("m/made")))
			grown = m->mnt_root;
		bool right = err == k.err && (err || k.at == nullptr || at == *k.at);
		bool back = before.back(grown);
		if (!right || !back)
			pr_info("walk %d of \"%s\": %d\n", (int)k.h, k.name, err);
		KT_EXPECT_EQ(err, k.err);
		if (!err && k.at)
			KT_EXPECT_EQ(at, *k.at);
		KT_EXPECT_TRUE(back);
	}
	KT_EXPECT_NOT_NULL(created);
	KT_EXPECT_NOT_NULL(made);
}

CHAIN_TEST(chains_to_the_limits_resolve_and_one_link_more_fails_giving_back_every_reference)
{
	/* T: Tk -> T(k+1), trailing; L: Lk -> L(k+1)/., each nested in the one before. The last -> d. */
	static const struct {
		char kind;
		int n;
		int err;
	} cases[] = {
		{ 'T', 40, 0 },
		{ 'T', 41, -ELOOP },
		{ 'L', 8, 0 },
		{ 'L', 9, -ELOOP },
	};
	for (const auto &k : cases) {
		tree t;
		KT_ASSERT_EQ(t.mkdir("d"), 0);
		static char names[42][8], texts[42][8];
		for (int i = 1; i <= k.n; i++) {
			snprintf(names[i], sizeof(names[i]), "%c%d", k.kind, i);
			if (i == k.n)
				strcpy(texts[i], "d");
			else
				snprintf(texts[i], sizeof(texts[i]), k.kind == 'T' ? "T%d" : "L%d/.", i + 1);
			KT_ASSERT_EQ(t.symlink(names[i], texts[i]), 0);
		}
		const char *name = k.kind == 'T' ? "T1" : "L1/.";
		static const how hows[] = { OPEN, STAT, EXEC };
		for (how h : hows) {
			before.take(t.mnt, t.mnt);
			inode *at = nullptr;
			int err = walk_by(h, name, &at);
			/* A directory is no program, but the walk to it got there. */
			KT_EXPECT_EQ(err, h == EXEC && !k.err ? -EACCES : k.err);
			if (!err)
				KT_EXPECT_EQ(at, t.at("d"));
			KT_EXPECT_TRUE(before.back());
		}
	}
}
