/*
 * Priority-sorted lists: node_list holds every node in ascending prio (a
 * lower value first), equal prios in the order they were added. The first
 * node of each distinct prio is also on the priority ring, threaded through
 * prio_list in ascending prio with no separate head; every other node's
 * prio_list is empty, and so is the only ring member's when a single prio
 * is present. Insertion walks the ring: O(distinct prios); removal is O(1).
 * Locks: none; the owner's lock covers every call, walks included.
 */
#pragma once

#include <qarno/list.h>

struct plist_head {
	list_head node_list;
};

struct plist_node {
	int prio;
	list_head prio_list;
	list_head node_list;
};

static_assert(sizeof(plist_head) == 8, "plist_head layout");
static_assert(sizeof(plist_node) == 20 && __builtin_offsetof(plist_node, prio_list) == 4 &&
		      __builtin_offsetof(plist_node, node_list) == 12,
	      "plist_node layout");

#define PLIST_HEAD_INIT(head) { LIST_HEAD_INIT((head).node_list) }
#define PLIST_HEAD(head) plist_head head = PLIST_HEAD_INIT(head)
#define PLIST_NODE_INIT(node, p) { (p), LIST_HEAD_INIT((node).prio_list), LIST_HEAD_INIT((node).node_list) }

inline void plist_head_init(plist_head *head) { INIT_LIST_HEAD(&head->node_list); }

inline void plist_node_init(plist_node *node, int prio)
{
	node->prio = prio;
	INIT_LIST_HEAD(&node->prio_list);
	INIT_LIST_HEAD(&node->node_list);
}

/* A node already on a list is refused with a warning per non-empty link. */
void plist_add(plist_node *node, plist_head *head);
void plist_del(plist_node *node, plist_head *head);

inline bool plist_head_empty(const plist_head *head) { return list_empty(&head->node_list); }
inline bool plist_node_empty(const plist_node *node) { return list_empty(&node->node_list); }

/* The head must not be empty. */
inline plist_node *plist_first(const plist_head *head)
{
	return list_entry(head->node_list.next, plist_node, node_list);
}
inline plist_node *plist_last(const plist_head *head)
{
	return list_entry(head->node_list.prev, plist_node, node_list);
}

#define plist_first_entry(head, type, member) container_of(plist_first(head), type, member)
#define plist_last_entry(head, type, member) container_of(plist_last(head), type, member)

/* Walks in list order; pos is a plist_node pointer. */
#define plist_for_each(pos, head) list_for_each_entry(pos, &(head)->node_list, node_list)
#define plist_for_each_safe(pos, n, head) list_for_each_entry_safe(pos, n, &(head)->node_list, node_list)
/* Typed walk; member is the owner's plist_node field. */
#define plist_for_each_entry(pos, head, member) list_for_each_entry(pos, &(head)->node_list, member.node_list)
