/*
 * Files for the execution tests, made by the calling task in its own root
 * (the namespace's "rootfs", or a walk fixture's tree): directories and
 * regular files with given bytes and mode.
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include <qarno/task_work.h>

namespace execfx {

/* 0, or the error; an existing directory is fine. */
inline int mkdir(const char *name, u16 mode = 0755)
{
	path parent;
	dentry *d = kern_path_create(AT_FDCWD, name, &parent, WALK_DIRECTORY);
	if (IS_ERR(d))
		return PTR_ERR(d) == -EEXIST ? 0 : (int)PTR_ERR(d);
	int err = vfs_mkdir(parent.dentry->d_inode, d, mode);
	done_path_create(&parent, d);
	return err;
}

/* The file at name holding exactly len bytes of data; its writer is gone on return. */
inline int put_file(const char *name, const void *data, size_t len, u16 mode = 0755)
{
	file *f = filp_open(name, O_CREAT | O_WRONLY | O_TRUNC, mode);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	ssize_t n = kernel_write(f, static_cast<const char *>(data), len, 0);
	fput(f);
	task_work_run();
	return n == (ssize_t)len ? 0 : -EIO;
}

} // namespace execfx
