/*
 * IPsec, until bundles, the IPv4 glue and the input and output paths
 * exist: no family has a policy record (so no flow can be decoded and an
 * inbound check with policies drops), an output lookup keeps its route,
 * held packets stay where they are, and the settings keep their defaults.
 */
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/notifier.h>

/* No security association exists, so ESP in UDP is left to UDP as a plain datagram. */
int xfrm4_udp_encap_rcv(sock *, skbuff *) { return 1; }

xfrm_policy_family *xfrm_policy_get_afinfo(unsigned) { return nullptr; }
void xfrm_policy_put_afinfo(xfrm_policy_family *) {}
kmem_cache *xfrm_dst_cache;
static int xfrm_dev_event(notifier_block *, unsigned long, void *) { return 0; }
notifier_block xfrm_dev_notifier = {.notifier_call = xfrm_dev_event};
void xfrm_input_init() {}
dst_cache_entry *xfrm_lookup(struct net *, dst_cache_entry *dst_orig, const void *, sock *, int) { return dst_orig; }
void xfrm_policy_requeue(xfrm_policy *, xfrm_policy *) {}
void xfrm_policy_queue_process(unsigned long) {}

int xfrm_sysctl_init(struct net *net)
{
	xfrm_per_net *x = xfrm_pernet(net);
	x->sysctl_aevent_etime = 10;
	x->sysctl_aevent_rseqth = 2;
	x->sysctl_larval_drop = 1;
	x->sysctl_acq_expires = 30;
	return 0;
}
void xfrm_sysctl_fini(struct net *) {}
