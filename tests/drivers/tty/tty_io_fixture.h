/*
 * Terminal files as user space opens them: the test driver's lines and
 * /dev/tty as nodes on a fresh "rootfs" tree, opened through the o32
 * entry by the test's process 1, with a discipline that records what the
 * core hands it, and the caller's session and process group changed for
 * one scope.
 */
#pragma once

#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/tty.h>
#include "tests/drivers/tty/test_tty.h"
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"
#include "tests/kernel/settle.h"
#include <qarno/syscalls.h>

namespace ttyio {

using filet::call;
using filet::ua;
using filet::umem;

enum : u32 { NR_READ = 4003, NR_WRITE = 4004, NR_OPEN = 4005, NR_CLOSE = 4006, NR_MKNOD = 4014, NR_IOCTL = 4054 };
constexpr u32 O_RDWR_ = 2, O_NOCTTY_ = 0x800, O_NONBLOCK_ = 0x80;
constexpr int N_QREC = 29;

/* What the recording discipline was handed. */
struct recorded {
	int writes;
	tty_struct *last_tty; /* of the last write */
	int sizes[8];
	int opens, closes;
	int received;
	u8 last_in[16];
	char last_flags[16];
};
inline recorded rec;

inline long rec_write(tty_struct *tty, file *, const u8 *, unsigned long nr)
{
	rec.last_tty = tty;
	if (rec.writes < 8)
		rec.sizes[rec.writes] = (int)nr;
	rec.writes++;
	return (long)nr;
}
inline long rec_read(tty_struct *, file *, u8 *buf, unsigned long nr)
{
	if (nr > 2)
		nr = 2;
	return user_write_block(buf, "ok", nr) ? -EFAULT : (long)nr;
}
inline unsigned rec_poll(tty_struct *, file *, poll_table *) { return POLLOUT; }
inline void rec_receive(tty_struct *, const u8 *cp, const char *fp, int count)
{
	for (int i = 0; i < count && rec.received + i < 16; i++) {
		rec.last_in[rec.received + i] = cp[i];
		rec.last_flags[rec.received + i] = fp[i];
	}
	rec.received += count;
}
inline int rec_open(tty_struct *tty) { tty->receive_room = 4096; return rec.opens++, 0; } /* a discipline says how much it takes */
inline void rec_close(tty_struct *) { rec.closes++; }
inline tty_ldisc_ops rec_ops = { .magic = TTY_LDISC_MAGIC, .name = "qrec", .open = rec_open, .close = rec_close,
				 .read = rec_read, .write = rec_write, .poll = rec_poll, .receive_buf = rec_receive };

/* The number as mknod takes it from user space. */
inline u32 user_dev(u32 dev) { return (MINOR(dev) & 0xff) | (MAJOR(dev) << 8) | ((MINOR(dev) & ~0xffu) << 12); }

/* The driver up, its lines as nodes "q0".."q3" and /dev/tty as "tty", the caller a user process. */
struct term {
	treet::tree t;
	filet::files_up files;
	filet::user u;
	ttyq::up q;
	explicit term(unsigned long flags = TTY_DRIVER_REAL_RAW) : q(flags)
	{
		filet::next_name = 0;
		rec = {};
		tty_register_ldisc(N_QREC, &rec_ops);
		static const char *const names[] = { "q0", "q1", "q2", "q3" };
		for (int i = 0; i < ttyq::LINES; i++)
			call(NR_MKNOD, filet::user_string(names[i]), S_IFCHR | 0666, user_dev(ttyq::devt(i)));
		call(NR_MKNOD, filet::user_string("tty"), S_IFCHR | 0666, user_dev(MKDEV(5, 0)));
	}
	~term()
	{
		/* Closed as user space closes them, so the releases run before the driver goes. */
		for (unsigned fd = 0; fd < 32; fd++)
			if (fcheck_files(get_current()->files, fd))
				call(NR_CLOSE, fd);
		flush_delayed_fput();
		sleept::settle();
		proc_clear_tty(get_current());
	}
	long open(const char *name, u32 flags = O_RDWR_) { return call(NR_OPEN, filet::user_string(name), flags, 0); }
	file *f(long fd) { return fcheck_files(get_current()->files, (unsigned)fd); }
	tty_struct *tty(long fd) { return file_tty(f(fd)); }
	/* The line's tty switched to the recording discipline. */
	void record(long fd) { KT_EXPECT_EQ(tty_set_ldisc(tty(fd), N_QREC), 0); }
	long ioctl(long fd, u32 cmd, u32 arg) { return call(NR_IOCTL, (u32)fd, cmd, arg); }
};

/* The caller as the leader of its session (or not) and in process group pgrp (null: its own), for one scope. */
struct session_as {
	task_struct *self = get_current();
	int leader = self->signal->leader;
	pid *pgrp = self->pids[PIDTYPE_PGID].pid;
	explicit session_as(int lead, pid *group = nullptr)
	{
		self->signal->leader = lead;
		if (group)
			set_pgrp(group);
	}
	void set_pgrp(pid *group)
	{
		guard<irqsave> g;
		change_pid(self, PIDTYPE_PGID, group);
	}
	~session_as()
	{
		proc_clear_tty(self);
		set_pgrp(pgrp);
		self->signal->leader = leader;
	}
};

/* A child process running fn, made as from a kernel thread even while the caller poses as a user process. */
inline int spawn_child(int (*fn)(void *))
{
	task_struct *self = get_current();
	unsigned saved = self->flags;
	self->flags |= PF_KTHREAD;
	int nr = kernel_thread(fn, nullptr, SIGCHLD);
	self->flags = saved;
	return nr;
}

/* A child process that sleeps until told to go, leading a process group of its own. */
struct group_child {
	static inline bool go;
	task_struct *p;
	static int body(void *)
	{
		/* Blocked, so that what is sent to the group stays pending where the test reads it. */
		sigfillset(&get_current()->blocked);
		while (!go) {
			get_current()->state = TASK_INTERRUPTIBLE;
			schedule();
		}
		do_exit(0);
	}
	group_child()
	{
		go = false;
		p = find_task_by_pid_ns(spawn_child(body), &init_pid_ns);
		guard<irqsave> g;
		change_pid(p, PIDTYPE_PGID, p->pids[PIDTYPE_PID].pid);
	}
	pid *group() { return p->pids[PIDTYPE_PID].pid; }
	~group_child()
	{
		int nr = p->pid;
		go = true;
		wake_up_process(p);
		sys_wait4(nr, nullptr, 0, nullptr);
	}
};

} // namespace ttyio
