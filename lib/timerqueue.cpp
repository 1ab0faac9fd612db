/* Timer queues over the red-black tree; see timerqueue.h. */
#include <qarno/bug.h>
#include <qarno/timerqueue.h>

void timerqueue_add(timerqueue_head *head, timerqueue_node *node)
{
	/* Linking a queued node again would cut its subtree out of the tree. */
	if (WARN_ON_ONCE_AT(!RB_EMPTY_NODE(&node->node), "lib/timerqueue", __LINE__))
		return;

	rb_add(&node->node, &head->head, [](rb_node *a, rb_node *b) {
		return rb_entry(a, timerqueue_node, node)->expires < rb_entry(b, timerqueue_node, node)->expires;
	});

	if (!head->next || node->expires < head->next->expires)
		head->next = node;
}

void timerqueue_del(timerqueue_head *head, timerqueue_node *node)
{
	/* An unqueued node's parent word is its own address: erasing it would wreck the tree. */
	if (WARN_ON_ONCE_AT(RB_EMPTY_NODE(&node->node), "lib/timerqueue", __LINE__))
		return;

	if (head->next == node)
		head->next = rb_entry_safe(rb_next(&node->node), timerqueue_node, node);
	rb_erase(&node->node, &head->head);
	RB_CLEAR_NODE(&node->node);
}

timerqueue_node *timerqueue_iterate_next(timerqueue_node *node)
{
	if (!node)
		return nullptr;
	return rb_entry_safe(rb_next(&node->node), timerqueue_node, node);
}
