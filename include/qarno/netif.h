/*
 * Moving frames through a device and changing its state: the receive
 * path (backlog, polling contexts, handlers), the transmit path (queue
 * choice, disciplines, software offloads, taps, transmit queue control)
 * and the state changes that run under rtnl_lock (open, close, flags,
 * counts, MTU, address, name, features, statistics).
 *
 * Locks: [R] rtnl_lock held; [B] software interrupts disabled; [Q]
 * interrupts masked; [a] atomic. The single processor's transmit lock of
 * a queue is its xmit_lock_owner field.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/interrupt.h>
#include <qarno/netdevice.h>

struct softirq_action;
struct sockaddr;

/*
 * The receive and transmit queues of the one processor. The output
 * queue, poll list, completion queue and input queue are [Q].
 */
struct softnet_data {
	qdisc *output_queue;         /* disciplines NET_TX runs, linked by next_sched */
	qdisc **output_queue_tailp;  /* where the next one is linked; &output_queue when empty */
	list_head poll_list;         /* napi_context records to poll */
	skbuff *completion_queue;    /* buffers freed from interrupt context, linked by next */
	skbuff_queue process_queue;  /* taken from input_pkt_queue, being delivered */
	unsigned int processed;      /* passes through __netif_receive_skb_core */
	unsigned int time_squeeze;   /* net_rx_action runs cut short */
	unsigned int cpu_collision;  /* transmit lock collisions */
	unsigned int received_rps;   /* always 0: one processor */
	unsigned int dropped;        /* refused by a full input queue */
	skbuff_queue input_pkt_queue; /* the backlog netif_rx fills */
	napi_context backlog;        /* empties input_pkt_queue: process_backlog, weight_p */
};
static_assert(sizeof(softnet_data) == 108);

extern softnet_data softnet;

/* Taps (ETH_P_ALL) and the handlers of the 16 EtherType buckets. */
extern list_head ptype_all;
extern list_head ptype_base[PTYPE_HASH_SIZE];

/* /proc/sys/net/core settings. */
extern int netdev_max_backlog;     /* input queue limit */
extern int weight_p;               /* backlog context weight ("dev_weight") */
extern int netdev_budget;          /* frames one NET_RX run may process */
extern int netdev_tstamp_prequeue; /* 1: netif_rx stamps before queueing */
extern int netstamp_needed;        /* [a] sockets that want receive time stamps */

/* Receive hook results. */
enum rx_handler_result : int {
	RX_HANDLER_CONSUMED = 0,
	RX_HANDLER_ANOTHER = 1,
	RX_HANDLER_EXACT = 2,
	RX_HANDLER_PASS = 3,
};
using rx_handler_func_t = int(skbuff **pskb);

/* Receive. */
int netif_rx(skbuff *skb);      /* 0 queued, 1 dropped (freed); any context */
int netif_rx_ni(skbuff *skb);   /* process context */
int netif_receive_skb(skbuff *skb); /* from a poll function */
void __napi_schedule(napi_context *n); /* the caller won NAPI_STATE_SCHED */
void __napi_complete(napi_context *n); /* [Q] */
void napi_complete(napi_context *n);
void netif_napi_add(net_device *dev, napi_context *napi, int (*poll)(napi_context *, int), int weight);
void netif_napi_del(napi_context *napi);
int process_backlog(napi_context *napi, int quota);
void net_rx_action(softirq_action *h);

inline bool napi_schedule_prep(napi_context *n)
{
	return !test_bit(NAPI_STATE_DISABLE, &n->state) && !test_and_set_bit(NAPI_STATE_SCHED, &n->state);
}
inline void napi_schedule(napi_context *n)
{
	if (napi_schedule_prep(n))
		__napi_schedule(n);
}
/* Idle until enabled: netif_napi_add leaves the scheduled bit set. */
inline void napi_enable(napi_context *n) { clear_bit(NAPI_STATE_SCHED, &n->state); }
/* Waits until the context is idle and keeps it so. */
void napi_disable(napi_context *n);

/*
 * Receive merging and segmentation handlers of a protocol, on
 * offload_base (read without a lock; removal waits for a grace period).
 * gro_receive is given the merge list and the new frame; it marks held
 * buffers of another flow (same_flow 0) or merges the frame into one
 * (setting the frame's same_flow), and returns the link of a held buffer
 * to complete now, or null. Any slot may be null.
 */
struct packet_offload {
	__be16 type; /* network order */
	struct {
		skbuff *(*gso_segment)(skbuff *skb, netdev_features_t features);
		int (*gso_send_check)(skbuff *skb);
		skbuff **(*gro_receive)(skbuff **head, skbuff *skb);
		int (*gro_complete)(skbuff *skb);
	} callbacks;
	list_head list;
};
extern list_head offload_base;
void dev_add_offload(packet_offload *po);
void __dev_remove_offload(packet_offload *po);
void dev_remove_offload(packet_offload *po); /* may sleep: the handler is unused on return */

/* What a frame carries in cb while it takes part in merging. */
struct napi_gro_cb {
	void *frag0;           /* the first fragment's bytes when the headers lie there, else null */
	unsigned int frag0_len;
	int data_offset;       /* how far merging has parsed past data */
	int flush;             /* non-zero: not to be merged, and its flow ends */
	u16 count;             /* segments merged into a held buffer */
	u8 same_flow;
	u8 free;               /* NAPI_GRO_FREE* once merged */
	unsigned long age;     /* jiffies when a held buffer was started */
	int proto;             /* a protocol's scratch word */
	skbuff *last;          /* the last buffer chained on a held buffer's fragment list */
};
static_assert(sizeof(napi_gro_cb) == 32);
inline napi_gro_cb *NAPI_GRO_CB(skbuff *skb) { return reinterpret_cast<napi_gro_cb *>(skb->cb); }

constexpr u8 NAPI_GRO_FREE = 1;             /* the merged frame may be freed whole */
constexpr u8 NAPI_GRO_FREE_STOLEN_HEAD = 2; /* its head was taken: free only the descriptor */

/* What the merging calls tell the driver. */
enum gro_result : int {
	GRO_MERGED = 0,
	GRO_MERGED_FREE = 1,
	GRO_HELD = 2,
	GRO_NORMAL = 3,
	GRO_DROP = 4,
};
constexpr unsigned int MAX_GRO_SKBS = 8;
constexpr unsigned int GRO_MAX_HEAD = 272;
constexpr unsigned int NET_IP_ALIGN = 2;

inline unsigned int skb_gro_offset(skbuff *skb) { return (unsigned int)NAPI_GRO_CB(skb)->data_offset; }
inline unsigned int skb_gro_len(skbuff *skb) { return skb->len - skb_gro_offset(skb); }
inline void skb_gro_pull(skbuff *skb, int len) { NAPI_GRO_CB(skb)->data_offset += len; }
/* Headers read straight from the first fragment when it holds them. */
inline void *skb_gro_header_fast(skbuff *skb, unsigned int offset)
{
	return static_cast<u8 *>(NAPI_GRO_CB(skb)->frag0) + offset;
}
inline bool skb_gro_header_hard(skbuff *skb, unsigned int hlen) { return NAPI_GRO_CB(skb)->frag0_len < hlen; }
/* The headers pulled into the linear part instead; null when the frame is shorter. */
inline void *skb_gro_header_slow(skbuff *skb, unsigned int hlen, unsigned int offset)
{
	NAPI_GRO_CB(skb)->frag0 = nullptr;
	NAPI_GRO_CB(skb)->frag0_len = 0;
	return pskb_may_pull(skb, hlen) ? skb->data + offset : nullptr;
}
inline void *skb_gro_mac_header(skbuff *skb)
{
	return NAPI_GRO_CB(skb)->frag0 ? NAPI_GRO_CB(skb)->frag0 : skb->mac_header;
}
inline void *skb_gro_network_header(skbuff *skb)
{
	return (NAPI_GRO_CB(skb)->frag0 ? static_cast<u8 *>(NAPI_GRO_CB(skb)->frag0) : skb->data) +
	       skb_network_offset(skb);
}

/* From a poll function. */
gro_result napi_gro_receive(napi_context *napi, skbuff *skb);
skbuff *napi_get_frags(napi_context *napi);
gro_result napi_gro_frags(napi_context *napi);
void napi_gro_flush(napi_context *napi, bool flush_old);

/* Where segmentation finds the headroom the frame had before its MAC header was pulled. */
struct skb_gso_cb {
	int mac_offset;
};
constexpr unsigned int SKB_SGO_CB_OFFSET = 32;
inline skb_gso_cb *SKB_GSO_CB(skbuff *skb) { return reinterpret_cast<skb_gso_cb *>(skb->cb + SKB_SGO_CB_OFFSET); }

void dev_add_pack(packet_type *pt);       /* [R] */
void __dev_remove_pack(packet_type *pt);  /* [R] */
void dev_remove_pack(packet_type *pt);    /* [R]; the handler is unused on return */
int netdev_rx_handler_register(net_device *dev, rx_handler_func_t *rx_handler, void *rx_handler_data); /* [R] */
void netdev_rx_handler_unregister(net_device *dev); /* [R] */
int dev_forward_skb(net_device *dev, skbuff *skb);
void netdev_rx_csum_fault(net_device *dev);
void synchronize_net(); /* may sleep */
void net_enable_timestamp();
void net_disable_timestamp();

/* Transmit. */
int dev_queue_xmit(skbuff *skb); /* consumes skb; 0, NET_XMIT_*, or -ENETDOWN */
int dev_hard_start_xmit(skbuff *skb, net_device *dev, netdev_queue *txq); /* [B], txq's lock held */
netdev_features_t netif_skb_features(skbuff *skb);
int skb_checksum_help(skbuff *skb);
/* The device's features cover the buffer's segmentation type (and its fragment list). */
bool skb_gso_ok(const skbuff *skb, netdev_features_t features);
skbuff *skb_mac_gso_segment(skbuff *skb, netdev_features_t features);
skbuff *__skb_gso_segment(skbuff *skb, netdev_features_t features, bool tx_path);
inline skbuff *skb_gso_segment(skbuff *skb, netdev_features_t features) { return __skb_gso_segment(skb, features, true); }
void skb_warn_bad_offload(const skbuff *skb);
void dev_queue_xmit_nit(skbuff *skb, net_device *dev);
void __netif_schedule(qdisc *q);
void dev_kfree_skb_irq(skbuff *skb);
void dev_kfree_skb_any(skbuff *skb);
int dev_loopback_xmit(skbuff *skb);
int netif_set_real_num_tx_queues(net_device *dev, unsigned int txq);
void netif_device_detach(net_device *dev);
void netif_device_attach(net_device *dev);
void net_tx_action(softirq_action *h);

/* Nesting depth of transmissions through queue-less devices. */
extern int xmit_recursion;

/* Transmit queue control, for drivers. */
inline void netif_tx_start_queue(netdev_queue *q) { clear_bit(__QUEUE_STATE_DRV_XOFF, &q->state); }
inline void netif_tx_stop_queue(netdev_queue *q) { set_bit(__QUEUE_STATE_DRV_XOFF, &q->state); }
inline bool netif_tx_queue_stopped(const netdev_queue *q) { return q->state & (1UL << __QUEUE_STATE_DRV_XOFF); }
inline bool netif_xmit_stopped(const netdev_queue *q)
{
	return q->state & ((1UL << __QUEUE_STATE_DRV_XOFF) | (1UL << __QUEUE_STATE_STACK_XOFF));
}
inline bool netif_xmit_frozen_or_stopped(const netdev_queue *q)
{
	return q->state & ((1UL << __QUEUE_STATE_DRV_XOFF) | (1UL << __QUEUE_STATE_STACK_XOFF) |
			   (1UL << __QUEUE_STATE_FROZEN));
}
/* Restarts the queue and its discipline, which may hold frames the driver refused. */
void netif_tx_wake_queue(netdev_queue *q);

inline void netif_start_queue(net_device *dev) { netif_tx_start_queue(netdev_get_tx_queue(dev, 0)); }
inline void netif_stop_queue(net_device *dev) { netif_tx_stop_queue(netdev_get_tx_queue(dev, 0)); }
inline void netif_wake_queue(net_device *dev) { netif_tx_wake_queue(netdev_get_tx_queue(dev, 0)); }
inline bool netif_queue_stopped(const net_device *dev) { return netif_tx_queue_stopped(netdev_get_tx_queue(dev, 0)); }
void netif_tx_start_all_queues(net_device *dev);
void netif_tx_stop_all_queues(net_device *dev);
void netif_tx_wake_all_queues(net_device *dev);
inline void netif_tx_disable(net_device *dev)
{
	local_bh_disable();
	netif_tx_stop_all_queues(dev);
	local_bh_enable();
}

/* State changes; all [R] but dev_get_flags, dev_set_group and dev_get_stats. */
int dev_open(net_device *dev);
int __dev_open(net_device *dev);
int dev_close(net_device *dev);
int __dev_close(net_device *dev);
int dev_close_many(list_head *head); /* devices linked through unreg_list */
int dev_change_flags(net_device *dev, unsigned int flags);
int __dev_change_flags(net_device *dev, unsigned int flags);
void __dev_notify_flags(net_device *dev, unsigned int old_flags);
unsigned int dev_get_flags(const net_device *dev);
int dev_set_promiscuity(net_device *dev, int inc);
int dev_set_allmulti(net_device *dev, int inc);
void dev_set_rx_mode(net_device *dev);
void __dev_set_rx_mode(net_device *dev);
int dev_set_mtu(net_device *dev, int new_mtu);
int dev_set_mac_address(net_device *dev, sockaddr *sa);
int dev_change_name(net_device *dev, const char *newname);
int dev_set_alias(net_device *dev, const char *alias, size_t len);
void dev_set_group(net_device *dev, int new_group);
int dev_change_carrier(net_device *dev, bool new_carrier);
void netdev_state_change(net_device *dev);
void netdev_features_change(net_device *dev);
void netdev_notify_peers(net_device *dev);
int __netdev_update_features(net_device *dev); /* 0 unchanged, 1 changed, -1 refused */
void netdev_update_features(net_device *dev);
void netdev_change_features(net_device *dev);
void dev_disable_lro(net_device *dev);
rtnl_link_stats64 *dev_get_stats(net_device *dev, rtnl_link_stats64 *storage);
void netdev_stats_to_stats64(rtnl_link_stats64 *stats64, const net_device_stats *netdev_stats);
