/*
 * Path texts of dentries on a fresh "rootfs" instance mounted over the
 * namespace's root: texts relative to the task's root and to others, the
 * markings of unlinked and unreachable names, the buffer limits, and
 * getcwd through the o32 entry.
 */
#include <qarno/dcache.h>
#include <qarno/fs_struct.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;

namespace {

enum : u32 { NR_UNLINK = 4010, NR_CHDIR = 4012, NR_RMDIR = 4040, NR_CHROOT = 4061, NR_GETCWD = 4203 };

/* /a/b/f and the empty /d; the tree is the task's root. */
void grow(treet::tree &t)
{
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	KT_ASSERT_EQ(t.mkdir("a/b"), 0);
	KT_ASSERT_EQ(t.create("a/b/f"), 0);
	KT_ASSERT_EQ(t.mkdir("d"), 0);
}

path lookup(const char *name)
{
	path p = {};
	KT_EXPECT_EQ(kern_path(name, 0, &p), 0);
	return p;
}

/* The text, or the error as a number. */
long text_of(char *got, const char *want)
{
	if (IS_ERR(got))
		return PTR_ERR(got);
	KT_EXPECT_STREQ(got, want);
	return 0;
}

char *const_dname(dentry *d, char *buf, int buflen) { return dynamic_dname(d, buf, buflen, "pipe:[%d]", 42); }
const dentry_operations named_ops = { .d_dname = const_dname };

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_d_path, texts_markings_and_limits)
{
	treet::tree t;
	files_up up;
	user u;
	grow(t);
	char buf[64];
	path f = lookup("a/b/f"), d = lookup("d"), top = { t.mnt, t.root };

	KT_EXPECT_EQ(text_of(d_path(&f, buf, sizeof(buf)), "/a/b/f"), 0l);
	KT_EXPECT_EQ(text_of(d_path(&top, buf, sizeof(buf)), "/"), 0l);
	/* The text ends at the buffer's end: 7 bytes hold "/a/b/f" and its NUL, 6 do not, 0 is refused untouched. */
	KT_EXPECT_EQ(text_of(d_path(&f, buf + 10, 7), "/a/b/f"), 0l);
	KT_EXPECT_EQ(text_of(d_path(&f, buf, 6), ""), -ENAMETOOLONG);
	buf[9] = 'x';
	KT_EXPECT_EQ(text_of(d_path(&f, buf + 10, 0), ""), -ENAMETOOLONG);
	KT_EXPECT_EQ(buf[9], 'x');
	/* Relative to another root; not below it: null. */
	path a = lookup("a");
	KT_EXPECT_EQ(text_of(__d_path(&f, &a, buf, sizeof(buf)), "/b/f"), 0l);
	KT_EXPECT_NULL(__d_path(&d, &a, buf, sizeof(buf)));
	KT_EXPECT_EQ(text_of(d_absolute_path(&f, buf, sizeof(buf)), "/a/b/f"), 0l);
	/* Inside the filesystem, and its root. */
	KT_EXPECT_EQ(text_of(dentry_path_raw(f.dentry, buf, sizeof(buf)), "/a/b/f"), 0l);
	KT_EXPECT_EQ(text_of(dentry_path_raw(t.root, buf, 2), "/"), 0l);
	KT_EXPECT_EQ(text_of(dentry_path_raw(t.root, buf, 1), ""), -ENAMETOOLONG);
	KT_EXPECT_EQ(text_of(dentry_path(f.dentry, buf, sizeof(buf)), "/a/b/f"), 0l);

	/* A name a dname operation gives itself. */
	const dentry_operations *saved = d.dentry->d_op;
	d.dentry->d_op = &named_ops;
	KT_EXPECT_EQ(text_of(d_path(&d, buf, sizeof(buf)), "pipe:[42]"), 0l);
	KT_EXPECT_EQ(text_of(d_path(&d, buf, 9), ""), -ENAMETOOLONG);
	d.dentry->d_op = saved;

	/* Under a root the path is not below: the text from the global top, unmarked. */
	set_fs_root(get_current()->fs, &a);
	KT_EXPECT_EQ(text_of(d_path(&d, buf, sizeof(buf)), "/d"), 0l);
	KT_EXPECT_EQ(text_of(d_path(&f, buf, sizeof(buf)), "/b/f"), 0l);
	set_fs_root(get_current()->fs, &top);

	/* Unlinked: " (deleted)" after the path, "//deleted" inside the filesystem. */
	KT_EXPECT_EQ(call(NR_UNLINK, ustr("a/b/f")), 0l);
	KT_EXPECT_EQ(text_of(d_path(&f, buf, sizeof(buf)), "/a/b/f (deleted)"), 0l);
	KT_EXPECT_EQ(text_of(d_path(&f, buf, 16), ""), -ENAMETOOLONG);
	KT_EXPECT_EQ(text_of(dentry_path(f.dentry, buf, sizeof(buf)), "/a/b/f//deleted"), 0l);
	KT_EXPECT_EQ(text_of(dentry_path(f.dentry, buf, 16), "/a/b/f//deleted"), 0l);
	KT_EXPECT_EQ(text_of(dentry_path(f.dentry, buf, 15), ""), -ENAMETOOLONG);
	KT_EXPECT_EQ(text_of(dentry_path(f.dentry, buf, 9), ""), -ENAMETOOLONG);
	KT_EXPECT_EQ(rename_lock.sequence & 1, 0u); /* every section closed */
	KT_EXPECT_NOT_NULL(t.at("a/b"));
	path_put(&a);
	path_put(&d);
	path_put(&f);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_d_path, a_mount_outside_any_namespace)
{
	vfsmount *m = walkt::new_instance();
	path p = { m, m->mnt_root };
	char buf[16];
	KT_EXPECT_EQ(text_of(d_absolute_path(&p, buf, sizeof(buf)), ""), -EINVAL);
	KT_EXPECT_EQ(text_of(d_path(&p, buf, sizeof(buf)), "/"), 0l);
	mntput(m);
}

KTEST(fs_d_path, dname_texts_up_to_63_bytes)
{
	char buf[128], text[80];
	memset(text, 'n', sizeof(text));
	text[63] = 0;
	KT_EXPECT_EQ(text_of(dynamic_dname(nullptr, buf, sizeof(buf), "%s", text), text), 0l);
	KT_EXPECT_EQ(dynamic_dname(nullptr, buf, sizeof(buf), "%s", text), buf + 64);
	KT_EXPECT_EQ(text_of(dynamic_dname(nullptr, buf, 63, "%s", text), ""), -ENAMETOOLONG);
	text[63] = 'n';
	text[64] = 0;
	KT_EXPECT_EQ(text_of(dynamic_dname(nullptr, buf, sizeof(buf), "%s", text), ""), -ENAMETOOLONG);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_d_path, getcwd_as_user_space_sees_it)
{
	treet::tree t;
	files_up up;
	user u;
	grow(t);
	constexpr size_t OUT = 4096 + 64;
	auto cwd = [&](u32 size) { return call(NR_GETCWD, ua(OUT), size); };

	KT_EXPECT_EQ(call(NR_CHDIR, ustr("a/b")), 0l);
	memset(umem + OUT, 0xaa, 16);
	KT_EXPECT_EQ(cwd(5), 5l); /* "/a/b" and its NUL exactly */
	KT_EXPECT_MEMEQ(umem + OUT, "/a/b", 5);
	KT_EXPECT_EQ(umem[OUT + 5], 0xaa);
	KT_EXPECT_EQ(cwd(4), -ERANGE);
	KT_EXPECT_EQ(call(NR_GETCWD, 0x100, 64), -EFAULT);

	/* Below a root that does not hold it. */
	KT_EXPECT_EQ(call(NR_CHDIR, ustr("/d")), 0l);
	KT_EXPECT_EQ(call(NR_CHROOT, ustr("/a")), 0l);
	KT_EXPECT_EQ(cwd(64), 16l);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(umem + OUT), "(unreachable)/d");
	path top = { t.mnt, t.root };
	set_fs_root(get_current()->fs, &top);

	/* A removed working directory. */
	KT_EXPECT_EQ(call(NR_RMDIR, ustr("/d")), 0l);
	KT_EXPECT_EQ(cwd(64), -ENOENT);
	KT_EXPECT_EQ(call(NR_CHDIR, ustr("/")), 0l);
	KT_EXPECT_EQ(cwd(64), 2l);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(umem + OUT), "/");
}
