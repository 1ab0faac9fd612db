/*
 * The lock tests' fixture: a fresh tree holding the file "/f", opened as
 * files or at descriptors of the test task (posing as a user process for
 * the o32 calls), POSIX requests by made-up owners, the inode's lock list
 * as text, and /proc/locks's text. Descriptors close before the tree goes.
 */
#pragma once

#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/kernel.h>
#include <qarno/file.h>
#include <qarno/locks.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include "tests/fs/pipe_fixture.h"
#include "tests/fs/seq_text.h"
#include "tests/fs/walk_fixture.h"

namespace lockt {

enum : u32 { NR_OPEN = 4005, NR_CLOSE = 4006, NR_DUP = 4041, NR_FCNTL = 4055, NR_FLOCK = 4143, NR_FCNTL64 = 4220 };

/* POSIX owners other than the test task's open-file table. */
inline char owner_tags[128];
inline void *owner(int k) { return &owner_tags[k]; }
inline void *const OWNER_A = &owner_tags[100], *const OWNER_B = &owner_tags[101], *const OWNER_C = &owner_tags[102];

struct range {
	int type;
	loff_t start, end;
};
inline range byte_range(int type, loff_t start, loff_t end) { return { type, start, end }; }
inline range byte_lock(int type, loff_t at) { return { type, at, at }; }

/* One "W0-99" ("R", "W" or "U"; "E" for the end of the file) from *p, which moves past it and a space. */
inline range parse(const char **p)
{
	range r = { **p == 'W' ? F_WRLCK : **p == 'R' ? F_RDLCK : F_UNLCK, 0, 0 };
	const char *s = *p + 1;
	while (*s >= '0' && *s <= '9')
		r.start = r.start * 10 + (*s++ - '0');
	s++;
	if (*s == 'E') {
		r.end = OFFSET_MAX;
		s++;
	} else {
		while (*s >= '0' && *s <= '9')
			r.end = r.end * 10 + (*s++ - '0');
	}
	while (*s == ' ')
		s++;
	*p = s;
	return r;
}

/* A POSIX request of owner over r on f, with flags beside FLK_POSIX. */
inline void request(file_lock *fl, file *f, void *owner, range r, unsigned flags = 0)
{
	locks_init_lock(fl);
	fl->fl_owner = owner;
	fl->fl_file = f;
	fl->fl_flags = FLK_POSIX | flags;
	fl->fl_pid = task_tgid_vnr(get_current());
	fl->fl_type = r.type;
	fl->fl_start = r.start;
	fl->fl_end = r.end;
}

inline int lock(file *f, void *owner, range r)
{
	file_lock fl;
	request(&fl, f, owner, r);
	return posix_lock_file(f, &fl, nullptr);
}

inline void unlock_all(file *f, void *owner) { lock(f, owner, byte_range(F_UNLCK, 0, OFFSET_MAX)); }

/* The inode's POSIX locks in list order: "W0-49 R50-E". */
template <size_t N> const char *list_text(inode *i, char (&buf)[N])
{
	size_t n = 0;
	buf[0] = 0;
	for (file_lock *fl = i->i_flock; fl; fl = fl->fl_inode_next) {
		if (!(fl->fl_flags & FLK_POSIX))
			continue;
		char end[24];
		if (fl->fl_end == OFFSET_MAX)
			strcpy(end, "E");
		else
			snprintf(end, sizeof(end), "%lld", fl->fl_end);
		n += snprintf(buf + n, N - n, "%s%c%lld-%s", n ? " " : "", fl->fl_type == F_WRLCK ? 'W' : 'R',
			      fl->fl_start, end);
	}
	return buf;
}

/* The inode's flock locks held by files a and b: "SH(a) EX(b)". */
template <size_t N> const char *flock_text(inode *i, file *a, file *b, char (&buf)[N])
{
	size_t n = 0;
	buf[0] = 0;
	for (file_lock *fl = i->i_flock; fl; fl = fl->fl_inode_next)
		if (fl->fl_flags & FLK_FLOCK)
			n += snprintf(buf + n, N - n, "%s%s(%s)", n ? " " : "", fl->fl_type == F_WRLCK ? "EX" : "SH",
				      fl->fl_file == a ? "a" : fl->fl_file == b ? "b" : "?");
	return buf;
}

inline int flock_count(inode *i)
{
	int n = 0;
	for (file_lock *fl = i->i_flock; fl; fl = fl->fl_inode_next)
		n += (fl->fl_flags & FLK_FLOCK) != 0;
	return n;
}

inline const char *proc_locks()
{
	static char buf[2048];
	loff_t counter = 0;
	return seq_text(locks_seq_operations, buf, &counter);
}

/* The tree with "/f"; the test task's descriptors close (and their files go) before it does. */
struct scope {
	walkt::tree tree;
	filet::files_up files;
	scope() { tree.create("f"); }
	inode *ino() { return tree.at("/f"); }
	file *open_file(const char *name, unsigned flags)
	{
		file *f = filp_open(name, flags, 0);
		return IS_ERR(f) ? nullptr : f;
	}
	int open_fd(const char *name, unsigned flags)
	{
		file *f = open_file(name, flags);
		int fd = get_unused_fd();
		fd_install(fd, f);
		return fd;
	}
};

} // namespace lockt
