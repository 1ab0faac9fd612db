/*
 * The IPv6 address as every part of the system holds it: 16 bytes in
 * network order.
 */
#pragma once

#include <qarno/types.h>

struct in6_addr {
	union {
		__be32 s6_addr32[4];
		__be16 s6_addr16[8];
		u8 s6_addr[16];
	};
};
static_assert(sizeof(in6_addr) == 16);

inline bool ipv6_addr_equal(const in6_addr *a, const in6_addr *b)
{
	return ((a->s6_addr32[0] ^ b->s6_addr32[0]) | (a->s6_addr32[1] ^ b->s6_addr32[1]) |
		(a->s6_addr32[2] ^ b->s6_addr32[2]) | (a->s6_addr32[3] ^ b->s6_addr32[3])) == 0;
}
inline bool ipv6_addr_any(const in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2] | a->s6_addr32[3]) == 0;
}

/* The IPv6 socket address as programs give it. */
struct sockaddr_in6 {
	u16 sin6_family;
	__be16 sin6_port;
	__be32 sin6_flowinfo;
	in6_addr sin6_addr;
	u32 sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28 && __builtin_offsetof(sockaddr_in6, sin6_addr) == 8 &&
	      __builtin_offsetof(sockaddr_in6, sin6_scope_id) == 24);
