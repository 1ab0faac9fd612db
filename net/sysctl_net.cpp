/*
 * /proc/sys/net: every namespace sees its own set of tables, and the
 * namespace's administrators get the owner's rights on its entries.
 */
#include <qarno/cred.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/kernel.h>
#include <qarno/nsproxy.h>
#include <qarno/sched.h>
#include <qarno/sysctl.h>
#include <net/net_namespace.h>

static ctl_table_set *net_ctl_header_lookup(ctl_table_root *, nsproxy *namespaces)
{
	return &namespaces->net_ns->sysctls;
}

static int is_seen(ctl_table_set *set) { return &current->nsproxy->net_ns->sysctls == set; }

static int net_ctl_permissions(ctl_table_header *head, ctl_table *table)
{
	net *ns = container_of(head->set, net, sysctls);
	const cred *c = current_cred();
	if (ns_capable(ns->user_ns, CAP_NET_ADMIN) || c->uid == 0) {
		int mode = (table->mode >> 6) & 7;
		return (mode << 6) | (mode << 3) | mode;
	}
	if (c->gid == 0) {
		int mode = (table->mode >> 3) & 7;
		return (table->mode & 0770) | mode;
	}
	return table->mode;
}

static constinit ctl_table_root net_sysctl_root = {
	.default_set = {},
	.lookup = net_ctl_header_lookup,
	.permissions = net_ctl_permissions,
};

static int sysctl_net_init(net *ns)
{
	setup_sysctl_set(&ns->sysctls, &net_sysctl_root, is_seen);
	return 0;
}

static void sysctl_net_exit(net *ns) { retire_sysctl_set(&ns->sysctls); }

static constinit pernet_operations sysctl_pernet_ops = {
	.list = {},
	.init = sysctl_net_init,
	.exit = sysctl_net_exit,
};

/* Keeps /proc/sys/net in the common tree, where the sets' links go. */
static constinit ctl_table empty[1];

int net_sysctl_init()
{
	if (!register_sysctl("net", empty))
		return -ENOMEM;
	int err = register_pernet_subsys(&sysctl_pernet_ops);
	if (err)
		return err;
	register_sysctl_root(&net_sysctl_root);
	return 0;
}

ctl_table_header *register_net_sysctl(net *ns, const char *path, ctl_table *table)
{
	return __register_sysctl_table(&ns->sysctls, path, table);
}

void unregister_net_sysctl_table(ctl_table_header *header) { unregister_sysctl_table(header); }
