/*
 * The intrusive circular doubly linked list. A list head is a link like any
 * other but is not an element; a link pointing to itself is an empty list.
 * And the hash list: a one-pointer head, nodes with a back-pointer to the
 * pointer that points at them (null when unhashed).
 * Locks: none; every list is protected by whatever lock its owner names.
 */
#pragma once

#include <qarno/compiler.h>

struct list_head {
	list_head *next;
	list_head *prev;
};

/*
 * Written into a removed entry: a use after removal then follows a low,
 * recognisable address instead of silently walking a live list.
 */
#define LIST_POISON1 ((list_head *)0x00100100)
#define LIST_POISON2 ((list_head *)0x00200200)

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) list_head name = LIST_HEAD_INIT(name)

inline void INIT_LIST_HEAD(list_head *list)
{
	list->next = list;
	list->prev = list;
}

inline void __list_add(list_head *entry, list_head *prev, list_head *next)
{
	next->prev = entry;
	entry->next = next;
	entry->prev = prev;
	prev->next = entry;
}

/* Insert after head: a stack. */
inline void list_add(list_head *entry, list_head *head) { __list_add(entry, head, head->next); }

/* Insert before head: a queue. */
inline void list_add_tail(list_head *entry, list_head *head) { __list_add(entry, head->prev, head); }

inline void __list_del(list_head *prev, list_head *next)
{
	next->prev = prev;
	prev->next = next;
}

/* The entry is poisoned afterwards: it may not be tested with list_empty. */
inline void list_del(list_head *entry)
{
	__list_del(entry->prev, entry->next);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

/* Removes and leaves the entry as an empty list of its own. */
inline void list_del_init(list_head *entry)
{
	__list_del(entry->prev, entry->next);
	INIT_LIST_HEAD(entry);
}

inline void list_move(list_head *entry, list_head *head)
{
	__list_del(entry->prev, entry->next);
	list_add(entry, head);
}

inline void list_move_tail(list_head *entry, list_head *head)
{
	__list_del(entry->prev, entry->next);
	list_add_tail(entry, head);
}

inline bool list_empty(const list_head *head) { return head->next == head; }

/* Moves the entries of from, in order, to the front of to; from is left empty. */
inline void list_splice_init(list_head *from, list_head *to)
{
	if (list_empty(from))
		return;
	list_head *first = from->next, *last = from->prev, *at = to->next;
	first->prev = to;
	to->next = first;
	last->next = at;
	at->prev = last;
	INIT_LIST_HEAD(from);
}

inline bool list_is_last(const list_head *entry, const list_head *head) { return entry->next == head; }

/* list_splice_init, to the back of to. */
inline void list_splice_tail_init(list_head *from, list_head *to) { list_splice_init(from, to->prev); }

#define list_entry(ptr, type, member) container_of(ptr, type, member)

/* The list must not be empty. */
#define list_first_entry(head, type, member) list_entry((head)->next, type, member)
#define list_last_entry(head, type, member) list_entry((head)->prev, type, member)

#define list_next_entry(pos, member) list_entry((pos)->member.next, __typeof__(*(pos)), member)
#define list_prev_entry(pos, member) list_entry((pos)->member.prev, __typeof__(*(pos)), member)

#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)

/* The body may remove pos. */
#define list_for_each_safe(pos, n, head) \
	for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)

/*
 * Typed walks: pos is a pointer to the element type, member its list_head
 * field; container_of rejects a member of any other type.
 */
#define list_for_each_entry(pos, head, member)                                   \
	for (pos = list_first_entry(head, __typeof__(*(pos)), member);           \
	     &pos->member != (head); pos = list_next_entry(pos, member))

#define list_for_each_entry_reverse(pos, head, member)                           \
	for (pos = list_last_entry(head, __typeof__(*(pos)), member);            \
	     &pos->member != (head); pos = list_prev_entry(pos, member))

/* The body may remove pos. */
#define list_for_each_entry_safe(pos, n, head, member)                           \
	for (pos = list_first_entry(head, __typeof__(*(pos)), member),           \
	    n = list_next_entry(pos, member);                                    \
	     &pos->member != (head); pos = n, n = list_next_entry(n, member))

/* A hash-list head: one pointer, so buckets are 4 bytes. */
struct hlist_node;
struct hlist_head {
	hlist_node *first;
};
struct hlist_node {
	hlist_node *next;
	hlist_node **pprev; /* the pointer that points at this node */
};

inline void INIT_HLIST_NODE(hlist_node *n)
{
	n->next = nullptr;
	n->pprev = nullptr;
}
inline bool hlist_empty(const hlist_head *h) { return h->first == nullptr; }
inline bool hlist_unhashed(const hlist_node *n) { return n->pprev == nullptr; }
inline void hlist_add_head(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;
	n->next = first;
	if (first)
		first->pprev = &n->next;
	h->first = n;
	n->pprev = &h->first;
}
/* Unlinks n and poisons it (next 0x100100, pprev 0x200200). */
inline void hlist_del(hlist_node *n)
{
	*n->pprev = n->next;
	if (n->next)
		n->next->pprev = n->pprev;
	n->next = reinterpret_cast<hlist_node *>(0x00100100);
	n->pprev = reinterpret_cast<hlist_node **>(0x00200200);
}
/* Unlinks n when linked and leaves it unhashed. */
inline void hlist_del_init(hlist_node *n)
{
	if (hlist_unhashed(n))
		return;
	*n->pprev = n->next;
	if (n->next)
		n->next->pprev = n->pprev;
	INIT_HLIST_NODE(n);
}

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)
