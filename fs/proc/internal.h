/* What the files of /proc share: counted calls into an entry's operations and the parts of the root. */
#pragma once

#include <qarno/proc_fs.h>

/* Counts a call into pde's operations: false once its removal began. */
bool pde_users_inc(proc_dir_entry *pde);
/* Ends a counted call, waking a remover waiting for the last one. */
void pde_users_dec(proc_dir_entry *pde);

extern const super_operations proc_sops;
extern const inode_operations proc_root_inode_operations;
extern const file_operations proc_root_operations;
/* The inode cache "proc_inode_cache". */
void proc_init_inodecache();

struct pid_ns;
struct task_struct;
struct mm_struct;

/* What a per-process file's row hands its routine. */
union proc_op {
	int (*proc_get_link)(dentry *d, path *p);
	int (*proc_read)(task_struct *task, char *page);
	int (*proc_show)(seq_file *m, pid_ns *ns, pid *p, task_struct *task);
};

/* The task of a per-process inode with a reference, or null once it is gone. */
task_struct *get_proc_task(inode *i);
/* A new per-process inode for task on sb, owned as its credentials say; null on failure. */
inode *proc_pid_make_inode(super_block *sb, task_struct *task);
int pid_revalidate(dentry *d, unsigned flags);
int pid_getattr(vfsmount *mnt, dentry *d, kstat *stat);
int proc_setattr(dentry *d, attr_change *attr);
bool proc_fd_access_allowed(inode *i);
extern const dentry_operations pid_dentry_operations;
using instantiate_t = dentry *(inode *dir, dentry *d, task_struct *task, const void *data);
/* Emits one listing item through the dentry cache; the fill callback's result. */
int proc_fill_cache(file *f, void *cookie, filldir_t fill, const char *name, int len, instantiate_t *instantiate,
		    task_struct *task, const void *data);

/* The status files. */
int proc_pid_status(seq_file *m, pid_ns *ns, pid *p, task_struct *task);
int proc_tgid_stat(seq_file *m, pid_ns *ns, pid *p, task_struct *task);
int proc_tid_stat(seq_file *m, pid_ns *ns, pid *p, task_struct *task);
int proc_pid_statm(seq_file *m, pid_ns *ns, pid *p, task_struct *task);
/* /proc/self. */
void proc_self_init();
/* The process directories, after the tree entries of the root. */
dentry *proc_pid_lookup(inode *dir, dentry *d, unsigned flags);
int proc_pid_readdir(file *f, void *cookie, filldir_t fill);

/* The address-space files. */
extern const file_operations proc_pid_maps_operations, proc_tid_maps_operations;
extern const file_operations proc_pid_smaps_operations, proc_tid_smaps_operations;
extern const file_operations proc_clear_refs_operations;

/* Shared by the per-process directories. */
/* The number a name stands for: 0 for "", ~0u for anything that is not a plain decimal number. */
unsigned name_to_int(const dentry *d);
int pid_delete_dentry(const dentry *d);
/* Emits "." and ".." for positions 0 and 1: false when fill refused one. */
bool proc_fill_dots(file *f, void *cookie, filldir_t fill);
bool task_dumpable(task_struct *task);
/* Adds d for i with ops and revalidates it once: null, or -ENOENT when its task went meanwhile. */
dentry *proc_add_checked(dentry *d, inode *i, const dentry_operations *ops);
extern const inode_operations proc_pid_link_inode_operations;
/* The descriptor directories. */
extern const inode_operations proc_fd_inode_operations, proc_fdinfo_inode_operations;
extern const file_operations proc_fd_operations, proc_fdinfo_operations;
/* The mount tables of a process's namespace. */
extern const file_operations proc_mounts_operations, proc_mountinfo_operations, proc_mountstats_operations;
/* The namespace links. */
extern const file_operations proc_ns_dir_operations;
extern const inode_operations proc_ns_dir_inode_operations;
/* Seeking the memory files: any position, SEEK_SET and SEEK_CUR only. */
loff_t mem_lseek(file *f, loff_t offset, int orig);
extern const file_operations proc_pagemap_operations;
/* /proc/tty and its directories. */
void proc_tty_init();
