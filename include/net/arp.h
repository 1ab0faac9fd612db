/*
 * ARP: the IPv4 neighbour table over link layers with addresses, the
 * requests it sends while an entry resolves, the answers it gives for
 * local and proxied addresses, what it learns from what it hears, the
 * multicast mapping, the old ioctls and /proc/net/arp.
 */
#pragma once

#include <net/neighbour.h>
#include <qarno/byteorder.h>
#include <qarno/types.h>

struct net;
struct skbuff;

/* The ARP header; the four addresses follow it (hardware, IPv4, hardware, IPv4). */
struct arphdr {
	__be16 ar_hrd;
	__be16 ar_pro;
	u8 ar_hln;
	u8 ar_pln;
	__be16 ar_op;
};
static_assert(sizeof(arphdr) == 8);

constexpr u16 ARPOP_REQUEST = 1;
constexpr u16 ARPOP_REPLY = 2;

/* The ARP ioctl record. */
struct sockaddr_arp16 {
	u16 sa_family;
	u8 sa_data[14];
};
struct arpreq {
	sockaddr_arp16 arp_pa;
	sockaddr_arp16 arp_ha;
	int arp_flags;
	sockaddr_arp16 arp_netmask;
	char arp_dev[16];
};
static_assert(sizeof(arpreq) == 68 && __builtin_offsetof(arpreq, arp_flags) == 32 &&
	      __builtin_offsetof(arpreq, arp_dev) == 52);

constexpr int ATF_COM = 0x02;
constexpr int ATF_PERM = 0x04;
constexpr int ATF_PUBL = 0x08;
constexpr int ATF_NETMASK = 0x20;
constexpr int ATF_DONTPUB = 0x40;

constexpr unsigned SIOCDARP = 0x8953;
constexpr unsigned SIOCGARP = 0x8954;
constexpr unsigned SIOCSARP = 0x8955;

extern neigh_table arp_tbl;

/* The header and its addresses: 8 + 2 x (hardware length + 4) bytes. */
inline int arp_hdr_len(const net_device *dev) { return (int)sizeof(arphdr) + (dev->addr_len + 4) * 2; }

inline u32 arp_hashfn(u32 key, const net_device *dev, u32 hash_rnd)
{
	return (key ^ (u32)(unsigned long)dev) * hash_rnd;
}

/* The entry for an IPv4 next hop (network order) on dev, or null; no reference taken ([B]). */
neighbour *__ipv4_neigh_lookup_noref(net_device *dev, u32 key);
/* The same, with a reference. */
neighbour *__ipv4_neigh_lookup(net_device *dev, u32 key);

/* Start-up, from the IPv4 family's. */
void arp_init();
void arp_ifdown(net_device *dev);
int arp_rcv(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
int arp_mc_map(__be32 addr, u8 *haddr, net_device *dev, int dir);
/*
 * Fills haddr with the link-layer address of the frame's IPv4 next hop:
 * 0 when done, 1 when the frame was taken to wait for (or dropped with)
 * the resolution.
 */
int arp_find(unsigned char *haddr, skbuff *skb);
int arp_ioctl(net *ns, unsigned int cmd, void *arg);

skbuff *arp_create(int type, int ptype, __be32 dest_ip, net_device *dev, __be32 src_ip,
		   const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw);
void arp_xmit(skbuff *skb);
void arp_send(int type, int ptype, __be32 dest_ip, net_device *dev, __be32 src_ip, const unsigned char *dest_hw,
	      const unsigned char *src_hw, const unsigned char *th);
