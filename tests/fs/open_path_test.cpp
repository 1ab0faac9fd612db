/*
 * open, openat and creat as user space makes them through the o32 entry,
 * over a rootfs tree: the flags' rules as one table, creation with the
 * umask, truncation, descriptors as starting points, and the kernel's own
 * opens by name.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/walk_fixture.h"

using filet::call;
using filet::ua;
using filet::umem;
using walkt::tree;

#define OPEN_TEST(name) KTEST_AT(KT_STAGE_MOUNTS, fs_open_path, name)

namespace {

constexpr u32 NR_OPEN = 4005, NR_CLOSE = 4006, NR_CREAT = 4008, NR_OPENAT = 4288;

/* The name at offset 0 of the user window: its user address. */
u32 uname(const char *name)
{
	strcpy(reinterpret_cast<char *>(umem), name);
	return ua(0);
}

/* /a, /a/f, /ld -> a, /lf -> a/f. */
void grow(tree &t)
{
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	KT_ASSERT_EQ(t.create("a/f"), 0);
	KT_ASSERT_EQ(t.symlink("ld", "a"), 0);
	KT_ASSERT_EQ(t.symlink("lf", "a/f"), 0);
}

/* What descriptor fd has open, or null. */
inode *opened(long fd)
{
	if (fd < 0)
		return nullptr;
	file *f = fcheck_files(current->files, (unsigned)fd);
	return f ? f->f_inode : nullptr;
}

} // namespace

OPEN_TEST(the_flags_rules_as_user_space_sees_them)
{
	tree t;
	grow(t);
	filet::files_up up;
	filet::user u;
	inode *a = t.at("a"), *f = t.at("a/f");
	static const struct {
		const char *name;
		u32 flags;
		long want; /* 0: a descriptor */
		inode *const *at;
	} cases[] = {
		{ "a/f", O_RDWR, 0, &f },
		{ "lf", O_RDONLY, 0, &f },
		{ "ld/f", O_RDONLY | O_NOFOLLOW, 0, &f },
		{ "lf", O_RDONLY | O_NOFOLLOW, -ELOOP, nullptr },
		{ "lf", O_WRONLY | O_CREAT | O_EXCL, -EEXIST, nullptr },
		{ "a/f", O_WRONLY | O_CREAT | O_EXCL, -EEXIST, nullptr },
		{ "a/f", O_WRONLY | O_CREAT, 0, &f },
		{ "a", O_RDONLY, 0, &a },
		{ "a", O_RDONLY | O_DIRECTORY, 0, &a },
		{ "ld", O_RDONLY | O_DIRECTORY, 0, &a },
		{ "a/", O_RDONLY, 0, &a },
		{ "a", O_WRONLY, -EISDIR, nullptr },
		{ "a", O_RDWR, -EISDIR, nullptr },
		{ "a", O_RDONLY | O_CREAT, -EISDIR, nullptr },
		{ "/", O_RDONLY | O_CREAT, -EISDIR, nullptr },
		{ "a/.", O_RDONLY | O_CREAT, -EISDIR, nullptr },
		{ "new/", O_RDONLY | O_CREAT, -EISDIR, nullptr },
		{ "a/f", O_RDONLY | O_DIRECTORY, -ENOTDIR, nullptr },
		{ "a/f/", O_RDONLY, -ENOTDIR, nullptr },
		{ "lf/", O_RDONLY, -ENOTDIR, nullptr },
		{ "missing", O_RDONLY, -ENOENT, nullptr },
		{ "x/y", O_RDONLY | O_CREAT, -ENOENT, nullptr },
		{ "", O_RDONLY, -ENOENT, nullptr },
	};
	for (const auto &k : cases) {
		long fd = call(NR_OPEN, uname(k.name), k.flags, 0644);
		bool ok = k.want ? fd == k.want : fd >= 0 && opened(fd) == *k.at;
		if (!ok)
			pr_info("open(\"%s\", %#x) = %ld\n", k.name, k.flags, fd);
		if (k.want)
			KT_EXPECT_EQ(fd, k.want);
		else
			KT_EXPECT_EQ(opened(fd), *k.at);
		if (fd >= 0)
			KT_EXPECT_EQ(call(NR_CLOSE, (u32)fd), 0l);
	}
	/* The name itself: unreadable, or too long. */
	KT_EXPECT_EQ(call(NR_OPEN, 0x100, O_RDONLY, 0), (long)-EFAULT);
	memset(umem, 'n', PATH_MAX);
	umem[PATH_MAX] = 0;
	KT_EXPECT_EQ(call(NR_OPEN, ua(0), O_RDONLY, 0), (long)-ENAMETOOLONG);
	KT_EXPECT_EQ(fcheck_files(current->files, 0), nullptr); /* no descriptor left behind */
}

OPEN_TEST(creation_takes_the_umask_and_exclusive_creation_happens_once)
{
	tree t;
	grow(t);
	filet::files_up up;
	filet::user u;
	long fd = call(NR_OPEN, uname("a/new"), O_WRONLY | O_CREAT | O_EXCL, 0777);
	KT_ASSERT_GE(fd, 0l);
	inode *n = t.at("a/new");
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(opened(fd), n);
	KT_EXPECT_EQ(n->i_mode, S_IFREG | 0755);
	KT_EXPECT_EQ(call(NR_OPEN, uname("a/new"), O_WRONLY | O_CREAT | O_EXCL, 0777), (long)-EEXIST);
	/* creat: O_CREAT | O_TRUNC | O_WRONLY, whatever the mode bits above 07777. */
	current->fs->umask = 027;
	long c = call(NR_CREAT, uname("g"), 0170666);
	current->fs->umask = 022;
	KT_ASSERT_GE(c, 0l);
	inode *g = t.at("g");
	KT_EXPECT_EQ(g->i_mode, S_IFREG | 0640);
	file *fg = fcheck_files(current->files, (unsigned)c);
	KT_EXPECT_EQ(fg->f_flags & O_ACCMODE, O_WRONLY);
	KT_EXPECT_TRUE(fg->f_mode & FMODE_WRITE);
	KT_EXPECT_FALSE(fg->f_mode & FMODE_READ);
	/* A super block with access-control lists applies its own mask: the umask is not removed. */
	t.mnt->mnt_sb->s_flags |= MS_POSIXACL;
	c = call(NR_CREAT, uname("acl"), 0666);
	t.mnt->mnt_sb->s_flags &= ~MS_POSIXACL;
	KT_ASSERT_GE(c, 0l);
	KT_EXPECT_EQ(t.at("acl")->i_mode, S_IFREG | 0666);
	/* No create operation reached for a name in a directory one may not write. */
	t.at("a")->i_mode = S_IFDIR | 0555;
	cred *cr = prepare_creds();
	cr->fsuid = 100;
	cr->cap_effective = {};
	const cred *old = override_creds(cr);
	KT_EXPECT_EQ(call(NR_OPEN, uname("a/other"), O_WRONLY | O_CREAT, 0644), (long)-EACCES);
	revert_creds(old);
	put_cred(cr);
	KT_EXPECT_NULL(t.at("a/other"));
}

OPEN_TEST(truncation_needs_the_right_to_write)
{
	tree t;
	grow(t);
	filet::files_up up;
	filet::user u;
	inode *f = t.at("a/f");
	f->i_mode = S_IFREG | 0644; /* owner root */
	static const struct {
		u32 fsuid;
		u32 flags;
		long want; /* 0: opened */
		loff_t size;
	} cases[] = {
		{ 100, O_RDONLY, 0, 100 },
		{ 100, O_RDONLY | O_TRUNC, -EACCES, 100 },
		{ 100, O_WRONLY | O_TRUNC, -EACCES, 100 },
		{ 0, O_WRONLY, 0, 100 },
		{ 0, O_WRONLY | O_TRUNC, 0, 0 },
		{ 0, O_RDONLY | O_TRUNC, 0, 0 }, /* read-only, still truncated */
		{ 0, O_WRONLY | O_CREAT | O_TRUNC, 0, 0 },
	};
	for (const auto &k : cases) {
		f->i_size = 100;
		cred *cr = prepare_creds();
		cr->fsuid = k.fsuid;
		if (k.fsuid)
			cr->cap_effective = {};
		const cred *old = override_creds(cr);
		long fd = call(NR_OPEN, uname("a/f"), k.flags, 0);
		revert_creds(old);
		put_cred(cr);
		if (k.want)
			KT_EXPECT_EQ(fd, k.want);
		else
			KT_EXPECT_EQ(opened(fd), f);
		KT_EXPECT_EQ(f->i_size, k.size);
		if (fd >= 0)
			call(NR_CLOSE, (u32)fd);
	}
	/* creat on an existing file truncates it, and the truncation is a change of its contents. */
	f->i_size = 100;
	const timespec old = { 1, 1 };
	f->i_mtime = f->i_ctime = old;
	long fd = call(NR_CREAT, uname("a/f"), 0600);
	KT_EXPECT_EQ(opened(fd), f);
	KT_EXPECT_EQ(f->i_size, 0ll);
	KT_EXPECT_EQ(f->i_mode, S_IFREG | 0644);
	KT_EXPECT_FALSE(timespec_equal(&f->i_mtime, &old));
	KT_EXPECT_FALSE(timespec_equal(&f->i_ctime, &old));
}

OPEN_TEST(openat_starts_from_the_directory_a_descriptor_holds)
{
	tree t;
	grow(t);
	filet::files_up up;
	filet::user u;
	inode *f = t.at("a/f");
	long dir = call(NR_OPEN, uname("a"), O_RDONLY | O_DIRECTORY, 0);
	long file = call(NR_OPEN, uname("a/f"), O_RDONLY, 0);
	KT_ASSERT_GE(dir, 0l);
	KT_ASSERT_GE(file, 0l);
	static const struct {
		int dfd; /* -1: dir, -2: file */
		const char *name;
		long want;
	} cases[] = {
		{ -1, "f", 0 },
		{ -1, "./f", 0 },
		{ -1, "../a/f", 0 },
		{ -2, "/a/f", 0 },    /* an absolute name ignores the descriptor */
		{ AT_FDCWD, "a/f", 0 },
		{ -2, "f", -ENOTDIR },
		{ 9, "f", -EBADF },
		{ -1, "g", -ENOENT },
	};
	for (const auto &k : cases) {
		int dfd = k.dfd == -1 ? (int)dir : k.dfd == -2 ? (int)file : k.dfd;
		long fd = call(NR_OPENAT, (u32)dfd, uname(k.name), O_RDONLY, 0);
		if (k.want)
			KT_EXPECT_EQ(fd, k.want);
		else
			KT_EXPECT_EQ(opened(fd), f);
		if (fd >= 0)
			call(NR_CLOSE, (u32)fd);
	}
	/* A descriptor open only for its path is a starting point too. */
	long only_path = call(NR_OPEN, uname("a"), O_PATH, 0);
	KT_ASSERT_GE(only_path, 0l);
	KT_EXPECT_EQ(opened(call(NR_OPENAT, (u32)only_path, uname("f"), O_RDONLY, 0)), f);
	/* O_CLOEXEC marks the descriptor and is not kept in the file's flags. */
	long fd = call(NR_OPENAT, (u32)dir, uname("f"), O_RDONLY | O_CLOEXEC, 0);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_TRUE(get_close_on_exec((unsigned)fd));
	KT_EXPECT_EQ(fcheck_files(current->files, (unsigned)fd)->f_flags & O_CLOEXEC, 0u);
	KT_EXPECT_FALSE(get_close_on_exec((unsigned)dir));
	/* 0x20, a flag of dd's own (iflag=skip_bytes), opens for reading: the file never holds the execution bit. */
	fd = call(NR_OPENAT, (u32)dir, uname("f"), O_RDONLY | 0x20, 0);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(fcheck_files(current->files, (unsigned)fd)->f_flags & 0x20, 0u);
}

OPEN_TEST(kernel_opens_by_name_and_below_a_given_root)
{
	tree t;
	grow(t);
	filet::files_up up;
	inode *f = t.at("a/f");
	file *k = filp_open("/ld/f", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(k));
	KT_EXPECT_EQ(k->f_inode, f);
	fput(k);
	KT_EXPECT_EQ(filp_open("/ld", O_WRONLY, 0), ERR_PTR<file>(-EISDIR));
	dentry *a = mntt::at(t.mnt, "a");
	k = file_open_root(a, t.mnt, "f", O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(k));
	KT_EXPECT_EQ(k->f_inode, f);
	fput(k);
	/* Below the given root, ".." and "/" stay there. */
	k = file_open_root(a, t.mnt, "../../f", O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(k));
	KT_EXPECT_EQ(k->f_inode, f);
	fput(k);
	KT_EXPECT_EQ(file_open_root(a, t.mnt, "f", O_RDONLY | O_CREAT), ERR_PTR<file>(-EINVAL));
	KT_EXPECT_EQ(file_open_root(mntt::at(t.mnt, "lf"), t.mnt, "", O_RDONLY), ERR_PTR<file>(-ELOOP));
	KT_EXPECT_EQ(file_open_root(mntt::at(t.mnt, "a/f"), t.mnt, "", O_RDONLY | O_DIRECTORY),
		     ERR_PTR<file>(-ENOTDIR));
	flush_delayed_fput();
}

OPEN_TEST(links_and_special_files_at_the_end_of_an_open)
{
	tree t;
	grow(t);
	KT_ASSERT_EQ(t.symlink("dangling", "a/target"), 0);
	KT_ASSERT_EQ(t.make("fifo", 0, [](inode *dir, dentry *d) { return vfs_mknod(dir, d, S_IFIFO | 0666, 0); }), 0);
	filet::files_up up;
	filet::user u;
	/* Exclusive creation never goes through a link; plain creation makes its target. */
	KT_EXPECT_EQ(call(NR_OPEN, uname("dangling"), O_WRONLY | O_CREAT | O_EXCL, 0644), (long)-EEXIST);
	KT_EXPECT_NULL(t.at("a/target"));
	long fd = call(NR_OPEN, uname("dangling"), O_WRONLY | O_CREAT, 0644);
	inode *target = t.at("a/target");
	KT_ASSERT_NOT_NULL(target);
	KT_EXPECT_EQ(opened(fd), target);
	/* Only the access mode and status flags stay in the open file. */
	file *f = fcheck_files(current->files, (unsigned)fd);
	KT_EXPECT_EQ(f->f_flags, O_WRONLY);
	/* The path-only flag with O_NOFOLLOW opens the link itself. */
	fd = call(NR_OPEN, uname("lf"), O_PATH | O_NOFOLLOW, 0);
	KT_EXPECT_EQ(opened(fd), t.at("lf", 0));
	KT_EXPECT_EQ(fcheck_files(current->files, (unsigned)fd)->f_mode, FMODE_PATH);
	/* O_TRUNC leaves what is not a regular file alone. */
	inode *fifo = t.at("fifo");
	fifo->i_size = 5;
	fd = call(NR_OPEN, uname("fifo"), O_RDWR | O_TRUNC | O_NONBLOCK, 0);
	KT_EXPECT_EQ(opened(fd), fifo);
	KT_EXPECT_EQ(fifo->i_size, 5ll);
}

/*
 * A descriptor held on the last link of a chain while the chain is opened
 * again and again: the opens give the links back what they took, so the
 * descriptor still holds that link, a call starting from it refuses a
 * non-directory, and the links stay until removed.
 */
OPEN_TEST(a_descriptor_on_a_chains_last_link_outlives_opens_through_the_chain)
{
	constexpr u32 NR_UNLINK = 4010, NR_READLINK = 4085, NR_RENAMEAT = 4295;
	tree t;
	grow(t);
	KT_ASSERT_EQ(t.symlink("llf", "lf"), 0);
	filet::files_up up;
	filet::user u;
	inode *f = t.at("a/f"), *lf = t.at("lf", 0);
	u32 llf = filet::ustr("llf"), lf_name = filet::ustr("lf"), x = filet::ustr("x"), y = filet::ustr("y");
	u32 buf = filet::uput("........", 8);
	long held = call(NR_OPEN, lf_name, O_PATH | O_NOFOLLOW, 0);
	KT_ASSERT_EQ(opened(held), lf);
	for (int i = 0; i < 3; i++) {
		long fd = call(NR_OPEN, llf, O_RDONLY, 0);
		KT_EXPECT_EQ(opened(fd), f);
		KT_EXPECT_EQ(call(NR_CLOSE, (u32)fd), 0l);
	}
	KT_EXPECT_EQ(opened(held), lf);
	KT_EXPECT_EQ(call(NR_RENAMEAT, (u32)held, x, (u32)held, y), (long)-ENOTDIR);
	KT_EXPECT_EQ(call(NR_READLINK, lf_name, buf, 8), 3l);
	KT_EXPECT_EQ(memcmp(umem + (buf - ua(0)), "a/f", 3), 0);
	KT_EXPECT_EQ(call(NR_CLOSE, (u32)held), 0l);
	KT_EXPECT_EQ(call(NR_UNLINK, llf), 0l);
	KT_EXPECT_EQ(call(NR_UNLINK, lf_name), 0l);
	KT_EXPECT_NULL(t.at("lf", 0));
}

namespace {

/* A directory that opens in one request: it opens (creating when asked), or only looks the name up. */
struct atomic_log {
	int calls;
	unsigned flags;
	u16 mode;
	int answer; /* 0 open, 1 looked up only, 2 says neither which dentry nor what it did */
} al;
const inode_operations *plain_dir_iops;
inode_operations atomic_dir_iops;

/* Names starting "hidden" exist without being cached, as on a remote filesystem. */
dentry *find_hidden(inode *dir, dentry *d, unsigned flags)
{
	if (d->d_name.len >= 6 && !memcmp(d->d_name.name, "hidden", 6)) {
		inode *i = new_inode(dir->i_sb);
		i->i_ino = get_next_ino();
		i->i_mode = S_IFREG | 0644;
		d_add(d, i);
		dget(d); /* pinned, as the instance's own names are */
		return nullptr;
	}
	return plain_dir_iops->lookup(dir, d, flags);
}

int open_at_once(inode *dir, dentry *d, file *f, unsigned open_flag, u16 mode, int *opened)
{
	al.calls++;
	al.flags = open_flag;
	al.mode = mode;
	if (al.answer == 2)
		return 1;
	if (al.answer == 1)
		return finish_no_open(f, find_hidden(dir, d, 0));
	if (!d->d_inode) {
		if (!(open_flag & O_CREAT))
			return -ENOENT;
		int err = plain_dir_iops->create(dir, d, mode, true);
		if (err)
			return err;
		d_rehash(d); /* the new dentry was never hashed: the directory was asked instead */
		*opened |= FILE_CREATED;
	}
	return finish_open(f, d, nullptr, opened);
}

} // namespace

OPEN_TEST(a_directory_that_opens_in_one_request)
{
	kt_expect_warning("do_last"); /* the answer that names no dentry */
	tree t;
	KT_ASSERT_EQ(t.mkdir("r"), 0);
	inode *r = t.at("r");
	plain_dir_iops = r->i_op;
	atomic_dir_iops = *r->i_op;
	atomic_dir_iops.lookup = find_hidden;
	atomic_dir_iops.atomic_open = open_at_once;
	r->i_op = &atomic_dir_iops;
	filet::files_up up;
	filet::user u;

	/* Created and opened by the directory, with the umask and the access mode 3 made 2. */
	al = {};
	long fd = call(NR_OPEN, uname("r/new"), 3 | O_CREAT, 0666);
	KT_EXPECT_EQ(al.calls, 1);
	KT_EXPECT_EQ(al.flags, O_RDWR | O_CREAT);
	KT_EXPECT_EQ(al.mode, S_IFREG | 0644);
	inode *n = t.at("r/new");
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(opened(fd), n);
	/* A cached name is opened without asking. */
	al = {};
	fd = call(NR_OPEN, uname("r/new"), O_RDONLY | O_DIRECTORY, 0);
	KT_EXPECT_EQ(fd, (long)-ENOTDIR);
	KT_EXPECT_EQ(al.calls, 0);
	/* Looked up only: the open goes on as for any directory. */
	al = { 0, 0, 0, 1 };
	KT_EXPECT_EQ(call(NR_OPEN, uname("r/nothing"), O_RDONLY, 0), (long)-ENOENT);
	KT_EXPECT_EQ(al.calls, 1);
	KT_EXPECT_EQ(call(NR_OPEN, uname("r/hidden"), O_RDONLY | O_DIRECTORY, 0), (long)-ENOTDIR);
	KT_EXPECT_EQ(mntt::at(t.mnt, "r/hidden")->d_count, 1u); /* only the pin: nothing kept or dropped twice */
	/* Looked up only, though asked to create exclusively: a name that was there is not opened. */
	KT_EXPECT_EQ(call(NR_OPEN, uname("r/hidden-excl"), O_RDWR | O_CREAT | O_EXCL, 0644), (long)-EEXIST);
	KT_EXPECT_EQ(call(NR_OPEN, uname("r/absent"), O_RDWR | O_CREAT | O_EXCL, 0644), (long)-ENOENT);
	/* An answer that names no dentry. */
	al = { 0, 0, 0, 2 };
	KT_EXPECT_EQ(call(NR_OPEN, uname("r/other"), O_RDONLY, 0), (long)-EIO);

	/* Read-only: creation refused before the directory is asked, or reported only where it is the answer. */
	t.mnt->mnt_flags |= MNT_READONLY;
	al = {};
	KT_EXPECT_EQ(call(NR_OPEN, uname("r/ro"), O_WRONLY | O_CREAT | O_EXCL, 0644), (long)-EROFS);
	KT_EXPECT_EQ(al.calls, 0);
	KT_EXPECT_EQ(call(NR_OPEN, uname("r/ro"), O_RDONLY | O_CREAT, 0644), (long)-EROFS);
	KT_EXPECT_EQ(al.calls, 1); /* asked to open without creating */
	KT_EXPECT_EQ(al.flags, O_RDONLY);
	/* An existing name the cache did not know: exclusive creation still fails. */
	KT_EXPECT_EQ(call(NR_OPEN, uname("r/hidden2"), O_RDONLY | O_CREAT | O_EXCL, 0644), (long)-EEXIST);
	t.mnt->mnt_flags &= ~MNT_READONLY;
}

namespace {

int lock_free_revalidations, reference_revalidations;
int count_revalidation(dentry *, unsigned flags)
{
	(flags & WALK_RCU ? lock_free_revalidations : reference_revalidations)++;
	return 1;
}
const dentry_operations counting_ops = { .d_revalidate = count_revalidation };

} // namespace

OPEN_TEST(a_cached_name_is_opened_lock_free_and_a_creating_open_takes_the_directory)
{
	tree t;
	grow(t);
	inode *f = t.at("a/f");
	walkt::set_d_op(mntt::at(t.mnt, "a/f"), &counting_ops);
	filet::files_up up;
	filet::user u;
	static const struct {
		u32 flags;
		int lock_free, reference;
	} cases[] = {
		{ O_RDONLY, 1, 0 },
		{ O_WRONLY | O_TRUNC, 1, 0 },
		{ O_RDWR | O_CREAT, 0, 1 },
	};
	for (const auto &k : cases) {
		lock_free_revalidations = reference_revalidations = 0;
		long fd = call(NR_OPEN, uname("a/f"), k.flags, 0644);
		KT_EXPECT_EQ(opened(fd), f);
		KT_EXPECT_EQ(lock_free_revalidations, k.lock_free);
		KT_EXPECT_EQ(reference_revalidations, k.reference);
		call(NR_CLOSE, (u32)fd);
	}
}

namespace {

/* A file whose first open finds its dentry stale, as a remote filesystem may. */
int stale_opens;
bool always_stale;
unsigned lookup_flags[8];
int lookups;
int open_once_stale(inode *, file *f)
{
	if (stale_opens++ && !always_stale)
		return 0;
	dentry *d = f->f_path.dentry;
	d_drop(d);
	dput(d); /* the directory no longer keeps it */
	return -EOPENSTALE;
}
const file_operations stale_fops = { .open = open_once_stale };

dentry *find_stale(inode *dir, dentry *d, unsigned flags)
{
	if (lookups < 8)
		lookup_flags[lookups++] = flags;
	inode *i = new_inode(dir->i_sb);
	i->i_ino = get_next_ino();
	i->i_mode = S_IFREG | 0644;
	i->i_fop = &stale_fops;
	d_add(d, i);
	dget(d); /* pinned, as the instance's own names are */
	return nullptr;
}

} // namespace

OPEN_TEST(a_stale_open_looks_the_name_up_again_once)
{
	tree t;
	KT_ASSERT_EQ(t.mkdir("r"), 0);
	inode *r = t.at("r");
	inode_operations iops = *r->i_op;
	iops.lookup = find_stale;
	r->i_op = &iops;
	filet::files_up up;
	filet::user u;
	stale_opens = lookups = 0;
	always_stale = false;
	long fd = call(NR_OPEN, uname("r/s"), O_RDONLY, 0);
	KT_EXPECT_EQ(stale_opens, 2);
	KT_ASSERT_EQ(lookups, 2); /* the name once more, not yet revalidating */
	KT_EXPECT_EQ(lookup_flags[1] & WALK_REVAL, 0u);
	KT_ASSERT_GE(fd, 0l);
	file *f = fcheck_files(current->files, (unsigned)fd);
	KT_EXPECT_FALSE(d_unhashed(f->f_path.dentry)); /* the dentry found the second time */
	KT_EXPECT_EQ(f->f_inode, t.at("r/s"));
	KT_EXPECT_EQ(call(NR_CLOSE, (u32)fd), 0l);
	/* Stale every time: twice in each of the three attempts, and the caller sees ESTALE. */
	stale_opens = lookups = 0;
	always_stale = true;
	KT_EXPECT_EQ(call(NR_OPEN, uname("r/t"), O_RDONLY, 0), (long)-ESTALE);
	KT_EXPECT_EQ(stale_opens, 6);
	KT_EXPECT_EQ(lookup_flags[5] & WALK_REVAL, WALK_REVAL);
}

/*
 * A descriptor's /proc link names the open file: an open with O_CREAT
 * through it (the shell's ">/proc/self/fd/1") opens that file, truncating
 * it as asked, rather than taking the link's target for a directory. With
 * O_EXCL the link itself is what exists; a directory's descriptor still
 * cannot be opened for writing.
 */
OPEN_TEST(creating_through_a_descriptor_link_opens_the_file_it_names)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	KT_ASSERT_EQ(sys_mkdir("/fdc", 0755), 0l);
	long fd = sys_open("/fdc/f", O_RDWR | O_CREAT, 0644);
	long dfd = sys_open("/fdc", O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_GE(fd, 0l);
	KT_ASSERT_GE(dfd, 0l);
	KT_EXPECT_EQ(sys_write(unsigned(fd), "old text", 8), 8l);
	char path[32];
	snprintf(path, sizeof(path), "/proc/self/fd/%ld", fd);
	long again = sys_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	KT_EXPECT_GE(again, 0l);
	if (again >= 0) {
		KT_EXPECT_EQ(sys_write(unsigned(again), "new", 3), 3l);
		sys_close(unsigned(again));
	}
	char text[16] = {};
	KT_EXPECT_EQ(sys_pread64(unsigned(fd), text, sizeof(text), 0), 3l);
	KT_EXPECT_STREQ(text, "new");
	KT_EXPECT_EQ(sys_open(path, O_WRONLY | O_CREAT | O_EXCL, 0644), long(-EEXIST));
	snprintf(path, sizeof(path), "/proc/self/fd/%ld", dfd);
	KT_EXPECT_EQ(sys_open(path, O_WRONLY | O_CREAT, 0644), long(-EISDIR));
	sys_close(unsigned(dfd));
	sys_close(unsigned(fd));
	sys_unlink("/fdc/f");
	sys_rmdir("/fdc");
}

/*
 * What the place refuses: a read-only mount any creation or truncation, a
 * file being executed its truncation, a removed directory new names. What
 * needs no writing still opens.
 */
OPEN_TEST(a_read_only_mount_a_running_program_and_a_removed_directory_refuse_what_would_change_them)
{
	flush_delayed_fput(); /* closes of the tests before, not counted against this tree */
	tree t;
	grow(t);
	KT_ASSERT_EQ(t.mkdir("gone"), 0);
	filet::files_up up;
	filet::user u;
	inode *f = t.at("a/f");
	f->i_size = 100;
	t.mnt->mnt_flags |= MNT_READONLY;
	static const struct {
		const char *name;
		u32 flags;
		long want; /* 0: a/f opened */
	} ro[] = {
		{ "a/f", O_RDONLY, 0 },
		{ "a/f", O_RDONLY | O_CREAT, 0 },
		{ "a/f", O_WRONLY, -EROFS },
		{ "a/f", O_RDONLY | O_TRUNC, -EROFS },
		{ "a/new", O_RDONLY | O_CREAT, -EROFS },
		{ "a/new", O_WRONLY | O_CREAT | O_EXCL, -EROFS },
		{ "a/f", O_WRONLY | O_CREAT | O_EXCL, -EEXIST },
	};
	for (const auto &k : ro) {
		long fd = call(NR_OPEN, uname(k.name), k.flags, 0644);
		if (k.want ? fd != k.want : opened(fd) != f)
			pr_info("open(\"%s\", %#x) = %ld\n", k.name, k.flags, fd);
		if (k.want)
			KT_EXPECT_EQ(fd, k.want);
		else
			KT_EXPECT_EQ(opened(fd), f);
		if (fd >= 0)
			call(NR_CLOSE, (u32)fd);
	}
	t.mnt->mnt_flags &= ~MNT_READONLY;
	KT_EXPECT_NULL(t.at("a/new"));
	KT_EXPECT_EQ(f->i_size, 100ll);

	/* A program runs from it: writers are refused. */
	KT_ASSERT_EQ(f->i_writecount, 0);
	f->i_writecount = -1;
	KT_EXPECT_EQ(call(NR_OPEN, uname("a/f"), O_RDONLY | O_TRUNC, 0), (long)-ETXTBSY);
	KT_EXPECT_EQ(call(NR_OPEN, uname("a/f"), O_WRONLY, 0), (long)-ETXTBSY);
	f->i_writecount = 0;
	KT_EXPECT_EQ(f->i_size, 100ll);

	/* The working directory removed under the caller. */
	path gone;
	KT_ASSERT_EQ(kern_path("gone", 0, &gone), 0);
	set_fs_pwd(current->fs, &gone);
	path_put(&gone);
	KT_ASSERT_EQ(sys_rmdir("/gone"), 0l);
	KT_EXPECT_EQ(call(NR_OPEN, uname("x"), O_WRONLY | O_CREAT, 0644), (long)-ENOENT);
	KT_EXPECT_EQ(call(NR_OPEN, uname("x"), O_RDONLY, 0), (long)-ENOENT);
}
