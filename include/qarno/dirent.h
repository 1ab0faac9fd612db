/*
 * Directory reading: the records readdir(2), getdents(2) and
 * getdents64(2) store in user memory (o32, little-endian), and the entry
 * point that walks a directory through its file's readdir operation.
 * Padding between a name's NUL and the next record is never written.
 */
#pragma once

#include <qarno/types.h>

struct file;

/* readdir(2): one entry per call. */
struct old_user_dirent {
	u32 d_ino;    /* must fit in 32 bits */
	u32 d_offset; /* the entry's offset, low 32 bits */
	u16 d_namlen;
	char d_name[]; /* the name and a NUL */
};
static_assert(__builtin_offsetof(old_user_dirent, d_offset) == 4 &&
	      __builtin_offsetof(old_user_dirent, d_namlen) == 8 && __builtin_offsetof(old_user_dirent, d_name) == 10);

/* getdents(2): packed records of d_reclen = (name length + 15) & ~3 bytes, the type in the last byte. */
struct user_dirent {
	u32 d_ino;    /* must fit in 32 bits */
	u32 d_off;    /* the next entry's offset, low 32 bits */
	u16 d_reclen;
	char d_name[]; /* the name and a NUL; the type at d_reclen - 1 */
};
static_assert(__builtin_offsetof(user_dirent, d_off) == 4 && __builtin_offsetof(user_dirent, d_reclen) == 8 &&
	      __builtin_offsetof(user_dirent, d_name) == 10);

/* getdents64(2): packed records of d_reclen = (name length + 27) & ~7 bytes. */
struct user_dirent64 {
	u64 d_ino;
	s64 d_off;    /* the next entry's offset */
	u16 d_reclen;
	u8 d_type;    /* the inode's type bits >> 12, or 0 */
	char d_name[]; /* the name and a NUL */
};
static_assert(__builtin_offsetof(user_dirent64, d_off) == 8 && __builtin_offsetof(user_dirent64, d_reclen) == 16 &&
	      __builtin_offsetof(user_dirent64, d_type) == 18 && __builtin_offsetof(user_dirent64, d_name) == 19 &&
	      sizeof(user_dirent64) == 24);

/* Entry types as fill functions receive them: the inode's type bits >> 12. */
constexpr unsigned DT_UNKNOWN = 0, DT_FIFO = 1, DT_CHR = 2, DT_DIR = 4, DT_BLK = 6, DT_REG = 8, DT_LNK = 10,
		   DT_SOCK = 12;

/* Calls the file's readdir with fill under the directory's i_mutex: its result, -ENOTDIR or -ENOENT (removed). */
int vfs_readdir(file *f, int (*fill)(void *, const char *, int, loff_t, u64, unsigned), void *buf);
