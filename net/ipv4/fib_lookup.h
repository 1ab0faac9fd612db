/* What the trie, the route information and the front end share inside IPv4 routing. */
#pragma once

#include <net/inetdevice.h>
#include <net/ip_fib.h>
#include <qarno/list.h>
#include <qarno/rcupdate.h>

/* One route: a destination's route information with its tos and type. */
struct fib_alias {
	list_head fa_list;
	fib_info *fa_info;
	u8 fa_tos;
	u8 fa_type;
	u8 fa_state;
	rcu_callback rcu;
};
static_assert(sizeof(fib_alias) == 24);

/* Set when a lookup selected or passed over the alias: changing it must invalidate cached routes. */
constexpr u8 FA_S_ACCESSED = 0x01;

fib_alias *fib_find_alias(list_head *fah, u8 tos, u32 prio);
int fib_detect_death(fib_info *fi, int order, fib_info **last_resort, int *last_idx, int dflt);
void fib_alias_accessed(fib_alias *fa);
/* Releases the routes cached in a next hop and its exceptions (route.cpp). */
void fib_nh_release_routes(fib_nh *nh);

/* Publishing list changes for readers that walk without locks. */
inline void fib_list_add_rcu(list_head *entry, list_head *prev, list_head *next)
{
	entry->next = next;
	entry->prev = prev;
	__atomic_store_n(&prev->next, entry, __ATOMIC_RELEASE);
	next->prev = entry;
}
inline void fib_list_add_tail_rcu(list_head *entry, list_head *head) { fib_list_add_rcu(entry, head->prev, head); }
inline void fib_list_del_rcu(list_head *entry)
{
	entry->next->prev = entry->prev;
	__atomic_store_n(&entry->prev->next, entry->next, __ATOMIC_RELEASE);
	entry->prev = nullptr; /* the forward link stays for readers on it */
}
inline void fib_list_replace_rcu(list_head *old, list_head *n)
{
	n->next = old->next;
	n->prev = old->prev;
	__atomic_store_n(&n->prev->next, n, __ATOMIC_RELEASE);
	n->next->prev = n;
	old->prev = nullptr;
}
inline void fib_hlist_add_head_rcu(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;
	n->next = first;
	n->pprev = &h->first;
	if (first)
		first->pprev = &n->next;
	__atomic_store_n(&h->first, n, __ATOMIC_RELEASE);
}

/* One route message; its length, or -EMSGSIZE with nothing left behind (fib_netlink.cpp). */
int fib_dump_info(skbuff *skb, u32 portid, u32 seq, int event, u32 tb_id, u8 type, __be32 dst, int dst_len, u8 tos,
		  fib_info *fi, unsigned int flags);
/* The route messages, the route requests and the FIB lookup socket (fib_netlink.cpp). */
void fib_netlink_init();
int fib_netlink_net_init(::net *net);
void fib_netlink_net_exit(::net *net);
