/*
 * fcntl and fcntl64 through the o32 entry: the descriptor and status-flag
 * commands, the signal and owner commands, and SIGIO from a pipe to the
 * owner a notification list names.
 */
#include <qarno/ktest.h>
#include "tests/fs/pipe_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace pipet;

KTEST_AT(KT_STAGE_MOUNTS, fs_fcntl, descriptor_and_status_flag_commands)
{
	pipes_up up;
	user u;
	int fd = open_mem(RW);
	KT_ASSERT_TRUE(fd >= 0);
	file *f = fget(fd);
	f->f_flags = O_RDWR | O_CREAT;
	const struct {
		const char *what;
		u32 cmd, arg;
		long want;
	} cases[] = {
		{ "get close-on-exec", F_GETFD, 0, 0 },
		{ "set close-on-exec", F_SETFD, 3, 0 },
		{ "close-on-exec is bit 0", F_GETFD, 0, 1 },
		{ "duplicate from 10", F_DUPFD, 10, 10 },
		{ "duplicate close-on-exec", F_DUPFD_CLOEXEC, 10, 11 },
		/* Only the changeable flags move; FASYNC needs a fasync operation this file lacks. */
		{ "set flags", F_SETFL, O_APPEND | O_NONBLOCK | O_WRONLY | O_CLOEXEC | FASYNC, 0 },
		{ "what stuck", F_GETFL, 0, O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK },
		{ "direct I/O without the operation", F_SETFL, O_DIRECT, -EINVAL },
		{ "set signal 128", F_SETSIG, 128, 0 },
		{ "get signal", F_GETSIG, 0, 128 },
		{ "set signal 129", F_SETSIG, 129, -EINVAL },
		{ "an unknown command", 5, 0, -EINVAL },
		{ "another", 1033, 0, -EINVAL },
		{ "a lock record at no address", F_GETLK, 0, -EFAULT },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(call(NR_FCNTL, fd, c.cmd, c.arg), c.want);
	KT_EXPECT_EQ(call(NR_FCNTL, 11, F_GETFD), 1l);
	KT_EXPECT_EQ(call(NR_FCNTL, 10, F_GETFD), 0l);
	KT_EXPECT_EQ(call(NR_FCNTL64, fd, F_GETLK64, 0), -EFAULT);
	KT_EXPECT_EQ(call(NR_FCNTL64, fd, F_GETFL), (long)(O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK));
	KT_EXPECT_EQ(call(NR_FCNTL, 30, F_GETFL), -EBADF);
	/* An append-only inode keeps O_APPEND, even when nothing else changes. */
	ino.i_flags |= S_APPEND;
	KT_EXPECT_EQ(call(NR_FCNTL, fd, F_SETFL, O_NONBLOCK), -EPERM);
	KT_EXPECT_EQ(call(NR_FCNTL, fd, F_SETFL, O_APPEND), 0l);
	ino.i_flags &= ~S_APPEND;
	{
		/* No access time only for the owner or with CAP_FOWNER. */
		treet::caller other(500, 0);
		ino.i_uid = 0;
		KT_EXPECT_EQ(call(NR_FCNTL, fd, F_SETFL, O_NOATIME), -EPERM);
	}
	/* A path-only file allows the descriptor commands alone. */
	f->f_mode |= FMODE_PATH;
	KT_EXPECT_EQ(call(NR_FCNTL, fd, F_GETFL), (long)(O_RDWR | O_CREAT | O_APPEND));
	KT_EXPECT_EQ(call(NR_FCNTL, fd, F_SETFL, 0), -EBADF);
	KT_EXPECT_EQ(call(NR_FCNTL, fd, F_GETSIG), -EBADF);
	f->f_mode &= ~FMODE_PATH;
	fput(f);
}

/* A writer task blocked on a full pipe serves as a live process to own files. */
KTEST_AT(KT_STAGE_MOUNTS, fs_fcntl, owners_and_sigio_from_a_pipe)
{
	pipes_up up;
	file *hold[2];
	KT_ASSERT_EQ(create_pipe_files(hold, 0), 0);
	writer_job job = { hold[1], 17 * 4096, 17 * 4096, 0 };
	long nr = start_writer(&job);
	KT_ASSERT_TRUE(nr > 0);
	static char buf[17 * 4096];
	loff_t pos = 0;
	/* Let it fill the pipe and sleep; read one page so that it has to wait again. */
	KT_EXPECT_EQ(vfs_read(hold[0], buf, 4096, &pos), 4096l);
	task_struct *owner = find_task_by_vpid(nr);
	KT_ASSERT_NOT_NULL(owner);
	{
		user u;
		KT_ASSERT_EQ(pipe2_at(0, O_NONBLOCK), 0l);
		int r = ufd(0, 0), w = ufd(0, 1);
		const struct {
			const char *what;
			long set;
			long get;
			f_owner_ex ex;
		} owners[] = {
			{ "a process", nr, nr, { F_OWNER_PID, (int)nr } },
			{ "a process group, negated", -nr, -nr, { F_OWNER_PGRP, (int)nr } },
			{ "nobody by that number clears it", 99999, 0, { F_OWNER_PID, 0 } },
		};
		for (const auto &c : owners) {
			KT_EXPECT_EQ(call(NR_FCNTL, r, F_SETOWN, c.set), 0l);
			KT_EXPECT_EQ(call(NR_FCNTL, r, F_GETOWN), c.get);
			KT_EXPECT_EQ(call(NR_FCNTL, r, F_GETOWN_EX, ua(100)), 0l);
			KT_EXPECT_MEMEQ(umem + 100, &c.ex, sizeof(c.ex));
		}
		f_owner_ex *ex = reinterpret_cast<f_owner_ex *>(umem + 100);
		*ex = { 3, (int)nr };
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_SETOWN_EX, ua(100)), -EINVAL);
		*ex = { F_OWNER_TID, 99999 };
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_SETOWN_EX, ua(100)), -ESRCH);
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_SETOWN_EX, 0x100), -EFAULT);
		*ex = { F_OWNER_TID, (int)nr };
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_SETOWN_EX, ua(100)), 0l);
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_GETOWN_EX, ua(100)), 0l);
		KT_EXPECT_EQ(ex->type, F_OWNER_TID);

		/* Plain SIGIO to the thread once the read end asks for notification. */
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_SETFL, O_NONBLOCK | FASYNC), 0l);
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_GETFL), (long)(O_RDONLY | O_NONBLOCK | FASYNC));
		KT_EXPECT_FALSE(sigismember(&owner->pending.signal, SIGIO));
		KT_EXPECT_EQ(call(NR_WRITE, w, ua(200), 1), 1l);
		KT_EXPECT_TRUE(sigismember(&owner->pending.signal, SIGIO));
		sigdelset(&owner->pending.signal, SIGIO);
		/* A signal of the owner's choice carries the reason, band and descriptor. */
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_SETSIG, SIGUSR1), 0l);
		KT_EXPECT_EQ(call(NR_WRITE, w, ua(200), 1), 1l);
		KT_EXPECT_TRUE(sigismember(&owner->pending.signal, SIGUSR1));
		KT_EXPECT_FALSE(sigismember(&owner->pending.signal, SIGIO));
		bool found = false;
		sigqueue *q;
		list_for_each_entry(q, &owner->pending.list, list) {
			if (q->info.si_signo != SIGUSR1)
				continue;
			found = true;
			KT_EXPECT_EQ(q->info.si_code, POLL_IN);
			KT_EXPECT_EQ(q->info.si_band, (long)(POLLIN | POLLRDNORM));
			KT_EXPECT_EQ(q->info.si_fd, r);
		}
		KT_EXPECT_TRUE(found);
		/* SIGURG through a list only for owners with a signal of their own; send_sigurg always. */
		flush_signals(owner);
		sigaddset(&owner->blocked, SIGURG); /* ignored by default: blocked, it stays to be seen */
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_SETSIG, 0), 0l);
		file *rf = fget(r);
		kill_fasync(&file_inode(rf)->i_pipe->fasync_readers, SIGURG, POLL_PRI);
		KT_EXPECT_FALSE(sigismember(&owner->pending.signal, SIGURG));
		KT_EXPECT_FALSE(sigismember(&owner->pending.signal, SIGIO));
		KT_EXPECT_EQ(send_sigurg(&rf->f_owner), 1);
		KT_EXPECT_TRUE(sigismember(&owner->pending.signal, SIGURG));
		fput(rf);
		/* Off again: no more signals, and the flag goes. */
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_SETFL, O_NONBLOCK), 0l);
		KT_EXPECT_EQ(call(NR_FCNTL, r, F_GETFL), (long)(O_RDONLY | O_NONBLOCK));
		flush_signals(owner);
		KT_EXPECT_EQ(call(NR_WRITE, w, ua(200), 1), 1l);
		KT_EXPECT_FALSE(sigismember(&owner->pending.signal, SIGUSR1));
	}
	flush_signals(owner);
	KT_EXPECT_EQ(vfs_read(hold[0], buf, sizeof(buf), &pos), 16l * 4096);
	KT_EXPECT_TRUE(reap(nr));
	fput(hold[0]);
	fput(hold[1]);
	flush_delayed_fput();
}
