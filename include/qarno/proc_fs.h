/*
 * /proc: a tree of entries (files, directories, links) that subsystems
 * publish, shown by the "proc" filesystem. An entry lives while the tree
 * or an inode holds a use count; its owner's operations are entered only
 * between counted calls, so a remover can wait for them and afterwards
 * none of them runs again.
 *
 * Locks: [T] the tree lock (empty on this uniprocessor without
 * preemption: no walk of the sibling lists sleeps); [U] the entry's
 * unload lock (likewise empty, its fields only change between sleeps);
 * [a] atomic; [I] set at creation.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct completion;
struct ctl_table;
struct ctl_table_header;
struct net;
struct pid;
struct pid_ns;
struct task_struct;
struct seq_file;
struct sigset_t;

/* The old page interface: fill page from off (or set *start), set *eof at the end; the bytes or an error. */
using read_proc_t = int(char *page, char **start, loff_t off, int count, int *eof, void *data);
using write_proc_t = int(file *f, const char *buffer, unsigned long count, void *data);

/* A file opened through an entry whose operations have a release: the remover may have to call it. */
struct proc_entry_opener {
	inode *ino;
	file *f;
	int (*release)(inode *, file *);
	list_head lh;
};

struct proc_dir_entry {
	unsigned low_ino;            /* [I] 0xf0000000 + id; 1 for proc_root */
	u16 mode;
	unsigned nlink;              /* [T] */
	u32 uid, gid;
	loff_t size;
	const inode_operations *proc_iops;
	const file_operations *proc_fops; /* [U] null once removal began */
	proc_dir_entry *next, *parent, *subdir; /* [T] */
	void *data;                  /* the owner's; a link's own copy of its target */
	read_proc_t *read_proc;
	write_proc_t *write_proc;
	int count;                   /* [a] use count: the tree's one, one per inode */
	int pde_users;               /* [U] calls inside proc_fops */
	completion *pde_unload_completion; /* [U] a remover waiting for pde_users to reach 0 */
	list_head pde_openers;       /* [U] proc_entry_opener */
	u8 namelen;
	char name[];
};

/* The /proc inode: the filesystem inode and what /proc code reads back from it. */
struct proc_inode {
	::pid *pid;
	int fd;
	void *op;
	proc_dir_entry *pde;         /* one use count held */
	ctl_table_header *sysctl;    /* one reference held */
	ctl_table *sysctl_entry;
	void *ns;
	const void *ns_ops;
	inode vfs_inode;
};

inline proc_inode *PROC_I(const inode *i) { return container_of(const_cast<inode *>(i), proc_inode, vfs_inode); }
inline proc_dir_entry *PDE(const inode *i) { return PROC_I(i)->pde; }

extern proc_dir_entry proc_root;

/*
 * Creation: a null parent means /proc; the name may carry leading
 * components that already exist. The new entry (owned by the tree) or
 * null.
 */
proc_dir_entry *proc_create_data(const char *name, u16 mode, proc_dir_entry *parent, const file_operations *fops,
				 void *data);
inline proc_dir_entry *proc_create(const char *name, u16 mode, proc_dir_entry *parent, const file_operations *fops)
{
	return proc_create_data(name, mode, parent, fops, nullptr);
}
proc_dir_entry *create_proc_entry(const char *name, u16 mode, proc_dir_entry *parent);
proc_dir_entry *proc_mkdir(const char *name, proc_dir_entry *parent);
proc_dir_entry *proc_mkdir_mode(const char *name, u16 mode, proc_dir_entry *parent);
/* A directory whose data is the network namespace. */
proc_dir_entry *proc_net_mkdir(net *ns, const char *name, proc_dir_entry *parent);
proc_dir_entry *proc_symlink(const char *name, proc_dir_entry *parent, const char *target);
/* Waits for the calls inside the entry and releases its open files. */
void remove_proc_entry(const char *name, proc_dir_entry *parent);
/* 0, or -ENOENT. */
int remove_proc_subtree(const char *name, proc_dir_entry *parent);

/* 0 with a unique /proc inode number in *inum, -ENOMEM or -ENOSPC. */
int proc_alloc_inum(unsigned *inum);
void proc_free_inum(unsigned inum);

void pde_put(proc_dir_entry *pde);
/* A new inode for the entry, taking over the caller's use count (dropped on failure: null). */
inode *proc_get_inode(super_block *sb, proc_dir_entry *pde);
dentry *proc_lookup_de(proc_dir_entry *pde, inode *dir, dentry *d);
dentry *proc_lookup(inode *dir, dentry *d, unsigned flags);
/* 1 when the listing is complete, 0 when fill refused an item (the position stays on it). */
int proc_readdir_de(proc_dir_entry *pde, file *f, void *cookie, filldir_t fill);
int proc_readdir(file *f, void *cookie, filldir_t fill);

/* Start-up, before the first process: the filesystem type and the top-level entries. */
void proc_root_init();
/* The namespace's internal instance (kept in ns->proc_mnt): 0 or the mount's error. */
int pid_ns_prepare_proc(pid_ns *ns);
void pid_ns_release_proc(pid_ns *ns);
/* Forgets the cached /proc names of a reaped task. */
void proc_flush_task(task_struct *task);
/* Start-up: /proc/sys and the base tables. */
int proc_sys_init();

/* header, then the set as 32 hexadecimal digits, signals 125-128 first, and a newline. */
void render_sigset_t(seq_file *m, const char *header, const sigset_t *set);
