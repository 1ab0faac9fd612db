/*
 * NFS version 2 and 3 call records (fs/nfs/nfs2xdr.cpp, fs/nfs/nfs3xdr.cpp)
 * and the per-version operation table nfs_rpc_ops (instances
 * nfs_v2_clientops in fs/nfs/proc.cpp, nfs_v3_clientops in
 * fs/nfs/nfs3proc.cpp). Argument records are filled by the caller, result
 * records by the decoders; every length and count a decoder stores has
 * been checked against what it allocated and what arrived.
 *
 * Locks: none of their own; the records live on one call's stack or in
 * its task's data.
 */
#pragma once

#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/xdr.h>
#include <qarno/dcache.h>
#include <qarno/nfs_fs.h>
#include <qarno/types.h>

struct attr_change;
struct dentry;
struct dentry_operations;
struct file;
struct file_lock;
struct file_operations;
struct fs_type;
struct inode_operations;
struct nfs_access_entry;
struct nfs_client;
struct nfs_client_initdata;
struct nfs_commit_data;
struct nfs_mount_context;
struct nfs_pageio_descriptor;
struct nfs_pgio_completion_ops;
struct nfs_read_data;
struct nfs_server;
struct nfs_subversion;
struct nfs_unlinkdata;
struct nfs_renamedata;
struct nfs_write_data;
struct page;
struct rpc_cred;
struct rpc_message;
struct rpc_task;
struct rpc_timeout;
struct vfsmount;
struct xdr_stream;

constexpr unsigned NFS2_FHSIZE = 32, NFS3_FHSIZE = 64;
constexpr unsigned NFS2_MAXNAMLEN = 255, NFS3_MAXNAMLEN = 255;
constexpr unsigned NFS2_MAXPATHLEN = 1024, NFS3_MAXPATHLEN = 4096;
constexpr u32 NFS_PROGRAM = 100003;
constexpr unsigned NFS_PORT = 2049;
constexpr unsigned NFS_DEF_FILE_IO_SIZE = 4096;
constexpr unsigned NFS_MAX_FILE_IO_SIZE = 1048576;
constexpr unsigned NFS_MIN_FILE_IO_SIZE = 1024;

/* The sequence part of the read, write, commit, remove and rename records: version 4 only. */
struct nfs4_sequence_args {
	void *sa_session;
	u8 sa_cache_this;
};
struct nfs4_sequence_res {
	void *sr_session;
	u32 sr_slot;
	unsigned long sr_timestamp;
	int sr_status;
	u32 sr_status_flags;
};

/* Limits and space: every one starts with the attributes it fetched. */
struct nfs_fsinfo {
	nfs_fattr *fattr;
	u32 rtmax, rtpref, rtmult;
	u32 wtmax, wtpref, wtmult;
	u32 dtpref;
	u64 maxfilesize;
	timespec time_delta;
	u32 lease_time;
	u32 layouttype;
	u32 blksize;
};
struct nfs_fsstat {
	nfs_fattr *fattr;
	u64 tbytes, fbytes, abytes;
	u64 tfiles, ffiles, afiles;
};
struct nfs2_fsstat {
	u32 tsize, bsize, blocks, bfree, bavail;
};
struct nfs_pathconf {
	nfs_fattr *fattr;
	u32 max_link;
	u32 max_namelen;
};

/* ---- shared by versions 2 and 3 ---- */

enum nfs3_stable_how { NFS_UNSTABLE = 0, NFS_DATA_SYNC = 1, NFS_FILE_SYNC = 2 };

struct nfs_writeverf {
	unsigned char verifier[8];
	int committed;                 /* nfs3_stable_how */
};

struct nfs_readargs {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	nfs_open_context *context;
	nfs_lock_context *lock_context;
	loff_t offset;
	u32 count;
	unsigned pgbase;
	page **pages;
};
struct nfs_readres {
	nfs4_sequence_res seq_res;
	nfs_fattr *fattr;
	u32 count;                     /* bytes that arrived, never above the request's */
	int eof;
};

struct nfs_writeargs {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	nfs_open_context *context;
	nfs_lock_context *lock_context;
	loff_t offset;
	u32 count;
	int stable;                    /* nfs3_stable_how */
	unsigned pgbase;
	page **pages;
	const u32 *bitmask;            /* version 4 */
};
struct nfs_writeres {
	nfs4_sequence_res seq_res;
	nfs_fattr *fattr;
	nfs_writeverf *verf;
	u32 count;
	const nfs_server *server;      /* version 4 */
};

struct nfs_commitargs {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	u64 offset;
	u32 count;
	const u32 *bitmask;
};
struct nfs_commitres {
	nfs4_sequence_res seq_res;
	nfs_fattr *fattr;
	nfs_writeverf *verf;
	const nfs_server *server;
};

struct nfs_removeargs {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	hashed_name name;
};
struct nfs_removeres {
	nfs4_sequence_res seq_res;
	const nfs_server *server;
	nfs_fattr *dir_attr;
	void *cinfo;                   /* version 4 */
};

struct nfs_renameargs {
	nfs4_sequence_args seq_args;
	const nfs_fh *old_dir;
	const nfs_fh *new_dir;
	const hashed_name *old_name;
	const hashed_name *new_name;
};
struct nfs_renameres {
	nfs4_sequence_res seq_res;
	const nfs_server *server;
	void *old_cinfo;
	nfs_fattr *old_fattr;
	void *new_cinfo;
	nfs_fattr *new_fattr;
};

struct nfs_readlinkargs {
	nfs_fh *fh;
	unsigned pgbase;
	unsigned pglen;
	page **pages;
};

/* One directory entry as a decoder leaves it (name points into the receive buffer). */
struct nfs_entry {
	u64 ino;
	u64 cookie, prev_cookie;
	const char *name;
	unsigned len;
	int eof;
	nfs_fh *fh;
	nfs_fattr *fattr;
	unsigned char d_type;
	nfs_server *server;
};

/* ---- version 2 ---- */

struct nfs_sattrargs {
	nfs_fh *fh;
	attr_change *sattr;
};
struct nfs_diropargs {
	nfs_fh *fh;
	const char *name;
	unsigned len;
};
struct nfs_createargs {
	nfs_fh *fh;
	const char *name;
	unsigned len;
	attr_change *sattr;
};
struct nfs_linkargs {
	nfs_fh *fromfh;
	nfs_fh *tofh;
	const char *toname;
	unsigned tolen;
};
struct nfs_symlinkargs {
	nfs_fh *fromfh;
	const char *fromname;
	unsigned fromlen;
	page **pages;
	unsigned pathlen;
	attr_change *sattr;
};
struct nfs_readdirargs {
	nfs_fh *fh;
	u32 cookie;
	unsigned count;
	page **pages;
};
struct nfs_diropok {
	nfs_fh *fh;
	nfs_fattr *fattr;
};

/* ---- version 3 ---- */

enum nfs3_createmode { NFS3_CREATE_UNCHECKED = 0, NFS3_CREATE_GUARDED = 1, NFS3_CREATE_EXCLUSIVE = 2 };
enum nfs3_ftype {
	NF3BAD = 0, NF3REG = 1, NF3DIR = 2, NF3BLK = 3, NF3CHR = 4, NF3LNK = 5, NF3SOCK = 6, NF3FIFO = 7,
};
/* ACCESS bits on the wire */
constexpr u32 NFS3_ACCESS_READ = 0x1, NFS3_ACCESS_LOOKUP = 0x2, NFS3_ACCESS_MODIFY = 0x4,
		  NFS3_ACCESS_EXTEND = 0x8, NFS3_ACCESS_DELETE = 0x10, NFS3_ACCESS_EXECUTE = 0x20;

struct nfs3_sattrargs {
	nfs_fh *fh;
	attr_change *sattr;
	unsigned guard;
	timespec guardtime;
};
struct nfs3_diropargs {
	nfs_fh *fh;
	const char *name;
	unsigned len;
};
struct nfs3_accessargs {
	nfs_fh *fh;
	u32 access;
};
struct nfs3_createargs {
	nfs_fh *fh;
	const char *name;
	unsigned len;
	attr_change *sattr;
	int createmode;                /* nfs3_createmode */
	u32 verifier[2];
};
struct nfs3_mkdirargs {
	nfs_fh *fh;
	const char *name;
	unsigned len;
	attr_change *sattr;
};
struct nfs3_symlinkargs {
	nfs_fh *fromfh;
	const char *fromname;
	unsigned fromlen;
	page **pages;
	unsigned pathlen;
	attr_change *sattr;
};
struct nfs3_mknodargs {
	nfs_fh *fh;
	const char *name;
	unsigned len;
	int type;                      /* nfs3_ftype */
	attr_change *sattr;
	dev_t rdev;
};
struct nfs3_linkargs {
	nfs_fh *fromfh;
	nfs_fh *tofh;
	const char *toname;
	unsigned tolen;
};
struct nfs3_readdirargs {
	nfs_fh *fh;
	u64 cookie;
	u32 verf[2];                   /* wire order */
	int plus;
	unsigned count;
	page **pages;
};

struct nfs3_diropres {
	nfs_fattr *dir_attr;
	nfs_fh *fh;
	nfs_fattr *fattr;
};
struct nfs3_accessres {
	nfs_fattr *fattr;
	u32 access;
};
struct nfs3_readlinkargs {
	nfs_fh *fh;
	unsigned pgbase;
	unsigned pglen;
	page **pages;
};
struct nfs3_linkres {
	nfs_fattr *dir_attr;
	nfs_fattr *fattr;
};
struct nfs3_readdirres {
	nfs_fattr *dir_attr;
	u32 *verf;                     /* 8 bytes, wire order */
	int plus;
};

/* A deferred REMOVE of a silly-renamed name (fs/nfs/unlink.cpp); hangs on the dentry. */
struct nfs_unlinkdata {
	hlist_node list;               /* on the directory's nfs_inode.silly_list while blocked */
	nfs_removeargs args;
	nfs_removeres res;
	inode *dir;                    /* reference held */
	rpc_cred *cred;
	nfs_fattr dir_attr;
};

/* An asynchronous RENAME (the silly rename). */
struct nfs_renamedata {
	nfs_renameargs args;
	nfs_renameres res;
	rpc_cred *cred;
	inode *old_dir;                /* references held */
	dentry *old_dentry;
	nfs_fattr old_fattr;
	inode *new_dir;
	dentry *new_dentry;
	nfs_fattr new_fattr;
};

/* The file-type bits of a mode for an NFS type (1-7); 0 for any other. */
unsigned nfs_type2fmt(u32 type);

/*
 * The operations of one NFS version. Slots marked "may be null" do not
 * exist for some versions; callers test them. No lock is held by callers
 * unless the slot says so.
 */
struct nfs_rpc_ops {
	u32 version;                   /* 2, 3 or 4 */
	const dentry_operations *dentry_ops;
	const inode_operations *dir_inode_ops;
	const inode_operations *file_inode_ops;
	const file_operations *file_ops;

	int (*getroot)(nfs_server *server, nfs_fh *fh, nfs_fsinfo *info);
	vfsmount *(*submount)(nfs_server *server, dentry *d, nfs_fh *fh, nfs_fattr *fattr);
	dentry *(*try_mount)(int flags, const char *dev_name, nfs_mount_context *mount_info,
			     nfs_subversion *sv);
	int (*getattr)(nfs_server *server, nfs_fh *fh, nfs_fattr *fattr);
	int (*setattr)(dentry *d, nfs_fattr *fattr, attr_change *sattr);
	int (*lookup)(inode *dir, hashed_name *name, nfs_fh *fh, nfs_fattr *fattr);
	int (*access)(inode *i, nfs_access_entry *entry);       /* may be null (version 2) */
	int (*readlink)(inode *i, page *pg, unsigned pgbase, unsigned pglen);
	int (*create)(inode *dir, dentry *d, attr_change *sattr, int flags);
	int (*remove)(inode *dir, hashed_name *name);
	void (*unlink_setup)(rpc_message *msg, inode *dir);
	void (*unlink_rpc_prepare)(rpc_task *task, nfs_unlinkdata *data);
	int (*unlink_done)(rpc_task *task, inode *dir);            /* 1 done, 0 restarted */
	int (*rename)(inode *old_dir, hashed_name *old_name, inode *new_dir, hashed_name *new_name);
	void (*rename_setup)(rpc_message *msg, inode *dir);
	void (*rename_rpc_prepare)(rpc_task *task, nfs_renamedata *data);
	int (*rename_done)(rpc_task *task, inode *old_dir, inode *new_dir);
	int (*link)(inode *i, inode *dir, hashed_name *name);
	int (*symlink)(inode *dir, dentry *d, page *pg, unsigned len, attr_change *sattr);
	int (*mkdir)(inode *dir, dentry *d, attr_change *sattr);
	int (*rmdir)(inode *dir, hashed_name *name);
	/* Bytes received or a negative error. */
	int (*readdir)(dentry *d, rpc_cred *cred, u64 cookie, page **pages, unsigned count, int plus);
	int (*mknod)(inode *dir, dentry *d, attr_change *sattr, dev_t rdev);
	int (*statfs)(nfs_server *server, nfs_fh *fh, nfs_fsstat *stat);
	int (*fsinfo)(nfs_server *server, nfs_fh *fh, nfs_fsinfo *info);
	int (*pathconf)(nfs_server *server, nfs_fh *fh, nfs_pathconf *info);
	int (*set_capabilities)(nfs_server *server, nfs_fh *fh);   /* may be null */
	/* 0, -EAGAIN (no more in the buffer) or -EBADCOOKIE (end of directory). */
	int (*decode_dirent)(xdr_stream *xdr, nfs_entry *entry, int plus);
	void (*read_setup)(nfs_read_data *data, rpc_message *msg);
	void (*read_pageio_init)(nfs_pageio_descriptor *pgio, inode *i,
				 const nfs_pgio_completion_ops *compl_ops);
	void (*read_rpc_prepare)(rpc_task *task, nfs_read_data *data);
	int (*read_done)(rpc_task *task, nfs_read_data *data);     /* 0 or -EAGAIN: restarted */
	void (*write_setup)(nfs_write_data *data, rpc_message *msg);
	void (*write_pageio_init)(nfs_pageio_descriptor *pgio, inode *i, int ioflags,
				  const nfs_pgio_completion_ops *compl_ops);
	void (*write_rpc_prepare)(rpc_task *task, nfs_write_data *data);
	int (*write_done)(rpc_task *task, nfs_write_data *data);
	void (*commit_setup)(nfs_commit_data *data, rpc_message *msg);
	void (*commit_rpc_prepare)(rpc_task *task, nfs_commit_data *data);
	int (*commit_done)(rpc_task *task, nfs_commit_data *data);
	int (*lock)(file *filp, int cmd, file_lock *fl);
	int (*lock_check_bounds)(const file_lock *fl);            /* may be null (version 3) */
	void (*clear_acl_cache)(inode *i);                        /* may be null */
	void (*close_context)(nfs_open_context *ctx, int is_sync);
	inode *(*open_context)(inode *dir, nfs_open_context *ctx, int open_flags,
			       attr_change *iattr);                   /* may be null (2, 3) */
	int (*have_delegation)(inode *i, unsigned mode);
	int (*return_delegation)(inode *i);
	nfs_client *(*alloc_client)(const nfs_client_initdata *init);
	nfs_client *(*init_client)(nfs_client *clp, const rpc_timeout *timeparms, const char *ip_addr,
				   int authflavour);
	void (*free_client)(nfs_client *clp);
	nfs_server *(*create_server)(nfs_mount_context *mount_info, nfs_subversion *sv);
	nfs_server *(*clone_server)(nfs_server *source, nfs_fh *fh, nfs_fattr *fattr, int flavor);
};

/* ---- fs/nfs/nfs2xdr.cpp, fs/nfs/nfs3xdr.cpp ---- */
extern const rpc_version_record nfs_version2, nfs_version3;
extern rpc_procedure nfs_procedures[18];
extern rpc_procedure nfs3_procedures[22];
/* An NFS status as a negative error (the same 30 pairs for both versions); unknown ones -EIO. */
int nfs_stat_to_errno(u32 status);
int nfs2_decode_dirent(xdr_stream *xdr, nfs_entry *entry, int plus);
int nfs3_decode_dirent(xdr_stream *xdr, nfs_entry *entry, int plus);

/* ---- fs/nfs/proc.cpp, fs/nfs/nfs3proc.cpp ---- */
extern const nfs_rpc_ops nfs_v2_clientops, nfs_v3_clientops;
