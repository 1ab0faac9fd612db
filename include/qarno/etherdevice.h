/*
 * Ethernet devices: the 14-byte link-layer header, the classification of
 * received frames by destination, the Ethernet defaults of a device and
 * the address and MTU checks drivers put in their operations.
 */
#pragma once

#include <qarno/if_ether.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>
#include <qarno/types.h>

struct hh_cache;
struct neighbour;
struct sockaddr;

/* The address of a running device may change. */
constexpr u32 IFF_LIVE_ADDR_CHANGE = 0x100000;

inline bool is_zero_ether_addr(const u8 *addr) { return !(addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]); }
inline bool is_multicast_ether_addr(const u8 *addr) { return addr[0] & 0x01; }
inline bool is_valid_ether_addr(const u8 *addr) { return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr); }
inline bool ether_addr_equal(const u8 *a, const u8 *b) { return memcmp(a, b, ETH_ALEN) == 0; }

extern const header_ops eth_header_ops;

/*
 * Prepends the header; 14, or -14 when no destination was given and the
 * device resolves its neighbours (the header waits for eth_rebuild_header).
 */
int eth_header(skbuff *skb, net_device *dev, unsigned short type, const void *daddr, const void *saddr,
	       unsigned int len);
int eth_header_parse(const skbuff *skb, unsigned char *haddr);
int eth_rebuild_header(skbuff *skb);
int eth_header_cache(const neighbour *neigh, hh_cache *hh, u16 type);
void eth_header_cache_update(hh_cache *hh, const net_device *dev, const unsigned char *haddr);
/*
 * Sets the device and link-layer header of a received frame, takes the
 * header off and classifies the frame; returns its protocol, big-endian.
 * A frame shorter than the header is classified on the bytes it has and
 * left where it is.
 */
u16 eth_type_trans(skbuff *skb, net_device *dev);

void ether_setup(net_device *dev);
net_device *alloc_etherdev_mqs(int sizeof_priv, unsigned int txqs, unsigned int rxqs);
inline net_device *alloc_etherdev(int sizeof_priv) { return alloc_etherdev_mqs(sizeof_priv, 1, 1); }

int eth_prepare_mac_addr_change(net_device *dev, void *p);
void eth_commit_mac_addr_change(net_device *dev, void *p);
int eth_mac_addr(net_device *dev, void *p);
int eth_change_mtu(net_device *dev, int new_mtu);
int eth_validate_addr(net_device *dev);

/* "xx:xx:...\n" into buf (at most a page); the characters written. */
ssize_t sysfs_format_mac(char *buf, const unsigned char *addr, int len);
