/*
 * IPv4 addresses as programs give them: the socket address, the protocol
 * numbers and the address classes.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/types.h>

enum : int {
	IPPROTO_IP = 0,
	IPPROTO_ICMP = 1,
	IPPROTO_IGMP = 2,
	IPPROTO_IPIP = 4,
	IPPROTO_TCP = 6,
	IPPROTO_UDP = 17,
	IPPROTO_DCCP = 33,
	IPPROTO_IPV6 = 41,
	IPPROTO_GRE = 47,
	IPPROTO_ESP = 50,
	IPPROTO_AH = 51,
	IPPROTO_COMP = 108,
	IPPROTO_SCTP = 132,
	IPPROTO_UDPLITE = 136,
	IPPROTO_RAW = 255,
};

struct in_addr {
	__be32 s_addr;
};

struct sockaddr_in {
	u16 sin_family;
	__be16 sin_port;
	in_addr sin_addr;
	unsigned char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

constexpr u32 INADDR_ANY = 0, INADDR_BROADCAST = 0xffffffff, INADDR_LOOPBACK = 0x7f000001;

inline bool ipv4_is_multicast(__be32 a) { return (a & htonl(0xf0000000)) == htonl(0xe0000000); }
inline bool ipv4_is_lbcast(__be32 a) { return a == htonl(0xffffffff); }
inline bool ipv4_is_zeronet(__be32 a) { return (a & htonl(0xff000000)) == 0; }
inline bool ipv4_is_loopback(__be32 a) { return (a & htonl(0xff000000)) == htonl(0x7f000000); }
inline bool ipv4_is_local_multicast(__be32 a) { return (a & htonl(0xffffff00)) == htonl(0xe0000000); }
