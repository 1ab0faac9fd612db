/*
 * Network namespaces: only the initial one, init_net, exists and it is
 * never destroyed (net/core/net_namespace.cpp). A subsystem with state per
 * namespace registers a pernet_operations record: its init runs for
 * init_net at once, its exit when it unregisters. A record with an id
 * variable and a size gets that much zeroed data in the namespace's slot
 * for its id (net_generic).
 */
#pragma once

#include <net/netns_ipv4.h>
#include <net/netns_ipv6.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/rcupdate.h>
#include <qarno/sysctl.h>
#include <qarno/types.h>

struct ctl_table_header;
struct net_device;
struct proc_dir_entry;
struct sock;
struct user_ns;
struct xfrm_per_net;

/* Per-subsystem data slots; replaced by a larger copy, the old one freed after a grace period. */
struct net_generic {
	unsigned int len;
	rcu_callback rcu;
	void *ptr[];
};

struct netns_core {
	ctl_table_header *sysctl_hdr; /* its "net/core" registration */
	int sysctl_somaxconn;
};

struct net {
	int passive; /* [a] references that keep the record */
	int count;   /* [a] */
	list_head list;      /* on net_namespace_list */
	list_head exit_list; /* hands the namespace to exit_batch */
	::user_ns *user_ns;  /* the owning user namespace */
	unsigned int proc_inum;
	proc_dir_entry *proc_net;	/* its /proc/net tree, outside /proc's own list */
	proc_dir_entry *proc_net_stat;
	ctl_table_set sysctls;
	net_device *loopback_dev; /* its "lo" */
	list_head dev_base_head;   /* [L] the devices in registration order */
	hlist_head *dev_name_head; /* [L] 256 buckets by name */
	hlist_head *dev_index_head; /* [L] 256 buckets by index */
	int dev_base_seq; /* bumped at every device-list change */
	int ifindex;      /* [R] the last index given */
	netns_core core;
	netns_ipv4 ipv4;
	netns_ipv6 ipv6;
	list_head rules_ops; /* [R] each family's policy-rule set (net/core/fib_rules.cpp) */
	net_generic *gen; /* [rcu] */
	sock *rtnl;       /* the routing-netlink kernel socket */
	sock *diag_nlsk;  /* the socket-diagnostics kernel socket */
	xfrm_per_net *xfrm; /* IPsec databases, from xfrm_net_init */
};

inline net *get_net(net *ns)
{
	__atomic_add_fetch(&ns->count, 1, __ATOMIC_RELAXED);
	return ns;
}
/* The initial namespace is never freed. */
inline void put_net(net *ns) { __atomic_sub_fetch(&ns->count, 1, __ATOMIC_RELAXED); }
inline bool net_eq(const net *a, const net *b) { return a == b; }

extern net init_net;
extern list_head net_namespace_list;
/* Serialises registration, unregistration and namespace set-up. */
extern mutex net_mutex;

#define for_each_net(VAR) list_for_each_entry (VAR, &net_namespace_list, list)

struct pernet_operations {
	list_head list;
	int (*init)(net *net);
	void (*exit)(net *net);
	void (*exit_batch)(list_head *net_exit_list);
	int *id;     /* null: no generic data */
	size_t size; /* of the generic data; 0 for none */
};

/* 0 or an error; the init runs under net_mutex and must not register other records. */
int register_pernet_subsys(pernet_operations *ops);
void unregister_pernet_subsys(pernet_operations *ops);
int register_pernet_device(pernet_operations *ops);
void unregister_pernet_device(pernet_operations *ops);

/* The data of slot id (a record's id variable) [rcu or net_mutex]. */
inline void *net_generic(const net *ns, int id)
{
	struct net_generic *ng = __atomic_load_n(&ns->gen, __ATOMIC_CONSUME);
	return ng->ptr[id - 1];
}

/* The namespace of the task with that pid (a reference), or ERR_PTR(-ESRCH). */
net *get_net_ns_by_pid(int pid);
/* Namespace files do not exist: always ERR_PTR(-EINVAL). */
net *get_net_ns_by_fd(int fd);

/* Start-up, pure level: init_net. */
int net_ns_init();

/* /proc/sys/net: a table below "net/" in the namespace's set; its header or null. */
ctl_table_header *register_net_sysctl(net *ns, const char *path, ctl_table *table);
void unregister_net_sysctl_table(ctl_table_header *header);
/* Called first by sock_init: /proc/sys/net and the per-namespace sets; 0 or -ENOMEM. */
int net_sysctl_init();
