/*
 * IPv4 output, until it exists: IPv4 starts its route tables and peer
 * store, and a packet handed to an output route is dropped.
 */
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/route.h>
#include <qarno/skbuff.h>

void ip_init()
{
	ip_rt_init();
	inet_initpeers();
}

int __ip_local_out(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}

int ip_output(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}

int ip_mc_output(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}
