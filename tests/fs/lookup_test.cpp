/*
 * The lookup entry points over a rootfs tree: names prepared for
 * creation, one name in a locked directory, lookups below a given root,
 * user names (the empty one only when asked for), and the retry order of
 * the three attempts.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/walk_fixture.h"

using walkt::tree;

#define LOOKUP_TEST(name) KTEST_AT(KT_STAGE_MOUNTS, fs_lookup, name)

namespace {

/* /a, /a/f */
void grow(tree &t)
{
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	KT_ASSERT_EQ(t.create("a/f"), 0);
}

/* The modes of the attempts a revalidation was asked in. */
unsigned asked[8];
int nasked;
int stale_unless_reval(dentry *, unsigned flags)
{
	if (nasked < 8)
		asked[nasked++] = flags & (WALK_RCU | WALK_REVAL);
	return flags & WALK_REVAL ? 1 : -ESTALE;
}
const dentry_operations stale_ops = { .d_revalidate = stale_unless_reval };

} // namespace

LOOKUP_TEST(names_prepared_for_creation)
{
	tree t;
	grow(t);
	static const struct {
		const char *name;
		unsigned flags;
		int want; /* 0: a negative dentry */
	} cases[] = {
		{ "a/new", 0, 0 },
		{ "a/new/", WALK_DIRECTORY, 0 }, /* mkdir's trailing slash */
		{ "a/new/", 0, -ENOENT },
		{ "a/f", 0, -EEXIST },
		{ "a", WALK_DIRECTORY, -EEXIST },
		{ "a/.", 0, -EEXIST },
		{ "a/..", 0, -EEXIST },
		{ "/", 0, -EEXIST },
		{ "x/new", 0, -ENOENT },
		{ "a/f/new", 0, -ENOTDIR },
	};
	inode *a = t.at("a");
	for (const auto &k : cases) {
		path parent;
		dentry *d = kern_path_create(AT_FDCWD, k.name, &parent, k.flags);
		int err = IS_ERR(d) ? (int)PTR_ERR(d) : 0;
		if (err != k.want)
			pr_info("preparing \"%s\"\n", k.name);
		KT_EXPECT_EQ(err, k.want);
		if (err) {
			KT_EXPECT_FALSE(mutex_is_locked(&a->i_mutex));
			continue;
		}
		KT_EXPECT_NULL(d->d_inode);
		KT_EXPECT_EQ(parent.dentry->d_inode, a);
		KT_EXPECT_TRUE(mutex_is_locked(&a->i_mutex));
		done_path_create(&parent, d);
		KT_EXPECT_FALSE(mutex_is_locked(&a->i_mutex));
	}
	/* An existing name is reported before a read-only mount. */
	t.mnt->mnt_flags |= MNT_READONLY;
	path parent;
	KT_EXPECT_EQ(kern_path_create(AT_FDCWD, "a/f", &parent, 0), ERR_PTR<dentry>(-EEXIST));
	KT_EXPECT_EQ(kern_path_create(AT_FDCWD, "a/new", &parent, 0), ERR_PTR<dentry>(-EROFS));
	t.mnt->mnt_flags &= ~MNT_READONLY;
}

LOOKUP_TEST(one_name_in_a_locked_directory)
{
	tree t;
	grow(t);
	dentry *a = mntt::at(t.mnt, "a");
	inode *f = t.at("a/f");
	mutex_lock(&a->d_inode->i_mutex);
	static const struct {
		const char *name;
		int len;
		int want; /* 0: found; 1: negative */
	} cases[] = {
		{ "f", 1, 0 },
		{ "fx", 1, 0 }, /* only len bytes count */
		{ "g", 1, 1 },
		{ "", 0, -EACCES },
		{ ".", 1, -EACCES },
		{ "..", 2, -EACCES },
		{ "f/x", 3, -EACCES },
		{ "f\0x", 3, -EACCES },
	};
	for (const auto &k : cases) {
		dentry *d = lookup_one_len(k.name, a, k.len);
		if (k.want < 0) {
			KT_EXPECT_EQ(d, ERR_PTR<dentry>(k.want));
			continue;
		}
		KT_ASSERT_FALSE(IS_ERR(d));
		KT_EXPECT_EQ(d->d_inode, k.want ? nullptr : f);
		dput(d);
	}
	/* Search permission on the base. */
	cred *c = prepare_creds();
	c->fsuid = 100;
	c->cap_effective = {};
	a->d_inode->i_mode = S_IFDIR | 0700;
	const cred *old = override_creds(c);
	KT_EXPECT_EQ(lookup_one_len("f", a, 1), ERR_PTR<dentry>(-EACCES));
	revert_creds(old);
	put_cred(c);
	mutex_unlock(&a->d_inode->i_mutex);

	/* kern_path_locked: the child with its parent locked. */
	path parent;
	dentry *d = kern_path_locked("/a/f", &parent);
	KT_ASSERT_FALSE(IS_ERR(d));
	KT_EXPECT_EQ(d->d_inode, f);
	KT_EXPECT_TRUE(mutex_is_locked(&a->d_inode->i_mutex));
	dput(d);
	mutex_unlock(&a->d_inode->i_mutex);
	path_put(&parent);
	KT_EXPECT_EQ(kern_path_locked("/a/..", &parent), ERR_PTR<dentry>(-EINVAL));
}

LOOKUP_TEST(below_a_given_root_and_from_user_names)
{
	tree t;
	grow(t);
	dentry *a = mntt::at(t.mnt, "a");
	inode *f = t.at("a/f");
	path p;
	KT_ASSERT_EQ(vfs_path_lookup(a, t.mnt, "../../f", 0, &p), 0);
	KT_EXPECT_EQ(p.dentry->d_inode, f);
	path_put(&p);
	KT_ASSERT_EQ(vfs_path_lookup(a, t.mnt, "/f", 0, &p), 0);
	KT_EXPECT_EQ(p.dentry->d_inode, f);
	path_put(&p);

	filet::files_up up;
	filet::user u;
	char *name = reinterpret_cast<char *>(filet::umem);
	strcpy(name, "a/f");
	KT_ASSERT_EQ(user_path_at(AT_FDCWD, (const char *)filet::ua(0), 0, &p), 0);
	KT_EXPECT_EQ(p.dentry->d_inode, f);
	path_put(&p);
	/* The empty name: refused, or the start itself when asked for. */
	name[0] = 0;
	int empty = 0;
	KT_EXPECT_EQ(user_path_at_empty(AT_FDCWD, (const char *)filet::ua(0), 0, &p, &empty), -ENOENT);
	KT_EXPECT_EQ(empty, 1);
	KT_ASSERT_EQ(user_path_at(AT_FDCWD, (const char *)filet::ua(0), WALK_EMPTY, &p), 0);
	KT_EXPECT_EQ(p.dentry, t.root);
	path_put(&p);
	KT_EXPECT_EQ(user_path_at(AT_FDCWD, (const char *)0x100, 0, &p), -EFAULT);
}

LOOKUP_TEST(a_stale_lock_free_lookup_is_retried_revalidating_at_once)
{
	tree t;
	grow(t);
	walkt::set_d_op(mntt::at(t.mnt, "a"), &stale_ops);
	nasked = 0;
	path p;
	KT_ASSERT_EQ(kern_path("a/f", 0, &p), 0);
	path_put(&p);
	KT_EXPECT_EQ(nasked, 2);
	KT_EXPECT_EQ(asked[0], WALK_RCU);
	KT_EXPECT_EQ(asked[1], WALK_REVAL);
}

namespace {

/* A directory whose cached dentry its filesystem keeps finding stale, revalidating or not. */
int stales;
int always_stale(dentry *, unsigned)
{
	stales++;
	return -ESTALE;
}
const dentry_operations always_stale_ops = { .d_revalidate = always_stale };

int getattrs;
int stale_getattr(vfsmount *, dentry *, kstat *)
{
	getattrs++;
	return -ESTALE;
}

} // namespace

/*
 * A lookup's -ESTALE already had its revalidating attempt: the call
 * returns it. Only truncate, and what failed after a lookup, go again.
 */
LOOKUP_TEST(a_call_goes_again_only_after_its_lookup_succeeded)
{
	using filet::call;
	using filet::ua;
	using filet::ustr;
	tree t;
	grow(t);
	filet::files_up up;
	filet::user u;
	dentry *a = mntt::at(t.mnt, "a");
	walkt::set_d_op(a, &always_stale_ops);
	const struct {
		const char *what;
		long (*run)();
		int lookups; /* revalidations of a */
	} cases[] = {
		{ "stat64", [] { return call(4213, ustr("a/f"), ua(6144)); }, 2 },
		{ "stat", [] { return call(4106, ustr("a/f"), ua(6144)); }, 2 },
		{ "statfs", [] { return call(4099, ustr("a/f"), ua(6144)); }, 2 },
		{ "readlink", [] { return call(4085, ustr("a/f"), ua(6144), 64); }, 2 },
		{ "chmod", [] { return call(4015, ustr("a/f"), 0600); }, 2 },
		{ "chown", [] { return call(4202, ustr("a/f"), ~0u, ~0u); }, 2 },
		{ "utimes", [] { return call(4267, ustr("a/f"), 0); }, 2 },
		{ "chdir", [] { return call(4012, ustr("a/f")); }, 2 },
		{ "chroot", [] { return call(4061, ustr("a/f")); }, 2 },
		{ "mkdir", [] { return call(4039, ustr("a/n"), 0755); }, 2 },
		{ "mknod", [] { return call(4014, ustr("a/n"), S_IFREG | 0644, 0); }, 2 },
		{ "symlink", [] { return call(4083, ustr("x"), ustr("a/n")); }, 2 },
		{ "unlink", [] { return call(4010, ustr("a/f")); }, 2 },
		{ "rmdir", [] { return call(4040, ustr("a/f")); }, 2 },
		{ "link", [] { return call(4009, ustr("a/f"), ustr("n")); }, 2 },
		{ "link to it", [] { return call(4009, ustr("."), ustr("a/n")); }, 2 },
		{ "rename", [] { return call(4038, ustr("a/f"), ustr("n")); }, 2 },
		{ "rename to it", [] { return call(4038, ustr("a"), ustr("a/n")); }, 2 },
		{ "access", [] { return call(4033, ustr("a/f"), 0); }, 2 },
		{ "getxattr", [] { return call(4227, ustr("a/f"), ustr("user.x"), ua(6144), 64); }, 2 },
		{ "truncate", [] { return call(4092, ustr("a/f"), 0); }, 4 },
	};
	for (const auto &c : cases) {
		stales = 0;
		filet::uput_at = 0;
		long got = c.run();
		if (got != -ESTALE || stales != c.lookups)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(got, (long)-ESTALE);
		KT_EXPECT_EQ(stales, c.lookups);
	}
	walkt::set_d_op(a, nullptr);

	/* Found, then stale: the whole call again, revalidating. */
	inode *f = t.at("a/f");
	static inode_operations ops;
	const inode_operations *kept = f->i_op;
	ops = *kept;
	ops.getattr = stale_getattr;
	f->i_op = &ops;
	getattrs = 0;
	KT_EXPECT_EQ(call(4213, ustr("a/f"), ua(6144)), (long)-ESTALE);
	KT_EXPECT_EQ(getattrs, 2);
	f->i_op = kept;
}
