/*
 * Lock-less lists: a singly linked stack that any context may push onto
 * with a compare-and-exchange; one popper at a time (the owner
 * serialises them), since a node popped and pushed again between a
 * popper's read and its exchange would go unnoticed.
 */
#pragma once

#include <qarno/types.h>

struct llist_node {
	llist_node *next;
};

struct llist_head {
	llist_node *first;
};

inline bool llist_empty(const llist_head *head) { return __atomic_load_n(&head->first, __ATOMIC_RELAXED) == nullptr; }

/* Pushes the chain new_first..new_last: whether the list was empty before. */
bool llist_add_batch(llist_node *new_first, llist_node *new_last, llist_head *head);
inline bool llist_add(llist_node *node, llist_head *head) { return llist_add_batch(node, node, head); }
/* The first node, taken off the list, or null. */
llist_node *llist_del_first(llist_head *head);
