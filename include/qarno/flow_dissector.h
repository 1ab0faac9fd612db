/*
 * Flow keys read from a packet's headers, without changing the buffer,
 * and the choice of a device's transmit queue from them.
 */
#pragma once

#include <qarno/types.h>

struct net_device;
struct netdev_queue;
struct skbuff;

struct flow_keys {
	u32 src;   /* IPv4 source, or the XOR of the IPv6 source's four words */
	u32 dst;
	union {
		u32 ports; /* the transport header's first four bytes as they lie */
		u16 port16[2];
	};
	u16 thoff; /* offset of the transport header (or its ports) from data */
	u8 ip_proto; /* 0 for an IPv4 fragment */
};

/* The flow-hash seed; 0 until the late start-up fills it. */
extern u32 hashrnd;

/* True with keys filled when the headers could be parsed. */
bool skb_flow_dissect(const skbuff *skb, flow_keys *keys);
/* A transmit queue index below num_queues. */
u16 __skb_tx_hash(const net_device *dev, const skbuff *skb, unsigned int num_queues);
u16 __netdev_pick_tx(net_device *dev, skbuff *skb);
/* Chooses the buffer's queue, records it in queue_mapping and returns it. */
netdev_queue *netdev_pick_tx(net_device *dev, skbuff *skb);
