/*
 * Ethernet framing: the header that outgoing frames get and incoming
 * frames lose, the header cache of the neighbour layer, the
 * classification of received frames, and the Ethernet defaults and
 * checks of a device.
 */
#include <qarno/etherdevice.h>

#include <net/arp.h>
#include <net/neighbour.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <asm/page.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>
#include <qarno/net.h>

namespace {

/* Where the cached header sits: at the end of the cache's 16-byte area. */
ethhdr *cached_header(hh_cache *hh) { return (ethhdr *)((u8 *)hh->hh_data + (HH_DATA_MOD - ETH_HLEN)); }

} // namespace

int eth_header(skbuff *skb, net_device *dev, unsigned short type, const void *daddr, const void *saddr,
	       unsigned int len)
{
	ethhdr *eth = (ethhdr *)skb_push(skb, ETH_HLEN);

	eth->h_proto = htons(type == ETH_P_802_3 || type == ETH_P_802_2 ? (u16)len : type);
	memcpy(eth->h_source, saddr ? saddr : dev->dev_addr, ETH_ALEN);
	if (daddr) {
		memcpy(eth->h_dest, daddr, ETH_ALEN);
		return ETH_HLEN;
	}
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP)) {
		memset(eth->h_dest, 0, ETH_ALEN);
		return ETH_HLEN;
	}
	return -ETH_HLEN;
}

int eth_header_parse(const skbuff *skb, unsigned char *haddr)
{
	const ethhdr *eth = (const ethhdr *)skb->mac_header;
	memcpy(haddr, eth->h_source, ETH_ALEN);
	return ETH_ALEN;
}

int eth_rebuild_header(skbuff *skb)
{
	ethhdr *eth = (ethhdr *)skb->data;
	net_device *dev = skb->dev;

	if (eth->h_proto == htons(ETH_P_IP))
		return arp_find(eth->h_dest, skb);
	printk(KERN_DEBUG "%s: unable to resolve type %X addresses.\n", dev->name, ntohs(eth->h_proto));
	memcpy(eth->h_source, dev->dev_addr, ETH_ALEN);
	return 0;
}

int eth_header_cache(const neighbour *neigh, hh_cache *hh, u16 type)
{
	/* Length-field frames differ in every header: nothing to cache. */
	if (type == htons(ETH_P_802_3))
		return -1;
	ethhdr *eth = cached_header(hh);
	eth->h_proto = type;
	memcpy(eth->h_source, neigh->dev->dev_addr, ETH_ALEN);
	memcpy(eth->h_dest, neigh->ha, ETH_ALEN);
	hh->hh_len = ETH_HLEN;
	return 0;
}

void eth_header_cache_update(hh_cache *hh, const net_device *, const unsigned char *haddr)
{
	memcpy(cached_header(hh)->h_dest, haddr, ETH_ALEN);
}

u16 eth_type_trans(skbuff *skb, net_device *dev)
{
	skb->dev = dev;
	skb_reset_mac_header(skb);

	/* A short frame is read only as far as its bytes go; the rest of the header counts as zero. */
	ethhdr eth = {};
	unsigned int have = skb_headlen(skb) < (unsigned)ETH_HLEN ? skb_headlen(skb) : ETH_HLEN;
	memcpy(&eth, skb->data, have);
	if (have == ETH_HLEN)
		skb_pull(skb, ETH_HLEN);

	if (is_multicast_ether_addr(eth.h_dest))
		skb->pkt_type = ether_addr_equal(eth.h_dest, dev->broadcast) ? PACKET_BROADCAST : PACKET_MULTICAST;
	else if (!ether_addr_equal(eth.h_dest, dev->dev_addr))
		skb->pkt_type = PACKET_OTHERHOST;

	/* A type field cut short is no EtherType. */
	if (have == ETH_HLEN && ntohs(eth.h_proto) >= ETH_P_802_3_MIN)
		return eth.h_proto;

	/* A raw 802.3 frame starts its payload with the IPX checksum 0xFFFF; anything else is LLC. */
	u8 raw[2];
	if (have == ETH_HLEN && skb->len >= 2 && skb_copy_bits(skb, 0, raw, 2) == 0 && raw[0] == 0xFF && raw[1] == 0xFF)
		return htons(ETH_P_802_3);
	return htons(ETH_P_802_2);
}

constinit const header_ops eth_header_ops = {
	.create = eth_header,
	.parse = eth_header_parse,
	.rebuild = eth_rebuild_header,
	.cache = eth_header_cache,
	.cache_update = eth_header_cache_update,
};

void ether_setup(net_device *dev)
{
	dev->header_ops = &eth_header_ops;
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = ETH_DATA_LEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->priv_flags |= IFF_TX_SKB_SHARING;
	memset(dev->broadcast, 0xFF, ETH_ALEN);
}

net_device *alloc_etherdev_mqs(int sizeof_priv, unsigned int txqs, unsigned int rxqs)
{
	return alloc_netdev_mqs(sizeof_priv, "eth%d", ether_setup, txqs, rxqs);
}

int eth_prepare_mac_addr_change(net_device *dev, void *p)
{
	const sockaddr *addr = (const sockaddr *)p;
	if (!(dev->priv_flags & IFF_LIVE_ADDR_CHANGE) && netif_running(dev))
		return -EBUSY;
	if (!is_valid_ether_addr((const u8 *)addr->sa_data))
		return -EADDRNOTAVAIL;
	return 0;
}

void eth_commit_mac_addr_change(net_device *dev, void *p)
{
	const sockaddr *addr = (const sockaddr *)p;
	memcpy(dev->dev_addr, addr->sa_data, ETH_ALEN);
}

int eth_mac_addr(net_device *dev, void *p)
{
	int ret = eth_prepare_mac_addr_change(dev, p);
	if (ret < 0)
		return ret;
	eth_commit_mac_addr_change(dev, p);
	return 0;
}

int eth_change_mtu(net_device *dev, int new_mtu)
{
	if (new_mtu < ETH_MIN_MTU || new_mtu > ETH_DATA_LEN)
		return -EINVAL;
	dev->mtu = new_mtu;
	return 0;
}

int eth_validate_addr(net_device *dev)
{
	return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}

ssize_t sysfs_format_mac(char *buf, const unsigned char *addr, int len)
{
	char *cp = buf;
	for (int i = 0; i < len; i++)
		cp += scnprintf(cp, PAGE_SIZE - (cp - buf), "%02x%c", addr[i], i == len - 1 ? '\n' : ':');
	/* A device without an address still ends its line. */
	if (len <= 0)
		cp += scnprintf(cp, PAGE_SIZE, "\n");
	return cp - buf;
}
