/*
 * The virtual filesystem core: its start-up steps, and the inode, page
 * cache, super block and open-file records with the fields memory
 * management uses so far, in their order (the filesystem core adds the
 * rest when it comes).
 *
 * Locks: [T] the page cache's tree lock (interrupts masked: writeback
 * completion runs in interrupt context); [I] i_mutex; [a] atomic;
 * [F] the file's owner (one reader or writer at a time, races cost only
 * readahead efficiency).
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/radix-tree.h>
#include <qarno/slab.h>
#include <qarno/time.h>
#include <qarno/types.h>

struct address_space;
struct backing_dev_info;
struct file;
struct inode;
struct kiocb;
struct iovec;
struct page;
struct super_block;
struct writeback_control;
struct file_operations;

typedef unsigned long pgoff_t;
typedef unsigned long sector_t;

/* Start-up step 12: the dentry and inode hash tables from boot-time memory. */
void vfs_caches_init_early();
/* Start-up, after the task caches: the filesystem caches and the initial root, sized by memory pages. */
void vfs_caches_init(unsigned long mempages);

/* File types of i_mode. */
constexpr unsigned S_IFMT = 0xf000, S_IFIFO = 0x1000, S_IFCHR = 0x2000, S_IFDIR = 0x4000, S_IFBLK = 0x6000,
		   S_IFREG = 0x8000;
constexpr bool S_ISREG(unsigned m) { return (m & S_IFMT) == S_IFREG; }
constexpr bool S_ISBLK(unsigned m) { return (m & S_IFMT) == S_IFBLK; }
constexpr bool S_ISFIFO(unsigned m) { return (m & S_IFMT) == S_IFIFO; }

/* Open flags (MIPS values) and the file's mode bits. */
constexpr unsigned O_APPEND = 0x8, O_LARGEFILE = 0x2000, O_DIRECT = 0x8000, O_NOATIME = 0x40000;
constexpr unsigned FMODE_READ = 0x1, FMODE_WRITE = 0x2, FMODE_RANDOM = 0x1000;

/* The largest file size a file opened without O_LARGEFILE may reach. */
constexpr loff_t MAX_NON_LFS = 0x7fffffff;

/* Sentinel write_begin flags. */
constexpr unsigned AOP_FLAG_UNINTERRUPTIBLE = 0x1, AOP_FLAG_NOFS = 0x4;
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
	void *i_mmap;                /* root of the tree of mapping vmas; NULL = none */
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

struct block_device;

struct inode {
	u16 i_mode;
	::super_block *i_sb;
	address_space *i_mapping; /* the page cache in use: i_data unless redirected */
	unsigned long i_ino;
	loff_t i_size;            /* [I] bytes; read and written whole by i_size_read and i_size_write */
	timespec i_atime, i_mtime, i_ctime;
	unsigned i_blkbits;
	unsigned long i_state;    /* I_DIRTY_* and the life-cycle bits */
	mutex i_mutex;
	address_space i_data;
	block_device *i_bdev;     /* the device of a block-device inode, else NULL */
};

/* One processor, no kernel preemption: the 64-bit size is read and written whole. */
inline loff_t i_size_read(const inode *i) { return i->i_size; }
inline void i_size_write(inode *i, loff_t size) { i->i_size = size; }

struct super_block {
	list_head s_list;          /* in super_blocks */
	loff_t s_maxbytes;         /* largest file size */
	::backing_dev_info *s_bdi; /* default_backing_dev_info unless the filesystem sets one */
};
/* Every super block; their walks hold sb_lock, which is empty on this processor. */
extern list_head super_blocks;

struct file {
	::inode *f_inode;
	const file_operations *f_op;
	int f_count;              /* [a] */
	unsigned f_flags;         /* O_* */
	unsigned f_mode;          /* FMODE_* */
	loff_t f_pos;
	file_ra_state f_ra;       /* [F] */
	void *private_data;
	address_space *f_mapping; /* the page cache read and written: the inode's at open */
};

inline ::inode *file_inode(const file *f) { return f->f_inode; }

/* An I/O request on an open file: the file and the position it works at. */
struct kiocb {
	file *ki_filp;
	loff_t ki_pos;
};

/* One segment of a read in progress, handed to the actor that copies a piece of a page. */
struct read_descriptor_t {
	size_t written; /* bytes copied so far */
	size_t count;   /* bytes still wanted */
	char *buf;      /* where the next byte goes (a user address) */
	int error;      /* the first error met, or 0 */
};

/*
 * Inode times and set-id bits (fs/inode.cpp, not built yet; see
 * standins/fs/inode.cpp): the access time of a read, the modification
 * and change times of a write, and removing set-user-ID and set-group-ID
 * bits before a write; 0 or a negative error.
 */
void touch_atime(file *filp);
int file_update_time(file *filp);
int file_remove_suid(file *filp);
inline void file_accessed(file *filp)
{
	if (!(filp->f_flags & O_NOATIME))
		touch_atime(filp);
}

/*
 * Freeze protection of a filesystem: writers and page faults that dirty
 * pages take it around their work (standins/fs/super.cpp: no filesystem
 * is ever frozen).
 */
void sb_start_write(super_block *sb);
void sb_end_write(super_block *sb);
void sb_start_pagefault(super_block *sb);
void sb_end_pagefault(super_block *sb);

/* Writes and waits for a synchronous file's count bytes at pos after a write: 0 or an error. */
int generic_write_sync(file *filp, loff_t pos, loff_t count);

/*
 * Records that the inode (kinds I_DIRTY_*) needs writing back; the
 * writeback lists of its backing device take it (fs/fs-writeback.cpp).
 */
void __mark_inode_dirty(inode *i, int flags);
inline void mark_inode_dirty(inode *i) { __mark_inode_dirty(i, I_DIRTY); }
