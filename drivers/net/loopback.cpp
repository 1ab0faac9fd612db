/*
 * The loopback interface "lo": whatever it is asked to send it hands
 * straight back to the receive backlog. One per network namespace,
 * made by the namespace's set-up; the first device, so index 1. It has
 * no queue (tx_queue_len 0 gives it noqueue) and takes no transmit lock;
 * its counters are per processor and serve both directions.
 */
#include <qarno/etherdevice.h>

#include <net/dst.h>
#include <net/loopback.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/percpu.h>
#include <qarno/skbuff.h>

namespace {

constexpr int LOOPBACK_IFINDEX = 1;

struct alignas(8) pcpu_lstats {
	u64 packets;
	u64 bytes;
};
static_assert(sizeof(pcpu_lstats) == 16);

pcpu_lstats *lstats_of(net_device *dev) { return (pcpu_lstats *)dev->ml_priv; }

int loopback_xmit(skbuff *skb, net_device *dev)
{
	skb_orphan(skb);
	/* The receive side may keep the packet after the sender's route reference ends. */
	skb_dst_keep(skb);
	skb->protocol = eth_type_trans(skb, dev);
	unsigned int len = skb->len;
	if (netif_rx(skb) == NET_RX_SUCCESS) {
		pcpu_lstats *lb = lstats_of(dev);
		lb->bytes += len;
		lb->packets++;
	}
	return NETDEV_TX_OK;
}

rtnl_link_stats64 *loopback_get_stats64(net_device *dev, rtnl_link_stats64 *stats)
{
	u64 bytes = 0, packets = 0;
	local_bh_disable();
	const pcpu_lstats *lb = lstats_of(dev);
	bytes += lb->bytes;
	packets += lb->packets;
	local_bh_enable();
	stats->rx_packets = packets;
	stats->tx_packets = packets;
	stats->rx_bytes = bytes;
	stats->tx_bytes = bytes;
	return stats;
}

u32 always_on(net_device *) { return 1; }

const ethtool_ops loopback_ethtool_ops = {
	.get_link = always_on,
};

int loopback_dev_init(net_device *dev)
{
	dev->ml_priv = __alloc_percpu(sizeof(pcpu_lstats), alignof(pcpu_lstats));
	return dev->ml_priv ? 0 : -ENOMEM;
}

void loopback_dev_free(net_device *dev)
{
	free_percpu(dev->ml_priv);
	free_netdev(dev);
}

const net_device_ops loopback_ops = {
	.ndo_init = loopback_dev_init,
	.ndo_start_xmit = loopback_xmit,
	.ndo_get_stats64 = loopback_get_stats64,
};

constexpr u64 bit(int n) { return 1ULL << n; }

/* Scatter-gather, checksums, high DMA, fragment lists, no VLANs, lockless, namespace-local,
 * every segmentation kind, receive checksums, loopback. */
constexpr u64 LOOPBACK_FEATURES = bit(0) | bit(3) | bit(5) | bit(6) | bit(10) | bit(12) | bit(13) | bit(16) |
				  bit(17) | bit(19) | bit(20) | bit(29) | bit(31);
constexpr u64 LOOPBACK_HW_FEATURES = bit(16) | bit(17) | bit(19) | bit(20);

void loopback_setup(net_device *dev)
{
	dev->mtu = 64 * 1024;
	dev->hard_header_len = ETH_HLEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 0;
	dev->type = ARPHRD_LOOPBACK;
	dev->flags = IFF_LOOPBACK;
	dev->priv_flags &= ~IFF_XMIT_DST_RELEASE;
	dev->hw_features = LOOPBACK_HW_FEATURES;
	dev->features = LOOPBACK_FEATURES;
	dev->ethtool_ops = &loopback_ethtool_ops;
	dev->header_ops = &eth_header_ops;
	dev->netdev_ops = &loopback_ops;
	dev->destructor = loopback_dev_free;
}

int loopback_net_init(net *ns)
{
	int err = -ENOMEM;
	net_device *dev = alloc_netdev_mqs(0, "lo", loopback_setup, 1, 1);
	if (dev) {
		err = register_netdev(dev);
		if (!err) {
			BUG_ON(dev->ifindex != LOOPBACK_IFINDEX);
			ns->loopback_dev = dev;
			return 0;
		}
		free_netdev(dev);
	}
	panic("loopback: Failed to register netdevice: %d\n", err);
	return err;
}

} // namespace

constinit pernet_operations loopback_net_ops = {
	.init = loopback_net_init,
};
