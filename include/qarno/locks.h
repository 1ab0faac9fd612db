/*
 * File locks and leases as the filesystem core meets them (fs/locks.cpp,
 * not built yet: standins/fs/locks.cpp): locks an owner or a file gives
 * up at close, the mandatory-lock test of a transfer or size change, and
 * the breaking of leases at open and truncation.
 */
#pragma once

#include <qarno/fs.h>

/* Mandatory locking applies: the super block says so and the mode is set-group-ID without group-execute. */
inline bool mandatory_lock(const inode *i)
{
	return (i->i_sb->s_flags & MS_MANDLOCK) && (i->i_mode & (S_ISGID | 0x8)) == S_ISGID;
}

constexpr int FLOCK_VERIFY_READ = 1, FLOCK_VERIFY_WRITE = 2;

void locks_remove_posix(file *f, void *owner);
void locks_remove_flock(file *f);
/* 0, or the error of a lock of another owner over [offset, offset + count). */
int locks_mandatory_area(int read_write, inode *i, file *f, loff_t offset, size_t count);
/* Waits out leases that conflict with mode (O_* access bits): 0 or an error. */
int __break_lease(inode *i, unsigned mode);
inline int break_lease(inode *i, unsigned mode) { return i->i_flock ? __break_lease(i, mode) : 0; }

/* The fcntl lock, lease and notification commands: a result or -errno. */
long fcntl_getlk(file *f, void *ulock);
long fcntl_setlk(int fd, file *f, unsigned cmd, void *ulock);
long fcntl_getlk64(file *f, void *ulock);
long fcntl_setlk64(int fd, file *f, unsigned cmd, void *ulock);
long fcntl_getlease(file *f);
long fcntl_setlease(int fd, file *f, long arg);
