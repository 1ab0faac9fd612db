/*
 * Inside netlink: the socket record, the per-protocol table with its
 * port-id hash and listener bitmaps, and the writer side of the table.
 */
#pragma once

#include <net/sock.h>
#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/netlink.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>
#include <qarno/wait.h>

/* nl_sock::flags */
constexpr u32 NETLINK_KERNEL_SOCKET = 0x1, NETLINK_RECV_PKTINFO = 0x2, NETLINK_BROADCAST_SEND_ERROR = 0x4,
	      NETLINK_RECV_NO_ENOBUFS = 0x8;
/* A user socket, counted in the protocol's in-use figure until its release. */
constexpr u32 NETLINK_INUSE_COUNTED = 0x10;
/* nl_sock::state bit */
constexpr int NETLINK_CONGESTED = 0;

/* Socket states of this family. */
constexpr u8 NETLINK_UNCONNECTED = 0, NETLINK_CONNECTED = 1;

struct nl_sock {
	::sock sk; /* hash_link: the port-id bucket; bind_link: the subscriber list */
	u32 portid;
	u32 dst_portid;
	u32 dst_group;
	u32 flags;
	u32 subscriptions;
	u32 ngroups;
	unsigned long *groups;
	unsigned long state;
	wait_queue_head wait;
	netlink_callback *cb;
	mutex *cb_mutex;
	mutex cb_def_mutex;
	void (*netlink_rcv)(skbuff *skb);
	void (*netlink_bind)(int group);
	::module *module;
};

inline nl_sock *nlk_sk(sock *sk) { return container_of(sk, nl_sock, sk); }

/* A listener bitmap, replaced whole and freed a grace period later. */
struct nl_listeners {
	rcu_callback rcu;
	unsigned long masks[];
};

struct nl_portid_hash {
	hlist_head *table;
	unsigned long rehash_time;
	u32 mask;
	u32 shift;
	u32 entries;
	u32 max_shift;
	u32 rnd;
};

struct nl_table_entry {
	nl_portid_hash hash;
	hlist_head mc_list;
	nl_listeners *listeners;
	unsigned int flags; /* NL_CFG_F_* */
	unsigned int groups;
	mutex *cb_mutex;
	::module *module;
	void (*bind)(int group);
	int registered;
};
static_assert(sizeof(nl_table_entry) == 60);

extern nl_table_entry *nl_table;

constexpr int NLGRPSZ(unsigned int groups) { return (int)(((groups + 31) / 32) * sizeof(unsigned long)); }
constexpr int NLGRPLONGS(unsigned int groups) { return NLGRPSZ(groups) / (int)sizeof(unsigned long); }

/* Writers of the tables wait for walkers to finish, with interrupts off. */
void netlink_table_grab();
void netlink_table_ungrab();
/* A walker: writers wait until it is done. */
void netlink_lock_table();
void netlink_unlock_table();

/* The socket of (net, protocol, portid) with a reference, or null. */
sock *netlink_lookup(net *net, int protocol, u32 portid);
bool netlink_capable(const socket *sock, unsigned int flag);
void netlink_update_listeners(sock *sk);
void netlink_update_subscriptions(sock *sk, unsigned int subscriptions);

/* Delivery (delivery.cpp). */
void netlink_overrun(sock *sk);
void netlink_rcv_wake(sock *sk);
skbuff *netlink_trim(skbuff *skb, gfp_t allocation);
/* Runs one pass of sk's dump: 0, or an error (the dump stays when it is -ENOBUFS). */
int netlink_dump(sock *sk);
/* Ends a running dump's state: done, module, request, callback. */
void netlink_destroy_callback(netlink_callback *cb);

extern const file_operations netlink_seq_fops;
