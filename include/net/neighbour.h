/*
 * Neighbours: the link-layer address behind a next-hop protocol address
 * on one device, and whether it is still believed. Entries live in a
 * per-protocol table (ARP's arp_tbl is the only one) hashed by key and
 * device; each runs a reachability state machine on its own timer,
 * queues the packets that wait for resolution, and carries the output
 * handler its state calls for (resolving while unconfirmed, a prebuilt
 * header once connected). Per-device parameter sets hold the tunables;
 * proxy entries are addresses answered for others.
 *
 * Locks: [B] software interrupts disabled (the table's and the entry's
 * lock on this one processor); [R] rtnl_mutex; [I] set before the
 * entry is hashed; [a] atomic; [S] the record's sequence count.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/proc_net.h>
#include <qarno/rcupdate.h>
#include <qarno/seqlock.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct neigh_table;
struct neighbour;
struct net;
struct seq_file;
struct ctl_table_header;
struct proc_dir_entry;

/* Reachability states (one bit each; user space sees them in neighbour messages). */
constexpr u8 NUD_NONE = 0x00;
constexpr u8 NUD_INCOMPLETE = 0x01;
constexpr u8 NUD_REACHABLE = 0x02;
constexpr u8 NUD_STALE = 0x04;
constexpr u8 NUD_DELAY = 0x08;
constexpr u8 NUD_PROBE = 0x10;
constexpr u8 NUD_FAILED = 0x20;
constexpr u8 NUD_NOARP = 0x40;
constexpr u8 NUD_PERMANENT = 0x80;
constexpr u8 NUD_IN_TIMER = NUD_INCOMPLETE | NUD_REACHABLE | NUD_DELAY | NUD_PROBE;
constexpr u8 NUD_VALID = NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;
constexpr u8 NUD_CONNECTED = NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE;

/* Entry flags, as in neighbour messages. */
constexpr u8 NTF_USE = 0x01;
constexpr u8 NTF_PROXY = 0x08;
constexpr u8 NTF_ROUTER = 0x80;

/* neigh_update flags. */
constexpr u32 NEIGH_UPDATE_F_OVERRIDE = 0x00000001;
constexpr u32 NEIGH_UPDATE_F_WEAK_OVERRIDE = 0x00000002;
constexpr u32 NEIGH_UPDATE_F_OVERRIDE_ISROUTER = 0x00000004;
constexpr u32 NEIGH_UPDATE_F_ISROUTER = 0x40000000;
constexpr u32 NEIGH_UPDATE_F_ADMIN = 0x80000000;

/* The netevent a neighbour change raises. */
constexpr unsigned long NETEVENT_NEIGH_UPDATE = 1;

/* A prepared link-layer header, right-aligned in its rounded length. */
constexpr int HH_DATA_MOD = 16;
constexpr int HH_DATA_MAX = 96;
constexpr unsigned HH_DATA_ALIGN(unsigned len) { return (len + HH_DATA_MOD - 1) & ~(unsigned)(HH_DATA_MOD - 1); }
struct hh_cache {
	u16 hh_len;        /* [S] 0: not built */
	seqcount hh_lock;
	unsigned long hh_data[HH_DATA_MAX / sizeof(unsigned long)];
};

/* A parameter set: the table's defaults, or one device's copy. Times are jiffies. */
struct neigh_parms {
	net_device *dev; /* [I] null for the defaults; a reference is held */
	neigh_parms *next;  /* [B] the table's list, defaults first */
	int (*neigh_setup)(neighbour *n);   /* may be null */
	void (*neigh_cleanup)(neighbour *n); /* may be null */
	neigh_table *tbl;
	ctl_table_header *sysctl_table;
	int dead;
	int refcnt; /* [a] */
	rcu_callback rcu_head;
	int base_reachable_time;
	int retrans_time;
	int gc_staletime;
	int reachable_time; /* randomised from base_reachable_time */
	int delay_probe_time;
	int queue_len_bytes;
	int ucast_probes;
	int app_probes;
	int mcast_probes;
	int anycast_delay;
	int proxy_delay;
	int proxy_qlen;
	int locktime;
};

/* Per-family operations; solicit and error_report may be null. */
struct neigh_ops {
	int family;
	void (*solicit)(neighbour *n, skbuff *skb);      /* skb: the trigger, or null */
	void (*error_report)(neighbour *n, skbuff *skb); /* consumes skb */
	int (*output)(neighbour *n, skbuff *skb);
	int (*connected_output)(neighbour *n, skbuff *skb);
};

struct neighbour {
	neighbour *next; /* [B] hash chain */
	neigh_table *tbl;
	neigh_parms *parms; /* a reference is held */
	unsigned long confirmed;
	unsigned long updated;
	int refcnt; /* [a] the hash holds one; a pending timer holds one */
	skbuff_queue arp_queue; /* [B] packets waiting for the address */
	unsigned int arp_queue_len_bytes; /* [B] their true sizes */
	timer_list timer;
	unsigned long used;
	int probes; /* [a] */
	u8 flags;
	u8 nud_state;
	u8 type;
	u8 dead;
	seqcount ha_lock;
	unsigned char ha[32]; /* [S] the device's addr_len bytes used */
	hh_cache hh;
	int (*output)(neighbour *n, skbuff *skb);
	const neigh_ops *ops;
	rcu_callback rcu;
	net_device *dev; /* [I] a reference is held */
	u8 primary_key[]; /* tbl->key_len bytes */
};

/* An address answered for others. */
struct pneigh_entry {
	pneigh_entry *next;
	net_device *dev; /* null: any device; a reference is held */
	u8 flags;
	u8 key[]; /* tbl->key_len bytes */
};

/* Counters of /proc/net/stat/<id>. */
struct neigh_statistics {
	unsigned long allocs;
	unsigned long destroys;
	unsigned long hash_grows;
	unsigned long res_failed;
	unsigned long lookups;
	unsigned long hits;
	unsigned long rcv_probes_mcast;
	unsigned long rcv_probes_ucast;
	unsigned long periodic_gc_runs;
	unsigned long forced_gc_runs;
	unsigned long unres_discards;
};

struct neigh_hash_table {
	neighbour **hash_buckets; /* 1 << hash_shift heads */
	unsigned int hash_shift;
	u32 hash_rnd[4]; /* each odd */
	rcu_callback rcu;
};

constexpr int PNEIGH_HASHMASK = 0xF;

struct neigh_table {
	neigh_table *next;
	int family;
	int entry_size; /* 0 at registration: the key's end rounded to 8 */
	int key_len;
	u32 (*hash)(const void *pkey, const net_device *dev, const u32 *hash_rnd);
	int (*constructor)(neighbour *n);
	int (*pconstructor)(pneigh_entry *n); /* may be null */
	void (*pdestructor)(pneigh_entry *n); /* may be null */
	void (*proxy_redo)(skbuff *skb);      /* may be null */
	const char *id;
	neigh_parms parms; /* the defaults, head of the per-device sets */
	int gc_interval;
	int gc_thresh1;
	int gc_thresh2;
	int gc_thresh3;
	unsigned long last_flush;
	delayed_work gc_work;
	timer_list proxy_timer;
	skbuff_queue proxy_queue;
	int entries; /* [a] */
	unsigned long last_rand;
	neigh_statistics stats;
	neigh_hash_table *nht; /* [B], read under the bh RCU read lock */
	pneigh_entry **phash_buckets;
	proc_dir_entry *pde;
};

/* The registered tables, newest first. */
extern neigh_table *neigh_tables;

/* The scratch area of a proxied request waiting in the proxy queue. */
struct neighbour_cb {
	unsigned long sched_next;
	unsigned int flags;
};
constexpr unsigned LOCALLY_ENQUEUED = 0x1;
inline neighbour_cb *NEIGH_CB(skbuff *skb) { return reinterpret_cast<neighbour_cb *>(skb->cb); }

/* Tables and parameter sets. */
void neigh_table_init(neigh_table *tbl);
int neigh_table_clear(neigh_table *tbl);
neigh_parms *neigh_parms_alloc(net_device *dev, neigh_table *tbl);
void neigh_parms_release(neigh_table *tbl, neigh_parms *parms);
unsigned long neigh_rand_reach_time(unsigned long base);

/* Entries. */
neighbour *neigh_lookup(neigh_table *tbl, const void *pkey, net_device *dev);
neighbour *neigh_lookup_nodev(neigh_table *tbl, net *ns, const void *pkey);
/* The entry (an equal one already hashed wins) or an error pointer. */
neighbour *__neigh_create(neigh_table *tbl, const void *pkey, net_device *dev, bool want_ref);
inline neighbour *neigh_create(neigh_table *tbl, const void *pkey, net_device *dev)
{
	return __neigh_create(tbl, pkey, dev, true);
}
void neigh_destroy(neighbour *n);
/* 0, -EPERM or -EINVAL. */
int neigh_update(neighbour *n, const u8 *lladdr, u8 new_state, u32 flags);
neighbour *neigh_event_ns(neigh_table *tbl, u8 *lladdr, void *saddr, net_device *dev);
/* 0: transmit now; 1: the packet was queued or dropped. */
int __neigh_event_send(neighbour *n, skbuff *skb);
void neigh_changeaddr(neigh_table *tbl, net_device *dev);
int neigh_ifdown(neigh_table *tbl, net_device *dev);
void neigh_for_each(neigh_table *tbl, void (*cb)(neighbour *, void *), void *cookie);
void __neigh_for_each_release(neigh_table *tbl, int (*cb)(neighbour *));

/* Output handlers: the transmit result or a negative error. */
int neigh_resolve_output(neighbour *n, skbuff *skb);
int neigh_connected_output(neighbour *n, skbuff *skb);
int neigh_compat_output(neighbour *n, skbuff *skb);
int neigh_direct_output(neighbour *n, skbuff *skb);
int neigh_blackhole(neighbour *n, skbuff *skb);

/* Proxies. */
pneigh_entry *pneigh_lookup(neigh_table *tbl, net *ns, const void *key, net_device *dev, bool creat);
pneigh_entry *__pneigh_lookup(neigh_table *tbl, net *ns, const void *key, net_device *dev);
int pneigh_delete(neigh_table *tbl, net *ns, const void *key, net_device *dev);
void pneigh_enqueue(neigh_table *tbl, neigh_parms *p, skbuff *skb);

/* /proc iteration over a table: hashed entries, then (unless NEIGHBOURS_ONLY) proxy entries. */
constexpr unsigned NEIGH_SEQ_NEIGH_ONLY = 0x01;
constexpr unsigned NEIGH_SEQ_IS_PNEIGH = 0x02;
constexpr unsigned NEIGH_SEQ_SKIP_NOARP = 0x04;
struct neigh_seq_state {
	seq_net_private p;
	neigh_table *tbl;
	neigh_hash_table *nht;
	unsigned int flags;
	unsigned int bucket;
};
void *neigh_seq_start(seq_file *seq, loff_t *pos, neigh_table *tbl, unsigned int flags);
void *neigh_seq_next(seq_file *seq, void *v, loff_t *pos);
void neigh_seq_stop(seq_file *seq, void *v);

/* A neighbour message (RTM_NEWNEIGH, RTM_DELNEIGH) to the neighbour group's listeners. */
void __neigh_notify(neighbour *n, int type, int flags);
/* Start-up of the neighbour layer's messages (subsys level). */
int neigh_init();
/* The sysctl directory of a parameter set ("default" without a device). */
int neigh_sysctl_register(net_device *dev, neigh_parms *p, const char *p_name, proc_handler_fn *handler);
void neigh_sysctl_unregister(neigh_parms *p);

/* References. */
inline neighbour *neigh_clone(neighbour *n)
{
	if (n)
		__atomic_add_fetch(&n->refcnt, 1, __ATOMIC_RELAXED);
	return n;
}
inline void neigh_hold(neighbour *n) { __atomic_add_fetch(&n->refcnt, 1, __ATOMIC_RELAXED); }
inline void neigh_release(neighbour *n)
{
	if (__atomic_sub_fetch(&n->refcnt, 1, __ATOMIC_ACQ_REL) == 0)
		neigh_destroy(n);
}
inline neigh_parms *neigh_parms_clone(neigh_parms *p)
{
	__atomic_add_fetch(&p->refcnt, 1, __ATOMIC_RELAXED);
	return p;
}
void neigh_parms_destroy(neigh_parms *parms);
inline void neigh_parms_put(neigh_parms *parms)
{
	if (__atomic_sub_fetch(&parms->refcnt, 1, __ATOMIC_ACQ_REL) == 0)
		neigh_parms_destroy(parms);
}

inline void neigh_confirm(neighbour *n)
{
	if (n)
		n->confirmed = jiffies;
}

/* 0: transmit now; 1: queued or dropped while resolving. */
inline int neigh_event_send(neighbour *n, skbuff *skb)
{
	n->used = jiffies;
	if (!(n->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE)))
		return __neigh_event_send(n, skb);
	return 0;
}

/* Copies the cached header in front of the network header and transmits. */
int neigh_hh_output(const hh_cache *hh, skbuff *skb);

/* Output through an entry: the cached header when connected, else its handler. */
inline int neigh_output(neighbour *n, skbuff *skb)
{
	const hh_cache *hh = &n->hh;
	if ((n->nud_state & NUD_CONNECTED) && hh->hh_len)
		return neigh_hh_output(hh, skb);
	return n->output(n, skb);
}

/* The entry's address copied out under its sequence count. */
inline void neigh_ha_snapshot(unsigned char *dst, const neighbour *n, const net_device *dev)
{
	read_seqcount(&n->ha_lock, [&] { memcpy(dst, n->ha, dev->addr_len); });
}

/* The entry for key on dev, creating it when absent: an entry or an error pointer. */
inline neighbour *__neigh_lookup_errno(neigh_table *tbl, const void *pkey, net_device *dev)
{
	neighbour *n = neigh_lookup(tbl, pkey, dev);
	if (n)
		return n;
	return neigh_create(tbl, pkey, dev);
}

/* The same, null on failure; creat false only looks. */
inline neighbour *__neigh_lookup(neigh_table *tbl, const void *pkey, net_device *dev, bool creat)
{
	neighbour *n = neigh_lookup(tbl, pkey, dev);
	if (n || !creat)
		return n;
	n = neigh_create(tbl, pkey, dev);
	return IS_ERR(n) ? nullptr : n;
}
