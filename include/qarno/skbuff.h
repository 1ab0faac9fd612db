/*
 * Socket buffers, as far as their users outside the network core read
 * them so far: the linear data area and its tail room, and the netlink
 * destination group. The network core is not built yet
 * (standins/net/core/skbuff.cpp).
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/types.h>

struct skbuff {
	unsigned int len;       /* bytes of data, paged included */
	unsigned int data_len;  /* bytes of paged data */
	unsigned char *head;    /* start of the allocation */
	unsigned char *data;    /* start of the data */
	unsigned char *tail;    /* end of the linear data */
	unsigned char *end;     /* end of the linear data area */
	u32 netlink_dst_group;  /* the multicast group a netlink broadcast goes to */
};

/* Room after the tail; none while the buffer holds paged data. */
inline int skb_tailroom(const skbuff *skb) { return skb->data_len ? 0 : (int)(skb->end - skb->tail); }

/* A buffer with at least size bytes of data room, or null; fclone 0, node -1. */
skbuff *__alloc_skb(unsigned int size, gfp_t gfp, int fclone, int node);
/* Extends the data at the tail by len bytes and returns the added area; past the end is fatal. */
unsigned char *skb_put(skbuff *skb, unsigned int len);
void kfree_skb(skbuff *skb);
