/*
 * An NFS server model for the page I/O tests: one regular file (file id
 * 2) and one directory listing in memory, answered through a version
 * operation table of the test's own whose READ, WRITE and COMMIT steps
 * reply at once from the model (the task ends in its prepare step, before
 * any transport), so every reply count, end-of-file flag, stability level
 * and verifier is the test's choice. Every call is recorded in order.
 * The file system "nfsmodel" mounts it as an NFS superblock over the
 * real inode, open-context and page I/O code; the file is /f of it.
 */
#pragma once

#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/xdr.h>
#include <qarno/backing-dev.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/nfs_fs.h>
#include <qarno/nfs_fs_sb.h>
#include <qarno/nfs_page.h>
#include <qarno/nfs_xdr.h>
#include <qarno/irqflags.h>
#include <qarno/pagemap.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/workqueue.h>
#include "fs/nfs/internal.h"
#include "tests/ktest/irqs_on.h"

namespace nfsmt {

enum proc { P_READ = 1, P_WRITE = 2, P_COMMIT = 3, P_GETATTR = 4, P_READDIR = 5 };

struct call {
	int proc;
	u64 offset;
	u32 count;
	int stable;    /* WRITE: asked; READDIR: plus */
};

constexpr unsigned FILE_MAX = 256 * 1024;
constexpr unsigned MAX_CALLS = 256;
constexpr unsigned MAX_DIRENTS = 400;

struct dirent_model {
	u64 cookie;    /* the cookie that follows this entry */
	char name[24];
};

struct server_model {
	u8 data[FILE_MAX];
	u64 size;
	u64 change;
	u8 verf[8];
	/* reply knobs */
	u32 read_cap;          /* at most this many bytes a READ reply (0: no cap) */
	u32 read_extra;        /* added to every READ reply's count: a server claiming more */
	bool read_no_eof;      /* never set end of file */
	u32 write_cap;         /* at most this many bytes the next WRITE reply (0: no cap) */
	u32 write_extra;       /* added to every WRITE reply's count: a server claiming more */
	u32 readdir_extra;     /* added to every READDIR reply's length: a server claiming more */
	int zero_writes;       /* the next n WRITE replies write nothing */
	int write_level;       /* -1: as asked (unstable stays unstable), else the level every reply gives */
	int write_error;       /* the next WRITE's status */
	int write_error_skip;  /* WRITEs answered as usual before write_error applies */
	u64 sync_from;         /* WRITEs at or past this offset are answered file-sync (0: never) */
	int commit_error;      /* the next COMMIT's status */
	int bump_verf_at_commit; /* the next n COMMITs find a new verifier (a restarted server) */
	int bump_verf_at_write;  /* after this many more WRITEs the verifier changes (0: never) */
	int read_error;
	/* the directory */
	dirent_model dir[MAX_DIRENTS];
	unsigned ndir;
	unsigned dir_per_reply;  /* entries per READDIR reply */
	int readdir_error;       /* every READDIR's status */
	int readdirplus_error;   /* every READDIRPLUS's status */
	call calls[MAX_CALLS];
	unsigned ncalls;
};

inline server_model *m;

inline void record(int proc, u64 offset, u32 count, int stable)
{
	if (m->ncalls < MAX_CALLS)
		m->calls[m->ncalls++] = { proc, offset, count, stable };
}

/* Calls of one procedure, in order, into out (at most max); their number. */
inline unsigned calls_of(int proc, call *out, unsigned max)
{
	unsigned n = 0;
	for (unsigned k = 0; k < m->ncalls; k++)
		if (m->calls[k].proc == proc && n < max)
			out[n++] = m->calls[k];
	return n;
}
inline unsigned count_of(int proc)
{
	unsigned n = 0;
	for (unsigned k = 0; k < m->ncalls; k++)
		n += m->calls[k].proc == proc;
	return n;
}

inline u8 pattern(u64 pos) { return (u8)(pos * 7 + (pos >> 12) + 1); }
inline void fill_pattern(u8 *p, u64 from, size_t len)
{
	for (size_t k = 0; k < len; k++)
		p[k] = pattern(from + k);
}
/* Whether p holds the pattern of file bytes [from, from + len). */
inline bool matches_pattern(const u8 *p, u64 from, size_t len)
{
	for (size_t k = 0; k < len; k++)
		if (p[k] != pattern(from + k))
			return false;
	return true;
}

/* Page-vector bytes [base, base + n) of a call's pages, one byte at a time. */
inline u8 *page_byte(page **pages, unsigned base) { return static_cast<u8 *>(page_address(pages[base >> 12])) + (base & 4095); }

inline void fill_attr(nfs_fattr *f, bool dir)
{
	f->valid |= NFS_ATTR_FATTR;
	f->mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
	f->nlink = dir ? 2 : 1;
	f->uid = f->gid = 0;
	f->size = dir ? 4096 : m->size;
	f->fileid = dir ? 1 : 2;
	f->fsid = {};
	f->change_attr = dir ? 1 : m->change;
	f->ctime = f->mtime = f->atime = { (long)m->change, 0 };
	f->du.nfs3.used = f->size;
}

inline rpc_procedure model_proc = {};

inline void read_setup(nfs_read_data *, rpc_message *msg) { msg->rpc_proc = &model_proc; }
inline void read_rpc_prepare(rpc_task *task, nfs_read_data *data)
{
	nfs_readargs *a = &data->args;
	nfs_readres *r = &data->res;
	record(P_READ, a->offset, a->count, 0);
	if (m->read_error) {
		rpc_exit(task, m->read_error);
		return;
	}
	u64 off = (u64)a->offset;
	u64 avail = off < m->size ? m->size - off : 0;
	u32 n = a->count;
	if (n > avail)
		n = (u32)avail;
	if (m->read_cap && n > m->read_cap)
		n = m->read_cap;
	for (u32 k = 0; k < n; k++)
		*page_byte(a->pages, a->pgbase + k) = m->data[a->offset + k];
	r->count = n + m->read_extra;
	r->eof = !m->read_no_eof && off + n >= m->size;
	rpc_exit(task, 0);
}
inline int read_done(rpc_task *, nfs_read_data *) { return 0; }

inline void write_setup(nfs_write_data *, rpc_message *msg) { msg->rpc_proc = &model_proc; }
inline void write_rpc_prepare(rpc_task *task, nfs_write_data *data)
{
	nfs_writeargs *a = &data->args;
	nfs_writeres *r = &data->res;
	record(P_WRITE, a->offset, a->count, a->stable);
	if (m->write_error && m->write_error_skip > 0) {
		m->write_error_skip--;
	} else if (m->write_error) {
		int e = m->write_error;
		m->write_error = 0;
		rpc_exit(task, e);
		return;
	}
	u32 n = a->count;
	if (m->write_cap && n > m->write_cap)
		n = m->write_cap;
	m->write_cap = 0;
	if (m->zero_writes > 0) {
		m->zero_writes--;
		n = 0;
	}
	for (u32 k = 0; k < n && a->offset + k < FILE_MAX; k++)
		m->data[a->offset + k] = *page_byte(a->pages, a->pgbase + k);
	if (n && (u64)a->offset + n > m->size)
		m->size = a->offset + n;
	m->change++;
	r->count = n + m->write_extra;
	r->verf->committed = m->write_level >= 0 ? m->write_level : a->stable;
	if (m->sync_from && (u64)a->offset >= m->sync_from)
		r->verf->committed = NFS_FILE_SYNC;
	memcpy(r->verf->verifier, m->verf, 8);
	if (m->bump_verf_at_write && --m->bump_verf_at_write == 0)
		m->verf[0]++;
	rpc_exit(task, 0);
}
inline int write_done(rpc_task *, nfs_write_data *) { return 0; }

inline void commit_setup(nfs_commit_data *, rpc_message *msg) { msg->rpc_proc = &model_proc; }
inline void commit_rpc_prepare(rpc_task *task, nfs_commit_data *data)
{
	record(P_COMMIT, data->args.offset, data->args.count, 0);
	if (m->commit_error) {
		int e = m->commit_error;
		m->commit_error = 0;
		rpc_exit(task, e);
		return;
	}
	if (m->bump_verf_at_commit > 0) {
		m->bump_verf_at_commit--;
		m->verf[0]++;
	}
	memcpy(data->res.verf->verifier, m->verf, 8);
	data->res.verf->committed = 0;
	rpc_exit(task, 0);
}
inline int commit_done(rpc_task *, nfs_commit_data *) { return 0; }

inline int getattr(nfs_server *, nfs_fh *fh, nfs_fattr *fattr)
{
	record(P_GETATTR, 0, 0, 0);
	fill_attr(fattr, fh->data[0] == 1);
	return 0;
}

inline int setattr(dentry *, nfs_fattr *fattr, attr_change *) { fill_attr(fattr, false); return 0; }

inline void close_context(nfs_open_context *, int) {}

/*
 * READDIR replies in the model's own simple record form (the wire forms
 * have their own tests): per entry a word 1, the cookie that follows it
 * (8 bytes), its file id (8), the name's length (4) and the name padded
 * to 4; then a word 0 and a word 1 at the end of the directory.
 */
inline int readdir(dentry *, rpc_cred *, u64 cookie, page **pages, unsigned count, int plus)
{
	record(P_READDIR, cookie, count, plus);
	if (plus && m->readdirplus_error)
		return m->readdirplus_error;
	if (!plus && m->readdir_error)
		return m->readdir_error;
	unsigned k = 0;
	if (cookie) {
		while (k < m->ndir && m->dir[k].cookie != cookie)
			k++;
		if (k == m->ndir)
			return -EBADCOOKIE;
		k++;
	}
	unsigned pos = 0, n = 0;
	auto put = [&](const void *src, unsigned len) {
		for (unsigned b = 0; b < len; b++)
			*page_byte(pages, pos + b) = static_cast<const u8 *>(src)[b];
		pos += len;
	};
	for (; k < m->ndir && n < m->dir_per_reply; k++, n++) {
		u32 one = 1;
		u64 c = m->dir[k].cookie, ino = 100 + k;
		u32 len = (u32)strlen(m->dir[k].name);
		char name[24] = {};
		memcpy(name, m->dir[k].name, len);
		put(&one, 4);
		put(&c, 8);
		put(&ino, 8);
		put(&len, 4);
		put(name, (len + 3) & ~3u);
	}
	u32 zero = 0, eof = k >= m->ndir;
	put(&zero, 4);
	put(&eof, 4);
	return (int)(pos + m->readdir_extra);
}

inline int decode_dirent(xdr_stream *xdr, nfs_entry *entry, int)
{
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EAGAIN;
	u32 word;
	memcpy(&word, p, 4);
	if (word == 0) {
		p = xdr_inline_decode(xdr, 4);
		if (!p)
			return -EAGAIN;
		memcpy(&word, p, 4);
		if (!word)
			return -EAGAIN;
		entry->eof = 1;
		return -EBADCOOKIE;
	}
	p = xdr_inline_decode(xdr, 20);
	if (!p)
		return -EAGAIN;
	u8 raw[20];
	memcpy(raw, p, 20);
	u64 cookie;
	u32 len;
	memcpy(&cookie, raw, 8);
	memcpy(&entry->ino, raw + 8, 8);
	memcpy(&len, raw + 16, 4);
	if (len > 23)
		return -EAGAIN;
	p = xdr_inline_decode(xdr, (len + 3) & ~3u);
	if (!p)
		return -EAGAIN;
	entry->name = reinterpret_cast<const char *>(p);
	entry->len = len;
	entry->prev_cookie = entry->cookie;
	entry->cookie = cookie;
	entry->d_type = 0;
	entry->eof = 0;
	if (entry->fh)
		entry->fh->size = 0;
	return 0;
}

inline const inode_operations empty_iops = {};

inline const nfs_rpc_ops model_ops = {
	.version = 3,
	.dentry_ops = nullptr,
	.dir_inode_ops = &empty_iops,
	.file_inode_ops = &empty_iops,
	.file_ops = &nfs_file_operations,
	.getattr = getattr,
	.setattr = setattr,
	.readdir = readdir,
	.decode_dirent = decode_dirent,
	.read_setup = read_setup,
	.read_pageio_init = nfs_pageio_init_read,
	.read_rpc_prepare = read_rpc_prepare,
	.read_done = read_done,
	.write_setup = write_setup,
	.write_pageio_init = nfs_pageio_init_write,
	.write_rpc_prepare = write_rpc_prepare,
	.write_done = write_done,
	.commit_setup = commit_setup,
	.commit_rpc_prepare = commit_rpc_prepare,
	.commit_done = commit_done,
	.close_context = close_context,
};

inline nfs_client client;
inline nfs_server server;
inline nfs_iostats stats;

inline const super_operations sops = {
	.alloc_inode = nfs_alloc_inode,
	.destroy_inode = nfs_destroy_inode,
	.write_inode = nfs_write_inode,
	.drop_inode = nfs_drop_inode,
	.evict_inode = nfs_evict_inode,
};

inline int fill(super_block *sb, void *, int)
{
	sb->s_fs_info = &server;
	sb->s_op = &sops;
	sb->s_blocksize_bits = 12;
	sb->s_blocksize = 4096;
	sb->s_bdi = &server.backing_dev_info;
	nfs_fh fh = {};
	fh.size = 4;
	fh.data[0] = 1;
	nfs_fattr attr = {};
	nfs_fattr_init(&attr);
	fill_attr(&attr, true);
	inode *root = nfs_fhget(sb, &fh, &attr);
	if (IS_ERR(root))
		return (int)PTR_ERR(root);
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

inline dentry *mount(fs_type *t, int flags, const char *, void *data) { return mount_nodev(t, flags, data, fill); }
inline void kill(super_block *sb) { kill_anon_super(sb); }
inline fs_type type = { .name = "nfsmodel", .mount = mount, .kill_sb = kill };

/*
 * A mounted model with read and write sizes rsize and wsize and its file
 * /f opened read-write (size bytes of pattern data on the server); the
 * scope's end closes and unmounts.
 */
using irqs_on = kt_irqs_on;

struct mounted {
	irqs_on irqs;
	vfsmount *mnt = nullptr;
	dentry *fd = nullptr;
	::file *f = nullptr;
	inode *fi = nullptr;
	kernel_addr_limit kernel;
	explicit mounted(unsigned rsize = 32768, unsigned wsize = 32768, u64 size = 0, unsigned flags = O_RDWR)
	{
		static server_model model;
		memset(&model, 0, sizeof(model));
		m = &model;
		m->write_level = -1;
		m->size = size;
		m->change = 1;
		m->dir_per_reply = 1000;
		memcpy(m->verf, "verifier", 8);
		for (u64 k = 0; k < FILE_MAX; k++)
			m->data[k] = k < size ? pattern(k) : 0;
		memset(&client, 0, sizeof(client));
		memset(&server, 0, sizeof(server));
		memset(&stats, 0, sizeof(stats));
		client.rpc_ops = &model_ops;
		server.nfs_client = &client;
		server.client = nullptr;
		server.io_stats = &stats;
		server.rsize = rsize;
		server.wsize = wsize;
		server.rpages = (rsize + 4095) / 4096;
		server.wpages = (wsize + 4095) / 4096;
		server.dtsize = 8 * 4096;
		server.acregmin = server.acregmax = 3 * HZ;
		server.acdirmin = server.acdirmax = 30 * HZ;
		server.caps = NFS_CAP_READDIRPLUS;
		server.time_delta = { 0, 1 };
		bdi_setup_and_register(&server.backing_dev_info, "nfsmodel", 0);
		server.backing_dev_info.ra_pages = server.rpages * 15;
		mnt = vfs_kern_mount(&type, 0, "model", nullptr);
		if (IS_ERR(mnt)) {
			mnt = nullptr;
			return;
		}
		nfs_fh fh = {};
		fh.size = 4;
		fh.data[0] = 2;
		nfs_fattr attr = {};
		nfs_fattr_init(&attr);
		fill_attr(&attr, false);
		fi = nfs_fhget(mnt->mnt_sb, &fh, &attr);
		if (IS_ERR(fi)) {
			fi = nullptr;
			return;
		}
		hashed_name q = { full_name_hash(reinterpret_cast<const unsigned char *>("f"), 1), 1,
				  reinterpret_cast<const unsigned char *>("f") };
		fd = d_alloc(mnt->mnt_root, &q);
		d_add(fd, fi);
		reopen(flags);
		m->ncalls = 0;
	}
	void reopen(unsigned flags)
	{
		if (f)
			filp_close(f, nullptr);
		path p = { mnt, fd };
		f = dentry_open(&p, flags, current_cred());
		if (IS_ERR(f))
			f = nullptr;
	}
	bool ok() const { return f != nullptr; }
	/* The calls' release steps, which drop their open-context references, have run. */
	static void settle()
	{
		flush_workqueue(rpciod_workqueue);
		flush_workqueue(nfsiod_workqueue);
	}
	ssize_t write(u64 pos, const void *buf, size_t len)
	{
		loff_t at = (loff_t)pos;
		return vfs_write(f, static_cast<const char *>(buf), len, &at);
	}
	ssize_t read(u64 pos, void *buf, size_t len)
	{
		loff_t at = (loff_t)pos;
		return vfs_read(f, static_cast<char *>(buf), len, &at);
	}
	int fsync() { return vfs_fsync(f, 0); }
	~mounted()
	{
		/* a close as user space makes it: the flush writes back what is dirty */
		if (f)
			filp_close(f, nullptr);
		flush_delayed_fput();
		settle();
		if (fd)
			dput(fd);
		if (mnt)
			kern_unmount(mnt);
		bdi_destroy(&server.backing_dev_info);
	}
};

} // namespace nfsmt
