/*
 * The per-device IPv4 settings under /proc/sys/net/ipv4/conf/ ("all",
 * "default" and one directory per device with IPv4 state), and
 * /proc/sys/net/ipv4/ip_forward. A write marks the value as set on its
 * record; a write to "default" reaches every device that never set it.
 * Forwarding changes take rtnl_mutex without waiting and restart the
 * call when it is busy, since its holder may be waiting for this writer.
 */
#include <net/inetdevice.h>

#include "devinet_internal.h"

#include <net/net_namespace.h>
#include <net/route.h>
#include <net/rtnetlink.h>
#include <qarno/errno.h>
#include <qarno/if.h>
#include <qarno/kernel.h>
#include <qarno/netif.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>

namespace {

/* The call is made again once this writer has returned to user mode. */
int restart_syscall()
{
	// The restart code is acted on in the signal path, on the way back to user mode, so the thread
	// is marked as having a signal pending even when none was sent. The flag word can be changed
	// from other contexts at the same time, hence the atomic OR.
	__atomic_or_fetch(&current_thread_info()->flags, _TIF_SIGPENDING, __ATOMIC_RELAXED);
	return -ERESTARTNOINTR;
}

// Maps a settings record to the index used in notifications. The two shared records are not
// embedded in an in_device, so they must be recognised before container_of is applied; on them it
// would yield a pointer to unrelated memory.
int devconf_ifindex(net *, const ipv4_devconf *cnf)
{
	if (cnf == &ipv4_devconf_dflt)
		return NETCONFA_IFINDEX_DEFAULT;
	if (cnf == &ipv4_devconf_all)
		return NETCONFA_IFINDEX_ALL;
	return container_of(const_cast<ipv4_devconf *>(cnf), in_device, cnf)->dev->ifindex;
}

// Copies value i of the default record into the devices whose state bit i is clear. With i = 2, a
// device whose state is 0b100 keeps its own value, while one whose state is 0b011 takes the
// default. Devices without IPv4 state are passed over, and no state bit is set, so later default
// writes still reach the same devices.
void devinet_copy_dflt_conf(net *net, int i)
{
	net_device *dev;
	rcu_read_lock();
	for_each_netdev_rcu(net, dev) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		if (in_dev && !(in_dev->cnf.state & (1u << i)))
			in_dev->cnf.data[i] = ipv4_devconf_dflt.data[i];
	}
	rcu_read_unlock();
}

// Handler for settings that need little beyond storing the integer. proc_dointvec does the parsing
// and the store; the old and new values read around it decide which side effects follow. Reads
// leave the state bits alone and have no side effects.
int devinet_conf_proc(ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int old_value = *(int *)ctl->data;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	int new_value = *(int *)ctl->data;
	if (write) {
		auto *cnf = static_cast<ipv4_devconf *>(ctl->extra1);
		auto *net = static_cast<::net *>(ctl->extra2);
		// The index is recovered from where the entry points inside the record's array, so one
		// handler serves many entries. It is the attribute number minus one.
		int i = (int)((int *)ctl->data - cnf->data);
		// The bit is set even if the new value equals the old one: a device explicitly given the
		// default's current value keeps it when the default changes later.
		cnf->state |= 1u << i;
		if (cnf == &ipv4_devconf_dflt)
			devinet_copy_dflt_conf(net, i);
		// Turning one of these off withdraws a permission that cached routes may have been built
		// on, so they are dropped. The test needs a change from nonzero to 0; writing 0 over 0
		// costs no flush.
		if ((i == IPV4_DEVCONF_ACCEPT_LOCAL - 1 || i == IPV4_DEVCONF_ROUTE_LOCALNET - 1) && new_value == 0 &&
		    old_value != 0)
			rt_cache_flush(net);
		if (i == IPV4_DEVCONF_RP_FILTER - 1 && new_value != old_value)
			inet_netconf_notify_devconf(net, NETCONFA_RP_FILTER, devconf_ifindex(net, cnf), cnf);
	}
	return ret;
}

// Spreads a new global forwarding value to the default record and to the devices. The caller has
// already stored the value in the "all" record and holds rtnl_mutex, which keeps the device list
// stable during the walk.
void inet_forward_change(net *net)
{
	int on = ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1];
	// A forwarding host acts as a router and should not follow redirects, so the two settings move
	// in opposite directions: forwarding 1 gives accept_redirects 0, and forwarding 0 gives 1.
	ipv4_devconf_all.data[IPV4_DEVCONF_ACCEPT_REDIRECTS - 1] = !on;
	ipv4_devconf_dflt.data[IPV4_DEVCONF_FORWARDING - 1] = on;
	inet_netconf_notify_devconf(net, NETCONFA_FORWARDING, NETCONFA_IFINDEX_ALL, &ipv4_devconf_all);
	inet_netconf_notify_devconf(net, NETCONFA_FORWARDING, NETCONFA_IFINDEX_DEFAULT, &ipv4_devconf_dflt);
	net_device *dev;
	for_each_netdev(net, dev) {
		// Large receive offload merges incoming packets, which must not happen to packets that are
		// to be forwarded unchanged. Turning forwarding off does not switch it back on.
		if (on)
			dev_disable_lro(dev);
		rcu_read_lock();
		in_device *in_dev = __in_dev_get_rcu(dev);
		if (in_dev) {
			IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, on);
			inet_netconf_notify_devconf(net, NETCONFA_FORWARDING, dev->ifindex, &in_dev->cnf);
		}
		rcu_read_unlock();
	}
}

// Serves "forwarding" in each directory and ip_forward. The pointer in ctl->data tells the cases
// apart: the default record, the "all" record (which ip_forward shares), or a single device's
// record.
int devinet_sysctl_forward(ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int *valp = (int *)ctl->data;
	int val = *valp;
	// The value and file position are kept from before the store, so that both can be put back if
	// the call has to restart. Without restoring the value, the second attempt would find it
	// already changed and skip the work below.
	loff_t pos = *ppos;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	if (write && *valp != val) {
		auto *net = static_cast<::net *>(ctl->extra2);
		// The default record belongs to no device, so changing it needs no lock and no flush, just
		// the notification in the else branch.
		if (valp != &ipv4_devconf_dflt.data[IPV4_DEVCONF_FORWARDING - 1]) {
			if (!rtnl_trylock()) {
				*valp = val;
				*ppos = pos;
				return restart_syscall();
			}
			if (valp == &ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1]) {
				inet_forward_change(net);
			} else {
				// Neither shared record reaches this point, so the record is embedded in an
				// in_device and container_of is valid.
				auto *cnf = static_cast<ipv4_devconf *>(ctl->extra1);
				in_device *idev = container_of(cnf, in_device, cnf);
				if (*valp)
					dev_disable_lro(idev->dev);
				inet_netconf_notify_devconf(net, NETCONFA_FORWARDING, idev->dev->ifindex, cnf);
			}
			rtnl_unlock();
			rt_cache_flush(net);
		} else {
			inet_netconf_notify_devconf(net, NETCONFA_FORWARDING, NETCONFA_IFINDEX_DEFAULT,
						    &ipv4_devconf_dflt);
		}
	}
	return ret;
}

// Handler for settings whose effect is baked into cached routes: a change in either direction
// flushes them, and a write that leaves the value as it was does not.
int ipv4_doint_and_flush(ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int *valp = (int *)ctl->data;
	int val = *valp;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	if (write && *valp != val)
		rt_cache_flush(static_cast<::net *>(ctl->extra2));
	return ret;
}

// Template for one directory entry. attr counts from 1, while the record's data array counts from
// 0, so code using it subtracts one.
struct devinet_var {
	int attr;
	const char *name;
	umode_t mode;
	proc_handler_fn *handler;
};

/* The directory's entries in their order. */
constexpr devinet_var devinet_vars[IPV4_DEVCONF_MAX] = {
	{ IPV4_DEVCONF_FORWARDING, "forwarding", 0644, devinet_sysctl_forward },
	{ IPV4_DEVCONF_MC_FORWARDING, "mc_forwarding", 0444, devinet_conf_proc },
	{ IPV4_DEVCONF_ACCEPT_REDIRECTS, "accept_redirects", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_SECURE_REDIRECTS, "secure_redirects", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_SHARED_MEDIA, "shared_media", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_RP_FILTER, "rp_filter", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_SEND_REDIRECTS, "send_redirects", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE, "accept_source_route", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_ACCEPT_LOCAL, "accept_local", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_SRC_VMARK, "src_valid_mark", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_PROXY_ARP, "proxy_arp", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_MEDIUM_ID, "medium_id", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_BOOTP_RELAY, "bootp_relay", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_LOG_MARTIANS, "log_martians", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_TAG, "tag", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_ARPFILTER, "arp_filter", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_ARP_ANNOUNCE, "arp_announce", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_ARP_IGNORE, "arp_ignore", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_ARP_ACCEPT, "arp_accept", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_ARP_NOTIFY, "arp_notify", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_PROXY_ARP_PVLAN, "proxy_arp_pvlan", 0644, devinet_conf_proc },
	{ IPV4_DEVCONF_NOXFRM, "disable_xfrm", 0644, ipv4_doint_and_flush },
	{ IPV4_DEVCONF_NOPOLICY, "disable_policy", 0644, ipv4_doint_and_flush },
	{ IPV4_DEVCONF_FORCE_IGMP_VERSION, "force_igmp_version", 0644, ipv4_doint_and_flush },
	{ IPV4_DEVCONF_PROMOTE_SECONDARIES, "promote_secondaries", 0644, ipv4_doint_and_flush },
	{ IPV4_DEVCONF_ROUTE_LOCALNET, "route_localnet", 0644, ipv4_doint_and_flush },
};

/* A directory's copy of the entries, pointed at one record. */
struct devinet_sysctl_table {
	// The extra element stays zeroed and ends the table, since registration stops at an entry
	// without a name.
	ctl_table vars[IPV4_DEVCONF_MAX + 1];
};

// Builds a directory for the record p, with entries that point straight into p->data. p must
// therefore outlive the registration. On success the table is owned through p->sysctl until
// __devinet_sysctl_unregister; on failure it is freed here and -ENOBUFS is returned.
int __devinet_sysctl_register(net *net, const char *dev_name, ipv4_devconf *p)
{
	auto *t = static_cast<devinet_sysctl_table *>(kmalloc(sizeof(devinet_sysctl_table), GFP_KERNEL | __GFP_ZERO));
	if (!t)
		return -ENOBUFS;
	for (int i = 0; i < IPV4_DEVCONF_MAX; i++) {
		ctl_table &e = t->vars[i];
		e.procname = devinet_vars[i].name;
		e.data = &p->data[devinet_vars[i].attr - 1];
		e.maxlen = sizeof(int);
		e.mode = devinet_vars[i].mode;
		e.proc_handler = devinet_vars[i].handler;
		e.extra1 = p;
		e.extra2 = net;
	}
	// sizeof counts the literal's 14 characters and its terminator, so the buffer holds the prefix
	// plus a full device name. A 15-character name needs 14 + 15 + 1 = 30 bytes.
	char path[sizeof("net/ipv4/conf/") + IFNAMSIZ];
	snprintf(path, sizeof(path), "net/ipv4/conf/%s", dev_name);
	p->sysctl = register_net_sysctl(net, path, t->vars);
	if (!p->sysctl) {
		kfree(t);
		return -ENOBUFS;
	}
	return 0;
}

// Takes a directory away and frees its table. A record with no registered directory is left alone,
// so a second call does nothing.
void __devinet_sysctl_unregister(ipv4_devconf *cnf)
{
	ctl_table_header *h = cnf->sysctl;
	if (!h)
		return;
	cnf->sysctl = nullptr;
	// The table pointer is fetched first because the header may no longer exist after
	// unregistering. The table itself is freed last, as it is in use until then.
	ctl_table *table = h->table;
	unregister_net_sysctl_table(h);
	kfree(container_of(table, devinet_sysctl_table, vars[0]));
}

// The second element stays zero and ends the table.
ctl_table ctl_forward_entry[2];
ctl_table_header *forward_hdr;

// Registers "all", "default" and then ip_forward. A failure undoes the steps already taken in
// reverse order by falling through the labels below.
int devinet_init_net(net *net)
{
	int err = __devinet_sysctl_register(net, "all", &ipv4_devconf_all);
	if (err < 0)
		return err;
	err = __devinet_sysctl_register(net, "default", &ipv4_devconf_dflt);
	if (err < 0)
		goto err_reg_dflt;
	ctl_forward_entry[0].procname = "ip_forward";
	// The same integer as conf/all/forwarding, so writing either file changes both.
	ctl_forward_entry[0].data = &ipv4_devconf_all.data[IPV4_DEVCONF_FORWARDING - 1];
	ctl_forward_entry[0].maxlen = sizeof(int);
	ctl_forward_entry[0].mode = 0644;
	ctl_forward_entry[0].proc_handler = devinet_sysctl_forward;
	ctl_forward_entry[0].extra1 = &ipv4_devconf_all;
	ctl_forward_entry[0].extra2 = net;
	forward_hdr = register_net_sysctl(net, "net/ipv4", ctl_forward_entry);
	if (!forward_hdr) {
		err = -ENOMEM;
		goto err_reg_ctl;
	}
	return 0;
err_reg_ctl:
	__devinet_sysctl_unregister(&ipv4_devconf_dflt);
err_reg_dflt:
	__devinet_sysctl_unregister(&ipv4_devconf_all);
	return err;
}

void devinet_exit_net(net *)
{
	unregister_net_sysctl_table(forward_hdr);
	forward_hdr = nullptr;
	__devinet_sysctl_unregister(&ipv4_devconf_dflt);
	__devinet_sysctl_unregister(&ipv4_devconf_all);
}

pernet_operations devinet_ops = {
	.init = devinet_init_net,
	.exit = devinet_exit_net,
};

} // namespace

// Returns nothing, so a failed registration is not reported to the caller; the device simply has
// no directory.
void devinet_sysctl_register(in_device *idev)
{
	__devinet_sysctl_register(dev_net(idev->dev), idev->dev->name, &idev->cnf);
}

void devinet_sysctl_unregister(in_device *idev) { __devinet_sysctl_unregister(&idev->cnf); }

void devinet_config_init()
{
	register_pernet_subsys(&devinet_ops);
	register_gifconf(2 /* AF_INET */, inet_gifconf);
	devinet_netlink_init();
}
