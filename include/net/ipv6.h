/*
 * The IPv6 pieces built into the image without the IPv6 protocol: the
 * header records, address classification, the extension-header walkers,
 * the UDP checksum set-up, fragment numbering and the address-event
 * chain an IPv6 protocol module would use. Packets are socket buffers
 * whose network header is an IPv6 header; addresses are in network order.
 */
#pragma once

#include <net/dst.h>
#include <qarno/byteorder.h>
#include <qarno/checksum.h>
#include <qarno/in6.h>
#include <qarno/netdevice.h>
#include <qarno/skbuff.h>
#include <qarno/types.h>

struct notifier_block;
struct udphdr;

struct ipv6hdr {
	u8 priority_version; /* version in the high nibble, traffic class's top in the low */
	u8 flow_lbl[3];
	__be16 payload_len;
	u8 nexthdr;
	u8 hop_limit;
	in6_addr saddr;
	in6_addr daddr;
};
static_assert(sizeof(ipv6hdr) == 40 && __builtin_offsetof(ipv6hdr, nexthdr) == 6 &&
	      __builtin_offsetof(ipv6hdr, saddr) == 8);

/* The start every extension header but the fragment header shares. */
struct ipv6_opt_hdr {
	u8 nexthdr;
	u8 hdrlen;
};
static_assert(sizeof(ipv6_opt_hdr) == 2);

struct ipv6_rt_hdr {
	u8 nexthdr;
	u8 hdrlen;
	u8 type;
	u8 segments_left;
};
static_assert(sizeof(ipv6_rt_hdr) == 4);

struct frag_hdr {
	u8 nexthdr;
	u8 reserved;
	__be16 frag_off; /* offset in the upper 13 bits, more-fragments in bit 0 */
	__be32 identification;
};
static_assert(sizeof(frag_hdr) == 8);

constexpr u16 IP6_OFFSET = 0xFFF8, IP6_MF = 0x0001;

/* Next-header values of the extension headers. */
constexpr u8 NEXTHDR_HOP = 0, NEXTHDR_ROUTING = 43, NEXTHDR_FRAGMENT = 44, NEXTHDR_AUTH = 51,
	     NEXTHDR_NONE = 59, NEXTHDR_DEST = 60;

/* Options: Pad1 is a lone byte; the home-address option keeps a destination header unfragmentable. */
constexpr u8 IPV6_TLV_PAD1 = 0, IPV6_TLV_HAO = 201;

/* (length + 1) x 8 bytes: hop-by-hop, routing and destination options. */
inline int ipv6_optlen(const ipv6_opt_hdr *hp) { return (hp->hdrlen + 1) << 3; }
/* (length + 2) x 4 bytes. */
inline int ipv6_authlen(const ipv6_opt_hdr *hp) { return (hp->hdrlen + 2) << 2; }

inline bool ipv6_ext_hdr(u8 nexthdr)
{
	return nexthdr == NEXTHDR_HOP || nexthdr == NEXTHDR_ROUTING || nexthdr == NEXTHDR_FRAGMENT ||
	       nexthdr == NEXTHDR_AUTH || nexthdr == NEXTHDR_NONE || nexthdr == NEXTHDR_DEST;
}

inline ipv6hdr *ipv6_hdr(const skbuff *skb) { return reinterpret_cast<ipv6hdr *>(skb->network_header); }

/* Address classes: type bits below bit 16, the scope above. */
constexpr unsigned IPV6_ADDR_ANY = 0x0000, IPV6_ADDR_UNICAST = 0x0001, IPV6_ADDR_MULTICAST = 0x0002,
		   IPV6_ADDR_LOOPBACK = 0x0010, IPV6_ADDR_LINKLOCAL = 0x0020, IPV6_ADDR_SITELOCAL = 0x0040,
		   IPV6_ADDR_COMPATv4 = 0x0080, IPV6_ADDR_MAPPED = 0x1000;
constexpr unsigned IPV6_ADDR_SCOPE_NODELOCAL = 0x1, IPV6_ADDR_SCOPE_LINKLOCAL = 0x2,
		   IPV6_ADDR_SCOPE_SITELOCAL = 0x5, IPV6_ADDR_SCOPE_ORGLOCAL = 0x8, IPV6_ADDR_SCOPE_GLOBAL = 0xE;
constexpr unsigned IPV6_ADDR_SCOPE_TYPE(unsigned scope) { return scope << 16; }

int __ipv6_addr_type(const in6_addr *addr);

/* The address-event chain, for an IPv6 protocol module: nothing in the image uses it. */
int register_inet6addr_notifier(notifier_block *nb);
int unregister_inet6addr_notifier(notifier_block *nb);
int inet6addr_notifier_call_chain(unsigned long val, void *v);

/* ipv6_find_hdr flags, in and out. */
constexpr int IP6_FH_F_FRAG = 1 << 0, IP6_FH_F_AUTH = 1 << 1, IP6_FH_F_SKIP_RH = 1 << 2;

/* Offset of the first non-extension header, its type in *nexthdrp, or -1. */
int ipv6_skip_exthdr(const skbuff *skb, int start, u8 *nexthdrp, __be16 *frag_offp);
/* The header type found (its offset in *offset), -ENOENT or -EBADMSG. */
int ipv6_find_hdr(const skbuff *skb, unsigned *offset, int target, unsigned short *fragoff, int *flags);
/* Offset of the option in the options header at offset (both from the network header), or -1. */
int ipv6_find_tlv(const skbuff *skb, int offset, int type);
/*
 * Length of the part every fragment repeats; *nexthdr points at the
 * next-header byte before the first fragmentable header. -EINVAL for a
 * chain that runs past the linear data or beyond 64 KiB: drop the packet.
 */
int ip6_find_1stfragopt(skbuff *skb, u8 **nexthdr);

/* 0 to go on, 1 to discard; the buffer is never freed here. */
int udp6_csum_init(skbuff *skb, udphdr *uh, int proto);
/* The pseudo-header sum (RFC 2460 8.1) added to csum, unfolded. */
u32 csum_ipv6_nofold(const in6_addr *saddr, const in6_addr *daddr, u32 len, u8 proto, u32 csum);
inline u16 csum_ipv6_magic(const in6_addr *saddr, const in6_addr *daddr, u32 len, u8 proto, u32 csum)
{
	return csum_fold(csum_ipv6_nofold(saddr, daddr, len, proto, csum));
}

/* The start of an IPv6 route: what fragment numbering reads of it. */
struct rt6_info {
	dst_cache_entry dst;
	in6_addr rt6i_dst;
};

/* Fills the identification: from the destination's peer record, else a private counter; never 0. */
void ipv6_select_ident(frag_hdr *fhdr, rt6_info *rt);

/*
 * The protocol tables an IPv6 protocol module fills, and the offloads
 * the image registers in them: TCP, UDP, and the routing and
 * destination-options headers that segmentation and merging step over.
 * Slots are read without locks; a removal waits for a grace period.
 */
struct net_offload;
struct inet6_protocol {
	int (*handler)(skbuff *skb);
	void (*err_handler)(skbuff *skb, u8 type, u8 code, int offset, __be32 info);
	unsigned int flags;
};
constexpr int MAX_INET6_PROTOS = 256;
extern const inet6_protocol *inet6_protos[MAX_INET6_PROTOS];
extern const net_offload *inet6_offloads[MAX_INET6_PROTOS];
/* 0, or -1 when the slot is taken. */
int inet6_add_protocol(const inet6_protocol *prot, unsigned char protocol);
int inet6_add_offload(const net_offload *prot, unsigned char protocol);
/* 0 when the slot held prot, -1 otherwise; either way no reader uses it on return. */
int inet6_del_protocol(const inet6_protocol *prot, unsigned char protocol);
int inet6_del_offload(const net_offload *prot, unsigned char protocol);

/* The IPv6 layer of segmentation and merging (EtherType 0x86DD), and its transports'. */
int ipv6_gso_send_check(skbuff *skb);
skbuff *ipv6_gso_segment(skbuff *skb, netdev_features_t features);
skbuff **ipv6_gro_receive(skbuff **head, skbuff *skb);
int ipv6_gro_complete(skbuff *skb);
int tcp_v6_gso_send_check(skbuff *skb);
skbuff **tcp6_gro_receive(skbuff **head, skbuff *skb);
int tcp6_gro_complete(skbuff *skb);
int udp6_ufo_send_check(skbuff *skb);
skbuff *udp6_ufo_fragment(skbuff *skb, netdev_features_t features);
