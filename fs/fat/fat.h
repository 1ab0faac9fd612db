/*
 * FAT inside: the per-mount record and its options, the in-memory inode
 * with its cluster cache, the allocation-table cursor and the per-width
 * entry operations, and every routine the FAT files call in one another.
 *
 * Locks, outermost first: the superblock lock, an inode's truncation
 * lock, the FAT lock. The cluster cache and the hashes need no lock on
 * this one processor without kernel preemption.
 */
#pragma once

#include <qarno/buffer_head.h>
#include <qarno/compiler.h>
#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/ratelimit.h>
#include <qarno/rwsem.h>
#include <qarno/time.h>
#include <qarno/types.h>
#include "fat_media.h"

struct dentry;
struct dentry_operations;
struct export_operations;
struct hashed_name;
struct kmem_cache;
struct kstat;
struct kstatfs;
struct nls_charset_table;
struct seq_file;
struct vfsmount;
struct writeback_control;

constexpr unsigned long FAT_SUPER_MAGIC = 0x4D44;
constexpr unsigned long FAT_ROOT_INO = 1, FAT_FSINFO_INO = 2;
constexpr loff_t FAT_MAX_FILE_SIZE = 0xFFFFFFFFll;
constexpr loff_t FAT_MAX_DIR_SIZE = 1 << 21;      /* 2 MiB */
constexpr int FAT_MAX_DIR_ENTRIES = 65536;
constexpr int FAT_MAX_NAME = 255;                 /* UTF-16 units of a long name */
constexpr int FAT_MAX_CACHE = 8;                  /* cached runs per inode */
constexpr int FAT_HASH_BITS = 8, FAT_HASH_SIZE = 1 << FAT_HASH_BITS;

/* Allocation-table entry values as read (normalised). */
constexpr int FAT_FREE = 0;
constexpr int FAT_FIRST_CLUSTER = 2;
constexpr int FAT_EOC = 0x0FFFFFFF;
/* At or above these (FAT32: in the low 28 bits) an entry reads as end of chain. */
constexpr int FAT12_BAD = 0xFF7, FAT16_BAD = 0xFFF7, FAT32_BAD = 0x0FFFFFF7;
/* End of chain as written. */
constexpr int FAT12_EOC = 0xFFF, FAT16_EOC = 0xFFFF, FAT32_EOC = 0x0FFFFFFF;
/* Most clusters of each width. */
constexpr u32 FAT12_MAX_CLUSTERS = 0xFF4, FAT16_MAX_CLUSTERS = 0xFFF4, FAT32_MAX_CLUSTERS = 0x0FFFFFF6;

/* The errors= policy. */
constexpr u8 FAT_ERRORS_CONT = 1, FAT_ERRORS_PANIC = 2, FAT_ERRORS_RO = 3;

/* Short-name display (low byte) and creation (high byte) flags. */
constexpr u16 SHORTNAME_SHOW_LOWER = 0x0001, SHORTNAME_SHOW_STORED = 0x0002,
	      SHORTNAME_SHOW_CASE_BITS = 0x0004, SHORTNAME_MAKE_UPPER = 0x0100,
	      SHORTNAME_MAKE_CASE_BITS = 0x0200;

/* Directory and attribute ioctls (the target's encoding of read / write). */
constexpr unsigned VFAT_IOCTL_READDIR_BOTH = 0x42187201, VFAT_IOCTL_READDIR_SHORT = 0x42187202;
constexpr unsigned FAT_IOCTL_GET_ATTRIBUTES = 0x40047210, FAT_IOCTL_SET_ATTRIBUTES = 0x80047211;

/* One record of the read-directory ioctls; two are filled side by side. */
struct fat_ioctl_dirent {
	u32 d_ino;
	u32 d_off;
	u16 d_reclen;     /* name length */
	char d_name[256]; /* zero terminated */
	u8 pad[2];
};
static_assert(sizeof(fat_ioctl_dirent) == 268);

struct fat_options {
	u32 uid;
	u32 gid;
	u16 fmask;
	u16 dmask;
	u16 codepage;      /* the disk code page */
	int time_offset;   /* minutes east of UTC of the on-disk times */
	char *iocharset;   /* fat_default_iocharset or an owned copy */
	u16 shortname;     /* VFAT_SFN_* */
	u8 check;     /* 'r' relaxed, 'n' normal, 's' strict */
	u8 errors;         /* FAT_ERRORS_* */
	u16 allow_utime;   /* 0xFFFF: not given */
	unsigned quiet : 1, showexec : 1, sys_immutable : 1, dotsOK : 1, long_names : 1, utf8 : 1,
		uni_xlate : 1, numeric_tail : 1, flush : 1, nocase : 1, usefree : 1, offset_set : 1,
		rodir : 1, discard : 1, nfs : 1;
};

extern const char fat_default_iocharset[]; /* "iso8859-1" */

struct fat_entry_cursor;

/* The operations of one entry width. */
struct fat_entry_ops {
	/* Block and offset in it of an entry's first byte. */
	void (*ent_blocknr)(super_block *sb, int entry, int *offset, u64 *blocknr);
	/* Position the cursor at an offset of its held block(s). */
	void (*ent_set_ptr)(fat_entry_cursor *cursor, int offset);
	/* Read and hold the block(s) of the entry: 0 or -EIO. */
	int (*ent_bread)(super_block *sb, fat_entry_cursor *cursor, int offset, u64 blocknr);
	int (*ent_get)(fat_entry_cursor *cursor);
	void (*ent_put)(fat_entry_cursor *cursor, int new_value);
	/* Step to the next entry: 0 when it lies beyond the held block(s). */
	int (*ent_next)(fat_entry_cursor *cursor);
};

struct fat_sb_info {
	u16 cluster_sectors;
	u16 cluster_shift;         /* log2 of cluster_size; 0xFFFF when 0 */
	u32 cluster_size;          /* bytes */
	u8 nr_fats;
	u8 fat_width;              /* 12, 16 or 32 */
	u16 first_fat_sector;
	u32 sectors_per_fat;
	u32 root_start;            /* first root-directory sector */
	u16 root_entries;          /* FAT12/16 root size */
	u32 data_start;            /* first data sector */
	u32 cluster_limit;         /* one past the highest valid cluster */
	u32 root_cluster;          /* FAT32; 0 otherwise */
	u32 fsinfo_sector;
	mutex fat_lock;            /* allocation, freeing and counting */
	mutex s_lock;              /* directory operations, readdir, FSINFO write-back */
	u32 next_free_hint;        /* the last cluster allocated */
	u32 free_count;            /* 0xFFFFFFFF: not counted */
	u32 free_count_valid;
	fat_options options;
	nls_charset_table *codepage_table; /* the disk code page */
	nls_charset_table *io_table;       /* the I/O character set; long names only */
	const inode_operations *dir_ops;
	int entries_per_block;
	int entries_per_block_shift;
	int entry_shift;           /* -1 FAT12, 1 FAT16, 2 FAT32 */
	const fat_entry_ops *entry_ops;
	inode *fat_inode;          /* every FAT block buffer is attached to it */
	inode *fsinfo_inode;       /* its write-back rewrites FSINFO */
	ratelimit_state ratelimit;
	hlist_head inode_hash[FAT_HASH_SIZE];
	hlist_head dir_hash[FAT_HASH_SIZE]; /* "nfs" only */
	unsigned int dirty_at_mount; /* the state bit as found at mount */
};

/* One cached run of contiguous clusters of a file. */
struct fat_cache {
	list_head cache_list;
	int contig_count;          /* clusters after the first known to follow on disk */
	int file_cluster;          /* file cluster of the run's first cluster */
	int disk_cluster;          /* its disk cluster */
};

/* A walk's copy of a run; id 0: made during this walk. */
struct fat_cache_snapshot {
	unsigned int id;
	int contig_count;
	int file_cluster;          /* -1: nothing to cache */
	int disk_cluster;
};

struct fat_inode_info {
	list_head cache_runs;      /* most recently used first */
	int nr_runs;
	unsigned int cache_id;     /* validity id; never 0 */
	loff_t allocated_size;     /* bytes covered by clusters allocated in writes */
	int first_cluster;         /* 0: none */
	int logical_start;         /* the value in the entry */
	int stored_attrs;          /* the attributes the mode does not carry */
	loff_t entry_pos;          /* 0: not attached */
	hlist_node inode_hash_link;
	hlist_node dir_hash_link;
	rw_semaphore truncate_lock;
	::inode vfs_inode;
};

/* The allocation-table cursor: the entry's position in the held block(s). */
struct fat_entry_cursor {
	int entry;
	union {
		u8 *fat12[2];      /* the entry's first and second byte */
		fat_le16 *fat16;
		fat_le32 *fat32;
	} pos;
	int nr_bhs;
	buffer_head *bhs[2];
	inode *fat_inode;
};

/* Where a search or insertion found its entries. */
struct fat_slot_location {
	loff_t first_offset;       /* of the group's first slot */
	int nr_entries;            /* slots + 1 */
	loff_t entry_pos;          /* the short entry's position */
	fat_dir_entry *de;         /* the short entry in bh */
	buffer_head *bh;           /* released by the caller */
};

inline fat_sb_info *FAT_SB(super_block *sb) { return static_cast<fat_sb_info *>(sb->s_fs_info); }
inline fat_inode_info *FAT_I(inode *i) { return container_of(i, fat_inode_info, vfs_inode); }

/* The FAT12/16 root directory lies outside the data area. */
inline bool fat_is_fixed_root(const inode *i)
{
	return i->i_ino == FAT_ROOT_INO && FAT_SB(i->i_sb)->fat_width != 32;
}
inline bool is_fat12(const fat_sb_info *sbi) { return sbi->fat_width == 12; }
inline bool is_fat16(const fat_sb_info *sbi) { return sbi->fat_width == 16; }
inline bool is_fat32(const fat_sb_info *sbi) { return sbi->fat_width == 32; }

/* A cluster number the table has an entry for: 2 .. cluster_limit - 1. */
inline bool fat_valid_entry(const fat_sb_info *sbi, int entry)
{
	return FAT_FIRST_CLUSTER <= entry && u32(entry) < sbi->cluster_limit;
}
inline u64 fat_clus_to_blknr(const fat_sb_info *sbi, int clus)
{
	return u64(sbi->data_start) + u64(clus - FAT_FIRST_CLUSTER) * sbi->cluster_sectors;
}
inline int fat_get_start(const fat_sb_info *sbi, const fat_dir_entry *de)
{
	int start = de->start_lo.get();
	if (sbi->fat_width == 32)
		start |= de->start_hi.get() << 16;
	return start;
}
inline void fat_set_start(fat_dir_entry *de, int cluster)
{
	de->start_lo.set(u16(cluster));
	de->start_hi.set(u16(cluster >> 16));
}

inline void fat_cursor_init(fat_entry_cursor *cursor)
{
	cursor->nr_bhs = 0;
	cursor->entry = 0;
	cursor->pos.fat32 = nullptr;
	cursor->bhs[0] = cursor->bhs[1] = nullptr;
	cursor->fat_inode = nullptr;
}
inline void fat_cursor_set_entry(fat_entry_cursor *cursor, int entry)
{
	cursor->entry = entry;
	cursor->pos.fat32 = nullptr;
}
void fat_cursor_release(fat_entry_cursor *cursor);

/* Blocks of the volume, in the mount's block size. */
inline buffer_head *fat_bread(super_block *sb, u64 block) { return __bread(sb->s_bdev, block, sb->s_blocksize); }
inline buffer_head *fat_getblk(super_block *sb, u64 block) { return __getblk(sb->s_bdev, block, sb->s_blocksize); }
inline buffer_head *fat_find_block(super_block *sb, u64 block)
{
	return __find_get_block(sb->s_bdev, block, sb->s_blocksize);
}
inline void fat_breadahead(super_block *sb, u64 block) { __breadahead(sb->s_bdev, block, sb->s_blocksize); }

/* Messages and the errors= policy (super.cpp). */
void fat_msg(super_block *sb, const char *level, const char *fmt, ...) __printf(3, 4);
void __fat_fs_error(super_block *sb, int report, const char *fmt, ...) __printf(3, 4);
#define fat_fs_error(sb, fmt, ...) __fat_fs_error(sb, 1, fmt, ##__VA_ARGS__)
#define fat_fs_error_ratelimit(sb, fmt, ...) \
	__fat_fs_error(sb, __ratelimit(&FAT_SB(sb)->ratelimit), fmt, ##__VA_ARGS__)

/* Mount, remount, unmount, statfs (super.cpp). */
int fat_fill_super(super_block *sb, void *data, int silent, int isvfat, void (*setup)(super_block *));
void fat_set_state(super_block *sb, unsigned int set, unsigned int force);
int fat_clusters_flush(super_block *sb);
int fat_write_inode(inode *i, writeback_control *wbc);
void fat_put_super(super_block *sb);
int fat_remount(super_block *sb, int *flags, char *data);
int fat_statfs(dentry *d, kstatfs *buf);
int fat_show_options(seq_file *m, dentry *root);
int init_fat_fs();
void exit_fat_fs();
void fat_destroy_inodecache();
int init_vfat_fs();
void exit_vfat_fs();
dentry *vfat_mount(fs_type *type, int flags, const char *dev_name, void *data);
int vfat_fill_super(super_block *sb, void *data, int silent);
extern const super_operations fat_sops;
extern kmem_cache *fat_inode_cachep; /* "fat_inode_cache" */

/* The allocation table (cursor.cpp). */
void fat_ent_access_init(super_block *sb);
int fat_ent_read(inode *i, fat_entry_cursor *cursor, int entry);
int fat_ent_write(inode *i, fat_entry_cursor *cursor, int new_value, int wait);
int fat_alloc_clusters(inode *i, int *cluster, int nr_cluster);
int fat_free_clusters(inode *i, int cluster);
int fat_count_free_clusters(super_block *sb);
int fat_sync_bhs(buffer_head **bhs, int nr_bhs);
extern const fat_entry_ops fat12_ops, fat16_ops, fat32_ops;

/* The cluster cache and block mapping (cache.cpp). */
int fat_cache_init();
void fat_cache_destroy();
void fat_cache_inval_inode(inode *i);
int fat_get_cluster(inode *i, int cluster, int *fclus, int *dclus);
int fat_bmap(inode *i, u64 sector, u64 *phys, unsigned long *mapped_blocks, int create);
int fat_get_block(inode *i, u64 iblock, buffer_head *bh_result, int create);
sector_t _fat_bmap(address_space *mapping, sector_t block);
int fat_chain_add(inode *i, int new_dclus, int nr_cluster);
int fat_calc_dir_size(inode *i);

/* Directories (dir.cpp). */
int fat_next_entry(inode *dir, loff_t *pos, buffer_head **bh, fat_dir_entry **de);
int fat_get_short_entry(inode *dir, loff_t *pos, buffer_head **bh, fat_dir_entry **de);
int fat_scan(inode *dir, const u8 *name, fat_slot_location *sinfo);
int fat_get_dotdot_entry(inode *dir, buffer_head **bh, fat_dir_entry **de);
int fat_dir_empty(inode *dir);
int fat_subdirs(inode *dir);
int fat_search_long(inode *dir, const u8 *name, int name_len, fat_slot_location *sinfo);
int fat_add_entries(inode *dir, void *slots, int nr_entries, fat_slot_location *sinfo);
int fat_remove_entries(inode *dir, fat_slot_location *sinfo);
int fat_alloc_new_dir(inode *dir, timespec *ts);
int fat_readdir(file *f, void *cookie, filldir_t fill);
long fat_dir_ioctl(file *f, unsigned cmd, unsigned long arg);
extern const file_operations fat_dir_operations;

/* Inodes, files and attributes (inode.cpp, file.cpp, misc.cpp). */
inode *fat_build_inode(super_block *sb, fat_dir_entry *de, loff_t pos);
inode *fat_iget(super_block *sb, loff_t pos);
void fat_attach(inode *i, loff_t pos);
void fat_detach(inode *i);
int fat_sync_inode(inode *i);
int __fat_write_inode(inode *i, int wait);
void fat_evict_inode(inode *i);
inode *fat_alloc_inode(super_block *sb);
void fat_destroy_inode(inode *i);
void fat_time_unix2fat(fat_sb_info *sbi, timespec *ts, fat_le16 *time, fat_le16 *date, u8 *time_cs);
void fat_time_fat2unix(fat_sb_info *sbi, timespec *ts, fat_le16 time, fat_le16 date, u8 time_cs);
void fat_truncate_blocks(inode *i, loff_t offset);
int fat_setattr(dentry *d, attr_change *attr);
int fat_getattr(vfsmount *mnt, dentry *d, kstat *stat);
long fat_generic_ioctl(file *f, unsigned cmd, unsigned long arg);
int fat_file_fsync(file *f, loff_t start, loff_t end, int datasync);
int fat_file_release(inode *i, file *f);
int fat_flush_inodes(super_block *sb, inode *i1, inode *i2);
/* The mode of attributes under the mount's masks, from base permissions (0777, or 0666 for a file under "showexec"). */
u16 fat_make_mode(const fat_sb_info *sbi, u8 attrs, u16 mode);
/* Whether the mode's write bits can stand for the read-only attribute. */
bool fat_mode_can_hold_ro(const inode *i);
/* The attributes written into the entry; fat_save_attrs keeps those the mode does not carry. */
u8 fat_make_attrs(inode *i);
void fat_save_attrs(inode *i, u8 attrs);
/* Whether the mount or the inode asks for synchronous (directory) updates. */
bool fat_sync_required(const inode *i);
/* The current time to the second, as FAT changes record it. */
inline timespec fat_now() { return timespec{ time_t(get_seconds()), 0 }; }
extern const file_operations fat_file_operations;
extern const inode_operations fat_file_inode_operations;
extern const address_space_operations fat_aops;
extern const export_operations fat_export_ops;

/* The long-name namespace (namei_vfat.cpp). */
dentry *vfat_lookup(inode *dir, dentry *d, unsigned flags);
int vfat_create(inode *dir, dentry *d, u16 mode, bool excl);
int vfat_mkdir(inode *dir, dentry *d, u16 mode);
int vfat_unlink(inode *dir, dentry *d);
int vfat_rmdir(inode *dir, dentry *d);
int vfat_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry);
int vfat_add_entry(inode *dir, const hashed_name *name, int is_dir, int cluster, timespec *ts,
		   fat_slot_location *sinfo);
extern const inode_operations vfat_dir_inode_operations;
extern const dentry_operations vfat_dentry_ops, vfat_ci_dentry_ops;
