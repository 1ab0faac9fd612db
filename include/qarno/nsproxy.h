/*
 * A task's bundle of namespaces. Only the mount namespace can differ
 * between tasks, and it is the only one the bundle holds a reference on;
 * the others are the system's single ones.
 */
#pragma once

struct uts_namespace;
struct ipc_namespace;
struct mount_namespace;
struct pid_ns;
struct net;
struct task_struct;
struct user_ns;
struct fs_struct;
struct cred;

struct nsproxy {
	int count; /* [a] */
	uts_namespace *uts_ns;
	ipc_namespace *ipc_ns;
	mount_namespace *mnt_ns; /* one reference; set once the root tree is built */
	::pid_ns *pid_ns;
	::net *net_ns;
};

/* The boot task's bundle, which every task starts from. */
extern nsproxy init_nsproxy;

/* Start-up: the "nsproxy" cache. */
void nsproxy_cache_init();

inline void get_nsproxy(nsproxy *ns) { __atomic_add_fetch(&ns->count, 1, __ATOMIC_RELAXED); }
/* Drops a reference: the last one frees the bundle at once (no reader can see it). */
void put_nsproxy(nsproxy *ns);
void free_nsproxy(nsproxy *ns);

/* A bundle for tsk with the namespaces flags ask for new, or an error pointer. */
nsproxy *create_new_namespaces(unsigned long flags, task_struct *tsk, ::user_ns *user_ns, fs_struct *new_fs);
/* Fork: the new task's own reference, or a bundle of its own; 0 or -errno. */
int copy_namespaces(unsigned long flags, task_struct *tsk);
/* Unshare: *new_nsp gets a fresh bundle when flags ask for a namespace; 0 or -errno. */
int unshare_nsproxy_namespaces(unsigned long flags, nsproxy **new_nsp, cred *new_cred, fs_struct *new_fs);
/* Installs new_ns (or none) and drops the old bundle; may sleep. */
void switch_task_namespaces(task_struct *p, nsproxy *new_ns);
inline void exit_task_namespaces(task_struct *p) { switch_task_namespaces(p, nullptr); }
