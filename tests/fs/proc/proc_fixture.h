/*
 * /proc tests' fixture: "proc" mounted on /proc in process 1's namespace
 * for a scope, with kernel buffers allowed as user addresses, and whole
 * reads and listings of its files as text.
 */
#pragma once

#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/kernel.h>
#include <qarno/file.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/proc_fs.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>

namespace proct {

/* Gives the file back and runs its final release now. */
inline void close(file *f)
{
	fput(f);
	task_work_run();
	flush_delayed_fput();
}

struct mounted {
	unsigned long old_limit = get_addr_limit();
	long err;
	explicit mounted(const char *options = nullptr)
	{
		set_addr_limit(KERNEL_ADDR_LIMIT);
		sys_mkdir("/proc", 0555);
		char text[64] = "";
		if (options)
			strlcpy(text, options, sizeof(text));
		err = do_mount("proc", "/proc", "proc", 0, options ? text : nullptr);
	}
	~mounted()
	{
		if (!err)
			sys_umount("/proc", 0);
		set_addr_limit(old_limit);
	}
	mounted(const mounted &) = delete;
	mounted &operator=(const mounted &) = delete;
};

/* The whole text of the file at path, read chunk bytes at a time, NUL-terminated: its length or an error. */
inline long read_file(const char *path, char *buf, size_t size, size_t chunk = 4096)
{
	file *f = filp_open(path, O_RDONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	size_t n = 0;
	ssize_t r = 0;
	while (n + 1 < size) {
		size_t want = size - 1 - n < chunk ? size - 1 - n : chunk;
		r = vfs_read(f, buf + n, want, &pos);
		if (r <= 0)
			break;
		n += size_t(r);
	}
	close(f);
	buf[n] = 0;
	return r < 0 ? long(r) : long(n);
}

/* A directory listing: "name@pos:type" each, blank-separated; fills refused after limit entries. */
struct listing {
	char text[1024];
	size_t len;
	int left;
};

inline int collect(void *buf, const char *name, int namelen, loff_t offset, u64, unsigned type)
{
	listing *l = static_cast<listing *>(buf);
	if (l->left-- == 0)
		return -EINVAL;
	l->len += snprintf(l->text + l->len, sizeof(l->text) - l->len, "%s%.*s@%lld:%u", l->len ? " " : "", namelen,
			   name, (long long)offset, type);
	return 0;
}

/* Lists the directory from pos on, at most limit entries, in one readdir call. */
inline const char *list(const char *path, listing &l, loff_t pos = 0, int limit = 100)
{
	l.len = 0;
	l.text[0] = 0;
	l.left = limit;
	file *f = filp_open(path, O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f))
		return "(no directory)";
	f->f_pos = pos;
	vfs_readdir(f, collect, &l);
	close(f);
	return l.text;
}

/* The whole line of text holding part, newline included, into out; "(none)" when there is none. */
inline const char *line_with(const char *text, const char *part, char *out, size_t size)
{
	const char *p = strstr(text, part);
	if (!p)
		return "(none)";
	while (p > text && p[-1] != '\n')
		p--;
	const char *e = strchr(p, '\n');
	size_t n = e ? size_t(e - p + 1) : strlen(p);
	strlcpy(out, p, n + 1 < size ? n + 1 : size);
	return out;
}

} // namespace proct
