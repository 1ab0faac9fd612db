/*
 * The user records of IPv4 multicast membership and source filters, as
 * setsockopt and getsockopt pass them (RFC 3678): addresses in network
 * order, protocol-independent ones as 128-byte socket addresses.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/net.h>
#include <qarno/string.h>
#include <qarno/types.h>

/* Filter modes. */
constexpr u32 MCAST_EXCLUDE = 0, MCAST_INCLUDE = 1;

/* IP_ADD_MEMBERSHIP, IP_MULTICAST_IF: the 12-byte form; the 8-byte one lacks the index. */
struct ip_mreqn {
	__be32 imr_multiaddr;
	__be32 imr_address;
	int imr_ifindex;
};
static_assert(sizeof(ip_mreqn) == 12);

struct ip_mreq_source {
	__be32 imr_multiaddr;
	__be32 imr_interface;
	__be32 imr_sourceaddr;
};
static_assert(sizeof(ip_mreq_source) == 12);

struct ip_msfilter {
	__be32 imsf_multiaddr;
	__be32 imsf_interface;
	u32 imsf_fmode;
	u32 imsf_numsrc;
	__be32 imsf_slist[];
};
static_assert(sizeof(ip_msfilter) == 16);
constexpr unsigned IP_MSFILTER_SIZE(unsigned numsrc) { return sizeof(ip_msfilter) + 4 * numsrc; }

struct group_req {
	u32 gr_interface;
	sockaddr_storage gr_group;
};
static_assert(sizeof(group_req) == 132);

struct group_source_req {
	u32 gsr_interface;
	sockaddr_storage gsr_group;
	sockaddr_storage gsr_source;
};
static_assert(sizeof(group_source_req) == 260);

struct group_filter {
	u32 gf_interface;
	sockaddr_storage gf_group;
	u32 gf_fmode;
	u32 gf_numsrc;
	sockaddr_storage gf_slist[];
};
static_assert(sizeof(group_filter) == 140 && __builtin_offsetof(group_filter, gf_fmode) == 132);
constexpr unsigned GROUP_FILTER_SIZE(unsigned numsrc) { return sizeof(group_filter) + 128 * numsrc; }

/* An IPv4 socket address inside a 128-byte one: family at 0, port at 2, address at 4. */
inline u16 ss_family_of(const sockaddr_storage &ss) { return ss.ss_family; }
inline __be32 ss_in_addr(const sockaddr_storage &ss)
{
	__be32 a;
	memcpy(&a, ss.__data + 2, 4);
	return a;
}
inline void ss_set_in(sockaddr_storage &ss, __be32 addr, __be16 port = 0)
{
	memset(&ss, 0, sizeof(ss));
	ss.ss_family = 2;
	memcpy(ss.__data, &port, 2);
	memcpy(ss.__data + 2, &addr, 4);
}
