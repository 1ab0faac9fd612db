/*
 * rpc_pipefs: the in-memory file system through which the RPC layer talks
 * to its daemons. A mount shows one directory per program family; the
 * client, cache and pipe owners make their entries in it while it is
 * mounted in their namespace. A pipe queues upcall messages for one
 * reader each and takes the daemon's writes as downcalls.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/cache.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/xprt.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/ioctl.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/mutex.h>
#include <qarno/notifier.h>
#include <qarno/nsproxy.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include "cache_files.h"

// Ties each file system inode to its owner's data and, for pipes, to a message queue. Owners queue
// messages with rpc_queue_upcall; a read moves one to in_upcall and keeps it in the file's
// private_data until it is wholly copied or fails, then returns it through destroy_msg. The pipe's
// inode i_mutex guards the file operations, and a parent directory's i_mutex guards making and
// removing entries. Mounting publishes the superblock in the network namespace and tells the
// notifier chain, whose listeners add their own directories; unmounting reverses this.
struct rpc_inode {
	void *private_;   /* the client, the cache or the pipe owner's data */
	rpc_pipe *pipe;   /* [i_mutex] pipes only; null once removed */
	wait_queue_head waitq;
	inode vfs_inode;
};

namespace {

// How long messages may wait on a pipe that nobody has opened for reading.
constexpr unsigned long RPC_UPCALL_TIMEOUT = 30 * HZ;
constexpr unsigned RPC_INODE_NUMBERS_RESERVED = 100;

// Valid only for inodes that came from rpc_alloc_inode, since it steps back from the embedded
// inode to the structure around it.
inline rpc_inode *RPC_I(inode *i) { return container_of(i, rpc_inode, vfs_inode); }

kmem_cache *rpc_inode_cachep;
BLOCKING_NOTIFIER_HEAD(rpc_pipefs_notifier_list);

/* Messages are given back to their owner with an error when the pipe is done with them. */
void rpc_purge_list(wait_queue_head *waitq, list_head *head, void (*destroy_msg)(rpc_pipe_msg *), int err)
{
	// An empty list wakes nobody.
	if (list_empty(head))
		return;
	do {
		rpc_pipe_msg *msg = list_entry(head->next, rpc_pipe_msg, list);
		// Unlinked before the callback, which may free the message; the loop therefore takes the
		// head afresh each time.
		list_del_init(&msg->list);
		msg->errno_ = err;
		destroy_msg(msg);
	} while (!list_empty(head));
	if (waitq)
		wake_up(waitq);
}

// Runs when RPC_UPCALL_TIMEOUT has passed since a message was queued on an empty, unread pipe. If
// a reader has come meanwhile, the private list stays empty and the purge does nothing.
void rpc_timeout_upcall_queue(work_item *work)
{
	rpc_pipe *pipe = container_of(to_delayed_work(work), rpc_pipe, queue_timeout);
	LIST_HEAD(free_list);
	dentry *d = pipe->dentry;
	if (pipe->nreaders == 0) {
		list_splice_init(&pipe->pipe, &free_list);
		pipe->pipelen = 0;
	}
	rpc_purge_list(d ? &RPC_I(d->d_inode)->waitq : nullptr, &free_list, pipe->ops->destroy_msg, -ETIMEDOUT);
}

/* Closes the pipe as its file goes: everything queued is given back with -EPIPE. */
void rpc_close_pipes(inode *ino)
{
	rpc_pipe *pipe = RPC_I(ino)->pipe;
	LIST_HEAD(free_list);
	mutex_lock(&ino->i_mutex);
	// Noted before the counts are cleared, so that release_pipe is called only if someone still
	// had the pipe open.
	bool need_release = pipe->nreaders != 0 || pipe->nwriters != 0;
	pipe->nreaders = 0;
	// Messages partly read go back too, not just those still waiting.
	list_splice_init(&pipe->in_upcall, &free_list);
	list_splice_init(&pipe->pipe, &free_list);
	pipe->pipelen = 0;
	pipe->dentry = nullptr;
	rpc_purge_list(&RPC_I(ino)->waitq, &free_list, pipe->ops->destroy_msg, -EPIPE);
	pipe->nwriters = 0;
	if (need_release && pipe->ops->release_pipe)
		pipe->ops->release_pipe(ino);
	// Waits for a running timeout handler, so that none touches the pipe once its owner frees it.
	// The handler must not take this i_mutex, or the wait would never end.
	cancel_delayed_work_sync(&pipe->queue_timeout);
	RPC_I(ino)->private_ = nullptr;
	// Files still open find null here: reads and writes then give -EPIPE, and rpc_pipe_release
	// returns early without touching the counts or a private_data message that was already given
	// back.
	RPC_I(ino)->pipe = nullptr;
	mutex_unlock(&ino->i_mutex);
}

inode *rpc_alloc_inode(super_block *)
{
	rpc_inode *ri = static_cast<rpc_inode *>(kmem_cache_alloc(rpc_inode_cachep, GFP_KERNEL));
	return ri ? &ri->vfs_inode : nullptr;
}

// Runs after a grace period, because a path walk under RCU may still be looking at the inode when
// it is destroyed.
void rpc_i_callback(rcu_callback *head)
{
	kmem_cache_free(rpc_inode_cachep, RPC_I(container_of(head, inode, i_rcu)));
}

void rpc_destroy_inode(inode *i) { call_rcu_sched(&i->i_rcu, rpc_i_callback); }

// The slab cache's constructor: it runs when an object is first set up, not on each allocation.
void init_once(void *foo)
{
	rpc_inode *ri = static_cast<rpc_inode *>(foo);
	inode_init_once(&ri->vfs_inode);
	ri->private_ = nullptr;
	ri->pipe = nullptr;
	init_waitqueue_head(&ri->waitq);
}

// Fails with -ENXIO once the pipe is removed. The owner's open_pipe runs for the first opener
// only, and if it refuses, the counts stay as they were. A read-write open counts as both a reader
// and a writer.
int rpc_pipe_open(inode *ino, file *filp)
{
	int res = -ENXIO;
	mutex_lock(&ino->i_mutex);
	rpc_pipe *pipe = RPC_I(ino)->pipe;
	if (pipe) {
		bool first_open = pipe->nreaders == 0 && pipe->nwriters == 0;
		res = first_open && pipe->ops->open_pipe ? pipe->ops->open_pipe(ino) : 0;
		if (!res) {
			if (filp->f_mode & FMODE_READ)
				pipe->nreaders++;
			if (filp->f_mode & FMODE_WRITE)
				pipe->nwriters++;
		}
	}
	mutex_unlock(&ino->i_mutex);
	return res;
}

// Gives back the message this file was in the middle of reading, then drops its counts. Messages
// still queued survive while another reader remains.
int rpc_pipe_release(inode *ino, file *filp)
{
	mutex_lock(&ino->i_mutex);
	rpc_pipe *pipe = RPC_I(ino)->pipe;
	if (!pipe) {
		mutex_unlock(&ino->i_mutex);
		return 0;
	}
	rpc_pipe_msg *msg = static_cast<rpc_pipe_msg *>(filp->private_data);
	if (msg) {
		// Taken off in_upcall; pipelen needs no change, since rpc_pipe_read subtracted the whole
		// message when it took it.
		list_del_init(&msg->list);
		msg->errno_ = -EAGAIN;
		filp->private_data = nullptr;
		pipe->ops->destroy_msg(msg);
	}
	if (filp->f_mode & FMODE_WRITE)
		pipe->nwriters--;
	if (filp->f_mode & FMODE_READ) {
		pipe->nreaders--;
		// With the last reader gone nobody would fetch the queue, so its messages go back with
		// -EAGAIN.
		if (pipe->nreaders == 0) {
			LIST_HEAD(free_list);
			list_splice_init(&pipe->pipe, &free_list);
			pipe->pipelen = 0;
			rpc_purge_list(&RPC_I(ino)->waitq, &free_list, pipe->ops->destroy_msg, -EAGAIN);
		}
	}
	// Pairs with first_open in rpc_pipe_open: release_pipe is called when both counts are back to
	// zero.
	bool last_close = pipe->nwriters == 0 && pipe->nreaders == 0;
	if (last_close && pipe->ops->release_pipe)
		pipe->ops->release_pipe(ino);
	mutex_unlock(&ino->i_mutex);
	return 0;
}

// Delivers at most one message per call, and returns 0 when nothing is queued. With the generic
// upcall, a 100-byte message read with a 60-byte buffer gives 60, then 40; the second read
// finishes it and destroys it.
ssize_t rpc_pipe_read(file *filp, char *buf, size_t len, loff_t *)
{
	inode *ino = file_inode(filp);
	ssize_t res = 0;
	mutex_lock(&ino->i_mutex);
	rpc_pipe *pipe = RPC_I(ino)->pipe;
	if (!pipe) {
		res = -EPIPE;
		goto out_unlock;
	}
	{
		rpc_pipe_msg *msg = static_cast<rpc_pipe_msg *>(filp->private_data);
		if (!msg) {
			if (list_empty(&pipe->pipe))
				goto out_unlock;
			msg = list_entry(pipe->pipe.next, rpc_pipe_msg, list);
			// Off the shared queue, so another reader gets the next message, yet still on a list
			// where rpc_close_pipes can find it.
			list_move(&msg->list, &pipe->in_upcall);
			pipe->pipelen -= msg->len;
			filp->private_data = msg;
			msg->copied = 0;
		}
		res = pipe->ops->upcall(filp, msg, buf, len);
		// An error also ends the message: it is destroyed, not offered again.
		if (res < 0 || msg->len == msg->copied) {
			filp->private_data = nullptr;
			list_del_init(&msg->list);
			pipe->ops->destroy_msg(msg);
		}
	}
out_unlock:
	mutex_unlock(&ino->i_mutex);
	return res;
}

// The whole write goes to the owner's downcall under i_mutex, so the pipe cannot be removed while
// it runs.
ssize_t rpc_pipe_write(file *filp, const char *buf, size_t len, loff_t *)
{
	inode *ino = file_inode(filp);
	mutex_lock(&ino->i_mutex);
	rpc_pipe *pipe = RPC_I(ino)->pipe;
	ssize_t res = pipe ? pipe->ops->downcall(filp, buf, len) : -EPIPE;
	mutex_unlock(&ino->i_mutex);
	return res;
}

unsigned rpc_pipe_poll(file *filp, poll_table *wait)
{
	inode *ino = file_inode(filp);
	rpc_inode *ri = RPC_I(ino);
	poll_wait(filp, &ri->waitq, wait);
	// Writing is reported as possible at all times, as downcalls are not queued here.
	unsigned mask = POLLOUT | POLLWRNORM;
	mutex_lock(&ino->i_mutex);
	// A removed pipe is tested first, because private_data may then point to a message already
	// given back.
	if (!ri->pipe)
		mask |= POLLERR | POLLHUP;
	else if (filp->private_data || !list_empty(&ri->pipe->pipe))
		mask |= POLLIN | POLLRDNORM;
	mutex_unlock(&ino->i_mutex);
	return mask;
}

long rpc_pipe_ioctl(file *filp, unsigned cmd, unsigned long arg)
{
	inode *ino = file_inode(filp);
	if (cmd != FIONREAD)
		return -EINVAL;
	mutex_lock(&ino->i_mutex);
	rpc_pipe *pipe = RPC_I(ino)->pipe;
	if (!pipe) {
		mutex_unlock(&ino->i_mutex);
		return -EPIPE;
	}
	// Bytes queued plus the rest of this file's own message. With messages of 100 and 50 bytes and
	// 60 read from the first, pipelen is 50 and the answer is 50 + 40 = 90.
	int len = pipe->pipelen;
	rpc_pipe_msg *msg = static_cast<rpc_pipe_msg *>(filp->private_data);
	if (msg)
		len += msg->len - msg->copied;
	mutex_unlock(&ino->i_mutex);
	return user_write_value(len, reinterpret_cast<int *>(arg)) ? -EFAULT : 0;
}

constexpr file_operations make_pipe_fops()
{
	file_operations fops = {};
	fops.llseek = no_llseek;
	fops.read = rpc_pipe_read;
	fops.write = rpc_pipe_write;
	fops.poll = rpc_pipe_poll;
	fops.unlocked_ioctl = rpc_pipe_ioctl;
	fops.open = rpc_pipe_open;
	fops.release = rpc_pipe_release;
	return fops;
}
const file_operations rpc_pipe_fops = make_pipe_fops();

/* A client directory's "info": what the client talks to, while the client lives. */
int rpc_show_info(seq_file *m, void *)
{
	rpc_clnt *clnt = static_cast<rpc_clnt *>(m->private_data);
	seq_printf(m, "RPC server: %s\n", clnt->cl_xprt->servername);
	seq_printf(m, "service: %s (%d) version %d\n", clnt->cl_protname, clnt->cl_prog, clnt->cl_vers);
	seq_printf(m, "address: %s\n", rpc_peeraddr2str(clnt, RPC_DISPLAY_ADDR));
	seq_printf(m, "protocol: %s\n", rpc_peeraddr2str(clnt, RPC_DISPLAY_PROTO));
	seq_printf(m, "port: %s\n", rpc_peeraddr2str(clnt, RPC_DISPLAY_PORT));
	return 0;
}

// Opens "info" only while its entry is still hashed and the client alive, and holds a client
// reference for as long as the file is open.
int rpc_info_open(inode *ino, file *filp)
{
	rpc_clnt *clnt = nullptr;
	dentry *d = filp->f_path.dentry;
	if (!d_unhashed(d))
		clnt = static_cast<rpc_clnt *>(RPC_I(ino)->private_);
	if (!clnt)
		return -EINVAL;
	// Raises the count only from a nonzero value, so a client whose last reference is gone is not
	// revived. A failed exchange reloads count, and the zero test is made again.
	int count = __atomic_load_n(&clnt->cl_count, __ATOMIC_RELAXED);
	do {
		if (count == 0)
			return -EINVAL;
	} while (!__atomic_compare_exchange_n(&clnt->cl_count, &count, count + 1, false, __ATOMIC_ACQ_REL,
					     __ATOMIC_RELAXED));
	int ret = single_open(filp, rpc_show_info, clnt);
	// No release call follows a failed open, so the reference is dropped here.
	if (ret)
		rpc_release_client(clnt);
	return ret;
}

int rpc_info_release(inode *ino, file *filp)
{
	// Fetched before single_release, which frees the seq_file that holds the pointer.
	rpc_clnt *clnt = static_cast<rpc_clnt *>(static_cast<seq_file *>(filp->private_data)->private_data);
	if (clnt)
		rpc_release_client(clnt);
	return single_release(ino, filp);
}

constexpr file_operations make_info_fops()
{
	file_operations fops = single_file_operations(rpc_info_open);
	fops.release = rpc_info_release;
	return fops;
}
const file_operations rpc_info_operations = make_info_fops();

/* A cache directory's files: the cache is the private pointer of every inode in it. */
cache_detail *pipefs_cd(inode *i) { return static_cast<cache_detail *>(RPC_I(i)->private_); }
} // namespace

// For owners' callbacks, which are handed a plain inode while rpc_inode is defined only here.
void *rpc_pipe_private(inode *i) { return RPC_I(i)->private_; }
rpc_pipe *rpc_inode_pipe(inode *i) { return RPC_I(i)->pipe; }

namespace {

using pipefs_files = cache_file_ops<pipefs_cd>;
const file_operations cache_file_operations_pipefs = pipefs_files::channel();
const file_operations content_file_operations_pipefs = pipefs_files::content();
const file_operations cache_flush_operations_pipefs = pipefs_files::flush();

// One row of a directory's contents. The mode carries the file type as well as the permissions,
// and the type decides whether rpc_populate makes a directory or a file.
struct rpc_filelist {
	const char *name;
	const file_operations *i_fop;
	u16 mode;
};

/* The program families' directories at the top of every mount. */
const rpc_filelist files[] = {
	{ "lockd", nullptr, S_IFDIR | 0555 },    { "mount", nullptr, S_IFDIR | 0555 },
	{ "nfs", nullptr, S_IFDIR | 0555 },      { "portmap", nullptr, S_IFDIR | 0555 },
	{ "statd", nullptr, S_IFDIR | 0555 },    { "nfsd4_cb", nullptr, S_IFDIR | 0555 },
	{ "cache", nullptr, S_IFDIR | 0555 },    { "nfsd", nullptr, S_IFDIR | 0555 },
};
constexpr int FILES_COUNT = sizeof(files) / sizeof(files[0]);

const rpc_filelist authfiles[] = {
	{ "info", &rpc_info_operations, S_IFREG | 0400 },
};

const rpc_filelist cache_pipefs_files[] = {
	{ "channel", &cache_file_operations_pipefs, S_IFREG | 0600 },
	{ "content", &content_file_operations_pipefs, S_IFREG | 0400 },
	{ "flush", &cache_flush_operations_pipefs, S_IFREG | 0600 },
};

// Tells the dentry cache not to keep an entry once its last reference is dropped.
int rpc_delete_dentry(const dentry *) { return 1; }

const dentry_operations rpc_dentry_operations = {
	.d_revalidate = nullptr,
	.d_weak_revalidate = nullptr,
	.d_hash = nullptr,
	.d_compare = nullptr,
	.d_delete = rpc_delete_dentry,
	.d_release = nullptr,
	.d_prune = nullptr,
	.d_iput = nullptr,
	.d_dname = nullptr,
	.d_automount = nullptr,
	.d_manage = nullptr,
};

const super_operations s_ops = {
	.alloc_inode = rpc_alloc_inode,
	.destroy_inode = rpc_destroy_inode,
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
};

inode *rpc_get_inode(super_block *sb, u16 mode)
{
	inode *ino = new_inode(sb);
	if (!ino)
		return nullptr;
	ino->i_ino = get_next_ino();
	ino->i_mode = mode;
	ino->i_atime = ino->i_mtime = ino->i_ctime = current_fs_time(sb);
	if (S_ISDIR(mode)) {
		ino->i_fop = &simple_dir_operations;
		ino->i_op = &simple_dir_inode_operations;
		// A directory starts with two links: its name in the parent and its own ".".
		inc_nlink(ino);
	}
	return ino;
}

// Gives a dentry its inode, with the directory's i_mutex held by the caller. On failure the
// caller's reference to the dentry is dropped, so callers must not use it again.
int __rpc_create_common(inode *dir, dentry *d, u16 mode, const file_operations *i_fop, void *private_)
{
	// The lookup may have found an entry that is already hashed; it is unhashed first because
	// d_add hashes it again.
	d_drop(d);
	inode *ino = rpc_get_inode(dir->i_sb, mode);
	if (!ino) {
		printk(KERN_WARNING "%s: %s failed to allocate inode for dentry %s\n", __FILE__, __func__,
		       reinterpret_cast<const char *>(d->d_name.name));
		dput(d);
		return -ENOMEM;
	}
	// Replaces the number from rpc_get_inode with one unique in this superblock and above the
	// reserved range.
	ino->i_ino = iunique(dir->i_sb, RPC_INODE_NUMBERS_RESERVED);
	// Null leaves a directory with the simple_dir_operations it already has.
	if (i_fop)
		ino->i_fop = i_fop;
	if (private_)
		RPC_I(ino)->private_ = private_;
	d_add(d, ino);
	return 0;
}

int __rpc_create(inode *dir, dentry *d, u16 mode, const file_operations *i_fop, void *private_)
{
	int err = __rpc_create_common(dir, d, S_IFREG | mode, i_fop, private_);
	if (err)
		return err;
	fsnotify_create(dir, d);
	return 0;
}

int __rpc_mkdir(inode *dir, dentry *d, u16 mode, const file_operations *i_fop, void *private_)
{
	int err = __rpc_create_common(dir, d, S_IFDIR | mode, i_fop, private_);
	if (err)
		return err;
	// The new directory's ".." is one more link to its parent.
	inc_nlink(dir);
	fsnotify_mkdir(dir, d);
	return 0;
}

int __rpc_mkpipe_dentry(inode *dir, dentry *d, u16 mode, const file_operations *i_fop, void *private_,
			rpc_pipe *pipe)
{
	int err = __rpc_create_common(dir, d, S_IFIFO | mode, i_fop, private_);
	if (err)
		return err;
	// Stored even when null, which the common step skips.
	RPC_I(d->d_inode)->private_ = private_;
	RPC_I(d->d_inode)->pipe = pipe;
	fsnotify_create(dir, d);
	return 0;
}

int __rpc_rmdir(inode *dir, dentry *d)
{
	// simple_rmdir drops the reference that kept the entry in place; this extra one keeps the
	// dentry valid for d_delete. A directory that still has entries is refused, so it must be
	// depopulated first.
	dget(d);
	int ret = simple_rmdir(dir, d);
	if (!ret)
		d_delete(d);
	dput(d);
	return ret;
}

int __rpc_unlink(inode *dir, dentry *d)
{
	dget(d);
	int ret = simple_unlink(dir, d);
	if (!ret)
		d_delete(d);
	dput(d);
	return ret;
}

int __rpc_rmpipe(inode *dir, dentry *d)
{
	// Before the unlink, so that files still open on the pipe are cut off and its messages
	// returned.
	rpc_close_pipes(d->d_inode);
	return __rpc_unlink(dir, d);
}

/* A new negative entry of name in parent (whose i_mutex is held), or -EEXIST, -ENOMEM. */
dentry *__rpc_lookup_create_exclusive(dentry *parent, const char *name)
{
	hashed_name q = { full_name_hash(reinterpret_cast<const unsigned char *>(name), (unsigned)strlen(name)),
			  (u32)strlen(name), reinterpret_cast<const unsigned char *>(name) };
	// May find a negative entry left from an earlier lookup, which is then reused in place of a
	// new one.
	dentry *d = d_hash_and_lookup(parent, &q);
	if (!d) {
		d = d_alloc(parent, &q);
		if (!d)
			return ERR_PTR<dentry>(-ENOMEM);
	}
	if (!d->d_inode)
		return d;
	dput(d);
	return ERR_PTR<dentry>(-EEXIST);
}

// Removes the named rows from start up to, but not including, eof. Names with no entry, or a
// negative one, are passed over, so it also serves to undo a half-made directory. The caller holds
// the parent's i_mutex.
void __rpc_depopulate(dentry *parent, const rpc_filelist *files_, int start, int eof)
{
	inode *dir = parent->d_inode;
	for (int i = start; i < eof; i++) {
		const char *name = files_[i].name;
		hashed_name q = { full_name_hash(reinterpret_cast<const unsigned char *>(name), (unsigned)strlen(name)),
				  (u32)strlen(name), reinterpret_cast<const unsigned char *>(name) };
		dentry *d = d_hash_and_lookup(parent, &q);
		if (!d)
			continue;
		if (d->d_inode) {
			if (S_ISDIR(files_[i].mode))
				__rpc_rmdir(dir, d);
			else
				__rpc_unlink(dir, d);
		}
		// Drops the reference taken by the lookup, whether or not anything was removed.
		dput(d);
	}
}

void rpc_depopulate(dentry *parent, const rpc_filelist *files_, int start, int eof)
{
	inode *dir = parent->d_inode;
	mutex_lock(&dir->i_mutex);
	__rpc_depopulate(parent, files_, start, eof);
	mutex_unlock(&dir->i_mutex);
}

int rpc_populate(dentry *parent, const rpc_filelist *files_, int start, int eof, void *private_)
{
	inode *dir = parent->d_inode;
	int err = 0;
	mutex_lock(&dir->i_mutex);
	for (int i = start; i < eof; i++) {
		dentry *d = __rpc_lookup_create_exclusive(parent, files_[i].name);
		err = PTR_ERR(d);
		if (IS_ERR(d))
			goto out_bad;
		// Only the permission bits are passed on, as the helpers add the file type themselves.
		err = S_ISDIR(files_[i].mode)
			      ? __rpc_mkdir(dir, d, files_[i].mode & 07777, nullptr, private_)
			      : __rpc_create(dir, d, files_[i].mode & 07777, files_[i].i_fop, private_);
		if (err)
			goto out_bad;
	}
	mutex_unlock(&dir->i_mutex);
	return 0;
out_bad:
	// Still under the mutex, so no other maker of entries sees the directory half filled and
	// unlocked.
	__rpc_depopulate(parent, files_, start, eof);
	mutex_unlock(&dir->i_mutex);
	printk(KERN_WARNING "%s: %s failed to populate directory %s\n", __FILE__, __func__,
	       reinterpret_cast<const char *>(parent->d_name.name));
	return err;
}

// Makes a directory and fills it in one step under the parent's i_mutex; returns the dentry or an
// error pointer. The populate callback takes the new directory's own mutex, so the lock order is
// parent, then child.
dentry *rpc_mkdir_populate(dentry *parent, const char *name, u16 mode, void *private_,
			   int (*populate)(dentry *, void *), void *args_populate)
{
	inode *dir = parent->d_inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = __rpc_lookup_create_exclusive(parent, name);
	if (IS_ERR(d))
		goto out;
	{
		int error = __rpc_mkdir(dir, d, mode, nullptr, private_);
		if (error) {
			d = ERR_PTR<dentry>(error);
			goto out;
		}
	}
	if (populate) {
		int error = populate(d, args_populate);
		if (error) {
			// rpc_populate has already taken out its own entries when it fails, so the directory
			// is empty and can go.
			__rpc_rmdir(dir, d);
			d = ERR_PTR<dentry>(error);
		}
	}
out:
	mutex_unlock(&dir->i_mutex);
	return d;
}

// Empties the directory before removing it, with locks in the same parent-then-child order as
// rpc_mkdir_populate.
int rpc_rmdir_depopulate(dentry *d, void (*depopulate)(dentry *))
{
	dentry *parent = dget_parent(d);
	inode *dir = parent->d_inode;
	mutex_lock(&dir->i_mutex);
	if (depopulate)
		depopulate(d);
	int error = __rpc_rmdir(dir, d);
	mutex_unlock(&dir->i_mutex);
	dput(parent);
	return error;
}

// The bounds 0 to 1 here, and 0 to 3 for a cache, are the lengths of the tables; a new row needs
// them changed in both the populate and the depopulate call.
int rpc_clntdir_populate(dentry *d, void *private_) { return rpc_populate(d, authfiles, 0, 1, private_); }
void rpc_clntdir_depopulate(dentry *d) { rpc_depopulate(d, authfiles, 0, 1); }
int rpc_cachedir_populate(dentry *d, void *private_) { return rpc_populate(d, cache_pipefs_files, 0, 3, private_); }
void rpc_cachedir_depopulate(dentry *d) { rpc_depopulate(d, cache_pipefs_files, 0, 3); }

// Builds a new mount for the network namespace of the mounting process: root, program directories,
// then whatever the listeners add.
int rpc_fill_super(super_block *sb, void *, int)
{
	net *ns = get_current()->nsproxy->net_ns;
	sunrpc_net *sn = sunrpc_net_of(ns);
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = RPC_PIPEFS_MAGIC;
	sb->s_op = &s_ops;
	sb->s_d_op = &rpc_dentry_operations;
	sb->s_time_gran = 1;
	inode *ino = rpc_get_inode(sb, S_IFDIR | 0555);
	// A null inode needs no test of its own: d_make_root returns null for it.
	sb->s_root = d_make_root(ino);
	if (!sb->s_root)
		return -ENOMEM;
	if (rpc_populate(sb->s_root, files, 0, FILES_COUNT, nullptr))
		return -ENOMEM;
	sn->pipefs_sb = sb;
	int err = blocking_notifier_call_chain(&rpc_pipefs_notifier_list, RPC_PIPEFS_MOUNT, sb);
	err = notifier_to_errno(err);
	if (err) {
		// A listener refused the mount. The others first remove what they added, since the program
		// directories can only be removed once empty.
		blocking_notifier_call_chain(&rpc_pipefs_notifier_list, RPC_PIPEFS_UMOUNT, sb);
		sn->pipefs_sb = nullptr;
		rpc_depopulate(sb->s_root, files, 0, FILES_COUNT);
		return err;
	}
	// The mount holds its namespace until rpc_kill_sb puts it.
	sb->s_fs_info = get_net(ns);
	return 0;
}

// One superblock per network namespace: a further mount in the same namespace shares it, and
// rpc_fill_super runs only for a new one.
dentry *rpc_mount(fs_type *type, int flags, const char *, void *)
{
	return mount_ns(type, flags, get_current()->nsproxy->net_ns, rpc_fill_super);
}

void rpc_kill_sb(super_block *sb)
{
	net *ns = static_cast<net *>(sb->s_fs_info);
	if (ns) {
		sunrpc_net *sn = sunrpc_net_of(ns);
		mutex_lock(&sn->pipefs_sb_lock);
		// Cleared only if this superblock is the published one. Taking the mutex waits for users
		// between rpc_get_sb_net and rpc_put_sb_net, and later callers get null.
		if (sn->pipefs_sb == sb) {
			sn->pipefs_sb = nullptr;
			mutex_unlock(&sn->pipefs_sb_lock);
			// Called without the mutex, so a listener may itself call rpc_get_sb_net.
			blocking_notifier_call_chain(&rpc_pipefs_notifier_list, RPC_PIPEFS_UMOUNT, sb);
		} else {
			mutex_unlock(&sn->pipefs_sb_lock);
		}
		put_net(ns);
	}
	kill_litter_super(sb);
}

fs_type rpc_pipe_fs_type = {
	.name = "rpc_pipefs",
	.fs_flags = 0,
	.mount = rpc_mount,
	.kill_sb = rpc_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = {},
};

} // namespace

// The usual upcall for owners whose message is a plain block of bytes: copies what fits and moves
// msg->copied on, from which the next read continues.
ssize_t rpc_pipe_generic_upcall(file *, rpc_pipe_msg *msg, char *dst, size_t buflen)
{
	char *data = static_cast<char *>(msg->data) + msg->copied;
	size_t mlen = msg->len - msg->copied < buflen ? msg->len - msg->copied : buflen;
	size_t left = user_write_block(dst, data, mlen);
	/* copying nothing (an empty read or message) is not a fault */
	if (mlen && left == mlen) {
		msg->errno_ = -EFAULT;
		return -EFAULT;
	}
	// A partial fault still counts as progress. With 40 bytes to copy and 10 left over, copied
	// grows by 30 and 30 is returned.
	mlen -= left;
	msg->copied += mlen;
	msg->errno_ = 0;
	return mlen;
}

// Queues a message for the daemon. With no reader, it is accepted only if the pipe has
// RPC_PIPE_WAIT_FOR_OPEN; otherwise -EPIPE comes back, the message is on no list and remains the
// caller's.
int rpc_queue_upcall(rpc_pipe *pipe, rpc_pipe_msg *msg)
{
	int res = -EPIPE;
	if (pipe->nreaders) {
		list_add_tail(&msg->list, &pipe->pipe);
		pipe->pipelen += msg->len;
		res = 0;
	} else if (pipe->flags & RPC_PIPE_WAIT_FOR_OPEN) {
		// Only the first message starts the timer, so later ones may wait less than the full
		// timeout.
		if (list_empty(&pipe->pipe))
			queue_delayed_work(rpciod_workqueue, &pipe->queue_timeout, RPC_UPCALL_TIMEOUT);
		list_add_tail(&msg->list, &pipe->pipe);
		pipe->pipelen += msg->len;
		res = 0;
	}
	// Null until the pipe has a file and again after rpc_close_pipes; then there is no wait queue
	// to wake.
	dentry *d = pipe->dentry;
	if (d)
		wake_up(&RPC_I(d->d_inode)->waitq);
	return res;
}

// Makes a pipe that has no file yet; the zeroed memory leaves its counts at 0 and its dentry null.
// Returns an error pointer, not null, when memory runs out.
rpc_pipe *rpc_mkpipe_data(const rpc_pipe_ops *ops, int flags)
{
	rpc_pipe *pipe = static_cast<rpc_pipe *>(kmalloc(sizeof(rpc_pipe), GFP_KERNEL | __GFP_ZERO));
	if (!pipe)
		return ERR_PTR<rpc_pipe>(-ENOMEM);
	INIT_LIST_HEAD(&pipe->in_upcall);
	INIT_LIST_HEAD(&pipe->in_downcall);
	INIT_LIST_HEAD(&pipe->pipe);
	pipe->pipelen = 0;
	INIT_DELAYED_WORK(&pipe->queue_timeout, rpc_timeout_upcall_queue);
	pipe->ops = ops;
	pipe->flags = flags;
	return pipe;
}

// A pipe that has a file must go through rpc_unlink first, which clears the inode's pointer to it
// and stops its timer.
void rpc_destroy_pipe_data(rpc_pipe *pipe) { kfree(pipe); }

dentry *rpc_mkpipe_dentry(dentry *parent, const char *name, void *private_, rpc_pipe *pipe)
{
	inode *dir = parent->d_inode;
	// The permissions follow from the operations: upcall makes the pipe readable, downcall
	// writable, and both give 0600.
	u16 umode = 0;
	if (pipe->ops->upcall)
		umode |= 0400;
	if (pipe->ops->downcall)
		umode |= 0200;
	mutex_lock(&dir->i_mutex);
	dentry *d = __rpc_lookup_create_exclusive(parent, name);
	int err = 0;
	if (IS_ERR(d)) {
		err = PTR_ERR(d);
	} else {
		err = __rpc_mkpipe_dentry(dir, d, umode, &rpc_pipe_fops, private_, pipe);
		if (err)
			d = ERR_PTR<dentry>(err);
	}
	mutex_unlock(&dir->i_mutex);
	if (err)
		printk(KERN_WARNING "%s: %s() failed to create pipe %s/%s (errno = %d)\n", __FILE__, __func__,
		       reinterpret_cast<const char *>(parent->d_name.name), name, err);
	return d;
}

// For pipes only, since rpc_close_pipes works on the inode's pipe; directories go through
// rpc_rmdir.
int rpc_unlink(dentry *d)
{
	dentry *parent = dget_parent(d);
	inode *dir = parent->d_inode;
	mutex_lock(&dir->i_mutex);
	int error = __rpc_rmpipe(dir, d);
	mutex_unlock(&dir->i_mutex);
	dput(parent);
	return error;
}

dentry *rpc_create_client_dir(dentry *parent, const char *name, rpc_clnt *rpc_client)
{
	// The client is passed twice: once for the directory's own inode, once for the files that
	// populate makes in it.
	return rpc_mkdir_populate(parent, name, 0555, rpc_client, rpc_clntdir_populate, rpc_client);
}

int rpc_remove_client_dir(dentry *d) { return rpc_rmdir_depopulate(d, rpc_clntdir_depopulate); }

dentry *rpc_create_cache_dir(dentry *parent, const char *name, umode_t umode, cache_detail *cd)
{
	// The directory's own inode gets no private data; the cache goes only to the files inside.
	return rpc_mkdir_populate(parent, name, umode, nullptr, rpc_cachedir_populate, cd);
}

void rpc_remove_cache_dir(dentry *d) { rpc_rmdir_depopulate(d, rpc_cachedir_depopulate); }

int rpc_rmdir(dentry *d)
{
	dentry *parent = dget_parent(d);
	inode *dir = parent->d_inode;
	mutex_lock(&dir->i_mutex);
	int error = __rpc_rmdir(dir, d);
	mutex_unlock(&dir->i_mutex);
	dput(parent);
	return error;
}

// Looks only at the top level of the mount. A dentry found carries a reference that the caller
// must drop; null means no such name.
dentry *rpc_d_lookup_sb(const super_block *sb, const char *dir_name)
{
	hashed_name q = { full_name_hash(reinterpret_cast<const unsigned char *>(dir_name), (unsigned)strlen(dir_name)),
			  (u32)strlen(dir_name), reinterpret_cast<const unsigned char *>(dir_name) };
	dentry *d = d_lookup(sb->s_root, &q);
	return d;
}

void rpc_pipefs_init_net(net *ns) { mutex_init(&sunrpc_net_of(ns)->pipefs_sb_lock); }

// On success returns with pipefs_sb_lock held, which keeps the superblock published until
// rpc_put_sb_net. On null the mutex is already released, and rpc_put_sb_net must not be called.
super_block *rpc_get_sb_net(const net *ns)
{
	sunrpc_net *sn = sunrpc_net_of(ns);
	mutex_lock(&sn->pipefs_sb_lock);
	if (sn->pipefs_sb)
		return sn->pipefs_sb;
	mutex_unlock(&sn->pipefs_sb_lock);
	return nullptr;
}

void rpc_put_sb_net(const net *ns)
{
	sunrpc_net *sn = sunrpc_net_of(ns);
	WARN_ON_ONCE(sn->pipefs_sb == nullptr);
	mutex_unlock(&sn->pipefs_sb_lock);
}

int rpc_pipefs_notifier_register(notifier_block *nb)
{
	return blocking_notifier_chain_cond_register(&rpc_pipefs_notifier_list, nb);
}

void rpc_pipefs_notifier_unregister(notifier_block *nb)
{
	blocking_notifier_chain_unregister(&rpc_pipefs_notifier_list, nb);
}

// The inode cache comes first, as a mount can ask for inodes as soon as the file system is
// registered. A failing step undoes the earlier ones in reverse order.
int register_rpc_pipefs()
{
	rpc_inode_cachep = kmem_cache_create("rpc_inode_cache", sizeof(rpc_inode), 0,
					     SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, init_once);
	if (!rpc_inode_cachep)
		return -ENOMEM;
	int err = rpc_clients_notifier_register();
	if (err)
		goto err_notifier;
	err = register_filesystem(&rpc_pipe_fs_type);
	if (err)
		goto err_register;
	return 0;
err_register:
	rpc_clients_notifier_unregister();
err_notifier:
	kmem_cache_destroy(rpc_inode_cachep);
	return err;
}

void unregister_rpc_pipefs()
{
	rpc_clients_notifier_unregister();
	kmem_cache_destroy(rpc_inode_cachep);
	unregister_filesystem(&rpc_pipe_fs_type);
}
