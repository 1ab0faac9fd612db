/*
 * The packet-filter hook core: hook points per protocol family and hook
 * number, where modules register functions that see each packet passing
 * and give a verdict; the hand-off of packets to a user-space queue and
 * their re-injection; packet loggers; socket-option ranges owned by
 * filter modules; and each family's checksum and re-route operations.
 * Nothing inside the image registers a hook, logger, queue handler or
 * option range: every hook point finds its list empty and goes straight on.
 *
 * Locks: hook lists, family records, the queue handler and the current
 * loggers are read under RCU from packet processing; writers take their
 * mutex and wait for a grace period before a removed record may go.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct module;
struct net;
struct net_device;
struct skbuff;
struct sock;
struct rtable;
struct dst_cache_entry;
struct nf_conntrack;

/* Protocol families of the hook table. */
constexpr u8 NFPROTO_UNSPEC = 0, NFPROTO_IPV4 = 2, NFPROTO_ARP = 3, NFPROTO_BRIDGE = 7, NFPROTO_IPV6 = 10,
	     NFPROTO_DECNET = 12, NFPROTO_NUMPROTO = 13;
constexpr unsigned NF_MAX_HOOKS = 8;
/* IPv4's hook points. */
constexpr unsigned NF_INET_PRE_ROUTING = 0, NF_INET_LOCAL_IN = 1, NF_INET_FORWARD = 2, NF_INET_LOCAL_OUT = 3,
		   NF_INET_POST_ROUTING = 4;
/* ARP's. */
constexpr unsigned NF_ARP_IN = 0, NF_ARP_OUT = 1, NF_ARP_FORWARD = 2;

/* Verdicts: the low byte of a hook's result. */
constexpr unsigned NF_DROP = 0, NF_ACCEPT = 1, NF_STOLEN = 2, NF_QUEUE = 3, NF_REPEAT = 4, NF_STOP = 5;
constexpr unsigned NF_VERDICT_MASK = 0xff, NF_VERDICT_QMASK = 0xffff0000, NF_VERDICT_QBITS = 16,
		   NF_VERDICT_FLAG_QUEUE_BYPASS = 0x8000;
/* NF_DROP carrying an error number the caller gets as its negative. */
constexpr unsigned NF_DROP_ERR(int err) { return ((unsigned)-err << 16) | NF_DROP; }
constexpr unsigned NF_QUEUE_NR(unsigned n) { return (n << NF_VERDICT_QBITS) | NF_QUEUE; }

/* Every record of a list runs when the walk starts from this threshold. */
constexpr int INT_MIN_THRESH = -2147483647 - 1;

using nf_okfn = int (*)(skbuff *);
using nf_hookfn = unsigned (*)(unsigned hooknum, skbuff *skb, const net_device *in, const net_device *out,
			       nf_okfn okfn);

struct nf_hook_ops {
	list_head list;
	nf_hookfn hook;
	module *owner;
	u8 pf;
	unsigned hooknum;
	int priority; /* lists run in ascending order */
};

/* 0, or -EINTR when interrupted waiting for the hook mutex. */
int nf_register_hook(nf_hook_ops *reg);
/* Unlinks it and waits until no packet can still be running it. */
void nf_unregister_hook(nf_hook_ops *reg);
int nf_register_hooks(nf_hook_ops *reg, unsigned n);
void nf_unregister_hooks(nf_hook_ops *reg, unsigned n);

extern list_head nf_hooks[NFPROTO_NUMPROTO][NF_MAX_HOOKS];

/* 1: the caller runs okfn; otherwise the buffer is taken and the result (0 or -errno) is the caller's. */
int nf_hook_slow(u8 pf, unsigned hook, skbuff *skb, net_device *in, net_device *out, nf_okfn okfn,
		 int thresh);

/* A hook point: straight on when no hook is registered. */
inline bool nf_hooks_active(u8 pf, unsigned hook)
{
	const list_head *h = &nf_hooks[pf][hook];
	return __atomic_load_n(&h->next, __ATOMIC_RELAXED) != h;
}
/* A hook point that continues itself: okfn's result, or the hook's. */
inline int NF_HOOK(u8 pf, unsigned hook, skbuff *skb, net_device *in, net_device *out, nf_okfn okfn)
{
	if (nf_hooks_active(pf, hook)) {
		int ret = nf_hook_slow(pf, hook, skb, in, out, okfn, INT_MIN_THRESH);
		if (ret != 1)
			return ret;
	}
	return okfn(skb);
}
/* A hook point whose caller continues: 1 to go on, else the buffer was taken. */
inline int nf_hook(u8 pf, unsigned hook, skbuff *skb, net_device *in, net_device *out, nf_okfn okfn)
{
	if (!nf_hooks_active(pf, hook))
		return 1;
	return nf_hook_slow(pf, hook, skb, in, out, okfn, INT_MIN_THRESH);
}
/* A hook point that only runs when cond holds. */
inline int NF_HOOK_COND(u8 pf, unsigned hook, skbuff *skb, net_device *in, net_device *out, nf_okfn okfn,
			bool cond)
{
	if (cond && nf_hooks_active(pf, hook)) {
		int ret = nf_hook_slow(pf, hook, skb, in, out, okfn, INT_MIN_THRESH);
		if (ret != 1)
			return ret;
	}
	return okfn(skb);
}

/* A packet handed to the queue handler, followed by its family's route key. */
struct nf_queue_entry {
	list_head list;
	skbuff *skb;
	nf_hook_ops *elem; /* where the walk stopped */
	u8 pf;
	u16 size; /* of the entry and route key */
	unsigned hook;
	net_device *indev;
	net_device *outdev;
	nf_okfn okfn;
};
inline void *nf_queue_entry_reroute(nf_queue_entry *e) { return e + 1; }

struct nf_queue_handler {
	int (*outfn)(nf_queue_entry *entry, unsigned queuenum);
};
void nf_register_queue_handler(const nf_queue_handler *qh);
void nf_unregister_queue_handler();
/* The queue's owner continues a packet with its verdict. */
void nf_reinject(nf_queue_entry *entry, unsigned verdict);

/* A family's operations. */
struct nf_afinfo {
	u16 family;
	u16 (*checksum)(skbuff *skb, unsigned hook, unsigned dataoff, u8 protocol);
	u16 (*checksum_partial)(skbuff *skb, unsigned hook, unsigned dataoff, unsigned len, u8 protocol);
	int (*route)(net *ns, dst_cache_entry **dst, void *fl, bool strict);
	void (*saveroute)(const skbuff *skb, nf_queue_entry *entry);
	int (*reroute)(skbuff *skb, const nf_queue_entry *entry);
	int route_key_size;
};
extern const nf_afinfo *nf_afinfo_table[NFPROTO_NUMPROTO];
inline const nf_afinfo *nf_get_afinfo(u16 family) { return __atomic_load_n(&nf_afinfo_table[family], __ATOMIC_CONSUME); }
int nf_register_afinfo(const nf_afinfo *afinfo);
void nf_unregister_afinfo(const nf_afinfo *afinfo);

/* Loggers. */
struct nf_loginfo;
using nf_logfn = void (*)(u8 pf, unsigned hooknum, const skbuff *skb, const net_device *in,
			  const net_device *out, const nf_loginfo *li, const char *prefix);
struct nf_logger {
	module *me;
	nf_logfn logfn;
	const char *name;
	list_head list[NFPROTO_NUMPROTO];
};
/* pf 0: every family. 0, or -EINVAL for a family above 12. */
int nf_log_register(u8 pf, nf_logger *logger);
void nf_log_unregister(nf_logger *logger);
/* 0, -ENOENT when it is not registered for pf, -EINVAL for a family above 12. */
int nf_log_bind_pf(u8 pf, const nf_logger *logger);
void nf_log_unbind_pf(u8 pf);
[[gnu::format(printf, 7, 8)]] void nf_log_packet(u8 pf, unsigned hooknum, const skbuff *skb,
						 const net_device *in, const net_device *out,
						 const nf_loginfo *li, const char *fmt, ...);

/* Socket-option ranges: [min, max) for set and for get. */
struct nf_sockopt_ops {
	list_head list;
	u8 pf;
	int set_optmin, set_optmax;
	int (*set)(sock *sk, int optval, void *user, unsigned len);
	int get_optmin, get_optmax;
	int (*get)(sock *sk, int optval, void *user, int *len);
	module *owner;
};
/* 0, -EBUSY when a range of the family overlaps, -EINTR. */
int nf_register_sockopt(nf_sockopt_ops *reg);
void nf_unregister_sockopt(nf_sockopt_ops *reg);
/* The owning range's call; -ENOPROTOOPT when no range holds the option. */
int nf_setsockopt(sock *sk, u8 pf, int optval, void *opt, unsigned len);
int nf_getsockopt(sock *sk, u8 pf, int optval, void *opt, int *len);

/* 1 when the first len bytes of the buffer may be written in place. */
int skb_make_writable(skbuff *skb, unsigned len);

/* Connection tracking's hooks, set by a tracking module (none in the image). */
extern void (*ip_ct_attach)(skbuff *to, const skbuff *from);
extern void (*nf_ct_destroy)(nf_conntrack *ct);
void nf_ct_attach(skbuff *to, const skbuff *from);

/* Address translation's correction of a flow decoded from a packet it rewrote (none in the image). */
extern void (*nf_nat_decode_session_hook)(skbuff *skb, void *fl);
void nf_nat_decode_session(skbuff *skb, void *fl);

/* IPv4: routes a locally made packet again (0 or -1); addr_type 0 looks the source up. */
int ip_route_me_harder(skbuff *skb, unsigned addr_type);
/* Checksums of IPv4 transport data: 0 when valid. */
u16 nf_ip_checksum(skbuff *skb, unsigned hook, unsigned dataoff, u8 protocol);
u16 nf_ip_checksum_partial(skbuff *skb, unsigned hook, unsigned dataoff, unsigned len, u8 protocol);

/* Start-up, from sock_init. */
void netfilter_init();
