/*
 * Open files for the descriptor and transfer tests: a memory file (an
 * inode of 64 bytes of data on a super block of its own) opened at a
 * descriptor with the mode asked for, releases counted; the boot task
 * posing as a user process for o32 calls, with a user window at UBASE
 * (arguments 5 and 6 on its stack).
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mutex.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "fs/mount.h"
#include "tests/kernel/fork_fixture.h"

namespace filet {

constexpr u32 UBASE = 0x10000000;
alignas(4096) inline u8 umem[8192];
inline u32 ua(size_t off) { return UBASE + off; }

inline char data[64];
inline int releases, flushes;

inline ssize_t mem_read(file *, char *buf, size_t count, loff_t *pos)
{
	if (*pos >= (loff_t)sizeof(data))
		return 0;
	size_t n = count < sizeof(data) - *pos ? count : sizeof(data) - *pos;
	if (user_write_block(buf, data + *pos, n))
		return -EFAULT;
	*pos += n;
	return n;
}

inline ssize_t mem_write(file *, const char *buf, size_t count, loff_t *pos)
{
	if (*pos >= (loff_t)sizeof(data))
		return -ENOSPC;
	size_t n = count < sizeof(data) - *pos ? count : sizeof(data) - *pos;
	if (user_read_block(data + *pos, buf, n))
		return -EFAULT;
	*pos += n;
	return n;
}

inline int mem_release(inode *, file *)
{
	releases++;
	return 0;
}

inline int mem_flush(file *, void *)
{
	flushes++;
	return 0;
}

inline const file_operations mem_fops = {
	.llseek = default_llseek,
	.read = mem_read,
	.write = mem_write,
	.flush = mem_flush,
	.release = mem_release,
};

inline super_block sb;
inline inode ino;
/* The memory files' mount: the fixture holds a reference, so it is never released. */
inline mount_record mem_mnt;

struct files_up {
	files_up()
	{
		static bool once;
		if (!once) {
			files_init(0);
			once = true;
		}
		sb = {};
		sb.s_maxbytes = 0x7fffffff;
		init_waitqueue_head(&sb.s_writers.wait);
		init_waitqueue_head(&sb.s_writers.wait_unfrozen);
		INIT_LIST_HEAD(&sb.s_files);
		mem_mnt = {};
		mem_mnt.mnt_count = 1;
		mem_mnt.mnt.mnt_sb = &sb;
		ino = {};
		ino.i_mode = S_IFREG | 0644;
		ino.i_sb = &sb;
		ino.i_size = sizeof(data);
		mutex_init(&ino.i_mutex);
		memset(data, 0, sizeof(data));
		memcpy(data, "0123456789", 10);
		releases = flushes = 0;
	}
	~files_up()
	{
		/* Whatever the test left open goes, released at once. */
		fdtable *fdt = files_fdtable(get_current()->files);
		for (unsigned fd = 0; fd < fdt->max_fds; fd++)
			__close_fd(get_current()->files, fd);
		flush_delayed_fput();
	}
};

/* A memory file with mode FMODE_* (and its inode), not installed. */
inline file *mem_file(unsigned mode)
{
	file *f = get_empty_filp();
	f->f_inode = &ino;
	f->f_op = &mem_fops;
	f->f_mode = mode;
	f->f_mapping = &ino.i_data;
	f->f_path.mnt = mntget(&mem_mnt.mnt);
	/* As an open for writing does. */
	if (mode & FMODE_WRITE)
		__mnt_want_write(f->f_path.mnt);
	return f;
}

/* The lowest free descriptor, holding a memory file: the descriptor. */
inline int open_mem(unsigned mode, unsigned flags = 0)
{
	int fd = get_unused_fd_flags(flags);
	if (fd >= 0)
		fd_install(fd, mem_file(mode));
	return fd;
}

constexpr unsigned RW = FMODE_READ | FMODE_WRITE | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;

/* Records and names go into the user window's low half, one after the other, from each user's start. */
inline size_t uput_at;
inline u32 uput(const void *p, size_t n)
{
	memcpy(umem + uput_at, p, n);
	u32 at = ua(uput_at);
	uput_at = (uput_at + n + 7) & ~7u;
	return at;
}
inline u32 ustr(const char *s) { return uput(s, strlen(s) + 1); }

/* The boot task as a user process, with the window mapped. */
struct user : forkt::user_caller {
	user()
	{
		uput_at = 0;
		usermem_reset();
		memset(umem, 0, sizeof(umem));
		usermem_map(UBASE, umem, sizeof(umem), ~0ul);
	}
};

/* Strings for calls go into the low half of the user window, one after the other from next_name. */
inline size_t next_name;
inline u32 user_string(const char *s)
{
	size_t n = strlen(s) + 1;
	memcpy(umem + next_name, s, n);
	u32 at = ua(next_name);
	next_name += n;
	return at;
}

/* What user space sees: the result, or minus the error number. */
inline long call(u32 nr, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0, u32 a5 = 0)
{
	u32 regs[32] = {};
	regs[2] = nr;
	regs[4] = a0;
	regs[5] = a1;
	regs[6] = a2;
	regs[7] = a3;
	regs[29] = ua(4096);
	*reinterpret_cast<u32 *>(umem + 4096 + 16) = a4;
	*reinterpret_cast<u32 *>(umem + 4096 + 20) = a5;
	sim::syscall_result r = sim::syscall_from_user(regs);
	long v0 = (long)r.after.r.gpr[2];
	return r.after.r.gpr[7] ? -v0 : v0;
}

} // namespace filet
