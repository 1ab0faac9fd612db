/*
 * A byte stream from one process to another on the emulated processor,
 * timed on the Count register: the writer is a second process writing
 * TOTAL bytes in 64 KB writes, the caller reads them.
 */
#pragma once

#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/net.h>
#include <net/af_unix.h>
#include <qarno/errno.h>
#include <qarno/math64.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <asm/mipsregs.h>
#include <asm/time.h>

namespace streamb {

constexpr u32 NS_PER_INSN = 8;
constexpr size_t TOTAL = 4u << 20, CHUNK = 65536;

inline u64 guest_insns(u32 count_delta)
{
	return div_u64(div_u64((u64)count_delta * 1000000000u, mips_hpt_frequency), NS_PER_INSN);
}

struct stream_job {
	file *out;
	ssize_t written;
};

inline int stream_writer(void *arg)
{
	stream_job *j = static_cast<stream_job *>(arg);
	static char block[CHUNK];
	memset(block, 's', sizeof(block));
	for (j->written = 0; (size_t)j->written < TOTAL;) {
		loff_t pos = 0;
		ssize_t r = vfs_write(j->out, block, CHUNK, &pos);
		if (r <= 0)
			break;
		j->written += r;
	}
	do_exit(0);
}

/* Two connected Unix sockets of the type as files: [0] and [1]. */
inline int unix_pair_files(int type, file *files[2])
{
	socket *s[2] = {};
	for (socket *&one : s) {
		int err = sock_create_kern(AF_UNIX, type, 0, &one);
		if (err)
			return err;
	}
	int err = s[0]->ops->socketpair(s[0], s[1]);
	if (err)
		return err;
	for (int i = 0; i < 2; i++) {
		files[i] = sock_alloc_file(s[i], 0, nullptr);
		if (IS_ERR(files[i]))
			return PTR_ERR(files[i]);
	}
	return 0;
}

/* Reads TOTAL bytes from in while a second process writes them to out; the Count advance. */
inline u32 stream_through(file *out, file *in, size_t *got)
{
	static stream_job job;
	static char buf[CHUNK];
	job = { out, 0 };
	u32 start = read_c0_count();
	int nr = kernel_thread(stream_writer, &job, SIGCHLD);
	if (nr <= 0)
		return 0;
	*got = 0;
	while (*got < TOTAL) {
		loff_t pos = 0;
		ssize_t r = vfs_read(in, buf, sizeof(buf), &pos);
		if (r <= 0)
			break;
		*got += r;
	}
	u32 delta = read_c0_count() - start;
	sys_wait4(nr, nullptr, 0, nullptr);
	return delta;
}

inline void put_files(file **f, int n)
{
	for (int i = 0; i < n; i++)
		fput(f[i]);
	flush_delayed_fput();
}

} // namespace streamb
