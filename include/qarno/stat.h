/*
 * File status: the kernel's record of one file's attributes, filled by
 * the inode's getattr or generic_fillattr, and the two o32 user records
 * it is copied to; filesystem statistics and their user records.
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/time.h>
#include <qarno/types.h>

struct dentry;
struct inode;
struct path;
struct vfsmount;

struct kstat {
	u64 ino;
	dev_t dev; /* the super block's */
	u16 mode;
	unsigned nlink;
	u32 uid, gid;
	dev_t rdev;
	loff_t size;
	timespec atime, mtime, ctime;
	unsigned long blksize; /* 1 << i_blkbits */
	u64 blocks;            /* 512-byte units */
};

/* The old user record: values that do not fit are refused with -EOVERFLOW. Reserved words are 0. */
struct stat {
	u32 st_dev; /* old encoding */
	u32 st_pad1[3];
	u32 st_ino;
	u32 st_mode;
	u32 st_nlink;
	u32 st_uid, st_gid;
	u32 st_rdev; /* old encoding */
	u32 st_pad2[2];
	s32 st_size;
	u32 st_pad3;
	s32 st_atime, st_atime_nsec, st_mtime, st_mtime_nsec, st_ctime, st_ctime_nsec;
	u32 st_blksize;
	u32 st_blocks;
	u32 st_pad4[14];
};
static_assert(sizeof(stat) == 144);
static_assert(__builtin_offsetof(stat, st_ino) == 16 && __builtin_offsetof(stat, st_rdev) == 36 &&
	      __builtin_offsetof(stat, st_size) == 48 && __builtin_offsetof(stat, st_atime) == 56 &&
	      __builtin_offsetof(stat, st_ctime_nsec) == 76 && __builtin_offsetof(stat, st_blksize) == 80 &&
	      __builtin_offsetof(stat, st_blocks) == 84 && __builtin_offsetof(stat, st_pad4) == 88);

/* The 64-bit user record; 64-bit fields low word first. */
struct stat64 {
	u32 st_dev; /* new encoding */
	u32 st_pad0[3];
	u64 st_ino;
	u32 st_mode;
	u32 st_nlink;
	u32 st_uid, st_gid;
	u32 st_rdev; /* new encoding */
	u32 st_pad1[3];
	s64 st_size;
	s32 st_atime, st_atime_nsec, st_mtime, st_mtime_nsec, st_ctime, st_ctime_nsec;
	u32 st_blksize;
	u32 st_pad2;
	s64 st_blocks;
};
static_assert(sizeof(stat64) == 104);
static_assert(__builtin_offsetof(stat64, st_ino) == 16 && __builtin_offsetof(stat64, st_mode) == 24 &&
	      __builtin_offsetof(stat64, st_rdev) == 40 && __builtin_offsetof(stat64, st_size) == 56 &&
	      __builtin_offsetof(stat64, st_atime) == 64 && __builtin_offsetof(stat64, st_ctime_nsec) == 84 &&
	      __builtin_offsetof(stat64, st_blksize) == 88 && __builtin_offsetof(stat64, st_blocks) == 96);

/* AT_NO_AUTOMOUNT: accepted by the status calls, which never automount their last component. */
constexpr unsigned AT_NO_AUTOMOUNT = 0x800;

void generic_fillattr(inode *i, kstat *stat);
/* The inode's getattr, or generic_fillattr: 0 or a negative error. */
int vfs_getattr(const path *p, kstat *stat);
/* flags: AT_SYMLINK_NOFOLLOW, AT_NO_AUTOMOUNT, AT_EMPTY_PATH; others give -EINVAL. */
int vfs_fstatat(int dfd, const char *uname, kstat *stat, int flags);
int vfs_stat(const char *uname, kstat *stat);
int vfs_lstat(const char *uname, kstat *stat);
/* Path-only descriptors included. */
int vfs_fstat(unsigned fd, kstat *stat);
/* 0, -EOVERFLOW or -EFAULT. */
int cp_new_stat(const kstat *stat, ::stat *ubuf);
int cp_new_stat64(const kstat *stat, ::stat64 *ubuf);

/* An inode's allocated bytes: i_blocks 512-byte units plus i_bytes (below 512) more. */
void __inode_add_bytes(inode *i, loff_t bytes);
void inode_add_bytes(inode *i, loff_t bytes);
void inode_sub_bytes(inode *i, loff_t bytes);
loff_t inode_get_bytes(inode *i);
void inode_set_bytes(inode *i, loff_t bytes);

/* A filesystem's statistics, zeroed before its statfs fills them. */
struct kstatfs {
	long f_type;  /* magic number */
	long f_bsize;
	u64 f_blocks, f_bfree, f_bavail;
	u64 f_files, f_ffree; /* ~0 when unknown */
	s32 f_fsid[2];
	long f_namelen;
	long f_frsize; /* 0 from the filesystem: f_bsize */
	long f_flags;  /* ST_*, computed from the mount */
	long f_spare[5];
};

/* Reported mount flags. */
constexpr long ST_RDONLY = 0x1, ST_NOSUID = 0x2, ST_NODEV = 0x4, ST_NOEXEC = 0x8, ST_SYNCHRONOUS = 0x10,
	       ST_VALID = 0x20, ST_MANDLOCK = 0x40, ST_NOATIME = 0x400, ST_NODIRATIME = 0x800,
	       ST_RELATIME = 0x1000;

/* The o32 user record of statfs: 32-bit counts, refused with -EOVERFLOW when they do not fit. */
struct statfs {
	u32 f_type, f_bsize, f_frsize;
	u32 f_blocks, f_bfree, f_files, f_ffree, f_bavail;
	s32 f_fsid[2];
	u32 f_namelen, f_flags;
	u32 f_spare[5];
};
static_assert(sizeof(statfs) == 68);
static_assert(__builtin_offsetof(statfs, f_blocks) == 12 && __builtin_offsetof(statfs, f_files) == 20 &&
	      __builtin_offsetof(statfs, f_bavail) == 28 && __builtin_offsetof(statfs, f_fsid) == 32 &&
	      __builtin_offsetof(statfs, f_namelen) == 40 && __builtin_offsetof(statfs, f_spare) == 48);

/* The o32 user record of statfs64. */
struct statfs64 {
	u32 f_type, f_bsize, f_frsize;
	u32 __pad;
	u64 f_blocks, f_bfree, f_files, f_ffree, f_bavail;
	s32 f_fsid[2];
	u32 f_namelen, f_flags;
	u32 f_spare[5];
	u32 __pad2;
};
static_assert(sizeof(statfs64) == 96);
static_assert(__builtin_offsetof(statfs64, f_blocks) == 16 && __builtin_offsetof(statfs64, f_files) == 32 &&
	      __builtin_offsetof(statfs64, f_bavail) == 48 && __builtin_offsetof(statfs64, f_fsid) == 56 &&
	      __builtin_offsetof(statfs64, f_namelen) == 64 && __builtin_offsetof(statfs64, f_flags) == 68 &&
	      __builtin_offsetof(statfs64, f_spare) == 72 && __builtin_offsetof(statfs64, __pad2) == 92);

struct ustat {
	u32 f_tfree, f_tinode; /* free blocks and inodes, low 32 bits */
	char f_fname[6], f_fpack[6];
};
static_assert(sizeof(ustat) == 20 && __builtin_offsetof(ustat, f_fname) == 8 && __builtin_offsetof(ustat, f_fpack) == 14);

/* -ENOSYS without a statfs operation. */
int statfs_by_dentry(dentry *d, kstatfs *buf);
/* With the mount's flags. */
int vfs_statfs(const path *p, kstatfs *buf);
int user_statfs(const char *uname, kstatfs *buf);
int fd_statfs(unsigned fd, kstatfs *buf);
/* The mounted instance on dev: -EINVAL when none. */
int vfs_ustat(dev_t dev, kstatfs *buf);
