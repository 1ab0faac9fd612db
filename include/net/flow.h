/*
 * The key of every route lookup: what a packet or a socket asks of the
 * routing tables; and the flow cache (net/core/flow.cpp), which keeps per
 * flow key and direction the result of an expensive decision.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/types.h>

/* Key flags. */
constexpr u8 FLOWI_FLAG_ANYSRC = 0x01;	 /* the source need not be local */
constexpr u8 FLOWI_FLAG_CAN_SLEEP = 0x02; /* the caller may wait for IPsec keys */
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

/* The IPv6 key: fields in the order of the IPv4 key, addresses 16 bytes. */
struct ipv6_flow_key {
	int oif;
	int iif;
	u32 mark;
	u8 tos;
	u8 scope;
	u8 proto;
	u8 flags;
	u32 secid;
	u8 daddr[16];
	u8 saddr[16];
	__be32 flowlabel;
	union {
		struct {
			__be16 sport, dport;
		} ports;
		struct {
			u8 type, code;
		} icmpt;
		__be32 spi;
		u8 mht;
	} uli;
};
static_assert(sizeof(ipv6_flow_key) == 60);
static_assert(__builtin_offsetof(ipv6_flow_key, daddr) == 20);

/* ---- The flow cache ---- */

struct net;
struct flow_cache_ops;

/* What the cache holds: the first member of the caller's own record. */
struct flow_cache_object {
	const flow_cache_ops *ops;
};

struct flow_cache_ops {
	flow_cache_object *(*get)(flow_cache_object *flo); /* with a reference, or NULL */
	int (*check)(flow_cache_object *flo);		    /* non-zero while valid */
	void (*del)(flow_cache_object *flo);		    /* drops the cache's hold */
};

/*
 * Resolves a flow: returns an object, NULL, or an ERR_PTR value. oldobj,
 * the entry's previous object or NULL, is handed over.
 */
typedef flow_cache_object *(*flow_resolve_t)(net *net, const void *key, u16 family, u8 dir,
					     flow_cache_object *oldobj, void *ctx);

/* Bumped whenever what the cached objects were resolved from changes. */
extern int flow_cache_genid; /* [a] */

/* The cached object of (key, family, dir) with a reference, NULL, or the resolver's error. */
flow_cache_object *flow_cache_lookup(net *net, const void *key, u16 family, u8 dir, flow_resolve_t resolver,
				     void *ctx);
/* Drops every invalid entry and waits until done (sleeps). */
void flow_cache_flush();
/* flow_cache_flush from a work item. */
void flow_cache_flush_deferred();
/* Start-up, device level; 0 or -ENOMEM. */
int flow_cache_init_global();
