/* Arrays of half-open ranges: add, merge, subtract, compact and sort. */
#include <qarno/printk.h>
#include <qarno/range.h>
#include <qarno/sort.h>

int add_range(range *ranges, int capacity, int count, u64 start, u64 end)
{
	if (start >= end || count >= capacity)
		return count;
	ranges[count].start = start;
	ranges[count].end = end;
	return count + 1;
}

int add_range_with_merge(range *ranges, int capacity, int count, u64 start, u64 end)
{
	if (start >= end)
		return count;

	int first_emptied = -1;
	for (bool merged = true; merged;) {
		merged = false;
		for (int i = 0; i < count; i++) {
			range *r = &ranges[i];
			if (!r->end)
				continue;
			u64 common_start = r->start > start ? r->start : start;
			u64 common_end = r->end < end ? r->end : end;
			if (common_start > common_end)
				continue;
			if (r->start < start)
				start = r->start;
			if (r->end > end)
				end = r->end;
			r->start = 0;
			r->end = 0;
			if (first_emptied < 0)
				first_emptied = i;
			merged = true;
		}
	}
	/* A full array must not lose the ranges just merged away. */
	if (count >= capacity && first_emptied >= 0) {
		ranges[first_emptied].start = start;
		ranges[first_emptied].end = end;
		return count;
	}
	return add_range(ranges, capacity, count, start, end);
}

void subtract_range(range *ranges, int capacity, u64 start, u64 end)
{
	if (start >= end)
		return;

	for (int j = 0; j < capacity; j++) {
		range *r = &ranges[j];
		if (!r->end)
			continue;
		if (start <= r->start && end >= r->end) {
			r->start = 0;
			r->end = 0;
		} else if (start <= r->start && end < r->end && r->start < end) {
			r->start = end;
		} else if (start > r->start && end >= r->end && r->end > start) {
			r->end = start;
		} else if (start > r->start && end < r->end) {
			int i = 0;
			while (i < capacity && ranges[i].end)
				i++;
			if (i < capacity) {
				ranges[i].start = end;
				ranges[i].end = r->end;
			} else {
				printk(KERN_ERR "run of slot in ranges\n");
			}
			r->end = start;
		}
	}
}

static int cmp_range(const void *x1, const void *x2)
{
	const range *r1 = static_cast<const range *>(x1), *r2 = static_cast<const range *>(x2);
	/* Not a difference: 64-bit starts far apart would wrap an int. */
	return r1->start < r2->start ? -1 : r1->start > r2->start ? 1 : 0;
}

int clean_sort_range(range *ranges, int capacity)
{
	int k = capacity - 1;

	for (int i = 0; i < k; i++) {
		if (ranges[i].end)
			continue;
		int j = k;
		while (j > i && !ranges[j].end)
			j--;
		if (j == i)
			break;
		k = j;
		ranges[i] = ranges[k];
		ranges[k].start = 0;
		ranges[k].end = 0;
		k--;
	}
	int count = 0;
	while (count < capacity && ranges[count].end)
		count++;
	sort_range(ranges, count);
	return count;
}

void sort_range(range *ranges, int count) { sort(ranges, count, sizeof(range), cmp_range, nullptr); }
