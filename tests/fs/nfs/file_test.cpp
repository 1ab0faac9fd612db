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

/*
 * After a lock is taken the attributes are fetched at once when the
 * server's times are fine enough (at most a microsecond) to show a change
 * made under the old lock holder; with coarser times all caches are dropped.
 */
KTEST(nfs_file, lock_refreshes_by_the_servers_time_granularity)
{
	static const struct {
		timespec delta;
		unsigned getattrs;
		bool zapped;
	} cases[] = {
		{ { 0, 1 }, 1, false },
		{ { 0, 1000 }, 1, false },
		{ { 0, 1001 }, 0, true },
		{ { 1, 0 }, 0, true },
	};
	for (const auto &c : cases) {
		mounted t(32768, 32768, 100);
		KT_ASSERT_TRUE(t.ok());
		/* local POSIX locks: the model has no lock slot */
		server.flags |= NFS_MOUNT_LOCAL_FCNTL;
		server.time_delta = c.delta;
		NFS_I(t.fi)->cache_validity = 0;
		m->ncalls = 0;
		file_lock fl;
		locks_init_lock(&fl);
		fl.fl_flags = FLK_POSIX;
		fl.fl_type = F_WRLCK;
		fl.fl_file = t.f;
		fl.fl_owner = t.f;
		fl.fl_pid = 1;
		fl.fl_start = 0;
		fl.fl_end = OFFSET_MAX;
		KT_EXPECT_EQ(t.f->f_op->lock(t.f, F_SETLK64, &fl), 0);
		KT_EXPECT_EQ(count_of(P_GETATTR), c.getattrs);
		KT_EXPECT_EQ((NFS_I(t.fi)->cache_validity & NFS_INO_INVALID_DATA) != 0, c.zapped);
		fl.fl_type = F_UNLCK;
		KT_EXPECT_EQ(t.f->f_op->lock(t.f, F_SETLK64, &fl), 0);
	}
}

/* F_GETLK answers from the local table: another owner's lock conflicts, a free range is unlocked. */
KTEST(nfs_file, getlk_answers_from_the_local_table)
{
	mounted t(32768, 32768, 100);
	KT_ASSERT_TRUE(t.ok());
	server.flags |= NFS_MOUNT_LOCAL_FCNTL;
	file_lock held;
	locks_init_lock(&held);
	held.fl_flags = FLK_POSIX;
	held.fl_type = F_WRLCK;
	held.fl_file = t.f;
	held.fl_owner = t.f;
	held.fl_pid = 1;
	held.fl_start = 0;
	held.fl_end = 99;
	KT_ASSERT_EQ(t.f->f_op->lock(t.f, F_SETLK64, &held), 0);
	static int other_owner;
	const struct {
		loff_t start;
		u8 type;
	} cases[] = { { 50, F_WRLCK }, { 100, F_UNLCK } };
	for (const auto &c : cases) {
		file_lock q;
		locks_init_lock(&q);
		q.fl_flags = FLK_POSIX;
		q.fl_type = F_RDLCK;
		q.fl_file = t.f;
		q.fl_owner = &other_owner;
		q.fl_pid = 2;
		q.fl_start = c.start;
		q.fl_end = c.start + 10;
		KT_EXPECT_EQ(t.f->f_op->lock(t.f, F_GETLK64, &q), 0);
		KT_EXPECT_EQ(q.fl_type, c.type);
	}
	held.fl_type = F_UNLCK;
	KT_EXPECT_EQ(t.f->f_op->lock(t.f, F_SETLK64, &held), 0);
}
