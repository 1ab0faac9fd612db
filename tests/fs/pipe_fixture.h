/*
 * Pipes for the pipe, FIFO, poll and fcntl tests: the test task as a user
 * process (file_fixture.h), with SIGPIPE blocked so that it stays pending
 * where a test can see it.
 */
#pragma once

#include <qarno/bug.h>
#include <qarno/fcntl.h>
#include <qarno/pipe.h>
#include <qarno/poll.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include "tests/fs/file_fixture.h"

namespace pipet {

using namespace filet;

enum : u32 {
	NR_READ = 4003, NR_WRITE = 4004, NR_OPEN = 4005, NR_CLOSE = 4006, NR_MKNOD = 4014, NR_PIPE = 4042,
	NR_IOCTL = 4054, NR_FCNTL = 4055, NR_SELECT = 4142, NR_POLL = 4188, NR_FCNTL64 = 4220,
	NR_PSELECT6 = 4301, NR_PPOLL = 4302, NR_PIPE2 = 4328,
};

struct pipes_up : files_up {
	sigset_t saved_blocked;
	pipes_up()
	{
		task_struct *me = get_current();
		saved_blocked = me->blocked;
		sigaddset(&me->blocked, SIGPIPE);
	}
	~pipes_up()
	{
		task_struct *me = get_current();
		flush_signals(me);
		me->blocked = saved_blocked;
	}
};

inline bool pending(int sig) { return sigismember(&get_current()->pending.signal, sig); }

/* pipe2 through the o32 entry into the user words at off: 0, or the error. */
inline long pipe2_at(size_t off, u32 flags)
{
	return call(NR_PIPE2, ua(off), flags);
}
inline int ufd(size_t off, int i) { return reinterpret_cast<int *>(umem + off)[i]; }

} // namespace pipet

namespace pipet {

/* A kernel task that writes count bytes of a pattern to a pipe in chunks of chunk bytes, then exits. */
struct writer_job {
	file *f;
	size_t count, chunk;
	ssize_t written;
};

inline int writer_main(void *arg)
{
	writer_job *j = static_cast<writer_job *>(arg);
	static char block[65536 + 4096];
	memset(block, 'w', sizeof(block));
	j->written = 0;
	while ((size_t)j->written < j->count) {
		size_t n = j->count - j->written < j->chunk ? j->count - j->written : j->chunk;
		loff_t pos = 0;
		ssize_t r = vfs_write(j->f, block, n, &pos);
		if (r <= 0)
			break;
		j->written += r;
	}
	do_exit(0);
}

/* A kernel task running fn (arg); reap with reap(). */
inline long start_task(int (*fn)(void *), void *arg)
{
	return kernel_thread(fn, arg, 18);
}

inline long start_writer(writer_job *j) { return start_task(writer_main, j); }

inline bool reap(long nr)
{
	int status;
	bool ok = sys_wait4(nr, &status, 0, nullptr) == nr;
	forkt::grace_period();
	return ok;
}

} // namespace pipet
