/* IPv4 forwarding, until it exists: a packet on a forward route is dropped. */
#include <net/ip.h>
#include <qarno/skbuff.h>

int ip_forward(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}
