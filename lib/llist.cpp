/* Lock-less lists: pushes by compare-and-exchange, one popper at a time. */
#include <asm/atomic.h>
#include <qarno/llist.h>

// Pushes a chain already linked from new_first to new_last. Its tail must point at the old first
// node before the exchange publishes it, and again after each lost race. True means the list was
// empty.
bool llist_add_batch(llist_node *new_first, llist_node *new_last, llist_head *head)
{
	llist_node *first = __atomic_load_n(&head->first, __ATOMIC_RELAXED);
	for (;;) {
		new_last->next = first;
		llist_node *seen = cmpxchg(&head->first, first, new_first);
		if (seen == first)
			return first == nullptr;
		first = seen;
	}
}

llist_node *llist_del_first(llist_head *head)
{
	llist_node *entry = __atomic_load_n(&head->first, __ATOMIC_RELAXED);
	for (;;) {
		if (!entry)
			return nullptr;
		// With a second popper, entry could leave and return with another successor, and the
		// exchange would still succeed with this stale next.
		llist_node *next = entry->next;
		llist_node *seen = cmpxchg(&head->first, entry, next);
		if (seen == entry)
			return entry;
		entry = seen;
	}
}
