/* The framework's settings under net.core, one copy per namespace. */
#include <net/net_namespace.h>
#include <net/xfrm.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/sysctl.h>

// Gives each network namespace its own set of four tunables. The table here is only a template
// with null data pointers: xfrm_sysctl_init copies it, points the copy at that namespace's
// xfrm_per_net and registers it, and xfrm_sysctl_fini unregisters and frees the copy.
static ctl_table xfrm_table[] = {
	{ .procname = "xfrm_aevent_etime", .data = nullptr, .maxlen = sizeof(u32), .mode = 0644, .child = nullptr,
	  .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
	{ .procname = "xfrm_aevent_rseqth", .data = nullptr, .maxlen = sizeof(u32), .mode = 0644, .child = nullptr,
	  .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
	{ .procname = "xfrm_larval_drop", .data = nullptr, .maxlen = sizeof(int), .mode = 0644, .child = nullptr,
	  .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
	{ .procname = "xfrm_acq_expires", .data = nullptr, .maxlen = sizeof(int), .mode = 0644, .child = nullptr,
	  .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
	{},
};

int xfrm_sysctl_init(struct net *net)
{
	xfrm_per_net *x = xfrm_pernet(net);
	x->sysctl_aevent_etime = 10;
	x->sysctl_aevent_rseqth = 2;
	x->sysctl_larval_drop = 1;
	x->sysctl_acq_expires = 30;
	auto *table = static_cast<ctl_table *>(kmemdup(xfrm_table, sizeof(xfrm_table), GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	// The indices follow the order of the entries in xfrm_table, so a reordered or inserted entry
	// must be matched here.
	table[0].data = &x->sysctl_aevent_etime;
	table[1].data = &x->sysctl_aevent_rseqth;
	table[2].data = &x->sysctl_larval_drop;
	table[3].data = &x->sysctl_acq_expires;
	// A null procname ends a sysctl table, so clearing the first one hides all four entries.
	if (net->user_ns != &init_user_ns)
		table[0].procname = nullptr;
	x->sysctl_hdr = register_net_sysctl(net, "net/core", table);
	if (!x->sysctl_hdr) {
		kfree(table);
		return -ENOMEM;
	}
	return 0;
}

void xfrm_sysctl_fini(struct net *net)
{
	xfrm_per_net *x = xfrm_pernet(net);
	// The copy is reachable only through the header, so it is fetched before the header is given
	// up and freed after unregistering.
	ctl_table *table = x->sysctl_hdr ? x->sysctl_hdr->ctl_table_arg : nullptr;
	unregister_net_sysctl_table(x->sysctl_hdr);
	x->sysctl_hdr = nullptr;
	kfree(table);
}
