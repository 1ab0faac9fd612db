/*
 * A packet filter in a module, as a third party's would be: a hook on
 * IPv4's local delivery counts the ICMP packets it passes ("seen") and
 * drops them while "drop" is set.
 */
#include <net/ip.h>
#include <qarno/module.h>
#include <qarno/netfilter.h>
#include <qarno/skbuff.h>

static int seen;
static bool drop;
module_param(seen, int, 0444);
module_param(drop, bool, 0644);

static unsigned qmod_net_hook(unsigned, skbuff *skb, const net_device *, const net_device *, nf_okfn)
{
	if (ip_hdr(skb)->protocol != 1 /* ICMP */)
		return NF_ACCEPT;
	seen++;
	return drop ? NF_DROP : NF_ACCEPT;
}

static nf_hook_ops qmod_net_ops = {
	.list = {},
	.hook = qmod_net_hook,
	.owner = THIS_MODULE,
	.pf = NFPROTO_IPV4,
	.hooknum = NF_INET_LOCAL_IN,
	.priority = 0,
};

static int __init qmod_net_init() { return nf_register_hook(&qmod_net_ops); }
static void qmod_net_exit() { nf_unregister_hook(&qmod_net_ops); }

module_init(qmod_net_init);
module_exit(qmod_net_exit);
MODULE_INFO(intree, "Y");
