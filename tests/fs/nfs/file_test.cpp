/*
 * NFS regular files against the server model: the consistency points of
 * open, seek and append, and the flags, leases and locks the file
 * operations refuse.
 */
#include <qarno/delay.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include "tests/fs/nfs/nfs_model.h"

using namespace nfsmt;

/* O_APPEND with O_DIRECT is refused at open; leases are refused. */
KTEST(nfs_file, refused_flags_and_leases)
{
	mounted t(32768, 32768, 100);
	KT_ASSERT_TRUE(t.ok());
	path p = { t.mnt, t.fd };
	::file *f = dentry_open(&p, O_WRONLY | O_APPEND | O_DIRECT, current_cred());
	KT_EXPECT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0L, (long)-EINVAL);
	if (!IS_ERR(f))
		fput(f);
	file_lock *lease = nullptr;
	KT_EXPECT_EQ(t.f->f_op->setlease(t.f, F_RDLCK, &lease), -EINVAL);
}

/*
 * Another client extended the file: once the attribute cache times out,
 * SEEK_END and an append see the server's size, so the appended bytes
 * land at its true end.
 */
KTEST(nfs_file, seek_end_and_append_see_the_servers_size)
{
	mounted t(32768, 32768, 100);
	KT_ASSERT_TRUE(t.ok());
	server.acregmin = server.acregmax = 5;
	NFS_I(t.fi)->attrtimeo = 5;
	m->size = 10000;
	m->change++;
	msleep(20);
	KT_EXPECT_EQ(vfs_llseek(t.f, 0, SEEK_END), 10000);
	m->size = 12000;
	m->change++;
	msleep(20);
	t.reopen(O_WRONLY | O_APPEND);
	KT_ASSERT_TRUE(t.ok());
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_write(t.f, "tail", 4, &pos), 4);
	KT_EXPECT_EQ(vfs_fsync(t.f, 0), 0);
	call c[4];
	KT_ASSERT_EQ(calls_of(P_WRITE, c, 4), 1u);
	KT_EXPECT_EQ(c[0].offset, 12000ull);
	KT_EXPECT_MEMEQ(m->data + 12000, "tail", 4);
}

/* Mandatory locking (set-group-ID without group execute) refuses every lock but an unlock. */
KTEST(nfs_file, mandatory_locks_are_refused)
{
	mounted t(32768, 32768, 100);
	KT_ASSERT_TRUE(t.ok());
	t.fi->i_mode = S_IFREG | S_ISGID | 0644;
	file_lock fl;
	locks_init_lock(&fl);
	fl.fl_flags = FLK_POSIX;
	fl.fl_type = F_WRLCK;
	fl.fl_file = t.f;
	fl.fl_start = 0;
	fl.fl_end = OFFSET_MAX;
	KT_EXPECT_EQ(t.f->f_op->lock(t.f, F_SETLK64, &fl), -ENOLCK);
}

/* flock on a mount that keeps flock locks local: the VFS's table answers, the server is never asked. */
KTEST(nfs_file, local_flock_stays_local)
{
	mounted t(32768, 32768, 100);
	KT_ASSERT_TRUE(t.ok());
	server.flags |= NFS_MOUNT_LOCAL_FLOCK;
	file_lock fl;
	locks_init_lock(&fl);
	fl.fl_flags = FLK_FLOCK;
	fl.fl_type = F_WRLCK;
	fl.fl_file = t.f;
	fl.fl_owner = t.f;
	fl.fl_pid = 1;
	/* the model's table has no lock slot: a call to the server would stop the machine */
	KT_EXPECT_EQ(t.f->f_op->flock(t.f, F_SETLK64, &fl), 0);
	fl.fl_type = F_UNLCK;
	KT_EXPECT_EQ(t.f->f_op->flock(t.f, F_SETLK64, &fl), 0);
}
