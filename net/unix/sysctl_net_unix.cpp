/* net.unix.max_dgram_qlen, one table per namespace. */
#include "internal.h"
#include <net/net_namespace.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>

// A template: each namespace registers its own copy, whose data pointer leads to that namespace's
// unix_net, so a write changes the limit there alone. The header kept in ctl is the way back to
// the copy when the namespace goes.
static constexpr ctl_table unix_table[] = {
	{
		.procname = "max_dgram_qlen",
		.data = nullptr,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{},
};

int unix_sysctl_register(net *net)
{
	unix_net *un = unix_net_of(net);
	auto *table = static_cast<ctl_table *>(kmalloc(sizeof(unix_table), GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	memcpy(table, unix_table, sizeof(unix_table));
	table[0].data = &un->sysctl_max_dgram_qlen;
	/* Only the initial user namespace sees the setting. */
	if (net->user_ns != &init_user_ns)
		table[0].procname = nullptr;
	un->ctl = register_net_sysctl(net, "net/unix", table);
	if (!un->ctl) {
		kfree(table);
		return -ENOMEM;
	}
	return 0;
}

void unix_sysctl_unregister(net *net)
{
	unix_net *un = unix_net_of(net);
	// Fetched before the header is unregistered and can no longer be read; the copy is freed last,
	// when the sysctl tree has let go of it.
	ctl_table *table = un->ctl->ctl_table_arg;
	unregister_net_sysctl_table(un->ctl);
	un->ctl = nullptr;
	kfree(table);
}
