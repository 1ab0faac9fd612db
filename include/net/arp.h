/*
 * Address resolution, as Ethernet framing reaches it. IPv4 is not built
 * yet (standins/net/ipv4/arp.cpp): no neighbour is ever resolved.
 */
#pragma once

struct skbuff;

/*
 * Fills haddr with the link-layer address of the frame's IPv4 next hop:
 * 0 when done, 1 when the frame was taken to wait for (or dropped with)
 * the resolution.
 */
int arp_find(unsigned char *haddr, skbuff *skb);
