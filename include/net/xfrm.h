/*
 * The IPsec framework: states and their registries, policies, bundles
 * and the input and output paths. Each section below is one area's.
 */
#pragma once

struct sec_path;
struct sock;
struct xfrm_policy;

/* Releases the states of a path whose last reference went, and frees it. */
void __secpath_destroy(sec_path *sp);

constexpr int XFRM_POLICY_IN = 0, XFRM_POLICY_OUT = 1, XFRM_POLICY_FWD = 2, XFRM_POLICY_MAX = 3;

struct skbuff;
/* Whether an IPv4 packet (of sk, or none) passes the policies of direction dir: 1 or 0. */
int xfrm4_policy_check(sock *sk, int dir, skbuff *skb);

/* Copies the parent's policies (already in sk, a fresh clone) into sk's own; 0 or -ENOMEM. */
int __xfrm_sk_clone_policy(sock *sk);
/* Unlinks a policy of direction dir and drops its reference; 0 or -ENOENT. */
int xfrm_policy_delete(xfrm_policy *pol, int dir);
/* ESP in UDP (UDP_ENCAP 1 and 2): 0 when it took the packet, positive to let UDP deliver it, -P to deliver it as protocol P. */
int xfrm4_udp_encap_rcv(sock *sk, skbuff *skb);
/* A policy a socket sets for itself (IP_IPSEC_POLICY, IP_XFRM_POLICY). */
int xfrm_user_policy(sock *sk, int optname, unsigned char *optval, int optlen);

/* ---- States, key managers, transform registries, anti-replay ---- */

/* ---- Policies, the input policy check and forwarding ---- */

/* ---- Bundles, output lookup, IPv4 glue, input and output paths ----
 *
 * Locks: [B] the socket-bundle list's lock (software interrupts off),
 * [Q] a policy's hold-queue lock, [a] atomic, [I] set before use.
 */
#include <net/route.h>

struct kmem_cache;
struct notifier_block;

/* Route-entry flags of bundles. */
constexpr u16 DST_XFRM_TUNNEL = 0x0100; /* the returned entry's state is a tunnel */
constexpr u16 DST_XFRM_QUEUE = 0x0200;	/* a dummy that holds packets for missing states */

/* xfrm_lookup flags: the lookup is made for an ICMP error. */
constexpr int XFRM_LOOKUP_ICMP = 1;

/* Hold queue: packets kept at most, first and last retry interval (ticks). */
constexpr unsigned XFRM_MAX_QUEUE_LEN = 100;
constexpr unsigned long XFRM_QUEUE_TMO_MIN = 100, XFRM_QUEUE_TMO_MAX = 60000;

/* One transform of a bundle, or a dummy; allocated from xfrm_dst_cache. */
struct xfrm_dst {
	union {
		dst_cache_entry dst;
		rtable rt;
	} u;
	dst_cache_entry *route; /* the underlying route when made (held) */
	flow_cache_object flo;	/* xfrm_bundle_fc_ops */
	xfrm_policy *pols[2];	/* the first only; the bundle's reference */
	int num_pols;		/* 0 or 1 */
	int num_xfrms;		/* states; 0 passes untransformed, -1 blocks */
	u32 xfrm_genid;		/* this step's state's, when made */
	u32 policy_genid;	/* the first policy's, when made */
	u32 route_mtu_cached;
	u32 child_mtu_cached;
	u32 route_cookie;
	u32 path_cookie;
};
static_assert(__builtin_offsetof(xfrm_dst, u.dst) == 0 && __builtin_offsetof(xfrm_dst, route) == sizeof(rtable));

inline xfrm_dst *to_xfrm_dst(dst_cache_entry *dst) { return reinterpret_cast<xfrm_dst *>(dst); }

/* A family's policy side: its flow decoding, routes and bundle entries. */
struct xfrm_policy_family {
	u16 family;
	dst_ops *dst_ops;
	void (*garbage_collect)(struct net *net);
	dst_cache_entry *(*dst_lookup)(struct net *net, int tos, const xfrm_address_t *saddr,
				       const xfrm_address_t *daddr); /* a route or ERR_PTR */
	int (*get_saddr)(struct net *net, xfrm_address_t *saddr, const xfrm_address_t *daddr);
	void (*decode_session)(skbuff *skb, void *fl, int reverse);
	int (*get_tos)(const void *fl);
	int (*init_dst)(struct net *net, xfrm_dst *dst); /* may be NULL */
	int (*init_path)(xfrm_dst *path, dst_cache_entry *dst, int nfheader_len);
	int (*fill_dst)(xfrm_dst *xdst, net_device *dev, const void *fl);
	dst_cache_entry *(*blackhole_route)(struct net *net, dst_cache_entry *orig);
};

/* Registration: 0, -EINVAL, -EAFNOSUPPORT, or -ENOBUFS when the family has a record. */
int xfrm_policy_register_afinfo(xfrm_policy_family *afinfo);
int xfrm_policy_unregister_afinfo(xfrm_policy_family *afinfo);
/* A family's record inside a read-side section, or NULL; end it with xfrm_policy_put_afinfo. */
xfrm_policy_family *xfrm_policy_get_afinfo(unsigned family);
void xfrm_policy_put_afinfo(xfrm_policy_family *afinfo);

extern kmem_cache *xfrm_dst_cache; /* made by the first namespace's set-up */
extern const flow_cache_ops xfrm_bundle_fc_ops;
extern notifier_block xfrm_dev_notifier;

/*
 * The route to use for flow fl: dst_orig when no policy applies, else a
 * bundle (or a discarding route); or an ERR_PTR, dst_orig released.
 */
dst_cache_entry *xfrm_lookup(struct net *net, dst_cache_entry *dst_orig, const void *fl, sock *sk, int flags);
flow_cache_object *xfrm_bundle_lookup(struct net *net, const void *fl, u16 family, u8 dir, flow_cache_object *oldflo,
				      void *ctx);
void xfrm_dst_ifdown(dst_cache_entry *dst, net_device *dev);
void xfrm_garbage_collect_deferred(struct net *net);
void __xfrm_garbage_collect(struct net *net);
/* The hold queue: moves old's packets to the front of new's. */
void xfrm_policy_requeue(xfrm_policy *old, xfrm_policy *new_pol);
void xfrm_policy_queue_process(unsigned long data);

/* A packet's transforms on input, shared by clones. */
struct sec_path {
	int refcnt; /* [a] */
	int len;
	xfrm_state *xvec[XFRM_MAX_DEPTH];
};
static_assert(sizeof(sec_path) == 32);

inline sec_path *secpath_get(sec_path *sp)
{
	if (sp)
		__atomic_add_fetch(&sp->refcnt, 1, __ATOMIC_RELAXED);
	return sp;
}
inline void secpath_put(sec_path *sp)
{
	if (sp && __atomic_sub_fetch(&sp->refcnt, 1, __ATOMIC_ACQ_REL) == 0)
		__secpath_destroy(sp);
}
/* A copy of src (or an empty path) with references on its states; NULL when memory is short. */
sec_path *secpath_dup(sec_path *src);

/* What the IP header said, kept across the transforms (xfrm4_extract_header). */
struct xfrm_mode_cb {
	u16 ihl;
	__be16 id;
	__be16 frag_off;
	u8 tos;
	u8 ttl;
	u8 optlen;
	u8 flow_lbl[3];
	u8 protocol; /* input: the type's result; output: the packet's protocol */
	u8 __pad[3];
};
static_assert(sizeof(xfrm_mode_cb) == 16);

/* The transforms' part of a packet's control area, behind the IP layer's 24 bytes. */
struct xfrm_skb_cb {
	union {
		struct {
			int daddroff; /* of the destination in the network header */
			int family;
		} lookup; /* input, before the state lookup */
		struct {
			__be32 low, hi;
		} input; /* after it, network order */
		struct {
			u32 low, hi;
		} output;
	} seq;
	xfrm_mode_cb mode;
};
constexpr unsigned XFRM_SKB_CB_OFFSET = 24;
static_assert(sizeof(xfrm_skb_cb) == 24 && XFRM_SKB_CB_OFFSET + sizeof(xfrm_skb_cb) <= sizeof(skbuff::cb));
inline xfrm_skb_cb *XFRM_SKB_CB(skbuff *skb) { return reinterpret_cast<xfrm_skb_cb *>(skb->cb + XFRM_SKB_CB_OFFSET); }

/* Input. 0: consumed (or handed on); else the transport-finish result. */
int xfrm_input(skbuff *skb, int nexthdr, __be32 spi, int encap_type);
int xfrm_input_resume(skbuff *skb, int nexthdr);
/* 0 with *spi and *seq, 1 for a header that is not IPsec, or -EINVAL. */
int xfrm_parse_spi(skbuff *skb, u8 nexthdr, __be32 *spi, __be32 *seq);
int xfrm_prepare_input(xfrm_state *x, skbuff *skb);
void xfrm_input_init();
int xfrm4_rcv(skbuff *skb);
int xfrm4_rcv_encap(skbuff *skb, int nexthdr, __be32 spi, int encap_type);
int xfrm4_rcv_encap_finish(skbuff *skb);
int xfrm4_extract_input(xfrm_state *x, skbuff *skb);
int xfrm4_transport_finish(skbuff *skb, int async);

/* Output. 0 or a negative error; the packet is gone either way. */
int xfrm_output(skbuff *skb);
int xfrm_output_resume(skbuff *skb, int err);
int xfrm_output2(skbuff *skb);
int xfrm_inner_extract_output(xfrm_state *x, skbuff *skb);
int xfrm4_output(skbuff *skb);
int xfrm4_output_finish(skbuff *skb);
int xfrm4_extract_output(xfrm_state *x, skbuff *skb);
int xfrm4_prepare_output(xfrm_state *x, skbuff *skb);
int xfrm4_extract_header(skbuff *skb);

/* IPv4 glue and the settings. */
extern dst_ops xfrm4_dst_ops;
extern xfrm_policy_family xfrm4_policy_afinfo;
extern xfrm_state_family xfrm4_state_afinfo;
int xfrm4_init();
int xfrm4_state_init();
void _decode_session4(skbuff *skb, void *fl, int reverse);
int xfrm_sysctl_init(struct net *net);
void xfrm_sysctl_fini(struct net *net);
