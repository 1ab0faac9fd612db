/*
 * The generic layer of ioctl(2): the commands every open file understands
 * (MIPS numbers), and the extent maps that filesystems report through it.
 * Everything else goes to the file's unlocked_ioctl; a driver's
 * -ENOIOCTLCMD there reaches user space as -ENOTTY.
 */
#pragma once

#include <qarno/buffer_head.h>
#include <qarno/types.h>

struct file;
struct inode;

constexpr unsigned FIOCLEX = 0x6601, FIONCLEX = 0x6602, FIONBIO = 0x667e, FIOASYNC = 0x667d, FIOQSIZE = 0x667f,
		   FIONREAD = 0x467f, FIFREEZE = 0xc0045877, FITHAW = 0xc0045878, FS_IOC_FIEMAP = 0xc020660b,
		   FIGETBSZ = 0x20000002, FIBMAP = 0x20000001, FS_IOC_RESVSP = 0x80305828,
		   FS_IOC_RESVSP64 = 0x8030582a;

/* The request header of FS_IOC_FIEMAP, followed in user memory by fm_extent_count extents. */
struct fiemap {
	u64 fm_start;           /* first logical byte */
	u64 fm_length;          /* bytes to map; 0 is refused */
	u32 fm_flags;           /* FIEMAP_FLAG_*; out: the unsupported ones when refused */
	u32 fm_mapped_extents;  /* out */
	u32 fm_extent_count;    /* extents the array holds; 0: only count */
	u32 fm_reserved;
};
static_assert(sizeof(fiemap) == 32 && __builtin_offsetof(fiemap, fm_flags) == 16 &&
	      __builtin_offsetof(fiemap, fm_mapped_extents) == 20 && __builtin_offsetof(fiemap, fm_extent_count) == 24);

struct fiemap_extent {
	u64 fe_logical;
	u64 fe_physical;
	u64 fe_length;
	u64 fe_reserved64[2];
	u32 fe_flags;           /* FIEMAP_EXTENT_* */
	u32 fe_reserved[3];
};
static_assert(sizeof(fiemap_extent) == 56 && __builtin_offsetof(fiemap_extent, fe_length) == 16 &&
	      __builtin_offsetof(fiemap_extent, fe_flags) == 40);

constexpr u32 FIEMAP_FLAG_SYNC = 0x1, FIEMAP_FLAG_XATTR = 0x2, FIEMAP_FLAGS_COMPAT = 0x3;
constexpr u32 FIEMAP_EXTENT_LAST = 0x1, FIEMAP_EXTENT_UNKNOWN = 0x2, FIEMAP_EXTENT_DELALLOC = 0x4,
	      FIEMAP_EXTENT_ENCODED = 0x8, FIEMAP_EXTENT_DATA_ENCRYPTED = 0x80, FIEMAP_EXTENT_NOT_ALIGNED = 0x100,
	      FIEMAP_EXTENT_DATA_INLINE = 0x200, FIEMAP_EXTENT_DATA_TAIL = 0x400, FIEMAP_EXTENT_UNWRITTEN = 0x800,
	      FIEMAP_EXTENT_MERGED = 0x1000;
/* The largest count whose array size fits in 32 bits. */
constexpr u32 FIEMAP_MAX_EXTENTS = 0xffffffffu / sizeof(fiemap_extent);

/* The request as the inode's fiemap operation sees it. */
struct fiemap_extent_info {
	u32 fi_flags;
	u32 fi_extents_mapped;
	u32 fi_extents_max;
	fiemap_extent *fi_extents_start; /* a user address */
};

/* 0, or -EBADR with fi_flags replaced by the request flags outside fs_flags. */
int fiemap_check_flags(fiemap_extent_info *fieinfo, u32 fs_flags);
/* 0 to go on, 1 when the array is full or the last extent is in, or -EFAULT. */
int fiemap_fill_next_extent(fiemap_extent_info *fieinfo, u64 logical, u64 phys, u64 len, u32 flags);

/*
 * Extent maps of filesystems that map blocks with get_block: the mapped
 * runs of [start, start + len) as merged extents, the one at the end of
 * the file flagged last; under the inode's mutex.
 */
int generic_block_fiemap(inode *i, fiemap_extent_info *fieinfo, u64 start, u64 len, get_block_t *get_block);
int __generic_block_fiemap(inode *i, fiemap_extent_info *fieinfo, loff_t start, loff_t len, get_block_t *get_block);

/* The reserve-space request. */
struct space_resv {
	s16 l_type;
	s16 l_whence; /* 0 start, 1 file position, 2 end of file */
	s64 l_start;
	s64 l_len;
	s32 l_sysid;
	u32 l_pid;
	s32 l_pad[4];
};
static_assert(sizeof(space_resv) == 48 && __builtin_offsetof(space_resv, l_start) == 8 &&
	      __builtin_offsetof(space_resv, l_len) == 16 && __builtin_offsetof(space_resv, l_pid) == 28);

/* The generic commands, then the file's own: the result of ioctl(2). */
int do_vfs_ioctl(file *filp, unsigned fd, unsigned cmd, unsigned long arg);
