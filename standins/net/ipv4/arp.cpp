/* Address resolution, until IPv4 exists: no neighbour can be resolved, so the frame is dropped. */
#include <net/arp.h>
#include <qarno/skbuff.h>

int arp_find(unsigned char *, skbuff *skb)
{
	kfree_skb(skb);
	return 1;
}
