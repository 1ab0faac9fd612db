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

struct nsproxy {
	int count; /* [a] */
	uts_namespace *uts_ns;
	ipc_namespace *ipc_ns;
	mount_namespace *mnt_ns; /* one reference; set once the root tree is built */
	::pid_ns *pid_ns;
	::net *net_ns;
};

/* Every task's bundle until namespaces can be unshared. */
extern nsproxy init_nsproxy;
