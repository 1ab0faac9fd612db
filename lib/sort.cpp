/*
 * In-place heap sort: O(n log n), no extra memory and no recursion, so it
 * can sort the exception tables at start-up and run in interrupt context.
 */
#include <qarno/sort.h>

namespace {

void u32_swap(void *a, void *b, size_t)
{
	u32 *x = static_cast<u32 *>(a), *y = static_cast<u32 *>(b);
	u32 t = *x;
	*x = *y;
	*y = t;
}

/* Records of whole aligned words, such as the export tables' pairs of pointers. */
void words_swap(void *a, void *b, size_t size)
{
	u32 *x = static_cast<u32 *>(a), *y = static_cast<u32 *>(b);
	for (size /= 4; size; size--, x++, y++) {
		u32 t = *x;
		*x = *y;
		*y = t;
	}
}

void generic_swap(void *a, void *b, size_t size)
{
	u8 *x = static_cast<u8 *>(a), *y = static_cast<u8 *>(b);
	for (; size; size--, x++, y++) {
		u8 t = *x;
		*x = *y;
		*y = t;
	}
}

} // namespace

void sort(void *base, size_t num, size_t size, int (*cmp)(const void *a, const void *b),
	  void (*swap)(void *a, void *b, size_t size))
{
	if (num < 2)
		return;
	/* Word exchange only where word access is legal: unaligned records take the byte path. */
	if (!swap) {
		bool words = !(size & 3) && !((uintptr_t)base & 3);
		swap = !words ? generic_swap : size == 4 ? u32_swap : words_swap;
	}

	u8 *b = static_cast<u8 *>(base);
	auto at = [b, size](size_t i) { return b + i * size; };

	/* Restore the heap property below r within the first n elements. */
	auto sift_down = [&](size_t r, size_t n) {
		for (size_t c; (c = 2 * r + 1) < n; r = c) {
			if (c + 1 < n && cmp(at(c), at(c + 1)) < 0)
				c++;
			if (cmp(at(r), at(c)) >= 0)
				return;
			swap(at(r), at(c), size);
		}
	};

	for (size_t i = num / 2; i-- > 0;)
		sift_down(i, num);
	for (size_t i = num - 1; i > 0; i--) {
		swap(at(0), at(i), size);
		sift_down(0, i);
	}
}
