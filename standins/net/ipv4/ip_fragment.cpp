/* Reassembly, until it exists: a fragment addressed to this host is dropped and counted as a failed reassembly. */
#include <net/ip.h>
#include <qarno/errno.h>

int ip_defrag(skbuff *skb, u32)
{
	net *ns = &init_net;
	IP_INC_STATS(ns, ip_mib::ReasmReqds);
	IP_INC_STATS(ns, ip_mib::ReasmFails);
	kfree_skb(skb);
	return -ENOMEM;
}

int ip_frag_nqueues(net *) { return 0; }
int ip_frag_mem(net *) { return 0; }
/* Reassembly has no tunables or queues to set up. */
void ipfrag_init() {}
