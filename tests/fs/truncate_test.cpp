/*
 * Sizes and preallocation: truncation by path and through descriptors as
 * user space makes it through the o32 entry, the set-id bits a truncation
 * removes, the size limits, and fallocate's argument rules.
 */
#include <qarno/attr.h>
#include <qarno/capability.h>
#include <qarno/cdev.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include <qarno/signal.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;
using treet::caller;

namespace {

constexpr u32 NR_FTRUNCATE = 4093, NR_FTRUNCATE64 = 4212, NR_FALLOCATE = 4320;

/* The opened file at the lowest free descriptor, or -1. */
int open_at(treet::tree &t, dentry *d, unsigned flags)
{
	path p = t.at_path(d);
	file *f = dentry_open(&p, flags, current_cred());
	if (IS_ERR(f))
		return -1;
	int fd = get_unused_fd_flags(0);
	fd_install(fd, f);
	return fd;
}

struct falloc_call {
	int calls, mode;
	loff_t offset, len;
};
falloc_call seen;

long record_fallocate(file *, int mode, loff_t offset, loff_t len)
{
	seen = { seen.calls + 1, mode, offset, len };
	return 0;
}

const file_operations falloc_fops = { .fallocate = record_fallocate };

bool xfsz_pending()
{
	task_struct *me = get_current();
	return sigismember(&me->pending.signal, SIGXFSZ) || sigismember(&me->signal->shared_pending.signal, SIGXFSZ);
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_truncate, truncate_by_path_rules)
{
	treet::tree t;
	dentry *f = t.make(t.root, "f", S_IFREG | 0644);
	dentry *dir = t.make(t.root, "d", S_IFDIR | 0755);
	dentry *fifo = t.lookup(t.root, "p");
	KT_ASSERT_EQ(vfs_mknod(t.root->d_inode, fifo, S_IFIFO | 0644, 0), 0);
	dput(fifo);
	path pf = t.at_path(f), pd = t.at_path(dir), pp = t.at_path(fifo);
	inode *i = f->d_inode;

	KT_EXPECT_EQ(vfs_truncate(&pd, 0), -EISDIR);
	KT_EXPECT_EQ(vfs_truncate(&pp, 0), -EINVAL);
	KT_EXPECT_EQ(vfs_truncate(&pf, 1000), 0);
	KT_EXPECT_EQ(i->i_size, 1000ll);
	KT_EXPECT_EQ(do_truncate(f, -1, 0, nullptr), -EINVAL);
	{
		caller other(200, 0); /* no write permission on 0644 of uid 0 */
		KT_EXPECT_EQ(vfs_truncate(&pf, 0), -EACCES);
	}
	i->i_flags = S_APPEND;
	KT_EXPECT_EQ(vfs_truncate(&pf, 0), -EPERM);
	i->i_flags = 0;
	i->i_writecount = -1; /* a running program's text */
	KT_EXPECT_EQ(vfs_truncate(&pf, 0), -ETXTBSY);
	i->i_writecount = 0;
	i->i_flags = S_SWAPFILE; /* shrinking a swap file */
	KT_EXPECT_EQ(vfs_truncate(&pf, 10), -ETXTBSY);
	i->i_flags = 0;
	KT_EXPECT_EQ(i->i_size, 1000ll);
	KT_EXPECT_EQ(i->i_writecount, 0);

	/* Growing past the filesystem's largest size. */
	t.sb->s_maxbytes = 4096;
	KT_EXPECT_EQ(vfs_truncate(&pf, 4097), -EFBIG);
	KT_EXPECT_EQ(vfs_truncate(&pf, 4096), 0);
	KT_EXPECT_FALSE(xfsz_pending());
}

KTEST_AT(KT_STAGE_CMDLINE, fs_truncate, growing_past_the_file_size_limit_sends_sigxfsz)
{
	treet::tree t;
	dentry *f = t.make(t.root, "f", S_IFREG | 0644);
	path pf = t.at_path(f);
	task_struct *me = get_current();
	/* A handler, so that the signal is not dropped for process 1, which the test body is. */
	k_sigaction action = me->sighand->action[SIGXFSZ - 1];
	me->sighand->action[SIGXFSZ - 1].sa_handler = 0x400000;
	rlimit saved = me->signal->rlim[RLIMIT_FSIZE];
	me->signal->rlim[RLIMIT_FSIZE].rlim_cur = 100;
	KT_EXPECT_EQ(vfs_truncate(&pf, 100), 0);
	KT_EXPECT_FALSE(xfsz_pending());
	KT_EXPECT_EQ(vfs_truncate(&pf, 101), -EFBIG);
	KT_EXPECT_TRUE(xfsz_pending());
	/* Shrinking is never limited. */
	KT_EXPECT_EQ(vfs_truncate(&pf, 50), 0);
	KT_EXPECT_EQ(f->d_inode->i_size, 50ll);
	me->signal->rlim[RLIMIT_FSIZE] = saved;
	flush_signals(me);
	me->sighand->action[SIGXFSZ - 1] = action;
}

KTEST_AT(KT_STAGE_CMDLINE, fs_truncate, truncation_removes_set_id_bits_without_cap_fsetid)
{
	treet::tree t;
	const struct {
		u16 mode;
		u32 caps;
		u16 after;
	} cases[] = {
		{ S_IFREG | 04755, 0, S_IFREG | 0755 },
		{ S_IFREG | 06755, 0, S_IFREG | 0755 },
		{ S_IFREG | 02745, 0, S_IFREG | 02745 }, /* set-group-ID without group execute: a locking mark */
		{ S_IFREG | 06755, 1u << CAP_FSETID, S_IFREG | 06755 },
	};
	for (const auto &c : cases) {
		dentry *f = t.lookup(t.root, "f");
		KT_ASSERT_EQ(vfs_create(t.root->d_inode, f, c.mode, true), 0);
		f->d_inode->i_mode = c.mode;
		{
			caller who(0, c.caps);
			path p = t.at_path(f);
			KT_EXPECT_EQ(vfs_truncate(&p, 0), 0);
		}
		KT_EXPECT_EQ(f->d_inode->i_mode, c.after);
		KT_EXPECT_EQ(vfs_unlink(t.root->d_inode, f), 0);
		dput(f);
	}
}

KTEST_AT(KT_STAGE_CMDLINE, fs_truncate, ftruncate_through_the_o32_entry)
{
	treet::tree t; /* unmounted after the files close */
	files_up up;
	user u;
	dentry *f = t.make(t.root, "f", S_IFREG | 0644);
	dentry *dir = t.make(t.root, "d", S_IFDIR | 0755);
	inode *i = f->d_inode;
	int rw = open_at(t, f, O_RDWR), ro = open_at(t, f, O_RDONLY), large = open_at(t, f, O_RDWR | O_LARGEFILE);
	int opath = open_at(t, f, O_PATH), d = open_at(t, dir, O_RDONLY);
	KT_ASSERT_EQ(rw, 0);
	KT_ASSERT_EQ(d, 4);

	KT_EXPECT_EQ(call(NR_FTRUNCATE, rw, 123), 0l);
	KT_EXPECT_EQ(i->i_size, 123ll);
	KT_EXPECT_EQ(call(NR_FTRUNCATE, ro, 0), -EINVAL);
	KT_EXPECT_EQ(call(NR_FTRUNCATE, d, 0), -EINVAL);
	KT_EXPECT_EQ(call(NR_FTRUNCATE, opath, 0), -EBADF);
	KT_EXPECT_EQ(call(NR_FTRUNCATE, 9, 0), -EBADF);
	/* The 32-bit length is unsigned: 2 GB and above only for large files. */
	KT_EXPECT_EQ(call(NR_FTRUNCATE, rw, 0x80000000), -EINVAL);
	KT_EXPECT_EQ(call(NR_FTRUNCATE, large, 0x80000000), 0l);
	KT_EXPECT_EQ(i->i_size, 0x80000000ll);
	/* ftruncate64: fd, an unused word, then the length's low and high words. */
	KT_EXPECT_EQ(call(NR_FTRUNCATE64, rw, 0, 0x5, 0x1), 0l);
	KT_EXPECT_EQ(i->i_size, 0x100000005ll);
	KT_EXPECT_EQ(call(NR_FTRUNCATE64, rw, 0, 0, 0x80000000), -EINVAL);
	KT_EXPECT_EQ(call(NR_FTRUNCATE64, ro, 0, 0, 0), -EINVAL);
	i->i_flags = S_APPEND;
	KT_EXPECT_EQ(call(NR_FTRUNCATE64, rw, 0, 0, 0), -EPERM);
	i->i_flags = 0;
	KT_EXPECT_EQ(i->i_size, 0x100000005ll);
}

namespace {

/* A character device that opens, for the files of one scope: it goes after they close. */
struct chr_device {
	static constexpr dev_t dev = MKDEV(1, 3);
	cdev c;
	chr_device()
	{
		static const file_operations none = {};
		cdev_init(&c, &none);
		cdev_add(&c, dev, 1);
	}
	~chr_device() { cdev_del(&c); }
};

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_truncate, fallocate_argument_rules)
{
	treet::tree t; /* unmounted after the files close */
	chr_device served;
	files_up up;
	user u;
	caller dev(0, 1u << CAP_MKNOD);
	dentry *f = t.make(t.root, "f", S_IFREG | 0644);
	dentry *fifo = t.lookup(t.root, "p"), *chr = t.lookup(t.root, "c");
	KT_ASSERT_EQ(vfs_mknod(t.root->d_inode, fifo, S_IFIFO | 0644, 0), 0);
	KT_ASSERT_EQ(vfs_mknod(t.root->d_inode, chr, S_IFCHR | 0644, chr_device::dev), 0);
	/* Read and write: a FIFO's writer alone would wait for a reader. */
	int rw = open_at(t, f, O_RDWR), ro = open_at(t, f, O_RDONLY), p = open_at(t, fifo, O_RDWR);
	int c = open_at(t, chr, O_WRONLY), plain = open_at(t, f, O_RDWR);
	dput(fifo);
	dput(chr);
	KT_ASSERT_EQ(plain, 4);
	const int with_op[] = { rw, ro, p, c };
	const file_operations *was[4];
	for (int n = 0; n < 4; n++) {
		file *x = fget_raw(with_op[n]);
		was[n] = x->f_op;
		x->f_op = &falloc_fops;
		fput(x);
	}
	t.sb->s_maxbytes = 0x100000000ll;
	inode *i = f->d_inode;

	/* fd, mode, offset (words 3 and 4), length (words 5 and 6 on the stack), low words first. */
	seen = {};
	KT_EXPECT_EQ(call(NR_FALLOCATE, rw, 1, 0x10, 0, 0x20, 0), 0l);
	KT_EXPECT_EQ(seen.calls, 1);
	KT_EXPECT_EQ(seen.mode, 1);
	KT_EXPECT_EQ(seen.offset, 0x10ll);
	KT_EXPECT_EQ(seen.len, 0x20ll);
	KT_EXPECT_EQ(call(NR_FALLOCATE, rw, 0, 0, 0, 0, 1), 0l);
	KT_EXPECT_EQ(seen.len, 0x100000000ll);

	const struct {
		int fd, mode;
		u32 off_lo, off_hi, len_lo, len_hi;
		unsigned flags;
		long want;
	} cases[] = {
		{ rw, 0, 0, 0, 0, 0, 0, -EINVAL },                   /* no length */
		{ rw, 0, 0xffffffff, 0xffffffff, 1, 0, 0, -EINVAL }, /* negative offset */
		{ rw, 2, 0, 0, 1, 0, 0, -EOPNOTSUPP },               /* a hole only with the size kept */
		{ rw, 4, 0, 0, 1, 0, 0, -EOPNOTSUPP },
		{ ro, 0, 0, 0, 1, 0, 0, -EBADF },
		{ 9, 0, 0, 0, 1, 0, 0, -EBADF },
		{ rw, 3, 0, 0, 1, 0, S_APPEND, -EPERM },
		{ rw, 1, 0, 0, 1, 0, S_APPEND, 0 },                  /* appending files may still grow */
		{ rw, 0, 0, 0, 1, 0, S_IMMUTABLE, -EPERM },
		{ p, 0, 0, 0, 1, 0, 0, -ESPIPE },
		{ c, 0, 0, 0, 1, 0, 0, -ENODEV },
		{ rw, 0, 0, 1, 1, 0, 0, -EFBIG },                    /* past the largest size */
		{ rw, 0, 0xffffffff, 0x7fffffff, 2, 0, 0, -EFBIG },  /* the end wraps */
		{ plain, 0, 0, 0, 1, 0, 0, -EOPNOTSUPP },            /* no preallocation operation */
	};
	seen = {};
	for (const auto &k : cases) {
		i->i_flags = k.flags;
		KT_EXPECT_EQ(call(NR_FALLOCATE, k.fd, k.mode, k.off_lo, k.off_hi, k.len_lo, k.len_hi), k.want);
	}
	i->i_flags = 0;
	KT_EXPECT_EQ(seen.calls, 1);
	/* Closed through their own operations: the pipe goes with its release. */
	for (int n = 0; n < 4; n++) {
		file *x = fget_raw(with_op[n]);
		x->f_op = was[n];
		fput(x);
	}
}
