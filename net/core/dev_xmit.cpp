/*
 * The transmit path. dev_queue_xmit hands a frame to its queue's
 * discipline, whose drain loop feeds dev_hard_start_xmit; a queue-less
 * device is called at once. dev_hard_start_xmit makes the frame fit the
 * device (software VLAN tag, segmentation, checksum), copies it to the
 * taps and calls the driver. NET_TX frees buffers released in interrupt
 * context and reruns disciplines that asked for it.
 *
 * Everything here runs with software interrupts disabled, so it never
 * interleaves with NET_TX or receiving on the one processor. The output
 * and completion queues change only with interrupts masked.
 */
#include "dev_paths.h"
#include <net/sch_generic.h>
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/checksum.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/flow_dissector.h>
#include <qarno/guard.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>

using namespace dev_paths;

constinit int xmit_recursion;

namespace {

constexpr int XMIT_RECURSION_LIMIT = 10;
/* The processor the transmit lock records; there is one. */
constexpr int THIS_CPU = 0;

inline bool xmit_complete(int rc) { return rc < NET_XMIT_MASK; }

int linearize(skbuff *skb) { return __pskb_pull_tail(skb, int(skb->data_len)) ? 0 : -ENOMEM; }


/* Where the bytes after the first 12 of a frame say its protocol is, for a tagged frame. */
__be16 encapsulated_protocol(const skbuff *skb)
{
	__be16 proto = 0;
	if (skb_copy_bits(skb, 2 * ETH_ALEN + VLAN_HLEN, &proto, 2) < 0)
		return 0;
	return proto;
}

bool can_checksum_protocol(netdev_features_t features, __be16 protocol)
{
	return (features & NETIF_F_HW_CSUM) ||
	       (protocol == htons(ETH_P_IP) && (features & NETIF_F_IP_CSUM)) ||
	       (protocol == htons(ETH_P_IPV6) && (features & NETIF_F_IPV6_CSUM)) ||
	       (protocol == htons(ETH_P_FCOE) && (features & NETIF_F_FCOE_CRC));
}

netdev_features_t harmonize_features(const skbuff *skb, __be16 protocol, netdev_features_t features)
{
	if (skb->ip_summed != CHECKSUM_NONE && !can_checksum_protocol(features, protocol))
		features &= ~(NETIF_F_ALL_CSUM | NETIF_F_SG);
	return features;
}

bool netif_needs_gso(const skbuff *skb, netdev_features_t features)
{
	if (!is_gso(skb))
		return false;
	return !skb_gso_ok(skb, features) ||
	       (skb->ip_summed != CHECKSUM_PARTIAL && skb->ip_summed != CHECKSUM_UNNECESSARY);
}

/* The driver takes the frame as its pages lie, or it is pulled into one piece first. */
bool needs_linearize(const skbuff *skb, netdev_features_t features)
{
	return skb_is_nonlinear(skb) && ((skb_has_frag_list(skb) && !(features & NETIF_F_FRAGLIST)) ||
					 (skb_shinfo(skb)->frag_count && !(features & NETIF_F_SG)));
}

/* A frame the stack must not transmit after all counts as the device's drop, not as sent. */
int drop_unsendable(skbuff *skb, net_device *dev)
{
	atomic_add_return(1, reinterpret_cast<int *>(&dev->stats.tx_dropped));
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

/* Writes the tag held out of band into the frame after its two addresses. */
skbuff *vlan_put_tag_inline(skbuff *skb)
{
	if (skb_header_cloned(skb) || skb_headroom(skb) < VLAN_HLEN) {
		int grow = skb_headroom(skb) < VLAN_HLEN ? int(NET_SKB_PAD) : 0;
		if (pskb_expand_head(skb, grow, 0, GFP_ATOMIC)) {
			kfree_skb(skb);
			return nullptr;
		}
	}
	u16 tci = skb->vlan_tci & ~VLAN_TAG_PRESENT;
	unsigned char *p = skb_push(skb, VLAN_HLEN);
	memmove(p, p + VLAN_HLEN, 2 * ETH_ALEN);
	skb->mac_header -= VLAN_HLEN;
	p[12] = ETH_P_8021Q >> 8;
	p[13] = ETH_P_8021Q & 0xff;
	p[14] = tci >> 8;
	p[15] = tci & 0xff;
	skb->protocol = htons(ETH_P_8021Q);
	skb->vlan_tci = 0;
	return skb;
}

/* The segments hang on skb->next; the buffer's own destructor waits in its control block. */
struct dev_gso_cb {
	void (*destructor)(skbuff *skb);
};
static_assert(sizeof(dev_gso_cb) <= sizeof(skbuff::cb));
inline dev_gso_cb *DEV_GSO_CB(skbuff *skb) { return reinterpret_cast<dev_gso_cb *>(skb->cb); }

void dev_gso_skb_destructor(skbuff *skb)
{
	do {
		skbuff *nskb = skb->next;
		skb->next = nskb->next;
		nskb->next = nullptr;
		kfree_skb(nskb);
	} while (skb->next);
	if (DEV_GSO_CB(skb)->destructor)
		DEV_GSO_CB(skb)->destructor(skb);
}

/* 1: the segments hang on skb->next; 0: only the header was checked, send it whole; <0: failed. */
int dev_gso_segment(skbuff *skb, netdev_features_t features)
{
	skbuff *segs = skb_gso_segment(skb, features);
	if (!segs)
		return 0;
	if (IS_ERR(segs))
		return PTR_ERR(segs);
	skb->next = segs;
	DEV_GSO_CB(skb)->destructor = skb->destructor;
	skb->destructor = dev_gso_skb_destructor;
	return 1;
}

void txq_trans_update(netdev_queue *txq)
{
	if (txq->xmit_lock_owner != -1)
		txq->trans_start = jiffies;
}

/*
 * Each segment after the first repeats the headers. A sender that is not
 * trusted (a packet socket's frame) may leave the segments uncounted and
 * the transport header unset or off the data: then only the length counts.
 */
void qdisc_pkt_len_init(skbuff *skb)
{
	const skbuff_shared_info *shinfo = skb_shinfo(skb);
	unsigned int len = skb->len;
	const unsigned char *th = skb->transport_header;
	if (shinfo->gso_size && shinfo->gso_segs && th && th >= skb->mac_header && th <= skb->tail) {
		unsigned int hdr_len = unsigned(th - skb->mac_header);
		bool tcp = shinfo->gso_type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6);
		if (!tcp)
			len += (shinfo->gso_segs - 1) * (hdr_len + 8);
		else if (skb->tail - th > 12)
			len += (shinfo->gso_segs - 1) * (hdr_len + (th[12] >> 4) * 4);
	}
	*reinterpret_cast<unsigned int *>(skb->cb) = len;
}

int __dev_xmit_skb(skbuff *skb, qdisc *q, net_device *dev, netdev_queue *txq)
{
	int rc;
	qdisc_pkt_len_init(skb);
	if (test_bit(__QDISC_STATE_DEACTIVATED, &q->state)) {
		kfree_skb(skb);
		rc = NET_XMIT_DROP;
	} else if ((q->flags & TCQ_F_CAN_BYPASS) && !qdisc_qlen(q) && qdisc_run_begin(q)) {
		if (!(dev->priv_flags & IFF_XMIT_DST_RELEASE))
			skb_dst_keep(skb);
		q->bstats.bytes += qdisc_pkt_len(skb);
		q->bstats.packets += is_gso(skb) ? skb_shinfo(skb)->gso_segs : 1;
		if (sch_direct_xmit(skb, q, dev, txq, nullptr))
			__qdisc_run(q);
		else
			qdisc_run_end(q);
		rc = NET_XMIT_SUCCESS;
	} else {
		skb_dst_keep(skb);
		rc = q->enqueue(skb, q) & NET_XMIT_MASK;
		qdisc_run(q);
	}
	return rc;
}

} // namespace

netdev_features_t netif_skb_features(skbuff *skb)
{
	net_device *dev = skb->dev;
	__be16 protocol = skb->protocol;
	netdev_features_t features = dev->features;

	if (skb_shinfo(skb)->gso_segs > dev->gso_max_segs)
		features &= ~NETIF_F_GSO_MASK;

	if (protocol == htons(ETH_P_8021Q))
		protocol = encapsulated_protocol(skb);
	else if (!(skb->vlan_tci & VLAN_TAG_PRESENT))
		return harmonize_features(skb, protocol, features);

	features &= dev->vlan_features | NETIF_F_HW_VLAN_TX;
	if (protocol == htons(ETH_P_8021Q))
		features &= NETIF_F_SG | NETIF_F_HIGHDMA | NETIF_F_FRAGLIST | NETIF_F_HW_CSUM | NETIF_F_HW_VLAN_TX;
	return harmonize_features(skb, protocol, features);
}

void skb_warn_bad_offload(const skbuff *skb)
{
	if (!net_ratelimit())
		return;
	net_device *dev = skb->dev;
	const char *driver = "";
	if (dev && dev->dev.parent)
		driver = dev_driver_string(dev->dev.parent);
	netdev_features_t sk_caps = skb->sk ? skb->sk->route_caps : 0;
	netdev_features_t dev_caps = dev ? dev->features : 0;
	WARN_AT(true, "net/core/dev", 2157,
		"%s: caps=(0x%016llx, 0x%016llx) len=%d data_len=%d gso_size=%d gso_type=%d ip_summed=%d\n", driver,
		(unsigned long long)dev_caps, (unsigned long long)sk_caps, skb->len, skb->data_len, skb_shinfo(skb)->gso_size,
		skb_shinfo(skb)->gso_type, skb->ip_summed);
}

int skb_checksum_help(skbuff *skb)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE) {
		skb->ip_summed = CHECKSUM_NONE;
		return 0;
	}
	if (is_gso(skb)) {
		skb_warn_bad_offload(skb);
		return -EINVAL;
	}
	if ((skb_shinfo(skb)->tx_flags & TXF_SHARED_FRAG) && skb_is_nonlinear(skb)) {
		if (linearize(skb))
			return -ENOMEM;
	}
	int offset = skb_checksum_start_offset(skb);
	BUG_ON(offset >= int(skb_headlen(skb)));
	u32 csum = skb_checksum(skb, offset, int(skb->len) - offset, 0);
	offset += skb->csum_offset;
	BUG_ON(offset + 2 > int(skb_headlen(skb)));
	if (skb_cloned(skb)) {
		int ret = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
		if (ret)
			return ret;
	}
	u16 folded = csum_fold(csum);
	memcpy(skb->data + offset, &folded, 2);
	skb->ip_summed = CHECKSUM_NONE;
	return 0;
}

bool skb_gso_ok(const skbuff *skb, netdev_features_t features)
{
	netdev_features_t needed = netdev_features_t(skb_shinfo(skb)->gso_type) << NETIF_F_GSO_SHIFT;
	return (features & needed) == needed && (!skb_has_frag_list(skb) || (features & NETIF_F_FRAGLIST));
}

skbuff *skb_mac_gso_segment(skbuff *skb, netdev_features_t features)
{
	skbuff *segs = ERR_PTR<skbuff>(-EPROTONOSUPPORT);
	__be16 type = skb->protocol;
	int vlan_depth = ETH_HLEN;

	while (type == htons(ETH_P_8021Q)) {
		if (!pskb_may_pull(skb, vlan_depth + VLAN_HLEN))
			return ERR_PTR<skbuff>(-EINVAL);
		memcpy(&type, skb->data + vlan_depth + 2, 2);
		vlan_depth += VLAN_HLEN;
	}

	skb_pull(skb, skb->mac_len);
	packet_offload *ptype;
	list_for_each_entry(ptype, &offload_base, list) {
		if (ptype->type == type && ptype->callbacks.gso_segment) {
			if (skb->ip_summed != CHECKSUM_PARTIAL) {
				int err = ptype->callbacks.gso_send_check(skb);
				segs = ERR_PTR<skbuff>(err);
				if (err || skb_gso_ok(skb, features))
					break;
				skb_push(skb, unsigned(skb->data - skb->network_header));
			}
			segs = ptype->callbacks.gso_segment(skb, features);
			break;
		}
	}
	skb_push(skb, unsigned(skb->data - skb->mac_header));
	return segs;
}

skbuff *__skb_gso_segment(skbuff *skb, netdev_features_t features, bool tx_path)
{
	bool bad = tx_path ? skb->ip_summed != CHECKSUM_PARTIAL : skb->ip_summed == CHECKSUM_NONE;
	if (bad) {
		skb_warn_bad_offload(skb);
		if (skb_header_cloned(skb)) {
			int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
			if (err)
				return ERR_PTR<skbuff>(err);
		}
	}
	SKB_GSO_CB(skb)->mac_offset = int(skb_headroom(skb));
	skb_reset_mac_header(skb);
	skb->mac_len = u16(skb->network_header - skb->mac_header);
	return skb_mac_gso_segment(skb, features);
}

void dev_queue_xmit_nit(skbuff *skb, net_device *dev)
{
	packet_type *pt_prev = nullptr;
	skbuff *skb2 = nullptr;
	packet_type *ptype;
	list_for_each_entry(ptype, &ptype_all, list) {
		if (ptype->dev && ptype->dev != dev)
			continue;
		/* A sender does not see its own frame again on its tap. */
		if (ptype->af_packet_priv && skb->sk) {
			bool own = ptype->id_match ? ptype->id_match(ptype, skb->sk)
						   : ptype->af_packet_priv == static_cast<void *>(skb->sk);
			if (own)
				continue;
		}
		if (pt_prev) {
			deliver_skb(skb2, pt_prev, skb->dev);
			pt_prev = ptype;
			continue;
		}
		skb2 = skb_clone(skb, GFP_ATOMIC);
		if (!skb2)
			break;
		net_timestamp_set(skb2);
		skb_reset_mac_header(skb2);
		if (skb2->network_header < skb2->data || skb2->network_header > skb2->tail) {
			if (net_ratelimit())
				printk(KERN_CRIT "protocol %04x is buggy, dev %s\n", ntohs(skb2->protocol), dev->name);
			skb_reset_network_header(skb2);
		}
		skb2->transport_header = skb2->network_header;
		skb2->pkt_type = PACKET_OUTGOING;
		pt_prev = ptype;
	}
	if (pt_prev)
		pt_prev->func(skb2, skb->dev, pt_prev, skb->dev);
}

int dev_hard_start_xmit(skbuff *skb, net_device *dev, netdev_queue *txq)
{
	const net_device_ops *ops = dev->netdev_ops;
	int rc = NETDEV_TX_OK;

	if (!skb->next) {
		if (dev->priv_flags & IFF_XMIT_DST_RELEASE)
			drop_route(skb);
		netdev_features_t features = netif_skb_features(skb);

		if ((skb->vlan_tci & VLAN_TAG_PRESENT) && !(features & NETIF_F_HW_VLAN_TX)) {
			skb = vlan_put_tag_inline(skb);
			if (!skb) {
				atomic_add_return(1, reinterpret_cast<int *>(&dev->stats.tx_dropped));
				return NETDEV_TX_OK;
			}
		}
		if (skb->encapsulation)
			features &= dev->hw_enc_features;

		if (netif_needs_gso(skb, features)) {
			int err = dev_gso_segment(skb, features);
			if (err < 0)
				return drop_unsendable(skb, dev);
			if (err == 0)
				goto whole;
			goto gso;
		}
	whole:
		if (needs_linearize(skb, features) && linearize(skb))
			return drop_unsendable(skb, dev);
		if (skb->ip_summed == CHECKSUM_PARTIAL) {
			if (skb->encapsulation)
				skb->inner_transport_header = skb->head + skb->csum_start;
			else
				skb->transport_header = skb->head + skb->csum_start;
			if (!(features & NETIF_F_ALL_CSUM) && skb_checksum_help(skb))
				return drop_unsendable(skb, dev);
		}
		if (!list_empty(&ptype_all))
			dev_queue_xmit_nit(skb, dev);
		rc = ops->ndo_start_xmit(skb, dev);
		if (rc == NETDEV_TX_OK)
			txq_trans_update(txq);
		return rc;
	}

gso:
	do {
		skbuff *nskb = skb->next;
		skb->next = nskb->next;
		nskb->next = nullptr;
		if (dev->priv_flags & IFF_XMIT_DST_RELEASE)
			drop_route(nskb);
		if (!list_empty(&ptype_all))
			dev_queue_xmit_nit(nskb, dev);
		rc = ops->ndo_start_xmit(nskb, dev);
		if (rc != NETDEV_TX_OK) {
			if (rc & ~0xf0)
				goto out_kfree_gso_skb;
			nskb->next = skb->next;
			skb->next = nskb;
			return rc;
		}
		txq_trans_update(txq);
		if (netif_xmit_stopped(txq) && skb->next)
			return NETDEV_TX_BUSY;
	} while (skb->next);

out_kfree_gso_skb:
	if (!skb->next) {
		skb->destructor = DEV_GSO_CB(skb)->destructor;
		consume_skb(skb);
		return rc;
	}
	kfree_skb(skb);
	return rc;
}

int dev_queue_xmit(skbuff *skb)
{
	net_device *dev = skb->dev;
	int rc;

	skb_reset_mac_header(skb);
	local_bh_disable();
	netdev_queue *txq = netdev_pick_tx(dev, skb);
	qdisc *q = rcu_dereference(txq->qdisc);

	if (q->enqueue) {
		rc = __dev_xmit_skb(skb, q, dev, txq);
		local_bh_enable();
		return rc;
	}

	if (dev->flags & IFF_UP) {
		if (txq->xmit_lock_owner != THIS_CPU && xmit_recursion <= XMIT_RECURSION_LIMIT) {
			bool lltx = dev->features & NETIF_F_LLTX;
			if (!lltx)
				txq->xmit_lock_owner = THIS_CPU;
			if (!netif_xmit_stopped(txq)) {
				xmit_recursion++;
				rc = dev_hard_start_xmit(skb, dev, txq);
				xmit_recursion--;
				if (xmit_complete(rc)) {
					if (!lltx)
						txq->xmit_lock_owner = -1;
					local_bh_enable();
					return rc;
				}
			}
			if (!lltx)
				txq->xmit_lock_owner = -1;
			if (net_ratelimit())
				printk(KERN_CRIT "Virtual device %s asks to queue packet!\n", dev->name);
		} else if (net_ratelimit()) {
			printk(KERN_CRIT "Dead loop on virtual device %s, fix it urgently!\n", dev->name);
		}
	}

	rc = -ENETDOWN;
	local_bh_enable();
	kfree_skb(skb);
	return rc;
}

void __netif_schedule(qdisc *q)
{
	if (test_and_set_bit(__QDISC_STATE_SCHED, &q->state))
		return;
	guard<irqsave> g;
	q->next_sched = nullptr;
	*softnet.output_queue_tailp = q;
	softnet.output_queue_tailp = &q->next_sched;
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
}

void netif_tx_wake_queue(netdev_queue *q)
{
	if (test_and_clear_bit(__QUEUE_STATE_DRV_XOFF, &q->state))
		__netif_schedule(q->qdisc);
}

void netif_tx_start_all_queues(net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		netif_tx_start_queue(netdev_get_tx_queue(dev, i));
}

void netif_tx_stop_all_queues(net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		netif_tx_stop_queue(netdev_get_tx_queue(dev, i));
}

void netif_tx_wake_all_queues(net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		netif_tx_wake_queue(netdev_get_tx_queue(dev, i));
}

void dev_kfree_skb_irq(skbuff *skb)
{
	if (atomic_add_return(-1, &skb->refcount) != 0)
		return;
	guard<irqsave> g;
	skb->next = softnet.completion_queue;
	softnet.completion_queue = skb;
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
}

void dev_kfree_skb_any(skbuff *skb)
{
	if (in_irq() || irqs_disabled())
		dev_kfree_skb_irq(skb);
	else
		consume_skb(skb);
}

int dev_loopback_xmit(skbuff *skb)
{
	skb_reset_mac_header(skb);
	skb_pull(skb, unsigned(skb_network_offset(skb)));
	skb->pkt_type = PACKET_LOOPBACK;
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	WARN_ON_AT(!skb_dst(skb), "net/core/dev", 2700);
	skb_dst_keep(skb);
	netif_rx(skb);
	if (local_softirq_pending() && !in_interrupt())
		do_softirq();
	return 0;
}

int netif_set_real_num_tx_queues(net_device *dev, unsigned int txq)
{
	if (txq < 1 || txq > dev->num_tx_queues)
		return -EINVAL;

	if (dev->reg_state == NETREG_REGISTERED || dev->reg_state == NETREG_UNREGISTERING) {
		ASSERT_RTNL();
		int rc = netdev_queue_update_kobjects(dev, int(dev->real_num_tx_queues), int(txq));
		if (rc)
			return rc;
		if (dev->num_tc) {
			const netdev_tc_txq *tc = &dev->tc_to_txq[0];
			if (unsigned(tc->offset + tc->count) > txq) {
				printk(KERN_WARNING "Number of in use tx queues changed invalidating tc mappings. "
						    "Priority traffic classification disabled!\n");
				dev->num_tc = 0;
			} else {
				for (int i = 1; i < TC_BITMASK + 1; i++) {
					int q = dev->prio_tc_map[i];
					tc = &dev->tc_to_txq[q];
					if (unsigned(tc->offset + tc->count) > txq) {
						printk(KERN_WARNING "Number of in use tx queues changed. Priority %i to tc "
								    "mapping %i is no longer valid. Setting map to 0\n",
						       i, q);
						dev->prio_tc_map[i] = 0;
					}
				}
			}
		}
		if (txq < dev->real_num_tx_queues) {
			for (unsigned int i = txq; i < dev->num_tx_queues; i++) {
				qdisc *q = netdev_get_tx_queue(dev, i)->qdisc;
				if (q) {
					local_bh_disable();
					qdisc_reset(q);
					local_bh_enable();
				}
			}
		}
	}
	dev->real_num_tx_queues = txq;
	return 0;
}

void netif_device_detach(net_device *dev)
{
	if (test_and_clear_bit(__LINK_STATE_PRESENT, &dev->state) && netif_running(dev))
		netif_tx_stop_all_queues(dev);
}

void netif_device_attach(net_device *dev)
{
	if (!test_and_set_bit(__LINK_STATE_PRESENT, &dev->state) && netif_running(dev)) {
		netif_tx_wake_all_queues(dev);
		__netdev_watchdog_up(dev);
	}
}

void net_tx_action(softirq_action *)
{
	if (softnet.completion_queue) {
		skbuff *clist;
		{
			guard<irqsave> g;
			clist = softnet.completion_queue;
			softnet.completion_queue = nullptr;
		}
		while (clist) {
			skbuff *skb = clist;
			clist = clist->next;
			WARN_ON_AT(skb->refcount, "net/core/dev", 3184);
			__kfree_skb(skb);
		}
	}

	if (softnet.output_queue) {
		qdisc *head;
		{
			guard<irqsave> g;
			head = softnet.output_queue;
			softnet.output_queue = nullptr;
			softnet.output_queue_tailp = &softnet.output_queue;
		}
		while (head) {
			qdisc *q = head;
			head = head->next_sched;
			clear_bit(__QDISC_STATE_SCHED, &q->state);
			qdisc_run(q);
		}
	}
}
