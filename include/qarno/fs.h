/*
 * The virtual filesystem core's records: filesystem kinds, super blocks,
 * inodes with their page caches, and open files, with their operation
 * tables; and the start-up steps of the core.
 *
 * Lifecycles: a super block lives while its passive count (s_count) is
 * above 0 and stays mounted while its active count is; an inode while its
 * count is above 0, then cached on its super block's unused list or
 * evicted; an open file while f_count is. The caches of dentries, inodes,
 * mounts and files free memory that lock-free walkers may still read
 * only after a grace period.
 *
 * Locks: [T] the page cache's tree lock (interrupts masked: writeback
 * completion runs in interrupt context); [I] i_mutex; [a] atomic;
 * [F] the file's owner (one reader or writer at a time, races cost only
 * readahead efficiency); [S] sb_lock (empty on this processor, an
 * ordering only: never held across a sleep); [U] s_umount; [C] set
 * before the record is published, constant after. Order: s_umount before
 * sb_lock; the rename mutex before directory i_mutexes.
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/path.h>
#include <qarno/radix-tree.h>
#include <qarno/rbtree.h>
#include <qarno/rcupdate.h>
#include <qarno/rwsem.h>
#include <qarno/shrinker.h>
#include <qarno/slab.h>
#include <qarno/time.h>
#include <qarno/types.h>
#include <qarno/uio.h>
#include <qarno/wait.h>

struct address_space;
struct attr_change;
struct backing_dev_info;
struct block_device;
struct cred;
struct dentry;
struct dentry_operations;
struct fiemap_extent_info;
struct file;
struct file_lock;
struct file_operations;
struct fs_type;
struct inode;
struct eventfd_ctx;
struct io_event;
struct kiocb;
struct kioctx;
struct task_struct;
struct kstat;
struct kstatfs;
struct module;
struct mtd_info;
struct page;
struct pid;
struct pipe_info;
struct poll_table;
struct seq_file;
struct super_block;
struct vfsmount;
struct vm_area_struct;
struct walk_state;
struct writeback_control;
struct xattr_handler;
struct cdev;

typedef unsigned long pgoff_t;
typedef unsigned long sector_t;

/* Start-up step 12: the dentry and inode hash tables from boot-time memory. */
void vfs_caches_init_early();
/*
 * Start-up: the "names_cache", "dentry" and "inode_cache" caches, then
 * open files (limited by a share of the mempages pages of memory),
 * mounts, block and character devices.
 */
void vfs_caches_init(unsigned long mempages);

/* Bytes of a path name with its NUL; the buffers of "names_cache" hold one each. */
constexpr unsigned PATH_MAX = 4096;
extern kmem_cache *names_cachep;

/* File types and permission bits of i_mode. */
constexpr unsigned S_IFMT = 0xf000, S_IFIFO = 0x1000, S_IFCHR = 0x2000, S_IFDIR = 0x4000, S_IFBLK = 0x6000,
		   S_IFREG = 0x8000, S_IFLNK = 0xa000, S_IFSOCK = 0xc000;
constexpr unsigned S_ISUID = 0x800, S_ISGID = 0x400, S_ISVTX = 0x200;
constexpr bool S_ISREG(unsigned m) { return (m & S_IFMT) == S_IFREG; }
constexpr bool S_ISDIR(unsigned m) { return (m & S_IFMT) == S_IFDIR; }
constexpr bool S_ISCHR(unsigned m) { return (m & S_IFMT) == S_IFCHR; }
constexpr bool S_ISBLK(unsigned m) { return (m & S_IFMT) == S_IFBLK; }
constexpr bool S_ISFIFO(unsigned m) { return (m & S_IFMT) == S_IFIFO; }
constexpr bool S_ISLNK(unsigned m) { return (m & S_IFMT) == S_IFLNK; }
constexpr bool S_ISSOCK(unsigned m) { return (m & S_IFMT) == S_IFSOCK; }

/* Open flags (MIPS values) and the file's mode bits. */
constexpr unsigned O_APPEND = 0x8, O_LARGEFILE = 0x2000, O_DIRECT = 0x8000, O_NOATIME = 0x40000;
constexpr unsigned O_NONBLOCK = 0x80, FASYNC = 0x1000;
constexpr unsigned FMODE_READ = 0x1, FMODE_WRITE = 0x2, FMODE_LSEEK = 0x4, FMODE_PREAD = 0x8, FMODE_PWRITE = 0x10,
		   FMODE_EXCL = 0x80, FMODE_RANDOM = 0x1000, FMODE_UNSIGNED_OFFSET = 0x2000, FMODE_PATH = 0x4000,
		   FMODE_NONOTIFY = 0x1000000;

/* The largest file size a file opened without O_LARGEFILE may reach. */
constexpr loff_t MAX_NON_LFS = 0x7fffffff;

/* Sentinel write_begin flags. */
constexpr unsigned AOP_FLAG_UNINTERRUPTIBLE = 0x1, AOP_FLAG_CONT_EXPAND = 0x2, AOP_FLAG_NOFS = 0x4;
/* readpage: the page was truncated meanwhile, unlocked; look it up again. */
constexpr int AOP_TRUNCATED_PAGE = 0x80001;
/* writepage: the page was left locked and dirty. */
constexpr int AOP_WRITEPAGE_ACTIVATE = 0x80000;

/* The readahead state of an open file, in pages. */
struct file_ra_state {
	pgoff_t start;        /* first page of the current window */
	unsigned size;        /* pages in the window */
	unsigned async_tail;  /* the window's tail whose first page carries the readahead marker */
	unsigned max_window;  /* largest window; the device's read-ahead size at open */
	unsigned mmap_misses; /* page-cache misses of the fault path's read-around */
	loff_t last_pos;      /* byte just after the last read; -1 before the first */
};

/*
 * The page-cache operations a filesystem or block device fills; slots may
 * be null unless said otherwise. The page handed over is locked where the
 * name says so. A filesystem's readpage and writepage unlock the page.
 */
struct address_space_operations {
	int (*writepage)(page *pg, writeback_control *wbc); /* locked page */
	int (*readpage)(file *filp, page *pg);              /* locked page; null: no reads through the cache */
	int (*writepages)(address_space *mapping, writeback_control *wbc); /* null: write_cache_pages */
	int (*set_page_dirty)(page *pg); /* null: the buffer-head version */
	int (*readpages)(file *filp, address_space *mapping, list_head *pages, unsigned nr_pages);
	int (*write_begin)(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
			   page **pagep, void **fsdata);
	int (*write_end)(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
			 void *fsdata);
	sector_t (*bmap)(address_space *mapping, sector_t block);
	void (*invalidatepage)(page *pg, unsigned long offset); /* locked page; null: block_invalidatepage */
	int (*releasepage)(page *pg, gfp_t gfp);                /* locked page; null: try_to_free_buffers */
	void (*page_freed)(page *pg);                           /* after removal from the cache */
	ssize_t (*direct_IO)(int rw, kiocb *iocb, const iovec *iov, loff_t offset, unsigned long nr_segs);
	int (*get_xip_mem)(address_space *mapping, pgoff_t index, int create, void **kmem, unsigned long *pfn);
	int (*migratepage)(address_space *mapping, page *newpage, page *pg, int mode);
	int (*launder_page)(page *pg);
	int (*is_partially_uptodate)(page *pg, void *desc, unsigned long from);
	int (*error_remove_page)(address_space *mapping, page *pg);
	int (*swap_activate)(void *sis, file *filp, sector_t *span);
	void (*swap_deactivate)(file *filp);
};

/* The page cache of one file, embedded in its inode. */
struct address_space {
	::inode *host;               /* [I] the owner; NULL for the swap cache */
	radix_tree_root page_tree;   /* [T] pages and tmpfs swap entries by index */
	unsigned i_mmap_writable;    /* [a] shared writable mappings */
	rb_root i_mmap;              /* the linear file mappings, an interval tree (qarno/rmap.h) */
	list_head i_mmap_nonlinear;  /* non-linear vmas; empty = points to itself */
	mutex i_mmap_mutex;
	unsigned long nrpages;       /* [T] pages in page_tree */
	pgoff_t writeback_index;     /* where cyclic writeback resumes */
	const address_space_operations *a_ops;
	unsigned long flags;         /* allocation flags in bits 0-24, AS_* bits above (qarno/pagemap.h) */
	::backing_dev_info *backing_dev_info;
	list_head private_list;
	void *private_data;
};

/* Dirty kinds of __mark_inode_dirty and i_state. */
constexpr int I_DIRTY_SYNC = 0x1, I_DIRTY_DATASYNC = 0x2, I_DIRTY_PAGES = 0x4;
constexpr int I_DIRTY = I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES;

/* Life-cycle bits of i_state beside the dirty kinds. */
constexpr unsigned long I_NEW = 0x8, I_WILL_FREE = 0x10, I_FREEING = 0x20, I_CLEAR = 0x40, I_SYNC = 0x80,
			I_REFERENCED = 0x100;
constexpr int __I_NEW = 3;      /* waiters for a new inode sleep on this bit */
constexpr int __I_DIO_WAKEUP = 9;

/* i_flags. */
constexpr unsigned S_SYNC = 0x1, S_NOATIME = 0x2, S_APPEND = 0x4, S_IMMUTABLE = 0x8, S_DEAD = 0x10,
		   S_DIRSYNC = 0x40, S_NOCMTIME = 0x80, S_SWAPFILE = 0x100, S_AUTOMOUNT = 0x800, S_NOSEC = 0x1000;

/* i_opflags: what path lookup caches about the inode's operations. */
constexpr u16 IOP_FASTPERM = 0x1, IOP_LOOKUP = 0x2, IOP_NOFOLLOW = 0x4;

/* update_time's times. */
constexpr int S_ATIME = 0x1, S_MTIME = 0x2, S_CTIME = 0x4, S_VERSION = 0x8;

/*
 * The operations of an inode, filled by its filesystem; any slot may be
 * null (the caller's default applies or the operation is refused).
 * Directory slots run with the directory's i_mutex held.
 */
struct inode_operations {
	/* null: use the dentry as bound (maybe negative); a dentry: use it instead; or an error pointer */
	dentry *(*lookup)(inode *dir, dentry *d, unsigned flags);
	void *(*follow_link)(dentry *d, walk_state *nd);      /* a cookie for put_link, or an error pointer */
	int (*permission)(inode *i, int mask);
	void *(*get_acl)(inode *i, int type);                /* never called */
	int (*readlink)(dentry *d, char *buf, int len);
	void (*put_link)(dentry *d, walk_state *nd, void *cookie);
	int (*create)(inode *dir, dentry *d, u16 mode, bool excl);
	int (*link)(dentry *old_dentry, inode *dir, dentry *new_dentry);
	int (*unlink)(inode *dir, dentry *d);
	int (*symlink)(inode *dir, dentry *d, const char *target);
	int (*mkdir)(inode *dir, dentry *d, u16 mode);
	int (*rmdir)(inode *dir, dentry *d);
	int (*mknod)(inode *dir, dentry *d, u16 mode, dev_t dev);
	int (*rename)(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry);
	int (*setattr)(dentry *d, attr_change *attr);
	int (*getattr)(vfsmount *mnt, dentry *d, kstat *stat);
	int (*setxattr)(dentry *d, const char *name, const void *value, size_t size, int flags);
	ssize_t (*getxattr)(dentry *d, const char *name, void *buf, size_t size);
	ssize_t (*listxattr)(dentry *d, char *buf, size_t size);
	int (*removexattr)(dentry *d, const char *name);
	int (*fiemap)(inode *i, fiemap_extent_info *fieinfo, u64 start, u64 len);
	int (*update_time)(inode *i, timespec *time, int flags); /* flags: S_ATIME ... */
	int (*atomic_open)(inode *dir, dentry *d, file *f, unsigned open_flag, u16 create_mode, int *opened);
};

struct inode {
	u16 i_mode;
	u16 i_opflags;            /* IOP_* */
	u32 i_uid;
	u32 i_gid;
	unsigned i_flags;         /* S_SYNC ... */
	const inode_operations *i_op;
	::super_block *i_sb;      /* [C] */
	address_space *i_mapping; /* the page cache in use: i_data unless redirected */
	unsigned long i_ino;      /* [C] once hashed */
	unsigned i_nlink;         /* through set_nlink and its companions only */
	dev_t i_rdev;
	loff_t i_size;            /* [I] bytes; read and written whole by i_size_read and i_size_write */
	timespec i_atime, i_mtime, i_ctime;
	u16 i_bytes;              /* bytes used in the last block */
	unsigned i_blkbits;
	u64 i_blocks;             /* 512-byte units */
	unsigned long i_state;    /* I_DIRTY_* and the life-cycle bits */
	mutex i_mutex;
	unsigned long dirtied_when; /* jiffies of the first dirtying */
	hlist_node i_hash;        /* unhashed: pprev null */
	list_head i_wb_list;      /* in the backing device's dirty lists */
	list_head i_lru;          /* in the unused list or a disposal list; self-linked when on none */
	list_head i_sb_list;      /* in i_sb->s_inodes; self-linked when not listed */
	union {
		hlist_head i_dentry; /* the dentries naming this inode */
		rcu_callback i_rcu;  /* the deferred free */
	};
	u64 i_version;
	int i_count;              /* [a] */
	int i_dio_count;          /* [a] direct I/O in flight */
	int i_writecount;         /* [a] open-for-write accounting; negative: writes refused */
	const file_operations *i_fop;
	file_lock *i_flock;
	address_space i_data;
	list_head i_devices;      /* in a character device's inode list */
	union {
		pipe_info *i_pipe;
		block_device *i_bdev; /* the device of a block-device inode, else NULL */
		cdev *i_cdev;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;      /* events watched on this inode */
	hlist_head i_fsnotify_marks;
	void *i_private;          /* the filesystem's or driver's */
};

/* One processor, no kernel preemption: the 64-bit size is read and written whole. */
inline loff_t i_size_read(const inode *i) { return i->i_size; }
inline void i_size_write(inode *i, loff_t size) { i->i_size = size; }

/* Filesystem kinds: fs_flags. */
constexpr unsigned FS_REQUIRES_DEV = 0x1, FS_HAS_SUBTYPE = 0x4, FS_USERNS_MOUNT = 0x8, FS_USERNS_DEV_MOUNT = 0x10;

/* One per filesystem kind, owned by the code that defines it. */
struct fs_type {
	const char *name;  /* no '.' */
	unsigned fs_flags; /* FS_* */
	/* The root dentry of an instance with an active reference on its super block, or an error pointer. */
	dentry *(*mount)(fs_type *type, int flags, const char *dev_name, void *data);
	void (*kill_sb)(super_block *sb);
	module *owner;     /* null when built in */
	fs_type *next;     /* in file_systems; set while registered */
	hlist_head fs_supers; /* [S] this kind's super blocks, through s_instances */
};

/* Super-block flags: the mount call's values. */
constexpr unsigned long MS_RDONLY = 0x1, MS_SYNCHRONOUS = 0x10, MS_MANDLOCK = 0x40, MS_DIRSYNC = 0x80,
			MS_SILENT = 0x8000, MS_KERNMOUNT = 0x400000, MS_I_VERSION = 0x800000,
			MS_NOSEC = 0x10000000, MS_BORN = 0x20000000, MS_ACTIVE = 0x40000000,
			MS_NOUSER = 0x80000000;
constexpr unsigned long MS_NOATIME = 0x400, MS_NODIRATIME = 0x800;
/* The filesystem applies access-control lists itself: creation leaves the umask to it. */
constexpr unsigned long MS_POSIXACL = 0x10000;
/* The flags a remount may change. */
constexpr unsigned long MS_RMT_MASK = MS_RDONLY | MS_SYNCHRONOUS | MS_MANDLOCK | MS_I_VERSION;

/*
 * The operations of a filesystem instance; any slot may be null. Callers
 * hold s_umount unless said otherwise.
 */
struct super_operations {
	inode *(*alloc_inode)(super_block *sb);    /* null: from "inode_cache" */
	void (*destroy_inode)(inode *i);           /* null: back to "inode_cache" after a grace period */
	void (*dirty_inode)(inode *i, int flags);
	int (*write_inode)(inode *i, writeback_control *wbc);
	int (*drop_inode)(inode *i);               /* last iput: nonzero evicts; null: generic_drop_inode */
	void (*evict_inode)(inode *i);             /* null: truncate the page cache and clear_inode */
	void (*put_super)(super_block *sb);        /* once, at shutdown, after the inodes went */
	int (*sync_fs)(super_block *sb, int wait);
	int (*freeze_fs)(super_block *sb);
	int (*unfreeze_fs)(super_block *sb);
	int (*statfs)(dentry *d, kstatfs *buf);      /* buf zeroed; null: -ENOSYS */
	int (*remount_fs)(super_block *sb, int *flags, char *data); /* may change *flags */
	void (*umount_begin)(super_block *sb);
	int (*show_options)(seq_file *m, dentry *root);
	int (*show_devname)(seq_file *m, dentry *root);
	int (*show_path)(seq_file *m, dentry *root);
	int (*show_stats)(seq_file *m, dentry *root);
	int (*block_page_release)(super_block *sb, page *pg, gfp_t gfp);
	int (*cached_object_count)(super_block *sb);        /* filesystem-private cached objects */
	int (*cached_object_prune)(super_block *sb, int nr); /* frees up to nr of them */
};

/* Quota state: initialised, never used by the core. */
struct quota_info {
	unsigned flags;
	mutex dqio_mutex;
	mutex dqonoff_mutex;
	rwsem dqptr_sem;
};

/* Freeze levels of s_writers (qarno/fs.h users take them through sb_start_write ...). */
constexpr int SB_UNFROZEN = 0, SB_FREEZE_WRITE = 1, SB_FREEZE_PAGEFAULT = 2, SB_FREEZE_FS = 3,
	      SB_FREEZE_COMPLETE = 4;
constexpr int SB_FREEZE_LEVELS = SB_FREEZE_COMPLETE - 1;

struct sb_writers {
	s64 counter[SB_FREEZE_LEVELS]; /* writers in each level */
	wait_queue_head wait;          /* a freezer waits here for writers to leave */
	int frozen;                    /* SB_* */
	wait_queue_head wait_unfrozen; /* writers wait here for a thaw */
};

/* One per filesystem instance. */
struct super_block {
	list_head s_list;           /* [S] in super_blocks, new ones at the tail */
	dev_t s_dev;                /* [C] */
	u8 s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;          /* largest file size */
	fs_type *s_type;            /* [C] */
	const super_operations *s_op;
	const void *dq_op, *s_qcop; /* quota operations: unused */
	const void *s_export_op;
	unsigned long s_flags;      /* MS_* */
	unsigned long s_magic;
	dentry *s_root;             /* null until the fill routine sets it */
	rwsem s_umount;             /* serialises mount, remount, freeze and shutdown against walkers */
	int s_count;                /* [S] passive references: the record's memory */
	int s_active;               /* [a] active references: mounts and internal users */
	const xattr_handler **s_xattr;
	list_head s_inodes;         /* every in-memory inode, through i_sb_list */
	hlist_head s_anon;          /* disconnected dentries, through their hash links */
	list_head s_files;          /* open files */
	list_head s_mounts;         /* every mount of this instance */
	list_head s_dentry_lru;     /* unused dentries, newest first */
	int s_nr_dentry_unused;
	list_head s_inode_lru;      /* unused inodes, newest first */
	int s_nr_inodes_unused;
	block_device *s_bdev;
	::backing_dev_info *s_bdi;  /* default_backing_dev_info unless the filesystem sets one */
	mtd_info *s_mtd;
	hlist_node s_instances;     /* [S] in s_type->fs_supers; pprev null when unhashed */
	quota_info s_dquot;
	sb_writers s_writers;
	char s_id[32];              /* the type or device name, for messages */
	u8 s_uuid[16];              /* the filesystem's */
	void *s_fs_info;            /* the filesystem's private data (the namespace tag of mount_ns kinds) */
	unsigned s_max_links;       /* the filesystem's */
	unsigned s_mode;            /* the block device's open mode: FMODE_READ, FMODE_WRITE, FMODE_EXCL */
	u32 s_time_gran;            /* nanoseconds */
	mutex s_vfs_rename_mutex;   /* serialises cross-directory renames */
	char *s_subtype;            /* kmalloc'd or null */
	char *s_options;            /* kmalloc'd copy of the mount options or null */
	const dentry_operations *s_d_op; /* given to every new dentry */
	int cleancache_poolid;
	shrinker s_shrink;          /* prune_super */
	int s_remove_count;         /* [a] inodes without links still in use */
	int s_readonly_remount;     /* a read-only remount has cleared the way */
};
/* Every super block; their walks hold sb_lock, which is empty on this processor. */
extern list_head super_blocks;

/* The owner that receives SIGIO for an open file. */
struct fown_struct {
	::pid *pid;    /* a reference, or null */
	int pid_type;  /* 0 process, 1 process group, 3 thread */
	u32 uid, euid; /* of the task that set the owner */
	int signum;    /* 0: SIGIO */
};

struct file {
	union {
		list_head f_list;       /* while open: in the super block's s_files; self-linked when not */
		rcu_callback f_u;       /* after the last reference: the deferred release */
	};
	path f_path;                /* one reference on each half */
	::inode *f_inode;           /* f_path.dentry's, cached */
	const file_operations *f_op;
	int f_count;              /* [a] */
	unsigned f_flags;         /* O_* */
	unsigned f_mode;          /* FMODE_* */
	loff_t f_pos;
	fown_struct f_owner;
	const cred *f_cred;       /* the opener's, one reference */
	file_ra_state f_ra;       /* [F] */
	u64 f_version;
	void *private_data;
	list_head f_ep_links;
	list_head f_tfile_llink;
	address_space *f_mapping; /* the page cache read and written: the inode's at open */
};

inline ::inode *file_inode(const file *f) { return f->f_inode; }

/* The readdir callback: nonzero stops the walk. */
using filldir_t = int (*)(void *buf, const char *name, int namelen, loff_t offset, u64 ino, unsigned d_type);

/*
 * The operations of an open file. A null slot means the operation is not
 * supported and the caller's default applies; the owner module is pinned
 * while a file uses the table.
 */
struct file_operations {
	module *owner;
	loff_t (*llseek)(file *f, loff_t offset, int whence); /* only for FMODE_LSEEK files */
	ssize_t (*read)(file *f, char *buf, size_t count, loff_t *pos);        /* buf: a user address */
	ssize_t (*write)(file *f, const char *buf, size_t count, loff_t *pos); /* buf: a user address */
	ssize_t (*aio_read)(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
	ssize_t (*aio_write)(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
	int (*readdir)(file *f, void *cookie, filldir_t fill);
	unsigned (*poll)(file *f, poll_table *wait);         /* null: always ready */
	long (*unlocked_ioctl)(file *f, unsigned cmd, unsigned long arg);
	long (*compat_ioctl)(file *f, unsigned cmd, unsigned long arg); /* never called */
	int (*mmap)(file *f, vm_area_struct *vma);
	int (*open)(inode *i, file *f);
	int (*flush)(file *f, void *owner);                  /* at every close of a descriptor */
	int (*release)(inode *i, file *f);                   /* once, at the final release; result ignored */
	int (*fsync)(file *f, loff_t start, loff_t end, int datasync);
	int (*aio_fsync)(kiocb *iocb, int datasync);
	int (*fasync)(int fd, file *f, int on);
	int (*lock)(file *f, int cmd, file_lock *fl);
	ssize_t (*sendpage)(file *f, page *pg, int offset, size_t size, loff_t *pos, int more);
	unsigned long (*get_unmapped_area)(file *f, unsigned long addr, unsigned long len, unsigned long pgoff,
					   unsigned long flags);
	int (*check_flags)(int flags);
	int (*flock)(file *f, int cmd, file_lock *fl);
	ssize_t (*splice_write)(pipe_info *pipe, file *out, loff_t *pos, size_t len, unsigned flags);
	ssize_t (*splice_read)(file *in, loff_t *pos, pipe_info *pipe, size_t len, unsigned flags);
	int (*setlease)(file *f, long arg, file_lock **lease);
	long (*fallocate)(file *f, int mode, loff_t offset, loff_t len);
	int (*show_fdinfo)(seq_file *m, file *f);
};

/*
 * An I/O request on an open file: the file and the position it works at
 * first, so that a synchronous request is { file, pos } (with
 * init_sync_kiocb naming the waiter); the rest serves asynchronous
 * requests of a context (fs/aio.cpp).
 */
constexpr unsigned KIOCB_SYNC_KEY = ~0u;
constexpr unsigned KIF_KICKED = 1u << 1, KIF_CANCELLED = 1u << 2;
struct kiocb {
	file *ki_filp;
	loff_t ki_pos;
	unsigned ki_flags = 0;
	int ki_users = 1;                 /* [context lock] */
	unsigned ki_key = KIOCB_SYNC_KEY; /* 0 for asynchronous requests */
	kioctx *ki_ctx = nullptr;         /* none for a synchronous request */
	int (*ki_cancel)(kiocb *, io_event *) = nullptr;
	ssize_t (*ki_retry)(kiocb *) = nullptr;
	void (*ki_dtor)(kiocb *) = nullptr;
	void *ki_user_iocb = nullptr;     /* the user's iocb */
	task_struct *ki_task = nullptr;   /* the waiter of a synchronous request */
	u64 ki_user_data = 0;             /* the iocb's data; a synchronous request's result */
	void *private_data = nullptr;     /* the file operation's */
	u16 ki_opcode = 0;
	size_t ki_nbytes = 0;
	char *ki_buf = nullptr;
	size_t ki_left = 0;
	iovec *ki_iovec = nullptr;        /* &ki_inline_vec or an allocated array */
	unsigned long ki_nr_segs = 0, ki_cur_seg = 0;
	list_head ki_run_list = {};       /* kicked, waiting for its retry */
	list_head ki_list = {};           /* the context's active requests */
	list_head ki_batch = {};          /* a submission's reserved requests */
	eventfd_ctx *ki_eventfd = nullptr;
	iovec ki_inline_vec = {};
};
inline bool is_sync_kiocb(const kiocb *k) { return k->ki_key == KIOCB_SYNC_KEY; }

/* One segment of a read in progress, handed to the actor that copies a piece of a page. */
struct read_descriptor_t {
	size_t written; /* bytes copied so far */
	size_t count;   /* bytes still wanted */
	char *buf;      /* where the next byte goes (a user address) */
	int error;      /* the first error met, or 0 */
};

/*
 * Inode times and set-id bits (fs/inode_times.cpp): the access time of a
 * read, the modification and change times of a write, and removing
 * set-user-ID and set-group-ID bits before a write; 0 or a negative error.
 */
void touch_atime(const path *p);
int file_update_time(file *filp);
int file_remove_suid(file *filp);
inline void file_accessed(file *filp)
{
	if (!(filp->f_flags & O_NOATIME))
		touch_atime(&filp->f_path);
}
/* The current time cut to the super block's granularity. */
timespec current_fs_time(super_block *sb);
bool inode_needs_sync(const inode *i);

/*
 * New and special inodes (fs/inode_setup.cpp): the owner, group and mode
 * of a new inode under dir (null for none); the file operations of a
 * FIFO, device or socket inode; the direct-I/O drain; a file block's
 * device block (0 when the page cache cannot tell).
 */
void inode_init_owner(inode *i, const inode *dir, u16 mode);
void init_special_inode(inode *i, u16 mode, dev_t rdev);
void inode_dio_wait(inode *i);
void inode_dio_done(inode *i);
sector_t bmap(inode *i, sector_t block);
/* The openers of special inodes, each owned by its subsystem. */
extern const file_operations def_fifo_fops, def_chr_fops, def_blk_fops, bad_sock_fops;

/*
 * Freeze protection of a filesystem (fs/freeze.cpp): writers, page faults
 * that dirty pages and the filesystem's own changes take it at their level
 * around their work, sleeping while a freeze holds the level closed.
 */
/* 1 when counted; 0 without wait when the level is closed (nothing counted). */
int __sb_start_write(super_block *sb, int level, bool wait);
void __sb_end_write(super_block *sb, int level);
void sb_start_write(super_block *sb);
void sb_end_write(super_block *sb);
void sb_start_pagefault(super_block *sb);
void sb_end_pagefault(super_block *sb);
void sb_start_intwrite(super_block *sb);
void sb_end_intwrite(super_block *sb);
/* 0, -EBUSY when already frozen, or the filesystem's freeze error (the instance is then thawed). */
int freeze_super(super_block *sb);
/* 0, -EINVAL when not frozen, or the filesystem's error (the instance then stays frozen). */
int thaw_super(super_block *sb);

/* Writes and waits for a synchronous file's count bytes at pos after a write: 0 or an error. */
int generic_write_sync(file *filp, loff_t pos, loff_t count);

/*
 * Records that the inode (kinds I_DIRTY_*) needs writing back; the
 * writeback lists of its backing device take it (fs/fs-writeback.cpp).
 */
void __mark_inode_dirty(inode *i, int flags);
inline void mark_inode_dirty(inode *i) { __mark_inode_dirty(i, I_DIRTY); }

/* Filesystem kinds (fs/filesystems.cpp). */

/* 0, or -EBUSY when it is registered already or its name is taken. */
int register_filesystem(fs_type *fs);
/* 0 after a grace period, or -EINVAL when it is not registered. */
int unregister_filesystem(fs_type *fs);
/* The kind named (the part before a '.') with a reference on its module, or null; may load "fs-NAME". */
fs_type *get_fs_type(const char *name);
void get_filesystem(fs_type *fs);
void put_filesystem(fs_type *fs);
/* Start-up: the /proc/filesystems lines into a page; the bytes written. */
int get_filesystem_list(char *buf);
/* The lines of /proc/filesystems. */
int filesystems_proc_show(seq_file *m, void *v);
long sys_sysfs(int option, unsigned long arg1, unsigned long arg2);

/* Super blocks (fs/super.cpp). */

/* A matching or new instance with s_umount held for writing and an active reference, or an error pointer. */
super_block *sget(fs_type *type, int (*test)(super_block *, void *), int (*set)(super_block *, void *),
		  int flags, void *data);
int set_anon_super(super_block *s, void *data);
int ns_test_super(super_block *sb, void *data);
int ns_set_super(super_block *sb, void *data);

/* The fill routine of the mount helpers: 0 or a negative error, the root in sb->s_root. */
using fill_super_t = int (*)(super_block *sb, void *data, int silent);
dentry *mount_nodev(fs_type *type, int flags, void *data, fill_super_t fill_super);
/* An instance on the block device at dev_name, opened exclusively with the type as holder. */
dentry *mount_bdev(fs_type *type, int flags, const char *dev_name, void *data, fill_super_t fill_super);
dentry *mount_single(fs_type *type, int flags, void *data, fill_super_t fill_super);
dentry *mount_ns(fs_type *type, int flags, void *ns, fill_super_t fill_super);
/* The type's mount: the root with an active reference, s_umount released, or an error pointer. */
dentry *mount_fs(fs_type *type, int flags, const char *name, void *data);

/* Keeps a copy of the option text (null: none) for generic_show_options. */
void save_mount_options(super_block *sb, const char *options);
/* Installs options (kmalloc'd, now the instance's) in place of the saved text, freeing that after a grace period. */
void replace_mount_options(super_block *sb, char *options);
/* The saved text after a comma, for the mount table; nothing when there is none. */
int generic_show_options(seq_file *m, dentry *root);

void generic_shutdown_super(super_block *sb);
void kill_anon_super(super_block *sb);
void kill_litter_super(super_block *sb);
/* Shuts the instance down, writes the device's cache out and closes the device. */
void kill_block_super(super_block *sb);

void deactivate_super(super_block *sb);
/* The caller holds s_umount for writing; released in every case. */
void deactivate_locked_super(super_block *sb);
void drop_super(super_block *sb);
/* The live instance on the device with s_umount held for reading and a passive reference (drop_super), or null. */
super_block *get_super(block_device *bdev);
/* get_super, after any freeze of the instance has thawed. */
super_block *get_super_thawed(block_device *bdev);
/* The live instance on the device with an active reference and no lock, or null. */
super_block *get_active_super(block_device *bdev);
super_block *user_get_super(dev_t dev);
/* 1 with a passive reference and s_umount held for reading, else 0. */
int grab_super_passive(super_block *sb);
void iterate_supers(void (*f)(super_block *, void *), void *arg);
void iterate_supers_type(fs_type *type, void (*f)(super_block *, void *), void *arg);

/* 0 with major 0 and the smallest free minor in *p, or -ENOMEM, -EAGAIN, -EMFILE. */
int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);

/* The caller holds s_umount for writing; 0 or a negative error. */
int do_remount_sb(super_block *sb, int flags, void *data, int force);
void emergency_remount();

/* The per-super-block shrinker: frees unused dentries and inodes in proportion. */
int prune_super(shrinker *shrink, shrink_control *sc);

/* Inodes (fs/inode.cpp). */

/* The inode cache's start-up steps: the hash table (early) and "inode_cache". */
void inode_init_early();
void inode_init();

inode *alloc_inode(super_block *sb);
int inode_init_always(super_block *sb, inode *i);
void inode_init_once(inode *i);
void address_space_init_once(address_space *mapping);
inode *new_inode_pseudo(super_block *sb);
inode *new_inode(super_block *sb);
void inode_sb_list_add(inode *i);
unsigned get_next_ino();
unsigned long iunique(super_block *sb, unsigned long max_reserved);
void __insert_inode_hash(inode *i, unsigned long hashval);
inline void insert_inode_hash(inode *i) { __insert_inode_hash(i, i->i_ino); }
void __remove_inode_hash(inode *i);
inline bool inode_unhashed(const inode *i) { return hlist_unhashed(&i->i_hash); }
inline void remove_inode_hash(inode *i)
{
	if (!inode_unhashed(i))
		__remove_inode_hash(i);
}
/* The cached inode, or a new one with I_NEW for the caller to fill; null when memory is short. */
inode *iget_locked(super_block *sb, unsigned long ino);
inode *iget5_locked(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
		    int (*set)(inode *, void *), void *data);
inode *ilookup(super_block *sb, unsigned long ino);
inode *ilookup5(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data);
inode *ilookup5_nowait(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data);
/* 0 with the inode hashed and I_NEW, or -EBUSY when a live inode of that number stays hashed. */
int insert_inode_locked(inode *i);
int insert_inode_locked4(inode *i, unsigned long hashval, int (*test)(inode *, void *), void *data);
void unlock_new_inode(inode *i);
inode *igrab(inode *i);
void ihold(inode *i);
void __iget(inode *i);
void iput(inode *i);
int generic_delete_inode(inode *i);
/*
 * Bad inodes (fs/bad_inode.cpp): made unusable after a failed read from
 * their filesystem, unhashed, every operation failing with -EIO.
 * iget_failed does it to a new inode, wakes its waiters and puts it.
 */
bool is_bad_inode(inode *i);
void make_bad_inode(inode *i);
void iget_failed(inode *i);
/* The default drop rule: no links, or unhashed. */
int generic_drop_inode(inode *i);
void clear_inode(inode *i);
void evict_inodes(super_block *sb);
int invalidate_inodes(super_block *sb, bool kill_dirty);
void prune_icache_sb(super_block *sb, int nr_to_scan);
void inode_add_lru(inode *i);
void inode_lru_list_del(inode *i);
void set_nlink(inode *i, unsigned nlink);
void inc_nlink(inode *i);
void drop_nlink(inode *i);
void clear_nlink(inode *i);
int get_nr_dirty_inodes();
void destroy_inode(inode *i);
void __destroy_inode(inode *i);
void free_inode_nonrcu(inode *i);

/* The counters of /proc/sys/fs/inode-nr (the first two) and inode-state (all seven). */
struct inodes_stat_t {
	int nr_inodes;
	int nr_unused;
	int dummy[5];
};
extern inodes_stat_t inodes_stat;
struct ctl_table;
int proc_nr_inodes(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/* Open files (fs/file_table.cpp). */
void files_init(unsigned long mempages);
/* A forced read-only remount: every open regular file of the instance loses write access. */
void mark_files_ro(super_block *sb);
/* Clears the way for a read-only remount (fs/namespace.cpp): 0, or -EBUSY while mounts have writers. */
int sb_prepare_remount_readonly(super_block *sb);
/* Writes out the instance's dirty data and metadata and waits (fs/sync.cpp): 0 or an error. */
int sync_filesystem(super_block *sb);
/* The file's fsync over [start, end] (inclusive), or -EINVAL without one. */
int vfs_fsync_range(file *f, loff_t start, loff_t end, int datasync);
int vfs_fsync(file *f, int datasync);
/* Mounts (fs/namespace.cpp). */
void mnt_init();
/* Block and character devices (fs/block_dev.cpp, fs/char_dev.cpp). */
void bdev_cache_init();
void chrdev_init();
/* Detaches a character-device inode that goes from its device. */
void cd_forget(inode *i);

/*
 * Files over a kernel buffer (fs/simple_buffer.cpp). The window copies
 * move up to count bytes at *ppos of a buffer of available bytes to or
 * from user space: the bytes moved (*ppos advanced), 0 at or past the end
 * or for count 0, -EINVAL for a negative position, -EFAULT when nothing
 * could be moved. memory_read_from_buffer copies kernel to kernel.
 */
ssize_t simple_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void *from, size_t count);
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
/* Transaction files: the request (at most 4091 bytes) in a page of the open file, or an error pointer. */
char *simple_transaction_get(file *f, const char *buf, size_t size);
/* The answer's size, at most 4092 bytes (more is a fatal trap). */
void simple_transaction_set(file *f, size_t n);
ssize_t simple_transaction_read(file *f, char *buf, size_t size, loff_t *pos);
int simple_transaction_release(inode *i, file *f);
/* Attribute files of one value: fmt formats it (one unsigned long long argument) for reads. */
int simple_attr_open(inode *i, file *f, int (*get)(void *data, u64 *val), int (*set)(void *data, u64 val),
		     const char *fmt);
int simple_attr_release(inode *i, file *f);
ssize_t simple_attr_read(file *f, char *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(file *f, const char *buf, size_t len, loff_t *ppos);

/* Writes every filesystem's dirty data back from a worker, for a forced shutdown. */
void emergency_sync();
