/* The "net/core" tunables of /proc/sys/net, and the namespace's own somaxconn. */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/netif.h>
#include <qarno/sysctl.h>
#include <net/net_namespace.h>
#include <net/sock.h>

// Ties core network settings to files that read and write the variables directly. sysctl_core_init
// registers the global table and then the per-namespace operations, whose init fills in somaxconn
// and registers its own table. The header from that registration is kept in the namespace for the
// exit operation to unregister.
constinit int net_msg_warn = 1;

static constinit int one = 1;

// min reaches the handler as extra1, which proc_dointvec_minmax uses, so the four buffer sizes
// refuse values below 1; extra2 is null, so there is no upper bound.
#define CORE_INT(name, var, handler, min)                                                       \
	{ .procname = name, .data = &(var), .maxlen = sizeof(int), .mode = 0644, .child = nullptr, \
	  .proc_handler = handler, .poll = nullptr, .extra1 = min, .extra2 = nullptr }

// message_cost is shown in seconds but stored in jiffies: an interval of 5 * HZ reads as 5. The
// empty entry ends the table.
static constinit ctl_table net_core_table[] = {
	CORE_INT("wmem_max", sysctl_wmem_max, proc_dointvec_minmax, &one),
	CORE_INT("rmem_max", sysctl_rmem_max, proc_dointvec_minmax, &one),
	CORE_INT("wmem_default", sysctl_wmem_default, proc_dointvec_minmax, &one),
	CORE_INT("rmem_default", sysctl_rmem_default, proc_dointvec_minmax, &one),
	CORE_INT("dev_weight", weight_p, proc_dointvec, nullptr),
	CORE_INT("netdev_max_backlog", netdev_max_backlog, proc_dointvec, nullptr),
	CORE_INT("netdev_tstamp_prequeue", netdev_tstamp_prequeue, proc_dointvec, nullptr),
	CORE_INT("message_cost", net_ratelimit_state.interval, proc_dointvec_jiffies, nullptr),
	CORE_INT("message_burst", net_ratelimit_state.burst, proc_dointvec, nullptr),
	CORE_INT("optmem_max", sysctl_optmem_max, proc_dointvec, nullptr),
	CORE_INT("netdev_budget", netdev_budget, proc_dointvec, nullptr),
	CORE_INT("warnings", net_msg_warn, proc_dointvec, nullptr),
	{},
};

static constinit ctl_table netns_core_table[] = {
	CORE_INT("somaxconn", init_net.core.sysctl_somaxconn, proc_dointvec, nullptr),
	{},
};

/* Only init_net exists, so the table's data is its field. */
static int sysctl_core_net_init(net *ns)
{
	// Set before the table is registered, so that a reader can't find the field unset.
	ns->core.sysctl_somaxconn = SOMAXCONN;
	ns->core.sysctl_hdr = register_net_sysctl(ns, "net/core", netns_core_table);
	return ns->core.sysctl_hdr ? 0 : -ENOMEM;
}

static void sysctl_core_net_exit(net *ns) { unregister_net_sysctl_table(ns->core.sysctl_hdr); }

static constinit pernet_operations sysctl_core_ops = {
	.list = {},
	.init = sysctl_core_net_init,
	.exit = sysctl_core_net_exit,
};

int sysctl_core_init()
{
	register_net_sysctl(&init_net, "net/core", net_core_table);
	return register_pernet_subsys(&sysctl_core_ops);
}
fs_initcall(sysctl_core_init, 011);
