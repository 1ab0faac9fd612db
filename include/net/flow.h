/*
 * The key of every IPv4 route lookup: what a packet or a socket asks of
 * the routing tables.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/types.h>

/* Key flags. */
constexpr u8 FLOWI_FLAG_ANYSRC = 0x01;	 /* the source need not be local */
constexpr u8 FLOWI_FLAG_KNOWN_NH = 0x04; /* the caller supplies the next hop itself */

struct ipv4_flow_key {
	int oif;   /* output interface the route must use; 0: any */
	int iif;   /* receiving interface; output lookups set the loopback index 1 */
	u32 mark;
	u8 tos;	   /* bit 0 asks for a directly reachable destination */
	u8 scope;  /* widest scope acceptable */
	u8 proto;
	u8 flags;
	u32 secid;
	__be32 saddr; /* 0: to be chosen */
	__be32 daddr;
	union {
		struct {
			__be16 sport, dport;
		} ports;
		struct {
			u8 type, code;
		} icmpt;
		__be32 spi; /* ESP, AH, IPComp; the key of GRE */
	} uli;
};
static_assert(sizeof(ipv4_flow_key) == 32);
static_assert(__builtin_offsetof(ipv4_flow_key, saddr) == 20);

inline void flowi4_init_output(ipv4_flow_key *fl4, int oif, u32 mark, u8 tos, u8 scope, u8 proto, u8 flags,
			       __be32 daddr, __be32 saddr, __be16 dport, __be16 sport)
{
	*fl4 = ipv4_flow_key{};
	fl4->oif = oif;
	fl4->mark = mark;
	fl4->tos = tos;
	fl4->scope = scope;
	fl4->proto = proto;
	fl4->flags = flags;
	fl4->daddr = daddr;
	fl4->saddr = saddr;
	fl4->uli.ports.dport = dport;
	fl4->uli.ports.sport = sport;
}
