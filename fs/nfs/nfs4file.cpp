/*
 * Regular files of version 4: an open of a cached name revalidates by
 * opening on the server, and an fsync that meets a server restart sends
 * the writes again over the whole file.
 */
#include <qarno/attr.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/nfs_fscache.h>
#include <qarno/nfs_page.h>
#include <qarno/pagemap.h>
#include <qarno/writeback.h>

#include "nfs4_fs.h"
#include "pnfs.h"

// Opens a regular file by asking the server, and flushes its data on fsync; nfs4_file_operations
// offers both to the VFS. The open keeps its new context only if the server answers with the inode
// the dentry already holds; otherwise the dentry is dropped and -EOPENSTALE asks for a fresh
// lookup. The fsync writes pages, commits them, and then, unless datasync is set, commits the pNFS
// layout.
int nfs4_file_open(inode *i, file *filp)
{
	unsigned openflags = filp->f_flags;
	// Mode 3 is none of O_RDONLY (0), O_WRONLY (1) and O_RDWR (2); the decrement makes it 2 and
	// leaves the other flags alone.
	if ((openflags & O_ACCMODE) == 3)
		openflags--;
	openflags &= ~(O_CREAT | O_EXCL);
	dentry *d = filp->f_path.dentry;
	dentry *parent = dget_parent(d);
	inode *dir = parent->d_inode;
	nfs_open_context *ctx = alloc_nfs_open_context(d, filp->f_mode);
	int err;
	if (IS_ERR(ctx)) {
		err = PTR_ERR(ctx);
		goto out;
	}
	{
		attr_change attr = {};
		attr.valid = ATTR_OPEN;
		if (openflags & O_TRUNC) {
			attr.valid |= ATTR_SIZE;
			attr.size = 0;
			// Dirty pages must go out before the truncating open, or old data written back later
			// would land in the emptied file.
			nfs_wb_all(i);
		}
		inode *inode = NFS_PROTO(dir)->open_context(dir, ctx, openflags, &attr);
		if (IS_ERR(inode)) {
			err = PTR_ERR(inode);
			switch (err) {
			case -EPERM:
			case -EACCES:
			case -EDQUOT:
			case -ENOSPC:
			case -EROFS:
				// These errors refuse the open without casting doubt on the name, so the dentry
				// stays hashed and the caller sees the error itself.
				goto out_put_ctx;
			default:
				goto out_drop;
			}
		}
		iput(inode);
		// After the iput the pointer is only compared; on a match the dentry's own reference keeps
		// the inode alive.
		if (inode != d->d_inode)
			goto out_drop;
		nfs_set_verifier(d, NFS_I(dir)->cache_change_attribute);
		nfs_file_set_open_context(filp, ctx);
		nfs_fscache_set_inode_cookie(inode, filp);
		err = 0;
	}
out_put_ctx:
	put_nfs_open_context(ctx);
out:
	dput(parent);
	return err;
out_drop:
	d_drop(d);
	err = -EOPENSTALE;
	goto out_put_ctx;
}

int nfs4_file_fsync(file *filp, loff_t start, loff_t end, int datasync)
{
	inode *i = file_inode(filp);
	int ret;
	do {
		ret = filemap_write_and_wait_range(i->i_mapping, start, end);
		// This leaves the loop even on -EAGAIN; only the two commit steps can repeat it.
		if (ret != 0)
			break;
		mutex_lock(&i->i_mutex);
		ret = nfs_file_fsync_commit(filp, start, end, datasync);
		if (!ret && !datasync)
			ret = pnfs_layoutcommit_inode(i, true);
		mutex_unlock(&i->i_mutex);
		/* The server restarted: the writes go again, and the whole file with them. */
		start = 0;
		end = LLONG_MAX_RANGE;
	} while (ret == -EAGAIN);
	return ret;
}

const file_operations nfs4_file_operations = {
	.owner = nullptr,
	.llseek = nfs_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = nfs_file_read,
	.aio_write = nfs_file_write,
	.readdir = nullptr,
	.poll = nullptr,
	.unlocked_ioctl = nullptr,
	.compat_ioctl = nullptr,
	.mmap = nfs_file_mmap,
	.open = nfs4_file_open,
	.flush = nfs_file_flush,
	.release = nfs_file_release,
	.fsync = nfs4_file_fsync,
	.aio_fsync = nullptr,
	.fasync = nullptr,
	.lock = nfs_lock,
	.sendpage = nullptr,
	.get_unmapped_area = nullptr,
	.check_flags = nfs_check_flags,
	.flock = nfs_flock,
	.splice_write = nfs_file_splice_write,
	.splice_read = nfs_file_splice_read,
	.setlease = nfs_setlease,
	.fallocate = nullptr,
	.show_fdinfo = nullptr,
};
