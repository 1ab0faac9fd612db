/*
 * Network namespaces: only the initial one exists. A subsystem with state
 * per namespace registers init and exit operations; the network core is
 * not built yet (standins/net/core/net_namespace.cpp).
 */
#pragma once

#include <qarno/list.h>

struct proc_dir_entry;

struct net {
	int count; /* [a] */
	proc_dir_entry *proc_net;	/* its /proc/net tree, outside /proc's own list */
	proc_dir_entry *proc_net_stat;
};

inline net *get_net(net *ns)
{
	__atomic_add_fetch(&ns->count, 1, __ATOMIC_RELAXED);
	return ns;
}
/* The initial namespace is never freed. */
inline void put_net(net *ns) { __atomic_sub_fetch(&ns->count, 1, __ATOMIC_RELAXED); }

extern net init_net;

struct pernet_operations {
	list_head list;
	int (*init)(net *net);
	void (*exit)(net *net);
};

/* Runs init for every namespace (the initial one) and keeps ops for later ones; 0 or init's error. */
int register_pernet_subsys(pernet_operations *ops);
