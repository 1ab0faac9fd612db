/*
 * Sequential file throughput through the VFS on the emulated processor,
 * the same measure for every flash filesystem so that their figures
 * compare: text of the kind a receiver keeps written to a new file in
 * 4 KB calls and synced, the page cache dropped by a remount, then read
 * back in 4 KB calls, each way in KB per guest second.
 */
#pragma once

#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <asm/mipsregs.h>
#include <asm/time.h>

namespace fsbench {

constexpr u32 CHUNK = 4096;

/* Settings and log lines, as a receiver keeps them. */
inline void fill_text(u8 *p, u32 bytes)
{
	char line[48];
	for (u32 i = 0, n = 0; n < bytes; i++) {
		snprintf(line, sizeof(line), "channel.%u.name=programme %u\n", i % 997, i * 7919 % 10007);
		for (const char *s = line; *s && n < bytes; s++)
			p[n++] = u8(*s);
	}
}

inline u32 kb_per_guest_second(u32 bytes, u32 count_delta)
{
	u64 ns = div_u64((u64)count_delta * 1000000000u, mips_hpt_frequency);
	return ns ? u32(div_u64((u64)(bytes / 1024) * 1000000000u, u32(ns))) : 0;
}

/* The last reference of a closed file dropped now, so that its filesystem unmounts. */
inline void close_now(unsigned fd)
{
	sys_close(fd);
	task_work_run();
	flush_delayed_fput();
}

struct rates {
	u32 write_kb_s = 0, read_kb_s = 0;
	bool same = false; /* the bytes read back are the bytes written */
};

/* data (bytes, a multiple of CHUNK) through path; remount(ctx) drops the page cache between the two ways. */
inline rates write_and_read(const char *path, const u8 *data, u8 *back, u32 bytes, long (*remount)(void *), void *ctx)
{
	rates r;
	long fd = sys_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return r;
	u32 start = read_c0_count();
	bool ok = true;
	for (u32 off = 0; ok && off < bytes; off += CHUNK)
		ok = sys_write(unsigned(fd), reinterpret_cast<const char *>(data + off), CHUNK) == long(CHUNK);
	ok = ok && sys_fsync(unsigned(fd)) == 0;
	u32 delta = read_c0_count() - start;
	close_now(unsigned(fd));
	if (!ok || remount(ctx))
		return r;
	r.write_kb_s = kb_per_guest_second(bytes, delta);
	fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0)
		return r;
	start = read_c0_count();
	for (u32 off = 0; ok && off < bytes; off += CHUNK)
		ok = sys_read(unsigned(fd), reinterpret_cast<char *>(back + off), CHUNK) == long(CHUNK);
	delta = read_c0_count() - start;
	close_now(unsigned(fd));
	if (ok)
		r.read_kb_s = kb_per_guest_second(bytes, delta);
	r.same = ok && !memcmp(data, back, bytes);
	return r;
}

} // namespace fsbench
