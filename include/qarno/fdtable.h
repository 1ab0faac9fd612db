/*
 * Descriptor tables: a task's open files by number. Tasks created with
 * CLONE_FILES share one table; fork copies it. The first 32 descriptors
 * live in the record itself; growth replaces the current fd table with a
 * larger one and frees the old after a grace period, because lookups read
 * it without a lock.
 *
 * Invariants: a non-null file pointer has its open bit set; an open bit
 * with a null pointer is a reserved descriptor (allocated, not yet
 * installed); no free descriptor lies below next_fd.
 *
 * Locks: the table lock is empty on this processor without kernel
 * preemption: nothing sleeps between a read of the table and its update
 * except growth and closing, which read the current table again after.
 * [a] atomic; [r] read under RCU.
 */
#pragma once

#include <qarno/rcupdate.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct file;
struct task_struct;

constexpr unsigned NR_OPEN_DEFAULT = 32;

struct fdtable {
	unsigned max_fds;         /* 32 for the embedded table, else a multiple of 32 */
	file **fd;                /* [r] max_fds pointers; null: not installed */
	unsigned long *close_on_exec;
	unsigned long *open_fds;
	rcu_callback rcu;
	fdtable *next;            /* in the deferred-free chain */
};

struct files_struct {
	int count;                /* [a] tasks and temporary holders */
	fdtable *fdt;             /* [r] the embedded fdtab or a larger one */
	fdtable fdtab;
	int next_fd;
	unsigned long close_on_exec_init[1];
	unsigned long open_fds_init[1];
	file *fd_array[NR_OPEN_DEFAULT];
};

/* "files_cache", made with the task caches. */
struct kmem_cache;
extern kmem_cache *files_cachep;
/* The boot task's table. */
extern files_struct init_files;
/* fs.nr_open: the largest capacity a table may grow to, and its bounds. */
extern int sysctl_nr_open, sysctl_nr_open_min, sysctl_nr_open_max;

inline fdtable *files_fdtable(files_struct *files) { return files->fdt; }
/* The file at fd of files, or null; no reference. */
file *fcheck_files(files_struct *files, unsigned fd);

/* On the current task's table unless one is passed. */
int __alloc_fd(files_struct *files, unsigned start, unsigned end, unsigned flags);
/* The lowest free descriptor, close-on-exec with O_CLOEXEC: -EMFILE or -ENOMEM. */
int get_unused_fd_flags(unsigned flags);
inline int get_unused_fd() { return get_unused_fd_flags(0); }
void put_unused_fd(unsigned fd);
/* Stores f (its reference handed over) at a reserved descriptor. */
void __fd_install(files_struct *files, unsigned fd, file *f);
void fd_install(unsigned fd, file *f);
/* With a null file closes fd; otherwise makes fd refer to f. */
int replace_fd(unsigned fd, file *f, unsigned flags);
int __close_fd(files_struct *files, unsigned fd);
void set_close_on_exec(unsigned fd, int flag);
bool get_close_on_exec(unsigned fd);
/* F_DUPFD: the lowest free descriptor from from on, referring to f. */
int f_dupfd(unsigned from, file *f, unsigned flags);

/* fork's copy: a new table, or null with *errorp -ENOMEM or -EMFILE. */
files_struct *dup_fd(files_struct *oldf, int *errorp);
/* Shares (CLONE_FILES) or copies the current table for tsk: 0 or an error. */
int copy_files(unsigned long clone_flags, task_struct *tsk);
/* A private copy of a shared current table, the old one in *displaced for the caller to drop (else null): 0 or an error. */
int unshare_files(files_struct **displaced);
files_struct *get_files_struct(task_struct *task);
void put_files_struct(files_struct *files);
void reset_files_struct(files_struct *files);
void exit_files(task_struct *tsk);
/* exec: closes every close-on-exec descriptor. */
void do_close_on_exec(files_struct *files);
/* The first non-zero result of f(arg, file, fd) over the installed descriptors from n on, or 0. */
int iterate_fd(files_struct *files, unsigned n, int (*f)(const void *, file *, unsigned), const void *arg);
void files_defer_init();
