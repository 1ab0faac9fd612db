/* Raw sockets, until they exist: none matches a packet. */
#include <net/raw.h>
#include <qarno/skbuff.h>

int raw_local_deliver(skbuff *, int) { return 0; }

int raw_rcv(sock *, skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}

void raw_icmp_error(skbuff *, int, u32) {}
