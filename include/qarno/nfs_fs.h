/*
 * The NFS client's per-file records (fs/nfs/inode.cpp): file handles,
 * attributes from the server, the NFS inode around the VFS inode, and the
 * open and lock contexts of the files opened through it. Versions 2, 3 and
 * the version-4 client share them.
 *
 * Locks: [a] atomic; [I] immutable after creation; [N] the inode's lock
 * (uniprocessor without preemption: no lock word, only no sleep between
 * the reads and writes that must go together); [b] atomic bit operations.
 */
#pragma once

#include <net/sunrpc/auth.h>
#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/rbtree.h>
#include <qarno/rwsem.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct address_space;
struct dentry;
struct file;
struct files_struct;
struct fscache_cookie;
struct kstat;
struct nfs_client;
struct nfs_server;
struct page;
struct super_block;
struct vfsmount;
struct attr_change;
struct nfs4_threshold;

/* A counted string from the wire (version 4 owner and group names); data allocated. */
struct nfs4_string {
	unsigned len;
	char *data;
};

constexpr unsigned NFS_MAXFHSIZE = 128;

struct nfs_fh {
	u16 size;                  /* bytes of data in use, at most NFS_MAXFHSIZE; 0 = empty */
	unsigned char data[NFS_MAXFHSIZE];
};

inline int nfs_compare_fh(const nfs_fh *a, const nfs_fh *b)
{
	if (a->size != b->size)
		return 1;
	for (unsigned i = 0; i < a->size; i++)
		if (a->data[i] != b->data[i])
			return 1;
	return 0;
}

inline void nfs_copy_fh(nfs_fh *target, const nfs_fh *source)
{
	target->size = source->size;
	for (unsigned i = 0; i < source->size && i < NFS_MAXFHSIZE; i++)
		target->data[i] = source->data[i];
}

struct nfs_fsid {
	u64 major, minor;
};

/* nfs_fattr.valid */
constexpr u32 NFS_ATTR_FATTR_TYPE = 0x1, NFS_ATTR_FATTR_MODE = 0x2, NFS_ATTR_FATTR_NLINK = 0x4,
		  NFS_ATTR_FATTR_OWNER = 0x8, NFS_ATTR_FATTR_GROUP = 0x10, NFS_ATTR_FATTR_RDEV = 0x20,
		  NFS_ATTR_FATTR_SIZE = 0x40, NFS_ATTR_FATTR_PRESIZE = 0x80,
		  NFS_ATTR_FATTR_BLOCKS_USED = 0x100, NFS_ATTR_FATTR_SPACE_USED = 0x200,
		  NFS_ATTR_FATTR_FSID = 0x400, NFS_ATTR_FATTR_FILEID = 0x800, NFS_ATTR_FATTR_ATIME = 0x1000,
		  NFS_ATTR_FATTR_MTIME = 0x2000, NFS_ATTR_FATTR_CTIME = 0x4000,
		  NFS_ATTR_FATTR_PREMTIME = 0x8000, NFS_ATTR_FATTR_PRECTIME = 0x10000,
		  NFS_ATTR_FATTR_CHANGE = 0x20000, NFS_ATTR_FATTR_PRECHANGE = 0x40000,
		  NFS_ATTR_FATTR_V4_LOCATIONS = 0x80000,
		  NFS_ATTR_FATTR_V4_REFERRAL = 0x100000, NFS_ATTR_FATTR_MOUNTPOINT = 0x200000,
		  NFS_ATTR_FATTR_MOUNTED_ON_FILEID = 0x400000, NFS_ATTR_FATTR_OWNER_NAME = 0x800000,
		  NFS_ATTR_FATTR_GROUP_NAME = 0x1000000;
constexpr u32 NFS_ATTR_FATTR = 0x27C7F;     /* every attribute a GETATTR gives */
constexpr u32 NFS_ATTR_FATTR_V2 = 0x27D7F, NFS_ATTR_FATTR_V3 = 0x27E7F;
constexpr u32 NFS_ATTR_WCC = 0x58080;       /* the pre-operation bits */

struct nfs_fattr {
	u32 valid;                 /* NFS_ATTR_* */
	u16 mode;
	u32 nlink;
	u32 uid, gid;
	u32 rdev;
	u64 size;                  /* unclamped, as sent */
	union {
		struct {
			u32 blocksize;
			u32 blocks;
		} nfs2;
		struct {
			u64 used;          /* bytes */
		} nfs3;
	} du;
	nfs_fsid fsid;
	u64 fileid;
	u64 mounted_on_fileid;
	timespec atime, mtime, ctime;
	u64 change_attr;           /* versions 2, 3: ctime seconds << 30 + nanoseconds */
	u64 pre_change_attr;
	u64 pre_size;
	timespec pre_mtime, pre_ctime;
	unsigned long time_start;  /* jiffies when the request was prepared */
	unsigned long gencount;    /* nfs_attr_generation_counter then */
	/* version 4 only: names kept for mapping after the decode, or null */
	nfs4_string *owner_name, *group_name;
	nfs4_threshold *mdsthreshold;  /* or null */
};

/* nfs_inode.flags: bit numbers */
constexpr unsigned NFS_INO_ADVISE_RDPLUS = 0, NFS_INO_STALE = 1, NFS_INO_ACL_LRU_SET = 2,
		   NFS_INO_FLUSHING = 4, NFS_INO_FSCACHE = 5, NFS_INO_FSCACHE_LOCK = 6,
		   NFS_INO_COMMIT = 7, NFS_INO_LAYOUTCOMMIT = 9,
		   NFS_INO_LAYOUTCOMMITTING = 10;

/* nfs_inode.cache_validity */
constexpr unsigned long NFS_INO_INVALID_ATTR = 0x1, NFS_INO_INVALID_DATA = 0x2, NFS_INO_INVALID_ATIME = 0x4,
			NFS_INO_INVALID_ACCESS = 0x8, NFS_INO_INVALID_ACL = 0x10,
			NFS_INO_REVAL_PAGECACHE = 0x20, NFS_INO_REVAL_FORCED = 0x40;

/* Requests of one inode waiting for COMMIT (fs/nfs/commit.cpp). */
struct nfs_commit_list {
	int rpcs_out;              /* [a] COMMIT calls in flight */
	unsigned long ncommit;     /* [N] requests listed */
	list_head list;            /* [N] nfs_page.wb_list, in the order added */
};

struct nfs_inode {
	u64 fileid;                /* [I] */
	nfs_fh fh;                 /* [I] */
	unsigned long flags;       /* [b] NFS_INO_* bit numbers */
	unsigned long cache_validity; /* [N] NFS_INO_INVALID_* */
	unsigned long read_cache_jiffies; /* [N] fetch time of the last attributes applied */
	unsigned long attrtimeo;   /* [N] jiffies they are trusted for */
	unsigned long attrtimeo_timestamp; /* [N] when attrtimeo last changed */
	unsigned long attr_gencount; /* [N] */
	unsigned long cache_change_attribute; /* directory change counter: dentry verifiers */
	rb_root access_cache;      /* [N] access entries by credential (fs/nfs/access.cpp) */
	list_head access_cache_entry_lru; /* [N] this inode's entries, oldest first */
	list_head access_cache_inode_lru; /* on nfs_access_lru_list while NFS_INO_ACL_LRU_SET */
	unsigned char cookieverf[8]; /* readdir cookie verifier, wire order */
	unsigned long npages;      /* [N] page requests not yet finished (fs/nfs/pagelist.cpp) */
	nfs_commit_list commit_info;
	list_head open_files;      /* [N] nfs_open_context.list, most recent first */
	int silly_count;           /* [a] 1 when unblocked (fs/nfs/unlink.cpp) */
	hlist_head silly_list;     /* deferred unlinks waiting for the directory */
	wait_queue_head waitqueue;
	/* version 4 only: carried, initialised and freed here */
	list_head open_states;
	void *delegation;
	int delegation_state;
	rw_semaphore rwsem;
	void *layout;
	void *nfs4_acl;
	u64 write_io;              /* bytes written through the page cache (fs/nfs/file.cpp) */
	u64 read_io;               /* bytes read through readpages (fs/nfs/read.cpp) */
	fscache_cookie *fscache;
	::inode vfs_inode;
};

inline nfs_inode *NFS_I(const ::inode *i) { return container_of(const_cast<::inode *>(i), nfs_inode, vfs_inode); }
inline nfs_fh *NFS_FH(const ::inode *i) { return &NFS_I(i)->fh; }
inline nfs_server *NFS_SB(const super_block *sb) { return static_cast<nfs_server *>(sb->s_fs_info); }
inline nfs_server *NFS_SERVER(const ::inode *i) { return NFS_SB(i->i_sb); }
/* The version's operations of the inode's mount (defined in qarno/nfs_fs_sb.h). */
inline const struct nfs_rpc_ops *NFS_PROTO(const ::inode *i);
inline u64 NFS_FILEID(const ::inode *i) { return NFS_I(i)->fileid; }
inline bool NFS_STALE(const ::inode *i) { return NFS_I(i)->flags & (1UL << NFS_INO_STALE); }

/* Open mode bits of nfs_open_context.mode */
constexpr unsigned FMODE_NFS_READ = 0x1, FMODE_NFS_WRITE = 0x2, FMODE_NFS_EXEC = 0x20;
/* nfs_open_context.flags: bit numbers */
constexpr unsigned NFS_CONTEXT_ERROR_WRITE = 0, NFS_CONTEXT_RESEND_WRITES = 1;

struct nfs_open_context;

struct nfs_lock_context {
	int count;                 /* [a]; of the embedded one: the open context's */
	list_head list;            /* [N] the open context's other lock contexts */
	nfs_open_context *open_context;
	files_struct *lockowner;
	int pid;                   /* thread-group id of the owner */
};

struct nfs_open_context {
	nfs_lock_context lock_context; /* its count is the context's reference count */
	::dentry *dentry;          /* reference held */
	rpc_cred *cred;            /* reference held */
	void *state;               /* version 4 only */
	unsigned mode;             /* FMODE_NFS_* */
	unsigned long flags;       /* [b] NFS_CONTEXT_* */
	int error;                 /* the write error the next fsync or flush reports */
	list_head list;            /* [N] in nfs_inode.open_files */
	void *mdsthreshold;        /* version 4 only */
};

/* One credential's answer in an inode's access cache (fs/nfs/access.cpp). */
struct nfs_access_entry {
	::rb_node rb_node;              /* [N] in nfs_inode.access_cache */
	list_head lru;                 /* [N] in nfs_inode.access_cache_entry_lru */
	unsigned long jiffies;         /* when the answer came */
	rpc_cred *cred;                /* reference held */
	int mask;                      /* MAY_EXEC 0x1, MAY_WRITE 0x2, MAY_READ 0x4 */
};

/* nfs_server.caps: version 4 sets this one at server set-up */
constexpr unsigned NFS_CAP_POSIX_LOCK = 0x4000;
/* nfs_server.caps */
constexpr unsigned NFS_CAP_READDIRPLUS = 0x1, NFS_CAP_HARDLINKS = 0x2, NFS_CAP_SYMLINKS = 0x4,
		   NFS_CAP_ACLS = 0x8, NFS_CAP_ATOMIC_OPEN = 0x10, NFS_CAP_CHANGE_ATTR = 0x20,
		   NFS_CAP_FILEID = 0x40, NFS_CAP_MODE = 0x80, NFS_CAP_NLINK = 0x100,
		   NFS_CAP_OWNER = 0x200, NFS_CAP_OWNER_GROUP = 0x400, NFS_CAP_ATIME = 0x800,
		   NFS_CAP_CTIME = 0x1000, NFS_CAP_MTIME = 0x2000;
/* the mount sends numeric user and group ids */
constexpr unsigned NFS_CAP_UIDGID_NOMAP = 0x8000;

/* Statistics of a mount (nfs_server.io_stats), shown in mountstats. */
enum nfs_stat_bytecounters {
	NFSIOS_NORMALREADBYTES = 0, NFSIOS_NORMALWRITTENBYTES, NFSIOS_DIRECTREADBYTES,
	NFSIOS_DIRECTWRITTENBYTES, NFSIOS_SERVERREADBYTES, NFSIOS_SERVERWRITTENBYTES,
	NFSIOS_READPAGES, NFSIOS_WRITEPAGES, __NFSIOS_BYTESMAX,
};
enum nfs_stat_fscachecounters {
	NFSIOS_FSCACHE_PAGES_READ_OK = 0, NFSIOS_FSCACHE_PAGES_READ_FAIL, NFSIOS_FSCACHE_PAGES_WRITTEN_OK,
	NFSIOS_FSCACHE_PAGES_WRITTEN_FAIL, NFSIOS_FSCACHE_PAGES_UNCACHED, __NFSIOS_FSCACHEMAX,
};
enum nfs_stat_eventcounters {
	NFSIOS_INODEREVALIDATE = 0, NFSIOS_DENTRYREVALIDATE, NFSIOS_DATAINVALIDATE, NFSIOS_ATTRINVALIDATE,
	NFSIOS_VFSOPEN, NFSIOS_VFSLOOKUP, NFSIOS_VFSACCESS, NFSIOS_VFSUPDATEPAGE, NFSIOS_VFSREADPAGE,
	NFSIOS_VFSREADPAGES, NFSIOS_VFSWRITEPAGE, NFSIOS_VFSWRITEPAGES, NFSIOS_VFSGETDENTS,
	NFSIOS_VFSSETATTR, NFSIOS_VFSFLUSH, NFSIOS_VFSFSYNC, NFSIOS_VFSLOCK, NFSIOS_VFSRELEASE,
	NFSIOS_CONGESTIONWAIT, NFSIOS_SETATTRTRUNC, NFSIOS_EXTENDWRITE, NFSIOS_SILLYRENAME,
	NFSIOS_SHORTREAD, NFSIOS_SHORTWRITE, NFSIOS_DELAY, NFSIOS_PNFS_READ, NFSIOS_PNFS_WRITE,
	__NFSIOS_COUNTSMAX,
};
static_assert(__NFSIOS_COUNTSMAX == 27);

struct nfs_iostats {
	u64 bytes[__NFSIOS_BYTESMAX];
	u64 fscache[__NFSIOS_FSCACHEMAX];
	u32 events[__NFSIOS_COUNTSMAX];
};

/* fs/nfs/iostat: one processor, so the per-CPU record is the record. */
void nfs_inc_stats(const ::inode *i, nfs_stat_eventcounters stat);
void nfs_inc_server_stats(const nfs_server *server, nfs_stat_eventcounters stat);
void nfs_add_stats(const ::inode *i, nfs_stat_bytecounters stat, long addend);
void nfs_add_server_stats(const nfs_server *server, nfs_stat_bytecounters stat, unsigned long addend);
void nfs_add_fscache_stats(const ::inode *i, nfs_stat_fscachecounters stat, unsigned long addend);

/* ---- fs/nfs/inode.cpp: inodes, the attribute cache, open and lock contexts ---- */

extern bool nfs_enable_ino64;      /* nfs.enable_ino64 */
extern unsigned long nfs_attr_generation_counter; /* [a] */
unsigned long nfs_inc_attr_generation_counter();
void nfs_fattr_init(nfs_fattr *fattr);
nfs_fattr *nfs_alloc_fattr();
nfs_fh *nfs_alloc_fhandle();
void nfs_free_fattr(const nfs_fattr *fattr);
void nfs_free_fhandle(const nfs_fh *fh);
/* A referenced inode, or an error pointer. */
::inode *nfs_fhget(super_block *sb, nfs_fh *fh, nfs_fattr *fattr);
int nfs_refresh_inode(::inode *i, nfs_fattr *fattr);
int nfs_post_op_update_inode(::inode *i, nfs_fattr *fattr);
int nfs_post_op_update_inode_force_wcc(::inode *i, nfs_fattr *fattr);
void nfs_setattr_update_inode(::inode *i, attr_change *attr);
int nfs_revalidate_inode(nfs_server *server, ::inode *i);
int __nfs_revalidate_inode(nfs_server *server, ::inode *i);
int nfs_revalidate_mapping(::inode *i, address_space *mapping);
int nfs_attribute_timeout(::inode *i);
void nfs_zap_caches(::inode *i);
void nfs_zap_caches_locked(::inode *i);
void nfs_zap_mapping(::inode *i, address_space *mapping);
void nfs_zap_acl_cache(::inode *i);
void nfs_invalidate_atime(::inode *i);
void nfs_force_lookup_revalidate(::inode *dir);
/* Mark for revalidation: attributes and access, and for a directory its contents too. */
void nfs_mark_for_revalidate(::inode *i);
int nfs_sync_mapping(address_space *mapping);
unsigned long nfs_fattr_to_ino_t(const nfs_fattr *fattr);
u64 nfs_compat_user_ino64(u64 fileid);
loff_t nfs_size_to_loff_t(u64 size);
int nfs_getattr(vfsmount *mnt, ::dentry *d, kstat *stat);
int nfs_setattr(::dentry *d, attr_change *attr);
nfs_open_context *alloc_nfs_open_context(::dentry *d, unsigned mode);
nfs_open_context *get_nfs_open_context(nfs_open_context *ctx);
void put_nfs_open_context(nfs_open_context *ctx);
void nfs_file_set_open_context(::file *filp, nfs_open_context *ctx);
nfs_open_context *nfs_find_open_context(::inode *i, rpc_cred *cred, unsigned mode);
nfs_open_context *nfs_file_open_context(::file *filp);
int nfs_open(::inode *i, ::file *filp);
int nfs_release(::inode *i, ::file *filp);
void nfs_close_context(nfs_open_context *ctx, int is_sync);
nfs_lock_context *nfs_get_lock_context(nfs_open_context *ctx);
void nfs_put_lock_context(nfs_lock_context *l_ctx);
int nfs_wait_bit_killable(void *word);
::inode *nfs_alloc_inode(super_block *sb);
void nfs_destroy_inode(::inode *i);
int nfs_drop_inode(::inode *i);
void nfs_evict_inode(::inode *i);
void nfs_clear_inode(::inode *i);
int init_nfs_fs();
void exit_nfs_fs();
/* "nfsiod": release steps of the asynchronous NFS tasks. */
struct workqueue;
extern ::workqueue *nfsiod_workqueue;


/* The server-and-path name and the mount options of a network root,
 * through the two pointers; 0 when one is configured, else a negative
 * error (fs/nfs/nfsroot.cpp). */
int nfs_root_data(char **root_device, char **root_data);
