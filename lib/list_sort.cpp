/*
 * Stable bottom-up merge sort of a list, using only a fixed array of
 * pending runs on the stack. While sorting, the list is singly linked
 * through next and NULL-terminated; the final merge rebuilds prev.
 */
#include <qarno/list.h>
#include <qarno/printk.h>
#include <qarno/sort.h>

namespace {

/* Slot k holds a sorted run of 2^k elements; the last slot stays empty as a sentinel. */
constexpr int MAX_LIST_LENGTH_BITS = 20;

typedef int (*list_cmp_fn)(void *priv, list_head *a, list_head *b);

/* Merges two NULL-terminated runs; a is the older input and wins ties. */
list_head *merge(void *priv, list_cmp_fn cmp, list_head *a, list_head *b)
{
	list_head head, *tail = &head;

	while (a && b) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a = a->next;
		} else {
			tail->next = b;
			b = b->next;
		}
		tail = tail->next;
	}
	tail->next = a ? a : b;
	return head.next;
}

/* The last merge: links prev as it goes and closes the circle at head. */
void merge_and_restore_back_links(void *priv, list_cmp_fn cmp, list_head *head, list_head *a,
				  list_head *b)
{
	list_head *tail = head;

	while (a && b) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			a = a->next;
		} else {
			tail->next = b;
			b->prev = tail;
			b = b->next;
		}
		tail = tail->next;
	}
	tail->next = a ? a : b;
	do {
		/*
		 * No comparison is needed here, but a long tail would otherwise
		 * give the caller no call for a long time: call it anyway.
		 */
		cmp(priv, tail->next, tail->next);
		tail->next->prev = tail;
		tail = tail->next;
	} while (tail->next);

	tail->next = head;
	head->prev = tail;
}

constinit bool warned_too_long = false;

} // namespace

void list_sort(void *priv, list_head *head, list_cmp_fn cmp)
{
	list_head *part[MAX_LIST_LENGTH_BITS + 1] = {};
	int max_lev = 0;

	if (list_empty(head))
		return;

	head->prev->next = nullptr;
	list_head *list = head->next;

	while (list) {
		list_head *cur = list;
		list = list->next;
		cur->next = nullptr;

		int lev;
		for (lev = 0; part[lev]; lev++) {
			cur = merge(priv, cmp, part[lev], cur);
			part[lev] = nullptr;
		}
		if (lev > max_lev) {
			if (unlikely(lev >= MAX_LIST_LENGTH_BITS)) {
				if (!warned_too_long) {
					warned_too_long = true;
					pr_debug("list passed to list_sort() too long for efficiency\n");
				}
				lev--;
			}
			max_lev = lev;
		}
		part[lev] = cur;
	}

	for (int lev = 0; lev < max_lev; lev++)
		if (part[lev])
			list = merge(priv, cmp, part[lev], list);

	merge_and_restore_back_links(priv, cmp, head, part[max_lev], list);
}
