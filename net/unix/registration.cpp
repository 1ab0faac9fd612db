/* Putting the local family in place: its protocol, its constructor and its per-namespace state. */
#include "internal.h"
#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/net.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>

// af_unix_init runs as an fs initcall and registers the protocol, the family and the namespace
// operations in that order. unix_net_init then fills a namespace's unix_net, found through
// unix_net_id, and unix_net_exit takes its sysctl table and proc entry away again.
static int unix_net_init(net *net)
{
	unix_net_of(net)->sysctl_max_dgram_qlen = 10;
	if (unix_sysctl_register(net))
		return -ENOMEM;
	if (!proc_create("unix", 0, net->proc_net, &unix_seq_fops)) {
		// The table is already registered at this point, so a failed init has to take it back
		// itself.
		unix_sysctl_unregister(net);
		return -ENOMEM;
	}
	return 0;
}

static void unix_net_exit(net *net)
{
	unix_sysctl_unregister(net);
	remove_proc_entry("unix", net->proc_net);
}

constinit int unix_net_id;

static constinit pernet_operations unix_net_ops = {
	.init = unix_net_init,
	.exit = unix_net_exit,
	.id = &unix_net_id,
	.size = sizeof(unix_net),
};

int af_unix_init()
{
	// Done first, so that a failure can return with nothing to undo.
	int rc = proto_register(&unix_proto, 1);
	if (rc) {
		printk(KERN_CRIT "%s: Cannot create unix_sock SLAB cache!\n", __func__);
		return rc;
	}
	sock_register(&unix_family_ops);
	register_pernet_subsys(&unix_net_ops);
	return 0;
}
fs_initcall(af_unix_init, 014);

void af_unix_exit()
{
	sock_unregister(PF_UNIX);
	proto_unregister(&unix_proto);
	unregister_pernet_subsys(&unix_net_ops);
}
