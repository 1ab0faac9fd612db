/*
 * inotify through the o32 entry on a fresh "rootfs" tree: the calls, and
 * the records a read returns, taken apart.
 */
#pragma once

#include <qarno/inotify.h>
#include <qarno/ioctl.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

namespace inot {

using namespace filet;

enum : u32 {
	NR_READ = 4003, NR_WRITE = 4004, NR_OPEN = 4005, NR_CLOSE = 4006, NR_LINK = 4009, NR_UNLINK = 4010,
	NR_MKNOD = 4014, NR_CHMOD = 4015, NR_LSEEK = 4019, NR_UMOUNT2 = 4052, NR_UTIME = 4030, NR_RENAME = 4038,
	NR_MKDIR = 4039, NR_RMDIR = 4040, NR_IOCTL = 4054, NR_FCNTL = 4055, NR_SYMLINK = 4083, NR_TRUNCATE = 4092,
	NR_POLL = 4188, NR_INOTIFY_INIT = 4284, NR_INOTIFY_ADD_WATCH = 4285, NR_INOTIFY_RM_WATCH = 4286,
	NR_INOTIFY_INIT1 = 4329,
};

/* Where reads land in the user window; the window ends at 8192. */
constexpr size_t RBUF = 5120, RBUF_SIZE = 8192 - RBUF;

inline u32 S(const char *s) { return user_string(s); }

/* The tree: /d with the file d/f and the directory d/e, /o empty, the link /l -> d/f. */
struct env {
	treet::tree t;
	files_up up;
	user u;
	env()
	{
		next_name = 0;
		KT_EXPECT_EQ(call(NR_MKDIR, S("d"), 0755), 0l);
		KT_EXPECT_EQ(call(NR_MKNOD, S("d/f"), S_IFREG | 0644, 0), 0l);
		KT_EXPECT_EQ(call(NR_MKDIR, S("d/e"), 0755), 0l);
		KT_EXPECT_EQ(call(NR_MKDIR, S("o"), 0755), 0l);
		KT_EXPECT_EQ(call(NR_SYMLINK, S("d/f"), S("l")), 0l);
	}
	/* Names handed to calls reuse the low window from here on. */
	void names_again() { next_name = 256; }
};

inline long init(u32 flags = IN_NONBLOCK) { return call(NR_INOTIFY_INIT1, flags); }
inline long watch(long fd, const char *name, u32 mask)
{
	return call(NR_INOTIFY_ADD_WATCH, (u32)fd, S(name), mask);
}

struct rec {
	int wd;
	u32 mask, cookie, len;
	char name[40];
};

/* The records of one read of count bytes at off: how many (at most max), or the read's error. */
inline long read_recs(long fd, rec *out, int max, size_t count = RBUF_SIZE, size_t off = RBUF)
{
	long n = call(NR_READ, (u32)fd, ua(off), (u32)count);
	if (n < 0)
		return n;
	int got = 0;
	for (long at = 0; at + 16 <= n && got < max; got++) {
		rec &r = out[got];
		memcpy(&r, umem + off + at, 16);
		memset(r.name, 0, sizeof(r.name));
		memcpy(r.name, umem + off + at + 16, r.len < sizeof(r.name) - 1 ? r.len : sizeof(r.name) - 1);
		at += 16 + r.len;
	}
	return got;
}

/* FIONREAD's count. */
inline long pending_bytes(long fd)
{
	long r = call(NR_IOCTL, (u32)fd, FIONREAD, ua(RBUF - 8));
	return r < 0 ? r : *reinterpret_cast<int *>(umem + RBUF - 8);
}

} // namespace inot
