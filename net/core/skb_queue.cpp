/*
 * Queues of socket buffers. Interrupts are masked around each operation,
 * as queue heads are shared by interrupt, software-interrupt and task
 * context.
 */
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/skbuff.h>

void skb_queue_head(skbuff_queue *list, skbuff *newsk)
{
	guard<irqsave> g;
	__skb_queue_head(list, newsk);
}

void skb_queue_tail(skbuff_queue *list, skbuff *newsk)
{
	guard<irqsave> g;
	__skb_queue_tail(list, newsk);
}

skbuff *skb_dequeue(skbuff_queue *list)
{
	guard<irqsave> g;
	return __skb_dequeue(list);
}

skbuff *skb_dequeue_tail(skbuff_queue *list)
{
	guard<irqsave> g;
	return __skb_dequeue_tail(list);
}

void skb_unlink(skbuff *skb, skbuff_queue *list)
{
	guard<irqsave> g;
	__skb_unlink(skb, list);
}

void skb_append(skbuff *old, skbuff *newsk, skbuff_queue *list)
{
	guard<irqsave> g;
	__skb_queue_after(list, old, newsk);
}

void skb_insert(skbuff *old, skbuff *newsk, skbuff_queue *list)
{
	guard<irqsave> g;
	__skb_queue_before(list, old, newsk);
}

/* Interrupts are masked only around each dequeue: freeing may take long. */
void skb_queue_purge(skbuff_queue *list)
{
	while (skbuff *skb = skb_dequeue(list))
		kfree_skb(skb);
}

void __skb_queue_purge(skbuff_queue *list)
{
	while (skbuff *skb = __skb_dequeue(list))
		kfree_skb(skb);
}
