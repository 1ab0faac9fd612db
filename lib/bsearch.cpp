/* Binary search of a sorted array of fixed-size elements. */
#include <qarno/sort.h>

// Halves the half-open range [start, end) until cmp returns 0 or the range is empty. A num of 0
// returns null without calling cmp; among equal elements, whichever is probed first is returned.
void *bsearch(const void *key, const void *base, size_t num, size_t size,
	      int (*cmp)(const void *key, const void *elt))
{
	const u8 *b = static_cast<const u8 *>(base);
	size_t start = 0, end = num;

	while (start < end) {
		size_t mid = start + (end - start) / 2;
		const u8 *elt = b + mid * size;
		int r = cmp(key, elt);
		if (r < 0)
			end = mid;
		else if (r > 0)
			start = mid + 1;
		else
			return const_cast<u8 *>(elt);
	}
	return nullptr;
}
