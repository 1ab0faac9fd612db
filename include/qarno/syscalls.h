/*
 * The system-call handlers whose subsystems have no header of their own
 * to declare them in, grouped by the files that define them. Each keeps
 * its own prototype; the call table (arch/mips/cpu/syscall-table.cpp)
 * adapts to it.
 */
#pragma once

#include <qarno/futex.h>
#include <qarno/types.h>

struct tms;
struct __sysctl_args;
struct rusage;
struct rlimit;
struct rlimit64;
struct sysinfo;
struct new_utsname;
struct old_utsname;
struct oldold_utsname;
struct sched_param;
struct timespec;

long sys_exit(int error_code);
/*
 * Creation copies the caller's whole frame: these entries store the static
 * registers into it, then continue in sys_fork and sys_clone (C linkage:
 * the entry is assembly on the board).
 */
extern "C" long __sys_fork();
extern "C" long sys_fork();
long sys_open(const char *filename, int flags, int mode);
long sys_waitpid(int upid, int *stat_addr, int options);
long sys_creat(const char *pathname, int mode);
long sys_getpid();
long sys_access(const char *filename, int mode);
long sys_nice(int increment);
long sys_sync();
/* pipe(2): the read end as the result, the write end in the second result register. */
long sysm_pipe();
long sys_times(tms *tbuf);
/* The break in force afterwards: a refused change leaves the old one. */
long sys_brk(unsigned long brk);
long sys_setpgid(int pid, int pgid);
long sys_olduname(oldold_utsname *name);
long sys_umask(int mask);
long sys_getppid();
long sys_getpgrp();
long sys_setsid();
long sys_sethostname(const char *name, int len);
long sys_gethostname(char *name, int len);
long sys_setrlimit(unsigned int resource, rlimit *rlim);
long sys_getrlimit(unsigned int resource, rlimit *rlim);
long sys_old_getrlimit(unsigned int resource, rlimit *rlim);
long sys_getrusage(int who, rusage *ru);
long sys_swapon(const char *specialfile, int swap_flags);
long sys_reboot(int magic1, int magic2, unsigned int cmd);
/* mmap with a byte offset (page aligned, else -EINVAL) and mmap2 with one in 4096-byte units. */
long sys_mips_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
		   unsigned long offset);
long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
		    unsigned long pgoff);
/* Unmapping what was never mapped succeeds. */
long sys_munmap(unsigned long addr, size_t len);
long sys_getpriority(int which, int who);
long sys_setpriority(int which, int who, int niceval);
long sys_syslog(int type, char *buf, int len);
long sys_uname(old_utsname *name);
long sys_wait4(int upid, int *stat_addr, int options, void *ru);
long sys_swapoff(const char *specialfile);
long sys_sysinfo(sysinfo *info);
long sys_fsync(unsigned fd);
extern "C" long __sys_clone(unsigned long clone_flags, unsigned long newsp, int *parent_tidptr, int tls,
			    int *child_tidptr);
extern "C" long sys_clone(unsigned long clone_flags, unsigned long newsp, int *parent_tidptr, int tls,
			  int *child_tidptr);
long sys_setdomainname(const char *name, int len);
long sys_newuname(new_utsname *name);
long sys_mprotect(unsigned long start, size_t len, unsigned long prot);
long sys_init_module(void *umod, unsigned long len, const char *uargs);
long sys_delete_module(const char *name_user, unsigned int flags);
long sys_getpgid(int pid);
long sys_bdflush(int func, long data);
long sys_sysfs(int option, unsigned long arg1, unsigned long arg2);
long sys_personality(unsigned int personality);
long sys_flock(unsigned fd, unsigned cmd);
long sys_msync(unsigned long start, size_t len, int flags);
long sys_getsid(int pid);
long sys_fdatasync(unsigned fd);
long sys_sysctl(__sysctl_args *args);
long sys_mlock(unsigned long start, size_t len);
long sys_munlock(unsigned long start, size_t len);
long sys_mlockall(int flags);
long sys_munlockall();
long sys_sched_setparam(int pid, sched_param *param);
long sys_sched_getparam(int pid, sched_param *param);
long sys_sched_setscheduler(int pid, int policy, sched_param *param);
long sys_sched_getscheduler(int pid);
long sys_sched_yield();
long sys_sched_get_priority_max(int policy);
long sys_sched_get_priority_min(int policy);
long sys_sched_rr_get_interval(int pid, timespec *interval);
long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
		unsigned long new_addr);
long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
long sys_mips_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff);
long sys_mincore(unsigned long start, size_t len, unsigned char *vec);
long sys_madvise(unsigned long start, size_t len, int behavior);
long sys_gettid();
long sys_readahead(int fd, loff_t offset, size_t count);
long sys_sched_setaffinity(int pid, unsigned int len, unsigned long *user_mask_ptr);
long sys_sched_getaffinity(int pid, unsigned int len, unsigned long *user_mask_ptr);
struct io_event;
struct iocb;
long sys_io_setup(unsigned nr_events, unsigned long *ctxp);
long sys_io_destroy(unsigned long ctx);
long sys_io_getevents(unsigned long ctx, long min_nr, long nr, io_event *events, const timespec *timeout);
long sys_io_submit(unsigned long ctx, long nr, iocb **iocbpp);
long sys_io_cancel(unsigned long ctx, iocb *iocb, io_event *result);
long sys_exit_group(int error_code);
long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags);
long sys_set_tid_address(int *tidptr);
long sys_fadvise64_64(int fd, loff_t offset, loff_t len, int advice);
long sys_waitid(int which, int upid, void *infop, int options, void *ru);
/* The thread pointer that RDHWR $29 reads (and UserLocal, where the processor has it). */
long sys_set_thread_area(unsigned long addr);
long sys_inotify_init();
long sys_inotify_add_watch(int fd, const char *pathname, u32 mask);
long sys_inotify_rm_watch(int fd, int wd);
long sys_openat(int dfd, const char *filename, int flags, int mode);
long sys_faccessat(int dfd, const char *filename, int mode);
long sys_unshare(unsigned long unshare_flags);
long sys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned flags);
long sys_sync_file_range2(int fd, unsigned flags, loff_t offset, loff_t nbytes);
long sys_getcpu(unsigned int *cpu, unsigned int *node, void *cache);
long sys_ioprio_set(int which, int who, int ioprio);
long sys_ioprio_get(int which, int who);
long sys_eventfd(unsigned count);
long sys_eventfd2(unsigned count, int flags);
long sys_inotify_init1(int flags);
long sys_prlimit64(int pid, unsigned int resource, const rlimit64 *new_rlim, rlimit64 *old_rlim);
long sys_syncfs(int fd);
long sys_setns(int fd, int nstype);
long sys_process_vm_readv(int pid, const struct iovec *lvec, unsigned long liovcnt, const struct iovec *rvec,
			  unsigned long riovcnt, unsigned long flags);
long sys_process_vm_writev(int pid, const struct iovec *lvec, unsigned long liovcnt, const struct iovec *rvec,
			   unsigned long riovcnt, unsigned long flags);
long sys_finit_module(int fd, const char *uargs, int flags);

/* Descriptors, reading, writing and seeking (fs/file.cpp, fs/open.cpp, fs/read_write.cpp). */
struct iovec;
long sys_close(unsigned fd);
long sys_vhangup();
long sys_dup(unsigned fildes);
long sys_dup2(unsigned oldfd, unsigned newfd);
long sys_dup3(unsigned oldfd, unsigned newfd, int flags);
long sys_read(unsigned fd, char *buf, size_t count);
long sys_write(unsigned fd, const char *buf, size_t count);
long sys_pread64(unsigned fd, char *buf, size_t count, loff_t pos);
long sys_pwrite64(unsigned fd, const char *buf, size_t count, loff_t pos);
long sys_readv(unsigned long fd, const iovec *vec, unsigned long vlen);
long sys_writev(unsigned long fd, const iovec *vec, unsigned long vlen);
long sys_preadv(unsigned long fd, const iovec *vec, unsigned long vlen, unsigned long pos_l, unsigned long pos_h);
long sys_pwritev(unsigned long fd, const iovec *vec, unsigned long vlen, unsigned long pos_l, unsigned long pos_h);
long sys_lseek(unsigned fd, long offset, unsigned whence);
long sys_llseek(unsigned fd, unsigned long offset_high, unsigned long offset_low, loff_t *result, unsigned whence);
long sys_sendfile(int out_fd, int in_fd, long *offset, size_t count);
long sys_sendfile64(int out_fd, int in_fd, loff_t *offset, size_t count);
long sys_splice(int fd_in, loff_t *off_in, int fd_out, loff_t *off_out, size_t len, unsigned flags);
long sys_tee(int fdin, int fdout, size_t len, unsigned flags);
long sys_vmsplice(int fd, const iovec *iov, unsigned long nr_segs, unsigned flags);

/* Sizes, preallocation and directory changes (fs/open.cpp). */
long sys_truncate(const char *path, long length);
long sys_truncate64(const char *path, loff_t length);
long sys_ftruncate(unsigned fd, unsigned long length);
long sys_ftruncate64(unsigned fd, loff_t length);
long sys_fallocate(int fd, int mode, loff_t offset, loff_t len);
long sys_chdir(const char *filename);
long sys_fchdir(unsigned fd);
long sys_chroot(const char *filename);

/* Making, linking, renaming and removing names (fs/namespace_ops.cpp). */
long sys_mknodat(int dfd, const char *filename, int mode, unsigned dev);
long sys_mknod(const char *filename, int mode, unsigned dev);
long sys_mkdirat(int dfd, const char *pathname, int mode);
long sys_mkdir(const char *pathname, int mode);
long do_rmdir(int dfd, const char *pathname);
long do_unlinkat(int dfd, const char *pathname);
long sys_rmdir(const char *pathname);
long sys_unlink(const char *pathname);
long sys_unlinkat(int dfd, const char *pathname, int flag);
long sys_symlinkat(const char *oldname, int newdfd, const char *newname);
long sys_symlink(const char *oldname, const char *newname);
long sys_linkat(int olddfd, const char *oldname, int newdfd, const char *newname, int flags);
long sys_link(const char *oldname, const char *newname);
long sys_renameat(int olddfd, const char *oldname, int newdfd, const char *newname);
long sys_rename(const char *oldname, const char *newname);

/* Mounting and unmounting (fs/mount_calls.cpp). */
long sys_mount(const char *dev_name, const char *dir_name, const char *type, unsigned long flags, void *data);
long sys_umount(const char *name, int flags);
long sys_oldumount(const char *name);
long sys_pivot_root(const char *new_root, const char *put_old);

/* Extended attributes (fs/xattr.cpp). */
long sys_setxattr(const char *pathname, const char *name, const void *value, size_t size, int flags);
long sys_lsetxattr(const char *pathname, const char *name, const void *value, size_t size, int flags);
long sys_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);
long sys_getxattr(const char *pathname, const char *name, void *value, size_t size);
long sys_lgetxattr(const char *pathname, const char *name, void *value, size_t size);
long sys_fgetxattr(int fd, const char *name, void *value, size_t size);
long sys_listxattr(const char *pathname, char *list, size_t size);
long sys_llistxattr(const char *pathname, char *list, size_t size);
long sys_flistxattr(int fd, char *list, size_t size);
long sys_removexattr(const char *pathname, const char *name);
long sys_lremovexattr(const char *pathname, const char *name);
long sys_fremovexattr(int fd, const char *name);

/* Mode, owner and times (fs/mode_owner.cpp, fs/utimes.cpp). */
struct timespec;
struct timeval;
struct utimbuf;
long sys_fchmodat(int dfd, const char *filename, unsigned mode);
long sys_chmod(const char *filename, unsigned mode);
long sys_fchmod(unsigned fd, unsigned mode);
long sys_fchownat(int dfd, const char *filename, u32 user, u32 group, int flag);
long sys_chown(const char *filename, u32 user, u32 group);
long sys_lchown(const char *filename, u32 user, u32 group);
long sys_fchown(unsigned fd, u32 user, u32 group);
long sys_utimensat(int dfd, const char *filename, const timespec *utimes, int flags);
long sys_futimesat(int dfd, const char *filename, const timeval *utimes);
long sys_utimes(const char *filename, const timeval *utimes);
long sys_utime(const char *filename, const utimbuf *times);

/* File status and filesystem statistics (fs/stat.cpp, fs/statfs.cpp). */
struct stat;
struct stat64;
struct statfs;
struct statfs64;
struct ustat;
long sys_newstat(const char *filename, stat *ubuf);
long sys_newlstat(const char *filename, stat *ubuf);
long sys_newfstat(unsigned fd, stat *ubuf);
long sys_stat64(const char *filename, stat64 *ubuf);
long sys_lstat64(const char *filename, stat64 *ubuf);
long sys_fstat64(unsigned long fd, stat64 *ubuf);
long sys_fstatat64(int dfd, const char *filename, stat64 *ubuf, int flag);
long sys_readlinkat(int dfd, const char *pathname, char *buf, int bufsiz);
long sys_readlink(const char *path, char *buf, int bufsiz);
long sys_statfs(const char *pathname, statfs *buf);
long sys_fstatfs(unsigned fd, statfs *buf);
long sys_statfs64(const char *pathname, size_t sz, statfs64 *buf);
long sys_fstatfs64(unsigned fd, size_t sz, statfs64 *buf);
long sys_ustat(unsigned dev, ustat *ubuf);

/* The working directory's text (fs/d_path.cpp). */
long sys_getcwd(char *buf, unsigned long size);

/* ioctl's generic layer (fs/ioctl.cpp). */
long sys_ioctl(unsigned fd, unsigned cmd, unsigned long arg);

/* Directory reading (fs/readdir.cpp). */
struct old_user_dirent;
struct user_dirent;
struct user_dirent64;
long sys_old_readdir(unsigned fd, old_user_dirent *dirent, unsigned count);
long sys_getdents(unsigned fd, user_dirent *dirent, unsigned count);
long sys_getdents64(unsigned fd, user_dirent64 *dirent, unsigned count);
