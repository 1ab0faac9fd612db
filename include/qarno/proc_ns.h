/*
 * Namespace files of /proc/PID/ns: an open one pins a namespace, and
 * setns accepts it. Each kind of namespace brings its operations.
 */
#pragma once

struct file;
struct inode;
struct nsproxy;
struct task_struct;

struct proc_ns_operations {
	const char *name;
	int type; /* the clone flag of the kind */
	void *(*get)(task_struct *task);
	void (*put)(void *ns);
	int (*install)(nsproxy *nsproxy, void *ns);
	unsigned int (*inum)(void *ns);
};

struct proc_ns {
	void *ns;
	const proc_ns_operations *ns_ops;
};

/* The open namespace file of fd (a reference), or -EBADF / -EINVAL as an error pointer. */
file *proc_ns_fget(int fd);
/* Whether the inode is a namespace file. */
bool proc_ns_inode(inode *i);
extern const proc_ns_operations mntns_operations;
/* The namespace a namespace file's inode stands for. */
proc_ns *get_proc_ns(inode *inode);
