/* Sorting and searching; none allocates, so all work before the allocators exist. */
#pragma once

#include <qarno/types.h>

struct list_head;

/*
 * Heap sort of num elements of size bytes at base into ascending order of
 * cmp; not stable, no recursion. A null swap exchanges 32-bit words for
 * word-aligned 4-byte elements and bytes otherwise.
 */
void sort(void *base, size_t num, size_t size, int (*cmp)(const void *a, const void *b),
	  void (*swap)(void *a, void *b, size_t size));

/*
 * Stable merge sort of the list at head. The last merge also calls
 * cmp(priv, x, x) once per node of its tail, whose result is ignored, so a
 * caller sorting a long list gets regular calls (for example to yield).
 */
void list_sort(void *priv, list_head *head, int (*cmp)(void *priv, list_head *a, list_head *b));

/* An element of the sorted array for which cmp(key, element) is 0, or NULL. */
void *bsearch(const void *key, const void *base, size_t num, size_t size,
	      int (*cmp)(const void *key, const void *elt));
