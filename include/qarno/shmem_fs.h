/*
 * tmpfs: files that live only in the page cache and swap. Start-up is in
 * mm/shmem.cpp (shmem_init in qarno/mm.h); the type, its instances and
 * inodes in mm/shmem_super.cpp; the file operations and the entry points
 * of shared memory in mm/shmem_file.cpp; the pages, their swap entries
 * and range removal in mm/shmem_pages.cpp.
 *
 * One processor without kernel preemption: the counters of an inode and
 * of an instance change only in process context between sleeps, so they
 * need no lock of their own.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/mm_types.h>
#include <qarno/mutex.h>
#include <qarno/types.h>

struct backing_dev_info;
struct export_operations;
struct kmem_cache;
struct page;
struct user_record;
struct vfsmount;
struct vm_area_struct;
struct writeback_control;

/* The device of tmpfs files: swap-backed, never written back. */
extern backing_dev_info shmem_backing_dev_info;
/* Bytes of a tmpfs inode record, and their cache. */
constexpr unsigned SHMEM_INODE_SIZE = 320;
extern kmem_cache *shmem_inode_cachep;
/* The internal mount shared anonymous memory lives on, or the error that start-up met. */
extern vfsmount *shm_mnt;

/* "tmpfs". */
extern fs_type shmem_fs_type;
/* The constructor of the inode cache's objects. */
void shmem_init_inode(void *obj);

constexpr unsigned long TMPFS_MAGIC = 0x01021994;
/* The largest file: 2^31 - 1 pages. */
constexpr loff_t SHMEM_MAX_BYTES = 0x7ffffffffffll;
/* Short symlink targets (with their NUL) stay in the inode record. */
constexpr unsigned SHORT_SYMLINK_LEN = 128;
/* Directory sizes grow by this per name. */
constexpr unsigned BOGO_DIRENT_SIZE = 20;

/* A fallocate in progress: reclaim must not swap out its pages that are not up to date yet. */
struct shmem_falloc {
	pgoff_t start, next;
	pgoff_t nr_falloced, nr_unswapped;
};

struct shmem_inode_info {
	unsigned long flags;      /* VM_NORESERVE: blocks charged page by page; VM_LOCKED: by SHM_LOCK */
	unsigned long alloced;    /* pages allocated (in the cache or on swap) */
	unsigned long swapped;    /* pages on swap */
	shmem_falloc *fallocend;  /* while shmem_fallocate runs */
	list_head swaplist;       /* in shmem_swaplist while pages may be on swap */
	char *symlink;            /* a short symlink's target */
	::inode vfs_inode;
};
static_assert(sizeof(shmem_inode_info) <= SHMEM_INODE_SIZE);

inline shmem_inode_info *SHMEM_I(inode *i) { return container_of(i, shmem_inode_info, vfs_inode); }

/* An instance's limits: 0 means none. */
struct shmem_sb_info {
	unsigned long max_blocks;
	u64 used_blocks;
	unsigned long max_inodes;
	unsigned long free_inodes;
	u32 uid, gid;
	u16 mode;
};

inline shmem_sb_info *SHMEM_SB(super_block *sb) { return static_cast<shmem_sb_info *>(sb->s_fs_info); }

/* The mount options into sbinfo: 0, or -EINVAL with the message logged. remount ignores mode, uid and gid. */
int shmem_parse_options(char *options, shmem_sb_info *sbinfo, bool remount);
int shmem_fill_super(super_block *sb, void *data, int silent);
/* A new inode of the instance, or null (no inode left, or no memory). */
inode *shmem_get_inode(super_block *sb, const inode *dir, u16 mode, dev_t dev, unsigned long flags);
bool shmem_mapping(const address_space *mapping);

/* Modes of shmem_getpage. */
enum sgp_type { SGP_READ, SGP_CACHE, SGP_DIRTY, SGP_WRITE, SGP_FALLOC };

/*
 * The page at index, locked with a reference (null for a hole in read
 * mode): 0, or -EFBIG, -EINVAL (past the size in read, cache and dirty
 * modes), -ENOSPC, -ENOMEM, -EIO. fault_type, when given, gains
 * VM_FAULT_MAJOR for a swap read.
 */
int shmem_getpage_gfp(inode *i, pgoff_t index, page **pagep, sgp_type sgp, gfp_t gfp, int *fault_type);
int shmem_getpage(inode *i, pgoff_t index, page **pagep, sgp_type sgp, int *fault_type);
/* Moves the locked swap-cache page *pagep to a copy allocated with gfp (placement bits dropped): 0 with *pagep the copy, or -ENOMEM. */
int shmem_replace_page(page **pagep, gfp_t gfp);
/* Up to nr entries from start: pages with a reference, swap entries as the tree holds them; the count. */
unsigned shmem_find_get_pages_and_swap(address_space *mapping, pgoff_t start, unsigned nr, page **pages,
				       pgoff_t *indices);
/* Gives the instance back the blocks of pages that reclaim dropped. */
void shmem_recalc_inode(inode *i);
int shmem_writepage(page *pg, writeback_control *wbc);
/* Removes pages and swap entries of [start, end] (bytes, end -1: to the end), zeroing partial pages. */
void shmem_undo_range(inode *i, loff_t start, loff_t end, bool unfalloc);
void shmem_truncate_range(inode *i, loff_t start, loff_t end);
/* Hole punching: like shmem_truncate_range, but one sweep, so faults into the hole cannot keep it going. */
void shmem_punch_range(inode *i, loff_t start, loff_t end);
/* swapoff: puts the locked swap-cache page back into the tmpfs file holding entry; unlocks and drops it. */
int shmem_unuse(unsigned long entry, page *pg);
/* The inodes that may have pages on swap. */
extern list_head shmem_swaplist;
extern mutex shmem_swaplist_mutex;

/* Tree entries of swapped pages. */
inline void *swp_to_radix_entry(unsigned long swp) { return reinterpret_cast<void *>((swp << 2) | 2); }
inline unsigned long radix_to_swp_entry(const void *entry) { return reinterpret_cast<unsigned long>(entry) >> 2; }

extern const address_space_operations shmem_aops;
extern const file_operations shmem_file_operations;
extern const inode_operations shmem_inode_operations;
extern const inode_operations shmem_short_symlink_operations;
extern const inode_operations shmem_symlink_inode_operations;
/* File handles of tmpfs inodes: (generation, inode number, 0) of type 1; no parents. */
extern const export_operations shmem_export_ops;

/* A new open file (read-write) on the internal mount, or an error pointer. flags: VM_NORESERVE. */
file *shmem_file_setup(const char *name, loff_t size, unsigned long flags);
int shmem_zero_setup(vm_area_struct *vma);
/* 0 or -ENOMEM: lock charges user's locked-shared-memory limit, unlock (user given) gives it back. */
int shmem_lock(file *f, int lock, user_record *user);
void shmem_unlock_mapping(address_space *mapping);
page *shmem_read_mapping_page_gfp(address_space *mapping, pgoff_t index, gfp_t gfp);
int shmem_mmap(file *f, vm_area_struct *vma);

/* The locked-shared-memory charge of a user, against RLIMIT_MEMLOCK without CAP_IPC_LOCK. */
bool user_shm_lock(size_t size, user_record *user);
void user_shm_unlock(size_t size, user_record *user);
