/*
 * Arrays of 64-bit half-open ranges [start, end), owned by the caller (no
 * locking). An entry whose end is 0 is empty: a hole that later additions
 * do not fill, but clean_sort_range compacts away.
 */
#pragma once

#include <qarno/types.h>

struct range {
	u64 start;
	u64 end; /* exclusive; 0: the entry is empty */
};
static_assert(sizeof(range) == 16 && __builtin_offsetof(range, end) == 8);

/* Appends [start, end) when start < end and count < capacity: the new count. */
int add_range(range *ranges, int capacity, int count, u64 start, u64 end);
/*
 * Empties every entry that overlaps or touches [start, end), widening the
 * range over it, and appends the result; with no room at the end the
 * result goes into the first entry it emptied. The new count.
 */
int add_range_with_merge(range *ranges, int capacity, int count, u64 start, u64 end);
/* Removes [start, end) from every entry of the array, splitting those that contain it. */
void subtract_range(range *ranges, int capacity, u64 start, u64 end);
/* Moves the entries to the front, sorted by start: their count. */
int clean_sort_range(range *ranges, int capacity);
void sort_range(range *ranges, int count);
