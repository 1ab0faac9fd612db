/*
 * Pseudo-terminals as user space reaches them: a "ptmx" node (5,2) and
 * devpts mounted on "pts" in a fresh tree, opened, read, written and
 * controlled through the o32 entry by the test's process 1.
 */
#pragma once

#include <qarno/devpts_fs.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include "tests/drivers/tty/tty_io_fixture.h"

namespace ptyt {

using filet::call;
using filet::ua;
using filet::umem;
using ttyio::O_NONBLOCK_;
using ttyio::O_RDWR_;

enum : u32 { NR_MOUNT = 4021, NR_UMOUNT = 4022, NR_MKDIR = 4039 };
/* Data moves through the upper half of the user window; names use the lower. */
constexpr size_t DATA = 4096;
constexpr u32 MS_REMOUNT_ = 0x20;

struct pty_tree {
	treet::tree t;
	filet::files_up files;
	filet::user u;
	long mounted;
	/* options: the devpts mount's option text (null: none, which resets them). */
	explicit pty_tree(const char *options = nullptr)
	{
		filet::next_name = 0;
		call(ttyio::NR_MKNOD, filet::user_string("ptmx"), S_IFCHR | 0666, ttyio::user_dev(MKDEV(5, 2)));
		call(NR_MKDIR, filet::user_string("pts"), 0755);
		mounted = mount(options);
	}
	~pty_tree()
	{
		for (unsigned fd = 0; fd < 32; fd++)
			if (fcheck_files(get_current()->files, fd))
				call(ttyio::NR_CLOSE, fd);
		flush_delayed_fput();
		sleept::settle();
		if (!mounted)
			call(NR_UMOUNT, filet::user_string("pts"));
	}
	long mount(const char *options, u32 flags = 0, const char *at = "pts")
	{
		return call(NR_MOUNT, filet::user_string("devpts"), filet::user_string(at), filet::user_string("devpts"),
			    flags, options ? filet::user_string(options) : 0);
	}
	long open(const char *name, u32 flags = O_RDWR_ | ttyio::O_NOCTTY_)
	{
		return call(ttyio::NR_OPEN, filet::user_string(name), flags, 0);
	}
	long ioctl(long fd, u32 cmd, u32 arg) { return call(ttyio::NR_IOCTL, (u32)fd, cmd, arg); }
	/* An int argument of an ioctl, in user memory. */
	long ioctl_int(long fd, u32 cmd, int value)
	{
		memcpy(umem + DATA, &value, sizeof(value));
		return ioctl(fd, cmd, ua(DATA));
	}
	/* The int an ioctl stored, or the error as a value below -1000. */
	int get_int(long fd, u32 cmd)
	{
		long r = ioctl(fd, cmd, ua(DATA));
		int v;
		memcpy(&v, umem + DATA, sizeof(v));
		return r ? (int)r - 1000 : v;
	}
	long write(long fd, const char *s) { return write(fd, s, strlen(s)); }
	long write(long fd, const void *p, size_t n)
	{
		memcpy(umem + DATA, p, n);
		return call(ttyio::NR_WRITE, (u32)fd, ua(DATA), (u32)n);
	}
	/* Reads up to n bytes into got (NUL-terminated). */
	char got[256];
	long read(long fd, size_t n = sizeof(got) - 1)
	{
		long r = call(ttyio::NR_READ, (u32)fd, ua(DATA), (u32)n);
		memset(got, 0, sizeof(got));
		if (r > 0)
			memcpy(got, umem + DATA, (size_t)r);
		return r;
	}
	/* A master and its slave, unlocked and open: the slave's number in *n. */
	long open_pair(long *slave, int *n = nullptr, u32 flags = O_RDWR_ | ttyio::O_NOCTTY_)
	{
		long m = open("ptmx", flags);
		if (m < 0)
			return m;
		int num = get_int(m, TIOCGPTN);
		if (n)
			*n = num;
		ioctl_int(m, TIOCSPTLCK, 0);
		char name[16];
		snprintf(name, sizeof(name), "pts/%d", num);
		*slave = open(name, flags);
		return m;
	}
	file *f(long fd) { return fcheck_files(get_current()->files, (unsigned)fd); }
	tty_struct *tty(long fd) { return file_tty(f(fd)); }
	void close(long fd)
	{
		call(ttyio::NR_CLOSE, (u32)fd);
		flush_delayed_fput();
		sleept::settle();
	}
};

inline bool sig_pending(task_struct *p, int sig)
{
	return sigismember(&p->pending.signal, sig) || sigismember(&p->signal->shared_pending.signal, sig);
}

} // namespace ptyt
