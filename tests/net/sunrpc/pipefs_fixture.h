/*
 * rpc_pipefs mounted on /pipefs for a test's scope, with kernel addresses
 * taken as user ones, and pipe files opened, read and written through the VFS.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/ioctl.h>
#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/syscalls.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "tests/fs/proc/proc_fixture.h"

namespace {

/* rpc_pipefs on /pipefs for a scope, the file system registered first when start-up has not. */
struct pipefs {
	unsigned long old_limit = get_addr_limit();
	long err;
	super_block *sb = nullptr;
	pipefs()
	{
		set_addr_limit(KERNEL_ADDR_LIMIT);
		fs_type *t = get_fs_type("rpc_pipefs");
		if (t)
			put_filesystem(t);
		else
			register_rpc_pipefs();
		sys_mkdir("/pipefs", 0755);
		err = do_mount("rpc_pipefs", "/pipefs", "rpc_pipefs", 0, nullptr);
		sb = sunrpc_net_of(&init_net)->pipefs_sb;
	}
	~pipefs()
	{
		if (!err)
			sys_umount("/pipefs", 0);
		set_addr_limit(old_limit);
	}
	pipefs(const pipefs &) = delete;
	dentry *dir(const char *name)
	{
		dentry *d = rpc_d_lookup_sb(sb, name);
		if (d)
			dput(d); /* the mount keeps it */
		return d;
	}
};

/* The mode of path, or 0 if it cannot be found. */
u16 mode_of(const char *path)
{
	struct path p;
	if (kern_path(path, 0, &p))
		return 0;
	u16 m = p.dentry->d_inode->i_mode;
	path_put(&p);
	return m;
}

/* One open file of a pipe, read and written through the VFS. */
struct pipe_file {
	file *f;
	explicit pipe_file(const char *path, int flags = O_RDWR) { f = filp_open(path, flags, 0); }
	~pipe_file() { close(); }
	void close()
	{
		if (!IS_ERR(f))
			proct::close(f);
		f = ERR_PTR<file>(-EBADF);
	}
	pipe_file(const pipe_file &) = delete;
	long read(char *buf, size_t n)
	{
		loff_t p = 0;
		long r = vfs_read(f, buf, n, &p);
		if (r >= 0)
			buf[r] = 0;
		return r;
	}
	long write(const void *buf, size_t n)
	{
		loff_t p = 0;
		return vfs_write(f, static_cast<const char *>(buf), n, &p);
	}
	long write(const char *t) { return write(t, strlen(t)); }
	long nread()
	{
		int n = -1;
		long r = f->f_op->unlocked_ioctl(f, FIONREAD, reinterpret_cast<unsigned long>(&n));
		return r ? r : n;
	}
	unsigned poll() { return f->f_op->poll(f, nullptr); }
};

} // namespace
