/*
 * The IPsec framework: states and their registries, policies, bundles
 * and the input and output paths. Each section below is one area's.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/interrupt.h>
#include <qarno/list.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <net/flow.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

struct sec_path;
struct sock;
struct xfrm_policy;

/* Releases the states of a path whose last reference went, and frees it. */
void __secpath_destroy(sec_path *sp);

constexpr int XFRM_POLICY_IN = 0, XFRM_POLICY_OUT = 1, XFRM_POLICY_FWD = 2, XFRM_POLICY_MAX = 3;

struct skbuff;

/* Copies the parent's policies (already in sk, a fresh clone) into sk's own; 0 or -ENOMEM. */
int __xfrm_sk_clone_policy(sock *sk);
/* Unlinks a policy of direction dir and drops its reference; 0 or -ENOENT. */
int xfrm_policy_delete(xfrm_policy *pol, int dir);
/* ESP in UDP (UDP_ENCAP 1 and 2): 0 when it took the packet, positive to let UDP deliver it, -P to deliver it as protocol P. */
int xfrm4_udp_encap_rcv(sock *sk, skbuff *skb);
/* A policy a socket sets for itself (IP_IPSEC_POLICY, IP_XFRM_POLICY). */
int xfrm_user_policy(sock *sk, int optname, unsigned char *optval, int optlen);

/* ---- States, key managers, transform registries, anti-replay ----
 *
 * Locks: [S] the state lock (xfrm_state_lock; software interrupts off),
 * [x] the state's own lock, [K] the key-manager lock, [R] the registry
 * lock, [a] atomic, [I] set before the record is published.
 * Order: the state lock, then a state's own lock.
 */

struct xfrm_policy_template;
struct xfrm_state;
struct ipv4_flow_key;

/* An address of either family: IPv4 uses the first word only. */
union xfrm_address_t {
	__be32 a4;
	__be32 a6[4];
	u8 b[16];
};
static_assert(sizeof(xfrm_address_t) == 16);

/* Who a state protects traffic for: destination, SPI and IPsec protocol. */
struct xfrm_id {
	xfrm_address_t daddr;
	__be32 spi; /* 0 while none is assigned */
	u8 proto;
};
static_assert(sizeof(xfrm_id) == 24);

/* IPsec protocol numbers; 255 stands for any of the three in filters. */
constexpr u8 XFRM_PROTO_ESP = 50, XFRM_PROTO_AH = 51, XFRM_PROTO_COMP = 108, XFRM_PROTO_ANY_IPSEC = 255;

/* Key-manager state of a state. */
constexpr u8 XFRM_STATE_VOID = 0, XFRM_STATE_ACQ = 1, XFRM_STATE_VALID = 2, XFRM_STATE_ERROR = 3,
	     XFRM_STATE_EXPIRED = 4, XFRM_STATE_DEAD = 5;

/* State property flags. */
constexpr u8 XFRM_STATE_NOPMTUDISC = 4, XFRM_STATE_WILDRECV = 8, XFRM_STATE_ICMP = 16, XFRM_STATE_ESN = 128;
/* Internal flags: a replay notice was deferred; a soft add expiry is armed. */
constexpr u32 XFRM_TIME_DEFER = 1, XFRM_SOFT_EXPIRE = 2;
/* Transform-type flags: no fragment may pass it, it numbers its packets, it uses the local or remote care-of address. */
constexpr u8 XFRM_TYPE_NON_FRAGMENT = 1, XFRM_TYPE_REPLAY_PROT = 2, XFRM_TYPE_LOCAL_COADDR = 4,
	     XFRM_TYPE_REMOTE_COADDR = 8;
/* Mode numbers of the usual modes. */
constexpr u8 XFRM_MODE_TRANSPORT = 0, XFRM_MODE_TUNNEL = 1, XFRM_MODE_BEET = 4;
/* Encapsulation-mode flag: carries a whole inner packet, may cross families. */
constexpr int XFRM_MODE_FLAG_TUNNEL = 1;
/* Mode numbers 0 .. XFRM_MODE_MAX - 1, family numbers 0 .. XFRM_FAMILY_MAX - 1. */
constexpr unsigned XFRM_MODE_MAX = 5, XFRM_FAMILY_MAX = 41;

/* Key-manager event numbers and the replay events of their data word. */
constexpr u32 XFRM_EVENT_STATE_EXPIRE = 24, XFRM_EVENT_POLICY_EXPIRE = 27, XFRM_EVENT_NEW_COUNTERS = 30;
constexpr int XFRM_REPLAY_UPDATE = 16, XFRM_REPLAY_TIMEOUT = 32;
/* The key-manager netlink group that hears counter events. */
constexpr unsigned XFRM_GROUP_COUNTER_EVENTS = 5;

/* Anti-replay window of at most 32 packets. */
struct xfrm_replay_state {
	u32 oseq;   /* last number given to an outgoing packet */
	u32 seq;    /* highest number accepted */
	u32 bitmap; /* bit d: seq - d was accepted */
};
static_assert(sizeof(xfrm_replay_state) == 12);

/* Window of any size, with the upper halves of extended sequence numbers. */
struct xfrm_replay_state_esn {
	u32 bmp_len; /* words of bmp */
	u32 oseq;
	u32 seq;     /* lower half of the window's top */
	u32 oseq_hi;
	u32 seq_hi;
	u32 replay_window; /* W, at most bmp_len * 32 */
	u32 bmp[];	   /* bit b of the window: bit b % 32 of word b / 32 */
};
static_assert(sizeof(xfrm_replay_state_esn) == 24);
inline unsigned xfrm_replay_state_esn_len(const xfrm_replay_state_esn *r) { return 24 + 4 * r->bmp_len; }

/* A replay window's operations, called with the state's lock held. */
struct xfrm_replay {
	void (*advance)(xfrm_state *x, __be32 net_seq);		       /* records an accepted number */
	int (*check)(xfrm_state *x, skbuff *skb, __be32 net_seq);     /* 0 or -EINVAL */
	int (*recheck)(xfrm_state *x, skbuff *skb, __be32 net_seq);   /* after asynchronous input */
	void (*notify)(xfrm_state *x, int event);		       /* XFRM_REPLAY_UPDATE or _TIMEOUT */
	int (*overflow)(xfrm_state *x, skbuff *skb);		       /* 0 or -EOVERFLOW */
};
extern const xfrm_replay xfrm_replay_legacy, xfrm_replay_bmp, xfrm_replay_esn;

/* A key or algorithm a key manager hands to a transform type. */
struct xfrm_algo {
	char alg_name[64];
	unsigned alg_key_len;	/* bits */
	unsigned alg_trunc_len; /* bits of the check value kept; 0: the algorithm's own */
	u8 alg_key[];
};
inline unsigned xfrm_algo_len(const xfrm_algo *a) { return sizeof(xfrm_algo) + (a->alg_key_len + 7) / 8; }

/* How ESP rides in UDP; copied whole by updates. */
struct xfrm_encap_tmpl {
	u16 encap_type; /* UDP_ENCAP 1 (behind a non-IKE marker) or 2 */
	__be16 encap_sport;
	__be16 encap_dport;
	xfrm_address_t encap_oa;
};
static_assert(sizeof(xfrm_encap_tmpl) == 24);

/* An entry of the all-states list; a walker parks one of its own there. */
struct xfrm_state_walker {
	list_head all;
	u8 state; /* XFRM_STATE_*; a walker is always dead */
	u8 dying; /* soft-expired; in a walker the protocol filter */
	u32 seq;  /* acquire sequence; in a walker the states delivered */
};

/* The state half of the namespace's IPsec record. */
struct xfrm_state_tables {
	list_head state_all;	   /* [S] newest first */
	hlist_head *state_bydst;   /* [S] */
	hlist_head *state_bysrc;   /* [S] */
	hlist_head *state_byspi;   /* [S] */
	unsigned state_hmask;	   /* [S] chains - 1, common to the three */
	unsigned state_num;	   /* [S] states in the tables */
	work_item state_hash_work; /* doubles the tables */
	hlist_head state_gc_list;  /* dead states to free */
	work_item state_gc_work;
	wait_queue_head km_waitq; /* every change of the database */
};

struct xfrm_sad_info {
	u32 sadhcnt; /* state mask */
	u32 sadhmcnt; /* xfrm_state_hashmax */
	u32 sadcnt;
};
static_assert(sizeof(xfrm_sad_info) == 12);

/* An event for the key managers' notify operations. */
struct xfrm_km_event {
	u32 data; /* hard flag of expiries, replay event of counter events */
	u32 seq;
	u32 portid;
	u32 event;
	struct net *net;
};

/* A key manager (a module's record). Only acquire must be present. */
struct xfrm_key_manager {
	list_head list; /* [K] */
	const char *id;
	int (*notify)(xfrm_state *x, const xfrm_km_event *c);
	/* 0: the manager takes up the request for x (larval; the state lock is held). */
	int (*acquire)(xfrm_state *x, xfrm_policy_template *t, xfrm_policy *pol);
	/* Socket-option data to a per-socket policy (or NULL, *err set); *dir its direction. */
	xfrm_policy *(*compile_policy)(sock *sk, int opt, u8 *data, int len, int *dir);
	int (*new_mapping)(xfrm_state *x, xfrm_address_t *ipaddr, __be16 sport);
	int (*notify_policy)(xfrm_policy *x, int dir, const xfrm_km_event *c);
	int (*report)(struct net *net, u8 proto, struct xfrm_flow_selector *sel, xfrm_address_t *addr);
};

struct module;
struct xfrm_transform_type;
struct xfrm_encap_mode;

/* A family's state side; the type and mode tables change under [R]. */
struct xfrm_state_family {
	unsigned family;
	unsigned proto;	 /* the family's IP-in-IP protocol */
	__be16 eth_proto;
	module *owner;	 /* NULL: built in */
	const xfrm_transform_type *type_map[256];
	xfrm_encap_mode *mode_map[XFRM_MODE_MAX];
	int (*init_flags)(xfrm_state *x);			       /* may be NULL */
	void (*init_tempsel)(struct xfrm_flow_selector *sel, const void *fl);
	void (*init_temprop)(xfrm_state *x, const xfrm_policy_template *tmpl, const xfrm_address_t *daddr,
			     const xfrm_address_t *saddr);
	int (*tmpl_sort)(xfrm_policy_template **dst, xfrm_policy_template **src, int n); /* not called */
	int (*state_sort)(xfrm_state **dst, xfrm_state **src, int n);			  /* not called */
	int (*output)(skbuff *skb);
	int (*output_finish)(skbuff *skb);
	int (*extract_input)(xfrm_state *x, skbuff *skb);
	int (*extract_output)(xfrm_state *x, skbuff *skb);
	int (*transport_finish)(skbuff *skb, int async);
};

/* A transform type: one per IPsec protocol and family. */
struct xfrm_transform_type {
	const char *description;
	module *owner;
	u8 proto;
	u8 flags; /* XFRM_TYPE_REPLAY_PROT */
	int (*init_state)(xfrm_state *x);
	void (*destructor)(xfrm_state *x);
	int (*input)(xfrm_state *x, skbuff *skb);
	int (*output)(xfrm_state *x, skbuff *skb);
	int (*reject)(xfrm_state *x, skbuff *skb, const void *fl);
	int (*hdr_offset)(xfrm_state *x, skbuff *skb, u8 **prevhdr);
	u32 (*get_mtu)(xfrm_state *x, int size); /* may be NULL: size minus the header length */
};

/* An encapsulation mode (transport, tunnel, ...). */
struct xfrm_encap_mode {
	int (*input2)(xfrm_state *x, skbuff *skb);
	int (*input)(xfrm_state *x, skbuff *skb);
	int (*output2)(xfrm_state *x, skbuff *skb);
	int (*output)(xfrm_state *x, skbuff *skb);
	xfrm_state_family *afinfo; /* [I] set by registration */
	module *owner;
	unsigned encap; /* mode number */
	int flags;	/* XFRM_MODE_FLAG_TUNNEL */
};

/* The state database. */
extern unsigned xfrm_state_hashmax;
xfrm_state *xfrm_state_alloc(struct net *net);
void xfrm_state_insert(xfrm_state *x);
int xfrm_state_add(xfrm_state *x);	 /* 0 or -EEXIST */
int xfrm_state_update(xfrm_state *x);	 /* 0, -ESRCH, -EEXIST or -EINVAL */
int xfrm_state_delete(xfrm_state *x);	 /* 0 or -ESRCH */
int __xfrm_state_delete(xfrm_state *x); /* x's lock held */
void __xfrm_state_destroy(xfrm_state *x);
int xfrm_state_flush(struct net *net, u8 proto, void *audit_info); /* 0 or -ESRCH */
xfrm_state *xfrm_state_lookup(struct net *net, u32 mark, const xfrm_address_t *daddr, __be32 spi, u8 proto,
			      unsigned short family);
xfrm_state *xfrm_state_lookup_byaddr(struct net *net, u32 mark, const xfrm_address_t *daddr,
				     const xfrm_address_t *saddr, u8 proto, unsigned short family);
xfrm_state *xfrm_stateonly_find(struct net *net, u32 mark, const xfrm_address_t *daddr,
				const xfrm_address_t *saddr, unsigned short family, u8 mode, u8 proto, u32 reqid);
/* The output path's state for template tmpl of pol and flow fl (a family's flow key); held, or NULL and *err. */
xfrm_state *xfrm_state_find(const xfrm_address_t *daddr, const xfrm_address_t *saddr, const void *fl,
			    xfrm_policy_template *tmpl, xfrm_policy *pol, int *err, unsigned short family);
struct xfrm_mark {
	u32 v, m;
};
xfrm_state *xfrm_find_acq(struct net *net, const xfrm_mark *mark, u8 mode, u32 reqid, u8 proto,
			  const xfrm_address_t *daddr, const xfrm_address_t *saddr, int create, unsigned short family);
xfrm_state *xfrm_find_acq_byseq(struct net *net, u32 mark, u32 seq);
u32 xfrm_get_acqseq();
int xfrm_alloc_spi(xfrm_state *x, u32 low, u32 high); /* host-order range; 0 or -ENOENT */
int xfrm_state_check_expire(xfrm_state *x);	       /* 0 or -EINVAL */
int xfrm_state_mtu(xfrm_state *x, int mtu);
void xfrm_state_delete_tunnel(xfrm_state *x);
void xfrm_state_walk_init(xfrm_state_walker *walk, u8 proto);
int xfrm_state_walk(struct net *net, xfrm_state_walker *walk, int (*func)(xfrm_state *, int, void *), void *data);
void xfrm_state_walk_done(xfrm_state_walker *walk);
void xfrm_sad_getinfo(struct net *net, xfrm_sad_info *si);
hlist_head *xfrm_hash_alloc(unsigned sz);
void xfrm_hash_free(hlist_head *n, unsigned sz);
int xfrm_state_init(struct net *net);
void xfrm_state_fini(struct net *net);
/* Lifetime and replay timers' work, for tests that drive them. */
void xfrm_replay_timer_handler(unsigned long data);

/* Key managers and registries. */
extern list_head xfrm_km_list; /* [K] registration order; readers walk it as the fan-outs do */
int xfrm_register_km(xfrm_key_manager *km);
int xfrm_unregister_km(xfrm_key_manager *km);
void km_policy_notify(xfrm_policy *xp, int dir, const xfrm_km_event *c);
void km_state_notify(xfrm_state *x, const xfrm_km_event *c);
void km_state_expired(xfrm_state *x, int hard, u32 portid);
void km_policy_expired(xfrm_policy *pol, int dir, int hard, u32 portid);
int km_query(xfrm_state *x, xfrm_policy_template *t, xfrm_policy *pol); /* 0 or -EINVAL */
int km_new_mapping(xfrm_state *x, xfrm_address_t *ipaddr, __be16 sport);
int km_report(struct net *net, u8 proto, struct xfrm_flow_selector *sel, xfrm_address_t *addr);
int xfrm_state_register_afinfo(xfrm_state_family *afinfo);
int xfrm_state_unregister_afinfo(xfrm_state_family *afinfo);
int xfrm_register_type(const xfrm_transform_type *type, unsigned short family);
int xfrm_unregister_type(const xfrm_transform_type *type, unsigned short family);
int xfrm_register_mode(xfrm_encap_mode *mode, int family);
int xfrm_unregister_mode(xfrm_encap_mode *mode, int family);
/* The mode m of family, with a reference on its module, or NULL; may ask the module loader once. */
xfrm_encap_mode *xfrm_get_mode(unsigned encap, int family);
void xfrm_put_mode(xfrm_encap_mode *mode);
/* A family's record, read-side section entered; release with xfrm_state_put_afinfo. */
xfrm_state_family *xfrm_state_get_afinfo(unsigned family);
void xfrm_state_put_afinfo(xfrm_state_family *afinfo);
int xfrm_init_state(xfrm_state *x);
int __xfrm_init_state(xfrm_state *x, bool init_replay);

/* Anti-replay. */
int xfrm_init_replay(xfrm_state *x); /* 0 or -EINVAL */
u32 xfrm_replay_seqhi(xfrm_state *x, __be32 net_seq); /* host order; 0 without extended numbers */


/* ---- Policies, the input policy check and forwarding ----
 *
 * Locks: [P] the policy lock (xfrm_policy_lock: software interrupts off;
 * one processor, no preemption), [a] atomic, [M] hash_resize_mutex.
 * Killing, key-manager calls and freeing happen after [P] is released.
 */
#include <net/dst.h>
#include <net/flow.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/mutex.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/skbuff.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>

/* Directions: 0 .. 2 of the namespace, 3 + socket direction for a socket's own. */
constexpr int XFRM_POLICY_MASK = 3;	     /* direction bits of a check's direction word */
constexpr int XFRM_POLICY_REVERSE = 4;	     /* check: decode the flow as a reply's */
constexpr int XFRM_POLICY_DIRS = 2 * XFRM_POLICY_MAX; /* slots of the per-direction tables */
/* Policy types; ANY only as a filter. */
constexpr u8 XFRM_POLICY_TYPE_MAIN = 0, XFRM_POLICY_TYPE_SUB = 1, XFRM_POLICY_TYPE_ANY = 255;
/* Actions. */
constexpr u8 XFRM_POLICY_ALLOW = 0, XFRM_POLICY_BLOCK = 1;
/* Policy flag read by the framework: lookups for ICMP errors may use it. */
constexpr u8 XFRM_POLICY_ICMP = 2;
/* Templates of a policy, and transforms of a bundle plus one. */
constexpr int XFRM_MAX_DEPTH = 6;

/* Which packets a policy or state applies to; see xfrm_selector_match. */
struct xfrm_flow_selector {
	xfrm_address_t daddr;
	xfrm_address_t saddr;
	__be16 dport;
	__be16 dport_mask;
	__be16 sport;
	__be16 sport_mask;
	u16 family; /* 0: unspecified */
	u8 prefixlen_d;
	u8 prefixlen_s;
	u8 proto;   /* 0: any */
	int ifindex; /* 0: any */
	u32 user;    /* carried for key managers */
};
static_assert(sizeof(xfrm_flow_selector) == 56 && __builtin_offsetof(xfrm_flow_selector, dport) == 32 &&
	      __builtin_offsetof(xfrm_flow_selector, family) == 40 &&
	      __builtin_offsetof(xfrm_flow_selector, proto) == 44 &&
	      __builtin_offsetof(xfrm_flow_selector, ifindex) == 48);

/* One transform a policy requires. */
struct xfrm_policy_template {
	xfrm_id id;	      /* spi 0: any */
	xfrm_address_t saddr; /* tunnel source; all zero: unset */
	u16 encap_family;
	u32 reqid;	      /* 0: any */
	u8 mode;
	u8 share;
	u8 optional;	      /* a missing transform is tolerated on input */
	u8 aalgos_all;
	u32 aalgos, ealgos, calgos; /* bit n allows algorithm n */
};
static_assert(sizeof(xfrm_policy_template) == 64 && __builtin_offsetof(xfrm_policy_template, saddr) == 24 &&
	      __builtin_offsetof(xfrm_policy_template, reqid) == 44 &&
	      __builtin_offsetof(xfrm_policy_template, mode) == 48);

/* Configured lifetime; 0 expiry: none, all-ones count: unlimited. */
struct xfrm_limits {
	u64 soft_byte_limit, hard_byte_limit;
	u64 soft_packet_limit, hard_packet_limit;
	u64 soft_add_expires_seconds, hard_add_expires_seconds;
	u64 soft_use_expires_seconds, hard_use_expires_seconds;
};
static_assert(sizeof(xfrm_limits) == 64);

/* Current lifetime; times are wall-clock seconds, 0: never. */
struct xfrm_usage {
	u64 bytes, packets;
	u64 add_time, use_time;
};
static_assert(sizeof(xfrm_usage) == 32);

/* An entry of the all-policies list; a walker parks one of its own there. */
struct xfrm_policy_walk_entry {
	list_head all; /* [P] */
	u8 dead;       /* set once, when killed; always set in a walker */
};

struct xfrm_policy_walker {
	xfrm_policy_walk_entry walk;
	u8 type; /* filter: a type or XFRM_POLICY_TYPE_ANY */
	u32 seq; /* policies delivered so far */
};

/* Packets waiting for keys, and their retry. */
struct xfrm_policy_queue {
	skbuff_queue hold_queue; /* its own lock */
	timer_list hold_timer;	 /* xfrm_policy_queue_process */
	unsigned long timeout;	 /* current retry interval, ticks; 0: idle */
};

struct xfrm_policy {
	struct net *xp_net;
	hlist_node bydst; /* [P] a by-destination chain or the inexact list */
	hlist_node byidx; /* [P] */
	int refcnt;	  /* [a] */
	timer_list timer; /* lifetime: xfrm_policy_timer; holds a reference while pending */
	flow_cache_object flo;
	int genid; /* [a] bumped when killed; bundles compare it */
	u32 priority; /* smaller wins */
	u32 index;    /* low three bits: the direction */
	xfrm_mark mark;
	xfrm_flow_selector selector;
	xfrm_limits lft;     /* only the expiry times are enforced */
	xfrm_usage curlft;
	xfrm_policy_walk_entry walk;
	xfrm_policy_queue polq;
	u8 type;
	u8 action;
	u8 flags;
	u8 xfrm_nr; /* templates used, at most XFRM_MAX_DEPTH */
	u16 family;
	xfrm_policy_template xfrm_vec[XFRM_MAX_DEPTH];
};

/* A policy's mark accepts m when (m & mask) == value. */
inline bool xfrm_policy_mark_match(const xfrm_policy *pol, u32 m) { return (m & pol->mark.m) == pol->mark.v; }

/* One by-destination table. */
struct xfrm_policy_hash {
	hlist_head *table;
	unsigned hmask; /* chains - 1 */
};

/* The namespace's IPsec record: the state half, then the policy half. */
struct xfrm_per_net : xfrm_state_tables {
	list_head policy_all;	     /* [P] every linked policy, newest first */
	hlist_head *policy_byidx;    /* [P] */
	unsigned policy_idx_hmask;   /* [P] */
	hlist_head policy_inexact[XFRM_POLICY_DIRS]; /* [P] */
	xfrm_policy_hash policy_bydst[XFRM_POLICY_DIRS]; /* [P] */
	unsigned policy_count[XFRM_POLICY_DIRS];	     /* [P] */
	work_item policy_hash_work;
	sock *nlsk;	  /* the key manager's netlink socket, filled by it */
	sock *nlsk_stash;
	/* Settings (net.core.xfrm_*) and their registration. */
	u32 sysctl_aevent_etime;
	u32 sysctl_aevent_rseqth;
	int sysctl_larval_drop;
	u32 sysctl_acq_expires;
	ctl_table_header *sysctl_hdr;
	/* Route operations of the families' bundle entries, per namespace. */
	dst_ops xfrm4_dst_ops;
	dst_ops xfrm6_dst_ops;
};

/* The namespace's record (set up by xfrm_net_init). */
inline xfrm_per_net *xfrm_pernet(const struct net *net) { return net->xfrm; }

/* A family's flow key: its addresses (NULL for another family) and mark. */
inline const xfrm_address_t *xfrm_flowi_daddr(const void *fl, unsigned short family)
{
	if (family == AF_INET)
		return reinterpret_cast<const xfrm_address_t *>(&static_cast<const ipv4_flow_key *>(fl)->daddr);
	if (family == AF_INET6)
		return reinterpret_cast<const xfrm_address_t *>(static_cast<const ipv6_flow_key *>(fl)->daddr);
	return nullptr;
}
inline const xfrm_address_t *xfrm_flowi_saddr(const void *fl, unsigned short family)
{
	if (family == AF_INET)
		return reinterpret_cast<const xfrm_address_t *>(&static_cast<const ipv4_flow_key *>(fl)->saddr);
	if (family == AF_INET6)
		return reinterpret_cast<const xfrm_address_t *>(static_cast<const ipv6_flow_key *>(fl)->saddr);
	return nullptr;
}
static_assert(__builtin_offsetof(ipv4_flow_key, mark) == __builtin_offsetof(ipv6_flow_key, mark) &&
	      __builtin_offsetof(ipv4_flow_key, oif) == __builtin_offsetof(ipv6_flow_key, oif) &&
	      __builtin_offsetof(ipv4_flow_key, proto) == __builtin_offsetof(ipv6_flow_key, proto) &&
	      __builtin_offsetof(ipv4_flow_key, flags) == __builtin_offsetof(ipv6_flow_key, flags));
/* The fields both families' keys share. */
inline u32 xfrm_flowi_mark(const void *fl) { return static_cast<const ipv4_flow_key *>(fl)->mark; }

/* Global data. */
extern unsigned xfrm_policy_hashmax; /* a table doubles only below this many chains */
extern mutex xfrm_cfg_mutex;	     /* for key managers; the framework never takes it */
extern const flow_cache_ops xfrm_policy_fc_ops;

/* The database. */
xfrm_policy *xfrm_policy_alloc(struct net *net, gfp_t gfp);
void xfrm_policy_destroy(xfrm_policy *pol); /* dead, timer off, last reference gone */
inline void xfrm_pol_hold(xfrm_policy *pol)
{
	if (pol)
		__atomic_add_fetch(&pol->refcnt, 1, __ATOMIC_RELAXED);
}
inline void xfrm_pol_put(xfrm_policy *pol)
{
	if (pol && __atomic_sub_fetch(&pol->refcnt, 1, __ATOMIC_ACQ_REL) == 0)
		xfrm_policy_destroy(pol);
}
int xfrm_policy_insert(int dir, xfrm_policy *policy, int excl); /* 0 or -EEXIST */
xfrm_policy *xfrm_policy_bysel_ctx(struct net *net, u32 mark, u8 type, int dir, xfrm_flow_selector *sel,
				   void *ctx, int delete_it, int *err);
xfrm_policy *xfrm_policy_byid(struct net *net, u32 mark, u8 type, int dir, u32 id, int delete_it, int *err);
int xfrm_policy_flush(struct net *net, u8 type, void *audit_info); /* 0 or -ESRCH */
void xfrm_policy_walk_init(xfrm_policy_walker *walk, u8 type);
int xfrm_policy_walk(struct net *net, xfrm_policy_walker *walk, int (*func)(xfrm_policy *, int, int, void *),
		     void *data);
void xfrm_policy_walk_done(xfrm_policy_walker *walk);

struct xfrm_spd_info {
	u32 incnt, outcnt, fwdcnt;
	u32 inscnt, outscnt, fwdscnt;
	u32 spdhcnt; /* by-index mask */
	u32 spdhmcnt; /* xfrm_policy_hashmax */
};
static_assert(sizeof(xfrm_spd_info) == 32);
void xfrm_spd_getinfo(struct net *net, xfrm_spd_info *si);

/* Per-socket policies (socket direction 0 in, 1 out). */
int xfrm_sk_policy_insert(sock *sk, int dir, xfrm_policy *pol);
xfrm_policy *xfrm_sk_policy_lookup(sock *sk, int dir, const void *fl);

/* Lookups; fl is the family's flow key. */
flow_cache_object *xfrm_policy_lookup(struct net *net, const void *fl, u16 family, u8 dir,
				      flow_cache_object *old_obj, void *ctx);
xfrm_policy *xfrm_policy_lookup_bytype(struct net *net, u8 type, const void *fl, u16 family, u8 dir);

/* Lifetime timer, for tests that drive it. */
void xfrm_policy_timer(unsigned long data);

/* Framework set-up: once at boot, before xfrm4_init. */
int xfrm_net_init(struct net *net);
void xfrm_net_exit(struct net *net);
void xfrm_init();

/* Selector matching and flow decoding. The ports a selector sees of a flow (ICMP type and code, GRE key halves, ...). */
__be16 xfrm_flowi_sport(const void *fl, unsigned short family);
__be16 xfrm_flowi_dport(const void *fl, unsigned short family);
bool xfrm_selector_match(const xfrm_flow_selector *sel, const void *fl, unsigned short family);
int __xfrm_decode_session(skbuff *skb, void *fl, unsigned family, int reverse); /* 0 or -EAFNOSUPPORT */

/* The input check: 1 accept, 0 drop. dir: a direction, with XFRM_POLICY_REVERSE for ICMP errors. */
int __xfrm_policy_check(sock *sk, int dir, skbuff *skb, unsigned short family);
/* Replaces a forwarded packet's route by its outbound bundle: 1, or 0 with the route cleared. */
int __xfrm_route_forward(skbuff *skb, unsigned short family);

/* The gates the protocols call: the check runs only when a policy or a transform may matter. */
inline int __xfrm_policy_check2(sock *sk, int dir, skbuff *skb, unsigned short family, int reverse)
{
	int ndir = dir | (reverse ? XFRM_POLICY_REVERSE : 0);
	if (sk && sk->policy_in)
		return __xfrm_policy_check(sk, ndir, skb, family);
	const xfrm_per_net *x = xfrm_pernet(dev_net(skb->dev));
	return (!x->policy_count[dir] && !skb->secpath) || (skb_dst(skb)->flags & DST_NOPOLICY) ||
	       __xfrm_policy_check(sk, ndir, skb, family);
}
inline int xfrm_policy_check(sock *sk, int dir, skbuff *skb, unsigned short family)
{
	return __xfrm_policy_check2(sk, dir, skb, family, 0);
}
inline int xfrm4_policy_check(sock *sk, int dir, skbuff *skb) { return xfrm_policy_check(sk, dir, skb, AF_INET); }
/* An ICMP error about a packet of ours: matched as the reply of that packet's flow. */
inline int xfrm4_policy_check_reverse(sock *sk, int dir, skbuff *skb)
{
	return __xfrm_policy_check2(sk, dir, skb, AF_INET, 1);
}
inline int xfrm_route_forward(skbuff *skb, unsigned short family)
{
	const xfrm_per_net *x = xfrm_pernet(dev_net(skb->dev));
	return !x->policy_count[XFRM_POLICY_OUT] || (skb_dst(skb)->flags & DST_NOXFRM) ||
	       __xfrm_route_forward(skb, family);
}
inline int xfrm4_route_forward(skbuff *skb) { return xfrm_route_forward(skb, AF_INET); }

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
	::dst_ops *dst_ops;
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
/* Whether a bundle still stands for its states, policy and routes; refreshes its MTUs. */
bool xfrm_bundle_ok(xfrm_dst *first);
/* The family's IP-in-IP protocol (4 or 41), 0 for another family. */
inline int xfrm_af2proto(unsigned family) { return family == 2 ? 4 : family == 10 ? 41 : 0; }
/* The mode of x for an inner packet of IP-in-IP protocol ipproto, or NULL. */
xfrm_encap_mode *xfrm_ip2inner_mode(xfrm_state *x, int ipproto);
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

/* ---- The state record (it embeds the policy section's selector, limits and usage) ---- */

struct xfrm_state {
	struct net *xs_net; /* [I] */
	hlist_node bydst;   /* [S]; after deletion the garbage-list link */
	hlist_node bysrc;   /* [S] */
	hlist_node byspi;   /* [S] only while id.spi != 0 */
	int refcnt;	    /* [a] */
	xfrm_id id;
	xfrm_flow_selector sel; /* family 0: restricts no flow */
	xfrm_mark mark;
	u32 tfcpad;
	u32 genid; /* [S] bumped by a newer sibling; bundles compare it */
	xfrm_state_walker km; /* [S] */
	struct {
		u32 reqid;
		u8 mode;
		u8 replay_window; /* legacy window, at most 32 counted */
		u8 aalgo, ealgo, calgo;
		u8 flags; /* XFRM_STATE_WILDRECV, _NOPMTUDISC, _ESN */
		u16 family;
		xfrm_address_t saddr;
		int header_len; /* bytes the transform adds in front */
		int trailer_len;
	} props;
	xfrm_limits lft;
	/* Owned descriptors; each may be NULL. */
	xfrm_algo *aalg, *ealg, *calg, *aead;
	xfrm_encap_tmpl *encap;
	xfrm_address_t *coaddr;
	xfrm_state *tunnel; /* holds a reference */
	int tunnel_users;   /* [a] non-zero: kernel-owned, never replaced */
	xfrm_replay_state replay;	  /* [x] */
	xfrm_replay_state_esn *replay_esn; /* [x] owned */
	xfrm_replay_state preplay;	  /* [x] as last notified */
	xfrm_replay_state_esn *preplay_esn;
	const xfrm_replay *repl; /* [I] by xfrm_init_replay */
	u32 xflags;		 /* [x] XFRM_TIME_DEFER, XFRM_SOFT_EXPIRE */
	u32 replay_maxage;	 /* ticks; 0: no timed notices */
	u32 replay_maxdiff;	 /* packets; 0: every change is notified */
	timer_list rtimer;
	struct {
		u32 replay_window;
		u32 replay;
		u32 integrity_failed;
	} stats;
	xfrm_usage curlft; /* [x] */
	tasklet_hrtimer mtimer; /* wall clock, software-interrupt context */
	long saved_tmo;	 /* the soft add timeout last armed, seconds */
	const xfrm_transform_type *type;
	xfrm_encap_mode *inner_mode;
	xfrm_encap_mode *inner_mode_iaf; /* of the other family, tunnel modes only */
	xfrm_encap_mode *outer_mode;
	void *data; /* the transform type's */
};

inline void xfrm_state_hold(xfrm_state *x) { __atomic_add_fetch(&x->refcnt, 1, __ATOMIC_RELAXED); }
inline void xfrm_state_put(xfrm_state *x)
{
	if (__atomic_sub_fetch(&x->refcnt, 1, __ATOMIC_ACQ_REL) == 0)
		__xfrm_state_destroy(x);
}
inline bool xfrm_state_kern(const xfrm_state *x) { return __atomic_load_n(&x->tunnel_users, __ATOMIC_RELAXED) != 0; }
inline bool xfrm_id_proto_match(u8 proto, u8 userproto)
{
	return !userproto || proto == userproto ||
	       (userproto == XFRM_PROTO_ANY_IPSEC &&
		(proto == XFRM_PROTO_ESP || proto == XFRM_PROTO_AH || proto == XFRM_PROTO_COMP));
}
