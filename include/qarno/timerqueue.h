/*
 * Timer queues: red-black trees ordered by expiry, the earliest node kept
 * in next so it is read without a walk. Nodes of equal expiry are kept in
 * the order they were added. A node is queued exactly when it is not
 * marked empty (timerqueue_init marks it).
 * Locks: none; the owner's lock covers every call, walks included.
 */
#pragma once

#include <qarno/ktime.h>
#include <qarno/rbtree.h>

struct timerqueue_node {
	rb_node node;
	ktime_t expires;
};

struct timerqueue_head {
	rb_root head;
	timerqueue_node *next; /* earliest queued node; NULL when empty */
};

static_assert(__builtin_offsetof(timerqueue_node, expires) == 16 && sizeof(timerqueue_node) == 24,
	      "timerqueue_node layout");
static_assert(sizeof(timerqueue_head) == 8, "timerqueue_head layout");

/* A node already queued is refused with a one-time warning. */
void timerqueue_add(timerqueue_head *head, timerqueue_node *node);
/* A node not queued is left alone with a one-time warning. */
void timerqueue_del(timerqueue_head *head, timerqueue_node *node);
/* The next node in expiry order; NULL for NULL and after the last. */
timerqueue_node *timerqueue_iterate_next(timerqueue_node *node);

inline timerqueue_node *timerqueue_getnext(timerqueue_head *head) { return head->next; }

inline void timerqueue_init(timerqueue_node *node) { RB_CLEAR_NODE(&node->node); }

inline void timerqueue_init_head(timerqueue_head *head)
{
	head->head = RB_ROOT;
	head->next = nullptr;
}
