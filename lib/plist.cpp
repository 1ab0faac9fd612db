/* Priority-sorted lists; see plist.h for the two lists a node sits on. */
#include <qarno/bug.h>
#include <qarno/plist.h>

void plist_add(plist_node *node, plist_head *head)
{
	bool listed = WARN_ON_AT(!list_empty(&node->node_list), "lib/plist", __LINE__);
	bool ringed = WARN_ON_AT(!list_empty(&node->prio_list), "lib/plist", __LINE__);
	/* Relinking a node that sits on a list would cut that list. */
	if (listed || ringed)
		return;

	list_head *node_next = &head->node_list;
	if (plist_head_empty(head)) {
		list_add_tail(&node->node_list, node_next);
		return;
	}

	plist_node *first = plist_first(head), *iter = first, *prev = nullptr;
	do {
		if (node->prio < iter->prio) {
			node_next = &iter->node_list;
			break;
		}
		prev = iter;
		iter = list_entry(iter->prio_list.next, plist_node, prio_list);
	} while (iter != first);

	/* A new prio joins the ring before the ring node the walk stopped at (or at its end). */
	if (!prev || prev->prio != node->prio)
		list_add_tail(&node->prio_list, &iter->prio_list);
	list_add_tail(&node->node_list, node_next);
}

void plist_del(plist_node *node, plist_head *head)
{
	if (!list_empty(&node->prio_list)) {
		/* A same-prio follower inherits the node's place on the ring. */
		if (node->node_list.next != &head->node_list) {
			plist_node *next = list_entry(node->node_list.next, plist_node, node_list);
			if (list_empty(&next->prio_list))
				list_add(&next->prio_list, &node->prio_list);
		}
		list_del_init(&node->prio_list);
	}
	list_del_init(&node->node_list);
}
