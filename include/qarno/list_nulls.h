/*
 * Hash lists whose last link is not null but an odd marker word naming
 * the chain, (value << 1) | 1. A lockless reader that followed a reused
 * node into another chain sees the foreign marker at the end and walks
 * again. The node has the layout of an hlist_node.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct hlist_nulls_node;
struct hlist_nulls_head {
	hlist_nulls_node *first;
};
struct hlist_nulls_node {
	hlist_nulls_node *next;
	hlist_nulls_node **pprev; /* null: not linked */
};
static_assert(sizeof(hlist_nulls_node) == sizeof(hlist_node));

inline bool is_a_nulls(const hlist_nulls_node *p) { return reinterpret_cast<uintptr_t>(p) & 1; }
inline unsigned long get_nulls_value(const hlist_nulls_node *p) { return reinterpret_cast<uintptr_t>(p) >> 1; }
inline hlist_nulls_node *nulls_marker(unsigned long value)
{
	return reinterpret_cast<hlist_nulls_node *>((value << 1) | 1);
}

inline void INIT_HLIST_NULLS_HEAD(hlist_nulls_head *h, unsigned long value) { h->first = nulls_marker(value); }
inline bool hlist_nulls_empty(const hlist_nulls_head *h) { return is_a_nulls(h->first); }
inline bool hlist_nulls_unhashed(const hlist_nulls_node *n) { return n->pprev == nullptr; }

/* Publishes n at the head: its next word is written before the head points at it. */
inline void hlist_nulls_add_head(hlist_nulls_node *n, hlist_nulls_head *h)
{
	hlist_nulls_node *first = h->first;
	n->next = first;
	n->pprev = &h->first;
	__atomic_store_n(&h->first, n, __ATOMIC_RELEASE);
	if (!is_a_nulls(first))
		first->pprev = &n->next;
}

/* Unlinks n; its next word stays so that a reader standing on it walks on. */
inline void __hlist_nulls_del(hlist_nulls_node *n)
{
	hlist_nulls_node *next = n->next;
	*n->pprev = next;
	if (!is_a_nulls(next))
		next->pprev = n->pprev;
}
inline void hlist_nulls_del(hlist_nulls_node *n)
{
	__hlist_nulls_del(n);
	n->pprev = reinterpret_cast<hlist_nulls_node **>(0x00200200);
}
/* Unlinks n when linked and leaves it unhashed (pprev null). */
inline void hlist_nulls_del_init(hlist_nulls_node *n)
{
	if (hlist_nulls_unhashed(n))
		return;
	__hlist_nulls_del(n);
	n->pprev = nullptr;
}

inline hlist_nulls_node *hlist_nulls_first(const hlist_nulls_head *h)
{
	return __atomic_load_n(&h->first, __ATOMIC_ACQUIRE);
}
inline hlist_nulls_node *hlist_nulls_next(const hlist_nulls_node *n)
{
	return __atomic_load_n(&n->next, __ATOMIC_ACQUIRE);
}

/* Walks the chain; afterwards node holds the marker it ended on. */
#define hlist_nulls_for_each_entry(tpos, node, head, member)                                     \
	for (node = hlist_nulls_first(head);                                                     \
	     !is_a_nulls(node) && ((tpos = hlist_entry(node, __typeof__(*tpos), member)), true); \
	     node = hlist_nulls_next(node))
