/*
 * Open files: their allocation under fs.file-max, references and the final
 * release; binding a file to a dentry and closing it; the lookups by
 * descriptor; reading, writing and seeking; truncation and preallocation.
 *
 * Lifecycle of a file: allocated (count 1, no operations) -> opened
 * (do_dentry_open: on its super block's s_files) -> last fput (off the
 * list) -> final release, as task work of the task that dropped it or, for
 * kernel threads and interrupts, on the system work queue -> freed after a
 * grace period, because descriptor lookups may still read it. A file that
 * never opened goes back through put_filp, without release steps.
 *
 * Locks: the per-super-block list lock is empty on this processor; the
 * count and the inode's i_writecount are atomic.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/module.h>
#include <qarno/types.h>

struct cred;
struct dentry;
struct file;
struct file_operations;
struct inode;
struct iovec;
struct path;
struct super_block;
struct ctl_table;

/* /proc/sys/fs/file-nr: files allocated (refreshed when read), 0, and the limit (file-max). */
struct files_stat_struct {
	unsigned long nr_files;
	unsigned long nr_free_files;
	unsigned long max_files;
};
extern files_stat_struct files_stat;
/* The file-nr handler: refreshes the count, then the unsigned-long vector handler. */
int proc_nr_files(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
unsigned long get_max_files();
/* Files allocated and not yet handed to the grace-period free. */
long long get_nr_files();

/* The transfer limit of one call: the largest page-aligned signed count. */
constexpr size_t MAX_RW_COUNT = 0x7ffff000;

/* Open-file records (fs/file_table.cpp). */

/* A zeroed file with the caller's credentials, or -ENFILE (the limit, unless CAP_SYS_ADMIN) or -ENOMEM. */
file *get_empty_filp();
/* Takes over the path's references; mode FMODE_*. A file or an error pointer. */
file *alloc_file(const path *p, unsigned mode, const file_operations *fop);
inline file *get_file(file *f)
{
	__atomic_fetch_add(&f->f_count, 1, __ATOMIC_RELAXED);
	return f;
}
void fput(file *f);
/* Kernel threads only: the final release runs before it returns. */
void __fput_sync(file *f);
/* Gives back a file that never opened. */
void put_filp(file *f);
/* Runs the releases waiting for the work queue, now. */
void flush_delayed_fput();
void file_sb_list_add(file *f, super_block *sb);
void file_sb_list_del(file *f);
/* Remount read-only: open regular files of sb stop being writable. */
void mark_files_ro(super_block *sb);
void files_init(unsigned long mempages);

/* The table's owner pinned, or null when the module is going away (or fop is null). */
inline const file_operations *fops_get(const file_operations *fop)
{
	return fop && try_module_get(fop->owner) ? fop : nullptr;
}

/* Lookups by descriptor (fs/file.cpp): a file or null. Path-only files only through the raw forms. */
file *fget(unsigned fd);
file *fget_raw(unsigned fd);
/* The file at fd with a reference when its operations are fops: else -EBADF, or -EINVAL for another kind. */
file *fget_of_kind(int fd, const file_operations *fops);
/* No reference when the table is not shared (*fput_needed 0); otherwise one, dropped by fput_light. */
file *fget_light(unsigned fd, int *fput_needed);
file *fget_raw_light(unsigned fd, int *fput_needed);
inline void fput_light(file *f, int fput_needed)
{
	if (fput_needed)
		fput(f);
}

/* Set-up and close (fs/open.cpp). */

/* An atomic increment unless the count is negative (a running program's text): 0 or -ETXTBSY. */
int get_write_access(inode *i);
void put_write_access(inode *i);
/* The opposite: refuse writers, unless some have it already (-ETXTBSY). */
int deny_write_access(file *f);
void allow_write_access(file *f);
/* f_flags and f_path set: binds the file and calls open (or the table's): 0 or an error, and then no path. */
int do_dentry_open(file *f, int (*open)(inode *, file *));
/* *opened must not have FILE_OPENED; sets it on success. */
int finish_open(file *f, dentry *d, int (*open)(inode *, file *), int *opened);
int finish_no_open(file *f, dentry *d);
/* A new file for path, which keeps its own references: a file or an error pointer. */
file *dentry_open(const path *p, unsigned flags, const cred *c);
int open_check_o_direct(file *f);
int generic_file_open(inode *i, file *f);
int nonseekable_open(inode *i, file *f);
/* The flush's result; drops the caller's reference. */
int filp_close(file *f, void *owner);

/* Truncation and preallocation; 0 or a negative error. */
int do_truncate(dentry *d, loff_t length, unsigned time_attrs, file *filp);
int vfs_truncate(const path *p, loff_t length);
long do_sys_ftruncate(unsigned fd, loff_t length, int small);
int do_fallocate(file *f, int mode, loff_t offset, loff_t len);
constexpr int FALLOC_FL_KEEP_SIZE = 0x1, FALLOC_FL_PUNCH_HOLE = 0x2;

/* Reading, writing and seeking (fs/read_write.cpp). */

constexpr int SEEK_SET = 0, SEEK_CUR = 1, SEEK_END = 2, SEEK_DATA = 3, SEEK_HOLE = 4, SEEK_MAX = SEEK_HOLE;
constexpr int READ = 0, WRITE = 1;

/* The count to use (cut to MAX_RW_COUNT) or an error. */
int rw_verify_area(int rw, file *f, const loff_t *pos, size_t count);
ssize_t vfs_read(file *f, char *buf, size_t count, loff_t *pos);
ssize_t vfs_write(file *f, const char *buf, size_t count, loff_t *pos);
ssize_t vfs_readv(file *f, const iovec *vec, unsigned long vlen, loff_t *pos);
ssize_t vfs_writev(file *f, const iovec *vec, unsigned long vlen, loff_t *pos);
/* A kernel buffer, with no mode or range check. */
ssize_t __kernel_write(file *f, const char *buf, size_t count, loff_t *pos);
ssize_t kernel_write(file *f, const char *buf, size_t count, loff_t pos);
ssize_t do_sync_read(file *f, char *buf, size_t len, loff_t *ppos);
ssize_t do_sync_write(file *f, const char *buf, size_t len, loff_t *ppos);
/*
 * Copies and checks a user segment array (type READ or WRITE; -1 skips
 * the address check): the total, cut to MAX_RW_COUNT, or an error. *ret_pointer
 * is fast_pointer or a kmalloc'd array the caller frees.
 */
ssize_t rw_copy_check_uvector(int type, const iovec *uvector, unsigned long nr_segs, unsigned long fast_segs,
			      iovec *fast_pointer, iovec **ret_pointer);
constexpr unsigned long UIO_FASTIOV = 8, UIO_MAXIOV = 1024;

loff_t vfs_llseek(file *f, loff_t offset, int whence);
loff_t no_llseek(file *f, loff_t offset, int whence);
loff_t noop_llseek(file *f, loff_t offset, int whence);
loff_t default_llseek(file *f, loff_t offset, int whence);
loff_t generic_file_llseek(file *f, loff_t offset, int whence);
loff_t generic_file_llseek_size(file *f, loff_t offset, int whence, loff_t maxsize, loff_t eof);
