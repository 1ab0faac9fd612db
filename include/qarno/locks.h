/*
 * File locks and leases (fs/locks.cpp): POSIX record locks owned by an
 * open-file table, flock locks owned by an open file, and leases, all on
 * one list per inode (leases first, then flock locks, then POSIX locks);
 * what the filesystem core calls at open, transfer, truncation and close,
 * and the hooks of lock managers.
 *
 * Locks: every list is changed under lock_flocks(), which on this
 * uniprocessor build without preemption does nothing; a sequence between
 * sleeping points is atomic.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/wait.h>

struct fasync_struct;
struct pid;
struct seq_file;
struct seq_operations;

/* Mandatory locking applies: the super block says so and the mode is set-group-ID without group-execute. */
inline bool mandatory_lock(const inode *i)
{
	return (i->i_sb->s_flags & MS_MANDLOCK) && (i->i_mode & (S_ISGID | 0x8)) == S_ISGID;
}

constexpr int FLOCK_VERIFY_READ = 1, FLOCK_VERIFY_WRITE = 2;

constexpr int F_RDLCK = 0, F_WRLCK = 1, F_UNLCK = 2;
/* flock operations; LOCK_MAND with LOCK_READ and LOCK_WRITE is a share mode, not a lock. */
constexpr unsigned LOCK_SH = 1, LOCK_EX = 2, LOCK_NB = 4, LOCK_UN = 8, LOCK_MAND = 0x20, LOCK_READ = 0x40,
		   LOCK_WRITE = 0x80;
constexpr loff_t OFFSET_MAX = 0x7fffffffffffffffll;
/* The lock routines' answer when the request was queued to wait. */
constexpr int FILE_LOCK_DEFERRED = 1;
/* A lock manager's cancel command. */
constexpr unsigned F_CANCELLK = 1029;

constexpr unsigned FLK_POSIX = 0x1, FLK_FLOCK = 0x2, FLK_ACCESS = 0x8, FLK_EXISTS = 0x10, FLK_LEASE = 0x20,
		   FLK_CLOSE = 0x40, FLK_SLEEP = 0x80, FLK_DOWNGRADE_PENDING = 0x100, FLK_UNLOCK_PENDING = 0x200;

struct file_lock;

struct file_lock_operations {
	void (*copy)(file_lock *dst, file_lock *src);
	void (*release_private)(file_lock *fl);
};

struct lock_manager_operations {
	int (*compare_owner)(file_lock *a, file_lock *b);
	void (*notify)(file_lock *fl);
	int (*grant)(file_lock *fl, file_lock *conf, int result);
	void (*lm_break)(file_lock *fl);
	int (*change)(file_lock **pos, int type);
};

struct file_lock {
	file_lock *fl_inode_next;  /* the inode's list; for a blocked request: what it waits on */
	list_head fl_global_link;  /* file_lock_list, or blocked_list for a waiting POSIX request */
	list_head fl_waiters;      /* a lock's blocked requests; a request's link among them */
	void *fl_owner;            /* POSIX: the open-file table */
	unsigned fl_flags;         /* FLK_* */
	u8 fl_type;                /* F_*; for share modes the LOCK_MAND bits */
	unsigned fl_pid;           /* thread-group id of the maker */
	::pid *fl_pid_ref;         /* the maker's thread-group pid, while inserted */
	wait_queue_head fl_wait;
	file *fl_file;
	loff_t fl_start, fl_end;   /* inclusive; OFFSET_MAX: to the end of the file */
	fasync_struct *fl_fasync;  /* a lease holder's SIGIO entry */
	unsigned long fl_break_deadline, fl_downgrade_deadline; /* jiffies; 0: none */
	const file_lock_operations *fl_ops;
	const lock_manager_operations *fl_lm_ops;
	u8 fl_private[20];
};

/* The user records of fcntl: the o32 one and the 64-bit one. */
struct flock32 {
	s16 l_type, l_whence;
	s32 l_start, l_len;
	s32 l_sysid, l_pid;
	s32 pad[4];
};
static_assert(sizeof(flock32) == 36 && __builtin_offsetof(flock32, l_pid) == 16);
struct flock64 {
	s16 l_type, l_whence;
	u32 pad0;
	s64 l_start, l_len;
	s32 l_pid;
	u32 pad1;
};
static_assert(sizeof(flock64) == 32 && __builtin_offsetof(flock64, l_start) == 8 &&
	      __builtin_offsetof(flock64, l_pid) == 24);

/* /proc/sys/fs/leases-enable and lease-break-time (seconds). */
extern int leases_enable, lease_break_time;

inline void lock_flocks() {}
inline void unlock_flocks() {}

/* "file_lock_cache" (core initcall); /proc/locks (device initcall). */
int filelock_init();
int proc_locks_init();
/* The walk of /proc/locks over every inserted lock; its private data is a 64-bit line counter. */
extern const seq_operations locks_seq_operations;

file_lock *locks_alloc_lock();
void locks_free_lock(file_lock *fl);
void locks_init_lock(file_lock *fl);
void locks_release_private(file_lock *fl);
void __locks_copy_lock(file_lock *dst, const file_lock *src);
void locks_copy_lock(file_lock *dst, file_lock *src);

/* 0, FILE_LOCK_DEFERRED (queued on the conflict) or an error; a conflict is copied to conflock. */
int posix_lock_file(file *f, file_lock *fl, file_lock *conflock);
int posix_lock_file_wait(file *f, file_lock *fl);
int flock_lock_file_wait(file *f, file_lock *fl);
/* fl becomes the first conflicting lock, or its type F_UNLCK. */
void posix_test_lock(file *f, file_lock *fl);
int vfs_test_lock(file *f, file_lock *fl);
int vfs_lock_file(file *f, unsigned cmd, file_lock *fl, file_lock *conf);
int vfs_cancel_lock(file *f, file_lock *fl);
int posix_unblock_lock(file *f, file_lock *waiter);

void locks_remove_posix(file *f, void *owner);
void locks_remove_flock(file *f);
/* 0, or the error of a lock of another owner over [offset, offset + count). */
int locks_mandatory_area(int read_write, inode *i, file *f, loff_t offset, size_t count);
/* -EAGAIN when another open-file table holds a POSIX lock on the inode. */
int locks_mandatory_locked(inode *i);
inline int locks_verify_locked(inode *i) { return mandatory_lock(i) ? locks_mandatory_locked(i) : 0; }
/* 1 when the range may be read (written) past the inode's locks, else 0. */
int lock_may_read(inode *i, loff_t start, unsigned long len);
int lock_may_write(inode *i, loff_t start, unsigned long len);

/* Waits out leases that conflict with mode (O_* access bits): 0 or an error. */
int __break_lease(inode *i, unsigned mode);
inline int break_lease(inode *i, unsigned mode) { return i->i_flock ? __break_lease(i, mode) : 0; }
int generic_setlease(file *f, long type, file_lock **lease);
int vfs_setlease(file *f, long type, file_lock **lease);
int lease_modify(file_lock **pos, int type);
/* The modification time to report: now while a write lease is held. */
void lease_get_mtime(inode *i, timespec *time);

/* The fcntl lock, lease and notification commands: a result or -errno. */
long fcntl_getlk(file *f, void *ulock);
long fcntl_setlk(int fd, file *f, unsigned cmd, void *ulock);
long fcntl_getlk64(file *f, void *ulock);
long fcntl_setlk64(int fd, file *f, unsigned cmd, void *ulock);
long fcntl_getlease(file *f);
long fcntl_setlease(int fd, file *f, long arg);
