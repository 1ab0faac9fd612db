/*
 * The receive path. A driver hands frames up either one at a time from
 * its interrupt handler into the backlog (netif_rx), or from the poll
 * function of a NAPI context that NET_RX calls (netif_receive_skb). Both
 * end in __netif_receive_skb_core, which offers the frame to the taps, the
 * device's receive hook and the handlers of its EtherType.
 *
 * The input queue, the poll list and the scheduled bits change only with
 * interrupts masked; net_rx_action unmasks them around each poll, so new
 * frames and contexts join at the tail while it runs. Handler lists are
 * read without locks; writers hold the routing-netlink lock and removers
 * wait a grace period.
 */
#include "dev_paths.h"
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/etherdevice.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/rtnetlink.h>
#include <qarno/sched.h>
#include <asm/traps.h>

using namespace dev_paths;

constinit softnet_data softnet;

constinit list_head ptype_all;
constinit list_head ptype_base[PTYPE_HASH_SIZE];

constinit int netdev_max_backlog = 1000;
constinit int weight_p = 64;
constinit int netdev_budget = 300;
constinit int netdev_tstamp_prequeue = 1;
constinit int netstamp_needed;

void net_enable_timestamp() { atomic_add_return(1, &netstamp_needed); }
void net_disable_timestamp() { atomic_add_return(-1, &netstamp_needed); }

void dev_paths::net_timestamp_set(skbuff *skb)
{
	skb->tstamp = 0;
	if (netstamp_needed > 0)
		skb->tstamp = ktime_get_real();
}

/*
 * Every recipient but the last gets a counted reference to the same
 * buffer, so a frame with one interested handler is never shared.
 */
int dev_paths::deliver_skb(skbuff *skb, packet_type *pt_prev, net_device *orig_dev)
{
	if (own_frags(skb, GFP_ATOMIC))
		return -ENOMEM;
	atomic_add_return(1, &skb->refcount);
	return pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
}

namespace {

/* Stamps a frame that has none, before or after queueing as netdev_tstamp_prequeue says. */
inline void net_timestamp_check(bool prequeue, skbuff *skb)
{
	if (netstamp_needed > 0 && (netdev_tstamp_prequeue != 0) == prequeue && skb->tstamp == 0)
		skb->tstamp = ktime_get_real();
}

list_head *ptype_head(const packet_type *pt)
{
	if (pt->type == htons(ETH_P_ALL))
		return &ptype_all;
	return &ptype_base[ntohs(pt->type) & PTYPE_HASH_MASK];
}

/*
 * A frame entering again leaves its security path and all its connection
 * tracking behind: the tracked connection, the reassembled original it
 * came from and the bridge state.
 */
void release_security(skbuff *skb)
{
	secpath_put(skb->secpath);
	skb->secpath = nullptr;
	nf_reset(skb);
}

/* Moves every buffer of from behind those of to. [Q] */
void queue_splice_tail_init(skbuff_queue *from, skbuff_queue *to)
{
	skbuff *first = from->next, *last = from->prev;
	skbuff *tail = to->prev;
	first->prev = tail;
	tail->next = first;
	last->next = reinterpret_cast<skbuff *>(to);
	to->prev = last;
	to->qlen += from->qlen;
	skb_queue_head_init(from);
}

/* Interrupts masked. */
void napi_list_append(napi_context *n)
{
	list_add_tail(&n->poll_list, &softnet.poll_list);
	__raise_softirq_irqoff(NET_RX_SOFTIRQ);
}

bool skb_pfmemalloc_protocol(const skbuff *skb)
{
	switch (ntohs(skb->protocol)) {
	case ETH_P_ARP:
	case ETH_P_IP:
	case ETH_P_IPV6:
	case ETH_P_8021Q:
		return true;
	default:
		return false;
	}
}

int __netif_receive_skb_core(skbuff *skb, bool pfmemalloc)
{
	net_timestamp_check(false, skb);

	net_device *orig_dev = skb->dev;
	skb_reset_network_header(skb);
	if (!skb->transport_header)
		skb_reset_transport_header(skb);
	skb->mac_len = u16(skb->network_header - skb->mac_header);

	packet_type *pt_prev = nullptr;
	net_device *null_or_dev = nullptr;

another_round:
	skb->iif = skb->dev->ifindex;
	softnet.processed++;

	if (!pfmemalloc) {
		packet_type *ptype;
		list_for_each_entry(ptype, &ptype_all, list) {
			if (!ptype->dev || ptype->dev == skb->dev) {
				if (pt_prev)
					deliver_skb(skb, pt_prev, orig_dev);
				pt_prev = ptype;
			}
		}
	}

	if (pfmemalloc && !skb_pfmemalloc_protocol(skb))
		goto drop;

	if (skb->vlan_tci & VLAN_TAG_PRESENT) {
		if (pt_prev) {
			deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = nullptr;
		}
	}

	if (rx_handler_func_t *rx_handler = rcu_dereference(skb->dev->rx_handler)) {
		if (pt_prev) {
			deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = nullptr;
		}
		switch (rx_handler(&skb)) {
		case RX_HANDLER_CONSUMED:
			return NET_RX_SUCCESS;
		case RX_HANDLER_ANOTHER:
			goto another_round;
		case RX_HANDLER_EXACT:
			null_or_dev = skb->dev;
			break;
		case RX_HANDLER_PASS:
			break;
		default:
			BUG();
		}
	}

	if ((skb->vlan_tci & VLAN_TAG_PRESENT) && (skb->vlan_tci & VLAN_VID_MASK))
		skb->pkt_type = PACKET_OTHERHOST;

	{
		u16 type = skb->protocol;
		packet_type *ptype;
		list_for_each_entry(ptype, &ptype_base[ntohs(type) & PTYPE_HASH_MASK], list) {
			if (ptype->type == type &&
			    (ptype->dev == null_or_dev || ptype->dev == skb->dev || ptype->dev == orig_dev)) {
				if (pt_prev)
					deliver_skb(skb, pt_prev, orig_dev);
				pt_prev = ptype;
			}
		}
	}

	if (pt_prev) {
		if (own_frags(skb, GFP_ATOMIC))
			goto drop;
		return pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
	}

drop:
	atomic_inc_int(&skb->dev->rx_dropped);
	kfree_skb(skb);
	return NET_RX_DROP;
}

/* The reserve rule of netif_receive_skb, without its time stamp. */
int __netif_receive_skb(skbuff *skb)
{
	if (memalloc_socks && skb->pfmemalloc) {
		unsigned int pflags = current->flags;
		current->flags |= PF_MEMALLOC;
		int ret = __netif_receive_skb_core(skb, true);
		current->flags = (current->flags & ~PF_MEMALLOC) | (pflags & PF_MEMALLOC);
		return ret;
	}
	return __netif_receive_skb_core(skb, false);
}

} // namespace

int process_backlog(napi_context *napi, int quota)
{
	int work = 0;
	/* A changed dev_weight takes effect at the next poll. */
	napi->weight = weight_p;
	local_irq_disable();
	while (work < quota) {
		while (skbuff *skb = __skb_dequeue(&softnet.process_queue)) {
			local_irq_enable();
			__netif_receive_skb(skb);
			local_irq_disable();
			if (++work >= quota) {
				local_irq_enable();
				return work;
			}
		}
		unsigned int qlen = skb_queue_len(&softnet.input_pkt_queue);
		if (qlen)
			queue_splice_tail_init(&softnet.input_pkt_queue, &softnet.process_queue);
		if (qlen < unsigned(quota - work)) {
			/* The last batch: nothing joins the input queue while interrupts are masked. */
			list_del(&napi->poll_list);
			napi->state = 0;
			quota = work + int(qlen);
		}
	}
	local_irq_enable();
	return work;
}

int netif_rx(skbuff *skb)
{
	net_timestamp_check(true, skb);
	unsigned long flags = local_irq_save();
	unsigned int qlen = skb_queue_len(&softnet.input_pkt_queue);
	if (qlen <= unsigned(netdev_max_backlog)) {
		if (!qlen && !__test_and_set_bit(NAPI_STATE_SCHED, &softnet.backlog.state))
			napi_list_append(&softnet.backlog);
		__skb_queue_tail(&softnet.input_pkt_queue, skb);
		local_irq_restore(flags);
		return NET_RX_SUCCESS;
	}
	softnet.dropped++;
	local_irq_restore(flags);
	atomic_inc_int(&skb->dev->rx_dropped);
	kfree_skb(skb);
	return NET_RX_DROP;
}

int netif_rx_ni(skbuff *skb)
{
	int err = netif_rx(skb);
	if (local_softirq_pending())
		do_softirq();
	return err;
}

int netif_receive_skb(skbuff *skb)
{
	net_timestamp_check(true, skb);
	return __netif_receive_skb(skb);
}

void __napi_schedule(napi_context *n)
{
	guard<irqsave> g;
	napi_list_append(n);
}

void __napi_complete(napi_context *n)
{
	BUG_ON(!test_bit(NAPI_STATE_SCHED, &n->state));
	BUG_ON(n->gro_list);
	list_del(&n->poll_list);
	clear_bit(NAPI_STATE_SCHED, &n->state);
}

void napi_complete(napi_context *n)
{
	if (test_bit(NAPI_STATE_NPSVC, &n->state))
		return;
	napi_gro_flush(n, false);
	n->gro_list = nullptr;
	guard<irqsave> g;
	__napi_complete(n);
}

void napi_disable(napi_context *n)
{
	set_bit(NAPI_STATE_DISABLE, &n->state);
	/* A full poll in NET_RX completes a context that is to be disabled. */
	while (test_and_set_bit(NAPI_STATE_SCHED, &n->state))
		msleep(1);
	clear_bit(NAPI_STATE_DISABLE, &n->state);
}

void netif_napi_add(net_device *dev, napi_context *napi, int (*poll)(napi_context *, int), int weight)
{
	INIT_LIST_HEAD(&napi->poll_list);
	napi->gro_count = 0;
	napi->gro_list = nullptr;
	napi->skb = nullptr;
	napi->poll = poll;
	napi->weight = weight;
	list_add(&napi->dev_list, &dev->napi_list);
	napi->dev = dev;
	set_bit(NAPI_STATE_SCHED, &napi->state);
}

void netif_napi_del(napi_context *napi)
{
	list_del_init(&napi->dev_list);
	if (napi->skb)
		kfree_skb(napi->skb);
	napi->skb = nullptr;
	for (skbuff *skb = napi->gro_list, *next; skb; skb = next) {
		next = skb->next;
		skb->next = nullptr;
		kfree_skb(skb);
	}
	napi->gro_list = nullptr;
	napi->gro_count = 0;
}

void net_rx_action(softirq_action *)
{
	unsigned long time_limit = jiffies + 2;
	int budget = netdev_budget;

	local_irq_disable();
	while (!list_empty(&softnet.poll_list)) {
		if (budget <= 0 || time_after_eq(jiffies, time_limit)) {
			softnet.time_squeeze++;
			__raise_softirq_irqoff(NET_RX_SOFTIRQ);
			break;
		}
		local_irq_enable();

		/* Only poll functions take a context off the list, so the head stays put. */
		napi_context *n = list_first_entry(&softnet.poll_list, napi_context, poll_list);
		int weight = n->weight;
		int work = 0;
		if (test_bit(NAPI_STATE_SCHED, &n->state))
			work = n == &softnet.backlog ? process_backlog(n, weight) : n->poll(n, weight);
		WARN_ON_ONCE_AT(work > weight, "net/core/dev", 4143);
		budget -= work;

		local_irq_disable();
		/* A context that did less than its weight completed itself. */
		if (work == weight) {
			if (test_bit(NAPI_STATE_DISABLE, &n->state)) {
				local_irq_enable();
				napi_complete(n);
				local_irq_disable();
			} else {
				if (n->gro_list) {
					local_irq_enable();
					napi_gro_flush(n, true);
					local_irq_disable();
				}
				list_move_tail(&n->poll_list, &softnet.poll_list);
			}
		}
	}
	local_irq_enable();
}

/* Writers hold NET_RX off: its readers walk the lists without a lock. */
void dev_add_pack(packet_type *pt)
{
	local_bh_disable();
	list_add(&pt->list, ptype_head(pt));
	local_bh_enable();
}

void __dev_remove_pack(packet_type *pt)
{
	list_head *head = ptype_head(pt);
	packet_type *p;
	list_for_each_entry(p, head, list) {
		if (p == pt) {
			local_bh_disable();
			__list_del(pt->list.prev, pt->list.next);
			local_bh_enable();
			return;
		}
	}
	printk(KERN_WARNING "dev_remove_pack: %p not found\n", pt);
}

void dev_remove_pack(packet_type *pt)
{
	__dev_remove_pack(pt);
	synchronize_net();
}

int netdev_rx_handler_register(net_device *dev, rx_handler_func_t *rx_handler, void *rx_handler_data)
{
	ASSERT_RTNL();
	if (dev->rx_handler)
		return -EBUSY;
	rcu_assign_pointer(dev->rx_handler_data, rx_handler_data);
	rcu_assign_pointer(dev->rx_handler, rx_handler);
	return 0;
}

void netdev_rx_handler_unregister(net_device *dev)
{
	ASSERT_RTNL();
	rcu_assign_pointer(dev->rx_handler, nullptr);
	/* Readers still inside the hook may use its data until the grace period ends. */
	synchronize_net();
	rcu_assign_pointer(dev->rx_handler_data, nullptr);
}

int dev_forward_skb(net_device *dev, skbuff *skb)
{
	if (own_frags(skb, GFP_ATOMIC)) {
		atomic_inc_int(&dev->rx_dropped);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	skb_orphan(skb);
	if (!((dev->flags & IFF_UP) && (skb->len <= dev->mtu + dev->hard_header_len + VLAN_HLEN || is_gso(skb)))) {
		atomic_inc_int(&dev->rx_dropped);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	skb->iif = 0;
	skb->dev = dev;
	drop_route(skb);
	skb->tstamp = 0;
	skb->pkt_type = PACKET_HOST;
	skb->protocol = eth_type_trans(skb, dev);
	skb->mark = 0;
	release_security(skb);
	return netif_rx(skb);
}

void netdev_rx_csum_fault(net_device *dev)
{
	if (net_ratelimit()) {
		printk(KERN_ERR "%s: hw csum failure\n", dev ? dev->name : "<unknown>");
		dump_stack();
	}
}

void synchronize_net() { synchronize_sched(); }
