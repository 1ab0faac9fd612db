/* IPv4 forwarding, until it exists: a packet on a forward route is dropped. */
#include <net/ip.h>
#include <net/ip_sockglue.h>
#include <qarno/skbuff.h>

int ip_forward(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}

/* Socket priority by TOS, which IP_TOS sets without forwarding. */
const u8 ip_tos2prio[16] = {0, 0, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4};
