/*
 * Address resolution, until ARP exists: no neighbour can be resolved, so
 * a frame waiting for one is dropped, and the table is never set up (no
 * route leads to it yet).
 */
#include <net/arp.h>
#include <net/neighbour.h>
#include <qarno/skbuff.h>

neigh_table arp_tbl;

int arp_find(unsigned char *, skbuff *skb)
{
	kfree_skb(skb);
	return 1;
}

neighbour *__ipv4_neigh_lookup_noref(net_device *, u32) { return nullptr; }

void arp_init() {}
