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
#include <qarno/nfs4.h>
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
struct nfs4_slot;
struct nfs4_session;
struct nfs_seqid;
struct nfs41_server_owner;
struct nfs41_server_scope;
struct nfs41_impl_id;

constexpr unsigned NFS2_FHSIZE = 32, NFS3_FHSIZE = 64;
constexpr unsigned NFS2_MAXNAMLEN = 255, NFS3_MAXNAMLEN = 255;
constexpr unsigned NFS2_MAXPATHLEN = 1024, NFS3_MAXPATHLEN = 4096;
constexpr u32 NFS_PROGRAM = 100003;
constexpr unsigned NFS_PORT = 2049;
constexpr unsigned NFS_DEF_FILE_IO_SIZE = 4096;
constexpr unsigned NFS_MAX_FILE_IO_SIZE = 1048576;
constexpr unsigned NFS_MIN_FILE_IO_SIZE = 1024;

/*
 * The sequence part at the head of every version-4 call's arguments and
 * results (and of the read, write, commit, remove and rename records of
 * all versions, unused by 2 and 3). A slot is held from the call's prepare
 * step to nfs41_sequence_done.
 */
struct nfs4_sequence_args {
	nfs4_slot *sa_slot;            /* or null */
	u8 sa_cache_this : 1;          /* the server shall cache the reply */
	u8 sa_privileged : 1;          /* may take a slot while the session drains */
};
struct nfs4_sequence_res {
	nfs4_slot *sr_slot;            /* or null: no session, or none yet */
	unsigned long sr_timestamp;    /* jiffies when the slot was assigned */
	int sr_status;                 /* 1 assigned, not yet answered; else SEQUENCE's status */
	u32 sr_status_flags;           /* SEQ4_STATUS_* */
	u32 sr_highest_slotid;
	u32 sr_target_highest_slotid;
};

/* Directory change information of a version-4 REMOVE, RENAME, LINK, CREATE or OPEN. */
struct nfs4_change_info {
	u32 atomic;
	u64 before;
	u64 after;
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
	nfs4_change_info cinfo;        /* version 4 */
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
	nfs4_change_info old_cinfo;    /* version 4 */
	nfs_fattr *old_fattr;
	nfs4_change_info new_cinfo;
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

/*
 * ---- version 4: the argument and result records of the COMPOUND
 * procedures (encoders fs/nfs/nfs4xdr*.cpp, callers fs/nfs/nfs4proc*.cpp).
 * Every one begins with its sequence part. ----
 */

/* The owner of a byte-range lock on the wire: "lock id:", the device, the id. */
struct nfs_lowner {
	u64 clientid;
	u64 id;
	u32 s_dev;
};

/* What the server granted (or the client asks for) on one channel of a session. */
struct nfs4_channel_attrs {
	u32 max_rqst_sz;
	u32 max_resp_sz;
	u32 max_resp_sz_cached;
	u32 max_ops;
	u32 max_reqs;
};
static_assert(sizeof(nfs4_channel_attrs) == 20);

/* The pNFS I/O thresholds of an OPEN reply. */
struct nfs4_threshold {
	u32 bm;                        /* THRESHOLD_* bits below */
	u32 l_type;
	u64 rd_sz, wr_sz, rd_io_sz, wr_io_sz;
};
constexpr u32 THRESHOLD_RD = 0x1, THRESHOLD_WR = 0x2, THRESHOLD_RD_IO = 0x4, THRESHOLD_WR_IO = 0x8;

/* ---- attributes, look-ups, the root ---- */

struct nfs4_getattr_arg {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	const u32 *bitmask;            /* 3 words */
};
struct nfs4_getattr_res {
	nfs4_sequence_res seq_res;
	const nfs_server *server;
	nfs_fattr *fattr;
};

struct nfs4_lookup_arg {
	nfs4_sequence_args seq_args;
	const nfs_fh *dir_fh;
	const hashed_name *name;
	const u32 *bitmask;
};
struct nfs4_lookup_res {
	nfs4_sequence_res seq_res;
	const nfs_server *server;
	nfs_fattr *fattr;
	nfs_fh *fh;
};

struct nfs4_lookup_root_arg {
	nfs4_sequence_args seq_args;
	const u32 *bitmask;
};

struct nfs4_server_caps_arg {
	nfs4_sequence_args seq_args;
	nfs_fh *fhandle;
};
struct nfs4_server_caps_res {
	nfs4_sequence_res seq_res;
	u32 attr_bitmask[3];
	u32 acl_bitmask;
	u32 has_links;
	u32 has_symlinks;
	u32 fh_expire_type;
};

struct nfs4_fsinfo_arg {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	const u32 *bitmask;
};
struct nfs4_fsinfo_res {
	nfs4_sequence_res seq_res;
	nfs_fsinfo *fsinfo;
};

struct nfs4_pathconf_arg {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	const u32 *bitmask;
};
struct nfs4_pathconf_res {
	nfs4_sequence_res seq_res;
	nfs_pathconf *pathconf;
};

struct nfs4_statfs_arg {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	const u32 *bitmask;
};
struct nfs4_statfs_res {
	nfs4_sequence_res seq_res;
	nfs_fsstat *fsstat;
};

struct nfs4_accessargs {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	const u32 *bitmask;
	u32 access;                    /* NFS4_ACCESS_* asked for */
};
struct nfs4_accessres {
	nfs4_sequence_res seq_res;
	const nfs_server *server;
	nfs_fattr *fattr;
	u32 supported;
	u32 access;
};

struct nfs4_readlink {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	unsigned pgbase;
	unsigned pglen;
	page **pages;
};
struct nfs4_readlink_res {
	nfs4_sequence_res seq_res;
};

struct nfs4_readdir_arg {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	u64 cookie;
	nfs4_verifier verifier;
	u32 count;
	page **pages;
	unsigned pgbase;
	const u32 *bitmask;
	int plus;
};
struct nfs4_readdir_res {
	nfs4_sequence_res seq_res;
	nfs4_verifier verifier;
	unsigned pgbase;
};

/* CREATE of a directory, link or special file. */
struct nfs4_create_arg {
	nfs4_sequence_args seq_args;
	u32 ftype;                     /* nfs_ftype4 */
	union {
		struct {
			page **pages;
			unsigned len;
		} symlink;
		struct {
			u32 specdata1;         /* major */
			u32 specdata2;         /* minor */
		} device;
	} u;
	const hashed_name *name;
	const nfs_server *server;
	const attr_change *attrs;
	const nfs_fh *dir_fh;
	const u32 *bitmask;
};
struct nfs4_create_res {
	nfs4_sequence_res seq_res;
	const nfs_server *server;
	nfs_fh *fh;
	nfs_fattr *fattr;
	nfs4_change_info dir_cinfo;
};

struct nfs4_link_arg {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	const nfs_fh *dir_fh;
	const hashed_name *name;
	const u32 *bitmask;
};
struct nfs4_link_res {
	nfs4_sequence_res seq_res;
	const nfs_server *server;
	nfs_fattr *fattr;
	nfs4_change_info cinfo;
	nfs_fattr *dir_attr;
};

struct nfs_setattrargs {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	nfs4_stateid stateid;
	attr_change *iap;
	const nfs_server *server;
	const u32 *bitmask;
};
struct nfs_setattrres {
	nfs4_sequence_res seq_res;
	nfs_fattr *fattr;
	const nfs_server *server;
};

/* ---- security and referrals ---- */

constexpr unsigned GSS_OID_MAX_LEN = 32;
struct nfs4_secinfo_oid {
	unsigned len;
	char data[GSS_OID_MAX_LEN];
};
struct nfs4_secinfo_gss {
	nfs4_secinfo_oid sec_oid4;
	u32 qop4;
	u32 service;
};
struct nfs4_secinfo_flavor {
	u32 flavor;
	nfs4_secinfo_gss flavor_info;
};
/* Fills the page the caller hands over; num_flavors never exceeds what fits. */
struct nfs4_secinfo_flavors {
	unsigned num_flavors;
	nfs4_secinfo_flavor flavors[];
};
struct nfs4_secinfo_arg {
	nfs4_sequence_args seq_args;
	const nfs_fh *dir_fh;
	const hashed_name *name;
};
struct nfs4_secinfo_res {
	nfs4_sequence_res seq_res;
	nfs4_secinfo_flavors *flavors;
};
struct nfs41_secinfo_no_name_args {
	nfs4_sequence_args seq_args;
	int style;                     /* SECINFO_STYLE_* */
};

constexpr unsigned NFS4_PATHNAME_MAXCOMPONENTS = 512, NFS4_FS_LOCATION_MAXSERVERS = 10,
		   NFS4_FS_LOCATIONS_MAXENTRIES = 10;
struct nfs4_pathname {
	unsigned ncomponents;
	nfs4_string components[NFS4_PATHNAME_MAXCOMPONENTS];
};
struct nfs4_fs_location {
	unsigned nservers;
	nfs4_string servers[NFS4_FS_LOCATION_MAXSERVERS];
	nfs4_pathname rootpath;
};
struct nfs4_fs_locations {
	nfs_fattr fattr;
	const nfs_server *server;
	nfs4_pathname fs_path;
	int nlocations;
	nfs4_fs_location locations[NFS4_FS_LOCATIONS_MAXENTRIES];
};
struct nfs4_fs_locations_arg {
	nfs4_sequence_args seq_args;
	const nfs_fh *dir_fh;
	const hashed_name *name;
	::page *page;
	const u32 *bitmask;
};
struct nfs4_fs_locations_res {
	nfs4_sequence_res seq_res;
	nfs4_fs_locations *fs_locations;
};

/* ---- open, close, locks, delegations ---- */

struct nfs_openargs {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	nfs_seqid *seqid;
	int open_flags;                /* O_* */
	unsigned fmode;                /* FMODE_NFS_READ | FMODE_NFS_WRITE */
	u32 share_access;
	u32 access;                    /* NFS4_ACCESS_* checked with the open */
	/* the open owner: "open id:", the device, the owner's id and creation time */
	u64 clientid;
	u32 s_dev;
	u32 owner_id;
	u64 create_time;
	/* Both: an exclusive create of 4.1 with a persistent session goes as GUARDED with attributes. */
	struct {
		attr_change *attrs;    /* UNCHECKED, GUARDED, EXCLUSIVE4_1 */
		nfs4_verifier verifier; /* EXCLUSIVE, EXCLUSIVE4_1 */
	} u;
	const hashed_name *name;
	const nfs_server *server;
	const u32 *bitmask;
	const u32 *open_bitmap;
	u32 claim;                     /* open_claim_type4 */
	u32 delegation_type;           /* CLAIM_PREVIOUS: open mode bits */
	nfs4_stateid delegation;       /* CLAIM_DELEGATE_CUR */
};
struct nfs_openres {
	nfs4_sequence_res seq_res;
	nfs4_stateid stateid;
	nfs_fh fh;
	nfs4_change_info cinfo;
	u32 rflags;                    /* NFS4_OPEN_RESULT_* */
	nfs_fattr *f_attr;
	nfs_seqid *seqid;
	const nfs_server *server;
	unsigned delegation_type;      /* open mode bits; 0 = none */
	nfs4_stateid delegation;
	unsigned long pagemod_limit;
	u32 do_recall;
	u64 maxsize;
	u32 attrset[3];
	nfs4_string *owner;
	nfs4_string *group_owner;
	u32 access_request;
	u32 access_supported;
	u32 access_result;
};

struct nfs_open_confirmargs {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	nfs4_stateid *stateid;
	nfs_seqid *seqid;
};
struct nfs_open_confirmres {
	nfs4_sequence_res seq_res;
	nfs4_stateid stateid;
	nfs_seqid *seqid;
};

struct nfs_closeargs {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	nfs4_stateid *stateid;
	nfs_seqid *seqid;
	unsigned fmode;                /* the open mode that remains (OPEN_DOWNGRADE) */
	u32 share_access;
	const u32 *bitmask;
};
struct nfs_closeres {
	nfs4_sequence_res seq_res;
	nfs4_stateid stateid;
	nfs_fattr *fattr;
	nfs_seqid *seqid;
	const nfs_server *server;
};

struct nfs_lock_args {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	file_lock *fl;
	nfs_seqid *lock_seqid;
	nfs4_stateid *lock_stateid;
	nfs_seqid *open_seqid;
	nfs4_stateid *open_stateid;
	nfs_lowner lock_owner;
	u8 block : 1;
	u8 reclaim : 1;
	u8 new_lock_owner : 1;
};
struct nfs_lock_res {
	nfs4_sequence_res seq_res;
	nfs4_stateid stateid;
	nfs_seqid *lock_seqid;
	nfs_seqid *open_seqid;
};

struct nfs_locku_args {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	file_lock *fl;
	nfs_seqid *seqid;
	nfs4_stateid *stateid;
};
struct nfs_locku_res {
	nfs4_sequence_res seq_res;
	nfs4_stateid stateid;
	nfs_seqid *seqid;
};

struct nfs_lockt_args {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	file_lock *fl;
	nfs_lowner lock_owner;
};
struct nfs_lockt_res {
	nfs4_sequence_res seq_res;
	file_lock *denied;             /* the conflicting lock is written here */
};

struct nfs_release_lockowner_args {
	nfs_lowner lock_owner;
};

struct nfs4_delegreturnargs {
	nfs4_sequence_args seq_args;
	const nfs_fh *fhandle;
	const nfs4_stateid *stateid;
	const u32 *bitmask;
};
struct nfs4_delegreturnres {
	nfs4_sequence_res seq_res;
	nfs_fattr *fattr;
	const nfs_server *server;
};

/* ---- ACLs ---- */

struct nfs_setaclargs {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	size_t acl_len;
	unsigned acl_pgbase;
	page **acl_pages;
};
struct nfs_setaclres {
	nfs4_sequence_res seq_res;
};
struct nfs_getaclargs {
	nfs4_sequence_args seq_args;
	nfs_fh *fh;
	size_t acl_len;
	unsigned acl_pgbase;
	page **acl_pages;
};
constexpr int NFS4_ACL_TRUNC = 0x1;  /* nfs_getaclres.acl_flags: the ACL did not fit */
struct nfs_getaclres {
	nfs4_sequence_res seq_res;
	size_t acl_len;
	size_t acl_data_offset;
	int acl_flags;
	page *acl_scratch;
};

/* ---- client id, lease, session ---- */

/* Buffer sizes of the SETCLIENTID and EXCHANGE_ID strings. */
constexpr unsigned NFS4_SETCLIENTID_NAMELEN = 128, NFS4_SETCLIENTID_NETIDLEN = 5,
		   NFS4_SETCLIENTID_UADDRLEN = 58;
/* room for the longest owner name, "Qarno NFSv4.1 " and a 64-character unique id or node name */
constexpr unsigned NFS4_EXCHANGE_ID_LEN = 128;
struct nfs4_setclientid {
	const nfs4_verifier *sc_verifier;
	unsigned sc_name_len;
	char sc_name[NFS4_SETCLIENTID_NAMELEN];
	u32 sc_prog;
	unsigned sc_netid_len;
	char sc_netid[NFS4_SETCLIENTID_NETIDLEN];
	unsigned sc_uaddr_len;
	char sc_uaddr[NFS4_SETCLIENTID_UADDRLEN];
	u32 sc_cb_ident;
};
struct nfs4_setclientid_res {
	u64 clientid;
	nfs4_verifier confirm;
};

struct nfs41_exchange_id_args {
	nfs_client *client;
	nfs4_verifier *verifier;
	unsigned id_len;
	char id[NFS4_EXCHANGE_ID_LEN];
	u32 flags;                     /* EXCHGID4_FLAG_* */
};
struct nfs41_exchange_id_res {
	u64 clientid;
	u32 seqid;
	u32 flags;
	nfs41_server_owner *server_owner;
	nfs41_server_scope *server_scope;
	nfs41_impl_id *impl_id;
};

struct nfs41_create_session_args {
	nfs_client *client;
	u32 flags;                     /* SESSION4_* */
	u32 cb_program;
	nfs4_channel_attrs fc_attrs;
	nfs4_channel_attrs bc_attrs;
};
struct nfs41_create_session_res {
	nfs_client *client;            /* its session takes the id, flags and channels */
};

struct nfs41_bind_conn_to_session_res {
	nfs4_session *session;
	u32 dir;                       /* channel_dir_from_server4 */
	bool use_conn_in_rdma_mode;
};

struct nfs4_get_lease_time_args {
	nfs4_sequence_args la_seq_args;
};
struct nfs4_get_lease_time_res {
	nfs4_sequence_res lr_seq_res;
	nfs_fsinfo *lr_fsinfo;
};

struct nfs41_reclaim_complete_args {
	nfs4_sequence_args seq_args;
	u8 one_fs : 1;
};
struct nfs41_reclaim_complete_res {
	nfs4_sequence_res seq_res;
};

struct nfs41_test_stateid_args {
	nfs4_sequence_args seq_args;
	nfs4_stateid *stateid;
};
struct nfs41_test_stateid_res {
	nfs4_sequence_res seq_res;
	unsigned status;               /* the server's status for the one stateid */
};
struct nfs41_free_stateid_args {
	nfs4_sequence_args seq_args;
	nfs4_stateid *stateid;
};
struct nfs41_free_stateid_res {
	nfs4_sequence_res seq_res;
	unsigned status;
};

/* The renewals carry nothing but the client (RENEW) or the sequence part (SEQUENCE). */
struct nfs4_sequence_data_args {
	nfs4_sequence_args seq_args;
};
struct nfs4_sequence_data_res {
	nfs4_sequence_res seq_res;
};

/*
 * ---- the records of the layout procedures (LAYOUTGET,
 * GETDEVICEINFO, LAYOUTCOMMIT, LAYOUTRETURN, GETDEVICELIST), which the
 * procedure table carries ahead of their callers ----
 */
struct pnfs_layout_hdr;
struct pnfs_layout_range {
	u32 iomode;                    /* pnfs_iomode */
	u64 offset;
	u64 length;
};
/* The pages a layout body arrives in. */
struct nfs4_layoutdriver_data {
	page **pages;
	u32 pglen;
	u32 len;                       /* body bytes the reply announced */
};
struct nfs4_layoutget_args {
	nfs4_sequence_args seq_args;
	u32 type;                      /* pnfs_layouttype */
	pnfs_layout_range range;
	u64 minlength;
	u32 maxcount;
	::inode *inode;
	nfs_open_context *ctx;         /* reference held */
	nfs4_stateid stateid;
	unsigned long timestamp;       /* jiffies when the call started */
	nfs4_layoutdriver_data layout;
};
struct nfs4_layoutget_res {
	nfs4_sequence_res seq_res;
	u32 return_on_close;
	pnfs_layout_range range;
	u32 type;
	nfs4_stateid stateid;
	nfs4_layoutdriver_data *layoutp;
};
/* One device's address body, in the caller's pages. */
struct pnfs_device {
	nfs4_deviceid dev_id;
	u32 layout_type;
	u32 mincount;                  /* body bytes, or the size the server wants (TOOSMALL) */
	page **pages;
	u32 pgbase;
	u32 pglen;
};
struct nfs4_getdeviceinfo_args {
	nfs4_sequence_args seq_args;
	pnfs_device *pdev;
};
struct nfs4_getdeviceinfo_res {
	nfs4_sequence_res seq_res;
	pnfs_device *pdev;
};
constexpr unsigned NFS4_PNFS_GETDEVLIST_MAXNUM = 16;
struct pnfs_devicelist {
	u32 eof;
	u32 num_devs;
	nfs4_deviceid dev_id[NFS4_PNFS_GETDEVLIST_MAXNUM];
};
struct nfs4_getdevicelist_args {
	nfs4_sequence_args seq_args;
	const nfs_fh *fh;
	u32 layoutclass;
};
struct nfs4_getdevicelist_res {
	nfs4_sequence_res seq_res;
	pnfs_devicelist *devlist;
};
struct nfs4_layoutcommit_args {
	nfs4_sequence_args seq_args;
	nfs4_stateid stateid;
	u64 lastbytewritten;
	::inode *inode;
	const nfs_fh *fh;
	const u32 *bitmask;
};
struct nfs4_layoutcommit_res {
	nfs4_sequence_res seq_res;
	nfs_fattr *fattr;
	const nfs_server *server;
	int status;
};
struct nfs4_layoutreturn_args {
	nfs4_sequence_args seq_args;
	pnfs_layout_hdr *layout;
	::inode *inode;
	nfs4_stateid stateid;
	u32 layout_type;
};
struct nfs4_layoutreturn_res {
	nfs4_sequence_res seq_res;
	u32 lrs_present;
	nfs4_stateid stateid;
};

/* ---- fs/nfs/nfs4xdr*.cpp: the version-4 procedures ---- */
extern const rpc_version_record nfs_version4;
/* Client procedure numbers: the index into nfs4_procedures. */
enum {
	NFSPROC4_CLNT_NULL = 0, NFSPROC4_CLNT_READ, NFSPROC4_CLNT_WRITE, NFSPROC4_CLNT_COMMIT,
	NFSPROC4_CLNT_OPEN, NFSPROC4_CLNT_OPEN_CONFIRM, NFSPROC4_CLNT_OPEN_NOATTR,
	NFSPROC4_CLNT_OPEN_DOWNGRADE, NFSPROC4_CLNT_CLOSE, NFSPROC4_CLNT_SETATTR,
	NFSPROC4_CLNT_FSINFO, NFSPROC4_CLNT_RENEW, NFSPROC4_CLNT_SETCLIENTID,
	NFSPROC4_CLNT_SETCLIENTID_CONFIRM, NFSPROC4_CLNT_LOCK, NFSPROC4_CLNT_LOCKT,
	NFSPROC4_CLNT_LOCKU, NFSPROC4_CLNT_ACCESS, NFSPROC4_CLNT_GETATTR, NFSPROC4_CLNT_LOOKUP,
	NFSPROC4_CLNT_LOOKUP_ROOT, NFSPROC4_CLNT_REMOVE, NFSPROC4_CLNT_RENAME, NFSPROC4_CLNT_LINK,
	NFSPROC4_CLNT_SYMLINK, NFSPROC4_CLNT_CREATE, NFSPROC4_CLNT_PATHCONF, NFSPROC4_CLNT_STATFS,
	NFSPROC4_CLNT_READLINK, NFSPROC4_CLNT_READDIR, NFSPROC4_CLNT_SERVER_CAPS,
	NFSPROC4_CLNT_DELEGRETURN, NFSPROC4_CLNT_GETACL, NFSPROC4_CLNT_SETACL,
	NFSPROC4_CLNT_FS_LOCATIONS, NFSPROC4_CLNT_RELEASE_LOCKOWNER, NFSPROC4_CLNT_SECINFO,
	NFSPROC4_CLNT_EXCHANGE_ID, NFSPROC4_CLNT_CREATE_SESSION, NFSPROC4_CLNT_DESTROY_SESSION,
	NFSPROC4_CLNT_SEQUENCE, NFSPROC4_CLNT_GET_LEASE_TIME, NFSPROC4_CLNT_RECLAIM_COMPLETE,
	NFSPROC4_CLNT_LAYOUTGET, NFSPROC4_CLNT_GETDEVICEINFO, NFSPROC4_CLNT_LAYOUTCOMMIT,
	NFSPROC4_CLNT_LAYOUTRETURN, NFSPROC4_CLNT_SECINFO_NO_NAME, NFSPROC4_CLNT_TEST_STATEID,
	NFSPROC4_CLNT_FREE_STATEID, NFSPROC4_CLNT_GETDEVICELIST,
	NFSPROC4_CLNT_BIND_CONN_TO_SESSION, NFSPROC4_CLNT_DESTROY_CLIENTID,
	NFSPROC4_CLNT_NR,
};
static_assert(NFSPROC4_CLNT_NR == 53 && NFSPROC4_CLNT_DESTROY_CLIENTID == 52);
extern rpc_procedure nfs4_procedures[NFSPROC4_CLNT_NR];
/* Framing around the data of the largest READ reply and WRITE call (bytes). */
extern const u32 nfs41_maxread_overhead, nfs41_maxwrite_overhead;

/* ---- fs/nfs/nfs4proc*.cpp: the version-4 operations ---- */
extern const nfs_rpc_ops nfs_v4_clientops;
