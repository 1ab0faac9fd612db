/* The network core's test card (contract in test_nic.h). */
#include "tests/net/test_nic.h"
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>

namespace testnic {

namespace {

nic *of(net_device *dev) { return static_cast<nic *>(netdev_priv(dev)); }

int nic_open(net_device *dev)
{
	nic *n = of(dev);
	n->opens++;
	if (n->open_result)
		return n->open_result;
	napi_enable(&n->napi);
	netif_start_queue(dev);
	return 0;
}

int nic_stop(net_device *dev)
{
	nic *n = of(dev);
	n->stops++;
	netif_stop_queue(dev);
	napi_disable(&n->napi);
	return 0;
}

int nic_xmit(skbuff *skb, net_device *dev)
{
	nic *n = of(dev);
	if (n->lower) {
		skb->dev = n->lower;
		n->lower_result = dev_queue_xmit(skb);
		return NETDEV_TX_OK;
	}
	if (n->busy && n->accept_first > 0) {
		n->accept_first--;
	} else if (n->busy) {
		if (n->busy > 0)
			n->busy--;
		n->refused++;
		return NETDEV_TX_BUSY;
	}
	if (n->xmits < LOG) {
		sent *s = &n->log[n->xmits];
		s->len = skb->len;
		s->protocol = skb->protocol;
		s->ip_summed = skb->ip_summed;
		memset(s->bytes, 0, SNAP);
		skb_copy_bits(skb, 0, s->bytes, skb->len < SNAP ? int(skb->len) : SNAP);
	}
	n->xmits++;
	dev->stats.tx_packets++;
	dev->stats.tx_bytes += skb->len;
	if (n->stop_each)
		netif_stop_queue(dev);
	dev_kfree_skb_any(skb);
	return NETDEV_TX_OK;
}

void nic_tx_timeout(net_device *dev) { of(dev)->timeouts++; }

void nic_set_rx_mode(net_device *dev) { of(dev)->rx_modes++; }

void nic_change_rx_flags(net_device *dev, int flags) { of(dev)->rx_flags_seen |= unsigned(flags); }

rtnl_link_stats64 *nic_stats64(net_device *dev, rtnl_link_stats64 *storage)
{
	*storage = of(dev)->hw;
	return storage;
}

int nic_poll(napi_context *napi, int budget)
{
	nic *n = container_of(napi, nic, napi);
	n->polls++;
	int work = 0;
	while (work < budget) {
		skbuff *skb;
		{
			guard<irqsave> g;
			skb = __skb_dequeue(&n->ring);
		}
		if (!skb)
			break;
		netif_receive_skb(skb);
		work++;
	}
	if (work < budget)
		napi_complete(napi);
	return work;
}

constexpr net_device_ops ops_plain = {
	.ndo_open = nic_open,
	.ndo_stop = nic_stop,
	.ndo_start_xmit = nic_xmit,
	.ndo_change_rx_flags = nic_change_rx_flags,
	.ndo_set_rx_mode = nic_set_rx_mode,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
	.ndo_change_mtu = eth_change_mtu,
	.ndo_tx_timeout = nic_tx_timeout,
};

constexpr net_device_ops with(net_device_ops o, bool stats64, bool tx_timeout)
{
	if (stats64)
		o.ndo_get_stats64 = nic_stats64;
	if (!tx_timeout)
		o.ndo_tx_timeout = nullptr;
	return o;
}

constinit const net_device_ops ops_table[4] = {
	with(ops_plain, false, false),
	with(ops_plain, false, true),
	with(ops_plain, true, false),
	with(ops_plain, true, true),
};

} // namespace

nic *add(const config &cfg, bool up)
{
	net_device *dev = alloc_netdev_mqs(sizeof(nic), cfg.name, ether_setup, cfg.txqs, 1);
	if (!dev)
		return nullptr;
	nic *n = of(dev);
	memset(n, 0, sizeof(*n));
	n->dev = dev;
	skb_queue_head_init(&n->ring);
	dev->netdev_ops = &ops_table[(cfg.stats64 ? 2 : 0) + (cfg.tx_timeout ? 1 : 0)];
	dev->hw_features = cfg.features;
	dev->features = cfg.features;
	dev->vlan_features = cfg.features;
	dev->watchdog_timeo = cfg.watchdog_timeo;
	if (cfg.queueless)
		dev->tx_queue_len = 0;
	static constexpr u8 addr[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
	memcpy(dev->dev_addr, addr, sizeof(addr));
	netif_napi_add(dev, &n->napi, nic_poll, cfg.weight);

	rtnl_lock();
	int err = register_netdevice(dev);
	if (!err && up)
		err = dev_open(dev);
	rtnl_unlock();
	if (err) {
		netif_napi_del(&n->napi);
		free_netdev(dev);
		return nullptr;
	}
	return n;
}

void remove(nic *n)
{
	net_device *dev = n->dev;
	skb_queue_purge(&n->ring);
	netif_napi_del(&n->napi);
	unregister_netdev(dev);
	free_netdev(dev);
}

skbuff *frame(nic *n, u16 proto, unsigned int len, u8 tag)
{
	skbuff *skb = alloc_skb(NET_SKB_PAD + len, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *p = skb_put(skb, len);
	for (unsigned int i = 0; i < len; i++)
		p[i] = u8(i);
	memcpy(p, n->dev->dev_addr, ETH_ALEN);
	memset(p + ETH_ALEN, 0x22, ETH_ALEN);
	p[12] = u8(proto >> 8);
	p[13] = u8(proto);
	if (len > ETH_HLEN)
		p[ETH_HLEN] = tag;
	skb_reset_mac_header(skb);
	skb->dev = n->dev;
	skb->protocol = htons(proto);
	return skb;
}

skbuff *rx_frame(nic *n, u16 proto, unsigned int len)
{
	skbuff *skb = frame(n, proto, len);
	if (skb)
		skb->protocol = eth_type_trans(skb, n->dev);
	return skb;
}

int inject(nic *n, skbuff *skb)
{
	(void)n;
	guard<irqsave> g;
	return netif_rx(skb);
}

void queue_rx(nic *n, skbuff *skb)
{
	guard<irqsave> g;
	__skb_queue_tail(&n->ring, skb);
	napi_schedule(&n->napi);
}

/* The count drops without running what is pending, which the next call handles instead. */
static void run(void (*action)(softirq_action *))
{
	unsigned long flags = local_irq_save();
	local_bh_disable();
	action(nullptr);
	local_irq_disable();
	_local_bh_enable();
	local_irq_restore(flags);
}

void run_rx() { run(net_rx_action); }
void run_tx() { run(net_tx_action); }

} // namespace testnic
